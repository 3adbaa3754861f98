#!/usr/bin/env bash
# Counts what the set-up scripts install on a fresh Debian 12, for the
# README's table: in a chroot made with debootstrap --variant=minbase
# bookworm and brought up to date (bookworm-updates, bookworm-security),
# apt-get's packages, download and disk for scripts/setup.sh's list; then,
# with those installed, for what the tests add (scripts/test.sh's list and
# the packages of the scripts it runs). Needs root, debootstrap and the
# Debian mirror; takes a few minutes. Not run by CI.
#   scripts/count-packages.sh [WORK_DIR]     (default build-count)
# Environment: FCS_DEBIAN_MIRROR (default http://deb.debian.org/debian).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "count-packages: needs root (debootstrap, chroot)" >&2; exit 1; }
scripts/install-packages.sh debootstrap

work=$(realpath -m "${1:-build-count}")
root=$work/root
mirror=${FCS_DEBIAN_MIRROR:-http://deb.debian.org/debian}

# The packages a script installs: its arrays and its install-packages.sh
# lines (with their continuations).
packages_of() {
  awk '/^[A-Z_]*PACKAGES=\(/ { list = 1 }
       /^ *scripts\/install-packages\.sh [a-z]/ { call = 1 }
       list || call { print }
       list && /\)/ { list = 0 }
       call && !/\\$/ { call = 0 }' "$1" |
    sed -e 's/#.*//' -e 's/[A-Z_]*PACKAGES=(//' -e 's/scripts\/install-packages.sh//' \
      -e 's/"\${[A-Z_]*\[@\]}"//' -e 's/[()\\]//g' | tr -s ' \n' '\n' | grep -v '^$' | sort -u
}
mapfile -t setup < <(packages_of scripts/setup.sh)
mapfile -t tests < <(for s in scripts/test.sh scripts/check-format.sh scripts/build-web.sh \
  scripts/package.sh tests/packaging/chroot_build.sh; do packages_of "$s"; done | sort -u)

mounted=()
cleanup() {
  local m
  for m in "${mounted[@]}"; do umount -l "$m" 2>/dev/null || true; done
}
trap cleanup EXIT
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

mountpoint -q "$root/proc" && umount -l "$root/proc"
rm -rf "$work"
mkdir -p "$work"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; exit 1; }
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://security.debian.org/debian-security bookworm-security main
EOF
in_root apt-get update -q >"$work/apt.log" 2>&1
in_root apt-get upgrade -y -q >>"$work/apt.log" 2>&1
base=$(in_root dpkg-query -W -f='${Status}\n' | grep -c "install ok installed")

# One row of the table from apt-get's answer to an install it is not to do.
row() {  # NAME PACKAGE...
  local name=$1 answer; shift
  answer=$(in_root apt-get install --assume-no --no-install-recommends "$@" 2>&1 || true)
  echo "$answer" >>"$work/apt.log"
  printf '| %s | %s | %s | %s |\n' "$name" \
    "$(sed -n 's/.* \([0-9]*\) newly installed.*/\1/p' <<<"$answer")" \
    "$(sed -n 's/^Need to get \([0-9.,]* [kMG]B\).*/\1/p' <<<"$answer")" \
    "$(sed -n 's/^After this operation, \([0-9.,]* [kMG]B\).*/\1/p' <<<"$answer")"
}
echo "On $(date -u +%Y-%m-%d), a chroot of $base packages:"
echo "| on a fresh Debian 12 | packages | download | on disk |"
echo "|---|---:|---:|---:|"
row '`scripts/setup.sh`' "${setup[@]}"
in_root apt-get install -y -q --no-install-recommends "${setup[@]}" >>"$work/apt.log" 2>&1
row '`scripts/test.sh`, in addition' "${tests[@]}"
