// Guitar Pro import: the binary 3-5 reader, the 6-8 containers and the GPIF
// reader, on crafted bytes and on the shared corpora.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/io/Archive.h"
#include "core/io/import/GuitarPro.h"
#include "core/io/song/SongFile.h"
#include "core/model/Document.h"
#include "tests/io/song/SongTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Runs a whole import in its constructor and keeps the document, the report and the result code
// together, so a test can build one from bytes and look at what came out. The destructor releases
// the document.
struct Imported {
    Document doc;
    GuitarProReport report;
    int result;
    explicit Imported(const std::string& bytes) {
        doc.init(nullptr);
        // The report is filled with 0xEE so that a field the importer fails to write shows up as
        // nonsense. With zeros, a version expected to be 0 would pass without having been set.
        std::memset(&report, 0xEE, sizeof report);
        result = importGuitarPro(bytes.data(), bytes.size(), doc, &report);
    }
    ~Imported() { doc.destroy(); }
};

// Returns the sorted paths of the sample files in the folders guitarpro3 to guitarpro8, or an
// empty list when there is no test data directory; the corpus tests skip themselves on an empty
// list.
std::vector<std::string> corpusFiles() {
    std::vector<std::string> out;
    std::string root = test::testdataDir();
    if (root.empty()) return out;
    std::string listing;
    test::runCommand("find '" + root + "/scores' -path '*/guitarpro[3-8]/*' -type f | sort", &listing);
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        // When the last line has no newline, `end` is npos and the huge length is clamped by
        // substr to the rest of the listing. The next line then moves `at` to the end so the loop
        // stops.
        std::string path = listing.substr(at, end - at);
        at = end == std::string::npos ? listing.size() : end + 1;
        if (!path.empty()) out.push_back(path);
    }
    return out;
}

// --- Guitar Pro 3-5 bytes -------------------------------------------------------

std::string le(u32 v, int bytes) {
    std::string s;
    // Lowest byte first: le(0x1234, 2) is the bytes 34 12. Bits above the requested width are
    // dropped.
    for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}
// The cast to unsigned keeps the bit pattern of negative values, so -1 is written as four FF
// bytes.
std::string i32le(i32 v) { return le(u32(v), 4); }
// A fixed-width field: one length byte, the text, then zeros up to `n` bytes. byteString("Guitar",
// 40) takes 41 bytes. The text must not be longer than `n`, because resize would cut it while the
// length byte kept the full size.
std::string byteString(const std::string& text, u32 n) {
    std::string s(1, char(text.size()));
    s += text;
    s.resize(1 + n, '\0');
    return s;
}
// The leading integer counts the length byte as well as the text, so "Title" is written as 6, then
// 5, then the five letters. An empty string is a lone zero integer without a length byte.
std::string intByteString(const std::string& text) {
    if (text.empty()) return i32le(0);
    return i32le(i32(text.size() + 1)) + char(text.size()) + text;
}

// One bar header, one track and its beats, written as a given version lays
// them out; enough to reach every branch the tests below need.
struct GpBeat {
    u8 flags = 0;       // beat flags beside what the fields below add
    // Each step up halves the length and each step down doubles it: 1 is an eighth, 2 a sixteenth,
    // -2 a whole note.
    i8 duration = 0;    // 0 a quarter
    i32 tuplet = 0;     // 0 none
    std::string extra;  // raw bytes after the duration (and tuplet)
    // Bit 6 stands for the first string and bit 0 for the seventh. A value of 0 writes a beat
    // without notes.
    u8 strings = 0x40;  // the first string
    // Left empty, it makes bytes() write a plain note on fret 5, the value
    // VersionsReadTheSameMusic looks for.
    std::string note;   // the bytes of each note (same for every string set)
};
// The flags decide which bytes the reader expects next, so `data` must match them: 0x03 needs the
// two meter bytes, 0x08 a repeat byte, 0x10 an ending byte. 0x04 only marks a repeat start and
// brings no data.
struct GpBarHead {
    u8 flags = 0;
    std::string data;  // the bytes after the flags
};
// Holds the parts of a small one-track file that the tests vary; bytes() then writes them out in
// file order. The format has no index, so one byte too many or too few for a version would shift
// what the reader sees in the rest of the file.
struct GpFile {
    std::string version = "v5.00";
    i32 channel = 1;  // 1-based, as in the file
    u8 trackFlags = 0;
    // `heads` and `bars` must have the same number of entries: the bar count in the file comes
    // from `heads`, while the beats are written by walking `bars`.
    std::vector<GpBarHead> heads{GpBarHead{}};
    std::vector<std::vector<GpBeat>> bars{{GpBeat{}}};  // voice 0 of track 0, per bar
    // Each slot of this table belongs to one direction sign and holds a bar number counted from 1,
    // with 0 for a sign that is not used. It is written only for version 5.
    std::vector<i16> directions = std::vector<i16>(19, 0);
    std::string lyrics;  // version 4 and 5: the lyric block, else empty lines

    // Picks the layout to write, not the version the reader should report. "v4.06" and "L4.06"
    // fall through to 400, since their files are laid out here like those of 4.00.
    u32 number() const {
        if (version == "v3.00") return 300;
        if (version == "v5.00") return 500;
        if (version == "v5.10") return 510;
        return 400;
    }
    std::string bytes() const {
        u32 v = number();
        // The header is 31 bytes, a length byte and a field of 30. HeadersAndDamage counts on this
        // when it patches the version and cuts the file at 30 bytes.
        std::string s = byteString("FICHIER GUITAR PRO " + version, 30);
        int texts = v >= 500 ? 9 : 8;
        for (int i = 0; i < texts; ++i) s += intByteString(i == 0 ? "Title" : "");
        s += i32le(0);  // notices
        if (v < 500) s += '\0';
        if (v >= 400) {
            if (lyrics.empty()) {
                // The default lyric block names track 0 and then has five empty lines, each a pair
                // of integers: 44 zero bytes in total.
                s += i32le(0);
                for (int i = 0; i < 5; ++i) s += i32le(0) + i32le(0);
            } else {
                s += lyrics;
            }
        }
        if (v == 510) s += std::string(19, '\0');
        if (v >= 500) {
            s += std::string(30, '\0');
            for (int i = 0; i < 11; ++i) s += intByteString("");
        }
        s += i32le(120);
        s += std::string(v == 300 ? 4 : v == 510 ? 6 : 5, '\0');
        // One 12-byte record for each of 64 channels. The 13 is read back as volume 104, eight
        // units a step, and the 8 as a centred pan of 0.
        for (int c = 0; c < 64; ++c) s += i32le(25) + char(13) + char(8) + std::string(6, '\0');
        if (v >= 500) {
            for (i16 d : directions) s += le(u16(d), 2);
            s += std::string(4, '\0');
        }
        s += i32le(i32(heads.size())) + i32le(1);
        for (u32 i = 0; i < heads.size(); ++i) {
            // In version 5 a single byte separates the bar headers, so it precedes each header
            // except the first.
            if (v >= 500 && i > 0) s += '\0';
            s += char(heads[i].flags) + heads[i].data;
            if (v >= 500) {
                // Version 5 adds bytes that depend on the flags: four more after a meter, and one
                // that stands in when there is no ending. A header without flags thus takes three
                // bytes.
                if (heads[i].flags & 0x03) s += std::string(4, '\0');
                if (!(heads[i].flags & 0x10)) s += '\0';
                s += '\0';
            }
        }
        if (v >= 500) s += '\0';
        s += char(trackFlags) + byteString("Guitar", 40) + i32le(6);
        // Seven tuning slots are written although the track has six strings; the unused one is 0.
        // The pitches run from the highest string to the lowest.
        const i32 tuning[7] = {64, 59, 55, 50, 45, 40, 0};
        for (i32 t : tuning) s += i32le(t);
        s += i32le(1) + i32le(channel) + i32le(2) + i32le(24) + i32le(0) + i32le(0);
        // The track record ends differently in each version 5 layout: 5.00 has 44 bytes of padding
        // and 5.10 has 49 followed by two empty strings. Versions 3 and 4 end at the integers
        // above.
        if (v == 500) s += std::string(44, '\0');
        if (v == 510) s += std::string(49, '\0') + intByteString("") + intByteString("");
        if (v >= 500) s += std::string(v == 500 ? 2 : 1, '\0');
        for (const auto& bar : bars) {
            // Version 5 stores two voices per bar. The second is written with a beat count of 0,
            // so the music stays the same as in the versions with one voice.
            u32 voices = v >= 500 ? 2 : 1;
            for (u32 voice = 0; voice < voices; ++voice) {
                if (voice > 0) {
                    s += i32le(0);
                    continue;
                }
                s += i32le(i32(bar.size()));
                for (const GpBeat& b : bar) {
                    // A tuplet sets its own flag here, so a test gives only the number. Other
                    // flags have to be set by the test together with the matching bytes in
                    // `extra`.
                    s += char(b.flags | (b.tuplet ? 0x20 : 0));
                    if (b.flags & 0x40) s += '\0';  // status: an empty beat
                    s += char(b.duration);
                    if (b.tuplet) s += i32le(b.tuplet);
                    s += b.extra;
                    s += char(b.strings);
                    // Goes from the first string (bit 6) to the seventh (bit 0) and writes one
                    // note for each bit set: 0x40 gives one note, 0x60 two identical ones on
                    // neighbouring strings.
                    for (u32 k = 0; k < 7; ++k)
                        if (b.strings & (1u << (6 - k))) s += b.note.empty() ? noteBytes(5) : b.note;
                    if (v >= 500) s += le(0, 2);
                }
            }
            if (v >= 500) s += '\0';
        }
        return s;
    }
    // A plain note on `fret` (type normal), as this version writes it.
    std::string noteBytes(u8 fret, u8 type = 1, std::string effects = "") const {
        // Flag 0x20 says that a type and a fret follow, and 0x08 that effect bytes come after
        // them; the latter is set only when effects are given. Type 1 is a plain note and type 2 a
        // tie.
        std::string s(1, char(0x20 | (effects.empty() ? 0 : 0x08)));
        s += char(type);
        s += char(fret);
        // Version 5 puts one more byte between the fret and the effects. The result depends on
        // `version`, so set that before asking for note bytes.
        if (number() >= 500) s += '\0';
        return s + effects;
    }
};

