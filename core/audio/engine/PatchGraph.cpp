/*
 * Compiles an owner's graph of processor nodes and wires into a flat list of steps and runs that
 * list on blocks of audio. Compiling sorts the nodes so that each step follows the steps feeding
 * it, works out channels and latency along the way, then allocates the delay lines and buffers.
 * Running walks the steps once, each pulling finished audio from earlier steps through take, and
 * copies the last result back over the caller's channels. A separate hash sums up the graph's
 * structure and the settings that matter to it. Processors can pass from one compiled patch to
 * another, and the handedOver and reusedFrom marks decide which patch destroys them.
 */
#include "core/audio/engine/PatchGraph.h"

#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/effects/Amp.h"
#include "core/audio/effects/Capture.h"
#include "core/audio/effects/Effects.h"
#include "core/audio/effects/Impulse.h"
#include "core/audio/engine/PluginHost.h"
#include "core/base/Allocator.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

// How each processor type is made, by type 1-26. Source, output and mix are
// the graph's own and have none; plugins are made with what only the compiler
// knows (their host), so their row stays empty too. A type whose effect is not
// built yet also has none, and its step passes its first input through.
// The impulse and capture rows make them without their library data; the
// compiler passes that data itself (makeStepProcessor).
ProcessorNode* makeImpulse(Allocator* alloc, double rate, const f32* params) {
    return createImpulse(alloc, rate, params, nullptr);
}
ProcessorNode* makeCapture(Allocator* alloc, double rate, const f32* params) {
    return createCapture(alloc, rate, params, nullptr, nullptr, 0, 1, 0, false);
}

// The table can change at run time through swapProcessorMaker. A change reaches only processors
// made afterwards; existing steps keep theirs.
ProcessorMaker gMakers[kProcessorCount + 1] = {
    nullptr,
    makeDrive,         // 1 drive
    createAmp,         // 2 amp
    createReverb,      // 3 reverb
    createCompressor,  // 4 compressor
    nullptr,           // 5 source
    nullptr,           // 6 output
    nullptr,           // 7 mix
    createDelay,       // 8 delay
    createChorus,      // 9 chorus
    createWah,         // 10 wah
    createEq,          // 11 eq
    createPhaser,      // 12 phaser
    createFlanger,     // 13 flanger
    createCrusher,     // 14 crusher
    createTremolo,     // 15 tremolo
    createAutoFilter,  // 16 autofilter
    createWidener,     // 17 widener
    createHall,        // 18 hall
    createDuck,        // 19 duck
    createDynEq,       // 20 dyneq
    makeImpulse,       // 21 impulse
    nullptr,           // 22 plugin
    makeCapture,       // 23 capture
    createTape,        // 24 tape
    createVinyl,       // 25 vinyl
    createClipper,     // 26 clipper
};

// The makers whose processors, made fresh, answer exact +0 to exact +0 for as
// long as they hear nothing else: delay networks over zeroed memory whose
// every write and output of silence is a sum of +0 terms. (An EQ is left
// out: a negative coefficient can turn a zero into -0.)
struct SilentMaker {
    u8 type;
    ProcessorMaker maker;
};
constexpr SilentMaker kSilentMakers[] = {{kProcessorReverb, createReverb}, {kProcessorDelay, createDelay}};

bool keepsSilence(const PatchStep& step) {
    if (!step.processor || step.bypass) return true;  // fixed steps, mixes and pass-throughs
    // The current maker must still be the listed one, because a maker swapped in for the same type
    // carries no such promise about silence.
    for (const SilentMaker& row : kSilentMakers)
        if (row.type == step.type && gMakers[row.type] == row.maker) return true;
    return false;
}

constexpr u32 kRecordedPickupParam = 11;
constexpr f32 kRecordedPickup = 2.0f;
constexpr u32 kAmpGateThreshold = 8;
constexpr u32 kAmpGateLookAhead = 19;

