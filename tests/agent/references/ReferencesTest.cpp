/*
 * Exercises the references a song keeps among its extras, from the file on disk to the opened
 * tune. Adding one decides its kind from name and bytes, checks size and readability, stashes the
 * bytes under references/ and lists them in a JSON index that is itself a stash entry. The index
 * tests write or plant that JSON and read it back, then look references up by id or name, and
 * opening turns stashed bytes into a song again. Most tests build their own extras, so ids start
 * afresh; the folder tests instead change HOME and a process-wide list of allowed folders, which
 * their fixture must put back.
 */
#include "core/agent/references/References.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/base/Text.h"
#include "tests/agent/references/ReferenceSong.h"
#include "tests/support/SmfWriter.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Builds a reference by hand, without adding a file, so the index can be tested alone. The whole
// struct is zeroed first, padding included, because the round trip test compares entries with
// memcmp. The name must hold a dot: its last one gives the extension, so "r1" and "song.mid" make
// "references/r1.mid".
ReferenceEntry entry(const char* id, const char* name, u8 kind) {
    ReferenceEntry e;
    std::memset(&e, 0, sizeof e);
    std::strcpy(e.id, id);
    std::strcpy(e.name, name);
    std::snprintf(e.entry, sizeof e.entry, "references/%s.%s", id, std::strrchr(name, '.') + 1);
    e.kind = kind;
    return e;
}

// Extras with the lifetime of one scope. The helpers that return void may use ASSERT, but a failed
// one leaves only the helper, and the test that called it goes on.
struct Extras {
    ProjectExtras extras;
    Extras() { extras.init(nullptr); }
    ~Extras() { extras.destroy(); }
    // Plants raw text as the index, bypassing writeIndex, so that text writeIndex wouldn't produce
    // can be read too.
    void setIndex(const std::string& text) { ASSERT_TRUE(extras.setEntry(kIndex, text.data(), text.size())); }
    std::string index() const {
        const StashedEntry* e = stashed(extras, kIndex);
        return e ? std::string(static_cast<const char*>(e->bytes), e->size) : std::string("<none>");
    }
    void write(std::initializer_list<ReferenceEntry> items) {
        Array<ReferenceEntry> list;
        list.init(nullptr);
        for (const ReferenceEntry& e : items) list.push(e);
        ASSERT_TRUE(writeIndex(&extras, list));
        list.release();
    }
    // Counts what readIndex accepts, not what the text lists: items it drops are missing from the
    // number.
    u32 count() const {
        Array<ReferenceEntry> list;
        list.init(nullptr);
        readIndex(extras, &list);
        u32 n = list.count;
        list.release();
        return n;
    }
};

// Writes three references, reads them back and writes them again, expecting the same bytes both
// times. The fixed text pins the stored format, so a change in key order or number style fails
// here.
TEST(References, IndexRoundTripsByteForByte) {
    // Taken before the inner scope opens, and asked after it closes, so the extras are already
    // destroyed when leaks are counted.
    test::LiveCheck live;
    {
        Extras x;
        ReferenceEntry a = entry("r1", "song \"live\".mid", kReferenceMidi);
        a.tempo = 97.5;
        a.numerator = 6;
        a.denominator = 8;
        a.bytes = 1234;
        a.added = 1760000000;
        ReferenceEntry b = entry("r2", "take.wav", kReferenceAudio);
        b.tempo = 120;
        b.hearing = kHearPlayed;
        // The heard summary is JSON held as text. In the index it stands as a nested object, not
        // as a quoted string, and the key is left out when the field is empty, as for r1 and r3.
        std::strcpy(b.heard, "{\"tempo\":120,\"key\":\"Am\"}");
        ReferenceEntry c = entry("r3", "score.musicxml", kReferenceMusicXml);
        x.write({a, b, c});
        const std::string expected =
            "{\"format\":\"kivo-references/1\",\"references\":[\n"
            "{\"id\":\"r1\",\"name\":\"song \\\"live\\\".mid\",\"entry\":\"references/r1.mid\",\"kind\":\"midi\","
            "\"hearing\":\"auto\",\"numerator\":6,\"denominator\":8,\"tempo\":97.5,\"bytes\":1234,"
            "\"added\":1760000000},\n"
            "{\"id\":\"r2\",\"name\":\"take.wav\",\"entry\":\"references/r2.wav\",\"kind\":\"audio\","
            "\"hearing\":\"played\",\"numerator\":0,\"denominator\":0,\"tempo\":120,\"bytes\":0,\"added\":0,"
            "\"heard\":{\"tempo\":120,\"key\":\"Am\"}},\n"
            "{\"id\":\"r3\",\"name\":\"score.musicxml\",\"entry\":\"references/r3.musicxml\",\"kind\":\"musicxml\","
            "\"hearing\":\"auto\",\"numerator\":0,\"denominator\":0,\"tempo\":0,\"bytes\":0,\"added\":0}\n"
            "]}\n";
        EXPECT_EQ(x.index(), expected);

        Array<ReferenceEntry> list;
        list.init(nullptr);
        readIndex(x.extras, &list);
        ASSERT_EQ(list.count, 3u);
        // Compares every byte, padding and the tails of the char arrays included. It holds only
        // while the reader zeroes an entry before filling it, as entry() does on this side.
        EXPECT_EQ(std::memcmp(&list[0], &a, sizeof a), 0);
        EXPECT_EQ(std::memcmp(&list[1], &b, sizeof b), 0);
        EXPECT_EQ(std::memcmp(&list[2], &c, sizeof c), 0);
        ASSERT_TRUE(writeIndex(&x.extras, list));
        EXPECT_EQ(x.index(), expected);

        // Writing an empty list removes the index entry rather than storing an index with no
        // items, so a song without references carries nothing for them.
        list.clear();
        ASSERT_TRUE(writeIndex(&x.extras, list));
        EXPECT_EQ(x.index(), "<none>");
        EXPECT_EQ(x.count(), 0u);
        list.release();
    }
    live.expectNoLeak();
}

