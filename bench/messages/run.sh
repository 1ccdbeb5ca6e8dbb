#!/usr/bin/env bash
# Benchmark of conversations: a sent message's delivery to the other member's open view, and
# the send throughput. 100 conversations between a case manager and a parent (200 members).
#  1. Delivery: every member online with their conversation's view open (the client
#     library's channel "messages:<id>"); messages sent through the REST rpc send_message;
#     p50 and p99 from each message's commit to its arrival at the other member's socket, as
#     ratios to the raw LISTEN/NOTIFY round trip measured between the messages (target p99
#     <= 3x). See delivery.mjs.
#  2. Throughput: send_message through velmora-server (wrk, the REST rpc, each client a
#     teacher writing in their own conversation) against pgbench running the same call in
#     the same role and claims directly on PostgreSQL, both at 8 clients, alternating in
#     rounds (VELMORA_BENCH_ROUNDS, default 3, over VELMORA_BENCH_SECONDS, default 15, for
#     each side); target >= 0.80 of pgbench.
# Needs wrk (bench/rest/packages.txt). Not part of the tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/bench/messages"
cd "$root"
duration="${VELMORA_BENCH_SECONDS:-15}"
rounds="${VELMORA_BENCH_ROUNDS:-3}"
round_seconds=$(((duration + rounds - 1) / rounds))
connections=8
command -v wrk >/dev/null || { echo "bench: wrk is missing (apt-get install wrk)"; exit 1; }

. scripts/lib/test-server.sh
velmora_test_server_start
out="$VELMORA_TEST_SERVER_DIR"
psql_su=(psql -X -q -v ON_ERROR_STOP=1 -h "$VELMORA_PG_SOCKET_DIR" -U postgres -d postgres)
"${psql_su[@]}" -f "$here/fixture.sql"
sleep 1  # the schema reload after the fixture

echo "== delivery"
node --experimental-websocket "$here/delivery.mjs"
"${psql_su[@]}" -c 'drop trigger bench_commit on public.messages'

# Each wrk connection picks a pair at random: teacher n writes in conversation n.
{
  echo 'local tokens = {'
  for n in $(seq 1 100); do
    printf '"%s",\n' "$(node "$root/bench/rest/jwt.mjs" "$VELMORA_JWT_SECRET" "$(printf '00000000-0000-4000-8000-%012d' "$n")")"
  done
  cat <<'LUA'
}
math.randomseed(os.time())
request = function()
  local n = math.random(1, 100)
  wrk.headers["Authorization"] = "Bearer " .. tokens[n]
  wrk.headers["Content-Type"] = "application/json"
  wrk.headers["apikey"] = os.getenv("VELMORA_PUBLISHABLE_KEY")
  local body = string.format('{"p_conversation":"00000000-0000-4000-8003-%012d","p_body":"Bench message"}', n)
  return wrk.format("POST", "/rest/v1/rpc/send_message", nil, body)
end
response = function(status, headers, body)
  if status ~= 200 then error("send_message answered " .. status .. ": " .. body) end
end
LUA
} >"$out/send.lua"
cat >"$out/pgbench.sql" <<'SQL'
\set n random(1, 100)
BEGIN;
select set_config('role', 'authenticated', true), set_config('request.jwt.claims', '{"role":"authenticated","aud":"authenticated","sub":"00000000-0000-4000-8000-' || lpad(:n::text, 12, '0') || '"}', true);
select (public.send_message(('00000000-0000-4000-8003-' || lpad(:n::text, 12, '0'))::uuid, 'Bench message')).id;
COMMIT;
SQL

echo "== throughput: $rounds rounds of pgbench then wrk, $connections clients each, ${round_seconds}s each"
pg_total=0
wrk_total=0
for round in $(seq 1 "$rounds"); do
  /usr/lib/postgresql/15/bin/pgbench -n -M prepared -c "$connections" -j 2 -T "$round_seconds" \
    -h "$VELMORA_PG_SOCKET_DIR" -U postgres -f "$out/pgbench.sql" postgres >"$out/pgbench.round" 2>&1 ||
    { cat "$out/pgbench.round"; exit 1; }
  VELMORA_PUBLISHABLE_KEY="$VELMORA_PUBLISHABLE_KEY" wrk -t 2 -c "$connections" -d "${round_seconds}s" \
    --timeout 10s --latency -s "$out/send.lua" "$VELMORA_URL" >"$out/wrk.round"
  pg_tps="$(grep -oE 'tps = [0-9.]+' "$out/pgbench.round" | head -1 | cut -d' ' -f3)"
  wrk_rps="$(grep -oE 'Requests/sec: +[0-9.]+' "$out/wrk.round" | tr -s ' ' | cut -d' ' -f2)"
  if grep -q "Non-2xx" "$out/wrk.round"; then echo "bench: send_message failed through the server"; cat "$out/wrk.round"; exit 1; fi
  echo "round $round: pgbench $pg_tps tps; server $wrk_rps sends/s, p99 $(awk '$1 == "99%" {print $2}' "$out/wrk.round")"
  pg_total="$(echo "$pg_total + $pg_tps" | bc -l)"
  wrk_total="$(echo "$wrk_total + $wrk_rps" | bc -l)"
done
ratio="$(echo "$wrk_total / $pg_total" | bc -l)"
printf 'send throughput: server %.0f/s, pgbench alone %.0f/s, ratio %.2f (target >= 0.80: %s)\n' \
  "$(echo "$wrk_total / $rounds" | bc -l)" "$(echo "$pg_total / $rounds" | bc -l)" "$ratio" \
  "$(if [ "$(echo "$ratio >= 0.8" | bc -l)" = 1 ]; then echo met; else echo NOT met; fi)"
