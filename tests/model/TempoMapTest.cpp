/*
 * Checks the conversions between ticks and seconds, bars and ticks, and timeline and media
 * seconds, then how a document derives its timing from sync pins. The expected numbers rest on 960
 * ticks to a quarter note, so at 120 bpm a quarter lasts 0.5 s. In the sync tests, the lead lane's
 * pins become `syncTempo`, `playingTempo()` picks that map or the song's own, and the lanes' warps
 * are laid out against the map that plays. Pins and lanes are pushed straight into the document's
 * arrays, so derived timing is read only after `recomputeSync()` or `setSyncLeader()`. `pinFits()`
 * and `pinCurve()` are called without either.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/model/Document.h"
#include "tests/model/MediaFixture.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// EXPECT_DEATH matches its second argument as a regular expression, so the operators, dots and
// brackets of a C++ condition must be escaped to stand for themselves: "bpm > 0.0" becomes "bpm >
// 0\.0".
std::string assertionFailed(const std::string& expression) {
    std::string pattern = "assertion failed: ";
    for (char c : expression) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Pairs init with destroy. A failed ASSERT returns from the test early, and the destructor still
// frees the map then. It starts with one event, 120 bpm at tick 0.
struct Map {
    TempoMap map;
    Map() { map.init(nullptr, 120.0); }
    ~Map() { map.destroy(); }
};

struct Meter {
    MeterMap map;
    Meter() { map.init(nullptr); }
    ~Meter() { map.destroy(); }
};

// --- Tempo ---------------------------------------------------------------------------

TEST(TempoMap, ConstantTempo) {
    Map m;
    EXPECT_DOUBLE_EQ(m.map.secondsAt(960), 0.5);
    EXPECT_DOUBLE_EQ(m.map.tickAt(0.5), 960);
    // Ticks before 0 are legal input: the first tempo extends backwards, so one quarter before the
    // start is -0.5 s.
    EXPECT_DOUBLE_EQ(m.map.secondsAt(-960), -0.5);
    EXPECT_DOUBLE_EQ(m.map.tickAt(-0.5), -960);
    EXPECT_DOUBLE_EQ(m.map.bpmAt(123456), 120.0);
}

TEST(TempoMap, RampFrom60To120) {
    Map m;
    m.map.setTempo(0, 60.0, true);
    m.map.setTempo(3840, 120.0, false);
    // A ramp is linear in ticks, so its time is the integral of 0.0625 / bpm, where 0.0625 is 60 s
    // / 960 ticks. From 60 to 120 over 3840 ticks that gives 0.0625 * 3840 / 60 * ln(120 / 60) = 4
    // * ln 2, about 2.7726 s.
    const f64 rampSeconds = 0.0625 * 3840 / 60 * std::log(2.0);
    EXPECT_NEAR(m.map.secondsAt(3840), rampSeconds, 1e-12);
    EXPECT_NEAR(rampSeconds, 2.7726, 1e-4);
    EXPECT_NEAR(m.map.events[1].start, rampSeconds, 1e-12);
    // Halfway in ticks is halfway in bpm, though not halfway in seconds, since the slower half
    // takes longer.
    EXPECT_DOUBLE_EQ(m.map.bpmAt(1920), 90.0);
    EXPECT_DOUBLE_EQ(m.map.bpmAt(3840), 120.0);
    // The ramp is not carried on below its first event; the tempo there stays at 60.
    EXPECT_DOUBLE_EQ(m.map.bpmAt(-10), 60.0);
    // After the ramp the tempo holds at 120 bpm.
    EXPECT_NEAR(m.map.secondsAt(3840 + 960), rampSeconds + 0.5, 1e-12);

    // `tickAt` must undo `secondsAt` on every branch: before the first event, at fractional ticks,
    // inside the ramp, on both sides of its end at 3840 and far beyond it.
    static const f64 kTicks[] = {-480, 0, 1, 480, 1919.5, 1920, 3000, 3839, 3840, 5000, 1e6};
    for (f64 x : kTicks) EXPECT_NEAR(m.map.tickAt(m.map.secondsAt(x)), x, 1e-6) << "tick " << x;
}

TEST(TempoMap, RampsThatDoNotCount) {
    Map m;
    // A ramp on the last event, or toward the same bpm, is no ramp.
    m.map.setTempo(0, 60.0, true);
    // With no later event to aim for, the flag has no effect: 960 ticks at 60 bpm take 1 s.
    EXPECT_DOUBLE_EQ(m.map.secondsAt(960), 1.0);
    // Equal ends would make the logarithm formula divide zero by zero, so this span has to be
    // timed as a constant tempo.
    m.map.setTempo(3840, 60.0, true);
    EXPECT_DOUBLE_EQ(m.map.secondsAt(960), 1.0);
    EXPECT_DOUBLE_EQ(m.map.bpmAt(1920), 60.0);
    EXPECT_DOUBLE_EQ(m.map.secondsAt(3840 + 960), 5.0);
}

TEST(TempoMap, SetAndRemoveKeepTickOrder) {
    Map m;
    m.map.setTempo(3840, 60.0, false);
    // Inserted before an existing event, so the list must be kept sorted and the start of the
    // later event worked out again.
    m.map.setTempo(1920, 240.0, false);
    m.map.setTempo(1920, 60.0, false);  // replaces
    ASSERT_EQ(m.map.events.count, 3u);
    EXPECT_EQ(m.map.events[1].tick, 1920);
    EXPECT_EQ(m.map.events[1].bpm, 60.0);
    EXPECT_EQ(m.map.events[2].tick, 3840);
    // 1920 ticks at 120 bpm take 1 s, then 1920 ticks at the replaced tempo of 60 take 2 s.
    EXPECT_DOUBLE_EQ(m.map.events[2].start, 1.0 + 2.0);

    // The event at tick 0 cannot be removed, so the map always has a tempo to start from. Tick 100
    // fails because no event sits exactly there.
    EXPECT_FALSE(m.map.removeTempo(0));
    EXPECT_FALSE(m.map.removeTempo(100));
    EXPECT_EQ(m.map.events.count, 3u);
    EXPECT_TRUE(m.map.removeTempo(1920));
    ASSERT_EQ(m.map.events.count, 2u);
    // With the middle event gone, all 3840 ticks run at 120 bpm, so the start moves from 3 s back
    // to 2 s.
    EXPECT_DOUBLE_EQ(m.map.events[1].start, 2.0);
}

TEST(TempoMap, EventsAddedInTimeOrderStartWhereAWholeRecomputePutsThem) {
    TempoMap map;
    map.init(nullptr, 120);
    // Ramps and steps, each added past the last event.
    map.setTempo(960, 90, true);
    map.setTempo(4800, 150, false);
    map.setTempo(5000, 60, true);
    map.setTempo(9000, 200, false);
    // The starts are copied out first because `recompute()` overwrites them in place; afterwards
    // there would be nothing to compare with.
    std::vector<f64> built;
    for (const TempoEvent& e : map.events) built.push_back(e.start);
    map.recompute();
    ASSERT_EQ(built.size(), map.events.count);
    for (u32 i = 0; i < map.events.count; ++i) EXPECT_DOUBLE_EQ(built[i], map.events[i].start) << i;
    map.destroy();
}

TEST(TempoMap, OriginAndAssign) {
    Map m;
    m.map.setTempo(960, 60.0, false);
    // The origin is the time of tick 0 and is added to every result: 2 s, then 960 ticks at 120
    // bpm (0.5 s) and 960 at 60 bpm (1 s).
    m.map.setOrigin(2.0);
    EXPECT_DOUBLE_EQ(m.map.secondsAt(0), 2.0);
    EXPECT_DOUBLE_EQ(m.map.secondsAt(1920), 2.0 + 0.5 + 1.0);
    EXPECT_DOUBLE_EQ(m.map.tickAt(2.0), 0);

    Map copy;
    copy.map.assign(m.map);
    ASSERT_EQ(copy.map.events.count, 2u);
    EXPECT_DOUBLE_EQ(copy.map.origin, 2.0);
    EXPECT_DOUBLE_EQ(copy.map.secondsAt(1920), 3.5);
    // Assigning a map to itself must leave its events intact.
    copy.map.assign(copy.map);
    EXPECT_EQ(copy.map.events.count, 2u);
}

TEST(TempoMap, DestroyGivesBackEveryByte) {
    test::LiveCheck live;
    {
        TempoMap map;
        map.init(nullptr, 90.0);
        // Starts at 1 because tick 0 already has its event from init. The 99 additions give the
        // map storage to hand back.
        for (i64 k = 1; k < 100; ++k) map.setTempo(k * 480, 60.0 + f64(k), true);
        map.destroy();
        MeterMap meter;
        meter.init(nullptr);
        // `bar % 7 + 1` stays within 1 to 7, so each meter is a valid one and really gets stored.
        for (u32 bar = 1; bar < 100; ++bar) meter.set(bar, bar % 7 + 1, 8, false);
        meter.destroy();
    }
    live.expectNoLeak();
}

TEST(TempoMapDeathTest, TempoNeedsATickAndABpm) {
    Map m;
    const std::string rule = assertionFailed("tick >= 0 && bpm > 0.0");
    EXPECT_DEATH(m.map.setTempo(-1, 120.0, false), rule);
    EXPECT_DEATH(m.map.setTempo(0, 0.0, false), rule);
    // NaN compares false with everything, so `bpm > 0.0` rejects it too. A check written as `bpm
    // <= 0.0` would let it through.
    EXPECT_DEATH(m.map.setTempo(960, NAN, false), rule);
}

// --- Meter ---------------------------------------------------------------------------

TEST(MeterMap, BarsAcrossAMeterChange) {
    Meter m;
    // From bar 2 on, a bar is 3 * 960 = 2880 ticks; bars 0 and 1 keep the default 4/4 and 3840
    // ticks.
    ASSERT_TRUE(m.map.set(2, 3, 4, false));
    const i64 bar3 = 3840 * 2 + 2880;
    struct Case {
        u32 bar;
        i64 start, length, beat;
    };
    static const Case kCases[] = {
        {0, 0, 3840, 960}, {1, 3840, 3840, 960}, {2, 7680, 2880, 960}, {3, bar3, 2880, 960}, {10, 7680 + 8 * 2880, 2880, 960},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(m.map.barStart(c.bar), c.start) << "bar " << c.bar;
        EXPECT_EQ(m.map.barLength(c.bar), c.length) << "bar " << c.bar;
        EXPECT_EQ(m.map.beatLength(c.bar), c.beat) << "bar " << c.bar;
        EXPECT_EQ(m.map.barAt(c.start), c.bar) << "bar " << c.bar;
        // A bar owns its first tick up to, but not including, the first tick of the next bar.
        EXPECT_EQ(m.map.barAt(c.start + c.length - 1), c.bar) << "bar " << c.bar;
    }
    EXPECT_EQ(m.map.barAt(bar3 - 1), 2u);
    // Ticks before the song count as bar 0, which is also why rounding -5 up gives 0.
    EXPECT_EQ(m.map.barAt(-1), 0u);
    // A tick already on a bar line stays put; one tick later rounds up a whole bar.
    EXPECT_EQ(m.map.barRoundUp(bar3), bar3);
    EXPECT_EQ(m.map.barRoundUp(bar3 - 1), bar3);
    EXPECT_EQ(m.map.barRoundUp(bar3 + 1), bar3 + 2880);
    EXPECT_EQ(m.map.barRoundUp(0), 0);
    EXPECT_EQ(m.map.barRoundUp(-5), 0);
    EXPECT_EQ(m.map.barRoundDown(bar3 + 100), bar3);
    EXPECT_EQ(m.map.barRoundDown(100), 0);

    ASSERT_TRUE(m.map.set(5, 7, 8, false));
    // The denominator sets the beat: an eighth is 480 ticks, and seven of them make 3360.
    EXPECT_EQ(m.map.barLength(5), 3360);
    EXPECT_EQ(m.map.beatLength(5), 480);
}

TEST(MeterMap, ValidMeters) {
    struct Case {
        u32 numerator, denominator;
        bool valid;
    };
    // Pairs up the limits: numerators 1 and 99 pass where 0 and 100 fail, and denominator 32
    // passes where 3 and 64 fail.
    static const Case kCases[] = {
        {4, 3, false}, {100, 4, false}, {0, 4, false}, {1, 32, true}, {99, 1, true}, {4, 64, false}, {7, 8, true},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(MeterMap::isValid(c.numerator, c.denominator), c.valid) << c.numerator << "/" << c.denominator;
}

TEST(MeterMap, SetRemoveAndPickup) {
    Meter m;
    EXPECT_FALSE(m.map.pickup());
    // A refused meter leaves the list as it was, with only the event at bar 0.
    EXPECT_FALSE(m.map.set(4, 4, 3, false));
    EXPECT_EQ(m.map.events.count, 1u);

    EXPECT_TRUE(m.map.set(0, 3, 4, true));
    EXPECT_TRUE(m.map.pickup());
    EXPECT_TRUE(m.map.set(8, 6, 8, true));  // the pickup flag only lives at bar 0
    EXPECT_TRUE(m.map.set(4, 2, 4, false));
    ASSERT_EQ(m.map.events.count, 3u);
    EXPECT_EQ(m.map.events[1].bar, 4u);
    EXPECT_EQ(m.map.events[2].pickup, 0);
    // A meter holds until the next event, so bar 7 still has the 2/4 set at bar 4.
    EXPECT_EQ(m.map.meterAtBar(7).numerator, 2);
    EXPECT_EQ(m.map.meterAtBar(8).numerator, 6);

    EXPECT_TRUE(m.map.set(0, 4, 4, false));  // replaced whole
    EXPECT_FALSE(m.map.pickup());
    // Like the first tempo, the meter at bar 0 can be replaced but not removed. Bar 5 has no event
    // of its own, only the meter held from bar 4.
    EXPECT_FALSE(m.map.remove(0));
    EXPECT_FALSE(m.map.remove(5));
    EXPECT_TRUE(m.map.remove(4));
    EXPECT_EQ(m.map.events.count, 2u);
}

// --- Media warps ----------------------------------------------------------------------

TEST(MediaWarp, MediaAndTimelineSeconds) {
    // With no points, both directions hand the time back unchanged.
    EXPECT_DOUBLE_EQ(warpMediaAt(nullptr, 0, 1, 1, 12.5), 12.5);
    EXPECT_DOUBLE_EQ(warpTimelineAt(nullptr, 0, 1, 1, 12.5), 12.5);
    // A point is {timeline, media}. Media second 0 plays at 10 s, so at rate 1 timeline 12 s is
    // media 2 s.
    const WarpPoint one[] = {{10, 0}};
    EXPECT_DOUBLE_EQ(warpMediaAt(one, 1, 1, 1, 12), 2);
    EXPECT_DOUBLE_EQ(warpTimelineAt(one, 1, 1, 1, 2), 12);

    const WarpPoint points[] = {{0, 0}, {2, 1}, {4, 3}};
    struct Case {
        f64 timeline, media;
    };
    // Start rate 0.5 before the first point, end rate 2 after the last.
    static const Case kCases[] = {{-2, -1}, {0, 0}, {1, 0.5}, {2, 1}, {3, 2}, {4, 3}, {5, 5}};
    for (const Case& c : kCases) {
        EXPECT_DOUBLE_EQ(warpMediaAt(points, 3, 0.5, 2, c.timeline), c.media) << "timeline " << c.timeline;
        EXPECT_DOUBLE_EQ(warpTimelineAt(points, 3, 0.5, 2, c.media), c.timeline) << "media " << c.media;
    }
}

// --- Sync timing -------------------------------------------------------------------------

struct Song {
    Document doc;
    Song() { doc.init(nullptr); }
    ~Song() { doc.destroy(); }

    // Adds a lane with a known source and returns its id. `offsetSeconds` is where media second 0
    // sits on the timeline.
    u32 addLane(f64 offsetSeconds, bool video = false) {
        MediaFacts facts = {};
        facts.playsAsVideo = video ? 1 : 0;
        facts.audible = video ? 0 : 1;
        facts.seconds = 60;
        MediaTrack lane = {};
        lane.id = doc.newId();
        lane.mediaId = test::addMediaWithFacts(doc, facts);
        lane.start = offsetSeconds;
        lane.volume = 100;
        doc.mediaTracks.push(lane);
        return lane.id;
    }
    // A lane whose media source the document does not know.
    u32 addLaneWithoutMedia() {
        MediaTrack lane = {};
        lane.id = doc.newId();
        lane.mediaId = 999;
        doc.mediaTracks.push(lane);
        return lane.id;
    }
    // Ties a song tick to a second of the lane's media, not of the timeline. Rows keep the order
    // they were pushed in, so tests can add pins unsorted; `kind` 1 marks a tap, 0 an anchor.
    u32 pin(u32 laneId, i64 tick, f64 seconds, u8 kind = 0) {
        SyncPin row = {};
        row.id = doc.newId();
        row.recordingId = laneId;
        row.tick = tick;
        row.seconds = seconds;
        row.kind = kind;
        doc.syncPins.push(row);
        return row.id;
    }
};

TEST(SyncTiming, OnePinShiftsTheSongTempo) {
    Song s;
    u32 lane = s.addLane(1.0);
    s.pin(lane, 0, 2.0);
    s.doc.recomputeSync();
    EXPECT_EQ(s.doc.leadMedia(), lane);
    EXPECT_EQ(s.doc.followsRecording, 1);
    const TempoMap& map = s.doc.playingTempo();
    // Compares addresses: `playingTempo()` returns a reference to one of the document's own maps.
    EXPECT_EQ(&map, &s.doc.syncTempo);
    // Lane offset 1.0 plus pinned media second 2.0 puts tick 0 at 3 s. One pin says nothing about
    // speed, so the song's 120 bpm stays.
    EXPECT_DOUBLE_EQ(map.secondsAt(0), 3.0);
    EXPECT_DOUBLE_EQ(map.secondsAt(960), 3.5);
    // The lead lane's warp is its offset.
    const MediaWarp* warp = s.doc.warpOf(lane);
    ASSERT_NE(warp, nullptr);
    ASSERT_EQ(warp->points.count, 1u);
    EXPECT_DOUBLE_EQ(warp->points[0].timelineSeconds, 1.0);
    EXPECT_DOUBLE_EQ(warp->points[0].mediaSeconds, 0.0);
}

TEST(SyncTiming, TwoPinsGiveOneConstantTempo) {
    Song s;
    u32 lane = s.addLane(0.0);
    // Pushed in reverse order on purpose; the derivation must sort by tick. 3840 ticks in 2 s is 4
    // quarters in 2 s, or 120 bpm.
    s.pin(lane, 3840, 2.0);
    s.pin(lane, 0, 0.0);
    s.doc.recomputeSync();
    EXPECT_EQ(s.doc.followsRecording, 1);
    ASSERT_EQ(s.doc.syncTempo.events.count, 1u);
    EXPECT_EQ(s.doc.syncTempo.events[0].tick, 0);
    EXPECT_DOUBLE_EQ(s.doc.syncTempo.events[0].bpm, 120.0);
    EXPECT_DOUBLE_EQ(s.doc.syncTempo.origin, 0.0);
}

TEST(SyncTiming, PinsSetTheTempoBetweenThem) {
    Song s;
    u32 lane = s.addLane(0.5);
    s.pin(lane, 960, 1.0);
    s.pin(lane, 2880, 2.0);   // 1920 ticks in 1 s: 120 bpm
    s.pin(lane, 4800, 4.0);   // 1920 ticks in 2 s: 60 bpm
    s.doc.recomputeSync();
    const TempoMap& map = s.doc.syncTempo;
    // Three pins make two spans, and the last pin only ends the second one.
    ASSERT_EQ(map.events.count, 2u);
    EXPECT_DOUBLE_EQ(map.events[0].bpm, 120.0);
    EXPECT_EQ(map.events[1].tick, 2880);
    EXPECT_DOUBLE_EQ(map.events[1].bpm, 60.0);
    // Every pin plays at its moment on the timeline (offset added).
    EXPECT_DOUBLE_EQ(map.secondsAt(960), 1.5);
    EXPECT_DOUBLE_EQ(map.secondsAt(2880), 2.5);
    EXPECT_DOUBLE_EQ(map.secondsAt(4800), 4.5);
    // The first span's tempo reaches back to tick 0: 960 ticks at 120 bpm before 1.5 s is 1.0 s.
    EXPECT_DOUBLE_EQ(map.secondsAt(0), 1.0);
}

TEST(SyncTiming, TabLeaderLetsTheLeadLaneWarp) {
    Song s;
    u32 lane = s.addLane(0.0);
    s.pin(lane, 0, 0.0);
    s.pin(lane, 3840, 1.0);  // the recording runs at half the song's speed
    u32 before = s.doc.revision;
    s.doc.setSyncLeader(kSyncLeaderTab);
    EXPECT_EQ(s.doc.revision, before + 1);
    EXPECT_EQ(s.doc.followsRecording, 0);
    EXPECT_EQ(&s.doc.playingTempo(), &s.doc.tempo);
    const MediaWarp* warp = s.doc.warpOf(lane);
    ASSERT_NE(warp, nullptr);
    ASSERT_EQ(warp->points.count, 2u);
    EXPECT_DOUBLE_EQ(warp->points[0].timelineSeconds, 0.0);
    // The song's own tempo now places the pins: tick 3840 at 120 bpm is 2 s on the timeline,
    // against 1 s of media, hence the rate of 0.5 at both ends.
    EXPECT_DOUBLE_EQ(warp->points[1].timelineSeconds, 2.0);
    EXPECT_DOUBLE_EQ(warp->points[1].mediaSeconds, 1.0);
    EXPECT_DOUBLE_EQ(warp->startRate, 0.5);
    EXPECT_DOUBLE_EQ(warp->endRate, 0.5);
    // Two points always lie on one line, so `straight` asks for more than that: here the media
    // does not advance one second per timeline second.
    EXPECT_EQ(warp->straight, 0);

    s.doc.setSyncLeader(kSyncLeaderRecording);
    EXPECT_EQ(s.doc.followsRecording, 1);
}

TEST(SyncTiming, AVideoAlwaysLeads) {
    Song s;
    u32 audio = s.addLane(0.0);
    s.pin(audio, 0, 0.0);
    u32 video = s.addLane(0.0, true);
    s.pin(video, 0, 5.0);
    s.doc.setSyncLeader(kSyncLeaderTab);
    // The video wins although the audio lane came first and has a pin, and the recording is
    // followed despite the tab being set as leader.
    EXPECT_EQ(s.doc.leadMedia(), video);
    EXPECT_TRUE(s.doc.isYouTube(video));
    EXPECT_FALSE(s.doc.isYouTube(audio));
    EXPECT_EQ(s.doc.followsRecording, 1);
    EXPECT_DOUBLE_EQ(s.doc.syncTempo.secondsAt(0), 5.0);
}

TEST(SyncTiming, WarpsFollowTheLanes) {
    Song s;
    u32 lead = s.addLane(0.0);
    s.pin(lead, 0, 0.0);
    s.pin(lead, 3840, 2.0);
    u32 unpinned = s.addLane(3.0);
    u32 onePin = s.addLane(0.0);
    s.pin(onePin, 1920, 7.0);
    u32 straight = s.addLane(0.0);
    s.pin(straight, 0, 10.0);
    s.pin(straight, 1920, 11.0);
    s.pin(straight, 3840, 12.0);
    u32 unknown = s.addLaneWithoutMedia();
    s.doc.recomputeSync();
    EXPECT_EQ(s.doc.leadMedia(), lead);
    ASSERT_EQ(s.doc.warps.count, 5u);
    // Warps keep the order of the lanes, and a lane with an unknown source still gets one.
    EXPECT_EQ(s.doc.warps[4].laneId, unknown);

    const MediaWarp* w = s.doc.warpOf(unpinned);
    ASSERT_EQ(w->points.count, 1u);
    EXPECT_DOUBLE_EQ(w->points[0].timelineSeconds, 3.0);
    EXPECT_DOUBLE_EQ(w->points[0].mediaSeconds, 0.0);

    w = s.doc.warpOf(onePin);
    ASSERT_EQ(w->points.count, 1u);
    // The lead lane's pins give 120 bpm, so tick 1920 falls at 1 s, where this lane must play its
    // second 7.
    EXPECT_DOUBLE_EQ(w->points[0].timelineSeconds, 1.0);
    EXPECT_DOUBLE_EQ(w->points[0].mediaSeconds, 7.0);

    w = s.doc.warpOf(straight);
    ASSERT_EQ(w->points.count, 3u);
    EXPECT_EQ(w->straight, 1);
    // Timeline 5 s lies 3 s past the last point {2, 12}; at rate 1 that is media 15 s.
    EXPECT_DOUBLE_EQ(warpMediaAt(w->points.items, w->points.count, w->startRate, w->endRate, 5.0), 15.0);

    // Lanes going away take their warps with them.
    s.doc.mediaTracks.count = 1;
    s.doc.recomputeSync();
    EXPECT_EQ(s.doc.warps.count, 1u);
}

TEST(SyncTiming, PinsThatDoNotRiseCannotBreakTheMap) {
    // Pins at one tick, or at one moment, would give a tempo of zero or
    // infinity; they are left out of the derived timing instead.
    struct Case {
        i64 tick1;
        f64 seconds1;
    };
    // In turn: the same tick as the first pin, the same moment, an earlier moment, and a time that
    // cannot be ordered at all.
    static const Case kCases[] = {{0, 1.0}, {3840, 0.0}, {3840, -1.0}, {3840, NAN}};
    for (const Case& c : kCases) {
        Song s;
        u32 lane = s.addLane(0.0);
        s.pin(lane, 0, 0.0);
        s.pin(lane, c.tick1, c.seconds1);
        s.pin(lane, 7680, 4.0);
        // The same bad pins on a lane that does not lead, so they go through the warp path as well
        // as the tempo path.
        u32 other = s.addLane(0.0);
        s.pin(other, 0, 0.0);
        s.pin(other, c.tick1, c.seconds1);
        s.doc.setSyncLeader(kSyncLeaderRecording);
        for (const TempoEvent& e : s.doc.syncTempo.events) {
            EXPECT_TRUE(std::isfinite(e.bpm) && e.bpm > 0) << "pin " << c.tick1 << ", " << c.seconds1;
            EXPECT_TRUE(std::isfinite(e.start)) << "pin " << c.tick1 << ", " << c.seconds1;
        }
        // The good outer pins still hold: tick 7680 plays at 4 s whichever pin was left out.
        EXPECT_DOUBLE_EQ(s.doc.syncTempo.secondsAt(7680), 4.0) << "pin " << c.tick1 << ", " << c.seconds1;
        for (const WarpPoint& p : s.doc.warpOf(other)->points) {
            EXPECT_TRUE(std::isfinite(p.timelineSeconds) && std::isfinite(p.mediaSeconds));
        }
    }
}

TEST(SyncTiming, PinFits) {
    Song s;
    u32 lane = s.addLane(0.0);
    u32 middle = s.pin(lane, 1920, 1.0);
    s.pin(lane, 3840, 2.0);
    u32 other = s.addLane(0.0);
    // Another lane's pin must not count. If it did, its 100 s at tick 960 would rule out the
    // fitting case at tick 2880.
    s.pin(other, 960, 100.0);
    struct Case {
        i64 tick;
        f64 seconds;
        u32 skip;
        bool fits;
    };
    // A pin fits when its seconds lie strictly between those of its neighbours in tick order, so
    // 1.0 at tick 0 fails against 1.0 at 1920. A pin at the same tick is not a neighbour: 1.7 at
    // 1920 fits, while 9.0 fails against 2.0 at 3840. Skipping `middle` leaves only the pin at
    // 3840, so 1.5 at tick 960 then fits.
    const Case cases[] = {
        {-1, 0.0, 0, false},     {0, 0.5, 0, true},     {0, 1.0, 0, false},     {2880, 1.5, 0, true},
        {2880, 2.5, 0, false},   {5000, 1.5, 0, false}, {1920, 9.0, 0, false},  {1920, 1.7, 0, true},
        {960, 1.5, 0, false},    {960, 1.5, middle, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.doc.pinFits(lane, c.tick, c.seconds, c.skip), c.fits)
            << "tick " << c.tick << " seconds " << c.seconds << " skip " << c.skip;
}

TEST(SyncTiming, PinCurveSortsAndSmoothsTaps) {
    Song s;
    u32 lane = s.addLane(0.0);
    s.pin(lane, 2880, 1.5);
    s.pin(lane, 0, 0.0);
    s.pin(lane, 960, 0.6, 1);  // a tap off the anchors' line
    s.pin(lane, 1920, 1.0);
    i64 ticks[8];
    f64 seconds[8];
    ASSERT_EQ(s.doc.pinCurve(lane, ticks, seconds, 8), 4u);
    const i64 sorted[] = {0, 960, 1920, 2880};
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(ticks[k], sorted[k]);
    EXPECT_DOUBLE_EQ(seconds[0], 0.0);
    EXPECT_DOUBLE_EQ(seconds[2], 1.0);
    EXPECT_DOUBLE_EQ(seconds[3], 1.5);
    // Pulled onto the weighted line through its neighbours.
    EXPECT_NEAR(seconds[1], 0.50968, 1e-5);

    // Fewer than three pins are never smoothed; `max` limits what is read.
    EXPECT_EQ(s.doc.pinCurve(lane, ticks, seconds, 2), 2u);
    EXPECT_EQ(ticks[0], 0);
    EXPECT_EQ(ticks[1], 2880);
}

TEST(SyncTiming, TapsOnALineStayAndSmoothingThatBreaksTheRiseIsDropped) {
    Song s;
    u32 lane = s.addLane(0.0);
    for (i64 k = 0; k < 6; ++k) s.pin(lane, k * 960, 0.5 * f64(k), 1);
    i64 ticks[8];
    f64 seconds[8];
    ASSERT_EQ(s.doc.pinCurve(lane, ticks, seconds, 8), 6u);
    // Taps already on the line are refitted onto it, so only rounding may move them.
    for (u32 k = 0; k < 6; ++k) EXPECT_NEAR(seconds[k], 0.5 * k, 1e-12);

    Song w;
    u32 wobbly = w.addLane(0.0);
    // The line through these pulls the tap past the anchor after it.
    w.pin(wobbly, 0, 0.0);
    w.pin(wobbly, 100, 10.0);
    w.pin(wobbly, 200, 10.5, 1);
    w.pin(wobbly, 210, 10.6);
    ASSERT_EQ(w.doc.pinCurve(wobbly, ticks, seconds, 8), 4u);
    // With the weights above, the line would put the tap at about 11.49 s, beyond the 10.6 s of
    // the next anchor. Seconds must keep rising with ticks, so the raw 10.5 is returned.
    const f64 raw[] = {0.0, 10.0, 10.5, 10.6};
    for (u32 k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(seconds[k], raw[k]) << "pin " << k;
}

}  // namespace
}  // namespace vx
