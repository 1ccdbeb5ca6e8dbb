/**
 * Cache keys of the roster and the student record. Each kind of data has its own first
 * element ("students", "classes", …) because other features read and refresh them by that
 * prefix; the values after it go from general to specific.
 */
export const studentKeys = {
  all: () => ["students"] as const,
  list: (orgId: string | null | undefined) => [...studentKeys.all(), orgId] as const,
  classes: () => ["classes"] as const,
  classList: (orgId: string | null | undefined) => [...studentKeys.classes(), orgId] as const,
  archived: () => ["archived-students"] as const,
  archivedList: (orgId: string | null | undefined) => [...studentKeys.archived(), orgId] as const,
  teams: () => ["team"] as const,
  team: (studentId: string | null | undefined) => [...studentKeys.teams(), studentId] as const,
  staffDirectories: () => ["staff-directory"] as const,
  staffDirectory: (orgId: string | null | undefined) => [...studentKeys.staffDirectories(), orgId] as const,
};

/**
 * What a change of enrolment, family access or roster membership makes stale, in the order
 * it is refreshed. The class-update feed and the conversation lists show students and reach
 * their families, so their prefixes are named here as well (a feature's folder never
 * imports another's).
 */
export const ROSTER_WIDE_PREFIXES: readonly (readonly string[])[] = [studentKeys.all(), studentKeys.archived(), studentKeys.classes(), ["feed"], ["conversations"], studentKeys.teams()];
