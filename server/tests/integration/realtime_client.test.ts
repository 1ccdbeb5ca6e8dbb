// Change feeds through the official client library: each subscriber receives only rows
// its own claims may read, and a new access token changes what arrives.
import { randomUUID } from "node:crypto";
import { createClient, type RealtimeChannel, type SupabaseClient } from "@supabase/supabase-js";
// Node 20 has no global WebSocket; undici's is the same standard implementation.
import { WebSocket as UndiciWebSocket } from "undici";
import { afterAll, describe, expect, it } from "vitest";
import { server, userToken } from "./helpers.ts";
import { sql } from "./auth_support.ts";

type Note = { id: string; conversation_id: string; member: string; body: string };

const clients: SupabaseClient[] = [];
afterAll(async () => {
  for (const c of clients) await c.removeAllChannels();
});

async function liveClient(token?: string): Promise<SupabaseClient> {
  const c = createClient(server.url, server.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    global: token ? { headers: { Authorization: `Bearer ${token}` } } : {},
    realtime: { transport: (globalThis.WebSocket ?? UndiciWebSocket) as never },
  });
  if (token) await c.realtime.setAuth(token);
  clients.push(c);
  return c;
}

/** Subscribes to one conversation's notes; resolves once the server confirmed the join. */
async function watch(c: SupabaseClient, conversation: string): Promise<{ channel: RealtimeChannel; notes: Note[]; next: () => Promise<Note> }> {
  const notes: Note[] = [];
  const waiters: Array<(n: Note) => void> = [];
  const channel = c.channel(`notes:${conversation}:${randomUUID()}`).on(
    "postgres_changes",
    { event: "*", schema: "public", table: "live_notes", filter: `conversation_id=eq.${conversation}` },
    (payload) => {
      const note = payload.new as Note;
      notes.push(note);
      waiters.shift()?.(note);
    },
  );
  await new Promise<void>((resolve, reject) =>
    channel.subscribe((status, err) => {
      if (status === "SUBSCRIBED") resolve();
      else if (status === "CHANNEL_ERROR" || status === "TIMED_OUT") reject(err ?? new Error(status));
    }),
  );
  let seen = 0;
  const next = () =>
    seen < notes.length ? Promise.resolve(notes[seen++]) : new Promise<Note>((r) => waiters.push((n) => (seen++, r(n))));
  return { channel, notes, next };
}

const insert = (conversation: string, member: string, body: string) =>
  sql(`insert into public.live_notes (conversation_id, member, body) values ('${conversation}', '${member}', '${body}')`);

describe("postgres_changes", () => {
  it("never delivers a row to a subscriber who may not select it", async () => {
    const [userA, userB, convA, convB] = [randomUUID(), randomUUID(), randomUUID(), randomUUID()];
    const a = await watch(await liveClient(userToken(userA)), convA);
    const clientB = await liveClient(userToken(userB));
    const b = await watch(clientB, convB);
    const snoop = await watch(clientB, convA); // B filters on A's conversation

    await insert(convA, userA, "for A only");
    expect((await a.next()).body).toBe("for A only");
    // Changes are delivered in commit order: once B has its own note, A's would have come first.
    await insert(convB, userB, "for B");
    expect((await b.next()).body).toBe("for B");
    expect(snoop.notes).toEqual([]);
  });

  it("applies an access_token update to what arrives", async () => {
    const [user, conv, sentinelConv] = [randomUUID(), randomUUID(), randomUUID()];
    const c = await liveClient();
    const feed = await watch(c, conv);
    const sentinel = await watch(await liveClient(userToken(user)), sentinelConv);

    await insert(conv, user, "while anonymous");
    await insert(sentinelConv, user, "sentinel");
    await sentinel.next();
    expect(feed.notes).toEqual([]);

    await c.realtime.setAuth(userToken(user));
    // Frames on one socket are handled in order: once a later join is answered, the
    // access_token frames sent before it have taken effect.
    await watch(c, randomUUID());
    await insert(conv, user, "after sign-in");
    expect((await feed.next()).body).toBe("after sign-in");
  });

  it("refuses joins to unknown tables and unsupported filters with a reason", async () => {
    const c = await liveClient(userToken(randomUUID()));
    for (const [table, filter, reason] of [
      ["no_such_table", undefined, /does not exist/],
      ["live_notes", "body=eq.x", /cannot be filtered by 'body'/],
    ] as const) {
      const channel = c.channel(`bad:${randomUUID()}`).on("postgres_changes", { event: "*", schema: "public", table, filter }, () => {});
      const err = await new Promise<Error | undefined>((resolve) =>
        channel.subscribe((status, e) => {
          if (status === "CHANNEL_ERROR") resolve(e);
          if (status === "SUBSCRIBED") resolve(undefined);
        }),
      );
      expect(err?.message).toMatch(reason);
      await c.removeChannel(channel);
    }
  });
});

describe("a lost database listener", () => {
  it("errors the channel, which rejoins and receives later changes", async () => {
    const [user, conv] = [randomUUID(), randomUUID()];
    const c = await liveClient(userToken(user));
    const statuses: string[] = [];
    const notes: Note[] = [];
    const seen = (status: string) => expect.poll(() => statuses, { timeout: 15_000 }).toContain(status);
    const channel = c.channel(`notes:${conv}:${randomUUID()}`).on(
      "postgres_changes",
      { event: "INSERT", schema: "public", table: "live_notes", filter: `conversation_id=eq.${conv}` },
      (payload) => notes.push(payload.new as Note),
    );
    channel.subscribe((status) => statuses.push(status));
    await seen("SUBSCRIBED");

    const killed = await sql(
      "select count(pg_terminate_backend(pid)) from pg_stat_activity where application_name = 'velmora realtime listener'",
    );
    expect(Number(killed)).toBeGreaterThan(0);
    await seen("CHANNEL_ERROR");
    statuses.length = 0;
    await seen("SUBSCRIBED"); // the client's own rejoin, accepted once the listener is back

    await insert(conv, user, "after the reconnect");
    await expect.poll(() => notes.map((n) => n.body), { timeout: 5000 }).toEqual(["after the reconnect"]);
  });
});
