#!/usr/bin/env python3
"""Draws the kumoyari icon: a clipboard whose sheet carries a globe.

Writes, relative to the repository's app/ directory:
  kumoyari.ico                                  48, 32, 24 and 16 px, 24 bpp + 1-bit mask
  icon/hicolor/<n>x<n>/apps/kumoyari.png        16 ... 256 px, RGBA
  icon/hicolor/scalable/apps/kumoyari.svg

Pure python (zlib + struct) so that regenerating needs nothing installed.
The outputs are committed; the build never runs this script. CMake installs the
PNGs and the SVG under the application id; the .ico is the same pictures in the
Windows form, checked by the unit tests and installed nowhere.

Every size is laid out on its own pixel grid (edges of the board, the clip
and the sheet fall on whole pixels) and rasterised by supersampling, so the
small sizes stay crisp instead of being scaled-down copies of a big picture.
"""

import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.path.dirname(HERE)

OUTLINE = (0x2A, 0x22, 0x1E)
BOARD = (0xB8, 0x74, 0x34)
BOARD_LIGHT = (0xD4, 0x93, 0x50)
CLIP = (0xC9, 0xCF, 0xD6)
CLIP_SHADE = (0x8A, 0x93, 0x9C)
SHEET = (0xFF, 0xFF, 0xFF)
SHEET_SHADE = (0xDD, 0xE2, 0xE8)
GLOBE = (0x22, 0x74, 0xD6)
GLOBE_DARK = (0x12, 0x3F, 0x80)
GRID = (0xE8, 0xF4, 0xFF)

ICO_SIZES = (48, 32, 24, 16)
PNG_SIZES = (16, 24, 32, 48, 64, 128, 256)


# --- shapes -----------------------------------------------------------------
# Each shape knows whether a point is inside it (for the rasteriser) and how
# to write itself as SVG, so the PNGs and the SVG come from one description.


class RoundRect:
    def __init__(self, x0, y0, x1, y1, r, colour, clip=None):
        self.x0, self.y0, self.x1, self.y1 = x0, y0, x1, y1
        self.r = min(r, (x1 - x0) / 2, (y1 - y0) / 2)
        self.colour, self.clip = colour, clip

    def bbox(self):
        return self.x0, self.y0, self.x1, self.y1

    def contains(self, x, y):
        if x < self.x0 or x > self.x1 or y < self.y0 or y > self.y1:
            return False
        r = self.r
        if r <= 0:
            return True
        dx = max(self.x0 + r - x, 0.0, x - (self.x1 - r))
        dy = max(self.y0 + r - y, 0.0, y - (self.y1 - r))
        return dx * dx + dy * dy <= r * r

    def svg(self):
        return '<rect x="%g" y="%g" width="%g" height="%g" rx="%g"' % (
            self.x0, self.y0, self.x1 - self.x0, self.y1 - self.y0, self.r)


class Ellipse:
    def __init__(self, cx, cy, rx, ry, colour, clip=None):
        self.cx, self.cy, self.rx, self.ry = cx, cy, rx, ry
        self.colour, self.clip = colour, clip

    def bbox(self):
        return self.cx - self.rx, self.cy - self.ry, self.cx + self.rx, self.cy + self.ry

    def contains(self, x, y):
        dx = (x - self.cx) / self.rx
        dy = (y - self.cy) / self.ry
        return dx * dx + dy * dy <= 1.0

    def svg(self):
        return '<ellipse cx="%g" cy="%g" rx="%g" ry="%g"' % (self.cx, self.cy, self.rx, self.ry)


