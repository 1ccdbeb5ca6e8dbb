#!/usr/bin/env bash
# Storage throughput: upload and signed download of a 1 MB file through velmora-server,
# against `cp` of the same file, as ratios from one run.
#   bench/storage/run.sh [count]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
. scripts/lib/test-server.sh
velmora_test_server_start
VELMORA_BENCH_KEY="$VELMORA_PUBLISHABLE_KEY" VELMORA_BENCH_SECRET="$VELMORA_JWT_SECRET" \
  node "$root/bench/storage/throughput.mjs" "${1:-50}"
