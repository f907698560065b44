#!/usr/bin/env python3
"""Draws the program's icons from the logo's artwork (tools/make-logo.py):
config/icons/<N>x<N>.png for every size the desktop asks for, and
config/icons/icon.svg, the scalable one.

Each pixel is the average of a grid of samples of the artwork, so the small
sizes stay smooth. Run once after changing the artwork and commit the files;
the build does not run it. Only the standard library is used.
"""

import importlib.util
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (16, 24, 32, 48, 64, 128, 256)


def load_logo():
    spec = importlib.util.spec_from_file_location("make_logo", os.path.join(HERE, "make-logo.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


LOGO = load_logo()


def inside_square(x, y):
    corner = LOGO.CORNER
    inner_x = min(max(x, corner), LOGO.SIZE - corner)
    inner_y = min(max(y, corner), LOGO.SIZE - corner)
    return (x - inner_x) ** 2 + (y - inner_y) ** 2 <= corner * corner


def sample(x, y):
    """The artwork's colour at the point (x, y) in logo units, or None outside it."""
    if not inside_square(x, y):
        return None
    left, top, right, bottom = LOGO.TOP_BAR
    if (left <= x < right and top <= y < bottom) or (
            LOGO.STEM[0] <= x < LOGO.STEM[2] and LOGO.STEM[1] <= y < LOGO.STEM[3]):
        colour = LOGO.WHITE
    else:
        colour = LOGO.BLUE
    dx, dy = x - LOGO.DOT_CENTRE[0], y - LOGO.DOT_CENTRE[1]
    if dx * dx + dy * dy <= LOGO.DOT_RADIUS ** 2:
        colour = LOGO.AMBER
    return colour


def render(size):
    grid = max(4, 64 // size)
    scale = LOGO.SIZE / size
    rows = bytearray()
    for py in range(size):
        rows.append(0)  # filter type: none
        for px in range(size):
            total = [0, 0, 0]
            hits = 0
            for sy in range(grid):
                for sx in range(grid):
                    colour = sample((px + (sx + 0.5) / grid) * scale, (py + (sy + 0.5) / grid) * scale)
                    if colour is None:
                        continue
                    hits += 1
                    for i in range(3):
                        total[i] += colour[i]
            if hits == 0:
                rows.extend((0, 0, 0, 0))
                continue
            rows.extend(round(c / hits) for c in total)
            rows.append(round(255 * hits / (grid * grid)))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + LOGO.png_chunk(b"IHDR", header)
            + LOGO.png_chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + LOGO.png_chunk(b"IEND", b""))


def hex_colour(colour):
    return "#%02x%02x%02x" % colour


def svg():
    s = LOGO.SIZE
    left, top, right, bottom = LOGO.TOP_BAR
    stem = LOGO.STEM
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{s}" height="{s}" viewBox="0 0 {s} {s}">\n'
        f'  <rect width="{s}" height="{s}" rx="{LOGO.CORNER}" fill="{hex_colour(LOGO.BLUE)}"/>\n'
        f'  <rect x="{left}" y="{top}" width="{right - left}" height="{bottom - top}" fill="{hex_colour(LOGO.WHITE)}"/>\n'
        f'  <rect x="{stem[0]}" y="{stem[1]}" width="{stem[2] - stem[0]}" height="{stem[3] - stem[1]}" '
        f'fill="{hex_colour(LOGO.WHITE)}"/>\n'
        f'  <circle cx="{LOGO.DOT_CENTRE[0]}" cy="{LOGO.DOT_CENTRE[1]}" r="{LOGO.DOT_RADIUS}" '
        f'fill="{hex_colour(LOGO.AMBER)}"/>\n'
        '</svg>\n')


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "config", "icons")
    os.makedirs(target, exist_ok=True)
    for size in SIZES:
        with open(os.path.join(target, f"{size}x{size}.png"), "wb") as out:
            out.write(render(size))
    with open(os.path.join(target, "icon.svg"), "w", encoding="ascii") as out:
        out.write(svg())


if __name__ == "__main__":
    main()
