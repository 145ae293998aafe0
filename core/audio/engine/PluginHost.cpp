// Outside plugin processors: the process-wide host switches, the wrapper
// around a running instance, state capture and the plugin steps of a compile.
#include "core/audio/engine/PluginHost.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "core/audio/dsp/Approx.h"
#include "core/app/Preferences.h"
#include "core/audio/engine/PatchGraph.h"
#include "core/base/Allocator.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "core/model/PluginGuard.h"
#include "core/model/Processors.h"

namespace vx {
namespace {

constexpr f64 kHangSeconds = kPluginAudioHoldSeconds;
// Indexes into the plugin node's `params`, and the only two that wrapperSetParam acts on.
constexpr u32 kParamTrim = 2;
constexpr u32 kParamMix = 3;

bool gHostPresent = false;
PluginHost gHost{};
bool gEnabled = true;
// Goes up with each host install or removal and each flip of the enable switch, so a caller
// holding an older value can tell that something changed.
u32 gGeneration = 1;

// Presents one plugin instance as a ProcessorNode. `head.self` points back to this record, which
// is how the callbacks and wrapperOf reach it. The wrapper owns the instance and its buffers, and
// a newer patch may take it over whole.
struct PluginProcessor {
    ProcessorNode head;
    Allocator* allocator;
    PluginInstance* instance;
    u32 entryId;
    u32 stateVersion;
    u32 seen[2];  // the change count last seen, polls it stayed the same
    u32 block;
    f32 trim;
    f32 wet;
    // The untouched input of the current block, delayed by `delayLength` so that it lines up with
    // the plugin's output.
    f32* dry[2];
    f32* delayLine[2];
    u32 delayLength, delayPos;
    u32 markerSlot;
    f64 rate;
    // Late blocks in a row; one watched block finished in time sets it back to 0.
    u32 slowCount;
    u8 watch;
    // Set at the first block that fails and not cleared again: from then on the wrapper passes
    // only the dry signal.
    u32 died;
    // Atomic because the audio thread adds to these while other code reads them through the
    // accessors below. Relaxed order is enough for plain totals.
    std::atomic<u64> busyNanoseconds;
    std::atomic<u64> framesDone;
};

// The catalogue's range, -24 to 24 dB; not a number is 0 dB.
f32 trimGain(f32 db) {
    const f64 d = db != db ? 0 : db < -24 ? -24 : db > 24 ? 24 : f64(db);
    // Decibels to linear gain: -6 dB gives 10^(-0.3), about 0.5.
    return f32(plainPow10(d / 20.0));
}

f32 wetOf(f32 percent) {
    // Not a number fails its own comparison and counts as fully dry.
    if (!(percent == percent)) return 0;
    f32 w = percent / 100.0f;
    return w < 0 ? 0 : w > 1 ? 1 : w;
}

f64 clockSeconds() { return f64(pluginClockNs()) / 1e9; }

void wrapperDestroy(void* self);

PluginProcessor* wrapperOf(const ProcessorNode* node) {
    // The destroy pointer shows that the node was made here, so the cast of `self` holds; any
    // other node gives null, and the accessors then answer 0, false or null.
    if (!node || node->type != kProcessorPlugin || node->destroy != wrapperDestroy) return nullptr;
    return static_cast<PluginProcessor*>(node->self);
}

void wrapperProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    auto* p = static_cast<PluginProcessor*>(self);
    // The dry buffers hold only `block` floats, so frames past that are left as they came.
    if (frames > p->block) frames = p->block;
    const u32 n = channelCount < 2 ? channelCount : 2;
    // The plugin works in place, so the input has to be copied before it runs.
    for (u32 c = 0; c < n; ++c) std::memcpy(p->dry[c], channels[c], sizeof(f32) * frames);
    const f64 t0 = clockSeconds();
    // The slot is marked as playing just around the plugin call and cleared after it. An unwatched
    // plugin passes time 0.
    if (p->markerSlot) pluginMarkPlaying(p->markerSlot, p->watch ? t0 : 0);
    bool processed = false;
    if (!p->died && !(p->markerSlot && pluginMarkerTripped(p->markerSlot)))
        processed = p->instance->process(p->instance->context, channels, n, frames) != 0;
    const f64 t1 = clockSeconds();
    if (p->markerSlot) pluginMarkPlaying(0, 0);
    const f64 d = t1 - t0;
    // One block longer than kHangSeconds trips the marker at once. A block longer than its own
    // playing time only counts as slow, and kPluginSlowBlocks of them in a row trip it. At 48000
    // Hz, 480 frames have 10 ms.
    if (p->watch && p->markerSlot && processed) {
        if (d > kHangSeconds) {
            pluginMarkerTrip(p->markerSlot, d);
        } else if (p->rate > 0 && d > f64(frames) / p->rate) {
            if (++p->slowCount >= kPluginSlowBlocks) pluginMarkerTrip(p->markerSlot, d);
        } else {
            p->slowCount = 0;
        }
    }
    // Asked again because the timing check above may have tripped the marker during this very
    // block.
    const bool healthy = processed && !(p->markerSlot && pluginMarkerTripped(p->markerSlot));
    if (d > 0) p->busyNanoseconds.fetch_add(u64(d * 1e9), std::memory_order_relaxed);
    p->framesDone.fetch_add(frames, std::memory_order_relaxed);
    // Each sample swaps places with the one stored `delayLength` samples earlier: with a length of
    // 3, the input 1 2 3 4 5 comes out as 0 0 0 1 2. This runs for failed blocks too, so the dry
    // path keeps the latency the graph has aligned other paths to.
    if (p->delayLength) {
        u32 position = p->delayPos;
        for (u32 c = 0; c < n; ++c) {
            f32* line = p->delayLine[c];
            f32* x = p->dry[c];
            // Both channels share one position, so each starts from the same place and it is
            // stored only after the last.
            position = p->delayPos;
            for (u32 i = 0; i < frames; ++i) {
                const f32 held = line[position];
                line[position] = x[i];
                x[i] = held;
                if (++position == p->delayLength) position = 0;
            }
        }
        p->delayPos = position;
    }
    // Whatever the plugin wrote is replaced by the delayed input, without trim or mix.
    if (!healthy) {
        p->died = 1;
        for (u32 c = 0; c < n; ++c) std::memcpy(channels[c], p->dry[c], sizeof(f32) * frames);
        return;
    }
    if (p->wet < 1) {
        // Trim applies to the whole mix: with wet 0.25 and trim 0.5, a plugin sample of 1 and a
        // dry one of 0.4 give (0.25 + 0.3) × 0.5 = 0.275.
        const f32 wet = p->wet, dryGain = 1 - p->wet, trim = p->trim;
        for (u32 c = 0; c < n; ++c)
            for (u32 i = 0; i < frames; ++i) channels[c][i] = (channels[c][i] * wet + p->dry[c][i] * dryGain) * trim;
    } else if (p->trim != 1) {
        for (u32 c = 0; c < n; ++c)
            for (u32 i = 0; i < frames; ++i) channels[c][i] *= p->trim;
    }
}

void wrapperSetParam(void* self, u32 index, f32 value) {
    auto* p = static_cast<PluginProcessor*>(self);
    if (index == kParamTrim) p->trim = trimGain(value);
    if (index == kParamMix) p->wet = wetOf(value);
}

void wrapperReset(void*) {}

// Frees the wrapper's memory but not the instance, which the caller deals with. It also serves a
// half-made wrapper, whose missing buffers are still null. The allocator is copied first because
// the record holding it goes away.
void freeWrapper(PluginProcessor* p) {
    Allocator* a = p->allocator;
    for (f32* d : p->dry) freeBytes(a, d, sizeof(f32) * u64(p->block));
    for (f32* l : p->delayLine) freeBytes(a, l, sizeof(f32) * u64(p->delayLength));
    p->~PluginProcessor();
    freeBytes(a, p, sizeof *p);
}

void wrapperDestroy(void* self) {
    auto* p = static_cast<PluginProcessor*>(self);
    // The plugin's own teardown runs under the loading mark, and the marker is closed only once
    // the instance is gone.
    if (p->markerSlot) pluginMarkMain(p->markerSlot, kPluginLoading);
    if (p->instance->destroy) p->instance->destroy(p->instance->context);
    if (p->markerSlot) {
        pluginMarkMain(p->markerSlot, kPluginIdle);
        pluginMarkerClose(p->markerSlot);
    }
    freeWrapper(p);
}

f32* takeFloats(Allocator* a, u32 count) {
    auto* f = static_cast<f32*>(allocBytes(a, sizeof(f32) * u64(count), 16));
    // Zeros make the delay line give silence until real input has passed through it.
    if (f) std::memset(f, 0, sizeof(f32) * u64(count));
    return f;
}

// The name a crash marker gives the plugin's place: its track, else its bus,
// else the master.
const char* placeOf(const Document& doc, u32 owner) {
    if (owner) {
        if (const Track* t = doc.track(owner)) return t->name;
        for (const Bus& b : doc.buses)
            if (b.id == owner) return b.name;
    }
    return "Master";
}

}  // namespace

