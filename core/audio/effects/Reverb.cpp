#include <cmath>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Simd.h"
#include "core/audio/effects/EffectKit.h"
#include "core/audio/effects/Effects.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

// Network and allpass lengths in samples at 48 kHz.
constexpr u32 kNetworkLengths[8] = {1051, 1277, 1493, 1741, 1973, 2239, 2521, 2819};
constexpr u32 kAllpassLengths[4] = {142, 107, 379, 277};

struct Slice {
    u32 start;
    u32 length;
    u32 position;
};

struct Reverb {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[6];  // mix, decay, damping, predelay, lowcut, dry
    f32 wet;
    f32* memory;
    u32 memoryLength;
    Slice lines[8];
    f32 gains[8];
    f32 damp[8];
    Slice allpasses[4];
    f32 dampCoefficient;
    u32 predelay;
    Slice ring;
    Biquad lowCut;
    u32 silent;
    u32 longest;      // the longest slice, in frames
    u32 quietWrites;  // frames since the network last stored anything but +0
};

u32 scaled(u32 length, f32 rate) { return u32(std::floor(double(length) * double(rate) / 48000.0)) + 1; }

void configure(Reverb* r) {
    r->wet = r->params[0] / 100.0f;
    for (u32 k = 0; k < 8; ++k)
        r->gains[k] = f32(plainPow10(-3.0 * r->lines[k].length / (double(r->params[1]) * r->rate)));
    r->dampCoefficient = r->params[2] * 0.07f + 0.05f;
    u32 p = u32(double(r->params[3]) * 0.001 * r->rate);
    r->predelay = p < r->ring.length - 1 ? p : r->ring.length - 1;
    r->lowCut.highPass(belowNyquist(r->params[4], r->rate), r->rate, 1.414);
}

// The whole feedback network for one run of `n` frames in which no delay
// position wraps: every position is a plain pointer that only moves forward,
// and the state lives in locals (the network's stores into delay memory would
// otherwise force the object's fields to be read again after each one).
struct Network {
    f32* line[8];
    f32* allpass[4];
    f32* ringWrite;
    const f32* ringRead;  // null without a predelay
    float damp[8];
    float gains[8];
    Biquad lowCut;
    u32 written;  // every stored value's bits, or-ed together
};

// Frames worked a stage at a time.
constexpr u32 kStageRun = 64;

