#!/bin/bash
# Usage: packaging/debian-package.sh [ARCH]
#
# Builds the Debian package gstreamer1.0-tarnwick from a copy of what git
# tracks (packaging/release-tarball.sh), outside the checkout, so that
# nothing of the build lands in the tree.
#
# Without ARCH (or with the build machine's architecture): a native build
# on this machine, `dpkg-buildpackage -us -uc -b`, with the build
# dependencies installed here (scripts/deps.sh), the test suite run in the
# package build unless DEB_BUILD_OPTIONS has nocheck.
#
# With a foreign ARCH (mipsel, armhf, arm64 ...): a cross build in a
# build root of its own (packaging/debian-build-root.sh: amd64 with ARCH
# as a foreign architecture), as Debian cross-builds:
#   apt-get build-dep -a ARCH -Pcross,nocheck
#   dpkg-buildpackage -a ARCH -Pcross,nocheck -us -uc -b
# chrooted into that root, so this machine's packages never change.
#
# Then each package is checked:
#   - its Architecture and that of the plugin inside (file), the plugin
#     alone in GStreamer's multiarch plugin folder besides its documents;
#     on mipsel the board size limit on the plugin's loadable segments;
#   - the element list for codec installers (XB-GStreamer-Elements:
#     tarnwick) and the dependency on libgstreamer1.0-0;
#   - the plugin's NEEDED entries (cross/check-needed.sh, which accepts
#     the dynamic loader where the stack protector's canary comes from it)
#     and, on MIPS, no floating-point instruction (cross/scan-fpu.sh);
#   - lintian on the build's .changes: only first-upload notes and the
#     fortify note may remain;
#   - unpacked into a scratch root (dpkg-deb -x), gst-inspect-1.0 finds
#     the element there, with GST_PLUGIN_SYSTEM_PATH pointed at the
#     unpacked plugin folder and a registry of its own, and gst-launch-1.0
#     gives the bytes of tests/digests.txt for every conversion of the
#     digest test's stream (tools/digest_stream.py) through filesrc; for a
#     foreign ARCH, ARCH's GStreamer tools from the build root run under
#     qemu-user (its default CPU).
#
# Build folder: ${DEBIAN_BUILD_DIR:-build-debian} natively,
# ${DEBIAN_BUILD_DIR:-build-debian-ARCH} for ARCH. The last line printed
# on success names the package: "debian: package: PATH.deb". DEB_BUILD_OPTIONS
# is passed on (nocheck skips the test suite in a native build).
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"

src=$tarnwick_root
here=$src/packaging
# Debian's tools with Debian's python and perl, whatever a user's PATH has.
export PATH=/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin

# The checks' tools; a native build also needs the build dependencies
# here, a cross build has them in its build root.
"$src/scripts/deps.sh" dpkg-dev lintian file python3
build_arch=$(dpkg-architecture -qDEB_BUILD_ARCH)
arch=${1:-$build_arch}
case $arch in
  *[!a-z0-9]*|'') echo "usage: $0 [ARCH]" >&2; exit 2 ;;
esac
cross=no
[ "$arch" = "$build_arch" ] || cross=yes
if [ $cross = no ]; then
  "$src/scripts/deps.sh" debhelper fakeroot libglib2.0-dev pkgconf \
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgtest-dev \
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
else
  "$src/scripts/deps.sh" qemu-user
fi
multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
if [ $cross = yes ]; then
  out=$(tarnwick_folder "${DEBIAN_BUILD_DIR:-$src/build-debian-$arch}")
else
  out=$(tarnwick_folder "${DEBIAN_BUILD_DIR:-$src/build-debian}")
fi

# What `file` says about the plugin of each architecture.
declare -A expect_file=(
  [amd64]='ELF 64-bit LSB shared object, x86-64'
  [mipsel]=$tarnwick_mips_file
  [armhf]='ELF 32-bit LSB shared object, ARM, EABI5'
  [arm64]='ELF 64-bit LSB shared object, ARM aarch64'
)
# The disassembly that cross/scan-fpu.sh reads, and the cross binutils
# that give it.
fpu_scan=no
case $arch in
  mipsel) fpu_scan=yes; "$src/scripts/deps.sh" binutils-mipsel-linux-gnu ;;
