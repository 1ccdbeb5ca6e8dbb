// Malformed and hostile requests to the account endpoints: clear errors, nothing changed,
// nothing secret written down.
import { createHmac } from "node:crypto";
import { describe, expect, it } from "vitest";
import { claimsOf, server, signToken } from "./helpers.ts";
import { PASSWORD, authPost, confirmedUser, newEmail, sql } from "./auth_support.ts";

const b64 = (v: unknown) => Buffer.from(JSON.stringify(v)).toString("base64url");

describe("malformed requests", () => {
  it("names the problem and creates nothing", async () => {
    const email = newEmail("bad");
    const cases: Array<{ path: string; body: unknown; code: string }> = [
      { path: "signup", body: "{not json", code: "validation_failed" },
      { path: "signup", body: "[1,2]", code: "validation_failed" },
      { path: "signup", body: { email, password: 123 }, code: "validation_failed" },
      { path: "signup", body: { email: "no-at-sign", password: PASSWORD }, code: "email_address_invalid" },
      { path: "signup", body: { email, password: PASSWORD, data: "x" }, code: "validation_failed" },
      { path: "token?grant_type=password", body: { email }, code: "validation_failed" },
      { path: "token?grant_type=magic", body: {}, code: "validation_failed" },
      { path: "token?grant_type=refresh_token", body: {}, code: "refresh_token_not_found" },
      { path: "token?grant_type=pkce", body: { auth_code: "x", code_verifier: "y".repeat(50) }, code: "flow_state_not_found" },
      { path: "verify", body: { token_hash: "nope", type: "recovery" }, code: "otp_expired" },
      { path: "verify", body: { email, token: "12345x", type: "email" }, code: "otp_expired" },
      { path: "verify", body: { email, token: "123456", type: "recovery" }, code: "validation_failed" },
      { path: "otp", body: { email, create_user: "yes" }, code: "validation_failed" },
      { path: "otp", body: { email, data: [1] }, code: "validation_failed" },
      { path: "otp", body: { email: "no-at-sign" }, code: "email_address_invalid" },
      { path: "otp", body: { phone: "+15550100" }, code: "validation_failed" },
      { path: "invite", body: { email }, code: "not_admin" },
    ];
    for (const c of cases) {
      const res = await authPost(c.path, c.body);
      expect([res.status, res.body.code], `${c.path} ${JSON.stringify(c.body)}`).toEqual([expect.any(Number), c.code]);
      expect(res.status).toBeGreaterThanOrEqual(400);
      expect(res.status).toBeLessThan(500);
    }
    expect(await sql(`select count(*) from auth.users where email = '${email}'`)).toBe("0");

    const huge = await authPost("signup", { email, password: PASSWORD, data: { blob: "x".repeat(200_000) } });
    expect(huge.status).toBe(413);
  });
});

describe("tokens that must not work", () => {
  it("refuses forged, tampered, expired and foreign-session tokens", async () => {
    const { userId, auth } = await confirmedUser("forged");
    const victim = await confirmedUser("victim");
    const session = (await auth.auth.getSession()).data.session!;
    const [head, payload, signature] = session.access_token.split(".");
    const claims = claimsOf(session.access_token);
    const victimSession = claimsOf((await victim.auth.auth.getSession()).data.session!.access_token).session_id;

    const otherKey = (c: unknown) => {
      const h = b64({ alg: "HS256", typ: "JWT" });
      const b = b64(c);
      return `${h}.${b}.${createHmac("sha256", "another key entirely").update(`${h}.${b}`).digest("base64url")}`;
    };
    const now = Math.floor(Date.now() / 1000);
    const tokens: Record<string, string> = {
      "alg none": `${b64({ alg: "none", typ: "JWT" })}.${payload}.`,
      "another key": otherKey(claims),
      tampered: `${head}.${b64({ ...claims, sub: victim.userId })}.${signature}`,
      expired: signToken({ ...claims, iat: now - 7200, exp: now - 3600 }, server.jwtSecret),
      "another user's session": signToken({ ...claims, session_id: victimSession }, server.jwtSecret),
    };
    for (const [name, token] of Object.entries(tokens)) {
      const res = await fetch(`${server.url}/auth/v1/user`, { headers: { apikey: server.publishableKey, authorization: `Bearer ${token}` } });
      expect(res.status, name).toBeGreaterThanOrEqual(401);
      expect(res.status, name).toBeLessThan(500);
      const body = await res.text();
      expect(body, name).not.toContain(victim.email);
      const put = await fetch(`${server.url}/auth/v1/user`, {
        method: "PUT",
        headers: { apikey: server.publishableKey, authorization: `Bearer ${token}`, "content-type": "application/json" },
        body: JSON.stringify({ data: { hacked: true } }),
      });
      expect(put.status, name).toBeGreaterThanOrEqual(401);
    }
    expect(await sql(`select count(*) from auth.users where raw_user_meta_data ? 'hacked'`)).toBe("0");
    expect((await auth.auth.getUser()).data.user?.id).toBe(userId);
  });

  it("keeps passwords and tokens out of the audit log", async () => {
    const { email, auth } = await confirmedUser("audit");
    const refresh = (await auth.auth.getSession()).data.session!.refresh_token;
    const wrong = await authPost("token?grant_type=password", { email, password: "my wrong guess 99" });
    expect(wrong.body.code).toBe("invalid_credentials");
    const log = await sql(`select string_agg(action || ' ' || details::text || ' ' || coalesce(host(ip), ''), E'\\n') from auth.audit_log_entries`);
    expect(log).toContain("login_failed");
    for (const secret of [PASSWORD, "my wrong guess 99", refresh]) expect(log).not.toContain(secret);
    const stored = await sql(`select encrypted_password from auth.users where email = '${email}'`);
    expect(stored.startsWith("$argon2id$")).toBe(true);
  });
});
