#!/usr/bin/python3
"""Measures what tarnwick and audioresample do to sine tones.

For each of the six conversions, every tone of a sweep over the input band
is pushed through a fresh pipeline

    appsrc ! ELEMENT ! audio/x-raw,rate=OUT ! appsink

with ELEMENT the built tarnwick plugin or GStreamer's audioresample at its
default quality. On a steady-state stretch of the output, after the start-up
transient, single-bin DFTs give the level and phase at the tone's frequency
and the level at the frequencies where aliases (going down) or images (going
up) of the tone land. The results go to a CSV file that plot.py and
delays.py read.

Run it with the plugin on GST_PLUGIN_PATH (make-plots.sh does that).
"""

import argparse
import csv
import math
import os
import sys

import numpy as np

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
from gi.repository import Gst, GstApp  # noqa: E402,F401
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from rate_pairs import converted_pairs  # noqa: E402

CONVERSIONS = converted_pairs()
ELEMENTS = ["tarnwick", "audioresample"]

AMPLITUDE = 16384           # -6 dBFS: no clipping through either filter
DURATION = 0.5              # seconds of tone pushed per measurement
WINDOW_START = 0.2          # steady-state stretch analysed, in seconds
WINDOW_LENGTH = 0.2         # every sweep frequency has whole cycles in it
SWEEP_STEP = 25             # Hz between tones: 159 to 639 tones a sweep


def sweep(in_rate):
    """Tones across the input band, ends excluded."""
    return [k * SWEEP_STEP for k in range(1, in_rate // 2 // SWEEP_STEP)]


def tone(in_rate, freq):
    n = np.arange(int(DURATION * in_rate))
    return np.round(AMPLITUDE * np.cos(2 * np.pi * freq * n / in_rate)) \
        .astype("<i2")


def run(element, in_rate, out_rate, samples):
    """Pushes samples through a new pipeline; returns the output samples."""
    pipeline = Gst.parse_launch(
        "appsrc name=src format=time ! %s ! capsfilter caps=audio/x-raw,"
        "rate=%d ! appsink name=sink sync=false" % (element, out_rate))
    src = pipeline.get_by_name("src")
    src.set_property("caps", Gst.Caps.from_string(
        "audio/x-raw,format=S16LE,layout=interleaved,channels=1,rate=%d"
        % in_rate))
    sink = pipeline.get_by_name("sink")
    pipeline.set_state(Gst.State.PLAYING)
    buffer = Gst.Buffer.new_wrapped(samples.tobytes())
    buffer.pts = 0
    buffer.duration = Gst.util_uint64_scale(len(samples), Gst.SECOND, in_rate)
    src.emit("push-buffer", buffer)
    src.emit("end-of-stream")

    chunks = []
    while True:
        sample = sink.try_pull_sample(5 * Gst.SECOND)
        if sample is None:
            break
        data = sample.get_buffer().extract_dup(0, sample.get_buffer()
                                               .get_size())
        chunks.append(np.frombuffer(data, dtype="<i2"))
    bus = pipeline.get_bus()
    error = bus.pop_filtered(Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if error is not None:
        err, debug = error.parse_error()
        sys.exit("measure: %s %d -> %d: %s (%s)"
                 % (element, in_rate, out_rate, err.message, debug))
    if not chunks:
        sys.exit("measure: %s %d -> %d gave no output"
                 % (element, in_rate, out_rate))
    return np.concatenate(chunks).astype(np.float64)


def bin_amplitude(window, rate, freq):
    """Complex amplitude of the component at freq over a window holding
    whole cycles of it: A e^{j phi} for A cos(2 pi f t + phi)."""
    n = np.arange(len(window))
    return 2 * np.dot(window, np.exp(-2j * np.pi * freq * n / rate)) \
        / len(window)


def fold(freq, rate):
    """Frequency at which a tone of freq lands after sampling at rate."""
    f = math.fmod(freq, rate)
    return rate - f if f > rate / 2 else f


def other_frequencies(freq, in_rate, out_rate):
    """Where the unwanted copies of a tone at freq land in the output:
    the alias going down, the images going up. Empty when the tone passes
    alone."""
    if out_rate < in_rate:
        return [fold(freq, out_rate)] if freq > out_rate / 2 else []
    # Going up, the input spectrum repeats around every multiple of in_rate.
    images = []
    for k in range(1, out_rate // in_rate):
        images += [k * in_rate - freq, k * in_rate + freq]
    return [f for f in images if 0 < f < out_rate / 2]


def db(value):
    return 20 * math.log10(max(value, 1e-12))


def measure(element, in_rate, out_rate, freq):
    out = run(element, in_rate, out_rate, tone(in_rate, freq))
    start = int(WINDOW_START * out_rate)
    length = int(WINDOW_LENGTH * out_rate)
    if len(out) < start + length:
        sys.exit("measure: %s %d -> %d gave %d samples, fewer than %d"
                 % (element, in_rate, out_rate, len(out), start + length))
    window = out[start:start + length]
    row = {"element": element, "in_rate": in_rate, "out_rate": out_rate,
           "tone_hz": freq}
    if freq < out_rate / 2:
        # Phase of the output at the window start, relative to the input
        # tone's phase at the same instant: -2 pi f times the delay.
        z = bin_amplitude(window, out_rate, freq)
        z *= np.exp(-2j * np.pi * freq * start / out_rate)
        row["level_db"] = db(abs(z) / AMPLITUDE)
        row["phase_rad"] = math.atan2(z.imag, z.real)
    others = other_frequencies(freq, in_rate, out_rate)
    if others and all(0 < f < out_rate / 2 for f in others):
        energy = sum(abs(bin_amplitude(window, out_rate, f)) ** 2
                     for f in others)
        row["unwanted_db"] = db(math.sqrt(energy) / AMPLITUDE)
        row["unwanted_hz"] = " ".join("%g" % f for f in others)
    return row


FIELDS = ["element", "in_rate", "out_rate", "tone_hz", "level_db",
          "phase_rad", "unwanted_db", "unwanted_hz"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("csv", help="file to write the measurements to")
    args = parser.parse_args()

    Gst.init(None)
    for element in ELEMENTS:
        if Gst.ElementFactory.find(element) is None:
            sys.exit("measure: GStreamer element '%s' not found%s" % (
                element, " (is GST_PLUGIN_PATH set to the build's src?)"
                if element == "tarnwick" else ""))

    with open(args.csv, "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=FIELDS)
        writer.writeheader()
        for in_rate, out_rate in CONVERSIONS:
            print("measure: %d -> %d" % (in_rate, out_rate), flush=True)
            for element in ELEMENTS:
                for freq in sweep(in_rate):
                    row = measure(element, in_rate, out_rate, freq)
                    for key in ("level_db", "phase_rad", "unwanted_db"):
                        if key in row:
                            row[key] = "%.4f" % row[key]
                    writer.writerow(row)


if __name__ == "__main__":
    main()
