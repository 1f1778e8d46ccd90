#!/usr/bin/env python3
"""Draws the program icon (a printer on a rounded blue tile) as PNG files icon-<size>.png.

Run from this folder after changing the drawing; the PNGs are committed and compiled into the program.
"""
import struct
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256]
TILE = (31, 111, 235)
WHITE = (255, 255, 255)
SLOT = (18, 64, 140)


def rounded_rect(x, y, x0, y0, x1, y1, r):
    """True when (x, y), in units of the 0..1 square, lies inside the rounded rectangle."""
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """The colour at one point, or None outside the tile."""
    if not rounded_rect(x, y, 0.02, 0.02, 0.98, 0.98, 0.2):
        return None
    # Paper feeding in at the top.
    if rounded_rect(x, y, 0.32, 0.16, 0.68, 0.42, 0.02):
        return WHITE
    # The printer's body, with its output slot.
    if rounded_rect(x, y, 0.16, 0.36, 0.84, 0.70, 0.07):
        if rounded_rect(x, y, 0.28, 0.56, 0.72, 0.62, 0.01):
            return SLOT
        if (x - 0.73) ** 2 + (y - 0.45) ** 2 <= 0.03 ** 2:
            return (120, 220, 140)
        return WHITE
    # The printed sheet coming out, with two lines of text.
    if rounded_rect(x, y, 0.30, 0.60, 0.70, 0.86, 0.02):
        if 0.36 <= x <= 0.64 and (0.68 <= y <= 0.71 or 0.75 <= y <= 0.78):
            return (150, 170, 200)
        return WHITE
    return TILE


def render(size, samples=4):
    rows = []
    step = 1.0 / (size * samples)
    for py in range(size):
        row = bytearray([0])  # PNG filter: none
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px * samples + sx + 0.5) * step, (py * samples + sy + 0.5) * step)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            n = samples * samples
            if a:
                row += bytes([r // a, g // a, b // a, 255 * a // n])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) +
            chunk(b"IEND", b""))


if __name__ == "__main__":
    for s in SIZES:
        with open(f"icon-{s}.png", "wb") as f:
            f.write(png(s, render(s, 4 if s <= 64 else 2)))
