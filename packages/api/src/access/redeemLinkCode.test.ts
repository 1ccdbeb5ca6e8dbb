import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { initSupabase } from "../core/client";
import { redeemLinkCodeFromUrl } from "./redeemLinkCode";

const calls: { url: string; body: unknown }[] = [];

beforeAll(() => {
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input);
      calls.push({ url, body: init?.body ? JSON.parse(String(init.body)) : null });
      if (url.includes("/verify")) return new Response(JSON.stringify({ code: 403, error_code: "otp_expired", msg: "Email link is invalid or has expired" }), { status: 403, headers: { "content-type": "application/json" } });
      return new Response("{}", { status: 404 });
    }),
  );
  initSupabase({ url: "http://127.0.0.1:9", publishableKey: "pk", detectSessionInUrl: true });
});

afterEach(() => {
  calls.length = 0;
});

describe("a link opened in another browser", () => {
  it("redeems the code once as a token hash of the link's type and drops it from the address", async () => {
    window.history.replaceState(null, "", "/reset-password?code=abc123&type=recovery&keep=1");
    const [a, b] = await Promise.all([redeemLinkCodeFromUrl("signup"), redeemLinkCodeFromUrl("signup")]);
    const verifies = calls.filter((c) => c.url.includes("/auth/v1/verify"));
    expect(verifies).toHaveLength(1);
    expect(verifies[0]!.body).toMatchObject({ token_hash: "abc123", type: "recovery" });
    expect(window.location.search).toBe("?keep=1");
    expect(a).toBeTruthy(); // the backend's refusal comes back to the screen
    expect(b).toBe(a);
  });

  it("uses the screen's type when the address has none, and does nothing without a code", async () => {
    window.history.replaceState(null, "", "/?code=xyz");
    await redeemLinkCodeFromUrl("signup");
    expect(calls.find((c) => c.url.includes("/verify"))?.body).toMatchObject({ token_hash: "xyz", type: "signup" });
    calls.length = 0;
    window.history.replaceState(null, "", "/reset-password");
    expect(await redeemLinkCodeFromUrl("recovery")).toBeNull();
    expect(calls.filter((c) => c.url.includes("/verify"))).toHaveLength(0);
  });

  it("leaves a code alone on a page no e-mail link lands on", async () => {
    window.history.replaceState(null, "", "/join?code=ABCD1234");
    expect(await redeemLinkCodeFromUrl("signup")).toBeNull();
    expect(calls).toHaveLength(0);
    expect(window.location.search).toBe("?code=ABCD1234");
  });
});
