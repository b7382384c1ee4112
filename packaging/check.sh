#!/bin/bash
# Usage: packaging/check.sh
#
# Builds the plugin for mipsel the way the recipes in packaging/ have it
# built, as far as this machine can: no Buildroot or Yocto tree is involved.
# Each system's meson cross file is generated the way that system writes
# it (Buildroot 2026.05: support/misc/cross-compilation.conf.in filled in
# by package/pkg-meson.mk; openembedded-core wrynose: do_write_config of
# meson.bbclass), with the key spelling this machine's meson reads, filled
# in with Debian's mipsel toolchain and the target root of
# cross/make-target-root.sh standing in for the system's toolchain and
# staging sysroot. Then:
#
#   buildroot  meson setup with pkg-meson.mk's options and the package's
#              _CONF_OPTS, ninja, DESTDIR install, the package's
#              post-install hook; the installed files must be exactly
#              _TARGET_FILES.
#   yocto      from the files the recipe's SRC_URI takes from the tree,
#              copied as do_unpack copies them: meson setup with meson.bbclass's
#              MESONOPTS and the recipe's EXTRA_OEMESON, ninja, meson install
#              --destdir; the installed files must be exactly FILES:${PN}.
#   defaults   the project's default options (tests=auto finds GoogleTest
#              in the root): with the Buildroot-style cross file, which has
#              no exe wrapper, everything builds and meson test must report
#              every test skipped; the Yocto-style one has Yocto's qemu exe
#              wrapper (qemu-usermode is a default machine feature), so
#              meson test runs the tests there and every one must pass. In
#              both the tests' plugin path must be the root's gstreamer-1.0
#              folder.
#
# The optimisation levels: the last -O of the element's glue and of the
# kernels in each build's compile commands must be the project's, after the
# system's own -O (src/meson.build). With -Os in Buildroot's flags
# (BR2_OPTIMIZE_S), configured only, the same holds by default, and with
# -Dproject-optimization=false Buildroot's -Os decides both.
#
# The licence file: the checksums that the Buildroot .hash file and the
# recipe's LIC_FILES_CHKSUM give must be those of LICENSE, and the
# Buildroot package must not be redistributed (legal-info keeps sources
# of packages with _REDISTRIBUTE = YES, the default).
#
# Each installed plugin must be a MIPS32 shared object without floating
# point whose loadable segments hold at most 40 KiB once stripped the way
# that system strips (see check_plugin for why not the file's size).
# Build folders: ${PACKAGING_BUILD_DIR:-build-packaging}/{buildroot,yocto,...},
# buildroot-os{,-own} for the levels.
# BUILDROOT_DIR, when set, names a Buildroot tree whose template to use.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"

root=$tarnwick_target_roots/mipsel
out=$(tarnwick_folder "${PACKAGING_BUILD_DIR:-$tarnwick_root/build-packaging}")
max_stripped=$tarnwick_max_stripped
expect_file=$tarnwick_mips_file
# Debian's toolchain and the target root's multiarch library folder.
cross=mipsel-linux-gnu-
triplet=mipsel-linux-gnu

"$tarnwick_root/scripts/deps.sh" g++-mipsel-linux-gnu binutils-mipsel-linux-gnu \
  mmdebstrap qemu-user file python3 make git
"$tarnwick_root/cross/make-target-root.sh" mipsel "$root"

failures=()
fail () { echo "packaging: FAILED: $*" >&2; failures+=("$*"); }

version=$(sed -n "s/^ *version *: *'\([^']*\)'.*/\1/p" "$tarnwick_root/meson.build" | head -n1)
meson_version=$(meson --version)
# meson 1.3 renamed the machine files' 'pkgconfig' key to 'pkg-config', and
# both systems write 'pkg-config' since they moved to it (Buildroot
# 2024.02, Yocto 5.0); meson 1.0, Debian 12's, reads only 'pkgconfig'. The
# generated files use the spelling of this machine's meson.
if python3 -c 'import sys; sys.exit(tuple(map(int, sys.argv[1].split(".")[:2])) < (1, 3))' "$meson_version"; then
  pkgconfig_key=pkg-config
else
  pkgconfig_key=pkgconfig
fi

# The files under DIR, one a line, relative to it.
installed_files () { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | sort); }

