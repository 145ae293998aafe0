/*
 * Implements the oscillator, parameter clamping and silence counting that effects share. For an
 * oscillator, begin gives a block's increment, value reads the shape at the current phase and step
 * advances it after the frame. Both public clamp functions go through clampAll and differ in
 * whether choices are rounded.
 */
#include "core/audio/effects/EffectKit.h"

#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Noise.h"
#include "core/model/Processors.h"

namespace vx {

float Lfo::begin(const SongPosition* position, float rateHz, u32 sync, float sampleRate) {
    // This also keeps the index inside kBeats and its zero entry out of the divisions below.
    if (sync == 0 || sync > 9) return rateHz / sampleRate;
    double beats = kBeats[sync];
    double tempo = positionTempo(position);
    if (position && position->playing && position->gridCounter != gridCounter) {
        gridCounter = position->gridCounter;
        double cycles = position->beats / beats;
        // With a cycle of 2 beats, beat 5 is 2.5 cycles in, so the phase becomes 0.5.
        phase = float(cycles - std::floor(cycles));
    }
    return float(tempo / 60.0 / beats / double(sampleRate));
}

void Lfo::step(float increment) {
    phase += increment;
    if (phase >= 1.0f) {
        // floor removes several whole cycles at once, 3.2 becoming 0.2, while random is renewed
        // just once.
        phase -= std::floor(phase);
        random = noiseStep(&seed);
    }
}

float Lfo::value(u32 shape) const {
    switch (shape) {
        case kLfoSine: return plainSine(6.283185307179586f * phase);
        case kLfoTriangle: return 1.0f - 4.0f * std::fabs(phase - 0.5f);
        case kLfoSawUp: return 2.0f * phase - 1.0f;
        case kLfoSawDown: return 1.0f - 2.0f * phase;
        case kLfoSquare: return phase < 0.5f ? 1.0f : -1.0f;
        case kLfoRandom: return random;
        default: return 0;
    }
}

namespace {

f32 clampOne(const ProcessorParam& param, f32 given, bool round) {
    // This comes before the range checks because NaN would fail both comparisons and pass through
    // unclamped.
    f32 x = std::isfinite(given) ? given : param.defaultValue;
    if (x < param.minimum) x = param.minimum;
    if (x > param.maximum) x = param.maximum;
    if (round && param.whole()) x = std::floor(x + 0.5f);
    return x;
}

void clampAll(f32* dst, const f32* src, u32 type, u32 count, bool round) {
    for (u32 i = 0; i < count; ++i) {
        const ProcessorParam* param = processorParam(type, i);
        dst[i] = !param ? 0.0f : src ? clampOne(*param, src[i], round) : param->defaultValue;
    }
}

}  // namespace

void zeroBytes(void* pointer, u64 count) { std::memset(pointer, 0, count); }

bool skipSilence(const f32* left, const f32* right, u32 frames, u32* silent, u32 limit) {
    for (u32 i = 0; i < frames; ++i) {
        if (left[i] != 0.0f || right[i] != 0.0f) {
            *silent = 0;
            return false;
        }
    }
    u32 before = *silent;
    *silent = before + frames > limit || before + frames < before ? limit : before + frames;
    // Testing the old count lets the block that reaches the limit still be processed: with a limit
    // of 1000 and blocks of 400, the fourth silent block is the first one skipped.
    return before >= limit;
}

void clampParams(f32* dst, const f32* src, u32 type, u32 count) { clampAll(dst, src, type, count, true); }
void clampInto(f32* dst, const f32* src, u32 type, u32 count) { clampAll(dst, src, type, count, false); }

}  // namespace vx
