// Starts and stops a throwaway velmora-server for tests: its own data directory (so its own
// embedded PostgreSQL), the port it was started on, nothing of the caller's VELMORA_*
// settings. The browser suites (e2e/) and the server's integration tests start theirs here;
// shell stages use test-server.sh, which follows the same rules.
//
// The port: the server listens on port 0, so the system gives it one that no other process
// holds, and the launcher reads that port from the server's ready line. Nothing probes for a
// free port first, which could not keep it free until the server binds it.
import { execFile, execFileSync, spawn, type ChildProcess } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
export const REPO = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");

export interface LaunchOptions {
  /** Prefix of the temporary directory's name. */
  name?: string;
  /** Arguments after `serve`, e.g. ["--demo"]. */
  args?: string[];
  /** VELMORA_* settings beside the data directory and the listen address. */
  settings?: Record<string, string>;
  /** Called before the start with what is known then; answers more settings for it. */
  beforeStart?: (start: { publishableKey: string; tempDir: string }) => Record<string, string>;
  /**
   * Called once the server has said where it listens, before the launch resolves: for what
   * needs the address (a page built for it, say, in a folder named in `settings`).
   */
  whenReady?: (ready: { url: string; publishableKey: string; tempDir: string }) => void;
}

export interface TestServer {
  url: string;
  publishableKey: string;
  serviceKey: string;
  jwtSecret: string;
  dataDir: string;
  /** Directory of the embedded cluster's Unix socket (psql -h). */
  socketDir: string;
  /** What the server printed so far. */
  log(): string;
  /** Runs SQL as the database owner; answers the unaligned rows. */
  sql(statement: string): string;
  stop(): Promise<void>;
}

export function serverBinary(): string {
  const bin = process.env.VELMORA_SERVER_BIN ?? join(REPO, process.env.BUILD_DIR ?? "build", "server/velmora-server");
  if (!existsSync(bin)) throw new Error(`velmora-server not found at ${bin}: run scripts/build or set VELMORA_SERVER_BIN`);
  return bin;
}

/** The line the server prints once it serves: "velmora-server listening on HOST:PORT (SITE URL)". */
const READY_LINE = /^velmora-server listening on 127\.0\.0\.1:(\d+) /m;

/** The port named in the server's ready line, if it has printed it yet. */
export function readyPort(output: string): number | undefined {
  const match = READY_LINE.exec(output);
  return match ? Number(match[1]) : undefined;
}

/**
 * Waits until the child prints its ready line and answers the port in it; throws with the
 * server's output when it exits first or stays silent for two minutes (and then stops it).
 */
export async function waitUntilReady(child: ChildProcess, output: () => string): Promise<number> {
  const exited = new Promise<void>((ok) => child.once("exit", () => ok()));
  const deadline = Date.now() + 120_000;
  while (Date.now() < deadline) {
    const port = readyPort(output());
    if (port !== undefined) return port;
    if (child.exitCode !== null || child.signalCode !== null) {
      await exited;
      throw new Error(`velmora-server exited (${child.exitCode ?? child.signalCode}):\n${output()}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  await stopChild(child);
  throw new Error(`velmora-server did not become ready:\n${output()}`);
}

function parseKeys(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const line of text.split("\n")) {
    const eq = line.indexOf("=");
    if (eq > 0) out[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return out;
}

export async function stopChild(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  // A pending timer would keep the test run alive after the server has gone.
  let timer: NodeJS.Timeout | undefined;
  const late = new Promise<"late">((r) => (timer = setTimeout(() => r("late"), 30_000)));
  if ((await Promise.race([exited, late])) === "late") {
    child.kill("SIGKILL");
    await exited;
  }
  clearTimeout(timer);
}

/** A killed server leaves its embedded cluster running; stop it so the directory can go. */
function stopLeftoverCluster(dataDir: string): void {
  const cluster = join(dataDir, "postgres");
  if (!existsSync(join(cluster, "postmaster.pid"))) return;
  const pgCtl = `${process.env.VELMORA_PG_BIN_DIR ?? "/usr/lib/postgresql/15/bin"}/pg_ctl`;
  try {
    if (process.getuid?.() === 0) execFileSync("su", ["postgres", "-s", "/bin/sh", "-c", `'${pgCtl}' stop -m fast -D '${cluster}'`], { stdio: "ignore" });
    else execFileSync(pgCtl, ["stop", "-m", "fast", "-D", cluster], { stdio: "ignore" });
  } catch {
    // already stopped
  }
}

/** A server of its own, ready and with its keys read. */
export async function startTestServer(options: LaunchOptions = {}): Promise<TestServer> {
  const bin = serverBinary();
  const tempDir = mkdtempSync(join(tmpdir(), `${options.name ?? "velmora-test"}-`));
  // the embedded cluster runs as the postgres account when we are root; it must reach its directory
  chmodSync(tempDir, 0o711);
  const dataDir = join(tempDir, "data");
  const socketDir = join(dataDir, "run");
  const baseEnv: NodeJS.ProcessEnv = {
    ...Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("VELMORA_"))),
    VELMORA_DATA_DIR: dataDir,
    VELMORA_LOG_LEVEL: process.env.VELMORA_TEST_LOG_LEVEL ?? "warn",
    ...options.settings,
  };
  const removeAll = () => {
    stopLeftoverCluster(dataDir);
    rmSync(tempDir, { recursive: true, force: true });
  };

  try {
    // the keys are made once in the data directory and do not depend on the address
    const keys = parseKeys((await run(bin, ["keys", "--secrets"], { env: baseEnv })).stdout);
    const publishableKey = keys.VELMORA_PUBLISHABLE_KEY;
    if (!publishableKey) throw new Error("velmora-server keys printed no publishable key");
    let output = "";
    const env = { ...baseEnv, VELMORA_LISTEN: "127.0.0.1:0", ...options.beforeStart?.({ publishableKey, tempDir }) };
    const child = spawn(bin, ["serve", ...(options.args ?? [])], { env, stdio: ["ignore", "pipe", "pipe"] });
    child.stdout?.on("data", (d: Buffer) => (output += d.toString()));
    child.stderr?.on("data", (d: Buffer) => (output += d.toString()));
    const stop = async () => {
      await stopChild(child);
      removeAll();
    };
    let url: string;
    try {
      url = `http://127.0.0.1:${await waitUntilReady(child, () => output)}`;
      options.whenReady?.({ url, publishableKey, tempDir });
    } catch (e) {
      await stopChild(child);
      throw e;
    }
    return {
      url,
      publishableKey,
      serviceKey: keys.VELMORA_SERVICE_KEY ?? "",
      jwtSecret: keys.VELMORA_JWT_SECRET ?? "",
      dataDir,
      socketDir,
      log: () => output,
      sql: (statement) =>
        execFileSync("psql", ["-X", "-h", socketDir, "-U", "postgres", "-d", "postgres", "-v", "ON_ERROR_STOP=1", "-Atqc", statement], { encoding: "utf8" }).trim(),
      stop,
    };
  } catch (e) {
    removeAll();
    throw e;
  }
}
