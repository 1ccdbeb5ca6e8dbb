import { useMutation } from "@tanstack/react-query";
import type { OrgRole } from "@velmora/shared";
import { supabase } from "../core/client";
import type { InviteResult } from "./types";

export interface CreateInviteInput {
  orgId: string;
  role: OrgRole;
  studentId: string;
  classId?: string | null;
  relationship: string;
}

/** A new one-time join code; the answer is the first row the procedure returns. */
export async function createInvite({ orgId, role, studentId, classId, relationship }: CreateInviteInput): Promise<InviteResult> {
  const args: Record<string, string> = { p_org: orgId, p_role: role, p_student: studentId, p_relationship: relationship };
  if (classId) args.p_class = classId;
  const { data, error } = await supabase().rpc("create_invite", args);
  if (error) throw error;
  const first = (Array.isArray(data) ? data[0] : data) as InviteResult | null | undefined;
  if (!first?.code) throw new Error("Something went wrong. Please try again.");
  return first;
}

/** Nothing cached shows invites, so nothing is refreshed. */
export function useCreateInvite() {
  return useMutation({ mutationFn: createInvite });
}
