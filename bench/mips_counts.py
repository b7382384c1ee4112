#!/usr/bin/env python3
"""Guest instruction counts of a cross build under qemu-user, with the
counting plugin bench/qemu/insn_count.c (built in the cross build's bench/).

  mips_counts.py kernels BUILD ROOT [--check | --record]
      Instructions per input sample of both kernels on 20 ms buffers and on
      64 Ki samples. --check compares them with the recorded figures
      (bench/kernel-counts-ARCH.txt) and exits 1 when one is more than 3%
      above; --record rewrites that file.
  mips_counts.py table BUILD ROOT DOC
      The kernels and the elements per 20 ms buffer through GstHarness
      (tarnwick, floor, identity, audioresample at quality 4 and 0), written
      into DOC between its markers and printed.

BUILD is the cross build folder, ROOT the target root it was built against.
Each figure is the difference of two runs of different length, so that
start-up and set-up cancel. The runs are repeatable to the instruction,
with the environment and paths fixed (see Counter)."""

import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from rate_pairs import converted_pairs  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from docfigures import write_figures  # noqa: E402
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
TOLERANCE = 0.03
KERNELS = ["upsample_2x", "downsample_2x"]
SIZES = [160, 320, 640, 65536]
# Input samples between the short and the long run of each kernel count.
KERNEL_SAMPLES = 640 * 1024
KERNEL_BASE_REPEATS = 10
PAIRS = converted_pairs()
SUBJECTS = ["tarnwick", "floor", "identity", "audioresample_q4",
            "audioresample_q0"]
BUFFERS_SHORT, BUFFERS_LONG = 50, 250
CONTROL_INSTRUCTIONS = 3      # per iteration of bench/qemu/count_control.c


def arch_of(build):
    """The target of a cross build, from the plugin's ELF header."""
    with open(os.path.join(build, "src", "libgsttarnwick.so"), "rb") as f:
        head = f.read(20)
    machine = int.from_bytes(head[18:20], "little" if head[5] == 1 else "big")
    arch = {8: "mipsel" if head[5] == 1 else "mips", 22: "s390x"}.get(machine)
    if arch is None:
        sys.exit(f"{build}: not a MIPS or s390x build")
    return arch


class Counter:
    def __init__(self, build, root):
        self.build = os.path.abspath(build)
        self.root = os.path.abspath(root)
        self.arch = arch_of(self.build)
        name = {"mipsel": "qemu-mipsel", "mips": "qemu-mips",
                "s390x": "qemu-s390x"}[self.arch]
        self.qemu = shutil.which(name)
        if self.qemu is None:
            sys.exit(f"{name} not found (package qemu-user)")
        self.plugin = os.path.join(self.build, "bench", "libinsn_count.so")
        if not os.path.exists(self.plugin):
            sys.exit(f"{self.plugin} missing: build the cross build first")
        triplet = {"mipsel": "mipsel-linux-gnu", "mips": "mips-linux-gnu",
                   "s390x": "s390x-linux-gnu"}[self.arch]
        self.triplet = triplet
        # The guest's environment and argv sit on its stack, whose
        # alignment moves some per-buffer costs by tens of instructions: the
        # programs run with these variables alone, from the build folder,
        # by relative paths, so the counts do not depend on the caller.
        self.env = {"GST_PLUGIN_SYSTEM_PATH_1_0": os.path.join(
                        self.root, "usr/lib", triplet, "gstreamer-1.0"),
                    "GST_REGISTRY_FORK": "no"}

    def run(self, args, count=True):
        """Runs a program of the build under qemu; its instruction count."""
        with tempfile.NamedTemporaryFile(prefix="insn-count.") as out:
            command = [self.qemu, "-L", self.root]
            if count:
                command += ["-plugin", f"{self.plugin},outfile={out.name}"]
            command += args
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                           env=self.env, cwd=self.build)
            if not count:
                return None
            text = open(out.name).read()
        match = re.fullmatch(r"instructions (\d+)\n", text)
        if match is None:
            sys.exit(f"{' '.join(command)}: no count ({text!r})")
        return int(match.group(1))

    def per_unit(self, args_for, short, long_, units):
        """(count of args_for(long_) - count of args_for(short)) / units."""
        return (self.run(args_for(long_)) - self.run(args_for(short))) / units


