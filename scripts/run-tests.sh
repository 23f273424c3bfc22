#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (benchmarks included);
# each windowed test starts an X display of its own.
# Extra arguments go to ctest (for instance -L unit, -LE bench, -R name).
# JOBS sets the build's parallel jobs (default: the processors); TEST_JOBS the
# tests' (default: twice JOBS, and at least JOBS + 4: most tests spend half
# their time or more waiting on a peer, a device's time-out or a window).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}

bash "$top/scripts/build.sh"
cd "$build"
jobs=${JOBS:-$(nproc)}
test_jobs=$((2 * jobs > jobs + 4 ? 2 * jobs : jobs + 4))
exec ctest --output-on-failure --no-tests=error -j "${TEST_JOBS:-$test_jobs}" "$@"
