#!/usr/bin/env bash
# Benchmark of /rest/v1: a 20-row read with one embed under a row rule, at 16 connections,
# through velmora-server (wrk) against pgbench running the identical transaction directly
# on PostgreSQL (BEGIN READ ONLY, the role and claims with the session check, the same
# statement, COMMIT). The token is a signed-in user's, tied to a live sign-in session.
# The two run in alternating rounds (VELMORA_BENCH_ROUNDS, 3; VELMORA_BENCH_SECONDS, 15, in all
# for each), so that load from elsewhere on the machine falls on both alike.
# Prints both figures against their limits, measured in the same run: throughput against
# pgbench's (limit >= 1.0) and wrk's p99 against three times pgbench's average latency
# (limit <= 1.0), then a verdict line, and the server's resident memory idle and after.
# wrk's percentiles include its correction for coordinated omission (one 200 ms stall of a
# connection also counts the requests it would have sent meanwhile); pgbench's per-transaction
# log, corrected the same way, is printed beside it, to tell the server's tail from the
# machine's. Needs wrk (bench/rest/packages.txt). Not part of the tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/bench/rest"
cd "$root"
duration="${VELMORA_BENCH_SECONDS:-15}"
connections=16
command -v wrk >/dev/null || { echo "bench: wrk is missing (apt-get install wrk)"; exit 1; }

. scripts/lib/test-server.sh
velmora_test_server_start
out="$VELMORA_TEST_SERVER_DIR"
psql_su=(psql -X -q -v ON_ERROR_STOP=1 -h "$VELMORA_PG_SOCKET_DIR" -U postgres -d postgres)
"${psql_su[@]}" -f "$here/fixture.sql"
sleep 1  # the schema reload after the fixture

user="00000000-0000-4000-8000-000000000007"
# The token of a signed-in user names their sign-in session, which every request checks.
session="00000000-0000-4000-8000-000000000008"
"${psql_su[@]}" -c "insert into auth.users (id, email) values ('$user', 'bench@bench.test')" \
  -c "insert into auth.sessions (id, user_id) values ('$session', '$user')"
token="$(node "$here/jwt.mjs" "$VELMORA_JWT_SECRET" "$user" "$session")"
path="/rest/v1/bench_items?select=id,title,done,created_at,category:bench_categories(id,name)&order=id.asc&limit=20"
curl_args=(-fsS -H "apikey: $VELMORA_PUBLISHABLE_KEY" -H "Authorization: Bearer $token")

rows="$(curl "${curl_args[@]}" "$VELMORA_URL$path" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).length))')"
[ "$rows" = 20 ] || { echo "bench: expected 20 rows, got $rows"; exit 1; }

# Capture the exact statement the server runs, from PostgreSQL's statement log.
pg_log="$VELMORA_PG_SOCKET_DIR/postgresql.log"
"${psql_su[@]}" -c "alter system set log_min_duration_statement = 0" -c "select pg_reload_conf()" >/dev/null
sleep 0.5
curl "${curl_args[@]}" -o /dev/null "$VELMORA_URL$path"
"${psql_su[@]}" -c "alter system reset log_min_duration_statement" -c "select pg_reload_conf()" >/dev/null
statement="$(node "$here/statement.mjs" "$pg_log")"
claims="{\"sub\":\"$user\",\"role\":\"authenticated\",\"aud\":\"authenticated\",\"session_id\":\"$session\"}"
# The server's set-up statement, with its session check where the server makes one.
session_check=""
if [ "$("${psql_su[@]}" -tAc "select to_regprocedure('auth.require_live_session()') is not null")" = t ]; then
  session_check=", auth.require_live_session()"
fi
cat >"$out/pgbench.sql" <<SQL
BEGIN READ ONLY;
select set_config('role', 'authenticated', true), set_config('request.jwt.claims', '$claims', true), set_config('request.method', 'GET', true), set_config('request.path', '/rest/v1/bench_items', true), set_config('request.headers', '{}', true)$session_check;
$(printf '%s' "$statement" | tr '\n' ' ')
COMMIT;
SQL

rss() { awk '/VmRSS/ {printf "%.1f", $2/1024}' "/proc/$VELMORA_TEST_SERVER_PID/status"; }
rss_idle="$(rss)"

# Alternating rounds, so that load from elsewhere on the machine falls on both sides alike.
rounds="${VELMORA_BENCH_ROUNDS:-3}"
round_seconds=$(((duration + rounds - 1) / rounds))
# wrk's summary and its latency histogram (after its correction for coordinated omission).
cat >"$out/histogram.lua" <<'LUA'
done = function(summary, latency, requests)
  local f = io.open(os.getenv("WRK_HISTOGRAM"), "w")
  f:write(summary.requests, " ", summary.duration, " ", summary.errors.status, "\n")
  for i = 1, #latency do
    local value, count = latency(i)
    f:write(value, " ", count, "\n")
  end
  f:close()
end
LUA
# Both sides' first seconds (fresh backends planning the statement, wrk's connections opening)
# are not what the rounds compare.
(cd "$out" && /usr/lib/postgresql/15/bin/pgbench -n -M prepared -c "$connections" -j 2 -T 2 \
  -h "$VELMORA_PG_SOCKET_DIR" -U postgres -f "$out/pgbench.sql" postgres) >/dev/null
wrk -t 2 -c "$connections" -d 2s -H "apikey: $VELMORA_PUBLISHABLE_KEY" -H "Authorization: Bearer $token" \
  "$VELMORA_URL$path" >/dev/null
