import { QueryClient } from "@tanstack/react-query";

/** The page's one query cache: fresh for 30 s, one retry, refetch on window focus. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: 30_000, retry: 1, refetchOnWindowFocus: true },
    },
  });
}
