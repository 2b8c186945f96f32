#!/usr/bin/env python3
"""Draws the ribbon pictures of the Word, Excel and PowerPoint ribbons: 32 x 32 PNGs with
an alpha channel, antialiased. Python's zlib writes the PNG.

    resources/ribbon/draw_ribbon_icons.py [OUTPUT_FOLDER]

  SetDefaultClassification  a slide with a green banner along its foot
  CheckClassification       a slide with a magnifying glass
  PdfExport                 a page with a folded corner and a red band
  ExportToPdf               that page with a green arrow leaving it
  ParagraphClassify         lines of text, the first with a red tag in the margin
  ParagraphClear            lines of text with a red cross
  ParagraphClassifyAll      lines of text, each with a red tag
  ParagraphVerify           lines of text with a green tick
  ParagraphCleanup          lines of text with a pink eraser across them
  DocumentClassification    a page with a red band at its head and foot
  ParagraphSettings         lines of text with a grey gear wheel
  Kelvaro                   a padlock
  ExportToSVTDF             a page with a padlock and an arrow leaving it
  ImportFromSVTDF           a page with a padlock and an arrow entering it
  KelvaroShowPublicKeys     a key

The output is the same on every run.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from drawing import png, render  # noqa: E402

SIZE = 32
SAMPLES = 4  # per axis

PAPER = (250, 250, 245)
EDGE = (90, 90, 100)
GREEN = (30, 150, 60)
BLUE = (30, 100, 210)
RED = (200, 40, 40)
GREY = (110, 110, 120)
GOLD = (200, 150, 30)
PINK = (235, 120, 160)
TEXT = (70, 70, 80)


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


def page(x, y):
    if not rect(x, y, 7, 3, 25, 29):
        return None
    if rect(x, y, 8.2, 4.2, 23.8, 27.8):
        return PAPER
    return EDGE


def text_lines(x, y, left=11):
    # four lines of text on the right of a margin
    for top in (6, 12, 18, 24):
        if rect(x, y, left, top, 29, top + 2.2):
            return TEXT
    return None


def tag(x, y, top):
    return rect(x, y, 3, top - 1, 8, top + 3.2)


def para_classify(x, y):
    if tag(x, y, 6):
        return RED
    return text_lines(x, y)


def para_classify_all(x, y):
    for top in (6, 12, 18, 24):
        if tag(x, y, top):
            return RED
    return text_lines(x, y)


def cross(x, y, cx, cy, r, w):
    dx, dy = x - cx, y - cy
    return max(abs(dx), abs(dy)) <= r and (abs(dx - dy) <= w or abs(dx + dy) <= w)


def para_clear(x, y):
    if cross(x, y, 21, 21, 8, 1.6):
        return RED
    return text_lines(x, y, 3)


def tick(x, y):
    # a short stroke down to the right, then a long one up to the right
    if 10 <= x <= 16 and abs((y - 20) - (x - 10)) <= 1.8:
        return True
    return 15 <= x <= 29 and abs((y - 26) + (x - 16) * 1.1) <= 1.8 and y <= 27.5


def para_verify(x, y):
    if tick(x, y):
        return GREEN
    return text_lines(x, y, 3)


def para_cleanup(x, y):
    u = (x - y) / 1.414
    v = (x + y) / 1.414
    if abs(u - 0) <= 4 and 14 <= v <= 30:
        return PINK if v <= 26 else EDGE
    return text_lines(x, y, 3)


def doc_classification(x, y):
    if rect(x, y, 8.2, 5, 23.8, 8.5) or rect(x, y, 8.2, 23.5, 23.8, 27):
        return RED
    return page(x, y)


def gear(x, y, cx, cy):
    import math
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    a = math.atan2(dy, dx)
    outer = 8 if (math.cos(a * 8) > 0.2) else 6.5
    return 2.8 <= r <= outer


def para_settings(x, y):
    if gear(x, y, 21, 21):
        return GREY
    return text_lines(x, y, 3)


def padlock(x, y, cx, top, scale=1.0):
    # the body below, the shackle (a half ring) above it
    w, h = 9 * scale, 8 * scale
    body_top = top + 7 * scale
    if rect(x, y, cx - w, body_top, cx + w, body_top + 2 * h):
        if (x - cx) ** 2 + (y - body_top - h) ** 2 <= (1.8 * scale) ** 2:
            return EDGE
        return GOLD
    dx, dy = x - cx, y - body_top
    r2 = dx * dx + dy * dy
    if dy <= 0 and (5 * scale) ** 2 <= r2 <= (7 * scale) ** 2:
        return GREY
    if dy > 0 and dy <= 0.5 and (5 * scale) ** 2 <= r2 <= (7 * scale) ** 2:
        return GREY
    return None


def kelvaro(x, y):
    return padlock(x, y, 16, 2)


def arrow(x, y, out):
    # a right-pointing arrow along the foot; "out" at the right edge, else at the left
    x0 = 18 if out else 1
    if rect(x, y, x0, 24, x0 + 8, 27):
        return True
    tx = x - (x0 + 8)
    return 0 <= tx <= 5 and abs(y - 25.5) <= 5 - tx


def export_pdf(x, y):
    if arrow(x, y, True):
        return GREEN
    return pdf(x, y)


def export_tdf(x, y):
    if arrow(x, y, True):
        return GREEN
    c = padlock(x, y, 16, 6, 0.55)
    return c if c is not None else page(x, y)


def import_tdf(x, y):
    if arrow(x, y, False):
        return BLUE
    c = padlock(x, y, 16, 6, 0.55)
    return c if c is not None else page(x, y)


def key(x, y):
    dx, dy = x - 9, y - 16
    r2 = dx * dx + dy * dy
    if r2 <= 49:
        return GOLD if r2 >= 6.25 else None
    if rect(x, y, 15, 14.5, 30, 17.5):
        return GOLD
    if rect(x, y, 23, 17.5, 25.5, 22) or rect(x, y, 27.5, 17.5, 30, 21):
        return GOLD
    return None


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, shape in (("SetDefaultClassification", set_default), ("CheckClassification", check),
                        ("PdfExport", pdf), ("ExportToPdf", export_pdf),
                        ("ParagraphClassify", para_classify), ("ParagraphClear", para_clear),
                        ("ParagraphClassifyAll", para_classify_all),
                        ("ParagraphVerify", para_verify), ("ParagraphCleanup", para_cleanup),
                        ("DocumentClassification", doc_classification),
                        ("ParagraphSettings", para_settings), ("Kelvaro", kelvaro),
                        ("ExportToSVTDF", export_tdf), ("ImportFromSVTDF", import_tdf),
                        ("KelvaroShowPublicKeys", key)):
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png(SIZE, render(shape, SIZE, SAMPLES)))


if __name__ == "__main__":
    main()
