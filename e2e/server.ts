// The throwaway velmora-server of the browser suites: the shared launcher, serving a copy of
// the page that scripts/build put in app/dist, pointed at this server.
import { cpSync, existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startTestServer, type TestServer } from "../scripts/lib/test-server.ts";
import { APP } from "./harness";

export type { TestServer };

/** What the page was built against when no settings were given. */
const BUILT_BACKEND = "http://127.0.0.1:54321";
const KEY_PLACEHOLDER = "__VELMORA_PUBLISHABLE_KEY__";
/** A key built in by `scripts/run` (it builds for its own server), which this server would refuse. */
const BUILT_KEY = /sb_publishable_[0-9A-Za-z]{31}/g;

/**
 * A copy of the built page that talks to this server: the backend address
 * and the publishable key are the two values a build leaves to its host.
 */
function pageFor(url: string, key: string, into: string): string {
  const dist = process.env.E2E_WEB_DIST ?? join(APP, "dist");
  if (!existsSync(join(dist, "index.html"))) throw new Error(`no page build at ${dist}: run scripts/build`);
  rmSync(into, { recursive: true, force: true });
  cpSync(dist, into, { recursive: true });
  const assets = join(into, "assets");
  for (const name of readdirSync(assets).filter((n) => n.endsWith(".js"))) {
    const file = join(assets, name);
    const text = readFileSync(file, "utf8");
    const forThisServer = text.replaceAll(BUILT_BACKEND, url).replaceAll(KEY_PLACEHOLDER, key).replace(BUILT_KEY, key);
    if (forThisServer !== text) writeFileSync(file, forThisServer);
  }
  return into;
}

export interface PageServerOptions {
  /** `["--demo"]` loads every feature's demo data once. */
  args?: string[];
  /** VELMORA_* settings of this server (an outside service's address, say). */
  settings?: Record<string, string>;
}

/** A throwaway server on its own embedded database, serving the page. */
export function startServer(options: PageServerOptions = {}): Promise<TestServer> {
  return startTestServer({
    name: "velmora-e2e",
    args: options.args,
    settings: options.settings,
    // The page names the server's address, known only once it listens; the server reads its
    // files as they are asked for, and nothing asks before the launch resolves.
    beforeStart: ({ tempDir }) => ({ VELMORA_WEB_DIR: join(tempDir, "web") }),
    whenReady: ({ url, publishableKey, tempDir }) => void pageFor(url, publishableKey, join(tempDir, "web")),
  });
}
