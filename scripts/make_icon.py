#!/usr/bin/env python3
"""Draws assets/icons/icon.png: the 512 x 512 opaque application icon."""
import struct
import sys
import zlib

SIZE = 512


def pixel(x, y):
    # Diagonal indigo-to-violet background.
    t = (x + y) / (2 * (SIZE - 1))
    r = int(58 + (124 - 58) * t)
    g = int(48 + (58 - 48) * t)
    b = int(162 + (237 - 162) * t)
    # A bold "Z": top bar, bottom bar and the diagonal between them.
    m, w = 120, 56
    inside = m <= x < SIZE - m
    top = inside and m <= y < m + w
    bottom = inside and SIZE - m - w <= y < SIZE - m
    # Diagonal from the top bar's right end to the bottom bar's left end.
    if m + w <= y < SIZE - m - w:
        cx = (SIZE - m) - (y - m) * (SIZE - 2 * m) / (SIZE - 2 * m)
        diag = max(m, cx - w * 1.2) <= x <= cx
    else:
        diag = False
    if top or bottom or diag:
        return (250, 250, 255, 255)
    return (r, g, b, 255)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "assets/icons/icon.png")
