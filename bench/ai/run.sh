#!/usr/bin/env bash
# Benchmark of the drafting assistant's name removal: one request of an organization of 2,000
# students and 4,000 family members, a 5,000-character section. Prints the time to remove the
# names and put them back (p50, p99; the limit is 5 ms at p99, printed as a ratio), and the
# removal's cost as a ratio to the round trip of the same prompt to a model endpoint that
# answers at once (bench/ai/fake_model.mjs), measured in the same run. Builds the bench
# program from the server's own sources (g++, ICU, libcurl). Not part of the tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/bench/ai"
out="$(mktemp -d /tmp/velmora-bench-ai.XXXXXX)"
fake_pid=""
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT

src="$root/server/src"
g++ -std=c++20 -O2 -DNDEBUG -DVELMORA_SOURCE_DIR="\"$root\"" -I"$src" -o "$out/redact_bench" "$here/redact_bench.cpp" \
  "$src/assist/names.cpp" "$src/assist/model.cpp" "$src/assist/assistant.cpp" \
  "$src/config/settings.cpp" "$src"/common/*.cpp \
  -licuuc -lcurl -lspdlog -lfmt -pthread

node "$here/fake_model.mjs" >"$out/port" &
fake_pid=$!
for _ in $(seq 1 50); do [ -s "$out/port" ] && break; sleep 0.1; done
port="$(cat "$out/port")"
"$out/redact_bench" "http://127.0.0.1:$port/v1"
