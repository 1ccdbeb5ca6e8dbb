// Starts and stops a real velmora-server for tests: a throwaway data directory (its own
// embedded PostgreSQL), a free port, the fixture SQL loaded as the cluster's superuser.
import { spawn, execFile, type ChildProcess } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
const here = fileURLToPath(new URL(".", import.meta.url));
const repo = resolve(here, "../../..");

export interface ServerInfo {
  url: string;
  publishableKey: string;
  serviceKey: string;
  jwtSecret: string;
  dataDir: string;
  /** Directory of the embedded cluster's Unix socket (psql -h). */
  socketDir: string;
}

export interface RunningServer extends ServerInfo {
  stop(): Promise<void>;
}

function serverBinary(): string {
  const bin = process.env.VELMORA_SERVER_BIN ?? join(repo, "build/server/velmora-server");
  if (!existsSync(bin)) throw new Error(`velmora-server not found at ${bin} (set VELMORA_SERVER_BIN)`);
  return bin;
}

async function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const probe = createServer();
    probe.once("error", fail);
    probe.listen(0, "127.0.0.1", () => {
      const address = probe.address();
      const port = typeof address === "object" && address ? address.port : 0;
      probe.close(() => ok(port));
    });
  });
}

async function waitForHealth(url: string, child: ChildProcess, log: () => string): Promise<void> {
  const deadline = Date.now() + 90_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`velmora-server exited with ${child.exitCode}:\n${log()}`);
    try {
      const res = await fetch(`${url}/health`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`velmora-server did not become healthy:\n${log()}`);
}

function parseKeys(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const line of text.split("\n")) {
    const eq = line.indexOf("=");
    if (eq > 0) out[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return out;
}

/** Runs SQL files as the cluster's superuser over the Unix socket. */
export async function loadSql(socketDir: string, files: string[]): Promise<void> {
  for (const file of files) {
    try {
      await run("psql", ["-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", socketDir, "-U", "postgres", "-d", "postgres", "-f", file]);
    } catch (e) {
      const err = e as { stderr?: string };
      throw new Error(`fixture ${file} failed: ${err.stderr ?? String(e)}`);
    }
  }
}

/** A server of its own; `settings` adds or overrides VELMORA_* settings (e.g. a mode to test). */
export async function startServer(settings: Record<string, string> = {}): Promise<RunningServer> {
  const bin = serverBinary();
  const dataDir = mkdtempSync(join(tmpdir(), "velmora-it-"));
  const port = await freePort();
  const env: NodeJS.ProcessEnv = {
    ...Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("VELMORA_"))),
    VELMORA_DATA_DIR: dataDir,
    VELMORA_LISTEN: `127.0.0.1:${port}`,
    VELMORA_WEB_DIR: join(here, "fixtures/web"),
    VELMORA_LOG_LEVEL: process.env.VELMORA_TEST_LOG_LEVEL ?? "warn",
    VELMORA_MAX_BODY_BYTES: String(1 << 20),
    // More than one network thread even on a small machine, so the tests meet the races.
    VELMORA_IO_THREADS: "2",
    ...settings,
  };
  let output = "";
  const child = spawn(bin, ["serve"], { env, stdio: ["ignore", "pipe", "pipe"] });
  child.stdout?.on("data", (d: Buffer) => (output += d.toString()));
  child.stderr?.on("data", (d: Buffer) => (output += d.toString()));
  const url = `http://127.0.0.1:${port}`;

  const stop = async () => {
    if (child.exitCode === null) {
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      // A pending timer would keep the test run alive after the server has gone.
      let timer: NodeJS.Timeout | undefined;
      await Promise.race([exited, new Promise((r) => (timer = setTimeout(r, 30_000)))]);
      clearTimeout(timer);
    }
    rmSync(dataDir, { recursive: true, force: true });
  };

  try {
    await waitForHealth(url, child, () => output);
    const { stdout } = await run(bin, ["keys", "--secrets"], { env });
    const keys = parseKeys(stdout);
    const socketDir = join(dataDir, "run");
    const fixtures = join(here, "fixtures");
    const sql = readdirSync(fixtures).filter((f) => f.endsWith(".sql")).sort().map((f) => join(fixtures, f));
    await loadSql(socketDir, sql);
    return {
      url,
      publishableKey: keys.VELMORA_PUBLISHABLE_KEY ?? "",
      serviceKey: keys.VELMORA_SERVICE_KEY ?? "",
      jwtSecret: keys.VELMORA_JWT_SECRET ?? "",
      dataDir,
      socketDir,
      stop,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}
