#!/usr/bin/env bash
# Usage: scripts/check-tasks.sh
#
# docs/tasks.md lists every task and the helpers they run: fails, naming
# them, when a script git tracks (a *.sh file or any executable file) is
# not named there by its path.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$tarnwick_root"

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-tasks: not a git checkout: NOT RUN"
  exit 0
fi
doc=docs/tasks.md
missing=()
while IFS= read -r path; do
  # The path as a word of its own: not the tail of a longer path.
  pattern="(^|[^[:alnum:]_./-])${path//./\\.}([^[:alnum:]_./-]|$)"
  grep -Eq "$pattern" "$doc" || missing+=("$path")
done < <({ git ls-files -- '*.sh'; git ls-files -s | awk '$1 == "100755" {print $4}'; } | sort -u)
if [ ${#missing[@]} -gt 0 ]; then
  printf "check-tasks: $doc names no %s\n" "${missing[@]}" >&2
  exit 1
fi
echo "check-tasks: $doc names every script of the tree"
