// The embedded database dies under load (SIGKILL of the postmaster, as the OOM killer does):
// the server brings it back on its own, answers 503 with Retry-After while it is gone (never
// libpq's text with the data directory's socket path), and loses no acknowledged write.
// After restarts that keep failing it exits non-zero so that an outer supervisor takes over.
//
// To hold the outage open for as long as the test needs, one backend of the dead postmaster
// is kept stopped (SIGSTOP): it stays attached to the old shared memory, so PostgreSQL
// refuses to start again until that backend is gone (as after a real crash, for a moment).
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, describe, expect, it } from "vitest";
import { signToken } from "./helpers.ts";
import { launchServer, type OwnServer as RunningServer } from "./own_server.ts";

const run = promisify(execFile);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function psql(srv: RunningServer, sql: string): Promise<string> {
  const { stdout } = await run("psql", ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", srv.socketDir, "-U", "postgres", "-d", "postgres", "-c", sql]);
  return stdout.trim();
}

function postmasterPid(srv: RunningServer): number {
  return Number(readFileSync(join(srv.dataDir, "postgres", "postmaster.pid"), "utf8").split("\n")[0]);
}

/** A psql session held open; its backend is the one kept stopped. */
async function heldBackend(srv: RunningServer): Promise<{ pid: number; child: ChildProcess }> {
  const child = spawn("psql", ["-X", "-q", "-A", "-t", "-h", srv.socketDir, "-U", "postgres", "-d", "postgres"], {
    stdio: ["pipe", "pipe", "ignore"],
  });
  const pid = await new Promise<number>((resolve, reject) => {
    let out = "";
    child.stdout!.on("data", (d: Buffer) => {
      out += d.toString();
      const line = out.split("\n").find((l) => /^\d+$/.test(l.trim()));
      if (line) resolve(Number(line.trim()));
    });
    child.once("exit", () => reject(new Error("psql ended before it said its backend's pid")));
    child.stdin!.write("select pg_backend_pid();\n");
  });
  return { pid, child };
}

function killQuietly(pid: number, signal: NodeJS.Signals) {
  try {
    process.kill(pid, signal);
  } catch {
    // already gone
  }
}

/** Waits until a new postmaster runs (its pid file names another process) and /health is 200. */
async function waitForRestart(srv: RunningServer, old: number, timeoutMs: number): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    let pid = old;
    try {
      pid = postmasterPid(srv);
    } catch {
      // being rewritten
    }
    if (pid !== old && (await fetch(`${srv.url}/health`).catch(() => null))?.status === 200) return;
    await sleep(200);
  }
  throw new Error(`the embedded database was not started again:\n${srv.output()}`);
}

/** Inserts numbered rows until stopped; remembers which ids were acknowledged (201). */
function insertLoad(srv: RunningServer, workers: number) {
  let next = 1;
  let running = true;
  const acknowledged = new Set<number>();
  const statuses = new Map<number, number>();
  const loops = Array.from({ length: workers }, async () => {
    while (running) {
      const id = next++;
      let status = 0;
      try {
        const res = await fetch(`${srv.url}/rest/v1/outage_writes`, {
          method: "POST",
          headers: { apikey: srv.serviceKey, "content-type": "application/json", prefer: "return=minimal" },
          body: JSON.stringify({ id, note: `write ${id}` }),
          signal: AbortSignal.timeout(20_000),
        });
        status = res.status;
        await res.arrayBuffer();
      } catch {
        status = -1;
      }
      statuses.set(status, (statuses.get(status) ?? 0) + 1);
      if (status === 201) acknowledged.add(id);
      else await sleep(50);
    }
  });
  return {
    acknowledged,
    statuses,
    stop: async () => {
      running = false;
      await Promise.all(loops);
    },
  };
}

const servers: RunningServer[] = [];
const stopped: number[] = [];
afterAll(async () => {
  for (const pid of stopped) killQuietly(pid, "SIGKILL");
  await Promise.all(servers.map((s) => s.stop()));
});

