"""The benchmark program's results, as bench/run.sh has it write them
(Google Benchmark's JSON, --benchmark_out), for the tables made from them."""

import json
import platform

TIME_UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def base_name(run_name):
    """A benchmark's name without the argument that Arg() appends: the
    program already names the size ("kernel/upsample_2x/160/160")."""
    parts = run_name.split("/")
    return "/".join(parts[:-1]) if len(parts) > 1 and parts[-1] == parts[-2] else run_name


def read_medians(path):
    """(context, repetitions, medians): the run's context, its repetitions,
    and each benchmark's median real time in ns by base_name (with one
    repetition there are no aggregates, and its one run counts)."""
    with open(path) as f:
        data = json.load(f)
    repetitions = max((b.get("repetitions", 1) for b in data["benchmarks"]),
                      default=1)
    wanted = "median" if repetitions > 1 else None
    medians = {base_name(b["run_name"]): b["real_time"] * TIME_UNITS[b["time_unit"]]
               for b in data["benchmarks"] if b.get("aggregate_name") == wanted}
    return data["context"], repetitions, medians


def run_description(context, repetitions):
    """The machine and the run, as the tables' first lines give them."""
    return (f"{context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} "
            f"MHz, {platform.machine()}, {context.get('date')}; medians of "
            f"{repetitions} repetitions")
