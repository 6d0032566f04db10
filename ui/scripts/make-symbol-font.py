#!/usr/bin/python3
"""Writes ui/public/relaydeck-symbols.woff2, the panel's own font for the few
symbols its texts use: the ideographic space U+3000 ("●　Transmitir a todas",
the telemetry lines) and ● ■ ▣ ↗ × ·. Systems without a CJK font draw U+3000
as a box in WebKitGTK; with this font (loaded through @font-face with a
unicode-range, so every other character keeps the system's font) the texts
look the same everywhere. The glyphs are drawn here, so the font carries no
other font's outlines or licence.

Needs Debian's python3-fonttools and python3-brotli (scripts/setup installs
them with the test packages). The output is deterministic; run it again after
changing a glyph and commit both files:

    /usr/bin/python3 ui/scripts/make-symbol-font.py [OUTPUT]
"""

import math
import pathlib
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UPM = 1000
ASCENT, DESCENT = 900, -250
AXIS = 300  # the symbols' vertical centre, near the middle of the lower-case letters
OUT = pathlib.Path(__file__).resolve().parent.parent / "public" / "relaydeck-symbols.woff2"


def polygon(pen, points):
    """One closed contour, clockwise (TrueType's filled direction)."""
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def circle(cx, cy, r, clockwise=True, steps=64):
    pts = [
        (round(cx + r * math.cos(2 * math.pi * k / steps)), round(cy + r * math.sin(2 * math.pi * k / steps)))
        for k in range(steps)
    ]
    return pts[::-1] if clockwise else pts


def rect(x0, y0, x1, y1, clockwise=True):
    pts = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
    return pts if clockwise else pts[::-1]


def stroke(ax, ay, bx, by, half):
    """A straight bar of width 2 * half from A to B (clockwise)."""
    length = math.hypot(bx - ax, by - ay)
    nx, ny = -(by - ay) / length * half, (bx - ax) / length * half
    pts = [(ax + nx, ay + ny), (bx + nx, by + ny), (bx - nx, by - ny), (ax - nx, ay - ny)]
    pts = [(round(x), round(y)) for x, y in pts]
    # Clockwise: the signed area (shoelace) is negative in y-up coordinates.
    area = sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(pts, pts[1:] + pts[:1]))
    return pts if area < 0 else pts[::-1]


def glyph(contours):
    pen = TTGlyphPen(None)
    for c in contours:
        polygon(pen, c)
    return pen.glyph()


# name: (code point, advance, contours)
GLYPHS = {
    "uni3000": (0x3000, 1000, []),  # ideographic space: one em of nothing
    "uni25CF": (0x25CF, 760, [circle(380, AXIS, 290)]),  # ●
    "uni25A0": (0x25A0, 760, [rect(90, AXIS - 290, 670, AXIS + 290)]),  # ■
    "uni25A3": (  # ▣: a frame around a smaller filled square
        0x25A3,
        760,
        [
            rect(90, AXIS - 290, 670, AXIS + 290),
            rect(150, AXIS - 230, 610, AXIS + 230, clockwise=False),
            rect(220, AXIS - 160, 540, AXIS + 160),
        ],
    ),
    "uni2197": (  # ↗: a diagonal shaft and the corner of its head
        0x2197,
        840,
        [
            stroke(130, AXIS - 250, 650, AXIS + 270, 45),
            [(330, AXIS + 300), (700, AXIS + 300), (700, AXIS - 70), (620, AXIS - 70), (620, AXIS + 220),
             (330, AXIS + 220)][::-1],
        ],
    ),
    "multiply": (  # ×
        0x00D7,
        760,
        [stroke(170, AXIS - 210, 590, AXIS + 210, 42), stroke(170, AXIS + 210, 590, AXIS - 210, 42)],
    ),
    "periodcentered": (0x00B7, 320, [circle(160, AXIS, 70)]),  # ·
}


def main(out):
    order = [".notdef"] + list(GLYPHS)
    fb = FontBuilder(UPM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({code: name for name, (code, _, _) in GLYPHS.items()})
    glyphs = {".notdef": glyph([])}
    metrics = {".notdef": (500, 0)}
    for name, (_, advance, contours) in GLYPHS.items():
        g = glyph(contours)
        glyphs[name] = g
        metrics[name] = (advance, 0)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (adv, getattr(glyphs[n], "xMin", 0)) for n, (adv, _) in metrics.items()})
    fb.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
    fb.setupNameTable({"familyName": "Relaydeck Symbols", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=DESCENT, usWinAscent=ASCENT, usWinDescent=-DESCENT)
    fb.setupPost()
    fb.setupHead(unitsPerEm=UPM)
    # Fixed dates: the same glyphs always make the same bytes.
    fb.font["head"].created = fb.font["head"].modified = 0
    fb.font.flavor = "woff2"
    fb.save(str(out))
    print(f"{out} ({out.stat().st_size} bytes)")


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else OUT)
