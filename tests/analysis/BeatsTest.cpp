// Beat tracking and the beat grid.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/analysis/BeatGrid.h"
#include "core/analysis/Beats.h"
#include "tests/analysis/Signals.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

struct Track {
    bool found = false;
    std::vector<double> times;
    std::vector<u8> downbeats;
    double bpm = 0;
};

Track trackStereo(const std::vector<float>& stereo, double rate, unsigned beatsPerBar) {
    BeatTrack t = {};
    t.times.init(nullptr);
    t.downbeats.init(nullptr);
    t.text.init(nullptr);
    Track out;
    out.found = findBeats(nullptr, stereo.data(), stereo.size() / 2, 2, rate, beatsPerBar, &t);
    out.times.assign(t.times.begin(), t.times.end());
    out.downbeats.assign(t.downbeats.begin(), t.downbeats.end());
    out.bpm = t.bpm;
    t.destroy();
    return out;
}

Track track(const std::vector<float>& mono, double rate, unsigned beatsPerBar) {
    return trackStereo(signals::stereoOf(mono), rate, beatsPerBar);
}

// The beats of a take at 8,000 Hz whose right channel is the left turned
// over on every third frame, as the beat fuzz target makes its takes.
Track fuzzTake(u64 frames, unsigned beatsPerBar, const std::function<float(u64)>& sample) {
    std::vector<float> stereo(2 * frames);
    for (u64 i = 0; i < frames; ++i) {
        float x = sample(i);
        stereo[2 * i] = x;
        stereo[2 * i + 1] = i % 3 ? x : -x;
    }
    return trackStereo(stereo, 8000, beatsPerBar);
}

TEST(Beats, RefusesShortSlowAndSilent) {
    test::LiveCheck live;
    EXPECT_FALSE(track(std::vector<float>(44100 * 3, 0.0f), 44100, 4).found);  // under four seconds
    Track slow = track(signals::clickTrack(6000, 120, 8, 4), 6000, 4);         // rate too low
    EXPECT_FALSE(slow.found);
    EXPECT_TRUE(slow.times.empty());
    EXPECT_FALSE(track(std::vector<float>(44100 * 6, 0.0f), 44100, 4).found);  // no novelty
    live.expectNoLeak();
}

TEST(Beats, ClickTracksTable) {
    struct Case {
        double bpm;
        unsigned beatsPerBar;
        double rate;
    };
    static const Case kCases[] = {{120, 4, 44100}, {90, 3, 44100}, {150, 4, 22050}};
    for (const Case& c : kCases) {
        test::LiveCheck live;
        Track t = track(signals::clickTrack(c.rate, c.bpm, 12, c.beatsPerBar), c.rate, c.beatsPerBar);
        ASSERT_TRUE(t.found) << c.bpm;
        EXPECT_NEAR(t.bpm, c.bpm, c.bpm * 0.01) << c.bpm;
        double period = 60 / c.bpm;
        ASSERT_GE(t.times.size(), 10u) << c.bpm;
        for (size_t i = 1; i < t.times.size(); ++i) EXPECT_NEAR(t.times[i] - t.times[i - 1], period, 0.02) << c.bpm;
        // The accented first beats of the bars are the downbeats.
        for (size_t i = 0; i < t.times.size(); ++i) {
            double beats = (t.times[i] - 0.1) / period;
            long beat = std::lround(beats);
            EXPECT_NEAR(beats, beat, 0.1) << c.bpm << " beat " << i;
            EXPECT_EQ(t.downbeats[i] != 0, beat % c.beatsPerBar == 0) << c.bpm << " beat " << i;
        }
        live.expectNoLeak();
    }
}

// A steady buzz (84 samples over and over at 8,000 Hz, the right channel
// inverted on every third frame) leaves a novelty curve whose peaks sit at
// the edge of a beat's search with a higher neighbour beside them: fitting a
// parabola there once put a beat 2.2 s before its neighbours and before the
// recording's start. (With block periods kept near their lags the buzz is
// now tracked at its own 95 a minute.)
TEST(Beats, BeatsStayInOrderWhereAPeakLeansOnItsNeighbour) {
    static const i16 kBuzz[] = {
        14153,  -20451, -11277, 15625,  4584,  -11924, -18471, -9222,  -8035, 11834,  18371, 10840,  14911, 15668,
        13429,  14680,  16019,  -13621, -6001, -8157,  3294,   -257,   -4651, 10041,  -2946, -8330,  -6272, -1051,
        2977,   1808,   -1555,  -7961,  -2434, -4267,  -7874,  1028,   -7152, 4763,   3503,  -7836,  2658,  -3369,
        -1078,  2127,   5119,   7358,   4391,  -3530,  757,    -2915,  -8347, 892,    -490,  5997,   -2825, 5239,
        217,    -6049,  3208,   -3122,  476,   -5970,  -6679,  5634,   4984,  -4512,  -25747, -11,   -4819,  -12508,
        -5421,  -5912,  -20245, 16063,  -12579, 24065, 14275,  32747,  22475, -4621,  12816,  5095,  18402,  -17};
    Track t = fuzzTake(32300, 3, [](u64 i) { return float(kBuzz[i % 84]) / 32768.0f; });  // 4.0375 s
    ASSERT_TRUE(t.found);
    ASSERT_GE(t.times.size(), 2u);
    EXPECT_GE(t.times[0], 0.0);
    for (size_t i = 1; i < t.times.size(); ++i) EXPECT_GT(t.times[i], t.times[i - 1]) << i;
}

