#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the tree: the
# library with its SONAME link, the header, fcsview (loading the installed
# filter), its man page, the magic entry and the JSON schema. Then builds a small program
# against it, once with find_package and once with pkg-config.
# Usage: install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR
set -euo pipefail
build=$1
consumer=$2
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
for f in include/fcsfilter.h share/man/man3/fcsfilter.3 share/man/man1/fcsview.1 share/fcsfilter/fcsfilter.magic share/fcsfilter/fcsview.schema.json bin/fcsview; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
"$prefix/bin/fcsview" --version | grep -qF "filter $lib " || fail "the installed fcsview does not load the installed filter"

cmake -S "$consumer" -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/with-cmake" >/dev/null
[ "$("$work/with-cmake/consumer")" = 1414 ] || fail "the find_package consumer does not run"

flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs fcsfilter)
cc -o "$work/with-pkg-config" "$consumer/main.c" $flags
[ "$(LD_LIBRARY_PATH=$libdir "$work/with-pkg-config")" = 1414 ] || fail "the pkg-config consumer does not run"
echo "install: library, header, pkg-config, CMake package, fcsview, man page, magic entry and schema work"
