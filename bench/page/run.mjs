// First-screen cost of the production page against an empty React + Vite page
// built the same way: JavaScript loaded before the first render (gzip bytes)
// and time to first render in Chromium from a cold cache. Prints ratios.
// Usage: node bench/page/run.mjs [runs=7]
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { chromium } from "playwright-core";

const root = fileURLToPath(new URL("../..", import.meta.url));
const runs = Number(process.argv[2] ?? 7);
const work = mkdtempSync(join(tmpdir(), "velmora-bench-"));
const env = { ...process.env, NODE_ENV: "production" };

function build(cwd, outDir) {
  execFileSync(join(root, "node_modules/.bin/vite"), ["build", "--outDir", outDir, "--emptyOutDir", "--logLevel", "error"], { cwd, env, stdio: "inherit" });
  return outDir;
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".ico": "image/x-icon", ".woff2": "font/woff2" };

function serve(dir) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    let file = normalize(join(dir, path));
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = join(dir, "index.html");
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" }).end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })));
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(browser, site, dir) {
  const times = [];
  let jsBytes = 0;
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext(); // a fresh context: cold cache
    const page = await context.newPage();
    await page.addInitScript(() => {
      new MutationObserver((_, observer) => {
        const rootEl = document.getElementById("root");
        if (rootEl && rootEl.childElementCount > 0) {
          window.__firstRender = performance.now();
          observer.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    });
    const scripts = new Set();
    page.on("request", (r) => r.resourceType() === "script" && scripts.add(new URL(r.url()).pathname));
    await page.goto(`${site.url}/`);
    await page.waitForFunction(() => window.__firstRender !== undefined);
    await page.waitForLoadState("networkidle");
    times.push(await page.evaluate(() => window.__firstRender));
    jsBytes = [...scripts].reduce((sum, p) => sum + gzipSync(readFileSync(join(dir, p)), { level: 9 }).length, 0);
    await context.close();
  }
  return { jsBytes, firstRender: median(times) };
}

try {
  const appDist = build(join(root, "app"), join(work, "app"));
  const baseDist = build(join(root, "bench/page/baseline"), join(work, "baseline"));
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
  const results = {};
  for (const [name, dir] of [["baseline", baseDist], ["app", appDist]]) {
    const site = await serve(dir);
    await measure(browser, site, dir); // warm the browser process itself, not the page cache
    results[name] = await measure(browser, site, dir);
    site.close();
  }
  await browser.close();
  const { app, baseline } = results;
  console.log(`first-screen JS (gzip): app ${(app.jsBytes / 1024).toFixed(1)} KiB, empty React page ${(baseline.jsBytes / 1024).toFixed(1)} KiB, ratio ${(app.jsBytes / baseline.jsBytes).toFixed(2)}; budget 200 KiB: ${app.jsBytes <= 200 * 1024 ? "within" : "OVER"}`);
  console.log(`time to first render (median of ${runs}, cold cache): ratio app / empty React page ${(app.firstRender / baseline.firstRender).toFixed(2)}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
