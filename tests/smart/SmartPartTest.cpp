/*
 * Checks how a generated part reads the song around it: intensity from section markers, free spans
 * between clips, the scale from key or chords, and pitch limits from the track. The song-based
 * tests add just the markers, chords or clips that a case needs and compare exact ticks and
 * pitches. The remaining tests pin the small helpers and the per-style tables. Parts and tracks
 * are often copied and altered locally, as the functions take them as arguments.
 */
#include <gtest/gtest.h>

#include "core/model/Document.h"
#include "core/smart/SmartPart.h"
#include "core/smart/SmartTables.h"
#include "tests/smart/SmartSong.h"

namespace vx {
namespace {

using test::Chords;
using test::SmartSong;

// Bar length in ticks, so kBar + 960 lies a quarter of the way into bar 1, counting bars from 0.
constexpr i64 kBar = 3840;

TEST(SmartIntensity, SectionWords) {
    struct Case {
        const char* name;
        u8 intensity;
    };
    // The word may sit anywhere in the name and its case does not matter, as "Big Hook" and
    // "CHORUS" show. A name without a known word gets 3, just like the empty one.
    static const Case kCases[] = {
        {"Pre-Chorus", 4}, {"Drop", 5},   {"Breakdown", 1}, {"Verse 2", 3}, {"Bridge", 3},
        {"Somewhere", 3},  {"CHORUS", 4}, {"Intro", 2},     {"Guitar Solo", 4}, {"Coda", 2},
        {"Big Hook", 4},   {"Interlude", 2}, {"Outro", 2},  {"", 3},
    };
    for (const Case& c : kCases) {
        SmartSong s;
        u32 id = s.part(s.bass, kStyleRock, 0, 0);
        s.marker(kBar, c.name);
        const SmartPart& p = *s.doc.smartPart(id);
        // A marker takes effect on its own tick and holds until another follows; one tick earlier
        // the default of 3 still applies.
        EXPECT_EQ(smartIntensityAt(s.doc, p, kBar), c.intensity) << c.name;
        EXPECT_EQ(smartIntensityAt(s.doc, p, 5 * kBar), c.intensity) << c.name;
        EXPECT_EQ(smartIntensityAt(s.doc, p, kBar - 1), 3) << "before the first marker: " << c.name;
    }
}

TEST(SmartIntensity, OwnIntensityAndDensity) {
    SmartSong s;
    u32 id = s.part(s.bass, kStyleRock, 0, 0);
    SmartPart p = *s.doc.smartPart(id);
    EXPECT_EQ(smartIntensityAt(s.doc, p, 0), 3) << "no markers";
    s.marker(0, "Verse");
    s.marker(2 * kBar, "Drop");
    s.marker(2 * kBar, "Breakdown");  // same tick: the first in table order stands
    EXPECT_EQ(smartIntensityAt(s.doc, p, 2 * kBar), 5);
    // The part has no density of its own yet, so density follows the intensity, here 5 from the
    // drop.
    EXPECT_EQ(smartDensityAt(s.doc, p, 2 * kBar), 5);
    p.intensity = 2;
    // The part's own value beats the marker, which still says 5 at this tick.
    EXPECT_EQ(smartIntensityAt(s.doc, p, 2 * kBar), 2);
    p.density = 4;
    // Own density wins over both the part's intensity of 2 and the 3 that the verse would give.
    EXPECT_EQ(smartDensityAt(s.doc, p, 0), 4);
}

TEST(SmartRanges, WholeSongAndClipParts) {
    SmartSong s;
    Chords none;
    u32 bassPart = s.part(s.bass, kStyleRock, 0, 0);
    u32 drumPart = s.part(s.drums, kStyleRock, 0, 0);
    s.clip(s.guitarVoice, kBar + 960, 3 * kBar);  // earliest clip, inside bar 1
    SmartRange r[kSmartRangeCapacity];
    // Drums can play without chords, but a bass part has nothing to follow and gets no spans.
    EXPECT_EQ(smartRanges(s.doc, *s.doc.smartPart(bassPart), none.list, r, 64), 0u) << "bass without chords";
    ASSERT_EQ(smartRanges(s.doc, *s.doc.smartPart(drumPart), none.list, r, 64), 1u);
    // The start is rounded down to the bar: the clip begins at kBar + 960. The end is not rounded
    // and stays where the clip stops, at 4 * kBar + 960.
    EXPECT_EQ(r[0].start, kBar);
    EXPECT_EQ(r[0].end, 4 * kBar + 960);
    EXPECT_EQ(smartRanges(s.doc, *s.doc.smartPart(drumPart), none.list, r, 0), 0u);

    Chords chords{{2 * kBar + 100, "C"}, {3 * kBar, "G"}};
    // Once there are chords, the first one sets the start even though a clip begins earlier. Its
    // tick 7780 is rounded down to the bar at 7680.
    EXPECT_EQ(songStart(s.doc, chords.list), 2 * kBar);
    ASSERT_EQ(smartRanges(s.doc, *s.doc.smartPart(bassPart), chords.list, r, 64), 1u);
    EXPECT_EQ(r[0].start, 2 * kBar);

    // A written clip in the middle splits the span; a clip part of the track
    // is cut out of the whole-song part.
    s.clip(s.bassVoice, 3 * kBar, kBar);
    u32 clipPart = s.part(s.bass, kStyleFunk, 4 * kBar, 4 * kBar + 480);
    // The written clip leaves bar 2 and the 960 ticks from bar 4 on. The clip part then takes the
    // first 480 of those, so the second span is only 480 long.
    ASSERT_EQ(smartRanges(s.doc, *s.doc.smartPart(bassPart), chords.list, r, 64), 2u);
    EXPECT_EQ(r[0].start, 2 * kBar);
    EXPECT_EQ(r[0].end, 3 * kBar);
    EXPECT_EQ(r[1].start, 4 * kBar + 480);
    EXPECT_EQ(r[1].end, 4 * kBar + 960);
    ASSERT_EQ(smartRanges(s.doc, *s.doc.smartPart(clipPart), chords.list, r, 64), 1u);
    EXPECT_EQ(r[0].start, 4 * kBar);
    EXPECT_EQ(r[0].end, 4 * kBar + 480);
    // With no room to split, the span ends at the clip.
    ASSERT_EQ(smartRanges(s.doc, *s.doc.smartPart(bassPart), chords.list, r, 1), 1u);
    EXPECT_EQ(r[0].start, 2 * kBar);
    EXPECT_EQ(r[0].end, 3 * kBar);
}

TEST(SmartRanges, SixtyFourSpansCutInsteadOfSplit) {
    SmartSong s;
    Chords chords{{0, "C"}};
    // Makes the song 200 bars long, so there is still plenty to fill after the last bass clip.
    s.clip(s.guitarVoice, 0, 200 * kBar);
    u32 id = s.part(s.bass, kStyleRock, 0, 0);
    // 63 one-bar clips leave 64 spans; the 64th clip cuts the last span short.
    for (i64 b = 1; b <= 127; b += 2) s.clip(s.bassVoice, b * kBar, kBar);
    SmartRange r[kSmartRangeCapacity];
    u32 n = smartRanges(s.doc, *s.doc.smartPart(id), chords.list, r, kSmartRangeCapacity);
    ASSERT_EQ(n, 64u);
    EXPECT_EQ(r[0].start, 0);
    // Spans sit on the even bars, so index 62 starts at bar 124. The last one ran from 126 to 200
    // until the clip at bar 127 cut it.
    EXPECT_EQ(r[62].start, 124 * kBar);
    EXPECT_EQ(r[63].start, 126 * kBar);
    EXPECT_EQ(r[63].end, 127 * kBar) << "the part after the 64th clip is lost";
    // The + 1 turns the comparison into "not after": spans may touch but must not overlap.
    for (u32 i = 1; i < n; ++i) EXPECT_LT(r[i - 1].end, r[i].start + 1) << "spans in tick order";
}

TEST(SmartScale, KeyThenChordsThenC) {
    // Bit n stands for pitch class n, with C at bit 0. 0xAB5 sets bits 0, 2, 4, 5, 7, 9 and 11,
    // the C major scale; kG has bit 6 in place of bit 5, F sharp instead of F.
    constexpr u16 kC = 0xAB5;
    constexpr u16 kG = 0xAD5;  // G A B C D E F#
    struct Case {
        const char* what;
        int fifths;  // 99: no key
        bool minor;
        std::initializer_list<std::pair<i64, const char*>> chords;
        u16 scale;
    };
    // A key beats the chords, and its minor flag leaves the set of notes alone: E minor equals G
    // major. Three flats rotate the C mask up by three within 12 bits, giving 0x5AD. Without a key
    // the chord tones decide: G, C and D contain F sharp but no F. Chords that cannot be read
    // count as none.
    const Case kCases[] = {
        {"A minor key", 0, true, {}, kC},
        {"one sharp", 1, false, {{0, "C"}}, kG},
        {"E minor key", 1, true, {}, kG},
        {"three flats", -3, false, {}, u16(((0xAB5 << 3) & 0xFFF) | (0xAB5 >> 9))},
        {"chords C F G", 99, false, {{0, "C"}, {kBar, "F"}, {2 * kBar, "G"}}, kC},
        {"chords G C D", 99, false, {{0, "G"}, {kBar, "C"}, {2 * kBar, "D"}}, kG},
        {"nothing", 99, false, {}, kC},
        {"unreadable chords", 99, false, {{0, "H7"}, {kBar, "??"}}, kC},
    };
    for (const Case& c : kCases) {
        SmartSong s;
        Chords chords(c.chords);
        if (c.fifths != 99) s.key(0, i8(c.fifths), c.minor);
        EXPECT_EQ(smartimpl::scaleFor(s.doc, chords.list, 0), c.scale) << c.what;
        EXPECT_EQ(smartimpl::scaleFor(s.doc, chords.list, -500), c.scale) << c.what << " before the start";
    }
}

TEST(SmartHelpers, HashVelocityAndPitch) {
    // Exact outputs are pinned, so any change to the mixing shows, even if its new values are
    // spread just as well.
    EXPECT_EQ(smartimpl::mix(0, 0), 0x4bc0fbebu);
    EXPECT_EQ(smartimpl::mix(1, 2), 0x20af97feu);
    EXPECT_EQ(smartimpl::mix(0xdeadbeef, 7), 0xbcd65e0au);

    // Level 1, 3 and 5 give 86, 98 and 110 percent. 118 at level 5 would be 129.8 and is held at
    // 127; the floor is 1, because MIDI reads a note-on with velocity 0 as a note-off.
    EXPECT_EQ(smartimpl::scaled(100, 1), 86);
    EXPECT_EQ(smartimpl::scaled(100, 3), 98);
    EXPECT_EQ(smartimpl::scaled(100, 5), 110);
    EXPECT_EQ(smartimpl::scaled(118, 5), 127);
    EXPECT_EQ(smartimpl::scaled(1, 1), 1);
    EXPECT_EQ(smartimpl::scaled(0, 3), 1);

    // Gives the pitch of the root's class nearest the target within the bounds. Target and top are
    // both 60 here, yet the answer is 48, so the top bound itself is not used.
    EXPECT_EQ(smartimpl::rootPitch(0, 60, 28, 60), 48);
    EXPECT_EQ(smartimpl::rootPitch(0, 70, 40, 52), 48);
    EXPECT_EQ(smartimpl::rootPitch(0, 54, 40, 80), 48) << "tie goes to the lower";
    // The neighbours of this class are 61 and 73, on either side of the range, so there is no
    // pitch to give.
    EXPECT_EQ(smartimpl::rootPitch(1, 60, 62, 72), -1);
    EXPECT_EQ(smartimpl::rootPitch(9, 45, 28, 60), 45);

    Chords chords{{0, "C"}, {kBar, "Am/E"}, {2 * kBar, "nonsense"}};
    i64 at = 0;
    EXPECT_FALSE(smartimpl::harmonyAt(chords.list, -1, &at).ok);
    // -1 means that no chord has begun. An unreadable chord also fails but still reports its tick,
    // as the check at 3 * kBar shows, so a caller can tell the two apart.
    EXPECT_EQ(at, -1);
    smartimpl::Harmony h = smartimpl::harmonyAt(chords.list, kBar + 5, &at);
    EXPECT_TRUE(h.ok);
    EXPECT_EQ(at, kBar);
    EXPECT_EQ(h.root, 9);
    // The slash chord keeps A as its root (9) and puts E (4) in the bass.
    EXPECT_EQ(h.bass, 4);
    EXPECT_FALSE(smartimpl::harmonyAt(chords.list, 3 * kBar, &at).ok);
    EXPECT_EQ(at, 2 * kBar);
    EXPECT_EQ(smartimpl::chordAt(chords.list, kBar - 1), &chords.list.items[0]);
    EXPECT_EQ(smartimpl::chordAt(chords.list, -1), nullptr);

    SmartSong s;
    s.marker(2 * kBar, "Chorus");
    EXPECT_TRUE(smartimpl::sectionAt(s.doc, 2 * kBar));
    // True on the marker's own tick only, not throughout the section.
    EXPECT_FALSE(smartimpl::sectionAt(s.doc, 2 * kBar + 1));

    Array<SmartNote> notes{};
    notes.init(nullptr);
    // A zero length and pitches outside 0 to 127 are refused and add nothing, which the count
    // below confirms. Velocity 0 is raised to 1 instead of being refused.
    EXPECT_FALSE(smartimpl::pushNote(&notes, 0, 0, 0, 0, 60, 90, 0));
    EXPECT_FALSE(smartimpl::pushNote(&notes, 0, 10, 0, 0, 128, 90, 0));
    EXPECT_FALSE(smartimpl::pushNote(&notes, 0, 10, 0, 0, -1, 90, 0));
    EXPECT_TRUE(smartimpl::pushNote(&notes, 0, 10, 0, 0, 60, 0, 0x20));
    ASSERT_EQ(notes.count, 1u);
    EXPECT_EQ(notes.items[0].velocity, 1);
    EXPECT_EQ(notes.items[0].articulation, 0x20u);
    notes.release();
}

TEST(SmartStyles, ElementsAndPocket) {
    u8 el[32];
    u32 n = smartStyleElements(kStyleRock, el, 32);
    // Rock's grooves and fills, then the ride it moves to and its crash.
    const u8 kRock[] = {kElementHiHat, kElementSnare, kElementKick, kElementTomHigh, kElementTomMid,
                        kElementFloorTom, kElementRide, kElementCrash};
    // The elements are single bytes, so sizeof is also their number.
    ASSERT_EQ(n, sizeof kRock);
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(el[i], kRock[i]) << i;
    // The result is the number written, limited by the capacity, not the number that the style
    // would need.
    EXPECT_EQ(smartStyleElements(kStyleRock, el, 3), 3u);
    EXPECT_EQ(smartStyleElements(0, el, 32), 0u);
    EXPECT_EQ(smartStyleElements(32, el, 32), 0u);
    EXPECT_EQ(smartStyleElements(kStyleStringSection, el, 32), 0u);
    n = smartStyleElements(kStyleFunkCarioca, el, 32);
    bool congaHigh = false;
    for (u32 i = 0; i < n; ++i) congaHigh |= el[i] == kElementCongaHigh;
    EXPECT_TRUE(congaHigh);

    struct Case {
        u8 style;
        SmartPocket pocket;
    };
    // Style 0 and style 200 are outside the table and get the same timing as rock.
    static const Case kCases[] = {
        {kStyleJazzSwing, {2, -3, -3, 8}}, {kStyleSixEightBallad, {6, 1, 4, 7}}, {kStyleDrumAndBass, {-2, -1, -2, -3}},
        {kStylePhonk, {12, 3, 5, 1}},      {kStyleChant, {0, 0, 10, 12}},        {kStyleRock, {3, 0, 1, 4}},
        {0, {3, 0, 1, 4}},                 {200, {3, 0, 1, 4}},
    };
    for (const Case& c : kCases) {
        SmartPocket p = smartPocket(c.style);
        EXPECT_EQ(p.snareMs, c.pocket.snareMs) << int(c.style);
        EXPECT_EQ(p.drumsMs, c.pocket.drumsMs) << int(c.style);
        EXPECT_EQ(p.singleMs, c.pocket.singleMs) << int(c.style);
        EXPECT_EQ(p.chordMs, c.pocket.chordMs) << int(c.style);
    }
}

TEST(SmartRange, InstrumentRanges) {
    SmartSong s;
    int lo = -1, hi = -1;
    EXPECT_FALSE(smartInstrumentRange(s.track(s.drums), &lo, &hi));
    // A refused call leaves the outputs as they were, so callers must check the result before
    // using them.
    EXPECT_EQ(lo, -1);
    ASSERT_TRUE(smartInstrumentRange(s.track(s.guitar), &lo, &hi));
    EXPECT_EQ(lo, 40);
    EXPECT_EQ(hi, 88) << "64 + 24 frets, within four octaves of 40";
    // A copy, so the capo and fret changes stay out of the song.
    Track capoed = s.track(s.bass);
    capoed.capo = 2;
    capoed.maxFret = 0;
    ASSERT_TRUE(smartInstrumentRange(capoed, &lo, &hi));
    EXPECT_EQ(lo, 30);
    // With maxFret 0, 24 frets are assumed. The capo raises both ends: the lowest string goes from
    // 28 to 30 and the highest reaches 43 + 2 + 24 = 69.
    EXPECT_EQ(hi, 43 + 2 + 24);

    struct Case {
        u8 program;
        u8 low, high;  // the hand range
        int lowest, highest;
    };
    // A hand range is first cut to the program's own limits, so 20 to 50 becomes 28 to 50. If it
    // is too narrow, like 40 to 50 or 60 to 60, it is ignored and the program's full range is
    // used.
    static const Case kCases[] = {
        {0, 48, 72, 48, 72},    {0, 100, 108, 21, 108}, {0, 60, 60, 21, 108}, {46, 0, 127, 24, 103},
        {33, 20, 50, 28, 50},   {33, 40, 50, 28, 60},   {127, 0, 0, 36, 84},   {80, 0, 0, 36, 96},
    };
    for (const Case& c : kCases) {
        Track k = s.track(s.keys);
        k.program = c.program;
        k.range[0] = c.low;
        k.range[1] = c.high;
        ASSERT_TRUE(smartInstrumentRange(k, &lo, &hi));
        EXPECT_EQ(lo, c.lowest) << int(c.program) << " " << int(c.low) << "-" << int(c.high);
        EXPECT_EQ(hi, c.highest) << int(c.program) << " " << int(c.low) << "-" << int(c.high);
    }
    // Without strings to measure, a guitar falls back to the range of its program.
    Track stringless = s.track(s.guitar);
    stringless.rowCount = 0;
    stringless.program = 24;
    ASSERT_TRUE(smartInstrumentRange(stringless, &lo, &hi));
    EXPECT_EQ(lo, 40);
    EXPECT_EQ(hi, 88);
}

}  // namespace
}  // namespace vx
