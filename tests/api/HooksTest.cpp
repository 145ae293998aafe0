// The platform decoder an embedding program installs reaches hearing: bytes
// the core can't read go to it, its samples are heard and handed back to its
// release call once; removing it leaves only what the core reads itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/agent/references/Hearing.h"
#include "core/api/kivo.h"

namespace vx {
namespace {

// Installs a decoder that makes a tone and counts its calls, then runs the same bytes through
// hearing with it and without it. The shared counters travel as the user pointer, which both
// callbacks cast back. The sample block is allocated in the decoder and freed in the release call,
// so it has to pass through the core and come back.
struct Calls {
    int decoded = 0;
    int released = 0;
    float* handedOut = nullptr;
    float* handedBack = nullptr;
};

int fakeDecode(void* user, const void*, uint64_t, const char* name, float** samples, uint64_t* frames,
               unsigned* channels, double* rate) {
    auto* calls = static_cast<Calls*>(user);
    ++calls->decoded;
    EXPECT_STREQ(name, "memo.m4a");
    constexpr uint64_t kFrames = 8000 * 3;
    float* block = static_cast<float*>(std::malloc(sizeof(float) * kFrames));
    // A 220 Hz sine at half of full scale: 24000 frames at 8000 per second give three seconds of
    // steady pitch to hear.
    for (uint64_t i = 0; i < kFrames; ++i) block[i] = 0.5f * float(std::sin(2 * M_PI * 220.0 * double(i) / 8000.0));
    calls->handedOut = block;
    *samples = block;
    *frames = kFrames;
    *channels = 1;
    *rate = 8000;
    return 1;
}

void fakeRelease(void* user, float* samples) {
    auto* calls = static_cast<Calls*>(user);
    ++calls->released;
    calls->handedBack = samples;
    std::free(samples);
}

TEST(Hooks, TheInstalledDecoderIsHeardThrough) {
    Calls calls;
    vx_set_audio_decoder(fakeDecode, fakeRelease, &calls);
    ReferenceEntry entry{};
    std::snprintf(entry.name, sizeof entry.name, "memo.m4a");
    const char bytes[] = "....ftypM4A not anything the core reads";
    ReferenceHeard heard;
    heard.init(nullptr);
    char error[400];
    EXPECT_TRUE(referenceHear(reinterpret_cast<const u8*>(bytes), sizeof bytes, entry, &heard, error, sizeof error,
                              nullptr, nullptr))
        << error;
    EXPECT_EQ(calls.decoded, 1);
    EXPECT_EQ(calls.released, 1);
    // The same pointer has to come back, since the release call passes it to free.
    EXPECT_EQ(calls.handedBack, calls.handedOut);
    EXPECT_GT(heard.midi.count, 0u);
    heard.destroy();

    // Also takes the pointer to calls out of use, a local that ends with this test.
    vx_set_audio_decoder(nullptr, nullptr, nullptr);
    heard.init(nullptr);
    EXPECT_FALSE(referenceHear(reinterpret_cast<const u8*>(bytes), sizeof bytes, entry, &heard, error, sizeof error,
                               nullptr, nullptr));
    EXPECT_EQ(calls.decoded, 1) << "no decoder is asked once it is removed";
    heard.destroy();
}

}  // namespace
}  // namespace vx
