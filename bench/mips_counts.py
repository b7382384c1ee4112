#!/usr/bin/env python3
"""Guest instruction counts of a cross build under qemu-user, with the
counting plugin bench/qemu/insn_count.c (built in the cross build's bench/).

  mips_counts.py kernels BUILD ROOT [--check | --record]
      Instructions per input sample of both kernels on 20 ms buffers and on
      64 Ki samples, and of the element in push-mode pipelines (tarnwick
      and the floor transform minus identity). --check compares them with
      the recorded figures (bench/kernel-counts-ARCH.txt,
      bench/pipeline-counts-ARCH.txt) and exits 1 when one is above its
      tolerance; --record rewrites those files.
  mips_counts.py table BUILD ROOT DOC
      The kernels, the elements per 20 ms buffer through GstHarness
      (tarnwick, floor, identity, audioresample at quality 4 and 0) and the
      pipelines per input sample, printed, and written into DOC between
      its markers with TARNWICK_WRITE_DOCS=1.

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
import tempfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from docfigures import write_figures  # noqa: E402
from rate_pairs import converted_pairs  # noqa: E402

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
# Through the harness with each buffer a fresh copy, the element's alone
# (going down converted in place), next to identity's same run.
OWN_SUBJECTS = ["tarnwick_own", "identity_own"]
BUFFERS_SHORT, BUFFERS_LONG = 50, 250
# Push-mode pipelines (bench/pipeline_loop.cpp): buffers of 20 ms, 10 ms
# (a duration, in milliseconds) and of 8000 samples, runs of these many
# buffers.
PIPELINE_SIZES = [("20 ms", ("ms", 20), (50, 250)), ("10 ms", ("ms", 10), (50, 250)),
                  ("8000 samples", 8000, (4, 24))]
# The element's goals, instructions per input sample minus identity, at
# buffers of a duration; the other pairs in proportion to their figures.
# Going down, filesrc's buffers are the element's alone, so it converts
# them in place.
PIPELINE_GOALS = {
    ("20 ms", (8000, 16000)): 35.0, ("20 ms", (16000, 8000)): 12.5,
    ("20 ms", (8000, 32000)): 73.0, ("20 ms", (32000, 8000)): 14.5,
    ("20 ms", (32000, 16000)): 10.3,
    ("10 ms", (8000, 16000)): 52.0, ("10 ms", (16000, 8000)): 17.5,
    ("8000 samples", (16000, 8000)): 8.2, ("8000 samples", (32000, 16000)): 8.2,
}
# The same on the DSP ASE core (the last column).
DSP_CORE_GOALS = {
    ("20 ms", (16000, 8000)): 10.0, ("20 ms", (32000, 8000)): 10.5,
}
PIPELINE_SUBJECTS = ["tarnwick", "floor", "copy", "identity"]
PIPELINE_STREAM = "bench/pipeline-stream.raw"
PIPELINE_TOLERANCE = 0.03
# A pipeline's buffers pass in its streaming thread, while the main one
# waits for the end and a pool thread changes the state: what the main and
# pool threads do, and how the threads meet on locks, depends on the host's
# timing, by up to tens of thousands of instructions a run when the host is
# busy. The count is the streaming thread's (the busiest but the main one),
# the median of a few runs.
PIPELINE_REPEATS = 5
# The floor of the arithmetic, per input sample of one stage: a hand count
# of an ideal MIPS32r2 schedule. Up: one lh, three adds for the symmetric
# pairs, mult/madd/madd/mflo, four instructions for the division by 256
# toward zero, a two-instruction clamp with the rare fix-up out of line,
# two sh, loop control shared by six samples. Down: the pair loads,
# x0 + 2 x1 + x2, 8 s - y, the division by 3 as a multiply-high, the
# shift, the clamp and one store per output.
UP_STAGE_FLOOR, DOWN_STAGE_FLOOR = 16.5, 7.9
# The builds for the MIPS DSP ASE (src/kernels/ratekernels_dsp.cpp), called
# directly under qemu's models of a revision 1 and a revision 2 core: qemu-user
# reports no ASE, so the dispatch never picks them there. Their floors are
# the loops' own counts: up, six pairs of windows an iteration at 20
# instructions a pair (a word load, a packrl, six dot products, two
# clears, two sign biases, two extractions, four stores) and 3 of loop
# control, for twelve input samples; down, four steps at 10 (a word load,
# two dot products, mflo, slt, mult, madd, extr_s.h, shilo, a store) and 3,
# for eight.
DSP_BUILD = "dsp"
DSP_CPUS = ["34Kf", "74Kf"]
UP_DSP_FLOOR, DOWN_DSP_FLOOR = (6 * 20 + 3) / 12, (4 * 10 + 3) / 8
# The element on a core with the ASE: the pipelines again in the cross
# build for a board whose flags name a 34Kc (cross/run.sh makes it beside
# the other, BUILD-34kc, with cross/mipsel-34kc.ini), where the DSP build is
# the plugin's only one, under qemu's 34Kf.
DSP_CORE_SUFFIX, DSP_CORE_CPU = "-34kc", "34Kf"
DSP_CORE_SUBJECT = f"tarnwick/{DSP_BUILD}/{DSP_CORE_CPU}"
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

    def run(self, args, count=True, streaming=False, cpu=None):
        """Runs a program of the build under qemu (the CPU model cpu where
        given); its instruction count, or with streaming that of the
        busiest thread but the main one."""
        with tempfile.NamedTemporaryFile(prefix="insn-count.") as out:
            command = [self.qemu, "-L", self.root]
            if count:
                options = f"{self.plugin},outfile={out.name}"
                if streaming:
                    options += ",threads=on"
                command += ["-plugin", options]
            command += args
            env = dict(self.env)
            if cpu is not None:
                env["QEMU_CPU"] = cpu
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                           env=env, cwd=self.build)
            if not count:
                return None
            text = open(out.name).read()
        match = re.match(r"instructions (\d+)\n((?:thread \d+ \d+\n)*)$",
                         text)
        if match is None:
            sys.exit(f"{' '.join(command)}: no count ({text!r})")
        if not streaming:
            return int(match.group(1))
        threads = re.findall(r"thread (\d+) (\d+)", match.group(2))
        others = [int(n) for i, n in threads if i != "0"]
        if not others:
            sys.exit(f"{' '.join(command)}: no thread but the main one")
        return max(others)

    def per_unit(self, args_for, short, long_, units, repeats=1,
                 streaming=False, cpu=None):
        """(count of args_for(long_) - count of args_for(short)) / units,
        each count the median of repeats runs (see run for streaming)."""
        def median(n):
            return sorted(self.run(args_for(n), streaming=streaming, cpu=cpu)
                          for _ in range(repeats))[repeats // 2]
        return (median(long_) - median(short)) / units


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


def dsp_cpus(counter):
    """The CPU models to count the DSP ASE build on: none where the build
    has no such build of the kernels (the loop program exits with 3)."""
    if counter.arch != "mipsel":
        return []
    result = subprocess.run(
        [counter.qemu, "-L", counter.root, "bench/tarnwick-kernel-loop",
         KERNELS[0], "160", "1", DSP_BUILD], stdout=subprocess.DEVNULL,
        env=dict(counter.env, QEMU_CPU=DSP_CPUS[0]), cwd=counter.build)
    if result.returncode == 3:
        return []
    if result.returncode != 0:
        sys.exit(f"the {DSP_BUILD} build of the kernels failed under "
                 f"qemu -cpu {DSP_CPUS[0]}")
    return DSP_CPUS


def dsp_name(kernel, cpu):
    return f"{kernel}/{DSP_BUILD}/{cpu}"


def kernel_counts(counter, pool):
    """{(kernel, n): instructions per input sample}, the DSP ASE build's
    as {(kernel/dsp/CPU, n): ...}."""
    jobs = {}
    builds = [(kernel, kernel, [], None) for kernel in KERNELS]
    builds += [(dsp_name(kernel, cpu), kernel, [DSP_BUILD], cpu)
               for cpu in dsp_cpus(counter) for kernel in KERNELS]
    for name, kernel, extra_args, cpu in builds:
        for n in SIZES:
            extra = KERNEL_SAMPLES // n
            args = (lambda r, kernel=kernel, n=n, extra_args=extra_args:
                    ["bench/tarnwick-kernel-loop", kernel, str(n), str(r)]
                    + extra_args)
            jobs[(name, n)] = pool.submit(
                counter.per_unit, args, KERNEL_BASE_REPEATS,
                KERNEL_BASE_REPEATS + extra, extra * n, cpu=cpu)
    return {key: job.result() for key, job in jobs.items()}


def element_counts(counter, pool):
    """{(subject, pair): instructions per 20 ms buffer}."""
    # The first run scans the registry; the counted ones only read it.
    counter.run(["bench/tarnwick-harness-loop", "identity", "8000", "8000",
                 "0"], count=False)
    counter.env["GST_REGISTRY_UPDATE"] = "no"
    jobs = {}
    for pair in PAIRS:
        for subject in SUBJECTS + OWN_SUBJECTS:
            args = (lambda b, subject=subject, pair=pair:
                    ["bench/tarnwick-harness-loop", subject, str(pair[0]),
                     str(pair[1]), str(b)])
            jobs[(subject, pair)] = pool.submit(
                counter.per_unit, args, BUFFERS_SHORT, BUFFERS_LONG,
                BUFFERS_LONG - BUFFERS_SHORT)
    return {key: job.result() for key, job in jobs.items()}


def buffer_samples(pair, size):
    return pair[0] * size[1] // 1000 if isinstance(size, tuple) else size


def pipeline_counts(counter, pool, subjects=PIPELINE_SUBJECTS):
    """{(subject, pair, size label): instructions per input sample}, the
    subject's pipeline minus identity's, from two runs of different
    length; identity's own figure under "identity"."""
    longest = max(buffer_samples((32000, 0), size) * runs[1]
                  for _, size, runs in PIPELINE_SIZES)
    counter.run(["bench/tarnwick-pipeline-loop", "write", PIPELINE_STREAM,
                 str(longest)], count=False)
    # The first run scans the registry; the counted ones only read it.
    counter.env.pop("GST_REGISTRY_UPDATE", None)
    counter.run(["bench/tarnwick-pipeline-loop", "identity", "8000", "8000",
                 "160", "0", PIPELINE_STREAM], count=False)
    counter.env["GST_REGISTRY_UPDATE"] = "no"
    # One malloc arena: otherwise whether the streaming thread gets an
    # arena of its own depends on timing, and with it the addresses, and
    # the paths memcpy takes for them, of every buffer.
    counter.env["GLIBC_TUNABLES"] = "glibc.malloc.arena_max=1"
    jobs = {}
    for pair in PAIRS:
        for label, size, (short, long_) in PIPELINE_SIZES:
            n = buffer_samples(pair, size)
            for subject in subjects:
                args = (lambda b, subject=subject, pair=pair, n=n:
                        ["bench/tarnwick-pipeline-loop", subject,
                         str(pair[0]), str(pair[1]), str(n), str(b),
                         PIPELINE_STREAM])
                jobs[(subject, pair, label)] = pool.submit(
                    counter.per_unit, args, short, long_, (long_ - short) * n,
                    PIPELINE_REPEATS, True)
    counts = {key: job.result() for key, job in jobs.items()}
    result = {}
    for (subject, pair, label), value in counts.items():
        if subject != "identity":
            value -= counts[("identity", pair, label)]
        result[(subject, pair, label)] = value
    return result


