/*
 * Answers the questions the Smart band asks of a song before and while it is realised: where a
 * part plays, how intense it is there, which chord and scale apply and which pitches an instrument
 * reaches. The chord timeline is built once by smartChords and passed to the other functions,
 * which search it by tick. smartRanges turns a part into spans, and smartWindow can then narrow
 * these to the stretch asked for. The Document is only read. Searches of chords and markers rely
 * on both being in tick order, and spans are half-open throughout.
 */
#include "core/smart/SmartPart.h"

#include <cstdint>
#include <cstring>

#include "core/edit/ChordNames.h"
#include "core/model/Document.h"
#include "core/smart/SmartTables.h"

namespace vx {

namespace {

// The most tracks whose chord symbols make the band's timeline.
constexpr u32 kChordTracks = 256;
// The chords scaleFor weighs when the song has no key signature.
constexpr u32 kScaleChords = 512;
// The most characters of a section name searched for a word.
constexpr u32 kSectionNameChars = 47;
// Bit n stands for pitch class n, with C at bit 0; scaleFor rotates the mask to reach the other
// keys.
constexpr u16 kMajorScale = 0xAB5;  // C D E F G A B

// Words of a section's name and the intensity each suggests, searched in this
// order: "pre" first makes "Pre-Chorus" a build-up rather than a chorus.
struct SectionWord {
    // Must be lower case, because smartIntensityAt lowers the section's name before searching it.
    const char* word;
    u8 intensity;
};
// The first word found anywhere in the name wins, whatever its position there: "Verse Break" gives
// 1, since "break" is listed before "verse".
const SectionWord kSectionWords[] = {
    {"pre", 4},   {"chorus", 4}, {"refrain", 4}, {"hook", 4},   {"solo", 4},      {"build", 4},  {"drop", 5},
    {"break", 1}, {"intro", 2},  {"outro", 2},   {"coda", 2},   {"interlude", 2}, {"bridge", 3}, {"verse", 3},
};

// Program span -> pitch range of the General MIDI instruments; scanned in
// full, the last matching entry winning.
struct ProgramRange {
    // Both ends of the program span are included, as are both pitches.
    u8 first;
    u8 last;
    u8 lowest;
    u8 highest;
};
// The rows cover programs 0 to 127 without gap or overlap, so the fallback range in
// smartInstrumentRange is left for a program outside them.
const ProgramRange kRanges[] = {
    {0, 5, 21, 108},    {6, 6, 29, 89},     {7, 7, 36, 96},     {8, 8, 60, 108},    {9, 9, 79, 108},
    {10, 10, 60, 96},   {11, 11, 53, 89},   {12, 12, 45, 96},   {13, 13, 65, 108},  {14, 14, 60, 77},
    {15, 15, 48, 84},   {16, 18, 36, 96},   {19, 19, 24, 96},   {20, 20, 36, 96},   {21, 21, 41, 89},
    {22, 22, 60, 84},   {23, 23, 41, 89},   {24, 31, 40, 88},   {32, 39, 28, 60},   {40, 40, 55, 96},
    {41, 41, 48, 88},   {42, 42, 36, 76},   {43, 43, 24, 60},   {44, 45, 28, 96},   {46, 46, 24, 103},
    {47, 47, 40, 55},   {48, 51, 28, 96},   {52, 53, 40, 81},   {54, 54, 40, 84},   {55, 55, 48, 84},
    {56, 56, 54, 84},   {57, 57, 40, 72},   {58, 58, 28, 58},   {59, 59, 54, 82},   {60, 60, 34, 77},
    {61, 63, 34, 84},   {64, 64, 56, 88},   {65, 65, 49, 81},   {66, 66, 44, 76},   {67, 67, 36, 69},
    {68, 68, 58, 91},   {69, 69, 52, 81},   {70, 70, 34, 75},   {71, 71, 50, 91},   {72, 72, 74, 108},
    {73, 73, 60, 96},   {74, 74, 72, 98},   {75, 75, 60, 96},   {76, 76, 60, 84},   {77, 77, 55, 84},
    {78, 78, 72, 96},   {79, 79, 60, 84},   {80, 103, 36, 96},  {104, 104, 48, 77}, {105, 105, 48, 84},
    {106, 106, 50, 79}, {107, 107, 55, 84}, {108, 108, 60, 84}, {109, 109, 55, 77}, {110, 110, 55, 96},
    {111, 111, 60, 84}, {112, 112, 72, 96}, {113, 127, 36, 84},
};
// Has to be changed together with the table; it catches a row lost or added by accident.
static_assert(sizeof kRanges / sizeof kRanges[0] == 63);

// Micro-timing by style, in milliseconds: snare and clap, other drums, single
// notes, chord notes. Styles not listed play the default row.
const SmartPocket kDefaultPocket = {3, 0, 1, 4};
struct PocketRow {
    u8 style;
    SmartPocket pocket;
};
const PocketRow kPockets[] = {
    {kStyleJazzSwing, {2, -3, -3, 8}},      {kStyleJazzWaltz, {2, -3, -3, 8}},
    {kStyleBluesShuffle, {6, 1, 4, 7}},     {kStyleBallad, {6, 1, 4, 7}},
    {kStyleSixEightBallad, {6, 1, 4, 7}},   {kStyleReggae, {7, 2, 8, 6}},
    {kStyleReggaeton, {7, 2, 8, 6}},        {kStyleMetal, {-2, -1, -2, -3}},
    {kStylePunk, {-2, -1, -2, -3}},         {kStyleDrumAndBass, {-2, -1, -2, -3}},
    {kStyleHipHop, {9, 2, 6, 10}},          {kStyleSoul, {9, 2, 6, 10}},
    {kStyleTrap, {9, 2, 6, 10}},            {kStylePhonk, {12, 3, 5, 1}},
    {kStyleFunkCarioca, {2, 0, 1, 1}},      {kStyleFingerpicking, {0, 0, 1, 2}},
    {kStyleTravisPicking, {0, 0, 1, 2}},    {kStyleStringSection, {0, 0, 7, 9}},
    {kStyleChant, {0, 0, 10, 12}},          {kStyleAmbient, {0, 0, 5, 8}},
    {kStyleDrone, {0, 0, 2, 2}},
};

// Styles whose drums move the hi-hat to the ride at high intensity.
const u8 kRideStyles[] = {kStyleRock, kStylePop, kStyleCountry, kStyleBallad, kStylePunk, kStyleSoul, kStyleFolk};

// Indexed by the stored dial value, 0 being Auto. The bounds in smartDensityName and
// smartRegisterName must match the lengths of these two lists.
const char* const kDensityNames[] = {"Auto", "Sparse", "Light", "Moving", "Full", "Busy"};
const char* const kRegisterNames[] = {"Auto", "Low", "Mid", "High", "Range"};

// The clip extent [start, end) cut out of every span it touches; see
// smartRanges.
u32 cutSpans(SmartRange* spans, u32 count, u32 capacity, i64 start, i64 end) {
    // An empty extent cuts nothing. The spans stay in order and apart from one another through
    // every case below.
    if (end <= start) return count;
    for (u32 i = 0; i < count;) {
        SmartRange& s = spans[i];
        // Both extents are half-open, so one that merely touches the span leaves it alone.
        if (end <= s.start || start >= s.end) {
            ++i;
            continue;
        }
        if (start <= s.start && end >= s.end) {  // covered whole
            // The later spans slide down by one, so i stays put and the next turn looks at the
            // span that has just arrived there.
            std::memmove(spans + i, spans + i + 1, (count - i - 1) * sizeof(SmartRange));
            --count;
            continue;
        }
        if (start > s.start && end < s.end) {  // strictly inside: split when there is room
            // Cutting [40, 60) out of [0, 100) leaves [0, 40) and [60, 100). Moving on by two
            // skips the new tail, which starts where the cut ends.
            if (count < capacity) {
                std::memmove(spans + i + 2, spans + i + 1, (count - i - 1) * sizeof(SmartRange));
                spans[i + 1] = SmartRange{end, s.end};
                s.end = start;
                ++count;
                i += 2;
            } else {
                // With no room for a second piece, the front is kept and everything after the cut
                // is given up.
                s.end = start;
                ++i;
            }
            continue;
        }
        // The cases above leave only an extent that overlaps exactly one end of the span.
        if (start <= s.start) s.start = end;  // covers its start
        else s.end = start;                   // covers its end
        ++i;
    }
    return count;
}

bool hasElement(const u8* list, u32 count, u8 element) {
    for (u32 i = 0; i < count; ++i)
        if (list[i] == element) return true;
    return false;
}

}  // namespace

void smartChords(const Document& doc, Array<SongChord>* out) {
    u32 indices[kChordTracks];
    // Chord symbols on tracks beyond the first 256 in table order are not heard.
    u32 count = doc.tracks.count < kChordTracks ? doc.tracks.count : kChordTracks;
    for (u32 i = 0; i < count; ++i) indices[i] = i;
    songChords(doc, indices, count, true, out);
}

i64 songStart(const Document& doc, const Array<SongChord>& chords) {
    i64 start = 0;
    if (chords.count > 0) {
        // The first chord decides, even when clips begin earlier. Without chords the earliest clip
        // does, but not before tick 0; a song with neither starts at 0.
        start = chords.items[0].tick;
    } else {
        bool any = false;
        for (const ClipInstance& inst : doc.instances) {
            if (!any || inst.start < start) start = inst.start;
            any = true;
        }
        if (start < 0) start = 0;
    }
    // Moves back to the bar line, so a first chord in the middle of a bar still gives the band
    // that whole bar.
    return doc.meter.barRoundDown(start);
}

// Starts from one span holding the part's full extent and cuts away what takes precedence: real
// clips on the same track and, for a whole-song part, the track's clip parts. The result is in
// time order and may be empty.
u32 smartRanges(const Document& doc, const SmartPart& part, const Array<SongChord>& chords, SmartRange* out,
                u32 capacity) {
    // The first span is written without a further check, so at least one place is needed.
    if (capacity == 0) return 0;
    const Track* track = doc.track(part.track);
    bool whole = (part.flags & kSmartWholeSong) != 0;
    SmartRange span;
    if (whole) {
        // Without chords a pitched track has nothing to play from, while drums can still keep
        // time.
        if (chords.count == 0 && !(track && track->kind == kKindDrums)) return 0;
        span = SmartRange{songStart(doc, chords), doc.contentEnd()};
    } else {
        span = SmartRange{part.start, part.end};
    }
    if (span.end <= span.start) return 0;
    out[0] = span;
    u32 count = 1;
    for (const ClipInstance& inst : doc.instances) {
        const Voice* voice = doc.voice(inst.voiceId);
        // Clips of other tracks do not silence this part.
        if (!voice || voice->trackId != part.track) continue;
        i64 length = doc.spanOf(inst);
        if (length <= 0) continue;
        i64 end = length > INT64_MAX - inst.start ? INT64_MAX : inst.start + length;
        count = cutSpans(out, count, capacity, inst.start, end);
    }
    if (whole) {
        // Clip parts replace the whole-song part where they stand; they are not cut by one
        // another.
        for (const SmartPart& other : doc.smartParts) {
            if (other.track != part.track || (other.flags & kSmartWholeSong)) continue;
            count = cutSpans(out, count, capacity, other.start, other.end);
        }
    }
    return count;
}

namespace {

u64 barsOf(const Document& doc, const SmartRange* spans, u32 count) {
    u64 bars = 0;
    for (u32 i = 0; i < count; ++i)
        bars += u64(doc.meter.barAt(spans[i].end - 1)) - doc.meter.barAt(spans[i].start) + 1;
    return bars;
}

}  // namespace

// Applies the same bar limit as smartWindow to the same spans, so it tells in advance whether that
// function would narrow them.
bool smartWindowed(const Document& doc, const SmartPart& part, const Array<SongChord>& chords) {
    SmartRange spans[kSmartRangeCapacity];
    u32 count = smartRanges(doc, part, chords, spans, kSmartRangeCapacity);
    return barsOf(doc, spans, count) > kSmartWholeBars;
}

u32 smartWindow(const Document& doc, SmartRange* spans, u32 count, SmartRange asked) {
    if (count == 0) return 0;
    // A part short enough is kept whole, whatever was asked for.
    if (barsOf(doc, spans, count) <= kSmartWholeBars) return count;
    // The extreme values stand for an open side: if asked.start or asked.end holds one, that side
    // is not narrowed.
    i64 from = INT64_MIN, to = INT64_MAX;
    if (asked.start > INT64_MIN) {
        u32 bar = doc.meter.barAt(asked.start < 0 ? 0 : asked.start);
        // The comparison comes first because bar is unsigned and subtracting the lead near the
        // start of the song would wrap around.
        from = doc.meter.barStart(bar > kSmartLeadBars ? bar - kSmartLeadBars : 0);
    }
    if (asked.end < INT64_MAX) {
        u32 bar = doc.meter.barAt(asked.end <= 0 ? 0 : asked.end - 1);
        // Keeps one full bar beyond the last one asked for: if the last tick lies in bar 7, the
        // window ends where bar 9 starts.
        to = doc.meter.barStart(bar + 2);
    }
    u32 kept = 0;
    for (u32 i = 0; i < count; ++i) {
        SmartRange r = {spans[i].start > from ? spans[i].start : from, spans[i].end < to ? spans[i].end : to};
        // Compacts in place; kept never runs ahead of i, so no span is overwritten before it has
        // been read.
        if (r.start < r.end) spans[kept++] = r;
    }
    return kept;
}

u8 smartIntensityAt(const Document& doc, const SmartPart& part, i64 tick) {
    // A dial set to 1 to 5 overrides the markers; any other value means the section decides.
    if (part.intensity >= 1 && part.intensity <= 5) return part.intensity;
    // Markers stand in (tick, id) order: the section is the first of the
    // markers at the greatest tick not after `tick`. Every bar asks, so search.
    u32 lo = 0, hi = doc.markers.count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (doc.markers.items[mid].tick <= tick) lo = mid + 1;
        else hi = mid;
    }
    // Before the first marker there is no section, so the middle intensity applies.
    if (lo == 0) return 3;
    // lo is the number of markers at or before the tick. The last of them may share its tick with
    // others, so the loop below steps back to the first one.
    u32 at = lo - 1;
    while (at > 0 && doc.markers.items[at - 1].tick == doc.markers.items[at].tick) --at;
    const Marker* section = &doc.markers.items[at];
    char name[kSectionNameChars + 1];
    u32 n = 0;
    // Also bounded by the size of the name field, so it does not depend on a terminator being
    // there. Only ASCII letters are lowered.
    for (; n < kSectionNameChars && n < sizeof section->name && section->name[n]; ++n) {
        char c = section->name[n];
        name[n] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    name[n] = 0;
    for (const SectionWord& w : kSectionWords)
        if (std::strstr(name, w.word)) return w.intensity;
    return 3;
}

u8 smartDensityAt(const Document& doc, const SmartPart& part, i64 tick) {
    if (part.density >= 1 && part.density <= 5) return part.density;
    // Density left on Auto follows the intensity, including one set by hand: intensity 5 gives
    // density 5.
    return smartIntensityAt(doc, part, tick);
}

const char* smartStyleName(u8 style) {
    return style >= 1 && style <= kLastStyle ? kStyles[style].name : "";
}

const char* smartDensityName(u8 density) { return density < 6 ? kDensityNames[density] : ""; }

const char* smartRegisterName(u8 reg) { return reg < 5 ? kRegisterNames[reg] : ""; }

SmartPocket smartPocket(u8 style) {
    for (const PocketRow& row : kPockets)
        if (row.style == style) return row.pocket;
    return kDefaultPocket;
}

// Collects elements in order of need: the lanes of the style's patterns first, then ride, crash
// and hi-hat. addStyleLanes adds them in this order until the track is full, so the later ones are
// the first to be missed.
u32 smartStyleElements(u8 style, u8* out, u32 capacity) {
    if (style < 1 || style > kLastStyle) return 0;
    const StyleDef& def = kStyles[style];
    u32 count = 0;
    // Repeats are ignored, and elements beyond the capacity are dropped without notice.
    auto add = [&](u8 element) {
        if (count < capacity && !hasElement(out, count, element)) out[count++] = element;
    };
    // Holds the five drum patterns and the three fills of a style.
    const char* names[8];
    for (u32 i = 0; i < 5; ++i) names[i] = def.drums[i];
    for (u32 i = 0; i < 3; ++i) names[5 + i] = def.fills[i];
    for (const char* name : names) {
        i32 index = patternNamed(name);
        // A name that matches no pattern is passed over, so a style need not fill all eight
        // places.
        if (index < 0) continue;
        const DrumPattern& p = kPatterns[index];
        for (u32 l = 0; l < p.lanes; ++l) add(p.lane[l].element);
    }
    for (u8 s : kRideStyles)
        if (s == style) add(kElementRide);
    if (def.crash) add(kElementCrash);
    if (def.openHat) add(kElementHiHat);
    return count;
}

// Drums have no pitch range: the answer is false and the outputs are left unset. Fretted tracks
// are measured from their strings; the rest, and a fretted track without strings, go by their
// program.
bool smartInstrumentRange(const Track& track, int* lowest, int* highest) {
    if (track.kind == kKindDrums) return false;
    if (track.kind == kKindStrings && track.rowCount > 0) {
        int low = 127;
        int high = 0;
        for (u32 s = 0; s < track.rowCount && s < 16; ++s) {
            if (track.tuning[s] < low) low = track.tuning[s];
            if (track.tuning[s] > high) high = track.tuning[s];
        }
        low += track.capo;
        // A maximum fret of 0 is taken as 24. Open strings from 40 to 64 with 22 frets and no capo
        // give 40 to 86.
        high += track.capo + (track.maxFret ? track.maxFret : 24);
        // Limits the range to four octaves above the lowest note.
        if (high > low + 48) high = low + 48;
        *lowest = low;
        *highest = high;
        return true;
    }
    int low = 36;
    int high = 84;
    for (const ProgramRange& r : kRanges) {
        if (track.program >= r.first && track.program <= r.last) {
            low = r.lowest;
            high = r.highest;
        }
    }
    if (track.kind == kKindKeys && track.range[0] < track.range[1]) {
        int overlapLow = track.range[0] > low ? track.range[0] : low;
        int overlapHigh = track.range[1] < high ? track.range[1] : high;
        // The track's own key range counts only if more than 17 semitones remain in common.
        // Program 33 reaches 28 to 60: a track range of 36 to 95 narrows this to 36 to 60, but 50
        // to 95 leaves only 10 and is ignored.
        if (overlapHigh - overlapLow > 17) {
            low = overlapLow;
            high = overlapHigh;
        }
    }
    *lowest = low;
    *highest = high;
    return true;
}

namespace smartimpl {

// A hash of two numbers with no state behind it, so equal inputs give equal results. It relies on
// unsigned arithmetic wrapping around, and a and b are treated differently, so swapping them
// generally changes the result.
u32 mix(u32 a, u32 b) {
    u32 h = (a * 0x9e3779b9u) ^ (b + (a << 6) + (a >> 2) + 0x7f4a7c15u);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

u8 scaled(u32 velocity, u8 intensity) {
    // Intensity sets a percentage of 80 plus 6 per level: velocity 100 at intensity 3 becomes 98,
    // while 120 at intensity 5 would be 132 and is held to 127. The result is at least 1.
    u32 p = velocity * (u32(intensity) * 6 + 80);
    if (p < 100) return 1;
    p /= 100;
    return u8(p < 127 ? p : 127);
}

// True only when a marker stands exactly on the tick; the search finds the first marker not before
// it.
bool sectionAt(const Document& doc, i64 tick) {
    // Markers stand in (tick, id) order.
    u32 lo = 0, hi = doc.markers.count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (doc.markers.items[mid].tick < tick) lo = mid + 1;
        else hi = mid;
    }
    return lo < doc.markers.count && doc.markers.items[lo].tick == tick;
}

const SongChord* chordAt(const Array<SongChord>& chords, i64 tick) {
    // The timeline is in tick order; every bar of every part asks, so search.
    u32 lo = 0, hi = chords.count;  // the answer is the last index below hi
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (chords.items[mid].tick <= tick) lo = mid + 1;
        else hi = mid;
    }
    // Null before the first chord; after the last one, that chord goes on applying.
    return lo ? &chords.items[lo - 1] : nullptr;
}

// The start tick is -1 when no chord applies yet. A chord whose name cannot be parsed still
// reports its start, but leaves ok false.
Harmony harmonyAt(const Array<SongChord>& chords, i64 tick, i64* startTick) {
    Harmony h = {false, 0, 0, 0};
    const SongChord* chord = chordAt(chords, tick);
    if (startTick) *startTick = chord ? chord->tick : -1;
    if (chord) h.ok = parseChordName(chord->name, &h.root, &h.bass, &h.intervals);
    return h;
}

// A key signature in force at the tick settles the scale. Otherwise the twelve major scales are
// scored against the song's chords, which makes the result the same at any tick without a key.
u16 scaleFor(const Document& doc, const Array<SongChord>& chords, i64 tick) {
    const KeyEvent* key = doc.keyAt(doc.meter.barAt(tick < 0 ? 0 : tick));
    auto majorOn = [](int tonic) {
        // Rotates the mask within twelve bits, so that degrees pushed past B come round again at
        // C.
        return u16(((u32(kMajorScale) << tonic) | (u32(kMajorScale) >> (12 - tonic))) & 0xFFF);
    };
    // Each fifth is seven semitones: two sharps give 14, which is pitch class 2 or D, and one flat
    // gives -7, which the added 12 turns into 5 or F.
    if (key) return majorOn(((key->fifths * 7) % 12 + 12) % 12);
    u16 sets[kScaleChords];
    u32 n = 0;
    for (u32 i = 0; i < chords.count && i < kScaleChords; ++i) {
        int root;
        u16 intervals;
        if (!parseChordName(chords.items[i].name, &root, nullptr, &intervals)) continue;
        // The root is always counted, and notes above the octave are folded back: a minor triad on
        // A sets bits 9, 12 and 16, which become A, C and E.
        u32 wide = (u32(intervals) | 1u) << root;
        sets[n++] = u16((wide | (wide >> 12)) & 0xFFF);
    }
    int best = 0;
    int bestScore = 0;
    for (int tonic = 0; tonic < 12; ++tonic) {
        u16 scale = majorOn(tonic);
        int score = 0;
        for (u32 i = 0; i < n; ++i)
            score += 3 * __builtin_popcount(sets[i] & scale) - 2 * __builtin_popcount(sets[i]);
        // The first tonic is taken as it is because scores can be negative. Ties stay with the
        // lower tonic, so a song without readable chords ends up in C major.
        if (tonic == 0 || score > bestScore) {
            best = tonic;
            bestScore = score;
        }
    }
    return majorOn(best);
}

// Without a key signature scaleFor weighs the entire chord list, so its result is kept after the
// first call. It is not refreshed here, so a memo must be used with one unchanged chord list.
u16 ScaleMemo::at(const Document& doc, const Array<SongChord>& chords, i64 tick) {
    if (doc.keyAt(doc.meter.barAt(tick < 0 ? 0 : tick))) return scaleFor(doc, chords, tick);
    if (!known) {
        fromChords = scaleFor(doc, chords, tick);
        known = true;
    }
    return fromChords;
}

// Finds the pitch of the given class nearest to the target within low to high, or -1 if there is
// none. Of two equally near, the lower stays.
int rootPitch(int pitchClass, int target, int low, int high) {
    int best = -1;
    int pc = ((pitchClass % 12) + 12) % 12;
    for (int p = pc; p <= high; p += 12) {
        if (p < low) continue;
        int d = p > target ? p - target : target - p;
        int bd = best > target ? best - target : target - best;
        if (best < 0 || d < bd) best = p;
    }
    // Brings a root lying high above the bottom of the range down an octave: class 0 with target
    // 60 and low 40 finds 60, which is 20 above, and returns 48.
    if (best >= 0 && best - low > 17 && best - 12 >= low) best -= 12;
    return best;
}

u8 intensityAt(const Document& doc, const SmartPart& part, i64 tick) { return smartIntensityAt(doc, part, tick); }

// The vx:: qualifier is needed; without it the function would call itself.
i64 songStart(const Document& doc, const Array<SongChord>& chords) { return vx::songStart(doc, chords); }

bool pushNote(Array<SmartNote>* notes, i64 start, i64 length, u8 string, u8 fret, int pitch, int velocity,
              u32 articulation) {
    // Refused rather than clamped, so the -1 that rootPitch can return adds no note. Velocity, in
    // contrast, is brought into 1 to 127.
    if (length < 1 || pitch < 0 || pitch > 127) return false;
    SmartNote note;
    // Also leaves the swell at zero, which writeSmartNotes takes as no volume modifier.
    std::memset(&note, 0, sizeof note);
    note.start = start;
    note.length = length;
    note.string = string;
    note.fret = fret;
    note.pitch = u8(pitch);
    note.velocity = u8(velocity < 1 ? 1 : velocity > 127 ? 127 : velocity);
    note.articulation = articulation;
    notes->push(note);
    return true;
}

}  // namespace smartimpl

}  // namespace vx