// A block's period is refined by a parabola through its lag and the lags
// beside it. On this sound (the beat fuzz target's input: a header, eight
// notes, then 16-bit samples repeated to four seconds at 8,000 Hz) the
// parabola was nearly flat and moved one block's period to a seventh of the
// shortest beat, so beats came 4 ms apart and out of order.
TEST(Beats, ABlockPeriodStaysNearTheLagItWasFoundAt) {
    std::string input = test::readText(KIVO_SOURCE_DIR "/fuzz/seeds/beats/period_refined_far");
    constexpr size_t kSkip = 4 + 8 * 3;
    ASSERT_GT(input.size(), kSkip + 2);
    size_t count = (input.size() - kSkip) / 2;
    Track t = fuzzTake(32000, 4, [&](u64 i) {
        size_t k = kSkip + 2 * (i % count);
        return float(i16(u8(input[k]) | u8(input[k + 1]) << 8)) / 32768.0f;
    });
    ASSERT_TRUE(t.found);
    // No beat closer to the last than half the shortest period (240 a minute).
    for (size_t i = 1; i < t.times.size(); ++i) EXPECT_GT(t.times[i] - t.times[i - 1], 0.125) << i;
    EXPECT_LE(t.bpm, 240.5);
}

TEST(Beats, FewerBeatsThanABarFlagsNone) {
    Track t = track(signals::clickTrack(44100, 120, 6, 4), 44100, 99);
    ASSERT_TRUE(t.found);
    ASSERT_LT(t.times.size(), 99u);
    for (u8 d : t.downbeats) EXPECT_EQ(d, 0);
}

TEST(BeatGrid, BeatAtTable) {
    struct Case {
        std::vector<double> times;
        double secondsPerBeat;
        double t;
        double beat;
    };
    const Case kCases[] = {
        {{}, 0.5, 1.25, 2.5},
        {{}, 0.5, -0.5, -1},
        {{0.0, 0.5, 1.0}, 0.5, 0.75, 1.5},
        {{0.0, 0.5, 1.0}, 0.5, 2.0, 4.0},  // past the last time: 2 + 1.0 / 0.5
        {{0.0, 0.5, 1.0}, 0.25, 2.0, 6.0},
        {{1.0, 2.0, 4.0}, 0.5, 0.0, -2.0},
        {{1.0, 2.0, 4.0}, 0.5, 3.0, 1.5},
    };
    for (const Case& c : kCases) {
        Grid g;
        g.times.init(nullptr);
        for (double t : c.times) g.times.push(t);
        g.secondsPerBeat = c.secondsPerBeat;
        EXPECT_DOUBLE_EQ(beatAt(g, c.t), c.beat) << c.t;
        g.times.release();
    }
}

TEST(BeatGrid, PeriodFromOnsetsTable) {
    struct Case {
        unsigned notes;
        double every;
        double period;
    };
    static const Case kCases[] = {{1, 0.5, 0.3}, {9, 0.5, 0.5}, {17, 0.25, 0.5}, {9, 0.05, 0.3}};
    for (const Case& c : kCases) {
        Array<HeardNote> notes;
        notes.init(nullptr);
        for (unsigned i = 0; i < c.notes; ++i) notes.push(HeardNote{i * c.every, i * c.every + 0.1, 60, 0, 1});
        EXPECT_NEAR(periodFromOnsets(notes), c.period, 1e-9) << c.notes << " every " << c.every;
        notes.release();
    }
}

