// What a newcomer meets in the first minutes: addresses that lead nowhere, where focus goes,
// the sign-up form by keyboard and on a phone, sign-in codes, and every screen that exists
// under axe in both schemes, both widths and right to left.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { axeViolations } from "../harness";
import { browserSuite, heading, inApplication, PASSWORD } from "../suite";

const suite = browserSuite({ shots: "first-minutes" });
const { freshPage, signUp, confirmEmail } = suite;

const run = Date.now().toString(36);
const teacher = { name: "Dana Whitfield", email: `dana.${run}@example.org` };
const newcomer = { name: "Rami Haddad", email: `rami.${run}@example.net` };

const DESK = { width: 1280, height: 900 };
const PHONE = { width: 390, height: 844 };

/** Signed in with a workspace and one student, for the screens of the application. */
let teacherPage: Page;
let studentPath = "";

/** The focused element's tag and text, as a person hears it. */
const focused = (page: Page) => page.evaluate(() => `${document.activeElement?.tagName.toLowerCase()}: ${document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent?.trim()}`);

async function signUpAndConfirm(page: Page, who: { name: string; email: string }) {
  await page.goto(`${suite.server.url}/sign-up`);
  await signUp(page, who);
  await confirmEmail(page, who.email);
  await heading(page, "Set up your classroom");
}

async function teacher_(): Promise<Page> {
  if (teacherPage) return teacherPage;
  const page = await freshPage();
  await signUpAndConfirm(page, teacher);
  await page.getByRole("button", { name: "Create workspace" }).click();
  await inApplication(page);
  await page.goto(`${suite.server.url}/student/new`);
  await heading(page, "Add a student");
  await page.getByLabel("First name").fill("Maya");
  await page.getByLabel("Last name").fill("Ortiz");
  await page.getByRole("button", { name: "Save student" }).click();
  await heading(page, "Maya Ortiz");
  studentPath = new URL(page.url()).pathname;
  teacherPage = page;
  return page;
}

describe("an address that leads nowhere", () => {
  it("shows the not-found screen with a heading in the main region and a way back, signed out and signed in", async () => {
    const page = await freshPage();
    await page.goto(`${suite.server.url}/no-such-page?x=1`);
    await page.getByRole("main").getByRole("heading", { level: 1, name: "Page not found" }).waitFor();
    expect(await page.title()).toBe("Page not found · Velmora");
    await page.getByRole("button", { name: "Go to sign in" }).click();
    await heading(page, "Sign in");

    const signedIn = await teacher_();
    await signedIn.goto(`${suite.server.url}/classes/7/roster`);
    await signedIn.getByRole("main").getByRole("heading", { level: 1, name: "Page not found" }).waitFor();
    // the navigation stays around it
    await inApplication(signedIn);
    await signedIn.getByRole("button", { name: "Go to Home" }).click();
    await heading(signedIn, "Home");
  });
});

describe("focus", () => {
  it("lands on each new screen's heading, and the title names the screen", async () => {
    const page = await freshPage();
    await page.goto(suite.server.url);
    await heading(page, "Welcome to Velmora");
    // a page load starts at the top, as the browser has it
    expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true);
    await page.getByRole("button", { name: "Sign in" }).click();
    await heading(page, "Sign in");
    await page.waitForFunction(() => document.activeElement?.tagName === "H1");
    expect(await focused(page)).toBe("h1: Sign in");
    expect(await page.title()).toBe("Sign in · Velmora");
    await page.getByRole("button", { name: "Create an account" }).click();
    await page.waitForFunction(() => document.activeElement?.textContent === "Welcome to Velmora");

    const signedIn = await teacher_();
    await signedIn.goto(suite.server.url);
    await heading(signedIn, "Home");
    await signedIn.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Students" }).click();
    await signedIn.waitForFunction(() => document.activeElement?.tagName === "H1" && document.activeElement.textContent === "Students");
    expect(await signedIn.title()).toBe("Students · Velmora");
  });

  it("starts the shell at a skip link that leads past the rail to the screen", async () => {
    const page = await teacher_();
    await page.goto(`${suite.server.url}/students`);
    await heading(page, "Students");
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("a: Skip to content");
    await page.keyboard.press("Enter");
    expect(await focused(page)).toBe("h1: Students");
    await page.keyboard.press("Tab");
    // the next stop is on the screen, not the rail
    expect(await page.evaluate(() => !!document.activeElement?.closest("main"))).toBe(true);
  });
});

