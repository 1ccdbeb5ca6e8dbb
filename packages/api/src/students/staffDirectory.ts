import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import type { OrgRole } from "@velmora/shared";
import { supabase } from "../core/client";
import { studentKeys } from "./keys";
import type { StaffDirectoryEntry } from "./types";

interface DirectoryRow {
  user_id: string;
  role: OrgRole;
  profiles: { full_name: string | null } | null;
}

/** Rows as entries, by name in the reader's own collation; a colleague without a name is "Staff". */
export function toStaffDirectory(rows: readonly DirectoryRow[]): StaffDirectoryEntry[] {
  return rows.map((r) => ({ userId: r.user_id, role: r.role, name: r.profiles?.full_name || "Staff" })).sort((a, b) => a.name.localeCompare(b.name));
}

/** The organization's active staff, for choosing a colleague to join a student's team. */
export async function fetchStaffDirectory(orgId: string): Promise<StaffDirectoryEntry[]> {
  const { data, error } = await supabase().from("memberships").select("user_id, role, profiles(full_name)").eq("org_id", orgId).eq("status", "active").neq("role", "guardian");
  if (error) throw error;
  return toStaffDirectory((data ?? []) as unknown as DirectoryRow[]);
}

export function staffDirectoryQuery(orgId: string | null | undefined, enabled = true) {
  return queryOptions({ queryKey: studentKeys.staffDirectory(orgId), queryFn: orgId && enabled ? () => fetchStaffDirectory(orgId) : skipToken });
}

export function useStaffDirectory(orgId: string | null | undefined, enabled = true) {
  return useQuery(staffDirectoryQuery(orgId, enabled));
}
