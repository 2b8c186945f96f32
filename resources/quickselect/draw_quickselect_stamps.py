#!/usr/bin/env python3
"""Draws the quick-select stamp pictures: one 64 x 64 PNG with an alpha channel per
colour name, a round stamp (a solid disc in the colour inside a darker ring, clear
between them and in the corners). The ribbon, the quick-select manager and Word's
popup show them. Python's zlib writes the PNG; nothing else is needed.

    resources/quickselect/draw_quickselect_stamps.py [OUTPUT_FOLDER]

The output is the same on every run, so the committed pictures can be checked against
a fresh drawing.
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from drawing import png  # noqa: E402

SIZE = 64
SAMPLES = 4  # per axis, for antialiased edges

COLOURS = {
    "AMBER": (255, 191, 0),
    "BLACK": (24, 24, 24),
    "BLUE": (30, 90, 220),
    "DARKGREEN": (0, 100, 30),
    "DARKRED": (139, 0, 0),
    "GREEN": (40, 170, 60),
    "GREY": (128, 128, 128),
    "LIGHTGREY": (200, 200, 200),
    "MAGENTA": (220, 0, 200),
    "NAVY": (0, 0, 128),
    "ORANGE": (255, 128, 0),
    "PURPLE": (128, 0, 160),
    "RED": (220, 20, 30),
    "TEAL": (0, 128, 128),
    "WHITE": (250, 250, 250),
}


def shape(x, y):
    """0 clear, 1 disc (the colour), 2 ring (darker, so light colours stay visible)."""
    d = math.hypot(x - SIZE / 2, y - SIZE / 2)
    if d <= 23.5:
        return 1
    if 26.0 <= d <= 30.5:
        return 2
    return 0


def draw(colour):
    rim = tuple(int(ch * 0.6) for ch in colour)
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter type None
        for x in range(SIZE):
            ink = edge = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    s = shape(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)
                    if s == 1:
                        ink += 1
                    elif s == 2:
                        edge += 1
            n = ink + edge
            if n == 0:
                row += bytes(4)
                continue
            rgb = [round((colour[i] * ink + rim[i] * edge) / n) for i in range(3)]
            alpha = round(255 * n / (SAMPLES * SAMPLES))
            row += bytes(rgb + [alpha])
        rows.append(bytes(row))
    return png(SIZE, b"".join(rows))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    for name, colour in COLOURS.items():
        with open(os.path.join(out, "STAMP_%s.png" % name), "wb") as f:
            f.write(draw(colour))


if __name__ == "__main__":
    main()
