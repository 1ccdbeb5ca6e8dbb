/** Cache keys of the settings screens; everything else they show comes from `Me`. */
export const settingsKeys = {
  activityAll: () => ["activity"] as const,
  activity: (orgId: string | null | undefined, limit: number) => [...settingsKeys.activityAll(), orgId, limit] as const,
};
