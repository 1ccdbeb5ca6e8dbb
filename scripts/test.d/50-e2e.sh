# Browser tests of the page in Debian Chromium (playwright-core): the component gallery with
# axe-core in light, dark and right-to-left, the production start page, and every feature's
# flows (e2e/<feature>/*.e2e.ts) against throwaway velmora-servers (each with its own
# embedded PostgreSQL) serving the page that scripts/build put in app/dist.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
VELMORA_SERVER_BIN="$(realpath "${VELMORA_SERVER_BIN:-${BUILD_DIR:-build}/server/velmora-server}")"
export VELMORA_SERVER_BIN
npx vitest run --config e2e/vitest.config.ts