# The Buildroot package and the Yocto recipe that provide each pkg-config
# module the plugin's build finds. A recipe that misses one still builds
# wherever the module happens to be staged already, so each build's
# modules are looked up here and must be among the recipe's dependencies;
# a module not in the table is a new dependency for both recipes.
declare -A br_provider=(
  [glib-2.0]=libglib2 [gobject-2.0]=libglib2
  [gstreamer-1.0]=gstreamer1 [gstreamer-base-1.0]=gstreamer1
  [gstreamer-audio-1.0]=gst1-plugins-base [gstreamer-app-1.0]=gst1-plugins-base
)
declare -A yocto_provider=(
  [glib-2.0]=glib-2.0 [gobject-2.0]=glib-2.0
  [gstreamer-1.0]=gstreamer1.0 [gstreamer-base-1.0]=gstreamer1.0
  [gstreamer-audio-1.0]=gstreamer1.0-plugins-base
  [gstreamer-app-1.0]=gstreamer1.0-plugins-base
)
found_modules () {
  meson introspect --dependencies "$1" |
    python3 -c 'import json, sys; print(" ".join(d["name"] for d in json.load(sys.stdin)))'
}

# check_plugin SYSTEM FILE STRIP-ARGS...: the object, its floating point,
# and its size once stripped as SYSTEM strips the target's files. The gate
# is on what the loadable segments hold: with RELRO, which both systems
# link with by default, the linker (binutils 2.40) ends the read-only-
# after-relocation part of the data segment on a max-page-size boundary,
# 64 KiB on MIPS, so the file carries up to that much zero padding before
# it whatever the code's size.
check_plugin () {
  local system=$1 plugin=$2 described stripped size loaded
  shift 2
  described=$(file -b "$plugin")
  echo "$system: $plugin: $described"
  [[ $described == "$expect_file"* ]] || fail "$system: not a MIPS32 shared object"
  "$tarnwick_root/cross/scan-fpu.sh" "$plugin" || fail "$system: scan-fpu"
  stripped=$out/$system-stripped.so
  read -r size loaded < <(tarnwick_stripped_sizes "$cross" "$plugin" "$stripped" "$@")
  echo "$system: plugin $(stat -c %s "$plugin") bytes installed; stripped" \
    "(${cross}strip $*) $size bytes, $loaded in its loadable segments (limit $max_stripped)"
  [ "$loaded" -le "$max_stripped" ] ||
    fail "$system: the stripped plugin's segments hold $loaded bytes, over $max_stripped"
  sizes+=("$system: $size bytes, $loaded loadable")
  rows+=("| $system | $size | $loaded |")
}
sizes=()
rows=()

# last_level BUILD FILE: the last -O on the compile command of FILE (the
# end of its path) in BUILD's compile_commands.json, the one that decides.
last_level () {
  python3 - "$1/compile_commands.json" "$2" <<'EOF'
import json, re, sys
levels = [re.findall(r"(?:^| )(-O\S*)", e["command"])
          for e in json.load(open(sys.argv[1])) if e["file"].endswith(sys.argv[2])]
print(levels[0][-1] if levels and levels[0] else "none")
EOF
}
# check_levels SYSTEM BUILD GLUE KERNEL: the levels the element's glue and
# the kernels are built at.
check_levels () {
  local glue kernel
  glue=$(last_level "$2" src/gsttarnwick.cpp)
  kernel=$(last_level "$2" src/kernels/ratekernels_scalar.cpp)
  echo "$1: last -O: src/gsttarnwick.cpp $glue, src/kernels/ratekernels_scalar.cpp $kernel"
  [ "$glue $kernel" = "$3 $4" ] ||
    fail "$1: the glue and the kernels are built at $glue and $kernel, not $3 and $4"
}

# ---------------------------------------------------------------- Buildroot
# Read the package the way Buildroot does: make includes the .mk, with the
# infrastructure macro stubbed out and the post-install hooks run as
# pkg-generic.mk runs them.
br_external=$tarnwick_root/packaging/br2-external
br_make () {
  make -s --no-print-directory -f - "$@" <<EOF
BR2_EXTERNAL_TARNWICK_PATH = $br_external
define sep


endef
meson-package =
include $br_external/external.mk
print-%:
	@echo '\$(\$*)'
post-install-target:
	\$(foreach hook,\$(GST1_PLUGIN_TARNWICK_POST_INSTALL_TARGET_HOOKS),\$(call \$(hook))\$(sep))
EOF
}
br_version=$(br_make print-GST1_PLUGIN_TARNWICK_VERSION)
br_conf_opts=$(br_make print-GST1_PLUGIN_TARNWICK_CONF_OPTS)
br_deps=$(br_make print-GST1_PLUGIN_TARNWICK_DEPENDENCIES)
br_files=$(br_make print-GST1_PLUGIN_TARNWICK_TARGET_FILES | tr ' ' '\n' | sed '/^$/d' | sort)
[ "$br_version" = "$version" ] ||
  fail "buildroot: package version $br_version, meson.build has $version"
