import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useAuth } from "../core/auth";
import { supabase } from "../core/client";
import { postKeys } from "./keys";

/** The reactions a reader may give, in the order they are shown. The heart carries its variation selector. */
export const REACTION_EMOJI = ["❤️", "👍", "🎉", "😊", "👏"] as const;
export type ReactionEmoji = (typeof REACTION_EMOJI)[number];

export interface ToggleReactionInput {
  postId: string;
  emoji: string;
  /** Whether the reader already has this reaction: pressing it again takes it back. */
  active: boolean;
}

/**
 * Adds or takes back the reader's reaction. A duplicate insert (the card was stale) is an
 * error like any other: the card stays as it was rather than claim a change that did not happen.
 */
export async function toggleReaction(userId: string, { postId, emoji, active }: ToggleReactionInput): Promise<void> {
  const reactions = supabase().from("post_reactions");
  const { error } = active
    ? await reactions.delete().eq("post_id", postId).eq("user_id", userId).eq("emoji", emoji)
    : await reactions.insert({ post_id: postId, user_id: userId, emoji });
  if (error) throw error;
}

export function useToggleReaction() {
  const queryClient = useQueryClient();
  const { user } = useAuth();
  return useMutation({
    mutationFn: (input: ToggleReactionInput) => {
      if (!user) return Promise.reject(new Error("Sign in to react."));
      return toggleReaction(user.id, input);
    },
    onSuccess: () => queryClient.invalidateQueries({ queryKey: postKeys.feeds() }),
  });
}
