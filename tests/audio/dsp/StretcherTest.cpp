/*
 * Drives the stretcher through its free functions and judges it by the samples and sizes that come
 * out. The tests of pitch, timing and repeatability share one path: sine makes a tone, play primes
 * a stretcher and then pulls output in blocks while feeding input in step with the rate, and
 * peakHz and rms measure the result. The others call the functions directly to check sizes,
 * seeking, silence, failed allocations and out-of-range arguments. A start or seek has to come
 * before processing, because it hands over the input that covers the latency.
 */
#include "core/audio/dsp/Stretcher.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/audio/dsp/Fft.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

std::vector<float> sine(double hz, int frames, float amplitude = 0.5f) {
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) x[size_t(i)] = amplitude * float(std::sin(2.0 * M_PI * hz * i / kRate));
    return x;
}

// The strongest frequency of `x` from `start` on, measured with our Fft over
// 16384 Hann-windowed points and refined between bins by a parabola through
// the log magnitudes.
double peakHz(const std::vector<float>& x, size_t start) {
    // At 44,100 Hz the bins lie about 2.7 Hz apart. If `x` ends before the window is full, the
    // remaining points stay zero.
    const u32 n = 16384;
    Fft fft{};
    EXPECT_TRUE(fft.init(nullptr, n));
    // Real and imaginary parts alternate, so n points take 2n floats; the imaginary ones stay 0
    // for a real signal.
    std::vector<float> data(2 * n, 0.0f);
    for (u32 i = 0; i < n && start + i < x.size(); ++i)
        data[2 * i] = x[start + i] * float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / n));
    fft.forward(data.data());
    fft.destroy();
    // The tiny offset keeps the logarithm finite when a bin is exactly zero.
    auto mag = [&](u32 k) { return std::log(std::hypot(double(data[2 * k]), double(data[2 * k + 1])) + 1e-30); };
    u32 best = 1;
    // The upper half of a real signal's spectrum mirrors the lower, so half the bins are enough.
    // Starting at 1 skips the constant part and keeps best - 1 a valid index.
    for (u32 k = 1; k < n / 2; ++k)
        if (mag(k) > mag(best)) best = k;
    double a = mag(best - 1), b = mag(best), c = mag(best + 1);
    // Offset of the parabola's top from the best bin, towards the larger neighbour: a = 1, b = 3,
    // c = 2 gives 0.5 * -1 / -3, about 0.17 bins up. Equal neighbours give 0.
    double shift = 0.5 * (a - c) / (a - 2 * b + c);
    return (best + shift) * kRate / n;
}

// Plays `input` through a fresh stretcher at a playback rate (input frames per
// output frame) and transposition: starts on the start length, then 512-frame
// output blocks, each fed the input that keeps the total at output x rate.
std::vector<float> play(const std::vector<float>& input, double rate, double semitones, int outFrames,
                        Stretcher* s = nullptr) {
    // A stretcher passed in still belongs to the caller and is left alive, so several plays can
    // run on the same one.
    bool own = s == nullptr;
    if (own) s = createStretcher(kRate);
    EXPECT_NE(s, nullptr);
    stretcherSetTranspose(s, semitones);
    std::vector<float> padded = input;
    // The zeros cover the start length and everything the rate consumes, so reads stay inside the
    // vector and the tone is followed by silence.
    padded.resize(input.size() + size_t(outFrames * rate) + 100000, 0.0f);
    int used = stretcherStartLength(s, rate);
    stretcherStart(s, padded.data(), padded.data(), used);
    std::vector<float> left(static_cast<size_t>(outFrames)), right(static_cast<size_t>(outFrames));
    for (int done = 0; done < outFrames; done += kBlock) {
        int count = std::min(kBlock, outFrames - done);
        // Derived from the running total, not added up block by block, so rounding cannot pile up.
        // At rate 0.8 a block needs 409.6 frames: the first gets 409 and the second 410.
        int target = stretcherStartLength(s, rate) + int(double(done + count) * rate);
        stretcherProcess(s, padded.data() + used, padded.data() + used, target - used, left.data() + done,
                         right.data() + done, count);
        used = target;
    }
    // Both sides share one packed transform, so they agree to rounding.
    for (size_t i = 0; i < left.size(); ++i) EXPECT_NEAR(left[i], right[i], 5e-3) << i;
    if (own) destroyStretcher(s);
    return left;
}

// Divides by the full `count` even where `x` ends early, so a window hanging over the end reads as
// if silence followed. `count` must not be 0.
double rms(const std::vector<float>& x, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count && i < x.size(); ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(count));
}