// Reading an index reports no error: what can't be used is passed over. In the fourth case r2 has
// no entry and a kind the index doesn't use, yet r1 beside it survives, hence 1. In the fifth the
// number and the string are skipped and the object after them still counts. Text that isn't JSON,
// or is empty, reads as no references.
TEST(References, ForeignOrDamagedIndexesReadAsFewerOrNone) {
    struct Case {
        const char* text;
        u32 count;
    } cases[] = {
        {"{\"references\":{\"id\":\"r1\",\"kind\":\"midi\"}}", 0},
        {"{\"references\":[{\"name\":\"a.mid\",\"kind\":\"midi\"}]}", 0},
        {"{\"references\":[{\"id\":\"r1\",\"kind\":\"Midi\"}]}", 0},
        {"{\"references\":[{\"id\":\"r1\",\"entry\":\"references/r1.mid\",\"kind\":\"midi\"},{\"id\":\"r2\",\"kind\":\"gp\"}]}", 1},
        {"{\"references\":[1,\"r1\",{\"id\":\"r1\",\"entry\":\"references/r1.wav\",\"kind\":\"audio\"}]}", 1},
        {"not json", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        Extras x;
        x.setIndex(c.text);
        EXPECT_EQ(x.count(), c.count) << c.text;
    }
}

// A summary of the wrong type costs only the summary: r1 has a string there and stays listed with
// an empty field. r2's object is parsed and written out compactly, so the spaces in { "bpm" : [1,
// 2] } are gone when it is read.
TEST(References, HeardIsKeptOnlyAsAnObject) {
    Extras x;
    x.setIndex("{\"references\":[{\"id\":\"r1\",\"entry\":\"references/r1.wav\",\"kind\":\"audio\",\"heard\":\"loud\"},"
               "{\"id\":\"r2\",\"entry\":\"references/r2.wav\",\"kind\":\"audio\",\"hearing\":\"voice\",\"heard\":{ \"bpm\" : [1, 2] }}]}");
    Array<ReferenceEntry> list;
    list.init(nullptr);
    readIndex(x.extras, &list);
    ASSERT_EQ(list.count, 2u);
    EXPECT_STREQ(list[0].heard, "");
    EXPECT_STREQ(list[1].heard, "{\"bpm\":[1,2]}");
    EXPECT_EQ(list[1].hearing, kHearVoice);
    list.release();
}

// A summary too long for its field is dropped rather than cut: a cut one would
// be written back as broken JSON and lose every reference of the index.
TEST(References, OversizedHeardIsDroppedNotCut) {
    Extras x;
    // With its braces, key and quotes the summary comes to 1312 characters, more than the field
    // holds.
    std::string big(1300, 'a');
    x.setIndex("{\"references\":[{\"id\":\"r1\",\"entry\":\"references/r1.wav\",\"kind\":\"audio\",\"heard\":{\"notes\":\"" + big +
               "\"}},{\"id\":\"r2\",\"entry\":\"references/r2.mid\",\"kind\":\"midi\"}]}");
    Array<ReferenceEntry> list;
    list.init(nullptr);
    readIndex(x.extras, &list);
    ASSERT_EQ(list.count, 2u);
    EXPECT_STREQ(list[0].heard, "");
    // Writing and then counting again is the real check: both references must still be there after
    // a round trip of what was read.
    ASSERT_TRUE(writeIndex(&x.extras, list));
    EXPECT_EQ(x.count(), 2u);
    list.release();
}

// Lookup tries the id, then the exact name, then the name without its extension and in either
// case. So "Song" matches the stem of "song.mid", while "TAKE.WAV" is neither an exact name nor a
// stem and "tak" shows that a beginning isn't enough. A miss names everything the song has, in
// index order, so the caller can ask again.
TEST(References, FindByIdNameOrStem) {
    Extras x;
    x.write({entry("r1", "song.mid", kReferenceMidi), entry("r2", "take.wav", kReferenceAudio),
             entry("r3", "song.mid", kReferenceMidi)});
    struct Case {
        const char* what;
        const char* id;  // null: not found
    } cases[] = {
        {"r2", "r2"},
        {"take.wav", "r2"},
        {"song.mid", "r3"},  // two equal names: the later one
        {"Song", "r3"},      // extension dropped, case ignored
        {"TAKE", "r2"},
        {"TAKE.WAV", nullptr},  // with its extension the name must match exactly
        {"tak", nullptr},
    };
    for (const Case& c : cases) {
        ReferenceEntry found;
        char error[512];
        bool ok = referenceFind(x.extras, c.what, &found, error, sizeof error);
        if (c.id) {
            EXPECT_TRUE(ok) << c.what << ": " << error;
            if (ok) {
                EXPECT_STREQ(found.id, c.id) << c.what;
            }
        } else {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(std::string(error),
                      std::string("no reference \"") + c.what +
                          "\": the song has r1 \"song.mid\", r2 \"take.wav\", r3 \"song.mid\"");
        }
    }
    ReferenceEntry found;
    char error[512];
    // Null, like the empty string below, names no reference. With several to choose from that is
    // an error that lists them, not a pick of the first or latest.
    EXPECT_FALSE(referenceFind(x.extras, nullptr, &found, error, sizeof error));
    EXPECT_STREQ(error, "the song has 3 references: say which (r1 \"song.mid\", r2 \"take.wav\", r3 \"song.mid\")");
    // A small buffer keeps the list short rather than cutting an item.
    char small[160];
    // The full message is 82 characters and would fit in 160, yet no item is listed: the list
    // stops well short of the buffer's end, leaving room for the rest of the message.
    EXPECT_FALSE(referenceFind(x.extras, "", &found, small, sizeof small));
    EXPECT_STREQ(small, "the song has 3 references: say which ()");
}

// With no references the answer is the same kind of message whatever was asked, checked here by
// its beginning only. With exactly one, an empty request is enough to find it.
TEST(References, FindWithOneOrNone) {
    Extras x;
    ReferenceEntry found;
    char error[512];
    EXPECT_FALSE(referenceFind(x.extras, "r1", &found, error, sizeof error));
    EXPECT_EQ(std::string(error).rfind("the song has no reference: ", 0), 0u);
    x.write({entry("r1", "a.gp5", kReferenceGuitarPro)});
    ASSERT_TRUE(referenceFind(x.extras, "", &found, error, sizeof error));
    EXPECT_STREQ(found.id, "r1");
}

// A song without references adds nothing to the outline, not even an empty line. Otherwise all of
// them share one line, which ends by naming the tool that reads them. Kind numbers outside the
// known ones, 0 and 9 here, fall back to "a file".
TEST(References, OutlineLine) {
    Extras x;
    Array<char> out;
    out.init(nullptr);
    referenceOutlineLine(x.extras, &out);
    EXPECT_EQ(out.count, 0u);
    x.write({entry("r1", "a.gp5", kReferenceGuitarPro), entry("r2", "b.wav", kReferenceAudio)});
    referenceOutlineLine(x.extras, &out);
    EXPECT_STREQ(textCStr(out),
                 "references r1 \"a.gp5\" (Guitar Pro) r2 \"b.wav\" (a recording) \u00b7 read_reference reads one "
                 "(tempo, key, harmony, melody, rhythm, form)\n");
    out.release();
    EXPECT_STREQ(referenceKindName(1), "MIDI");
    EXPECT_STREQ(referenceKindName(2), "MusicXML");
    EXPECT_STREQ(referenceKindName(0), "a file");
    EXPECT_STREQ(referenceKindName(9), "a file");
}

// Removing an entry closes the gap without reordering the rest, and removing a name that isn't
// there changes nothing.
TEST(References, UnstashKeepsTheOthersInOrder) {
    Extras x;
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(x.extras.setEntry(name, name, 1));
    unstash(&x.extras, "b");
    unstash(&x.extras, "missing");
    ASSERT_EQ(x.extras.stash.count, 2u);
    EXPECT_STREQ(x.extras.stash[0].name, "a");
    EXPECT_STREQ(x.extras.stash[1].name, "c");
}

// Containment goes by whole path parts, not by text: "/a/bc/d" begins with "/a/b" but isn't inside
// it. A folder isn't inside itself, a trailing slash makes no difference, and an empty folder
// holds nothing, where a plain prefix test would let it hold every path.
TEST(ReferenceFolders, Inside) {
    EXPECT_TRUE(inside("/a/b/c", "/a/b"));
    EXPECT_TRUE(inside("/a/b/c", "/a/b/"));
    EXPECT_FALSE(inside("/a/b", "/a/b"));
    EXPECT_FALSE(inside("/a/bc/d", "/a/b"));
    EXPECT_FALSE(inside("/a", ""));
}

// A home folder with Music and Documents, files in and around them, and a
// folder outside the home; HOME points at the fake home for the test.
struct Folders : ::testing::Test {
    test::TempDir temp;
    std::string home, outside, saved;
    bool hadHome = false;
    // The folder list outlives a single test, so it is cleared here as well as in TearDown.
    void SetUp() override {
        referenceClearFolders();
        home = temp.file("home");
        outside = temp.file("elsewhere");
        // Parents stand before their children, as mkdir makes one level at a time.
        for (const std::string& d : {home, home + "/Music", home + "/Music/.cache", home + "/Documents", outside,
                                     outside + "/.songs", home + "/Songs"})
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        for (const std::string& f : {home + "/Music/a.wav", home + "/Music/.cache/a.wav", home + "/Music/.a.wav",
                                     outside + "/b.mid", outside + "/.songs/c.mid", home + "/Songs/d.gp"})
            test::writeText(f, "x");
        // Two links that cross the border in opposite directions: one lies outside and leads into
        // Music, the other lies in Music and leads out. They tell a check of the resolved path
        // from a check of the path as written.
        ASSERT_EQ(symlink((home + "/Music/a.wav").c_str(), (outside + "/link.wav").c_str()), 0);
        ASSERT_EQ(symlink((outside + "/b.mid").c_str(), (home + "/Music/out.mid").c_str()), 0);
        // The value is copied before setenv, which may invalidate the pointer getenv returned.
        // hadHome keeps an unset HOME apart from an empty one, so that TearDown can restore
        // either.
        const char* h = std::getenv("HOME");
        hadHome = h != nullptr;
        if (h) saved = h;
        setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override {
        if (hadHome)
            setenv("HOME", saved.c_str(), 1);
        else
            unsetenv("HOME");
        referenceClearFolders();
    }
    // Asks for one path, with the song's own folder if given. The message is read only on a
    // refusal; on success why becomes empty.
    bool allowed(const std::string& path, const char* songFolder = nullptr, std::string* why = nullptr) {
        char error[1024];
        bool ok = referencePathAllowed(path.c_str(), songFolder, error, sizeof error);
        if (why) *why = ok ? "" : error;
        return ok;
    }
};

// Paths are resolved before they are judged, and each refusal has its own message, so the text
// shows which rule refused.
TEST_F(Folders, UsualFoldersLinksAndHiddenParts) {
    std::string why;
    EXPECT_TRUE(allowed(home + "/Music/a.wav"));
    EXPECT_TRUE(allowed(outside + "/link.wav"));   // resolved into Music first
    EXPECT_FALSE(allowed(home + "/Music/out.mid", nullptr, &why));  // resolves outside every folder
    EXPECT_NE(why.find("isn't in a folder an AI app may attach from"), std::string::npos);
    // The ".." is resolved first, which leaves Songs/d.gp in the home folder. Songs isn't one of
    // the usual folders, so starting the path in Music doesn't help.
    EXPECT_FALSE(allowed(home + "/Music/../Songs/d.gp"));
    EXPECT_FALSE(allowed(home + "/Music/.cache/a.wav", nullptr, &why));
    EXPECT_NE(why.find("is inside a hidden folder: "), std::string::npos);
    // A hidden file is refused just like a file in a hidden folder.
    EXPECT_FALSE(allowed(home + "/Music/.a.wav"));
    EXPECT_FALSE(allowed(home + "/Music/none.wav", nullptr, &why));
    EXPECT_EQ(why, "there's no file at \"" + home + "/Music/none.wav\" (a full path, as the person's computer has it)");
    EXPECT_FALSE(allowed(home + "/Music", nullptr, &why));  // a folder is not a file
    EXPECT_FALSE(allowed("", nullptr, &why));
    EXPECT_EQ(why, "path: the file's full path on this computer");
    // The same file was refused above; passing its folder as the song's is what lets it through.
    EXPECT_TRUE(allowed(home + "/Songs/d.gp", (home + "/Songs").c_str()));  // the song's own folder
}

// No file exists at the address, so a refusal alone would prove little. The message does: it
// speaks of the web, not of a missing file.
TEST_F(Folders, WebAddressesAreRefusedBeforeTheFileSystem) {
    std::string why;
    EXPECT_FALSE(allowed("https://example.com/a.mid", nullptr, &why));
    EXPECT_EQ(why.rfind("\"https://example.com/a.mid\" is a web address: Kivo never fetches references from the web",
                        0),
              0u);
    // Even a file whose name looks like one.
    EXPECT_FALSE(allowed(home + "/Music/a.wav://x"));
}

// Without HOME there are no usual folders, so Music is refused and only added folders count.
// Hidden parts are looked for below the folder that allows the path: with outside added, ".songs"
// is such a part, but once ".songs" is itself the added folder, only "c.mid" remains to be judged.
TEST_F(Folders, AddedFoldersAndNoHome) {
    unsetenv("HOME");
    EXPECT_FALSE(allowed(home + "/Music/a.wav"));
    referenceAllowFolder((outside + "/").c_str());
    EXPECT_TRUE(allowed(outside + "/b.mid"));
    EXPECT_FALSE(allowed(outside + "/.songs/c.mid"));  // hidden below the added folder
    referenceAllowFolder((outside + "/.songs").c_str());
    EXPECT_FALSE(allowed(outside + "/.songs/c.mid"));  // the first added folder that holds it decides
    referenceClearFolders();
    referenceAllowFolder((outside + "/.songs").c_str());
    EXPECT_TRUE(allowed(outside + "/.songs/c.mid"));  // a hidden folder that was itself added
}

// The list holds sixteen folders. The names f0 to f15 are never created, yet they fill it, so
// outside comes too late and is dropped without an error. In the second half outside goes in first
// and fifteen others follow, sixteen in all.
TEST_F(Folders, SeventeenthFolderIsIgnored) {
    unsetenv("HOME");
    for (int i = 0; i < 16; ++i) referenceAllowFolder((temp.file("f") + std::to_string(i)).c_str());
    referenceAllowFolder(outside.c_str());
    EXPECT_FALSE(allowed(outside + "/b.mid"));
    referenceClearFolders();
    referenceAllowFolder(outside.c_str());
    referenceAllowFolder(outside.c_str());  // a duplicate takes no slot
    for (int i = 0; i < 15; ++i) referenceAllowFolder((temp.file("f") + std::to_string(i)).c_str());
    EXPECT_TRUE(allowed(outside + "/b.mid"));
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// A short tune as a Standard MIDI File.
std::string tune() { return test::smallTune(); }

// All that one call to referenceAdd gives back, so a test can look at the entry, the code and the
// message after the call.
struct Added {
    bool kept;
    u8 code;
    std::string error;
    ReferenceEntry entry;
};

// Adds with automatic hearing and a fixed time, so the stored entry can be compared exactly. The
// defaults of 0 mean that no meter and no tempo are given.
Added add(ProjectExtras* extras, const char* name, const std::string& bytes, u8 numerator = 0, u8 denominator = 0,
          double tempo = 0) {
    Added a{};
    char error[600];
    a.kept = referenceAdd(extras, name, bytes.data(), bytes.size(), kHearAuto, numerator, denominator, tempo,
                          1700000000, &a.entry, error, sizeof error, &a.code);
    a.error = error;
    return a;
}

// Each case gets fresh extras, so a file that is kept always becomes r1. A kept file must be
// stashed byte for byte.
TEST(ReferenceAdd, KindsNamesAndCodes) {
    const std::string midi = tune();
    struct Case {
        const char* name;
        std::string bytes;
        u8 code;
        const char* entryOrError;  // the entry when kept, else a part of the error
        u8 kind;
    };
    // Content counts as well as the name: "notes.txt" with MIDI bytes is kept as MIDI, and "memo"
    // goes by its first bytes alone. A .wav name is enough for a recording, even over a hundred
    // letters x, while scores and MIDI must really import. The order of checks shows too: "empty"
    // fails on its kind before its size, and "huge.mid", one byte over 8 MB and no MIDI at all,
    // fails on size before any import. Strings with zero bytes give their length, and "\x20" is
    // split from "ftyp" because the f would join the hex escape.
    const Case cases[] = {
        {"/home/p/Desktop/SONG.MID", midi, kReferenceKept, "references/r1.mid", kReferenceMidi},
        {"notes.txt", midi, kReferenceKept, "references/r1.mid", kReferenceMidi},
        {"take.WAV", std::string(100, 'x'), kReferenceKept, "references/r1.wav", kReferenceAudio},
        {"memo", std::string("RIFF\0\0\0\0WAVEfmt ", 16), kReferenceKept, "references/r1.wav", kReferenceAudio},
        {"memo", std::string("\xFF\xFB\x90\x00", 4), kReferenceKept, "references/r1.mp3", kReferenceAudio},
        {"memo", std::string("\0\0\0\x20" "ftypM4A ", 12), kReferenceKept, "references/r1.m4a", kReferenceAudio},
        {"broken.gp5", "FICHIER GUITAR PRO v5 but nothing after", kReferenceNotImported,
         "it doesn't read as Guitar Pro (damaged, or another kind of file)", 0},
        {"broken.mid", "MThd and then nothing", kReferenceNotImported, "it doesn't read as MIDI", 0},
        {"letter.txt", "Dear ...", kReferenceUnknownKind, "\"letter.txt\" isn't a kind of reference Kivo reads", 0},
        {"RIFFy", std::string("RIFF\0\0\0\0AVI LIST", 16), kReferenceUnknownKind, "isn't a kind of reference", 0},
        {"empty.mid", "", kReferenceEmpty, "\"empty.mid\" is empty", 0},
        {"empty", "", kReferenceUnknownKind, "isn't a kind of reference", 0},
        {"huge.mid", std::string(8 * 1048576 + 1, 'M'), kReferenceTooLarge,
         "\"huge.mid\" is 8.0 MB: a reference is 8 MB at most (it's kept inside the song's file)", 0},
    };
    for (const Case& c : cases) {
        Extras e;
        Added a = add(&e.extras, c.name, c.bytes);
        EXPECT_EQ(a.code, c.code) << c.name << ": " << a.error;
        EXPECT_EQ(a.kept, c.code == kReferenceKept) << c.name;
        if (a.kept) {
            EXPECT_STREQ(a.entry.entry, c.entryOrError) << c.name;
            EXPECT_EQ(a.entry.kind, c.kind) << c.name;
            const StashedEntry* bytes = stashed(e.extras, a.entry.entry);
            ASSERT_NE(bytes, nullptr) << c.name;
            EXPECT_EQ(std::string(static_cast<const char*>(bytes->bytes), bytes->size), c.bytes) << c.name;
        } else {
            // A refusal leaves no trace: neither an index nor stashed bytes.
            EXPECT_NE(a.error.find(c.entryOrError), std::string::npos) << c.name << ": " << a.error;
            EXPECT_EQ(e.index(), "<none>") << c.name;
            EXPECT_EQ(e.extras.stash.count, 0u) << c.name;
        }
    }
}

// The limit is inclusive: 40 * 1048576 = 41943040 bytes are kept and one more is refused. The
// message rounds, so the refused file also reads as 40.0 MB. Zeros will do as content because a
// recording isn't decoded when it is added.
TEST(ReferenceAdd, ARecordingOfFortyMebibytesIsTheLargest) {
    Extras e;
    std::string bytes(40 * 1048576, '\0');
    EXPECT_TRUE(add(&e.extras, "take.wav", bytes).kept);
    bytes.push_back('\0');
    Added over = add(&e.extras, "take.wav", bytes);
    EXPECT_EQ(over.code, kReferenceTooLarge);
    EXPECT_EQ(over.error,
              "\"take.wav\" is 40.0 MB: a reference is 40 MB at most (it's kept inside the song's file)");
}

TEST(ReferenceAdd, IdsNamesMetersAndTempo) {
    Extras e;
    const std::string midi = tune();
    // Only the index is written, without files behind it, and r2 is left free on purpose.
    e.write({entry("r1", "a.mid", kReferenceMidi), entry("r3", "b.mid", kReferenceMidi)});
    Added a = add(&e.extras, "C:\\songs\\demo.mid", midi, 3, 4, 96);
    ASSERT_TRUE(a.kept) << a.error;
    // The new reference takes the lowest free id, r2, yet is listed last: order in the index is
    // order of adding, not of ids. The name is what follows the last separator, backslashes
    // included.
    EXPECT_STREQ(a.entry.id, "r2");
    EXPECT_STREQ(a.entry.name, "demo.mid");
    EXPECT_STREQ(a.entry.entry, "references/r2.mid");
    EXPECT_EQ(a.entry.numerator, 3);
    EXPECT_EQ(a.entry.denominator, 4);
    EXPECT_EQ(a.entry.tempo, 96);
    EXPECT_EQ(a.entry.added, 1700000000);
    Array<ReferenceEntry> list;
    list.init(nullptr);
    readIndex(e.extras, &list);
    ASSERT_EQ(list.count, 3u);
    EXPECT_STREQ(list[2].name, "demo.mid");
    list.release();

    // Values that say nothing usable become 0 instead of failing the add: without a numerator the
    // 5 is dropped, and so is a negative tempo. The next id is r4, as r1 to r3 are now taken.
    Added unnamed = add(&e.extras, nullptr, midi, 0, 5, -3);
    ASSERT_TRUE(unnamed.kept) << unnamed.error;
    EXPECT_STREQ(unnamed.entry.name, "reference");
    EXPECT_STREQ(unnamed.entry.id, "r4");
    EXPECT_EQ(unnamed.entry.denominator, 0);  // no numerator: no meter said
    EXPECT_EQ(unnamed.entry.tempo, 0);

    // Once a numerator is given the meter must be a real one, so 7/0 and 3/5 are refused, unlike
    // the lone 5 above.
    for (const auto& meter : {std::pair<u8, u8>{7, 0}, std::pair<u8, u8>{3, 5}}) {
        Added bad = add(&e.extras, "x.mid", midi, meter.first, meter.second);
        EXPECT_FALSE(bad.kept);
        EXPECT_EQ(bad.code, kReferenceOtherFailure);
        EXPECT_EQ(bad.error, "meter: \"" + std::to_string(meter.first) + "/" + std::to_string(meter.second) +
                                 "\" isn't a meter (\"4/4\", \"3/4\", \"6/8\")");
    }
    // An infinite tempo is treated as none given, and the file is still kept. The index is JSON,
    // which has no way to write an infinity.
    Added inf = add(&e.extras, "x.mid", midi, 0, 0, 1.0 / 0.0);
    ASSERT_TRUE(inf.kept);
    EXPECT_EQ(inf.entry.tempo, 0);
}

// The same name and bytes may be added again and again, each time as a new reference, until there
// are eight. The ninth must leave the index as it was.
TEST(ReferenceAdd, EightAtMostAndNoExtras) {
    Extras e;
    const std::string midi = tune();
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(add(&e.extras, "x.mid", midi).kept);
    std::string before = e.index();
    Added full = add(&e.extras, "x.mid", midi);
    EXPECT_EQ(full.code, kReferenceFull);
    EXPECT_EQ(full.error, "the song keeps 8 references at most: the person removes one first");
    EXPECT_EQ(e.index(), before);
    // Eight files and the index itself.
    EXPECT_EQ(e.extras.stash.count, 9u);
    Added none = add(nullptr, "x.mid", midi);
    EXPECT_EQ(none.code, kReferenceOtherFailure);
    EXPECT_EQ(none.error, "this song can't keep references (it isn't stored)");
}

// Ids become entry names: a file's index can't plant one outside references/.
TEST(References, HostileIdsAndEntriesAreDropped) {
    struct Case {
        const char* id;
        const char* entry;
        bool kept;
    };
    // An id is r and a number from 1 to 999, and the entry must be references/, that same id, a
    // dot and an extension that isn't empty and has no slash. So r1 pointing at r2's file is
    // dropped, though both halves look fine alone. The rest of the planted JSON is valid, which
    // leaves the id or the entry as the reason for each drop.
    const Case cases[] = {
        {"r1", "references/r1.mid", true},       {"r999", "references/r999.wav", true},
        {"r1000", "references/r1000.mid", false}, {"r0", "references/r0.mid", false},
        {"../x", "references/../x.mid", false},  {"r1", "references/r2.mid", false},
        {"r1", "references/r1.", false},         {"r1", "references/r1.m/d", false},
        {"r1", "../r1.mid", false},              {"x1", "references/x1.mid", false},
    };
    for (const Case& c : cases) {
        Extras e;
        e.setIndex(std::string("{\"references\":[{\"id\":\"") + c.id + "\",\"name\":\"a.mid\",\"entry\":\"" +
                   c.entry + "\",\"kind\":\"midi\"}]}");
        Array<ReferenceEntry> list;
        list.init(nullptr);
        readIndex(e.extras, &list);
        EXPECT_EQ(list.count, c.kept ? 1u : 0u) << c.id << " " << c.entry;
        list.release();
    }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// Every score of the shared corpora and the installed MIDI files: a file that
// imports is kept as a reference of its kind, one that doesn't is refused with
// code 4 and the stash stays empty.
TEST(ReferenceAdd, RealFilesAreKeptWhenTheyImport) {
    std::string root = test::testdataDir();
    std::string output;
    if (!root.empty())
        test::runCommand("find '" + root + "/scores' -type f \\( -iname '*.xml' -o -iname '*.musicxml' -o -iname "
                         "'*.mxl' -o -iname '*.gp*' \\) | sort",
                         &output);
    std::string installed;
    // These folders may be absent, so find's complaints are thrown away and an empty result is
    // fine. Only when both searches find nothing is the test skipped.
    test::runCommand("find /usr/share/games/openttd/baseset/openmsx /usr/share/planetblupi/music -type f -iname "
                     "'*.mid' 2>/dev/null | sort",
                     &installed);
    output += installed;
    if (output.empty()) GTEST_SKIP() << "neither the shared scores nor installed MIDI files are here";
    u32 kept = 0, files = 0;
    size_t at = 0;
    // Takes one path per line. If the last line has no newline, end is npos: substr then stops at
    // the end of the text, and at moves there to finish the loop.
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        std::string path = output.substr(at, end - at);
        at = end == std::string::npos ? output.size() : end + 1;
        if (path.empty()) continue;
        std::string bytes = test::readText(path);
        char extension[16];
        u8 kind = referenceSniff(path.c_str(), bytes.data(), bytes.size(), extension, sizeof extension);
        ASSERT_NE(kind, kReferenceNone) << path;
        Document imported;
        imported.init(nullptr);
        char why[300];
        // Works out separately what referenceAdd should decide: the size limit of the kind first,
        // then a trial import. The document is destroyed whether or not the import worked.
        bool imports = bytes.size() <= referenceLimit(kind) &&
                       importSymbolic(kind, bytes.data(), bytes.size(), &imported, why, sizeof why);
        imported.destroy();
        // New extras for each file, or the limit of eight would refuse the ninth.
        Extras e;
        Added a = add(&e.extras, path.c_str(), bytes);
        ++files;
        if (imports) {
            EXPECT_TRUE(a.kept) << path << ": " << a.error;
            kept += a.kept;
        } else {
            EXPECT_FALSE(a.kept) << path;
            EXPECT_EQ(e.extras.stash.count, 0u) << path;
        }
    }
    // Agreement alone would also hold if the importer refused everything, so more than half of the
    // files must be kept: of 10 files, at least 6.
    EXPECT_GT(kept, files / 2) << kept << " of " << files << " kept";
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// Follows a reference from the stash to an opened song, through the ways it can fail. The
// ReferenceSong here is the one in vx that referenceOpen fills, not the test helper of the same
// name in vx::test.
TEST(ReferenceOpen, SymbolicFilesAndHeardRecordings) {
    test::LiveCheck live;
    {
        Extras e;
        const std::string midi = tune();
        Added kept = add(&e.extras, "demo.mid", midi);
        ASSERT_TRUE(kept.kept);
        Added take = add(&e.extras, "take.wav", std::string(64, 'x'));
        ASSERT_TRUE(take.kept);
        ReferenceSong opened;
        char error[300];
        ASSERT_TRUE(referenceOpen(e.extras, kept.entry, &opened, error, sizeof error)) << error;
        ASSERT_NE(opened.song, nullptr);
        EXPECT_GT(opened.song->tracks.count, 0u);
        // Closing resets the song pointer to null, which makes a second close harmless and lets
        // the same variable be opened again below.
        referenceClose(&opened);
        EXPECT_EQ(opened.song, nullptr);
        referenceClose(&opened);

        // Not heard yet, then heard: its heard MIDI file opens.
        EXPECT_FALSE(referenceOpen(e.extras, take.entry, &opened, error, sizeof error));
        EXPECT_STREQ(error, "reference r2 is a recording not heard yet");
        // A recording opens through the MIDI file stashed beside it as references/r2.heard.mid.
        // The summary is set on the local entry only; the index isn't touched, since referenceOpen
        // works from the entry it is handed.
        ASSERT_TRUE(e.extras.setEntry("references/r2.heard.mid", midi.data(), midi.size()));
        std::strcpy(take.entry.heard, "{\"how\":\"voice\"}");
        ASSERT_TRUE(referenceOpen(e.extras, take.entry, &opened, error, sizeof error)) << error;
        EXPECT_NE(opened.song, nullptr);
        referenceClose(&opened);

        // The file gone from the song, or damaged.
        unstash(&e.extras, "references/r1.mid");
        // The entry is still a valid one, so the missing bytes are noticed only on opening.
        EXPECT_FALSE(referenceOpen(e.extras, kept.entry, &opened, error, sizeof error));
        EXPECT_STREQ(error, "reference r1's file is missing from the song");
        // Four bytes put back under the same name are found but don't import. The message is the
        // one adding gives, and the song stays null, so there is nothing to close.
        ASSERT_TRUE(e.extras.setEntry("references/r1.mid", "MThd", 4));
        EXPECT_FALSE(referenceOpen(e.extras, kept.entry, &opened, error, sizeof error));
        EXPECT_STREQ(error, "it doesn't read as MIDI (damaged, or another kind of file)");
        EXPECT_EQ(opened.song, nullptr);
    }
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
