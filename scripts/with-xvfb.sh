#!/usr/bin/env bash
# Runs a command with a display: the caller's when it has one, otherwise a
# private Xvfb on a free display number, stopped when the command ends.
#   with-xvfb.sh [--own] COMMAND...
# --own always starts a private Xvfb, for tests that move the pointer and
# must not touch the caller's desktop. XVFB_SCREEN: the private Xvfb's screen
# (default 1600x1000x24). XVFB_LOG: a file that gets what the
# X server itself says (a client limit reached, a crash), appended.
set -euo pipefail
own=0
if [ "${1:-}" = "--own" ]; then own=1; shift; fi
if [ "$own" -eq 0 ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
for n in $(seq 90 130); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { disp=$n; break; }
done
. "$(dirname "${BASH_SOURCE[0]}")/lib/cleanup.sh"
Xvfb ":$disp" -screen 0 "${XVFB_SCREEN:-1600x1000x24}" -nolisten tcp >>"${XVFB_LOG:-/dev/null}" 2>&1 &
xvfb_pid=$!
on_exit 'stop_pid "$xvfb_pid"'
export DISPLAY=":$disp"
for _ in $(seq 1 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
"$@"
