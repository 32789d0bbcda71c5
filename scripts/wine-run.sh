#!/usr/bin/env bash
# Runs a cross-built Windows program under wine with a prefix of its own:
#   wine-run.sh PREFIX-FOLDER PROGRAM.exe [ARG...]
#   wine-run.sh PREFIX-FOLDER --init      (only make the prefix)
# The prefix is created on first use (under a lock, since ctest starts tests
# in parallel) and kept, so a build folder pays wine's set-up once. wine's
# server lingers 30 s after the last program so back-to-back tests skip its
# start; it then ends by itself.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts (nothing here needs them), and no
# debugger attached to a crash (it would wait for input).
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winedbg.exe=}
WINE=${TARNWICK_WINE:-}
if [ -z "$WINE" ]; then
  if [ -x /usr/lib/wine/wine64 ]; then WINE=/usr/lib/wine/wine64; else WINE=wine64; fi
fi
WINESERVER=${TARNWICK_WINESERVER:-}
if [ -z "$WINESERVER" ]; then
  if [ -x /usr/lib/wine/wineserver64 ]; then WINESERVER=/usr/lib/wine/wineserver64; else WINESERVER=wineserver; fi
fi
export WINESERVER

mkdir -p "$prefix"
if [ ! -f "$prefix/.tarnwick-ready" ]; then
  (
    flock 9
    if [ ! -f "$prefix/.tarnwick-ready" ]; then
      # No display while the prefix is made: wine would otherwise open dialogs.
      DISPLAY= "$WINE" wineboot -i >/dev/null 2>&1 9>&- || true
      # The oldest system the launcher supports, not wine's default.
      DISPLAY= "$WINE" reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1 9>&- || true
      # A crashing test ends; no crash dialog waits for a click on the display.
      DISPLAY= "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        >/dev/null 2>&1 9>&- || true
      "$WINESERVER" -w 9>&-
      touch "$prefix/.tarnwick-ready"
    fi
  ) 9>"$prefix.lock"
fi
[ "${1:-}" = "--init" ] && exit 0
# A fresh server also gets wine's own background programs (services and
# the like) started once, with their output nowhere: otherwise the first test
# program hands them its pipes, and a reader (test discovery) waits for them.
# Under the lock, so a program started in parallel waits for that too.
(
  flock 9
  if "$WINESERVER" -p30 </dev/null >/dev/null 2>&1 9>&-; then
    # (fd 9 closed: the background programs must not keep the lock.)
    "$WINE" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"
exec "$WINE" "$@"
