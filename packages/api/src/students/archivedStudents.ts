import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { studentKeys } from "./keys";
import type { ArchivedStudent } from "./types";

/** Students taken off the roster, most recently removed first. */
export async function fetchArchivedStudents(orgId: string): Promise<ArchivedStudent[]> {
  const { data, error } = await supabase().from("students").select("id, first_name, last_name, preferred_name, grade, archived_at").eq("org_id", orgId).not("archived_at", "is", null).order("archived_at", { ascending: false });
  if (error) throw error;
  return (data ?? []) as ArchivedStudent[];
}

export function archivedStudentsQuery(orgId: string | null | undefined, enabled = true) {
  return queryOptions({ queryKey: studentKeys.archivedList(orgId), queryFn: orgId && enabled ? () => fetchArchivedStudents(orgId) : skipToken });
}

export function useArchivedStudents(orgId: string | null | undefined, enabled = true) {
  return useQuery(archivedStudentsQuery(orgId, enabled));
}
