#!/usr/bin/env bash
# The launcher as a player's session meets it, on private Xvfb screens with a
# window manager (twm): the window fits the screen's work area at 100 % and
# 150 % with the page zoomed to it; a second start hands over to the running
# launcher (which comes back from minimised) and ends, leaving one window; a
# launcher killed outright leaves nothing that blocks the next start.
#   launcher_session_test.sh <launcher executable> <x11_close_window> [--screen NAME DPI]
# 150 % is GTK's text resolution at 144 dpi (the desktop's Xft.dpi, here set
# through GDK_DPI_SCALE, which scales it the same way).
set -euo pipefail
exe=$(realpath "$1")
closer=$(realpath "$2")
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
TITLE='^Vellari Tarnwick Launcher$'

if [ "${3:-}" != --screen ]; then
  for screen in small:1366x768:96 small150:1366x768:144 large150:1920x1080:144; do
    IFS=: read -r name size dpi <<<"$screen"
    XVFB_SCREEN="${size}x24" "$ROOT/scripts/with-xvfb.sh" --own "$0" "$exe" "$closer" --screen "$name" "$dpi"
  done
  echo "all launcher session tests passed"
  exit 0
fi

# --- one screen, inside its Xvfb -----------------------------------------------
screen=$4 dpi=$5
tmp=$(mktemp -d /tmp/launcher_session_test.XXXXXX)
pids=()
. "$ROOT/scripts/lib/cleanup.sh"
on_exit 'rm -rf "$tmp"'
on_exit 'for p in "${pids[@]}"; do stop_pid "$p"; done'
log="$tmp/local/VellariTarnwickLauncher/launcher.log"
fail() {
  echo "FAIL [$screen]: $*"
  echo "--- log"; cat "$log" 2>/dev/null || true
  echo "--- stderr"; tail -20 "$tmp"/stderr* 2>/dev/null || true
  exit 1
}

mkdir -p "$tmp/bin" "$tmp/work" "$tmp/local" "$tmp/roaming" "$tmp/run"
cp "$exe" "$tmp/bin/tarnwick-launcher"
cat >"$tmp/twmrc" <<'TWM'
TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
NoTitle
BorderWidth 0
RandomPlacement
UsePPosition "on"
IconifyByUnmapping
NoGrabServer
TWM
twm -f "$tmp/twmrc" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  xprop -root _MIT_PRIORITY_COLORS 2>/dev/null | grep -qv 'not found' && break
  sleep 0.1
done

# Starts the launcher from its folder; $1 names its output files. Its own
# runtime folder keeps the test's lock and socket apart from the desktop's.
start() {
  (cd "$tmp/work" && exec env LOCALAPPDATA="$tmp/local" APPDATA="$tmp/roaming" XDG_RUNTIME_DIR="$tmp/run" \
    GDK_DPI_SCALE="$(awk "BEGIN { print $dpi / 96 }")" \
    "$tmp/bin/tarnwick-launcher" >"$tmp/stdout-$1" 2>"$tmp/stderr-$1") &
  pid=$!
  pids+=("$pid")
}
chmod 700 "$tmp/run"
windows() { xdotool search --onlyvisible --name "$TITLE" 2>/dev/null || true; }
await_window() {
  wid=""
  for _ in $(seq 1 300); do
    wid=$(windows | head -1)
    [ -n "$wid" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the launcher ended before its window showed"
    sleep 0.1
  done
  fail "no window"
}
# Waits for process $1 to end by itself; its exit code must be 0.
ended() {
  local p=$1 rc=0
  for _ in $(seq 1 150); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$p" 2>/dev/null && fail "$2 still runs"
  wait "$p" || rc=$?
  [ "$rc" = 0 ] || fail "$2 ended with $rc"
}
map_state() { xwininfo -id "$1" | sed -n 's/.*Map State: *//p'; }
logged() { grep -c -F -- "$1" "$log" || true; }

# The window's place and size as the X server has it, and the page's zoom as the shell last set it.
placed() {
  local want=$1 want_zoom=$2 geometry zoom
  for _ in $(seq 1 100); do
    geometry=$(xdotool getwindowgeometry "$wid" | tr -d '\n' | sed 's/.*Position: \([0-9-]*\),\([0-9-]*\).*Geometry: \([0-9]*\)x\([0-9]*\).*/\1,\2 \3x\4/')
    zoom=$(grep -o 'Page zoom [0-9.]*' "$log" 2>/dev/null | tail -1 | cut -d' ' -f3)
    [ "$geometry" = "$want" ] && [ "$zoom" = "$want_zoom" ] && break
    sleep 0.1
  done
  [ "$geometry" = "$want" ] || fail "window at $geometry, want $want"
  [ "$zoom" = "$want_zoom" ] || fail "page zoom $zoom, want $want_zoom"
  grep -q -E "Window [0-9]+x[0-9]+ at [0-9]+,[0-9]+ \($dpi dpi\)" "$log" || fail "not opened at $dpi dpi"
  echo "ok: $screen: window $geometry, page zoom $zoom"
}

start first
await_window
case $screen in
  # 1200 x 800 does not fit 768 rows: 3:2 kept, centred.
  small) placed "107,0 1152x768" 0.96 ;;
  # At 150 % the page is 1800 x 1200: shrunk to the screen, zoomed 0.64 x 1.5.
  small150) placed "107,0 1152x768" 0.96 ;;
  large150) placed "150,0 1620x1080" 1.35 ;;
esac

if [ "$screen" = small ]; then
  first=$pid
  # Minimised, then started again: the second start ends, the first comes
  # back, and one window is all there is.
  xdotool windowminimize --sync "$wid"
  for _ in $(seq 1 50); do [ "$(map_state "$wid")" = IsUnMapped ] && break; sleep 0.1; done
  [ "$(map_state "$wid")" = IsUnMapped ] || fail "the window was not minimised"
  start second
  ended "$pid" "the second launcher"
  for _ in $(seq 1 100); do [ "$(map_state "$wid")" = IsViewable ] && break; sleep 0.1; done
  [ "$(map_state "$wid")" = IsViewable ] || fail "the first window did not come back"
  [ "$(windows | wc -l)" = 1 ] || fail "windows: $(windows | tr '\n' ' ')"
  [ "$(logged 'Another launcher of this folder runs; it was brought to the front')" = 1 ] || fail "no hand-over record"
  [ "$(logged '=== Vellari Tarnwick Launcher Starting ===')" = 1 ] || fail "the second start went on to start"
  kill -0 "$first" 2>/dev/null || fail "the first launcher ended"
  echo "ok: $screen: a second start hands over and ends; the first is back from minimised"

  # Killed outright, the first leaves its lock file and socket: the next start is first.
  kill -9 "$first"
  wait "$first" 2>/dev/null || true
  ls "$tmp/run"/vellari-tarnwick-*.lock "$tmp/run"/vellari-tarnwick-*.sock >/dev/null || fail "no leftovers to test with"
  for _ in $(seq 1 50); do [ -z "$(windows)" ] && break; sleep 0.1; done
  start third
  await_window
  [ "$(logged '=== Vellari Tarnwick Launcher Starting ===')" = 2 ] || fail "the start after the kill did not start"
  echo "ok: $screen: a crashed launcher's lock does not block"
fi
# Closed the way a window manager closes windows.
"$closer" "$wid"
ended "$pid" "the launcher after its close"
