import { createRootRoute, Outlet, useRouter } from "@tanstack/react-router";
import { APP_NAME } from "@velmora/shared";
import { NavigationProvider, type Navigation } from "@velmora/ui";
import { useEffect, useMemo } from "react";
import { NotFound } from "../frame/NotFound";
import { watchScreens } from "../frame/screenFocus";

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
  useEffect(
    () =>
      watchScreens(document, APP_NAME, (moved) =>
        // the first resolution is the page load itself, where focus stays where the browser put it
        router.subscribe("onResolved", (e) => {
          if (e.fromLocation && e.pathChanged) moved();
        }),
      ),
    [router],
  );
  return (
    <NavigationProvider value={navigation}>
      <Outlet />
    </NavigationProvider>
  );
}

export const Route = createRootRoute({ component: Root, notFoundComponent: NotFound });
