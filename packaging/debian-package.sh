#!/bin/bash
# Usage: packaging/debian-package.sh
#
# Builds the Debian package gstreamer1.0-tarnwick with dpkg-buildpackage
# -us -uc -b from a copy of what git tracks (packaging/release-tarball.sh),
# outside the checkout, so that nothing of the build lands in the tree.
# Then:
#   - lintian on the build's .changes: only first-upload notes may remain;
#   - the .deb holds the plugin in GStreamer's multiarch plugin folder and
#     the element list for codec installers (XB-GStreamer-Elements);
#   - unpacked into a scratch root (dpkg-deb -x), gst-inspect-1.0 finds the
#     element there, with GST_PLUGIN_SYSTEM_PATH pointed at the unpacked
#     plugin folder and a registry of its own.
# Build folder: ${DEBIAN_BUILD_DIR:-build-debian}. DEB_BUILD_OPTIONS is
# passed on (nocheck skips the test suite in the package build).
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
out=$(tarnwick_folder "${DEBIAN_BUILD_DIR:-$src/build-debian}")
# Debian's tools with Debian's python and perl, whatever a user's PATH has.
export PATH=/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin

"$src/scripts/deps.sh" dpkg-dev debhelper lintian fakeroot \
  libglib2.0-dev pkgconf libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev \
  libgtest-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools

failures=()
fail () { echo "debian: FAILED: $*" >&2; failures+=("$*"); }

rm -rf "${out:?}"/*
made=$("$here/release-tarball.sh" "$out")
tarball=${made%%$'\n'*}
tar -xzf "$tarball" -C "$out"
tree=$out/$(basename "$tarball" .tar.gz)
version=$(cd "$tree" && dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb=$out/gstreamer1.0-tarnwick_${version}_$arch.deb
changes=$out/gstreamer1.0-tarnwick_${version}_$arch.changes

start=$SECONDS
(cd "$tree" && dpkg-checkbuilddeps && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log"
  fail "dpkg-buildpackage -us -uc -b (log: $out/build.log)"
}
echo "debian: dpkg-buildpackage: $((SECONDS - start)) s"
grep -E '^(Ok|Expected Fail|Fail|Unexpected Pass|Skipped|Timeout): ' "$out/build.log" |
  tr -s ' ' | paste -sd' ' - | sed 's/^/debian: meson test in the package build: /' || true

if [ -f "$deb" ]; then
  echo "debian: $(basename "$deb"), $(stat -c %s "$deb") bytes"
  dpkg-deb -c "$deb" | awk '{print "debian:   " $NF}'
  fields=$(dpkg-deb -f "$deb" Package Version Architecture Multi-Arch Depends Provides GStreamer-Version GStreamer-Elements)
  echo "$fields" | sed 's/^/debian:   /'
  grep -qix 'GStreamer-Elements: tarnwick' <<<"$fields" ||
    fail "the package's GStreamer-Elements field is not 'tarnwick'"
  grep -q '^Depends:.*libgstreamer1.0-0' <<<"$fields" ||
    fail "the package does not depend on libgstreamer1.0-0"
  plugin_dir=usr/lib/$multiarch/gstreamer-1.0
  # Besides its documentation (changelog, copyright), the plugin only.
  [ "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | grep -v '^\./usr/share/doc/gstreamer1.0-tarnwick/')" = \
    "./$plugin_dir/libgsttarnwick.so" ] ||
    fail "the package holds more or other files than $plugin_dir/libgsttarnwick.so"

  # lintian: every tag but the notes that a first upload gets.
  lintian --info --display-info --pedantic "$changes" >"$out/lintian.log" 2>&1 || true
  allowed='initial-upload-closes-no-bugs'
  tags=$(grep -E '^[EWIPX]: ' "$out/lintian.log" | grep -Ev ": ($allowed)( |$)" || true)
  echo "debian: lintian: $(grep -cE '^[EWIPX]: ' "$out/lintian.log" || true) tags," \
    "$(grep -cE ": ($allowed)( |$)" "$out/lintian.log" || true) of them first-upload notes"
  sed 's/^/debian:   /' "$out/lintian.log"
  [ -z "$tags" ] || fail "lintian: $(echo "$tags" | awk '{print $1 $3}' | sort -u | paste -sd' ' -)"

  # The unpacked package alone, as GStreamer's system plugin path.
  root=$out/root
  rm -rf "$root"
  dpkg-deb -x "$deb" "$root"
  inspect=$(env GST_PLUGIN_SYSTEM_PATH_1_0="$root/$plugin_dir" GST_PLUGIN_PATH_1_0= \
    GST_PLUGIN_SYSTEM_PATH="$root/$plugin_dir" GST_PLUGIN_PATH= \
    GST_REGISTRY_1_0="$out/registry.bin" GST_REGISTRY="$out/registry.bin" \
    gst-inspect-1.0 tarnwick 2>&1) || fail "gst-inspect-1.0 tarnwick on the unpacked package: $inspect"
  grep -E '^ *(Filename|Version|Long-name|Rank) ' <<<"$inspect" | sed 's/^ */debian: gst-inspect-1.0: /'
  grep -q "Filename *$root/$plugin_dir/libgsttarnwick.so" <<<"$inspect" ||
    fail "gst-inspect-1.0 did not load the plugin from the unpacked package"
else
  fail "no $(basename "$deb")"
fi

if [ ${#failures[@]} -gt 0 ]; then
  printf 'debian: FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "debian: all checks passed"
