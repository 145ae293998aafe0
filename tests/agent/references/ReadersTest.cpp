/*
 * Tests the functions that turn a reference's document into text: picking the melody's part,
 * putting its notes on a grid, writing bars as kivo-text, and finding the key, the harmony and the
 * form. Most tests build a small song through the editor's own operations and pass its document to
 * one reader; others import files and pass those. The helpers copy each reader's output into
 * standard strings and vectors and release the array, so the checks hold no memory of the readers.
 * Bars are counted from 0 in calls and from 1 in the text that comes back.
 */
#include "core/agent/references/Readers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/agent/references/References.h"
#include "core/agent/text/AgentText.h"
#include "core/base/Text.h"
#include "core/edit/ChordChart.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Ticks of a 4/4 bar in the song's own time, 960 to the quarter. Sixteenths are 240 and
// eighth-note triplets 320, the two steps the grid cases below turn on.
constexpr i64 kBar = 3840;
constexpr i64 kQ = 960;

// A note to put in a clip. Clips here start at tick 0, so a start within the clip is also its
// place in the song.
struct N {
    i64 start;
    i64 length;
    int pitch;
};

// A song built part by part: keys tracks with one clip each.
struct Song {
    Document doc{};
    Editor editor{};
    // The document comes first because the editor is given a pointer to it; the destructor goes
    // the other way round.
    Song() {
        doc.init(nullptr);
        editor.init(&doc);
    }
    ~Song() {
        editor.destroy();
        doc.destroy();
    }
    // A copy's editor would still point at the first song's document, and both would destroy the
    // same contents.
    Song(const Song&) = delete;
    Song& operator=(const Song&) = delete;

    // Edits name a track by its id while the readers take its index, so the helpers turn one into
    // the other after adding a track.
    u32 indexOf(u32 id) const {
        for (u32 i = 0; i < doc.tracks.count; ++i)
            if (doc.tracks[i].id == id) return i;
        return kNoTrack;
    }
    // A keys part playing `notes` in one clip of `bars` bars; gives its track index.
    u32 part(const char* name, const std::vector<N>& notes, i64 bars = 16, std::vector<Handle>* handles = nullptr,
             u32* instance = nullptr) {
        u32 id = 0;
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that gives back an index.
        EXPECT_EQ(addKeysTrack(editor, name, 0, 0, 127, &id), kEditDone);
        u32 inst = 0;
        EXPECT_EQ(addClip(editor, trackVoice(doc, id, 0), 0, bars * kBar, &inst), kEditDone);
        // Notes belong to the clip's content, which the instance refers to, so they are added by
        // the content's id and not the instance's.
        u32 content = doc.instance(inst)->contentId;
        for (const N& n : notes) {
            Handle h{};
            EXPECT_EQ(addKeyNote(editor, content, n.start, n.length, u8(n.pitch), 100, &h), kEditDone);
            // The handles come back in the order the notes were given, which lets a test change
            // one of them later.
            if (handles) handles->push_back(h);
        }
        if (instance) *instance = inst;
        return indexOf(id);
    }
    // Adds the track without a clip or notes, for the cases that must pass over a drum part.
    u32 drums() {
        u32 id = 0;
        EXPECT_EQ(addDrumTrack(editor, "Drums", 0, &id), kEditDone);
        return indexOf(id);
    }
    // A chords track of 16 bars holding these symbols.
    void chords(const std::vector<std::pair<i64, const char*>>& at) {
        u32 id = 0, inst = 0;
        // ASSERT can be used here as the function returns nothing; it ends only this function, not
        // the test that called it.
        ASSERT_EQ(addChordsTrack(editor, "Chords", &id), kEditDone);
        ASSERT_EQ(addClip(editor, trackVoice(doc, id, 0), 0, 16 * kBar, &inst), kEditDone);
        u32 content = doc.instance(inst)->contentId;
        for (const auto& c : at) EXPECT_EQ(addChord(editor, content, c.first, c.second, nullptr), kEditDone);
    }
};

// Notes end to end, each lasting `step`. `rise` is added once per note, so run(8, kQ, 60, 0, 1)
// climbs from 60 to 67 in semitones; with 0 the pitch stays put.
std::vector<N> run(int count, i64 step, int pitch, i64 from = 0, int rise = 0) {
    std::vector<N> notes;
    for (int i = 0; i < count; ++i) notes.push_back({from + i * step, step, pitch + rise * i});
    return notes;
}

std::vector<RefNote> lineOf(const Document& doc, unsigned track, bool lowest) {
    Array<RefNote> line;
    line.init(nullptr);
    referenceLine(doc, track, lowest, &line);
    // Copied out before the release, as `line` owns the memory.
    std::vector<RefNote> out(line.items, line.items + line.count);
    line.release();
    return out;
}

std::string text(const Document& doc, const std::vector<RefNote>& notes, unsigned first, unsigned last,
                 bool rhythmOnly = false) {
    Array<RefNote> line;
    line.init(nullptr);
    for (const RefNote& n : notes) line.push(n);
    // RefText carries both the options and, after the call, how far it got through any given
    // pitches, so each call here starts with a new one.
    RefText how{};
    how.rhythmOnly = rhythmOnly;
    Array<char> out;
    out.init(nullptr);
    referenceMelodyText(doc, line, first, last, how, &out);
    // items may still be null when nothing was written, and a std::string can't be made from a
    // null pointer.
    std::string s(out.items ? out.items : "", out.count);
    out.release();
    line.release();
    return s;
}

RefKey keyOf(i32 tonic, bool minor) {
    // Just the fields that naming degrees and writing notes need are set; the fit, the second
    // choice and the colour stay zero.
    RefKey k{};
    k.tonic = tonic;
    k.minor = minor;
    k.fifths = fifthsOf(tonic, minor);
    return k;
}

std::vector<std::string> boxes(const Document& doc, const RefKey& key, unsigned first, unsigned last, u8* source) {
    Array<char> out;
    out.init(nullptr);
    *source = referenceHarmony(doc, key, first, last, &out);
    std::vector<std::string> list;
    // The boxes come as one run of zero-terminated strings, one for each bar. Stepping by the
    // length plus one skips each terminator, and an empty string would still count as a box.
    for (u32 k = 0; k < out.count;) {
        list.emplace_back(out.items + k);
        k += u32(std::strlen(out.items + k)) + 1;
    }
    out.release();
    return list;
}

std::string block(const Document& doc, const char* part, const RefKey* key, MelodyRange range, bool* error) {
    // The error flag and the text are separate results: an answer that explains why there is no
    // melody can come with the flag unset.
    Array<char> out;
    out.init(nullptr);
    *error = referenceMelodyBlock(doc, part, key, range, &out);
    std::string s(out.items ? out.items : "", out.count);
    out.release();
    return s;
}

