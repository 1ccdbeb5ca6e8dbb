import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { conversationKeys } from "./keys";
import type { SensitiveContent } from "./types";

/** A protected message's text. Each call is recorded by the database as an opening. */
export async function fetchSensitiveMessage(messageId: string): Promise<SensitiveContent | null> {
  const { data, error } = await supabase().rpc("get_sensitive_message", { p_message: messageId });
  if (error) throw error;
  const rows = (Array.isArray(data) ? data : data ? [data] : []) as SensitiveContent[];
  return rows[0] ?? null;
}

/** Asked only once the reader presses the message; kept for the page's life, never read again by itself. */
export function sensitiveMessageQuery(messageId: string, enabled: boolean) {
  return queryOptions({
    queryKey: conversationKeys.sensitive(messageId),
    queryFn: enabled ? () => fetchSensitiveMessage(messageId) : skipToken,
    staleTime: Infinity,
    refetchOnWindowFocus: false,
  });
}

export function useSensitiveMessage(messageId: string, enabled: boolean) {
  return useQuery(sensitiveMessageQuery(messageId, enabled));
}
