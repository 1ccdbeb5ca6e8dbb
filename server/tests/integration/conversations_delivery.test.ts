// A sent message's delivery through servers of this file's own: Apertium translating for real,
// on-content's checks, the e-mail to a parent away from the app (Spanish, once per window,
// never protected text, unsubscribing), and a LibreTranslate-compatible endpoint that records
// what it is sent and hangs on request.
import { execFile } from "node:child_process";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { promisify } from "node:util";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mailsTo } from "./auth_support.ts";
import { signToken } from "./helpers.ts";
import { launchServer, type OwnServer } from "./own_server.ts";

const run = promisify(execFile);

const ids = {
  org: "a0000000-0000-4000-8000-000000000001",
  student: "a0000000-0000-4000-8000-000000000002",
  conversation: "a0000000-0000-4000-8000-000000000003",
  teacher: "a0000000-0000-4000-8000-000000000011",
  parent: "a0000000-0000-4000-8000-000000000012",
  aide: "a0000000-0000-4000-8000-000000000013",
  outsider: "a0000000-0000-4000-8000-000000000014",
};
const parentEmail = "pablo@home.example";

// A teacher (English), a Spanish-speaking parent and an aide in one conversation about a
// student; another organization's parent outside it.
const fixture = `
insert into auth.users (id, email, raw_user_meta_data) values
  ('${ids.teacher}', 'tess@school.example', '{"full_name": "Tess Teacher"}'),
  ('${ids.parent}', '${parentEmail}', '{"full_name": "Pablo Padre", "preferred_language": "es"}'),
  ('${ids.aide}', 'ada@school.example', '{"full_name": "Ada Aide"}'),
  ('${ids.outsider}', 'otto@home.example', '{"full_name": "Otto Outsider"}');
insert into public.organizations (id, name, kind, email_domains)
  values ('${ids.org}', 'Maple School', 'school', '{school.example}');
insert into public.memberships (org_id, user_id, role) values
  ('${ids.org}', '${ids.teacher}', 'case_manager'), ('${ids.org}', '${ids.parent}', 'guardian'),
  ('${ids.org}', '${ids.aide}', 'service_provider'), ('${ids.org}', '${ids.outsider}', 'guardian');
insert into public.students (id, org_id, first_name, last_name, grade)
  values ('${ids.student}', '${ids.org}', 'Lia', 'Padre', '3');
insert into public.student_team (student_id, user_id, scope) values
  ('${ids.student}', '${ids.teacher}', 'full'), ('${ids.student}', '${ids.aide}', 'services');
insert into public.student_guardians (student_id, user_id, relationship, access_restricted)
  values ('${ids.student}', '${ids.parent}', 'parent', false);
insert into public.conversations (id, org_id, student_id, kind, created_by)
  values ('${ids.conversation}', '${ids.org}', '${ids.student}', 'family', '${ids.teacher}');
insert into public.conversation_members (conversation_id, user_id) values
  ('${ids.conversation}', '${ids.teacher}'), ('${ids.conversation}', '${ids.parent}'),
  ('${ids.conversation}', '${ids.aide}');
`;

async function psql(srv: OwnServer, sql: string): Promise<string> {
  const { stdout } = await run("psql", ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", srv.socketDir, "-U", "postgres", "-d", "postgres", "-c", sql]);
  return stdout.trim();
}

function as(srv: OwnServer, user: string): SupabaseClient {
  const now = Math.floor(Date.now() / 1000);
  const token = signToken({ sub: user, role: "authenticated", aud: "authenticated", iat: now, exp: now + 3600, aal: "aal1" }, srv.jwtSecret); // a token without a sign-in session: only the server's secret makes one
  return createClient(srv.url, srv.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    global: { headers: { Authorization: `Bearer ${token}` } },
  });
}

async function send(srv: OwnServer, user: string, body: string, sensitivity = "normal"): Promise<string> {
  const { data, error } = await as(srv, user).rpc("send_message", { p_conversation: ids.conversation, p_body: body, p_sensitivity: sensitivity });
  if (error) throw new Error(error.message);
  return (data as { id: string }).id;
}

/** on-content as `user`: the answer's status and body. */
async function onContent(srv: OwnServer, user: string, body: Record<string, unknown>): Promise<{ status: number; body: Record<string, unknown> }> {
  const { data, error } = await as(srv, user).functions.invoke("on-content", { body });
  if (!error) return { status: 200, body: data as Record<string, unknown> };
  const response = (error as { context?: Response }).context;
  return { status: response?.status ?? 0, body: response ? ((await response.json()) as Record<string, unknown>) : {} };
}