// --- The melody ----------------------------------------------------------------------------

TEST(ReferenceMelody, WordsInNames) {
    struct Case {
        const char* text;
        const char* word;
        bool found;
    } cases[] = {
        {"Double Bass", "bass", true}, {"Bassoon", "bass", true}, {"Contrabass", "bass", false},
        {"LEAD vocal", "vocal", true}, {"Lead-Vocal", "vocal", true}, {"", "bass", false},
        {"bass", "bass", true},        {"Ba", "bass", false},
    };
    // A word must start where the name or one of its words starts, in either case, but need not
    // end there: "Bassoon" has "bass" and "Contrabass" doesn't. A hyphen begins a new word as a
    // space does.
    for (const Case& c : cases) EXPECT_EQ(wordIn(c.text, c.word), c.found) << c.text << " / " << c.word;
}

TEST(ReferenceMelody, TheMelodyTrackByNameNotesAndPitch) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::vector<N>>> parts;
        const char* part;
        int chosen;  // index among the parts; -1 none
        bool fromBass;
        const char* error;
    };
    // Twenty eighth notes against the vocal's four quarters, so that counting notes alone would
    // pick the piano.
    std::vector<N> busy = run(20, 480, 72);
    std::vector<N> chordsOnly;
    // Eight two-note chords make 16 notes, the same number as the single line they are set
    // against, and centre on the same pitch, 62. What is left to decide between them is that one
    // part plays one note at a time. The comma keeps both pushes inside the loop.
    for (int i = 0; i < 8; ++i) chordsOnly.push_back({i * kQ, kQ, 60}), chordsOnly.push_back({i * kQ, kQ, 64});
    // Four notes are the least a part needs to be picked: "Melody" with three loses to a piano in
    // spite of its name. A part that is low, or named as a bass, is read from its lowest notes,
    // also when it is asked for by name, as the vocal at pitch 40 shows. A part that is asked for
    // and not found is answered with the list of those there are.
    const Case cases[] = {
        {"a named tune with 4 notes beats a busier piano", {{"Piano", busy}, {"Lead Vocal", run(4, kQ, 60)}}, "", 1,
         false, ""},
        {"3 notes are never chosen", {{"Melody", run(3, kQ, 72)}, {"Piano", run(10, kQ, 60)}}, "", 1, false, ""},
        {"single notes beat chords at one pitch",
         {{"Keys", chordsOnly}, {"Keys 2", run(16, kQ, 62)}}, "", 1, false, ""},
        {"a low part is read from its bass", {{"Synth", run(8, kQ, 40)}}, "", 0, true, ""},
        {"Double Bass by name", {{"Double Bass", run(8, kQ, 60)}, {"x", run(2, kQ, 60)}}, "", 0, true, ""},
        {"nothing to read",
         {{"Piano", run(3, kQ, 60)}},
         "",
         -1,
         false,
         "the reference has no part with notes to read a melody from"},
        {"a part by label", {{"Piano", busy}, {"Lead Vocal", run(4, kQ, 60)}}, "t1", 0, false, ""},
        {"a part by name", {{"Piano", busy}, {"Lead Vocal", run(4, kQ, 40)}}, "lead vocal", 1, true, ""},
        {"a missing part lists the others",
         {{"Piano", busy}, {"Lead Vocal", run(4, kQ, 60)}},
         "t9",
         -1,
         false,
         "the reference has no part \"t9\" that plays notes: it has t1 \"Piano\", t2 \"Lead Vocal\""},
        {"no parts at all", {}, "tune", -1, false, "the reference has no part \"tune\" that plays notes: it has none"},
    };
    for (const Case& c : cases) {
        Song s;
        std::vector<u32> tracks;
        for (const auto& p : c.parts) tracks.push_back(s.part(p.first, p.second));
        char error[1200];
        // Set to the opposite of what is expected, so a call that leaves it alone fails the check.
        bool fromBass = !c.fromBass;
        int got = referenceMelodyTrack(s.doc, c.part, &fromBass, error, sizeof error);
        // The index among the case's parts is turned into the track index that the song gave that
        // part.
        EXPECT_EQ(got, c.chosen < 0 ? -1 : int(tracks[u32(c.chosen)])) << c.name;
        // With no part picked there is nothing to read from top or bottom, so the flag is not
        // looked at.
        if (c.chosen >= 0) { EXPECT_EQ(fromBass, c.fromBass) << c.name; }
        EXPECT_STREQ(error, c.error) << c.name;
    }
}

TEST(ReferenceMelody, ADrumPartIsNotAMelody) {
    Song s;
    s.part("Piano", run(8, kQ, 60));
    s.drums();
    char error[1200];
    // The caller may pass null when it doesn't need to know about the bass. The drum part is
    // neither taken by name nor listed among the parts on offer.
    EXPECT_EQ(referenceMelodyTrack(s.doc, "Drums", nullptr, error, sizeof error), -1);
    EXPECT_STREQ(error, "the reference has no part \"Drums\" that plays notes: it has t1 \"Piano\"");
    // A small buffer lists what fits and stays a sentence.
    char small[60];
    EXPECT_EQ(referenceMelodyTrack(s.doc, "Drums", nullptr, small, sizeof small), -1);
    // These 59 characters and the terminator fill the 60 bytes exactly, so no part name fits and
    // the sentence stops before the list.
    EXPECT_STREQ(small, "the reference has no part \"Drums\" that plays notes: it has ");
}

TEST(ReferenceMelody, SoundingNotesLeaveOutMutedClipsAndDeadNotes) {
    Song s;
    std::vector<Handle> handles;
    // Given out of order on purpose: the checks below expect the notes by start and, at the same
    // start, from the lowest pitch up.
    u32 t = s.part("Piano", {{960, 480, 64}, {0, 480, 62}, {0, 480, 60}, {1920, 480, 67}}, 4, &handles);
    // Setting this articulation on the fourth note takes it out of what sounds, which leaves
    // three.
    ASSERT_EQ(setArticulation(s.editor, handles[3], 0x80), kEditDone);
    Array<Played> played;
    played.init(nullptr);
    playedNotes(s.doc, t, &played);
    ASSERT_EQ(played.count, 3u);
    EXPECT_EQ(played[0].pitch, 60);
    EXPECT_EQ(played[1].pitch, 62);
    EXPECT_EQ(played[2].pitch, 64);
    EXPECT_EQ(played[2].start, 960);
    EXPECT_EQ(played[0].velocity, 100);

    u32 inst = 0;
    u32 muted = s.part("Muted", run(8, kQ, 60), 4, nullptr, &inst);
    ASSERT_EQ(setClipMuted(s.editor, inst, true), kEditDone);
    // The array still holds three notes from the first part; a count of 0 shows that the call
    // replaces its contents and doesn't add to them.
    playedNotes(s.doc, muted, &played);
    EXPECT_EQ(played.count, 0u);
    played.release();
}

