#!/usr/bin/env python3
"""Draws the ribbon pictures that only the Excel and PowerPoint ribbons name: 32 x 32
PNGs with an alpha channel, antialiased. Python's zlib writes the PNG.

    resources/ribbon/draw_ribbon_icons.py [OUTPUT_FOLDER]

  SetDefaultClassification  a slide with a green banner along its foot
  CheckClassification       a slide with a magnifying glass
  PdfExport                 a page with a folded corner and a red band

The output is the same on every run.
"""

import os
import struct
import sys
import zlib

SIZE = 32
SAMPLES = 4  # per axis

PAPER = (250, 250, 245)
EDGE = (90, 90, 100)
GREEN = (30, 150, 60)
BLUE = (30, 100, 210)
RED = (200, 40, 40)


def rect(x, y, l, t, r, b):
    return l <= x <= r and t <= y <= b


def slide(x, y):
    if rect(x, y, 3, 6, 29, 25):
        return EDGE if not rect(x, y, 4.2, 7.2, 27.8, 23.8) else PAPER
    return None


def set_default(x, y):
    if rect(x, y, 5, 18, 27, 22.5):
        return GREEN
    return slide(x, y)


def check(x, y):
    dx, dy = x - 14, y - 14
    r2 = dx * dx + dy * dy
    if 36 <= r2 <= 56:
        return BLUE
    # the handle, along the diagonal down to the right
    u = (dx + dy) / 2
    v = (dx - dy) / 2
    if 5 <= u <= 12 and abs(v) <= 1.6:
        return BLUE
    return slide(x, y)


def pdf(x, y):
    if not rect(x, y, 7, 3, 25, 29):
        return None
    if x + (7 - y) > 19:  # the folded corner
        return EDGE if x + (7 - y) <= 20.2 else None
    if rect(x, y, 7, 16, 25, 22):
        return RED
    if rect(x, y, 8.2, 4.2, 23.8, 27.8):
        return PAPER
    return EDGE


def render(shape):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = shape(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = acc[3]
            if n:
                row += bytes([acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // (SAMPLES * SAMPLES)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9))
            + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, shape in (("SetDefaultClassification", set_default), ("CheckClassification", check),
                        ("PdfExport", pdf)):
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png(render(shape)))


if __name__ == "__main__":
    main()
