#include "core/edit/BarOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/edit/ClipOps.h"
#include "core/model/Document.h"
#include "core/model/Lanes.h"
#include "tests/edit/ClipSong.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

constexpr i64 kBar = 3840;

// The clip song with more along its timeline: an automation clip of the
// controller lane from bar 3 to bar 5 and another at bar 5, points at 100 and
// 2000 of its content, a Smart part from bar 3 to bar 5 and a playlist step
// over bar 4.
struct BarSong : test::ClipSong {
    u32 autoA = 0, autoB = 0;
    u32 part = 0, step = 0;

    BarSong() {
        autoA = addAuto(3 * kBar, 2 * kBar);
        autoB = addAuto(5 * kBar, 0);
        add(test::point(ccClip, 100, 10));
        add(test::point(ccClip, 2000, 20));
        SmartPart p{};
        p.id = doc.newId();
        p.track = guitar;
        p.start = 3 * kBar;
        p.end = 5 * kBar;
        p.complexity = 1;
        row(kTableSmartParts, p.id, &p);
        part = p.id;
        Playlist list{};
        list.id = doc.newId();
        std::strcpy(list.name, "Practice");
        row(kTablePlaylists, list.id, &list);
        PlaylistStep st{};
        st.id = doc.newId();
        st.playlistId = list.id;
        st.start = 4 * kBar;
        st.end = 5 * kBar;
        st.speed = 1000;
        row(kTablePlaylistSteps, st.id, &st);
        step = st.id;
    }
    u32 addAuto(i64 start, i64 span) {
        AutoInstance inst{doc.newId(), ccClip, start, span};
        row(kTableAutoInstances, inst.id, &inst);
        return inst.id;
    }
    std::vector<i64> points() const {
        Array<PlacedPoint> placed;
        placed.init(doc.alloc);
        doc.placedPoints(ccLane, &placed);
        std::vector<i64> out;
        for (const PlacedPoint& p : placed) out.push_back(p.tick);
        placed.release();
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::pair<i64, f64>> tempos() const {
        std::vector<std::pair<i64, f64>> out;
        for (const TempoEvent& e : doc.tempo.events) out.emplace_back(e.tick, e.bpm);
        return out;
    }
    std::vector<std::pair<u32, int>> keySigs() const {
        std::vector<std::pair<u32, int>> out;
        for (const KeyEvent& k : doc.keys) out.emplace_back(k.bar, k.fifths);
        return out;
    }
    std::vector<std::pair<u32, int>> meters() const {
        std::vector<std::pair<u32, int>> out;
        for (const MeterEvent& m : doc.meter.events) out.emplace_back(m.bar, m.numerator * 100 + m.denominator);
        return out;
    }
};

// Where the sounds and points of the song land when [from, to) is replaced by
// `inserted` ticks: a sound inside the range goes.
std::vector<test::ClipSong::Sound> mapped(std::vector<test::ClipSong::Sound> in, i64 from, i64 to, i64 inserted) {
    std::vector<test::ClipSong::Sound> out;
    for (auto s : in) {
        i64& t = std::get<1>(s);
        if (t >= from && t < to) continue;
        if (t >= to) t += inserted - (to - from);
        out.push_back(s);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<i64> mapped(const std::vector<i64>& in, i64 from, i64 to, i64 inserted) {
    std::vector<i64> out;
    for (i64 t : in) {
        if (t >= from && t < to) continue;
        out.push_back(t >= to ? t + inserted - (to - from) : t);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Runs `op` on a fresh song, expecting `expected`; a done edit must leave one
// step labelled `label` whose undo restores the song byte for byte, a refused
// one must leave song and history alone.
void checkUndo(const char* name, const std::function<u32(BarSong&)>& op, u32 expected, const char* label) {
    SCOPED_TRACE(name);
    BarSong s;
    std::string before = s.state();
    u32 got = op(s);
    EXPECT_EQ(got, expected) << name << ": expected " << editResultName(expected) << ", got " << editResultName(got);
    EXPECT_EQ(s.editor.history.depth, 0u);
    if (expected != kEditDone) {
        EXPECT_EQ(s.steps(), 0u);
        EXPECT_TRUE(s.state() == before) << name << ": the song changed";
        return;
    }
    ASSERT_EQ(s.steps(), 1u);
    EXPECT_STREQ(s.lastLabel(), label);
    EXPECT_FALSE(s.state() == before);
    EXPECT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.state() == before) << name << ": undo did not restore the song";
}

TEST(BarOps, ResultCodesLabelsAndUndo) {
    struct Case {
        const char* name;
        std::function<u32(BarSong&)> op;
        u32 expected;
        const char* label;
    } cases[] = {
        {"splitClip", [](BarSong& s) { return splitClip(s.editor, s.guitarA, kBar + 960, nullptr); }, 0, "Split Clip"},
        {"splitClip at its start", [](BarSong& s) { return splitClip(s.editor, s.guitarA, kBar, nullptr); }, 3, nullptr},
        {"splitClip at its end", [](BarSong& s) { return splitClip(s.editor, s.guitarA, 2 * kBar, nullptr); }, 3, nullptr},
        {"splitClip none", [](BarSong& s) { return splitClip(s.editor, 9999, 100, nullptr); }, 3, nullptr},
        {"splitClip audio", [](BarSong& s) { return splitClip(s.editor, s.audioInst, 2 * kBar + 960, nullptr); }, 0, "Split Clip"},
        {"insertBars", [](BarSong& s) { return insertBars(s.editor, 4, 2); }, 0, "Insert Bars"},
        {"insertBars at 0", [](BarSong& s) { return insertBars(s.editor, 0, 1); }, 0, "Insert Bars"},
        {"insertBars 1000", [](BarSong& s) { return insertBars(s.editor, 3, 1000); }, 0, "Insert Bars"},
        {"insertBars 0", [](BarSong& s) { return insertBars(s.editor, 4, 0); }, 3, nullptr},
        {"insertBars 1001", [](BarSong& s) { return insertBars(s.editor, 4, 1001); }, 3, nullptr},
        {"deleteBars", [](BarSong& s) { return deleteBars(s.editor, 3, 2); }, 0, "Delete Bars"},
        {"deleteBars from 0", [](BarSong& s) { return deleteBars(s.editor, 0, 3); }, 0, "Delete Bars"},
        {"deleteBars 10000", [](BarSong& s) { return deleteBars(s.editor, 1, 10000); }, 0, "Delete Bars"},
        {"deleteBars 0", [](BarSong& s) { return deleteBars(s.editor, 4, 0); }, 3, nullptr},
        {"deleteBars 10001", [](BarSong& s) { return deleteBars(s.editor, 4, 10001); }, 3, nullptr},
        {"deleteBars past the last bar", [](BarSong& s) { return deleteBars(s.editor, 0xFFFFFFFFu, 1); }, 3, nullptr},
    };
    for (const Case& c : cases) checkUndo(c.name, c.op, c.expected, c.label);
}

// --- Splitting ---------------------------------------------------------------------------

TEST(BarOps, SplitOnARepetitionLinksElsewhereRotatesACopy) {
    struct Case {
        i64 tick;
        bool linked;
    } cases[] = {
        {3 * kBar, true},         // the start of the clip's fourth pass
        {3 * kBar + 960, false},  // inside it
        {100, false},
    };
    for (const Case& c : cases) {
        BarSong s;
        // The keys clip plays its one bar four times; the guitar clip three
        // times from bar 1.
        s.doc.instance(s.keysInst)->span = 4 * kBar;
        s.add(test::keysNote(s.keysClip, 3000, 64));
        s.add(test::chordSymbol(s.keysClip, 2000, "F"));
        auto sounds = s.sounds();
        u32 right = 0;
        ASSERT_EQ(splitClip(s.editor, s.keysInst, c.tick, &right), 0u) << "tick " << c.tick;
        const ClipInstance* r = s.doc.instance(right);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->start, c.tick);
        EXPECT_EQ(r->contentId == s.keysClip, c.linked) << "tick " << c.tick;
        EXPECT_EQ(r->voiceId, s.keysVoice);
        EXPECT_EQ(s.doc.spanOf(*r), 4 * kBar - c.tick);
        EXPECT_EQ(s.doc.spanOf(*s.doc.instance(s.keysInst)), c.tick);
        // Every note and chord symbol still sounds when it did.
        EXPECT_EQ(s.sounds(), sounds) << "tick " << c.tick;
    }
}

// The piece after a cut in a clip played once holds only what it plays: the
// notes and chord symbols from the cut on, none wrapped round from before it.
TEST(BarOps, SplitPieceHoldsOnlyWhatItPlays) {
    BarSong s;
    auto sounds = s.sounds();
    u32 right = 0;
    ASSERT_EQ(splitClip(s.editor, s.guitarA, kBar + 960, &right), 0u);
    const ClipInstance* r = s.doc.instance(right);
    ASSERT_NE(r, nullptr);
    const DocContent* piece = s.doc.content(r->contentId);
    ASSERT_NE(piece, nullptr);
    ASSERT_NE(piece->id, s.guitarClip);
    // Notes at 960 and 3000 and the chord at 1920 lie after the cut; the
    // note and chord at 0 do not.
    EXPECT_EQ(piece->notes.count, 2u);
    EXPECT_EQ(piece->chords.count, 1u);
    for (Handle h : piece->notes) {
        EntityRecord rec{};
        s.doc.entities.read(h, &rec);
        EXPECT_LT(rec.noteBase.start, s.doc.spanOf(*r));
    }
    EXPECT_EQ(s.sounds(), sounds);
    // The clip it came from keeps every note it held.
    EXPECT_EQ(s.doc.content(s.guitarClip)->notes.count, 3u);
}

TEST(BarOps, SplittingAnAudioClipTrimsACopyOfItsRecording) {
    BarSong s;
    u32 right = 0;
    ASSERT_EQ(splitClip(s.editor, s.audioInst, 2 * kBar + 960, &right), 0u);
    const ClipInstance* r = s.doc.instance(right);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->start, 2 * kBar + 960);
    EXPECT_EQ(s.doc.spanOf(*r), 2880);
    const DocContent* copy = s.doc.content(r->contentId);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->id, s.audioClip);
    EXPECT_EQ(copy->source, 7u);
    // One beat at the 90 bpm in force from bar 2.
    EXPECT_NEAR(copy->offset, 0.5 + 60.0 / 90, 1e-9);
    EXPECT_EQ(s.doc.content(s.audioClip)->offset, 0.5);
    EXPECT_EQ(s.doc.spanOf(*s.doc.instance(s.audioInst)), 960);

    // A recording is cut only within its first pass.
    BarSong twice;
    twice.doc.instance(twice.audioInst)->span = 2 * kBar;
    std::string before = twice.state();
    EXPECT_EQ(splitClip(twice.editor, twice.audioInst, 3 * kBar + 100, nullptr), 3u);
    EXPECT_EQ(splitClip(twice.editor, twice.audioInst, 3 * kBar, nullptr), 3u);
    EXPECT_TRUE(twice.state() == before);
}

TEST(BarOps, AnAudioSplitTheFadesDoNotFitIsRefused) {
    BarSong s;
    s.doc.content(s.audioClip)->mods.fadeOut = 3000;
    std::string before = s.state();
    EXPECT_EQ(splitClip(s.editor, s.audioInst, 2 * kBar + 960, nullptr), 2u);
    EXPECT_TRUE(s.state() == before);
}

// --- Inserting bars ----------------------------------------------------------------------

TEST(BarOps, InsertingTwoBarsAtBarFourMovesEverythingFromThereOn) {
    BarSong s;
    // The keys clip repeats across bar 4; a tempo, a meter, a key and a marker
    // sit at bar 5.
    s.doc.instance(s.keysInst)->span = 5 * kBar;
    TempoRow t{5 * kBar, 150, 0, {}};
    s.row(kTableTempo, u32(t.tick), &t);
    s.doc.meter.set(5, 3, 4, false);
    KeyEvent k{5, -2, 0, {}};
    s.row(kTableKeys, 5, &k);
    u32 late = s.addMarker(5 * kBar, "Bridge", "");
    auto sounds = s.sounds();
    auto points = s.points();
    i64 e = 4 * kBar;
    u32 instances = s.doc.instances.count;

    ASSERT_EQ(insertBars(s.editor, 4, 2), 0u);
    const i64 shift = 7680;
    EXPECT_EQ(s.doc.instances.count, instances + 1);  // the keys clip was split at bar 4
    EXPECT_EQ(s.sounds(), mapped(sounds, e, e, shift));
    EXPECT_EQ(s.points(), mapped(points, e, e, shift));
    EXPECT_EQ(s.doc.instance(s.guitarB)->start, 4 * kBar + shift);
    EXPECT_EQ(s.doc.instance(s.guitarA)->start, kBar);
    EXPECT_EQ(s.doc.marker(late)->tick, 5 * kBar + shift);
    EXPECT_EQ(s.doc.marker(s.verse)->tick, 2 * kBar);
    EXPECT_EQ(s.tempos(), (std::vector<std::pair<i64, f64>>{{0, 120}, {2 * kBar, 90}, {5 * kBar + shift, 150}}));
    EXPECT_EQ(s.meters(), (std::vector<std::pair<u32, int>>{{0, 404}, {7, 304}}));
    EXPECT_EQ(s.keySigs(), (std::vector<std::pair<u32, int>>{{2, 1}, {7, -2}}));
    EXPECT_EQ(s.doc.smartPart(s.part)->start, 3 * kBar);
    EXPECT_EQ(s.doc.smartPart(s.part)->end, 5 * kBar + shift);
    EXPECT_EQ(s.doc.playlistStep(s.step)->start, 4 * kBar + shift);
    EXPECT_EQ(s.doc.playlistStep(s.step)->end, 5 * kBar + shift);
}

TEST(BarOps, InsertingAtBarZeroOfAPickupSong) {
    BarSong s;
    // A 2/4 pickup bar, then 4/4; the first tempo ramps and bar 0 has a key.
    s.doc.meter.set(0, 2, 4, true);
    s.doc.meter.set(1, 4, 4, false);
    TempoRow t{0, 120, 1, {}};
    s.row(kTableTempo, 0, &t);
    KeyEvent k{0, 3, 0, {}};
    s.row(kTableKeys, 0, &k);
    auto sounds = s.sounds();

    ASSERT_EQ(insertBars(s.editor, 0, 1), 0u);
    EXPECT_EQ(s.sounds(), mapped(sounds, 0, 0, kBar));
    EXPECT_EQ(s.meters(), (std::vector<std::pair<u32, int>>{{0, 404}, {1, 204}, {2, 404}}));
    EXPECT_FALSE(s.doc.meter.pickup());
    ASSERT_GE(s.doc.tempo.events.count, 2u);
    EXPECT_EQ(s.doc.tempo.events[0].tick, 0);
    EXPECT_EQ(s.doc.tempo.events[0].bpm, 120);
    EXPECT_EQ(s.doc.tempo.events[0].ramp, 0);
    EXPECT_EQ(s.doc.tempo.events[1].tick, kBar);
    EXPECT_EQ(s.doc.tempo.events[1].ramp, 1);
    EXPECT_EQ(s.keySigs(), (std::vector<std::pair<u32, int>>{{0, 3}, {1, 3}, {3, 1}}));
}

// Bars inserted again and again at the start leave one steady tempo and one
// meter, not a repeat of each per insertion, so every insertion writes as
// much as the first (a list of them costs what it holds, not its square).
TEST(BarOps, InsertingAtTheStartRepeatsNoSteadyTempoOrMeter) {
    BarSong s;
    u32 firstDiffs = 0;
    for (u32 i = 0; i < 50; ++i) {
        ASSERT_EQ(insertBars(s.editor, 0, 1), 0u) << i;
        u32 diffs = s.editor.history.undoStack.last().diffs.count;
        if (i == 0) firstDiffs = diffs;
        EXPECT_EQ(diffs, firstDiffs) << i;
    }
    EXPECT_EQ(s.tempos(), (std::vector<std::pair<i64, f64>>{{0, 120}, {2 * kBar + 50 * kBar, 90}}));
    EXPECT_EQ(s.meters(), (std::vector<std::pair<u32, int>>{{0, 404}}));
}

TEST(BarOps, TempoChangesThatWouldLeaveTheirKeysRangeRefuseAnInsertion) {
    BarSong s;
    TempoRow t{0xFFFFFFFFll - 100, 100, 0, {}};
    s.row(kTableTempo, u32(t.tick), &t);
    std::string before = s.state();
    EXPECT_EQ(insertBars(s.editor, 1, 1), 3u);
    EXPECT_TRUE(s.state() == before);
}

TEST(BarOps, SyncPinsRefuseBarsBeforeThem) {
    struct Case {
        const char* name;
        EditResult (*op)(Editor&);
    } cases[] = {
        {"insert at the pin", [](Editor& e) { return insertBars(e, 2, 1); }},
        {"insert before it", [](Editor& e) { return insertBars(e, 1, 1); }},
        {"delete up to it", [](Editor& e) { return deleteBars(e, 1, 1); }},
        {"delete from it", [](Editor& e) { return deleteBars(e, 2, 1); }},
    };
    for (const Case& c : cases) {
        BarSong s;
        s.doc.syncPins.push(SyncPin{s.doc.newId(), 1, 2 * kBar, 4.0, 0, {}});
        std::string before = s.state();
        EXPECT_EQ(c.op(s.editor), 3u) << c.name;
        EXPECT_TRUE(s.state() == before) << c.name;
    }
}

// --- Deleting bars -----------------------------------------------------------------------

TEST(BarOps, DeletingBarsKeepsTheTempoInForceAfterThem) {
    BarSong s;
    // 150 bpm from bar 7 (inside bars 5 to 8) and 60 from bar 10.
    TempoRow a{7 * kBar, 150, 0, {}};
    TempoRow b{10 * kBar, 60, 0, {}};
    s.row(kTableTempo, u32(a.tick), &a);
    s.row(kTableTempo, u32(b.tick), &b);
    ASSERT_EQ(deleteBars(s.editor, 5, 4), 0u);
    EXPECT_EQ(s.tempos(), (std::vector<std::pair<i64, f64>>{{0, 120}, {2 * kBar, 90}, {5 * kBar, 150}, {6 * kBar, 60}}));
}

TEST(BarOps, DeletingBarsKeepsMeterAndKeyInForceAfterThem) {
    BarSong s;
    s.doc.meter.set(6, 3, 4, false);
    s.doc.meter.set(12, 6, 8, false);
    KeyEvent k{6, -1, 0, {}};
    s.row(kTableKeys, 6, &k);
    ASSERT_EQ(deleteBars(s.editor, 5, 4), 0u);
    EXPECT_EQ(s.meters(), (std::vector<std::pair<u32, int>>{{0, 404}, {5, 304}, {8, 608}}));
    EXPECT_EQ(s.keySigs(), (std::vector<std::pair<u32, int>>{{2, 1}, {5, -1}}));
}

TEST(BarOps, DeletingBarsCutsAndRemovesWhatLiesInThem) {
    BarSong s;
    // The keys clip repeats over bars 0 to 5; a marker sits in bar 4 and a
    // second Smart part lies wholly inside bars 3 and 4.
    s.doc.instance(s.keysInst)->span = 6 * kBar;
    u32 inside = s.addMarker(4 * kBar + 10, "Inside", "");
    SmartPart p = *s.doc.smartPart(s.part);
    p.id = s.doc.newId();
    p.start = 3 * kBar + 100;
    p.end = 4 * kBar;
    s.row(kTableSmartParts, p.id, &p);
    auto sounds = s.sounds();
    auto points = s.points();
    u32 guitarContent = s.doc.instance(s.guitarB)->contentId;

    // Bars 3 and 4: the guitar clip at bar 4 goes, the keys and automation clips
    // crossing the range are cut.
    ASSERT_EQ(deleteBars(s.editor, 3, 2), 0u);
    const i64 s0 = 3 * kBar;
    const i64 e0 = 5 * kBar;
    EXPECT_EQ(s.sounds(), mapped(sounds, s0, e0, 0));
    EXPECT_EQ(s.points(), mapped(points, s0, e0, 0));
    EXPECT_EQ(s.doc.instance(s.guitarB), nullptr);
    EXPECT_NE(s.doc.content(guitarContent), nullptr);  // still placed at bar 1
    EXPECT_EQ(s.doc.marker(inside), nullptr);
    EXPECT_EQ(s.doc.smartPart(p.id), nullptr);
    // The part from bar 3 to 5 lost its two bars; the step over bar 4 is gone.
    EXPECT_EQ(s.doc.smartPart(s.part), nullptr);
    EXPECT_EQ(s.doc.playlistStep(s.step), nullptr);
    EXPECT_EQ(s.doc.instance(s.keysInst)->start, 0);
    EXPECT_EQ(s.doc.spanOf(*s.doc.instance(s.keysInst)), 3 * kBar);
}

TEST(BarOps, DeletingBarsShortensWhatCrossesThem) {
    BarSong s;
    SmartPart* p = s.doc.smartPart(s.part);
    p->start = 2 * kBar;
    p->end = 6 * kBar;
    PlaylistStep* st = s.doc.playlistStep(s.step);
    st->start = 4 * kBar + 100;
    st->end = 7 * kBar;
    ASSERT_EQ(deleteBars(s.editor, 3, 2), 0u);
    EXPECT_EQ(s.doc.smartPart(s.part)->start, 2 * kBar);
    EXPECT_EQ(s.doc.smartPart(s.part)->end, 4 * kBar);
    EXPECT_EQ(s.doc.playlistStep(s.step)->start, 3 * kBar);
    EXPECT_EQ(s.doc.playlistStep(s.step)->end, 5 * kBar);
}

TEST(BarOps, EditingFreesWhatItTook) {
    test::LiveCheck live;
    {
        BarSong s;
        insertBars(s.editor, 2, 3);
        deleteBars(s.editor, 1, 4);
        splitClip(s.editor, s.guitarA, kBar + 100, nullptr);
        while (s.editor.undo()) {
        }
    }
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
