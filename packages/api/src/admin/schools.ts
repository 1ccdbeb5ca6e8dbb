import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { adminKeys } from "./keys";
import type { School } from "./types";

export async function fetchSchools(orgId: string): Promise<School[]> {
  const { data, error } = await supabase().from("schools").select("*").eq("org_id", orgId).order("name");
  if (error) throw error;
  return (data ?? []) as School[];
}

export function schoolsQuery(orgId: string | null | undefined) {
  return queryOptions({ queryKey: adminKeys.schools(orgId), queryFn: orgId ? () => fetchSchools(orgId) : skipToken });
}

export function useSchools(orgId: string | null | undefined) {
  return useQuery(schoolsQuery(orgId));
}
