import { createRouter, RouterProvider } from "@tanstack/react-router";
import { QueryClientProvider } from "@tanstack/react-query";
import { AuthProvider, createQueryClient, useAuth, useDesktopLinkHandling, useMe } from "@velmora/api";
import { AppearanceProvider, I18nProvider } from "@velmora/ui";
import type { ReactNode } from "react";
import type { DeepLinkReplay } from "./frame/deepLink";
import { ErrorBoundary } from "./frame/ErrorBoundary";
import { Gate } from "./frame/Frame";
import { routeTree } from "./routeTree.gen";

export const router = createRouter({ routeTree, scrollRestoration: false });

declare module "@tanstack/react-router" {
  interface Register {
    router: typeof router;
  }
}

const queryClient = createQueryClient();

/** The interface language follows the signed-in user's profile. */
function ProfileI18n({ children }: { children: ReactNode }) {
  const { session } = useAuth();
  const me = useMe();
  return (
    <I18nProvider signedIn={!!session} profileLanguage={me.data?.profile.preferred_language}>
      {children}
    </I18nProvider>
  );
}

/** Safe-area insets come from CSS env() on the web; nothing to provide. */
function SafeAreaProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

/** Inside the desktop host, outside links open in the system's programs for the life of the page. */
function DesktopLinks() {
  useDesktopLinkHandling();
  return null;
}

export function App({ replay }: { replay: DeepLinkReplay }) {
  return (
    <ErrorBoundary>
      <DesktopLinks />
      <SafeAreaProvider>
        <QueryClientProvider client={queryClient}>
          <AppearanceProvider>
            <AuthProvider>
              <ProfileI18n>
                <Gate replay={replay} navigate={(href) => void router.navigate({ href, replace: true })}>
                  <RouterProvider router={router} />
                </Gate>
              </ProfileI18n>
            </AuthProvider>
          </AppearanceProvider>
        </QueryClientProvider>
      </SafeAreaProvider>
    </ErrorBoundary>
  );
}
