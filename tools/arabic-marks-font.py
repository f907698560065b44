#!/usr/bin/env python3
"""Derives the Arabic face of Alexandria whose marks sit right in WebKitGTK.

    tools/arabic-marks-font.py SOURCE.woff2 OUT.woff2

The web engine drops the vertical offsets that mark positioning gives each
glyph, and lifts a whole run by the offset of its first glyph: a tanween on a
final alef ("شكراً") raised its word above the line, and any other mark sat at
the height its outline was drawn at, inside a tall letter. This face moves
that vertical placement out of positioning: for each mark and each group of
bases that lift it by the same amount, a copy of the mark drawn that much
higher is substituted after those bases (a contextual lookup run with the
required ligatures), and its anchors are raised with it, so engines that do
apply the offsets place it exactly where the font's designer did. Needs
python3-fonttools and python3-brotli (Debian).
"""
import copy
import re
import sys

from fontTools.otlLib.builder import buildCoverage
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import otTables as ot

# The harakat, tanween, shadda, sukun, madda, hamza above and below and the
# superscript alef: the marks of everyday text.
# The font's ligatures of them (shadda with a vowel) are named by their parts.
MARKS = [*range(0x064B, 0x0656), 0x0670]
MARK_LIGATURE = re.compile(r'^uni(06(4[B-F]|5[0-5]|70))+$')
STEP = 20  # font units: bases whose lift rounds to the same step share a copy
SMALLEST = 30  # lifts below this are left to the engine


def mark_lifts(gpos):
    """{mark: {base: lift}} from the mark-to-base and mark-to-ligature
    lookups of the 'mark' feature, the first lookup that pairs them winning
    (a ligature's lift is its last component's)."""
    indices = sorted({i for record in gpos.FeatureList.FeatureRecord if record.FeatureTag == 'mark'
                      for i in record.Feature.LookupListIndex})
    lifts = {}
    for index in indices:
        lookup = gpos.LookupList.Lookup[index]
        for sub in lookup.SubTable:
            marks = sub.MarkCoverage.glyphs
            if lookup.LookupType == 4:
                bases = [(glyph, record.BaseAnchor) for glyph, record in zip(sub.BaseCoverage.glyphs, sub.BaseArray.BaseRecord)]
            elif lookup.LookupType == 5:
                bases = [(glyph, attach.ComponentRecord[-1].LigatureAnchor)
                         for glyph, attach in zip(sub.LigatureCoverage.glyphs, sub.LigatureArray.LigatureAttach)]
            else:
                continue
            for mark, record in zip(marks, sub.MarkArray.MarkRecord):
                for base, anchors in bases:
                    anchor = anchors[record.Class]
                    if anchor is not None and record.MarkAnchor is not None:
                        lifts.setdefault(mark, {}).setdefault(base, anchor.YCoordinate - record.MarkAnchor.YCoordinate)
    return lifts


def raised_glyph(glyph, lift, glyf):
    raised = copy.deepcopy(glyph)
    if raised.isComposite():
        for component in raised.components:
            component.y += lift
    elif raised.numberOfContours > 0:
        raised.coordinates.translate((0, lift))
    raised.recalcBounds(glyf)
    return raised


def raised_anchor(anchor, lift):
    raised = copy.deepcopy(anchor)
    raised.YCoordinate += lift
    return raised


