#!/usr/bin/python3
"""Builds the product font family "VYR Sans" from Debian's Inter faces.

For each of Regular, Medium and Bold: the CFF outlines become TrueType
quadratic outlines, the em is rescaled to 2048 units, everything horizontal
(outlines, advances, side bearings, kerning, mark anchors, carets) is narrowed
to 92 % of its width, and the names become "VYR Sans". The faces keep their
substitution, positioning and definition tables and the typeface's copyright
and licence (SIL Open Font License 1.1) name records.

It also writes the C++ source that compiles the three faces into the program
as read-only data (an .incbin per face). The source names each face's SHA-256
so that a compiler cache sees a new source whenever a face changes.

Usage: build_vyr_sans.py --src DIR --out DIR --cpp FILE
"""

import argparse
import hashlib
import multiprocessing
import os
import sys

from fontTools.misc.fixedTools import otRound
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.scaleUpem import ScalerVisitor
from fontTools.ttLib.ttVisitor import TTVisitor
import fontTools.ttLib as ttLib
import fontTools.ttLib.tables.otTables as otTables

FAMILY = "VYR Sans"
WIDTH = 0.92
UPEM = 2048
# (style, OS/2 weight class, source file, symbol in the program)
FACES = [
    ("Regular", 400, "Inter-Regular.otf", "vyr_sans_regular"),
    ("Medium", 500, "Inter-Medium.otf", "vyr_sans_medium"),
    ("Bold", 700, "Inter-Bold.otf", "vyr_sans_bold"),
]
# Characters the program draws as symbols; the build fails when one is missing.
REQUIRED = "−·•…↑↓‹›«→●—×✕▾▸⇅" + "Поврзи се" + "Anslut"


class Narrower(TTVisitor):
    """Scales every horizontal quantity outside the outlines by one factor."""

    def __init__(self, factor):
        self.factor = factor

    def scale(self, v):
        return otRound(v * self.factor)


@Narrower.register_attrs(
    (
        (ttLib.getTableClass("hhea"), ("caretOffset",)),
        (
            ttLib.getTableClass("OS/2"),
            ("ySubscriptXSize", "ySubscriptXOffset", "ySuperscriptXSize", "ySuperscriptXOffset"),
        ),
        (otTables.ValueRecord, ("XAdvance", "XPlacement")),
        (otTables.Anchor, ("XCoordinate",)),
        (otTables.CaretValue, ("Coordinate",)),
    )
)
def visit(visitor, obj, attr, value):
    setattr(obj, attr, visitor.scale(value))


@Narrower.register_attr(ttLib.getTableClass("hmtx"), "metrics")
def visit(visitor, obj, attr, metrics):
    # Side bearings are set again from the narrowed outlines afterwards.
    for g in metrics:
        advance, lsb = metrics[g]
        metrics[g] = visitor.scale(advance), lsb
    return False


@Narrower.register_attr(ttLib.getTableClass("glyf"), "glyphs")
def visit(visitor, obj, attr, glyphs):
    return False  # the outlines are narrowed while they are converted


class Rescaler(ScalerVisitor):
    """Changes the em of everything but the outlines, which are converted at the new size."""


@Rescaler.register_attr(ttLib.getTableClass("glyf"), "glyphs")
def visit(visitor, obj, attr, glyphs):
    return False


def to_truetype(font, x_scale, y_scale):
    """Replaces the CFF outlines with quadratic TrueType ones, scaled on each axis."""
    order = font.getGlyphOrder()
    glyph_set = font.getGlyphSet()
    glyphs = {}
    for name in order:
        tt_pen = TTGlyphPen(None)
        pen = TransformPen(Cu2QuPen(tt_pen, max_err=1.0, reverse_direction=True), (x_scale, 0, 0, y_scale, 0, 0))
        glyph_set[name].draw(pen)
        glyphs[name] = tt_pen.glyph()
    del font["CFF "]
    if "VORG" in font:
        del font["VORG"]
    font["loca"] = newTable("loca")
    glyf = font["glyf"] = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = glyphs
    glyf.compile(font)

    maxp = font["maxp"] = newTable("maxp")
    maxp.tableVersion = 0x00010000
    maxp.maxZones = 1
    for field in (
        "maxTwilightPoints",
        "maxStorage",
        "maxFunctionDefs",
        "maxInstructionDefs",
        "maxStackElements",
        "maxSizeOfInstructions",
    ):
        setattr(maxp, field, 0)
    maxp.maxComponentElements = max(
        (len(g.components) for g in glyphs.values() if g.isComposite()), default=0
    )
    maxp.compile(font)

    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = order
    font.sfntVersion = "\000\001\000\000"
    font["head"].glyphDataFormat = 0


