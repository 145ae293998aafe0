/*
 * Decides whether an entity record may stand in a document, and turns string positions into MIDI
 * pitches. Document::isRecordValid checks the mask first, then runs the rule of each component
 * present and stops at the first refusal, whose text comes back through `why`. The rules keep no
 * state: they read the record and, where a clip, lane or track matters, the document. Later rules
 * lean on earlier ones, so their order counts. The pitch functions serve the string, ornament and
 * grace rules, and the helpers at the end read single values without a document.
 */
#include "core/model/EntityRules.h"

#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"

namespace vx {
namespace {

// Zero is a real pitch, so the mark for "none" has to lie outside 0 to 127.
constexpr int kNoPitch = -1;
constexpr int kHighestPitch = 127;
// A written fret may lie outside the instrument (a transposed part, a fret the
// neck lacks); the sounding pitch still follows it within this range.
constexpr int kWrittenFretLimit = 99;
constexpr u32 kChordsTrackStrings = 6;
constexpr u32 kChordFretMax = 99;
// Lies above kChordFretMax, so a muted string can't be mistaken for a fret.
constexpr u8 kChordStringMuted = 255;
constexpr u32 kMaxStrumSpan = 3840;
constexpr u32 kMaxRasgueado = 18;
constexpr u32 kMaxStrum = 4;
constexpr int kMaxTrillStep = 24;
constexpr int kMaxGraceTicks = 1920;
constexpr u8 kMaxGraceFlags = 7;
// Curve times use this fixed scale whatever the note's length in ticks; modifierValid never looks
// at the length.
constexpr u16 kCurveTimeEnd = 1000;
constexpr u8 kSpellFlat = 255;

// The natural harmonic of each fret up to 24, in semitones above the open string.
constexpr u8 kInterval[25] = {
    0, 0, 0, 31, 28, 24, 0, 19, 0, 28, 0, 0, 12, 0, 0, 0, 28, 19, 0, 19, 0, 0, 0, 0, 24,
};

// modifierValid takes every value above kModPressure as unknown, so a kind added after it needs
// that bound moved, and its own case in modifierValueFits unless 0 to 127 suits it.
enum : u8 { kModPitch = 0, kModLevel = 1, kModCc = 2, kModPressure = 3 };

// True only when all bits of `mask` are set; a plain `r.mask & mask` would already pass with one
// of them.
bool has(const EntityRecord& r, u32 mask) { return (r.mask & mask) == mask; }

// A size of 0 gives true, which the rules for unused points, curves and grace notes rely on when
// every place is taken.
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
    // A text that fills the whole field has no NUL and is refused: in 4 bytes "abc" fits with
    // length 3, "abcd" does not. `length` is left alone on this path, so callers set it to 0
    // first.
    if (n == size) return false;
    *length = n;
    // EntityStore::slotPrint mixes whole components byte by byte, so leftovers behind the NUL
    // would give equal texts different prints.
    return allZero(text + n, size - n);
}

bool pitchInRange(int pitch) { return pitch >= 0 && pitch <= kHighestPitch; }

// The pitch a note sounds for its trill: its string's pitch when it has one.
int notePitch(const Document& doc, const EntityRecord& r) {
    // Reads noteClip, so the caller must have made sure of that component; ornamentRule does so
    // before it calls.
    if (r.mask & kMaskStringFret)
        return doc.soundingPitch(r.noteClip.contentId, r.stringFret.string, r.stringFret.fret);
    return r.noteBase.pitch;
}

// A refusal: the reason goes to `why` when asked for.
bool refuse(const char** why, const char* reason) {
    // Always returns false, so a rule can refuse in one statement or write `condition ||
    // refuse(...)`. `why` stays untouched when a record passes.
    if (why) *why = reason;
    return false;
}

// Components that only a note carries on top of its start and clip.
constexpr const char* kNeedsNote = "that part of a note needs the note's start and clip";

// --- The rules, one function each, in the order isRecordValid runs them -------------

bool maskRule(const EntityRecord& r, const char** why) {
    if (r.mask & ~kMaskAllComponents) return refuse(why, "a record holds only known components");
    // Only this direction is refused: a start without a clip passes here, and the parts that need
    // both test for both themselves.
    if ((r.mask & kMaskNoteClip) && !(r.mask & kMaskNoteBase)) return refuse(why, "a note in a clip needs its start");
    return true;
}

bool noteBaseRule(const EntityRecord& r, const char** why) {
    const NoteBase& n = r.noteBase;
    if (n.start < 0) return refuse(why, "a note may not start before its clip");
    if (n.length < 1) return refuse(why, "a note lasts at least a tick");
    // The cast turns bytes 128 to 255 negative (200 becomes -56), so one comparison refuses both 0
    // and everything above 127.
    if (i8(n.velocity) < 1) return refuse(why, "a note's velocity is 1 to 127");
    if (n.pitch > kHighestPitch) return refuse(why, "a note's pitch is at most 127");
    return true;
}

bool noteClipRule(const Document& doc, const EntityRecord& r, const char** why) {
    const DocContent* c = doc.content(r.noteClip.contentId);
    if (!c) return refuse(why, "a note's clip must exist");
    const Track* t = doc.track(c->trackId);
    // Without a track there is no kind to check. A note with a string is still refused afterwards,
    // because soundingPitch finds no pitch without a track.
    if (!t || !(r.mask & kMaskNoteBase)) return true;
    bool hasString = (r.mask & kMaskStringFret) != 0;
    if (t->kind == kKindAudio || t->kind == kKindChords) return refuse(why, "an audio or chords track holds no notes");
    if (t->kind == kKindKeys) return !hasString || refuse(why, "a note on a keys track has no string");
    // What is left after audio, chords and keys tracks are the kinds whose pitch comes from a
    // string row.
    return hasString || refuse(why, "a note on a strings or drum track needs its string and fret");
}

bool stringFretRule(const Document& doc, const EntityRecord& r, const char** why) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return refuse(why, "a string and fret belong to a note in a clip");
    // Uses soundingPitch, not pitchFor, so a fret beyond the neck or below 0 is kept while its
    // pitch is in range: fret -2 on a string tuned to 40 without capo sounds 38. On a drum track
    // the fret must name an existing technique.
    if (doc.soundingPitch(r.noteClip.contentId, r.stringFret.string, r.stringFret.fret) != kNoPitch) return true;
    return refuse(why, "the note's string and fret must give a pitch on its track");
}

