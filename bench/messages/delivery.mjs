// A sent message's delivery to the other member's open view: 200 members, each with the
// client library's channel "messages:<conversation>" open on the messages of their
// conversation, as the page holds it. Messages go through velmora-server's REST rpc
// send_message, from a thread of their own; the latency of each is from its transaction's
// commit (a deferred trigger of the fixture notes the database clock then) to the event's
// arrival at the other member's socket.
// The floor is the raw LISTEN/NOTIFY round trip, timed the same way (clock_timestamp() in the
// notifying statement to arrival) on connections of our own to the server's PostgreSQL,
// halfway between the messages, so that both meet the same state of the machine; the target
// is against it. Printed beside it: the floor measured alone before the members come online,
// the same change notices at a plain LISTEN (what PostgreSQL itself takes to deliver them),
// and the arrival from the start of the sending transaction (the row's created_at).
// VELMORA_BENCH_DUMP=1 also lists the slowest deliveries.
//   node --experimental-websocket delivery.mjs  (VELMORA_URL, VELMORA_PUBLISHABLE_KEY,
//   VELMORA_JWT_SECRET, VELMORA_PG_SOCKET_DIR from scripts/lib/test-server.sh)
import { createHmac } from "node:crypto";
import { readdirSync } from "node:fs";
import net from "node:net";
import { join } from "node:path";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import { createClient } from "@supabase/supabase-js";

const url = process.env.VELMORA_URL;
const apikey = process.env.VELMORA_PUBLISHABLE_KEY;
const secret = process.env.VELMORA_JWT_SECRET;
const socketDir = process.env.VELMORA_PG_SOCKET_DIR;
const pairs = Number(process.env.VELMORA_BENCH_PAIRS ?? 100);
const samples = Number(process.env.VELMORA_BENCH_SAMPLES ?? 1000); // of each kind; p99 of fewer is noise on a small machine
const rate = Number(process.env.VELMORA_BENCH_RATE ?? 20); // messages per second
const warmup = Number(process.env.VELMORA_BENCH_WARMUP ?? 40); // sent first, not counted

const id = (kind, n) => `00000000-0000-4000-${8000 + kind}-${String(n).padStart(12, "0")}`;
const now = () => performance.timeOrigin + performance.now();
const b64 = (s) => Buffer.from(s).toString("base64url");
function token(sub) {
  const t = Math.floor(Date.now() / 1000);
  const head = b64(JSON.stringify({ alg: "HS256", typ: "JWT" }));
  const body = b64(JSON.stringify({ sub, role: "authenticated", aud: "authenticated", iat: t, exp: t + 7200 }));
  return `${head}.${body}.${createHmac("sha256", secret).update(`${head}.${body}`).digest("base64url")}`;
}
// "2026-12-15 04:30:00.123456+00" or ISO: epoch milliseconds with the microseconds.
function epochMs(text) {
  const m = String(text).match(/^(.*?[T ]\d\d:\d\d:\d\d)(\.\d+)?(.*)$/);
  const base = Date.parse(`${m[1].replace(" ", "T")}${m[3] === "+00" ? "Z" : m[3] || "Z"}`);
  return base + (m[2] ? Number(`0${m[2]}`) * 1000 : 0);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

// ---------------------------------------------------------------- the floor

// Just enough of PostgreSQL's wire protocol for LISTEN/NOTIFY over the Unix socket (trust).
class Pg {
  static async connect() {
    const name = readdirSync(socketDir).find((f) => f.startsWith(".s.PGSQL.") && !f.endsWith(".lock"));
    const pg = new Pg(net.connect(join(socketDir, name)));
    const params = Buffer.from("user\0postgres\0database\0postgres\0\0");
    const head = Buffer.alloc(8);
    head.writeInt32BE(8 + params.length, 0);
    head.writeInt32BE(196608, 4);
    pg.socket.write(Buffer.concat([head, params]));
    await pg.ready();
    return pg;
  }
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiters = [];
    this.onNotify = () => {};
    socket.on("data", (d) => this.read(d));
  }
  read(data) {
    this.buffer = Buffer.concat([this.buffer, data]);
    while (this.buffer.length >= 5) {
      const length = this.buffer.readInt32BE(1);
      if (this.buffer.length < 1 + length) break;
      const type = String.fromCharCode(this.buffer[0]);
      const body = this.buffer.subarray(5, 1 + length);
      this.buffer = this.buffer.subarray(1 + length);
      if (type === "A") {
        const at = now();
        const channelEnd = body.indexOf(0, 4);
        const channel = body.subarray(4, channelEnd).toString();
        const payload = body.subarray(channelEnd + 1, body.indexOf(0, channelEnd + 1)).toString();
        this.onNotify(payload, at, channel);
      } else if (type === "E") {
        throw new Error(`PostgreSQL: ${body.toString()}`);
      } else if (type === "Z") {
        this.waiters.shift()?.();
      }
    }
  }
  ready() {
    return new Promise((r) => this.waiters.push(r));
  }
  query(sql) {
    const text = Buffer.from(`${sql}\0`);
    const head = Buffer.alloc(5);
    head.write("Q");
    head.writeInt32BE(4 + text.length, 1);
    this.socket.write(Buffer.concat([head, text]));
    return this.ready();
  }
}

