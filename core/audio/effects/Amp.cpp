#include "core/audio/effects/Amp.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Biquad.h"
#include "core/audio/dsp/Convolver.h"
#include "core/audio/dsp/Oversampler.h"
#include "core/audio/dsp/Simd.h"
#include "core/audio/effects/Cabinets.h"
#include "core/audio/effects/ToneStack.h"
#include "core/base/Allocator.h"
#include "core/model/Processors.h"

namespace vx {

const AmpVoicing kVoicings[kVoicingCount] = {
    // stages, stack, tight, drive 0/10, stage gains, biases, coupling, low-pass, master, sag, depth, presence, trim
    {2, 0, 40, -14, 16, {10, 0, 0}, {0.1f, 0.15f, 0, 0}, {18, 25, 0, 0}, {14000, 11000, 0, 0}, 6, 0.15f, 90, 3500, -7},
    {3, 1, 60, -8, 26, {16, 12, 0}, {0.15f, 0.2f, 0.25f, 0}, {25, 160, 60, 0}, {11000, 8500, 7500, 0}, 12, 0.25f, 100,
     3200, -14},
    {2, 2, 55, -8, 22, {14, 0, 0}, {0.12f, 0.2f, 0, 0}, {20, 80, 0, 0}, {12000, 9500, 0, 0}, 20, 0.4f, 110, 4000, -12},
    {4, 3, 90, -2, 38, {18, 14, 10}, {0.18f, 0.22f, 0.25f, 0.28f}, {30, 320, 180, 90}, {9000, 7500, 6500, 6000}, 12,
     0.3f, 95, 3300, -8.5f},
};

namespace {
enum : u8 { kNone = 0, kHigh = 1, kLow = 2, kPeak = 3 };
}

const CabinetEq kCabinets[kCabinetEqCount] = {
    {{}, 0},
    {{{kHigh, 136, 1.68f, 0}, {kPeak, 96, 3.01f, 2.9f}, {kPeak, 516, 1.66f, -1.6f}, {kPeak, 1489, 3.32f, -5.9f},
      {kPeak, 1867, 0.3f, 5.9f}, {kLow, 6816, 2.61f, 0}, {kLow, 3372, 2.66f, 0}},
     -7.4f},
    {{{kHigh, 138, 0.46f, 0}, {kPeak, 122, 1.19f, 3.3f}, {kPeak, 1443, 2.86f, -3.2f}, {kPeak, 1470, 3.01f, -3.3f},
      {kPeak, 2357, 2.99f, 4.8f}, {kLow, 4545, 1.62f, 0}, {kLow, 5117, 0.97f, 0}},
     0.2f},
    {{{kHigh, 94, 0.77f, 0}, {kPeak, 101, 3.01f, 1.2f}, {kPeak, 268, 1.28f, -1.6f}, {kPeak, 1429, 2.78f, -3.7f},
      {kPeak, 2204, 2.77f, 3.2f}, {kPeak, 4845, 3.08f, 3.8f}, {kLow, 3662, 2.43f, 0}},
     0.3f},
    {{{kHigh, 82, 0.49f, 0}, {kPeak, 103, 3.0f, 1.1f}, {kPeak, 272, 1.25f, -1.3f}, {kPeak, 2160, 2.42f, 1.4f},
      {kPeak, 4813, 3.08f, 1.6f}, {kLow, 5199, 0.67f, 0}, {kLow, 3803, 1.98f, 0}},
     -0.6f},
};

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr u32 kGateRing = 1024;
constexpr u32 kRibbonRing = 64;
constexpr u32 kMikedFirst = 5;
constexpr f32 kRecorded = 2.0f;

// A second-order section in double precision (depth and presence run at the
// oversampled rate where single precision would colour the low end).
struct Section {
    f64 b0, b1, b2, a1, a2, z1, z2;
    double run(double x) {
        double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

__m128 select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// The lanes of `v` moved up by one, lane 0 taking `last`'s lane 3.
__m128 after(__m128 last, __m128 v) {
    __m128 t = _mm_shuffle_ps(last, v, _MM_SHUFFLE(0, 0, 3, 3));  // last3, last3, v0, v0
    return _mm_shuffle_ps(t, v, _MM_SHUFFLE(2, 1, 2, 0));          // last3, v0, v1, v2
}

template <int kLane>
__m128 broadcast(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(kLane, kLane, kLane, kLane));
}

// A first-order recursion w_i = p·w_(i−1) + g·x_i taken four samples at once:
// w_1..w_4 = (p, p², p³, p⁴)·w_0 + the lower-triangular sum of g·p^(i−j)·x_j.
// The chain from one block of four to the next is then one multiply and one
// add instead of four of each, and the sums run beside it.
struct FourStep {
    __m128 powers;   // p, p², p³, p⁴
    __m128 gain[4];  // column j: g·p^(i−j) in lane i ≥ j, else 0

    void set(f32 p, f32 g) {
        alignas(16) f32 w[4], c[4][4] = {};
        f32 pi = 1;
        for (u32 i = 0; i < 4; ++i) {
            pi *= p;
            w[i] = pi;
        }
        for (u32 j = 0; j < 4; ++j) {
            f32 t = g;
            for (u32 i = j; i < 4; ++i, t *= p) c[j][i] = t;
        }
        powers = _mm_load_ps(w);
        for (u32 j = 0; j < 4; ++j) gain[j] = _mm_load_ps(c[j]);
    }
    // The four new values from the last (in lane 3 of `last`) and the inputs.
    __m128 run(__m128 last, __m128 x) const {
        __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(gain[0], broadcast<0>(x)), _mm_mul_ps(gain[1], broadcast<1>(x))),
                                _mm_add_ps(_mm_mul_ps(gain[2], broadcast<2>(x)), _mm_mul_ps(gain[3], broadcast<3>(x))));
        return _mm_add_ps(_mm_mul_ps(powers, broadcast<3>(last)), sum);
    }
};

struct Stage {
    f32 highPass, hpState, hpPrevious;  // coupling: w = (w + q - qPrevious)·k
    f32 lowPass, lpState;
    f32 previousInput, previousRoot;  // the last z and its root (see StageRun)
};

// Everything a lane holds. `silence` and the convolver come last: the bytes
// before them are the lane's whole state apart from those two, which is what
// `sameLanes` compares.
struct Lane {
    f32 drive, master, level;  // smoothed
    f32 envelope, gateGain;
    u32 hold, lookIndex;
    f32 lookRing[kGateRing];
    Biquad tight, pickupPeak, pickupLow;
    Oversampler oversampler;
    f32 boostHighPass, boostHpState, boostPrevious, boostLowPass, boostLpState;
    Stage stages[4];
    ToneStack toneStack;
    Section depth, presence;
    f32 sagEnvelope, sagBefore[2];  // the envelope now, one and two input samples ago
    Biquad cabinet[7];
    Biquad lowCut, highCut;
    Biquad ribbonShelf, ribbonPeak, ribbonLow;
    f32 ribbonRing[kRibbonRing];
    u32 ribbonIndex;
    u32 silence;
    Convolver convolver;
};

// The tone stack, depth and presence together are one linear system of seven
// states (the tone stack's three, then depth's two and presence's two, as the
// sections keep them), run four high-rate samples at a time: the four outputs
// and the seven states after them, each a sum over the seven states before
// and the four inputs (see toneBlockPlain). The sums for one input sample are
// independent of each other, where the sections one sample at a time are a
// chain of dependent steps per sample; the chain from one input sample to the
// next is one multiply and three additions deep.
struct ToneBlock {
    alignas(32) f64 out[7][4];     // state i's part of the four outputs
    alignas(32) f64 direct[4][4];  // input j's part of the four outputs (0 before j)
    alignas(32) f64 next[7][8];    // state i's part of the seven states after the four
    alignas(32) f64 feed[4][8];    // input j's part of the states after the four
};

struct Amp {
    ProcessorNode node;
    Allocator* alloc;
    f32 rate, rate4;
    f32 params[kAmpParams];
    const AmpVoicing* voicing;
    u32 stageCount;
    f32 driveTarget, stageGain[4], rest[4], masterTarget, levelTarget;
    f32 gateOpen, gateClose, ribbonMix;
    u32 ribbonDelay, lookahead;
    f32 pickupLevel;
    u8 recordedPickup;
    u32 cabinetSections;
    u8 boost;
    u32 loadedKey;
    u8 convolverOn;
    u32 taps;
    u32 loadedTaps, loads;
    f32 response[Convolver::kNearTaps];
    // While set, lane 1 is not run: its state is lane 0's by definition (see
    // ampProcess), and its own fields other than the coefficients are stale.
    u8 lockstep;
    // What every block reads that only the rate and the settings change,
    // worked out when they do rather than on each block (the engine's blocks
    // end at every note, so they are often only a few dozen frames).
    f32 smooth, sagAttack, sagRelease;
    f32 gateAttack, gateRelease, gateOpening, gateClosing;
    u32 gateHold;
    FourStep stageLow[4], stageHigh[4];
    ToneBlock tone;
    Lane lanes[2];
};

// The saturating stage's curve, z / sqrt(z² + 1) above zero and the softer
// z / sqrt(z²/2.56 + 1) below, by way of its root S(z) (the square root).
// Its antiderivative is z²/(1 + S(z)) on either side, so the difference
// quotient between two inputs on one side is (z + z0)/(S + S0): no
// cancellation however close the two are, and the curve itself when they
// are equal. The stage's rest value and its states come from these same
// single-precision operations, so exact silence stays exact.
constexpr f32 kBelowKnee = 0.390625f;  // 1/2.56, exact in binary
f32 stageRoot(f32 z) { return std::sqrt(z * z * (z > 0 ? 1.0f : kBelowKnee) + 1.0f); }
f32 stageRest(f32 z) {
    f32 root = stageRoot(z);
    return (z + z) / (root + root);
}

f32 dbToGain(double db) { return f32(plainPow10(db / 20.0)); }

// Corner frequencies past the band would make unstable sections at low rates.
double inBand(double hz, double rate) { return hz < 0.45 * rate ? hz : 0.45 * rate; }

void peakingSection(Section* s, double hz, double rate, double a, double d) {
    double w = kTwoPi * hz / rate, c = plainCosine(w), alpha = plainSine(w) / d;
    double a0 = 1 + alpha / a;
    s->b0 = (1 + alpha * a) / a0;
    s->b1 = -2 * c / a0;
    s->b2 = (1 - alpha * a) / a0;
    s->a1 = -2 * c / a0;
    s->a2 = (1 - alpha / a) / a0;
}