def dsp_core_counter(counter):
    """A Counter of the DSP core's build beside counter's, or None where
    there is none with the pipeline program."""
    build = counter.build + DSP_CORE_SUFFIX
    if counter.arch != "mipsel" or not os.path.exists(
            os.path.join(build, "bench", "tarnwick-pipeline-loop")):
        return None
    core = Counter(build, counter.root)
    core.env["QEMU_CPU"] = DSP_CORE_CPU
    return core


def dsp_core_pipeline_counts(counter, pool):
    """{(DSP_CORE_SUBJECT, pair, size label): ...} as pipeline_counts,
    on the DSP core's build; empty where there is none."""
    core = dsp_core_counter(counter)
    if core is None:
        return {}
    counts = pipeline_counts(core, pool, ["tarnwick", "identity"])
    return {(DSP_CORE_SUBJECT, pair, label): value
            for (subject, pair, label), value in counts.items()
            if subject == "tarnwick"}


def arithmetic_floor(pair):
    """The floor of the arithmetic per input sample: each stage's per input
    sample of that stage, up stages doubling the samples for the next."""
    rate, total, scale = pair[0], 0.0, 1.0
    while rate != pair[1]:
        if rate < pair[1]:
            total += UP_STAGE_FLOOR * scale
            rate, scale = 2 * rate, 2 * scale
        else:
            total += DOWN_STAGE_FLOOR * scale
            rate, scale = rate // 2, scale / 2
    return total


