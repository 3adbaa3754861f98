#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the tree: the
# filter with its SONAME links and version node, the static host library,
# the headers, fcsview (loading the installed filter, and nothing of the
# build tree when that is removed), its man page, the magic entry (beside
# the system's database), the shared-mime-info type (through gio), the JSON
# schema, the licence in the pkg-config files and the CMake package.
# Then builds a small C program against the filter and a small C++ program
# against the host library (which reads SHEET), each once with find_package
# and once with pkg-config.
# Usage: install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR HOST_CONSUMER_SOURCE_DIR SHEET
set -euo pipefail
build=$1
consumer=$2
host_consumer=$3
sheet=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

lib=$(find "$prefix" -name libfcsfilter.so.1 -print -quit)
[ -n "$lib" ] || fail "libfcsfilter.so.1 is not installed"
libdir=$(dirname "$lib")
[ -L "$lib" ] && [ -L "$libdir/libfcsfilter.so" ] || fail "the library's links are missing"
readelf -d "$lib" | grep -q 'SONAME.*\[libfcsfilter\.so\.1\]' || fail "the library has no SONAME libfcsfilter.so.1"
readelf -V "$lib" | grep -q 'Name: FCSFILTER_1\.0' || fail "the library has no version node FCSFILTER_1.0"
# The host library is static only, and its names stay hidden in whatever links it.
[ -f "$libdir/libfcshost.a" ] || fail "libfcshost.a is not installed"
[ -z "$(find "$prefix" -name 'libfcshost.so*')" ] || fail "a shared libfcshost is installed"
[[ $(nm -C --defined-only "$libdir/libfcshost.a") == *" T fcshost::read_sheet("* ]] ||
  fail "libfcshost.a does not define the host's functions"
for pc in fcsfilter fcshost; do
  grep -qx '# SPDX-License-Identifier: MIT' "$libdir/pkgconfig/$pc.pc" || fail "$pc.pc names no licence"
done
grep -qx '# SPDX-License-Identifier: MIT' "$libdir/cmake/fcsfilter/fcsfilterConfig.cmake" ||
  fail "the CMake package names no licence"
for f in include/fcsfilter.h include/fcshost/host.h include/fcshost/trace.h \
         share/man/man3/fcsfilter.3 share/man/man1/fcsview.1 share/fcsfilter/fcsfilter.magic \
         share/fcsfilter/fcsview.schema.json share/mime/packages/fcsfilter.xml bin/fcsview; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
"$prefix/bin/fcsview" --version | grep -qF "filter $lib " || fail "the installed fcsview does not load the installed filter"
readelf -d "$prefix/bin/fcsview" | grep -qE 'R(UN)?PATH' && fail "the installed fcsview keeps a run path"

# The installed magic beside the system's database names the sheet with its
# version, and leaves other files as they were.
magic=/usr/share/misc/magic:$prefix/share/fcsfilter/fcsfilter.magic
[ "$(file -b -m "$magic" "$sheet")" = "First Choice (Spreadsheet), version 7" ] ||
  fail "file with the installed magic does not name $sheet"
[ "$(file -b -m "$magic" "$0")" = "$(file -b "$0")" ] || fail "the installed magic changes what file says of a script"
# A sheet whose first body sector is lost is still a sheet, and damaged, as
# fcsview --identify and --check say.
cp "$sheet" "$work/ZEROED.SS"
dd if=/dev/zero of="$work/ZEROED.SS" bs=512 seek=1 count=1 conv=notrunc status=none
[ "$(file -b -m "$magic" "$work/ZEROED.SS")" = "First Choice (Spreadsheet), version 7, damaged" ] ||
  fail "file with the installed magic calls a damaged sheet $(file -b -m "$magic" "$work/ZEROED.SS")"
# The desktop calls a sheet named BUDGET.SS by its type, damaged or not,
# while a Scheme source named .ss stays Scheme: the magic decides between
# the two globs.
if command -v gio >/dev/null && command -v update-mime-database >/dev/null; then
  update-mime-database "$prefix/share/mime" 2>/dev/null
  cp "$sheet" "$work/BUDGET.SS"
  printf '(define (square x) (* x x))\n' >"$work/square.ss"
  type_of() {
    XDG_DATA_HOME=$work/no-home XDG_DATA_DIRS=$prefix/share:/usr/share \
      gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'
  }
  [ "$(type_of "$work/BUDGET.SS")" = application/x-first-choice-spreadsheet ] ||
    fail "the desktop calls BUDGET.SS $(type_of "$work/BUDGET.SS")"
  [ "$(type_of "$work/ZEROED.SS")" = application/x-first-choice-spreadsheet ] ||
    fail "the desktop calls a damaged BUDGET.SS $(type_of "$work/ZEROED.SS")"
  # Without a name to go by, the magic alone tells.
  cp "$work/ZEROED.SS" "$work/ZEROED"
  [ "$(type_of "$work/ZEROED")" = application/x-first-choice-spreadsheet ] ||
    fail "the desktop calls a damaged sheet without an extension $(type_of "$work/ZEROED")"
  [ "$(type_of "$work/square.ss")" = text/x-scheme ] ||
    fail "the desktop calls a Scheme source $(type_of "$work/square.ss")"
else
  echo "install: gio or update-mime-database missing, the desktop's file type is not checked" >&2
fi

cmake -S "$consumer" -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/with-cmake" >/dev/null
[ "$("$work/with-cmake/consumer")" = 1414 ] || fail "the find_package consumer does not run"

flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs fcsfilter)
cc -o "$work/with-pkg-config" "$consumer/main.c" $flags
[ "$(LD_LIBRARY_PATH=$libdir "$work/with-pkg-config")" = 1414 ] || fail "the pkg-config consumer does not run"
# The host library's programs print the sheet's texts and numbers.
expect_sheet() {
  local out
  out=$("$@") || fail "$1 does not read $sheet"
  for line in Rent 850 169.45 "due on the 1st"; do
    grep -qxF "$line" <<<"$out" || fail "$1 does not print \"$line\""
  done
}
cmake -S "$host_consumer" -B "$work/host-with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/host-with-cmake" >/dev/null
# A program built on the static host library finds the filter where the
# loader finds libraries (here the prefix is not in its cache).
LD_LIBRARY_PATH=$libdir expect_sheet "$work/host-with-cmake/host_consumer" "$sheet"

flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs fcshost)
c++ -std=c++20 -o "$work/host-with-pkg-config" "$host_consumer/main.cpp" $flags
LD_LIBRARY_PATH=$libdir expect_sheet "$work/host-with-pkg-config" "$sheet"
# Linked statically: the programs need no libfcshost at run time.
readelf -d "$work/host-with-pkg-config" | grep -q 'NEEDED.*libfcshost' && fail "the consumer needs a shared libfcshost"

# Without the installed filter, the installed fcsview says it cannot find
# one, and loads none from the build tree (unless the system has one).
rm "$libdir"/libfcsfilter.so*
status=0
out=$("$prefix/bin/fcsview" "$sheet" 2>&1) || status=$?
build_abs=$(cd "$build" && pwd)
grep -qF "$build_abs" <<<"$out" && fail "the installed fcsview loaded the build's filter: $out"
if ! ldconfig -p | grep -q 'libfcsfilter\.so\.1 '; then
  [ "$status" = 3 ] || fail "the installed fcsview without a filter exits $status, not 3: $out"
  grep -qF libfcsfilter.so.1 <<<"$out" || fail "the installed fcsview does not name the missing filter: $out"
fi
echo "install: libraries (the host static), headers, pkg-config, CMake package, fcsview, man page, magic entry and schema work"
