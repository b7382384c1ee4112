#!/bin/bash
# Usage: cross/board.sh [--deb FILE] [CPU...]     (default CPUs: 24Kf 24Kc)
#
# The plugin on a booted mipsel board, installed as a board installs it:
# qemu-system-mipsel's Malta board with 256 MiB and each CPU given (24Kc
# has no FPU), Debian 12's Malta kernel and a Debian 12 mipsel system
# (cross/make-board-image.sh, made once and kept in
# ${TARNWICK_BOARD_CACHE:-/var/cache/tarnwick-board}). On each board,
# cross/board-run.sh as PID 1:
#   - installs the mipsel package with dpkg -i;
#   - gst-inspect-1.0 tarnwick, with no environment, must find the element;
#   - the six conversions of one fixed input (cross/board_audio.py's, the
#     digest tests' stream) must give the bytes the build machine's build
#     gives, which must be tests/digests.txt's;
#   - 30 s up (8000 -> 32000) and 30 s down (32000 -> 8000) from a file
#     through ALSA's loopback (snd-aloop), judged by what the other end
#     records: length, tone frequency, no dropout or click.
# The board's system is never changed: the root disk is a snapshot, and the
# run's files are on a second disk (labelled tarnwick-run, which the
# initramfs mounts it by), read back with debugfs. A board that brings
# back no results fails with the last lines of its console; nothing is
# tried twice, since a second try would hide a fault.
#
# The package: --deb FILE, or TARNWICK_BOARD_DEB; without either, one is made
# here from a release cross build installed with DESTDIR (dpkg-deb, no
# build root), enough for dpkg -i. Build folders: ${BOARD_BUILD_DIR:-build-board}
# (native/, mipsel/, the runs' files in run-CPU/). Exits non-zero if any
# check fails. With TARNWICK_WRITE_DOCS=1 writes the summary into
# docs/cross-building.md.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
deb=${TARNWICK_BOARD_DEB:-}
if [ "${1:-}" = --deb ]; then
  deb=$(realpath "${2:?--deb needs a file}")
  shift 2
