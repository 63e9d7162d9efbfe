#!/usr/bin/env python3
"""Draws the page icon: a treasure chest on a dark board, as a 32 x 32, 256-colour ICO file.

Usage: MakeIcon.py OUTPUT.ico

The file holds one image: the ICONDIR and ICONDIRENTRY headers, then a BITMAPINFOHEADER (height
doubled for the colour and mask bitmaps), a 256-entry palette, the 8-bit colour bitmap and the
1-bit AND mask, both stored bottom row first.
"""
import struct
import sys

SIZE = 32

# Palette index -> (red, green, blue); entries not listed stay black and are unused.
COLOURS = {
    0: (0x22, 0x22, 0x22),  # board background
    1: (0x30, 0x30, 0x30),  # light board square
    2: (0x37, 0x5A, 0x7F),  # board frame (the theme's primary blue)
    3: (0x8B, 0x5A, 0x2B),  # chest wood
    4: (0x5C, 0x3A, 0x1A),  # chest shadow and lid seam
    5: (0xF3, 0x9C, 0x12),  # gold bands and lock
    6: (0xFF, 0xE0, 0x66),  # gold glint
}


def draw():
    """Returns the picture as rows of palette indices, top row first."""
    pixels = [[0] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            if x in (0, SIZE - 1) or y in (0, SIZE - 1):
                pixels[y][x] = 2
            elif ((x - 1) // 6 + (y - 1) // 6) % 2 == 0:
                pixels[y][x] = 1

    def fill(x0, y0, x1, y1, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                pixels[y][x] = colour

    fill(6, 10, 26, 26, 3)  # the chest
    fill(6, 10, 26, 11, 4)  # top edge of the lid
    fill(6, 16, 26, 17, 4)  # seam between lid and body
    fill(6, 25, 26, 26, 4)  # bottom shadow
    fill(9, 10, 11, 26, 5)  # left band
    fill(21, 10, 23, 26, 5)  # right band
    fill(14, 14, 18, 20, 5)  # the lock
    fill(15, 16, 17, 18, 4)  # its keyhole
    fill(14, 14, 15, 15, 6)  # glints
    fill(9, 11, 10, 12, 6)
    fill(21, 11, 22, 12, 6)
    return pixels


def icon_bytes(pixels):
    palette = b"".join(struct.pack("<BBBB", *reversed(COLOURS.get(i, (0, 0, 0))), 0) for i in range(256))
    colour_bitmap = b"".join(bytes(row) for row in reversed(pixels))
    mask_row = (SIZE + 31) // 32 * 4  # one bit per pixel, rows padded to 32 bits
    and_mask = bytes(mask_row * SIZE)  # every pixel opaque
    image_size = len(colour_bitmap) + len(and_mask)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 8, 0, image_size, 0, 0, 256, 0)
    image = info + palette + colour_bitmap + and_mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    return header + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: MakeIcon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(icon_bytes(draw()))


if __name__ == "__main__":
    main()
