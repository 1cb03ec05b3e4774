#!/usr/bin/python3
"""Builds "QUELT Display", the squared display face of the brand, from the pixel grid below.

The glyphs are drawn on a grid of 100-unit cells: seven rows above the baseline (cap height
700) and two below it (descenders). Each glyph's filled cells are merged into clean outlines,
so the font has no overlapping contours. The output is an OpenType font with CFF outlines and
pair kerning; it is committed, so building the front end needs no Python.

Usage: /usr/bin/python3 scripts/make_display_font.py [OUTPUT.otf]  (Debian's python3-fonttools)
"""

import sys
from pathlib import Path

from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen

CELL = 100
SIDE_BEARING = 50
UNITS_PER_EM = 1000
ASCENT = 800
DESCENT = 200
CAP_ROWS = 7  # rows 0..6 stand on the baseline; rows 7 and 8 hang below it
FIXED_TIMESTAMP = 3_786_912_000  # 2024-01-01 in the font epoch (1904): reproducible output

# Rows from the top. Capitals, digits and most punctuation use rows 0-6; lower case letters put
# their x-height at rows 2-6 and descenders in rows 7-8. "." is empty, anything else is ink.
GLYPHS = {
    "A": ["#####", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "B": ["####.", "#...#", "#...#", "#####", "#...#", "#...#", "#####"],
    "C": ["#####", "#....", "#....", "#....", "#....", "#....", "#####"],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "G": ["#####", "#....", "#....", "#.###", "#...#", "#...#", "#####"],
    "H": ["#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "I": ["###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"],
    "J": ["....#", "....#", "....#", "....#", "....#", "#...#", "#####"],
    "K": ["#...#", "#..#.", "#.#..", "###..", "#..#.", "#...#", "#...#"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "N": ["#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"],
    "O": ["#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"],
    "P": ["#####", "#...#", "#...#", "#####", "#....", "#....", "#...."],
    "Q": ["#####", "#...#", "#...#", "#...#", "#.#.#", "#..#.", "###.#"],
    "R": ["#####", "#...#", "#...#", "#####", "#..#.", "#...#", "#...#"],
    "S": ["#####", "#....", "#....", "#####", "....#", "....#", "#####"],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "W": ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", "#####"],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
    "Y": ["#...#", "#...#", "#...#", "#####", "..#..", "..#..", "..#.."],
    "Z": ["#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"],
    "a": ["....", "....", "####", "...#", "####", "#..#", "####"],
    "b": ["#...", "#...", "####", "#..#", "#..#", "#..#", "####"],
    "c": ["....", "....", "####", "#...", "#...", "#...", "####"],
    "d": ["...#", "...#", "####", "#..#", "#..#", "#..#", "####"],
    "e": ["....", "....", "####", "#..#", "####", "#...", "####"],
    "f": [".###", ".#..", "####", ".#..", ".#..", ".#..", ".#.."],
    "g": ["....", "....", "####", "#..#", "#..#", "#..#", "####", "...#", "####"],
    "h": ["#...", "#...", "####", "#..#", "#..#", "#..#", "#..#"],
    "i": ["#", ".", "#", "#", "#", "#", "#"],
    "j": [".#", "..", ".#", ".#", ".#", ".#", ".#", ".#", "##"],
    "k": ["#...", "#...", "#..#", "#.#.", "##..", "#.#.", "#..#"],
    "l": ["#", "#", "#", "#", "#", "#", "#"],
    "m": [".....", ".....", "#####", "#.#.#", "#.#.#", "#.#.#", "#.#.#"],
    "n": ["....", "....", "####", "#..#", "#..#", "#..#", "#..#"],
    "o": ["....", "....", "####", "#..#", "#..#", "#..#", "####"],
    "p": ["....", "....", "####", "#..#", "#..#", "#..#", "####", "#...", "#..."],
    "q": ["....", "....", "####", "#..#", "#..#", "#..#", "####", "...#", "...#"],
    "r": ["...", "...", "###", "#..", "#..", "#..", "#.."],
    "s": ["....", "....", "####", "#...", "####", "...#", "####"],
    "t": ["#..", "#..", "###", "#..", "#..", "#..", "###"],
    "u": ["....", "....", "#..#", "#..#", "#..#", "#..#", "####"],
    "v": [".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "w": [".....", ".....", "#...#", "#.#.#", "#.#.#", "#.#.#", "#####"],
    "x": [".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"],
    "y": ["....", "....", "#..#", "#..#", "#..#", "#..#", "####", "...#", "####"],
    "z": ["....", "....", "####", "..#.", ".#..", "#...", "####"],
    "0": ["#####", "#...#", "#..##", "#.#.#", "##..#", "#...#", "#####"],
    "1": ["##.", ".#.", ".#.", ".#.", ".#.", ".#.", "###"],
    "2": ["#####", "....#", "....#", "#####", "#....", "#....", "#####"],
    "3": ["#####", "....#", "....#", ".####", "....#", "....#", "#####"],
    "4": ["#...#", "#...#", "#...#", "#####", "....#", "....#", "....#"],
    "5": ["#####", "#....", "#....", "####.", "....#", "....#", "####."],
    "6": ["#####", "#....", "#....", "#####", "#...#", "#...#", "#####"],
    "7": ["#####", "....#", "....#", "...#.", "..#..", "..#..", "..#.."],
    "8": ["#####", "#...#", "#...#", "#####", "#...#", "#...#", "#####"],
    "9": ["#####", "#...#", "#...#", "#####", "....#", "....#", "#####"],
    "'": ["#", "#", ".", ".", ".", ".", "."],
    ",": [".", ".", ".", ".", ".", "#", "#", "#"],
    "-": ["...", "...", "...", "###", "...", "...", "..."],
    ".": [".", ".", ".", ".", ".", ".", "#"],
    "/": ["....#", "....#", "...#.", "..#..", ".#...", "#....", "#...."],
    ":": [".", ".", "#", ".", ".", "#", "."],
}

GLYPH_NAMES = {
    " ": "space", "'": "quotesingle", ",": "comma", "-": "hyphen", ".": "period",
    "/": "slash", ":": "colon", "0": "zero", "1": "one", "2": "two", "3": "three",
    "4": "four", "5": "five", "6": "six", "7": "seven", "8": "eight", "9": "nine",
}
SPACE_ADVANCE = 400

# A few pairs whose squared shapes leave visible holes; the rest space evenly by construction.
KERNING = [
    ("T", "A", -100), ("A", "T", -100), ("L", "T", -100), ("Y", "A", -100), ("A", "Y", -100),
    ("P", "A", -50), ("F", "A", -50), ("T", "a", -100), ("T", "o", -100), ("T", "e", -100),
    ("V", "A", -50), ("A", "V", -50),
]


def glyph_name(char):
    return GLYPH_NAMES.get(char, char)


def filled_cells(rows):
    return {(r, c) for r, row in enumerate(rows) for c, ink in enumerate(row) if ink != "."}


def cell_corners(r, c):
    """The cell's corners counter-clockwise (font y grows upwards), in grid units."""
    top = CAP_ROWS - r
    return [(c, top - 1), (c + 1, top - 1), (c + 1, top), (c, top)]


def outline(cells):
    """Merges filled cells into closed contours, filled area on the left of every edge.

    Edges shared by two filled cells cancel. Where two cells touch only at a corner, the walk
    turns left so that each contour hugs its own cells and no contour crosses itself.
    """
    edges = set()
    for r, c in cells:
        corners = cell_corners(r, c)
        for i in range(4):
            edge = (corners[i], corners[(i + 1) % 4])
            reverse = (edge[1], edge[0])
            if reverse in edges:
                edges.remove(reverse)
            else:
                edges.add(edge)
    outgoing = {}
    for start, end in edges:
        outgoing.setdefault(start, []).append(end)

    def turn_rank(came_from, at, going_to):
        incoming = (at[0] - came_from[0], at[1] - came_from[1])
        outgoing_dir = (going_to[0] - at[0], going_to[1] - at[1])
        cross = incoming[0] * outgoing_dir[1] - incoming[1] * outgoing_dir[0]
        return -cross  # a left turn has a positive cross product: rank it first

    contours = []
    while edges:
        start, end = min(edges)
        edges.remove((start, end))
        outgoing[start].remove(end)
        points = [start]
        previous, current = start, end
        while current != start:
            points.append(current)
            choices = sorted(outgoing[current], key=lambda p: turn_rank(previous, current, p))
            following = choices[0]
            outgoing[current].remove(following)
            edges.remove((current, following))
            previous, current = current, following
        contours.append(drop_collinear(points))
    return contours


def drop_collinear(points):
    kept = []
    count = len(points)
    for i, point in enumerate(points):
        before = points[i - 1]
        after = points[(i + 1) % count]
        cross = (point[0] - before[0]) * (after[1] - point[1]) - (point[1] - before[1]) * (
            after[0] - point[0]
        )
        if cross != 0:
            kept.append(point)
    return kept


def draw(rows, pen):
    for contour in outline(filled_cells(rows)):
        first, *rest = contour
        pen.moveTo((SIDE_BEARING + first[0] * CELL, first[1] * CELL))
        for x, y in rest:
            pen.lineTo((SIDE_BEARING + x * CELL, y * CELL))
        pen.closePath()


def build(output):
    chars = [" "] + sorted(GLYPHS, key=ord)
    order = [".notdef"] + [glyph_name(ch) for ch in chars]
    builder = FontBuilder(UNITS_PER_EM, isTTF=False)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap({ord(ch): glyph_name(ch) for ch in chars})

    charstrings = {}
    metrics = {}
    notdef = T2CharStringPen(500, None)
    for x0, y0, x1, y1 in ((50, 0, 450, 700), (150, 100, 350, 600)):
        notdef.moveTo((x0, y0))
        notdef.lineTo((x1, y0) if x0 == 50 else (x0, y1))
        notdef.lineTo((x1, y1))
        notdef.lineTo((x0, y1) if x0 == 50 else (x1, y0))
        notdef.closePath()
    charstrings[".notdef"] = notdef.getCharString()
    metrics[".notdef"] = (500, 50)
    for ch in chars:
        name = glyph_name(ch)
        if ch == " ":
            pen = T2CharStringPen(SPACE_ADVANCE, None)
            charstrings[name] = pen.getCharString()
            metrics[name] = (SPACE_ADVANCE, 0)
            continue
        rows = GLYPHS[ch]
        width = max(len(row) for row in rows)
        advance = width * CELL + 2 * SIDE_BEARING
        pen = T2CharStringPen(advance, None)
        draw(rows, pen)
        charstrings[name] = pen.getCharString()
        metrics[name] = (advance, SIDE_BEARING)

    builder.setupCFF(
        "QUELTDisplay-Regular",
        {"FullName": "QUELT Display Regular", "FamilyName": "QUELT Display", "Weight": "Regular"},
        charstrings,
        {},
    )
    builder.setupHorizontalMetrics(metrics)
    builder.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT)
    builder.setupNameTable(
        {
            "familyName": "QUELT Display",
            "styleName": "Regular",
            "uniqueFontIdentifier": "QUELTDisplay-Regular;0.100",
            "fullName": "QUELT Display Regular",
            "psName": "QUELTDisplay-Regular",
            "version": "Version 0.100",
        }
    )
    builder.setupOS2(
        usWeightClass=400,
        usWidthClass=5,
        sTypoAscender=ASCENT,
        sTypoDescender=-DESCENT,
        sTypoLineGap=0,
        usWinAscent=ASCENT,
        usWinDescent=DESCENT,
        sxHeight=500,
        sCapHeight=700,
        fsType=0,
        achVendID="QULT",
    )
    builder.setupPost()
    builder.setupHead(unitsPerEm=UNITS_PER_EM, fontRevision=0.1, created=FIXED_TIMESTAMP,
                      modified=FIXED_TIMESTAMP)
    pairs = "\n".join(f"  pos {glyph_name(a)} {glyph_name(b)} {value};" for a, b, value in KERNING)
    addOpenTypeFeaturesFromString(builder.font, f"feature kern {{\n{pairs}\n}} kern;\n")
    builder.font["head"].modified = FIXED_TIMESTAMP
    builder.save(output)


if __name__ == "__main__":
    default = Path(__file__).resolve().parent.parent / "src/assets/QUELTDisplay-Regular.otf"
    build(sys.argv[1] if len(sys.argv) > 1 else str(default))
