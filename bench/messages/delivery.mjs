// A sent message's delivery to the other member's open view: 200 members, each with the
// client library's channel "messages:<conversation>" open on the messages of their
// conversation, as the page holds it. Messages go through velmora-server's REST rpc
// send_message; the latency of each is from the change's notice (the event's commit_timestamp:
// clock_timestamp() in the trigger that notifies, on the database clock) to the event's
// arrival at the other member's socket. The floor is the raw LISTEN/NOTIFY round trip in the
// same run, measured the same way (clock_timestamp() in the notifying statement to arrival),
// on a connection of our own to the server's PostgreSQL. Printed beside it, for the whole
// picture: the same arrival measured from the start of the sending transaction (the row's
// created_at), which adds the send's own work before its insert.
//   node --experimental-websocket delivery.mjs  (VELMORA_URL, VELMORA_PUBLISHABLE_KEY,
//   VELMORA_JWT_SECRET, VELMORA_PG_SOCKET_DIR from scripts/lib/test-server.sh)
import { createHmac } from "node:crypto";
import { readdirSync } from "node:fs";
import net from "node:net";
import { join } from "node:path";
import { createClient } from "@supabase/supabase-js";

const url = process.env.VELMORA_URL;
const apikey = process.env.VELMORA_PUBLISHABLE_KEY;
const secret = process.env.VELMORA_JWT_SECRET;
const socketDir = process.env.VELMORA_PG_SOCKET_DIR;
const pairs = Number(process.env.VELMORA_BENCH_PAIRS ?? 100);
const samples = Number(process.env.VELMORA_BENCH_SAMPLES ?? 400);
const rate = Number(process.env.VELMORA_BENCH_RATE ?? 20); // messages per second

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
        const payload = body.subarray(channelEnd + 1, body.indexOf(0, channelEnd + 1)).toString();
        this.onNotify(payload, at);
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
  const sentAt = new Map(); // message id -> created_at (ms)
  const latencies = [];
  const fromSend = [];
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
              latencies.push(at - epochMs(event.commit_timestamp));
              fromSend.push(at - epochMs(event.new.created_at));
            })
            .subscribe((status, err) => {
              if (status === "SUBSCRIBED") resolve({ client, channel });
              else if (status === "CHANNEL_ERROR" || status === "TIMED_OUT") reject(err ?? new Error(status));
            });
      });
    }),
  );
  console.log(`== ${views.length} members online, each with their conversation's view open`);
  // The same notices as a plain LISTEN on PostgreSQL receives them.
  const raw = await Pg.connect();
  const rawLatencies = [];
  raw.onNotify = (payload, at) => {
    const n = JSON.parse(payload);
    if (n.table === "messages" && n.type === "INSERT") rawLatencies.push(at - epochMs(n.at));
  };
  await raw.query("listen velmora_changes");
  const inFlight = [];
  const answered = []; // insert to the sender's answer: the rest of the send's own transaction
  for (let i = 0; i < samples; i++) {
    const m = members[(i * 2 + (i % 2)) % members.length]; // teachers and parents in turn, over every pair
    inFlight.push(
      fetch(`${url}/rest/v1/rpc/send_message`, {
        method: "POST",
        headers: { apikey, Authorization: `Bearer ${m.token}`, "Content-Type": "application/json" },
        body: JSON.stringify({ p_conversation: m.conversation, p_body: `Bench message ${i}` }),
      }).then(async (r) => {
        if (!r.ok) throw new Error(`send_message answered ${r.status}: ${await r.text()}`);
        const at = now();
        answered.push(at - epochMs((await r.json()).created_at));
      }),
    );
    await sleep(1000 / rate);
  }
  await Promise.all(inFlight);
  await sleep(1000);
  for (const v of views) await v.client.removeAllChannels();
  raw.socket.end();
  console.log(`the same notices at a plain LISTEN: p50 ${pct(rawLatencies, 50).toFixed(2)} ms, p99 ${pct(rawLatencies, 99).toFixed(2)} ms (${rawLatencies.length} samples)`);
  if (latencies.length < samples) throw new Error(`only ${latencies.length} of ${samples} messages reached the other member`);
  console.log(`the sender's answer, from the start of the sending transaction: p50 ${pct(answered, 50).toFixed(2)} ms, p99 ${pct(answered, 99).toFixed(2)} ms`);
  console.log(`the other member's view, from the start of the sending transaction: p50 ${pct(fromSend, 50).toFixed(2)} ms, p99 ${pct(fromSend, 99).toFixed(2)} ms`);
  return latencies;
}

const floorLatencies = await floor();
const viewLatencies = await delivery();
const f50 = pct(floorLatencies, 50), f99 = pct(floorLatencies, 99);
const d50 = pct(viewLatencies, 50), d99 = pct(viewLatencies, 99);
console.log(`floor (LISTEN/NOTIFY round trip): p50 ${f50.toFixed(2)} ms, p99 ${f99.toFixed(2)} ms (${floorLatencies.length} samples)`);
console.log(`delivery to the other member's view, from the change's notice: p50 ${d50.toFixed(2)} ms, p99 ${d99.toFixed(2)} ms (${viewLatencies.length} samples)`);
console.log(`ratio to the floor: p50 ${(d50 / f50).toFixed(2)}x, p99 ${(d99 / f99).toFixed(2)}x (target p99 <= 3x: ${d99 / f99 <= 3 ? "met" : "NOT met"})`);
process.exit(0);