// Reads bytes with the 3-5 reader alone and keeps the intermediate song, so tests can check ticks,
// masks and bits before they become a Document. The song is zeroed, then initialised, and
// destroyed with the object, whatever the result was.
struct Read35 {
    GpSong song;
    int result;
    explicit Read35(const std::string& bytes) {
        std::memset(&song, 0, sizeof song);
        initSong(song, nullptr);
        result = readGuitarPro35(bytes.data(), bytes.size(), song, nullptr);
    }
    ~Read35() { destroySong(song); }
};

TEST(GuitarPro35, HeadersAndDamage) {
    GpFile plain;
    std::string good = plain.bytes();
    std::string v410 = good;
    // The version begins after the length byte and the 19 characters of "FICHIER GUITAR PRO ", so
    // at offset 20. Replacing five characters with five leaves the rest of the file in place.
    v410.replace(1 + 19, 5, "v4.10");
    std::string notGp = good;
    notGp[1] = 'X';
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        u32 version;
    } cases[] = {
        {"a whole file", good, kGuitarProDone, 500},
        {"an unknown version", v410, kGuitarProUnknownVersion, 0},
        {"30 bytes of a header", good.substr(0, 30), kGuitarProNotGuitarPro, 0},
        {"cut short after the header", good.substr(0, 200), kGuitarProDamaged, 500},
        {"cut in the last beat", good.substr(0, good.size() - 3), kGuitarProDamaged, 500},
        {"another signature", notGp, kGuitarProNotGuitarPro, 0},
        {"plain text", std::string("this is not a score, only words that go on for a while"), kGuitarProNotGuitarPro, 0},
        {"nothing", std::string(), kGuitarProNotGuitarPro, 0},
    };
    for (const Case& c : cases) {
        Imported m(c.bytes);
        EXPECT_EQ(m.result, c.result) << c.what;
        // The version is 0 until the header has been recognised, and it stays known when damage
        // turns up later: a file cut at 200 bytes still reports 500.
        EXPECT_EQ(m.report.version, c.version) << c.what;
        if (c.result != kGuitarProDone) { EXPECT_EQ(m.doc.tracks.count, 0u) << c.what << ": nothing is left behind"; }
    }
}

// The lyric block names its track from 1; the extremes of a 32-bit number
// name no track and must read as cleanly as zero does.
TEST(GuitarPro35, LyricTrackNumbersAtTheEdges) {
    // The smallest 32-bit number is written as a subtraction because its magnitude does not fit in
    // an int literal. Taking 1 from it to get an index counted from 0 would overflow.
    for (i32 track : {i32(-2147483647 - 1), i32(-1), i32(0), i32(2147483647)}) {
        GpFile file;
        file.lyrics = i32le(track);
        for (int i = 0; i < 5; ++i) file.lyrics += i32le(0) + i32le(0);
        Imported m(file.bytes());
        EXPECT_EQ(m.result, kGuitarProDone) << track;
    }
}

TEST(GuitarPro35, VersionsReadTheSameMusic) {
    struct Case {
        const char* text;
        // The version expected in the song. It is finer than the layout written: 4.00 and 4.06
        // share their bytes apart from the header, yet must be told apart.
        u32 version;
    } cases[] = {{"v3.00", 300}, {"v4.00", 400}, {"v4.06", 406}, {"L4.06", 406}, {"v5.00", 500}, {"v5.10", 510}};
    for (const Case& c : cases) {
        const char* version = c.text;
        GpFile f;
        f.version = version;
        Read35 r(f.bytes());
        ASSERT_EQ(r.result, kGuitarProDone) << version;
        EXPECT_EQ(r.song.version, c.version) << version;
        ASSERT_EQ(r.song.notes.count, 1u) << version;
        EXPECT_EQ(r.song.notes[0].fret, 5) << version;
        EXPECT_EQ(r.song.notes[0].string, 0) << version;
        // A quarter note is 960 ticks, the unit behind the lengths and positions in the tests
        // below.
        EXPECT_EQ(r.song.notes[0].duration, 960) << version;
        EXPECT_EQ(r.song.tracks[0].volume, 104) << version;
        EXPECT_EQ(r.song.tracks[0].pan, 0) << version;
        EXPECT_STREQ(r.song.title, "Title") << version;
    }
}

TEST(GuitarPro35, BarHeadersEndingsRepeatsAndDirections) {
    // Version 4 endings become masks from what the repeat used before.
    GpFile gp4;
    gp4.version = "v4.00";
    // The ending bytes 1, 2 and 2 must become the masks 1, 2 and 2. Ending 2 stands for endings 1
    // and 2, binary 11; with 01 already used by the bar before, 10 is left. For the last bar
    // nothing is left, so it gets the bit of the ending it names.
    gp4.heads = {GpBarHead{0x04, ""}, GpBarHead{0x10, std::string(1, '\1')}, GpBarHead{0x18, std::string("\1\2", 2)},
                 GpBarHead{0x10, std::string(1, '\2')}};
    // One list of beats for each of the four headers above, to keep the two counts equal.
    gp4.bars.assign(4, {GpBeat{}});
    Read35 r4(gp4.bytes());
    ASSERT_EQ(r4.result, kGuitarProDone);
    EXPECT_EQ(r4.song.bars[1].endings, 1);
    EXPECT_EQ(r4.song.bars[2].endings, 2);
    EXPECT_EQ(r4.song.bars[2].repeatCount, 2) << "a version 4 repeat byte counts the repeats";
    EXPECT_EQ(r4.song.bars[3].endings, 2) << "nothing left: just the ending named";

    // Version 5: a repeat byte of 0 still plays once; the direction table names
    // bars from 1, and ignores 0 and bars past the last.
    GpFile gp5;
    // The second repeat byte is 0x64, or 100, which is held to 64. A version 5 byte gives the
    // number of plays directly, while in version 4 a byte of 1 means two plays.
    gp5.heads = {GpBarHead{0x08, std::string(1, '\0')}, GpBarHead{0x08, std::string(1, '\x64')}};
    gp5.bars.assign(2, {GpBeat{}});
    gp5.directions[2] = 1;   // segno on bar 1
    gp5.directions[9] = 2;   // dal segno on bar 2
    gp5.directions[4] = 3;   // fine past the last bar
    gp5.directions[17] = 0;  // da coda nowhere
    Read35 r5(gp5.bytes());
    ASSERT_EQ(r5.result, kGuitarProDone);
    EXPECT_EQ(r5.song.bars[0].repeatCount, 1);
    EXPECT_EQ(r5.song.bars[1].repeatCount, 64);
    EXPECT_EQ(r5.song.bars[0].targets, kTargetSegno);
    EXPECT_EQ(r5.song.bars[1].jump, kJumpDalSegno);
    EXPECT_EQ(r5.song.bars[1].targets, 0);
    // Joining both flags with a bitwise or checks in one step that neither bar got a coda jump
    // from the slot that holds 0.
    EXPECT_EQ(r5.song.bars[0].toCoda | r5.song.bars[1].toCoda, 0);

    // A meter the song model refuses is damage.
    GpFile bad;
    // Flag 0x03 announces both parts of the meter, and the bytes 4 and 3 make it 4/3, whose
    // denominator is not a power of two.
    bad.heads = {GpBarHead{0x03, std::string("\4\3", 2)}};
    EXPECT_EQ(Read35(bad.bytes()).result, kGuitarProDamaged);
}

