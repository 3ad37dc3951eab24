#!/usr/bin/env bash
# Runs the ThreadSanitizer build's tests (build-tsan/, OMBRIX_TSAN) through CTest: those
# labelled `threads`, the only ones that tree builds (tests/CMakeLists.txt says which). Every
# program writes its reports to a file of its own, the engine and the test doubles the
# tests start included: their output goes to files nobody reads, and the engine ends with
# _Exit, so TSan's exit status would never fail a test. Any report fails the run and is
# printed at the end. Extra arguments go to ctest, e.g. scripts/tsan-tests.sh -R Spine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TSAN_BUILD:-build-tsan}
reports=$root/$build/tsan-reports

rm -rf "$reports" && mkdir -p "$reports"
export TSAN_OPTIONS="log_path=$reports/report suppressions=$root/tests/tsan_suppressions.txt second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0
(cd "$build" && ctest -L threads --no-tests=error --output-on-failure -j2 "$@") || status=$?

found=$(find "$reports" -type f | wc -l)
if [ "$found" -gt 0 ]; then
  for f in "$reports"/*; do
    echo "== ThreadSanitizer: $f"
    cat "$f"
  done
  echo "tsan: $found program(s) reported races or lock misuse (reports in $reports/)"
  status=1
fi
exit "$status"
