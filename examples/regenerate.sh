#!/usr/bin/env bash
# Rebuilds the sample sheets of this folder (budget.SS, wide.fcs,
# damaged.fcs) from make_examples.cpp. BUILD_DIR names the build directory
# to use (default: build/ at the top of the repository).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here/.." -B "$build" -G Ninja
fi
cmake --build "$build" --target make_examples
"$build/examples/make_examples" "$here"