echo "== $rounds rounds of pgbench (${connections} clients) then wrk (${connections} connections), ${round_seconds}s each"
for round in $(seq "$rounds"); do
  mkdir -p "$out/pg$round"
  (cd "$out/pg$round" && /usr/lib/postgresql/15/bin/pgbench -n -M prepared -c "$connections" -j 2 \
    -T "$round_seconds" -l --log-prefix=tx -h "$VELMORA_PG_SOCKET_DIR" -U postgres \
    -f "$out/pgbench.sql" postgres) >"$out/pg$round/pgbench.txt"
  WRK_HISTOGRAM="$out/wrk$round.hist" wrk -t 2 -c "$connections" -d "${round_seconds}s" --latency \
    -s "$out/histogram.lua" -H "apikey: $VELMORA_PUBLISHABLE_KEY" -H "Authorization: Bearer $token" \
    "$VELMORA_URL$path" >"$out/wrk$round.txt"
  echo "round $round: pgbench $(grep -o 'tps = [0-9.]*' "$out/pg$round/pgbench.txt"), wrk $(grep -o 'Requests/sec: *[0-9.]*' "$out/wrk$round.txt"), p99 $(awk '$1 == "99%" {print $2}' "$out/wrk$round.txt")"
done
rss_after="$(rss)"

node - "$out" "$rounds" "$connections" "$rss_idle" "$rss_after" <<'JS'
const fs = require("fs");
const [out, rounds, connections, idle, after] = process.argv.slice(2);
const percentile = (histogram, p) => {
  const sorted = [...histogram.entries()].sort((a, b) => a[0] - b[0]);
  const total = sorted.reduce((n, [, c]) => n + c, 0);
  let seen = 0;
  for (const [v, c] of sorted) if ((seen += c) >= Math.round(p * total + 0.5)) return v / 1000;
  return NaN;
};
const add = (histogram, v, n) => histogram.set(v, (histogram.get(v) ?? 0) + n);

let requests = 0, wrkMicros = 0, failed = 0, pgCount = 0, pgMicros = 0, pgSum = 0;
const wrkHist = new Map(), pgHist = new Map(), pgRaw = [];
for (let r = 1; r <= Number(rounds); r++) {
  const [head, ...rows] = fs.readFileSync(`${out}/wrk${r}.hist`, "utf8").trim().split("\n");
  const [n, micros, status] = head.split(" ").map(Number);
  requests += n;
  wrkMicros += micros;
  failed += status;
  for (const row of rows) add(wrkHist, ...row.split(" ").map(Number));

  // pgbench's transactions as wrk would report them: each latency longer than the interval a
  // connection sends at adds the requests that interval would have sent meanwhile.
  const dir = `${out}/pg${r}`;
  const tx = fs.readdirSync(dir).filter((f) => f.startsWith("tx.")).flatMap((f) =>
    fs.readFileSync(`${dir}/${f}`, "utf8").trim().split("\n").map((line) => line.split(" ").map(Number)));
  const ends = tx.map((f) => f[4] * 1e6 + f[5]);
  const runtime = Math.max(...ends) - Math.min(...tx.map((f, i) => ends[i] - f[2]));
  const interval = runtime / Math.floor(tx.length / Number(connections));
  pgCount += tx.length;
  pgMicros += runtime;
  for (const [, , us] of tx) {
    pgSum += us;
    pgRaw.push(us);
    add(pgHist, us, 1);
    for (let v = us - interval; v > interval; v -= interval) add(pgHist, Math.round(v), 1);
  }
}
const tps = requests / (wrkMicros / 1e6), pgTps = pgCount / (pgMicros / 1e6);
const pgAvg = pgSum / pgCount / 1000;
const p50 = percentile(wrkHist, 0.5), p99 = percentile(wrkHist, 0.99), pgP99 = percentile(pgHist, 0.99);
pgRaw.sort((a, b) => a - b);
const pgRawP99 = pgRaw[Math.floor(pgRaw.length * 0.99)] / 1000;

const tailLimit = 3 * pgAvg;
const throughputRatio = tps / pgTps, tailRatio = p99 / tailLimit;
const f = (n, d = 2) => n.toFixed(d);
if (failed) console.log(`velmora-server answered ${failed} requests with an error status`);
console.log(`\nthroughput: velmora-server ${f(tps, 0)} req/s / pgbench ${f(pgTps, 0)} tps = ${f(throughputRatio)} (limit >= 1.00)`);
console.log(`tail:       velmora-server p99 ${f(p99)} ms / (3 x pgbench average ${f(pgAvg, 3)} ms = ${f(tailLimit)} ms) = ${f(tailRatio)} (limit <= 1.00)`);
console.log(`            velmora-server p50 ${f(p50)} ms; pgbench p99 ${f(pgRawP99)} ms, as wrk would report it ${f(pgP99)} ms = ${f(pgP99 / tailLimit)} of the limit`);
const ok = throughputRatio >= 1 && tailRatio <= 1 && !failed;
console.log(`verdict:    ${ok ? "PASS" : "FAIL"} (throughput ${throughputRatio >= 1 ? "met" : "missed"}, tail ${tailRatio <= 1 ? "met" : "missed"})`);
console.log(`velmora-server resident memory: idle ${idle} MB, after the run ${after} MB (target idle < 64 MB)`);
JS
