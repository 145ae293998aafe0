// Recordings kept as references come from anywhere: their bytes go through the
// decoder into the hearing pipeline, and a reference's tempo, meter and way of
// hearing come from a song file that may be hostile. Hearing must refuse or
// answer without reading outside its buffers, and what it answers must be a
// well-formed MIDI file and a one-line summary.
//
// The first byte picks the path: even, the rest are the bytes of a recording
// (WAV or FLAC); odd, a small header chooses the rate, channels, length and
// the reference's hearing, meter and tempo, and the rest are 16-bit samples
// repeated to that length (a second or a little more, at most 24,000 frames:
// at the high rates a take is cut under a second, which is refused). A
// recording's own bytes are cut to 8 KiB. Under four seconds the beat tracker
// hears nothing: the beats target gives it takes of its own.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "core/agent/references/Hearing.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const double kTempos[] = {0,    std::numeric_limits<double>::quiet_NaN(), 1e-300, 1e300, 90, 120, 20, 400, -1,
                          std::numeric_limits<double>::infinity(), 19.999, 400.001, 61.5, 5e-324, 250, 33};
// A second at 22,050 Hz and a little more.
constexpr vx::u64 kMostFrames = 24000;
constexpr size_t kMostBytes = 8192;
// 11,025 and 22,050 Hz are the pitch tracker's and the chord reader's own
// rates: a take there skips one resampling and the other goes by a step of
// two, whose kernel weights the resampler works out once (as both from
// 5,512.5 Hz), so those rates come most often. At the others every output
// sample is weighed anew, both ways.
const double kRates[] = {3999,  4000,   8000,   11025, 16000, 22050, 44100, 48000,
                         96000, 192000, 7000.5, 1e9,   11025, 11025, 22050, 5512.5};

void checkResult(bool ok, const vx::ReferenceHeard& heard, const char* error) {
    check(std::strlen(error) < 400);
    if (!ok) {
        check(heard.midi.count == 0 && heard.summary.count == 0);
        check(error[0] != 0);
        return;
    }
    check(heard.midi.count >= 14 && std::memcmp(heard.midi.items, "MThd", 4) == 0);
    check(heard.summary.count > 2 && heard.summary.items[0] == '{');
    check(heard.summary.items[heard.summary.count] == 0);
    // Every chunk's length adds up to the file.
    vx::u64 at = 14;
    while (at + 8 <= heard.midi.count) {
        const vx::u8* c = heard.midi.items + at;
        check(std::memcmp(c, "MTrk", 4) == 0);
        at += 8 + (vx::u64(c[4]) << 24 | vx::u64(c[5]) << 16 | vx::u64(c[6]) << 8 | c[7]);
    }
    check(at == heard.midi.count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    vx::ReferenceEntry entry = {};
    std::memcpy(entry.name, "take.wav", 9);
    entry.kind = vx::kReferenceAudio;
    entry.hearing = data[1] % 4;  // 3 is not a known way: heard as auto
    entry.numerator = data[2];
    entry.denominator = data[3];
    entry.tempo = kTempos[data[4] % 16];
    vx::ReferenceHeard heard;
    heard.init(nullptr);
    char error[400];
    std::atomic<vx::u32> progress{0}, stop{0};
    if (data[0] % 2 == 0) {
        if (size > 5 + kMostBytes) size = 5 + kMostBytes;
        auto* bytes = static_cast<uint8_t*>(std::malloc(size - 5));
        std::memcpy(bytes, data + 5, size - 5);
        bool ok = vx::referenceHear(bytes, size - 5, entry, &heard, error, sizeof error, &progress, &stop);
        checkResult(ok, heard, error);
        std::free(bytes);
    } else {
        unsigned channels = 1 + data[5] % 3;
        double rate = kRates[data[6] % 16];
        // Short takes: every stage of the hearing runs on a second of sound
        // (the least it hears) as on a song's length, and the stages work at
        // their own rates whatever the take's, so its seconds are what cost.
        // Past the frames a high rate would take the take is cut.
        double seconds = 1.0 + (data[7] % 8) * 0.0125;  // 1 s to 1.0875 s
        vx::u64 frames = rate > 1e6 ? 4096 : vx::u64(seconds * rate);
        if (frames > kMostFrames) frames = kMostFrames;
        size_t count = (size - 8) / 2;
        // The input's samples once, then copied over and over to the length.
        // Every sample is written: no zeroing first, and exactly the take's
        // length, so that reading past it is caught.
        size_t total = count ? frames * channels : 0;
        std::unique_ptr<float[]> samples(total ? new float[total] : nullptr);
        size_t first = count < total ? count : total;
        for (size_t i = 0; i < first; ++i)
            samples[i] = float(int16_t(data[8 + 2 * i] | data[9 + 2 * i] << 8)) / 32768.0f;
        for (size_t at = first; at < total; at += first)
            std::memcpy(samples.get() + at, samples.get(), sizeof(float) * std::min(first, total - at));
        bool ok = vx::referenceHearSamples(samples.get(), frames, channels, rate, entry, &heard, error, sizeof error,
                                           &progress, &stop);
        checkResult(ok, heard, error);
    }
    heard.destroy();
    return 0;
}
