#!/usr/bin/env bash
# The browser viewer's tests: headless Chromium against the web build.
# Needs the native build (fcsview, web_sheets) and the site in build-web/site.
set -euo pipefail
cd "$(dirname "$0")/../.."
export BUILD_DIR=${BUILD_DIR:-$PWD/build}
cmake --build "$BUILD_DIR" --target fcsview web_sheets >/dev/null
exec /usr/bin/python3 -m pytest -p no:cacheprovider -q tests/web "$@"
