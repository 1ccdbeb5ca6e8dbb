import { readFileSync } from "node:fs";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { lastLinkTo } from "../accounts";
import { browserSuite, heading, inApplication, screenViolations } from "../suite";

const suite = browserSuite({ shots: "admin", screenshot: "stretched", clipboard: true, context: { acceptDownloads: true } });
const { freshPage, shot, signUp, confirmEmail, signIn } = suite;

const run = Date.now().toString(36);
const domain = `maple-${run}.k12.us`;
const admin = { name: "Lee Park", email: `lee.${run}@${domain}` };
const ana = { name: "Ana Ortiz", email: `ana.${run}@${domain}` };
const ben = { name: "Ben Cho", email: `ben.${run}@${domain}` };
const outsider = `casey.${run}@example.com`;

let adminPage: Page;
let anaPage: Page;

const tab = (page: Page, name: string) => page.getByRole("navigation", { name: "Main" }).getByRole("link", { name, exact: true });

const sqlText = (value: string) => `'${value.replaceAll("'", "''")}'`;
const orgOf = (email: string) => suite.server.sql(`select m.org_id from public.memberships m join auth.users u on u.id = m.user_id where u.email = ${sqlText(email)} order by m.created_at limit 1`);
const membershipOf = (email: string) => suite.server.sql(`select m.status || ':' || m.role from public.memberships m join auth.users u on u.id = m.user_id where u.email = ${sqlText(email)}`);

