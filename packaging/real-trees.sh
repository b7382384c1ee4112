#!/bin/bash
# Usage: packaging/real-trees.sh [--optional] [TREE...]
#
# Runs the board build systems' own tools on the recipes in packaging/, in
# the systems' real trees, offline (nothing is downloaded, BB_NO_NETWORK=1):
#
#   buildroot  utils/check-package on the br2-external tree (0 warnings);
#              make defconfig with it and a C++ glibc external toolchain
#              (Debian's mipsel one, preinstalled) keeps the package and
#              selects GStreamer and GLib but not gst1-plugins-base; with a
#              musl toolchain (static-only needs one) the package is kept
#              with shared libraries and dropped with BR2_STATIC_LIBS; make
#              printvars shows REDISTRIBUTE = NO, the licence and its file.
#   oe-core    for each openembedded-core tree, with the bitbake tree of
#              the version it asks for: a build folder with MACHINE =
#              "qemumips", DEFAULTTUNE = "mips32r2el" and the layer added
#              by bitbake-layers; bitbake -p; bitbake -e of the recipe as it
#              is, with TARNWICK_RELEASE_TARBALL (a tarball from
#              release-tarball.sh) and with externalsrc; bitbake -c unpack
#              from the layer's tree; then yocto-check-layer, which must
#              report no FAIL.
#
# The layer and the br2-external tree come from a copy of what git tracks
# (HEAD and uncommitted changes of tracked files), as a fresh clone has
# them: nothing generated, no build folders. Bitbake refuses to run as
# root, so when started as root the script runs it as the user
# ${TARNWICK_BB_USER:-tarnwick-build}, made with useradd when missing.
#
# Trees: each TREE argument, or each folder in $TARNWICK_TREES, is told
# apart by what it holds: a Buildroot tree (utils/check-package), an
# openembedded-core tree (meta/conf/sanity.conf) or a bitbake tree
# (bin/bitbake). Work folder: ${REAL_TREES_BUILD_DIR:-/var/tmp/tarnwick-real-trees}
# (outside the checkout, since the bitbake user must own it; one run at a
# time uses it, the next waits for the lock beside it, DIR.lock).
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"

work=${REAL_TREES_BUILD_DIR:-/var/tmp/tarnwick-real-trees}
bb_user=${TARNWICK_BB_USER:-tarnwick-build}
# The system's tools, not a per-user python or one from a virtualenv:
# check-package and bitbake import Debian's python3 modules.
export PATH=/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin

# --optional: no tree found is not an error (CI on a machine without them).
optional=no
if [ "${1:-}" = --optional ]; then
  optional=yes
  shift
