// The engine's control side: set-up, update with everything it synchronises
// (patches, plugins, latency compensation, sample kits, stretchers, the
// snapshot), and the retire path through which objects come back.
#include "core/audio/engine/Engine.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/audio/dsp/Stretcher.h"
#include "core/audio/engine/BuildSnapshot.h"
#include "core/audio/engine/NoteShaping.h"
#include "core/audio/engine/PluginHost.h"
#include "core/audio/instruments/DrumSampler.h"
#include "core/audio/instruments/DrumSynth.h"
#include "core/audio/instruments/GuitarSynth.h"
#include "core/audio/instruments/InstrumentSampler.h"
#include "core/audio/instruments/SampleKit.h"
#include "core/audio/instruments/Synthesizer.h"
#include "core/base/Allocator.h"
#include "core/model/Document.h"
#include "core/model/MidiHub.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"

namespace vx {
namespace {

// Zeroed storage for `count` items, aligned to 16 bytes. A failed allocation stops at the
// assertion instead of returning null, so callers use the result unchecked. Whoever frees it must
// pass the same count.
template <class T>
T* allocZeroed(Allocator* alloc, u64 count) {
    T* p = static_cast<T*>(allocBytes(alloc, sizeof(T) * count, 16));
    VX_ASSERT(p);
    std::memset(p, 0, sizeof(T) * count);
    return p;
}

// FNV-1a, 64 bits wide: each byte is xored in before the multiply, so the order of the `add` calls
// counts. `add` hashes a value's memory as it lies, so 0.0 and -0.0 count as different.
struct Fnv {
    u64 h = 0xcbf29ce484222325ull;
    void bytes(const void* data, u64 n) {
        const u8* p = static_cast<const u8*>(data);
        for (u64 i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    }
    template <class T>
    void add(const T& v) {
        bytes(&v, sizeof v);
    }
};

// A plain function, so that its address can be stored in `options.destinationIndex` for the
// snapshot build.
i32 hubDestination(u32 key) { return midiHub().destinationIndex(key); }


}  // namespace

// The delay lines only point into the one shared `buffer`, so freeing that frees them all. The
// allocator is read out first because it is stored in the record being freed. Null is accepted.
void destroyCompensation(Compensation* c) {
    if (!c) return;
    Allocator* a = c->allocator;
    if (c->buffer) freeItems(a, c->buffer, c->bufferFloats);
    freeItems(a, c, 1);
}

// Everything is zeroed first and only the fields with another starting value are set afterwards.
// Whatever the object held before is overwritten without being freed, so call this on a new engine
// or after `destroy`.
void Engine::init(Document* document, Allocator* alloc, f64 rateHz, u32 block) {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    doc = document;
    allocator = orDefault(alloc);
    sampleRate = rateHz;
    blockSize = block;
    rate = 1;
    compensationCurrent = 1;
    pending.store(nullptr);
    commands.init(allocator, sizeof(Command), kCommandRingCapacity);
    retired.init(allocator, sizeof(RetiredItem), kRetireRingCapacity);
    for (auto& p : routePeaks) p[0].store(0), p[1].store(0);
    for (auto& p : busPeaks) p[0].store(0), p[1].store(0);
    for (auto& slot : processorReadings)
        for (auto& v : slot) v.store(0);
    for (auto& c : voiceReadings)
        for (auto& v : c) v.store(0);
    for (auto& v : hasVoice) v.store(0);
    for (auto& route : elementPeaks)
        for (auto& p : route) p[0].store(0), p[1].store(0);
    masterPeak.store(0);
    overloads.store(0);

    u32 b = block;
    side = allocZeroed<f32>(allocator, 2 * u64(b));
    for (f32*& t : taps) t = allocZeroed<f32>(allocator, 2 * u64(b));
    for (auto& bus : busBuffers) bus[0] = allocZeroed<f32>(allocator, b), bus[1] = allocZeroed<f32>(allocator, b);
    masterScratch[0] = allocZeroed<f32>(allocator, b);
    masterScratch[1] = allocZeroed<f32>(allocator, b);
    scratch = allocZeroed<f32>(allocator, 2 * u64(b));
    for (f32*& s : splitStore) s = allocZeroed<f32>(allocator, b);
    // Kept in a field because `destroy` has to free these buffers with the same size. A block of
    // 512 gives 4 * 512 + 32768 = 34816 floats each.
    stretchInFrames = 4 * b + 32768;
    for (f32*& s : stretchIn) s = allocZeroed<f32>(allocator, stretchInFrames);
    for (f32*& s : stretchOut) s = allocZeroed<f32>(allocator, b);
    masterGainMemory = -1;
    live.input = allocZeroed<f32>(allocator, b);

    instruments[kSlotGuitar] = createGuitarSynth(allocator, rateHz, block);
    instruments[kSlotDrumSynth] = createDrumSynth(allocator, rateHz, block);
    instruments[kSlotSynth] = createSynthesizer(allocator, rateHz, block, 64);
    // The clip player is a member of the engine, not an allocation of its own. Its table shares
    // the slot array with the other instruments, which is why `destroy` and `freeRetired` both
    // leave it out.
    player.init();
    instruments[kSlotAudioClips] = &player.table;

    for (u32 s = 0; s < kSlotCount; ++s) clearSlotCaches(s);
    std::memset(drumSlotSeen, 0xFF, sizeof drumSlotSeen);

    songPosition.tempo = 120;
    baseSpeed = speed = 1;
    stopAt = std::numeric_limits<f64>::infinity();
    nextClickTime = std::numeric_limits<f64>::infinity();
    metronomeOverride = 255;
    // 8 ms in whole frames, rounded down: 384 at 48000 Hz, 352 at 44100 Hz.
    crossfadeLength = u32(rateHz * 0.008);
    tempoSent = -1;
    for (i32& v : curveLast) v = kCurveNotYet;
    for (u32 c = 0; c < 16; ++c) volumeOverride[c] = panOverride[c] = kNotAutomated;
    for (u32 r = 0; r < 256; ++r) routeVolumeOverride[r] = routePanOverride[r] = routeProgramOverride[r] = kNotAutomated;
    for (u32 c = 0; c < 16; ++c) layerStart[c] = layerEnd[c] = layerGain[c] = 1;
}

// Overwrites what the engine remembers for a slot's instrument with values chosen not to match a
// real one. The caches cleared depend on the slot, since guitar, synth, sample instrument and drum
// slots each have extra ones.
void Engine::clearSlotCaches(u32 slot) {
    std::memset(programSent[slot], 0xFF, sizeof programSent[slot]);
    std::memset(mixSent[slot], 0xFF, sizeof mixSent[slot]);
    tapSent[slot] = 0xFFFFFFFFu;
    // NaN compares unequal to everything, itself included, so an equality test against a cleared
    // entry can't succeed.
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    if (slot == kSlotGuitar) {
        for (auto& c : guitarParams)
            for (f32& v : c) v = nan;
        std::memset(doubledSent, 0xFF, sizeof doubledSent);
        std::memset(widthSent, 0xFF, sizeof widthSent);
        std::memset(attackSent, 0xFF, sizeof attackSent);
    }
    if (slot == kSlotSynth) {
        for (auto& c : synthParams)
            for (f32& v : c) v = nan;
        tempoSent = -1;
    }
    if (slot == kSlotSampleInstrument)
        for (auto& c : sampleParams)
            for (f32& v : c) v = nan;
    if (isDrumSlot(slot)) std::memset(elementSent, 0xFF, sizeof elementSent);
}

// Frees all the engine owns, wherever it is: on the way back, on the way over, or in use. The
// audio side must have stopped, because its current snapshot, patches and instruments go too. The
// two rings are drained before their own storage is destroyed at the end.
void Engine::destroy() {
    midiHub().unbindEngine(this);
    RetiredItem item;
    while (retired.pop(&item)) freeRetired(item);
    for (u32 i = 0; i < deferredCount; ++i) freeRetired(deferred[i]);
    deferredCount = 0;
    Command c;
    // A command still in the ring was never carried out, so the object it carries belongs to
    // nobody else and is freed here according to its kind.
    while (commands.pop(&c)) {
        if (c.kind == kCmdInstrument && c.pointer) {
            Instrument* in = static_cast<Instrument*>(c.pointer);
            in->destroy(in->object);
        } else if (c.kind == kCmdPatch) {
            destroyPatch(static_cast<CompiledPatch*>(c.pointer));
        } else if (c.kind == kCmdCompensation) {
            destroyCompensation(static_cast<Compensation*>(c.pointer));
        }
    }
    // `installed` is what the audio side runs, `slots[s].patch` what was last sent. The latter is
    // either the same patch or one just freed from the command ring, so it is only cleared;
    // destroying it as well would free it twice.
    for (u32 s = 0; s < kPatchSlots; ++s) {
        destroyPatch(installed[s]);
        installed[s] = nullptr;
        slots[s].patch = nullptr;
    }
    destroyCompensation(compensation);
    compensation = nullptr;
    destroySnapshot(pending.exchange(nullptr));
    destroySnapshot(current);
    current = nullptr;
    for (u32 s = 0; s < kSlotCount; ++s) {
        if (instruments[s] && s != kSlotAudioClips) instruments[s]->destroy(instruments[s]->object);
        instruments[s] = nullptr;
    }
    // Kits are released after the instruments, as the samplers were created from them.
    for (u32 i = 0; i < kitCount; ++i) releaseKit(kits[i].kit);
    kitCount = 0;
    u32 b = blockSize;
    // Each count from here on has to equal the one `init` allocated with.
    freeItems(allocator, side, 2 * u64(b));
    for (f32* t : taps) freeItems(allocator, t, 2 * u64(b));
    for (auto& bus : busBuffers) freeItems(allocator, bus[0], b), freeItems(allocator, bus[1], b);
    freeItems(allocator, masterScratch[0], b);
    freeItems(allocator, masterScratch[1], b);
    freeItems(allocator, scratch, 2 * u64(b));
    for (f32* s : splitStore) freeItems(allocator, s, b);
    for (f32* s : stretchIn) freeItems(allocator, s, stretchInFrames);
    for (f32* s : stretchOut) freeItems(allocator, s, b);
    freeItems(allocator, live.input, b);
    live.input = nullptr;
    for (u32 i = 0; i < clipStretcherCount; ++i) destroyStretcher(clipStretchers[i]);
    for (Stretcher*& s : channelStretchers) destroyStretcher(s), s = nullptr;
    clipStretcherCount = 0;
    channelStretcherMask = 0;
    commands.destroy();
    retired.destroy();
}

// Runs on the control side. `kind` alone tells what the untyped pointer is, so it must be the kind
// the object was retired with. The clip player's table may come back like any instrument, but it
// is part of the engine and is not destroyed.
void Engine::freeRetired(const RetiredItem& item) {
    switch (item.kind) {
    case kRetiredSnapshot: destroySnapshot(static_cast<PlaybackSnapshot*>(item.pointer)); break;
    case kRetiredInstrument: {
        Instrument* in = static_cast<Instrument*>(item.pointer);
        if (in && in != &player.table) in->destroy(in->object);
        break;
    }
    case kRetiredPatch: destroyPatch(static_cast<CompiledPatch*>(item.pointer)); break;
    case kRetiredCompensation: destroyCompensation(static_cast<Compensation*>(item.pointer)); break;
    default: break;
    }
}

// Passes an object back to be freed by the control side, so nothing is freed or allocated here. A
// full ring sends it to the `deferred` list instead, which means objects may come back in another
// order than they were retired.
void Engine::retire(u32 kind, void* pointer) {
    RetiredItem item{kind, pointer};
    if (retired.push(&item)) return;
    // The control side hands nothing over unless all of it fits here (see
    // `update`), so this list never overflows.
    VX_ASSERT(deferredCount < kDeferredCapacity);
    deferred[deferredCount++] = item;
}

// Moves deferred items into the ring, oldest first, until it is full, then closes the gap. With 5
// items of which 2 fit, items 2 to 4 move to places 0 to 2 and the count becomes 3.
void Engine::flushDeferred() {
    u32 done = 0;
    while (done < deferredCount && retired.push(&deferred[done])) ++done;
    if (done == 0) return;
    for (u32 i = done; i < deferredCount; ++i) deferred[i - done] = deferred[i];
    deferredCount -= done;
}

// The difference is the number of objects handed over and not yet returned. Keeping it below ring
// plus deferred capacity means that even if all of them came back at once, `retire` would find a
// place for each.
bool Engine::roomToHand() const {
    return handedOver - handedBack < kRetireRingCapacity + kDeferredCapacity;
}

// Tells the plugins already in patches. Patches compiled later get the flag through `PatchBuild`,
// and `changeHash` turns it into `options.midiOut`, so the next `update` also sees a changed hash
// and rebuilds the snapshot.
void Engine::setOffline(bool flag) {
    offline = flag ? 1 : 0;
    for (const PatchSlotState& st : slots) {
        if (!st.patch) continue;
        for (u32 k = 0; k < st.patch->stepCount; ++k) {
            PluginInstance* in = pluginInstanceOf(st.patch->steps[k].processor);
            if (in && in->setOffline) in->setOffline(in->context, flag);
        }
    }
}

// True only once the track's kit is loaded, melodic and marked as a recorded pickup. `syncPatches`
// mixes the answer into its hash, so a kit that loads later causes the track's patch to be
// compiled again.
bool Engine::playsRecordedPickup(u32 trackId) const {
    u32 id = patchKit(*doc, trackId);
    for (u32 i = 0; i < kitCount; ++i)
        if (kits[i].id == id && kits[i].kit && kits[i].kit->kit.melodic && kits[i].kit->kit.recordedPickup) return true;
    return false;
}

// Looks after the plugins of one slot's patch: counts deaths, notices changed latency, pushes
// newer document state into the plugin and captures the plugin's own edits into the document.
void Engine::syncPlugins(u32 slot) {
    // Outside plugin steps get a processor only from an embedding
    // application's plugin host; without one there is nothing to watch.
    PatchSlotState& st = slots[slot];
    if (!st.patch) return;
    for (u32 k = 0; k < st.patch->stepCount; ++k) {
        const PatchStep& step = st.patch->steps[k];
        ProcessorNode* proc = step.processor;
        PluginInstance* in = step.type == kProcessorPlugin ? pluginInstanceOf(proc) : nullptr;
        if (!in) continue;
        if (pluginDied(proc)) {
            // The mask has one bit per step so that a death is counted once, not at every update:
            // step 3 sets bit 3. Steps from 64 on have no bit and are not counted, since a shift
            // that wide would be undefined.
            if (k < 64 && !(st.deathMask >> k & 1)) {
                st.deathMask |= u64(1) << k;
                ++pluginDeaths;
            }
            continue;
        }
        // Clearing the stored shape makes the next `syncPatches` see a difference and compile the
        // patch again, which brings the new latency into the compensation.
        if (in->latency && !step.bypass && in->latency(in->context) != proc->latency) st.shape = 0;
        const u32 entryId = pluginEntryOf(proc);
        // A differing version means the document holds state this plugin has not been given. The
        // version is recorded even if the plugin has no `setState`, so the same entry is not
        // handled again at every update.
        if (const PluginEntry* entry = doc->plugins.find(entryId); entry && entry->stateVersion != pluginStateVersionOf(proc)) {
            if (in->setState)
                in->setState(in->context, entry->state, entry->stateBytes, entry->controller, entry->controllerBytes);
            setPluginStateVersion(proc, entry->stateVersion);
        }
        if (!in->changes) continue;
        // The plugin's own edits are captured once they have settled for
        // sixteen updates.
        u32* seen = pluginSeenChanges(proc);
        const u32 count = in->changes(in->context);
        // `seen[0]` is the last change count and `seen[1]` the updates since it moved, 0 when
        // nothing waits. A new change sets 1, and fifteen updates without another bring it to 16,
        // which triggers the capture. Any further change starts the wait over.
        if (count != seen[0]) {
            seen[0] = count, seen[1] = 1;
        } else if (seen[1] > 0 && ++seen[1] > 15) {
            seen[1] = 0;
            // The entry's version is taken over after the capture, so that the test above does not
            // send the plugin its own state back.
            if (capturePluginState(*doc, entryId, in))
                if (const PluginEntry* entry = doc->plugins.find(entryId)) setPluginStateVersion(proc, entry->stateVersion);
        }
    }
}

// Brings each patch slot in line with the document: 0 to 15 are track channels, then the master,
// and from 17 the buses. If the shape hash and owner are unchanged, only differing parameters are
// sent; otherwise a new patch is compiled and handed over.
void Engine::syncPatches() {
    const Document& d = *doc;
    for (u32 s = 0; s < kPatchSlots; ++s) {
        PatchSlotState& st = slots[s];
        u32 owner = 0;
        u8 inputs = 2;
        bool hasOwner = false;
        bool pickup = false;
        if (s < 16) {
            for (u32 i = 0; i < d.tracks.count; ++i) {
                // The first track on a channel decides its patch; later tracks sharing the channel
                // are not looked at.
                if (channelForTrack(i) != s) continue;
                const Track& t = d.tracks.items[i];
                owner = t.id;
                hasOwner = true;
                bool builtInKeys = (t.kind == kKindKeys || (t.flags & kTrackSoundFont)) &&
                                   trackSlot(d, t, options) != kSlotOutside;
                if (t.kind == kKindDrums || (t.flags & kTrackSynth) || builtInKeys)
                    inputs = 2;
                else
                    inputs = u8(patchTakes(d, t.id));
                pickup = t.kind != kKindDrums && playsRecordedPickup(t.id);
                break;
            }
        } else if (s == kMasterPatchSlot) {
            hasOwner = true;
        } else if (s - 17 < d.buses.count) {
            owner = d.buses.items[s - 17].id;
            hasOwner = true;
        }
        u64 hash = 0;
        const PatchNode* nodes = nullptr;
        u32 nodeCount = 0;
        if (hasOwner) {
            // Owner and pickup are mixed in so that a slot passing to another track with an
            // identical chain, or a pickup switching, still changes the hash. A slot without an
            // owner keeps hash 0 and owner 0, which equals the zeroed state from `init`, so an
            // unused slot sends nothing.
            hash = patchShape(d, owner, inputs) ^ (u64(owner) * 0x9e3779b97f4a7c15ull) ^
                   (pickup ? 0xd1b54a32d192ed03ull : 0);
            nodeCount = patchNodes(d, owner, &nodes);
            // `st.nodes` is filled by a `memcpy` of this many nodes below, so the count must be
            // limited first.
            if (nodeCount > kMaxPatchSteps) nodeCount = kMaxPatchSteps;
        }
        if (hash == st.shape && owner == st.owner) {
            syncPlugins(s);
            for (u32 n = 0; n < nodeCount && n < st.nodeCount; ++n) {
                PatchNode& kept = st.nodes[n];
                const PatchNode& now = nodes[n];
                // Comparing bytes treats a NaN as equal to itself, so it is not sent again at
                // every update. With equal parameters the whole node is copied to keep its other
                // fields current.
                if (std::memcmp(kept.params, now.params, sizeof now.params) == 0) {
                    kept = now;
                    continue;
                }
                // Steps are matched by node id because a node need not have a step in the compiled
                // patch. Without one there is nothing to send to, and the new value is only
                // remembered.
                u32 stepIndex = 0xFFFFFFFFu;
                for (u32 k = 0; k < st.stepCount; ++k)
                    if (st.stepIds[k] == now.id) stepIndex = k;
                for (u32 p = 0; p < kNodeParamCount; ++p) {
                    if (std::memcmp(&kept.params[p], &now.params[p], sizeof(f32)) == 0) continue;
                    bool pickupOnly = pickup && now.type == kProcessorAmp && p == 11;
                    if (pickupOnly || stepIndex == 0xFFFFFFFFu) {
                        kept.params[p] = now.params[p];
                    } else if (stepIndex <= 255) {
                        // Slot and step share one word, 8 bits for the slot and the step above it:
                        // slot 3, step 2 gives 3 | 512 = 515. The remembered value changes only if
                        // the command was accepted, so a full ring means another try at the next
                        // update.
                        if (send(kCmdParameter, now.params[p], nullptr, s | stepIndex << 8, p))
                            kept.params[p] = now.params[p];
                    }
                }
            }
            continue;
        }
        // Installing hands the old patch back through the retire path: only
        // while there is room for it (else the change waits).
        if (!roomToHand()) continue;
        CompiledPatch* fresh = nullptr;
        if (hasOwner && nodeCount > 0) {
            PatchBuild build{offline, st.patch, songName};
            fresh = compilePatch(d, owner, inputs, allocator, sampleRate, blockSize, pickup, &build);
        }
        // A null `fresh` is sent too, as that is how a slot loses its patch. If the ring refuses,
        // `st` stays as it was and the change is found again next time. `abandonPatch` is given
        // the old patch as well because `fresh` was compiled with it at hand.
        if (!send(kCmdPatch, 0, fresh, s, 0)) {
            abandonPatch(fresh, st.patch);
            continue;
        }
        ++handedOver;
        // The control side's record of what it sent. `fresh` can still be read although the audio
        // side may already have it, because patches are freed only on this side, in `update` or
        // `destroy`.
        st.shape = hash;
        st.owner = owner;
        st.nodeCount = nodeCount;
        if (nodeCount) std::memcpy(st.nodes, nodes, sizeof(PatchNode) * nodeCount);
        st.stepCount = fresh ? fresh->stepCount : 0;
        for (u32 k = 0; k < st.stepCount; ++k) st.stepIds[k] = fresh->steps[k].nodeId;
        st.latency = fresh ? fresh->outputLatency : 0;
        st.patch = fresh;
        st.deathMask = 0;
        syncPlugins(s);
    }
    // Runs after the loop because it needs the final latency of every slot.
    syncCompensation();
}

// Delays quicker paths so that all line up with the slowest. Channel latencies of 0, 64 and 256
// give `w` = 256 and delays of 256, 192 and 0 for channels with patches. With a worst bus of 32
// and a master of 128 the total is 416.
void Engine::syncCompensation() {
    u32 lat[kPatchSlots];
    bool same = true;
    for (u32 s = 0; s < kPatchSlots; ++s) {
        lat[s] = slots[s].patch ? slots[s].latency : 0;
        if (s == kMasterPatchSlot && options.skipMaster) lat[s] = 0;
        same = same && lat[s] == slotLatency[s];
    }
    // `compensationCurrent` is 0 after a failed hand-over, which forces another try even if the
    // latencies have meanwhile gone back to the recorded ones.
    if (same && compensationCurrent) return;
    u32 w = 0, u = 0, m = lat[kMasterPatchSlot];
    for (u32 s = 0; s < 16; ++s) w = lat[s] > w ? lat[s] : w;
    for (u32 s = 17; s < kPatchSlots; ++s) u = lat[s] > u ? lat[s] : u;
    u32 t = w + u + m;
    Compensation* c = nullptr;
    if (t > 0) {
        c = static_cast<Compensation*>(allocBytes(allocator, sizeof(Compensation), 16));
        if (!c) return;
        std::memset(static_cast<void*>(c), 0, sizeof *c);
        c->allocator = allocator;
        c->channelMax = w, c->busMax = u, c->masterLatency = m, c->total = t;
        u64 total = 0;
        // First pass: set each length and add it up, so that one allocation can hold all lines.
        // Lines in pairs need one float per frame of delay, single lines two.
        for (DelayLine& l : c->slotLines) l.length = 2 * w, total += l.length;
        for (u32 ch = 0; ch < 16; ++ch)
            for (DelayLine& l : c->channelLines[ch])
                l.length = slots[ch].patch ? w - lat[ch] : 0, total += l.length;
        for (DelayLine& l : c->tapLines) l.length = 2 * w, total += l.length;
        c->dryLine.length = 2 * u, total += c->dryLine.length;
        for (u32 b = 0; b < 8; ++b)
            for (DelayLine& l : c->busLines[b])
                l.length = slots[17 + b].patch ? u - lat[17 + b] : 0, total += l.length;
        c->sideLine.length = 2 * t, total += c->sideLine.length;
        c->bufferFloats = total;
        c->buffer = static_cast<f32*>(allocBytes(allocator, sizeof(f32) * total, 16));
        if (!c->buffer) {
            freeItems(allocator, c, 1);
            return;
        }
        std::memset(c->buffer, 0, sizeof(f32) * total);
        f32* at = c->buffer;
        // Second pass: cut the buffer into the lines, with null for an empty one. A line added to
        // one pass must be added to the other, or the pieces no longer fit the total.
        auto place = [&](DelayLine& l) {
            l.buffer = l.length ? at : nullptr;
            at += l.length;
        };
        for (DelayLine& l : c->slotLines) place(l);
        for (auto& pair : c->channelLines) place(pair[0]), place(pair[1]);
        for (DelayLine& l : c->tapLines) place(l);
        place(c->dryLine);
        for (auto& pair : c->busLines) place(pair[0]), place(pair[1]);
        place(c->sideLine);
    }
    // When no latency is left `c` is null and is still sent, to replace the earlier compensation.
    // `slotLatency` is updated only after success, so it describes what the audio side was given.
    if (!roomToHand() || !send(kCmdCompensation, 0, c, 0, 0)) {
        destroyCompensation(c);
        compensationCurrent = 0;
        return;
    }
    ++handedOver;
    std::memcpy(slotLatency, lat, sizeof lat);
    compensationCurrent = 1;
    totalLatency = t;
}

// Finds the kit for each channel, the first track on it deciding, and makes a new sampler when the
// list differs from the one last installed. Kits are compared by pointer.
void Engine::syncSampler() {
    SharedKit* drums[16] = {};
    SharedKit* melodic[16] = {};
    bool seen[16] = {};
    for (u32 i = 0; i < doc->tracks.count; ++i) {
        u8 ch = channelForTrack(i);
        if (ch > 15 || seen[ch]) continue;
        seen[ch] = true;
        const Track& t = doc->tracks.items[i];
        u32 id = patchKit(*doc, t.id);
        bool drum = t.kind == kKindDrums;
        for (u32 k = 0; k < kitCount; ++k) {
            if (kits[k].id != id || !kits[k].kit) continue;
            // Drum tracks take only kits that are not melodic, other tracks only melodic ones. On
            // a mismatch the search goes on to another kit with the same id.
            if ((kits[k].kit->kit.melodic != 0) == drum) continue;
            (drum ? drums : melodic)[ch] = kits[k].kit;
            break;
        }
    }
    auto any = [](SharedKit* const* list) {
        for (u32 c = 0; c < 16; ++c)
            if (list[c]) return true;
        return false;
    };
    // Before any sampler exists, an empty list makes none. Once one does, losing the last kit
    // still counts as a difference and replaces it with a sampler without kits.
    if (std::memcmp(drums, drumKits, sizeof drums) != 0 || (!drumSamplerMade && any(drums))) {
        Instrument* in = createSharedSampler(allocator, sampleRate, blockSize, drums, kDrumSamplerSeed);
        // The list is remembered only when the sampler was installed, so after a failure the
        // comparison still differs the next time this runs.
        if (in && setInstrument(in, kSlotSampleDrums)) {
            std::memcpy(drumKits, drums, sizeof drums);
            drumSamplerMade = 1;
        }
    }
    if (std::memcmp(melodic, melodicKits, sizeof melodic) != 0 || (!melodicSamplerMade && any(melodic))) {
        Instrument* in = createSharedInstrumentSampler(allocator, sampleRate, blockSize, melodic, kInstrumentSamplerSeed);
        if (in && setInstrument(in, kSlotSampleInstrument)) {
            std::memcpy(melodicKits, melodic, sizeof melodic);
            melodicSamplerMade = 1;
        }
    }
}

// Creates stretchers only once something needs them: a rate other than 1, transposition, an active
// playlist step whose speed is not 1000, or a media warp that is not straight. They are then kept
// until `destroy`, even if the need goes away.
void Engine::syncStretchers() {
    bool wanted = rate != 1 || options.transpose != 0;
    const Document& d = *doc;
    if (!wanted && d.activePlaylist)
        for (const PlaylistStep& st : d.playlistSteps)
            if (st.playlistId == d.activePlaylist && st.speed != 1000) wanted = true;
    if (!wanted)
        for (const MediaWarp& w : d.warps)
            if (!w.straight) wanted = true;
    if (!wanted) return;
    for (u32 i = 0; i < d.tracks.count; ++i) {
        u8 ch = channelForTrack(i);
        // The mask bit is set only after a successful creation, so a channel that failed is tried
        // again at the next update.
        if (d.tracks.items[i].kind != kKindAudio || ch > 15 || (channelStretcherMask >> ch & 1)) continue;
        channelStretchers[ch] = createStretcher(sampleRate, allocator);
        if (channelStretchers[ch]) channelStretcherMask |= 1u << ch;
    }
    u32 lanes = 0;
    // One clip stretcher for each media track without flag 2, at most 8. The pool only grows:
    // going from 3 such tracks to 5 adds two, going back frees none.
    for (const MediaTrack& m : d.mediaTracks) lanes += !(m.flags & 2);
    if (lanes > 8) lanes = 8;
    while (clipStretcherCount < lanes) {
        Stretcher* s = createStretcher(sampleRate, allocator);
        if (!s) break;
        clipStretchers[clipStretcherCount++] = s;
    }
}

// A fingerprint of what the snapshot depends on. Tempo, tracks, loop, layers and more are hashed
// beside the revision, so a change in them counts even if the revision stands still. It also fills
// in two fields of `options`, so it must run before `buildSnapshot` reads them.
u64 Engine::changeHash() {
    const Document& d = *doc;
    Fnv f;
    f.add(d.revision);
    const TempoMap& tempo = d.playingTempo();
    for (const TempoEvent& e : tempo.events) f.add(e.tick), f.add(e.bpm), f.add(e.start), f.add(e.ramp);
    f.add(tempo.origin);
    for (const Track& t : d.tracks) f.add(t);
    f.add(d.loop.start), f.add(d.loop.end), f.add(d.loop.enabled);
    f.add(d.activePlaylist);
    for (const Layer& l : d.layers) f.add(l);
    for (const Marker& m : d.markers) f.add(m.tick);
    options.midiOut = offline ? 0 : 1;
    options.destinationIndex = hubDestination;
    for (const TrackOutput& o : d.outputs) {
        f.add(o.track), f.add(o.destination), f.add(o.channel), f.add(o.perString), f.add(o.only),
            f.add(o.reserved);
        // The hub's present index goes in as well as the stored key, so a MIDI destination that
        // appears, vanishes or moves causes a rebuild though the document is unchanged.
        f.add(hubDestination(o.destination));
    }
    f.add(options);
    for (const MeterEvent& m : d.meter.events) f.add(m);
    return f.h;
}

// One round of synchronising, to be called repeatedly: whatever finds no room or memory is left
// for a later call. Returned objects are freed first because that makes room for the hand-overs
// that follow.
void Engine::update() {
    RetiredItem item;
    while (retired.pop(&item)) {
        freeRetired(item);
        ++handedBack;
    }
    syncPatches();
    syncStretchers();
    u64 hash = changeHash();
    // Generation 0 means nothing has been built yet, so the first call goes on whatever the hash
    // is.
    if (hash == lastHash && generation != 0) return;
    syncSampler();
    // The snapshot the audio side swaps out comes back through the retire
    // path: build only when there is room for it, else try again later.
    if (!roomToHand()) return;
    PlaybackSnapshot* built = buildSnapshot(doc, allocator, generation + 1, &options);
    if (!built) return;
    // Recorded only after a successful build. Both early returns above leave the old hash in
    // place, so the next call tries again.
    lastHash = hash;
    ++generation;
    ++handedOver;
    // The exchange is atomic, so an earlier snapshot still waiting goes either to the audio side
    // or back to this one, not to both. If it comes back, the count of objects handed over ends
    // where it began.
    if (PlaybackSnapshot* untaken = pending.exchange(built)) {
        // Never taken, so it hands nothing back.
        destroySnapshot(untaken);
        --handedOver;
    }
}

}  // namespace vx
