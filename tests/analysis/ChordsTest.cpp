// Chords from activations, spectral activations, and the transcription
// model's activations and notes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/analysis/BasicPitch.h"
#include "core/analysis/Chords.h"
#include "core/analysis/Jobs.h"
#include "tests/analysis/Signals.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Activations are flat rows of kKeys floats, one row per frame, so key k of frame f is at f *
// kKeys + k. Key 0 is MIDI note 21, which makes middle C (60) key 39 and A4 (69) key 48.
constexpr u32 kKeys = BasicPitch::kKeys;

// Frames of activations holding the given MIDI keys at `value`.
std::vector<float> held(u32 frames, std::initializer_list<int> midi, float value = 0.8f) {
    // Keys that are not listed stay at exactly zero. A MIDI number below 21 would wrap in the
    // unsigned index and write out of bounds.
    std::vector<float> out(size_t(frames) * kKeys, 0.0f);
    for (u32 f = 0; f < frames; ++f)
        for (int m : midi) out[f * kKeys + u32(m - 21)] = value;
    return out;
}

// n + 1 times bound n spans, so `times` must hold at least one entry or the span count wraps. The
// frame count comes from the vector's length, and the result is copied out so that the Array can
// be released here.
std::vector<HeardChord> chordsOf(const std::vector<float>& activations, std::vector<double> times) {
    Array<HeardChord> out;
    out.init(nullptr);
    HearChordsOptions options = {0.4f, 0.25f, 0.15f};
    chordsFromActivations(activations.data(), u32(activations.size() / kKeys), times.data(), u32(times.size() - 1),
                          options, nullptr, &out);
    std::vector<HeardChord> got(out.begin(), out.end());
    out.release();
    return got;
}

TEST(Chords, OneSpanTable) {
    // `intervals` is a bit mask of semitones above the root: 0x91 has bits 0, 4 and 7 (major
    // triad), 0x89 bits 0, 3 and 7 (minor triad), and bit 10 adds the minor seventh. `root` and
    // `bass` are pitch classes with C as 0, so the low E at MIDI 40 gives bass 40 % 12 = 4 while
    // the root stays 0.
    struct Case {
        std::initializer_list<int> midi;
        u32 root;
        u32 intervals;
        u32 bass;
    };
    const Case kCases[] = {
        {{40, 60, 64, 67}, 0, 0x91, 4},   // C/E
        {{48, 60, 64, 67}, 0, 0x91, 0},   // C
        {{45, 57, 60, 64}, 9, 0x89, 9},   // Am
        {{43, 55, 59, 62, 65}, 7, 0x491, 7},  // G7
        {{50, 62, 65, 69, 72}, 2, 0x489, 2},  // Dm7
    };
    for (const Case& c : kCases) {
        // A frame lasts 256 / 22050 s, about 11.6 ms, so 87 frames reach just past the one-second
        // span; 86 would stop short of it.
        std::vector<HeardChord> got = chordsOf(held(87, c.midi), {0.0, 1.0});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].root, c.root) << c.root;
        EXPECT_EQ(got[0].intervals, c.intervals) << c.root;
        EXPECT_EQ(got[0].bass, c.bass) << c.root;
        EXPECT_DOUBLE_EQ(got[0].start, 0.0);
        EXPECT_DOUBLE_EQ(got[0].end, 1.0);
    }
}

TEST(Chords, QuietSpanIsNoChordAndRunsMerge) {
    std::vector<HeardChord> quiet = chordsOf(held(87, {60, 64, 67}, 0.05f), {0.0, 1.0});
    // A span without a chord still yields an entry, marked by an empty interval mask, so the list
    // has no gap there.
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_EQ(quiet[0].intervals, 0u);
    EXPECT_EQ(quiet[0].root, 0u);
    // Four beats of C then four of G: two chords, each from its first beat time
    // to the next chord's.
    std::vector<float> a = held(4 * 43, {48, 60, 64, 67});
    // 4 * 43 = 172 frames last 1.997 s, which puts the change to G almost on the beat at 2.0 s.
    // The two extra frames carry the total from 3.994 s to 4.017 s, so the last span is filled to
    // its end.
    std::vector<float> b = held(4 * 43 + 2, {43, 55, 59, 62});
    a.insert(a.end(), b.begin(), b.end());
    std::vector<double> times;
    for (int i = 0; i <= 8; ++i) times.push_back(i * 0.5);
    std::vector<HeardChord> two = chordsOf(a, times);
    // Eight half-second spans go in and two entries come out, because neighbouring spans with the
    // same chord are joined.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].root, 0u);
    EXPECT_EQ(two[1].root, 7u);
    EXPECT_DOUBLE_EQ(two[1].start, 2.0);
    EXPECT_DOUBLE_EQ(two[1].end, 4.0);
    EXPECT_GT(two[0].confidence, 0.5f);
    // Nothing at all for no spans or no frames.
    EXPECT_TRUE(chordsOf({}, {0.0, 1.0}).empty());
}

