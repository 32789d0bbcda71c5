# Sourced by scripts/package-windows.sh and the installer's test: the Windows
# installer (packaging/windows/installer.nsi) around a folder holding the
# package's files (tarnwick-launcher.exe, WebView2Loader.dll, README.txt).
#
#   windows_installer STAGE ICON VERSION GAME_SIZE_MB OUT [PFX [TSA]]
#
# With PFX, makensis signs the uninstaller before it packs it and then the
# installer (scripts/lib/authenticode-file.sh; the password in
# TARNWICK_SIGN_PASSWORD as for the .exe). No installer stands at OUT after a
# failure.
windows_installer() {
  local stage=$1 icon=$2 version=$3 size_mb=$4 out=$5 pfx=${6:-} tsa=${7:-}
  local root log
  # makensis works in the script's folder: every path goes in absolute.
  stage=$(realpath -m "$stage") icon=$(realpath -m "$icon") out=$(realpath -m "$out")
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  command -v makensis >/dev/null 2>&1 ||
    { echo "error: makensis is not installed (scripts/install-deps.sh installs nsis)" >&2; return 1; }
  [[ "$size_mb" =~ ^[0-9]+$ ]] || { echo "error: the game's size must be whole megabytes: $size_mb" >&2; return 1; }
  local sign=()
  [ -z "$pfx" ] || sign=("-DSIGN_SCRIPT=$root/scripts/lib/authenticode-file.sh")
  log=$(mktemp)
  rm -f "$out"
  if ! TARNWICK_SIGN_PFX=$(realpath "${pfx:-/dev/null}") TARNWICK_SIGN_TSA=$tsa \
    makensis -V2 -WX -DVERSION="$version" -DSTAGE="$stage" -DICON="$icon" -DGAME_SIZE_MB="$size_mb" \
      -DOUTFILE="$out" "${sign[@]}" "$root/packaging/windows/installer.nsi" >"$log" 2>&1; then
    echo "error: makensis failed:" >&2
    sed 's/^/  /' "$log" >&2
    rm -f "$log" "$out"
    return 1
  fi
  rm -f "$log"
}
