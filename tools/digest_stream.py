#!/usr/bin/env python3
"""Writes the input stream of tests/test_digests.cpp to a file, as S16LE
bytes, so that a plugin outside the test suite (an installed or unpacked
package, a board) can be fed the same stream with filesrc and its output
held to tests/digests.txt.

  digest_stream.py FILE

Keep it the same as stream_bytes() there: the stream's own line in
digests.txt ("stream SHA") checks that it is."""

import struct
import sys

STREAM_SAMPLES = 48000


def stream_bytes():
    state = 0x7A3C51E9
    square, square_left = 30000, 0
    out = bytearray()
    for i in range(STREAM_SAMPLES):
        # Marsaglia's xorshift32, on 32-bit words.
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        r = state
        kind = (i // 3000) % 4
        if kind == 0:
            sample = (r >> 16) - 32768
        elif kind == 1:
            sample = (r >> 24) - 128
        elif kind == 2:
            if square_left == 0:
                square = -square
                square_left = 1 + (r >> 28)
            square_left -= 1
            sample = square + (r & 0x3FF) - 512
        else:
            sample = (i % 3000) * 21 - 32000
        out += struct.pack("<H", sample & 0xFFFF)
    return bytes(out)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: digest_stream.py FILE")
    with open(sys.argv[1], "wb") as f:
        f.write(stream_bytes())
