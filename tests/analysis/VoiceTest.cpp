// Resampling, the pitch detector and notes from a voice.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/analysis/PitchDetector.h"
#include "core/analysis/Resample.h"
#include "core/analysis/VoiceNotes.h"
#include "tests/analysis/Signals.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using signals::kPi;

std::vector<float> sineWindow(double hz, double rate, unsigned count, float level = 0.5f) {
    std::vector<float> out(count);
    for (unsigned i = 0; i < count; ++i) out[i] = float(level * std::sin(2 * kPi * hz * i / rate));
    return out;
}

TEST(PitchDetector, EstimatesTable) {
    struct Case {
        double hz;
        unsigned count;
        float expectHz;  // 0: no pitch
        float minClarity;
    };
    static const Case kCases[] = {
        {220.0, 400, 220.0f, 0.95f},    // the voice tracker's window
        {1102.5, 400, 1102.5f, 0.95f},  // exactly the shortest lag, 10 samples
        {110.0, 400, 110.0f, 0.95f},
        {220.0, 63, 0.0f, 0.0f},  // too short to say anything
    };
    for (const Case& c : kCases) {
        PitchDetector d;
        d.init(75, 1100);
        std::vector<float> x = sineWindow(c.hz, 11025, c.count);
        PitchEstimate e = d.estimate(x.data(), c.count, 11025);
        if (c.expectHz == 0) {
            EXPECT_EQ(e.hz, 0.0f) << c.hz;
            EXPECT_EQ(e.level, 0.0f) << c.hz;
            continue;
        }
        EXPECT_NEAR(e.hz, c.expectHz, c.expectHz * 0.003) << c.hz;
        EXPECT_GT(e.clarity, c.minClarity) << c.hz;
        EXPECT_NEAR(e.level, 0.5 / std::sqrt(2.0), 0.02) << c.hz;
    }
}

// A reed tone's odd harmonics over a faint component at a half or a third of
// its frequency (left from the note before, or in the sample itself) repeat
// at two or three times the period a little better than at the period: the
// tone is still heard at its own pitch. A tone that truly sounds the lower
// pitch, even with a weak fundamental, keeps it.
TEST(PitchDetector, SubharmonicOfOddHarmonics) {
    struct Case {
        double hz;
        float fundamental;  // of the lower tone's harmonics
        float under;        // the level of the component at hz / parts
        int parts;
        double expectHz;
    };
    static const Case kCases[] = {
        {415.3, 1.0f, 0.0f, 2, 415.3},
        {415.3, 1.0f, 0.3f, 2, 415.3},
        {311.1, 1.0f, 0.35f, 2, 311.1},
        {415.3, 1.0f, 0.5f, 2, 207.65},  // the lower octave sounds plainly
        {440.0, 1.0f, 0.4f, 3, 440.0},
        {440.0, 1.0f, 0.6f, 3, 146.67},  // the twelfth below sounds plainly
        {207.65, 1.0f, 0.0f, 2, 207.65},  // all harmonics: a sawtooth
        {207.65, 0.3f, 0.0f, 2, 207.65},  // a weak fundamental
    };
    for (const Case& c : kCases) {
        std::vector<float> x(400);
        bool odd = c.hz > 300;
        for (unsigned i = 0; i < x.size(); ++i) {
            double t = i / 11025.0, sum = 0;
            for (int h = 1; h <= 9; ++h)
                if (!odd || h % 2) sum += (h == 1 ? c.fundamental : 1.0f) * std::sin(2 * kPi * c.hz * h * t) / h;
            sum += c.under * std::sin(2 * kPi * c.hz / c.parts * t);
            x[i] = float(0.3 * sum);
        }
        PitchDetector d;
        d.init(75, 1100);
        PitchEstimate e = d.estimate(x.data(), 400, 11025);
        EXPECT_NEAR(e.hz, c.expectHz, c.expectHz * 0.01) << c.hz << " under " << c.under;
        EXPECT_GT(e.clarity, 0.75f) << c.hz << " under " << c.under;
    }
}

