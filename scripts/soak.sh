#!/usr/bin/env bash
# `make soak`: builds the fuzz targets with clang, libFuzzer and the address and
# undefined-behaviour sanitizers in build-fuzz/, runs each for a bounded time and reports.
# Each run starts from the target's seed corpus and saved crashers; what it learns stays
# in build-fuzz/corpus/, so the sources are never touched. A crasher is saved under
# build-fuzz/crashes/TARGET/ and makes the run fail.
#   SOAK_SECONDS  time per target (default 60)
#   SOAK_TARGETS  targets to run (default: all of tests/fuzz/*_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${SOAK_SECONDS:-60}
targets=${SOAK_TARGETS:-$(cd tests/fuzz && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')}

scripts/setup.sh clang libclang-rt-14-dev

test -f build-fuzz/build.ninja || CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DOMBRIX_FUZZ=ON
cmake --build build-fuzz --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

# The extractor's target unpacks every input to disk and removes it again; in memory
# that runs several times faster. Each input writes a bounded amount (the deflate ratio,
# the sparse-hole budget and a per-file size limit inside the target).
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

passed=0
failed=0
for t in $targets; do
  corpus=build-fuzz/corpus/$t
  crashes=build-fuzz/crashes/$t
  log=build-fuzz/logs/$t.log
  mkdir -p "$corpus" "$crashes" build-fuzz/logs
  echo "== $t: fuzzing for ${seconds}s (log: $log)"
  # -timeout turns a hang into a saved crasher; the file size limit inside the
  # extractor's target keeps hostile archives from filling the disk.
  status=0
  nice "build-fuzz/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$crashes/" \
    "$corpus" "tests/fuzz/corpus/$t" "tests/fuzz/regressions/$t" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
  found=$(find "$crashes" -type f | wc -l)
  echo "   ${runs:-?} inputs run, ${coverage:-cov: ?}, $(find "$corpus" -type f | wc -l) inputs in the corpus"
  if [ "$status" -ne 0 ] || [ "$found" -gt 0 ]; then
    failed=$((failed + 1))
    echo "   FAILED (exit $status): $found crasher(s) in $crashes/"
    grep -m3 -E 'ERROR: |fuzz property failed|detail:|SUMMARY' "$log" | sed 's/^/   /' || true
    echo "   keep each one as a regression case: cp $crashes/* tests/fuzz/regressions/$t/"
  else
    passed=$((passed + 1))
  fi
done
echo "soak: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
