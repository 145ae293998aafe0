#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/edit/ChordTimeline.h"
#include "core/model/Document.h"
#include "tests/edit/HarmonySong.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// "tick name" per entry, with "~" after an inferred name and "[base fret]" after
// one that brings a diagram; entries joined by ", ".
std::string timeline(const Document& doc, const std::vector<u32>& tracks, bool infer,
                     std::vector<i32>* sources = nullptr) {
    Array<SongChord> chords;
    chords.init(nullptr);
    songChords(doc, tracks.data(), u32(tracks.size()), infer, &chords);
    std::string text;
    for (const SongChord& c : chords) {
        if (!text.empty()) text += ", ";
        text += std::to_string(c.tick) + " " + c.name;
        if (c.inferred) text += "~";
        if (c.hasShape) text += "[" + std::to_string(c.baseFret) + "]";
        if (sources) sources->push_back(c.track);
    }
    chords.release();
    return text;
}

TEST(ChordTimeline, TheChordsTrackDecidesAndOtherTracksLendDiagrams) {
    test::HarmonySong s;
    u32 guitar = s.guitar();
    u32 chords = s.chords();
    u32 lead = s.clip(chords, 0, 7680);
    s.chord(lead, 0, "C");
    s.chord(lead, 1920, "G");
    s.chord(lead, 3840, "Am");
    u32 part = s.clip(guitar, 0, 7680);
    s.chord(part, 0, "C", 3);      // same tick and name: lends its diagram
    s.chord(part, 960, "F", 1);    // never a chord of its own
    s.chord(part, 1920, "G7", 2);  // another name
    s.chord(part, 3840, "Am");     // no diagram to lend

    std::vector<i32> sources;
    EXPECT_EQ(timeline(s.doc, s.allTracks(), true, &sources), "0 C[3], 1920 G, 3840 Am");
    EXPECT_EQ(sources, (std::vector<i32>{s.indexOf(guitar), s.indexOf(chords), s.indexOf(chords)}));
    Array<SongChord> lent;
    lent.init(nullptr);
    std::vector<u32> all = s.allTracks();
    songChords(s.doc, all.data(), u32(all.size()), false, &lent);
    ASSERT_EQ(lent.count, 3u);
    const u8 frets[8] = {0, 1, 0, 2, 3, 255, 0, 0};
    EXPECT_EQ(std::memcmp(lent[0].frets, frets, sizeof frets), 0);
    lent.release();

    // Without the guitar among the given tracks nothing is lent.
    EXPECT_EQ(timeline(s.doc, {u32(s.indexOf(chords))}, false), "0 C, 1920 G, 3840 Am");

    // An empty chords track leaves the timeline to the given tracks.
    test::HarmonySong t;
    u32 g = t.guitar();
    t.clip(t.chords(), 0, 3840);
    t.chord(t.clip(g, 0, 3840), 960, "Dm7", 5);
    EXPECT_EQ(timeline(t.doc, t.allTracks(), false), "960 Dm7[5]");
}

TEST(ChordTimeline, TheTrackGivenFirstWinsATick) {
    test::HarmonySong s;
    u32 a = s.guitar();
    u32 b = s.guitar();
    u32 ca = s.clip(a, 0, 3840);
    u32 cb = s.clip(b, 0, 3840);
    s.chord(ca, 0, "Em");
    s.chord(ca, 1920, "A");
    s.chord(cb, 0, "E");
    s.chord(cb, 960, "B7");
    u32 ia = u32(s.indexOf(a));
    u32 ib = u32(s.indexOf(b));
    EXPECT_EQ(timeline(s.doc, {ia, ib}, false), "0 Em, 960 B7, 1920 A");
    EXPECT_EQ(timeline(s.doc, {ib, ia}, false), "0 E, 960 B7, 1920 A");
    // Indices past the track table are skipped.
    EXPECT_EQ(timeline(s.doc, {99, ib}, false), "0 E, 960 B7");
}

