/*
 * Checks the editor's operations on notes, chord symbols and slurs by running them on a small song
 * and reading the document back. The shared fixture fills the document first and only then
 * attaches the editor, so the undo steps a test counts come from its own operations. An operation
 * returns a code from 0 to 3, changes rows and records a step when something changed; the tests
 * look at all three, and several compare a byte image of the song before the edit and after undo.
 * Later groups cover text cutting, slur upkeep, nesting in a caller's transaction, translated
 * labels, the undo hook with its permission gate, and memory.
 */
#include "core/edit/Editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/edit/Permissions.h"
#include "core/l10n/L10n.h"
#include "core/model/Document.h"
#include "core/model/EntityRules.h"
#include "tests/model/EntityFixture.h"
#include "tests/edit/OpCheck.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// The entity song with an editor, three notes on the guitar's third string
// (frets 5, 7 and 9 at ticks 0, 480 and 960), a keys note, a hi-hat note, a
// chord symbol and one slur over the three guitar notes. Everything is written
// straight into the document, so the history starts empty.
struct EditSong : test::EntitySong {
    // Zeroed here and set up by init at the end of the constructor; the destructor must destroy it
    // while the document it points to, a base class member, still exists.
    Editor editor{};
    // Handles to the entities the constructor adds: g0, g1 and g2 are the guitar notes in tick
    // order, which the slur tests rely on when they name a slur's first and last note.
    Handle g0{}, g1{}, g2{}, k0{}, d0{}, c0{};
    // Row id of the plain slur from g0 to g2; tests look it up again to see whether the slur
    // stayed, moved or went.
    u32 slur0 = 0;

    // The notes come before the slur because its row stores their handles.
    EditSong() {
        g0 = add(test::fretted(guitarClip, 0, 2, 5));
        g1 = add(test::fretted(guitarClip, 480, 2, 7));
        g2 = add(test::fretted(guitarClip, 960, 2, 9));
        k0 = add(test::keysNote(keysClip, 0, 60));
        d0 = add(test::fretted(drumClip, 0, 2, 0));
        c0 = add(test::chordSymbol(chordsClip, 0, "Am"));
        slur0 = addSlurRow(g0, g2, kSlurPlain);
        editor.init(&doc);
    }
    ~EditSong() { editor.destroy(); }

    // Writes a slur row without the editor, so nothing orders the ends, replaces an older slur or
    // records a step. The caller must pass the earlier note first and two notes of the guitar
    // clip, since the content id is fixed to that clip. Placement keeps its zero value.
    u32 addSlurRow(Handle from, Handle to, u8 kind) {
        Slur s{};
        s.id = doc.newId();
        s.contentId = guitarClip;
        s.from = from;
        s.to = to;
        s.kind = kind;
        doc.writeRow(kTableSlurs, s.id, &s, nullptr, nullptr, kNoRowIndex);
        return s.id;
    }

    // Every stored row of every table, byte for byte, and the document's hash.
    std::string state() {
        // Rows are appended in stored order, so two states are equal only if each row is also back
        // at its old position. A row that undo put back at the end of its table would make the
        // strings differ even with the same contents.
        std::string bytes;
        u64 h = doc.hash();
        bytes.append(reinterpret_cast<const char*>(&h), sizeof h);
        // Table numbers start at 1 and kTableCount is itself a valid number, hence the inclusive
        // bound.
        for (u32 t = 1; t <= kTableCount; ++t) {
            TableSlot slot = doc.tableSlot(t);
            // A table number without an array behind it has no rows to read and is passed over.
            if (!slot.array) continue;
            u32 n = slot.ops->count(slot.array);
            for (u32 i = 0; i < n; ++i)
                bytes.append(reinterpret_cast<const char*>(slot.ops->at(slot.array, i)), slot.rowSize);
        }
        return bytes;
    }
    // Number of steps that can be undone. An operation that changes nothing or is refused must
    // leave it as it was.
    u32 steps() const { return editor.history.undoStack.count; }
    // Needs at least one recorded step: with an empty stack the unsigned index 0 - 1 would wrap
    // round.
    const char* lastLabel() const { return editor.history.undoStack[steps() - 1].label; }
    // Null once the row is gone, which is how the tests see that a slur was removed. Look the row
    // up again after an edit instead of keeping the pointer.
    const Slur* slurRow(u32 id) const { return doc.slur(id); }
};

// --- Result codes, labels and undo ---------------------------------------------------

using OpCase = test::OpCase<EditSong>;
using test::checkOp;

// Points past the count stay zero. The list must fit the array, as nothing checks it here; the
// case with nine points therefore sets only the count and passes no points.
Bend bendOf(std::initializer_list<NoteCurvePoint> points) {
    Bend b{};
    for (NoteCurvePoint p : points) b.points[b.count++] = p;
    return b;
}

// Kind and number go into the record, but setModifier files the modifier under the kind and number
// of its own arguments, so the two may differ on purpose.
Modifier modifierOf(u8 kind, u8 number, std::initializer_list<NoteCurvePoint> points) {
    Modifier m{};
    m.kind = kind;
    m.number = number;
    for (NoteCurvePoint p : points) m.points[m.pointCount++] = p;
    return m;
}

// One grace note whose string, fret and length the caller picks. Length 0 builds a record with a
// valid count that the song's rules still turn down, which gives result 2 and not 3.
Grace graceOf(u8 string, u8 fret, u16 length) {
    Grace g{};
    g.count = 1;
    g.notes[0] = GraceNote{-120, length, string, fret, 90, 0};
    return g;
}