// Decibels become a linear factor, so -20 dB gives about 0.1, and anything at or below -60 dB is
// cut to exact zero.
f32 mixGain(f32 db) { return db <= -60.0f ? 0.0f : f32(plainPow10(double(db) / 20.0)); }

// A bypassed node, a mix or a fixed node does not count as active; compilePatch makes no patch
// when no node does.
bool isActive(const PatchNode& node) {
    const ProcessorInfo* info = processorInfo(node.type);
    return info && !info->fixed && node.type != kProcessorMix && !(node.flags & 1);
}

bool isStereoType(u8 type) {
    const ProcessorInfo* info = processorInfo(type);
    return info && info->stereo;
}

// Kahn's order with the lowest table index first among the ready nodes.
// False for a cycle (which a valid graph never has).
bool orderNodes(const PatchNode* nodes, u32 nodeCount, const PatchWire* wires, u32 wireCount, u32* order) {
    // Counts the wires still waiting to enter each node. Parallel wires between two nodes count
    // separately and are taken off separately. The arrays hold kMaxPatchSteps entries, so the
    // caller must check nodeCount first.
    u32 pending[kMaxPatchSteps] = {};
    bool placed[kMaxPatchSteps] = {};
    auto indexOf = [&](u32 id) -> i32 {
        for (u32 i = 0; i < nodeCount; ++i)
            if (nodes[i].id == id) return i32(i);
        return -1;
    };
    for (u32 w = 0; w < wireCount; ++w) {
        i32 to = indexOf(wires[w].to);
        if (to >= 0) ++pending[to];
    }
    for (u32 n = 0; n < nodeCount; ++n) {
        // The scan restarts at index 0 each time, which makes the order repeatable: with nodes 0,
        // 1, 2 and one wire from 2 to 0 the result is 1, 2, 0.
        i32 next = -1;
        for (u32 i = 0; i < nodeCount && next < 0; ++i)
            if (!placed[i] && pending[i] == 0) next = i32(i);
        if (next < 0) return false;
        placed[next] = true;
        order[n] = u32(next);
        for (u32 w = 0; w < wireCount; ++w) {
            if (wires[w].from != nodes[next].id) continue;
            i32 to = indexOf(wires[w].to);
            if (to >= 0) --pending[to];
        }
    }
    return true;
}

f32* allocFloats(Allocator* alloc, u32 count) {
    auto* p = static_cast<f32*>(allocBytes(alloc, u64(count) * sizeof(f32), 16));
    // Delay lines depend on this zeroing, since their first output is read before anything has
    // been written there.
    if (p) std::memset(p, 0, u64(count) * sizeof(f32));
    return p;
}

void fillStems(CompiledPatch* patch, const Document& doc, u32 owner) {
    // An owner with a single port keeps the portCount of 1 set by compilePatch and a stem table of
    // zeros.
    if (sourcePorts(doc, owner) <= 1) return;
    const PatchNode* source = firstNode(doc, owner, kProcessorSource);
    patch->detailedStems = source && source->params[kSourceStems] >= 0.5f ? 1 : 0;
    u8 layout = patch->detailedStems ? kStemsDetailed : kStemsGrouped;
    patch->portCount = u8(drumStemCount(layout));
    // Every possible byte gets an entry, so a lookup in stemOf by a u8 needs no range check.
    for (u32 e = 0; e < 256; ++e) patch->stemOf[e] = u8(drumStemOf(layout, e));
}

// Negative, NaN and too large values become 0 before the cast could be undefined; 7.9 becomes 7.
u32 truncatedId(f32 value) { return value >= 0 && value < 4294967296.0f ? u32(value) : 0; }

