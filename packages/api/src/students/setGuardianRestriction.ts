import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { studentKeys } from "./keys";

export interface SetGuardianRestrictionInput {
  studentId: string;
  userId: string;
  restricted: boolean;
}

export async function setGuardianRestriction({ studentId, userId, restricted }: SetGuardianRestrictionInput): Promise<void> {
  const { error } = await supabase().from("student_guardians").update({ access_restricted: restricted }).eq("student_id", studentId).eq("user_id", userId);
  if (error) throw error;
}

export function useSetGuardianRestriction() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: setGuardianRestriction,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: studentKeys.all() }),
  });
}
