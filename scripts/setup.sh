#!/usr/bin/env bash
# Set up a fresh Debian machine and build the project into build/.
#   scripts/setup.sh            install what is missing (as root), configure, build
# Environment: BUILD_DIR (default build), JOBS (default: all cores),
# FCS_WERROR=ON (warnings of the library, host and tools as errors).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build g++ pkg-config file
  clang libclang-rt-14-dev valgrind
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libfmt-dev libxlsxwriter-dev libminizip-dev libexpat1-dev nlohmann-json3-dev
  python3 python3-openpyxl chromium
  pybind11-dev python3-dev python3-pytest python3-pandas python3-jsonschema
)

scripts/install-packages.sh "${PACKAGES[@]}"

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFCS_WERROR="${FCS_WERROR:-OFF}" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
