#!/usr/bin/env bash
# Builds the README's C and C++ examples from the README's own text against
# the build installed into a temporary prefix, and runs them: on the sample
# sheet, on a damaged sheet (where the checking example must say what
# fcsview --check says), and on what they must refuse with a message and
# status 1 (a missing file, a file of another format, no filter to load).
#   - the C example is the main of the fcsfilter(3) page's host, completed
#     with the rest of the page's example;
#   - the first C++ example (Using the host library from C++), with
#     pkg-config and with find_package;
#   - the second (Checking and rescuing damaged sheets), likewise.
# Usage: readme_examples.sh BUILD_DIR README MAN_PAGE SHEET DAMAGED_SHEET
set -euo pipefail
build=$1
readme=$2
page=$3
sheet=$(realpath "$4")
damaged=$(realpath "$5")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

here=$(dirname "$0")
# A block of the README (readme_block.sh), which must be there.
extract() {
  "$here/readme_block.sh" "$readme" "$@" >"$work/block"
  [ -s "$work/block" ] || fail "the README has no $2 block $3 under \"$1\""
  cat "$work/block"
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libfcsfilter.so.1 -print -quit)")
export PKG_CONFIG_PATH=$libdir/pkgconfig

# expect STATUS TEXT COMMAND...: the command exits STATUS and its output
# (both streams) holds TEXT.
expect() {
  local status=$1 text=$2 out got=0
  shift 2
  out=$("$@" 2>&1) || got=$?
  [ "$got" = "$status" ] || fail "$* exits $got, not $status: $out"
  grep -qF -- "$text" <<<"$out" || fail "$* does not say \"$text\": $out"
  grep -q 'terminate called' <<<"$out" && fail "$* ends in an uncaught exception: $out"
  return 0
}
cp "$readme" "$work/notes.txt"  # a file of another format

# ---- C: the page's example up to its main, then the README's main ----
sed -n '/^\.SH EXAMPLE/,$p' "$page" |
  sed -n '/^\/\* fcsdump\.c/,/^int main(/p' | sed '$d' |
  sed -e "s/\\\\(aq/'/g" -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\e/\\/g' >"$work/fcsdump.c"
grep -q '^static Entries entries_of' "$work/fcsdump.c" || fail "the page's example has no entries_of"
extract "## Using the filter from C" c 1 >>"$work/fcsdump.c"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$work/fcsdump" "$work/fcsdump.c" \
  $(pkg-config --cflags --libs fcsfilter) -ldl
LD_LIBRARY_PATH=$libdir "$work/fcsdump" "$sheet" >"$work/c.out" ||
  fail "the C example does not read the sample"
for line in $'1,0\tRent' $'1,1\t850' $'8,1\t1995-01-03' $'9,3\t14:15:00'; do
  grep -qxF "$line" "$work/c.out" || fail "the C example does not print \"$line\""
done
export LD_LIBRARY_PATH=$libdir
expect 1 "$work/missing.SS: No such file or directory" "$work/fcsdump" "$work/missing.SS"
expect 1 "notes.txt: not a First Choice (Spreadsheet) file" "$work/fcsdump" "$work/notes.txt"
unset LD_LIBRARY_PATH
if ! ldconfig -p | grep -q 'libfcsfilter\.so\.1 '; then
  expect 1 "libfcsfilter.so.1: cannot open shared object file" "$work/fcsdump" "$sheet"
fi

# ---- C++: the printing host and the checking host, each built twice ----
build_both() {  # NAME HEADING COMPONENT PKG
  mkdir -p "$work/$1"
  extract "$2" cpp "$5" >"$work/$1/main.cpp"
  # shellcheck disable=SC2046
  c++ -std=c++20 -Wall -Wextra -Werror -o "$work/$1-pkg-config" "$work/$1/main.cpp" \
    $(pkg-config --cflags --libs "$4")
  cat >"$work/$1/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project($1 LANGUAGES CXX)
find_package(fcsfilter 1 REQUIRED COMPONENTS $3)
add_executable($1 main.cpp)
target_link_libraries($1 PRIVATE fcsfilter::$3)
EOF
  cmake -S "$work/$1" -B "$work/$1/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/$1/build" >/dev/null
  cp "$work/$1/build/$1" "$work/$1-cmake"
}
build_both print "## Using the host library from C++" host fcshost 1
build_both check "### Checking and rescuing damaged sheets" check fcscheck 1

fcsview=$prefix/bin/fcsview
for how in pkg-config cmake; do
  print=$work/print-$how
  check=$work/check-$how
  out=$(LD_LIBRARY_PATH=$libdir "$print" "$sheet") || fail "the C++ example ($how) does not read the sample"
  for line in Rent 850 169.45 "due on the 1st"; do
    grep -qxF "$line" <<<"$out" || fail "the C++ example ($how) does not print \"$line\""
  done
  export LD_LIBRARY_PATH=$libdir
  expect 1 "$work/missing.SS: No such file or directory" "$print" "$work/missing.SS"
  expect 1 "notes.txt: not a First Choice spreadsheet" "$print" "$work/notes.txt"

  # The checking host says what fcsview --check says, and reads the sheet.
  for f in "$damaged" "$sheet" "$work/notes.txt"; do
    want=$("$fcsview" --check "$f") || true
    got=$("$check" "$f") || true
    [ "$(head -1 <<<"$got")" = "$want" ] ||
      fail "the checking example ($how) says \"$got\" where fcsview --check says \"$want\""
  done
  expect 0 " left out (" "$check" "$damaged"
  expect 1 "cannot open $work/missing.SS: No such file or directory" "$check" "$work/missing.SS"
  unset LD_LIBRARY_PATH
  if ! ldconfig -p | grep -q 'libfcsfilter\.so\.1 '; then
    expect 1 "cannot find libfcsfilter.so.1" "$print" "$sheet"
    expect 1 "cannot find libfcsfilter.so.1" "$check" "$sheet"
  fi
done
echo "readme_examples: the README's C and C++ examples build, read the sample and refuse as they say"
