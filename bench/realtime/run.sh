#!/usr/bin/env bash
# Realtime fan-out benchmark: starts velmora-server on a throwaway data directory, opens
# 1,000 subscribed WebSockets in one process, inserts at 100 rows/s and prints p50/p99
# from commit to delivery next to the raw LISTEN/NOTIFY round trip, plus the server's RSS;
# first with every socket on one room (broadcast), then spread over --rooms rooms.
# --scenario churn instead opens, joins and closes --churn-sockets sockets (200) for --rounds
# rounds (50) and prints the server's RSS growth per round against --growth-limit-mb (0.1).
#   bench/realtime/run.sh [--sockets N --rate R --seconds T --users U --rooms R
#                          --scenario both|broadcast|rooms|churn
#                          --churn-sockets N --rounds R --growth-limit-mb MB]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${BENCH_BUILD_DIR:-$root/build-bench-realtime}"
cmake -S "$root/bench/realtime" -B "$out" -G Ninja >/dev/null
cmake --build "$out" >/dev/null

cd "$root"
. scripts/lib/test-server.sh
ulimit -n 8192 || true  # before the server starts: it holds one descriptor per socket too
velmora_test_server_start
port="${VELMORA_URL##*:}"
"$out/fanout_bench" --port "$port" --apikey "$VELMORA_PUBLISHABLE_KEY" --jwt-secret "$VELMORA_JWT_SECRET" \
  --db "host=$VELMORA_PG_SOCKET_DIR user=postgres dbname=postgres" --server-pid "$VELMORA_TEST_SERVER_PID" "$@"
