#!/usr/bin/env bash
# The Windows launcher's web-view shell, wired to the stand-in WebView2 runtime
# (tests/windows/webview2_standin.cpp) under wine and private Xvfb screens:
#   tests/windows/launcher_standin.sh [BUILD_DIR]   (default build/windows-release)
#
# The real tarnwick-launcher.exe runs with the stand-in WebView2Loader.dll
# beside it. The stand-in records what the shell asks of the runtime (JSON
# lines) and plays back a script of what a runtime does; the test reads the
# record, the launcher's log, the real windows (xdotool) and the message
# boxes (wine draws them; their text is taken from wine's msgbox trace).
#
# Screens, each a private Xvfb with wine's server started afresh for it:
#   1600x1000 at 100 %: the view's settings, resource answers, web messages,
#       navigations, new windows, crashes (reload, new view, give up), the
#       fatal message box on every fatal path, a planted loader;
#   1366x768 at 100 %, 1920x1080 at 100 % (and a move to a 150 % monitor),
#       1920x1080 at 150 %: the window's size and place, the page's zoom, the close.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD=$(realpath -m "${1:-$ROOT/build/windows-release}")
EXE="$BUILD/host/tarnwick-launcher.exe"
STANDIN="$BUILD/tests/windows/webview2-standin/WebView2Loader.dll"
for f in "$EXE" "$STANDIN"; do
  [ -f "$f" ] || { echo "no $f (build the windows-release preset first)" >&2; exit 1; }
done
DIST=$(sed -n 's/^TARNWICK_FRONTEND_DIST:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
DIST=${DIST:-$ROOT/frontend/dist}
[ -f "$DIST/index.html" ] || { echo "no page at $DIST" >&2; exit 1; }

PREFIX="$BUILD/wine-standin"
WINE_RUN=("$ROOT/scripts/wine-run.sh" "$PREFIX")
WINESERVER=${TARNWICK_WINESERVER:-}
if [ -z "$WINESERVER" ]; then
  if [ -x /usr/lib/wine/wineserver64 ]; then WINESERVER=/usr/lib/wine/wineserver64; else WINESERVER=wineserver; fi
fi
TITLE="Vellari Tarnwick Launcher"
ORIGIN="https://tarnwick.localhost"

# A screen's session: wine's desktop process holds the display it started on,
# so wine's server ends with each Xvfb.
stop_wine() { WINEPREFIX="$PREFIX" "$WINESERVER" -k >/dev/null 2>&1 || true; }

if [ "${2:-}" != --screen ]; then
  "${WINE_RUN[@]}" --init
  work=$(mktemp -d /tmp/tarnwick-standin.XXXXXX)
  trap 'stop_wine; rm -rf "$work"' EXIT
  # The system scale is wine's per prefix (read when a program starts).
  set_dpi() {
    DISPLAY= "${WINE_RUN[@]}" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
      >/dev/null 2>&1 </dev/null
    stop_wine
  }
  for screen in main:1600x1000:96 small:1366x768:96 large:1920x1080:96 large150:1920x1080:144; do
    IFS=: read -r name size dpi <<<"$screen"
    set_dpi "$dpi"
    XVFB_SCREEN="${size}x24" "$ROOT/scripts/with-xvfb.sh" --own "$0" "$BUILD" --screen "$name" "$work"
    stop_wine
  done
  set_dpi 96
  echo "all stand-in runtime tests passed"
  exit 0
fi

# --- one screen's runs, inside its Xvfb ---------------------------------------
screen=$3 work=$4
launcher_pid=
trap '[ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true' EXIT

winpath() { echo "Z:${1//\//\\}"; }

local_appdata=$("${WINE_RUN[@]}" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null </dev/null | tr -d '\r' | tail -1)
[ -n "$local_appdata" ] || { echo "cannot read LOCALAPPDATA in $PREFIX" >&2; exit 1; }
LOGDIR=$(WINEPREFIX="$PREFIX" winepath -u "$local_appdata" 2>/dev/null)/VellariTarnwickLauncher
LOG="$LOGDIR/launcher.log"
LOG_WINDOWS="$local_appdata\\VellariTarnwickLauncher\\launcher.log"

fail() {
  echo "FAIL [$screen/$case_name]: $*" >&2
  for f in "$run/rec.jsonl" "$run/stderr" "$LOG"; do
    [ -f "$f" ] && { echo "--- $f" >&2; grep -v ':fixme:' "$f" | cut -c1-400 >&2; }
  done
  exit 1
}

# Starts the launcher in a fresh folder $run with the stand-in beside it (or,
# with LOADER=planted, in the working folder and on PATH only), playing the
# script on standard input.
launch() {
  case_name=$1
  run="$work/$screen-$case_name"
  mkdir -p "$run/app" "$run/cwd"
  cp "$EXE" "$run/app/"
  case "${LOADER:-beside}" in
    beside) cp "$STANDIN" "$run/app/" ;;
    planted) cp "$STANDIN" "$run/cwd/" ;;
    none) ;;
  esac
  cat >"$run/script"
  rm -rf "$LOGDIR"
  (cd "$run/cwd" && exec env WINEDEBUG=-all,trace+msgbox,err+msvcrt TARNWICK_WV2_RECORD="$(winpath "$run/rec.jsonl")" \
    TARNWICK_WV2_SCRIPT="$(winpath "$run/script")" WINEPATH="$(winpath "$run/cwd")" \
    "${WINE_RUN[@]}" "$run/app/tarnwick-launcher.exe") >"$run/stdout" 2>"$run/stderr" &
  launcher_pid=$!
}

