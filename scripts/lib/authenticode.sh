# Sourced by scripts/package-windows.sh (and its test): Authenticode
# signatures on Windows executables with osslsigncode. The certificate is a
# PKCS#12 (.pfx) file; its password comes from the environment variable
# TARNWICK_SIGN_PASSWORD (set but empty for a file without one) and is handed
# to the tools on standard input or by the variable's name, never on a
# command line that other users could read.
#
#   authenticode_check PFX          fails with a clear message unless PFX can be
#                                   opened with the password; before any build
#   authenticode_sign PFX TSA FILE...
#                                   signs every FILE (SHA-256), with an RFC 3161
#                                   time stamp from the URL TSA unless it is
#                                   empty; all of them or, on any failure, none

_authenticode_fail() {
  echo "error: $*" >&2
  return 1
}

authenticode_check() {
  local pfx=$1
  command -v osslsigncode >/dev/null 2>&1 ||
    _authenticode_fail "osslsigncode is not installed (scripts/install-deps.sh installs it)" || return 1
  [ -f "$pfx" ] || _authenticode_fail "signing certificate not found: $pfx" || return 1
  [ -n "${TARNWICK_SIGN_PASSWORD+set}" ] ||
    _authenticode_fail "TARNWICK_SIGN_PASSWORD is not set: export the password of $pfx in it (empty for none)" ||
    return 1
  # Older .pfx exports use ciphers OpenSSL 3 keeps in its legacy provider.
  openssl pkcs12 -in "$pfx" -passin env:TARNWICK_SIGN_PASSWORD -noout >/dev/null 2>&1 ||
    openssl pkcs12 -legacy -in "$pfx" -passin env:TARNWICK_SIGN_PASSWORD -noout >/dev/null 2>&1 ||
    _authenticode_fail "cannot open $pfx with the password in TARNWICK_SIGN_PASSWORD (wrong password, or not a PKCS#12 file)"
}

authenticode_sign() {
  local pfx=$1 tsa=$2 f f2 log
  shift 2
  local stamp=()
  [ -z "$tsa" ] || stamp=(-ts "$tsa")
  log=$(mktemp)
  # Each signed copy is written beside its file; the files are replaced only
  # once every copy is done, so a failure leaves them all as they were.
  for f in "$@"; do
    rm -f "$f.signed"
    if ! printf '%s' "$TARNWICK_SIGN_PASSWORD" |
      osslsigncode sign -pkcs12 "$pfx" -readpass - -h sha256 -n "Vellari Tarnwick launcher" "${stamp[@]}" \
        -in "$f" -out "$f.signed" >"$log" 2>&1; then
      for f2 in "$@"; do rm -f "$f2.signed"; done
      echo "error: signing $f failed:" >&2
      sed 's/^/  /' "$log" >&2
      rm -f "$log"
      return 1
    fi
  done
  rm -f "$log"
  for f in "$@"; do mv -f "$f.signed" "$f"; done
}
