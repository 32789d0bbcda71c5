#!/usr/bin/env bash
# The launcher against a local demo game server, in one command (Debian 12, as root):
# installs what is missing, builds the page and the C++ tree, makes a demo game
# client (a stand-in game "Tarnwick" and a few data files), publishes it on the
# nginx demo server over TLS with its own CA, builds a launcher for that server
# and opens its window. Press PLAY: the client is downloaded into the run
# folder's client/, the stand-in game opens, the page shows "Game started".
# The server signs its manifest and launcher description with a demo key
# (build/demo/signing) and the launcher is built with its public half, so
# every document it acts on is verified before it is read.
#
#   scripts/demo.sh            window on your display; without one, a headless
#                              run under Xvfb that presses PLAY by itself and
#                              saves screenshots
#   scripts/demo.sh --headless the headless run even with a display
#   scripts/demo.sh --patched  after the first PLAY has installed the client
#                              and started the game, publishes the client's
#                              next version (data/world.pak patched by about
#                              3 MiB, make-client.sh --patched): close the game
#                              and press PLAY again to update to it (headless:
#                              done by itself); then prints how many bytes of
#                              the file the server sent.
# The headless run ends with a pass that fails (the demo server stopped): its
# screenshot shows the reason the page gives.
#
# Closing the window or Ctrl-C stops the demo server. State lives in build/demo
# (server, certificates, client, the launcher's build); each run gets a fresh
# run folder build/demo/run with the launcher, its client/ and its data.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
. "$ROOT/scripts/lib/cleanup.sh"
DEMO_DIR="$ROOT/build/demo"
SERVER="$DEMO_DIR/server"
RUN="$DEMO_DIR/run"
SHOTS="${ARTIFACTS_DIR:-$ROOT/artifacts}/demo"
DEMO_SERVER="$ROOT/tools/demo-server/demo-server.sh"
TITLE='^Vellari Tarnwick Launcher$'

say() { printf '\033[1m== %s\033[0m\n' "$*"; }

# The stand-in game's window, up to 60 s; otherwise the demo fails saying WHAT.
wait_for_game() {
  local game=""
  for _ in $(seq 1 600); do
    game=$(xdotool search --onlyvisible --name '^Vellari Tarnwick$' 2>/dev/null | head -1 || true)
    [ -n "$game" ] && return 0
    sleep 0.1
  done
  echo "$1; see $RUN/launcher-stdout.txt" >&2
  exit 1
}

stop_stand_in_game() {
  # The stand-in game, when the launcher started one from the run folder.
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$RUN/client/Tarnwick" ] && kill "${p#/proc/}" 2>/dev/null || true
  done
}
game_running() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$RUN/client/Tarnwick" ] && return 0
  done
  return 1
}
# The client's next version on the running demo server, signed like the first.
publish_v2() {
  local files="$SERVER/site/client/files"
  cp -R "$DEMO_DIR/client-v2/." "$files/"
  # The mirror first, then the manifest that names it.
  cp -R "$DEMO_DIR/client-v2/." "$SERVER/mirror-site/mirror/files/"
  "$DEMO_DIR/build/tools/publish/tarnwick-publish" manifest "$files" "$SERVER/site/client/manifest.php" \
    --version 2 --sign "$DEMO_DIR/signing/private.pem" --mirror "$(cat "$SERVER/mirror")" >/dev/null
}
# What the update to the second version cost: the bytes the server sent for
# data/world.pak after line $1 of its access log, and the launcher's own lines.
patch_summary() {
  local sent index size
  # Combined log format: the body's bytes follow the quoted request and the status.
  sent=$(tail -n +"$(($1 + 1))" "$SERVER/logs/access.log" |
    awk '/files\/data\/world\.pak/ {split($0, q, "\""); split(q[3], f, " "); s += f[2]} END {printf "%.0f", s}')
  index=$(tail -n +"$(($1 + 1))" "$SERVER/logs/access.log" |
    awk '/\/client\/chunks\// {split($0, q, "\""); split(q[3], f, " "); s += f[2]} END {printf "%.0f", s}')
  size=$(stat -c %s "$DEMO_DIR/client-v2/data/world.pak")
  echo "update to version 2: the server sent $sent bytes of data/world.pak ($size bytes; about 3 MiB of it new) and $index bytes of chunk indexes"
  tail -n +"$(($2 + 1))" "$RUN/launcher-stdout.txt" | sed 's/^/  launcher: /'
}

