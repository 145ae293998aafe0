/*
 * Turns one or two channels into a stereo reverb tail. Each frame passes through a predelay and
 * four diffusers per side, then into eight delay lines that feed back into one another, and the
 * filtered result is mixed over the input. That result also fills a pitch-shifting line whose
 * output re-enters the network on the next frame. createHall sizes the lines and must run
 * configure before the first block. After that, hallProcess reads some parameters directly and
 * takes the line delays, gains and damping from configure.
 */
#include <cmath>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Blocks.h"
#include "core/audio/effects/EffectKit.h"
#include "core/audio/effects/Effects.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

constexpr float kTwoPi = 6.283185307179586f;
constexpr float kPi = 3.14159265358979f;
// Diffuser delays in ms (left; the right uses them times 1.13) and the line
// lengths that hold them, in seconds.
constexpr float kDiffuserMs[4] = {4.77f, 3.59f, 12.73f, 9.30f};
constexpr double kDiffuserRoom[4] = {0.005724, 0.004308, 0.015276, 0.011160};
constexpr float kModulationHz[4] = {0.31f, 0.43f, 0.57f, 0.71f};

// decay, size, predelay, damping, modulation, shimmer, mix, dry
struct Hall {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[8];
    f32* memory;
    u32 memoryLength;
    u32 silent;
    Line network[8];
    Line diffusers[2][4];
    Line predelay[2];
    Line shimmer;
    f32 damp[8];
    f32 gains[8];
    f32 delays[8];
    f32 phases[4];
    f32 dampCoefficient;
    f32 shimmerRead;
    f32 shimmerSmooth;
    f32 lowCut[2];
};

void configure(Hall* h) {
    double s = h->params[1] * 1.3 / 100.0 + 0.35;
    for (u32 i = 0; i < 8; ++i) {
        h->delays[i] = f32(kLineMs[i] * s * 0.001 * h->rate);
        h->gains[i] = f32(plainPow10(-3.0 * h->delays[i] / (double(h->params[0]) * h->rate)));
    }
    h->dampCoefficient = f32(1.0 - onePoleOfHz(h->params[3], h->rate));
}

void hallProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Hall* h = static_cast<Hall*>(self);
    if (channelCount == 0) return;
    f32* left = channels[0];
    f32* right = channelCount > 1 ? channels[1] : nullptr;
    const f32* rightIn = right ? right : left;
    const float fs = h->rate;
    // The time input must stay silent before work stops grows with decay and shimmer, since
    // shimmer feeds the tail again. A 2 s decay with shimmer at 100 gives (2 + 1) * 2 + 1 = 7 s.
    double limitSeconds = (h->params[5] / 50.0 + 1.0) * h->params[0] + 1.0;
    if (skipSilence(left, rightIn, frames, &h->silent, u32(limitSeconds * fs))) return;
    const float dry = h->params[7] >= 0.5f ? 1.0f : 0.0f, mix = h->params[6] / 100.0f;
    const float P = h->params[2] * 0.001f * fs, M = h->params[4] / 100.0f * 0.0012f * fs;
    const float S = h->params[5] / 100.0f * 0.55f, W = 0.06f * fs;
    float increments[4];
    for (u32 i = 0; i < 4; ++i) increments[i] = kModulationHz[i] / fs;
    const float c = float(1.0 - onePoleOfHz(90.0, fs));
    float diffuserDelay[2][4];
    for (u32 i = 0; i < 4; ++i) {
        diffuserDelay[0][i] = kDiffuserMs[i] * 0.001f * fs;
        diffuserDelay[1][i] = kDiffuserMs[i] * 1.13f * 0.001f * fs;
    }
    for (u32 n = 0; n < frames; ++n) {
        float in[2] = {left[n], rightIn[n]};
        float x[2];
        for (u32 side = 0; side < 2; ++side) {
            h->predelay[side].write(in[side]);
            x[side] = P > 0.5f ? h->predelay[side].read(P) : in[side];
            for (u32 i = 0; i < 4; ++i) {
                Line& line = h->diffusers[side][i];
                // An all-pass stage: the delayed value is read before the new one is written, and
                // the 0.6 that feeds back is matched by the -0.6 that feeds forward. It smears
                // transients while leaving the level of each frequency alone.
                float v = line.read(diffuserDelay[side][i]);
                float w = x[side] + 0.6f * v;
                // Decaying loops are cut to zero before the subnormal range,
                // where every later pass of them would run slowly.
                line.write(w > -1e-20f && w < 1e-20f ? 0.0f : w);
                x[side] = v - 0.6f * w;
            }
        }
        float f = 0;
        if (S > 0) {
            float p = h->shimmerRead;
            // Two read points sit half a window apart. Each moves one sample nearer the write
            // point per frame while the line itself advances by one, so the sound is read at
            // double speed, an octave up.
            float q = p + W * 0.5f;
            if (q >= W) q -= W;
            float a = h->shimmer.read(p + 1.0f), b = h->shimmer.read(q + 1.0f);
            // The squared sines of the two points add up to 1, and each is 0 where its point jumps
            // across the window, which hides the jump.
            float sa = plainSine(kPi * p / W), sb = plainSine(kPi * q / W);
            float out = a * sa * sa + b * sb * sb;
            p -= 1.0f;
            if (p < 0) p += W;
            h->shimmerRead = p;
            h->shimmerSmooth += (out - h->shimmerSmooth) * 0.35f;
            // tanh keeps the returned shimmer within 0.5 either way, so this second loop cannot
            // grow without limit.
            f = plainTanh(h->shimmerSmooth * S) * 0.5f;
        }
        float o[8];
        float sum = 0;
        for (u32 i = 0; i < 8; ++i) {
            float d = h->delays[i];
            if (i < 4) {
                // Only the first four lines are modulated. The swing reaches 1.2 ms at full
                // modulation, which the 3 ms of spare length in createHall has to cover.
                d += plainSine(kTwoPi * h->phases[i]) * M;
                h->phases[i] += increments[i];
                if (h->phases[i] >= 1.0f) h->phases[i] -= 1.0f;
            }
            float v = h->network[i].read(d);
            h->damp[i] += (v - h->damp[i]) * h->dampCoefficient;
            o[i] = h->damp[i] * h->gains[i];
            sum += o[i];
        }
        // Writing waits until all eight outputs are known, since each line receives its own output
        // less a quarter of their sum. For eight lines that mix preserves energy, so decay comes
        // from the gains and damping alone. Even lines take the left input, odd lines the right.
        for (u32 i = 0; i < 8; ++i) {
            float w = o[i] - 0.25f * sum + 0.5f * x[i & 1] + f;
            h->network[i].write(w > -1e-20f && w < 1e-20f ? 0.0f : w);
        }
        float wetL = 0.6f * (o[0] - o[2] + o[4] - o[6]) + 0.15f * (o[1] + o[5]);
        float wetR = 0.6f * (o[1] - o[3] + o[5] - o[7]) + 0.15f * (o[0] + o[4]);
        h->lowCut[0] += (wetL - h->lowCut[0]) * c;
        h->lowCut[1] += (wetR - h->lowCut[1]) * c;
        // Subtracting 70% of a 90 Hz low-pass thins the bass without removing it: a constant
        // offset keeps 30% of its level.
        float yL = wetL - 0.7f * h->lowCut[0], yR = wetR - 0.7f * h->lowCut[1];
        // Written even when shimmer is off, so that turning it up finds recent sound in the line.
        h->shimmer.write((yL + yR) * 0.5f);
        left[n] = in[0] * dry + yL * mix;
        if (right) right[n] = in[1] * dry + yR * mix;
    }
    for (f32& s : h->damp) flushTiny(s);
    flushTiny(h->shimmerSmooth);
    flushTiny(h->lowCut[0]);
    flushTiny(h->lowCut[1]);
}

