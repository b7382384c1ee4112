#!/bin/bash
# Usage: cross/run.sh [ARCH...]        (ARCH: mipsel, s390x; default both)
#
# Cross-builds the project for each ARCH with the cross file in this folder,
# runs the whole test suite under qemu user-mode emulation (meson test) and
# on mipsel the kernel tests of the DSP ASE build on qemu's models of cores
# with it, and checks the plugin: `file` must name the target's CPU, its
# disassembly must hold no floating-point instruction (on mipsel, nor a DSP
# ASE instruction outside the DSP build), and it must need no library but
# GStreamer, GLib and libc. Where bench/kernel-counts-ARCH.txt records the
# kernels' instructions per input sample, counts them again under qemu and
# fails when one is more than 3% above its record. Exits non-zero if
# anything fails.
#
# Installs the cross toolchain, qemu-user and mmdebstrap when missing, and
# makes each target root with make-target-root.sh in
# ${TARNWICK_TARGET_ROOTS:-/var/cache/tarnwick-target-roots}/ARCH, where it
# is kept for the next run. Build folders: ${CROSS_BUILD_DIR:-build-cross}/ARCH.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(mipsel s390x)
roots=$tarnwick_target_roots
builds=$(tarnwick_folder "${CROSS_BUILD_DIR:-$src/build-cross}")

# What `file` says about the plugin of each target.
declare -A expect_file=(
  [mipsel]=$tarnwick_mips_file
  [s390x]='ELF 64-bit MSB shared object, IBM S/390'
)
for a in "${archs[@]}"; do
  [ -n "${expect_file[$a]:-}" ] || { echo "cross: unknown target '$a'" >&2; exit 2; }
done

# Host tools, installed (with the native build's) only when one is missing.
tools=(mmdebstrap qemu-user file python3)
for a in "${archs[@]}"; do
  tools+=("g++-$a-linux-gnu" "binutils-$a-linux-gnu")
done
"$src/scripts/deps.sh" "${tools[@]}"

# The scan must find floating point where there is some, or its passing
# the plugin proves nothing.
fpu_control () {
  local a=$1 obj=$builds/fpu-control-$a.o
  printf 'double scale (int x, double g) { return x * g; }\n' |
    "$a-linux-gnu-gcc" -O2 -x c -c -o "$obj" -
  if "$here/scan-fpu.sh" "$obj" >/dev/null 2>&1; then
    echo "cross: $a: scan-fpu.sh misses the floating point in a control object" >&2
    return 1
  fi
}

# Likewise the DSP ASE scan must find an instruction of the ASE that GCC
# puts in ordinary code with -mdsp (an indexed load).
dsp_control () {
  local obj=$builds/dsp-control.o
  printf 'int load (const int *p, int i) { return p[i]; }\n' |
    mipsel-linux-gnu-gcc -O2 -mdsp -x c -c -o "$obj" -
  if "$here/scan-dsp.sh" "$obj" >/dev/null 2>&1; then
    echo "cross: scan-dsp.sh misses the DSP ASE in a control object" >&2
    return 1
  fi
}

# Likewise the NEEDED check must refuse a program that needs libstdc++.
needed_control () {
  local program=$1
  if "$here/check-needed.sh" "$program" >/dev/null 2>&1; then
    echo "cross: check-needed.sh passes $program, which needs the C++ runtime" >&2
    return 1
  fi
}