br_hash=$br_external/package/gst1-plugin-tarnwick/gst1-plugin-tarnwick.hash
br_license_files=$(br_make print-GST1_PLUGIN_TARNWICK_LICENSE_FILES)
[ -n "$br_license_files" ] || fail "buildroot: no _LICENSE_FILES"
for f in $br_license_files; do
  [ -f "$tarnwick_root/$f" ] || { fail "buildroot: licence file $f is missing"; continue; }
  grep -qx "sha256  $(sha256sum "$tarnwick_root/$f" | cut -d' ' -f1)  $f" "$br_hash" ||
    fail "buildroot: the .hash file has no sha256 of the current $f"
done
[ "$(br_make print-GST1_PLUGIN_TARNWICK_REDISTRIBUTE)" = NO ] ||
  fail "buildroot: _REDISTRIBUTE is not NO, legal-info would archive the sources"

# Buildroot's defaults (package/Makefile.in, Config.in), as make printvars
# shows TARGET_CFLAGS: -O2 (BR2_OPTIMIZE_2, the default since 2024.02),
# -g0, _FORTIFY_SOURCE=1, no BR2_TARGET_LDFLAGS. Being in the cross file's
# cpp_args, -O2 comes after meson's own optimisation flag, so it also wins
# over a per-target optimization option. Its toolchain wrapper adds the
# sysroot, SSP and RELRO; Debian's compiler has no such wrapper, so they
# are passed here as flags.
br_cflags=(-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64
  -O2 -g0 -D_FORTIFY_SOURCE=1 "--sysroot=$root" -fstack-protector-strong)
br_ldflags=("--sysroot=$root" -Wl,-z,relro -Wl,-z,now)
sq_list () { local a out=; for a; do out+="${out:+, }'$a'"; done; echo "$out"; }

# support/misc/cross-compilation.conf.in of Buildroot 2026.05, or that of
# the Buildroot tree in $BUILDROOT_DIR.
br_template () {
  if [ -n "${BUILDROOT_DIR:-}" ]; then
    cat "$BUILDROOT_DIR/support/misc/cross-compilation.conf.in"
    return
  fi
  cat <<'EOF'
# Note: Buildroot's and Meson's terminologies differ about the meaning
# of 'build', 'host' and 'target':
# - Buildroot's 'host' is Meson's 'build'
# - Buildroot's 'target' is Meson's 'host'

[binaries]
c = '@TARGET_CC@'
cpp = '@TARGET_CXX@'
ar = '@TARGET_AR@'
strip = '@TARGET_STRIP@'
cmake = '@BR2_CMAKE@'
fortran = '@TARGET_FC@'
pkg-config = '@PKGCONF_HOST_BINARY@'
g-ir-compiler = '@STAGING_DIR@/usr/bin/g-ir-compiler'
g-ir-scanner = '@STAGING_DIR@/usr/bin/g-ir-scanner'

[built-in options]
c_args = [@TARGET_CFLAGS@]
c_link_args = [@TARGET_LDFLAGS@]
cpp_args = [@TARGET_CXXFLAGS@]
cpp_link_args = [@TARGET_LDFLAGS@]
fortran_args = [@TARGET_FCFLAGS@]
fortran_link_args = [@TARGET_LDFLAGS@]
wrap_mode = 'nodownload'
cmake_prefix_path = '@STAGING_DIR@/usr/lib/cmake'

[properties]
needs_exe_wrapper = true
sys_root = '@STAGING_DIR@'
pkg_config_libdir = '@STAGING_DIR@/usr/lib/pkgconfig:@STAGING_DIR@/usr/share/pkgconfig'
pkg_config_static = '@STATIC@'
# enable meson build to pass a toolchain file to cmake
cmake_toolchain_file = '@HOST_DIR@/share/buildroot/toolchainfile.cmake'
cmake_defaults = false

[host_machine]
system = 'linux'
cpu_family = '@TARGET_ARCH@'
cpu = '@TARGET_CPU@'
endian = '@TARGET_ENDIAN@'
EOF
}