bool pointRule(const Document& doc, const EntityRecord& r, const char** why) {
    // isRecordValid calls this rule when either bit is set, so half a point arrives here and is
    // refused.
    if (!has(r, kMaskAutomationPoint | kMaskPointClip))
        return refuse(why, "an automation point needs both its value and its clip");
    // The parts not listed, such as lyric, verses or ornament, need no mention: their own rules
    // demand kMaskNoteBase, which a point can't have.
    constexpr u32 kNoteParts =
        kMaskNoteBase | kMaskStringFret | kMaskArticulations | kMaskBend | kMaskNoteClip | kMaskGrace;
    if (r.mask & kNoteParts) return refuse(why, "an automation point is not a note");
    // The way to the allowed values goes from clip to lane to target, so each link must exist
    // before the value can be judged.
    const DocAutoContent* c = doc.autoContent(r.pointClip.contentId);
    if (!c) return refuse(why, "an automation point's clip must exist");
    const AutomationLane* lane = doc.automationLane(c->laneId);
    if (!lane) return refuse(why, "an automation point's lane must exist");
    const AutomationPoint& p = r.automationPoint;
    if (p.tick < 0) return refuse(why, "an automation point may not stand before its clip");
    // Compares by number, so kShapeS has to stay the highest shape.
    if (p.shape > kShapeS) return refuse(why, "an automation point's shape must be known");
    if (p.bend < -100 || p.bend > 100) return refuse(why, "an automation point's curve is -100 to 100");
    if (!allZero(p.reserved, sizeof p.reserved)) return refuse(why, "reserved bytes must be zero");
    // The range depends on the lane's target and flags, so the same value can pass on one lane and
    // be refused on another.
    AutomationRange range = automationRange(lane->target, lane->flags);
    if (p.value < range.minimum || p.value > range.maximum)
        return refuse(why, "an automation point's value must lie in its lane's range");
    // Any other shape would pass through values between two points, which a switched setting
    // doesn't have.
    if (isDiscreteTarget(lane->target) && p.shape != kShapeHold)
        return refuse(why, "a point of a switched setting holds its value");
    return true;
}

