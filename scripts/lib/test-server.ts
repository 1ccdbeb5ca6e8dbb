// Starts and stops a throwaway velmora-server for tests: its own data directory (so its own
// embedded PostgreSQL), the port it was started on, nothing of the caller's VELMORA_*
// settings. The browser suites (e2e/) and the server's integration tests start theirs here;
// shell stages use test-server.sh, which follows the same rules.
//
// The port: the server binds the one it is given and exits when that is taken, so a start
// that loses its port to another process is retried on another one. Nothing probes for a
// free port first, which could not keep it free until the server binds it. Candidates lie
// below the kernel's range for outgoing connections, which never take them by chance.
import { execFile, execFileSync, spawn, type ChildProcess } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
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
  /**
   * Called before each start with the address the server is about to listen on; answers
   * more settings for that start (a page built for that address, say). The publishable key
   * is already known then.
   */
  beforeStart?: (start: { url: string; publishableKey: string; tempDir: string }) => Record<string, string>;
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

/** The lower end of the kernel's range for outgoing connections (32768 when unreadable). */
function outgoingPortsFrom(): number {
  try {
    return Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]) || 32768;
  } catch {
    return 32768;
  }
}

export function candidatePort(): number {
  const top = Math.max(outgoingPortsFrom(), 20_001);
  return 20_000 + Math.floor(Math.random() * (top - 20_000));
}

/** The server's answer when another process holds its port. */
export function lostPort(log: string): boolean {
  return /cannot listen on .*(address already in use|in use)/i.test(log);
}

function parseKeys(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const line of text.split("\n")) {
    const eq = line.indexOf("=");
    if (eq > 0) out[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return out;
}

type Started = { child: ChildProcess; output: () => string } | "port taken";

/**
 * Healthy and ours: another server that holds the port answers its health check too, but
 * refuses our publishable key (every data directory makes its own).
 */
async function upAndOurs(url: string, publishableKey: string): Promise<boolean> {
  try {
    if (!(await fetch(`${url}/health`)).ok) return false;
    return (await fetch(`${url}/auth/v1/settings`, { headers: { apikey: publishableKey } })).ok;
  } catch {
    return false; // not listening yet
  }
}

async function startOnce(bin: string, args: string[], env: NodeJS.ProcessEnv, url: string, publishableKey: string): Promise<Started> {
  let output = "";
  const child = spawn(bin, ["serve", ...args], { env, stdio: ["ignore", "pipe", "pipe"] });
  child.stdout?.on("data", (d: Buffer) => (output += d.toString()));
  child.stderr?.on("data", (d: Buffer) => (output += d.toString()));
  const exited = new Promise<void>((ok) => child.once("exit", () => ok()));
  const deadline = Date.now() + 120_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) {
      await exited;
      if (lostPort(output)) return "port taken";
      throw new Error(`velmora-server exited (${child.exitCode ?? child.signalCode}):\n${output}`);
    }
    if (await upAndOurs(url, publishableKey)) return { child, output: () => output };
    await new Promise((r) => setTimeout(r, 100));
  }
  await stopChild(child);
  throw new Error(`velmora-server did not become healthy:\n${output}`);
}

async function stopChild(child: ChildProcess): Promise<void> {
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

const ATTEMPTS = 8;

/** A server of its own, healthy and with its keys read. */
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
    for (let attempt = 1; attempt <= ATTEMPTS; attempt++) {
      const port = candidatePort();
      const url = `http://127.0.0.1:${port}`;
      const env = { ...baseEnv, VELMORA_LISTEN: `127.0.0.1:${port}` };
      Object.assign(env, options.beforeStart?.({ url, publishableKey, tempDir }));
      const started = await startOnce(bin, options.args ?? [], env, url, publishableKey);
      if (started === "port taken") continue;
      const { child, output } = started;
      return {
        url,
        publishableKey,
        serviceKey: keys.VELMORA_SERVICE_KEY ?? "",
        jwtSecret: keys.VELMORA_JWT_SECRET ?? "",
        dataDir,
        socketDir,
        log: output,
        sql: (statement) =>
          execFileSync("psql", ["-X", "-h", socketDir, "-U", "postgres", "-d", "postgres", "-v", "ON_ERROR_STOP=1", "-Atqc", statement], { encoding: "utf8" }).trim(),
        stop: async () => {
          await stopChild(child);
          removeAll();
        },
      };
    }
    throw new Error(`velmora-server found no free port in ${ATTEMPTS} attempts`);
  } catch (e) {
    removeAll();
    throw e;
  }
}
