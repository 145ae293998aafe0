// Contents: kit destruction, the reference count, and the three lookups the
// samplers share (zone articulation by note flags, zones by key, drum
// articulation by element and technique).
#include "core/audio/instruments/SampleKit.h"

#include "core/audio/Instrument.h"
#include "core/model/Drums.h"

namespace vx {

void SampleKit::destroy() {
    samples.release();
    regions.release();
    variants.release();
    layers.release();
    articulations.release();
    zones.release();
    keyZones.release();
    streamFiles.release();
}

void retainKit(SharedKit* kit) {
    if (kit) kit->references.fetch_add(1, std::memory_order_relaxed);
}

void releaseKit(SharedKit* kit) {
    if (!kit) return;
    // The last release must see every write the other holders made before
    // they let go, hence acquire-release.
    if (kit->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    kit->kit.destroy();
    freeBytes(defaultAllocator(), kit, sizeof(SharedKit));
}

void plainKitsOf(SharedKit* const* kits, u32 channels, const SampleKit** plain) {
    for (u32 c = 0; c < channels; ++c) plain[c] = kits && kits[c] ? &kits[c]->kit : nullptr;
}

void holdKits(SharedKit* const* kits, u32 channels, SharedKit** held) {
    for (u32 c = 0; c < channels; ++c) {
        held[c] = kits ? kits[c] : nullptr;
        retainKit(held[c]);
    }
}

namespace {

// The flag bits that ask for each zone articulation, in the order they are
// tested: the first row that matches wins.
struct ZoneFlagRow {
    u32 bits;
    u8 articulation;
};
constexpr ZoneFlagRow kZoneFlagRows[] = {
    {kSpanDeadNote, kZoneDead},
    {kSpanHarmonic | kSpanPinchHarmonic, kZoneHarmonic},
    {kSpanPalmMute, kZonePalmMute},
    {kSpanHammerOn | kSpanPullOff | kSpanLegatoTarget, kZoneLegato},
    {kSpanGhost, kZoneGhost},
    {kSpanStaccato, kZoneShort},
};

}  // namespace

u8 kitZoneArticulationFor(u32 flags) {
    for (const ZoneFlagRow& row : kZoneFlagRows)
        if (flags & row.bits) return row.articulation;
    return kZonePlain;
}

const u16* kitZonesFor(const SampleKit& kit, u8 key, u32* count) {
    *count = 0;
    if (key >= kKitKeys || !kit.melodic || kit.keyZones.count == 0) return nullptr;
    u32 from = kit.keyIndex[key], to = kit.keyIndex[key + 1];
    if (to <= from) return nullptr;
    *count = to - from;
    return kit.keyZones.items + from;
}

i32 kitArticulationFor(const SampleKit& kit, u32 element, u32 technique) {
    if (element >= kKitElements) return -1;
    if (technique < kKitTechniques && kit.articulationIndex[element][technique] >= 0)
        return kit.articulationIndex[element][technique];
    const DrumElement* def = drumElementDef(element);
    if (def && technique < def->techniqueCount && def->techniques[technique].kind == kDrumKindChoke) return -1;
    i32 plain = kit.articulationIndex[element][0];
    return plain >= 0 ? plain : -1;
}

}  // namespace vx
