#!/usr/bin/env python3
"""Draws the pictures only the Outlook ribbons name: 32 x 32 PNGs with an alpha channel,
antialiased. Python's zlib writes the PNG.

    resources/outlook/draw_outlook_icons.py [OUTPUT_FOLDER]

  KelvaroEncrypted        a closed green padlock
  KelvaroDecrypted        an open grey padlock
  KelvaroGeneric          a closed padlock with a ring of three dots
  KelvaroPin              a closed padlock with a keypad
  KelvaroCertificate      a certificate with a red seal
  KelvaroDecrypt          an open blue padlock
  KelvaroSavePublicKey    a key over a downward arrow
  KelvaroAttachPublicKey  a key with a plus sign
  KelvaroShowCertificate  a certificate with a blue seal
  ReloadConfig            a circular arrow

The output is the same on every run.
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from drawing import png, render  # noqa: E402

SIZE = 32
SAMPLES = 4  # per axis

PAPER = (250, 250, 245)
EDGE = (90, 90, 100)
BLUE = (30, 100, 210)
GREEN = (30, 150, 60)
GREY = (130, 130, 140)
RED = (200, 40, 40)
GOLD = (200, 150, 30)
WHITE = (255, 255, 255)


def rect(x, y, l, t, r, b):
    return l <= x <= r and t <= y <= b


def disc(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def padlock(colour, open_=False, body_top=15):
    def shape(x, y):
        if rect(x, y, 7, body_top, 25, 28):
            return colour
        # the shackle: a half ring above the body, lifted on one side when open
        lift = 4 if open_ else 0
        cx, cy = 16, body_top
        if y <= cy - (lift if x > cx else 0):
            yy = y + (lift if x > cx else 0)
            d = math.hypot(x - cx, yy - cy)
            if 4.5 <= d <= 7 and yy <= cy:
                return EDGE
            if (rect(x, y, 9, cy - 2 - lift, 11.5, cy) and x <= cx) or (
                    rect(x, yy, 20.5, cy - 2, 23, cy) and x > cx):
                return EDGE
        return None
    return shape


def with_marks(base, marks):
    def shape(x, y):
        for test, colour in marks:
            if test(x, y):
                return colour
        return base(x, y)
    return shape


def keyhole(x, y):
    return disc(x, y, 16, 20, 2) or rect(x, y, 15.2, 20, 16.8, 25)


def key(ox, oy, colour):
    def shape(x, y):
        x, y = x - ox, y - oy
        if disc(x, y, 7, 8, 5.5) and not disc(x, y, 7, 8, 2):
            return colour
        if rect(x, y, 11, 7, 24, 9.5) or rect(x, y, 19, 9.5, 21, 13) or rect(x, y, 22.5, 9.5, 24, 12):
            return colour
        return None
    return shape


def certificate(seal):
    def shape(x, y):
        if disc(x, y, 22, 22, 5):
            return seal
        if rect(x, y, 19, 24, 21, 30) or rect(x, y, 23, 24, 25, 30):
            return seal
        if rect(x, y, 3, 5, 29, 25):
            if not rect(x, y, 4.2, 6.2, 27.8, 23.8):
                return EDGE
            if rect(x, y, 7, 10, 24, 11.2) or rect(x, y, 7, 14, 18, 15.2):
                return EDGE
            return PAPER
        return None
    return shape


def combine(*shapes):
    def shape(x, y):
        for s in shapes:
            c = s(x, y)
            if c is not None:
                return c
        return None
    return shape


def down_arrow(x, y):
    if rect(x, y, 14.5, 17, 17.5, 24):
        return GREEN
    if y >= 24 and y <= 30 and abs(x - 16) <= (30 - y):
        return GREEN
    return None


def plus(x, y):
    if rect(x, y, 20, 23, 30, 26) or rect(x, y, 23.5, 19.5, 26.5, 29.5):
        return GREEN
    return None


def reload_(x, y):
    d = math.hypot(x - 16, y - 16)
    angle = math.degrees(math.atan2(y - 16, x - 16)) % 360
    if 8 <= d <= 11.5 and not (300 <= angle <= 350):
        return BLUE
    # the arrowhead at the ring's open end, pointing along the turn
    ax, ay = 16 + 9.75 * math.cos(math.radians(300)), 16 + 9.75 * math.sin(math.radians(300))
    u, v = x - ax, y - ay
    if -6 <= v <= 0 and abs(u) <= (v + 6) * 0.9 and v >= -6:
        return BLUE
    return None


def shapes():
    lock = padlock(BLUE)
    return [
        ("KelvaroEncrypted", with_marks(padlock(GREEN), [(keyhole, WHITE)])),
        ("KelvaroDecrypted", with_marks(padlock(GREY, open_=True), [(keyhole, WHITE)])),
        ("KelvaroGeneric", with_marks(lock, [(lambda x, y: any(
            disc(x, y, 16 + 5 * math.cos(a), 21.5 + 4 * math.sin(a), 1.6)
            for a in (math.pi / 2, math.pi * 7 / 6, math.pi * 11 / 6)), WHITE)])),
        ("KelvaroPin", with_marks(lock, [(lambda x, y: any(
            disc(x, y, cx, cy, 1.3) for cx in (11.5, 16, 20.5) for cy in (19, 24)), WHITE)])),
        ("KelvaroCertificate", certificate(RED)),
        ("KelvaroDecrypt", with_marks(padlock(BLUE, open_=True), [(keyhole, WHITE)])),
        ("KelvaroSavePublicKey", combine(down_arrow, key(3, 1, GOLD))),
        ("KelvaroAttachPublicKey", combine(plus, key(3, 4, GOLD))),
        ("KelvaroShowCertificate", certificate(BLUE)),
        ("ReloadConfig", reload_),
    ]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, shape in shapes():
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png(SIZE, render(shape, SIZE, SAMPLES)))


if __name__ == "__main__":
    main()
