#!/usr/bin/env bash
# Usage: scripts/check-docs.sh [--all]
#
# Checks that the documents' figures are those of the tree. Every block
# must pass its writer's sanity check (tools/block_checks.py), timing ones
# too, which nothing else reads. Deterministic figures (tools/docfigures.py
# --fixed) are measured afresh and compared with the documents' blocks,
# their stamps aside; any difference fails, naming the document and the
# task that refreshes it. Timing figures are never compared: blocks
# measured before the last change to their inputs are listed as warnings.
#
#   1. tools/docfigures.py against a scratch document: writes, compares,
#      stamps, leaves documents alone without TARNWICK_WRITE_DOCS=1 and
#      unchanged ones untouched; its sanity check fails the emulated table
#      of a writer that read a shell for the emulator, and refuses to
#      write it.
#   2. Every block's sanity check (tools/docfigures.py --sanity).
#   3. The MIPS counts (bench/mips-counts.sh, on the cross build of
#      cross/run.sh, made when missing).
#   4. With --all, the mipsel sizes too: cross/release.sh and
#      packaging/check.sh. CI runs those anyway, with TARNWICK_CHECK_DOCS=1,
#      so they compare their own figures there.
#   5. The report of every block (tools/docfigures.py --report).
#
# First of all, scripts/check-tasks.sh: docs/tasks.md names every script,
# and every script it names exists.
#
# To refresh what fails: scripts/refresh-docs.sh fixed (or the task named).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$tarnwick_root"

all=no
case ${1:-} in
  --all) all=yes ;;
  '') ;;
  *) echo "usage: $0 [--all]" >&2; exit 2 ;;
esac

scripts/check-tasks.sh

# ------------------------------------------------------- the writer itself
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
doc=$scratch/doc.md
problems=()
expect () {  # expect WHAT STATUS WANTED-STATUS
  [ "$2" = "$3" ] || problems+=("$1: exit status $2, expected $3")
}
write () {  # write ENV... -- TEXT ARGS...: the writer's exit status
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  local text=$1
  shift
  printf '%b' "$text" | env -u CI -u TARNWICK_WRITE_DOCS -u TARNWICK_CHECK_DOCS \
    "${envs[@]}" python3 tools/docfigures.py "$doc" "$@" >/dev/null 2>"$scratch/err" || return $?
}
printf 'Before.\n<!-- n: begin (written by t.sh) -->\nold\n<!-- n: end -->\nAfter.\n' >"$doc"
cp "$doc" "$scratch/original"
rc=0; write -- '1\n2\n' n t.sh --fixed || rc=$?
expect "no switch" $rc 0
cmp -s "$doc" "$scratch/original" || problems+=("no switch: the document changed")
rc=0; write TARNWICK_WRITE_DOCS=1 -- '1\n2\n' n t.sh --fixed --inputs 'src meson.build' || rc=$?
expect "write" $rc 0
sed -n 3p "$doc" | grep -Eq '^_Measured on [0-9a-f]+( \(dirty\))? of src meson.build; deterministic' ||
  problems+=("write: no stamp of src meson.build: $(sed -n 3p "$doc")")
[ "$(sed -n '1p;4,5p;$p' "$doc")" = "$(printf 'Before.\n1\n2\nAfter.')" ] ||
  problems+=("write: the figures or the text around them are wrong")
touch -d @0 "$doc"
rc=0; write TARNWICK_WRITE_DOCS=1 -- '1\n2\n' n t.sh --fixed --inputs 'src meson.build' || rc=$?
[ "$(stat -c %Y "$doc")" = 0 ] || problems+=("write: an unchanged document was rewritten")
rc=0; write CI=true -- '1\n2\n' n t.sh --fixed || rc=$?
expect "check, same figures" $rc 0
rc=0; write TARNWICK_CHECK_DOCS=1 -- '1\n3\n' n t.sh --fixed || rc=$?
expect "check, other figures" $rc 1
grep -q "doc.md: the n figures (written by t.sh) differ.*TARNWICK_WRITE_DOCS=1 t.sh" "$scratch/err" ||
  problems+=("check: the message names no document and task: $(cat "$scratch/err")")
rc=0; write TARNWICK_WRITE_DOCS=1 -- '1\n' n t.sh || rc=$?
sed -n 3p "$doc" | grep -Eq ', [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} UTC; timing' ||
  problems+=("write: a timing block's stamp has no date: $(sed -n 3p "$doc")")
rc=0; write CI=true -- '9\n' n t.sh || rc=$?
expect "check, timing figures" $rc 0
# The sanity checks: the emulated table as cross/run.sh once wrote it, with
# a build-machine shell for the emulator, must fail; a real run's passes.
emulated () {  # emulated ROW-FORMAT: a document with a run of every target
  printf '<!-- emulated: begin (written by cross/run.sh) -->\n'
  printf '| target | emulator, CPU | kernels | results | s |\n|---|---|---|---|---:|\n'
  for t in mipsel:qemu-mipsel s390x:qemu-s390x armhf:qemu-arm armhf-neon:qemu-arm arm64:qemu-aarch64; do
    # shellcheck disable=SC2059 # the row's format
    printf "$1" "${t%%:*}" "${t#*:}"
  done
  printf '<!-- emulated: end -->\n'
}
counts='10 ok, 0 failed, 2 skipped; gtest cases: 513 passed, 0 failed, 1 skipped'
emulated "| %s | /usr/bin/sh, its default CPU | scalar | $counts | 5 |%.0s\n" >"$doc"
cp "$doc" "$scratch/original"
python3 tools/docfigures.py --sanity "$doc" >"$scratch/out" 2>&1 &&
  problems+=("sanity: the emulated table of a shell passes")
grep -q "FAILED .*emulated (cross/run.sh): mipsel: the emulator is not qemu" "$scratch/out" ||
  problems+=("sanity: the failure names no block and target: $(cat "$scratch/out")")
shell_rows=$(sed '1d;$d' "$doc")
rc=0; write TARNWICK_WRITE_DOCS=1 -- "$shell_rows" emulated cross/run.sh || rc=$?
expect "write, figures failing their check" $rc 1
cmp -s "$doc" "$scratch/original" || problems+=("write: figures failing their check were written")
emulated "| %s | %s, cortex-a9 | scalar | $counts | 5 |\n" >"$doc"
python3 tools/docfigures.py --sanity "$doc" >"$scratch/out" 2>&1 ||
  problems+=("sanity: a real run's emulated table fails: $(cat "$scratch/out")")
printf '<!-- n: begin (written by t.sh) -->\n1\n<!-- n: end -->\n' >"$doc"
python3 tools/docfigures.py --sanity "$doc" >/dev/null 2>&1 &&
  problems+=("sanity: a block without a check passes")
if [ ${#problems[@]} -gt 0 ]; then
  printf 'check-docs: tools/docfigures.py: %s\n' "${problems[@]}" >&2
  exit 1
fi
echo "check-docs: tools/docfigures.py writes, stamps, compares and checks the figures"

# --------------------------------------------------- every block's figures
if ! python3 tools/docfigures.py --sanity; then
  echo "check-docs: a block's figures fail its writer's sanity check (above)" >&2
  exit 1
fi

# ------------------------------------------------- deterministic figures
export TARNWICK_CHECK_DOCS=1
unset TARNWICK_WRITE_DOCS
bench/mips-counts.sh >/dev/null
if [ $all = yes ]; then
  cross/release.sh >/dev/null
  packaging/check.sh >/dev/null
fi

# ----------------------------------------------------------------- report
python3 tools/docfigures.py --report
