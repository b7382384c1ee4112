#!/usr/bin/env bash
# Usage: scripts/refresh-docs.sh [GROUP...]
#
# Runs the writers of the documents' figures with TARNWICK_WRITE_DOCS=1, so
# that each rewrites its blocks (stamped with the commit they were measured
# on); then review `git diff docs/` and commit. GROUPs (default: all):
#   fixed        the deterministic figures, which CI compares: counts and
#                mipsel sizes (mips, sizes below), about 10 min
#   mips         bench/mips-counts.sh, packaging/debian-flags-counts.sh:
#                MIPS instruction counts
#   sizes        cross/release.sh and packaging/check.sh: stripped sizes
#   cross        cross/run.sh: the suite of every cross target, a few minutes
#   bench        bench/run.sh and bench/rss.py: timings and memory of this
#                machine, a few minutes
#   reliability  scripts/reliability.sh, about 5 min
#   response     tools/response/make-plots.sh: plots and delays
#   all          every group
# Build folders as the writers have them (BUILD_DIR, CROSS_BUILD_DIR,
# PACKAGING_BUILD_DIR). Stops at the first writer that fails.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$tarnwick_root"
export TARNWICK_WRITE_DOCS=1

groups=" ${*:-all} "
groups=${groups/ all / mips sizes cross bench reliability response }
groups=${groups/ fixed / mips sizes }
for g in $groups; do
  case $g in
    mips | sizes | cross | bench | reliability | response) ;;
    *) echo "unknown group: $g (see $0)" >&2; exit 2 ;;
  esac
done
# In this order whatever the arguments' order.
todo=()
for g in mips sizes cross bench reliability response; do
  [[ " $groups " != *" $g "* ]] || todo+=("$g")
done

for g in "${todo[@]}"; do
  echo "== refresh-docs: $g" >&2
  case $g in
    # mips-counts.sh also brings the default cross build up to date, whose
    # plugin cross/release.sh weighs too: it goes first.
    mips)
      bench/mips-counts.sh
      packaging/debian-flags-counts.sh ;;
    sizes)
      cross/release.sh
      packaging/check.sh ;;
    cross) cross/run.sh ;;
    bench)
      bench/run.sh
      bench/rss.py "${BUILD_DIR:-build}" docs/performance-mips.md ;;
    reliability) scripts/reliability.sh ;;
    response)
      tools/response/deps.sh
      tools/response/make-plots.sh ;;
  esac
done
python3 tools/docfigures.py --report
git status --short docs
