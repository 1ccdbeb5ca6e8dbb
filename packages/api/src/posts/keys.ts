/**
 * Cache keys of class updates. The feed, the author's scheduled posts, reach and signed photo
 * links each have their own first element: other features refresh the feed by its prefix
 * ("feed") after roster changes, and a new post makes the first two stale.
 */
export const postKeys = {
  feeds: () => ["feed"] as const,
  feed: (orgId: string | null | undefined) => [...postKeys.feeds(), orgId] as const,
  scheduled: () => ["scheduled-posts"] as const,
  scheduledList: (orgId: string | null | undefined, userId: string | null | undefined) => [...postKeys.scheduled(), orgId, userId] as const,
  reach: (postIds: readonly string[]) => ["post-reach", postIds] as const,
  /** A card's rendition links and the viewer's full links differ only by `variant`. */
  signed: (bucket: string, paths: readonly string[], variant: "full" | "card" = "full") => ["signed", bucket, paths, variant] as const,
  /** The family-reach overview of staff counts updates too; named here as the new post makes it stale. */
  familyReach: () => ["family-reach"] as const,
};
