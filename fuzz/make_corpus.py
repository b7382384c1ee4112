#!/usr/bin/env python3
"""Writes the seed corpus in fuzz/corpus/: one file per seed, in the input
format described at the top of tarnwick_fuzz.cpp. The regress-* seeds are
inputs the fuzzer found faults with, written out as the operations they
perform, so that they keep their meaning when the input format grows."""
import os
import struct

# Indexes into kRates.
R8, R16, R32, R11025, R22050, R24000, R4000, R64000, R7999, R32001 = \
    0, 1, 2, 9, 10, 11, 12, 13, 14, 15


def caps(i, o, sides=0, layout=False):
    return bytes([0, sides | (0x80 if layout else 0), i, o])


def pool(size, scale=0, unmappable=False):
    return bytes([1]) + struct.pack('<H', size) + bytes([scale | (0x80 if unmappable else 0)])


# Modifiers of a buffer, in the upper bits of its opcode.
DISCONT, UNMAPPABLE = 0x08, 0x10
OFFSETS_RUNNING, OFFSETS_1000, OFFSETS_0 = 0x20, 0x40, 0x60
STAMPED = 0x80

# Layouts: the memory in the low bits (a split point of two memories in
# bits 2-6), and a reference the target holds while it pushes.
ALIGNED, ODD, TWO, READ_ONLY, HELD = 0, 1, 2, 3, 0x80


def split(at):
    return TWO | (at << 2)


# Where a stamped buffer's timestamp is on the source's clock, and the
# amount of each kind.
ON_TIME, JITTER, LOST_BYTES, BYTES_AGAIN, JUMP_8MS, NO_PTS, AT_100MS, SIXTEENTHS = range(8)
WITH_DTS, WITH_FLAGS = 1, 2


def at(kind, amount=0, stamps=0):
    return bytes([kind | amount << 3, stamps])


def stamps_of(mods, timing):
    if mods & STAMPED:
        return timing if timing is not None else at(ON_TIME, 0, WITH_FLAGS)
    return b''


def raw(content, layout=0, mods=0, timing=None):
    return bytes([2 | mods, len(content), layout]) + stamps_of(mods, timing) + bytes(content)


def tiny(content, layout=0, mods=0, timing=None):
    return bytes([3 | mods, len(content), layout]) + stamps_of(mods, timing) + bytes(content)


def large(size, scale, kind, seed, layout=0, mods=0, timing=None):
    return (bytes([4 | mods]) + struct.pack('<H', size) + bytes([scale, kind])
            + struct.pack('<H', seed) + bytes([layout]) + stamps_of(mods, timing))


FLUSH, SEGMENT, GAP, EOS, RESTART, SEGMENT_BYTES, FLUSH_KEEP_TIME, QOS = range(8)


def event(kind):
    return bytes([5, kind])


def late(ahead_4ms):
    """Downstream says buffers up to ahead_4ms * 4 ms after the source's
    clock are late."""
    return bytes([5, QOS, ahead_4ms])


# Queries, in the event operation: accept-caps on the element's sink or
# source pad, with complete or incomplete caps, and a caps query.
ON_SINK, ON_SOURCE, WITH_INCOMPLETE, CAPS_QUERY = 0, 1, 2, 4


def query(kind, rate, incomplete_kind=0):
    return bytes([5, 8 | kind, rate, incomplete_kind])


# Indexes into kOpenRates.
O8, O16, O32, O4000, O11025, O12000, O22050, O24000, O48000, O64000 = range(10)
O7999, O32001, O8001, O31999, O16001, O1 = range(10, 16)
# Structure forms and their modifiers.
ONE, RANGE, LIST, NO_RATE = 0, 1, 2, 3
LAYOUT, FOREIGN, BARE = 4, 8, 16


def one(rate, mods=0):
    return bytes([ONE | mods, rate])


def span(low, high, mods=0):
    return bytes([RANGE | mods, low, high])


def listed(rates, mods=0):
    return bytes([LIST | mods, len(rates) - 1]) + bytes(rates)


def no_rate(mods=0):
    return bytes([NO_RATE | mods])


def open_caps(*structures):
    return bytes([6, len(structures) - 1]) + b''.join(structures)


OPEN_ANY = bytes([6, 0x80])
OPEN_EMPTY = bytes([6, 0x40])

# Kinds of input caps that are not mono S16LE with an integer rate.
NO_RATE_FIELD, NO_FORMAT, NO_CHANNELS, STEREO, S32LE, RATE_STRING, OTHER_TYPE, RATE_DOUBLE = range(8)


def incomplete(kind, rate):
    return bytes([7, kind, rate])


ramp = bytes(b for i in range(0, 800, 100) for b in struct.pack('<h', i))
impulse = bytes(b for s in [0] * 6 + [1000] + [0] * 8 for b in struct.pack('<h', s))

