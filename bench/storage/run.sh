#!/usr/bin/env bash
# Storage throughput: upload and signed download of a 1 MB file through velmora-server,
# against `cp` of the same file, as ratios from one run.
#   bench/storage/run.sh [count]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="${VELMORA_SERVER_BIN:-$root/build/server/velmora-server}"
data="$(mktemp -d /tmp/velmora-bench-XXXXXX)"
port=$((20000 + RANDOM % 20000))
export VELMORA_DATA_DIR="$data" VELMORA_LISTEN="127.0.0.1:$port" VELMORA_LOG_LEVEL=warn
"$bin" serve & pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 1 300); do curl -sf -m 2 "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.2; done
keys="$("$bin" keys --secrets)"
VELMORA_URL="http://127.0.0.1:$port" \
VELMORA_BENCH_KEY="$(sed -n 's/^VELMORA_PUBLISHABLE_KEY=//p' <<<"$keys")" \
VELMORA_BENCH_SECRET="$(sed -n 's/^VELMORA_JWT_SECRET=//p' <<<"$keys")" \
  node "$root/bench/storage/throughput.mjs" "${1:-50}"
