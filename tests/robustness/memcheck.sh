#!/usr/bin/env bash
# Run the test suite of a build without sanitizers under valgrind memcheck:
# every test executable of the build once (a GoogleTest executable whole, in
# one process), with invalid reads and writes, uses of uninitialised values
# (the filter's block and records reach the host; a byte the filter did not
# fill shows up when the host looks at it) and leaks reported as errors.
# Any error fails.
#
#   tests/robustness/memcheck.sh BUILD_DIR
#
# Left out: tests whose names contain "Huge" (their tens of millions of
# steps take many minutes under valgrind; the sanitizer build runs them),
# and executables that define malloc themselves to count or fail
# allocations, since valgrind replaces the allocator too.
# Environment: JOBS (executables run side by side, default: all cores).
# Logs: BUILD_DIR/memcheck/<executable>.log
set -euo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: tests/robustness/memcheck.sh BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 1; }
if grep -q '^FCS_SANITIZE:STRING=.\+' "$build/CMakeCache.txt"; then
  echo "memcheck: $build is a sanitizer build; valgrind needs a build without" >&2
  exit 2
fi
logs="$build/memcheck"
rm -rf "$logs"
mkdir -p "$logs"

# One line per executable: working directory, then the command. GoogleTest
# executables (registered once per test) run whole; commands outside the
# build tree (compilers, cmake scripts) are not the project's code.
ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, shlex, sys
build = sys.argv[1]
seen = set()
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command")
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    if not command or "memcheck" in props.get("LABELS", []):
        continue
    exe = command[0]
    if not exe.startswith(build + "/") or exe in seen:
        continue
    seen.add(exe)
    gtest = any(a.startswith("--gtest_filter") for a in command[1:])
    args = [] if gtest else command[1:]
    print(props.get("WORKING_DIRECTORY", build) + "\t" + shlex.join([exe] + args))
' "$build" >"$logs/commands"

run_one() {
  local dir=$1 cmd=$2 exe name
  exe=${cmd%% *}
  name=$(basename "$exe")
  # grep reads all of nm's output: with -q it would stop at the first match
  # and nm, cut off, would fail the pipeline (pipefail).
  if nm --defined-only "$exe" 2>/dev/null | grep -E ' T (malloc|calloc)$' >/dev/null; then
    echo "memcheck: $name left out (it replaces the allocator)"
    return 0
  fi
  if (cd "$dir" && eval GTEST_FILTER="'-*Huge*'" valgrind --quiet --error-exitcode=99 \
        --leak-check=full --show-leak-kinds=definite,indirect \
        --errors-for-leak-kinds=definite,indirect --track-origins=yes "$cmd") \
        >"$logs/$name.log" 2>&1; then
    echo "memcheck: $name passed"
  else
    echo "memcheck: $name FAILED, see $logs/$name.log" >&2
    return 1
  fi
}

jobs=${JOBS:-$(nproc)}
status=0
running=0
while IFS=$'\t' read -r dir cmd; do
  run_one "$dir" "$cmd" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done <"$logs/commands"
for ((; running > 0; running--)); do wait -n || status=1; done
exit $status
