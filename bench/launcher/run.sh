#!/usr/bin/env bash
# Start-up and run-time figures of the real launcher, in a private Xvfb,
# against the nginx demo server on loopback:
#   1. time from process start to the first painted page (PLAY's red on the
#      screen), against Debian's Chromium opening the same built page as an
#      app window in the same Xvfb, polled the same way;
#   2. CPU while idle with the battle running (utime + stime of the launcher
#      and its WebKit child processes over 30 s), against the same Chromium
#      window over 30 s, taking turns, IDLE_RUNS times each; then the same
#      with each window minimised (2b: under a small window manager, started
#      for that part only, since iconifying needs one);
#   3. memory: resident and proportional (PSS) sizes of the launcher process
#      and of its WebKit children, and of the Chromium processes;
#   5. CPU while the player is elsewhere, each beside the same run's Chromium
#      window (visible and focused): the launcher focused and visible; 10 s
#      after another window took the focus; with the stand-in game it started
#      running, focused beside it (the game's own CPU not counted); minimised;
#      with GTK's animations off (reduced motion). IDLE_RUNS runs each, in
#      turns;
#   4. the page's frame rate (requestAnimationFrame count, in a measuring
#      build that adds a frame counter to the page) while idle and while a
#      full-speed loopback download sends its progress; then the same
#      half-seconds (counted from the first paint) of a run without a
#      download, since the battle's own dear moments fall at the same places.
#
#   bench/launcher/run.sh             (from anywhere; builds what it needs)
#
# Environment: WORK (default build/bench-launcher), RUNS (first-paint runs,
# default 5), IDLE_S (30), IDLE_RUNS (3), SCALE (download client size,
# x 24 MiB; default 60), PARTS (which of 1,2,2b,5,4 to run; all by default),
# JOBS (parallel compile jobs, default the number of cores), BENCH_TRACE (a
# file for part 4's every line from the measuring build, with times).
# Results: printed and written to WORK/results.txt.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
WORK="$(realpath -m "${WORK:-$ROOT/build/bench-launcher}")"
SCALE="${SCALE:-60}"
cd "$ROOT"

echo "building the page and the release tools"
scripts/install-deps.sh >/dev/null
# Node 20 from the cache folder where the system's is too old.
. "$ROOT/scripts/node-env.sh"
(cd frontend && npm run --silent build >/dev/null)
cmake --preset release >/dev/null
cmake --build --preset release -j"${JOBS:-$(nproc)}" --target tarnwick-publish tarnwick-demo-game >/dev/null
DEMO="$ROOT/tools/demo-server/demo-server.sh"
SERVER="$WORK/server"
mkdir -p "$WORK"

if [ ! -f "$WORK/client.scale" ] || [ "$(cat "$WORK/client.scale")" != "$SCALE" ]; then
  echo "making the download client (scale $SCALE)"
  tools/demo-game/make-client.sh "$WORK/client" "$ROOT/build/release/tools/demo-game/Tarnwick" "$SCALE"
  echo "$SCALE" >"$WORK/client.scale"
fi

. "$ROOT/scripts/lib/cleanup.sh"
on_exit 'stop_demo_server "$SERVER"'
"$DEMO" stop --dir "$SERVER" >/dev/null 2>&1 || true
port=0
[ -f "$SERVER/port" ] && port=$(cat "$SERVER/port")
opts=(--client "$WORK/client" --publish "$ROOT/build/release/tools/publish/tarnwick-publish")
"$DEMO" start --dir "$SERVER" "${opts[@]}" --port "$port" >/dev/null 2>&1 \
  || "$DEMO" start --dir "$SERVER" "${opts[@]}" --port 0 >/dev/null
URL="$(cat "$SERVER/url")"
# The client files in the page cache, so the download runs at loopback speed.
cat "$WORK"/client/data/* >/dev/null

echo "building the launcher and its measuring build for $URL"
LAUNCHER="$(scripts/launcher-for-server.sh "$WORK/launcher" "$URL" "$SERVER/tls/ca.pem" tarnwick-launcher \
  -DTARNWICK_BUILD_BENCH=ON)"
PROBE="$(scripts/launcher-for-server.sh "$WORK/launcher" "$URL" "$SERVER/tls/ca.pem" tarnwick-launcher-probe \
  -DTARNWICK_BUILD_BENCH=ON)"

export BENCH_LAUNCHER="$LAUNCHER" BENCH_PROBE="$PROBE" BENCH_URL="$URL" BENCH_WORK="$WORK" \
  BENCH_DIST="$ROOT/frontend/dist" BENCH_CLIENT="$WORK/client"
scripts/with-xvfb.sh --own node "$HERE/measure.mjs" | tee "$WORK/results.txt"
