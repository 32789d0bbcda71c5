#!/usr/bin/env bash
# The Windows installer (packaging/windows/installer.nsi) under wine, built
# here from the windows-release build's launcher and signed with a test CA:
#   tests/windows/installer_test.sh [BUILD_DIR]   (default build/windows-release)
#
# In a wine prefix of its own (the user's Desktop and Documents made real
# folders inside it, so no shortcut lands in the host's home), on a private
# Xvfb:
#   - the installer and the uninstaller it writes verify against the test CA;
#   - /S installs per user: the files, the Start menu and desktop shortcuts
#     (their target), the Apps entry with its values;
#   - the launcher named by the shortcut starts (with the stand-in WebView2
#     runtime in place of the real loader) and answers the page with the
#     client folder beside it;
#   - installing again keeps a file under client\ and the player's settings;
#   - a drive root or a folder of someone else's files is refused (exit 2),
#     by the installer and by the uninstaller;
#   - /S on the uninstaller removes the files, the shortcuts, the key, the
#     log folder and the game's files;
#   - a launcher in a folder it cannot write (a read-only mount) tells the
#     page so at start.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD=$(realpath -m "${1:-$ROOT/build/windows-release}")
EXE="$BUILD/host/tarnwick-launcher.exe"
LOADER="$BUILD/host/WebView2Loader.dll"
STANDIN="$BUILD/tests/windows/webview2-standin/WebView2Loader.dll"
ICON="$BUILD/host/tarnwick-launcher-resources/launcher.ico"
for f in "$EXE" "$LOADER" "$STANDIN" "$ICON"; do
  [ -f "$f" ] || { echo "no $f (build the windows-release preset first)" >&2; exit 1; }
done
if [ "${2:-}" != --inside ]; then
  exec "$ROOT/scripts/with-xvfb.sh" --own "$0" "$BUILD" --inside
fi

PREFIX="$BUILD/wine-installer"
export WINEDEBUG=-all
# No menu entries written into the host's desktop for wine's shortcuts.
export WINEDLLOVERRIDES="mscoree,mshtml,winedbg.exe,winemenubuilder.exe="
WINE_RUN=("$ROOT/scripts/wine-run.sh" "$PREFIX")
WINESERVER=${TARNWICK_WINESERVER:-}
if [ -z "$WINESERVER" ]; then
  if [ -x /usr/lib/wine/wineserver64 ]; then WINESERVER=/usr/lib/wine/wineserver64; else WINESERVER=wineserver; fi
fi
KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VellariTarnwickLauncher'
ORIGIN="https://tarnwick.localhost"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")

work=$(mktemp -d /tmp/tarnwick-installer.XXXXXX)
launcher_pid=
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null
  WINEPREFIX="$PREFIX" "$WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/run/rec.jsonl "$work"/run/stderr "$LOG"; do
    [ -f "$f" ] && { echo "--- $f" >&2; grep -v ':fixme:' "$f" | cut -c1-300 | tail -30 >&2; }
  done
  exit 1
}
wine_() { "${WINE_RUN[@]}" "$@" </dev/null; }
winpath() { echo "Z:${1//\//\\}"; }
reg_value() {
  wine_ reg query "$KEY" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}

