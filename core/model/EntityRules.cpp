#include "core/model/EntityRules.h"

#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"

namespace vx {
namespace {

constexpr int kNoPitch = -1;
constexpr int kHighestPitch = 127;
// A written fret may lie outside the instrument (a transposed part, a fret the
// neck lacks); the sounding pitch still follows it within this range.
constexpr int kWrittenFretLimit = 99;
constexpr u32 kChordsTrackStrings = 6;
constexpr u32 kChordFretMax = 99;
constexpr u8 kChordStringMuted = 255;
constexpr u32 kMaxStrumSpan = 3840;
constexpr u32 kMaxRasgueado = 18;
constexpr u32 kMaxStrum = 4;
constexpr int kMaxTrillStep = 24;
constexpr int kMaxGraceTicks = 1920;
constexpr u8 kMaxGraceFlags = 7;
constexpr u16 kCurveTimeEnd = 1000;
constexpr u8 kSpellFlat = 255;

// The natural harmonic of each fret up to 24, in semitones above the open string.
constexpr u8 kInterval[25] = {
    0, 0, 0, 31, 28, 24, 0, 19, 0, 28, 0, 0, 12, 0, 0, 0, 28, 19, 0, 19, 0, 0, 0, 0, 24,
};

enum : u8 { kModPitch = 0, kModLevel = 1, kModCc = 2, kModPressure = 3 };

bool has(const EntityRecord& r, u32 mask) { return (r.mask & mask) == mask; }

bool allZero(const void* bytes, u32 size) {
    const u8* p = static_cast<const u8*>(bytes);
    for (u32 i = 0; i < size; ++i)
        if (p[i]) return false;
    return true;
}

// A fixed text field: a NUL within `size` bytes and only zeros after it. Its
// length goes to `length`.
bool fixedText(const char* text, u32 size, u32* length) {
    u32 n = 0;
    while (n < size && text[n]) ++n;
    if (n == size) return false;
    *length = n;
    return allZero(text + n, size - n);
}

bool pitchInRange(int pitch) { return pitch >= 0 && pitch <= kHighestPitch; }

// The pitch a note sounds for its trill: its string's pitch when it has one.
int notePitch(const Document& doc, const EntityRecord& r) {
    if (r.mask & kMaskStringFret)
        return doc.soundingPitch(r.noteClip.contentId, r.stringFret.string, r.stringFret.fret);
    return r.noteBase.pitch;
}

// --- The rules, one function each, in the order isRecordValid runs them -------------

bool maskRule(const EntityRecord& r) {
    if (r.mask & ~kMaskAllComponents) return false;
    return !(r.mask & kMaskNoteClip) || (r.mask & kMaskNoteBase);
}

bool noteBaseRule(const EntityRecord& r) {
    const NoteBase& n = r.noteBase;
    return n.start >= 0 && n.length >= 1 && i8(n.velocity) >= 1 && n.pitch <= kHighestPitch;
}

bool noteClipRule(const Document& doc, const EntityRecord& r) {
    const DocContent* c = doc.content(r.noteClip.contentId);
    if (!c) return false;
    const Track* t = doc.track(c->trackId);
    if (!t || !(r.mask & kMaskNoteBase)) return true;
    bool hasString = (r.mask & kMaskStringFret) != 0;
    if (t->kind == kKindAudio || t->kind == kKindChords) return false;
    if (t->kind == kKindKeys) return !hasString;
    return hasString;
}

bool stringFretRule(const Document& doc, const EntityRecord& r) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return false;
    return doc.soundingPitch(r.noteClip.contentId, r.stringFret.string, r.stringFret.fret) != kNoPitch;
}

bool pointRule(const Document& doc, const EntityRecord& r) {
    if (!has(r, kMaskAutomationPoint | kMaskPointClip)) return false;
    constexpr u32 kNoteParts =
        kMaskNoteBase | kMaskStringFret | kMaskArticulations | kMaskBend | kMaskNoteClip | kMaskGrace;
    if (r.mask & kNoteParts) return false;
    const DocAutoContent* c = doc.autoContent(r.pointClip.contentId);
    if (!c) return false;
    const AutomationLane* lane = doc.automationLane(c->laneId);
    if (!lane) return false;
    const AutomationPoint& p = r.automationPoint;
    if (p.tick < 0 || p.shape > kShapeS || p.bend < -100 || p.bend > 100) return false;
    if (!allZero(p.reserved, sizeof p.reserved)) return false;
    AutomationRange range = automationRange(lane->target, lane->flags);
    if (p.value < range.minimum || p.value > range.maximum) return false;
    return !isDiscreteTarget(lane->target) || p.shape == kShapeHold;
}

bool lyricRule(const EntityRecord& r) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return false;
    if (r.lyric.hyphen > 1) return false;
    u32 length = 0;
    return fixedText(r.lyric.text, sizeof r.lyric.text, &length) && length >= 1;
}