def pipeline_file(arch):
    return os.path.join(HERE, f"pipeline-counts-{arch}.txt")


def pipeline_keys(pipelines):
    """{(subject, in rate, out rate, samples per buffer): figure} of the
    element's figures, the ones gated (the floor and copy elements are only
    references, and their figures are too small to gate at 8000 samples)."""
    keyed = {}
    for (subject, pair, label), value in pipelines.items():
        if subject not in ("tarnwick", DSP_CORE_SUBJECT):
            continue
        size = dict((l, s) for l, s, _ in PIPELINE_SIZES)[label]
        keyed[(subject, pair[0], pair[1], buffer_samples(pair, size))] = value
    return keyed


def write_pipeline_record(path, arch, pipelines):
    with open(path, "w") as f:
        f.write(f"# Instructions per input sample of push-mode pipelines on "
                f"{arch} (subject, input and\n"
                "# output rate, samples per buffer, count): the subject's "
                "pipeline minus\n"
                "# identity's (the streaming thread's instructions), counted "
                "under qemu-user by "
                "bench/mips_counts.py.\n"
                "# cross/run.sh fails when a count is more than "
                f"{PIPELINE_TOLERANCE:.0%} above its figure here.\n"
                "# After a change to the element or the kernels, record "
                "them again with:\n"
                "#   bench/mips-counts.sh --record\n")
        for key, value in sorted(pipeline_keys(pipelines).items()):
            f.write(f"{key[0]} {key[1]} {key[2]} {key[3]} {value:.3f}\n")