describe("staff administration", () => {
  it("a district admin sets up a district with two schools", async () => {
    adminPage = await freshPage();
    const page = adminPage;
    await page.goto(`${suite.server.url}/sign-up?as=district`);
    await heading(page, "Set up your school or district");
    await signUp(page, admin);
    await confirmEmail(page, admin.email);
    await heading(page, "Set up your school or district");
    await page.getByLabel("District name").fill("Maple Valley Schools");
    await page.getByLabel("School 1", { exact: true }).fill("Lincoln Elementary");
    await page.getByRole("button", { name: "Add another school" }).click();
    await page.getByLabel("School 2", { exact: true }).fill("Roosevelt Middle");
    await page.getByRole("checkbox", { name: /^I’m authorized by my district/ }).click();
    await page.getByRole("button", { name: "Create district" }).click();
    await inApplication(page);
  });

  it("invites two teachers; a list with an address outside the district's domains is refused as a whole with the service's text", async () => {
    const page = adminPage;
    await tab(page, "Staff").click();
    await heading(page, "Staff");
    await page.getByRole("button", { name: "Invite staff" }).click();
    const addresses = page.getByLabel("Email addresses");
    await page.getByText(`Up to 200 at a time. Staff must use @${domain}.`).waitFor();
    await addresses.fill(`${ana.email}, ${outsider}`);
    await page.getByRole("button", { name: "Invite 2 people" }).click();
    const refusal = page.getByRole("alert").filter({ hasText: "Staff must use an address at" });
    await refusal.waitFor();
    expect(await refusal.textContent()).toContain(outsider);
    // refused as a whole: nothing written, and the typed addresses stay for correcting
    expect(suite.server.sql(`select count(*) from public.invites where org_id = '${orgOf(admin.email)}'`)).toBe("0");
    expect(await addresses.inputValue()).toBe(`${ana.email}, ${outsider}`);

    await addresses.fill(`${ana.email};\n${ben.email}`);
    // the first school by name is chosen for a new invitation
    expect(await page.getByRole("radiogroup", { name: "School" }).getByRole("radio", { name: "Lincoln Elementary" }).getAttribute("aria-checked")).toBe("true");
    await page.getByRole("button", { name: "Invite 2 people" }).click();
    await page.getByRole("heading", { name: "Invites ready" }).waitFor();
    await page.getByText("We emailed each person their join link. You can also share these yourself.").waitFor();
    await page.getByRole("button", { name: "Copy all links" }).click();
    await page.getByRole("button", { name: "Copied" }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const codes = suite.server.sql(`select string_agg(email || ' ' || code, ',' order by email) from public.invites where org_id = '${orgOf(admin.email)}'`).split(",");
    expect(codes).toHaveLength(2);
    for (const line of codes) {
      const [email, code] = line.split(" ");
      expect(copied).toContain(`${email}: ${suite.server.url}/join?code=${code} (code ${code})`);
    }
    await shot(page, "staff-invites-ready");
    await page.getByRole("button", { name: "Done" }).click();
    const waiting = page.getByRole("heading", { name: "Waiting to join" });
    await waiting.waitFor();
    await page.getByText(ana.email).waitFor();
    await page.getByText(ben.email).waitFor();
  });

  it("an invited teacher opens the e-mailed link, signs up and joins the school they were invited to", async () => {
    anaPage = await freshPage();
    const page = anaPage;
    const link = lastLinkTo(suite.server, ana.email, "/join?code=");
    await page.goto(link);
    await heading(page, "You’re invited to Velmora");
    await page.getByRole("button", { name: "Create an account" }).click();
    await signUp(page, ana);
    await confirmEmail(page, ana.email);
    await inApplication(page);
    expect(membershipOf(ana.email)).toBe("active:case_manager");
    expect(suite.server.sql(`select s.name from public.memberships m join auth.users u on u.id = m.user_id join public.schools s on s.id = m.school_id where u.email = '${ana.email}'`)).toBe("Lincoln Elementary");
  });

  it("the admin pauses her, and her open page is signed out at its next request", async () => {
    const page = adminPage;
    await page.reload();
    await heading(page, "Staff");
    const row = page.getByRole("button", { name: `${ana.name}, Special education teacher` });
    await row.click();
    expect(await row.getAttribute("aria-expanded")).toBe("true");
    await shot(page, "staff-member-open");
    await page.getByRole("button", { name: "Pause access" }).click();
    await row.locator("xpath=..").getByText("Access paused").waitFor();
    expect(membershipOf(ana.email)).toBe("suspended:case_manager");
    // her own row cannot be opened
    expect(await page.getByRole("button", { name: `${admin.name}, District admin` }).isDisabled()).toBe(true);

    // the teacher's page still shows the application; its next read is refused
    await tab(anaPage, "Students").click();
    await heading(anaPage, "Sign in");
    expect(await anaPage.evaluate(() => Object.keys(localStorage).some((k) => k.startsWith("sb-") && k.endsWith("-auth-token") && !!localStorage.getItem(k)))).toBe(false);
  });

  it("restoring access lets her sign in again", async () => {
    const page = adminPage;
    const row = page.getByRole("button", { name: `${ana.name}, Special education teacher` });
    await row.click();
    await page.getByRole("button", { name: "Restore access" }).click();
    await row.locator("xpath=..").getByText("Access paused").waitFor({ state: "detached" });
    expect(membershipOf(ana.email)).toBe("active:case_manager");
    await signIn(anaPage, ana.email);
    await inApplication(anaPage);
  });

  it("schools: a district admin adds one; its zone is labelled and saved", async () => {
    const page = adminPage;
    await tab(page, "Schools").click();
    await heading(page, "Schools");
    await page.getByRole("button", { name: "Add school" }).click();
    await page.getByLabel("School name").fill("Oak Ridge High");
    await page.getByRole("radiogroup", { name: "Time zone" }).getByRole("radio", { name: "Pacific" }).click();
    await page.getByRole("button", { name: "Add school" }).last().click();
    await page.getByText("Oak Ridge High").waitFor();
    await page.getByText(/^Pacific time/).waitFor();
    expect(suite.server.sql(`select time_zone from public.schools where name = 'Oak Ridge High'`)).toBe("America/Los_Angeles");
    await shot(page, "schools");
  });
});

describe("settings", () => {
  it("the language switches the page at once, and back", async () => {
    const page = anaPage;
    await tab(page, "More").click();
    await heading(page, "More");
    await page.getByRole("button", { name: /^Language,/ }).click();
    await page.getByRole("radio", { name: "Español (Spanish)" }).click();
    await heading(page, "Más");
    expect(suite.server.sql(`select preferred_language from public.profiles where id = (select id from auth.users where email = '${ana.email}')`)).toBe("es");
    await page.getByRole("button", { name: /^Idioma,/ }).click();
    await page.getByRole("radio", { name: "English" }).click();
    await heading(page, "More");
  });

  it("dark appearance is kept on the device", async () => {
    const page = anaPage;
    await page.getByRole("radiogroup", { name: "Appearance" }).getByRole("radio", { name: "Dark" }).click();
    expect(await page.evaluate(() => [document.documentElement.style.colorScheme, localStorage.getItem("velmora.appearance")])).toEqual(["dark", "dark"]);
    await page.reload();
    await heading(page, "More");
    expect(await page.evaluate(() => document.documentElement.style.colorScheme)).toBe("dark");
    await page.getByRole("radiogroup", { name: "Appearance" }).getByRole("radio", { name: "Light" }).click();
  });

  it("school hours are saved as the profile's object; an emptied reply saves the default", async () => {
    const page = anaPage;
    await page.getByRole("switch", { name: "Use school hours" }).click();
    await page.getByRole("radiogroup", { name: "Quiet from" }).getByRole("radio", { name: "5:00 PM" }).click();
    await page.getByRole("switch", { name: "Quiet all weekend" }).click();
    await page.getByLabel("Auto-reply").fill("   ");
    await page.getByRole("button", { name: "Save" }).first().click();
    await page.getByText("Saved", { exact: true }).waitFor();
    const stored = JSON.parse(suite.server.sql(`select quiet_hours::text from public.profiles where id = (select id from auth.users where email = '${ana.email}')`)) as Record<string, unknown>;
    expect(stored).toMatchObject({ enabled: true, start: "17:00", end: "07:30", quietDays: [] });
    expect(stored.autoReply).toMatch(/^Thanks for your message!/);
    expect(typeof stored.timeZone).toBe("string");
    // any change hides the mark until the next save
    await page.getByRole("switch", { name: "Quiet all weekend" }).click();
    await page.getByText("Saved", { exact: true }).waitFor({ state: "detached" });
    await shot(page, "more-teacher");
  });

  it("the export downloads a JSON file of her own data only", async () => {
    const page = anaPage;
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: /^Download my data/ }).click()]);
    expect(download.suggestedFilename()).toBe(`velmora-data-${new Date().toISOString().slice(0, 10)}.json`);
    const text = readFileSync((await download.path())!, "utf8");
    expect(text).toContain(ana.email);
    expect(text).not.toContain(admin.email);
    expect(() => JSON.parse(text)).not.toThrow();
    await page.getByText("Your data was saved. It may include information about children, so keep it somewhere safe.").waitFor();
  });

  it("deleting the account needs DELETE typed, signs out, and the account cannot sign in again", async () => {
    const page = anaPage;
    await page.getByRole("button", { name: /^Delete my account,/ }).click();
    const confirm = page.getByLabel("Type DELETE to confirm");
    const remove = page.getByRole("button", { name: "Delete my account", exact: true });
    await confirm.fill("delete");
    expect(await remove.isDisabled()).toBe(true);
    await confirm.fill("  DELETE ");
    await remove.click();
    await page.getByRole("heading", { level: 1, name: /^(Sign in|Welcome to Velmora)$/ }).waitFor();
    expect(suite.server.sql(`select count(*) from auth.users where email = '${ana.email}'`)).toBe("0");
    await signIn(page, ana.email);
    await page.getByText("That email and password don’t match. Please try again.").waitFor();
  });
});

