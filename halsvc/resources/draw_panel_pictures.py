#!/usr/bin/env python3
"""Draws the service's panel pictures as 24-bit BMP files: the profile screen's canvas (202), the
white backgrounds of its lines (206, 213, 216, 218, 220), the file-format icons (208-212, 214,
215) and the default screen (221)."""
import struct
import sys
from pathlib import Path

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
GREY = (150, 150, 150)
DARK = (60, 66, 78)


def bmp_24(width, height, pixel_at):
    """A bottom-up 24-bit BMP file of pixel_at(x, y) -> (r, g, b), y counted from the top."""
    stride = (width * 3 + 3) // 4 * 4
    data = bytearray()
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel_at(x, y)
            row += bytes((b, g, r))
        data += row + bytes(stride - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 0, 0, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    return header + info + data


def canvas(x, y):
    return BLACK if y in (42, 43) else WHITE


def document(accent, mark):
    """A 28x28 page with a folded corner, a coloured band and a mark of the format inside."""

    def pixel(x, y):
        if not (4 <= x <= 23 and 1 <= y <= 26):
            return WHITE
        if x + (26 - y) > 44 and y < 8:  # the folded corner, cut away
            return WHITE if x - y > 16 else GREY
        if x in (4, 23) or y in (1, 26) or x - y == 16:
            return DARK
        if 16 <= y <= 23 and 6 <= x <= 21:
            return accent
        return mark(x, y) or WHITE

    return pixel


def text_lines(x, y):
    return DARK if y in (5, 8, 11, 14) and 7 <= x <= 18 else None


def picture(x, y):
    if 7 <= x <= 19 and 5 <= y <= 14:
        sky = (120, 180, 235)
        return (70, 150, 70) if y - 5 > abs(x - 12) + 2 else sky
    return None


def squares(x, y):
    if 7 <= x <= 20 and 5 <= y <= 13:
        return [(220, 60, 60), (60, 170, 60), (60, 90, 220)][(x - 7) // 5]
    return None


def frames(x, y):
    if 7 <= x <= 20 and 5 <= y <= 13:
        return DARK if (x - 7) % 5 == 0 or y in (5, 13) else (170, 230, 170)
    return None


def no_mark(x, y):
    return None


ICONS = {
    208: document((130, 70, 170), squares),       # bitmap files
    209: document((40, 160, 70), frames),         # GIF
    210: document((235, 140, 30), picture),       # JPEG
    211: document((200, 30, 30), text_lines),     # PDF formats
    212: document((40, 110, 210), picture),       # PNG
    214: document((20, 150, 150), squares),       # TIFF
    215: document((90, 90, 90), text_lines),      # text and office documents
}


def default_screen(x, y):
    """A sheet going into a sheet-fed scanner, inside a rounded frame."""
    if x in (2, 125) and 4 <= y <= 91 or y in (2, 93) and 4 <= x <= 123:
        return DARK
    if (x, y) in ((3, 3), (124, 3), (3, 92), (124, 92)):
        return DARK
    if 44 <= x <= 83 and 14 <= y <= 45:  # the sheet
        if x in (44, 83) or y == 14:
            return DARK
        return GREY if y % 5 == 0 and 49 <= x <= 78 else WHITE
    if 24 <= x <= 103 and 40 <= y <= 71:  # the body
        if 34 <= x <= 93 and 46 <= y <= 49:
            return (40, 120, 220)
        if 86 <= x <= 92 and 60 <= y <= 65:
            return (80, 200, 90)
        return DARK
    if 30 <= x <= 97 and 72 <= y <= 76:  # the output tray
        return GREY
    return WHITE


def main(folder):
    out = Path(folder)
    out.joinpath("bitmap_202.bmp").write_bytes(bmp_24(128, 96, canvas))
    for number, (width, height) in {206: (96, 16), 213: (24, 10), 216: (92, 32), 218: (96, 16), 220: (96, 16)}.items():
        out.joinpath(f"bitmap_{number}.bmp").write_bytes(bmp_24(width, height, lambda x, y: WHITE))
    for number, icon in ICONS.items():
        out.joinpath(f"bitmap_{number}.bmp").write_bytes(bmp_24(28, 28, icon))
    out.joinpath("bitmap_221.bmp").write_bytes(bmp_24(128, 96, default_screen))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
