#!/usr/bin/env python3
"""Counts the guest instructions a qemu-user run executed, from its log of
`-d in_asm,exec,nochain`: each translated block's instructions (from its
in_asm listing) times the times the block ran (its exec "Trace" lines).
Usage: qemu_exec_count.py LOG; prints the count."""

import re
import sys

BLOCK_INSN = re.compile(r"0x([0-9a-f]+):")
TRACE = re.compile(r"\[[0-9a-f]+/([0-9a-f]+)/")


def count(path):
    sizes = {}       # block start -> instructions, as last translated
    listing = None   # addresses of the block being listed
    total = 0
    with open(path, errors="replace") as log:
        for line in log:
            if line.startswith("IN:"):
                listing = []
                continue
            if listing is not None:
                m = BLOCK_INSN.match(line)
                if m:
                    listing.append(int(m.group(1), 16))
                    continue
                if listing:
                    sizes[listing[0]] = len(listing)
                listing = None
            if line.startswith("Trace"):
                total += sizes[int(TRACE.search(line).group(1), 16)]
    return total


if __name__ == "__main__":
    print(count(sys.argv[1]))
