"""The sanity check of every figure block in the documents: what its writer
must have written for the figures to mean anything, such as a run of the
right programs on the right targets with nothing failed, figures that are
numbers, and counts at or above their floors.
Timing blocks are never compared with a fresh run, so nothing else would
see a writer that reads the wrong thing.

problems(name, lines) takes a block's lines, its stamp aside, and returns
what is wrong with them (nothing when they are sane); FILE_CHECKS does the
same for the figures that are whole files (docs/response/).
tools/docfigures.py refuses to write a block that fails, and its --sanity
runs every check on the documents (scripts/check-docs.sh)."""

import csv
import re

from rate_pairs import converted_pairs

# What `cross/run.sh` runs, and the emulator each target's tests run under.
EMULATED = {"mipsel": "qemu-mipsel", "s390x": "qemu-s390x", "armhf": "qemu-arm",
            "armhf-neon": "qemu-arm", "arm64": "qemu-aarch64"}
# The size gate of the mipsel plugin (scripts/lib.sh, tarnwick_max_stripped).
MAX_STRIPPED = 40960
TEST_COUNTS = re.compile(r"(\d+) ok, (\d+) failed, (\d+) skipped; gtest cases: "
                         r"(\d+) passed, (\d+) failed, (\d+) skipped")


def tables(lines):
    """The Markdown tables among the lines: each a list of rows, a row a
    dict of its cells by the header's names."""
    found, header, in_table = [], None, False
    for line in lines:
        if not line.startswith("|"):
            in_table = False
            continue
        row = line.rstrip()
        row = row[1:-1] if row.endswith("|") and len(row) > 1 else row[1:]
        cells = [c.strip() for c in row.split("|")]
        if not in_table:
            header, in_table = cells, True
            found.append([])
        elif not re.fullmatch(r"[-: ]*", "".join(cells)):
            found[-1].append(dict(zip(header, cells)))
    return found


def number(cell):
    """A figure's value ("9,733", "0.25"), None for "-"; ValueError else."""
    return None if cell == "-" else float(cell.replace(",", ""))


def pair_names():
    return [f"{a} -> {b}" for a, b in converted_pairs()]


class Problems(list):
    """What is wrong, collected as the checks go."""

    def expect(self, ok, what):
        if not ok:
            self.append(what)
        return ok

    def numbers(self, row, columns, where):
        """The columns' figures, each a positive number (or "-")."""
        values = {}
        for column in columns:
            try:
                values[column] = number(row.get(column, ""))
            except ValueError:
                self.append(f"{where}: {column} is not a figure: {row.get(column)!r}")
                continue
            if values[column] is not None:
                self.expect(values[column] > 0, f"{where}: {column} is {row[column]}")
        return values

    def table_count(self, found, count):
        return self.expect(len(found) >= count, f"{count} table(s) expected, "
                           f"found {len(found)}")


def figure_columns(table, skip):
    return [c for c in (table[0] if table else {}) if c not in skip]


def check_emulated(lines):
    p = Problems()
    found = tables(lines)
    if not p.table_count(found, 1):
        return p
    rows = found[0]
    p.expect([r.get("target") for r in rows] == list(EMULATED),
             f"the targets are not those of a run of every one "
             f"({', '.join(EMULATED)}): {[r.get('target') for r in rows]}")
    for row in rows:
        target = row.get("target", "?")
        emulator = re.fullmatch(r"(qemu-\S+), (\S.*)", row.get("emulator, CPU", ""))
        if p.expect(emulator, f"{target}: the emulator is not qemu: "
                    f"{row.get('emulator, CPU')!r}"):
            p.expect(emulator.group(1) == EMULATED.get(target),
                     f"{target}: ran under {emulator.group(1)}, not "
                     f"{EMULATED.get(target)}")
            p.expect(emulator.group(2) != "its default CPU",
                     f"{target}: names no CPU")
        p.expect(row.get("kernels") in ("scalar", "vector"),
                 f"{target}: kernels {row.get('kernels')!r}")
        counts = TEST_COUNTS.fullmatch(row.get("results", ""))
        if p.expect(counts, f"{target}: no test counts: {row.get('results')!r}"):
            ok, failed, _, passed, cases_failed, _ = map(int, counts.groups())
            p.expect(ok > 0 and passed > 0, f"{target}: no test ran")
            p.expect(failed == 0 and cases_failed == 0, f"{target}: tests failed")
        p.numbers(row, ["s"], target)
    return p