esac

failures=()
fail () { echo "debian: FAILED: $*" >&2; failures+=("$*"); }

# The NEEDED check accepts ARCH's dynamic loader for the stack protector's
# canary alone, or its passing the plugin proves little: built with the
# root's cross compiler, a library with the canary passes, one that also
# takes __libc_stack_end from the loader does not.
loader_controls () {
  local dir gcc
  dir=$(mktemp -d "$root/build/controls.XXXXXX")
  gcc=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)-gcc
  printf 'void g (char *);\nint f (void) { char b[64]; g (b); return b[0]; }\n' >"$dir/canary.c"
  printf 'extern void *__libc_stack_end;\n#include "canary.c"\nint h (void) { return __libc_stack_end != 0; }\n' \
    >"$dir/more.c"
  for c in canary more; do
    chroot "$root" "$gcc" -shared -fPIC -fstack-protector-strong \
      -o "${dir#"$root"}/$c.so" "${dir#"$root"}/$c.c" ||
      fail "the loader control $c.c does not build"
  done
  "$src/cross/check-needed.sh" "$dir/canary.so" >/dev/null 2>&1 ||
    fail "cross/check-needed.sh refuses a library that takes only the canary from the loader"
  ! "$src/cross/check-needed.sh" "$dir/more.so" >/dev/null 2>&1 ||
    fail "cross/check-needed.sh passes a library that takes more than the canary from the loader"
  rm -rf "$dir"
}

