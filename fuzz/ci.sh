#!/usr/bin/env bash
# The sanitizer, fuzzing and memcheck stage of CI (scripts/test.sh calls it
# after the plain build and its test run). Any finding fails.
#
#  1. The whole test suite built with clang, AddressSanitizer and
#     UndefinedBehaviorSanitizer, run with ctest.
#  2. Every reproducer in fuzz/crashers/<target>/ run through its target, so
#     that a fixed finding stays fixed.
#  3. The fuzz targets side by side for FUZZ_SECONDS each, from the
#     committed corpus (fuzz/run.sh).
#  4. The plain build's test suite under valgrind memcheck.
#
# On a 2-core machine this takes about 10 minutes, most of it the build.
# Environment: ASAN_BUILD_DIR (default build-asan), PLAIN_BUILD_DIR (default
# build; configured and built when missing), JOBS (default: all cores),
# FUZZ_SECONDS (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

ASAN_BUILD_DIR=${ASAN_BUILD_DIR:-build-asan}
PLAIN_BUILD_DIR=${PLAIN_BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "== sanitizer build of the test suite ($ASAN_BUILD_DIR)"
CC=clang CXX=clang++ cmake -S . -B "$ASAN_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFCS_SANITIZE=address,undefined -DFCS_BUILD_FUZZ=ON -DFCS_BUILD_BENCH=OFF >/dev/null
cmake --build "$ASAN_BUILD_DIR" -j "$JOBS"
ctest --test-dir "$ASAN_BUILD_DIR" --output-on-failure -j "$JOBS"

echo "== reproducers of earlier findings"
for dir in fuzz/crashers/*/; do
  [ -d "$dir" ] || continue
  target=$(basename "$dir")
  mapfile -t inputs < <(find "$dir" -type f ! -name '*.md' | sort)
  [ ${#inputs[@]} -gt 0 ] || continue
  "$ASAN_BUILD_DIR/fuzz/fuzz_$target" "${inputs[@]}"
done

echo "== fuzzing, ${FUZZ_SECONDS}s per target"
BUILD_DIR=$ASAN_BUILD_DIR JOBS=$JOBS fuzz/run.sh "$FUZZ_SECONDS"

echo "== valgrind memcheck of the test suite ($PLAIN_BUILD_DIR)"
if [ ! -f "$PLAIN_BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$PLAIN_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$PLAIN_BUILD_DIR" -j "$JOBS"
JOBS=$JOBS tests/robustness/memcheck.sh "$PLAIN_BUILD_DIR"