async function floor() {
  const listener = await Pg.connect();
  const sender = await Pg.connect();
  const latencies = [];
  listener.onNotify = (payload, at) => latencies.push(at - epochMs(payload));
  await listener.query("listen bench_floor");
  for (let i = 0; i < samples; i++) {
    await sender.query("select pg_notify('bench_floor', clock_timestamp()::text)");
    await sleep(1000 / rate);
  }
  await sleep(500);
  listener.socket.end();
  sender.socket.end();
  return latencies;
}

// ---------------------------------------------------------------- through the server

async function delivery() {
  const members = [];
  for (let n = 1; n <= pairs; n++)
    for (const kind of [0, 1]) members.push({ n, user: id(kind, n), conversation: id(3, n), token: token(id(kind, n)) });
  const atView = new Map(); // message id -> { notice, sent, at }: the other member's view
  const views = await Promise.all(
    members.map(async (m) => {
      const client = createClient(url, apikey, {
        auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
        global: { headers: { Authorization: `Bearer ${m.token}` } },
      });
      await client.realtime.setAuth(m.token);
      return new Promise((resolve, reject) => {
        const channel = client
          .channel(`messages:${m.conversation}`)
          .on("postgres_changes", { event: "*", schema: "public", table: "messages", filter: `conversation_id=eq.${m.conversation}` }, (event) => {
            const at = now();
            if (event.eventType !== "INSERT" || event.new.sender_id === m.user) return;
            atView.set(event.new.id, { notice: epochMs(event.commit_timestamp), sent: epochMs(event.new.created_at), at, body: event.new.body });
          })
          .subscribe((status, err) => {
            if (status === "SUBSCRIBED") resolve({ client, channel });
            else if (status === "CHANNEL_ERROR" || status === "TIMED_OUT") reject(err ?? new Error(status));
          });
      });
    }),
  );
  console.log(`== ${views.length} members online, each with their conversation's view open`);
  // Each message's commit (see fixture.sql), and the same change notices as a plain LISTEN on
  // PostgreSQL receives them, in this same thread.
  const raw = await Pg.connect();
  const committed = new Map(); // message id -> the commit's clock
  const atListen = new Map(); // message id -> arrival at the plain LISTEN
  const floorAlongside = []; // the floor's round trip, measured between the messages
  raw.onNotify = (payload, at, channel) => {
    if (channel === "bench_floor") return floorAlongside.push(at - epochMs(payload));
    if (channel === "bench_commit") {
      const [messageId, clock] = payload.split(" ");
      return committed.set(messageId, epochMs(clock));
    }
    const n = JSON.parse(payload);
    if (n.table === "messages" && n.type === "INSERT") atListen.set(n.key.id, at);
  };
  await raw.query("listen velmora_changes; listen bench_commit; listen bench_floor");
  // The sends run on a thread of their own, so this one only receives: a request's own work
  // never delays an arrival being timed. The first messages (`warmup`) are sent but not
  // counted: they meet cold plans, caches and connections on every side.
  const sender = new Worker(new URL(import.meta.url), {
    workerData: { url, apikey, rate, warmup, samples, members: members.map(({ token, conversation }) => ({ token, conversation })) },
  });
  const answered = await new Promise((resolve, reject) => {
    sender.once("message", resolve);
    sender.once("error", reject);
  });
  await sleep(1000);
  for (const v of views) await v.client.removeAllChannels();
  raw.socket.end();

  const measured = [...atView].filter(([, v]) => v.body.startsWith("Bench message"));
  if (measured.length < samples) throw new Error(`only ${measured.length} of ${samples} messages reached the other member`);
  const lost = measured.filter(([messageId]) => !committed.has(messageId) || !atListen.has(messageId));
  if (lost.length) throw new Error(`the plain LISTEN missed ${lost.length} notices`);
  const view = measured.map(([messageId, v]) => v.at - committed.get(messageId));
  const listen = measured.map(([messageId]) => atListen.get(messageId) - committed.get(messageId));
  const report = (what, xs) => console.log(`${what}: p50 ${pct(xs, 50).toFixed(2)} ms, p99 ${pct(xs, 99).toFixed(2)} ms (${xs.length} samples)`);
  report("the sender's answer, from the start of the sending transaction", answered);
  report("the other member's view, from the start of the sending transaction", measured.map(([, v]) => v.at - v.sent));
  report("the other member's view, from the insert's change notice", measured.map(([, v]) => v.at - v.notice));
  report("the same notices at a plain LISTEN, from the commit", listen);
  if (process.env.VELMORA_BENCH_DUMP) {
    const worst = measured.sort(([i, a], [j, b]) => b.at - committed.get(j) - (a.at - committed.get(i))).slice(0, 12);
    console.log(worst.map(([messageId, v]) => `${messageId} ${(v.at - committed.get(messageId)).toFixed(1)} ms (plain LISTEN ${(atListen.get(messageId) - committed.get(messageId)).toFixed(1)} ms) ${committed.get(messageId).toFixed(3)} ${v.at.toFixed(3)}`).join("\n"));
  }
  return { view, listen, floorAlongside };
}

