#!/usr/bin/env bash
# The Windows package's Authenticode signature (scripts/lib/authenticode.sh,
# used by scripts/package-windows.sh --sign-cert) with a certificate made
# here: a test CA and a code-signing certificate it issued, exported to a
# password-protected .pfx. A signed copy of a real Windows executable must
# verify against that CA; a wrong password, a missing file or a file that
# cannot be signed must fail with a clear message and change nothing.
#   package_signing.sh ROOT EXE WORK-DIR
set -euo pipefail
root=$1 exe=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# shellcheck source=scripts/lib/authenticode.sh
. "$root/scripts/lib/authenticode.sh"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Runs a command that must fail; its standard error must hold the text.
expect_failure() {
  local want=$1
  shift
  if "$@" 2>err.txt; then fail "succeeded: $*"; fi
  grep -qF -- "$want" err.txt || fail "no \"$want\" in: $(cat err.txt)"
}

export TARNWICK_SIGN_PASSWORD='pass with blanks & $igns'
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Tarnwick Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout sign.key -out sign.csr \
  -subj "/CN=Tarnwick Test Publisher" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >ext.cnf
openssl x509 -req -in sign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf -out sign.pem \
  2>/dev/null
openssl pkcs12 -export -inkey sign.key -in sign.pem -certfile ca.pem -out sign.pfx -passout env:TARNWICK_SIGN_PASSWORD

# Signed: the signature verifies against the test CA, with a SHA-256 digest.
cp "$exe" a.exe
cp "$exe" b.exe
authenticode_check sign.pfx
authenticode_sign sign.pfx "" a.exe b.exe
for f in a.exe b.exe; do
  osslsigncode verify -CAfile ca.pem -in "$f" >verify.txt 2>&1 || fail "$f does not verify: $(cat verify.txt)"
  grep -q "Message digest algorithm  : SHA256" verify.txt || fail "$f: not a SHA-256 signature: $(cat verify.txt)"
  grep -q "Subject: /CN=Tarnwick Test Publisher" verify.txt || fail "$f: another signer: $(cat verify.txt)"
done
[ -z "$(ls ./*.signed 2>/dev/null)" ] || fail "signed copies left behind"
# An older export (RC2 and 3DES, which OpenSSL 3 keeps in its legacy provider) works too.
openssl pkcs12 -export -legacy -inkey sign.key -in sign.pem -certfile ca.pem -out legacy.pfx \
  -passout env:TARNWICK_SIGN_PASSWORD
cp "$exe" legacy.exe
authenticode_check legacy.pfx
authenticode_sign legacy.pfx "" legacy.exe
osslsigncode verify -CAfile ca.pem -in legacy.exe >verify.txt 2>&1 || fail "legacy.exe does not verify: $(cat verify.txt)"
# Against another CA it does not verify: the check above means something.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout other.key -out other.pem -days 2 \
  -subj "/CN=Someone Else" 2>/dev/null
if osslsigncode verify -CAfile other.pem -in a.exe >/dev/null 2>&1; then fail "verified against a stranger's CA"; fi

# A wrong password, a missing certificate, no password at all: refused
# before anything is built, with what to do about it.
TARNWICK_SIGN_PASSWORD=wrong expect_failure "cannot open sign.pfx with the password in TARNWICK_SIGN_PASSWORD" \
  authenticode_check sign.pfx
expect_failure "signing certificate not found: missing.pfx" authenticode_check missing.pfx
(
  unset TARNWICK_SIGN_PASSWORD
  expect_failure "TARNWICK_SIGN_PASSWORD is not set" authenticode_check sign.pfx
)
# The package script itself refuses them before it builds anything.
expect_failure "signing certificate not found: $work/missing.pfx" \
  "$root/scripts/package-windows.sh" --sign-cert "$work/missing.pfx"
TARNWICK_SIGN_PASSWORD=wrong expect_failure "wrong password" \
  "$root/scripts/package-windows.sh" --sign-cert "$work/sign.pfx" --timestamp http://127.0.0.1:9/
expect_failure "give --sign-cert PFX too" "$root/scripts/package-windows.sh" --timestamp http://127.0.0.1:9/

# One file that cannot be signed: none of them is changed.
cp "$exe" c.exe
cp c.exe c.orig
printf 'not a program' >d.exe
expect_failure "signing d.exe failed" authenticode_sign sign.pfx "" c.exe d.exe
cmp -s c.exe c.orig || fail "c.exe changed although the set failed"
[ "$(cat d.exe)" = "not a program" ] || fail "d.exe changed"
[ -z "$(ls ./*.signed 2>/dev/null)" ] || fail "signed copies left behind"
# A time-stamp server that does not answer fails the signature: no package
# goes out without the stamp it was asked to carry.
expect_failure "RFC 3161 timestamping failed" authenticode_sign sign.pfx http://127.0.0.1:9/ c.exe
cmp -s c.exe c.orig || fail "c.exe changed by a failed time stamp"
# Wrong password at signing time (the certificate changed since the check).
TARNWICK_SIGN_PASSWORD=wrong expect_failure "signing c.exe failed" authenticode_sign sign.pfx "" c.exe
cmp -s c.exe c.orig || fail "c.exe changed by a failed signature"

echo "package signing passed"
cd /
rm -rf "$work"
