// The built-in effects of the sound graph, one maker per processor type, each
// returning the `ProcessorNode` head of one object that the node's table
// drives (see EffectKit.h for the object layout). Parameters are read in the
// processor catalogue's order and held clamped to its ranges; a maker answers
// null only when memory runs out.
//
// Families by file: Drive.cpp (drive), Reverb.cpp (room), Compressor.cpp
// (bus compressor), Delay.cpp (delay), Modulation.cpp (chorus, flanger,
// phaser, tremolo), SweptFilters.cpp (wah, auto filter), Eq.cpp (EQ, dynamic
// EQ), Hall.cpp (hall), Duck.cpp (duck), Media.cpp (tape, vinyl),
// Widener.cpp (widener), Shapers.cpp (bitcrusher, clipper).
//
// Threads: makers and destroy on the control thread; everything else in the
// table on the audio thread, where nothing allocates or locks.
#pragma once

#include "core/audio/ProcessorNode.h"
#include "core/audio/dsp/Biquad.h"
#include "core/base/Allocator.h"
#include "core/base/Types.h"

namespace vx {

// Drive (type 1): the three catalogue values in order.
struct DriveSettings {
    f32 gain;
    f32 highpass;
    f32 lowpass;
};
ProcessorNode* createDrive(Allocator* alloc, double rate, const DriveSettings& settings);
// Index 0 the gain (0-40, a negative value is 0), 1 the low cut, 2 the high
// cut; a value that is not a number is ignored, others are clamped.
void driveSetParam(void* self, u32 index, f32 value);
ProcessorNode* makeDrive(Allocator* alloc, double rate, const f32* params);

ProcessorNode* createReverb(Allocator* alloc, double rate, const f32* params);
// The bus compressor (type 4): a glue compressor, then a limiter at the
// ceiling. With "truepeak" off the limiter holds each sample under the ceiling
// with no latency; with it on it holds the true peak, as measureLoudness reads
// it, under the ceiling and delays by PeakLimiter::kLatency frames. The choice
// is fixed when the node is made, as the latency is, so a graph is rebuilt
// when it changes (patchShape hashes it).
constexpr u32 kCompressorTruePeak = 6;
ProcessorNode* createCompressor(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createDelay(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createChorus(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createFlanger(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createPhaser(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createTremolo(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createWah(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createAutoFilter(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createEq(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createDynEq(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createHall(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createDuck(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createTape(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createVinyl(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createWidener(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createCrusher(Allocator* alloc, double rate, const f32* params);
ProcessorNode* createClipper(Allocator* alloc, double rate, const f32* params);

// Phaser all-pass stages per "Stages" choice, tremolo shapes (in the LFO's
// numbering) per "Shape" choice.
inline constexpr u32 kStages[4] = {4, 6, 8, 12};
inline constexpr u32 kShapes[4] = {0, 1, 4, 3};

// The hall's eight network lines, nominal lengths in ms.
inline constexpr float kLineMs[8] = {29.7f, 37.1f, 41.1f, 43.7f, 53.3f, 59.9f, 67.7f, 73.1f};

// The EQ's six sections (low cut, low shelf, mid 1, mid 2, high shelf, high
// cut) for its twelve parameters at `rate`.
void eqSections(const f32* params, double rate, Biquad* sections);
// The dynamic EQ's band set to `gainDb` (0 or a cut) on both channels.
void setDynEqBand(void* self, float gainDb);
// The dynamic EQ's trigger slot: a note started on `trackId`.
void dynEqTrigger(void* self, u32 trackId, u8 element, f32 velocity);
// The duck's trigger slot.
void duckTrigger(void* self, u32 trackId, u8 element, f32 velocity);

}  // namespace vx