TEST(GuitarPro35, TracksOnChannelTenAreDrums) {
    // The ends of the 32-bit range name no channel and have no neighbour to
    // count from.
    for (i32 channel : {10, 26, 1, 0, INT32_MIN, INT32_MAX}) {
        GpFile f;
        f.channel = channel;
        Read35 r(f.bytes());
        ASSERT_EQ(r.result, kGuitarProDone);
        // Channels count from 1 in ports of 16, so the tenth channel of a port is drums: 10 and 26
        // both leave 10 when divided by 16. The largest 32-bit number leaves 15 and the smallest
        // 0, so neither is a drum channel.
        EXPECT_EQ(r.song.tracks[0].drums, channel % 16 == 10 ? 1 : 0) << channel;
    }
}

TEST(GuitarPro35, BeatLengthsTiesAndGraces) {
    // The expected lengths follow from 960 ticks a quarter: a dotted eighth is 480 × 1.5 = 720, a
    // triplet eighth 480 × 2/3 = 320, a quintuplet sixteenth 240 × 4/5 = 192, a whole note 4 × 960
    // = 3840.
    struct Case {
        const char* what;
        GpBeat beat;
        f64 length;
    } cases[] = {
        {"dotted eighth", GpBeat{0x01, 1, 0, "", 0x40, ""}, 720},
        {"triplet eighth", GpBeat{0, 1, 3, "", 0x40, ""}, 320},
        {"quintuplet sixteenth", GpBeat{0, 2, 5, "", 0x40, ""}, 192},
        {"whole", GpBeat{0, -2, 0, "", 0x40, ""}, 3840},
    };
    for (const Case& c : cases) {
        GpFile f;
        // The beat is written twice so that the start of the second note shows how far the first
        // one moved the time on.
        f.bars = {{c.beat, c.beat}};
        Read35 r(f.bytes());
        ASSERT_EQ(r.result, kGuitarProDone) << c.what;
        ASSERT_EQ(r.song.notes.count, 2u) << c.what;
        EXPECT_DOUBLE_EQ(r.song.notes[0].duration, c.length) << c.what;
        EXPECT_DOUBLE_EQ(r.song.notes[1].position, c.length) << c.what;
    }
    // A grace before the first beat starts 120 ticks before it; an empty beat
    // takes no time, so the tie after it still continues the note of the bar
    // before.
    GpFile f;
    GpBeat empty;
    empty.flags = 0x40;
    // The string set has to be cleared too, as the default 0x40 would otherwise add a note to the
    // empty beat.
    empty.strings = 0;
    GpBeat tie;
    tie.note = f.noteBytes(5, 2);
    GpBeat grace;
    // Two effect flag bytes come first, with 0x10 for a grace, then the five bytes of the grace,
    // starting with its fret 3. The explicit lengths are needed because the literals contain NUL
    // bytes.
    grace.note = f.noteBytes(7, 1, std::string("\x10\0", 2) + std::string("\3\6\0\0\0", 5));
    f.heads = {GpBarHead{}, GpBarHead{}};
    f.bars = {{grace}, {empty, tie}};
    Read35 r(f.bytes());
    ASSERT_EQ(r.result, kGuitarProDone);
    // Three written notes give two in the song: the grace and the note it leans on. The tie adds
    // none and only moves the end of the second one into bar 1.
    ASSERT_EQ(r.song.notes.count, 2u);
    EXPECT_EQ(r.song.notes[0].grace, 1);
    EXPECT_DOUBLE_EQ(r.song.notes[0].position, -120);
    EXPECT_EQ(r.song.notes[0].fret, 3);
    EXPECT_EQ(r.song.notes[1].endBar, 1u);
    EXPECT_DOUBLE_EQ(r.song.notes[1].endPosition, 960);
}

TEST(GuitarPro35, MixerChangesAndChordDiagrams) {
    GpFile f;
    GpBeat mixer;
    // The chord (0x02) and the mixer change (0x10) must follow in this order in `extra`, because
    // the reader takes the chord first.
    mixer.flags = 0x10 | 0x02;
    // A chord of the old layout with base fret 0 keeps only its name.
    mixer.extra = std::string(1, '\0') + intByteString("Am") + i32le(0);
    // Instrument 30; volume 10 over 2 beats; tempo 90 over 4 beats.
    mixer.extra += std::string(1, char(30)) + std::string(16, '\0') + char(10) + std::string(5, char(-1)) + intByteString("") +
                   i32le(90) + char(2) + char(4) + std::string(2, '\0');
    // Each byte of -1 in `extra` means that a setting does not change, and such a setting has no
    // duration byte later. That is why only two durations follow, 2 for the volume and 4 for the
    // tempo.
    f.bars = {{mixer}};
    Read35 r(f.bytes());
    ASSERT_EQ(r.result, kGuitarProDone);
    ASSERT_EQ(r.song.chords.count, 1u);
    EXPECT_STREQ(r.song.chords[0].name, "Am");
    EXPECT_EQ(r.song.chords[0].hasDiagram, 0);
    ASSERT_EQ(r.song.controls.count, 2u);
    EXPECT_EQ(r.song.controls[0].kind, 3);
    EXPECT_EQ(r.song.controls[0].value, 30);
    EXPECT_EQ(r.song.controls[1].kind, 4);
    // Volume uses the same scale as the channel table: 10 × 8 = 80. Its ramp of two beats is 2 ×
    // 960 = 1920 ticks.
    EXPECT_EQ(r.song.controls[1].value, 80);
    EXPECT_DOUBLE_EQ(r.song.controls[1].ramp, 1920);
    // One tempo change with a duration becomes two entries: the start of the ramp at the beat, and
    // its target of 90 four beats later, at 4 × 960 = 3840.
    ASSERT_EQ(r.song.tempos.count, 2u);
    EXPECT_EQ(r.song.tempos[0].ramp, 1);
    EXPECT_DOUBLE_EQ(r.song.tempos[0].bpm, 0) << "the ramp starts from the tempo in effect";
    EXPECT_DOUBLE_EQ(r.song.tempos[1].position, 3840);
    EXPECT_DOUBLE_EQ(r.song.tempos[1].bpm, 90);
}

TEST(GuitarPro35, RunningOutOfMemoryIsDamageWithoutLeaks) {
    GpFile f;
    f.heads.assign(3, GpBarHead{});
    f.bars.assign(3, {GpBeat{}, GpBeat{}});
    std::string bytes = f.bytes();
    // Round `n` makes the n-th allocation fail. The rounds go on until the reader needs fewer than
    // `n` allocations; that round met no failure and has to succeed, which ends the loop.
    for (u64 n = 1; n < 200; ++n) {
        test::FailingAllocator failing(n);
        GpSong song;
        std::memset(&song, 0, sizeof song);
        initSong(song, failing.get());
        int result = readGuitarPro35(bytes.data(), bytes.size(), song, failing.get());
        // The song is destroyed even after a failed read, because a partly filled song still owns
        // blocks. Only then can the count of live blocks be expected to be 0.
        destroySong(song);
        EXPECT_EQ(failing.liveBlocks, 0) << n;
        if (failing.calls < n) {
            EXPECT_EQ(result, kGuitarProDone);
            break;
        }
        EXPECT_EQ(result, kGuitarProDamaged) << n;
    }
}

// --- Guitar Pro 6-8 containers --------------------------------------------------

