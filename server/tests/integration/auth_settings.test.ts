// Account settings that change behaviour at start-up, checked on a server of their own.
import { spawn, execFile, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync, existsSync, readdirSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { createClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const run = promisify(execFile);
const here = fileURLToPath(new URL(".", import.meta.url));
const PASSWORD = "correct horse 42";

interface Own {
  url: string;
  publishableKey: string;
  dataDir: string;
  child: ChildProcess;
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

/** A throwaway server started with extra settings. */
async function startWith(settings: Record<string, string>): Promise<Own> {
  const bin = process.env.VELMORA_SERVER_BIN ?? resolve(here, "../../../build/server/velmora-server");
  if (!existsSync(bin)) throw new Error(`velmora-server not found at ${bin}`);
  const dataDir = mkdtempSync(join(tmpdir(), "velmora-auth-settings-"));
  const port = await freePort();
  const env: NodeJS.ProcessEnv = {
    ...Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("VELMORA_"))),
    VELMORA_DATA_DIR: dataDir,
    VELMORA_LISTEN: `127.0.0.1:${port}`,
    VELMORA_WEB_DIR: join(here, "fixtures/web"),
    VELMORA_LOG_LEVEL: "warn",
    ...settings,
  };
  let output = "";
  const child = spawn(bin, ["serve"], { env, stdio: ["ignore", "pipe", "pipe"] });
  child.stdout?.on("data", (d: Buffer) => (output += d.toString()));
  child.stderr?.on("data", (d: Buffer) => (output += d.toString()));
  const url = `http://127.0.0.1:${port}`;
  for (let ready = false; !ready; ) {
    if (child.exitCode !== null) throw new Error(`velmora-server exited with ${child.exitCode}:\n${output}`);
    ready = await fetch(`${url}/health`).then((r) => r.ok, () => false);
    if (!ready) await new Promise((r) => setTimeout(r, 200));
  }
  const { stdout } = await run(bin, ["keys"], { env });
  const publishableKey = stdout.match(/^VELMORA_PUBLISHABLE_KEY=(.*)$/m)?.[1] ?? "";
  return { url, publishableKey, dataDir, child };
}

describe("with VELMORA_AUTOCONFIRM=true", () => {
  let own: Own;
  beforeAll(async () => {
    own = await startWith({ VELMORA_AUTOCONFIRM: "true" });
  });
  afterAll(async () => {
    if (!own) return;
    const exited = new Promise((r) => own.child.once("exit", r));
    own.child.kill("SIGTERM");
    await Promise.race([exited, new Promise((r) => setTimeout(r, 30_000))]);
    rmSync(own.dataDir, { recursive: true, force: true });
  });

  it("signs a new account in at sign-up and sends no link", async () => {
    const auth = createClient(own.url, own.publishableKey, {
      auth: { flowType: "pkce", persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    });
    const email = `auto-${process.pid}@example.test`;
    const { data, error } = await auth.auth.signUp({ email, password: PASSWORD });
    expect(error).toBeNull();
    expect(data.session?.access_token).toBeTruthy();
    expect(data.user?.email_confirmed_at).toBeTruthy();
    const again = await auth.auth.signInWithPassword({ email, password: PASSWORD });
    expect(again.error).toBeNull();
    const outbox = join(own.dataDir, "outbox");
    expect(existsSync(outbox) ? readdirSync(outbox) : []).toHaveLength(0);
    const settings = await (await fetch(`${own.url}/auth/v1/settings`, { headers: { apikey: own.publishableKey } })).json();
    expect(settings.mailer_autoconfirm).toBe(true);
  });
});