# Waits up to $2 seconds for the record to hold a line matching $1 (grep -E).
await() {
  local pattern=$1 limit=$2
  for _ in $(seq 1 $((limit * 10))); do
    grep -q -E "$pattern" "$run/rec.jsonl" 2>/dev/null && return 0
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q -E "$pattern" "$run/rec.jsonl" 2>/dev/null || fail "the record never had /$pattern/"
}

# The launcher ends by itself within $1 seconds, with exit code 0 and the
# closing record in its log.
ends() {
  local limit=$1 code=0
  for _ in $(seq 1 $((limit * 10))); do
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$launcher_pid" 2>/dev/null && fail "the launcher did not end"
  wait "$launcher_pid" || code=$?
  launcher_pid=
  [ "$code" = 0 ] || fail "exit code $code, want 0"
  tr -d '\r' <"$LOG" | grep -q -E '^[0-9/: ]+ === Launcher Closed ===$' || fail "no closing record in the log"
}

has() { grep -F -x -q -- "$1" "$run/rec.jsonl" || fail "the record lacks the line: $1"; }
lacks() { ! grep -q -E -- "$1" "$run/rec.jsonl" || fail "the record has /$1/"; }
count() { grep -c -E -- "$1" "$run/rec.jsonl" || true; }
logged() { tr -d '\r' <"$LOG" | grep -q -E -- "^[0-9/]+ [0-9:]+ $1" || fail "the log lacks /$1/"; }

