// What the integration tests use: the running server's address and keys, tokens for test
// users signed with the server's secret, and supabase-js clients.
import { createHmac } from "node:crypto";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { afterAll, inject } from "vitest";
import { startServer, type ServerInfo } from "./server.ts";

async function resolveServer(): Promise<ServerInfo> {
  const provided = inject("velmora");
  if (provided) return provided;
  // Run outside this folder's vitest config (no global setup): start a server for this file.
  const own = await startServer();
  afterAll(() => own.stop());
  return own;
}

export const server: ServerInfo = await resolveServer();

const b64url = (data: string | Buffer) => Buffer.from(data).toString("base64url");

/** Signs claims with the server's JWT secret (HS256). */
export function signToken(claims: Record<string, unknown>, secret = server.jwtSecret): string {
  const head = b64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
  const body = b64url(JSON.stringify(claims));
  const sig = createHmac("sha256", secret).update(`${head}.${body}`).digest("base64url");
  return `${head}.${body}.${sig}`;
}

/** The claims of a JWT, decoded without checking its signature. */
export interface Claims {
  sub: string;
  session_id: string;
  email: string;
  exp: number;
  iat: number;
  amr: { method: string; timestamp: number }[];
  [claim: string]: unknown;
}
export function claimsOf(token: string): Claims {
  const payload = token.split(".")[1];
  if (payload === undefined) throw new Error("not a JWT");
  return JSON.parse(Buffer.from(payload, "base64url").toString()) as Claims;
}

/**
 * An access token for a user, valid for an hour unless `extra` says otherwise. It names no
 * sign-in session, so the server does not tie it to one (a token from signing in does, and
 * stops working when its session ends).
 */
export function userToken(sub: string, extra: Record<string, unknown> = {}): string {
  const now = Math.floor(Date.now() / 1000);
  return signToken({
    sub,
    role: "authenticated",
    aud: "authenticated",
    iat: now,
    exp: now + 3600,
    email: `${sub.slice(0, 8)}@example.test`,
    aal: "aal1",
    is_anonymous: false,
    app_metadata: { provider: "email", providers: ["email"] },
    user_metadata: {},
    ...extra,
  });
}

/** A supabase-js client as the page creates it; with a token it acts as that user. */
export function client(token?: string, key = server.publishableKey): SupabaseClient {
  return createClient(server.url, key, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    global: token ? { headers: { Authorization: `Bearer ${token}` } } : {},
  });
}

/** Plain fetch against the server with the publishable key, for what the client library hides. */
export function api(path: string, init: RequestInit & { headers?: Record<string, string> } = {}): Promise<Response> {
  return fetch(`${server.url}${path}`, {
    ...init,
    headers: { apikey: server.publishableKey, ...(init.headers ?? {}) },
  });
}