TEST(ChordTimeline, ARepeatingClipRepeatsItsChordsUpToTheCut) {
    test::HarmonySong s;
    u32 g = s.guitar();
    // Two and a half passes of a half-bar content.
    u32 content = s.clip(g, 3840, 1920, 4800);
    s.chord(content, 0, "C");
    s.chord(content, 960, "G");
    s.chord(content, 1920, "F");  // at the content's end: never heard

    Array<SongPlacement> placements;
    placements.init(nullptr);
    u32 track = u32(s.indexOf(g));
    songPlacements(s.doc, &track, 1, &placements);
    ASSERT_EQ(placements.count, 3u);
    const i64 starts[3] = {3840, 5760, 7680};
    const i64 remaining[3] = {4800, 2880, 960};
    for (u32 k = 0; k < 3; ++k) {
        EXPECT_EQ(placements[k].start, starts[k]) << "pass " << k;
        EXPECT_EQ(placements[k].remaining, remaining[k]) << "pass " << k;
        EXPECT_EQ(placements[k].pass, k);
        EXPECT_EQ(placements[k].track, &s.doc.tracks[track]);
        EXPECT_EQ(placements[k].voice, s.voiceOf(g));
    }
    // The output is appended to, not replaced.
    songPlacements(s.doc, &track, 1, &placements);
    EXPECT_EQ(placements.count, 6u);
    placements.release();

    EXPECT_EQ(timeline(s.doc, {track}, false), "3840 C, 4800 G, 5760 C, 6720 G, 7680 C");
}

// An edit may place a one-tick content over 2^40 ticks; the walk over its
// passes holds no more than the song's bound.
TEST(ChordTimeline, PassesStopAtTheSongsBound) {
    test::HarmonySong s;
    u32 g = s.guitar();
    s.clip(g, 0, 1, i64(1) << 40);
    Array<SongPlacement> placements;
    placements.init(nullptr);
    u32 track = u32(s.indexOf(g));
    songPlacements(s.doc, &track, 1, &placements);
    EXPECT_EQ(placements.count, kMaxSongPasses);
    songPlacements(s.doc, &track, 1, &placements);
    EXPECT_EQ(placements.count, kMaxSongPasses) << "appending stops at the bound too";
    placements.release();
}

TEST(ChordTimeline, ReadsNotesOnlyWhenAskedAndNeverOfDrums) {
    test::HarmonySong s;
    u32 k = s.keys();
    u32 d = s.drums();
    s.triad(s.clip(k, 0, 3840), 0, 3840, 48, 52, 55);
    EntityRecord hat = test::fretted(s.clip(d, 0, 3840), 0, 2, 0);
    s.add(hat);
    EXPECT_EQ(timeline(s.doc, s.allTracks(), false), "");
    EXPECT_EQ(timeline(s.doc, {u32(s.indexOf(d))}, true), "");
    EXPECT_EQ(timeline(s.doc, {}, true), "");
    EXPECT_EQ(timeline(s.doc, s.allTracks(), true), "0 C~");

    test::HarmonySong empty;
    empty.keys();
    EXPECT_EQ(timeline(empty.doc, empty.allTracks(), true), "");
}

TEST(ChordTimeline, ReadsChordsFromNotesByHalfBarsAndWholeOddBars) {
    test::HarmonySong s;
    u32 d = s.drums();
    u32 k = s.keys();
    s.doc.keys.push(KeyEvent{0, 0, 0, {0, 0}});
    s.doc.meter.set(1, 3, 4, false);
    u32 c = s.clip(k, 0, 3840 + 2880 * 2);
    // Bar 0 (4/4): C major, then A under the held C and E: A minor.
    s.note(c, 0, 3840, 48);
    s.note(c, 0, 3840, 52);
    s.note(c, 0, 1920, 55);
    s.note(c, 1920, 1920, 45);
    // Bar 1 (3/4, one segment): D major; the G major that begins halfway
    // through the bar is too late to count.
    s.triad(c, 3840, 960, 50, 54, 57);
    s.triad(c, 3840 + 1440, 1440, 43, 47, 50);
    // Bar 2 (3/4): D major again, entered no second time.
    s.triad(c, 3840 + 2880, 2880, 50, 54, 57);

    std::vector<i32> sources;
    EXPECT_EQ(timeline(s.doc, {u32(s.indexOf(d)), u32(s.indexOf(k))}, true, &sources),
              "0 C~, 1920 Am~, 3840 D~");
    EXPECT_EQ(sources, (std::vector<i32>(3, s.indexOf(k)))) << "the first given track that has notes";
}

TEST(ChordTimeline, ABarWithoutAChordGetsTheTriadItLeansOn) {
    test::HarmonySong s;
    u32 k = s.keys();
    s.doc.keys.push(KeyEvent{0, 0, 0, {0, 0}});
    u32 c = s.clip(k, 0, 3840 * 5);
    s.note(c, 0, 3840, 45);          // A alone: vi
    s.note(c, 3840, 3840, 53);       // F alone: IV
    s.note(c, 7680, 3840, 48);       // C alone: I
    s.note(c, 11520, 3840, 60);      // C again: no new entry
    s.note(c, 15360, 1920, 50);      // D and F at different times: ii
    s.note(c, 15360 + 1920, 1920, 53);
    EXPECT_EQ(timeline(s.doc, s.allTracks(), true), "0 Am~, 3840 F~, 7680 C~, 15360 Dm~");
}

