/*
 * Tests two cooperating parts: a library of impulse responses held in memory, and a store that
 * finds samples in a folder by a 32-digit hash. Adding samples folds them to mono, cuts the length
 * and hashes what is left. Adding a reference gives only a hash, and takes a copy of the samples
 * if the store finds them. The store's folder is a process-wide setting, so the store tests leave
 * it unset for the tests that expect none.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/base/Files.h"
#include "core/model/CaptureLibrary.h"
#include "core/model/ImpulseLibrary.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

struct Impulses {
    ImpulseLibrary library;
    Impulses() { library.init(nullptr); }
    ~Impulses() { library.destroy(); }
};

// A decaying click: loud at the start, below a thousandth of it from `quiet`.
std::vector<f32> decay(u32 frames, u32 quiet) {
    std::vector<f32> s(frames);
    // Falls in a line from 1 towards 0.5 at `quiet`, then stays at 0.0001. With quiet = 900, frame
    // 450 is 0.75 and the last 100 of 1000 frames lie below 0.001, a thousandth of the peak.
    for (u32 i = 0; i < frames; ++i) s[i] = i < quiet ? 1.0f - 0.5f * f32(i) / f32(quiet) : 0.0001f;
    return s;
}

TEST(ImpulseLibrary, AddErrorCodes) {
    Impulses imp;
    std::vector<f32> good = decay(1000, 900);
    // Holds id 5 for the last row of the table, and is the one source expected to remain after it.
    ASSERT_EQ(imp.library.add("taken", good.data(), good.size(), 1, 48000, 5, nullptr, 0, 0, nullptr), 5u);
    std::vector<f32> silent(100, 0.0f);
    std::vector<f32> cancel(200);
    for (u32 i = 0; i < 100; ++i) {
        // Each frame is a pair such as 1 and -1, so the samples are not silent but their mean is
        // 0.
        cancel[2 * i] = f32(i + 1);
        cancel[2 * i + 1] = -f32(i + 1);
    }
    std::vector<f32> infinite = good;
    infinite[10] = std::numeric_limits<f32>::infinity();
    std::vector<f32> nan = good;
    nan[500] = std::numeric_limits<f32>::quiet_NaN();
    std::vector<f32> huge(2, 3e38f);  // the channel sum overflows single precision
    const f64 notANumber = std::numeric_limits<f64>::quiet_NaN();
    static const f32 one = 1.0f;
    // Each row spoils one thing. The nine-channel row asks for 100 frames, since 9 x 100 = 900
    // samples still lie within the 1000 of `good`.
    const struct {
        const char* what;
        const f32* samples;
        u64 frames;
        u32 channels;
        f64 rate;
        u32 id;
        u32 error;
    } kCases[] = {
        {"no samples", nullptr, 10, 1, 48000, 0, kImpulseAddNoSamples},
        {"no frames", &one, 0, 1, 48000, 0, kImpulseAddNoSamples},
        {"rate too low", good.data(), good.size(), 1, 7999, 0, kImpulseAddBadFormat},
        {"rate too high", good.data(), good.size(), 1, 384001, 0, kImpulseAddBadFormat},
        {"rate not a number", good.data(), good.size(), 1, notANumber, 0, kImpulseAddBadFormat},
        {"no channels", good.data(), good.size(), 0, 48000, 0, kImpulseAddBadFormat},
        {"nine channels", good.data(), 100, 9, 48000, 0, kImpulseAddBadFormat},
        {"silent", silent.data(), silent.size(), 1, 48000, 0, kImpulseAddSilent},
        {"channels cancel", cancel.data(), 100, 2, 48000, 0, kImpulseAddSilent},
        {"infinite sample", infinite.data(), infinite.size(), 1, 48000, 0, kImpulseAddNotFinite},
        {"sample not a number", nan.data(), nan.size(), 1, 48000, 0, kImpulseAddNotFinite},
        {"mean overflows", huge.data(), 1, 2, 48000, 0, kImpulseAddNotFinite},
        {"id taken", good.data(), good.size(), 1, 48000, 5, kImpulseAddIdTaken},
    };
    for (const auto& c : kCases) {
        // Set afresh for each row, so a code left by the row before cannot pass for the right one.
        u32 error = 77;
        EXPECT_EQ(imp.library.add("x", c.samples, c.frames, c.channels, c.rate, c.id, &error, 0, 0, nullptr), 0u)
            << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_STRNE(impulseAddErrorText(error), "") << c.what;
    }
    EXPECT_EQ(imp.library.sources.count, 1u);
    EXPECT_STREQ(impulseAddErrorText(0), "");
    EXPECT_STREQ(impulseAddErrorText(7), "");

    // The first allocation fails. The samples are the good ones, so memory is the only ground for
    // refusal.
    test::FailingAllocator failing(1);
    ImpulseLibrary starved;
    starved.init(failing.get());
    u32 error = 0;
    EXPECT_EQ(starved.add("x", good.data(), good.size(), 1, 48000, 0, &error, 0, 0, nullptr), 0u);
    EXPECT_EQ(error, kImpulseAddNoMemory);
    starved.destroy();
    EXPECT_EQ(failing.liveBlocks, 0);
}

TEST(ImpulseLibrary, FoldsToMonoAndCutsTheTail) {
    Impulses imp;
    // Stereo: left 1, right 0.5 for 300 frames, then a tail at 0.0005 of the
    // peak (0.75), which is below the thousandth and goes.
    std::vector<f32> stereo;
    for (u32 i = 0; i < 500; ++i) {
        // The means are 0.75 and 0.00035. The cut is at 0.75 / 1000 = 0.00075, so frames 300 to
        // 499 go.
        stereo.push_back(i < 300 ? 1.0f : 0.0004f);
        stereo.push_back(i < 300 ? 0.5f : 0.0003f);
    }
    u32 error = 9;
    u32 id = imp.library.add("", stereo.data(), 500, 2, 44100, 0, &error, 0, 0, nullptr);
    ASSERT_EQ(id, 1u);
    EXPECT_EQ(error, 0u);
    const ImpulseSource* source = imp.library.find(id);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->frames, 300u);
    // An exact comparison works because 1, 0.5 and 0.75 all have exact binary forms.
    EXPECT_EQ(source->samples[0], 0.75f);
    EXPECT_EQ(source->rate, 44100.0);
    EXPECT_STREQ(source->name, "Impulse Response");
    // Room for 32 hex digits and the terminating zero.
    char expected[33];
    // The hash covers the folded and cut samples, not the stereo input. The rate counts in a match
    // too: the same 300 samples at 48000 are not found below.
    impulseSamplesHash(source->samples, source->frames, 44100, expected);
    EXPECT_STREQ(source->hash, expected);
    EXPECT_EQ(imp.library.same(source->samples, 300, 44100), id);
    EXPECT_EQ(imp.library.same(source->samples, 300, 48000), 0u);
    EXPECT_EQ(imp.library.withHash(expected), id);
    EXPECT_EQ(imp.library.withHash(""), 0u);
}

TEST(ImpulseLibrary, KeepsAtMostTwoSeconds) {
    Impulses imp;
    // 144000 frames at one level: there is no quiet tail to cut, so only the length limit applies,
    // 2 x 48000 = 96000.
    std::vector<f32> long3s(3 * 48000, 0.5f);
    u32 id = imp.library.add("room", long3s.data(), long3s.size(), 1, 48000, 0, nullptr, 0, 0, nullptr);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(imp.library.find(id)->frames, 96000u);
    EXPECT_EQ(imp.library.find(id)->standIn, 0);
}

TEST(ImpulseLibrary, ShortResponsesStandInAsCabinets) {
    Impulses imp;
    static const struct {
        u32 frames;
        u8 standIn;
    } kCases[] = {{10000, 1}, {11999, 1}, {12000, 0}};
    for (const auto& c : kCases) {
        std::vector<f32> s(c.frames, 0.25f);
        u32 id = imp.library.add("x", s.data(), s.size(), 1, 48000, 0, nullptr, 0, 0, nullptr);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(imp.library.find(id)->standIn, c.standIn) << c.frames << " frames";
    }
}

TEST(ImpulseLibrary, OriginLicenceAndTravel) {
    Impulses imp;
    std::vector<f32> s(100, 0.5f);
    // Origin and licence as given, then as stored, then whether the source travels. Origin 0 turns
    // kLicenceOwn into kLicenceUnknown, while origin 1 keeps it. With origin 0, kLicenceCc0 and
    // kLicenceCcBy travel, but kLicenceCcBySa is stored and stays behind. The unknown values 3 and
    // 7 fall back to 0 and kLicenceUnknown.
    static const struct {
        u8 origin;
        u8 licence;
        u8 origin2;
        u8 licence2;
        u8 travels;
    } kCases[] = {
        {0, kLicenceOwn, 0, kLicenceUnknown, 0},
        {1, kLicenceOwn, 1, kLicenceOwn, 1},
        {2, kLicenceRestricted, 2, kLicenceRestricted, 1},
        {0, kLicenceCc0, 0, kLicenceCc0, 1},
        {0, kLicenceCcBy, 0, kLicenceCcBy, 1},
        {0, kLicenceCcBySa, 0, kLicenceCcBySa, 0},
        {3, 7, 0, kLicenceUnknown, 0},
    };
    for (const auto& c : kCases) {
        u32 id = imp.library.add("x", s.data(), s.size(), 1, 48000, 0, nullptr, c.origin, c.licence, nullptr);
        const ImpulseSource* source = imp.library.find(id);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->origin, c.origin2) << int(c.origin) << "/" << int(c.licence);
        EXPECT_EQ(source->licence, c.licence2) << int(c.origin) << "/" << int(c.licence);
        EXPECT_EQ(source->travels, c.travels) << int(c.origin) << "/" << int(c.licence);
    }
    EXPECT_STREQ(impulseOriginKey(2), "earlier");
    // An unknown number falls back to the key "user", and a null key to origin 0.
    EXPECT_STREQ(impulseOriginKey(9), "user");
    EXPECT_EQ(impulseOriginOf("library"), 1);
    EXPECT_EQ(impulseOriginOf(nullptr), 0);
}

TEST(ImpulseLibrary, GivenHashOnlyWhenWellFormed) {
    Impulses imp;
    std::vector<f32> s(100, 0.5f);
    char computed[33];
    // All 100 samples are equal, so nothing is cut and this matches the hash that add computes
    // itself.
    impulseSamplesHash(s.data(), 100, 48000, computed);
    // A given hash is kept only if it is 32 lowercase hex digits. The refused ones have capitals,
    // 31 digits, or 32 characters with dots and slashes among them; add still succeeds and uses
    // the computed hash.
    static const struct {
        const char* given;
        bool kept;
    } kCases[] = {
        {"0123456789abcdef0123456789abcdef", true},
        {"0123456789ABCDEF0123456789ABCDEF", false},
        {"0123456789abcdef0123456789abcde", false},
        {"../../../../etc/passwd0000000000", false},
        {nullptr, false},
    };
    for (const auto& c : kCases) {
        u32 id = imp.library.add("x", s.data(), s.size(), 1, 48000, 0, nullptr, 0, 0, c.given);
        ASSERT_NE(id, 0u);
        EXPECT_STREQ(imp.library.find(id)->hash, c.kept ? c.given : computed) << (c.given ? c.given : "(null)");
    }
}

TEST(ImpulseLibrary, References) {
    Impulses imp;
    const char* hash = "00112233445566778899aabbccddeeff";
    u32 id = imp.library.addReference("", hash, 4800, 48000, 2, kLicenceCc0, 0);
    ASSERT_EQ(id, 1u);
    const ImpulseSource* source = imp.library.find(id);
    EXPECT_EQ(source->samples, nullptr) << "the store has no folder";
    EXPECT_EQ(source->frames, 4800u);
    // kLicenceCc0 lets added samples travel, so the 0 comes from this being a reference.
    EXPECT_EQ(source->travels, 0) << "a reference never carries samples";
    EXPECT_EQ(source->standIn, 1);
    EXPECT_EQ(imp.library.addReference("x", hash, 10, 48000, 0, 0, id), 0u) << "id taken";
    // A malformed hash is refused here, where add would replace it: without samples there is
    // nothing to compute one from.
    EXPECT_EQ(imp.library.addReference("x", "00112233445566778899aabbccddeef", 10, 48000, 0, 0, 0), 0u);
    EXPECT_EQ(imp.library.addReference("x", "00112233445566778899AABBCCDDEEFF", 10, 48000, 0, 0, 0), 0u);
    EXPECT_EQ(imp.library.addReference("x", nullptr, 10, 48000, 0, 0, 0), 0u);
    EXPECT_EQ(imp.library.sources.count, 1u);
}

TEST(ImpulseLibrary, GivesBackEveryByte) {
    test::LiveCheck live;
    {
        Impulses imp;
        std::vector<f32> s = decay(20000, 15000);
        for (u32 i = 0; i < 12; ++i) {
            // A new first sample each time makes the twelve inputs differ.
            s[0] = f32(i + 1);
            // Odd i halves the frames and doubles the channels: 10000 x 2 reads the same 20000
            // floats as 20000 x 1.
            imp.library.add("x", s.data(), s.size() / (1 + i % 2), 1 + i % 2, 48000, 0, nullptr, 0, 0, nullptr);
        }
        imp.library.addReference("r", "ffeeddccbbaa99887766554433221100", 10, 48000, 0, 0, 0);
        imp.library.clear();
        // Leaves one source behind after the clear, for the destructor to free.
        imp.library.add("x", s.data(), s.size(), 1, 48000, 0, nullptr, 0, 0, nullptr);
    }
    live.expectNoLeak();
}

// --- The impulse store ------------------------------------------------------------

std::string storeFile(f64 rate, u32 frames, const std::vector<f32>& samples, u32 version = 1,
                      const char* magic = "VXIR") {
    // The header has 24 bytes: magic at 0, version at 4, rate at 8, frame count at 16 and zeros
    // from 20; the samples follow. `frames` is passed apart from `samples` so that a test can make
    // the two disagree.
    std::string b(24, '\0');
    std::memcpy(&b[0], magic, 4);
    std::memcpy(&b[4], &version, 4);
    std::memcpy(&b[8], &rate, 8);
    std::memcpy(&b[16], &frames, 4);
    b.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
    return b;
}

// Sets the store folder for one test and leaves the store without one after.
struct StoreFolder {
    test::TempDir dir;
    StoreFolder() { EXPECT_TRUE(setImpulseStoreFolder(dir.path.c_str())); }
    // Runs before `dir` is destroyed, so the store lets go of the path first.
    ~StoreFolder() { setImpulseStoreFolder(nullptr); }
    void write(const std::string& hash, const std::string& bytes) const { test::writeText(dir.file(hash + ".f32"), bytes); }
};

TEST(ImpulseStore, WithoutAFolderNothingIsMade) {
    setImpulseStoreFolder("");
    u32 entries = impulseStoreEntryCount();
    // Both outputs start non-zero, to show that a miss clears them.
    u32 frames = 5;
    f64 rate = 5;
    EXPECT_EQ(impulseStoreFind("a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0", &frames, &rate), nullptr);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(rate, 0.0);
    EXPECT_EQ(impulseStoreEntryCount(), entries);
}

TEST(ImpulseStore, LoadsAGoodFileOnce) {
    StoreFolder folder;
    const std::string hash = "b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1";
    std::vector<f32> samples = {0.5f, -0.25f, 0.125f};
    folder.write(hash, storeFile(48000, 3, samples));
    // Goes up by one when samples are loaded, which tells a fresh read from a cached answer
    // further down.
    u32 generation = impulseStoreSamplesGeneration();
    u32 frames = 0;
    f64 rate = 0;
    const f32* got = impulseStoreFind(hash.c_str(), &frames, &rate);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(frames, 3u);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(std::memcmp(got, samples.data(), 12), 0);
    EXPECT_EQ(impulseStoreSamplesGeneration(), generation + 1);

    // A reference gets its own copy, with the store's length and rate.
    Impulses imp;
    // The 999 frames and the rate 44100 disagree with the file, whose 3 and 48000 win.
    u32 id = imp.library.addReference("r", hash.c_str(), 999, 44100, 0, 0, 0);
    const ImpulseSource* source = imp.library.find(id);
    ASSERT_NE(source->samples, nullptr);
    // With a copy of its own, the library can free its samples without touching the store's.
    EXPECT_NE(source->samples, got);
    EXPECT_EQ(source->frames, 3u);
    EXPECT_EQ(source->rate, 48000.0);
    EXPECT_EQ(impulseStoreSamplesGeneration(), generation + 1) << "read once";
}

TEST(ImpulseStore, RefusesMalformedFilesUntilTheFolderChanges) {
    StoreFolder folder;
    std::vector<f32> four = {0.1f, 0.2f, 0.3f, 0.4f};
    std::vector<f32> nan = {0.1f, std::numeric_limits<f32>::quiet_NaN()};
    // Four samples make a good file of 24 + 4 x 4 = 40 bytes. The first rows have 41 bytes, 39,
    // and a count of 5 that needs 44. Others break the version, magic or rate, have no frames or
    // too many, end before the header does, or hold a NaN. The last count needs 17179869204 bytes,
    // more than 32 bits can express. Each row has its own hash because a failed lookup is
    // remembered by hash.
    const struct {
        const char* hash;
        std::string bytes;
    } kCases[] = {
        {"c0000000000000000000000000000001", storeFile(48000, 4, four) + "x"},
        {"c0000000000000000000000000000002", storeFile(48000, 4, four).substr(0, 39)},
        {"c0000000000000000000000000000003", storeFile(48000, 5, four)},
        {"c0000000000000000000000000000004", storeFile(48000, 4, four, 2)},
        {"c0000000000000000000000000000005", storeFile(48000, 4, four, 1, "VXIS")},
        {"c0000000000000000000000000000006", storeFile(7999, 4, four)},
        {"c0000000000000000000000000000007", storeFile(384001, 4, four)},
        {"c0000000000000000000000000000008", storeFile(std::numeric_limits<f64>::quiet_NaN(), 4, four)},
        {"c0000000000000000000000000000009", storeFile(48000, 0, {})},
        {"c000000000000000000000000000000a", storeFile(48000, 768001, std::vector<f32>(768001, 0.1f))},
        {"c000000000000000000000000000000b", std::string("VXIR")},
        {"c000000000000000000000000000000c", std::string()},
        {"c000000000000000000000000000000d", storeFile(48000, 2, nan)},
        {"c000000000000000000000000000000e", storeFile(48000, 0xFFFFFFFF, four)},
    };
    for (const auto& c : kCases) {
        folder.write(c.hash, c.bytes);
        u32 frames = 1;
        EXPECT_EQ(impulseStoreFind(c.hash, &frames, nullptr), nullptr) << c.hash;
        EXPECT_EQ(frames, 0u) << c.hash;
    }
    // Mended now, but the folder was tried already.
    const char* mended = kCases[0].hash;
    folder.write(mended, storeFile(48000, 4, four));
    EXPECT_EQ(impulseStoreFind(mended, nullptr, nullptr), nullptr);
    // Setting the same path again is enough to make the store forget its earlier misses.
    ASSERT_TRUE(setImpulseStoreFolder(folder.dir.path.c_str()));
    u32 frames = 0;
    EXPECT_NE(impulseStoreFind(mended, &frames, nullptr), nullptr);
    EXPECT_EQ(frames, 4u);
}

TEST(ImpulseStore, OnlyWellFormedHashesBecomePaths) {
    test::TempDir root;
    // The store is a subfolder, so that "../" from it leads to a place inside the test's own
    // folder.
    std::string store = root.file("store");
    ASSERT_TRUE(makeFolders((store + "/sub").c_str()));
    ASSERT_TRUE(setImpulseStoreFolder(store.c_str()));
    // The contents are valid, so a file that was reached would load and only its name can explain
    // a null.
    std::string good = storeFile(48000, 2, {0.5f, 0.5f});
    // A file outside the store that a path-like "hash" would reach, and files
    // inside it under names that are not hashes.
    const std::string outside = "outside" + std::string(22, 'a');
    // 3 + 7 + 22 = 32 characters: the length is right, so the characters themselves must be
    // checked. `nested` does the same with 4 + 28.
    const std::string escape = "../" + outside;
    ASSERT_EQ(escape.size(), 32u);
    test::writeText(root.file(outside + ".f32"), good);
    const std::string upper = "D0D0D0D0D0D0D0D0D0D0D0D0D0D0D0D0";
    test::writeText(store + "/" + upper + ".f32", good);
    const std::string nested = "sub/" + std::string(28, 'd');
    ASSERT_EQ(nested.size(), 32u);
    test::writeText(store + "/" + nested + ".f32", good);
    const std::string shortHash(31, 'd');
    test::writeText(store + "/" + shortHash + ".f32", good);
    const std::string longHash(33, 'd');
    test::writeText(store + "/" + longHash + ".f32", good);
    const std::string passwd = "../../../../etc/passwd0000000000";
    ASSERT_EQ(passwd.size(), 32u);

    // A refused hash must not leave even a remembered miss, so the count is compared after the
    // lookups.
    u32 entries = impulseStoreEntryCount();
    for (const std::string& hash : {escape, upper, nested, shortHash, longHash, passwd}) {
        EXPECT_EQ(impulseStoreFind(hash.c_str(), nullptr, nullptr), nullptr) << hash;
    }
    EXPECT_EQ(impulseStoreEntryCount(), entries) << "nothing is cached for a malformed hash";
    Impulses imp;
    EXPECT_EQ(imp.library.addReference("x", escape.c_str(), 2, 48000, 0, 0, 0), 0u);
    // Done by hand, as StoreFolder is not used here.
    setImpulseStoreFolder(nullptr);
}

TEST(ImpulseStore, FolderSetter) {
    u32 generation = impulseStoreFolderGeneration();
    // 1024 characters are refused and leave the folder generation alone. 1023 are accepted, which
    // with the terminating zero fill 1024 bytes.
    std::string tooLong(1024, 'a');
    EXPECT_FALSE(setImpulseStoreFolder(tooLong.c_str()));
    EXPECT_EQ(impulseStoreFolderGeneration(), generation);
    std::string longest(1023, 'a');
    // The setter does not need the folder to exist; a lookup there just finds nothing.
    EXPECT_TRUE(setImpulseStoreFolder(longest.c_str()));
    EXPECT_EQ(impulseStoreFolder(), longest);
    EXPECT_NE(impulseStoreFolderGeneration(), generation);
    EXPECT_EQ(impulseStoreFind("e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0", nullptr, nullptr), nullptr);
    // Null removes the folder and counts as success; the getter then gives an empty string, not
    // null.
    EXPECT_TRUE(setImpulseStoreFolder(nullptr));
    EXPECT_STREQ(impulseStoreFolder(), "");
}

}  // namespace
}  // namespace vx