void installPluginHost(const PluginHost* host) {
    gHostPresent = host != nullptr;
    // The record is copied, so the caller's struct need not outlive this call, though whatever
    // `context` points to is still used.
    gHost = host ? *host : PluginHost{};
    pluginsChanged();
}

void setPluginsEnabled(bool enabled) {
    if (enabled != gEnabled) pluginsChanged();
    gEnabled = enabled;
}

bool pluginsEnabled() { return gEnabled; }
void pluginsChanged() { ++gGeneration; }
u32 pluginHostGeneration() { return gGeneration; }

u8 pluginHostState() {
    // The first reason that applies wins: 1 for no usable host, 2 for switched off here, 3 for
    // switched off in the preferences, 0 when plugins can run.
    if (!gHostPresent || !gHost.create) return 1;
    if (!gEnabled) return 2;
    if (!preferences().pluginsOn) return 3;
    return 0;
}

const PluginHost* activePluginHost() { return pluginHostState() == 0 ? &gHost : nullptr; }

// On success the wrapper owns the instance. On null the caller still owns it and has to destroy
// it.
ProcessorNode* createPluginProcessor(Allocator* alloc, PluginInstance* instance, u32 entryId, const PatchNode& node,
                                     u32 block) {
    if (!instance || !instance->process || block == 0) return nullptr;
    alloc = orDefault(alloc);
    void* memory = allocBytes(alloc, sizeof(PluginProcessor), alignof(PluginProcessor));
    if (!memory) return nullptr;
    auto* p = new (memory) PluginProcessor{};
    p->allocator = alloc;
    p->instance = instance;
    p->entryId = entryId;
    p->block = block;
    u32 latency = instance->latency ? instance->latency(instance->context) : 0;
    // The clipped value sizes the delay lines and becomes the node's latency, so the two agree.
    p->delayLength = latency < kPluginMaxLatency ? latency : kPluginMaxLatency;
    bool made = true;
    // After the first failed allocation `made` stops further ones, and the remaining pointers stay
    // null for freeWrapper.
    for (f32*& d : p->dry) made = made && (d = takeFloats(alloc, block)) != nullptr;
    if (p->delayLength)
        for (f32*& l : p->delayLine) made = made && (l = takeFloats(alloc, p->delayLength)) != nullptr;
    if (!made) {
        freeWrapper(p);
        return nullptr;
    }
    // Starting from the present count keeps changes made before this point from looking new.
    p->seen[0] = instance->changes ? instance->changes(instance->context) : 0;
    p->trim = trimGain(node.params[kParamTrim]);
    p->wet = wetOf(node.params[kParamMix]);
    p->head.self = p;
    p->head.type = kProcessorPlugin;
    p->head.latency = p->delayLength;
    p->head.process = wrapperProcess;
    p->head.setParam = wrapperSetParam;
    p->head.reset = wrapperReset;
    p->head.destroy = wrapperDestroy;
    return &p->head;
}