def check_board(lines):
    p = Problems()
    p.expect(bool(lines) and "qemu-system-mipsel" in lines[0],
             "the first line names no qemu-system-mipsel board")
    found = tables(lines)
    if not p.table_count(found, 1):
        return p
    p.expect(found[0], "no board ran")
    pairs = len(converted_pairs())
    for row in found[0]:
        cpu = row.get("CPU", "?")
        p.expect(row.get("FPU") in ("yes", "no"), f"{cpu}: FPU {row.get('FPU')!r}")
        p.expect(row.get("result") == "ok", f"{cpu}: result {row.get('result')!r}")
        p.expect(row.get("conversions byte-identical") == f"{pairs} of {pairs}",
                 f"{cpu}: conversions {row.get('conversions byte-identical')!r}")
        live = row.get("loopback", "").split(", ")
        p.expect(all(re.fullmatch(r"\d+->\d+ ok", one) for one in live),
                 f"{cpu}: loopback {row.get('loopback')!r}")
        p.numbers(row, ["dpkg -i (s)", "boot to reset (s)"], cpu)
    return p


def check_ci_times(lines):
    """A rehearsal of CI: the cores it ran on, its result, and each step's
    seconds adding up to the whole."""
    p = Problems()
    text = "\n".join(lines)
    p.expect(re.search(r"^\d+ cores?;", text, re.M), "the cores the run had are not named")
    result = re.search(r"^Result: (passed|failed[^,]*), (\d+) s", text, re.M)
    if not p.expect(result, "no result line"):
        return p
    found = tables(lines)
    if not p.table_count(found, 1):
        return p
    # A step may take no whole second (the real trees, where there are none).
    steps = {}
    for row in found[0]:
        try:
            steps[row.get("step")] = number(row.get("seconds", ""))
        except ValueError:
            p.append(f"{row.get('step')}: seconds is not a figure: {row.get('seconds')!r}")
    total = steps.pop("all", None)
    p.expect(total is not None and total == float(result.group(2)),
             "the row 'all' is not the result's time")
    p.expect(steps and all(v is not None and v >= 0 for v in steps.values()),
             "a step without its seconds")
    if total is not None and steps and None not in steps.values():
        p.expect(sum(steps.values()) <= total + len(steps),
                 "the steps take longer than the whole run")
    return p


def verdicts(p, rows, value, limit, at_most, where):
    """Each row's verdict says whether its figure keeps its limit."""
    for row in rows:
        try:
            v, lim = number(row[value]), number(row[limit])
        except (KeyError, ValueError, TypeError):
            p.append(f"{where}: no figure and limit in {row}")
            continue
        holds = v <= lim if at_most else v >= lim
        verdict = row.get("", "")
        p.expect(verdict in ("holds", "MISSED"), f"{where}: verdict {verdict!r}")
        # Figures are rounded: equal ones may have gone either way.
        p.expect((verdict == "holds") == holds or v == lim,
                 f"{where}: {row.get(next(iter(row)))}: {v} against {lim} "
                 f"says {verdict!r}")


def check_bench_table(lines):
    p = Problems()
    p.expect(bool(lines) and lines[0].startswith("Machine: "), "no machine line")
    found = tables(lines)
    if not p.table_count(found, 3):
        return p
    kernels, elements, targets = found[:3]
    p.expect([(r.get("kernel"), r.get("input samples")) for r in kernels]
             == [(k, str(n)) for k in ("upsample_2x", "downsample_2x")
                 for n in (160, 320, 640, 65536)], "the kernel rows are not "
             "both kernels at 160, 320, 640 and 65536 samples")
    for row in kernels:
        p.numbers(row, figure_columns(kernels, ("kernel", "input samples")),
                  f"{row.get('kernel')} {row.get('input samples')}")
    p.expect([r.get("pair") for r in elements] == pair_names(),
             "the element rows are not the six conversions")
    for row in elements:
        p.numbers(row, figure_columns(elements, ("pair",)), row.get("pair"))
    verdicts(p, targets, "figure", "limit", True, "targets")
    return p


