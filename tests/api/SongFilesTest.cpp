// Song files, sound banks and hooks through the C interface.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/agent/proposals/AgentThread.h"
#include "core/agent/session/MeasureBank.h"
#include "core/agent/references/References.h"
#include "core/api/Hooks.h"
#include "core/api/VxDocument.h"
#include "core/audio/instruments/TsfBank.h"
#include "core/io/Archive.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

struct DocumentDeleter {
    // `unique_ptr` calls this only for a pointer that is not null, so a `DocPtr` from a failed
    // open needs no care.
    void operator()(VXDocument* doc) const { vx_document_destroy(doc); }
};
using DocPtr = std::unique_ptr<VXDocument, DocumentDeleter>;

std::string songId(VXDocument* doc) {
    // Room for 36 characters and the terminating zero.
    char id[37];
    vx_document_song_id(doc, id);
    return id;
}

// Copies the saved bytes into a string and frees the library's buffer, so tests can keep, cut and
// compare them without owning anything. A failed save is reported but does not stop the test.
std::string saveBytes(VXDocument* doc, const VXArchiveEntry* entries = nullptr, u32 count = 0) {
    void* bytes = nullptr;
    u64 length = 0;
    EXPECT_EQ(vx_project_save(doc, nullptr, entries, count, &bytes, &length), 1);
    std::string out(static_cast<const char*>(bytes), length);
    vx_project_free(bytes);
    return out;
}

// Passes the outs through as they are, so a null default also exercises an open whose caller wants
// neither value.
DocPtr openBytes(const std::string& bytes, int* result = nullptr, int* dropped = nullptr) {
    return DocPtr(vx_project_open(bytes.data(), bytes.size(), result, dropped));
}

// A song file of the given members, written by the archive writer.
std::string archiveOf(std::initializer_list<std::pair<const char*, std::string>> members) {
    std::vector<ArchiveInput> inputs;
    // The inputs only point at the names and strings of the braced list, which lives until the
    // full call ends, long enough for the write below.
    for (const auto& m : members) inputs.push_back({m.first, m.second.data(), m.second.size()});
    void* bytes = nullptr;
    u64 size = 0;
    EXPECT_TRUE(archiveWrite(inputs.data(), u32(inputs.size()), nullptr, &bytes, &size, 0));
    std::string out(static_cast<const char*>(bytes), size);
    archiveFree(nullptr, bytes);
    return out;
}

TEST(SongFiles, SavedSongOpensWithItsIdAndNoHistory) {
    DocPtr made(vx_document_create_template(5));
    ASSERT_NE(made, nullptr);
    // The inner call runs first and gives the track the voice is added to.
    vx_add_voice(made.get(), vx_add_track(made.get(), "Lead", 0));  // outside the history
    std::string bytes = saveBytes(made.get());
    // Neither value is one the test expects, so outs that were not written show up in the checks.
    int result = -1, dropped = -1;
    DocPtr opened = openBytes(bytes, &result, &dropped);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(result, VX_OPEN_LOADED);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(songId(opened.get()), songId(made.get()));
    EXPECT_EQ(opened->editor.history.undoStack.count, 0u);
    EXPECT_TRUE(opened->opened);
    EXPECT_EQ(opened->openedHash, opened->document.hash());
    // With the line above this ties three hashes together: the one noted at opening, the opened
    // song's own, and that of the song it was saved from.
    EXPECT_EQ(opened->openedHash, made->document.hash());
    // The revision noted at opening equals the current one, so opening does not leave the song
    // looking edited.
    EXPECT_EQ(opened->openedRevision, opened->document.revision);
    EXPECT_EQ(opened->agent, nullptr);  // made on first use
    EXPECT_EQ(opened->document.tracks.count, 1u);

    // A template song with a history cleared after building opens the same.
    DocPtr chart(vx_document_create_template(6));
    DocPtr reopened = openBytes(saveBytes(chart.get()));
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->document.hash(), chart->document.hash());
    EXPECT_EQ(reopened->document.smartParts.count, 3u);
}

