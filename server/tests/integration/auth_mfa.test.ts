// The second sign-in step with an authenticator app, through the client library's MFA calls.
import { describe, expect, it } from "vitest";
import { PASSWORD, authPost, browserClient, confirmedUser, totpCode } from "./auth_support.ts";

describe("TOTP factors", () => {
  it("enrols, raises the session to aal2 and asks for the step at the next sign-in", async () => {
    const { email, auth } = await confirmedUser("mfa");
    // The confirmation link signed this client in by e-mail; sign in by password so that the
    // methods below are the password and the authenticator.
    expect((await auth.auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();
    const enrolled = await auth.auth.mfa.enroll({ factorType: "totp", friendlyName: "Authenticator 2026-01-01 10:00", issuer: "Velmora" });
    expect(enrolled.error).toBeNull();
    const factor = enrolled.data!;
    expect(factor.type).toBe("totp");
    expect(factor.totp.qr_code.startsWith("data:image/svg+xml;utf-8,<svg")).toBe(true);
    expect(factor.totp.secret).toMatch(/^[A-Z2-7]{32}$/);
    expect(factor.totp.uri).toBe(`otpauth://totp/Velmora:${encodeURIComponent(email)}?secret=${factor.totp.secret}&issuer=Velmora`);

    const listed = await auth.auth.mfa.listFactors();
    expect(listed.data?.all.map((f) => [f.id, f.factor_type, f.status])).toEqual([[factor.id, "totp", "unverified"]]);
    expect(listed.data?.totp).toEqual([]);

    const wrong = await auth.auth.mfa.challengeAndVerify({ factorId: factor.id, code: totpCode(factor.totp.secret, 5) });
    expect(wrong.error?.message).toMatch(/invalid/i);

    const code = totpCode(factor.totp.secret);
    const verified = await auth.auth.mfa.challengeAndVerify({ factorId: factor.id, code });
    expect(verified.error).toBeNull();
    const level = await auth.auth.mfa.getAuthenticatorAssuranceLevel();
    expect(level.data).toMatchObject({ currentLevel: "aal2", nextLevel: "aal2" });
    expect(level.data?.currentAuthenticationMethods.map((m) => (typeof m === "string" ? m : m.method))).toEqual(["totp", "password"]);

    const replay = await auth.auth.mfa.challengeAndVerify({ factorId: factor.id, code });
    expect(replay.error?.message).toMatch(/invalid/i);

    const again = browserClient();
    expect((await again.auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();
    const before = await again.auth.mfa.getAuthenticatorAssuranceLevel();
    expect(before.data).toMatchObject({ currentLevel: "aal1", nextLevel: "aal2" });
    // Removing a verified factor needs the second step first.
    const refused = await again.auth.mfa.unenroll({ factorId: factor.id });
    expect(refused.error?.code).toBe("insufficient_aal");
  });

  it("keeps factors to their owner and refuses unknown ids", async () => {
    const owner = await confirmedUser("mfa-owner");
    const other = await confirmedUser("mfa-other");
    const { data } = await owner.auth.auth.mfa.enroll({ factorType: "totp", friendlyName: "phone" });
    const cases = [data!.id, "00000000-0000-4000-8000-000000000000", "not-a-uuid"];
    for (const factorId of cases) {
      const challenge = await other.auth.auth.mfa.challenge({ factorId });
      expect(challenge.error?.code).toBe("mfa_factor_not_found");
      const removed = await other.auth.auth.mfa.unenroll({ factorId });
      expect(removed.error?.code).toBe("mfa_factor_not_found");
    }
    expect((await owner.auth.auth.mfa.listFactors()).data?.all).toHaveLength(1);

    const duplicate = await owner.auth.auth.mfa.enroll({ factorType: "totp", friendlyName: "phone" });
    expect(duplicate.error?.code).toBe("mfa_factor_name_conflict");
    const unverified = await owner.auth.auth.mfa.unenroll({ factorId: data!.id });
    expect(unverified.error).toBeNull();
  });

  it("allows at most ten factors", async () => {
    const { auth } = await confirmedUser("mfa-many");
    const token = (await auth.auth.getSession()).data.session!.access_token;
    const statuses: number[] = [];
    for (let i = 0; i < 10; i++) statuses.push((await authPost("factors", { factor_type: "totp", friendly_name: `f${i}` }, token)).status);
    expect(statuses.every((s) => s === 200)).toBe(true);
    const last = await authPost("factors", { factor_type: "totp", friendly_name: "one more" }, token);
    expect(last.body.code).toBe("too_many_enrolled_mfa_factors");
  });
});