def check_kernel_builds(lines):
    p = Problems()
    found = tables(lines)
    if not p.table_count(found, 2):
        return p
    builds, goals = found[:2]
    p.expect([(r.get("kernel"), r.get("samples")) for r in builds]
             == [(k, str(n)) for k in ("upsample_2x", "downsample_2x")
                 for n in (160, 320, 640)], "the rows are not both kernels "
             "at 160, 320 and 640 samples")
    for row in builds:
        p.numbers(row, figure_columns(builds, ("kernel", "samples")),
                  f"{row.get('kernel')} {row.get('samples')}")
    header = next(iter(goals[0])) if goals else ""
    goal = re.search(r"at least ([\d.]+) x", header)
    if p.expect(goal or not goals, "the goal table names no goal"):
        for row in goals:
            row["goal"] = goal.group(1)
        verdicts(p, goals, "x", "goal", False, "goals")
    return p


def check_decimator(lines):
    p = Problems()
    found = tables(lines)
    if not p.table_count(found, 1):
        return p
    rows = found[0]
    p.expect(len(rows) == 15, f"{len(rows)} rows, not five kinds of input at "
             "three sizes")
    for row in rows:
        p.numbers(row, figure_columns(rows, ("input", "samples")),
                  f"{row.get('input')} {row.get('samples')}")
    return p


def check_mips_counts(lines):
    p = Problems()
    p.expect(bool(lines) and lines[0].startswith("mipsel under qemu-mipsel "),
             "the first line names no qemu-mipsel")
    found = tables(lines)
    if not p.table_count(found, 2):
        return p
    kernels, elements = found[:2]
    p.expect(any(r.get("build") == "scalar" for r in kernels), "no scalar build")
    for row in kernels:
        where = f"{row.get('kernel')} {row.get('build')}"
        values = p.numbers(row, figure_columns(kernels, ("kernel", "build")), where)
        floor = values.pop("floor of the loop", None)
        # Figures have two decimals: a count below the floor is a miscount.
        p.expect(floor is not None and all(v is not None and v >= floor - 0.005
                                           for v in values.values()),
                 f"{where}: a count below the floor of the loop")
    p.expect([r.get("pair") for r in elements] == pair_names(),
             "the element rows are not the six conversions")
    for row in elements:
        v = p.numbers(row, ["tarnwick", "floor", "identity"], row.get("pair"))
        if None not in v.values() and len(v) == 3:
            p.expect(v["identity"] <= v["floor"] <= v["tarnwick"],
                     f"{row.get('pair')}: not identity <= floor <= tarnwick")
    if p.table_count(found, 3):
        own = found[2]
        p.expect([r.get("pair") for r in own] == pair_names(),
                 "the rows of buffers the element holds alone are not the six conversions")
        for row in own:
            v = p.numbers(row, ["tarnwick", "identity"], row.get("pair"))
            if None not in v.values() and len(v) == 2:
                p.expect(v["identity"] <= v["tarnwick"],
                         f"{row.get('pair')}: buffers held alone, tarnwick below identity")
    size = re.search(r"^Stripped plugin: ([\d,]+) bytes", "\n".join(lines), re.M)
    if p.expect(size, "no stripped plugin's size"):
        p.expect(0 < number(size.group(1)) <= MAX_STRIPPED,
                 f"stripped plugin of {size.group(1)} bytes")
    return p


