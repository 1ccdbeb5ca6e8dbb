import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../client";

export function useVerifyCode() {
  return useMutation({
    mutationFn: async ({ factorId, code }: { factorId: string; code: string }) => {
      const { error } = await supabase().auth.mfa.challengeAndVerify({ factorId, code });
      if (error) throw error;
    },
  });
}

/** After a second step passed every screen reloads at the new assurance level. */
export function useFinishSecondStep(): () => Promise<void> {
  const queryClient = useQueryClient();
  return () => queryClient.invalidateQueries();
}
