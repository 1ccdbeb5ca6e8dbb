// ai-assist through servers of this file's own, against a fake OpenAI-compatible chat endpoint
// that records every request: no known name ever reaches it, the answer gets the names back,
// nothing is stored but one activity-log entry, a draft is its writer's alone (the service
// role's API included), and bad input, garbage, a hanging model or no model at all each get
// their answer while the server keeps serving.
import { execFile } from "node:child_process";
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { promisify } from "node:util";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { signToken } from "./helpers.ts";
import { launchServer, type OwnServer } from "./own_server.ts";

const run = promisify(execFile);

const ids = {
  org: "b0000000-0000-4000-8000-000000000001",
  other: "b0000000-0000-4000-8000-000000000002",
  maya: "b0000000-0000-4000-8000-000000000021",
  al: "b0000000-0000-4000-8000-000000000022",
  teacher: "b0000000-0000-4000-8000-000000000011",
  speech: "b0000000-0000-4000-8000-000000000012",
  ana: "b0000000-0000-4000-8000-000000000013",
  mohammed: "b0000000-0000-4000-8000-000000000014",
  outsider: "b0000000-0000-4000-8000-000000000015",
  gil: "b0000000-0000-4000-8000-000000000016",
};
const aiKey = "sk-test-key-not-for-logs-0815";

// Jordan Rivera (case manager) drafts for Maya Rodríguez; her family Ana Rodríguez and
// Mohammed al-Ahmad (written in Arabic), Sid Okafor (speech) on her team; Al Green another
// student with his parent Gil Green; Olu Other in another organization.
const fixture = `
insert into auth.users (id, email, raw_user_meta_data) values
  ('${ids.teacher}', 'jordan@school.example', '{"full_name": "Jordan Rivera"}'),
  ('${ids.speech}', 'sid@school.example', '{"full_name": "Sid Okafor"}'),
  ('${ids.ana}', 'ana@home.example', '{"full_name": "Ana Rodríguez"}'),
  ('${ids.mohammed}', 'mo@home.example', '{"full_name": "مُحَمَّد الأحمد"}'),
  ('${ids.gil}', 'gil@home.example', '{"full_name": "Gil Green"}'),
  ('${ids.outsider}', 'olu@other.example', '{"full_name": "Olu Other"}');
insert into public.organizations (id, name, kind) values
  ('${ids.org}', 'Maple School', 'school'), ('${ids.other}', 'Oak School', 'school');
insert into public.memberships (org_id, user_id, role) values
  ('${ids.org}', '${ids.teacher}', 'case_manager'), ('${ids.org}', '${ids.speech}', 'service_provider'),
  ('${ids.org}', '${ids.ana}', 'guardian'), ('${ids.org}', '${ids.mohammed}', 'guardian'),
  ('${ids.org}', '${ids.gil}', 'guardian'), ('${ids.other}', '${ids.outsider}', 'case_manager');
insert into public.students (id, org_id, first_name, last_name, preferred_name, grade) values
  ('${ids.maya}', '${ids.org}', 'Maya', 'Rodríguez', 'May', '3'),
  ('${ids.al}', '${ids.org}', 'Al', 'Green', null, '4');
insert into public.student_team (student_id, user_id, scope) values
  ('${ids.maya}', '${ids.teacher}', 'full'), ('${ids.maya}', '${ids.speech}', 'services');
insert into public.student_guardians (student_id, user_id, relationship) values
  ('${ids.maya}', '${ids.ana}', 'mother'), ('${ids.maya}', '${ids.mohammed}', 'father'),
  ('${ids.al}', '${ids.gil}', 'father');
`;

// Every spelling of a known name, as the check below compares them.
const knownNames = ["Maya", "Rodríguez", "May", "Al", "Green", "Ana", "Ana Rodríguez", "Sid", "Okafor", "Jordan", "Rivera", "Gil", "محمد", "الأحمد"];

const folded = (s: string) => s.normalize("NFKD").replace(/\p{M}/gu, "").toLowerCase();
const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
/** The known names that stand as whole words in `text`, compared without case or accents. */
function namesIn(text: string): string[] {
  const t = folded(text);
  return knownNames.filter((n) => new RegExp(`(?<![\\p{L}\\p{N}])${escapeRe(folded(n))}(?![\\p{L}\\p{N}])`, "u").test(t));
}

