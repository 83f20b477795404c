#!/usr/bin/env python3
"""Draws the display frame's pictures: the toolbar buttons (24 x 24; up, down, pressed and
disabled looks), the frame's icon and the hand and magnifier cursors. Run it from anywhere
after changing a glyph; it rewrites the files beside itself. The annotation pictures
CHECK, STRIKE, TEXT and UNDERLN (../../annotation/pictures) are the up looks of their tool
buttons and the glyphs of the other looks."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ANNOTATION = os.path.join(HERE, '..', '..', 'annotation', 'pictures')

FACE = (192, 192, 192)
LIGHT_FACE = (224, 224, 224)
WHITE = (255, 255, 255)
SHADOW = (128, 128, 128)
BLACK = (0, 0, 0)
BLUE = (0, 0, 160)
RED = (176, 0, 0)
YELLOW = (255, 255, 96)
GREEN = (0, 112, 0)


class Canvas:
    def __init__(self, width, height, colour=None):
        self.width, self.height = width, height
        self.pixels = [[colour] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def line(self, x0, y0, x1, y1, colour):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            self.put(round(x0 + (x1 - x0) * i / steps), round(y0 + (y1 - y0) * i / steps), colour)

    def rect(self, x0, y0, x1, y1, colour):
        self.line(x0, y0, x1, y0, colour)
        self.line(x0, y1, x1, y1, colour)
        self.line(x0, y0, x0, y1, colour)
        self.line(x1, y0, x1, y1, colour)

    def fill(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def circle(self, cx, cy, r, colour, filled=False):
        for y in range(cy - r - 1, cy + r + 2):
            for x in range(cx - r - 1, cx + r + 2):
                d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
                if (filled and d <= r + 0.3) or (not filled and abs(d - r) < 0.6):
                    self.put(x, y, colour)


# Glyphs: drawn on a transparent 24 x 24 canvas; None is background.
def magnifier(c, sign=None):
    c.circle(10, 10, 5, BLACK)
    c.circle(10, 10, 4, WHITE, filled=True)
    c.line(14, 14, 19, 19, BLACK)
    c.line(15, 14, 20, 19, BLACK)
    c.line(14, 15, 19, 20, BLACK)
    if sign:
        c.line(8, 10, 12, 10, BLUE)
        if sign == '+':
            c.line(10, 8, 10, 12, BLUE)


def page(c, x0=6, y0=4, x1=17, y1=19):
    c.fill(x0, y0, x1, y1, WHITE)
    c.rect(x0, y0, x1, y1, BLACK)


def arrow_head(c, x, y, direction, colour):
    for i in range(4):
        if direction == 'up':
            c.line(x - i, y + i, x + i, y + i, colour)
        elif direction == 'down':
            c.line(x - i, y - i, x + i, y - i, colour)
        elif direction == 'left':
            c.line(x + i, y - i, x + i, y + i, colour)
        else:
            c.line(x - i, y - i, x - i, y + i, colour)


def glyph_hand(c):
    for i, top in enumerate((6, 4, 4, 5)):
        x = 7 + 3 * i
        c.fill(x, top, x + 1, 13, WHITE)
        c.rect(x - 1, top - 1, x + 2, 13, BLACK)
    c.fill(6, 12, 18, 18, WHITE)
    c.rect(6, 12, 18, 19, BLACK)
    c.line(4, 10, 6, 14, BLACK)


def glyph_zone(c):
    for x in range(4, 20, 2):
        c.put(x, 5, BLACK)
        c.put(x, 18, BLACK)
    for y in range(5, 19, 2):
        c.put(4, y, BLACK)
        c.put(19, y, BLACK)
    c.fill(8, 9, 15, 14, BLUE)


def glyph_ann(c):
    for i in range(3):
        c.line(6 + i, 17, 17 + i, 6, RED)
    c.line(5, 19, 7, 17, BLACK)
    c.rect(17, 4, 20, 7, BLACK)


def glyph_edit(c):
    c.circle(7, 16, 2, BLACK)
    c.circle(16, 16, 2, BLACK)
    c.line(8, 14, 15, 4, BLACK)
    c.line(15, 14, 8, 4, BLACK)


def glyph_flip(c):
    page(c, 4, 5, 12, 18)
    c.fill(13, 5, 19, 18, SHADOW)
    c.rect(12, 5, 19, 18, BLACK)
    c.line(6, 21, 18, 21, BLUE)
    arrow_head(c, 19, 21, 'right', BLUE)
    arrow_head(c, 5, 21, 'left', BLUE)


def glyph_template(c):
    page(c)
    c.rect(8, 6, 15, 9, BLUE)
    c.rect(8, 11, 12, 13, BLUE)
    c.rect(8, 15, 15, 17, BLUE)


def glyph_arrow(c):
    c.line(5, 18, 18, 5, BLACK)
    c.line(6, 18, 19, 5, BLACK)
    c.line(13, 5, 19, 5, BLACK)
    c.line(19, 5, 19, 11, BLACK)


def glyph_sticky_note(c):
    c.fill(5, 5, 18, 18, YELLOW)
    c.rect(5, 5, 18, 18, BLACK)
    c.line(14, 18, 18, 14, BLACK)
    for y in (8, 11, 14):
        c.line(7, y, 15, y, SHADOW)


def glyph_insert(c):
    c.fill(9, 4, 19, 12, YELLOW)
    c.rect(9, 4, 19, 12, BLACK)
    c.line(4, 19, 8, 14, RED)
    c.line(8, 14, 12, 19, RED)
    c.line(4, 20, 8, 15, RED)
    c.line(8, 15, 12, 20, RED)


def glyph_rotate(degrees):
    def draw(c):
        page(c, 5, 5, 18, 18)
        x, y, direction = {0: (11, 7, 'up'), 90: (16, 11, 'right'),
                           180: (11, 16, 'down'), 270: (7, 11, 'left')}[degrees]
        if direction in ('up', 'down'):
            c.line(11, 8, 11, 15, GREEN)
            c.line(12, 8, 12, 15, GREEN)
        else:
            c.line(8, 11, 15, 11, GREEN)
            c.line(8, 12, 15, 12, GREEN)
        arrow_head(c, x + (1 if direction in ('up', 'down') else 0), y, direction, GREEN)
    return draw


def glyph_clip(c):
    c.line(7, 3, 7, 16, BLACK)
    c.line(3, 7, 16, 7, BLACK)
    c.line(16, 7, 16, 20, BLACK)
    c.line(7, 16, 20, 16, BLACK)
    c.fill(8, 8, 15, 15, BLUE)


def glyph_save(c):
    c.fill(4, 4, 19, 19, BLUE)
    c.rect(4, 4, 19, 19, BLACK)
    c.fill(7, 5, 16, 10, WHITE)
    c.fill(8, 14, 15, 19, SHADOW)
    c.fill(13, 15, 14, 18, BLACK)


def glyph_search(direction):
    def draw(c):
        magnifier(c)
        if direction == 'up':
            arrow_head(c, 19, 3, 'up', GREEN)
        else:
            arrow_head(c, 19, 8, 'down', GREEN)
    return draw


def glyph_from_picture(name):
    """The coloured pixels of an annotation picture, with its face colour as background."""
    width, height, rows = read_bmp(os.path.join(ANNOTATION, name))

    def draw(c):
        background = rows[0][0]
        for y in range(min(height, 24)):
            for x in range(min(width, 24)):
                if rows[y][x] != background:
                    c.put(x, y, rows[y][x])
    return draw


def read_bmp(path):
    data = open(path, 'rb').read()
    bits_at = struct.unpack_from('<I', data, 10)[0]
    width, height = struct.unpack_from('<ii', data, 18)
    bit_count = struct.unpack_from('<H', data, 28)[0]
    if bit_count != 24:
        raise SystemExit(path + ': only 24-bit pictures are read')
    row_bytes = (width * 3 + 3) // 4 * 4
    rows = []
    for y in range(abs(height)):
        stored = y if height < 0 else abs(height) - 1 - y
        at = bits_at + stored * row_bytes
        rows.append([(data[at + 3 * x + 2], data[at + 3 * x + 1], data[at + 3 * x])
                     for x in range(width)])
    return width, abs(height), rows


def bevel(c, raised):
    top_left, bottom_right = (WHITE, BLACK) if raised else (BLACK, WHITE)
    c.line(0, 0, 23, 0, top_left)
    c.line(0, 0, 0, 23, top_left)
    c.line(0, 23, 23, 23, bottom_right)
    c.line(23, 0, 23, 23, bottom_right)
    inner_top_left, inner_bottom_right = (FACE, SHADOW) if raised else (SHADOW, FACE)
    c.line(1, 1, 22, 1, inner_top_left)
    c.line(1, 1, 1, 22, inner_top_left)
    c.line(1, 22, 22, 22, inner_bottom_right)
    c.line(22, 1, 22, 22, inner_bottom_right)


def button(glyph, look):
    """look: 'up', 'down' (held down: sunken on a light checked face), 'pressed' (sunken,
    glyph moved by one pixel) or 'disabled' (raised, glyph embossed in grey)."""
    shape = Canvas(24, 24)
    glyph(shape)
    c = Canvas(24, 24, FACE)
    if look == 'down':
        for y in range(24):
            for x in range(24):
                if (x + y) % 2 == 0:
                    c.put(x, y, LIGHT_FACE)
    shift = 1 if look in ('down', 'pressed') else 0
    for y in range(24):
        for x in range(24):
            colour = shape.pixels[y][x]
            if colour is None:
                continue
            if look == 'disabled':
                c.put(x + 1, y + 1, WHITE)
            else:
                c.put(x + shift, y + shift, colour)
    if look == 'disabled':
        for y in range(24):
            for x in range(24):
                if shape.pixels[y][x] is not None:
                    c.put(x, y, SHADOW)
    bevel(c, raised=look in ('up', 'disabled'))
    return c


def write_bmp(path, c):
    row_bytes = (c.width * 3 + 3) // 4 * 4
    body = b''
    for y in range(c.height - 1, -1, -1):
        row = b''.join(bytes((b, g, r)) for (r, g, b) in c.pixels[y])
        body += row + b'\0' * (row_bytes - len(row))
    header = struct.pack('<2sIHHI', b'BM', 54 + len(body), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, c.width, c.height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    write(path, header + info + body)


def write_pointer(path, c, hot=None):
    """An icon (hot None) or a cursor file of one 24-bit picture; None pixels are masked."""
    row_bytes = (c.width * 3 + 3) // 4 * 4
    mask_bytes = (c.width + 31) // 32 * 4
    colour, mask = b'', b''
    for y in range(c.height - 1, -1, -1):
        row = b''.join(bytes((p[2], p[1], p[0])) if p else b'\0\0\0' for p in c.pixels[y])
        colour += row + b'\0' * (row_bytes - len(row))
        bits = bytearray(mask_bytes)
        for x, p in enumerate(c.pixels[y]):
            if p is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    info = struct.pack('<IiiHHIIiiII', 40, c.width, 2 * c.height, 1, 24, 0, len(colour) + len(mask),
                       0, 0, 0, 0)
    picture = info + colour + mask
    kind, first, second = (1, 1, 24) if hot is None else (2, hot[0], hot[1])
    directory = struct.pack('<HHH', 0, kind, 1)
    entry = struct.pack('<BBBBHHII', c.width, c.height, 0, 0, first, second, len(picture), 22)
    write(path, directory + entry + picture)


def write(path, data):
    with open(path, 'wb') as out:
        out.write(data)


BUTTONS = [
    # name, glyph, looks (x disabled, '' up, d down, p pressed)
    ('HAND', glyph_hand, ('', 'd', 'p')),
    ('ZONE', glyph_zone, ('x', '', 'd', 'p')),
    ('ANN', glyph_ann, ('x', '', 'd', 'p')),
    ('EDIT', glyph_edit, ('x', '', 'd', 'p')),
    ('FLIP', glyph_flip, ('x', '', 'p')),
    ('MAGUP', lambda c: magnifier(c, '+'), ('x', '', 'd', 'p')),
    ('MAGDOWN', lambda c: magnifier(c, '-'), ('x', '', 'p')),
    ('TMPL', glyph_template, ('', 'd', 'p')),
    ('ARROW', glyph_arrow, ('', 'd', 'p')),
    ('UNDERLN', glyph_from_picture('underln.bmp'), ('d', 'p')),
    ('CHECK', glyph_from_picture('check.bmp'), ('d', 'p')),
    ('TEXT', glyph_from_picture('text.bmp'), ('d', 'p')),
    ('SNOTE', glyph_sticky_note, ('', 'd', 'p')),
    ('INSERT', glyph_insert, ('', 'p')),
    ('STRIKE', glyph_from_picture('strike.bmp'), ('d', 'p')),
    ('R0', glyph_rotate(0), ('', 'd', 'p')),
    ('R90', glyph_rotate(90), ('', 'd', 'p')),
    ('R180', glyph_rotate(180), ('', 'd', 'p')),
    ('R270', glyph_rotate(270), ('', 'd', 'p')),
    ('CLIP', glyph_clip, ('', 'd', 'p')),
    ('SAVE', glyph_save, ('', 'p')),
    ('SRCHUP', glyph_search('up'), ('', 'p')),
    ('SRCHDN', glyph_search('down'), ('', 'p')),
]

LOOKS = {'': 'up', 'd': 'down', 'p': 'pressed', 'x': 'disabled'}


def main():
    for name, glyph, looks in BUTTONS:
        for suffix in looks:
            write_bmp(os.path.join(HERE, (name + suffix).lower() + '.bmp'), button(glyph, LOOKS[suffix]))

    icon = Canvas(32, 32)
    icon.fill(6, 2, 23, 29, WHITE)
    icon.rect(6, 2, 23, 29, BLACK)
    for y in range(6, 26, 3):
        icon.line(9, y, 20, y, SHADOW)
    icon.circle(20, 18, 6, BLUE)
    icon.line(24, 23, 29, 28, BLUE)
    icon.line(25, 23, 30, 28, BLUE)
    write_pointer(os.path.join(HERE, 'display.ico'), icon)

    hand = Canvas(32, 32)
    glyph_hand(hand)
    write_pointer(os.path.join(HERE, 'hand.cur'), hand, hot=(12, 4))

    magnify = Canvas(32, 32)
    magnifier(magnify, '+')
    write_pointer(os.path.join(HERE, 'magup.cur'), magnify, hot=(10, 10))


if __name__ == '__main__':
    main()