// The processor a compiled step gets. Plugins come from the application's
// plugin host, when there is one (PluginHost.h). Impulses and captures get
// their library records (a missing record still gets a processor, made
// without it).
ProcessorNode* makeStepProcessor(PatchStep* step, const PatchNode& node, const Document& doc, Allocator* alloc,
                                 double rate, u32 block, u8 channels, bool recordedPickup, u32 owner,
                                 const PatchBuild* build) {
    if (node.type == kProcessorPlugin) return makePluginStep(step, node, doc, owner, alloc, rate, block, build);
    if (node.type == kProcessorAmp && recordedPickup) {
        // The document is const and may feed other patches, so the pickup setting is forced on a
        // copy of the node.
        PatchNode copy = node;
        copy.params[kRecordedPickupParam] = kRecordedPickup;
        return createProcessor(alloc, rate, copy);
    }
    if (node.type == kProcessorImpulse)
        return createImpulse(alloc, rate, node.params, doc.impulses.find(truncatedId(node.params[0])));
    if (node.type == kProcessorCapture) {
        const CaptureRef* ref = doc.captures.find(truncatedId(node.params[0]));
        // The model stays null when the record is missing or does not load here, but a capture
        // processor is still requested with whatever is known about the record.
        const NamModel* model = ref && captureLoadsHere(*ref) ? captureModel(*ref) : nullptr;
        const NamInfo* info = ref ? captureInfo(*ref) : nullptr;
        return createCapture(alloc, rate, node.params, model, info, ref ? ref->standIn : 0, channels > 1 ? channels : 1,
                             block, captureWantsLite(node.params));
    }
    return createProcessor(alloc, rate, node);
}

// Fills step `s` (node `node`) from the steps before it.
void fillStep(CompiledPatch* patch, u32 s, const PatchNode& node, const Document& doc, const PatchNode* nodes,
              const u32* order, u32 nodeCount, const PatchWire* wires, u32 wireCount, Allocator* alloc, double rate,
              bool recordedPickup, u32 owner, const PatchBuild* build) {
    PatchStep& step = patch->steps[s];
    step.nodeId = node.id;
    step.type = node.type;
    step.bypass = node.flags & 1;
    // Zero is a valid step index, so the cleared memory cannot stand for "none"; both this field
    // and the from entries need -1.
    step.reusedFrom = -1;
    for (i8& f : step.from) f = -1;
    for (u32 w = 0; w < wireCount; ++w) {
        // A port beyond the mix inputs is skipped, since it would index past the from and fromPort
        // arrays.
        if (wires[w].to != node.id || wires[w].toPort >= kMixInputs) continue;
        // Only earlier steps are searched, which is enough because orderNodes put every feeding
        // node first. The index is kept in an i8, so step numbers have to stay below 128.
        for (u32 k = 0; k < s; ++k) {
            if (nodes[order[k]].id != wires[w].from) continue;
            step.from[wires[w].toPort] = i8(k);
            step.fromPort[wires[w].toPort] = wires[w].fromPort;
        }
    }
    // Audio is as late as its latest input and as wide as its widest: inputs with latencies 64 and
    // 0 give 64. A step without inputs starts at latency 0 with one channel.
    u8 widest = 0;
    u32 latency = 0;
    for (u32 k = 0; k < kMixInputs; ++k) {
        if (step.from[k] < 0) continue;
        const PatchStep& feeding = patch->steps[step.from[k]];
        if (feeding.channels > widest) widest = feeding.channels;
        if (feeding.latency > latency) latency = feeding.latency;
    }
    u8 passed = widest > 1 ? widest : 1;
    step.latency = latency;
    if (node.type == kProcessorOutput) {
        // This is the step that feeds the output, not the output step itself, and it is -1 when
        // nothing is wired in. The output therefore needs no buffer of its own.
        patch->outputStep = step.from[0];
        step.channels = passed;
        return;
    }
    if (node.type == kProcessorMix) {
        for (u32 k = 0; k < kMixInputs; ++k) step.gain[k] = mixGain(node.params[k]);
        step.channels = passed;
        return;
    }
    if (node.type == kProcessorSource) {
        step.channels = step.bypass ? passed : patch->channelsPerPort;
        return;
    }
    step.processor =
        makeStepProcessor(&step, node, doc, alloc, rate, patch->block, passed, recordedPickup, owner, build);
    // A plugin that could not be made stays as wide as its input. A built-in stereo type counts as
    // two channels even without a processor, and take then fills the second channel from a mono
    // input.
    if (step.bypass)
        step.channels = passed;
    else if (node.type == kProcessorPlugin)
        step.channels = step.processor ? 2 : passed;
    else
        step.channels = isStereoType(node.type) ? 2 : passed;
    // Only a processor that will really run adds its latency; a bypassed one would otherwise make
    // later mixes delay their other inputs for nothing.
    if (step.processor && !step.bypass) step.latency += step.processor->latency;
}