void highShelfSection(Section* s, double hz, double rate, double a) {
    double w = kTwoPi * hz / rate, c = plainCosine(w), alpha = plainSine(w) / 2 * std::sqrt(2.0);
    double beta = 2 * std::sqrt(a) * alpha;
    double a0 = (a + 1) - (a - 1) * c + beta;
    s->b0 = a * ((a + 1) + (a - 1) * c + beta) / a0;
    s->b1 = -2 * a * ((a - 1) + (a + 1) * c) / a0;
    s->b2 = a * ((a + 1) + (a - 1) * c - beta) / a0;
    s->a1 = 2 * ((a - 1) - (a + 1) * c) / a0;
    s->a2 = ((a + 1) - (a - 1) * c - beta) / a0;
}

// A section that passes its input, keeping its states (it may be ringing).
void passCoefficients(Biquad& q) {
    q.b0 = 1;
    q.b1 = q.b2 = q.a1 = q.a2 = 0;
}

void flush(f32& x) {
    if (std::fabs(x) < 1e-20f) x = 0;
}
void flush(f64& x) {
    if (std::fabs(x) < 1e-20) x = 0;
}

void resetLane(Lane& lane, const Amp& amp) {
    lane.oversampler.reset();
    Biquad* sections[] = {&lane.tight,  &lane.pickupPeak,  &lane.pickupLow,  &lane.lowCut,
                          &lane.highCut, &lane.ribbonShelf, &lane.ribbonPeak, &lane.ribbonLow};
    for (Biquad* q : sections) q->z1 = q->z2 = 0;
    for (Biquad& q : lane.cabinet) q.z1 = q.z2 = 0;
    lane.boostHpState = lane.boostPrevious = lane.boostLpState = 0;
    for (u32 k = 0; k < 4; ++k) {
        Stage& s = lane.stages[k];
        s.hpState = s.hpPrevious = s.lpState = 0;
        s.previousInput = amp.voicing->bias[k];
        s.previousRoot = stageRoot(amp.voicing->bias[k]);
    }
    std::memset(lane.toneStack.s, 0, sizeof(lane.toneStack.s));
    lane.depth.z1 = lane.depth.z2 = lane.presence.z1 = lane.presence.z2 = 0;
    lane.convolver.reset();
    lane.envelope = lane.gateGain = 0;
    lane.hold = lane.lookIndex = 0;
    std::memset(lane.lookRing, 0, sizeof(lane.lookRing));
    lane.sagEnvelope = lane.sagBefore[0] = lane.sagBefore[1] = 0;
    std::memset(lane.ribbonRing, 0, sizeof(lane.ribbonRing));
    lane.ribbonIndex = 0;
}

// Resamples the miked cabinet to the amp's rate into `response` and loads both
// convolvers, when the cabinet, microphone or position changed.
void loadCabinet(Amp* amp) {
    u32 cabinet = u32(amp->params[kAmpCabinet]);
    u32 mic = u32(amp->params[kAmpMic]);
    u32 place = u32(amp->params[kAmpMicPlace]);
    u32 key = cabinet * 65536 + mic * 256 + place + 1;
    if (key == amp->loadedKey) return;
    unsigned length = 0;
    const f32* source = cabinetResponse(cabinet - kMikedFirst, mic, place, &length);
    double step = kCabinetRate / double(amp->rate);
    u32 count = u32(std::floor(double(length - 1) / step)) + 1;
    u32 n = count < amp->taps ? count : amp->taps;
    for (u32 k = 0; k < n; ++k) {
        double at = double(k) * step;
        u32 i = u32(at);
        double t = at - double(i);
        double a = i < length ? source[i] : 0.0, b = i + 1 < length ? source[i + 1] : 0.0;
        amp->response[k] = f32((a + (b - a) * t) * step);
    }
    if (count > amp->taps && n >= 256)
        for (u32 k = 0; k < 256; ++k) amp->response[n - 1 - k] *= f32(k) / 256.0f;
    for (Lane& lane : amp->lanes) lane.convolver.load(amp->response, n);
    amp->loadedKey = key;
    amp->loadedTaps = n;
    ++amp->loads;
}

void setToneBlock(ToneBlock& t, const Lane& lane);

void configure(Amp* amp) {
    const f32* p = amp->params;
    double fs = amp->rate, fs4 = amp->rate4;
    u32 v = u32(p[kAmpVoicing]);
    const AmpVoicing& row = kVoicings[v < kVoicingCount ? v : 0];
    amp->voicing = &row;
    amp->stageCount = row.stages;
    amp->driveTarget = dbToGain(row.driveAt0 + (row.driveAt10 - row.driveAt0) * double(p[kAmpGain]) / 10.0);
    amp->stageGain[0] = 1;
    for (u32 k = 1; k < 4; ++k) amp->stageGain[k] = dbToGain(row.stageGain[k - 1]);
    for (u32 k = 0; k < 4; ++k) amp->rest[k] = stageRest(row.bias[k]);
    amp->recordedPickup = p[kAmpPickup] >= 1.5f;
    bool humbucker = p[kAmpPickup] < 0.5f;
    amp->pickupLevel = amp->recordedPickup ? 1.0f : humbucker ? 1.25f : 0.8f;
    amp->masterTarget = dbToGain((double(p[kAmpMaster]) - 5) * 3 + row.masterOffset);
    u32 cabinet = u32(p[kAmpCabinet]);
    amp->convolverOn = cabinet >= kMikedFirst && amp->taps > 0;
    if (amp->convolverOn) loadCabinet(amp);
    double cabinetTrim = cabinet >= 1 && cabinet < kCabinetEqCount ? kCabinets[cabinet].trim : 0.0;
    amp->levelTarget = dbToGain(double(row.trim) + double(p[kAmpLevel]) + cabinetTrim);
    amp->boost = p[kAmpBoost] >= 0.5f;
    amp->gateOpen = p[kAmpGate] <= -99.5f ? 0.0f : dbToGain(p[kAmpGate]);
    amp->gateClose = p[kAmpGateHysteresis] > 0 ? amp->gateOpen * dbToGain(-double(p[kAmpGateHysteresis])) : amp->gateOpen;
    amp->ribbonMix = p[kAmpRibbon] / 100.0f;
    long ribbon = std::lroundf(0.0002f * amp->rate);
    amp->ribbonDelay = u32(ribbon < 63 ? ribbon : 63);
    long look = std::lroundf(amp->rate * p[kAmpGateLookahead] / 1000.0f);
    amp->lookahead = amp->gateOpen > 0 ? u32(look < 1000 ? look : 1000) : 0;
    amp->node.latency = amp->lookahead + kAmpOversamplerLatency;

    amp->smooth = 1.0f - f32(plainExp(-1.0 / (0.01 * fs)));
    amp->sagAttack = f32(plainExp(-1.0 / (0.01 * fs)));
    amp->sagRelease = f32(plainExp(-1.0 / (0.15 * fs)));
    const f32 rate = amp->rate;
    amp->gateAttack = f32(plainExp(-1.0 / (0.0005 * rate)));
    amp->gateRelease = f32(plainExp(-1.0 / (0.03 * rate)));
    amp->gateOpening = f32(plainExp(-1.0 / (0.001 * rate)));
    amp->gateClosing = f32(plainExp(-1.0 / (double(p[kAmpGateRelease]) / 1000.0 * rate)));
    u32 hold = u32(double(p[kAmpGateHold]) / 1000.0 * rate);
    amp->gateHold = hold < 1 ? 1 : hold;
    double tight = p[kAmpTight];
    double pickupHz = humbucker ? 2600 : 4200;
    for (Lane& lane : amp->lanes) {
        for (u32 k = 0; k < 4; ++k) {
            double s = k == 0 ? 1.0 : 0.25 + 0.075 * tight;
            lane.stages[k].highPass = f32(plainExp(-kTwoPi * s * row.couplingHz[k] / fs4));
            lane.stages[k].lowPass = f32(plainExp(-kTwoPi * row.lowPassHz[k] / fs4));
            amp->stageLow[k].set(lane.stages[k].lowPass, 1.0f - lane.stages[k].lowPass);
            amp->stageHigh[k].set(lane.stages[k].highPass, lane.stages[k].highPass);
        }
        lane.tight.highPass(inBand((0.6 + 0.04 * tight) * row.tightHz, fs), fs, 1.414);
        lane.pickupPeak.peaking(inBand(pickupHz, fs), fs, humbucker ? 3.6 : 2.8, humbucker ? 5.0 : 3.0);
        lane.pickupLow.lowPass(inBand(1.5 * pickupHz, fs), fs, 1.2);
        lane.toneStack.set(row.toneStack, p[kAmpTreble] / 10.0, p[kAmpMiddle] / 10.0, p[kAmpBass] / 10.0, fs4);
        double depth = p[kAmpDepth];
        peakingSection(&lane.depth, row.depthHz, fs4, plainPow10(depth / 40.0),
                       depth <= 4 ? 2.0 : 2.0 * (1 - 0.05 * (depth - 4)));
        highShelfSection(&lane.presence, row.presenceHz, fs4, plainPow10((double(p[kAmpPresence]) - 5) * 1.6 / 40.0));
        lane.boostHighPass = f32(plainExp(-kTwoPi * 720 / fs4));
        lane.boostLowPass = f32(plainExp(-kTwoPi * 3200 / fs4));
        u32 sections = 0;
        if (cabinet >= 1 && cabinet < kCabinetEqCount) {
            for (const CabinetFilter& f : kCabinets[cabinet].filters) {
                if (f.kind == kNone) continue;
                Biquad& q = lane.cabinet[sections++];
                double hz = inBand(f.hz, fs);
                if (f.kind == kHigh) q.highPass(hz, fs, 2.0 * f.q);
                else if (f.kind == kLow) q.lowPass(hz, fs, 2.0 * f.q);
                else q.peaking(hz, fs, 2.0 * f.q, f.gainDb);
            }
        }
        amp->cabinetSections = sections;
        lane.ribbonShelf.shelf(inBand(180, fs), 3.0, fs, false);
        lane.ribbonPeak.peaking(inBand(2800, fs), fs, 2.4, -3.0);
        lane.ribbonLow.lowPass(inBand(4500, fs), fs, 1.2);
        if (p[kAmpLowCut] > 20.5f)
            lane.lowCut.highPass(inBand(p[kAmpLowCut], fs), fs, 1.414);
        else
            passCoefficients(lane.lowCut);
        if (p[kAmpHighCut] < 19999.0f && p[kAmpHighCut] < 0.45f * amp->rate)
            lane.highCut.lowPass(p[kAmpHighCut], fs, 1.414);
        else
            passCoefficients(lane.highCut);
    }
    setToneBlock(amp->tone, amp->lanes[0]);
}

