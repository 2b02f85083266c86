#!/usr/bin/env python3
"""Draws the program's icons and logo as 16-colour XPM files.

The XPM files are committed; run this again after changing a drawing.
"""
import math
import os

# The 16 colours of the classic VGA palette.
PALETTE = {
    ' ': 'None', '0': '#000000', '1': '#800000', '2': '#008000', '3': '#808000',
    '4': '#000080', '5': '#800080', '6': '#008080', '7': '#C0C0C0', '8': '#808080',
    '9': '#FF0000', 'a': '#00FF00', 'b': '#FFFF00', 'c': '#0000FF', 'd': '#FF00FF',
    'e': '#00FFFF', 'f': '#FFFFFF',
}


def blank(w, h):
    return [[' '] * w for _ in range(h)]


def disc(img, cx, cy, r, c):
    for y, row in enumerate(img):
        for x in range(len(row)):
            if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                row[x] = c


def rect(img, x0, y0, x1, y1, c):
    for y in range(max(0, y0), min(len(img), y1)):
        for x in range(max(0, x0), min(len(img[0]), x1)):
            img[y][x] = c


def line(img, x0, y0, x1, y1, c, width=1.0):
    steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 4) + 1
    for i in range(steps + 1):
        t = i / steps
        disc_pt(img, x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width / 2, c)


def disc_pt(img, cx, cy, r, c):
    for y in range(int(cy - r - 1), int(cy + r + 2)):
        for x in range(int(cx - r - 1), int(cx + r + 2)):
            if 0 <= y < len(img) and 0 <= x < len(img[0]):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= max(r, 0.5) ** 2:
                    img[y][x] = c


def hands(img, cx, cy, r, c, width):
    # Ten past ten, as watches are shown.
    for angle, length in ((-60, 0.55), (60, 0.8)):
        a = math.radians(angle)
        line(img, cx, cy, cx + math.sin(a) * r * length, cy - math.cos(a) * r * length, c, width)


def watch(size):
    img = blank(size, size)
    s = size / 32
    cx = cy = size / 2
    # Strap above and below the case.
    rect(img, round(10 * s), 0, round(22 * s), size, '1')
    rect(img, round(11 * s), 0, round(21 * s), size, '3' if size > 16 else '1')
    disc(img, cx, cy, 11.5 * s, '8')   # case
    disc(img, cx, cy, 10.5 * s, '7')
    disc(img, cx, cy, 8.5 * s, 'f')    # face
    rect(img, round(27 * s), round(15 * s), round(29 * s), round(17 * s), '7')  # crown
    if size > 16:
        for h in range(12):
            a = math.radians(h * 30)
            disc_pt(img, cx + math.sin(a) * 7 * s, cy - math.cos(a) * 7 * s, 0.6, '0')
    hands(img, cx, cy, 8.5 * s, '0', 1.2 if size > 16 else 0.8)
    disc_pt(img, cx, cy, 0.8 * s, '9')
    return img


def logo():
    w, h = 80, 60
    img = blank(w, h)
    rect(img, 0, 0, w, h, '4')
    # A wall clock on the left...
    disc(img, 28, 30, 25, 'b')
    disc(img, 28, 30, 22, 'f')
    for hr in range(12):
        a = math.radians(hr * 30)
        line(img, 28 + math.sin(a) * 18, 30 - math.cos(a) * 18,
             28 + math.sin(a) * 21, 30 - math.cos(a) * 21, '0', 1.5 if hr % 3 == 0 else 1.0)
    hands(img, 28, 30, 20, '0', 2.0)
    disc_pt(img, 28, 30, 1.5, '9')
    # ...fed by a line of pulses from the right.
    for x in range(54, 80):
        y = 30 if (x // 4) % 2 else 26
        img[y][x] = 'a'
        if x % 4 == 0:
            for yy in range(26, 31):
                img[yy][x] = 'a'
    return img


def arrow():
    # The drop-down lists' arrow.
    img = blank(7, 4)
    for y in range(4):
        for x in range(y, 7 - y):
            img[y][x] = '0'
    return img


def write_xpm(path, name, img):
    used = sorted({c for row in img for c in row})
    lines = [f'"{len(img[0])} {len(img)} {len(used)} 1",']
    lines += [f'"{c} c {PALETTE[c]}",' for c in used]
    lines += [f'"{"".join(row)}",' for row in img]
    lines[-1] = lines[-1].rstrip(',')
    with open(path, 'w') as out:
        out.write('/* XPM */\nstatic const char *' + name + '[] = {\n')
        out.write('\n'.join(lines) + '\n};\n')


here = os.path.dirname(os.path.abspath(__file__))
write_xpm(os.path.join(here, 'icons', 'ruduzude-32.xpm'), 'ruduzude_32', watch(32))
write_xpm(os.path.join(here, 'icons', 'ruduzude-16.xpm'), 'ruduzude_16', watch(16))
write_xpm(os.path.join(here, 'images', 'logo.xpm'), 'logo', logo())
write_xpm(os.path.join(here, 'images', 'arrow.xpm'), 'arrow', arrow())