// A sector file system holding one file, without its "BCFS" signature.
std::string bcfsImage(const std::string& name, const std::string& contents, bool withSectors = true) {
    // Two sectors of 4096 bytes come first: sector 0, left empty, and sector 1 with the single
    // file entry. The contents start at sector 2. Offsets here do not include the four signature
    // bytes that callers put in front.
    std::string fs(4096 * 2, '\0');
    auto put32 = [&](size_t at, u32 v) { fs.replace(at, 4, le(v, 4)); };
    put32(4096, 2);
    fs.replace(4096 + 4, name.size(), name);
    // Within the entry the name starts at byte 4, the file size is at byte 140, and the list of
    // sector numbers begins at 148, ended by a zero.
    put32(4096 + 140, u32(contents.size()));
    // Rounds up to whole sectors: 5000 bytes need (5000 + 4095) / 4096 = 2, and empty contents
    // need 0.
    u32 sectors = u32((contents.size() + 4095) / 4096);
    // Without sectors, the entry still states its size but its list is empty, which lets a test
    // claim bytes that are stored nowhere.
    for (u32 k = 0; withSectors && k < sectors; ++k) {
        put32(4096 + 148 + 4 * k, 2 + k);
        std::string chunk = contents.substr(k * 4096, 4096);
        // The last chunk is padded to a full sector, so the reader must use the stored size to
        // know where the file ends.
        chunk.resize(4096, '\0');
        fs += chunk;
    }
    return fs;
}

// Writes the compressed bit stream: literals and back-references.
struct BitWriter {
    std::string bytes;
    u32 bits = 0;
    void bit(u32 b) {
        if (bits % 8 == 0) bytes += '\0';
        // Bits fill a byte from the top: the first one written becomes 0x80 and the eighth 0x01.
        // Bits not yet written in the last byte are 0.
        if (b) bytes.back() = char(u8(bytes.back()) | (0x80 >> (bits % 8)));
        ++bits;
    }
    // Writes the `n` lowest bits of `v`, the most significant first; low() writes them in the
    // opposite order. For the value 6 in three bits, high gives 1 1 0 and low gives 0 1 1.
    void high(u32 v, u32 n) {
        for (u32 i = n; i-- > 0;) bit((v >> i) & 1);
    }
    void low(u32 v, u32 n) {
        for (u32 i = 0; i < n; ++i) bit((v >> i) & 1);
    }
    void literal(const std::string& text) {
        // A literal chunk holds at most three bytes because its length has two bits. "BCFS" is
        // therefore written as a chunk of three and a chunk of one.
        for (size_t at = 0; at < text.size(); at += 3) {
            std::string part = text.substr(at, 3);
            bit(0);
            low(u32(part.size()), 2);
            for (char c : part) high(u8(c), 8);
        }
    }
    // A back-reference is a 1 bit, the word size in four bits, then offset and length in that many
    // bits each. The offset counts back from the end of the output. With the default of eight bits
    // neither can exceed 255.
    void back(u32 offset, u32 length, u32 word = 8) {
        bit(1);
        high(word, 4);
        low(offset, word);
        low(length, word);
    }
};
// `claimed` is the output size the header promises; it is given apart from the stream so that
// tests can make the two disagree.
std::string bcfz(u32 claimed, const BitWriter& w) { return "BCFZ" + le(claimed, 4) + w.bytes; }

struct Extracted {
    Array<u8> out;
    // Starts at 1, a value that marks the version as not set: the ZIP cases expect it to survive
    // when the container is not recognised.
    u32 version = 1;
    bool ok;
    explicit Extracted(const std::string& bytes, Allocator* alloc = nullptr) {
        out.init(alloc);
        ok = extractGpif(bytes.data(), bytes.size(), alloc, &out, &version);
    }
    // The output is released whether or not the extraction worked, with the allocator it was given
    // at init. That allocator therefore has to outlive this object.
    ~Extracted() { out.release(); }
    std::string text() const { return std::string(reinterpret_cast<const char*>(out.items), out.count); }
};

TEST(GuitarProContainer, SectorFileSystems) {
    std::string big(5000, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        std::string text;
    } cases[] = {
        {"one sector", "BCFS" + bcfsImage("score.gpif", "<GPIF/>"), true, "<GPIF/>"},
        {"two sectors", "BCFS" + bcfsImage("score.gpif", big), true, big},
        {"an empty score", "BCFS" + bcfsImage("score.gpif", "", false), true, ""},
        {"another file only", "BCFS" + bcfsImage("misc.xml", "<a/>"), false, ""},
        {"a name that only starts alike", "BCFS" + bcfsImage("score.gpifx", "<a/>"), false, ""},
        {"a sector past the end", "BCFS" + bcfsImage("score.gpif", big).substr(0, 4096 * 3 + 10), false, ""},
        {"fewer sectors than the size", "BCFS" + bcfsImage("score.gpif", "abc", false).replace(4096 + 140, 1, "\x03"), false, ""},
        {"too short for one entry", "BCFS" + std::string(4000, '\0'), false, ""},
    };
    for (const Case& c : cases) {
        Extracted e(c.bytes);
        EXPECT_EQ(e.ok, c.ok) << c.what;
        // The version is 600 in the failing cases too, since the signature alone tells which
        // container it is.
        EXPECT_EQ(e.version, 600u) << c.what;
        if (c.ok) { EXPECT_EQ(e.text(), c.text) << c.what; }
    }
}

TEST(GuitarProContainer, CompressedStreams) {
    // Sector 0 is never examined, so its first bytes can repeat the signature
    // and show what a back-reference copied.
    std::string image = "BCFS" + bcfsImage("score.gpif", "<GPIF/>");
    // The image now begins with "BCFSBCFS", so the second four bytes can be produced by copying
    // the first four.
    image.replace(4, 4, "BCFS");
    u32 n = u32(image.size());
    BitWriter plain;
    plain.literal(image);
    // Zero runs as back-references whose offset equals their length.
    BitWriter packed;
    // Begins with literals, because a back-reference needs output to copy from. The loop then
    // takes bytes from 16 on.
    packed.literal(image.substr(0, 16));
    for (u32 at = 16; at < n;) {
        u32 run = 0;
        while (at + run < n && image[at + run] == '\0' && run < 255 && run < at) ++run;
        // A run may be copied only if as many zeros stand directly before it; the loop above has
        // already limited it to 255, the most an eight-bit word can express, and to the output
        // written so far.
        bool zerosBefore = run > 0 && image.substr(at - run, run) == std::string(run, '\0');
        // From four bytes on a copy is clearly shorter: it takes 1 + 4 + 8 + 8 = 21 bits, while a
        // single literal byte takes 1 + 2 + 8 = 11.
        if (run >= 4 && zerosBefore) {
            packed.back(run, run);
            at += run;
        } else {
            packed.literal(image.substr(at, 1));
            ++at;
        }
    }
    // Builds a stream whose first eight bytes come from `first` and whose rest is literal. Where
    // `first` really produces "BCFSBCFS", the output equals the image.
    auto startingWith = [&](auto first) {
        BitWriter w;
        first(w);
        w.literal(image.substr(8));
        return w;
    };
    // "BCFS" then a copy from the very first byte: the offset equals the output.
    BitWriter exact = startingWith([](BitWriter& w) { w.literal("BCFS"); w.back(4, 4); });
    // A length above the offset copies only offset bytes, not an overlapping run.
    BitWriter overlong = startingWith([](BitWriter& w) { w.literal("BCFS"); w.back(4, 9); });
    // Only four bytes have been written when this asks for data five bytes back, so the reference
    // points before the start of the output.
    BitWriter beyond = startingWith([](BitWriter& w) { w.literal("BCFS"); w.back(5, 4); });
    BitWriter zeroWord = startingWith([](BitWriter& w) { w.literal("BCFS"); w.back(4, 4, 0); });
    BitWriter cut = plain;  // a stream ending inside a chunk keeps what came before
    // A chunk that announces three bytes but holds one. The claimed length is raised by the same
    // three bytes in the table, so the reader is still asking for more when the stream ends.
    cut.bit(0);
    cut.low(3, 2);
    cut.high('z', 8);

    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"literals", bcfz(n, plain), true},
        {"back-references", bcfz(n, packed), true},
        {"an offset equal to the output", bcfz(n, exact), true},
        {"a length above the offset", bcfz(n, overlong), true},
        {"a stream that ends in a chunk", bcfz(n + 3, cut), true},
        {"a claimed length of 0", bcfz(0, plain), false},
        {"more than 256 MiB claimed", bcfz((1u << 28) + 1, plain), false},
        {"an offset past the output", bcfz(n, beyond), false},
        {"a word size of 0", bcfz(n, zeroWord), false},
        {"no stream", std::string("BCFZ\x10\0\0", 7), false},
    };
    for (const Case& c : cases) {
        Extracted e(c.bytes);
        EXPECT_EQ(e.ok, c.ok) << c.what;
        EXPECT_EQ(e.version, 600u) << c.what;
        if (c.ok) { EXPECT_EQ(e.text(), "<GPIF/>") << c.what; }
    }
}