TEST(SongFiles, BytesThatAreNoSongGiveNullAndAReason) {
    DocPtr song(vx_document_create_template(0));
    std::string good = saveBytes(song.get());
    // Each row is opened twice, with outs and without. The last row is half of a good file: a ZIP
    // archive keeps its directory at the end, so the cut loses it while the start still looks like
    // an archive, and the answer must be damaged rather than not a ZIP.
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"empty", "", VX_OPEN_NOT_ZIP},
        {"text", "not a song file at all", VX_OPEN_NOT_ZIP},
        {"zip without format.json", archiveOf({{"readme.txt", "hi"}}), VX_OPEN_NOT_SONG},
        {"too new", archiveOf({{"format.json", "{\"format\": \"kivo-json\", \"version\": 999}"}, {"song.json", "{}"}}),
         VX_OPEN_TOO_NEW},
        {"cut short", good.substr(0, good.size() / 2), VX_OPEN_DAMAGED},
    };
    for (const Case& c : cases) {
        int result = -1, dropped = -1;
        EXPECT_EQ(openBytes(c.bytes, &result, &dropped), nullptr) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(openBytes(c.bytes), nullptr) << c.what;  // outs may be null
    }
    // Null bytes with null outs: the call has nowhere to give a reason and must still return null.
    EXPECT_EQ(vx_project_open(nullptr, 0, nullptr, nullptr), nullptr);
}

TEST(SongFiles, CallerEntriesTravelWithTheSong) {
    DocPtr song(vx_document_create_template(0));
    // The hex escape ends at the P, which is no hex digit, so the first byte is 0x89. As that byte
    // is not ASCII, the comparison below also shows that members are kept as raw bytes.
    const char thumb[] = "\x89PNG not really";
    // The second entry has size 0 and a pointer that is not null; it must be stored as an empty
    // member, not dropped.
    VXArchiveEntry entries[] = {{"thumbnail.png", thumb, sizeof thumb - 1}, {"notes/empty.txt", "", 0}};
    std::string saved = saveBytes(song.get(), entries, 2);
    ArchiveReader reader = {};
    ASSERT_TRUE(reader.open(saved.data(), saved.size(), nullptr));
    u64 size = 0;
    // The extracted bytes belong to the caller and go back through `archiveFree`; their length
    // comes only through `size`.
    void* member = reader.extract("thumbnail.png", &size);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(member), size), std::string(thumb, sizeof thumb - 1));
    archiveFree(nullptr, member);
    reader.close();
    // The application's own members are carried over by the next open.
    DocPtr opened = openBytes(saved);
    ASSERT_NE(opened, nullptr);
    // Fatal, so that the next line can read through the entry. An empty member must be found with
    // size 0, which differs from not being found.
    ASSERT_NE(opened->extras.entry("notes/empty.txt"), nullptr);
    EXPECT_EQ(opened->extras.entry("notes/empty.txt")->size, 0u);

    // A view's state goes into "view.json"; without one there is none.
    EXPECT_EQ(opened->extras.hasView, 0);
    // Built by hand with just the parts set here: the session of the song being saved, a caret
    // position to recognise later, and an initialised `expanded`.
    VXView view = {};
    view.view.session = &song->session;
    view.view.shown.caretTick = 7680;
    view.view.expanded.init(nullptr);
    void* bytes = nullptr;
    u64 length = 0;
    ASSERT_EQ(vx_project_save(song.get(), &view, nullptr, 0, &bytes, &length), 1);
    DocPtr viewed(vx_project_open(bytes, length, nullptr, nullptr));
    vx_project_free(bytes);
    ASSERT_NE(viewed, nullptr);
    EXPECT_EQ(viewed->extras.hasView, 1);
    EXPECT_EQ(viewed->extras.view.caretTick, 7680);

    // From here each call has one thing wrong: no document, a count of 1 without entries, an entry
    // without a name, 4 bytes promised behind a null pointer, and no place for the result. Each
    // must return 0.
    EXPECT_EQ(vx_project_save(nullptr, nullptr, nullptr, 0, &bytes, &length), 0);
    EXPECT_EQ(vx_project_save(song.get(), nullptr, nullptr, 1, &bytes, &length), 0);
    VXArchiveEntry unnamed = {nullptr, "x", 1};
    VXArchiveEntry noBytes = {"x.bin", nullptr, 4};
    EXPECT_EQ(vx_project_save(song.get(), nullptr, &unnamed, 1, &bytes, &length), 0);
    EXPECT_EQ(vx_project_save(song.get(), nullptr, &noBytes, 1, &bytes, &length), 0);
    EXPECT_EQ(vx_project_save(song.get(), nullptr, nullptr, 0, nullptr, &length), 0);
    // Freeing null has to be allowed, so a caller can free after a refused save without a check.
    vx_project_free(nullptr);
}