def check_counter(counter):
    """The counter must see every instruction of a loop of known length
    (run lengths of as many digits, which the program parses alike)."""
    per_iteration = counter.per_unit(
        lambda n: ["bench/count-control", str(n)], 100000, 900000, 800000)
    if per_iteration != CONTROL_INSTRUCTIONS:
        sys.exit(f"the instruction counter is wrong: {per_iteration} "
                 f"instructions per iteration of a loop of "
                 f"{CONTROL_INSTRUCTIONS}")
    print(f"instruction counter: {per_iteration:g} per iteration of a loop "
          f"of {CONTROL_INSTRUCTIONS} instructions", file=sys.stderr)


def kernel_counts(counter, pool):
    """{(kernel, n): instructions per input sample}."""
    jobs = {}
    for kernel in KERNELS:
        for n in SIZES:
            extra = KERNEL_SAMPLES // n
            args = (lambda r, kernel=kernel, n=n:
                    ["bench/tarnwick-kernel-loop", kernel, str(n), str(r)])
            jobs[(kernel, n)] = pool.submit(
                counter.per_unit, args, KERNEL_BASE_REPEATS,
                KERNEL_BASE_REPEATS + extra, extra * n)
    return {key: job.result() for key, job in jobs.items()}


def element_counts(counter, pool):
    """{(subject, pair): instructions per 20 ms buffer}."""
    # The first run scans the registry; the counted ones only read it.
    counter.run(["bench/tarnwick-harness-loop", "identity", "8000", "8000",
                 "0"], count=False)
    counter.env["GST_REGISTRY_UPDATE"] = "no"
    jobs = {}
    for pair in PAIRS:
        for subject in SUBJECTS:
            args = (lambda b, subject=subject, pair=pair:
                    ["bench/tarnwick-harness-loop", subject, str(pair[0]),
                     str(pair[1]), str(b)])
            jobs[(subject, pair)] = pool.submit(
                counter.per_unit, args, BUFFERS_SHORT, BUFFERS_LONG,
                BUFFERS_LONG - BUFFERS_SHORT)
    return {key: job.result() for key, job in jobs.items()}


def data_file(arch):
    return os.path.join(HERE, f"kernel-counts-{arch}.txt")


def read_recorded(path):
    recorded = {}
    for line in open(path):
        fields = line.split("#", 1)[0].split()
        if fields:
            recorded[(fields[0], int(fields[1]))] = float(fields[2])
    return recorded


def write_recorded(path, arch, counts):
    with open(path, "w") as f:
        f.write(f"# Instructions per input sample of each kernel on {arch} "
                "(kernel, input samples\n"
                "# per call, count), counted under qemu-user by "
                "bench/mips_counts.py.\n"
                "# cross/run.sh fails when a count is more than "
                f"{TOLERANCE:.0%} above its figure here.\n"
                "# After a change to the kernels, record them again with:\n"
                "#   bench/mips-counts.sh --record\n")
        for (kernel, n), value in sorted(counts.items()):
            f.write(f"{kernel} {n} {value:.3f}\n")


def check(counts, recorded):
    """Prints every figure against its record; False if one is too high."""
    ok = True
    for key in sorted(counts):
        value = counts[key]
        label = f"{key[0]}/{key[1]}"
        if key not in recorded:
            print(f"{label}: {value:.3f} instructions per input sample, "
                  "no recorded figure")
            ok = False
            continue
        limit = recorded[key] * (1 + TOLERANCE)
        verdict = "ok"
        if value > limit:
            verdict = "ABOVE THE LIMIT"
            ok = False
        elif value < recorded[key] * (1 - TOLERANCE):
            verdict = "ok, well below the record (bench/mips-counts.sh --record)"
        print(f"{label}: {value:.3f} instructions per input sample "
              f"(recorded {recorded[key]:.3f}, limit {limit:.3f}): {verdict}")
    return ok


