// Password sign-ins per second through velmora-server: a set of confirmed accounts signs in
// over and over from a few concurrent clients for a fixed time. Prints "<rate> <count> <errors>".
import { execFileSync } from "node:child_process";

const url = process.env.VELMORA_URL;
const key = process.env.VELMORA_PUBLISHABLE_KEY;
const socketDir = process.env.VELMORA_PG_SOCKET_DIR;
const seconds = Number(process.env.BENCH_SECONDS ?? 8);
const concurrency = Number(process.env.BENCH_CONCURRENCY ?? 6);
const users = Number(process.env.BENCH_USERS ?? 40);
const password = "correct horse 42";
const headers = { apikey: key, authorization: `Bearer ${key}`, "content-type": "application/json" };

const emails = Array.from({ length: users }, (_, i) => `bench-${i}@example.test`);
for (const email of emails) {
  const res = await fetch(`${url}/auth/v1/signup`, { method: "POST", headers, body: JSON.stringify({ email, password }) });
  if (!res.ok) throw new Error(`sign-up ${res.status}: ${await res.text()}`);
}
execFileSync("psql", ["-X", "-q", "-h", socketDir, "-U", "postgres", "-d", "postgres", "-c",
  "update auth.users set email_confirmed_at = now() where email like 'bench-%@example.test'"]);

let count = 0, errors = 0, next = 0;
const deadline = performance.now() + seconds * 1000;
const start = performance.now();
async function worker() {
  while (performance.now() < deadline) {
    const email = emails[next++ % emails.length];
    const res = await fetch(`${url}/auth/v1/token?grant_type=password`, { method: "POST", headers, body: JSON.stringify({ email, password }) });
    const body = await res.json();
    if (res.ok && body.access_token) count++;
    else errors++;
  }
}
await Promise.all(Array.from({ length: concurrency }, worker));
const elapsed = (performance.now() - start) / 1000;
console.log(`${(count / elapsed).toFixed(3)} ${count} ${errors}`);