// The number in a case is the expected result: 0 done, 1 no such entity, 2 rejected by the song's
// rules, 3 bad argument. The last field is the step's label: empty for note edits, a name for
// chord and slur edits, and null where the edit is refused or finds nothing to change, such as
// setting velocity 100 on a note that already has 100.
TEST(EditorOps, ResultCodesLabelsAndUndo) {
    // Far beyond the few entities of the song, so it names none of them and an edit given it must
    // answer 1.
    const Handle dead = makeHandle(4000, 1);
    // Some cases fix the order of the checks. Verse 5 on a chord symbol gives 3, not 1, so the
    // verse number is tested before the entity; verse 1 on the same symbol gives 1. Nine grace
    // notes give 3 because the record itself is malformed, while a grace note of length 0 gets as
    // far as the rules and gives 2.
    const OpCase cases[] = {
        // addNote
        {"addNote", [](EditSong& s) { return addNote(s.editor, s.guitarClip, 240, 240, 1, 3, 90, nullptr); }, 0, ""},
        {"addNote drum lane", [](EditSong& s) { return addNote(s.editor, s.drumClip, 0, 120, 0, 0, 90, nullptr); }, 0, ""},
        {"addNote velocity 0", [](EditSong& s) { return addNote(s.editor, s.guitarClip, 0, 240, 1, 3, 0, nullptr); }, 3, nullptr},
        {"addNote velocity 200", [](EditSong& s) { return addNote(s.editor, s.guitarClip, 0, 240, 1, 3, 200, nullptr); }, 3, nullptr},
        {"addNote length 0", [](EditSong& s) { return addNote(s.editor, s.guitarClip, 0, 0, 1, 3, 90, nullptr); }, 3, nullptr},
        {"addNote start -1", [](EditSong& s) { return addNote(s.editor, s.guitarClip, -1, 240, 1, 3, 90, nullptr); }, 3, nullptr},
        {"addNote no content", [](EditSong& s) { return addNote(s.editor, 9999, 0, 240, 1, 3, 90, nullptr); }, 3, nullptr},
        {"addNote fret 25", [](EditSong& s) { return addNote(s.editor, s.guitarClip, 0, 240, 1, 25, 90, nullptr); }, 2, nullptr},
        {"addNote string 6", [](EditSong& s) { return addNote(s.editor, s.guitarClip, 0, 240, 6, 0, 90, nullptr); }, 2, nullptr},
        {"addNote keys", [](EditSong& s) { return addNote(s.editor, s.keysClip, 0, 240, 0, 0, 90, nullptr); }, 2, nullptr},
        {"addNote audio", [](EditSong& s) { return addNote(s.editor, s.audioClip, 0, 240, 0, 0, 90, nullptr); }, 2, nullptr},
        // deleteNote, moveNote, resizeNote
        {"deleteNote slurred", [](EditSong& s) { return deleteNote(s.editor, s.g0); }, 0, ""},
        {"deleteNote keys", [](EditSong& s) { return deleteNote(s.editor, s.k0); }, 0, ""},
        {"deleteNote chord", [](EditSong& s) { return deleteNote(s.editor, s.c0); }, 1, nullptr},
        {"deleteNote null", [](EditSong& s) { return deleteNote(s.editor, kNullHandle); }, 1, nullptr},
        {"moveNote", [](EditSong& s) { return moveNote(s.editor, s.g1, 720); }, 0, ""},
        {"moveNote -1", [](EditSong& s) { return moveNote(s.editor, s.g1, -1); }, 3, nullptr},
        {"moveNote dead", [dead](EditSong& s) { return moveNote(s.editor, dead, 0); }, 1, nullptr},
        {"resizeNote", [](EditSong& s) { return resizeNote(s.editor, s.k0, 960); }, 0, ""},
        {"resizeNote 0", [](EditSong& s) { return resizeNote(s.editor, s.k0, 0); }, 3, nullptr},
        // values
        {"setVelocity", [](EditSong& s) { return setVelocity(s.editor, s.g0, 64); }, 0, ""},
        {"setVelocity same", [](EditSong& s) { return setVelocity(s.editor, s.g0, 100); }, 0, nullptr},
        {"setVelocity chord", [](EditSong& s) { return setVelocity(s.editor, s.c0, 64); }, 1, nullptr},
        {"setTechnique slap", [](EditSong& s) { return setTechnique(s.editor, s.g0, 1); }, 0, ""},
        {"setTechnique 3", [](EditSong& s) { return setTechnique(s.editor, s.g0, 3); }, 0, nullptr},
        {"setTechnique 0 on none", [](EditSong& s) { return setTechnique(s.editor, s.g0, 0); }, 0, nullptr},
        {"setLyric", [](EditSong& s) { return setLyric(s.editor, s.k0, "la", true); }, 0, ""},
        {"setLyric clear none", [](EditSong& s) { return setLyric(s.editor, s.k0, nullptr, false); }, 0, nullptr},
        {"setVerse 2", [](EditSong& s) { return setVerse(s.editor, s.k0, 2, "two", false); }, 0, ""},
        {"setVerse 5", [](EditSong& s) { return setVerse(s.editor, s.k0, 5, "five", false); }, 3, nullptr},
        {"setVerse 5 chord", [](EditSong& s) { return setVerse(s.editor, s.c0, 5, "five", false); }, 3, nullptr},
        {"setVerse chord", [](EditSong& s) { return setVerse(s.editor, s.c0, 1, "one", false); }, 1, nullptr},
        {"setVerse clear none", [](EditSong& s) { return setVerse(s.editor, s.k0, 3, "", false); }, 0, nullptr},
        {"setArticulation", [](EditSong& s) { return setArticulation(s.editor, s.g1, 1u << 5); }, 0, ""},
        {"setArticulation 0 on none", [](EditSong& s) { return setArticulation(s.editor, s.g1, 0); }, 0, nullptr},
        // frets and strings
        {"setFret", [](EditSong& s) { return setFret(s.editor, s.g0, 12); }, 0, ""},
        {"setFret out of range", [](EditSong& s) { return setFret(s.editor, s.g0, 25); }, 2, nullptr},
        {"setFret drum technique", [](EditSong& s) { return setFret(s.editor, s.d0, 1); }, 0, ""},
        {"setFret drum out of range", [](EditSong& s) { return setFret(s.editor, s.d0, 9); }, 2, nullptr},
        {"setFret keys note", [](EditSong& s) { return setFret(s.editor, s.k0, 3); }, 1, nullptr},
        {"changeString", [](EditSong& s) { return changeString(s.editor, s.g0, 1, kKeepSound); }, 0, ""},
        {"changeString 6", [](EditSong& s) { return changeString(s.editor, s.g0, 6, kKeepSound); }, 2, nullptr},
        {"changeString -1", [](EditSong& s) { return changeString(s.editor, s.g0, -1, kKeepFret); }, 2, nullptr},
        {"changeString keys", [](EditSong& s) { return changeString(s.editor, s.k0, 0, kKeepFret); }, 1, nullptr},
        {"changeString drum", [](EditSong& s) { return changeString(s.editor, s.d0, 0, kKeepFret); }, 0, ""},
        // curves and decorations
        {"setBend", [](EditSong& s) { Bend b = bendOf({{0, 0}, {500, 200}}); return setBend(s.editor, s.g0, &b); }, 0, ""},
        {"setBend 9 points", [](EditSong& s) { Bend b{}; b.count = 9; return setBend(s.editor, s.g0, &b); }, 3, nullptr},
        {"setBend time 1001", [](EditSong& s) { Bend b = bendOf({{1001, 0}}); return setBend(s.editor, s.g0, &b); }, 3, nullptr},
        {"setBend value 1201", [](EditSong& s) { Bend b = bendOf({{0, 1201}}); return setBend(s.editor, s.g0, &b); }, 3, nullptr},
        {"setBend backwards", [](EditSong& s) { Bend b = bendOf({{500, 0}, {400, 0}}); return setBend(s.editor, s.g0, &b); }, 3, nullptr},
        {"setBend null on none", [](EditSong& s) { return setBend(s.editor, s.g0, nullptr); }, 0, nullptr},
        {"setGrace", [](EditSong& s) { Grace g = graceOf(2, 3, 60); return setGrace(s.editor, s.g0, &g); }, 0, ""},
        {"setGrace 9", [](EditSong& s) { Grace g{}; g.count = 9; return setGrace(s.editor, s.g0, &g); }, 3, nullptr},
        {"setGrace length 0", [](EditSong& s) { Grace g = graceOf(2, 3, 0); return setGrace(s.editor, s.g0, &g); }, 2, nullptr},
        {"setModifier", [](EditSong& s) { Modifier m = modifierOf(1, 0, {{0, 100}}); return setModifier(s.editor, s.k0, 1, 0, &m); }, 0, ""},
        {"setModifier level 401", [](EditSong& s) { Modifier m = modifierOf(1, 0, {{0, 401}}); return setModifier(s.editor, s.k0, 1, 0, &m); }, 2, nullptr},
        {"setModifier remove none", [](EditSong& s) { return setModifier(s.editor, s.k0, 1, 0, nullptr); }, 0, nullptr},
        {"setOrnament", [](EditSong& s) { Ornament o{16, 0, 0, 0, 0, 0, 0}; return setOrnament(s.editor, s.g0, &o); }, 0, ""},
        {"setOrnament rate 7", [](EditSong& s) { Ornament o{7, 0, 0, 0, 0, 0, 0}; return setOrnament(s.editor, s.g0, &o); }, 2, nullptr},
        {"setOrnament drum trill", [](EditSong& s) { Ornament o{0, 16, 1, 0, 0, 0, 0}; return setOrnament(s.editor, s.d0, &o); }, 2, nullptr},
        {"setOrnament dead", [dead](EditSong& s) { return setOrnament(s.editor, dead, nullptr); }, 1, nullptr},
        // chord symbols
        {"addChord", [](EditSong& s) { return addChord(s.editor, s.chordsClip, 960, "G7", nullptr); }, 0, "Add Chord"},
        {"addChord on a guitar clip", [](EditSong& s) { return addChord(s.editor, s.guitarClip, 0, "E", nullptr); }, 0, "Add Chord"},
        {"addChord tick -1", [](EditSong& s) { return addChord(s.editor, s.chordsClip, -1, "G7", nullptr); }, 3, nullptr},
        {"addChord no content", [](EditSong& s) { return addChord(s.editor, 9999, 0, "G7", nullptr); }, 3, nullptr},
        {"setChord", [](EditSong& s) { Chord c = s.read(s.c0).chord; setChordName(c, "C"); return setChord(s.editor, s.c0, c); }, 0, "Edit Chord"},
        {"setChord same", [](EditSong& s) { return setChord(s.editor, s.c0, s.read(s.c0).chord); }, 0, nullptr},
        {"setChord diagram 2", [](EditSong& s) { Chord c = s.read(s.c0).chord; c.diagram = 2; return setChord(s.editor, s.c0, c); }, 3, nullptr},
        {"setChord on a note", [](EditSong& s) { return setChord(s.editor, s.g0, Chord{}); }, 1, nullptr},
        {"deleteChord", [](EditSong& s) { return deleteChord(s.editor, s.c0); }, 0, "Delete Chord"},
        {"deleteChord on a note", [](EditSong& s) { return deleteChord(s.editor, s.g0); }, 1, nullptr},
        // slurs
        {"addSlur", [](EditSong& s) { return addSlur(s.editor, s.g1, s.g2, kSlurPlain, kSlurAbove, nullptr); }, 0, "Slur"},
        {"addSlur phrasing", [](EditSong& s) { return addSlur(s.editor, s.g0, s.g1, kSlurPhrasing, kSlurAuto, nullptr); }, 0, "Phrasing Slur"},
        {"addSlur dashed", [](EditSong& s) { return addSlur(s.editor, s.g0, s.g1, kSlurDashed, kSlurAuto, nullptr); }, 0, "Slur"},
        {"addSlur kind 3", [](EditSong& s) { return addSlur(s.editor, s.g0, s.g1, 3, kSlurAuto, nullptr); }, 3, nullptr},
        {"addSlur placement 3", [](EditSong& s) { return addSlur(s.editor, s.g0, s.g1, kSlurPlain, 3, nullptr); }, 3, nullptr},
        {"addSlur two contents", [](EditSong& s) { return addSlur(s.editor, s.g0, s.k0, kSlurPlain, kSlurAuto, nullptr); }, 3, nullptr},
        {"addSlur same tick", [](EditSong& s) { return addSlur(s.editor, s.g0, s.g0, kSlurPlain, kSlurAuto, nullptr); }, 3, nullptr},
        {"addSlur chord", [](EditSong& s) { return addSlur(s.editor, s.g0, s.c0, kSlurPlain, kSlurAuto, nullptr); }, 1, nullptr},
        {"removeSlurs", [](EditSong& s) { return removeSlurs(s.editor, &s.g1, 1); }, 0, "Remove Slur"},
        {"removeSlurs none", [](EditSong& s) { return removeSlurs(s.editor, &s.k0, 1); }, 3, nullptr},
        {"removeSlurs count 0", [](EditSong& s) { return removeSlurs(s.editor, &s.g1, 0); }, 3, nullptr},
    };
    for (const OpCase& c : cases) checkOp(c);
}