# The sed of PKG_MESON_CROSSCONFIG_SED. A Buildroot staging folder keeps its
# .pc files in usr/lib/pkgconfig; the Debian root keeps them in its
# multiarch folder, the one difference from the template's text.
# (GCC_TARGET_CPU is empty on MIPS: Buildroot sets only the -march.)
br_cross_file () {
  br_template |
    sed -E -e "s%^(pkgconfig|pkg-config) = %$pkgconfig_key = %" \
      -e "s%@STAGING_DIR@/usr/lib/pkgconfig%@STAGING_DIR@/usr/lib/$triplet/pkgconfig%" \
      -e "s%@TARGET_CC@%$(command -v "${cross}gcc")%g" \
      -e "s%@TARGET_CXX@%$(command -v "${cross}g++")%g" \
      -e "s%@TARGET_AR@%$(command -v "${cross}gcc-ar")%g" \
      -e "s%@TARGET_FC@%/bin/false%g" \
      -e "s%@TARGET_STRIP@%$(command -v "${cross}strip")%g" \
      -e "s%@TARGET_ARCH@%mips%g" \
      -e "s%@TARGET_CPU@%%g" \
      -e "s%@TARGET_ENDIAN@%little%g" \
      -e "s%@TARGET_FCFLAGS@%%g" \
      -e "s%@TARGET_CFLAGS@%$(sq_list "${br_cflags[@]}")%g" \
      -e "s%@TARGET_LDFLAGS@%$(sq_list "${br_ldflags[@]}")%g" \
      -e "s%@TARGET_CXXFLAGS@%$(sq_list "${br_cflags[@]}")%g" \
      -e "s%@BR2_CMAKE@%cmake%g" \
      -e "s%@PKGCONF_HOST_BINARY@%$(command -v pkgconf)%g" \
      -e "s%@HOST_DIR@%$out/buildroot-host%g" \
      -e "s%@STAGING_DIR@%$root%g" \
      -e "s%@STATIC@%false%g"
}

# meson setup as pkg-meson.mk's configure step runs it for a target package
# (BR2_SHARED_LIBS, no BR2_ENABLE_RUNTIME_DEBUG), then the package's options.
br_setup () {
  local build=$1
  shift
  rm -rf "$build"
  mkdir -p "$build"
  br_cross_file >"$build/cross-compilation.conf"
  meson setup \
    --prefix=/usr \
    --libdir=lib \
    --default-library=shared \
    --buildtype=release \
    --cross-file="$build/cross-compilation.conf" \
    -Db_pie=false \
    -Db_staticpic=true \
    -Dstrip=false \
    -Dbuild.pkg_config_path="$out/buildroot-host/lib/pkgconfig" \
    -Dbuild.cmake_prefix_path="$out/buildroot-host/lib/cmake" \
    "$@" \
    "$tarnwick_root" "$build"
}

start=$SECONDS
build=$out/buildroot
target=$out/buildroot-target
# shellcheck disable=SC2086 # _CONF_OPTS is a make list of words
br_setup "$build" $br_conf_opts
ninja -C "$build" ${NINJA_JOBS:+-j"$NINJA_JOBS"}
rm -rf "$target"
DESTDIR=$target ninja -C "$build" install >/dev/null
br_make TARGET_DIR="$target" post-install-target ||
  fail "buildroot: the package's post-install hook"
got=$(installed_files "$target")
echo "buildroot: installed: $(echo $got)"
[ "$got" = "$br_files" ] ||
  fail "buildroot: installed $(echo $got), the package declares $(echo $br_files)"
# Each module's package must be a dependency, and selected (or depended
# on) in Config.in so that it is in the configuration at all.
for module in $(found_modules "$build"); do
  pkg=${br_provider[$module]:-}
  if [ -z "$pkg" ]; then
    fail "buildroot: the build uses $module; add its package to the recipes and to br_provider"
    continue
  fi
  [[ " $br_deps " == *" $pkg "* ]] ||
    fail "buildroot: the build uses $module, $pkg is not in _DEPENDENCIES"
  symbol=BR2_PACKAGE_$(echo "$pkg" | tr 'a-z-' 'A-Z_')
  grep -Eq "^[[:space:]]+(select|depends on) $symbol\b" "$br_external/package/gst1-plugin-tarnwick/Config.in" ||
    fail "buildroot: Config.in neither selects nor depends on $symbol"