// Samples of exact silence after which a lane stops.
u32 stopAfter(const Amp& amp) { return u32(0.5 * double(amp.rate)); }

// One smoothing step of a gain towards its target, as every sample takes it.
f32 smoothed(f32 value, f32 target, f32 smooth) { return value + (target - value) * smooth; }

// Whether one more step leaves the value's bits as they are: then every later
// step does too, and the block can skip them.
bool settled(f32 value, f32 target, f32 smooth) {
    return std::bit_cast<u32>(smoothed(value, target, smooth)) == std::bit_cast<u32>(value);
}

// --- The high-rate chain -----------------------------------------------------------
//
// The boost, the preamp stages, the tone stack, depth, presence and the power
// stage run over the four high-rate samples of each input sample, each piece
// taking all four before the next piece starts:
// - a preamp stage works on the four in one SSE register (see StageRun): its
//   curve and antiderivative quotient depend on the inputs alone, and its
//   coupling filters take the four in one step (see FourStep);
// - the power stage's sag envelope follows at the input rate (see
//   powerStage), so the four samples of an input sample share one division
//   and the envelope's chain takes one step per input sample;
// - the tone stack, depth and presence take the four at once as one linear
//   system (see ToneBlock), four to an AVX register where the machine has it;
// - the preamp stages run skewed (see runStages): stage k over one input
//   sample beside stage k + 1 over an earlier one, two stages to an AVX
//   register where the machine has it (see stagesInPairs).
// Every operation is a plain vector one in a fixed order (multiply and add
// stay separate, with no fused form), and a wider path does each element's
// operations in the same order as the plain one, so the bits are the same on
// every machine.

// A preamp stage over the four high-rate samples of one input sample, in
// single precision, four to a register: the gain and bias, the saturating
// curve with its antiderivative against aliasing (see stageRoot), then the
// coupling filters, a low-pass w = out + (w − out)·a, i.e. a·w + (1 − a)·out,
// and a high-pass v = (v + w − wPrevious)·b, each as a FourStep. Settings
// and states are copied in for a block and back after it; the previous
// input, root, low-pass and high-pass values sit in lane 3 of their vectors.
struct StageRun {
    __m128 bias, gain, rest;
    __m128 lastZ, lastRoot, lastLow, lastHigh;
    FourStep low, high;

    void load(const Stage& st, f32 b, f32 g, f32 r, const FourStep& lowPass, const FourStep& highPass) {
        bias = _mm_set1_ps(b);
        gain = _mm_set1_ps(g);
        rest = _mm_set1_ps(r);
        lastZ = _mm_set1_ps(st.previousInput);
        lastRoot = _mm_set1_ps(st.previousRoot);
        lastLow = _mm_set1_ps(st.lpState);
        lastHigh = _mm_set1_ps(st.hpState);
        low = lowPass;
        high = highPass;
    }
    void store(Stage& st) const {
        st.previousInput = _mm_cvtss_f32(broadcast<3>(lastZ));
        st.previousRoot = _mm_cvtss_f32(broadcast<3>(lastRoot));
        st.lpState = st.hpPrevious = _mm_cvtss_f32(broadcast<3>(lastLow));
        st.hpState = _mm_cvtss_f32(broadcast<3>(lastHigh));
    }
    // Four consecutive samples through the stage, `u` in and out.
    void run(f32* u, bool first) {
        const __m128 one = _mm_set1_ps(1.0f);
        __m128 in = _mm_loadu_ps(u);
        if (!first) in = _mm_mul_ps(in, gain);
        __m128 z = _mm_add_ps(bias, in);
        __m128 zz = _mm_mul_ps(z, z);
        __m128 above = _mm_cmpgt_ps(z, _mm_setzero_ps());
        __m128 root = _mm_sqrt_ps(_mm_add_ps(select(above, zz, _mm_mul_ps(zz, _mm_set1_ps(kBelowKnee))), one));
        __m128 zBefore = after(lastZ, z), rootBefore = after(lastRoot, root);
        __m128 y = _mm_div_ps(_mm_add_ps(z, zBefore), _mm_add_ps(root, rootBefore));
        // Across zero the two sides' antiderivatives differ: their plain
        // difference quotient (the inputs are then apart, so it is exact).
        __m128 side = _mm_xor_ps(above, _mm_cmpgt_ps(zBefore, _mm_setzero_ps()));
        if (_mm_movemask_ps(side) != 0) {
            __m128 big = _mm_div_ps(zz, _mm_add_ps(one, root));
            __m128 bigBefore = _mm_div_ps(_mm_mul_ps(zBefore, zBefore), _mm_add_ps(one, rootBefore));
            y = select(side, _mm_div_ps(_mm_sub_ps(big, bigBefore), _mm_sub_ps(z, zBefore)), y);
        }
        lastZ = z;
        lastRoot = root;
        __m128 w = low.run(lastLow, _mm_sub_ps(rest, y));
        __m128 v = high.run(lastHigh, _mm_sub_ps(w, after(lastLow, w)));
        lastLow = w;
        lastHigh = v;
        _mm_storeu_ps(u, v);
    }
};

// The power stage over the four high-rate samples of one input sample, in
// place; answers the sag envelope after them. The envelope (10 ms attack,
// 150 ms release) follows the stage's output at the input rate: it holds over
// the four samples, which then run side by side, and takes one step towards
// their mean magnitude, envelope + (mean − envelope)·rate, the rate rising or
// falling. Followed at the high rate it moved by under a thousandth of the
// gap within one input sample, so the sound is the same, while the chain of
// dependent steps (division, root, division, envelope) is a quarter as long.
// The supply's droop divides the samples by the envelope as it stood two
// input samples earlier (`earlier`, some 45 µs, against a 10 ms attack), so
// that chain spans three input samples and runs beside the next ones.
// Every operation is a plain SSE one, in a fixed order, so the bits are the
// same on every machine. The rate is picked with a compare mask rather than a
// branch: the compare then runs beside the subtraction.
f32 powerStage(f32* u, f32 envelope, f32 earlier, f32 fourSag, __m128 rising, __m128 falling) {
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 e = _mm_set_ss(envelope);
    __m128 d = _mm_add_ss(_mm_mul_ss(_mm_set_ss(fourSag), _mm_set_ss(earlier)), one);
    __m128 y = _mm_div_ps(_mm_loadu_ps(u), _mm_shuffle_ps(d, d, 0));
    y = _mm_div_ps(y, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(y, y), one)));
    _mm_storeu_ps(u, y);
    __m128 m = _mm_andnot_ps(_mm_set1_ps(-0.0f), y);
    m = _mm_add_ps(m, _mm_movehl_ps(m, m));                                     // |y0| + |y2|, |y1| + |y3|
    m = _mm_mul_ss(_mm_add_ss(m, _mm_shuffle_ps(m, m, 1)), _mm_set_ss(0.25f));  // their sum, a quarter
    __m128 up = _mm_cmplt_ss(e, m);
    __m128 rate = _mm_or_ps(_mm_and_ps(up, rising), _mm_andnot_ps(up, falling));
    return _mm_cvtss_f32(_mm_add_ss(e, _mm_mul_ss(_mm_sub_ss(m, e), rate)));
}

// The input stage, in place, one base-rate sample at a time: the noise gate
// (with its lookahead), the pickup's resonance and level, the tight filter.
// Its settings and states are copied in for a block and back after it, so
// its recursions run in registers; `step` takes the next of the samples
// [at, end) of `x`, and does nothing past them.
struct InputStage {
    f32 attack, release, opening, closing;
    u32 holdSamples, lookahead;
    f32 gateOpen, gateClose, pickupLevel;
    bool pickup;
    f32 envelope, gateGain;
    u32 hold, lookIndex;
    f32* ring;
    Biquad peak, low, tight;
    f32* x;
    u32 at, end;

    void load(const Amp& amp, Lane& lane) {
        attack = amp.gateAttack;
        release = amp.gateRelease;
        opening = amp.gateOpening;
        closing = amp.gateClosing;
        holdSamples = amp.gateHold;
        gateOpen = amp.gateOpen;
        gateClose = amp.gateClose;
        lookahead = amp.lookahead;
        pickup = !amp.recordedPickup;
        pickupLevel = amp.pickupLevel;
        envelope = lane.envelope;
        gateGain = lane.gateGain;
        hold = lane.hold;
        lookIndex = lane.lookIndex;
        ring = lane.lookRing;
        peak = lane.pickupPeak;
        low = lane.pickupLow;
        tight = lane.tight;
        x = nullptr;
        at = end = 0;
    }
    void store(Lane& lane) const {
        lane.envelope = envelope;
        lane.gateGain = gateGain;
        lane.hold = hold;
        lane.lookIndex = lookIndex;
        lane.pickupPeak = peak;
        lane.pickupLow = low;
        lane.tight = tight;
    }
    void step() {
        if (at >= end) return;
        f32 s = x[at];
        if (gateOpen > 0) {
            f32 passed = s;
            if (lookahead > 0) {
                ring[lookIndex] = s;
                passed = ring[(lookIndex + kGateRing - lookahead) % kGateRing];
                lookIndex = (lookIndex + 1) % kGateRing;
            }
            f32 level = std::fabs(s);
            envelope += (level - envelope) * (1 - (envelope < level ? attack : release));
            f32 open = hold == 0 ? gateOpen : gateClose;
            f32 target;
            if (envelope >= open) {
                hold = holdSamples;
                target = 1;
            } else {
                target = 0;
                if (hold > 0 && --hold > 0) target = 1;
            }
            gateGain += (target - gateGain) * (1 - (gateGain < target ? opening : closing));
            s = passed * gateGain;
        }
        if (pickup) s = low.run(peak.run(s)) * pickupLevel;
        x[at++] = tight.run(s);
    }
};