PluginInstance* pluginInstanceOf(const ProcessorNode* node) {
    PluginProcessor* p = wrapperOf(node);
    return p ? p->instance : nullptr;
}
u32 pluginEntryOf(const ProcessorNode* node) {
    PluginProcessor* p = wrapperOf(node);
    return p ? p->entryId : 0;
}
u32 pluginStateVersionOf(const ProcessorNode* node) {
    PluginProcessor* p = wrapperOf(node);
    return p ? p->stateVersion : 0;
}
void setPluginStateVersion(ProcessorNode* node, u32 version) {
    if (PluginProcessor* p = wrapperOf(node)) p->stateVersion = version;
}
void setPluginMarker(ProcessorNode* node, u32 markerSlot) {
    if (PluginProcessor* p = wrapperOf(node)) p->markerSlot = markerSlot;
}
void setPluginWatch(ProcessorNode* node, double rate, bool watch) {
    if (PluginProcessor* p = wrapperOf(node)) p->rate = rate, p->watch = watch ? 1 : 0;
}
// Points at the wrapper's own two counters, so it is valid only as long as the processor lives.
u32* pluginSeenChanges(ProcessorNode* node) {
    PluginProcessor* p = wrapperOf(node);
    return p ? p->seen : nullptr;
}
bool pluginDied(const ProcessorNode* node) {
    PluginProcessor* p = wrapperOf(node);
    return p && p->died;
}
u64 pluginBusyNanoseconds(const ProcessorNode* node) {
    PluginProcessor* p = wrapperOf(node);
    return p ? p->busyNanoseconds.load(std::memory_order_relaxed) : 0;
}
u64 pluginFramesDone(const ProcessorNode* node) {
    PluginProcessor* p = wrapperOf(node);
    return p ? p->framesDone.load(std::memory_order_relaxed) : 0;
}