"${WINE_RUN[@]}" --init
# The user's folders are links to the host's home in a new prefix: made
# real, the installer's desktop shortcut stays in the prefix.
for link in "$PREFIX"/drive_c/users/*/*; do
  if [ -L "$link" ]; then rm "$link" && mkdir "$link"; fi
done
USERDIR=$(ls -d "$PREFIX"/drive_c/users/*/AppData/.. | grep -v /Public/ | head -1)
USERDIR=$(realpath "$USERDIR")
local_appdata=$(wine_ cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r' | tail -1)
LOCAL=$(WINEPREFIX="$PREFIX" winepath -u "$local_appdata" 2>/dev/null)
APPDATA_U="$USERDIR/AppData/Roaming"
INSTALL_W="$local_appdata\\Programs\\Vellari Tarnwick Launcher"
INSTALL="$LOCAL/Programs/Vellari Tarnwick Launcher"
LOG="$LOCAL/VellariTarnwickLauncher/launcher.log"
START_MENU="$APPDATA_U/Microsoft/Windows/Start Menu/Programs/Vellari Tarnwick Launcher.lnk"
DESKTOP="$USERDIR/Desktop/Vellari Tarnwick Launcher.lnk"
# What an earlier run left.
rm -rf "$INSTALL" "$LOCAL/VellariTarnwickLauncher" "$APPDATA_U/tarnwick-launcher.exe" "$START_MENU" "$DESKTOP"
wine_ reg delete "$KEY" /f >/dev/null 2>&1 || true

# --- the signed installer ------------------------------------------------------
export TARNWICK_SIGN_PASSWORD='test password'
(
  cd "$work"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=Tarnwick Test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout sign.key -out sign.csr \
    -subj "/CN=Tarnwick Test Publisher" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >ext.cnf
  openssl x509 -req -in sign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf -out sign.pem \
    2>/dev/null
  openssl pkcs12 -export -inkey sign.key -in sign.pem -certfile ca.pem -out sign.pfx \
    -passout env:TARNWICK_SIGN_PASSWORD
)
mkdir -p "$work/stage"
cp "$EXE" "$LOADER" "$work/stage/"
sed -e "s/@VERSION@/$version/" -e 's/$/\r/' "$ROOT/host/windows/README.txt" >"$work/stage/README.txt"
# shellcheck source=scripts/lib/windows-installer.sh
. "$ROOT/scripts/lib/windows-installer.sh"
SETUP="$work/VellariTarnwickLauncher-$version-setup.exe"
windows_installer "$work/stage" "$ICON" "$version" 1500 "$SETUP" "$work/sign.pfx" ""
verify() {
  osslsigncode verify -CAfile "$work/ca.pem" -in "$1" >"$work/verify.txt" 2>&1 || fail "$1 does not verify: $(cat "$work/verify.txt")"
  grep -q "Subject: /CN=Tarnwick Test Publisher" "$work/verify.txt" || fail "$1: another signer"
}
verify "$SETUP"
echo "ok: the installer is signed"

# --- a silent install per user ---------------------------------------------------
wine_ "$SETUP" /S || fail "the silent install failed: exit $?"
for f in tarnwick-launcher.exe WebView2Loader.dll README.txt uninstall.exe; do
  [ -f "$INSTALL/$f" ] || fail "no $f in $INSTALL"
done
cmp -s "$INSTALL/tarnwick-launcher.exe" "$EXE" || fail "the installed launcher is not the built one"
verify "$INSTALL/uninstall.exe"
echo "ok: installed in $INSTALL_W; its uninstaller is signed"

# A shortcut's target: the local path in the .lnk's LinkInfo.
lnk_target() {
  python3 - "$1" <<'PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", b, 0x14)[0]
off = 0x4C
if flags & 1:  # HasLinkTargetIDList
    off += 2 + struct.unpack_from("<H", b, off)[0]
if not flags & 2:  # HasLinkInfo
    sys.exit("no LinkInfo")
base = struct.unpack_from("<I", b, off + 16)[0]
print(b[off + base:].split(b"\0")[0].decode("cp1252"))
PY
}
for lnk in "$START_MENU" "$DESKTOP"; do
  [ -f "$lnk" ] || fail "no shortcut $lnk"
  target=$(lnk_target "$lnk")
  [ "$target" = "$INSTALL_W\\tarnwick-launcher.exe" ] || fail "$lnk points at $target"
done
echo "ok: Start menu and desktop shortcuts to the launcher"

want_value() {
  local got
  got=$(reg_value "$1")
  [ "$got" = "$2" ] || fail "Apps entry $1 is \"$got\", want \"$2\""
}
want_value DisplayName "Vellari Tarnwick Launcher"
want_value DisplayVersion "$version"
want_value Publisher "Vellari Tarnwick"
want_value DisplayIcon "$INSTALL_W\\tarnwick-launcher.exe,0"
want_value InstallLocation "$INSTALL_W"
want_value UninstallString "\"$INSTALL_W\\uninstall.exe\""
want_value QuietUninstallString "\"$INSTALL_W\\uninstall.exe\" /S"
want_value NoModify 0x1
want_value NoRepair 0x1
size=$(($(reg_value EstimatedSize)))
# The launcher's files and the game's 1500 MB, in KB.
[ "$size" -gt $((1500 * 1024)) ] && [ "$size" -lt $((1500 * 1024 + 20 * 1024)) ] || fail "EstimatedSize $size KB"
echo "ok: the Apps entry and its values"

# --- the installed launcher, started as the shortcut starts it -----------------
# wine has no WebView2 runtime: the stand-in loader records what the shell
# asks and plays a page that asks for the install folder and quits.
cp "$STANDIN" "$INSTALL/WebView2Loader.dll"
run_launcher() {
  local exe=$1
  mkdir -p "$work/run"
  rm -f "$work/run/rec.jsonl"
  cat >"$work/run/script"
  (exec env WINEDEBUG=-all TARNWICK_WV2_RECORD="$(winpath "$work/run/rec.jsonl")" \
    TARNWICK_WV2_SCRIPT="$(winpath "$work/run/script")" "${WINE_RUN[@]}" "$exe") >"$work/run/stdout" 2>"$work/run/stderr" &
  launcher_pid=$!
  for _ in $(seq 1 600); do
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$launcher_pid" 2>/dev/null && fail "the launcher did not end"
  local code=0
  wait "$launcher_pid" || code=$?
  launcher_pid=
  [ "$code" = 0 ] || fail "the launcher ended with exit code $code"
}
# Whether the page's call ID was answered (true or false) with VALUE, or
# with a text beginning with it when the fourth argument is "prefix": read
# from the scripts the shell ran, as the record keeps them.
settled() {
  python3 - "$work/run/rec.jsonl" "$@" <<'PY'
import json, sys
record, call, ok, value = sys.argv[1:5]
prefix = len(sys.argv) > 5
want = f"settle({call},{ok}," + json.dumps(value)
if prefix:
    want = want[:-1]  # without the closing quote
for line in open(record, encoding="utf-8"):
    script = json.loads(line).get("script", "")
    if want in script:
        sys.exit(0)
sys.exit(1)
PY
}
target=$(lnk_target "$START_MENU")
run_launcher "$(WINEPREFIX="$PREFIX" winepath -u "$target")" <<EOF
message $ORIGIN {"type":"call","id":2,"method":"GetInstallDir","args":[]}
wait 500
message $ORIGIN {"type":"quit"}
EOF
settled 2 true "$INSTALL_W\\client" ||
  fail "the page was not given the client folder beside the installed launcher"
tr -d '\r' <"$LOG" | grep -q 'Launcher Closed' || fail "no closing record in the log"
echo "ok: the shortcut's launcher starts and keeps the game beside itself"

# --- installing again: an upgrade in place ------------------------------------------
mkdir -p "$INSTALL/client/data"
echo "the player's game" >"$INSTALL/client/data/maps.pak"
settings=$(ls "$LOCAL/VellariTarnwickLauncher")
wine_ "$SETUP" /S || fail "the second install failed"
[ "$(cat "$INSTALL/client/data/maps.pak")" = "the player's game" ] || fail "the upgrade lost a file under client"
[ "$(ls "$LOCAL/VellariTarnwickLauncher")" = "$settings" ] || fail "the upgrade changed the launcher's data folder"
cmp -s "$INSTALL/WebView2Loader.dll" "$LOADER" || fail "the upgrade did not put the launcher's files back"
echo "ok: installing again keeps client\\ and the settings"

# --- folders refused ---------------------------------------------------------------------
refused() {
  local code=0
  wine_ "$SETUP" /S "/D=$1" || code=$?
  [ "$code" = 2 ] || fail "installing into $1: exit $code, want 2"
}
refused 'C:\'
[ ! -e "$PREFIX/drive_c/tarnwick-launcher.exe" ] || fail "installed into C:\\"
DOCS="$USERDIR/Documents"
DOCS_W=$(WINEPREFIX="$PREFIX" winepath -w "$DOCS")
mkdir -p "$DOCS/letters"
echo "dear" >"$DOCS/letters/a.txt"
refused "$DOCS_W"
[ ! -e "$DOCS/tarnwick-launcher.exe" ] || fail "installed into Documents"
# The uninstaller, run in place (_?=), from a drive root and from a folder
# without the installer's mark: it removes nothing.
cp "$INSTALL/uninstall.exe" "$PREFIX/drive_c/uninstall.exe"
code=0
wine_ 'C:\uninstall.exe' /S '_?=C:\' || code=$?
[ "$code" = 2 ] || fail "the uninstaller in C:\\: exit $code, want 2"
rm -f "$PREFIX/drive_c/uninstall.exe"
cp "$INSTALL/uninstall.exe" "$DOCS/uninstall.exe"
code=0
wine_ "$DOCS_W\\uninstall.exe" /S "_?=$DOCS_W" || code=$?
[ "$code" = 2 ] || fail "the uninstaller in Documents: exit $code, want 2"
[ -f "$DOCS/letters/a.txt" ] || fail "the uninstaller touched Documents"
rm -f "$DOCS/uninstall.exe"
echo "ok: a drive root and someone else's folder refused by installer and uninstaller"

# --- the silent uninstall ---------------------------------------------------------------
mkdir -p "$APPDATA_U/tarnwick-launcher.exe/EBWebView"
wine_ "$INSTALL/uninstall.exe" /S || fail "the silent uninstall failed"
# The uninstaller runs from a copy of itself in the temporary folder.
for _ in $(seq 1 300); do
  [ -e "$INSTALL" ] || break
  sleep 0.1
done
[ ! -e "$INSTALL" ] || fail "left behind: $(find "$INSTALL" | head)"
[ ! -e "$START_MENU" ] && [ ! -e "$DESKTOP" ] || fail "a shortcut is left"
[ -z "$(reg_value DisplayName)" ] || fail "the Apps entry is left"
[ ! -e "$LOCAL/VellariTarnwickLauncher" ] || fail "the log folder is left"
[ ! -e "$APPDATA_U/tarnwick-launcher.exe" ] || fail "the web view profile is left"
[ -f "$DOCS/letters/a.txt" ] || fail "the uninstaller touched Documents"
echo "ok: /S on the uninstaller removes the files, the shortcuts, the key and the game"

# --- a launcher in a folder it cannot write -------------------------------------------
# A read-only mount, which even root cannot write, in a mount namespace of
# its own; wine's server starts in it too (it opens the files).
mkdir -p "$work/ro"
cp "$EXE" "$work/ro/"
cp "$STANDIN" "$work/ro/WebView2Loader.dll"
WINEPREFIX="$PREFIX" "$WINESERVER" -k >/dev/null 2>&1 || true
printf '%s\n' "message $ORIGIN {\"type\":\"call\",\"id\":2,\"method\":\"GetInstallDir\",\"args\":[]}" "wait 500" \
  "message $ORIGIN {\"type\":\"quit\"}" >"$work/run/script"
rm -f "$work/run/rec.jsonl"
code=0
unshare -m --propagation private sh -c 'mount --bind -o ro "$1" "$1" && shift && "$@"; code=$?; "$WINESERVER" -w; exit $code' \
  sh "$work/ro" env WINESERVER="$WINESERVER" TARNWICK_WV2_RECORD="$(winpath "$work/run/rec.jsonl")" \
  TARNWICK_WV2_SCRIPT="$(winpath "$work/run/script")" "${WINE_RUN[@]}" "$work/ro/tarnwick-launcher.exe" \
  >"$work/run/stdout" 2>"$work/run/stderr" </dev/null || code=$?
[ "$code" = 0 ] || fail "the launcher in a read-only folder ended with $code"
settled 2 false "cannot write the install folder $(winpath "$work/ro")\\client: " prefix ||
  fail "the page was not told that the folder cannot be written"
[ ! -e "$work/ro/client" ] || fail "a client folder was made in the read-only folder"
echo "ok: a read-only folder is told to the page at start"
echo "installer tests passed"
