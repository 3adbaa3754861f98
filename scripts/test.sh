#!/usr/bin/env bash
# Run every test on a fresh Debian machine: installs what is missing (as
# root), builds, runs the test suite, then the sanitizer build of the suite
# and a short fuzzing run.
#   scripts/test.sh           everything
#   scripts/test.sh --quick   the test suite only
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "${JOBS:-$(nproc)}"

if [ "${1:-}" != "--quick" ] && [ -x fuzz/ci.sh ]; then
  fuzz/ci.sh
fi
