#!/usr/bin/python3
"""Draws the page's home-screen icon: one octave of keys, C to B, on the page's dark colour,
with a gold bar above them. The keys keep inside the middle 80% of the square, so that the
icon survives any mask a launcher cuts (round, squircle). Writes 8-bit RGB PNGs.
  tools/web_icon/make_icon.py OUT_DIR     -> OUT_DIR/icon-192.png, OUT_DIR/icon-512.png (app/web/ holds them)
"""
import os
import struct
import sys
import zlib

BACKGROUND = (0x0F, 0x0F, 0x14)
GOLD = (0xE6, 0xBF, 0x59)
WHITE = (0xF4, 0xF1, 0xE8)
BLACK = (0x1A, 0x1A, 0x1F)
SAMPLES = 4  # per pixel and axis: edges are averaged over 16 points


def shapes():
    """(colour, test(x, y)) in drawing order, in a unit square with y down."""
    left, right, top, bottom = 0.17, 0.83, 0.30, 0.78
    white_w = (right - left) / 7
    gap = 0.008
    radius = 0.025
    out = [(GOLD, lambda x, y: left <= x <= right and 0.22 <= y <= 0.265)]

    def rounded_bottom(x0, x1, y0, y1, r):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            if y <= y1 - r:
                return True
            cx = min(max(x, x0 + r), x1 - r)
            return (x - cx) ** 2 + (y - (y1 - r)) ** 2 <= r * r
        return inside

    for k in range(7):
        x0 = left + k * white_w + gap / 2
        out.append((WHITE, rounded_bottom(x0, x0 + white_w - gap, top, bottom, radius)))
    black_w, black_h = white_w * 0.58, (bottom - top) * 0.6
    for k in (1, 2, 4, 5, 6):  # after C, D, F, G, A
        cx = left + k * white_w
        out.append((BLACK, rounded_bottom(cx - black_w / 2, cx + black_w / 2, top, top + black_h, radius * 0.6)))
    return out


def render(size):
    drawn = shapes()
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter: none
        for px in range(size):
            acc = [0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    colour = BACKGROUND
                    for c, inside in drawn:
                        if inside(x, y):
                            colour = c
                    for i in range(3):
                        acc[i] += colour[i]
            row += bytes(round(a / SAMPLES ** 2) for a in acc)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUT_DIR")
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for size in (192, 512):
        path = os.path.join(out_dir, f"icon-{size}.png")
        with open(path + ".tmp", "wb") as f:
            f.write(png(size, render(size)))
        os.replace(path + ".tmp", path)
        print(path)


if __name__ == "__main__":
    main()
