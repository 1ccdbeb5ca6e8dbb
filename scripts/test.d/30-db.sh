# Database tests: pgTAP files db/tests/*.sql run with pg_prove against a throwaway
# velmora-server's database (its migrations applied), pgTAP installed there first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

shopt -s nullglob
tests=(db/tests/*.sql)
if [ "${#tests[@]}" -eq 0 ]; then
  echo "db tests: no pgTAP files in db/tests yet, nothing to run"
  exit 0
fi

. scripts/lib/test-server.sh
velmora_test_server_start
psql -X -q -v ON_ERROR_STOP=1 -h "$VELMORA_PG_SOCKET_DIR" -U postgres -d postgres \
  -c 'create extension if not exists pgtap'
pg_prove --host "$VELMORA_PG_SOCKET_DIR" --username postgres --dbname postgres "${tests[@]}"