def data_file(arch):
    return os.path.join(HERE, f"kernel-counts-{arch}.txt")


def read_recorded(path):
    """{key: figure} of a record file: each line the key's fields (a name,
    then numbers) and the figure last."""
    recorded = {}
    for line in open(path):
        fields = line.split("#", 1)[0].split()
        if fields:
            key = tuple(int(f) if f.isdigit() else f for f in fields[:-1])
            recorded[key] = float(fields[-1])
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


def check(counts, recorded, tolerance=TOLERANCE, unit="input sample"):
    """Prints every figure against its record; False if one is too high."""
    ok = True
    for key in sorted(counts):
        value = counts[key]
        label = "/".join(str(k) for k in key)
        if key not in recorded:
            print(f"{label}: {value:.3f} instructions per {unit}, "
                  "no recorded figure")
            ok = False
            continue
        limit = recorded[key] * (1 + tolerance)
        verdict = "ok"
        if value > limit:
            verdict = "ABOVE THE LIMIT"
            ok = False
        elif value < recorded[key] * (1 - tolerance):
            verdict = "ok, well below the record (bench/mips-counts.sh --record)"
        print(f"{label}: {value:.3f} instructions per {unit} "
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
    lines += ["| kernel | build | " + " | ".join(f"{n} samples" for n in SIZES)
              + " | floor of the loop |",
              "|---|---|" + "---:|" * (len(SIZES) + 1)]
    floors = {"upsample_2x": (UP_STAGE_FLOOR, UP_DSP_FLOOR),
              "downsample_2x": (DOWN_STAGE_FLOOR, DOWN_DSP_FLOOR)}
    rows = [(kernel, kernel, "scalar", floors[kernel][0])
            for kernel in KERNELS]
    rows += [(dsp_name(kernel, cpu), kernel, f"DSP ASE, -cpu {cpu}",
              floors[kernel][1])
             for cpu in DSP_CPUS for kernel in KERNELS
             if (dsp_name(kernel, cpu), SIZES[0]) in kernels]
    for name, kernel, build, floor in rows:
        lines.append(f"| {kernel} | {build} | " + " | ".join(
            f"{kernels[(name, n)]:.2f}" for n in SIZES)
            + f" | {floor:.2f} |")
    lines += ["", "Instructions per input sample, one call per buffer of "
              "that many samples, with the call and its dispatch (the "
              "DSP ASE build called directly, on qemu's model of that "
              "core). The floor of the loop is the hand count of the "
              "scalar kernels' ideal schedule and the DSP loops' own "
              "instructions, per input sample of long calls.", ""]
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
              f"(runs of {BUFFERS_SHORT} and {BUFFERS_LONG} buffers). The "
              "harness keeps a reference to each buffer it pushes, so "
              "going down tarnwick allocates its output here.", ""]
    lines += ["| pair | tarnwick | identity | tarnwick - identity |",
              "|---|---:|---:|---:|"]
    for pair in PAIRS:
        t, i = elements[("tarnwick_own", pair)], elements[("identity_own", pair)]
        lines.append(f"| {pair[0]} -> {pair[1]} | {t:,.0f} | {i:,.0f} | "
                     f"{t - i:,.0f} |")
    lines += ["", "The same with each buffer a fresh copy that the element "
              "holds alone (the copy in both runs): going down tarnwick "
              "converts it in place.", "",
              f"Stripped plugin: {stripped_size(counter):,} bytes."]
    return "\n".join(lines)


