#!/bin/sh
# Builds the project, runs the benchmark program and valgrind's instruction
# counts and prints the table; with TARNWICK_WRITE_DOCS=1 writes it into
# docs/performance.md and the kernel builds' into docs/kernels.md.
#
#   bench/run.sh        (in ${BUILD_DIR:-build}, set up if missing)
#
# Writes into BUILD_DIR/bench-results: benchmark.json (Google Benchmark's
# medians and spreads), callgrind.* (the counts), table.md and table.json.
# REPETITIONS (default 20) sets the repetitions behind each median;
# BENCH_CPU pins the run to that processor.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
repetitions=${REPETITIONS:-20}

"$top/scripts/deps.sh" valgrind python3
tarnwick_root=$top
. "$top/scripts/lib.sh"
tarnwick_configure "$build"
ninja -C "$build"
if [ ! -x "$build/bench/tarnwick-bench" ]; then
  echo "The benchmark was not built: it needs libbenchmark-dev and" \
    "libgstreamer1.0-dev (gstreamer-check-1.0)." >&2
  exit 1
fi

# BENCH_CPU pins the run to one processor. Not by default: on a shared
# virtual machine a pinned processor that the host keeps busy spoils the
# whole run, while short repetitions spread over the run in random order
# let the medians shrug off such spells.
pin=
if [ -n "${BENCH_CPU:-}" ]; then
  pin="taskset -c $BENCH_CPU"
fi

out=$build/bench-results
rm -rf "$out"
mkdir -p "$out"

# run_bench BUILD NAME [OPTIONS]: the benchmark program of BUILD into
# $out/NAME.json and NAME.txt.
run_bench () {
  _build=$1
  _name=$2
  shift 2
  $pin "$_build/bench/tarnwick-bench" "$@" \
    --benchmark_repetitions="$repetitions" \
    --benchmark_min_time=0.03 \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$_name.json" --benchmark_out_format=json \
    >"$out/$_name.txt"
}

echo "Running the benchmark ($repetitions repetitions, about a minute)..." >&2
run_bench "$build" benchmark

# The kernels once more from a build with link-time optimisation, which
# sees across files (and once saw through the interpolator's weights): the
# figures must hold there too.
lto=$build-lto
echo "Running the kernel benchmarks of an LTO build ($lto)..." >&2
tarnwick_configure "$lto" -Db_lto=true -Dtests=disabled -Dexamples=disabled
ninja -C "$lto" >/dev/null
run_bench "$lto" benchmark-lto --benchmark_filter='^kernel/'

# Instructions of the kernel functions alone, about a million input samples
# per count.
if command -v valgrind >/dev/null 2>&1; then
  echo "Counting instructions with callgrind..." >&2
  for kernel in upsample_2x downsample_2x; do
    for n in 160 320 640 65536; do
      repeats=$((1048576 / n))
      valgrind --tool=callgrind --collect-atstart=no \
        --toggle-collect="${kernel}_kernel*" \
        --callgrind-out-file="$out/callgrind.$kernel.$n.$repeats" \
        "$build/bench/tarnwick-kernel-loop" "$kernel" "$n" "$repeats" \
        >/dev/null 2>"$out/callgrind.$kernel.$n.log"
      valgrind --tool=callgrind --collect-atstart=no \
        --toggle-collect="*${kernel}_scalar*" \
        --callgrind-out-file="$out/callgrind.scalar-$kernel.$n.$repeats" \
        "$build/bench/tarnwick-kernel-loop" "$kernel" "$n" "$repeats" scalar \
        >/dev/null 2>"$out/callgrind.scalar-$kernel.$n.log"
    done
  done
else
  echo "valgrind not found: the table has no instruction counts." >&2
fi

python3 "$top/bench/table.py" "$out" "$top/docs/performance.md"
python3 "$top/bench/kernel_builds_table.py" "$out" --write "$top/docs/kernels.md"