bool nudgeRule(const EntityRecord& r) {
    return (r.mask & kMaskNoteBase) && !allZero(&r.nudge, sizeof r.nudge);
}

bool versesRule(const EntityRecord& r) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return false;
    bool anyText = false;
    for (u32 v = 0; v < 4; ++v) {
        u32 length = 0;
        if (!fixedText(r.verses.texts[v], sizeof r.verses.texts[v], &length)) return false;
        u8 hyphen = r.verses.hyphens[v];
        if (hyphen > 1 || (hyphen && length == 0)) return false;
        anyText = anyText || length > 0;
    }
    return anyText;
}

bool noteTextRule(const EntityRecord& r) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return false;
    u32 length = 0;
    return fixedText(r.noteText.text, sizeof r.noteText.text, &length) && length >= 1;
}

bool techniqueRule(const EntityRecord& r) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return false;
    const Technique& t = r.technique;
    return (t.technique == 1 || t.technique == 2) && allZero(t.reserved, sizeof t.reserved);
}

bool fingeringRule(const EntityRecord& r) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return false;
    const Fingering& f = r.fingering;
    if (f.reserved || f.finger > 5 || f.pluck > 5 || f.hand > 3) return false;
    return f.finger || f.pluck || f.hand;
}

bool notationRule(const EntityRecord& r) {
    if (!(r.mask & kMaskNoteBase)) return false;
    const Notation& n = r.notation;
    if (n.spell != 0 && n.spell != 1 && n.spell != kSpellFlat) return false;
    if (n.stem > 2 || n.beam > 2 || n.staff > 3) return false;
    return n.spell || n.stem || n.beam || n.staff;
}

bool chordRule(const Document& doc, const EntityRecord& r) {
    if (r.mask != (kMaskChord | kMaskChordClip)) return false;
    const DocContent* c = doc.content(r.chordClip.contentId);
    if (!c) return false;
    const Chord& chord = r.chord;
    u32 nameLength = 0;
    if (chord.tick < 0 || !fixedText(chord.name, sizeof chord.name, &nameLength)) return false;
    if (!allZero(chord.reserved, sizeof chord.reserved) || chord.diagram > 1) return false;
    if (!chord.diagram) return chord.baseFret == 0 && allZero(chord.frets, sizeof chord.frets);
    if (chord.baseFret < 1 || chord.baseFret > kChordFretMax) return false;
    const Track* t = doc.track(c->trackId);
    u32 strings = !t ? 0 : (t->kind == kKindChords ? kChordsTrackStrings : t->rowCount);
    for (u32 s = 0; s < sizeof chord.frets; ++s) {
        u8 fret = chord.frets[s];
        bool ok = s < strings ? fret <= kChordFretMax || fret == kChordStringMuted : fret == 0;
        if (!ok) return false;
    }
    return true;
}

bool modifierValueFits(u8 kind, i16 value) {
    switch (kind) {
        case kModPitch: return value >= -2400 && value <= 2400;
        case kModLevel: return value >= 0 && value <= 400;
        default: return value >= 0 && value <= 127;
    }
}

