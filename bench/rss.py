#!/usr/bin/env python3
"""Peak resident memory of gst-launch-1.0 running the element, next to the
same pipeline with identity in its place:

  audiotestsrc num-buffers=N ! audio/x-raw,format=S16LE,channels=1,rate=16000
      ! tarnwick ! audio/x-raw,rate=8000 ! fakesink
  audiotestsrc num-buffers=N ! audio/x-raw,format=S16LE,channels=1,rate=16000
      ! identity ! audio/x-raw,rate=16000 ! fakesink

  rss.py BUILD [DOC]

BUILD is a native build folder (its src/ holds the plugin). The figure is
the median peak RSS (GNU time, package time) over several runs of each,
read from a registry of the build's own, scanned before. With DOC, the
table is written there between its markers."""

import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from docfigures import write_figures  # noqa: E402

RUNS = 15
BUFFERS = 500
SOURCE = ("audiotestsrc num-buffers={n} ! "
          "audio/x-raw,format=S16LE,channels=1,rate=16000 ! ")
PIPELINES = {
    "tarnwick": "tarnwick ! audio/x-raw,rate=8000 ! fakesink",
    "identity": "identity ! audio/x-raw,rate=16000 ! fakesink",
}


def peak_rss_kib(command, env):
    """Through GNU time: a child's peak RSS counts from the memory of the
    process that forked it, and this one's is larger than the pipeline's."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)}: exit status {result.returncode}\n"
                 + result.stderr)
    return int(result.stderr.split()[-1])


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    subprocess.run([os.path.join(top, "scripts", "deps.sh"), "time"],
                   check=True)
    env = dict(os.environ,
               GST_PLUGIN_PATH_1_0=os.path.join(build, "src"),
               GST_REGISTRY_1_0=os.path.join(build, "rss-registry.bin"))
    commands = {name: ["gst-launch-1.0", "-q"]
                + (SOURCE.format(n=BUFFERS) + tail).split()
                for name, tail in PIPELINES.items()}
    peak_rss_kib(commands["tarnwick"], env)     # scans the registry
    env["GST_REGISTRY_UPDATE"] = "no"
    samples = {name: [] for name in commands}
    for _ in range(RUNS):                       # interleaved
        for name, command in commands.items():
            samples[name].append(peak_rss_kib(command, env))
    rss = {name: statistics.median(v) for name, v in samples.items()}
    version = subprocess.run(["gst-launch-1.0", "--version"],
                             capture_output=True, text=True).stdout
    gst = next((line.split()[-1] for line in version.splitlines()
                if line.startswith("GStreamer")), "?")
    lines = [f"Peak RSS of `gst-launch-1.0` (GStreamer {gst}, "
             f"{os.uname().machine}), median of {RUNS} runs of "
             f"{BUFFERS} buffers each:", "",
             "| pipeline | peak RSS (KiB) | spread (KiB) |", "|---|---:|---:|"]
    for name in commands:
        lines.append(f"| {name} | {rss[name]:,.0f} | "
                     f"{min(samples[name]):,}-{max(samples[name]):,} |")
    lines += ["", f"tarnwick / identity: {rss['tarnwick'] / rss['identity']:.3f}"]
    text = "\n".join(lines)
    if len(sys.argv) == 3:
        write_figures(sys.argv[2], "rss", "bench/rss.py", text)
    print(text)


if __name__ == "__main__":
    main()
