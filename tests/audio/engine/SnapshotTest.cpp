/*
 * Checks the ordering and lookups of a playback snapshot, the shaping of single notes, and the
 * choice of MIDI channel and instrument slot for a track. The order test settles compareSpans on
 * hand-made spans; the lookup test then sorts a thousand spans with it, builds the index and
 * searches both ways, by key and by time. The shaping tests pass small spans or curves to free
 * functions and read back ticks, velocity, pitch and bend points. The tests share no state, so
 * they can run in any order.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/audio/engine/NoteShaping.h"
#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/audio/engine/PlaybackSnapshot.h"
#include "core/model/Automation.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Fields outside the arguments stay zero, so two spans made here differ just where the arguments
// do. The second part of the handle is fixed at 1, which leaves noteIndex alone to tell notes
// apart.
Span spanAt(double start, u8 route, u8 string, u32 instance, u16 pass, u8 sub, u32 noteIndex) {
    Span s{};
    s.start = start;
    s.route = route;
    s.string = string;
    s.instanceId = instance;
    s.pass = pass;
    s.sub = sub;
    s.note = makeHandle(noteIndex, 1);
    return s;
}

// After the first step, the heavier key rises while the lighter one falls back to 0, as from note
// 1 to sub 1 with note 0. A comparison that weighed the two the wrong way round would flip the
// sign.
TEST(PlaybackSnapshot, SpanOrderBreaksTiesByRouteStringInstancePassSubNote) {
    // Each span differs from the next in exactly one key, in the order's order.
    std::vector<Span> ordered = {
        spanAt(1.0, 0, 0, 0, 0, 0, 0), spanAt(1.0, 0, 0, 0, 0, 0, 1), spanAt(1.0, 0, 0, 0, 0, 1, 0),
        spanAt(1.0, 0, 0, 0, 1, 0, 0), spanAt(1.0, 0, 0, 1, 0, 0, 0), spanAt(1.0, 0, 1, 0, 0, 0, 0),
        spanAt(1.0, 1, 0, 0, 0, 0, 0), spanAt(2.0, 0, 0, 0, 0, 0, 0),
    };
    for (size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_LT(compareSpans(ordered[i], ordered[i + 1]), 0) << i;
        EXPECT_GT(compareSpans(ordered[i + 1], ordered[i]), 0) << i;
    }
    EXPECT_EQ(compareSpans(ordered[3], ordered[3]), 0);
}

// Read big-endian, 1,0,0,0 is 16777216 and 0,10,255,255 is 720895, so a is greater. Read from the
// other end, a would be 1 and the first check would fail.
TEST(PlaybackSnapshot, KeyedOrderReadsTheTargetAsOneBigEndianNumber) {
    KeyedPoint a{}, b{};
    a.target = {1, 0, 0, 0};
    b.target = {0, 10, 255, 255};
    EXPECT_GT(compareKeyed(a, b), 0);  // route first
    b = a;
    b.targetDetail = 1;
    EXPECT_LT(compareKeyed(a, b), 0);
    b = a;
    a.time = 2;
    b.time = 1;
    b.orderClass = 1;
    EXPECT_GT(compareKeyed(a, b), 0);  // time before order class
    // The copy ties both times at 2, so the order class decides: 0 against 1 puts a first although
    // its order, 9 against 0, is the higher.
    b = a;
    b.orderClass = 1;
    a.order = 9;
    EXPECT_LT(compareKeyed(a, b), 0);  // order class before order
}

TEST(PlaybackSnapshot, FindAndBoundsOverAFilledSnapshot) {
    test::LiveCheck live;
    PlaybackSnapshot* s = createSnapshot(nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->find(makeHandle(1, 1), 0, 0, 0, 0), kNoSpan);  // no spans, no index
    EXPECT_EQ(s->lowerBound(0), 0u);
    for (u32 i = 0; i < 1000; ++i) {
        Span span = spanAt(i * 0.5, u8(i % 3), u8(i % 6), i / 7, u16(i % 4), u8(i % 2), i);
        span.repeat = u16(i * 37);
        s->spans.push(span);
    }
    // find returns a position in spans, so the sort has to come before buildSpanIndex; sorting
    // afterwards would leave the index pointing at moved spans.
    std::sort(s->spans.begin(), s->spans.end(), [](const Span& a, const Span& b) { return compareSpans(a, b) < 0; });
    buildSpanIndex(s);
    // 2048 is the first power of two at or above twice the 1000 spans.
    EXPECT_EQ(s->spanIndex.count, 2048u);
    for (u32 i = 0; i < s->spans.count; ++i) {
        const Span& span = s->spans.items[i];
        ASSERT_EQ(s->find(span.note, span.instanceId, span.pass, span.sub, span.repeat), i);
    }
    const Span& any = s->spans.items[10];
    // Item 10 has pass 2, so this asks for the same note with pass 3. It has to miss: a matching
    // note handle is not enough without the rest of the key.
    EXPECT_EQ(s->find(any.note, any.instanceId, u16(any.pass + 1), any.sub, any.repeat), kNoSpan);
    // Starts lie 0.5 apart, so 10.0 is the start of item 20 itself and 10.1 moves on to item 21 at
    // 10.5. A time past the last start gives the count, not kNoSpan.
    EXPECT_EQ(s->lowerBound(10.0), 20u);
    EXPECT_EQ(s->lowerBound(10.1), 21u);
    EXPECT_EQ(s->lowerBound(1e9), s->spans.count);

    for (double start : {0.0, 1.0, 2.0}) {
        OutNote n{};
        n.start = start;
        s->outNotes.push(n);
    }
    EXPECT_EQ(s->outLowerBound(1.0 + 5e-10), 1u);  // a start within 1e-9 before t is not before it
    EXPECT_EQ(s->outLowerBound(1.0 + 2e-9), 2u);
    EXPECT_EQ(s->outLowerBound(3.0), 3u);
    destroySnapshot(s);
    destroySnapshot(nullptr);
    live.expectNoLeak();
}

TEST(NoteShaping, TechniquesShapeLengthAndVelocity) {
    struct Case {
        const char* what;
        u32 flags;
        i64 length;
        u8 velocity;
        bool shapeVelocity;
        i64 wantLength;
        u8 wantVelocity;  // 200: left as it was
    } cases[] = {
        {"staccato of 1 tick keeps 1", kSpanStaccato, 1, 100, false, 1, 200},
        {"staccato of 3 ticks becomes 1", kSpanStaccato, 3, 100, false, 1, 200},
        {"ghost", kSpanGhost, 960, 100, true, 960, 45},
        {"ghost and accent", kSpanGhost | kSpanAccent, 960, 100, true, 960, 56},
        {"marcato", kSpanMarcato, 960, 80, true, 960, 110},
        {"accent stops at 127", kSpanAccent, 960, 120, true, 960, 127},
        {"hammer-on", kSpanHammerOn, 960, 100, true, 960, 75},
        {"dead note", kSpanDeadNote, 960, 100, true, 60, 60},
        {"palm mute", kSpanPalmMute, 960, 100, true, 320, 85},
        {"let ring stops at the limit", kSpanLetRing, 960, 100, true, 5000, 100},
        {"no techniques: the note's own velocity", 0, 960, 100, true, 960, 0},
        {"ghost ignored without velocity shaping", kSpanGhost, 960, 100, false, 960, 200},
    };
    for (const Case& c : cases) {
        Span s{};
        // 200 lies above the MIDI maximum of 127, so a velocity that was never written cannot pass
        // for a shaped one.
        s.velocity = 200;
        s.startTick = 1000;
        s.endTick = 1000 + c.length;
        s.pitch = 60;
        // The span starts at tick 1000 and the limit is tick 6000, which gives let ring its 5000
        // ticks. Factors combine: a ghost note takes 100 to 45, and an accent on top takes 45 to
        // 56.
        shapeByArticulation(&s, c.flags, 3, 60, c.velocity, 6000, c.shapeVelocity);
        EXPECT_EQ(s.endTick - s.startTick, c.wantLength) << c.what;
        EXPECT_EQ(s.velocity, c.wantVelocity) << c.what;
        EXPECT_EQ(s.pitch, 60) << c.what;
    }
}

// The pitch passed in is the fretted one, so the open string is pitch minus fret: 47 at fret 7
// gives 40, and the harmonic there sounds 19 higher, at 59. Artificial, tapped and pinch harmonics
// count from the fretted pitch instead, as in 50 + 19 = 69. A result of -1 means the written pitch
// stays.
TEST(NoteShaping, HarmonicsSoundWhereTheirFretsSay) {
    EXPECT_EQ(harmonicPitch(kSpanHarmonic, 12, 52), 52);  // open 40, fret 12
    EXPECT_EQ(harmonicPitch(kSpanHarmonic, 7, 47), 59);   // open 40 + 19
    EXPECT_EQ(harmonicPitch(kSpanHarmonic, 6, 46), -1);   // no harmonic there: as written
    EXPECT_EQ(harmonicPitch(kSpanHarmonic, 25, 65), -1);
    EXPECT_EQ(harmonicPitch(kSpanArtificialHarmonic, 3, 50), 62);  // no stored position: 12 up
    EXPECT_EQ(harmonicPitch(kSpanTappedHarmonic | (7u << 26), 3, 50), 69);
    EXPECT_EQ(harmonicPitch(kSpanPinchHarmonic, 3, 50), 69);
    EXPECT_EQ(harmonicPitch(0, 3, 50), -1);
    Span s{};
    s.endTick = 10;
    // 120 + 19 would be 139, so the pitch is held at 127.
    shapeByArticulation(&s, kSpanPinchHarmonic, 0, 120, 100, 10, false);
    EXPECT_EQ(s.pitch, 127);
}

TEST(NoteShaping, CurvesAreReadCutAndGlided) {
    CurvePoint points[3] = {{1.0, 0, kShapeLinear, 0, {}}, {2.0, 100, kShapeRelease, 0, {}}, {3.0, 50, kShapeHold, 0, {}}};
    double v = -1;
    // False means that no curve value applies: before the first point, with no points, or on a
    // release point. Just before the release, at 1.999, the line from 0 to 100 is still followed.
    EXPECT_FALSE(curveValue(points, 3, 0.5, &v));
    EXPECT_FALSE(curveValue(points, 0, 1.5, &v));
    ASSERT_TRUE(curveValue(points, 3, 1.5, &v));
    EXPECT_NEAR(v, 50.0, 1e-9);
    ASSERT_TRUE(curveValue(points, 3, 1.999, &v));
    EXPECT_NEAR(v, 99.9, 1e-6);
    EXPECT_FALSE(curveValue(points, 3, 2.0, &v));  // exactly on a release point
    ASSERT_TRUE(curveValue(points, 3, 9.0, &v));
    EXPECT_EQ(v, 50.0);

    CurvePair curve[16] = {{0.0f, 0.0f}, {0.1f, 200.0f}, {0.2f, 100.0f}};
    Span s{};
    std::copy(curve, curve + 3, s.bends);
    s.bendCount = 3;
    EXPECT_NEAR(curveAt(s, 0.05f), 100.0f, 1e-3);
    EXPECT_EQ(curveAt(s, 5.0f), 100.0f);
    EXPECT_EQ(rebaseCurve(curve, 3, 16, 0.0f), 3u);  // t ≤ 0: unchanged
    // Cutting at 0.05 puts the interpolated value 100 at time 0 and moves the later points to 0.05
    // and 0.15, so the count stays 3. The array is edited in place, and the cut at 9.0 below works
    // on this result.
    EXPECT_EQ(rebaseCurve(curve, 3, 16, 0.05f), 3u);
    EXPECT_NEAR(curve[0].value, 100.0f, 1e-3);
    EXPECT_NEAR(curve[1].time, 0.05f, 1e-6);
    EXPECT_EQ(rebaseCurve(curve, 3, 16, 9.0f), 1u);  // past the end: (0, last)
    EXPECT_EQ(curve[0].time, 0.0f);
    EXPECT_EQ(curve[0].value, 100.0f);

    Span plain{};
    // The span has no bends yet, so the glide has to add a point at time 0 as well as the two that
    // frame the slide down to -700.
    glideTo(&plain, 0.3f, 0.4f, -700.0f);
    ASSERT_EQ(plain.bendCount, 3u);
    EXPECT_EQ(plain.bends[0].time, 0.0f);
    EXPECT_EQ(plain.bends[1].time, 0.3f);
    EXPECT_EQ(plain.bends[2].value, -700.0f);

    TempoMap tempo;
    tempo.init(nullptr, 120.0);  // an eighth is 0.25 s
    Span note{};
    note.endTick = 1920;
    // The glide is half of the given time, at most an eighth: 0.3 gives 0.15, while 2.0 would give
    // 1.0 and is cut to 0.25. The very short 0.01 is used whole.
    EXPECT_NEAR(leavingGlide(note, tempo, 0.01), 0.01, 1e-12);
    EXPECT_NEAR(leavingGlide(note, tempo, 2.0), 0.25, 1e-9);
    EXPECT_NEAR(leavingGlide(note, tempo, 0.3), 0.15, 1e-9);
    tempo.destroy();
}

TEST(NoteShaping, ChannelsSkipTheDrumChannel) {
    const u8 want[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 15, 15};
    // Index 9, the General MIDI drum channel counted from 0, is passed over, and tracks from 14 on
    // share channel 15. The largest u32 checks that adding one for the skip does not wrap to a low
    // channel.
    for (u32 i = 0; i < sizeof want; ++i) EXPECT_EQ(channelForTrack(i), want[i]) << i;
    EXPECT_EQ(channelForTrack(0xFFFFFFFFu), 15);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

TEST(NoteShaping, TrackSlotTakesTheFirstRuleThatMatches) {
    VXDocument* song = vx_document_create();
    u32 guitar = vx_add_track(song, "Guitar", 0);
    u32 drums = vx_add_drum_track(song, "Kit");
    u32 keys = vx_add_keys_track(song, "Piano", 0);
    const Document& doc = song->document;
    SnapshotOptions options{};
    EXPECT_EQ(trackSlot(doc, *doc.track(guitar), options), kSlotGuitar);
    // The flags are changed on copies, so the song's own tracks keep theirs for the later checks.
    Track drumSynth = *doc.track(drums);
    drumSynth.flags &= u8(~kTrackSoundFont);
    EXPECT_EQ(trackSlot(doc, drumSynth, options), kSlotDrumSynth);
    EXPECT_EQ(trackSlot(doc, *doc.track(keys), options), kSlotSoundFont);
    Track synth = *doc.track(guitar);
    synth.flags |= kTrackSynth;
    EXPECT_EQ(trackSlot(doc, synth, options), kSlotSynth);
    Track soundFontDrums = drumSynth;
    soundFontDrums.flags |= kTrackSoundFont;
    EXPECT_EQ(trackSlot(doc, soundFontDrums, options), kSlotSoundFontDrums);
    // The position in outsideTracks does not matter, as entry 3 shows. The synth copy still
    // carries the guitar's id, so it matches too.
    options.outsideTracks[3] = guitar;
    EXPECT_EQ(trackSlot(doc, *doc.track(guitar), options), kSlotOutside);
    EXPECT_EQ(trackSlot(doc, synth, options), kSlotOutside);  // outside comes before the synth
    EXPECT_FALSE(keysADuck(&doc, guitar));
    EXPECT_FALSE(keysADuck(nullptr, guitar));
    vx_document_destroy(song);
}

}  // namespace
}  // namespace vx
