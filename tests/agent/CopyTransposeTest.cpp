/*
 * Runs copy_bars and transpose ops on a SmallSong and checks three things: the words of the
 * report, the notes heard afterwards, and the document hash. Ops go in as JSON through song.run,
 * which refreshes song.report, so the applied and refused counts belong to the latest run. The
 * hash taken before an op is the measure of undo and of refusal: after either it must be back or
 * unchanged. Tests that build extra material first clear the edit history, so that the op's own
 * step is what undo finds. A few tests call the helpers beneath the ops directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/agent/Arrange.h"
#include "core/agent/NoteCopy.h"
#include "core/edit/ChordChart.h"
#include "tests/agent/SmallSong.h"

namespace vx {
namespace {

using test::kBarTicks;
using test::SmallSong;

// Every placement a voice sounds, as "bar.tick:pitch" (bars shown from 1,
// ticks inside the bar), earliest first: what reading the bars back shows.
std::string heard(const Document& doc, u32 voiceId) {
    // Reads placements rather than stored notes, so one note in a repeated or linked clip shows up
    // once per pass. The window runs from tick 0 to 2^36, which is more than 17 million bars of
    // 3840 ticks and so covers these songs whole.
    Array<PlacedNote> notes;
    notes.init(nullptr);
    voiceNotes(doc, voiceId, 0, i64(1) << 36, notes);
    std::string out;
    for (const PlacedNote& n : notes) {
        EntityRecord r{};
        if (!readNote(doc, n.note, &r)) continue;
        if (!out.empty()) out += " ";
        // Tick 4320 gives 4320 / 3840 + 1 = bar 2 and a remainder of 480, written "2.480". The
        // division holds because these songs stay in bars of kBarTicks.
        out += std::to_string(n.tick / kBarTicks + 1) + "." + std::to_string(n.tick % kBarTicks) + ":" +
               std::to_string(r.noteBase.pitch);
    }
    notes.release();
    return out;
}

// The op runs, and undoing it gives back the very song it ran on.
void expectUndoes(SmallSong& song, const std::string& ops, const char* words) {
    // Pass a list with exactly one op: the count must be 1 and a single undo must bring the hash
    // back. The song ends as it began, so calls can follow each other on the same song. A failed
    // ASSERT leaves this helper but not the test that called it.
    const u64 before = song.doc.hash();
    const std::string text = song.run(ops);
    EXPECT_NE(text.find(words), std::string::npos) << ops << "\n" << text;
    EXPECT_EQ(song.report.applied, 1u) << text;
    ASSERT_TRUE(song.editor.undo()) << ops;
    EXPECT_EQ(song.doc.hash(), before) << ops;
}

TEST(CopyBars, CopiesNotesAndUndoes) {
    SmallSong song;
    // Bar 1 of the guitar's clip (bars 1-4) holds two notes; bar 7 has no
    // clip, so the copy makes one there.
    const std::string before = heard(song.doc, song.guitarVoice);
    std::string text = song.run(R"([{"op":"copy_bars","select":{"track":"t1","bars":"1"},"to_bar":7}])");
    // The guitar's notes sit at ticks 0 and 960 of bar 1, so their copies must be heard at 7.0 and
    // 7.960.
    EXPECT_NE(text.find("2 notes copied to bar 7"), std::string::npos) << text;
    const std::string after = heard(song.doc, song.guitarVoice);
    // heard() lists by time and bar 7 comes after the source, so the old text must still be the
    // start of the new one. This shows that the copy left its source alone.
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_NE(after.find("7.0:"), std::string::npos) << after;
    EXPECT_NE(after.find("7.960:"), std::string::npos) << after;
    // Takes back the first copy, so the calls below start from the song as it was built.
    ASSERT_TRUE(song.editor.undo());
    // The same op with other spellings: the track by name instead of alias, and "to" in place of
    // "to_bar". The next call leaves the bar out, which keeps the same bars and changes the track.
    expectUndoes(song, R"([{"op":"copy_bars","select":{"track":"Guitar","bars":"1"},"to":3}])", "copied to bar 3");
    expectUndoes(song, R"([{"op":"copy_bars","select":{"track":"Guitar","bars":"1"},"to_track":"Piano"}])",
                 "converted between instruments");
}

TEST(CopyBars, FollowsLinkedAndRepeatingClips) {
    SmallSong song;
    // Bar 1 of the piano is a one-bar content played twice by a repeat
    // (span 2 bars) and once more through a linked copy at bar 3.
    ASSERT_EQ(deleteClip(song.editor, song.keysInst), kEditDone);
    u32 inst = 0, linked = 0;
    ASSERT_EQ(addClip(song.editor, song.keysVoice, 0, kBarTicks, &inst), kEditDone);
    ASSERT_EQ(addKeyNote(song.editor, song.doc.instance(inst)->contentId, 480, 480, 64, 100, nullptr), kEditDone);
    // The content is one bar long, so a span of two bars plays the note at tick 480 twice: 1.480
    // and 2.480. The linked copy takes over that span, hence 3.480 and 4.480.
    ASSERT_EQ(setClipSpan(song.editor, inst, 2 * kBarTicks), kEditDone);
    ASSERT_EQ(duplicateClip(song.editor, inst, 2 * kBarTicks, true, &linked), kEditDone);
    ASSERT_EQ(heard(song.doc, song.keysVoice), "1.480:64 2.480:64 3.480:64 4.480:64");
    song.editor.history.clear();

    const u64 hash = song.doc.hash();
    // Three bars are picked and each plays one pass of the same stored note. The copy must
    // therefore make three notes, one for each placement, and not one for the single note in the
    // content.
    std::string text = song.run(R"([{"op":"copy_bars","select":{"track":"Piano","bars":"1-3"},"to_bar":9}])");
    EXPECT_NE(text.find("3 notes copied to bars 9-11"), std::string::npos) << text;
    EXPECT_EQ(heard(song.doc, song.keysVoice),
              "1.480:64 2.480:64 3.480:64 4.480:64 9.480:64 10.480:64 11.480:64");
    ASSERT_TRUE(song.editor.undo());
    EXPECT_EQ(song.doc.hash(), hash);

    // Onto bars that already play the repeat: those bars are made the
    // track's own first, so the source's other passes keep their note.
    text = song.run(R"([{"op":"copy_bars","select":{"track":"Piano","bars":"1"},"to_bar":4}])");
    EXPECT_EQ(song.report.applied, 1u) << text;
    // The copied note equals the one bar 4 already played, so the heard text doesn't change. The
    // applied count above and the span below are what show that the op ran and left the source
    // clip's repeat whole.
    EXPECT_EQ(heard(song.doc, song.keysVoice), "1.480:64 2.480:64 3.480:64 4.480:64");
    EXPECT_EQ(song.doc.instance(inst)->span, 2 * kBarTicks);
}

TEST(CopyBars, LinkedCopies) {
    SmallSong song;
    // The piano's clip covers bars 1-2 alone: a linked copy shares it.
    std::string text = song.run(R"([{"op":"copy_bars","select":{"track":"Piano","bars":"1-2"},"to_bar":5,"linked":true}])");
    EXPECT_NE(text.find("1 clip linked into bars 5-6"), std::string::npos) << text;
    EXPECT_EQ(song.report.structural, 1u);
    // The count takes in the clip itself: the original at bar 1 and the linked one at bar 5 make
    // 2.
    EXPECT_EQ(linkedInstanceCount(song.doc, song.keysInst), 2u);
    ASSERT_TRUE(song.editor.undo());
    // Bar 1 alone cuts the clip: the copy falls back to notes and says so.
    expectUndoes(song, R"([{"op":"copy_bars","select":{"track":"Piano","bars":"1"},"to_bar":5,"mode":"linked"}])",
                 "(as notes, not linked");
    // A linked copy onto the guitar's own clip (bars 1-4) can't overlap it.
    expectUndoes(song, R"([{"op":"copy_bars","select":{"track":"Guitar","bars":"1-4"},"to_bar":3,"linked":true}])",
                 "(as notes, not linked");
}

TEST(CopyBars, ReplaceOrMerge) {
    SmallSong song;
    // A note already in bar 2 of the piano.
    Handle there{};
    // The piano's clip starts at tick 0 and spans two bars, so content tick 3840 + 1920 is the
    // middle of bar 2, heard as 2.1920.
    ASSERT_EQ(addKeyNote(song.editor, song.keysContent, kBarTicks + 1920, 480, 72, 100, &there), kEditDone);
    song.editor.history.clear();
    song.run(R"([{"op":"copy_bars","select":{"track":"Piano","bars":"1"},"to_bar":2,"mode":"merge"}])");
    EXPECT_EQ(heard(song.doc, song.keysVoice), "1.0:60 2.0:60 2.1920:72");
    // Brings pitch 72 back and removes the merged note. The next run needs both, as it shows that
    // without a mode the copy clears bar 2 before it writes there.
    ASSERT_TRUE(song.editor.undo());
    song.run(R"([{"op":"copy_bars","select":{"track":"Piano","bars":"1"},"to_bar":2}])");
    EXPECT_EQ(heard(song.doc, song.keysVoice), "1.0:60 2.0:60");
}

TEST(CopyBars, Refusals) {
    SmallSong song;
    struct Case {
        const char* op;
        const char* error;
    };
    // The expected texts are parts of the message, found anywhere in the report. The cases cover a
    // missing or malformed target, bar 0, a copy onto its own source by bar or by track, two
    // source tracks for one target, drums to pitches and an unknown track.
    static const Case kCases[] = {
        {R"({"op":"copy_bars","select":{"track":"t1","bars":"1"}})",
         "to_bar (the bar the copy starts at) and/or to_track (another track, the same bars)"},
        {R"({"op":"copy_bars","select":{"track":"t1","bars":"1"},"to_bar":"x"})", "to_bar (the bar"},
        {R"({"op":"copy_bars","select":{"track":"t1","bars":"1"},"to_bar":0})", "to_bar 0 isn't a bar"},
        {R"({"op":"copy_bars","select":{"track":"t1","bars":"1"},"to_bar":1})",
         "the copy would land on the notes it copies: give to_bar elsewhere, or to_track"},
        {R"({"op":"copy_bars","select":{"track":"t1","bars":"1"},"to_track":"t1"})", "the copy would land on"},
        {R"({"op":"copy_bars","select":{"tracks":["t1","t2"],"bars":"1"},"to_track":"t2"})",
         "to_track takes one track's notes (the selector picks 2 tracks')"},
        {R"({"op":"copy_bars","select":{"track":"t3","bars":"1"},"to_track":"t2"})",
         "drums to a pitched track: drums copy only to drums"},
        {R"({"op":"copy_bars","select":{"track":"t1","bars":"1"},"to_track":"nope"})", "to_track: no track"},
    };
    for (const Case& c : kCases) {
        // All cases share one song, which works because each refusal must leave the hash as it
        // was. A case that changed something would fail here and also upset the cases after it.
        const u64 hash = song.doc.hash();
        const std::string text = song.run(std::string("[") + c.op + "]");
        EXPECT_EQ(song.report.refused, 1u) << c.op << "\n" << text;
        EXPECT_NE(text.find(c.error), std::string::npos) << c.op << "\n" << text;
        EXPECT_EQ(song.doc.hash(), hash) << c.op;
    }
}

TEST(CopyBars, PlacedOfAndPasteClip) {
    SmallSong song;
    // The handles are given out of time order on purpose: their ticks are 960, 0 and 0. placedOf
    // must sort them, which puts g1 last.
    Handle list[] = {song.g1, song.k0, song.g0};
    Array<PickedNote> placed;
    placed.init(nullptr);
    placedOf(song.doc, list, 3, placed);
    // ASSERT rather than EXPECT, as the lines below index up to placed[2].
    ASSERT_EQ(placed.count, 3u);
    EXPECT_EQ(placed[0].tick, 0);
    EXPECT_EQ(placed[2].note, song.g1);  // by tick: 0, 0, 960
    placed.release();
    PasteVoice pv{&song.doc, song.keysVoice};
    // A clip's end is exclusive. The piano's covers ticks 0 to 7679, so 7679 finds it and 7680,
    // the first tick of bar 3, finds nothing.
    EXPECT_EQ(clipAtForPaste(&pv, 1, 2 * kBarTicks - 1), song.doc.instance(song.keysInst));
    EXPECT_EQ(clipAtForPaste(&pv, 1, 2 * kBarTicks), nullptr);
}

// --- Pitches ---------------------------------------------------------------------------

TEST(Transpose, DiatonicMoves) {
    struct Case {
        // Pitches are MIDI numbers with 60 as C4; the tonic is a pitch class counted from C, so 0
        // is C and 9 is A.
        int pitch, tonic;
        bool minor;
        int steps, want;
    };
    // A pitch outside the scale keeps its distance from the scale note below. In C, 66 lies one
    // above F (65); two steps up from F is A (69), and adding the one back gives 70. Seven steps
    // make an octave, 60 to 72.
    static const Case kCases[] = {
        {64, 0, false, 2, 67},   // E4 a third up in C: G4
        {66, 0, false, 2, 70},   // F#4 counts as F: A#4
        {60, 0, false, -1, 59},  // C4 a step down: B3
        {60, 0, false, 7, 72},   // an octave of steps
        {57, 9, true, 2, 60},    // A3 in A minor: C4
        {60, 0, false, 0, 60},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(diatonicMove(c.pitch, c.tonic, c.minor, c.steps), c.want) << c.pitch << " " << c.steps;
}

TEST(Transpose, AmountsAndRefusals) {
    struct Case {
        const char* op;
        const char* words;
        int pianoPitch;  // after the op; 0: refused
    };
    // The piano note starts at 60. "Am" from an unset key, taken as C, moves it down three
    // semitones to 57, and "F#" moves it up six to 66. -24 is still accepted (60 to 36) while 30
    // is refused. Zero differs by unit: 0 semitones is refused as already there, but 0 steps
    // counts as an op that moves nothing.
    static const Case kCases[] = {
        {R"({"op":"transpose","semitones":2})", "the whole song +2 semitones", 62},
        {R"({"op":"transpose","to_key":"Am"})", "from C (no key signature set", 57},
        {R"({"op":"transpose","key":"F#"})", "+6 semitones", 66},
        {R"({"op":"transpose","steps":2,"select":{"track":"Piano"}})", "+2 scale steps in the key in force", 64},
        {R"({"op":"transpose","steps":0})", "0 scale steps", 60},
        {R"({"op":"transpose","steps":-1,"select":{"track":"Piano"}})", "-1 scale step in", 59},
        {R"({"op":"transpose","semitones":-12,"select":{"track":"Piano"}})", "the key signature stays", 48},
        {R"({"op":"transpose","semitones":0})", "already there: 0 semitones", 0},
        {R"({"op":"transpose","to_key":"C"})", "already there: 0 semitones", 0},
        {R"({"op":"transpose","semitones":2,"steps":1})", "one of semitones", 0},
        {R"({"op":"transpose"})", "one of semitones", 0},
        {R"({"op":"transpose","semitones":30})", "semitones 25: -24 to 24", 0},
        {R"({"op":"transpose","to_key":"H#"})", "to_key \"H#\" isn't a key", 0},
        {R"({"op":"transpose","semitones":1,"frets":"up"})", "frets: keep", 0},
        {R"({"op":"transpose","semitones":1,"select":{"track":"Drums"}})", "only drum hits", 0},
        {R"({"op":"transpose","semitones":-24,"select":{"track":"Piano"}})", "semitones", 36},
    };
    for (const Case& c : kCases) {
        // A new song for each case, since many of them move notes and the expected pitches count
        // from 60.
        SmallSong song;
        const u64 hash = song.doc.hash();
        const std::string text = song.run(std::string("[") + c.op + "]");
        EXPECT_NE(text.find(c.words), std::string::npos) << c.op << "\n" << text;
        EntityRecord r{};
        ASSERT_TRUE(readNote(song.doc, song.k0, &r));
        // 0 can mark a refusal because no accepted case ends on pitch 0. A refusal has to be
        // counted and must leave the hash alone.
        if (c.pianoPitch == 0) {
            EXPECT_EQ(song.report.refused, 1u) << c.op;
            EXPECT_EQ(song.doc.hash(), hash) << c.op;
            continue;
        }
        EXPECT_EQ(int(r.noteBase.pitch), c.pianoPitch) << c.op << "\n" << text;
        if (song.doc.hash() == hash) continue;  // moved nothing: no step to undo
        ASSERT_TRUE(song.editor.undo());
        EXPECT_EQ(song.doc.hash(), hash) << c.op;
    }
}

TEST(Transpose, ChordsTrackFollowsBarsOnly) {
    SmallSong song;
    ASSERT_EQ(setSongChord(song.editor, 0, "Am", nullptr), kEditDone);
    // Chord one sits in bar 1 and chord two at the start of bar 5, outside the bars 1-2 selected
    // below.
    ASSERT_EQ(setSongChord(song.editor, 4 * kBarTicks, "F", nullptr), kEditDone);
    song.editor.history.clear();
    // Gives the name of the chord found for a tick, or "-" when there is none, so a missing chord
    // fails as a plain text mismatch.
    auto chordAt = [&](i64 tick) {
        EntityRecord r{};
        Handle h = songChordAt(song.doc, tick);
        if (isNull(h)) return std::string("-");
        song.doc.entities.read(h, &r);
        return std::string(r.chord.name);
    };
    // Bars are selected without a track, so the chords there move along with the notes: Am up two
    // semitones is Bm, while F in bar 5 stays.
    std::string text = song.run(R"([{"op":"transpose","semitones":2,"select":{"bars":"1-2"}}])");
    EXPECT_NE(text.find("the Chords track's 1 chord there renamed"), std::string::npos) << text;
    EXPECT_EQ(chordAt(0), "Bm");
    EXPECT_EQ(chordAt(4 * kBarTicks), "F");
    ASSERT_TRUE(song.editor.undo());
    // Naming a track limits the op to its notes. The chord name must stay and the report must not
    // speak of renaming.
    text = song.run(R"([{"op":"transpose","semitones":2,"select":{"track":"Piano","bars":"1-2"}}])");
    EXPECT_EQ(text.find("renamed"), std::string::npos) << text;
    EXPECT_EQ(chordAt(0), "Am");
}

}  // namespace
}  // namespace vx
