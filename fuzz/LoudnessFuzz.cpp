// The loudness meter reads rendered audio, which can hold any float: NaN,
// infinities, denormals, huge values, and any length. The first bytes pick a
// rate; the rest are the samples. Nothing may read outside the samples, the
// scratch must come back, the true peak never reads below the sample peak
// when both are numbers, and the meter fed in pieces gives the whole array's
// figures to the bit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/audio/dsp/Loudness.h"
#include "core/base/Allocator.h"

// Half a second in stereo at 4 kHz: longer inputs are cut to it, and shorter ones
// are stretched at most to it.
constexpr size_t kMostSamples = 4000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const double kRates[] = {8000, 4000, 11025, 44100, 10, 0, -1, 1e300, NAN, 22050.5, 48000, 96000};
    if (size < 1) return 0;
    double rate = kRates[data[0] % (sizeof kRates / sizeof kRates[0])];
    ++data, --size;
    std::vector<float> samples(size / sizeof(float) / 2 * 2);
    if (!samples.empty()) std::memcpy(samples.data(), data, samples.size() * sizeof(float));
    // Stretch short inputs over half a second at the chosen rate (4,000
    // frames at rates that mean nothing), so the gates run at the low rates;
    // at most kMostSamples, so every input stays small.
    if (samples.size() > kMostSamples) samples.resize(kMostSamples);
    if (!samples.empty() && size % 3 == 0) {
        size_t n = samples.size();
        size_t want = 2 * size_t(rate >= 1 && rate <= 96000 ? rate / 2 : 4000);
        if (want > kMostSamples) want = kMostSamples;
        if (want > n) {
            samples.resize(want / n * n + n);
            for (size_t i = n; i < samples.size(); ++i) samples[i] = samples[i % n];
        }
    }
    vx::AllocatorStats before = vx::defaultAllocatorStats();
    vx::LoudnessReport r;
    if (!vx::measureLoudness(samples.data(), samples.size() / 2, rate, &r, vx::defaultAllocator())) std::abort();
    vx::AllocatorStats after = vx::defaultAllocatorStats();
    if (after.liveBlocks != before.liveBlocks || after.liveBytes != before.liveBytes) std::abort();
    if (!std::isnan(r.truePeak) && !std::isnan(r.samplePeak) && r.truePeak < r.samplePeak) std::abort();
    if (r.clipped > samples.size()) std::abort();
    double bands[vx::kOctaveBandCount];
    vx::octaveBands(samples.data(), samples.size() / 2, rate, bands);

    vx::u64 frames = samples.size() / 2;
    vx::u64 piece = 1 + (size > 1 ? data[size - 1] : 0) * 7;
    vx::LoudnessStream stream;
    if (!vx::loudnessStart(&stream, frames, rate, true, vx::defaultAllocator())) std::abort();
    for (vx::u64 at = 0; at < frames; at += piece)
        vx::loudnessFeed(&stream, samples.data() + 2 * at, frames - at < piece ? frames - at : piece);
    vx::LoudnessReport fed;
    double fedBands[vx::kOctaveBandCount];
    vx::loudnessFinish(&stream, &fed, fedBands);
    if (std::memcmp(&fed, &r, sizeof r) != 0 || std::memcmp(fedBands, bands, sizeof bands) != 0) std::abort();
    vx::AllocatorStats end = vx::defaultAllocatorStats();
    if (end.liveBlocks != before.liveBlocks || end.liveBytes != before.liveBytes) std::abort();
    return 0;
}
