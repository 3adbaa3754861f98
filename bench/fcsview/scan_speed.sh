#!/usr/bin/env bash
# fcsview --scan against cat: both read a disk image of SIZE_MB megabytes
# (default 1024) of random bytes with a sheet every 100 MB, from the page
# cache, and the figures are MB/s of each (best of RUNS, default 3).
#   bench/fcsview/scan_speed.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
fcsview=$build/tools/fcsview/fcsview
sheet=$(dirname "$0")/../../examples/budget.SS
size_mb=${SIZE_MB:-1024}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
image=$work/disk.img

head -c $((size_mb << 20)) /dev/urandom >"$image"
for ((at = 0; at < size_mb; at += 100)); do
  dd if="$sheet" of="$image" bs=1M seek="$at" conv=notrunc status=none
done

best() {  # the least wall time of $runs runs of the command, in seconds
  local least=
  for ((i = 0; i < runs; i++)); do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    least=$(echo "$t1 - $t0" | bc -l | awk -v l="$least" '{ print (l == "" || $1 < l) ? $1 : l }')
  done
  echo "$least"
}
cat "$image" >/dev/null  # into the page cache
cat_s=$(best cat "$image")
scan_s=$(best "$fcsview" --scan --identify "$image")
found=$("$fcsview" --scan --identify "$image" | grep -c 'First Choice')
awk -v mb="$size_mb" -v c="$cat_s" -v s="$scan_s" -v n="$found" 'BEGIN {
  printf "image %d MB, %d sheets found\n", mb, n
  printf "cat            %8.0f MB/s\n", mb / c
  printf "fcsview --scan %8.0f MB/s (%.0f%% of cat)\n", mb / s, 100 * c / s
}'
