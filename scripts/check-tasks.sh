#!/usr/bin/env bash
# Usage: scripts/check-tasks.sh
#
# docs/tasks.md lists every task and the helpers they run: fails, naming
# them, when a script git tracks (a *.sh or *.py file, or any executable
# file) is not named there by its path, or when a script it names (a word
# ending in .sh or .py) is no file git tracks.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$tarnwick_root"

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-tasks: not a git checkout: NOT RUN"
  exit 0
fi
doc=docs/tasks.md
tracked=$(git ls-files)
missing=()
while IFS= read -r path; do
  # The path as a word of its own: not the tail of a longer path.
  pattern="(^|[^[:alnum:]_./-])${path//./\\.}([^[:alnum:]_./-]|$)"
  grep -Eq "$pattern" "$doc" || missing+=("$path")
done < <({ git ls-files -- '*.sh' '*.py'; git ls-files -s | awk '$1 == "100755" {print $4}'; } | sort -u)
gone=()
while IFS= read -r path; do
  grep -Fqx -- "$path" <<<"$tracked" || gone+=("$path")
done < <(grep -oE '(^|[^[:alnum:]_./-])[[:alnum:]_./-]+\.(sh|py)([^[:alnum:]_./-]|$)' "$doc" |
  sed -E 's/^[^[:alnum:]_.]//; s/[^[:alnum:]_]$//' | sort -u)
if [ ${#missing[@]} -gt 0 ] || [ ${#gone[@]} -gt 0 ]; then
  [ ${#missing[@]} -eq 0 ] || printf "check-tasks: $doc names no %s\n" "${missing[@]}" >&2
  [ ${#gone[@]} -eq 0 ] || printf "check-tasks: $doc names %s, which is no file of the tree\n" "${gone[@]}" >&2
  exit 1
fi
echo "check-tasks: $doc names every script of the tree, and each script it names is one"
