import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { meKeys } from "../core/keys";

export const CODE_DID_NOT_WORK = "That code didn’t work. It may be mistyped, expired or already used. Ask for a new one if you need to.";

/** A join that answers no organization did not happen, whatever the call said. */
export function joinedOrgIdOrFail(data: unknown): string {
  if (typeof data === "string" && data !== "") return data;
  throw Object.assign(new Error(CODE_DID_NOT_WORK), { code: "P0002" });
}

/** Takes the normalised code; answers the joined organization's id. */
export async function acceptInvite(code: string): Promise<string> {
  const { data, error } = await supabase().rpc("accept_invite", { p_code: code });
  if (error) throw error;
  return joinedOrgIdOrFail(data);
}

/**
 * The new membership shows in `Me`; the screens of the organization load when the user
 * switches to it, which resets the whole cache.
 */
export function useAcceptInvite() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: acceptInvite,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: meKeys.all() }),
  });
}