def pipeline_table(pipelines):
    core = any(key[0] == DSP_CORE_SUBJECT for key in pipelines)
    lines = ["| pair | buffer | tarnwick - identity | floor - identity | "
             "copy - identity | tarnwick - copy | floor of the arithmetic |"
             + (" tarnwick - identity, DSP ASE core |" if core else "") + " goal |",
             "|---|---|---:|---:|---:|---:|---:|" + ("---:|" if core else "") + "---|"]
    for label, size, _ in PIPELINE_SIZES:
        for pair in PAIRS:
            t = pipelines[("tarnwick", pair, label)]
            f = pipelines[("floor", pair, label)]
            c = pipelines[("copy", pair, label)]
            shown = label if not isinstance(size, tuple) else \
                f"{label} ({buffer_samples(pair, size)} samples)"
            line = (f"| {pair[0]} -> {pair[1]} | {shown} | {t:.2f} | "
                    f"{f:.2f} | {c:.2f} | {t - c:.2f} | "
                    f"{arithmetic_floor(pair):.2f} |")
            # Judged as shown, to two decimals.
            judged = []
            goal = PIPELINE_GOALS.get((label, pair))
            if goal is not None:
                judged.append(f"<= {goal:g}: "
                              f"{'met' if round(t, 2) <= goal else 'MISSED'}")
            if core:
                d = pipelines[(DSP_CORE_SUBJECT, pair, label)]
                line += f" {d:.2f} |"
                goal = DSP_CORE_GOALS.get((label, pair))
                if goal is not None:
                    judged.append(f"DSP ASE core <= {goal:g}: "
                                  f"{'met' if round(d, 2) <= goal else 'MISSED'}")
            judged = "; ".join(judged)
            lines.append(line + f" {judged} |")
    short = ", ".join(f"{a} and {b} buffers of {label}"
                      for label, _, (a, b) in PIPELINE_SIZES)
    lines += ["", "Instructions per input sample of `filesrc blocksize=B ! "
              "audio/x-raw,... ! ELEMENT ! audio/x-raw,rate=OUT ! fakesink "
              "sync=false` minus the same pipeline with identity (and its "
              f"own rate behind it), from runs of {short}: the streaming "
              "thread's instructions, the median of "
              f"{PIPELINE_REPEATS} runs. The floor element only allocates, "
              "maps and unmaps its output, the copy element also maps its "
              "input and fills its output with copies of it; the "
              "floor of the arithmetic is a hand count of an ideal "
              "MIPS32r2 schedule of the filters' stages "
              f"({UP_STAGE_FLOOR:g} per input sample of an up stage, "
              f"{DOWN_STAGE_FLOOR:g} of a down stage)."
              + (" The last column is tarnwick's figure in the build for "
                 "a board whose flags name a 34Kc (cross/mipsel-34kc.ini), "
                 "where the DSP ASE kernels are the baseline, under "
                 f"qemu's {DSP_CORE_CPU}." if core else "")]
    return "\n".join(lines)