done
# A release build: the glue at -O3 and, on MIPS, the kernels at -O2, after
# Buildroot's -O2.
check_levels buildroot "$build" -O3 -O2
# target-finalize strips with STRIPCMD (BR2_STRIP_strip).
[ -f "$target/usr/lib/gstreamer-1.0/libgsttarnwick.so" ] &&
  check_plugin buildroot "$target/usr/lib/gstreamer-1.0/libgsttarnwick.so" \
    --remove-section=.comment --remove-section=.note
timings=("buildroot $((SECONDS - start)) s")

# Buildroot's flags with -Os, configured only: the project's levels come
# after it unless project-optimization is off, when -Os decides.
br_cflags_o2=("${br_cflags[@]}")
br_cflags=("${br_cflags[@]/#-O2/-Os}")
# shellcheck disable=SC2086 # _CONF_OPTS is a make list of words
br_setup "$out/buildroot-os" $br_conf_opts >/dev/null
check_levels buildroot-os "$out/buildroot-os" -O3 -O2
# shellcheck disable=SC2086
br_setup "$out/buildroot-os-own" $br_conf_opts -Dproject-optimization=false >/dev/null
check_levels "buildroot-os, project-optimization=false" "$out/buildroot-os-own" -Os -Os
br_cflags=("${br_cflags_o2[@]}")

# --------------------------------------------------------------------- Yocto
bb=$tarnwick_root/packaging/meta-tarnwick/recipes-multimedia/gstreamer/gstreamer1.0-plugin-tarnwick.bb
# The recipe's plain assignments, as bitbake would read them (S and
# SRC_URI, with inline python, are only matched against what is expected).
bb_var () {
  python3 - "$bb" "$1" <<'EOF'
import re, sys
text = open(sys.argv[1]).read().replace("\\\n", " ")
m = re.search(r'^%s\s*=\s*"([^"]*)"' % re.escape(sys.argv[2]), text, re.M)
print(m.group(1) if m else "")
EOF
}
# Yocto's directory layout (bitbake.conf) for the paths the recipe names.
yocto_expand () { sed -e 's|\${libdir}|/usr/lib|g' -e "s|\${PV}|$bb_pv|g"; }
bb_pv=$(bb_var PV)
bb_extra=$(bb_var EXTRA_OEMESON)
bb_files=$(bb_var 'FILES:${PN}' | yocto_expand)
[ "$bb_pv" = "$version" ] || fail "yocto: recipe PV $bb_pv, meson.build has $version"
[ -n "$bb_files" ] || fail "yocto: the recipe has no FILES:\${PN}"
[[ $(bb_var S) == */gst-plugins-tarnwick-'${PV}' ]] ||
  fail "yocto: the recipe's S is not the sources' folder"
bb_lic=$(bb_var LIC_FILES_CHKSUM)
[ "$bb_lic" = "file://LICENSE;md5=$(md5sum "$tarnwick_root/LICENSE" | cut -d' ' -f1)" ] ||
  fail "yocto: LIC_FILES_CHKSUM ($bb_lic) is not the md5 of LICENSE"
# The local files SRC_URI takes from the tree (file://NAME;subdir=...).
bb_tree_files=$(bb_var TARNWICK_TREE_SRC_URI | tr ' ' '\n' |
  sed -n 's|^file://\([^;]*\);subdir=gst-plugins-tarnwick-\${PV}$|\1|p')
[ -n "$bb_tree_files" ] || fail "yocto: TARNWICK_TREE_SRC_URI has no file:// entries"