fi
trees=("$@")
if [ ${#trees[@]} -eq 0 ] && [ -n "${TARNWICK_TREES:-}" ]; then
  for t in "$TARNWICK_TREES"/*/; do trees+=("${t%/}"); done
fi
buildroot=
oecores=()
declare -A bitbakes=()
for t in "${trees[@]}"; do
  if [ -x "$t/utils/check-package" ]; then
    buildroot=$(cd "$t" && pwd)
  elif [ -f "$t/meta/conf/sanity.conf" ]; then
    oecores+=("$(cd "$t" && pwd)")
  elif [ -x "$t/bin/bitbake" ]; then
    v=$(sed -n 's/^__version__ = "\([0-9]*\.[0-9]*\).*/\1/p' "$t/lib/bb/__init__.py")
    bitbakes[$v]=$(cd "$t" && pwd)
  fi
done
if [ -z "$buildroot" ] && [ ${#oecores[@]} -eq 0 ]; then
  echo "real trees: no Buildroot or openembedded-core tree given${TARNWICK_TREES:+ or in $TARNWICK_TREES}: NOT RUN"
  [ $optional = yes ] && exit 0
  exit 2
fi

# Host tools: Buildroot's (support/dependencies/dependencies.sh) and
# check-package's, bitbake's HOSTTOOLS and the en_US.UTF-8 locale that
# bitbake switches to.
"$tarnwick_root/scripts/deps.sh" g++-mipsel-linux-gnu binutils-mipsel-linux-gnu \
  make gcc g++ patch gzip bzip2 perl tar cpio unzip rsync file bc findutils \
  wget git python3 python3-magic flake8 shellcheck \
  chrpath diffstat lz4 zstd gawk xz-utils rpcsvc-proto locales
if ! locale -a 2>/dev/null | grep -qix 'en_US.utf-\?8'; then
  if [ "$(id -u)" -eq 0 ]; then
    sed -i 's/^# *\(en_US.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen >/dev/null
  else
    echo "real trees: bitbake needs the en_US.UTF-8 locale (locale-gen as root)" >&2
  fi
fi

failures=()
fail () { echo "real trees: FAILED: $*" >&2; failures+=("$*"); }
summary=()
note () { echo "real trees: $*"; summary+=("$*"); }

# Bitbake's user, and the work folder it owns. The folder is one for the
# machine: one run at a time (the lock beside it), so that no run removes
# it under another.
tarnwick_cache_lock "$work.lock"
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  id "$bb_user" >/dev/null 2>&1 || useradd --system --create-home --shell /bin/bash "$bb_user"
  run_as=(runuser -u "$bb_user" --)
fi
rm -rf "$work"
mkdir -p "$work"
# A copy of the checkout as a fresh clone has it (release-tarball.sh packs
# exactly that), and a release tarball of it for the tarball route.
made=$("$tarnwick_root/packaging/release-tarball.sh" "$work/tarballs")
tarball=${made%%$'\n'*}
tar -xzf "$tarball" -C "$work"
checkout=$work/$(basename "$tarball" .tar.gz)
[ ${#run_as[@]} -eq 0 ] || chown -R "$bb_user:" "$work"
# Without the lock's descriptor: a server bitbake leaves behind must not
# hold the lock.
as_user () { "${run_as[@]}" env -i HOME="$work" PATH="$PATH" LANG=en_US.UTF-8 "$@" 9>&-; }

# ---------------------------------------------------------------- Buildroot
if [ -n "$buildroot" ]; then
  br_ext=$checkout/packaging/br2-external
  mapfile -t br_files < <(find "$br_ext" -type f | sort)
  out=$(cd "$buildroot" && utils/check-package -b "${br_files[@]}" 2>&1) || true
  echo "$out"
  warnings=$(sed -n 's/^\([0-9]*\) warnings generated$/\1/p' <<<"$out")
  [ "$warnings" = 0 ] || fail "buildroot: check-package: ${warnings:-no count of} warnings"
  note "buildroot $(git -C "$buildroot" describe --tags 2>/dev/null || echo tree): check-package: $(grep 'lines processed' <<<"$out"), $warnings warnings"

  # Debian's mipsel cross toolchain as a preinstalled custom external one
  # (glibc, C++, the target's mips32r2). Static-only needs uClibc or musl:
  # Bootlin's mips32el musl toolchain, described in the tree, is the one
  # for that (with shared libraries too, to show that only static drops
  # the package).
  gcc_major=$(mipsel-linux-gnu-gcc -dumpversion | cut -d. -f1)
  headers=$(dpkg-query -W -f='${Version}' linux-libc-dev-mipsel-cross | sed 's/^\([0-9]*\)\.\([0-9]*\).*/\1_\2/')
  glibc_toolchain="BR2_mips_32r2=y
BR2_TOOLCHAIN_EXTERNAL_CUSTOM=y
BR2_TOOLCHAIN_EXTERNAL_PREINSTALLED=y
BR2_TOOLCHAIN_EXTERNAL_PATH=\"/usr\"
BR2_TOOLCHAIN_EXTERNAL_CUSTOM_PREFIX=\"mipsel-linux-gnu\"
BR2_TOOLCHAIN_EXTERNAL_GCC_$gcc_major=y
BR2_TOOLCHAIN_EXTERNAL_HEADERS_$headers=y
BR2_TOOLCHAIN_EXTERNAL_CUSTOM_GLIBC=y
BR2_TOOLCHAIN_EXTERNAL_CXX=y"
  musl_toolchain="BR2_mips_32=y
# BR2_MIPS_SOFT_FLOAT is not set
BR2_TOOLCHAIN_EXTERNAL_BOOTLIN=y
BR2_TOOLCHAIN_EXTERNAL_BOOTLIN_MIPS32EL_MUSL_STABLE=y"
  # br_config NAME LINES: make defconfig into $work/br-NAME.
  br_config () {
    local o=$work/br-$1
    mkdir -p "$o"
    printf 'BR2_mipsel=y\nBR2_TOOLCHAIN_EXTERNAL=y\n%s\nBR2_PACKAGE_GST1_PLUGIN_TARNWICK=y\n' "$2" \
      >"$o/tarnwick_defconfig"
    make -s -C "$buildroot" O="$o" BR2_EXTERNAL="$br_ext" \
      BR2_DEFCONFIG="$o/tarnwick_defconfig" defconfig >"$o/defconfig.log" 2>&1 ||
      { cat "$o/defconfig.log"; fail "buildroot: make defconfig ($1)"; }
  }
  has () { grep -qx "$1=y" "$work/br-$2/.config"; }

  br_config shared "$glibc_toolchain"
  for sym in PACKAGE_GST1_PLUGIN_TARNWICK PACKAGE_GSTREAMER1 PACKAGE_LIBGLIB2 \
      TOOLCHAIN_EXTERNAL_CUSTOM_GLIBC INSTALL_LIBSTDCPP SHARED_LIBS; do
    has "BR2_$sym" shared || fail "buildroot: defconfig (glibc) has no BR2_$sym"
  done
  ! has BR2_PACKAGE_GST1_PLUGINS_BASE shared ||
    fail "buildroot: the package still brings in gst1-plugins-base"
  has BR2_PACKAGE_GST1_PLUGIN_TARNWICK shared &&
    note "buildroot: defconfig, glibc C++ toolchain (gcc $gcc_major, headers ${headers/_/.}): package kept, gstreamer1 and libglib2 selected, gst1-plugins-base $(has BR2_PACKAGE_GST1_PLUGINS_BASE shared && echo selected || echo not selected)"
  br_config musl-shared "$musl_toolchain"
  br_config musl-static "$musl_toolchain
BR2_STATIC_LIBS=y"
  if has BR2_PACKAGE_GST1_PLUGIN_TARNWICK musl-shared && has BR2_STATIC_LIBS musl-static &&
      ! has BR2_PACKAGE_GST1_PLUGIN_TARNWICK musl-static; then
    note "buildroot: defconfig, musl C++ toolchain: package kept with shared libraries, dropped with BR2_STATIC_LIBS"
  else
    fail "buildroot: defconfig, musl: kept with shared libraries $(has BR2_PACKAGE_GST1_PLUGIN_TARNWICK musl-shared && echo yes || echo no), BR2_STATIC_LIBS $(has BR2_STATIC_LIBS musl-static && echo set || echo unset), kept with it $(has BR2_PACKAGE_GST1_PLUGIN_TARNWICK musl-static && echo yes || echo no)"
  fi

  vars="GST1_PLUGIN_TARNWICK_REDISTRIBUTE GST1_PLUGIN_TARNWICK_LICENSE
    GST1_PLUGIN_TARNWICK_LICENSE_FILES GST1_PLUGIN_TARNWICK_DEPENDENCIES
    GST1_PLUGIN_TARNWICK_SITE_METHOD TARGET_CFLAGS"
  printed=$(make -s -C "$buildroot" O="$work/br-shared" printvars VARS="$(echo $vars)" 2>&1) ||
    fail "buildroot: make printvars"
  echo "$printed"
  pv () { sed -n "s/^$1=//p" <<<"$printed"; }
  [ "$(pv GST1_PLUGIN_TARNWICK_REDISTRIBUTE)" = NO ] ||
    fail "buildroot: printvars: REDISTRIBUTE is '$(pv GST1_PLUGIN_TARNWICK_REDISTRIBUTE)'"
  [ "$(pv GST1_PLUGIN_TARNWICK_LICENSE)" = PROPRIETARY ] || fail "buildroot: printvars: LICENSE"
  [ "$(pv GST1_PLUGIN_TARNWICK_LICENSE_FILES)" = LICENSE ] || fail "buildroot: printvars: LICENSE_FILES"
  note "buildroot: printvars: REDISTRIBUTE = $(pv GST1_PLUGIN_TARNWICK_REDISTRIBUTE), LICENSE = $(pv GST1_PLUGIN_TARNWICK_LICENSE), LICENSE_FILES = $(pv GST1_PLUGIN_TARNWICK_LICENSE_FILES), DEPENDENCIES = $(pv GST1_PLUGIN_TARNWICK_DEPENDENCIES)"
  note "buildroot: printvars: TARGET_CFLAGS = $(pv TARGET_CFLAGS)"

  # (make legal-info itself would build host-tar first, a download.)
fi

# ----------------------------------------------------------- openembedded
layer=$checkout/packaging/meta-tarnwick
recipe=gstreamer1.0-plugin-tarnwick
for oe in "${oecores[@]}"; do
  want=$(sed -n 's/^BB_MIN_VERSION = "\([0-9]*\.[0-9]*\).*/\1/p' "$oe/meta/conf/sanity.conf")
  series=$(sed -n 's/^LAYERSERIES_CORENAMES = "\([^" ]*\).*/\1/p' "$oe/meta/conf/layer.conf")
  bitbake=${bitbakes[$want]:-}
  if [ -z "$bitbake" ]; then
    fail "oe-core $series: no bitbake $want tree given (have: ${!bitbakes[*]})"
    continue
  fi
  build=$work/oe-$series
  log=$work/oe-$series.log
  # oe_run COMMAND: COMMAND in the build environment, as the bitbake user.
  oe_run () {
    as_user bash -c 'cd "$1" && . ./oe-init-build-env "$2" "$3" >/dev/null && shift 3 && eval "$*"' \
      oe-run "$oe" "$build" "$bitbake" "$@"
  }
  start=$SECONDS
  oe_run true
  cat >>"$build/conf/local.conf" <<EOF

# packaging/real-trees.sh
MACHINE = "qemumips"
DEFAULTTUNE = "mips32r2el"
BB_NO_NETWORK = "1"
DL_DIR = "$build/downloads"
SSTATE_DIR = "$build/sstate-cache"
EOF
  cat >"$build/conf/tarball.conf" <<EOF
TARNWICK_RELEASE_TARBALL = "$tarball"
EOF
  cat >"$build/conf/externalsrc.conf" <<EOF
INHERIT += "externalsrc"
EXTERNALSRC:pn-$recipe = "$checkout"
SRC_URI:pn-$recipe = ""
EOF
  [ ${#run_as[@]} -eq 0 ] || chown "$bb_user:" "$build"/conf/*.conf
  label="oe-core $series (bitbake $(sed -n 's/^__version__ = "\(.*\)"/\1/p' "$bitbake/lib/bb/__init__.py"))"
  if ! oe_run bitbake-layers add-layer "$layer" >>"$log" 2>&1; then
    tail -n 30 "$log"
    fail "$label: bitbake-layers add-layer"
    continue
  fi
  if oe_run bitbake -p >>"$log" 2>&1; then
    note "$label: bitbake -p: parsed"
  else
    tail -n 30 "$log"
    fail "$label: bitbake -p"
  fi
  for how in tree tarball externalsrc; do
    extra=
    [ $how = tree ] || extra="-R conf/$how.conf"
    if oe_run bitbake $extra -e $recipe >"$build/env-$how.txt" 2>>"$log"; then
      e () { sed -n "s/^$1=\"\(.*\)\"$/\1/p" "$build/env-$how.txt"; }
      echo "$label: $how: SRC_URI=$(e SRC_URI)"
      echo "$label: $how: S=$(e S) DEPENDS=$(e DEPENDS)"
      note "$label: bitbake -e ($how): LICENSE = $(e LICENSE), S = ${build:+$(e S | sed "s|^$build/||")}"
      [[ " $(e DEPENDS) " != *" gstreamer1.0-plugins-base "* ]] ||
        fail "$label: DEPENDS names gstreamer1.0-plugins-base"
      if [ $how = tree ]; then
        note "$label: meson exe wrapper (EXEWRAPPER_ENABLED) = $(e EXEWRAPPER_ENABLED), pkg-config = $(e PREFERRED_PROVIDER_pkgconfig)"
      fi
    else
      tail -n 30 "$log"
      fail "$label: bitbake -e $recipe ($how)"
    fi
  done
  # The recipe's own sources are local: fetch and unpack run offline and
  # must put meson.build in S (no other recipe's task is involved).
  for how in tree tarball; do
    extra=
    [ $how = tree ] || extra="-R conf/$how.conf"
    s=$(sed -n 's/^S="\(.*\)"$/\1/p' "$build/env-$how.txt")
    [ -z "$s" ] || as_user rm -rf "$s"
    if oe_run bitbake $extra -f -c unpack $recipe >>"$log" 2>&1 && [ -f "$s/meson.build" ] &&
        [ -f "$s/src/gsttarnwick.cpp" ] && [ -f "$s/LICENSE" ]; then
      note "$label: bitbake -c unpack ($how): S holds meson.build, src/, LICENSE"
    else
      tail -n 30 "$log"
      fail "$label: bitbake -c unpack ($how)"
    fi
  done
  # yocto-check-layer adds the layer itself to a build without it.
  oe_run bitbake-layers remove-layer "$layer" >>"$log" 2>&1
  check_log=$work/oe-$series-check-layer.log
  oe_run yocto-check-layer "$layer" >"$check_log" 2>&1 || true
  # Each test's verdict ("INFO: test_x (...)" then "INFO:  ... ok"), and
  # the layer's line of the summary ("INFO: meta-tarnwick ... PASS").
  verdicts=$(awk '/^INFO: (test_|setUpClass)/ {name = $2 ($2 == "setUpClass" ? $3 : "")}
    /^INFO:  \.\.\. / && name {v = $0; sub(/^INFO:  \.\.\. /, "", v); sub(/ ".*/, "", v); print name ": " v; name = ""}' \
    "$check_log")
  echo "$verdicts" | sed "s/^/$label: yocto-check-layer: /"
  overall=$(sed -n 's/^INFO: meta-tarnwick \.\.\. \([A-Z]*\).*/\1/p' "$check_log" | tail -n1)
  verdicts=" ${overall:-no result}; $(echo "$verdicts" | sed 's/^[^:]*: //' | sort | uniq -c | awk '{c = $1; $1 = ""; printf "%s%d%s", sep, c, $0; sep = ","}'); ran $(sed -n 's/^INFO: Ran \([0-9]*\) tests.*/\1/p' "$check_log") tests"
  if [ "$overall" != PASS ] || grep -Eq '^INFO:  \.\.\. (FAIL|ERROR)' "$check_log"; then
    tail -n 40 "$check_log"
    fail "$label: yocto-check-layer:$verdicts"
  fi
  note "$label: yocto-check-layer:$verdicts"
  note "$label: $((SECONDS - start)) s"
done

printf 'real trees: %s\n' "${summary[@]}"
{
  echo "Work folder \`$work\` shortened to \`…\`."
  echo
  printf -- '- %s\n' "${summary[@]//$work/…}"
} | tarnwick_write_docs "$tarnwick_root/docs/board-builds.md" real-trees packaging/real-trees.sh
if [ ${#failures[@]} -gt 0 ]; then
  printf 'real trees: FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "real trees: all checks passed"
