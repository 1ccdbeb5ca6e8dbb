import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { axeViolations } from "../harness";
import { lastLinkTo, stepNow, totp } from "../accounts";
import { browserSuite, heading, inApplication, PASSWORD } from "../suite";

// A fresh page is a fresh browser profile: its own storage, so its own session and PKCE verifier.
const suite = browserSuite({ shots: "access" });
const { freshPage, signUp: fillSignUp } = suite;

const run = Date.now().toString(36);
const teacher = { name: "Dana Q. Whitfield", email: `dana.${run}@example.org` };
const family = { name: "Sam Ortiz", email: `sam.${run}@example.net` };
const admin = { name: "Lee Park", email: `lee.${run}@springfield-${run}.k12.us` };

/** Opens the e-mailed link and presses its button, as the person would. */
async function followEmail(page: Page, to: string, title: string, button: string) {
  await page.goto(lastLinkTo(suite.server, to));
  await heading(page, title);
  await page.getByRole("button", { name: button }).click();
}

async function signIn(page: Page, email: string, password = PASSWORD) {
  await page.getByLabel("Email", { exact: true }).fill(email);
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: "Sign in" }).click();
}

const orgOf = (email: string) => suite.server.sql(`select m.org_id from public.memberships m join auth.users u on u.id = m.user_id where u.email = '${email}' order by m.created_at limit 1`);

describe("signed-out screens", () => {
  it("have no accessibility violations", async () => {
    const page = await freshPage();
    for (const path of ["/", "/sign-in", "/sign-up?as=district", "/join?code=ABCD1234", `/confirm?next=${encodeURIComponent(`${suite.server.url}/auth/v1/verify?token=t&type=invite`)}`]) {
      await page.goto(suite.server.url + path);
      await page.locator("h1").waitFor();
      expect(await axeViolations(page), path).toEqual([]);
    }
  });

  it("refuse a confirmation link that leads anywhere but the backend's verification", async () => {
    const page = await freshPage();
    for (const next of ["https://evil.example/auth/v1/verify?token=t", `${suite.server.url}/rest/v1/profiles`, ""]) {
      await page.goto(`${suite.server.url}/confirm?next=${encodeURIComponent(next)}`);
      await heading(page, "This link doesn’t work");
    }
  });

  it("check the form before anything is sent", async () => {
    const page = await freshPage();
    const sent: string[] = [];
    page.on("request", (r) => r.url().includes("/auth/v1/") && sent.push(r.url()));
    await page.goto(`${suite.server.url}/sign-in`);
    await page.getByLabel("Email", { exact: true }).fill("   ");
    await page.getByRole("button", { name: "Forgot password?" }).click();
    await page.getByText("Enter your email first, then tap “Forgot password”.").waitFor();
    await page.goto(`${suite.server.url}/sign-up?as=bogus`);
    await heading(page, "Create your account");
    await page.getByLabel("Your full name").fill("X");
    await page.getByLabel("Email", { exact: true }).fill("x@example.org");
    await page.getByLabel("Password", { exact: true }).fill("short1");
    await page.getByRole("button", { name: "Create account" }).click();
    await page.getByText("Please enter your name").waitFor();
    await page.getByText("Use at least 12 characters").waitFor();
    await page.getByLabel("Your full name").fill("Xavier Example");
    await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
    await page.getByRole("button", { name: "Create account" }).click();
    await page.getByText("Please confirm you’re 18 or older.").waitFor();
    expect(sent.filter((u) => /\/(signup|recover|token)/.test(u))).toEqual([]);
  });
});

