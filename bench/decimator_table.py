#!/usr/bin/env python3
"""The decimator's figures of docs/kernels.md from the benchmark's JSON
(bench/run.sh writes it): ns per input sample of both builds of
downsample_2x (the one the plugin runs here and the portable baseline) on
each kind of input, and their ratio to the bare serial chain (the
benchmark's chain/downsample_2x, the recurrence alone as the serial kernel
runs it, on the same number of samples).

Usage: decimator_table.py RESULTS_DIR [--write DOC]; prints the table, and
with --write puts it between the decimator-figures markers of DOC."""

import json
import os
import platform
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from docfigures import write_figures  # noqa: E402

SIZES = [640, 2048, 65536]
KINDS = ["noise", "silent", "constant", "full_scale", "quarter_rate_levels"]


def medians(path):
    with open(path) as f:
        data = json.load(f)
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    repetitions = max((b.get("repetitions", 1) for b in data["benchmarks"]),
                      default=1)
    wanted = "median" if repetitions > 1 else None
    result = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != wanted:
            continue
        name = b["run_name"].rsplit("/", 1)[0]     # the repeated /ARG
        result[name] = b["real_time"] * scale[b["time_unit"]]
    return data["context"], repetitions, result


def chain(t, n):
    """The chain on n samples; 2048 is not among the chain's sizes, so it
    takes the figure per sample of the nearest size measured."""
    if f"chain/downsample_2x/{n}" in t:
        return t[f"chain/downsample_2x/{n}"] / n
    return t["chain/downsample_2x/640"] / 640


def main():
    results_dir = sys.argv[1]
    context, repetitions, t = medians(
        os.path.join(results_dir, "benchmark.json"))
    variant = context.get("kernel_variant", "?")
    lines = [
        f"{context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz, "
        f"{platform.machine()}, {context.get('date')}; medians of "
        f"{repetitions} repetitions. ns per input sample; \"/ chain\" is the "
        "ratio to the serial chain on as many samples (for 2048, the "
        "chain's figure per sample at 640).",
        "",
        f"| input | samples | {variant} | {variant} / chain | portable (SSE2) "
        "| portable / chain | chain |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    for n in SIZES:
        c = chain(t, n)
        for kind in KINDS:
            k = t[f"input/downsample_2x/{kind}/{n}"] / n
            p = t[f"inputportable/downsample_2x/{kind}/{n}"] / n
            lines.append(f"| {kind} | {n} | {k:.3f} | {k / c:.2f} | {p:.3f} "
                         f"| {p / c:.2f} | {c:.3f} |")
    # The goals: at most 0.35 of the chain with AVX2 and 0.5 with the
    # portable SSE2 build, from 640 samples, on every kind of input.
    lines += ["", "| goal | samples | worst input | figure | limit | |",
              "|---|---:|---|---:|---:|---|"]
    for n in SIZES:
        c = chain(t, n)
        for build, prefix, limit in [(variant, "input", 0.35),
                                     ("portable", "inputportable", 0.5)]:
            worst = max(KINDS, key=lambda kind:
                        t[f"{prefix}/downsample_2x/{kind}/{n}"])
            ratio = t[f"{prefix}/downsample_2x/{worst}/{n}"] / n / c
            verdict = "holds" if ratio <= limit else "MISSED"
            lines.append(f"| {build} / chain | {n} | {worst} | {ratio:.2f} "
                         f"| {limit:.2f} | {verdict} |")
    table = "\n".join(lines)
    print(table)
    if len(sys.argv) == 4 and sys.argv[2] == "--write":
        write_figures(sys.argv[3], "decimator", "bench/decimator_table.py", table)


if __name__ == "__main__":
    main()
