#!/bin/bash
# Usage: bench/mips-counts.sh [--record]
#
# Counts guest instructions of the mipsel build under qemu-user: both
# kernels per input sample, the element per 20 ms buffer through GstHarness
# next to identity, the benchmark's floor element and audioresample
# (quality 4 and 0), and whole push-mode pipelines per input sample (20 ms
# and 8000-sample buffers, minus the same pipeline with identity) beside
# the floor element and the floor of the arithmetic, and where cross/run.sh
# made the -march=34kc build, the element's pipelines again there on qemu's
# 34Kf (the DSP ASE kernels). Prints the tables;
# writes them into docs/performance-mips.md with TARNWICK_WRITE_DOCS=1, and
# in CI compares the harness counts (exact to the instruction) with the
# document's. With --record it also records the figures that cross/run.sh
# checks (bench/kernel-counts-mipsel.txt, bench/pipeline-counts-mipsel.txt):
# do that after a change to the kernels or the element.
#
# Uses the cross build of cross/run.sh (${CROSS_BUILD_DIR:-build-cross}/mipsel),
# made with it when missing, and its target root.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"

top=$tarnwick_root
record=no
case ${1:-} in
  --record) record=yes ;;
  '') ;;
  *) echo "usage: $0 [--record]" >&2; exit 2 ;;
esac
build=${CROSS_BUILD_DIR:-$top/build-cross}/mipsel
root=$tarnwick_target_roots/mipsel

if [ ! -f "$build/build.ninja" ] || [ ! -d "$root" ]; then
  "$top/cross/run.sh" mipsel
fi
ninja -C "$build" >/dev/null
# The build for a board with the DSP ASE (cross/run.sh makes it beside the
# other), whose pipelines are counted on qemu's 34Kf.
if [ -f "$build-34kc/build.ninja" ]; then
  ninja -C "$build-34kc" >/dev/null
fi
if [ $record = yes ]; then
  python3 "$top/bench/mips_counts.py" kernels "$build" "$root" --record
fi
python3 "$top/bench/mips_counts.py" table "$build" "$root" \
  "$top/docs/performance-mips.md"
