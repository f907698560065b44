#!/usr/bin/env python3
"""Draws the product logo, dist/logo.png: a 1254 x 1254 RGBA PNG.

A blue rounded square with a white "T" made of two bars and an amber dot.
Run once after changing the artwork and commit the PNG; the build does not
run it. Only the standard library is used, so the output is the same on
every machine.
"""

import math
import struct
import sys
import zlib

SIZE = 1254
BLUE = (0x14, 0x5A, 0xC7)
WHITE = (0xFF, 0xFF, 0xFF)
AMBER = (0xF2, 0xA9, 0x3B)

CORNER = 276  # radius of the square's corners
TOP_BAR = (300, 330, 954, 480)  # left, top, right, bottom
STEM = (552, 480, 702, 930)
DOT_CENTRE = (860, 850)
DOT_RADIUS = 86


def clamp01(value):
    return 0.0 if value < 0.0 else 1.0 if value > 1.0 else value


def rounded_square_coverage(x, y):
    """Share of the pixel (x, y) inside the rounded square, by distance."""
    cx = x + 0.5
    cy = y + 0.5
    inner_x = min(max(cx, CORNER), SIZE - CORNER)
    inner_y = min(max(cy, CORNER), SIZE - CORNER)
    distance = math.hypot(cx - inner_x, cy - inner_y)
    return clamp01(CORNER - distance + 0.5)


def in_box(x, y, box):
    left, top, right, bottom = box
    return left <= x < right and top <= y < bottom


def dot_coverage(x, y):
    distance = math.hypot(x + 0.5 - DOT_CENTRE[0], y + 0.5 - DOT_CENTRE[1])
    return clamp01(DOT_RADIUS - distance + 0.5)


def mix(under, over, share):
    return tuple(round(u + (o - u) * share) for u, o in zip(under, over))


def pixel(x, y):
    alpha = rounded_square_coverage(x, y)
    if alpha == 0.0:
        return (0, 0, 0, 0)
    colour = BLUE
    if in_box(x, y, TOP_BAR) or in_box(x, y, STEM):
        colour = WHITE
    share = dot_coverage(x, y)
    if share > 0.0:
        colour = mix(colour, AMBER, share)
    return colour + (round(alpha * 255),)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # filter type: none
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + png_chunk(b"IEND", b""))


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else "dist/logo.png"
    with open(target, "wb") as out:
        out.write(encode_png())


if __name__ == "__main__":
    main()
