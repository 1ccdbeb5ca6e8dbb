import { useMutation, useQueryClient } from "@tanstack/react-query";
import type { OrgRole } from "@velmora/shared";
import { supabase } from "../core/client";
import { adminKeys } from "./keys";
import type { StaffStatus } from "./types";

export interface UpdateStaffInput {
  orgId: string;
  membershipId: string;
  role: OrgRole;
  schoolId: string | null;
  status: StaffStatus;
}

/** Role, school and access in one call: the service pauses a member's sessions itself. */
export async function updateStaff({ membershipId, role, schoolId, status }: UpdateStaffInput): Promise<void> {
  const { error } = await supabase().rpc("update_staff_membership", { p_membership: membershipId, p_role: role, p_school: schoolId, p_status: status });
  if (error) throw error;
}

export function useUpdateStaff() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: updateStaff,
    onSuccess: (_none, { orgId }) => Promise.all([queryClient.invalidateQueries({ queryKey: adminKeys.staff(orgId) }), queryClient.invalidateQueries({ queryKey: adminKeys.overview(orgId) })]),
  });
}