def add_copies(font, copies):
    """Adds each copy (name, mark, lift) as a glyph, in the mark's classes and
    in every mark positioning record of the mark, anchors raised."""
    glyf, hmtx, gvar = font['glyf'], font['hmtx'], font['gvar']
    gdef = font['GDEF'].table
    hvar = font['HVAR'].table if 'HVAR' in font else None
    order = font.getGlyphOrder() + [name for name, _, _ in copies]
    font.setGlyphOrder(order)
    glyf.setGlyphOrder(order)
    for name, mark, lift in copies:
        glyf[name] = raised_glyph(glyf[mark], lift, glyf)
        hmtx[name] = hmtx[mark]
        gvar.variations[name] = copy.deepcopy(gvar.variations.get(mark, []))
        if hvar is not None:
            for mapping in (hvar.AdvWidthMap, hvar.LsbMap, hvar.RsbMap):
                if mapping is not None and mark in mapping.mapping:
                    mapping.mapping[name] = mapping.mapping[mark]
        gdef.GlyphClassDef.classDefs[name] = gdef.GlyphClassDef.classDefs.get(mark, 3)
        if gdef.MarkAttachClassDef is not None and mark in gdef.MarkAttachClassDef.classDefs:
            gdef.MarkAttachClassDef.classDefs[name] = gdef.MarkAttachClassDef.classDefs[mark]
        if getattr(gdef, 'MarkGlyphSetsDef', None) is not None:
            for coverage in gdef.MarkGlyphSetsDef.Coverage:
                if mark in coverage.glyphs:
                    coverage.glyphs.append(name)
    for lookup in font['GPOS'].table.LookupList.Lookup:
        for sub in lookup.SubTable:
            if lookup.LookupType in (4, 5):
                coverage, records, role = sub.MarkCoverage, sub.MarkArray.MarkRecord, 'MarkAnchor'
            elif lookup.LookupType == 6:
                coverage, records, role = sub.Mark1Coverage, sub.Mark1Array.MarkRecord, 'MarkAnchor'
            else:
                continue
            for name, mark, lift in copies:
                if mark in coverage.glyphs:
                    record = copy.deepcopy(records[coverage.glyphs.index(mark)])
                    setattr(record, role, raised_anchor(getattr(record, role), lift))
                    coverage.glyphs.append(name)
                    records.append(record)
            if lookup.LookupType in (4, 5):
                sub.MarkArray.MarkCount = len(records)
            else:
                sub.Mark1Array.MarkCount = len(records)
                bases, base_records = sub.Mark2Coverage, sub.Mark2Array.Mark2Record
                for name, mark, lift in copies:
                    if mark in bases.glyphs:
                        record = copy.deepcopy(base_records[bases.glyphs.index(mark)])
                        record.Mark2Anchor = [raised_anchor(a, lift) if a is not None else None for a in record.Mark2Anchor]
                        bases.glyphs.append(name)
                        base_records.append(record)
                sub.Mark2Array.Mark2Count = len(base_records)


def add_substitutions(font, groups):
    """One single substitution a copy, and one contextual lookup choosing the
    copy after its bases, run with the required ligatures."""
    gsub = font['GSUB'].table
    lookups = gsub.LookupList.Lookup
    reverse = font.getReverseGlyphMap()
    chain = ot.Lookup()
    chain.LookupType, chain.LookupFlag, chain.SubTable = 6, 0, []
    for name, mark, bases in groups:
        single = ot.Lookup()
        single.LookupType, single.LookupFlag = 1, 0
        substitution = ot.SingleSubst()
        substitution.mapping = {mark: name}
        single.SubTable = [substitution]
        single.SubTableCount = 1
        lookups.append(single)
        rule = ot.ChainContextSubst()
        rule.Format = 3
        rule.BacktrackCoverage = [buildCoverage(bases, reverse)]
        rule.BacktrackGlyphCount = 1
        rule.InputCoverage = [buildCoverage([mark], reverse)]
        rule.InputGlyphCount = 1
        rule.LookAheadCoverage = []
        rule.LookAheadGlyphCount = 0
        record = ot.SubstLookupRecord()
        record.SequenceIndex, record.LookupListIndex = 0, len(lookups) - 1
        rule.SubstLookupRecord = [record]
        rule.SubstCount = 1
        chain.SubTable.append(rule)
    chain.SubTableCount = len(chain.SubTable)
    lookups.append(chain)
    gsub.LookupList.LookupCount = len(lookups)
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag == 'rlig':
            record.Feature.LookupListIndex.append(len(lookups) - 1)
            record.Feature.LookupCount = len(record.Feature.LookupListIndex)


def main(source, out):
    font = TTFont(source, lazy=False)
    lifts = mark_lifts(font['GPOS'].table)
    cmap = font.getBestCmap()
    copies, groups = [], []
    everyday = {cmap[code] for code in MARKS if code in cmap} | {name for name in lifts if MARK_LIGATURE.match(name)}
    for mark in sorted(everyday & lifts.keys()):
        steps = {}
        for base, lift in lifts[mark].items():
            step = round(lift / STEP) * STEP
            if abs(step) >= SMALLEST:
                steps.setdefault(step, []).append(base)
        for step in sorted(steps):
            name = f'{mark}.lift{step}' if step > 0 else f'{mark}.drop{-step}'
            copies.append((name, mark, step))
            groups.append((name, mark, sorted(steps[step])))
    add_copies(font, copies)
    add_substitutions(font, groups)
    font.flavor = 'woff2'
    font.save(out)
    print(f'{len(copies)} raised marks over {sum(len(bases) for _, _, bases in groups)} bases')


if __name__ == '__main__':
    main(*sys.argv[1:3])