bool modifierValid(const Modifier& m) {
    if (m.kind > kModPressure || m.pointCount < 1 || m.pointCount > 6) return false;
    if (m.flags > 1 || (m.flags && m.kind != kModPitch)) return false;
    if (m.kind == kModCc ? m.number > 127 : m.number != 0) return false;
    for (u32 i = 0; i < m.pointCount; ++i) {
        const CurvePoint& p = m.points[i];
        if (p.time > kCurveTimeEnd || (i > 0 && p.time < m.points[i - 1].time)) return false;
        if (!modifierValueFits(m.kind, p.value)) return false;
    }
    u32 rest = 6 - m.pointCount;
    return allZero(m.points + m.pointCount, rest * sizeof(CurvePoint));
}

bool noteModsRule(const EntityRecord& r) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return false;
    const NoteMods& mods = r.noteMods;
    if (mods.count < 1 || mods.count > 3 || !allZero(mods.reserved, sizeof mods.reserved)) return false;
    for (u32 i = 0; i < mods.count; ++i) {
        const Modifier& m = mods.modifiers[i];
        if (!modifierValid(m)) return false;
        // One curve per target: two pitch curves (or two curves of one
        // controller) would fight over the same value.
        for (u32 j = 0; j < i; ++j)
            if (mods.modifiers[j].kind == m.kind && mods.modifiers[j].number == m.number) return false;
    }
    return allZero(mods.modifiers + mods.count, (3 - mods.count) * sizeof(Modifier));
}

bool ornamentRule(const Document& doc, const EntityRecord& r) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return false;
    const Ornament& o = r.ornament;
    if (o.reserved || o.rasgueado > kMaxRasgueado || o.strum > kMaxStrum) return false;
    if (!o.tremolo && !o.trill && !o.strum && !o.rasgueado) return false;
    if (o.strum ? o.strumSpan < 1 || o.strumSpan > kMaxStrumSpan : o.strumSpan != 0) return false;
    if (o.tremolo && !isOrnamentRate(o.tremolo)) return false;
    if (o.trill) {
        if (!isOrnamentRate(o.trill)) return false;
        if (o.trillStep == 0 || o.trillStep < -kMaxTrillStep || o.trillStep > kMaxTrillStep) return false;
    } else if (o.trillStep != 0) {
        return false;
    }
    const Track* t = doc.trackForContent(r.noteClip.contentId);
    if (t && t->kind == kKindDrums && (o.trill || o.strum || o.rasgueado)) return false;
    return !o.trill || pitchInRange(notePitch(doc, r) + o.trillStep);
}

bool graceRule(const Document& doc, const EntityRecord& r) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return false;
    const Grace& g = r.grace;
    if (g.count < 1 || g.count > 8 || !allZero(g.reserved, sizeof g.reserved)) return false;
    for (u32 i = 0; i < g.count; ++i) {
        const GraceNote& n = g.notes[i];
        if (n.length < 1 || n.length > kMaxGraceTicks || n.velocity > kHighestPitch) return false;
        if (n.offset < -kMaxGraceTicks || n.offset > kMaxGraceTicks) return false;
        if (i > 0 && n.offset < g.notes[i - 1].offset) return false;
        if (n.flags > kMaxGraceFlags) return false;
        if (doc.gracePitch(r.noteClip.contentId, n) == kNoPitch) return false;
    }
    return allZero(g.notes + g.count, (8 - g.count) * sizeof(GraceNote));
}

}  // namespace

// --- Pitch of a string position --------------------------------------------------------

const Track* Document::trackForContent(u32 contentId) const {
    const DocContent* c = content(contentId);
    return c ? track(c->trackId) : nullptr;
}

int Document::pitchFor(u32 contentId, u8 string, int fret) const {
    const Track* t = trackForContent(contentId);
    if (!t || string >= t->rowCount || string >= kDrumLaneCount) return kNoPitch;
    if (t->kind == kKindDrums) {
        const DrumElement* e = drumElementDef(t->laneElements[string]);
        if (!e || fret < 0 || fret >= e->techniqueCount) return kNoPitch;
        return e->techniques[fret].midiNote;
    }
    if (fret < 0 || fret > t->maxFret) return kNoPitch;
    int pitch = fret + t->tuning[string] + t->capo;
    return pitchInRange(pitch) ? pitch : kNoPitch;
}