// A recursive section of the tone section (the tone stack, depth, presence)
// as the high-rate chain runs it: the transposed direct form with the output
// folded into the state updates, s0 ← (c1·x + s1) − a1·s0 with c1 = b1 − a1·b0,
// and so on down the states. The same filter (y = b0·x + s0 as before), but
// each sample's dependent chain through s0 is one multiply and one
// subtraction instead of the four steps through y, which had held the whole
// last loop of the chain back.
template <u32 kOrder>
struct FastSection {
    f64 b0, c[kOrder], a[kOrder], s[kOrder];

    // `b` and `a` (a[0] = 1 unused) of order kOrder, and its states.
    void load(const f64* b, const f64* feedback, const f64* states) {
        b0 = b[0];
        for (u32 i = 0; i < kOrder; ++i) {
            a[i] = feedback[i + 1];
            c[i] = b[i + 1] - a[i] * b0;
            s[i] = states[i];
        }
    }
    void store(f64* states) const {
        for (u32 i = 0; i < kOrder; ++i) states[i] = s[i];
    }
    double run(double x) {
        double y = b0 * x + s[0];
        double s0 = s[0];
        for (u32 i = 0; i + 1 < kOrder; ++i) s[i] = (c[i] * x + s[i + 1]) - a[i] * s0;
        s[kOrder - 1] = c[kOrder - 1] * x - a[kOrder - 1] * s0;
        return y;
    }
};

// What the high-rate chain reads and keeps over one block.
struct HighRun {
    f32 drive, master, driveTarget, masterTarget, smooth;
    bool driveMoves, masterMoves;
    f32 boostHighPass, boostLowPass, boostHpState, boostPrevious, boostLpState;
    StageRun stages[4];
    const ToneBlock* tone;
    alignas(32) f64 toneStates[8];  // the seven, then a zero
    f32 fourSag, sagEnvelope, sagBefore[2], sagRising, sagFalling;  // the last two: 1 − attack, 1 − release
};

// A second-order section as the high-rate chain runs it, from `states`.
void loadSection(FastSection<2>& to, const Section& from, const f64* states) {
    const f64 b[3] = {from.b0, from.b1, from.b2}, a[3] = {1, from.a1, from.a2};
    to.load(b, a, states);
}

// Four outputs and the states after them from the seven states `s` and the
// four inputs `x`, as the sections run them one sample at a time; the
// columns of a ToneBlock are these for one state or one input set to 1.
void toneSteps(const Lane& lane, const f64* s, const f64* x, f64* y, f64* after) {
    FastSection<3> toneStack;
    FastSection<2> depth, presence;
    toneStack.load(lane.toneStack.b, lane.toneStack.a, s);
    loadSection(depth, lane.depth, s + 3);
    loadSection(presence, lane.presence, s + 5);
    for (u32 k = 0; k < 4; ++k) y[k] = presence.run(depth.run(toneStack.run(x[k])));
    toneStack.store(after);
    depth.store(after + 3);
    presence.store(after + 5);
}

void setToneBlock(ToneBlock& t, const Lane& lane) {
    std::memset(&t, 0, sizeof t);
    for (u32 i = 0; i < 11; ++i) {
        f64 s[7] = {}, x[4] = {}, y[4], after[7];
        if (i < 7) s[i] = 1;
        else x[i - 7] = 1;
        toneSteps(lane, s, x, y, after);
        for (u32 k = 0; k < 4; ++k) (i < 7 ? t.out[i][k] : t.direct[i - 7][k]) = y[k];
        for (u32 r = 0; r < 7; ++r) (i < 7 ? t.next[i][r] : t.feed[i - 7][r]) = after[r];
    }
}

// The tone section over `n` input samples' worth of high-rate samples, in
// place, then the master level. Every element is worked out in this order,
// with x the four inputs and S the states before them:
//   F = (f0·x0 + f1·x1) + (f2·x2 + f3·x3) for the feed, D likewise for the
//   direct part, then S' = ((n0·S0 + n1·S1) + (n2·S2 + n3·S3)) +
//   ((n4·S4 + n5·S5) + (n6·S6 + F)) and y = the same over `out` with D,
// so the plain loop below and the AVX one give the same bits.
void toneBlockPlain(HighRun& r, f32* high, u32 n) {
    const ToneBlock& t = *r.tone;
    f64* S = r.toneStates;
    f32 master = r.master;
    for (u32 at = 0; at < n; ++at) {
        f32* u = high + 4 * at;
        if (r.masterMoves) master = smoothed(master, r.masterTarget, r.smooth);
        const f64 x[4] = {u[0], u[1], u[2], u[3]};
        f64 after[8];
        for (u32 q = 0; q < 8; ++q) {
            f64 f = (t.feed[0][q] * x[0] + t.feed[1][q] * x[1]) + (t.feed[2][q] * x[2] + t.feed[3][q] * x[3]);
            after[q] = ((t.next[0][q] * S[0] + t.next[1][q] * S[1]) + (t.next[2][q] * S[2] + t.next[3][q] * S[3])) +
                       ((t.next[4][q] * S[4] + t.next[5][q] * S[5]) + (t.next[6][q] * S[6] + f));
        }
        for (u32 k = 0; k < 4; ++k) {
            f64 d = (t.direct[0][k] * x[0] + t.direct[1][k] * x[1]) + (t.direct[2][k] * x[2] + t.direct[3][k] * x[3]);
            f64 y = ((t.out[0][k] * S[0] + t.out[1][k] * S[1]) + (t.out[2][k] * S[2] + t.out[3][k] * S[3])) +
                    ((t.out[4][k] * S[4] + t.out[5][k] * S[5]) + (t.out[6][k] * S[6] + d));
            u[k] = f32(y) * master;
        }
        for (u32 q = 0; q < 8; ++q) S[q] = after[q];
    }
    r.master = master;
}

#if defined(__x86_64__)
#define KIVO_AVX __attribute__((target("avx"), always_inline)) inline
// Each element of `v` alone across a register.
KIVO_AVX void spread(__m256d v, __m256d* e) {
    __m256d low = _mm256_permute2f128_pd(v, v, 0x00), high = _mm256_permute2f128_pd(v, v, 0x11);
    e[0] = _mm256_permute_pd(low, 0x0), e[1] = _mm256_permute_pd(low, 0xF);
    e[2] = _mm256_permute_pd(high, 0x0), e[3] = _mm256_permute_pd(high, 0xF);
}
KIVO_AVX __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
KIVO_AVX __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
KIVO_AVX __m256d load(const f64* p) { return _mm256_load_pd(p); }

// One input sample of toneBlockPlain, four elements to a register: the four
// high-rate samples at `u` through the section (its states in `lo` and
// `hi`), then the master level.
KIVO_AVX void toneStepWide(const ToneBlock& t, __m256d& lo, __m256d& hi, f32* u, f32 master) {
    __m256d x[4], s[8];
    spread(_mm256_cvtps_pd(_mm_loadu_ps(u)), x);
    spread(lo, s);
    spread(hi, s + 4);
    __m256d fLo = add(add(mul(load(t.feed[0]), x[0]), mul(load(t.feed[1]), x[1])),
                      add(mul(load(t.feed[2]), x[2]), mul(load(t.feed[3]), x[3])));
    __m256d fHi = add(add(mul(load(t.feed[0] + 4), x[0]), mul(load(t.feed[1] + 4), x[1])),
                      add(mul(load(t.feed[2] + 4), x[2]), mul(load(t.feed[3] + 4), x[3])));
    __m256d d = add(add(mul(load(t.direct[0]), x[0]), mul(load(t.direct[1]), x[1])),
                    add(mul(load(t.direct[2]), x[2]), mul(load(t.direct[3]), x[3])));
    __m256d y = add(add(add(mul(load(t.out[0]), s[0]), mul(load(t.out[1]), s[1])),
                        add(mul(load(t.out[2]), s[2]), mul(load(t.out[3]), s[3]))),
                    add(add(mul(load(t.out[4]), s[4]), mul(load(t.out[5]), s[5])), add(mul(load(t.out[6]), s[6]), d)));
    lo = add(add(add(mul(load(t.next[0]), s[0]), mul(load(t.next[1]), s[1])),
                 add(mul(load(t.next[2]), s[2]), mul(load(t.next[3]), s[3]))),
             add(add(mul(load(t.next[4]), s[4]), mul(load(t.next[5]), s[5])), add(mul(load(t.next[6]), s[6]), fLo)));
    hi = add(add(add(mul(load(t.next[0] + 4), s[0]), mul(load(t.next[1] + 4), s[1])),
                 add(mul(load(t.next[2] + 4), s[2]), mul(load(t.next[3] + 4), s[3]))),
             add(add(mul(load(t.next[4] + 4), s[4]), mul(load(t.next[5] + 4), s[5])),
                 add(mul(load(t.next[6] + 4), s[6]), fHi)));
    _mm_storeu_ps(u, _mm_mul_ps(_mm256_cvtpd_ps(y), _mm_set1_ps(master)));
}
#undef KIVO_AVX
#endif

// The power stage of one lane over a stretch: its sag envelope now and one
// and two input samples ago as locals, so they stay in registers.
struct PowerRun {
    f32 envelope, before, earlier, fourSag;
    __m128 rising, falling;

    explicit PowerRun(const HighRun& r)
        : envelope(r.sagEnvelope),
          before(r.sagBefore[0]),
          earlier(r.sagBefore[1]),
          fourSag(r.fourSag),
          rising(_mm_set_ss(r.sagRising)),
          falling(_mm_set_ss(r.sagFalling)) {}
    void step(f32* u) {
        f32 next = powerStage(u, envelope, earlier, fourSag, rising, falling);
        earlier = before;
        before = envelope;
        envelope = next;
    }
    void store(HighRun& r) const {
        r.sagEnvelope = envelope;
        r.sagBefore[0] = before;
        r.sagBefore[1] = earlier;
    }
};

// The power stage over the stretch beside the input stage of the next (see
// runHigh), after the tone section.
void powerLoop(HighRun& r, f32* high, u32 n, InputStage& side) {
    PowerRun power(r);
    InputStage input = side;  // a local copy, so its states stay in registers
    for (u32 at = 0; at < n; ++at) {
        input.step();
        power.step(high + 4 * at);
    }
    input.step();
    power.store(r);
    side = input;
}

