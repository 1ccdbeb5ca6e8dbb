import { useMutation, useQueryClient } from "@tanstack/react-query";
import { meKeys } from "../core/keys";
import { supabase } from "../core/client";
import { accessKeys } from "./keys";

export interface CodeCheck {
  factorId: string;
  code: string;
}

export async function verifyCode({ factorId, code }: CodeCheck): Promise<void> {
  const { error } = await supabase().auth.mfa.challengeAndVerify({ factorId, code });
  if (error) throw error;
}

export function useVerifyCode() {
  return useMutation({ mutationFn: verifyCode });
}

/**
 * After a second step passed, the user's context and the sign-in methods read again. Other
 * features' rows need no reload: the frame shows none of their screens while a step is
 * owed, and a first authenticator moves the session to aal2 as it is verified, so what
 * they read stays readable.
 */
export function useFinishSecondStep(): () => Promise<void> {
  const queryClient = useQueryClient();
  return async () => {
    await Promise.all([
      queryClient.invalidateQueries({ queryKey: meKeys.all() }),
      queryClient.invalidateQueries({ queryKey: accessKeys.assurance() }),
      queryClient.invalidateQueries({ queryKey: accessKeys.factors() }),
      queryClient.invalidateQueries({ queryKey: accessKeys.factorList() }),
    ]);
  };
}
