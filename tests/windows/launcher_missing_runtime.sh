#!/usr/bin/env bash
# The Windows launcher on a machine without the WebView2 runtime, under wine
# and a private Xvfb (wine has no WebView2 runtime, which is the point):
#   tests/windows/launcher_missing_runtime.sh [BUILD_DIR]   (default build/windows-release)
#
# Three runs from a fresh run folder each, with leftovers of a self-update beside
# the executable:
#   no:  the "Missing Requirements" box is answered No;
#   yes: it is answered Yes with no network reachable (a network namespace of
#        its own), so the runtime's download fails.
#   cancel: it is answered Yes in a network of its own where the runtime's
#        host is a loopback server that never finishes the TLS handshake, so
#        the download hangs; the "Installing the WebView2 runtime" window must
#        be on the screen, and its Cancel button (Tab, Space) must close it.
# Each time a second box names the page to install the runtime from by hand.
# All must end on the fatal path: "FATAL ERROR: WebView2 runtime not
# installed" (or the download's failure, or "WebView2 runtime install
# cancelled") in the log, "Error: ..." on standard error, the launcher's
# message box with the error and the log's path (answered with Return; its
# text from wine's msgbox trace), the closing record, exit code 0, and no .old/.new left; after a cancel, no installer
# fetched either.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD=$(realpath -m "${1:-$ROOT/build/windows-release}")
EXE="$BUILD/host/tarnwick-launcher.exe"
[ -f "$EXE" ] || { echo "no launcher at $EXE (build the windows-release preset first)" >&2; exit 1; }
[ -f "$BUILD/host/WebView2Loader.dll" ] || { echo "no WebView2Loader.dll beside $EXE" >&2; exit 1; }

if [ -z "${TARNWICK_IN_XVFB:-}" ]; then
  TARNWICK_IN_XVFB=1 exec "$ROOT/scripts/with-xvfb.sh" --own "$0" "$@"
fi

# A prefix of its own: the log folder it checks is no other test's.
PREFIX="$BUILD/wine-launcher"
WINE_RUN=("$ROOT/scripts/wine-run.sh" "$PREFIX")
work=$(mktemp -d /tmp/tarnwick-missing-runtime.XXXXXX)
launcher_pid=
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  if [ -s "$work/server-pid" ]; then
    kill "$(cat "$work/server-pid")" 2>/dev/null || true
    stop_wineserver  # not left running in the cancel case's network
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$case_name]: $*" >&2
  for f in "$work/stdout" "$work/stderr" "$LOG"; do
    [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  exit 1
}

# The prefix's per-user data folder, as the launcher sees LOCALAPPDATA.
"${WINE_RUN[@]}" --init
local_appdata=$("${WINE_RUN[@]}" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null </dev/null | tr -d '\r' | tail -1)
[ -n "$local_appdata" ] || { echo "cannot read LOCALAPPDATA in $PREFIX" >&2; exit 1; }
# Its temporary folder, where the launcher would put a fetched installer.
temp_dir=$("${WINE_RUN[@]}" cmd /c 'echo %TEMP%' 2>/dev/null </dev/null | tr -d '\r' | tail -1)
[ -n "$temp_dir" ] || { echo "cannot read TEMP in $PREFIX" >&2; exit 1; }
TEMPDIR=$(WINEPREFIX="$PREFIX" winepath -u "$temp_dir" 2>/dev/null)
LOGDIR=$(WINEPREFIX="$PREFIX" winepath -u "$local_appdata" 2>/dev/null)/VellariTarnwickLauncher
LOG="$LOGDIR/launcher.log"

# Ends this prefix's wine server (and what runs on it) and waits for it.
stop_wineserver() {
  local server=${TARNWICK_WINESERVER:-}
  [ -n "$server" ] || { [ -x /usr/lib/wine/wineserver64 ] && server=/usr/lib/wine/wineserver64 || server=wineserver; }
  WINEPREFIX="$PREFIX" "$server" -k 2>/dev/null || true
  WINEPREFIX="$PREFIX" "$server" -w 2>/dev/null || true
}

