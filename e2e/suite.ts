// What every browser suite of a feature sets up the same way: one throwaway server and one
// browser for the file, a fresh browser profile per person, screenshots for a person to look
// at (never compared), the account steps, and axe as these screens are judged.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, BrowserContextOptions, Page, ViewportSize } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { lastLinkTo } from "./accounts";
import { axeViolations, launchBrowser, ROOT, watchErrors } from "./harness";
import { type PageServerOptions, startServer, type TestServer } from "./server";

export const PASSWORD = "correct horse 42 battery";

export interface Person {
  name: string;
  email: string;
}

export interface SuiteOptions {
  /** The screenshots' folder under node_modules/.e2e-screenshots (E2E_SCREENSHOTS overrides). */
  shots: string;
  /**
   * "window": what the window shows; "page": the whole document; "stretched": the window made
   * as tall as the content first, for screens that scroll inside themselves.
   */
  screenshot?: "window" | "page" | "stretched";
  /** The server's options, or a function that makes them once other fixtures have started. */
  server?: PageServerOptions | (() => Promise<PageServerOptions>);
  /** Lets pages read and write the clipboard. */
  clipboard?: boolean;
  /** Anything else each fresh profile needs (downloads, a locale). */
  context?: BrowserContextOptions;
}

export interface Suite {
  /** The file's server; there once the suite's beforeAll has run. */
  readonly server: TestServer;
  /** Where the screenshots go, for those taken by hand. */
  readonly shots: string;
  /** A fresh browser profile: its own storage, so its own session. A desk's window by default. */
  freshPage(colorScheme?: "light" | "dark", viewport?: ViewportSize): Promise<Page>;
  shot(page: Page, name: string): Promise<void>;
  /** Fills in the sign-up screen the page is on, up to "Check your email". */
  signUp(page: Page, who: Person): Promise<void>;
  /** Opens the newest confirmation link sent to `email` and confirms. */
  confirmEmail(page: Page, email: string): Promise<void>;
  /** Signs in from the sign-in screen; the caller waits for what should follow. */
  signIn(page: Page, email: string): Promise<void>;
}

export const heading = (page: Page, name: string | RegExp) => page.getByRole("heading", { level: 1, name }).waitFor();
export const inApplication = (page: Page) => page.getByRole("navigation", { name: "Main" }).waitFor();

/**
 * axe over the page, less one finding that belongs to the navigation rail around every tab
 * screen rather than to the screen under test: in a wide window the market tab shows its short
 * label ("Market") under the full name ("Marketplace"), which axe reads as a label that does
 * not match its name.
 */
export async function screenViolations(page: Page) {
  const violations = await axeViolations(page);
  return violations
    .map((v) => ({ ...v, nodes: v.id === "label-content-name-mismatch" ? v.nodes.filter((n) => !n.startsWith('a[href$="market"]')) : v.nodes }))
    .filter((v) => v.nodes.length > 0);
}

export function browserSuite(options: SuiteOptions): Suite {
  const shots = process.env.E2E_SCREENSHOTS ?? join(ROOT, "node_modules/.e2e-screenshots", options.shots);
  let server: TestServer | undefined;
  let browser: Browser | undefined;
  const contexts: BrowserContext[] = [];

  beforeAll(async () => {
    mkdirSync(shots, { recursive: true });
    server = await startServer(typeof options.server === "function" ? await options.server() : options.server);
    browser = await launchBrowser();
  });

  afterAll(async () => {
    for (const c of contexts) await c.close().catch(() => undefined);
    await browser?.close();
    await server?.stop();
  });

  const started = () => {
    if (!server || !browser) throw new Error("the suite's server and browser start in its beforeAll");
    return { server, browser };
  };

  return {
    get server() {
      return started().server;
    },
    shots,

    async freshPage(colorScheme = "light", viewport = { width: 1280, height: 900 }) {
      const { server, browser } = started();
      const context = await browser.newContext({ viewport, colorScheme, ...options.context });
      if (options.clipboard) await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
      contexts.push(context);
      const page = await context.newPage();
      watchErrors(page);
      return page;
    },

    async shot(page, name) {
      const path = join(shots, `${name}.png`);
      if (options.screenshot !== "stretched") {
        await page.screenshot({ path, fullPage: options.screenshot === "page" });
        return;
      }
      const size = page.viewportSize()!;
      const height = await page.evaluate(() => Math.max(...[...document.querySelectorAll("body *")].map((e) => e.scrollHeight)));
      await page.setViewportSize({ width: size.width, height: Math.min(Math.max(height, size.height), 4000) });
      await page.screenshot({ path });
      await page.setViewportSize(size);
    },

    async signUp(page, who) {
      await page.getByLabel("Your full name").fill(who.name);
      await page.getByLabel("Email", { exact: true }).fill(who.email);
      await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
      await page.getByRole("checkbox", { name: "I’m 18 or older." }).click();
      await page.getByRole("button", { name: "Create account" }).click();
      await heading(page, "Check your email");
    },

    async confirmEmail(page, email) {
      await page.goto(lastLinkTo(started().server, email));
      await heading(page, "Confirm your email");
      await page.getByRole("button", { name: "Confirm my email" }).click();
    },

    async signIn(page, email) {
      await page.goto(`${started().server.url}/sign-in`);
      await page.getByLabel("Email", { exact: true }).fill(email);
      await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
      await page.getByRole("button", { name: "Sign in" }).click();
    },
  };
}
