#!/usr/bin/env bash
# Builds the Windows release package of the launcher for one game server:
#
#   scripts/package-windows.sh [--sign-cert PFX [--timestamp URL]] [--game-size MB]
#                              [-DTARNWICK_SERVER_URL=https://game.example.com]
#                              [-DTARNWICK_CLIENT_NAME=Tarnwick] [-DTARNWICK_EXTRA_CA=ca.pem]
#
# The settings are the same CMake variables as on Linux (docs/operating.md:
# "Pointing the launcher at a server"). Cross-built with MinGW-w64 in
# build/windows-package; the result is
# dist/windows/VellariTarnwickLauncher-<version>-x64.zip holding
# tarnwick-launcher.exe, WebView2Loader.dll and README.txt, and beside it the
# installer dist/windows/VellariTarnwickLauncher-<version>-setup.exe
# (packaging/windows/installer.nsi, built with makensis): the same three files
# for one player, per user, with shortcuts, an Apps entry and an uninstaller.
# --game-size is the space the game's files take, in MB (default 2048): the
# installer's folder page counts it, since the game goes beside the launcher.
#
# --sign-cert signs the package's .exe, the installer and its uninstaller with Authenticode (SHA-256) using the
# code-signing certificate and key in PFX; its password is read from the
# environment variable TARNWICK_SIGN_PASSWORD, never from the command line.
# --timestamp adds an RFC 3161 time stamp from that server (off by default:
# it needs the network), so the signature outlives the certificate.
# Nothing is built when the certificate cannot be opened, and a failed
# signature leaves no package behind.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
BUILD="$ROOT/build/windows-package"
# shellcheck source=scripts/lib/authenticode.sh
. "$ROOT/scripts/lib/authenticode.sh"
# shellcheck source=scripts/lib/windows-installer.sh
. "$ROOT/scripts/lib/windows-installer.sh"

sign_cert="" timestamp="" game_size=2048
cmake_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sign-cert)
      [ $# -ge 2 ] || { echo "error: --sign-cert needs a .pfx file" >&2; exit 2; }
      sign_cert=$2
      shift 2
      ;;
    --game-size)
      [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] || { echo "error: --game-size needs whole megabytes" >&2; exit 2; }
      game_size=$2
      shift 2
      ;;
    --timestamp)
      [ $# -ge 2 ] || { echo "error: --timestamp needs a time-stamp server URL" >&2; exit 2; }
      timestamp=$2
      shift 2
      ;;
    *)
      cmake_args+=("$1")
      shift
      ;;
  esac
done
if [ -n "$timestamp" ] && [ -z "$sign_cert" ]; then
  echo "error: --timestamp is for a signed package: give --sign-cert PFX too" >&2
  exit 2
fi
if [ -n "$sign_cert" ]; then
  authenticode_check "$sign_cert" || exit 1
fi
command -v makensis >/dev/null 2>&1 ||
  { echo "error: makensis is not installed (scripts/install-deps.sh installs nsis)" >&2; exit 1; }

if [ -f frontend/package.json ]; then
  (cd frontend && npm run --silent build >/dev/null)
fi
cmake --preset windows-release -B "$BUILD" -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_SHELL=ON ${cmake_args[@]+"${cmake_args[@]}"} \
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
setup="$ROOT/dist/windows/VellariTarnwickLauncher-$version-setup.exe"
# An older package of this version goes first: after a failed signature no
# package stands at this name to be taken for a signed one.
rm -f "$out" "$out.tmp" "$setup"
if [ -n "$sign_cert" ]; then
  # Our own executables; WebView2Loader.dll comes signed by Microsoft.
  authenticode_sign "$sign_cert" "$timestamp" "$stage"/*.exe || exit 1
fi
(cd "$stage" && cmake -E tar cf "$out.tmp" --format=zip tarnwick-launcher.exe WebView2Loader.dll README.txt)
mv -f "$out.tmp" "$out"
windows_installer "$stage" "$BUILD/host/tarnwick-launcher-resources/launcher.ico" "$version" "$game_size" "$setup" \
  "$sign_cert" "$timestamp" || { rm -f "$out"; exit 1; }
echo "$out"
echo "$setup"
