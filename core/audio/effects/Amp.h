// The amp simulator, processor type 2: a dry guitar or bass signal into the
// sound of a miked or direct guitar amplifier.
//
// Per channel (two lanes): a noise gate with optional lookahead, a pickup
// model, a 4× oversampled preamp of two to four saturating stages (each with
// a first-order antiderivative against aliasing) and a clean boost, the
// passive three-knob tone stack, low resonance ("depth") and presence, a power
// stage with supply sag, then a cabinet: seven biquad sections, or a
// synthesized miked-cabinet response through a zero-latency convolver; an
// optional ribbon-microphone blend, low and high cut and the output level.
//
// Latency: the oversampler's two filters delay by 31 samples, plus the gate's
// lookahead. A lane whose input has been exactly silent for half a second
// stops (state cleared, output exact zeros) until its next non-zero sample.
//
// Two lanes fed the same bits from the same state (a mono guitar into a
// stereo insert) are computed once: from a new amp, a reset of both, or both
// stopped with equal states, until the first block whose two inputs differ in
// any bit or that runs one lane alone; then lane 1 takes lane 0's state and
// each runs on its own until both are reset again. Two lanes running apart
// share the high-rate chain's registers where the machine has AVX (see
// processPair). The output bits are the same either way.
//
// Memory: one block from the allocator with both convolvers reserved for the
// whole cabinet length; parameter changes only recompute coefficients and
// reload the convolvers from the prepared cabinet tables. Nothing allocates
// or locks after `createAmp`.
#pragma once

#include "core/audio/ProcessorNode.h"
#include "core/base/Types.h"

namespace vx {

struct Allocator;

inline constexpr u32 kAmpParams = 23;
inline constexpr u32 kAmpOversamplerLatency = 31;

enum AmpParam : u32 {
    kAmpVoicing = 0,
    kAmpGain = 1,
    kAmpBass = 2,
    kAmpMiddle = 3,
    kAmpTreble = 4,
    kAmpPresence = 5,
    kAmpMaster = 6,
    kAmpBoost = 7,
    kAmpGate = 8,
    kAmpCabinet = 9,
    kAmpLevel = 10,
    kAmpPickup = 11,
    kAmpLowCut = 12,
    kAmpHighCut = 13,
    kAmpTight = 14,
    kAmpDepth = 15,
    kAmpGateRelease = 16,
    kAmpGateHold = 17,
    kAmpGateHysteresis = 18,
    kAmpGateLookahead = 19,
    kAmpRibbon = 20,
    kAmpMic = 21,
    kAmpMicPlace = 22,
};

// One voicing ("Clean", "Crunch", "Chime", "High Gain").
struct AmpVoicing {
    u8 stages;          // preamp stages, 2-4
    u8 toneStack;       // row of kParts
    f32 tightHz;
    f32 driveAt0, driveAt10;  // dB
    f32 stageGain[3];   // dB into stages 2-4
    f32 bias[4];
    f32 couplingHz[4];  // stage coupling high-pass
    f32 lowPassHz[4];
    f32 masterOffset;   // dB
    f32 sag;
    f32 depthHz;
    f32 presenceHz;
    f32 trim;           // dB
};
inline constexpr u32 kVoicingCount = 4;
extern const AmpVoicing kVoicings[kVoicingCount];

// One section of a biquad cabinet: kind 0 none, 1 high-pass, 2 low-pass,
// 3 peaking.
struct CabinetFilter {
    u8 kind;
    f32 hz;
    f32 q;
    f32 gainDb;
};
struct CabinetEq {
    CabinetFilter filters[7];
    f32 trim;  // dB
};
// Rows by `cabinet` value 0-4; row 0 (no filters) also serves the miked
// cabinets 5-8.
inline constexpr u32 kCabinetEqCount = 5;
extern const CabinetEq kCabinets[kCabinetEqCount];

// A parameter as the amp holds it: 0 for a non-finite value or an index past
// 22; `pickup` from 1.5 is exactly 2 (a recorded pickup, no pickup model);
// otherwise clamped to the catalogue's range, choices rounded.
f32 clampParam(u32 index, f32 value);

// `params` holds 23 values (null: the catalogue's defaults). Null only when
// the block cannot be taken.
ProcessorNode* createAmp(Allocator* alloc, double rate, const f32* params);

// What an amp's cabinet convolvers hold, for tests and readings: the reserved
// tap count (0 when the convolvers could not be reserved), the taps of the
// response loaded now, how many times a response was loaded, and whether the
// two lanes run in lockstep now (one computed, copied to the other).
struct AmpFacts {
    u32 taps;
    u32 loadedTaps;
    u32 loads;
    u8 convolverOn;
    u8 lockstep;
};
AmpFacts ampFacts(const ProcessorNode* node);

}  // namespace vx
