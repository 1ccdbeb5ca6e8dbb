import type { ActivityEntry, Me, QuietHours } from "@velmora/api";
import { APP_NAME, can, DEFAULT_AUTO_REPLY, isAdmin, type OrgRole } from "@velmora/shared";

// ---- retention

export interface RetentionChoice {
  days: number;
  label: string;
}
export const MESSAGE_RETENTION: readonly RetentionChoice[] = [
  { days: 365, label: "1 year" },
  { days: 1095, label: "3 years" },
  { days: 1825, label: "5 years" },
  { days: 2555, label: "7 years" },
];
export const DRAFT_RETENTION: readonly RetentionChoice[] = [
  { days: 30, label: "30 days" },
  { days: 60, label: "60 days" },
  { days: 90, label: "90 days" },
];
export const MESSAGE_RETENTION_FALLBACK = 2555;
export const DRAFT_RETENTION_FALLBACK = 90;

/** The choice shown selected: the stored value when it is one, else the table's fallback. */
export function shownRetention(stored: number | null | undefined, choices: readonly RetentionChoice[], fallback: number): number {
  return choices.some((c) => c.days === stored) ? stored! : fallback;
}

/**
 * The value saved: the choice made here, or — when none was made — the stored value as it
 * is, so that opening and saving the card never rewrites a value the card cannot show.
 */
export function savedRetention(chosen: number | null, stored: number | null | undefined, fallback: number): number {
  return chosen ?? (typeof stored === "number" ? stored : fallback);
}

// ---- school hours

export const QUIET_STARTS = ["15:00", "15:30", "16:00", "16:30", "17:00", "18:00"] as const;
export const QUIET_ENDS = ["06:30", "07:00", "07:30", "08:00"] as const;
export const AUTO_REPLY_MAX = 500;

/** What the card edits; the weekend is one switch. */
export interface QuietHoursForm {
  enabled: boolean;
  start: string;
  end: string;
  weekend: boolean;
  autoReply: string;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** The card's starting state from the profile's stored value, each missing or malformed field at its default. */
export function quietHoursForm(stored: unknown): QuietHoursForm {
  const q = isObject(stored) ? stored : {};
  return {
    enabled: q.enabled === true,
    start: typeof q.start === "string" && q.start ? q.start : "16:00",
    end: typeof q.end === "string" && q.end ? q.end : "07:30",
    weekend: Array.isArray(q.quietDays) ? q.quietDays.length > 0 : true,
    autoReply: typeof q.autoReply === "string" && q.autoReply.trim() ? q.autoReply : DEFAULT_AUTO_REPLY,
  };
}

/** The object the profile keeps; never an empty reply. */
export function quietHoursToSave(form: QuietHoursForm, timeZone: string): QuietHours {
  const reply = form.autoReply.trim();
  return { enabled: form.enabled, start: form.start, end: form.end, timeZone, quietDays: form.weekend ? [0, 6] : [], autoReply: reply || DEFAULT_AUTO_REPLY };
}

/** "4:00 PM" (in the device's locale) for "16:00". */
export function clockLabel(hhmm: string, locale?: string): string {
  const [h, m] = hhmm.split(":").map(Number);
  return new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit" }).format(new Date(2000, 0, 1, h ?? 0, m ?? 0));
}

// ---- which cards show

export interface MoreCards {
  marketplace: boolean;
  workspaces: boolean;
  iepAssistant: boolean;
  schoolHours: boolean;
  photoPermission: boolean;
  retention: boolean;
  emailDomains: boolean;
  activityLog: boolean;
}

/** Administrators who see no students ("admin-only"): district and school admins. */
export function isAdminOnly(role: OrgRole | null): boolean {
  return isAdmin(role) && !can(role, "students.view");
}

export function moreCards(me: Me | undefined, wide: boolean): MoreCards {
  const role = me?.role ?? null;
  const staff = !!me?.isStaff;
  const kind = me?.active?.organizations?.kind;
  const iepTools = me?.profile.show_iep_tools !== false;
  const hasOrg = !!me?.active;
  return {
    marketplace: !wide && staff && can(role, "students.view") && can(role, "iep.assist") && iepTools,
    workspaces: (me?.memberships.length ?? 0) >= 2,
    iepAssistant: can(role, "iep.assist"),
    schoolHours: staff && !isAdminOnly(role),
    photoPermission: !!me && !staff,
    retention: hasOrg && (role === "district_admin" || role === "school_admin" || (kind === "personal" && role === "case_manager")),
    emailDomains: hasOrg && kind !== "personal" && role === "district_admin",
    activityLog: can(role, "org.audit_log"),
  };
}

// ---- deleting the account

export const DELETE_WORD = "DELETE";
export const confirmsDeletion = (typed: string): boolean => typed.trim() === DELETE_WORD;

// ---- the activity log

const ALL_WRITES = ["insert", "update", "delete"];

/** The description's English text (a catalogue key), or null when the table does not know the pair. */
export function activityDescriptionKey(entry: Pick<ActivityEntry, "action" | "entity_type" | "metadata">): string | null {
  const { action, entity_type: type } = entry;
  const is = (a: string, t: string) => action === a && type === t;
  if (is("create", "organizations")) return "created this account";
  if (is("update", "organizations")) return "changed settings";
  if (is("move_in", "organizations")) return "moved their classroom in";
  if (is("create", "invites")) return "invited someone";
  if (is("accept", "invites")) return "accepted an invite";
  if (is("insert", "memberships")) return "joined";
  if (is("update", "memberships")) {
    const changed = entry.metadata?.changed;
    return Array.isArray(changed) && changed.includes("status") ? "changed someone’s access" : "changed someone’s role or school";
  }
  if (is("delete", "memberships")) return "removed a membership";
  if (is("delete", "account")) return "deleted their account";
  if (is("export", "account")) return "downloaded their data";
  if (is("insert", "students")) return "added a student record";
  if (is("update", "students")) return "changed a student record";
  if (is("delete", "students")) return "deleted a student record";
  if (type === "student_team" && ALL_WRITES.includes(action)) return "changed who works with a student";
  if (type === "student_guardians" && ALL_WRITES.includes(action)) return "changed a student’s family access";
  if (is("update", "media_consent")) return "changed photo consent for a student";
  if (is("read", "sensitive_message")) return "opened a protected IEP or medical message";
  if (is("create", "sensitive_message")) return "sent a protected IEP or medical message";
  if (is("update", "message")) return "edited a message";
  return null;
}

/** The pair as words, for entries the table does not know: "reset_password" on "user_accounts" reads "reset password user accounts". */
export function rawDescription(entry: Pick<ActivityEntry, "action" | "entity_type">): string {
  return `${entry.action.replaceAll("_", " ")} ${entry.entity_type.replaceAll("_", " ")}`;
}

/** Who did it: the name, else a person the reader may not see, else the system itself. */
export function actorKey(entry: Pick<ActivityEntry, "actor_id" | "actorName">): { name: string } | { key: "A family member or former user" } {
  if (entry.actorName) return { name: entry.actorName };
  return entry.actor_id ? { key: "A family member or former user" } : { name: APP_NAME };
}