// --- Values the note edits store --------------------------------------------------------

// An edit the song's rules refuse leaves the rule's reason on the editor; one
// refused before any rule is asked leaves it alone.
TEST(EditorOps, ARefusalSaysWhy) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything and work
        // only on the song they are handed.
        EditResult (*op)(EditSong& s);
        u32 result;
        const char* reason;  // null: none
    };
    const Case cases[] = {
        {"a chord diagram flag of 2",
         [](EditSong& s) {
             Chord chord = s.read(s.c0).chord;
             // The flag may be 0 or 1. With 2 the rule that checks it refuses the chord and leaves
             // its text on the editor.
             chord.diagram = 2;
             return setChord(s.editor, s.c0, chord);
         },
         kEditBadArgument, "a chord symbol has a diagram or not"},
        {"a chord diagram from fret 0",
         [](EditSong& s) {
             Chord chord = s.read(s.c0).chord;
             // The flag is made valid first, so that the base fret of 0 is what gets refused and
             // the reason is the one about frets.
             chord.diagram = 1;
             chord.baseFret = 0;
             return setChord(s.editor, s.c0, chord);
         },
         kEditBadArgument, "a chord diagram starts at fret 1 to 99"},
        {"a note in no clip", [](EditSong& s) { return addNote(s.editor, 9999, 0, 240, 1, 3, 90, nullptr); },
         kEditBadArgument, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh song for each case, so a reason left by the case before cannot be taken for this
        // one's.
        EditSong s;
        // Starting from null is what gives the last case its meaning: null afterwards shows that
        // the early refusal wrote no reason.
        EXPECT_EQ(s.editor.refusal, nullptr) << c.what;
        EXPECT_EQ(c.op(s), c.result) << c.what;
        const char* got = s.editor.refusal;
        // Null becomes "(none)" on both sides, so a missing reason matches only an expected
        // missing reason and prints readably.
        EXPECT_STREQ(got ? got : "(none)", c.reason ? c.reason : "(none)") << c.what;
    }
}

