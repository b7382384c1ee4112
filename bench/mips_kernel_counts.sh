#!/bin/bash
# Instructions per input sample of the two kernels on 32-bit MIPS, counted
# under qemu-mipsel, and the table of docs/kernels.md.
#
#   bench/mips_kernel_counts.sh [--write]
#
# Compiles src/ratekernels.cpp and src/interpolator_weights.cpp with
# Debian's mipsel cross compiler and the flags of the meson build
# (debugoptimized, the kernel file's vectoriser options, no exceptions or
# RTTI), links them statically with bench/kernel_loop.cpp, and counts the
# instructions executed (qemu's in_asm and exec logs, bench/qemu_exec_count.py)
# in two runs of 1 and 3 calls on the same buffer: the difference is two
# calls, so the program's own start and end cancel. Per input sample at
# 4000 samples a call (the loops) and at 640 (a 20 ms buffer at 32000 Hz,
# the call's own cost included).
#
# BASE=REV adds the same counts of the kernels of that git revision, for
# comparison. With --write the table replaces the one between the markers
# in docs/kernels.md.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cxx=${MIPS_CXX:-mipsel-linux-gnu-g++}
"$top/scripts/deps.sh" g++-mipsel-linux-gnu qemu-user python3 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

flags=(-std=c++17 -O2 -g -ftree-vectorize -fvect-cost-model=dynamic
  -fno-exceptions -fno-rtti -fvisibility=hidden)

build () {   # build NAME SRC_DIR
  local name=$1 src=$2
  "$cxx" "${flags[@]}" -c "$src/ratekernels.cpp" -I"$src" -o "$work/$name-k.o"
  "$cxx" "${flags[@]}" -c "$src/interpolator_weights.cpp" -o "$work/$name-w.o"
  "$cxx" -std=c++17 -O2 -static -I"$src" -I"$top/bench" \
    "$top/bench/kernel_loop.cpp" "$work/$name-k.o" "$work/$name-w.o" \
    -o "$work/$name-loop"
}

count () {   # count NAME KERNEL SAMPLES REPEATS
  local log=$work/log
  qemu-mipsel -d in_asm,exec,nochain -D "$log" \
    "$work/$1-loop" "$2" "$3" "$4" >/dev/null
  python3 "$top/bench/qemu_exec_count.py" "$log"
  rm -f "$log"
}

per_sample () {   # per_sample NAME KERNEL SAMPLES
  local one three
  one=$(count "$1" "$2" "$3" 1)
  three=$(count "$1" "$2" "$3" 3)
  python3 -c "print(f'{($three - $one) / (2 * $3):.2f}')"
}

names=(current)
build current "$top/src"
if [ -n "${BASE:-}" ]; then
  mkdir -p "$work/base"
  for f in ratekernels.cpp ratekernels.h ratekernels_variants.h \
      interpolator_weights.cpp; do
    git -C "$top" show "$BASE:src/$f" >"$work/base/$f"
  done
  build base "$work/base"
  names=(base current)
fi

version=$("$cxx" --version | head -1)
qemu=$(qemu-mipsel --version | head -1)
table=$(
  echo "mipsel (mips32r2), $version, $qemu; instructions executed per input sample."
  echo
  header="| kernel | samples a call |"
  rule="|---|---:|"
  for name in "${names[@]}"; do
    if [ "$name" = base ]; then
      header+=" before ($(git -C "$top" rev-parse --short "$BASE")) |"
    else
      header+=" this tree |"
    fi
    rule+="---:|"
  done
  echo "$header"
  echo "$rule"
  for kernel in upsample_2x downsample_2x; do
    for n in 4000 640; do
      row="| $kernel | $n |"
      for name in "${names[@]}"; do
        row+=" $(per_sample "$name" "$kernel" "$n") |"
      done
      echo "$row"
    done
  done
)
echo "$table"

if [ "${1:-}" = --write ]; then
  python3 - "$top/docs/kernels.md" "mips-counts" "$table" <<'PY'
import sys
path, marker, table = sys.argv[1:4]
text = open(path).read()
begin, end = f"<!-- {marker}:begin -->", f"<!-- {marker}:end -->"
head, rest = text.split(begin, 1)
_, tail = rest.split(end, 1)
open(path, "w").write(f"{head}{begin}\n{table}\n{end}{tail}")
PY
fi
