# Source this file to run a throwaway velmora-server for a test stage:
#
#   . scripts/lib/test-server.sh
#   velmora_test_server_start          # or: velmora_test_server_start --demo
#   psql -h "$VELMORA_PG_SOCKET_DIR" -U postgres -d postgres ...
#
# It gets its own data directory (and so its own embedded PostgreSQL) and a free port, waits
# for /health, and exports VELMORA_URL, VELMORA_PUBLISHABLE_KEY, VELMORA_SERVICE_KEY,
# VELMORA_JWT_SECRET and VELMORA_PG_SOCKET_DIR (the cluster's Unix socket directory; connect
# as user postgres). The server is stopped and its data removed when the shell exits.
# VELMORA_SERVER_BIN picks the binary (default build/server/velmora-server).

velmora_test_server_start() {
  local root bin port
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  bin="${VELMORA_SERVER_BIN:-$root/${BUILD_DIR:-build}/server/velmora-server}"
  if [ ! -x "$bin" ]; then
    echo "test-server: $bin not found (build first, or set VELMORA_SERVER_BIN)" >&2
    return 1
  fi
  VELMORA_TEST_SERVER_DIR="$(mktemp -d /tmp/velmora-test-server.XXXXXX)"
  chmod 711 "$VELMORA_TEST_SERVER_DIR"  # the cluster runs as postgres when we are root
  port="$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"
  # Settings of the calling shell are not the test server's.
  local -a clean_env=()
  while IFS= read -r name; do clean_env+=(-u "$name"); done < <(env | sed -n 's/^\(VELMORA_[A-Z0-9_]*\)=.*/\1/p')
  velmora_test_env=(env "${clean_env[@]}" VELMORA_DATA_DIR="$VELMORA_TEST_SERVER_DIR/data"
    VELMORA_LISTEN="127.0.0.1:$port" VELMORA_LOG_LEVEL="${VELMORA_TEST_LOG_LEVEL:-warn}")
  "${velmora_test_env[@]}" "$bin" serve "$@" >"$VELMORA_TEST_SERVER_DIR/server.log" 2>&1 &
  VELMORA_TEST_SERVER_PID=$!
  trap velmora_test_server_stop EXIT

  local tries=0
  until curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1; do
    if ! kill -0 "$VELMORA_TEST_SERVER_PID" 2>/dev/null || [ "$tries" -ge 450 ]; then
      echo "test-server: velmora-server did not become healthy; its log:" >&2
      cat "$VELMORA_TEST_SERVER_DIR/server.log" >&2
      return 1
    fi
    tries=$((tries + 1))
    sleep 0.2
  done

  local line
  while IFS= read -r line; do
    case "$line" in
      VELMORA_URL=* | VELMORA_PUBLISHABLE_KEY=* | VELMORA_SERVICE_KEY=* | VELMORA_JWT_SECRET=*) export "${line?}" ;;
    esac
  done < <("${velmora_test_env[@]}" "$bin" keys --secrets)
  export VELMORA_PG_SOCKET_DIR="$VELMORA_TEST_SERVER_DIR/data/run"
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
