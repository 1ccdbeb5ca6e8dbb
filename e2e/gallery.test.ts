import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { APP, axeViolations, buildPage, launchBrowser, ROOT, serveStatic, watchErrors } from "./harness";

let browser: Browser;
let site: Awaited<ReturnType<typeof serveStatic>>;
const shots = join(ROOT, "test-results", "gallery");

beforeAll(async () => {
  site = await serveStatic(buildPage("gallery", join(APP, "node_modules/.velmora-gallery")));
  browser = await launchBrowser();
  mkdirSync(shots, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

describe.each([
  ["light", "en", "ltr"],
  ["dark", "en", "ltr"],
  ["light", "ar", "rtl"],
  ["dark", "ar", "rtl"],
])("gallery, %s scheme, %s", (scheme, lang, dir) => {
  it("renders every component with no accessibility violations", async () => {
    const page = await browser.newPage({ viewport: { width: 1000, height: 3600 } });
    const errors = watchErrors(page);
    const scripts: string[] = [];
    page.on("request", (r) => r.resourceType() === "script" && scripts.push(new URL(r.url()).pathname));
    await page.goto(`${site.url}/__gallery?scheme=${scheme}&lang=${lang}`);
    await page.waitForSelector("main h1");
    await page.waitForFunction((code) => document.documentElement.lang === code, lang);
    // the language's table arrives in its own chunk
    if (lang !== "en") await page.waitForFunction(() => !document.body.textContent?.includes("Choose how Velmora looks"));
    await page.evaluate(() => document.fonts.ready);
    expect(await page.evaluate(() => document.documentElement.dir)).toBe(dir);
    // only the chosen language's table is fetched
    const tables = scripts.filter((p) => /\/assets\/(ar|es|fa|fr|hi|hmn|ht|ja|ko|ps|pt|ru|so|sw|tl|uk|vi|zh|zh-Hant)-[\w-]{8}\.js$/.test(p));
    expect(tables.map((p) => p.replace(/^\/assets\/|-[\w-]{8}\.js$/g, ""))).toEqual(lang === "en" ? [] : [lang]);
    await page.screenshot({ path: join(shots, `${scheme}-${lang}.png`), fullPage: true });
    expect(await axeViolations(page)).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });
});

it("shows the focus ring only after keyboard use", async () => {
  const page = await browser.newPage();
  await page.goto(`${site.url}/__gallery`);
  const button = page.getByRole("button", { name: "Continue" }).first();
  await button.click();
  expect(await button.evaluate((el) => getComputedStyle(el).outlineStyle)).toBe("none");
  await page.keyboard.press("Tab");
  const focused = await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle);
  expect(focused).toBe("solid");
  await page.close();
});

describe.each([
  ["narrow", 600, "case_manager", 12, "/", "light", "en"],
  ["wide", 1200, "guardian", 3, "/messages", "dark", "en"],
  ["wide", 1200, "district_admin", 0, "/", "light", "ar"],
] as const)("signed-in navigation, %s window", (_, width, role, unread, path, scheme, lang) => {
  it(`for a ${role} on ${path}`, async () => {
    const page = await browser.newPage({ viewport: { width, height: 700 } });
    const errors = watchErrors(page);
    await page.goto(`${site.url}/__gallery?view=shell&role=${role}&unread=${unread}&path=${encodeURIComponent(path)}&scheme=${scheme}&lang=${lang}`);
    await page.getByRole("navigation", { name: "Main" }).waitFor();
    await page.waitForFunction((code) => document.documentElement.lang === code, lang);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(shots, `shell-${role}-${width}-${lang}.png`) });
    expect(await axeViolations(page)).toEqual([]);
    expect(errors).toEqual([]);
    if (unread > 0) {
      const messages = page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: new RegExp(`, ${unread} `) });
      expect(await messages.locator("[data-text]").getAttribute("data-text")).toBe(unread > 9 ? "9+" : String(unread));
    }
    await page.close();
  });
});