seeds = {
    'up2-ramp': bytes([R8, R16]) + tiny(b'\x34\x12') + raw(ramp) + raw(impulse, 1),
    'up4-pieces': bytes([R8, R32]) + tiny(b'\x01') + raw(ramp, split(3)) + large(640, 0, 0, 7),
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
    'large': bytes([R8, R32]) + large(65535, 5, 0, 77, split(25)) + caps(R32, R8) + large(65535, 5, 3, 99, 1),
    # A pending byte and carried samples, then a flushing seek drops them.
    'flush-pending': bytes([R32, R8]) + tiny(b'\x01\x02\x03\x04\x05') + event(FLUSH)
        + raw(ramp) + tiny(b'\x07') + event(FLUSH) + tiny(b'\x08\x09\x0a')
        + caps(R16, R32) + tiny(b'\x01') + event(FLUSH) + raw(ramp),
    'discont': bytes([R16, R8]) + tiny(b'\x01\x02\x03') + raw(ramp, 0, DISCONT)
        + tiny(b'\x05') + tiny(b'\x06\x07', 0, DISCONT) + caps(R8, R8, 0, True)
        + tiny(b'\x01') + raw(ramp, 1, DISCONT) + caps(R8, R8) + raw(ramp, 0, DISCONT)
        + caps(R11025, R22050) + raw(ramp, 0, DISCONT),
    # After EOS buffers and input caps are refused until a flush.
    'eos': bytes([R8, R16]) + tiny(b'\x01\x02\x03') + event(EOS) + raw(ramp)
        + caps(R16, R32, 1) + event(SEGMENT) + event(GAP) + event(EOS) + caps(R8, R32, 2)
        + event(FLUSH) + raw(ramp) + caps(R32, R8) + raw(ramp) + event(EOS) + event(FLUSH)
        + raw(ramp),
    'segment-gap': bytes([R16, R32]) + event(SEGMENT) + tiny(b'\x01') + event(GAP)
        + event(SEGMENT_BYTES) + tiny(b'\x02') + raw(ramp) + caps(R11025, R16) + event(GAP)
        + event(SEGMENT) + caps(R16, R16) + event(GAP) + raw(ramp),
    # Downstream leaves the rate open: the input's own rate first, then the
    # nearest partner, else a rate no pair takes.
    'open-rates': bytes([R16, R16]) + open_caps(span(O4000, O12000)) + raw(ramp)
        + open_caps(listed([O48000, O32, O8])) + raw(ramp)
        + open_caps(listed([O48000, O32])) + raw(ramp)
        + caps(R32, R8, 1) + open_caps(listed([O8, O16])) + raw(ramp)
        + open_caps(span(O22050, O24000)) + raw(ramp)
        + open_caps(span(O1, O64000)) + raw(ramp)
        + caps(R8, R8, 1) + open_caps(span(O16001, O64000)) + raw(ramp)
        + OPEN_ANY + raw(ramp) + OPEN_EMPTY + raw(ramp)
        + open_caps(no_rate(BARE)) + raw(ramp),
    'open-structures': bytes([R16, R8]) + tiny(b'\x01\x02\x03')
        + open_caps(one(O11025), one(O32, LAYOUT), one(O16, LAYOUT)) + raw(ramp)
        + open_caps(one(O16, FOREIGN), span(O8, O32)) + raw(ramp)
        + open_caps(listed([O22050, O7999], LAYOUT), no_rate(LAYOUT)) + raw(ramp)
        + open_caps(one(O8001), listed([O32001, O31999])) + raw(ramp)
        + caps(R11025, R8, 1) + open_caps(span(O8, O12000), one(O11025, LAYOUT)) + raw(ramp),
    'incomplete-caps': bytes([R16, R8]) + raw(ramp) + incomplete(NO_RATE_FIELD, R16) + raw(ramp)
        + caps(R16, R8, 1) + raw(ramp) + incomplete(NO_FORMAT, R16) + raw(ramp)
        + incomplete(NO_CHANNELS, R16) + raw(ramp) + incomplete(STEREO, R8) + raw(ramp)
        + incomplete(S32LE, R32) + raw(ramp) + incomplete(RATE_STRING, R16) + raw(ramp)
        + incomplete(OTHER_TYPE, R16) + raw(ramp) + incomplete(RATE_DOUBLE, R16) + event(SEGMENT)
        + raw(ramp) + caps(R32, R8, 1) + raw(ramp),
    'unmappable-input': bytes([R8, R32]) + tiny(b'\x01') + raw(ramp, 0, UNMAPPABLE) + raw(ramp)
        + caps(R32, R8) + tiny(b'\x01\x02\x03') + tiny(b'\x04', 0, UNMAPPABLE)
        + tiny(b'', 0, UNMAPPABLE) + raw(ramp) + caps(R16, R16, 0, True)
        + tiny(b'\x01', 0, UNMAPPABLE) + raw(ramp) + caps(R16, R16)
        + raw(ramp, 0, UNMAPPABLE | DISCONT) + raw(ramp),
    'unmappable-output': bytes([R16, R32]) + pool(0, 0, True) + caps(R8, R32) + raw(ramp)
        + tiny(b'\x01') + caps(R32, R8) + tiny(b'\x01\x02\x03') + tiny(b'\x04')
        + pool(4096, 0, True) + caps(R8, R16) + raw(ramp) + pool(4, 0, True) + caps(R16, R8)
        + raw(ramp) + caps(R16, R16, 0, True) + raw(ramp) + pool(0) + caps(R16, R8) + raw(ramp),
    'offsets': bytes([R8, R16]) + raw(ramp, 0, OFFSETS_RUNNING) + raw(ramp, 0, OFFSETS_1000)
        + raw(ramp, 1, OFFSETS_0 | STAMPED) + caps(R32, R8) + tiny(b'\x01', 0, OFFSETS_1000)
        + large(1000, 0, 0, 5, 0, OFFSETS_RUNNING | STAMPED) + caps(R16, R16)
        + raw(ramp, 0, OFFSETS_1000) + caps(R16, R16, 0, True) + raw(ramp, 0, OFFSETS_1000 | STAMPED),
    # Stopping drops what is pending; the records and the rates stay.
    'restart': bytes([R32, R8]) + tiny(b'\x01\x02\x03') + event(RESTART) + raw(ramp)
        + tiny(b'\x01') + event(EOS) + event(RESTART) + raw(ramp) + caps(R11025, R16)
        + event(RESTART) + raw(ramp) + caps(R8, R16) + tiny(b'\x05') + event(FLUSH_KEEP_TIME)
        + raw(ramp) + pool(100) + event(RESTART) + large(1000, 0, 0, 3),
    'queries': bytes([R16, R8]) + query(ON_SINK, R16) + query(ON_SOURCE, R8)
        + query(ON_SINK, R4000) + query(ON_SOURCE, R64000, 0)
        + query(ON_SINK | WITH_INCOMPLETE, R16, 0) + query(ON_SOURCE | WITH_INCOMPLETE, R8, 2)
        + query(ON_SINK | CAPS_QUERY, R32) + OPEN_ANY + query(ON_SINK | CAPS_QUERY, R11025)
        + query(ON_SOURCE | CAPS_QUERY, R7999) + OPEN_EMPTY + query(ON_SINK | CAPS_QUERY, R16)
        + open_caps(one(O16, FOREIGN), one(O8, LAYOUT)) + query(ON_SINK | CAPS_QUERY, R8)
        + raw(ramp) + event(EOS) + query(ON_SINK | CAPS_QUERY, R16) + event(FLUSH) + raw(ramp),
    # Pushes that complete no output sample give no buffer.
    'no-sample': bytes([R32, R8]) + tiny(b'\x01') + tiny(b'\x02') + tiny(b'\x03\x04')
        + tiny(b'\x05\x06\x07') + tiny(b'\x08') + tiny(b'') + caps(R16, R8) + tiny(b'\x01\x02\x03')
        + caps(R8, R16) + tiny(b'\x01') + tiny(b'\x02'),
    # Counted timestamps: jitter is absorbed, a jump resynchronises, a
    # buffer without a timestamp takes the count's, a loss of an odd number
    # of bytes puts the stream inside a sample.
    'timestamps': bytes([R16, R32]) + tiny(b'\x01\x02\x03', 0, STAMPED, at(ON_TIME, 0, WITH_DTS))
        + raw(ramp, 0, STAMPED, at(JITTER, 3)) + raw(ramp, 0, STAMPED, at(JITTER, 30, WITH_DTS))
        + raw(ramp) + raw(ramp, 0, STAMPED, at(JUMP_8MS, 9)) + raw(ramp, 0, STAMPED, at(NO_PTS))
        + tiny(b'\x05', 0, STAMPED, at(LOST_BYTES, 3)) + raw(ramp, 0, STAMPED | DISCONT,
            at(LOST_BYTES, 5)) + raw(ramp, 0, STAMPED | DISCONT, at(BYTES_AGAIN, 3))
        + raw(ramp, 0, STAMPED | DISCONT, at(SIXTEENTHS, 12)) + raw(ramp, 0, STAMPED, at(AT_100MS, 7))
        + caps(R32, R8) + tiny(b'\x01\x02\x03\x04\x05', 0, STAMPED, at(ON_TIME, 0, WITH_DTS))
        + event(SEGMENT) + raw(ramp, 0, STAMPED, at(ON_TIME)) + event(GAP)
        + raw(ramp, 0, STAMPED, at(LOST_BYTES, 7)) + event(FLUSH) + tiny(b'\x01\x02\x03')
        + raw(ramp, 0, STAMPED, at(LOST_BYTES, 1)),
    # Periods that are not whole nanoseconds: the copy at 11025 Hz.
    'copy-rounded': bytes([R11025, R11025]) + caps(R11025, R11025, 0, True)
        + raw(ramp, 0, STAMPED, at(ON_TIME, 0, WITH_DTS)) + tiny(b'\x01\x02\x03')
        + raw(ramp) + raw(ramp, 0, STAMPED, at(LOST_BYTES, 3)) + large(1103, 0, 3, 1)
        + caps(R22050, R22050, 0, True) + raw(ramp, 0, STAMPED, at(AT_100MS, 3)) + raw(ramp),
    # Late buffers dropped by QoS: their bytes are counted as gone by.
    'qos': bytes([R16, R8]) + tiny(b'\x01\x02\x03', 0, STAMPED) + late(10)
        + tiny(b'\x04\x05\x06', 0, STAMPED) + raw(ramp, 0, STAMPED) + large(2000, 0, 0, 3, 0, STAMPED)
        + raw(ramp, 0, STAMPED) + caps(R8, R32) + late(200) + raw(ramp, 0, STAMPED)
        + raw(ramp) + event(FLUSH) + raw(ramp, 0, STAMPED) + late(50)
        + event(SEGMENT_BYTES) + raw(ramp, 0, STAMPED) + event(RESTART) + raw(ramp, 0, STAMPED),
    # Going down, a buffer the element alone holds takes its own output;
    # one held elsewhere, split or read-only takes downstream's.
    'in-place': bytes([R32, R8]) + pool(2) + caps(R32, R8) + raw(ramp) + raw(ramp, HELD)
        + raw(ramp, split(5)) + raw(ramp, READ_ONLY) + raw(ramp, ODD) + pool(0, 0, True)
        + caps(R32, R16) + raw(ramp, ODD | HELD) + raw(ramp) + tiny(b'\x01', HELD)
        + caps(R16, R16) + raw(ramp, HELD, DISCONT) + tiny(b'\x01', HELD) + event(GAP)
        + raw(ramp, HELD) + raw(ramp, HELD, STAMPED, at(ON_TIME, 0, WITH_FLAGS)),
    # Found with renegotiation: back to the last accepted caps after
    # refused ones.
    'regress-back-from-refused': bytes([R8, R32]) + caps(R8, R8) + large(51200, 0, 0, 0, 0)
        + raw(b'') + caps(R4000, R8) + caps(R11025, R32) + caps(R8, R8)
        + large(51200, 0, 0, 52481, ODD)
        + raw(bytes.fromhex('7566666672706f6f020303000102030300020301000102100e00006400c8002c'
                            '0190010003f401580002bc00') + bytes(161), 98),
    'regress-back-from-refused-layout': bytes([R32, R8]) + tiny(b'\x1f', ODD)
        + large(8162, 1, 3, 5919, 0) + caps(R8, R8) + caps(R22050, R16)
        + caps(R8, R16, 2) + caps(R8, R8, 1, True) + tiny(b'', 2) + raw(b'\x73', ODD)
        + tiny(b'\x73\x73\x73', ODD) + pool(11, 1) + caps(R16, R32001)
        + large(51400, 2, 0, 258, 0) + caps(R8, R32, 1, True) + tiny(b'\xb8', ODD)
        + tiny(bytes.fromhex('3b007070747070'), 0) + caps(R32, R32, 0, True) * 7
        + caps(R22050, R32, 0, True) + caps(R32, R32, 0, True) + large(8136, 1, 0, 7967, 0),
    # Found with allocation: a downstream pool too small, of memory that
    # cannot be mapped, says that it is too small; going down the element
    # does not ask it for a buffer of its own.
    'regress-small-unmappable-output': bytes([R8, R16]) + pool(6, 0, True) + caps(R8, R16)
        + raw(ramp) + caps(R16, R8) + raw(ramp, HELD) + raw(ramp) + caps(R32, R16)
        + raw(ramp, split(4)),
    # Found with passthrough: the buffers that pass are the stream going
    # on, so the count and the position in the samples go on with them; a
    # timestamp half a byte late after 35 ms of whole samples is no loss,
    # and the pair after them starts on a sample.
    'regress-passthrough-count': bytes([R16, R16]) + raw(bytes(range(160)), 0, STAMPED, at(ON_TIME)) * 7
        + raw(bytes(range(160)), 0, STAMPED, at(SIXTEENTHS, 8)) + caps(R16, R8, 2)
        + raw(bytes(range(160)), 0, STAMPED, at(ON_TIME)),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)
