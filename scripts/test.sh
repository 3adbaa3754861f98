#!/usr/bin/env bash
# Run every test on a fresh Debian machine: installs (as root) what the
# tests add to the build's packages, builds with scripts/setup.sh, runs the
# test suite, the browser tests (building the web viewer when build-web/ is
# missing) and the Python tests; then the Debian packages built and
# checked, built again in a clean chroot of Debian 12 with their
# autopkgtest there (about 2 minutes, from the Debian mirror), the
# sanitizer build of the suite and a short fuzzing run.
#   scripts/test.sh           everything
#   scripts/test.sh --quick   the test suite, browser and Python tests only
set -euo pipefail
cd "$(dirname "$0")/.."

# The layout of the C and C++ sources first: it takes a second.
scripts/check-format.sh

TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev file
  clang libclang-rt-14-dev valgrind
  python3-pytest python3-pandas python3-openpyxl python3-jsonschema
  python3-venv python3-build python3-setuptools python3-wheel mypy
  shared-mime-info libglib2.0-bin
  chromium emscripten nodejs
  build-essential dpkg-dev debhelper dh-python lintian debootstrap autopkgtest
)
scripts/install-packages.sh "${TEST_PACKAGES[@]}"

scripts/setup.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "${JOBS:-$(nproc)}"

# The browser viewer, built when a fresh tree has none.
if [ ! -d build-web/site ]; then
  scripts/build-web.sh
fi
tests/web/run.sh

# The Python package, with the interpreter it is built for (Debian's
# /usr/bin/python3 unless the build was told otherwise).
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "${BUILD_DIR:-build}/CMakeCache.txt")
PYTHONPATH="${BUILD_DIR:-build}/python" "${python:-/usr/bin/python3}" -m pytest -q -p no:cacheprovider python/tests

if [ "${1:-}" != "--quick" ]; then
  scripts/package.sh
  tests/packaging/deb_test.sh dist examples/budget.SS
  tests/packaging/chroot_build.sh build-chroot
  fuzz/ci.sh
fi
