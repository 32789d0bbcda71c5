#!/usr/bin/env bash
# End to end: `tarnwick-cli call StartGame` with the window fixture as the game
# client, laid out as the launcher expects it: <dir>/tarnwick-cli beside
# <dir>/client/Tarnwick. Needs a display (the test command provides Xvfb).
# Usage: game_cli_e2e.sh <tarnwick-cli> <window fixture>
set -euo pipefail
cli=$1
fixture=$2

if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: skipped"
  exit 77
fi

dir=$(mktemp -d)
game_pid=""
. "$(dirname "$0")/../scripts/lib/cleanup.sh"
on_exit 'rm -rf "$dir"'
on_exit '[ -z "$game_pid" ] || kill -9 "$game_pid" 2>/dev/null'

mkdir -p "$dir/client" "$dir/data"
cp "$cli" "$dir/tarnwick-cli"
# As the updater leaves a downloaded file: no execute permission.
cp "$fixture" "$dir/client/Tarnwick"
chmod 0644 "$dir/client/Tarnwick"
export LOCALAPPDATA="$dir/data"

fail() {
  echo "FAIL: $*"
  exit 1
}

# 1. The game shows its window: OK, and the game runs on after the CLI exits.
start=$(date +%s%N)
set +e
out=$(cd "$dir" && WINDOW_FIXTURE_ARGS="window 0 20000 $dir/pid" timeout 60 ./tarnwick-cli call StartGame 2>&1)
rc=$?
set -e
took_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "window: rc=$rc after ${took_ms} ms: $out"
[ "$rc" -eq 0 ] || fail "StartGame with a window should succeed"
[ "$(tail -n 1 <<<"$out")" = '{"result":"OK"}' ] || fail "expected the result OK"
[ "$took_ms" -lt 10000 ] || fail "OK should come at the first checks, not at the deadline"
[ -f "$dir/pid" ] || fail "the fixture never showed its window"
game_pid=$(cat "$dir/pid")
kill -0 "$game_pid" 2>/dev/null || fail "the game should keep running after the CLI has exited"
kill -9 "$game_pid"
game_pid=""
[ "$(stat -c %a "$dir/client/Tarnwick")" = 755 ] || fail "the client should have gained execute permission"

# 2. The game ends before any window: the failure, and its record in the log.
set +e
out=$(cd "$dir" && WINDOW_FIXTURE_ARGS="exit 1" timeout 60 ./tarnwick-cli call StartGame 2>&1)
rc=$?
set -e
echo "exit 1: rc=$rc: $out"
[ "$rc" -ne 0 ] || fail "StartGame should fail when the game ends first"
grep -qx '{"error":"game closed before its window showed"}' <<<"$out" || fail "expected the failure text"
# The record goes to launcher.log, or to standard error when there is no log file.
record='game closed before its window showed: exit status 1'
log=$(find "$dir/data" -name launcher.log | head -n 1)
if ! grep -q "$record" <<<"$out" && ! { [ -n "$log" ] && grep -q "$record" "$log"; }; then
  fail "expected the record \"$record\""
fi

echo "PASS"
