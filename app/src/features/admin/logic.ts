import type { School, StaffInviteResult, StaffMember } from "@velmora/api";
import { ADMIN_ROLES, STAFF_ROLES, type OrgRole } from "@velmora/shared";

/** The user of the staff screens: their role and the school of their active membership. */
export interface Administrator {
  userId: string;
  role: OrgRole | null;
  schoolId: string | null;
}

/** A district admin may give any staff role; everyone else all but the administrator roles. */
export function assignableRoles(role: OrgRole | null): OrgRole[] {
  return role === "district_admin" ? [...STAFF_ROLES] : STAFF_ROLES.filter((r) => !ADMIN_ROLES.includes(r));
}

/** Never one's own row; a district admin any other; others only non-administrators of their own school. */
export function mayEditMember(member: Pick<StaffMember, "user_id" | "role" | "school_id">, user: Administrator): boolean {
  if (member.user_id === user.userId) return false;
  if (user.role === "district_admin") return true;
  return !ADMIN_ROLES.includes(member.role) && (member.school_id ?? null) === (user.schoolId ?? null);
}

/** Only district admins choose a school, and only when the organization has any. */
export function choosesSchool(role: OrgRole | null, schools: readonly School[]): boolean {
  return role === "district_admin" && schools.length > 0;
}

/** A district admin's invitation starts at the first school by name (or none); others invite into their own school. */
export function initialInviteSchool(user: Administrator, schools: readonly School[]): string | null {
  if (user.role !== "district_admin") return user.schoolId;
  return [...schools].sort((a, b) => a.name.localeCompare(b.name))[0]?.id ?? null;
}

/** The school chips: each school, then district-wide (null) — left out of an invitation for a school admin. */
export function schoolChoices(schools: readonly School[], chosenRole: OrgRole, forInvitation: boolean): { id: string | null; name: string | null }[] {
  const choices: { id: string | null; name: string | null }[] = schools.map((s) => ({ id: s.id, name: s.name }));
  if (!(forInvitation && chosenRole === "school_admin")) choices.push({ id: null, name: null });
  return choices;
}

/** A school admin belongs to a school: the invitation or the change waits until one is chosen. */
export function lacksSchool(role: OrgRole, schoolId: string | null): boolean {
  return role === "school_admin" && !schoolId;
}

export type SchoolFilter = { kind: "all" } | { kind: "none" } | { kind: "school"; id: string };

export function showsSchoolFilter(role: OrgRole | null, schools: readonly School[]): boolean {
  return role === "district_admin" && schools.length > 1;
}

export function passesSchoolFilter(member: Pick<StaffMember, "school_id">, filter: SchoolFilter): boolean {
  if (filter.kind === "all") return true;
  if (filter.kind === "none") return member.school_id === null;
  return member.school_id === filter.id;
}

/** "@a.org or @b.org" for the form's hint, or null when the organization has no domains. */
export function domainsList(domains: readonly string[] | null | undefined): string | null {
  const named = (domains ?? []).filter((d) => d.trim() !== "");
  return named.length ? named.map((d) => `@${d.replace(/^@/, "")}`).join(" or ") : null;
}

/** The placeholder's example domain: the organization's first, else an example school's. */
export function exampleDomain(domains: readonly string[] | null | undefined): string {
  return (domains ?? []).find((d) => d.trim() !== "")?.replace(/^@/, "") ?? "yourschool.org";
}

/** Whether the results card says the links were e-mailed: true once any invited address was. */
export function anyEmailed(results: readonly StaffInviteResult[]): boolean {
  return results.some((r) => r.status === "invited" && r.emailed === true);
}

export function anyInvited(results: readonly StaffInviteResult[]): boolean {
  return results.some((r) => r.status === "invited");
}

/** Time zones a school may be kept in, with their labels; the form offers the first five. */
export const SCHOOL_TIME_ZONES = [
  { value: "America/New_York", label: "Eastern" },
  { value: "America/Chicago", label: "Central" },
  { value: "America/Denver", label: "Mountain" },
  { value: "America/Phoenix", label: "Arizona" },
  { value: "America/Los_Angeles", label: "Pacific" },
  { value: "America/Anchorage", label: "Alaska" },
  { value: "Pacific/Honolulu", label: "Hawaii" },
] as const;
export const FORM_TIME_ZONES = SCHOOL_TIME_ZONES.slice(0, 5);

/** The zone's label (a catalogue key), or null for a zone outside the table, which is shown by its name. */
export function zoneLabel(zone: string): string | null {
  return SCHOOL_TIME_ZONES.find((z) => z.value === zone)?.label ?? null;
}

/** The school's own zone; for a new school the device's when it is one of the table's, else Central. */
export function initialZone(schoolZone: string | undefined, deviceZone: string): string {
  if (schoolZone) return schoolZone;
  return zoneLabel(deviceZone) ? deviceZone : "America/Chicago";
}
