/*
 * Checks the drum tables and the lookups built on them, all of which share one numbering of
 * elements. Named elements run up to 51, and 128 to 255 are note lanes, one for each MIDI note.
 * The tests go from number to definition and back by key, from incoming notes to an element and
 * technique, from used elements to lanes, and from elements to mix stems. Sweeps over all 256
 * numbers guard rules that a table edit could break, while literal cases pin which entry wins when
 * several share a note.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/model/Drums.h"

namespace vx {
namespace {

// Building a std::string from a null pointer is undefined, and one of the keys tested below is
// null.
std::string text(const char* s) { return s ? s : "(null)"; }

TEST(DrumElements, DefinitionsByNumber) {
    // Note lanes are numbered 128 + note, so note 60 is element 188. The labels with a sharp sign
    // are split into two literals because a hex escape takes in every hex digit that follows:
    // "\xAF4" would be read as one escape.
    static const struct {
        u32 n;
        const char* key;  // null: no element
        const char* label;
    } kCases[] = {
        {0, "crash", "Crash"},
        {3, "snare", "Snare"},
        {50, "cajon", "Caj\xC3\xB3n"},
        {51, "darbuka", "Darbuka"},
        {52, nullptr, nullptr},
        {127, nullptr, nullptr},
        {128, "note-0", "Note 0 (C-1)"},
        {188, "note-60", "Note 60 (C4)"},
        {189, "note-61", "Note 61 (C\xE2\x99\xAF" "4)"},
        {198, "note-70", "Note 70 (A\xE2\x99\xAF" "4)"},
        {255, "note-127", "Note 127 (G9)"},
        {256, nullptr, nullptr},
        {0xFFFFFFFF, nullptr, nullptr},
    };
    for (const auto& c : kCases) {
        const DrumElement* def = drumElementDef(c.n);
        if (!c.key) {
            EXPECT_EQ(def, nullptr) << "element " << c.n << " should not exist";
            continue;
        }
        // Must stop the test here, since the next lines read through the pointer.
        ASSERT_NE(def, nullptr) << "element " << c.n;
        EXPECT_STREQ(def->key, c.key) << "element " << c.n;
        EXPECT_STREQ(def->label, c.label) << "element " << c.n;
    }
}

TEST(DrumElements, NoteLanesPlayTheirNote) {
    // The pitch is 440 * 2^((note - 69) / 12) Hz, held between 150 and 4000. Note 60 gives
    // 261.6256; note 0 would be about 8 Hz and is raised to 150.
    static const struct {
        u32 note;
        const char* shortName;
        f32 hz;
    } kCases[] = {
        {0, "0", 150.0f},       // far below the limit
        {51, "51", 155.5635f},  // just above it
        {60, "60", 261.6256f},
        {69, "69", 440.0f},
        {120, "120", 4000.0f},  // 8372 Hz, limited
        {127, "127", 4000.0f},
    };
    for (const auto& c : kCases) {
        const DrumElement* def = drumElementDef(kDrumNoteLaneFirst + c.note);
        ASSERT_NE(def, nullptr) << "note " << c.note;
        EXPECT_STREQ(def->shortName, c.shortName) << "note " << c.note;
        // The expected values are rounded to four decimals, hence a tolerance instead of exact
        // equality.
        EXPECT_NEAR(def->frequency, c.hz, 0.001) << "note " << c.note;
        EXPECT_EQ(def->group, kDrumGroupNoteLanes);
        EXPECT_EQ(def->chokeGroup, 0);
        ASSERT_EQ(def->techniqueCount, 1);
        const DrumTechnique& hit = def->techniques[0];
        EXPECT_STREQ(hit.name, "Hit");
        EXPECT_EQ(hit.letter, 'o');
        EXPECT_EQ(hit.midiNote, c.note);
        EXPECT_EQ(hit.code, 0);
        EXPECT_EQ(hit.kind, 16);
        EXPECT_EQ(hit.flam, 0);
    }
}

TEST(DrumElements, PrepareTwiceKeepsTheLanes) {
    prepareDrumElements();
    const DrumElement* before = drumElementDef(188);
    prepareDrumElements();
    // Compares addresses, not contents: a pointer obtained before a second prepare call must stay
    // valid, and the label read through it must be intact.
    EXPECT_EQ(drumElementDef(188), before);
    EXPECT_STREQ(before->label, "Note 60 (C4)");
}

TEST(DrumElements, TechniqueSlotsPastTheCountAreEmpty) {
    for (u32 n = 0; n < 256; ++n) {
        const DrumElement* def = drumElementDef(n);
        if (!def) continue;
        EXPECT_GE(def->techniqueCount, 1) << def->key;
        EXPECT_LE(def->techniqueCount, 4) << def->key;
        // Slots from techniqueCount on must be empty, so that a loop which stops at the first
        // empty slot and one which uses the count see the same techniques.
        for (u32 t = def->techniqueCount; t < kDrumTechniqueSlots; ++t) {
            const DrumTechnique& slot = def->techniques[t];
            EXPECT_TRUE(!slot.name && !slot.letter && !slot.midiNote && !slot.kind)
                << def->key << " technique slot " << t << " is not empty";
        }
    }
}

TEST(DrumElements, OnlyTheHiHatsShareAChokeGroup) {
    for (u32 n = 0; n < 256; ++n) {
        const DrumElement* def = drumElementDef(n);
        if (!def) continue;
        // Elements 2 and 8, the hi-hat and its foot pedal, share group 1. Group 0 means that the
        // element belongs to no group.
        EXPECT_EQ(def->chokeGroup, (n == 2 || n == 8) ? 1 : 0) << def->key;
    }
}

TEST(DrumElements, ByKey) {
    // The text after "note-" must consist of digits alone and give at most 127. Leading zeros are
    // fine, so "note-060" is 188, but signs and spaces, which the C number parsers would accept,
    // are refused. Keys must match in full and in case, and -1 means not found.
    static const struct {
        const char* key;
        i32 element;
    } kCases[] = {
        {"crash", 0},
        {"hihat-foot", 8},
        {"darbuka", 51},
        {"note-0", 128},
        {"note-60", 188},
        {"note-060", 188},
        {"note-127", 255},
        {"note-128", -1},
        {"note-60a", -1},
        {"note-", -1},
        {"note", -1},
        {"note--0", -1},
        {"note-+5", -1},
        {"note- 5", -1},
        {"note-4294967356", -1},  // wraps to 60 in a 32-bit parse
        {"note-99999999999999999999", -1},
        {"Crash", -1},
        {"crash ", -1},
        {"", -1},
        {nullptr, -1},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(drumElementByKey(c.key), c.element) << "key \"" << text(c.key) << "\"";
}

TEST(DrumElements, EveryKeyFindsItsElement) {
    for (u32 n = 0; n < 256; ++n) {
        const DrumElement* def = drumElementDef(n);
        if (!def) continue;
        // Also catches duplicate keys: the lookup can return only one number for a key, so the
        // other element with that key would fail.
        EXPECT_EQ(drumElementByKey(def->key), i32(n)) << def->key;
    }
}

TEST(DrumElements, ChokeTechnique) {
    // A result of 255 means that the element has no choking technique; numbers without a
    // definition give the same answer.
    static const struct {
        u32 element;
        u8 technique;
    } kCases[] = {
        {0, 1},      // crash "Choke"
        {1, 3},      // ride "Choke" comes last
        {40, 1},     // piatti "Hand" stops the ringing plates
        {2, 255},    // the hi-hat chokes through its group, not a technique
        {3, 255},
        {52, 255},
        {188, 255},
        {1000, 255},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(chokeTechnique(c.element), c.technique) << "element " << c.element;
}

struct Slot {
    u8 element;
    u8 technique;
};

TEST(DrumSlots, GeneralMidiNotes) {
    // Several techniques may share a note, so these cases fix which one wins. A note that no named
    // element plays goes to its own lane, as 0 goes to element 128. Input above 127 loses 128
    // first: 200 becomes 72.
    static const struct {
        u8 note;
        Slot want;
    } kCases[] = {
        {38, {3, 0}},     // snare hit, not its flam
        {37, {3, 1}},     // cross-stick: the snare comes before the cajon's tap
        {35, {7, 0}},     // alias: acoustic bass drum
        {36, {7, 0}},
        {31, {3, 1}},     // alias: sticks
        {86, {34, 1}},    // alias: mute surdo
        {87, {34, 0}},    // alias: open surdo
        {46, {2, 1}},     // open hi-hat, before "Half" on the same note
        {57, {11, 0}},    // crash 2 before the reverse cymbal
        {62, {29, 2}},    // conga mute before golpe and darbuka
        {53, {1, 1}},     // ride bell
        {0, {128, 0}},
        {127, {255, 0}},
        {200, {32, 0}},   // counts as note 72
        {255, {255, 0}},  // counts as note 127
    };
    for (const auto& c : kCases) {
        // 0xEE shows when an output was not written: no element has that many techniques, so 238
        // can never be a correct technique index.
        Slot got = {0xEE, 0xEE};
        drumSlotForNote(c.note, &got.element, &got.technique);
        EXPECT_TRUE(got.element == c.want.element && got.technique == c.want.technique)
            << "note " << int(c.note) << ": expected " << int(c.want.element) << "/" << int(c.want.technique)
            << ", got " << int(got.element) << "/" << int(got.technique);
    }
}

TEST(DrumSlots, EveryNoteLandsOnAPlayableTechnique) {
    for (u32 note = 0; note < 128; ++note) {
        Slot got = {0xEE, 0xEE};
        drumSlotForNote(u8(note), &got.element, &got.technique);
        const DrumElement* def = drumElementDef(got.element);
        ASSERT_NE(def, nullptr) << "note " << note;
        // Has to be an ASSERT because the next line uses the technique as an index.
        ASSERT_LT(got.technique, def->techniqueCount) << "note " << note;
        // A plain note carries no sign of a flam, so it must land on an unflammed technique even
        // where a flam shares the note, as on the snare.
        EXPECT_EQ(def->techniques[got.technique].flam, 0) << "note " << note;
    }
}

TEST(DrumSlots, GuitarProNotes) {
    // This mapping is separate from the General MIDI one and differs from it: 86 and 87 give
    // techniques 0 and 1 of element 34 here, but 1 and 0 there. The note 38 + 256 must stay
    // unknown; cut to eight bits it would wrongly pass as 38.
    static const struct {
        u32 note;
        bool known;
        Slot want;
    } kCases[] = {
        {38, true, {3, 0}},   {91, true, {3, 2}},   {121, true, {3, 0}}, {92, true, {2, 2}},
        {29, true, {12, 3}},  {39, true, {17, 0}},  {125, true, {49, 1}}, {86, true, {34, 0}},
        {87, true, {34, 1}},  {0, false, {}},       {28, false, {}},      {90, false, {}},
        {128, false, {}},     {38 + 256, false, {}}, {0xFFFFFFFF, false, {}},
    };
    for (const auto& c : kCases) {
        Slot got = {0xEE, 0xEE};
        bool known = drumSlotForGuitarPro(c.note, &got.element, &got.technique);
        // For an unknown note both outputs must keep their old values, so a caller can set
        // defaults beforehand.
        Slot want = c.known ? c.want : Slot{0xEE, 0xEE};
        EXPECT_EQ(known, c.known) << "note " << c.note;
        EXPECT_TRUE(got.element == want.element && got.technique == want.technique)
            << "note " << c.note << ": expected " << int(want.element) << "/" << int(want.technique) << ", got "
            << int(got.element) << "/" << int(got.technique);
    }
}

TEST(DrumSlots, GuitarProTableNamesRealTechniques) {
    u32 known = 0;
    for (u32 note = 0; note < 256; ++note) {
        Slot got = {};
        if (!drumSlotForGuitarPro(note, &got.element, &got.technique)) continue;
        ++known;
        const DrumElement* def = drumElementDef(got.element);
        ASSERT_NE(def, nullptr) << "note " << note;
        EXPECT_LT(got.technique, def->techniqueCount) << "note " << note;
    }
    // Pins how many of the 256 numbers are known, so an entry added or lost by accident is
    // noticed. A deliberate change to the table has to update this count.
    EXPECT_EQ(known, 93u);
}

TEST(DrumLanes, ChoiceAndOverflow) {
    const std::vector<u8> kWholeKit = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    auto plus = [](std::vector<u8> a, std::initializer_list<u8> b) {
        a.insert(a.end(), b);
        return a;
    };
    std::vector<u32> many = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (u32 e = 20; e <= 40; ++e) many.push_back(e);
    struct Case {
        const char* what;
        std::vector<u32> used;
        u32 capacity;
        std::vector<u8> lanes;
        u32 overflow;
    };
    // If a kit element is used and the whole kit plus the other used elements fits, all nine kit
    // lanes appear; otherwise only used elements do. With 7, 3, 50 and 200 used that takes 9 + 2 =
    // 11 lanes, so a capacity of 10 gives just the four. Kit elements come first, then the others
    // by number. With nothing used, lane 0 is still wanted, which counts as an overflow of 1 when
    // the capacity is 0.
    const Case kCases[] = {
        {"snare alone, room for the kit", {3}, 16, kWholeKit, 0},
        {"snare alone, no room for the kit", {3}, 8, {3}, 0},
        {"kit elements keep kit order", {7, 3, 50, 200}, 10, {3, 7, 50, 200}, 0},
        {"exactly room for kit and others", {7, 3, 50, 200}, 11, plus(kWholeKit, {50, 200}), 0},
        {"plenty of room", {7, 3, 50, 200}, 16, plus(kWholeKit, {50, 200}), 0},
        {"hi-hats alone fill a kit of nine", {8, 2}, 9, kWholeKit, 0},
        {"no kit element: no kit", {19, 35}, 16, {19, 35}, 0},
        {"others overflow", {19, 35}, 1, {19}, 1},
        {"kit and others overflow", many, 16, plus(kWholeKit, {20, 21, 22, 23, 24, 25, 26}), 14},
        {"nothing used", {}, 16, {0}, 0},
        {"only elements that do not exist", {52, 100, 127}, 16, {0}, 0},
        {"nothing used, no room", {}, 0, {}, 1},
        {"snare, no room", {3}, 0, {}, 1},
    };
    for (const Case& c : kCases) {
        u8 used[256] = {};
        // The set is passed as flags indexed by element number, so the order of a case's list is
        // lost: 7, 3 comes back as 3, 7.
        for (u32 e : c.used) used[e] = 1;
        u8 lanes[32];
        // The buffer is larger than the biggest capacity tested, 16, so the entry just after the
        // returned lanes can be read at the end to see whether it was overwritten.
        std::memset(lanes, 0xEE, sizeof lanes);
        // A value that no case expects, so an overflow of 0 has to be written and cannot pass by
        // being left alone.
        u32 overflow = 12345;
        u32 count = drumLanesFor(used, lanes, c.capacity, &overflow);
        std::vector<u8> got(lanes, lanes + count);
        auto show = [](const std::vector<u8>& v) {
            std::string s;
            for (u8 e : v) s += std::to_string(e) + " ";
            return s;
        };
        EXPECT_EQ(got, c.lanes) << c.what << ": expected " << show(c.lanes) << "got " << show(got);
        EXPECT_EQ(overflow, c.overflow) << c.what;
        EXPECT_EQ(lanes[count], 0xEE) << c.what << ": wrote past the lanes it returned";
    }
}

TEST(DrumLanes, OverflowMayBeNull) {
    u8 used[256] = {};
    used[3] = 1;
    // Exactly one lane of room: the full kit does not fit, so only the snare is returned.
    u8 lanes[1];
    EXPECT_EQ(drumLanesFor(used, lanes, 1, nullptr), 1u);
    EXPECT_EQ(lanes[0], 3);
}

TEST(DrumKits, ByNumber) {
    EXPECT_STREQ(drumKit(kKitStandard).name, "Standard Kit");
    EXPECT_EQ(drumKit(kKitStandard).laneCount, 9u);
    EXPECT_STREQ(drumKit(kKitPercussion).name, "Percussion");
    EXPECT_EQ(drumKit(kKitPercussion).laneCount, 12u);
    // Unknown kit numbers yield the standard kit itself, compared by address, so callers always
    // get a usable reference.
    EXPECT_EQ(&drumKit(2), &kKits[kKitStandard]);
    EXPECT_EQ(&drumKit(0xFFFFFFFF), &kKits[kKitStandard]);
    for (const DrumKit& kit : kKits) {
        for (u32 i = 0; i < kit.laneCount; ++i) {
            EXPECT_NE(drumElementDef(kit.elements[i]), nullptr) << kit.name << " lane " << i;
            // Comparing each lane only with those before it covers every pair once. A kit must not
            // list the same element twice.
            for (u32 j = 0; j < i; ++j) EXPECT_NE(kit.elements[i], kit.elements[j]) << kit.name << " repeats";
        }
    }
}

TEST(DrumStems, StemOfElement) {
    // Layout 1 has the finer division, so stem numbers from the two layouts must not be mixed: the
    // snare is stem 1 in one and 2 in the other. Elements without a stem of their own, and numbers
    // without a definition, go to the "other" stem, 5 or 12.
    static const struct {
        u8 layout;
        u32 element;
        u32 stem;
    } kCases[] = {
        {0, 7, 0},  {1, 7, 0},     // kick
        {0, 3, 1},  {1, 3, 2},     // snare
        {0, 8, 3},  {1, 8, 4},     // hi-hat pedal with the hi-hat
        {0, 13, 2}, {1, 13, 5},    // very high tom with the high tom
        {1, 14, 8},                // low floor tom
        {1, 16, 10},               // reverse cymbal with the crashes
        {0, 10, 4}, {1, 10, 11},   // splash
        {0, 17, 5}, {1, 17, 12},   // clap: other
        {0, 188, 5}, {1, 188, 12}, // note lane: other
        {1, 60, 12},               // no such element
        {2, 3, 1},                 // any layout but 1 is grouped
    };
    for (const auto& c : kCases)
        EXPECT_EQ(drumStemOf(c.layout, c.element), c.stem)
            << "layout " << int(c.layout) << ", element " << c.element;
}

TEST(DrumStems, DetailedStemsFallIntoTheirGroup) {
    // Going through the detailed stem must lead to the same group as asking directly. Element 13
    // has detailed stem 5 and grouped stem 2, so drumStemGroup(5) must be 2. Changing one of the
    // tables alone breaks this.
    for (u32 e = 0; e < 256; ++e)
        EXPECT_EQ(drumStemGroup(drumStemOf(kStemsDetailed, e)), drumStemOf(kStemsGrouped, e)) << "element " << e;
}

TEST(DrumStems, CountsAndGroups) {
    EXPECT_EQ(drumStemCount(0), 8u);
    EXPECT_EQ(drumStemCount(1), 16u);
    EXPECT_EQ(drumStemCount(2), 8u);
    // Detailed stems run from 0 to 15; anything beyond falls into group 5, the same group as the
    // detailed "other" stem 12.
    static const struct {
        u32 detailed;
        u32 group;
    } kCases[] = {{0, 0}, {1, 0}, {4, 3}, {12, 5}, {13, 6}, {15, 7}, {16, 5}, {0xFFFFFFFF, 5}};
    for (const auto& c : kCases) EXPECT_EQ(drumStemGroup(c.detailed), c.group) << "detailed stem " << c.detailed;
}

TEST(DrumMixTest, DefaultsAndGain) {
    DrumMix mix = defaultDrumMix();
    EXPECT_EQ(mix.volume, 100);
    EXPECT_EQ(mix.pan, 0);
    EXPECT_EQ(mix.tune, 0);
    EXPECT_EQ(mix.decay, 64);
    EXPECT_EQ(mix.flags, 0);

    // The gain is (volume / 100) squared: 50 gives 0.25 and 127 gives 1.6129. Volumes above 127
    // are not capped, so 255 gives 6.5025.
    static const struct {
        u8 volume;
        f32 gain;
    } kCases[] = {{0, 0.0f}, {1, 0.0001f}, {50, 0.25f}, {100, 1.0f}, {127, 1.6129f}, {255, 6.5025f}};
    for (const auto& c : kCases) EXPECT_FLOAT_EQ(drumMixGain(c.volume), c.gain) << "volume " << int(c.volume);
}

}  // namespace
}  // namespace vx
