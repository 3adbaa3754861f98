#!/usr/bin/env bash
# Build the fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and run every target for SECONDS. The targets
# run side by side, each for SECONDS, so the run takes about SECONDS.
#
#   fuzz/run.sh SECONDS
#
# Environment:
#   BUILD_DIR     build directory (default build-fuzz)
#   JOBS          build jobs (default 6)
#   FUZZ_WORKERS  processes per target, libFuzzer's -fork (default 1)
#
# Each target's working corpus grows in BUILD_DIR/fuzz-corpus/<target>,
# seeded from the committed fuzz/corpus/<target>; findings are written to
# BUILD_DIR/fuzz-findings/<target>/ and logs to BUILD_DIR/fuzz-logs/. The
# exit status is 0 when no target found anything. At the end each target's
# figures are printed: runs, coverage (cov, ft) and corpus size.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh SECONDS" >&2
  exit 2
fi
SECONDS_EACH=$1
BUILD_DIR=${BUILD_DIR:-build-fuzz}
JOBS=${JOBS:-6}
FUZZ_WORKERS=${FUZZ_WORKERS:-1}
TARGETS=(stream char_services check check_cost)
declare -A MAX_LEN=([stream]=16384 [char_services]=8192 [check]=16384 [check_cost]=4096)
# The checker reads the same sheets as the stream target: its tokens serve.
# check_cost's inputs are grown into files of up to 8 MB.
# check_cost's own bound is 0.5 s and 4 s a MB, up to 32.5 s at 8 MB.
declare -A TIMEOUT=([stream]=25 [char_services]=25 [check]=25 [check_cost]=60)
declare -A DICT=([stream]=stream [char_services]=char_services [check]=stream [check_cost]=stream)

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFCS_BUILD_FUZZ=ON -DFCS_SANITIZE=address,undefined >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TARGETS[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

pids=()
for t in "${TARGETS[@]}"; do
  corpus="$BUILD_DIR/fuzz-corpus/$t"
  findings="$BUILD_DIR/fuzz-findings/$t"
  mkdir -p "$corpus" "$findings" "$BUILD_DIR/fuzz-logs"
  fork=()
  [ "$FUZZ_WORKERS" -gt 1 ] && fork=(-fork="$FUZZ_WORKERS")
  "$BUILD_DIR/fuzz/fuzz_$t" "${fork[@]}" -max_total_time="$SECONDS_EACH" -timeout="${TIMEOUT[$t]}" \
    -max_len="${MAX_LEN[$t]}" -dict="fuzz/${DICT[$t]}.dict" -artifact_prefix="$findings/" \
    -print_final_stats=1 "$corpus" "fuzz/corpus/$t" \
    >"$BUILD_DIR/fuzz-logs/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!TARGETS[@]}"; do
  t=${TARGETS[$i]}
  if ! wait "${pids[$i]}"; then
    echo "fuzz_$t: FAILED, see $BUILD_DIR/fuzz-logs/$t.log" >&2
    status=1
  fi
done

for t in "${TARGETS[@]}"; do
  log="$BUILD_DIR/fuzz-logs/$t.log"
  corpus="$BUILD_DIR/fuzz-corpus/$t"
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  runs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")
  cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$last")
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(du -sb "$corpus" | cut -f1)
  found=$(find "$BUILD_DIR/fuzz-findings/$t" -type f | wc -l)
  echo "fuzz_$t: runs ${runs:-?}, cov ${cov:-?}, ft ${ft:-?}, corpus $files files / $bytes bytes, findings $found"
  [ "$found" -eq 0 ] || status=1
done
exit $status