def check_mips_pipelines(lines):
    p = Problems()
    found = tables(lines)
    if not p.table_count(found, 1):
        return p
    rows = found[0]
    p.expect(sorted(r.get("pair", "") for r in rows) == sorted(pair_names() * 3),
             "the rows are not the six conversions at three buffer sizes")
    for row in rows:
        where = f"{row.get('pair')} {row.get('buffer')}"
        v = p.numbers(row, ["tarnwick - identity", "floor of the arithmetic",
                            "tarnwick - identity, DSP ASE core"], where)
        if None not in v.values() and len(v) == 3:
            p.expect(v["tarnwick - identity"] >= v["floor of the arithmetic"],
                     f"{where}: tarnwick below the floor of the arithmetic")
        goal = row.get("goal", "")
        for part in goal.split("; ") if goal else []:
            limit = re.fullmatch(r"(DSP ASE core )?<= ([\d.]+): (met|MISSED)", part)
            if p.expect(limit, f"{where}: goal {part!r}"):
                column = "tarnwick - identity" + (
                    ", DSP ASE core" if limit.group(1) else "")
                met = v.get(column, 0) <= float(limit.group(2))
                p.expect((limit.group(3) == "met") == met, f"{where}: goal {part!r}")
    return p


def check_rss(lines):
    p = Problems()
    found = tables(lines)
    if not p.table_count(found, 1):
        return p
    peaks = {}
    for row in found[0]:
        name = row.get("pipeline")
        peak = p.numbers(row, ["peak RSS (KiB)"], name).get("peak RSS (KiB)")
        spread = re.fullmatch(r"([\d,]+)-([\d,]+)", row.get("spread (KiB)", ""))
        if p.expect(peak and spread, f"{name}: no peak and spread"):
            p.expect(number(spread.group(1)) <= peak <= number(spread.group(2)),
                     f"{name}: the median is outside its spread")
            peaks[name] = peak
    both = p.expect(set(peaks) == {"tarnwick", "identity"}, "not tarnwick and identity")
    ratio = re.search(r"^tarnwick / identity: ([\d.]+)$", "\n".join(lines), re.M)
    if p.expect(ratio, "no ratio line") and both:
        p.expect(abs(float(ratio.group(1)) - peaks["tarnwick"] / peaks["identity"])
                 < 0.001, "the ratio is not that of the peaks")
    return p


def check_reliability(lines):
    p = Problems()
    p.expect(bool(lines) and lines[0].startswith("Variants ")
             and lines[0].endswith("; all passed."),
             f"the run did not pass: {lines[0] if lines else ''!r}")
    items = [line for line in lines if line.startswith("- ")]
    p.expect(items, "no variant's figures")
    for item in items:
        counts = TEST_COUNTS.search(item)
        if counts:
            p.expect(int(counts.group(2)) == 0 and int(counts.group(5)) == 0,
                     f"failed tests: {item}")
        p.expect(not re.search(r"\b[1-9]\d* errors\b", item), f"errors: {item}")
    return p


def check_sizes(rows_wanted, gate_file):
    def check(lines):
        p = Problems()
        found = tables(lines)
        if not p.table_count(found, 1):
            return p
        rows = found[0]
        p.expect([r.get("build") for r in rows] == rows_wanted,
                 f"the builds are not {', '.join(rows_wanted)}")
        for row in rows:
            v = p.numbers(row, ["file", "loadable segments"], row.get("build"))
            if None in v.values() or len(v) != 2:
                continue
            p.expect(v["loadable segments"] <= v["file"],
                     f"{row.get('build')}: more loaded than the file holds")
            gated = v["file"] if gate_file else v["loadable segments"]
            p.expect(gated <= MAX_STRIPPED, f"{row.get('build')}: over the "
                     f"{MAX_STRIPPED}-byte gate")
        return p
    return check


def check_debian_flags_counts(lines):
    p = Problems()
    found = tables(lines)
    if not p.table_count(found, 1):
        return p
    rows = found[0]
    p.expect([r.get("pair") for r in rows] == pair_names(),
             "the rows are not the six conversions")
    for row in rows:
        v = p.numbers(row, ["project build", "Debian's flags"], row.get("pair"))
        difference = re.match(r"([+-][\d,]+) ", row.get("difference", "") + " ")
        if p.expect(difference and len(v) == 2, f"{row.get('pair')}: no difference"):
            p.expect(number(difference.group(1)) == v["Debian's flags"] - v["project build"],
                     f"{row.get('pair')}: the difference is not the two counts'")
    # The project's levels are repeated after Debian's -O2 (src/meson.build).
    levels = re.search(r"gsttarnwick\.cpp (-O\S+) and (-O\S+), \S+ (-O\S+) and "
                       r"(-O\S+)\.", "\n".join(lines))
    if p.expect(levels, "no last levels of the command lines"):
        glue, glue_debian, kernel, kernel_debian = levels.groups()
        p.expect(glue == glue_debian and kernel == kernel_debian,
                 f"Debian's flags changed the project's levels: {levels.group(0)}")
    return p


