#!/usr/bin/env bash
# A window under wine right after programs without a display, as the Windows
# tests run right after the build's test discovery: wine's desktop process,
# started without a display, would leave every later program without a
# display driver (CreateWindowExW fails); scripts/wine-run.sh ends such a
# server first. Then once more on a later Xvfb.
#   wine_display_session.sh WINE-RUN PREFIX GAME_TEST.exe
# PREFIX is the test's own (made on first use): the test ends its server.
set -euo pipefail
wine_run=$1 prefix=$2 game_test=$3
with_xvfb="$(cd "$(dirname "$0")/../.." && pwd)/scripts/with-xvfb.sh"
WINESERVER=${TARNWICK_WINESERVER:-}
if [ -z "$WINESERVER" ]; then
  if [ -x /usr/lib/wine/wineserver64 ]; then WINESERVER=/usr/lib/wine/wineserver64; else WINESERVER=wineserver; fi
fi
stop_wine() { WINEPREFIX="$prefix" "$WINESERVER" -k >/dev/null 2>&1 || true; }
# What wine's background programs say here (the display-less desktop's
# complaints are expected) stays out of the run's wine log; shown on a failure.
export TARNWICK_WINE_LOG="$prefix.wine.log"
: >"$TARNWICK_WINE_LOG"

"$wine_run" "$prefix" --init
stop_wine
trap stop_wine EXIT

# The window test's own verdict counts, not the exit status: on a loaded
# machine the program was once killed (SIGKILL) while it ended, after its
# test had passed.
window_test() {
  "$with_xvfb" --own "$wine_run" "$prefix" "$game_test" --gtest_filter=StartGameOnWindows.AnswersOnceTheWindowShows \
    >"$prefix.out" 2>&1 </dev/null || true
  grep -q '^\[       OK \] StartGameOnWindows.AnswersOnceTheWindowShows' "$prefix.out" ||
    { cat "$prefix.out" "$TARNWICK_WINE_LOG" >&2; echo "FAIL: $1" >&2; exit 1; }
}

# What the build's test discovery does, with no display.
DISPLAY= "$wine_run" "$prefix" "$game_test" --gtest_list_tests >/dev/null 2>&1 </dev/null || true
window_test "no window right after programs without a display"
window_test "no window on a later Xvfb"
echo "windows after programs without a display, and on a later display: passed"