#if defined(__x86_64__)
// toneBlockPlain and powerLoop in one loop: the tone section of input sample
// `at` beside the power stage of at − 1. The power stage's chain of
// dependent steps (the sag envelope's) then runs under the tone section's
// sums, which are many but independent.
__attribute__((target("avx"))) void toneAndPowerAvx(HighRun& r, f32* high, u32 n, InputStage& side) {
    const ToneBlock& t = *r.tone;
    __m256d lo = _mm256_load_pd(r.toneStates), hi = _mm256_load_pd(r.toneStates + 4);
    f32 master = r.master;
    PowerRun power(r);
    InputStage input = side;
    for (u32 at = 0; at < n + 1; ++at) {
        input.step();
        if (at >= 1) power.step(high + 4 * (at - 1));
        if (at < n) {
            if (r.masterMoves) master = smoothed(master, r.masterTarget, r.smooth);
            toneStepWide(t, lo, hi, high + 4 * at, master);
        }
    }
    _mm256_store_pd(r.toneStates, lo);
    _mm256_store_pd(r.toneStates + 4, hi);
    r.master = master;
    power.store(r);
    side = input;
}
#endif

// The tone section, then the power stage beside the input stage.
void toneAndPower(HighRun& r, f32* high, u32 n, InputStage& side) {
#if defined(__x86_64__)
    if (cpuHasAvx()) {
        toneAndPowerAvx(r, high, n, side);
        return;
    }
#endif
    toneBlockPlain(r, high, n);
    powerLoop(r, high, n, side);
}

// The boost and the drive over the stretch, the first of runHigh's loops.
template <bool kBoost>
void boostAndDrive(HighRun& r, f32* high, u32 n) {
    f32 drive = r.drive;
    f32 bHp = r.boostHpState, bPrevious = r.boostPrevious, bLp = r.boostLpState;
    for (u32 at = 0; at < n; ++at) {
        f32* u = high + 4 * at;
        if (r.driveMoves) drive = smoothed(drive, r.driveTarget, r.smooth);
        alignas(16) f32 h[4];
        if (kBoost) {
            for (u32 j = 0; j < 4; ++j) {
                bHp = (bHp + u[j] - bPrevious) * r.boostHighPass;
                bPrevious = u[j];
                h[j] = 25.0f * bHp;
            }
            __m128 hv = _mm_load_ps(h);
            __m128 lift = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(0.35f), hv),
                                     _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(hv, hv), _mm_set1_ps(1.0f))));
            _mm_store_ps(h, _mm_add_ps(_mm_loadu_ps(u), lift));
            for (u32 j = 0; j < 4; ++j) {
                bLp = h[j] + (bLp - h[j]) * r.boostLowPass;
                h[j] = 1.8f * bLp;
            }
        } else {
            _mm_store_ps(h, _mm_loadu_ps(u));
        }
        // One store of the four, for the first stage's load.
        _mm_storeu_ps(u, _mm_mul_ps(_mm_load_ps(h), _mm_set1_ps(drive)));
    }
    r.drive = drive;
    r.boostHpState = bHp;
    r.boostPrevious = bPrevious;
    r.boostLpState = bLp;
}

// Pass `at` of the preamp stages' pipeline, each stage on its own: stage k
// over input sample at − k·skew, where that lies in the stretch.
template <u32 kStages>
void stagesAlone(StageRun* st, f32* high, u32 n, u32 at, u32 skew) {
#ifdef __clang__
#pragma clang loop unroll(full)
#endif
    for (u32 k = 0; k < kStages; ++k)
        if (at >= k * skew && at - k * skew < n) st[k].run(high + 4 * (at - k * skew), k == 0);
}

// The preamp stages over the stretch as a pipeline: pass `at` runs stage k
// over input sample at − k.
template <u32 kStages>
void runStages(HighRun& r, f32* high, u32 n) {
    StageRun st[kStages];
    for (u32 k = 0; k < kStages; ++k) st[k] = r.stages[k];
    for (u32 at = 0; at + 1 < n + kStages; ++at) stagesAlone<kStages>(st, high, n, at, 1);
    for (u32 k = 0; k < kStages; ++k) r.stages[k] = st[k];
}

// --- Two lanes apart at once ------------------------------------------------------
//
// A panned guitar into a stereo insert feeds the two lanes different signals,
// so both run. Where the machine has AVX, the preamp stages and the power
// stage then take both lanes in one register, each lane's values in its own
// 128-bit half, and every operation is the one that lane would do alone, in
// the same order, so each lane's bits are those of a run on its own. Two
// lanes then cost little more than one in these pieces; the tone sections,
// the input stages, the oversamplers and the cabinets run one lane after the
// other.

__attribute__((target("avx"))) inline __m256 pairOf(__m128 a, __m128 b) { return _mm256_set_m128(b, a); }

__attribute__((target("avx"))) inline __m256 afterPair(__m256 last, __m256 v) {
    __m256 t = _mm256_shuffle_ps(last, v, _MM_SHUFFLE(0, 0, 3, 3));
    return _mm256_shuffle_ps(t, v, _MM_SHUFFLE(2, 1, 2, 0));
}

template <int kLane>
__attribute__((target("avx"))) inline __m256 broadcastPair(__m256 v) {
    return _mm256_shuffle_ps(v, v, _MM_SHUFFLE(kLane, kLane, kLane, kLane));
}

// FourStep over two halves, each with its own coefficients.
struct FourStepPair {
    __m256 powers, gain[4];

    __attribute__((target("avx"))) void load(const FourStep& a, const FourStep& b) {
        powers = pairOf(a.powers, b.powers);
        for (u32 j = 0; j < 4; ++j) gain[j] = pairOf(a.gain[j], b.gain[j]);
    }
    __attribute__((target("avx"))) __m256 run(__m256 last, __m256 x) const {
        __m256 sum = _mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(gain[0], broadcastPair<0>(x)), _mm256_mul_ps(gain[1], broadcastPair<1>(x))),
            _mm256_add_ps(_mm256_mul_ps(gain[2], broadcastPair<2>(x)), _mm256_mul_ps(gain[3], broadcastPair<3>(x))));
        return _mm256_add_ps(_mm256_mul_ps(powers, broadcastPair<3>(last)), sum);
    }
};

// StageRun over two halves: StageRun::run's operations on both. The halves
// are two lanes' runs of one stage, or two stages of one lane (see
// stagesInPairs).
struct StagePair {
    __m256 bias, gain, rest;
    __m256 lastZ, lastRoot, lastLow, lastHigh;
    FourStepPair low, high;

    __attribute__((target("avx"))) void load(const StageRun& a, const StageRun& b) {
        bias = pairOf(a.bias, b.bias);
        gain = pairOf(a.gain, b.gain);
        rest = pairOf(a.rest, b.rest);
        lastZ = pairOf(a.lastZ, b.lastZ);
        lastRoot = pairOf(a.lastRoot, b.lastRoot);
        lastLow = pairOf(a.lastLow, b.lastLow);
        lastHigh = pairOf(a.lastHigh, b.lastHigh);
        low.load(a.low, b.low);
        high.load(a.high, b.high);
    }
    __attribute__((target("avx"))) void store(StageRun& a, StageRun& b) const {
        a.lastZ = _mm256_castps256_ps128(lastZ), b.lastZ = _mm256_extractf128_ps(lastZ, 1);
        a.lastRoot = _mm256_castps256_ps128(lastRoot), b.lastRoot = _mm256_extractf128_ps(lastRoot, 1);
        a.lastLow = _mm256_castps256_ps128(lastLow), b.lastLow = _mm256_extractf128_ps(lastLow, 1);
        a.lastHigh = _mm256_castps256_ps128(lastHigh), b.lastHigh = _mm256_extractf128_ps(lastHigh, 1);
    }
    __attribute__((target("avx"))) void run(f32* ua, f32* ub, bool first) {
        const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
        __m256 in = pairOf(_mm_loadu_ps(ua), _mm_loadu_ps(ub));
        if (!first) in = _mm256_mul_ps(in, gain);
        __m256 z = _mm256_add_ps(bias, in);
        __m256 zz = _mm256_mul_ps(z, z);
        __m256 above = _mm256_cmp_ps(z, zero, _CMP_GT_OQ);
        __m256 root = _mm256_sqrt_ps(
            _mm256_add_ps(_mm256_blendv_ps(_mm256_mul_ps(zz, _mm256_set1_ps(kBelowKnee)), zz, above), one));
        __m256 zBefore = afterPair(lastZ, z), rootBefore = afterPair(lastRoot, root);
        __m256 y = _mm256_div_ps(_mm256_add_ps(z, zBefore), _mm256_add_ps(root, rootBefore));
        __m256 side = _mm256_xor_ps(above, _mm256_cmp_ps(zBefore, zero, _CMP_GT_OQ));
        if (_mm256_movemask_ps(side) != 0) {
            __m256 big = _mm256_div_ps(zz, _mm256_add_ps(one, root));
            __m256 bigBefore = _mm256_div_ps(_mm256_mul_ps(zBefore, zBefore), _mm256_add_ps(one, rootBefore));
            y = _mm256_blendv_ps(y, _mm256_div_ps(_mm256_sub_ps(big, bigBefore), _mm256_sub_ps(z, zBefore)), side);
        }
        lastZ = z;
        lastRoot = root;
        __m256 w = low.run(lastLow, _mm256_sub_ps(rest, y));
        __m256 v = high.run(lastHigh, _mm256_sub_ps(w, afterPair(lastLow, w)));
        lastLow = w;
        lastHigh = v;
        _mm_storeu_ps(ua, _mm256_castps256_ps128(v));
        _mm_storeu_ps(ub, _mm256_extractf128_ps(v, 1));
    }
};

// powerStage for two lanes: `e` holds their envelopes in elements 0 and 1,
// and so does the answer.
__attribute__((target("avx"))) inline __m128 powerPair(f32* ua, f32* ub, __m128 e, __m128 earlier, __m128 fourSag,
                                                        __m128 rising, __m128 falling) {
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 d = _mm_add_ps(_mm_mul_ps(fourSag, earlier), one);
    __m256 y = _mm256_div_ps(pairOf(_mm_loadu_ps(ua), _mm_loadu_ps(ub)),
                             pairOf(_mm_shuffle_ps(d, d, 0), _mm_shuffle_ps(d, d, 0x55)));
    const __m256 wide = _mm256_set1_ps(1.0f);
    y = _mm256_div_ps(y, _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(y, y), wide)));
    _mm_storeu_ps(ua, _mm256_castps256_ps128(y));
    _mm_storeu_ps(ub, _mm256_extractf128_ps(y, 1));
    __m256 m = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), y);
    m = _mm256_add_ps(m, _mm256_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));  // |y0| + |y2|, |y1| + |y3|
    m = _mm256_add_ps(m, _mm256_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1)));  // their sum
    __m128 mean = _mm_mul_ps(_mm_unpacklo_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1)), _mm_set1_ps(0.25f));
    __m128 up = _mm_cmplt_ps(e, mean);
    __m128 rate = _mm_or_ps(_mm_and_ps(up, rising), _mm_andnot_ps(up, falling));
    return _mm_add_ps(e, _mm_mul_ps(_mm_sub_ps(mean, e), rate));
}

