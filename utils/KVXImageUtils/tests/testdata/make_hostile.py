#!/usr/bin/env python3
"""Writes the hostile files that the image library's regression tests read and its fuzz targets
start from (run from anywhere; needs cjpeg from libjpeg-turbo-progs):

tiff_corpus/hostile-zone-offsets.tif  3,000 zone-record offsets that all name one record of 4,000
                                      items, each item naming one 255-character text (36 KB).
tiff_corpus/hostile-zone-shared.tif   the same 3,000 offsets naming one well-formed record.
tiff_corpus/hostile-shared-values.tif 20,000 entries whose values are one 100 KB block (340 KB).
tiff_corpus/hostile-g4-huge.tif       a Group 4 page of 110 bytes that claims 65535 x 65535.
jpeg_corpus/hostile-huge-baseline.jpg a 2 KB head of a grey JPEG that claims 46000 x 46000.
jpeg_corpus/hostile-huge-progressive.jpg the same in colour, progressive.
"""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def entry(tag, typ, count, value):
    return struct.pack("<HHII", tag, typ, count, value)


def page(entries, extra, next_offset=0):
    """A little-endian blob: header, one directory at 8, then `extra` right after it."""
    body = struct.pack("<H", len(entries)) + b"".join(entries) + struct.pack("<I", next_offset)
    return b"II*\x00" + struct.pack("<I", 8) + body + extra


def directory_end(n):
    return 8 + 2 + 12 * n + 4


def zone_file(items_per_record, offsets):
    n = 5
    private_at = directory_end(n)          # count and one sub-entry (no next field)
    array_at = private_at + 2 + 12
    record_at = array_at + 4 * offsets
    text_at = record_at + 2 + 6 * items_per_record
    if items_per_record == 6:
        items = [(8961, 1), (8962, 0), (8963, text_at), (8964, 2), (8965, text_at), (8966, text_at)]
    else:
        items = [(8963, text_at)] * items_per_record
    text = b"Z" * 255 + b"\x00"
    strip_at = text_at + len(text)
    strip = b"\x00" * 8
    entries = [entry(256, 4, 1, 8), entry(257, 4, 1, 8), entry(273, 4, 1, strip_at),
               entry(279, 4, 1, len(strip)), entry(50227, 4, 1, private_at)]
    assert len(entries) == n
    private = struct.pack("<H", 1) + entry(1001, 4, offsets, array_at)
    array = struct.pack("<%dI" % offsets, *([record_at] * offsets))
    record = struct.pack("<H", len(items)) + b"".join(struct.pack("<HI", k, v) for k, v in items)
    return page(entries, private + array + record + text + strip)


def shared_values_file(entries_count=20000, value_size=100000):
    n = entries_count + 4
    value_at = directory_end(n)
    strip_at = value_at + value_size
    strip = b"\x00" * 8
    entries = [entry(256, 4, 1, 8), entry(257, 4, 1, 8), entry(273, 4, 1, strip_at),
               entry(279, 4, 1, len(strip))]
    entries += [entry(2000 + i, 7, value_size, value_at) for i in range(entries_count)]
    return page(entries, b"\xAB" * value_size + strip)


def g4_huge_file():
    strip = b"\x00" * 8
    entries = [entry(256, 4, 1, 65535), entry(257, 4, 1, 65535), entry(259, 3, 1, 4),
               entry(262, 3, 1, 0), entry(273, 4, 1, 0), entry(278, 4, 1, 65535),
               entry(279, 4, 1, len(strip))]
    strip_at = directory_end(len(entries))
    entries[4] = entry(273, 4, 1, strip_at)
    return page(entries, strip)


def huge_jpeg(progressive):
    """Grey baseline (a 2 GB DIB if decoded), colour progressive (4 GB of coefficients)."""
    channels = 3 if progressive else 1
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "noise.pnm")
        jpg = os.path.join(tmp, "noise.jpg")
        width = height = 64
        pixels = bytes((x * 7 + y * 13 + (x * y) % 11) & 0xFF for y in range(height)
                       for x in range(width) for _ in range(channels))
        with open(ppm, "wb") as f:
            f.write(b"P%d\n%d %d\n255\n" % (6 if progressive else 5, width, height) + pixels)
        args = ["cjpeg", "-quality", "95"] + (["-progressive"] if progressive else [])
        subprocess.run(args + ["-outfile", jpg, ppm], check=True)
        data = bytearray(open(jpg, "rb").read())
    sof = next(i for i in range(len(data) - 1)
               if data[i] == 0xFF and data[i + 1] in (0xC0, 0xC2))
    struct.pack_into(">HH", data, sof + 5, 46000, 46000)
    return bytes(data[:2048])


def write(folder, name, data):
    with open(os.path.join(HERE, folder, name), "wb") as f:
        f.write(data)


write("tiff_corpus", "hostile-zone-offsets.tif", zone_file(4000, 3000))
write("tiff_corpus", "hostile-zone-shared.tif", zone_file(6, 3000))
write("tiff_corpus", "hostile-shared-values.tif", shared_values_file())
write("tiff_corpus", "hostile-g4-huge.tif", g4_huge_file())
write("jpeg_corpus", "hostile-huge-baseline.jpg", huge_jpeg(False))
write("jpeg_corpus", "hostile-huge-progressive.jpg", huge_jpeg(True))
