# Steps the project's scripts share. Source it from bash or sh:
#   . "$(dirname "$0")/../scripts/lib.sh"
#
# Build folders: a script takes its folder from an environment variable
# named for it, never from a positional argument, or uses a fixed one:
#   BUILD_DIR            build/: scripts/build.sh, test.sh, demo.sh,
#                        refresh-docs.sh (for bench/rss.py, which takes it
#                        as an argument), examples/demo.sh; bench/run.sh
#                        also BUILD_DIR-lto/; tools/response/make-plots.sh
#                        writes BUILD_DIR/response/
#   CROSS_BUILD_DIR      build-cross/: TARGET/ for each target of cross/run.sh
#                        (and mipsel/ for bench/mips-counts.sh),
#                        mipsel-release/, mipsel-lto/ (cross/release.sh)
#   FUZZ_BUILD_DIR       build-fuzz/ (scripts/fuzz.sh, and so the fuzz run of
#                        scripts/reliability.sh)
#   PACKAGING_BUILD_DIR  build-packaging/ (packaging/check.sh)
#   DEBIAN_BUILD_DIR     build-debian/, build-debian-ARCH/ for a cross-built
#                        package (packaging/debian-package.sh)
#   REAL_TREES_BUILD_DIR /var/tmp/tarnwick-real-trees/ (packaging/real-trees.sh;
#                        outside the checkout, owned by the bitbake user)
#   fixed                build-multiplies/ (scripts/check-multiplies.sh);
#                        build-asan/, build-storm/, build-tsan/,
#                        build-memcheck/ (scripts/reliability.sh)

# Scripts in sh set tarnwick_root to the project's folder before sourcing
# this file (sh cannot tell a sourced file's path); bash finds it.
if [ -n "${BASH_SOURCE:-}" ]; then
  tarnwick_root=$(cd "$(dirname "$BASH_SOURCE")/.." && pwd)
fi
: "${tarnwick_root:?set tarnwick_root before sourcing scripts/lib.sh}"

# tarnwick_configure DIR [MESON SETUP OPTIONS...]: configures DIR from the
# project once; a configured folder keeps its options.
tarnwick_configure () {
  _dir=$1
  shift
  [ -f "$_dir/build.ninja" ] || meson setup "$_dir" "$tarnwick_root" "$@" >/dev/null
}

# tarnwick_build DIR [MESON SETUP OPTIONS...]: configures once, then builds.
tarnwick_build () {
  tarnwick_configure "$@"
  ninja -C "$1" >/dev/null
}

# tarnwick_sanitizer_env [ASAN OPTIONS]: exports the sanitizer runtimes'
# options for ASan, LSan and UBSan runs, with the project's suppressions;
# extra ASan options (such as fast_unwind_on_malloc=0) may be given.
tarnwick_sanitizer_env () {
  # GLib's slice allocator would hide leaks behind its magazines.
  export G_SLICE=always-malloc
  export ASAN_OPTIONS=detect_leaks=1${1:+:$1}
  export LSAN_OPTIONS=suppressions=$tarnwick_root/tests/sanitizers/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
}

# tarnwick_test_counts DIR: the results of DIR's last meson test run and
# the GoogleTest cases inside them, on one line, from meson's testlog.json
# (testlog-WRAPPER.json after a run with --wrapper).
tarnwick_test_counts () {
  python3 - "$1"/meson-logs <<'PYEOF'
import collections, glob, json, os, re, sys
logs = glob.glob(os.path.join(sys.argv[1], "testlog*.json"))
path = max(logs, key=os.path.getmtime)
results = collections.Counter()
cases = collections.Counter()
for line in open(path):
    test = json.loads(line)
    results[test["result"]] += 1
    for verdict in re.findall(r"^\[ +(OK|FAILED|SKIPPED) +\] \S+ \(", test.get("stdout", ""), re.M):
        cases[verdict] += 1
print("tests: %d ok, %d failed, %d skipped; gtest cases: %d passed, %d failed, %d skipped"
      % (results["OK"], sum(results.values()) - results["OK"] - results["SKIP"],
         results["SKIP"], cases["OK"], cases["FAILED"], cases["SKIPPED"]))
PYEOF
}

# tarnwick_stripped_sizes PREFIX PLUGIN STRIPPED [STRIP OPTIONS...]: strips
# PLUGIN into STRIPPED with PREFIXstrip and prints the stripped file's size
# and the bytes in its loadable segments (PREFIXreadelf).
tarnwick_stripped_sizes () {
  _prefix=$1
  _plugin=$2
  _stripped=$3
  shift 3
  "${_prefix}strip" "$@" -o "$_stripped" "$_plugin"
  _loaded=0
  while read -r _type _ _ _ _filesz _; do
    [ "$_type" = LOAD ] && _loaded=$((_loaded + _filesz))
  done <<EOT
$("${_prefix}readelf" -lW "$_stripped")
EOT
  echo "$(stat -c %s "$_stripped") $_loaded"
}