TEST(GuitarProContainer, AClaimOfHugeOutputCostsOnlyWhatTheStreamMakes) {
    // Twelve bytes that claim 2^28 bytes of output.
    BitWriter w;
    // One chunk of three bytes takes 1 + 2 + 24 = 27 bits, so four bytes. With the signature and
    // the claimed size that makes twelve.
    w.literal("BCF");
    std::string bytes = bcfz(1u << 28, w);
    bytes.resize(12, '\0');
    test::FailingAllocator counting;
    Extracted e(bytes, counting.get());
    EXPECT_FALSE(e.ok);
    EXPECT_LT(counting.peakBytes, 4096) << "the output grows with what the stream produces";
    // `e` is still alive here, so a failed extraction must have given back its output by itself,
    // not only through the destructor.
    EXPECT_EQ(counting.liveBytes, 0);

    Imported m(bytes);
    EXPECT_EQ(m.result, kGuitarProDamaged);
    EXPECT_EQ(m.report.version, 600u);
}

TEST(GuitarProContainer, ExtractionFailsCleanlyWhenMemoryRunsOut) {
    BitWriter plain;
    std::string big(9000, 'y');
    plain.literal("BCFS" + bcfsImage("score.gpif", big));
    // The claimed size has to equal the uncompressed image, signature included: 4 + 2 × 4096 for
    // the first sectors + 3 × 4096 for the 9000 bytes.
    std::string bytes = bcfz(u32(4 + bcfsImage("score.gpif", big).size()), plain);
    for (u64 n = 1; n < 100; ++n) {
        test::FailingAllocator failing(n);
        {
            // The object lives in a block of its own so that its destructor has released the
            // output before the live blocks are counted.
            Extracted e(bytes, failing.get());
            // Fewer calls than `n` means that the failing allocation was not reached, so this
            // round must succeed and no later one can differ.
            if (failing.calls < n) {
                EXPECT_TRUE(e.ok);
                break;
            }
            EXPECT_FALSE(e.ok) << n;
        }
        EXPECT_EQ(failing.liveBlocks, 0) << n;
    }
}

// Builds an archive with a single entry in memory. The bytes belong to the archive code, so they
// are copied into a string and then freed with the same null allocator they were written with.
std::string zipOf(const char* name, const std::string& contents) {
    ArchiveInput input{name, contents.data(), contents.size()};
    void* bytes = nullptr;
    u64 size = 0;
    EXPECT_TRUE(archiveWrite(&input, 1, nullptr, &bytes, &size, 0));
    std::string out(static_cast<const char*>(bytes), size);
    archiveFree(nullptr, bytes);
    return out;
}

TEST(GuitarProContainer, ZipArchives) {
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        u32 version;
        int result;
    } cases[] = {
        // The score holds no track, so the import still fails as damaged.
        {"the score entry", zipOf("Content/score.gpif", "<GPIF/>"), true, 700, kGuitarProDamaged},
        {"no score entry", zipOf("Content/other.xml", "<GPIF/>"), false, 700, kGuitarProDamaged},
        {"PK that is no archive", std::string("PK\3\4 and then nothing of an archive"), false, 1, kGuitarProDamaged},
        {"three bytes", std::string("PK\3"), false, 1, kGuitarProNotGuitarPro},
    };
    for (const Case& c : cases) {
        Extracted e(c.bytes);
        EXPECT_EQ(e.ok, c.ok) << c.what;
        // A real archive reports 700 even without a score entry, because it was recognised as a
        // ZIP. When opening it fails, the starting value of 1 remains.
        EXPECT_EQ(e.version, c.version) << c.what;
        Imported m(c.bytes);
        EXPECT_EQ(m.result, c.result) << c.what;
    }
}

// --- GPIF -----------------------------------------------------------------------

const char* kGuitar =
    "<Track id='0'><Name>Gtr</Name><InstrumentSet><Type>electricGuitar</Type></InstrumentSet>"
    "<Properties><Property name='Tuning'><Pitches>40 45 50 55 59 64</Pitches></Property></Properties></Track>";

// A GPIF document of one guitar track, one bar, one voice and one quarter note
// on the first string's third fret, with any part replaced.
struct Gpif {
    // The parts refer to each other by id: a master bar lists bars, a bar its voices, a voice its
    // beats, and a beat its notes and rhythm. A test that replaces one part has to keep these ids
    // in step with the others.
    std::string master = "<Tracks>0</Tracks>";
    std::string tracks = kGuitar;
    std::string masterBars = "<MasterBar><Time>4/4</Time><Bars>0</Bars></MasterBar>";
    // A voice of -1 is an empty slot; only the first of the four slots is used.
    std::string bars = "<Bar id='0'><Voices>0 -1 -1 -1</Voices></Bar>";
    std::string voices = "<Voice id='0'><Beats>0</Beats></Voice>";
    std::string beats = "<Beat id='0'><Rhythm ref='0'/><Notes>0</Notes></Beat>";
    // String numbers count from 0 at the lowest string, so 5 is the highest of six. The song
    // counts the other way, which makes it string 0 there.
    std::string notes = "<Note id='0'>" + props("<Property name='String'><String>5</String></Property>"
                                                "<Property name='Fret'><Fret>3</Fret></Property>") + "</Note>";
    std::string rhythms = "<Rhythm id='0'><NoteValue>Quarter</NoteValue></Rhythm>";
    std::string root = "GPIF";

    static std::string props(const std::string& inside) { return "<Properties>" + inside + "</Properties>"; }
    // `more` goes inside the Properties element, after string and fret, while `children` goes
    // directly under Note. Effects are stored in one place or the other: Slide is a property,
    // Accent and Tie are children.
    static std::string note(int id, int string, int fret, const std::string& more = "", const std::string& children = "") {
        return "<Note id='" + std::to_string(id) + "'>" + children +
               props("<Property name='String'><String>" + std::to_string(string) + "</String></Property><Property name='Fret'><Fret>" +
                     std::to_string(fret) + "</Fret></Property>" + more) +
               "</Note>";
    }
    std::string text() const {
        return "<?xml version='1.0'?><" + root + "><Score><Title>Song</Title></Score><MasterTrack>" + master +
               "</MasterTrack><Tracks>" + tracks + "</Tracks><MasterBars>" + masterBars + "</MasterBars><Bars>" + bars +
               "</Bars><Voices>" + voices + "</Voices><Beats>" + beats + "</Beats><Notes>" + notes + "</Notes><Rhythms>" +
               rhythms + "</Rhythms></" + root + ">";
    }
};

struct ReadGpif {
    GpSong song;
    bool ok;
    explicit ReadGpif(const Gpif& g) {
        std::memset(&song, 0, sizeof song);
        initSong(song, nullptr);
        // The XML text ends with the constructor, but tests read names from the song afterwards,
        // so the song must not point into it.
        std::string xml = g.text();
        ok = readGpif(xml.data(), xml.size(), song, nullptr);
    }
    ~ReadGpif() { destroySong(song); }
};

