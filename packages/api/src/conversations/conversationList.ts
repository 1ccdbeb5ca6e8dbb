import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { useAuth } from "../core/auth";
import { supabase } from "../core/client";
import { conversationKeys } from "./keys";
import type { Conversation, ConversationMember, ConversationRow, MessageRow } from "./types";

/** Unread: a newest message from someone else that the reader has not read up to. */
export function isUnread(last: MessageRow | null, members: ConversationMember[], readerId: string): boolean {
  if (!last || last.sender_id === readerId) return false;
  const readAt = members.find((m) => m.user_id === readerId)?.last_read_at;
  return !readAt || readAt < last.created_at;
}

export async function fetchConversations(orgId: string, readerId: string): Promise<Conversation[]> {
  const client = supabase();
  const { data, error } = await client
    .from("conversations")
    .select("*, conversation_members(user_id, last_read_at, profiles(full_name)), students(first_name, preferred_name)")
    .eq("org_id", orgId)
    .order("last_message_at", { ascending: false, nullsFirst: false });
  if (error) throw error;
  const rows = (data ?? []) as ConversationRow[];
  let messages: MessageRow[] = [];
  if (rows.length > 0) {
    const newest = await client
      .from("messages")
      .select("*")
      .in("conversation_id", rows.map((c) => c.id))
      .order("created_at", { ascending: false })
      .limit(200);
    messages = newest.error ? [] : ((newest.data ?? []) as MessageRow[]);
  }
  return rows.map((c) => {
    const last = messages.find((m) => m.conversation_id === c.id) ?? null;
    return { ...c, last, unread: isUnread(last, c.conversation_members ?? [], readerId) };
  });
}

/** The organization's conversations as the reader sees them; waits until both are known. */
export function conversationsQuery(orgId: string | null | undefined, readerId: string | undefined) {
  return queryOptions({
    queryKey: conversationKeys.list(orgId),
    queryFn: orgId && readerId ? () => fetchConversations(orgId, readerId) : skipToken,
  });
}

export function useConversations(orgId: string | null | undefined) {
  const { user } = useAuth();
  return useQuery(conversationsQuery(orgId, user?.id));
}
