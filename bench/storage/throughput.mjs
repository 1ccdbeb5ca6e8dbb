// Upload and signed download of a 1 MB JPEG-headed file, N times each, through the
// storage endpoints; then `cp` of the same file N times. Prints MB/s and the ratios.
import { createHmac, randomUUID } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const count = Number(process.argv[2] ?? 50);
const url = process.env.VELMORA_URL;
const key = process.env.VELMORA_BENCH_KEY;
const secret = process.env.VELMORA_BENCH_SECRET;
const b64 = (v) => Buffer.from(v).toString("base64url");
const now = Math.floor(Date.now() / 1000);
const user = randomUUID();
const listing = randomUUID(); // marketplace files live under <seller>/<listing>/
const head = b64(JSON.stringify({ alg: "HS256", typ: "JWT" }));
const body = b64(JSON.stringify({ sub: user, role: "authenticated", aud: "authenticated", exp: now + 3600 }));
const token = `${head}.${body}.${createHmac("sha256", secret).update(`${head}.${body}`).digest("base64url")}`;
const headers = { apikey: key, authorization: `Bearer ${token}` };

const file = Buffer.alloc(1 << 20, 7);
file.set([0xff, 0xd8, 0xff, 0xe0]);
const mb = (file.length * count) / (1 << 20);

let t = performance.now();
const names = [];
for (let i = 0; i < count; i++) {
  const name = `${user}/${listing}/${i}.jpg`;
  const res = await fetch(`${url}/storage/v1/object/marketplace-files/${name}`, {
    method: "POST", headers: { ...headers, "content-type": "image/jpeg" }, body: file,
  });
  if (!res.ok) throw new Error(`upload ${res.status}: ${await res.text()}`);
  names.push(name);
}
const upload = mb / ((performance.now() - t) / 1000);

const signed = await (await fetch(`${url}/storage/v1/object/sign/marketplace-files`, {
  method: "POST", headers: { ...headers, "content-type": "application/json" }, body: JSON.stringify({ expiresIn: 600, paths: names }),
})).json();
t = performance.now();
for (const s of signed) {
  const res = await fetch(`${url}/storage/v1${s.signedURL}`);
  if ((await res.arrayBuffer()).byteLength !== file.length) throw new Error("short download");
}
const download = mb / ((performance.now() - t) / 1000);

const dir = mkdtempSync(join(tmpdir(), "velmora-cp-"));
writeFileSync(join(dir, "src.jpg"), file);
t = performance.now();
for (let i = 0; i < count; i++) execFileSync("cp", [join(dir, "src.jpg"), join(dir, `copy-${i}.jpg`)]);
const cp = mb / ((performance.now() - t) / 1000);
rmSync(dir, { recursive: true, force: true });

console.log(`1 MB x ${count}: upload ${upload.toFixed(0)} MB/s, signed download ${download.toFixed(0)} MB/s, cp ${cp.toFixed(0)} MB/s`);
console.log(`ratio to cp: upload ${(upload / cp).toFixed(2)}, signed download ${(download / cp).toFixed(2)}`);
