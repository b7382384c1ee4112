#!/usr/bin/env python3
"""Turns the benchmark's JSON and callgrind's counts into the Performance
table: prints it as Markdown and writes table.md and table.json beside the
inputs, and with DOC also writes it into DOC between its markers, replacing
what was there. Usage: table.py RESULTS_DIR [DOC] (as run by bench/run.sh,
with DOC docs/performance.md)."""

import glob
import json
import os
import sys

from benchmark_json import read_medians, run_description
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from docfigures import write_figures  # noqa: E402
from rate_pairs import converted_pairs  # noqa: E402

SIZES = [160, 320, 640, 65536]
PAIRS = converted_pairs()
ELEMENTS = ["tarnwick", "floor", "copy", "identity", "audioresample_q4",
            "audioresample_q0"]
# Against the copying transform (allocate, map both, copy), the least a
# converting element that reads and writes every sample pays: tarnwick /
# copy at most, per pair.
COPY_TARGETS = {(8000, 16000): 1.2, (16000, 32000): 1.2, (8000, 32000): 1.25,
                (16000, 8000): 1.3, (32000, 16000): 1.3, (32000, 8000): 1.5}

# Targets per direction: tarnwick / identity at most, tarnwick /
# audioresample (default quality 4, and quality 0) at most.
ELEMENT_TARGETS = {
    "up": {"identity": 1.5, "audioresample_q4": 1 / 3.5,
           "audioresample_q0": 1 / 3.0},
    "down": {"identity": 2.3, "audioresample_q4": 1 / 1.5,
             "audioresample_q0": 1.0},
}
UPSAMPLE_OVER_MEMCPY = 3.0
DECIMATOR_OVER_CHAIN = 1.2


def instructions(results_dir):
    """Instructions per input sample from callgrind.KERNEL.N.REPEATS."""
    counts = {}
    for path in glob.glob(os.path.join(results_dir, "callgrind.*")):
        parts = os.path.basename(path).split(".")
        if len(parts) != 4 or not parts[3].isdigit():
            continue
        kernel, n, repeats = parts[1], int(parts[2]), int(parts[3])
        total = None
        with open(path) as f:
            for line in f:
                if line.startswith(("summary:", "totals:")):
                    total = int(line.split()[1])
        if total is not None:
            counts[f"{kernel}/{n}"] = total / (n * repeats)
    return counts


def verdict(ok):
    return "holds" if ok else "MISSED"