bool lyricRule(const EntityRecord& r, const char** why) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return refuse(why, kNeedsNote);
    if (r.lyric.hyphen > 1) return refuse(why, "a lyric's hyphen is 0 or 1");
    u32 length = 0;
    // An empty lyric is refused, so "no lyric" has one form, a clear mask bit; verseText relies on
    // this and returns the lyric without looking for text.
    if (fixedText(r.lyric.text, sizeof r.lyric.text, &length) && length >= 1) return true;
    return refuse(why, "a lyric needs a text that fits its field");
}

bool nudgeRule(const EntityRecord& r, const char** why) {
    if (!(r.mask & kMaskNoteBase)) return refuse(why, kNeedsNote);
    // A nudge of nothing must be stored as a clear mask bit, so that one state has one form.
    // Unlike most note parts, a nudge needs only the start, not the clip.
    if (allZero(&r.nudge, sizeof r.nudge)) return refuse(why, "a nudge moves something");
    return true;
}

bool versesRule(const EntityRecord& r, const char** why) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return refuse(why, kNeedsNote);
    bool anyText = false;
    // Empty verses may stand before or between filled ones, as when only verse 3 has text; only a
    // record with all four empty is refused.
    for (u32 v = 0; v < 4; ++v) {
        u32 length = 0;
        if (!fixedText(r.verses.texts[v], sizeof r.verses.texts[v], &length))
            return refuse(why, "a verse's text must fit its field");
        u8 hyphen = r.verses.hyphens[v];
        if (hyphen > 1 || (hyphen && length == 0)) return refuse(why, "only a verse with text has a hyphen");
        anyText = anyText || length > 0;
    }
    return anyText || refuse(why, "a note's verses hold some text");
}

bool noteTextRule(const EntityRecord& r, const char** why) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return refuse(why, kNeedsNote);
    u32 length = 0;
    if (fixedText(r.noteText.text, sizeof r.noteText.text, &length) && length >= 1) return true;
    return refuse(why, "a note's text must be there and fit its field");
}

bool techniqueRule(const EntityRecord& r, const char** why) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return refuse(why, kNeedsNote);
    const Technique& t = r.technique;
    // 0 is not accepted as "none"; a note without a technique leaves the mask bit clear.
    if (t.technique != 1 && t.technique != 2) return refuse(why, "a note's technique is slap or pop");
    if (!allZero(t.reserved, sizeof t.reserved)) return refuse(why, "reserved bytes must be zero");
    return true;
}

bool fingeringRule(const EntityRecord& r, const char** why) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return refuse(why, kNeedsNote);
    const Fingering& f = r.fingering;
    if (f.reserved) return refuse(why, "reserved bytes must be zero");
    // 0 means unset in all three fields, which is why the next test asks for at least one that
    // isn't 0.
    if (f.finger > 5 || f.pluck > 5 || f.hand > 3) return refuse(why, "a fingering names a known finger and hand");
    if (!f.finger && !f.pluck && !f.hand) return refuse(why, "a fingering names a finger or a hand");
    return true;
}

