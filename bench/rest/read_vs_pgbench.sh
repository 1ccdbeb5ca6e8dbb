# Sourced by the read benchmarks (bench/roster, bench/feed): one REST read through
# velmora-server (wrk) against pgbench running the identical transaction directly on
# PostgreSQL (BEGIN READ ONLY, the same role and claims, the statement the server ran with the
# same values bound as parameters, COMMIT), both at $connections clients. The two alternate
# in $rounds rounds of $round_seconds seconds (VELMORA_BENCH_ROUNDS, default 3, over
# VELMORA_BENCH_SECONDS, default 15, in each run.sh), so that a change in the machine's load reaches
# both alike, after an unmeasured warm-up of each. Prints the throughput ratio against its
# limit (0.80) and the server's p99 latency (the worst round's) against its limit (50 ms),
# and beside it pgbench's own p99 for the same statement: the floor the database sets here.
# Needs: root, out (a scratch folder), psql_su, connections, rounds, round_seconds, and the
# test server's VELMORA_URL, VELMORA_PUBLISHABLE_KEY and VELMORA_PG_SOCKET_DIR.

#   bench_read_vs_pgbench <user id> <access token> <path and query under the server's URL>
bench_read_vs_pgbench() {
  local user="$1" token="$2" path="$3"
  local curl_args=(-fsS -H "apikey: $VELMORA_PUBLISHABLE_KEY" -H "Authorization: Bearer $token")

  # Capture the exact statement the server runs, from PostgreSQL's statement log.
  local pg_log="$VELMORA_PG_SOCKET_DIR/postgresql.log"
  "${psql_su[@]}" -c "alter system set log_min_duration_statement = 0" -c "select pg_reload_conf()" >/dev/null
  sleep 0.5
  curl "${curl_args[@]}" -o /dev/null "$VELMORA_URL$path"
  "${psql_su[@]}" -c "alter system reset log_min_duration_statement" -c "select pg_reload_conf()" >/dev/null
  # The statement as the server sends it: its values bound as parameters (see statement.mjs).
  local statement
  statement="$(node "$root/bench/rest/statement.mjs" "$pg_log" --variables "$out/pgbench.vars")"
  local variables=() pair
  while IFS= read -r -d '' pair; do variables+=(-D "$pair"); done <"$out/pgbench.vars"
  local claims="{\"sub\":\"$user\",\"role\":\"authenticated\",\"aud\":\"authenticated\"}"
  cat >"$out/pgbench.sql" <<SQL
BEGIN READ ONLY;
select set_config('role', 'authenticated', true), set_config('request.jwt.claims', '$claims', true), set_config('request.method', 'GET', true), set_config('request.path', '${path%%\?*}', true), set_config('request.headers', '{}', true);
$(printf '%s' "$statement" | tr '\n' ' ')
COMMIT;
SQL
  local pgbench=(/usr/lib/postgresql/15/bin/pgbench -n -M prepared "${variables[@]}" -c "$connections" -j 2
    -h "$VELMORA_PG_SOCKET_DIR" -U postgres -f "$out/pgbench.sql")
  local wrk_args=(-t 2 -c "$connections" -H "apikey: $VELMORA_PUBLISHABLE_KEY" -H "Authorization: Bearer $token")

  # Unmeasured warm-up of both sides: the first executions on each new connection plan the
  # statement afresh and fill the caches, which no later request pays again.
  "${pgbench[@]}" -T 2 postgres >/dev/null 2>&1
  wrk "${wrk_args[@]}" -d 2s "$VELMORA_URL$path" >/dev/null

  echo "== $rounds rounds of pgbench then wrk, $connections clients each, ${round_seconds}s each"
  : >"$out/pgbench.txt"
  : >"$out/wrk.txt"
  local round
  for round in $(seq 1 "$rounds"); do
    "${pgbench[@]}" -T "$round_seconds" -l --log-prefix="$out/pgbench_log.$round" postgres >"$out/pgbench.round" 2>&1
    wrk "${wrk_args[@]}" -d "${round_seconds}s" --timeout 10s --latency "$VELMORA_URL$path" >"$out/wrk.round"
    cat "$out/pgbench.round" >>"$out/pgbench.txt"
    cat "$out/wrk.round" >>"$out/wrk.txt"
    echo "round $round: pgbench $(grep -oE 'tps = [0-9.]+' "$out/pgbench.round"), latency average $(grep -oE 'latency average = [0-9.]+ ms' "$out/pgbench.round" | cut -d' ' -f4-); wrk $(grep -oE 'Requests/sec: +[0-9.]+' "$out/wrk.round" | tr -s ' '), p99 $(awk '$1 == "99%" {print $2}' "$out/wrk.round")"
  done

  node - "$out/pgbench.txt" "$out/wrk.txt" "$out" <<'JS'
const fs = require("fs");
const path = require("path");
const [pgFile, wrkFile, dir] = process.argv.slice(2);
const pg = fs.readFileSync(pgFile, "utf8"), wrk = fs.readFileSync(wrkFile, "utf8");
const all = (text, re) => [...text.matchAll(re)].map((m) => m[1]);
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const ms = (v) => { const m = v.match(/^([\d.]+)(us|ms|s)$/); return Number(m[1]) * { us: 0.001, ms: 1, s: 1000 }[m[2]]; };
if (/Non-2xx/.test(wrk)) { console.log("bench: the server answered errors during the run"); process.exit(1); }
const pgTps = mean(all(pg, /tps = ([\d.]+)/g).map(Number));
const pgLat = mean(all(pg, /latency average = ([\d.]+) ms/g).map(Number));
const tps = mean(all(wrk, /Requests\/sec:\s+([\d.]+)/g).map(Number));
// Anchored: a spread column of the summary ("68.50%") must not pass for the percentile lines.
const p50 = Math.max(...all(wrk, /^\s+50%\s+(\S+)/gm).map(ms)), p99 = Math.max(...all(wrk, /^\s+99%\s+(\S+)/gm).map(ms));
// pgbench's per-transaction logs (third field: latency in µs), one set of files per round.
const rounds = new Map();
for (const f of fs.readdirSync(dir).filter((n) => n.startsWith("pgbench_log."))) {
  const round = f.split(".")[1];
  const lat = fs.readFileSync(path.join(dir, f), "utf8").trim().split("\n").map((l) => Number(l.split(" ")[2]) / 1000);
  rounds.set(round, [...(rounds.get(round) ?? []), ...lat]);
}
const p99Of = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * 0.99))]; };
const pgP99 = Math.max(...[...rounds.values()].map(p99Of));
const ratio = tps / pgTps;
console.log(`\nthroughput: velmora-server ${tps.toFixed(1)} req/s vs pgbench ${pgTps.toFixed(1)} tps: ratio ${ratio.toFixed(2)} against the limit 0.80 (${ratio >= 0.8 ? "within" : "BELOW"})`);
console.log(`latency: velmora-server p99 (worst round) ${p99.toFixed(1)} ms against the limit 50 ms: ratio ${(p99 / 50).toFixed(2)} (${p99 <= 50 ? "within" : "OVER"}); p50 (worst round) ${p50.toFixed(1)} ms`);
console.log(`the database alone (pgbench, same statement, same clients): average ${pgLat.toFixed(1)} ms, p99 (worst round) ${pgP99.toFixed(1)} ms; velmora-server's p99 is ${(p99 / pgP99).toFixed(2)} of it`);
JS
}
