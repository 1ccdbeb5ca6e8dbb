import { AuthApiError, AuthRetryableFetchError, type Session } from "@supabase/supabase-js";
import { describe, expect, it, vi } from "vitest";
import { createSessionGuard, refusesSession, type GuardedAuth } from "./sessionGuard";

const REST = "http://127.0.0.1:9/rest/v1/students?org_id=eq.o1";

function fakeAuth(refresh: Awaited<ReturnType<GuardedAuth["refreshSession"]>>) {
  return { refreshSession: vi.fn(async () => refresh), signOut: vi.fn(async () => undefined) };
}
const refused = { data: { session: null }, error: new AuthApiError("Invalid Refresh Token: Refresh Token Not Found", 400, "refresh_token_not_found") };

describe("the session guard", () => {
  it.each([
    ["a data call refused", REST, 401, true],
    ["a server function refused", "http://127.0.0.1:9/functions/v1/invite-staff", 401, true],
    ["the auth service's own refusal", "http://127.0.0.1:9/auth/v1/token?grant_type=refresh_token", 401, false],
    ["a row rule's refusal", REST, 403, false],
    ["an answer", REST, 200, false],
  ])("%s: checks the session %s", (_case, url, status, checks) => {
    expect(refusesSession(url, status)).toBe(checks);
  });

  it.each([
    ["the session cannot be refreshed: signed out", refused, true],
    ["no session left to refresh: signed out", { data: { session: null }, error: null }, true],
    ["the token had only expired: the refresh is used", { data: { session: { access_token: "t" } as Session }, error: null }, false],
    ["offline: the session stays", { data: { session: null }, error: new AuthRetryableFetchError("Failed to fetch", 0) }, false],
  ])("after a refused call, %s", async (_case, refresh, signsOut) => {
    const auth = fakeAuth(refresh);
    await createSessionGuard(() => auth)(REST, 401);
    expect(auth.refreshSession).toHaveBeenCalledTimes(1);
    expect(auth.signOut).toHaveBeenCalledTimes(signsOut ? 1 : 0);
    if (signsOut) expect(auth.signOut).toHaveBeenCalledWith({ scope: "local" });
  });

  it("calls refused together share one check, and a later refusal checks again", async () => {
    const auth = fakeAuth(refused);
    const guard = createSessionGuard(() => auth);
    await Promise.all([guard(REST, 401), guard(REST, 401), guard(REST, 200)]);
    expect([auth.refreshSession.mock.calls.length, auth.signOut.mock.calls.length]).toEqual([1, 1]);
    await guard(REST, 401);
    expect(auth.refreshSession).toHaveBeenCalledTimes(2);
  });
});