// Changing a velocity pulls it into 1 to 127: -5 is stored as 1 and 200 as 127, both with result
// 0. Adding a note is stricter, as velocities 0 and 200 are refused there with result 3.
TEST(EditorOps, VelocityIsClamped) {
    struct Case {
        // An int, so that values the stored byte cannot hold, such as -5, reach the operation
        // unchanged.
        int velocity;
        u8 stored;
    } cases[] = {{0, 1}, {-5, 1}, {200, 127}, {127, 127}, {64, 64}};
    for (const Case& c : cases) {
        EditSong s;
        EXPECT_EQ(setVelocity(s.editor, s.g0, c.velocity), 0u);
        EXPECT_EQ(s.read(s.g0).noteBase.velocity, c.stored) << "velocity " << c.velocity;
    }
}

// Values 1 and 2 are stored and 0 removes the component. Value 3 also returns 0 but is ignored, so
// the note still has 2 after it; a caller cannot tell from the result that nothing changed.
TEST(EditorOps, TechniqueSetsAndClearsItsComponent) {
    EditSong s;
    EXPECT_EQ(setTechnique(s.editor, s.g0, 2), 0u);
    EXPECT_EQ(s.read(s.g0).technique.technique, 2);
    EXPECT_EQ(setTechnique(s.editor, s.g0, 3), 0u);
    EXPECT_EQ(s.read(s.g0).technique.technique, 2);
    EXPECT_EQ(setTechnique(s.editor, s.g0, 0), 0u);
    EntityRecord r = s.read(s.g0);
    // Removal clears the mask bit and also zeroes the value, so no old technique is left behind in
    // the record.
    EXPECT_EQ(r.mask & kMaskTechnique, 0u);
    EXPECT_EQ(r.technique.technique, 0);
}

TEST(EditorOps, AddNoteGivesTheHandleOut) {
    EditSong s;
    // Starts as a non-null handle, so the null seen after the refused call must have been written
    // by addNote itself.
    Handle h = makeHandle(1, 1);
    // Fret 25 is one past the last fret of this guitar, so the rules reject it with 2.
    EXPECT_EQ(addNote(s.editor, s.guitarClip, 0, 240, 0, 25, 90, &h), 2u);
    EXPECT_TRUE(isNull(h));
    ASSERT_EQ(addNote(s.editor, s.guitarClip, 240, 120, 1, 3, 90, &h), 0u);
    EntityRecord r = s.read(h);
    // Compared for equality and not bit by bit: a new note has exactly these three components and
    // no empty extras.
    EXPECT_EQ(r.mask, kMaskNoteBase | kMaskStringFret | kMaskNoteClip);
    EXPECT_EQ(r.noteBase.pitch, 62);  // B string plus three frets
    EXPECT_EQ(r.noteBase.length, 120);
    EXPECT_EQ(r.stringFret.fret, 3);
}

// A fret outside the instrument is taken only when it brings the note closer to
// the frets the track has.
TEST(EditorOps, FretOutsideTheRangeMustComeCloser) {
    // The distance to the range 0 to 24 decides. From fret 26, two too high, 25 is accepted
    // because it is one too high, while 26 and 27 are refused as no closer. From -1, -2 is refused
    // as farther away. A note inside the range, such as fret 5, may not leave it.
    struct Case {
        int from;
        int to;
        u32 expected;
    } cases[] = {
        {26, 25, 0}, {26, 24, 0}, {26, 27, 2}, {26, 26, 2}, {-2, -1, 0}, {-1, -2, 2}, {5, -1, 2},
    };
    for (const Case& c : cases) {
        EditSong s;
        // The fixture writes straight to the document, which is how a note can start on a fret
        // that addNote would refuse.
        Handle h = s.add(test::fretted(s.guitarClip, 1920, 3, i8(c.from)));
        u32 got = setFret(s.editor, h, c.to);
        EXPECT_EQ(got, c.expected) << "fret " << c.from << " to " << c.to;
        // A refused change must leave the old fret in place, so the expected value is the starting
        // one.
        EXPECT_EQ(s.read(h).stringFret.fret, c.expected == 0 ? c.to : c.from);
        if (c.expected == 0) {
            // String 3 sounds pitch 50 when open, so fret 25 must store pitch 75. The pitch has to
            // follow even while the fret is still out of range.
            EXPECT_EQ(s.read(h).noteBase.pitch, 50 + c.to);
        }
    }
}

// Keeping the sound works out a new fret from the open pitches; keeping the fret lets the pitch
// change. With sound kept, string 0 at fret 10 is pitch 74, and string 5 is 40 open, so it would
// need fret 34 and the move is refused. From string 5 open to string 0 the fret would be 40 - 64 =
// -24, refused as well.
TEST(EditorOps, ChangeStringKeepsTheSoundOrTheFret) {
    struct Case {
        u8 capo;
        u8 string;
        i8 fret;
        int target;
        StringMove move;
        u32 expected;
        int fretAfter;
    } cases[] = {
        {0, 2, 5, 1, kKeepSound, 0, 1},    // G3 + 5 = C4 = B3 + 1
        {2, 2, 5, 1, kKeepSound, 0, 1},    // the capo raises both strings alike
        {0, 0, 0, 5, kKeepSound, 0, 24},   // E4 on the low E string: the last fret
        {0, 0, 10, 5, kKeepSound, 2, 10},  // D5 would need fret 34
        {0, 5, 0, 0, kKeepSound, 2, 0},    // below the high string's open pitch
        {0, 2, 5, 4, kKeepFret, 0, 5},
    };
    for (const Case& c : cases) {
        EditSong s;
        // The capo is set before the note is added and its pitch read, so both the edit and the
        // comparison see the same tuning.
        s.doc.track(s.guitar)->capo = c.capo;
        Handle h = s.add(test::fretted(s.guitarClip, 1920, c.string, c.fret));
        u8 pitch = s.read(h).noteBase.pitch;
        u32 got = changeString(s.editor, h, c.target, c.move);
        EXPECT_EQ(got, c.expected) << "string " << int(c.string) << " fret " << int(c.fret) << " to "
                                   << c.target;
        EntityRecord r = s.read(h);
        EXPECT_EQ(r.stringFret.fret, c.fretAfter);
        // String and fret change together or not at all: after a refusal both are still the old
        // ones.
        EXPECT_EQ(r.stringFret.string, c.expected == 0 ? c.target : c.string);
        // Only a move that keeps the sound must keep the pitch. In the last case fret 5 goes from
        // the G string to the A string, so the note sounds lower.
        if (c.expected == 0 && c.move == kKeepSound) {
            EXPECT_EQ(r.noteBase.pitch, pitch);
        }
    }
}

