// Mail-first ways in through the official client library: sign-in links and their typed codes,
// the nonce that confirms a password change, and invitations from the back office.
import { describe, expect, it } from "vitest";
import { server } from "./helpers.ts";
import {
  PASSWORD, authPost, browserClient, confirmedUser, mailedCode, mailsTo, newEmail, openLink, serviceClient, verifyLinkFor,
} from "./auth_support.ts";

const otherCode = (code: string) => String((Number(code) + 1) % 1_000_000).padStart(6, "0");

describe("sign-in links", () => {
  it("creates the account on first use and signs in by the link with the PKCE code", async () => {
    const email = newEmail("magic");
    const page = browserClient();
    const sent = await page.auth.signInWithOtp({ email, options: { data: { full_name: "Mo Link" }, emailRedirectTo: `${server.url}/welcome` } });
    expect(sent.error).toBeNull();
    const mail = mailsTo(email);
    expect(mail).toHaveLength(1);
    expect(mail[0]!.html).toContain("/confirm?next=");
    expect(mail[0]!.html).toContain(mailedCode(email));

    const link = verifyLinkFor(email);
    expect(link.searchParams.get("type")).toBe("magiclink");
    const { location } = await openLink(link);
    expect(location.pathname).toBe("/welcome");
    const { data, error } = await page.auth.exchangeCodeForSession(location.searchParams.get("code")!);
    expect(error).toBeNull();
    expect(data.user?.email).toBe(email);
    expect(data.user?.email_confirmed_at).toBeTruthy();
    expect(data.user?.user_metadata).toMatchObject({ full_name: "Mo Link" });
    // The link and its code are one token: either way it works once.
    const typed = await browserClient().auth.verifyOtp({ email, token: mailedCode(email), type: "email" });
    expect(typed.error?.code).toBe("otp_expired");
  });

  it("creates no account when asked not to", async () => {
    const email = newEmail("nocreate");
    const { error } = await browserClient().auth.signInWithOtp({ email, options: { shouldCreateUser: false } });
    expect(error?.code).toBe("otp_disabled");
    expect(error?.status).toBe(422);
    expect(mailsTo(email)).toHaveLength(0);
    expect((await browserClient().auth.signInWithPassword({ email, password: PASSWORD })).error?.code).toBe("invalid_credentials");
  });

  it("signs in by the typed code, and gives up on a code after five wrong tries", async () => {
    const { email } = await confirmedUser("typed");
    const first = browserClient();
    expect((await first.auth.signInWithOtp({ email, options: { shouldCreateUser: false } })).error).toBeNull();
    const code = mailedCode(email);
    const events: string[] = [];
    first.auth.onAuthStateChange((event) => events.push(event));
    const signedIn = await first.auth.verifyOtp({ email, token: code, type: "email" });
    expect(signedIn.error).toBeNull();
    expect(signedIn.data.session?.user.email).toBe(email);
    expect(events).toContain("SIGNED_IN");
    expect((await openLink(verifyLinkFor(email))).location.searchParams.get("error_code")).toBe("otp_expired");

    await browserClient().auth.signInWithOtp({ email });
    const second = mailedCode(email);
    for (let i = 0; i < 5; i++) {
      const wrong = await browserClient().auth.verifyOtp({ email, token: otherCode(second), type: "email" });
      expect(wrong.error?.code).toBe("otp_expired");
    }
    const tooLate = await browserClient().auth.verifyOtp({ email, token: second, type: "email" });
    expect(tooLate.error?.code).toBe("otp_expired");

    // Unknown addresses are answered like wrong codes.
    const stranger = await browserClient().auth.verifyOtp({ email: newEmail("stranger"), token: second, type: "email" });
    expect(stranger.error?.code).toBe("otp_expired");
  });
});

