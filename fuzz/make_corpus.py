#!/usr/bin/env python3
"""Writes the seed corpus in fuzz/corpus/: one file per seed, in the input
format described at the top of tarnwick_fuzz.cpp. The regress-* files beside
them are inputs the fuzzer found faults with, kept as found."""
import os
import struct

# Indexes into kRates.
R8, R16, R32, R11025, R22050, R24000, R4000, R64000, R7999, R32001 = \
    0, 1, 2, 9, 10, 11, 12, 13, 14, 15


def caps(i, o, sides=0, layout=False):
    return bytes([0, sides | (0x80 if layout else 0), i, o])


def pool(size, scale=0):
    return bytes([1]) + struct.pack('<H', size) + bytes([scale])


def raw(content, layout=0):
    return bytes([2, len(content), layout]) + bytes(content)


def tiny(content, layout=0):
    return bytes([3, len(content), layout]) + bytes(content)


def large(size, scale, kind, seed, layout=0):
    return (bytes([4]) + struct.pack('<H', size) + bytes([scale, kind])
            + struct.pack('<H', seed) + bytes([layout]))


ramp = bytes(b for i in range(0, 800, 100) for b in struct.pack('<h', i))
impulse = bytes(b for s in [0] * 6 + [1000] + [0] * 8 for b in struct.pack('<h', s))

seeds = {
    'up2-ramp': bytes([R8, R16]) + tiny(b'\x34\x12') + raw(ramp) + raw(impulse, 1),
    'up4-pieces': bytes([R8, R32]) + tiny(b'\x01') + raw(ramp, 2 | 12) + large(640, 0, 0, 7),
    'down2-odd': bytes([R16, R8]) + tiny(b'\x05\x00\x07') + tiny(b'\xff') + raw(ramp),
    'down4-odd': bytes([R32, R8]) + tiny(b'\x01\x02\x03\x04\x05\x06\x07') + large(1000, 1, 1, 3, 1),
    'renegotiate': bytes([R16, R32]) + raw(ramp) + caps(R16, R8) + raw(ramp)
        + caps(R8, R32) + raw(impulse) + caps(R32, R8) + large(4096, 0, 0, 9)
        + caps(R16, R16) + raw(ramp) + caps(R8, R16, 1) + raw(ramp),
    'refused': bytes([R11025, R22050]) + raw(ramp) + caps(R16, R32) + raw(ramp)
        + caps(R16, R24000) + raw(ramp) + caps(R4000, R8) + raw(ramp)
        + caps(R32, R64000) + raw(ramp) + caps(R7999, R7999) + tiny(b'\x00\x01')
        + caps(R32001, R32001) + raw(ramp) + caps(R32, R16) + raw(ramp),
    'passthrough': bytes([R11025, R11025]) + raw(ramp) + tiny(b'\x01\x02\x03') + tiny(b''),
    'same-rate-other-caps': bytes([R16, R16]) + caps(R16, R16, 0, True) + raw(ramp) + tiny(b'\x05')
        + pool(100) + caps(R8, R8, 0, True) + large(100, 0, 0, 3) + raw(ramp, 1)
        + caps(R8, R32, 2, True) + raw(ramp),
    'empty': bytes([R8, R32]) + tiny(b'') + raw(ramp) + tiny(b'') + caps(R32, R8) + tiny(b''),
    'pool-larger': bytes([R16, R32]) + pool(60000) + caps(R16, R32) + raw(ramp) + large(320, 2, 3, 5),
    'pool-smaller': bytes([R32, R16]) + pool(100) + caps(R32, R8) + large(2000, 0, 0, 1)
        + raw(ramp) + pool(0) + caps(R32, R16) + large(2000, 0, 0, 1),
    'full-scale': bytes([R16, R8]) + large(3000, 0, 1, 0) + caps(R8, R32) + large(3000, 0, 1, 0)
        + caps(R32, R16, 2) + large(3001, 0, 1, 0, 1),
    'large': bytes([R8, R32]) + large(65535, 5, 0, 77, 2 | 100) + caps(R32, R8) + large(65535, 5, 3, 99, 1),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)
