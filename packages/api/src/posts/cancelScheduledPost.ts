import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { postKeys } from "./keys";

/**
 * Cancels one of the author's posts. The author may cancel at any time, also a post whose time
 * passed while the card was open. An update the row rules let through to no row (a post
 * cancelled already, or no longer the caller's to change) is a refusal, not a success, so it
 * comes back as an error the card can show.
 */
export async function cancelScheduledPost(postId: string, now: Date = new Date()): Promise<void> {
  const { data, error } = await supabase()
    .from("posts")
    .update({ deleted_at: now.toISOString() })
    .eq("id", postId)
    .is("deleted_at", null)
    .select("id");
  if (error) throw error;
  if (!data || data.length === 0) throw new Error("This update was already cancelled.");
}

export function useCancelScheduledPost() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (postId: string) => cancelScheduledPost(postId),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: postKeys.scheduled() }),
  });
}
