/*
 * Builds documents from small guitar scores made in memory and checks the meters, clips, markers,
 * ties, graces, drum rows, keys, automation and note effects that come out. A test fills a Score
 * first, then hands its song to Built, whose constructor runs buildGuitarProDocument at once, so
 * later changes to the song don't reach the result. The memory test calls the builder directly.
 * Checks read the report's counters or go from clip instances to contents to entity records. Times
 * are in ticks, 960 to a quarter note.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/io/Archive.h"
#include "core/io/import/ScoreBuild.h"
#include "core/io/song/SongFile.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Lanes.h"
#include "tests/io/song/SongTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// A score made in the test: bars of 4/4, one standard guitar track.
struct Score {
    GpSong song;
    Score() {
        std::memset(&song, 0, sizeof song);
        initSong(song, nullptr);
        song.tempo = 120;
        GpTrack t;
        std::memset(&t, 0, sizeof t);
        std::strcpy(t.name, "Lead");
        t.stringCount = 6;
        // Open-string MIDI pitches, from string 0, the highest, to string 5: string 0 at fret 5
        // sounds 64 + 5 = 69.
        const u8 tuning[] = {64, 59, 55, 50, 45, 40};
        std::memcpy(t.tuning, tuning, 6);
        t.maxFret = 24;
        t.program = 27;
        t.volume = 100;
        t.voices = 1;
        t.ampPreset = -3;
        song.tracks.push(t);
    }
    ~Score() { destroySong(song); }

    // The reference points into the song's own array, which may move as it grows, so set the
    // fields before pushing another bar.
    GpBar& bar(u8 numerator = 4, u8 denominator = 4) {
        GpBar b;
        std::memset(&b, 0, sizeof b);
        b.numerator = numerator;
        b.denominator = denominator;
        return *song.bars.push(b);
    }
    // Push the bars first: a note's end can only be carried into bars that already exist. The
    // position counts from the start of the bar.
    GpNote& note(u32 bar, double position, double duration, u8 string = 0, u8 fret = 5) {
        GpNote n;
        std::memset(&n, 0, sizeof n);
        n.bar = bar;
        n.position = position;
        n.duration = duration;
        // Where the note stops: carried into the next bars as needed.
        double end = position + duration;
        u32 endBar = bar;
        // Each step takes one 4/4 bar off the end. With three bars, a note at 1920 in bar 1
        // lasting 2880 ends at 4800, stored as bar 2, tick 960. An end of exactly 3840 becomes
        // tick 0 of the next bar, but stays 3840 in the last one.
        while (endBar + 1 < song.bars.count && end >= 3840) {
            end -= 3840;
            ++endBar;
        }
        n.endBar = endBar;
        n.endPosition = end;
        n.string = string;
        n.fret = fret;
        n.velocity = 90;
        n.trillFret = -1;
        return *song.notes.push(n);
    }
};

// Owns the document built from one song, so references taken from doc are good only while the
// Built lives.
struct Built {
    Document doc;
    GuitarProReport report;
    int result;
    explicit Built(const GpSong& song) {
        doc.init(nullptr);
        std::memset(&report, 0, sizeof report);
        result = buildGuitarProDocument(song, doc, &report);
    }
    ~Built() { doc.destroy(); }
    // (absolute tick, pitch) of every note placement of the first track.
    std::vector<std::pair<i64, int>> placed() const {
        std::vector<std::pair<i64, int>> out;
        // Clips can share a content, and one placed twice yields its notes twice. Note starts are
        // relative to the clip: a note at 960 in a clip at 7680 is listed at 8640. The list
        // follows instance order, then note order, and is not sorted.
        for (const ClipInstance& inst : doc.instances) {
            const DocContent* c = doc.content(inst.contentId);
            for (Handle h : c->notes) {
                EntityRecord r;
                doc.entities.read(h, &r);
                out.push_back({inst.start + r.noteBase.start, r.noteBase.pitch});
            }
        }
        return out;
    }
};

// A length of 4800 ticks is five quarters, so the first bar becomes 5/4. The second has length 0
// and stays 4/4, which takes its own meter event after the 5/4. The third asks for 200 quarters
// and stops at a numerator of 99.
TEST(ScoreBuild, BarsWidenToTheirContent) {
    Score s;
    s.bar().length = 3840 + 960;
    s.bar();
    s.bar().length = 200 * 960;
    s.note(0, 0, 4800);
    s.note(1, 0, 960);
    Built b(s.song);
    ASSERT_EQ(b.result, kScoreBuilt);
    ASSERT_EQ(b.doc.meter.events.count, 3u);
    EXPECT_EQ(b.doc.meter.meterAtBar(0).numerator, 5);
    EXPECT_EQ(b.doc.meter.meterAtBar(1).numerator, 4);
    EXPECT_EQ(b.doc.meter.meterAtBar(2).numerator, 99);
    EXPECT_EQ(b.doc.meter.barStart(1), 4800);
}

// The bars play as 1 2 1 2 3. Bars 1 and 2 form one content, placed at ticks 0 and 7680; bar 3
// forms the other, placed at 15360.
TEST(ScoreBuild, RepeatsShareOneClipAndMarkersRepeatWithThem) {
    Score s;
    s.bar().repeatStart = 1;
    s.song.bars[0].hasMarker = 1;
    s.bar().repeatCount = 2;
    s.bar();
    GpMarker m;
    std::memset(&m, 0, sizeof m);
    std::strcpy(m.name, "Riff");
    s.song.markers.push(m);
    s.note(0, 0, 960, 0, 3);
    s.note(1, 0, 960, 0, 5);
    s.note(2, 0, 960, 0, 7);
    Built b(s.song);
    ASSERT_EQ(b.result, kScoreBuilt);
    EXPECT_EQ(b.report.playedBars, 5u);
    EXPECT_EQ(b.doc.contents.count, 2u) << "the repeated bars, then the last bar";
    EXPECT_EQ(b.doc.instances.count, 3u);
    ASSERT_EQ(b.doc.markers.count, 2u);
    EXPECT_EQ(b.doc.markers[0].tick, 0);
    EXPECT_EQ(b.doc.markers[1].tick, 2 * 3840);
    // Two notes in the shared clip, placed twice, plus one in the last bar; notesWritten counts
    // the stored notes instead.
    EXPECT_EQ(b.placed().size(), 5u);
    EXPECT_EQ(b.report.notesWritten, 3u);
}

// Bars play as 1 2 1 2 3. The second note has 960 ticks left when bar 2 ends. After the first pass
// bar 1 follows and nothing is continued; after the second, bar 3 follows and gets a note for the
// rest, hence one continuation.
TEST(ScoreBuild, TiesIntoANewClipContinueThere) {
    Score s;
    s.bar().repeatStart = 1;
    s.bar().repeatCount = 2;
    s.bar();
    s.note(0, 0, 3840 + 960, 1, 2);      // tied from bar 1 into bar 2: one clip
    s.note(1, 1920, 1920 + 960, 0, 5);   // tied from the repeat's last bar into bar 3
    Built b(s.song);
    ASSERT_EQ(b.result, kScoreBuilt);
    EXPECT_EQ(b.report.continuations, 1u);
    EXPECT_EQ(b.report.notesWritten, 3u);
    // The continuation sits at tick 0 of the last clip, as long as the tie's rest.
    const ClipInstance& last = b.doc.instances[b.doc.instances.count - 1];
    const DocContent* c = b.doc.content(last.contentId);
    ASSERT_EQ(c->notes.count, 1u);
    EXPECT_EQ(last.start, 4 * 3840);
    EntityRecord r;
    b.doc.entities.read(c->notes[0], &r);
    EXPECT_EQ(r.noteBase.start, 0);
    EXPECT_EQ(r.noteBase.length, 960);
}

// Makes a volume change inside a bar. With fraction at -1 the place comes from position, in ticks,
// and ramp is how many ticks the value takes to arrive.
GpControl volumeChange(u32 bar, f64 position, i32 value, f64 ramp) {
    GpControl c;
    std::memset(&c, 0, sizeof c);
    c.bar = bar;
    c.kind = u8(kAutomationVolume);
    c.value = value;
    c.fraction = -1;
    c.position = position;
    c.ramp = ramp;
    return c;
}

// Each score is made in an order other than the one the song file lists it in:
// saved and opened again, the built song must still be the same song, slot for
// slot and row for row.
TEST(ScoreBuild, ASavedSongOpensAsItself) {
    struct Case {
        const char* what;
        void (*fill)(Score& s);
    };
    const Case cases[] = {
        {"chord symbols amid the notes of one clip",
         [](Score& s) {
             s.bar();
             s.bar();
             s.note(0, 1920, 960, 0, 3);
             s.note(0, 0, 960, 4, 2);
             s.note(0, 0, 960, 1, 1);
             s.note(1, 0, 1920, 2, 2);
             for (f64 at : {1920.0, 0.0, 960.0}) {
                 GpChord c;
                 std::memset(&c, 0, sizeof c);
                 c.position = at;
                 std::strcpy(c.name, at == 0 ? "C" : "G7");
                 s.song.chords.push(c);
             }
         }},
        {"a tie continued at the start of a clip with later notes",
         [](Score& s) {
             s.bar().repeatStart = 1;
             s.bar().repeatCount = 2;
             s.bar();
             // The tie leaves 960 ticks for the last clip. Its continuation belongs at tick 0,
             // ahead of the two notes below, which are pushed latest first.
             s.note(1, 1920, 1920 + 960, 0, 5);
             s.note(2, 1920, 960, 3, 2);
             s.note(2, 960, 960, 0, 7);
         }},
        {"slurs listed against the order of their clips",
         [](Score& s) {
             s.bar().repeatStart = 1;
             s.bar().repeatCount = 2;
             s.bar();
             s.note(0, 0, 960, 1, 5);
             s.note(0, 960, 960, 1, 7);
             s.note(2, 0, 960, 1, 5);
             s.note(2, 960, 960, 1, 7);
             // The first two numbers are note indices. Notes 2 and 3 lie in the last clip, 0 and 1
             // in the repeated one, so the later clip's slur comes first.
             s.song.slurs.push(GpSlur{2, 3, 0, 0, {}});
             s.song.slurs.push(GpSlur{0, 1, 1, 1, {}});
         }},
        {"a ramp that starts before the last one ends",
         [](Score& s) {
             s.bar();
             s.bar();
             s.note(0, 0, 960);
             // The first ramp would run from 0 to 1920, but the second starts at 960 and is done
             // at 1440, before that end.
             s.song.controls.push(volumeChange(0, 0, 50, 1920));
             s.song.controls.push(volumeChange(0, 960, 80, 480));
         }},
        {"a ramp that starts where the last one ends",
         [](Score& s) {
             s.bar();
             s.bar();
             s.note(0, 0, 960);
             s.song.controls.push(volumeChange(0, 0, 50, 1920));
             s.song.controls.push(volumeChange(0, 1920, 80, 1920));
         }},
    };
    for (const Case& c : cases) {
        Score s;
        c.fill(s);
        Built b(s.song);
        ASSERT_EQ(b.result, kScoreBuilt) << c.what;
        EXPECT_EQ(test::reopenedHash(b.doc), b.doc.hash()) << c.what;
        if (!s.song.controls.count) continue;
        // The lane ends on the last change, not on the end of a ramp it cut short.
        ASSERT_EQ(b.doc.automationLanes.count, 1u) << c.what;
        Array<PlacedPoint> placed;
        placed.init(nullptr);
        b.doc.placedPoints(b.doc.automationLanes[0].id, &placed);
        EXPECT_GT(placed.count, 0u) << c.what;
        // EXPECT_GT does not stop the test, so this guard keeps count - 1 from wrapping around
        // when there are no points.
        if (placed.count) {
            EntityRecord r;
            b.doc.entities.read(placed[placed.count - 1].point, &r);
            EXPECT_EQ(r.automationPoint.value, s.song.controls[s.song.controls.count - 1].value) << c.what;
        }
        placed.release();
    }
}

// The principal is the position of the note a grace leads to. A note starts at 960, so the first
// grace joins it and is not placed at 900. Nothing starts at 2880, so the second becomes an
// ordinary note at its own position, 2000.
TEST(ScoreBuild, GracesFindTheirNoteOrStandAlone) {
    Score s;
    s.bar();
    s.note(0, 960, 960, 1, 5);
    GpNote& g = s.note(0, 900, 60, 1, 3);
    g.grace = 1;
    g.principal = 960;
    GpNote& lost = s.note(0, 2000, 60, 2, 4);
    lost.grace = 1;
    lost.principal = 2880;
    Built b(s.song);
    ASSERT_EQ(b.result, kScoreBuilt);
    EXPECT_EQ(b.report.graces, 1u);
    EXPECT_EQ(b.report.notesWritten, 2u) << "the grace without its note becomes a note";
    auto notes = b.placed();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].first, 960);
    EXPECT_EQ(notes[1].first, 2000);
}

// The chord has notes on strings 0 and 3. The grace on string 2 is two strings from the first and
// one from the second, so string 3 takes it.
TEST(ScoreBuild, AGraceGoesToTheChordNoteOnTheNearestString) {
    Score s;
    s.bar();
    s.note(0, 960, 960, 0, 5);
    s.note(0, 960, 960, 3, 5);
    GpNote& g = s.note(0, 900, 60, 2, 3);
    g.grace = 1;
    g.principal = 960;
    Built b(s.song);
    ASSERT_EQ(b.report.graces, 1u);
    const DocContent* c = b.doc.content(b.doc.instances[0].contentId);
    for (Handle h : c->notes) {
        EntityRecord r;
        b.doc.entities.read(h, &r);
        EXPECT_EQ((r.mask & kMaskGrace) != 0, r.stringFret.string == 3) << int(r.stringFret.string);
        if (r.mask & kMaskGrace) { EXPECT_EQ(r.grace.notes[0].offset, -60); }
    }
}

// The seventeen keys meet a limit of 16 rows: keys 0 to 15 each get one and key 16 finds none, so
// 16 notes are written.
TEST(ScoreBuild, DrumElementsWithoutALaneAreRefused) {
    Score s;
    s.song.tracks[0].drums = 1;
    s.bar();
    for (u8 k = 0; k < 17; ++k) s.note(0, k * 100.0, 60, 255, k);  // note lanes, one per key
    // Key 15 sounds at the principal tick, 1500, yet this grace asks for key 16 and is refused
    // like that key's note.
    GpNote& g = s.note(0, 3000, 60, 255, 16);
    g.grace = 1;
    g.principal = 1500;
    Built b(s.song);
    ASSERT_EQ(b.result, kScoreBuilt);
    EXPECT_EQ(b.doc.tracks[0].rowCount, 16);
    EXPECT_EQ(b.report.notesWritten, 16u);
    EXPECT_EQ(b.report.notesRefused, 2u) << "the seventeenth element's note and its grace";
}

// Tempos of 0 and 3000 are not taken over and give 120, while 90 is kept. Without hasKey the
// document gets no key event at all.
TEST(ScoreBuild, KeysTemposAndTheirFallbacks) {
    struct Case {
        double tempo;
        double bpm;
        bool keyG;
        u32 keyEvents;
    } cases[] = {{0, 120, false, 0}, {3000, 120, false, 0}, {90, 90, true, 1}};
    for (const Case& c : cases) {
        Score s;
        s.song.tempo = c.tempo;
        GpBar& first = s.bar();
        if (c.keyG) {
            first.hasKey = 1;
            first.key = 1;
        }
        s.note(0, 0, 960);
        Built b(s.song);
        ASSERT_EQ(b.result, kScoreBuilt);
        EXPECT_DOUBLE_EQ(b.doc.tempo.bpmAt(0), c.bpm);
        ASSERT_EQ(b.doc.keys.count, c.keyEvents);
        if (c.keyEvents) {
            EXPECT_EQ(b.doc.keys[0].bar, 0u);
            EXPECT_EQ(b.doc.keys[0].fifths, 1);
        }
    }
}

TEST(ScoreBuild, ControlRampsBecomeLinearPoints) {
    Score s;
    s.bar();
    s.bar();
    s.note(0, 0, 960);
    GpControl c;
    std::memset(&c, 0, sizeof c);
    c.bar = 1;
    c.kind = u8(kAutomationVolume);
    c.value = 60;
    c.fraction = -1;
    c.position = 960;
    c.ramp = 480;
    s.song.controls.push(c);
    Built b(s.song);
    ASSERT_EQ(b.result, kScoreBuilt);
    ASSERT_EQ(b.doc.automationLanes.count, 1u);
    EXPECT_EQ(b.doc.automationLanes[0].target, kAutomationVolume);
    Array<PlacedPoint> placed;
    placed.init(nullptr);
    b.doc.placedPoints(b.doc.automationLanes[0].id, &placed);
    struct Point {
        i64 tick;
        i32 value;
        u8 shape;
    };
    std::vector<Point> points;
    for (const PlacedPoint& p : placed) {
        EntityRecord r;
        b.doc.entities.read(p.point, &r);
        points.push_back({p.tick, r.automationPoint.value, r.automationPoint.shape});
    }
    // The points are copied out by now, so the array is released before a failing ASSERT can leave
    // the test.
    placed.release();
    // The track's own value holds up to the ramp, which then moves to the new one.
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].tick, 3840 + 960);
    EXPECT_EQ(points[0].value, 100);
    // A point's shape governs the stretch after it: linear from 4800 to 5280, then held.
    EXPECT_EQ(points[0].shape, kShapeLinear);
    EXPECT_EQ(points[1].tick, 3840 + 960 + 480);
    EXPECT_EQ(points[1].value, 60);
    EXPECT_EQ(points[1].shape, kShapeHold);
}

// With no ramp the change is a step at tick 3840. The point at tick 0 keeps the pan at 0 until
// then.
TEST(ScoreBuild, AChangeLaterInTheSongLeavesTheStartAlone) {
    Score s;
    s.bar();
    s.bar();
    s.note(0, 0, 960);
    GpControl c;
    std::memset(&c, 0, sizeof c);
    c.bar = 1;
    c.kind = u8(kAutomationPan);
    c.value = -20;
    c.fraction = 0;
    s.song.controls.push(c);
    Built b(s.song);
    ASSERT_EQ(b.doc.automationLanes.count, 1u);
    Array<PlacedPoint> placed;
    placed.init(nullptr);
    b.doc.placedPoints(b.doc.automationLanes[0].id, &placed);
    std::vector<std::pair<i64, i32>> points;
    for (const PlacedPoint& p : placed) {
        EntityRecord r;
        b.doc.entities.read(p.point, &r);
        points.push_back({p.tick, r.automationPoint.value});
    }
    placed.release();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], std::make_pair(i64(0), 0));
    EXPECT_EQ(points[1], std::make_pair(i64(3840), -20));
}

// The only note would have pitch 163, above 127, and is refused. A build that writes no notes
// returns kScoreNoNotes, not kScoreBuilt.
TEST(ScoreBuild, NothingWrittenIsResultFour) {
    Score s;
    s.bar();
    s.note(0, 0, 960, 0, 99);  // 64 + 99 is past MIDI's range
    Built b(s.song);
    EXPECT_EQ(b.result, kScoreNoNotes);
    EXPECT_EQ(b.report.notesRefused, 1u);
}

TEST(ScoreBuild, EffectsReachTheNote) {
    Score s;
    s.bar();
    GpNote& n = s.note(0, 0, 960, 1, 5);
    n.articulations = 0x2000 | 0x4000;
    n.tremolo = 16;
    n.trillRate = 32;
    n.trillFret = 7;
    GpNoteExtra* extra = makeExtra(s.song, n);
    ASSERT_NE(extra, nullptr);
    std::strcpy(extra->lyric, "la");
    extra->lyricHyphen = 1;
    std::strcpy(extra->text, "let ring");
    extra->whammy.pointCount = 2;
    extra->whammy.flags = 1;
    extra->whammy.points[1] = {1000, -100};
    GpSlur slur = {0, 1, 1, 2, {}};
    s.note(0, 960, 960, 1, 7);
    s.song.slurs.push(slur);
    Built b(s.song);
    ASSERT_EQ(b.result, kScoreBuilt);
    EXPECT_EQ(b.report.staccatos, 1u);
    EXPECT_EQ(b.report.picks, 1u);
    EXPECT_EQ(b.report.tremolos, 1u);
    EXPECT_EQ(b.report.trills, 1u);
    EXPECT_EQ(b.report.whammies, 1u);
    EXPECT_EQ(b.report.slurs, 1u);
    const DocContent* c = b.doc.content(b.doc.instances[0].contentId);
    EntityRecord r;
    b.doc.entities.read(c->notes[0], &r);
    EXPECT_STREQ(r.lyric.text, "la");
    EXPECT_EQ(r.ornament.trill, 32);
    EXPECT_EQ(r.ornament.trillStep, 2);
    EXPECT_STREQ(r.noteText.text, "let ring");
}

TEST(ScoreBuild, RunningOutOfMemoryIsDamagedNotFatal) {
    Score s;
    s.bar();
    s.note(0, 0, 960);
    test::FailingAllocator counting;
    {
        Document doc;
        doc.init(counting.get());
        u64 before = counting.calls;
        GuitarProReport report;
        std::memset(&report, 0, sizeof report);
        ASSERT_EQ(buildGuitarProDocument(s.song, doc, &report), kScoreBuilt);
        doc.destroy();
        ASSERT_GT(counting.calls, before);
    }
    // The working memory is taken before the first row is written.
    test::FailingAllocator probe;
    Document doc;
    doc.init(probe.get());
    // Calls used by init alone. Failing only after this number lets init succeed, so that the
    // failure falls in the build.
    u64 start = probe.calls;
    doc.destroy();
    for (u64 k = start + 1; k <= start + 12; ++k) {
        test::FailingAllocator failing(k);
        Document d;
        d.init(failing.get());
        GuitarProReport report;
        std::memset(&report, 0, sizeof report);
        int result = buildGuitarProDocument(s.song, d, &report);
        // A build that gets through in spite of the failing call is accepted too; either way
        // destroy must then leave no live bytes.
        EXPECT_TRUE(result == kScoreDamaged || result == kScoreBuilt) << k;
        d.destroy();
        EXPECT_EQ(failing.liveBytes, 0) << k;
    }
}

}  // namespace
}  // namespace vx
