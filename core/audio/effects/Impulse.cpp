/*
 * Convolves up to two channels with a fixed response, then filters the wet signal, mixes it with
 * the dry and applies a level. createImpulse zeroes the object, derives the filter and gain values
 * and tries to load the response. If loading fails the node is still returned, but its ready flag
 * stays 0 and impulseProcess leaves the audio as it is. Both convolvers hold the same response and
 * differ only in the channel they run.
 */
#include "core/audio/effects/Impulse.h"

#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Biquad.h"
#include "core/audio/dsp/Convolver.h"
#include "core/audio/effects/Cabinets.h"
#include "core/audio/effects/EffectKit.h"
#include "core/base/Allocator.h"
#include "core/model/ImpulseLibrary.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

enum : u32 { kLevel = 1, kLowCut = 2, kHighCut = 3, kMix = 4 };
// Bounds the dry copy that impulseProcess keeps on the stack, so a block of any size needs no
// allocation.
constexpr u32 kChunk = 128;
constexpr u32 kFade = 64;

struct Impulse {
    ProcessorNode node;
    Allocator* alloc;
    f32 rate;
    f32 params[kImpulseParams];
    u8 ready;
    u32 length;
    Convolver convolvers[2];
    Biquad highPass[2], lowPass[2];
    f32 gain, wet, dry;
};

// Cutoffs are held to 0.45 of the rate, below the half-rate limit of the filters: at 44100 Hz a
// high cut of 19900 becomes 19845. Level is in decibels, so -6 gives a gain of about 0.5.
void configure(Impulse* ir) {
    double rate = ir->rate;
    double high = ir->params[kHighCut];
    if (high > 0.45 * rate) high = 0.45 * rate;
    for (u32 c = 0; c < 2; ++c) {
        ir->highPass[c].highPass(ir->params[kLowCut] < 0.45 * rate ? ir->params[kLowCut] : 0.45 * rate, rate, 1.414);
        ir->lowPass[c].lowPass(high, rate, 1.414);
    }
    ir->gain = f32(plainPow10(double(ir->params[kLevel]) / 20.0));
    ir->wet = ir->params[kMix] / 100.0f;
    ir->dry = 1.0f - ir->wet;
}

// Resamples, cuts, fades and normalises the response, then loads both
// convolvers; the processor stays not ready on any failure.
void loadResponse(Impulse* ir, const ImpulseSource& source) {
    const f32* samples = source.samples;
    u64 count = source.frames;
    double sourceRate = source.rate;
    if (!samples || count == 0) {
        // standIn counts from 1, and 0 or a number past the last cabinet means there is nothing to
        // load.
        if (source.standIn < 1 || source.standIn > kCabinetCount) return;
        unsigned length = 0;
        samples = cabinetResponse(source.standIn - 1u, 0, 1, &length);
        count = length;
        sourceRate = kCabinetRate;
    }
    // Written as a negated comparison so that a NaN rate is refused together with zero and
    // negative ones.
    if (!(sourceRate > 0) || !std::isfinite(sourceRate)) return;
    double step = sourceRate / double(ir->rate);
    // Counts the output samples whose position still falls inside the source. 1000 frames going
    // from 44100 to 48000 Hz have a step of 0.91875, and floor(999 / 0.91875) + 1 is 1088.
    double whole = std::floor(double(count - 1) / step) + 1;
    double most = std::floor(2.0 * double(ir->rate)) + 1;
    u32 n = u32(whole < most ? whole : most);
    auto* buffer = static_cast<f32*>(allocBytes(ir->alloc, u64(n) * sizeof(f32), 16));
    if (!buffer) return;
    double energy = 0;
    for (u32 k = 0; k < n; ++k) {
        double at = double(k) * step;
        u64 i = u64(at);
        double t = at - double(i);
        // Linear interpolation between neighbours, with positions past the end read as 0.
        double a = i < count ? samples[i] : 0.0, b = i + 1 < count ? samples[i + 1] : 0.0;
        f32 v = f32(a + (b - a) * t);
        buffer[k] = v;
        energy += double(v) * double(v);
    }
    // A response that lasts 2 s or more would end abruptly at the cut, so its last 64 samples ramp
    // down to exactly 0. The energy is summed again because the fade changes it.
    if (n > kFade - 1 && (n == Convolver::kNearTaps || double(count) >= 2.0 * sourceRate)) {
        for (u32 j = 0; j < kFade; ++j) buffer[n - 1 - j] *= f32(j) / f32(kFade);
        energy = 0;
        for (u32 k = 0; k < n; ++k) energy += double(buffer[k]) * double(buffer[k]);
    }
    // Scaled in double: a response of denormal-sized samples would need a
    // factor beyond single precision's range.
    double scale = energy > 0 ? 1.0 / std::sqrt(energy) : 1.0;
    // Samples 3 and 4 have energy 25 and become 0.6 and 0.8. A silent response has no energy to
    // divide by and keeps a scale of 1.
    for (u32 k = 0; k < n; ++k) buffer[k] = f32(double(buffer[k]) * scale);
    bool made = ir->convolvers[0].init(ir->alloc, buffer, n);
    made = made && ir->convolvers[1].init(ir->alloc, buffer, n);
    // Ready needs both convolvers, so a failure in the second one also leaves the first unused
    // until destruction.
    ir->ready = made ? 1 : 0;
    ir->length = made ? n : 0;
    // The buffer goes away here on success and failure alike, so a convolver must not keep a
    // pointer into it.
    freeBytes(ir->alloc, buffer, u64(n) * sizeof(f32));
}

void impulseProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    auto* ir = static_cast<Impulse*>(self);
    if (!ir->ready) return;
    u32 count = channelCount < 2 ? channelCount : 2;
    bool lowCut = ir->params[kLowCut] > 20.5f;
    bool highCut = ir->params[kHighCut] < 19999.0f;
    for (u32 c = 0; c < count; ++c) {
        f32* x = channels[c];
        f32 dry[kChunk];
        for (u32 at = 0; at < frames; at += kChunk) {
            u32 chunk = frames - at < kChunk ? frames - at : kChunk;
            // The convolver overwrites its input in place, so the dry signal has to be saved
            // first.
            std::memcpy(dry, x + at, chunk * sizeof(f32));
            ir->convolvers[c].process(x + at, chunk);
            for (u32 i = 0; i < chunk; ++i) {
                f32 wet = x[at + i];
                if (lowCut) wet = ir->highPass[c].run(wet);
                if (highCut) wet = ir->lowPass[c].run(wet);
                // The level scales the finished mix, dry part included.
                x[at + i] = (wet * ir->wet + dry[i] * ir->dry) * ir->gain;
            }
        }
        ir->highPass[c].guardDenormals();
        ir->lowPass[c].guardDenormals();
    }
}

void impulseSetParam(void* self, u32 index, f32 value) {
    auto* ir = static_cast<Impulse*>(self);
    // Index 0 is refused too: neither configure nor impulseProcess reads that parameter, and the
    // response stays as loaded at creation.
    if (index < kLevel || index >= kImpulseParams) return;
    setParamOf<Impulse, kProcessorImpulse, kImpulseParams>(self, index, value);
    configure(ir);
}

void impulseReset(void* self) {
    auto* ir = static_cast<Impulse*>(self);
    for (u32 c = 0; c < 2; ++c) {
        ir->convolvers[c].reset();
        ir->highPass[c].z1 = ir->highPass[c].z2 = 0;
        ir->lowPass[c].z1 = ir->lowPass[c].z2 = 0;
    }
}

void impulseDestroy(void* self) {
    auto* ir = static_cast<Impulse*>(self);
    // The convolvers live inside the block freed next, so they must be released first. This also
    // runs when no response was loaded.
    for (Convolver& c : ir->convolvers) c.destroy();
    freeBytes(ir->alloc, ir, sizeof(Impulse));
}

}  // namespace

ProcessorNode* createImpulse(Allocator* alloc, double rate, const f32* params, const ImpulseSource* source) {
    alloc = orDefault(alloc);
    auto* ir = static_cast<Impulse*>(allocBytes(alloc, sizeof(Impulse), 16));
    if (!ir) return nullptr;
    std::memset(static_cast<void*>(ir), 0, sizeof(Impulse));
    ir->alloc = alloc;
    ir->rate = f32(rate);
    clampInto(ir->params, params, kProcessorImpulse, kImpulseParams);
    configure(ir);
    if (source) loadResponse(ir, *source);
    ir->node.self = ir;
    ir->node.type = kProcessorImpulse;
    ir->node.latency = 0;
    ir->node.process = impulseProcess;
    ir->node.setParam = impulseSetParam;
    ir->node.reset = impulseReset;
    ir->node.destroy = impulseDestroy;
    return &ir->node;
}

// The node must come from createImpulse, since self is cast without checking the type.
bool impulseReady(const ProcessorNode* node) { return node && static_cast<const Impulse*>(node->self)->ready; }

u32 impulseLength(const ProcessorNode* node) { return node ? static_cast<const Impulse*>(node->self)->length : 0; }

}  // namespace vx
