/*
 * Builds small MIDI files in memory, feeds them to the reader and the importer, and checks what
 * comes out. The helpers nest: events are joined into a string, a chunk puts its length in front,
 * and a header goes before the chunks. One fixture stops after parsing, to look at ticks and
 * pairing; the other goes on to a whole document, to look at tracks, clips, lanes and lyrics. Both
 * do their work in the constructor and release it in the destructor, so the scope of the variable
 * decides when leak checks may run. Later tests make chosen allocations fail, and the last ones
 * import real files found on the machine.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <vector>

#include "core/base/Utf8.h"
#include "core/io/Archive.h"
#include "core/io/import/MidiImport.h"
#include "core/io/import/MidiParsed.h"
#include "core/io/song/SongFile.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Lanes.h"
#include "tests/io/song/SongTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// --- Building files byte by byte ----------------------------------------------

std::string be(u32 v, int bytes) {
    // Most significant byte first, as MIDI files store their numbers; bits above the asked width
    // are dropped. be(480, 2) gives 01 E0.
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}

std::string vlq(u32 v) {
    // The lowest seven bits form the last byte, the only one without the top bit; higher groups
    // are put in front of it with that bit set. 480 becomes 83 60, and 0 still gives one byte,
    // because the loop runs only while bits are left.
    std::string s(1, char(v & 0x7F));
    while (v >>= 7) s.insert(s.begin(), char(0x80 | (v & 0x7F)));
    return s;
}

std::string header(u32 format, u32 tracks, u32 division = 480, u32 length = 6) {
    // The length field is written as given, but the three values after it take six bytes whatever
    // it says. Only a length above 6 adds padding, so the first chunk starts where the field
    // promises.
    std::string s = "MThd" + be(length, 4) + be(format, 2) + be(tracks, 2) + be(division, 2);
    if (length > 6) s += std::string(length - 6, '\0');
    return s;
}

// The length comes from the events themselves, and no end-of-track event is added. Tests that need
// a wrong length write the chunk out by hand, and those that need an open end simply leave
// endTrack() out.
std::string chunk(const std::string& events, const char* id = "MTrk") { return id + be(u32(events.size()), 4) + events; }

// A negative b means the event has one data byte, as a program change does. It is an int so that 0
// stays usable as a real second byte.
std::string ev(u32 delta, u8 status, u8 a, int b = -1) {
    std::string s = vlq(delta) + char(status) + char(a);
    if (b >= 0) s += char(b);
    return s;
}
std::string on(u32 delta, u32 ch, u32 key, u32 vel = 100) { return ev(delta, u8(0x90 | ch), u8(key), int(vel)); }
std::string off(u32 delta, u32 ch, u32 key) { return ev(delta, u8(0x80 | ch), u8(key), 0); }
// The size is taken from the std::string, so data holding zero bytes must be passed with an
// explicit length; a plain literal would stop at the first zero.
std::string meta(u32 delta, u8 type, const std::string& data) {
    return vlq(delta) + char(0xFF) + char(type) + vlq(u32(data.size())) + data;
}
std::string endTrack() { return meta(0, 0x2F, ""); }
std::string cc(u32 delta, u32 ch, u32 c, u32 v) { return ev(delta, u8(0xB0 | ch), u8(c), int(v)); }
std::string program(u32 delta, u32 ch, u32 p) { return ev(delta, u8(0xC0 | ch), u8(p)); }
std::string bend(u32 delta, u32 ch, i32 value) {
    // Moves the signed value, -8192 to 8191, to 0 to 16383 and sends the low seven bits first. A
    // bend of 0 becomes 8192, sent as 00 40; +100 becomes 8292, sent as 64 40.
    u32 v = u32(value + 8192);
    return ev(delta, u8(0xE0 | ch), u8(v & 0x7F), int(v >> 7));
}
// The value is microseconds per quarter note in three bytes, so 500000 stands for 120 beats a
// minute.
std::string tempo(u32 delta, u32 microseconds) { return meta(delta, 0x51, be(microseconds, 3)); }

// One format-0 file of the events.
std::string file0(const std::string& events) { return header(0, 1) + chunk(events + endTrack()); }

// --- Running an import ------------------------------------------------------------

struct Imported {
    Document doc;
    MidiImportReport report;
    int result;
    explicit Imported(const std::string& bytes, Allocator* alloc = nullptr) {
        doc.init(alloc);
        // Filled with a pattern the importer would not write by chance: a test that finds
        // 0xEEEEEEEE in a count knows that the report was not touched.
        std::memset(&report, 0xEE, sizeof report);
        result = importMidi(bytes.data(), bytes.size(), doc, &report);
    }
    // Runs after failed imports too, so an import that gives up must leave a document that can
    // still be destroyed.
    ~Imported() { doc.destroy(); }

    const Track& track(u32 i) const { return doc.tracks[i]; }
    // Every note of a track: (absolute start, sounding pitch).
    std::vector<std::pair<i64, int>> notes(u32 trackIndex) const {
        std::vector<std::pair<i64, int>> out;
        // Clips refer to their track by id, not by index, so the index is turned into an id before
        // contents are compared.
        u32 trackId = doc.tracks[trackIndex].id;
        for (const ClipInstance& inst : doc.instances) {
            const DocContent* c = doc.content(inst.contentId);
            if (!c || c->trackId != trackId) continue;
            for (Handle h : c->notes) {
                EntityRecord r;
                doc.entities.read(h, &r);
                // A note's start is relative to its clip, so the start of the instance is added.
                // The list follows the order of instances and then of their notes; nothing sorts
                // it by time.
                out.push_back({inst.start + r.noteBase.start, r.noteBase.pitch});
            }
        }
        return out;
    }
    u32 clipsOf(u32 trackIndex) const {
        u32 n = 0;
        // Counts contents rather than the instances that place them; each match adds 1.
        for (const DocContent& c : doc.contents) n += c.trackId == doc.tracks[trackIndex].id;
        return n;
    }
    std::vector<std::string> lyrics() const {
        std::vector<std::string> out;
        for (const ClipInstance& inst : doc.instances) {
            const DocContent* c = doc.content(inst.contentId);
            if (!c) continue;
            for (Handle h : c->notes) {
                EntityRecord r;
                doc.entities.read(h, &r);
                // The mask tells whether the record carries a lyric at all, and the text is read
                // only then. Each entry joins the absolute song tick and the word, as in "0:near".
                if (r.mask & kMaskLyric) out.push_back(std::to_string(inst.start + r.noteBase.start) + ":" + r.lyric.text);
            }
        }
        return out;
    }
};

struct Read {
    Parsed parsed;
    int result;
    explicit Read(const std::string& bytes, Allocator* alloc = nullptr) {
        // The parsed data has to own its texts: most tests pass a temporary string, which is gone
        // by the time they look at names or lyrics.
        parsed.init(alloc);
        result = readMidi(reinterpret_cast<const u8*>(bytes.data()), bytes.size(), parsed);
    }
    ~Read() { parsed.destroy(); }
};

// --- Header and chunk results -----------------------------------------------------

TEST(MidiImport, ResultCodesOfHeadersAndBrokenChunks) {
    // A sound note of one quarter. It is put into many of the cases so that their result comes
    // from the flaw being tried and not from a file without notes.
    const std::string note = on(0, 0, 60) + off(480, 0, 60);
    // Two kinds of break are told apart. A length that runs past its chunk or the file, or a
    // status or type that is lacking, makes the file damaged. A delta, data byte or sysex cut off
    // at the end of a chunk only ends that track, and the notes before it still count. The cases
    // that splice in one character replace byte 7, the lowest byte of the header's length field.
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"13 bytes", header(0, 1).substr(0, 13), kMidiNotMidi},
        {"no MThd", "RIFF" + header(0, 1).substr(4), kMidiNotMidi},
        {"no tracks", header(0, 0), kMidiNothing},
        {"SMPTE time", header(0, 1, 0xE728) + chunk(note), kMidiUnsupported},
        {"division 0", header(0, 1, 0) + chunk(note), kMidiUnsupported},
        {"format 2", header(2, 1) + chunk(note), kMidiUnsupported},
        {"header length 5", header(0, 1).substr(0, 7) + char(5) + header(0, 1).substr(8), kMidiDamaged},
        {"longer header is skipped", header(0, 1, 480, 10) + chunk(note), kMidiDone},
        {"header past the end", header(0, 1).substr(0, 7) + char(40) + header(0, 1).substr(8), kMidiNothing},
        {"chunk longer than the file", header(0, 1) + "MTrk" + be(100, 4) + note, kMidiDamaged},
        {"chunk header cut short", header(0, 2) + chunk(note) + "MTr", kMidiDamaged},
        {"running status with no status", file0(vlq(0) + char(60) + char(100)), kMidiDamaged},
        {"meta without its type", header(0, 1) + chunk(note + vlq(0) + char(0xFF)), kMidiDamaged},
        {"meta longer than its chunk", header(0, 1) + chunk(note + vlq(0) + char(0xFF) + char(1) + char(9) + "ab"),
         kMidiDamaged},
        {"meta length of five bytes", header(0, 1) + chunk(note + vlq(0) + char(0xFF) + char(1) + "\x81\x81\x81\x81\x01"),
         kMidiDamaged},
        {"no note", file0(meta(0, 0x03, "Name")), kMidiNothing},
        {"cut sysex ends the track quietly", header(0, 1) + chunk(note + vlq(0) + char(0xF0) + char(20) + "ab"),
         kMidiDone},
        {"cut delta ends the track quietly", header(0, 1) + chunk(note + "\x81\x81"), kMidiDone},
        {"cut data byte ends the track quietly", header(0, 1) + chunk(note + vlq(0) + char(0x90) + char(61)), kMidiDone},
    };
    for (const Case& c : cases) {
        // Made before the inner scope and asked after it, so that the document has been destroyed
        // by the time the check looks for memory still held.
        test::LiveCheck live;
        {
            Imported imported(c.bytes);
            EXPECT_EQ(imported.result, c.result) << c.what;
            if (c.result != kMidiDone) {
                EXPECT_EQ(imported.doc.tracks.count, 0u) << c.what << ": the document is left alone";
                EXPECT_EQ(imported.report.tracks, 0xEEEEEEEEu) << c.what << ": the report is left alone";
            }
        }
        live.expectNoLeak();
    }
}

// --- Reading: pairing and events ----------------------------------------------------

TEST(MidiRead, NotesPairFirstInFirstOutAndCloseWhereTheyMust) {
    {
        // Two note-ons on one key, then two note-offs: the first ends first.
        Read r(file0(on(0, 0, 60) + on(100, 0, 60) + off(100, 0, 60) + off(100, 0, 60)));
        // The deltas add up to note-ons at 0 and 100 and note-offs at 200 and 300. Pairing the
        // oldest first gives 0-200 and 100-300; pairing the newest first would give 0-300 and
        // 100-200.
        ASSERT_EQ(r.result, kMidiDone);
        ASSERT_EQ(r.parsed.notes.count, 2u);
        EXPECT_EQ(r.parsed.notes[0].start, 0u);
        EXPECT_EQ(r.parsed.notes[0].end, 200u);
        EXPECT_EQ(r.parsed.notes[1].start, 100u);
        EXPECT_EQ(r.parsed.notes[1].end, 300u);
    }
    {
        // A ninth overlapping note-on closes the oldest at its tick.
        std::string events;
        // Note-ons at 10, 20 and so on up to 90, with no note-off. The ninth, at 90, finds eight
        // still open and ends the one from 10.
        for (int i = 0; i < 9; ++i) events += on(10, 0, 60);
        Read r(file0(events));
        ASSERT_EQ(r.parsed.notes.count, 9u);
        EXPECT_EQ(r.parsed.notes[0].start, 10u);
        EXPECT_EQ(r.parsed.notes[0].end, 90u);
        // The other eight close when the track ends, at its last tick; the
        // newest started there and lasts one tick.
        for (u32 i = 1; i < 8; ++i) EXPECT_EQ(r.parsed.notes[i].end, 90u);
        EXPECT_EQ(r.parsed.notes[8].end, 91u);
    }
    {
        // A note-on and note-off on one tick: one tick long. Velocity 0 is an off.
        Read r(file0(on(5, 0, 60) + on(0, 0, 60, 0)));
        ASSERT_EQ(r.parsed.notes.count, 1u);
        EXPECT_EQ(r.parsed.notes[0].end, 6u);
    }
    {
        // A chunk that ends without its end-of-track event.
        Read r(header(0, 1) + chunk(on(0, 3, 64) + on(0, 2, 62) + cc(700, 0, 1, 5)));
        ASSERT_EQ(r.parsed.notes.count, 2u);
        // Closed channel by channel: channel 2 first.
        EXPECT_EQ(r.parsed.notes[0].key, 62);
        // The controller at tick 700 is the last event of the chunk, so that is where both open
        // notes end, although neither had a note-off.
        EXPECT_EQ(r.parsed.notes[0].end, 700u);
        EXPECT_EQ(r.parsed.notes[1].end, 700u);
    }
    {
        // Running status carries note-ons; a note-off without a note is ignored.
        Read r(file0(off(0, 0, 50) + on(0, 0, 60) + vlq(10) + char(62) + char(90) + vlq(10) + char(60) + char(0) +
                     vlq(10) + char(62) + char(0)));
        // After the first note-on the status byte is left out: key 62 starts at 10, key 60 gets
        // velocity 0 at 20 and so ends, and key 62 ends at 30. The stray note-off for key 50 adds
        // no note.
        ASSERT_EQ(r.parsed.notes.count, 2u);
        EXPECT_EQ(r.parsed.notes[0].key, 60);
        EXPECT_EQ(r.parsed.notes[0].end, 20u);
        EXPECT_EQ(r.parsed.notes[1].velocity, 90);
    }
}

TEST(MidiRead, ChunksMetaEventsAndSysex) {
    // Everything but the last note-off falls on tick 0, and several kinds of event come twice, one
    // good and one to be passed over. The byte strings are given with their lengths because one of
    // them holds a zero.
    std::string first = meta(0, 0x03, "Lead") + meta(0, 0x03, "Ignored") + vlq(0) + char(0xF0) + char(3) + "\x01\x02\xF7" +
                        tempo(0, 500000) + tempo(0, 0) + meta(0, 0x58, std::string("\x03\x02\x18\x08", 4)) +
                        meta(0, 0x59, std::string("\xFE\x01", 2)) + meta(0, 0x59, std::string("\x09\x00", 2)) +
                        meta(0, 0x06, "Verse") + on(0, 0, 60) + off(10, 0, 60) + endTrack();
    // The junk chunk comes first so that a reader counting every chunk as a track would number the
    // two real ones 1 and 2. The last chunk has no end-of-track event and no name.
    std::string bytes = header(1, 2) + chunk("junk", "XFIH") + chunk(first) + chunk(on(0, 1, 40) + off(5, 1, 40));
    Read r(bytes);
    ASSERT_EQ(r.result, kMidiDone);
    // One entry for each track chunk: the second has no name event and is still counted, while the
    // second name in the first chunk adds nothing.
    ASSERT_EQ(r.parsed.names.count, 2u);
    EXPECT_STREQ(r.parsed.names[0].text, "Lead");
    EXPECT_EQ(r.parsed.notes[0].part, 0u);
    EXPECT_EQ(r.parsed.parts[0].track, 0u) << "the unknown chunk is not a track";
    EXPECT_EQ(r.parsed.parts[1].track, 1u);
    ASSERT_EQ(r.parsed.tempos.count, 1u) << "a tempo of 0 is ignored";
    EXPECT_EQ(r.parsed.tempos[0].value, 500000u);
    ASSERT_EQ(r.parsed.meters.count, 1u);
    // Numerator in the low byte, and above it the denominator as a power of two, as the file
    // stores it: 3 and 2 mean 3/4.
    EXPECT_EQ(r.parsed.meters[0].value, 3u | 2u << 8);
    ASSERT_EQ(r.parsed.keys.count, 1u) << "nine sharps are ignored";
    // The number of sharps is stored with 7 added, so that flats do not go below zero: FE is -2,
    // two flats, and becomes 5. The minor flag sits above it, from bit 8.
    EXPECT_EQ(r.parsed.keys[0].value, 5u | 1u << 8);
    ASSERT_EQ(r.parsed.markers.count, 1u);
    EXPECT_STREQ(r.parsed.markers[0].text, "Verse");
}

TEST(MidiRead, LyricTexts) {
    // Longer than the 22 bytes a lyric keeps. With 21 letters in front, a two-byte character would
    // reach byte 23, so it is dropped whole, and so is the "x" that follows it: the text is cut
    // there and does not skip ahead to what would fit.
    const std::string letters30 = "abcdefghijklmnopqrstuvwxyzabcd";
    struct Case {
        std::string text;
        u8 type;
        const char* kept;  // null: not kept
        // 1 when the text ended in a hyphen, meaning the word goes on. The hyphen itself is taken
        // out of the kept text.
        u8 hyphen;
    } cases[] = {
        {"abc-", 0x05, "abc", 1},
        {"  Hel\r\nlo/ ", 0x05, "Hello", 0},
        {" / \\ ", 0x05, nullptr, 0},
        {letters30, 0x05, "abcdefghijklmnopqrstuv", 0},
        {letters30.substr(0, 21) + "\xC3\xA9" + "x", 0x05, "abcdefghijklmnopqrstu", 0},
        {"word", 0x01, "word", 0},
        {"@KMIDI KARAOKE FILE", 0x01, nullptr, 0},
        {"Caf\xE9-", 0x05, "Caf\xC3\xA9", 1},  // Latin-1 read as such
        {"Caf\xC3\xA9", 0x05, "Caf\xC3\xA9", 0},  // UTF-8 kept
        {letters30.substr(0, 21) + "\xE9", 0x05, "abcdefghijklmnopqrstu", 0},  // no half of a converted byte
    };
    for (const Case& c : cases) {
        Read r(file0(meta(0, c.type, c.text) + on(0, 0, 60) + off(1, 0, 60)));
        // Once blanks, line breaks and slashes are taken away nothing is left, and then no entry
        // is made, not even an empty one.
        if (!c.kept) {
            EXPECT_EQ(r.parsed.lyrics.count, 0u) << c.text;
            continue;
        }
        ASSERT_EQ(r.parsed.lyrics.count, 1u) << c.text;
        EXPECT_STREQ(r.parsed.lyrics[0].text, c.kept);
        EXPECT_EQ(r.parsed.lyrics[0].hyphen, c.hyphen) << c.text;
        EXPECT_EQ(r.parsed.lyrics[0].fromText, c.type == 0x01 ? 1 : 0);
    }
    // A text starting with "@T" is enough to mark the file as karaoke; the "@KMIDI" line is not
    // needed.
    Read karaoke(file0(meta(0, 0x01, "@T title") + on(0, 0, 60)));
    EXPECT_EQ(karaoke.parsed.karaoke, 1);
}

TEST(MidiImport, TextsThatAreNotUtf8AreReadAsLatin1) {
    // A track name, a marker and a lyric in Latin-1 reach the song as UTF-8;
    // the same texts in UTF-8 are kept as they are, never converted twice.
    for (bool latin1 : {true, false}) {
        std::string e = latin1 ? "\xE9" : "\xC3\xA9";
        std::string name = "Caf" + e + " " + std::string(46, 'x');  // cut to 47 bytes, whole characters
        Imported m(file0(meta(0, 0x03, name) + meta(0, 0x06, "Entr" + e + "e") + meta(0, 0x05, "f" + e + "e") +
                         on(0, 0, 60) + off(480, 0, 60)));
        ASSERT_EQ(m.result, kMidiDone);
        const char* track = m.track(0).name;
        EXPECT_TRUE(isUtf8(track, std::strlen(track))) << track;
        EXPECT_EQ(std::string(track).substr(0, 6), "Caf\xC3\xA9 ");
        // In UTF-8 the name takes 3 + 2 + 1 + 46 = 52 bytes in both rounds, so 41 of the 46
        // letters stay. Cutting before the conversion would give another length for the Latin-1
        // round.
        EXPECT_EQ(std::strlen(track), 47u);
        ASSERT_EQ(m.doc.markers.count, 1u);
        // The literal is split before the last "e" because a hex escape takes every hex digit that
        // follows it, and "e" is one.
        EXPECT_STREQ(m.doc.markers[0].name, "Entr\xC3\xA9" "e");
        EXPECT_EQ(m.lyrics(), std::vector<std::string>{"0:f\xC3\xA9" "e"});
    }
}

// --- Building tracks ------------------------------------------------------------

TEST(MidiImport, TracksByChannelProgramAndRange) {
    // Only the fields that fit the kind are compared: strings, lowest string and program for
    // string tracks, range for keys. The zeros elsewhere are fillers.
    struct Case {
        const char* what;
        std::string events;
        u8 kind;
        u8 strings;
        u8 lowestString;
        u8 program;
        u8 volume;
        u8 range[2];
    } cases[] = {
        {"piano 48-71", program(0, 0, 0) + on(0, 0, 48) + on(0, 0, 71) + off(10, 0, 48) + off(0, 0, 71), kKindKeys, 0,
         0, 0, 100, {48, 71}},
        {"piano 50-73", program(0, 0, 0) + on(0, 0, 50) + on(0, 0, 73) + off(10, 0, 50) + off(0, 0, 73), kKindKeys, 0,
         0, 0, 100, {48, 83}},
        {"bass down to 26", program(0, 0, 33) + on(0, 0, 26) + off(10, 0, 26), kKindStrings, 5, 23, 33, 90, {0, 0}},
        {"bass down to 28", program(0, 0, 33) + on(0, 0, 28) + off(10, 0, 28), kKindStrings, 4, 28, 33, 90, {0, 0}},
        {"bass with its volume", program(0, 0, 34) + cc(0, 0, 7, 70) + on(0, 0, 40) + off(10, 0, 40), kKindStrings, 4,
         28, 34, 70, {0, 0}},
        {"guitar down to 35", on(0, 0, 35) + off(10, 0, 35), kKindStrings, 7, 35, 27, 100, {0, 0}},
        {"guitar down to 29", on(0, 0, 29) + off(10, 0, 29), kKindStrings, 8, 28, 27, 100, {0, 0}},
        {"guitar program 25", program(0, 0, 25) + on(0, 0, 52) + off(10, 0, 52), kKindStrings, 6, 40, 25, 100, {0, 0}},
        {"channel 10", program(0, 9, 0) + on(0, 9, 36) + off(10, 9, 36), kKindDrums, 0, 0, 0, 100, {0, 0}},
    };
    // A keyboard range widens to whole octaves: 50-73 becomes 48-83, while 48-71 already fits. A
    // string track gains strings until its lowest note can be played: a bass reaching 28 keeps
    // four, one reaching 26 needs a fifth at 23, and a guitar reaching 29 needs eight. Without a
    // program event the track becomes a guitar with program 27, and without a volume event a bass
    // gets 90 and the others 100.
    for (const Case& c : cases) {
        Imported m(file0(c.events));
        ASSERT_EQ(m.result, kMidiDone) << c.what;
        ASSERT_EQ(m.doc.tracks.count, 1u) << c.what;
        const Track& t = m.track(0);
        EXPECT_EQ(t.kind, c.kind) << c.what;
        EXPECT_EQ(t.volume, c.volume) << c.what;
        EXPECT_GT(m.report.notesWritten, 0u) << c.what;
        EXPECT_EQ(m.report.notesRefused, 0u) << c.what;
        if (c.kind == kKindStrings) {
            EXPECT_EQ(t.rowCount, c.strings) << c.what;
            // Strings are stored from the highest to the lowest, so the last used entry is the
            // lowest one.
            EXPECT_EQ(t.tuning[t.rowCount - 1], c.lowestString) << c.what;
            EXPECT_EQ(t.program, c.program) << c.what;
        }
        if (c.kind == kKindKeys) {
            EXPECT_EQ(t.range[0], c.range[0]) << c.what;
            EXPECT_EQ(t.range[1], c.range[1]) << c.what;
        }
    }
}

// A file of more source tracks than an import makes keeps the first ones and
// counts the rest, whose notes are refused.
TEST(MidiImport, TracksPastTheMostAreLeftOutAndCounted) {
    // The first count sits exactly on the limit and must leave nothing out; the second goes 44
    // past it. Together they catch a limit that is off by one.
    for (u32 tracks : {kMidiMaxTracks, kMidiMaxTracks + 44}) {
        std::string bytes = header(1, tracks);
        // One note per track, so the counts of notes written and refused must equal the counts of
        // tracks kept and left out.
        for (u32 i = 0; i < tracks; ++i) bytes += chunk(on(0, 0, 60) + off(96, 0, 60) + endTrack());
        Imported m(bytes);
        ASSERT_EQ(m.result, kMidiDone) << tracks;
        EXPECT_EQ(m.doc.tracks.count, kMidiMaxTracks) << tracks;
        EXPECT_EQ(m.report.tracks, kMidiMaxTracks) << tracks;
        EXPECT_EQ(m.report.tracksLeftOut, tracks - kMidiMaxTracks) << tracks;
        EXPECT_EQ(m.report.notesWritten, kMidiMaxTracks) << tracks;
        EXPECT_EQ(m.report.notesRefused, tracks - kMidiMaxTracks) << tracks;
    }
}

TEST(MidiImport, NamesOfPartsSharingATrack) {
    // One chunk with notes on two channels. Each channel becomes a track of its own, and both
    // would carry the chunk's name if nothing told them apart.
    const std::string events = on(0, 0, 60) + on(0, 9, 36) + off(480, 0, 60) + off(0, 9, 36);
    {
        Imported m(file0(meta(0, 0x03, "Song") + events));
        ASSERT_EQ(m.doc.tracks.count, 2u);
        EXPECT_STREQ(m.track(0).name, "Song (ch 1)");
        EXPECT_EQ(m.track(0).kind, kKindStrings);
        EXPECT_STREQ(m.track(1).name, "Song (ch 10)");
        EXPECT_EQ(m.track(1).kind, kKindDrums);
    }
    {
        Imported m(file0(events));
        EXPECT_STREQ(m.track(0).name, "Channel 1");
        EXPECT_STREQ(m.track(1).name, "Drums");
    }
    {
        // A long name is cut to 38 bytes without splitting a character.
        std::string name = std::string(37, 'a') + "\xC3\xA9tude";
        Imported m(file0(meta(0, 0x03, name) + events));
        // The accented letter takes bytes 38 and 39, so a cut at 38 would split it; it goes
        // entirely and 37 letters remain before the suffix.
        EXPECT_STREQ(m.track(0).name, (std::string(37, 'a') + " (ch 1)").c_str());
    }
    {
        // One part alone keeps the name as it is.
        Imported m(file0(meta(0, 0x03, "Solo") + on(0, 0, 60) + off(480, 0, 60)));
        EXPECT_STREQ(m.track(0).name, "Solo");
    }
}

TEST(MidiImport, FrettedNotesMoveOntoTheNeckAndCrowdedChordsThinOut) {
    {
        Imported m(file0(on(0, 0, 100) + off(480, 0, 100) + on(0, 0, 64) + off(480, 0, 64)));
        ASSERT_EQ(m.result, kMidiDone);
        EXPECT_EQ(m.report.notesMoved, 1u);
        EXPECT_EQ(m.report.notesWritten, 2u);
        auto notes = m.notes(0);
        ASSERT_EQ(notes.size(), 2u);
        // Key 100 lies above the neck and is brought down one octave to 88. The note counts as
        // moved and as written, not as refused.
        EXPECT_EQ(notes[0].second, 88);
    }
    {
        // Seven keys struck together on six strings: the fourth goes.
        std::string events;
        const int keys[] = {40, 45, 50, 55, 59, 64, 69};
        for (int k : keys) events += on(0, 0, u32(k));
        // Only the first note-off carries a delta, so all seven keys are released together at tick
        // 480 and the chord overlaps in full.
        for (int k : keys) events += off(k == 40 ? 480 : 0, 0, u32(k));
        Imported m(file0(events));
        ASSERT_EQ(m.result, kMidiDone);
        EXPECT_EQ(m.report.notesRefused, 1u);
        EXPECT_EQ(m.report.notesWritten, 6u);
        // 55 is the middle one of the seven keys. Both outer notes of the chord survive, along
        // with the inner ones next to them.
        for (auto& n : m.notes(0)) EXPECT_NE(n.second, 55);
    }
    {
        // Two notes of one key at once on a fretted track: one is refused.
        Imported m(file0(on(0, 0, 60) + on(0, 0, 60) + off(480, 0, 60) + off(0, 0, 60)));
        EXPECT_EQ(m.report.notesWritten, 1u);
        EXPECT_EQ(m.report.notesRefused, 1u);
    }
}

TEST(MidiImport, DrumElementsBeyondSixteenLanesAreRefused) {
    std::string events;
    // Keys outside the drum map: each plays a note lane of its own.
    for (u32 k = 0; k < 20; ++k) events += on(0, 9, k) + off(10, 9, k);
    Imported m(file0(events));
    ASSERT_EQ(m.result, kMidiDone);
    // The lanes stop at 16 although 20 different keys are struck; a key that finds no lane loses
    // its note.
    EXPECT_EQ(m.track(0).rowCount, 16);
    EXPECT_GT(m.report.notesRefused, 0u);
    // Holds whatever the split is: a note that vanished without being counted would make the sum
    // fall short of the 20 struck.
    EXPECT_EQ(m.report.notesWritten + m.report.notesRefused, 20u);
}

// --- Automation -------------------------------------------------------------------

TEST(MidiImport, ControllerLanes) {
    // For cases without a lane, target and points are fillers and are not compared.
    struct Case {
        const char* what;
        std::string controls;
        u32 lanes;
        u8 target;
        u32 points;
        u8 volume;
    } cases[] = {
        {"volume once", cc(0, 0, 7, 80), 0, 0, 0, 80},
        {"volume twice", cc(0, 0, 7, 80) + cc(480, 0, 7, 60), 1, kAutomationVolume, 2, 80},
        {"volume twice the same", cc(0, 0, 7, 80) + cc(480, 0, 7, 80), 0, 0, 0, 80},
        {"volume replaced on one tick", cc(0, 0, 7, 80) + cc(0, 0, 7, 60), 0, 0, 0, 80},
        {"bend of 0", bend(0, 0, 0), 0, 0, 0, 100},
        {"bend of +100", bend(0, 0, 100), 1, kAutomationPitchBend, 1, 100},
        {"one modulation", cc(0, 0, 1, 30), 1, kAutomationCc, 1, 100},
        {"bank select has no lane", cc(0, 0, 0, 1) + cc(10, 0, 0, 2), 0, 0, 0, 100},
        {"program changes", program(0, 0, 30) + program(480, 0, 29), 1, kAutomationProgram, 2, 100},
    };
    // A single volume before the note only sets the track, and a lane appears once a later value
    // differs: 80 then 60 gives two points. Two values on one tick are no movement, so the first,
    // 80, stays and no lane is made. Bend and modulation have no track setting to fall back on, so
    // one value other than the resting one is enough for a lane.
    for (const Case& c : cases) {
        Imported m(file0(c.controls + on(0, 0, 60) + off(960, 0, 60)));
        ASSERT_EQ(m.result, kMidiDone) << c.what;
        EXPECT_EQ(m.doc.automationLanes.count, c.lanes) << c.what;
        EXPECT_EQ(m.track(0).volume, c.volume) << c.what;
        if (c.lanes) {
            EXPECT_EQ(m.doc.automationLanes[0].target, c.target) << c.what;
            EXPECT_EQ(m.report.automationPoints, c.points) << c.what;
        }
    }
    // The bend's value is kept in its signed range.
    Imported m(file0(bend(0, 0, -8192) + bend(10, 0, 8191) + on(0, 0, 60) + off(960, 0, 60)));
    EXPECT_EQ(m.report.automationPoints, 2u);
}

TEST(MidiImport, AVolumeOrPanAfterTheFirstNoteIsAMoveOfTheLane) {
    // The first volume or pan at or before the first note sets the track; a
    // later one is a point at its own time, with the lane holding the track's
    // value from the start up to it.
    struct Case {
        const char* what;
        std::string events;  // around one note from tick 0 to 1920
        u8 volume;
        i8 pan;
        u8 target;
        // Song ticks are twice the file's, 960 to a quarter against 480, so a controller at file
        // tick 960 appears at 1920. Pan is stored around a centre of 0: controller values 0, 32
        // and 96 become -64, -32 and 32.
        std::vector<std::pair<i64, i32>> points;  // song ticks, values
    } cases[] = {
        {"a volume on the note's tick", cc(0, 0, 7, 80) + on(0, 0, 60) + off(1920, 0, 60), 80, 0, 0, {}},
        {"a late volume", on(0, 0, 60) + cc(960, 0, 7, 20) + off(960, 0, 60), 100, 0, kAutomationVolume,
         {{0, 100}, {1920, 20}}},
        {"a late fade", on(0, 0, 60) + cc(480, 0, 7, 90) + cc(480, 0, 7, 60) + off(960, 0, 60), 100, 0,
         kAutomationVolume, {{0, 100}, {960, 90}, {1920, 60}}},
        {"a late volume at the track's value", on(0, 0, 60) + cc(960, 0, 7, 100) + off(960, 0, 60), 100, 0, 0, {}},
        {"a late pan", on(0, 0, 60) + cc(960, 0, 10, 0) + off(960, 0, 60), 100, 0, kAutomationPan,
         {{0, 0}, {1920, -64}}},
        {"an early pan, then a move", cc(0, 0, 10, 32) + on(0, 0, 60) + cc(960, 0, 10, 96) + off(960, 0, 60), 100,
         -32, kAutomationPan, {{0, -32}, {1920, 32}}},
    };
    // In the late fade the changes fall on file ticks 480 and 960. The track keeps its default of
    // 100, which the lane repeats at 0 so that the start sounds as it would without the lane; 90
    // follows at 960 and 60 at 1920. A late value equal to the track's own changes nothing and
    // makes no lane.
    for (const Case& c : cases) {
        Imported m(file0(c.events));
        ASSERT_EQ(m.result, kMidiDone) << c.what;
        EXPECT_EQ(m.track(0).volume, c.volume) << c.what;
        EXPECT_EQ(m.track(0).pan, c.pan) << c.what;
        if (c.points.empty()) {
            EXPECT_EQ(m.doc.automationLanes.count, 0u) << c.what;
            continue;
        }
        ASSERT_EQ(m.doc.automationLanes.count, 1u) << c.what;
        EXPECT_EQ(m.doc.automationLanes[0].target, c.target) << c.what;
        Array<PlacedPoint> placed;
        // The array does not manage itself: it has to be set up before placedPoints fills it and
        // released by hand once the points are copied out.
        placed.init(nullptr);
        m.doc.placedPoints(m.doc.automationLanes[0].id, &placed);
        std::vector<std::pair<i64, i32>> got;
        for (const PlacedPoint& p : placed) {
            // A placed point holds only its tick and a handle; the value has to be read from the
            // entity behind the handle.
            EntityRecord r;
            m.doc.entities.read(p.point, &r);
            got.push_back({p.tick, r.automationPoint.value});
        }
        placed.release();
        EXPECT_EQ(got, c.points) << c.what;
    }
}

// --- Maps, markers and clips ------------------------------------------------------

TEST(MidiImport, TempoMeterAndKey) {
    // Two tempos on one tick: the later one in the file wins.
    Imported m(header(1, 2) + chunk(tempo(0, 400000) + meta(0, 0x58, std::string("\x03\x02\x18\x08", 4)) +
                                    meta(0, 0x59, std::string("\x00\x00", 2)) +
                                    meta(1440, 0x59, std::string("\x02\x00", 2)) + endTrack()) +
               chunk(tempo(0, 600000) + on(0, 0, 60) + off(2880, 0, 60) + endTrack()));
    ASSERT_EQ(m.result, kMidiDone);
    // 60,000,000 / 600,000 = 100. The first chunk's tempo, 400,000, would have given 150, so this
    // shows that order across chunks counts as well.
    EXPECT_DOUBLE_EQ(m.doc.tempo.bpmAt(0), 100.0);
    EXPECT_EQ(m.doc.meter.meterAtBar(0).numerator, 3);
    // C major at bar 0 writes nothing; D major at bar 1 (tick 2880 in 3/4).
    ASSERT_EQ(m.doc.keys.count, 1u);
    // File tick 1440 is three quarters, which is one bar only because the meter is 3/4; under 4/4
    // the change would fall inside bar 0.
    EXPECT_EQ(m.doc.keys[0].bar, 1u);
    EXPECT_EQ(m.doc.keys[0].fifths, 2);
}

TEST(MidiImport, MarkersOnBarStartsSplitClipsUnlessANoteSoundsAcross) {
    // 4/4 at 480 per quarter: bar 5 (index 4) starts at file tick 7680.
    const std::string bar5 = meta(7680, 0x06, "Chorus");
    // The clips expected come from where the second note lies. In the first case it starts exactly
    // on 7680, so the clip can be cut there. In the second it sounds from 7000 to 8000, and a cut
    // would go through it. In the third the marker is 20 ticks past the bar line, so it never
    // becomes a place to cut.
    struct Case {
        const char* what;
        std::string markers;
        std::string notes;
        u32 clips;
    } cases[] = {
        {"marker at bar 5", bar5, on(0, 0, 60) + off(480, 0, 60) + on(7680 - 480, 0, 62) + off(480, 0, 62), 2},
        {"note across bar 5", bar5, on(0, 0, 60) + off(480, 0, 60) + on(7000 - 480, 0, 62) + off(1000, 0, 62), 1},
        {"marker off the bar line", meta(7700, 0x06, "Late"), on(0, 0, 60) + off(480, 0, 60) + on(7680, 0, 62) +
                                                                     off(480, 0, 62),
         1},
    };
    for (const Case& c : cases) {
        // The markers sit in a chunk without notes, which makes no track, so index 0 in the
        // document is the track of the second chunk.
        Imported m(header(1, 2) + chunk(c.markers + endTrack()) + chunk(c.notes + endTrack()));
        ASSERT_EQ(m.result, kMidiDone) << c.what;
        EXPECT_EQ(m.clipsOf(0), c.clips) << c.what;
        // Cutting a clip must neither lose a note nor write one twice.
        EXPECT_EQ(m.report.notesWritten, 2u) << c.what;
    }
}

TEST(MidiImport, MarkersOutOfTimeOrderStillPutEveryNoteInItsClip) {
    // Track 0 holds a marker at bar 9, track 1 one at bar 3: read out of order.
    const u32 bar = 1920;
    std::string notes;
    // A note lasts 240 ticks and the next one waits bar - 240 more, so note b starts at b * 1920,
    // on its bar line. The key rises with the bar, which lets the check below recognise each note.
    for (u32 b = 0; b < 12; ++b) notes += on(b ? bar - 240 : 0, 0, 60 + b) + off(240, 0, 60 + b);
    Imported m(header(1, 3) + chunk(meta(8 * bar, 0x06, "Late") + endTrack()) +
               chunk(meta(2 * bar, 0x06, "Early") + endTrack()) + chunk(notes + endTrack()));
    ASSERT_EQ(m.result, kMidiDone);
    ASSERT_EQ(m.doc.markers.count, 2u);
    // Cuts at bar indices 2 and 8 give bars 0-1, 2-7 and 8-11. Using the markers in the order
    // read, 8 before 2, would assign notes to the wrong spans.
    EXPECT_EQ(m.clipsOf(0), 3u);
    auto placed = m.notes(0);
    ASSERT_EQ(placed.size(), 12u);
    // Every note sounds where the file put it, inside its own clip's span.
    std::map<i64, int> at;
    for (auto& n : placed) at[n.first] = n.second;
    // A bar is 4 * 960 song ticks. If no note starts there the map answers 0, which is not a key
    // of this test, so a missing note fails as a misplaced one does.
    for (u32 b = 0; b < 12; ++b) EXPECT_EQ(at[i64(b) * 4 * 960], int(60 + b)) << "bar " << b;
    for (const ClipInstance& inst : m.doc.instances) {
        const DocContent* c = m.doc.content(inst.contentId);
        for (Handle h : c->notes) {
            EntityRecord r;
            m.doc.entities.read(h, &r);
            // The start is counted from the clip's own beginning, so a note filed in an earlier
            // clip than its own would lie beyond that clip's length.
            EXPECT_LT(r.noteBase.start, c->length);
        }
    }
}

// --- Lyrics -------------------------------------------------------------------------

TEST(MidiImport, LyricsAttachToTheNearestFreeNoteWithinReach) {
    // 480 per quarter: 120 file ticks are 240 song ticks, 150 are 300.
    std::string notes = on(0, 0, 60) + off(100, 0, 60) + on(1900, 0, 62) + off(100, 0, 62);
    {
        // Notes at 0 and 2000; "near" at 120, "far" at 1850.
        Imported m(file0(on(0, 0, 60) + off(100, 0, 60) + meta(20, 0x05, "near") + meta(1730, 0x05, "far") +
                         on(150, 0, 62) + off(100, 0, 62)));
        ASSERT_EQ(m.result, kMidiDone);
        auto words = m.lyrics();
        // "near" is 240 song ticks after the first note and attaches; "far" is 300 before the
        // second and is dropped. The reach therefore includes 240 and ends before 300.
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ(words[0], "0:near");
    }
    {
        // Two syllables near one note: the second goes to the next free note.
        Imported m(file0(meta(0, 0x05, "one") + meta(0, 0x05, "two") + on(0, 0, 60) + on(0, 0, 64) +
                         off(100, 0, 60) + off(0, 0, 64)));
        auto words = m.lyrics();
        // Both notes start at tick 0 and each takes one syllable. If a note could be used twice,
        // one word would replace the other.
        ASSERT_EQ(words.size(), 2u);
    }
    {
        // Text events count only in a karaoke file without lyric events.
        Imported plain(file0(meta(0, 0x01, "word") + notes));
        EXPECT_TRUE(plain.lyrics().empty());
        Imported karaoke(file0(meta(0, 0x01, "@KMIDI") + meta(0, 0x01, "word") + notes));
        EXPECT_EQ(karaoke.lyrics().size(), 1u);
        // A lyric event of blanks alone keeps nothing, yet still makes it a
        // file with lyric events.
        Imported blank(file0(meta(0, 0x01, "@KMIDI") + meta(0, 0x01, "text") + meta(0, 0x05, "  ") + notes));
        EXPECT_TRUE(blank.lyrics().empty());
        Imported both(file0(meta(0, 0x01, "@KMIDI") + meta(0, 0x01, "text") + meta(2000, 0x05, "lyric") + notes));
        auto words = both.lyrics();
        ASSERT_EQ(words.size(), 1u);
        // The lyric waits 2000 ticks and the notes follow it, so the first note is at file tick
        // 2000, song tick 4000. The text event at tick 0 is not used, since a real lyric is
        // present.
        EXPECT_EQ(words[0], "4000:lyric");
    }
    {
        // A lyric in a track without notes finds the notes of another track.
        Imported m(header(1, 2) + chunk(meta(0, 0x05, "la") + endTrack()) + chunk(notes + endTrack()));
        EXPECT_EQ(m.lyrics().size(), 1u);
    }
}

// --- Memory -------------------------------------------------------------------------

TEST(MidiImport, RunningOutOfMemoryWhileReadingIsDamagedAndLeaksNothing) {
    // A name, a marker, a lyric, a tempo, a controller and a program, so that many of the reader's
    // lists have something to store and their allocations are among those made to fail.
    std::string events = meta(0, 0x03, "T") + meta(0, 0x06, "M") + meta(0, 0x05, "la") + tempo(0, 500000) +
                         cc(0, 0, 7, 90) + program(0, 1, 0);
    for (u32 i = 0; i < 40; ++i) events += on(10, i % 3, 60 + i % 12) + off(10, i % 3, 60 + i % 12);
    const std::string bytes = file0(events);
    // Made without a number it lets every allocation through and only counts them; that count sets
    // how far the loop below has to go.
    test::FailingAllocator counting;
    { Read r(bytes, counting.get()); ASSERT_EQ(r.result, kMidiDone); }
    const u64 calls = counting.calls;
    // Keeps the loop from passing without trying much, should the reader one day hardly allocate.
    ASSERT_GT(calls, 3u);
    // Fails the first allocation, then the second, and so on to the last one a good reading makes,
    // so each point where memory can run out is tried once.
    for (u64 k = 1; k <= calls; ++k) {
        test::FailingAllocator failing(k);
        {
            Read r(bytes, failing.get());
            EXPECT_EQ(r.result, kMidiDamaged) << "allocation " << k;
        }
        // Looked at after the reader's scope has closed: what the parsed lists still held has been
        // given back by then, and anything left is a leak.
        EXPECT_EQ(failing.liveBytes, 0) << "allocation " << k;
    }
}

TEST(MidiImport, RunningOutOfMemoryBeforeTheSongIsWrittenLeavesItUntouched) {
    std::string events = meta(0, 0x03, "T") + meta(0, 0x06, "M") + meta(0, 0x05, "la") + tempo(0, 500000) +
                         cc(0, 0, 7, 90) + cc(0, 0, 1, 5) + cc(10, 0, 1, 6);
    // Notes alternate between channels 0 and 9, so the import has a string track and a drum track
    // to prepare.
    for (u32 i = 0; i < 30; ++i) events += on(10, i % 2 ? 9 : 0, 40 + i % 12) + off(10, i % 2 ? 9 : 0, 40 + i % 12);
    const std::string bytes = file0(events);
    test::FailingAllocator counting;
    u64 made = 0;
    {
        Read r(bytes, counting.get());
        ASSERT_EQ(r.result, kMidiDone);
        made = counting.calls;
    }
    // The reading's own allocations, then the building's working memory, all
    // taken before the first row: more than fifteen arrays.
    for (u64 k = 1; k <= made + 15; ++k) {
        test::FailingAllocator failing;
        Document doc;
        doc.init(failing.get());
        // Set only after init, and counted from the allocations made up to then, so that the k-th
        // allocation of the import fails and setting up the document always succeeds.
        failing.failAt = failing.calls + k;
        MidiImportReport report;
        std::memset(&report, 0xEE, sizeof report);
        EXPECT_EQ(importMidi(bytes.data(), bytes.size(), doc, &report), kMidiDamaged) << "allocation " << k;
        // No tracks and no markers: the import has to gather all its working memory before the
        // first change, because nothing takes back a song that is half written.
        EXPECT_EQ(doc.tracks.count, 0u) << "allocation " << k;
        EXPECT_EQ(doc.markers.count, 0u) << "allocation " << k;
        EXPECT_EQ(report.tracks, 0xEEEEEEEEu) << "allocation " << k;
        doc.destroy();
        EXPECT_EQ(failing.liveBytes, 0) << "allocation " << k;
    }
}

// --- Real files -----------------------------------------------------------------

std::vector<std::string> debianMidiFiles() {
    std::vector<std::string> out;
    const char* folders[] = {"/usr/share/games/openttd/baseset/openmsx", "/usr/share/planetblupi/music"};
    for (const char* folder : folders) {
        DIR* d = opendir(folder);
        // A folder that is not there is passed over. When neither exists the list stays empty and
        // the test that uses it is skipped rather than failed.
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && (name.substr(name.size() - 4) == ".mid" || name.substr(name.size() - 4) == ".MID"))
                out.push_back(std::string(folder) + "/" + name);
        }
        closedir(d);
    }
    return out;
}

// Note-ons with a velocity above 0 on each channel, as a second reader counts
// them: per file, 16 counts.
std::map<std::string, std::vector<u64>> midoCounts(const std::vector<std::string>& files) {
    std::map<std::string, std::vector<u64>> out;
    test::TempDir dir;
    std::string script = dir.file("count.py");
    // Prints a line per file: sixteen counts, then the path. The path comes last so that blanks in
    // it cannot be confused with the ones between the counts.
    test::writeText(script,
                    "import sys, mido\n"
                    "for path in sys.argv[1:]:\n"
                    "    n = [0] * 16\n"
                    "    for t in mido.MidiFile(path).tracks:\n"
                    "        for m in t:\n"
                    "            if m.type == 'note_on' and m.velocity > 0: n[m.channel] += 1\n"
                    "    print(' '.join(map(str, n)), path)\n");
    std::string command = "/usr/bin/python3 " + script;
    for (const std::string& f : files) command += " '" + f + "'";
    std::string output;
    // One file that mido cannot read ends the script with an error, and then the counts of all
    // files are given up. The caller takes an empty map to mean that there is nothing to compare
    // with.
    if (test::runCommand(command + " 2>/dev/null", &output) != 0) return out;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        std::string line = output.substr(at, end - at);
        // The last line may lack its newline; the position then jumps to the end of the output,
        // since adding 1 to npos would wrap round to 0 and start over.
        at = end == std::string::npos ? output.size() : end + 1;
        std::vector<u64> counts;
        size_t from = 0;
        // Each count ends at a blank, and what remains after the sixteenth is the path. A line
        // with fewer blanks stops early and is not stored.
        for (int c = 0; c < 16; ++c) {
            size_t space = line.find(' ', from);
            if (space == std::string::npos) break;
            counts.push_back(std::stoull(line.substr(from, space - from)));
            from = space + 1;
        }
        if (counts.size() == 16) out[line.substr(from)] = counts;
    }
    return out;
}

TEST(MidiImportFiles, DebianMidiFilesImportWithEveryNoteAccountedFor) {
    std::vector<std::string> files = debianMidiFiles();
    if (files.empty()) GTEST_SKIP() << "openttd-openmsx and planetblupi-music-midi are not installed (scripts/deps --test)";
    std::map<std::string, std::vector<u64>> counts = midoCounts(files);
    // Only the comparison of counts is lost. The files are still imported, saved and opened again
    // below.
    if (counts.empty()) std::printf("python3-mido is missing: note counts are not compared\n");
    for (const std::string& path : files) {
        std::string bytes = test::readText(path);
        auto found = counts.find(path);
        if (found != counts.end()) {
            // Every note-on is read, on its channel.
            Read r(bytes);
            std::vector<u64> perChannel(16, 0);
            // A channel can be used by several source tracks, each a part of its own, so the parts
            // are added up before they are set against mido's count for the channel.
            for (const MidiPart& part : r.parsed.parts) perChannel[part.channel] += part.notes;
            EXPECT_EQ(perChannel, found->second) << path;
        }
        Imported m(bytes);
        EXPECT_EQ(m.result, kMidiDone) << path;
        // The failure is already recorded; the checks below would only add noise about a song that
        // was never written.
        if (m.result != kMidiDone) continue;
        EXPECT_GT(m.report.notesWritten, 0u) << path;
        if (found != counts.end()) {
            // Summed from the second reader's counts and not from the importer's own, so a note
            // lost while reading shows up here too.
            u64 total = 0;
            for (u64 n : found->second) total += n;
            // Every note read is written or refused.
            EXPECT_EQ(u64(m.report.notesWritten) + m.report.notesRefused, total) << path;
        }

        // Saved and opened again, the song is the same.
        EXPECT_EQ(test::reopenedHash(m.doc), m.doc.hash()) << path;
    }
}

TEST(MidiImportFiles, ScoreCorporaMidiFilesImport) {
    std::string root = test::testdataDir();
    if (root.empty()) GTEST_SKIP() << "no shared test data beside the source tree";
    std::string output;
    // Matches the extensions in any case and includes .kar, the usual name for karaoke files. An
    // empty output means nothing was found, and the test is skipped.
    test::runCommand("find '" + root + "' -type f \\( -iname '*.mid' -o -iname '*.midi' -o -iname '*.kar' \\)", &output);
    if (output.empty()) GTEST_SKIP() << "the shared test data holds no MIDI files";
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        std::string path = output.substr(at, end - at);
        at = end == std::string::npos ? output.size() : end + 1;
        if (path.empty()) continue;
        Imported m(test::readText(path));
        // The content of these files is not known in advance, so one without notes is accepted.
        // Being called damaged, unsupported or not MIDI is a failure, and the code is printed with
        // the path.
        EXPECT_TRUE(m.result == kMidiDone || m.result == kMidiNothing) << path << ": " << m.result;
    }
}

}  // namespace
}  // namespace vx