// Two voices whose notes interleave come out in time order, and notes equal
// in start and pitch keep the order of their voices.
TEST(ReferenceMelody, SoundingNotesOfInterleavedVoices) {
    Song s;
    // A part without notes, since both voices are filled below in turn; its helper still makes the
    // first voice's clip.
    u32 t = s.part("Piano", {}, 64);
    u32 id = s.doc.tracks[t].id;
    u32 second = 0, inst = 0;
    ASSERT_EQ(addVoice(s.editor, id, &second), kEditDone);
    ASSERT_EQ(addClip(s.editor, second, 0, 64 * kBar, &inst), kEditDone);
    u32 secondContent = s.doc.instance(inst)->contentId;
    // part() gives back just the track, so the content of the first voice is looked up through the
    // instance that sits in that voice.
    u32 firstContent = 0;
    for (const ClipInstance& i : s.doc.instances)
        if (i.voiceId == trackVoice(s.doc, id, 0)) firstContent = i.contentId;
    // Both voices start a note every 120 ticks, so each start has two notes to put in order. The
    // pitches go round in fives and in threes and sometimes meet: at i = 12 both are 62.
    const u32 count = 500;
    for (u32 i = 0; i < count; ++i) {
        // The velocities, 10 here and 20 for the second voice, mark where a note came from, so the
        // order of otherwise equal notes can be seen.
        ASSERT_EQ(addKeyNote(s.editor, firstContent, i64(i) * 120, 100, u8(60 + i % 5), 10, nullptr), kEditDone);
        ASSERT_EQ(addKeyNote(s.editor, secondContent, i64(i) * 120, 100, u8(62 + i % 3), 20, nullptr), kEditDone);
    }
    Array<Played> played;
    played.init(nullptr);
    playedNotes(s.doc, t, &played);
    ASSERT_EQ(played.count, 2 * count);
    for (u32 k = 1; k < played.count; ++k) {
        const Played& a = played[k - 1];
        const Played& b = played[k];
        ASSERT_TRUE(a.start < b.start || (a.start == b.start && a.pitch <= b.pitch)) << k;
        // The first voice's note has to come first, so the velocity must rise from 10 to 20; two
        // equal ones would mean a note was given twice.
        if (a.start == b.start && a.pitch == b.pitch) { EXPECT_LT(a.velocity, b.velocity) << k; }
    }
    played.release();
}

TEST(ReferenceMelody, TheLineOnItsGrid) {
    struct Case {
        const char* name;
        std::vector<N> notes;
        bool lowest;
        std::vector<std::pair<i64, i64>> startsAndLengths;
        std::vector<int> pitches;
    } cases[] = {
        {"330 goes to the triplet 320", {{330, 630, 60}}, false, {{320, 640}}, {60}},
        {"250 goes to the sixteenth 240", {{250, 710, 60}}, false, {{240, 720}}, {60}},
        {"a chord keeps its top", {{0, 960, 60}, {0, 960, 64}, {0, 960, 67}}, false, {{0, 960}}, {67}},
        {"or its bottom for a bass", {{0, 960, 60}, {0, 960, 64}, {0, 960, 67}}, true, {{0, 960}}, {60}},
        {"a gap of 240 is closed", {{0, 720, 60}, {960, 960, 62}}, false, {{0, 960}, {960, 960}}, {60, 62}},
        {"a gap of 480 stays a rest", {{0, 480, 60}, {960, 960, 62}}, false, {{0, 480}, {960, 960}}, {60, 62}},
        {"an overlap is cut", {{0, 1920, 60}, {960, 960, 62}}, false, {{0, 960}, {960, 960}}, {60, 62}},
        {"the last note reaches its beat", {{0, 760, 60}}, false, {{0, 960}}, {60}},
        {"a very short note lasts a sixteenth", {{0, 10, 60}}, false, {{0, 240}}, {60}},
    };
    // Starts go to the nearest sixteenth or triplet: 330 is nearer 320 than 240, and 250 nearer
    // 240. The end stays at 960 in both, so the lengths become 640 and 720. A gap of a sixteenth
    // is closed by lengthening the note before it, an eighth's gap stays a rest, and a note that
    // runs into the next is cut there. Of the notes that start together one is kept, the highest
    // or the lowest.
    for (const Case& c : cases) {
        Song s;
        u32 t = s.part("Flute", c.notes, 4);
        std::vector<RefNote> line = lineOf(s.doc, t, c.lowest);
        // Stops here on a wrong count, as the loop below indexes the expected values by the line's
        // notes.
        ASSERT_EQ(line.size(), c.startsAndLengths.size()) << c.name;
        for (size_t i = 0; i < line.size(); ++i) {
            EXPECT_EQ(line[i].start, c.startsAndLengths[i].first) << c.name;
            EXPECT_EQ(line[i].length, c.startsAndLengths[i].second) << c.name;
            EXPECT_EQ(line[i].pitch, c.pitches[i]) << c.name;
        }
    }
}

TEST(ReferenceMelody, PiecesSitOnTheirBeat) {
    struct Case {
        i64 position, length;
        unsigned max;
        std::vector<i64> pieces;
    } cases[] = {
        {0, 960, 8, {960}},
        {240, 1440, 8, {720, 720}},  // a dotted quarter off the beat
        {0, 1440, 8, {1440}},
        {320, 640, 8, {320, 320}},
        {0, 3840 + 960, 8, {3840, 960}},
        {0, 100, 8, {100}},  // no value fits: the rest whole
        {0, 0, 8, {}},
        {0, -5, 8, {}},
        {0, 7680, 1, {3840}},
        {0, 960, 0, {}},
        {120, 840, 8, {360, 480}},
    };
    // A length is split so that each piece can be written as one note value where it stands. From
    // 240, 1440 ticks become 720 up to tick 960 and 720 after it, while the same length from 0
    // stays one dotted quarter. Lengths of zero or less give nothing, and `max` ends the list
    // early: 7680 with room for one gives 3840 and drops the rest.
    for (const Case& c : cases) {
        // Room for more than the largest `max` in the cases, which is 8.
        i64 out[16];
        unsigned n = referencePieces(c.position, c.length, out, c.max);
        EXPECT_EQ(std::vector<i64>(out, out + n), c.pieces) << c.position << " " << c.length;
    }
}

