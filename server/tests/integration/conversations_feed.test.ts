// The messages feed of an open conversation, through the official client library: each
// subscriber's event is the row re-read as that subscriber, so a family member restricted
// from the student and a paused member hear nothing of a new message, while the other members
// do. (A server of this file's own: another file disturbs every feed of the shared one.)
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
  org: "b0000000-0000-4000-8000-000000000001",
  student: "b0000000-0000-4000-8000-000000000002",
  conversation: "b0000000-0000-4000-8000-000000000003",
  teacher: "b0000000-0000-4000-8000-000000000011",
  mother: "b0000000-0000-4000-8000-000000000012",
  father: "b0000000-0000-4000-8000-000000000013",
  aide: "b0000000-0000-4000-8000-000000000014",
};

const fixture = `
insert into auth.users (id, email, raw_user_meta_data) values
  ('${ids.teacher}', 'tess@school.example', '{"full_name": "Tess Teacher"}'),
  ('${ids.mother}', 'mia@home.example', '{"full_name": "Mia Mother"}'),
  ('${ids.father}', 'fred@home.example', '{"full_name": "Fred Father"}'),
  ('${ids.aide}', 'ada@school.example', '{"full_name": "Ada Aide"}');
insert into public.organizations (id, name, kind, email_domains)
  values ('${ids.org}', 'Birch School', 'school', '{school.example}');
insert into public.memberships (org_id, user_id, role) values
  ('${ids.org}', '${ids.teacher}', 'case_manager'), ('${ids.org}', '${ids.mother}', 'guardian'),
  ('${ids.org}', '${ids.father}', 'guardian'), ('${ids.org}', '${ids.aide}', 'service_provider');
insert into public.students (id, org_id, first_name, last_name, grade)
  values ('${ids.student}', '${ids.org}', 'Kai', 'Birch', '2');
insert into public.student_team (student_id, user_id, scope) values
  ('${ids.student}', '${ids.teacher}', 'full'), ('${ids.student}', '${ids.aide}', 'services');
insert into public.student_guardians (student_id, user_id, relationship) values
  ('${ids.student}', '${ids.mother}', 'mother'), ('${ids.student}', '${ids.father}', 'father');
insert into public.conversations (id, org_id, student_id, kind, created_by)
  values ('${ids.conversation}', '${ids.org}', '${ids.student}', 'family', '${ids.teacher}');
insert into public.conversation_members (conversation_id, user_id)
  select '${ids.conversation}', u from unnest(array['${ids.teacher}', '${ids.mother}', '${ids.father}', '${ids.aide}']::uuid[]) u;
`;

let srv: OwnServer;
const clients: SupabaseClient[] = [];

async function psql(sql: string): Promise<void> {
  await run("psql", ["-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", srv.socketDir, "-U", "postgres", "-d", "postgres", "-c", sql]);
}

async function as(user: string): Promise<SupabaseClient> {
  const now = Math.floor(Date.now() / 1000);
  // a token without a sign-in session: only the server's secret makes one
  const token = signToken({ sub: user, role: "authenticated", aud: "authenticated", iat: now, exp: now + 3600, aal: "aal1" }, srv.jwtSecret);
  const c = createClient(srv.url, srv.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    global: { headers: { Authorization: `Bearer ${token}` } },
    realtime: { transport: (globalThis.WebSocket ?? UndiciWebSocket) as never },
  });
  await c.realtime.setAuth(token);
  clients.push(c);
  return c;
}

/** Opens the conversation's feed as the page does; collects the bodies of the rows that arrive. */
async function listen(c: SupabaseClient): Promise<string[]> {
  const bodies: string[] = [];
  const channel = c
    .channel(`messages:${ids.conversation}:${randomUUID()}`)
    .on("postgres_changes", { event: "*", schema: "public", table: "messages", filter: `conversation_id=eq.${ids.conversation}` }, (payload) => {
      bodies.push(String((payload.new as { body?: unknown }).body ?? ""));
    });
  await new Promise<void>((resolve, reject) =>
    channel.subscribe((status, err) => {
      if (status === "SUBSCRIBED") resolve();
      else if (status === "CHANNEL_ERROR" || status === "TIMED_OUT") reject(err ?? new Error(status));
    }),
  );
  return bodies;
}

async function until(what: string, probe: () => boolean, ms = 15_000): Promise<void> {
  const end = Date.now() + ms;
  while (!probe()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

beforeAll(async () => {
  srv = await launchServer();
  await psql(fixture);
});
afterAll(async () => {
  for (const c of clients) await c.removeAllChannels();
  await srv?.stop();
});

describe("the messages feed of a conversation", () => {
  it("reaches the members who may read the message, and not a restricted parent or a paused member", async () => {
    const teacher = await as(ids.teacher);
    const [toTeacher, toMother, toFather, toAide] = await Promise.all([
      listen(teacher),
      as(ids.mother).then(listen),
      as(ids.father).then(listen),
      as(ids.aide).then(listen),
    ]);
    // After joining: the father is restricted from the child, the aide's access is paused.
    await psql(`update public.student_guardians set access_restricted = true where user_id = '${ids.father}';
                update public.memberships set status = 'suspended' where user_id = '${ids.aide}'`);

    const { error } = await teacher.rpc("send_message", { p_conversation: ids.conversation, p_body: "Kai read a whole book today!" });
    expect(error).toBeNull();
    await until("the teacher's and the mother's events", () => toTeacher.length > 0 && toMother.length > 0);
    // The same event went to every subscriber at once; give any leak time to arrive.
    await new Promise((r) => setTimeout(r, 1500));
    expect(toTeacher).toEqual(["Kai read a whole book today!"]);
    expect(toMother).toEqual(["Kai read a whole book today!"]);
    expect(toFather).toEqual([]);
    expect(toAide).toEqual([]);
  });
});