def set_side_bearings(font):
    glyf = font["glyf"]
    hmtx = font["hmtx"]
    for name in font.getGlyphOrder():
        g = glyf[name]
        g.recalcBounds(glyf)
        advance, _ = hmtx[name]
        hmtx[name] = (advance, getattr(g, "xMin", 0))


def set_names(font, style, weight):
    name = font["name"]
    keep = {0, 7, 8, 9, 11, 12, 13, 14}  # copyright, maker, designer, URLs, licence
    name.names = [n for n in name.names if n.nameID in keep]
    version = "%.3f" % font["head"].fontRevision
    ps_family = FAMILY.replace(" ", "")
    legacy_family = FAMILY if style in ("Regular", "Bold") else "%s %s" % (FAMILY, style)
    legacy_style = style if style in ("Regular", "Bold") else "Regular"
    records = {
        1: legacy_family,
        2: legacy_style,
        3: "%s;%s-%s" % (version, ps_family, style),
        4: "%s %s" % (FAMILY, style),
        5: "Version %s" % version,
        6: "%s-%s" % (ps_family, style),
        16: FAMILY,
        17: style,
    }
    for name_id, text in records.items():
        name.setName(text, name_id, 3, 1, 0x409)
        name.setName(text, name_id, 1, 0, 0)
    os2 = font["OS/2"]
    os2.usWeightClass = weight
    os2.fsSelection &= ~0b1100001  # italic, bold, regular bits, set again below
    if style == "Bold":
        os2.fsSelection |= 1 << 5
        font["head"].macStyle = 1
    else:
        if style == "Regular":
            os2.fsSelection |= 1 << 6
        font["head"].macStyle = 0
    os2.achVendID = "VYR "


def draw_into(font, pen, name, transform):
    glyf = font["glyf"]
    glyf[name].draw(TransformPen(pen, transform), glyf)


def add_glyph(font, codepoint, name, draw, advance):
    """Adds a glyph drawn by draw(pen) and maps codepoint to it."""
    pen = TTGlyphPen(None)
    draw(pen)
    glyf = font["glyf"]
    order = font.getGlyphOrder() + [name]
    font.setGlyphOrder(order)
    glyf.glyphOrder = order
    glyf[name] = pen.glyph()
    font["post"].glyphOrder = order
    font["hmtx"][name] = (otRound(advance), 0)
    for table in font["cmap"].tables:
        if table.isUnicode():
            table.cmap[codepoint] = name


def bounds(font, name):
    g = font["glyf"][name]
    g.recalcBounds(font["glyf"])
    return g.xMin, g.yMin, g.xMax, g.yMax


