"""What the picture scripts beside this file share: a shape sampled several times per
pixel for antialiased edges, and the square 8-bit RGBA PNG it is written as (Python's
zlib is all it needs).

A script in a sub-folder imports it after putting this folder on sys.path.
"""

import struct
import zlib


def render(shape, size, samples):
    """Rows of RGBA pixels, each row led by PNG's filter byte 0. shape(x, y) gives an
    (r, g, b) colour, or None where the picture is clear; a pixel's colour is the mean of
    its samples that hit, its alpha the share of them."""
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            r = g = b = n = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = shape(px + (sx + 0.5) / samples, py + (sy + 0.5) / samples)
                    if c is not None:
                        r, g, b, n = r + c[0], g + c[1], b + c[2], n + 1
            if n:
                row += bytes((r // n, g // n, b // n, 255 * n // (samples * samples)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, raw):
    """A size x size PNG of filtered RGBA rows."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
