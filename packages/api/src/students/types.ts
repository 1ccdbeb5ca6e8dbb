import type { MediaConsent, OrgRole, TeamScope } from "@velmora/shared";

/** One family member's link to a student. */
export interface StudentGuardian {
  user_id: string;
  relationship: string;
  access_restricted: boolean;
  profiles: { full_name: string | null } | null;
}

/** A live student of the roster, with its family links and enrolments. */
export interface Student {
  id: string;
  org_id: string;
  first_name: string;
  last_name: string;
  preferred_name: string | null;
  grade: string | null;
  media_consent: MediaConsent;
  archived_at: string | null;
  student_guardians: StudentGuardian[];
  class_enrollments: { class_id: string }[];
  [column: string]: unknown;
}

/** A live class; `class_enrollments` holds one element with the number of enrolments. */
export interface ClassRow {
  id: string;
  org_id: string;
  name: string;
  school_year: string;
  archived_at: string | null;
  created_at: string;
  class_enrollments: { count: number }[];
  [column: string]: unknown;
}

/** The short row of the removed-students list. */
export interface ArchivedStudent {
  id: string;
  first_name: string;
  last_name: string;
  preferred_name: string | null;
  grade: string | null;
  archived_at: string;
}

export interface TeamMember {
  user_id: string;
  scope: TeamScope;
  profiles: { full_name: string | null } | null;
}

/** A colleague who could join a student's team. `name` is "Staff" when the profile has none. */
export interface StaffDirectoryEntry {
  userId: string;
  role: OrgRole;
  name: string;
}

/** A family invite: the one-time code and when it stops working. */
export interface InviteResult {
  code: string;
  expires_at: string;
}
