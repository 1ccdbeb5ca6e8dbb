# C++ unit and integration tests of the server and the desktop host.
set -euo pipefail
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)"
