#!/usr/bin/env bash
# Signs one Windows program in place with Authenticode (Debian's osslsigncode), when a
# certificate is given; without one it does nothing, and the program ships unsigned.
#   OMBRIX_SIGN_PFX       the certificate and its key, PKCS#12 (.pfx)
#   OMBRIX_SIGN_PASSWORD  the password of that file
#   OMBRIX_SIGN_TIMESTAMP a time-stamping server (optional; none in tests)
#   windows-sign.sh FILE
set -euo pipefail
file=$1
[ -n "${OMBRIX_SIGN_PFX:-}" ] || exit 0
[ -f "$OMBRIX_SIGN_PFX" ] || { echo "windows-sign: no certificate at $OMBRIX_SIGN_PFX" >&2; exit 1; }
stamp=()
[ -n "${OMBRIX_SIGN_TIMESTAMP:-}" ] && stamp=(-ts "$OMBRIX_SIGN_TIMESTAMP")
osslsigncode sign -pkcs12 "$OMBRIX_SIGN_PFX" -pass "${OMBRIX_SIGN_PASSWORD:-}" -h sha256 \
  -n "Ombrix AI Engine" "${stamp[@]}" -in "$file" -out "$file.signed" >/dev/null
mv -f "$file.signed" "$file"
echo "windows-sign: signed $(basename "$file")"
