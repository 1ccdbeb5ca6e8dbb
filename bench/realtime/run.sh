#!/usr/bin/env bash
# Realtime fan-out benchmark: starts velmora-server on a throwaway data directory, opens
# 1,000 subscribed WebSockets in one process, inserts at 100 rows/s and prints p50/p99
# from commit to delivery next to the raw LISTEN/NOTIFY round trip, plus the server's RSS;
# first with every socket on one room (broadcast), then spread over --rooms rooms.
#   bench/realtime/run.sh [--sockets N --rate R --seconds T --users U --rooms R
#                          --scenario both|broadcast|rooms]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="${VELMORA_SERVER_BIN:-$root/build/server/velmora-server}"
out="${BENCH_BUILD_DIR:-$root/build-bench-realtime}"
cmake -S "$root/bench/realtime" -B "$out" -G Ninja >/dev/null
cmake --build "$out" >/dev/null

data="$(mktemp -d /tmp/velmora-bench-XXXXXX)"
port=$((20000 + RANDOM % 20000))
export VELMORA_DATA_DIR="$data" VELMORA_LISTEN="127.0.0.1:$port" VELMORA_LOG_LEVEL=warn
"$bin" serve & pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 1 300); do curl -sf -m 2 "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.2; done
keys="$("$bin" keys --secrets)"
key="$(sed -n 's/^VELMORA_PUBLISHABLE_KEY=//p' <<<"$keys")"
secret="$(sed -n 's/^VELMORA_JWT_SECRET=//p' <<<"$keys")"
ulimit -n 8192 || true
"$out/fanout_bench" --port "$port" --apikey "$key" --jwt-secret "$secret" \
  --db "host=$data/run user=postgres dbname=postgres" --server-pid "$pid" "$@"
