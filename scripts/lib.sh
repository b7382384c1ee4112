# Steps the project's scripts share. Source it from bash or sh:
#   . "$(dirname "$0")/../scripts/lib.sh"
#
# Build folders: every script takes its folder from an environment variable
# named for it, never from a positional argument: BUILD_DIR (the main
# build, default build/), CROSS_BUILD_DIR (build-cross/), FUZZ_BUILD_DIR
# (build-fuzz/), PACKAGING_BUILD_DIR (build-packaging/); the reliability
# variants and the multiply check use fixed folders of their own.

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
# nothing, so that a run never changes the tree.
tarnwick_write_docs () {
  python3 "$tarnwick_root/tools/docfigures.py" "$@"
}

# Cross builds: the target roots (made by cross/make-target-root.sh), the
# plugin's size limit and what `file` says about a MIPS32 plugin.
tarnwick_target_roots=${TARNWICK_TARGET_ROOTS:-/var/cache/tarnwick-target-roots}
tarnwick_max_stripped=32768
tarnwick_mips_file='ELF 32-bit LSB shared object, MIPS, MIPS32'

# tarnwick_folder DIR: makes DIR and prints its absolute path.
tarnwick_folder () {
  mkdir -p "$1" && (cd "$1" && pwd)
}

# tarnwick_sysroot_file FILE ROOT: a second cross file that points the
# shipped one at the target root. Cross files are inputs of the build, so
# it is only rewritten when it changes.
tarnwick_sysroot_file () {
  _text=$(printf "[constants]\nsysroot = '%s'" "$2")
  [ "$(cat "$1" 2>/dev/null)" = "$_text" ] || echo "$_text" >"$1"
}
