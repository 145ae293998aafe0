#include "core/io/song/SongFile.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/base/Files.h"
#include "core/io/Archive.h"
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

// --- Hostile archives -----------------------------------------------------------------------------

u32 crcOf(const std::string& bytes, u64 zeros = 0) {
    static u32 table[256];
    if (!table[1]) {
        for (u32 i = 0; i < 256; ++i) {
            u32 c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    u32 crc = 0xFFFFFFFFu;
    for (char ch : bytes) crc = table[(crc ^ u8(ch)) & 0xFF] ^ (crc >> 8);
    // A zero byte changes the register linearly, so `zeros` of them are one
    // 32x32 bit matrix raised to that power by squaring.
    u32 step[32];
    for (u32 i = 0; i < 32; ++i) step[i] = table[(1u << i) & 0xFF] ^ ((1u << i) >> 8);
    auto times = [](const u32* m, u32 v) {
        u32 r = 0;
        for (u32 i = 0; v; ++i, v >>= 1)
            if (v & 1) r ^= m[i];
        return r;
    };
    for (u64 n = zeros; n; n >>= 1) {
        if (n & 1) crc = times(step, crc);
        u32 squared[32];
        for (u32 i = 0; i < 32; ++i) squared[i] = times(step, step[i]);
        std::memcpy(step, squared, sizeof step);
    }
    return crc ^ 0xFFFFFFFFu;
}

// A raw deflate stream of `size` zero bytes (size >= 1), written by hand so no
// test needs to deflate a gigabyte: one fixed-Huffman block of literal zeros
// up to a whole number of 258-byte matches of distance 1 (13 bits each).
std::string zerosDeflated(u64 size) {
    std::string out;
    u64 bits = 0;
    u32 used = 0;
    auto put = [&](u32 value, u32 count) {  // LSB first
        bits |= u64(value) << used;
        used += count;
        while (used >= 8) {
            out += char(bits & 0xFF);
            bits >>= 8;
            used -= 8;
        }
    };
    auto code = [&](u32 value, u32 count) {  // Huffman codes go MSB first
        for (u32 i = count; i-- > 0;) put((value >> i) & 1, 1);
    };
    put(1, 1);  // the last block
    put(1, 2);  // fixed codes
    u64 literals = 1 + (size - 1) % 258;
    for (u64 i = 0; i < literals; ++i) code(0x30, 8);  // literal 0
    // Length 258 (symbol 285, 11000101) then distance 1 (00000), bits reversed
    // once as put() writes them.
    const u32 match = 0xA3;
    for (u64 left = size - literals; left > 0; left -= 258) put(match, 13);
    code(0, 7);  // end of block
    if (used) put(0, 8 - used);
    return out;
}

struct RawEntry {
    std::string name;
    u16 method;
    u32 crc;
    u64 size;          // inflated
    std::string data;  // as stored in the archive
};

void put16(std::string* out, u32 v) {
    *out += char(v & 0xFF);
    *out += char((v >> 8) & 0xFF);
}
void put32(std::string* out, u32 v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

RawEntry storedEntry(const std::string& name, const std::string& text) {
    return {name, 0, crcOf(text), text.size(), text};
}

// An archive of the entries; `extraRecords` more central records repeat the
// last entry's, each pointing at the same data under a name of its own.
std::string rawZip(const std::vector<RawEntry>& entries, u32 extraRecords = 0) {
    std::string out;
    std::vector<u32> offsets;
    for (const RawEntry& e : entries) {
        offsets.push_back(u32(out.size()));
        put32(&out, 0x04034B50);
        put16(&out, 20);
        put16(&out, 0);
        put16(&out, e.method);
        put32(&out, 0);
        put32(&out, e.crc);
        put32(&out, u32(e.data.size()));
        put32(&out, u32(e.size));
        put16(&out, u32(e.name.size()));
        put16(&out, 0);
        out += e.name + e.data;
    }
    u32 directoryAt = u32(out.size());
    u32 records = 0;
    auto central = [&](const RawEntry& e, const std::string& name, u32 offset) {
        put32(&out, 0x02014B50);
        put16(&out, 20);
        put16(&out, 20);
        put16(&out, 0);
        put16(&out, e.method);
        put32(&out, 0);
        put32(&out, e.crc);
        put32(&out, u32(e.data.size()));
        put32(&out, u32(e.size));
        put16(&out, u32(name.size()));
        for (int i = 0; i < 4; ++i) put16(&out, 0);
        put32(&out, 0);
        put32(&out, offset);
        out += name;
        ++records;
    };
    for (size_t i = 0; i < entries.size(); ++i) central(entries[i], entries[i].name, offsets[i]);
    for (u32 k = 0; k < extraRecords; ++k) central(entries.back(), entries.back().name + std::to_string(k), offsets.back());
    u32 directorySize = u32(out.size()) - directoryAt;
    put32(&out, 0x06054B50);
    put32(&out, 0);
    put16(&out, records);
    put16(&out, records);
    put32(&out, directorySize);
    put32(&out, directoryAt);
    put16(&out, 0);
    return out;
}

// Opens through a counting allocator: the open's result and the most bytes it
// held at once.
struct MeasuredOpen {
    u8 result;
    u32 skipped;
    u32 stashed;
    i64 peakBytes;
};

MeasuredOpen openMeasured(const std::string& bytes) {
    test::FailingAllocator counting;
    Document doc;
    doc.init(nullptr);
    ProjectExtras extras;
    extras.init(counting.get());
    MeasuredOpen m;
    m.result = openProject(bytes.data(), bytes.size(), &doc, &extras);
    m.skipped = extras.skipped;
    m.stashed = extras.stash.count;
    extras.destroy();
    doc.destroy();
    m.peakBytes = counting.peakBytes;
    EXPECT_EQ(counting.liveBytes, 0);
    return m;
}

TEST(SongFileOpen, ZipBombsStayWithinTheOpensBudget) {
    const std::string format = kFormatV2;
    const std::string song = "{\"ppq\": 960}";
    const u64 kGiB = u64(1) << 30;
    const u64 kMiB = u64(1) << 20;
    std::string gigabyte = zerosDeflated(kGiB);
    u32 gigabyteCrc = crcOf("", kGiB);
    std::string bomb = zerosDeflated(8 * kMiB);
    u32 bombCrc = crcOf("", 8 * kMiB);
    std::vector<RawEntry> head = {storedEntry("format.json", format), storedEntry("song.json", song)};
    auto with = [&](RawEntry last) {
        std::vector<RawEntry> entries = head;
        entries.push_back(last);
        return entries;
    };

    struct Case {
        const char* what;
        std::string bytes;
        u8 result;
        u32 skipped;
        u32 stashed;
        i64 peakAtMost;
    } cases[] = {
        // The 8 MiB entry alone is honest enough to keep.
        {"one record", rawZip(with({"extra/bomb.bin", 8, bombCrc, 8 * kMiB, bomb})), kOpenLoaded, 0, 1, i64(9 * kMiB)},
        {"records sharing the bomb's data", rawZip(with({"extra/bomb.bin", 8, bombCrc, 8 * kMiB, bomb}), 64),
         kOpenDamaged, 0, 0, i64(kMiB)},
        {"a gigabyte of zeros carried over", rawZip(with({"extra/zeros.bin", 8, gigabyteCrc, kGiB, gigabyte})),
         kOpenLoaded, 1, 0, i64(kMiB)},
        {"a gigabyte of zeros as song.json",
         rawZip({storedEntry("format.json", format), {"song.json", 8, gigabyteCrc, kGiB, gigabyte}}), kOpenDamaged,
         0, 0, i64(kMiB)},
    };
    for (const Case& c : cases) {
        MeasuredOpen m = openMeasured(c.bytes);
        EXPECT_EQ(m.result, c.result) << c.what;
        EXPECT_EQ(m.skipped, c.skipped) << c.what;
        EXPECT_EQ(m.stashed, c.stashed) << c.what;
        EXPECT_LE(m.peakBytes, c.peakAtMost) << c.what;
    }
}

// A long song of alike bars deflates its JSON far more than most songs (here
// every clip holds four bars of eighth notes, the same in every clip); the
// file it saves as must still open, to the same song.
TEST(SongFileOpen, EverySavedSongOpensHoweverWellItCompresses) {
    Document doc;
    doc.init(nullptr);
    const u32 kBars = 3200;
    const u32 kBarsAClip = 4;
    const i64 kBar = 3840;
    const i64 kEighth = 480;
    for (u32 t = 0; t < 8; ++t) {
        u32 track = doc.addTrack("Guitar", kTuningStandard);
        u32 voice = doc.addVoice(track);
        for (u32 bar = 0; bar < kBars; bar += kBarsAClip) {
            u32 content = doc.addClipContent(track, kBar * kBarsAClip);
            doc.addClipInstance(voice, content, i64(bar) * kBar);
            for (u32 n = 0; n < kBarsAClip * 8; ++n) {
                EntityRecord r = emptyRecord();
                r.mask = kMaskNoteBase | kMaskNoteClip | kMaskStringFret;
                r.noteBase.start = i64(n) * kEighth;
                r.noteBase.length = kEighth;
                r.noteBase.velocity = 100;
                r.noteClip.contentId = content;
                r.stringFret.string = u8(n % 4);
                r.stringFret.fret = 3;
                ASSERT_TRUE(doc.isRecordValid(r));
                doc.writeEntity(doc.reserveEntityId(), &r, nullptr);
            }
        }
    }
    std::string file = savedBytes(doc);
    u64 json = entryText(file, "song.json").size();
    EXPECT_GT(json, u64(16) << 20) << "past the smallest budget";
    EXPECT_GT(json, file.size() * 64) << "compresses past what the open used to allow";
    OpenedSong opened(file);
    ASSERT_EQ(opened.result, kOpenLoaded);
    EXPECT_EQ(opened.doc.hash(), doc.hash());
    doc.destroy();
}

// Carried-over entries that cannot be kept are counted, so the loss shows when
// the song is opened rather than after the next save.
TEST(ProjectExtras, EntriesThatCannotBeKeptAreCounted) {
    std::string bytes = rawZip({storedEntry("format.json", kFormatV2), storedEntry("song.json", "{\"ppq\": 960}"),
                                storedEntry("notes/a.txt", "kept"), {"notes/b.txt", 0, 12345, 4, "lost"},
                                storedEntry("notes/a.txt", "again")});
    OpenedSong opened(bytes);
    ASSERT_EQ(opened.result, kOpenLoaded);
    ASSERT_EQ(opened.extras.stash.count, 1u);
    EXPECT_STREQ(opened.extras.stash[0].name, "notes/a.txt");
    EXPECT_EQ(opened.extras.skipped, 2u) << "a CRC mismatch and a repeated name";
}

// Enough entries that the stash is found by name through its index: the kept
// ones stay in archive order, a repeated name (however far back its first
// entry) is still counted, and lookups, replacements and removals agree with
// the order after the index has been built.
TEST(ProjectExtras, ManyEntriesKeepTheirOrderAndAreFoundByName) {
    std::vector<std::string> names;
    for (u32 i = 0; i < 300; ++i) names.push_back("notes/" + std::to_string(i * 7919 % 1000) + ".txt");
    std::vector<RawEntry> entries = {storedEntry("format.json", kFormatV2),
                                     storedEntry("song.json", "{\"ppq\": 960}")};
    for (u32 i = 0; i < names.size(); ++i) {
        entries.push_back(storedEntry(names[i], names[i]));
        if (i % 50 == 49) entries.push_back(storedEntry(names[i / 2], "repeat"));
        if (i % 100 == 0) entries.push_back(storedEntry("thumbnail.png", "managed"));
    }
    OpenedSong opened(rawZip(entries));
    ASSERT_EQ(opened.result, kOpenLoaded);
    ProjectExtras& x = opened.extras;
    EXPECT_EQ(x.skipped, 6u);
    ASSERT_EQ(x.stash.count, names.size());
    for (u32 i = 0; i < names.size(); ++i) {
        ASSERT_STREQ(x.stash[i].name, names[i].c_str());
        const StashedEntry* e = x.entry(names[i].c_str());
        ASSERT_EQ(e, &x.stash[i]);
        EXPECT_EQ(std::string(static_cast<const char*>(e->bytes), e->size), names[i]);
    }
    EXPECT_EQ(x.entry("notes/missing.txt"), nullptr);
    EXPECT_EQ(x.entry("thumbnail.png"), nullptr);

    ASSERT_TRUE(x.removeEntry(names[10].c_str()));
    EXPECT_FALSE(x.removeEntry(names[10].c_str()));
    names.erase(names.begin() + 10);
    ASSERT_TRUE(x.setEntry(names[20].c_str(), "new", 3));
    ASSERT_TRUE(x.setEntry("notes/last.txt", "end", 3));
    names.push_back("notes/last.txt");
    ASSERT_EQ(x.stash.count, names.size());
    for (u32 i = 0; i < names.size(); ++i) {
        ASSERT_STREQ(x.stash[i].name, names[i].c_str());
        ASSERT_EQ(x.entry(names[i].c_str()), &x.stash[i]) << names[i];
    }
    EXPECT_EQ(x.entry(names[20].c_str())->size, 3u);
    // Fresh bytes filled in place: an entry keeps its place, a new one goes
    // last, a name too long changes nothing.
    void* filled = x.makeEntry(names[21].c_str(), 4);
    ASSERT_NE(filled, nullptr);
    std::memcpy(filled, "made", 4);
    ASSERT_EQ(x.entry(names[21].c_str()), &x.stash[21]);
    EXPECT_EQ(std::string(static_cast<const char*>(x.stash[21].bytes), x.stash[21].size), "made");
    ASSERT_NE(x.makeEntry("notes/made.txt", 0), nullptr);
    EXPECT_EQ(x.entry("notes/made.txt"), &x.stash[names.size()]);
    EXPECT_EQ(x.stash[names.size()].size, 0u);
    EXPECT_EQ(x.makeEntry(std::string(300, 'n').c_str(), 4), nullptr);
    EXPECT_EQ(x.stash.count, names.size() + 1);
    // An entry set from its own bytes.
    const StashedEntry* own = x.entry(names[21].c_str());
    ASSERT_TRUE(x.setEntry(names[21].c_str(), own->bytes, own->size));
    EXPECT_EQ(std::string(static_cast<const char*>(x.stash[21].bytes), x.stash[21].size), "made");
    // An entry made again a little bigger each time keeps its block most of
    // the time, always holding exactly the bytes last made; one made much
    // smaller gets a block of its own size instead of holding the big one.
    std::set<const void*> blocks;
    for (u32 step = 0; step < 200; ++step) {
        u64 size = 4000 + 100 * step;
        auto* bytes = static_cast<char*>(x.makeEntry("notes/grow.txt", size));
        ASSERT_NE(bytes, nullptr);
        std::memset(bytes, 'a' + step % 26, size);
        blocks.insert(bytes);
        const StashedEntry* grown = x.entry("notes/grow.txt");
        ASSERT_EQ(grown->size, size);
        ASSERT_EQ(static_cast<const char*>(grown->bytes)[size - 1], 'a' + step % 26);
    }
    EXPECT_LE(blocks.size(), 12u);
    void* small = x.makeEntry("notes/grow.txt", 10);
    ASSERT_NE(small, nullptr);
    EXPECT_LE(archiveCapacity(small), 10u);
    EXPECT_EQ(x.entry("notes/grow.txt")->size, 10u);
    x.clearStash();
    EXPECT_EQ(x.entry(names[0].c_str()), nullptr);
    ASSERT_TRUE(x.setEntry("notes/again.txt", "1", 1));
    EXPECT_EQ(x.entry("notes/again.txt"), &x.stash[0]);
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


// Owners that wait to write their entries (conversations sharing a song):
// each is written only when its own entries are read or everything leaves,
// so one owner's change never writes another's; a reader of the shared list
// has each add its part, the owner that changed last coming last.
struct WaitingOwner {
    const char* prefix;
    const char* name;
    std::string* log;
    int writes = 0;
    int lists = 0;
};

bool ownerWrites(void* user, ProjectExtras* extras) {
    auto& o = *static_cast<WaitingOwner*>(user);
    if (!extras) return true;
    ++o.writes;
    *o.log += std::string("w") + o.name;
    return extras->setEntry((std::string(o.prefix) + "json").c_str(), o.name, 1);
}

bool ownerLists(void* user, ProjectExtras* extras) {
    auto& o = *static_cast<WaitingOwner*>(user);
    ++o.lists;
    *o.log += std::string("l") + o.name;
    return extras->setEntry("shared/list.json", o.name, 1);
}

TEST(ProjectExtrasPending, EachOwnerWaitsOnItsOwn) {
    ProjectExtras extras;
    extras.init(nullptr);
    std::string log;
    WaitingOwner a{"own/a.", "a", &log}, b{"own/b.", "b", &log};
    extras.setPending(ownerWrites, &a, a.prefix, ownerLists, "shared/list.json");
    extras.setPending(ownerWrites, &b, b.prefix, ownerLists, "shared/list.json");
    EXPECT_TRUE(extras.waiting(&a) && extras.waiting(&b));
    // a changes again: it keeps waiting, now the newest, and b is not written.
    extras.setPending(ownerWrites, &a, a.prefix, ownerLists, "shared/list.json");
    EXPECT_EQ(b.writes, 0);
    EXPECT_TRUE(extras.waitingFor("own/b.json"));

    const StashedEntry* list = extras.entry("shared/list.json");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(list->bytes), list->size), "a");
    EXPECT_EQ(log, "lbla");
    EXPECT_TRUE(extras.waiting(&a) && extras.waiting(&b));

    // Reading b's own entry writes b alone.
    log.clear();
    EXPECT_NE(extras.entry("own/b.json"), nullptr);
    EXPECT_EQ(log, "wb");
    EXPECT_FALSE(extras.waiting(&b));
    EXPECT_TRUE(extras.waiting(&a));

    // Everything leaving writes the rest; a destroyed stash tells no one.
    EXPECT_TRUE(extras.flushPending());
    EXPECT_EQ(log, "wbwa");
    EXPECT_FALSE(extras.waiting(&a));
    extras.destroy();
}

}  // namespace
}  // namespace vx
