#!/usr/bin/env bash
# `make bench`: installs what is missing (scripts/setup.sh, with wrk), builds the engine and
# the benchmark programs in release mode (build-bench/) and runs every benchmark on
# loopback. Each prints one line per figure: the engine's value, the baseline's value
# measured in the same run, their ratio and the target.
#
# Settings: BENCH_RUNS (repeats per figure, each benchmark has its own default),
# BENCH_ONLY="health generate" (a subset), BENCH_WRK_SECONDS, BENCH_DOWNLOAD_MB,
# BENCH_IDLE_SECONDS, BENCH_TMP (the folder for data folders, archives and downloads),
# BENCH_ENGINE_BIN (another engine binary to measure, e.g. an older commit's).
set -euo pipefail
cd "$(dirname "$0")/.."

# What the build and the tests need, and the load generator (wrk) beside it.
scripts/setup.sh wrk

test -f build-bench/build.ninja ||
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_TESTS=OFF -DOMBRIX_BENCH=ON
cmake --build build-bench

# The engine's ports are shared with everyone's tests on this machine: each benchmark
# that runs the engine or the fake llama-server holds the lock for its own run only.
lock=/tmp/ombrix-ports.lock
# Data folders, archives and 1 GiB downloads go into one folder that is removed however
# the run ends. The benchmark programs make their folders under TMPDIR.
export BENCH_TMP TMPDIR
BENCH_TMP=$(mktemp -d "${BENCH_TMP:-/tmp}/ombrix-bench-run-XXXXXX")
TMPDIR=$BENCH_TMP
trap 'rm -rf "$BENCH_TMP"' EXIT
benchmarks=(health generate download extract idle startup model_start windows)
only=" ${BENCH_ONLY:-${benchmarks[*]}} "

echo "Ombrix AI Engine benchmarks · $(date '+%Y-%m-%d %H:%M') · $(nproc) cores · load $(cut -d' ' -f1-3 /proc/loadavg)"
for b in "${benchmarks[@]}"; do
  [[ "$only" == *" $b "* ]] || continue
  echo "== $b"
  if [ "$b" = extract ]; then
    build-bench/bench/bench_extract || echo "  · bench_extract failed"
  elif [ "$b" = windows ]; then
    flock "$lock" bench/bench_windows.sh build-bench/ombrix-ai-engine "$(cat build-bench/bench/windows-zip)" ||
      echo "  · bench_windows failed"
  else
    flock "$lock" "build-bench/bench/bench_$b" || echo "  · bench_$b failed"
  fi
done
