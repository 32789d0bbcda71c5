#!/usr/bin/env bash
# Builds the launcher for one game web server: the server address and the
# extra trusted CA are fixed at build time, so each server gets a build folder
# of its own (kept between runs: a new port only recompiles the settings).
#
#   scripts/launcher-for-server.sh BUILD_DIR URL CA_PEM [TARGET] [-DNAME=VALUE ...]
#
# TARGET defaults to tarnwick-launcher. Prints the built executable's path;
# the build's output goes to BUILD_DIR/build.log. JOBS caps the parallel
# compile jobs (default: the number of cores).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
build=$(realpath -m "$1")
url=$2
ca=$3
shift 3
target=tarnwick-launcher
if [ $# -gt 0 ] && [[ "$1" != -D* ]]; then target=$1; shift; fi
mkdir -p "$build"
{
  cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_SERVER_URL="$url" -DTARNWICK_EXTRA_CA="$ca" "$@"
  cmake --build "$build" --target "$target" -j"${JOBS:-$(nproc)}"
} >"$build/build.log" 2>&1 || { tail -30 "$build/build.log" >&2; exit 1; }
file=$(find "$build" -type f -name "$target" -perm -u+x | head -1)
[ -n "$file" ] || { echo "no $target in $build" >&2; exit 1; }
echo "$file"
