#!/usr/bin/env bash
# Set up a fresh Debian machine and build the project into build/: the
# filter, the host library, fcsview and the Python package. Installs (as
# root) only what that build needs; scripts/test.sh adds what the tests
# need, and the tests and benchmarks are built whenever GoogleTest and
# Google Benchmark are installed.
#   scripts/setup.sh            install what is missing, configure, build
# Environment: BUILD_DIR (default build), JOBS (default: all cores),
# FCS_WERROR=ON (warnings of the library, host and tools as errors).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libcli11-dev libfmt-dev libxlsxwriter-dev libminizip-dev libexpat1-dev nlohmann-json3-dev nettle-dev
  python3 python3-dev pybind11-dev
)

scripts/install-packages.sh "${PACKAGES[@]}"

# The test suite and the benchmarks, when what they are built with is there.
with_tests=OFF
if dpkg-query -W -f='${Status}\n' libgtest-dev libgmock-dev libbenchmark-dev 2>/dev/null |
    grep -c "install ok installed" | grep -qx 3; then
  with_tests=ON
fi

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFCS_WERROR="${FCS_WERROR:-OFF}" \
  -DFCS_BUILD_TESTS="$with_tests" -DFCS_BUILD_BENCH="$with_tests" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
