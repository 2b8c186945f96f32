#!/usr/bin/env python3
"""Draws the four button pictures of the identity window: 48 x 48 PNGs with an alpha
channel, antialiased. Python's zlib writes the PNG; nothing else is needed.

    resources/identity/draw_identity_buttons.py [OUTPUT_FOLDER]

  KelvaroVerifyCertificate    a certificate with a green tick
  KelvaroGenerateCertificate  a certificate with a blue plus
  KelvaroRegisterCertificate  a certificate with an arrow pointing into it
  Properties                  a folder with a gear

The output is the same on every run, so the committed pictures can be checked against
a fresh drawing.
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from drawing import png, render  # noqa: E402

SIZE = 48
SAMPLES = 4  # per axis

PAPER = (250, 250, 245)
EDGE = (90, 90, 100)
LINES = (150, 150, 165)
SEAL = (200, 40, 40)
GREEN = (30, 150, 60)
BLUE = (30, 100, 210)
FOLDER = (230, 180, 60)
FOLDER_EDGE = (150, 110, 20)
GEAR = (80, 80, 90)


def in_rect(x, y, l, t, r, b):
    return l <= x <= r and t <= y <= b


def near_segment(x, y, ax, ay, bx, by, w):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= w


def certificate(x, y):
    """The sheet with text lines and a seal, at the upper left."""
    if math.hypot(x - 27, y - 27) <= 5:
        return SEAL
    if in_rect(x, y, 4, 4, 34, 36):
        if not in_rect(x, y, 5.5, 5.5, 32.5, 34.5):
            return EDGE
        for ly, lr in ((10, 28), (15, 30), (20, 24)):
            if in_rect(x, y, 9, ly, lr, ly + 1.6):
                return LINES
        return PAPER
    return None


def tick(x, y):
    if near_segment(x, y, 26, 34, 32, 41, 3.2) or near_segment(x, y, 32, 41, 44, 24, 3.2):
        return GREEN
    return None


def plus(x, y):
    if near_segment(x, y, 36, 26, 36, 44, 3.2) or near_segment(x, y, 27, 35, 45, 35, 3.2):
        return BLUE
    return None


def arrow(x, y):
    if near_segment(x, y, 44, 44, 30, 30, 2.8):
        return BLUE
    # The head at (27, 27), pointing up and left into the sheet.
    u, v = (x - 27) / math.sqrt(2) + (y - 27) / math.sqrt(2), (x - 27) / math.sqrt(2) - (y - 27) / math.sqrt(2)
    if 0 <= u <= 11 and abs(v) <= u * 0.75:
        return BLUE
    return None


def folder_with_gear(x, y):
    d = math.hypot(x - 33, y - 33)
    a = math.atan2(y - 33, x - 33)
    teeth = 10.5 if (math.cos(8 * a) > 0.2) else 8.5
    if d <= teeth:
        return None if d <= 3.5 else GEAR
    if in_rect(x, y, 3, 8, 20, 14):
        return FOLDER_EDGE
    if in_rect(x, y, 3, 12, 44, 40):
        if not in_rect(x, y, 4.5, 13.5, 42.5, 38.5):
            return FOLDER_EDGE
        return FOLDER
    return None


def layered(*layers):
    def draw(x, y):
        for layer in layers:
            c = layer(x, y)
            if c is not None:
                return c
        return None
    return draw


PICTURES = {
    "KelvaroVerifyCertificate": layered(tick, certificate),
    "KelvaroGenerateCertificate": layered(plus, certificate),
    "KelvaroRegisterCertificate": layered(arrow, certificate),
    "Properties": folder_with_gear,
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, draw in PICTURES.items():
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png(SIZE, render(draw, SIZE, SAMPLES)))


if __name__ == "__main__":
    main()
