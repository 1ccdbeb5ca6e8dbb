import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider } from "@tanstack/react-router";
import type { Conversation, Me } from "@velmora/api";
import type { OrgRole } from "@velmora/shared";
import { PageHeader, Screen, useI18n } from "@velmora/ui";
import { Shell } from "../frame/Shell";

/**
 * The signed-in navigation with made-up data, for screenshots and
 * accessibility checks: ?view=shell&role=<role>&unread=<n>&path=</path>.
 */
export function ShellPreview({ role, unread, path }: { role: OrgRole; unread: number; path: string }) {
  const me = {
    profile: { id: "u1", full_name: "Ana Ruiz", preferred_language: null, show_iep_tools: true },
    memberships: [],
    active: { id: "m1", org_id: "o1", user_id: "u1", role, school_id: null, status: "active", organizations: { id: "o1", name: "Oak Elementary", kind: "school" } },
    role,
    isStaff: role !== "guardian",
  } as unknown as Me;
  const conversations = Array.from({ length: unread }, (_, i) => ({ id: `c${i}`, unread: true }) as unknown as Conversation);
  const queries = new QueryClient({ defaultOptions: { queries: { staleTime: Infinity } } });
  // No one is signed in here: the hooks stay idle and read these entries.
  queries.setQueryData(["me", undefined], me);
  queries.setQueryData(["conversations", "o1"], conversations);

  const rootRoute = createRootRoute({
    component: () => (
      <Shell>
        <Outlet />
      </Shell>
    ),
  });
  const page = createRoute({ getParentRoute: () => rootRoute, path: "$", component: Placeholder });
  const home = createRoute({ getParentRoute: () => rootRoute, path: "/", component: Placeholder });
  const router = createRouter({ routeTree: rootRoute.addChildren([home, page]), history: createMemoryHistory({ initialEntries: [path] }) });

  return (
    <QueryClientProvider client={queries}>
      <RouterProvider router={router} />
    </QueryClientProvider>
  );
}

function Placeholder() {
  const { tr } = useI18n();
  return (
    <Screen>
      <PageHeader title={tr("Home")} subtitle={tr("Good morning, {name}", { name: "Ana" })} />
    </Screen>
  );
}
