// `velmora-server backup FILE` while the server runs and writes keep coming, then
// `velmora-server restore FILE` into a new data directory: a server started there answers the
// same rows and serves the same file bytes. A failed backup leaves no file behind, and restore
// never touches a data directory that holds anything.
import { execFile } from "node:child_process";
import { randomBytes, randomUUID } from "node:crypto";
import { chmodSync, existsSync, mkdtempSync, readdirSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, describe, expect, it } from "vitest";
import { serverBinary } from "../../../scripts/lib/test-server.ts";
import { launchServer, serverEnv, type OwnServer as RunningServer } from "./own_server.ts";

const run = promisify(execFile);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const PG_BIN = "/usr/lib/postgresql/15/bin";

async function velmora(args: string[], env: NodeJS.ProcessEnv): Promise<{ code: number; stdout: string; stderr: string }> {
  try {
    const { stdout, stderr } = await run(serverBinary(), args, { env, maxBuffer: 16 << 20 });
    return { code: 0, stdout, stderr };
  } catch (e) {
    const err = e as { code?: number; stdout?: string; stderr?: string };
    return { code: typeof err.code === "number" ? err.code : -1, stdout: err.stdout ?? "", stderr: err.stderr ?? String(e) };
  }
}

async function psql(srv: RunningServer, sql: string): Promise<string> {
  const { stdout } = await run("psql", ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", srv.socketDir, "-U", "postgres", "-d", "postgres", "-c", sql]);
  return stdout.trim();
}

/** A whole JPEG (the bucket takes checked JPEGs only) of `size` bytes, its image data random. */
function jpeg(size: number): Buffer {
  const head = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xff, 0xc0, 0x00, 0x0b, 8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0xff, 0xda, 0x00, 0x08, 1, 1, 0, 0, 0x3f, 0]);
  const data = randomBytes(Math.max(1, size - head.length - 2)).map((b) => (b === 0xff ? 0xfe : b));
  return Buffer.concat([head, data, Buffer.from([0xff, 0xd9])]);
}

async function upload(srv: RunningServer, name: string, bytes: Buffer): Promise<number> {
  const res = await fetch(`${srv.url}/storage/v1/object/post-media/${name}`, {
    method: "POST",
    headers: { apikey: srv.serviceKey, "content-type": "image/jpeg" },
    body: new Uint8Array(bytes),
  });
  await res.arrayBuffer();
  return res.status;
}

async function download(srv: RunningServer, name: string): Promise<{ status: number; bytes: Buffer }> {
  const res = await fetch(`${srv.url}/storage/v1/object/post-media/${name}`, { headers: { apikey: srv.serviceKey } });
  return { status: res.status, bytes: Buffer.from(await res.arrayBuffer()) };
}

async function rows(srv: RunningServer, table: string): Promise<unknown[]> {
  const res = await fetch(`${srv.url}/rest/v1/${table}?select=*`, { headers: { apikey: srv.serviceKey } });
  expect(res.status, `${table}: ${res.status}`).toBe(200);
  const list = (await res.json()) as unknown[];
  return list.map((r) => JSON.stringify(r)).sort();
}

const cleanup: Array<() => Promise<void> | void> = [];
afterAll(async () => {
  for (const step of cleanup.reverse()) await step();
});

