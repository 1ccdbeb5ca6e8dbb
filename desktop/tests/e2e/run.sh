#!/usr/bin/env bash
# Runs the desktop end-to-end tests on a private session bus. Usage: run.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-${BUILD_DIR:-build}}"
exec timeout 600 dbus-run-session -- /usr/bin/python3 "$here/run_e2e.py" "$build"