# The flags of openembedded-core wrynose (Yocto 6.0) for tune mips32r2el,
# as bitbake -e shows them: TUNE_CCARGS and security_flags.inc (which
# defaultsetup.conf includes for every distribution: SSP,
# _FORTIFY_SOURCE=2, format checks, RELRO) go into CC, the optimisation
# and file-prefix maps into CFLAGS/CXXFLAGS, LDFLAGS from bitbake.conf.
# Debian's gcc 12 lacks -fcanon-prefix-map (gcc 13), the one flag left out.
yocto_build=$out/yocto
S=$out/yocto-src/gst-plugins-tarnwick-$bb_pv
B=$yocto_build/build
prefix_map=(-ffile-prefix-map=$S=/usr/src/debug/gstreamer1.0-plugin-tarnwick/$bb_pv
  -ffile-prefix-map=$B=/usr/src/debug/gstreamer1.0-plugin-tarnwick/$bb_pv
  -ffile-prefix-map=$root=)
cc_arch=(-EL -mabi=32 -mhard-float -march=mips32r2 -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64
  -fstack-protector-strong -O2 -D_FORTIFY_SOURCE=2 -Wformat -Wformat-security
  -Werror=format-security "--sysroot=$root")
y_cflags=(-O2 -g "${prefix_map[@]}" -pipe)
y_cxxflags=("${y_cflags[@]}" -fvisibility-inlines-hidden)
y_ldflags=(-Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed -Wl,-z,relro,-z,now)
py_list () { local a out=; for a; do out+="${out:+, }'$a'"; done; echo "[$out]"; }

# do_write_config of meson.bbclass on wrynose: sys_root and, with the
# machine feature qemu-usermode (a default one), an exe wrapper that runs
# target programs under qemu; the pkg-config folders are exported by
# pkgconfig.bbclass, not in the file.
yocto_cross_file () {
  cat <<EOF
[binaries]
c = $(py_list "${cross}gcc" "${cc_arch[@]}")
cpp = $(py_list "${cross}g++" "${cc_arch[@]}")
ld = $(py_list "${cross}ld" "--sysroot=$root")
cython = 'cython3'
ar = '${cross}gcc-ar'
nm = '${cross}gcc-nm'
strip = '${cross}strip'
readelf = '${cross}readelf'
objcopy = '${cross}objcopy'
$pkgconfig_key = 'pkg-config'
llvm-config = 'llvm-config'
cups-config = 'cups-config'
g-ir-scanner = '$root/usr/bin/g-ir-scanner-wrapper'
g-ir-compiler = '$root/usr/bin/g-ir-compiler-wrapper'

exe_wrapper = '$yocto_build/meson-qemuwrapper'

[built-in options]
c_args = $(py_list "${y_cflags[@]}")
c_link_args = $(py_list "${y_ldflags[@]}")
cpp_args = $(py_list "${y_cxxflags[@]}")
cpp_link_args = $(py_list "${y_ldflags[@]}")

[properties]
needs_exe_wrapper = true
sys_root = '$root'
bindgen_clang_arguments = $(py_list "${cc_arch[@]}" --target=mipsel-oe-linux)

[host_machine]
system = 'linux'
cpu_family = 'mips'
cpu = 'mipsel'
endian = 'little'

[target_machine]
system = 'linux'
cpu_family = 'mips'
cpu = 'mipsel'
endian = 'little'
EOF
}
yocto_native_file () {
  cat <<EOF
[binaries]
c = 'gcc'
cpp = 'g++'
ld = 'ld'
cython = 'cython3'
ar = 'ar'
nm = 'nm'
strip = 'strip'
readelf = 'readelf'
objcopy = 'objcopy'
llvm-config = 'llvm-config'
$pkgconfig_key = 'pkg-config'

[built-in options]
c_args = ['-O2', '-pipe']
c_link_args = []
cpp_args = ['-O2', '-pipe']
cpp_link_args = []
EOF
}

# write_qemuwrapper of meson.bbclass: qemu_wrapper_cmdline with
# QEMU_OPTIONS for the tune (-r OLDEST_KERNEL) and the sysroot's library
# folders (the root's multiarch ones here).
yocto_qemuwrapper () {
  cat <<EOF
#!/bin/sh
# Use a modules directory which doesn't exist so we don't load random things
# which may then get deleted (or their dependencies) and potentially segfault
export GIO_MODULE_DIR=$root/usr/lib/$triplet/gio/modules-dummy
# meson sets this wrongly (only to libs in build-dir), qemu_wrapper_cmdline() and GIR_EXTRA_LIBS_PATH take care of it properly
unset LD_LIBRARY_PATH
PSEUDO_UNLOAD=1 qemu-mipsel -r 5.15 -L $root -E LD_LIBRARY_PATH=$root/usr/lib/$triplet:$root/lib/$triplet "\$@"
EOF
}

