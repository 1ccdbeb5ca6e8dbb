import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { studentKeys } from "./keys";
import type { TeamMember } from "./types";

/** The staff on one student's team with the part of the record each may see. */
export async function fetchStudentTeam(studentId: string): Promise<TeamMember[]> {
  const { data, error } = await supabase().from("student_team").select("user_id, scope, profiles(full_name)").eq("student_id", studentId);
  if (error) throw error;
  return (data ?? []) as unknown as TeamMember[];
}

export function studentTeamQuery(studentId: string | null | undefined) {
  return queryOptions({ queryKey: studentKeys.team(studentId), queryFn: studentId ? () => fetchStudentTeam(studentId) : skipToken });
}

export function useStudentTeam(studentId: string | null | undefined) {
  return useQuery(studentTeamQuery(studentId));
}
