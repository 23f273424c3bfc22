#!/usr/bin/env bash
# Installs what is missing, then configures and builds the whole tree into
# build/ (or $BUILD_DIR). Extra arguments go to the CMake configure step.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}

bash "$top/scripts/install-deps.sh"
if [ ! -f "$build/build.ninja" ] || [ $# -gt 0 ]; then
  cmake -S "$top" -B "$build" -G Ninja "$@" >/dev/null
fi
# BUILD_TARGET builds one target (and what it needs) in place of the whole tree.
cmake --build "$build" ${BUILD_TARGET:+--target "$BUILD_TARGET"} -- -j "${JOBS:-$(nproc)}"
