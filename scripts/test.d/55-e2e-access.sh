# Getting in, end to end: sign-up, e-mail links, two-step sign-in, onboarding and
# joining, in Debian Chromium against a throwaway velmora-server (its own embedded
# PostgreSQL) serving the page that scripts/build put in app/dist.
set -euo pipefail
export VELMORA_SERVER_BIN="${VELMORA_SERVER_BIN:-${BUILD_DIR:-build}/server/velmora-server}"
VELMORA_SERVER_BIN="$(realpath "$VELMORA_SERVER_BIN")"
npx vitest run --config e2e/access/vitest.config.ts
