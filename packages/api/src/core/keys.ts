/**
 * Cache keys of the signed-in user's own context. Every read of `Me` starts with "me", so
 * invalidating `meKeys.all()` reloads it for whoever is signed in.
 */
export const meKeys = {
  all: () => ["me"] as const,
  user: (userId: string | undefined) => [...meKeys.all(), userId] as const,
};