def main():
    results_dir = sys.argv[1]
    context, repetitions, t = read_medians(os.path.join(results_dir, "benchmark.json"))
    lto_path = os.path.join(results_dir, "benchmark-lto.json")
    t_lto = read_medians(lto_path)[2] if os.path.exists(lto_path) else {}
    ipc = instructions(results_dir)
    lines = []
    summary = {"kernels": [], "elements": [], "targets": []}

    def target(what, value, limit):
        ok = value <= limit
        summary["targets"].append(
            {"target": what, "value": round(value, 3), "limit": round(limit, 3),
             "holds": ok})
        return ok

    variant = context.get("kernel_variant", "?")
    lines.append(f"Machine: {run_description(context, repetitions)}. Kernels in ns "
                 "and instructions per input sample, the build the plugin runs "
                 f"here ({variant}) and the scalar build; elements "
                 "in us per 20 ms buffer.")
    lines.append("")
    lines.append(f"| kernel | input samples | ns/sample ({variant}) "
                 "| instructions/sample | ns/sample (LTO build) "
                 "| ns/sample (scalar) "
                 "| instructions/sample (scalar) | memcpy ns/sample "
                 "| kernel / memcpy | chain ns/sample | kernel / chain "
                 "| plain chain ns/sample |")
    lines.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")

    def num(v, digits):
        return "-" if v is None else f"{v:.{digits}f}"

    for kernel in ["upsample_2x", "downsample_2x"]:
        for n in SIZES:
            k = t[f"kernel/{kernel}/{n}"] / n
            lto = t_lto.get(f"kernel/{kernel}/{n}")
            lto = None if lto is None else lto / n
            scalar = t[f"scalar/{kernel}/{n}"] / n
            copy = min(t[f"memcpy/{kernel}/{n}"], t[f"memcpy2k/{kernel}/{n}"]) / n
            row = {"kernel": kernel, "samples": n, "variant": variant,
                   "ns_per_sample": k, "lto_ns_per_sample": lto,
                   "scalar_ns_per_sample": scalar,
                   "memcpy_ns_per_sample": copy, "kernel_over_memcpy": k / copy,
                   "instructions_per_sample": ipc.get(f"{kernel}/{n}"),
                   "scalar_instructions_per_sample":
                       ipc.get(f"scalar-{kernel}/{n}")}
            chain = ratio = plain = None
            if kernel == "downsample_2x":
                chain = t[f"chain/{kernel}/{n}"] / n
                plain = t[f"chainplain/{kernel}/{n}"] / n
                ratio = k / chain
                row.update({"chain_ns_per_sample": chain,
                            "kernel_over_chain": ratio,
                            "plain_chain_ns_per_sample": plain})
            lines.append(
                f"| {kernel} | {n} | {k:.3f} | "
                f"{num(row['instructions_per_sample'], 2)} | {num(lto, 3)} | "
                f"{scalar:.3f} | "
                f"{num(row['scalar_instructions_per_sample'], 2)} | "
                f"{copy:.3f} | {k / copy:.2f} | {num(chain, 3)} | "
                f"{num(ratio, 2)} | {num(plain, 3)} |")
            summary["kernels"].append(row)
    lines.append("")

    compared = ["copy", "identity", "audioresample_q4", "audioresample_q0"]
    lines.append("| pair | tarnwick | floor | copy | identity "
                 "| audioresample q4 | audioresample q0 | tarnwick / copy "
                 "| tarnwick / identity | tarnwick / audioresample q4 "
                 "| tarnwick / audioresample q0 |")
    lines.append("|---|" + "---:|" * (len(ELEMENTS) + len(compared)))
    for rin, rout in PAIRS:
        us = {e: t[f"element/{e}/{rin}-{rout}"] / 1e3 for e in ELEMENTS}
        ratios = {e: us["tarnwick"] / us[e] for e in compared}
        lines.append(
            f"| {rin} -> {rout} | "
            + " | ".join(f"{us[e]:.2f}" for e in ELEMENTS) + " | "
            + " | ".join(f"{ratios[e]:.2f}" for e in compared)
            + " |")
        summary["elements"].append({"pair": f"{rin}-{rout}", "us": us,
                                    "tarnwick_over": ratios})
    lines.append("")

    def row_target(what, value, limit):
        ok = target(what, value, limit)
        lines.append(f"| {what} | {value:.2f} | {limit:.2f} | {verdict(ok)} |")

    lines.append("| target | figure | limit | |")
    lines.append("|---|---:|---:|---|")
    for (rin, rout), element in zip(PAIRS, summary["elements"]):
        row_target(f"{rin} -> {rout}: tarnwick / copy",
                   element["tarnwick_over"]["copy"], COPY_TARGETS[(rin, rout)])
        direction = "up" if rout > rin else "down"
        for other, limit in ELEMENT_TARGETS[direction].items():
            row_target(f"{rin} -> {rout}: tarnwick / {other}",
                       element["tarnwick_over"][other], limit)
    long_runs = {r["kernel"]: r for r in summary["kernels"]
                 if r["samples"] == 65536}
    row_target("upsample_2x / memcpy, 64 Ki samples",
               long_runs["upsample_2x"]["kernel_over_memcpy"],
               UPSAMPLE_OVER_MEMCPY)
    row_target("downsample_2x / its chain, 64 Ki samples",
               long_runs["downsample_2x"]["kernel_over_chain"],
               DECIMATOR_OVER_CHAIN)

    text = "\n".join(lines) + "\n"
    print(text, end="")
    with open(os.path.join(results_dir, "table.md"), "w") as f:
        f.write(text)
    with open(os.path.join(results_dir, "table.json"), "w") as f:
        json.dump(summary, f, indent=2)
    if len(sys.argv) > 2:
        write_figures(sys.argv[2], "bench/run.sh", "bench/table.py", text)


if __name__ == "__main__":
    main()
