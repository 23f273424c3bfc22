#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (benchmarks included);
# each windowed test starts an X display of its own.
# Extra arguments go to ctest (for instance -L unit, -LE bench, -R name).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}

bash "$top/scripts/build.sh"
cd "$build"
exec ctest --output-on-failure --no-tests=error \
  -j "${JOBS:-$(nproc)}" "$@"
