// Administration over HTTP with real sign-in sessions: invite-staff (refused as a whole on bad
// input, mails in the outbox, a failed send left queued), pausing a member (their token stops
// working at once, the change feed included) and delete-account (then the account cannot sign
// in).
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { createClient, FunctionsHttpError, type SupabaseClient } from "@supabase/supabase-js";
// Node 20 has no global WebSocket; undici's is the same standard implementation.
import { WebSocket as UndiciWebSocket } from "undici";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { PASSWORD, confirmedUser, mailsTo, newEmail, sql } from "./auth_support.ts";
import { server } from "./helpers.ts";
import { startServer, type RunningServer } from "./server.ts";

interface InviteResult {
  email: string;
  status: string;
  code?: string;
  emailed: boolean;
}

/** The status and message of a failed invoke, as the page reads them. */
async function refusal(error: unknown): Promise<{ status: number; message: string }> {
  expect(error).toBeInstanceOf(FunctionsHttpError);
  const res = (error as FunctionsHttpError).context as Response;
  return { status: res.status, message: ((await res.json()) as { message: string }).message };
}

/** An organization whose staff use addresses at example.test, with two schools, run by `admin`. */
async function districtOf(adminId: string, run = sql): Promise<{ org: string; school: string; otherSchool: string }> {
  const org = randomUUID();
  const school = randomUUID();
  const other = randomUUID();
  const otherSchool = randomUUID();
  await run(`
    insert into public.organizations (id, name, kind, email_domains) values
      ('${org}', 'Birch District', 'district', '{example.test}'), ('${other}', 'Elsewhere', 'district', '{}');
    insert into public.schools (id, org_id, name, time_zone) values
      ('${school}', '${org}', 'Birch Elementary', 'America/Chicago'),
      ('${otherSchool}', '${other}', 'Elsewhere High', 'America/Chicago');
    insert into public.memberships (org_id, user_id, role) values ('${org}', '${adminId}', 'district_admin');
    update public.profiles set preferred_language = 'es', full_name = 'Ada Birch' where id = '${adminId}';`);
  return { org, school, otherSchool };
}

describe("invite-staff", () => {
  let admin: SupabaseClient;
  let place: { org: string; school: string; otherSchool: string };
  beforeAll(async () => {
    const who = await confirmedUser("inviter");
    admin = who.auth;
    place = await districtOf(who.userId);
  });

  it("refuses a request with any bad input as a whole, naming what is wrong, and writes nothing", async () => {
    const ok = newEmail("fine");
    const cases: { why: string; body: Record<string, unknown>; message: RegExp }[] = [
      { why: "malformed", body: { emails: [ok, "broken@", "no-at-sign"] }, message: /^These aren’t valid email addresses: broken@, no-at-sign\.$/ },
      { why: "duplicate", body: { emails: [ok, ok.toUpperCase()] }, message: /^These addresses are listed more than once: / },
      { why: "over the limit", body: { emails: Array.from({ length: 201 }, (_, i) => `p${i}-${ok}`) }, message: /^You can invite up to 200 people at a time\. This list has 201\.$/ },
      { why: "outside the domains", body: { emails: [ok, "someone@gmail.com"] }, message: /^Staff must use an address at @example\.test\. These aren’t: someone@gmail\.com\.$/ },
      { why: "another organization's school", body: { emails: [ok], schoolId: "other" }, message: /^That school isn’t part of Birch District\.$/ },
      { why: "a role that is not staff", body: { emails: [ok], role: "guardian" }, message: /^Choose a staff role/ },
      { why: "a school admin without a school", body: { emails: [ok], role: "school_admin", schoolId: null }, message: /^Choose a school for a school administrator\.$/ },
      { why: "no list", body: { emails: "not a list" }, message: /^Add at least one email address\.$/ },
    ];
    for (const c of cases) {
      const body = { orgId: place.org, role: "case_manager", schoolId: place.school, ...c.body };
      if (body.schoolId === "other") body.schoolId = place.otherSchool;
      const { data, error } = await admin.functions.invoke("invite-staff", { body });
      expect(data, c.why).toBeNull();
      const r = await refusal(error);
      expect(r.status, c.why).toBe(400);
      expect(r.message, c.why).toMatch(c.message);
    }
    expect(await sql(`select count(*) from public.invites where org_id = '${place.org}'`)).toBe("0");
    expect(await sql(`select count(*) from velmora.jobs where kind = 'mail.staff_invite' and payload ->> 'org_name' = 'Birch District'`)).toBe("0");
    expect(mailsTo(ok)).toHaveLength(0);
  });

  it("invites two people: two invitations, two mails in the inviter's language with the join link", async () => {
    const emails = [newEmail("teacher-a"), newEmail("teacher-b")];
    const { data, error } = await admin.functions.invoke("invite-staff", {
      body: { orgId: place.org, emails, role: "case_manager", schoolId: place.school },
    });
    expect(error).toBeNull();
    const results = (data as { ok: boolean; results: InviteResult[] }).results;
    expect(data).toMatchObject({ ok: true });
    expect(results.map((r) => [r.email, r.status, r.emailed])).toEqual(emails.map((e) => [e, "invited", true]));
    for (const r of results) {
      expect(r.code).toMatch(/^[A-Z0-9]{8}$/);
      const mails = mailsTo(r.email);
      expect(mails, r.email).toHaveLength(1);
      expect(mails[0]!.text).toContain(`/join?code=${r.code}`);
      expect(mails[0]!.text).toContain("Ada Birch le invitó a unirse a Birch District en Velmora.");
    }
    expect(await sql(`select count(*) || ' ' || count(*) filter (where expires_at > now() + interval '13 days') from public.invites where org_id = '${place.org}'`)).toBe("2 2");
    expect(await sql(`select string_agg(distinct state, ',') from velmora.jobs where kind = 'mail.staff_invite' and payload ->> 'org_name' = 'Birch District'`)).toBe("done");
  });
});

