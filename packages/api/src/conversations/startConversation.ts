import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { conversationKeys } from "./keys";

export interface StartConversationInput {
  orgId: string;
  memberIds: string[];
  studentId: string;
  title?: string;
}

/** Starts a conversation about a student with the chosen people; answers its id. */
export async function startConversation({ orgId, memberIds, studentId, title }: StartConversationInput): Promise<string> {
  const args: Record<string, unknown> = { p_org: orgId, p_member_ids: memberIds, p_student: studentId };
  if (title !== undefined) args.p_title = title;
  const { data, error } = await supabase().rpc("start_conversation", args);
  if (error) throw error;
  return data as string;
}

export function useStartConversation() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: startConversation,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: conversationKeys.all() }),
  });
}
