import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { renderHook } from "@testing-library/react";
import { setPref, getPref } from "@velmora/shared";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";

vi.mock("./auth", async (original) => ({
  ...(await original<typeof import("./auth")>()),
  useAuth: () => mockAuth,
}));
let mockAuth: { user: { id: string } | null; session: null; loading: boolean } = { user: { id: "u1" }, session: null, loading: false };

const { isUserChange, UNKNOWN_USER } = await import("./auth");
const { useSetActiveOrg } = await import("./me");
const { authRedirect, APP_URL, backendUrl } = await import("./config");
const { initSupabase, supabase } = await import("./client");

describe("session rules", () => {
  it.each([
    ["first answer", UNKNOWN_USER, "u1", false],
    ["token refresh", "u1", "u1", false],
    ["sign out", "u1", null, true],
    ["another user", "u1", "u2", true],
    ["still signed out", null, null, false],
  ] as const)("%s", (_, last: string | null | typeof UNKNOWN_USER, next, clears) => {
    expect(isUserChange(last, next)).toBe(clears);
  });

  it("stores the chosen organization before resetting the cache", async () => {
    const client = new QueryClient();
    let storedAtReset: string | null = null;
    client.resetQueries = vi.fn(async () => {
      storedAtReset = await getPref("velmora.active-org.u1");
    }) as never;
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
    await setPref("velmora.active-org.u1", "old");
    const { result } = renderHook(() => useSetActiveOrg(), { wrapper });
    await result.current("new");
    expect(storedAtReset).toBe("new");

    mockAuth = { user: null, session: null, loading: false };
    const signedOut = renderHook(() => useSetActiveOrg(), { wrapper });
    await signedOut.result.current("other");
    expect(await getPref("velmora.active-org.u1")).toBe("new");
    expect(client.resetQueries).toHaveBeenCalledTimes(1);
  });

  it("builds e-mail links from the page origin only on http(s)", () => {
    expect(authRedirect("/reset-password", "https://app.example.org")).toBe("https://app.example.org/reset-password");
    expect(authRedirect("/reset-password", "velmora://localhost")).toBe(`${APP_URL}/reset-password`);
    expect(authRedirect("/confirm", "null")).toBe(`${APP_URL}/confirm`);
  });

  it.each([
    ["https://api.example.org", "https://app.example.org", false, undefined, "https://api.example.org"],
    [undefined, "https://app.example.org", false, undefined, "https://app.example.org"],
    [undefined, "http://127.0.0.1:8081", true, undefined, "http://127.0.0.1:54321"],
    [undefined, "velmora://localhost", false, undefined, "http://127.0.0.1:54321"],
    ["", undefined, false, undefined, "http://127.0.0.1:54321"],
    // the desktop host's run-time setting wins over what the page was built with
    ["https://api.example.org", "velmora://localhost", false, "https://velmora.district.org", "https://velmora.district.org"],
  ])("backend %s for a page at %s (development %s, host %s) is %s", (configured, origin, dev, host, url) => {
    expect(backendUrl(configured, origin, dev, host)).toBe(url);
  });

  it("creates one client for the page", () => {
    expect(() => supabase()).toThrow("initSupabase() must be called before using the API");
    const first = initSupabase({ url: "http://127.0.0.1:1", publishableKey: "k".repeat(46) });
    expect(initSupabase({ url: "http://other:2", publishableKey: "z".repeat(46) })).toBe(first);
    expect(supabase()).toBe(first);
  });
});
