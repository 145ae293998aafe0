/*
 * Checks which control bindings and track outputs count as valid, how bindings are written to JSON
 * and read back, how destination names are hashed, and that a document owns both lists. The
 * helpers build a binding, write a list to text and read it again, so a test can compare either
 * the text or the bindings that return. Both directions drop an invalid entry and carry on with
 * the next one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/io/Json.h"
#include "core/model/Bindings.h"
#include "core/model/Document.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Clears the whole struct first, since a nonzero reserved field makes a binding invalid and the
// round trip compares raw bytes. Channel 0, number 0 and device 0 are therefore the starting
// values that tests change as needed.
ControlBinding binding(u8 message, u8 target, u32 id = 0) {
    ControlBinding b;
    std::memset(&b, 0, sizeof b);
    b.message = message;
    b.target = target;
    b.id = id;
    return b;
}

// std::to_string prints the byte-sized fields as numbers, where streaming them directly would
// print characters.
std::string describe(const ControlBinding& b) {
    return "message " + std::to_string(b.message) + " channel " + std::to_string(b.channel) + " number " +
           std::to_string(b.number) + " relative " + std::to_string(b.relative) + " target " +
           std::to_string(b.target) + " id " + std::to_string(b.id) + " param " + std::to_string(b.param) +
           " device " + std::to_string(b.device);
}

std::string written(const std::vector<ControlBinding>& bindings) {
    JsonWriter w;
    w.init(nullptr);
    writeBindings(w, bindings.data(), u32(bindings.size()));
    // The text is copied out before destroy releases the writer's buffer; a null buffer becomes an
    // empty string.
    std::string text(w.text.items ? w.text.items : "", w.text.count);
    w.destroy();
    return text;
}

// Reads the bindings of a JSON text, at most `capacity` of them.
std::vector<ControlBinding> read(const std::string& json, u32 capacity = 64) {
    // The parsed tree lives in this arena, so the arena may be destroyed only once readBindings
    // has filled the output array.
    Arena arena;
    arena.init(nullptr, 4096);
    // Capacity 0 still gets one element, so the reader is handed a real pointer and has to respect
    // the limit by itself.
    std::vector<ControlBinding> out(capacity ? capacity : 1);
    JsonValue* root = jsonParse(json.data(), json.size(), &arena);
    u32 n = readBindings(root, out.data(), capacity);
    arena.destroy();
    out.resize(n);
    return out;
}

// --- Validity -------------------------------------------------------------------------

TEST(ControlBindings, Validity) {
    // Every case starts from a valid cc binding on volume and edits it, so a rejection comes from
    // the named change. The rules combine fields: relative needs a cc and a continuous target, a
    // bend can't fire a trigger, and a note can't set a level. The lambdas capture nothing, which
    // lets them convert to plain function pointers.
    static const struct {
        const char* what;
        void (*edit)(ControlBinding&);
        bool valid;
    } kCases[] = {
        {"cc on volume", [](ControlBinding&) {}, true},
        {"relative cc on volume", [](ControlBinding& b) { b.relative = 1; }, true},
        {"relative note on volume", [](ControlBinding& b) { b.relative = 1; b.message = kMessageNote; }, false},
        {"relative cc on a trigger", [](ControlBinding& b) { b.relative = 1; b.target = kBindAction; }, false},
        {"relative 2", [](ControlBinding& b) { b.relative = 2; }, false},
        {"bend on volume", [](ControlBinding& b) { b.message = kMessageBend; }, true},
        {"bend on action", [](ControlBinding& b) { b.message = kMessageBend; b.target = kBindAction; }, false},
        {"note on volume", [](ControlBinding& b) { b.message = kMessageNote; }, false},
        {"program on next step", [](ControlBinding& b) { b.message = kMessageProgram; b.target = kBindNextStep; }, true},
        {"note on step", [](ControlBinding& b) { b.message = kMessageNote; b.target = kBindStep; }, true},
        {"message 0", [](ControlBinding& b) { b.message = 0; }, false},
        {"message 5", [](ControlBinding& b) { b.message = 5; }, false},
        {"target 0", [](ControlBinding& b) { b.target = 0; }, false},
        {"target 11", [](ControlBinding& b) { b.target = 11; }, false},
        {"channel 16", [](ControlBinding& b) { b.channel = 16; }, true},
        {"channel 17", [](ControlBinding& b) { b.channel = 17; }, false},
        {"number 127", [](ControlBinding& b) { b.number = 127; }, true},
        {"number 128", [](ControlBinding& b) { b.number = 128; }, false},
        {"setting param 255", [](ControlBinding& b) { b.target = kBindSetting; b.param = 255; }, true},
        // The reader would drop it, so it must not be written.
        {"setting param 256", [](ControlBinding& b) { b.target = kBindSetting; b.param = 256; }, false},
        {"reserved byte", [](ControlBinding& b) { b.reserved[2] = 1; }, false},
        {"reserved word", [](ControlBinding& b) { b.reservedTail = 1; }, false},
    };
    for (const auto& c : kCases) {
        ControlBinding b = binding(kMessageCc, kBindVolume, 3);
        c.edit(b);
        EXPECT_EQ(isControlValid(b), c.valid) << c.what;
    }
}

TEST(TrackOutputs, Validity) {
    // Values are in field order: track, destination, channel, per string, only, reserved. Channels
    // run from 1 to 16 here and 0 is refused, unlike in a control binding, where channel 0 is
    // accepted.
    static const struct {
        const char* what;
        TrackOutput output;
        bool valid;
    } kCases[] = {
        {"plain", {1, 5, 1, 0, 0, 0}, true},
        {"per string, only, channel 16", {1, 5, 16, 1, 1, 0}, true},
        {"track 0", {0, 5, 1, 0, 0, 0}, false},
        {"destination 0", {1, 0, 1, 0, 0, 0}, false},
        {"channel 0", {1, 5, 0, 0, 0, 0}, false},
        {"channel 17", {1, 5, 17, 0, 0, 0}, false},
        {"per string 2", {1, 5, 1, 2, 0, 0}, false},
        {"only 2", {1, 5, 1, 0, 2, 0}, false},
        {"reserved", {1, 5, 1, 0, 0, 1}, false},
    };
    for (const auto& c : kCases) EXPECT_EQ(isTrackOutputValid(c.output), c.valid) << c.what;
}

// --- JSON -------------------------------------------------------------------------------

TEST(ControlBindings, WrittenForm) {
    ControlBinding volume = binding(kMessageCc, kBindVolume, 12);
    volume.channel = 2;
    volume.number = 7;
    volume.relative = 1;
    volume.device = 99;
    ControlBinding next = binding(kMessageNote, kBindNextStep, 5);  // its id is not written
    next.number = 60;
    ControlBinding bend = binding(kMessageBend, kBindSetting, 40);
    bend.number = 9;  // not written for bend
    bend.param = 3;
    ControlBinding invalid = binding(kMessageBend, kBindAction, 1);
    // The invalid binding stands second, so the expected text also proves that dropping it leaves
    // no stray comma or gap. Fields at their zero value, such as the channel and device of the
    // note, are left out.
    EXPECT_EQ(written({volume, invalid, next, bend}),
              "[\n"
              "  {\"message\": \"cc\", \"channel\": 2, \"number\": 7, \"relative\": true, \"target\": \"volume\", "
              "\"track\": 12, \"device\": 99},\n"
              "  {\"message\": \"note\", \"number\": 60, \"target\": \"next step\"},\n"
              "  {\"message\": \"bend\", \"target\": \"setting\", \"node\": 40, \"param\": 3}\n"
              "]");
    EXPECT_EQ(written({}), "[]");
}

TEST(ControlBindings, RoundTripDropsInvalid) {
    std::vector<ControlBinding> all;
    for (u8 target = 1; target <= kBindTargetCount; ++target) {
        ControlBinding b = binding(kMessageCc, target, 0);
        // The remainder keeps the channel within 0..16, and target * 11 keeps the number within
        // 127 for targets up to 11, so these bindings stay valid while differing from one another.
        b.channel = u8(target % 17);
        b.number = u8(target * 11);
        bool hasId = target == kBindAction || target == kBindStep || target == kBindVolume || target == kBindPan ||
                     target == kBindSetting || target == kBindBusVolume;
        // Ids close to 2^32 show that the JSON number keeps all 32 bits. Targets whose id isn't
        // written must keep 0 here, or they would come back different.
        if (hasId) b.id = 0xFFFFFFFFu - target;
        if (target == kBindSetting) b.param = 255;
        b.device = target == 3 ? 0xFFFFFFFFu : 0;
        all.push_back(b);
        all.push_back(binding(kMessageBend, target, 0));  // invalid on every trigger
        all.push_back(binding(0, target, 0));             // never valid
    }
    std::vector<ControlBinding> valid;
    for (const ControlBinding& b : all)
        if (isControlValid(b)) valid.push_back(b);
    // A fixed count keeps the comparison below from passing on two empty or shortened lists.
    ASSERT_EQ(valid.size(), 16u);

    // The unfiltered list is written, so it is the writer that has to drop the invalid entries and
    // keep the order of the rest.
    std::vector<ControlBinding> back = read(written(all));
    ASSERT_EQ(back.size(), valid.size());
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(std::memcmp(&back[i], &valid[i], sizeof back[i]), 0)
            << "expected " << describe(valid[i]) << "\n     got " << describe(back[i]);
}

TEST(ControlBindings, ReadSkipsWhatDoesNotFit) {
    // Out-of-range numbers drop the whole binding rather than being clamped or wrapped: track
    // 4294967296 must not turn into 0. The range has to be tested before conversion, because
    // casting a double like 1e300 to an integer is undefined in C++. A member of the wrong type is
    // treated as absent instead, so channel "3" leaves the binding on any channel.
    static const struct {
        const char* what;
        const char* item;
        bool kept;
    } kCases[] = {
        {"a volume binding", R"({"message":"cc","number":7,"target":"volume","track":3})", true},
        {"setting param 300", R"({"message":"cc","target":"setting","node":4,"param":300})", false},
        {"setting param 255", R"({"message":"cc","target":"setting","node":4,"param":255})", true},
        {"param -1", R"({"message":"cc","target":"setting","node":4,"param":-1})", false},
        {"channel 17", R"({"message":"cc","channel":17,"target":"volume"})", false},
        {"channel -1", R"({"message":"cc","channel":-1,"target":"volume"})", false},
        {"channel 1e300", R"({"message":"cc","channel":1e300,"target":"volume"})", false},
        {"channel as text reads as any channel", R"({"message":"cc","channel":"3","target":"volume"})", true},
        {"number 128", R"({"message":"cc","number":128,"target":"volume"})", false},
        {"track 2^32", R"({"message":"cc","target":"volume","track":4294967296})", false},
        {"track 2^32 - 1", R"({"message":"cc","target":"volume","track":4294967295})", true},
        {"device -5", R"({"message":"cc","target":"volume","device":-5})", false},
        {"device 1e16", R"({"message":"cc","target":"volume","device":1e16})", false},
        {"relative note", R"({"message":"note","relative":true,"target":"volume"})", false},
        {"bend on action", R"({"message":"bend","target":"action","action":2})", false},
        {"unknown message", R"({"message":"CC","target":"volume"})", false},
        {"unknown target", R"({"message":"cc","target":"Volume"})", false},
        {"no members", R"({})", false},
        {"not an object", R"([1,2])", false},
        {"a number", R"(7)", false},
    };
    for (const auto& c : kCases) {
        std::vector<ControlBinding> got = read(std::string("[") + c.item + "]");
        EXPECT_EQ(got.size(), c.kept ? 1u : 0u) << c.what << ": " << c.item;
    }
}

TEST(ControlBindings, ReadIdKeysAndLimits) {
    std::vector<ControlBinding> got = read(
        R"([{"message":"note","number":1,"target":"next step","track":9},)"
        R"( {"message":"note","number":2,"target":"action","action":6,"track":9},)"
        R"( {"message":"cc","number":3,"target":"bus volume","bus":8},)"
        R"( 5,)"
        R"( {"message":"cc","number":4,"target":"speed"}])");
    // Four of the five items survive: the bare 5 is skipped without ending the read.
    ASSERT_EQ(got.size(), 4u);
    // Targets without an id of their own read "track"; the writer leaves it out.
    EXPECT_EQ(got[0].id, 9u);
    // An action takes its id from "action" even though "track" is present too.
    EXPECT_EQ(got[1].id, 6u);
    EXPECT_EQ(got[2].id, 8u);
    EXPECT_EQ(got[3].target, kBindSpeed);
    // The 9 read above doesn't survive a rewrite, because the writer gives this target no id and
    // the reader then falls back to 0.
    EXPECT_EQ(read(written({got[0]}))[0].id, 0u);

    // Both items are valid, so the counts below come from the capacity alone.
    const char* two = R"([{"message":"cc","target":"speed"},{"message":"cc","target":"pan"}])";
    EXPECT_EQ(read(two, 1).size(), 1u);
    EXPECT_EQ(read(two, 0).size(), 0u);
    EXPECT_EQ(read("[]").size(), 0u);
    // The root must be an array; a single binding object on its own isn't accepted.
    EXPECT_EQ(read(R"({"message":"cc","target":"speed"})").size(), 0u);
    // A null root gives 0 without touching the output, which is null here despite the capacity of
    // 4.
    EXPECT_EQ(readBindings(nullptr, nullptr, 4), 0u);
}

// --- Keys -------------------------------------------------------------------------------

TEST(DestinationKeys, HashKey) {
    // Null hashes like the empty string, giving the FNV-1a start value. A result of 0 is replaced
    // by 1, because 0 is refused as a destination in a track output.
    static const struct {
        const char* text;
        u32 key;
    } kCases[] = {
        {nullptr, 2166136261u},
        {"", 2166136261u},
        {"a", 0xe40c292cu},
        {"foobar", 0xbf9cf968u},
        {"+!=yG", 1u},  // FNV-1a gives 0, which means no destination
    };
    for (const auto& c : kCases)
        EXPECT_EQ(hashKey(c.text), c.key) << "\"" << (c.text ? c.text : "(null)") << "\"";
}

// --- The document's lists ---------------------------------------------------------------

TEST(DocumentControls, ListsAndOutputOf) {
    // Declared ahead of the document, so that the document's allocations fall within what it
    // checks.
    test::LiveCheck live;
    Document doc;
    doc.init(nullptr);
    EXPECT_EQ(doc.bindings.count, 0u);
    EXPECT_EQ(doc.outputs.count, 0u);
    u32 first = doc.addTrack("Lead", kTuningStandard);
    u32 second = doc.addTrack("Rhythm", kTuningStandard);
    // The output belongs to the second track, so looking up the first must give null rather than
    // the first list entry.
    doc.outputs.push(TrackOutput{second, hashKey("Synth"), 3, 0, 1, 0});
    for (u32 i = 0; i < 20; ++i) doc.bindings.push(binding(kMessageCc, kBindVolume, first));
    EXPECT_EQ(doc.outputOf(first), nullptr);
    ASSERT_NE(doc.outputOf(second), nullptr);
    EXPECT_EQ(doc.outputOf(second)->channel, 3u);
    // Must come before the leak check, as the document still holds its tracks, outputs and
    // bindings until then.
    doc.destroy();
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