TEST(SongFiles, SaveToFileUpdatesItInPlace) {
    test::TempDir dir;
    std::string path = dir.file("song.kivo");
    DocPtr song(vx_document_create_template(1));
    ASSERT_EQ(vx_project_save_file(song.get(), nullptr, nullptr, 0, path.c_str()), 1);
    std::string first = test::readText(path);
    DocPtr opened = openBytes(first);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->document.tracks.count, 3u);

    // Changes the opened copy, so the second save to the same path has something new to show:
    // reading 133 back proves the file was updated.
    vx_set_tempo(opened.get(), 0, 133);
    ASSERT_EQ(vx_project_save_file(opened.get(), nullptr, nullptr, 0, path.c_str()), 1);
    DocPtr again = openBytes(test::readText(path));
    ASSERT_NE(again, nullptr);
    EXPECT_DOUBLE_EQ(again->document.tempo.bpmAt(0), 133);
    // The id has come through two saves and two opens by now.
    EXPECT_EQ(songId(again.get()), songId(song.get()));

    // Refused at once, the file untouched.
    std::string before = test::readText(path);
    EXPECT_EQ(vx_project_save_file(opened.get(), nullptr, nullptr, 0, ""), 0);
    EXPECT_EQ(vx_project_save_file(opened.get(), nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(vx_project_save_file(nullptr, nullptr, nullptr, 0, path.c_str()), 0);
    // Compared after all three refusals, so none of them may have touched the file that the
    // earlier saves left at `path`.
    EXPECT_EQ(test::readText(path), before);
}

// A recorded take of `frames` stereo frames, played by an audio clip.
u32 addTake(Document& doc, const char* take, u32 frames) {
    // The source is made first and filled afterwards; its id links the clip content to the samples
    // and is what the caller looks up after reopening.
    u32 id = doc.media.addPlaceholder("take", "");
    MediaSource* m = doc.media.find(id);
    std::snprintf(m->take, sizeof m->take, "%s", take);
    m->takeInSong = 1;
    // Two floats per frame, left and right interleaved.
    std::vector<f32> samples(2 * frames);
    // A ramp that starts again every 100 frames, the same on both sides, from 0 to 0.495: frame
    // 150 gives 50 / 200 = 0.25.
    for (u32 i = 0; i < frames; ++i) samples[2 * i] = samples[2 * i + 1] = f32(i % 100) / 200.0f;
    EXPECT_TRUE(doc.media.attach(id, samples.data(), frames, 2, 44100.0));
    u32 audio = doc.tracks.push(doc.makeAudioTrack("Take"))->id;
    u32 content = doc.addClipContent(audio, 3840);
    // Ties the clip content to the take; the instance added next places that content at tick 0 in
    // a new voice.
    doc.content(content)->source = id;
    doc.addClipInstance(doc.addVoice(audio), content, 0);
    return id;
}

// The raw bytes of a member as the archive file stores them (local header and
// data), found through the reader's directory; "" when absent.
std::string storedMember(const std::string& file, const char* name) {
    // Extracts the member, then searches the whole file for the same bytes. The answer is
    // "offset:size" as text, so 8 bytes found at offset 60 give "60:8", and two saves can be
    // compared by position. A compressed member does not appear as it is and also gives "".
    ArchiveReader reader = {};
    if (!reader.open(file.data(), file.size(), nullptr)) return "";
    u64 size = 0;
    void* bytes = reader.extract(name, &size);
    std::string data = bytes ? std::string(static_cast<const char*>(bytes), size) : "";
    archiveFree(nullptr, bytes);
    reader.close();
    // Needed before the search, because `find` with an empty string matches at 0 and an absent
    // member would seem to be present.
    if (data.empty()) return "";
    // Stored members hold their bytes as they are: find them in the file.
    size_t at = file.find(data);
    return at == std::string::npos ? "" : std::to_string(at) + ":" + std::to_string(data.size());
}

TEST(SongFiles, TakesTravelInTheFileAndStoredOnesStayPut) {
    constexpr const char* kTake = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const std::string member = std::string("takes/") + kTake + ".wav";
    test::TempDir dir;
    std::string path = dir.file("song.kivo");
    DocPtr song(vx_document_create_template(0));
    u32 media = addTake(song->document, kTake, 2000);
    ASSERT_EQ(vx_project_save_file(song.get(), nullptr, nullptr, 0, path.c_str()), 1);
    std::string first = test::readText(path);
    std::string where = storedMember(first, member.c_str());
    // Empty would mean absent or compressed. It has to be ruled out here, since the later
    // comparison would also succeed with "" on both sides.
    ASSERT_NE(where, "") << "the take is stored uncompressed in the file";

    // Opened again, the take has its samples back.
    DocPtr opened = openBytes(first);
    ASSERT_NE(opened, nullptr);
    const MediaSource* back = opened->document.media.find(media);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->frames, 2000u);

    // A later save names the stored take and leaves its bytes where they are.
    // (A new track makes "song.json" longer, so a rewritten file would move it.)
    vx_set_tempo(opened.get(), 0, 101);
    vx_add_voice(opened.get(), vx_add_track(opened.get(), "Rhythm", 0));
    ASSERT_EQ(vx_project_save_file(opened.get(), nullptr, nullptr, 0, path.c_str()), 1);
    std::string second = test::readText(path);
    // Offset and size must both be unchanged, while the tempo and track checks make sure the
    // second save did write new content.
    EXPECT_EQ(storedMember(second, member.c_str()), where);
    // 30 bytes is the length of the fixed part of a ZIP local header, so the beginning of the file
    // must be the same after the second save.
    EXPECT_EQ(second.compare(0, 30, first, 0, 30), 0);
    DocPtr again = openBytes(second);
    ASSERT_NE(again, nullptr);
    EXPECT_DOUBLE_EQ(again->document.tempo.bpmAt(0), 101);
    ASSERT_NE(again->document.media.find(media), nullptr);
    EXPECT_EQ(again->document.media.find(media)->frames, 2000u);
}

