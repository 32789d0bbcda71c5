#!/usr/bin/env bash
# The launcher without any display: the shell cannot run, which is logged as
# a fatal error, and the launcher still closes normally with exit code 0.
#   launcher_nodisplay_test.sh <launcher executable>
set -euo pipefail
exe=$1
tmp=$(mktemp -d /tmp/launcher_nodisplay_test.XXXXXX)
. "$(dirname "$0")/../scripts/lib/cleanup.sh"
on_exit 'rm -rf "$tmp"'
fail() {
  echo "FAIL: $*"
  echo "--- log"; cat "$tmp/local/VellariTarnwickLauncher/launcher.log" 2>/dev/null || true
  echo "--- stderr"; cat "$tmp/stderr" 2>/dev/null || true
  exit 1
}
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY LOCALAPPDATA="$tmp/local" APPDATA="$tmp/roaming" timeout 60 "$exe" \
  >"$tmp/stdout" 2>"$tmp/stderr" || rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc"
grep -q -x "Error: cannot open display" "$tmp/stderr" || fail "standard error"
msgs=$(cut -c21- "$tmp/local/VellariTarnwickLauncher/launcher.log")
want=$'=== Vellari Tarnwick Launcher Starting ===\nFATAL ERROR: cannot open display\n=== Launcher Closed ==='
got=$(grep -E '^(===|FATAL)' <<<"$msgs")
[ "$got" = "$want" ] || fail "log records: $got"
echo "ok"
