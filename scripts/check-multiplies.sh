#!/usr/bin/env bash
# Usage: scripts/check-multiplies.sh
#
# The interpolator multiplies by its weights in the builds users pick: a
# compiler that knows the weights expands each vector multiply into shifts
# and adds, and the loop grows. Counts the 16-bit vector multiplies
# ((v)pmullw) of both x86-64 builds of the interpolator in the plugin of the
# default build (${BUILD_DIR:-build}) and of LTO, release and release+LTO
# builds (build-multiplies/NAME), prints them, and fails when a build has
# fewer than the default one, or the default one none. On other hosts it
# says so and passes: only x86-64 builds the vector interpolator here.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$tarnwick_root"

if [ "$(uname -m)" != x86_64 ]; then
  echo "check-multiplies: not an x86-64 host, nothing to check"
  exit 0
fi

default=${BUILD_DIR:-build}
declare -A options=(
  [lto]="-Db_lto=true"
  [release]="--buildtype=release"
  [release-lto]="--buildtype=release -Db_lto=true"
)
builds=("$default" build-multiplies/lto build-multiplies/release build-multiplies/release-lto)

# Only the plugin is built: the kernels, the element and the link.
for name in "${!options[@]}"; do
  dir=build-multiplies/$name
  # shellcheck disable=SC2086  # the options are words
  tarnwick_configure "$dir" ${options[$name]} \
    -Dtests=disabled -Dexamples=disabled -Dbenchmarks=disabled
done
tarnwick_configure "$default"
for dir in "${builds[@]}"; do
  ninja -C "$dir" src/libgsttarnwick.so >/dev/null
done

# Multiplies in the functions whose names hold the kernel's (with any
# clone suffix the optimisers add).
multiplies () {
  objdump -d --no-show-raw-insn "$1" | awk -v name="$2" '
    /^[0-9a-f]+ </ { inside = index($0, name) > 0; next }
    inside && /\tv?pmullw/ { n++ }
    END { print n + 0 }'
}

status=0
for kernel in upsample_2x_sse2 upsample_2x_avx2; do
  reference=$(multiplies "$default/src/libgsttarnwick.so" "$kernel")
  line="$kernel: 16-bit vector multiplies, default build $reference"
  if [ "$reference" -eq 0 ]; then
    line+=" (none: FAILED)"
    status=1
  fi
  for dir in "${builds[@]:1}"; do
    n=$(multiplies "$dir/src/libgsttarnwick.so" "$kernel")
    line+=", ${dir#build-multiplies/} $n"
    if [ "$n" -lt "$reference" ]; then
      line+=" (fewer: FAILED)"
      status=1
    fi
  done
  echo "$line"
done
exit $status
