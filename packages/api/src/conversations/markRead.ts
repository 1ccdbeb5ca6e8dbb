import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { conversationKeys } from "./keys";

/** Marks the conversation read up to now. A failure is silent: the next opening tries again. */
export async function markRead(conversationId: string | null | undefined): Promise<void> {
  if (!conversationId) return;
  try {
    await supabase().rpc("mark_conversation_read", { p_conversation: conversationId });
  } catch {
    // the unread dot simply stays
  }
}

export function useMarkRead(conversationId: string | null | undefined) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: () => markRead(conversationId),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: conversationKeys.all() }),
  });
}