// Delays that align every mix input with the mix's latest input; one buffer
// behind all of them.
bool placeDelays(CompiledPatch* patch) {
    // Runs after every step is filled, because it compares final latencies. If a mix has inputs at
    // 64 and 0 samples, the second gets a delay of 64 and the buffer needs 128 floats, as room for
    // two channels is reserved even for mono.
    u32 total = 0;
    for (u32 s = 0; s < patch->stepCount; ++s) {
        PatchStep& step = patch->steps[s];
        if (step.type != kProcessorMix) continue;
        for (u32 k = 0; k < kMixInputs; ++k) {
            if (step.from[k] < 0) continue;
            u32 fed = patch->steps[step.from[k]].latency;
            if (fed < step.latency) step.delay[k] = step.latency - fed;
            total += step.delay[k];
        }
    }
    // Without delays there is no scratch buffer either; destroyPatch relies on delayFloats to tell
    // the two cases apart.
    if (total == 0) return true;
    patch->delayFloats = 2 * total;
    patch->delayBuffer = allocFloats(patch->allocator, patch->delayFloats);
    patch->scratch = allocFloats(patch->allocator, 2 * patch->block);
    if (!patch->delayBuffer || !patch->scratch) return false;
    f32* next = patch->delayBuffer;
    for (u32 s = 0; s < patch->stepCount; ++s) {
        PatchStep& step = patch->steps[s];
        for (u32 k = 0; k < kMixInputs; ++k) {
            if (!step.delay[k]) continue;
            // Each line holds its two channels one after the other, so channel 1 starts
            // step.delay[k] floats in. The lines are handed out in the order and size counted
            // above, which keeps them inside the buffer.
            step.delayLine[k] = next;
            next += 2 * step.delay[k];
        }
    }
    return true;
}

bool placeBuffers(CompiledPatch* patch) {
    u32 block = patch->block;
    if (patch->portCount > 1) {
        // The first half holds interleaved pairs for each port and the second half separate
        // channels. Four ports with a block of 256 take 4096 floats, and the separate channels
        // begin at 2048.
        patch->portBufferFloats = u32(patch->portCount) * block * 4;
        patch->portBuffer = allocFloats(patch->allocator, patch->portBufferFloats);
        if (!patch->portBuffer) return false;
        u32 channelsAt = u32(patch->portCount) * 2 * block;
        for (u32 p = 0; p < patch->portCount; ++p) {
            patch->portInterleaved[p] = patch->portBuffer + p * 2 * block;
            patch->portChannels[p][0] = patch->portBuffer + channelsAt + p * 2 * block;
            patch->portChannels[p][1] = patch->portChannels[p][0] + block;
        }
    }
    u32 buffered = 0;
    for (u32 s = 0; s < patch->stepCount; ++s)
        if (patch->steps[s].type != kProcessorOutput) ++buffered;
    patch->stepBufferFloats = buffered * 2 * block;
    patch->stepBuffer = patch->stepBufferFloats ? allocFloats(patch->allocator, patch->stepBufferFloats) : nullptr;
    if (patch->stepBufferFloats && !patch->stepBuffer) return false;
    f32* next = patch->stepBuffer;
    for (u32 s = 0; s < patch->stepCount; ++s) {
        PatchStep& step = patch->steps[s];
        if (step.type == kProcessorOutput) continue;
        // Every step except the output gets two channels of one block, whatever its channel count,
        // so later steps can still read its result after others have run.
        step.out[0] = next;
        step.out[1] = next + block;
        next += 2 * block;
    }
    return true;
}