describe("backup and restore", () => {
  it("restores a backup taken under load into a new data directory that serves the same rows and files", async () => {
    const a = await launchServer({ args: ["--demo"] });
    cleanup.push(() => a.stop());
    await psql(
      a,
      `create table public.backup_writes (id int primary key, note text not null);
       grant select, insert on public.backup_writes to service_role;
       notify pgrst, 'reload schema';`,
    );
    for (let i = 0; (await fetch(`${a.url}/rest/v1/backup_writes?select=id`, { headers: { apikey: a.serviceKey } })).status !== 200; i++) {
      expect(i).toBeLessThan(50);
      await sleep(100);
    }

    // Files before the backup, one of them larger than a read buffer.
    const files = new Map<string, Buffer>();
    for (const size of [16, 4096, 300_000, 70_000]) {
      const name = `backup-test/${randomUUID()}.jpg`;
      const bytes = jpeg(size);
      expect(await upload(a, name, bytes)).toBe(200);
      files.set(name, bytes);
    }

    // Writes keep coming while the backup runs: rows and uploads.
    let running = true;
    let nextId = 1;
    const acked = new Set<number>();
    const uploaded = new Map<string, Buffer>();
    const writer = (async () => {
      while (running) {
        const id = nextId++;
        const res = await fetch(`${a.url}/rest/v1/backup_writes`, {
          method: "POST",
          headers: { apikey: a.serviceKey, "content-type": "application/json", prefer: "return=minimal" },
          body: JSON.stringify({ id, note: `row ${id}` }),
        });
        await res.arrayBuffer();
        if (res.status === 201) acked.add(id);
        if (id % 5 === 0) {
          const name = `backup-test/during-${id}.jpg`;
          const bytes = jpeg(2000);
          if ((await upload(a, name, bytes)) === 200) uploaded.set(name, bytes);
        }
      }
    })();
    while (acked.size < 30) await sleep(20);
    const ackedBefore = new Set(acked);
    const uploadedBefore = new Map(uploaded);

    const out = mkdtempSync(join(tmpdir(), "velmora-backup-"));
    cleanup.push(() => rmSync(out, { recursive: true, force: true }));
    const file = join(out, "velmora.tar");
    const backup = await velmora(["backup", file, "--secrets"], serverEnv(a.dataDir));
    await sleep(300);
    running = false;
    await writer;
    expect(backup.code, backup.stderr).toBe(0);
    expect(backup.stdout).toMatch(/backup written to .*velmora\.tar/);
    expect(readdirSync(out)).toEqual(["velmora.tar"]);
    expect(readdirSync(join(a.dataDir, "storage")).filter((n) => n.startsWith("."))).toEqual([]);

    // An ordinary tar: the manifest first, then the database, the files and the keys.
    const { stdout: listing } = await run("tar", ["-tf", file], { maxBuffer: 16 << 20 });
    const names = listing.split("\n").filter(Boolean);
    expect(names[0]).toBe("velmora-backup.json");
    expect(names).toContain("database/database.pgdump");
    expect(names).toContain("database/roles.sql");
    expect(names).toContain("secrets.env");
    for (const name of files.keys()) expect(names).toContain(`storage/post-media/${name}`);

    // Restore refuses a data directory that holds anything.
    const refused = await velmora(["restore", file], serverEnv(a.dataDir));
    expect(refused.code).not.toBe(0);
    expect(refused.stderr).toMatch(/not empty/);

    const target = mkdtempSync(join(tmpdir(), "velmora-restored-"));
    const restored = await velmora(["restore", file], serverEnv(target));
    expect(restored.code, restored.stderr).toBe(0);
    expect(restored.stdout).toMatch(/The keys came from the backup/);

    const b = await launchServer({ dataDir: target });
    cleanup.push(() => b.stop());
    expect(b.publishableKey).toBe(a.publishableKey);
    expect(b.serviceKey).toBe(a.serviceKey);

    // The same demo rows, through the REST layer.
    for (const table of ["organizations", "schools", "memberships", "profiles"]) expect(await rows(b, table), table).toEqual(await rows(a, table));
    expect(await psql(b, "select count(*) from auth.users")).toBe(await psql(a, "select count(*) from auth.users"));

    // Every write acknowledged before the backup began is there; nothing that A lacks is.
    const inB = new Set(((await rows(b, "backup_writes")) as string[]).map((r) => (JSON.parse(r) as { id: number }).id));
    const inA = new Set(((await rows(a, "backup_writes")) as string[]).map((r) => (JSON.parse(r) as { id: number }).id));
    expect([...ackedBefore].filter((id) => !inB.has(id))).toEqual([]);
    expect([...inB].filter((id) => !inA.has(id))).toEqual([]);

    // The same bytes for every file uploaded before the backup, and a file for every row.
    for (const [name, bytes] of [...files, ...uploadedBefore]) {
      const got = await download(b, name);
      expect(got.status, name).toBe(200);
      expect(got.bytes.equals(bytes), name).toBe(true);
    }
    // Every other row (the demo's own photos) is served as the original server serves it.
    const objectNames = (await psql(b, "select name from storage.objects where bucket_id = 'post-media'")).split("\n").filter(Boolean);
    for (const name of objectNames) {
      const got = await download(b, name);
      expect(got.status, name).toBe(200);
      // The demo's own photos (drawn by the server at its first start) as A serves them.
      const expected = files.get(name) ?? uploaded.get(name) ?? (await download(a, name)).bytes;
      expect(expected.length, name).toBeGreaterThan(0);
      expect(got.bytes.equals(expected), name).toBe(true);
    }

    // And the restored server takes new writes.
    expect(await upload(b, `backup-test/${randomUUID()}.jpg`, jpeg(100))).toBe(200);
  }, 240_000);

  it("leaves no file behind when the backup fails, and no half-restored data directory", async () => {
    const a = await launchServer();
    cleanup.push(() => a.stop());
    expect(await upload(a, `backup-test/${randomUUID()}.jpg`, jpeg(100))).toBe(200);

    // A pg_dump that fails after the backup has begun.
    const bin = mkdtempSync(join(tmpdir(), "velmora-fake-bin-"));
    chmodSync(bin, 0o755); // pg_ctl runs as postgres when we are root
    cleanup.push(() => rmSync(bin, { recursive: true, force: true }));
    for (const tool of readdirSync(PG_BIN)) if (tool !== "pg_dump") symlinkSync(join(PG_BIN, tool), join(bin, tool));
    symlinkSync("/bin/false", join(bin, "pg_dump"));
    const out = mkdtempSync(join(tmpdir(), "velmora-backup-"));
    cleanup.push(() => rmSync(out, { recursive: true, force: true }));
    const failed = await velmora(["backup", join(out, "velmora.tar")], serverEnv(a.dataDir, { VELMORA_PG_BIN_DIR: bin }));
    expect(failed.code).not.toBe(0);
    expect(failed.stderr).toMatch(/pg_dump failed/);
    expect(readdirSync(out)).toEqual([]);
    expect(readdirSync(join(a.dataDir, "storage")).filter((n) => n.startsWith("."))).toEqual([]);
    expect((await fetch(`${a.url}/health`)).status).toBe(200);

    // Not a backup at all: refused, and the new data directory is left as it was.
    const junk = join(out, "junk.tar");
    await run("tar", ["-cf", junk, "-C", a.dataDir, "secrets.env"]);
    const target = mkdtempSync(join(tmpdir(), "velmora-restored-"));
    cleanup.push(() => rmSync(target, { recursive: true, force: true }));
    const refused = await velmora(["restore", junk], serverEnv(target));
    expect(refused.code).not.toBe(0);
    expect(refused.stderr).toMatch(/not a velmora-server backup/);
    expect(existsSync(target) ? readdirSync(target) : []).toEqual([]);
  }, 120_000);
});
