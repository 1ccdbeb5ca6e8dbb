#!/usr/bin/env bash
# Benchmark of /rest/v1: a 20-row read with one embed under a row rule, at 16 connections,
# through velmora-server (wrk) against pgbench running the identical transaction directly
# on PostgreSQL (BEGIN READ ONLY, the role and claims, the same statement, COMMIT).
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
token="$(node "$here/jwt.mjs" "$VELMORA_JWT_SECRET" "$user")"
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
claims="{\"sub\":\"$user\",\"role\":\"authenticated\",\"aud\":\"authenticated\"}"
cat >"$out/pgbench.sql" <<SQL
BEGIN READ ONLY;
select set_config('role', 'authenticated', true), set_config('request.jwt.claims', '$claims', true), set_config('request.method', 'GET', true), set_config('request.path', '/rest/v1/bench_items', true), set_config('request.headers', '{}', true);
$(printf '%s' "$statement" | tr '\n' ' ')
COMMIT;
SQL

rss() { awk '/VmRSS/ {printf "%.1f", $2/1024}' "/proc/$VELMORA_TEST_SERVER_PID/status"; }
rss_idle="$(rss)"

echo "== pgbench: $connections clients, ${duration}s"
(cd "$out" && /usr/lib/postgresql/15/bin/pgbench -n -M prepared -c "$connections" -j 2 -T "$duration" \
  -l --log-prefix=pgbench_tx -h "$VELMORA_PG_SOCKET_DIR" -U postgres -f "$out/pgbench.sql" postgres) |
  tee "$out/pgbench.txt" | grep -E "tps|latency"
echo "== wrk: $connections connections, ${duration}s"
wrk -t 2 -c "$connections" -d "${duration}s" --latency -H "apikey: $VELMORA_PUBLISHABLE_KEY" \
  -H "Authorization: Bearer $token" "$VELMORA_URL$path" | tee "$out/wrk.txt" | grep -E "Requests/sec|50%|99%|Non-2xx|errors"
rss_after="$(rss)"

cat "$out"/pgbench_tx.* >"$out/pgbench_tx.log"
node - "$out/pgbench.txt" "$out/wrk.txt" "$out/pgbench_tx.log" "$connections" "$rss_idle" "$rss_after" <<'JS'
const fs = require("fs");
const [pgFile, wrkFile, txFile, connections, idle, after] = process.argv.slice(2);
const pg = fs.readFileSync(pgFile, "utf8"), wrk = fs.readFileSync(wrkFile, "utf8");
const pgTps = Number(pg.match(/tps = ([\d.]+)/)[1]);
const pgAvg = Number(pg.match(/latency average = ([\d.]+) ms/)[1]);
const tps = Number(wrk.match(/Requests\/sec:\s+([\d.]+)/)[1]);
const ms = (text) => {
  const [, n, unit] = text.match(/^([\d.]+)(us|ms|s|m)$/);
  return Number(n) * { us: 0.001, ms: 1, s: 1000, m: 60000 }[unit];
};
const p50 = ms(wrk.match(/50%\s+(\S+)/)[1]), p99 = ms(wrk.match(/99%\s+(\S+)/)[1]);

// pgbench's transactions as wrk would report them: each latency longer than the interval a
// connection sends at adds the requests that interval would have sent meanwhile.
const latencies = fs.readFileSync(txFile, "utf8").trim().split("\n").map((line) => line.split(" ")).map((f) => ({ us: Number(f[2]), at: Number(f[4]) * 1e6 + Number(f[5]) }));
const runtime = Math.max(...latencies.map((t) => t.at)) - Math.min(...latencies.map((t) => t.at - t.us));
const interval = runtime / Math.floor(latencies.length / Number(connections));
const samples = new Map();
const add = (v, n = 1) => samples.set(v, (samples.get(v) ?? 0) + n);
for (const { us } of latencies) for (let v = us; v > 0; v -= interval) if (v === us || v > interval) add(Math.round(v));
const sorted = [...samples.entries()].sort((a, b) => a[0] - b[0]);
const total = sorted.reduce((n, [, c]) => n + c, 0);
let seen = 0, pgP99 = 0;
for (const [v, c] of sorted) if ((seen += c) >= Math.round(0.99 * total + 0.5)) { pgP99 = v / 1000; break; }
const rawSorted = latencies.map((t) => t.us).sort((a, b) => a - b);
const pgRawP99 = rawSorted[Math.floor(rawSorted.length * 0.99)] / 1000;

const tailLimit = 3 * pgAvg;
const throughputRatio = tps / pgTps, tailRatio = p99 / tailLimit;
const f = (n, d = 2) => n.toFixed(d);
console.log(`\nthroughput: velmora-server ${f(tps, 0)} req/s / pgbench ${f(pgTps, 0)} tps = ${f(throughputRatio)} (limit >= 1.00)`);
console.log(`tail:       velmora-server p99 ${f(p99)} ms / (3 x pgbench average ${f(pgAvg, 3)} ms = ${f(tailLimit)} ms) = ${f(tailRatio)} (limit <= 1.00)`);
console.log(`            velmora-server p50 ${f(p50)} ms; pgbench p99 ${f(pgRawP99)} ms, as wrk would report it ${f(pgP99)} ms = ${f(pgP99 / tailLimit)} of the limit`);
const ok = throughputRatio >= 1 && tailRatio <= 1;
console.log(`verdict:    ${ok ? "PASS" : "FAIL"} (throughput ${throughputRatio >= 1 ? "met" : "missed"}, tail ${tailRatio <= 1 ? "met" : "missed"})`);
console.log(`velmora-server resident memory: idle ${idle} MB, after the run ${after} MB (target idle < 64 MB)`);
JS