# The pkg-config environment pkgconfig.bbclass exports. Yocto's pkg-config
# is pkgconf from wrynose on (Buildroot's too), run through oe-core's
# pkg-config-wrapper, which sets PKG_CONFIG_FDO_SYSROOT_RULES=1: the
# sysroot goes in front of -I and -L paths but not of variables such as
# pluginsdir, as with freedesktop's pkg-config.
yocto_env () {
  env PKG_CONFIG_PATH= \
    PKG_CONFIG_LIBDIR="$root/usr/lib/$triplet/pkgconfig:$root/usr/share/pkgconfig" \
    PKG_CONFIG_SYSROOT_DIR="$root" \
    PKG_CONFIG_DISABLE_UNINSTALLED=yes \
    PKG_CONFIG_SYSTEM_LIBRARY_PATH="$root/lib/$triplet:$root/usr/lib/$triplet" \
    PKG_CONFIG_SYSTEM_INCLUDE_PATH="$root/usr/include" \
    PKG_CONFIG_FDO_SYSROOT_RULES=1 \
    "$@"
}

# meson_do_configure: MESONOPTS, the cross file, then EXTRA_OEMESON.
yocto_setup () {
  local build=$1
  shift
  rm -rf "$build"
  mkdir -p "$build"
  yocto_cross_file >"$yocto_build/meson.cross"
  yocto_native_file >"$yocto_build/meson.native"
  yocto_qemuwrapper >"$yocto_build/meson-qemuwrapper"
  chmod +x "$yocto_build/meson-qemuwrapper"
  yocto_env meson setup \
      --prefix /usr --buildtype plain \
      --bindir bin --sbindir sbin --datadir share --libdir lib \
      --libexecdir libexec --includedir include --mandir share/man \
      --infodir share/info --sysconfdir /etc --localstatedir /var \
      --sharedstatedir /com --wrap-mode nodownload \
      --native-file "$yocto_build/meson.native" \
      "$S" "$build" --cross-file "$yocto_build/meson.cross" "$@"
}

start=$SECONDS
rm -rf "$yocto_build" "$out/yocto-src"
mkdir -p "$yocto_build" "$out/yocto-src"
# do_fetch and do_unpack of the tree's files: each is copied into the
# sources' folder, from what git tracks, as a fresh clone has it.
mkdir -p "$S"
# shellcheck disable=SC2086 # a list of paths
git -C "$tarnwick_root" ls-files -z -- $bb_tree_files | (cd "$tarnwick_root" && xargs -0 cp --parents -fpPH -t "$S")
D=$yocto_build/image
# shellcheck disable=SC2086 # EXTRA_OEMESON is a list of words
yocto_setup "$B" $bb_extra
ninja -C "$B" ${NINJA_JOBS:+-j"$NINJA_JOBS"}
meson install -C "$B" --destdir "$D" --no-rebuild >/dev/null
got=$(installed_files "$D")
echo "yocto: installed: $(echo $got)"
# Every installed file must fall in the main package (a file that none
# takes fails do_package's installed-vs-shipped check), and the package's
# one file must be there.
for f in $got; do
  matched=no
  for pattern in $bb_files; do
    # shellcheck disable=SC2053 # FILES entries are globs
    [[ /$f == $pattern ]] && matched=yes
  done
  [ $matched = yes ] || fail "yocto: /$f is installed but not in FILES:\${PN} ($bb_files)"
done
for pattern in $bb_files; do
  compgen -G "$D$pattern" >/dev/null || fail "yocto: FILES:\${PN} has $pattern, not installed"
done
bb_depends=$(bb_var DEPENDS)
for module in $(found_modules "$B"); do
  pkg=${yocto_provider[$module]:-}
  if [ -z "$pkg" ]; then
    fail "yocto: the build uses $module; add its recipe to the recipes and to yocto_provider"
  elif [[ " $bb_depends " != *" $pkg "* ]]; then
    fail "yocto: the build uses $module, $pkg is not in DEPENDS"
  fi
done
# --buildtype=plain and -O2: the glue at -O3 after it, the kernels at -O2.
check_levels yocto "$B" -O3 -O2
# do_package strips shared objects with these flags (oe.package.runstrip).
[ -f "$D/usr/lib/gstreamer-1.0/libgsttarnwick.so" ] &&
  check_plugin yocto "$D/usr/lib/gstreamer-1.0/libgsttarnwick.so" \
    --remove-section=.comment --remove-section=.note --strip-unneeded
