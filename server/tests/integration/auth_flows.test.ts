// Accounts through the official client library: sign-up with e-mail confirmation, sign-in,
// password reset, links opened elsewhere, refresh tokens, sign-out, e-mail change, redirects,
// rate limits and the identity that row rules see.
import { describe, expect, it } from "vitest";
import { claimsOf, server } from "./helpers.ts";
import {
  PASSWORD, authPost, browserClient, confirmedUser, mailsTo, newEmail, openLink, sha256Hex, sql, storageOf,
  verifyLinkFor,
} from "./auth_support.ts";

describe("sign-up and sign-in", () => {
  it("confirms the address by link, then exchanges the PKCE code for a session", async () => {
    const email = newEmail("signup");
    const auth = browserClient();
    const metadata = { full_name: "Ann Lee", intended_role: "staff", age_confirmed: true };
    const signUp = await auth.auth.signUp({ email, password: PASSWORD, options: { data: metadata, emailRedirectTo: `${server.url}/` } });
    expect(signUp.error).toBeNull();
    expect(signUp.data.session).toBeNull();
    expect(signUp.data.user?.user_metadata).toMatchObject(metadata);

    const early = await browserClient().auth.signInWithPassword({ email, password: PASSWORD });
    expect(early.error?.message).toBe("Email not confirmed");

    const mail = mailsTo(email);
    expect(mail).toHaveLength(1);
    expect(mail[0]!.html).toContain("/confirm?next=");
    const link = verifyLinkFor(email);
    expect(link.origin + link.pathname).toBe(`${server.url}/auth/v1/verify`);
    expect(link.searchParams.get("type")).toBe("signup");

    const { status, location, headers } = await openLink(link);
    expect(status).toBe(303);
    expect(headers.get("referrer-policy")).toBe("no-referrer");
    expect(location.origin).toBe(server.url);
    expect(location.searchParams.get("type")).toBe("signup");
    const code = location.searchParams.get("code")!;
    const exchanged = await auth.auth.exchangeCodeForSession(code);
    expect(exchanged.error).toBeNull();
    expect(exchanged.data.user?.email).toBe(email);
    expect(exchanged.data.user?.email_confirmed_at).toBeTruthy();

    const again = await openLink(link);
    expect(again.location.searchParams.get("error_code")).toBe("otp_expired");
    expect(again.location.searchParams.get("code")).toBeNull();
    const reused = await browserClient().auth.exchangeCodeForSession(code);
    expect(reused.error).not.toBeNull();

    const signedIn = await browserClient().auth.signInWithPassword({ email, password: PASSWORD });
    expect(signedIn.error).toBeNull();
    const claims = claimsOf(signedIn.data.session!.access_token);
    expect(claims).toMatchObject({ sub: signedIn.data.user!.id, role: "authenticated", aud: "authenticated", email, aal: "aal1" });
    expect(claims.user_metadata).toMatchObject(metadata);
    expect(claims.amr[0]?.method).toBe("password");
    expect(claims.exp - claims.iat).toBe(3600);
  });

  it("answers wrong passwords, unknown addresses and existing accounts with the texts the page maps", async () => {
    const { email } = await confirmedUser("errors");
    const cases = [
      { email, password: "wrong password 1", message: "Invalid login credentials" },
      { email: newEmail("nobody"), password: PASSWORD, message: "Invalid login credentials" },
    ];
    for (const c of cases) {
      const { error } = await browserClient().auth.signInWithPassword({ email: c.email, password: c.password });
      expect(error?.message).toBe(c.message);
      expect(error?.status).toBe(400);
      expect(error?.code).toBe("invalid_credentials");
    }
    const duplicate = await browserClient().auth.signUp({ email: email.toUpperCase(), password: PASSWORD });
    expect(duplicate.error?.message).toBe("User already registered");
  });

  it("refuses weak passwords with the sign-up rule's texts", async () => {
    const cases = [
      { password: "short1", message: "Use at least 12 characters" },
      { password: "abcdefghijklmn", message: "Include a number" },
      { password: "12345678901234", message: "Include a letter" },
      { password: "a1".repeat(600), message: "Use at most 1024 characters" },
    ];
    for (const c of cases) {
      const { error } = await browserClient().auth.signUp({ email: newEmail("weak"), password: c.password });
      expect(error?.message).toBe(c.message);
      expect(error?.code).toBe("weak_password");
    }
  });
});

