import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { postKeys } from "./keys";
import type { FeedPost } from "./types";

export const FEED_SELECT = "*, author:profiles!posts_author_id_fkey(full_name), classes(name), post_media(*), post_acknowledgements(user_id), post_reactions(user_id, emoji)";

export const FEED_LIMIT = 50;

/**
 * The newest published posts of the organization the reader may see. The time bound is the
 * reader's clock at the moment of reading, so a scheduled post appears at the first read
 * after its time; the row rules hide it from everyone but its author until then as well.
 */
export async function fetchFeed(orgId: string, now: Date = new Date()): Promise<FeedPost[]> {
  const { data, error } = await supabase()
    .from("posts")
    .select(FEED_SELECT)
    .eq("org_id", orgId)
    .is("deleted_at", null)
    .lte("published_at", now.toISOString())
    .order("published_at", { ascending: false })
    .limit(FEED_LIMIT);
  if (error) throw error;
  return ((data ?? []) as FeedPost[]).map((p) => ({
    ...p,
    post_media: p.post_media ?? [],
    post_acknowledgements: p.post_acknowledgements ?? [],
    post_reactions: p.post_reactions ?? [],
  }));
}

export function feedQuery(orgId: string | null | undefined) {
  return queryOptions({ queryKey: postKeys.feed(orgId), queryFn: orgId ? () => fetchFeed(orgId) : skipToken });
}

export function useFeed(orgId: string | null | undefined) {
  return useQuery(feedQuery(orgId));
}