TEST(PitchDetector, LagRangeAndSilence) {
    PitchDetector d;
    d.init(75, 1100);
    std::vector<float> x = sineWindow(220, 11025, 400);
    d.estimate(x.data(), 400, 11025);
    // 11,025 / 75 is exactly 147, below 400 / 2.
    EXPECT_GT(d.difference[147], 0.0f);
    EXPECT_EQ(d.difference[148], 0.0f);
    std::vector<float> quiet = sineWindow(220, 11025, 400, 0.002f);
    PitchEstimate e = d.estimate(quiet.data(), 400, 11025);
    EXPECT_EQ(e.hz, 0.0f);
    EXPECT_GT(e.level, 0.0f);
    EXPECT_EQ(midiOfHz(440, 440), 69.0f);
    EXPECT_EQ(midiOfHz(0, 440), 0.0f);
    EXPECT_NEAR(midiOfHz(220, 440), 57.0f, 1e-5);
}

TEST(Resample, FrameCounts) {
    EXPECT_EQ(resampledFrames(44100, 44100, 11025), 11025u);
    EXPECT_EQ(resampledFrames(1, 44100, 11025), 0u);
    EXPECT_EQ(resampledFrames(1000, 0, 11025), 0u);
    EXPECT_EQ(resampledFrames(3, 44100, 88200), 6u);
}

TEST(Resample, EqualRatesCopyAndStopEndsAtOnce) {
    std::vector<float> src(2 * 1000);
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(std::sin(0.01 * double(i * i)));
    std::vector<float> dst(src.size(), 7.0f);
    EXPECT_TRUE(resampleStereo(src.data(), 1000, 48000, dst.data(), 48000, nullptr));
    EXPECT_EQ(src, dst);
    std::atomic<u32> stop{1};
    std::vector<float> out(2 * 250, 7.0f);
    EXPECT_FALSE(resampleStereo(src.data(), 1000, 44100, out.data(), 11025, &stop));
    EXPECT_EQ(out[0], 7.0f);  // nothing written
}

TEST(Resample, RemovesWhatLiesAboveTheNewNyquistFrequency) {
    // A full-scale 10 kHz sine from 44,100 Hz to 11,025 Hz.
    std::vector<float> mono(44100);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = float(std::sin(2 * kPi * 10000 * double(i) / 44100));
    std::vector<float> src = signals::stereoOf(mono);
    u64 n = resampledFrames(44100, 44100, 11025);
    std::vector<float> dst(2 * n);
    ASSERT_TRUE(resampleStereo(src.data(), 44100, 44100, dst.data(), 11025, nullptr));
    double squares = 0;
    for (u64 j = 200; j + 200 < n; ++j) squares += double(dst[2 * j]) * dst[2 * j];
    double rms = std::sqrt(squares / double(n - 400));
    EXPECT_LT(20 * std::log10(rms / std::sqrt(0.5)), -60.0);
    // A 1 kHz sine passes.
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = float(std::sin(2 * kPi * 1000 * double(i) / 44100));
    src = signals::stereoOf(mono);
    resampleStereo(src.data(), 44100, 44100, dst.data(), 11025, nullptr);
    for (u64 j = 200; j + 200 < n; j += 97)
        EXPECT_NEAR(dst[2 * j], std::sin(2 * kPi * 1000 * double(j) / 11025), 0.01) << j;
}

// Noise from a fixed generator (no library functions, so the same floats
// everywhere) and a hash of the bits of what comes out.
std::vector<float> fixedNoise(size_t n, u64 seed) {
    std::vector<float> out(n);
    u64 s = seed;
    for (float& v : out) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        v = float(double(s >> 40) / 8388608.0 - 1.0) * 0.8f;
    }
    return out;
}