// On a drum track the string is a row and the fret picks a technique of that row. Moving a note
// must look up the matching technique on the new row, because the same number there may mean
// another one.
TEST(EditorOps, ChangeStringOnDrumsFindsTheSameTechnique) {
    EditSong s;
    const Track& drums = *s.doc.track(s.drums);
    Handle h = s.add(test::fretted(s.drumClip, 480, 2, 1));
    i32 expected = Document::drumTechniqueOnRow(drums, 2, 1, 3);
    // A negative answer would mean that row 3 has no match. The test stops there, since the move
    // could then not be expected to succeed.
    ASSERT_GE(expected, 0);
    EXPECT_EQ(changeString(s.editor, h, 3, kKeepSound), 0u);
    EXPECT_EQ(s.read(h).stringFret.string, 3);
    EXPECT_EQ(s.read(h).stringFret.fret, expected);
    // Rows count from 0, so rowCount is the first row that does not exist.
    EXPECT_EQ(changeString(s.editor, h, drums.rowCount, kKeepSound), 2u);
}

// A grace note keeps its distance in semitones to the main note. The main note goes from fret 5 to
// 7, so the grace note goes from 3 to 5.
TEST(EditorOps, GraceNotesFollowAFretChange) {
    EditSong s;
    Grace g = graceOf(2, 3, 60);
    ASSERT_EQ(setGrace(s.editor, s.g0, &g), 0u);
    ASSERT_EQ(setFret(s.editor, s.g0, 7), 0u);
    EntityRecord r = s.read(s.g0);
    ASSERT_TRUE(r.mask & kMaskGrace);
    EXPECT_EQ(r.grace.notes[0].fretOrPitch, 5);  // a whole tone below, as before
    // The main note sounds 55 + 7 = 62, which is fret 3 on the B string (59). The grace note
    // sounds 60 and becomes fret 1 there. It changes string with its main note.
    ASSERT_EQ(changeString(s.editor, s.g0, 1, kKeepSound), 0u);
    r = s.read(s.g0);
    EXPECT_EQ(r.stringFret.fret, 3);
    EXPECT_EQ(r.grace.notes[0].string, 1);
    EXPECT_EQ(r.grace.notes[0].fretOrPitch, 1);
}

// A note has the articulation component only while some flag is set. Setting 0 removes the
// component and clears the flags, so a note never carries an empty one.
TEST(EditorOps, ArticulationComponentOnlyWithBits) {
    EditSong s;
    EXPECT_EQ(setArticulation(s.editor, s.g0, 1u << 9), 0u);
    EXPECT_EQ(s.read(s.g0).mask & kMaskArticulations, kMaskArticulations);
    EXPECT_EQ(setArticulation(s.editor, s.g0, 0), 0u);
    EntityRecord r = s.read(s.g0);
    EXPECT_EQ(r.mask & kMaskArticulations, 0u);
    EXPECT_EQ(r.articulations.flags, 0u);
}

TEST(EditorOps, BendStoresOnlyThePointsInUse) {
    EditSong s;
    Bend b = bendOf({{0, 0}, {1000, 200}});
    // The operation must copy two points and zero the rest, so that equal bends are equal byte for
    // byte whatever the caller's array held.
    b.points[5] = NoteCurvePoint{700, 50};  // left over past the count
    ASSERT_EQ(setBend(s.editor, s.g0, &b), 0u);
    EntityRecord r = s.read(s.g0);
    EXPECT_EQ(r.bend.count, 2);
    EXPECT_EQ(r.bend.points[1].value, 200);
    EXPECT_EQ(r.bend.points[5].time, 0);
    // A bend with no points counts as no bend: the component goes, just as it does for a null
    // pointer.
    Bend none{};
    ASSERT_EQ(setBend(s.editor, s.g0, &none), 0u);
    r = s.read(s.g0);
    EXPECT_EQ(r.mask & kMaskBend, 0u);
    EXPECT_EQ(r.bend.points[1].value, 0);
}

TEST(EditorOps, OrnamentKeepsStepAndSpanOnlyWithTheirParts) {
    EditSong s;
    Ornament o{0, 0, 5, 0, 300, 0, 0};  // a step without a trill, a span without a strum
    // Step and span are dropped before anything is stored. Nothing remains then, so the call
    // succeeds without giving the note an ornament component.
    EXPECT_EQ(setOrnament(s.editor, s.g0, &o), 0u);
    EXPECT_EQ(s.read(s.g0).mask & kMaskOrnament, 0u);
    // With a tremolo there is something to store, but the leftover step 5 and span 300 must still
    // be written as 0.
    o.tremolo = 32;
    EXPECT_EQ(setOrnament(s.editor, s.g0, &o), 0u);
    EntityRecord r = s.read(s.g0);
    EXPECT_EQ(r.ornament.tremolo, 32);
    EXPECT_EQ(r.ornament.trillStep, 0);
    EXPECT_EQ(r.ornament.strumSpan, 0);
    // Now both parts are there, a trill with step 2 and a strum with span 240, so both numbers are
    // kept.
    o = Ornament{0, 16, 2, 1, 240, 0, 0};
    EXPECT_EQ(setOrnament(s.editor, s.g0, &o), 0u);
    r = s.read(s.g0);
    EXPECT_EQ(r.ornament.trillStep, 2);
    EXPECT_EQ(r.ornament.strumSpan, 240);
    EXPECT_EQ(setOrnament(s.editor, s.g0, nullptr), 0u);
    r = s.read(s.g0);
    EXPECT_EQ(r.mask & kMaskOrnament, 0u);
    EXPECT_EQ(r.ornament.strum, 0);
}

// Kind and number together identify a modifier: controllers 7 and 11 share kind 2 yet count as
// two. Setting a pair the note already has replaces it in its slot; a new pair needs a free slot.
TEST(EditorOps, ModifiersAreReplacedInPlaceAndLimitedToThree) {
    EditSong s;
    Modifier pitch = modifierOf(0, 0, {{0, 0}, {1000, 200}});
    Modifier level = modifierOf(1, 0, {{0, 100}});
    Modifier cc7 = modifierOf(2, 7, {{0, 64}});
    Modifier cc11 = modifierOf(2, 11, {{0, 10}});
    ASSERT_EQ(setModifier(s.editor, s.k0, 0, 0, &pitch), 0u);
    ASSERT_EQ(setModifier(s.editor, s.k0, 1, 0, &level), 0u);
    ASSERT_EQ(setModifier(s.editor, s.k0, 2, 7, &cc7), 0u);
    u32 steps = s.steps();
    // The three slots are taken, so a fourth pair is rejected by the rules and no step is
    // recorded.
    EXPECT_EQ(setModifier(s.editor, s.k0, 2, 11, &cc11), 2u);
    EXPECT_EQ(s.steps(), steps);

    Modifier louder = modifierOf(9, 9, {{0, 300}, {500, 200}});  // kind and number come from the call
    ASSERT_EQ(setModifier(s.editor, s.k0, 1, 0, &louder), 0u);
    EntityRecord r = s.read(s.k0);
    // Still three: the louder curve took over slot 1 and controller 7 stayed in slot 2.
    ASSERT_EQ(r.noteMods.count, 3);
    EXPECT_EQ(r.noteMods.modifiers[1].kind, 1);
    EXPECT_EQ(r.noteMods.modifiers[1].number, 0);
    EXPECT_EQ(r.noteMods.modifiers[1].pointCount, 2);
    EXPECT_EQ(r.noteMods.modifiers[1].points[0].value, 300);
    EXPECT_EQ(r.noteMods.modifiers[2].number, 7);

    // Removing the first one closes the gap. The level moves to slot 0, controller 7 to slot 1,
    // and slot 2 is zeroed so that no stale copy stays past the count.
    ASSERT_EQ(setModifier(s.editor, s.k0, 0, 0, nullptr), 0u);
    r = s.read(s.k0);
    ASSERT_EQ(r.noteMods.count, 2);
    EXPECT_EQ(r.noteMods.modifiers[0].kind, 1);
    EXPECT_EQ(r.noteMods.modifiers[2].kind, 0);
    EXPECT_EQ(r.noteMods.modifiers[2].pointCount, 0);
    ASSERT_EQ(setModifier(s.editor, s.k0, 1, 0, nullptr), 0u);
    ASSERT_EQ(setModifier(s.editor, s.k0, 2, 7, nullptr), 0u);
    // The component goes together with its last modifier.
    EXPECT_EQ(s.read(s.k0).mask & kMaskNoteMods, 0u);
}