describe("password reset", () => {
  it("resets by link, keeps the same notice for unknown addresses and signs out other devices", async () => {
    const { email, auth: otherDevice } = await confirmedUser("reset");
    const unknown = await browserClient().auth.resetPasswordForEmail(newEmail("unknown"), { redirectTo: `${server.url}/reset-password` });
    expect(unknown.error).toBeNull();

    const page = browserClient();
    expect((await page.auth.resetPasswordForEmail(email, { redirectTo: `${server.url}/reset-password` })).error).toBeNull();
    const { location } = await openLink(verifyLinkFor(email));
    expect(location.pathname).toBe("/reset-password");
    const events: string[] = [];
    page.auth.onAuthStateChange((event) => events.push(event));
    const exchanged = await page.auth.exchangeCodeForSession(location.searchParams.get("code")!);
    expect(exchanged.error).toBeNull();
    expect(events).toContain("PASSWORD_RECOVERY");

    const newPassword = "a brand new secret 7";
    expect((await page.auth.updateUser({ password: newPassword })).error).toBeNull();
    const same = await page.auth.updateUser({ password: newPassword });
    expect(same.error?.code).toBe("same_password");
    expect((await browserClient().auth.signInWithPassword({ email, password: PASSWORD })).error?.message).toBe("Invalid login credentials");
    expect((await browserClient().auth.signInWithPassword({ email, password: newPassword })).error).toBeNull();
    const stale = await otherDevice.auth.refreshSession();
    expect(stale.error).not.toBeNull();
  });

  it("lets a browser without the verifier redeem the link's code once", async () => {
    const { email } = await confirmedUser("elsewhere");
    await browserClient().auth.resetPasswordForEmail(email, { redirectTo: `${server.url}/reset-password` });
    const { location } = await openLink(verifyLinkFor(email));
    const code = location.searchParams.get("code")!;
    expect(location.searchParams.get("type")).toBe("recovery");

    const otherBrowser = browserClient();
    const events: string[] = [];
    otherBrowser.auth.onAuthStateChange((event) => events.push(event));
    const redeemed = await otherBrowser.auth.verifyOtp({ token_hash: code, type: "recovery" });
    expect(redeemed.error).toBeNull();
    expect(redeemed.data.user?.email).toBe(email);
    expect(events).toContain("PASSWORD_RECOVERY");

    const twice = await browserClient().auth.verifyOtp({ token_hash: code, type: "recovery" });
    expect(twice.error?.code).toBe("otp_expired");
    const wrongType = await browserClient().auth.verifyOtp({ token_hash: code, type: "signup" });
    expect(wrongType.error).not.toBeNull();
  });
});

describe("refresh tokens", () => {
  it("rotates, forgives a prompt repeat and revokes the session on a late reuse", async () => {
    const { email } = await confirmedUser("refresh");
    const signIn = await browserClient().auth.signInWithPassword({ email, password: PASSWORD });
    const first = signIn.data.session!.refresh_token;
    expect(first.length).toBeGreaterThanOrEqual(22);

    const rotated = await authPost("token?grant_type=refresh_token", { refresh_token: first });
    expect(rotated.status).toBe(200);
    const second = rotated.body.refresh_token as string;
    expect(second).not.toBe(first);

    // Two tabs presenting the same token moments apart both stay signed in.
    const repeat = await authPost("token?grant_type=refresh_token", { refresh_token: first });
    expect(repeat.status).toBe(200);
    expect(repeat.body.refresh_token).toBe(second);

    // Later, the same reuse means the token leaked: the whole session ends.
    await sql(`update auth.refresh_tokens set rotated_at = now() - interval '1 minute' where token_hash = '${sha256Hex(first)}'`);
    const late = await authPost("token?grant_type=refresh_token", { refresh_token: first });
    expect(late.status).toBe(400);
    expect(late.body.code).toBe("refresh_token_already_used");
    const afterRevoke = await authPost("token?grant_type=refresh_token", { refresh_token: second });
    expect(afterRevoke.body.code).toBe("refresh_token_not_found");
  });
});

describe("sign-out", () => {
  it("ends this, the other or every session of the user", async () => {
    const { email } = await confirmedUser("logout");
    const device = async () => {
      const c = browserClient();
      const { error } = await c.auth.signInWithPassword({ email, password: PASSWORD });
      expect(error).toBeNull();
      return c;
    };
    const stillSignedIn = async (c: Awaited<ReturnType<typeof device>>) => {
      const token = (await c.auth.getSession()).data.session!.access_token;
      return (await c.auth.getUser(token)).error === null;
    };

    const [a, b] = [await device(), await device()];
    expect((await a.auth.signOut({ scope: "others" })).error).toBeNull();
    expect(await stillSignedIn(a)).toBe(true);
    expect(await stillSignedIn(b)).toBe(false);

    const c = await device();
    const aToken = (await a.auth.getSession()).data.session!.access_token;
    expect((await a.auth.signOut({ scope: "local" })).error).toBeNull();
    expect((await browserClient().auth.getUser(aToken)).error).not.toBeNull();
    expect(await stillSignedIn(c)).toBe(true);

    const [d, e] = [await device(), await device()];
    expect((await d.auth.signOut()).error).toBeNull();
    expect(await stillSignedIn(e)).toBe(false);
    expect(await stillSignedIn(c)).toBe(false);
  });
});