describe("pausing a member", () => {
  it("refuses the member's very next request, over REST and functions, and their refresh", async () => {
    const admin = await confirmedUser("pauser");
    const member = await confirmedUser("paused");
    const { org } = await districtOf(admin.userId);
    await sql(`insert into public.memberships (org_id, user_id, role) values ('${org}', '${member.userId}', 'para')`);

    const before = await member.auth.from("organizations").select("name");
    expect(before.error).toBeNull();
    expect(before.data).toEqual([{ name: "Birch District" }]);

    const token = (await member.auth.auth.getSession()).data.session!.access_token;
    const membership = await sql(`select id from public.memberships where user_id = '${member.userId}'`);
    const paused = await admin.auth.rpc("update_staff_membership", { p_membership: membership, p_role: "para", p_school: null, p_status: "suspended" });
    expect(paused.error).toBeNull();

    const after = await member.auth.from("organizations").select("name");
    expect(after.status).toBe(401);
    expect(after.error?.message).toBe("Your session has ended. Please sign in again.");
    const fn = await member.auth.functions.invoke("session-info", { body: {} });
    expect((await refusal(fn.error)).status).toBe(401);
    expect((await member.auth.auth.refreshSession()).error).not.toBeNull();
    const live = createClient(server.url, server.publishableKey, {
      auth: { persistSession: false, autoRefreshToken: false },
      global: { headers: { Authorization: `Bearer ${token}` } },
      realtime: { transport: (globalThis.WebSocket ?? UndiciWebSocket) as never },
    });
    await live.realtime.setAuth(token);
    const joined = await new Promise<string>((resolve) =>
      live
        .channel(`paused:${randomUUID()}`)
        .on("postgres_changes", { event: "*", schema: "public", table: "live_notes" }, () => undefined)
        .subscribe((status, err) => {
          if (status !== "SUBSCRIBED" && status !== "CHANNEL_ERROR") return;
          resolve(`${status} ${err?.message ?? ""}`);
        }),
    );
    await live.removeAllChannels();
    expect(joined).toMatch(/^CHANNEL_ERROR .*session has ended/);

    // Signing in again works, and the organization stays out of reach.
    const again = await member.auth.auth.signInWithPassword({ email: member.email, password: PASSWORD });
    expect(again.error).toBeNull();
    expect((await member.auth.from("organizations").select("name")).data).toEqual([]);
  });
});

