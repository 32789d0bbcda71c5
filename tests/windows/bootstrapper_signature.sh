#!/usr/bin/env bash
# The check the launcher makes of the WebView2 bootstrapper before it runs it
# (WinVerifyTrust, signer Microsoft), under wine: an unsigned program and one
# test-signed in Microsoft's name by a CA the system does not trust are both
# refused, each with its reason.
#   bootstrapper_signature.sh WINE_RUN PREFIX PROBE UNSIGNED_EXE WORK-DIR
set -euo pipefail
wine_run=$1 prefix=$2 probe=$3 exe=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
cd "$work"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
"$wine_run" "$prefix" --init
check() {
  local file=$1 want=$2 out rc=0
  out=$(DISPLAY= WINEDEBUG=-all "$wine_run" "$prefix" "$probe" "$(winepath_of "$file")" </dev/null 2>/dev/null | tr -d '\r') || rc=$?
  [ "$rc" = 1 ] || fail "$file: exit status $rc ($out), want a refusal"
  [[ "$out" == *"$want"* ]] || fail "$file: \"$out\" lacks \"$want\""
  echo "ok: $(basename "$file"): $out"
}
winepath_of() { echo "Z:${1//\//\\}"; }

cp "$exe" unsigned.exe
check "$work/unsigned.exe" "signature not trusted (0x"

# Signed in Microsoft's name, by a CA of this test's own.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Not Microsoft Root" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout sign.key -out sign.csr \
  -subj "/O=Microsoft Corporation/CN=Microsoft Corporation" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >ext.cnf
openssl x509 -req -in sign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf -out sign.pem \
  2>/dev/null
osslsigncode sign -certs sign.pem -key sign.key -ac ca.pem -h sha256 -in "$exe" -out signed.exe >/dev/null
osslsigncode verify -CAfile ca.pem -in signed.exe >/dev/null 2>&1 || fail "the test signature itself does not verify"
check "$work/signed.exe" "signature not trusted (0x"
echo "bootstrapper signature checks passed"