// --- Lyrics, verses and chord names -------------------------------------------------------

TEST(EditorText, CutsFallBetweenCharacters) {
    struct Case {
        const char* text;
        // The most bytes that may be kept, without the closing zero. A cut inside a character
        // moves back to its start: "a" and eleven two-byte letters are 23 bytes, and a limit of 22
        // keeps 21 of them.
        u32 limit;
        const char* kept;
    } cases[] = {
        {"la", 22, "la"},
        {"abcdefghijklmnopqrstuvwxyz", 22, "abcdefghijklmnopqrstuv"},
        // "a" and eleven two-byte letters: byte 22 is the middle of the last one.
        {"a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 22,
         "a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        // Twelve two-byte letters in a chord name: eleven fit.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 23,
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        {nullptr, 22, ""},
    };
    for (const Case& c : cases) {
        char field[24];
        // Filled with a non-zero pattern, so the zeros checked below must come from copyCutText
        // and not from a clean buffer.
        std::memset(field, 0x55, sizeof field);
        u32 n = copyCutText(field, sizeof field, c.text, c.limit);
        EXPECT_STREQ(field, c.kept) << (c.text ? c.text : "(null)");
        EXPECT_EQ(n, std::strlen(c.kept));
        // The whole rest of the field must be zero, not just the byte after the text. Rows are
        // compared byte by byte, so leftovers would make equal texts look different.
        for (u32 i = n; i < sizeof field; ++i) EXPECT_EQ(field[i], 0) << "byte " << i;
    }
}

TEST(EditorText, LyricSetAndClear) {
    EditSong s;
    ASSERT_EQ(setLyric(s.editor, s.k0, "Hal", true), 0u);
    EntityRecord r = s.read(s.k0);
    EXPECT_STREQ(r.lyric.text, "Hal");
    EXPECT_EQ(r.lyric.hyphen, 1);
    bool hyphen = false;
    // Verse 0 is the lyric component itself, so reading or writing it goes to the same text that
    // setLyric stores.
    EXPECT_STREQ(verseText(r, 0, &hyphen), "Hal");
    EXPECT_TRUE(hyphen);
    // An empty text removes the lyric. Going through setVerse shows that verse 0 takes this path
    // too.
    ASSERT_EQ(setVerse(s.editor, s.k0, 0, "", false), 0u);
    r = s.read(s.k0);
    EXPECT_EQ(r.mask & kMaskLyric, 0u);
    EXPECT_EQ(r.lyric.text[0], 0);
}

TEST(EditorText, VersesComponentComesAndGoes) {
    EditSong s;
    ASSERT_EQ(setVerse(s.editor, s.k0, 3, "lo", true), 0u);
    EntityRecord r = s.read(s.k0);
    ASSERT_TRUE(r.mask & kMaskVerses);
    // Verse 3 is at index 2, as verse 0 lives in the lyric and the verses component starts with
    // verse 1.
    EXPECT_STREQ(r.verses.texts[2], "lo");
    EXPECT_EQ(r.verses.hyphens[2], 1);

    u32 steps = s.steps();
    // The same text and hyphen again is a success that writes nothing, so it must not cost the
    // user an extra undo.
    EXPECT_EQ(setVerse(s.editor, s.k0, 3, "lo", true), 0u);
    EXPECT_EQ(s.steps(), steps) << "an unchanged verse wrote a step";

    ASSERT_EQ(setVerse(s.editor, s.k0, 1, "", true), 0u);  // a hyphen on nothing is not kept
    EXPECT_EQ(s.steps(), steps);

    // Null clears a verse like an empty text does, and the hyphen passed with it is dropped. No
    // other verse is left, so the component goes as well.
    ASSERT_EQ(setVerse(s.editor, s.k0, 3, nullptr, true), 0u);
    r = s.read(s.k0);
    EXPECT_EQ(r.mask & kMaskVerses, 0u);
    EXPECT_EQ(r.verses.hyphens[2], 0);
    EXPECT_EQ(s.steps(), steps + 1);
}

TEST(EditorText, ChordSymbolsTakeTheirNameAndTick) {
    EditSong s;
    // An arbitrary non-null value, so a successful call must replace it and the refused call at
    // the end must clear it.
    Handle h = makeHandle(7, 7);
    ASSERT_EQ(addChord(s.editor, s.chordsClip, 1920, "Cmaj7#11/G", &h), 0u);
    EntityRecord r = s.read(h);
    EXPECT_EQ(r.mask, kMaskChord | kMaskChordClip);
    EXPECT_EQ(r.chord.tick, 1920);
    EXPECT_STREQ(r.chord.name, "Cmaj7#11/G");
    // The fixture's own chord symbol and the new one: the clip's chord list has to grow along with
    // the entity.
    EXPECT_EQ(s.doc.content(s.chordsClip)->chords.count, 2u);
    EXPECT_EQ(addChord(s.editor, s.chordsClip, -1, "C", &h), 3u);
    EXPECT_TRUE(isNull(h));
}

// --- Slurs ------------------------------------------------------------------------------

TEST(EditorSlurs, EarlierNoteComesFirst) {
    EditSong s;
    u32 id = 0;
    // The later note is given first. The editor sorts the ends by tick, so the row runs from g1 at
    // 480 to g2 at 960.
    ASSERT_EQ(addSlur(s.editor, s.g2, s.g1, kSlurDashed, kSlurBelow, &id), 0u);
    const Slur* row = s.slurRow(id);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->from == s.g1);
    EXPECT_TRUE(row->to == s.g2);
    EXPECT_EQ(row->contentId, s.guitarClip);
    EXPECT_EQ(row->kind, kSlurDashed);
    EXPECT_EQ(row->placement, kSlurBelow);
    // Preset to a non-zero id, so the 0 seen afterwards shows that a refused call clears the
    // output.
    u32 refused = 5;
    EXPECT_EQ(addSlur(s.editor, s.g1, s.g1, kSlurPlain, kSlurAuto, &refused), 3u);
    EXPECT_EQ(refused, 0u);
}

