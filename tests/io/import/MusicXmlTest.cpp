/*
 * Tests the MusicXML import at two depths, on scores that small helpers assemble as strings.
 * Imported runs the whole path from bytes to a Document, so those tests check result codes, report
 * counts, archives, text encodings and fretting. Read stops after xmlParse and mxl::Reader, so
 * those tests see the GpSong as it stands before the later passes change it. Both do their work in
 * the constructor and release everything in the destructor, so a test keeps the object in scope
 * while it looks at the outcome. Expected positions are in ticks counted from the start of a bar,
 * 960 to the quarter note.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/Arena.h"
#include "core/io/Archive.h"
#include "core/io/import/MusicXml.h"
#include "core/io/import/MusicXmlReader.h"
#include "core/model/Document.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// A one-part score: `part` is the score-part's inside, `measures` the part's.
std::string score(const std::string& part, const std::string& measures, const std::string& head = "") {
    // The id P1 has to stand in both places: a part that the part-list does not name adds no
    // track, which the P9 part in LaterPartsShareBarsAndTempos checks.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<score-partwise version=\"4.0\">" + head +
           "<part-list><score-part id=\"P1\">" + part + "</score-part></part-list><part id=\"P1\">" + measures +
           "</part></score-partwise>";
}

// With one division per quarter note, a duration simply counts quarters: 4 fills the bar, and 1
// comes to 960 ticks.
const char* const kFourFour = "<attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time></attributes>";

// The default duration fills a 4/4 bar at one division per quarter. `extra` is pasted in unescaped
// after the duration, which is how the tests add ties, voices, staves, chord marks and notations.
std::string note(const char* step, int octave, int duration = 4, const std::string& extra = "") {
    return "<note><pitch><step>" + std::string(step) + "</step><octave>" + std::to_string(octave) +
           "</octave></pitch><duration>" + std::to_string(duration) + "</duration>" + extra + "</note>";
}

// Imports in the constructor, so a test only has to read the outcome. Nothing here clears
// `report`, and the tests read it after failed imports too, so they count on importMusicXml
// filling it on every path they take.
struct Imported {
    Document doc;
    MusicXmlReport report;
    int result;
    explicit Imported(const std::string& bytes) {
        doc.init(nullptr);
        // The size is passed along with the pointer because archives and UTF-16 text contain zero
        // bytes that would end a C string early.
        result = importMusicXml(bytes.data(), bytes.size(), doc, &report);
    }
    ~Imported() { doc.destroy(); }
};

// The reader alone, for what the builder would fold away.
struct Read {
    Arena arena;
    GpSong song;
    MusicXmlReport report;
    mxl::Reader reader;
    bool ok = false;
    explicit Read(const std::string& xml) {
        arena.init(nullptr, 1 << 16);
        // The song, report and reader start out as zeroed memory. The song must be zeroed before
        // initSong, since clearing it afterwards would wipe what initSong set up.
        std::memset(&song, 0, sizeof song);
        initSong(song, nullptr);
        std::memset(&report, 0, sizeof report);
        std::memset(&reader, 0, sizeof reader);
        // The reader is given the addresses of this object's own song and report, so a Read has to
        // stay where it was built.
        reader.init(&song, nullptr, &report);
        const XmlNode* root = xmlParse(xml.data(), xml.size(), &arena);
        // A constructor cannot use the ASSERT macros, which return from the function. A failed
        // parse is therefore only recorded here, and `ok` stays false because the reader is not
        // run.
        EXPECT_NE(root, nullptr);
        if (root) ok = reader.read(root);
    }
    ~Read() {
        // Teardown mirrors the setup: the reader, which was given the song's address, goes before
        // the song, and the arena that xmlParse was given goes last.
        reader.destroy();
        destroySong(song);
        arena.destroy();
    }
};

// The attributes go in front of the notes because divisions must be known before a duration can be
// turned into a position.
std::string oneNote(const std::string& part, const std::string& n, const std::string& attrs = kFourFour) {
    return score(part, "<measure number=\"1\">" + attrs + n + "</measure>");
}

// The name alone decides how the part is read: the piano keeps its written pitches, while the
// guitar is lowered an octave and its notes are left to be fretted.
const char* const kPiano = "<part-name>Piano</part-name>";
const char* const kGuitar = "<part-name>Guitar</part-name>";

TEST(MusicXmlImport, ResultsOfWhatIsNoScore) {
    struct Case {
        const char* name;
        std::string bytes;
        int result;
    };
    // The rows pin down the borders between the codes. "PK!" lacks the full archive signature and
    // is taken as text, while PK followed by bytes 3 and 4 is an archive that fails to open. A "<"
    // at offset 6 makes broken input a damaged score, but one at offset 70 comes too late to count
    // as XML at all. The length 11 is the 4 signature bytes plus the 7 of "garbage".
    const Case cases[] = {
        {"empty", "", kMusicXmlNotMusicXml},
        {"PK! is text", "PK!", kMusicXmlNotMusicXml},
        {"text without <", "just some words", kMusicXmlNotMusicXml},
        {"< early, broken", "words <score-partwise><part", kMusicXmlDamaged},
        {"< after 64 bytes", std::string(70, 'x') + "<a", kMusicXmlNotMusicXml},
        {"time-wise", "<score-timewise><part-list/></score-timewise>", kMusicXmlUnreadable},
        {"another root", "<html><body/></html>", kMusicXmlNotMusicXml},
        {"no measure", "<score-partwise><part-list/></score-partwise>", kMusicXmlDamaged},
        {"rests only", oneNote(kPiano, "<note><rest/><duration>4</duration></note>"), kMusicXmlNothing},
        {"broken archive", std::string("PK\x03\x04garbage", 11), kMusicXmlUnreadable},
    };
    for (const Case& c : cases) {
        // The check starts before the import and is asked only after the inner block has destroyed
        // it, so whatever the import still holds at that point counts as a leak, on the failing
        // paths too.
        test::LiveCheck live;
        {
            Imported m(c.bytes);
            EXPECT_EQ(m.result, c.result) << c.name;
            EXPECT_EQ(m.report.notesWritten, 0u) << c.name;
        }
        live.expectNoLeak();
    }
}

TEST(MusicXmlImport, HostileNumbersStayFinite) {
    // Tiny divisions, huge durations and offsets, absurd octaves and alters:
    // nothing may overflow into positions that cannot be rounded.
    const std::string attrs = "<attributes><divisions>1e-300</divisions></attributes>";
    // At 1e-300 divisions the first note already lasts 4 / 1e-300 = 4e300 quarters. The forward
    // comes to 1e300 / 1e-300, which is past the largest double (about 1.8e308) and becomes
    // infinite unless the reader limits it. The octave 99999999999 does not fit in 32 bits either.
    const std::string notes = note("C", 4, 4) + "<forward><duration>1e300</duration></forward>" +
                              "<direction><direction-type><words>x</words></direction-type><offset>-1e308</offset></direction>" +
                              "<note><pitch><step>C</step><alter>1e300</alter><octave>99999999999</octave></pitch><duration>1</duration></note>" +
                              "<harmony><root><root-step>C</root-step><root-alter>-1e300</root-alter></root><kind>major</kind><offset>1e308</offset></harmony>";
    // The guitar is run as well because its notes also go through the fretting pass, which has to
    // cope with the same extreme pitches.
    for (const char* part : {kPiano, kGuitar}) {
        Imported m(oneNote(part, notes, attrs));
        // Which code comes back is left open: any value from kMusicXmlDone to kMusicXmlNothing
        // passes, so this pair relies on the order of those constants. The point is that the
        // import returns at all.
        EXPECT_GE(m.result, kMusicXmlDone) << part;
        EXPECT_LE(m.result, kMusicXmlNothing) << part;
    }
}

// Packs name and content pairs into an archive in the order given. The order matters to the tests,
// because the fallback takes the first XML entry.
std::string archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<ArchiveInput> in;
    // The inputs only point into `entries`, which outlives the write below.
    for (const auto& e : entries) in.push_back(ArchiveInput{e.first.c_str(), e.second.data(), e.second.size()});
    void* bytes = nullptr;
    u64 size = 0;
    EXPECT_TRUE(archiveWrite(in.data(), u32(in.size()), nullptr, &bytes, &size, 0));
    // Copied by size, since archive bytes include zeros, and before archiveFree gives the buffer
    // back.
    std::string out(static_cast<const char*>(bytes), size);
    archiveFree(nullptr, bytes);
    return out;
}

std::string container(const char* path, const char* type) {
    return std::string("<?xml version=\"1.0\"?><container><rootfiles><rootfile full-path=\"") + path +
           "\" media-type=\"" + type + "\"/></rootfiles></container>";
}

TEST(MusicXmlImport, CompressedScoresFindTheirScore) {
    std::string named = oneNote(kPiano, note("C", 4), kFourFour);
    // The two scores differ in title and note, so the reported title tells which entry was
    // imported.
    named.insert(named.find("<part-list>"), "<movement-title>Named</movement-title>");
    std::string other = oneNote(kPiano, note("D", 4), kFourFour);
    other.insert(other.find("<part-list>"), "<movement-title>First</movement-title>");
    struct Case {
        const char* name;
        std::string bytes;
        int result;
        const char* title;
    };
    // The first row puts another score ahead of the named one, so plain archive order would give
    // "First" and fail. The last two rows show where the fallback ends: XML under META-INF is not
    // taken as a score, and a container that names a missing score is an error even though
    // first.xml could be read.
    const Case cases[] = {
        {"the container's MusicXML rootfile",
         archive({{"first.xml", other},
                  {"META-INF/container.xml", container("sub/score.musicxml", "application/vnd.recordare.musicxml+xml")},
                  {"sub/score.musicxml", named}}),
         kMusicXmlDone, "Named"},
        {"a PDF rootfile falls back to the first XML",
         archive({{"META-INF/container.xml", container("score.pdf", "application/pdf")},
                  {"score.pdf", "%PDF-1.4"},
                  {"first.xml", other},
                  {"second.xml", named}}),
         kMusicXmlDone, "First"},
        {"XML only under META-INF",
         archive({{"META-INF/container.xml", container("score.pdf", "application/pdf")},
                  {"META-INF/extra.xml", named}}),
         kMusicXmlUnreadable, ""},
        {"the named score is missing",
         archive({{"META-INF/container.xml", container("gone.xml", "")}, {"first.xml", named}}),
         kMusicXmlUnreadable, ""},
    };
    for (const Case& c : cases) {
        Imported m(c.bytes);
        EXPECT_EQ(m.result, c.result) << c.name;
        EXPECT_STREQ(m.report.title, c.title) << c.name;
    }
}

// Re-encodes UTF-8 as UTF-16 with a byte-order mark in front. The input must be well formed:
// continuation bytes are read without checking that they are there.
std::string utf16(const std::string& utf8, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    // Appends one 16-bit unit, with the high byte first for big-endian and last for little-endian.
    auto put = [&](u32 unit) {
        char hi = char(unit >> 8), lo = char(unit & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    };
    for (size_t i = 0; i < utf8.size();) {
        // Plain char may be signed, so without the cast a lead byte such as 0xF0 could turn
        // negative and pass for ASCII in the comparison below.
        u8 b = u8(utf8[i]);
        u32 cp;
        int n;
        // The lead byte gives the length of the sequence and its own top bits. 0xC3 is below 0xE0,
        // so it starts two bytes and contributes 3.
        if (b < 0x80) cp = b, n = 1;
        else if (b < 0xE0) cp = b & 0x1F, n = 2;
        else if (b < 0xF0) cp = b & 0x0F, n = 3;
        else cp = b & 0x07, n = 4;
        // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9, and F0 9D 84
        // 9E gives 0x1D11E.
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (u8(utf8[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            // Code points past 0xFFFF need a surrogate pair. For 0x1D11E the remainder is 0xD11E,
            // whose upper bits 0x34 give 0xD834 and whose lower ten bits 0x11E give 0xDD1E.
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

TEST(MusicXmlImport, Utf16OfBothByteOrdersGivesTheUtf8Song) {
    // A G clef outside the Basic Multilingual Plane and an e acute in the title.
    std::string text = oneNote(kPiano, note("E", 4) , kFourFour);
    text.insert(text.find("<part-list>"), "<movement-title>Clef \xF0\x9D\x84\x9E caf\xC3\xA9</movement-title>");
    Imported plain(text);
    // The UTF-8 import is the reference for both comparisons below, so the test stops here if it
    // fails.
    ASSERT_EQ(plain.result, kMusicXmlDone);
    EXPECT_STREQ(plain.report.title, "Clef \xF0\x9D\x84\x9E caf\xC3\xA9");
    for (bool big : {false, true}) {
        Imported wide(utf16(text, big));
        EXPECT_EQ(wide.result, kMusicXmlDone) << big;
        EXPECT_STREQ(wide.report.title, plain.report.title) << big;
        // Equal hashes mean that the whole document matches, not just the title. The XML
        // declaration still says UTF-8 in the re-encoded text, so the byte-order mark has to win
        // over it.
        EXPECT_EQ(wide.doc.hash(), plain.doc.hash()) << big;
    }
    // A byte-order mark alone, or with one unit, is no text.
    EXPECT_EQ(Imported(std::string("\xFF\xFE<\0", 4).substr(0, 3)).result, kMusicXmlNotMusicXml);
}

TEST(MusicXmlReader, PartsBecomeTheRightInstruments) {
    struct Case {
        const char* name;
        std::string part;
        std::string clef;
        u8 drums, keys, strings, program;
        const char* trackName;
    };
    const std::string treble = "<clef><sign>G</sign><line>2</line></clef>";
    // In each row just one of drums, keys and strings is set. The placeholder name "MusicXML Part"
    // gives way to the abbreviation, which then makes the part a guitar. The violin keeps its
    // guitar program but gets no strings. MusicXML counts programs from 1 and the song from 0, so
    // 26 becomes 25.
    const Case cases[] = {
        {"abbreviation stands in", "<part-name>MusicXML Part</part-name><part-abbreviation>Gtr.</part-abbreviation>",
         treble, 0, 0, 6, 24, "Gtr."},
        {"violin with a guitar program", "<part-name>Violin</part-name><midi-instrument id=\"I1\"><midi-program>26</midi-program></midi-instrument>",
         treble, 0, 1, 0, 25, "Violin"},
        {"electric bass", "<part-name>Electric Bass</part-name>", treble, 0, 0, 4, 33, "Electric Bass"},
        {"percussion clef", "<part-name>Kit</part-name>", "<clef><sign>percussion</sign></clef>", 1, 0, 0, 0, "Kit"},
        {"unnamed piano", "", treble, 0, 1, 0, 0, "Part 1"},
    };
    for (const Case& c : cases) {
        Read r(oneNote(c.part, note("E", 4), std::string("<attributes><divisions>1</divisions>") + c.clef + "</attributes>"));
        ASSERT_TRUE(r.ok) << c.name;
        ASSERT_EQ(r.song.tracks.count, 1u) << c.name;
        const GpTrack& t = r.song.tracks[0];
        EXPECT_EQ(t.drums, c.drums) << c.name;
        EXPECT_EQ(t.keys, c.keys) << c.name;
        EXPECT_EQ(t.stringCount, c.strings) << c.name;
        EXPECT_EQ(t.program, c.program) << c.name;
        EXPECT_STREQ(t.name, c.trackName) << c.name;
    }
}

TEST(MusicXmlReader, GuitarsSoundAnOctaveBelowTheirWrittenNotes) {
    struct Case {
        const char* name;
        std::string attributes;
        u8 pitch;
    };
    // Written E4 is MIDI pitch 64, and an octave lower is 52. The 8vb clef already states the
    // octave, so its pitch stays at 64. An explicit octave transposition replaces the implied one:
    // applying both would give 40.
    const Case cases[] = {
        {"plain treble clef", "<clef><sign>G</sign></clef>", 52},
        {"treble-8vb clef", "<clef><sign>G</sign><clef-octave-change>-1</clef-octave-change></clef>", 64},
        {"transposed part", "<clef><sign>G</sign></clef><transpose><diatonic>0</diatonic><chromatic>0</chromatic><octave-change>-1</octave-change></transpose>", 52},
    };
    for (const Case& c : cases) {
        Read r(oneNote(kGuitar, note("E", 4), "<attributes><divisions>1</divisions>" + c.attributes + "</attributes>"));
        ASSERT_EQ(r.song.notes.count, 1u) << c.name;
        // Until the fretting pass has run, kPendingString marks the note as unplaced and `fret`
        // holds its whole MIDI pitch, not a fret number.
        EXPECT_EQ(r.song.notes[0].string, mxl::kPendingString) << c.name;
        EXPECT_EQ(r.song.notes[0].fret, c.pitch) << c.name;
    }
    // A written string and fret give the note its place and pitch directly; a
    // string the instrument lacks waits for the fretting pass.
    Read tab(oneNote(kGuitar, note("E", 4, 4, "<notations><technical><string>2</string><fret>5</fret></technical></notations>") +
                                  note("E", 4, 4, "<notations><technical><string>7</string><fret>5</fret></technical></notations>")));
    ASSERT_EQ(tab.song.notes.count, 2u);
    // MusicXML numbers strings from 1 and the song from 0, so string 2 is stored as 1.
    EXPECT_EQ(tab.song.notes[0].string, 1);
    EXPECT_EQ(tab.song.notes[0].fret, 5);
    EXPECT_EQ(tab.song.notes[1].string, mxl::kPendingString);
}

TEST(MusicXmlReader, TempoPickupsAndTrills) {
    Read metronome(oneNote(kPiano,
                           "<direction><direction-type><metronome><beat-unit>quarter</beat-unit><beat-unit-dot/>"
                           "<per-minute>60</per-minute></metronome></direction-type></direction>" + note("C", 4)));
    // Tempos are kept in quarter notes per minute: a dotted quarter is 1.5 quarters, and 1.5 * 60
    // = 90.
    EXPECT_DOUBLE_EQ(metronome.song.tempo, 90);

    Read pickup(score(kPiano, std::string("<measure number=\"0\" implicit=\"yes\">") + kFourFour + note("C", 4, 1) +
                                  "</measure><measure number=\"1\">" + note("C", 4) + "</measure>"));
    // The implicit measure holds one quarter under a 4/4 signature. Its bar shrinks to 1/4, so the
    // next bar starts at 960 instead of 3840.
    ASSERT_EQ(pickup.song.bars.count, 2u);
    EXPECT_EQ(pickup.song.pickup, 1);
    EXPECT_EQ(pickup.song.bars[0].numerator, 1);
    EXPECT_EQ(pickup.song.bars[0].denominator, 4);
    EXPECT_DOUBLE_EQ(pickup.song.barStarts[1], 960);

    struct Case {
        const char* step;
        int fifths;
        int interval;
    };
    // The trill goes to the next scale step of the key, in semitones. E with one sharp reaches F
    // sharp, 2 away, but with no sharps it reaches F, 1 away. B to C is 1, and F to G with one
    // flat is 2.
    for (Case c : {Case{"E", 1, 2}, Case{"B", 0, 1}, Case{"E", 0, 1}, Case{"F", -1, 2}}) {
        std::string attrs = "<attributes><divisions>1</divisions><key><fifths>" + std::to_string(c.fifths) + "</fifths></key></attributes>";
        Read r(oneNote(kPiano, note(c.step, 4, 4, "<notations><ornaments><trill-mark/></ornaments></notations>"), attrs));
        ASSERT_EQ(r.song.notes.count, 1u);
        EXPECT_EQ(r.song.notes[0].trillRate, 16);
        EXPECT_EQ(r.song.notes[0].trillFret - r.song.notes[0].fret, c.interval) << c.step << " in " << c.fifths;
    }
}

TEST(MusicXmlReader, DrumSoundsByPlaceAndNotehead) {
    struct Case {
        const char* step;
        int octave;
        const char* notehead;
        u8 pitch;
    };
    // Position and notehead decide together. On C5 an "x" changes 38 to 37, and on G5 "x" and
    // "circle-x" give 42 and 46, but on G4 the "x" changes nothing. C3 shows the fallback for a
    // place without a sound of its own: 38 for a plain head and 42 for a cross.
    const Case cases[] = {{"C", 5, "x", 37}, {"G", 5, "circle-x", 46}, {"G", 5, "x", 42}, {"G", 4, "x", 41},
                          {"G", 4, "", 41},  {"C", 5, "", 38},         {"C", 3, "", 38}, {"C", 3, "cross", 42}};
    for (const Case& c : cases) {
        // An empty string stands for a note without any notehead element.
        std::string head = c.notehead[0] ? std::string("<notehead>") + c.notehead + "</notehead>" : "";
        Read r(oneNote("<part-name>Drums</part-name>",
                       std::string("<note><unpitched><display-step>") + c.step + "</display-step><display-octave>" +
                           std::to_string(c.octave) + "</display-octave></unpitched><duration>4</duration>" + head + "</note>"));
        ASSERT_EQ(r.song.notes.count, 1u);
        EXPECT_EQ(r.song.notes[0].fret, c.pitch) << c.step << c.octave << " " << c.notehead;
    }
    // A pitched note on a drum track keeps its written pitch; transposition is not applied.
    Read pitched(oneNote("<part-name>Kit</part-name>", note("C", 4),
                         "<attributes><divisions>1</divisions><clef><sign>percussion</sign></clef><transpose><chromatic>2</chromatic></transpose></attributes>"));
    ASSERT_EQ(pitched.song.notes.count, 1u);
    // C4 is 60. Had the chromatic transposition of 2 been applied, this would be 62.
    EXPECT_EQ(pitched.song.notes[0].fret, 60);
}

TEST(MusicXmlReader, BendsTiesAndSlurs) {
    struct BendCase {
        const char* name;
        const char* technical;
        std::vector<std::pair<int, int>> points;
    };
    // Points are pairs of time, from 0 to 1000 across the note, and value, 100 to the semitone. A
    // plain bend arrives halfway and holds. A pre-bend of 2 starts at 200, and the release of -2
    // brings it back to 0 at the midpoint. A bend of 0 leaves no points.
    const BendCase bends[] = {
        {"one semitone", "<bend><bend-alter>1</bend-alter></bend>", {{0, 0}, {500, 100}, {1000, 100}}},
        {"pre-bend and release", "<bend><bend-alter>2</bend-alter><pre-bend/></bend><bend><bend-alter>-2</bend-alter><release/></bend>",
         {{0, 200}, {500, 0}, {1000, 0}}},
        {"pre-bend alone", "<bend><bend-alter>1</bend-alter><pre-bend/></bend>", {{0, 100}, {1000, 100}}},
        {"nothing bent", "<bend><bend-alter>0</bend-alter></bend>", {}},
    };
    for (const BendCase& b : bends) {
        Read r(oneNote(kGuitar, note("E", 4, 4, std::string("<notations><technical>") + b.technical + "</technical></notations>")));
        ASSERT_EQ(r.song.notes.count, 1u);
        const GpNoteExtra* extra = extraOf(r.song, r.song.notes[0]);
        // A note without extras counts as having an empty bend, so the "nothing bent" row passes
        // whether or not the reader made an extra for it.
        const Bend got = extra ? extra->bend : Bend{};
        // This has to be fatal: the loop indexes the expected points by the count it got.
        ASSERT_EQ(got.count, b.points.size()) << b.name;
        for (u32 i = 0; i < got.count; ++i) {
            EXPECT_EQ(got.points[i].time, b.points[i].first) << b.name << " " << i;
            EXPECT_EQ(got.points[i].value, b.points[i].second) << b.name << " " << i;
        }
    }

    // A tie over the bar line is one note; a slur ending on the tied part ends on the first.
    Read tie(score(kPiano, std::string("<measure number=\"1\">") + kFourFour + note("C", 4, 2) +
                               note("D", 4, 2, "<tie type=\"start\"/><notations><slur type=\"start\" placement=\"above\"/></notations>") +
                               "</measure><measure number=\"2\">" +
                               note("D", 4, 2, "<tie type=\"stop\"/><notations><slur type=\"stop\"/></notations>") +
                               note("E", 4, 2, "<tie type=\"stop\"/>") + "</measure>"));
    // Four note elements give three notes, because the D of the second measure only lengthens the
    // first D.
    ASSERT_EQ(tie.song.notes.count, 3u);
    EXPECT_EQ(tie.song.notes[1].endBar, 1u);
    // The end is counted from the start of endBar: two quarters into the second bar is 2 * 960 =
    // 1920.
    EXPECT_DOUBLE_EQ(tie.song.notes[1].endPosition, 1920);
    EXPECT_EQ(tie.song.notes[2].bar, 1u);  // a tie stop with nothing to continue is a note
    EXPECT_EQ(tie.song.slurs.count, 0u);   // the slur began and ended on one note

    Read slur(oneNote(kPiano, note("C", 4, 1, "<notations><slur number=\"2\" type=\"start\" line-type=\"dashed\" placement=\"below\"/></notations>") +
                                  note("D", 4, 1) + note("E", 4, 1, "<notations><slur number=\"2\" type=\"stop\"/></notations>")));
    ASSERT_EQ(slur.song.slurs.count, 1u);
    // A slur refers to its notes by their index in the song. The start and the stop are paired
    // through the number attribute, and the D between them is simply passed over.
    EXPECT_EQ(slur.song.slurs[0].first, 0u);
    EXPECT_EQ(slur.song.slurs[0].last, 2u);
    EXPECT_EQ(slur.song.slurs[0].kind, 2);
    EXPECT_EQ(slur.song.slurs[0].placement, 2);
}

TEST(MusicXmlReader, RepeatsEndingsAndJumps) {
    auto measure = [](const std::string& inside) { return "<measure>" + inside + "</measure>"; };
    std::string m = measure(std::string(kFourFour) + note("C", 4) +
                            "<barline location=\"left\"><ending number=\"1, 2\" type=\"start\"/></barline>") +
                    measure(note("C", 4)) + measure(note("C", 4)) +
                    measure(note("C", 4) + "<barline><ending number=\"1, 2\" type=\"stop\"/><repeat direction=\"backward\" times=\"3\"/></barline>") +
                    measure(note("C", 4));
    Read r(score(kPiano, m));
    ASSERT_EQ(r.song.bars.count, 5u);
    // `endings` is a bit mask with bit n - 1 for ending n, so "1, 2" gives 1 | 2 = 3. Every bar
    // from the start mark to the stop mark carries it, including the two in between that have no
    // barline element.
    for (u32 b = 0; b < 4; ++b) EXPECT_EQ(r.song.bars[b].endings, 3) << b;
    EXPECT_EQ(r.song.bars[4].endings, 0);
    EXPECT_EQ(r.song.bars[3].repeatCount, 3);

    // Two coda symbols and no words: the first is the way out, the second the coda.
    auto coda = [](const std::string& words) {
        return "<direction><direction-type><coda/></direction-type>" +
               (words.empty() ? "" : "<direction-type><words>" + words + "</words></direction-type>") + "</direction>";
    };
    Read symbols(score(kPiano, measure(std::string(kFourFour) + coda("") + note("C", 4)) + measure(note("C", 4)) +
                                   measure(coda("") + note("C", 4))));
    // No words say which symbol is which, so their order decides it. Both marks are needed for
    // this: one is where the player leaves, the other where he arrives.
    EXPECT_EQ(symbols.song.bars[0].toCoda, 1);
    EXPECT_EQ(symbols.song.bars[2].targets, kTargetCoda);
    // Words that read as a to-coda stand for the first symbol.
    Read words(score(kPiano, measure(std::string(kFourFour) + coda("To Coda") + note("C", 4)) + measure(note("C", 4)) +
                                 measure(coda("") + note("C", 4))));
    EXPECT_EQ(words.song.bars[0].toCoda, 1);
    // The worded symbol must count only as the way out. If it were a target as well, the coda
    // would be found in the first bar.
    EXPECT_EQ(words.song.bars[0].targets, 0);
    EXPECT_EQ(words.song.bars[2].targets, kTargetCoda);

    Read dc(score(kPiano, measure(std::string(kFourFour) + note("C", 4)) +
                              measure(note("C", 4) + "<direction><direction-type><words>D.S. al Coda</words></direction-type></direction>")));
    // One text yields two facts, where to jump and how to end after the jump, and both are stored
    // on the bar that carries the words.
    EXPECT_EQ(dc.song.bars[1].jump, kJumpDalSegno);
    EXPECT_EQ(dc.song.bars[1].jumpEnd, kJumpEndAlCoda);
}

TEST(MusicXmlReader, VoicesOfASecondStaff) {
    // Voices 5-8 name the second staff for every note of the part.
    std::string n1 = note("C", 5, 4, "<voice>1</voice><staff>1</staff>");
    // Each backup of 4 returns to the start of the bar, so all three notes sound together and only
    // voice and staff tell them apart.
    std::string n2 = "<backup><duration>4</duration></backup>" + note("C", 3, 4, "<voice>5</voice><staff>2</staff>");
    std::string n3 = "<backup><duration>4</duration></backup>" + note("E", 3, 4, "<voice>5</voice><staff>1</staff>");
    Read r(oneNote(kPiano, n1 + n2 + n3, "<attributes><divisions>1</divisions><staves>2</staves></attributes>"));
    ASSERT_EQ(r.song.notes.count, 3u);
    EXPECT_EQ(r.song.notes[0].voice, 0);
    EXPECT_EQ(r.song.notes[1].voice, 1);
    EXPECT_EQ(r.song.notes[2].voice, 1);  // same slot: its home staff is the second
    EXPECT_EQ(r.song.notes[2].staff, 1);  // written on the upper staff
    EXPECT_EQ(r.song.tracks[0].leftHand, 2);
}

TEST(MusicXmlReader, LaterPartsShareBarsAndTempos) {
    // The second part gives no divisions and repeats the first part's tempo
    // change: its notes keep their places, and the tempo is there once.
    const std::string tempo = "<direction><direction-type><metronome><beat-unit>half</beat-unit><per-minute>50</per-minute></metronome></direction-type></direction>";
    // At two divisions to the quarter, a duration of 8 fills a bar and 4 is half of one. Each part
    // adds four notes: one, two and one over its three bars.
    auto part = [&](const char* id, const std::string& attrs) {
        return std::string("<part id=\"") + id + "\"><measure>" + attrs + note("C", 4, 8) + "</measure><measure>" + tempo +
               note("D", 4, 4) + note("E", 4, 4) + "</measure><measure>" + note("F", 4, 8) + "</measure></part>";
    };
    std::string xml = "<score-partwise><part-list><score-part id=\"P1\"><part-name>Piano</part-name></score-part>"
                      "<score-part id=\"P2\"><part-name>Organ</part-name></score-part></part-list>" +
                      part("P1", "<attributes><divisions>2</divisions></attributes>") + part("P2", "") +
                      "<part id=\"P9\"><measure>" + note("C", 4) + "</measure></part></score-partwise>";
    Read r(xml);
    ASSERT_TRUE(r.ok);
    // P9 has no entry in the part-list, so it counts neither here nor among the tracks, and its
    // note is missing from the eight below.
    EXPECT_EQ(r.report.parts, 2u);
    ASSERT_EQ(r.song.tracks.count, 2u);
    ASSERT_EQ(r.song.notes.count, 8u);
    EXPECT_EQ(r.song.notes[7].bar, 2u);
    // Notes 4 to 7 belong to the second part, so index 6 is its E, after a duration of 4: 4 / 2 *
    // 960 = 1920. Falling back to one division would put it at 3840.
    EXPECT_DOUBLE_EQ(r.song.notes[6].position, 1920);
    ASSERT_EQ(r.song.tempos.count, 1u);
    // Fifty half notes a minute are 100 quarters.
    EXPECT_DOUBLE_EQ(r.song.tempos[0].bpm, 100);
    EXPECT_EQ(r.song.tempos[0].bar, 1u);
}

TEST(MusicXmlReader, ChordSymbolsPedalsDynamicsAndMarkers) {
    struct Case {
        const char* harmony;
        const char* name;  // null: no chord symbol
    };
    // The alters become b or # behind the root and the bass. A "pedal" kind adds no suffix, so
    // just the root remains. A kind of "none" needs no root, while a step that is no note letter,
    // such as H, drops the whole symbol.
    const Case cases[] = {
        {"<root><root-step>A</root-step><root-alter>-1</root-alter></root><kind>minor-seventh</kind>"
         "<bass><bass-step>C</bass-step><bass-alter>1</bass-alter></bass>", "Abm7/C#"},
        {"<root><root-step>D</root-step></root><kind>suspended-fourth</kind>", "Dsus4"},
        {"<root><root-step>E</root-step></root><kind>pedal</kind>", "E"},
        {"<kind>none</kind>", "N.C."},
        {"<root><root-step>H</root-step></root><kind>major</kind>", nullptr},
    };
    for (const Case& c : cases) {
        Read r(oneNote(kGuitar, std::string("<harmony>") + c.harmony + "</harmony>" + note("E", 4)));
        ASSERT_EQ(r.song.chords.count, c.name ? 1u : 0u) << c.harmony;
        if (c.name) { EXPECT_STREQ(r.song.chords[0].name, c.name); }
    }
    Read frame(oneNote(kGuitar, "<harmony><root><root-step>G</root-step></root><kind>major</kind><frame><frame-strings>6</frame-strings>"
                                "<frame-frets>4</frame-frets><first-fret>3</first-fret><frame-note><string>1</string><fret>3</fret></frame-note>"
                                "<frame-note><string>6</string><fret>3</fret></frame-note><frame-note><string>9</string><fret>1</fret></frame-note>"
                                "</frame></harmony>" + note("E", 4)));
    ASSERT_EQ(frame.song.chords.count, 1u);
    const GpChord& g = frame.song.chords[0];
    EXPECT_EQ(g.hasDiagram, 1);
    // baseFret takes the first fret shown, but the entries in `frets` stay absolute: fret 3 is
    // stored as 3, not as 1.
    EXPECT_EQ(g.baseFret, 3);
    EXPECT_EQ(g.frets[0], 3);
    // 255 marks a string that the frame does not mention. Index 0 is string 1, and the frame note
    // on string 9 of 6 is ignored.
    EXPECT_EQ(g.frets[1], 255);
    EXPECT_EQ(g.frets[5], 3);

    auto direction = [](const std::string& inside) { return "<direction><direction-type>" + inside + "</direction-type></direction>"; };
    Read marks(oneNote(kPiano, direction("<rehearsal>A</rehearsal>") + direction("<rehearsal>B</rehearsal>") +
                                   direction("<dynamics><ff/></dynamics>") + direction("<pedal type=\"start\"/>") + note("C", 4, 2) +
                                   direction("<dynamics><sfz/></dynamics>") + direction("<pedal type=\"change\"/>") + note("D", 4, 2) +
                                   direction("<pedal type=\"stop\"/>")));
    // A bar keeps one marker, so the second rehearsal mark at the same place is dropped.
    ASSERT_EQ(marks.song.markers.count, 1u);
    EXPECT_STREQ(marks.song.markers[0].name, "A");
    ASSERT_EQ(marks.song.notes.count, 2u);
    EXPECT_EQ(marks.song.notes[0].velocity, 111);
    EXPECT_EQ(marks.song.notes[1].articulations & 0x1000u, 0x1000u);  // the sforzando's accent
    struct Control {
        f64 position;
        i32 value;
    };
    // Controller 64 is the MIDI sustain pedal. A pedal change lifts it at 1920 and presses it
    // again 60 ticks later, so that the lift can be heard. The stop falls at the end of the bar, 4
    // * 960 = 3840.
    const Control controls[] = {{0, 127}, {1920, 0}, {1980, 127}, {3840, 0}};
    ASSERT_EQ(marks.song.controls.count, 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(marks.song.controls[i].number, 64) << i;
        EXPECT_DOUBLE_EQ(marks.song.controls[i].position, controls[i].position) << i;
        EXPECT_EQ(marks.song.controls[i].value, controls[i].value) << i;
    }
}

TEST(MusicXmlImport, UnfingeredGuitarNotesAreFretted) {
    // E2 is the open low string; C7 is above the neck and moves down by octaves.
    std::string notes = note("E", 3, 2) + note("C", 8, 2);
    // The notes sound an octave below what is written, so E3 and C8 reach the fretting pass as E2
    // and C7, pitches 40 and 96.
    Imported m(oneNote(kGuitar, notes));
    ASSERT_EQ(m.result, kMusicXmlDone);
    EXPECT_EQ(m.report.notesFretted, 2u);
    // A moved note is also counted as fretted, which is why the two counts add up to more than the
    // notes written.
    EXPECT_EQ(m.report.notesMoved, 1u);
    EXPECT_EQ(m.report.notesWritten, 2u);
    EXPECT_EQ(m.report.parts, 1u);
    EXPECT_EQ(m.report.tracks, 1u);
    // No tempo in the score: 120.
    ASSERT_GE(m.doc.tempo.events.count, 1u);
    EXPECT_DOUBLE_EQ(m.doc.tempo.events[0].bpm, 120);
}

TEST(MusicXmlImport, ASlurLosingItsEndNoteGoesWithIt) {
    // Seven notes at once on six strings: the fretting pass leaves a middle one
    // out. The slur ending on it goes; the slur ending on a kept note stays.
    std::string chord;
    const char* const steps[] = {"C", "D", "E", "F", "G", "A", "B"};
    for (int i = 0; i < 7; ++i) {
        std::string notations;
        if (i == 3) notations = "<notations><slur number=\"1\" type=\"stop\"/></notations>";
        if (i == 6) notations = "<notations><slur number=\"2\" type=\"stop\"/></notations>";
        // The first note has no chord mark and so advances the time. The six after it share its
        // onset, which makes the seven simultaneous.
        chord += note(steps[i], 4, 2, (i ? "<chord/>" : "") + notations);
    }
    std::string first = note("C", 4, 2, "<notations><slur number=\"1\" type=\"start\"/><slur number=\"2\" type=\"start\"/></notations>");
    Imported m(oneNote(kGuitar, first + chord));
    ASSERT_EQ(m.result, kMusicXmlDone);
    EXPECT_GE(m.report.notesLeftOut, 1u);
    // The opening C plus the seven chord notes make 8, and each must be counted as either written
    // or left out.
    EXPECT_EQ(m.report.notesWritten + m.report.notesLeftOut, 8u);
    EXPECT_EQ(m.report.slurs, 1u);
}

TEST(MusicXmlText, HelpersCutTrimAndCompare) {
    // The size passed includes the terminator, so 8 leaves room for 7 bytes of text. Outer blanks
    // are trimmed and the tab becomes a space.
    char out[8];
    mxl::copyText(out, 8, "  a\tb  ");
    EXPECT_STREQ(out, "a b");
    // Six letters leave one free byte, but the accented letter needs two, so the copy stops at six
    // instead of keeping half a character.
    mxl::copyText(out, 8, "abcdef\xC3\xA9");  // the e acute would be split: cut before it
    EXPECT_STREQ(out, "abcdef");
    mxl::copyText(out, 8, nullptr);
    EXPECT_STREQ(out, "");
    // Leading blanks and trailing text are tolerated. The second argument is returned only when
    // there is no number to read.
    EXPECT_EQ(mxl::intOf(" 12x", 5), 12);
    EXPECT_EQ(mxl::intOf("x", 5), 5);
    EXPECT_EQ(mxl::intOf(nullptr, 5), 5);
    EXPECT_TRUE(mxl::containsNoCase("Acoustic GUITAR", "guitar"));
    // An empty text contains nothing, not even the empty string, although the empty string is
    // found in every text tested that has characters.
    EXPECT_FALSE(mxl::containsNoCase("", ""));
    EXPECT_TRUE(mxl::containsNoCase("x", ""));
}

}  // namespace
}  // namespace vx
