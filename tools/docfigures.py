#!/usr/bin/env python3
"""Writes a tool's figures into a document, between the tool's markers

    <!-- NAME: begin (written by TOOL) -->
    ...
    <!-- NAME: end -->

replacing what was there, so that no figure in the docs is copied by hand.
As a module: write_figures(path, name, tool, text). From the shell, with
the text on standard input: docfigures.py DOC NAME TOOL."""

import sys


def markers(name, tool):
    return (f"<!-- {name}: begin (written by {tool}) -->",
            f"<!-- {name}: end -->")


def write_figures(path, name, tool, text):
    begin, end = markers(name, tool)
    with open(path) as f:
        doc = f.read()
    at, to = doc.find(begin), doc.find(end)
    if at < 0 or to < at:
        sys.exit(f"{path}: markers missing:\n{begin}\n{end}")
    with open(path, "w") as f:
        f.write(doc[:at + len(begin)] + "\n" + text.rstrip("\n") + "\n" + doc[to:])
    print(f"figures written into {path}", file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    write_figures(sys.argv[1], sys.argv[2], sys.argv[3], sys.stdin.read())
