#!/usr/bin/env bash
# Build the browser viewer: the filter, the reference host and fcsview's
# writers compiled to WebAssembly with Debian's Emscripten, offline. Leaves
# the site in build-web/site/ (index.html, viewer.js, viewer.css, fcsweb.js).
# Installs what is missing on a fresh Debian machine (as root), also what
# the browser tests need (Chromium, pytest).
# Environment: WEB_BUILD_DIR (default build-web), JOBS (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(emscripten nodejs cmake ninja-build libfmt-dev nlohmann-json3-dev chromium python3 python3-pytest)
scripts/install-packages.sh "${PACKAGES[@]}"

# Debian's emcc finds its own JavaScript modules (acorn) through NODE_PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
dir=${WEB_BUILD_DIR:-build-web}
mkdir -p "$dir"
if ! emcmake cmake -S web -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$dir/configure.log" 2>&1; then
  cat "$dir/configure.log" >&2
  exit 1
fi
cmake --build "$dir" -j "${JOBS:-$(nproc)}"
echo "build-web.sh: the site is in $dir/site ($(du -sh "$dir/site" | cut -f1))"
