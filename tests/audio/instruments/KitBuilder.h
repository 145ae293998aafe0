// Small sample kits for the sampler tests, built in memory the way an
// embedding application builds them: constant-valued regions (so a rendered
// level tells which region sounded), variants, layers, articulations, zones
// and key ranges. Every block comes from defaultAllocator().
#pragma once

#include <cstring>
#include <vector>

#include "core/audio/instruments/SampleKit.h"

namespace vx::test {

// A shared kit with one reference, one centred mic feeding the element's own
// stem, gain 1 and no articulations or zones yet.
inline SharedKit* newKit(bool melodic) {
    auto* shared = static_cast<SharedKit*>(allocBytes(defaultAllocator(), sizeof(SharedKit), alignof(SharedKit)));
    std::memset(static_cast<void*>(shared), 0, sizeof *shared);
    SampleKit& kit = shared->kit;
    kit.melodic = melodic ? 1 : 0;
    kit.micCount = 1;
    kit.mics[0] = KitMic{255, 255, 1.0f, 0.0f};
    kit.gain = 1;
    kit.companionGain = 1;
    kit.samples.init(nullptr);
    kit.regions.init(nullptr);
    kit.variants.init(nullptr);
    kit.layers.init(nullptr);
    kit.articulations.init(nullptr);
    kit.zones.init(nullptr);
    kit.keyZones.init(nullptr);
    kit.streamFiles.init(nullptr);
    for (auto& row : kit.articulationIndex)
        for (i16& a : row) a = -1;
    shared->references.store(1);
    return shared;
}

// A region of `frames` frames whose every sample is `value`, wholly in memory.
inline u32 addRegion(SampleKit& kit, u32 frames, i16 value, u8 channels = 1, f32 rate = 44100) {
    KitRegion r{};
    r.sampleOffset = kit.samples.count;
    r.frames = frames;
    r.channels = channels;
    r.streamFile = kKitNone;
    r.memoryFrames = frames;
    r.gain = 1;
    r.rate = rate;
    for (u32 i = 0; i < frames * channels; ++i) kit.samples.push(value);
    kit.regions.push(r);
    return kit.regions.count - 1;
}

// A region from given interleaved samples.
inline u32 addRegionOf(SampleKit& kit, const std::vector<i16>& samples, u8 channels, f32 rate = 44100) {
    KitRegion r{};
    r.sampleOffset = kit.samples.count;
    r.frames = u32(samples.size() / channels);
    r.channels = channels;
    r.streamFile = kKitNone;
    r.memoryFrames = r.frames;
    r.gain = 1;
    r.rate = rate;
    kit.samples.append(samples.data(), u32(samples.size()));
    kit.regions.push(r);
    return kit.regions.count - 1;
}

// One variant row per region (one mic); returns the first row.
inline u32 addVariants(SampleKit& kit, const std::vector<u32>& regions) {
    u32 first = kit.variants.count / (kit.micCount ? kit.micCount : 1);
    for (u32 r : regions) {
        kit.variants.push(r);
        for (u32 m = 1; m < kit.micCount; ++m) kit.variants.push(kKitNone);
    }
    return first;
}

inline u32 addLayer(SampleKit& kit, u8 lo, u8 hi, u32 firstVariant, u32 variantCount, u8 sequential = 0,
                    u8 fullVelocity = 127) {
    kit.layers.push(KitLayer{lo, hi, sequential, fullVelocity, firstVariant, variantCount});
    return kit.layers.count - 1;
}

// A one-layer, one-variant articulation of a constant region for a drum element.
inline i32 addHit(SampleKit& kit, u32 element, u32 technique, i16 value, u32 frames = 4410) {
    u32 variant = addVariants(kit, {addRegion(kit, frames, value)});
    u32 layer = addLayer(kit, 1, 127, variant, 1);
    kit.articulations.push(KitArticulation{0, 0, 1.0f, 0.0f, layer, 1});
    i32 a = i32(kit.articulations.count - 1);
    kit.articulationIndex[element][technique] = i16(a);
    return a;
}

// Zones and the keys they cover; `finishKeys` builds keyIndex and keyZones.
struct ZoneKeys {
    u32 zone;
    u8 lo, hi;
};

inline KitZone plainZone(u8 root, u32 firstLayer, u32 layerCount) {
    KitZone z{};
    z.rootKey = root;
    z.centsPerKey = 100;
    z.sustain = 1;
    z.releaseTime = 0.1f;
    z.gain = 1;
    z.firstLayer = firstLayer;
    z.layerCount = layerCount;
    return z;
}

inline u32 addZone(SampleKit& kit, const KitZone& zone) {
    kit.zones.push(zone);
    return kit.zones.count - 1;
}

inline void finishKeys(SampleKit& kit, const std::vector<ZoneKeys>& ranges) {
    kit.keyZones.count = 0;
    for (u32 key = 0; key < kKitKeys; ++key) {
        kit.keyIndex[key] = u16(kit.keyZones.count);
        for (const ZoneKeys& r : ranges)
            if (key >= r.lo && key <= r.hi) kit.keyZones.push(u16(r.zone));
    }
    kit.keyIndex[kKitKeys] = u16(kit.keyZones.count);
}

}  // namespace vx::test