# The DSP ASE build of the kernels, where the build has one: qemu-user
# reports no ASE, so the dispatch never picks it and the suite above runs
# the fallback. The kernel tests call it directly on qemu's models of a
# revision 1 and a revision 2 core, and must die on a core without the ASE
# (or they ran another build).
dsp_tests () {
  local root=$1 build=$2 cpu
  local tests=(qemu-mipsel -L "$root" "$build/tests/kernel-tests")
  "${tests[@]}" --gtest_list_tests | grep '/dsp_' >/dev/null || return 0
  for cpu in 34Kf 74Kf; do
    echo "cross: the DSP ASE kernels under qemu-mipsel -cpu $cpu"
    QEMU_CPU=$cpu TARNWICK_TEST_EMULATED_BUILDS=dsp "${tests[@]}" \
      --gtest_brief=1 || return 1
  done
  if (QEMU_CPU=24Kf TARNWICK_TEST_EMULATED_BUILDS=dsp "${tests[@]}" \
      --gtest_filter='*dsp_up_random_full_range_seeded_whole'; exit $?) \
      >/dev/null 2>&1; then
    echo "cross: the DSP ASE kernels ran on a core without the ASE" >&2
    return 1
  fi
}

# A build for a board whose flags include the ASE (-march=34kc), where the
# DSP build is the plugin's only one: the kernel tests and the element's
# output digests under qemu's 34Kf. bench/mips_counts.py counts its
# pipelines too.
dsp_baseline_tests () {
  local override=$1 build=$2
  if [ ! -f "$build/build.ninja" ]; then
    rm -rf "$build"
    meson setup "$build" "$src" -Dtests=enabled -Dexamples=disabled \
      --cross-file "$here/mipsel-linux-gnu.ini" --cross-file "$override" \
      --cross-file "$here/mipsel-34kc.ini" || return 1
  fi
  ninja -C "$build" || return 1
  echo "cross: the -march=34kc build's kernel and digest tests under qemu-mipsel -cpu 34Kf"
  QEMU_CPU=34Kf meson test -C "$build" --no-rebuild --print-errorlogs \
    kernels digests
}

status=0
summary=()
for a in "${archs[@]}"; do
  start=$SECONDS
  root=$roots/$a
  build=$builds/$a
  "$here/make-target-root.sh" "$a" "$root"

  override=$builds/$a-sysroot.ini
  tarnwick_sysroot_file "$override" "$root"
  if [ ! -f "$build/build.ninja" ]; then
    rm -rf "$build"
    meson setup "$build" "$src" -Dtests=enabled \
      --cross-file "$here/$a-linux-gnu.ini" --cross-file "$override"
  fi
  ninja -C "$build"

  failures=()
  meson test -C "$build" --print-errorlogs || failures+=("meson test")
  if [ "$a" = mipsel ]; then
    dsp_tests "$root" "$build" || failures+=("DSP ASE kernels")
    dsp_baseline_tests "$override" "$builds/$a-34kc" ||
      failures+=("DSP ASE baseline build")
  fi

  plugin=$build/src/libgsttarnwick.so
  described=$(file -b "$plugin")
  echo "$plugin: $described"
  [[ $described == "${expect_file[$a]}"* ]] ||
    failures+=("file: expected '${expect_file[$a]}'")
  fpu_control "$a" || failures+=("scan-fpu control")
  "$here/scan-fpu.sh" "$plugin" || failures+=("scan-fpu")
  if [ "$a" = mipsel ]; then
    dsp_control || failures+=("scan-dsp control")
    "$here/scan-dsp.sh" "$plugin" || failures+=("scan-dsp")
  fi
  needed_control "$build/tests/kernel-tests" || failures+=("check-needed control")
  "$here/check-needed.sh" "$plugin" || failures+=("check-needed")
  if [ -f "$src/bench/kernel-counts-$a.txt" ]; then
    python3 "$src/bench/mips_counts.py" kernels "$build" "$root" --check ||
      failures+=("kernel instruction counts")
  fi

  # meson's results per test, and the GoogleTest cases inside them.
  counts=$(tarnwick_test_counts "$build")
  line="$a: $counts; $((SECONDS - start)) s"
  if [ ${#failures[@]} -gt 0 ]; then
    line+="; FAILED: $(IFS=,; echo "${failures[*]}")"
    status=1
  fi
  summary+=("$line")
done

printf 'cross: %s\n' "${summary[@]}"
exit $status