class EllipseRing:
    """The band between two concentric ellipses: a meridian of the globe."""

    def __init__(self, cx, cy, rx, ry, width, colour, clip=None):
        self.outer = Ellipse(cx, cy, rx + width / 2, ry + width / 2, colour)
        self.inner = Ellipse(cx, cy, max(rx - width / 2, 0.01), max(ry - width / 2, 0.01), colour)
        self.colour, self.clip = colour, clip

    def bbox(self):
        return self.outer.bbox()

    def contains(self, x, y):
        return self.outer.contains(x, y) and not self.inner.contains(x, y)

    def svg(self):
        def arcs(e):
            return ('M%g %gA%g %g 0 1 0 %g %gA%g %g 0 1 0 %g %gZ' %
                    (e.cx - e.rx, e.cy, e.rx, e.ry, e.cx + e.rx, e.cy,
                     e.rx, e.ry, e.cx - e.rx, e.cy))
        return '<path fill-rule="evenodd" d="%s%s"' % (arcs(self.outer), arcs(self.inner))


class PixelMask:
    """Whole pixels of one colour, given as the cells of a character grid equal to `key`."""

    def __init__(self, x0, y0, rows, key, colour):
        self.x0, self.y0, self.rows, self.key = x0, y0, rows, key
        self.colour, self.clip = colour, None

    def bbox(self):
        return self.x0, self.y0, self.x0 + len(self.rows[0]), self.y0 + len(self.rows)

    def contains(self, x, y):
        i = int(math.floor(x - self.x0))
        j = int(math.floor(y - self.y0))
        return 0 <= j < len(self.rows) and 0 <= i < len(self.rows[j]) and self.rows[j][i] == self.key

    def svg(self):
        cells = ''.join('M%g %gh1v1h-1z' % (self.x0 + i, self.y0 + j)
                        for j, row in enumerate(self.rows)
                        for i, c in enumerate(row) if c == self.key)
        return '<path d="%s"' % cells


# At 16 px a drawn disc with grid lines turns to mush; this one is placed by hand.
GLOBE_16 = (
    "..dddd..",
    ".dbwwbd.",
    "dbwbbwbd",
    "dwwwwwwd",
    "dbwbbwbd",
    "dbwbbwbd",
    ".dbwwbd.",
    "..dddd..",
)

# --- layout -----------------------------------------------------------------


