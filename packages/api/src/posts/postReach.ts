import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { postKeys } from "./keys";
import type { ReachRecord } from "./types";

export async function fetchPostReach(postIds: readonly string[]): Promise<Record<string, ReachRecord>> {
  const { data, error } = await supabase().rpc("post_reach", { p_posts: postIds });
  if (error) throw error;
  const rows = (data ?? []) as ReachRecord[];
  return Object.fromEntries(rows.map((r) => [r.post_id, { post_id: r.post_id, families: Number(r.families) || 0, seen: Number(r.seen) || 0 }]));
}

export function postReachQuery(postIds: readonly string[], enabled: boolean) {
  return queryOptions({
    queryKey: postKeys.reach(postIds),
    queryFn: enabled && postIds.length > 0 ? () => fetchPostReach(postIds) : skipToken,
    staleTime: 60_000,
  });
}

/** Staff only: for each post, how many of its families have seen it. */
export function usePostReach(postIds: readonly string[], enabled: boolean) {
  return useQuery(postReachQuery(postIds, enabled));
}
