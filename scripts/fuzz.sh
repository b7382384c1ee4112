#!/usr/bin/env bash
# Builds the libFuzzer target (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ (or $FUZZ_BUILD_DIR) and runs
# it for the given number of seconds (default 60), starting from the seed
# corpus in fuzz/corpus. New inputs go to build-fuzz/corpus, crashes to
# build-fuzz/artifacts. Exits non-zero on any crash, sanitizer report, leak
# or mismatch with the reference. Extra arguments go to libFuzzer.
#   scripts/fuzz.sh 300
#   scripts/fuzz.sh 60 -jobs=2 -workers=2
# To read a crashing input: TARNWICK_FUZZ_TRACE=1 build-fuzz/fuzz/tarnwick-fuzz FILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$tarnwick_root"
seconds=${1:-60}
shift || true

scripts/deps.sh clang libclang-rt-14-dev
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ tarnwick_build "$build_dir" -Dfuzzing=true -Dtests=disabled \
  -Db_sanitize=address,undefined -Db_lundef=false \
  -Dcpp_args=-fno-sanitize-recover=undefined

mkdir -p "$build_dir/corpus" "$build_dir/artifacts"
tarnwick_sanitizer_env
exec "$build_dir/fuzz/tarnwick-fuzz" -max_total_time="$seconds" -timeout=20 \
  -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$build_dir/artifacts/" "$@" \
  "$build_dir/corpus" fuzz/corpus
