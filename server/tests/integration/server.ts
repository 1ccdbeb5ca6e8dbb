// Starts and stops a real velmora-server for tests through the launcher the browser suites
// share (scripts/lib/test-server.ts), with the settings these tests need and the fixture SQL
// loaded as the cluster's superuser.
import { execFile } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startTestServer } from "../../../scripts/lib/test-server.ts";

const run = promisify(execFile);
const here = fileURLToPath(new URL(".", import.meta.url));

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
  const server = await startTestServer({
    name: "velmora-it",
    settings: {
      VELMORA_WEB_DIR: join(here, "fixtures/web"),
      VELMORA_MAX_BODY_BYTES: String(1 << 20),
      // More than one network thread even on a small machine, so the tests meet the races.
      VELMORA_IO_THREADS: "2",
      ...settings,
    },
  });
  try {
    const fixtures = join(here, "fixtures");
    const sql = readdirSync(fixtures).filter((f) => f.endsWith(".sql")).sort().map((f) => join(fixtures, f));
    await loadSql(server.socketDir, sql);
  } catch (e) {
    await server.stop();
    throw e;
  }
  // plain data only: the global setup hands it to every test file
  const { url, publishableKey, serviceKey, jwtSecret, dataDir, socketDir, stop } = server;
  return { url, publishableKey, serviceKey, jwtSecret, dataDir, socketDir, stop };
}
