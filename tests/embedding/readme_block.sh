#!/bin/sh
# Prints the COUNTth code block fenced as LANG in the section HEADING of a
# Markdown file (the whole heading line, "## ..." or "### ..."), up to the
# next heading of that level or above.
#   readme_block.sh FILE HEADING LANG COUNT
set -eu
awk -v heading="$2" -v lang="$3" -v count="$4" '
  $0 == heading { inside = 1; level = index($0, " "); next }
  inside && /^#+ / && index($0, " ") <= level { inside = 0 }
  inside && !fenced && $0 == "```" lang { fenced = 1; n++; next }
  fenced && $0 == "```" { fenced = 0; next }
  fenced && inside && n == count { print }' "$1"