# Waits up to $2 seconds for a top-level window whose title is exactly $1.
wait_window() {
  local title=$1 limit=$2 id=
  for _ in $(seq 1 $((limit * 5))); do
    id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$launcher_pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

# Presses a key in a message box: its buttons' mnemonics (Y, N) or Return.
press() {
  local id=$1 key=$2
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
  xdotool key --window "$id" "$key" 2>/dev/null
}

# Waits up to $1 seconds for the launcher to end; its exit code in $exit_code.
wait_exit() {
  local limit=$1
  for _ in $(seq 1 $((limit * 5))); do
    if ! kill -0 "$launcher_pid" 2>/dev/null; then
      exit_code=0
      wait "$launcher_pid" || exit_code=$?
      launcher_pid=
      return 0
    fi
    sleep 0.2
  done
  return 1
}

run_case() {
  case_name=$1
  local answer=$2 want_error=$3 want_reason=$4
  local run="$work/$case_name"
  mkdir -p "$run"
  cp "$EXE" "$BUILD/host/WebView2Loader.dll" "$run/"
  echo "old launcher" >"$run/tarnwick-launcher.exe.old"
  echo "half a download" >"$run/tarnwick-launcher.exe.new"
  rm -rf "$LOGDIR"
  local netns=()
  # No network at all for the download: only a loopback that is down.
  [ "$answer" = yes ] && netns=(unshare -n)
  # A network of its own in which the download's host is this loopback, where
  # a server takes the connection and never finishes the TLS handshake: the
  # download stays under way until cancelled.
  [ "$answer" = cancel ] && netns=(unshare -n -m bash -c '
    ip link set lo up || exit 1
    echo "127.0.0.1 go.microsoft.com" >"$4/hosts"
    mount --bind "$4/hosts" /etc/hosts || exit 1
    python3 "$1" "$2" 443 "$3" 2>/dev/null &
    echo $! >"$4/server-pid"
    until [ -e "$3" ]; do sleep 0.1; done
    shift 4
    exec "$@"' - "$ROOT/tests/windows/stalling_tls_server.py" "$work/connections" "$work/server-ready" "$work")
  rm -f "$work/connections" "$work/server-ready" "$work/server-pid"
  # wine makes its sockets in its server: one already running would connect
  # from the machine's network, not this one. Ended, so that the launcher's
  # start brings up one of its own inside.
  [ "$answer" = cancel ] && stop_wineserver
  (cd "$run" && WINEDEBUG=-all,trace+msgbox exec "${netns[@]}" "${WINE_RUN[@]}" "$run/tarnwick-launcher.exe") \
    >"$work/stdout" 2>"$work/stderr" &
  launcher_pid=$!

  # wine's first start of a prefix takes a while; the box comes before any window.
  local box
  box=$(wait_window "Missing Requirements" 90) || fail "no \"Missing Requirements\" box"
  # The box is asked before the window opens: no launcher window exists yet.
  if xdotool search --name "^Vellari Tarnwick Launcher\$" >/dev/null 2>&1; then
    fail "the launcher window opened before the runtime was there"
  fi
  if [ "$answer" = no ]; then press "$box" n; else press "$box" y; fi
  if [ "$answer" = cancel ]; then
    # The install's window, on the screen while the download hangs.
    local installing
    installing=$(wait_window "Installing the WebView2 runtime" 60) || fail "no \"Installing the WebView2 runtime\" window"
    local reached=
    for _ in $(seq 1 300); do
      [ -s "$work/connections" ] && { reached=1; break; }
      kill -0 "$launcher_pid" 2>/dev/null || break
      sleep 0.2
    done
    [ -n "$reached" ] || fail "the download never reached the download's host"
    [ "$(head -1 "$work/connections")" = hello ] || fail "the download did not open with TLS"
    xdotool search --onlyvisible --name "^Installing the WebView2 runtime\$" >/dev/null 2>&1 ||
      fail "the install's window went while the download was under way"
    # Its Cancel button, the window's only stop for Tab, pressed with Space.
    press "$installing" Tab
    press "$installing" space
    local gone=
    for _ in $(seq 1 150); do
      xdotool search --onlyvisible --name "^Installing the WebView2 runtime\$" >/dev/null 2>&1 || { gone=1; break; }
      sleep 0.2
    done
    [ -n "$gone" ] || fail "the install's window stayed after Cancel"
  fi
  # "No" or a failed install: a second box names the page to install the
  # runtime from by hand (answered No: nothing is opened).
  for _ in $(seq 1 300); do
    [ "$(tr -d '\r' <"$work/stderr" | grep -c 'trace:msgbox:MSGBOX_OnInit')" -ge 2 ] && break
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.2
  done
  local link_text
  link_text=$(tr -d '\r' <"$work/stderr" | grep 'trace:msgbox:MSGBOX_OnInit' | sed -n 2p)
  [[ "$link_text" == *"$want_reason"*"installed by hand from:\\nhttps://developer.microsoft.com/microsoft-edge/webview2/\\n\\nOpen this page now?"* ]] ||
    fail "no box with the runtime's page: $link_text"
  local link
  link=$(wait_window "Missing Requirements" 30) || fail "the box with the runtime's page is not on the screen"
  press "$link" n
  local fatal
  fatal=$(wait_window "Vellari Tarnwick Launcher" 30) || fail "no message box with the fatal error"
  press "$fatal" Return

  wait_exit 30 || fail "the launcher did not end"
  [ "$exit_code" = 0 ] || fail "exit code $exit_code, want 0"
  [ -f "$LOG" ] || fail "no log at $LOG"
  # The records, in order, each with its date and time.
  local stamp='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
  local want=(
    "${stamp}Log file path: "
    "${stamp}=== Vellari Tarnwick Launcher Starting ===\$"
    "${stamp}Working directory: "
    "${stamp}Server configuration \\(hardcoded\\): IPConnect="
    "${stamp}FATAL ERROR: ${want_error}"
    "${stamp}=== Launcher Closed ===\$"
  )
  local from=1 line
  for pattern in "${want[@]}"; do
    line=$(tail -n +"$from" "$LOG" | tr -d '\r' | grep -n -E -m1 "$pattern" | cut -d: -f1 || true)
    [ -n "$line" ] || fail "log lacks /$pattern/ (in order)"
    from=$((from + line))
  done
  tr -d '\r' <"$work/stderr" | grep -q -E "^Error: ${want_error}" || fail "standard error lacks \"Error: ${want_error}\""
  # The box's text as wine's trace shows it: line breaks as \n.
  local box_text
  box_text=$(tr -d '\r' <"$work/stderr" | grep 'trace:msgbox:MSGBOX_OnInit' | tail -1)
  local in_box=${want_error%\$}
  in_box=${in_box//\"/\\\\\"}  # a quote shows as \"
  printf '%s' "$box_text" | grep -q -E "The launcher cannot start:\\\\n${in_box}" ||
    fail "the message box lacks the error: $box_text"
  printf '%s' "$box_text" | grep -q -E 'Details are in its log:\\n.*\\VellariTarnwickLauncher\\\\launcher\.log"$' ||
    fail "the message box lacks the log's path: $box_text"
  for leftover in "$run/tarnwick-launcher.exe.old" "$run/tarnwick-launcher.exe.new"; do
    [ ! -e "$leftover" ] || fail "$leftover was not removed"
  done
  if [ "$answer" = cancel ]; then
    # Cancelled before anything came: one connection, and no installer fetched to
    # run (the launcher's temporary folder holds none).
    [ "$(grep -c -v closed "$work/connections")" = 1 ] || fail "the host saw: $(cat "$work/connections")"
    [ -d "$TEMPDIR" ] || fail "no temporary folder at $TEMPDIR"
    if compgen -G "$TEMPDIR/MicrosoftEdgeWebview2Setup-*" >/dev/null; then
      fail "an installer was left in $TEMPDIR: $(ls "$TEMPDIR")"
    fi
    echo "   the download's host saw: $(tr '\n' ' ' <"$work/connections")"
    kill "$(cat "$work/server-pid")" 2>/dev/null || true
    rm -f "$work/server-pid"
    # Nothing of this prefix left behind in that network.
    stop_wineserver
  fi
  echo "ok: $case_name: $(grep -m1 "FATAL ERROR" "$LOG" | tr -d "\r" | cut -d" " -f3-)"
}

run_case no no "WebView2 runtime not installed\$" "The launcher cannot run without it."
# The download's own failure, as the HTTP client words it.
run_case yes yes 'Get "https://go\.microsoft\.com/fwlink/p/\?LinkId=2124703": ' 'The install failed: Get \"https://go.microsoft.com/'
# Yes, then Cancel in the install's window while the download hangs.
run_case cancel cancel "WebView2 runtime install cancelled\$" "The install was cancelled."
echo "3 passed, 0 failed"
