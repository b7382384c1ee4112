#!/usr/bin/python3
"""Tabulates the delay of each conversion from the measured tone phases.

measure.py records, for every tone that passes, the output's phase relative
to the input tone at the same instant, timing both streams from their first
sample (both elements stamp their first output with the input's first
timestamp). The group delay is
minus the slope of that phase against angular frequency; near 0 Hz it is the
delay a user sees on any slow signal. Writes a Markdown table.
"""

import argparse
import csv
import os
import sys
from collections import defaultdict

import numpy as np
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from rate_pairs import converted_pairs  # noqa: E402

ORDER = converted_pairs()


def group_delays(path):
    phases = defaultdict(list)
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            if row["phase_rad"]:
                key = (int(row["in_rate"]), int(row["out_rate"]),
                       row["element"])
                phases[key].append((float(row["tone_hz"]),
                                    float(row["phase_rad"])))
    delays = {}
    for key, points in phases.items():
        points.sort()
        freq = np.array([p[0] for p in points])
        phase = np.unwrap(np.array([p[1] for p in points]))
        delays[key] = (freq, -np.gradient(phase, 2 * np.pi * freq))
    return delays


def near_zero(freq, delay):
    """Group delay near 0 Hz: the mean over the tones up to 100 Hz."""
    return float(np.mean(delay[freq <= 100]))


def at(freq, delay, hz):
    return float(delay[np.argmin(abs(freq - hz))])


def table(delays):
    lines = [
        "| conversion | tarnwick near 0 Hz: input samples | output samples "
        "| \u00b5s | tarnwick at 3000 Hz: \u00b5s | tarnwick, most in band: "
        "\u00b5s | audioresample near 0 Hz: \u00b5s |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    for in_rate, out_rate in ORDER:
        freq, delay = delays[(in_rate, out_rate, "tarnwick")]
        low = near_zero(freq, delay)
        ref_freq, ref_delay = delays[(in_rate, out_rate, "audioresample")]
        lines.append("| %d \u2192 %d | %.2f | %.2f | %.0f | %.0f | %.0f | %.0f |"
                     % (in_rate, out_rate, low * in_rate, low * out_rate,
                        low * 1e6, at(freq, delay, 3000) * 1e6,
                        delay.max() * 1e6,
                        near_zero(ref_freq, ref_delay) * 1e6))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("csv", help="measurements written by measure.py")
    parser.add_argument("output", help="Markdown file to write")
    args = parser.parse_args()
    text = table(group_delays(args.csv))
    with open(args.output, "w") as out:
        out.write(text)
    print(text, end="")


if __name__ == "__main__":
    main()