// The fixture's slur runs from the note at 0 to the note at 960.
TEST(EditorSlurs, NewSlurReplacesEqualAndCrossingOnesOfItsKind) {
    struct Case {
        const char* name;
        i64 fromTick;
        i64 toTick;
        u8 kind;
        // Whether the fixture's slur survives. It is replaced when the new slur of the same kind
        // has the same ends or only partly overlaps it: 480 to 1440 crosses 0 to 960. Slurs nested
        // in one another, or meeting only at tick 960, stay together, and a slur of another kind
        // is left alone.
        bool oldStays;
    } cases[] = {
        {"same notes", 0, 960, kSlurPlain, false},
        {"same notes reversed", 960, 0, kSlurPlain, false},
        {"inside", 0, 480, kSlurPlain, true},
        {"inside both ends", 480, 720, kSlurPlain, true},
        {"around", 0, 1440, kSlurPlain, true},
        {"crossing", 480, 1440, kSlurPlain, false},
        {"after", 960, 1440, kSlurPlain, true},
        {"same notes, other kind", 0, 960, kSlurPhrasing, true},
    };
    for (const Case& c : cases) {
        EditSong s;
        // These give the cases ends at 720 and 1440. They are added before the state is taken, so
        // undo has to return to a song that includes them.
        Handle extra[2] = {s.add(test::fretted(s.guitarClip, 720, 3, 2)), s.add(test::fretted(s.guitarClip, 1440, 3, 2))};
        // Finds a note by its start tick. The five guitar notes all start at different ticks, so
        // the match is unique; the notes of other clips are left out because some of them also
        // start at 0.
        auto at = [&](i64 tick) {
            for (Handle h : {s.g0, s.g1, s.g2, extra[0], extra[1]})
                if (s.read(h).noteBase.start == tick) return h;
            return kNullHandle;
        };
        std::string before = s.state();
        u32 id = 0;
        ASSERT_EQ(addSlur(s.editor, at(c.fromTick), at(c.toTick), c.kind, kSlurAuto, &id), 0u) << c.name;
        EXPECT_NE(s.slurRow(id), nullptr) << c.name;
        EXPECT_EQ(s.slurRow(s.slur0) != nullptr, c.oldStays) << c.name;
        EXPECT_EQ(s.doc.slurs.count, c.oldStays ? 2u : 1u) << c.name;
        EXPECT_STREQ(s.lastLabel(), c.kind == kSlurPhrasing ? "Phrasing Slur" : "Slur") << c.name;
        // One undo must both remove the new slur and restore the replaced one, so the two changes
        // have to share a step.
        EXPECT_TRUE(s.editor.undo());
        EXPECT_TRUE(s.state() == before) << c.name << ": undo did not bring the old slur back in place";
    }
}

TEST(EditorSlurs, DeletingASlurredNoteMovesTheEndInTheSameStep) {
    EditSong s;
    std::string before = s.state();
    // The slur loses its first note and its start moves on to g1, the next note it covers.
    ASSERT_EQ(deleteNote(s.editor, s.g0), 0u);
    EXPECT_EQ(s.steps(), 1u);
    const Slur* row = s.slurRow(s.slur0);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->from == s.g1);
    EXPECT_TRUE(row->to == s.g2);

    // Nothing is left between the two remaining ends: the slur goes too.
    ASSERT_EQ(deleteNote(s.editor, s.g2), 0u);
    EXPECT_EQ(s.steps(), 2u);
    EXPECT_EQ(s.slurRow(s.slur0), nullptr);

    EXPECT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.state() == before);
    // Two deletions made exactly two steps; a slur change recorded on its own would leave a third
    // one here.
    EXPECT_FALSE(s.editor.undo());
}

TEST(EditorSlurs, TouchingListsEndsAndNotesWithinTheSpan) {
    EditSong s;
    // Shares its end with the fixture's slur and starts at g1, so g1 lies inside the first slur
    // and at the edge of the second, while g0 touches only the first.
    u32 other = s.addSlurRow(s.g1, s.g2, kSlurPhrasing);
    struct Case {
        const char* name;
        std::vector<Handle> notes;
        // The list stops at this many ids and the count returned matches what was written. It must
        // not exceed the 8 places of the output array.
        u32 max;
        std::vector<u32> ids;
    } cases[] = {
        {"an end", {s.g0}, 8, {s.slur0}},
        {"ends of both", {s.g2}, 8, {s.slur0, other}},
        {"within the span", {s.g1}, 8, {s.slur0, other}},
        {"capped", {s.g1}, 1, {s.slur0}},
        {"another clip", {s.k0}, 8, {}},
        {"none", {}, 8, {}},
    };
    for (const Case& c : cases) {
        u32 out[8] = {};
        u32 n = slursTouching(s.doc, c.notes.data(), u32(c.notes.size()), out, c.max);
        EXPECT_EQ(std::vector<u32>(out, out + n), c.ids) << c.name;
    }
}

TEST(EditorSlurs, RemoveClearsLegatoMarksOnTheNoteBefore) {
    EditSong s;
    // Naming a note in the middle is enough: the slur from 0 to 960 covers g1 at 480, so the whole
    // slur goes.
    ASSERT_EQ(removeSlurs(s.editor, &s.g1, 1), 0u);  // the slur over it goes
    ASSERT_EQ(s.doc.slurs.count, 0u);
    // No slur now, but a hammer-on (with a let-ring beside it) on the note before.
    ASSERT_EQ(setArticulation(s.editor, s.g0, 1u | (1u << 6)), 0u);
    ASSERT_EQ(setArticulation(s.editor, s.g2, 2u), 0u);
    u32 steps = s.steps();
    // With no slur left, the call turns to the legato mark on the note before g1. Only that flag
    // goes: g0 had 1 and bit 6, and bit 6 must survive.
    ASSERT_EQ(removeSlurs(s.editor, &s.g1, 1), 0u);
    EXPECT_EQ(s.steps(), steps + 1);
    EXPECT_STREQ(s.lastLabel(), "Remove Slur");
    EntityRecord r = s.read(s.g0);
    EXPECT_EQ(r.articulations.flags, 1u << 6);
    EXPECT_EQ(s.read(s.g2).articulations.flags, 2u) << "the note after keeps its mark";

    // Here the mark is on the chosen note itself. It was the only flag, so the component goes too.
    ASSERT_EQ(removeSlurs(s.editor, &s.g2, 1), 0u);
    r = s.read(s.g2);
    EXPECT_EQ(r.mask & kMaskArticulations, 0u);
    // No slur and no mark is left, so the call has nothing to remove and reports a bad argument,
    // not a success.
    EXPECT_EQ(removeSlurs(s.editor, &s.g2, 1), 3u);
}