def check_recorded(counter, kernels, pipelines):
    """Both records of the arch against fresh counts; exits 1 if above."""
    path = data_file(counter.arch)
    if not os.path.exists(path):
        sys.exit(f"{path} missing: bench/mips-counts.sh --record")
    ok = check(kernels, read_recorded(path))
    ppath = pipeline_file(counter.arch)
    if pipelines is not None:
        ok = check(pipeline_keys(pipelines), read_recorded(ppath),
                   PIPELINE_TOLERANCE) and ok
    if not ok:
        print(f"{counter.arch}: instruction counts above {path} or {ppath}",
              file=sys.stderr)
        sys.exit(1)


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("kernels", "table"):
        sys.exit(__doc__)
    mode, build, root = sys.argv[1:4]
    counter = Counter(build, root)
    if counter.arch in ("mipsel", "mips"):
        check_counter(counter)
    option = sys.argv[4] if mode == "kernels" and len(sys.argv) > 4 else ""
    with concurrent.futures.ThreadPoolExecutor(
            max_workers=min(8, os.cpu_count() or 1)) as pool:
        kernels = kernel_counts(counter, pool)
        pipelines = None
        if mode == "table" or option != "--check" \
                or os.path.exists(pipeline_file(counter.arch)):
            pipelines = pipeline_counts(counter, pool)
            pipelines.update(dsp_core_pipeline_counts(counter, pool))
        if mode == "kernels":
            if option == "--record":
                write_recorded(data_file(counter.arch), counter.arch, kernels)
                write_pipeline_record(pipeline_file(counter.arch),
                                      counter.arch, pipelines)
                print(f"recorded in {data_file(counter.arch)} and "
                      f"{pipeline_file(counter.arch)}")
            elif option == "--check":
                check_recorded(counter, kernels, pipelines)
            else:
                for (kernel, n), value in sorted(kernels.items()):
                    print(f"{kernel}/{n}: {value:.3f}")
                print(pipeline_table(pipelines))
            return
        elements = element_counts(counter, pool)
    text = table(counter, kernels, elements)
    ptext = pipeline_table(pipelines)
    inputs = ["src", "bench", "cross", "meson.build", "meson_options.txt"]
    write_figures(sys.argv[4], "mips-counts", "bench/mips-counts.sh", text,
                  fixed=True, inputs=inputs)
    # A pipeline's streaming thread varies by a few tenths of a percent from
    # run to run: cross/run.sh holds them to their records with a
    # tolerance instead.
    write_figures(sys.argv[4], "mips-pipelines", "bench/mips-counts.sh",
                  ptext, inputs=inputs)
    print(text + "\n\n" + ptext)


if __name__ == "__main__":
    main()