# The fatal message box: a window titled like the launcher, shown after the
# launcher's window has gone, whose text names the error and the log. Closed
# with Return; then the launcher ends as before, with its fatal record.
fatal_box() {
  local error=$1 heading=${2:-The launcher cannot start} id=
  for _ in $(seq 1 300); do
    grep -q 'trace:msgbox:MSGBOX_OnInit' "$run/stderr" && break
    kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended without a message box"
    sleep 0.1
  done
  local text
  text=$(grep -m1 'trace:msgbox:MSGBOX_OnInit' "$run/stderr" | tr -d '\r') || fail "no message box"
  [[ "$text" == *"$heading:\\n${error//\\/\\\\}"* ]] || fail "the box does not show the error: $text"
  [[ "$text" == *"Details are in its log:\\n${LOG_WINDOWS//\\/\\\\}\""* ]] || fail "the box does not name the log: $text"
  for _ in $(seq 1 50); do
    id=$(xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || fail "the message box is not on the screen"
  eval "$(xdotool getwindowgeometry --shell "$id")"
  [ "$WIDTH" -lt 1000 ] || fail "the window titled $TITLE is not a message box (${WIDTH}x$HEIGHT)"
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
  xdotool key --window "$id" Return 2>/dev/null
  ends 20
  logged "FATAL ERROR: $(printf '%s' "$error" | sed 's/[][().*+?^$|\\]/\\&/g')"
  tr -d '\r' <"$run/stderr" | grep -q -F "Error: $error" || fail "standard error lacks the error"
  echo "ok: $screen/$case_name: the message box shows \"$error\" and the log"
}

# The launcher window's place and size as the X server has it, and the zoom
# last given to the view; the script holds at "waitfor" until looked at.
placed() {
  local want_x=$1 want_y=$2 want_w=$3 want_h=$4 want_zoom=$5 id
  await '"event":"mark","text":"measure"' 60
  id=$(xdotool search --onlyvisible --name "^$TITLE\$" | head -1) || fail "no launcher window"
  eval "$(xdotool getwindowgeometry --shell "$id")"
  [ "$X,$Y,$WIDTH,$HEIGHT" = "$want_x,$want_y,$want_w,$want_h" ] ||
    fail "window at $X,$Y size ${WIDTH}x$HEIGHT, want $want_x,$want_y ${want_w}x$want_h"
  local zoom
  zoom=$(grep '"call":"put_ZoomFactor"' "$run/rec.jsonl" | tail -1 | sed 's/.*"value":\([0-9.]*\).*/\1/')
  [ "$zoom" = "$want_zoom" ] || fail "zoom $zoom, want $want_zoom"
  has "{\"bounds\":[0,0,$want_w,$want_h],\"call\":\"put_Bounds\"}"
  touch "$run/measured"
  echo "ok: $screen: window ${WIDTH}x$HEIGHT at $X,$Y, page zoom $zoom"
}

# The bytes the shell answered for record line $1 equal file $2.
same_body() {
  local n
  n=$(sed -n "s/.*\"body\":\([0-9]*\).*\"uri\":\"$(printf '%s' "$1" | sed 's/[.\/]/\\&/g')\".*/\1/p" "$run/rec.jsonl" | head -1)
  [ -n "$n" ] || fail "no answer recorded for $1"
  cmp -s "$run/rec.jsonl.$n.body" "$2" || fail "the bytes answered for $1 differ from $2"
}

case $screen in
main)
  js=$(cd "$DIST" && ls assets/*.js | head -1)
  launch app <<EOF
request $ORIGIN/
request $ORIGIN/$js
request $ORIGIN/assets/missing.js
request https://evil.example/
message https://evil.example {"type":"call","id":1,"method":"GetInstallDir","args":[]}
message $ORIGIN.evil.example {"type":"call","id":3,"method":"GetInstallDir","args":[]}
message $ORIGIN {"type":"call","id":2,"method":"GetInstallDir","args":[]}
wait 300
navigate file:///C:/Users/player/Pictures/cat.png
navigate https://discord.gg/tarnwick
navigate $ORIGIN/index.html
newwindow https://discord.gg/tarnwick
navfail 7
fail gpu
fail render
wait 300
mark quitting
message $ORIGIN {"type":"quit"}
EOF
  ends 60
  # An application's view: every browser feature off before the page loads.
  for setting in AreDevToolsEnabled AreDefaultContextMenusEnabled IsZoomControlEnabled IsStatusBarEnabled \
    AreHostObjectsAllowed AreBrowserAcceleratorKeysEnabled IsPasswordAutosaveEnabled IsGeneralAutofillEnabled \
    IsPinchZoomEnabled IsSwipeNavigationEnabled IsReputationCheckingRequired; do
    has "{\"call\":\"setting\",\"name\":\"$setting\",\"value\":false}"
  done
  [ "$(grep -n '"call":"setting"' "$run/rec.jsonl" | tail -1 | cut -d: -f1)" -lt \
    "$(grep -n '"call":"Navigate"' "$run/rec.jsonl" | head -1 | cut -d: -f1)" ] || fail "settings came after the navigation"
  # The GPU on; SmartScreen off for runtimes without the setting.
  env_line=$(grep '"call":"CreateCoreWebView2EnvironmentWithOptions"' "$run/rec.jsonl")
  [[ "$env_line" == *'"browserArguments":"--disable-features=msSmartScreenProtection"'* ]] ||
    fail "browser arguments: $env_line"
  lacks 'disable-gpu'
  # Nothing the shell asked is missing from the stand-in.
  lacks '"call":"notImplemented"'
  # No call into the C library with an invalid parameter (Microsoft's runtime
  # ends the process there; wine only says so).
  ! grep -q 'err:msvcrt:_invalid_parameter' "$run/stderr" || fail "an invalid parameter to the C library"
  echo "ok: app: settings, browser arguments"
  # Resources: the page and an asset byte for byte, a missing one 404, another origin never asked.
  has "{\"answered\":true,\"body\":1,\"bytes\":$(stat -c %s "$DIST/index.html"),\"event\":\"response\",\"headers\":\"Content-Type: text/html; charset=utf-8\",\"reason\":\"OK\",\"status\":200,\"uri\":\"$ORIGIN/\"}"
  same_body "$ORIGIN/" "$DIST/index.html"
  grep -q -F "\"headers\":\"Content-Type: text/javascript; charset=utf-8\",\"reason\":\"OK\",\"status\":200,\"uri\":\"$ORIGIN/$js\"" \
    "$run/rec.jsonl" || fail "no JavaScript answer for $js"
  same_body "$ORIGIN/$js" "$DIST/$js"
  grep -q -F "\"headers\":\"Content-Type: text/plain; charset=utf-8\",\"reason\":\"Not Found\",\"status\":404,\"uri\":\"$ORIGIN/assets/missing.js\"" \
    "$run/rec.jsonl" || fail "no 404 for a missing asset"
  has '{"answered":false,"event":"response","uri":"https://evil.example/"}'
  echo "ok: app: resource answers"
  # Web messages: only our origin's call is answered.
  grep -q -F '"script":"window.__tarnwickHost&&window.__tarnwickHost.settle(2,true,' "$run/rec.jsonl" || fail "our page's call went unanswered"
  lacks 'settle\((1|3),'
  echo "ok: app: messages from other origins dropped"
  has '{"cancelled":true,"event":"navigationStarting","uri":"file:///C:/Users/player/Pictures/cat.png","user":true}'
  has '{"cancelled":true,"event":"navigationStarting","uri":"https://discord.gg/tarnwick","user":true}'
  has "{\"cancelled\":false,\"event\":\"navigationStarting\",\"uri\":\"$ORIGIN/index.html\",\"user\":true}"
  has '{"event":"newWindow","handled":true,"uri":"https://discord.gg/tarnwick","windowGiven":false}'
  logged 'Navigation refused: file:///C:/Users/player/Pictures/cat\.png$'
  logged 'New window refused: https://discord\.gg/tarnwick$'
  logged 'Navigation to the page failed: web error status 7 \(timed out\)$'
  logged "Navigation to $ORIGIN/ completed\$"
  echo "ok: app: navigations away cancelled, new windows refused, failures logged"
  # A helper's failure is only logged; the page's is answered with a reload.
  [ "$(sed -n '/"kind":"render"/,$p' "$run/rec.jsonl" | grep -c '"call":"Reload"')" = 1 ] || fail "no reload after the page's crash"
  [ "$(count '"call":"Reload"')" = 1 ] || fail "a reload after the GPU process's failure"
  logged 'WebView2: the GPU process exited$'
  logged "WebView2: the page's process exited; reloading the page\$"
  logged 'WebView2 runtime version: 120\.0\.2210\.91$'
  # The product's profile beside the log, whatever the executable is called.
  logged 'WebView2 user data folder: .*\\VellariTarnwickLauncher\\WebView2$'
  echo "ok: app: crashes handled, runtime and folder logged; closed by the page"

  # The browser process ends: a new environment and view, the page again;
  # the page's process then fails at once: the player is told.
  launch crash <<EOF
fail browser
wait 500
mark recreated
fail render
EOF
  fatal_box "WebView2: the page's process exited, again soon after the last recovery" "The launcher stopped working"
  [ "$(count '"call":"CreateCoreWebView2EnvironmentWithOptions"')" = 2 ] || fail "no new environment after the browser's exit"
  lacks '"call":"notImplemented"'
  [ "$(sed -n '/"kind":"browser"/,/"text":"recreated"/p' "$run/rec.jsonl" | grep -c -E '"call":"(Close|CreateCoreWebView2Controller|Navigate)"')" = 3 ] ||
    fail "the old view was not closed and a new one made and led to the page"

  TARNWICK_WV2_FAIL=environment launch environment </dev/null
  fatal_box 'WebView2 environment: Access denied. (0x80070005)'
  TARNWICK_WV2_FAIL=controller launch controller </dev/null
  fatal_box 'WebView2 controller: '
  # The executable alone: what to do, not which file failed.
  loader_missing="WebView2Loader.dll is missing beside the launcher. Unpack the whole archive into a folder (or use the installer) and start the launcher from there."
  LOADER=none launch no-loader </dev/null
  fatal_box "$loader_missing"
  # A loader in the working folder and on PATH is never loaded.
  LOADER=planted launch planted </dev/null
  fatal_box "$loader_missing"
  [ ! -e "$run/rec.jsonl" ] || fail "the planted loader was loaded"
  echo "ok: planted loader ignored"

  # A busy machine: the page's process reports itself unresponsive every 4 s
  # for 20 s, then answers again. The launcher waits: no reload, no box, and
  # the page's calls are answered afterwards as before.
  launch hang <<EOF
wait 300
fail unresponsive
wait 4000
fail unresponsive
wait 4000
fail unresponsive
wait 4000
fail unresponsive
wait 4000
fail unresponsive
wait 4000
fail unresponsive
wait 2000
mark responsive
message $ORIGIN {"type":"call","id":9,"method":"GetInstallDir","args":[]}
wait 300
message $ORIGIN {"type":"quit"}
EOF
  ends 90
  [ "$(count '"kind":"unresponsive"')" = 6 ] || fail "the hang was not played"
  lacks '"call":"Reload"'
  ! grep -q 'trace:msgbox:MSGBOX_OnInit' "$run/stderr" || fail "a message box during a hang"
  grep -q -F '"script":"window.__tarnwickHost&&window.__tarnwickHost.settle(9,true,' "$run/rec.jsonl" ||
    fail "the page's call after the hang went unanswered"
  [ "$(tr -d '\r' <"$LOG" | grep -c "WebView2: the page's process stopped responding\$")" = 6 ] || fail "the hang's reports were not logged"
  echo "ok: hang: 20 s of reports every 4 s waited out, no reload, no box"

  # A second start while the first runs (minimised): it hands over and ends
  # before loading the web view; the first comes back; one window.
  launch first <<EOF
wait 300
message $ORIGIN {"type":"minimise"}
mark started
waitfor $(winpath "$work/$screen-first/second-done")
message $ORIGIN {"type":"quit"}
EOF
  await '"text":"started"' 60
  # Minimised, the shell hides the view; shown again, it shows it.
  await '"call":"put_IsVisible","value":false' 30
  (cd "$run/cwd" && exec env WINEDEBUG=-all TARNWICK_WV2_RECORD="$(winpath "$run/rec2.jsonl")" \
    "${WINE_RUN[@]}" "$run/app/tarnwick-launcher.exe") >"$run/stdout2" 2>"$run/stderr2" &
  second=$!
  for _ in $(seq 1 600); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$second" 2>/dev/null && fail "the second launcher did not end"
  rc=0
  wait "$second" || rc=$?
  [ "$rc" = 0 ] || fail "the second launcher ended with $rc"
  [ ! -e "$run/rec2.jsonl" ] || fail "the second launcher loaded the web view"
  logged 'Another launcher of this folder runs; it was brought to the front$'
  for _ in $(seq 1 50); do [ "$(grep '"call":"put_IsVisible"' "$run/rec.jsonl" | tail -1)" = '{"call":"put_IsVisible","value":true}' ] && break; sleep 0.1; done
  [ "$(grep '"call":"put_IsVisible"' "$run/rec.jsonl" | tail -1)" = '{"call":"put_IsVisible","value":true}' ] ||
    fail "the first window did not come back from minimised"
  [ "$(xdotool search --onlyvisible --name "^$TITLE\$" | wc -l)" = 1 ] || fail "not exactly one launcher window"
  touch "$work/$screen-first/second-done"
  ends 60
  echo "ok: handover: a second start hands over and ends; the first is back from minimised"
  ;;
small)
  launch small <<EOF
mark measure
waitfor $(winpath "$work/$screen-small/measured")
close
EOF
  # 1200 x 800 is too tall: shrunk to the screen's height, 3:2 kept, centred.
  placed 107 0 1152 768 0.96
  ends 30
  echo "ok: small: closed by the window's close"
  ;;
large)
  launch large <<EOF
mark measure
waitfor $(winpath "$work/$screen-large/measured")
dpichange 144 100 100 1900 1300
mark moved
message $ORIGIN {"type":"quit"}
EOF
  placed 360 140 1200 800 1.0
  await '"text":"moved"' 30
  # Moved to a 150 % monitor: the page's 1800 x 1200 fitted, where the system put it.
  has '{"client":[0,0,1620,1080],"event":"window","window":[100,0,1720,1080]}'
  [ "$(grep '"call":"put_ZoomFactor"' "$run/rec.jsonl" | tail -1)" = '{"call":"put_ZoomFactor","value":0.9}' ] ||
    fail "the page was not zoomed to the new window"
  ends 30
  echo "ok: large: refitted on a change of scale"
  ;;
large150)
  launch large150 <<EOF
mark measure
waitfor $(winpath "$work/$screen-large150/measured")
message $ORIGIN {"type":"quit"}
EOF
  # At 150 % the page is 1800 x 1200: shrunk to 1620 x 1080 and zoomed to fit.
  placed 150 0 1620 1080 0.9
  ends 30
  ;;
esac
