#!/usr/bin/env python3
"""The audio of the board runs: the inputs, and the judge of a recording.

  board_audio.py inputs DIR
      DIR/stream.raw: the digest tests' stream (tests/test_digests.cpp), so
      that a conversion of the whole file must give tests/digests.txt's
      digest; DIR/tone-RATE.raw: a tone for the live runs, at 8000 and
      32000 Hz. All mono S16LE without a header.

  board_audio.py judge FILE RATE SECONDS
      Judges a loopback recording (mono S16LE at RATE) of the tone: its
      length, its frequency and the absence of dropouts and clicks. Prints
      one line of figures; exits 1 when it fails.

  board_audio.py control FILE RATE SECONDS
      The judge's own check, on a clean conversion of the tone: it must
      pass FILE, and refuse copies of it with a 10 ms dropout, a click, and
      a second missing. Exits 1 when it does not.

Integer samples only are written, computed here on the build machine, so
that the board (perhaps without an FPU) only copies and converts them.
"""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tools"))
from digest_stream import stream_bytes  # noqa: E402  the digest tests' stream

TONE_HZ = 1000
TONE_AMPLITUDE = 12000
TONE_SECONDS = 30


def tone_samples(rate, seconds=TONE_SECONDS):
    return [round(TONE_AMPLITUDE * math.sin(2 * math.pi * TONE_HZ * n / rate))
            for n in range(rate * seconds)]


def write(path, samples):
    with open(path, "wb") as f:
        f.write(struct.pack("<%dh" % len(samples), *samples))


def inputs(folder):
    with open(folder + "/stream.raw", "wb") as f:
        f.write(stream_bytes())
    for rate in (8000, 32000):
        write("%s/tone-%d.raw" % (folder, rate), tone_samples(rate))


def judge(path, rate, seconds):
    try:
        data = open(path, "rb").read()
    except OSError as error:
        print("recording: %s" % error.strerror)
        return 1
    samples = struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])
    # The tone is where the signal is: the loopback records silence
    # before the player starts and after it stops.
    quiet = TONE_AMPLITUDE // 8
    loud = [i for i, s in enumerate(samples) if abs(s) > quiet]
    failures = []
    if not loud:
        print("recording: %d samples, no tone" % len(samples))
        return 1
    first, last = loud[0], loud[-1]
    tone = samples[first:last + 1]
    length = len(tone) / rate
    if abs(length - seconds) > 0.05:
        failures.append("length %.3f s, not %d s" % (length, seconds))
    # Frequency from the rising zero crossings over the whole tone.
    rising = [i for i in range(1, len(tone)) if tone[i - 1] < 0 <= tone[i]]
    frequency = (len(rising) - 1) * rate / (rising[-1] - rising[0]) if len(rising) > 1 else 0
    if abs(frequency - TONE_HZ) > 1:
        failures.append("tone %.2f Hz, not %d Hz" % (frequency, TONE_HZ))
    # A dropout stretches or breaks a period; a click makes one too short.
    period = rate / TONE_HZ
    gaps = [b - a for a, b in zip(rising, rising[1:])]
    odd_periods = sum(1 for g in gaps if abs(g - period) > max(1, period * 0.05))
    if odd_periods:
        failures.append("%d periods off %g samples" % (odd_periods, period))
    # Every period must keep the tone's level (no quiet stretch, no burst).
    low = high = 0
    for a, b in zip(rising, rising[1:]):
        peak = max(abs(s) for s in tone[a:b])
        low += peak < TONE_AMPLITUDE * 0.8
        high += peak > TONE_AMPLITUDE * 1.2
    if low or high:
        failures.append("%d periods too quiet, %d too loud" % (low, high))
    # No step between neighbours beyond the tone's steepest slope.
    slope = 2 * math.pi * TONE_HZ * TONE_AMPLITUDE / rate
    steps = sum(1 for x, y in zip(tone, tone[1:]) if abs(y - x) > slope * 1.3 + 64)
    if steps:
        failures.append("%d steps steeper than the tone" % steps)
    print("recording: %d samples; tone %.3f s at %.2f Hz, %d periods, %d odd; %s"
          % (len(samples), length, frequency, len(gaps), odd_periods,
             "FAILED: " + "; ".join(failures) if failures else "ok"))
    return 1 if failures else 0


def control(path, rate, seconds):
    samples = list(struct.unpack("<%dh" % (os.path.getsize(path) // 2),
                                 open(path, "rb").read()))
    middle = len(samples) // 2
    gap = rate // 100
    click = list(samples)
    click[middle] = -click[middle] if abs(click[middle]) > 4000 else 32767
    damaged = {
        "a dropout": samples[:middle] + [0] * gap + samples[middle + gap:],
        "a click": click,
        "a second missing": samples[:middle] + samples[middle + rate:],
    }
    failures = []
    if judge(path, rate, seconds) != 0:
        failures.append("the clean conversion")
    for name, copy in damaged.items():
        scratch = path + ".control"
        write(scratch, copy)
        if judge(scratch, rate, seconds) == 0:
            failures.append("a copy with " + name)
        os.remove(scratch)
    if failures:
        print("judge: wrong on " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "inputs":
        inputs(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] in ("judge", "control"):
        command = judge if sys.argv[1] == "judge" else control
        sys.exit(command(sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
    else:
        sys.exit(__doc__)