fi
cpus=("$@")
[ ${#cpus[@]} -gt 0 ] || cpus=(24Kf 24Kc)
cache=${TARNWICK_BOARD_CACHE:-/var/cache/tarnwick-board}
out=$(tarnwick_folder "${BOARD_BUILD_DIR:-$src/build-board}")
pairs="8000 16000
16000 32000
8000 32000
16000 8000
32000 16000
32000 8000"
live_pairs="8000 32000
32000 8000"
live_seconds=30

"$src/scripts/deps.sh" qemu-system-mips e2fsprogs python3 dpkg-dev
start=$SECONDS
"$here/make-board-image.sh" "$cache/image"
image_seconds=$((SECONDS - start))

# The package, unless given.
if [ -z "$deb" ]; then
  "$src/scripts/deps.sh" mmdebstrap qemu-user g++-mipsel-linux-gnu binutils-mipsel-linux-gnu
  root=$tarnwick_target_roots/mipsel
  "$here/make-target-root.sh" mipsel "$root"
  build=$out/mipsel
  override=$out/mipsel-sysroot.ini
  tarnwick_sysroot_file "$override" "$root"
  tarnwick_configure "$build" --buildtype=release --prefix=/usr \
    --libdir=lib/mipsel-linux-gnu -Dtests=disabled -Dexamples=disabled \
    -Dbenchmarks=disabled --cross-file "$here/mipsel-linux-gnu.ini" --cross-file "$override"
  ninja -C "$build" >/dev/null
  stage=$out/deb
  rm -rf "$stage"
  DESTDIR="$stage" meson install -C "$build" --quiet --strip >/dev/null
  version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
  mkdir -p "$stage/DEBIAN"
  cat >"$stage/DEBIAN/control" <<EOF
Package: gstreamer1.0-tarnwick
Version: $version
Architecture: mipsel
Multi-Arch: same
Maintainer: $(sed -n 's/^Maintainer: //p' "$src/debian/control")
Depends: libc6, libglib2.0-0, libgstreamer1.0-0 (>= 1.18)
Section: libs
Priority: optional
GStreamer-Elements: tarnwick
Description: $(sed -n 's/^Description: //p' "$src/debian/control")
EOF
  deb=$out/gstreamer1.0-tarnwick_${version}_mipsel.deb
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
fi
[ -f "$deb" ] || { echo "board: no package $deb" >&2; exit 2; }
[ "$(dpkg-deb -f "$deb" Architecture)" = mipsel ] ||
  { echo "board: $deb is not a mipsel package" >&2; exit 2; }
echo "board: package $deb ($(stat -c %s "$deb") bytes)"

# The inputs, and the build machine's bytes for them.
inputs=$out/inputs
mkdir -p "$inputs"
python3 "$here/board_audio.py" inputs "$inputs"
native=$out/native
tarnwick_build "$native" -Dtests=disabled -Dexamples=disabled -Dbenchmarks=disabled
status=0
failures=()
fail () { echo "board: FAILED: $*" >&2; failures+=("$*"); status=1; }
while read -r rate_in rate_out; do
  GST_PLUGIN_PATH_1_0="$native/src" GST_REGISTRY_1_0="$native/board-registry.bin" \
    gst-launch-1.0 -q filesrc location="$inputs/stream.raw" \
    ! rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le \
      sample-rate="$rate_in" num-channels=1 \
    ! tarnwick ! audio/x-raw,rate="$rate_out" \
    ! filesink location="$inputs/native-$rate_in-$rate_out.raw"
  digest=$(sha256sum <"$inputs/native-$rate_in-$rate_out.raw" | cut -d' ' -f1)
  grep -qx "$rate_in $rate_out $digest" "$src/tests/digests.txt" ||
    fail "native $rate_in -> $rate_out is not tests/digests.txt's"
done <<<"$pairs"
# The judge of the recordings must pass the build machine's conversion of
# the tone and refuse damaged copies of it, or its passing proves nothing.
while read -r rate_in rate_out; do
  GST_PLUGIN_PATH_1_0="$native/src" GST_REGISTRY_1_0="$native/board-registry.bin" \
    gst-launch-1.0 -q filesrc location="$inputs/tone-$rate_in.raw" \
    ! rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le \
      sample-rate="$rate_in" num-channels=1 \
    ! tarnwick ! audio/x-raw,rate="$rate_out" \
    ! filesink location="$inputs/native-tone-$rate_in-$rate_out.raw"
  python3 "$here/board_audio.py" control "$inputs/native-tone-$rate_in-$rate_out.raw" \
    "$rate_out" "$live_seconds" >"$inputs/control-$rate_in-$rate_out.txt" ||
    fail "the recordings' judge on $rate_in -> $rate_out: $(tail -n 1 "$inputs/control-$rate_in-$rate_out.txt")"
done <<<"$live_pairs"

# One board: a disk of its own with the script, the package and the inputs;
# the root disk as a snapshot; qemu exits when the board resets.
rows=()
for cpu in "${cpus[@]}"; do
  run=$out/run-$cpu
  rm -rf "$run"
  mkdir -p "$run/disk" "$run/back"
  cp "$here/board-run.sh" "$run/disk/run.sh"
  cp "$deb" "$run/disk/tarnwick.deb"
  cp "$inputs/stream.raw" "$inputs"/tone-*.raw "$run/disk/"
  echo "$pairs" >"$run/disk/PAIRS"
  echo "$live_pairs" >"$run/disk/LIVE_PAIRS"
  echo "$live_seconds" >"$run/disk/LIVE_SECONDS"
  mke2fs -q -t ext4 -L tarnwick-run -d "$run/disk" "$run/io.ext4" 64M >/dev/null
  # The image as it is now, whole, even if a run of another layout swaps
  # in its own meanwhile.
  image=$(readlink -f "$cache/image")
  boot=$SECONDS
  timeout 600 qemu-system-mipsel -M malta -m 256 -cpu "$cpu" -nographic -vga none \
    -no-reboot -net none -kernel "$image/vmlinux" -initrd "$image/initrd.gz" \
    -append "console=ttyS0 panic=1 ro tarnwick.io init=/mnt/run.sh" \
    -drive file="$image/root.ext4",format=raw,if=ide,index=0,snapshot=on \
    -drive file="$run/io.ext4",format=raw,if=ide,index=1 \
    </dev/null >"$run/console.log" 2>&1 || {
    rc=$?
    if [ $rc = 124 ]; then
      fail "$cpu: the board did not reset within 600 s (console: $run/console.log)"
    else
      fail "$cpu: qemu: exit $rc (console: $run/console.log)"
    fi
  }
  seconds=$((SECONDS - boot))
  # debugfs reads the disk as it is: replay the journal first.
  e2fsck -fy "$run/io.ext4" >"$run/e2fsck.log" 2>&1 || [ $? -le 1 ] ||
    fail "$cpu: e2fsck of the run's disk (log: $run/e2fsck.log)"
  debugfs -R "rdump / $run/back" "$run/io.ext4" >/dev/null 2>&1 || true
  back=$run/back
  results=$back/results.txt
  if [ ! -f "$results" ]; then
    fail "$cpu: no results after $seconds s; the console's last lines ($run/console.log):
$(tail -n 15 "$run/console.log" | tr -d '\r' | sed 's/^/    /')"
    continue
  fi
  step () { awk -v s="$1" '$1 == s {print $2 " " $3}' "$results"; }
  failed_before=${#failures[@]}

  # The CPU asked for, with an FPU or without as its name says (24Kf has
  # one, 24Kc none: the kernel emulates floating point there). Linux names
  # the core by its family (24Kc) and adds the FPU's revision when it has one.
  model=$(grep -m 1 '^cpu model' "$back/cpuinfo.log" 2>/dev/null || true)
  fpu=no
  [[ $model == *"FPU V"* ]] && fpu=yes
  [[ $model == *"MIPS ${cpu%?}"* ]] || fail "$cpu: /proc/cpuinfo names another CPU: $model"
  [ "$fpu" = "$([[ $cpu == *f ]] && echo yes || echo no)" ] ||
    fail "$cpu: FPU $fpu, not as the CPU's name says ($model)"
  read -r rc secs <<<"$(step dpkg)"
  [ "${rc:-x}" = 0 ] || fail "$cpu: dpkg -i: $(tail -n 3 "$back/dpkg.log" 2>/dev/null)"
  dpkg_seconds=${secs:-?}
  read -r rc _ <<<"$(step inspect)"
  { [ "${rc:-x}" = 0 ] && grep -q 'Filename *.*/gstreamer-1.0/libgsttarnwick.so' "$back/inspect.log"; } ||
    fail "$cpu: gst-inspect-1.0 tarnwick: $(head -n 3 "$back/inspect.log" 2>/dev/null)"
  same=0
  while read -r rate_in rate_out; do
    read -r rc _ <<<"$(step "convert-$rate_in-$rate_out")"
    if [ "${rc:-x}" = 0 ] && cmp -s "$back/out-$rate_in-$rate_out.raw" "$inputs/native-$rate_in-$rate_out.raw"; then
      same=$((same + 1))
    else
      fail "$cpu: $rate_in -> $rate_out: exit ${rc:-none}, not the build machine's bytes"
    fi
  done <<<"$pairs"
  live=()
  while read -r rate_in rate_out; do
    read -r rc _ <<<"$(step "live-$rate_in-$rate_out")"
    [ "${rc:-x}" = 0 ] || fail "$cpu: live $rate_in -> $rate_out: exit ${rc:-none} ($back/live-$rate_in-$rate_out.log)"
    if verdict=$(python3 "$here/board_audio.py" judge "$back/rec-$rate_in-$rate_out.raw" "$rate_out" "$live_seconds" 2>&1); then
      live+=("$rate_in->$rate_out ok")
    else
      fail "$cpu: live $rate_in -> $rate_out: $verdict"
      live+=("$rate_in->$rate_out FAILED")
    fi
    echo "board: $cpu: live $rate_in -> $rate_out: $verdict"
  done <<<"$live_pairs"
  verdict=ok
  [ ${#failures[@]} -eq "$failed_before" ] || verdict=FAILED
  echo "board: $cpu: $verdict; dpkg -i ${dpkg_seconds} s; $same of 6 conversions the build machine's bytes; $seconds s from boot to reset"
  rows+=("| $cpu | $fpu | $verdict | $dpkg_seconds | $same of 6 | $(IFS=,; echo "${live[*]}" | sed 's/,/, /g') | $seconds |")
done

read -r made_seconds first_boot_seconds made_date <"$cache/image/made" || true
echo "board: the system image: made in ${made_seconds:-?} s on ${made_date:-?}, of which the first boot ${first_boot_seconds:-?} s; this run ${image_seconds} s (kept in $cache/image)"
{
  echo "On a build machine of $(nproc) cores: qemu-system-mipsel $(qemu-system-mipsel --version | sed -n 's/.*version \([^ ]*\).*/\1/p') Malta, 256 MiB, Debian 12's kernel $(cat "$cache/image/kernel");"
  echo "package $(basename "$deb"); $live_seconds s each way through snd-aloop; the system image made once in ${made_seconds:-?} s (${first_boot_seconds:-?} s of them the first boot, installing $(cat "$cache/image/packages" 2>/dev/null || echo '?') packages)."
  echo
  echo "| CPU | FPU | result | dpkg -i (s) | conversions byte-identical | loopback | boot to reset (s) |"
  echo "|---|---|---|---:|---|---|---:|"
  printf '%s\n' "${rows[@]}"
} | tarnwick_write_docs "$src/docs/cross-building.md" board cross/board.sh \
  --inputs "src cross/board.sh cross/board-run.sh cross/board_audio.py cross/make-board-image.sh tools/digest_stream.py"

if [ ${#failures[@]} -gt 0 ]; then
  printf 'board: FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "board: ${#cpus[@]} passed, 0 failed"
