#!/bin/bash
# Usage: make-target-root.sh ARCH DIR
# Makes a Debian bookworm target root in DIR for ARCH (a Debian architecture:
# mipsel, s390x, armhf, arm64): the
# GStreamer and GoogleTest headers, .pc files and libraries the cross
# compiler links against, and the target's runtime and GStreamer plugins
# that `qemu-ARCH -L DIR` runs the tests with. Nothing is run inside it, so
# no emulation is needed to make it. When DIR already holds a root made from
# the same package list (and layout) it is kept as it is, so CI can keep it
# outside the source tree between runs; delete DIR to force a fresh one.
# Runs on one machine share the roots: one maker at a time per root (a lock
# beside it, DIR.lock), and a new root replaces the old one in one rename
# (DIR is a link to the folder that holds it), so no run ever finds a root
# half made or gone.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"

arch=${1:?usage: $0 ARCH DIR}
dir=${2:?usage: $0 ARCH DIR}

# The cross toolchain brings its own libc and libstdc++ headers and crt
# files. The tests need gstreamer-check and gstreamer-app (the -dev
# packages), appsrc and appsink (plugins-base) and gtest; the pipeline tests
# also meet the neighbours a board image has (wavenc, the G.711 encoders of
# plugins-good).
packages=(
  libgstreamer1.0-dev
  libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good
  libgtest-dev
  libstdc++6
)

stamp="$dir/.tarnwick-target-root"
# Bump layout= when the post-processing below changes.
want="layout=2 suite=bookworm arch=$arch packages=${packages[*]}"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
# A second caller waits for the first, then finds the root made.
tarnwick_cache_lock "$dir.lock"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

# Build beside DIR and swap at the end, so an interrupted or failed run never
# leaves a half-filled root that looks usable.
tmp="$dir.tmp.$$"
rm -rf "$tmp"
trap 'rm -rf "$tmp"' EXIT

# extract: no maintainer scripts, so no qemu/binfmt is needed to build it.
# stdin is closed so mmdebstrap never mistakes it for a sources list.
echo "making the $arch target root in $dir"
mmdebstrap --quiet --variant=extract --arch="$arch" \
  --include="$(IFS=,; echo "${packages[*]}")" \
  bookworm "$tmp" </dev/null

# Dev symlinks such as usr/lib/TRIPLET/libm.so point at absolute /lib/...
# paths, which dangle outside a chroot, both for the cross linker and for qemu
# (the host kernel resolves them against the host's /).  Make them relative;
# dev/ is mmdebstrap's own (/dev/fd -> /proc/self/fd) and must stay absolute.
find "$tmp" -path "$tmp/dev" -prune -o -type l -lname '/*' -print0 |
  while IFS= read -r -d '' link; do
    ln -sfnr "$tmp$(readlink "$link")" "$link"
  done

# Without maintainer scripts nothing is checked; fail now rather than at link
# time if the pieces the build relies on are missing.
triplet=$(tarnwick_triplet "$arch")
for f in "usr/lib/$triplet/libgstreamer-1.0.so" \
         "usr/lib/$triplet/libgtest.a" \
         "usr/lib/$triplet/pkgconfig/gstreamer-check-1.0.pc" \
         "usr/lib/$triplet/pkgconfig/gstreamer-app-1.0.pc" \
         "usr/lib/$triplet/gstreamer-1.0/libgstapp.so"; do
  [ -e "$tmp/$f" ] || { echo "target root lacks $f" >&2; exit 1; }
done

echo "$want" >"$tmp/.tarnwick-target-root"
made=$dir.$(date -u +%Y%m%dT%H%M%S).$$
mv -T "$tmp" "$made"
tarnwick_cache_swap "$dir" "$made"
trap - EXIT
