#!/bin/bash
# Usage: cross/run.sh [TARGET...]
#   TARGET: mipsel, s390x, armhf, armhf-neon, arm64 (default all of them)
#
# Cross-builds the project for each TARGET with the cross files in this
# folder (armhf-neon: the armhf file, then armhf-neon.ini),
# runs the whole test suite under qemu user-mode emulation (meson test),
# and checks the plugin: `file` must name the target's CPU, its disassembly
# must hold no floating-point instruction and no call of software floating
# point, it must need no library but GStreamer, GLib and libc, and the
# kernels must be the vector build where the target's baseline has a vector
# unit where it pays (arm64) and the scalar one elsewhere (armhf-neon
# included: on 32-bit ARM no vector build pays); on mipsel it also
# runs the kernel tests of the DSP ASE build on qemu's models of cores with
# it, and no DSP ASE instruction may be outside that build. Where
# bench/kernel-counts-TARGET.txt records the kernels' instructions per
# input sample, counts them again under qemu and fails when one is more
# than 3% above its record. Exits non-zero if anything fails.
#
# Installs the cross toolchain, qemu-user and mmdebstrap when missing, and
# makes each target root with make-target-root.sh in
# ${TARNWICK_TARGET_ROOTS:-/var/cache/tarnwick-target-roots}/ARCH (armhf-neon
# shares armhf's), where it is kept for the next run. Build folders:
# ${CROSS_BUILD_DIR:-build-cross}/TARGET.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"

here=$tarnwick_root/cross
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(mipsel s390x armhf armhf-neon arm64)
builds=$(tarnwick_folder "${CROSS_BUILD_DIR:-$tarnwick_root/build-cross}")

# What `file` says about the plugin of each target.
declare -A expect_file=(
  [mipsel]=$tarnwick_mips_file
  [s390x]='ELF 64-bit MSB shared object, IBM S/390'
  [armhf]='ELF 32-bit LSB shared object, ARM, EABI5'
  [armhf-neon]='ELF 32-bit LSB shared object, ARM, EABI5'
  [arm64]='ELF 64-bit LSB shared object, ARM aarch64'
)
# Whether the kernels are the vector build (the target's baseline has a
# vector unit with 16-bit lanes) or the scalar one: a target that quietly
# fell back to scalar would leave the vector code it ships untested.
declare -A expect_vector=(
  [mipsel]=no [s390x]=no [armhf]=no [armhf-neon]=no [arm64]=yes
)
for t in "${targets[@]}"; do
  [ -n "${expect_file[$t]:-}" ] || { echo "cross: unknown target '$t'" >&2; exit 2; }
done