bool notationRule(const EntityRecord& r, const char** why) {
    if (!(r.mask & kMaskNoteBase)) return refuse(why, kNeedsNote);
    const Notation& n = r.notation;
    // 0 leaves the spelling alone and counts as no change in the last test below.
    if (n.spell != 0 && n.spell != 1 && n.spell != kSpellFlat) return refuse(why, "a note is spelt as sharp or flat");
    if (n.stem > 2 || n.beam > 2 || n.staff > 3) return refuse(why, "a note's stem, beam and staff must be in range");
    if (!n.spell && !n.stem && !n.beam && !n.staff) return refuse(why, "a notation changes something");
    return true;
}

bool chordRule(const Document& doc, const EntityRecord& r, const char** why) {
    // Compares the whole mask instead of using has(), so a lone half and any extra component are
    // both refused.
    if (r.mask != (kMaskChord | kMaskChordClip)) return refuse(why, "a chord symbol has its chord and clip only");
    const DocContent* c = doc.content(r.chordClip.contentId);
    if (!c) return refuse(why, "a chord symbol's clip must exist");
    const Chord& chord = r.chord;
    u32 nameLength = 0;
    if (chord.tick < 0) return refuse(why, "a chord symbol may not stand before its clip");
    // Only the fit matters; the length is not looked at, so an empty name passes.
    if (!fixedText(chord.name, sizeof chord.name, &nameLength))
        return refuse(why, "a chord symbol's name must fit its field");
    if (!allZero(chord.reserved, sizeof chord.reserved)) return refuse(why, "reserved bytes must be zero");
    if (chord.diagram > 1) return refuse(why, "a chord symbol has a diagram or not");
    if (!chord.diagram) {
        // Unused diagram fields must be zero, so two equal symbols without a diagram can't differ
        // in bytes nobody sees.
        if (chord.baseFret == 0 && allZero(chord.frets, sizeof chord.frets)) return true;
        return refuse(why, "a chord symbol without a diagram has no frets");
    }
    if (chord.baseFret < 1 || chord.baseFret > kChordFretMax) return refuse(why, "a chord diagram starts at fret 1 to 99");
    const Track* t = doc.track(c->trackId);
    // Without a track there are 0 strings, and then every fret must be 0.
    u32 strings = !t ? 0 : (t->kind == kKindChords ? kChordsTrackStrings : t->rowCount);
    for (u32 s = 0; s < sizeof chord.frets; ++s) {
        u8 fret = chord.frets[s];
        // With 4 strings, frets[0] to frets[3] take 0 to 99 or 255 and every later entry must be
        // 0. The loop ends with the array, so a larger row count never reads past it.
        bool ok = s < strings ? fret <= kChordFretMax || fret == kChordStringMuted : fret == 0;
        if (!ok) return refuse(why, "a chord diagram has a fret 0 to 99 or a mute on each of the track's strings");
    }
    return true;
}

// The default covers controller and pressure curves; modifierValid has refused unknown kinds
// before it asks.
bool modifierValueFits(u8 kind, i16 value) {
    switch (kind) {
        case kModPitch: return value >= -2400 && value <= 2400;
        case kModLevel: return value >= 0 && value <= 400;
        default: return value >= 0 && value <= 127;
    }
}

bool modifierValid(const Modifier& m, const char** why) {
    if (m.kind > kModPressure) return refuse(why, "a note curve's target must be known");
    // Must come before the loop and the tail check: the count indexes `points`, and 6 - pointCount
    // would wrap for a larger one.
    if (m.pointCount < 1 || m.pointCount > 6) return refuse(why, "a note curve has 1 to 6 points");
    if (m.flags > 1 || (m.flags && m.kind != kModPitch)) return refuse(why, "only a pitch curve has a flag");
    // The number is forced to 0 for every other kind, so noteModsRule can find duplicates by kind
    // and number alone: two pitch curves both carry 0 and match.
    if (m.kind == kModCc ? m.number > 127 : m.number != 0)
        return refuse(why, "only a controller curve names a controller, 0 to 127");
    for (u32 i = 0; i < m.pointCount; ++i) {
        const NoteCurvePoint& p = m.points[i];
        // Equal times pass, which allows a jump: 0, 500, 500, 1000 is accepted, while 500 followed
        // by 400 is not.
        if (p.time > kCurveTimeEnd || (i > 0 && p.time < m.points[i - 1].time))
            return refuse(why, "a note curve's points run forwards within the note");
        if (!modifierValueFits(m.kind, p.value)) return refuse(why, "a note curve's values must lie in its target's range");
    }
    u32 rest = 6 - m.pointCount;
    if (allZero(m.points + m.pointCount, rest * sizeof(NoteCurvePoint))) return true;
    return refuse(why, "a note curve's unused points must be zero");
}