// Makes writes past `limit` bytes of any file fail, as a full disk would.
struct FileSizeLimit {
    // The limit and the signal handler belong to the whole process, so both are kept here for the
    // destructor to put back.
    rlimit saved;
    void (*savedHandler)(int);
    explicit FileSizeLimit(u64 limit) {
        getrlimit(RLIMIT_FSIZE, &saved);
        // Set before the limit is lowered: by default SIGXFSZ ends the process, and only when it
        // is ignored does a write past the limit return an error that the save can handle.
        savedHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        // Only the soft limit is lowered. A process without privileges may raise that again up to
        // the hard limit, which is what the destructor relies on.
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        // The reverse order of the constructor: the signal stays ignored until the old limit is
        // back.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, savedHandler);
    }
};

TEST(SongFiles, FailedSaveLeavesTheFileAsItWas) {
    test::TempDir dir;
    std::string path = dir.file("song.kivo");
    DocPtr song(vx_document_create_template(0));
    ASSERT_EQ(vx_project_save_file(song.get(), nullptr, nullptr, 0, path.c_str()), 1);
    std::string before = test::readText(path);
    // A large member makes the new file bigger than the limit allows.
    std::string big(400000, '\0');
    // Scrambled bytes, so that compression could not bring the member under the limit. The cast
    // keeps the low 8 bits: for i = 1, 2654435761 >> 13 is 324027, which leaves 187.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
    VXArchiveEntry bigEntry = {"take.wav", big.data(), big.size()};
    // Used below as if it were a folder, so the path "plain/song.kivo" cannot be opened.
    test::writeText(dir.file("plain"), "a file, not a folder");

    struct Case {
        const char* what;
        std::string path;
        u64 fileLimit;  // 0: none
        bool savingFolder;
        bool fileStays;  // the file at path exists and must stay byte for byte
    } cases[] = {
        {"disk full", path, before.size() + 1000, false, true},
        {"temporary file cannot be made", path, 0, true, true},
        {"folder is a file", dir.file("plain/song.kivo"), 0, false, false},
        {"folder gone", dir.file("gone/song.kivo"), 0, false, false},
    };
    for (const Case& c : cases) {
        // A folder takes the name of the target plus ".saving", so no file can be made under that
        // name.
        if (c.savingFolder) mkdir((c.path + ".saving").c_str(), 0700);
        int saved;
        {
            // The inner braces end the limit before the checks, so reading the file and printing
            // failures run under the old one. Rows with 0 ask for no limit.
            FileSizeLimit limit(c.fileLimit ? c.fileLimit : RLIM_INFINITY);
            saved = vx_project_save_file(song.get(), nullptr, &bigEntry, 1, c.path.c_str());
        }
        EXPECT_EQ(saved, 0) << c.what;
        // A plain comparison inside EXPECT_TRUE keeps a failure from printing two binary files.
        if (c.fileStays) EXPECT_TRUE(test::readText(c.path) == before) << c.what;
        else EXPECT_NE(access(c.path.c_str(), F_OK), 0) << c.what;
        // Taken away again so the folder does not stand in the way of a later case with the same
        // path.
        if (c.savingFolder) rmdir((c.path + ".saving").c_str());
    }
    // After all the cases the file at `path` must still open as the song first saved there.
    DocPtr still = openBytes(test::readText(path));
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(songId(still.get()), songId(song.get()));
}

