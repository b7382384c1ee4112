#!/usr/bin/env bash
# The reliability runs, each variant in a build folder of its own:
#   asan      the whole test suite and the examples built with
#             AddressSanitizer (leak detection on) and
#             UndefinedBehaviorSanitizer, gcc
#   tsan      the concurrency tests (stress, type registration) built with
#             ThreadSanitizer, clang
#   storm     the storm test (tests/storm.cpp) with STORM_OPERATIONS
#             operations (default 6000), plain build, leaks tracer on
#   memcheck  the test suite but the stress suite, the examples and
#             tarnwick-convert, under valgrind memcheck (the tool's files
#             over 2 GiB left out)
#   fuzz      the libFuzzer target for FUZZ_SECONDS (default 90)
# The suite includes the leaks-tracer check (tests/leak_check.cpp), the
# 32-thread stress test (tests/test_stress.cpp) and the storm test, which
# the asan variant runs with STORM_ASAN_OPERATIONS operations (default
# 1500). Give variant names as
# arguments to run only those. Installs the Debian packages it needs when
# missing. Prints the figures of the run at the end; exits non-zero if
# anything failed. With TARNWICK_WRITE_DOCS=1 the figures also replace what
# is between the markers of docs/reliability.md (CI leaves it unset, so a
# run never changes the tree).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$tarnwick_root"
root=$tarnwick_root
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(asan storm tsan memcheck fuzz)
fuzz_seconds=${FUZZ_SECONDS:-90}
storm_operations=${STORM_OPERATIONS:-6000}
storm_asan_operations=${STORM_ASAN_OPERATIONS:-1500}

scripts/deps.sh clang libclang-rt-14-dev valgrind

# GLib's slice allocator would hide leaks and races behind its magazines;
# a scanner process could not load an instrumented plugin.
export G_SLICE=always-malloc
export GST_REGISTRY_FORK=no

failed=()
figures=()

