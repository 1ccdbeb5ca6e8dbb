# Browser tests of the page in Debian Chromium (playwright-core): the component
# gallery with axe-core in light, dark and right-to-left, and the production start page.
set -euo pipefail
npx vitest run --config e2e/vitest.config.ts