TEST(SongFiles, SnapshotOwnsCopiesOfEveryMember) {
    DocPtr song(vx_document_create_template(6));
    // Started after the song is made, so the song's own memory stays out of the count and only
    // what the block below allocates has to be given back.
    test::LiveCheck live;
    {
        VXProjectSnapshot snapshot;
        snapshot.init();
        VXArchiveEntry entry = {"empty.bin", "", 0};
        // No outs for bytes are passed; the members go into the snapshot instead, which then has
        // to be destroyed by hand.
        ASSERT_TRUE(saveDocument(song.get(), nullptr, &entry, 1, nullptr, nullptr, nullptr, &snapshot));
        std::string names;
        for (const ArchiveInput& in : snapshot.entries) names += std::string(in.name) + " ";
        // `rfind` with position 0 tests only the start of the string, so the two members must come
        // first and in this order.
        EXPECT_EQ(names.rfind("format.json song.json ", 0), 0u) << names;
        EXPECT_NE(names.find("empty.bin "), std::string::npos) << names;
        // The members written out open as the song.
        void* bytes = nullptr;
        u64 size = 0;
        // The snapshot's entries go straight to the archive writer, which shows that they are
        // complete without the document.
        ASSERT_TRUE(archiveWrite(snapshot.entries.items, snapshot.entries.count, nullptr, &bytes, &size, 0));
        DocPtr opened(vx_project_open(bytes, size, nullptr, nullptr));
        archiveFree(nullptr, bytes);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->document.hash(), song->document.hash());
        // Given back inside the block, like the snapshot, since the leak check that follows counts
        // both.
        opened.reset();
        snapshot.destroy();
    }
    live.expectNoLeak();
}