// runHigh over two lanes, `a` and `b` each with its own run, samples and
// input stage.
template <u32 kStages, bool kBoost>
__attribute__((target("avx"))) void runHighPair(HighRun& ra, HighRun& rb, f32* highA, f32* highB, u32 n,
                                                InputStage& sideA, InputStage& sideB) {
    boostAndDrive<kBoost>(ra, highA, n);
    boostAndDrive<kBoost>(rb, highB, n);
    StagePair st[kStages];
    for (u32 k = 0; k < kStages; ++k) st[k].load(ra.stages[k], rb.stages[k]);
    for (u32 at = 0; at + 1 < n + kStages; ++at) {
#ifdef __clang__
#pragma clang loop unroll(full)
#endif
        for (u32 k = 0; k < kStages; ++k) {
            if (at < k || at - k >= n) continue;
            st[k].run(highA + 4 * (at - k), highB + 4 * (at - k), k == 0);
        }
    }
    for (u32 k = 0; k < kStages; ++k) st[k].store(ra.stages[k], rb.stages[k]);
    const ToneBlock& tone = *ra.tone;
    __m256d loA = _mm256_load_pd(ra.toneStates), hiA = _mm256_load_pd(ra.toneStates + 4);
    __m256d loB = _mm256_load_pd(rb.toneStates), hiB = _mm256_load_pd(rb.toneStates + 4);
    f32 masterA = ra.master, masterB = rb.master;
    __m128 envelope = _mm_setr_ps(ra.sagEnvelope, rb.sagEnvelope, 0.0f, 0.0f);
    __m128 before = _mm_setr_ps(ra.sagBefore[0], rb.sagBefore[0], 0.0f, 0.0f);
    __m128 earlier = _mm_setr_ps(ra.sagBefore[1], rb.sagBefore[1], 0.0f, 0.0f);
    const __m128 fourSag = _mm_set1_ps(ra.fourSag);
    const __m128 rising = _mm_set1_ps(ra.sagRising), falling = _mm_set1_ps(ra.sagFalling);
    InputStage inputA = sideA, inputB = sideB;
    for (u32 at = 0; at < n + 1; ++at) {
        inputA.step();
        inputB.step();
        if (at >= 1) {
            __m128 next =
                powerPair(highA + 4 * (at - 1), highB + 4 * (at - 1), envelope, earlier, fourSag, rising, falling);
            earlier = before;
            before = envelope;
            envelope = next;
        }
        if (at < n) {
            if (ra.masterMoves) masterA = smoothed(masterA, ra.masterTarget, ra.smooth);
            if (rb.masterMoves) masterB = smoothed(masterB, rb.masterTarget, rb.smooth);
            toneStepWide(tone, loA, hiA, highA + 4 * at, masterA);
            toneStepWide(tone, loB, hiB, highB + 4 * at, masterB);
        }
    }
    _mm256_store_pd(ra.toneStates, loA);
    _mm256_store_pd(ra.toneStates + 4, hiA);
    _mm256_store_pd(rb.toneStates, loB);
    _mm256_store_pd(rb.toneStates + 4, hiB);
    ra.master = masterA;
    rb.master = masterB;
    ra.sagEnvelope = _mm_cvtss_f32(envelope);
    rb.sagEnvelope = _mm_cvtss_f32(_mm_shuffle_ps(envelope, envelope, 1));
    ra.sagBefore[0] = _mm_cvtss_f32(before);
    rb.sagBefore[0] = _mm_cvtss_f32(_mm_shuffle_ps(before, before, 1));
    ra.sagBefore[1] = _mm_cvtss_f32(earlier);
    rb.sagBefore[1] = _mm_cvtss_f32(_mm_shuffle_ps(earlier, earlier, 1));
    sideA = inputA;
    sideB = inputB;
}

using PairChain = void (*)(HighRun&, HighRun&, f32*, f32*, u32, InputStage&, InputStage&);
constexpr PairChain kPairChains[3][2] = {
    {runHighPair<2, false>, runHighPair<2, true>},
    {runHighPair<3, false>, runHighPair<3, true>},
    {runHighPair<4, false>, runHighPair<4, true>},
};

// runStages with two stages to a 256-bit register where every stage has an
// input sample in the pass: stage 2q in the low half and 2q + 1 in the high
// half, each half doing what its stage does alone (the first stage's gain is
// 1 there, which changes no value), so the bits are the same, and one
// operation serves two stages. Stage k runs over input sample at − k·kSkew:
// a register's high half reads what its low half wrote kSkew passes before,
// so the passes in flight do not wait on each other's whole chain.
template <u32 kStages>
__attribute__((target("avx"))) void stagesInPairs(HighRun& r, f32* high, u32 n) {
    constexpr u32 kSkew = 4, kLast = (kStages - 1) * kSkew;
    StageRun st[kStages];
    for (u32 k = 0; k < kStages; ++k) st[k] = r.stages[k];
    u32 at = 0;
    for (; at < kLast; ++at) stagesAlone<kStages>(st, high, n, at, kSkew);
    if (at < n) {
        constexpr u32 kPairs = kStages / 2;
        StagePair pairs[kPairs];
        StageRun first = st[0];
        first.gain = _mm_set1_ps(1.0f);
        for (u32 q = 0; q < kPairs; ++q) pairs[q].load(q == 0 ? first : st[2 * q], st[2 * q + 1]);
        for (; at < n; ++at) {
#ifdef __clang__
#pragma clang loop unroll(full)
#endif
            for (u32 q = 0; q < kPairs; ++q)
                pairs[q].run(high + 4 * (at - 2 * q * kSkew), high + 4 * (at - (2 * q + 1) * kSkew), false);
            if constexpr (kStages % 2 == 1) st[kStages - 1].run(high + 4 * (at - kLast), false);
        }
        for (u32 q = 0; q < kPairs; ++q) pairs[q].store(st[2 * q], st[2 * q + 1]);
    }
    for (; at < n + kLast; ++at) stagesAlone<kStages>(st, high, n, at, kSkew);
    for (u32 k = 0; k < kStages; ++k) r.stages[k] = st[k];
}

// `n` input samples' worth of high-rate samples (4n) through the chain, in
// place, in loops over the stretch: the boost and drive; the preamp stages
// as a pipeline (stagesInPairs, or runStages); the tone section and the
// power stage beside the input stage of the next stretch. Each piece takes
// its input samples in order and finds each one's values where the piece
// before left them, so every piece computes exactly what it would one input
// sample at a time; within a pass the pieces are independent and run side
// by side. Apart, each loop holds fewer states at once than one loop
// running every piece would.
template <u32 kStages, bool kBoost>
void runHigh(HighRun& r, f32* high, u32 n, InputStage& side) {
    boostAndDrive<kBoost>(r, high, n);
    if (cpuHasAvx())
        stagesInPairs<kStages>(r, high, n);
    else
        runStages<kStages>(r, high, n);
    toneAndPower(r, high, n, side);
}

using HighChain = void (*)(HighRun&, f32*, u32, InputStage&);
// By stage count (2-4) and boost.
constexpr HighChain kHighChains[3][2] = {
    {runHigh<2, false>, runHigh<2, true>},
    {runHigh<3, false>, runHigh<3, true>},
    {runHigh<4, false>, runHigh<4, true>},
};

// What follows the cabinet, one sample at a time: the ribbon blend (with
// `kRibbon`), low and high cut, and the output level (smoothed with
// `kLevelMoves`). Its states are copied in for a block and back after it, so
// they live in registers.
struct PassTail {
    f32 operator()(f32 s) { return s; }
};

template <bool kRibbon, bool kLevelMoves>
struct OutputTail {
    Biquad lowCut, highCut, ribbonShelf, ribbonPeak, ribbonLow;
    f32 level, levelTarget, smooth, ribbonMix;
    u32 ribbonIndex, ribbonDelay;
    f32* ring;

    f32 operator()(f32 s) {
        if (kLevelMoves) level = smoothed(level, levelTarget, smooth);
        if (kRibbon) {
            ring[ribbonIndex] = s;
            f32 r = ring[(ribbonIndex + kRibbonRing - ribbonDelay) % kRibbonRing];
            ribbonIndex = (ribbonIndex + 1) % kRibbonRing;
            r = ribbonLow.run(ribbonPeak.run(ribbonShelf.run(r)));
            s = (1 - ribbonMix) * s + ribbonMix * r;
        }
        s = highCut.run(lowCut.run(s));
        return s * level;
    }
};

