#!/usr/bin/env python3
"""Writes a tool's figures into a document, between the tool's markers

    <!-- NAME: begin (written by TOOL) -->
    _Measured on COMMIT of INPUTS[, DATE]; KIND..._
    ...
    <!-- NAME: end -->

replacing what was there, so that no figure in the docs is copied by hand.
The first line, the stamp, says what the figures were measured on: the
last commit that changed the block's inputs (the sources the figures
depend on), "dirty" when those had uncommitted changes, and for timing
figures the date. Deterministic figures (sizes, counted instructions,
digests: the same on any machine and checkout with the same Debian
packages) are marked so by their writer; the others are timing figures.

What a call does depends on the environment, the same for every writer:

    TARNWICK_WRITE_DOCS=1      writes the block
    CI=true or TARNWICK_CHECK_DOCS=1
                               deterministic figures: compares them with the
                               block (stamp aside) and fails, naming the
                               document and the task that refreshes it, when
                               they differ; timing figures: nothing
    otherwise                  nothing: runs never change the tree

As a module: write_figures(path, name, tool, text, fixed=False,
inputs=("src",)). From the shell, with the text on standard input:

    docfigures.py [--fixed] [--inputs 'PATH...'] DOC NAME TOOL
    docfigures.py --report [DOC...]
    docfigures.py --sanity [DOC...]

Every block has a sanity check of its figures (tools/block_checks.py): a
writer's figures that fail it are not written (nor, deterministic, passed
in CI), and are warned of otherwise. A block without a check is written
(the scratch blocks of scripts/check-docs.sh), but fails --sanity once it
is in a document.

--report lists every block of DOC (default: docs/*.md) with its stamp, and
warns of timing blocks measured before the last change to their inputs and
of blocks with no stamp; it fails only on a malformed block. --sanity runs
every block's check on what DOC holds (default: docs/*.md, and the whole
files of docs/response/, which have checks of their own), and fails when
one fails or a block has none."""

import argparse
import datetime
import difflib
import glob
import os
import re
import subprocess
import sys

import block_checks

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REFRESH = "scripts/refresh-docs.sh"
DEFAULT_INPUTS = ("src",)
BEGIN = re.compile(r"^<!-- (\S+): begin \(written by (\S+)\) -->$", re.M)
STAMP = re.compile(r"_Measured on (?P<commit>\S+?)(?P<dirty> \(dirty\))? of "
                   r"(?P<inputs>[^,;]+?)(?:, (?P<date>[^;]+))?; "
                   r"(?P<kind>deterministic|timing)\b[^\n]*_")


def markers(name, tool):
    return (f"<!-- {name}: begin (written by {tool}) -->",
            f"<!-- {name}: end -->")


def mode():
    if os.environ.get("TARNWICK_WRITE_DOCS") == "1":
        return "write"
    if (os.environ.get("TARNWICK_CHECK_DOCS") == "1"
            or os.environ.get("CI") == "true"):
        return "check"
    return "skip"


def git(*args):
    result = subprocess.run(["git", "-C", TOP, *args], capture_output=True,
                            text=True)
    return result.stdout.strip() if result.returncode == 0 else None


def source_commit(inputs):
    """(the last commit that changed inputs, whether they have uncommitted
    changes); ("unknown", False) outside a git checkout."""
    commit = git("log", "-1", "--format=%h", "--", *inputs)
    if not commit:
        return "unknown", False
    return commit, bool(git("status", "--porcelain", "--", *inputs))


def stamp(inputs, fixed):
    commit, dirty = source_commit(inputs)
    line = f"_Measured on {commit}{' (dirty)' if dirty else ''} of " \
           f"{' '.join(inputs)}"
    if fixed:
        return line + "; deterministic: CI compares these figures with a " \
                      "fresh measurement._"
    now = datetime.datetime.now(datetime.timezone.utc)
    return line + f", {now:%Y-%m-%d %H:%M} UTC; timing: figures of the " \
                  f"machine named here, not compared._"


def block(doc, path, name, tool):
    """(start, end) of the text between NAME's markers in doc."""
    begin, end = markers(name, tool)
    at, to = doc.find(begin), doc.find(end)
    if at < 0 or to < at:
        sys.exit(f"{path}: markers missing:\n{begin}\n{end}")
    return at + len(begin) + 1, to


def body(text):
    """The figures of a block's text, its stamp and trailing blanks aside."""
    lines = [line.rstrip() for line in text.strip("\n").split("\n")]
    if lines and STAMP.fullmatch(lines[0]):
        lines = lines[1:]
    return lines


# The task that runs a writer which is not a task of its own.
TASK_OF = {"bench/table.py": "bench/run.sh",
           "bench/kernel_builds_table.py": "bench/run.sh",
           "bench/rss.py": "bench/rss.py build docs/performance-mips.md"}


def refresh_command(tool):
    """How to refresh one writer's figures."""
    return f"TARNWICK_WRITE_DOCS=1 {TASK_OF.get(tool, tool)}"


