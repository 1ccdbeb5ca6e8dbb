import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { adminKeys } from "./keys";
import type { StaffMember } from "./types";

/** Every staff member of the organization, in the order the service gives them. */
export async function fetchOrgStaff(orgId: string): Promise<StaffMember[]> {
  const { data, error } = await supabase().rpc("list_org_staff", { p_org: orgId });
  if (error) throw error;
  return (data ?? []) as StaffMember[];
}

export function orgStaffQuery(orgId: string | null | undefined) {
  return queryOptions({ queryKey: adminKeys.staff(orgId), queryFn: orgId ? () => fetchOrgStaff(orgId) : skipToken });
}

export function useOrgStaff(orgId: string | null | undefined) {
  return useQuery(orgStaffQuery(orgId));
}
