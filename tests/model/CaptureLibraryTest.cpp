#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/model/CaptureLibrary.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

std::string hashOf(const std::string& bytes) {
    char out[33];
    captureHash(bytes.data(), bytes.size(), out);
    return out;
}

TEST(CaptureHash, KnownValues) {
    EXPECT_EQ(hashOf("abc"), "e71fa2190541574bc9535eebb24ec855");
    EXPECT_EQ(hashOf(""), "cbf29ce48422232584222325cbf29ce4");
    char out[33];
    captureHash(nullptr, 0, out);
    EXPECT_STREQ(out, "cbf29ce48422232584222325cbf29ce4") << "null bytes hash as no bytes";
}

TEST(CaptureHash, OnlyLowerCaseHexIsAHash) {
    static const struct {
        const char* text;
        bool hash;
    } kCases[] = {
        {"e71fa2190541574bc9535eebb24ec855", true},
        {"00000000000000000000000000000000", true},
        {"E71FA2190541574BC9535EEBB24EC855", false},
        {"e71fa2190541574bc9535eebb24ec85", false},
        {"e71fa2190541574bc9535eebb24ec8555", false},
        {"../../../../etc/passwd0000000000", false},
        {"../../../../../../../../etc/pass", false},
        {"e71fa2190541574bc9535eebb24ec85/", false},
        {"e71fa2190541574bc9535eebb24ec85g", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(isContentHash(c.text), c.hash) << (c.text ? c.text : "(null)");
    }
}

TEST(CaptureLicence, FromText) {
    static const struct {
        const char* text;
        u8 licence;
    } kCases[] = {
        {"CC BY 4.0", kLicenceCcBy},
        {"cc-by", kLicenceCcBy},
        {"CC BY-SA 4.0", kLicenceCcBySa},
        {"CC BY-NC 4.0", kLicenceRestricted},
        {"CC BY-ND", kLicenceRestricted},
        {"CC BY 4.0 International", kLicenceRestricted},
        {"Creative Commons Attribution 4.0", kLicenceCcBy},
        {"Creative Commons Attribution-ShareAlike", kLicenceCcBySa},
        {"Creative Commons Attribution-NonCommercial", kLicenceRestricted},
        {"Public Domain", kLicenceCc0},
        {"CC0 1.0", kLicenceCc0},
        {"PDM", kLicenceCc0},
        {"made on TONE3000", kLicenceT3k},
        {"t3k", kLicenceT3k},
        {"Mine", kLicenceOwn},
        {"own", kLicenceOwn},
        {"", kLicenceUnknown},
        {nullptr, kLicenceUnknown},
        {"Unknown", kLicenceUnknown},
        {" - ", kLicenceUnknown},
        {"restricted", kLicenceRestricted},
        {"proprietary", kLicenceRestricted},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(captureLicenceOf(c.text), c.licence) << (c.text ? c.text : "(null)");
    }
}

TEST(CaptureLicence, KeysRulesAndStandIns) {
    EXPECT_STREQ(captureLicenceKey(3), "cc-by");
    EXPECT_STREQ(captureLicenceKey(7), "unknown");
    for (u8 l = 0; l < kLicenceCount; ++l) EXPECT_EQ(captureLicenceOf(captureLicenceKey(l)), l) << "licence " << int(l);
    EXPECT_EQ(captureLicenceFor(kCaptureOriginUser, kLicenceOwn), kLicenceUnknown);
    EXPECT_EQ(captureLicenceFor(kCaptureOriginLibrary, kLicenceOwn), kLicenceOwn);
    EXPECT_EQ(captureLicenceFor(kCaptureOriginUser, 7), kLicenceUnknown);
    EXPECT_EQ(captureLicenceFor(kCaptureOriginUser, kLicenceCcBySa), kLicenceCcBySa);
    std::string travels;
    for (u8 l = 0; l < 8; ++l) travels += captureLicenceTravels(l) ? '1' : '0';
    EXPECT_EQ(travels, "01110000");
    EXPECT_STREQ(captureOriginKey(1), "library");
    EXPECT_STREQ(captureOriginKey(5), "user");
    EXPECT_EQ(captureOriginOf("library"), 1);
    EXPECT_EQ(captureOriginOf("Library"), 0);
    EXPECT_EQ(captureStandInPreset(0), nullptr);
    EXPECT_STREQ(captureStandInPreset(5), "Hi-Gain Rhythm");
    EXPECT_STREQ(captureStandInPreset(7), "Bass Drive");
    EXPECT_EQ(captureStandInPreset(8), nullptr);
}

struct Captures {
    CaptureLibrary library;
    Captures() { library.init(nullptr); }
    ~Captures() { library.destroy(); }
};

TEST(CaptureLibrary, AddErrors) {
    Captures c;
    std::vector<u8> bytes(100, 7);
    u32 error = 99;
    u32 first = c.library.add("amp", bytes.data(), bytes.size(), kLicenceCc0, 0, &error, 0);
    ASSERT_EQ(first, 1u);
    EXPECT_EQ(error, 0u);
    std::vector<u8> other(10, 3);
    static const struct {
        const char* what;
        const void* bytes;
        u64 size;
        u32 id;
        u32 error;
    } kCases[] = {
        {"no bytes", nullptr, 10, 0, kCaptureAddNoBytes},
        {"size 0", other.data(), 0, 0, kCaptureAddNoBytes},
        {"above 32 MiB", other.data(), kCaptureMaxBytes + 1, 0, kCaptureAddTooLarge},
        {"id taken", other.data(), other.size(), first, kCaptureAddIdTaken},
    };
    for (const auto& k : kCases) {
        error = 0;
        EXPECT_EQ(c.library.add("x", k.bytes, k.size, 0, k.id, &error, 0), 0u) << k.what;
        EXPECT_EQ(error, k.error) << k.what;
        EXPECT_STRNE(captureAddErrorText(error), "") << k.what;
        EXPECT_EQ(c.library.add("x", k.bytes, k.size, 0, k.id, nullptr, 0), 0u) << k.what << " without error pointer";
    }
    EXPECT_EQ(c.library.captures.count, 1u);
}

TEST(CaptureLibrary, NewRecords) {
    Captures c;
    std::vector<u8> bytes = {1, 2, 3, 4};
    u32 id = c.library.add(nullptr, bytes.data(), bytes.size(), kLicenceOwn, 40, nullptr, kCaptureOriginUser);
    ASSERT_EQ(id, 40u);
    const CaptureRef* ref = c.library.find(id);
    ASSERT_NE(ref, nullptr);
    EXPECT_STREQ(ref->name, "Capture");
    EXPECT_EQ(ref->licence, kLicenceUnknown) << "own is kept for library content only";
    EXPECT_EQ(ref->bytes, nullptr) << "unknown licence keeps no bytes";
    EXPECT_EQ(ref->size, 4u);
    EXPECT_EQ(ref->standIn, 2);
    EXPECT_EQ(std::string(ref->hash), hashOf(std::string("\1\2\3\4", 4)));
    EXPECT_EQ(c.library.withHash(ref->hash), 40u);

    std::vector<u8> more = {9, 9};
    u32 next = c.library.add("lib", more.data(), more.size(), kLicenceOwn, 0, nullptr, kCaptureOriginLibrary);
    EXPECT_EQ(next, 41u) << "the counter moves above a given id";
    const CaptureRef* lib = c.library.find(next);
    EXPECT_EQ(lib->licence, kLicenceOwn);
    ASSERT_NE(lib->bytes, nullptr);
    EXPECT_EQ(std::memcmp(lib->bytes, more.data(), 2), 0);
}

TEST(CaptureLibrary, SameBytesMergeAndUpgrade) {
    Captures c;
    std::vector<u8> bytes(64, 5);
    u32 first = c.library.add("one", bytes.data(), bytes.size(), kLicenceUnknown, 0, nullptr, 0);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(c.library.find(first)->bytes, nullptr);
    u32 changes = c.library.changes;
    u32 second = c.library.add("two", bytes.data(), bytes.size(), captureLicenceOf("cc0"), 0, nullptr, 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(c.library.captures.count, 1u);
    const CaptureRef* ref = c.library.find(first);
    EXPECT_EQ(ref->licence, kLicenceCc0);
    ASSERT_NE(ref->bytes, nullptr) << "the better licence attaches the bytes";
    EXPECT_STREQ(ref->name, "one");
    EXPECT_GT(c.library.changes, changes);

    // A later add under a worse licence changes nothing.
    EXPECT_EQ(c.library.add("three", bytes.data(), bytes.size(), kLicenceRestricted, 0, nullptr, 0), first);
    EXPECT_EQ(ref->licence, kLicenceCc0);
    // Library origin sticks.
    EXPECT_EQ(c.library.add("four", bytes.data(), bytes.size(), 0, 0, nullptr, kCaptureOriginLibrary), first);
    EXPECT_EQ(ref->origin, kCaptureOriginLibrary);
}

TEST(CaptureLibrary, MergeAttachesBytesToATravellingReference) {
    Captures c;
    std::string bytes = "capture file";
    u32 id = c.library.addReference("ref", hashOf(bytes).c_str(), bytes.size(), kLicenceCcBy, 0, 0);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(c.library.find(id)->bytes, nullptr);
    EXPECT_EQ(c.library.add("x", bytes.data(), bytes.size(), kLicenceRestricted, 0, nullptr, 0), id);
    const CaptureRef* ref = c.library.find(id);
    EXPECT_EQ(ref->licence, kLicenceCcBy);
    ASSERT_NE(ref->bytes, nullptr);
}

TEST(CaptureLibrary, SetLicence) {
    Captures c;
    std::string bytes = "abcdef";
    u32 id = c.library.add("x", bytes.data(), bytes.size(), kLicenceCcBy, 0, nullptr, 0);
    ASSERT_NE(c.library.find(id)->bytes, nullptr);
    EXPECT_FALSE(c.library.setLicence(id, 7, nullptr, 0));
    EXPECT_FALSE(c.library.setLicence(99, 1, nullptr, 0));
    EXPECT_TRUE(c.library.setLicence(id, kLicenceRestricted, nullptr, 0));
    EXPECT_EQ(c.library.find(id)->bytes, nullptr) << "bytes that may not travel are dropped";
    // Back to a travelling licence: only this capture's own bytes are taken.
    std::string wrong = "abcdeg";
    EXPECT_TRUE(c.library.setLicence(id, kLicenceCc0, wrong.data(), wrong.size()));
    EXPECT_EQ(c.library.find(id)->bytes, nullptr);
    EXPECT_TRUE(c.library.setLicence(id, kLicenceCc0, bytes.data(), 5));
    EXPECT_EQ(c.library.find(id)->bytes, nullptr) << "size differs";
    EXPECT_TRUE(c.library.setLicence(id, kLicenceCc0, bytes.data(), bytes.size()));
    EXPECT_NE(c.library.find(id)->bytes, nullptr);
    EXPECT_TRUE(c.library.setLicence(id, kLicenceOwn, nullptr, 0));
    EXPECT_EQ(c.library.find(id)->licence, kLicenceUnknown) << "own needs library origin";
    EXPECT_EQ(c.library.find(id)->bytes, nullptr);
}

TEST(CaptureLibrary, References) {
    Captures c;
    std::string hash = hashOf("model");
    u32 id = c.library.addReference("first", hash.c_str(), 5, kLicenceCc0, 7, 0);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(c.library.addReference("other name", hash.c_str(), 5, 0, 0, 0), 7u) << "a known hash gives its id";
    EXPECT_STREQ(c.library.find(7)->name, "first");
    std::string other = hashOf("other");
    EXPECT_EQ(c.library.addReference("x", other.c_str(), 1, 0, 7, 0), 0u) << "id taken";
    static const char* const kBad[] = {
        "e71fa2190541574bc9535eebb24ec85",
        "e71fa2190541574bc9535eebb24ec8555",
        "E71FA2190541574BC9535EEBB24EC855",
        "../../../../etc/passwd0000000000",
        "",
        nullptr,
    };
    for (const char* bad : kBad) {
        EXPECT_EQ(c.library.addReference("x", bad, 1, 0, 0, 0), 0u) << (bad ? bad : "(null)");
    }
    EXPECT_EQ(c.library.captures.count, 1u);
}

TEST(CaptureLibrary, GivesBackEveryByte) {
    test::LiveCheck live;
    {
        Captures c;
        std::vector<u8> bytes(1000, 1);
        for (u32 i = 0; i < 20; ++i) {
            bytes[0] = u8(i);
            c.library.add("c", bytes.data(), bytes.size(), u8(i % 7), 0, nullptr, u8(i % 2));
        }
        c.library.addReference("r", hashOf("r").c_str(), 10, 0, 0, 0);
        c.library.clear();
        bytes[0] = 200;
        c.library.add("c", bytes.data(), bytes.size(), kLicenceCc0, 0, nullptr, 0);
    }
    live.expectNoLeak();
}

TEST(CaptureLibrary, FailedMemoryAddsNothing) {
    std::vector<u8> bytes(100, 1);
    // The record, then its bytes; growing the array is fatal by design.
    for (u64 failAt = 1; failAt <= 2; ++failAt) {
        test::FailingAllocator failing(failAt);
        CaptureLibrary library;
        library.init(failing.get());
        u32 error = 0;
        u32 id = library.add("c", bytes.data(), bytes.size(), kLicenceCc0, 0, &error, 0);
        EXPECT_EQ(id, 0u) << "fail at " << failAt;
        EXPECT_EQ(error, kCaptureAddNoMemory) << "fail at " << failAt;
        EXPECT_EQ(library.captures.count, 0u);
        library.destroy();
        EXPECT_EQ(failing.liveBlocks, 0) << "fail at " << failAt;
        EXPECT_EQ(failing.liveBytes, 0) << "fail at " << failAt;
    }
}

}  // namespace
}  // namespace vx
