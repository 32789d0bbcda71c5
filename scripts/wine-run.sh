#!/usr/bin/env bash
# Runs a cross-built Windows program under wine with a prefix of its own:
#   wine-run.sh PREFIX-FOLDER PROGRAM.exe [ARG...]
#   wine-run.sh PREFIX-FOLDER --init      (only make the prefix)
# The prefix is created on first use (under a lock, since ctest starts tests
# in parallel) and kept, so a build folder pays wine's set-up once. wine's
# server lingers 30 s after the last program so back-to-back tests skip its
# start; it then ends by itself.
#
# The server's desktop process (explorer.exe) keeps the display it started
# on, and when that was none (the build's test discovery, the command-line
# tools' tests), no program of the session can make a window. A program
# started with a display while such a server still runs (the test run's Xvfb
# right after the build) therefore first ends that server and what still runs
# on it. (A desktop process whose display ended goes with it; the next window
# starts one on its own display.)
#
# TARNWICK_WINE_LOG: a file that gets what wine's own background programs
# (services, the desktop process started with a fresh server) write to
# standard error, appended; otherwise nowhere.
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
# Without its preloader (Debian ships it apart, as wine64-preloader) wine
# maps the shared user data page at its fixed address only after the C
# library has placed its heap, which the kernel puts at random within a
# gigabyte above the loader: one start in a few thousand finds the page
# taken and ends at once ("failed to map the shared user data"), failing
# whichever test it was. Without address randomisation the heap starts right
# after the loader, 48 MB below that page, which wine takes before the heap
# could grow that far. Where the personality cannot be set
# (some container sandboxes refuse it), wine runs as it is.
NORANDOM=()
if [ ! -x "$(dirname "$WINE")/wine64-preloader" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  NORANDOM=(setarch "$(uname -m)" -R)
fi
WINE_LOG=${TARNWICK_WINE_LOG:-/dev/null}

mkdir -p "$prefix"
if [ ! -f "$prefix/.tarnwick-ready" ]; then
  (
    flock 9
    if [ ! -f "$prefix/.tarnwick-ready" ]; then
      # No display while the prefix is made: wine would otherwise open dialogs.
      DISPLAY= "${NORANDOM[@]}" "$WINE" wineboot -i >/dev/null 2>&1 9>&- || true
      # The oldest system the launcher supports, not wine's default.
      DISPLAY= "${NORANDOM[@]}" "$WINE" reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1 9>&- || true
      # A crashing test ends; no crash dialog waits for a click on the display.
      DISPLAY= "${NORANDOM[@]}" "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        >/dev/null 2>&1 9>&- || true
      "$WINESERVER" -w 9>&-
      touch "$prefix/.tarnwick-ready"
    fi
  ) 9>"$prefix.lock"
fi
[ "${1:-}" = "--init" ] && exit 0
# A fresh server also gets wine's own background programs (services and
# the like) started once, with their output in WINE_LOG: otherwise the first
# test program hands them its pipes, and a reader (test discovery) waits for
# them. Under the lock, so a program started in parallel waits for that too.
# "$prefix.display" holds the display the running server started with.
(
  flock 9
  if [ -n "${DISPLAY:-}" ] && [ -f "$prefix.display" ] && [ ! -s "$prefix.display" ]; then
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 9>&- || true
    "$WINESERVER" -w </dev/null >/dev/null 2>&1 9>&- || true
  fi
  if "$WINESERVER" -p30 </dev/null >/dev/null 2>&1 9>&-; then
    printf '%s' "${DISPLAY:-}" >"$prefix.display"
    # (fd 9 closed: the background programs must not keep the lock.)
    "${NORANDOM[@]}" "$WINE" cmd /c exit </dev/null >/dev/null 2>>"$WINE_LOG" 9>&- || true
  fi
) 9>"$prefix.lock"
exec "${NORANDOM[@]}" "$WINE" "$@"