// This is 64-bit FNV-1a: each byte is mixed in before the multiplication, so the order of the
// calls is part of the result. Words go in lowest byte first, which makes the hash independent of
// the machine's byte order. Floats go in as bits, so 0 and -0 count as different.
struct Fnv {
    u64 h = 0xcbf29ce484222325ull;
    void byte(u8 b) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    void u32le(u32 v) {
        for (int i = 0; i < 4; ++i) byte(u8(v >> (8 * i)));
    }
    void f32le(f32 v) {
        u32 bits;
        std::memcpy(&bits, &v, 4);
        u32le(bits);
    }
};

void runMix(CompiledPatch* patch, PatchStep& step, u32 frames) {
    // Tells whether the output already holds audio. The first input overwrites the old block and
    // later ones add to it, which saves clearing the buffer first.
    bool taken = false;
    for (u32 k = 0; k < kMixInputs; ++k) {
        if (step.from[k] < 0) continue;
        if (!step.delay[k]) {
            take(patch, step, step.from[k], step.fromPort[k], step.gain[k], taken, frames);
            taken = true;
            continue;
        }
        f32* out0 = step.out[0];
        f32* out1 = step.out[1];
        // The output pointers are turned to the scratch buffer for one call, so take writes the
        // undelayed input there instead of over the mix. They must be put back before the loop
        // below writes to step.out.
        step.out[0] = patch->scratch;
        step.out[1] = patch->scratch + patch->block;
        // The input is taken at unity gain because the mix gain is applied after the delay; a gain
        // change is then heard at once instead of a delay later.
        take(patch, step, step.from[k], step.fromPort[k], 1.0f, false, frames);
        step.out[0] = out0;
        step.out[1] = out1;
        u32 length = step.delay[k];
        u32 position = step.delayPos[k];
        for (u32 c = 0; c < step.channels; ++c) {
            f32* line = step.delayLine[k] + c * length;
            const f32* in = patch->scratch + c * patch->block;
            f32* out = step.out[c];
            // Both channels start from the same position, so delayPos is stored only after the
            // channel loop; storing it inside would shift the second channel against the first.
            u32 p = step.delayPos[k];
            for (u32 i = 0; i < frames; ++i) {
                // Reading the slot before overwriting it gives a delay of exactly the line's
                // length: with length 3, a sample written in frame 0 comes out in frame 3.
                f32 delayed = line[p];
                line[p] = in[i];
                p = p + 1 == length ? 0 : p + 1;
                if (taken)
                    out[i] += delayed * step.gain[k];
                else
                    out[i] = delayed * step.gain[k];
            }
            position = p;
        }
        step.delayPos[k] = position;
        taken = true;
    }
    // With no input connected the buffer would otherwise repeat whatever the previous block left
    // in it.
    if (!taken)
        for (u32 c = 0; c < step.channels; ++c) std::memset(step.out[c], 0, frames * sizeof(f32));
}

}  // namespace

// Returns null for type 0, for a type beyond the table and for a type with an empty row, so
// callers have to accept a missing processor.
ProcessorNode* createProcessor(Allocator* alloc, double rate, const PatchNode& node) {
    if (node.type == 0 || node.type > kProcessorCount) return nullptr;
    ProcessorMaker make = gMakers[node.type];
    return make ? make(orDefault(alloc), rate, node.params) : nullptr;
}

