// Takes inside song files and reference recordings are WAV or FLAC bytes from
// anywhere; decodeAudio must refuse damage without reading outside the buffer,
// and what it accepts must be consistent and survive a round trip through the
// writer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/io/Wav.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(bytes, data, size);

    vx::AudioData audio;
    audio.init(nullptr);
    if (vx::decodeAudio(bytes, size, &audio)) {
        check(audio.channels >= 1 && audio.channels <= 64);
        check(audio.rate > 0.0f);
        check(vx::u64(audio.samples.count) == vx::u64(audio.frames) * audio.channels);
        bool wav = size >= 4 && std::memcmp(bytes, "RIFF", 4) == 0;
        // A WAV sample takes at least one byte of the file.
        if (wav) check(audio.samples.count <= size);
        if (audio.channels == 2 && audio.frames <= 65536) {
            for (vx::f32& s : audio.samples) {
                if (!std::isfinite(s)) s = 0.0f;
            }
            vx::WavWriter writer;
            vx::u32 rate = audio.rate < 4.0e9f ? vx::u32(audio.rate) : 4000000000u;
            writer.init(nullptr, rate, 24);
            writer.write(audio.samples.items, audio.frames);
            writer.finish();
            vx::AudioData again;
            again.init(nullptr);
            check(vx::decodeAudio(writer.bytes.items, writer.bytes.count, &again));
            check(again.frames == audio.frames && again.channels == 2);
            again.destroy();
            writer.destroy();
        }
    } else {
        check(audio.samples.count == 0 && audio.frames == 0 && audio.channels == 0);
    }
    // The head alone: never more than the frames asked for, and whatever
    // decodes whole decodes in its head too.
    bool whole = audio.frames > 0;
    vx::u32 wholeFrames = audio.frames;
    if (vx::decodeAudioHead(bytes, size, 0.01, &audio)) {
        check(vx::f64(audio.frames) <= 0.01 * vx::f64(audio.rate) * (1 + 1e-6) + 1);
        check(audio.frames <= wholeFrames || !whole);
        check(vx::u64(audio.samples.count) == vx::u64(audio.frames) * audio.channels);
    } else {
        check(!whole);
        check(audio.samples.count == 0 && audio.frames == 0 && audio.channels == 0);
    }
    audio.destroy();
    std::free(bytes);
    return 0;
}