TEST(SongFiles, DraftRequestComesBackUnlessAThreadHasATurn) {
    const std::string format = "{\"format\": \"kivo-json\", \"version\": 2}";
    DocPtr base(vx_document_create_template(0));
    std::string songJson;
    {
        // The song.json of a real save, so the files below differ only in the draft.
        void* bytes = nullptr;
        u64 size = 0;
        ASSERT_EQ(vx_project_save(base.get(), nullptr, nullptr, 0, &bytes, &size), 1);
        ArchiveReader reader = {};
        ASSERT_TRUE(reader.open(bytes, size, nullptr));
        u64 n = 0;
        void* song = reader.extract("song.json", &n);
        // Copied with its length, after which the extracted bytes, the reader and the saved file
        // can all be released.
        songJson.assign(static_cast<const char*>(song), n);
        archiveFree(nullptr, song);
        reader.close();
        vx_project_free(bytes);
    }
    // The three bytes of the ellipsis take positions 1021 to 1023. A cut at 1023 bytes keeps
    // positions 0 to 1022 and would split it, so the whole character has to go and 1021 bytes
    // remain, as checked below.
    std::string longRequest(1030, 'a');
    longRequest.replace(1021, 3, "\xe2\x80\xa6");  // "…" across the 1023-byte cut

    struct Case {
        const char* what;
        std::string tryJson;
        const char* draft;  // null: none taken
    } cases[] = {
        {"first request", "{\"requests\": [\"play it slower\", \"and louder\"]}", "play it slower"},
        {"not a string", "{\"requests\": [3, \"x\"]}", nullptr},
        {"empty list", "{\"requests\": []}", nullptr},
        {"not JSON", "{\"requests\": [\"x\"", nullptr},
        {"not an object", "[\"x\"]", nullptr},
    };
    for (const Case& c : cases) {
        DocPtr doc = openBytes(archiveOf({{"format.json", format}, {"song.json", songJson}, {"assistant/try.json", c.tryJson}}));
        // The song must open in each case: a draft that cannot be read costs only the draft.
        ASSERT_NE(doc, nullptr) << c.what;
        EXPECT_STREQ(doc->session.draftRequest, c.draft ? c.draft : "") << c.what;
        // The counter goes to 1 when a draft is taken and stays 0 otherwise, so it tells the two
        // apart without looking at the text.
        EXPECT_EQ(doc->session.draftCounter, c.draft ? 1u : 0u) << c.what;
    }
    DocPtr cut = openBytes(archiveOf({{"format.json", format}, {"song.json", songJson},
                                      {"assistant/try.json", "{\"requests\": [\"" + longRequest + "\"]}"}}));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::strlen(cut->session.draftRequest), 1021u);

    // A conversation with a turn stored in the song wins over the draft.
    DocPtr talked = openBytes(archiveOf({{"format.json", format}, {"song.json", songJson},
                                         {"assistant/try.json", "{\"requests\": [\"x\"]}"}}));
    ASSERT_NE(talked, nullptr);
    AgentThread thread;
    thread.init(nullptr, "t1", "First", 1700000000);
    thread.addTurn("hello", 0, 1700000001);
    ASSERT_TRUE(storeThread(&talked->extras, thread, true));
    // Destroyed before the save, so what was stored in the extras must not depend on the thread
    // any more.
    thread.destroy();
    DocPtr reopened = openBytes(saveBytes(talked.get()));
    ASSERT_NE(reopened, nullptr);
    EXPECT_STREQ(reopened->session.draftRequest, "");
    EXPECT_EQ(reopened->session.draftCounter, 0u);
}

