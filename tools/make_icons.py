#!/usr/bin/env python3
"""Draws the program's window icon and writes assets/icon.png, icon.ico and icon.icns.

Standard library only: the picture is a signed-distance drawing sampled 4x4 per pixel, encoded by hand
as PNG, and the PNGs are packed into the ICO (Windows Vista and later) and ICNS (macOS 10.7 and later)
containers, both of which accept PNG entries.

    python3 tools/make_icons.py [assets folder]
"""
import math
import os
import struct
import sys
import zlib

TOP = (59, 43, 214)      # indigo
BOTTOM = (15, 181, 174)  # teal
MARK = (255, 255, 255)
SHADOW = (20, 16, 80)


def rounded_square_distance(x, y, half, radius):
    """Signed distance from (x, y) to a square of half-size `half` with rounded corners, centred at 0."""
    qx = abs(x) - (half - radius)
    qy = abs(y) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def segment_distance(x, y, ax, ay, bx, by):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - t * dx, py - t * dy)


def mark_distance(x, y):
    """The mark: a bold V over a shelf line, in coordinates from -1 to 1."""
    stroke = 0.13
    v_left = segment_distance(x, y, -0.50, -0.50, 0.0, 0.38)
    v_right = segment_distance(x, y, 0.50, -0.50, 0.0, 0.38)
    shelf = segment_distance(x, y, -0.42, 0.62, 0.42, 0.62)
    return min(v_left, v_right) - stroke, shelf - 0.06


def sample(x, y):
    """RGBA of one sample point in -1..1 coordinates."""
    if rounded_square_distance(x, y, 0.94, 0.22) > 0:
        return (0, 0, 0, 0)
    t = (y + 1.0) / 2.0
    colour = tuple(TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3))
    v, shelf = mark_distance(x, y)
    shadow_v, _ = mark_distance(x - 0.03, y - 0.04)
    if v <= 0 or shelf <= 0:
        return MARK + (255,)
    if shadow_v <= 0:
        colour = tuple(colour[i] * 0.6 + SHADOW[i] * 0.4 for i in range(3))
    return colour + (255,)


def render(size):
    grid = 4
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(grid):
                for sx in range(grid):
                    x = ((px + (sx + 0.5) / grid) / size) * 2 - 1
                    y = ((py + (sy + 0.5) / grid) / size) * 2 - 1
                    r, g, b, a = sample(x, y)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = grid * grid
            alpha = acc[3] / n
            if acc[3] > 0:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row.extend(rgb + [round(alpha)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """images: [(size, png bytes)]"""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        dim = 0 if size >= 256 else size  # 0 means 256
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + entries + data


def icns(images):
    """images: [(type code, png bytes)]"""
    body = b"".join(code + struct.pack(">I", len(blob) + 8) + blob for code, blob in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    assets = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "assets")
    pngs = {size: render(size) for size in (16, 32, 48, 64, 128, 256, 512)}
    with open(os.path.join(assets, "icon.png"), "wb") as f:
        f.write(pngs[256])
    with open(os.path.join(assets, "icon.ico"), "wb") as f:
        f.write(ico([(s, pngs[s]) for s in (16, 32, 48, 64, 128, 256)]))
    with open(os.path.join(assets, "icon.icns"), "wb") as f:
        f.write(icns([(b"icp4", pngs[16]), (b"icp5", pngs[32]), (b"icp6", pngs[64]), (b"ic07", pngs[128]),
                      (b"ic08", pngs[256]), (b"ic09", pngs[512])]))


if __name__ == "__main__":
    main()
