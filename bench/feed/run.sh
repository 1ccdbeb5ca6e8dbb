#!/usr/bin/env bash
# Benchmark of the feed read (useFeed): the newest 50 class updates a family member may read,
# each with its author's name, its class's name, its photos, acknowledgements and reactions,
# in a district of 5,000 posts over 40 classes, read by a family member with three children
# in three classes (bench/feed/fixture.sql), through velmora-server against pgbench on the same
# transaction (bench/rest/read_vs_pgbench.sh).
# Needs wrk (bench/rest/packages.txt). Not part of the tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/bench/feed"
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

family="00000000-0000-4000-8002-000000000000"
org="00000000-0000-4000-8100-000000000001"
token="$(node "$root/bench/rest/jwt.mjs" "$VELMORA_JWT_SECRET" "$family")"
# The page takes "now" when the query runs; one fixed time serves every request of the run.
now="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
select='*,author:profiles!posts_author_id_fkey(full_name),classes(name),post_media(*),post_acknowledgements(user_id),post_reactions(user_id,emoji)'
path="/rest/v1/posts?select=$(node -e 'process.stdout.write(encodeURIComponent(process.argv[1]))' "$select")&org_id=eq.$org&deleted_at=is.null&published_at=lte.$now&order=published_at.desc&limit=50"
curl_args=(-fsS -H "apikey: $VELMORA_PUBLISHABLE_KEY" -H "Authorization: Bearer $token")

# The read must be the real one: fifty posts of the family's three classes, newest first,
# each with its author and class named, and photos and reactions among them.
curl "${curl_args[@]}" "$VELMORA_URL$path" | node -e '
let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
  const rows = JSON.parse(s);
  const classes = new Set(rows.map((r) => r.classes && r.classes.name));
  const named = rows.filter((r) => r.author && r.author.full_name);
  const photos = rows.reduce((n, r) => n + r.post_media.length, 0);
  const reactions = rows.reduce((n, r) => n + r.post_reactions.length, 0);
  const ordered = rows.every((r, i) => i === 0 || rows[i - 1].published_at >= r.published_at);
  const ok = rows.length === 50 && named.length === 50 && ordered && photos > 0 && reactions > 0
    && [...classes].every((c) => ["Room 1", "Room 2", "Room 3"].includes(c));
  if (!ok) {
    console.log(`bench: expected 50 posts of Rooms 1-3, named, in order, with photos and reactions; got ${rows.length} posts of ${[...classes].join(", ")}, ${named.length} named, ${photos} photos, ${reactions} reactions, ordered ${ordered}`);
    process.exit(1);
  }
  console.log(`== the read: ${rows.length} posts of ${classes.size} classes, ${photos} photos, ${reactions} reactions, ${rows.filter((r) => r.audience === "tagged").length} just for this family, ${(s.length / 1024).toFixed(0)} KiB`);
});'

. "$root/bench/rest/read_vs_pgbench.sh"
bench_read_vs_pgbench "$family" "$token" "$path"