async function until<T>(what: string, probe: () => Promise<T | undefined> | T | undefined, ms = 20_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const decodeHeader = (value: string) => value.replace(/=\?UTF-8\?B\?([^?]*)\?=/g, (_, b64: string) => Buffer.from(b64, "base64").toString("utf8"));

describe("with Apertium, offline", () => {
  let srv: OwnServer;
  beforeAll(async () => {
    srv = await launchServer({ settings: { VELMORA_MESSAGE_EMAIL_DELAY: "2", VELMORA_TRANSLATE_TIMEOUT_MS: "30000" } });
    await psql(srv, fixture);
  });
  afterAll(() => srv?.stop());

  it("translates a sentence English to Spanish and back through the installed packages", async () => {
    const english = await send(srv, ids.teacher, "Hello, see you tomorrow at school.");
    const toSpanish = await onContent(srv, ids.parent, { messageId: english, translate: true });
    expect(toSpanish.status).toBe(200);
    const spanish = (toSpanish.body.translations as Record<string, string>).es ?? "";
    expect(spanish).toMatch(/^Hola, .*mañana/);
    // Kept with the message: the next reader needs no call.
    const { data } = await as(srv, ids.parent).from("messages").select("translations").eq("id", english).single();
    expect((data as { translations: Record<string, string> }).translations.es).toBe(spanish);

    const fromParent = await send(srv, ids.parent, "Hola, mañana no hay escuela.");
    const toEnglish = await onContent(srv, ids.teacher, { messageId: fromParent, translate: true, language: "en" });
    expect(toEnglish.body).toEqual({ translations: { en: expect.stringMatching(/Hello.*tomorrow.*school/i) } });
    // A pair no provider covers: no translation, no error.
    expect(await onContent(srv, ids.teacher, { messageId: fromParent, translate: true, language: "ko" })).toEqual({ status: 200, body: { translations: {} } });
  });

  it("refuses what a caller may not ask", async () => {
    const message = await send(srv, ids.teacher, "Field trip on Friday.");
    const iep = await send(srv, ids.teacher, "New reading goal: 90 words a minute.", "iep");
    const cases: [string, string, Record<string, unknown>, number, RegExp][] = [
      ["someone outside the conversation", ids.outsider, { messageId: message }, 404, /isn’t available/],
      ["someone outside, translating", ids.outsider, { messageId: message, translate: true }, 404, /isn’t available/],
      ["a member asking for another's delivery", ids.aide, { messageId: message }, 403, /sender/],
      ["a protected message, translated", ids.parent, { messageId: iep, translate: true }, 400, /Protected/],
      ["a language the interface lacks", ids.parent, { messageId: message, translate: true, language: "xx" }, 400, /language/],
      ["a message's id given as a post's", ids.teacher, { postId: message }, 404, /isn’t available/],
      ["a conference, not yet", ids.teacher, { conferenceId: message }, 400, /^unknown target$/],
      ["no id", ids.teacher, { messageId: "42" }, 400, /message id/],
    ];
    for (const [why, user, body, status, text] of cases) {
      const answer = await onContent(srv, user, body);
      expect(answer.status, why).toBe(status);
      expect(String(answer.body.message), why).toMatch(text);
    }
    expect(await psql(srv, `select count(*) from velmora.jobs where payload ->> 'messageId' = '${message}'`)).toBe("0");
  });

  it("e-mails the parent away in Spanish once per window, never protected text, and not after unsubscribing", async () => {
    const before = mailsTo(parentEmail, srv.dataDir).length;
    const first = await send(srv, ids.teacher, "Lia read <b>two</b> books today!");
    expect(await onContent(srv, ids.teacher, { messageId: first })).toEqual({ status: 200, body: { ok: true } });
    const second = await send(srv, ids.teacher, "See you tomorrow.");
    await onContent(srv, ids.teacher, { messageId: second });

    const mail = await until("the e-mail", () => mailsTo(parentEmail, srv.dataDir)[before]);
    expect(decodeHeader(mail.subject)).toBe("Nuevo mensaje de Tess Teacher");
    expect(mail.text).toContain("Tess Teacher le envió un mensaje:");
    expect(mail.text).toMatch(/Lia ley[óo]/);
    expect(mail.html).toContain("&lt;b&gt;");
    expect(mail.html).not.toContain("<b>");
    expect(mail.text).toContain(`/conversation/${ids.conversation}`);
    // The second message falls in the same window.
    await new Promise((r) => setTimeout(r, 3000));
    expect(mailsTo(parentEmail, srv.dataDir)).toHaveLength(before + 1);

    const iep = await send(srv, ids.teacher, "Diagnosis details: dyslexia screening results.", "iep");
    await onContent(srv, ids.teacher, { messageId: iep });
    const protectedMail = await until("the e-mail of the protected message", () => mailsTo(parentEmail, srv.dataDir)[before + 1]);
    expect(protectedMail.text).toContain("Tiene un nuevo mensaje sobre el IEP.");
    for (const part of [protectedMail.subject, protectedMail.text, protectedMail.html]) expect(decodeHeader(part)).not.toMatch(/dyslexia|dislexia/i);

    // Unsubscribing: the link asks, the button records; no sign-in either time.
    const link = protectedMail.text.match(/https?:\/\/\S+\/mail\/v1\/unsubscribe\?token=\S+/)?.[0];
    expect(link).toBeDefined();
    const asked = await fetch(link!);
    expect(asked.status).toBe(200);
    expect(await asked.text()).toContain("Dejar de recibir estos correos");
    expect(await psql(srv, `select message_email_opt_out_at is null from public.profiles where id = '${ids.parent}'`)).toBe("t");
    const done = await fetch(link!, { method: "POST" });
    expect(done.status).toBe(200);
    expect(await done.text()).toContain("Ya no recibirá correos");
    const forged = await fetch(link!.replace(ids.parent, ids.teacher), { method: "POST" });
    expect(forged.status).toBe(400);
    expect(await psql(srv, `select id from public.profiles where message_email_opt_out_at is not null`)).toBe(ids.parent);

    await new Promise((r) => setTimeout(r, 2100));  // past the window
    const later = await send(srv, ids.teacher, "One more thing.");
    await onContent(srv, ids.teacher, { messageId: later });
    await until("the e-mail check to run", async () => ((await psql(srv, `select state from velmora.jobs where kind = 'conversations.away_mail' and payload ->> 'messageId' = '${later}'`)) === "done" ? true : undefined));
    expect(mailsTo(parentEmail, srv.dataDir)).toHaveLength(before + 2);
  });
});

describe("with a LibreTranslate-compatible endpoint", () => {
  let srv: OwnServer;
  let endpoint: Server;
  const received: Record<string, unknown>[] = [];
  beforeAll(async () => {
    // Answers "[target] text", and never answers a text that asks it to hang.
    endpoint = createServer((req, res) => {
      let raw = "";
      req.on("data", (d: Buffer) => (raw += d.toString()));
      req.on("end", () => {
        const body = JSON.parse(raw) as { q: string; target: string };
        received.push(body);
        if (body.q.includes("HANG")) return;
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({ translatedText: `[${body.target}] ${body.q}` }));
      });
    });
    await new Promise<void>((r) => endpoint.listen(0, "127.0.0.1", r));
    const port = (endpoint.address() as AddressInfo).port;
    srv = await launchServer({
      settings: { VELMORA_TRANSLATE_URL: `http://127.0.0.1:${port}`, VELMORA_TRANSLATE_KEY: "key-not-for-logs-4711", VELMORA_TRANSLATE_TIMEOUT_MS: "800" },
    });
    await psql(srv, fixture);
  });
  afterAll(async () => {
    await srv?.stop();
    endpoint?.closeAllConnections();
    endpoint?.close();
  });

  it("translates for the other members and is never sent protected text", async () => {
    const normal = await send(srv, ids.teacher, "Picture day is Monday.");
    const iep = await send(srv, ids.teacher, "Secret IEP text: reading accommodations.", "iep");
    for (const id of [normal, iep]) expect((await onContent(srv, ids.teacher, { messageId: id })).status).toBe(200);
    const { data } = await until("the translation", async () => {
      const r = await as(srv, ids.parent).from("messages").select("translations").eq("id", normal).single();
      return (r.data as { translations: Record<string, string> | null }).translations ? r : undefined;
    });
    expect((data as { translations: Record<string, string> }).translations).toEqual({ es: "[es] Picture day is Monday." });
    expect(received).toContainEqual({ q: "Picture day is Monday.", source: "en", target: "es", format: "text", api_key: "key-not-for-logs-4711" });

    // The protected text is translated nowhere but in its own table, by no outside service.
    await until("the protected message's job", async () => ((await psql(srv, `select state from velmora.jobs where kind = 'conversations.translate' and payload ->> 'messageId' = '${iep}'`)) === "done" ? true : undefined));
    expect(JSON.stringify(received)).not.toContain("Secret IEP text");
    expect(await psql(srv, `select count(*) from public.messages where translations::text like '%Secret%'`)).toBe("0");
    expect(srv.output()).not.toContain("key-not-for-logs-4711");
  });

  it("cuts a hanging provider off at its limit while the message is delivered, and retries later", async () => {
    const id = await send(srv, ids.teacher, "Please HANG on a moment.");
    const started = Date.now();
    expect(await onContent(srv, ids.teacher, { messageId: id })).toEqual({ status: 200, body: { ok: true } });
    expect(Date.now() - started).toBeLessThan(800);  // the provider's limit: not waited for
    const { data } = await as(srv, ids.parent).from("messages").select("body").eq("id", id).single();
    expect(data).toEqual({ body: "Please HANG on a moment." });

    const job = await until("the failed attempt", async () => {
      const row = await psql(srv, `select state || '|' || attempts || '|' || coalesce(last_error, '') || '|' || (run_at > now()) from velmora.jobs where kind = 'conversations.translate' and payload ->> 'messageId' = '${id}'`);
      return row.startsWith("queued|1|") ? row : undefined;
    });
    expect(job).toMatch(/did not answer within 800 ms/);
    expect(job.endsWith("|true"), job).toBe(true); // waiting for its retry
    // The on-demand path says so too, without holding the reader longer than the limit.
    const asked = Date.now();
    const answer = await onContent(srv, ids.parent, { messageId: id, translate: true });
    expect(answer.status).toBe(503);
    expect(Date.now() - asked).toBeLessThan(3000);
  });
});
