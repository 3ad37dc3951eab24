#!/usr/bin/env bash
# Runs the program from the Windows download as a user would get it: the zip unpacked
# into an empty folder, a Wine prefix made just for it (nothing else installed), the
# engine started there. Checks /health, the panel, a generation through a stand-in
# llama-server, and that killing the engine takes the child down with it.
#   windows-zip-smoke.sh ZIP STAND_IN_SERVER_EXE
# Runs in a private network namespace when it can, so the fixed ports never collide.
set -euo pipefail
zip=$(realpath -m "$1") stand_in=$(realpath -m "$2")
[ -f "$zip" ] || { echo "no download at $zip: run make windows first" >&2; exit 1; }

. "$(dirname "$0")/wine-settings.sh"
in_private_network "$0" "$@"
tmp=$(mktemp -d /tmp/ombrix-zip-smoke-XXXXXX)
engine_pid=""
cleanup() {
  [ -n "$engine_pid" ] && kill -9 "$engine_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

unpack_in_fresh_prefix "$zip" "$tmp"
mkdir -p "$tmp/data" "$tmp/child"
cp "$stand_in" "$tmp/child/llama-server.exe"
printf gguf >"$tmp/data/qwen2.5-1.5b-instruct-q4_k_m.gguf"

OMBRIX_AI_DIR="Z:$tmp/data" OMBRIX_AI_LLAMA_BIN="Z:$tmp/child/llama-server.exe" \
  wine "$exe" -b >"$tmp/engine.out" 2>&1 &
engine_pid=$!
disown  # its end by kill -9 is expected, not news
health() { curl -s -m 2 http://127.0.0.1:8767/health; }
for _ in $(seq 100); do health | grep -q '"state":"idle"' && break; sleep 0.2; done
health | grep -q '"state":"idle"' || fail "/health never showed an installed, idle engine: $(health)"

# Read whole before matching: grep -q stops at the first match, and under pipefail the
# curl still writing the rest of the page would fail the check.
page=$(curl -sS -m 30 http://127.0.0.1:8767/ 2>&1) ||
  fail "the panel was not served ($page); the engine said: $(tail -5 "$tmp/engine.out")"
grep -q '<html lang="es">' <<<"$page" || fail "the panel was not served: ${page:0:200}"

reply=$(curl -s -m 60 -H 'Origin: http://127.0.0.1:4176' -H 'Content-Type: application/json' \
             -d '{"mode":"sound","prompt":"bajo"}' http://127.0.0.1:8767/generate)
echo "$reply" | grep -q '^{"text":' || fail "no generation through the stand-in child: $reply"
child=$(pgrep -f "llama-server.exe" | head -1)
[ -n "$child" ] || fail "the stand-in child is not running after a generation"

kill -9 "$engine_pid"
engine_pid=""
for _ in $(seq 50); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
kill -0 "$child" 2>/dev/null && fail "the child outlived the killed engine"
echo "windows-zip-smoke: the download runs in a clean prefix"
