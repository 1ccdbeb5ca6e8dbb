// Shared steps of the account tests: clients that keep their session and PKCE verifier in memory
// as a browser would, the mail outbox, TOTP codes and superuser SQL.
import { createHmac, createHash } from "node:crypto";
import { execFile } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { server } from "./helpers.ts";

const run = promisify(execFile);
export const PASSWORD = "correct horse 42";

let counter = 0;
/** A fresh address per call, so that files and cases never share an account. */
export function newEmail(tag: string): string {
  counter += 1;
  return `${tag}-${process.pid}-${Date.now().toString(36)}-${counter}@example.test`;
}

/** A browser's local storage in memory; remembers the last PKCE verifier written to it. */
export class MemoryStorage {
  private items = new Map<string, string>();
  lastVerifier: string | null = null;
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
    if (key.endsWith("-code-verifier")) this.lastVerifier = (value.split("/")[0] ?? "").replace(/"/g, "");
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

const storages = new WeakMap<SupabaseClient, MemoryStorage>();

/** The storage behind a client made by browserClient(). */
export function storageOf(client: SupabaseClient): MemoryStorage {
  const storage = storages.get(client);
  if (!storage) throw new Error("not a browserClient()");
  return storage;
}

/** A client configured like the page's: PKCE flow, session kept in its own storage. */
export function browserClient(): SupabaseClient {
  const storage = new MemoryStorage();
  const client = createClient(server.url, server.publishableKey, {
    auth: {
      flowType: "pkce",
      storage,
      persistSession: true,
      autoRefreshToken: false,
      detectSessionInUrl: false,
    },
  });
  storages.set(client, storage);
  return client;
}

/** A back-office client holding the service key, as a trusted server would use it. */
export function serviceClient(): SupabaseClient {
  return createClient(server.url, server.serviceKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  });
}

interface Mail {
  to: string;
  subject: string;
  text: string;
  html: string;
}

function parseEml(raw: string): Mail {
  const head = raw.split("\r\n\r\n", 1)[0] ?? "";
  const header = (name: string) => head.match(new RegExp(`^${name}: ([^\\r\\n]*)`, "mi"))?.[1] ?? "";
  const parts = raw.split(/--velmora-alt-[^\r\n]*\r\n/).slice(1);
  const body = (type: string) => {
    const part = parts.find((p) => p.startsWith(`Content-Type: ${type}`)) ?? "";
    const encoded = part.split("\r\n\r\n")[1] ?? "";
    return Buffer.from(encoded.replace(/\s+/g, ""), "base64").toString("utf8");
  };
  return { to: header("To"), subject: header("Subject"), text: body("text/plain"), html: body("text/html") };
}

/** Every message sent to `to`, oldest first (by the shared server, or the one at `dataDir`). */
export function mailsTo(to: string, dataDir = server.dataDir): Mail[] {
  const dir = join(dataDir, "outbox");
  let names: string[] = [];
  try {
    names = readdirSync(dir).filter((n) => n.endsWith(".eml")).sort();
  } catch {
    return [];
  }
  return names.map((n) => parseEml(readFileSync(join(dir, n), "utf8"))).filter((m) => m.to === to);
}

/** The verification address inside the newest e-mail to `to` (the `next` of its /confirm link). */
export function verifyLinkFor(to: string, dataDir = server.dataDir): URL {
  const mails = mailsTo(to, dataDir);
  if (mails.length === 0) throw new Error(`no e-mail to ${to}`);
  const text = mails[mails.length - 1]!.text;
  const link = text.match(/https?:\/\/\S+\/confirm\?next=\S+/)?.[0];
  if (!link) throw new Error(`no confirm link in: ${text}`);
  const next = new URL(link).searchParams.get("next");
  if (!next) throw new Error(`confirm link without next: ${link}`);
  return new URL(next);
}

/** The six-digit code in the newest e-mail to `to`. */
export function mailedCode(to: string, dataDir = server.dataDir): string {
  const mails = mailsTo(to, dataDir);
  const code = mails[mails.length - 1]?.text.match(/(?:code|Code): (\d{6})/)?.[1];
  if (!code) throw new Error(`no code in the newest e-mail to ${to}`);
  return code;
}

/** Opens a verification link as a browser would and returns where the server sends it. */
export async function openLink(link: URL): Promise<{ status: number; location: URL; headers: Headers }> {
  const res = await fetch(link, { redirect: "manual" });
  const location = res.headers.get("location");
  if (!location) throw new Error(`verify answered ${res.status} without a redirect: ${await res.text()}`);
  return { status: res.status, location: new URL(location), headers: res.headers };
}

/** Signs up and confirms through the e-mail link; returns the signed-in client. */
export async function confirmedUser(tag: string): Promise<{ email: string; auth: SupabaseClient; userId: string }> {
  const email = newEmail(tag);
  const auth = browserClient();
  const { error } = await auth.auth.signUp({ email, password: PASSWORD, options: { emailRedirectTo: `${server.url}/` } });
  if (error) throw error;
  const { location } = await openLink(verifyLinkFor(email));
  const code = location.searchParams.get("code");
  if (!code) throw new Error(`no code in ${location}`);
  const { data, error: exchangeError } = await auth.auth.exchangeCodeForSession(code);
  if (exchangeError) throw exchangeError;
  return { email, auth, userId: data.user.id };
}

/** Current six-digit code of a base32 TOTP secret (RFC 6238, SHA-1, 30 s). */
export function totpCode(secretBase32: string, offsetSteps = 0): string {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const c of secretBase32.replace(/=+$/, "")) bits += alphabet.indexOf(c).toString(2).padStart(5, "0");
  const bytes: number[] = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) bytes.push(parseInt(bits.slice(i, i + 8), 2));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(Date.now() / 1000 / 30) + offsetSteps));
  const mac = createHmac("sha1", Buffer.from(bytes)).update(counter).digest();
  const offset = mac[mac.length - 1]! & 0x0f;
  const value = (mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000;
  return value.toString().padStart(6, "0");
}

export const sha256Hex = (text: string) => createHash("sha256").update(text).digest("hex");

/** Runs SQL as the cluster's superuser; returns the unaligned rows. */
export async function sql(statement: string): Promise<string> {
  const { stdout } = await run("psql", ["-X", "-qAt", "-v", "ON_ERROR_STOP=1", "-h", server.socketDir, "-U", "postgres", "-d", "postgres", "-c", statement]);
  return stdout.trim();
}

/** POST to an auth endpoint without the client library, for what it hides. */
export async function authPost(path: string, body: unknown, token?: string): Promise<{ status: number; body: Record<string, unknown> }> {
  const res = await fetch(`${server.url}/auth/v1/${path}`, {
    method: "POST",
    headers: {
      apikey: server.publishableKey,
      authorization: `Bearer ${token ?? server.publishableKey}`,
      "content-type": "application/json",
    },
    body: typeof body === "string" ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let parsed: Record<string, unknown> = {};
  try {
    parsed = text ? (JSON.parse(text) as Record<string, unknown>) : {};
  } catch {
    parsed = { raw: text };
  }
  return { status: res.status, body: parsed };
}
