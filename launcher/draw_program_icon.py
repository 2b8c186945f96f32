#!/usr/bin/env python3
"""Draws the program icon of SorvaneTool: a 256 x 256 PNG with an alpha channel, a
rounded dark-blue tile holding a white shield with a red band across it, antialiased.
Python's zlib writes the PNG; nothing else is needed.

    launcher/draw_program_icon.py [OUTPUT_FILE]

The output is the same on every run, so the committed picture can be checked against
a fresh drawing.
"""

import os
import struct
import sys
import zlib

SIZE = 256
SAMPLES = 4  # per axis

TILE = (24, 52, 96)
SHIELD = (245, 245, 240)
BAND = (196, 36, 40)


def in_tile(x, y):
    r = 40.0
    l, t, rr, b = 8.0, 8.0, 248.0, 248.0
    cx = min(max(x, l + r), rr - r)
    cy = min(max(y, t + r), b - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and l <= x <= rr and t <= y <= b


def in_shield(x, y):
    # Straight sides down to the middle, then a curve to the point at the bottom.
    l, r, t, mid, tip = 64.0, 192.0, 52.0, 132.0, 218.0
    if y < t or y > tip:
        return False
    if y <= mid:
        return l <= x <= r
    f = (y - mid) / (tip - mid)
    half = (r - l) / 2 * (1 - f * f) ** 0.5
    return abs(x - 128.0) <= half


def in_band(x, y):
    return 100.0 <= y <= 128.0


def colour(x, y):
    if not in_tile(x, y):
        return None
    if in_shield(x, y):
        return BAND if in_band(x, y) else SHIELD
    return TILE


def pixel(px, py):
    acc = [0, 0, 0, 0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            c = colour(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
            if c is None:
                continue
            acc[0] += c[0]
            acc[1] += c[1]
            acc[2] += c[2]
            acc[3] += 1
    n = SAMPLES * SAMPLES
    if acc[3] == 0:
        return (0, 0, 0, 0)
    return (acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], 255 * acc[3] // n)


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..",
                                                              "resources", "SorvaneTool.png")
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(out, "wb") as f:
        f.write(png(rows))


if __name__ == "__main__":
    main()
