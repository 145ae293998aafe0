// Recordings played at another speed or transposition reach the stretcher as
// samples of any value (NaN, infinities, huge numbers) together with rates,
// transpositions and frame counts the engine computes from the song. Bytes
// drive a series of seeks, starts, transpositions and process calls; nothing
// may read or write outside the buffers, and once silence has flowed through
// for long enough the output must be exact silence again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/audio/dsp/Stretcher.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t u16() { return uint16_t(byte() | (byte() << 8)); }
    float f32() {
        uint32_t bits = uint32_t(u16()) | (uint32_t(u16()) << 16);
        float x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vx::Stretcher* s = vx::createStretcher(44100.0);
    static std::vector<float> inLeft(8192), inRight(8192), outLeft(4096), outRight(4096);
    check(s != nullptr);
    vx::stretcherReset(s);
    vx::stretcherSetTranspose(s, 0.0);

    Reader r{data, size};
    for (int step = 0; step < 16 && r.at < r.size; ++step) {
        // A few distinct sample values, any bits, spread over the input.
        float values[4] = {r.f32(), r.f32(), r.f32(), r.f32()};
        for (size_t i = 0; i < inLeft.size(); ++i) {
            inLeft[i] = values[i % 4] * float(i & 7) * 0.125f;
            inRight[i] = values[(i + 1) % 4];
        }
        int inFrames = int(r.u16() % 8193) - 64;
        int outFrames = int(r.u16() % 4097) - 64;
        double rate = double(r.f32());
        switch (r.byte() % 4) {
            case 0: vx::stretcherSeek(s, inLeft.data(), inRight.data(), inFrames, rate); break;
            case 1: vx::stretcherStart(s, inLeft.data(), inRight.data(), inFrames); break;
            case 2: vx::stretcherSetTranspose(s, rate); break;
            default:
                vx::stretcherProcess(s, inLeft.data(), inRight.data(), inFrames, outLeft.data(), outRight.data(),
                                     outFrames);
                break;
        }
        check(vx::stretcherStartLength(s, rate) >= 0);
    }

    // Silence long enough to flush the history and the overlap-add.
    std::fill(inLeft.begin(), inLeft.end(), 0.0f);
    for (int i = 0; i < 6; ++i)
        vx::stretcherProcess(s, inLeft.data(), inLeft.data(), 8192, outLeft.data(), outRight.data(), 4096);
    for (size_t i = 0; i < outLeft.size(); ++i) check(outLeft[i] == 0.0f && outRight[i] == 0.0f);
    return 0;
}
