#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, and only what is missing,
# so a second `make test` costs no network round trip. With --run first, only what
# building and running the engine needs (`make run`): no browser, test libraries or
# second compiler.
set -euo pipefail
cd "$(dirname "$0")/.."

run_only=false
if [ "${1:-}" = "--run" ]; then
  run_only=true
  shift
fi

debs=(cmake ninja-build g++ pkg-config make
      nlohmann-json3-dev libcurl4-openssl-dev libarchive-dev libssl-dev
      ca-certificates)
if ! $run_only; then
  # cpp-httplib serves the tests' stand-ins for the outside world; the engine serves itself.
  # clang's own runtimes (ThreadSanitizer's among them) are only recommended by clang.
  debs+=(libcpp-httplib-dev libgtest-dev libgmock-dev chromium libarchive-tools curl procps clang libclang-rt-14-dev)
  # The machine may carry its own Node.js; take Debian's only when none is there.
  command -v node >/dev/null 2>&1 || debs+=(nodejs)
  command -v npm >/dev/null 2>&1 || debs+=(npm)
fi
# Extra packages a caller needs beyond these (`make soak` adds clang's fuzzing runtime).
debs+=("$@")

missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Browser tests drive Debian's chromium through playwright-core (no browser download).
# A package added to package.json after the first set-up is installed too.
panel_packages_missing() {
  local dep
  for dep in $(node -e 'const p = require("./tests/panel/package.json");
    console.log(Object.keys({...p.dependencies, ...p.devDependencies}).join(" "))'); do
    [ -d "tests/panel/node_modules/$dep" ] || return 0
  done
  return 1
}
if ! $run_only && [ -f tests/panel/package.json ] && panel_packages_missing; then
  (cd tests/panel && npm ci --no-audit --no-fund)
fi
