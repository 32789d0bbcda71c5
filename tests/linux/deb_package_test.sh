#!/usr/bin/env bash
# The Debian package (scripts/package-linux.sh), made from a release build's
# launcher, checked as Debian checks packages and then run as a player gets it:
#   tests/linux/deb_package_test.sh [RELEASE_BUILD_DIR]   (default build/release)
#
#   - its contents (dpkg-deb -c): the launcher below /usr/lib, the /usr/bin
#     link, the desktop entry, the hicolor icons, the AppStream metainfo;
#   - desktop-file-validate, appstreamcli validate, lintian without errors;
#   - unpacked into a throw-away root (dpkg -x) and started from its /usr/bin
#     link on a private Xvfb: it opens its window, puts the game's folder under
#     $XDG_DATA_HOME/VellariTarnwick/client (nothing beside itself) and logs
#     that the package manager updates it;
#   - the launcher in a folder it cannot write finds that out at start.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD=$(realpath -m "${1:-$ROOT/build/release}")
if [ "${2:-}" != --inside ]; then
  exec "$ROOT/scripts/with-xvfb.sh" --own "$0" "$BUILD" --inside
fi
PACKAGE=vellari-tarnwick-launcher
APP_ID=com.vellaritarnwick.Launcher
work=$(mktemp -d /tmp/tarnwick-deb.XXXXXX)
pid=""
# shellcheck source=scripts/lib/cleanup.sh
. "$ROOT/scripts/lib/cleanup.sh"
on_exit 'rm -rf "$work"'
on_exit 'stop_pid "$pid"'
fail() {
  echo "FAIL: $*" >&2
  for f in "$work/lintian.txt" "$work/stderr" "$work/local/VellariTarnwickLauncher/launcher.log"; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -30 "$f" >&2; }
  done
  exit 1
}

deb=$("$ROOT/scripts/package-linux.sh" --build-dir "$BUILD" --out-dir "$work/dist")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
[ "$deb" = "$work/dist/${PACKAGE}_${version}_amd64.deb" ] || fail "package at $deb"

dpkg-deb -c "$deb" >"$work/listing.txt"
awk '{print $6 $7 $8}' "$work/listing.txt" >"$work/contents.txt"
for want in \
  "./usr/lib/$PACKAGE/tarnwick-launcher" \
  "./usr/lib/$PACKAGE/system-package" \
  "./usr/bin/$PACKAGE->../lib/$PACKAGE/tarnwick-launcher" \
  "./usr/share/applications/$APP_ID.desktop" \
  "./usr/share/metainfo/$APP_ID.metainfo.xml" \
  "./usr/share/doc/$PACKAGE/copyright" \
  "./usr/share/icons/hicolor/16x16/apps/$APP_ID.png" \
  "./usr/share/icons/hicolor/48x48/apps/$APP_ID.png" \
  "./usr/share/icons/hicolor/256x256/apps/$APP_ID.png"; do
  grep -q -x -F -- "$want" "$work/contents.txt" || fail "the package lacks $want: $(cat "$work/contents.txt")"
done
grep -q '^-rwxr-xr-x root/root .* ./usr/lib/vellari-tarnwick-launcher/tarnwick-launcher$' "$work/listing.txt" ||
  fail "the launcher is not an executable owned by root"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libwebkit2gtk-4.1-0* && "$depends" == *libc6* ]] || fail "dependencies not from the binary: $depends"
echo "ok: contents, dependencies $depends"

dpkg -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/$APP_ID.desktop" || fail "desktop-file-validate"
# --no-net: the screenshot's address is checked for its form, not fetched.
appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/$APP_ID.metainfo.xml" >"$work/appstream.txt" 2>&1 ||
  { cat "$work/appstream.txt" >&2; fail "appstreamcli validate"; }
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || fail "lintian found errors"
echo "ok: desktop-file-validate, appstreamcli validate, lintian without errors"

# The player's run, from the unpacked root.
mkdir -p "$work/home" "$work/data" "$work/local" "$work/roaming" "$work/cwd"
(cd "$work/cwd" && exec env HOME="$work/home" XDG_DATA_HOME="$work/data" LOCALAPPDATA="$work/local" \
  APPDATA="$work/roaming" "$work/root/usr/bin/$PACKAGE" >"$work/stdout" 2>"$work/stderr") &
pid=$!
wid=""
for _ in $(seq 1 300); do
  wid=$(xdotool search --onlyvisible --name '^Vellari Tarnwick Launcher$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the launcher ended before its window showed"
  sleep 0.1
done
[ -n "$wid" ] || fail "no window"
echo "ok: the packaged launcher opens its window"
# The page asks for the install folder as it loads.
for _ in $(seq 1 300); do
  [ -d "$work/data/VellariTarnwick/client" ] && break
  sleep 0.1
done
[ -d "$work/data/VellariTarnwick/client" ] || fail "no client folder under \$XDG_DATA_HOME/VellariTarnwick"
[ ! -e "$work/root/usr/lib/$PACKAGE/client" ] || fail "a client folder beside the packaged launcher"
log="$work/local/VellariTarnwickLauncher/launcher.log"
for _ in $(seq 1 100); do
  grep -q "Self-update: off, the system's package manager updates this launcher" "$log" 2>/dev/null && break
  sleep 0.1
done
grep -q "Self-update: off, the system's package manager updates this launcher" "$log" ||
  fail "the log does not say that the self-update is off"
echo "ok: the game goes to the data folder; the self-update is off"
stop_pid "$pid"
pid=""

# The launcher unpacked into a folder it cannot write (a read-only bind mount
# in a mount namespace of its own, which holds for root too): it says so at
# start, before any PLAY, and makes nothing there.
mkdir -p "$work/ro" "$work/local2"
cp "$BUILD/host/tarnwick-launcher" "$work/ro/"
log2="$work/local2/VellariTarnwickLauncher/launcher.log"
if [ "$(id -u)" = 0 ]; then
  unshare -m --propagation private sh -c 'mount --bind -o ro "$1" "$1" && shift && exec "$@"' sh "$work/ro" \
    env HOME="$work/home" LOCALAPPDATA="$work/local2" APPDATA="$work/roaming" "$work/ro/tarnwick-launcher" \
    >"$work/stdout" 2>"$work/stderr" &
else
  chmod a-w "$work/ro"
  env HOME="$work/home" LOCALAPPDATA="$work/local2" APPDATA="$work/roaming" "$work/ro/tarnwick-launcher" \
    >"$work/stdout" 2>"$work/stderr" &
fi
pid=$!
for _ in $(seq 1 300); do
  grep -q "Install folder: cannot write the install folder $work/ro/client: " "$log2" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "Install folder: cannot write the install folder $work/ro/client: " "$log2" 2>/dev/null ||
  { cp "$log2" "$work/stderr" 2>/dev/null || true; fail "the read-only folder was not found out at start"; }
[ ! -e "$work/ro/client" ] || fail "a client folder in the read-only folder"
chmod u+w "$work/ro"
echo "ok: a folder the launcher cannot write is found out at start"
echo "deb package tests passed"
