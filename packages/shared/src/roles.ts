export const ORG_ROLES = [
  "district_admin",
  "school_admin",
  "sped_coordinator",
  "case_manager",
  "service_provider",
  "gen_ed_teacher",
  "para",
  "guardian",
] as const;

export type OrgRole = (typeof ORG_ROLES)[number];
export type OrgKind = "personal" | "school" | "district";

export const ROLE_LABELS: Record<OrgRole, string> = {
  district_admin: "District admin",
  school_admin: "School admin",
  sped_coordinator: "SPED coordinator",
  case_manager: "Special education teacher",
  service_provider: "Related service provider",
  gen_ed_teacher: "General education teacher",
  para: "Paraprofessional",
  guardian: "Parent / guardian",
};

/** Every role except "guardian", in the order role pickers list them. */
export const STAFF_ROLES: readonly OrgRole[] = ORG_ROLES.filter((r) => r !== "guardian");
export const ADMIN_ROLES: readonly OrgRole[] = ["district_admin", "school_admin"];

/** Access on one student's team, widest first. */
export const TEAM_SCOPES = ["full", "services", "accommodations"] as const;
export type TeamScope = (typeof TEAM_SCOPES)[number];

export const DEFAULT_TEAM_SCOPE: Partial<Record<OrgRole, TeamScope>> = {
  district_admin: "accommodations",
  school_admin: "accommodations",
  sped_coordinator: "full",
  case_manager: "full",
  service_provider: "services",
  gen_ed_teacher: "accommodations",
  para: "accommodations",
};

export const PERMISSIONS = {
  "students.view": ["sped_coordinator", "case_manager", "service_provider", "gen_ed_teacher", "para"],
  "roster.manage": ["sped_coordinator", "case_manager"],
  "post.create": ["school_admin", "sped_coordinator", "case_manager", "service_provider", "gen_ed_teacher"],
  "iep.assist": ["sped_coordinator", "case_manager", "service_provider"],
  "message.sensitive": ["sped_coordinator", "case_manager", "service_provider", "guardian"],
  "org.audit_log": ["district_admin", "school_admin", "sped_coordinator"],
} as const satisfies Record<string, readonly OrgRole[]>;

export type Action = keyof typeof PERMISSIONS;

type MaybeRole = OrgRole | string | null | undefined;

/** Decides only which controls a screen offers; the backend's row rules decide what a call may do. */
export function can(role: MaybeRole, action: Action): boolean {
  if (!role) return false;
  return (PERMISSIONS[action] as readonly string[]).includes(role);
}

export function isStaff(role: MaybeRole): boolean {
  return !!role && role !== "guardian";
}

export function isAdmin(role: MaybeRole): boolean {
  return role === "district_admin" || role === "school_admin";
}

export function roleLabel(role: OrgRole, orgKind: OrgKind | string | null | undefined, showIepTools = true): string {
  if (role === "district_admin" && orgKind === "school") return "Administrator";
  if (role === "case_manager" && orgKind === "personal" && !showIepTools) return "Teacher";
  return ROLE_LABELS[role] ?? role;
}