describe("embedded database outage", () => {
  async function serverWithTable(settings: Record<string, string> = {}): Promise<RunningServer> {
    const srv = await launchServer({ settings });
    servers.push(srv);
    await psql(
      srv,
      `create table public.outage_writes (id int primary key, note text not null);
       grant select, insert on public.outage_writes to service_role;
       notify pgrst, 'reload schema';`,
    );
    // The table is known to the REST layer once the schema has been reloaded.
    for (let i = 0; ; i++) {
      const res = await fetch(`${srv.url}/rest/v1/outage_writes?select=id&limit=1`, { headers: { apikey: srv.serviceKey } });
      if (res.status === 200) return srv;
      expect(i).toBeLessThan(50);
      await sleep(100);
    }
  }

  it("restarts a killed postmaster under load and keeps every acknowledged write", async () => {
    const srv = await serverWithTable();
    const load = insertLoad(srv, 4);
    while (load.acknowledged.size < 50) await sleep(20);

    const postmaster = postmasterPid(srv);
    process.kill(postmaster, "SIGKILL");
    await waitForRestart(srv, postmaster, 60_000);

    const ackedAtRecovery = load.acknowledged.size;
    const deadline = Date.now() + 20_000;
    while (load.acknowledged.size < ackedAtRecovery + 50 && Date.now() < deadline) await sleep(50);
    await load.stop();
    expect(load.acknowledged.size).toBeGreaterThan(ackedAtRecovery);

    // Every write that was answered 201 is there after the crash and recovery.
    const present = new Set((await psql(srv, "select id from public.outage_writes")).split("\n").filter(Boolean).map(Number));
    const lost = [...load.acknowledged].filter((id) => !present.has(id));
    expect(lost).toEqual([]);
    // Only two answers: stored, or "not reachable right now".
    expect([...load.statuses.keys()].filter((s) => s !== 201 && s !== 503)).toEqual([]);
  }, 150_000);

  it("answers 503 with Retry-After and no libpq text from every service while the database is down", async () => {
    const srv = await serverWithTable();
    const token = signToken(
      { sub: "00000000-0000-4000-8000-0000000000d1", role: "authenticated", aud: "authenticated", exp: Math.floor(Date.now() / 1000) + 3600 },
      srv.jwtSecret,
    );
    let attempt = 0;
    // One request per service, each of which reaches the database.
    const probes: Record<string, () => Promise<Response>> = {
      rest: () => fetch(`${srv.url}/rest/v1/outage_writes?select=id&limit=1`, { headers: { apikey: srv.serviceKey } }),
      auth: () =>
        fetch(`${srv.url}/auth/v1/token?grant_type=password`, {
          method: "POST",
          headers: { apikey: srv.publishableKey, "content-type": "application/json" },
          body: JSON.stringify({ email: `nobody-${++attempt}@example.test`, password: "not the password" }),
        }),
      storage: () =>
        fetch(`${srv.url}/storage/v1/object/list/post-media`, {
          method: "POST",
          headers: { apikey: srv.serviceKey, "content-type": "application/json" },
          body: JSON.stringify({ prefix: "" }),
        }),
      functions: () =>
        fetch(`${srv.url}/functions/v1/session-info`, {
          method: "POST",
          headers: { apikey: srv.publishableKey, authorization: `Bearer ${token}`, "content-type": "application/json" },
          body: "{}",
        }),
    };
    const healthy: Record<string, number> = {};
    for (const [name, probe] of Object.entries(probes)) healthy[name] = (await probe()).status;
    expect(healthy).toEqual({ rest: 200, auth: 400, storage: 200, functions: 200 });

    // The outage lasts until the stopped backend of the dead postmaster is gone.
    const held = await heldBackend(srv);
    killQuietly(held.pid, "SIGSTOP");
    stopped.push(held.pid);
    const postmaster = postmasterPid(srv);
    process.kill(postmaster, "SIGKILL");

    for (const [name, probe] of Object.entries(probes)) {
      let res = await probe();
      // A pooled connection whose backend has not yet noticed may answer once more.
      for (let i = 0; res.status === healthy[name] && i < 20; i++) {
        await sleep(100);
        res = await probe();
      }
      const body = await res.text();
      expect({ name, status: res.status, body }).toMatchObject({ name, status: 503 });
      expect(res.headers.get("retry-after"), name).toBe("5");
      for (const leak of [srv.dataDir, ".s.PGSQL", "socket", "connection to server", "Connection refused"])
        expect(body, `${name} shows libpq's text`).not.toContain(leak);
      expect(body, name).toContain("The database is not reachable right now");
    }
    expect((await fetch(`${srv.url}/health`)).status).toBe(503);

    // The old backend goes; the server starts the database again on its own.
    killQuietly(held.pid, "SIGKILL");
    held.child.kill("SIGKILL");
    await waitForRestart(srv, postmaster, 60_000);
    for (const [name, probe] of Object.entries(probes)) expect((await probe()).status, name).toBe(healthy[name]);
  }, 150_000);

  it("exits non-zero with a clear message after restarts keep failing", async () => {
    const srv = await launchServer({ settings: { VELMORA_DB_WATCHDOG_MS: "200" } });
    servers.push(srv);
    const held = await heldBackend(srv);
    killQuietly(held.pid, "SIGSTOP");
    stopped.push(held.pid);
    process.kill(postmasterPid(srv), "SIGKILL");

    let timer: NodeJS.Timeout | undefined;
    const code = await Promise.race([srv.exited, new Promise((r) => (timer = setTimeout(() => r("still running"), 60_000)))]);
    clearTimeout(timer);
    killQuietly(held.pid, "SIGKILL");
    held.child.kill("SIGKILL");
    expect(code).not.toBe("still running");
    expect(code).not.toBe(0);
    expect(srv.output()).toMatch(/could not be restarted/);
  }, 90_000);
});
