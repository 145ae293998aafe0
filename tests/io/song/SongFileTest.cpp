#include "core/io/song/SongFile.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/Files.h"
#include "tests/io/song/SongFixture.h"
#include "tests/io/song/SongTestSupport.h"

namespace vx {
namespace {

using test::entryNames;
using test::entryText;
using test::kFormatV2;
using test::LiveCheck;
using test::NamedText;
using test::OpenedSong;
using test::savedBytes;
using test::songFileOf;
using test::TempDir;
using test::zipOf;

std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

// --- Result codes ------------------------------------------------------------------------

struct OpenCase {
    const char* what;
    std::string bytes;
    u8 result;
    u32 formatVersion;  // 77: left as it was (the archive did not open)
};

std::string truncatedSongFile() {
    std::string whole = songFileOf("{\"ppq\": 960}");
    return whole.substr(0, whole.size() - 30);
}

TEST(SongFileOpen, ResultCodes) {
    const OpenCase cases[] = {
        {"not a zip", "just some text that is no archive at all, long enough to look", 1, 77},
        {"empty", "", 1, 77},
        {"zip without format.json", zipOf({{"song.json", "{}"}}), 2, 0},
        {"format.json not json", zipOf({{"format.json", "{"}, {"song.json", "{}"}}), 2, 0},
        {"another format", songFileOf("{}", "{\"format\": \"other\", \"version\": 2}"), 2, 2},
        {"no song.json", zipOf({{"format.json", kFormatV2}}), 2, 2},
        {"newer version", songFileOf("{}", "{\"format\": \"kivo-json\", \"version\": 3}"), 3, 3},
        {"negative version", songFileOf("{}", "{\"format\": \"kivo-json\", \"version\": -4}"), 0, 0},
        {"version 0", songFileOf("{}", "{\"format\": \"kivo-json\", \"version\": 0}"), 0, 0},
        {"version absent", songFileOf("{}", "{\"format\": \"kivo-json\"}"), 0, 0},
        {"version 1", songFileOf("{}", "{\"format\": \"kivo-json\", \"version\": 1}"), 0, 1},
        {"song.json an array", songFileOf("[]"), 4, 2},
        {"ppq 480", songFileOf("{\"ppq\": 480}"), 4, 2},
        {"song.json not json", songFileOf("{\"ppq\": 960"), 4, 2},
        {"truncated archive", truncatedSongFile(), 4, 77},
        {"ppq 960", songFileOf("{\"ppq\": 960}"), 0, 2},
    };
    for (const OpenCase& c : cases) {
        OpenedSong song;
        song.extras.formatVersion = 77;
        u8 got = song.open(c.bytes);
        EXPECT_EQ(got, c.result) << c.what;
        EXPECT_EQ(song.extras.formatVersion, c.formatVersion) << c.what;
    }
}

TEST(SongFileOpen, RefusedFileLeavesDocumentAndExtrasAlone) {
    Document fresh;
    fresh.init(nullptr);
    OpenedSong song;
    ASSERT_TRUE(song.extras.setEntry("references/index.json", "[]", 2));
    song.extras.hasView = 1;
    song.extras.skipped = 5;
    // A song.json that would change the document, behind a newer format.
    std::string bytes = songFileOf("{\"ppq\": 960, \"tempo\": [{\"tick\": 0, \"bpm\": 90}]}",
                                   "{\"format\": \"kivo-json\", \"version\": 9}");
    EXPECT_EQ(song.open(bytes), kOpenTooNew);
    EXPECT_EQ(song.doc.hash(), fresh.hash());
    EXPECT_EQ(song.doc.revision, fresh.revision);
    EXPECT_EQ(song.extras.stash.count, 1u);
    EXPECT_EQ(song.extras.hasView, 1);
    EXPECT_EQ(song.extras.skipped, 5u);
    fresh.destroy();
}

// A song.json entry that is listed but whose data is damaged makes the file
// damaged, not some other kind of file.
TEST(SongFileOpen, SongEntryThatCannotBeInflatedIsDamaged) {
    std::string song = "{\"ppq\": 960, \"keys\": []}";
    std::string bytes = songFileOf(song);
    size_t at = bytes.find(song);
    ASSERT_NE(at, std::string::npos);  // small texts are stored
    bytes[at + 3] = 'X';               // the CRC no longer matches
    OpenedSong opened(bytes);
    EXPECT_EQ(opened.result, kOpenDamaged);
}

// --- Saving ------------------------------------------------------------------------------------

TEST(SongFileSave, FormatEntry) {
    Document doc;
    doc.init(nullptr);
    std::string bytes = savedBytes(doc);
    std::string format = entryText(bytes, "format.json");
    size_t at = format.find("\"createdAt\": \"");
    ASSERT_NE(at, std::string::npos) << format;
    std::string createdAt = format.substr(at + 14, format.find('"', at + 14) - at - 14);
    EXPECT_EQ(createdAt.size(), 20u) << createdAt;
    EXPECT_EQ(createdAt.back(), 'Z') << createdAt;
    EXPECT_EQ(format, "{\n  \"format\": \"kivo-json\",\n  \"version\": 2,\n  \"createdAt\": \"" + createdAt + "\"\n}\n");
    doc.destroy();
}

TEST(SongFileSave, EntriesInOrder) {
    Document doc;
    doc.init(nullptr);
    ProjectExtras extras;
    extras.init(nullptr);
    ASSERT_TRUE(extras.setEntry("assistant/threads.json", "[1]", 3));
    ASSERT_TRUE(extras.setEntry("song.json", "{}", 2));
    ASSERT_TRUE(extras.setEntry("sheets/3.pdf", "%PDF", 4));
    ASSERT_TRUE(extras.setEntry("references/index.json", "old", 3));
    ASSERT_TRUE(extras.setEntry("zz/later.bin", "", 0));
    ViewState view = {};
    view.scrollTick = 1920;
    std::string bytes = savedBytes(doc, &view, &extras,
                                   {{"thumbnail.png", "PNG"}, {"references/index.json", "new"}});
    EXPECT_EQ(join(entryNames(bytes)),
              "format.json song.json view.json thumbnail.png references/index.json assistant/threads.json "
              "zz/later.bin");
    // The caller's entry wins; the stash keeps its own bytes.
    EXPECT_EQ(entryText(bytes, "references/index.json"), "new");
    EXPECT_EQ(std::string(static_cast<const char*>(extras.entry("references/index.json")->bytes), 3), "old");
    // The stash's "song.json" never replaces the song.
    EXPECT_NE(entryText(bytes, "song.json"), "{}");

    if (test::haveProgram("unzip")) {
        TempDir dir;
        test::writeText(dir.file("song.kivo"), bytes);
        std::string listing;
        ASSERT_EQ(test::runCommand("unzip -Z1 '" + dir.file("song.kivo") + "'", &listing), 0);
        EXPECT_EQ(listing,
                  "format.json\nsong.json\nview.json\nthumbnail.png\nreferences/index.json\n"
                  "assistant/threads.json\nzz/later.bin\n");
    }
    extras.destroy();
    doc.destroy();
}

TEST(SongFileSave, NoViewNoControls) {
    Document doc;
    doc.init(nullptr);
    std::string bytes = savedBytes(doc);
    EXPECT_EQ(join(entryNames(bytes)), "format.json song.json");
    OpenedSong opened;
    opened.extras.hasView = 1;
    ASSERT_EQ(opened.open(bytes), kOpenLoaded);
    EXPECT_EQ(opened.extras.hasView, 0);

    ViewState view = {};
    view.pixelsPerTick = 0.125;
    view.scrollY = 33.5f;
    OpenedSong withView(savedBytes(doc, &view));
    ASSERT_EQ(withView.result, kOpenLoaded);
    EXPECT_EQ(withView.extras.hasView, 1);
    EXPECT_EQ(withView.extras.view.pixelsPerTick, 0.125);
    EXPECT_EQ(withView.extras.view.scrollY, 33.5f);
    doc.destroy();
}

// --- Extras ------------------------------------------------------------------------------------

TEST(ProjectExtras, SetEntry) {
    LiveCheck live;
    {
        ProjectExtras extras;
        extras.init(nullptr);
        ASSERT_TRUE(extras.setEntry("a.json", "1", 1));
        ASSERT_TRUE(extras.setEntry("b.json", "2", 1));
        ASSERT_TRUE(extras.setEntry("a.json", "333", 3));
        ASSERT_EQ(extras.stash.count, 2u);
        EXPECT_STREQ(extras.stash[0].name, "a.json");
        EXPECT_EQ(extras.stash[0].size, 3u);
        EXPECT_EQ(std::memcmp(extras.stash[0].bytes, "333", 3), 0);
        EXPECT_TRUE(extras.setEntry("empty", nullptr, 0));

        std::string name255(255, 'n');
        std::string name256(256, 'n');
        EXPECT_TRUE(extras.setEntry(name255.c_str(), "x", 1));
        EXPECT_FALSE(extras.setEntry(name256.c_str(), "x", 1));
        EXPECT_EQ(extras.stash.count, 4u);
        // Every byte after the name is zero.
        const StashedEntry& e = extras.stash[1];
        for (u32 i = std::strlen(e.name); i < sizeof e.name; ++i) ASSERT_EQ(e.name[i], 0);
        extras.destroy();
    }
    live.expectNoLeak();
}

TEST(ProjectExtras, FailedCopyLeavesStash) {
    test::FailingAllocator failing(1);
    ProjectExtras extras;
    extras.init(failing.get());
    EXPECT_FALSE(extras.setEntry("a.json", "1", 1));
    EXPECT_EQ(extras.stash.count, 0u);
    extras.destroy();
    EXPECT_EQ(failing.liveBlocks, 0);
}

TEST(ProjectExtras, ManagedNames) {
    const struct {
        const char* name;
        bool managed;
    } cases[] = {
        {"format.json", true},     {"song.json", true},          {"view.json", true},
        {"thumbnail.png", true},   {"controls.json", true},      {"impulses/1.f32", true},
        {"captures/2.nam", true},  {"fonts/3.glyphs", true},     {"sheets/4/1.png", true},
        {"plugins/5.state", true}, {"takes/x.wav", true},        {"Song.json", false},
        {"sheets", false},         {"references/index.json", false}, {"songs.json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(managed(c.name), c.managed) << c.name;
}

// Entries the song does not rebuild travel through open and save unchanged;
// managed ones are dropped on open.
TEST(ProjectExtras, StashTravelsThroughOpenAndSave) {
    LiveCheck live;
    {
        std::string bytes = zipOf({{"format.json", kFormatV2},
                                   {"song.json", "{\"ppq\": 960}"},
                                   {"thumbnail.png", "PNG"},
                                   {"references/index.json", "{\"refs\": []}"},
                                   {"takes/a.wav", "RIFF"},
                                   {"assistant/1.json", "thread"}});
        OpenedSong opened;
        ASSERT_TRUE(opened.extras.setEntry("gone.json", "x", 1));
        ASSERT_EQ(opened.open(bytes), kOpenLoaded);
        ASSERT_EQ(opened.extras.stash.count, 2u);
        EXPECT_STREQ(opened.extras.stash[0].name, "references/index.json");
        EXPECT_STREQ(opened.extras.stash[1].name, "assistant/1.json");

        std::string again = savedBytes(opened.doc, nullptr, &opened.extras);
        EXPECT_EQ(join(entryNames(again)), "format.json song.json references/index.json assistant/1.json");
        EXPECT_EQ(entryText(again, "assistant/1.json"), "thread");
    }
    live.expectNoLeak();
}

TEST(ProjectExtras, LongEntryNameIsCut) {
    std::string longName = "notes/" + std::string(300, 'a');
    OpenedSong opened(zipOf({{"format.json", kFormatV2}, {"song.json", "{}"}, {longName, "x"}}));
    ASSERT_EQ(opened.result, kOpenLoaded);
    ASSERT_EQ(opened.extras.stash.count, 1u);
    EXPECT_EQ(std::string(opened.extras.stash[0].name), longName.substr(0, 255));
}

// --- Saving a file ------------------------------------------------------------------------------

TEST(SongFileSave, SaveToFileAndOpen) {
    TempDir dir;
    std::string path = dir.file("song.kivo");
    Document doc;
    doc.init(nullptr);
    test::generateSong(doc, 200);
    ASSERT_TRUE(saveProjectFile(path.c_str(), doc, nullptr, nullptr, nullptr, 0, nullptr));
    OpenedSong opened(test::readText(path));
    EXPECT_EQ(opened.result, kOpenLoaded);
    EXPECT_FALSE(fileExists((path + ".saving").c_str()));
    doc.destroy();
}

// A save that fails part way leaves the old file whole and openable.
TEST(SongFileSave, FailedSaveKeepsOldFile) {
    TempDir dir;
    std::string path = dir.file("song.kivo");
    Document old;
    old.init(nullptr);
    old.setLoop(0, 960, true);
    ASSERT_TRUE(saveProjectFile(path.c_str(), old, nullptr, nullptr, nullptr, 0, nullptr));
    std::string before = test::readText(path);

    Document bigger;
    bigger.init(nullptr);
    test::generateSong(bigger, 3000);

    // The temporary name is taken by a folder.
    ASSERT_EQ(mkdir((path + ".saving").c_str(), 0755), 0);
    EXPECT_FALSE(saveProjectFile(path.c_str(), bigger, nullptr, nullptr, nullptr, 0, nullptr));
    rmdir((path + ".saving").c_str());
    EXPECT_EQ(test::readText(path), before);

    // Writing stops at a file size limit in the middle of the archive.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool saved = saveProjectFile(path.c_str(), bigger, nullptr, nullptr, nullptr, 0, nullptr);
        _exit(saved ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save should have failed";
    EXPECT_EQ(test::readText(path), before);
    EXPECT_FALSE(fileExists((path + ".saving").c_str()));
    OpenedSong reopened(before);
    EXPECT_EQ(reopened.result, kOpenLoaded);
    EXPECT_EQ(reopened.doc.loop.end, 960);

    bigger.destroy();
    old.destroy();
}

TEST(SongFileSave, NothingLeaks) {
    LiveCheck live;
    {
        Document doc;
        doc.init(nullptr);
        test::generateSong(doc, 500);
        ProjectExtras extras;
        extras.init(nullptr);
        extras.setEntry("references/index.json", "[]", 2);
        ViewState view = {};
        std::string bytes = savedBytes(doc, &view, &extras, {{"thumbnail.png", "PNG"}});
        OpenedSong opened(bytes);
        EXPECT_EQ(opened.result, kOpenLoaded);
        extras.destroy();
        doc.destroy();
    }
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
