// Account settings that change behaviour at start-up, each checked on a server of its own.
import { execFile } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { PASSWORD, mailedCode, mailsTo, newEmail, verifyLinkFor } from "./auth_support.ts";
import { startServer, type RunningServer } from "./server.ts";

const run = promisify(execFile);

function ownClient(own: RunningServer): SupabaseClient {
  return createClient(own.url, own.publishableKey, {
    auth: { flowType: "pkce", persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  });
}

/** A server started with `settings` for the tests of one describe block. */
function serverWith(settings: Record<string, string>): () => RunningServer {
  let own: RunningServer | undefined;
  beforeAll(async () => {
    own = await startServer(settings);
  });
  afterAll(async () => {
    await own?.stop();
  });
  return () => {
    if (!own) throw new Error("the server did not start");
    return own;
  };
}

describe("with VELMORA_AUTOCONFIRM=true", () => {
  const own = serverWith({ VELMORA_AUTOCONFIRM: "true" });

  it("signs a new account in at sign-up and sends no link", async () => {
    const auth = ownClient(own());
    const email = newEmail("auto");
    const { data, error } = await auth.auth.signUp({ email, password: PASSWORD });
    expect(error).toBeNull();
    expect(data.session?.access_token).toBeTruthy();
    expect(data.user?.email_confirmed_at).toBeTruthy();
    const again = await auth.auth.signInWithPassword({ email, password: PASSWORD });
    expect(again.error).toBeNull();
    const outbox = join(own().dataDir, "outbox");
    expect(existsSync(outbox) ? readdirSync(outbox) : []).toHaveLength(0);
    const settings = await (await fetch(`${own().url}/auth/v1/settings`, { headers: { apikey: own().publishableKey } })).json();
    expect(settings.mailer_autoconfirm).toBe(true);
  });
});

describe("with VELMORA_PASSWORD_CHANGE_REAUTH=true", () => {
  const own = serverWith({ VELMORA_PASSWORD_CHANGE_REAUTH: "true" });

  it("asks a day-old session for the mailed code before changing the password", async () => {
    const auth = ownClient(own());
    const email = newEmail("reauth");
    expect((await auth.auth.signUp({ email, password: PASSWORD })).error).toBeNull();
    // Opening the link confirms the address; then a password sign-in starts the session.
    expect((await fetch(verifyLinkFor(email, own().dataDir), { redirect: "manual" })).status).toBe(303);
    expect((await auth.auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();

    // A fresh session may change the password without a code.
    expect((await auth.auth.updateUser({ password: "fresh session 101" })).error).toBeNull();

    await run("psql", ["-X", "-q", "-h", own().socketDir, "-U", "postgres", "-d", "postgres", "-c",
      `update auth.sessions set created_at = now() - interval '25 hours'
        where user_id = (select id from auth.users where email = '${email}')`]);
    const refused = await auth.auth.updateUser({ password: "old session 202" });
    expect(refused.error?.code).toBe("reauthentication_needed");

    expect((await auth.auth.reauthenticate()).error).toBeNull();
    const nonce = mailedCode(email, own().dataDir);
    expect((await auth.auth.updateUser({ password: "old session 202", nonce })).error).toBeNull();
    const signIn = await ownClient(own()).auth.signInWithPassword({ email, password: "old session 202" });
    expect(signIn.error).toBeNull();
    expect(mailsTo(email, own().dataDir).length).toBeGreaterThanOrEqual(2);
  });
});