rm -rf "${out:?}"/*
made=$("$here/release-tarball.sh" "$out")
tarball=${made%%$'\n'*}
tar -xzf "$tarball" -C "$out"
tree=$out/$(basename "$tarball" .tar.gz)
version=$(cd "$tree" && dpkg-parsechangelog -S Version)
deb=$out/gstreamer1.0-tarnwick_${version}_$arch.deb
changes=$out/gstreamer1.0-tarnwick_${version}_$arch.changes

start=$SECONDS
if [ $cross = no ]; then
  (cd "$tree" && dpkg-checkbuilddeps && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 || {
    tail -n 40 "$out/build.log"
    fail "dpkg-buildpackage -us -uc -b (log: $out/build.log)"
  }
else
  root=$("$here/debian-build-root.sh" "$arch" 2>"$out/build-root.log") || {
    tail -n 40 "$out/build-root.log"
    echo "debian: FAILED: the $arch build root (log: $out/build-root.log)" >&2
    exit 1
  }
  echo "debian: $arch build root $root"
  # The tree is built in a folder of its own inside the root and the
  # results copied out. One build at a time per architecture (apt and dpkg
  # in the root); a private mount and process namespace gives the build
  # /proc, and nothing stays mounted when it ends.
  mkdir -p "$root/build"
  work=$(mktemp -d "$root/build/tarnwick.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  inside=${work#"$root"}/$(basename "$tree")
  cp -a "$tree" "$root$inside"
  options=$(echo "${DEB_BUILD_OPTIONS:-} nocheck" | xargs -n1 | sort -u | xargs)
  (
    flock 9
    unshare --mount --pid --fork --propagation private sh -ec '
      mount -t proc proc "$1/proc"
      exec chroot "$1" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive DEB_BUILD_OPTIONS="$4" \
        sh -ec "cd \"\$0\"
          apt-get build-dep -y -q -a \"\$1\" -Pcross,nocheck ./
          dpkg-buildpackage -a \"\$1\" -Pcross,nocheck -us -uc -b" "$2" "$3"
    ' sh "$root" "$inside" "$arch" "$options"
  ) 9>"$tarnwick_build_roots/.lock-$arch" \
    >"$out/build.log" 2>&1 || {
    tail -n 40 "$out/build.log"
    fail "dpkg-buildpackage -a $arch -Pcross,nocheck -us -uc -b in $root (log: $out/build.log)"
  }
  cp "$work/"*.deb "$work/"*.changes "$work/"*.buildinfo "$out/" 2>/dev/null || true
  rm -rf "$work"
  trap - EXIT
fi
echo "debian: dpkg-buildpackage ($arch): $((SECONDS - start)) s"
tests=$(grep -E '^(Ok|Expected Fail|Fail|Unexpected Pass|Skipped|Timeout): ' "$out/build.log" |
  tr -s ' ' | paste -sd' ' - || true)
[ -z "$tests" ] || echo "debian: meson test in the package build: $tests"
# Which optimisation levels the per-buffer code was compiled with, as the
# compiler saw them last on its command line.
for unit in kernels_ratekernels_scalar gsttarnwick; do
  levels=$(grep -E "^\[[0-9]+/[0-9]+\] .*-o src/[^ ]*$unit\.cpp\.o " "$out/build.log" |
    grep -oE ' -O[0-9gs]' | tr -d ' ' | paste -sd' ' - || true)
  [ -z "$levels" ] || echo "debian: $unit.cpp: $levels (the last decides)"
done

plugin_dir=usr/lib/$multiarch/gstreamer-1.0
if [ -f "$deb" ]; then
  echo "debian: $(basename "$deb"), $(stat -c %s "$deb") bytes"
  dpkg-deb -c "$deb" | awk '{print "debian:   " $NF}'
  fields=$(dpkg-deb -f "$deb" Package Version Architecture Multi-Arch Depends Provides GStreamer-Version GStreamer-Elements)
  echo "$fields" | sed 's/^/debian:   /'
  grep -qx "Architecture: $arch" <<<"$fields" ||
    fail "the package's Architecture is not $arch"
  grep -qix 'GStreamer-Elements: tarnwick' <<<"$fields" ||
    fail "the package's GStreamer-Elements field is not 'tarnwick'"
  grep -q '^Depends:.*libgstreamer1.0-0' <<<"$fields" ||
    fail "the package does not depend on libgstreamer1.0-0"
  # Besides its documentation (changelog, copyright), the plugin only.
  [ "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | grep -v '^\./usr/share/doc/gstreamer1.0-tarnwick/')" = \
    "./$plugin_dir/libgsttarnwick.so" ] ||
    fail "the package holds more or other files than $plugin_dir/libgsttarnwick.so"

  root_x=$out/root
  rm -rf "$root_x"
  dpkg-deb -x "$deb" "$root_x"
  plugin=$root_x/$plugin_dir/libgsttarnwick.so
  if [ -f "$plugin" ]; then
    described=$(file -b "$plugin")
    loaded=0
    while read -r type _ _ _ filesz _; do
      [ "$type" = LOAD ] && loaded=$((loaded + filesz))
    done < <(readelf -lW "$plugin")
    echo "debian: plugin: $(stat -c %s "$plugin") bytes ($loaded in its loadable segments), $described"
    # The board size limit holds for the loadable bytes (the file is padded
    # to the 64 KiB MIPS page by -z relro).
    [ "$arch" != mipsel ] || [ "$loaded" -le "$tarnwick_max_stripped" ] ||
      fail "the plugin's loadable segments hold $loaded bytes, over $tarnwick_max_stripped"
    want=${expect_file[$arch]:-}
    if [ -z "$want" ]; then
      echo "debian: no expected file type for $arch; not checked"
    else
      [[ $described == "$want"* ]] || fail "the plugin is not a '$want': $described"
    fi
    "$src/cross/check-needed.sh" "$plugin" 2>&1 | sed "s|^$root_x/|debian: |" ||
      fail "the plugin needs libraries it must not"
    [ $cross = no ] || loader_controls
    if [ $fpu_scan = yes ]; then
      "$src/cross/scan-fpu.sh" "$plugin" 2>&1 | sed "s|^$root_x/|debian: |" ||
        fail "the plugin has floating-point instructions"
    fi
  else
    fail "no $plugin_dir/libgsttarnwick.so in the package"
  fi

  # lintian: every tag but the notes that a first upload gets, and the
  # note that no call in the plugin goes through a fortified libc function:
  # fortification checks the DSP ASE detection's read at compile time, and
  # the copies go into mapped buffers whose size the compiler cannot know.
  lintian --info --display-info --pedantic "$changes" >"$out/lintian.log" 2>&1 || true
  allowed='initial-upload-closes-no-bugs|hardening-no-fortify-functions'
  tags=$(grep -E '^[EWIPX]: ' "$out/lintian.log" | grep -Ev ": ($allowed)( |$)" || true)
  echo "debian: lintian: $(grep -cE '^[EWIPX]: ' "$out/lintian.log" || true) tags," \
    "$(grep -cE ": ($allowed)( |$)" "$out/lintian.log" || true) of them notes accepted"
  sed 's/^/debian:   /' "$out/lintian.log"
  [ -z "$tags" ] || fail "lintian: $(echo "$tags" | awk '{print $1 $3}' | sort -u | paste -sd' ' -)"

  # The unpacked package alone, as GStreamer's system plugin path, loaded
  # by gst-inspect-1.0: the build machine's, or ARCH's from the build root
  # under qemu-user. Plugins are scanned in-process (GST_REGISTRY_FORK=no):
  # a forked scanner of ARCH would run without qemu.
  if [ $cross = no ]; then
    run=() tools=/usr/bin core=/usr/lib/$multiarch/gstreamer-1.0
  else
    run=("qemu-$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)" -L "$root")
    tools=$root/usr/bin core=$root/usr/lib/$multiarch/gstreamer-1.0
  fi
  gst () {
    local tool=$1 path=$2
    shift 2
    env GST_REGISTRY_FORK=no GST_PLUGIN_SYSTEM_PATH_1_0="$path" GST_PLUGIN_PATH_1_0= \
      GST_PLUGIN_SYSTEM_PATH="$path" GST_PLUGIN_PATH= \
      GST_REGISTRY_1_0="$out/registry-$tool.bin" GST_REGISTRY="$out/registry-$tool.bin" \
      "${run[@]}" "$tools/$tool" "$@"
  }
  inspect=$(gst gst-inspect-1.0 "$root_x/$plugin_dir" tarnwick 2>&1) ||
    fail "gst-inspect-1.0 tarnwick on the unpacked package: $inspect"
  grep -E '^ *(Filename|Version|Long-name|Rank) ' <<<"$inspect" | sed 's/^ */debian: gst-inspect-1.0: /'
  grep -q "Filename *$root_x/$plugin_dir/libgsttarnwick.so" <<<"$inspect" ||
    fail "gst-inspect-1.0 did not load the plugin from the unpacked package"

  # Every conversion of tests/digests.txt through gst-launch-1.0, from a
  # file of the digest test's stream, with the plugin and GStreamer's core
  # elements alone in the plugin path: the bytes must be the recorded ones.
  plugins=$out/plugins
  rm -rf "$plugins"
  mkdir -p "$plugins"
  ln -s "$root_x/$plugin_dir/libgsttarnwick.so" "$core/libgstcoreelements.so" "$plugins/"
  stream=$out/stream.raw
  python3 "$src/tools/digest_stream.py" "$stream"
  digests=$src/tests/digests.txt
  [ "$(sha256sum <"$stream" | cut -d' ' -f1)" = "$(awk '$1 == "stream" {print $2}' "$digests")" ] ||
    fail "tools/digest_stream.py does not make the stream of tests/digests.txt"
  same=0 total=0
  while read -r in_rate out_rate digest; do
    case $in_rate in ''|'#'*|stream) continue ;; esac
    total=$((total + 1))
    converted=$out/converted-$in_rate-$out_rate.raw
    rm -f "$converted"
    # 320 samples a buffer: whole quadruples for every ratio.
    launch=$(gst gst-launch-1.0 "$plugins" -q filesrc location="$stream" blocksize=640 \
      ! "audio/x-raw,format=S16LE,layout=interleaved,channels=1,rate=$in_rate" \
      ! tarnwick ! "audio/x-raw,rate=$out_rate" ! filesink location="$converted" 2>&1) ||
      { fail "gst-launch-1.0 $in_rate -> $out_rate: $launch"; continue; }
    if [ "$(sha256sum <"$converted" | cut -d' ' -f1)" = "$digest" ]; then
      same=$((same + 1))
    else
      fail "$in_rate -> $out_rate: the output differs from tests/digests.txt"
    fi
  done <"$digests"
  echo "debian: gst-launch-1.0${run:+ under ${run[0]}}: $same of $total conversions give the bytes of tests/digests.txt"
else
  fail "no $(basename "$deb")"
fi

if [ ${#failures[@]} -gt 0 ]; then
  printf 'debian: FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "debian: all checks passed"
echo "debian: package: $deb"
