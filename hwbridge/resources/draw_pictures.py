#!/usr/bin/env python3
"""Draws the bridge's pictures: bitmap 201 (two 36x36 scanner images side by side on white,
the mask colour) and icon group 202 (the scanner at 48, 32, 24 and 16 pixels, 32 bits each)."""
import struct
import sys
from pathlib import Path

WHITE = (255, 255, 255, 255)


def scanner(size, accent):
    """Rows of RGBA pixels, top row first; None where the picture is transparent."""
    s = size / 36.0
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            fx, fy = x / s, y / s
            pixel = None
            if 8 <= fx < 28 and 4 <= fy < 16:  # the sheet in the feeder
                pixel = (250, 250, 250, 255) if not (10 <= fx < 26 and int(fy) % 3 == 0) else (120, 120, 120, 255)
            if 3 <= fx < 33 and 14 <= fy < 30:  # the body
                pixel = (70, 78, 92, 255)
                if 6 <= fx < 30 and 17 <= fy < 20:
                    pixel = accent
                if 26 <= fx < 30 and 24 <= fy < 27:
                    pixel = (80, 200, 90, 255)
            row.append(pixel)
        rows.append(row)
    return rows


def bmp_32(width, height, pixel_at):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, width * height * 4, 2835, 2835, 0, 0)
    data = bytearray()
    for y in reversed(range(height)):
        for x in range(width):
            r, g, b, a = pixel_at(x, y)
            data += bytes((b, g, r, a))
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    return header + info + data


def icon_image(size):
    rows = scanner(size, (40, 120, 220, 255))
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    stride = (size + 31) // 32 * 4
    for y in reversed(range(size)):
        bits = bytearray(stride)
        for x in range(size):
            pixel = rows[y][x]
            if pixel is None:
                colour += bytes(4)
                bits[x // 8] |= 0x80 >> (x % 8)
            else:
                r, g, b, a = pixel
                colour += bytes((b, g, r, a))
        mask += bits
    return info + colour + mask


def ico(sizes):
    images = [icon_image(size) for size in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    return bytes(out)


def main(folder):
    left = scanner(36, (40, 120, 220, 255))
    right = scanner(36, (230, 140, 40, 255))
    picture = lambda x, y: (left if x < 36 else right)[y][x % 36] or WHITE
    Path(folder, "scanner_pictures.bmp").write_bytes(bmp_32(72, 36, picture))
    Path(folder, "scanner.ico").write_bytes(ico([48, 32, 24, 16]))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
