/*
 * Checks the shared MIDI hub together with the tables and helpers that turn live input into notes,
 * strings and drum hits. Port tests fill the hub's input ports and ask how an event on one of them
 * is read: channel to string, bend bytes to cents, note to hit. Queue tests push and pop events
 * with the counters placed close to their overflow. The rest build a live map from a document's
 * track, pick strings from it, and check the hi-hat pedal and the session blocks. As the hub is
 * one object for the whole process, tests that change it go through the fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/model/Bindings.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"
#include "core/model/MidiHub.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Every test starts from, and leaves behind, an empty hub.
struct HubTest : ::testing::Test {
    // Refers to the one shared hub, not to a copy, so whatever a test leaves in it would reach the
    // next test without the resets below.
    MidiHub& hub = midiHub();
    void SetUp() override { hub.reset(); }
    void TearDown() override { hub.reset(); }

    // Takes the next free slot and sets only the mode, leaving the other fields at their reset
    // values. Ports are numbered in the order they are added, and the port numbers in the case
    // tables depend on that order.
    InputPort& addPort(u8 mode) {
        InputPort& p = hub.ports[hub.portCount++];
        p.mode = mode;
        return p;
    }
};

// Packs a hit as drumHit does: the element in the low 8 bits and the technique above them. Element
// 3 with technique 2 is 3 + 512 = 515.
u32 gmHit(u8 note) {
    u8 element = 0;
    u8 technique = 0;
    drumSlotForNote(note, &element, &technique);
    return element + 256u * technique;
}

// The same packing from an element's key, so the tables can name drums instead of relying on their
// index.
u32 hitOf(const char* key, u8 technique) { return u32(drumElementByKey(key)) + 256u * technique; }

// --- Reset ------------------------------------------------------------------------------------

TEST_F(HubTest, ResetGivesEveryPortItsDefaults) {
    // Dirties a port, its live queue, the output queue and the destination count first; otherwise
    // the checks after reset could pass on an untouched hub.
    InputPort& p = addPort(kPortGuitar);
    std::strcpy(p.name, "Guitar");
    p.noteElements[5] = 3;
    p.live.push(MidiEvent{1.0, 0, 0x90, 60, 100, {}});
    hub.out.push(MidiOutEvent{});
    hub.destinationCount = 1;
    hub.reset();
    EXPECT_EQ(hub.portCount, 0u);
    EXPECT_EQ(hub.destinationCount, 0u);
    EXPECT_EQ(hub.out.fill(), 0u);
    EXPECT_EQ(hub.engine, nullptr);
    EXPECT_EQ(hub.session, nullptr);
    // Walks the whole array, not only the ports in use, because addPort relies on a fresh slot
    // having its defaults.
    for (const InputPort& port : hub.ports) {
        EXPECT_EQ(port.name[0], 0);
        EXPECT_EQ(port.mode, kPortPlain);
        EXPECT_EQ(port.kitMap, 0u);
        EXPECT_EQ(port.firstChannel, 0u);
        EXPECT_EQ(port.ascending, 1u);
        EXPECT_EQ(port.bendRange, 24u);
        EXPECT_EQ(port.appSettings[0], 0u);
        EXPECT_EQ(port.appSettings[1], 1u);
        EXPECT_EQ(port.appSettings[2], 1u);
        // 255 marks a note without an override. 0 could not serve, as it is a valid technique.
        EXPECT_EQ(port.noteElements[5], 255u);
        EXPECT_EQ(port.noteTechniques[127], 255u);
        // The counters need not return to 0; a queue is empty when they are equal.
        EXPECT_EQ(port.live.write - port.live.read, 0u);
    }
    EXPECT_EQ(&midiHub(), &hub);
}

// --- Mappings -----------------------------------------------------------------------------------

TEST_F(HubTest, GuitarStrings) {
    // Each string has its own channel, counted from firstChannel. Ascending ports give channel -
    // first, so channel 4 is string 2. Descending ports count from the other end: 6 - 1 - (2 - 2)
    // = 5 for channel 2.
    InputPort& up = addPort(kPortGuitar);
    up.firstChannel = 2;
    InputPort& down = addPort(kPortGuitar);
    down.firstChannel = 2;
    down.ascending = 0;
    addPort(kPortPlain);
    static const struct {
        u32 port;
        u8 channel;
        u32 strings;
        i32 want;
    } kCases[] = {
        {0, 4, 6, 2},   {0, 2, 6, 0},   {0, 7, 6, 5},  {0, 8, 6, -1}, {0, 1, 6, -1},
        {1, 2, 6, 5},   {1, 7, 6, 0},   {0, 4, 0, -1},  // no strings
        {2, 4, 6, -1},  // a plain port
        {3, 4, 6, -1},  // past the ports in use
        {99, 4, 6, -1},
    };
    // Channel 1 lies below the first channel and 8 is one past the sixth string; both must give -1
    // rather than wrap or run over.
    for (const auto& c : kCases)
        EXPECT_EQ(hub.guitarString(c.port, c.channel, c.strings), c.want)
            << "port " << c.port << " channel " << int(c.channel) << " strings " << c.strings;
}

// The two bytes form msb * 128 + lsb with its centre at 8192, scaled by the range in semitones
// times 100. 0 and 64 give 8192, so no bend. The highest value is 16383, which is why a full
// upward bend stops just short of the range.
TEST_F(HubTest, BendCents) {
    addPort(kPortPlain);
    InputPort& guitar = addPort(kPortGuitar);
    // Only the guitar port uses its own range. The plain port bends by 2 semitones although its
    // field holds 24 after a reset.
    guitar.bendRange = 12;
    static const struct {
        u32 port;
        u8 lsb;
        u8 msb;
        f32 want;
    } kCases[] = {
        {0, 127, 127, 8191.0f / 8192.0f * 200.0f},
        {0, 0, 64, 0.0f},
        {0, 0, 0, -200.0f},
        {1, 0, 0, -1200.0f},
        {1, 127, 127, 8191.0f / 8192.0f * 1200.0f},
        {7, 0, 0, -200.0f},  // no such port: 2 semitones
    };
    for (const auto& c : kCases)
        EXPECT_NEAR(hub.bendCents(c.port, c.lsb, c.msb), c.want, 1e-3)
            << "port " << c.port << " lsb " << int(c.lsb) << " msb " << int(c.msb);
}

// A hit is looked up in the port's own tables first and in its kit map after that.
TEST_F(HubTest, DrumHits) {
    InputPort& roland = addPort(kPortDrums);
    // Note 100 is in neither the port's table nor the map, and its expected hit 228 is 128 + 100:
    // an element number past the ordinary notes, with technique 0.
    roland.kitMap = 1;
    roland.noteElements[38] = u8(drumElementByKey("cajon"));
    roland.noteTechniques[38] = 2;
    InputPort& strange = addPort(kPortDrums);
    strange.kitMap = 9;  // counts as General MIDI
    addPort(kPortPlain);
    static const struct {
        u32 port;
        u8 note;
        u32 want;
    } kCases[] = {
        {0, 22, hitOf("hihat", 0)},
        {0, 22 + 128, hitOf("hihat", 0)},  // notes count modulo 128
        {0, 46, hitOf("hihat", 1)},
        {0, 100, 228},                      // no override: the note lane
        {0, 38, hitOf("cajon", 2)},          // the port's own table first
        {1, 22, gmHit(22)},
        {2, 22, gmHit(22)},  // a plain port plays General MIDI
        {5, 40, gmHit(40)},  // so does a port not in use
    };
    for (const auto& c : kCases)
        EXPECT_EQ(hub.drumHit(c.port, c.note), c.want) << "port " << c.port << " note " << int(c.note);
}

// The expected hits are written by element key, so a map whose numbers drift away from the drum
// table is caught here.
TEST(KitMaps, HitsNameTheElementsOfTheirKeys) {
    static const struct {
        u32 map;
        u8 note;
        const char* element;
        u8 technique;
    } kCases[] = {
        {1, 36, "kick", 0},      {1, 38, "snare", 0},        {1, 40, "snare", 2},         {1, 37, "snare", 1},
        {1, 48, "tom-high", 0},  {1, 50, "tom-high", 0},     {1, 45, "tom-mid", 0},       {1, 47, "tom-mid", 0},
        {1, 43, "floor-tom", 0}, {1, 58, "floor-tom", 0},    {1, 41, "floor-tom-low", 0}, {1, 39, "floor-tom-low", 0},
        {1, 42, "hihat", 0},     {1, 22, "hihat", 0},        {1, 46, "hihat", 1},         {1, 26, "hihat", 1},
        {1, 44, "hihat-foot", 0}, {1, 49, "crash", 0},       {1, 55, "crash", 0},         {1, 57, "crash-2", 0},
        {1, 52, "crash-2", 0},   {1, 51, "ride", 0},         {1, 59, "ride", 2},          {1, 53, "ride", 1},
        {2, 40, "snare", 2},     {2, 37, "snare", 1},        {2, 83, "hihat", 1},         {3, 40, "snare", 2},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(kitMapHit(c.map, c.note), hitOf(c.element, c.technique))
            << kMaps[c.map].key << " note " << int(c.note);
    // Maps 0 and 4 must both answer as General MIDI does over the whole note range, not just for
    // the notes of a kit.
    for (u32 note = 0; note < 128; ++note) {
        EXPECT_EQ(kitMapHit(0, u8(note)), gmHit(u8(note))) << "gm note " << note;
        EXPECT_EQ(kitMapHit(4, u8(note)), gmHit(u8(note))) << "map 4 note " << note;
    }
    EXPECT_EQ(kitMapHit(3, 37), gmHit(37));
    EXPECT_STREQ(kMaps[3].name, "Alesis Strike and Nitro");
}

// --- Destinations ---------------------------------------------------------------------------------

TEST_F(HubTest, Destinations) {
    // Two entries share a name, and the first of them is disabled and wants the clock. This shows
    // that disabled entries count neither in the lookup nor for the clock.
    static const struct {
        const char* name;
        u8 enabled;
        u8 clock;
    } kTable[] = {{"Synth", 0, 1}, {"Drum Machine", 1, 0}, {"Synth", 1, 0}};
    for (const auto& d : kTable) {
        MidiDestination& dest = hub.destinations[hub.destinationCount++];
        std::strcpy(dest.name, d.name);
        dest.enabled = d.enabled;
        dest.clock = d.clock;
    }
    EXPECT_EQ(hub.destinationIndex(hashKey("Synth")), 2);  // the first enabled one
    EXPECT_EQ(hub.destinationIndex(hashKey("Drum Machine")), 1);
    EXPECT_EQ(hub.destinationIndex(hashKey("Piano")), -1);
    EXPECT_FALSE(hub.clockWanted());  // only a disabled destination wants it
    hub.destinations[1].clock = 1;
    EXPECT_TRUE(hub.clockWanted());

    // A name that fills its whole field is hashed within the field.
    MidiDestination& full = hub.destinations[hub.destinationCount++];
    // Fills the field without a terminator. The lookup must stop at the field's end and still
    // match the hash of the same 128 characters.
    std::memset(full.name, 'x', sizeof full.name);
    full.enabled = 1;
    EXPECT_EQ(hub.destinationIndex(hashKey(std::string(128, 'x').c_str())), 3);
}

// --- Queues ---------------------------------------------------------------------------------------

TEST_F(HubTest, OutRingRefusesThe4097thEvent) {
    // From the second start the counters pass 2^32 after 101 pushes. The fill is their unsigned
    // difference, which stays right across that wrap.
    static const u32 kStarts[] = {0, 0xFFFFFFFFu - 100};  // counters also wrap
    for (u32 start : kStarts) {
        hub.out.write = start;
        hub.out.read = start;
        MidiOutEvent e = {};
        for (u32 i = 0; i < 4096; ++i) {
            // Numbers the events, so the pop below can tell the oldest (0) from the newest (4095,
            // stored as 255).
            e.bytes[0] = u8(i);
            ASSERT_TRUE(hub.out.push(e)) << "event " << i + 1 << " from " << start;
        }
        // All 4096 places are usable: free-running counters tell full from empty without keeping a
        // place unused.
        EXPECT_FALSE(hub.out.push(e)) << "event 4097 from " << start;
        EXPECT_EQ(hub.out.fill(), 4096u);
        MidiOutEvent first;
        ASSERT_TRUE(hub.out.pop(&first));
        EXPECT_EQ(first.bytes[0], 0u);
        // One pop makes room for exactly one event.
        EXPECT_TRUE(hub.out.push(e));
        EXPECT_FALSE(hub.out.push(e));
    }
}

TEST_F(HubTest, PopLiveServesOnlyTheBoundEngine) {
    // Addresses of plain ints serve as engine pointers. They may be compared but not followed, so
    // a hub that read through the bound engine would break this test.
    int engineA = 0;
    int engineB = 0;
    Engine* a = reinterpret_cast<Engine*>(&engineA);
    Engine* b = reinterpret_cast<Engine*>(&engineB);
    InputPort& first = addPort(kPortPlain);
    InputPort& second = addPort(kPortDrums);
    // The second port is filled first, so the order 60, 38, 42 below can only come from walking
    // the ports and not from the order of arrival.
    ASSERT_TRUE(second.live.push(MidiEvent{1.0, 1, 0x99, 38, 90, {}}));
    ASSERT_TRUE(first.live.push(MidiEvent{2.0, 0, 0x90, 60, 80, {}}));
    ASSERT_TRUE(second.live.push(MidiEvent{3.0, 1, 0x99, 42, 70, {}}));

    MidiEvent e;
    // The refused pops here and below must not consume anything, as the loop still expects all
    // three events.
    EXPECT_FALSE(hub.popLive(a, &e));  // nothing bound yet
    hub.bindEngine(a);
    EXPECT_FALSE(hub.popLive(nullptr, &e));
    EXPECT_FALSE(hub.popLive(b, &e));
    static const u8 kOrder[] = {60, 38, 42};  // ports in order, each queue oldest first
    for (u8 note : kOrder) {
        ASSERT_TRUE(hub.popLive(a, &e));
        EXPECT_EQ(e.data1, note);
    }
    EXPECT_FALSE(hub.popLive(a, &e));

    hub.unbindEngine(b);  // another engine leaves the binding alone
    EXPECT_EQ(hub.engine, a);
    hub.unbindEngine(a);
    EXPECT_EQ(hub.engine, nullptr);

    // Sessions follow the same rule as engines: only the one that holds the hub can release it.
    int sessionA = 0;
    int sessionB = 0;
    hub.session = reinterpret_cast<Session*>(&sessionA);
    hub.releaseSession(reinterpret_cast<Session*>(&sessionB));
    EXPECT_NE(hub.session, nullptr);
    hub.releaseSession(reinterpret_cast<Session*>(&sessionA));
    EXPECT_EQ(hub.session, nullptr);
}

TEST_F(HubTest, LiveQueueHolds512) {
    InputPort& p = addPort(kPortPlain);
    // Both counters move together, which keeps the queue empty while placing it four pushes before
    // the wrap.
    p.live.read = p.live.write = 0xFFFFFFFFu - 3;
    MidiEvent e = {};
    for (u32 i = 0; i < 512; ++i) ASSERT_TRUE(p.live.push(e)) << i;
    EXPECT_FALSE(p.live.push(e));
}

// --- Live maps and strings ------------------------------------------------------------------------

TEST(LiveMaps, BuildAndPickString) {
    // Builds three tracks, read below by index and not by id: 0 is the guitar, 1 the capo guitar,
    // 2 the drums. Index 3 is past the end.
    Document doc;
    doc.init(nullptr);
    doc.addTrack("Guitar", kTuningStandard);
    u32 capoId = doc.addTrack("Capo", kTuningStandard);
    doc.track(capoId)->capo = 2;
    Track drums = doc.makeDrumTrack("Drums", kKitStandard);
    static const u8 kLanes[] = {3, 7, 3};  // the snare on two lanes
    Document::setDrumLanes(drums, kLanes, 3);
    doc.tracks.push(drums);

    LiveMap map;
    buildLiveMap(doc, 0, &map);
    EXPECT_EQ(map.kind, kKindStrings);
    EXPECT_EQ(map.count, 6u);
    EXPECT_EQ(map.fretCount, 24u);
    // String 0 is the highest: the open pitches run from 64 down to 40.
    EXPECT_EQ(map.openPitches[0], 64u);
    EXPECT_EQ(map.openPitches[5], 40u);
    EXPECT_EQ(map.laneOfElement[3], 255u);

    static const struct {
        // A string can play the pitch if pitch - open lies between 0 and 24. Bit s of busy rules
        // out string s, and a lastFret of 0 means there is none. For pitch 64 with string 0 busy,
        // the B string (59) needs fret 5 and the G string (55) fret 9, so the lower fret wins.
        u8 pitch;
        u16 busy;
        // With a last fret the nearest fret wins. Pitch 69 can be fret 5, 10 or 14 on the top
        // three strings; from 12 these are 7, 2 and 2 away, and the tie goes to fret 10 on string
        // 1.
        int lastFret;
        i32 want;
        const char* why;
    } kCases[] = {
        {64, 0, 0, 0, "the open high E"},
        {64, 1, 0, 1, "fret 5 on the B string"},
        {64, 0, 7, 0, "an open string wins over a near fret"},
        {69, 0, 0, 0, "the lowest fret without a last fret"},
        {69, 0, 12, 1, "fret 10 and fret 14 are both 2 from 12: the lower fret"},
        {40, 0, 0, 5, "the open low E"},
        {39, 0, 0, -1, "below the lowest string"},
        {88, 0, 0, 0, "fret 24 is the last"},
        {89, 0, 0, -1, "fret 25 is past the neck"},
        {64, 0x3F, 0, -1, "every string busy"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(pickString(map, c.pitch, c.busy, c.lastFret), c.want)
            << c.why << ": pitch " << int(c.pitch) << " busy " << c.busy << " last " << c.lastFret;

    buildLiveMap(doc, 1, &map);
    // The capo raises the open pitch, 64 + 2 = 66, so pitch 66 counts as an open string.
    EXPECT_EQ(map.openPitches[0], 66u);
    EXPECT_EQ(pickString(map, 66, 0, 0), 0);

    buildLiveMap(doc, 2, &map);
    EXPECT_EQ(map.kind, kKindDrums);
    EXPECT_EQ(map.count, 3u);
    // Element 3 is on lanes 0 and 2, and the first lane is the one kept. The count still includes
    // both lanes.
    EXPECT_EQ(map.laneOfElement[3], 0u);
    EXPECT_EQ(map.laneOfElement[7], 1u);
    EXPECT_EQ(map.laneOfElement[2], 255u);

    // The map still holds the drum track from the call above, so a missing track has to clear it,
    // lanes included, and not merely return.
    buildLiveMap(doc, 3, &map);
    EXPECT_EQ(map.kind, 0u);
    EXPECT_EQ(map.count, 0u);
    EXPECT_EQ(map.laneOfElement[0], 255u);
    EXPECT_EQ(pickString(map, 60, 0, 0), -1);
    doc.destroy();
}

// --- Hi-hat pedal ---------------------------------------------------------------------------------

TEST(HiHatPedal, Techniques) {
    // The rows sit on both sides of each limit: below 30 is open, 30 to 89 is half open, and 90
    // and up is closed.
    static const struct {
        u8 position;
        u8 want;
    } kCases[] = {{0, kHatOpen}, {29, kHatOpen}, {30, kHatHalf}, {89, kHatHalf}, {90, kHatClosed}, {127, kHatClosed}};
    for (const auto& c : kCases) EXPECT_EQ(hatTechniqueForPedal(c.position), c.want) << "position " << int(c.position);

    PedalState pedal = {};
    pedal.position[3] = 100;
    pedal.position[4] = 10;
    // A bit per channel tells whether a pedal position has arrived, since a stored 0 alone would
    // look like an open pedal.
    pedal.known = 1u << 3;
    const u8 hihat = u8(drumElementByKey("hihat"));
    const u8 snare = u8(drumElementByKey("snare"));
    // Position 100 is past 90, so the hit played as open becomes closed.
    EXPECT_EQ(pedal.technique(3, hihat, kHatOpen), kHatClosed);
    EXPECT_EQ(pedal.technique(4, hihat, kHatOpen), kHatOpen);  // position not known
    // The pedal changes the hi-hat alone; other elements keep the technique they came with.
    EXPECT_EQ(pedal.technique(3, snare, 2), 2u);
    // Channels run from 0 to 15, so 16 has no position and the given technique comes back.
    EXPECT_EQ(pedal.technique(16, hihat, kHatHalf), kHatHalf);
}

// --- Session blocks -------------------------------------------------------------------------------

TEST(SessionBlocks, FreeWhatTheyHold) {
    test::LiveCheck live;
    Practice practice;
    Recorder recorder;
    practice.init(nullptr);
    recorder.init(nullptr);
    // Spreads values over the three practice lists but fills only list 2 of the recorder, so
    // destroy must free each list and accept empty ones.
    for (u32 i = 0; i < 100; ++i) {
        practice.lists[i % 3].push(u8(i));
        recorder.lists[2].push(u8(i));
    }
    practice.destroy();
    recorder.destroy();
    live.expectNoLeak();
    // Never passed to init: destroying a block of zeros has to be harmless.
    Practice zeroed = {};
    zeroed.destroy();
}

}  // namespace
}  // namespace vx
