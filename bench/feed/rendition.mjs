// Renditions through velmora-server against vipsthumbnail: `rounds` photos uploaded, each
// reduced once through a signed link (a first request), then one link fetched `rounds` * 4 times
// (cached); vipsthumbnail reduces the same file `rounds` times. Medians, in milliseconds.
import { createHmac, randomUUID } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [file, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? 5);
const url = process.env.VELMORA_URL;
const b64 = (v) => Buffer.from(v).toString("base64url");
const now = Math.floor(Date.now() / 1000);
const teacher = "e0000000-0000-4000-8000-000000000011";
const folder = "e0000000-0000-4000-8000-000000000001/e0000000-0000-4000-8000-000000000002";
const head = b64(JSON.stringify({ alg: "HS256", typ: "JWT" }));
const body = b64(JSON.stringify({ sub: teacher, role: "authenticated", aud: "authenticated", aal: "aal1", exp: now + 3600 }));
const token = `${head}.${body}.${createHmac("sha256", process.env.VELMORA_BENCH_SECRET).update(`${head}.${body}`).digest("base64url")}`;
const headers = { apikey: process.env.VELMORA_BENCH_KEY, authorization: `Bearer ${token}` };
const photo = readFileSync(file);
const transform = { width: 640, height: 640, resize: "contain" };

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
async function timed(f) {
  const t = performance.now();
  await f();
  return performance.now() - t;
}
async function renditionLink(name) {
  const res = await fetch(`${url}/storage/v1/object/sign/post-media/${name}`, {
    method: "POST", headers: { ...headers, "content-type": "application/json" }, body: JSON.stringify({ expiresIn: 600, transform }),
  });
  if (!res.ok) throw new Error(`sign ${res.status}: ${await res.text()}`);
  return `${url}/storage/v1${(await res.json()).signedURL}`;
}
async function fetchAll(link) {
  const res = await fetch(link);
  if (!res.ok) throw new Error(`rendition ${res.status}: ${await res.text()}`);
  await res.arrayBuffer();
}

const links = [];
for (let i = 0; i < rounds; i++) {
  const name = `${folder}/${randomUUID()}.jpg`;
  const res = await fetch(`${url}/storage/v1/object/post-media/${name}`, { method: "POST", headers: { ...headers, "content-type": "image/jpeg" }, body: photo });
  if (!res.ok) throw new Error(`upload ${res.status}: ${await res.text()}`);
  links.push(await renditionLink(name));
}
const first = [];
for (const link of links) first.push(await timed(() => fetchAll(link)));
const cached = [];
for (let i = 0; i < rounds * 4; i++) cached.push(await timed(() => fetchAll(links[0])));

const dir = mkdtempSync(join(tmpdir(), "velmora-vipsthumbnail-"));
const tool = [];
for (let i = 0; i < rounds; i++)
  tool.push(await timed(async () => execFileSync("vipsthumbnail", [file, "--size", "640x640", "-o", join(dir, `out-${i}.jpg[Q=80,strip]`)])));
rmSync(dir, { recursive: true, force: true });

const [f, c, v] = [median(first), median(cached), median(tool)];
console.log(`2048 x 1536 JPEG (${(photo.length / 1024).toFixed(0)} KiB) to 640 px, median of ${rounds}:`);
console.log(`  velmora-server first request ${f.toFixed(1)} ms, cached request ${c.toFixed(1)} ms; vipsthumbnail ${v.toFixed(1)} ms`);
console.log(`  ratio to vipsthumbnail: first ${(v / f).toFixed(2)}, cached ${(v / c).toFixed(2)} (above 1: faster than the tool)`);
