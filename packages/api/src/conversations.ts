import { useQuery } from "@tanstack/react-query";
import { useAuth } from "./auth";
import { supabase } from "./client";

export interface ConversationMember {
  user_id: string;
  last_read_at: string | null;
  profiles: { full_name: string | null } | null;
}

export interface MessageRow {
  id: string;
  conversation_id: string;
  sender_id: string | null;
  created_at: string;
  [column: string]: unknown;
}

export interface ConversationRow {
  id: string;
  org_id: string;
  title: string | null;
  last_message_at: string | null;
  conversation_members: ConversationMember[];
  students: { first_name: string; preferred_name: string | null } | null;
  [column: string]: unknown;
}

export interface Conversation extends ConversationRow {
  last: MessageRow | null;
  unread: boolean;
}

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

export function useConversations(orgId: string | null | undefined) {
  const { user } = useAuth();
  const userId = user?.id;
  return useQuery({
    queryKey: ["conversations", orgId],
    enabled: !!orgId && !!userId,
    queryFn: () => fetchConversations(orgId!, userId!),
  });
}
