#!/usr/bin/env bash
# Feed photo renditions: the first request (decode, reduce, encode, keep) and a cached request
# for a 640-pixel copy of a 2048-pixel JPEG through velmora-server, against libvips' own
# command-line thumbnailer (vipsthumbnail) on the same file. Prints times and ratios.
#   bench/feed/rendition.sh [rounds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
command -v vipsthumbnail >/dev/null || { echo "rendition bench: vipsthumbnail (libvips-tools) is missing" >&2; exit 1; }
. scripts/lib/test-server.sh
velmora_test_server_start
work="$(mktemp -d /tmp/velmora-rendition.XXXXXX)"
trap 'rm -rf "$work"; velmora_test_server_stop' EXIT
# A photo-like file: noise compresses and decodes about as a real photo does.
vips gaussnoise "$work/noise.v" 2048 1536 --sigma 50 --mean 128
vips cast "$work/noise.v" "$work/grey.v" uchar
vips bandjoin "$work/grey.v $work/grey.v $work/grey.v" "$work/photo.jpg[Q=82,strip]"
psql -X -q -v ON_ERROR_STOP=1 -h "$VELMORA_PG_SOCKET_DIR" -U postgres -d postgres -f "$root/bench/feed/rendition.sql"
VELMORA_BENCH_KEY="$VELMORA_PUBLISHABLE_KEY" VELMORA_BENCH_SECRET="$VELMORA_JWT_SECRET" \
  node "$root/bench/feed/rendition.mjs" "$work/photo.jpg" "${1:-5}"