describe("delete-account", () => {
  it("asks for the confirmation word, then removes the account: its token stops working and it cannot sign in", async () => {
    const who = await confirmedUser("leaver");
    const wrong = await who.auth.functions.invoke("delete-account", { body: { confirm: "delete" } });
    expect(await refusal(wrong.error)).toEqual({ status: 400, message: "Type DELETE to confirm that you want to delete your account." });
    expect(await sql(`select count(*) from auth.users where id = '${who.userId}'`)).toBe("1");

    const done = await who.auth.functions.invoke("delete-account", { body: { confirm: "DELETE" } });
    expect(done.error).toBeNull();
    expect(done.data).toEqual({ ok: true });
    expect(await sql(`select count(*) from auth.users where id = '${who.userId}'`)).toBe("0");
    expect((await who.auth.from("profiles").select("id")).status).toBe(401);
    const signIn = await createClient(server.url, server.publishableKey, { auth: { persistSession: false } }).auth.signInWithPassword({
      email: who.email,
      password: PASSWORD,
    });
    expect(signIn.error?.message).toBe("Invalid login credentials");
  });

  it("keeps the only administrator of an organization with members until someone else runs it", async () => {
    const admin = await confirmedUser("last-admin");
    const colleague = await confirmedUser("colleague");
    const { org } = await districtOf(admin.userId);
    await sql(`insert into public.memberships (org_id, user_id, role) values ('${org}', '${colleague.userId}', 'para')`);
    const refused = await admin.auth.functions.invoke("delete-account", { body: { confirm: "DELETE" } });
    expect(await refusal(refused.error)).toEqual({
      status: 400,
      message: "You’re the only administrator of Birch District. Make someone else an administrator first, then delete your account.",
    });
    expect(await sql(`select count(*) from auth.users where id = '${admin.userId}'`)).toBe("1");
  });
});

describe("invite-staff when the mail cannot be sent", () => {
  let own: RunningServer;
  beforeAll(async () => {
    // The outbox is a path under a file: every send fails.
    own = await startServer({ VELMORA_AUTOCONFIRM: "true", VELMORA_MAIL_OUTBOX: "/dev/null/outbox" });
  });
  afterAll(async () => {
    await own?.stop();
  });

  it("keeps the invitation, reports it not e-mailed and leaves the mail queued for a retry", async () => {
    const auth = createClient(own.url, own.publishableKey, { auth: { persistSession: false, autoRefreshToken: false } });
    const email = newEmail("unsent-admin");
    const signUp = await auth.auth.signUp({ email, password: PASSWORD });
    expect(signUp.error).toBeNull();
    const admin = createClient(own.url, own.publishableKey, {
      auth: { persistSession: false, autoRefreshToken: false },
      global: { headers: { Authorization: `Bearer ${signUp.data.session!.access_token}` } },
    });
    const ownSql = async (statement: string) =>
      execFileSync("psql", ["-X", "-qAt", "-v", "ON_ERROR_STOP=1", "-h", own.socketDir, "-U", "postgres", "-d", "postgres", "-c", statement])
        .toString()
        .trim();
    const { org } = await districtOf(signUp.data.user!.id, ownSql);

    const invitee = newEmail("unsent");
    const { data, error } = await admin.functions.invoke("invite-staff", { body: { orgId: org, emails: [invitee], role: "para", schoolId: null } });
    expect(error).toBeNull();
    expect((data as { results: InviteResult[] }).results).toEqual([
      expect.objectContaining({ email: invitee, status: "invited", emailed: false }),
    ]);
    const state = await ownSql(`select j.state || ' ' || j.attempts || ' ' || (j.last_error is not null) || ' ' || (select count(*) from public.invites i where i.email = '${invitee}')
                                  from velmora.jobs j where j.payload ->> 'email' = '${invitee}'`);
    expect(state).toBe("queued 1 true 1");
  });
});
