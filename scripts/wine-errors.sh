#!/usr/bin/env bash
# What wine's error channel (and its loader) said in the last ctest run of a
# Windows build folder, one line each, after the name of the test whose
# programs said it:
#   wine-errors.sh [BUILD_DIR]   (default build/windows-release)
# It reads ctest's record of that run (Testing/Temporary/LastTest.log). wine
# says something there only when the run had its error channel on, as
# scripts/test.sh runs it (WINEDEBUG=-all,err+all). At most 2,000 lines, then
# how many were left out.
set -euo pipefail
build=${1:-build/windows-release}
log="$build/Testing/Temporary/LastTest.log"
[ -f "$log" ] || { echo "no $log (run ctest in $build first)" >&2; exit 1; }
# wine's lines start with the thread's number in hex ("0130:err:win:...")
# except the very first ones of a process; a test's own output can precede
# one on the same line. Its loader's own lines (a crash: "wine: Unhandled
# page fault ...") start with "wine: ".
awk -v max=2000 '
  /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); test = $0; next }
  match($0, /([0-9a-f][0-9a-f][0-9a-f][0-9a-f]:)?err:[A-Za-z0-9_]+:/) || match($0, /^wine: /) {
    if (++n <= max) print test ": " substr($0, RSTART)
  }
  END { if (n > max) printf "(%d more lines left out)\n", n - max }
' "$log"
