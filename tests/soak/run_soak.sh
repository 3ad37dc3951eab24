#!/usr/bin/env bash
# The engine's part of `make soak`: the real binary under rounds of mixed traffic for
# SOAK_SECONDS (default 300), with the child loaded, unloaded and killed along the way.
# Every round must give back each thread and descriptor; memory must stay flat.
# Runs the optimised build (build/), where resident memory means what it says.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${SOAK_SECONDS:-300}
test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target port_tests
echo "== engine under mixed traffic for ${seconds}s"
# The test binds the engine's fixed ports; the lock keeps other runs off them meanwhile.
OMBRIX_SOAK_SECONDS=$seconds flock /tmp/ombrix-ports.lock build/tests/port_tests \
  --gtest_also_run_disabled_tests --gtest_filter='LoadPorts.DISABLED_Soak*'
