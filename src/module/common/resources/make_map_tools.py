#!/usr/bin/env python3
"""Draws the 48x47 tool picture of the dialog header (a wrench crossed with a screwdriver
over a small grid sheet) and writes it as MAP_TOOLS.xpm beside this script."""
import math
import os

W, H = 48, 47
PAL = {
    ' ': 'None',
    '.': '#FFFFFF',  # sheet
    'g': '#B8C4D6',  # grid lines
    'k': '#3C4A5C',  # outlines
    's': '#8C9AAE',  # steel
    'h': '#D8DEE8',  # steel highlight
    'r': '#C0392B',  # handle
    'o': '#E67E5A',  # handle highlight
}
img = [[' '] * W for _ in range(H)]


def put(x, y, c):
    if 0 <= x < W and 0 <= y < H:
        img[y][x] = c


# sheet with a grid
for y in range(4, 40):
    for x in range(4, 36):
        edge = x in (4, 35) or y in (4, 39)
        grid = (x - 4) % 6 == 0 or (y - 4) % 6 == 0
        put(x, y, 'k' if edge else ('g' if grid else '.'))


def thick_line(x0, y0, x1, y1, r, c, hc=None):
    n = int(max(abs(x1 - x0), abs(y1 - y0)) * 3) + 1
    for i in range(n + 1):
        t = i / n
        cx, cy = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
        for dy in range(-r - 1, r + 2):
            for dx in range(-r - 1, r + 2):
                d = math.hypot(dx, dy)
                if d <= r:
                    put(round(cx + dx), round(cy + dy), c)
        if hc:
            put(round(cx - 1), round(cy - 1), hc)


# screwdriver: steel shaft from upper right to the middle, red handle to lower left
thick_line(40, 6, 24, 22, 1, 's', 'h')
thick_line(24, 22, 12, 34, 3, 'r', 'o')
thick_line(12, 34, 9, 37, 2, 'k')

# wrench: handle from lower right to upper left, open jaw at the top left
thick_line(41, 42, 17, 18, 2, 's', 'h')
for dy in range(-6, 7):
    for dx in range(-6, 7):
        d = math.hypot(dx, dy)
        if d <= 6.2:
            put(14 + dx, 15 + dy, 'k' if d > 5.0 else 's')
for dy in range(-3, 4):
    for dx in range(-3, 4):
        if abs(dx + dy) <= 2 and dx + dy > -5:
            put(11 + dx, 12 + dy, ' ' if math.hypot(dx, dy) < 3.3 else img[12 + dy][11 + dx])

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'MAP_TOOLS.xpm')
with open(out, 'w') as f:
    f.write('/* XPM */\nstatic const char *MAP_TOOLS[] = {\n')
    f.write('"%d %d %d 1",\n' % (W, H, len(PAL)))
    for k, v in PAL.items():
        f.write('"%s c %s",\n' % (k, v))
    for y, row in enumerate(img):
        f.write('"%s"%s\n' % (''.join(row), ',' if y < H - 1 else ''))
    f.write('};\n')
print(out)
