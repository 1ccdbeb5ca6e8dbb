import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { conversationKeys } from "./keys";
import type { MessageRow, Sensitivity } from "./types";

export interface SendMessageInput {
  body: string;
  sensitivity: Sensitivity;
  urgent?: boolean;
}

/**
 * Sends a message, then asks the server to translate it and tell the others. That second
 * call is not waited for and its failure is nobody's concern here: the message is sent.
 */
export async function sendMessage(conversationId: string, { body, sensitivity, urgent = false }: SendMessageInput): Promise<MessageRow> {
  const client = supabase();
  const { data, error } = await client.rpc("send_message", { p_conversation: conversationId, p_body: body, p_sensitivity: sensitivity, p_urgent: urgent });
  if (error) throw error;
  const row = data as MessageRow;
  void client.functions.invoke("on-content", { body: { messageId: row.id } }).catch(() => undefined);
  return row;
}

export function useSendMessage(conversationId: string) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (input: SendMessageInput) => sendMessage(conversationId, input),
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: conversationKeys.messages(conversationId) });
      void queryClient.invalidateQueries({ queryKey: conversationKeys.all() });
    },
  });
}