std::vector<float> spectral(const std::vector<float>& mono, u32* frames, const std::atomic<u32>* stop = nullptr) {
    Array<f32> out;
    out.init(nullptr);
    EXPECT_TRUE(spectralActivations(nullptr, mono.data(), mono.size(), &out, frames, stop, nullptr));
    std::vector<float> got(out.begin(), out.end());
    out.release();
    return got;
}

TEST(SpectralActivations, SineSilenceAndStop) {
    test::LiveCheck live;
    u32 frames = 0;
    // The call takes no sample rate, so the sound is made at 22050 Hz, the rate the frame times
    // are counted in.
    std::vector<float> a4 = signals::melody(22050, 2.0, {{69, 0, 2.0}}, signals::Shape::Sine);
    std::vector<float> got = spectral(a4, &frames);
    ASSERT_EQ(got.size(), size_t(frames) * kKeys);
    // Together these two checks pin the frame count: the last frame starts inside the two seconds
    // and the next one would not.
    EXPECT_GE(basicPitchFrameTime(frames), 2.0);
    EXPECT_LT(basicPitchFrameTime(frames - 1), 2.0);
    // The first eight frames and the last few are left out, since the sound begins and ends there.
    // Writing f + 8 < frames avoids the unsigned wrap that frames - 8 would have on a very short
    // result.
    for (u32 f = 8; f + 8 < frames; f += 4) {
        u32 top = 0;
        for (u32 p = 1; p < kKeys; ++p)
            if (got[f * kKeys + p] > got[f * kKeys + top]) top = p;
        // A4 is MIDI 69, and 69 - 21 = 48.
        EXPECT_EQ(top, 48u) << f;
        EXPECT_NEAR(got[f * kKeys + 48], 1.0f, 0.05f) << f;
    }
    got = spectral(std::vector<float>(22050, 0.0f), &frames);
    // Comparing with exact zero also catches NaN, which scaling silence by its own zero peak could
    // produce.
    for (float v : got) ASSERT_EQ(v, 0.0f);
    // A stop is looked at every 256 frames: raised before the call it leaves
    // every frame silent, and the answer is still true.
    std::atomic<u32> stop{1};
    got = spectral(a4, &frames, &stop);
    ASSERT_EQ(got.size(), size_t(frames) * kKeys);
    for (float v : got) ASSERT_EQ(v, 0.0f);
    live.expectNoLeak();
}

TEST(BasicPitch, FrameTimes) {
    EXPECT_EQ(basicPitchFrameTime(0), 0.0);
    // Frame 172 is not at 172 * 256 / 22050 = 1.99692 s but about 10.3 ms earlier, while frame 171
    // still follows the plain formula. Multiplying a frame number by the hop is therefore wrong
    // from 172 on.
    EXPECT_NEAR(basicPitchFrameTime(172), 1.98659, 1e-5);
    EXPECT_NEAR(basicPitchFrameTime(171), 171 * 256 / 22050.0, 1e-12);
}

// This is shared through a global because the fake callbacks ignore their context pointer. Each
// case must reset `runs` before it counts.
struct FakeModel {
    int runs = 0;
    int has = 1;
};
FakeModel gFake;

i32 fakeRun(void*, const char* model, const VXTensor* inputs, unsigned inputCount, VXTensor* outputs,
            unsigned outputCount) {
    ++gFake.runs;
    EXPECT_STREQ(model, "basic-pitch");
    EXPECT_EQ(inputCount, 1u);
    EXPECT_EQ(inputs[0].dims[1], 43844u);
    EXPECT_EQ(outputCount, 3u);
    // Every output is filled with one constant, so a 0.25 found in the stitched result must have
    // come from a model run.
    for (unsigned o = 0; o < outputCount; ++o) {
        u32 count = outputs[o].dims[1] * outputs[o].dims[2];
        for (u32 i = 0; i < count; ++i) outputs[o].data[i] = 0.25f;
    }
    return 1;
}
i32 fakeHas(void*, const char*) { return gFake.has; }

