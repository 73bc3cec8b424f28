#!/usr/bin/env python3
"""Draws the maker's mark (a white ring cut by a rising quill stroke) as a 128 x 128 RGBA PNG.

Usage: tools/make_logo.py OUTPUT.png. Pixels are supersampled 4 x 4 for smooth edges; every visible
pixel is pure white and only alpha varies, so the badge can tint or dim it freely.
"""
import math
import struct
import sys
import zlib

SIZE = 128
SAMPLES = 4
CENTRE = 63.5
RING_OUTER = 46.0  # the mark spans rows 16 to 111
RING_INNER = 33.0


def inside(x, y):
    dx, dy = x - CENTRE, y - CENTRE
    r = math.hypot(dx, dy)
    ring = RING_INNER <= r <= RING_OUTER
    # A diagonal stroke from lower left to upper right, 12 px wide, inside the ring's outer edge.
    along = (dx - dy) / math.sqrt(2)
    across = (dx + dy) / math.sqrt(2)
    stroke = abs(across) <= 6.0 and abs(along) <= RING_OUTER - 4.0
    # A gap around the stroke keeps the two shapes apart where they cross the ring.
    gap = abs(across) <= 10.0 and not stroke
    return (ring and not gap) or stroke


def alpha(px, py):
    hits = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            if inside(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES):
                hits += 1
    return round(255 * hits / (SAMPLES * SAMPLES))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # filter: none
        for x in range(SIZE):
            a = alpha(x, y)
            rows += bytes((255, 255, 255, a) if a else (0, 0, 0, 0))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"bKGD", struct.pack(">HHH", 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