def write_figures(path, name, tool, text, fixed=False, inputs=DEFAULT_INPUTS):
    what = mode()
    rel = os.path.relpath(path, TOP)
    if what == "skip":
        print(f"{rel}: {name} figures not written (TARNWICK_WRITE_DOCS=1 "
              "writes them)", file=sys.stderr)
        return
    with open(path) as f:
        doc = f.read()
    at, to = block(doc, path, name, tool)
    insane = (block_checks.problems(name, body(text))
              if name in block_checks.CHECKS else [])
    if insane:
        message = (f"{rel}: the {name} figures of this run fail their sanity "
                   f"check (tools/block_checks.py):\n  "
                   + "\n  ".join(insane))
        if what == "write" or fixed:
            sys.exit(message + "\nThey are not written." if what == "write"
                     else message)
        print(f"WARNING {message}", file=sys.stderr)
    if what == "write":
        new = (doc[:at] + stamp(inputs, fixed) + "\n" + text.rstrip("\n")
               + "\n" + doc[to:])
        # An unchanged document keeps its time stamp too, so that git
        # (git stash create in packaging/release-tarball.sh) sees no change.
        if new == doc:
            print(f"{rel}: {name} figures unchanged", file=sys.stderr)
            return
        with open(path, "w") as f:
            f.write(new)
        print(f"figures written into {rel}", file=sys.stderr)
        return
    if not fixed:
        print(f"{rel}: {name} holds timing figures, not compared",
              file=sys.stderr)
        return
    old, new = body(doc[at:to]), body(text)
    if old == new:
        print(f"{rel}: {name} figures match this run", file=sys.stderr)
        return
    diff = "\n".join(difflib.unified_diff(old, new, f"{rel} ({name})",
                                          "this run", lineterm=""))
    sys.exit(f"{diff}\n{rel}: the {name} figures (written by {tool}) differ "
             f"from this run's: the document is stale. Refresh it with "
             f"`{refresh_command(tool)}` (or `{REFRESH}` for every "
             f"document) and commit it.")


def blocks(path):
    """(name, tool, stamp match or None) of every block of a document."""
    with open(path) as f:
        doc = f.read()
    found = []
    for begin in BEGIN.finditer(doc):
        name, tool = begin.groups()
        at, to = block(doc, path, name, tool)
        first = doc[at:to].split("\n", 1)[0].rstrip()
        found.append((name, tool, STAMP.fullmatch(first)))
    return found


def changes_since(commit, inputs):
    """Commits that changed inputs after commit; None if it is unknown."""
    if git("rev-parse", "--verify", "--quiet", commit + "^{commit}") is None:
        return None
    count = git("rev-list", "--count", f"{commit}..HEAD", "--", *inputs)
    return None if count is None else int(count)


def report(paths):
    warnings = 0
    for path in paths:
        rel = os.path.relpath(path, TOP)
        for name, tool, found in blocks(path):
            where = f"{rel}: {name} ({tool})"
            if found is None:
                print(f"WARNING {where}: no stamp; written before blocks "
                      f"recorded their commit: refresh it")
                warnings += 1
                continue
            commit, kind = found["commit"], found["kind"]
            inputs = found["inputs"].split()
            dirty = " (dirty)" if found["dirty"] else ""
            date = f", {found['date']}" if found["date"] else ""
            since = changes_since(commit, inputs)
            line = f"{where}: {kind}, {commit}{dirty} of {' '.join(inputs)}{date}"
            if kind == "deterministic":
                print(f"ok      {line}; compared with a fresh run in CI")
            elif since is None:
                print(f"WARNING {line}: {commit} is not in this checkout's "
                      f"history")
                warnings += 1
            elif since or dirty:
                print(f"WARNING {line}: measured before the last "
                      f"{since or 'uncommitted'} change(s) to its inputs; "
                      f"refresh with `{refresh_command(tool)}`")
                warnings += 1
            else:
                print(f"ok      {line}")
    print(f"{warnings} warning(s)" if warnings else "no warnings")


def sanity(paths):
    """Runs every block's check on the documents' figures, and the file's
    own on a figure that is a whole file; exits 1 when one fails."""
    failed = 0
    for path in paths:
        rel = os.path.relpath(path, TOP)
        with open(path) as f:
            doc = f.read()
        name = os.path.basename(path)
        if name in block_checks.FILE_CHECKS:
            problems = block_checks.problems(name, doc.splitlines(),
                                             block_checks.FILE_CHECKS)
            failed += bool(problems)
            print(f"FAILED  {rel}: " + "; ".join(problems) if problems
                  else f"ok      {rel}")
            continue
        for name, tool, _ in blocks(path):
            at, to = block(doc, path, name, tool)
            problems = block_checks.problems(name, body(doc[at:to]))
            if problems:
                failed += 1
                print(f"FAILED  {rel}: {name} ({tool}): " + "; ".join(problems))
                print(f"        mend its writer, then refresh it with "
                      f"`{refresh_command(tool)}`")
            else:
                print(f"ok      {rel}: {name} ({tool})")
    if failed:
        sys.exit(f"{failed} block(s) or file(s) fail their sanity check")


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--report", action="store_true")
    parser.add_argument("--sanity", action="store_true",
                        help="run every block's sanity check")
    parser.add_argument("--fixed", action="store_true",
                        help="deterministic figures, compared in CI")
    parser.add_argument("--inputs", default=" ".join(DEFAULT_INPUTS),
                        metavar="'PATH...'",
                        help="what the figures depend on, one argument "
                             "(default: src)")
    parser.add_argument("args", nargs="*")
    options = parser.parse_args()
    docs = options.args or sorted(glob.glob(os.path.join(TOP, "docs", "*.md")))
    if options.sanity and not options.args:
        docs += [os.path.join(TOP, "docs", "response", name)
                 for name in sorted(block_checks.FILE_CHECKS)]
    if options.report:
        report(docs)
        return
    if options.sanity:
        sanity(docs)
        return
    if len(options.args) != 3:
        parser.error("DOC NAME TOOL expected")
    path, name, tool = options.args
    write_figures(path, name, tool, sys.stdin.read(), options.fixed,
                  options.inputs.split())


if __name__ == "__main__":
    main()
