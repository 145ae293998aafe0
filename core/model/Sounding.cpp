#include "core/model/Sounding.h"

#include <cmath>
#include <cstring>

namespace vx {
namespace {

constexpr u32 kBendPoints = 8;
constexpr u32 kModifierCount = 3;
constexpr u32 kModifierPoints = 6;
constexpr u32 kGraceNotes = 8;
constexpr u8 kModifierPitch = 0;
constexpr u8 kModifierLevel = 1;

// Strums 1 and 3 (down, arpeggio down) sweep from the lowest note up; 2 and 4
// the other way. 0 is no strum and has no direction.
enum StrumDirection : u8 { kNoStrum = 0, kStrumDown = 1, kStrumUp = 2 };

StrumDirection strumDirection(u8 strum) {
    switch (strum) {
        case 1:
        case 3: return kStrumDown;
        case 2:
        case 4: return kStrumUp;
        default: return kNoStrum;
    }
}

// The mask of a handle, 0 when it names no living entity: a content's list
// should only hold living notes, but nothing here may trip over one that isn't.
u32 maskOf(const EntityStore& store, Handle h) { return store.isAlive(h) ? store.mask(h) : 0; }

// Component `bit` of a living entity whose mask carries it, copied out.
template <typename T>
T componentOf(const EntityStore& store, Handle h, u32 bit) {
    static_assert(sizeof(T) <= 96);
    T value;
    std::memcpy(&value, store.columns[bit].peek(h.index), sizeof(T));
    return value;
}

struct NoteFacts {
    u32 mask;
    NoteBase base;
    Ornament ornament;  // zero without the component
};

NoteFacts noteFacts(const EntityStore& store, Handle h) {
    NoteFacts facts{};
    facts.mask = maskOf(store, h);
    if (facts.mask & kMaskNoteBase) facts.base = componentOf<NoteBase>(store, h, kBitNoteBase);
    if (facts.mask & kMaskOrnament) facts.ornament = componentOf<Ornament>(store, h, kBitOrnament);
    return facts;
}

// The notes sounding together with notes[index]: the run of notes that carry
// NoteBase and share its start. The content's list is sorted by start, so the
// run is contiguous; [first, end) is the run.
void runAround(const EntityStore& store, const DocContent& content, u32 index, i64 start, u32* first,
               u32* end) {
    u32 lo = index;
    while (lo > 0) {
        NoteFacts prev = noteFacts(store, content.notes[lo - 1]);
        if (!(prev.mask & kMaskNoteBase) || prev.base.start != start) break;
        --lo;
    }
    u32 hi = index + 1;
    while (hi < content.notes.count) {
        NoteFacts next = noteFacts(store, content.notes[hi]);
        if (!(next.mask & kMaskNoteBase) || next.base.start != start) break;
        ++hi;
    }
    *first = lo;
    *end = hi;
}

// Value of a curve of `n` points at `time`: the first value up to the first
// point, the last from the last point on, linear in between. Points whose
// times fall back (possible only in damaged data) still give a value of one of
// their neighbours, never a division by zero.
double curveValue(const NoteCurvePoint* points, u32 n, double time) {
    if (n == 0) return 0;
    // A time that is not a number would make every value not a number; the
    // caller meant some place on the note, and its start is as good as any.
    if (std::isnan(time)) time = 0;
    if (time <= points[0].time) return points[0].value;
    for (u32 i = 1; i < n; ++i) {
        if (double(points[i].time) < time) continue;
        double t0 = points[i - 1].time;
        double t1 = points[i].time;
        if (t1 <= t0) return points[i].value;
        double v0 = points[i - 1].value;
        double v1 = points[i].value;
        return v0 + (v1 - v0) * (time - t0) / (t1 - t0);
    }
    return points[n - 1].value;
}

u32 cut(u32 count, u32 limit) { return count < limit ? count : limit; }

// Adds `time` to the ascending list `times` unless it is there or the list is
// full.
void insertTime(u16* times, u32* n, u16 time) {
    u32 at = 0;
    while (at < *n && times[at] < time) ++at;
    if (at < *n && times[at] == time) return;
    if (*n == kPitchCurvePoints) return;
    for (u32 i = *n; i > at; --i) times[i] = times[i - 1];
    times[at] = time;
    ++*n;
}

bool inRange(i64 v, i64 lo, i64 hi) { return v >= lo && v <= hi; }

}  // namespace

// --- Heights and strums --------------------------------------------------------------

int chordHeight(const EntityStore& store, Handle note) {
    u32 mask = maskOf(store, note);
    if (mask & kMaskStringFret) return -int(componentOf<StringFret>(store, note, kBitStringFret).string);
    if (mask & kMaskNoteBase) return componentOf<NoteBase>(store, note, kBitNoteBase).pitch;
    return 0;
}

bool Document::strumChord(const DocContent& content, u32 index, StrumChord* out) const {
    if (index >= content.notes.count) return false;
    NoteFacts self = noteFacts(entities, content.notes[index]);
    if (!(self.mask & kMaskNoteBase) || !(self.mask & kMaskOrnament)) return false;
    StrumDirection direction = strumDirection(self.ornament.strum);
    if (direction == kNoStrum) return false;

    int height = chordHeight(entities, content.notes[index]);
    u32 first = 0;
    u32 end = 0;
    runAround(entities, content, index, self.base.start, &first, &end);
    StrumChord chord{0, 0, height, height};
    for (u32 i = first; i < end; ++i) {
        Handle other = content.notes[i];
        NoteFacts facts = noteFacts(entities, other);
        if (!(facts.mask & kMaskOrnament) || strumDirection(facts.ornament.strum) != direction) continue;
        int h = chordHeight(entities, other);
        ++chord.count;
        if (h < chord.lowest) chord.lowest = h;
        if (h > chord.highest) chord.highest = h;
        bool before = direction == kStrumDown ? h < height : h > height;
        if (before || (h == height && i < index)) ++chord.position;
    }
    if (out) *out = chord;
    return true;
}

u64 Document::strumDelay(const DocContent& content, u32 index) const {
    StrumChord chord{};
    if (!strumChord(content, index, &chord) || chord.count < 2) return 0;
    u64 span = noteFacts(entities, content.notes[index]).ornament.strumSpan;
    return span * chord.position / (chord.count - 1);
}

bool Document::rasgueadoChord(const DocContent& content, u32 index, u32* position, u32* count) const {
    if (index >= content.notes.count) return false;
    NoteFacts self = noteFacts(entities, content.notes[index]);
    if (!(self.mask & kMaskNoteBase) || !(self.mask & kMaskOrnament) || self.ornament.rasgueado == 0) return false;

    int height = chordHeight(entities, content.notes[index]);
    u32 first = 0;
    u32 end = 0;
    runAround(entities, content, index, self.base.start, &first, &end);
    u32 pos = 0;
    u32 n = 0;
    for (u32 i = first; i < end; ++i) {
        Handle other = content.notes[i];
        NoteFacts facts = noteFacts(entities, other);
        if (!(facts.mask & kMaskOrnament) || facts.ornament.rasgueado == 0) continue;
        int h = chordHeight(entities, other);
        ++n;
        if (h < height || (h == height && i < index)) ++pos;
    }
    if (position) *position = pos;
    if (count) *count = n;
    return true;
}

// --- Rasgueados ----------------------------------------------------------------------

const RasgueadoSpec kRasgueados[kRasgueadoCount + 1] = {
    {"", "", 0},
    {"ii", "ii_1", 0},
    {"mi", "mi_1", 0},
    {"mii", "mii_1", 0},
    {"mii", "mii_2", 1},
    {"pmp", "pmp_1", 0},
    {"pmp", "pmp_2", 1},
    {"pei", "pei_1", 0},
    {"pei", "pei_2", 1},
    {"pai", "pai_1", 0},
    {"pai", "pai_2", 1},
    {"ami", "ami_1", 0},
    {"ami", "ami_2", 1},
    {"ppp", "ppp_1", 0},
    {"amii", "amii_1", 0},
    {"amip", "amip_1", 0},
    {"eami", "eami_1", 0},
    {"eamii", "eamii_1", 0},
    {"peami", "peami_1", 0},
};

const RasgueadoSpec* rasgueadoSpec(u32 n) {
    if (n < 1 || n > kRasgueadoCount) return nullptr;
    return &kRasgueados[n];
}

u32 rasgueadoByName(const char* name) {
    if (!name) return 0;
    for (u32 n = 1; n <= kRasgueadoCount; ++n)
        if (std::strcmp(kRasgueados[n].name, name) == 0) return n;
    return 0;
}

u32 rasgueadoStrokes(u32 n, u16* indices, u8* starts, u32 capacity, u32* count) {
    const RasgueadoSpec* pattern = rasgueadoSpec(n);
    if (!pattern) return 0;
    u32 k = cut(u32(std::strlen(pattern->strokes)), capacity);
    if (count) *count = k + pattern->extraStroke;
    u8 previousStart = 0;
    for (u32 j = 0; j < k; ++j) {
        // A repeated letter is the same finger still moving through the strings,
        // unless the stroke before already was such a continuation.
        bool continues = j > 0 && pattern->strokes[j] == pattern->strokes[j - 1] && previousStart == 1;
        u8 start = continues ? 0 : 1;
        if (indices) indices[j] = u16(j);
        if (starts) starts[j] = start;
        previousStart = start;
    }
    return k;
}

// --- Curves over a note ----------------------------------------------------------------

double modifierValue(const Modifier& modifier, double time) {
    return curveValue(modifier.points, cut(modifier.pointCount, kModifierPoints), time);
}

Modifier swellPreset(u32 n) {
    Modifier m{};
    m.kind = kModifierLevel;
    if (n == 0) {
        m.pointCount = 2;
        m.points[0] = {0, 0};
        m.points[1] = {1000, 100};
    } else if (n == 1) {
        m.pointCount = 2;
        m.points[0] = {0, 100};
        m.points[1] = {1000, 0};
    } else {
        m.pointCount = 3;
        m.points[0] = {0, 10};
        m.points[1] = {600, 100};
        m.points[2] = {1000, 100};
    }
    return m;
}

u32 notePitchCurve(const Bend* bend, const NoteMods* mods, int base, u16* times, float* values) {
    u32 bendPoints = bend ? cut(bend->count, kBendPoints) : 0;
    u32 modifiers = mods ? cut(mods->count, kModifierCount) : 0;

    u32 n = 0;
    for (u32 i = 0; i < bendPoints; ++i) insertTime(times, &n, bend->points[i].time);
    for (u32 m = 0; m < modifiers; ++m) {
        const Modifier& mod = mods->modifiers[m];
        if (mod.kind != kModifierPitch) continue;
        u32 points = cut(mod.pointCount, kModifierPoints);
        for (u32 i = 0; i < points; ++i) insertTime(times, &n, mod.points[i].time);
    }
    if (n == 0) {
        if (base == 0) return 0;
        times[0] = 0;
        n = 1;
    }

    for (u32 k = 0; k < n; ++k) {
        double t = times[k];
        double cents = bendPoints ? curveValue(bend->points, bendPoints, t) : 0.0;
        for (u32 m = 0; m < modifiers; ++m)
            if (mods->modifiers[m].kind == kModifierPitch) cents += modifierValue(mods->modifiers[m], t);
        values[k] = float(cents + double(base));
    }
    return n;
}

i64 graceDelay(const Grace& grace) {
    i64 delay = 0;
    u32 n = cut(grace.count, kGraceNotes);
    for (u32 i = 0; i < n; ++i) {
        const GraceNote& g = grace.notes[i];
        if (g.offset < 0) continue;
        i64 end = i64(g.offset) + i64(g.length);
        if (end > delay) delay = end;
    }
    return delay;
}

// --- Clip modifiers ------------------------------------------------------------------

bool clipModsValid(const ClipMods& mods, i64 contentLength) {
    if (!inRange(mods.gain, -600, 120)) return false;
    if (!inRange(mods.transpose, -24, 24)) return false;
    if (!inRange(mods.velocityStart, -100, 100) || !inRange(mods.velocityEnd, -100, 100)) return false;
    for (u8 b : mods.reserved)
        if (b != 0) return false;
    if (mods.fadeIn < 0 || mods.fadeOut < 0) return false;
    // Both fades come from files and may be near the i64 limit: compare without
    // adding them.
    return mods.fadeIn <= contentLength && mods.fadeOut <= contentLength - mods.fadeIn;
}

bool clipModsNeutral(const ClipMods& mods) {
    return mods.gain == 0 && mods.transpose == 0 && mods.velocityStart == 0 && mods.velocityEnd == 0 &&
           mods.fadeIn == 0 && mods.fadeOut == 0;
}

u8 clipVelocity(const ClipMods& mods, i64 length, i64 position, u8 velocity) {
    if (mods.velocityStart == 0 && mods.velocityEnd == 0) return velocity;
    double x = length > 0 ? double(position) / double(length) : 0.0;
    if (x < 0) x = 0;
    if (x > 1) x = 1;
    double percent = mods.velocityStart + double(mods.velocityEnd - mods.velocityStart) * x;
    double scaled = std::round((percent + 100.0) * double(velocity) / 100.0);
    if (scaled < 1) return 1;
    if (scaled > 127) return 127;
    return u8(scaled);
}

// --- Notes beside a note ---------------------------------------------------------------

Handle Document::noteBesideOnString(Handle h, bool after) const {
    const u32 needed = kMaskNoteBase | kMaskStringFret | kMaskNoteClip;
    if ((maskOf(entities, h) & needed) != needed) return kNullHandle;
    const DocContent* c = content(componentOf<NoteClip>(entities, h, kBitNoteClip).contentId);
    if (!c) return kNullHandle;
    u8 string = componentOf<StringFret>(entities, h, kBitStringFret).string;
    i64 start = componentOf<NoteBase>(entities, h, kBitNoteBase).start;

    Handle found = kNullHandle;
    for (Handle other : c->notes) {
        if (other == h) continue;
        u32 mask = maskOf(entities, other);
        if (!(mask & kMaskNoteBase) || !(mask & kMaskStringFret)) continue;
        if (componentOf<StringFret>(entities, other, kBitStringFret).string != string) continue;
        i64 otherStart = componentOf<NoteBase>(entities, other, kBitNoteBase).start;
        if (after && otherStart > start) return other;
        if (!after && otherStart < start) found = other;
    }
    return found;
}

u32 Document::unplayableNotes(u32 trackId) const {
    const Track* t = track(trackId);
    if (!t || t->kind != kKindStrings) return 0;
    u32 n = 0;
    for (const DocContent& c : contents) {
        if (c.trackId != trackId) continue;
        for (Handle h : c.notes) {
            if (!(maskOf(entities, h) & kMaskStringFret)) continue;
            i8 fret = componentOf<StringFret>(entities, h, kBitStringFret).fret;
            if (fret < 0 || fret > t->maxFret) ++n;
        }
    }
    return n;
}

}  // namespace vx
