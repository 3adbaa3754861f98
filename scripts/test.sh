#!/usr/bin/env bash
# Run every test on a fresh Debian machine: installs what is missing (as
# root), builds, runs the test suite, then the sanitizer build of the suite
# and a short fuzzing run.
#   scripts/test.sh           everything
#   scripts/test.sh --quick   the test suite only
set -euo pipefail
cd "$(dirname "$0")/.."

# The layout of the C and C++ sources first: it takes a second.
scripts/check-format.sh
scripts/setup.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "${JOBS:-$(nproc)}"
# The browser viewer, when its web build is there (scripts/build-web.sh).
if [ -d build-web/site ]; then
  tests/web/run.sh
fi

# The Python package, with the interpreter it is built for (Debian's
# /usr/bin/python3 unless the build was told otherwise), when the build made it.
python_dir="${BUILD_DIR:-build}/python"
if [ -d "$python_dir/fcsfilter" ]; then
  python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "${BUILD_DIR:-build}/CMakeCache.txt")
  PYTHONPATH="$python_dir" "${python:-/usr/bin/python3}" -m pytest -q -p no:cacheprovider python/tests
else
  echo "Python package not built (no Python headers or pybind11): its tests are skipped" >&2
fi

if [ "${1:-}" != "--quick" ] && [ -x fuzz/ci.sh ]; then
  fuzz/ci.sh
fi
