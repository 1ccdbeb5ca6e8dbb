import { useMutation, useQueryClient } from "@tanstack/react-query";
import type { TeamScope } from "@velmora/shared";
import { supabase } from "../core/client";
import { studentKeys } from "./keys";

export interface AddTeamMemberInput {
  studentId: string;
  userId: string;
  scope: TeamScope;
}

export async function addTeamMember({ studentId, userId, scope }: AddTeamMemberInput): Promise<void> {
  const { error } = await supabase().from("student_team").insert({ student_id: studentId, user_id: userId, scope });
  if (error) throw error;
}

export function useAddTeamMember() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: addTeamMember,
    onSuccess: (_data, { studentId }) => queryClient.invalidateQueries({ queryKey: studentKeys.team(studentId) }),
  });
}
