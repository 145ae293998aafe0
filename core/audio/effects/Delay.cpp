/*
 * Runs a two-line feedback delay whose echoes pass a low-pass and a high-pass on their way back
 * into the lines. createDelay and delaySetParam call configure, which turns the parameters into
 * filter designs and a target time in samples; delayProcess then glides the current time toward
 * that target. Filter states, write positions and the gliding time persist between blocks in the
 * Delay object.
 */
#include <cmath>

#include "core/audio/dsp/Blocks.h"
#include "core/audio/effects/EffectKit.h"
#include "core/audio/effects/Effects.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

constexpr u32 kParams = 7;  // time, feedback, mix, tone, lowcut, pingpong, dry

struct Delay {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[kParams];
    f32* memory;
    u32 memoryLength;
    u32 silent;
    Line lines[2];
    Biquad tone[2];
    Biquad lowCut[2];
    f32 current;
    f32 target;
};

// Sets target but not current, so a new time is approached gradually; 250 ms at 48 kHz gives 12000
// samples.
void configure(Delay* d) {
    d->target = d->params[0] * 0.001f * d->rate;
    for (u32 c = 0; c < 2; ++c) {
        d->tone[c].lowPass(belowNyquist(d->params[3], d->rate), d->rate, 1.2);
        d->lowCut[c].highPass(belowNyquist(d->params[4], d->rate), d->rate, 1.2);
    }
}

void delayProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Delay* d = static_cast<Delay*>(self);
    if (channelCount == 0) return;
    f32* left = channels[0];
    f32* right = channelCount > 1 ? channels[1] : nullptr;
    const f32* rightIn = right ? right : left;
    // The limit is sixty seconds of frames, 2880000 at 48 kHz. A skipped block also leaves the
    // lines and the time glide standing still.
    if (skipSilence(left, rightIn, frames, &d->silent, u32(60.0 * d->rate))) return;
    const float k = float(onePoleOfSeconds(0.05, d->rate));
    const float feedback = d->params[1] / 100.0f, mix = d->params[2] / 100.0f;
    const float dry = d->params[6] >= 0.5f ? 1.0f : 0.0f;
    const bool pingPong = d->params[5] >= 0.5f;
    // The loop's state in locals: writes into the lines could otherwise alias
    // the filters and the smoothed time.
    Line lines[2] = {d->lines[0], d->lines[1]};
    Biquad tone[2] = {d->tone[0], d->tone[1]}, lowCut[2] = {d->lowCut[0], d->lowCut[1]};
    float current = d->current;
    const float target = d->target;
    for (u32 i = 0; i < frames; ++i) {
        current += (target - current) * (1.0f - k);
        // Both inputs are read before either output is stored, since rightIn is the left buffer
        // when there is one channel.
        float inL = left[i], inR = rightIn[i];
        float dL = lines[0].read(current), dR = lines[1].read(current);
        float fbL = feedback * lowCut[0].run(tone[0].run(dL));
        float fbR = feedback * lowCut[1].run(tone[1].run(dR));
        flushTiny(fbL);  // no denormal ever circulates in the lines
        flushTiny(fbR);
        if (pingPong) {
            lines[0].write((inL + inR) * 0.5f + fbR);
            lines[1].write(fbL);
        } else {
            lines[0].write(inL + fbL);
            lines[1].write(inR + fbR);
        }
        left[i] = inL * dry + dL * mix;
        if (right) right[i] = inR * dry + dR * mix;
    }
    d->current = current;
    for (u32 c = 0; c < 2; ++c) {
        d->lines[c] = lines[c];
        d->tone[c] = tone[c];
        d->lowCut[c] = lowCut[c];
        d->tone[c].guardDenormals();
        d->lowCut[c].guardDenormals();
    }
}

void delaySetParam(void* self, u32 index, f32 value) {
    if (index >= kParams) return;
    setParamOf<Delay, kProcessorDelay, kParams>(self, index, value);
    configure(static_cast<Delay*>(self));
}

void delayReset(void* self) {
    Delay* d = static_cast<Delay*>(self);
    zeroBytes(d->memory, u64(d->memoryLength) * sizeof(f32));
    for (u32 c = 0; c < 2; ++c) {
        d->tone[c].z1 = d->tone[c].z2 = 0;
        d->lowCut[c].z1 = d->lowCut[c].z2 = 0;
        d->lines[c].writeIndex = 0;
    }
    d->silent = 0;
    d->current = d->target;
}

}  // namespace

ProcessorNode* createDelay(Allocator* alloc, double rate, const f32* params) {
    Delay* d = makeEffect<Delay>(alloc, rate, kProcessorDelay, params, delayProcess, delaySetParam, delayReset,
                                 freeWithMemory<Delay>);
    if (!d) return nullptr;
    u32 line = u32(2.0f * d->rate) + 4;
    // takeMemory has already freed d when it fails, so d must not be touched or freed again here.
    if (!takeMemory(d, 2 * line)) return nullptr;
    d->lines[0] = {d->memory, line, 0};
    d->lines[1] = {d->memory + line, line, 0};
    configure(d);
    // Needs configure first; starting from the zero-filled 0 would make the first echoes sweep.
    d->current = d->target;
    return &d->head;
}

}  // namespace vx