// Reads both parts of the plugin's state before touching the document, so a failure in either
// leaves the entry as it was.
bool capturePluginState(Document& doc, u32 entryId, PluginInstance* instance) {
    if (!instance || !instance->getState || !doc.plugins.find(entryId)) return false;
    Allocator* a = orDefault(doc.plugins.alloc);
    u8* parts[2] = {};
    u32 sizes[2] = {};
    u32 held[2] = {};  // bytes allocated for each part
    bool ok = true;
    for (u32 part = 0; part < 2 && ok; ++part) {
        // A null buffer asks only for the size; 0 means the part is empty and the loop is skipped.
        u32 need = instance->getState(instance->context, part, nullptr, 0);
        for (u32 fill = 0; need > 0; ++fill) {
            // Bounds both the number of tries, in case the state keeps growing, and the size of
            // each buffer.
            if (fill == kPluginStateFills || need > kPluginMaxStateBytes) {
                ok = false;
                break;
            }
            u8* buffer = static_cast<u8*>(allocBytes(a, need, 16));
            if (!buffer) {
                ok = false;
                break;
            }
            const u32 got = instance->getState(instance->context, part, buffer, need);
            if (got <= need) {
                // The fill may be shorter than the buffer, for example 900 of 1000 bytes: `sizes`
                // keeps 900 for the document and `held` keeps 1000 for freeing.
                parts[part] = buffer, held[part] = need;
                sizes[part] = got;
                break;
            }
            // The state grew between the two calls: ask again for the new size.
            freeBytes(a, buffer, need);
            need = got;
        }
    }
    if (ok) ok = doc.plugins.setState(entryId, sizes[0] ? parts[0] : nullptr, sizes[0], sizes[1] ? parts[1] : nullptr,
                                      sizes[1], 0);
    for (u32 part = 0; part < 2; ++part) freeBytes(a, parts[part], held[part]);
    return ok;
}

