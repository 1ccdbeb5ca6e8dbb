import { queryOptions, skipToken, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { supabase } from "../core/client";
import { conversationKeys } from "./keys";
import { watchConversation } from "./liveFeed";
import type { MessageRow } from "./types";

/** How many messages the view holds: the newest ones. */
export const MESSAGE_WINDOW = 300;

/**
 * The newest messages of a conversation, oldest first. Read newest first and turned round,
 * so a long conversation shows (and marks read) what was said last, not what was said first.
 */
export async function fetchMessages(conversationId: string): Promise<MessageRow[]> {
  const { data, error } = await supabase().from("messages").select("*").eq("conversation_id", conversationId).order("created_at", { ascending: false }).limit(MESSAGE_WINDOW);
  if (error) throw error;
  return ((data ?? []) as MessageRow[]).reverse();
}

export function messagesQuery(conversationId: string | null | undefined) {
  return queryOptions({ queryKey: conversationKeys.messages(conversationId), queryFn: conversationId ? () => fetchMessages(conversationId) : skipToken });
}

/** The conversation's messages, read again on every change while the view is open. */
export function useMessages(conversationId: string | null | undefined) {
  const queryClient = useQueryClient();
  useEffect(() => {
    if (!conversationId) return;
    return watchConversation(supabase(), conversationId, () => {
      void queryClient.invalidateQueries({ queryKey: conversationKeys.messages(conversationId) });
      void queryClient.invalidateQueries({ queryKey: conversationKeys.all() });
    });
  }, [conversationId, queryClient]);
  return useQuery(messagesQuery(conversationId));
}
