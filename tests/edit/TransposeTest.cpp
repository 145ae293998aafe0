/*
 * These tests shift songs, picked notes and bare chord or key names by semitones and check the
 * result down to single fields. Two table-driven helpers, for keys and for chord names, are tested
 * on their own; the other tests seed a song, send one edit through its editor and read the records
 * back. Each edit fills a report whose counters are checked beside the records. Seeding leaves the
 * undo stack empty, so a count of one step afterwards means the whole edit can be taken back at
 * once. The document hash taken before the edit is the proof that undo, or a refusal, left nothing
 * behind.
 */
#include "core/edit/Transpose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/edit/Editor.h"
#include "core/edit/Fretting.h"
#include "core/model/Document.h"
#include "tests/model/EntityFixture.h"

namespace vx {
namespace {

// A semitone is seven steps along the circle of fifths, and results twelve steps apart name the
// same pitch. So 0 by 1 reaches 7 and comes back as -5, while 5 by 1 reaches 12 and comes back as
// 0.
TEST(TransposeTest, KeysFollowTheShift) {
    struct Row {
        int key, semitones, expected;
    };
    // Six sharps and six flats sound the same, so the rows pin both spellings: 2 by 4 gives 6, but
    // 0 by 6 and 0 by -6 give -6. Whole octaves and a zero shift must hand the key back as it was,
    // including 6 itself.
    const Row rows[] = {
        {0, 6, -6}, {2, 4, 6}, {5, 1, 0}, {3, 12, 3}, {0, 1, -5}, {0, 2, 2}, {-3, -24, -3}, {0, -6, -6}, {6, 0, 6},
    };
    for (const Row& r : rows)
        EXPECT_EQ(transposedKey(r.key, r.semitones), r.expected) << r.key << " by " << r.semitones;
}

// Both accidental styles are read, the UTF-8 signs and the plain letter b, and a plain name stays
// plain: Ebm/Gb becomes Fm/Ab.
TEST(TransposeTest, ChordNamesAreSpelledForTheNewKey) {
    struct Row {
        const char* name;
        int semitones, key;
        const char* expected;
    };
    // A slash is followed by a bass note only when a letter comes after it: Am/G moves both parts
    // to Bm/A, while the 9 of C6/9 is part of the chord type and stays.
    const Row rows[] = {
        {"C7", 2, 0, "D7"},
        {"C", 1, 0, "D\xE2\x99\xAD"},
        {"B\xE2\x99\xAD" "maj7", 1, 0, "C\xE2\x99\xAD" "maj7"},
        {"Bb7", 2, 0, "C7"},
        {"F\xE2\x99\xAFm7/C\xE2\x99\xAF", -12, 0, "F\xE2\x99\xAFm7/C\xE2\x99\xAF"},
        {"C6/9", 2, 0, "D6/9"},
        {"A\xE2\x99\xAD", 6, 5, "D"},
        {"Am/G", 2, 0, "Bm/A"},
        {"Ebm/Gb", 2, 0, "Fm/Ab"},
    };
    for (const Row& r : rows) {
        // The buffer is not initialised, so the assertion has to stop the test on failure before
        // the text in it is compared.
        char out[24];
        ASSERT_TRUE(transposeChordName(r.name, r.semitones, r.key, out, sizeof out)) << r.name;
        EXPECT_STREQ(out, r.expected) << r.name;
    }
}

// Failure covers a null name, a letter that is no note, and a result that does not fit the buffer
// with its ending NUL.
TEST(TransposeTest, UnreadableOrTooLongChordNamesFail) {
    char out[24];
    // Three bytes hold "D7" and its NUL exactly; "Dmaj7" would need six. The same buffer therefore
    // serves for both sides of the limit.
    char tiny[3];
    EXPECT_FALSE(transposeChordName(nullptr, 2, 0, out, sizeof out));
    EXPECT_FALSE(transposeChordName("H7", 2, 0, out, sizeof out));
    // The pointer is good here and the name readable, so the zero capacity alone must cause the
    // refusal.
    EXPECT_FALSE(transposeChordName("C7", 2, 0, out, 0));
    EXPECT_FALSE(transposeChordName("Cmaj7", 2, 0, tiny, sizeof tiny));
    EXPECT_TRUE(transposeChordName("C7", 2, 0, tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "D7");
}

// A song with an editor attached. The base that holds the document is built before the editor is
// started and outlives its destruction, so the editor can work on it for its whole life.
struct TransposeSong : test::EntitySong {
    Editor editor{};
    TransposeSong() { editor.init(&doc); }
    ~TransposeSong() { editor.destroy(); }

    Handle chord(u32 clip, i64 tick, const char* name) { return add(test::chordSymbol(clip, tick, name)); }
    // Adds a chord symbol at tick 0 that carries a fingering diagram. The frets are copied byte
    // for byte, so the caller must not pass more than the record's array holds; the rows below
    // pass six.
    Handle diagram(u32 clip, const char* name, u8 base, std::vector<u8> frets) {
        EntityRecord r = test::chordSymbol(clip, 0, name);
        r.chord.diagram = 1;
        r.chord.baseFret = base;
        std::memcpy(r.chord.frets, frets.data(), frets.size());
        return add(r);
    }
    // Returning a std::string makes the checks compare text; two char pointers would be compared
    // by address.
    std::string name(Handle h) const { return read(h).chord.name; }
    u32 steps() const { return editor.history.undoStack.count; }
};

TEST(TransposeTest, SongMovesNotesChordsAndKeysAndUndoesExactly) {
    TransposeSong s;
    // The key is pushed straight into the document and so makes no undo step; the single step
    // counted below belongs to the transposition.
    s.doc.keys.push(KeyEvent{0, 0, 0, {0, 0}});
    Handle fretted = s.add(test::fretted(s.guitarClip, 0, 1, 1));  // C4 on the B string
    Handle key = s.add(test::keysNote(s.keysClip, 0, 60));
    Handle drum = s.add(test::fretted(s.drumClip, 0, 2, 0));
    Handle bflat = s.chord(s.chordsClip, 0, "B\xE2\x99\xAD" "maj7");
    const u64 before = s.doc.hash();
    // The whole drum record is kept for a byte comparison, since a drum note must come through the
    // song's shift with no field touched.
    const EntityRecord drumBefore = s.read(drum);

    TransposeReport report{};
    ASSERT_EQ(transposeSong(s.editor, 1, kTransposeKeepStrings, &report), kEditDone);
    // Keeping the strings means the shift goes into the fret: 1 becomes 2 on string 1, which still
    // fits the neck.
    EXPECT_EQ(s.read(fretted).stringFret.fret, 2);
    EXPECT_EQ(s.read(fretted).stringFret.string, 1);
    EXPECT_EQ(s.read(key).noteBase.pitch, 61);
    const EntityRecord drumAfter = s.read(drum);
    EXPECT_EQ(std::memcmp(&drumBefore, &drumAfter, sizeof(EntityRecord)), 0);
    EXPECT_EQ(s.name(bflat), "C\xE2\x99\xAD" "maj7");
    EXPECT_EQ(s.doc.keys[0].fifths, -5);
    // The fretted note and the keys note count as moved; the drum note does not.
    EXPECT_EQ(report.notesMoved, 2u);
    EXPECT_EQ(report.chordsChanged, 1u);
    EXPECT_EQ(report.keysMoved, 1u);
    EXPECT_EQ(report.notesRestrung + report.notesOffNeck, 0u);
    // Notes, chord name and key signature changed together, yet there must be one step, or a
    // single undo would leave the song half moved.
    ASSERT_EQ(s.steps(), 1u);
    EXPECT_STREQ(s.editor.history.undoStack[0].label, "Transpose");
    ASSERT_TRUE(s.editor.undo());
    EXPECT_EQ(s.doc.hash(), before);
}

TEST(TransposeTest, SongByZeroAndByOctaves) {
    TransposeSong s;
    s.doc.keys.push(KeyEvent{0, 3, 0, {0, 0}});
    s.add(test::keysNote(s.keysClip, 0, 60));
    Handle c = s.chord(s.chordsClip, 0, "F\xE2\x99\xAFm7/C\xE2\x99\xAF");
    const u64 before = s.doc.hash();
    // The report starts filled with ones to show that an edit with nothing to do still clears it.
    TransposeReport report{1, 1, 1, 1, 1};
    // A zero shift is a success, not a refusal, but it must not leave an empty step in the
    // history.
    ASSERT_EQ(transposeSong(s.editor, 0, kTransposeKeepStrings, &report), kEditDone);
    EXPECT_EQ(report.notesMoved + report.chordsChanged + report.keysMoved, 0u);
    EXPECT_EQ(s.steps(), 0u);
    EXPECT_EQ(s.doc.hash(), before);

    // Over an octave the chord name and the key read the same afterwards, yet both are still
    // counted in the report.
    ASSERT_EQ(transposeSong(s.editor, 12, kTransposeKeepStrings, &report), kEditDone);
    EXPECT_EQ(s.name(c), "F\xE2\x99\xAFm7/C\xE2\x99\xAF");
    EXPECT_EQ(s.doc.keys[0].fifths, 3);
    EXPECT_EQ(report.notesMoved, 1u);
    EXPECT_EQ(report.chordsChanged, 1u);
    EXPECT_EQ(report.keysMoved, 1u);
    ASSERT_TRUE(s.editor.undo());
    EXPECT_EQ(s.doc.hash(), before);
}

// One note out of range refuses the edit for the whole song: 126 + 2 passes 127, though the guitar
// note would fit, and 40 - 41 falls below 0. The second call also shows that the report may be
// null.
TEST(TransposeTest, LeavingTheMidiRangeChangesNothing) {
    TransposeSong s;
    s.add(test::keysNote(s.keysClip, 0, 126));
    s.add(test::fretted(s.guitarClip, 0, 5, 0));  // E2, 40
    const u64 before = s.doc.hash();
    TransposeReport report{};
    EXPECT_EQ(transposeSong(s.editor, 2, kTransposeKeepStrings, &report), kEditRejected);
    EXPECT_EQ(transposeSong(s.editor, -41, kTransposeKeepStrings, nullptr), kEditRejected);
    EXPECT_EQ(report.notesMoved, 0u);
    EXPECT_EQ(s.steps(), 0u);
    EXPECT_EQ(s.doc.hash(), before);
}

// Both notes start at tick 0 and so form a chord. Raised by 3, fret 22 on string 1 would become 25
// on a neck of 22, so pitch 84 has to go to string 0, where it lies at fret 20.
TEST(TransposeTest, ChordsBeyondTheNeckAreRefretted) {
    TransposeSong s;
    s.doc.track(s.guitar)->maxFret = 22;
    Handle high = s.add(test::fretted(s.guitarClip, 0, 1, 22));  // 81
    Handle low = s.add(test::fretted(s.guitarClip, 0, 3, 9));    // 59
    const u64 before = s.doc.hash();
    TransposeReport report{};
    ASSERT_EQ(transposeSong(s.editor, 3, kTransposeKeepStrings, &report), kEditDone);
    EXPECT_EQ(s.read(high).noteBase.pitch, 84);
    EXPECT_EQ(s.read(low).noteBase.pitch, 62);
    EXPECT_LE(s.read(high).stringFret.fret, 22);
    EXPECT_EQ(s.read(high).stringFret.string, 0);
    EXPECT_EQ(report.notesMoved, 2u);
    // At least one note changes string; the lower one may follow to keep the chord in reach, so
    // the exact count is left open.
    EXPECT_GE(report.notesRestrung, 1u);
    EXPECT_EQ(report.notesOffNeck, 0u);
    ASSERT_EQ(s.steps(), 1u);
    ASSERT_TRUE(s.editor.undo());
    EXPECT_EQ(s.doc.hash(), before);
}

TEST(TransposeTest, UnplayableChordStaysOffTheNeck) {
    TransposeSong s;
    s.doc.track(s.guitar)->maxFret = 22;
    // Six notes, one per string, near the top: raised, the first string's note
    // lies above the neck and no other string is free to take it.
    std::vector<Handle> notes;
    for (u8 string = 0; string < 6; ++string) notes.push_back(s.add(test::fretted(s.guitarClip, 0, string, 20)));
    const u64 before = s.doc.hash();
    TransposeReport report{};
    // The edit succeeds even though no fingering exists: the pitches are right and the notes are
    // flagged instead of being dropped.
    ASSERT_EQ(transposeSong(s.editor, 3, kTransposeKeepStrings, &report), kEditDone);
    EXPECT_EQ(s.read(notes[0]).stringFret.fret, 23);
    EXPECT_EQ(s.read(notes[0]).noteBase.pitch, 64 + 23);
    // Each note goes from fret 20 to 23, one past the last fret, so all six are counted and none
    // changes string.
    EXPECT_EQ(report.notesOffNeck, 6u);
    EXPECT_EQ(report.notesRestrung, 0u);
    ASSERT_TRUE(s.editor.undo());
    EXPECT_EQ(s.doc.hash(), before);
}

// A diagram slides along the neck with its chord, and is cleared when it cannot, as with one that
// uses open strings.
TEST(TransposeTest, DiagramsMoveOrDrop) {
    struct Row {
        int semitones;
        u8 base;
        std::vector<u8> frets;
        u8 diagram, newBase;
        std::vector<u8> newFrets;
    };
    // Sliding wraps by octaves to stay on the neck. Base 3 by 11 would be 14 and comes back as 2,
    // so each fret drops by one; base 3 by -3 would be 0 and becomes 12, so each fret rises by
    // nine. An entry of 255 is no fret and stays 255.
    const Row rows[] = {
        {2, 1, {255, 3, 2, 0, 1, 0}, 0, 0, {0, 0, 0, 0, 0, 0}},
        {2, 3, {3, 5, 5, 4, 3, 3}, 1, 5, {5, 7, 7, 6, 5, 5}},
        {11, 3, {3, 5, 5, 4, 3, 3}, 1, 2, {2, 4, 4, 3, 2, 2}},
        {-3, 3, {3, 5, 5, 4, 3, 255}, 1, 12, {12, 14, 14, 13, 12, 255}},
    };
    for (const Row& r : rows) {
        TransposeSong s;
        Handle h = s.diagram(s.guitarClip, "G", r.base, r.frets);
        const u64 before = s.doc.hash();
        ASSERT_EQ(transposeSong(s.editor, r.semitones, kTransposeKeepStrings, nullptr), kEditDone);
        Chord c = s.read(h).chord;
        EXPECT_EQ(c.diagram, r.diagram) << r.semitones;
        EXPECT_EQ(c.baseFret, r.newBase) << r.semitones;
        for (size_t i = 0; i < r.newFrets.size(); ++i) EXPECT_EQ(c.frets[i], r.newFrets[i]) << r.semitones;
        ASSERT_TRUE(s.editor.undo());
        EXPECT_EQ(s.doc.hash(), before);
    }
}

// Chord names follow the picked notes only within their own clip and time span. The chords at 960
// and 2000 lie under the notes; those at 0 and 2160 do not, and the one at 1000 is in another
// clip.
TEST(TransposeTest, NotesRenameOnlyTheChordsTheyCover) {
    TransposeSong s;
    Handle a = s.add(test::keysNote(s.keysClip, 960, 60));
    Handle b = s.add(test::keysNote(s.keysClip, 1920, 64));
    Handle other = s.add(test::keysNote(s.keysClip, 3000, 67));
    Handle before0 = s.chord(s.keysClip, 0, "C");
    Handle in1 = s.chord(s.keysClip, 960, "C");
    Handle in2 = s.chord(s.keysClip, 2000, "G7");
    Handle after = s.chord(s.keysClip, 2160, "F");
    Handle elsewhere = s.chord(s.chordsClip, 1000, "C");
    const u64 hash = s.doc.hash();
    // The selection is out of order, names one note twice and holds an empty handle. The repeated
    // note must move once, to 62 and not 64, and the empty handle must be passed over.
    const Handle picked[] = {b, a, a, Handle{}};
    TransposeReport report{};
    ASSERT_EQ(transposeNotes(s.editor, picked, 4, 2, kTransposeKeepStrings, &report), kEditDone);
    EXPECT_EQ(s.read(a).noteBase.pitch, 62);
    EXPECT_EQ(s.read(b).noteBase.pitch, 66);
    EXPECT_EQ(s.read(other).noteBase.pitch, 67);
    EXPECT_EQ(s.name(before0), "C");
    EXPECT_EQ(s.name(in1), "D");
    EXPECT_EQ(s.name(in2), "A7");
    EXPECT_EQ(s.name(after), "F");
    EXPECT_EQ(s.name(elsewhere), "C");
    EXPECT_EQ(report.notesMoved, 2u);
    EXPECT_EQ(report.chordsChanged, 2u);
    EXPECT_EQ(report.keysMoved, 0u);
    ASSERT_TRUE(s.editor.undo());
    EXPECT_EQ(s.doc.hash(), hash);

    // An empty selection may come with a null pointer; it succeeds and clears the counts left by
    // the call before.
    ASSERT_EQ(transposeNotes(s.editor, nullptr, 0, 2, kTransposeKeepStrings, &report), kEditDone);
    EXPECT_EQ(report.notesMoved, 0u);
}

// Shifts run parallel to the handles. Unlike the other two edits, this one leaves chord names
// alone, and a note with shift 0 is not counted as moved.
TEST(TransposeTest, EachNoteByItsOwnShift) {
    TransposeSong s;
    EntityRecord spelled = test::keysNote(s.keysClip, 0, 60);
    spelled.mask |= kMaskNotation;
    // A forced spelling belongs to the old pitch and must go when the note moves. In the first
    // note it is the only notation, so the notation mark goes with it; the second also has a stem,
    // so its notation stays with the spelling cleared.
    spelled.notation.spell = 1;
    Handle a = s.add(spelled);
    EntityRecord stemmed = spelled;
    stemmed.noteBase.start = 960;
    stemmed.notation.stem = 1;
    Handle b = s.add(stemmed);
    // Raised by one, this note would need fret 25 on string 1; the expected place is string 0,
    // where pitch 84 lies at fret 20.
    Handle c = s.add(test::fretted(s.guitarClip, 0, 1, 24));  // 83
    Handle d = s.add(test::fretted(s.guitarClip, 0, 1, 3));
    Handle k = s.chord(s.keysClip, 0, "C");
    const u64 hash = s.doc.hash();
    const Handle handles[] = {a, b, c, d};
    const int shifts[] = {1, -1, 1, 0};
    TransposeReport report{};
    ASSERT_EQ(transposeEach(s.editor, handles, shifts, 4, kTransposeKeepStrings, &report), kEditDone);
    EXPECT_EQ(s.read(a).noteBase.pitch, 61);
    EXPECT_FALSE(s.read(a).mask & kMaskNotation);
    EXPECT_EQ(s.read(b).noteBase.pitch, 59);
    ASSERT_TRUE(s.read(b).mask & kMaskNotation);
    EXPECT_EQ(s.read(b).notation.spell, 0);
    EXPECT_EQ(s.read(c).noteBase.pitch, 84);
    EXPECT_EQ(s.read(c).stringFret.string, 0);
    EXPECT_GE(report.notesRestrung, 1u);  // the note sounding with it may move too
    EXPECT_EQ(s.read(d).noteBase.pitch, 62);
    EXPECT_EQ(s.name(k), "C");
    EXPECT_EQ(report.notesMoved, 3u);
    EXPECT_EQ(report.chordsChanged, 0u);
    ASSERT_EQ(s.steps(), 1u);
    ASSERT_TRUE(s.editor.undo());
    EXPECT_EQ(s.doc.hash(), hash);

    // 60 + 80 passes 127, so the whole call is refused although the other notes would not move at
    // all.
    const int tooHigh[] = {80, 0, 0, 0};
    EXPECT_EQ(transposeEach(s.editor, handles, tooHigh, 4, kTransposeKeepStrings, &report), kEditRejected);
    EXPECT_EQ(s.doc.hash(), hash);
}

// Re-fretting after a transposition keeps every note on the neck where its
// pitch fits there, a chord in one hand shape on its own strings, and a line
// free of leaps of six frets or more that keeping the strings did not have.
TEST(TransposeTest, RefretKeepsChordsAsShapesAndLinesInPosition) {
    // One plucked note; strings count from 0, the highest, as in the open pitches below.
    struct Note {
        i64 tick;
        u8 string;
        i8 fret;
    };
    // The open C chord, an A minor pentatonic box at the fifth fret, a lick
    // high on the neck.
    const std::vector<Note> chord = {{0, 4, 3}, {0, 3, 2}, {0, 2, 0}, {0, 1, 1}, {0, 0, 0}};
    const std::vector<Note> box = {{0, 5, 5},    {240, 5, 8},  {480, 4, 5},  {720, 4, 7},  {960, 3, 5},
                                   {1200, 3, 7}, {1440, 2, 5}, {1680, 2, 7}, {1920, 1, 5}, {2160, 1, 8},
                                   {2400, 0, 5}, {2640, 0, 8}};
    const std::vector<Note> lick = {{0, 0, 15},  {240, 0, 17}, {480, 1, 15}, {720, 1, 17},
                                    {960, 2, 14}, {1200, 2, 16}, {1440, 1, 17}, {1680, 0, 17}};
    const std::vector<Note>* passages[] = {&chord, &box, &lick};
    // Three passages by fourteen shifts, each in a song of its own so that no earlier re-fretting
    // can influence the next.
    for (const std::vector<Note>* passage : passages)
        for (int shift = -7; shift <= 7; ++shift) {
            if (!shift) continue;
            TransposeSong s;
            s.doc.track(s.guitar)->maxFret = 24;
            std::vector<Handle> notes;
            for (const Note& n : *passage) notes.push_back(s.add(test::fretted(s.guitarClip, n.tick, n.string, n.fret)));
            TransposeReport report{};
            ASSERT_EQ(transposeSong(s.editor, shift, kTransposeRefretAll, &report), kEditDone);
            // Collects the resulting fingering for failure messages as fret.string, strings
            // counted from 1: the chord's first note before any shift would read 3.5.
            std::string got;
            for (Handle h : notes) {
                const EntityRecord r = s.read(h);
                got += std::to_string(int(r.stringFret.fret)) + "." + std::to_string(r.stringFret.string + 1) + " ";
            }
            const bool isChord = passage == &chord;
            // A chord whose pitches no fingering holds at once stays where it
            // was moved, flagged; any other is re-fretted onto the neck.
            if (isChord) {
                // The solver is asked directly with the same tuning and neck length, to learn
                // whether this shifted chord can be held at all. That answer decides which checks
                // apply.
                FretOptions o{};
                o.strings = 6;
                const u8 open[6] = {64, 59, 55, 50, 45, 40};
                std::memcpy(o.openPitch, open, 6);
                o.highestFret = 24;
                std::vector<FretInput> in;
                for (const Note& n : chord) in.push_back(FretInput{0, u8(open[n.string] + n.fret + shift), 0});
                // The solver gets its notes in rising pitch. The chord is already listed that way,
                // 48, 52, 55, 60, 64, so the choices still match the order of the notes.
                std::sort(in.begin(), in.end(), [](const FretInput& a, const FretInput& b) { return a.pitch < b.pitch; });
                std::vector<FretChoice> out(in.size());
                // One note a string, always.
                u32 strings = 0;
                // One bit for each string used; two notes sharing a string would leave four bits
                // set for five notes.
                for (Handle h : notes) strings |= 1u << s.read(h).stringFret.string;
                EXPECT_EQ(u32(__builtin_popcount(strings)), u32(notes.size())) << shift << ": " << got;
                if (!solveFretting(o, in.data(), u32(in.size()), out.data(), nullptr)) {
                    // Thinned as a player would: only what no free string
                    // takes stays off the neck.
                    EXPECT_GE(report.notesOffNeck, 1u) << shift << ": " << got;
                    EXPECT_LE(report.notesOffNeck, 2u) << shift << ": " << got;
                    continue;
                }
            }
            // These start values mean no fretted note was seen. If that remains so, high - low is
            // -100 and the span check passes.
            int low = 99, high = -1;
            u32 offNeck = 0;
            for (u32 i = 0; i < notes.size(); ++i) {
                const EntityRecord r = s.read(notes[i]);
                // Only a pitch below the low E string cannot be on the neck.
                if (r.noteBase.pitch < 40) {
                    // Only the box's first note gets this low: pitch 45 lands on 39 and 38 for the
                    // shifts -6 and -7.
                    ++offNeck;
                    continue;
                }
                EXPECT_GE(r.stringFret.fret, 0) << shift << ": " << got;
                EXPECT_LE(r.stringFret.fret, 24) << shift << ": " << got;
                // Open strings need no finger, so they are left out of the hand's span.
                if (r.stringFret.fret > 0) low = std::min(low, int(r.stringFret.fret)), high = std::max(high, int(r.stringFret.fret));
                if (isChord || i == 0) continue;
                const EntityRecord before = s.read(notes[i - 1]);
                int leap = std::abs(int(r.stringFret.fret) - int(before.stringFret.fret));
                int kept = std::abs(int((*passage)[i].fret) - int((*passage)[i - 1].fret));
                // A wide leap is accepted where the original had one as well. The box and the lick
                // never jump more than three frets, so here a leap of six or more fails.
                if (leap >= 6) EXPECT_GE(kept, 6) << shift << ": " << got;
            }
            if (isChord) EXPECT_LE(high - low, 4) << shift << ": " << got;
            EXPECT_EQ(report.notesOffNeck, offNeck) << shift << ": " << got;
        }
}

}  // namespace
}  // namespace vx
