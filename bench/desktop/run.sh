#!/usr/bin/env bash
# Desktop host benchmark (never part of the tests). Usage: bench/desktop/run.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec dbus-run-session -- /usr/bin/python3 "$here/bench.py" "${1:-${BUILD_DIR:-build}}"
