# Source this file to run a throwaway velmora-server for a test stage:
#
#   . scripts/lib/test-server.sh
#   velmora_test_server_start          # or: velmora_test_server_start --demo
#   psql -h "$VELMORA_PG_SOCKET_DIR" -U postgres -d postgres ...
#
# It gets its own data directory (and so its own embedded PostgreSQL) and a port, waits until
# it is healthy, and exports VELMORA_URL, VELMORA_PUBLISHABLE_KEY, VELMORA_SERVICE_KEY,
# VELMORA_JWT_SECRET and VELMORA_PG_SOCKET_DIR (the cluster's Unix socket directory; connect
# as user postgres). The server is stopped and its data removed when the shell exits.
# VELMORA_SERVER_BIN picks the binary (default build/server/velmora-server).
#
# The port follows the rules of the browser suites' launcher (test-server.ts): a random one
# below the kernel's range for outgoing connections, bound by the server itself, and another
# start on another port when a different process holds it. Nothing probes for a free port,
# which could not keep it free until the server binds it.

velmora_test_server_candidate_port() {
  local low
  low="$(awk '{print $1}' /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)"
  [ "${low:-0}" -gt 20001 ] || low=32768
  echo $((20000 + (RANDOM * 32768 + RANDOM) % (low - 20000)))
}

# Waits until the server answers on its port with our key (another server holding the port
# answers its health check too, but not to our key). Status 0: up; 1: exited; 2: exited as
# its port was taken; 3: still not up after two minutes (left running for the stop).
velmora_test_server_wait() {
  local port="$1" tries=0
  until curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1 &&
    curl -fsS -H "apikey: $VELMORA_PUBLISHABLE_KEY" "http://127.0.0.1:$port/auth/v1/settings" >/dev/null 2>&1; do
    if ! kill -0 "$VELMORA_TEST_SERVER_PID" 2>/dev/null; then
      wait "$VELMORA_TEST_SERVER_PID" 2>/dev/null
      if grep -qiE 'cannot listen on .*in use' "$VELMORA_TEST_SERVER_DIR/server.log"; then return 2; fi
      return 1
    fi
    [ "$tries" -lt 600 ] || return 3
    tries=$((tries + 1))
    sleep 0.2
  done
}

velmora_test_server_start() {
  local root bin port attempt status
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

  for attempt in 1 2 3 4 5 6 7 8; do
    port="$(velmora_test_server_candidate_port)"
    "${velmora_test_env[@]}" VELMORA_LISTEN="127.0.0.1:$port" "$bin" serve "$@" >"$VELMORA_TEST_SERVER_DIR/server.log" 2>&1 &
    VELMORA_TEST_SERVER_PID=$!
    status=0
    velmora_test_server_wait "$port" || status=$?
    if [ "$status" -eq 0 ]; then
      export VELMORA_URL="http://127.0.0.1:$port"
      export VELMORA_PG_SOCKET_DIR="$VELMORA_TEST_SERVER_DIR/data/run"
      return 0
    fi
    [ "$status" -eq 3 ] && break  # still running: the stop at exit ends it
    VELMORA_TEST_SERVER_PID=""
    [ "$status" -eq 2 ] || break
    echo "test-server: port $port is taken, starting on another (attempt $attempt)" >&2
  done
  echo "test-server: velmora-server did not become healthy; its log:" >&2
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