TEST(ReferenceMelody, BarsAsKivoText) {
    Song s;
    struct Case {
        const char* name;
        std::vector<RefNote> line;
        unsigned first, last;
        bool rhythmOnly;
        const char* text;
    } cases[] = {
        {"a duration only when it changes",
         {{0, 960, 64, 96}, {960, 960, 65, 96}, {1920, 1920, 67, 96}},
         0, 0, false, "| q E4 F4 h G4 |"},
        {"a note tied over the bar line",
         {{2880, 1920, 60, 96}},
         0, 1, false, "| h. r q C4 | q - h. r |"},
        {"the same in rhythm only", {{2880, 1920, 60, 96}}, 0, 1, true, "| h.r q | q- h.r |"},
        {"a dotted quarter off the beat", {{240, 1440, 60, 96}}, 0, 0, false, "| s r e. C4 - r q. r |"},
        {"an empty bar", {}, 2, 2, false, "| w r |"},
        {"bars after the notes", {{0, 960, 60, 96}}, 1, 1, false, "| w r |"},
    };
    // In the tied case the note starts on beat 4 (2880) and lasts two quarters, so the second bar
    // opens with "q -", held over. In the off-beat case a sixteenth rest leads to tick 240, the
    // note is two dotted eighths up to 1680, and the silence left is a dotted eighth to 2400 and a
    // dotted quarter to 3840. As a duration is written only when it changes, the tied piece and
    // the first rest share the one "e.".
    for (const Case& c : cases) EXPECT_EQ(text(s.doc, c.line, c.first, c.last, c.rhythmOnly), c.text) << c.name;
}

TEST(ReferenceMelody, GivenPitchesTransposeAndOnsets) {
    Song s;
    Array<RefNote> line;
    line.init(nullptr);
    line.push({0, 960, 60, 96});
    line.push({960, 960, 62, 96});
    line.push({1920, 1920, 64, 96});
    line.push({kBar, 960, 65, 96});
    // Two pitches for a bar of three notes: the rhythm stays, the first two notes take these
    // names, and the third, with no pitch left, is written as a rest.
    const char* pitches[] = {"G4", "A4"};
    RefText how{};
    how.pitches = pitches;
    how.pitchCount = 2;
    // A leftover value from an earlier use. The call must start again from the first pitch and
    // leave here the number it used.
    how.nextPitch = 7;
    Array<char> out;
    out.init(nullptr);
    referenceMelodyText(s.doc, line, 0, 0, how, &out);
    EXPECT_EQ(std::string(out.items, out.count), "| q G4 A4 h r |");
    EXPECT_EQ(how.nextPitch, 2u);
    RefText moved{};
    moved.transpose = 2;
    // The fifths choose the spelling: with two sharps, E4 raised by two semitones is written F#4
    // and not Gb4.
    moved.fifths = 2;
    // The array is used again, so it is emptied first to hold the second text alone.
    out.clear();
    referenceMelodyText(s.doc, line, 0, 0, moved, &out);
    EXPECT_EQ(std::string(out.items, out.count), "| q D4 E4 h F#4 |");
    out.release();

    Array<unsigned> perBar;
    perBar.init(nullptr);
    // Counts the notes that start in each bar of the range, both ends included. A bar without any
    // still gets its 0, so perBar has one entry per bar.
    EXPECT_EQ(referenceOnsets(s.doc, line, 0, 2, &perBar), 4u);
    ASSERT_EQ(perBar.count, 3u);
    EXPECT_EQ(perBar[0], 3u);
    EXPECT_EQ(perBar[1], 1u);
    EXPECT_EQ(perBar[2], 0u);
    // The list for each bar can be left out when just the total is wanted.
    EXPECT_EQ(referenceOnsets(s.doc, line, 1, 1, nullptr), 1u);
    perBar.release();
    line.release();
}

// --- The key --------------------------------------------------------------------------------

TEST(ReferenceKey, NoNotesIsCMajorWithNoFit) {
    Song s;
    RefKey key;
    // Filled with a pattern so that a field the call forgets to set shows up, which zeroed memory
    // would hide, as most of the expected values are 0.
    std::memset(&key, 0x5A, sizeof key);
    referenceKey(s.doc, &key);
    EXPECT_EQ(key.tonic, 0);
    EXPECT_EQ(key.minor, 0);
    EXPECT_EQ(key.fit, 0.0f);
    EXPECT_EQ(key.fifths, 0);
    EXPECT_EQ(key.secondTonic, 0);
    // The second choice is set as well: with nothing to compare, it is C minor, also with no fit.
    EXPECT_EQ(key.secondMinor, 1);
    EXPECT_EQ(key.secondFit, 0.0f);
    EXPECT_STREQ(key.colour, "");
}

TEST(ReferenceKey, KeySignaturesByTonic) {
    struct Case {
        i32 tonic;
        bool minor;
        i32 fifths;
    } cases[] = {
        {0, false, 0},  {6, false, 6}, {3, true, -6}, {9, true, 0},  {2, true, -1},
        {11, false, 5}, {5, false, -1}, {8, true, 5}, {1, false, -5}, {10, true, -5},
    };
    // The tonic is a pitch class counted from C, and negative fifths are flats. Where two names
    // exist the table fixes one: 1 major has five flats (Db), 8 minor five sharps (G#), 6 major
    // six sharps (F#) and 3 minor six flats (Eb).
    for (const Case& c : cases) EXPECT_EQ(fifthsOf(c.tonic, c.minor), c.fifths) << c.tonic << " " << c.minor;
}

