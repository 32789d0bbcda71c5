#!/usr/bin/env bash
# Runs clang-tidy 14 with the checks of .clang-tidy over every translation unit
# of the release build's compile database (configured first when missing);
# fails on any finding.
#
#   scripts/tidy.sh [PATH-REGEX]      e.g. scripts/tidy.sh 'updater/' (below the repository)
#
# Environment: BUILD (default build/release), JOBS (default: all cores).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build/release}"
JOBS="${JOBS:-$(nproc)}"
cd "$ROOT"
[ -f "$BUILD/compile_commands.json" ] || cmake --preset release >/dev/null
# The page's embedded files and other generated sources live in the build folder.
FILES="$ROOT/${1:-(platform|core|server|updater|selfupdate|game|host|tools|bench|tests|cmake)/}"
# clang 14 knows C++23 as c++2b, and cannot read libstdc++ 12's <expected>:
# scripts/tidy/expected stands in for it (see there).
run-clang-tidy-14 -p "$BUILD" -j "$JOBS" -quiet \
  -extra-arg=-std=c++2b -extra-arg=-isystem"$ROOT/scripts/tidy" \
  "$FILES" 2>&1 | sed 's/\x1b\[[0-9;]*m//g' \
  | { grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^clang-tidy-14 |^Running clang-tidy|^$' || true; } \
  | tee "$BUILD/tidy.log"
# run-clang-tidy's own status is lost in the pipe: a finding shows as "warning:" or "error:".
! grep -q -E '(warning|error): ' "$BUILD/tidy.log"