TEST(Stretcher, NumbersFollowTheSampleRate) {
    struct Case {
        double rate;
        int block, interval;
    };
    // The block is 0.12 s and the interval 0.03 s, cut to whole frames: at 22,050 Hz the interval
    // is 661.5, so 661.
    for (Case c : {Case{44100, 5292, 1323}, Case{48000, 5760, 1440}, Case{22050, 2646, 661}}) {
        Stretcher* s = createStretcher(c.rate);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(stretcherBlock(s), c.block);
        EXPECT_EQ(stretcherInterval(s), c.interval);
        EXPECT_EQ(stretcherInputLatency(s), c.block / 2);
        // The two latencies add up to block plus interval, which is also the seek length: 2646 +
        // 3969 = 6615 at 44,100 Hz.
        EXPECT_EQ(stretcherOutputLatency(s), c.block - c.block / 2 + c.interval);
        EXPECT_EQ(stretcherSeekLength(s), c.block + c.interval);
        int in = c.block / 2, out = c.block - c.block / 2 + c.interval;
        EXPECT_EQ(stretcherStartLength(s, 1.0), in + out);
        // Only the output latency scales with the rate. The sum is done in float and then
        // truncated: 2646 + 3969 * 1.25 = 7607.25 gives 7607.
        EXPECT_EQ(stretcherStartLength(s, 1.25), int(float(in) + float(out) * 1.25f));
        EXPECT_EQ(stretcherStartLength(s, 4.0), in + out * 4);
        destroyStretcher(s);
    }
}

TEST(Stretcher, KeepsPitchAcrossSpeedsAndTransposes) {
    struct Case {
        double rate, semitones, hz;
    };
    // The expected pitch depends on the semitones alone, 440 * 2^(semitones / 12); the rate must
    // leave it unchanged.
    const Case cases[] = {{1.25, 0, 440}, {0.5, 0, 440}, {0.8, 0, 440}, {2.0, 0, 440},
                          {1.0, 12, 880}, {1.0, -12, 220}, {1.25, 12, 880}};
    // Three seconds outlast the fastest case: at rate 2, 30000 output frames use 60000 input
    // frames plus a start length of 10584, out of 132300.
    std::vector<float> input = sine(440, 44100 * 3);
    for (const Case& c : cases) {
        std::vector<float> out = play(input, c.rate, c.semitones, 30000);
        // Skips the first 8000 frames so the onset is not measured; the window then ends at 24384,
        // before the output does.
        double hz = peakHz(out, 8000);
        EXPECT_NEAR(hz, c.hz, c.hz * 0.01) << "rate " << c.rate << " semitones " << c.semitones;
        double level = rms(out, 8000, 16000);
        // A sine of amplitude 0.5 has an RMS of 0.354, so stretching must keep the loudness as
        // well as the pitch.
        EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.02) << "rate " << c.rate << " semitones " << c.semitones;
    }
}

TEST(Stretcher, OutputStartsAtTheInputAndLastsInputOverRate) {
    // A tone of `length` frames played at 1.25: the output rises at its start
    // and falls at length / 1.25, each half-level point within one interval.
    const int length = 44100;
    std::vector<float> tone = sine(440, length);
    std::vector<float> out = play(tone, 1.25, 0, 50000);
    const int interval = 1323;
    double full = rms(out, 10000, 8000);
    // The 512-frame window is centred on `at`; for the first 256 positions it starts at frame 0
    // instead.
    auto levelAt = [&](size_t at) { return rms(out, at >= 256 ? at - 256 : 0, 512); };
    int rise = 0;
    while (rise < int(out.size()) && levelAt(size_t(rise)) < full * 0.5) ++rise;
    // Starts well inside the tone, so the search finds its end and not the quiet onset.
    int fall = 10000;
    while (fall < int(out.size()) && levelAt(size_t(fall)) >= full * 0.5) ++fall;
    EXPECT_LE(rise, interval);
    EXPECT_NEAR(fall, length / 1.25, interval);
}

