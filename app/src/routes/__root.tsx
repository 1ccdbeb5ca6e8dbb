import { createRootRoute, Outlet, useRouter } from "@tanstack/react-router";
import { NavigationProvider, type Navigation } from "@velmora/ui";
import { useMemo } from "react";

function Root() {
  const router = useRouter();
  const navigation = useMemo<Navigation>(
    () => ({
      back(fallback) {
        if (router.history.canGoBack()) router.history.back();
        else void router.navigate({ href: fallback, replace: true });
      },
    }),
    [router],
  );
  return (
    <NavigationProvider value={navigation}>
      <Outlet />
    </NavigationProvider>
  );
}

// Unmatched paths show the router's built-in not-found screen.
export const Route = createRootRoute({ component: Root });
