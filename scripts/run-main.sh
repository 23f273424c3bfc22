#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on an embedded sample:
# two channels of the CAN interface library exchange frames over the simulated
# CAN bus, and the run prints how many arrived and how fast.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bash "$top/scripts/build.sh"
exec "$build/bin/kvxwin_bus_bench" "${1:-100000}"
