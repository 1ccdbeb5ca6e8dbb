// Prints an HS256 access token for the benchmark user: node jwt.mjs SECRET SUB [SESSION_ID]
// With a session id the token is tied to that sign-in session, as a signed-in user's is.
import { createHmac } from "node:crypto";
const [secret, sub, session] = process.argv.slice(2);
const b64 = (s) => Buffer.from(s).toString("base64url");
const now = Math.floor(Date.now() / 1000);
const head = b64(JSON.stringify({ alg: "HS256", typ: "JWT" }));
const claims = { sub, role: "authenticated", aud: "authenticated", iat: now, exp: now + 7200 };
if (session) claims.session_id = session;
const body = b64(JSON.stringify(claims));
const sig = createHmac("sha256", secret).update(`${head}.${body}`).digest("base64url");
console.log(`${head}.${body}.${sig}`);
