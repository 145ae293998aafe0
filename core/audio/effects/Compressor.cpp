#include <cmath>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/ApproxMany.h"
#include "core/audio/dsp/PeakLimiter.h"
#include "core/audio/effects/EffectKit.h"
#include "core/audio/effects/Effects.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

struct Compressor {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[7];  // threshold, ratio, attack, release, makeup, ceiling, truepeak
    f32 threshold, slope, makeup, ceiling, attack, release, limiterRelease;
    f32 quiet;  // a peak (with its 1e-9) below this is surely 3 dB under the threshold
    f32 reduction;  // smoothed gain reduction in dB
    f32 limiter;    // limiter gain
    bool truePeak;  // the limiter holds the true peak (fixed when made)
    PeakLimiter peaks;
};

void configure(Compressor* c) {
    double fs = c->rate;
    c->threshold = c->params[0];
    c->slope = 1.0f - 1.0f / c->params[1];
    c->makeup = f32(plainPow10(c->params[4] / 20.0));
    c->ceiling = f32(plainPow10(c->params[5] / 20.0));
    c->attack = f32(1.0 - plainExp(-1.0 / (c->params[2] * 0.001 * fs)));
    c->release = f32(1.0 - plainExp(-1.0 / (0.001 * c->params[3] * fs)));
    c->limiterRelease = f32(1.0 - plainExp(-1.0 / (0.06 * fs)));
    // The knee starts 3 dB under the threshold; a margin far wider than the
    // logarithm's and the float sum's rounding keeps every level below it
    // giving the same zero target it would through the logarithm.
    c->quiet = f32(plainPow10((double(c->threshold) - 3.0) / 20.0) * (1.0 - 1e-3));
}

// Most of a track's frames sit well under the knee, where the target is 0
// whatever the exact level: their logarithms are not needed. A NaN fails the
// test and takes the logarithm's way.
bool underKnee(const f32* peak, u32 n, f32 quiet) {
    bool under = true;
    for (u32 j = 0; j < n; ++j) under &= peak[j] + 1e-9f < quiet;
    return under;
}

// A reduction under 1e-7 dB makes a power 10^(-v/20) within 1.2e-8 of 1,
// which rounds to exactly 1 as a float (the step below 1 is 6e-8): the gain
// is the makeup itself, bit for bit.
bool releasedFully(const f32* reduction, u32 n) {
    bool released = true;
    for (u32 j = 0; j < n; ++j) released &= reduction[j] >= 0.0f && reduction[j] < 1e-7f;
    return released;
}

// Frames worked per pass: the level's logarithms and the gains' powers are
// taken for a run of frames at once, two at a time, between the passes that
// must go frame by frame.
constexpr u32 kRun = 64;

// Whether all `n` values hold the same bits.
bool allSame(const f32* x, u32 n) {
    for (u32 j = 1; j < n; ++j)
        if (bitsOf(x[j]) != bitsOf(x[0])) return false;
    return true;
}

// The gain reduction, in dB, that a level `o` dB over the threshold asks
// for: none 3 dB under it, the full slope 3 dB over it, a quadratic knee
// between.
float targetOf(float o, float slope) {
    return o <= -3.0f ? 0.0f : o >= 3.0f ? slope * o : slope * (o + 3.0f) * (o + 3.0f) / 12.0f;
}

// One frame's smoothing of the reduction `v` towards `target`.
float smoothStep(float v, float target, float attack, float release) {
    return v + (target - v) * (target > v ? attack : release);
}

void compressorProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Compressor* c = static_cast<Compressor*>(self);
    if (channelCount == 0) return;
    f32* left = channels[0];
    f32* right = channelCount > 1 ? channels[1] : nullptr;
    const float threshold = c->threshold, slope = c->slope, makeup = c->makeup, ceiling = c->ceiling;
    const float attack = c->attack, release = c->release, limiterRelease = c->limiterRelease;
    float v = c->reduction, h = c->limiter;
    // A smoothing step is a pure function of its target and the reduction it
    // starts from, so a step repeating the previous one's inputs bit for bit
    // (silence, a settled reduction) reuses its answer.
    u32 targetBits = 0, vInBits = 0;
    float vOut = 0;
    bool haveStep = false;
    for (u32 at = 0; at < frames;) {
        const u32 n = frames - at < kRun ? frames - at : kRun;
        // A reduction this small already leaves the gain at its makeup alone
        // (see releasedFully); it stops here rather than decaying on through
        // subnormal numbers, which cost many times as much to step where
        // they are not flushed.
        if (std::fabs(v) < 1e-20f) v = 0.0f;
        f32 peak[kRun], over[kRun], reduction[kRun], gain[kRun];
        f64 wide[kRun];
        for (u32 j = 0; j < n; ++j) {
            float l = left[at + j], r = right ? right[at + j] : l;
            peak[j] = std::fmax(std::fabs(l), std::fabs(r));
        }
        // over = 20·log10(peak + 1e-9) − threshold, as plainLog10's float
        // form takes it.
        if (underKnee(peak, n, c->quiet)) {
            for (u32 j = 0; j < n; ++j) over[j] = -3.0f;
        } else if (allSame(peak, n)) {
            float o = 20.0f * plainLog10(peak[0] + 1e-9f) - threshold;
            for (u32 j = 0; j < n; ++j) over[j] = o;
        } else {
            for (u32 j = 0; j < n; ++j) wide[j] = f64(peak[j] + 1e-9f);
            plainLogMany(wide, wide, n);
            for (u32 j = 0; j < n; ++j) over[j] = 20.0f * f32(wide[j] * 0.43429448190325182765) - threshold;
        }
        f32 target[kRun];
        for (u32 j = 0; j < n; ++j) target[j] = targetOf(over[j], slope);
        // When every target of the run holds the same bits and one step
        // leaves the reduction's bits as they are (silence, a settled level),
        // every step of the run does.
        if (allSame(target, n) && bitsOf(smoothStep(v, target[0], attack, release)) == bitsOf(v)) {
            for (u32 j = 0; j < n; ++j) reduction[j] = v;
        } else {
            for (u32 j = 0; j < n; ++j) {
                if (!haveStep || bitsOf(target[j]) != targetBits || bitsOf(v) != vInBits) {
                    targetBits = bitsOf(target[j]);
                    vInBits = bitsOf(v);
                    vOut = smoothStep(v, target[j], attack, release);
                    haveStep = true;
                }
                v = vOut;
                reduction[j] = v;
            }
        }
        // gain = 10^(−v/20) · makeup, as plainPow10's float form takes it.
        if (allSame(reduction, n)) {
            float g = plainPow10(-reduction[0] / 20.0f) * makeup;
            for (u32 j = 0; j < n; ++j) gain[j] = g;
        } else if (releasedFully(reduction, n)) {
            for (u32 j = 0; j < n; ++j) gain[j] = makeup;
        } else {
            for (u32 j = 0; j < n; ++j) wide[j] = f64(-reduction[j] / 20.0f) * 2.30258509299404568402;
            plainExpMany(wide, wide, n);
            for (u32 j = 0; j < n; ++j) gain[j] = f32(wide[j]) * makeup;
        }
        if (c->truePeak) {
            for (u32 j = 0; j < n; ++j) {
                left[at + j] *= gain[j];
                if (right) right[at + j] *= gain[j];
            }
            at += n;
            continue;
        }
        // The limiter's recovery step from `h` may give `h` again (at 1, or
        // just under it where the step rounds away): then, while no frame's
        // level goes over the ceiling, it holds `h` through the run and the
        // frames need no chain from one to the next.
        if (bitsOf(h + (1.0f - h) * limiterRelease) == bitsOf(h)) {
            bool within = true;
            for (u32 j = 0; j < n; ++j) within &= !(peak[j] * gain[j] * h > ceiling);
            if (within) {
                for (u32 j = 0; j < n; ++j) left[at + j] = left[at + j] * gain[j] * h;
                if (right)
                    for (u32 j = 0; j < n; ++j) right[at + j] = right[at + j] * gain[j] * h;
                at += n;
                continue;
            }
        }
        for (u32 j = 0; j < n; ++j) {
            float l = left[at + j], r = right ? right[at + j] : l;
            float w = gain[j];
            // The limiter recovers towards 1 first and is then held to the
            // ceiling, so the recovery step itself can never carry a peak
            // over it.
            float level = peak[j] * w;
            h = h + (1.0f - h) * limiterRelease;
            if (level * h > ceiling) h = ceiling / level;
            left[at + j] = l * w * h;
            if (right) right[at + j] = r * w * h;
        }
        at += n;
    }
    if (c->truePeak) peakLimiterRun(&c->peaks, left, right, frames, c->ceiling, c->limiterRelease);
    if (!std::isfinite(v)) v = 0;  // a non-finite input sample must not stick
    if (!std::isfinite(h)) h = 1;
    c->reduction = v;
    c->limiter = h;
}

void compressorSetParam(void* self, u32 index, f32 value) {
    if (!std::isfinite(value)) return;  // kept, not turned into the default
    setParamOf<Compressor, kProcessorCompressor, 7>(self, index, value);
    configure(static_cast<Compressor*>(self));
}

void compressorReset(void* self) {
    Compressor* c = static_cast<Compressor*>(self);
    c->reduction = 0;
    c->limiter = 1;
    if (c->truePeak) peakLimiterReset(&c->peaks);
}

f32 compressorReading(void* self) { return static_cast<Compressor*>(self)->reduction; }

}  // namespace

ProcessorNode* createCompressor(Allocator* alloc, double rate, const f32* params) {
    Compressor* c = makeEffect<Compressor>(alloc, rate, kProcessorCompressor, params, compressorProcess,
                                           compressorSetParam, compressorReset, freeOf<Compressor>);
    if (!c) return nullptr;
    configure(c);
    c->limiter = 1;
    c->truePeak = c->params[kCompressorTruePeak] >= 0.5f;
    if (c->truePeak) {
        peakLimiterInit(&c->peaks);
        c->head.latency = PeakLimiter::kLatency;
    }
    c->head.reading = compressorReading;
    return &c->head;
}

}  // namespace vx
