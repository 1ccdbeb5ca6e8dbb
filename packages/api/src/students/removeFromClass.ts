import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { refreshRoster } from "./rosterRefresh";

export const ONLY_YOUR_CLASSES = "You can only remove students from classes you teach.";

export interface RemoveFromClassInput {
  studentId: string;
  classId: string;
}

/**
 * The row rules let a delete match nothing without an error, so the exact count is asked
 * for: nothing deleted means the class is not the user's to change.
 */
export async function removeFromClass({ studentId, classId }: RemoveFromClassInput): Promise<void> {
  const { error, count } = await supabase().from("class_enrollments").delete({ count: "exact" }).eq("student_id", studentId).eq("class_id", classId);
  if (error) throw error;
  if (!count) throw new Error(ONLY_YOUR_CLASSES);
}

export function useRemoveFromClass() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: removeFromClass,
    onSuccess: () => refreshRoster(queryClient),
  });
}