# with_test_env DIR TEST COMMAND...: runs COMMAND in the environment meson
# test gives TEST in DIR: the plugin folders (the build's and the few
# system plugins the tests use) and the registry.
with_test_env () {
  local dir=$1 name=$2 vars
  shift 2
  vars=$(meson introspect --tests "$dir" | python3 -c '
import json, sys
for test in json.load(sys.stdin):
    if test["name"] == sys.argv[1]:
        for key, value in test["env"].items():
            print(key + "=" + value)' "$name")
  [ -n "$vars" ] || { echo "no test '$name' in $dir" >&2; return 1; }
  local env_args
  mapfile -t env_args <<<"$vars"
  env "${env_args[@]}" "$@"
}

# The example application and the benchmark are not the plugin: the
# variants that only test the plugin leave them out. The asan and memcheck
# variants run the example programs too, the command-line tool through its
# test script: the script's own gst-launch-1.0 (uninstrumented) only makes
# input files, with the system's plugins.
no_extras="-Dexamples=disabled -Dbenchmarks=disabled"
examples_too="-Dbenchmarks=disabled"


run_asan () {
  local dir=build-asan ok
  # shellcheck disable=SC2086  # the options are words
  tarnwick_build $dir -Db_sanitize=address,undefined \
    -Dcpp_args=-fno-sanitize-recover=undefined $examples_too
  rm -f $dir/tests/registry.bin $dir/examples/registry.bin $dir/convert/registry.bin
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: test suite and examples"
  (
  tarnwick_sanitizer_env fast_unwind_on_malloc=0
  export TARNWICK_EXAMPLE_INSTRUMENTED=1
  # A fresh registry, scanned before the tests, so that the stress test's
  # threads load the plugin by their first use.
  with_test_env $dir stress $dir/tests/stress-tests --gtest_list_tests >/dev/null
  TARNWICK_STORM_OPERATIONS=$storm_asan_operations meson test -C $dir --print-errorlogs
  ) && ok=yes || ok=no
  if [ $ok = yes ]; then
    figures+=("ASan+UBSan: $(tarnwick_test_counts $dir)")
  else
    failed+=(asan)
  fi
  local log=$dir/meson-logs/testlog.txt
  figures+=("leaks tracer: $(grep -hE '^leaked objects:' $log | paste -sd ';' - | sed 's/;/; /g' || true)")
  figures+=("stress: $(grep -hE '^[0-9]+ threads, ' $log | head -1 || true)")
  figures+=("ASan $(grep -hE '^storm: ' $log | head -1 || true)")
}

run_storm () {
  local dir=build-storm
  # shellcheck disable=SC2086
  tarnwick_build $dir $no_extras
  echo "== storm: $storm_operations operations on streaming pipelines"
  if TARNWICK_STORM_OPERATIONS=$storm_operations meson test -C $dir --print-errorlogs storm; then
    :
  else
    failed+=(storm)
  fi
  figures+=("$(grep -hE '^storm: ' $dir/meson-logs/testlog.txt | head -1 || true)")
}

run_tsan () {
  local dir=build-tsan
  # shellcheck disable=SC2086
  CC=clang CXX=clang++ tarnwick_build $dir -Db_sanitize=thread -Db_lundef=false $no_extras
  echo "== ThreadSanitizer: concurrency tests"
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp
  local wrap=()
  # Kernels with more mmap randomisation than TSan expects make it stop
  # at start; it runs with address randomisation off.
  if with_test_env $dir stress $dir/tests/stress-tests --gtest_list_tests 2>&1 |
      grep -q 'unexpected memory mapping'; then
    wrap=(setarch "$(uname -m)" -R)
  fi
  # Listing the tests brought the registry up to date, so the stress test's
  # threads load the plugin by their first use.
  with_test_env $dir stress "${wrap[@]}" $dir/tests/stress-tests --gtest_list_tests >/dev/null
  if "${wrap[@]}" meson test -C $dir --print-errorlogs stress type-registration; then
    figures+=("TSan: $(tarnwick_test_counts $dir); no reports")
  else
    failed+=(tsan)
  fi
}

run_memcheck () {
  local dir=build-memcheck
  # shellcheck disable=SC2086
  tarnwick_build $dir $examples_too
  rm -f $dir/tests/registry.bin $dir/examples/registry.bin $dir/convert/registry.bin
  echo "== valgrind memcheck: test suite but the stress suite, the examples and tarnwick-convert"
  local memcheck="valgrind --tool=memcheck --leak-check=full \
--errors-for-leak-kinds=definite --num-callers=30 \
--suppressions=$root/tests/valgrind/gst.supp"
  # The tool's script checks the tool's own exit statuses and stderr:
  # memcheck reports with a status no run has (99) into files. Meson does
  # not pass its timeout multiplier to a test; the script's waits for the
  # tool scale by the same.
  local tool_logs=$root/$dir/meson-logs/convert-memcheck
  rm -rf "$tool_logs"
  mkdir -p "$tool_logs"
  local ok=yes counts
  # The tests' own waits for a state scale with meson's timeouts.
  local -x TARNWICK_TIMEOUT_MULTIPLIER=10
  meson test -C $dir --print-errorlogs --no-suite stress --no-suite examples --no-suite convert \
    --timeout-multiplier 10 --wrapper "$memcheck --error-exitcode=1" || ok=no
  counts=$(tarnwick_test_counts $dir)
  meson test -C $dir --print-errorlogs --timeout-multiplier 10 \
    --logbase testlog-app --wrapper "$memcheck --error-exitcode=1" \
    example-app convert-units || ok=no
  TARNWICK_EXAMPLE_WRAPPER="$memcheck --error-exitcode=99 --log-file=$tool_logs/%p.log" \
    TARNWICK_TIMEOUT_MULTIPLIER=10 \
    meson test -C $dir --print-errorlogs --timeout-multiplier 10 \
    --logbase testlog-convert convert || ok=no
  [ $ok = yes ] || failed+=(memcheck)
  local errors tool_errors tool_runs
  errors=$(cat $dir/meson-logs/testlog-valgrind.txt $dir/meson-logs/testlog-app-valgrind.txt |
    grep -hoE 'ERROR SUMMARY: [0-9]+ errors' | awk '{s += $3} END {print s + 0}' || true)
  tool_runs=$(find "$tool_logs" -name '*.log' | wc -l)
  tool_errors=$(cat "$tool_logs"/*.log 2>/dev/null |
    grep -hoE 'ERROR SUMMARY: [0-9]+ errors' | awk '{s += $3} END {print s + 0}' || true)
  figures+=("memcheck: $counts; $errors errors; examples: tarnwick-app 1 run, convert-units 1 run, tarnwick-convert $tool_runs runs, $tool_errors errors")
}

run_fuzz () {
  echo "== libFuzzer: $fuzz_seconds s"
  local dir=${FUZZ_BUILD_DIR:-build-fuzz}
  mkdir -p "$dir"
  local log=$dir/run.log rc=0
  scripts/fuzz.sh "$fuzz_seconds" >$log 2>&1 || rc=$?
  grep -E '^#[0-9]+ +(INITED|DONE)|^check failed|^==[0-9]+== *ERROR|^SUMMARY' $log || true
  if [ $rc -ne 0 ] || ! grep -q '^Done ' $log; then
    failed+=(fuzz)
    tail -60 $log
  fi
  local runs rate corpus seeds
  runs=$(awk '/^stat::number_of_executed_units:/ {print $2}' $log)
  rate=$(awk '/^stat::average_exec_per_sec:/ {print $2}' $log)
  corpus=$(find "$dir/corpus" -type f | wc -l)
  seeds=$(find fuzz/corpus -type f | wc -l)
  figures+=("fuzz: ${runs:-0} executions in $fuzz_seconds s (${rate:-0}/s), corpus $corpus inputs from $seeds seeds")
}

# Writes the figures, with what they were measured on, between the markers
# of docs/reliability.md.
write_docs () {
  local status="all passed"
  [ ${#failed[@]} -eq 0 ] || status="FAILED: ${failed[*]}"
  {
    echo "Variants ${variants[*]}: $1 s on $(nproc) cores; $(. /etc/os-release && echo "$PRETTY_NAME")," \
      "GStreamer $(pkg-config --modversion gstreamer-1.0), gcc $(gcc -dumpfullversion)," \
      "clang $(clang -dumpversion); source $(git rev-parse --short HEAD 2>/dev/null || echo '?')," \
      "$(date -u '+%Y-%m-%d %H:%M') UTC; $status."
    echo
    printf -- '- %s\n' "${figures[@]}"
  } | python3 tools/docfigures.py docs/reliability.md reliability scripts/reliability.sh
}

start=$(date +%s)
for v in "${variants[@]}"; do
  case $v in
    asan | storm | tsan | memcheck | fuzz) "run_$v" ;;
    *) echo "unknown variant: $v" >&2; exit 2 ;;
  esac
done

seconds=$(( $(date +%s) - start ))
echo
echo "== Reliability figures ($seconds s)"
printf '  %s\n' "${figures[@]}"
[ "${TARNWICK_WRITE_DOCS:-0}" != 1 ] || write_docs $seconds
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all passed"