describe("e-mail change", () => {
  it("confirms the new address by a link sent to it and tells the old one", async () => {
    const { email: oldAddress, auth } = await confirmedUser("change");
    const newAddress = newEmail("changed");
    const { data, error } = await auth.auth.updateUser({ email: newAddress }, { emailRedirectTo: `${server.url}/` });
    expect(error).toBeNull();
    expect(data.user?.new_email).toBe(newAddress);
    expect(data.user?.email).toBe(oldAddress);
    // The client drops its verifier as soon as it stores the updated user, so the code that
    // comes back cannot be exchanged by this client: it refuses without asking the server.
    const verifier = storageOf(auth).lastVerifier!;
    expect(verifier).toMatch(/^[0-9a-f]{112}$/);

    const link = verifyLinkFor(newAddress);
    expect(link.searchParams.get("type")).toBe("email_change");
    const { location } = await openLink(link);
    expect(location.searchParams.get("type")).toBe("email_change");
    const code = location.searchParams.get("code")!;
    const local = await auth.auth.exchangeCodeForSession(code);
    expect(local.error?.code).toBe("pkce_code_verifier_not_found");

    // The change stands once the link is opened; the old address is told of it.
    const notice = mailsTo(oldAddress).at(-1)!;
    expect(notice.subject).toMatch(/address was changed/);
    expect(notice.text).toContain(newAddress);
    expect(notice.text).not.toMatch(/confirm\?next=/);
    expect((await browserClient().auth.signInWithPassword({ email: oldAddress, password: PASSWORD })).error?.code).toBe("invalid_credentials");
    expect((await browserClient().auth.signInWithPassword({ email: newAddress, password: PASSWORD })).error).toBeNull();

    // The code is bound to the challenge sent with the change.
    const forged = await authPost("token?grant_type=pkce", { auth_code: code, code_verifier: "f".repeat(112) });
    expect(forged.body.code).toBe("bad_code_verifier");
    const exchanged = await authPost("token?grant_type=pkce", { auth_code: code, code_verifier: verifier });
    expect(exchanged.status).toBe(200);
    expect((exchanged.body.user as { email: string }).email).toBe(newAddress);
    expect((await authPost("token?grant_type=pkce", { auth_code: code, code_verifier: verifier })).status).toBe(404);
  });

  it("lets the same page redeem the change's code as a token hash, once", async () => {
    const { auth } = await confirmedUser("rechange");
    const newAddress = newEmail("rechanged");
    expect((await auth.auth.updateUser({ email: newAddress }, { emailRedirectTo: `${server.url}/settings` })).error).toBeNull();
    const { location } = await openLink(verifyLinkFor(newAddress));
    expect(location.pathname).toBe("/settings");
    const code = location.searchParams.get("code")!;

    const redeemed = await auth.auth.verifyOtp({ token_hash: code, type: "email_change" });
    expect(redeemed.error).toBeNull();
    expect(redeemed.data.user?.email).toBe(newAddress);
    expect(redeemed.data.user?.new_email).toBeNull();
    const claims = claimsOf(redeemed.data.session!.access_token);
    expect(claims.email).toBe(newAddress);

    const twice = await browserClient().auth.verifyOtp({ token_hash: code, type: "email_change" });
    expect(twice.error?.code).toBe("otp_expired");
  });

  it("refuses an address another account already uses", async () => {
    const [{ auth }, { email: taken }] = [await confirmedUser("mine"), await confirmedUser("theirs")];
    const { error } = await auth.auth.updateUser({ email: taken });
    expect(error?.code).toBe("email_exists");
    expect(mailsTo(taken).filter((m) => /new e-mail/.test(m.subject))).toHaveLength(0);
  });
});

describe("redirects and limits", () => {
  it("sends links for foreign hosts back to the site instead", async () => {
    const email = newEmail("redirect");
    await browserClient().auth.signUp({ email, password: PASSWORD, options: { emailRedirectTo: "https://evil.example/steal" } });
    const link = verifyLinkFor(email);
    expect(link.searchParams.get("redirect_to")).toBe(server.url);
    expect(mailsTo(email)).toHaveLength(1);
    const { location } = await openLink(link);
    expect(location.origin).toBe(server.url);
  });

  it("answers 429 once an address has asked for too many e-mails", async () => {
    const { email } = await confirmedUser("limit");
    const statuses: number[] = [];
    for (let i = 0; i < 7; i++) statuses.push((await authPost("recover", { email })).status);
    expect(statuses.slice(0, 5)).toEqual([200, 200, 200, 200, 200]);
    expect(statuses.slice(5)).toEqual([429, 429]);
    const { error } = await browserClient().auth.resetPasswordForEmail(email);
    expect(error?.status).toBe(429);
    expect(error?.message).toMatch(/Too many/);
  });
});

describe("row rules", () => {
  it("see the signed-in user as auth.uid()", async () => {
    const { auth, userId } = await confirmedUser("rls");
    const { data, error } = await auth.rpc("auth_test_whoami");
    expect(error).toBeNull();
    expect(data).toBe(userId);
  });
});

describe("housekeeping", () => {
  it("purges expired sign-in records after start and keeps the next purge queued", async () => {
    await expect.poll(() => sql(`select string_agg(state, ',' order by id) from velmora.jobs where kind = 'auth.purge'`), { timeout: 10_000 })
      .toBe("done,queued");
  });
});
