import { useEffect, useRef } from "react";
import { supabase } from "../core/client";

/** The ids of `ids` not yet reported, each once, in their order. */
export function unreported(ids: readonly string[], reported: ReadonlySet<string>): string[] {
  return [...new Set(ids)].filter((id) => !reported.has(id));
}

export async function markPostsSeen(postIds: readonly string[]): Promise<void> {
  const { error } = await supabase().rpc("mark_posts_seen", { p_posts: postIds });
  if (error) throw error;
}

/**
 * Tells the service which posts the reader has seen. Each id is sent once while the screen
 * lives; ids of a failed call are forgotten again, so the next change of the list retries
 * them. Nothing is shown either way.
 */
export function useMarkPostsSeen(postIds: readonly string[], enabled: boolean, send: (ids: readonly string[]) => Promise<void> = markPostsSeen): void {
  const reported = useRef(new Set<string>());
  const joined = postIds.join(",");
  useEffect(() => {
    if (!enabled) return;
    const fresh = unreported(joined ? joined.split(",") : [], reported.current);
    if (fresh.length === 0) return;
    for (const id of fresh) reported.current.add(id);
    send(fresh).catch(() => {
      for (const id of fresh) reported.current.delete(id);
    });
  }, [joined, enabled, send]);
}