async function send({ url, apikey, rate, warmup, samples, members }) {
  const inFlight = [];
  const answered = []; // the sender's answer, from the start of the sending transaction
  const floorSender = await Pg.connect();
  for (let i = -warmup; i < samples; i++) {
    const m = members[((i + warmup) * 2 + (i & 1)) % members.length]; // teachers and parents in turn, over every pair
    inFlight.push(
      fetch(`${url}/rest/v1/rpc/send_message`, {
        method: "POST",
        headers: { apikey, Authorization: `Bearer ${m.token}`, "Content-Type": "application/json" },
        body: JSON.stringify({ p_conversation: m.conversation, p_body: i < 0 ? `Warm-up ${-i}` : `Bench message ${i}` }),
      }).then(async (r) => {
        if (!r.ok) throw new Error(`send_message answered ${r.status}: ${await r.text()}`);
        const at = now();
        const createdAt = epochMs((await r.json()).created_at);
        if (i >= 0) answered.push(at - createdAt);
      }),
    );
    // Halfway to the next message, one round trip of the floor, so that both meet the same
    // state of the machine.
    await sleep(500 / rate);
    if (i >= 0) await floorSender.query("select pg_notify('bench_floor', clock_timestamp()::text)");
    await sleep(500 / rate);
  }
  await Promise.all(inFlight);
  floorSender.socket.end();
  return answered;
}

if (!isMainThread) {
  parentPort.postMessage(await send(workerData));
} else {
  const alone = await floor();
  const { view, listen, floorAlongside } = await delivery();
  const line = (what, xs) => `${what}: p50 ${pct(xs, 50).toFixed(2)} ms, p99 ${pct(xs, 99).toFixed(2)} ms (${xs.length} samples)`;
  const ratios = (xs, floorXs) => `p50 ${(pct(xs, 50) / pct(floorXs, 50)).toFixed(2)}x, p99 ${(pct(xs, 99) / pct(floorXs, 99)).toFixed(2)}x`;
  console.log(line("floor (LISTEN/NOTIFY round trip), between the messages", floorAlongside));
  console.log(line("floor (LISTEN/NOTIFY round trip), alone before them", alone));
  console.log(line("delivery to the other member's view, from the commit", view));
  const met = pct(view, 99) / pct(floorAlongside, 99) <= 3;
  console.log(`ratio to the floor between the messages: ${ratios(view, floorAlongside)} (target p99 <= 3x: ${met ? "met" : "NOT met"})`);
  console.log(`ratio to the floor alone: ${ratios(view, alone)}; to the same notices at a plain LISTEN: ${ratios(view, listen)}`);
  process.exit(0);
}
