import type { QueryClient } from "@tanstack/react-query";
import { ROSTER_WIDE_PREFIXES } from "./keys";

/**
 * Marks everything that shows who is on the roster, in which class and with which family as
 * stale. Each prefix is marked in turn at once; the promise settles when the reads on screen
 * have come back.
 */
export function refreshRoster(queryClient: QueryClient): Promise<void> {
  return Promise.all(ROSTER_WIDE_PREFIXES.map((queryKey) => queryClient.invalidateQueries({ queryKey }))).then(() => undefined);
}
