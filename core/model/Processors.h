// The processor catalogue: the 26 kinds of node a channel's sound graph is built
// from, with their ports and every parameter's key, range, default and choices.
//
// A patch node stores only its type and 80 float slots; what the slots mean
// lives here, and everything that reads or writes node values goes through it:
// the validity rules, the graph edits, the patch JSON, automation of node
// parameters and the audio engine. Parameter keys are the member names of the
// patch JSON, so a key never changes once songs carry it. Types are stored in
// songs by number, so numbers never change either.
//
// Everything here is constant data; no function allocates or fails. Lookups
// answer null or -1.
#pragma once

#include "core/base/Types.h"
#include "core/model/Rows.h"

namespace vx {

// Processor type numbers, as patch nodes store them.
enum ProcessorType : u8 {
    kProcessorDrive = 1,
    kProcessorAmp = 2,
    kProcessorReverb = 3,
    kProcessorCompressor = 4,
    kProcessorSource = 5,  // the channel's input: the track's instrument
    kProcessorOutput = 6,  // the channel's output
    kProcessorMix = 7,     // joins up to 16 parallel lanes
    kProcessorDelay = 8,
    kProcessorChorus = 9,
    kProcessorWah = 10,
    kProcessorEq = 11,
    kProcessorPhaser = 12,
    kProcessorFlanger = 13,
    kProcessorCrusher = 14,
    kProcessorTremolo = 15,
    kProcessorAutoFilter = 16,
    kProcessorWidener = 17,
    kProcessorHall = 18,
    kProcessorDuck = 19,
    kProcessorDynEq = 20,
    kProcessorImpulse = 21,
    kProcessorPlugin = 22,
    kProcessorCapture = 23,
    kProcessorTape = 24,
    kProcessorVinyl = 25,
    kProcessorClipper = 26,
};
constexpr u32 kProcessorCount = 26;

// The highest value a reference parameter (a kit, track, impulse or capture id)
// may hold: 2^24 - 1, the largest range in which every integer is exact in a
// float.
constexpr f32 kMaxParamId = 16777215.0f;

// One parameter of a processor.
struct ProcessorParam {
    const char* key;    // member name in the patch JSON
    const char* label;
    const char* unit;   // "" when the value has none
    f32 minimum;
    f32 maximum;
    f32 defaultValue;
    // Names of the values of a stepped parameter: the value minimum + i stands
    // for choices[i], so choiceCount is maximum - minimum + 1. Null and 0 for a
    // continuous parameter.
    const char* const* choices;
    u32 choiceCount;

    // A parameter with choices only takes whole numbers.
    bool whole() const { return choiceCount != 0; }
};

// One row of the catalogue.
struct ProcessorInfo {
    const char* key;    // the type's name in the patch JSON ("drive")
    const char* label;  // "Drive"
    u32 paramCount;     // at most kNodeParamCount
    const ProcessorParam* params;  // null when paramCount is 0
    u8 inputs;          // input ports
    u8 outputs;         // output ports
    // The source and the output are the channel's own ends, not effects: the
    // engine feeds the source and reads the output, and neither gets a processor
    // of its own.
    u8 fixed;
    u8 stereo;          // the output always carries two channels
};

// Rows 1 to 26 by type; row 0 is all null.
extern const ProcessorInfo kProcessors[kProcessorCount + 1];

// The catalogue row of type 1 to 26; null for any other number.
const ProcessorInfo* processorInfo(u32 type);
// The type whose key equals `key`; 0 for none or a null key.
u32 processorTypeOf(const char* key);
// The index of the type's parameter `key`; -1 for a type outside 1 to 26, a null
// key, a type without parameters or no such parameter.
i32 processorParamIndex(u32 type, const char* key);
// Parameter `index` of `type`; null when either is out of range.
const ProcessorParam* processorParam(u32 type, u32 index);

// Zeroes the node and gives it `type`; a type of 1 to 26 also gets every
// parameter at its default. Id and owner stay 0 for the caller to set. Any other
// type is kept as given, and the node is then one the validity rules refuse.
void initNode(PatchNode* node, u8 type);

}  // namespace vx