TEST(BasicPitch, WindowsThroughAFakeBackend) {
    struct Case {
        bool silent;
        int runs;
    };
    // Ten seconds take seven windows. Silent input must not reach the model at all, yet the checks
    // below expect the same sizes and progress for it.
    static const Case kCases[] = {{false, 7}, {true, 0}};
    inferSetBackend(InferBackend{fakeRun, fakeHas, nullptr});
    for (const Case& c : kCases) {
        test::LiveCheck live;
        gFake.runs = 0;
        std::vector<float> mono = c.silent ? std::vector<float>(441000, 0.0f)
                                           : signals::melody(44100, 10, {{60, 0, 10}}, signals::Shape::Sine);
        std::vector<float> stereo = signals::stereoOf(mono);
        BasicPitchActivations a;
        a.init(nullptr);
        std::atomic<u32> progress{0};
        // The length is given in stereo frames, 441000, not in floats, of which there are twice as
        // many.
        ASSERT_TRUE(basicPitchActivations(nullptr, stereo.data(), mono.size(), 44100, &a, &progress, nullptr));
        EXPECT_EQ(gFake.runs, c.runs);
        EXPECT_EQ(a.frames, 860u);
        // 994 rows are 7 windows of 142 each. That is more than the 860 in `frames`, so readers
        // must stop at `frames` and not at the array's count.
        EXPECT_EQ(a.notes.count, 994u * kKeys);
        EXPECT_EQ(a.contours.count, 994u * BasicPitch::kContourBins);
        EXPECT_EQ(progress.load(), 950u);
        EXPECT_EQ(a.notes[500 * kKeys], c.silent ? 0.0f : 0.25f);
        a.destroy();
        live.expectNoLeak();
    }
    // The backend is global state, so the fake is taken out here, both for the call below and for
    // later tests. Without a backend the call must return false and leave the notes empty.
    inferSetBackend(InferBackend{nullptr, nullptr, nullptr});
    gFake.runs = 0;
    std::vector<float> stereo(2 * 44100 * 2, 0.1f);
    BasicPitchActivations a;
    a.init(nullptr);
    EXPECT_FALSE(basicPitchActivations(nullptr, stereo.data(), 88200, 44100, &a, nullptr, nullptr));
    EXPECT_EQ(a.notes.count, 0u);
    EXPECT_EQ(gFake.runs, 0);
    a.destroy();
}

// One key's note activation per frame; onsets peak at the first frame.
std::vector<TranscribedNote> transcribe(const std::vector<float>& line, u32 key, u32 minFrames = 11) {
    // The onset is written to frame 1, so `line` needs at least two frames.
    u32 n = u32(line.size());
    std::vector<float> notes(size_t(n) * kKeys, 0.0f), onsets(size_t(n) * kKeys, 0.0f);
    std::vector<float> contours(size_t(n) * BasicPitch::kContourBins, 0.0f);
    for (u32 f = 0; f < n; ++f) {
        notes[f * kKeys + key] = line[f];
        // There are three contour bins to a key. The contour peaks at the key's own bin in every
        // frame, which is why each bend checked below must be 0.
        contours[f * BasicPitch::kContourBins + 3 * key] = 1.0f;
    }
    onsets[1 * kKeys + key] = 0.9f;
    Transcription t;
    t.init(nullptr);
    TranscribeOptions options = {0.5f, 0.3f, minFrames, 0, 0, 0, 127};
    notesFromActivations(notes.data(), onsets.data(), contours.data(), n, options, nullptr, &t);
    std::vector<TranscribedNote> got(t.notes.begin(), t.notes.end());
    for (const TranscribedNote& note : got)
        for (u32 b = 0; b < note.bendCount; ++b) EXPECT_EQ(t.bends[note.firstBend + b], 0);
    t.destroy();
    return got;
}

TEST(NotesFromActivations, TolerancesTable) {
    struct Case {
        u32 on;    // frames held from frame 1
        u32 drop;  // then frames below the threshold
        u32 after; // then frames held again
        u32 endFrame;
    };
    // The end frame is exclusive. In the first row the note starts at 1 and ends at 1 + 20 + 10 +
    // 20 = 51; in the second it ends at 1 + 20 = 21, the first quiet frame, not where the
    // tolerance ran out.
    static const Case kCases[] = {
        {20, 10, 20, 51},  // a drop of 10 frames goes on
        {20, 11, 20, 21},  // a drop of 11 ends where it began
    };
    for (const Case& c : kCases) {
        std::vector<float> line(1, 0.0f);
        line.insert(line.end(), c.on, 0.8f);
        line.insert(line.end(), c.drop, 0.0f);
        line.insert(line.end(), c.after, 0.8f);
        // Thirty quiet frames exceed the tolerated drop, so the note ends by the drop rule and not
        // because the line runs out.
        line.insert(line.end(), 30, 0.0f);
        std::vector<TranscribedNote> got = transcribe(line, 39);
        // Only the first note is pinned down; the stretch held after a long drop may or may not
        // become a note of its own.
        ASSERT_GE(got.size(), 1u) << c.drop;
        EXPECT_EQ(got[0].startFrame, 1u) << c.drop;
        EXPECT_EQ(got[0].endFrame, c.endFrame) << c.drop;
        EXPECT_EQ(got[0].pitch, 60) << c.drop;
        EXPECT_NEAR(got[0].start, basicPitchFrameTime(1), 1e-12);
    }
    EXPECT_TRUE(transcribe({0.8f, 0.8f}, 39).empty());  // fewer than three frames
    // With minFrames 11 a note needs 12 frames.
    std::vector<float> eleven(1, 0.0f);
    eleven.insert(eleven.end(), 11, 0.8f);
    eleven.insert(eleven.end(), 20, 0.0f);
    EXPECT_TRUE(transcribe(eleven, 39).empty());
    // Inserting after the leading zero keeps frame 0 silent and the start on the onset at frame 1,
    // so only the length changes, from 11 to 12.
    eleven.insert(eleven.begin() + 1, 0.8f);
    EXPECT_EQ(transcribe(eleven, 39).size(), 1u);
}

}  // namespace
}  // namespace vx
