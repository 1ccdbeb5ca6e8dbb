# The page's unit tests (vitest), across the workspaces.
set -euo pipefail
npx vitest run --passWithNoTests