// Tunes whose notes are mostly eighths: the beat is the quarter, and the
// starts, heard up to 30 ms early or late, still time it within 1 %.
TEST(BeatGrid, PeriodFromOnsetsOfTunesInEighths) {
    struct Case {
        const char* name;
        std::vector<int> eighths;  // each note's length
        double bpm;
        double jitter;  // s, the most a start strays
    };
    const std::vector<int> jig = {1, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 4};
    const std::vector<int> ode = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 1, 4};
    const std::vector<int> reel = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    const Case kCases[] = {{"jig", jig, 92, 0},    {"jig", jig, 92, 0.03}, {"jig", jig, 84, 0.02},
                           {"ode", ode, 126, 0.03}, {"reel", reel, 110, 0}, {"reel", reel, 110, 0.02}};
    for (const Case& c : kCases) {
        Array<HeardNote> notes;
        notes.init(nullptr);
        double eighth = 30 / c.bpm, at = 0.5;
        for (int round = 0; round < 2; ++round)
            for (int length : c.eighths) {
                double start = at + c.jitter * std::sin(2.4 * notes.count);
                notes.push(HeardNote{start, start + 0.9 * length * eighth, 60, 0, 1});
                at += length * eighth;
            }
        EXPECT_NEAR(60 / periodFromOnsets(notes), c.bpm, 0.01 * c.bpm) << c.name << " jitter " << c.jitter;
        notes.release();
    }
}

TEST(BeatGrid, SourcesAndBarPhase) {
    Array<HeardNote> notes;
    notes.init(nullptr);
    Array<HeardChord> chords;
    chords.init(nullptr);
    Grid grid;
    grid.times.init(nullptr);
    u32 downbeat = 7;
    // A said tempo is used as it is, without tracking.
    std::vector<float> clicks = signals::stereoOf(signals::clickTrack(22050, 120, 10, 4));
    EXPECT_EQ(findBeatGrid(clicks.data(), clicks.size() / 2, 22050, 4, 90, notes, &grid, &downbeat), kBeatSaid);
    EXPECT_EQ(grid.times.count, 0u);
    EXPECT_DOUBLE_EQ(grid.secondsPerBeat, 60.0 / 90);
    // Tracked clicks give a grid whose first downbeat is the accent.
    EXPECT_EQ(findBeatGrid(clicks.data(), clicks.size() / 2, 22050, 4, 0, notes, &grid, &downbeat), kBeatTracked);
    ASSERT_GE(grid.times.count, 8u);
    EXPECT_NEAR(grid.times[downbeat], 0.1, 0.02);
    EXPECT_DOUBLE_EQ(barPhase(grid, notes, chords, downbeat, 4), double(downbeat));
    // Seven tracked beats are not trusted: the beat comes from the notes.
    std::vector<float> seven = signals::stereoOf(signals::clickTrack(22050, 100, 4.3, 4, 0.3));
    for (unsigned i = 0; i < 7; ++i) notes.push(HeardNote{0.3 + 0.6 * i, 0.3 + 0.6 * i + 0.3, 60, 0, 1});
    EXPECT_EQ(findBeatGrid(seven.data(), seven.size() / 2, 22050, 4, 0, notes, &grid, &downbeat), kBeatFromNotes);
    EXPECT_EQ(grid.times.count, 0u);
    EXPECT_NEAR(grid.secondsPerBeat, 0.6, 1e-9);
    // With a said tempo the bar starts at the first note's beat.
    grid.times.clear();
    grid.secondsPerBeat = 0.5;
    EXPECT_DOUBLE_EQ(barPhase(grid, notes, chords, 0, 4), std::floor(0.3 / 0.5 + 0.25));
    // Without notes, chords that change on odd beats in 2/4 put bar 1 there.
    notes.clear();
    for (unsigned i = 0; i < 6; ++i) chords.push(HeardChord{0.5 * (1 + 2 * i), 0.5 * (3 + 2 * i), 0, 0x91, 0, 1});
    double phase = barPhase(grid, notes, chords, 0, 2);
    EXPECT_EQ(std::lround(phase) % 2, 1);
    notes.release();
    chords.release();
    grid.times.release();
}

TEST(BeatGrid, ChordBeatTimes) {
    Grid grid;
    grid.times.init(nullptr);
    grid.secondsPerBeat = 0.5;
    Array<f64> times;
    times.init(nullptr);
    chordBeatTimes(grid, 1.2, &times);
    ASSERT_EQ(times.count, 4u);  // 0, 0.5, 1.0 and the first past the end
    EXPECT_DOUBLE_EQ(times[3], 1.5);
    grid.times.push(0.3);
    grid.times.push(0.8);
    grid.times.push(1.3);
    chordBeatTimes(grid, 2.0, &times);
    std::vector<double> got(times.begin(), times.end());
    std::vector<double> want = {0.3, 0.8, 1.3, 1.8, 2.3};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12);
    chordBeatTimes(grid, 1e9, &times);
    EXPECT_EQ(times.count, 4001u);
    times.release();
    grid.times.release();
}

}  // namespace
}  // namespace vx
