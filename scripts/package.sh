#!/usr/bin/env bash
# Build the Python wheel and the Debian packages (libfcsfilter1,
# libfcsfilter-dev, fcsview, python3-fcsfilter) into dist/, then check the
# packages with lintian, which must report no error. Installs what is
# missing on a fresh Debian machine (as root): the build dependencies of
# debian/control, dpkg-dev, lintian and Python's build module.
#   scripts/package.sh
# Environment: JOBS (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh dpkg-dev debhelper dh-python lintian \
  python3-build python3-setuptools python3-wheel
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get build-dep -y -qq --no-install-recommends ./ >&2
fi

JOBS=${JOBS:-$(nproc)}
version=$(dpkg-parsechangelog -S Version)
project=$(sed -n 's/^project(fcsfilter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$version" = "$project" ] || {
  echo "package.sh: debian/changelog says $version, CMakeLists.txt $project" >&2
  exit 1
}

# The Debian packages, built from a copy of the tree (dpkg-buildpackage
# writes beside the source folder and into debian/).
work=build-deb
rm -rf "$work"
mkdir -p "$work/fcsfilter-$version" dist
tar -c --exclude-vcs --exclude='./build' --exclude='./build-*' --exclude='./dist' \
  --exclude='./_*' --exclude='__pycache__' . | tar -x -C "$work/fcsfilter-$version"
(cd "$work/fcsfilter-$version" &&
  DEB_BUILD_OPTIONS="parallel=$JOBS" dpkg-buildpackage -b -uc -us >../build.log 2>&1) || {
  tail -40 "$work/build.log" >&2
  exit 1
}

# The wheel, for the interpreter Debian's packages serve.
rm -f dist/fcsfilter-*.whl
CMAKE_BUILD_PARALLEL_LEVEL=$JOBS /usr/bin/python3 -m build --no-isolation --wheel \
  --outdir dist ./python >"$work/wheel.log" 2>&1 || {
  tail -40 "$work/wheel.log" >&2
  exit 1
}

rm -f dist/*.deb
cp "$work"/*.deb dist/
echo "package.sh: lintian on the packages" >&2
lintian --fail-on error --tag-display-limit 0 "$work"/*.changes
ls -1 dist/
