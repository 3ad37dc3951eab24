#!/usr/bin/env bash
# The optional signing step of `make windows` with a throw-away self-signed certificate:
# without a certificate the program is left as it was; with one it carries a signature
# that verifies against that certificate; a certificate path that is wrong fails loudly.
#   windows-sign-test.sh SETUP_EXE
set -euo pipefail
setup=$(realpath -m "$1")
[ -f "$setup" ] || { echo "no setup at $setup: run make windows first" >&2; exit 1; }
sign=$(dirname "$(realpath "$0")")/windows-sign.sh
tmp=$(mktemp -d /tmp/ombrix-sign-test-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$tmp"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Ombrix prueba" 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -out cert.pfx -passout pass:secreto
cp "$setup" plain.exe
cp "$setup" signed.exe

env -u OMBRIX_SIGN_PFX "$sign" plain.exe
cmp -s plain.exe "$setup" || fail "without a certificate the program was changed"
osslsigncode verify -CAfile cert.pem -in plain.exe >/dev/null 2>&1 && fail "the unsigned setup verifies"

OMBRIX_SIGN_PFX=$tmp/cert.pfx OMBRIX_SIGN_PASSWORD=secreto "$sign" signed.exe
osslsigncode verify -CAfile cert.pem -in signed.exe >/dev/null 2>&1 ||
  fail "the signed setup does not verify: $(osslsigncode verify -CAfile cert.pem -in signed.exe 2>&1 | tail -3)"

OMBRIX_SIGN_PFX=$tmp/missing.pfx "$sign" plain.exe 2>/dev/null && fail "a missing certificate was ignored"
OMBRIX_SIGN_PFX=$tmp/cert.pfx OMBRIX_SIGN_PASSWORD=wrong "$sign" plain.exe 2>/dev/null &&
  fail "a wrong password was accepted"
cmp -s plain.exe "$setup" || fail "a failed signing changed the program"
echo "windows-sign-test: signs with a certificate, leaves the program alone without one"
