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

/**
 * The change counts as done once the call succeeds, without waiting for the reads it makes
 * stale: a record whose student was just removed leaves for the roster at once, and a
 * record that waited would see its student vanish from the roster first and unmount before
 * it could leave.
 */
export function useSetStudentArchived() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: setStudentArchived,
    onSuccess: () => {
      void refreshRoster(queryClient);
    },
  });
}
