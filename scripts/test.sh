#!/usr/bin/env bash
# Checks the documents' links, installs what is missing, builds everything and
# runs every test: C++ through ctest (release, and the core again under address
# and undefined-behaviour sanitizers), the page's unit and browser tests, and
# the end-to-end tests under Xvfb with the nginx demo server.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

# The documents first (a second): every relative link and image resolves.
scripts/check-links.sh

scripts/install-deps.sh
# Node 20 from the cache folder where the system's is too old.
. "$ROOT/scripts/node-env.sh"

export ARTIFACTS_DIR="${ARTIFACTS_DIR:-$ROOT/artifacts}"
mkdir -p "$ARTIFACTS_DIR"
echo "artifacts (screenshots, logs): $ARTIFACTS_DIR"

if [ -f frontend/package.json ]; then
  (cd frontend && npm run --silent build)
fi

JOBS=$(nproc)
cmake --preset release >/dev/null
cmake --build --preset release -j"$JOBS"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$JOBS"

# Each ctest run needs a display for the window tests; scripts/with-xvfb.sh
# starts a private Xvfb when there is none and stops it afterwards.
XVFB_LOG="$ARTIFACTS_DIR/xvfb-release.log" scripts/with-xvfb.sh ctest --preset release
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 XVFB_LOG="$ARTIFACTS_DIR/xvfb-asan.log" \
  scripts/with-xvfb.sh ctest --preset asan
# The Debian package of the release build: its contents, desktop-file-validate,
# appstreamcli, lintian, and the launcher run from an unpacked root (the game
# under the data folder, no self-update); a folder it cannot write found out at start.
tests/linux/deb_package_test.sh build/release

# The Windows build: cross-built with MinGW-w64, its tests run under wine
# (one prefix inside the build folder, made once), the window tests under the
# test Xvfb. Then the Windows tools take the Linux ones' places: the
# publisher's tests run tarnwick-publish.exe, which also writes the demo nginx
# server's manifest, and the end-to-end tests of the command-line client run
# tarnwick-cli.exe against that server over TLS (named localhost: wine's
# certificate check does not match IP addresses).
cmake --preset windows-release >/dev/null
cmake --build --preset windows-release -j"$JOBS"
# wine's error channel (only that: a few lines a run) stays on, so a test that
# fails under wine for wine's reasons says which; the lines, each after its
# test's name, and what wine's background programs said, are kept in
# wine-windows-ctest.log, failed run or not.
wine_log="$ARTIFACTS_DIR/wine-windows-ctest.log"
: >"$wine_log"
windows_status=0
WINEDEBUG=-all,err+all TARNWICK_WINE_LOG="$wine_log" \
  scripts/with-xvfb.sh ctest --preset windows-release -j"$JOBS" || windows_status=$?
scripts/wine-errors.sh build/windows-release >>"$wine_log" || true
[ "$windows_status" -eq 0 ] || exit "$windows_status"
TARNWICK_DEMO_HOST=localhost TARNWICK_CLI="$ROOT/build/windows-release/tarnwick-cli-wine" \
  TARNWICK_PUBLISH="$ROOT/build/windows-release/tarnwick-publish-wine" \
  ctest --preset release -L 'nginx|tools' -j"$JOBS"
# The Windows launcher itself, where wine has no WebView2 runtime: the prompt
# for the missing runtime, both answers, and the fatal path.
tests/windows/launcher_missing_runtime.sh build/windows-release
# The Windows shell's wiring through a stand-in WebView2 runtime (a test-only
# WebView2Loader.dll): the view's settings, resource answers, web messages,
# navigations, crashes, the fatal message box, the window on small, large and
# 150 % screens.
tests/windows/launcher_standin.sh build/windows-release
# The installer, signed with a test CA: silent install per user, shortcuts,
# the Apps entry, the shortcut's launcher, an upgrade keeping client\,
# refused folders, the silent uninstall; a read-only folder told to the page.
tests/windows/installer_test.sh build/windows-release

# The whole launcher as a player meets it: its own Xvfb and nginx, real input.
if [ -f frontend/package.json ]; then
  tests/e2e/run.sh build/release
fi

if [ -f frontend/package.json ]; then
  # The battle pictures are committed; the generator must still reproduce them byte for byte.
  node tools/spritegen/main.mjs --check
  (cd frontend && npm test --silent)
  (cd frontend && npm run --silent test:e2e)
fi
echo "all tests passed"