int Document::soundingPitch(u32 contentId, u8 string, int fret) const {
    const Track* t = trackForContent(contentId);
    if (!t || t->kind == kKindDrums || string >= t->rowCount || string >= kDrumLaneCount)
        return pitchFor(contentId, string, fret);
    if (fret < -kWrittenFretLimit || fret > kWrittenFretLimit) return kNoPitch;
    int pitch = fret + t->tuning[string] + t->capo;
    return pitchInRange(pitch) ? pitch : kNoPitch;
}

int Document::gracePitch(u32 contentId, const GraceNote& grace) const {
    const Track* t = trackForContent(contentId);
    if (!t) return kNoPitch;
    if (t->kind == kKindKeys) {
        if (grace.string != 0 || grace.fretOrPitch > kHighestPitch) return kNoPitch;
        return grace.fretOrPitch;
    }
    return pitchFor(contentId, grace.string, grace.fretOrPitch);
}

// --- Validity ------------------------------------------------------------------------------

bool Document::isRecordValid(const EntityRecord& r) const {
    if (!maskRule(r)) return false;
    if ((r.mask & kMaskNoteBase) && !noteBaseRule(r)) return false;
    if ((r.mask & kMaskNoteClip) && !noteClipRule(*this, r)) return false;
    if ((r.mask & kMaskStringFret) && !stringFretRule(*this, r)) return false;
    if ((r.mask & (kMaskAutomationPoint | kMaskPointClip)) && !pointRule(*this, r)) return false;
    if ((r.mask & kMaskLyric) && !lyricRule(r)) return false;
    if ((r.mask & kMaskNudge) && !nudgeRule(r)) return false;
    if ((r.mask & kMaskVerses) && !versesRule(r)) return false;
    if ((r.mask & kMaskNoteText) && !noteTextRule(r)) return false;
    if ((r.mask & kMaskTechnique) && !techniqueRule(r)) return false;
    if ((r.mask & kMaskFingering) && !fingeringRule(r)) return false;
    if ((r.mask & kMaskNotation) && !notationRule(r)) return false;
    if ((r.mask & (kMaskChord | kMaskChordClip)) && !chordRule(*this, r)) return false;
    if ((r.mask & kMaskNoteMods) && !noteModsRule(r)) return false;
    if ((r.mask & kMaskOrnament) && !ornamentRule(*this, r)) return false;
    if ((r.mask & kMaskGrace) && !graceRule(*this, r)) return false;
    // Bend and Articulations are bounded by the song reader, not here.
    return true;
}

// --- Record helpers ------------------------------------------------------------------------

bool sameBend(const Bend& a, const Bend& b) {
    if (a.count != b.count) return false;
    u32 n = a.count < 8 ? a.count : 8;
    for (u32 i = 0; i < n; ++i)
        if (a.points[i].time != b.points[i].time || a.points[i].value != b.points[i].value) return false;
    return true;
}

const char* verseText(const EntityRecord& record, u32 verse, bool* hyphen) {
    if (hyphen) *hyphen = false;
    if (verse == 0) {
        if (!(record.mask & kMaskLyric)) return nullptr;
        if (hyphen) *hyphen = record.lyric.hyphen != 0;
        return record.lyric.text;
    }
    if (verse > 4 || !(record.mask & kMaskVerses)) return nullptr;
    const char* text = record.verses.texts[verse - 1];
    if (!text[0]) return nullptr;
    if (hyphen) *hyphen = record.verses.hyphens[verse - 1] != 0;
    return text;
}

bool isOrnamentRate(u32 rate) { return rate == 8 || rate == 16 || rate == 32 || rate == 64; }

u32 harmonicInterval(u32 fret) { return fret < sizeof kInterval ? kInterval[fret] : 0; }

u32 harmonicFretForInterval(u32 interval) {
    switch (interval) {
        case 12: return 12;
        case 19: return 7;
        case 24: return 5;
        case 28: return 4;
        case 31: return 3;
        default: return 0;
    }
}

}  // namespace vx