// Answers the previous maker so that it can be put back later. Null can mean a type out of range
// or a row that was empty. The table has no lock, so a swap must not overlap with a compile on
// another thread.
ProcessorMaker swapProcessorMaker(u32 type, ProcessorMaker maker) {
    if (type == 0 || type > kProcessorCount) return nullptr;
    ProcessorMaker old = gMakers[type];
    gMakers[type] = maker;
    return old;
}

bool capturesAvailable() { return false; }

bool captureWantsLite(const f32* params) {
    i32 quality = processorParamIndex(kProcessorCapture, "quality");
    if (!params || quality < 0) return false;
    f32 choice = params[quality];
    return choice >= 1.5f;  // 2 "Lite"; 0 "Auto" follows a preference this program leaves off
}

// The hash covers nodes and wires in table order, plus the settings picked out in the switch;
// other node parameters do not affect it. Sample rate, block size and recordedPickup are not
// included, so whoever compares hashes must compare those separately.
u64 patchShape(const Document& doc, u32 owner, u8 channelsPerPort) {
    Fnv fnv;
    fnv.byte(channelsPerPort);
    const PatchNode* nodes;
    u32 nodeCount = patchNodes(doc, owner, &nodes);
    for (u32 i = 0; i < nodeCount; ++i) {
        const PatchNode& node = nodes[i];
        fnv.u32le(node.id);
        fnv.byte(node.type);
        fnv.byte(node.flags);
        switch (node.type) {
            case kProcessorAmp:  // both change the amp's latency
                fnv.f32le(node.params[kAmpGateThreshold]);
                fnv.f32le(node.params[kAmpGateLookAhead]);
                break;
            case kProcessorCompressor:  // its true-peak mode sets its latency
                // The setting is reduced to on or off, as the compiled step depends on nothing
                // finer: 0.6 and 1 hash alike.
                fnv.byte(node.params[kCompressorTruePeak] >= 0.5f ? 1 : 0);
                break;
            case kProcessorPlugin:
                fnv.u32le(pluginEntryOfNode(node));
                fnv.u32le(pluginHostGeneration());
                fnv.byte(pluginHostState());
                fnv.byte(0);  // plugins allowed live as well as offline
                break;
            case kProcessorImpulse: {
                const ImpulseSource* source = doc.impulses.find(truncatedId(node.params[0]));
                bool held = source && source->samples;
                fnv.u32le(truncatedId(node.params[0]));
                fnv.u32le(held ? source->frames : 0);
                fnv.byte(!source || held ? 0 : source->standIn);
                break;
            }
            case kProcessorCapture: {
                const CaptureRef* ref = doc.captures.find(truncatedId(node.params[0]));
                fnv.u32le(truncatedId(node.params[0]));
                fnv.u32le(ref ? captureState(*ref) : 0);
                fnv.byte(captureWantsLite(node.params) ? 1 : 0);
                fnv.byte(ref ? (captureLoadsHere(*ref) ? 1 : 0) : (capturesAvailable() ? 1 : 0));
                fnv.byte(ref ? ref->standIn : 0);
                break;
            }
            default: break;
        }
    }
    const PatchWire* wires;
    u32 wireCount = patchWires(doc, owner, &wires);
    for (u32 i = 0; i < wireCount; ++i) {
        fnv.u32le(wires[i].from);
        fnv.u32le(wires[i].to);
        fnv.byte(wires[i].fromPort);
        fnv.byte(wires[i].toPort);
    }
    return fnv.h;
}

