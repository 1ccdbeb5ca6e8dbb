import { afterAll, describe, expect, it, vi } from "vitest";

// What the client sends for `Me`: recorded at the network boundary.
const requests: URL[] = [];
vi.stubGlobal("fetch", async (input: RequestInfo | URL) => {
  const url = new URL(typeof input === "string" || input instanceof URL ? input : input.url);
  requests.push(url);
  const body = url.pathname.endsWith("/profiles")
    ? { id: "u1", full_name: "Ana", preferred_language: "es" }
    : [
        { id: "m1", org_id: "home", role: "guardian", user_id: "u1", status: "active", organizations: null },
        { id: "m2", org_id: "school", role: "para", user_id: "u1", status: "active", organizations: null },
      ];
  return new Response(JSON.stringify(body), { status: 200, headers: { "content-type": "application/json" } });
});

const { initSupabase } = await import("./client");
const { fetchMe } = await import("./me");
const { setPref } = await import("@velmora/shared");

afterAll(() => vi.unstubAllGlobals());

describe("reading Me", () => {
  it("asks for active memberships in a fixed order and applies the stored choice", async () => {
    initSupabase({ url: "http://127.0.0.1:9", publishableKey: "k".repeat(46) });
    await setPref("velmora.active-org.u1", "home");
    const me = await fetchMe("u1");
    const memberships = requests.find((u) => u.pathname.endsWith("/memberships"))!;
    expect(memberships.searchParams.get("order")).toBe("created_at.asc,id.asc");
    expect(memberships.searchParams.get("status")).toBe("eq.active");
    expect(memberships.searchParams.get("user_id")).toBe("eq.u1");
    expect([me.active?.org_id, me.role, me.isStaff]).toEqual(["home", "guardian", false]);
  });
});
