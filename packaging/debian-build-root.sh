#!/bin/bash
# Usage: packaging/debian-build-root.sh ARCH   (a Debian architecture: mipsel, armhf, arm64 ...)
#
# Makes a Debian bookworm build root for cross-building the package for
# ARCH, and prints its folder: an amd64 root (mmdebstrap, buildd variant)
# with ARCH as a foreign architecture, its cross toolchain
# (crossbuild-essential-ARCH) and the package's build dependencies as
# `apt-get build-dep -a ARCH -Pcross,nocheck` installs them, and ARCH's
# gst-launch-1.0 and gst-inspect-1.0 (gstreamer1.0-tools:ARCH), which
# packaging/debian-package.sh runs under qemu-user to load the package.
# Nothing is installed on the machine itself but mmdebstrap.
#
# The root's sources are bookworm's main suite only. Debian 12's security
# suite has no mipsel packages, and a root that enables it gets an amd64
# libc6 newer than the mipsel one, with which no mipsel -dev package can be
# installed (Multi-Arch: same wants one version for every architecture).
#
# Roots are kept in ${TARNWICK_BUILD_ROOTS:-/var/cache/tarnwick-build-roots},
# one folder per architecture and hash of what goes into the root (suite,
# sources, packages, the Build-Depends of debian/control), so CI makes each
# once; a root of another hash for the same architecture is removed when
# the new one is made. Set TARNWICK_DEBIAN_MIRROR for another mirror.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"

arch=${1:?usage: $0 ARCH}
case $arch in
  *[!a-z0-9]*) echo "debian-build-root: bad architecture '$arch'" >&2; exit 2 ;;
esac
cache=$tarnwick_build_roots
# The machine's own Debian archive for the suite (one-line or deb822 apt
# sources), unless TARNWICK_DEBIAN_MIRROR names another.
host_mirror () {
  awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
  awk 'BEGIN { RS = ""; FS = "\n" }
    { uri = ""; ok = 0
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^URIs:/) { split ($i, u, " "); uri = u[2] }
        if ($i ~ /^Suites:/) { n = split ($i, w, " "); for (j = 2; j <= n; j++) if (w[j] == "bookworm") ok = 1 }
      }
      if (ok && uri != "") { print uri; exit } }' /etc/apt/sources.list.d/*.sources 2>/dev/null
}
mirror=${TARNWICK_DEBIAN_MIRROR:-$(host_mirror | head -n 1)}
[ -n "$mirror" ] || { echo "debian-build-root: no bookworm archive in the apt sources; set TARNWICK_DEBIAN_MIRROR" >&2; exit 2; }
suite=bookworm

"$tarnwick_root/scripts/deps.sh" mmdebstrap >&2

# The build dependencies as written, so a change to them makes a new root.
build_depends=$(awk '/^Build-Depends:/ {on = 1; print; next}
                     on && /^[ \t]/ {print; next} {on = 0}' "$tarnwick_root/debian/control")
# Bump layout= when the making of the root below changes.
want="layout=1
suite=$suite
sources=deb $mirror $suite main
arch=amd64,$arch
variant=buildd
include=crossbuild-essential-$arch,gstreamer1.0-tools:$arch
$build_depends"
key=$(printf '%s\n' "$want" | sha256sum | cut -c1-16)
dir=$cache/$suite-$arch-$key

mkdir -p "$cache"
# One maker at a time per architecture; a second caller waits and then
# finds the root made.
exec 9>"$cache/.lock-$arch"
flock 9
if [ -f "$dir/.tarnwick-build-root" ] && [ "$(cat "$dir/.tarnwick-build-root")" = "$want" ]; then
  echo "$dir"
  exit 0
fi

# Made beside its final place and moved there whole, so that an interrupted
# run never leaves a root that looks usable.
tmp=$dir.tmp.$$
rm -rf "$tmp"
trap 'rm -rf "$tmp"' EXIT
deps=$(mktemp -d)
trap 'rm -rf "$tmp" "$deps"' EXIT
mkdir -p "$deps/debian"
cp "$tarnwick_root/debian/control" "$tarnwick_root/debian/changelog" "$deps/debian/"

echo "debian-build-root: making the $arch build root in $dir" >&2
start=$SECONDS
# The apt lists stay, so that the build's own `apt-get build-dep` resolves
# what the root already has without downloading them again.
mmdebstrap --quiet --mode=root --variant=buildd --architectures="amd64,$arch" \
  --include="crossbuild-essential-$arch,gstreamer1.0-tools:$arch" \
  --skip=cleanup/apt/lists \
  --customize-hook="mkdir -p \"\$1/tmp/tarnwick-deps\"" \
  --customize-hook="copy-in $deps/debian /tmp/tarnwick-deps" \
  --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq -a $arch -Pcross,nocheck /tmp/tarnwick-deps/" \
  --customize-hook="rm -rf \"\$1/tmp/tarnwick-deps\"" \
  "$suite" "$tmp" "deb $mirror $suite main" </dev/null >&2
echo "debian-build-root: made in $((SECONDS - start)) s, $(du -sh "$tmp" | cut -f1)" >&2

printf '%s\n' "$want" >"$tmp/.tarnwick-build-root"
for old in "$cache/$suite-$arch-"*; do
  [ "$old" = "$tmp" ] || rm -rf "$old"
done
mv "$tmp" "$dir"
trap 'rm -rf "$deps"' EXIT
echo "$dir"
