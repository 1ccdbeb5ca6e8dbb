import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { APP, buildPage, launchBrowser, serveStatic } from "./harness";

let browser: Browser;
let site: Awaited<ReturnType<typeof serveStatic>>;
let dist: string;

beforeAll(async () => {
  dist = buildPage("production", join(APP, "node_modules/.velmora-e2e-dist"));
  site = await serveStatic(dist);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

describe("production start page", () => {
  it("carries only external scripts and the start page's settings", () => {
    const html = readFileSync(join(dist, "index.html"), "utf8");
    const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)];
    expect(scripts.length).toBeGreaterThan(0);
    for (const [tag, body] of scripts) {
      expect(body!.trim(), tag).toBe("");
      expect(tag).toMatch(/\ssrc="\/assets\//);
    }
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toContain("<title>Velmora</title>");
    expect(html).toContain('name="theme-color" content="#0E6B63"');
    expect(html).toContain('rel="icon" href="/favicon.ico"');
    const sheet = /<link rel="stylesheet"[^>]+href="(\/assets\/[^"]+\.css)"/.exec(html)?.[1];
    expect(sheet).toBeTruthy();
    expect(html).toMatch(new RegExp(`<link rel="preload" as="style"[^>]+href="${sheet}"`));
    expect(html).toContain('<div id="root"></div>');
    expect(html).toMatch(/<style>[^<]*overflow:hidden/);
    expect(html).not.toContain("__gallery");
  });

  it("leaves the gallery out", async () => {
    const page = await browser.newPage();
    await page.goto(`${site.url}/__gallery`);
    await page.waitForFunction(() => document.body.innerText.trim().length > 0);
    expect(await page.locator("text=Gallery").count()).toBe(0);
    await page.close();
  });
});

describe("signed-out visitor", () => {
  it("sees the welcome screen at /", async () => {
    const page = await browser.newPage();
    await page.goto(`${site.url}/`);
    await page.getByRole("heading", { name: "Welcome to Velmora" }).waitFor();
    expect(page.url()).toBe(`${site.url}/`);
    await page.close();
  });

  it("gets the not-found screen for a path that matches no route", async () => {
    const page = await browser.newPage();
    await page.goto(`${site.url}/no/such/page`);
    await page.getByText("Not Found").waitFor();
    await page.close();
  });
});
