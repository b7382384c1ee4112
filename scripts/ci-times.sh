#!/bin/bash
# Usage: scripts/ci-times.sh [--from LOG]
#
# A rehearsal of CI, timed: runs `bash .ci/run` (its output on the terminal
# and in ${CI_TIMES_DIR:-build-ci-times}/ci.log), then reports the whole
# run's time and each step's, from the lines "ci: step NAME: SECONDS s"
# that .ci/run prints, with the cores it had (nproc: taskset counts) and
# the machine's load at its start and end. With TARNWICK_WRITE_DOCS=1 the
# report goes into the `ci-times` block of docs/testing.md (timing, never
# compared). --from LOG reports an earlier run's log instead of running,
# e.g. a rehearsal from a fresh clone:
#
#   git clone . /tmp/ci-rehearsal && cd /tmp/ci-rehearsal &&
#     CI=true taskset -c 0,1 scripts/ci-times.sh
#   TARNWICK_WRITE_DOCS=1 scripts/ci-times.sh --from /tmp/ci-rehearsal/build-ci-times/ci.log
#
# Exits with .ci/run's status (or 1 when LOG shows a failed run).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$tarnwick_root"

load () { cut -d' ' -f1-3 /proc/loadavg; }
if [ "${1:-}" = --from ]; then
  log=$(realpath "${2:?--from needs a log}")
  rc=0
else
  out=$(tarnwick_folder "${CI_TIMES_DIR:-build-ci-times}")
  log=$out/ci.log
  {
    echo "ci-times: $(nproc) cores; load at the start $(load); CI=${CI:-unset}; $(date -u '+%Y-%m-%d %H:%M UTC')"
  } | tee "$log"
  start=$SECONDS
  rc=0
  # The run's own writers compare deterministic figures as in CI: no
  # switch of this script's reaches them.
  env -u TARNWICK_WRITE_DOCS bash .ci/run 2>&1 | tee -a "$log" || rc=${PIPESTATUS[0]}
  echo "ci-times: $((SECONDS - start)) s in all; load at the end $(load); exit $rc" | tee -a "$log"
fi

head=$(grep -m 1 '^ci-times: .* cores; ' "$log" || true)
tail=$(grep '^ci-times: .* s in all; ' "$log" | tail -n 1 || true)
[ -n "$head" ] && [ -n "$tail" ] ||
  { echo "ci-times: $log is not a log of scripts/ci-times.sh" >&2; exit 2; }
total=$(sed -n 's/^ci-times: \([0-9]*\) s in all.*/\1/p' <<<"$tail")
failed=$(sed -n 's/^ci: FAILED: step \([^ ]*\) .*/\1/p' "$log" | head -n 1)
if [ -n "$failed" ]; then
  result="FAILED at step $failed"
  [ $rc -ne 0 ] || rc=1
elif grep -q '^ci: passed in ' "$log"; then
  result=passed
else
  result="stopped before its end"
  [ $rc -ne 0 ] || rc=1
fi
report=$(
  end=${tail#ci-times: *s in all; }
  echo "${head#ci-times: }; ${end%; exit *}."
  echo "Result: $result, $total s ($((total / 60)) min $((total % 60)) s) from the start of \`.ci/run\` to its end."
  echo
  echo "| step | seconds |"
  echo "|---|---:|"
  sed -n 's/^ci: step \([^ ]*\): \([0-9]*\) s$/| \1 | \2 |/p' "$log"
  [ -z "$failed" ] || sed -n 's/^ci: FAILED: step \([^ ]*\) (exit [0-9]* after \([0-9]*\) s).*/| \1 (failed) | \2 |/p' "$log"
  echo "| all | $total |"
)
echo "$report"
echo "$report" | tarnwick_write_docs "$tarnwick_root/docs/testing.md" ci-times scripts/ci-times.sh \
  --inputs ".ci src tests scripts cross packaging bench fuzz examples tools meson.build meson_options.txt debian"
exit $rc
