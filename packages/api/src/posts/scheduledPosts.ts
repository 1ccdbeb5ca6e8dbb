import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { useAuth } from "../core/auth";
import { supabase } from "../core/client";
import { postKeys } from "./keys";
import type { ScheduledPost } from "./types";

export const SCHEDULED_SELECT = "id, kind, title, body, audience, published_at, class_id, classes(name)";

/** The author's own posts that have not gone out yet, soonest first. */
export async function fetchScheduledPosts(orgId: string, authorId: string, now: Date = new Date()): Promise<ScheduledPost[]> {
  const { data, error } = await supabase()
    .from("posts")
    .select(SCHEDULED_SELECT)
    .eq("org_id", orgId)
    .eq("author_id", authorId)
    .is("deleted_at", null)
    .gt("published_at", now.toISOString())
    .order("published_at", { ascending: true });
  if (error) throw error;
  return (data ?? []) as unknown as ScheduledPost[];
}

export function scheduledPostsQuery(orgId: string | null | undefined, authorId: string | null | undefined, enabled = true) {
  return queryOptions({
    queryKey: postKeys.scheduledList(orgId, authorId),
    queryFn: orgId && authorId && enabled ? () => fetchScheduledPosts(orgId, authorId) : skipToken,
  });
}

export function useScheduledPosts(orgId: string | null | undefined, enabled = true) {
  const { user } = useAuth();
  return useQuery(scheduledPostsQuery(orgId, user?.id, enabled));
}