describe("the sign-up form", () => {
  it("has one Tab stop for the language group, whose arrow keys change the choice", async () => {
    const page = await freshPage();
    await page.goto(`${suite.server.url}/sign-up`);
    await heading(page, "Create your account");
    const group = page.getByRole("radiogroup", { name: "Language" });
    expect(await group.locator('[tabindex="0"]').count()).toBe(1);
    await page.getByLabel("Password", { exact: true }).focus();
    await page.keyboard.press("Tab"); // the show-password toggle
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("button: English");
    await page.keyboard.press("ArrowRight");
    await heading(page, /Crea|Cree/); // the screen follows the choice at once
    // the group's name is Spanish now too
    expect(await page.getByRole("radio", { checked: true }).getAttribute("lang")).toBe("es");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("lang"))).toBe("es");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("checkbox");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Home");
    await heading(page, "Create your account");
  });

  it("on a phone, says what is wrong beside the age box, focuses the first problem and sends nothing", async () => {
    const page = await freshPage("light", PHONE);
    const sent: string[] = [];
    page.on("request", (r) => r.url().includes("/auth/v1/") && sent.push(r.url()));
    await page.goto(`${suite.server.url}/sign-up`);
    await heading(page, "Create your account");
    await page.getByLabel("Your full name").fill("Ana Ruiz");
    await page.getByLabel("Email", { exact: true }).fill("not-an-address");
    await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
    await page.getByRole("button", { name: "Create account" }).click();
    await page.getByText("Please confirm you’re 18 or older.").waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Email");

    const box = (await page.getByRole("checkbox", { name: "I’m 18 or older." }).boundingBox())!;
    const message = (await page.getByText("Please confirm you’re 18 or older.").boundingBox())!;
    expect(message.y - (box.y + box.height)).toBeGreaterThanOrEqual(0);
    expect(message.y - (box.y + box.height)).toBeLessThan(24);
    await page.screenshot({ path: join(suite.shots, "sign-up-refused-phone.png"), fullPage: true });

    // fixed address, box still unchecked: the address's message goes, focus goes to the box
    await page.getByLabel("Email", { exact: true }).fill("ana@example.org");
    await page.getByRole("button", { name: "Create account" }).click();
    await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "checkbox");
    expect(await page.getByRole("alert").allTextContents()).toEqual(["Please confirm you’re 18 or older."]);
    expect(sent.filter((u) => u.includes("/signup"))).toEqual([]);
  });

  it("drops the message of an earlier attempt once it is answered", async () => {
    const page = await freshPage();
    await page.goto(`${suite.server.url}/sign-in`);
    await page.getByRole("button", { name: "Forgot password?" }).click();
    await page.getByText("Enter your email first, then tap “Forgot password”.").waitFor();
    await page.getByLabel("Email", { exact: true }).fill(`nobody.${run}@example.org`);
    await page.getByRole("button", { name: "Forgot password?" }).click();
    await page.getByText("If that email has an account, a reset link is on its way.").waitFor();
    expect(await page.getByText("Enter your email first, then tap “Forgot password”.").count()).toBe(0);
  });
});