# The scan must find floating point where there is some, or its passing
# the plugin proves nothing: an FPU instruction in an object, and in a
# shared object linked as the plugin is, the call of libgcc's software
# conversion from the widest integer (which no FPU of these converts).
fpu_control () {
  local t=$1 gcc obj=$builds/fpu-control-$1.o lib=$builds/softfp-control-$1.so
  gcc=$(tarnwick_triplet "${t%%-*}")-gcc
  printf 'double scale (int x, double g) { return x * g; }\n' |
    "$gcc" -O2 -x c -c -o "$obj" -
  if "$here/scan-fpu.sh" "$obj" >/dev/null 2>&1; then
    echo "cross: $t: scan-fpu.sh misses the floating point in a control object" >&2
    return 1
  fi
  printf '%s\n' '#ifdef __SIZEOF_INT128__' 'typedef __int128 widest;' '#else' \
      'typedef long long widest;' '#endif' 'double widen (widest x) { return x; }' |
    "$gcc" -O2 -fPIC -shared -x c -o "$lib" -
  local hits
  hits=$("$here/scan-fpu.sh" "$lib" 2>&1 >/dev/null || true)
  if ! grep -qE '^ *[0-9a-f]+:.*<__' <<<"$hits"; then
    echo "cross: $t: scan-fpu.sh misses the software floating point in a control library" >&2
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

# vector_kernels BUILD: yes when the kernels' vector build defines the
# entry points in BUILD, no when it compiled to nothing there.
vector_kernels () {
  if nm --defined-only "$1/src/libtarnwickkernels.a" |
      awk '/ratekernels_vector\.cpp\.o:$/ { f = 1; next } /:$/ { f = 0 } f && / T /' |
      grep -q .; then
    echo yes
  else
    echo no
  fi
}

# qemu-user's CPU for the target's programs when neither the exe wrapper
# (-cpu) nor QEMU_CPU names one: linux-user's default model for the ELF
# (qemu 7.2: 24Kf for MIPS32r2, "qemu" on s390x).
declare -A qemu_default_cpu=([mipsel]=24Kf [s390x]=qemu)

# emulator BUILD TARGET: the emulator and CPU that BUILD's suite ran on,
# from the command meson gave the first test it ran through the exe wrapper
# (the example program's tests run a script on the build machine instead).
emulator () {
  python3 - "$1/meson-logs/testlog.json" "${qemu_default_cpu[$2]:-}" <<'EOF'
import json, os, sys
tests = [json.loads(line) for line in open(sys.argv[1])]
wrapped = [t for t in tests if os.path.basename(t["command"][0]).startswith("qemu-")]
if not wrapped:
    print("no test ran under qemu")  # which the block's sanity check refuses
    sys.exit()
test = wrapped[0]
command = test["command"]
wrapper = command[:command.index("-L")] if "-L" in command else command[:1]
# -cpu on the command line wins over QEMU_CPU, as in qemu.
env_cpu = (test.get("env") or {}).get("QEMU_CPU") or os.environ.get("QEMU_CPU")
if "-cpu" in wrapper:
    cpu = wrapper[wrapper.index("-cpu") + 1]
elif env_cpu:
    cpu = f"{env_cpu} (QEMU_CPU)"
elif sys.argv[2]:
    cpu = f"{sys.argv[2]} (its default)"
else:
    cpu = "its default CPU"
print(f"{os.path.basename(wrapper[0])}, {cpu}")
EOF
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
  local build=$1
  tarnwick_cross_setup "$build" mipsel-34kc -Dtests=enabled -Dexamples=disabled ||
    return 1
  ninja -C "$build" ${NINJA_JOBS:+-j"$NINJA_JOBS"} || return 1
  echo "cross: the -march=34kc build's kernel and digest tests under qemu-mipsel -cpu 34Kf"
  QEMU_CPU=34Kf meson test -C "$build" --no-rebuild --print-errorlogs \
    kernels digests
}

status=0
summary=()
rows=()
for t in "${targets[@]}"; do
  start=$SECONDS
  build=$builds/$t
  tarnwick_cross_setup "$build" "$t" -Dtests=enabled
  ninja -C "$build" ${NINJA_JOBS:+-j"$NINJA_JOBS"}

  failures=()
  meson test -C "$build" --print-errorlogs || failures+=("meson test")
  if [ "$t" = mipsel ]; then
    dsp_tests "$tarnwick_target_roots/mipsel" "$build" || failures+=("DSP ASE kernels")
    dsp_baseline_tests "$builds/mipsel-34kc" ||
      failures+=("DSP ASE baseline build")
  fi

  plugin=$build/src/libgsttarnwick.so
  described=$(file -b "$plugin")
  echo "$plugin: $described"
  [[ $described == "${expect_file[$t]}"* ]] ||
    failures+=("file: expected '${expect_file[$t]}'")
  fpu_control "$t" || failures+=("scan-fpu control")
  "$here/scan-fpu.sh" "$plugin" || failures+=("scan-fpu")
  if [ "$t" = mipsel ]; then
    dsp_control || failures+=("scan-dsp control")
    "$here/scan-dsp.sh" "$plugin" || failures+=("scan-dsp")
  fi
  needed_control "$build/tests/kernel-tests" || failures+=("check-needed control")
  "$here/check-needed.sh" "$plugin" || failures+=("check-needed")
  vector=$(vector_kernels "$build")
  echo "$build: vector kernels: $vector"
  [ "$vector" = "${expect_vector[$t]}" ] ||
    failures+=("vector kernels: expected ${expect_vector[$t]}")
  if [ -f "$tarnwick_root/bench/kernel-counts-$t.txt" ]; then
    python3 "$tarnwick_root/bench/mips_counts.py" kernels "$build" \
      "$tarnwick_target_roots/${t%%-*}" --check ||
      failures+=("kernel instruction counts")
  fi

  # meson's results per test, and the GoogleTest cases inside them.
  counts=$(tarnwick_test_counts "$build")
  line="$t: $counts; $((SECONDS - start)) s"
  if [ ${#failures[@]} -gt 0 ]; then
    line+="; FAILED: $(IFS=,; echo "${failures[*]}")"
    status=1
  fi
  summary+=("$line")
  rows+=("| $t | $(emulator "$build" "$t") | $([ "$vector" = yes ] && echo vector || echo scalar) | ${counts#tests: } | $((SECONDS - start)) |")
done

printf 'cross: %s\n' "${summary[@]}"
# The block in docs/cross-building.md comes from a run of every target.
if [ $# -eq 0 ]; then
  {
    echo "The suite of each target under qemu-user, from \`cross/run.sh\` on $(nproc) processors (seconds with the build):"
    echo
    echo "| target | emulator, CPU | kernels | results | s |"
    echo "|---|---|---|---|---:|"
    printf '%s\n' "${rows[@]}"
  } | tarnwick_write_docs "$tarnwick_root/docs/cross-building.md" emulated cross/run.sh \
    --inputs "src tests meson.build meson_options.txt cross"
fi
exit $status