describe("reauthentication", () => {
  it("mails a single-use code that confirms a password change", async () => {
    const { email, auth } = await confirmedUser("reauth");
    expect((await auth.auth.reauthenticate()).error).toBeNull();
    const nonce = mailedCode(email);
    expect(mailsTo(email).at(-1)!.subject).toMatch(/confirmation code/);

    const wrong = await auth.auth.updateUser({ password: "another secret 99", nonce: otherCode(nonce) });
    expect(wrong.error?.code).toBe("reauthentication_not_valid");
    expect(wrong.error?.status).toBe(422);
    expect((await browserClient().auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();

    expect((await auth.auth.updateUser({ password: "another secret 99", nonce })).error).toBeNull();
    expect((await browserClient().auth.signInWithPassword({ email, password: "another secret 99" })).error).toBeNull();
    const reused = await auth.auth.updateUser({ password: "a third secret 77", nonce });
    expect(reused.error?.code).toBe("reauthentication_not_valid");

    // Without a nonce the change goes through: the server does not require one by default.
    expect((await auth.auth.updateUser({ password: "a third secret 77" })).error).toBeNull();
  });

  it("needs a signed-in user", async () => {
    const res = await fetch(`${server.url}/auth/v1/reauthenticate`, {
      headers: { apikey: server.publishableKey, authorization: `Bearer ${server.publishableKey}` },
    });
    expect(res.status).toBe(401);
  });
});

describe("invitations", () => {
  it("are sent only by the back office, and sign the invited person in from the mail", async () => {
    const email = newEmail("invited");
    const { auth: member } = await confirmedUser("member");
    const memberToken = (await member.auth.getSession()).data.session!.access_token;
    for (const [who, token] of [["anon", undefined], ["signed-in user", memberToken]] as const) {
      const refused = await authPost("invite", { email }, token);
      expect(refused.status, who).toBe(403);
      expect(refused.body.code, who).toBe("not_admin");
    }
    expect(mailsTo(email)).toHaveLength(0);

    const admin = serviceClient().auth.admin;
    const invited = await admin.inviteUserByEmail(email, { data: { full_name: "Ivy Invite" }, redirectTo: `${server.url}/welcome` });
    expect(invited.error).toBeNull();
    expect(invited.data.user?.email).toBe(email);
    expect(invited.data.user?.invited_at).toBeTruthy();
    expect(invited.data.user?.email_confirmed_at).toBeNull();
    expect(invited.data.user?.user_metadata).toMatchObject({ full_name: "Ivy Invite" });
    // Inviting again before it is accepted sends a fresh link.
    expect((await admin.inviteUserByEmail(email, { redirectTo: `${server.url}/welcome` })).error).toBeNull();
    const mail = mailsTo(email);
    expect(mail).toHaveLength(2);
    expect(mail[1]!.subject).toMatch(/invited/);
    expect(mail[1]!.html).toContain("/confirm?next=");

    const link = verifyLinkFor(email);
    expect(link.searchParams.get("type")).toBe("invite");
    const { location } = await openLink(link);
    expect(location.pathname).toBe("/welcome");
    expect(location.searchParams.get("type")).toBe("invite");
    const browser = browserClient();
    const accepted = await browser.auth.verifyOtp({ token_hash: location.searchParams.get("code")!, type: "invite" });
    expect(accepted.error).toBeNull();
    expect(accepted.data.user?.email_confirmed_at).toBeTruthy();
    expect((await browser.auth.updateUser({ password: PASSWORD })).error).toBeNull();
    expect((await browserClient().auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();

    const existing = await admin.inviteUserByEmail(email);
    expect(existing.error?.code).toBe("email_exists");
    expect(existing.error?.status).toBe(422);
    expect(mailsTo(email)).toHaveLength(2);
  });

  it("take the target from the body too, within the allowed addresses", async () => {
    const cases = [
      { target: `${server.url}/join`, expected: `${server.url}/join` },
      { target: "https://evil.example/join", expected: server.url },
    ];
    for (const c of cases) {
      const email = newEmail("scripted");
      const res = await authPost("invite", { email, data: {}, redirect_to: c.target }, server.serviceKey);
      expect(res.status).toBe(200);
      expect(verifyLinkFor(email).searchParams.get("redirect_to")).toBe(c.expected);
    }
  });
});
