// The sound graph of a channel, bus or master, compiled for the audio thread.
//
// A song stores each owner's graph as `PatchNode` and `PatchWire` rows (a
// source, processors, mixes, an output). `compilePatch` turns one owner's
// graph into a `CompiledPatch`: at most 64 steps in execution order, each
// with its processor, channel buffers and latency, parallel paths aligned by
// delay lines, and a drum track's stems as ports; `runPatch` runs it block by
// block. Every processor is made through one table of types 1-26
// (`createProcessor`); a type without a maker yet gets no processor, so its
// step passes its first input through, as a processor that failed to be made
// does.
//
// Threads: `compilePatch`, `patchShape`, `destroyPatch` and `abandonPatch`
// on the control thread; `runPatch`, `take` and `patchSetParam` on the audio
// thread, where nothing allocates or locks. The engine's rings carry a patch
// one way and back, so each has one owner at a time.
//
// Memory: the patch and each of its buffers (steps, delays, scratch, stem
// ports) are single allocations from the allocator given to `compilePatch`.
#pragma once

#include "core/audio/ProcessorNode.h"
#include "core/base/Types.h"

namespace vx {

struct Allocator;
struct Document;
struct PatchNode;
struct CompiledPatch;

inline constexpr u32 kMaxPatchSteps = 64;
inline constexpr u32 kMixInputs = 16;

// What the engine says about a build. Null: a live build with no previous
// patch and an empty song name.
struct PatchBuild {
    u8 offline;
    const CompiledPatch* previous;  // the patch of the same slot installed now
    const char* songName;           // written into plugin crash markers
};

// Plugin step states.
enum PluginStatus : u8 {
    kPluginRunning = 0,
    kPluginNoProcessor = 1,  // no host, no library entry, or live while the song allows plugins only offline
    kPluginMakingFailed = 3,
    kPluginTurnedOff = 5,
};

struct PatchStep {
    u32 nodeId;
    u8 type;
    u8 channels;    // 1 or 2
    u8 bypass;
    u8 handedOver;  // a newer patch took this step's plugin processor over
    i8 from[kMixInputs];      // feeding step per input, -1 none
    u8 fromPort[kMixInputs];  // its output port (the source: the stem port)
    f32 gain[kMixInputs];     // mix steps: linear gain per input
    ProcessorNode* processor;
    f32* out[2];              // `block` floats each
    u32 latency;              // samples from the patch input to this step's output
    u8 pluginStatus;
    i8 reusedFrom;            // step of the previous patch whose plugin this took over
    f32* delayLine[kMixInputs];
    u32 delay[kMixInputs];
    u32 delayPos[kMixInputs];
};

struct CompiledPatch {
    Allocator* allocator;
    u32 block;
    u32 stepCount;
    u8 channelsPerPort;  // 1 or 2
    u8 portCount;        // 1, or 8 or 16 for a drum track's stems
    u8 detailedStems;
    u8 stemOf[256];      // drum element or lane → stem port
    f32* const* io;
    f32* portInterleaved[16];
    f32* portChannels[16][2];
    f32* portBuffer;
    u32 portBufferFloats;
    i32 outputStep;      // the step feeding the output, -1 none
    f32* stepBuffer;
    u32 stepBufferFloats;
    u32 outputLatency;
    f32* scratch;        // 2 × block, only when some delay exists
    u32 delayFloats;
    f32* delayBuffer;
    // 1: fed nothing but +0 from the start, every step answers +0 (only
    // fixed steps, mixes, pass-throughs and processors that keep silence
    // silent), so a run over silence may be left out.
    u8 silentStaysSilent;
    PatchStep steps[kMaxPatchSteps];
};

// Makes the processor of one type from the node's parameters (clamped into
// the catalogue's ranges by the maker); never null for valid parameters.
using ProcessorMaker = ProcessorNode* (*)(Allocator* alloc, double rate, const f32* params);

// The processor of one node, or null for source, output, mix and plugin
// nodes, types without a maker yet and any other value.
ProcessorNode* createProcessor(Allocator* alloc, double rate, const PatchNode& node);
// Installs `maker` for `type` (1-26) and answers the one it replaces; null for
// other types. Makers are process-wide; tests use this to put a processor of
// their own into the table. Control thread, never while patches compile.
ProcessorMaker swapProcessorMaker(u32 type, ProcessorMaker maker);

// An FNV-1a hash of everything in the owner's graph whose change needs a new
// compile (nodes' ids, types and flags, the amp's gate settings, plugin,
// impulse and capture identities, the wires); ordinary parameter changes keep
// it.
u64 patchShape(const Document& doc, u32 owner, u8 channelsPerPort);

// Null when the owner has no nodes, its graph is not valid, no node would do
// anything, or memory ran out. A null allocator means the default.
CompiledPatch* compilePatch(const Document& doc, u32 owner, u8 channelsPerPort, Allocator* alloc, double rate,
                            u32 block, bool recordedPickup, const PatchBuild* build);
// Runs one block (at most `block` frames) in place on io[0] and io[1]; stores
// the number of channels written.
void runPatch(CompiledPatch* patch, f32* const* io, u32 frames, u32* outChannels);
// One parameter of a running step: a mix input's gain in dB (-60 or below is
// silence), else the processor's own parameter. Out-of-range steps and mix
// inputs are ignored.
void patchSetParam(CompiledPatch* patch, u32 step, u32 index, f32 value);
// Frees the patch and every processor it still owns; null is allowed.
void destroyPatch(CompiledPatch* patch);
// Frees a patch compiled but never installed, giving plugin processors it took
// over back to `installed`; either may be null.
void abandonPatch(CompiledPatch* fresh, CompiledPatch* installed);
// Copies input `from` (at `port`) into `into`'s buffers at `gain`, adding
// when `add`.
void take(const CompiledPatch* patch, const PatchStep& into, i8 from, u8 port, f32 gain, bool add, u32 frames);

// The outside stores the graph asks about. The plugin host (PluginHost.h) and
// the capture store belong to an embedding application; this program has
// neither, so these answer "no host" and "no capture".
u8 pluginHostState();       // 1: no host installed
u32 pluginHostGeneration();
bool capturesAvailable();
// A capture node's quality choice: 2 "Lite" true, 1 "Full" false, 0 "Auto"
// the process preference.
bool captureWantsLite(const f32* params);

}  // namespace vx
