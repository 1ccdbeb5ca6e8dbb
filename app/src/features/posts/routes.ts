import { useRouter } from "@tanstack/react-router";
import { useCallback } from "react";

/** Opening other screens by address. */
export function useOpen() {
  const router = useRouter();
  return useCallback((href: string, replace = false) => void router.navigate({ href, replace }), [router]);
}
