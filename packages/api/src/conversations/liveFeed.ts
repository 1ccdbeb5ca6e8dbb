import type { RealtimeChannel, SupabaseClient } from "@supabase/supabase-js";

type Listener = () => void;

interface Feed {
  listeners: Set<Listener>;
  channel: RealtimeChannel | null;
}

/**
 * One change feed per open conversation, shared by everyone watching it. The client hands
 * back a channel of the same name while an earlier one is still leaving, and that one no
 * longer takes listeners; so a feed is opened again only after the earlier one has left
 * (a view closed and opened at once, or mounted twice in a row).
 */
const feeds = new Map<string, Feed>();
const leaving = new Map<string, Promise<unknown>>();

function open(client: SupabaseClient, conversationId: string, feed: Feed): void {
  if (feeds.get(conversationId) !== feed || feed.listeners.size === 0) return;
  feed.channel = client
    .channel(`messages:${conversationId}`)
    .on("postgres_changes", { event: "*", schema: "public", table: "messages", filter: `conversation_id=eq.${conversationId}` }, () => {
      for (const listener of [...feed.listeners]) listener();
    })
    .subscribe();
}

/** Calls `onChange` on every change of the conversation's messages until the returned stop. */
export function watchConversation(client: SupabaseClient, conversationId: string, onChange: Listener): () => void {
  let feed = feeds.get(conversationId);
  if (!feed) {
    feed = { listeners: new Set(), channel: null };
    feeds.set(conversationId, feed);
    feed.listeners.add(onChange);
    const created = feed;
    const pending = leaving.get(conversationId);
    if (pending) void pending.then(() => open(client, conversationId, created));
    else open(client, conversationId, created);
  } else {
    feed.listeners.add(onChange);
  }
  const mine = feed;
  return () => {
    mine.listeners.delete(onChange);
    if (mine.listeners.size > 0 || feeds.get(conversationId) !== mine) return;
    feeds.delete(conversationId);
    if (!mine.channel) return;
    const gone = client.removeChannel(mine.channel).catch(() => undefined);
    const after = (leaving.get(conversationId) ?? Promise.resolve()).then(() => gone);
    leaving.set(conversationId, after);
    void after.then(() => {
      if (leaving.get(conversationId) === after) leaving.delete(conversationId);
    });
  };
}
