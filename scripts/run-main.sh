#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on an embedded sample.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bash "$top/scripts/build.sh"
bin=$build/bin
echo "built programs and libraries:"
ls "$bin"
