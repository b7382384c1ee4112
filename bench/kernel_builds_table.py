#!/usr/bin/env python3
"""The figures of docs/kernels.md from the benchmark's JSON (bench/run.sh
writes it): each build of the kernels this machine runs against the scalar
build at 20 ms buffers, with the goal that a build's own kernel is at least
1.2 times as fast as the scalar one ("kernel-builds"), and the decimator of
each build on each kind of input next to its serial chain ("decimator").

A build that runs the scalar build's kernel has no figures of its own for
it (the benchmark registers only a build's own kernels).

Usage: kernel_builds_table.py RESULTS_DIR [--write DOC]; prints the tables,
and with --write puts them between their markers in DOC."""

import os
import sys

from benchmark_json import read_medians, run_description
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from docfigures import write_figures  # noqa: E402

KERNELS = ["upsample_2x", "downsample_2x"]
BUFFER_SIZES = [160, 320, 640]      # 20 ms at 8000, 16000 and 32000 Hz
INPUT_SIZES = [640, 2048, 65536]
KINDS = ["noise", "silent", "constant", "full_scale", "quarter_rate_levels"]
GOAL = 1.2                          # scalar time / build time, at least


def builds_in(context, t):
    """The builds with figures, in the order of the table of builds (scalar
    first)."""
    order = context.get("kernel_builds", "").split(",")
    names = {key.split("/")[1] for key in t if key.startswith("build/")}
    return sorted(names, key=lambda b: order.index(b) if b in order else len(order))


def machine_line(context, repetitions):
    return (f"{run_description(context, repetitions)}; the plugin runs "
            f"{context.get('kernel_variant', '?')} here.")


def builds_table(context, repetitions, t):
    builds = builds_in(context, t)
    others = [b for b in builds if b != "scalar"]
    lines = [machine_line(context, repetitions) + " ns per input sample; "
             "\"x\" is the scalar build's time over the build's; \"-\": the "
             "build runs the scalar kernel.", "",
             "| kernel | samples | scalar | "
             + " | ".join(f"{b} | {b} x" for b in others) + " |",
             "|---|---:|---:|" + "---:|---:|" * len(others)]
    for kernel in KERNELS:
        for n in BUFFER_SIZES:
            s = t[f"build/scalar/{kernel}/{n}"] / n
            row = f"| {kernel} | {n} | {s:.3f} |"
            for b in others:
                v = t.get(f"build/{b}/{kernel}/{n}")
                row += " - | - |" if v is None else f" {v / n:.3f} | {s * n / v:.2f} |"
            lines.append(row)
    lines += ["", f"| goal: at least {GOAL} x the scalar build at every 20 ms "
              "size | worst size | x | |", "|---|---:|---:|---|"]
    for b in others:
        for kernel in KERNELS:
            ratios = {n: t[f"build/scalar/{kernel}/{n}"] / t[f"build/{b}/{kernel}/{n}"]
                      for n in BUFFER_SIZES if f"build/{b}/{kernel}/{n}" in t}
            if not ratios:
                continue
            worst = min(ratios, key=ratios.get)
            verdict = "holds" if ratios[worst] >= GOAL else "MISSED"
            lines.append(f"| {b} {kernel} | {worst} | {ratios[worst]:.2f} "
                         f"| {verdict} |")
    return "\n".join(lines)


def decimator_table(context, repetitions, t):
    builds = [b for b in builds_in(context, t)
              if f"input/{b}/downsample_2x/noise/640" in t]
    lines = [machine_line(context, repetitions) + " ns per input sample of "
             "each build's decimator; \"/ chain\" is the ratio to the serial "
             "chain on as many samples (for 2048, the chain's figure per "
             "sample at 640).", "",
             "| input | samples | "
             + " | ".join(f"{b} | {b} / chain" for b in builds) + " | chain |",
             "|---|---:|" + "---:|---:|" * len(builds) + "---:|"]
    for n in INPUT_SIZES:
        key = f"chain/downsample_2x/{n}"
        c = t[key] / n if key in t else t["chain/downsample_2x/640"] / 640
        for kind in KINDS:
            row = f"| {kind} | {n} |"
            for b in builds:
                k = t[f"input/{b}/downsample_2x/{kind}/{n}"] / n
                row += f" {k:.3f} | {k / c:.2f} |"
            lines.append(row + f" {c:.3f} |")
    return "\n".join(lines)


def main():
    results_dir = sys.argv[1]
    context, repetitions, t = read_medians(
        os.path.join(results_dir, "benchmark.json"))
    tables = {"kernel-builds": builds_table(context, repetitions, t),
              "decimator": decimator_table(context, repetitions, t)}
    for name, text in tables.items():
        print(text + "\n")
        if len(sys.argv) == 4 and sys.argv[2] == "--write":
            write_figures(sys.argv[3], name, "bench/kernel_builds_table.py",
                          text)


if __name__ == "__main__":
    main()
