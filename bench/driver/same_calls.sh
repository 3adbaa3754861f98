#!/usr/bin/env bash
# Checks that two builds make the same host calls on a set of sheets: the
# filter's every call to a minimal host (file operations, output routines,
# with records, texts and answers; bench_filter_driver --calls) and
# fcsview's trace through the reference host (--to trace); and that
# fcsview writes the same bytes in every other format (csv, tsv, json,
# html, table, xlsx, ss) and the same messages.
#
#   bench/driver/same_calls.sh OLD_BUILD NEW_BUILD [WORK]
#
# The sheets: the fuzz corpus and the examples, the benchmark shapes at small
# sizes, every cut of two of them, and byte-flipped copies of the corpus
# (the same ones every run). The call logs are made by NEW_BUILD's driver
# against each build's libfcsfilter in turn. Prints the number of sheets and
# the first difference, if any; exit status 1 when the builds differ.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OLD=$(cd "$1" && pwd)
NEW=$(cd "$2" && pwd)
WORK=${3:-$(mktemp -d /tmp/fcscalls.XXXXXX)}
mkdir -p "$WORK/sheets"
S=$WORK/sheets

cp "$ROOT"/fuzz/corpus/stream/* "$S/"
for f in "$ROOT"/examples/*.SS "$ROOT"/examples/*.fcs; do cp "$f" "$S/example-$(basename "$f")"; done
for shape in "values 40 6" "texts 33 5" "wide 3 767" "shared 16 40" "values 17 1" "texts 1 1"; do
  read -r name rows cols <<<"$shape"
  "$NEW/bench/driver/bench_make_sheet" "$name" "$rows" "$cols" "$S/shape-$name-$rows-$cols.fcs"
done
/usr/bin/python3 - "$S" <<'EOF'
import os, random, sys
d = sys.argv[1]
rng = random.Random(18)
names = sorted(os.listdir(d))
for cut in ("example-budget.SS", "shape-texts-33-5.fcs"):
    data = open(os.path.join(d, cut), "rb").read()
    for n in range(0, len(data), 7 if len(data) > 4000 else 1):
        open(os.path.join(d, f"cut-{cut}-{n}"), "wb").write(data[:n])
for name in names:
    data = open(os.path.join(d, name), "rb").read()
    if len(data) < 520:
        continue
    for k in range(12):
        b = bytearray(data)
        for _ in range(1 + k % 4):
            i = rng.randrange(512, len(b)) if k % 3 else rng.randrange(len(b))
            b[i] = rng.randrange(256)
        open(os.path.join(d, f"flip-{k}-{name}"), "wb").write(bytes(b))
EOF

count=0
for f in "$S"/*; do
  count=$((count + 1))
  for side in OLD NEW; do
    build=${!side}
    LD_LIBRARY_PATH=$build timeout 60 "$NEW/bench/driver/bench_filter_driver" --calls "$f" \
      >"$WORK/$side.calls" 2>&1 || echo "exit $?" >>"$WORK/$side.calls"
    timeout 60 "$build/tools/fcsview/fcsview" --no-progress --to trace "$f" \
      >"$WORK/$side.trace" 2>/dev/null || echo "exit $?" >>"$WORK/$side.trace"
    rm -rf "$WORK/$side.out"
    mkdir -p "$WORK/$side.out"
    (cd "$WORK/$side.out" && SOURCE_DATE_EPOCH=0 timeout 60 "$build/tools/fcsview/fcsview" \
      --no-progress --to csv,tsv,json,html,table,xlsx,ss -d . "$f" >stdout 2>stderr ||
      echo "exit $?" >>stderr)
  done
  if ! diff -r "$WORK/OLD.out" "$WORK/NEW.out" >/dev/null; then
    echo "$(basename "$f"): the outputs differ"
    diff -r "$WORK/OLD.out" "$WORK/NEW.out" | head -20
    exit 1
  fi
  for kind in calls trace; do
    if ! cmp -s "$WORK/OLD.$kind" "$WORK/NEW.$kind"; then
      echo "$(basename "$f"): the $kind differ"
      diff "$WORK/OLD.$kind" "$WORK/NEW.$kind" | head -20
      exit 1
    fi
  done
done
echo "$count sheets: the same calls, the same traces and the same outputs"
