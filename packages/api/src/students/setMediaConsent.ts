import { useMutation, useQueryClient } from "@tanstack/react-query";
import type { MediaConsent } from "@velmora/shared";
import { supabase } from "../core/client";
import { studentKeys } from "./keys";

export interface SetMediaConsentInput {
  studentId: string;
  consent: MediaConsent;
}

export async function setMediaConsent({ studentId, consent }: SetMediaConsentInput): Promise<void> {
  const { error } = await supabase().rpc("set_media_consent", { p_student: studentId, p_consent: consent });
  if (error) throw error;
}

export function useSetMediaConsent() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: setMediaConsent,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: studentKeys.all() }),
  });
}