def layout(s):
    """The shapes of the s-pixel icon, back to front, in pixel coordinates."""
    big = s >= 48
    ow = max(1, round(s / 28))            # outline width
    bw = max(1, round(s * 0.06))          # visible rim of the board around the sheet

    bx0 = max(1, round(s * 0.07))
    bx1 = s - bx0
    by0 = round(s * 0.12)
    by1 = s - round(s * 0.03)
    br = max(1.5, s * 0.08)

    cw = round(s * 0.5)
    if (s - cw) % 2:
        cw += 1
    cx0 = (s - cw) // 2
    cx1 = cx0 + cw
    cy0 = by0 - max(1, round(s * 0.05))
    cy1 = by0 + max(3, round(s * 0.16))
    tw = round(s * 0.25)
    if (s - tw) % 2:
        tw += 1
    tx0 = (s - tw) // 2
    tx1 = tx0 + tw
    ty0 = 0 if s < 48 else round(s * 0.02)

    sx0, sx1 = bx0 + ow + bw, bx1 - ow - bw
    sy0, sy1 = by0 + ow + bw, by1 - ow - bw

    shapes = []
    # board: dark outline, then brown, then a lighter top-left edge on big sizes
    shapes.append(RoundRect(bx0, by0, bx1, by1, br, OUTLINE))
    shapes.append(RoundRect(bx0 + ow, by0 + ow, bx1 - ow, by1 - ow, br - ow, BOARD))
    if big:
        hw = max(1, round(s / 64))
        shapes.append(RoundRect(bx0 + ow, by0 + ow, bx1 - ow - hw, by1 - ow - hw,
                                br - ow, BOARD_LIGHT))
        shapes.append(RoundRect(bx0 + ow + hw, by0 + ow + hw, bx1 - ow, by1 - ow,
                                br - ow, BOARD))
    # sheet, with a shaded strip on its right and bottom on big sizes
    shapes.append(RoundRect(sx0, sy0, sx1, sy1, 0, SHEET))
    if big:
        sw = max(1, round(s / 48))
        shapes.append(RoundRect(sx1 - sw, sy0, sx1, sy1, 0, SHEET_SHADE))
        shapes.append(RoundRect(sx0, sy1 - sw, sx1, sy1, 0, SHEET_SHADE))

    # globe in the part of the sheet below the clip
    gtop = cy1 + (1 if s < 48 else round(s * 0.03))
    gbot = sy1 - (0 if s < 32 else round(s * 0.04))
    gw = sx1 - sx0 - (0 if s < 32 else 2 * round(s * 0.04))
    d = min(gbot - gtop, gw)
    gr = d / 2
    gcx = s / 2
    gcy = gtop + (gbot - gtop) / 2
    if s == 16:
        gx0 = int(gcx) - 4
        gy0 = int(round(gcy)) - 4
        for key, colour in (('d', GLOBE_DARK), ('b', GLOBE), ('w', GRID)):
            shapes.append(PixelMask(gx0, gy0, GLOBE_16, key, colour))
        return shapes + clip_shapes(s, ow, big, tx0, tx1, ty0, cx0, cx1, cy0, cy1)
    disc = Ellipse(gcx, gcy, gr, gr, GLOBE_DARK)
    shapes.append(disc)
    inner = Ellipse(gcx, gcy, gr - ow, gr - ow, GLOBE)
    shapes.append(inner)
    # Grid lines sit on whole pixels; small sizes get fewer of them so the
    # blue still shows between the lines.
    lw = max(1, round(s / 22)) if s < 48 else round(s / 30)

    def band(c):
        lo = math.floor(c - lw / 2 + 0.5) if s < 48 else c - lw / 2
        return lo, lo + lw

    y0, y1 = band(gcy)
    shapes.append(RoundRect(gcx - gr, y0, gcx + gr, y1, 0, GRID, clip=inner))
    if s >= 32:
        for k in (-1, 1):
            y0, y1 = band(gcy + k * gr * 0.5)
            shapes.append(RoundRect(gcx - gr, y0, gcx + gr, y1, 0, GRID, clip=inner))
    if s >= 24:
        x0, x1 = band(gcx)
        shapes.append(RoundRect(x0, gcy - gr, x1, gcy + gr, 0, GRID, clip=inner))
    mx = gr * 0.5
    if s < 48 and lw % 2:
        mx = math.floor(mx - 0.5) + 0.5  # the meridians' outer columns on whole pixels
    shapes.append(EllipseRing(gcx, gcy, mx, gr - ow, lw, GRID, clip=inner))

    return shapes + clip_shapes(s, ow, big, tx0, tx1, ty0, cx0, cx1, cy0, cy1)


def clip_shapes(s, ow, big, tx0, tx1, ty0, cx0, cx1, cy0, cy1):
    """The clip: a tab on top of a wider body, both outlined, over the sheet and board."""
    shapes = []
    shapes.append(RoundRect(tx0, ty0, tx1, cy1, max(1, s * 0.06), OUTLINE))
    shapes.append(RoundRect(cx0, cy0, cx1, cy1, max(1, s * 0.04), OUTLINE))
    shapes.append(RoundRect(tx0 + ow, ty0 + ow, tx1 - ow, cy1 - ow, max(0.5, s * 0.06 - ow), CLIP))
    shapes.append(RoundRect(cx0 + ow, cy0 + ow, cx1 - ow, cy1 - ow, max(0.5, s * 0.04 - ow), CLIP))
    if big:
        kw = max(1, round(s / 40))
        shapes.append(RoundRect(cx0 + ow, cy1 - ow - kw, cx1 - ow, cy1 - ow, 0, CLIP_SHADE))
        hr = s * 0.035
        shapes.append(Ellipse(s / 2, ty0 + ow + (cy0 - ty0) / 2 + hr * 0.2, hr, hr, OUTLINE))
    return shapes


# --- rasteriser -------------------------------------------------------------


