#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the tree: the
# filter and the host library with their SONAME links, the headers,
# fcsview (loading the installed filter), its man page, the magic entry and
# the JSON schema. Then builds a small C program against the filter and a
# small C++ program against the host library (which reads SHEET), each once
# with find_package and once with pkg-config.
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
hostlib=$libdir/libfcshost.so.1
[ -f "$hostlib" ] && [ -L "$hostlib" ] && [ -L "$libdir/libfcshost.so" ] || fail "libfcshost.so.1 or its links are missing"
readelf -d "$hostlib" | grep -q 'SONAME.*\[libfcshost\.so\.1\]' || fail "the host library has no SONAME libfcshost.so.1"
if nm -DC --defined-only "$hostlib" | grep -v ' fcshost::' | grep -q ' [TW] '; then
  fail "the host library exports names outside fcshost::"
fi
for f in include/fcsfilter.h include/fcshost/host.h include/fcshost/trace.h \
         share/man/man3/fcsfilter.3 share/man/man1/fcsview.1 share/fcsfilter/fcsfilter.magic \
         share/fcsfilter/fcsview.schema.json bin/fcsview; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
"$prefix/bin/fcsview" --version | grep -qF "filter $lib " || fail "the installed fcsview does not load the installed filter"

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
expect_sheet "$work/host-with-cmake/host_consumer" "$sheet"

flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs fcshost)
c++ -std=c++20 -o "$work/host-with-pkg-config" "$host_consumer/main.cpp" $flags
LD_LIBRARY_PATH=$libdir expect_sheet "$work/host-with-pkg-config" "$sheet"
echo "install: libraries, headers, pkg-config, CMake package, fcsview, man page, magic entry and schema work"