// Within a run in which no position wraps, frame i reads and writes only
// element i of each allpass and line, and its allpass chain starts afresh
// from its own input; only the input filter and the lines' damping carry a
// state from frame to frame. So the network goes a stage at a time over up
// to 64 frames: the input filter beside each line's damping, the predelay,
// each allpass, then the feedback and the outputs. Every value is made by the
// same operations in the same order as frame by frame, so the bits are the
// same, while the stages without a carried state run four frames (eight with
// AVX) to an instruction. The input is read before any output of the run is
// written (they may share memory).
__attribute__((always_inline)) inline void runStages(Network& net, const f32* leftIn, const f32* rightIn, f32* left,
                                                     f32* right, u32 n, float d, float wet, float keep) {
    float x[kStageRun], m[kStageRun], y[8][kStageRun];
    // The input filter and the lines' damping in one pass: the damping reads
    // only what the lines held before the run, so the two recursions are
    // independent and run side by side. The eight dampings go four lines to
    // a register, four frames at a time turned from the lines' rows into
    // columns and back.
    {
        Biquad lowCut = net.lowCut;
        const f32* line[8];
        for (u32 k = 0; k < 8; ++k) line[k] = net.line[k];
        __m128 damp[2], gains[2];
        for (u32 g = 0; g < 2; ++g) {
            damp[g] = _mm_loadu_ps(net.damp + 4 * g);
            gains[g] = _mm_loadu_ps(net.gains + 4 * g);
        }
        const __m128 keeps = _mm_set1_ps(keep);
        u32 i = 0;
        for (; i + 4 <= n; i += 4) {
            for (u32 g = 0; g < 2; ++g) {
                __m128 c0 = _mm_loadu_ps(line[4 * g] + i), c1 = _mm_loadu_ps(line[4 * g + 1] + i);
                __m128 c2 = _mm_loadu_ps(line[4 * g + 2] + i), c3 = _mm_loadu_ps(line[4 * g + 3] + i);
                _MM_TRANSPOSE4_PS(c0, c1, c2, c3);  // c_j: the four lines at frame i + j
                __m128 column[4] = {c0, c1, c2, c3};
                for (__m128& v : column) {
                    damp[g] = _mm_add_ps(damp[g], _mm_mul_ps(_mm_sub_ps(v, damp[g]), keeps));
                    v = _mm_mul_ps(damp[g], gains[g]);
                }
                _MM_TRANSPOSE4_PS(column[0], column[1], column[2], column[3]);
                for (u32 k = 0; k < 4; ++k) _mm_storeu_ps(y[4 * g + k] + i, column[k]);
            }
            for (u32 j = i; j < i + 4; ++j) x[j] = lowCut.run((leftIn[j] + rightIn[j]) * 0.5f);
        }
        alignas(16) float lanes[8];
        _mm_store_ps(lanes, damp[0]);
        _mm_store_ps(lanes + 4, damp[1]);
        for (; i < n; ++i) {
            for (u32 k = 0; k < 8; ++k) {
                lanes[k] += (line[k][i] - lanes[k]) * keep;
                y[k][i] = lanes[k] * net.gains[k];
            }
            x[i] = lowCut.run((leftIn[i] + rightIn[i]) * 0.5f);
        }
        for (u32 k = 0; k < 8; ++k) net.damp[k] = lanes[k];
        net.lowCut = lowCut;
    }
    // Every stored value's bits are or-ed together, so the caller knows when
    // the memory holds nothing but +0.
    u32 written = 0;
    // The predelay may read what this run wrote a few frames before: frame
    // order, a read before its write.
    f32* ringWrite = net.ringWrite;
    if (const f32* ringRead = net.ringRead) {
        for (u32 i = 0; i < n; ++i) {
            m[i] = ringRead[i];
            ringWrite[i] = x[i];
        }
    } else {
        for (u32 i = 0; i < n; ++i) {
            m[i] = x[i];
            ringWrite[i] = x[i];
        }
    }
    for (u32 i = 0; i < n; ++i) written |= bitsOf(x[i]);
    for (u32 a = 0; a < 4; ++a) {
        f32* allpass = net.allpass[a];
        for (u32 i = 0; i < n; ++i) {
            float t = allpass[i];
            float v = m[i] + 0.62f * t;
            v = v > -1e-20f && v < 1e-20f ? 0.0f : v;  // as the lines: no subnormal loops
            allpass[i] = v;
            written |= bitsOf(v);
            m[i] = t - 0.62f * v;
        }
    }
    float sum[kStageRun];
    for (u32 i = 0; i < n; ++i) {
        float s = 0;
        for (u32 k = 0; k < 8; ++k) s += y[k][i];
        sum[i] = s;
    }
    for (u32 k = 0; k < 8; ++k) {
        f32* line = net.line[k];
        const float side = (k & 1) ? -0.35f : 0.35f;
        for (u32 i = 0; i < n; ++i) {
            float v = y[k][i] - 0.25f * sum[i] + side * m[i];
            v = v > -1e-20f && v < 1e-20f ? 0.0f : v;
            line[i] = v;
            written |= bitsOf(v);
        }
    }
    net.written |= written;
    for (u32 i = 0; i < n; ++i) left[i] = left[i] * d + (y[0][i] + y[2][i] + y[4][i] + y[6][i]) * wet;
    if (right)
        for (u32 i = 0; i < n; ++i) right[i] = right[i] * d + (y[1][i] + y[3][i] + y[5][i] + y[7][i]) * wet;
}