bool noteModsRule(const EntityRecord& r, const char** why) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return refuse(why, kNeedsNote);
    const NoteMods& mods = r.noteMods;
    // Bounds the loop's index and keeps 3 - count from wrapping in the tail check.
    if (mods.count < 1 || mods.count > 3) return refuse(why, "a note has 1 to 3 curves");
    if (!allZero(mods.reserved, sizeof mods.reserved)) return refuse(why, "reserved bytes must be zero");
    for (u32 i = 0; i < mods.count; ++i) {
        const Modifier& m = mods.modifiers[i];
        // modifierValid has already set `why`, so its reason is passed on unchanged.
        if (!modifierValid(m, why)) return false;
        // One curve per target: two pitch curves (or two curves of one
        // controller) would fight over the same value.
        for (u32 j = 0; j < i; ++j)
            if (mods.modifiers[j].kind == m.kind && mods.modifiers[j].number == m.number)
                return refuse(why, "a note has one curve for each target");
    }
    if (allZero(mods.modifiers + mods.count, (3 - mods.count) * sizeof(Modifier))) return true;
    return refuse(why, "a note's unused curves must be zero");
}

bool ornamentRule(const Document& doc, const EntityRecord& r, const char** why) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return refuse(why, kNeedsNote);
    const Ornament& o = r.ornament;
    if (o.reserved) return refuse(why, "reserved bytes must be zero");
    if (o.rasgueado > kMaxRasgueado || o.strum > kMaxStrum) return refuse(why, "a strum or rasgueado must be known");
    if (!o.tremolo && !o.trill && !o.strum && !o.rasgueado) return refuse(why, "an ornament adds something");
    // With a strum the span must be 1 to 3840; without one it must be exactly 0.
    if (o.strum ? o.strumSpan < 1 || o.strumSpan > kMaxStrumSpan : o.strumSpan != 0)
        return refuse(why, "a strum spreads over 1 to 3840 ticks, and only a strum spreads");
    if (o.tremolo && !isOrnamentRate(o.tremolo)) return refuse(why, "a tremolo plays 8, 16, 32 or 64 notes a whole");
    if (o.trill) {
        if (!isOrnamentRate(o.trill)) return refuse(why, "a trill plays 8, 16, 32 or 64 notes a whole");
        if (o.trillStep == 0 || o.trillStep < -kMaxTrillStep || o.trillStep > kMaxTrillStep)
            return refuse(why, "a trill moves 1 to 24 semitones up or down");
    } else if (o.trillStep != 0) {
        return refuse(why, "only a trill has a step");
    }
    // The track may be null; then only the drum restriction is skipped. A tremolo stays allowed on
    // drums.
    const Track* t = doc.trackForContent(r.noteClip.contentId);
    if (t && t->kind == kKindDrums && (o.trill || o.strum || o.rasgueado))
        return refuse(why, "a drum note has no trill, strum or rasgueado");
    // Depends on stringFretRule having run: a kNoPitch of -1 plus a step of 5 would otherwise pass
    // as pitch 4. A note at 120 with step 12 gives 132 and is refused.
    if (o.trill && !pitchInRange(notePitch(doc, r) + o.trillStep))
        return refuse(why, "a trill's other note must be a pitch 0 to 127");
    return true;
}

