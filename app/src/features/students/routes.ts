import { useRouter } from "@tanstack/react-router";
import { useCallback } from "react";

/**
 * Opening other screens by address. Screens of features that have not shipped yet have no
 * route, and the router would show a bare not-found page with no way back, so a button
 * to such a screen is only offered once its route exists.
 */
export function useScreens() {
  const router = useRouter();
  const exists = useCallback((path: string) => Object.prototype.hasOwnProperty.call(router.routesByPath, path), [router]);
  const open = useCallback((href: string, replace = false) => void router.navigate({ href, replace }), [router]);
  return { exists, open };
}
