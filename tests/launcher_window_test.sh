#!/usr/bin/env bash
# The real launcher (built with a stand-in page) in a window: its log, its
# window, dragging by the page's header, closing from the page, and a second
# run closed the way a window manager closes windows.
#   launcher_window_test.sh <launcher executable> <x11_close_window> <artifacts folder>
set -euo pipefail
exe=$1
closer=$2
artifacts=$3
if [ -z "${DISPLAY:-}" ]; then
  echo "no display: skipped (run under scripts/with-xvfb.sh)"
  exit 77
fi
mkdir -p "$artifacts"
tmp=$(mktemp -d /tmp/launcher_window_test.XXXXXX)
pid=""
. "$(dirname "$0")/../scripts/lib/cleanup.sh"
on_exit 'rm -rf "$tmp"'
on_exit 'stop_pid "$pid"'
log="$tmp/local/VellariTarnwickLauncher/launcher.log"
fail() {
  echo "FAIL: $*"
  echo "--- log"; cat "$log" 2>/dev/null || true
  echo "--- stderr"; tail -20 "$tmp/stderr" 2>/dev/null || true
  exit 1
}

mkdir -p "$tmp/bin" "$tmp/work" "$tmp/local" "$tmp/roaming"
cp "$exe" "$tmp/bin/tarnwick-launcher"

start_launcher() {
  (cd "$tmp/work" && exec env LOCALAPPDATA="$tmp/local" APPDATA="$tmp/roaming" "$tmp/bin/tarnwick-launcher" \
    >"$tmp/stdout" 2>>"$tmp/stderr") &
  pid=$!
  wid=""
  for _ in $(seq 1 300); do
    wid=$(xdotool search --onlyvisible --name '^Vellari Tarnwick Launcher$' 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "launcher ended before its window showed"
    sleep 0.1
  done
  fail "no window"
}

wait_exit() {
  for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "launcher still runs after closing ($1)"
  local rc=0
  wait "$pid" || rc=$?
  pid=""
  [ "$rc" -eq 0 ] || fail "exit code $rc after closing ($1)"
}

start_launcher

# 1200 x 800, without decorations (Motif hints: decorations flag set, no decorations).
info=$(xwininfo -id "$wid")
grep -q "Width: 1200$" <<<"$info" || fail "width: $info"
grep -q "Height: 800$" <<<"$info" || fail "height: $info"
hints=$(xprop -id "$wid" _MOTIF_WM_HINTS)
[[ "$hints" =~ =\ 0x[0-9a-f]*[2367abef],\ 0x[0-9a-f]+,\ 0x0, ]] || fail "decorations: $hints"

# The page runs and reaches the host: GetInstallDir makes the client folder.
for _ in $(seq 1 200); do [ -d "$tmp/bin/client" ] && break; sleep 0.1; done
[ -d "$tmp/bin/client" ] || fail "the page's GetInstallDir call did not arrive"

# The web view's profile is held while the window is open.
lockfile="$tmp/roaming/tarnwick-launcher/EBWebView/lockfile"
[ -f "$lockfile" ] || fail "no profile lock file at $lockfile"
if flock -n -x "$lockfile" true; then fail "profile lock not held while the window is open"; fi

sleep 1
import -window root "$artifacts/launcher-window.png" || true

position() { xdotool getwindowgeometry "$wid" | sed -n 's/.*Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p'; }
read -r x0 y0 < <(position)

# A press on the header (class drag) moves the window with the pointer.
xdotool mousemove $((x0 + 400)) $((y0 + 20)) mousedown 1
sleep 0.5
xdotool mousemove $((x0 + 450)) $((y0 + 50))
sleep 0.2
xdotool mousemove $((x0 + 500)) $((y0 + 80))
sleep 0.3
xdotool mouseup 1
sleep 0.3
read -r x1 y1 < <(position)
[ "$x1" -eq $((x0 + 100)) ] && [ "$y1" -eq $((y0 + 60)) ] || fail "drag moved the window from $x0,$y0 to $x1,$y1"

# A press on a no-drag element inside the header leaves the window where it is.
xdotool mousemove $((x1 + 1200 - 80 - 60)) $((y1 + 20)) mousedown 1
sleep 0.5
xdotool mousemove $((x1 + 1200 - 80 - 60 + 50)) $((y1 + 60))
sleep 0.3
xdotool mouseup 1
sleep 0.3
read -r x2 y2 < <(position)
[ "$x2" -eq "$x1" ] && [ "$y2" -eq "$y1" ] || fail "no-drag press moved the window to $x2,$y2"

# The page's close button ends the run.
xdotool mousemove $((x2 + 1200 - 20)) $((y2 + 20)) click 1
wait_exit "page"
[ "$(grep -c '=== Launcher Closed ===' "$log")" -eq 1 ] || fail "closing record after the page closed"

# A second run: the profile was let go (no wait), and the window manager's close ends it too.
start_launcher
"$closer" "$wid"
wait_exit "window manager"

msgs=$(cut -c21- "$log")
want=(
  "Log file path: $log"
  "=== Vellari Tarnwick Launcher Starting ==="
  "Working directory: $tmp/work"
  "Server configuration (hardcoded): IPConnect="
  "=== Launcher Closed ==="
)
line=0
for w in "${want[@]}"; do
  n=$(grep -n -F -- "$w" <<<"$msgs" | head -1 | cut -d: -f1 || true)
  [ -n "$n" ] || fail "log lacks: $w"
  [ "$n" -gt "$line" ] || fail "log out of order at: $w"
  line=$n
done
[ "$(head -1 <<<"$msgs")" = "Log file path: $log" ] || fail "first record"
grep -q -E "^Server configuration \(hardcoded\): IPConnect=https://[^,/]+, ClientPath=Tarnwick$" <<<"$msgs" \
  || fail "settings record"
[ "$(grep -c -x '=== Vellari Tarnwick Launcher Starting ===' <<<"$msgs")" -eq 2 ] || fail "two runs in the log"
[ "$(grep -c -x '=== Launcher Closed ===' <<<"$msgs")" -eq 2 ] || fail "two closing records"
grep -q "WebView2" <<<"$msgs" && fail "waited for a web view that had closed"
bad=$(grep -v -c -E '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ' "$log" || true)
[ "$bad" -eq 0 ] || fail "records without a time stamp"
echo "ok"
