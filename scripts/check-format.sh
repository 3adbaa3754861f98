#!/usr/bin/env bash
# Checks that every C and C++ source of the tree is laid out as .clang-format
# says (clang-format --dry-run -Werror), naming each line that is not.
#   scripts/check-format.sh          check (scripts/test.sh runs it)
#   scripts/check-format.sh --fix    lay the sources out in place
# In a git checkout the sources are the files git knows and the new ones it
# does not ignore; elsewhere, every source outside the build folders.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh clang-format

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' sources < <(git ls-files -z --cached --others --exclude-standard \
    -- '*.c' '*.cpp' '*.h')
else
  mapfile -d '' sources < <(find . \( -name 'build*' -o -name '.git' -o -name node_modules \) \
    -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
fi
# A file git knows but that is deleted in the worktree is not checked.
existing=()
for f in "${sources[@]}"; do [ -f "$f" ] && existing+=("$f"); done

if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${existing[@]}"
elif ! clang-format --dry-run -Werror "${existing[@]}"; then
  echo "Sources not laid out as .clang-format says: scripts/check-format.sh --fix" >&2
  exit 1
fi
