/*
 * Exercises how a song's impulses, fonts, captures, sheets and plugins travel as separate archive
 * entries beside song.json, and how kits are listed in it. One half fills a document, saves it,
 * opens the bytes and saves again, so a loss in either direction shows up as a difference between
 * the two archives. The other half builds small archives by hand, with wrong sizes, ids, hashes or
 * entry names, and checks what the loader keeps, what it turns into a bare reference and how many
 * items it counts as skipped. The last tests call the entry naming functions directly and run the
 * loader on a lookup that has no archive behind it. Library ids matter throughout, because they
 * appear in the JSON and in the entry names.
 */
#include "core/io/song/Attachments.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/model/Patch.h"
#include "core/model/PatchBuild.h"
#include "tests/io/song/SongJsonCheck.h"

namespace vx {
namespace {

using test::NamedText;
using test::OpenedSong;
using Bytes = std::string;

// Appends v with the highest byte first, the order PNG uses for lengths, sizes and checksums. For
// example 30 becomes 00 00 00 1E.
void be32(Bytes& b, u32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(char(u8(v >> shift)));
}

// The signature and the header chunk: enough for imageInfo to read the size.
Bytes png(u32 width, u32 height) {
    // The literal holds no zero byte, so building the string from a plain C string keeps all 8
    // signature bytes.
    Bytes b = "\x89PNG\r\n\x1A\n";
    Bytes chunk = "IHDR";
    be32(chunk, width);
    be32(chunk, height);
    // The length is passed because the literal contains zero bytes, at which a C string would end.
    // With the two 4-byte sizes these 5 bytes make the 13 bytes of data announced below.
    chunk += Bytes("\x08\x02\x00\x00\x00", 5);
    be32(b, 13);
    b += chunk;
    // A PNG checksum covers the chunk type and its data but not the length field, which is why the
    // chunk is assembled apart from the length. The result is 33 bytes: 8 signature, 4 length, 4
    // type, 13 data and 4 checksum.
    be32(b, u32(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), uInt(chunk.size()))));
    return b;
}

// An empty glyph digest; `tag` makes each one distinct.
Bytes digest(u32 tag) {
    // Starts as 20 zero bytes, so the fields not set below stay zero.
    Bytes b(20, '\0');
    std::memcpy(&b[0], "KGLY", 4);
    b[4] = 1;
    // The 16-bit value is stored low byte first: 1000 is 0x03E8, so byte 6 is E8 and byte 7 is 03.
    b[6] = char(1000 & 0xFF);
    b[7] = char(1000 >> 8);
    std::memcpy(&b[8], &tag, 4);
    return b;
}

// Gives the hash in the text form song.json uses: 32 characters, with the 33rd place in the buffer
// for the terminator. Tests need it to build a capture whose stored hash really matches its bytes.
std::string hashOf(const Bytes& bytes) {
    char h[33];
    captureHash(bytes.data(), bytes.size(), h);
    return h;
}

// The samples as the song file stores them.
Bytes samplesBytes(const std::vector<f32>& samples) {
    // Shifting the bit pattern, rather than copying the float's memory, yields low byte first on
    // any host. For example 0.5f is 0x3F000000 and gives 00 00 00 3F.
    Bytes b;
    for (f32 s : samples) {
        u32 bits;
        std::memcpy(&bits, &s, 4);
        for (int i = 0; i < 4; ++i) b.push_back(char(u8(bits >> (8 * i))));
    }
    return b;
}

// Makes samples that fall as 0.9, 0.45, 0.3, 0.225 and so on. Neighbours differ, so samples that
// were shifted or swapped on the way would not compare equal.
std::vector<f32> decay(u32 frames) {
    std::vector<f32> s(frames);
    for (u32 i = 0; i < frames; ++i) s[i] = 0.9f / f32(1 + i);
    return s;
}

std::string songWith(const std::string& members) { return test::songOf(members); }

// Builds a whole song archive from the JSON members under test and the extra entries. Both inserts
// go to the front, so the second one lands first: format.json, then song.json, then the entries in
// the order given. The vector is taken by value, which leaves the caller's case table unchanged.
std::string fileOf(const std::string& members, std::vector<NamedText> entries = {}) {
    entries.insert(entries.begin(), {"song.json", songWith(members)});
    entries.insert(entries.begin(), {"format.json", test::kFormatV2});
    return test::zipOf(entries);
}

