import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider } from "@tanstack/react-router";
import { act, cleanup, render, screen } from "@testing-library/react";
import type { Me } from "@velmora/api";
import { ThemeProvider } from "@velmora/ui";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DeepLinkReplay, rememberDeepLink } from "./deepLink";

// The session and the user's context as the backend would report them.
const backend = vi.hoisted(() => ({
  session: null as { user: { id: string } } | null,
  authLoading: false,
  me: undefined as unknown,
  pendingJoin: null as string | null,
}));

vi.mock("@velmora/api", () => ({
  useAuth: () => ({ session: backend.session, user: backend.session?.user ?? null, loading: backend.authLoading }),
  useMe: () => ({ data: backend.session ? backend.me : undefined, isLoading: reloading }),
  useMfaStatus: () => ({ data: backend.session ? { currentLevel: "aal1", nextLevel: "aal1" } : undefined, isLoading: false }),
  takePendingJoinCode: async () => {
    const code = backend.pendingJoin;
    backend.pendingJoin = null;
    return code;
  },
}));

let reloading = false;
const { Gate } = await import("./Frame");
const { Guard } = await import("./Guard");

const teacher = {
  profile: { id: "u1", full_name: "Ana", preferred_language: null },
  memberships: [],
  active: { id: "m", org_id: "o", user_id: "u1", role: "case_manager", school_id: null, status: "active", organizations: { id: "o", name: "Oak", kind: "school" } },
  role: "case_manager",
  isStaff: true,
} as unknown as Me;

function setUp(path: string) {
  const rootRoute = createRootRoute({ component: Outlet });
  const app = createRoute({ getParentRoute: () => rootRoute, id: "app", component: () => <Guard area="application" /> });
  const signedOut = createRoute({ getParentRoute: () => rootRoute, id: "signedOut", component: () => <Guard area="signedOut" /> });
  const routeTree = rootRoute.addChildren([
    app.addChildren([
      createRoute({ getParentRoute: () => app, path: "/", component: () => <p>home</p> }),
      createRoute({ getParentRoute: () => app, path: "/student/$id", component: () => <p>student</p> }),
    ]),
    signedOut.addChildren([createRoute({ getParentRoute: () => signedOut, path: "/sign-in", component: () => <p>sign in</p> })]),
    createRoute({ getParentRoute: () => rootRoute, path: "/join", component: () => <p>join</p> }),
    createRoute({ getParentRoute: () => rootRoute, path: "/onboarding", component: () => <p>onboarding</p> }),
  ]);
  const [pathname, search = ""] = path.split("?");
  const router = createRouter({ routeTree, history: createMemoryHistory({ initialEntries: [path] }) });
  const replay = new DeepLinkReplay(rememberDeepLink(pathname!, search ? `?${search}` : ""));
  const ui = () => (
    <ThemeProvider scheme="light">
      <Gate replay={replay} navigate={(href) => void router.navigate({ href, replace: true })}>
        <RouterProvider router={router} />
      </Gate>
    </ThemeProvider>
  );
  const view = render(ui());
  const location = () => router.state.location.href;
  return { router, location, rerender: () => view.rerender(ui()) };
}

async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

afterEach(() => {
  cleanup();
  Object.assign(backend, { session: null, authLoading: false, me: undefined, pendingJoin: null });
});

describe("frame", () => {
  it("shows only the loading view until the session is known", async () => {
    backend.authLoading = true;
    setUp("/");
    expect(screen.getByRole("progressbar", { name: "Loading" })).toBeTruthy();
    expect(screen.queryByText("home")).toBeNull();
  });

  it("sends a signed-out visitor of a deep link to sign-in and replays the link, query included, after sign-in", async () => {
    const app = setUp("/student/42?tab=iep");
    await screen.findByText("sign in");
    expect(app.location()).toBe("/sign-in");

    backend.session = { user: { id: "u1" } };
    backend.me = teacher;
    app.rerender();
    await screen.findByText("student");
    expect(app.location()).toBe("/student/42?tab=iep");
  });

  it("keeps the screen on show while Me reloads, then decides", async () => {
    backend.session = { user: { id: "u1" } };
    backend.me = teacher;
    const app = setUp("/student/9");
    await screen.findByText("student");
    reloading = true;
    app.rerender();
    expect(screen.getByText("student")).toBeTruthy();
    reloading = false;
    backend.me = { ...teacher, active: null };
    app.rerender();
    await screen.findByText("onboarding");
    expect(screen.queryByText("student")).toBeNull();
  });

  it("redirects nowhere after sign-in when the first path was /sign-in", async () => {
    const app = setUp("/sign-in");
    await screen.findByText("sign in");
    backend.session = { user: { id: "u1" } };
    backend.me = teacher;
    app.rerender();
    await screen.findByText("home");
    expect(app.location()).toBe("/");
  });

  it("opens a pending join code after the remembered link", async () => {
    backend.pendingJoin = "ABCD1234";
    const app = setUp("/student/7");
    await screen.findByText("sign in");
    backend.session = { user: { id: "u1" } };
    backend.me = teacher;
    app.rerender();
    await screen.findByText("join");
    await settle();
    expect(app.location()).toBe("/join?code=ABCD1234");
  });
});
