import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { postKeys } from "./keys";

export const POST_MEDIA_BUCKET = "post-media";

/** Links live an hour; the page reuses them for 50 minutes so none expires on screen. */
export const SIGNED_LINK_SECONDS = 3600;
export const SIGNED_LINK_FRESH_MS = 3_000_000;

/** A card's photos are a reduced rendition, about 640 px on the long side; opening one loads the original. */
export const CARD_RENDITION = { width: 640, height: 640, resize: "contain" } as const;

export type SignedUrlMap = Record<string, string>;

/**
 * Signed read links for many objects: one request for the originals. The client library
 * takes the image-transform option only link by link, so a rendition is asked for per photo,
 * all at once; a card shows at most four. Objects without a link are left out of the map.
 */
export async function fetchSignedUrls(bucket: string, paths: readonly string[], variant: "full" | "card" = "full"): Promise<SignedUrlMap> {
  const storage = supabase().storage.from(bucket);
  if (variant === "full") {
    const { data, error } = await storage.createSignedUrls([...paths], SIGNED_LINK_SECONDS);
    if (error) throw error;
    return Object.fromEntries((data ?? []).filter((d) => d.path && d.signedUrl && !d.error).map((d) => [d.path as string, d.signedUrl as string]));
  }
  const links = await Promise.all(
    paths.map(async (path) => {
      const { data, error } = await storage.createSignedUrl(path, SIGNED_LINK_SECONDS, { transform: CARD_RENDITION });
      return error || !data?.signedUrl ? null : ([path, data.signedUrl] as const);
    }),
  );
  return Object.fromEntries(links.filter((l): l is readonly [string, string] => l !== null));
}

export function signedUrlsQuery(bucket: string, paths: readonly string[], variant: "full" | "card" = "full") {
  return queryOptions({
    queryKey: postKeys.signed(bucket, paths, variant),
    queryFn: paths.length > 0 ? () => fetchSignedUrls(bucket, paths, variant) : skipToken,
    staleTime: SIGNED_LINK_FRESH_MS,
    gcTime: SIGNED_LINK_FRESH_MS,
  });
}

export function useSignedUrls(bucket: string, paths: readonly string[], variant: "full" | "card" = "full") {
  return useQuery(signedUrlsQuery(bucket, paths, variant));
}