// Up to eight biquad sections in series over `n` samples, in place, as a
// wavefront in two SSE registers: lane k is section k, and at step t it
// takes sample t − k, the output lane k − 1 made a step before. Each lane
// does Biquad::run's operations in its order, so every value is what the
// sections give one sample at a time; the sections' recursions then run side
// by side instead of one after another. At the ends of the block the lanes
// whose sample lies outside it keep their states. Each sample the last
// section gives goes through `tail` on its way back into the block, in the
// same loop, so the tail's recursions overlap the sections' instead of
// following them.
template <typename Tail>
void runCascade(Biquad* sections, u32 count, f32* x, u32 n, Tail& tail) {
    alignas(16) f32 c[7][8] = {};  // b0, b1, b2, a1, a2, z1, z2 by lane
    for (u32 k = 0; k < count; ++k) {
        const Biquad& q = sections[k];
        f32 values[7] = {q.b0, q.b1, q.b2, q.a1, q.a2, q.z1, q.z2};
        for (u32 v = 0; v < 7; ++v) c[v][k] = values[v];
    }
    __m128 b0[2], b1[2], b2[2], a1[2], a2[2], z1[2], z2[2], y[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
    for (u32 h = 0; h < 2; ++h) {
        b0[h] = _mm_load_ps(c[0] + 4 * h), b1[h] = _mm_load_ps(c[1] + 4 * h), b2[h] = _mm_load_ps(c[2] + 4 * h);
        a1[h] = _mm_load_ps(c[3] + 4 * h), a2[h] = _mm_load_ps(c[4] + 4 * h);
        z1[h] = _mm_load_ps(c[5] + 4 * h), z2[h] = _mm_load_ps(c[6] + 4 * h);
    }
    const __m128i lane[2] = {_mm_setr_epi32(0, 1, 2, 3), _mm_setr_epi32(4, 5, 6, 7)};
    const u32 last = count - 1;
    for (u32 t = 0; t < n + last; ++t) {
        // Lane 0 takes the input; lane k the output of lane k − 1.
        __m128 in = _mm_set_ss(t < n ? x[t] : 0.0f);
        __m128 xs[2] = {_mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(y[0]), 4)), in),
                        _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(y[1]), 4)),
                                    _mm_shuffle_ps(y[0], y[0], 3))};
        // Lanes with a sample of the block this step: t − n < k ≤ t.
        bool whole = t >= last && t < n;
        __m128i above = _mm_set1_epi32(i32(t) - i32(n)), upTo = _mm_set1_epi32(i32(t) + 1);
        for (u32 h = 0; h < 2; ++h) {
            __m128 yn = _mm_add_ps(_mm_mul_ps(b0[h], xs[h]), z1[h]);
            __m128 z1n = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1[h], xs[h]), _mm_mul_ps(a1[h], yn)), z2[h]);
            __m128 z2n = _mm_sub_ps(_mm_mul_ps(b2[h], xs[h]), _mm_mul_ps(a2[h], yn));
            y[h] = yn;
            if (whole) {
                z1[h] = z1n;
                z2[h] = z2n;
            } else {
                __m128 on = _mm_castsi128_ps(
                    _mm_and_si128(_mm_cmpgt_epi32(lane[h], above), _mm_cmpgt_epi32(upTo, lane[h])));
                z1[h] = _mm_or_ps(_mm_and_ps(on, z1n), _mm_andnot_ps(on, z1[h]));
                z2[h] = _mm_or_ps(_mm_and_ps(on, z2n), _mm_andnot_ps(on, z2[h]));
            }
        }
        if (t >= last) {
            alignas(16) f32 out[8];
            _mm_store_ps(out, y[0]);
            _mm_store_ps(out + 4, y[1]);
            x[t - last] = tail(out[last]);
        }
    }
    for (u32 h = 0; h < 2; ++h) {
        _mm_store_ps(c[5] + 4 * h, z1[h]);
        _mm_store_ps(c[6] + 4 * h, z2[h]);
    }
    for (u32 k = 0; k < count; ++k) {
        sections[k].z1 = c[5][k];
        sections[k].z2 = c[6][k];
    }
}

// Counts the lane's silent frames; true when the block needs no processing:
// the lane has been silent long enough to stop (its state is reset once, its
// output zero).
bool laneResting(const Amp& amp, Lane& lane, f32* x, u32 frames) {
    bool silent = true;
    for (u32 i = 0; i < frames && silent; ++i) silent = x[i] == 0.0f;
    u32 threshold = stopAfter(amp);
    u32 before = lane.silence;
    if (silent)
        lane.silence = lane.silence > 0xFFFFFFFFu - frames ? 0xFFFFFFFFu : lane.silence + frames;
    else
        lane.silence = 0;
    if (silent && before >= threshold) return true;
    if (lane.silence >= threshold) {
        resetLane(lane, amp);
        lane.silence = threshold;
        std::memset(x, 0, frames * sizeof(f32));
        return true;
    }
    return false;
}

// The high-rate chain's state and settings, loaded from the lane for a block.
HighRun loadRun(const Lane& lane, const Amp& amp, f32 smooth, f32 sagAttack, f32 sagRelease, const f32* bias,
                const f32* stageGain, const f32* rest) {
    const f32 driveTarget = amp.driveTarget, masterTarget = amp.masterTarget, sag = amp.voicing->sag;
    const u32 stages = amp.stageCount;
    HighRun run{};
    run.drive = lane.drive;
    run.master = lane.master;
    run.driveTarget = driveTarget;
    run.masterTarget = masterTarget;
    run.smooth = smooth;
    run.driveMoves = !settled(lane.drive, driveTarget, smooth);
    run.masterMoves = !settled(lane.master, masterTarget, smooth);
    run.boostHighPass = lane.boostHighPass;
    run.boostLowPass = lane.boostLowPass;
    run.boostHpState = lane.boostHpState;
    run.boostPrevious = lane.boostPrevious;
    run.boostLpState = lane.boostLpState;
    for (u32 k = 0; k < stages; ++k)
        run.stages[k].load(lane.stages[k], bias[k], stageGain[k], rest[k], amp.stageLow[k], amp.stageHigh[k]);
    run.tone = &amp.tone;
    const f64 states[8] = {lane.toneStack.s[0], lane.toneStack.s[1], lane.toneStack.s[2], lane.depth.z1,
                           lane.depth.z2,       lane.presence.z1,    lane.presence.z2,    0};
    std::memcpy(run.toneStates, states, sizeof states);
    run.fourSag = 4.0f * sag;
    run.sagEnvelope = lane.sagEnvelope;
    run.sagBefore[0] = lane.sagBefore[0];
    run.sagBefore[1] = lane.sagBefore[1];
    run.sagRising = 1 - sagAttack;
    run.sagFalling = 1 - sagRelease;
    return run;
}

// The high-rate chain's state back into the lane after a block.
void storeRun(Lane& lane, HighRun& run, u32 stages) {
    lane.drive = run.drive;
    lane.master = run.master;
    lane.boostHpState = run.boostHpState;
    lane.boostPrevious = run.boostPrevious;
    lane.boostLpState = run.boostLpState;
    for (u32 k = 0; k < stages; ++k) run.stages[k].store(lane.stages[k]);
    const f64* states = run.toneStates;
    for (u32 i = 0; i < 3; ++i) lane.toneStack.s[i] = states[i];
    lane.depth.z1 = states[3], lane.depth.z2 = states[4];
    lane.presence.z1 = states[5], lane.presence.z2 = states[6];
    lane.sagEnvelope = run.sagEnvelope;
    lane.sagBefore[0] = run.sagBefore[0];
    lane.sagBefore[1] = run.sagBefore[1];
}

// Every state that decays between blocks set to zero once it is too small
// to matter, so a tail never runs on subnormal numbers.
void flushLane(Lane& lane) {
    Biquad* sections[] = {&lane.tight,  &lane.pickupPeak,  &lane.pickupLow,  &lane.lowCut,
                          &lane.highCut, &lane.ribbonShelf, &lane.ribbonPeak, &lane.ribbonLow};
    for (Biquad* q : sections) q->guardDenormals();
    for (Biquad& q : lane.cabinet) q.guardDenormals();
    for (Stage& st : lane.stages) {
        flush(st.hpState);
        flush(st.hpPrevious);
        flush(st.lpState);
    }
    flush(lane.boostHpState);
    flush(lane.boostPrevious);
    flush(lane.boostLpState);
    for (f64& z : lane.toneStack.s) flush(z);
    flush(lane.depth.z1);
    flush(lane.depth.z2);
    flush(lane.presence.z1);
    flush(lane.presence.z2);
    flush(lane.sagEnvelope);
    flush(lane.sagBefore[0]);
    flush(lane.sagBefore[1]);
    flush(lane.envelope);
    flush(lane.gateGain);
}

// The block after the high-rate chain: the cabinet (biquad sections or the
// convolver), then the output tail.
template <bool kRibbon, bool kLevelMoves>
void finishLane(const Amp& amp, Lane& lane, f32* x, u32 frames, f32 smooth) {
    OutputTail<kRibbon, kLevelMoves> tail{lane.lowCut,      lane.highCut,   lane.ribbonShelf, lane.ribbonPeak,
                                          lane.ribbonLow,   lane.level,     amp.levelTarget,  smooth,
                                          amp.ribbonMix,    lane.ribbonIndex, amp.ribbonDelay, lane.ribbonRing};
    const u32 cabinetSections = amp.cabinetSections;
    if (cabinetSections > 0 && !amp.convolverOn) {
        runCascade(lane.cabinet, cabinetSections, x, frames, tail);
    } else {
        if (cabinetSections > 0) {
            PassTail pass;
            runCascade(lane.cabinet, cabinetSections, x, frames, pass);
        }
        // The miked cabinet over the whole block at once: the convolver's
        // output does not depend on how its input is cut into blocks.
        if (amp.convolverOn) lane.convolver.process(x, frames);
        for (u32 i = 0; i < frames; ++i) x[i] = tail(x[i]);
    }
    lane.lowCut = tail.lowCut;
    lane.highCut = tail.highCut;
    lane.ribbonShelf = tail.ribbonShelf;
    lane.ribbonPeak = tail.ribbonPeak;
    lane.ribbonLow = tail.ribbonLow;
    lane.level = tail.level;
    lane.ribbonIndex = tail.ribbonIndex;
}

// What a lane's block needs from the amp, read once: the amp's settings as
// locals (the block is written through the lanes' samples, which the
// compiler must otherwise assume may change them).
struct BlockSettings {
    f32 smooth, sagAttack, sagRelease;
    u32 stages;
    bool boost;
    f32 stageGain[4], rest[4], bias[4];

    explicit BlockSettings(const Amp& amp) {
        smooth = amp.smooth;
        sagAttack = amp.sagAttack;
        sagRelease = amp.sagRelease;
        stages = amp.stageCount;
        boost = amp.boost;
        for (u32 k = 0; k < 4; ++k) {
            stageGain[k] = amp.stageGain[k];
            rest[k] = amp.rest[k];
            bias[k] = amp.voicing->bias[k];
        }
    }
    HighRun load(const Lane& lane, const Amp& amp) const {
        return loadRun(lane, amp, smooth, sagAttack, sagRelease, bias, stageGain, rest);
    }
};

// The cabinet and output tail of a lane after its high-rate chain, and the
// lane's states back from the block.
void finishBlock(Amp* amp, Lane& lane, f32* x, u32 frames, HighRun& run, InputStage& input,
                 const BlockSettings& settings, bool levelMoves) {
    input.store(lane);
    storeRun(lane, run, settings.stages);
    using Finish = void (*)(const Amp&, Lane&, f32*, u32, f32);
    constexpr Finish kFinish[2][2] = {{finishLane<false, false>, finishLane<false, true>},
                                      {finishLane<true, false>, finishLane<true, true>}};
    kFinish[amp->ribbonMix > 0 ? 1 : 0][levelMoves ? 1 : 0](*amp, lane, x, frames, settings.smooth);
    flushLane(lane);
}

