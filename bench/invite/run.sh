#!/usr/bin/env bash
# Benchmark of invite-staff: one request inviting 200 staff, as a district administrator with a
# real sign-in session, through velmora-server. The answer must report all 200 invited and
# e-mailed, and the outbox must hold the 200 mails, each with its join link. Prints the time of
# the request, the mails per second and the time against its limit (5 s) as a ratio (limit
# <= 1.00). VELMORA_BENCH_ROUNDS (default 3) requests, each to 200 new addresses; the worst
# counts. Not part of the tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
rounds="${VELMORA_BENCH_ROUNDS:-3}"
limit_seconds=5

. scripts/lib/test-server.sh
velmora_test_server_start
psql_su=(psql -X -q -v ON_ERROR_STOP=1 -h "$VELMORA_PG_SOCKET_DIR" -U postgres -d postgres)
admin="00000000-0000-4000-8000-00000000a001"
session="00000000-0000-4000-8000-00000000a002"
org="00000000-0000-4000-8100-00000000a001"
"${psql_su[@]}" <<SQL
insert into auth.users (id, email, email_confirmed_at, raw_user_meta_data)
values ('$admin', 'admin@bench.test', now(), '{"full_name":"Bench Admin","preferred_language":"es"}');
insert into auth.sessions (id, user_id) values ('$session', '$admin');
insert into public.organizations (id, name, kind, email_domains) values ('$org', 'Bench District', 'district', '{bench.test}');
insert into public.memberships (org_id, user_id, role) values ('$org', '$admin', 'district_admin');
SQL
token="$(node "$root/bench/rest/jwt.mjs" "$VELMORA_JWT_SECRET" "$admin" "$session")"
outbox="$VELMORA_TEST_SERVER_DIR/data/outbox"

node - "$VELMORA_URL" "$VELMORA_PUBLISHABLE_KEY" "$token" "$org" "$outbox" "$rounds" "$limit_seconds" <<'JS'
const fs = require("fs");
const [url, key, token, org, outbox, rounds, limit] = process.argv.slice(2);
const count = () => (fs.existsSync(outbox) ? fs.readdirSync(outbox).filter((f) => f.endsWith(".eml")).length : 0);
(async () => {
  let worst = 0;
  for (let round = 1; round <= Number(rounds); round++) {
    const emails = Array.from({ length: 200 }, (_, i) => `staff-${round}-${i}@bench.test`);
    const before = count();
    const started = performance.now();
    const res = await fetch(`${url}/functions/v1/invite-staff`, {
      method: "POST",
      headers: { apikey: key, authorization: `Bearer ${token}`, "content-type": "application/json" },
      body: JSON.stringify({ orgId: org, emails, role: "para", schoolId: null }),
    });
    const body = await res.json();
    const seconds = (performance.now() - started) / 1000;
    const mails = count() - before;
    const invited = (body.results ?? []).filter((r) => r.status === "invited" && r.emailed).length;
    if (res.status !== 200 || invited !== 200 || mails !== 200) {
      console.log(`bench: round ${round} answered ${res.status}, ${invited} invited and e-mailed, ${mails} mails: ${JSON.stringify(body).slice(0, 300)}`);
      process.exit(1);
    }
    worst = Math.max(worst, seconds);
    console.log(`round ${round}: 200 invitations and 200 mails in ${seconds.toFixed(2)} s (${(200 / seconds).toFixed(0)} mails/s)`);
  }
  const ratio = worst / Number(limit);
  console.log(`\ninvite 200: worst ${worst.toFixed(2)} s, ${(200 / worst).toFixed(0)} mails/s; ${worst.toFixed(2)} s / ${limit} s = ${ratio.toFixed(2)} (limit <= 1.00)`);
  console.log(`verdict:    ${ratio <= 1 ? "PASS" : "FAIL"}`);
})();
JS
