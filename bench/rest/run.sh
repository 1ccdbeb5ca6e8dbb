#!/usr/bin/env bash
# Benchmark of /rest/v1: a 20-row read with one embed under a row rule, at 16 connections,
# through velmora-server (wrk) against pgbench running the identical transaction directly
# on PostgreSQL (BEGIN READ ONLY, the role and claims, the same statement, COMMIT).
# Prints the throughput ratio, latencies, and the server's resident memory idle and after.
# Needs wrk (bench/rest/packages.txt). Not part of the tests.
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
/usr/lib/postgresql/15/bin/pgbench -n -M prepared -c "$connections" -j 2 -T "$duration" \
  -h "$VELMORA_PG_SOCKET_DIR" -U postgres -f "$out/pgbench.sql" postgres | tee "$out/pgbench.txt" | grep -E "tps|latency"
echo "== wrk: $connections connections, ${duration}s"
wrk -t 2 -c "$connections" -d "${duration}s" --latency -H "apikey: $VELMORA_PUBLISHABLE_KEY" \
  -H "Authorization: Bearer $token" "$VELMORA_URL$path" | tee "$out/wrk.txt" | grep -E "Requests/sec|50%|99%|Non-2xx|errors"
rss_after="$(rss)"

node - "$out/pgbench.txt" "$out/wrk.txt" "$rss_idle" "$rss_after" <<'JS'
const fs = require("fs");
const [pgFile, wrkFile, idle, after] = process.argv.slice(2);
const pg = fs.readFileSync(pgFile, "utf8"), wrk = fs.readFileSync(wrkFile, "utf8");
const pgTps = Number(pg.match(/tps = ([\d.]+)/)[1]);
const pgLat = pg.match(/latency average = ([\d.]+) ms/)?.[1];
const tps = Number(wrk.match(/Requests\/sec:\s+([\d.]+)/)[1]);
const p50 = wrk.match(/50%\s+(\S+)/)[1], p99 = wrk.match(/99%\s+(\S+)/)[1];
console.log(`\nvelmora-server ${tps.toFixed(0)} req/s vs pgbench ${pgTps.toFixed(0)} tps: ratio ${(tps / pgTps).toFixed(2)} (target >= 0.80)`);
console.log(`velmora-server latency p50 ${p50}, p99 ${p99}; pgbench latency average ${pgLat} ms`);
console.log(`velmora-server resident memory: idle ${idle} MB, after the run ${after} MB (target idle < 64 MB)`);
JS
