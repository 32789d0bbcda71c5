#!/usr/bin/env bash
# Builds the Debian package of the launcher for one game server:
#
#   scripts/package-linux.sh [--build-dir DIR] [--out-dir DIR] [--screenshot-url URL]
#                            [-DTARNWICK_SERVER_URL=https://game.example.com] [-D...]
#
# The settings are the same CMake variables as for a build from source
# (docs/operating.md). Built in build/linux-package (or, with --build-dir, the
# launcher already built there is packed as it is: the tests do that); the
# result is dist/linux/vellari-tarnwick-launcher_<version>_amd64.deb (or in
# --out-dir), made with dpkg-deb:
#
#   /usr/lib/vellari-tarnwick-launcher/tarnwick-launcher   the launcher
#   /usr/lib/vellari-tarnwick-launcher/system-package      the mark that makes it keep
#                                                          the game in the data folder
#                                                          and leave updates to apt
#   /usr/bin/vellari-tarnwick-launcher                      a link to it
#   /usr/share/applications, icons/hicolor, metainfo        desktop entry, icons, AppStream
#
# Its dependencies come from the binary (dpkg-shlibdeps). The screenshot URL
# of the AppStream entry defaults to the server's /images/launcher.png.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
PACKAGE=vellari-tarnwick-launcher
APP_ID=com.vellaritarnwick.Launcher

build="" out_dir="$ROOT/dist/linux" screenshot=""
cmake_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir | --out-dir | --screenshot-url)
      [ $# -ge 2 ] || { echo "error: $1 needs a value" >&2; exit 2; }
      case "$1" in
        --build-dir) build=$(realpath "$2") ;;
        --out-dir) out_dir=$(realpath -m "$2") ;;
        --screenshot-url) screenshot=$2 ;;
      esac
      shift 2
      ;;
    *)
      cmake_args+=("$1")
      shift
      ;;
  esac
done
for tool in dpkg-deb dpkg-shlibdeps convert; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "error: $tool is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

if [ -z "$build" ]; then
  build="$ROOT/build/linux-package"
  mkdir -p "$ROOT/build"
  if [ -f frontend/package.json ]; then
    (cd frontend && npm run --silent build >/dev/null)
  fi
  cmake --preset release -B "$build" -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_SHELL=ON \
    ${cmake_args[@]+"${cmake_args[@]}"} >"$ROOT/build/linux-package.log" 2>&1 ||
    { tail -30 "$ROOT/build/linux-package.log" >&2; exit 1; }
  cmake --build "$build" --target tarnwick-launcher -j4 >>"$ROOT/build/linux-package.log" 2>&1 ||
    { tail -30 "$ROOT/build/linux-package.log" >&2; exit 1; }
fi
exe="$build/host/tarnwick-launcher"
[ -x "$exe" ] || { echo "error: no launcher at $exe" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
server=$(sed -n 's/^TARNWICK_SERVER_URL:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] && [ -n "$server" ] || { echo "error: no version or server URL in $build/CMakeCache.txt" >&2; exit 1; }
screenshot=${screenshot:-$server/images/launcher.png}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
lib="$stage/usr/lib/$PACKAGE"
share="$stage/usr/share"
install -d "$lib" "$stage/usr/bin" "$share/applications" "$share/metainfo" "$share/doc/$PACKAGE" "$stage/DEBIAN"
install -m 755 "$exe" "$lib/tarnwick-launcher"
# No symbols and no build notes in what players install (lintian's rule too).
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$lib/tarnwick-launcher"
printf 'This launcher was installed by the system'"'"'s package manager, which updates it.\n' >"$lib/system-package"
chmod 644 "$lib/system-package"
ln -s "../lib/$PACKAGE/tarnwick-launcher" "$stage/usr/bin/$PACKAGE"

install -m 644 packaging/linux/$APP_ID.desktop "$share/applications/$APP_ID.desktop"
date=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}" +%Y-%m-%d)
sed -e "s|@VERSION@|$version|g" -e "s|@DATE@|$date|g" -e "s|@HOMEPAGE@|$server|g" \
  -e "s|@SCREENSHOT_URL@|$screenshot|g" packaging/linux/$APP_ID.metainfo.xml.in >"$share/metainfo/$APP_ID.metainfo.xml"
chmod 644 "$share/metainfo/$APP_ID.metainfo.xml"

# The icon is the Windows executable's (host/windows/resources.cmake): the
# "T" of the wordmark, squared up; one PNG per hicolor size. The logo is a
# picture, so there is no scalable icon.
square="$work/icon.png"
convert frontend/src/assets/logo.png -crop 140x130+15+50 +repage \
  \( -size 140x130 xc:none -fill white -draw "polygon 0,0 136,0 136,30 106,40 78,130 0,130" \) \
  -compose DstIn -composite -compose Over -trim +repage -background none -gravity center -extent 150x150 \
  -resize 256x256 "$square"
for px in 16 22 24 32 48 64 128 256; do
  dir="$share/icons/hicolor/${px}x${px}/apps"
  install -d "$dir"
  convert "$square" -resize "${px}x${px}" -strip "PNG32:$dir/$APP_ID.png"
  chmod 644 "$dir/$APP_ID.png"
done

sed -e "s|@HOMEPAGE@|$server|g" -e "s|@YEAR@|${date%%-*}|g" packaging/linux/copyright >"$share/doc/$PACKAGE/copyright"
chmod 644 "$share/doc/$PACKAGE/copyright"
changelog_date=$(date -u -d "$date" -R)
printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- Vellari Tarnwick <launcher@%s>  %s\n' \
  "$PACKAGE" "$version" "$version" "${server#https://}" "$changelog_date" | gzip -9n >"$share/doc/$PACKAGE/changelog.gz"
chmod 644 "$share/doc/$PACKAGE/changelog.gz"

install -d "$share/man/man1"
gzip -9n <packaging/linux/$PACKAGE.1 >"$share/man/man1/$PACKAGE.1.gz"
chmod 644 "$share/man/man1/$PACKAGE.1.gz"

# dpkg-shlibdeps reads a debian/control beside the binary's package.
mkdir -p "$work/src/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$PACKAGE" "$PACKAGE" >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O "$lib/tarnwick-launcher" 2>"$work/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p') || { cat "$work/shlibdeps.log" >&2; exit 1; }
[ -n "$depends" ] || { echo "error: dpkg-shlibdeps found no dependencies" >&2; cat "$work/shlibdeps.log" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<CONTROL_END
Package: $PACKAGE
Version: $version
Architecture: amd64
Maintainer: Vellari Tarnwick <launcher@${server#https://}>
Installed-Size: $size
Depends: $depends
Section: misc
Priority: optional
Homepage: $server
Description: launcher of the online game Vellari Tarnwick
 Shows the game server's status and the latest news, brings the game's
 files up to date (downloading only what changed, checking every file)
 and starts the game.
 .
 The game's files go to the player's data folder
 (~/.local/share/VellariTarnwick/client); the launcher itself is updated
 through this package.
CONTROL_END

mkdir -p "$out_dir"
deb="$out_dir/${PACKAGE}_${version}_amd64.deb"
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
