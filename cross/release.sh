#!/bin/bash
# Usage: cross/release.sh
#
# The optimised builds a product ships, cross-built for mipsel with the
# project's cross file: --buildtype=release, and the same with -Db_lto=true.
# Each must give the digests of tests/digests.txt under qemu (the digests
# test), a plugin without floating point (scan-fpu.sh) and without DSP ASE
# instructions outside the DSP build of the kernels (scan-dsp.sh), and a stripped
# plugin of at most 40 KiB (tarnwick_max_stripped in scripts/lib.sh). The
# default build's plugin, when cross/run.sh has made it, is held to the
# same size.
#
# Uses the target root of cross/run.sh (made when missing). Build folders:
# ${CROSS_BUILD_DIR:-build-cross}/mipsel-{release,lto}.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"

here=$tarnwick_root/cross
builds=$(tarnwick_folder "${CROSS_BUILD_DIR:-$tarnwick_root/build-cross}")
arch=mipsel
max_stripped=$tarnwick_max_stripped
expect_file=$tarnwick_mips_file

status=0
summary=()

# size_gate NAME PLUGIN: the plugin stripped as a board's build strips it.
size_gate () {
  local stripped=$builds/$arch-$1-stripped.so sizes
  sizes=$(tarnwick_stripped_sizes "$arch-linux-gnu-" "$2" "$stripped")
  echo "$2: ${sizes% *} bytes stripped (limit $max_stripped)"
  rows+=("| $1 | ${sizes% *} | ${sizes#* } |")
  [ "${sizes% *}" -le "$max_stripped" ]
}
rows=()

for config in release lto; do
  start=$SECONDS
  build=$builds/$arch-$config
  options=(--buildtype=release)
  [ $config = lto ] && options+=(-Db_lto=true)
  tarnwick_cross_setup "$build" "$arch" "${options[@]}" \
    -Dtests=enabled -Dexamples=disabled -Dbenchmarks=disabled
  # The plugin and the digests test only: the rest of the suite runs on the
  # default build in cross/run.sh.
  ninja -C "$build" ${NINJA_JOBS:+-j"$NINJA_JOBS"} src/libgsttarnwick.so tests/digest-tests

  failures=()
  meson test -C "$build" --no-rebuild --print-errorlogs digests ||
    failures+=("digests")
  plugin=$build/src/libgsttarnwick.so
  described=$(file -b "$plugin")
  echo "$plugin: $described"
  [[ $described == "$expect_file"* ]] || failures+=("file: expected '$expect_file'")
  "$here/scan-fpu.sh" "$plugin" || failures+=("scan-fpu")
  "$here/scan-dsp.sh" "$plugin" || failures+=("scan-dsp")
  size_gate "$config" "$plugin" || failures+=("size over $max_stripped")

  line="$arch $config: $(stat -c %s "$builds/$arch-$config-stripped.so") bytes stripped; $((SECONDS - start)) s"
  if [ ${#failures[@]} -gt 0 ]; then
    line+="; FAILED: $(IFS=,; echo "${failures[*]}")"
    status=1
  fi
  summary+=("$line")
done

default_plugin=$builds/$arch/src/libgsttarnwick.so
if [ -f "$default_plugin" ]; then
  if size_gate default "$default_plugin"; then
    summary+=("$arch default: $(stat -c %s "$builds/$arch-default-stripped.so") bytes stripped")
  else
    summary+=("$arch default: FAILED: size over $max_stripped")
    status=1
  fi
fi

printf 'cross release: %s\n' "${summary[@]}"
{
  echo "$arch, $("$arch-linux-gnu-gcc" --version | head -1); bytes of the stripped plugin."
  echo
  echo "| build | file | loadable segments |"
  echo "|---|---:|---:|"
  printf '%s\n' "${rows[@]}"
} | tarnwick_write_docs "$tarnwick_root/docs/board-builds.md" release-sizes cross/release.sh \
  --fixed --inputs "src meson.build meson_options.txt cross"
exit $status
