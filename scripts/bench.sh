#!/usr/bin/env bash
# The benchmark command: how fast the filter and fcsview are, beside the
# tools people use instead. Not part of CI; takes a few minutes.
#   scripts/bench.sh            install what is missing (as root), build, measure
# Environment: BUILD_DIR (default build-bench), JOBS (default: all cores),
#   WORK (scratch folder, default a new one in /tmp, removed at the end),
#   ONLY=targets (section 6 alone), BASE_REV or BASE_BUILD (see 6).
#
# Prints, in this order:
#   1. the Google benchmarks (bench/filter, bench/fcsview);
#   2. instructions per value cell (callgrind) for the filter alone with a
#      minimal in-memory host, the reference host's share, and fcsview
#      --to FORMAT end to end for every format, on four shapes of sheet;
#   3. wall time (hyperfine) of fcsview --to csv beside catdoc's xls2csv
#      (and gnumeric's ssconvert and LibreOffice, when installed) on the
#      same cells, per cell and as ratios; each tool's CSV is checked;
#   4. XLSX beside libxlsxwriter writing the same cells on its own;
#   5. peak memory against the number of rows, and -j N over many files;
#   6. each target of the speed round, with the figure of the baseline
#      (BASE_REV, default 8553700: the tree the targets were set on, built
#      here from git; or BASE_BUILD, a Release build of it) beside this
#      tree's and the peers' from the same run, and this tree once more with
#      the C++ runtime linked in (FCS_STATIC_CXX_RUNTIME).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

PACKAGES=(
  cmake ninja-build g++ pkg-config libbenchmark-dev libfmt-dev libcli11-dev
  libxlsxwriter-dev libminizip-dev libexpat1-dev nlohmann-json3-dev libgtest-dev libgmock-dev
  valgrind hyperfine catdoc python3 python3-xlwt time strace
  python3-dev pybind11-dev python3-pandas
)
scripts/install-packages.sh "${PACKAGES[@]}"

BUILD_DIR=${BUILD_DIR:-build-bench}
JOBS=${JOBS:-$(nproc)}
# Release code with link-time optimisation; -g only adds the line tables
# that tell the parts apart.
release_build() {  # SOURCE BUILD [cmake options]
  local src=$1 dir=$2; shift 2
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DCMAKE_C_FLAGS=-g \
    -DFCS_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS" >/dev/null
}
release_build . "$BUILD_DIR" -DFCS_LTO=ON
B=$(cd "$BUILD_DIR" && pwd)
FCSVIEW=$B/tools/fcsview/fcsview
MAKE_SHEET=$B/bench/driver/bench_make_sheet
DRIVER=$B/bench/driver/bench_filter_driver
FLOOR=$B/bench/driver/bench_xlsx_floor
PY=/usr/bin/python3
SPLIT=$ROOT/bench/driver/callgrind_split.py

if [ -z "${WORK:-}" ]; then
  WORK=$(mktemp -d /tmp/fcsbench.XXXXXX)
  trap 'rm -rf "$WORK"' EXIT
fi
mkdir -p "$WORK"

section() { printf '\n==== %s ====\n' "$1"; }
# Instructions callgrind counts for a command (the whole process, or what the
# program marks with CALLGRIND_TOGGLE_COLLECT when $1 is "marked").
callgrind() {
  local out=$1; shift
  # valgrind's own options first, then the command
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>"$out.log" || {
    cat "$out.log" >&2; return 1; }
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out.log"
}
per() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", a / b }'; }