TEST(ReferenceKey, ScalesEndingsSignaturesAndColours) {
    // Pitch classes above the tonic for each mode's tune.
    struct Case {
        const char* name;
        std::vector<int> tune;  // pitches, a quarter each, the last the ending
        int signature;          // fifths of a key event at bar 0; 99 none
        i32 tonic;
        bool minor;
        const char* colour;
    } cases[] = {
        {"C major", {60, 62, 64, 65, 67, 69, 71, 72, 67, 64, 62, 60}, 99, 0, false, ""},
        {"A minor with its leading tone",
         {57, 59, 60, 62, 64, 65, 68, 69, 64, 60, 59, 68, 57},
         99,
         9,
         true,
         "harmonic minor (a leading tone, G#)"},
        {"G mixolydian", {55, 57, 59, 60, 62, 64, 65, 67, 65, 62, 59, 55}, 99, 7, false, "mixolydian colour (a flat 7th, F)"},
        {"D dorian", {62, 64, 65, 67, 69, 71, 72, 74, 71, 69, 65, 62}, 99, 2, true, "dorian colour (a raised 6th, B)"},
    };
    // The C major, G mixolydian and D dorian tunes use the same seven pitch classes, so the notes
    // alone can't separate them; where each tune dwells and ends must. The modes are still told as
    // major or minor, with the difference put in the colour.
    for (const Case& c : cases) {
        Song s;
        std::vector<N> notes;
        for (size_t i = 0; i < c.tune.size(); ++i) notes.push_back({i64(i) * kQ, kQ, c.tune[i]});
        s.part("Flute", notes);
        if (c.signature != 99) { ASSERT_EQ(setKeySignature(s.editor, 0, c.signature, false), kEditDone); }
        RefKey key;
        referenceKey(s.doc, &key);
        EXPECT_EQ(key.tonic, c.tonic) << c.name;
        EXPECT_EQ(key.minor != 0, c.minor) << c.name;
        // The signature follows from the tonic and mode that were found, so G mixolydian gets G
        // major's one sharp although its tune plays F.
        EXPECT_EQ(key.fifths, fifthsOf(c.tonic, c.minor)) << c.name;
        EXPECT_GT(key.fit, 0.5f) << c.name;
        EXPECT_LE(key.fit, 1.0f) << c.name;
        EXPECT_STREQ(key.colour, c.colour) << c.name;
    }
}

