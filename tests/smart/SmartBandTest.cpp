// The band's realisation of styles 1 to 25: intros, endings and fills on the
// drums, the bass line's window and chords, cells and anticipations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/model/Document.h"
#include "core/smart/SmartPart.h"
#include "core/smart/SmartTables.h"
#include "tests/smart/SmartSong.h"

namespace vx {
namespace {

using test::SmartSong;

// Ticks in one bar of four beats at 960 each, so beat 2 starts at 960, beat 3 at 1920 and an
// eighth note lasts 480.
constexpr i64 kBar = 3840;

// Snapshot of what one part plays. The constructor does all the work, so style, intensity, fills
// and flags must be set on the row before it is built; a later change to the row does not reach
// the notes already held. It owns both arrays and releases them when it goes out of scope.
struct Realised {
    Array<SongChord> chords{};
    Array<SmartNote> notes{};
    Realised(SmartSong& s, u32 partId) {
        chords.init(nullptr);
        notes.init(nullptr);
        // The chord timeline has to be filled first, because the realisation below reads it.
        smartChords(s.doc, &chords);
        realizeSmart(s.doc, *s.doc.smartPart(partId), chords, &notes);
    }
    ~Realised() {
        notes.release();
        chords.release();
    }
    // Picks notes by onset alone, in a half-open window: a note held over from the bar before is
    // left out, and one starting exactly on the next bar line belongs to the next bar.
    std::vector<SmartNote> inBar(u32 bar) const {
        std::vector<SmartNote> out;
        for (const SmartNote& n : notes)
            if (n.start >= bar * kBar && n.start < (bar + 1) * kBar) out.push_back(n);
        return out;
    }
};

// Gives the document's own row, so an assignment through it takes effect at once, with no writeRow
// as a copied Track needs.
SmartPart& row(SmartSong& s, u32 id) { return *s.doc.smartPart(id); }

// Drum notes carry their lane in the string field, so this result is what the tests compare
// n.string with.
u8 laneOf(SmartSong& s, u8 element) { return u8(Document::laneOf(s.track(s.drums), element)); }

// Whether the bar's second half has a hi-hat or ride: every fill of the
// styles used here leaves the time-keeping cymbals in the first half.
bool keepsTime(SmartSong& s, const std::vector<SmartNote>& bar) {
    // The onset is reduced to its place in the bar, and 1920 or later counts as the second half. A
    // bar with no notes also gives false, so to the callers a silent bar looks the same as a fill.
    for (const SmartNote& n : bar)
        if ((n.string == laneOf(s, kElementHiHat) || n.string == laneOf(s, kElementRide)) && n.start % kBar >= kBar / 2)
            return true;
    return false;
}

// With eight charted bars the intro takes bars 0 and 1, the groove runs from 2, bar 6 fills and
// bar 7 holds the ending.
TEST(SmartBand, RockWithIntroAndEnding) {
    SmartSong s;
    s.chart(0, "C | C | F | G | C | Am | F | G");
    u32 id = s.part(s.drums, kStyleRock, 0, 0);
    row(s, id).flags |= kSmartIntro | kSmartEnding;
    row(s, id).intensity = 3;
    Realised r(s, id);

    // Bar 0: "Half-Time" at intensity 1 (86 %), three quarters of that.
    std::vector<SmartNote> intro = r.inBar(0);
    u8 snare = laneOf(s, kElementSnare), kick = laneOf(s, kElementKick), crash = laneOf(s, kElementCrash);
    bool snareOn2 = false, snareOn3 = false;
    for (const SmartNote& n : intro) {
        snareOn2 |= n.string == snare && n.start == 960;
        snareOn3 |= n.string == snare && n.start == 1920;
        // The integer steps truncate one after the other: 118 * 86 / 100 is 101, then 101 * 3 / 4
        // is 75. Scaling in one go would give 76, so the order of the operations matters.
        if (n.string == kick && n.start == 0) { EXPECT_EQ(n.velocity, 118 * 86 / 100 * 3 / 4); }
    }
    EXPECT_FALSE(snareOn2) << "half time: no backbeat on 2";
    EXPECT_TRUE(snareOn3);

    for (u32 bar = 1; bar < 7; ++bar)
        EXPECT_EQ(keepsTime(s, r.inBar(bar)), bar != 1 && bar != 6) << "fills in bars 1 and 6, bar " << bar;
    // The groove after the intro opens with a crash.
    bool crashIn2 = false;
    for (const SmartNote& n : r.inBar(2)) crashIn2 |= n.string == crash && n.start == 2 * kBar;
    EXPECT_TRUE(crashIn2);

    std::vector<SmartNote> last = r.inBar(7);
    // Stops the test here on any other count, since the last check indexes both notes.
    ASSERT_EQ(last.size(), 2u) << "the ending: kick and crash only";
    for (const SmartNote& n : last) {
        EXPECT_EQ(n.start, 7 * kBar);
        EXPECT_EQ(n.length, kBar);
        EXPECT_EQ(n.velocity, 112);
        EXPECT_TRUE(n.string == kick || n.string == crash);
    }
    // Each note is already known to be a kick or a crash, so two different lanes mean exactly one
    // of each.
    EXPECT_NE(last[0].string, last[1].string);

    // Three bars: one intro bar (the last, so a fill), the ending in bar 2.
    SmartSong t;
    // With only three bars the intro shrinks from two bars to one, which leaves bar 1 for the
    // groove.
    t.chart(0, "C | F | G");
    u32 short3 = t.part(t.drums, kStyleRock, 0, 0);
    row(t, short3).flags |= kSmartIntro | kSmartEnding;
    Realised r3(t, short3);
    EXPECT_FALSE(keepsTime(t, r3.inBar(0)));
    EXPECT_EQ(r3.inBar(2).size(), 2u);
}

TEST(SmartBand, FillPeriods) {
    struct Case {
        u8 fills;
        std::vector<u32> bars;  // bars holding a fill
    };
    // Bars count from 0, so a fill every eighth bar falls in 7 and 15, and one every fourth bar in
    // 3, 7, 11 and 15. The marker's fill in bar 5 comes on top of these from setting 1 upwards.
    const Case cases[] = {
        {0, {}},
        {1, {5}},  // before the section marker at bar 6
        {2, {5, 7, 15}},
        {3, {3, 5, 7, 11, 15}},
    };
    for (const Case& c : cases) {
        SmartSong s;
        s.chart(0, "C | F | G | C | C | F | G | C | C | F | G | C | C | F | G | C");
        // Bar 6 is not a multiple of four, so a fill in bar 5 can only come from the marker and
        // not from the regular period.
        s.marker(6 * kBar, "Chorus");
        u32 id = s.part(s.drums, kStyleRock, 0, 0);
        row(s, id).fills = c.fills;
        row(s, id).intensity = 3;
        Realised r(s, id);
        std::vector<u32> got;
        for (u32 bar = 0; bar < 16; ++bar)
            if (!keepsTime(s, r.inBar(bar))) got.push_back(bar);
        EXPECT_EQ(got, c.bars) << "fills " << int(c.fills);
    }
}

TEST(SmartBand, DrumTrackWithoutHiHat) {
    SmartSong s;
    s.chart(0, "C | F");
    Track t = s.track(s.drums);
    // Both tunings are looked up through the old lanes, so they must be saved before the memset
    // calls clear them.
    u8 snare = t.tuning[Document::laneOf(t, kElementSnare)];
    u8 kick = t.tuning[Document::laneOf(t, kElementKick)];
    std::memset(t.laneElements, 0, sizeof t.laneElements);
    std::memset(t.tuning, 0, sizeof t.tuning);
    t.rowCount = 2;
    t.laneElements[0] = kElementSnare;
    t.laneElements[1] = kElementKick;
    t.tuning[0] = snare;
    t.tuning[1] = kick;
    // Until this call the edits live only in the local copy t; the realisation reads the track
    // from the document.
    s.doc.writeRow(kTableTracks, t.id, &t, nullptr, nullptr, 0xFFFFFFFFu);
    u32 id = s.part(s.drums, kStyleRock, 0, 0);
    row(s, id).intensity = 2;
    row(s, id).fills = 0;
    Realised r(s, id);
    std::vector<i64> snares, kicks;
    for (const SmartNote& n : r.inBar(0)) {
        ASSERT_LT(n.string, 2);
        (n.string == 0 ? snares : kicks).push_back(n.start);
    }
    // Snare on beats 2 and 4, kick on 1, 3 and half a beat after 3 (1920 + 480). Exact lists also
    // show that hits for the missing cymbals are dropped and not moved to one of the two lanes
    // left.
    EXPECT_EQ(snares, (std::vector<i64>{960, 2880}));
    EXPECT_EQ(kicks, (std::vector<i64>{0, 1920, 2400}));
}

// The part's window opens at bar 0 but the chart starts at bar 3, so the first note must wait
// until tick 3 * 3840 = 11520.
TEST(SmartBand, BassWaitsForTheFirstChord) {
    SmartSong s;
    s.chart(3, "E | A | B | E");
    u32 id = s.part(s.bass, kStyleRock, 0, 8 * kBar);
    Realised r(s, id);
    ASSERT_GT(r.notes.count, 0u);
    EXPECT_EQ(r.notes.items[0].start, 3 * kBar);
    int low = 0, high = 0;
    ASSERT_TRUE(smartInstrumentRange(s.track(s.bass), &low, &high));
    for (const SmartNote& n : r.notes) {
        EXPECT_GE(n.pitch, low);
        EXPECT_LE(n.pitch, high);
        EXPECT_EQ(n.pitch, s.track(s.bass).tuning[n.string] + s.track(s.bass).capo + n.fret) << "fretted as it sounds";
    }
    // The first note is the chord's bass, E.
    EXPECT_EQ(r.notes.items[0].pitch % 12, 4);
}

TEST(SmartBand, CellsByStyle) {
    SmartSong s;
    s.chart(0, "C | F | G7 | C");
    // Jazz Swing at intensity 3 walks in quarters.
    u32 jazz = s.part(s.bass, kStyleJazzSwing, 0, 0);
    row(s, jazz).intensity = 3;
    {
        Realised r(s, jazz);
        std::vector<SmartNote> bar = r.inBar(1);
        ASSERT_EQ(bar.size(), 4u);
        // A quarter is 960 ticks, so the walk through bar 1 starts its notes at 3840, 4800, 5760
        // and 6720.
        for (u32 i = 0; i < 4; ++i) EXPECT_EQ(bar[i].start, kBar + i * 960);
        EXPECT_EQ(bar[0].pitch % 12, 5) << "F on the downbeat";
    }
    // Phonk's keys play an octave above the voicing.
    u32 phonk = s.part(s.keys, kStylePhonk, 0, 0);
    row(s, phonk).intensity = 3;
    {
        Realised r(s, phonk);
        ASSERT_GT(r.notes.count, 0u);
        // MIDI note 60 is middle C; the floor holds for the whole part, not just one bar.
        for (const SmartNote& n : r.notes) EXPECT_GE(n.pitch, 60);
    }
    // Rock guitar at intensity 1: one power chord a bar, all voices, picked down.
    u32 rock = s.part(s.guitar, kStyleRock, 0, 0);
    row(s, rock).intensity = 1;
    {
        Realised r(s, rock);
        std::vector<SmartNote> bar = r.inBar(0);
        ASSERT_EQ(bar.size(), 3u);
        for (const SmartNote& n : bar) {
            EXPECT_EQ(n.start, 0);
            EXPECT_EQ(n.length, kBar);
            EXPECT_EQ(n.articulation, 0x4000u);
        }
        EXPECT_EQ(bar[0].pitch % 12, 0);
    }
}

TEST(SmartBand, KickLockAndSectionRuns) {
    SmartSong s;
    s.chart(0, "C | F | G | C");
    s.marker(2 * kBar, "Chorus");
    // Pop at intensity 3 follows the "Rock" kick: hits on 1, 3 and the "and"
    // of 3, the last one an approach.
    u32 pop = s.part(s.bass, kStylePop, 0, 0);
    row(s, pop).intensity = 3;
    row(s, pop).complexity = 2;
    {
        Realised r(s, pop);
        std::vector<i64> onsets;
        for (const SmartNote& n : r.inBar(0)) onsets.push_back(n.start);
        EXPECT_EQ(onsets, (std::vector<i64>{0, 1920, 2400}));
    }
    // Rock at intensity 4 runs four sixteenths into the chorus's G.
    row(s, pop).style = kStyleRock;
    row(s, pop).intensity = 4;
    row(s, pop).complexity = 3;
    {
        Realised r(s, pop);
        std::vector<SmartNote> bar = r.inBar(1);
        ASSERT_GE(bar.size(), 4u);
        std::vector<SmartNote> run(bar.end() - 4, bar.end());
        for (u32 i = 0; i < 4; ++i) {
            // Sixteenths are 240 ticks, so the run fills the bar's last beat at 6720, 6960, 7200
            // and 7440, up to the bar line at 7680.
            EXPECT_EQ(run[i].start, kBar + 2880 + 240 * i);
            // 58986 / 65536 is about nine tenths in fixed point: 240 becomes 216 after truncation,
            // a gap of 24 ticks before the next note.
            EXPECT_EQ(run[i].length, 240 * 58986 / 65536);
        }
        std::vector<SmartNote> next = r.inBar(2);
        ASSERT_FALSE(next.empty());
        // The pitches widen to int before the subtraction, so a run coming down from above gives a
        // negative step. Zero is not accepted: the run may not already end on the root.
        int into = next[0].pitch - run[3].pitch;
        EXPECT_TRUE(into == 1 || into == 2 || into == -1 || into == -2) << "a scale step into the new root";
        EXPECT_EQ(next[0].pitch % 12, 7);
    }
}

TEST(SmartBand, AnticipatedChords) {
    SmartSong s;
    s.chart(0, "C | F | G | C");
    u32 id = s.part(s.keys, kStylePop, 0, 0);
    row(s, id).intensity = 2;
    row(s, id).complexity = 4;
    Realised r(s, id);
    // The F of bar 1 sounds half a beat early and nothing starts on its bar line.
    bool early = false;
    // The bar line checks alone would pass on an empty part, so the loop must also meet an onset
    // at 3840 - 480 = 3360.
    for (const SmartNote& n : r.notes) {
        EXPECT_NE(n.start, kBar);
        EXPECT_NE(n.start, 2 * kBar);
        if (n.start == kBar - 480) {
            early = true;
            EXPECT_EQ(n.length % 480, 0);
        }
    }
    EXPECT_TRUE(early);
}

TEST(SmartBand, NothingToPlay) {
    SmartSong s;
    u32 bass = s.part(s.bass, kStyleRock, 0, 0);
    u32 drums = s.part(s.drums, kStyleRock, 0, 0);
    // The clip gives the song two bars of length without adding a chord, so the bass has nothing
    // to follow while the drums still have bars to fill.
    s.clip(s.guitarVoice, 0, 2 * kBar);
    Realised noChords(s, bass);
    EXPECT_EQ(noChords.notes.count, 0u) << "no chords: only the drums play";
    Realised beat(s, drums);
    EXPECT_GT(beat.notes.count, 0u);
    // The same row has just played as rock, so an empty result here and for 32 comes from the
    // style number alone.
    row(s, drums).style = 0;
    Realised none(s, drums);
    EXPECT_EQ(none.notes.count, 0u);
    row(s, drums).style = 32;
    Realised past(s, drums);
    EXPECT_EQ(past.notes.count, 0u);
}

}  // namespace
}  // namespace vx
