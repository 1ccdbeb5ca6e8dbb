import { useMutation } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { callFunction, type FunctionAnswer } from "../core/functions";

export const DELETE_FAILED = "We couldn’t delete your account. Please try again.";

/**
 * Deletes the caller's account; only once the service said so is the page signed out.
 * Signing out after the account is gone cannot reach the service, so only the page's own
 * session is dropped.
 */
export async function deleteAccount(): Promise<FunctionAnswer> {
  const answer = await callFunction("delete-account", { confirm: "DELETE" }, DELETE_FAILED);
  await supabase().auth.signOut({ scope: "local" });
  return answer;
}

export function useDeleteAccount() {
  return useMutation({ mutationFn: deleteAccount });
}
