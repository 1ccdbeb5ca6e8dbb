import type { ClassRow, Student, StudentGuardian, TeamMember } from "@velmora/api";
import { can, DEFAULT_TEAM_SCOPE, k, studentName, type OrgRole, type TeamScope, type Values } from "@velmora/shared";
import type { BadgeTone } from "@velmora/ui";

type Tr = (text: string, values?: Values) => string;
type Trn = (singular: string, plural: string, count: number, values?: Values) => string;

/** "all" or the id of one class. */
export type RosterFilter = string;

export function filterStudents(students: readonly Student[], filter: RosterFilter): Student[] {
  if (filter === "all") return [...students];
  return students.filter((s) => s.class_enrollments?.some((e) => e.class_id === filter));
}

/** "Sam Lee": the name the student goes by, then the family name. */
export function fullDisplayName(student: { first_name: string; preferred_name?: string | null; last_name: string }): string {
  return `${studentName(student)} ${student.last_name}`;
}

/** Family members who still see the student; restricted ones do not count. */
export function connectedGuardians(student: Pick<Student, "student_guardians">): StudentGuardian[] {
  return (student.student_guardians ?? []).filter((g) => !g.access_restricted);
}

export function rowSubtitle(student: Student, tr: Tr, trn: Trn): string {
  const parts: string[] = [];
  if (student.grade) parts.push(tr("Grade {grade}", { grade: student.grade }));
  const n = connectedGuardians(student).length;
  parts.push(n === 0 ? tr("No family connected yet") : trn("{count} family member connected", "{count} family members connected", n));
  return parts.join(" · ");
}

export interface BadgeSpec {
  label: string;
  tone: BadgeTone;
}

/** The roster flags only students whose photos cannot be shared; consent given needs no badge. */
export function rosterConsentBadge(consent: Student["media_consent"]): BadgeSpec | null {
  if (consent === "granted") return null;
  return consent === "denied" ? { label: k("No photos"), tone: "danger" } : { label: k("Photo consent?"), tone: "warning" };
}

export function recordConsentBadge(consent: Student["media_consent"]): BadgeSpec {
  if (consent === "granted") return { label: k("Photo consent"), tone: "success" };
  return consent === "denied" ? { label: k("No photos"), tone: "danger" } : { label: k("Photo consent unknown"), tone: "warning" };
}

/** The organization's class filter shows only when there is something to choose between. */
export function classFilterOptions(classes: readonly ClassRow[] | undefined, allLabel: string): { value: string; label: string }[] | null {
  if (!classes || classes.length <= 1) return null;
  return [{ value: "all", label: allLabel }, ...classes.map((c) => ({ value: c.id, label: c.name }))];
}

/** "parent" → "Parent", "step mother" → "Step Mother". */
export function capitalizeWords(text: string): string {
  return text
    .split(" ")
    .map((word) => (word ? word[0]!.toUpperCase() + word.slice(1) : word))
    .join(" ");
}

export interface RecordPermissions {
  mayRestrict: boolean;
  fullAccess: boolean;
  mayRemoveFromClass: boolean;
  mayInvite: boolean;
  mayPositiveNote: boolean;
}

const RESTRICTING_ROLES: readonly OrgRole[] = ["case_manager", "sped_coordinator", "school_admin", "district_admin"];

/**
 * Which controls the record offers. A SPED coordinator has the whole record without being on
 * the team; everyone else needs a "full" place on it. The last enrolment stays: a student is
 * never taken out of every class from here.
 */
export function recordPermissions(role: OrgRole | null | undefined, meId: string | null | undefined, student: Pick<Student, "student_guardians" | "class_enrollments">, team: readonly TeamMember[]): RecordPermissions {
  const fullAccess = role === "sped_coordinator" || (!!meId && team.some((m) => m.user_id === meId && m.scope === "full"));
  return {
    mayRestrict: !!role && RESTRICTING_ROLES.includes(role),
    fullAccess,
    mayRemoveFromClass: fullAccess && (student.class_enrollments?.length ?? 0) > 1,
    mayInvite: can(role, "roster.manage"),
    mayPositiveNote: connectedGuardians(student).length > 0 && can(role, "post.create"),
  };
}