TEST(Gpif, WholeDocumentFailures) {
    struct Case {
        const char* what;
        Gpif g;
    } cases[] = {
        {"another root", [] { Gpif g; g.root = "Score"; return g; }()},
        {"a time of 5/3", [] { Gpif g; g.masterBars = "<MasterBar><Time>5/3</Time><Bars>0</Bars></MasterBar>"; return g; }()},
        {"no master bar", [] { Gpif g; g.masterBars = ""; return g; }()},
        {"no track", [] { Gpif g; g.tracks = ""; return g; }()},
        // Every master bar walks one voice naming one beat 10,000 times: far
        // more work than 1,000 master bars of a written file take.
        {"a beat named more often than the file's size allows", [] {
             Gpif g;
             g.masterBars.clear();
             // 1000 master bars that each walk 10,000 beats ask for ten million visits, from a
             // document of about 60,000 characters.
             for (int i = 0; i < 1000; ++i) g.masterBars += "<MasterBar><Bars>0</Bars></MasterBar>";
             g.voices = "<Voice id='0'><Beats>";
             for (int i = 0; i < 10000; ++i) g.voices += "0 ";
             g.voices += "</Beats></Voice>";
             return g;
         }()},
    };
    for (const Case& c : cases) EXPECT_FALSE(ReadGpif(c.g).ok) << c.what;
    GpSong song;
    std::memset(&song, 0, sizeof song);
    initSong(song, nullptr);
    // The length 14 covers the whole literal, which ends with both elements still open.
    EXPECT_FALSE(readGpif("<GPIF><Tracks>", 14, song, nullptr)) << "malformed XML";
    destroySong(song);
}

TEST(Gpif, MasterBarsAndTempo) {
    Gpif g;
    // The first tempo has a beat unit of 3, a dotted quarter, so 90 becomes 90 × 1.5 = 135
    // quarters a minute. It stands at the very start and so becomes the tempo of the song, not an
    // entry in the list of changes.
    g.master = "<Tracks>0</Tracks><Automations>"
               "<Automation><Type>Tempo</Type><Linear>false</Linear><Bar>0</Bar><Position>0</Position><Value>90 3</Value></Automation>"
               "<Automation><Type>Tempo</Type><Linear>true</Linear><Bar>1</Bar><Position>0.5</Position><Value>100</Value></Automation>"
               "<Automation><Type>Tempo</Type><Bar>9</Bar><Value>100</Value></Automation>"
               "<Automation><Type>Tempo</Type><Bar>1</Bar><Value>3000</Value></Automation>"
               "</Automations>";
    g.masterBars =
        "<MasterBar><Time>7/8</Time><Bars>0</Bars><Repeat start='true' end='true' count='100'/>"
        "<Section><Text>  </Text><Letter> A\t</Letter></Section>"
        "<Directions><Target>Segno</Target><Jump>DaSegnoSegnoAlCoda</Jump></Directions></MasterBar>"
        "<MasterBar><Time>12</Time><Bars>0</Bars><Repeat end='true' count='1'/><AlternateEndings>1 3 17</AlternateEndings>"
        "<Key><AccidentalCount>-2</AccidentalCount><Mode>Minor</Mode></Key>"
        "<Directions><Jump>DaCapoAlFine</Jump><Jump>DaCoda</Jump><Target>Fine</Target></Directions></MasterBar>";
    ReadGpif r(g);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.song.bars.count, 2u);
    const GpBar& a = r.song.bars[0];
    const GpBar& b = r.song.bars[1];
    EXPECT_EQ(a.numerator, 7);
    EXPECT_EQ(a.denominator, 8);
    EXPECT_EQ(b.numerator, 12);
    // A time of "12" has no denominator, and 4 is taken for it.
    EXPECT_EQ(b.denominator, 4);
    EXPECT_EQ(a.repeatStart, 1);
    EXPECT_EQ(a.repeatCount, 64) << "a count of 100 is held to 64";
    EXPECT_EQ(b.repeatCount, 1);
    // The list "1 3 17" sets bits 0 and 2, which is 5; 17 lies beyond the mask and is dropped.
    EXPECT_EQ(b.endings, 0x5);
    EXPECT_EQ(b.hasKey, 1);
    EXPECT_EQ(b.key, -2);
    EXPECT_EQ(b.minor, 1);
    EXPECT_EQ(a.jump, kJumpDalSegnoSegno);
    EXPECT_EQ(a.jumpEnd, kJumpEndAlCoda);
    EXPECT_EQ(a.targets, kTargetSegno);
    EXPECT_EQ(b.jump, kJumpDaCapo);
    EXPECT_EQ(b.jumpEnd, kJumpEndAlFine);
    // DaCoda appears in the file as a second Jump, but it sets a flag of its own and leaves the da
    // capo of the same bar as it is.
    EXPECT_EQ(b.toCoda, 1);
    EXPECT_EQ(b.targets, kTargetFine);
    ASSERT_EQ(r.song.markers.count, 1u);
    // The text of the section is blank, so the marker takes its letter, trimmed of the space and
    // the tab.
    EXPECT_STREQ(r.song.markers[0].name, "A");
    EXPECT_DOUBLE_EQ(r.song.tempo, 135) << "90 dotted quarters a minute";
    ASSERT_EQ(r.song.tempos.count, 1u) << "a bar past the last and 3000 bpm are skipped";
    // Half of a 12/4 bar: the bar lasts 3840 × 12 / 4 = 11520 ticks, so the change stands at 5760,
    // counted within its bar.
    EXPECT_DOUBLE_EQ(r.song.tempos[0].position, 0.5 * 3840 * 12 / 4);
    EXPECT_EQ(r.song.tempos[0].ramp, 1);
    // The first bar is 7/8 long, 3840 × 7 / 8 = 3360 ticks, and the second starts where it ends.
    EXPECT_DOUBLE_EQ(r.song.barStarts[1], 3360);
}

TEST(Gpif, StavesBecomeTracks) {
    // A piano of two staves without tuning: one keys track, the second staff's
    // voices in slots 2 and 3.
    Gpif piano;
    piano.tracks = "<Track id='0'><Name>Piano</Name><Instrument ref='pno-gs'/></Track>";
    // A master bar lists one bar per staff, so bar 1 belongs to the second staff of the same
    // track.
    piano.masterBars = "<MasterBar><Time>4/4</Time><Bars>0 1</Bars></MasterBar>";
    piano.bars = "<Bar id='0'><Voices>0</Voices></Bar><Bar id='1'><Voices>1</Voices></Bar>";
    piano.voices = "<Voice id='0'><Beats>0</Beats></Voice><Voice id='1'><Beats>1</Beats></Voice>";
    piano.beats = "<Beat id='0'><Rhythm ref='0'/><Notes>0</Notes></Beat><Beat id='1'><Rhythm ref='0'/><Notes>1</Notes></Beat>";
    piano.notes = "<Note id='0'>" + Gpif::props("<Property name='Midi'><Number>72</Number></Property>") +
                  "</Note><Note id='1'>" + Gpif::props("<Property name='Midi'><Number>48</Number></Property>") + "</Note>";
    ReadGpif p(piano);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.song.tracks.count, 1u);
    EXPECT_EQ(p.song.tracks[0].keys, 1);
    // 0x0C has bits 2 and 3 set, the two voice slots of the second staff. The mask 0x5 checked
    // below says that slots 0 and 2 hold notes.
    EXPECT_EQ(p.song.tracks[0].leftHand, 0x0C);
    ASSERT_EQ(p.song.notes.count, 2u);
    EXPECT_EQ(p.song.notes[1].voice, 2);
    // A keys track has no strings, so the fret carries the MIDI note number itself.
    EXPECT_EQ(p.song.notes[1].fret, 48);
    EXPECT_EQ(p.song.tracks[0].voices, 0x5);

    // A guitar whose two staves differ in tuning: two tracks.
    Gpif guitar;
    guitar.tracks = "<Track id='0'><Name>Gtr</Name><InstrumentSet><Type>electricGuitar</Type></InstrumentSet>"
                    "<Properties><Property name='Tuning'><Pitches>40 45 50 55 59 64</Pitches></Property></Properties>"
                    "<Staves><Staff/><Staff><Properties><Property name='Tuning'><Pitches>38 45 50 55 59 64</Pitches></Property>"
                    "</Properties></Staff></Staves></Track>";
    ReadGpif t(guitar);
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.song.tracks.count, 2u);
    EXPECT_STREQ(t.song.tracks[1].name, "Gtr (2)");
    // The file lists pitches from the lowest string up and the song from the highest down, so 64
    // moves to slot 0 and the lowered 38 of the second staff to slot 5.
    EXPECT_EQ(t.song.tracks[0].tuning[0], 64) << "the highest string first";
    EXPECT_EQ(t.song.tracks[1].tuning[5], 38);

    // 300 tracks, read by rising id without a track list: the first 256 are kept.
    Gpif many;
    many.master = "";
    many.tracks.clear();
    // The tracks are written with falling ids, so a reader that kept the order of the file would
    // drop the wrong ones.
    for (int i = 299; i >= 0; --i) {
        std::string track = kGuitar;
        track.replace(track.find("id='0'"), 6, "id='" + std::to_string(i) + "'");
        many.tracks += track;
    }
    ReadGpif m(many);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.song.tracks.count, 256u);
    // The single bar belongs to the first track, so its one note is still there after the tracks
    // past 256 are cut off.
    EXPECT_EQ(m.song.notes.count, 1u);
}