// A tonic-ending melody over I-IV-V-I, written by mido in each of the 24 keys,
// is found in its key.
TEST(ReferenceKey, TwentyFourKeysWrittenByAnotherWriter) {
    // The script needs Python's mido, so the test is skipped where importing it fails.
    if (test::runCommand("/usr/bin/python3 -c 'import mido' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-mido is not installed";
    test::TempDir dir;
    const std::string script = dir.file("write.py");
    // Degrees past the seventh go on in the next octave, and tonics from 6 up start an octave
    // lower, which keeps the tunes in one register. Twelve quarters fill three bars and the held
    // tonic a fourth, over one chord a bar. The minor scale has a raised seventh, so its V is a
    // major chord. No key signature is written: the key has to be found from the notes.
    test::writeText(script,
                    "import sys, mido\n"
                    "major = [0, 2, 4, 5, 7, 9, 11]\n"
                    "minor = [0, 2, 3, 5, 7, 8, 11]\n"
                    "for mode, scale in (('major', major), ('minor', minor)):\n"
                    "    for tonic in range(12):\n"
                    "        base = 60 + tonic - (12 if tonic >= 6 else 0)\n"
                    "        deg = lambda d: base + 12 * (d // 7) + scale[d % 7]\n"
                    "        f = mido.MidiFile(type=1, ticks_per_beat=480)\n"
                    "        tune = mido.MidiTrack(); f.tracks.append(tune)\n"
                    "        tune.append(mido.MetaMessage('track_name', name='Melody'))\n"
                    "        tune.append(mido.Message('program_change', program=73, time=0))\n"
                    "        for d in [0, 1, 2, 4, 3, 5, 3, 0, 4, 6, 1, 4]:\n"
                    "            tune.append(mido.Message('note_on', note=deg(d), velocity=90, time=0))\n"
                    "            tune.append(mido.Message('note_off', note=deg(d), velocity=0, time=480))\n"
                    "        tune.append(mido.Message('note_on', note=deg(7), velocity=90, time=0))\n"
                    "        tune.append(mido.Message('note_off', note=deg(7), velocity=0, time=1920))\n"
                    "        keys = mido.MidiTrack(); f.tracks.append(keys)\n"
                    "        keys.append(mido.MetaMessage('track_name', name='Piano'))\n"
                    "        keys.append(mido.Message('program_change', channel=1, program=0, time=0))\n"
                    "        for root in [0, 3, 4, 0]:\n"
                    "            chord = [deg(root) - 12, deg(root + 2) - 12, deg(root + 4) - 12]\n"
                    "            for n in chord: keys.append(mido.Message('note_on', channel=1, note=n, velocity=70, time=0))\n"
                    "            for i, n in enumerate(chord):\n"
                    "                keys.append(mido.Message('note_off', channel=1, note=n, velocity=0, time=1920 if i == 0 else 0))\n"
                    "        f.save('%s/%s%d.mid' % (sys.argv[1], mode, tonic))\n");
    ASSERT_EQ(test::runCommand("/usr/bin/python3 " + script + " " + dir.path), 0);
    for (int minor = 0; minor < 2; ++minor)
        for (int tonic = 0; tonic < 12; ++tonic) {
            std::string path = dir.file((minor ? "minor" : "major") + std::to_string(tonic) + ".mid");
            std::string bytes = test::readText(path);
            Document doc;
            doc.init(nullptr);
            char error[300];
            // Stops the test if a file can't be imported, since the key of a document that was not
            // filled would say nothing.
            ASSERT_TRUE(importSymbolic(kReferenceMidi, bytes.data(), bytes.size(), &doc, error, sizeof error)) << error;
            RefKey key;
            referenceKey(doc, &key);
            // A wrong key doesn't end the loop, so one run shows all the keys that fail, each with
            // its second choice and both fits.
            EXPECT_TRUE(key.tonic == tonic && key.minor == minor)
                << path << ": found " << key.tonic << (key.minor ? " minor " : " major ") << key.fit << ", then "
                << key.secondTonic << (key.secondMinor ? " minor " : " major ") << key.secondFit << ", "
                << doc.keys.count << " key events";
            doc.destroy();
        }
}

// --- The harmony ----------------------------------------------------------------------------

TEST(ReferenceHarmony, DegreesInAMinor) {
    const RefKey aMinor = keyOf(9, true);
    const RefKey cMajor = keyOf(0, false);
    struct Case {
        const char* chord;
        const RefKey* key;
        const char* degree;
    } cases[] = {
        {"F", &aMinor, "bVI"},       {"E7", &aMinor, "V7"},      {"Bm7b5", &aMinor, "ii\xC3\xB8"},
        {"Ddim7", &aMinor, "ivo7"},  {"C/E", &aMinor, "bIII/5"}, {"Am", &aMinor, "i"},
        {"Am7", &aMinor, "i7"},      {"G", &aMinor, "bVII"},     {"-", &aMinor, "-"},
        {"not a chord", &aMinor, "not a chord"},                {"Dm", &cMajor, "ii"},
        {"G7/B", &cMajor, "V7/7"},   {"B\xE2\x99\xAD", &cMajor, "bVII"},
        {"Cmaj7", &cMajor, "Imaj7"}, {"F\xE2\x99\xAFm", &cMajor, "#iv"},
    };
    // Roots are counted from the major scale on the tonic, also in a minor key, so F in A minor is
    // bVI. Small numerals are for minor and diminished chords. After the slash stands the bass as
    // a degree of the key, not of the chord: B under G7 is the chord's third but the 7 of C. Text
    // that isn't a chord comes back as it is.
    for (const Case& c : cases) {
        char out[64];
        referenceDegree(c.chord, *c.key, out, sizeof out);
        EXPECT_STREQ(out, c.degree) << c.chord;
    }
    // The full degree is "ii" and a two-byte sign. Two bytes and the terminator fit, so the sign
    // is left out whole.
    char tiny[3];
    referenceDegree("Bm7b5", aMinor, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "ii");
}

TEST(ReferenceHarmony, AsciiNames) {
    char out[8];
    // The literal is split before the 5 because a hex escape takes in every hex digit that follows
    // it.
    ascii("F\xE2\x99\xAFm7\xE2\x99\xAD" "5", out, sizeof out);
    EXPECT_STREQ(out, "F#m7b5");
    // Four two-byte characters need eight bytes and seven are free, so the fourth is dropped
    // rather than cut in half.
    ascii("\xC3\xB8\xC3\xB8\xC3\xB8\xC3\xB8", out, sizeof out);  // cut on a character
    EXPECT_STREQ(out, "\xC3\xB8\xC3\xB8\xC3\xB8");
    ascii(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST(ReferenceHarmony, SourcesAndBoxes) {
    const RefKey c = keyOf(0, false);
    struct Case {
        const char* name;
        void (*build)(Song&);
        unsigned first, last;
        u8 source;
        std::vector<std::string> boxes;
    } cases[] = {
        {"a solo flute implies its chords",
         [](Song& s) { s.part("Flute", {{0, kQ, 60}, {kQ, kQ, 64}, {2 * kQ, kQ, 67}, {3 * kQ, kQ, 64}}, 2); },
         0, 1, kHarmonyFromTune, {"C", "C"}},
        {"no tracks at all", [](Song&) {}, 0, 0, kHarmonyFromTune, {"-"}},
        {"two parts are named from their notes",
         [](Song& s) {
             // Neither guitar plays a chord: one repeats C and the other has E, then G. Only taken
             // together do they give the C expected.
             s.part("Guitar 1", run(4, kQ, 60, 0, 0), 1);
             s.part("Guitar 2", {{0, 2 * kQ, 64}, {2 * kQ, 2 * kQ, 67}}, 1);
         },
         0, 0, kHarmonyFromNotes, {"C"}},
        {"a piano's chords change at the half bar",
         [](Song& s) {
             // C, E and G for two beats, then G, D and B. A change at the half bar is written as
             // two names, without dots for the beats.
             s.part("Piano", {{0, 2 * kQ, 48}, {0, 2 * kQ, 64}, {0, 2 * kQ, 67},
                              {2 * kQ, 2 * kQ, 43}, {2 * kQ, 2 * kQ, 62}, {2 * kQ, 2 * kQ, 71}}, 1);
         },
         0, 0, kHarmonyFromNotes, {"C G"}},
        {"the file's symbols, one set in the middle of a beat",
         [](Song& s) {
             // The piano plays nothing but C4, so these names can come from the symbols alone.
             s.part("Piano", run(8, kQ, 60), 2);
             // 2400 is halfway through the third beat, and the change is written on the fourth: "C
             // . . G", where each dot is a beat that keeps the chord. The next bar repeats G at
             // its start, as a box has to be readable without the one before.
             s.chords({{0, "C"}, {2400, "G"}, {kBar + 2 * kQ, "Am"}});
         },
         0, 1, kHarmonyFromSymbols, {"C . . G", "G Am"}},
        {"a range after the first chord starts with it",
         [](Song& s) {
             s.part("Piano", run(8, kQ, 60), 3);
             // The one symbol is in bar 1 and the range asked for is bar 3, so the chord still in
             // force must be carried there. Its sharp comes out as a plain #.
             s.chords({{0, "F\xE2\x99\xAF"}});
         },
         2, 2, kHarmonyFromSymbols, {"F#"}},
        {"a heard harmony is the only accompaniment",
         [](Song& s) {
             // The tune's notes are D, F and A, which would suggest D minor; the answer expected
             // is C, from the harmony part.
             s.part("Melody (heard)", {{0, kQ, 62}, {kQ, kQ, 65}, {2 * kQ, kQ, 69}, {3 * kQ, kQ, 65}}, 1);
             s.part("Harmony (heard)", {{0, kBar, 48}, {0, kBar, 52}, {0, kBar, 55}}, 1);
         },
         0, 0, kHarmonyFromNotes, {"C"}},
        {"one chord a bar in 3/4",
         [](Song& s) {
             // The meter is set before the notes so that bar 1 is 2880 ticks long; the chord fills
             // it exactly and gives a single name.
             ASSERT_EQ(setMeter(s.editor, 0, 3, 4), kEditDone);
             s.part("Piano", {{0, 3 * kQ, 57}, {0, 3 * kQ, 60}, {0, 3 * kQ, 64}}, 1);
         },
         0, 0, kHarmonyFromNotes, {"Am"}},
        {"each dotted quarter its own segment in 6/8",
         [](Song& s) {
             // A 6/8 bar is also 2880 ticks but has two beats of 1440. The chord changes at the
             // second, which three quarter beats would not line up with.
             ASSERT_EQ(setMeter(s.editor, 0, 6, 8), kEditDone);
             s.part("Piano", {{0, 1440, 48}, {0, 1440, 64}, {0, 1440, 67},
                              {1440, 1440, 50}, {1440, 1440, 65}, {1440, 1440, 69}}, 1);
         },
         0, 0, kHarmonyFromNotes, {"C Dm"}},
    };
    for (const Case& cs : cases) {
        Song s;
        cs.build(s);
        // A value no source has, so that a call which leaves it unset is noticed.
        u8 source = 99;
        EXPECT_EQ(boxes(s.doc, c, cs.first, cs.last, &source), cs.boxes) << cs.name;
        EXPECT_EQ(source, cs.source) << cs.name;
        // Ties each source number to its sentence, so changing the order of one without the other
        // fails here.
        EXPECT_STREQ(kSources[source], cs.source == 0   ? "the file's chord symbols"
                                       : cs.source == 1 ? "named from the notes"
                                                        : "implied by the tune alone: there's no accompaniment to hear");
    }
}

// --- The melody's analysis --------------------------------------------------------------------

TEST(ReferenceAnalysis, CountsKeepTheOrderSeenOnEqualCounts) {
    Array<Count> counts;
    counts.init(nullptr);
    const char* seen[] = {"q q", "e e q", "h", "e e q", "q q", "w"};
    // The position serves as the bar, so "q q", seen at 0 and 4, must keep 0 as its first bar.
    for (unsigned i = 0; i < 6; ++i) tally(&counts, seen[i], i);
    // Longer than an entry can hold: it is cut to 47 characters and still counted as an entry of
    // its own.
    tally(&counts, std::string(80, 'x').c_str(), 9);
    sortCounts(&counts);
    ASSERT_EQ(counts.count, 5u);
    const char* order[] = {"q q", "e e q", "h", "w"};
    // "q q" and "e e q" both occur twice, and "h" and "w" once; within each pair the one seen
    // first stays ahead.
    for (u32 i = 0; i < 4; ++i) EXPECT_STREQ(counts[i].text, order[i]);
    EXPECT_EQ(counts[0].count, 2u);
    EXPECT_EQ(counts[0].firstBar, 0u);
    EXPECT_EQ(counts[1].firstBar, 1u);
    EXPECT_EQ(std::strlen(counts[4].text), 47u);
    counts.release();
}

// Bars 1-4 a tune, 5-8 another, 9-12 the first again (the same or a tone
// higher), 13-16 a third; the chords follow.
void formSong(Song& s, int shift, bool sameChords) {
    std::vector<N> notes;
    const int motif[4] = {60, 62, 64, 65};
    for (int bar = 0; bar < 4; ++bar)
        for (int k = 0; k < 4; ++k) {
            // The four-note motif moves up a semitone with each bar, so bars 1-2 and 3-4 are alike
            // but not equal. Read in pairs of bars, that makes the second a variation of the
            // first.
            notes.push_back({bar * kBar + k * kQ, kQ, motif[k] + bar});
            // The same bars again eight bars later, moved by `shift` semitones: 0 repeats them
            // exactly and 2 puts them a tone higher.
            notes.push_back({(8 + bar) * kBar + k * kQ, kQ, motif[k] + bar + shift});
        }
    // Two half notes, the same in each of the four bars, so these bars also match one another when
    // they are read in pairs.
    for (int bar = 4; bar < 8; ++bar) notes.push_back({bar * kBar, 2 * kQ, 67}), notes.push_back({bar * kBar + 2 * kQ, 2 * kQ, 69});
    for (int bar = 12; bar < 16; ++bar) notes.push_back({bar * kBar, kBar, 72 - bar});
    s.part("Flute", notes, 16);
    // The harmony changes at the four-bar blocks. With sameChords, bars 9-12 have the C of bars
    // 1-4 again; without it they have D, a tone higher like the tune.
    s.chords({{0, "C"}, {4 * kBar, "F"}, {8 * kBar, sameChords ? "C" : "D"}, {12 * kBar, "G"}});
}

TEST(ReferenceAnalysis, FormBySimilarity) {
    struct Case {
        const char* name;
        int shift;
        bool sameChords;
        u32 barCount;
        const char* form;
    } cases[] = {
        {"a tone higher over other chords is a variation", 2, false, 16,
         "form by similarity (4-bar blocks; ' a variation): A 1-4 \xC2\xB7 B 5-8 \xC2\xB7 A' 9-12 (like 1-4, 68%) "
         "\xC2\xB7 C 13-16\n"},
        {"the same over the same chords is the same block", 0, true, 16,
         "form by similarity (4-bar blocks; ' a variation): A 1-4 \xC2\xB7 B 5-8 \xC2\xB7 A 9-12 \xC2\xB7 C 13-16\n"},
        {"13 bars leave one over", 0, true, 13,
         "form by similarity (4-bar blocks; ' a variation): A 1-4 \xC2\xB7 B 5-8 \xC2\xB7 A 9-12 \xC2\xB7 1 bar "
         "more\n"},
        {"fewer than 12 bars are read in pairs", 0, true, 11,
         "form by similarity (2-bar blocks; ' a variation): A 1-2 \xC2\xB7 A' 3-4 (like 1-2, 88%) \xC2\xB7 B 5-6 "
         "\xC2\xB7 B 7-8 \xC2\xB7 A 9-10 \xC2\xB7 1 bar more\n"},
    };
    for (const Case& c : cases) {
        Song s;
        formSong(s, c.shift, c.sameChords);
        RefKey key = keyOf(0, false);
        bool error = true;
        // The range gives the first bar and last bar of the window, the last bar of the reference
        // and the number of bars. The count is what varies here: 13 bars make three blocks of four
        // with one over, and 11 make five pairs with one over.
        std::string out = block(s.doc, "", &key, MelodyRange{0, 15, 15, c.barCount}, &error);
        EXPECT_FALSE(error);
        // The form is one line of a longer block, so it is cut out with its newline and the rest
        // is left to the other tests.
        size_t at = out.find("form by similarity");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.substr(at, out.find('\n', at) + 1 - at), c.form) << c.name;
    }
}

TEST(ReferenceAnalysis, TheWholeBlock) {
    Song s;
    // Two phrases: quarters rising over two bars, a whole-beat rest, then
    // eighths falling; a half-beat rest inside the second does not split it,
    // and its last note is held into bar 4.
    std::vector<N> notes = run(8, kQ, 60, 0, 1);
    // Eighths at 72, 70, 68 and 66 from the second beat of bar 3. The empty beat before them is
    // what separates the two phrases.
    for (int k = 0; k < 4; ++k) notes.push_back({2 * kBar + kQ + k * 480, 480, 72 - 2 * k});
    // Starts at tick 11040, half a beat after the eighths end, and lasts until 12000. Bar 4 begins
    // at 11520, so the note is held 480 ticks into it and no note starts there.
    notes.push_back({2 * kBar + kQ + 4 * 480 + 480, kQ, 60});
    s.part("Lead", notes, 4);
    RefKey key = keyOf(0, false);
    bool error = true;
    std::string out = block(s.doc, "", &key, MelodyRange{0, 3, 3, 4}, &error);
    EXPECT_FALSE(error);
    // The numbers follow from the 13 notes. Inside the phrases there are 7 + 4 = 11 intervals, ten
    // of them steps (90%) and one the fall from 66 to 60 (9%); the jump between the phrases isn't
    // counted. 13 notes in 4 bars are shown as 3.2 a bar, and 3 of the 13 start off the beat, 23%.
    // Percentages are cut, not rounded.
    EXPECT_EQ(out,
              "melody: t1 \"Lead\" (its top notes), 13 notes, range C4-C5 (12 semitones), centre F4\n"
              "  motion within phrases: steps 90%, repeated notes 0%, skips (3-4) 0%, leaps (5+) 9% (the widest "
              "-6, bar 3); 7 up, 4 down\n"
              "  phrases (bars): 1-2 rising (from C4, C4-G4, to G4) \xC2\xB7 3-4 falling (from C5, C4-C5, to C4)\n"
              "  intervals, phrase by phrase: +1 +1 +1 +1 +1 +1 +1 / -2 -2 -2 -6\n"
              "  rhythm, bars 1-4: 3.2 notes a bar (4 4 5 0), 23% of the song's notes start off the beat; cells a "
              "beat at a time (durations, r a rest, - held over): \"q\" \xC3\x97" "8, \"e e\" \xC3\x97" "2, \"er e\" "
              "\xC3\x97" "1\n"
              "  bar rhythms (q a note, qr a rest, q- a note held on): | q q q q | \xC3\x97" "2 (first bar 1), | qr "
              "e e e e er e | \xC3\x97" "1 (first bar 3), | e- h.r er | \xC3\x97" "1 (first bar 4)\n"
              "form by similarity (2-bar blocks; ' a variation): A 1-2 \xC2\xB7 B 3-4\n"
              "melody bars 1-4 as kivo-text (write_part's text; from_reference writes it in another key):\n"
              "  | q C4 C#4 D4 Eb4 | q E4 F4 F#4 G4 | q r e C5 Bb4 Ab4 F#4 r C4 | e - h. r e r |\n");
}

TEST(ReferenceAnalysis, ShortAndMissingMelodies) {
    RefKey key = keyOf(0, false);
    bool error = false;
    {
        Song s;
        // Four notes, but all at one start and pitch: the line keeps one of them. The part is
        // still picked, as it has the four notes needed, and the block ends after its first line.
        s.part("Flute", {{0, kQ, 60}, {0, kQ, 60}, {0, kQ, 60}, {0, kQ, 60}}, 1);
        std::string out = block(s.doc, "", &key, MelodyRange{0, 0, 0, 1}, &error);
        EXPECT_EQ(out, "melody: t1 \"Flute\" (its top notes), 1 notes, range C4-C4 (0 semitones), centre C4\n");
        EXPECT_FALSE(error);
    }
    {
        Song s;
        s.drums();
        std::string out = block(s.doc, "", &key, MelodyRange{0, 0, 0, 1}, &error);
        EXPECT_EQ(out, "melody: the reference has no part with notes to read a melody from\n");
        // A song without a melody is an ordinary answer when no part was named. Asking for a part
        // that isn't there, as below, is an error, though both give a line of text.
        EXPECT_FALSE(error);
        out = block(s.doc, "Drums", &key, MelodyRange{0, 0, 0, 1}, &error);
        EXPECT_EQ(out, "melody: the reference has no part \"Drums\" that plays notes: it has none\n");
        EXPECT_TRUE(error);
    }
    {
        // A nine-bar run is split after eight bars; the window runs on.
        Song s;
        // Thirty-six quarters without a rest fill nine bars, so there is no gap at which the
        // phrase could end by itself.
        s.part("Flute", run(36, kQ, 60), 10);
        // The window is bars 1-8 of ten, so the answer must say how to go on with 9-10. The key is
        // null, which the block accepts.
        std::string out = block(s.doc, "", nullptr, MelodyRange{0, 7, 9, 10}, &error);
        EXPECT_NE(out.find("  phrases (bars): 1-8 level (from C4, C4-C4, to C4)\n"), std::string::npos) << out;
        EXPECT_NE(out.find("  (bars 9-10 next: read_reference with bars)\n"), std::string::npos) << out;
    }
}

// Every score of the shared corpora and the installed MIDI files reads
// through every reader.
TEST(ReferenceReaders, RealFiles) {
    std::string root = test::testdataDir();
    std::string list;
    if (!root.empty())
        test::runCommand("find '" + root + "/scores' -type f \\( -iname '*.xml' -o -iname '*.musicxml' -o -iname "
                         "'*.mxl' -o -iname '*.gp*' -o -iname '*.mid' \\) | sort",
                         &list);
    std::string installed;
    test::runCommand("find /usr/share/games/openttd/baseset/openmsx /usr/share/planetblupi/music -type f -iname "
                     "'*.mid' 2>/dev/null | sort",
                     &installed);
    // Both lists have one path per line, and either may be empty where its folders are missing.
    list += installed;
    if (list.empty()) GTEST_SKIP() << "neither the shared scores nor installed MIDI files are here";
    u32 read = 0;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        std::string path = list.substr(at, end - at);
        // A last line without a newline gives npos, and substr has then taken the rest; moving to
        // the end stops the loop.
        at = end == std::string::npos ? list.size() : end + 1;
        if (path.empty()) continue;
        std::string bytes = test::readText(path);
        char extension[16];
        u8 kind = referenceSniff(path.c_str(), bytes.data(), bytes.size(), extension, sizeof extension);
        // Files of no known kind, or larger than their kind allows, are passed over before the
        // import.
        if (kind == kReferenceNone || bytes.size() > referenceLimit(kind)) continue;
        Document doc;
        doc.init(nullptr);
        char why[300];
        if (importSymbolic(kind, bytes.data(), bytes.size(), &doc, why, sizeof why)) {
            RefKey key;
            referenceKey(doc, &key);
            EXPECT_GE(key.fit, 0.0f) << path;
            u32 bars = songBarCount(doc);
            u32 last = bars - 1;
            // The window is at most 16 bars and the harmony at most 64, less where the piece is
            // shorter; both ends are counted from 0.
            u32 windowEnd = last < 15 ? last : 15;
            u8 source = 0;
            std::vector<std::string> harmony = boxes(doc, key, 0, last < 63 ? last : 63, &source);
            // One box for each bar asked for, also for bars with no chord to name.
            EXPECT_EQ(harmony.size(), size_t(last < 63 ? last : 63) + 1) << path;
            bool error = true;
            std::string out = block(doc, "", &key, MelodyRange{0, windowEnd, last, bars}, &error);
            EXPECT_FALSE(error) << path;
            EXPECT_EQ(out.rfind("melody: ", 0), 0u) << path;
            EXPECT_EQ(out.back(), '\n') << path;
            for (const std::string& box : harmony) {
                char degree[64];
                // Runs on every box the file gives, with no expectation about the text, since real
                // files bring chord names that the table of cases doesn't have.
                referenceDegree(box.c_str(), key, degree, sizeof degree);
            }
            ++read;
        }
        doc.destroy();
    }
    // Files may be skipped one by one, but if none was imported the test has shown nothing and
    // must fail.
    EXPECT_GT(read, 0u);
}

}  // namespace
}  // namespace vx
