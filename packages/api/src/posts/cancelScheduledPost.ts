import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { postKeys } from "./keys";

/**
 * Cancels a post that has not gone out. Only a post still in the future is touched: one whose
 * time passed while the card was open has reached families, and removing it then is not
 * what "Cancel" promised. An update the row rules let through to no row is a refusal, not a
 * success, so it comes back as an error the card can show.
 */
export async function cancelScheduledPost(postId: string, now: Date = new Date()): Promise<void> {
  const { data, error } = await supabase()
    .from("posts")
    .update({ deleted_at: now.toISOString() })
    .eq("id", postId)
    .is("deleted_at", null)
    .gt("published_at", now.toISOString())
    .select("id");
  if (error) throw error;
  if (!data || data.length === 0) throw new Error("This update has already gone out or was cancelled.");
}

export function useCancelScheduledPost() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (postId: string) => cancelScheduledPost(postId),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: postKeys.scheduled() }),
  });
}