export function defaultScopeFor(role: OrgRole | null | undefined): TeamScope {
  return (role && DEFAULT_TEAM_SCOPE[role]) || "accommodations";
}

export const RECORD_SCOPE_LABELS: Record<TeamScope, string> = {
  full: k("Full access"),
  services: k("Services"),
  accommodations: k("Accommodations only"),
};

export const ADD_SCOPE_LABELS: Record<TeamScope, string> = {
  full: k("Full record"),
  services: k("Services"),
  accommodations: k("Accommodations"),
};

/** What the record asks before it changes anyone's access. */
export type PendingConfirm = { kind: "restrict"; userId: string; name: string; restricted: boolean } | { kind: "remove-guardian"; userId: string; name: string } | { kind: "remove-class"; classId: string; className: string } | { kind: "archive" };

export interface ConfirmTexts {
  title: string;
  body: string;
  confirmLabel: string;
  tone: "danger" | "primary";
}

const CONFIRM = {
  restrict: {
    title: "Restrict access",
    body: "Restrict {name}? They will immediately lose access to everything about {N}: messages, photos and updates. Use this when a court order or custody arrangement requires it, and keep a copy of the documentation per district policy.",
    button: "Restrict",
  },
  restore: { title: "Restore access", body: "Restore {name}’s access to {N}?", button: "Restore" },
  removeGuardian: {
    title: "Remove {name}?",
    body: "{name} will no longer see anything about {N}: class updates, photos or messages, and their join code stops working. To connect them again, send a new invite. If a court order or custody arrangement is the reason, restrict their access instead so they can’t join again.",
    button: "Remove family member",
  },
  removeClass: { title: "Remove {N} from {class}?", body: "{N} stays on the roster through their other classes. Their family will stop seeing updates from {class}.", button: "Remove from class" },
  archive: {
    title: "Remove {fullName} from your roster?",
    body: "{N} will no longer appear in rosters, photo tagging or message lists, and their family will lose access to {N}’s class updates and messages. {N}’s records and message history are kept, and you can restore {N} from Students → Removed students.",
    button: "Remove student",
  },
} as const;

export function confirmTexts(pending: PendingConfirm, student: { first_name: string; preferred_name?: string | null; last_name: string }, tr: Tr): ConfirmTexts {
  const N = studentName(student);
  const fill = (texts: { title: string; body: string; button: string }, values: Values, tone: ConfirmTexts["tone"]): ConfirmTexts => ({
    title: tr(texts.title, values),
    body: tr(texts.body, values),
    confirmLabel: tr(texts.button),
    tone,
  });
  switch (pending.kind) {
    case "restrict":
      return pending.restricted ? fill(CONFIRM.restrict, { name: pending.name, N }, "danger") : fill(CONFIRM.restore, { name: pending.name, N }, "primary");
    case "remove-guardian":
      return fill(CONFIRM.removeGuardian, { name: pending.name, N }, "danger");
    case "remove-class":
      return fill(CONFIRM.removeClass, { N, class: pending.className }, "danger");
    case "archive":
      return fill(CONFIRM.archive, { N, fullName: fullDisplayName(student) }, "danger");
  }
}

/** The text handed to the share sheet; straight apostrophes, since it leaves the application. */
export function inviteMessage(tr: Tr, values: { N: string; code: string; date: string; appUrl: string; siteUrl: string }): string {
  return tr("You're invited to connect with {N}'s class on Velmora. Go to {APP_URL} (or get the app at {SITE_URL}/download), create an account, and enter this join code: {code} (expires {date}).", {
    N: values.N,
    code: values.code,
    date: values.date,
    APP_URL: values.appUrl,
    SITE_URL: values.siteUrl,
  });
}
