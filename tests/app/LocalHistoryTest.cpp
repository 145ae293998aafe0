/*
 * Checks the store of saved song versions against files in a temporary folder. Each song has its
 * own folder, with versions in files such as 7-a.kivo and an optional label beside them in
 * 7-a.name. Saving chooses the number, and reading and naming go by it. The root folder and the
 * preferences are process-wide, so a test has to set the root before it saves and clear it at the
 * end. Some tests place files by hand to see how the store treats entries it didn't write.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/app/LocalHistory.h"
#include "core/app/Preferences.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

const char kSong[] = "0A1B2C3D-0000-4000-8000-00000000ABCD";

struct LocalHistory : ::testing::Test {
    test::TempDir root;
    void SetUp() override { ASSERT_TRUE(setHistoryFolder(root.path.c_str())); }
    // Runs before root is destroyed, so the store no longer points at the temporary folder when
    // that object goes.
    void TearDown() override { setHistoryFolder(nullptr); }

    std::string songFile(const std::string& name) const { return root.path + "/" + kSong + "/" + name; }

    // Gives the number the store chose, or -1 after a failure, because a refused save leaves
    // number untouched. A failure is reported but doesn't stop the test.
    i64 save(i64 time, const std::string& bytes, const char* label = nullptr,
             LocalVersionKind kind = kLocalVersionAssistant) {
        i64 number = -1;
        EXPECT_TRUE(historySave(kSong, kind, label, bytes.data(), bytes.size(), time, &number)) << "time " << time;
        return number;
    }

    std::vector<LocalVersion> list(const char* song = kSong) {
        Array<LocalVersion> versions;
        versions.init(nullptr);
        historyList(song, versions);
        std::vector<LocalVersion> out(versions.begin(), versions.end());
        versions.release();
        return out;
    }
};

// Turns keepLocalVersions off for one scope. saved is filled before the constructor body runs, and
// the destructor puts it back even when an ASSERT leaves the test early.
struct KeepLocalVersionsOff {
    VXPreferences saved = preferences();
    KeepLocalVersionsOff() {
        VXPreferences changed = saved;
        changed.keepLocalVersions = 0;
        setPreferences(changed);
    }
    ~KeepLocalVersionsOff() { setPreferences(saved); }
};

TEST_F(LocalHistory, NumbersGrowPastTheLargestAndListNewestFirst) {
    EXPECT_EQ(save(1000, "first"), 1000);
    EXPECT_EQ(save(1002, "second!"), 1002);
    // The number is the given time unless that isn't past the largest one so far: 1000 after 1002
    // becomes 1002 + 1 = 1003.
    EXPECT_EQ(save(1000, "third"), 1003) << "a clock behind the last version";
    EXPECT_EQ(save(5000, "fourth", nullptr, kLocalVersionKindO), 5000);

    std::vector<LocalVersion> versions = list();
    ASSERT_EQ(versions.size(), 4u);
    const i64 numbers[] = {5000, 1003, 1002, 1000};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(versions[i].number, numbers[i]) << "entry " << i;
    EXPECT_EQ(versions[0].kind, kLocalVersionKindO);
    EXPECT_EQ(versions[1].kind, kLocalVersionAssistant);
    EXPECT_EQ(versions[2].size, 7u);
    EXPECT_FALSE(versions[2].hasLabel);
    EXPECT_TRUE(test::readText(songFile("5000-o.kivo")) == "fourth");
    EXPECT_TRUE(test::readText(songFile("1003-a.kivo")) == "third");
}

TEST_F(LocalHistory, ReadsAVersionBackAndFreesIt) {
    save(1000, "song bytes");
    test::LiveCheck live;
    u64 size = 0;
    // The null allocator here pairs with defaultAllocator() in freeBytes. The caller owns the
    // bytes and hands their size back when freeing them.
    void* bytes = historyRead(kSong, 1000, nullptr, &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(bytes), size), "song bytes");
    freeBytes(defaultAllocator(), bytes, size);

    // size still holds 10 from the read above, so the 0 shows that a failed read resets it.
    EXPECT_EQ(historyRead(kSong, 999, nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);
    live.expectNoLeak();
}

TEST_F(LocalHistory, ListingFreesEverything) {
    for (i64 t = 1; t <= 20; ++t) save(t, "x");
    test::LiveCheck live;
    Array<LocalVersion> versions;
    versions.init(nullptr);
    historyList(kSong, versions);
    EXPECT_EQ(versions.count, 20u);
    historyList(kSong, versions);
    EXPECT_EQ(versions.count, 20u) << "the array is cleared first";
    versions.release();
    live.expectNoLeak();
}

TEST_F(LocalHistory, SkipsNamesThatAreNotVersions) {
    save(10, "real");
    // A folder must be skipped even when its name fits. mkdir doesn't create parents, so the save
    // above has to make the song folder first.
    ASSERT_EQ(mkdir((root.path + "/" + kSong + "/13-a.kivo").c_str(), 0755), 0);
    // These break the name pattern by an unknown, missing or capital kind letter, extra text, or a
    // missing or malformed number. The 20-digit number doesn't fit in an i64.
    static const char* const kNotVersions[] = {
        "12-x.kivo", "12-a.kivox", "12-a.kivo.part", "12-a.name", "abc-a.kivo", "12a.kivo",
        "-a.kivo",   "12-.kivo",   "12-A.kivo",      "99999999999999999999-a.kivo", ".12-a.kivo",
    };
    for (const char* name : kNotVersions) test::writeText(songFile(name), "junk");
    test::writeText(songFile("11-h.kivo"), "other kind");

    std::vector<LocalVersion> versions = list();
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].number, 11);
    EXPECT_EQ(versions[0].kind, kLocalVersionKindH);
    EXPECT_EQ(versions[1].number, 10);
    // 11 is the largest version listed, so the next is 12; counting the folder 13-a.kivo would
    // have given 14.
    EXPECT_EQ(save(1, "after"), 12) << "only listed versions count for the next number";
}

TEST_F(LocalHistory, KeepsOnlyLabelledVersionsWhenKeepingIsOff) {
    KeepLocalVersionsOff off;
    i64 number = -1;
    EXPECT_FALSE(historySave(kSong, kLocalVersionKindO, nullptr, "x", 1, 100, &number));
    // An empty label counts as no label.
    EXPECT_FALSE(historySave(kSong, kLocalVersionKindO, "", "x", 1, 100, &number));
    EXPECT_EQ(number, -1);
    EXPECT_TRUE(historySave(kSong, kLocalVersionKindO, "Before the bridge", "x", 1, 100, &number));
    EXPECT_EQ(number, 100);
    std::vector<LocalVersion> versions = list();
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_TRUE(versions[0].hasLabel);
    EXPECT_STREQ(versions[0].label, "Before the bridge");
}

TEST_F(LocalHistory, RefusesBadArguments) {
    i64 number = -1;
    EXPECT_FALSE(historySave(kSong, LocalVersionKind(4), nullptr, "x", 1, 1, &number));
    EXPECT_FALSE(historySave(kSong, kLocalVersionKindO, nullptr, "x", 0, 1, &number));
    EXPECT_FALSE(historySave(kSong, kLocalVersionKindO, nullptr, nullptr, 1, 1, &number));
    EXPECT_FALSE(historySave("../escape", kLocalVersionKindO, nullptr, "x", 1, 1, &number));
    EXPECT_EQ(number, -1);
    EXPECT_TRUE(list().empty());
}

TEST_F(LocalHistory, LabelsAreSetCutAndRemoved) {
    save(7, "v");
    EXPECT_TRUE(historyName(kSong, 7, "")) << "no name file to remove";
    EXPECT_TRUE(historyName(kSong, 7, nullptr));

    std::string longLabel(200, 'L');
    ASSERT_TRUE(historyName(kSong, 7, longLabel.c_str()));
    // A label keeps at most 95 bytes, in the file and in the listing alike.
    EXPECT_EQ(test::readText(songFile("7-a.name")), std::string(95, 'L'));
    std::vector<LocalVersion> versions = list();
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(std::string(versions[0].label), std::string(95, 'L'));

    // A two-byte letter across the 95th byte is left out whole.
    std::string accented = std::string(94, 'a') + "é";
    ASSERT_TRUE(historyName(kSong, 7, accented.c_str()));
    EXPECT_EQ(test::readText(songFile("7-a.name")), std::string(94, 'a'));

    ASSERT_TRUE(historyName(kSong, 7, ""));
    struct stat info;
    EXPECT_NE(stat(songFile("7-a.name").c_str(), &info), 0) << "the name file is removed";
    EXPECT_FALSE(list()[0].hasLabel);

    EXPECT_FALSE(historyName(kSong, 8, "unknown version"));
}

TEST_F(LocalHistory, FailedRenameLeavesNoPartFile) {
    // A folder where the version would go makes the final rename fail.
    std::string blocker = songFile("5000-a.kivo");
    ASSERT_EQ(mkdir((root.path + "/" + kSong).c_str(), 0755), 0);
    ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0);
    // The file inside keeps the folder from being empty. The listing skips folders, so the save
    // still chooses 5000 and runs into this one at the rename.
    test::writeText(blocker + "/inside", "keep");
    i64 number = -1;
    EXPECT_FALSE(historySave(kSong, kLocalVersionAssistant, nullptr, "x", 1, 5000, &number));
    struct stat info;
    EXPECT_NE(stat((blocker + ".part").c_str(), &info), 0);
    EXPECT_EQ(number, -1);
}

TEST_F(LocalHistory, SongIdRule) {
    // The cases mark out 1 to 36 characters, each a dash or a hex digit of either case. The long
    // id that is refused has 37.
    static const struct {
        const char* id;
        bool valid;
    } kCases[] = {
        {"0A1B2C3D-0000-4000-8000-00000000ABCD", true},
        {"abcdef0123456789", true},
        {"-", true},
        {"", false},
        {"0A1B2C3D-0000-4000-8000-00000000ABCD0", false},
        {"g", false},
        {"../x", false},
        {"ab/cd", false},
        {"ab cd", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(historySongIdValid(c.id), c.valid) << "\"" << c.id << "\"";
    EXPECT_FALSE(historySongIdValid(nullptr));
}

TEST_F(LocalHistory, TooLongPathsFailQuietly) {
    // A root of 1069 bytes, in folder names short enough for the file system:
    // a 36-character id makes the song folder 1106 bytes, an 8-character one 1078.
    std::string deep = root.path;
    while (deep.size() < 1069) deep += "/" + std::string(std::min<size_t>(200, 1069 - deep.size() - 1), 'd');
    ASSERT_EQ(deep.size(), 1069u);
    ASSERT_TRUE(setHistoryFolder(deep.c_str()));
    i64 number = -1;
    EXPECT_FALSE(historySave(kSong, kLocalVersionKindO, nullptr, "x", 1, 1, &number)) << "song folder over 1099 bytes";
    EXPECT_TRUE(historySave("0A1B2C3D", kLocalVersionKindO, nullptr, "x", 1, 1, &number));

    std::string tooLong(1100, 'r');
    // A refused root also drops the one set before it, rather than leaving that in use.
    EXPECT_FALSE(setHistoryFolder(tooLong.c_str()));
    EXPECT_STREQ(historyFolder(), "");
}

// Saves version 1 while a root is set, so the later calls fail for want of a root and not of a
// version. The fixture isn't used here, so the test clears the root itself.
TEST(LocalHistoryWithoutRoot, EveryCallDoesNothing) {
    test::TempDir dir;
    ASSERT_TRUE(setHistoryFolder(dir.path.c_str()));
    i64 number = -1;
    ASSERT_TRUE(historySave(kSong, kLocalVersionKindO, nullptr, "x", 1, 1, &number));
    setHistoryFolder(nullptr);
    EXPECT_STREQ(historyFolder(), "");

    EXPECT_FALSE(historySave(kSong, kLocalVersionKindO, "label", "x", 1, 50, &number));
    EXPECT_EQ(number, 1);
    Array<LocalVersion> versions;
    versions.init(nullptr);
    // One entry is put in by hand, so a count of 0 shows that the list is cleared even without a
    // root.
    versions.pushZeroed(1);
    historyList(kSong, versions);
    EXPECT_EQ(versions.count, 0u);
    versions.release();
    EXPECT_FALSE(historyName(kSong, 1, "label"));
    u64 size = 7;
    EXPECT_EQ(historyRead(kSong, 1, nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);

    ASSERT_TRUE(setHistoryFolder(""));
    EXPECT_FALSE(historySave(kSong, kLocalVersionKindO, nullptr, "x", 1, 60, &number));
    setHistoryFolder(nullptr);
}

}  // namespace
}  // namespace vx