TEST(SoundBanks, LoadAndHandToTheComposeTools) {
    EXPECT_EQ(vx_soundbank_load(nullptr), nullptr);
    EXPECT_EQ(vx_soundbank_load("/nonexistent/bank.sf2"), nullptr);
    const char* banks[] = {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3"};
    for (const char* path : banks) {
        // A bank that is not installed is passed over with a printed line, so on a machine with
        // neither only the two null checks above count.
        if (access(path, R_OK) != 0) {
            std::printf("skipped: %s is not installed\n", path);
            continue;
        }
        VXSoundBank* bank = vx_soundbank_load(path);
        ASSERT_NE(bank, nullptr) << path;
        ASSERT_NE(bank->bank, nullptr) << path;
        vx_agent_set_soundbank(bank);
        EXPECT_EQ(agentMeasureBank(), bank->bank);
        // Cleared before the bank is released, so the compose tools are not left with a pointer to
        // freed memory.
        vx_agent_set_soundbank(nullptr);
        EXPECT_EQ(agentMeasureBank(), nullptr);
        // Handles live as long as the process; a test gives this one back.
        releaseTsfBank(bank->bank);
        // The handle goes last, because the release above still reads `bank->bank` from it. The
        // allocator is told the size of the block.
        defaultAllocator()->free(defaultAllocator()->ctx, bank, sizeof(VXSoundBank));
    }
}

// A bank still loading is waited for by the first use, once; until then
// nothing waits.
TEST(SoundBanks, APendingBankIsFinishedByItsFirstUse) {
    struct Pending {
        int finished = 0;
        TsfBank* bank = nullptr;
    };
    // Only its address matters, to recognise the bank that comes back; static, so it outlives the
    // loop.
    static TsfBank stand = {nullptr};
    // The second round finishes with no bank at all. The callback must then still run just once,
    // so a null bank alone may not count as still pending.
    for (TsfBank* loaded : {&stand, static_cast<TsfBank*>(nullptr)}) {
        Pending pending{0, loaded};
        agentSetMeasureBank(nullptr);
        agentSetMeasureBankPending(
            [](void* user) {
                // The lambda captures nothing, so that it can be passed as a plain function
                // pointer; its state comes through `user`.
                auto* p = static_cast<Pending*>(user);
                ++p->finished;
                agentSetMeasureBank(p->bank);
            },
            &pending);
        // Registering must not run the callback; the first `agentMeasureBank` does, and the second
        // finds the work already done.
        EXPECT_EQ(pending.finished, 0);
        EXPECT_EQ(agentMeasureBank(), loaded);
        EXPECT_EQ(agentMeasureBank(), loaded);
        EXPECT_EQ(pending.finished, 1);
    }
    // Registered and then replaced by null before any use, so the call that follows must return
    // null without running it.
    agentSetMeasureBankPending([](void*) { FAIL() << "a forgotten pending bank is never finished"; }, nullptr);
    agentSetMeasureBankPending(nullptr, nullptr);
    EXPECT_EQ(agentMeasureBank(), nullptr);
}

// Only the addresses of this function and the next are compared; the test never has them called.
int fakeDecode(void*, const void*, uint64_t, const char*, float**, uint64_t*, unsigned*, double*) { return 0; }
void fakeRelease(void*, float*) {}

TEST(Hooks, DecoderAndReferenceFolders) {
    int user = 0;
    vx_set_audio_decoder(fakeDecode, fakeRelease, &user);
    EXPECT_EQ(gDecoderHook.decode, fakeDecode);
    EXPECT_EQ(gDecoderHook.release, fakeRelease);
    EXPECT_EQ(gDecoderHook.user, &user);
    // The hook is global and holds the address of a local variable, so it has to be emptied before
    // the test ends.
    vx_set_audio_decoder(nullptr, nullptr, nullptr);
    EXPECT_EQ(gDecoderHook.decode, nullptr);

    test::TempDir dir;
    mkdir(dir.file("refs").c_str(), 0700);
    std::string take = dir.file("refs/take.wav");
    test::writeText(take, "RIFF");
    // The list of folders is shared by the process: cleared here so that an earlier test cannot
    // have allowed the path, and again at the end.
    referenceClearFolders();
    char error[512];
    // The same path is refused first and allowed after its folder is added, so the change can only
    // come from that call.
    EXPECT_FALSE(referencePathAllowed(take.c_str(), nullptr, error, sizeof error));
    vx_agent_reference_folder_add(dir.file("refs").c_str());
    EXPECT_TRUE(referencePathAllowed(take.c_str(), nullptr, error, sizeof error)) << error;
    referenceClearFolders();
}

}  // namespace
}  // namespace vx
