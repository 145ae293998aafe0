/*
 * These tests write zip archives, read them back, update them on disk, and compare every step with
 * known content. Entry lists pass through small helpers into the writer and come back from the
 * reader as the same kind of list, so one comparison serves nearly all tests. Where the system has
 * zip, unzip or Python, those tools judge the output or supply the input; otherwise such tests are
 * skipped. Damaged archives are made by patching single header fields of a good one. The update
 * tests work in a temporary folder and also watch the ".saving" file beside the target, which must
 * be gone after success and failure alike.
 */
#include "core/io/Archive.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/base/Files.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::haveProgram;
using test::readText;
using test::runCommand;
using test::TempDir;
using test::writeText;

// An entry that owns its name and bytes, used both as input and as expected output.
struct Named {
    std::string name;
    std::string data;
};

// A xorshift generator: the same size and seed give the same bytes on each run, so a test can
// rebuild the expected data instead of keeping it. Deflate gains nothing on the output, which
// makes it stand in for media.
std::string randomBytes(u64 size, u32 seed) {
    std::string out(size, '\0');
    // The + 1 keeps seed 0 from producing a zero state, which the shifts and xors could never
    // leave.
    u32 x = seed * 2654435761u + 1;
    for (u64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x);
    }
    return out;
}

// Repetitive text that deflate shrinks well. It is cut to exactly the size asked for, usually in
// the middle of a line, so it is not meant to be parsed.
std::string textBytes(u64 size) {
    std::string out;
    for (u32 i = 0; out.size() < size; ++i) out += "{\"bar\": " + std::to_string(i % 97) + ", \"note\": \"C4\"},\n";
    out.resize(size);
    return out;
}

// The inputs borrow the names and bytes of the entries. The entries must stay alive and unchanged
// until the writer is done with them.
std::vector<ArchiveInput> inputsOf(const std::vector<Named>& entries) {
    std::vector<ArchiveInput> inputs;
    for (const Named& e : entries) inputs.push_back({e.name.c_str(), e.data.data(), e.data.size()});
    return inputs;
}

// Copies the finished archive into a string and gives the writer's block back through the same
// null allocator it was made with. A failed write is reported and yields an empty string, so the
// calling test carries on.
std::string writeArchive(const std::vector<Named>& entries, i64 fixedTime = -1) {
    std::vector<ArchiveInput> inputs = inputsOf(entries);
    void* bytes = nullptr;
    u64 size = 0;
    bool ok = archiveWrite(inputs.data(), u32(inputs.size()), nullptr, &bytes, &size, fixedTime);
    EXPECT_TRUE(ok);
    if (!ok) return "";
    std::string out(static_cast<const char*>(bytes), size);
    archiveFree(nullptr, bytes);
    return out;
}

// Every file entry of the archive, in directory order; "!" marks an entry that
// would not extract.
std::vector<Named> readArchive(const std::string& bytes) {
    std::vector<Named> out;
    ArchiveReader reader = {};
    // An archive that will not open gives an empty list, which then shows up as a wrong entry
    // count in the comparison.
    if (!reader.open(bytes.data(), bytes.size(), nullptr)) return out;
    for (u32 i = 0; i < reader.count(); ++i) {
        char name[512];
        // Folder entries give no name and are passed over, so the list can be shorter than the
        // reader's count.
        if (!reader.entryName(i, name, sizeof name)) continue;
        u64 size = 0;
        void* data = reader.extractAt(i, &size);
        // An empty entry must come back as a valid pointer with size 0; a null would be listed as
        // "!" and not as empty data.
        out.push_back({name, data ? std::string(static_cast<const char*>(data), size) : "!"});
        archiveFree(nullptr, data);
    }
    reader.close();
    return out;
}

// The size assertion leaves this helper before the loop could index past the shorter list, but the
// calling test goes on. Data is compared as a plain truth value, so a mismatch prints the sizes
// and not the bytes.
void expectEntries(const std::vector<Named>& got, const std::vector<Named>& expected, const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, expected[i].name) << what << " entry " << i;
        EXPECT_TRUE(got[i].data == expected[i].data) << what << " entry " << expected[i].name << ": got "
                                                     << got[i].data.size() << " bytes, expected "
                                                     << expected[i].data.size();
    }
}

// "name method" per entry as Python's zipfile sees it, after its own CRC test.
std::string pythonListing(const std::string& path) {
    std::string out;
    // testzip reads every entry and returns None when all checksums hold. Error output is merged
    // in, so a Python traceback ends up in the returned text.
    int status = runCommand(
        "python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
        "[print(i.filename, i.compress_type, \"%d-%d-%d %d:%d:%d\" % i.date_time) for i in z.infolist()]' " +
            path + " 2>&1",
        &out);
    // A failure becomes part of the listing, so the caller's comparison fails and shows the
    // reason.
    return status == 0 ? out : "python failed: " + out;
}

// Runs unzip's own integrity test; any exit status but 0 counts as failure, and the output is kept
// for the message.
bool unzipTests(const std::string& path, std::string* output) {
    return runCommand("unzip -t " + path + " 2>&1", output) == 0;
}

// GTEST_SKIP returns from the function it stands in. The macro therefore belongs directly in a
// test body, ahead of the work that needs the programs.
#define NEED_PROGRAMS(...)                                                          \
    for (const char* program : {__VA_ARGS__}) {                                     \
        if (!haveProgram(program)) GTEST_SKIP() << program << " is not installed"; \
    }

// ---- archiveWrite against real tools ----------------------------------------------