bool graceRule(const Document& doc, const EntityRecord& r, const char** why) {
    if (!has(r, kMaskNoteBase | kMaskNoteClip)) return refuse(why, kNeedsNote);
    const Grace& g = r.grace;
    // The count has to be checked before it indexes `notes` and before 8 - count is taken below.
    if (g.count < 1 || g.count > 8) return refuse(why, "a note has 1 to 8 grace notes");
    if (!allZero(g.reserved, sizeof g.reserved)) return refuse(why, "reserved bytes must be zero");
    for (u32 i = 0; i < g.count; ++i) {
        const GraceNote& n = g.notes[i];
        if (n.length < 1 || n.length > kMaxGraceTicks) return refuse(why, "a grace note lasts 1 to 1920 ticks");
        if (n.velocity > kHighestPitch) return refuse(why, "a grace note's velocity is at most 127");
        if (n.offset < -kMaxGraceTicks || n.offset > kMaxGraceTicks)
            return refuse(why, "a grace note lies at most 1920 ticks from its note");
        // Equal offsets pass, so several grace notes may start together.
        if (i > 0 && n.offset < g.notes[i - 1].offset) return refuse(why, "grace notes come in time order");
        // 7 is the three lowest bits together, so any higher bit makes the value too large.
        if (n.flags > kMaxGraceFlags) return refuse(why, "a grace note has only 3 flags");
        // gracePitch goes through pitchFor, so a grace note must lie on the neck, although its
        // main note may be written beyond it.
        if (doc.gracePitch(r.noteClip.contentId, n) == kNoPitch)
            return refuse(why, "a grace note must have a pitch on its track");
    }
    if (allZero(g.notes + g.count, (8 - g.count) * sizeof(GraceNote))) return true;
    return refuse(why, "unused grace notes must be zero");
}

}  // namespace

// --- Pitch of a string position --------------------------------------------------------

const Track* Document::trackForContent(u32 contentId) const {
    // Null when the clip is unknown, and also when its track can't be found, so callers need only
    // one test.
    const DocContent* c = content(contentId);
    return c ? track(c->trackId) : nullptr;
}

int Document::pitchFor(u32 contentId, u8 string, int fret) const {
    const Track* t = trackForContent(contentId);
    // Both bounds hold for every kind of track, since `string` indexes laneElements or tuning
    // next.
    if (!t || string >= t->rowCount || string >= kDrumLaneCount) return kNoPitch;
    if (t->kind == kKindDrums) {
        // On a drum track the row names an element and `fret` picks one of its techniques, so
        // there is no tuning or capo in the result.
        const DrumElement* e = drumElementDef(t->laneElements[string]);
        if (!e || fret < 0 || fret >= e->techniqueCount) return kNoPitch;
        return e->techniques[fret].midiNote;
    }
    if (fret < 0 || fret > t->maxFret) return kNoPitch;
    // Frets count from the capo: fret 3 on a string tuned to 40 with capo 2 gives 45. The check
    // against maxFret above leaves the capo out.
    int pitch = fret + t->tuning[string] + t->capo;
    return pitchInRange(pitch) ? pitch : kNoPitch;
}

int Document::soundingPitch(u32 contentId, u8 string, int fret) const {
    const Track* t = trackForContent(contentId);
    // pitchFor repeats these tests, so it gives kNoPitch for a missing track or string and looks
    // up the technique for drums.
    if (!t || t->kind == kKindDrums || string >= t->rowCount || string >= kDrumLaneCount)
        return pitchFor(contentId, string, fret);
    // This limit replaces maxFret: on a neck of 22 frets, fret 24 on a string tuned to 64 without
    // capo sounds 88 here, while pitchFor gives kNoPitch.
    if (fret < -kWrittenFretLimit || fret > kWrittenFretLimit) return kNoPitch;
    int pitch = fret + t->tuning[string] + t->capo;
    return pitchInRange(pitch) ? pitch : kNoPitch;
}

int Document::gracePitch(u32 contentId, const GraceNote& grace) const {
    const Track* t = trackForContent(contentId);
    if (!t) return kNoPitch;
    if (t->kind == kKindKeys) {
        // On a keys track the field holds the pitch itself, and the string must be 0 because there
        // are none.
        if (grace.string != 0 || grace.fretOrPitch > kHighestPitch) return kNoPitch;
        return grace.fretOrPitch;
    }
    return pitchFor(contentId, grace.string, grace.fretOrPitch);
}