TEST(Gpif, RhythmsAndGraces) {
    Gpif g;
    g.rhythms = "<Rhythm id='0'><NoteValue>Eighth</NoteValue><AugmentationDot count='1'/><PrimaryTuplet num='3' den='2'/></Rhythm>"
                "<Rhythm id='1'><NoteValue>Quarter</NoteValue></Rhythm>";
    g.voices = "<Voice id='0'><Beats>0 1 2 3 4</Beats></Voice>";
    g.beats = "<Beat id='0'><Rhythm ref='0'/><Notes>0</Notes></Beat>"
              "<Beat id='1'><Rhythm ref='1'/><Notes>1</Notes></Beat>"
              "<Beat id='2'><GraceNotes>BeforeBeat</GraceNotes><Rhythm ref='1'/><Notes>2</Notes></Beat>"
              "<Beat id='3'><GraceNotes>BeforeBeat</GraceNotes><Rhythm ref='1'/><Notes>3</Notes></Beat>"
              "<Beat id='4'><Rhythm ref='1'/><Notes>4</Notes></Beat>";
    g.notes = Gpif::note(0, 5, 1) + Gpif::note(1, 5, 2) + Gpif::note(2, 4, 3) + Gpif::note(3, 3, 4) + Gpif::note(4, 2, 5);
    ReadGpif r(g);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.song.notes.count, 5u);
    // An eighth is 480 ticks, the dot makes it 720, and three in the time of two brings it back to
    // 480.
    EXPECT_DOUBLE_EQ(r.song.notes[0].duration, 480) << "a dotted eighth in a 3:2 tuplet";
    EXPECT_DOUBLE_EQ(r.song.notes[1].position, 480);
    // The two graces belong to the beat at 1440, 60 ticks each before it.
    EXPECT_EQ(r.song.notes[2].grace, 1);
    EXPECT_DOUBLE_EQ(r.song.notes[2].position, 1320);
    EXPECT_DOUBLE_EQ(r.song.notes[3].position, 1380);
    EXPECT_DOUBLE_EQ(r.song.notes[3].duration, 60);
    EXPECT_DOUBLE_EQ(r.song.notes[3].principal, 1440);
    EXPECT_DOUBLE_EQ(r.song.notes[4].position, 1440);
    // Graces take no time of their own: 480 + 960 + 960 = 2400, although their rhythm says
    // quarter.
    EXPECT_DOUBLE_EQ(r.song.bars[0].length, 2400);
}

TEST(Gpif, NotesAndTheirEffects) {
    auto prop = [](const char* name, const std::string& inside) {
        return std::string("<Property name='") + name + "'>" + inside + "</Property>";
    };
    struct Case {
        const char* what;
        std::string second;  // the second note of a two-note beat sequence
        std::string first;   // replaces the first note when not empty
        u32 notes;           // notes in the song afterwards
        u32 firstBits;       // expected articulations of the first note
        u32 secondBits;
    } cases[] = {
        {"hammer-on upwards", Gpif::note(1, 5, 5), Gpif::note(0, 5, 3, prop("HopoOrigin", "<Enable/>")), 2, 0x1, 0},
        {"pull-off downwards", Gpif::note(1, 5, 1), Gpif::note(0, 5, 3, prop("HopoOrigin", "<Enable/>")), 2, 0x2, 0},
        {"a tie extends the note", Gpif::note(1, 5, 3, "", "<Tie origin='false' destination='true'/>"), "", 1, 0, 0},
        {"string 6 of six is dropped", Gpif::note(1, 6, 3), "", 1, 0, 0},
        {"accent 9: staccato and accent", Gpif::note(1, 4, 3, "", "<Accent>9</Accent>"), "", 2, 0, 0x2000 | 0x1000},
        {"accent 2 sets nothing", Gpif::note(1, 4, 3, "", "<Accent>2</Accent>"), "", 2, 0, 0},
        {"slide flags 3", Gpif::note(1, 4, 3, prop("Slide", "<Flags>3</Flags>")), "", 2, 0, 0x10},
        {"slide flags 12", Gpif::note(1, 4, 3, prop("Slide", "<Flags>12</Flags>")), "", 2, 0, 0x8},
        {"artificial harmonic at 12",
         Gpif::note(1, 4, 3, prop("HarmonicType", "<HType>Artificial</HType>") + prop("HarmonicFret", "<HFret>12</HFret>")), "", 2,
         0, 0x800000},
        {"artificial harmonic at 7",
         Gpif::note(1, 4, 3, prop("HarmonicType", "<HType>Artificial</HType>") + prop("HarmonicFret", "<HFret>7</HFret>")), "", 2,
         0, 0x800000 | (7u << 26)},
    };
    for (const Case& c : cases) {
        Gpif g;
        g.voices = "<Voice id='0'><Beats>0 1</Beats></Voice>";
        g.beats = "<Beat id='0'><Rhythm ref='0'/><Notes>0</Notes></Beat><Beat id='1'><Rhythm ref='0'/><Notes>1</Notes></Beat>";
        // The first note is the plain one on fret 3 unless the case replaces it. Both forms keep
        // id 0, which beat 0 refers to.
        g.notes = (c.first.empty() ? Gpif::note(0, 5, 3) : c.first) + c.second;
        ReadGpif r(g);
        ASSERT_TRUE(r.ok) << c.what;
        ASSERT_EQ(r.song.notes.count, c.notes) << c.what;
        EXPECT_EQ(r.song.notes[0].articulations, c.firstBits) << c.what;
        // In the tie and dropped-string cases the song holds one note, so there is no second one
        // to look at.
        if (c.notes > 1) { EXPECT_EQ(r.song.notes[1].articulations, c.secondBits) << c.what; }
        EXPECT_EQ(r.song.notes[0].string, 0) << c.what << ": GPIF string 5 of six is the first string";
    }
    // The tie and the dropped note, seen from the song.
    Gpif tie;
    tie.voices = "<Voice id='0'><Beats>0 1</Beats></Voice>";
    tie.beats = "<Beat id='0'><Rhythm ref='0'/><Notes>0</Notes></Beat><Beat id='1'><Rhythm ref='0'/><Notes>1</Notes></Beat>";
    tie.notes = Gpif::note(0, 0, 3) + Gpif::note(1, 6, 3);
    ReadGpif dropped(tie);
    // Six strings are numbered 0 to 5, so the note on string 6 has nowhere to go; it is counted
    // here instead of being lost silently.
    EXPECT_EQ(dropped.song.dropped, 1u);
    EXPECT_EQ(dropped.song.notes[0].string, 5) << "GPIF string 0 is the lowest";
}

