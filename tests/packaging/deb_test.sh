#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh leaves in DIST: each
# holds what it should (copyright, changelog, the ldconfig trigger of the
# library, the C++ libraries static with hidden names), they unpack with dpkg -x into a scratch root where fcsview
# loads the scratch root's filter and reads SHEET and Python imports the
# package from there, and apt finds every dependency they name.
# Needs root and dpkg; says so and passes without them.
# Usage: deb_test.sh DIST SHEET
set -euo pipefail
dist=$(realpath "$1")
sheet=$(realpath "$2")
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null; then
  echo "deb_test: skipped (needs root and dpkg)"
  exit 0
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
packages=(libfcsfilter1 libfcsfilter-dev fcsview python3-fcsfilter)

debs=()
for p in "${packages[@]}"; do
  deb=$(find "$dist" -maxdepth 1 -name "${p}_*.deb" -print -quit)
  [ -n "$deb" ] || fail "$dist holds no package $p"
  debs+=("$deb")
  contents=$(dpkg-deb -c "$deb")
  for f in "usr/share/doc/$p/copyright" "usr/share/doc/$p/changelog.gz"; do
    grep -q " \./$f\$" <<<"$contents" || fail "$p has no $f"
  done
  dpkg-deb -x "$deb" "$root"
done
grep -qx 'License: MIT' "$root/usr/share/doc/libfcsfilter1/copyright" || fail "the copyright file names no MIT licence"
dpkg-deb --ctrl-tarfile "${debs[0]}" | tar -xO ./triggers | grep -qx 'activate-noawait ldconfig' ||
  fail "libfcsfilter1 does not trigger ldconfig"

lib=$root/usr/lib/$multiarch
for f in "$lib/libfcsfilter.so.1" "$lib/libfcsfilter.so" "$lib/libfcshost.a" "$lib/pkgconfig/fcshost.pc" \
         "$lib/libfcscheck.a" "$lib/libfcscheck_host.a" "$lib/pkgconfig/fcscheck.pc" \
         "$root/usr/include/fcscheck/check.h" "$root/usr/include/fcscheck/rescue.h" \
         "$root/usr/include/fcscheck/host.h" \
         "$lib/cmake/fcsfilter/fcsfilterConfig.cmake" "$root/usr/include/fcsfilter.h" \
         "$root/usr/include/fcshost/host.h" "$root/usr/share/man/man3/fcsfilter.3.gz" \
         "$root/usr/share/man/man1/fcsview.1.gz" "$root/usr/share/fcsfilter/fcsfilter.magic" \
         "$root/usr/share/fcsfilter/fcsview.schema.json" "$root/usr/share/mime/packages/fcsfilter.xml"; do
  [ -e "$f" ] || fail "${f#"$root"} is in no package"
done

# The C++ libraries are static only, with hidden names: each program keeps
# the copy it was built with, and exports none of it.
[ -z "$(find "$root" -name 'libfcshost.so*' -o -name 'libfcscheck*.so*')" ] ||
  fail "a C++ library is packaged as a shared library"
for a in libfcshost.a libfcscheck.a libfcscheck_host.a; do
  if readelf -sW "$lib/$a" | awk '$5 == "GLOBAL" && $7 != "UND" && $4 == "FUNC"' | grep -qv HIDDEN; then
    fail "$a defines functions that are not hidden"
  fi
done

# fcsview from the scratch root: the filter beside it in its prefix, the sheet read.
"$root/usr/bin/fcsview" --version | grep -qF "filter $lib/libfcsfilter.so.1 " ||
  fail "the packaged fcsview does not load the packaged filter"
"$root/usr/bin/fcsview" --to csv "$sheet" | grep -qx 'Rent,850,850,850,2550,due on the 1st' ||
  fail "the packaged fcsview does not read $sheet"
[ "$(file -b -m "/usr/share/misc/magic:$root/usr/share/fcsfilter/fcsfilter.magic" "$sheet")" = \
  "First Choice (Spreadsheet), version 7" ] || fail "the packaged magic does not name $sheet"

# Python imports the packaged module, with the filter in its extension.
out=$(cd "$root" && PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c '
import sys, fcsfilter
print(fcsfilter.__file__)
print(next(fcsfilter.open(sys.argv[1]).rows(rows=1)))' "$sheet") || fail "the packaged Python module does not import"
[ "$(head -1 <<<"$out")" = "$root/usr/lib/python3/dist-packages/fcsfilter/__init__.py" ] ||
  fail "Python imported fcsfilter from elsewhere: $out"
grep -qF "(Label('Rent'), 850.0" <<<"$out" || fail "the packaged Python module does not read $sheet: $out"

# Every library the programs need is found, and apt can satisfy every Depends.
for f in "$root/usr/bin/fcsview" "$lib/libfcsfilter.so.1" "$root"/usr/lib/python3/dist-packages/fcsfilter/_core*.so; do
  if LD_LIBRARY_PATH=$lib ldd "$f" | grep -q 'not found'; then
    fail "${f#"$root"} needs a library that is not there: $(ldd "$f" | grep 'not found')"
  fi
done
apt-get install --simulate --no-install-recommends "${debs[@]}" >"$root/apt.log" 2>&1 ||
  { cat "$root/apt.log" >&2; fail "apt cannot satisfy the packages' dependencies"; }
echo "deb_test: ${packages[*]} unpack, run and resolve"
