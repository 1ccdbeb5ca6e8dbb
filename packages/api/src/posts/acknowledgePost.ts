import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { postKeys } from "./keys";

export async function acknowledgePost(postId: string): Promise<void> {
  const { error } = await supabase().rpc("acknowledge_post", { p_post: postId });
  if (error) throw error;
}

/** A failure leaves the card as it was: only a recorded acknowledgement refreshes the feed. */
export function useAcknowledgePost() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: acknowledgePost,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: postKeys.feeds() }),
  });
}
