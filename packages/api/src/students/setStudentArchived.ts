import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { refreshRoster } from "./rosterRefresh";

export interface SetStudentArchivedInput {
  studentId: string;
  archived: boolean;
}

/** Takes a student off the roster or puts them back; records and history stay either way. */
export async function setStudentArchived({ studentId, archived }: SetStudentArchivedInput): Promise<void> {
  const { error } = await supabase().rpc("set_student_archived", { p_student: studentId, p_archived: archived });
  if (error) throw error;
}

export function useSetStudentArchived() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: setStudentArchived,
    onSuccess: () => refreshRoster(queryClient),
  });
}