// --- Validity ------------------------------------------------------------------------------

bool Document::isRecordValid(const EntityRecord& r, const char** why) const {
    // Runs first so the rules below meet only known bits and no clip without a start. A record
    // with mask 0 passes everything, as a newly created entity has it.
    if (!maskRule(r, why)) return false;
    if ((r.mask & kMaskNoteBase) && !noteBaseRule(r, why)) return false;
    // Comes before the string, ornament and grace rules, which look up pitches through this clip.
    if ((r.mask & kMaskNoteClip) && !noteClipRule(*this, r, why)) return false;
    if ((r.mask & kMaskStringFret) && !stringFretRule(*this, r, why)) return false;
    if ((r.mask & (kMaskAutomationPoint | kMaskPointClip)) && !pointRule(*this, r, why)) return false;
    if ((r.mask & kMaskLyric) && !lyricRule(r, why)) return false;
    if ((r.mask & kMaskNudge) && !nudgeRule(r, why)) return false;
    if ((r.mask & kMaskVerses) && !versesRule(r, why)) return false;
    if ((r.mask & kMaskNoteText) && !noteTextRule(r, why)) return false;
    if ((r.mask & kMaskTechnique) && !techniqueRule(r, why)) return false;
    if ((r.mask & kMaskFingering) && !fingeringRule(r, why)) return false;
    if ((r.mask & kMaskNotation) && !notationRule(r, why)) return false;
    // Either bit is enough to enter, so a chord without its clip, or a clip without its chord, is
    // refused.
    if ((r.mask & (kMaskChord | kMaskChordClip)) && !chordRule(*this, r, why)) return false;
    if ((r.mask & kMaskNoteMods) && !noteModsRule(r, why)) return false;
    if ((r.mask & kMaskOrnament) && !ornamentRule(*this, r, why)) return false;
    if ((r.mask & kMaskGrace) && !graceRule(*this, r, why)) return false;
    // Bend and Articulations are bounded by the song reader, not here.
    return true;
}

// --- Record helpers ------------------------------------------------------------------------

bool sameBend(const Bend& a, const Bend& b) {
    if (a.count != b.count) return false;
    // Two equal counts above 8 would otherwise read past the points; nothing in this check of
    // records limits a bend's count.
    u32 n = a.count < 8 ? a.count : 8;
    for (u32 i = 0; i < n; ++i)
        if (a.points[i].time != b.points[i].time || a.points[i].value != b.points[i].value) return false;
    return true;
}

const char* verseText(const EntityRecord& record, u32 verse, bool* hyphen) {
    // Cleared before any return, so a caller that gets null also gets false.
    if (hyphen) *hyphen = false;
    if (verse == 0) {
        if (!(record.mask & kMaskLyric)) return nullptr;
        if (hyphen) *hyphen = record.lyric.hyphen != 0;
        return record.lyric.text;
    }
    if (verse > 4 || !(record.mask & kMaskVerses)) return nullptr;
    const char* text = record.verses.texts[verse - 1];
    // Verses 1 to 4 sit at index 0 to 3, and an empty one counts as absent even when its
    // neighbours have text.
    if (!text[0]) return nullptr;
    if (hyphen) *hyphen = record.verses.hyphens[verse - 1] != 0;
    return text;
}

// 0 is not a rate, so ornamentRule asks whether a tremolo or trill is present before it calls
// this.
bool isOrnamentRate(u32 rate) { return rate == 8 || rate == 16 || rate == 32 || rate == 64; }

// sizeof counts the entries only because each is one byte; a wider type would let frets past 24
// read outside the table.
u32 harmonicInterval(u32 fret) { return fret < sizeof kInterval ? kInterval[fret] : 0; }

// Has to agree with kInterval: 19 stands there at frets 7, 17 and 19, and the lowest is returned.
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
