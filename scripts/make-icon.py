#!/usr/bin/env python3
"""Draws the program's picture, a silver disc with a red undo arrow, as a 16 x 16 image in 16 colours, and a
128 x 128 rendering of the same pixels for the desktop. Writes resources/tolvane-16.png and tolvane-128.png."""

import math
import pathlib
import struct
import zlib

# The classic 16-colour palette; fuchsia is unused by the picture and stands for "transparent".
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
CLEAR, BLACK, MAROON, SILVER, GREY, RED, AQUA, WHITE = 13, 0, 1, 7, 8, 9, 14, 15

# The undo arrow, drawn over the disc's lower right: r red, m maroon edge, . leaves the disc showing.
ARROW_LEFT, ARROW_TOP = 4, 6
ARROW = [
    "....mmmmm...",
    "...mrrrrrm..",
    "..mrrmmmrrm.",
    "..mrm...mrrm",
    "mmmrmmm..mrm",
    ".mrrrrm..mrm",
    "..mrrm..mrrm",
    "...mm..mrrm.",
    "......mrrm..",
    "......mmm...",
]


def disc_pixel(x, y):
    r = math.hypot(x + 0.5 - 8, y + 0.5 - 8)
    if r > 7.9 or r < 1.5:
        return CLEAR
    if r > 7.0 or r < 2.3:
        return GREY
    if r < 3.2:
        return WHITE
    # A glint across the upper left, as light falls on the pressed tracks.
    angle = math.degrees(math.atan2(8 - (y + 0.5), (x + 0.5) - 8))
    if 110 <= angle <= 160:
        return WHITE if 4.5 < r < 6.0 else AQUA
    if -70 <= angle <= -20:
        return AQUA if 4.0 < r < 6.5 else SILVER
    return SILVER


def picture():
    pixels = [[disc_pixel(x, y) for x in range(16)] for y in range(16)]
    for dy, row in enumerate(ARROW):
        for dx, c in enumerate(row):
            if c != ".":
                pixels[ARROW_TOP + dy][ARROW_LEFT + dx] = RED if c == "r" else MAROON
    return pixels


def png(pixels, path):
    """An indexed 4-bit PNG: the picture keeps its 16 colours at any size."""
    height, width = len(pixels), len(pixels[0])
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for x in range(0, width, 2):
            raw.append(row[x] << 4 | row[x + 1])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    transparency = bytes(0 if i == CLEAR else 255 for i in range(16))
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 4, 3, 0, 0, 0))
    data += chunk(b"PLTE", bytes(c for rgb in PALETTE for c in rgb))
    data += chunk(b"tRNS", transparency)
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    path.write_bytes(data)


def main():
    out = pathlib.Path(__file__).resolve().parent.parent / "resources"
    small = picture()
    png(small, out / "tolvane-16.png")
    scale = 8
    large = [[small[y // scale][x // scale] for x in range(16 * scale)] for y in range(16 * scale)]
    png(large, out / "tolvane-128.png")


if __name__ == "__main__":
    main()
