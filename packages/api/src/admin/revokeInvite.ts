import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { adminKeys } from "./keys";

export interface RevokeInviteInput {
  orgId: string;
  inviteId: string;
}

export async function revokeInvite({ inviteId }: RevokeInviteInput, now: Date = new Date()): Promise<void> {
  const { error } = await supabase().from("invites").update({ revoked_at: now.toISOString() }).eq("id", inviteId);
  if (error) throw error;
}

export function useRevokeInvite() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (input: RevokeInviteInput) => revokeInvite(input),
    onSuccess: (_none, { orgId }) => queryClient.invalidateQueries({ queryKey: adminKeys.invites(orgId) }),
  });
}
