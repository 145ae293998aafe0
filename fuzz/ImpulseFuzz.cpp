// Impulse responses come from files the person loads: samples of any value
// (NaN, infinities, huge numbers), any length and rate, stand-ins and settings
// reach the impulse-response processor. The first bytes choose the rates,
// settings and block sizes, the rest are the response's samples; nothing may
// read or write outside the buffers, and with finite samples and a response
// the output stays finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/audio/effects/Impulse.h"
#include "core/model/ImpulseLibrary.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    static const double kRates[] = {8000, 22050, 44100, 48000, 96000, 192000, 384000, 11025};
    double sourceRate = kRates[r.byte() % 8];
    double rate = kRates[r.byte() % 8];
    uint8_t standIn = r.byte() % 6;
    float params[5];
    for (float& p : params) {
        int8_t b = int8_t(r.byte());
        p = float(b) * 200.0f;  // far outside every range as well as inside
    }
    uint32_t block = 1 + r.byte() * 4;
    size_t rest = size - r.at;
    std::vector<float> samples(rest / 4);
    if (!samples.empty()) std::memcpy(samples.data(), data + r.at, samples.size() * 4);
    bool finite = true;
    for (float v : samples) finite = finite && std::isfinite(v) && std::fabs(v) < 1e6f;
    vx::ImpulseSource source{};
    source.samples = samples.empty() ? nullptr : samples.data();
    source.frames = uint32_t(samples.size());
    source.rate = sourceRate;
    source.standIn = standIn;
    vx::ProcessorNode* node = vx::createImpulse(nullptr, rate, params, &source);
    if (!node) return 0;
    std::vector<float> left(2048), right(2048);
    for (size_t i = 0; i < left.size(); ++i) left[i] = right[i] = float(std::sin(0.01 * double(i)));
    for (size_t at = 0; at < left.size(); at += block) {
        uint32_t n = uint32_t(left.size() - at < block ? left.size() - at : block);
        float* channels[2] = {left.data() + at, right.data() + at};
        node->process(node->self, channels, 2, n);
    }
    if (finite)
        for (float v : left)
            if (!std::isfinite(v)) std::abort();
    node->setParam(node->self, 1, float(params[0]));
    node->reset(node->self);
    node->destroy(node->self);
    return 0;
}
