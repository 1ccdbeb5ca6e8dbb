import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { createHmac } from "node:crypto";
import { chmodSync, cpSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { APP, ROOT } from "../harness";

/** What the page was built against when no settings were given. */
const BUILT_BACKEND = "http://127.0.0.1:54321";
const KEY_PLACEHOLDER = "__VELMORA_PUBLISHABLE_KEY__";

export interface TestServer {
  url: string;
  dataDir: string;
  /** Runs SQL as the database owner; answers the unaligned rows. */
  sql(statement: string): string;
  stop(): Promise<void>;
}

function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const probe = createServer();
    probe.once("error", fail);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address() as { port: number };
      probe.close(() => ok(port));
    });
  });
}

export function serverBinary(): string {
  const bin = process.env.VELMORA_SERVER_BIN ?? join(ROOT, "build/server/velmora-server");
  if (!existsSync(bin)) throw new Error(`velmora-server not found at ${bin}: run scripts/build or set VELMORA_SERVER_BIN`);
  return bin;
}

/**
 * A copy of the built page that talks to this server: the backend address
 * and the publishable key are the two values a build leaves to its host.
 */
function pageFor(url: string, key: string, into: string): string {
  const dist = process.env.E2E_WEB_DIST ?? join(APP, "dist");
  if (!existsSync(join(dist, "index.html"))) throw new Error(`no page build at ${dist}: run scripts/build`);
  cpSync(dist, into, { recursive: true });
  const assets = join(into, "assets");
  for (const name of readdirSync(assets).filter((n) => n.endsWith(".js"))) {
    const file = join(assets, name);
    const text = readFileSync(file, "utf8");
    if (text.includes(BUILT_BACKEND) || text.includes(KEY_PLACEHOLDER)) writeFileSync(file, text.replaceAll(BUILT_BACKEND, url).replaceAll(KEY_PLACEHOLDER, key));
  }
  return into;
}

async function waitUntilUp(url: string, child: ChildProcess, log: () => string): Promise<void> {
  for (let attempt = 0; attempt < 600; attempt++) {
    if (child.exitCode !== null) throw new Error(`velmora-server exited (${child.exitCode}):\n${log()}`);
    try {
      const res = await fetch(`${url}/auth/v1/health`);
      if (res.status < 500) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`velmora-server did not answer:\n${log()}`);
}

/** A throwaway server on its own embedded database, serving the page. */
export async function startServer(): Promise<TestServer> {
  const bin = serverBinary();
  const dataDir = mkdtempSync(join(tmpdir(), "velmora-access-"));
  // the embedded database runs as the postgres account, which must be able to enter it
  chmodSync(dataDir, 0o711);
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const env = { ...process.env, VELMORA_DATA_DIR: join(dataDir, "data"), VELMORA_LISTEN: `127.0.0.1:${port}`, VELMORA_SITE_URL: url, VELMORA_LOG_LEVEL: "warn" };
  const keys = execFileSync(bin, ["keys"], { env, encoding: "utf8" });
  const key = /PUBLISHABLE_KEY=(\S+)/.exec(keys)?.[1];
  if (!key) throw new Error(`velmora-server keys printed no publishable key:\n${keys}`);
  const web = pageFor(url, key, join(dataDir, "web"));
  let output = "";
  const child = spawn(bin, ["serve"], { env: { ...env, VELMORA_WEB_DIR: web }, stdio: ["ignore", "pipe", "pipe"] });
  child.stdout!.on("data", (d) => (output += d));
  child.stderr!.on("data", (d) => (output += d));
  await waitUntilUp(url, child, () => output);
  const socketDir = join(dataDir, "data", "run");
  return {
    url,
    dataDir: join(dataDir, "data"),
    sql: (statement) => execFileSync("psql", ["-h", socketDir, "-p", "5432", "-U", "postgres", "-d", "postgres", "-v", "ON_ERROR_STOP=1", "-Atqc", statement], { encoding: "utf8" }).trim(),
    stop: async () => {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 15_000);
        await exited;
        clearTimeout(timer);
      }
      // a server that was killed leaves its embedded database running
      const cluster = join(dataDir, "data", "postgres");
      if (existsSync(join(cluster, "postmaster.pid"))) {
        try {
          execFileSync("su", ["postgres", "-s", "/bin/sh", "-c", `/usr/lib/postgresql/15/bin/pg_ctl stop -m fast -D '${cluster}'`], { stdio: "ignore" });
        } catch {
          // already stopped
        }
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

function mimeTexts(eml: string): string[] {
  const texts = [eml];
  for (const m of eml.matchAll(/Content-Transfer-Encoding: base64\r?\n\r?\n([A-Za-z0-9+/=\r\n]+)/g)) texts.push(Buffer.from(m[1]!.replace(/\s/g, ""), "base64").toString("utf8"));
  return texts;
}

/** The newest link of the e-mails sent to `to`, read from the outbox folder. */
export function lastLinkTo(server: TestServer, to: string): string {
  const outbox = join(server.dataDir, "outbox");
  const links: string[] = [];
  for (const name of existsSync(outbox) ? readdirSync(outbox).filter((n) => n.endsWith(".eml")).sort() : []) {
    const eml = readFileSync(join(outbox, name), "utf8");
    if (!new RegExp(`^To: .*${to.replace(/[.+]/g, "\\$&")}`, "mi").test(eml)) continue;
    for (const text of mimeTexts(eml)) {
      const link = /https?:\/\/[^\s"<>]+\/confirm\?next=[^\s"<>]+/.exec(text)?.[0];
      if (link) {
        links.push(link.replaceAll("&amp;", "&"));
        break;
      }
    }
  }
  const link = links.at(-1);
  if (!link) throw new Error(`no e-mail link to ${to} in ${outbox}`);
  return link;
}

const BASE32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

/** RFC 6238 code (SHA-1, 6 digits, 30 s) of a base32 secret for the given step. */
export function totp(secret: string, step: number): string {
  let bits = "";
  for (const ch of secret.replace(/[\s=]/g, "").toUpperCase()) bits += BASE32.indexOf(ch).toString(2).padStart(5, "0");
  const key = Buffer.from(bits.match(/.{8}/g)!.map((b) => parseInt(b, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(step));
  const mac = createHmac("sha1", key).update(counter).digest();
  const offset = mac[mac.length - 1]! & 0xf;
  return String((mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000).padStart(6, "0");
}

export const stepNow = () => Math.floor(Date.now() / 30_000);