TEST(ArchiveWrite, OpensInUnzipAndPythonWithStoredMediaAndDeflatedRest) {
    // Both tools must accept the file, and the listing also proves which method and time stamp
    // were stored for each entry.
    NEED_PROGRAMS("unzip", "python3");
    TempDir dir;
    const i64 fixedTime = 1700000000;
    std::vector<Named> entries = {
        {"format.json", textBytes(200)},
        {"song.json", textBytes(50000)},
        {"media/cover.png", randomBytes(3000, 1)},
        {"media/take.wav", textBytes(4000)},  // stored by name even though it would shrink
        {"a.png", textBytes(2000)},
        {".png", textBytes(2000)},  // four bytes: no name before the dot
        {"COVER.PNG", textBytes(2000)},
        {"noise.bin", randomBytes(5000, 2)},  // deflate cannot shrink it
        {"empty.txt", ""},
    };
    std::string bytes = writeArchive(entries, fixedTime);
    std::string path = dir.file("song.zip");
    writeText(path, bytes);

    std::string unzipOutput;
    EXPECT_TRUE(unzipTests(path, &unzipOutput)) << unzipOutput;

    // Zip stamps hold local time without a zone, so the expected text is worked out in the zone of
    // the machine running the test.
    time_t when = fixedTime;
    struct tm parts;
    localtime_r(&when, &parts);
    char stamp[64];
    // Zip stamps count seconds in steps of two, so an odd second is rounded down: 21 would be read
    // back as 20.
    std::snprintf(stamp, sizeof stamp, "%d-%d-%d %d:%d:%d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                  parts.tm_hour, parts.tm_min, parts.tm_sec / 2 * 2);
    // 8 is deflate and 0 is stored, in the order of the entries. The name rule matches small
    // letters and needs something before the dot, so ".png" and "COVER.PNG" are deflated; the
    // noise and the empty entry are stored because deflating would not make them smaller.
    const char* methods[] = {"8", "8", "0", "0", "0", "8", "8", "0", "0"};
    std::string expected;
    for (size_t i = 0; i < entries.size(); ++i) expected += entries[i].name + " " + methods[i] + " " + stamp + "\n";
    EXPECT_EQ(pythonListing(path), expected);

    expectEntries(readArchive(bytes), entries, "our reader");
}

// The end record counts entries in 16 bits, and 65535 there is the mark for ZIP64. The largest
// plain archive therefore has 65534 entries.
TEST(ArchiveWrite, EntryCountLimitAndNowStamp) {
    test::LiveCheck live;
    std::vector<std::string> names;
    for (u32 i = 0; i < 65535; ++i) names.push_back("e" + std::to_string(i));
    // The pointers are taken after the list of names has reached its full size, since a growing
    // vector moves its strings and would leave earlier pointers dangling.
    std::vector<ArchiveInput> inputs;
    for (const std::string& name : names) inputs.push_back({name.c_str(), nullptr, 0});
    // The outputs start with values that are neither null nor zero, to show that a refused write
    // resets both.
    void* bytes = reinterpret_cast<void*>(1);
    u64 size = 7;
    EXPECT_FALSE(archiveWrite(inputs.data(), 65535, nullptr, &bytes, &size, -1));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(archiveWrite(inputs.data(), 65534, nullptr, &bytes, &size, -1));
    ArchiveReader reader = {};
    ASSERT_TRUE(reader.open(bytes, size, nullptr));
    EXPECT_EQ(reader.count(), 65534u);
    reader.close();
    archiveFree(nullptr, bytes);
    live.expectNoLeak();
}

// ---- the reader against archives made by zip ----------------------------------------

TEST(ArchiveReader, OpensArchivesMadeByZip) {
    NEED_PROGRAMS("zip");
    TempDir dir;
    std::string text = textBytes(20000);
    std::string noise = randomBytes(3000, 3);
    writeText(dir.file("format.json"), "{\"format\": \"kivo-json\"}");
    writeText(dir.file("song.json"), text);
    writeText(dir.file("noise.bin"), noise);
    writeText(dir.file("comment.txt"), "a comment for the archive\n");
    std::vector<Named> files = {{"format.json", "{\"format\": \"kivo-json\"}"}, {"song.json", text}, {"noise.bin", noise}};
    // zip names an entry "-" when it reads the data from standard input.
    std::vector<Named> streamed = {{"-", text}};

    // Each command shapes the archive differently: comments, stored data, sizes written after the
    // data, or bytes after the end. The last case also plants a false end signature behind the
    // real record, so the reader cannot settle for the last signature it finds.
    struct Case {
        const char* what;
        const char* command;  // run in the folder, makes x.zip
        const std::vector<Named>* expected;
    } cases[] = {
        {"plain", "zip -q x.zip format.json song.json noise.bin", &files},
        {"with comment", "zip -q -z x.zip format.json song.json noise.bin < comment.txt", &files},
        {"with folder", "mkdir -p d && cp song.json d/ && zip -q -r x.zip d && rm -r d", nullptr},
        {"stored", "zip -q -0 x.zip format.json song.json noise.bin", &files},
        {"data descriptor", "cat song.json | zip -q -fz- - - | cat > x.zip", &streamed},
        {"data descriptor, zip64 local fields", "cat song.json | zip -q - - | cat > x.zip", &streamed},
        {"garbage appended", "zip -q x.zip format.json song.json noise.bin && head -c 100 /dev/urandom >> x.zip",
         &files},
        {"comment and garbage", "zip -q -z x.zip format.json song.json noise.bin < comment.txt && "
                                "printf 'PK\\005\\006 not an end record' >> x.zip && head -c 100 /dev/urandom >> x.zip",
         &files},
    };
    // The folder case yields two entries, "d/" and the file inside; only the file is expected,
    // because the listing passes over folders.
    std::vector<Named> inFolder = {{"d/song.json", text}};
    for (const Case& c : cases) {
        std::string output;
        // The old x.zip has to go first, since zip adds to an archive that already exists. The
        // exit status is not looked at; what the tools printed is shown if the archive does not
        // open.
        runCommand("cd " + dir.path + " && rm -f x.zip && (" + c.command + ") 2>&1", &output);
        std::string bytes = readText(dir.file("x.zip"));
        ArchiveReader reader = {};
        ASSERT_TRUE(reader.open(bytes.data(), bytes.size(), nullptr)) << c.what << ": " << output;
        reader.close();
        expectEntries(readArchive(bytes), c.expected ? *c.expected : inFolder, c.what);
    }
}

// Folders keep their place in the numbering although they have no name to give, so the file after
// one is entry 2 and not entry 1.
TEST(ArchiveReader, FolderEntriesHaveNoNameAndExtractFindsNamesIgnoringCase) {
    test::LiveCheck live;
    std::string bytes = writeArchive({{"format.json", "{}"}, {"Assets/", ""}, {"Assets/Take 1.wav", "RIFF"}});
    ArchiveReader reader = {};
    ASSERT_TRUE(reader.open(bytes.data(), bytes.size(), nullptr));
    ASSERT_EQ(reader.count(), 3u);
    char name[64];
    EXPECT_FALSE(reader.entryName(1, name, sizeof name));
    EXPECT_TRUE(reader.entryName(2, name, sizeof name));
    EXPECT_STREQ(name, "Assets/Take 1.wav");
    // The name has 17 characters and needs 18 bytes with its NUL. It is refused outright and not
    // cut short.
    EXPECT_FALSE(reader.entryName(2, name, 17)) << "no room for the NUL";
    EXPECT_FALSE(reader.entryName(3, name, sizeof name));

    // The whole path has to match apart from letter case: neither the bare file name nor a
    // shortened name finds anything.
    struct Case {
        const char* name;
        const char* expected;  // null: not found
    } cases[] = {
        {"FORMAT.JSON", "{}"}, {"format.json", "{}"}, {"assets/take 1.WAV", "RIFF"},
        {"Take 1.wav", nullptr}, {"format.jso", nullptr}, {"", nullptr},
    };
    for (const Case& c : cases) {
        // The 99 must be overwritten with 0 when the name is not found, so a caller never reads a
        // stale size.
        u64 size = 99;
        void* data = reader.extract(c.name, &size);
        if (!c.expected) {
            EXPECT_EQ(data, nullptr) << c.name;
            EXPECT_EQ(size, 0u) << c.name;
            continue;
        }
        ASSERT_NE(data, nullptr) << c.name;
        EXPECT_EQ(std::string(static_cast<char*>(data), size), c.expected) << c.name;
        archiveFree(nullptr, data);
    }
    reader.close();
    reader.close();  // closing twice is harmless
    // A closed reader behaves like an empty one: it counts nothing, finds nothing, and accepts a
    // null size pointer.
    EXPECT_EQ(reader.count(), 0u);
    EXPECT_EQ(reader.extract("format.json", nullptr), nullptr);
    live.expectNoLeak();
}

// The index that find returns counts folders too, so it can be used with the calls that take an
// entry number. When names differ only by case, the earliest file entry wins.
TEST(ArchiveReader, FindGivesTheFirstFileEntryIgnoringCase) {
    test::LiveCheck live;
    std::string bytes = writeArchive(
        {{"format.json", "{}"}, {"sheets/", ""}, {"Sheets/1.pdf", "a"}, {"sheets/1.PDF", "b"}, {"x", "c"}});
    ArchiveReader reader = {};
    // A reader that was never opened answers -1, the same as for a missing name.
    EXPECT_EQ(reader.find("x"), -1) << "not open";
    ASSERT_TRUE(reader.open(bytes.data(), bytes.size(), nullptr));
    struct Case {
        const char* name;
        i32 index;
    };
    // Folder entry 1 shifts the first sheet to index 2. A cut name and one with a space at the end
    // both miss, so no trimming or prefix matching takes place.
    static const Case kCases[] = {
        {"format.json", 0}, {"FORMAT.json", 0}, {"sheets/1.pdf", 2},  // the first of two equal names
        {"sheets/", -1},                                               // folders are not entries to find
        {"x", 4},           {"X", 4},           {"", -1},
        {"sheets/1.pd", -1}, {"sheets/1.pdf ", -1},
    };
    for (const Case& c : kCases) EXPECT_EQ(reader.find(c.name), c.index) << c.name;
    EXPECT_EQ(reader.find(nullptr), -1);
    reader.close();
    live.expectNoLeak();
}

// An archive counts as cut short when it no longer opens but still starts with a local record of
// the expected name. That lets a damaged song be told apart from a file of another kind.
TEST(ArchiveReader, CutShortTellsACutArchiveFromOtherBytes) {
    test::LiveCheck live;
    std::string whole = writeArchive({{"format.json", "{}"}, {"song.json", textBytes(4000)}});
    // Holds the same two names in the other order, to show that only the first entry's name
    // decides.
    std::string otherFirst = writeArchive({{"song.json", "{}"}, {"format.json", "{}"}});
    struct Case {
        std::string bytes;
        bool cutShort;
    };
    // The 41 bytes are the 30-byte local header plus the 11 letters of "format.json". With 40 the
    // name is incomplete and the bytes prove nothing.
    const Case cases[] = {
        {whole, false},                                // opens: not cut
        {whole.substr(0, whole.size() - 1), true},     // end record gone
        {whole.substr(0, whole.size() / 2), true},
        {whole.substr(0, 41), true},                   // the header and the name, nothing more
        {whole.substr(0, 40), false},                  // the name itself cut
        {otherFirst.substr(0, otherFirst.size() - 1), false},
        {"not an archive at all, long enough to hold a header", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(archiveCutShort(c.bytes.data(), c.bytes.size(), "format.json", nullptr), c.cutShort)
            << c.bytes.size() << " bytes";
    // A null pointer is refused even when the size given with it is not zero.
    EXPECT_FALSE(archiveCutShort(nullptr, 100, "format.json", nullptr));
    live.expectNoLeak();
}

// ---- refusals -----------------------------------------------------------------

// Patches `width` little-endian bytes at `at`.
void patch(std::string* bytes, u64 at, u64 value, int width) {
    // Bytes are overwritten in place and the string never grows, so at + width must lie inside it.
    for (int i = 0; i < width; ++i) (*bytes)[at + i] = char(value >> (8 * i));
}

// The end record is 22 bytes long when the archive has no comment. This holds for archives made by
// the writer here, not for those with a comment or bytes after the end.
u64 endRecordAt(const std::string& bytes) { return bytes.size() - 22; }
// Reads the start of the central directory from the end record, where it is stored as four
// little-endian bytes at offset 16.
u64 centralAt(const std::string& bytes) {
    const u8* p = reinterpret_cast<const u8*>(bytes.data()) + endRecordAt(bytes) + 16;
    return u64(p[0]) | (u64(p[1]) << 8) | (u64(p[2]) << 16) | (u64(p[3]) << 24);
}

// Some archives cannot be read at all, others have one entry that cannot. The first kind must fail
// to open; the second opens and fails on extraction.
TEST(ArchiveReader, RefusesEncryptedZip64AndOtherMethods) {
    std::string text = textBytes(3000);
    std::string base = writeArchive({{"song.json", text}});

    // The classic end record saying "see the ZIP64 record", with a real ZIP64
    // record and locator in front holding the values.
    std::string zip64 = base.substr(0, endRecordAt(base));
    u64 directoryOffset = centralAt(base);
    // The directory runs up to the end record, so its size is the distance between the two.
    u64 directorySize = endRecordAt(base) - directoryOffset;
    u64 recordAt = zip64.size();
    // A ZIP64 end record of 56 bytes. Its size field holds 44, because it leaves out the 4-byte
    // signature and the 8 bytes of the field itself; both entry counts are 1.
    std::string record(56, '\0');
    patch(&record, 0, 0x06064B50, 4);
    patch(&record, 4, 44, 8);
    patch(&record, 12, 45, 2);
    patch(&record, 14, 45, 2);
    patch(&record, 24, 1, 8);
    patch(&record, 32, 1, 8);
    patch(&record, 40, directorySize, 8);
    patch(&record, 48, directoryOffset, 8);
    // The 20-byte locator stands between the ZIP64 record and the classic one and tells where the
    // former begins.
    std::string locator(20, '\0');
    patch(&locator, 0, 0x07064B50, 4);
    patch(&locator, 8, recordAt, 8);
    patch(&locator, 16, 1, 4);
    std::string end = base.substr(endRecordAt(base));
    // All bits set in the counts, the size and the offset send a reader to the ZIP64 record for
    // the real values.
    patch(&end, 8, 0xFFFF, 2);
    patch(&end, 10, 0xFFFF, 2);
    patch(&end, 12, 0xFFFFFFFF, 4);
    patch(&end, 16, 0xFFFFFFFF, 4);
    zip64 += record + locator + end;

    // A directory entry whose sizes live in a ZIP64 extra field.
    std::string zip64Sizes = base;
    // In a directory record the packed size is at 20 and the unpacked size at 24. Both are set to
    // the value that refers to a ZIP64 extra field.
    patch(&zip64Sizes, directoryOffset + 20, 0xFFFFFFFF, 4);
    patch(&zip64Sizes, directoryOffset + 24, 0xFFFFFFFF, 4);

    std::string encrypted = base;
    // Bit 0 of the flags marks the entry as encrypted; 0x0800 says the name is UTF-8.
    patch(&encrypted, directoryOffset + 8, 0x0801, 2);
    std::string bzip2 = base;
    // Method 12 is bzip2, while the reader handles stored and deflated data.
    patch(&bzip2, directoryOffset + 10, 12, 2);
    std::string badCrc = base;
    patch(&badCrc, directoryOffset + 16, 0x12345678, 4);
    // Stored data must have equal packed and unpacked sizes. The ten digits are listed as 10 bytes
    // packed and 9 unpacked, a contradiction that must not be extracted.
    std::string storedSizesDiffer = writeArchive({{"a.png", "0123456789"}});
    patch(&storedSizesDiffer, centralAt(storedSizesDiffer) + 24, 9, 4);

    struct Case {
        const char* what;
        const std::string* bytes;
        bool opens;  // then extracting entry 0 must fail
    } cases[] = {
        {"zip64 end record", &zip64, false},
        {"zip64 sizes", &zip64Sizes, false},
        {"encrypted", &encrypted, true},
        {"method 12", &bzip2, true},
        {"wrong crc", &badCrc, true},
        {"stored sizes differ", &storedSizesDiffer, true},
    };
    for (const Case& c : cases) {
        ArchiveReader reader = {};
        bool opened = reader.open(c.bytes->data(), c.bytes->size(), nullptr);
        EXPECT_EQ(opened, c.opens) << c.what;
        u64 size = 5;
        // This holds for both kinds: a reader that failed to open also answers null and sets the
        // size to 0.
        EXPECT_EQ(reader.extractAt(0, &size), nullptr) << c.what;
        EXPECT_EQ(size, 0u) << c.what;
        reader.close();
    }
}

// Central records that list the same bytes twice, or bytes inside another
// entry's record, make the archive damaged: each would inflate the same data
// again.
TEST(ArchiveReader, RefusesRecordsThatShareBytes) {
    test::LiveCheck live;
    std::string base = writeArchive({{"format.json", "{}"}, {"song.json", textBytes(20000)}, {"notes.txt", "x"}});
    u64 directoryOffset = centralAt(base);
    // The second record, after the first's 46 bytes and 11-byte name.
    u64 second = directoryOffset + 46 + 11;
    // Reads where an entry's local record starts, four bytes at offset 42 of its directory record.
    auto offsetOf = [&](u64 record) {
        const u8* p = reinterpret_cast<const u8*>(base.data()) + record + 42;
        return u64(p[0]) | (u64(p[1]) << 8) | (u64(p[2]) << 16) | (u64(p[3]) << 24);
    };
    u64 songLocal = offsetOf(second);
    // The third directory record follows the second's fixed 46 bytes and the 9 letters of
    // "song.json".
    u64 third = second + 46 + 9;

    std::string repeated = base;  // the third record names song.json's data
    patch(&repeated, third + 42, songLocal, 4);
    std::string inside = base;  // the third record starts inside song.json's data
    patch(&inside, third + 42, songLocal + 100, 4);
    std::string first = base;  // the second record starts inside format.json's record
    // format.json's local record starts at 0 and its header alone is 30 bytes, so offset 10 falls
    // inside it.
    patch(&first, second + 42, 10, 4);

    // The unpatched archive is in the list as well, so a reader that refused everything would not
    // pass.
    struct Case {
        const char* what;
        const std::string* bytes;
        bool opens;
    } cases[] = {
        {"apart", &base, true},
        {"same data twice", &repeated, false},
        {"starting inside another's data", &inside, false},
        {"starting inside another's header", &first, false},
    };
    for (const Case& c : cases) {
        ArchiveReader reader = {};
        EXPECT_EQ(reader.open(c.bytes->data(), c.bytes->size(), nullptr), c.opens) << c.what;
        reader.close();
    }
    live.expectNoLeak();
}

// What deflated entries inflate to is charged against the reader's limit, all
// extractions together; stored entries are not.
TEST(ArchiveReader, InflateLimitCoversAllExtractions) {
    test::LiveCheck live;
    std::string text = textBytes(50000);
    std::string bytes = writeArchive({{"a.json", text}, {"b.json", text}, {"take.wav", randomBytes(70000, 3)}});
    ArchiveReader reader = {};
    ASSERT_TRUE(reader.open(bytes.data(), bytes.size(), nullptr));
    // The first two extractions use 100000 of the 120000 bytes. The third needs 50000 more and is
    // refused, although the same entry was extracted before; the stored take is larger than the
    // 20000 left and still comes out.
    reader.limitInflate(120000);
    const char* names[] = {"a.json", "b.json", "a.json", "take.wav"};
    const bool extracts[] = {true, true, false, true};
    for (u32 i = 0; i < 4; ++i) {
        u64 size = 0;
        void* data = reader.extract(names[i], &size);
        EXPECT_EQ(data != nullptr, extracts[i]) << i << " " << names[i];
        if (!data) {
            EXPECT_EQ(size, 0u);
        }
        // Also reached with the null of a refused extraction, which archiveFree accepts.
        archiveFree(nullptr, data);
    }
    reader.close();
    live.expectNoLeak();
}

// extractInto appends an entry to an array the caller keeps, under the same
// checks and the same inflate limit as extract; a refusal keeps what the array
// held.
TEST(ArchiveReader, ExtractIntoAppendsUnderTheSameLimit) {
    test::LiveCheck live;
    std::string text = textBytes(50000);
    std::string take = randomBytes(7000, 5);
    std::string bytes = writeArchive({{"a.json", text}, {"b.json", text}, {"take.wav", take}});
    ArchiveReader reader = {};
    ASSERT_TRUE(reader.open(bytes.data(), bytes.size(), nullptr));
    // The first entry uses 50000 of the 60000 bytes, so the second no longer fits the 10000 that
    // remain.
    reader.limitInflate(60000);
    Array<u8> out;
    out.init(nullptr);
    // One byte is already in the array, so the steps can tell appending from overwriting.
    out.push('>');
    // The steps run in order on one array and one reader, so each depends on what the earlier ones
    // used up and left behind.
    struct Step {
        u32 index;
        bool ok;
        std::string held;  // what `out` holds after the step
    } steps[] = {
        {0, true, ">" + text},
        {1, false, ">" + text},  // past what is left of the limit
        {2, true, ">" + text + take},  // stored: not charged
        {7, false, ">" + text + take},  // no such entry
    };
    for (const Step& step : steps) {
        EXPECT_EQ(reader.extractInto(step.index, &out), step.ok) << step.index;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.items), out.count), step.held) << step.index;
    }
    out.release();
    reader.close();
    live.expectNoLeak();
}

