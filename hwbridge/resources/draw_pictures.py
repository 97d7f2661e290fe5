#!/usr/bin/env python3
"""Draws the bridge's pictures: bitmap 201 (two 36x36 scanner images side by side on white,
the mask colour) and icon group 202 (the scanner at 256, 48, 32, 24 and 16 pixels, each at 4, 8
and 32 bits per pixel; the 32-bit 256-pixel image PNG-compressed, as icon files keep it)."""
import struct
import sys
import zlib
from pathlib import Path

WHITE = (255, 255, 255, 255)
ACCENT = (40, 120, 220, 255)
SIZES = (256, 48, 32, 24, 16)  # the icon group's images: every size at every depth
DEPTHS = (4, 8, 32)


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


def and_mask(rows):
    """The 1-bit AND mask, bottom row first: set where the picture is transparent."""
    size = len(rows)
    stride = (size + 31) // 32 * 4
    mask = bytearray()
    for y in reversed(range(size)):
        bits = bytearray(stride)
        for x in range(size):
            if rows[y][x] is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return mask


def palette_of(rows):
    """Black first (what transparent pixels hold), then every colour of the picture."""
    colours = [(0, 0, 0, 255)]
    for row in rows:
        for pixel in row:
            if pixel is not None and pixel not in colours:
                colours.append(pixel)
    return colours


def indexed_image(rows, depth):
    """A palette image: header, palette, bottom-up index rows padded to 4 bytes, AND mask."""
    size = len(rows)
    colours = palette_of(rows)
    assert len(colours) <= 1 << depth
    table = bytearray()
    for r, g, b, _ in colours + [(0, 0, 0, 0)] * ((1 << depth) - len(colours)):
        table += bytes((b, g, r, 0))
    stride = (size * depth + 31) // 32 * 4
    pixels = bytearray()
    for y in reversed(range(size)):
        row = bytearray(stride)
        for x in range(size):
            index = colours.index(rows[y][x]) if rows[y][x] is not None else 0
            if depth == 8:
                row[x] = index
            else:
                row[x // 2] |= index << (4 if x % 2 == 0 else 0)
        pixels += row
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, depth, 0, 0, 0, 0, 0, 0)
    return info + table + pixels + and_mask(rows)


def true_colour_image(rows):
    """A 32-bit image: header, bottom-up BGRA rows (alpha 0 where transparent), AND mask."""
    size = len(rows)
    colour = bytearray()
    for y in reversed(range(size)):
        for pixel in rows[y]:
            if pixel is None:
                colour += bytes(4)
            else:
                r, g, b, a = pixel
                colour += bytes((b, g, r, a))
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return info + colour + and_mask(rows)


def png_image(rows):
    """A PNG of 8-bit RGBA pixels, top row first (alpha 0 where transparent)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    size = len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter
        for pixel in row:
            raw += bytes(pixel if pixel is not None else (0, 0, 0, 0))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def icon_image(size, depth):
    rows = scanner(size, ACCENT)
    if depth != 32:
        return indexed_image(rows, depth)
    return png_image(rows) if size == 256 else true_colour_image(rows)


def ico():
    entries = [(size, depth) for size in SIZES for depth in DEPTHS]
    images = [icon_image(size, depth) for size, depth in entries]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for (size, depth), image in zip(entries, images):
        colours = 1 << depth if depth < 8 else 0
        out += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, depth, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    return bytes(out)


def main(folder):
    left = scanner(36, ACCENT)
    right = scanner(36, (230, 140, 40, 255))
    picture = lambda x, y: (left if x < 36 else right)[y][x % 36] or WHITE
    Path(folder, "scanner_pictures.bmp").write_bytes(bmp_32(72, 36, picture))
    Path(folder, "scanner.ico").write_bytes(ico())


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