// --- Transactions, labels and undo ----------------------------------------------------------

TEST(EditorHistory, OperationsNestInTheCallersStep) {
    EditSong s;
    std::string before = s.state();
    // This opens the outer transaction. The operations that follow open and commit their own
    // inside it, and only the outermost commit makes an undo step, under the outer label.
    s.editor.history.begin("Outer");
    Handle h;
    ASSERT_EQ(addNote(s.editor, s.guitarClip, 1920, 240, 0, 3, 90, &h), 0u);
    ASSERT_EQ(setVelocity(s.editor, h, 30), 0u);
    ASSERT_EQ(addChord(s.editor, s.chordsClip, 1920, "D", nullptr), 0u);
    // The new slur from 480 to 1920 crosses the fixture's slur and replaces it, so the single undo
    // below also has to bring that one back.
    ASSERT_EQ(addSlur(s.editor, s.g1, h, kSlurPlain, kSlurAuto, nullptr), 0u);
    // Back at 1 means that each operation closed the level it had opened; a leftover level would
    // keep the commit from ending the step.
    EXPECT_EQ(s.editor.history.depth, 1u);
    s.editor.history.commit();
    ASSERT_EQ(s.steps(), 1u);
    EXPECT_STREQ(s.lastLabel(), "Outer");
    EXPECT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.state() == before);
}

TEST(EditorHistory, LabelsAreReadWhenTheStepOpens) {
    EditSong s;
    // The leading zero byte makes the translation start at offset 1, the offset stored in the
    // entry's form below.
    const char* texts = "\0Akkord hinzuf\xC3\xBCgen";
    L10nEntry entry{};
    entry.key = l10nKeyOf("Add Chord", nullptr);
    entry.source = l10nKeyOf("Add Chord", nullptr);
    // All plural forms are marked as absent first, then the one in use is filled in.
    for (u32& form : entry.forms) form = kL10nNoForm;
    entry.forms[kPluralOther] = 1;
    // The size counts the zero byte in front, the text and its closing zero, which is why 2 is
    // added to the length.
    L10nCatalogue catalogue{&entry, 1, texts, u32(std::strlen(texts + 1) + 2)};
    ASSERT_TRUE(l10nSetCurrent(1, &catalogue));
    u32 got = addChord(s.editor, s.chordsClip, 480, "F", nullptr);
    // The catalogue is a local that the global setting points to, so it is taken out before any
    // check that could end the test early.
    ASSERT_TRUE(l10nSetCurrent(0, nullptr));
    ASSERT_EQ(got, 0u);
    // Read after the language was switched back, so the label must have been fixed when the step
    // opened and not looked up on display.
    EXPECT_STREQ(s.lastLabel(), "Akkord hinzuf\xC3\xBCgen");
    ASSERT_EQ(addChord(s.editor, s.chordsClip, 960, "G", nullptr), 0u);
    EXPECT_STREQ(s.lastLabel(), "Add Chord");
}

// Mode starts at 99, so a 0 seen later was really passed by the editor.
struct HookCalls {
    int calls = 0;
    u32 mode = 99;
};

// Stands in for the undo without touching the song. The user value carries the address of the
// counter as an integer, and the true returned here is what undo hands back.
bool recordingHook(std::uintptr_t user, u32 mode) {
    HookCalls* calls = reinterpret_cast<HookCalls*>(user);
    ++calls->calls;
    calls->mode = mode;
    return true;
}

TEST(EditorHistory, UndoGoesThroughTheHookAndTheGate) {
    EditSong s;
    EXPECT_TRUE(s.editor.undoHook == nullptr);
    EXPECT_EQ(s.editor.undoUser, 0u);
    // With an empty history and no hook, undo answers false and does nothing.
    EXPECT_FALSE(s.editor.undo()) << "nothing to undo";
    ASSERT_EQ(moveNote(s.editor, s.g1, 600), 0u);

    HookCalls calls;
    s.editor.undoHook = recordingHook;
    s.editor.undoUser = reinterpret_cast<std::uintptr_t>(&calls);
    EXPECT_TRUE(s.editor.undo());
    EXPECT_EQ(calls.calls, 1);
    EXPECT_EQ(calls.mode, 0u);
    EXPECT_EQ(s.read(s.g1).noteBase.start, 600) << "the hook, not the history, undoes";

    Permissions viewer = permissionsFor(kRoleCanView);
    // The history only points at this local, so the pointer is cleared again below before the
    // local goes away.
    s.editor.history.permissions = &viewer;
    EXPECT_FALSE(s.editor.undo());
    // The count stays at 1: the permission check comes before the hook, so someone who may only
    // view cannot undo through it either.
    EXPECT_EQ(calls.calls, 1);
    s.editor.history.permissions = nullptr;
    s.editor.undoHook = nullptr;
    // The hook never consumed the step, so it is still there for the history, which now moves the
    // note from 600 back to 480.
    EXPECT_TRUE(s.editor.undo());
    EXPECT_EQ(s.read(s.g1).noteBase.start, 480);
}

TEST(EditorHistory, ResultNames) {
    EXPECT_STREQ(editResultName(kEditDone), "done");
    EXPECT_STREQ(editResultName(kEditNoEntity), "no such entity");
    EXPECT_STREQ(editResultName(kEditRejected), "rejected");
    EXPECT_STREQ(editResultName(kEditBadArgument), "bad argument");
    // 4 is the first value past the known codes and must give a fixed text, not read beyond the
    // names.
    EXPECT_STREQ(editResultName(4), "unknown");
}

// --- Memory ----------------------------------------------------------------------------------

TEST(EditorMemory, EverythingIsGivenBack) {
    // Created before the song and checked after the inner block has destroyed it, so all that the
    // song and editor took must have been returned by then.
    test::LiveCheck live;
    {
        EditSong s;
        // Each round adds a note and then a lyric, 80 operations in all. At i = 8 the new note
        // lands on the tick and string of g1 and is still accepted.
        for (int i = 0; i < 40; ++i) {
            Handle h;
            ASSERT_EQ(addNote(s.editor, s.guitarClip, 60 * i, 60, u8(i % 6), i % 12, 90, &h), 0u);
            ASSERT_EQ(setLyric(s.editor, h, "ah", false), 0u);
        }
        ASSERT_EQ(addChord(s.editor, s.chordsClip, 480, "Bb", nullptr), 0u);
        ASSERT_EQ(addSlur(s.editor, s.g1, s.g2, kSlurPhrasing, kSlurAuto, nullptr), 0u);
        ASSERT_EQ(deleteNote(s.editor, s.g0), 0u);
        // Ten undos leave many steps still recorded, so the editor is destroyed with both undone
        // and remaining edits behind it.
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(s.editor.undo());
    }
    live.expectNoLeak();

    // An editor that was never set up, only zeroed, must accept destroy as well.
    Editor zeroed{};
    zeroed.destroy();
}

}  // namespace
}  // namespace vx
