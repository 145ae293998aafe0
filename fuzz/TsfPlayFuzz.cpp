// A SoundFont bank from anywhere, played: whatever the loader accepts must
// play without reading outside its samples, allocating while it renders, or
// making anything but finite output, whatever the zones' addresses, loops,
// tunings and filters. The input is the bank followed by 16 bytes saying
// what to play: four channels' presets, pitch wheels, tunings and notes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/audio/instruments/TsfPlayer.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr size_t kScript = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kScript || size - kScript > size_t(INT32_MAX)) return 0;
    size_t bankSize = size - kScript;
    const uint8_t* script = data + bankSize;
    // A copy of exactly the bank's size, so reads past it are caught.
    auto* bytes = static_cast<uint8_t*>(std::malloc(bankSize ? bankSize : 1));
    if (bankSize) std::memcpy(bytes, data, bankSize);
    vx::tsf* f = vx::tsf_load_memory(bytes, int(bankSize));
    std::free(bytes);
    if (!f) return 0;

    vx::tsf_set_output(f, vx::TSF_STEREO_INTERLEAVED, script[15] & 1 ? 48000 : 44100, -6.0f);
    check(vx::tsf_set_max_voices(f, 8) == 1);
    int presets = vx::tsf_get_presetcount(f);
    for (int c = 0; c < 4; ++c) {
        check(vx::tsf_channel_set_presetindex(f, c, script[c] % presets) == 1);
        vx::tsf_channel_set_pitchrange(f, c, float(script[4 + c] & 0x0F) * 4.0f);
        vx::tsf_channel_set_pitchwheel(f, c, int(script[4 + c]) * 64);
        vx::tsf_channel_set_tuning(f, c, float(int(script[8 + c]) - 128) / 2.0f);
        vx::tsf_channel_note_on(f, c, script[12 + c] & 0x7F, float((script[12 + c] >> 1) | 1) / 127.0f);
    }
    float out[2 * 512];
    vx::AllocatorStats before = vx::defaultAllocatorStats();
    for (int block = 0; block < 6; ++block) {
        if (block == 2) vx::tsf_channel_note_pitch(f, 0, script[12] & 0x7F, float(int(script[13]) - 128) / 4.0f);
        if (block == 3) vx::tsf_note_off_all(f);
        vx::tsf_render_float(f, out, 512, 0);
        for (float x : out) check(std::isfinite(x));
    }
    check(vx::defaultAllocatorStats().allocationsEver == before.allocationsEver);
    vx::tsf_close(f);
    return 0;
}
