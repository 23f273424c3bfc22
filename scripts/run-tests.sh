#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (benchmarks included);
# each windowed test starts an X display of its own.
# Extra arguments go to ctest (for instance -L unit, -LE bench, -R name).
# JOBS sets the build's parallel jobs (default: the processors); TEST_JOBS the
# tests' (default: twice JOBS, and at least JOBS + 4: most tests spend half
# their time or more waiting on a peer, a device's time-out or a window).
#
# Without arguments the truck tools' tree is built first, and its tests, which
# spend most of their time in the simulated devices' own pauses, run while the
# rest of the tree builds (at a lower priority); their output follows the
# others'.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
jobs=${JOBS:-$(nproc)}
test_jobs=${TEST_JOBS:-$((2 * jobs > jobs + 4 ? 2 * jobs : jobs + 4))}

if [ $# -gt 0 ]; then
  bash "$top/scripts/build.sh"
  cd "$build"
  exec ctest --output-on-failure --no-tests=error -j "$test_jobs" "$@"
fi

BUILD_TARGET=truck_tree bash "$top/scripts/build.sh"
cd "$build"
early=$(cat "$build/truck_tree.tests")  # the truck folders' tests, named by the configure
early_log=$build/Testing/early-tests.log
mkdir -p "$build/Testing"
ctest --output-on-failure --no-tests=error -j "$test_jobs" -R "$early" > "$early_log" 2>&1 &
early_pid=$!
trap 'kill "$early_pid" 2>/dev/null || true' EXIT
nice -n 10 cmake --build "$build" -- -j "$jobs"
rc=0
ctest --output-on-failure --no-tests=error -j "$test_jobs" -E "$early" || rc=$?
early_rc=0
wait "$early_pid" || early_rc=$?
trap - EXIT
echo "The truck tools' tests (run while the rest built):"
cat "$early_log"
if [ "$rc" -ne 0 ] || [ "$early_rc" -ne 0 ]; then
  exit 1
fi
