import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { adminKeys } from "./keys";
import type { PendingStaffInvite } from "./types";

/** Staff invitations still waiting, newest first; "now" is taken when the read runs. */
export async function fetchPendingStaffInvites(orgId: string, now: Date = new Date()): Promise<PendingStaffInvite[]> {
  const { data, error } = await supabase()
    .from("invites")
    .select("id, email, role, school_id, expires_at, created_at")
    .eq("org_id", orgId)
    .neq("role", "guardian")
    .is("accepted_at", null)
    .is("revoked_at", null)
    .gt("expires_at", now.toISOString())
    .order("created_at", { ascending: false });
  if (error) throw error;
  return (data ?? []) as PendingStaffInvite[];
}

export function pendingStaffInvitesQuery(orgId: string | null | undefined) {
  return queryOptions({ queryKey: adminKeys.invites(orgId), queryFn: orgId ? () => fetchPendingStaffInvites(orgId) : skipToken });
}

export function usePendingStaffInvites(orgId: string | null | undefined) {
  return useQuery(pendingStaffInvitesQuery(orgId));
}