describe("the new screens", () => {
  it("have no accessibility violations, light and dark, and /more in Arabic", async () => {
    for (const scheme of ["light", "dark"] as const) {
      const page = await freshPage(scheme);
      await signIn(page, admin.email);
      await inApplication(page);
      for (const [path, title] of [
        ["/staff", "Staff"],
        ["/schools", "Schools"],
        ["/more", "More"],
        ["/activity", "Activity log"],
      ] as const) {
        await page.goto(`${suite.server.url}${path}`);
        await heading(page, title);
        if (path === "/staff") await page.getByRole("button", { name: "Invite staff" }).click();
        if (path === "/activity")
          await page
            .getByText(/created this account/)
            .first()
            .waitFor();
        expect(await screenViolations(page), `${path} ${scheme}`).toEqual([]);
        await shot(page, `${path.slice(1)}-${scheme}`);
      }
    }
    suite.server.sql(`update public.profiles set preferred_language = 'ar' where id = (select id from auth.users where email = '${admin.email}')`);
    const page = await freshPage();
    await signIn(page, admin.email);
    await inApplication(page);
    await page.goto(`${suite.server.url}/more`);
    await heading(page, "المزيد");
    expect(await page.evaluate(() => document.documentElement.dir)).toBe("rtl");
    expect(await screenViolations(page)).toEqual([]);
    await shot(page, "more-ar");
  });
});
