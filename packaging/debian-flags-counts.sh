#!/bin/bash
# Usage: packaging/debian-flags-counts.sh
#
# What Debian's build flags cost the element on mipsel, in guest
# instructions counted under qemu-user: the project's mipsel cross build
# (${CROSS_BUILD_DIR:-build-cross}/mipsel, the build of bench/mips-counts.sh,
# made by cross/run.sh mipsel when missing) against the same sources built
# as debian/rules has them built for mipsel, in
# ${CROSS_BUILD_DIR:-build-cross}/mipsel-debian-flags: --buildtype=plain,
# dpkg-buildflags' CPPFLAGS, CXXFLAGS and LDFLAGS for mipsel with
# hardening=+all in the cross file's arguments, and the cpu family
# 'mipsel' that Debian's cross file gives. Per 20 ms buffer through
# GstHarness (bench/mips_counts.py), with the optimisation level each
# per-buffer file was compiled with last. Prints the table; writes it
# into docs/board-builds.md with TARNWICK_WRITE_DOCS=1, and in CI compares
# it with the document's (the counts are exact to the instruction).
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"

src=$tarnwick_root
builds=$(tarnwick_folder "${CROSS_BUILD_DIR:-$src/build-cross}")
project=$builds/mipsel
flags_build=$builds/mipsel-debian-flags
root=$tarnwick_target_roots/mipsel

"$src/scripts/deps.sh" dpkg-dev g++-mipsel-linux-gnu binutils-mipsel-linux-gnu \
  qemu-user mmdebstrap python3
if [ ! -f "$project/build.ninja" ] || [ ! -d "$root" ]; then
  "$src/cross/run.sh" mipsel
fi
ninja -C "$project" >/dev/null

# Debian's flags for a mipsel package of this source, as dpkg-buildpackage
# exports them to debian/rules.
buildflag () {
  env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS DEB_HOST_ARCH=mipsel \
    DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"
}
sq_list () { local a out=; for a; do out+="${out:+, }'$a'"; done; echo "$out"; }
read -r -a cppflags <<<"$(buildflag CPPFLAGS)"
read -r -a cxxflags <<<"$(buildflag CXXFLAGS)"
read -r -a ldflags <<<"$(buildflag LDFLAGS)"
compile=(--sysroot="$root" "${cppflags[@]}" "${cxxflags[@]}")
link=(--sysroot="$root" "${cxxflags[@]}" "${ldflags[@]}")
flags_file=$builds/mipsel-debian-flags.ini
text="[built-in options]
c_args = [$(sq_list "${compile[@]}")]
cpp_args = [$(sq_list "${compile[@]}")]
c_link_args = [$(sq_list "${link[@]}")]
cpp_link_args = [$(sq_list "${link[@]}")]

[host_machine]
system = 'linux'
cpu_family = 'mipsel'
cpu = 'mipsel'
endian = 'little'"
[ "$(cat "$flags_file" 2>/dev/null)" = "$text" ] || echo "$text" >"$flags_file"
sysroot_file=$builds/mipsel-sysroot.ini
tarnwick_sysroot_file "$sysroot_file" "$root"
if [ ! -f "$flags_build/build.ninja" ]; then
  meson setup "$flags_build" "$src" --buildtype=plain \
    -Dtests=disabled -Dexamples=disabled \
    --cross-file "$src/cross/mipsel-linux-gnu.ini" --cross-file "$sysroot_file" \
    --cross-file "$flags_file" >/dev/null
fi
ninja -C "$flags_build" >/dev/null

python3 - "$project" "$flags_build" "$root" "$src/docs/board-builds.md" \
  "${cppflags[*]} ${cxxflags[*]}" "${ldflags[*]}" <<'PYEOF'
import concurrent.futures, json, os, re, sys
top = os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[4])))
sys.path.insert(0, os.path.join(top, "bench"))
sys.path.insert(0, os.path.join(top, "tools"))
import mips_counts
from docfigures import write_figures

project, flags, root, doc, compile_flags, link_flags = sys.argv[1:7]
# The compile flags as written for the file, with the build's own paths out.
compile_flags = re.sub(r" -ffile-prefix-map=\S+", "", compile_flags)

def level(build, unit):
    """The last -O on the compiler's command line for a source file."""
    for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
        if entry["file"].endswith(unit):
            return re.findall(r" (-O\S*)", " " + entry["command"])[-1]
    return "?"

def counts(build):
    counter = mips_counts.Counter(build, root)
    mips_counts.check_counter(counter)
    counter.run(["bench/tarnwick-harness-loop", "identity", "8000", "8000", "0"],
                count=False)
    counter.env["GST_REGISTRY_UPDATE"] = "no"
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        jobs = {pair: pool.submit(counter.per_unit,
                    lambda b, pair=pair: ["bench/tarnwick-harness-loop", "tarnwick",
                                          str(pair[0]), str(pair[1]), str(b)],
                    mips_counts.BUFFERS_SHORT, mips_counts.BUFFERS_LONG,
                    mips_counts.BUFFERS_LONG - mips_counts.BUFFERS_SHORT)
                for pair in mips_counts.PAIRS}
        return counter, {pair: job.result() for pair, job in jobs.items()}

ours, mine = counts(project)
theirs, debian = counts(flags)
glue, kernel = "src/gsttarnwick.cpp", "src/kernels/ratekernels_scalar.cpp"
_, ours_cxx, _ = mips_counts.tool_versions(ours)
cxx, build_type = ours_cxx.rsplit(", ", 1)
lines = [f"mipsel under qemu-user, {cxx}: the project's cross build "
         f"({build_type}) and the same sources with --buildtype=plain and "
         f"Debian's flags for a mipsel package, `{compile_flags}`, linked "
         f"with `{link_flags}`, cpu family 'mipsel'.",
         "",
         "| pair | project build | Debian's flags | difference |",
         "|---|---:|---:|---:|"]
for pair in mips_counts.PAIRS:
    a, b = mine[pair], debian[pair]
    lines.append(f"| {pair[0]} -> {pair[1]} | {a:,.0f} | {b:,.0f} | "
                 f"{b - a:+,.0f} ({(b - a) / a:+.1%}) |")
lines += ["",
          "Instructions per 20 ms buffer through GstHarness "
          f"(runs of {mips_counts.BUFFERS_SHORT} and {mips_counts.BUFFERS_LONG} buffers).",
          "",
          f"Last level on the command line: {glue} {level(project, glue)} and "
          f"{level(flags, glue)}, {kernel} {level(project, kernel)} and "
          f"{level(flags, kernel)}. Stripped plugin: "
          f"{mips_counts.stripped_size(ours):,} and "
          f"{mips_counts.stripped_size(theirs):,} bytes."]
text = "\n".join(lines)
write_figures(doc, "debian-flags-counts", "packaging/debian-flags-counts.sh", text,
              fixed=True, inputs=["src", "bench", "cross", "meson.build",
                                  "meson_options.txt", "debian"])
print(text)
PYEOF
