// Prints an HS256 access token for the benchmark user: node jwt.mjs SECRET SUB
import { createHmac } from "node:crypto";
const [secret, sub] = process.argv.slice(2);
const b64 = (s) => Buffer.from(s).toString("base64url");
const now = Math.floor(Date.now() / 1000);
const head = b64(JSON.stringify({ alg: "HS256", typ: "JWT" }));
const body = b64(JSON.stringify({ sub, role: "authenticated", aud: "authenticated", iat: now, exp: now + 7200 }));
const sig = createHmac("sha256", secret).update(`${head}.${body}`).digest("base64url");
console.log(`${head}.${body}.${sig}`);
