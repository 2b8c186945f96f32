#!/usr/bin/env python3
"""Draws the stamp pictures of the Explorer stamp extension: one 128 x 128 PNG with an
alpha channel per colour, a tilted rubber stamp (double ring, a band across it with
three bars of "text", a star above and below). Python's zlib writes the PNG; nothing
else is needed.

    resources/stamps/draw_stamps.py [OUTPUT_FOLDER]

The output is the same on every run, so the committed pictures can be checked against
a fresh drawing.
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from drawing import png  # noqa: E402

SIZE = 128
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

TILT = math.radians(-14)


def star(x, y, cx, cy, r):
    """Inside a five-pointed star of outer radius r centred at (cx, cy)."""
    dx, dy = x - cx, y - cy
    d = math.hypot(dx, dy)
    if d > r:
        return False
    a = (math.atan2(dy, dx) + math.pi / 2) % (2 * math.pi / 5)
    a = abs(a - math.pi / 5)
    # Radius of the star's edge at this angle, between the inner and outer points.
    inner = r * 0.42
    t = a / (math.pi / 5)
    edge = inner + (r - inner) * t * t
    return d <= edge


def shape(x, y):
    """0 outside, 1 ink, 2 rim (a darker edge so that light colours stay visible)."""
    c = SIZE / 2
    # Into the stamp's own tilted frame.
    dx, dy = x - c, y - c
    u = dx * math.cos(TILT) - dy * math.sin(TILT)
    v = dx * math.sin(TILT) + dy * math.cos(TILT)
    d = math.hypot(u, v)
    if 55 <= d <= 62:
        return 2 if d < 56.2 or d > 60.8 else 1
    if 47 <= d <= 50:
        return 1
    # The band across, with rounded ends, and the bars of "text" cut out of it.
    if abs(v) <= 13 and abs(u) <= 58:
        if abs(v) <= 4.5 and any(abs(u - bx) <= w for bx, w in ((-28, 14), (4, 12), (32, 10))):
            return 0
        edge = abs(v) > 11.8 or abs(u) > 56.8
        return 2 if edge else 1
    if star(u, v, 0, -29, 11) or star(u, v, 0, 29, 11):
        return 1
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
            # Slightly worn ink: a few percent less cover in a fixed pattern.
            wear = 0.9 + 0.1 * ((x * 7 + y * 13) % 5) / 4
            alpha = round(255 * n / (SAMPLES * SAMPLES) * wear)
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
