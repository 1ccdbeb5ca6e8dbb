# Integration tests of velmora-server through the official client library (vitest): a real
# server on a throwaway embedded PostgreSQL, see server/tests/integration.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
export VELMORA_SERVER_BIN="${VELMORA_SERVER_BIN:-$root/${BUILD_DIR:-build}/server/velmora-server}"
npx vitest run --config server/tests/integration/vitest.config.ts
