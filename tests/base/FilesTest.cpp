/*
 * Exercises the file helpers against a real temporary folder, made anew by the tests that need
 * one: opening and renaming, making folders, reading whole or limited files, resolving paths,
 * listing, private files and random bytes. Output arguments are often filled with a marker first,
 * so a check can tell a value that was written from one left alone. Failures are expected as false
 * or null, and reads that fail must also report a size of 0. Tests that allocate through the
 * helpers also check that nothing stays behind.
 */
#include "core/base/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::TempDir;
using test::writeText;

// The mask keeps the permission bits with set-user, set-group and sticky, and drops the file type.
// A path that cannot be examined gives 0, which no expected mode here equals.
mode_t modeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(Files, NullPathsFail) {
    EXPECT_EQ(openFile(nullptr, "rb"), nullptr);
    EXPECT_EQ(openFile("/", nullptr), nullptr);
    EXPECT_FALSE(removeFile(nullptr));
    EXPECT_FALSE(renameFile(nullptr, "/tmp/x"));
    EXPECT_FALSE(renameFile("/tmp/x", nullptr));
    EXPECT_FALSE(syncFile(nullptr));
    EXPECT_FALSE(fileExists(nullptr));
    EXPECT_FALSE(folderExists(nullptr));
    EXPECT_FALSE(fileInfo(nullptr, nullptr, nullptr));
    char dst[16] = "unchanged";
    EXPECT_FALSE(canonicalPath(nullptr, dst, sizeof dst));
    EXPECT_FALSE(makeFolders(nullptr));
    // Starts at 7 so that the 0 below shows the failed read wrote it.
    u64 size = 7;
    EXPECT_EQ(readFile(nullptr, defaultAllocator(), &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(listFolder(nullptr, nullptr, nullptr));
    EXPECT_FALSE(writePrivateFile(nullptr, "x", 1));
}

TEST(Files, OpenSyncRenameRemoveAndExamine) {
    TempDir dir;
    std::string a = dir.file("a.txt"), b = dir.file("b.txt");
    FILE* file = openFile(a.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("hello", file);
    EXPECT_TRUE(syncFile(file));
    std::fclose(file);

    u64 size = 0;
    i64 mtime = 0;
    EXPECT_TRUE(fileInfo(a.c_str(), &size, &mtime));
    // Five bytes are on record, so the text written through the stream had reached the file.
    EXPECT_EQ(size, 5u);
    EXPECT_GT(mtime, 1600000000);
    EXPECT_TRUE(fileInfo(dir.path.c_str(), nullptr, nullptr));
    EXPECT_FALSE(fileInfo(dir.file("missing").c_str(), &size, &mtime));

    // Links are followed.
    std::string link = dir.file("link");
    ASSERT_EQ(symlink(a.c_str(), link.c_str()), 0);
    EXPECT_TRUE(fileExists(link.c_str()));
    EXPECT_FALSE(folderExists(link.c_str()));
    EXPECT_TRUE(folderExists(dir.path.c_str()));
    EXPECT_FALSE(fileExists(dir.path.c_str()));

    EXPECT_TRUE(renameFile(a.c_str(), b.c_str()));
    EXPECT_FALSE(fileExists(a.c_str()));
    EXPECT_EQ(test::readText(b), "hello");
    EXPECT_TRUE(removeFile(b.c_str()));
    EXPECT_FALSE(removeFile(b.c_str()));
    EXPECT_EQ(openFile(b.c_str(), "rb"), nullptr);
}

// A folder is made with its parents; the answer is whether a folder stands at
// the path afterwards, so a plain file in the way is a failure, not a success.
TEST(Files, MakeFolders) {
    TempDir dir;
    writeText(dir.file("plain"), "x");
    std::string tooLong = dir.path + "/";
    // Pads to an exact total length, so the test does not depend on how long the temporary
    // folder's own path is.
    tooLong.append(2048 - tooLong.size(), 'x');
    ASSERT_EQ(tooLong.size(), 2048u);
    std::string longest = dir.path + "/";
    longest.append(2047 - longest.size(), 'y');

    struct Case {
        std::string path;
        bool expected;
        std::string folderAfter;  // checked when not empty
    } cases[] = {
        {dir.path + "/a/b/c/", true, dir.path + "/a/b/c"},
        {dir.path + "/a/b/c/", true, dir.path + "/a/b/c"},  // again
        {dir.path + "/a", true, dir.path + "/a"},
        {dir.path + "/d//e///", true, dir.path + "/d/e"},
        {"", false, ""},
        {"/", true, "/"},
        {tooLong, false, ""},
        {longest, false, ""},  // one name longer than the platform allows
        {dir.file("plain"), false, ""},
        {dir.file("plain") + "/", false, ""},
        {dir.file("plain") + "/sub/deeper", false, ""},
    };
    // The rows run in order and share one folder: the second row repeats the first on folders that
    // now exist, and still expects success.
    for (const Case& c : cases) {
        EXPECT_EQ(makeFolders(c.path.c_str()), c.expected) << "path " << c.path.substr(0, 120);
        if (!c.folderAfter.empty()) {
            EXPECT_TRUE(folderExists(c.folderAfter.c_str())) << c.folderAfter;
        }
    }
    EXPECT_TRUE(folderExists((dir.path + "/a/b").c_str()));
    EXPECT_TRUE(fileExists(dir.file("plain").c_str())) << "the file in the way is left alone";
    // Only the owner's bits are compared, because the process's mask decides the others.
    EXPECT_EQ(modeOf(dir.path + "/a/b/c") & 0700, 0700u);
}

TEST(Files, ReadFile) {
    TempDir dir;
    test::LiveCheck live;
    writeText(dir.file("empty"), "");
    writeText(dir.file("data"), "0123456789abcdef!");

    u64 size = 99;
    // An empty file gives null and size 0, just as a missing one does, so a caller cannot tell
    // them apart from this result.
    EXPECT_EQ(readFile(dir.file("empty").c_str(), defaultAllocator(), &size), nullptr);
    EXPECT_EQ(size, 0u);
    size = 99;
    EXPECT_EQ(readFile(dir.file("missing").c_str(), defaultAllocator(), &size), nullptr);
    EXPECT_EQ(size, 0u);
    size = 99;
    EXPECT_EQ(readFile(dir.path.c_str(), defaultAllocator(), &size), nullptr);  // a folder
    EXPECT_EQ(size, 0u);

    void* bytes = readFile(dir.file("data").c_str(), defaultAllocator(), &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, 17u);
    // The block is expected on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 16, 0u);
    EXPECT_EQ(std::string(static_cast<char*>(bytes), size), "0123456789abcdef!");
    freeBytes(defaultAllocator(), bytes, size);

    // The first allocation fails, so the file is there but its bytes have nowhere to go.
    test::FailingAllocator failing(1);
    size = 99;
    EXPECT_EQ(readFile(dir.file("data").c_str(), failing.get(), &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(failing.liveBlocks, 0);
    live.expectNoLeak();
}

// At most one byte past the limit is read, whatever the file's size, and a
// link at the path itself is never followed.
TEST(Files, ReadFileAtMost) {
    TempDir dir;
    writeText(dir.file("empty"), "");
    writeText(dir.file("data"), "0123456789");
    ASSERT_EQ(symlink(dir.file("data").c_str(), dir.file("link").c_str()), 0);
    struct Case {
        const char* name;
        u64 limit;
        bool read;
        const char* got;
    };
    const Case cases[] = {
        {"data", 10, true, "0123456789"}, {"data", 100, true, "0123456789"}, {"data", 9, true, "0123456789"},
        {"data", 4, true, "01234"},       {"data", 0, true, "0"},            {"empty", 5, true, ""},
        {"link", 100, false, ""},         {"missing", 5, false, ""},         {"", 5, false, ""},
    };
    for (const Case& c : cases) {
        Array<u8> out;
        out.init(nullptr);
        // The array starts with an item in it, so the comparison shows that the read replaces old
        // contents and that a failed read leaves the array empty.
        out.push(7);
        std::string path = c.name[0] ? dir.file(c.name) : dir.path;  // "" reads the folder
        // The extra byte shows that a file is longer than the limit: limit 4 on ten bytes yields
        // five, "01234", while limit 10 yields exactly ten.
        EXPECT_EQ(readFileAtMost(path.c_str(), c.limit, &out), c.read) << c.name << " " << c.limit;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.items), out.count), c.got) << c.name << " " << c.limit;
        out.release();
    }
}

TEST(Files, CanonicalPath) {
    TempDir dir;
    writeText(dir.file("f"), "x");
    ASSERT_TRUE(makeFolders((dir.path + "/sub").c_str()));
    char real[4096];
    // The temporary folder may itself lie behind a link, so the expected path starts from its
    // resolved form.
    ASSERT_NE(realpath(dir.path.c_str(), real), nullptr);
    std::string expected = std::string(real) + "/f";
    std::string twisty = dir.path + "/sub/.././f";

    char dst[4096];
    ASSERT_TRUE(canonicalPath(twisty.c_str(), dst, sizeof dst));
    EXPECT_EQ(std::string(dst), expected);

    // The length plus one for the terminator is the smallest buffer that works; one byte less has
    // to fail.
    u32 exact = static_cast<u32>(expected.size() + 1);
    std::memset(dst, '#', sizeof dst);
    EXPECT_TRUE(canonicalPath(twisty.c_str(), dst, exact));
    EXPECT_EQ(std::string(dst), expected);

    std::memset(dst, '#', sizeof dst);
    EXPECT_FALSE(canonicalPath(twisty.c_str(), dst, exact - 1));
    // A buffer that is too small must be left untouched, not filled with a shortened path.
    for (u32 i = 0; i < exact; ++i) ASSERT_EQ(dst[i], '#') << "byte " << i << " was written";

    EXPECT_FALSE(canonicalPath("", dst, sizeof dst));
    EXPECT_FALSE(canonicalPath(dir.file("missing").c_str(), dst, sizeof dst));
    EXPECT_FALSE(canonicalPath(twisty.c_str(), nullptr, 100));
    EXPECT_FALSE(canonicalPath(twisty.c_str(), dst, 0));
}

// Called once per entry, with the map passed through the user pointer; a name that comes twice
// fails here, since the map alone would hide it.
void collect(const char* name, bool isFolder, void* user) {
    auto* seen = static_cast<std::map<std::string, bool>*>(user);
    EXPECT_EQ(seen->count(name), 0u) << name << " reported twice";
    (*seen)[name] = isFolder;
}

TEST(Files, ListFolderReportsDotFilesButNotDotEntries) {
    TempDir dir;
    writeText(dir.file(".hidden"), "x");
    writeText(dir.file("plain"), "x");
    ASSERT_TRUE(makeFolders((dir.path + "/sub").c_str()));
    ASSERT_EQ(symlink((dir.path + "/sub").c_str(), dir.file("linked").c_str()), 0);

    std::map<std::string, bool> seen;
    EXPECT_TRUE(listFolder(dir.path.c_str(), collect, &seen));
    // The link counts as a folder because its target is one. The map is compared whole, so an
    // entry for "." or ".." would fail as well.
    std::map<std::string, bool> expected = {{".hidden", false}, {"plain", false}, {"sub", true}, {"linked", true}};
    EXPECT_EQ(seen, expected);

    EXPECT_FALSE(listFolder(dir.file("missing").c_str(), collect, &seen));
    EXPECT_FALSE(listFolder(dir.file("plain").c_str(), collect, &seen));
}

// Restores the process's file-mode mask when a test ends.
struct MaskScope {
    mode_t previous;
    // umask returns the mask it replaces, so setting and remembering are one step. The destructor
    // also runs when a failed assertion leaves the test early.
    explicit MaskScope(mode_t mask) : previous(umask(mask)) {}
    ~MaskScope() { umask(previous); }
};

TEST(Files, WritePrivateFileIsOwnerOnly) {
    TempDir dir;
    MaskScope mask(022);

    // Missing folders are made owner-only whatever the mask, and the mask is back afterwards.
    std::string inNew = dir.path + "/new/deeper/token";
    ASSERT_TRUE(writePrivateFile(inNew.c_str(), "secret", 6));
    EXPECT_EQ(modeOf(dir.path + "/new"), 0700u);
    EXPECT_EQ(modeOf(dir.path + "/new/deeper"), 0700u);
    EXPECT_EQ(modeOf(inNew), 0600u);
    EXPECT_EQ(test::readText(inNew), "secret");
    // The mask can only be read by setting it, so the same value is put back in the same call.
    mode_t now = umask(022);
    EXPECT_EQ(now, 022u);

    // An existing wider file is narrowed and replaced whole.
    std::string existing = dir.file("wide");
    writeText(existing, "a much longer old text");
    // The mode is set explicitly, so the file really is wider than 0600 before it is replaced.
    ASSERT_EQ(chmod(existing.c_str(), 0644), 0);
    ASSERT_TRUE(writePrivateFile(existing.c_str(), "new", 3));
    EXPECT_EQ(modeOf(existing), 0600u);
    EXPECT_EQ(test::readText(existing), "new");

    // Null with length 0 is a valid way to write an empty file; null with a length above 0 is
    // refused.
    ASSERT_TRUE(writePrivateFile(existing.c_str(), nullptr, 0));
    EXPECT_EQ(test::readText(existing), "");
    EXPECT_FALSE(writePrivateFile(existing.c_str(), nullptr, 4));

    // A file where the folder should be.
    writeText(dir.file("blocker"), "x");
    EXPECT_FALSE(writePrivateFile((dir.file("blocker") + "/token").c_str(), "x", 1));
}

TEST(Files, SecureRandom) {
    // Asking for no bytes succeeds even without a buffer, while null with a length fails at the
    // end of the test.
    EXPECT_TRUE(secureRandom(nullptr, 0));
    u8 first[32] = {}, second[32] = {};
    EXPECT_TRUE(secureRandom(first, sizeof first));
    EXPECT_TRUE(secureRandom(second, sizeof second));
    // 256 random bits repeating would mean the device is not being read.
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
    EXPECT_FALSE(secureRandom(nullptr, 4));
}

}  // namespace
}  // namespace vx
