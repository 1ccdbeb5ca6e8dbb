/**
 * Cache keys of staff and school administration. Each list has its own first element
 * because the administrators' home reads the same entries ("staff-invites",
 * "admin-overview") and refreshes them by that prefix.
 */
export const adminKeys = {
  staffAll: () => ["org-staff"] as const,
  staff: (orgId: string | null | undefined) => [...adminKeys.staffAll(), orgId] as const,
  schoolsAll: () => ["schools"] as const,
  schools: (orgId: string | null | undefined) => [...adminKeys.schoolsAll(), orgId] as const,
  invitesAll: () => ["staff-invites"] as const,
  invites: (orgId: string | null | undefined) => [...adminKeys.invitesAll(), orgId] as const,
  overviewAll: () => ["admin-overview"] as const,
  overview: (orgId: string | null | undefined) => [...adminKeys.overviewAll(), orgId] as const,
};