// Null covers an empty, oversized or invalid graph, one with no active node, and a failed
// allocation; the caller cannot tell these apart.
CompiledPatch* compilePatch(const Document& doc, u32 owner, u8 channelsPerPort, Allocator* alloc, double rate,
                            u32 block, bool recordedPickup, const PatchBuild* build) {
    alloc = orDefault(alloc);
    const PatchNode* nodes;
    const PatchWire* wires;
    u32 nodeCount = patchNodes(doc, owner, &nodes);
    u32 wireCount = patchWires(doc, owner, &wires);
    if (nodeCount == 0 || nodeCount > kMaxPatchSteps || !isPatchValid(nodes, nodeCount, wires, wireCount))
        return nullptr;
    bool active = false;
    for (u32 i = 0; i < nodeCount && !active; ++i) active = isActive(nodes[i]);
    if (!active) return nullptr;
    u32 order[kMaxPatchSteps];
    if (!orderNodes(nodes, nodeCount, wires, wireCount, order)) return nullptr;

    auto* patch = static_cast<CompiledPatch*>(allocBytes(alloc, sizeof(CompiledPatch), alignof(CompiledPatch)));
    if (!patch) return nullptr;
    // The later stages build on this clearing: delays and delay positions start at 0, and pointers
    // not yet filled are null if the patch has to be destroyed half built.
    std::memset(static_cast<void*>(patch), 0, sizeof *patch);
    patch->allocator = alloc;
    patch->block = block;
    patch->stepCount = nodeCount;
    patch->channelsPerPort = channelsPerPort;
    patch->portCount = 1;
    patch->outputStep = -1;
    fillStems(patch, doc, owner);
    // Steps are filled in running order because each one reads the latency and channel count of
    // the steps feeding it.
    for (u32 s = 0; s < nodeCount; ++s)
        fillStep(patch, s, nodes[order[s]], doc, nodes, order, nodeCount, wires, wireCount, alloc, rate,
                 recordedPickup, owner, build);
    if (!placeDelays(patch) || !placeBuffers(patch)) {
        destroyPatch(patch);
        return nullptr;
    }
    patch->outputLatency = patch->outputStep >= 0 ? patch->steps[patch->outputStep].latency : 0;
    // One step that might turn silence into sound is enough to clear the mark for the whole patch.
    patch->silentStaysSilent = 1;
    for (u32 s = 0; s < nodeCount; ++s)
        if (!keepsSilence(patch->steps[s])) patch->silentStaysSilent = 0;
    return patch;
}

void take(const CompiledPatch* patch, const PatchStep& into, i8 from, u8 port, f32 gain, bool add, u32 frames) {
    bool silent = from < 0;
    const PatchStep* feeding = silent ? nullptr : &patch->steps[from];
    // A source's own buffer holds port 0 alone, so its other ports are read straight from the
    // caller's channels. With two channels per port, port 3 is io[6] and io[7].
    bool fromSourcePort = feeding && feeding->type == kProcessorSource && port != 0;
    if (fromSourcePort && port >= patch->portCount) silent = true;
    if (silent) {
        // Silence must overwrite the block when the output is being set, but adding silence leaves
        // the mix as it is.
        if (!add)
            for (u32 c = 0; c < into.channels; ++c) std::memset(into.out[c], 0, frames * sizeof(f32));
        return;
    }
    for (u32 c = 0; c < into.channels; ++c) {
        // A mono input is copied to both channels of a stereo step; a stereo input into a mono
        // step contributes only its first channel.
        u32 channel = feeding->channels > c ? c : 0;
        const f32* in;
        if (fromSourcePort)
            in = patch->io[u32(patch->channelsPerPort) * port + (channel < patch->channelsPerPort ? channel : 0)];
        else
            in = feeding->out[channel];
        f32* out = into.out[c];
        if (gain == 1.0f && !add)
            std::memcpy(out, in, frames * sizeof(f32));
        else if (!add)
            for (u32 i = 0; i < frames; ++i) out[i] = in[i] * gain;
        else
            for (u32 i = 0; i < frames; ++i) out[i] += in[i] * gain;
    }
}