// The directory of such an archive is readable, so it opens, but the entry cannot be extracted, is
// not reported as stored, and cannot be kept in an update. The refused update must leave the
// file's bytes as they were.
TEST(ArchiveReader, RefusesArchivesEncryptedByZip) {
    NEED_PROGRAMS("zip");
    TempDir dir;
    writeText(dir.file("song.json"), textBytes(2000));
    runCommand("cd " + dir.path + " && zip -q -P secret x.zip song.json");
    std::string bytes = readText(dir.file("x.zip"));
    ArchiveReader reader = {};
    ASSERT_TRUE(reader.open(bytes.data(), bytes.size(), nullptr));
    u64 size = 0;
    EXPECT_EQ(reader.extract("song.json", &size), nullptr);
    reader.close();
    EXPECT_FALSE(archiveFileHasStored(dir.file("x.zip").c_str(), "song.json", nullptr));
    const char* keep[] = {"song.json"};
    EXPECT_FALSE(archiveUpdateFile(dir.file("x.zip").c_str(), keep, 1, nullptr, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(readText(dir.file("x.zip")), bytes);
}

// The three parts cover every shorter length, one flipped bit in each byte, and hand-made or
// random input. What matters besides the results is that nothing reads out of bounds or leaks.
TEST(ArchiveReader, TruncatedFlippedAndGarbageBytesNeverCrash) {
    test::LiveCheck live;
    std::vector<Named> entries = {{"format.json", "{\"format\": 1}"}, {"song.json", textBytes(600)}, {"a.png", "PNG"}};
    std::string bytes = writeArchive(entries);

    // Cut anywhere, the end record is gone or cut short.
    for (u64 cut = 0; cut < bytes.size(); ++cut) {
        ArchiveReader reader = {};
        EXPECT_FALSE(reader.open(bytes.data(), cut, nullptr)) << "cut at " << cut;
        EXPECT_EQ(reader.count(), 0u);
    }

    // Any single flipped bit either fails to open or extract, or gives back the
    // original bytes of that entry: the CRC guards the data.
    for (u64 at = 0; at < bytes.size(); ++at) {
        std::string flipped = bytes;
        // One bit is flipped for each byte, and the bit's position moves along with the byte's, so
        // all eight positions take part.
        flipped[at] = char(flipped[at] ^ (1 << (at % 8)));
        ArchiveReader reader = {};
        if (!reader.open(flipped.data(), flipped.size(), nullptr)) continue;
        for (u32 i = 0; i < reader.count(); ++i) {
            u64 size = 0;
            void* data = reader.extractAt(i, &size);
            if (!data) continue;
            // A flip in the directory may change how many entries there are, so the index is
            // checked before the comparison. Names are not compared, because the checksum covers
            // the data alone.
            EXPECT_TRUE(i < entries.size() && std::string(static_cast<char*>(data), size) == entries[i].data)
                << "flip at " << at << " entry " << i;
            archiveFree(nullptr, data);
        }
        reader.close();
    }

    // An end record by itself, with every count at zero, is a valid archive with no entries.
    std::string endOnly(22, '\0');
    patch(&endOnly, 0, 0x06054B50, 4);
    // Claims three entries and a directory of nearly 4 GiB in a buffer of 22 bytes.
    std::string endPointingAway = endOnly;
    patch(&endPointingAway, 8, 3, 2);
    patch(&endPointingAway, 10, 3, 2);
    patch(&endPointingAway, 12, 0xFFFF0000, 4);
    // Announces one byte of comment where the file has already ended.
    std::string commentTooLong = bytes;
    patch(&commentTooLong, endRecordAt(bytes) + 20, 1, 2);
    struct Case {
        const char* what;
        std::string bytes;
        bool opens;
    } cases[] = {
        {"empty", "", false},
        {"text", "this is not a zip archive at all, just words", false},
        {"random", randomBytes(5000, 9), false},
        {"empty archive", endOnly, true},
        {"directory out of range", endPointingAway, false},
        {"comment past the end", commentTooLong, false},
        {"end signature only", "PK\x05\x06", false},
    };
    for (const Case& c : cases) {
        ArchiveReader reader = {};
        EXPECT_EQ(reader.open(c.bytes.data(), c.bytes.size(), nullptr), c.opens) << c.what;
        // Zero is right in each case, for the archives that fail to open and for the empty one
        // that opens.
        EXPECT_EQ(reader.count(), 0u) << c.what;
        reader.close();
    }
    live.expectNoLeak();
}

// ---- memory -----------------------------------------------------------------

TEST(ArchiveMemory, EverythingGoesBackAndBytesCarryTheirSize) {
    test::LiveCheck live;
    // A request for no bytes must still give a distinct, usable block, since null means failure.
    void* block = archiveAlloc(nullptr, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    u64 whole;
    // archiveFree is not told a size, so each block keeps its own in the 16 bytes before the data,
    // which also preserves the alignment. Here that is 17: the 16 bytes in front plus one for the
    // empty request.
    std::memcpy(&whole, static_cast<char*>(block) - 16, 8);
    EXPECT_EQ(whole, 17u);
    archiveFree(nullptr, block);
    archiveFree(nullptr, nullptr);

    std::string bytes = writeArchive({{"song.json", textBytes(10000)}, {"cover.png", randomBytes(1000, 4)}});
    expectEntries(readArchive(bytes), {{"song.json", textBytes(10000)}, {"cover.png", randomBytes(1000, 4)}},
                  "round trip");
    live.expectNoLeak();
}

// Repeats the same work while the failure point moves one allocation further each round. Every
// round must give back all its memory, and whatever succeeds must still be right.
TEST(ArchiveMemory, FailingAllocatorOverWriteOpenAndExtract) {
    std::vector<Named> entries = {{"format.json", "{}"}, {"song.json", textBytes(20000)}, {"take.wav", "RIFF...."}};
    std::string bytes = writeArchive(entries);
    bool finished = false;
    for (u64 failAt = 1; !finished && failAt < 100; ++failAt) {
        test::FailingAllocator failing(failAt);
        ArchiveReader reader = {};
        bool complete = false;
        if (reader.open(bytes.data(), bytes.size(), failing.get())) {
            complete = true;
            for (u32 i = 0; i < reader.count(); ++i) {
                u64 size = 0;
                void* data = reader.extractAt(i, &size);
                if (!data) {
                    complete = false;
                    // The loop goes on after a failed extraction, because the reader has to stay
                    // usable for the entries that follow.
                    continue;
                }
                EXPECT_EQ(std::string(static_cast<char*>(data), size), entries[i].data) << "fail at " << failAt;
                archiveFree(failing.get(), data);
            }
            reader.close();
        }
        void* written = nullptr;
        u64 writtenSize = 0;
        std::vector<ArchiveInput> inputs = inputsOf(entries);
        if (archiveWrite(inputs.data(), u32(inputs.size()), failing.get(), &written, &writtenSize, 0)) {
            expectEntries(readArchive(std::string(static_cast<char*>(written), writtenSize)), entries, "written");
            archiveFree(failing.get(), written);
        } else {
            complete = false;
        }
        // Checked in each round, including those where opening or writing broke off halfway.
        EXPECT_EQ(failing.liveBlocks, 0) << "fail at " << failAt;
        EXPECT_EQ(failing.liveBytes, 0) << "fail at " << failAt;
        // The search ends with the first round that does everything without reaching the failure
        // point. The bound of 100 only stops a loop that would never get there.
        finished = complete && failing.calls < failAt;
    }
    EXPECT_TRUE(finished);
}

// ---- archiveUpdateFile ------------------------------------------------------------

struct Update {
    // Describes one update: names to carry over from the old file, entries to add, and optional
    // flags that force storing. When flags are given, there must be one for each added entry.
    std::vector<std::string> keep;
    std::vector<Named> added;
    std::vector<u8> stored;  // empty: no flags
};

// Turns an Update into the plain arrays the call takes. An empty flag list is passed as null, and
// stats may be null too.
bool update(const std::string& path, const Update& u, ArchiveFileStats* stats) {
    std::vector<const char*> keep;
    for (const std::string& name : u.keep) keep.push_back(name.c_str());
    std::vector<ArchiveInput> added = inputsOf(u.added);
    return archiveUpdateFile(path.c_str(), keep.data(), u32(keep.size()), added.data(),
                             u.stored.empty() ? nullptr : u.stored.data(), u32(added.size()), nullptr, stats);
}

// Gives 0 for a file that cannot be examined, the same as for an empty one.
u64 fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? u64(st.st_size) : 0;
}

// Follows links, so a link whose target is gone counts as missing. Tests that care about the link
// itself use isSymlink as well.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(ArchiveUpdate, NewPathWritesThroughTemporaryFile) {
    NEED_PROGRAMS("unzip");
    test::LiveCheck live;
    TempDir dir;
    std::string path = dir.file("song.kivo");
    std::vector<Named> entries = {{"format.json", "{\"format\": \"kivo-json\"}"}, {"song.json", textBytes(9000)}};
    ArchiveFileStats stats;
    ASSERT_TRUE(update(path, {{}, entries, {}}, &stats));
    // Creating a file counts as a rewrite, since the archive is built under the temporary name
    // first.
    EXPECT_EQ(stats.rewritten, 1);
    EXPECT_EQ(stats.deadBytes, 0u);
    EXPECT_EQ(stats.fileSize, fileSize(path));
    EXPECT_FALSE(exists(path + ".saving"));
    std::string output;
    EXPECT_TRUE(unzipTests(path, &output)) << output;
    expectEntries(readArchive(readText(path)), entries, "fresh file");

    // Keeping a name the file lacks writes nothing.
    std::string before = readText(path);
    // Set to 1 to show that a refused update clears the stats.
    stats.fileSize = 1;
    // One missing name refuses the whole update, even though the other kept name exists and the
    // added entry is fine.
    EXPECT_FALSE(update(path, {{"format.json", "view.json"}, {{"x.json", "{}"}}, {}}, &stats));
    EXPECT_EQ(stats.fileSize, 0u);
    EXPECT_FALSE(update(path, {{"FORMAT.JSON"}, {}, {}}, &stats)) << "kept names match exactly";
    EXPECT_FALSE(update(path, {{"song.json", "song.json"}, {}, {}}, &stats)) << "each kept name once";
    EXPECT_EQ(readText(path), before);
    live.expectNoLeak();
}

// Replacing an entry in place leaves its old bytes in the file as dead space. The file is
// rewritten only once that space is over 4 MiB and also over a quarter of the live bytes.
TEST(ArchiveUpdate, AppendsInPlaceUntilDeadBytesPassBothLimits) {
    NEED_PROGRAMS("unzip");
    TempDir dir;
    std::string path = dir.file("song.kivo");
    // A large entry that never changes sets the quarter rule's scale: with 20 MiB
    // live, dead bytes past 4 MiB stay in place until they pass a quarter too.
    std::string recording = randomBytes(20u << 20, 5);
    std::string format = "{\"format\": \"kivo-json\"}";
    ArchiveFileStats stats;
    ASSERT_TRUE(update(path, {{}, {{"format.json", format}, {"take.wav", recording}}, {}}, &stats));
    // The kept entries' local records: the file less its directory.
    const u64 live = fileSize(path) - (46 + 11) - (46 + 8) - 22;
    // The song's local record: 30 bytes of header, 9 of name, and the data at full size because it
    // is flagged as stored.
    const u64 songSpan = 30 + 9 + 600000;

    int inPlace = 0, inPlacePast4MiB = 0, rewrites = 0;
    u64 dead = 0;  // what the next update counts: all but the kept records
    // Each round leaves about 600 kB dead. Seven rounds pass 4 MiB, but a quarter of the live
    // bytes, about 5.39 million, is passed only after nine, so the rounds in between test the
    // second limit alone.
    for (int round = 0; round < 12 && rewrites == 0; ++round) {
        std::string song = randomBytes(600000, 100 + round);
        ASSERT_TRUE(update(path, {{"format.json", "take.wav"}, {{"song.json", song}}, {1}}, &stats)) << round;
        EXPECT_EQ(stats.fileSize, fileSize(path));
        if (stats.rewritten) {
            ++rewrites;
            EXPECT_EQ(stats.deadBytes, 0u);
            EXPECT_GT(dead, 4u << 20);
            EXPECT_GT(dead, (live + songSpan) / 4);
        } else {
            ++inPlace;
            if (dead > (4u << 20)) ++inPlacePast4MiB;
            EXPECT_TRUE(dead <= (4u << 20) || dead <= (live + songSpan) / 4) << dead;
            // After an update in place, the dead bytes are the file less the local records in use,
            // so the directory is counted among them.
            EXPECT_EQ(stats.deadBytes, stats.fileSize - live - songSpan);
        }
        // The song just written is counted here, because the next round replaces it.
        dead = stats.fileSize - live;
        u64 length = 0;
        // Each round reads the file afresh and extracts the song, so an update that left the
        // directory pointing at an older copy would show at once.
        void* bytes = readFile(path.c_str(), defaultAllocator(), &length);
        ArchiveReader reader = {};
        ASSERT_TRUE(reader.open(bytes, length, nullptr)) << round;
        EXPECT_EQ(reader.count(), 3u);
        u64 size = 0;
        void* data = reader.extract("song.json", &size);
        EXPECT_TRUE(data && std::string(static_cast<char*>(data), size) == song) << round;
        archiveFree(nullptr, data);
        reader.close();
        freeBytes(defaultAllocator(), bytes, length);
    }
    // The rewrite came after inPlace rounds counted from 0, so its song was made with seed 100 +
    // inPlace and can be generated again.
    expectEntries(readArchive(readText(path)), {{"format.json", format}, {"take.wav", recording}, {"song.json", randomBytes(600000, 100 + inPlace)}}, "after the rewrite");
    EXPECT_EQ(rewrites, 1);
    EXPECT_GT(inPlacePast4MiB, 0) << "the quarter rule kept some updates in place";
    EXPECT_TRUE(archiveFileHasStored(path.c_str(), "take.wav", nullptr));
    std::string output;
    EXPECT_TRUE(unzipTests(path, &output)) << output;

    // Small live bytes: the 4 MiB allowance alone decides.
    std::string small = dir.file("small.kivo");
    ASSERT_TRUE(update(small, {{}, {{"format.json", format}}, {}}, &stats));
    int rounds = 0;
    for (; rounds < 20; ++rounds) {
        // The data is the same each time, yet it is written again and the former copy becomes
        // dead.
        ASSERT_TRUE(update(small, {{"format.json"}, {{"take.wav", randomBytes(400000, 7)}}, {}}, &stats));
        if (stats.rewritten) break;
    }
    // Round 0 only adds, so round r finds r dead copies. Ten make about 4.0 million bytes, below
    // the 4194304 allowed; eleven make about 4.4 million, and that round rewrites.
    EXPECT_EQ(rounds, 11) << "4 MiB of dead bytes takes 11 entries of 400 kB";
    EXPECT_EQ(stats.deadBytes, 0u);
}

TEST(ArchiveUpdate, StoredByNameFlagOrWhenDeflateDoesNotHelp) {
    NEED_PROGRAMS("python3");
    TempDir dir;
    std::string path = dir.file("song.kivo");
    // The last column follows from three rules: a small-letter media ending after a non-empty
    // name, the flag, or data that deflate does not shrink.
    struct Case {
        const char* name;
        std::string data;
        u8 flag;
        bool stored;
    } cases[] = {
        {"cover.png", randomBytes(4000, 1), 0, true},
        {"a.png", textBytes(4000), 0, true},
        {".png", textBytes(4000), 0, false},
        {"x.png", randomBytes(10, 2), 0, true},
        {"COVER.PNG", textBytes(4000), 0, false},
        {"take.WAV", textBytes(4000), 0, false},
        {"noise.txt", randomBytes(4000, 3), 0, true},
        {"song.json", textBytes(4000), 0, false},
        {"flagged.json", textBytes(4000), 1, true},
        {"empty.json", "", 0, true},
    };
    Update u;
    std::string expected;
    for (const Case& c : cases) {
        u.added.push_back({c.name, c.data});
        u.stored.push_back(c.flag);
        // The update takes no time argument, and its entries carry the earliest date a zip stamp
        // can hold.
        expected += std::string(c.name) + (c.stored ? " 0" : " 8") + " 1980-1-1 0:0:0\n";
    }
    ASSERT_TRUE(update(path, u, nullptr));
    for (const Case& c : cases) {
        EXPECT_EQ(archiveFileHasStored(path.c_str(), c.name, nullptr), c.stored) << c.name;
    }
    EXPECT_EQ(pythonListing(path), expected);
    expectEntries(readArchive(readText(path)), u.added, "written");
    // The lookup in a file minds letter case, unlike the reader's own search; a file that does not
    // exist simply gives false.
    EXPECT_FALSE(archiveFileHasStored(path.c_str(), "COVER.png", nullptr)) << "exact names only";
    EXPECT_FALSE(archiveFileHasStored(dir.file("missing").c_str(), "a.png", nullptr));
}

TEST(ArchiveUpdate, KeepsEntriesOfArchivesMadeByZip) {
    NEED_PROGRAMS("zip", "unzip");
    TempDir dir;
    std::string text = textBytes(30000);
    writeText(dir.file("song.json"), text);
    writeText(dir.file("cover.png"), "not really a png");
    runCommand("cd " + dir.path + " && zip -q x.zip song.json cover.png");
    std::string path = dir.file("x.zip");
    ArchiveFileStats stats;
    // The kept names are given in reverse, but the entries stay in the order of the old archive,
    // with the added one after them.
    ASSERT_TRUE(update(path, {{"cover.png", "song.json"}, {{"view.json", "{}"}}, {}}, &stats));
    EXPECT_EQ(stats.rewritten, 0);
    std::string output;
    EXPECT_TRUE(unzipTests(path, &output)) << output;
    expectEntries(readArchive(readText(path)),
                  {{"song.json", text}, {"cover.png", "not really a png"}, {"view.json", "{}"}}, "kept");
}

// Streaming writers put CRC and sizes in a descriptor after the data; a rewrite
// must carry it along or unzip rejects the copied entry.
TEST(ArchiveUpdate, RewriteCarriesDataDescriptors) {
    NEED_PROGRAMS("zip", "unzip");
    TempDir dir;
    std::string text = textBytes(30000);
    writeText(dir.file("song.json"), text);
    // The two forms differ in the width of the sizes after the data, 4 or 8 bytes each, so the
    // copy has to work out how long the descriptor is.
    const char* commands[] = {
        "cat song.json | zip -q -fz- - - | cat > x.zip",  // 32-bit sizes
        "cat song.json | zip -q - - | cat > x.zip",       // 64-bit sizes
    };
    for (const char* command : commands) {
        runCommand("cd " + dir.path + " && rm -f x.zip && " + command);
        std::string path = dir.file("x.zip");
        ArchiveFileStats stats;
        // Adds a take of 5 MiB in place, as ballast for the next update.
        ASSERT_TRUE(update(path, {{"-"}, {{"take.wav", randomBytes(5u << 20, 1)}}, {}}, &stats)) << command;
        EXPECT_EQ(stats.rewritten, 0) << command;
        // Dropping the take leaves over 4 MiB dead beside a small live entry, which passes both
        // limits and forces the rewrite that copies the streamed entry.
        ASSERT_TRUE(update(path, {{"-"}, {}, {}}, &stats)) << command;
        EXPECT_EQ(stats.rewritten, 1) << command;
        std::string output;
        EXPECT_TRUE(unzipTests(path, &output)) << command << "\n" << output;
        expectEntries(readArchive(readText(path)), {{"-", text}}, command);
    }
}

// Keeping a name requires an archive to take it from, so that update is refused and the text
// stays. With nothing to keep, the old content does not matter and is replaced.
TEST(ArchiveUpdate, NonArchiveIsReplacedOnlyWhenNothingIsKept) {
    TempDir dir;
    std::string path = dir.file("song.kivo");
    writeText(path, "plain text, not an archive, long enough to hold an end record");
    std::string before = readText(path);
    EXPECT_FALSE(update(path, {{"song.json"}, {{"view.json", "{}"}}, {}}, nullptr));
    EXPECT_EQ(readText(path), before);
    ArchiveFileStats stats;
    ASSERT_TRUE(update(path, {{}, {{"view.json", "{}"}}, {}}, &stats));
    EXPECT_EQ(stats.rewritten, 1);
    expectEntries(readArchive(readText(path)), {{"view.json", "{}"}}, "replaced");
}

// Makes writes past `limit` bytes of any file fail (as a full disk would) for the
// life of the object.
struct FileSizeLimit {
    // Holds the former limit and signal handler, both of which apply to the whole process, so the
    // object should live no longer than the call under test.
    rlimit saved;
    void (*savedHandler)(int);
    explicit FileSizeLimit(u64 limit) {
        getrlimit(RLIMIT_FSIZE, &saved);
        // Going past the limit raises SIGXFSZ, which would end the process. It is ignored before
        // the limit drops, so that the write returns an error instead.
        savedHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        // Lowers the soft limit and leaves the hard one, because an ordinary process may raise the
        // soft limit again but not the hard one.
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        // The limit goes back up before the handler returns, so no write can meet the low limit
        // with the signal active.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, savedHandler);
    }
};

// A failed update must leave the old archive byte for byte, whether it was appending to the file
// itself or writing a new one beside it.
TEST(ArchiveUpdate, FailureInTheMiddleLeavesTheOldFile) {
    TempDir dir;
    std::string path = dir.file("song.kivo");
    std::vector<Named> entries = {{"format.json", "{}"}, {"song.json", textBytes(5000)}};
    ASSERT_TRUE(update(path, {{}, entries, {}}, nullptr));
    std::string before = readText(path);
    // A name of 256 letters is refused, which makes an update fail at its second entry.
    std::string longName(256, 'n');

    struct Case {
        const char* what;
        Update u;
        u64 fileLimit;  // 0: none
        bool makeTemporaryFolder;
    } cases[] = {
        // The first added entry is written before the second is refused.
        {"in place, bad second entry", {{"format.json"}, {{"view.json", textBytes(3000)}, {longName, "x"}}, {}}, 0, false},
        {"rewrite, bad second entry", {{}, {{"view.json", textBytes(3000)}, {longName, "x"}}, {}}, 0, false},
        {"in place, disk full", {{"format.json"}, {{"take.wav", randomBytes(200000, 1)}}, {}}, before.size() + 1000, false},
        {"rewrite, disk full", {{}, {{"take.wav", randomBytes(200000, 1)}}, {}}, before.size() + 1000, false},
        {"rewrite, temporary file cannot be made", {{}, {{"view.json", "{}"}}, {}}, 0, true},
    };
    for (const Case& c : cases) {
        // A folder at the temporary name keeps the file from being created there.
        if (c.makeTemporaryFolder) mkdir((path + ".saving").c_str(), 0700);
        bool ok;
        {
            // The object lives just for the update, so the checks and later cases run without the
            // limit.
            FileSizeLimit limit(c.fileLimit ? c.fileLimit : RLIM_INFINITY);
            ok = update(path, c.u, nullptr);
        }
        EXPECT_FALSE(ok) << c.what;
        EXPECT_TRUE(readText(path) == before) << c.what << ": " << fileSize(path) << " bytes, was " << before.size();
        // No temporary file may stay behind; the folder that the test made itself must still be
        // there.
        EXPECT_EQ(exists(path + ".saving"), c.makeTemporaryFolder) << c.what;
        expectEntries(readArchive(readText(path)), entries, c.what);
        if (c.makeTemporaryFolder) rmdir((path + ".saving").c_str());
    }
}

// ---- a rewrite keeps the file's identity ----------------------------------------------

u32 modeOf(const std::string& path) {
    // Gives the permission bits together with the set-id and sticky bits, or 0 when the file
    // cannot be examined.
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? u32(st.st_mode) & 07777 : 0;
}

bool isSymlink(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, where stat would report on the file it points to.
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(ArchiveUpdate, RewriteKeepsTheFilesModeAndLinks) {
    TempDir dir;
    std::vector<Named> first = {{"song.json", textBytes(3000)}};
    std::vector<Named> second = {{"song.json", textBytes(4000)}, {"view.json", "{}"}};

    // The mode of the old file, whatever it is; a new file gets the usual one.
    const u32 modes[] = {0600, 0640, 0604};
    for (u32 mode : modes) {
        // The number goes into the name in decimal, so 0600 gives mode384.kivo; each mode gets its
        // own file.
        std::string path = dir.file("mode" + std::to_string(mode) + ".kivo");
        ASSERT_TRUE(update(path, {{}, first, {}}, nullptr));
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        // Nothing is kept, so this goes through a new file that replaces the old one. Without care
        // the mode would then come from the new file.
        ASSERT_TRUE(update(path, {{}, second, {}}, nullptr));
        EXPECT_EQ(modeOf(path), mode) << std::oct << mode;
        expectEntries(readArchive(readText(path)), second, "moded file");
    }
    // With the mask at 022, a new file's usual 0666 becomes 0644. The mask belongs to the process
    // and is put back right after the save.
    mode_t mask = umask(022);
    std::string fresh = dir.file("fresh.kivo");
    ASSERT_TRUE(update(fresh, {{}, first, {}}, nullptr));
    umask(mask);
    EXPECT_EQ(modeOf(fresh), 0644u);

    // A link at the path is saved through: it still points at its target,
    // which holds the new archive.
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
    std::string target = dir.file("real/song.kivo");
    std::string link = dir.file("link.kivo");
    ASSERT_TRUE(update(target, {{}, first, {}}, nullptr));
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Replacing the name given would turn the link into a plain file and leave the target with the
    // old song, so the save has to work on the target's own path.
    ASSERT_TRUE(update(link, {{}, second, {}}, nullptr));
    EXPECT_TRUE(isSymlink(link));
    expectEntries(readArchive(readText(target)), second, "link target");
    EXPECT_EQ(modeOf(target), 0600u);
    // The temporary file must be gone from both places where it could have been made, beside the
    // link and beside the target.
    EXPECT_FALSE(exists(link + ".saving"));
    EXPECT_FALSE(exists(target + ".saving"));
}

TEST(ArchiveUpdate, WhateverStandsAtTheTemporaryNameIsReplacedNotFollowed) {
    TempDir dir;
    std::string path = dir.file("song.kivo");
    std::string temporary = path + ".saving";
    std::vector<Named> entries = {{"song.json", textBytes(3000)}};
    std::string outside = dir.file("outside.txt");

    struct Case {
        const char* what;
        bool link;     // a link to `outside`, else a file left by a killed save
        bool hadFile;  // the path held a song before
    } cases[] = {
        {"killed save, new path", false, false},
        {"killed save, old file", false, true},
        {"planted link, new path", true, false},
        {"planted link, old file", true, true},
    };
    for (const Case& c : cases) {
        // Clears the song of the case before, so that each case starts with the path empty unless
        // it asks for a file.
        unlink(path.c_str());
        if (c.hadFile) {
            ASSERT_TRUE(update(path, {{}, {{"old.json", "{}"}}, {}}, nullptr));
        }
        writeText(outside, "keep me");
        if (c.link) {
            ASSERT_EQ(symlink(outside.c_str(), temporary.c_str()), 0) << c.what;
        } else {
            writeText(temporary, "half a save");
        }
        ASSERT_TRUE(update(path, {{}, entries, {}}, nullptr)) << c.what;
        expectEntries(readArchive(readText(path)), entries, c.what);
        // If a link at the temporary name were written through and then renamed, the song's path
        // would end up being that link.
        EXPECT_FALSE(isSymlink(path)) << c.what;
        EXPECT_FALSE(exists(temporary)) << c.what;
        // The check above follows links and would miss one with no target, so the link itself is
        // looked for too.
        EXPECT_FALSE(isSymlink(temporary)) << c.what;
        // Opening the temporary name without removing the link first would have overwritten this
        // file.
        EXPECT_EQ(readText(outside), "keep me") << c.what;
    }
}

// A save killed midway leaves "<path>.saving": opening the song removes it,
// unless a live save holds it, and never follows or removes anything but a
// plain file there.
TEST(ArchiveUpdate, AStaleTemporaryFileIsRemovedAndALiveOneKept) {
    TempDir dir;
    std::string song = dir.file("song.kivo"), saving = song + ".saving";
    struct Case {
        const char* what;
        // A plain function pointer: the lambdas below capture nothing, so the paths reach them as
        // arguments.
        void (*make)(const std::string& saving, const std::string& folder);
        bool held;     // a live save holds the file
        bool removed;
    };
    const Case kCases[] = {
        {"a stale file", [](const std::string& s, const std::string&) { writeText(s, std::string(4096, 'z')); },
         false, true},
        {"a file a live save holds", [](const std::string& s, const std::string&) { writeText(s, "being written"); },
         true, false},
        {"a link to another file",
         [](const std::string& s, const std::string& folder) {
             writeText(folder + "/victim", "keep me");
             ASSERT_EQ(symlink((folder + "/victim").c_str(), s.c_str()), 0);
         },
         false, false},
        {"a folder", [](const std::string& s, const std::string&) { ASSERT_EQ(mkdir(s.c_str(), 0700), 0); }, false,
         false},
    };
    for (const Case& c : kCases) {
        c.make(saving, dir.path);
        int holder = -1;
        if (c.held) {
            // An flock belongs to the opened file, not to the process. A second open in the same
            // test therefore meets this lock just as it would meet one from another program.
            holder = open(saving.c_str(), O_RDONLY);
            ASSERT_EQ(flock(holder, LOCK_EX), 0);
        }
        EXPECT_EQ(archiveRemoveStaleTemporary(song.c_str()), c.removed) << c.what;
        struct stat st;
        // Uses lstat, so a link that stayed in place is seen as itself and not as its target.
        EXPECT_EQ(lstat(saving.c_str(), &st) == 0, !c.removed) << c.what;
        // Closing the descriptor also drops the lock.
        if (holder >= 0) close(holder);
        // Whatever is left is a file, a link or a folder; the first call removes the former two,
        // the second the folder, and the one that does not apply fails without effect.
        unlink(saving.c_str());
        rmdir(saving.c_str());
    }
    // The link case must have left its target alone as well as the link.
    EXPECT_EQ(readText(dir.file("victim")), "keep me");
    // A save after a stale file still writes the song whole.
    writeText(saving, "stale");
    ASSERT_TRUE(update(song, Update{{}, {{"a.txt", "fresh"}}, {}}, nullptr));
    // The save used up the stale file, so there is nothing left to remove and the answer is false.
    EXPECT_FALSE(archiveRemoveStaleTemporary(song.c_str()));
    EXPECT_FALSE(exists(saving));
}

// The limit is the same as for writing in memory. The refusal must leave neither the song nor a
// temporary file, and one entry fewer goes through.
TEST(ArchiveUpdate, EntryCountLimit) {
    TempDir dir;
    std::vector<std::string> names;
    for (u32 i = 0; i < 65535; ++i) names.push_back("e" + std::to_string(i));
    Update u;
    for (const std::string& name : names) u.added.push_back({name, ""});
    std::string path = dir.file("many.kivo");
    EXPECT_FALSE(update(path, u, nullptr));
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(path + ".saving"));
    u.added.pop_back();
    ArchiveFileStats stats;
    EXPECT_TRUE(update(path, u, &stats));
    EXPECT_EQ(stats.fileSize, fileSize(path));
}

TEST(ArchiveUpdate, Put16AppendsLittleEndian) {
    Array<u8> bytes;
    bytes.init(nullptr);
    // Only the low 16 bits are written, low byte first: 0x5678 becomes 0x78, 0x56, and the upper
    // half is dropped.
    put16(&bytes, 0x12345678);
    ASSERT_EQ(bytes.count, 2u);
    EXPECT_EQ(bytes[0], 0x78);
    EXPECT_EQ(bytes[1], 0x56);
    bytes.release();
}

}  // namespace
}  // namespace vx