// A note held from an earlier bar still sounds in the later ones, silent bars
// in between are passed over, and a note written before others in the clip but
// starting later in time counts where it starts.
TEST(ChordTimeline, HeldNotesAndSilentBarsAcrossTheSong) {
    test::HarmonySong s;
    u32 k = s.keys();
    s.doc.keys.push(KeyEvent{0, 0, 0, {0, 0}});
    u32 c = s.clip(k, 0, 3840 * 8);
    s.note(c, 3840 * 6, 3840, 55);             // G alone in bar 6, written first: V
    s.triad(c, 0, 3840, 48, 52, 55);           // bar 0: C; bars 1 to 3 silent
    s.note(c, 3840 * 4, 3840 * 2, 50);         // D held through bars 4 and 5
    s.note(c, 3840 * 5, 3840, 54);             // bar 5: F sharp and A over the held D
    s.note(c, 3840 * 5, 3840, 57);
    EXPECT_EQ(timeline(s.doc, s.allTracks(), true), "0 C~, 15360 Dm~, 19200 D~, 23040 G~");
}

TEST(ChordTimeline, BarsBeforeTheFirstKeyAreSpelledWithoutSharpsOrFlats) {
    test::HarmonySong s;
    u32 k = s.keys();
    s.doc.keys.push(KeyEvent{2, -3, 0, {0, 0}});
    s.doc.keys.push(KeyEvent{4, 3, 0, {0, 0}});
    u32 c = s.clip(k, 0, 3840 * 5);
    s.triad(c, 0, 3840, 49, 53, 56);          // bar 0, no key yet: C♯
    s.triad(c, 3840, 3840, 48, 52, 55);       // bar 1: C
    s.triad(c, 7680, 3840, 49, 53, 56);       // bar 2, three flats: D♭
    s.triad(c, 11520, 3840, 51, 55, 58);      // bar 3: E♭
    s.triad(c, 15360, 3840, 51, 55, 58);      // bar 4, three sharps: D♯ (the name changes)
    EXPECT_EQ(timeline(s.doc, s.allTracks(), true), "0 C♯~, 3840 C~, 7680 D♭~, 11520 E♭~, 15360 D♯~");
}

TEST(ChordTimeline, ASongWithoutKeysIsSpelledInTheKeyItsNotesSuggest) {
    test::HarmonySong s;
    u32 k = s.keys();
    u32 c = s.clip(k, 0, 3840 * 4);
    s.triad(c, 0, 3840, 49, 53, 56);      // D♭
    s.triad(c, 3840, 3840, 56, 60, 63);   // A♭
    s.triad(c, 7680, 3840, 51, 55, 58);   // E♭
    s.triad(c, 11520, 3840, 49, 53, 56);  // D♭
    EXPECT_EQ(timeline(s.doc, s.allTracks(), true), "0 D♭~, 3840 A♭~, 7680 E♭~, 11520 D♭~");
}

TEST(ChordTimeline, SilentBarsBetweenNotesAreSkipped) {
    test::HarmonySong s;
    u32 k = s.keys();
    s.doc.keys.push(KeyEvent{0, 0, 0, {0, 0}});
    u32 c = s.clip(k, 0, 3840 * 2000);
    s.triad(c, 0, 960, 48, 52, 55);
    s.triad(c, 3840 * 1999 + 1920, 960, 45, 48, 52);
    EXPECT_EQ(timeline(s.doc, s.allTracks(), true), "0 C~, " + std::to_string(3840 * 1999 + 1920) + " Am~");
}

TEST(ChordTimeline, GivesBackEveryByte) {
    test::LiveCheck live;
    {
        test::HarmonySong s;
        u32 k = s.keys();
        u32 g = s.guitar();
        u32 c = s.clip(k, 0, 3840, 3840 * 3);
        s.triad(c, 0, 1920, 48, 52, 55);
        s.triad(c, 1920, 1920, 45, 48, 52);
        EXPECT_EQ(timeline(s.doc, s.allTracks(), true), "0 C~, 1920 Am~, 3840 C~, 5760 Am~, 7680 C~, 9600 Am~");
        s.chord(s.clip(g, 0, 3840), 0, "G", 3);
        u32 chords = s.chords();
        s.chord(s.clip(chords, 0, 3840), 0, "G");
        EXPECT_EQ(timeline(s.doc, s.allTracks(), true), "0 G[3]");
    }
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