# The front end's figures (the sheet layer, the writers, the Python
# package), each beside the same figure of a baseline build when
# BASELINE_BUILD names one (a build folder of the commit to compare with,
# built as that commit's scripts/setup.sh builds): instructions per value
# cell of fcsview --to csv on values 1000 x 60, by part, and to_pandas
# beside fcsview --to csv | pandas.read_csv. `scripts/bench.sh --front-end`
# prints this block alone.
front_end() {
  section "Front end: per cell and Python, beside ${BASELINE_BUILD:-no baseline}"
  local builds=("new:$B") name dir f=$WORK/fe.values.fcs empty=$WORK/fe.empty.fcs cells=60000
  if [ -n "${BASELINE_BUILD:-}" ] && [ -x "$BASELINE_BUILD/tools/fcsview/fcsview" ]; then
    builds=("baseline:$(cd "$BASELINE_BUILD" && pwd)" "${builds[@]}")
  fi
  "$MAKE_SHEET" values 1000 60 "$f"
  "$MAKE_SHEET" values 0 0 "$empty"
  echo "fcsview --to csv, values 1000 x 60 ($cells value cells), instructions (callgrind):"
  local whole base
  for b in "${builds[@]}"; do
    name=${b%%:*} dir=${b#*:}
    whole=$(callgrind "$WORK/cg.fe.$name" "$dir/tools/fcsview/fcsview" --no-progress --to csv -o "$WORK/fe.$name.csv" "$f")
    base=$(callgrind "$WORK/cg.fe.$name.empty" "$dir/tools/fcsview/fcsview" --no-progress --to csv -o "$WORK/fe.$name.empty.csv" "$empty")
    printf '  %-9s whole process %5s/cell, net of an empty sheet %5s/cell (target: at most 400)\n' \
      "$name" "$(per "$whole" "$cells")" "$(per $((whole - base)) "$cells")"
    "$PY" "$SPLIT" "$WORK/cg.fe.$name" "$cells" | sed 's/^/  /'
  done
  if [ ${#builds[@]} -gt 1 ]; then
    cmp -s "$WORK/fe.baseline.csv" "$WORK/fe.new.csv" && echo "  (both CSVs byte for byte the same)" ||
      echo "  THE CSVs DIFFER"
  fi
  # The biggest sheet of 200 columns the format holds at this shape (its
  # blocks run out near 2,600 rows).
  "$MAKE_SHEET" values 2600 200 "$WORK/fe.pandas.fcs"
  echo
  echo "Python, values 2600 x 200 (targets: to_pandas at least 2x as fast as the peer,"
  echo "peak at most twice the frame, every row at least 1 M values/s):"
  for b in "${builds[@]}"; do
    name=${b%%:*} dir=${b#*:}
    [ -d "$dir/python/fcsfilter" ] || { echo "  $name: no Python package built"; continue; }
    echo "  $name:"
    PYTHONPATH=$dir/python "$PY" "$ROOT/python/bench/rows_bench.py" --fcsview "$dir/tools/fcsview/fcsview" \
      "$WORK/fe.pandas.fcs" | sed -n '2,/disk/p' | grep -v disk | sed 's/^/  /'
  done
}
if [ "${1:-}" = --front-end ]; then
  front_end
  exit 0
fi

echo "Machine: $(nproc) cores, $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1)"
echo "Build: $BUILD_DIR (Release), $(git rev-parse --short HEAD 2>/dev/null || echo '?')"

if [ "${ONLY:-}" != targets ]; then
# ---- 1. Google benchmarks ----------------------------------------------------
section "Google benchmarks"
"$B/bench/filter/filter_bench" --benchmark_min_time=0.2
"$B/bench/fcsview/fcsview_bench" --benchmark_min_time=0.2 --benchmark_filter='/1000$'

# ---- 2. Instructions per value cell -------------------------------------------
# A value cell is a body cell that holds a number or a text; the labels in
# row 0 and column 0 come along but are not counted.
section "Instructions per value cell (callgrind)"
SHAPES=("values 1000 60" "texts 1000 30" "wide 40 767" "shared 16 767")
FORMATS=(csv tsv json html table xlsx)
declare -A IR
# The fixed cost of a run (loading, the filter's open, the output file): an
# empty sheet through every format.
"$MAKE_SHEET" values 0 0 "$WORK/empty.fcs"
for fmt in "${FORMATS[@]}"; do
  IR[empty,$fmt]=$(callgrind "$WORK/cg.empty.$fmt" "$FCSVIEW" --no-progress --to "$fmt" -o "$WORK/out.$fmt" "$WORK/empty.fcs")
done
echo "A run on an empty sheet: $(for fmt in "${FORMATS[@]}"; do printf '%s %s  ' "$fmt" "$(printf "%'d" "${IR[empty,$fmt]}")"; done)"
for s in "${SHAPES[@]}"; do
  read -r shape rows cols <<<"$s"
  f=$WORK/$shape.fcs
  "$MAKE_SHEET" "$shape" "$rows" "$cols" "$f"
  cells=$((rows * cols))
  echo
  echo "-- $shape: $rows rows x $cols columns, $cells value cells, $(stat -c %s "$f") bytes"
  echo "  (a) filter alone, minimal in-memory host (open to close), by part:"
  callgrind "$WORK/cg.$shape.min" --collect-atstart=no "$DRIVER" "$f" >/dev/null
  "$PY" "$SPLIT" "$WORK/cg.$shape.min" "$cells"
  echo "  (b) the same read through the reference host, by part:"
  callgrind "$WORK/cg.$shape.ref" --collect-atstart=no "$DRIVER" --reference-host "$f" >/dev/null
  "$PY" "$SPLIT" "$WORK/cg.$shape.ref" "$cells"
  echo "  (c) fcsview --to FORMAT, the whole process (net: less the same run on an empty sheet):"
  for fmt in "${FORMATS[@]}"; do
    IR[$shape,$fmt]=$(callgrind "$WORK/cg.$shape.$fmt" "$FCSVIEW" --no-progress --to "$fmt" -o "$WORK/out.$fmt" "$f")
    printf '    %-6s %13s instructions %7s/cell  net %7s/cell\n' "$fmt" "$(printf "%'d" "${IR[$shape,$fmt]}")" \
      "$(per "${IR[$shape,$fmt]}" "$cells")" "$(per $((IR[$shape,$fmt] - IR[empty,$fmt])) "$cells")"
  done
  echo "  fcsview --to csv by part:"
  "$PY" "$SPLIT" "$WORK/cg.$shape.csv" "$cells"
done

echo
echo "Summary, instructions per value cell (fcsview: whole process):"
printf '  %-8s %8s' shape filter; for fmt in "${FORMATS[@]}"; do printf ' %7s' "$fmt"; done
printf ' %9s\n' "xlsx-floor"
RATIOS=()
for s in "${SHAPES[@]}"; do
  read -r shape rows cols <<<"$s"
  cells=$((rows * cols))
  floor=$(callgrind "$WORK/cg.$shape.floor" "$FLOOR" "$shape" "$rows" "$cols" "$WORK/floor.xlsx")
  printf '  %-8s %8s' "$shape" "$(per "$(sed -n 's/.*filter (libfcsfilter) *\([0-9,]*\).*/\1/p' \
    <("$PY" "$SPLIT" "$WORK/cg.$shape.min" "$cells") | tr -d ,)" "$cells")"
  for fmt in "${FORMATS[@]}"; do printf ' %7s' "$(per "${IR[$shape,$fmt]}" "$cells")"; done
  printf ' %9s\n' "$(per "$floor" "$cells")"
  RATIOS+=("$(printf '  %-8s' "$shape"; for fmt in tsv json html table; do
    printf ' %s/csv %.2f ' "$fmt" "$(awk -v a="${IR[$shape,$fmt]}" -v b="${IR[$shape,csv]}" 'BEGIN{print a/b}')"; done
    printf ' xlsx/floor %.2f' "$(awk -v a="${IR[$shape,xlsx]}" -v b="$floor" 'BEGIN{print a/b}')")")
done
echo "Ratios (targets: each format within 2x of csv; xlsx within 1.5x of libxlsxwriter alone):"
printf '%s\n' "${RATIOS[@]}"

# ---- 3. Side by side with the peers ---------------------------------------------
section "fcsview --to csv beside the peers (hyperfine, warm cache)"
rows=2600 cols=200
big=$WORK/big.fcs
"$MAKE_SHEET" values "$rows" "$cols" "$big" "$WORK/big.tsv"
"$PY" "$ROOT/bench/driver/write_xls.py" "$WORK/big.tsv" "$WORK/big.xls"
cells=$(((rows + 1) * (cols + 1) - 1))  # every cell written, labels included
echo "Sheet: $rows rows x $cols columns of numbers, with column and row labels ($cells cells)."
echo "The peers read another format: the same cells as a .xls (BIFF8) written by python3-xlwt;"
echo "ours reads the First Choice file. Compare per cell."
echo "  First Choice file: $(stat -c %s "$big") bytes; .xls: $(stat -c %s "$WORK/big.xls") bytes"

declare -A CMD
CMD[fcsview]="$FCSVIEW --no-progress --to csv -o $WORK/peer.fcsview.csv $big"
CMD[xls2csv]="xls2csv $WORK/big.xls > $WORK/peer.xls2csv.csv"
TOOLS=(fcsview xls2csv)
if command -v ssconvert >/dev/null; then
  CMD[ssconvert]="ssconvert -T Gnumeric_stf:stf_csv $WORK/big.xls $WORK/peer.ssconvert.csv"
  TOOLS+=(ssconvert)
fi
for office in libreoffice soffice; do
  if command -v "$office" >/dev/null; then
    mkdir -p "$WORK/lo"
    CMD[libreoffice]="$office --headless --convert-to csv --outdir $WORK/lo $WORK/big.xls >/dev/null && cp $WORK/lo/big.csv $WORK/peer.libreoffice.csv"
    TOOLS+=(libreoffice)
    break
  fi
done
hf=()
for t in "${TOOLS[@]}"; do
  bash -c "${CMD[$t]}"
  "$PY" "$ROOT/bench/driver/check_csv.py" "$WORK/peer.$t.csv" $((rows + 1)) $((cols + 1))
  hf+=(-n "$t" "${CMD[$t]}")
done
echo "Every tool's CSV holds $((rows + 1)) rows of $((cols + 1)) fields."
hyperfine --warmup 2 --min-runs 10 --export-json "$WORK/peers.json" "${hf[@]}" >/dev/null
"$PY" - "$WORK/peers.json" "$cells" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
cells = int(sys.argv[2])
ours = next(r for r in results if r["command"] == "fcsview")
print(f"  {'tool':12} {'median s':>9} {'ns/cell':>8} {'M cells/s':>10} {'time/ours':>10}")
for r in results:
    m = r["median"]
    ratio = m / ours["median"]
    print(f"  {r['command']:12} {m:9.4f} {1e9 * m / cells:8.1f} {cells / m / 1e6:10.2f} {ratio:10.1f}x")
EOF
hyperfine -N --warmup 2 --min-runs 10 --export-json "$WORK/cat.json" "cat $big" >/dev/null
"$PY" -c 'import json, sys; m = json.load(open(sys.argv[1]))["results"][0]["median"]
print(f"  reading the First Choice file once (cat): {m:.4f} s")' "$WORK/cat.json"

# ---- 4. XLSX beside its floor ----------------------------------------------------
section "XLSX beside libxlsxwriter alone (hyperfine)"
hyperfine --warmup 1 --min-runs 5 --export-json "$WORK/xlsx.json" \
  -n "fcsview --to xlsx" "$FCSVIEW --no-progress --to xlsx -o $WORK/big.xlsx $big" \
  -n "libxlsxwriter alone" "$FLOOR values $rows $cols $WORK/floor.xlsx" >/dev/null
"$PY" - "$WORK/xlsx.json" "$cells" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
cells = int(sys.argv[2])
for x in r:
    print(f"  {x['command']:22} {x['median']:8.4f} s {1e9 * x['median'] / cells:7.1f} ns/cell")
print(f"  ratio {r[0]['median'] / r[1]['median']:.2f} (target: at most 1.5)")
EOF

# ---- 5. Memory and parallel batches -----------------------------------------------
section "Peak memory against rows (fcsview --to csv)"
for r in 1000 8000 32000; do
  "$MAKE_SHEET" values "$r" 10 "$WORK/mem.fcs"
  kb=$( { /usr/bin/time -f %M "$FCSVIEW" --no-progress --to csv -o "$WORK/mem.csv" "$WORK/mem.fcs"; } 2>&1 )
  echo "  $r rows x 10 columns ($(stat -c %s "$WORK/mem.fcs") bytes, read into memory whole): $kb kB"
done

section "fcsview -j N over 60 files (1000 rows x 60 columns each)"
mkdir -p "$WORK/batch" "$WORK/batch-out"
for i in $(seq 1 60); do cp "$WORK/values.fcs" "$WORK/batch/s$i.fcs"; done
hf=()
for n in 1 2 4 8; do
  hf+=(-n "jobs $n" "$FCSVIEW --no-progress -t csv -d $WORK/batch-out -j $n $WORK/batch/s*.fcs")
done
hyperfine --warmup 1 --min-runs 5 --export-json "$WORK/jobs.json" "${hf[@]}" >/dev/null
"$PY" - "$WORK/jobs.json" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
for x in r:
    print(f"  {x['command']:6} {x['median']:8.4f} s  speed-up {r[0]['median'] / x['median']:4.1f}x")
EOF

fi  # ONLY

# ---- 6. The targets of the speed round, before and now ------------------------------
# The sheets of sections 2 and 3, when those did not run (ONLY=targets).
[ -e "$WORK/empty.fcs" ] || "$MAKE_SHEET" values 0 0 "$WORK/empty.fcs"
[ -e "$WORK/values.fcs" ] || "$MAKE_SHEET" values 1000 60 "$WORK/values.fcs"
big=$WORK/big.fcs
if [ ! -e "$WORK/big.xls" ]; then
  "$MAKE_SHEET" values 2600 200 "$big" "$WORK/big.tsv"
  "$PY" "$ROOT/bench/driver/write_xls.py" "$WORK/big.tsv" "$WORK/big.xls"
fi
section "Targets: the baseline (today) beside this tree (now), same run"
BASE_REV=${BASE_REV:-8553700}
if [ -n "${BASE_BUILD:-}" ]; then
  BB=$(cd "$BASE_BUILD" && pwd)
elif git cat-file -e "$BASE_REV^{commit}" 2>/dev/null; then
  mkdir -p "$WORK/base-src"
  git archive "$BASE_REV" | tar -x -C "$WORK/base-src"
  release_build "$WORK/base-src" "$WORK/base-build"
  BB=$WORK/base-build
else
  echo "  (no baseline: $BASE_REV is not in this repository and BASE_BUILD is not set)"
  BB=
fi
# This tree again with the C++ runtime in the program: a release build of
# its own, never what a distribution installs.
release_build . "$BUILD_DIR-static" -DFCS_LTO=ON -DFCS_STATIC_CXX_RUNTIME=ON
BS=$(cd "$BUILD_DIR-static" && pwd)
SIDES=(now static)
declare -A BUILD=([now]=$B [static]=$BS)
if [ -n "$BB" ]; then
  SIDES=(today now static)
  BUILD[today]=$BB
fi
echo "Baseline (today): ${BB:-none}; now: $(git rev-parse --short HEAD 2>/dev/null || echo '?');" \
  "static: now with FCS_STATIC_CXX_RUNTIME"

row() {  # LABEL TARGET VALUE...
  local label=$1 target=$2; shift 2
  printf '  %-44s' "$label"
  for v in "$@"; do printf ' %12s' "$v"; done
  printf '   %s\n' "$target"
}
printf '  %-44s' ""; for side in "${SIDES[@]}"; do printf ' %12s' "$side"; done; printf '   %s\n' "target"
group() { sed -n "s/.*\b$2=\([0-9]*\).*/\1/p" <<<"$1"; }

# Start-up: a one-cell sheet, and the same cell as .xls for xls2csv.
"$MAKE_SHEET" values 1 1 "$WORK/one.fcs" "$WORK/one.tsv"
"$PY" "$ROOT/bench/driver/write_xls.py" "$WORK/one.tsv" "$WORK/one.xls"
declare -A START
for side in "${SIDES[@]}"; do
  START[$side]=$(callgrind "$WORK/cg.one.$side" "${BUILD[$side]}/tools/fcsview/fcsview" --no-progress \
    --to csv -o "$WORK/one.$side.csv" "$WORK/one.fcs")
done
xls2csv_start=$(callgrind "$WORK/cg.one.xls2csv" xls2csv "$WORK/one.xls")
row "start-up, one-cell sheet to CSV (M instr)" "<= 1.5 M; xls2csv $(awk -v a="$xls2csv_start" 'BEGIN{printf "%.2f M", a/1e6}')" \
  $(for side in "${SIDES[@]}"; do awk -v a="${START[$side]}" 'BEGIN{printf "%.2f ", a/1e6}'; done)
hf=()
for side in "${SIDES[@]}"; do
  hf+=(-n "$side" "${BUILD[$side]}/tools/fcsview/fcsview --no-progress --to csv -o $WORK/one.$side.csv $WORK/one.fcs")
done
hf+=(-n xls2csv "xls2csv $WORK/one.xls")
hyperfine -N --warmup 5 --min-runs 50 --export-json "$WORK/start.json" "${hf[@]}" >/dev/null 2>&1
read -r -a START_MS <<<"$("$PY" -c 'import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
x = r["xls2csv"]
print(" ".join(f"{1000 * r[k]:.2f}" for k in sys.argv[2:]), f"{1000 * x:.2f}")' "$WORK/start.json" "${SIDES[@]}")"
row "start-up, median wall time (ms)" "no slower than xls2csv: ${START_MS[-1]} ms" "${START_MS[@]:0:${#SIDES[@]}}"

# Per cell, values 1000 x 60 to CSV, net of the run on an empty sheet.
cells=60000
declare -A NET
for side in "${SIDES[@]}"; do
  F=${BUILD[$side]}/tools/fcsview/fcsview
  callgrind "$WORK/cg.t.empty.$side" "$F" --no-progress --to csv -o "$WORK/t.csv" "$WORK/empty.fcs" >/dev/null
  callgrind "$WORK/cg.t.values.$side" "$F" --no-progress --to csv -o "$WORK/t.csv" "$WORK/values.fcs" >/dev/null
  e=$("$PY" "$SPLIT" --groups "$WORK/cg.t.empty.$side")
  v=$("$PY" "$SPLIT" --groups "$WORK/cg.t.values.$side")
  for g in total filter host fcsview runtime loader; do
    NET[$side,$g]=$(per $(($(group "$v" $g) - $(group "$e" $g))) $cells)
  done
done
for g in "total <= 400" "filter <= 150" "host <= 110" "fcsview -" "runtime -" "loader -"; do
  read -r name target <<<"$g"
  row "values 1000x60 to CSV, instr/cell: $name" "$target" $(for side in "${SIDES[@]}"; do echo "${NET[$side,$name]}"; done)
done

# 2600 x 200 to CSV beside xls2csv (the sheets of section 3).
hf=()
for side in "${SIDES[@]}"; do
  hf+=(-n "$side" "${BUILD[$side]}/tools/fcsview/fcsview --no-progress --to csv -o $WORK/big.$side.csv $big")
done
hf+=(-n xls2csv "xls2csv $WORK/big.xls > $WORK/big.xls2csv.csv")
hyperfine --warmup 2 --min-runs 10 --export-json "$WORK/bigpeer.json" "${hf[@]}" >/dev/null 2>&1
row "2600x200 to CSV, xls2csv's time / ours" ">= 5x" $("$PY" -c 'import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
x = r["xls2csv"]
print(" ".join(f"{x / r[k]:.1f}x" for k in sys.argv[2:]))' "$WORK/bigpeer.json" "${SIDES[@]}")

# Small files: 2,000 sheets of a few KB into a folder, -j 1 and -j 8; and
# the system calls of one run per file.
"$MAKE_SHEET" values 20 20 "$WORK/small.fcs"
mkdir -p "$WORK/small"
for i in $(seq 1 2000); do cp "$WORK/small.fcs" "$WORK/small/s$i.fcs"; done
hf=()
for side in "${SIDES[@]}"; do
  for j in 1 8; do
    hf+=(-n "$side $j" "${BUILD[$side]}/tools/fcsview/fcsview --no-progress -t csv -d $WORK/small-out -j $j $WORK/small")
  done
done
hyperfine --warmup 1 --min-runs 5 --prepare "rm -rf $WORK/small-out" --export-json "$WORK/small.json" \
  "${hf[@]}" >/dev/null 2>&1
row "2000 sheets of $(($(stat -c %s "$WORK/small.fcs") / 1024)) KB, -j 8 speed-up over -j 1" ">= 4x" $("$PY" -c 'import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
one, eight = (r[k + " 1"] for k in sys.argv[2:]), (r[k + " 8"] for k in sys.argv[2:])
print(" ".join(f"{a / b:.1f}x" for a, b in zip(one, eight)))' "$WORK/small.json" "${SIDES[@]}")
calls=()
for side in "${SIDES[@]}"; do
  rm -rf "$WORK/small-out"
  strace -f -c -o "$WORK/strace.$side" "${BUILD[$side]}/tools/fcsview/fcsview" --no-progress -t csv \
    -d "$WORK/small-out" -j 1 "$WORK/small" >/dev/null 2>&1 || true
  calls+=("$(awk '$NF == "total" { printf "%.1f", $4 / 2000 }' "$WORK/strace.$side")")
done
row "system calls per small file (-j 1, new outputs)" "what the safety rules need" "${calls[@]}"

# Python: to_pandas against fcsview --to csv | pandas.read_csv, and rows().
py=()
for side in "${SIDES[@]}"; do
  if [ "$side" = static ]; then  # the same package as now
    py+=(none)
    continue
  fi
  py+=("$(PYTHONPATH=${BUILD[$side]}/python "$PY" "$ROOT/bench/driver/python_speed.py" "$big" \
    "${BUILD[$side]}/tools/fcsview/fcsview" 2>/dev/null || echo "none")")
done
pyrow() {  # LABEL TARGET EXPRESSION
  row "$1" "$2" $(for line in "${py[@]}"; do "$PY" -c 'import sys
f = dict(kv.split("=") for kv in sys.argv[1].split())
print(eval(sys.argv[2], {}, {k: float(v) for k, v in f.items()}))' "$line" "$3" 2>/dev/null || echo -; done)
}
pyrow "2600x200: (csv | read_csv) / to_pandas" ">= 2x" 'f"{csv_read_csv / to_pandas:.1f}x"'
pyrow "2600x200: to_pandas peak growth / frame" "<= 2x" 'f"{peak_mb / frame_mb:.1f}x"'
pyrow "2600x200: rows(), M cells/s" ">= 1" 'f"{rows_cells_per_s / 1e6:.2f}"'

# Memory: peak of a one-cell CSV run (the base), and of 1000 x 60.
for what in one values; do
  row "peak memory, $what to CSV (MB)" "$([ $what = one ] && echo '<= 4 MB' || echo "<= base + $(($(stat -c %s "$WORK/$what.fcs") / 1024)) KB")" \
    $(for side in "${SIDES[@]}"; do
      { /usr/bin/time -f %M "${BUILD[$side]}/tools/fcsview/fcsview" --no-progress --to csv -o "$WORK/m.csv" "$WORK/$what.fcs"; } 2>&1 |
        awk '{ printf "%.1f ", $1 / 1024 }'
    done)
done

front_end

# ---- 7. Many small files ----------------------------------------------------------
# 2,000 sheets of a few kB converted into a directory with -j 1 and -j 8, into
# new outputs and over the outputs of the run before (target: -j 8 at least 4x
# faster than -j 1), and the system calls per file (strace -c -f): with the
# outputs in $WORK, and in a tmpfs (/dev/shm) where the file system's own
# costs (its journal, shared with whatever else runs) are the least. Each
# figure beside the same of another build when BASELINE_FCSVIEW names its
# fcsview (e.g. BASELINE_FCSVIEW=/path/to/main/build/tools/fcsview/fcsview).
small_files() {  # small_files FOLDER: the inputs and outputs go below FOLDER
  local dir=$1/fcsview-small n=2000 i b j run
  mkdir -p "$dir/in" "$dir/old"
  "$MAKE_SHEET" values 25 12 "$dir/sheet.fcs"
  for i in $(seq 1 "$n"); do cp "$dir/sheet.fcs" "$dir/in/s$i.fcs"; done
  echo "  $n sheets of $(stat -c %s "$dir/sheet.fcs") bytes (25 rows x 12 columns), outputs on" \
    "$(df -T "$dir" | awk 'NR == 2 { print $2 }') ($(findmnt -no OPTIONS -T "$dir" 2>/dev/null | head -1 || echo '?'))"
  local names=(this) builds=("$FCSVIEW")
  if [ -n "${BASELINE_FCSVIEW:-}" ] && [ -x "$BASELINE_FCSVIEW" ]; then
    names+=(baseline) builds+=("$BASELINE_FCSVIEW")
  fi
  local hf=()
  for b in "${!builds[@]}"; do
    run="${builds[$b]} --no-progress --to csv -d $dir/out $dir/in"
    for j in 1 8; do
      # The old outputs are moved aside, and removed at the end: removing
      # them between runs would have the file system busy freeing them.
      hf+=(-n "${names[$b]} new -j $j" --prepare "sh -c 'mv $dir/out $dir/old/\$\$ 2>/dev/null || :'"
        "$run -j $j")
    done
  done
  hyperfine -N --warmup 2 --min-runs 10 --export-json "$dir/new.json" "${hf[@]}" >/dev/null
  hf=()
  for b in "${!builds[@]}"; do
    run="${builds[$b]} --no-progress --to csv -d $dir/out $dir/in"
    for j in 1 8; do hf+=(-n "${names[$b]} over -j $j" "$run -j $j"); done
  done
  rm -rf "$dir/out" "$dir/old"
  "${builds[0]}" --no-progress --to csv -d "$dir/out" "$dir/in" 2>/dev/null
  hyperfine -N --warmup 2 --min-runs 10 --export-json "$dir/over.json" "${hf[@]}" >/dev/null
  # System calls per file, of the whole process, into new outputs and over them.
  for b in "${!builds[@]}"; do
    run="${builds[$b]} --no-progress --to csv -d $dir/out -j 1 $dir/in"
    rm -rf "$dir/out"
    strace -f -c -o "$dir/strace.${names[$b]}.new" $run 2>/dev/null
    strace -f -c -o "$dir/strace.${names[$b]}.over" $run 2>/dev/null
  done
  "$PY" - "$dir" "$n" "${names[@]}" <<'PYEOF'
import json, sys
folder, n, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
times = {}
for kind in ("new", "over"):
    for r in json.load(open(f"{folder}/{kind}.json"))["results"]:
        times[r["command"]] = r["median"]
def calls(name, kind):
    per = {}
    for line in open(f"{folder}/strace.{name}.{kind}"):
        f = line.split()
        if len(f) >= 5 and f[3].isdigit():
            per[f[-1]] = int(f[3])
    return per
print(f"  {'build':9} {'outputs':5} {'-j 1 s':>8} {'-j 8 s':>8} {'speed-up':>9} {'calls/file':>11}  (most: calls per file)")
for name in names:
    for kind in ("new", "over"):
        j1, j8 = times[f"{name} {kind} -j 1"], times[f"{name} {kind} -j 8"]
        per = calls(name, kind)
        total = per.pop("total", sum(per.values()))
        most = sorted(per.items(), key=lambda kv: -kv[1])[:6]
        print(f"  {name:9} {kind:5} {j1:8.3f} {j8:8.3f} {j1 / j8:8.1f}x {total / n:11.1f}  "
              + ", ".join(f"{k} {v / n:.1f}" for k, v in most))
print("  over/new at -j 1: " + ", ".join(
    f"{name} {times[f'{name} over -j 1'] / times[f'{name} new -j 1']:.2f}" for name in names)
    + "  (target: -j 8 at least 4x faster than -j 1)")
PYEOF
  rm -rf "$dir"
}
section "Many small files: 2,000 sheets of a few kB, --to csv -d DIR"
scripts/install-packages.sh strace
[ -n "${BASELINE_FCSVIEW:-}" ] ||
  echo "  (no baseline: set BASELINE_FCSVIEW to another build's fcsview to compare)"
small_files "$WORK"
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
  shm=$(mktemp -d /dev/shm/fcsbench.XXXXXX)
  small_files "$shm"
  rmdir "$shm"
fi