def add_symbols(font):
    """Symbols the program draws that the typeface lacks, made from its own
    shapes: the heavy cross from the multiplication sign, the small
    triangles of an expander from the large ones, and the up-down arrows
    from the up and the down arrow side by side."""
    cmap = font.getBestCmap()
    hmtx = font["hmtx"]

    def glyph_of(cp):
        return cmap[cp]

    times = glyph_of(0xD7)
    add_glyph(font, 0x2715, "uni2715", lambda pen: draw_into(font, pen, times, (1, 0, 0, 1, 0, 0)), hmtx[times][0])

    for small, big in ((0x25BE, 0x25BC), (0x25B8, 0x25B6)):
        source = glyph_of(big)
        x0, y0, x1, y1 = bounds(font, source)
        advance = hmtx[source][0]
        k = 0.7
        new_advance = advance * k
        # Scaled about the middle of its height, centred in the narrower advance.
        dx = (new_advance - (x1 - x0) * k) / 2 - x0 * k
        dy = (y0 + y1) / 2 * (1 - k)
        add_glyph(
            font,
            small,
            "uni%04X" % small,
            lambda pen, source=source, dx=dx, dy=dy: draw_into(font, pen, source, (k, 0, 0, k, dx, dy)),
            new_advance,
        )

    up, down = glyph_of(0x2191), glyph_of(0x2193)
    ux0, _, ux1, _ = bounds(font, up)
    shift = (ux1 - ux0) * 0.8  # the down arrow close beside the up arrow

    def both(pen):
        draw_into(font, pen, up, (1, 0, 0, 1, 0, 0))
        draw_into(font, pen, down, (1, 0, 0, 1, shift, 0))

    add_glyph(font, 0x21C5, "uni21C5", both, hmtx[up][0] + shift)


def build_face(src, style, weight):
    font = TTFont(src)
    em = UPEM / font["head"].unitsPerEm
    to_truetype(font, em * WIDTH, em)
    if em != 1:
        Rescaler(em).visit(font)
    Narrower(WIDTH).visit(font)
    add_symbols(font)
    set_side_bearings(font)
    font["OS/2"].recalcAvgCharWidth(font)
    set_names(font, style, weight)
    cmap = font.getBestCmap()
    missing = [c for c in REQUIRED if c != " " and ord(c) not in cmap]
    if missing:
        raise SystemExit("build_vyr_sans: %s lacks %s" % (src, " ".join("U+%04X" % ord(c) for c in missing)))
    return font


def write_cpp(path, built):
    lines = [
        "// Generated by tools/fonts/build_vyr_sans.py: the VYR Sans faces as read-only data.",
    ]
    for symbol, file, digest in built:
        lines.append("// %s sha256 %s" % (os.path.basename(file), digest))
    lines.append("#include <cstddef>")
    lines.append('__asm__(".section .rodata.vyr_sans,\\"a\\",@progbits\\n"')
    for symbol, file, _ in built:
        esc = file.replace("\\", "\\\\").replace('"', '\\\\\\"')
        lines.append('        ".balign 16\\n.globl %s_data\\n%s_data:\\n"' % (symbol, symbol))
        lines.append('        ".incbin \\"%s\\"\\n"' % esc)
        lines.append('        ".globl %s_end\\n%s_end:\\n"' % (symbol, symbol))
    lines.append('        ".previous\\n");')
    lines.append('extern "C" {')
    for symbol, _, _ in built:
        lines.append("extern const unsigned char %s_data[];" % symbol)
        lines.append("extern const unsigned char %s_end[];" % symbol)
    lines.append("}")
    lines.append("namespace gui::vyrsans_embedded {")
    for symbol, _, _ in built:
        lines.append("const unsigned char* %s_begin() { return %s_data; }" % (symbol, symbol))
        lines.append(
            "std::size_t %s_size() { return static_cast<std::size_t>(%s_end - %s_data); }" % (symbol, symbol, symbol)
        )
    lines.append("}  // namespace gui::vyrsans_embedded")
    text = "\n".join(lines) + "\n"
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def build_one(job):
    src, out_dir, style, weight, file, symbol = job
    font = build_face(os.path.join(src, file), style, weight)
    out = os.path.abspath(os.path.join(out_dir, "VYRSans-%s.ttf" % style))
    tmp = out + ".tmp"
    font.save(tmp)
    os.replace(tmp, out)
    with open(out, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    return symbol, out, digest


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--src", required=True, help="folder with Inter-{Regular,Medium,Bold}.otf")
    ap.add_argument("--out", required=True, help="folder for the built faces")
    ap.add_argument("--cpp", required=True, help="C++ source to write")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    jobs = [(args.src, args.out) + face for face in FACES]
    with multiprocessing.Pool(min(len(jobs), os.cpu_count() or 1)) as pool:
        built = pool.map(build_one, jobs)
    write_cpp(args.cpp, built)
    return 0


if __name__ == "__main__":
    sys.exit(main())
