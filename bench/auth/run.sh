#!/usr/bin/env bash
# Password sign-ins per second through velmora-server against the machine's argon2id limit
# (the same parameters hashed in a tight loop on every core). One run; prints the ratio.
# Target: >= 0.9. Usage: bench/auth/run.sh   (BUILD_DIR or VELMORA_SERVER_BIN pick the binary)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mktemp -d /tmp/velmora-bench-auth.XXXXXX)"
trap 'rm -rf "$work"' EXIT

g++ -std=c++20 -O2 -o "$work/argon2_baseline" "$here/argon2_baseline.cpp" -lsodium -lpthread

cd "$root"
. scripts/lib/test-server.sh
velmora_test_server_start

read -r signin_rate signins errors < <(node "$here/signin.mjs")
velmora_test_server_stop
read -r hash_rate threads < <("$work/argon2_baseline" 6)

echo "argon2id baseline: ${hash_rate} hashes/s on ${threads} cores (t=2, m=19 MiB)"
echo "server sign-ins:   ${signin_rate} /s (${signins} ok, ${errors} refused or failed)"
awk -v a="$signin_rate" -v b="$hash_rate" 'BEGIN { printf "ratio:             %.2f (target >= 0.90)\n", a / b }'
