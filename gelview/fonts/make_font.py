#!/usr/bin/env python3
# Cuts DejaVu Sans down to printable ASCII and renames it "Tavo Gel Sans" for
# the gel picture. Usage: make_font.py SOURCE.ttf TARGET.ttf
import sys
from fontTools import subset
from fontTools.ttLib import TTFont
src, dst = sys.argv[1], sys.argv[2]
opts = subset.Options()
opts.hinting = True
opts.layout_features = []
opts.name_IDs = ['*']
opts.name_languages = ['*']
opts.notdef_outline = True
opts.glyph_names = False
f = TTFont(src)
s = subset.Subsetter(opts)
s.populate(unicodes=range(0x20, 0x7f))
s.subset(f)
name = f['name']
for rec in list(name.names):
    if rec.nameID in (1, 16):
        rec.string = 'Tavo Gel Sans'
    elif rec.nameID in (4,):
        rec.string = 'Tavo Gel Sans'
    elif rec.nameID == 6:
        rec.string = 'TavoGelSans'
    elif rec.nameID == 3:
        rec.string = 'Tavo Gel Sans (subset of DejaVu Sans 2.37)'
f.save(dst)
print("wrote", dst)