void hallSetParam(void* self, u32 index, f32 value) {
    if (index >= 8) return;
    setParamOf<Hall, kProcessorHall, 8>(self, index, value);
    configure(static_cast<Hall*>(self));
}

void hallReset(void* self) {
    Hall* h = static_cast<Hall*>(self);
    zeroBytes(h->memory, u64(h->memoryLength) * sizeof(f32));
    for (f32& s : h->damp) s = 0;
    h->shimmerSmooth = 0;
    h->lowCut[0] = h->lowCut[1] = 0;
    h->silent = 0;
}

}  // namespace

ProcessorNode* createHall(Allocator* alloc, double rate, const f32* params) {
    Hall* h = makeEffect<Hall>(alloc, rate, kProcessorHall, params, hallProcess, hallSetParam, hallReset,
                               freeWithMemory<Hall>);
    if (!h) return nullptr;
    const double fs = h->rate;
    u32 lengths[8 + 8 + 2 + 1];
    u32 n = 0;
    // 1.65 is the largest scale configure produces at size 100 (1.3 + 0.35). Raising that scale
    // means raising this factor too.
    for (u32 i = 0; i < 8; ++i) lengths[n++] = u32((kLineMs[i] * 1.65 + 3.0) * 0.001 * fs) + 4;
    for (u32 side = 0; side < 2; ++side)
        for (u32 i = 0; i < 4; ++i) lengths[n++] = u32(fs * kDiffuserRoom[i]) + 4;
    lengths[n++] = u32(0.25 * fs) + 4;
    lengths[n++] = u32(0.25 * fs) + 4;
    lengths[n++] = u32(0.06 * fs) + 8;
    u32 total = 0;
    for (u32 length : lengths) total += length;
    if (!takeMemory(h, total)) return nullptr;
    // The order here must match the order in which lengths was filled: network, diffusers,
    // predelays, shimmer. Otherwise a line gets another line's length.
    Line* lines[8 + 8 + 2 + 1];
    n = 0;
    for (Line& line : h->network) lines[n++] = &line;
    for (auto& side : h->diffusers)
        for (Line& line : side) lines[n++] = &line;
    lines[n++] = &h->predelay[0];
    lines[n++] = &h->predelay[1];
    lines[n++] = &h->shimmer;
    f32* at = h->memory;
    for (u32 i = 0; i < n; ++i) {
        *lines[i] = {at, lengths[i], 0};
        at += lengths[i];
    }
    // Starting a quarter cycle apart keeps the four modulated lines from swinging together.
    for (u32 i = 0; i < 4; ++i) h->phases[i] = 0.25f * float(i);
    configure(h);
    return &h->head;
}

}  // namespace vx
