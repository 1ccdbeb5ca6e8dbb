import type { OrgRole } from "@velmora/shared";

export type StaffStatus = "active" | "suspended";

/** One member of the organization's staff, paused ones included. */
export interface StaffMember {
  membership_id: string;
  user_id: string;
  full_name: string | null;
  email: string;
  role: OrgRole;
  school_id: string | null;
  status: StaffStatus;
  last_sign_in_at: string | null;
  mfa_enabled: boolean;
}

/** A staff invitation not yet accepted, revoked or expired. */
export interface PendingStaffInvite {
  id: string;
  email: string;
  role: OrgRole;
  school_id: string | null;
  expires_at: string;
  created_at: string;
}

/** What happened to one address of an invitation request. */
export interface StaffInviteResult {
  email: string;
  status: "invited" | "already_member";
  code?: string | null;
  emailed?: boolean;
}

export interface School {
  id: string;
  org_id: string;
  name: string;
  time_zone: string;
  [column: string]: unknown;
}

/** Counts of one school; `school_id` null holds what no school does. */
export interface OverviewRow {
  school_id: string | null;
  school_name: string | null;
  staff: number;
  classes: number;
  students: number;
  pending_invites: number;
  staff_with_mfa: number;
}