# tarnwick_write_docs DOC NAME TOOL [--fixed] [--inputs 'PATH...']: the
# figures on standard input for DOC, between NAME's markers, through
# tools/docfigures.py, which stamps them with the commit of their inputs
# (default src). With TARNWICK_WRITE_DOCS=1 it writes them; in CI (CI=true
# or TARNWICK_CHECK_DOCS=1) it compares deterministic (--fixed) figures
# with the document's and fails when they differ; otherwise it does
# nothing, so that a run never changes the tree. Figures that fail their
# block's sanity check (tools/block_checks.py) are never written.
tarnwick_write_docs () {
  python3 "$tarnwick_root/tools/docfigures.py" "$@"
}

# Cross builds: the target roots (made by cross/make-target-root.sh), the
# plugin's size limit and what `file` says about a MIPS32 plugin.
tarnwick_target_roots=${TARNWICK_TARGET_ROOTS:-/var/cache/tarnwick-target-roots}
# The Debian cross builds' build roots (packaging/debian-build-root.sh).
tarnwick_build_roots=${TARNWICK_BUILD_ROOTS:-/var/cache/tarnwick-build-roots}
tarnwick_max_stripped=40960
tarnwick_mips_file='ELF 32-bit LSB shared object, MIPS, MIPS32'

# Caches shared by every run on the machine (the target roots, the build
# roots, the board's image) are made under a lock and swapped in whole.
#
# tarnwick_cache_lock FILE: holds an exclusive lock on FILE (descriptor 9)
# until the script exits, saying so when another run holds it.
tarnwick_cache_lock () {
  mkdir -p "$(dirname "$1")"
  exec 9>"$1"
  flock -n 9 || { echo "waiting for the lock $1 (another run holds it)" >&2; flock 9; }
}

# tarnwick_cache_swap DIR NEW: makes the finished folder NEW (beside DIR)
# what DIR names, in one rename: DIR is a symbolic link to it, so that a
# reader finds the old folder or the new one whole, never neither nor a
# mix. The folder DIR named before is removed; DIR may be a plain folder of
# an older layout (moved aside first). Call it holding DIR's lock.
tarnwick_cache_swap () {
  _dir=$1
  _new=$2
  _old=
  if [ -L "$_dir" ]; then
    _old=$(dirname "$_dir")/$(readlink "$_dir")
  elif [ -e "$_dir" ]; then
    _old=$_dir.old.$$
    mv -T "$_dir" "$_old"
  fi
  ln -sfn "$(basename "$_new")" "$_dir.link.$$"
  mv -T "$_dir.link.$$" "$_dir"
  [ -z "$_old" ] || [ "$_old" -ef "$_new" ] || rm -rf "$_old"
}

# tarnwick_triplet ARCH: the GNU triplet of a Debian architecture, which
# names its cross toolchain and its multiarch library folder.
tarnwick_triplet () {
  case $1 in
    armhf) echo arm-linux-gnueabihf ;;
    arm64) echo aarch64-linux-gnu ;;
    *) echo "$1-linux-gnu" ;;
  esac
}

# tarnwick_folder DIR: makes DIR and prints its absolute path.
tarnwick_folder () {
  mkdir -p "$1" && (cd "$1" && pwd)
}

# tarnwick_cross_setup DIR TARGET [MESON SETUP OPTIONS...]: configures DIR
# once as a cross build for TARGET, a Debian architecture (mipsel, s390x,
# armhf, arm64) or one with a variant (armhf-neon): the host tools are
# installed and the target root made when missing, and DIR is set up with
# cross/TRIPLET.ini, then cross/TARGET.ini for a variant, then a
# file beside DIR that points them at the root (rewritten when the root
# moves, which makes ninja set DIR up again). A folder that was never fully
# set up is set up afresh.
tarnwick_cross_setup () {
  _dir=$1
  _target=$2
  shift 2
  _arch=${_target%%-*}
  _triplet=$(tarnwick_triplet "$_arch")
  "$tarnwick_root/scripts/deps.sh" mmdebstrap qemu-user file python3 \
    "g++-$_triplet" "binutils-$_triplet"
  "$tarnwick_root/cross/make-target-root.sh" "$_arch" "$tarnwick_target_roots/$_arch"
  _override=$(tarnwick_folder "$(dirname "$_dir")")/$_arch-sysroot.ini
  tarnwick_sysroot_file "$_override" "$tarnwick_target_roots/$_arch"
  [ ! -f "$_dir/build.ninja" ] || return 0
  set -- "$@" --cross-file "$tarnwick_root/cross/$_triplet.ini"
  [ "$_target" = "$_arch" ] ||
    set -- "$@" --cross-file "$tarnwick_root/cross/$_target.ini"
  rm -rf "$_dir"
  meson setup "$_dir" "$tarnwick_root" "$@" --cross-file "$_override"
}

# tarnwick_sysroot_file FILE ROOT: a second cross file that points the
# shipped one at the target root. Cross files are inputs of the build, so
# it is only rewritten when it changes.
tarnwick_sysroot_file () {
  _text=$(printf "[constants]\nsysroot = '%s'" "$2")
  [ "$(cat "$1" 2>/dev/null)" = "$_text" ] || echo "$_text" >"$1"
}