async function psql(srv: OwnServer, sql: string): Promise<string> {
  const { stdout } = await run("psql", ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", srv.socketDir, "-U", "postgres", "-d", "postgres", "-c", sql]);
  return stdout.trim();
}

function as(srv: OwnServer, user: string): SupabaseClient {
  const now = Math.floor(Date.now() / 1000);
  const token = signToken({ sub: user, role: "authenticated", aud: "authenticated", iat: now, exp: now + 3600, aal: "aal1" }, srv.jwtSecret);
  return createClient(srv.url, srv.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    global: { headers: { Authorization: `Bearer ${token}` } },
  });
}

interface Answer {
  ok: boolean;
  text?: string;
  reason?: string;
  message?: string;
}

async function assist(srv: OwnServer, user: string, body: Record<string, unknown>): Promise<{ status: number; body: Answer }> {
  const { data, error } = await as(srv, user).functions.invoke("ai-assist", { body });
  if (!error) return { status: 200, body: data as Answer };
  const response = (error as { context?: Response }).context;
  return { status: response?.status ?? 0, body: response ? ((await response.json()) as Answer) : { ok: false } };
}

/** A new draft of the teacher's about Maya, made as the page makes it. */
async function newDraft(srv: OwnServer): Promise<string> {
  const { data, error } = await as(srv, ids.teacher)
    .from("iep_workspaces")
    .insert({ org_id: ids.org, owner_id: ids.teacher, kind: "iep", title: "Annual IEP", student_id: ids.maya, pseudonym: null, grade: "3" })
    .select("id")
    .single();
  if (error) throw new Error(error.message);
  return (data as { id: string }).id;
}

/** Row counts of every table the server keeps, by table. */
async function rowCounts(srv: OwnServer): Promise<Record<string, number>> {
  const out = await psql(
    srv,
    `select string_agg(format('%s.%s=%s', schemaname, tablename,
       (xpath('/row/c/text()', query_to_xml(format('select count(*) as c from %I.%I', schemaname, tablename), false, true, '')))[1]::text), ',')
       from pg_tables where schemaname in ('public', 'auth', 'storage', 'velmora', 'private')`,
  );
  return Object.fromEntries(out.split(",").map((p) => [p.split("=")[0] ?? "", Number(p.split("=")[1])]));
}

interface Recorded {
  body: { model: string; messages: { role: string; content: string }[] };
  headers: IncomingHttpHeaders;
}

