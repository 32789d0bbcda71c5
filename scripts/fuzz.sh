#!/usr/bin/env bash
# Fuzzes the readers of what the server sends, the chunk index and the
# manifest, under the address and undefined-behaviour sanitizers.
#
#   scripts/fuzz.sh [--mutations N] [--seed S] [chunk_index|manifest]...
#
# With clang (CC=clang CXX=clang++), the targets link libFuzzer in a build
# folder of their own (build/fuzz) and run for --runs N inputs each;
# otherwise the asan preset builds them with a replay driver that runs the
# stored corpus (fuzz/corpus/TARGET) and N mutations of it (default
# 200000) from seed S (default: the time), printing the seed so a fault
# repeats. A fault stops with the sanitizer's report; its input is left in
# fuzz-crash.bin (replay driver) or crash-* (libFuzzer) in the build folder.
# The short replay (2,000 mutations from seed 1) runs with ctest (label fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

mutations=200000
seed=$(date +%s)
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --mutations|--runs) mutations="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    chunk_index|manifest) targets+=("$1"); shift ;;
    *) echo "usage: $0 [--mutations N] [--seed S] [chunk_index|manifest]..." >&2; exit 2 ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(chunk_index manifest)

if "${CXX:-c++}" --version 2>/dev/null | grep -q clang; then
  build=$ROOT/build/fuzz
  cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_LIBFUZZER=ON -DTARNWICK_BUILD_SHELL=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer" >/dev/null
  for t in "${targets[@]}"; do
    nice -n 5 cmake --build "$build" --target "fuzz_$t" -j4
    work=$build/fuzz/corpus-$t
    mkdir -p "$work"
    (cd "$build/fuzz" && "./fuzz_$t" -runs="$mutations" -seed="$seed" "$work" "$ROOT/fuzz/corpus/$t")
  done
else
  cmake --preset asan >/dev/null
  build=$ROOT/build/asan
  for t in "${targets[@]}"; do
    nice -n 5 cmake --build --preset asan --target "fuzz_$t" -j4
    echo "fuzz_$t: seed $seed"
    (cd "$build/fuzz" && "./fuzz_$t" --mutate "$mutations" --seed "$seed" "$ROOT/fuzz/corpus/$t")
  done
fi