// Tells attachment entries from the others by their folder. Searching backwards from position 0
// can only match at the very start, so this is a prefix test that does not scan the rest of the
// name. A new attachment folder has to be added here, or its entries drop out of the comparisons.
bool isAttachment(const std::string& name) {
    for (const char* prefix : {"impulses/", "fonts/", "captures/", "sheets/", "plugins/"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

// A song with an asset of every kind that travels, and one of each kind that
// stays a reference.
void fillLibraries(Document& doc) {
    // The ids are asserted at each add because the later calls, the expected entry names and the
    // tests' lookups use them as literals. ASSERT macros return from the function they stand in,
    // which is why this one returns void.
    std::vector<f32> room = decay(1000);
    u32 impulse = doc.impulses.add("Room", room.data(), room.size(), 1, 48000, 0, nullptr, kImpulseOriginLibrary,
                                   kLicenceUnknown, nullptr);
    ASSERT_EQ(impulse, 1u);
    std::strcpy(doc.impulses.find(impulse)->author, "Ann");
    doc.impulses.find(impulse)->standIn = 3;
    // Only the hash and the figures are given, no samples, so this impulse appears in song.json
    // but gets no entry of its own.
    ASSERT_EQ(doc.impulses.addReference("Cab", "0123456789abcdef0123456789abcdef", 500, 44100, kImpulseOriginUser,
                                        kLicenceRestricted, 0),
              2u);

    Bytes file(3000, 'f');
    Bytes d1 = digest(1), d2 = digest(2);
    // Serif carries a font file and Sans only its glyph digest. Saving therefore gives two entries
    // for font 1 and one for font 2, and song.json says "file": false for Sans.
    ASSERT_EQ(doc.fonts.add("Serif", file.data(), u32(file.size()), d1.data(), u32(d1.size()), 0), 1u);
    ASSERT_EQ(doc.fonts.add("Sans", nullptr, 0, d2.data(), u32(d2.size()), 0), 2u);

    Bytes model = "NAM model bytes";
    ASSERT_EQ(doc.captures.add("Amp", model.data(), model.size(), kLicenceCc0, 0, nullptr, kCaptureOriginUser), 1u);
    CaptureRef* amp = doc.captures.find(1);
    std::strcpy(amp->author, "Bo");
    std::strcpy(amp->source, "https://example.org/amp");
    amp->described = 1;
    amp->standIn = 5;
    // A capture known by hash and size alone. The size of 12345 is not backed by any bytes here,
    // and no captures/2.nam is expected.
    ASSERT_EQ(doc.captures.addReference("Other", "fedcba9876543210fedcba9876543210", 12345, kLicenceRestricted, 0,
                                        kCaptureOriginUser),
              2u);

    Bytes pdf = "%PDF-1.7 score";
    ASSERT_EQ(doc.sheets.add("Score", pdf.data(), pdf.size(), 3, kSheetDocument, 0), 1u);
    Sheet* score = doc.sheets.find(1);
    // The third value is the flag, which is written last in the JSON row: this bar becomes [12, 3,
    // 7, 10.5, 20.25, 0, 0, 0.75, 1].
    score->bars.push(SheetBar{12, 3, 1, 7, {10.5f, 20.25f, 0, 0, 0.75f}});
    SheetNote note = {};
    note.id = 4;
    note.byte = 2;
    note.index = 9;
    // Larger than 32 bits can hold, so the round trip fails if the tick is narrowed anywhere. In
    // the JSON row the tick comes second, right after the id.
    note.tick = 123456789012;
    note.values[0] = -1.5f;
    note.values[4] = 1;
    score->notes.push(note);

    Bytes tiff = "II*\0\x08\0\0\0\0\0";
    Bytes preview = png(30, 40);
    Bytes page2 = png(100, 200);
    // The first page has a preview and takes its extension from its name, giving 1.tiff and
    // 1-readable.png. The second has no preview and no dot in its name, so its extension comes
    // from the image bytes and is png.
    SheetPageInput pages[] = {{"Scan 01.TIFF", tiff.data(), tiff.size(), preview.data(), preview.size()},
                              {"page two", page2.data(), page2.size(), nullptr, 0}};
    ASSERT_EQ(doc.sheets.addImages("Pages", pages, 2, 0), 2u);
    Sheet* images = doc.sheets.find(2);
    images->images[0]->unreadable = 1;
    Bytes cleaned = png(90, 180);
    // Pages are counted from 0 in the library but from 1 in entry names, so page 1 here is saved
    // as sheets/2/2-page.png.
    ASSERT_TRUE(doc.sheets.setCleaned(2, 1, cleaned.data(), cleaned.size(), 90, 180, 12.5f));
    SheetStaff staff = {};
    staff.kind = 1;
    staff.lines = 5;
    staff.value = 300;
    staff.box[0] = 1, staff.box[1] = 10, staff.box[2] = 80, staff.box[3] = 50;
    // Sets the last of the 32 values, so a row cut short on saving or loading would lose it.
    staff.values[31] = 0.125f;
    staff.spacing = 10;
    staff.extra = 2;
    // Places the lines at 10, 20, 30, 40 and 50, which agrees with the spacing of 10 and with the
    // top and bottom of the box.
    for (u32 i = 0; i < 5; ++i) staff.lineY[i] = 10 + 10.0f * f32(i);
    images->images[1]->staves.push(staff);
    // This reading gets symbols, detections and page text, so it needs three entries. The one made
    // for page 1 below stays empty and still gets its reading entry, but neither of the other two.
    SheetReading* reading = images->freshReading(0, doc.sheets.alloc);
    SheetSymbol symbol = {};
    symbol.kind = 5;
    symbol.a = 2;
    symbol.x = 1, symbol.y = 2, symbol.w = 3, symbol.h = 4;
    symbol.confidence = 0.5f;
    symbol.text = kSheetSymbolNoText;
    reading->symbols.push(symbol);
    reading->detections.append(reinterpret_cast<const u8*>("DET"), 3);
    reading->pageText.append(reinterpret_cast<const u8*>("{\"t\":1}"), 7);
    images->freshReading(1, doc.sheets.alloc);

    PluginIdentity identity = makePluginIdentity(kPluginClap, "org.example.verb", "Verb", "Example", "1.2");
    Bytes state = "0123456789", controller = "CTRL";
    ASSERT_EQ(doc.plugins.add(identity, state.data(), 10, controller.data(), 4, 0, 3), 1u);
    doc.plugins.setPreset(1, "Warm", 1, 7, true);
    // The pins come back in the JSON as "face": [3, 9]; the last argument of setPins is what marks
    // them as chosen for the face.
    const u32 pins[] = {3, 9};
    doc.plugins.setPins(1, pins, 2, true);
    PluginIdentity other = makePluginIdentity(kPluginVst3, "org.example.unused", "Unused", "", "");
    // Left without a node on purpose: saving writes only plugins that a node refers to, so neither
    // its state nor its name may reach the file.
    ASSERT_EQ(doc.plugins.add(other, state.data(), 10, nullptr, 0, 0, 1), 2u);
    u32 track = doc.addTrack("Guitar", kTuningStandard);
    PatchNode node;
    initNode(&node, kProcessorPlugin);
    // This link is what keeps plugin 1 in the saved song. Without the node, both of its entries
    // and its JSON item would be missing.
    setPluginEntryOfNode(&node, 1);
    ASSERT_NE(appendInsert(doc, track, node), 0u);

    // Kit ids come from the document's own counter, unlike the library ids above, so loading has
    // to move that counter past them. The second kit has an empty name and is saved as
    // "Instrument".
    ASSERT_NE(doc.kits.add("drums/acoustic", "Kit A", doc.newId(), false), 0u);
    ASSERT_NE(doc.kits.add("keys/grand", "", doc.newId(), true), 0u);
}

TEST(Attachments, EveryKindRoundTripsByteForByte) {
    // Must be created before the documents and checked after they are gone. The inner block makes
    // sure that the opened song is destroyed before the leak check runs.
    test::LiveCheck live;
    {
        Document doc;
        doc.init(nullptr);
        fillLibraries(doc);
        std::string first = test::savedBytes(doc);
        const ImpulseSource* room = doc.impulses.find(1);
        // Copies the samples out while the document still owns them, since room points into memory
        // that destroy gives back.
        std::string samples = samplesBytes(std::vector<f32>(room->samples, room->samples + room->frames));
        doc.destroy();

        std::vector<std::string> attachments;
        for (const std::string& name : test::entryNames(first))
            if (isAttachment(name)) attachments.push_back(name);
        // The order is part of the check, since the vectors are compared item by item. The two
        // references and the second plugin add nothing, and that leaves 16 names.
        const std::vector<std::string> expected = {
            "impulses/1.f32",         "fonts/1.glyphs",          "fonts/1.font",
            "fonts/2.glyphs",         "captures/1.nam",          "sheets/1.pdf",
            "sheets/2/1.tiff",        "sheets/2/1-readable.png", "sheets/2/2.png",
            "sheets/2/2-page.png",    "sheets/2/1-detections.json", "sheets/2/1-text.json",
            "sheets/2/1-reading.json", "sheets/2/2-reading.json", "plugins/1.state",
            "plugins/1.controller"};
        EXPECT_EQ(attachments, expected) << "the plugin no node uses is not saved";
        EXPECT_EQ(test::entryText(first, "impulses/1.f32"), samples) << "little-endian floats";

        OpenedSong opened(first);
        ASSERT_EQ(opened.result, kOpenLoaded);
        EXPECT_EQ(opened.extras.skipped, 0u);
        EXPECT_EQ(opened.doc.plugins.entries.count, 1u);
        EXPECT_EQ(opened.doc.impulses.find(2)->samples, nullptr) << "a reference stays one";
        EXPECT_EQ(opened.doc.captures.find(2)->bytes, nullptr);
        EXPECT_EQ(opened.doc.fonts.find(2)->file, nullptr);
        EXPECT_GT(opened.doc.nextId, 2u) << "kit ids are the document's";

        // Saving what was just opened closes the circle: any field that the loader drops or
        // changes makes song.json or an entry differ from the first save.
        std::string second = test::savedBytes(opened.doc);
        std::vector<std::string> names = test::entryNames(second);
        EXPECT_EQ(names, test::entryNames(first));
        for (const std::string& name : names) {
            if (name == "format.json") continue;  // stamped with the time
            EXPECT_EQ(test::entryText(second, name.c_str()), test::entryText(first, name.c_str())) << name;
        }
    }
    live.expectNoLeak();
}

TEST(Attachments, MembersInOrderWithTheirKeys) {
    Document doc;
    doc.init(nullptr);
    fillLibraries(doc);
    std::string song = test::songJsonOf(doc);
    doc.destroy();
    // Each member must be found strictly after the one before it. Starting at 0 works because the
    // JSON opens with a brace, so no member name can be at position 0.
    size_t at = 0;
    for (const char* member : {"\"sheets\"", "\"impulses\"", "\"plugins\"", "\"captures\"", "\"fonts\"", "\"kits\""}) {
        size_t found = song.find(member);
        ASSERT_NE(found, std::string::npos) << member;
        EXPECT_GT(found, at) << member << " out of order";
        at = found;
    }
    // These are pieces of the exact text, so spacing and member order count. The closing brace
    // right after the key of Kit A shows that "instrument" is left out when it is false, while the
    // second kit has it.
    const char* const kExpected[] = {
        "\"name\": \"Kit A\", \"key\": \"drums/acoustic\"}",
        "\"name\": \"Instrument\", \"key\": \"keys/grand\", \"instrument\": true}",
        "\"face\": [3, 9]",
        "\"presetIndex\": 7",
        "\"presetEdited\": true",
        "\"readings\": [{\"page\": 0, \"detections\": \"sheets/2/1-detections.json\", \"text\": "
        "\"sheets/2/1-text.json\", \"reading\": \"sheets/2/1-reading.json\"}, {\"page\": 1, \"reading\": "
        "\"sheets/2/2-reading.json\"}]",
        "\"unreadable\": true",
        "[12, 3, 7, 10.5, 20.25, 0, 0, 0.75, 1]",
        "[4, 123456789012, 2, 9, -1.5, 0, 0, 0, 1]",
        "[1, 5, 300, 1, 10, 80, 50, ",
        "\"file\": false",
    };
    for (const char* text : kExpected) EXPECT_NE(song.find(text), std::string::npos) << text << "\nin\n" << song;
    EXPECT_EQ(song.find("Unused"), std::string::npos);
}

TEST(Attachments, NothingWrittenForEmptyLibraries) {
    Document doc;
    doc.init(nullptr);
    PluginIdentity identity = makePluginIdentity(kPluginClap, "org.example.verb", "Verb", "", "");
    // The plugin library is not empty, but no node uses its entry. It must leave no "plugins"
    // member and no state entry, just as the libraries with nothing in them.
    doc.plugins.add(identity, "s", 1, nullptr, 0, 0, 1);
    std::string saved = test::savedBytes(doc);
    std::string song = test::entryText(saved, "song.json");
    for (const char* member : {"\"sheets\"", "\"impulses\"", "\"plugins\"", "\"captures\"", "\"fonts\"", "\"kits\""})
        EXPECT_EQ(song.find(member), std::string::npos) << member;
    for (const std::string& name : test::entryNames(saved)) EXPECT_FALSE(isAttachment(name)) << name;
    doc.destroy();
}

// --- Damaged and lying files --------------------------------------------------------------

struct OpenCase {
    const char* what;
    std::string members;
    std::vector<NamedText> entries;
    // How many items the loader must report as skipped. A value that is merely clamped or replaced
    // by its default does not count.
    u32 skipped;
    // May be null where the skip count alone settles the case; checkOpen tests for that before
    // calling it.
    std::function<void(const Document&)> check;
};

// Opens one case, compares the skip count, runs the case's own check and then repeats the trip
// with the result. The second opening must skip nothing and give the same JSON, so damage is dealt
// with once and does not come back after a save. A failed ASSERT ends only this case, and the
// calling loop goes on to the next.
void checkOpen(const OpenCase& c) {
    OpenedSong song(fileOf(c.members, c.entries));
    ASSERT_EQ(song.result, kOpenLoaded) << c.what;
    EXPECT_EQ(song.extras.skipped, c.skipped) << c.what << "\n  members: " << c.members;
    if (c.check) c.check(song.doc);
    // Whatever was read saves and opens again without a loss.
    OpenedSong again(test::savedBytes(song.doc));
    EXPECT_EQ(again.extras.skipped, 0u) << c.what;
    EXPECT_EQ(test::songJsonOf(again.doc), test::songJsonOf(song.doc)) << c.what;
}

const std::string kHash = "0123456789abcdef0123456789abcdef";

// Gives an impulse with id 5 and 4 frames. The extra fields go straight behind the last one, so
// they have to begin with a comma.
std::string impulse(const std::string& fields) {
    return "\"impulses\": [{\"id\": 5, \"name\": \"R\", \"rate\": 48000, \"frames\": 4" + fields + "}]";
}

TEST(Attachments, ImpulsesFromDamagedFiles) {
    // Four frames of 4 bytes each make 16 bytes, the only size that fits the item built by
    // impulse().
    Bytes four = samplesBytes(decay(4));
    // The origin decides whether samples are expected. With "user" and a hash the item is a plain
    // reference and nothing is skipped; with no origin the entry is tried whatever "inside" says,
    // and its absence counts once. An entry of 20 bytes instead of 16 is refused, but the hash
    // still keeps the impulse as a reference. A negative frame count, a malformed hash, an id of 0
    // or an id of 2147483648, one past the largest signed 32-bit number, loses the whole item.
    const OpenCase cases[] = {
        {"stored samples", impulse(", \"origin\": \"library\", \"inside\": true, \"author\": \"Ann\", \"standIn\": 4"),
         {{"impulses/5.f32", four}}, 0,
         [](const Document& d) {
             const ImpulseSource* s = d.impulses.find(5);
             ASSERT_NE(s, nullptr);
             EXPECT_NE(s->samples, nullptr);
             EXPECT_EQ(s->frames, 4u);
             EXPECT_STREQ(s->author, "Ann");
             EXPECT_EQ(s->standIn, 4);
         }},
        {"an entry of 4 x frames + 4 bytes: a reference, counted once",
         impulse(", \"hash\": \"" + kHash + "\", \"origin\": \"library\", \"inside\": true"),
         {{"impulses/5.f32", four + Bytes(4, '\0')}}, 1,
         [](const Document& d) {
             ASSERT_NE(d.impulses.find(5), nullptr);
             EXPECT_EQ(d.impulses.find(5)->samples, nullptr);
         }},
        {"no origin: the samples are tried though inside is false", impulse(", \"inside\": false"),
         {{"impulses/5.f32", four}}, 0,
         [](const Document& d) {
             ASSERT_NE(d.impulses.find(5), nullptr);
             EXPECT_NE(d.impulses.find(5)->samples, nullptr);
             // An item without an origin is given this value of its own instead of being taken for
             // a library or user impulse.
             EXPECT_EQ(d.impulses.find(5)->origin, kImpulseOriginEarlier);
         }},
        {"no origin and no samples", impulse(", \"hash\": \"" + kHash + "\""), {}, 1,
         [](const Document& d) { EXPECT_NE(d.impulses.find(5), nullptr); }},
        {"a reference by its hash", impulse(", \"hash\": \"" + kHash + "\", \"origin\": \"user\""), {}, 0,
         [](const Document& d) { EXPECT_NE(d.impulses.find(5), nullptr); }},
        {"a reference with a bad hash", impulse(", \"hash\": \"../../etc/passwd\", \"origin\": \"user\""), {}, 1,
         [](const Document& d) { EXPECT_EQ(d.impulses.sources.count, 0u); }},
        {"a negative frame count", "\"impulses\": [{\"id\": 5, \"frames\": -4, \"origin\": \"user\", \"hash\": \"" + kHash + "\"}]",
         {}, 1, [](const Document& d) { EXPECT_EQ(d.impulses.sources.count, 0u); }},
        {"ids out of range and items that are no objects",
         "\"impulses\": [{\"id\": 0, \"origin\": \"user\", \"hash\": \"" + kHash +
             "\"}, {\"id\": 2147483648, \"origin\": \"user\", \"hash\": \"" + kHash + "\"}, 7]",
         {}, 3, [](const Document& d) { EXPECT_EQ(d.impulses.sources.count, 0u); }},
    };
    for (const OpenCase& c : cases) checkOpen(c);
}

// Gives a plugin with id 4 and stateVersion 6. The version is not 1, so a fall back to revision 1
// can be told from a version that was simply read.
std::string plugin(const std::string& fields) {
    return "\"plugins\": [{\"id\": 4, \"format\": \"clap\", \"plugin\": \"org.x\", \"name\": \"X\", \"stateVersion\": 6" +
           fields + "}]";
}

TEST(Attachments, PluginsFromDamagedFiles) {
    // The byte counts in the JSON must agree with the entries: 3 and 2 fit "abc" and "de", while a
    // controller announced as 5 bytes but stored as 3 is dropped. The size limit is 67108864
    // bytes, and the case goes one past it. Losing a blob counts as a skip but keeps the plugin,
    // whereas an unknown format or a repeated id loses the item.
    const OpenCase cases[] = {
        {"state and controller", plugin(", \"stateBytes\": 3, \"controllerBytes\": 2, \"preset\": \"P\", \"presetKind\": 2, \"face\": [1, -1, 2.5, \"x\", 4294967296]"),
         {{"plugins/4.state", "abc"}, {"plugins/4.controller", "de"}}, 0,
         [](const Document& d) {
             const PluginEntry* e = d.plugins.find(4);
             ASSERT_NE(e, nullptr);
             EXPECT_EQ(e->stateBytes, 3u);
             EXPECT_EQ(e->controllerBytes, 2u);
             EXPECT_EQ(e->stateVersion, 6u);
             EXPECT_STREQ(e->preset, "P");
             EXPECT_EQ(e->presetKind, 2);
             EXPECT_EQ(e->face, 1);
             // Two of the five listed items are kept. The others are passed over without adding to
             // the skip count, which stays 0 for this case.
             EXPECT_EQ(e->pinCount, 2) << "only whole numbers in range";
         }},
        {"stateBytes 10 without its entry: kept without blobs at revision 1", plugin(", \"stateBytes\": 10"), {}, 1,
         [](const Document& d) {
             const PluginEntry* e = d.plugins.find(4);
             ASSERT_NE(e, nullptr);
             EXPECT_EQ(e->state, nullptr);
             // The item says version 6, but without its state that number would describe nothing,
             // so it goes back to 1.
             EXPECT_EQ(e->stateVersion, 1u);
         }},
        {"a controller of the wrong size", plugin(", \"controllerBytes\": 5"), {{"plugins/4.controller", "abc"}}, 1,
         [](const Document& d) { EXPECT_EQ(d.plugins.find(4)->controller, nullptr); }},
        {"a size past 64 MiB", plugin(", \"stateBytes\": 67108865"), {}, 1, nullptr},
        {"an unknown format", "\"plugins\": [{\"id\": 4, \"format\": \"vst9\", \"plugin\": \"p\", \"name\": \"n\"}]", {},
         1, [](const Document& d) { EXPECT_EQ(d.plugins.entries.count, 0u); }},
        {"the same id twice",
         "\"plugins\": [{\"id\": 4, \"format\": \"au\", \"plugin\": \"p\", \"name\": \"n\"}, {\"id\": 4, \"format\": "
         "\"au\", \"plugin\": \"q\", \"name\": \"m\"}]",
         {}, 1, [](const Document& d) { EXPECT_EQ(d.plugins.entries.count, 1u); }},
    };
    for (const OpenCase& c : cases) checkOpen(c);
}

TEST(Attachments, CapturesFontsAndKitsFromDamagedFiles) {
    Bytes model = "model";
    std::string good = hashOf(model);
    // Stops inside the hash string, so each case has to supply the hash, its closing quote and the
    // end of the array.
    std::string capture = "\"captures\": [{\"id\": 3, \"name\": \"A\", \"licence\": \"cc0\", \"hash\": \"";
    Bytes d = digest(9);
    // A capture whose bytes do not match its hash loses the bytes but not its place, and this is
    // not counted as a skip. The long names use 0xA2, a UTF-8 continuation byte: 70 of them do not
    // fit, and a cut that keeps characters whole finds no place to stop before the start of the
    // text. In the font case without glyphs both items are skipped, one for the absent glyph entry
    // and one for its id of -1.
    const OpenCase cases[] = {
        {"a stored capture", capture + good + "\", \"inside\": true, \"standIn\": 9, \"described\": true}]",
         {{"captures/3.nam", model}}, 0,
         [](const Document& doc) {
             const CaptureRef* c = doc.captures.find(3);
             ASSERT_NE(c, nullptr);
             EXPECT_EQ(c->size, 5u);
             EXPECT_NE(c->bytes, nullptr);
             // The file says 9. The value 5 set in fillLibraries survives its round trip, so the
             // limit lies between the two.
             EXPECT_EQ(c->standIn, 2) << "out of range: the default";
             EXPECT_EQ(c->described, 1);
         }},
        {"a stored capture that does not hash to its hash becomes a reference",
         capture + kHash + "\", \"inside\": true, \"size\": 5}]", {{"captures/3.nam", model}}, 0,
         [](const Document& doc) {
             ASSERT_NE(doc.captures.find(3), nullptr);
             EXPECT_EQ(doc.captures.find(3)->bytes, nullptr);
         }},
        // A capture is never nameless, so an empty name, a missing one and one
        // the cut leaves empty (stray continuation bytes) all keep the default.
        {"an empty name", "\"captures\": [{\"id\": 3, \"name\": \"\", \"hash\": \"" + kHash + "\"}]", {}, 0,
         [](const Document& doc) { EXPECT_STREQ(doc.captures.find(3)->name, "Capture"); }},
        {"no name", "\"captures\": [{\"id\": 3, \"hash\": \"" + kHash + "\"}]", {}, 0,
         [](const Document& doc) { EXPECT_STREQ(doc.captures.find(3)->name, "Capture"); }},
        {"a name cut to nothing",
         "\"captures\": [{\"id\": 3, \"name\": \"A" + std::string(70, '\xa2') + "\", \"hash\": \"" + kHash + "\"}]",
         {}, 0, [](const Document& doc) { EXPECT_STREQ(doc.captures.find(3)->name, "Capture"); }},
        {"a name kept as it is", capture + kHash + "\"}]", {}, 0,
         [](const Document& doc) { EXPECT_STREQ(doc.captures.find(3)->name, "A"); }},
        {"a hash that is not 32 characters", capture + "abc\"}]", {}, 1,
         [](const Document& doc) { EXPECT_EQ(doc.captures.captures.count, 0u); }},
        {"a font with \"file\": false never reads the file entry",
         "\"fonts\": [{\"id\": 6, \"family\": \"F\", \"file\": false}]",
         {{"fonts/6.glyphs", d}, {"fonts/6.font", "FONTDATA"}}, 0,
         [](const Document& doc) {
             ASSERT_NE(doc.fonts.find(6), nullptr);
             EXPECT_EQ(doc.fonts.find(6)->file, nullptr);
         }},
        {"a font with its file", "\"fonts\": [{\"id\": 6, \"family\": \"F\"}]",
         {{"fonts/6.glyphs", d}, {"fonts/6.font", "FONTDATA"}}, 0,
         [](const Document& doc) {
             ASSERT_NE(doc.fonts.find(6), nullptr);
             // The length is taken from the entry itself: "FONTDATA" has 8 bytes, and the JSON
             // gives no size.
             EXPECT_EQ(doc.fonts.find(6)->fileLength, 8u);
         }},
        {"a font family cut to nothing keeps the default",
         "\"fonts\": [{\"id\": 6, \"family\": \"F" + std::string(70, '\xa2') + "\"}]", {{"fonts/6.glyphs", d}}, 0,
         [](const Document& doc) {
             ASSERT_NE(doc.fonts.find(6), nullptr);
             EXPECT_STREQ(doc.fonts.find(6)->family, "Font");
         }},
        {"a font without its glyphs", "\"fonts\": [{\"id\": 6}, {\"id\": -1}]", {{"fonts/6.font", "FONTDATA"}}, 2,
         [](const Document& doc) { EXPECT_EQ(doc.fonts.fonts.count, 0u); }},
        {"a font whose glyphs do not open", "\"fonts\": [{\"id\": 6}]", {{"fonts/6.glyphs", "KGLY"}}, 1, nullptr},
        {"kits", "\"kits\": [{\"id\": 40, \"key\": \"k\"}, {\"id\": 0, \"key\": \"z\"}, {\"id\": 41}, {\"id\": 42, \"key\": \"k\"}]",
         {}, 2,
         [](const Document& doc) {
             // Only id 40 is added. Id 0 and the item without a key are the two skips; id 42
             // repeats the key "k" and is neither added nor counted as skipped.
             EXPECT_EQ(doc.kits.kits.count, 1u);
             EXPECT_GT(doc.nextId, 42u) << "the requested id counts though the key was there";
         }},
    };
    for (const OpenCase& c : cases) checkOpen(c);
}

// Gives an image sheet with id 7. The pages are JSON objects joined by commas, and rest holds
// further members of the sheet, which must begin with a comma.
std::string imageSheet(const std::string& pages, const std::string& rest = "") {
    return "\"sheets\": [{\"id\": 7, \"name\": \"S\", \"kind\": 1, \"images\": [" + pages + "]" + rest + "}]";
}

TEST(Attachments, SheetsFromDamagedFiles) {
    Bytes page = png(10, 20);
    // Seven leading numbers, with the line count 5 in second place and the box 0, 10, 100, 50 at
    // the end, then 32 zeros: 39 in all. Spacing and line positions are missing, so the loader has
    // to work them out.
    std::string staff39 = "[0, 5, 0, 0, 10, 100, 50";
    for (int i = 0; i < 32; ++i) staff39 += ", 0";
    staff39 += "]";
    // Page images are strict: one that is missing, lies outside the sheets folder or is named
    // twice costs the whole sheet, as does an empty page list. Additions to a page are lenient: a
    // cleaned page that is no PNG is left out and the sheet stays, with no skip counted.
    const OpenCase cases[] = {
        {"a page image and a cleaned page with a staff of 39 numbers",
         imageSheet("{\"name\": \"p\", \"file\": \"sheets/7/1.png\", \"cleaned\": {\"file\": \"sheets/7/1-page.png\", "
                    "\"version\": 11, \"width\": 10, \"height\": 20, \"spacing\": 1.5, \"staves\": [" +
                    staff39 + ", [1, 2]]}}"),
         {{"sheets/7/1.png", page}, {"sheets/7/1-page.png", page}}, 0,
         [](const Document& d) {
             const Sheet* s = d.sheets.find(7);
             ASSERT_NE(s, nullptr);
             ASSERT_EQ(s->images.count, 1u);
             const SheetPage& p = *s->images[0];
             EXPECT_EQ(p.cleanedVersion, 11u);
             ASSERT_EQ(p.staves.count, 1u) << "an array of 2 numbers is no staff";
             const SheetStaff& st = p.staves[0];
             // Derived from the box and the line count: from 10 to 50 with 5 lines there are 4
             // gaps, and 40 / 4 is 10. The "spacing": 1.5 in the JSON belongs to the cleaned page
             // and not to the staff.
             EXPECT_EQ(st.spacing, 10.0f);
             const f32 expected[5] = {10, 20, 30, 40, 50};
             for (u32 i = 0; i < 5; ++i) EXPECT_EQ(st.lineY[i], expected[i]) << "line " << i;
         }},
        // An image sheet without a name of its own takes its first page's,
        // also when the cut leaves the name empty.
        {"a sheet name cut to nothing takes the first page's name",
         "\"sheets\": [{\"id\": 7, \"name\": \"S" + std::string(70, '\xa2') +
             "\", \"kind\": 1, \"images\": [{\"name\": \"p\", \"file\": \"sheets/7/1.png\"}]}]",
         {{"sheets/7/1.png", page}}, 0,
         [](const Document& d) {
             // The sheet must exist before its name is compared, as find gives null for an id that
             // was not loaded.
             ASSERT_NE(d.sheets.find(7), nullptr);
             EXPECT_STREQ(d.sheets.find(7)->name, "p");
         }},
        {"a cleaned page that is no PNG is left out",
         imageSheet("{\"file\": \"sheets/7/1.png\", \"cleaned\": {\"file\": \"sheets/7/1-page.png\", \"version\": 11}, "
                    "\"unreadable\": true}"),
         {{"sheets/7/1.png", page}, {"sheets/7/1-page.png", "not a png"}}, 0,
         [](const Document& d) {
             EXPECT_EQ(d.sheets.find(7)->images[0]->cleaned, nullptr);
             EXPECT_EQ(d.sheets.find(7)->images[0]->unreadable, 1);
         }},
        {"a missing page image skips the sheet",
         imageSheet("{\"file\": \"sheets/7/1.png\"}, {\"file\": \"sheets/7/2.png\"}"), {{"sheets/7/1.png", page}}, 1,
         [](const Document& d) { EXPECT_EQ(d.sheets.sheets.count, 0u); }},
        {"a page naming an entry outside the sheets", imageSheet("{\"file\": \"song.json\"}"), {}, 1, nullptr},
        {"a page naming a path out of the folder", imageSheet("{\"file\": \"../sheets/7/1.png\"}"),
         {{"../sheets/7/1.png", page}}, 1, nullptr},
        {"two pages naming one entry", imageSheet("{\"file\": \"sheets/7/1.png\"}, {\"file\": \"sheets/7/1.png\"}"),
         {{"sheets/7/1.png", page}}, 1, nullptr},
        {"no pages", imageSheet(""), {}, 1, nullptr},
        {"a bad id", "\"sheets\": [{\"id\": 0, \"kind\": 0}]", {{"sheets/0.pdf", "%PDF"}}, 1, nullptr},
        {"a document without its bytes", "\"sheets\": [{\"id\": 8, \"kind\": 0}]", {}, 1, nullptr},
        {"a document with bars and notes, short ones left out",
         "\"sheets\": [{\"id\": 8, \"kind\": 300, \"pages\": 2, \"bars\": [[1, 2, 3, 4, 5, 6, 7, 8], [1, 2, 3, 4, 5, "
         "6, 7, 8, 2], [1, 2], 5], \"notes\": [[1, -5, 300, 70000, 1e40, 0, 0, 0, 1], [1, 2, 3]]}]",
         {{"sheets/8.pdf", "%PDF"}}, 0,
         [](const Document& d) {
             const Sheet* s = d.sheets.find(8);
             ASSERT_NE(s, nullptr);
             // 300 does not fit in a byte. It is read as a document rather than cut down to its
             // low byte, which would be 44, and so the bytes are looked for in sheets/8.pdf.
             EXPECT_EQ(s->kind, kSheetDocument) << "a kind past a byte";
             EXPECT_EQ(s->pages, 2u);
             ASSERT_EQ(s->bars.count, 2u);
             // The ninth number of a bar is optional and gives the flag: with 8 numbers it is 0,
             // and the 2 in the second bar becomes 1. The row of two numbers and the bare 5 are
             // dropped without a skip.
             EXPECT_EQ(s->bars[0].flag, 0);
             EXPECT_EQ(s->bars[1].flag, 1);
             ASSERT_EQ(s->notes.count, 1u);
             EXPECT_EQ(s->notes[0].tick, -5);
             // Numbers too large for their field stop at its limit instead of wrapping: 300
             // becomes 255, 70000 becomes 65535 and 1e40 becomes the largest float. The tick of -5
             // is kept, so ticks are signed.
             EXPECT_EQ(s->notes[0].byte, 255);
             EXPECT_EQ(s->notes[0].index, 65535);
             EXPECT_EQ(s->notes[0].values[0], FLT_MAX);
         }},
        {"readings: one parses, one does not and stays empty, one lacks its entry",
         imageSheet("{\"file\": \"sheets/7/1.png\"}",
                    ", \"readings\": [{\"page\": 0, \"reading\": \"sheets/7/1-reading.json\", \"detections\": "
                    "\"sheets/7/1-detections.json\"}, {\"page\": 3, \"reading\": \"sheets/7/4-reading.json\"}, "
                    "{\"page\": 4, \"reading\": \"sheets/7/5-reading.json\"}, {\"page\": 65536, \"reading\": "
                    "\"sheets/7/1-reading.json\"}]"),
         {{"sheets/7/1.png", page},
          {"sheets/7/1-reading.json", "{\"format\": \"kivo-omr-reading/1\", \"page\": 9, \"symbols\": []}"},
          {"sheets/7/1-detections.json", "DET"},
          {"sheets/7/4-reading.json", "not json"}},
         1,
         [](const Document& d) {
             const Sheet* s = d.sheets.find(7);
             ASSERT_NE(s, nullptr);
             // Four items are listed and two are kept. Page 3 stays although the sheet has a
             // single image, so reading pages are not checked against the image count, and its
             // text that is not JSON leaves it an empty reading.
             ASSERT_EQ(s->readings.count, 2u);
             // The reading's own text says page 9, while the item in song.json says 0.
             EXPECT_EQ(s->readings[0]->page, 0u) << "the item's page wins";
             EXPECT_EQ(s->readings[0]->detections.count, 3u);
             EXPECT_EQ(s->readings[1]->page, 3u);
         }},
    };
    for (const OpenCase& c : cases) checkOpen(c);
}

// --- Names ------------------------------------------------------------------------------------

TEST(Attachments, SheetPageEntryNames) {
    // The three byte strings stand for content recognised as PNG, content recognised as JPEG and
    // content that is neither, which ends as "bin" when the page name gives no extension.
    Bytes pngBytes = png(1, 1);
    Bytes jpegBytes = "\xFF\xD8\xFF\xE0 jpeg data";
    Bytes other = "GIF89a........";
    struct Case {
        const char* pageName;
        const Bytes* image;
        const Bytes* readable;
        u32 part;
        const char* expected;
    };
    // The extension is what follows the last dot of the page name, reduced to letters and digits,
    // put in lower case and cut to 8 characters: "J-P_G" gives jpg, and "a.b/../../x" gives x. If
    // nothing is left, as with "x./..", the image bytes decide. The readable copy ignores the page
    // name and goes by the preview's bytes.
    const Case cases[] = {
        {"Scan 01.TIFF", &other, nullptr, kPageImage, "sheets/7/1.tiff"},
        {"page", &pngBytes, nullptr, kPageImage, "sheets/7/1.png"},
        {"page", &jpegBytes, nullptr, kPageImage, "sheets/7/1.jpg"},
        {"page", &other, nullptr, kPageImage, "sheets/7/1.bin"},
        {"a.b/../../x", &other, nullptr, kPageImage, "sheets/7/1.x"},
        {"x./..", &pngBytes, nullptr, kPageImage, "sheets/7/1.png"},
        {"x.J-P_G", &other, nullptr, kPageImage, "sheets/7/1.jpg"},
        {"x.abcdefghijk", &other, nullptr, kPageImage, "sheets/7/1.abcdefgh"},
        {"x.", &other, nullptr, kPageImage, "sheets/7/1.bin"},
        {"p", &other, &pngBytes, kPageReadable, "sheets/7/1-readable.png"},
        {"p", &other, &jpegBytes, kPageReadable, "sheets/7/1-readable.jpg"},
        {"p", &other, nullptr, kPageCleaned, "sheets/7/1-page.png"},
    };
    for (const Case& c : cases) {
        SheetPage page = {};
        // Copies one character less than the field holds; the page starts zeroed, so the name
        // stays terminated.
        std::strncpy(page.name, c.pageName, sizeof page.name - 1);
        // The page only borrows the storage of the strings above, so it must not be handed to code
        // that frees a page's buffers.
        page.image = reinterpret_cast<u8*>(const_cast<char*>(c.image->data()));
        page.imageBytes = c.image->size();
        if (c.readable) {
            page.preview = reinterpret_cast<u8*>(const_cast<char*>(c.readable->data()));
            page.previewBytes = c.readable->size();
        }
        char out[64];
        sheetPageEntry(7, 1, page, c.part, out);
        EXPECT_STREQ(out, c.expected) << "page \"" << c.pageName << "\" part " << c.part;
    }
    SheetPage page = {};
    char out[64];
    // The largest sheet id and a five-digit page number give 36 characters, well within the 64 of
    // the buffer. With no preview to look at, the readable name ends in jpg.
    sheetPageEntry(4294967295u, 65535, page, kPageReadable, out);
    EXPECT_STREQ(out, "sheets/4294967295/65535-readable.jpg");
}

TEST(Attachments, RelativeRecordingPaths) {
    struct Case {
        const char* path;
        const char* folder;
        const char* expected;
    };
    // Separators of either kind at the end of the folder are ignored, and a match has to end at a
    // separator, so "/songs/ab" is not inside "/songs/a". A relative result uses forward slashes,
    // while a path that does not match comes back unchanged, backslashes included. The folder
    // itself, with or without a final slash, also stays as it is, and so does a path whose folder
    // is empty, null or made of separators only.
    const Case cases[] = {
        {"/songs/a/rec/take.wav", "/songs/a/", "rec/take.wav"},
        {"/songs/a/rec/take.wav", "/songs/a", "rec/take.wav"},
        {"/songs/a/rec/take.wav", "/songs/a//\\", "rec/take.wav"},
        {"/songs/ab/take.wav", "/songs/a", "/songs/ab/take.wav"},
        {"/songs/a/rec/take.wav", "/songs/ab", "/songs/a/rec/take.wav"},
        {"C:\\s\\rec\\t.wav", "C:\\s", "rec/t.wav"},
        {"C:\\other\\t.wav", "C:\\s", "C:\\other\\t.wav"},
        {"/songs/a/", "/songs/a", "/songs/a/"},
        {"/songs/a", "/songs/a", "/songs/a"},
        {"/x/y.wav", "/", "/x/y.wav"},
        {"/x/y.wav", "\\\\", "/x/y.wav"},
        {"/x/y.wav", "", "/x/y.wav"},
        {"/x/y.wav", nullptr, "/x/y.wav"},
        {nullptr, "/x", ""},
    };
    for (const Case& c : cases) {
        char out[1024];
        // Filling the buffer with a visible letter makes a missing terminator show up in the
        // comparison, which zeros would hide.
        std::memset(out, 'z', sizeof out);
        relativeRecordingPath(c.path, c.folder, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << "path " << (c.path ? c.path : "(null)") << " folder "
                                      << (c.folder ? c.folder : "(null)");
    }
    // Five places hold four characters and the terminator, so "bcdefgh" is cut to "bcde".
    char small[5];
    relativeRecordingPath("/a/bcdefgh", "/a", small, sizeof small);
    EXPECT_STREQ(small, "bcde");
    // With a capacity of 0 there is no room even for a terminator, so nothing at all may be
    // written.
    char untouched = 'z';
    relativeRecordingPath("/a/b", "/a", &untouched, 0);
    EXPECT_EQ(untouched, 'z');
}

TEST(Attachments, TakeEntryNames) {
    struct Case {
        const char* name;
        u32 capacity;
        const char* expected;
    };
    // "takes/take.wav" has 14 characters and needs 15 places with its terminator. At 14 the result
    // is empty rather than cut short, since a cut name would point to another entry. Slashes,
    // backslashes, colons and line breaks are refused, as are empty and null names; ".." is
    // accepted because it has no separator and merely becomes part of the file name.
    const Case cases[] = {
        {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 64, "takes/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.wav"},
        {"take", 15, "takes/take.wav"},
        {"take", 14, ""},
        {"..", 64, "takes/...wav"},
        {"../../x", 64, ""},
        {"a\\b", 64, ""},
        {"c:x", 64, ""},
        {"a\nb", 64, ""},
        {"", 64, ""},
        {nullptr, 64, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        std::memset(out, 'z', sizeof out);
        // The return value is the length without the terminator, and 0 goes with an empty string
        // for a refused name.
        u32 n = takeEntry(c.name, out, c.capacity);
        EXPECT_STREQ(out, c.expected) << (c.name ? c.name : "(null)") << " in " << c.capacity;
        EXPECT_EQ(n, std::strlen(c.expected));
    }
}

// The loader needs no archive: entries come through its lookup, so any
// container (or none) can serve them.
struct NamedBytes {
    std::vector<std::pair<std::string, std::string>> entries;
    // Counts the reads but not the searches, so a test can tell whether the loader asked for bytes
    // after find gave -1.
    u32 asked = 0;

    // The position in the vector serves as the entry's index, so the vector must not change while
    // a loader uses the lookup.
    static i32 find(void* user, const char* name) {
        auto* self = static_cast<NamedBytes*>(user);
        for (u32 i = 0; i < self->entries.size(); ++i)
            if (self->entries[i].first == name) return i32(i);
        return -1;
    }
    // Hands out a fresh copy from archiveAlloc and keeps no pointer to it. At least one byte is
    // requested, so an empty entry still has a buffer, while size reports the true 0. The index is
    // not checked and has to come from find.
    static void* bytes(void* user, u32 index, u64* size) {
        auto* self = static_cast<NamedBytes*>(user);
        ++self->asked;
        const std::string& data = self->entries[index].second;
        void* out = archiveAlloc(nullptr, data.size() ? data.size() : 1);
        std::memcpy(out, data.data(), data.size());
        *size = data.size();
        return out;
    }
};

TEST(Attachments, LoaderReadsEntriesThroughItsLookup) {
    test::LiveCheck live;
    {
        const f32 samples[2] = {0.5f, -1.0f};
        NamedBytes named;
        // The length of 8 is given because the float bytes contain zeros, at which a C string
        // would stop.
        named.entries.push_back({"impulses/7.f32", std::string(reinterpret_cast<const char*>(samples), 8)});
        // The entry count is taken here, so the entries have to be added first. The pointer to
        // named comes back to both callbacks as user.
        AttachmentLookup lookup = {&named, u32(named.entries.size()), NamedBytes::find, NamedBytes::bytes};

        // Neither impulse names an origin, so samples are looked for in both cases. Id 7 finds its
        // 8 bytes for 2 frames; id 8 has no entry, and its hash keeps it as a reference at the
        // cost of one skip.
        const char* json = R"({"impulses": [{"id": 7, "frames": 2, "rate": 48000, "name": "Room"},
                                             {"id": 8, "frames": 2, "rate": 48000, "name": "Missing",
                                              "hash": "0123456789abcdef0123456789abcdef"}]})";
        Arena arena;
        arena.init(nullptr, 4096);
        JsonValue* song = jsonParse(json, std::strlen(json), &arena);
        ASSERT_NE(song, nullptr);
        Document doc;
        doc.init(nullptr);
        ProjectExtras extras;
        extras.init(nullptr);
        Loader loader;
        // The loader works on the document, extras, arena and lookup passed in here, so they have
        // to outlive the calls up to end.
        loader.begin(&doc, &extras, nullptr, &arena, &lookup, 2);
        loader.attachments(song);
        loader.end();

        EXPECT_EQ(named.asked, 1u);
        const ImpulseSource* room = doc.impulses.find(7);
        ASSERT_NE(room, nullptr);
        ASSERT_NE(room->samples, nullptr);
        EXPECT_EQ(room->samples[0], 0.5f);
        EXPECT_EQ(room->samples[1], -1.0f);
        const ImpulseSource* missing = doc.impulses.find(8);
        ASSERT_NE(missing, nullptr);
        EXPECT_EQ(missing->samples, nullptr) << "a stored impulse without its entry stays a reference";
        EXPECT_EQ(extras.skipped, 1u);

        // The JSON tree was parsed into the arena, so the arena goes last, after everything filled
        // from that tree.
        extras.destroy();
        doc.destroy();
        arena.destroy();
    }
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
