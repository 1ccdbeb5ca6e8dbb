import { useMutation, useQueryClient } from "@tanstack/react-query";
import type { MediaConsent } from "@velmora/shared";
import { supabase } from "../core/client";
import { studentKeys } from "./keys";

export interface AddStudentInput {
  orgId: string;
  firstName: string;
  lastName: string;
  /** Absent when the organization's first class could not be created. */
  classId?: string | null;
  preferredName?: string | null;
  grade?: string | null;
  mediaConsent: MediaConsent;
}

/** Answers the new student's id. Optional values that are absent stay out of the call. */
export async function addStudent(input: AddStudentInput): Promise<string> {
  const args: Record<string, string> = { p_org: input.orgId, p_first_name: input.firstName, p_last_name: input.lastName, p_media_consent: input.mediaConsent };
  if (input.classId) args.p_class = input.classId;
  if (input.preferredName) args.p_preferred_name = input.preferredName;
  if (input.grade) args.p_grade = input.grade;
  const { data, error } = await supabase().rpc("add_student", args);
  if (error) throw error;
  return data as string;
}

export function useAddStudent() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: addStudent,
    onSuccess: async () => {
      await queryClient.invalidateQueries({ queryKey: studentKeys.all() });
      await queryClient.invalidateQueries({ queryKey: studentKeys.classes() });
    },
  });
}
