/*
 * Checks how plugins are identified and how the library keeps an entry's state blobs, versions,
 * preset and pins. Tests add an entry, change it through the library by id, and read the result
 * through the pointer that find returns. Refused calls must leave the library as it was, including
 * when memory runs out halfway. The last two tests count allocations to show that each block is
 * given back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/model/PluginLibrary.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

PluginIdentity verb() { return makePluginIdentity(kPluginVst3, "com.maker.verb", "Verb", "Maker", "1.2"); }

// Ties the library's init and destroy to a scope, so it is released even when a failed ASSERT
// leaves the test early.
struct Plugins {
    PluginLibrary library;
    Plugins() { library.init(nullptr); }
    ~Plugins() { library.destroy(); }
};

TEST(PluginIdentity, FormatsAndValidity) {
    EXPECT_STREQ(pluginFormatKey(0), "");
    EXPECT_STREQ(pluginFormatKey(3), "clap");
    EXPECT_STREQ(pluginFormatKey(4), "");
    EXPECT_EQ(pluginFormatOf("au"), kPluginAu);
    // Format keys are matched by exact case.
    EXPECT_EQ(pluginFormatOf("AU"), 0);
    EXPECT_EQ(pluginFormatOf(nullptr), 0);

    PluginIdentity good = verb();
    EXPECT_TRUE(isPluginIdentityValid(good));
    // Long texts are cut to their fields without splitting a character.
    std::string longName = std::string(62, 'n') + "\xE2\x82\xAC";
    PluginIdentity cut = makePluginIdentity(kPluginClap, "id", longName.c_str(), nullptr, nullptr);
    // The input is 62 letters and one 3-byte character, 65 bytes in all. The character does not
    // fit whole, so all of it is dropped and 62 letters remain.
    EXPECT_EQ(std::string(cut.name), std::string(62, 'n'));
    EXPECT_TRUE(isPluginIdentityValid(cut));

    struct Case {
        const char* what;
        PluginIdentity identity;
    };
    std::vector<Case> cases;
    cases.push_back({"format 0", makePluginIdentity(0, "id", "n", "", "")});
    cases.push_back({"format 4", makePluginIdentity(4, "id", "n", "", "")});
    cases.push_back({"no plugin", makePluginIdentity(1, "", "n", "", "")});
    cases.push_back({"no name", makePluginIdentity(1, "id", nullptr, "", "")});
    PluginIdentity reserved = good;
    reserved.reserved[1] = 1;
    cases.push_back({"reserved byte", reserved});
    PluginIdentity unterminated = good;
    // Fills the field to its last byte, so no NUL is left to end the text.
    std::memset(unterminated.version, 'v', sizeof unterminated.version);
    cases.push_back({"version without NUL", unterminated});
    PluginIdentity dirty = good;
    // "Maker" ends at byte 5, so byte 60 lies in the part that must be zero.
    dirty.vendor[60] = 'x';
    cases.push_back({"bytes after the NUL", dirty});
    for (const Case& c : cases) EXPECT_FALSE(isPluginIdentityValid(c.identity)) << c.what;

    // Only the format and the id decide whether two identities are the same plugin. Name, vendor
    // and version may differ.
    PluginIdentity renamed = makePluginIdentity(kPluginVst3, "com.maker.verb", "Other", "", "");
    EXPECT_TRUE(samePlugin(good, renamed));
    PluginIdentity otherFormat = makePluginIdentity(kPluginClap, "com.maker.verb", "Verb", "", "");
    EXPECT_FALSE(samePlugin(good, otherFormat));
}

TEST(PluginLibrary, AddRefusals) {
    Plugins p;
    std::string state = "state";
    // An id of 0 lets the library choose one, starting at 1. A state version of 0 likewise becomes
    // 1.
    u32 id = p.library.add(verb(), state.data(), u32(state.size()), nullptr, 0, 0, 0);
    ASSERT_EQ(id, 1u);
    EXPECT_EQ(p.library.find(id)->stateVersion, 1u);
    EXPECT_EQ(p.library.add(verb(), nullptr, 0, nullptr, 0, 0, 9), 2u) << "no blobs at all is fine";
    EXPECT_EQ(p.library.find(2)->stateVersion, 9u);
    PluginIdentity bad = verb();
    bad.format = 0;
    // Just over half the limit. One such blob is allowed by size, but two together are 2 bytes too
    // many, so the case fails unless the lengths are summed.
    std::vector<u8> big(kPluginMaxStateBytes / 2 + 1, 1);
    const struct {
        const char* what;
        PluginIdentity identity;
        const void* state;
        u32 stateLength;
        const void* controller;
        u32 controllerLength;
        u32 id;
    } kCases[] = {
        {"invalid identity", bad, nullptr, 0, nullptr, 0, 0},
        {"state length without bytes", verb(), nullptr, 4, nullptr, 0, 0},
        {"controller length without bytes", verb(), nullptr, 0, nullptr, 4, 0},
        {"over 64 MiB together", verb(), big.data(), u32(big.size()), big.data(), u32(big.size()), 0},
        {"id taken", verb(), nullptr, 0, nullptr, 0, 1},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(p.library.add(c.identity, c.state, c.stateLength, c.controller, c.controllerLength, c.id, 0), 0u)
            << c.what;
    }
    // Only the two accepted entries remain, so no refused call left a partial one behind.
    EXPECT_EQ(p.library.entries.count, 2u);
}

TEST(PluginLibrary, SetState) {
    Plugins p;
    std::string a = "aaaa";
    std::string b = "bbbbbb";
    u32 id = p.library.add(verb(), a.data(), 4, b.data(), 6, 0, 5);
    PluginEntry* entry = p.library.find(id);
    // The result says whether the blobs changed, not whether the call was accepted. With equal
    // blobs and a revision of 0, version 5 stays.
    EXPECT_FALSE(p.library.setState(id, a.data(), 4, b.data(), 6, 0)) << "same blobs";
    EXPECT_EQ(entry->stateVersion, 5u);
    // A given revision is stored even when the blobs are equal, yet the result is still false.
    EXPECT_FALSE(p.library.setState(id, a.data(), 4, b.data(), 6, 8)) << "same blobs, new revision";
    EXPECT_EQ(entry->stateVersion, 8u);
    // Changed blobs with a revision of 0 move the version up by one, from 8 to 9. A given
    // revision, such as 20 below, is taken as it is.
    EXPECT_TRUE(p.library.setState(id, b.data(), 6, nullptr, 0, 0));
    EXPECT_EQ(entry->stateVersion, 9u);
    EXPECT_EQ(entry->stateBytes, 6u);
    EXPECT_EQ(entry->controllerBytes, 0u);
    EXPECT_EQ(entry->controller, nullptr);
    EXPECT_EQ(std::memcmp(entry->state, "bbbbbb", 6), 0);
    EXPECT_TRUE(p.library.setState(id, a.data(), 4, nullptr, 0, 20));
    EXPECT_EQ(entry->stateVersion, 20u);
    EXPECT_FALSE(p.library.setState(99, a.data(), 4, nullptr, 0, 0));
    // A length without bytes is refused, just as add refuses it.
    EXPECT_FALSE(p.library.setState(id, nullptr, 4, nullptr, 0, 0));
    // One step from the largest value would wrap to 0. The version goes to 1 instead, since 0 as
    // an argument means that the library picks.
    entry->stateVersion = 0xFFFFFFFF;
    EXPECT_TRUE(p.library.setState(id, b.data(), 2, nullptr, 0, 0));
    EXPECT_EQ(entry->stateVersion, 1u) << "never 0";

    u32 other = p.library.add(verb(), b.data(), 2, nullptr, 0, 0, 0);
    EXPECT_TRUE(sameState(*entry, *p.library.find(other)));
    // The state bytes stay equal and only a one-byte controller is added, so sameState has to
    // compare both blobs.
    p.library.setState(other, b.data(), 2, a.data(), 1, 0);
    EXPECT_FALSE(sameState(*entry, *p.library.find(other)));
}

TEST(PluginLibrary, PresetsAndPins) {
    Plugins p;
    u32 id = p.library.add(verb(), nullptr, 0, nullptr, 0, 0, 4);
    PluginEntry* entry = p.library.find(id);
    EXPECT_TRUE(p.library.setPreset(id, "Hall", 1, 7, false));
    EXPECT_STREQ(entry->preset, "Hall");
    EXPECT_EQ(entry->presetIndex, 7u);
    // An unedited preset records the state version it belongs to, here 4. Marking it as edited
    // records 3, and that mismatch is what makes presetEdited true.
    EXPECT_EQ(entry->presetVersion, 4u);
    EXPECT_FALSE(entry->presetEdited());
    EXPECT_TRUE(p.library.setPreset(id, "Hall", 1, 7, true));
    EXPECT_EQ(entry->presetVersion, 3u);
    EXPECT_TRUE(entry->presetEdited());
    // Without a name the kind, index and edited arguments are ignored and the preset is cleared.
    EXPECT_TRUE(p.library.setPreset(id, nullptr, 2, 7, true));
    EXPECT_EQ(entry->presetKind, 0);
    EXPECT_EQ(entry->presetIndex, 0u);
    EXPECT_FALSE(entry->presetEdited()) << "no preset, nothing edited";
    EXPECT_FALSE(p.library.setPreset(99, "x", 1, 1, false));

    const u32 pins[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_TRUE(p.library.setPins(id, pins, 10, true));
    // Ten pins are offered and the first eight are kept. The call still succeeds.
    EXPECT_EQ(entry->pinCount, 8);
    EXPECT_EQ(entry->pins[7], 8u);
    EXPECT_EQ(entry->face, 1);
    // Turning the face off also drops the pins, even though three were passed in.
    EXPECT_TRUE(p.library.setPins(id, pins, 3, false));
    EXPECT_EQ(entry->pinCount, 0);
    EXPECT_EQ(entry->pins[0], 0u);
    EXPECT_EQ(entry->face, 0);
    // A count without an array is refused, but a null array with a count of 0 is fine.
    EXPECT_FALSE(p.library.setPins(id, nullptr, 2, true));
    EXPECT_TRUE(p.library.setPins(id, nullptr, 0, true));
    EXPECT_FALSE(p.library.setPins(99, pins, 1, true));
}

TEST(PluginLibrary, GivesBackEveryByte) {
    test::LiveCheck live;
    {
        // The inner scope makes the destructor run before the leak check.
        Plugins p;
        std::vector<u8> blob(5000, 3);
        for (u32 i = 0; i < 10; ++i) {
            // The lengths grow from 0 to 900 and 450 bytes, so the first round covers empty blobs
            // with a non-null pointer. Each setState then has to free the blobs it replaces.
            u32 id = p.library.add(verb(), blob.data(), 100 * i, blob.data(), 50 * i, 0, 0);
            blob[0] = u8(i);
            p.library.setState(id, blob.data(), 4000, blob.data(), 10, 0);
        }
        p.library.clear();
        // Adds once more after clear, to show that the library can be used again and that destroy
        // frees what came later.
        p.library.add(verb(), blob.data(), 10, nullptr, 0, 0, 0);
    }
    live.expectNoLeak();
}

TEST(PluginLibrary, FailedMemoryChangesNothing) {
    std::vector<u8> blob(100, 3);
    // The entry, its state, its controller.
    for (u64 failAt = 1; failAt <= 3; ++failAt) {
        test::FailingAllocator failing(failAt);
        PluginLibrary library;
        library.init(failing.get());
        EXPECT_EQ(library.add(verb(), blob.data(), 10, blob.data(), 20, 0, 0), 0u) << "fail at " << failAt;
        // Blocks are counted after destroy. Anything that the failed add had taken and not
        // released would still show up.
        library.destroy();
        EXPECT_EQ(failing.liveBlocks, 0) << "fail at " << failAt;
    }
    for (u64 failAt = 1; failAt <= 2; ++failAt) {
        test::FailingAllocator failing(0);
        PluginLibrary library;
        library.init(failing.get());
        u32 id = library.add(verb(), blob.data(), 10, blob.data(), 20, 0, 0);
        // The allocator starts with no failure set, so add succeeds. Counting on from the calls
        // made so far places the failure in setState, at its first or second new blob.
        failing.failAt = failing.calls + failAt;
        blob[0] = 9;
        EXPECT_FALSE(library.setState(id, blob.data(), 30, blob.data(), 40, 0)) << "fail at " << failAt;
        // The old length and version must survive, so both new blobs have to be in hand before the
        // old ones are replaced.
        EXPECT_EQ(library.find(id)->stateBytes, 10u);
        EXPECT_EQ(library.find(id)->stateVersion, 1u);
        library.destroy();
        EXPECT_EQ(failing.liveBlocks, 0) << "fail at " << failAt;
        // Puts the byte back so that the second round starts with the same blob as the first.
        blob[0] = 3;
    }
}

}  // namespace
}  // namespace vx
