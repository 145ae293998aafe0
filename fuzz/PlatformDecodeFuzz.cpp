// Recordings a person attaches: any bytes under any name, through the decoder
// kivo-mcp installs. A success hands out what it says (frames × channels
// samples, one or two channels, a rate in range), a failure nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tools/mcp/PlatformDecode.h"

// libvorbis keeps a stream description it gave up on (a few KB per broken Ogg
// file, inside Debian's libsndfile); that is theirs, not the decoder's.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"a.wav", "a.mp3", "a.ogg", "a.aiff", "a.caf", "a.flac", "a.m4a", ""};
    if (size == 0) return 0;
    const char* name = kNames[data[0] & 7];
    float* samples = nullptr;
    uint64_t frames = 0;
    unsigned channels = 0;
    double rate = 0;
    if (kivomcp::platformDecode(nullptr, data + 1, size - 1, name, &samples, &frames, &channels, &rate)) {
        if (!samples || frames == 0 || (channels != 1 && channels != 2)) std::abort();
        if (rate < kivomcp::kDecodeLowestRate || rate > kivomcp::kDecodeHighestRate) std::abort();
        if (frames > uint64_t(kivomcp::kDecodeSeconds * rate)) std::abort();
        volatile float last = samples[frames * channels - 1];
        (void)last;
    } else if (samples) {
        std::abort();
    }
    kivomcp::platformRelease(nullptr, samples);
    return 0;
}
