#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: a private prefix inside the build folder
# (made once), one wineserver kept alive for the whole run, headless and quiet.
set -euo pipefail
build=$(cd "$1" && pwd)
. "$build/wine-env.sh"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-tests: preparing the Wine prefix" >&2
  make_wine_prefix
fi
# A persistent server spares every test program Wine's start-up; it ends with the run.
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Wine's own services start with the first program and live as long as the server; started
# by a test listing they would hold CTest's output pipe open, and the listing never ends.
wine cmd /c exit </dev/null >/dev/null 2>&1
cd "$build"
ctest --output-on-failure -j2 "${@:2}"
