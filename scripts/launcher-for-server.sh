#!/usr/bin/env bash
# Builds the launcher for one game web server, and nothing it does not need
# (no tests): the server address, the extra trusted CA and the signing key are
# fixed at build time, so each server gets a build folder of its own (kept
# between runs: a new port only recompiles the settings).
#
#   scripts/launcher-for-server.sh BUILD_DIR URL CA_PEM [TARGET...] [-DNAME=VALUE ...]
#
# TARGETs default to tarnwick-launcher and tarnwick-cli (the command-line
# client, BUILD_DIR/tools/cli/tarnwick-cli, for checking the server as a
# launcher sees it). CA_PEM may be "" (a server with a public certificate).
# Prints the first target's executable path; the build's output goes to
# BUILD_DIR/build.log, its progress ("[17/62] updater/update.cpp") to
# standard error. JOBS caps the parallel compile jobs (default: the cores).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
build=$(realpath -m "$1")
url=$2
ca=$3
shift 3
targets=()
while [ $# -gt 0 ] && [[ "$1" != -D* ]]; do targets+=("$1"); shift; done
[ ${#targets[@]} -gt 0 ] || targets=(tarnwick-launcher tarnwick-cli)
mkdir -p "$build"
log="$build/build.log"
: >"$log"
fail() { tail -30 "$log" >&2; exit 1; }
cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_SERVER_URL="$url" -DTARNWICK_EXTRA_CA="$ca" "$@" >>"$log" 2>&1 || fail
# The objects still to compile, from make's dry run, for the progress count.
total=$(cmake --build "$build" --target "${targets[@]}" -- -n 2>/dev/null | grep -c 'Building C' || true)
# A line per object on a terminal (rewritten in place), otherwise one per tenth.
tty=0
[ -t 2 ] && tty=1
set +e
cmake --build "$build" --target "${targets[@]}" -j"${JOBS:-$(nproc)}" 2>&1 | tee -a "$log" |
  awk -v total="$total" -v tty="$tty" '
    /Building C/ {
      n++
      name = $NF; sub(/\.o$/, "", name); sub(/.*CMakeFiles\/[^\/]*\.dir\//, "", name)
      if (n > total) total = n
      if (tty) { printf "\r\033[K  [%d/%d] %s", n, total, name > "/dev/stderr"; fflush("/dev/stderr") }
      else if (n == 1 || int(10 * n / total) != int(10 * (n - 1) / total))
        { printf "  [%d/%d] %s\n", n, total, name > "/dev/stderr"; fflush("/dev/stderr") }
    }
    END { if (tty && n) printf "\n" > "/dev/stderr" }'
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] || fail
file=$(find "$build" -type f -name "${targets[0]}" -perm -u+x | head -1)
[ -n "$file" ] || { echo "no ${targets[0]} in $build" >&2; exit 1; }
echo "$file"
