import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { studentKeys } from "./keys";
import type { ClassRow } from "./types";

/** The live classes the user sees, oldest first, each with its number of enrolments. */
export async function fetchClasses(orgId: string): Promise<ClassRow[]> {
  const { data, error } = await supabase().from("classes").select("*, class_enrollments(count)").eq("org_id", orgId).is("archived_at", null).order("created_at", { ascending: true });
  if (error) throw error;
  return (data ?? []) as ClassRow[];
}

export function classesQuery(orgId: string | null | undefined) {
  return queryOptions({ queryKey: studentKeys.classList(orgId), queryFn: orgId ? () => fetchClasses(orgId) : skipToken });
}

export function useClasses(orgId: string | null | undefined) {
  return useQuery(classesQuery(orgId));
}