TEST(Stretcher, SeekPrimesSoTheOutputSoundsAtOnce) {
    // After a seek over the seek length the output carries the tone near its
    // full level and at its pitch from the frame the latencies give on (at
    // once up to rate 1).
    std::vector<float> input = sine(440, 100000);
    for (double rate : {0.5, 1.0, 1.25, 2.0}) {
        Stretcher* s = createStretcher(kRate);
        ASSERT_NE(s, nullptr);
        int seek = stretcherSeekLength(s);
        stretcherSeek(s, input.data(), input.data(), seek, rate);
        std::vector<float> left(20000), right(20000);
        // The seek has already taken these frames, so processing goes on right after them.
        int used = seek;
        for (int done = 0; done < 20000; done += kBlock) {
            int count = std::min(kBlock, 20000 - done);
            int target = seek + int(double(done + count) * rate);
            stretcherProcess(s, input.data() + used, input.data() + used, target - used, left.data() + done,
                             right.data() + done, count);
            used = target;
        }
        // Output lags the input by the input latency plus the output latency
        // times the rate; what lies before the seeked material is silent.
        int interval = stretcherInterval(s);
        double lag = stretcherInputLatency(s) + stretcherOutputLatency(s) * rate;
        // At rate 1 the lag equals the seek length and the onset is 0. At rate 2 it is 2646 + 7938
        // = 10584, which leaves (10584 - 6615) / 2, so 1984 frames of silence.
        int onset = std::max(0, int((lag - seek) / rate));
        if (onset > interval) { EXPECT_LT(rms(left, 0, size_t(onset - interval)), 0.01) << rate; }
        // One interval after the onset the level must exceed half of the tone's own RMS.
        EXPECT_GT(rms(left, size_t(onset + interval), kBlock), 0.5 * 0.5 / std::sqrt(2.0)) << rate;
        EXPECT_NEAR(peakHz(left, size_t(onset)), 440, 4.4) << rate;
        destroyStretcher(s);
    }
}

TEST(Stretcher, SilenceInGivesExactSilenceOut) {
    Stretcher* s = createStretcher(kRate);
    ASSERT_NE(s, nullptr);
    // The outputs start at 1, so a frame the stretcher fails to write shows up as non-zero.
    std::vector<float> zeros(20000, 0.0f), left(4096, 1.0f), right(4096, 1.0f);
    stretcherSetTranspose(s, 7);
    stretcherStart(s, zeros.data(), zeros.data(), stretcherStartLength(s, 1.5));
    for (int block = 0; block < 10; ++block) {
        stretcherProcess(s, zeros.data(), zeros.data(), 768, left.data(), right.data(), 512);
        for (int i = 0; i < 512; ++i) ASSERT_TRUE(left[size_t(i)] == 0.0f && right[size_t(i)] == 0.0f) << i;
    }
    stretcherSeek(s, zeros.data(), zeros.data(), stretcherSeekLength(s), 0.5);
    // Null input stands for silence here, and the output must still be written in full.
    stretcherProcess(s, nullptr, nullptr, 2048, left.data(), right.data(), 4096);
    for (size_t i = 0; i < 4096; ++i) ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << i;
    destroyStretcher(s);
}

TEST(Stretcher, SameCallsGiveTheSameBitsWithoutAllocating) {
    test::LiveCheck live;
    std::vector<float> input = sine(330, 44100 * 2);
    // Adds a jagged but repeatable signal to the tone, so the comparison covers more than one
    // clean partial.
    for (size_t i = 0; i < input.size(); ++i) input[i] += 0.2f * float(std::sin(0.0137 * double(i * i % 7919)));
    std::vector<float> runs[2];
    for (std::vector<float>& run : runs) {
        Stretcher* s = createStretcher(kRate);
        ASSERT_NE(s, nullptr);
        // Read after creation, so the memory the stretcher takes up front does not count;
        // starting, seeking, transposing and processing must add nothing.
        AllocatorStats before = defaultAllocatorStats();
        run = play(input, 0.8, 3, 20000, s);
        std::vector<float> more = play(input, 1.7, -5, 9000, s);
        stretcherSeek(s, input.data(), input.data() + 100, stretcherSeekLength(s), 1.3);
        std::vector<float> left(3000), right(3000);
        stretcherProcess(s, input.data(), input.data() + 7, 3900, left.data(), right.data(), 3000);
        AllocatorStats after = defaultAllocatorStats();
        EXPECT_EQ(after.allocationsEver, before.allocationsEver) << "the audio side allocated";
        run.insert(run.end(), more.begin(), more.end());
        run.insert(run.end(), left.begin(), left.end());
        run.insert(run.end(), right.begin(), right.end());
        destroyStretcher(s);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    // Comparing bytes is stricter than comparing floats: 0 and -0 would count as different.
    EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(float)), 0);
    live.expectNoLeak();
}

