# The desktop host end to end: the real test host under Xvfb, driven by WebKitWebDriver, with
# recording stand-ins for the notification service and the system opener.
set -euo pipefail
build="${BUILD_DIR:-build}"
if [ ! -x "$build/desktop/velmora-desktop-testhost" ]; then
  echo "desktop-e2e: the desktop host was not built (webkit2gtk-4.1 missing)"
  echo "desktop-e2e: 0 passed, 0 failed, 1 skipped"
  exit 0
fi
exec desktop/tests/e2e/run.sh "$build"
