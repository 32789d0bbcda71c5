#!/usr/bin/env bash
# Builds the Windows release package of the launcher for one game server:
#
#   scripts/package-windows.sh [-DTARNWICK_SERVER_URL=https://game.example.com]
#                              [-DTARNWICK_CLIENT_NAME=Tarnwick] [-DTARNWICK_EXTRA_CA=ca.pem]
#
# The settings are the same CMake variables as on Linux (docs/operating.md:
# "Pointing the launcher at a server"). Cross-built with MinGW-w64 in
# build/windows-package; the result is
# dist/windows/VellariTarnwickLauncher-<version>-x64.zip holding
# tarnwick-launcher.exe, WebView2Loader.dll and README.txt.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
BUILD="$ROOT/build/windows-package"

if [ -f frontend/package.json ]; then
  (cd frontend && npm run --silent build >/dev/null)
fi
cmake --preset windows-release -B "$BUILD" -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_SHELL=ON "$@" \
  >"$ROOT/build/windows-package.log" 2>&1 || { tail -30 "$ROOT/build/windows-package.log" >&2; exit 1; }
cmake --build "$BUILD" --target tarnwick-launcher -j4 >>"$ROOT/build/windows-package.log" 2>&1 ||
  { tail -30 "$ROOT/build/windows-package.log" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $BUILD/CMakeCache.txt" >&2; exit 1; }
name="VellariTarnwickLauncher-$version-x64"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$BUILD/host/tarnwick-launcher.exe" "$BUILD/host/WebView2Loader.dll" "$stage/"
# Notepad on older Windows shows one long line without CR LF.
sed -e "s/@VERSION@/$version/" -e 's/$/\r/' host/windows/README.txt >"$stage/README.txt"

mkdir -p dist/windows
out="$ROOT/dist/windows/$name.zip"
rm -f "$out"
(cd "$stage" && cmake -E tar cf "$out" --format=zip tarnwick-launcher.exe WebView2Loader.dll README.txt)
echo "$out"
