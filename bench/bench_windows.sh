#!/usr/bin/env bash
# The Windows build under Wine beside the Linux build, measured in the same run: time from
# launch to the first 200 from /health, and resident memory once idle. Wine is not
# Windows (its own DLLs and server sit in every process), so these are indications, not
# targets. Needs the zip of `make windows`; skipped with a note when it is missing.
#   bench_windows.sh LINUX_ENGINE ZIP
set -euo pipefail
linux_engine=$1 zip=$2
runs=${BENCH_RUNS:-7}
[ -f "$zip" ] || { echo "  · windows: no $zip (make windows builds it); skipped"; exit 0; }

. "$(dirname "$0")/../scripts/wine-settings.sh"
tmp=$(mktemp -d "${BENCH_TMP:-/tmp}/ombrix-bench-windows-XXXXXX")
pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

unpack_in_fresh_prefix "$(realpath "$zip")" "$tmp"
# A running wineserver, as on a desktop where Windows is already up: what is measured is
# the engine's start, not Wine's.
wineserver -p

now_ms() { date +%s%3N; }
wait_health() {
  for _ in $(seq 2000); do
    curl -s -o /dev/null -m 1 -w '%{http_code}' http://127.0.0.1:8767/health 2>/dev/null | grep -q 200 && return 0
    sleep 0.005
  done
  return 1
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
rss_mb() { awk '/VmRSS/ {printf "%.1f", $2/1024}' "/proc/$1/status"; }

# One start: launch, time to the first 200, then (last run) the idle memory, then stop.
start_once() {  # kind -> "ms rss"
  local kind=$1 data=$tmp/data-$kind t0 t1 rss=""
  rm -rf "$data"
  mkdir -p "$data/llama"
  printf gguf >"$data/qwen2.5-1.5b-instruct-q4_k_m.gguf"
  t0=$(now_ms)
  if [ "$kind" = windows ]; then
    OMBRIX_AI_DIR="Z:$data" OMBRIX_AI_LLAMA_BIN='Z:\nowhere\llama-server.exe' wine "$exe" -b >/dev/null 2>&1 &
  else
    OMBRIX_AI_DIR="$data" OMBRIX_AI_LLAMA_BIN=/nowhere/llama-server "$linux_engine" -b >/dev/null 2>&1 &
  fi
  pid=$!
  wait_health || { echo "0 0"; return; }
  t1=$(now_ms)
  sleep 2
  rss=$(rss_mb "$pid")
  curl -s -o /dev/null -X POST http://127.0.0.1:8767/quit || true
  wait "$pid" 2>/dev/null || true
  pid=""
  echo "$((t1 - t0)) $rss"
}

declare -A ms rss
for kind in linux windows; do
  results=$(for _ in $(seq "$runs"); do start_once "$kind"; done)
  ms[$kind]=$(echo "$results" | awk '{print $1}' | median)
  rss[$kind]=$(echo "$results" | awk '{print $2}' | median)
done
line() {  # name engine baseline unit note
  printf '%-34s engine %10s %-5s baseline %10s %-5s ratio %6s   target %s\n' "$1" "$2" "$4" "$3" "$4" \
    "$(awk -v a="$2" -v b="$3" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "nan"}')" "$5"
}
line windows.start_to_health "${ms[windows]}" "${ms[linux]}" ms "(baseline: the Linux build; an indication, Wine is not Windows)"
line windows.idle_rss "${rss[windows]}" "${rss[linux]}" MB "(baseline: the Linux build; Wine's own DLLs included)"
