// A velmora-server that a test controls further than the shared launcher
// (scripts/lib/test-server.ts) lets it: on a given data directory (a restored one), with its
// exit status (a server that gives up) and its output at hand. Same rules otherwise: nothing of
// the caller's VELMORA_* settings, port 0 and the port read from the ready line, the data
// removed at stop.
import { execFile, execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { serverBinary, stopChild, waitUntilReady } from "../../../scripts/lib/test-server.ts";

const run = promisify(execFile);

export interface OwnServer {
  url: string;
  publishableKey: string;
  serviceKey: string;
  jwtSecret: string;
  dataDir: string;
  /** Directory of the embedded cluster's Unix socket (psql -h). */
  socketDir: string;
  /** Settles with the exit code (or the signal's name) once the server has exited. */
  exited: Promise<number | string | null>;
  /** What the server has printed so far. */
  output(): string;
  /** Stops the server (if still running) and removes its data. */
  stop(): Promise<void>;
}

/** The environment of a velmora-server command on `dataDir`: none of the caller's settings. */
export function serverEnv(dataDir: string, settings: Record<string, string> = {}): NodeJS.ProcessEnv {
  return {
    ...Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("VELMORA_"))),
    VELMORA_DATA_DIR: dataDir,
    VELMORA_LOG_LEVEL: process.env.VELMORA_TEST_LOG_LEVEL ?? "warn",
    ...settings,
  };
}

function parseKeys(text: string): Record<string, string> {
  return Object.fromEntries(
    text
      .split("\n")
      .filter((l) => l.indexOf("=") > 0)
      .map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]),
  );
}

/** A server killed or given up may leave its cluster running; stop it so the directory can go. */
function stopLeftoverCluster(dataDir: string): void {
  const cluster = join(dataDir, "postgres");
  if (!existsSync(join(cluster, "postmaster.pid"))) return;
  const pgCtl = `${process.env.VELMORA_PG_BIN_DIR ?? "/usr/lib/postgresql/15/bin"}/pg_ctl`;
  try {
    if (process.getuid?.() === 0) execFileSync("su", ["postgres", "-s", "/bin/sh", "-c", `'${pgCtl}' stop -m fast -D '${cluster}'`], { stdio: "ignore" });
    else execFileSync(pgCtl, ["stop", "-m", "fast", "-D", cluster], { stdio: "ignore" });
  } catch {
    // not running
  }
}

export async function launchServer(options: { dataDir?: string; settings?: Record<string, string>; args?: string[] } = {}): Promise<OwnServer> {
  const bin = serverBinary();
  let dataDir = options.dataDir;
  let removeDir = dataDir;
  if (!dataDir) {
    const tempDir = mkdtempSync(join(tmpdir(), "velmora-own-"));
    chmodSync(tempDir, 0o711); // the cluster runs as postgres when we are root
    dataDir = join(tempDir, "data");
    removeDir = tempDir;
  }
  const removeAll = () => {
    stopLeftoverCluster(dataDir);
    rmSync(removeDir!, { recursive: true, force: true });
  };
  try {
    const baseEnv = serverEnv(dataDir, options.settings);
    const keys = parseKeys((await run(bin, ["keys", "--secrets"], { env: baseEnv })).stdout);
    let output = "";
    const child = spawn(bin, ["serve", ...(options.args ?? [])], { env: { ...baseEnv, VELMORA_LISTEN: "127.0.0.1:0" }, stdio: ["ignore", "pipe", "pipe"] });
    child.stdout?.on("data", (d: Buffer) => (output += d.toString()));
    child.stderr?.on("data", (d: Buffer) => (output += d.toString()));
    const exited = new Promise<number | string | null>((r) => child.once("exit", (code, signal) => r(code ?? signal)));
    const port = await waitUntilReady(child, () => output);
    return {
      url: `http://127.0.0.1:${port}`,
      publishableKey: keys.VELMORA_PUBLISHABLE_KEY ?? "",
      serviceKey: keys.VELMORA_SERVICE_KEY ?? "",
      jwtSecret: keys.VELMORA_JWT_SECRET ?? "",
      dataDir,
      socketDir: join(dataDir, "run"),
      exited,
      output: () => output,
      stop: async () => {
        await stopChild(child);
        removeAll();
      },
    };
  } catch (e) {
    removeAll();
    throw e;
  }
}