timings+=("yocto $((SECONDS - start)) s")

# ------------------------------------------------------- default options
# The tests' plugin path in a configured build, as meson test would set it.
test_plugin_path () {
  meson introspect --tests "$1" | python3 -c '
import json, sys
paths = {t["env"].get("GST_PLUGIN_SYSTEM_PATH_1_0") for t in json.load(sys.stdin)}
paths.discard(None)
print(" ".join(sorted(paths)))'
}
# The tests' plugin folder holds links to the plugins they use; they must
# lead into the target root's gstreamer-1.0 folder, not the build machine's.
check_plugin_path () {
  local system=$1 build=$2 path targets
  path=$(test_plugin_path "$build")
  targets=$(for f in "$path"/*.so; do dirname "$(realpath "$f")"; done | sort -u)
  echo "$system: tests' GST_PLUGIN_SYSTEM_PATH_1_0: $path, links into $targets"
  [ "$targets" = "$(realpath "$root/usr/lib/$triplet/gstreamer-1.0")" ] ||
    fail "$system: the tests' plugins come from '$targets', not the root's gstreamer-1.0 folder"
}

start=$SECONDS
build=$out/buildroot-defaults
br_setup "$build"
check_plugin_path buildroot-defaults "$build"
ninja -C "$build" ${NINJA_JOBS:+-j"$NINJA_JOBS"}
meson test -C "$build" --print-errorlogs || fail "buildroot-defaults: meson test"
skips=$(python3 - "$build/meson-logs/testlog.json" <<'EOF'
import collections, json, sys
results = collections.Counter(json.loads(l)["result"] for l in open(sys.argv[1]))
print(sum(results.values()), results["SKIP"])
EOF
)
read -r total skipped <<<"$skips"
defined=$(meson introspect --tests "$build" | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')
echo "buildroot-defaults: meson test: $total tests, $skipped skipped ($defined defined)"
[ "$total" -gt 0 ] && [ "$total" = "$defined" ] && [ "$skipped" = "$total" ] ||
  fail "buildroot-defaults: $skipped of $total tests skipped, $defined defined; all must be skipped"
timings+=("buildroot-defaults $((SECONDS - start)) s")

start=$SECONDS
build=$yocto_build/build-defaults
# The whole project (tests and all), not the recipe's few files.
S=$tarnwick_root yocto_setup "$build" >/dev/null
check_plugin_path yocto-defaults "$build"
yocto_env ninja -C "$build" ${NINJA_JOBS:+-j"$NINJA_JOBS"} >/dev/null
yocto_env meson test -C "$build" --print-errorlogs ||
  fail "yocto-defaults: meson test under the exe wrapper"
counts=$(tarnwick_test_counts "$build")
echo "yocto-defaults: meson test under the exe wrapper: $counts"
# Every test must run and pass there but the example tool's, which skip in
# any cross build (their script runs the build machine's gst-launch-1.0).
not_run=$(python3 - "$build/meson-logs/testlog.json" <<'EOF'
import json, sys
tests = [json.loads(l) for l in open(sys.argv[1])]
bad = [t["name"] for t in tests
       if t["result"] not in (("SKIP", "OK") if ":examples / " in t["name"] or ":convert / " in t["name"] else ("OK",))]
print(" ".join(bad) if tests else "(no tests)")
EOF
)
[ -z "$not_run" ] || fail "yocto-defaults: under the exe wrapper, not passed as expected: $not_run"
timings+=("yocto-defaults $((SECONDS - start)) s")

printf 'packaging: stripped plugin, %s\n' "${sizes[@]}"
{
  echo "mipsel, $("${cross}gcc" --version | head -1); bytes of the plugin as each system strips it."
  echo
  echo "| build | file | loadable segments |"
  echo "|---|---:|---:|"
  printf '%s\n' "${rows[@]}"
} | tarnwick_write_docs "$tarnwick_root/docs/board-builds.md" board-sizes packaging/check.sh \
  --fixed --inputs "src meson.build meson_options.txt packaging"
printf 'packaging: %s\n' "${timings[@]}"
if [ ${#failures[@]} -gt 0 ]; then
  printf 'packaging: FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "packaging: all checks passed"
