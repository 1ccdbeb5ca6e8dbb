import { useMutation, useQueryClient } from "@tanstack/react-query";
import type { OrgRole } from "@velmora/shared";
import { callFunction, type FunctionAnswer } from "../core/functions";
import { adminKeys } from "./keys";
import type { StaffInviteResult } from "./types";

export const INVITE_FAILED = "Couldn’t send the invites. Please try again.";

export interface InviteStaffInput {
  orgId: string;
  emails: string[];
  role: OrgRole;
  schoolId: string | null;
}

/** One result per address; the service's refusal (bad address, foreign domain, too many) is the error's message. */
export async function inviteStaff({ orgId, emails, role, schoolId }: InviteStaffInput): Promise<StaffInviteResult[]> {
  const answer = await callFunction<FunctionAnswer & { results?: StaffInviteResult[] }>("invite-staff", { orgId, emails, role, schoolId }, INVITE_FAILED);
  return Array.isArray(answer.results) ? answer.results : [];
}

export function useInviteStaff() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: inviteStaff,
    onSuccess: (_results, { orgId }) => Promise.all([queryClient.invalidateQueries({ queryKey: adminKeys.invites(orgId) }), queryClient.invalidateQueries({ queryKey: adminKeys.overview(orgId) })]),
  });
}
