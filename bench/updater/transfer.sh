#!/usr/bin/env bash
# Benchmark of the update:transfer event and the download limit against the
# nginx demo server, with tarnwick-cli:
#   1. rate and time left: six 8 MiB files, each paced by nginx to RATE (1m,
#      1 MiB/s) and so all together to six times that; the reported rate and
#      time left at mid-download against that pace and the real end;
#   2. the limit: the same files unpaced with SetDownloadLimit LIMIT (5 MB/s);
#      the average rate from the first to the last event against the limit.
#
#   bench/updater/transfer.sh   (from anywhere; builds the release tools first)
# Environment: WORK (default build/bench-transfer), RATE (1m), LIMIT (5000000), JOBS (4).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
WORK="${WORK:-$ROOT/build/bench-transfer}"
RATE="${RATE:-1m}"
LIMIT="${LIMIT:-5000000}"
JOBS="${JOBS:-4}"
cd "$ROOT"
. "$ROOT/scripts/node-env.sh"
echo "building the release tools"
cmake --preset release >/dev/null
cmake --build --preset release -j"$JOBS" --target tarnwick-cli tarnwick-publish >/dev/null
mkdir -p "$WORK/bin"
cp build/release/tools/cli/tarnwick-cli build/release/tools/publish/tarnwick-publish "$WORK/bin/"
CLI="$WORK/bin/tarnwick-cli"
DEMO="$ROOT/tools/demo-server/demo-server.sh"
SERVER="$WORK/server"

rm -rf "$WORK/client"
mkdir -p "$WORK/client/data"
for i in 1 2 3 4 5 6; do head -c $((8 << 20)) /dev/urandom > "$WORK/client/data/pack$i.pak"; done

. "$ROOT/scripts/lib/cleanup.sh"
on_exit 'stop_demo_server "$SERVER"'
# Paced: RATE per file (nginx limit_rate, 1024-based suffixes).
case "$RATE" in *m) per=$(( ${RATE%m} << 20 )) ;; *k) per=$(( ${RATE%k} << 10 )) ;; *) per=$RATE ;; esac
"$DEMO" stop --dir "$SERVER" >/dev/null 2>&1 || true
"$DEMO" start --dir "$SERVER" --port 0 --publish "$WORK/bin/tarnwick-publish" --client "$WORK/client" --rate "$RATE" >/dev/null
URL="$(cat "$SERVER/url")"
CA="$SERVER/tls/ca.pem"
# A data folder of its own: the limit it keeps is the benchmark's, not the user's.
data="$(mktemp -d)"
on_exit 'rm -rf "$data"'
export LOCALAPPDATA="$data" XDG_DATA_HOME="$data"
cli() { "$CLI" --server "$URL" --ca "$CA" "$@"; }
cli call SetDownloadLimit 0 >/dev/null

echo "1. rate and time left: 6 files of 8 MiB, each paced to $RATE ($(awk -v b=$((per * 6)) 'BEGIN {printf "%.2f", b / 1e6}') MB/s together)"
rm -rf "$WORK/install"
node "$HERE/transfer.mjs" rate $((per * 6)) -- "$CLI" --server "$URL" --ca "$CA" call UpdateFromManifest /client/manifest.php "$WORK/install"

echo "2. the limit: the same files unpaced, SetDownloadLimit $LIMIT"
"$DEMO" stop --dir "$SERVER" >/dev/null
"$DEMO" start --dir "$SERVER" --port "${URL##*:}" --publish "$WORK/bin/tarnwick-publish" --client "$WORK/client" >/dev/null
cli call SetDownloadLimit "$LIMIT" >/dev/null
rm -rf "$WORK/install"
node "$HERE/transfer.mjs" limit "$LIMIT" -- "$CLI" --server "$URL" --ca "$CA" \
  call UpdateFromManifest /client/manifest.php "$WORK/install"
echo "load average while measured: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
