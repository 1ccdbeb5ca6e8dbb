// Change feeds through the official client library: each subscriber receives only rows
// its own claims may read, and a new access token changes what arrives; a lost database
// listener is reported and recovered from; bad input only affects the socket that sends it.
// (One file: the listener test disturbs every feed on the server while it runs.)
import { randomUUID } from "node:crypto";
import { connect } from "node:net";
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
    seen < notes.length ? Promise.resolve(notes[seen++]!) : new Promise<Note>((r) => waiters.push((n) => (seen++, r(n))));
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

// Bad input on the realtime socket: broken WebSocket frames, junk text and floods of joins
// are answered or closed on the offending socket only; everybody else keeps their feed.
const socketUrl = (vsn = "2.0.0") =>
  `${server.url.replace(/^http/, "ws")}/realtime/v1/websocket?apikey=${server.publishableKey}&vsn=${vsn}`;

/** A well-behaved subscriber whose feed must survive the others' misbehaviour. */
async function bystander(): Promise<{ conv: string; user: string; notes: Note[] }> {
  const [user, conv] = [randomUUID(), randomUUID()];
  const { notes } = await watch(await liveClient(userToken(user)), conv);
  return { conv, user, notes };
}

async function stillDelivers(b: { conv: string; user: string; notes: Note[] }, body: string) {
  await insert(b.conv, b.user, body);
  await expect.poll(() => b.notes.map((n) => n.body), { timeout: 5000 }).toContain(body);
}

/** A raw WebSocket speaking the Phoenix v2 frames; collects what the server sends. */
async function rawPhoenix(vsn = "2.0.0"): Promise<{ ws: UndiciWebSocket; frames: unknown[][]; closed: () => boolean }> {
  const ws = new UndiciWebSocket(socketUrl(vsn));
  const frames: unknown[][] = [];
  let closed = false;
  ws.addEventListener("message", (e) => frames.push(JSON.parse(String(e.data)) as unknown[]));
  ws.addEventListener("close", () => (closed = true));
  await new Promise((resolve, reject) => {
    ws.addEventListener("open", resolve);
    ws.addEventListener("error", reject);
  });
  return { ws, frames, closed: () => closed };
}

describe("realtime bad input", () => {
  it("closes a socket that breaks the WebSocket framing, and only that one", async () => {
    const b = await bystander();
    const { host, hostname, port } = new URL(server.url);
    const raw = connect(Number(port), hostname.replace(/^\[|\]$/g, ""));
    const received: Buffer[] = [];
    raw.on("data", (d: Buffer) => received.push(d));
    const ended = new Promise<void>((resolve) => raw.on("close", () => resolve()));
    raw.write(
      `GET /realtime/v1/websocket?apikey=${server.publishableKey}&vsn=2.0.0 HTTP/1.1\r\nHost: ${host}\r\n` +
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n" +
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
    );
    await expect.poll(() => Buffer.concat(received).toString("latin1")).toContain("\r\n\r\n");
    expect(Buffer.concat(received).toString("latin1")).toContain("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    received.length = 0;
    raw.write(Buffer.from([0x81, 0x02, 0x68, 0x69])); // "hi" without the mask clients must use
    await ended;
    const reply = Buffer.concat(received);
    expect(reply[0]).toBe(0x88); // a close frame
    expect(reply.readUInt16BE(2)).toBe(1002);

    await stillDelivers(b, "after a broken socket");
  });

  it("answers junk text and joins beyond the channel limit on that socket, which stays usable", async () => {
    const b = await bystander();
    const { ws, frames, closed } = await rawPhoenix();
    ws.send("this is not a frame");
    const joins = 150;
    for (let i = 0; i < joins; i++) {
      ws.send(JSON.stringify([`${i}`, `${i}`, `realtime:flood-${i}`, "phx_join", { config: { postgres_changes: [] } }]));
    }
    ws.send(JSON.stringify([null, "hb", "phoenix", "heartbeat", {}]));
    await expect.poll(() => frames.some((f) => f[1] === "hb"), { timeout: 10_000 }).toBe(true);

    expect(frames[0]?.[2]).toBe("phoenix");
    expect(frames[0]?.[3]).toBe("phx_error");
    const replies = frames.filter((f) => f[3] === "phx_reply" && String(f[2]).startsWith("realtime:flood-"));
    expect(replies).toHaveLength(joins);
    const statusOf = (f: unknown[]) => (f[4] as { status: string }).status;
    expect(replies.filter((f) => statusOf(f) === "ok")).toHaveLength(100);
    const refused = replies.filter((f) => statusOf(f) === "error");
    expect(refused).toHaveLength(joins - 100);
    expect(JSON.stringify(refused[0])).toContain("too many channels");
    expect(closed()).toBe(false);
    ws.close();

    await stillDelivers(b, "after a flood of joins");
  });

  it("answers frames nested 100,000 levels deep with an error; the socket, the server and other feeds go on", async () => {
    const b = await bystander();
    const depth = 100_000;
    const objects = '{"a":'.repeat(depth) + "1" + "}".repeat(depth);
    const arrays = "[".repeat(depth) + "]".repeat(depth);
    expect(objects.length).toBeGreaterThan(500_000); // about 600 KB, under the frame size limit

    const { ws, frames, closed } = await rawPhoenix();
    ws.send(`[null,"1","realtime:deep","phx_join",${objects}]`); // object payload
    ws.send(`[null,"2","realtime:deep","phx_join",{"config":${arrays}}]`); // array payload
    ws.send(`[null,${arrays},"realtime:deep","phx_join",{}]`); // ref
    ws.send(JSON.stringify([null, "hb", "phoenix", "heartbeat", {}]));
    await expect.poll(() => frames.some((f) => f[1] === "hb"), { timeout: 10_000 }).toBe(true);
    const errors = frames.filter((f) => f[3] === "phx_error");
    expect(errors).toEqual(Array(3).fill([null, null, "phoenix", "phx_error", { reason: "frame nested too deeply" }]));
    expect(closed()).toBe(false);
    ws.close();

    // vsn 1.0.0 sends objects; same answer.
    const v1 = await rawPhoenix("1.0.0");
    v1.ws.send(`{"topic":"realtime:deep","event":"phx_join","ref":"1","payload":${objects}}`);
    v1.ws.send(JSON.stringify({ topic: "phoenix", event: "heartbeat", ref: "hb", payload: {} }));
    const v1frames = v1.frames as unknown as Array<Record<string, unknown>>;
    await expect.poll(() => v1frames.some((f) => f.ref === "hb"), { timeout: 10_000 }).toBe(true);
    expect(v1frames[0]).toMatchObject({ topic: "phoenix", event: "phx_error", payload: { reason: "frame nested too deeply" } });
    v1.ws.close();

    await stillDelivers(b, "after frames nested too deeply");
  });
});
