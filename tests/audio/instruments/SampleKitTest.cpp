// Sample kits: the articulation and zone lookups and the reference count.
#include "core/audio/instruments/SampleKit.h"

#include <gtest/gtest.h>

#include "core/audio/Instrument.h"
#include "core/audio/instruments/DrumSampler.h"
#include "core/audio/instruments/InstrumentSampler.h"
#include "core/model/Drums.h"
#include "tests/audio/instruments/KitBuilder.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Builds small kits in memory and asks the kit functions what they find: the articulation for span
// flags, for a drum element and technique, and the zones for a key. A kit from newKit starts with
// one reference, and the test gives it back with releaseKit, while samplers hold references of
// their own. Zone pointers point into the kit, so they are read before that release. Where leaks
// are watched, LiveCheck is made before the first allocation and asked after the last release.
TEST(SampleKit, ZoneArticulationFollowsTheFlagOrder) {
    struct Case {
        u32 flags;
        u8 want;
    };
    // The paired flags fix the priority: dead beats harmonic, harmonic beats palm mute, palm mute
    // beats legato, legato beats ghost and ghost beats staccato. Vibrato and accent select no zone
    // of their own.
    const Case cases[] = {
        {0, kZonePlain},
        {kSpanStaccato, kZoneShort},
        {kSpanGhost | kSpanStaccato, kZoneGhost},
        {kSpanHammerOn | kSpanGhost, kZoneLegato},
        {kSpanPullOff, kZoneLegato},
        {kSpanLegatoTarget, kZoneLegato},
        {kSpanPalmMute | kSpanHammerOn, kZonePalmMute},
        {kSpanPinchHarmonic | kSpanPalmMute, kZoneHarmonic},
        {kSpanHarmonic, kZoneHarmonic},
        {kSpanDeadNote | kSpanHarmonic, kZoneDead},
        {kSpanVibrato | kSpanAccent, kZonePlain},
    };
    for (const Case& c : cases) EXPECT_EQ(kitZoneArticulationFor(c.flags), c.want) << std::hex << c.flags;
}

TEST(SampleKit, DrumArticulationsFallBackToThePlainOneButNotForAChoke) {
    SharedKit* shared = test::newKit(false);
    SampleKit& kit = shared->kit;
    const u32 crash = 0, snare = 3, kick = 7;
    // The rows below write the choke as technique 1. If the number moved, {crash, 1} would
    // exercise the ordinary fallback instead.
    ASSERT_EQ(chokeTechnique(crash), 1);
    i32 crashHit = test::addHit(kit, crash, 0, 1000);
    i32 snareHit = test::addHit(kit, snare, 0, 2000);
    i32 rim = test::addHit(kit, snare, 2, 3000);
    struct Case {
        u32 element, technique;
        i32 want;
    };
    // The hits were added in order, so they are articulations 0, 1 and 2. newKit filled the index
    // with -1, which marks both an unrecorded technique and a missing element.
    const Case cases[] = {
        {crash, 0, crashHit}, {crash, 1, -1},        // an unrecorded choke plays nothing
        {crash, 5, crashHit}, {crash, 200, crashHit},  // techniques past the columns: plain
        {snare, 2, rim},      {snare, 1, snareHit},  // an unrecorded technique: plain
        {snare, 4, snareHit}, {kick, 0, -1},         // the kit lacks the element
        {256, 0, -1},         {1000, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kitArticulationFor(kit, c.element, c.technique), c.want) << c.element << "/" << c.technique;
    // A recorded choke answers its own articulation.
    i32 choke = test::addHit(kit, crash, 1, 4000);
    EXPECT_EQ(kitArticulationFor(kit, crash, 1), choke);
    releaseKit(shared);
}

TEST(SampleKit, ZonesByKeyOnlyForMelodicKits) {
    test::LiveCheck live;
    SharedKit* melodic = test::newKit(true);
    SampleKit& kit = melodic->kit;
    u32 v = test::addVariants(kit, {test::addRegion(kit, 100, 1000)});
    u32 layer = test::addLayer(kit, 1, 127, v, 1);
    u32 low = test::addZone(kit, test::plainZone(48, layer, 1));
    u32 high = test::addZone(kit, test::plainZone(72, layer, 1));
    // The ranges overlap on keys 55 to 60. Keys 0 to 54 add one entry each and 55 to 57 two each,
    // so key 58 owns entries 61 and 62, low before high as listed here.
    test::finishKeys(kit, {{low, 0, 60}, {high, 55, 127}});
    u32 count = 9;
    const u16* zones = kitZonesFor(kit, 40, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(zones[0], low);
    zones = kitZonesFor(kit, 58, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(zones[1], high);
    for (u32 key : {128u, 200u, 255u}) {
        EXPECT_EQ(kitZonesFor(kit, u8(key), &count), nullptr);
        EXPECT_EQ(count, 0u);
    }
    kit.melodic = 0;
    EXPECT_EQ(kitZonesFor(kit, 40, &count), nullptr);
    EXPECT_EQ(count, 0u);
    kit.melodic = 1;
    // keyIndex still holds its old offsets, which now lie past the end of keyZones, so the lookup
    // has to notice the empty array.
    kit.keyZones.count = 0;
    EXPECT_EQ(kitZonesFor(kit, 40, &count), nullptr);
    releaseKit(melodic);
    live.expectNoLeak();
}

TEST(SampleKit, TwoSamplersAndTheListHoldAKitUntilAllThreeRelease) {
    test::LiveCheck live;
    retainKit(nullptr);
    releaseKit(nullptr);
    // Taken before the kit exists, so the final count can be compared with a state without kit or
    // samplers.
    AllocatorStats empty = defaultAllocatorStats();
    SharedKit* drums = test::newKit(false);
    test::addHit(drums->kit, 7, 0, 5000);
    SharedKit* kits[16] = {drums};
    Instrument* a = createSharedSampler(nullptr, 44100, 512, kits, kDrumSamplerSeed);
    Instrument* b = createSharedSampler(nullptr, 44100, 512, kits, kDrumSamplerSeed);
    // One reference from newKit and one for each sampler.
    EXPECT_EQ(drums->references.load(), 3u);
    releaseKit(drums);  // the list lets go
    a->destroy(a->object);
    EXPECT_EQ(drums->references.load(), 1u);
    u64 kitBlocks = defaultAllocatorStats().liveBlocks;
    b->destroy(b->object);  // the last holder frees the kit and its arrays
    EXPECT_LT(defaultAllocatorStats().liveBlocks, kitBlocks);
    // Destroying b also frees the sampler's own blocks, so the smaller count alone does not prove
    // the kit went; returning to the starting count does.
    EXPECT_EQ(defaultAllocatorStats().liveBlocks, empty.liveBlocks);
    live.expectNoLeak();
}

TEST(SampleKit, DestroyOnEmptyArraysDoesNothingFurther) {
    test::LiveCheck live;
    SharedKit* shared = test::newKit(true);
    shared->kit.destroy();
    shared->kit.destroy();
    EXPECT_EQ(shared->kit.samples.count, 0u);
    releaseKit(shared);
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