TEST(Stretcher, CreateAndDestroyGiveEveryByteBackEvenWhenMemoryRunsOut) {
    test::FailingAllocator counting;
    Stretcher* s = createStretcher(48000, counting.get());
    ASSERT_NE(s, nullptr);
    // Read before the destroy, so it holds the number of allocation calls one creation makes. The
    // loop below then fails each of them in turn, and creation must return null with nothing left
    // allocated.
    u64 calls = counting.calls;
    destroyStretcher(s);
    EXPECT_EQ(counting.liveBlocks, 0);
    EXPECT_EQ(counting.liveBytes, 0);
    for (u64 failAt = 1; failAt <= calls; ++failAt) {
        test::FailingAllocator failing(failAt);
        EXPECT_EQ(createStretcher(48000, failing.get()), nullptr) << failAt;
        EXPECT_EQ(failing.liveBlocks, 0) << failAt;
        EXPECT_EQ(failing.liveBytes, 0) << failAt;
    }
    destroyStretcher(nullptr);
}

TEST(Stretcher, HostileValuesAreRefusedOrClamped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double rate : {0.0, -44100.0, nan, inf, 1e12, 10.0}) EXPECT_EQ(createStretcher(rate), nullptr) << rate;

    Stretcher* s = createStretcher(kRate);
    ASSERT_NE(s, nullptr);
    // NaN falls back to rate 1, while other rates are held between 0.01 and 100.
    EXPECT_EQ(stretcherStartLength(s, nan), stretcherStartLength(s, 1.0));
    EXPECT_EQ(stretcherStartLength(s, -3.0), stretcherStartLength(s, 0.01));
    EXPECT_EQ(stretcherStartLength(s, 1e300), stretcherStartLength(s, 100.0));

    EXPECT_EQ(stretcherFrequencyMultiplier(s), 1.0f);
    stretcherSetTranspose(s, 12);
    EXPECT_EQ(stretcherFrequencyMultiplier(s), 2.0f);
    // Setting the same value again must not add up: the multiplier stays 2, not 4.
    stretcherSetTranspose(s, 12);
    EXPECT_EQ(stretcherFrequencyMultiplier(s), 2.0f);
    stretcherSetTranspose(s, 0);
    EXPECT_EQ(stretcherFrequencyMultiplier(s), 1.0f);
    stretcherSetTranspose(s, 1e9);
    // The multiplier is held between 1/32 and 32, five octaves or 60 semitones either way. Minus
    // infinity goes to the low end, but NaN means no transposition.
    EXPECT_EQ(stretcherFrequencyMultiplier(s), 32.0f);
    stretcherSetTranspose(s, -inf);
    EXPECT_EQ(stretcherFrequencyMultiplier(s), 1.0f / 32.0f);
    stretcherSetTranspose(s, nan);
    EXPECT_EQ(stretcherFrequencyMultiplier(s), 1.0f);

    // Nonsense sample values and counts: the output stays finite and nothing
    // is touched beyond the buffers.
    std::vector<float> bad(40000, std::numeric_limits<float>::quiet_NaN());
    for (size_t i = 0; i < bad.size(); i += 3) bad[i] = std::numeric_limits<float>::infinity();
    std::vector<float> left(4096), right(4096);
    stretcherSeek(s, bad.data(), bad.data(), -5, nan);
    stretcherStart(s, bad.data(), bad.data(), -100);
    stretcherProcess(s, bad.data(), bad.data(), -1, left.data(), right.data(), -1);
    for (double semitones : {60.0, -60.0, 0.0}) {
        stretcherSetTranspose(s, semitones);
        stretcherSeek(s, bad.data(), bad.data(), 20000, 1e9);
        stretcherProcess(s, bad.data(), bad.data(), 30000, left.data(), right.data(), 4096);
        for (size_t i = 0; i < 4096; ++i) ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
    }
    std::vector<float> zeros(100000, 0.0f);
    // Zeros push the NaN and infinity out of the stretcher's state. The last block must be exactly
    // 0, which shows that bad input leaves no lasting trace.
    stretcherProcess(s, zeros.data(), zeros.data(), 100000, left.data(), right.data(), 10);
    stretcherProcess(s, zeros.data(), zeros.data(), 20000, left.data(), right.data(), 4096);
    stretcherProcess(s, zeros.data(), zeros.data(), 20000, left.data(), right.data(), 4096);
    for (size_t i = 0; i < 4096; ++i) ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << i;
    destroyStretcher(s);
}

}  // namespace
}  // namespace vx
