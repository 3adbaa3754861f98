#!/usr/bin/env bash
# Builds the Debian packages in a fresh minimal chroot of the release they
# are for (debootstrap --variant=minbase bookworm), where nothing is
# installed but what Debian's build tools and debian/control's
# Build-Depends bring: a dependency the build uses and control does not
# name stops the build here, as it would on Debian's build machines. Then
# runs the packages' autopkgtest (debian/tests) in the same chroot, on the
# packages just built. Needs root (says so and passes without it),
# debootstrap, autopkgtest and the Debian mirror; takes about 90 seconds
# on 6 cores, most of it the build.
#   tests/packaging/chroot_build.sh [WORK_DIR]     (default build-chroot)
# Environment: FCS_DEBIAN_MIRROR (default http://deb.debian.org/debian),
# JOBS (default: all cores). Leaves the packages and the logs in WORK_DIR.
set -euo pipefail
cd "$(dirname "$0")/../.."
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "chroot_build: skipped (needs root for debootstrap and chroot)"
  exit 0
fi
scripts/install-packages.sh debootstrap autopkgtest dpkg-dev

work=$(realpath -m "${1:-build-chroot}")
root=$work/root
mirror=${FCS_DEBIAN_MIRROR:-http://deb.debian.org/debian}
release=bookworm
jobs=${JOBS:-$(nproc)}
version=$(dpkg-parsechangelog -S Version)

# What is mounted inside is unmounted whatever happens; a chroot whose
# build failed stays for a look until the next run.
mounted=()
cleanup() {
  local m
  for m in "${mounted[@]}"; do umount -l "$m" 2>/dev/null || true; done
}
trap cleanup EXIT
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

for m in "$root/proc" "$root/dev/pts"; do mountpoint -q "$m" && umount -l "$m"; done
rm -rf "$work"
mkdir -p "$work"
echo "chroot_build: debootstrap --variant=minbase $release" >&2
debootstrap --variant=minbase "$release" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
mount -t proc proc "$root/proc" && mounted+=("$root/proc")

# The source as package.sh copies it, unpacked where a builder without
# root's rights owns it (the packages need no root to build).
src=/build/fcsfilter-$version
copy_tree() {
  mkdir -p "$1"
  tar -c --exclude-vcs --exclude='./build' --exclude='./build-*' --exclude='./dist' \
    --exclude='./_*' --exclude='__pycache__' . | tar -x -C "$1"
}
copy_tree "$root$src"
copy_tree "$work/source"  # the tree the tests run in, as it was before the build
in_root useradd --create-home --uid 4242 builder
chown -R 4242:4242 "$root/build"

# Debian's build tools, then exactly the Build-Depends.
echo "chroot_build: the build tools and the Build-Depends" >&2
{
  in_root apt-get update -q &&
    in_root apt-get install -y -q --no-install-recommends build-essential dpkg-dev fakeroot &&
    in_root sh -c "cd $src && apt-get build-dep -y -q --no-install-recommends ./"
} >"$work/build-deps.log" 2>&1 || { tail -20 "$work/build-deps.log" >&2; fail "the Build-Depends do not install"; }

echo "chroot_build: dpkg-buildpackage -b" >&2
chroot --userspec=4242:4242 "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/builder \
  LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS="parallel=$jobs" \
  sh -c "cd $src && dpkg-buildpackage -b -uc -us" >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log" >&2; fail "the packages do not build in a clean $release (see $work/build.log)"; }
cp "$root"/build/*.deb "$work/"
ls "$work"/*.deb >&2

# autopkgtest on the packages just built, in the chroot they were built in
# (the chroot server cannot revert: this is its one run).
echo "chroot_build: autopkgtest" >&2
umount -l "$root/proc" && mounted=()
status=0
autopkgtest --output-dir "$work/autopkgtest" "$work"/*.deb "$work/source" -- chroot "$root" \
  >"$work/autopkgtest.log" 2>&1 || status=$?
# 2: a test was skipped (none is meant to be); 8: there were no tests.
[ "$status" -eq 0 ] || { tail -40 "$work/autopkgtest.log" >&2; fail "autopkgtest exits $status"; }
sed -n '/@@@@ summary/,/^autopkgtest /{/^autopkgtest /!p}' "$work/autopkgtest.log" >&2
# The chroot (1.3 GB) goes; the packages and the logs stay.
grep -qF " $root/" /proc/mounts && fail "something is still mounted in $root"
rm -rf "$root" "$work/source"
echo "chroot_build: the packages build in a clean $release and pass autopkgtest"