describe("getting in", () => {
  it("a teacher signs up, confirms by e-mail and creates a classroom", async () => {
    const page = await freshPage();
    await page.goto(suite.server.url + "/");
    await page.getByRole("button", { name: /I’m a teacher or school staff/ }).click();
    await heading(page, "Create your account");
    await fillSignUp(page, teacher);
    await followEmail(page, teacher.email, "Confirm your email", "Confirm my email");
    await heading(page, "Set up your classroom");
    expect(await axeViolations(page)).toEqual([]);
    const name = page.getByLabel("Workspace name");
    expect(await name.inputValue()).toBe("Whitfield's Classroom");
    await page.getByRole("button", { name: "Create workspace" }).click();
    await inApplication(page);
    expect(suite.server.sql(`select o.kind || ':' || o.name from public.organizations o where o.id = '${orgOf(teacher.email)}'`)).toBe("personal:Whitfield's Classroom");
  });

  it("shows the banners for a wrong password and an unconfirmed address", async () => {
    const page = await freshPage();
    await page.goto(`${suite.server.url}/sign-in`);
    await signIn(page, teacher.email, "not the password 1");
    await page.getByText("That email and password don’t match. Please try again.").waitFor();
    const waiting = `waiting.${run}@example.org`;
    await page.goto(`${suite.server.url}/sign-up`);
    await fillSignUp(page, { name: "Wren Waiting", email: waiting });
    await page.getByRole("button", { name: "Back to sign in" }).click();
    await signIn(page, waiting);
    await page.getByText("Please confirm your email first — check your inbox for a link.").waitFor();
  });

  it("a family member who opened a join link signs up and is joined once", async () => {
    const org = orgOf(teacher.email);
    suite.server.sql(`insert into public.invites (org_id, code, role, expires_at) values ('${org}', 'FAMJ${run.slice(-4).toUpperCase().padStart(4, "0")}', 'guardian', now() + interval '1 day')`);
    const code = suite.server.sql(`select code from public.invites where org_id = '${org}' and role = 'guardian'`);
    const page = await freshPage();
    await page.goto(`${suite.server.url}/join?code=${code.slice(0, 4).toLowerCase()}-${code.slice(4)}`);
    await heading(page, "You’re invited to Velmora");
    await page.getByRole("button", { name: "Create an account" }).click();
    await fillSignUp(page, family);
    await followEmail(page, family.email, "Confirm your email", "Confirm my email");
    await inApplication(page);
    expect(suite.server.sql(`select m.role from public.memberships m join auth.users u on u.id = m.user_id where u.email = '${family.email}'`)).toBe("guardian");
    expect(suite.server.sql(`select count(*) from public.audit_log where action = 'accept' and entity_id = (select id from public.invites where code = '${code}')`)).toBe("1");
    expect(await page.evaluate(() => localStorage.getItem("velmora.pending-join"))).toBe("");
  });

  it("a district admin sets up a district with two schools", async () => {
    const page = await freshPage();
    await page.goto(`${suite.server.url}/sign-up?as=district`);
    await heading(page, "Set up your school or district");
    await fillSignUp(page, admin);
    await followEmail(page, admin.email, "Confirm your email", "Confirm my email");
    await heading(page, "Set up your school or district");
    await page.getByLabel("District name").fill("Springfield Public Schools");
    await page.getByLabel("School 1", { exact: true }).fill("Lincoln Elementary");
    await page.getByRole("button", { name: "Add another school" }).click();
    await page.getByLabel("School 2", { exact: true }).fill("R");
    const create = page.getByRole("button", { name: "Create district" });
    await page.getByRole("checkbox", { name: /^I’m authorized by my district/ }).click();
    await create.click();
    await page.getByText("School names need 2 to 120 characters.").waitFor();
    expect(suite.server.sql(`select count(*) from public.organizations where name = 'Springfield Public Schools'`)).toBe("0");
    await page.getByLabel("School 2", { exact: true }).fill("Roosevelt Middle");
    await create.click();
    await inApplication(page);
    const org = orgOf(admin.email);
    expect(suite.server.sql(`select kind || ':' || array_to_string(email_domains, ',') from public.organizations where id = '${org}'`)).toBe(`district:springfield-${run}.k12.us`);
    expect(suite.server.sql(`select string_agg(name, ',' order by name) from public.schools where org_id = '${org}'`)).toBe("Lincoln Elementary,Roosevelt Middle");
  });

  it("an organization that requires two-step: enrol, then confirm again in a new session", async () => {
    suite.server.sql(`update public.organizations set require_staff_mfa = true where id = '${orgOf(admin.email)}'`);
    const page = await freshPage();
    await page.goto(`${suite.server.url}/sign-in`);
    await signIn(page, admin.email);
    await heading(page, "Secure your account");
    await page.getByText("Copy key").waitFor();
    expect(await axeViolations(page)).toEqual([]);
    const secret = (await page.getByText(/^([A-Z2-7]{4} ?)+$/).first().innerText()).replace(/\s/g, "");
    await page.getByLabel("2. Enter the 6-digit code it shows").fill("12a34");
    expect(await page.getByLabel("2. Enter the 6-digit code it shows").inputValue()).toBe("1234");
    await page.getByLabel("2. Enter the 6-digit code it shows").fill(totp(secret, stepNow()));
    await page.getByRole("button", { name: "Verify" }).click();
    await inApplication(page);

    // an invitation opened before the second step is still there after it
    const invite = `GRD${run.slice(-5).toUpperCase().padStart(5, "0")}`;
    suite.server.sql(`insert into public.invites (org_id, code, role, expires_at) values ('${orgOf(teacher.email)}', '${invite}', 'guardian', now() + interval '1 day')`);
    const again = await freshPage();
    await again.goto(`${suite.server.url}/join?code=${invite}`);
    await heading(again, "You’re invited to Velmora");
    await again.getByRole("button", { name: "I already have an account" }).click();
    await signIn(again, admin.email);
    await heading(again, "Secure your account");
    const code = again.getByLabel("Enter the 6-digit code from your authenticator app");
    await code.fill("000000" === totp(secret, stepNow() + 1) ? "111111" : "000000");
    await again.getByRole("button", { name: "Verify" }).click();
    await again.getByText("That code didn’t work. Codes change every 30 seconds, so try the newest one.").waitFor();
    await code.fill(totp(secret, stepNow() + 1));
    await again.getByRole("button", { name: "Verify" }).click();
    await again.getByText("You’ve joined Whitfield's Classroom").waitFor();
    await again.getByRole("button", { name: "Continue" }).click();
    await inApplication(again);
    expect(suite.server.sql(`select role from public.memberships where org_id = '${orgOf(teacher.email)}' and user_id = (select id from auth.users where email = '${admin.email}')`)).toBe("guardian");
  });

  it("a deep link opened while signed out opens after sign-in; an own authenticator is asked for next time", async () => {
    const page = await freshPage();
    await page.goto(`${suite.server.url}/security`);
    await heading(page, "Sign in");
    await signIn(page, teacher.email);
    await page.getByText("Turn on two-step verification").waitFor();
    expect(new URL(page.url()).pathname).toBe("/security");
    const secret = (await page.getByText(/^([A-Z2-7]{4} ?)+$/).first().innerText()).replace(/\s/g, "");
    await page.getByLabel("2. Enter the 6-digit code it shows").fill(totp(secret, stepNow()));
    await page.getByRole("button", { name: "Verify" }).click();
    await page.waitForURL((u) => u.pathname !== "/security");

    const again = await freshPage();
    await again.goto(`${suite.server.url}/sign-in`);
    await signIn(again, teacher.email);
    await heading(again, "Confirm it’s you");
    await again.getByLabel("Enter the 6-digit code from your authenticator app").fill(totp(secret, stepNow() + 1));
    await again.getByRole("button", { name: "Verify" }).click();
    await inApplication(again);
  });

  it("join links with codes that cannot be used say why, and nothing is joined", async () => {
    const district = orgOf(admin.email);
    const suffix = run.slice(-4).toUpperCase().padStart(4, "0");
    suite.server.sql(`insert into public.invites (org_id, code, role, email, expires_at) values
      ('${district}', 'OLD0${suffix}', 'guardian', null, now() - interval '1 minute'),
      ('${district}', 'STF0${suffix}', 'case_manager', '${family.email}', now() + interval '1 day')`);
    const didNotWork = "That code didn’t work. It may be mistyped, expired or already used. Ask for a new one if you need to.";
    const page = await freshPage();
    await page.goto(`${suite.server.url}/sign-in`);
    await signIn(page, family.email);
    await inApplication(page);
    for (const [code, message] of [
      ["zzzz 9999", didNotWork],
      [`old0-${suffix.toLowerCase()}`, didNotWork],
      [`FAMJ${suffix}`, didNotWork],
      [`STF0 ${suffix}`, `Staff of Springfield Public Schools join with an address at springfield-${run}.k12.us.`],
    ]) {
      await page.goto(`${suite.server.url}/join?code=${encodeURIComponent(code!)}`);
      await page.getByText(message!).waitFor();
    }
    expect(suite.server.sql(`select count(*) from public.memberships m join auth.users u on u.id = m.user_id where u.email = '${family.email}'`)).toBe("1");
  });

  it("a password reset link works in another browser than the one that asked for it", async () => {
    const asker = await freshPage();
    await asker.goto(`${suite.server.url}/sign-in`);
    await asker.getByLabel("Email", { exact: true }).fill(family.email);
    await asker.getByRole("button", { name: "Forgot password?" }).click();
    await asker.getByText("If that email has an account, a reset link is on its way.").waitFor();

    const other = await freshPage();
    await followEmail(other, family.email, "Reset your password", "Continue");
    await heading(other, "Choose a new password");
    const fresh = "a brand new passw0rd";
    await other.getByLabel("New password", { exact: true }).fill(fresh);
    await other.getByLabel("Confirm new password").fill(fresh + "x");
    await other.getByRole("button", { name: "Save password" }).click();
    await other.getByText("The two passwords don’t match.").waitFor();
    await other.getByLabel("Confirm new password").fill(fresh);
    await other.getByRole("button", { name: "Save password" }).click();
    await heading(other, "Password updated");

    const later = await freshPage();
    await later.goto(`${suite.server.url}/sign-in`);
    await signIn(later, family.email, fresh);
    await inApplication(later);
  });
});
