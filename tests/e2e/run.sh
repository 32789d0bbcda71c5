#!/usr/bin/env bash
# The end-to-end tests: the real launcher in a private Xvfb, driven with real
# pointer events, against the nginx demo server on a free loopback port that
# publishes the demo client (the stand-in game and its data files).
#
#   tests/e2e/run.sh [RELEASE_BUILD_DIR [TEST_FILE...]]   (default build/release, every test)
#
# Needs the page built (frontend/dist) and the release tools built (the
# test command does both first). The launcher is built for the demo server in
# build/e2e (kept between runs, so only a new port recompiles anything).
# Screenshots and the launchers' logs go to $ARTIFACTS_DIR/e2e.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
# Node 20 from the cache folder where the system's is too old.
. "$ROOT/scripts/node-env.sh"
RELEASE="$(realpath -m "${1:-$ROOT/build/release}")"
[ $# -gt 0 ] && shift
tests=("$@")
[ ${#tests[@]} -gt 0 ] || tests=("$ROOT"/tests/e2e/*.test.mjs)
WORK="$ROOT/build/e2e"
ARTIFACTS="${ARTIFACTS_DIR:-$ROOT/artifacts}/e2e"
DEMO="$ROOT/tools/demo-server/demo-server.sh"
SERVER="$WORK/server"
rm -rf "$ARTIFACTS"
mkdir -p "$WORK" "$ARTIFACTS"

cmake --build "$RELEASE" --target tarnwick-publish tarnwick-demo-game -j"$(nproc)" >"$WORK/tools-build.log" 2>&1 \
  || { tail -30 "$WORK/tools-build.log"; exit 1; }
GAME="$(find "$RELEASE/tools/demo-game" -maxdepth 1 -type f -perm -u+x | head -1)"
"$ROOT/tools/demo-game/make-client.sh" "$WORK/client" "$GAME"

. "$ROOT/scripts/lib/cleanup.sh"
on_exit 'stop_demo_server "$SERVER"'
# The port of the last run when it is still free: the launcher built for it
# then needs no rebuild. 8 MB/s per download keeps the progress on screen
# for a few seconds.
"$DEMO" stop --dir "$SERVER" >/dev/null 2>&1 || true
port=0
[ -f "$SERVER/port" ] && port=$(cat "$SERVER/port")
# The site's manifest is signed; a launcher built without the key never asks
# for the signatures, one built with it (signed.test.mjs) checks them.
PUBLISH="$RELEASE/tools/publish/tarnwick-publish"
KEYS="$WORK/signing"
[ -f "$KEYS/private.pem" ] || "$PUBLISH" keygen "$KEYS" 2>/dev/null
opts=(--client "$WORK/client" --publish "$PUBLISH" --rate 8m --sign "$KEYS/private.pem")
start=("$DEMO" start --dir "$SERVER" "${opts[@]}")
"${start[@]}" --port "$port" >"$WORK/server-start.log" 2>&1 || "${start[@]}" --port 0 >"$WORK/server-start.log" 2>&1 \
  || { cat "$WORK/server-start.log"; exit 1; }
URL="$(cat "$SERVER/url")"
echo "e2e: demo server $URL; building the launcher for it (log: $WORK/launcher/build.log)"
# Both launchers come from the one build folder: the key is a source file of
# its own, so switching it recompiles that file and links again, nothing more.
# The probe build (bench/launcher) is the launcher with a page probe that
# reports the page's rest and motion on its standard output; the rest tests
# read it.
build_launcher() {
  local key=$1 out=$2 target=${3:-tarnwick-launcher} built
  built="$("$ROOT/scripts/launcher-for-server.sh" "$WORK/launcher" "$URL" "$SERVER/tls/ca.pem" "$target" \
    -DTARNWICK_PUBLIC_KEY="$key" -DTARNWICK_BUILD_BENCH=ON)"
  cp "$built" "$out"
}
build_launcher "" "$WORK/tarnwick-launcher"
build_launcher "" "$WORK/tarnwick-launcher-probe" tarnwick-launcher-probe
build_launcher "$KEYS/public.pem" "$WORK/tarnwick-launcher-signed"

export E2E_LAUNCHER="$WORK/tarnwick-launcher" E2E_PROBE_LAUNCHER="$WORK/tarnwick-launcher-probe" E2E_SIGNED_LAUNCHER="$WORK/tarnwick-launcher-signed" \
  E2E_PUBLISH="$PUBLISH" E2E_SIGNING_KEY="$KEYS/private.pem" E2E_URL="$URL" E2E_SERVER_DIR="$SERVER" \
  E2E_DEMO_SERVER="$DEMO" E2E_CLIENT="$WORK/client" E2E_ARTIFACTS="$ARTIFACTS"
# The tests stop and start the server themselves, on the same port.
E2E_START_ARGS="$(printf '%s\n' "${opts[@]}" --port "$(cat "$SERVER/port")")"
export E2E_START_ARGS
cd "$ROOT"
XVFB_LOG="$ARTIFACTS/xvfb.log" "$ROOT/scripts/with-xvfb.sh" --own node --test --test-concurrency=1 --test-reporter=spec "${tests[@]}"