TEST(Gpif, DrumsBendsAndBeatEffects) {
    Gpif g;
    g.tracks = "<Track id='0'><Name>Kit</Name><InstrumentSet><Type>drumKit</Type><Elements><Element><Articulations>"
               "<Articulation><InputMidiNumbers></InputMidiNumbers><OutputMidiNumber>36</OutputMidiNumber></Articulation>"
               "<Articulation><InputMidiNumbers>38 40</InputMidiNumbers></Articulation>"
               "</Articulations></Element></Elements></InstrumentSet></Track>";
    g.voices = "<Voice id='0'><Beats>0 1 2</Beats></Voice>";
    g.beats = "<Beat id='0'><Rhythm ref='0'/><Notes>0</Notes></Beat><Beat id='1'><Rhythm ref='0'/><Notes>1</Notes></Beat>"
              "<Beat id='2'><Rhythm ref='0'/><Notes>2</Notes></Beat>";
    g.notes = "<Note id='0'><InstrumentArticulation>1</InstrumentArticulation></Note>"
              "<Note id='1'><InstrumentArticulation>7</InstrumentArticulation>" +
              Gpif::props("<Property name='Element'><Element>15</Element></Property><Property name='Variation'><Variation>2</Variation></Property>") +
              "</Note><Note id='2'>" + Gpif::props("<Property name='Element'><Element>20</Element></Property>") + "</Note>";
    ReadGpif r(g);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.song.notes.count, 3u);
    EXPECT_EQ(r.song.tracks[0].drums, 1);
    // Index 1 picks the second articulation. It has no output number, so the first of its input
    // numbers "38 40" is used, and a drum note keeps that number in its fret.
    EXPECT_EQ(r.song.notes[0].fret, 38);
    EXPECT_EQ(r.song.notes[1].fret, 127);
    EXPECT_EQ(r.song.notes[2].fret, 38);

    Gpif bend;
    bend.beats = "<Beat id='0'><Rhythm ref='0'/><Notes>0</Notes><Dynamic>PP</Dynamic>" +
                 Gpif::props("<Property name='Brush'><Direction>Up</Direction></Property>") + "</Beat>";
    bend.notes = Gpif::note(0, 5, 3,
                            "<Property name='Bended'><Enable/></Property>"
                            "<Property name='BendOriginValue'><Float>0</Float></Property>"
                            "<Property name='BendOriginOffset'><Float>0</Float></Property>"
                            "<Property name='BendDestinationValue'><Float>100</Float></Property>"
                            "<Property name='BendDestinationOffset'><Float>60</Float></Property>");
    ReadGpif b(bend);
    ASSERT_TRUE(b.ok);
    const GpNote& n = b.song.notes[0];
    const GpNoteExtra* extra = extraOf(b.song, n);
    ASSERT_NE(extra, nullptr);
    ASSERT_EQ(extra->bend.count, 2);
    EXPECT_EQ(extra->bend.points[0].time, 0);
    EXPECT_EQ(extra->bend.points[0].value, 0);
    // Offsets in the file run to 100 and are scaled by ten, so 60 becomes 600. Values are doubled,
    // so 100 becomes 200.
    EXPECT_EQ(extra->bend.points[1].time, 600);
    EXPECT_EQ(extra->bend.points[1].value, 200);
    EXPECT_EQ(n.velocity, 31);
    EXPECT_EQ(n.strum, 2);
    // The file gives a brush direction but no duration, so 60 is the span used when none is named.
    EXPECT_EQ(n.strumSpan, 60);
}

TEST(GuitarProFiles, EveryCorpusFileImportsAndReopensTheSame) {
    std::vector<std::string> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no Guitar Pro corpus beside the source tree";
    for (const std::string& path : files) {
        // Created before the import and checked after the inner block has closed, so the document
        // has been destroyed by the time leaks are looked for.
        test::LiveCheck live;
        {
            Imported m(test::readText(path));
            // A file that holds no note at all (a layout or score-info sample)
            // has nothing to import.
            EXPECT_TRUE(m.result == kGuitarProDone || m.result == kGuitarProNothing) << path << ": " << m.result;
            if (m.result != kGuitarProDone) continue;
            // Saving and reopening must give a document with the same hash, which shows that what
            // the import built survives the file format of the program itself.
            EXPECT_EQ(test::reopenedHash(m.doc), m.doc.hash()) << path;
        }
        live.expectNoLeak();
    }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

struct OutsideCounts {
    u32 bars, tracks, notes, ties, graces;
};

// A number member of one JSON line of counts.mjs; -1 when it is missing.
long countMember(const std::string& line, const char* name) {
    // The quotes and the colon are part of the key, so "notes" cannot match the end of a longer
    // member name. strtol then stops at the first character that is not a digit.
    std::string key = std::string("\"") + name + "\":";
    size_t at = line.find(key);
    return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + key.size(), nullptr, 10);
}

// What the independent reader sees in each file; empty (with a reason) when it
// cannot run here.
std::map<std::string, OutsideCounts> alphaTabCounts(const std::vector<std::string>& files, std::string* why) {
    std::map<std::string, OutsideCounts> out;
    std::string dir = KIVO_ALPHATAB_DIR;
    std::string log;
    // Error output is merged into the log, because on failure the log becomes the reason shown
    // when the test is skipped.
    int setup = test::runCommand(std::string(KIVO_SOURCE_DIR) + "/tests/compare/alphatab/setup.sh '" + dir + "' 2>&1", &log);
    if (setup != 0) {
        *why = log;
        return out;
    }
    std::string command = "cd '" + dir + "' && node counts.mjs";
    // The paths go into a single command, so node starts once for the whole corpus and not once
    // per file.
    for (const std::string& f : files) command += " '" + f + "'";
    std::string output;
    if (test::runCommand(command + " 2>/dev/null", &output) != 0) {
        *why = "the alphaTab script failed";
        return out;
    }
    // One line per file: {"file":"PATH","ms":...,"ok":true,"tracks":...}; a
    // file alphaTab cannot read has "ok":false and is left out.
    const std::string head = "{\"file\":\"";
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        std::string line = output.substr(at, end - at);
        at = end == std::string::npos ? output.size() : end + 1;
        // Looks for the quote and comma that end the path, starting after the fixed head. Lines of
        // another shape are passed over, so stray output from the script does no harm.
        size_t close = line.find("\",", head.size());
        if (line.compare(0, head.size(), head) != 0 || close == std::string::npos) continue;
        if (line.find("\"ok\":true") == std::string::npos) continue;
        OutsideCounts c;
        // A missing member is -1, which the cast turns into 4294967295. Such a count matches no
        // real one, so the comparison fails visibly.
        c.bars = u32(countMember(line, "bars"));
        c.tracks = u32(countMember(line, "tracks"));
        c.notes = u32(countMember(line, "notes"));
        c.ties = u32(countMember(line, "ties"));
        c.graces = u32(countMember(line, "graces"));
        // The key is the path as it came back from the script. It must be spelled as in the
        // command, because the test looks counts up by that same path.
        out[line.substr(head.size(), close - head.size())] = c;
    }
    return out;
}

// Where our counts differ from alphaTab's on purpose.
struct Tolerated {
    const char* file;  // the end of the path
    // Added to the expected difference, so -3 means that the import holds three notes fewer than
    // alphaTab counts. Files not listed must agree exactly.
    i32 notes;         // ours minus alphaTab's notes that are no tie destinations
    const char* why;
};
const Tolerated kTolerated[] = {
    {"guitarpro4/fade-to-black.gp4", -3,
     "three ties follow a rest on their string: the tie extends the string's last note across the rest, "
     "alphaTab starts a note"},
    {"guitarpro5/canon.gp5", -1, "one tie follows a rest on its string (as above)"},
    {"guitarpro7/fermata.gp", -1, "the score ends on a grace beat with no beat after it to lean on: it is not written"},
};

TEST(GuitarProFiles, CountsAgreeWithAlphaTab) {
    std::vector<std::string> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no Guitar Pro corpus beside the source tree";
    std::string why;
    std::map<std::string, OutsideCounts> counts = alphaTabCounts(files, &why);
    if (counts.empty()) GTEST_SKIP() << "alphaTab is not available: " << why;
    u32 compared = 0;
    for (const std::string& path : files) {
        auto found = counts.find(path);
        if (found == counts.end()) {
            // Having no counts at all skips the test, but one file missing among others is a
            // failure, since the two readers are meant to cover the same corpus.
            ADD_FAILURE() << "alphaTab could not read " << path;
            continue;
        }
        const OutsideCounts& c = found->second;
        Imported m(test::readText(path));
        i32 expected = 0;
        for (const Tolerated& t : kTolerated)
            if (path.size() >= std::strlen(t.file) && path.compare(path.size() - std::strlen(t.file), std::string::npos, t.file) == 0)
                expected = t.notes;
        // An import that finds nothing is accepted only if alphaTab reads no notes there either.
        // Such files do not count as compared.
        if (m.result == kGuitarProNothing) {
            EXPECT_EQ(c.notes, 0u) << path << ": nothing imported, but alphaTab reads notes";
            continue;
        }
        ASSERT_EQ(m.result, kGuitarProDone) << path;
        EXPECT_EQ(m.report.bars, c.bars) << path;
        EXPECT_EQ(m.report.tracks, c.tracks) << path;
        // Tied continuations are one note here, two there.
        EXPECT_EQ(i64(m.report.notesRead) - i64(c.notes - c.ties), expected) << path;
        ++compared;
    }
    // Keeps the test from passing on a nearly empty corpus, where the loop would have little or
    // nothing to compare.
    EXPECT_GT(compared, 100u);
}

}  // namespace
}  // namespace vx