def render(s, ss):
    """RGBA rows of the s-pixel icon, ss x ss samples per pixel."""
    n = s * ss
    buf = [None] * (n * n)
    for shape in layout(s):
        x0, y0, x1, y1 = shape.bbox()
        i0 = max(0, int(math.floor(x0 * ss)))
        i1 = min(n, int(math.ceil(x1 * ss)))
        j0 = max(0, int(math.floor(y0 * ss)))
        j1 = min(n, int(math.ceil(y1 * ss)))
        col, clip, inside = shape.colour, shape.clip, shape.contains
        for j in range(j0, j1):
            y = (j + 0.5) / ss
            row = j * n
            for i in range(i0, i1):
                x = (i + 0.5) / ss
                if inside(x, y) and (clip is None or clip.contains(x, y)):
                    buf[row + i] = col
    pixels = []
    area = ss * ss
    for py in range(s):
        line = []
        for px in range(s):
            r = g = b = a = 0
            for j in range(py * ss, py * ss + ss):
                row = j * n
                for i in range(px * ss, px * ss + ss):
                    c = buf[row + i]
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            if a:
                line.append((round(r / a), round(g / a), round(b / a), round(255 * a / area)))
            else:
                line.append((0, 0, 0, 0))
        pixels.append(line)
    return pixels


# --- writers ----------------------------------------------------------------


def png_bytes(pixels):
    h = len(pixels)
    w = len(pixels[0])
    raw = bytearray()
    for line in pixels:
        raw.append(0)
        for p in line:
            raw.extend(p)

    def chunk(tag, data):
        body = tag + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

    return (b'\x89PNG\r\n\x1a\n' +
            chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(bytes(raw), 9)) +
            chunk(b'IEND', b''))


def icon_image(pixels):
    """One icon image: 40-byte header, 24-bit colours, 1-bit AND mask; rows bottom-up."""
    s = len(pixels)
    xor_stride = (s * 3 + 3) & ~3
    and_stride = ((s + 31) // 32) * 4
    header = struct.pack('<IiiHHIIiiII', 40, s, 2 * s, 1, 24, 0,
                         (xor_stride + and_stride) * s, 0, 0, 0, 0)
    xor = bytearray()
    mask = bytearray()
    for line in reversed(pixels):
        row = bytearray()
        bits = bytearray(and_stride)
        for x, (r, g, b, a) in enumerate(line):
            if a >= 128:
                row.extend((b, g, r))
            else:
                row.extend((0, 0, 0))
                bits[x >> 3] |= 0x80 >> (x & 7)
        row.extend(b'\0' * (xor_stride - len(row)))
        xor.extend(row)
        mask.extend(bits)
    return header + bytes(xor) + bytes(mask)


def ico_bytes(images):
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in images:
        out += struct.pack('<BBBBHHII', s % 256, s % 256, 0, 0, 1, 24, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return out


def svg_text(s):
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
           % (s, s, s, s)]
    clips = {}
    body = []
    for shape in layout(s):
        attrs = ''
        if shape.clip is not None:
            key = id(shape.clip)
            if key not in clips:
                clips[key] = 'c%d' % len(clips)
                out.append('<clipPath id="%s">%s/></clipPath>' % (clips[key], shape.clip.svg()))
            attrs = ' clip-path="url(#%s)"' % clips[key]
        body.append('%s fill="#%02x%02x%02x"%s/>' % ((shape.svg(),) + shape.colour + (attrs,)))
    return '\n'.join(out + body + ['</svg>', ''])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = 'w' if isinstance(data, str) else 'wb'
    with open(path, mode) as f:
        f.write(data)


def main():
    rendered = {}
    for s in PNG_SIZES:
        rendered[s] = render(s, 8 if s <= 64 else 4)
        write(os.path.join(HERE, 'hicolor', '%dx%d' % (s, s), 'apps', 'kumoyari.png'),
              png_bytes(rendered[s]))
    write(os.path.join(APP, 'kumoyari.ico'),
          ico_bytes([(s, icon_image(rendered[s])) for s in ICO_SIZES]))
    write(os.path.join(HERE, 'hicolor', 'scalable', 'apps', 'kumoyari.svg'), svg_text(256))
    return 0


if __name__ == '__main__':
    sys.exit(main())