def check_real_trees(lines):
    p = Problems()
    items = [line[2:] for line in lines if line.startswith("- ")]
    p.expect(any(i.startswith("buildroot") for i in items), "no Buildroot tree ran")
    p.expect(any(i.startswith("oe-core") for i in items), "no openembedded-core tree ran")
    for item in items:
        if "check-package:" in item:
            p.expect(item.endswith(" 0 warnings"), f"warnings: {item}")
        if "yocto-check-layer:" in item:
            p.expect(re.search(r"yocto-check-layer: PASS\b", item) is not None,
                     f"not passed: {item}")
    return p


def check_response_csv(lines):
    """tools/response/measure.py's sweeps: every tone, every conversion, both
    elements, with tarnwick passing the lowest tone at 0 dB."""
    p = Problems()
    rows = list(csv.DictReader(lines))
    for element in ("tarnwick", "audioresample"):
        for rate_in, rate_out in converted_pairs():
            where = f"{element} {rate_in} -> {rate_out}"
            sweep = [r for r in rows if (r.get("element"), r.get("in_rate"),
                                         r.get("out_rate"))
                     == (element, str(rate_in), str(rate_out))]
            tones = [int(r["tone_hz"]) for r in sweep]
            p.expect(tones == list(range(25, rate_in // 2, 25)),
                     f"{where}: not every 25 Hz across the input band")
            for r in sweep:
                # Every tone in both bands has its level; any figure parses.
                if int(r["tone_hz"]) < min(rate_in, rate_out) // 2:
                    number(r.get("level_db") or "no level")
                for key in ("level_db", "phase_rad", "unwanted_db", "unwanted_hz"):
                    for value in (r.get(key) or "").split():   # images: several
                        number(value)
            if element == "tarnwick" and sweep:
                p.expect(abs(number(sweep[0]["level_db"])) < 0.1,
                         f"{where}: the lowest tone at {sweep[0]['level_db']} dB")
    return p


def check_delays(lines):
    """tools/response/delays.py's table: the six conversions, each delay a
    figure."""
    p = Problems()
    found = tables(lines)
    if not p.table_count(found, 1):
        return p
    rows = found[0]
    p.expect([r.get("conversion") for r in rows]
             == [n.replace("->", "→") for n in pair_names()],
             "the rows are not the six conversions")
    for row in rows:
        p.numbers(row, figure_columns(rows, ("conversion",)), row.get("conversion"))
    return p


# Figures that are whole files (docs/response/), by file name.
FILE_CHECKS = {"response.csv": check_response_csv, "delays.md": check_delays}

CHECKS = {
    "emulated": check_emulated,
    "board": check_board,
    "bench/run.sh": check_bench_table,
    "kernel-builds": check_kernel_builds,
    "decimator": check_decimator,
    "mips-counts": check_mips_counts,
    "mips-pipelines": check_mips_pipelines,
    "rss": check_rss,
    "reliability": check_reliability,
    "release-sizes": check_sizes(["release", "lto", "default"], gate_file=True),
    "board-sizes": check_sizes(["buildroot", "yocto"], gate_file=False),
    "debian-flags-counts": check_debian_flags_counts,
    "real-trees": check_real_trees,
    "ci-times": check_ci_times,
}


def problems(name, lines, checks=CHECKS):
    """What is wrong with a block's figures (or, with FILE_CHECKS, a whole
    file's); a block without a check is."""
    check = checks.get(name)
    if check is None:
        return [f"no sanity check for {name!r} in tools/block_checks.py"]
    try:
        return list(check(lines))
    except (KeyError, ValueError, TypeError, AttributeError) as e:
        return [f"not the writer's layout ({type(e).__name__}: {e})"]
