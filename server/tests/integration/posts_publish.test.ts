// Class updates going out, on a server of this file's own with Apertium translating offline:
// a scheduled post reaches a subscribed family's change feed at its time and only then, once,
// in the family's language; a cancelled one never does; on-content queues and answers the
// translations of posts to those who may read them.
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { promisify } from "node:util";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
// Node 20 has no global WebSocket; undici's is the same standard implementation.
import { WebSocket as UndiciWebSocket } from "undici";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { signToken } from "./helpers.ts";
import { launchServer, type OwnServer } from "./own_server.ts";

const run = promisify(execFile);

const ids = {
  org: "d0000000-0000-4000-8000-000000000001",
  room: "d0000000-0000-4000-8000-000000000002",
  student: "d0000000-0000-4000-8000-000000000003",
  teacher: "d0000000-0000-4000-8000-000000000011",
  parent: "d0000000-0000-4000-8000-000000000012",
  outsider: "d0000000-0000-4000-8000-000000000013",
};

// An English-speaking teacher of Room 7; a Spanish-speaking parent of a student in it; a parent
// of the same school whose child is in no class.
const fixture = `
insert into auth.users (id, email, raw_user_meta_data) values
  ('${ids.teacher}', 'tess@school.example', '{"full_name": "Tess Teacher"}'),
  ('${ids.parent}', 'pablo@home.example', '{"full_name": "Pablo Padre", "preferred_language": "es"}'),
  ('${ids.outsider}', 'otto@home.example', '{"full_name": "Otto Outsider"}');
insert into public.organizations (id, name, kind, email_domains)
  values ('${ids.org}', 'Elm School', 'school', '{school.example}');
insert into public.memberships (org_id, user_id, role) values
  ('${ids.org}', '${ids.teacher}', 'case_manager'), ('${ids.org}', '${ids.parent}', 'guardian'),
  ('${ids.org}', '${ids.outsider}', 'guardian');
insert into public.classes (id, org_id, name, school_year) values ('${ids.room}', '${ids.org}', 'Room 7', '2026-2027');
insert into public.class_staff (class_id, user_id) values ('${ids.room}', '${ids.teacher}');
insert into public.students (id, org_id, first_name, last_name, grade) values ('${ids.student}', '${ids.org}', 'Lia', 'Elm', '3');
insert into public.class_enrollments (class_id, student_id) values ('${ids.room}', '${ids.student}');
insert into public.student_guardians (student_id, user_id) values ('${ids.student}', '${ids.parent}');
`;

let srv: OwnServer;
const clients: SupabaseClient[] = [];

async function psql(sql: string): Promise<string> {
  const { stdout } = await run("psql", ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", srv.socketDir, "-U", "postgres", "-d", "postgres", "-c", sql]);
  return stdout.trim();
}

function tokenOf(user: string): string {
  const now = Math.floor(Date.now() / 1000);
  // a token without a sign-in session: only the server's secret makes one
  return signToken({ sub: user, role: "authenticated", aud: "authenticated", iat: now, exp: now + 3600, aal: "aal1" }, srv.jwtSecret);
}

function as(user: string): SupabaseClient {
  const c = createClient(srv.url, srv.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    global: { headers: { Authorization: `Bearer ${tokenOf(user)}` } },
    realtime: { transport: (globalThis.WebSocket ?? UndiciWebSocket) as never },
  });
  clients.push(c);
  return c;
}

/** The desktop notification feed of the organization, as the page opens it: new posts' ids. */
async function listen(user: string): Promise<string[]> {
  const c = as(user);
  await c.realtime.setAuth(tokenOf(user));
  const posts: string[] = [];
  const channel = c
    .channel(`desktop-notify:${ids.org}:${randomUUID()}`)
    .on("postgres_changes", { event: "INSERT", schema: "public", table: "posts", filter: `org_id=eq.${ids.org}` }, (payload) => {
      posts.push(String((payload.new as { id?: unknown }).id));
    });
  await new Promise<void>((resolve, reject) =>
    channel.subscribe((status, err) => {
      if (status === "SUBSCRIBED") resolve();
      else if (status === "CHANNEL_ERROR" || status === "TIMED_OUT") reject(err ?? new Error(status));
    }),
  );
  return posts;
}

async function createPost(args: { body: string; title?: string; publishAt?: Date }): Promise<string> {
  const { data, error } = await as(ids.teacher).rpc("create_post", {
    p_class: ids.room, p_kind: "announcement", p_body: args.body, p_audience: "class", p_tagged: [], p_media: [],
    p_require_ack: false, p_no_students_pictured: false,
    ...(args.title ? { p_title: args.title } : {}),
    ...(args.publishAt ? { p_publish_at: args.publishAt.toISOString() } : {}),
  });
  if (error) throw new Error(error.message);
  return data as string;
}

async function onContent(user: string, body: Record<string, unknown>): Promise<{ status: number; body: Record<string, unknown> }> {
  const { data, error } = await as(user).functions.invoke("on-content", { body });
  if (!error) return { status: 200, body: data as Record<string, unknown> };
  const response = (error as { context?: Response }).context;
  return { status: response?.status ?? 0, body: response ? ((await response.json()) as Record<string, unknown>) : {} };
}