constexpr u32 kStretch = 128;

// The input stage of a lane, loaded and run over the block's first stretch.
InputStage startInput(const Amp& amp, Lane& lane, f32* x, u32 frames) {
    InputStage input;
    input.load(amp, lane);
    input.x = x;
    input.end = frames < kStretch ? frames : kStretch;
    while (input.at < input.end) input.step();
    return input;
}

// Both lanes' blocks, each with its own samples, through the high-rate chain
// together (see runHighPair); neither lane rests this block.
void processPair(Amp* amp, f32* xa, f32* xb, u32 frames) {
    const BlockSettings settings(*amp);
    Lane& a = amp->lanes[0];
    Lane& b = amp->lanes[1];
    const bool levelMovesA = !settled(a.level, amp->levelTarget, settings.smooth);
    const bool levelMovesB = !settled(b.level, amp->levelTarget, settings.smooth);
    HighRun runA = settings.load(a, *amp), runB = settings.load(b, *amp);
    const PairChain chain = kPairChains[settings.stages - 2][settings.boost ? 1 : 0];
    InputStage inputA = startInput(*amp, a, xa, frames), inputB = startInput(*amp, b, xb, frames);
    alignas(16) f32 highA[4 * kStretch], highB[4 * kStretch];
    for (u32 from = 0; from < frames; from += kStretch) {
        const u32 n = frames - from < kStretch ? frames - from : kStretch;
        const u32 next = from + n;
        inputA.end = inputB.end = frames - next < kStretch ? frames : next + kStretch;
        a.oversampler.upBlock(xa + from, n, highA);
        b.oversampler.upBlock(xb + from, n, highB);
        chain(runA, runB, highA, highB, n, inputA, inputB);
        while (inputA.at < inputA.end) inputA.step();
        while (inputB.at < inputB.end) inputB.step();
        a.oversampler.downBlock(highA, n, xa + from);
        b.oversampler.downBlock(highB, n, xb + from);
    }
    finishBlock(amp, a, xa, frames, runA, inputA, settings, levelMovesA);
    finishBlock(amp, b, xb, frames, runB, inputB, settings, levelMovesB);
}

// Up, the high-rate chain and down, a stretch of the block at a time; then
// the cabinet and the output tail over the whole block. The input stage runs
// one stretch ahead, its next stretch inside the high-rate chain's last loop
// (its recursions beside the sag envelope's), each stretch complete before
// it is raised.
void runLane(Amp* amp, Lane& lane, f32* x, u32 frames) {
    const BlockSettings settings(*amp);
    const bool levelMoves = !settled(lane.level, amp->levelTarget, settings.smooth);
    HighRun run = settings.load(lane, *amp);
    const HighChain chain = kHighChains[settings.stages - 2][settings.boost ? 1 : 0];
    InputStage input = startInput(*amp, lane, x, frames);
    alignas(16) f32 high[4 * kStretch];
    for (u32 from = 0; from < frames; from += kStretch) {
        const u32 n = frames - from < kStretch ? frames - from : kStretch;
        const u32 next = from + n;
        input.end = frames - next < kStretch ? frames : next + kStretch;
        lane.oversampler.upBlock(x + from, n, high);
        chain(run, high, n, input);
        while (input.at < input.end) input.step();
        lane.oversampler.downBlock(high, n, x + from);
    }
    finishBlock(amp, lane, x, frames, run, input, settings, levelMoves);
}

void processLane(Amp* amp, Lane& lane, f32* x, u32 frames) {
    if (!laneResting(*amp, lane, x, frames)) runLane(amp, lane, x, frames);
}

// Both lanes, each on its own: together where the machine has AVX and the
// two have separate samples, else one after the other (a lane given the
// other's buffer takes what the first left there).
void processLanes(Amp* amp, f32* const* channels, u32 frames) {
    f32* a = channels[0];
    f32* b = channels[1];
    if (a == b || !cpuHasAvx()) {
        processLane(amp, amp->lanes[0], a, frames);
        processLane(amp, amp->lanes[1], b, frames);
        return;
    }
    bool restA = laneResting(*amp, amp->lanes[0], a, frames);
    bool restB = laneResting(*amp, amp->lanes[1], b, frames);
    if (!restA && !restB) {
        processPair(amp, a, b, frames);
        return;
    }
    // One lane rests: the other alone (its resting check is done, so it
    // skips straight to the work).
    Lane& lane = restA ? amp->lanes[1] : amp->lanes[0];
    f32* x = restA ? b : a;
    if (restA && restB) return;
    runLane(amp, lane, x, frames);
}

// Lane 0's state into lane 1, keeping lane 1's own convolver memory.
void copyLane(Lane& to, const Lane& from) {
    Convolver own = to.convolver;
    std::memcpy(static_cast<void*>(&to), &from, sizeof(Lane));
    to.convolver = own;
    to.convolver.copySignal(from.convolver);
}

// Whether the two lanes would make the same bits from the same input: every
// byte of their state up to `silence` equal (the coefficients are equal by
// construction, being computed alike for both), the silence counts equal or
// both past the stop, and both convolvers cleared. Asked only right after
// both were reset, so the convolvers hold nothing.
bool sameLanes(const Amp& amp) {
    const Lane& a = amp.lanes[0];
    const Lane& b = amp.lanes[1];
    u32 threshold = stopAfter(amp);
    bool stoppedAlike = a.silence == b.silence || (a.silence >= threshold && b.silence >= threshold);
    u64 bytes = u64(reinterpret_cast<const char*>(&a.silence) - reinterpret_cast<const char*>(&a));
    return stoppedAlike && std::memcmp(&a, &b, bytes) == 0;
}

// The two lanes run in lockstep, lane 0 computed and copied to lane 1, from
// the moment both are reset together with equal states (a new amp, `reset`,
// or both stopped after silence) for as long as every block gives both the
// same bits. The first block that differs, or that runs one lane alone, ends
// it: lane 1 takes lane 0's state and both run on their own until both are
// reset again.
void ampProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    auto* amp = static_cast<Amp*>(self);
    if (frames == 0 || channelCount == 0) return;
    u32 count = channelCount < 2 ? channelCount : 2;
    if (!amp->lockstep) {
        u32 threshold = stopAfter(*amp);
        if (amp->lanes[0].silence >= threshold && amp->lanes[1].silence >= threshold) amp->lockstep = sameLanes(*amp);
    }
    if (amp->lockstep) {
        if (count == 2 && channels[0] != channels[1] &&
            std::memcmp(channels[0], channels[1], frames * sizeof(f32)) == 0) {
            processLane(amp, amp->lanes[0], channels[0], frames);
            std::memcpy(channels[1], channels[0], frames * sizeof(f32));
            return;
        }
        copyLane(amp->lanes[1], amp->lanes[0]);
        amp->lockstep = 0;
    }
    if (count == 2)
        processLanes(amp, channels, frames);
    else
        processLane(amp, amp->lanes[0], channels[0], frames);
}

void ampSetParam(void* self, u32 index, f32 value) {
    auto* amp = static_cast<Amp*>(self);
    if (index >= kAmpParams) return;
    amp->params[index] = clampParam(index, value);
    configure(amp);
}

void ampReset(void* self) {
    auto* amp = static_cast<Amp*>(self);
    if (amp->lockstep) {
        resetLane(amp->lanes[0], *amp);
        return;
    }
    for (Lane& lane : amp->lanes) resetLane(lane, *amp);
    amp->lockstep = sameLanes(*amp);
}

void ampDestroy(void* self) {
    auto* amp = static_cast<Amp*>(self);
    for (Lane& lane : amp->lanes) lane.convolver.destroy();
    freeBytes(amp->alloc, amp, sizeof(Amp));
}

}  // namespace

f32 clampParam(u32 index, f32 value) {
    const ProcessorParam* param = processorParam(kProcessorAmp, index);
    if (!param || index >= kAmpParams || !std::isfinite(value)) return 0;
    if (index == kAmpPickup && value >= 1.5f) return kRecorded;
    f32 x = value < param->minimum ? param->minimum : value > param->maximum ? param->maximum : value;
    if (param->whole()) x = std::floor(x + 0.5f);
    return x;
}

ProcessorNode* createAmp(Allocator* alloc, double rate, const f32* params) {
    alloc = orDefault(alloc);
    auto* amp = static_cast<Amp*>(allocBytes(alloc, sizeof(Amp), 16));
    if (!amp) return nullptr;
    std::memset(static_cast<void*>(amp), 0, sizeof(Amp));
    amp->alloc = alloc;
    amp->rate = f32(rate);
    amp->rate4 = f32(4 * rate);
    for (u32 i = 0; i < kAmpParams; ++i) {
        const ProcessorParam* param = processorParam(kProcessorAmp, i);
        amp->params[i] = clampParam(i, params ? params[i] : param ? param->defaultValue : 0.0f);
    }
    for (Lane& lane : amp->lanes) lane.oversampler.init();
    prepareCabinets();
    double taps = std::ceil(rate * Convolver::kNearTaps / kCabinetRate);
    amp->taps = taps > Convolver::kNearTaps ? Convolver::kNearTaps : taps < 0 ? 0 : u32(taps);
    bool reserved = amp->lanes[0].convolver.reserve(alloc, amp->taps);
    reserved = amp->lanes[1].convolver.reserve(alloc, amp->taps) && reserved;
    if (!reserved) amp->taps = 0;
    configure(amp);
    for (Lane& lane : amp->lanes) {
        resetLane(lane, *amp);
        lane.drive = amp->driveTarget;
        lane.master = amp->masterTarget;
        lane.level = amp->levelTarget;
    }
    amp->lockstep = 1;
    amp->node.self = amp;
    amp->node.type = kProcessorAmp;
    amp->node.latency = amp->lookahead + kAmpOversamplerLatency;
    amp->node.process = ampProcess;
    amp->node.setParam = ampSetParam;
    amp->node.reset = ampReset;
    amp->node.destroy = ampDestroy;
    return &amp->node;
}

AmpFacts ampFacts(const ProcessorNode* node) {
    const auto* amp = static_cast<const Amp*>(node->self);
    return {amp->taps, amp->loadedTaps, amp->loads, amp->convolverOn, amp->lockstep};
}

}  // namespace vx