u64 bitsHash(const void* data, size_t size, u64 h = 1469598103934665603ull) {
    const u8* b = static_cast<const u8*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

// What a recording is heard as may not move when the resampler or the pitch
// detector gets faster: these are the figures of the plain one-weight-at-a-
// time resampler and one-lag-at-a-time difference function, to the bit. The
// steps cover those whose weights repeat (a whole number, a half, a quarter)
// and those that never do; the lag counts end on each part of a group of
// lags summed together.
TEST(Resample, FiguresAreThoseOfWeighingEachFrameInTurn) {
    struct Case {
        double from, to;
        u64 hash;
    };
    static const Case kCases[] = {
        {44100, 22050, 0x8ee5ca0e8fa0269cull}, {44100, 11025, 0x4bdc29c50f0e706dull},
        {11025, 22050, 0x8483a955e941509aull}, {5512.5, 22050, 0x233a541b7aacd245ull},
        {48000, 11025, 0xb4955d0d2f20b225ull}, {8000, 11025, 0x12228b97ecf6e1cfull},
    };
    std::vector<float> src = fixedNoise(2 * 9000, 1);
    for (const Case& c : kCases) {
        std::vector<float> dst(2 * resampledFrames(9000, c.from, c.to));
        ASSERT_TRUE(resampleStereo(src.data(), 9000, c.from, dst.data(), c.to, nullptr));
        EXPECT_EQ(bitsHash(dst.data(), dst.size() * sizeof(float)), c.hash) << c.from << " to " << c.to;
    }
}

TEST(PitchDetector, FiguresAreThoseOfOneLagAtATime) {
    struct Case {
        float lowHz, highHz;
        unsigned count;  // with 11,025 Hz, sets the longest lag: 147, 184, 111, 276
        u64 hash;
    };
    static const Case kCases[] = {
        {75, 1100, 400, 0xe719081dc7624615ull},
        {60, 1100, 1000, 0x60ea99585f9388adull},
        {100, 2000, 1200, 0xbbbdecd4ea9a65b1ull},
        {40, 500, 700, 0xa792da0b088e77eeull},
    };
    std::vector<float> window = fixedNoise(1200, 2);
    for (const Case& c : kCases) {
        static PitchDetector d;
        d.init(c.lowHz, c.highHz);
        PitchEstimate e = d.estimate(window.data(), c.count, 11025);
        u64 h = bitsHash(d.difference, sizeof d.difference);
        h = bitsHash(d.normalized, sizeof d.normalized, h);
        EXPECT_EQ(bitsHash(&e, sizeof e, h), c.hash) << c.lowHz << " " << c.count;
    }
}

struct Heard {
    float pitched = 0;
    float tuning = 0;
    std::vector<HeardNote> notes;
};

Heard hearVoice(const std::vector<float>& mono) {
    Array<PitchFrame> frames;
    frames.init(nullptr);
    Array<HeardNote> notes;
    notes.init(nullptr);
    Heard h;
    h.pitched = trackVoice(mono.data(), mono.size(), &frames, nullptr, nullptr);
    h.tuning = voiceNotes(&frames, &notes);
    h.notes.assign(notes.begin(), notes.end());
    frames.release();
    notes.release();
    return h;
}

TEST(VoiceNotes, TuningTable) {
    struct Case {
        double cents;
        float tuning;
        u8 pitch;
    };
    static const Case kCases[] = {{0, 0, 69}, {30, 30, 69}, {60, -40, 70}, {-20, -20, 69}};
    for (const Case& c : kCases) {
        test::LiveCheck live;
        std::vector<float> x = signals::melody(kVoiceRate, 1.2, {{69 + c.cents / 100, 0.1, 1.0}}, signals::Shape::Sine);
        Heard h = hearVoice(x);
        EXPECT_NEAR(h.tuning, c.tuning, 1.0) << c.cents;
        ASSERT_EQ(h.notes.size(), 1u) << c.cents;
        EXPECT_EQ(h.notes[0].pitch, c.pitch) << c.cents;
        EXPECT_FALSE(h.notes[0].unsure);
        EXPECT_NEAR(h.notes[0].start, 0.1, 0.03);
        EXPECT_NEAR(h.notes[0].end, 1.1, 0.03);
        EXPECT_GT(h.pitched, 0.9f);
        live.expectNoLeak();
    }
}

// Frames laid out by hand: each character one frame, 'x' voiced at MIDI 60,
// '.' unvoiced.
std::vector<HeardNote> notesOfFrames(const char* layout) {
    Array<PitchFrame> frames;
    frames.init(nullptr);
    for (const char* c = layout; *c; ++c) frames.push(PitchFrame{*c == 'x' ? 60.0f : 0.0f, 0.95f, 0.1f});
    Array<HeardNote> notes;
    notes.init(nullptr);
    voiceNotes(&frames, &notes);
    std::vector<HeardNote> out(notes.begin(), notes.end());
    frames.release();
    notes.release();
    return out;
}

TEST(VoiceNotes, LengthsAndGaps) {
    struct Case {
        const char* layout;
        unsigned notes;
        double firstSeconds;  // length of the first note
        bool unsure;
    };
    static const Case kCases[] = {
        {"....xxxxxx....", 1, 860 / 11025.0, true},   // six frames: short, unsure
        {"....xxxxx.....", 0, 0, false},               // five frames: dropped
        {"..xxxxxxxxxxx..", 1, 1410 / 11025.0, false},  // eleven frames escape the length test
        {"xxxxxxxxxx..xxxxxxxxxx", 1, 2620 / 11025.0, false},  // two unvoiced frames are bridged
        {"xxxxxxxxxx...xxxxxxxxxx", 2, 1300 / 11025.0, true},  // a third ends the note
    };
    for (const Case& c : kCases) {
        std::vector<HeardNote> notes = notesOfFrames(c.layout);
        ASSERT_EQ(notes.size(), c.notes) << c.layout;
        if (!c.notes) continue;
        EXPECT_NEAR(notes[0].end - notes[0].start, c.firstSeconds, 1e-9) << c.layout;
        EXPECT_EQ(notes[0].unsure != 0, c.unsure) << c.layout;
        EXPECT_EQ(notes[0].pitch, 60) << c.layout;
    }
}

// Frames voiced at one pitch throughout, their levels given by `level(j)`.
std::vector<HeardNote> notesOfLevels(unsigned count, double (*level)(unsigned)) {
    Array<PitchFrame> frames;
    frames.init(nullptr);
    for (unsigned j = 0; j < count; ++j) frames.push(PitchFrame{65.0f, 0.95f, float(level(j))});
    Array<HeardNote> notes;
    notes.init(nullptr);
    voiceNotes(&frames, &notes);
    std::vector<HeardNote> out(notes.begin(), notes.end());
    frames.release();
    notes.release();
    return out;
}

// A blown note's share of its full level at frame j: its tone builds over
// ten frames, and a tremolo dips it `depth` deep every 23 frames from frame 40.
double blown(unsigned j, double depth) {
    if (j < 10) return 0.1 + 0.09 * j;
    if (j < 29) return 1;
    return 1 - depth * (1 + std::cos(2 * kPi * (double(j) - 40) / 23)) / 2;
}

// A note played again at the same pitch with no gap (a bow change, a hum)
// shows only as a dip in level and a swell out of it.
TEST(VoiceNotes, RepeatsWithoutAGap) {
    struct Case {
        const char* name;
        unsigned frames;
        double (*level)(unsigned);
        std::vector<unsigned> starts;  // frames
        bool unsure;
    };
    static const Case kCases[] = {
        {"four legato repeats", 200,
         [](unsigned j) {
             unsigned at = j % 50;  // a slow swell in, a fade out: never below a third
             return at < 8 ? 0.04 + 0.0075 * at : at >= 40 ? 0.1 - 0.0065 * (at - 39) : 0.1;
         },
         {0, 50, 100, 150}, false},
        {"a tremolo of 12%", 200, [](unsigned j) { return 0.1 * (1 + 0.12 * std::sin(2 * kPi * j / 17.0)); }, {0},
         false},
        // A wind tremolo of 23 frames (4.4 Hz) that deepens to dips of a
        // fifth of the level: its late dips fall as sharply as a new breath.
        {"a deepening tremolo", 200, [](unsigned j) { return 0.06 * blown(j, 0.35 + 0.45 * j / 200.0); }, {0},
         true},
        // A breath between two tremolo dips: a quick fall and a slower swell.
        {"a repeat inside a tremolo", 200,
         [](unsigned j) {
             double breath = j < 121 ? 1 : j < 125 ? 1 - 0.125 * (j - 121) : j < 145 ? 0.5 + 0.025 * (j - 125) : 1;
             return 0.06 * blown(j, 0.45) * breath;
         },
         {0, 125}, true},
        {"a shallow dip and swell: unsure", 200,
         [](unsigned j) {
             return j < 90 ? 0.1 : j < 100 ? 0.1 - 0.0034 * (j - 89) : j < 110 ? 0.066 + 0.0014 * (j - 99) : 0.08;
         },
         {0}, true},
    };
    for (const Case& c : kCases) {
        std::vector<HeardNote> notes = notesOfLevels(c.frames, c.level);
        ASSERT_EQ(notes.size(), c.starts.size()) << c.name;
        for (size_t k = 0; k < notes.size(); ++k) {
            EXPECT_EQ(notes[k].pitch, 65) << c.name;
            // Within 50 ms of where the note was played again.
            EXPECT_NEAR(notes[k].start, c.starts[k] * 110 / 11025.0, 0.05) << c.name << " note " << k;
            EXPECT_EQ(notes[k].unsure != 0, c.unsure) << c.name << " note " << k;
            if (k) {
                EXPECT_LE(notes[k - 1].end, notes[k].start + 0.03) << c.name << " note " << k;
            }
        }
    }
}

// Frames from spans of one pitch (0: none) and one level each.
struct Span {
    unsigned frames;
    float pitch, level;
};

std::vector<HeardNote> notesOfSpans(const std::vector<Span>& spans) {
    Array<PitchFrame> frames;
    frames.init(nullptr);
    for (const Span& s : spans)
        for (unsigned j = 0; j < s.frames; ++j) frames.push(PitchFrame{s.pitch, s.pitch > 0 ? 0.95f : 0.0f, s.level});
    Array<HeardNote> notes;
    notes.init(nullptr);
    voiceNotes(&frames, &notes);
    std::vector<HeardNote> out(notes.begin(), notes.end());
    frames.release();
    notes.release();
    return out;
}

// Legato changes of pitch: the release of one note under the attack of the
// next, and a next note that speaks its pitch late.
TEST(VoiceNotes, LegatoChangesOfPitch) {
    struct Case {
        const char* name;
        std::vector<Span> spans;
        std::vector<unsigned> pitches;
        std::vector<unsigned> starts;  // frames
    };
    static const Case kCases[] = {
        {"F4 to C5 over their common F3: the F3 is the C5's start",
         {{40, 65, 0.1f}, {9, 53, 0.05f}, {40, 72, 0.1f}},
         {65, 72},
         {0, 40}},
        {"G4 to C5 over their common C3",
         {{40, 67, 0.1f}, {9, 48, 0.05f}, {40, 72, 0.1f}},
         {67, 72},
         {0, 40}},
        {"a short note no harmonic below both stays",
         {{40, 65, 0.1f}, {9, 50, 0.05f}, {40, 72, 0.1f}},
         {65, 50, 72},
         {0, 40, 49}},
        {"a dip before the pitch changes is where the next note starts",
         {{32, 65, 0.1f}, {8, 65, 0.03f}, {4, 72, 0.035f}, {40, 72, 0.06f}},
         {65, 72},
         {0, 32}},
        {"a fall into silence is no start",
         {{32, 65, 0.1f}, {8, 65, 0.0005f}, {6, 0, 0.0001f}, {40, 72, 0.1f}},
         {65, 72},
         {0, 46}},
    };
    for (const Case& c : kCases) {
        std::vector<HeardNote> notes = notesOfSpans(c.spans);
        ASSERT_EQ(notes.size(), c.pitches.size()) << c.name;
        for (size_t k = 0; k < notes.size(); ++k) {
            EXPECT_EQ(notes[k].pitch, c.pitches[k]) << c.name << " note " << k;
            EXPECT_NEAR(notes[k].start, c.starts[k] * 110 / 11025.0, 0.02) << c.name << " note " << k;
        }
    }
}

TEST(VoiceNotes, TooShortRecordingHasNoFrames) {
    std::vector<float> x(400, 0.3f);
    Array<PitchFrame> frames;
    frames.init(nullptr);
    EXPECT_EQ(trackVoice(x.data(), x.size(), &frames, nullptr, nullptr), 0.0f);
    EXPECT_EQ(frames.count, 0u);
    frames.release();
}

}  // namespace
}  // namespace vx