describe("sign-in codes", () => {
  it("are not taken from /join?code=, even with a sign-in pending in this browser", async () => {
    const page = await freshPage();
    // asking for a reset leaves the PKCE verifier the client would pair a code with
    await page.goto(`${suite.server.url}/sign-in`);
    await page.getByLabel("Email", { exact: true }).fill(`nobody.${run}@example.org`);
    await page.getByRole("button", { name: "Forgot password?" }).click();
    await page.getByText("If that email has an account, a reset link is on its way.").waitFor();
    expect(await page.evaluate(() => Object.keys(localStorage).some((k) => k.endsWith("-code-verifier")))).toBe(true);

    const tokenRequests: string[] = [];
    page.on("request", (r) => r.url().includes("/auth/v1/token") && tokenRequests.push(r.url()));
    await page.goto(`${suite.server.url}/join?code=ABCD1234`);
    await page.locator("h1").waitFor();
    await page.waitForTimeout(500);
    expect(tokenRequests).toEqual([]);
  });
});

describe("every screen that exists", () => {
  const confirm = () => `/confirm?next=${encodeURIComponent(`${suite.server.url}/auth/v1/verify?token=t&type=signup`)}`;
  const signedOut = () => ["/", "/sign-in", "/sign-up", "/sign-up?as=district", "/sign-up?as=family", "/join?code=ABCD1234", confirm(), "/confirm", "/reset-password", "/nowhere"];
  const application = () => ["/", "/students", "/student/new", studentPath, "/security", "/nowhere"];
  const combos = [
    { scheme: "light", size: DESK, tag: "desk-light" },
    { scheme: "dark", size: DESK, tag: "desk-dark" },
    { scheme: "light", size: PHONE, tag: "phone-light" },
    { scheme: "dark", size: PHONE, tag: "phone-dark" },
  ] as const;

  async function sweep(page: Page, area: string, paths: string[], lang: string, found: Record<string, unknown>) {
    for (const { scheme, size, tag } of combos) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.setViewportSize(size);
      for (const path of paths) {
        await page.goto(suite.server.url + path);
        await page.locator("h1").first().waitFor();
        await page.waitForFunction((l) => document.documentElement.lang === l, lang);
        await page.waitForTimeout(150); // fonts and the last data settle
        const violations = await axeViolations(page);
        if (violations.length) found[`${lang} ${tag} ${area} ${path}`] = violations;
        await page.screenshot({ path: join(suite.shots, `${lang}-${tag}-${area}${path.replace(/[^a-z0-9]+/gi, "_").slice(0, 40)}.png`) });
      }
    }
  }

  it("has no accessibility violations in light and dark, at desk and phone width, in English and Arabic", async () => {
    const found: Record<string, unknown> = {};
    const page = await teacher_();
    const newcomerPage = await freshPage();
    await signUpAndConfirm(newcomerPage, newcomer);
    const out = await freshPage();

    for (const lang of ["en", "ar"]) {
      await out.addInitScript((l) => localStorage.setItem("velmora.language", l), lang);
      await sweep(out, "out", signedOut(), lang, found);
      suite.server.sql(`update public.profiles set preferred_language = '${lang}' where id in (select id from auth.users where email in ('${teacher.email}', '${newcomer.email}'))`);
      await sweep(page, "in", application(), lang, found);
      // onboarding: all three ways in
      for (const { scheme, size, tag } of combos) {
        await newcomerPage.emulateMedia({ colorScheme: scheme });
        await newcomerPage.setViewportSize(size);
        await newcomerPage.goto(`${suite.server.url}/onboarding`);
        await newcomerPage.locator("h1").first().waitFor();
        await newcomerPage.waitForFunction((l) => document.documentElement.lang === l, lang);
        for (const index of [0, 1, 2]) {
          await newcomerPage.getByRole("radio").nth(index).click();
          await newcomerPage.waitForTimeout(150);
          const violations = await axeViolations(newcomerPage);
          if (violations.length) found[`${lang} ${tag} /onboarding #${index}`] = violations;
          await newcomerPage.screenshot({ path: join(suite.shots, `${lang}-${tag}-onboarding-${index}.png`) });
        }
      }
    }
    expect(found).toEqual({});
  }, 600_000);
});
