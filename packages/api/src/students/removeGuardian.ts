import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { refreshRoster } from "./rosterRefresh";

export interface RemoveGuardianInput {
  studentId: string;
  userId: string;
}

/** Ends a family member's link to the student; their join code stops working too. */
export async function removeGuardian({ studentId, userId }: RemoveGuardianInput): Promise<void> {
  const { error } = await supabase().rpc("remove_guardian", { p_student: studentId, p_user: userId });
  if (error) throw error;
}

export function useRemoveGuardian() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: removeGuardian,
    onSuccess: () => refreshRoster(queryClient),
  });
}