def tool_versions(counter):
    """qemu's version, the compiler and build options, and the source."""
    qemu = subprocess.run([counter.qemu, "--version"], capture_output=True,
                          text=True).stdout.splitlines()[0]
    qemu = qemu.replace(" version", "")
    cxx = "unknown compiler"
    log = os.path.join(counter.build, "meson-logs", "meson-log.txt")
    for line in open(log, errors="replace"):
        match = re.match(r"C\+\+ compiler for the host machine: (\S+) "
                         r"\((\S+ \S+)", line)
        if match:
            cxx = f"{match.group(1)} ({match.group(2)})"
            break
    with open(os.path.join(counter.build, "meson-info",
                           "intro-buildoptions.json")) as f:
        options = {o["name"]: o["value"] for o in json.load(f)}
    build = options.get("buildtype", "?")
    if options.get("b_lto"):
        build += ", LTO"
    commit = subprocess.run(["git", "-C", TOP, "describe", "--always",
                             "--dirty"], capture_output=True,
                            text=True).stdout.strip() or "unknown"
    return qemu, f"{cxx}, {build}", commit


def stripped_size(counter):
    """Bytes of the plugin as a board would install it, stripped."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "plugin.so")
        subprocess.run([f"{counter.triplet}-strip", "-o", out,
                        os.path.join(counter.build, "src",
                                     "libgsttarnwick.so")], check=True)
        return os.path.getsize(out)


def table(counter, kernels, elements):
    qemu, cxx, _ = tool_versions(counter)
    lines = [f"{counter.arch} under {qemu}; {cxx}. Guest instructions, each "
             "the difference of a short and a long run.", ""]
    lines += ["| kernel | " + " | ".join(f"{n} samples" for n in SIZES)
              + " |",
              "|---|" + "---:|" * len(SIZES)]
    for kernel in KERNELS:
        lines.append(f"| {kernel} | " + " | ".join(
            f"{kernels[(kernel, n)]:.2f}" for n in SIZES) + " |")
    lines += ["", "Instructions per input sample, one call per buffer of "
              "that many samples, with the call and its dispatch.", ""]
    lines += ["| pair | " + " | ".join(SUBJECTS) + " | tarnwick / identity"
              " | tarnwick / audioresample_q4 | tarnwick / audioresample_q0 |",
              "|---|" + "---:|" * (len(SUBJECTS) + 3)]
    for pair in PAIRS:
        t = elements[("tarnwick", pair)]
        cells = [f"{elements[(s, pair)]:,.0f}" for s in SUBJECTS]
        cells += [f"{t / elements[(s, pair)]:.2f}" for s in
                  ("identity", "audioresample_q4", "audioresample_q0")]
        lines.append(f"| {pair[0]} -> {pair[1]} | " + " | ".join(cells)
                     + " |")
    lines += ["", "Instructions per 20 ms buffer through GstHarness "
              f"(runs of {BUFFERS_SHORT} and {BUFFERS_LONG} buffers).", "",
              f"Stripped plugin: {stripped_size(counter):,} bytes."]
    return "\n".join(lines)


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("kernels", "table"):
        sys.exit(__doc__)
    mode, build, root = sys.argv[1:4]
    counter = Counter(build, root)
    if counter.arch in ("mipsel", "mips"):
        check_counter(counter)
    with concurrent.futures.ThreadPoolExecutor(
            max_workers=min(8, os.cpu_count() or 1)) as pool:
        kernels = kernel_counts(counter, pool)
        if mode == "kernels":
            option = sys.argv[4] if len(sys.argv) > 4 else ""
            path = data_file(counter.arch)
            if option == "--record":
                write_recorded(path, counter.arch, kernels)
                print(f"recorded in {path}")
            elif option == "--check":
                if not os.path.exists(path):
                    sys.exit(f"{path} missing: bench/mips-counts.sh --record")
                if not check(kernels, read_recorded(path)):
                    print(f"{counter.arch}: kernel instruction counts above "
                          f"{path}", file=sys.stderr)
                    sys.exit(1)
            else:
                for (kernel, n), value in sorted(kernels.items()):
                    print(f"{kernel}/{n}: {value:.3f}")
            return
        elements = element_counts(counter, pool)
    text = table(counter, kernels, elements)
    write_figures(sys.argv[4], "mips-counts", "bench/mips-counts.sh", text,
                  fixed=True, inputs=["src", "bench", "cross", "meson.build",
                                      "meson_options.txt"])
    print(text)


if __name__ == "__main__":
    main()
