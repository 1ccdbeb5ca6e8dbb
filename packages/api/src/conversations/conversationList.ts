import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { useAuth } from "../core/auth";
import { supabase } from "../core/client";
import { conversationKeys } from "./keys";
import type { Conversation, ConversationMember, ConversationRow, MessageRow } from "./types";

/**
 * Each conversation comes with its own newest message. The database keeps that message's id
 * on the conversation (automatic replies left out), so one read gives every row its `last`,
 * however quiet the conversation is next to the others.
 */
export const CONVERSATION_SELECT =
  "*, conversation_members(user_id, last_read_at, profiles(full_name)), students(first_name, preferred_name), last:messages!conversations_last_message_id_fkey(*)";

/**
 * Unread: a newest message the reader did not write themself that they have not read up to.
 * An automatic reply sent in the reader's name is not theirs: it must not hide the message
 * it answered.
 */
export function isUnread(last: Pick<MessageRow, "sender_id" | "created_at" | "is_auto_reply"> | null, members: readonly ConversationMember[], readerId: string): boolean {
  if (!last) return false;
  if (last.sender_id === readerId && !last.is_auto_reply) return false;
  const readAt = members.find((m) => m.user_id === readerId)?.last_read_at;
  return !readAt || readAt < last.created_at;
}

export async function fetchConversations(orgId: string, readerId: string): Promise<Conversation[]> {
  const { data, error } = await supabase().from("conversations").select(CONVERSATION_SELECT).eq("org_id", orgId).order("last_message_at", { ascending: false, nullsFirst: false });
  if (error) throw error;
  return ((data ?? []) as ConversationRow[]).map((c) => {
    const last = c.last ?? null;
    return { ...c, conversation_members: c.conversation_members ?? [], last, unread: isUnread(last, c.conversation_members ?? [], readerId) };
  });
}

/** The organization's conversations as the reader sees them; waits until both are known. */
export function conversationsQuery(orgId: string | null | undefined, readerId: string | undefined) {
  return queryOptions({
    queryKey: conversationKeys.list(orgId),
    queryFn: orgId && readerId ? () => fetchConversations(orgId, readerId) : skipToken,
  });
}

export interface ConversationsReadOptions {
  /**
   * Re-read every so many milliseconds while shown: other members' read times (the "Seen"
   * mark) and the newest messages of conversations that are not open reach the page no
   * other way in a browser.
   */
  refreshEvery?: number;
  /** Read again whenever the caller appears, however fresh the cached list. */
  readOnOpen?: boolean;
}

export function useConversations(orgId: string | null | undefined, { refreshEvery, readOnOpen }: ConversationsReadOptions = {}) {
  const { user } = useAuth();
  return useQuery({ ...conversationsQuery(orgId, user?.id), refetchInterval: refreshEvery, refetchOnMount: readOnOpen ? "always" : true });
}