// The stages as the plain SSE2 machine runs them, and compiled for AVX, where
// the frame-by-frame loops take eight frames to an instruction: the same
// operations on each value in the same order (no fused multiply-add), so the
// same bits.
using StagesRunner = void (*)(Network&, const f32*, const f32*, f32*, f32*, u32, float, float, float);

void runStagesPlain(Network& net, const f32* leftIn, const f32* rightIn, f32* left, f32* right, u32 n, float d,
                    float wet, float keep) {
    runStages(net, leftIn, rightIn, left, right, n, d, wet, keep);
}

#if defined(__x86_64__)
__attribute__((target("avx"))) void runStagesWide(Network& net, const f32* leftIn, const f32* rightIn, f32* left,
                                                  f32* right, u32 n, float d, float wet, float keep) {
    runStages(net, leftIn, rightIn, left, right, n, d, wet, keep);
}
#endif

void runNetwork(Network& net, const f32* leftIn, const f32* rightIn, f32* left, f32* right, u32 n, float d,
                float wet, float keep) {
    StagesRunner stages = runStagesPlain;
#if defined(__x86_64__)
    if (cpuHasAvx()) stages = runStagesWide;
#endif
    for (u32 done = 0; done < n;) {
        u32 run = n - done < kStageRun ? n - done : kStageRun;
        stages(net, leftIn + done, rightIn + done, left + done, right ? right + done : nullptr, run, d, wet, keep);
        done += run;
        for (u32 k = 0; k < 8; ++k) net.line[k] += run;
        for (u32 a = 0; a < 4; ++a) net.allpass[a] += run;
        net.ringWrite += run;
        if (net.ringRead) net.ringRead += run;
    }
}

// Frames until a position of `s` (at `position`) reaches its end.
u32 untilWrap(const Slice& s, u32 position) { return s.length - position; }

void advance(Slice& s, u32 n) {
    s.position += n;
    if (s.position == s.length) s.position = 0;
}

// Whether every state is +0 to the bit: the last `longest` frames stored
// nothing else, so every slot of every slice holds +0, and the filter and
// damping states are +0.
bool atRest(const Reverb& r) {
    if (r.quietWrites < r.longest) return false;
    u32 bits = bitsOf(r.lowCut.z1) | bitsOf(r.lowCut.z2);
    for (f32 s : r.damp) bits |= bitsOf(s);
    return bits == 0;
}

bool allPlusZero(const f32* x, u32 n) {
    u32 bits = 0;
    for (u32 i = 0; i < n; ++i) bits |= bitsOf(x[i]);
    return bits == 0;
}

void reverbProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Reverb* r = static_cast<Reverb*>(self);
    if (channelCount == 0) return;
    f32* left = channels[0];
    f32* right = channelCount > 1 ? channels[1] : nullptr;
    const f32* rightIn = right ? right : left;
    if (skipSilence(left, rightIn, frames, &r->silent, u32(10.0f * r->rate))) return;
    if (atRest(*r) && allPlusZero(left, frames) && allPlusZero(rightIn, frames)) {
        // +0 in, every state +0: the network would store +0 everywhere and
        // answer +0, which the buffers already hold. Only the positions move.
        for (u32 i = 0; i < frames;) {
            u32 n = frames - i;
            for (const Slice& a : r->allpasses) n = n < untilWrap(a, a.position) ? n : untilWrap(a, a.position);
            for (const Slice& line : r->lines)
                n = n < untilWrap(line, line.position) ? n : untilWrap(line, line.position);
            n = n < untilWrap(r->ring, r->ring.position) ? n : untilWrap(r->ring, r->ring.position);
            advance(r->ring, n);
            for (Slice& a : r->allpasses) advance(a, n);
            for (Slice& line : r->lines) advance(line, n);
            i += n;
        }
        return;
    }
    f32* mem = r->memory;
    const float d = r->params[5] >= 0.5f ? 1.0f : 0.0f;
    const float wet = r->wet * 0.5f;
    const float keep = 1.0f - r->dampCoefficient;
    Network w;
    for (u32 k = 0; k < 8; ++k) {
        w.damp[k] = r->damp[k];
        w.gains[k] = r->gains[k];
    }
    w.lowCut = r->lowCut;
    w.written = 0;
    Slice& ring = r->ring;
    const u32 predelay = r->predelay;
    for (u32 i = 0; i < frames;) {
        u32 n = frames - i;
        u32 readAt = 0;
        if (predelay > 0) {
            readAt = ring.position >= predelay ? ring.position - predelay : ring.position + ring.length - predelay;
            n = n < ring.length - readAt ? n : ring.length - readAt;
        }
        n = n < untilWrap(ring, ring.position) ? n : untilWrap(ring, ring.position);
        for (const Slice& a : r->allpasses) n = n < untilWrap(a, a.position) ? n : untilWrap(a, a.position);
        for (const Slice& line : r->lines) n = n < untilWrap(line, line.position) ? n : untilWrap(line, line.position);
        w.ringWrite = mem + ring.start + ring.position;
        w.ringRead = predelay > 0 ? mem + ring.start + readAt : nullptr;
        for (u32 a = 0; a < 4; ++a) w.allpass[a] = mem + r->allpasses[a].start + r->allpasses[a].position;
        for (u32 k = 0; k < 8; ++k) w.line[k] = mem + r->lines[k].start + r->lines[k].position;
        // Input and output share memory; each frame reads its input before
        // writing it, as the network always has.
        runNetwork(w, left + i, rightIn + i, left + i, right ? right + i : nullptr, n, d, wet, keep);
        advance(ring, n);
        for (Slice& a : r->allpasses) advance(a, n);
        for (Slice& line : r->lines) advance(line, n);
        i += n;
    }
    for (u32 k = 0; k < 8; ++k) r->damp[k] = w.damp[k];
    r->lowCut = w.lowCut;
    r->lowCut.guardDenormals();
    for (f32& s : r->damp) flushTiny(s);
    u32 quiet = r->quietWrites + frames;
    r->quietWrites = w.written != 0 ? 0 : quiet < frames || quiet > r->longest ? r->longest : quiet;
}

void reverbSetParam(void* self, u32 index, f32 value) {
    if (!std::isfinite(value)) return;  // kept, not turned into the default
    setParamOf<Reverb, kProcessorReverb, 6>(self, index, value);
    configure(static_cast<Reverb*>(self));
}

void reverbReset(void* self) {
    Reverb* r = static_cast<Reverb*>(self);
    zeroBytes(r->memory, u64(r->memoryLength) * sizeof(f32));
    for (u32 k = 0; k < 8; ++k) r->damp[k] = 0;
    r->lowCut.z1 = r->lowCut.z2 = 0;
    r->silent = 0;
    r->quietWrites = r->longest;
}

}  // namespace

ProcessorNode* createReverb(Allocator* alloc, double rate, const f32* params) {
    Reverb* r = makeEffect<Reverb>(alloc, rate, kProcessorReverb, params, reverbProcess, reverbSetParam, reverbReset,
                                   freeWithMemory<Reverb>);
    if (!r) return nullptr;
    u32 at = 0;
    auto carve = [&](Slice& s, u32 length) {
        s = {at, length, 0};
        at += length;
    };
    for (u32 k = 0; k < 8; ++k) carve(r->lines[k], scaled(kNetworkLengths[k], r->rate));
    for (u32 k = 0; k < 4; ++k) carve(r->allpasses[k], scaled(kAllpassLengths[k], r->rate));
    carve(r->ring, u32(std::floor(0.1 * double(r->rate))) + 2);
    if (!takeMemory(r, at)) return nullptr;
    r->longest = r->ring.length;
    for (const Slice& s : r->lines) r->longest = s.length > r->longest ? s.length : r->longest;
    for (const Slice& s : r->allpasses) r->longest = s.length > r->longest ? s.length : r->longest;
    r->quietWrites = r->longest;
    configure(r);
    return &r->head;
}

}  // namespace vx