describe("with a model endpoint", () => {
  let srv: OwnServer;
  let endpoint: Server;
  const received: Recorded[] = [];
  let draft: string;

  beforeAll(async () => {
    // Answers with the section's current text as it arrived (placeholders and all), unless
    // the notes ask for garbage, an empty answer, made-up people, or no answer at all.
    endpoint = createServer((req, res) => {
      let raw = "";
      req.on("data", (d: Buffer) => (raw += d.toString()));
      req.on("end", () => {
        const body = JSON.parse(raw) as Recorded["body"];
        received.push({ body, headers: req.headers });
        const user = body.messages.find((m) => m.role === "user")?.content ?? "";
        const text = user.split("Current text of the section:\n")[1] ?? "";
        if (user.includes("HANG")) return;
        res.writeHead(200, { "content-type": "application/json" });
        if (user.includes("GARBAGE")) return res.end("<html>not what you asked for");
        if (user.includes("EMPTY")) return res.end(JSON.stringify({ choices: [] }));
        const content = user.includes("INVENT") ? "John Smith met [student], [ Parent 1 ], [Parent 7] and Parent 2." : text;
        res.end(JSON.stringify({ choices: [{ message: { role: "assistant", content } }] }));
      });
    });
    await new Promise<void>((r) => endpoint.listen(0, "127.0.0.1", r));
    const port = (endpoint.address() as AddressInfo).port;
    srv = await launchServer({
      settings: {
        VELMORA_AI_URL: `http://127.0.0.1:${port}/v1`,
        VELMORA_AI_MODEL: "fake-model",
        VELMORA_AI_KEY: aiKey,
        VELMORA_AI_TIMEOUT_MS: "800",
        VELMORA_AI_MAX_IN_FLIGHT: "1",
        VELMORA_LOG_LEVEL: "debug",
      },
    });
    await psql(srv, fixture);
    draft = await newDraft(srv);
  });
  afterAll(async () => {
    await srv?.stop();
    endpoint?.close();
  });

  const hardCases: [string, string, string][] = [
    ["case and accents", "MAYA and maya; RODRIGUEZ, rodríguez", "May reads 42 wcpm."],
    ["possessives", "Maya's mom and Maya’s dad", "Rodríguez's plan"],
    ["a name inside a longer word stays", "Al moved to Alabama.", "Almaya and Mayan stay."],
    ["hyphenated and multi-part names", "Ana Rodríguez-Green called.", "Jordan-Rivera and Sid Okafor."],
    ["a family member in the notes", "Mom (Ana) says she reads at home; Gil Green asked too.", ""],
    ["an Arabic-script name, with marks and a joined conjunction", "قال محمد إن ومُحَمَّد والأحمد حضروا", "الأحمد"],
  ];

  it.each(hardCases)("no known name reaches the model, and the answer has them back: %s", async (_what, notes, currentText) => {
    const before = received.length;
    const answer = await assist(srv, ids.teacher, { workspaceId: draft, sectionType: "plaafp", task: "improve", notes, currentText: currentText || notes });
    expect(answer).toEqual({ status: 200, body: { ok: true, text: currentText || notes } });
    expect(received.length).toBe(before + 1);
    const sent = received.at(-1);
    expect(namesIn(JSON.stringify(sent?.body))).toEqual([]);
    const user = sent?.body.messages.find((m) => m.role === "user")?.content ?? "";
    expect(user).toMatch(/\[(Student|Parent 1|Staff 1|Student 2)\]/);
  });

  it("stores nothing of the texts: one activity-log entry per call, naming who, which draft and which task", async () => {
    const before = await rowCounts(srv);
    const notes = "Secret observation: Maya counted to 40 with Ana.";
    const answer = await assist(srv, ids.teacher, { workspaceId: draft, sectionType: "parent_summary", task: "parent_summary", notes, currentText: "", targetLanguage: "es" });
    expect(answer.body.ok).toBe(true);
    expect(received.at(-1)?.body.messages.map((m) => m.content).join("\n")).toContain("Spanish");
    const after = await rowCounts(srv);
    const changed = Object.keys(after).filter((t) => after[t] !== before[t]);
    expect(changed).toEqual(["public.audit_log"]);
    expect(after["public.audit_log"]).toBe((before["public.audit_log"] ?? 0) + 1);
    const entry = await psql(srv, `select actor_id || ' ' || action || ' ' || entity_type || ' ' || entity_id || ' ' || metadata::text from public.audit_log order by created_at desc limit 1`);
    expect(entry).toBe(`${ids.teacher} assist iep_draft ${draft} {"task": "parent_summary", "outcome": "ok", "section_type": "parent_summary"}`);
  });

  it("sends the model name and the key to the endpoint, and never logs the key or the texts", async () => {
    const last = received.at(-1);
    expect(last?.body.model).toBe("fake-model");
    expect(last?.headers.authorization).toBe(`Bearer ${aiKey}`);
    expect(srv.output()).not.toContain(aiKey);
    expect(srv.output()).not.toContain("Secret observation");
  });

  it("puts back only our placeholders, however the model spells them, and passes the rest through", async () => {
    const answer = await assist(srv, ids.teacher, { workspaceId: draft, sectionType: "plaafp", task: "improve", notes: "INVENT", currentText: "Maya and Ana Rodríguez." });
    expect(answer.body).toEqual({ ok: true, text: "John Smith met Maya, Ana Rodríguez, [Parent 7] and Parent 2." });
  });

  it("refuses a draft that is not the caller's, before anything is sent", async () => {
    const before = received.length;
    const body = { workspaceId: draft, sectionType: "plaafp", task: "improve", notes: "x", currentText: "Maya reads." };
    expect(await assist(srv, ids.speech, body)).toEqual({ status: 200, body: { ok: false, reason: "not_found", message: "This draft isn’t available. It may have expired or been deleted." } });
    expect(await assist(srv, ids.outsider, body)).toMatchObject({ status: 200, body: { ok: false, reason: "not_found" } });
    const { status } = await assist(srv, ids.teacher, { ...body, workspaceId: "b0000000-0000-4000-8000-00000000ffff" });
    expect(status).toBe(200);
    expect(received.length).toBe(before);
  });

  it.each([
    ["a task outside the list", { task: "translate" }],
    ["a section type outside the list", { sectionType: "summary" }],
    ["a language outside the catalogue", { task: "parent_summary", targetLanguage: "xx" }],
    ["notes over 20,000 characters", { notes: "a".repeat(20001) }],
    ["text over 20,000 characters", { currentText: "é".repeat(20001) }],
    ["no draft id", { workspaceId: "not-a-draft" }],
    ["nothing to improve", { notes: " ", currentText: "" }],
  ])("refuses %s in words, with nothing sent", async (_what, change) => {
    const before = received.length;
    const answer = await assist(srv, ids.teacher, { workspaceId: draft, sectionType: "plaafp", task: "improve", notes: "n", currentText: "t", ...change });
    expect(answer.status).toBe(200);
    expect(answer.body).toMatchObject({ ok: false, reason: "invalid", message: expect.any(String) });
    expect(received.length).toBe(before);
  });

  it("answers garbage, an empty answer and a hanging model with the failure notice, and keeps serving", async () => {
    const ask = (notes: string) => assist(srv, ids.teacher, { workspaceId: draft, sectionType: "annual_goal", task: "improve", notes, currentText: "Maya will read." });
    const failed = { ok: false, reason: "failed", message: "The assistant couldn’t respond. Please try again." };
    expect((await ask("GARBAGE")).body).toEqual(failed);
    expect((await ask("EMPTY")).body).toEqual(failed);
    const hanging = ask("HANG");
    // One request at a time: the next one is told the assistant is busy instead of waiting.
    await new Promise((r) => setTimeout(r, 200));
    expect((await ask("plain")).body).toMatchObject({ ok: false, reason: "busy" });
    expect((await hanging).body).toEqual({ ...failed, reason: "timeout" });
    expect((await ask("plain")).body).toEqual({ ok: true, text: "Maya will read." });
    const outcomes = await psql(srv, `select string_agg(metadata ->> 'outcome', ',' order by created_at) from public.audit_log where metadata ->> 'section_type' = 'annual_goal'`);
    expect(outcomes.split(",").sort()).toEqual(["busy", "failed", "failed", "ok", "timeout"]);
  });

  it("keeps drafts from the service role's API, and from everyone but their writer", async () => {
    const service = createClient(srv.url, srv.serviceKey, { auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false } });
    const drafts = await service.from("iep_workspaces").select("id, title");
    expect(drafts.data).toBeNull();
    expect(drafts.error?.message).toMatch(/permission denied/);
    const sections = await service.from("iep_sections").select("content");
    expect(sections.data).toBeNull();
    expect((await as(srv, ids.speech).from("iep_workspaces").select("id")).data).toEqual([]);
    expect((await as(srv, ids.teacher).from("iep_workspaces").select("id")).data).toEqual([{ id: draft }]);
  });
});

describe("without a model endpoint", () => {
  let srv: OwnServer;
  beforeAll(async () => {
    srv = await launchServer({ settings: {} });
    await psql(srv, fixture);
  });
  afterAll(() => srv?.stop());

  it("answers not_configured with HTTP 200, after checking the draft is the caller's", async () => {
    const draft = await newDraft(srv);
    const body = { workspaceId: draft, sectionType: "annual_goal", task: "draft", notes: "", currentText: "" };
    expect(await assist(srv, ids.teacher, body)).toEqual({
      status: 200,
      body: { ok: false, reason: "not_configured", message: "The drafting assistant isn’t set up on this server yet. Ask your administrator to connect one." },
    });
    expect((await assist(srv, ids.speech, body)).body.reason).toBe("not_found");
  });
});
