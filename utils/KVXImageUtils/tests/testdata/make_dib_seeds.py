#!/usr/bin/env python3
"""Writes the DIB fuzz target's seeds: small DIBs of every depth the library handles, each after
the target's four parameter bytes (angle choice, text left, top, extent)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "dib_corpus")


def dib(width, height, bits, table, pixel_byte):
    stride = ((bits * width + 7) // 8 + 3) & ~3
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, stride * abs(height),
                         7874, 7874, len(table), len(table))
    body = b"".join(bytes(entry) for entry in table)
    rows = bytes((pixel_byte + i * 37) & 0xFF for i in range(stride * abs(height)))
    return header + body + rows


def grey(n):
    return [(i, i, i, 0) for i in range(n)]


SEEDS = {
    "bilevel-1bit": (b"\x01\x02\x02\x20", dib(40, 12, 1, [(0, 0, 0, 0), (255, 255, 255, 0)], 0x0F)),
    "reversed-1bit": (b"\x05\x00\x00\x10", dib(17, 9, 1, [(255, 255, 255, 0), (0, 0, 0, 0)], 0x33)),
    "grey-4bit": (b"\x02\x01\x01\x08", dib(9, 7, 4, grey(16), 0x21)),
    "grey-8bit": (b"\x85\x00\x04\x30", dib(30, 20, 8, grey(256), 0x10)),
    "colour-8bit": (b"\x03\x03\x03\x18", dib(12, 10, 8, [(i, 255 - i, i // 2, 0) for i in range(256)], 0x44)),
    "topdown-8bit": (b"\x06\x01\x00\x14", dib(11, -6, 8, grey(256), 0x55)),
    "rgb-16bit": (b"\x04\x00\x00\x0c", dib(8, 6, 16, [], 0x66)),
    "rgb-24bit": (b"\x87\x02\x02\x28", dib(16, 12, 24, [], 0x77)),
    "rgba-32bit": (b"\x08\x00\x01\x10", dib(7, 5, 32, [], 0x88)),
}

os.makedirs(OUT, exist_ok=True)
for name, (params, body) in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(params + body)