# ---- the headless run, inside a private Xvfb (scripts/with-xvfb.sh --own) ----
if [ "${1:-}" = "--drive" ]; then
  exe=$2
  patched=${3:-}
  mkdir -p "$SHOTS"
  rm -f "$SHOTS"/*.png
  (cd "$RUN" && exec env LOCALAPPDATA="$RUN/data" APPDATA="$RUN/profile" "$exe" \
    >"$RUN/launcher-stdout.txt" 2>"$RUN/launcher-stderr.txt") &
  pid=$!
  on_exit 'stop_pid "$pid"'
  wid=""
  for _ in $(seq 1 300); do
    wid=$(xdotool search --onlyvisible --name "$TITLE" 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the launcher ended early; see $RUN/launcher-stderr.txt" >&2; exit 1; }
    sleep 0.1
  done
  [ -n "$wid" ] || { echo "no launcher window" >&2; exit 1; }
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  sleep 3 # the page, its fonts, the server status and the news
  import -window "$wid" "$SHOTS/1-before-play.png"
  say "pressing PLAY"
  xdotool mousemove $((X + 835)) $((Y + 680)) click 1 mousemove 5 5
  # Past the first 2 s of the download, when the line under the bars also
  # shows the time left (it changes once a second).
  sleep 3.4
  import -window "$wid" "$SHOTS/2-downloading.png"
  wait_for_game "the game did not start"
  sleep 1.5 # the launcher sees the game's window and the page shows it started
  import -window root "$SHOTS/3-game-started-screen.png"
  import -window "$wid" "$SHOTS/4-game-started-launcher.png"
  if [ "$patched" = --patched ]; then
    say "closing the game; publishing version 2 (data/world.pak patched)"
    stop_stand_in_game
    publish_v2
    sleep 2 # the page sees the game end
    mark=$(wc -l <"$SERVER/logs/access.log")
    outmark=$(wc -l <"$RUN/launcher-stdout.txt")
    say "pressing PLAY again"
    xdotool mousemove $((X + 835)) $((Y + 680)) click 1 mousemove 5 5
    sleep 2
    import -window "$wid" "$SHOTS/5-patching.png"
    wait_for_game "the game did not start after the update to version 2"
    sleep 1.5
    import -window "$wid" "$SHOTS/6-patched-game-started.png"
    cmp -s "$DEMO_DIR/client-v2/data/world.pak" "$RUN/client/data/world.pak" \
      || { echo "data/world.pak is not version 2 after the update" >&2; exit 1; }
    patch_summary "$mark" "$outmark"
  fi
  # A failed pass: the page names the reason. With the server down, the pass
  # is retried three times (2, 5 and 10 s, a little more with the jitter).
  say "closing the game; stopping the demo server; pressing PLAY for a pass that fails"
  stop_stand_in_game
  "$DEMO_SERVER" stop --dir "$SERVER" >/dev/null 2>&1 || true
  sleep 2 # the page sees the game end: PLAY is back
  log="$RUN/data/VellariTarnwickLauncher/launcher.log"
  tries=$(grep -c "Update attempt" "$log" 2>/dev/null || true)
  xdotool mousemove $((X + 835)) $((Y + 680)) click 1 mousemove 5 5
  for _ in $(seq 1 400); do
    [ "$(grep -c "Update attempt" "$log" 2>/dev/null || true)" -ge $((${tries:-0} + 4)) ] && break
    sleep 0.1
  done
  sleep 1 # the page shows the reason
  import -window "$wid" "$SHOTS/7-server-down.png"
  say "closing the launcher"
  xdotool mousemove $((X + 1170)) $((Y + 24)) click 1
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  echo "screenshots:"
  ls -1 "$SHOTS"/*.png | sed 's/^/  /'
  exit 0
fi

headless=0
patched=0
for a in "$@"; do
  case "$a" in
    --headless) headless=1 ;;
    --patched) patched=1 ;;
    *) echo "unknown argument: $a (see the top of $0)" >&2; exit 2 ;;
  esac
done

# Measured from a fresh clone (docs/figures.md, "The demo from a fresh clone").
say "a first run builds about 70 C++ objects: about 4 min on 2 quiet cores, a later run about 1 min"
say "installing what is missing"
scripts/install-deps.sh
# Node 20 from the cache folder where the system's is too old.
. "$ROOT/scripts/node-env.sh"
# (xdpyinfo comes with the dependencies.)
if ! { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }; then headless=1; fi

say "building the page"
(cd frontend && npm run --silent build >/dev/null)
# One build folder for everything the demo runs, no tests: the publisher and
# the demo game now, the launcher for the server (and the CLI) once the server
# is up; the second build compiles only what the first did not.
BUILD="$DEMO_DIR/build"
URL0="https://127.0.0.1:0"
[ -f "$SERVER/url" ] && URL0="$(cat "$SERVER/url")"
CA0=""
[ -f "$SERVER/tls/ca.pem" ] && CA0="$SERVER/tls/ca.pem"
KEY0=()
[ -f "$DEMO_DIR/signing/public.pem" ] && KEY0=(-DTARNWICK_PUBLIC_KEY="$DEMO_DIR/signing/public.pem")
say "building the publisher and the demo game (log: build/demo/build/build.log)"
scripts/launcher-for-server.sh "$BUILD" "$URL0" "$CA0" tarnwick-publish tarnwick-demo-game "${KEY0[@]}" >/dev/null

say "making the demo client"
GAME="$BUILD/tools/demo-game/Tarnwick"
tools/demo-game/make-client.sh "$DEMO_DIR/client" "$GAME"
if [ "$patched" -eq 1 ]; then
  tools/demo-game/make-client.sh "$DEMO_DIR/client-v2" "$GAME" 1 --patched
  rm -f "$DEMO_DIR/v2.mark" "$DEMO_DIR/v2.outmark"
fi

say "the demo signing key (build/demo/signing)"
PUBLISH="$BUILD/tools/publish/tarnwick-publish"
KEYS="$DEMO_DIR/signing"
[ -f "$KEYS/private.pem" ] || "$PUBLISH" keygen "$KEYS"

pid=""
on_exit 'stop_demo_server "$SERVER"; echo "demo server stopped"'
on_exit stop_stand_in_game
on_exit 'stop_pid "$pid"'

say "starting the demo server"
"$DEMO_SERVER" stop --dir "$SERVER" >/dev/null 2>&1 || true
port=0
[ -f "$SERVER/port" ] && port=$(cat "$SERVER/port")
# 2 MiB/s per file: the 12 MiB world.pak takes about 6 s, long enough to read
# the line of bytes, speed and time left under the bars (and to pause).
# The files come from a second root named in the manifest as a mirror; the
# server's own /client/files/ is the last resort.
opts=(--client "$DEMO_DIR/client" --publish "$PUBLISH" --rate 2m --sign "$KEYS/private.pem" --mirror)
"$DEMO_SERVER" start --dir "$SERVER" "${opts[@]}" --port "$port" >/dev/null 2>&1 \
  || "$DEMO_SERVER" start --dir "$SERVER" "${opts[@]}" --port 0 >/dev/null
URL="$(cat "$SERVER/url")"
echo "$URL (CA $SERVER/tls/ca.pem)"

say "building the launcher and the CLI for $URL"
EXE="$(scripts/launcher-for-server.sh "$BUILD" "$URL" "$SERVER/tls/ca.pem" \
  -DTARNWICK_PUBLIC_KEY="$KEYS/public.pem")"
# The launcher itself as the published one, signed: its update check finds
# a valid description of itself and stays ("launcher is up to date").
mkdir -p "$SERVER/site/client/launcher"
cp "$EXE" "$SERVER/site/client/launcher/tarnwick-launcher"
"$PUBLISH" launcher "$EXE" "$SERVER/site/client/launcher.php" --url /client/launcher/tarnwick-launcher \
  --sign "$KEYS/private.pem"
rm -rf "$RUN"
mkdir -p "$RUN/data" "$RUN/profile"
cp "$EXE" "$RUN/tarnwick-launcher"
echo "run folder: $RUN (the client goes to $RUN/client, the log to $RUN/data/VellariTarnwickLauncher/launcher.log)"

if [ "$headless" -eq 1 ]; then
  say "no display: a headless run under Xvfb"
  drive=(--drive "$RUN/tarnwick-launcher")
  [ "$patched" -eq 1 ] && drive+=(--patched)
  scripts/with-xvfb.sh --own "$0" "${drive[@]}"
  echo "downloaded client:"
  (cd "$RUN/client" && find . -type f -printf '  %P (%s bytes)\n' | sort)
  # Both documents passed their signature check: the self-update acted on the
  # description, the pass on the manifest, and their publish times are kept.
  echo "signed documents accepted:"
  grep -E "Self-update|Update attempt" "$RUN/data/VellariTarnwickLauncher/launcher.log" | sed 's/^/  /' || true
  sed 's/^/  /' "$RUN/data/VellariTarnwickLauncher/signed-documents.json"
  # A second pass over the same data folder asks for the manifest it kept
  # with If-None-Match: the server answers 304, the kept copy is checked again.
  say "a second pass (tarnwick-cli, the same data folder): the manifest costs a 304"
  # The failed pass's screenshot stopped the server; it comes back as it was.
  "$DEMO_SERVER" resume --dir "$SERVER" >/dev/null
  LOCALAPPDATA="$RUN/data" "$BUILD/tools/cli/tarnwick-cli" --server "$URL" --ca "$SERVER/tls/ca.pem" \
    --public-key "$KEYS/public.pem" call UpdateFromManifest /client/manifest.php "$RUN/client" |
    grep -o '"result":.*' | sed 's/^/  /' || true
  echo "the server's log of the manifest and the files (the mirror's under /mirror/files/):"
  grep -E 'GET /(client/manifest\.php|mirror/files/|client/files/)' "$SERVER/logs/access.log" |
    awk '{split($0, q, "\""); split(q[3], f, " "); printf "  %s %s %s bytes\n", q[2], f[1], f[2]}' | tail -n 12
  exit 0
fi

say "opening the launcher: press PLAY; close the window or press Ctrl-C to stop"
(cd "$RUN" && exec env LOCALAPPDATA="$RUN/data" APPDATA="$RUN/profile" "$RUN/tarnwick-launcher" \
  >"$RUN/launcher-stdout.txt" 2>"$RUN/launcher-stderr.txt") &
pid=$!
if [ "$patched" -eq 1 ]; then
  # Version 2 goes up once the first PLAY has started the game.
  (
    until game_running; do
      kill -0 "$pid" 2>/dev/null || exit 0
      sleep 0.5
    done
    publish_v2
    wc -l <"$SERVER/logs/access.log" >"$DEMO_DIR/v2.mark"
    wc -l <"$RUN/launcher-stdout.txt" >"$DEMO_DIR/v2.outmark"
    say "version 2 published (data/world.pak patched by about 3 MiB): close the game and press PLAY again"
  ) &
  watcher=$!
  on_exit 'stop_pid "$watcher"'
fi
wait "$pid" || true
pid=""
if [ "$patched" -eq 1 ] && [ -f "$DEMO_DIR/v2.mark" ]; then
  patch_summary "$(cat "$DEMO_DIR/v2.mark")" "$(cat "$DEMO_DIR/v2.outmark")"
  rm -f "$DEMO_DIR/v2.mark" "$DEMO_DIR/v2.outmark"
fi
