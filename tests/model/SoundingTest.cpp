/*
 * Tests how written notes are turned into what sounds: the order and delay of strums and
 * rasgueados, modifier and pitch curves, grace notes, clip modifiers, and neighbours and frets on
 * a string. Most tests walk a table of cases and compare each answer with numbers worked out by
 * hand. Where a document is needed, a Song builds one, writes notes through note and add, and
 * passes a content to the call under test. The index in a chord case is the place in that
 * content's note list, so the order of adding matters. Curve, grace and clip modifier cases build
 * their small structs directly and need no document.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/model/Document.h"
#include "core/model/Sounding.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// A written note as the tests build it. string -1 makes a keys note (no
// StringFret), whose height is its pitch.
struct NoteSpec {
    // The cases fill these fields by position, so their order must not change: start, string,
    // pitch, strum, span, rasgueado.
    i64 start;
    int string;
    u8 pitch;
    u8 strum;
    // Ticks between the first and the last note of the strum.
    u16 span;
    // Number of the rasgueado pattern, where 0 means none.
    u8 rasgueado;
};

// A song with a six-string guitar and a keys track, one content each. Notes go
// straight into the store and the content's list in the order given, which the
// cases keep sorted by start and string as the entity writer would.
struct Song {
    // Tracks and contents are kept by id and looked up again when needed, so no pointer is held
    // while the document grows.
    Document doc;
    u32 guitar = 0;
    u32 keys = 0;
    u32 guitarClip = 0;
    u32 keysClip = 0;
    Song() {
        doc.init(nullptr);
        guitar = doc.addTrack("Guitar", kTuningStandard);
        doc.tracks.push(doc.makeKeysTrack("Keys", 0, 21, 108));
        // The new track was pushed at the end, so its id is read from the last place.
        keys = doc.tracks[doc.tracks.count - 1].id;
        guitarClip = doc.addClipContent(guitar, 3840);
        keysClip = doc.addClipContent(keys, 3840);
    }
    ~Song() { doc.destroy(); }

    // Stores the record and lists its handle in the content. It does not set noteClip.contentId,
    // so the caller must have put the same id into r; otherwise the note and the list would
    // disagree about where it belongs.
    Handle add(u32 contentId, const EntityRecord& r) {
        Handle h = doc.entities.create();
        doc.entities.write(h, r);
        doc.content(contentId)->notes.push(h);
        return h;
    }
    Handle note(const NoteSpec& n, int fret = 0) {
        EntityRecord r = emptyRecord();
        r.mask = kMaskNoteBase | kMaskNoteClip;
        r.noteBase.start = n.start;
        r.noteBase.length = 240;
        r.noteBase.velocity = 100;
        r.noteBase.pitch = n.pitch;
        // The sign of the string picks the track: negative goes to the keys content, the rest to
        // the guitar.
        u32 clip = n.string < 0 ? keysClip : guitarClip;
        r.noteClip.contentId = clip;
        if (n.string >= 0) {
            // The mask says which parts of the record count, so a keys note leaves this bit out
            // and has no string at all, rather than string 0.
            r.mask |= kMaskStringFret;
            r.stringFret.string = u8(n.string);
            r.stringFret.fret = i8(fret);
        }
        // Plain notes get no ornament part, so the cases also cover notes where it is absent.
        if (n.strum || n.rasgueado) {
            r.mask |= kMaskOrnament;
            r.ornament.strum = n.strum;
            r.ornament.strumSpan = n.span;
            r.ornament.rasgueado = n.rasgueado;
        }
        return add(clip, r);
    }
    const DocContent& content(bool keysTrack) const { return *doc.content(keysTrack ? keysClip : guitarClip); }
};

constexpr u8 kDown = 1, kUp = 2, kArpDown = 3;

// --- Strums --------------------------------------------------------------------------

struct StrumCase {
    const char* name;
    std::vector<NoteSpec> notes;
    // Place in notes of the note that is asked about.
    u32 index;
    bool strummed;
    u32 position, count;
    // Heights at the two ends of the chord. On the guitar a height is minus the string number, so
    // string 5 is -5 and lies lowest; on keys it is the pitch.
    int lowest, highest;
    // Span times position divided by count - 1, in ticks; a note strummed alone gets 0.
    u64 delay;
};

// One note per string, so a note's index is also its string. The pitches fall from 64 in steps of
// 5, but the chord is ordered by string.
std::vector<NoteSpec> sixStrings(u8 strum, u16 span) {
    std::vector<NoteSpec> notes;
    for (int s = 0; s < 6; ++s) notes.push_back({0, s, u8(64 - 5 * s), strum, span, 0});
    return notes;
}

const std::vector<StrumCase>& strumCases() {
    // For example, in the down strum string 3 comes after strings 5 and 4, so it is at position 2
    // of 6 and waits 120 * 2 / 5 = 48 ticks. On keys, the up strum of 72, 60 and 67 starts at 72,
    // so 67 is at position 1 of 3 and waits 30 * 1 / 2 = 15.
    static const std::vector<StrumCase> cases = {
        // A down strum starts on the lowest string (string 5) and ends on the highest.
        {"down, string 5 first", sixStrings(kDown, 120), 5, true, 0, 6, -5, 0, 0},
        {"down, string 3", sixStrings(kDown, 120), 3, true, 2, 6, -5, 0, 48},
        {"down, string 0 last", sixStrings(kDown, 120), 0, true, 5, 6, -5, 0, 120},
        {"up, string 0 first", sixStrings(kUp, 120), 0, true, 0, 6, -5, 0, 0},
        {"up, string 5 last", sixStrings(kUp, 120), 5, true, 5, 6, -5, 0, 120},
        {"up, string 2", sixStrings(kUp, 120), 2, true, 2, 6, -5, 0, 48},
        // Only notes strumming the same way count; arpeggio down goes with down.
        {"mixed directions, up note",
         {{0, 0, 64, kUp, 100, 0}, {0, 1, 59, kDown, 100, 0}, {0, 2, 55, 0, 0, 1}, {0, 3, 50, kUp, 100, 0}},
         3, true, 1, 2, -3, 0, 100},
        {"mixed directions, lone down note",
         {{0, 0, 64, kUp, 100, 0}, {0, 1, 59, kDown, 100, 0}, {0, 2, 55, 0, 0, 1}, {0, 3, 50, kUp, 100, 0}},
         1, true, 0, 1, -1, -1, 0},
        {"mixed directions, no strum",
         {{0, 0, 64, kUp, 100, 0}, {0, 1, 59, kDown, 100, 0}, {0, 2, 55, 0, 0, 1}, {0, 3, 50, kUp, 100, 0}},
         2, false, 0, 0, 0, 0, 0},
        {"arpeggio down joins down",
         {{0, 0, 64, kArpDown, 90, 0}, {0, 1, 59, kDown, 90, 0}, {0, 4, 45, kDown, 90, 0}},
         0, true, 2, 3, -4, 0, 90},
        // A chord at another start is another strum.
        {"second chord only",
         {{0, 0, 64, kDown, 60, 0}, {0, 1, 59, kDown, 60, 0}, {480, 2, 55, kDown, 60, 0}, {480, 3, 50, kDown, 60, 0}},
         2, true, 1, 2, -3, -2, 60},
        {"one note", {{0, 2, 55, kDown, 120, 0}}, 0, true, 0, 1, -2, -2, 0},
        // Keys notes have their pitch as height; equal heights keep list order.
        {"keys by pitch, down",
         {{0, -1, 72, kDown, 30, 0}, {0, -1, 60, kDown, 30, 0}, {0, -1, 67, kDown, 30, 0}},
         0, true, 2, 3, 60, 72, 30},
        {"keys by pitch, up",
         {{0, -1, 72, kUp, 30, 0}, {0, -1, 60, kUp, 30, 0}, {0, -1, 67, kUp, 30, 0}},
         2, true, 1, 3, 60, 72, 15},
        {"keys equal pitch, later note",
         {{0, -1, 60, kDown, 40, 0}, {0, -1, 60, kDown, 40, 0}},
         1, true, 1, 2, 60, 60, 40},
        {"index past the list", sixStrings(kDown, 120), 6, false, 0, 0, 0, 0, 0},
    };
    return cases;
}

TEST(Sounding, StrumChordAndDelay) {
    for (const StrumCase& c : strumCases()) {
        Song song;
        // The first note decides which content is asked, so a case needs at least one note and
        // must not mix guitar and keys.
        bool keysTrack = c.notes[0].string < 0;
        for (const NoteSpec& n : c.notes) song.note(n);
        StrumChord got{};
        bool ok = song.doc.strumChord(song.content(keysTrack), c.index, &got);
        // Asked for also when there is no strum or the index is past the list, where the delay
        // must be 0.
        u64 delay = song.doc.strumDelay(song.content(keysTrack), c.index);
        // All results go into one string, so a failure shows the whole answer and not just the
        // first field that differs.
        std::string expected = std::to_string(c.strummed) + " pos " + std::to_string(c.position) + " of " +
                               std::to_string(c.count) + " heights " + std::to_string(c.lowest) + ".." +
                               std::to_string(c.highest) + " delay " + std::to_string(c.delay);
        // After a refusal got is not read; zeros stand in, matching the zeros in the table.
        std::string actual = std::to_string(ok) + " pos " + std::to_string(ok ? got.position : 0) + " of " +
                             std::to_string(ok ? got.count : 0) + " heights " + std::to_string(ok ? got.lowest : 0) +
                             ".." + std::to_string(ok ? got.highest : 0) + " delay " + std::to_string(delay);
        EXPECT_EQ(actual, expected) << c.name << " (note " << c.index << ")";
    }
}

// The widest span over the most notes a chord can hold stays exact: the
// product is taken in 64 bits before dividing.
TEST(Sounding, StrumDelayOfWideSpanOnManyNotes) {
    Song song;
    // Strings 0 to 3 get three notes each, strings 4 and 5 get two.
    for (int s = 0; s < 16; ++s) song.note({0, s % 6, 60, kDown, 3840, 0});
    // Sixteen notes on six strings: the note at index 0 (string 0, first in the
    // list among its equals) comes after every lower note.
    StrumChord got{};
    ASSERT_TRUE(song.doc.strumChord(song.content(false), 0, &got));
    EXPECT_EQ(got.count, 16u);
    // Of the 16 notes 3 are on string 0, so 13 lie lower and sound first. The delay is 3840 * 13 /
    // 15 = 3328 ticks.
    EXPECT_EQ(got.position, 13u);
    EXPECT_EQ(song.doc.strumDelay(song.content(false), 0), u64(3840) * 13 / 15);
}

TEST(Sounding, RasgueadoChord) {
    struct Case {
        u32 index;
        bool ok;
        u32 position, count;
    };
    // The notes at start 0 with a rasgueado are on strings 0, 2 and 5. Positions count from the
    // lowest, so string 5 is 0, string 2 is 1 and string 0 is 2; the plain note on string 1 is not
    // counted.
    static const Case cases[] = {
        {0, true, 2, 3},  // string 0: the highest of the three
        {1, false, 0, 0}, // no rasgueado
        {2, true, 1, 3},
        {3, true, 0, 3},  // string 5: the lowest
        {4, true, 0, 1},  // alone at its start
        {5, false, 0, 0}, // past the list
    };
    Song song;
    song.note({0, 0, 64, 0, 0, 4});
    song.note({0, 1, 59, 0, 0, 0});
    song.note({0, 2, 55, 0, 0, 4});
    song.note({0, 5, 40, 0, 0, 4});
    song.note({960, 1, 59, 0, 0, 13});
    for (const Case& c : cases) {
        // No case expects 99, so an output that was left unset shows up in the comparison.
        u32 position = 99, count = 99;
        bool ok = song.doc.rasgueadoChord(song.content(false), c.index, &position, &count);
        EXPECT_EQ(ok, c.ok) << "note " << c.index;
        // The outputs are compared after a success alone; what they hold after a refusal is left
        // open.
        if (ok && c.ok) {
            EXPECT_EQ(position, c.position) << "note " << c.index;
            EXPECT_EQ(count, c.count) << "note " << c.index;
        }
    }
    // A caller that wants just the yes or no may pass null for both outputs.
    EXPECT_TRUE(song.doc.rasgueadoChord(song.content(false), 0, nullptr, nullptr));
}

TEST(Sounding, ChordHeightOfDeadHandleIsZero) {
    Song song;
    Handle h = song.note({0, 3, 50, 0, 0, 0});
    EXPECT_EQ(chordHeight(song.doc.entities, h), -3);
    song.doc.entities.destroyEntity(h);
    // Zero is also the height of string 0, so a caller cannot tell a dead note from the value
    // alone.
    EXPECT_EQ(chordHeight(song.doc.entities, h), 0);
    EXPECT_EQ(chordHeight(song.doc.entities, kNullHandle), 0);
}

// --- Rasgueado patterns ------------------------------------------------------------------

TEST(Sounding, RasgueadoStrokes) {
    struct Case {
        u32 n;
        // Room in the two output arrays, and with it the limit on strokes written.
        u32 capacity;
        u32 written;
        // 1 where a stroke begins anew, 0 where it continues the one before.
        const char* starts;  // one digit per stroke written
        // Strokes the pattern plays, which may be more than were written: pattern 4 writes 3 and
        // counts 4, and with room for 2 it writes 2 and counts 3.
        u32 count;
    };
    static const Case cases[] = {
        {13, 8, 3, "101", 3},     // "ppp": the third p begins again
        {3, 8, 3, "110", 3},      // "mii": the second i continues the first
        {4, 8, 3, "110", 4},      // "mii_2" adds one stroke
        {17, 8, 5, "11110", 5},   // "eamii"
        {1, 8, 2, "10", 2},       // "ii"
        {4, 2, 2, "11", 3},       // cut to the capacity, the extra stroke still counted
        {18, 0, 0, "", 0},
        {0, 8, 0, "", 99},        // no pattern: count untouched
        {19, 8, 0, "", 99},
    };
    for (const Case& c : cases) {
        u16 indices[8] = {};
        u8 starts[8] = {};
        // Numbers outside the patterns must leave the count alone, which 99 makes visible.
        u32 count = 99;
        u32 written = rasgueadoStrokes(c.n, indices, starts, c.capacity, &count);
        std::string got;
        for (u32 j = 0; j < written && j < 8; ++j) {
            got += char('0' + starts[j]);
            // The strokes written are the pattern's first ones in order, so each index equals its
            // place.
            EXPECT_EQ(indices[j], j) << "pattern " << c.n;
        }
        EXPECT_EQ(written, c.written) << "pattern " << c.n << " capacity " << c.capacity;
        EXPECT_EQ(got, c.starts) << "pattern " << c.n << " capacity " << c.capacity;
        EXPECT_EQ(count, c.count) << "pattern " << c.n << " capacity " << c.capacity;
    }
    // The output pointers may be null, and the number of strokes is still returned: 3, without the
    // extra one.
    EXPECT_EQ(rasgueadoStrokes(4, nullptr, nullptr, 8, nullptr), 3u);
}

TEST(Sounding, RasgueadoNames) {
    struct Case {
        const char* name;
        u32 n;
    };
    // A name must match whole and in the same case: "mii" without its suffix finds nothing, nor
    // does "MII_2". The answer 0 means no pattern, which is why numbers start at 1.
    static const Case cases[] = {
        {"mii_2", 4}, {"ii_1", 1}, {"peami_1", 18}, {"mii", 0}, {"MII_2", 0}, {"", 0}, {nullptr, 0},
    };
    // Streaming a null char pointer is not allowed, so the message puts a text in its place.
    for (const Case& c : cases) EXPECT_EQ(rasgueadoByName(c.name), c.n) << (c.name ? c.name : "(null)");
    // Going from number to name and back also proves the names distinct: if two patterns shared
    // one, the lookup would give the same number for both and one check would fail.
    for (u32 n = 1; n <= kRasgueadoCount; ++n) {
        ASSERT_NE(rasgueadoSpec(n), nullptr);
        EXPECT_EQ(rasgueadoByName(rasgueadoSpec(n)->name), n);
    }
    EXPECT_EQ(rasgueadoSpec(0), nullptr);
    EXPECT_EQ(rasgueadoSpec(19), nullptr);
    EXPECT_STREQ(rasgueadoSpec(12)->strokes, "ami");
    EXPECT_EQ(rasgueadoSpec(12)->extraStroke, 1);
}

// --- Modifier curves ----------------------------------------------------------------------

Modifier modifier(u8 kind, std::vector<NoteCurvePoint> points, u8 count = 0) {
    Modifier m{};
    m.kind = kind;
    for (size_t i = 0; i < points.size() && i < 6; ++i) m.points[i] = points[i];
    m.pointCount = count ? count : u8(points.size());
    return m;
}

TEST(Sounding, ModifierValue) {
    struct Case {
        const char* name;
        Modifier m;
        double time;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Between two points the value runs in a straight line, and outside them the nearest end
    // holds. In the step case, time 500 answers the first point stored there, 10, while 750 lies
    // halfway from 90 to 100 and gives 95. With falling times, 500 is still before the first point
    // at 800 and gets 50, and 900 is past both and gets 70.
    const Case cases[] = {
        {"ramp at 250", modifier(0, {{0, 0}, {1000, 100}}), 250, 25},
        {"ramp past the end", modifier(0, {{0, 0}, {1000, 100}}), 2000, 100},
        {"before the first point", modifier(0, {{200, 40}, {1000, 100}}), 100, 40},
        {"no points", modifier(0, {}), 500, 0},
        {"one point", modifier(1, {{500, 70}}), 900, 70},
        {"step: at the step", modifier(0, {{0, 0}, {500, 10}, {500, 90}, {1000, 100}}), 500, 10},
        {"step: after it", modifier(0, {{0, 0}, {500, 10}, {500, 90}, {1000, 100}}), 750, 95},
        // Damaged counts and times still answer one of the stored values.
        {"count above six", modifier(0, {{0, 0}, {100, 1}, {200, 2}, {300, 3}, {400, 4}, {500, 5}}, 200), 900, 5},
        {"times falling back, early", modifier(0, {{800, 50}, {200, 70}}), 500, 50},
        {"times falling back, late", modifier(0, {{800, 50}, {200, 70}}), 900, 70},
        {"negative infinity", modifier(0, {{0, 0}, {1000, 100}}), -inf, 0},
        {"infinity", modifier(0, {{0, 0}, {1000, 100}}), inf, 100},
        {"not a number is the start", modifier(0, {{10, 30}, {1000, 100}}), nan, 30},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(modifierValue(c.m, c.time), c.expected) << c.name;
}

TEST(Sounding, SwellPresets) {
    struct Case {
        u32 n;
        double at0, at300, at600, at1000;
    };
    // Preset 2 rises from 10 to 100 by time 600 and then stays, so time 300 gives 10 + 90 / 2 =
    // 55. The unknown number 77 is answered like 2.
    static const Case cases[] = {
        {0, 0, 30, 60, 100},
        {1, 100, 70, 40, 0},
        {2, 10, 55, 100, 100},
        {77, 10, 55, 100, 100},
    };
    for (const Case& c : cases) {
        Modifier m = swellPreset(c.n);
        // Kind 1 is a level modifier, so a swell must not bend the pitch.
        EXPECT_EQ(m.kind, 1) << c.n;
        EXPECT_EQ(m.number, 0) << c.n;
        EXPECT_EQ(m.flags, 0) << c.n;
        EXPECT_DOUBLE_EQ(modifierValue(m, 0), c.at0) << c.n;
        EXPECT_DOUBLE_EQ(modifierValue(m, 300), c.at300) << c.n;
        EXPECT_DOUBLE_EQ(modifierValue(m, 600), c.at600) << c.n;
        EXPECT_DOUBLE_EQ(modifierValue(m, 1000), c.at1000) << c.n;
    }
}

// --- Pitch curves -------------------------------------------------------------------------

Bend bendOf(std::vector<NoteCurvePoint> points, u8 count = 0) {
    Bend b{};
    for (size_t i = 0; i < points.size() && i < 8; ++i) b.points[i] = points[i];
    b.count = count ? count : u8(points.size());
    return b;
}

// Same count rule again, with room for three modifiers.
NoteMods modsOf(std::vector<Modifier> modifiers, u8 count = 0) {
    NoteMods m{};
    for (size_t i = 0; i < modifiers.size() && i < 3; ++i) m.modifiers[i] = modifiers[i];
    m.count = count ? count : u8(modifiers.size());
    return m;
}

struct CurveCase {
    const char* name;
    // False passes a null pointer, which is a different case from a bend that is present but has
    // no points.
    bool hasBend;
    Bend bend;
    bool hasMods;
    NoteMods mods;
    int base;
    const char* expected;  // "time:value time:value ..."
};

// Writes a curve as text so that one comparison covers the number of points, the times and the
// values. Values are rounded to whole cents, and an empty curve gives an empty string.
std::string curveText(u32 n, const u16* times, const float* values) {
    std::string s;
    for (u32 i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += std::to_string(times[i]) + ':' + std::to_string(int(std::lround(values[i])));
    }
    return s;
}

TEST(Sounding, NotePitchCurve) {
    // The curve has a point at each time used by the bend or a pitch modifier, with both values
    // and the base added up. In the first case time 500 gives 200 from the bend and 50 from the
    // modifier, 250 together; at 1000 the bend holds its 200 and the modifier adds 100. In the
    // level case time 500 is missing from the result, and time 250 gives 25 + 40 = 65.
    const CurveCase cases[] = {
        {"bend and pitch modifier", true, bendOf({{0, 0}, {500, 200}}), true,
         modsOf({modifier(0, {{0, 0}, {1000, 100}})}), 0, "0:0 500:250 1000:300"},
        {"nothing at base 0", false, {}, false, {}, 0, ""},
        {"base only", false, {}, false, {}, -120, "0:-120"},
        {"empty bend, base", true, bendOf({}), false, {}, 30, "0:30"},
        {"base added everywhere", true, bendOf({{0, 0}, {1000, 100}}), false, {}, 50, "0:50 1000:150"},
        // Before its first point the bend holds the first value, after its last the last.
        {"bend held outside its points", true, bendOf({{200, 100}, {800, 300}}), true,
         modsOf({modifier(0, {{0, 0}, {1000, 0}})}), 0, "0:100 200:100 800:300 1000:300"},
        // Level modifiers neither add times nor cents.
        {"level modifier skipped", true, bendOf({{0, 0}, {1000, 100}}), true,
         modsOf({modifier(1, {{500, 400}}), modifier(0, {{250, 40}})}), 0, "0:40 250:65 1000:140"},
        {"modifier count past three", false, {}, true, modsOf({modifier(0, {{100, 5}})}, 200), 0, "100:5"},
    };
    for (const CurveCase& c : cases) {
        // The output arrays have room for the largest curve, kPitchCurvePoints entries.
        u16 times[kPitchCurvePoints] = {};
        float values[kPitchCurvePoints] = {};
        u32 n = notePitchCurve(c.hasBend ? &c.bend : nullptr, c.hasMods ? &c.mods : nullptr, c.base, times, values);
        EXPECT_EQ(curveText(n, times, values), c.expected) << c.name;
    }
}

// Eight bend times and three pitch modifiers of six times each make more than
// sixteen: the earliest collected stay, later new ones are dropped.
TEST(Sounding, NotePitchCurveKeepsSixteenTimes) {
    std::vector<NoteCurvePoint> bendPoints;
    for (u16 t = 0; t < 8; ++t) bendPoints.push_back({u16(t * 100), 0});
    Bend bend = bendOf(bendPoints, 255);  // a damaged count is cut to eight
    std::vector<NoteCurvePoint> a, b, c;
    // The first modifier falls between the bend times, the second after them and the third near
    // the start.
    for (u16 k = 0; k < 6; ++k) {
        a.push_back({u16(50 + k * 100), 0});
        b.push_back({u16(900 + k), 0});
        // These times are among the smallest, yet all are dropped: the order of collecting decides
        // what stays, and sorting by time does not bring them back.
        c.push_back({u16(10 + k), 0});
    }
    NoteMods mods = modsOf({modifier(0, a), modifier(0, b), modifier(0, c)});
    u16 times[kPitchCurvePoints] = {};
    float values[kPitchCurvePoints] = {};
    ASSERT_EQ(notePitchCurve(&bend, &mods, 0, times, values), kPitchCurvePoints);
    // 8 bend times, 6 of the first modifier, then 900 and 901 of the second.
    const u16 expected[kPitchCurvePoints] = {0, 50, 100, 150, 200, 250, 300, 350,
                                             400, 450, 500, 550, 600, 700, 900, 901};
    for (u32 i = 0; i < kPitchCurvePoints; ++i) EXPECT_EQ(times[i], expected[i]) << "time " << i;
}

// --- Grace notes --------------------------------------------------------------------------

TEST(Sounding, GraceDelay) {
    struct Case {
        const char* name;
        std::vector<std::pair<i16, u16>> notes;  // offset, length
        u8 count;
        i64 expected;
    };
    // The expected delay is the furthest offset plus length, and at least 0. For example, 60 + 120
    // = 180 beats 0 + 120, and in the "longest is not last" case 960 beats 60 + 30 = 90. The
    // extreme case adds up to 98302, more than 16 bits can hold.
    const Case cases[] = {
        {"none", {}, 0, 0},
        {"all before the note", {{-240, 120}, {-120, 120}}, 2, 0},
        {"on and after the start", {{-120, 60}, {0, 120}, {60, 120}}, 3, 180},
        {"longest is not last", {{0, 960}, {60, 30}}, 2, 960},
        {"past the count", {{0, 60}, {0, 600}}, 1, 60},
        {"damaged count", {{0, 60}, {0, 600}}, 200, 600},
        {"extreme values", {{32767, 65535}}, 1, 32767 + 65535},
    };
    for (const Case& c : cases) {
        Grace g{};
        // The count is stored apart from the notes, so a case can claim fewer or more than it
        // fills in; unfilled places stay zero and add no delay.
        g.count = c.count;
        for (size_t i = 0; i < c.notes.size(); ++i) {
            g.notes[i].offset = c.notes[i].first;
            g.notes[i].length = c.notes[i].second;
        }
        EXPECT_EQ(graceDelay(g), c.expected) << c.name;
    }
}

// --- Clip modifiers -----------------------------------------------------------------------

ClipMods mods(i16 gain, i8 transpose, i8 velStart, i8 velEnd, i64 fadeIn, i64 fadeOut) {
    // Takes the values in the order gain, transpose, velocity start and end, fade in and out. The
    // braces clear the reserved bytes, which must be 0 for valid modifiers.
    ClipMods m{};
    m.gain = gain;
    m.transpose = transpose;
    m.velocityStart = velStart;
    m.velocityEnd = velEnd;
    m.fadeIn = fadeIn;
    m.fadeOut = fadeOut;
    return m;
}

TEST(Sounding, ClipModsValid) {
    const i64 kMax = std::numeric_limits<i64>::max();
    struct Case {
        const char* name;
        ClipMods m;
        i64 length;
        bool valid;
    };
    ClipMods reserved = mods(0, 0, 0, 0, 0, 0);
    reserved.reserved[2] = 1;
    // Each limit is tried at its last allowed value and one beyond: gain -600 to 120, transpose
    // -24 to 24, velocities -100 to 100. The fades may not be negative, and together they may fill
    // the content but not exceed it: 500 + 500 fits into 1000, 600 + 600 does not.
    const Case cases[] = {
        {"neutral", mods(0, 0, 0, 0, 0, 0), 1000, true},
        {"every limit", mods(-600, -24, -100, 100, 400, 600), 1000, true},
        {"upper limits", mods(120, 24, 100, -100, 0, 0), 1, true},
        {"gain low", mods(-601, 0, 0, 0, 0, 0), 1000, false},
        {"gain high", mods(121, 0, 0, 0, 0, 0), 1000, false},
        {"transpose low", mods(0, -25, 0, 0, 0, 0), 1000, false},
        {"transpose high", mods(0, 25, 0, 0, 0, 0), 1000, false},
        {"velocity start", mods(0, 0, -101, 0, 0, 0), 1000, false},
        {"velocity end", mods(0, 0, 0, 101, 0, 0), 1000, false},
        {"reserved byte", reserved, 1000, false},
        {"negative fade in", mods(0, 0, 0, 0, -1, 0), 1000, false},
        {"negative fade out", mods(0, 0, 0, 0, 0, -1), 1000, false},
        {"fades fill the content", mods(0, 0, 0, 0, 500, 500), 1000, true},
        {"fades overlap", mods(0, 0, 0, 0, 600, 600), 1000, false},
        {"fade in alone too long", mods(0, 0, 0, 0, 1001, 0), 1000, false},
        {"longest content", mods(0, 0, 0, 0, i64(1) << 39, i64(1) << 39), i64(1) << 40, true},
        // Their sum would wrap past the i64 limit and look short.
        {"fades that overflow when added", mods(0, 0, 0, 0, kMax, kMax), i64(1) << 40, false},
        {"fades summing to exactly 2^63", mods(0, 0, 0, 0, i64(1) << 62, i64(1) << 62), i64(1) << 40, false},
    };
    for (const Case& c : cases) EXPECT_EQ(clipModsValid(c.m, c.length), c.valid) << c.name;
}

TEST(Sounding, ClipModsNeutral) {
    struct Case {
        const char* name;
        ClipMods m;
        bool neutral;
    };
    // Each case moves one field by the smallest step, so a field left out of the comparison would
    // show.
    const Case cases[] = {
        {"zero", mods(0, 0, 0, 0, 0, 0), true},
        {"gain", mods(-1, 0, 0, 0, 0, 0), false},
        {"transpose", mods(0, 1, 0, 0, 0, 0), false},
        {"velocity start", mods(0, 0, 1, 0, 0, 0), false},
        {"velocity end", mods(0, 0, 0, -1, 0, 0), false},
        {"fade in", mods(0, 0, 0, 0, 1, 0), false},
        {"fade out", mods(0, 0, 0, 0, 0, 1), false},
    };
    for (const Case& c : cases) EXPECT_EQ(clipModsNeutral(c.m), c.neutral) << c.name;
}

TEST(Sounding, ClipVelocity) {
    const i64 kMax = std::numeric_limits<i64>::max();
    const i64 kMin = std::numeric_limits<i64>::min();
    struct Case {
        const char* name;
        i8 start, end;
        i64 length, position;
        u8 velocity;
        u8 expected;
    };
    // The percent runs in a straight line from start to end over the clip and is added to 100:
    // velocity 80 at +50 gives 120. The result is rounded, halves away from zero, and kept within
    // 1 to 127, so 3 at -50 is 1.5 and becomes 2. With both percents 0 the velocity passes through
    // unchanged, even 0.
    static const Case cases[] = {
        {"no ramp keeps even 0", 0, 0, 1000, 500, 0, 0},
        {"no ramp", 0, 0, 1000, 500, 100, 100},
        {"ramp at the clip's start", -50, 50, 1000, 0, 100, 50},
        {"ramp at the clip's end is capped", -50, 50, 1000, 1000, 100, 127},
        {"ramp halfway", -50, 50, 1000, 500, 100, 100},
        {"before the start holds the start", -50, 50, 1000, -300, 100, 50},
        {"past the end holds the end", -50, 50, 1000, 5000, 80, 120},
        {"empty clip uses the start", 40, -40, 0, 500, 50, 70},
        {"negative length uses the start", 40, -40, -10, 500, 50, 70},
        {"half rounds up", 50, 50, 1000, 0, 1, 2},
        {"half rounds away from zero", -50, -50, 1000, 0, 3, 2},
        {"silence is raised to 1", -100, -100, 1000, 0, 127, 1},
        {"one-tick clip", 0, 100, 1, 1, 60, 120},
        {"far past a one-tick clip", 0, 100, 1, kMax, 60, 120},
        {"far before a long clip", 100, 0, i64(1) << 40, kMin, 60, 120},
        {"damaged percents", -128, 127, 1000, 1000, 100, 127},
        {"damaged start percent", -128, -128, 1000, 0, 100, 1},
    };
    for (const Case& c : cases) {
        ClipMods m = mods(0, 0, c.start, c.end, 0, 0);
        EXPECT_EQ(int(clipVelocity(m, c.length, c.position, c.velocity)), int(c.expected)) << c.name;
    }
}

// --- Notes on one string --------------------------------------------------------------------

TEST(Sounding, NoteBesideOnString) {
    // On string 2 the living notes start at 0, 240, 480 twice, and 960. The handles are added in
    // order of start, as the list requires.
    Song song;
    Handle a = song.note({0, 2, 55, 0, 0, 0});
    Handle b = song.note({240, 2, 57, 0, 0, 0});
    Handle other = song.note({240, 3, 50, 0, 0, 0});
    Handle c = song.note({480, 2, 59, 0, 0, 0});
    Handle same = song.note({480, 2, 60, 0, 0, 0});  // same string and start as c
    Handle d = song.note({960, 2, 62, 0, 0, 0});
    Handle keysNote = song.note({0, -1, 60, 0, 0, 0});
    Handle gone = song.note({1200, 2, 64, 0, 0, 0});
    // Destroyed through the entity store alone; nothing here takes its handle out of the content's
    // list, so the search after d has to pass over it.
    song.doc.entities.destroyEntity(gone);

    struct Case {
        const char* name;
        Handle h;
        bool after;
        Handle expected;
    };
    // A neighbour must start strictly earlier or later, so the two notes at 480 never find each
    // other. Looking back from 960, the later one in the list is the answer.
    const Case cases[] = {
        {"after the first", a, true, b},
        {"nothing before the first", a, false, kNullHandle},
        {"before: the last earlier one", c, false, b},
        {"after skips an equal start", c, true, d},
        {"before skips an equal start", same, false, b},
        {"other string has no neighbour", other, true, kNullHandle},
        {"nothing after the last living note", d, true, kNullHandle},
        {"before the last", d, false, same},
        {"a keys note", keysNote, true, kNullHandle},
        {"a dead note", gone, false, kNullHandle},
        {"the null handle", kNullHandle, true, kNullHandle},
    };
    for (const Case& k : cases)
        EXPECT_EQ(handleValue(song.doc.noteBesideOnString(k.h, k.after)), handleValue(k.expected)) << k.name;
    // The shorter call must agree with noteBesideOnString looking backwards.
    EXPECT_EQ(handleValue(song.doc.noteBeforeOnString(c)), handleValue(b));
}

TEST(Sounding, NoteBesideOnStringInMissingContent) {
    Song song;
    song.note({0, 2, 55, 0, 0, 0});
    EntityRecord r{};
    // Starting from a copy of a real guitar note leaves the content id as the one thing that is
    // wrong.
    song.doc.entities.read(song.content(false).notes[0], &r);
    r.noteClip.contentId = 9999;  // a content that is gone
    Handle h = song.doc.entities.create();
    song.doc.entities.write(h, r);
    EXPECT_TRUE(isNull(song.doc.noteBesideOnString(h, false)));
}

TEST(Sounding, UnplayableNotes) {
    Song song;
    const int frets[] = {-1, 0, 24, 25, 30, -99};
    // Each note has its own string and start, which keeps the list sorted, so notes[3] below is
    // the one with fret 25.
    for (int s = 0; s < 6; ++s) song.note({i64(s) * 240, s, 60, 0, 0, 0}, frets[s]);
    // A second content of the same track counts too; the keys track never does.
    u32 more = song.doc.addClipContent(song.guitar, 960);
    EntityRecord r{};
    song.doc.entities.read(song.content(false).notes[3], &r);
    r.noteClip.contentId = more;
    // The contentId is set to the second content before add, as add expects.
    song.add(more, r);
    song.note({0, -1, 60, 0, 0, 0});
    u32 drums = song.doc.addDrumTrack("Drums", DrumKitId(0));

    struct Case {
        const char* name;
        u32 track;
        u32 expected;
    };
    // Frets -1, 25, 30 and -99 cannot be played, while 0 and 24 can. With the copy of fret 25 in
    // the second content that makes 5.
    const Case cases[] = {
        {"guitar", song.guitar, 5},
        {"keys", song.keys, 0},
        {"drums", drums, 0},
        {"missing track", 4242, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(song.doc.unplayableNotes(c.track), c.expected) << c.name;

    // With 36 frets, 25, its copy and 30 become playable, and the two negative frets remain. The
    // count follows the track's current limit.
    song.doc.track(song.guitar)->maxFret = 36;
    EXPECT_EQ(song.doc.unplayableNotes(song.guitar), 2u);
}

}  // namespace
}  // namespace vx
