# Source this file to run a throwaway velmora-server for a test stage:
#
#   . scripts/lib/test-server.sh
#   velmora_test_server_start          # or: velmora_test_server_start --demo
#   psql -h "$VELMORA_PG_SOCKET_DIR" -U postgres -d postgres ...
#
# It gets its own data directory (and so its own embedded PostgreSQL) and a port, waits until
# it is ready, and exports VELMORA_URL, VELMORA_PUBLISHABLE_KEY, VELMORA_SERVICE_KEY,
# VELMORA_JWT_SECRET and VELMORA_PG_SOCKET_DIR (the cluster's Unix socket directory; connect
# as user postgres). The server is stopped and its data removed when the shell exits.
# VELMORA_SERVER_BIN picks the binary (default build/server/velmora-server).
#
# The port: the server listens on port 0, so the system gives it one no other process holds,
# and the launcher reads that port from the server's ready line ("velmora-server listening on
# 127.0.0.1:PORT (...)"). Nothing probes for a free port first, which could not keep it free.

# Waits for the ready line and prints the port it names. Status 0: up; 1: exited; 3: still not
# up after two minutes (left running for the stop).
velmora_test_server_wait() {
  local tries=0 port
  until port="$(sed -n 's/^velmora-server listening on 127\.0\.0\.1:\([0-9][0-9]*\) .*/\1/p' \
    "$VELMORA_TEST_SERVER_DIR/server.log" | head -n 1)" && [ -n "$port" ]; do
    if ! kill -0 "$VELMORA_TEST_SERVER_PID" 2>/dev/null; then
      wait "$VELMORA_TEST_SERVER_PID" 2>/dev/null
      return 1
    fi
    [ "$tries" -lt 1200 ] || return 3
    tries=$((tries + 1))
    sleep 0.1
  done
  echo "$port"
}

velmora_test_server_start() {
  local root bin port status
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  bin="${VELMORA_SERVER_BIN:-$root/${BUILD_DIR:-build}/server/velmora-server}"
  if [ ! -x "$bin" ]; then
    echo "test-server: $bin not found (build first, or set VELMORA_SERVER_BIN)" >&2
    return 1
  fi
  VELMORA_TEST_SERVER_DIR="$(mktemp -d /tmp/velmora-test-server.XXXXXX)"
  chmod 711 "$VELMORA_TEST_SERVER_DIR"  # the cluster runs as postgres when we are root
  trap velmora_test_server_stop EXIT
  # Settings of the calling shell are not the test server's.
  local -a clean_env=()
  while IFS= read -r name; do clean_env+=(-u "$name"); done < <(env | sed -n 's/^\(VELMORA_[A-Z0-9_]*\)=.*/\1/p')
  # (nor are the keys this function exports, should it run twice)
  clean_env+=(-u VELMORA_URL -u VELMORA_PUBLISHABLE_KEY -u VELMORA_SERVICE_KEY -u VELMORA_JWT_SECRET)
  velmora_test_env=(env "${clean_env[@]}" VELMORA_DATA_DIR="$VELMORA_TEST_SERVER_DIR/data"
    VELMORA_LOG_LEVEL="${VELMORA_TEST_LOG_LEVEL:-warn}")

  # The keys are made once in the data directory and do not depend on the address.
  local line
  while IFS= read -r line; do
    case "$line" in
      VELMORA_PUBLISHABLE_KEY=* | VELMORA_SERVICE_KEY=* | VELMORA_JWT_SECRET=*) export "${line?}" ;;
    esac
  done < <("${velmora_test_env[@]}" "$bin" keys --secrets)
  if [ -z "${VELMORA_PUBLISHABLE_KEY:-}" ]; then
    echo "test-server: velmora-server keys printed no publishable key" >&2
    return 1
  fi

  "${velmora_test_env[@]}" VELMORA_LISTEN="127.0.0.1:0" "$bin" serve "$@" >"$VELMORA_TEST_SERVER_DIR/server.log" 2>&1 &
  VELMORA_TEST_SERVER_PID=$!
  status=0
  port="$(velmora_test_server_wait)" || status=$?
  if [ "$status" -eq 0 ]; then
    export VELMORA_URL="http://127.0.0.1:$port"
    export VELMORA_PG_SOCKET_DIR="$VELMORA_TEST_SERVER_DIR/data/run"
    return 0
  fi
  [ "$status" -eq 3 ] || VELMORA_TEST_SERVER_PID=""  # still running: the stop at exit ends it
  echo "test-server: velmora-server did not become ready; its log:" >&2
  cat "$VELMORA_TEST_SERVER_DIR/server.log" >&2
  return 1
}

velmora_test_server_stop() {
  if [ -n "${VELMORA_TEST_SERVER_PID:-}" ]; then
    kill -TERM "$VELMORA_TEST_SERVER_PID" 2>/dev/null
    wait "$VELMORA_TEST_SERVER_PID" 2>/dev/null
    VELMORA_TEST_SERVER_PID=""
  fi
  if [ -n "${VELMORA_TEST_SERVER_DIR:-}" ]; then
    rm -rf "$VELMORA_TEST_SERVER_DIR"
    VELMORA_TEST_SERVER_DIR=""
  fi
}
