#!/usr/bin/env bash
# Benchmark of the roster read (useStudents): every live student of a district of 2,000 in
# 80 classes, with their families (and the families' names) and classes, read by the
# district's SPED coordinator, through velmora-server against pgbench on the same transaction
# (bench/rest/read_vs_pgbench.sh).
# Needs wrk (bench/rest/packages.txt). Not part of the tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/bench/roster"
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

coordinator="00000000-0000-4000-8000-000000000001"
org="00000000-0000-4000-8100-000000000001"
token="$(node "$root/bench/rest/jwt.mjs" "$VELMORA_JWT_SECRET" "$coordinator")"
path="/rest/v1/students?select=*,student_guardians(user_id,relationship,access_restricted,profiles(full_name)),class_enrollments(class_id)&org_id=eq.$org&archived_at=is.null&order=last_name.asc"
curl_args=(-fsS -H "apikey: $VELMORA_PUBLISHABLE_KEY" -H "Authorization: Bearer $token")

# The read must be the real one: every live student, each with a named family and a class.
curl "${curl_args[@]}" "$VELMORA_URL$path" | node -e '
let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
  const rows = JSON.parse(s);
  const named = rows.filter((r) => r.student_guardians.length > 0 && r.student_guardians.every((g) => g.profiles && g.profiles.full_name));
  const enrolled = rows.filter((r) => r.class_enrollments.length > 0);
  if (rows.length !== 2000 || named.length !== 2000 || enrolled.length !== 2000) {
    console.log(`bench: expected 2000 students with named families and classes, got ${rows.length}/${named.length}/${enrolled.length}`);
    process.exit(1);
  }
  console.log(`== the read: ${rows.length} students, ${rows.reduce((n, r) => n + r.student_guardians.length, 0)} family links, ${(s.length / 1024).toFixed(0)} KiB`);
});'

. "$root/bench/rest/read_vs_pgbench.sh"
bench_read_vs_pgbench "$coordinator" "$token" "$path"
