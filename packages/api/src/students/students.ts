import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { studentKeys } from "./keys";
import type { Student } from "./types";

export const STUDENT_SELECT = "*, student_guardians(user_id, relationship, access_restricted, profiles(full_name)), class_enrollments(class_id)";

/** The live students of an organization that the row rules let this user see, by last name. */
export async function fetchStudents(orgId: string): Promise<Student[]> {
  const { data, error } = await supabase().from("students").select(STUDENT_SELECT).eq("org_id", orgId).is("archived_at", null).order("last_name", { ascending: true });
  if (error) throw error;
  return (data ?? []) as Student[];
}

export function studentsQuery(orgId: string | null | undefined) {
  return queryOptions({ queryKey: studentKeys.list(orgId), queryFn: orgId ? () => fetchStudents(orgId) : skipToken });
}

/** The roster most features read: students with their family links and classes. */
export function useStudents(orgId: string | null | undefined) {
  return useQuery(studentsQuery(orgId));
}
