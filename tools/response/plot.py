#!/usr/bin/python3
"""Draws the response plots from the measurements of measure.py.

One PNG per conversion, IN-to-OUT.png, with two panels sharing the tone
frequency axis: the level of the output at the tone's own frequency, and the
level of what lands elsewhere (the alias going down, the images going up),
tarnwick and audioresample on the same axes.
"""

import argparse
import csv
import os
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

STYLE = {
    "tarnwick": {"color": "#c0392b", "label": "tarnwick"},
    "audioresample": {"color": "#2c6fbb",
                      "label": "audioresample (default quality)"},
}


def load(path):
    series = defaultdict(lambda: defaultdict(list))
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            key = (int(row["in_rate"]), int(row["out_rate"]), row["element"])
            tone = float(row["tone_hz"])
            if row["level_db"]:
                series[key]["level"].append((tone, float(row["level_db"])))
            if row["unwanted_db"]:
                series[key]["unwanted"].append(
                    (tone, float(row["unwanted_db"])))
    return series


def where_it_lands(in_rate, out_rate):
    if out_rate < in_rate:
        if in_rate == 4 * out_rate:
            return ("a tone at f lands at %d - f (f < %d), f - %d (f < %d) "
                    "or %d - f" % (out_rate, out_rate, out_rate,
                                   3 * out_rate // 2, 2 * out_rate))
        return "a tone at f lands at %d - f" % out_rate
    if out_rate == 4 * in_rate:
        return ("images of a tone at f at %d - f, %d + f and %d - f, "
                "energy summed" % (in_rate, in_rate, 2 * in_rate))
    return "the image of a tone at f is at %d - f" % in_rate


def plot(series, in_rate, out_rate, path):
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(8, 7.2), dpi=100)
    direction = "down" if out_rate < in_rate else "up"
    fig.suptitle("%d Hz \u2192 %d Hz (%s by %d)" % (
        in_rate, out_rate, direction,
        max(in_rate, out_rate) // min(in_rate, out_rate)), fontsize=13)

    for element, style in STYLE.items():
        data = series[(in_rate, out_rate, element)]
        if data["level"]:
            x, y = zip(*data["level"])
            top.plot(x, y, color=style["color"], label=style["label"],
                     linewidth=1.6)
        if data["unwanted"]:
            x, y = zip(*data["unwanted"])
            bottom.plot(x, y, color=style["color"], label=style["label"],
                        linewidth=1.6)

    band = min(in_rate, out_rate) / 2
    top.set_xlim(0, band)
    top.set_ylim(-21, 3)
    top.set_yticks(range(-21, 4, 3))
    top.set_title("Level of the tone in the output", fontsize=11)
    top.set_xlabel("tone frequency (Hz)")
    top.set_ylabel("dB relative to input")

    if direction == "down":
        bottom.set_xlim(out_rate / 2, in_rate / 2)
        bottom.set_title("Alias: level at the frequency a tone above %d Hz "
                         "folds to" % (out_rate // 2), fontsize=11)
    else:
        bottom.set_xlim(0, in_rate / 2)
        bottom.set_title("Images: level of the copies above %d Hz"
                         % (in_rate // 2), fontsize=11)
    bottom.set_ylim(-120, 5)
    bottom.set_yticks(range(-120, 1, 20))
    bottom.set_xlabel("tone frequency at the input (Hz); "
                      + where_it_lands(in_rate, out_rate), fontsize=9)
    bottom.set_ylabel("dB relative to input tone")

    for axis in (top, bottom):
        axis.grid(True, color="#dddddd")
    handles, labels = top.get_legend_handles_labels()
    fig.legend(handles, labels, loc="upper center", ncol=2, fontsize=9,
               frameon=False, bbox_to_anchor=(0.5, 0.955))
    fig.text(0.99, 0.005, "tone level -6 dBFS; 16-bit samples put the floor "
             "near -95 dB", ha="right", fontsize=8, color="#666666")
    fig.tight_layout(rect=(0, 0.015, 1, 0.94))
    fig.savefig(path)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("csv", help="measurements written by measure.py")
    parser.add_argument("outdir", help="folder for the PNG files")
    args = parser.parse_args()

    series = load(args.csv)
    pairs = sorted({(i, o) for i, o, _ in series})
    for in_rate, out_rate in pairs:
        path = os.path.join(args.outdir, "%d-to-%d.png" % (in_rate, out_rate))
        plot(series, in_rate, out_rate, path)
        print("plot: %s" % path)


if __name__ == "__main__":
    main()