async function until<T>(what: string, probe: () => Promise<T | undefined> | T | undefined, ms = 30_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
const jobsOf = (post: string, state = "%") => psql(`select count(*) from velmora.jobs where payload ->> 'postId' = '${post}' and state like '${state}'`);

beforeAll(async () => {
  srv = await launchServer({ settings: { VELMORA_TRANSLATE_TIMEOUT_MS: "30000" } });
  await psql(fixture);
});
afterAll(async () => {
  for (const c of clients) await c.removeAllChannels();
  await srv?.stop();
});

describe("a scheduled post", () => {
  it("reaches a subscribed family only at its time, once, translated into their language", async () => {
    const [toParent, toOutsider] = await Promise.all([listen(ids.parent), listen(ids.outsider)]);
    const post = await createPost({ title: "Field trip", body: "Hello, see you tomorrow at school.", publishAt: new Date(Date.now() + 5000) });

    // Hidden until its time: no event, no row in the family's feed.
    await pause(1500);
    expect(toParent).toEqual([]);
    expect((await as(ids.parent).from("posts").select("id").eq("id", post)).data).toEqual([]);

    await until("the family's event", () => (toParent.length > 0 ? true : undefined));
    expect(toParent).toEqual([post]);
    const { data } = await as(ids.parent).from("posts").select("translations").eq("id", post).single();
    const translations = (data as { translations: Record<string, string> }).translations;
    expect(translations.es).toMatch(/^Hola, .*mañana/);
    expect(translations["title:es"]).toBeTruthy();

    // A second run of the job (a retry, another server) announces nothing again.
    await psql(`select velmora.enqueue_job('posts.publish', jsonb_build_object('postId', '${post}'))`);
    await until("the second run", async () => ((await jobsOf(post, "queued")) === "0" && (await jobsOf(post, "running")) === "0" ? true : undefined));
    await pause(1500);
    expect(toParent).toEqual([post]);
    expect(toOutsider).toEqual([]);
    expect(await jobsOf(post, "dead")).toBe("0");
  });

  it("never goes out once cancelled, even if its job runs", async () => {
    const toParent = await listen(ids.parent);
    const post = await createPost({ body: "Picture day moved.", publishAt: new Date(Date.now() + 3000) });
    const { error } = await as(ids.teacher).from("posts").update({ deleted_at: new Date().toISOString() }).eq("id", post);
    expect(error).toBeNull();
    expect(await jobsOf(post)).toBe("0");
    await psql(`select velmora.enqueue_job('posts.publish', jsonb_build_object('postId', '${post}'))`);
    await until("the job", async () => ((await jobsOf(post, "done")) === "1" ? true : undefined));
    await pause(4000);
    expect(toParent).toEqual([]);
    expect(await psql(`select count(*) from velmora.post_announcements where post_id = '${post}'`)).toBe("0");
  });
});

describe("on-content for posts", () => {
  it("queues the translation of a post that went out, and waits for a scheduled one's time", async () => {
    const now = await createPost({ body: "Hello, see you tomorrow at school." });
    expect(await onContent(ids.teacher, { postId: now })).toEqual({ status: 200, body: { ok: true } });
    const es = await until("the stored translation", async () => {
      const t = await psql(`select translations ->> 'es' from public.posts where id = '${now}'`);
      return t ? t : undefined;
    });
    expect(es).toMatch(/^Hola/);

    const later = await createPost({ body: "Hello, see you tomorrow.", publishAt: new Date(Date.now() + 3_600_000) });
    expect(await onContent(ids.teacher, { postId: later })).toEqual({ status: 200, body: { ok: true } });
    expect(await psql(`select count(*) from velmora.jobs where kind = 'posts.translate' and payload ->> 'postId' = '${later}'`)).toBe("0");
  });

  it("translates on demand for a reader, with the title, and refuses those who may not read", async () => {
    const post = await createPost({ title: "School", body: "Hello, see you tomorrow at school." });
    const answer = await onContent(ids.parent, { postId: post, translate: true });
    expect(answer.status).toBe(200);
    const translations = answer.body.translations as Record<string, string>;
    expect(Object.keys(translations).sort()).toEqual(["es", "title:es"]);
    expect(translations.es).toMatch(/^Hola, .*mañana/);
    // Kept with the post; a pair nobody translates is no error.
    expect(await psql(`select translations ? 'title:es' from public.posts where id = '${post}'`)).toBe("t");
    expect(await onContent(ids.parent, { postId: post, translate: true, language: "ko" })).toEqual({ status: 200, body: { translations: {} } });

    const scheduled = await createPost({ body: "Later.", publishAt: new Date(Date.now() + 3_600_000) });
    const cases: [string, string, Record<string, unknown>, number, RegExp][] = [
      ["a parent of no child in the class", ids.outsider, { postId: post, translate: true }, 404, /isn’t available/],
      ["a family before the post's time", ids.parent, { postId: scheduled, translate: true }, 404, /isn’t available/],
      ["a reader asking for the delivery", ids.parent, { postId: post }, 403, /author/],
      ["a post id that is no id", ids.teacher, { postId: "42" }, 400, /post id/],
      ["two targets at once", ids.teacher, { postId: post, messageId: post }, 400, /unknown target/],
    ];
    for (const [why, user, body, status, text] of cases) {
      const reply = await onContent(user, body);
      expect(reply.status, why).toBe(status);
      expect(String(reply.body.message), why).toMatch(text);
    }
  });
});