// The buffers hold one block, so frames past patch->block are not processed and a longer run has
// to be split by the caller. The io channels are input and output at once, and there must be
// enough of them for the output, which can be stereo even when the input is mono.
void runPatch(CompiledPatch* patch, f32* const* io, u32 frames, u32* outChannels) {
    if (frames > patch->block) frames = patch->block;
    // Kept for take, which reads further source ports from here. The channels stay unchanged until
    // all steps have run, as the result is copied back only at the end.
    patch->io = io;
    for (u32 s = 0; s < patch->stepCount; ++s) {
        PatchStep& step = patch->steps[s];
        switch (step.type) {
            case kProcessorSource:
                for (u32 c = 0; c < step.channels; ++c)
                    std::memcpy(step.out[c], io[c < patch->channelsPerPort ? c : 0], frames * sizeof(f32));
                break;
            case kProcessorOutput: break;
            case kProcessorMix: runMix(patch, step, frames); break;
            default:
                // The input is copied into the step's own buffer and processed there in place, so
                // the feeding step's audio stays intact for other wires. With a bypass or no
                // processor the copy is the result.
                take(patch, step, step.from[0], step.fromPort[0], 1.0f, false, frames);
                if (!step.bypass && step.processor)
                    step.processor->process(step.processor->self, step.out, step.channels, frames);
                break;
        }
    }
    // With nothing wired to the output, the patch answers one silent channel instead of letting
    // the input through.
    if (patch->outputStep < 0) {
        std::memset(io[0], 0, frames * sizeof(f32));
        *outChannels = 1;
        return;
    }
    const PatchStep& last = patch->steps[patch->outputStep];
    for (u32 c = 0; c < last.channels; ++c) std::memcpy(io[c], last.out[c], frames * sizeof(f32));
    *outChannels = last.channels;
}

// The step is an index in running order, not a node id. Latencies and delay lines keep their
// compiled values, so a setting that changes a processor's latency needs a new compile.
void patchSetParam(CompiledPatch* patch, u32 step, u32 index, f32 value) {
    if (step >= patch->stepCount) return;
    PatchStep& s = patch->steps[step];
    if (s.type == kProcessorMix) {
        // Mix parameters arrive in decibels, while runMix expects the linear gain.
        if (index < kMixInputs) s.gain[index] = mixGain(value);
        return;
    }
    if (s.processor) s.processor->setParam(s.processor->self, index, value);
}

void destroyPatch(CompiledPatch* patch) {
    if (!patch) return;
    for (u32 s = 0; s < patch->stepCount; ++s) {
        PatchStep& step = patch->steps[s];
        // A processor that was handed over now belongs to another patch, and destroying it here
        // would pull it out from under that patch.
        if (step.processor && !step.handedOver) step.processor->destroy(step.processor->self);
    }
    // The allocator pointer is saved because the patch holding it is freed last. Each size is
    // worked out from the fields used for the allocation, so block and the float counts must not
    // change after compiling.
    Allocator* alloc = patch->allocator;
    freeBytes(alloc, patch->stepBuffer, u64(patch->stepBufferFloats) * sizeof(f32));
    freeBytes(alloc, patch->delayBuffer, u64(patch->delayFloats) * sizeof(f32));
    if (patch->delayFloats) freeBytes(alloc, patch->scratch, u64(2) * patch->block * sizeof(f32));
    freeBytes(alloc, patch->portBuffer, u64(patch->portBufferFloats) * sizeof(f32));
    freeBytes(alloc, patch, sizeof *patch);
}

// Undoes the handover for a fresh patch that will not be installed: the installed patch owns its
// processors again, and clearing the pointer keeps destroyPatch from destroying them. Processors
// made new for the fresh patch are destroyed with it.
void abandonPatch(CompiledPatch* fresh, CompiledPatch* installed) {
    if (!fresh) return;
    for (u32 s = 0; s < fresh->stepCount; ++s) {
        PatchStep& step = fresh->steps[s];
        if (step.reusedFrom < 0) continue;
        if (installed && u32(step.reusedFrom) < installed->stepCount) installed->steps[step.reusedFrom].handedOver = 0;
        step.processor = nullptr;
    }
    destroyPatch(fresh);
}

}  // namespace vx