// Tries to take over a running instance first, then checks whether the plugin is turned off, and
// only then asks the host for a new one. On null, `pluginStatus` holds the reason.
ProcessorNode* makePluginStep(PatchStep* step, const PatchNode& node, const Document& doc, u32 owner,
                              Allocator* alloc, double rate, u32 block, const PatchBuild* build) {
    step->pluginStatus = kPluginNoProcessor;
    const u32 entryId = pluginEntryOfNode(node);
    const PluginEntry* entry = entryId ? doc.plugins.find(entryId) : nullptr;
    const PluginHost* host = activePluginHost();
    if (!entry || !host) return nullptr;
    if (build && build->previous) {
        // A newer patch of the same slot takes a running instance over.
        CompiledPatch* previous = const_cast<CompiledPatch*>(build->previous);
        for (u32 k = 0; k < previous->stepCount; ++k) {
            PatchStep& old = previous->steps[k];
            PluginInstance* running = pluginInstanceOf(old.processor);
            // One that died passes only its dry signal: a new compile makes a
            // new instance instead.
            if (old.nodeId != node.id || old.type != kProcessorPlugin || old.handedOver ||
                pluginEntryOf(old.processor) != entryId || !running || pluginDied(old.processor))
                continue;
            // The wrapper's dry lines have the latency it was made with; a
            // plugin that now reports another one is made again.
            if (running->latency) {
                const u32 now = running->latency(running->context);
                // Clipped the same way as when the wrapper was made; otherwise a plugin reporting
                // more than the maximum would never match.
                if ((now < kPluginMaxLatency ? now : kPluginMaxLatency) != old.processor->latency) continue;
            }
            // Marks the old step so that the processor has one owner; this write is why `previous`
            // loses its const above.
            old.handedOver = 1;
            step->reusedFrom = i8(k);
            step->pluginStatus = kPluginRunning;
            return old.processor;
        }
    }
    if (pluginTurnedOff(doc, entry->identity)) {
        step->pluginStatus = kPluginTurnedOff;
        return nullptr;
    }
    const bool offline = build && build->offline;
    // Opened before the host creates the plugin, so the loading mark covers that call. A marker of
    // 0 means there is none.
    const u32 marker = pluginMarkerOpen(entry->identity, doc.songId.bytes, build && build->songName ? build->songName : "",
                                        placeOf(doc, owner));
    if (marker) pluginMarkMain(marker, kPluginLoading);
    u8 status = kPluginMakingFailed;
    PluginInstance* instance = host->create(host->context, &entry->identity, entry->state, entry->stateBytes,
                                            entry->controller, entry->controllerBytes, rate, block, offline, &status);
    if (marker) pluginMarkMain(marker, kPluginIdle);
    if (!instance) {
        pluginMarkerClose(marker);
        // A status of 0 would read as kPluginRunning, so without an instance it is turned into a
        // failure.
        step->pluginStatus = status ? status : u8(kPluginMakingFailed);
        return nullptr;
    }
    ProcessorNode* made = createPluginProcessor(alloc, instance, entryId, node, block);
    if (!made) {
        // The wrapper was not made and so never took the instance, which has to be destroyed here.
        if (instance->destroy) instance->destroy(instance->context);
        pluginMarkerClose(marker);
        step->pluginStatus = kPluginMakingFailed;
        return nullptr;
    }
    setPluginMarker(made, marker);
    // Only live builds are timed; a null `build` counts as live.
    setPluginWatch(made, rate, build ? !build->offline : true);
    // Records which version of the entry's state the instance was created from.
    setPluginStateVersion(made, entry->stateVersion);
    step->pluginStatus = kPluginRunning;
    return made;
}

}  // namespace vx
