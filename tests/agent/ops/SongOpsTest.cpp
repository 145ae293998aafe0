/*
 * Feeds JSON op lists to a small four-bar song and checks the report text, the state of the
 * document and whether undo restores its hash. The table tests hand their rows to checkOps, which
 * builds a song per row, runs it and then unwinds the history. The single tests look into notes,
 * clips and tracks themselves, since a right report doesn't prove a right edit. Where edit calls
 * arrange the song first, the history is cleared before an op that is to be undone, so undo goes
 * back to that arrangement and not past it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/agent/ops/AgentOps.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "tests/agent/SmallSong.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// text is the whole report: one newline-ended line per op, numbered from 1 by place in the list,
// so two ops expect two lines.
struct OpCase {
    const char* ops;
    const char* text;
};

// Runs each op list on a fresh small song, compares the report text, then
// takes every applied op back: the song must hash as it did before.
void checkOps(const OpCase* cases, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        const OpCase& c = cases[i];
        // A new song per row starts the ids over: notes #1 to #4 and tracks t1 to t3 are there
        // already, and the first track added is t4. Rows don't depend on each other.
        test::SmallSong song;
        u64 before = song.doc.hash();
        std::string text = song.run(c.ops);
        EXPECT_EQ(text, c.text) << c.ops;
        EXPECT_LE(song.steps(), song.report.applied) << c.ops;  // an op that changes nothing leaves no step
        while (song.steps() > 0) ASSERT_TRUE(song.editor.undo()) << c.ops;
        // For a refused op there should be nothing to undo, so this also checks that a refusal
        // left the document as it was.
        EXPECT_EQ(song.doc.hash(), before) << c.ops;
    }
}

// #1 and #2 are the guitar notes, #3 is pitched but not on strings and #4 is a drum hit. So string
// and fret are refused on #3, pitch and semitones on #4. An id whose note was deleted ("no longer
// exists") is told apart from one that was never given, such as #0 or #9999.
TEST(SongOps, NoteOps) {
    // The guitar clip is 4 bars of 3840 ticks, so it holds 0 to 15359 and a move by 99999 leaves
    // it. #1 sits at fret 5; 30 semitones up would be fret 35, past 24. With 1e300 the number is
    // refused, yet the op goes on to test the move, so two reasons are joined by a dot.
    static const OpCase kCases[] = {
        {R"([{"op":"set","notes":["#1"],"velocity":64}])", "op 1 (set): ok · 1 notes\n"},
        {R"([{"op":"set","notes":["#1","#2"],"length":"e","add":["pm","x"]}])", "op 1 (set): ok · 2 notes\n"},
        {R"([{"op":"set","notes":["#1"],"string":2,"fret":5}])", "op 1 (set): ok · 1 notes\n"},
        {R"([{"op":"set","notes":["#3"],"pitch":"D4"}])", "op 1 (set): ok · 1 notes\n"},
        {R"([{"op":"set","notes":["#1"],"string":7}])", "op 1 (set): refused · string 7 on a 6-string track\n"},
        {R"([{"op":"set","notes":["#3"],"string":1}])", "op 1 (set): refused · #3 isn't on strings\n"},
        {R"([{"op":"set","notes":["#3"],"fret":1}])", "op 1 (set): refused · #3 has no fret (not on strings)\n"},
        {R"([{"op":"set","notes":["#4"],"pitch":"C4"}])", "op 1 (set): refused · #4 is a drum hit\n"},
        {R"([{"op":"set","notes":["#1"],"pitch":"C44"}])", "op 1 (set): refused · \"C44\" isn't a pitch\n"},
        {R"([{"op":"set","notes":["#1"],"velocity":0}])", "op 1 (set): refused · velocity 0: 1 to 127\n"},
        {R"([{"op":"set","notes":["#1"],"length":"y"}])", "op 1 (set): refused · \"y\" isn't a duration\n"},
        {R"([{"op":"set","notes":["#1"],"add":["zz"]}])", "op 1 (set): refused · unknown mark \"zz\"\n"},
        {R"([{"op":"set","notes":["#0"]}])", "op 1 (set): refused · #0 was never given: read the bars with ids first\n"},
        {R"([{"op":"set","notes":["41"]}])", "op 1 (set): refused · \"41\" isn't a note's id (#41)\n"},
        {R"([{"op":"set","notes":["#9999"]}])",
         "op 1 (set): refused · #9999 was never given: read the bars with ids first\n"},
        {R"([{"op":"set","notes":[]}])", "op 1 (set): refused · \"notes\": the ids to change\n"},
        {R"([{"op":"delete","notes":["#2"]},{"op":"set","notes":["#2"],"velocity":3}])",
         "op 1 (delete): ok · 1 notes deleted\nop 2 (set): refused · #2 no longer exists\n"},
        {R"([{"op":"delete","track":"t1","bars":"1-"}])", "op 1 (delete): ok · 2 notes deleted\n"},
        {R"([{"op":"delete","track":"t9","bars":"1"}])", "op 1 (delete): refused · no track \"t9\" (tracks: t1-t3)\n"},
        {R"([{"op":"delete","track":"t1","bars":"x"}])",
         "op 1 (delete): refused · \"x\" isn't a bar range (for example 13-20, or one bar: 13)\n"},
        {R"([{"op":"delete"}])", "op 1 (delete): refused · \"notes\" or a track and bars (tracks: t1-t3)\n"},
        {R"([{"op":"move","notes":["#1"],"beats":0.5,"semitones":2}])", "op 1 (move): ok · 1 notes\n"},
        {R"([{"op":"move","notes":["#3"],"semitones":-61}])", "op 1 (move): refused · #3 would leave the keyboard\n"},
        {R"([{"op":"move","notes":["#4"],"semitones":1}])",
         "op 1 (move): refused · #4 is a drum hit: it has no pitch\n"},
        {R"([{"op":"move","notes":["#1"],"ticks":99999}])",
         "op 1 (move): refused · #1 would leave its clip (it holds ticks 0-15359)\n"},
        {R"([{"op":"move","notes":["#1"],"semitones":30}])",
         "op 1 (move): refused · #1: fret 35 past this neck (0 to 24)\n"},
        {R"([{"op":"move","notes":["#1"],"ticks":1e300}])",
         "op 1 (move): refused · ticks: an integer from -9007199254740991 to 9007199254740991 (got 1e300) · #1 would leave its clip (it holds ticks "
         "0-15359)\n"},
        {R"([{"op":"move","notes":"#1"}])", "op 1 (move): refused · \"notes\": the ids to move\n"},
    };
    checkOps(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(SongOps, TrackOps) {
    // The ops' own words without the instrument names another family installs
    // process-wide once any song registers its tools.
    const AgentInstrumentHook installed = agentInstrumentHook();
    // An empty hook is what makes the refusals end in "(none in this build)", which two rows
    // compare word for word. The installed hook has to be read before this call replaces it.
    agentSetInstrumentHook(AgentInstrumentHook{});
    // pan runs from -64 to 63, so 64 is one too many; L40, r20 and C are other ways to write it.
    // left_hand must name voices the track has: t2 has one voice, so v3 fails, while [] is taken.
    // An instrument that isn't a string, such as 7, is quoted as empty in the refusal.
    static const OpCase kCases[] = {
        {R"([{"op":"add_track","name":"Rhythm","instrument":"Drop D"}])", "op 1 (add_track): ok · t4 \"Rhythm\"\n"},
        {R"([{"op":"add_track","name":"Kit","instrument":"percussion"},{"op":"add_track","name":"Keys","instrument":"organ"}])",
         "op 1 (add_track): ok · t4 \"Kit\"\nop 2 (add_track): ok · t5 \"Keys\"\n"},
        {R"([{"op":"add_track","name":"","instrument":"bass"}])", "op 1 (add_track): refused · \"name\": the track's name\n"},
        {R"([{"op":"add_track","name":"N","instrument":7}])",
         "op 1 (add_track): refused · instrument \"\": a tuning (guitar, drop d, drop c, half step down, d "
         "standard, 7-string, 8-string, baritone, bass, bass 5), keys, kit, or an instrument: (none in this build)\n"},
        {R"([{"op":"add_track","name":"K","instrument":"kazoo"}])",
         "op 1 (add_track): refused · instrument \"kazoo\": a tuning (guitar, drop d, drop c, half step down, d "
         "standard, 7-string, 8-string, baritone, bass, bass 5), keys, kit, or an instrument: (none in this build)\n"},
        {R"([{"op":"make_unique","track":"t1","bars":"1-2"}])",
         "op 1 (make_unique): ok · t1's clips in bars 1-2 were already their own\n"},
        {R"([{"op":"make_unique","track":"t1","bars":"1","voice":2}])",
         "op 1 (make_unique): refused · voice 2: t1 has 1 voice\n"},
        {R"([{"op":"set_track","track":"Guitar","name":"Lead","capo":2,"volume":90,"pan":"L40"}])",
         "op 1 (set_track): ok · volume 90 · pan L40\n"},
        {R"([{"op":"set_track","track":"t2","pan":-3.4,"left_hand":["v1"]}])", "op 1 (set_track): refused · pan: an integer (got -3.4) (describe_ops [\"set_track\"] says what each "
         "takes)\n"},
        {R"([{"op":"set_track","track":"t2","pan":"C","left_hand":[]}])", "op 1 (set_track): ok · pan C\n"},
        {R"([{"op":"set_track","track":"t1","pan":"r20"}])", "op 1 (set_track): ok · pan R20\n"},
        {R"([{"op":"set_track","track":"t1","pan":64}])",
         "op 1 (set_track): refused · pan: -64 (left) to 63 (right), 0 centre, or as read_mix says it (\"L40\", "
         "\"R20\", \"C\")\n"},
        {R"([{"op":"set_track","track":"t2","capo":1}])", "op 1 (set_track): refused · a capo is for strings\n"},
        {R"([{"op":"set_track","track":"t1","capo":13}])", "op 1 (set_track): refused · capo 13: 0 to 12\n"},
        {R"([{"op":"set_track","track":"t1","volume":"loud"}])",
         "op 1 (set_track): refused · volume: 0-127 (100 is unity, 0 dB; read_mix says each track's)\n"},
        {R"([{"op":"set_track","track":"t1","left_hand":"v1"}])",
         "op 1 (set_track): refused · left_hand is a keys track's\n"},
        {R"([{"op":"set_track","track":"t2","left_hand":"v3"}])",
         "op 1 (set_track): refused · left_hand: the voices the left hand plays (\"v2\", [\"v2\"]; t2 has 1 voice; [] "
         "splits at middle C)\n"},
    };
    checkOps(kCases, sizeof kCases / sizeof kCases[0]);
    // A failed ASSERT inside checkOps returns from checkOps and not from this test, so the hook is
    // put back even then.
    agentSetInstrumentHook(installed);
}

// to_bar is where the new tempo is reached, so a ramp from bar 1 to to_bar 3 slopes through bars
// 1-2 and holds from bar 3; to_bar must come after bar. With "ramp" and no target it heads for the
// next tempo change, and holds if there is none. A missing bpm counts as 0 and fails the 20 to 400
// range.
TEST(SongOps, SongOps) {
    // insert_bars puts bars before an existing one, so in a song of 4 bars "at" 5 is refused just
    // as 40 is, while 2 bars before bar 2 give 4 + 2 = 6. In the meter row, 1e300 shows up as
    // 9000000000000000 in the second reason: the op went on with a bounded number.
    static const OpCase kCases[] = {
        {R"([{"op":"tempo","bar":2,"bpm":90,"ramp":true}])", "op 1 (tempo): ok · no later tempo change to ramp to: it holds (give to_bar and to_bpm)\n"},
        {R"([{"op":"tempo","bar":3,"bpm":100},{"op":"tempo","bar":1,"ramp":true}])",
         "op 1 (tempo): ok\nop 2 (tempo): ok · 120 → 100 bpm by bar 3\n"},
        {R"([{"op":"tempo","bar":2,"bpm":140},{"op":"tempo","bar":1,"bpm":120,"to_bar":3,"to_bpm":72}])",
         "op 1 (tempo): ok\nop 2 (tempo): ok · 120 → 72 bpm over bars 1-2 (a ritardando), held from bar 3\n"},
        {R"([{"op":"tempo","bar":2,"to_bar":2,"to_bpm":72}])", "op 1 (tempo): refused · to_bar 2: after bar 2\n"},
        {R"([{"op":"tempo","bar":2,"to_bpm":72}])",
         "op 1 (tempo): refused · to_bar: the bar the ramp arrives at to_bpm (a ritardando into bar 33: \"bar\": 29, "
         "\"to_bar\": 33, \"to_bpm\": 72)\n"},
        {R"([{"op":"tempo","bar":2,"to_bar":3,"to_bpm":500}])", "op 1 (tempo): refused · to_bpm 500: 20 to 400\n"},
        {R"([{"op":"tempo","bar":2}])", "op 1 (tempo): refused · bpm 0: 20 to 400\n"},
        {R"([{"op":"tempo","bar":0,"bpm":90}])", "op 1 (tempo): refused · bar 0 isn't a bar\n"},
        {R"([{"op":"meter","bar":2,"n":3,"d":4}])", "op 1 (meter): ok\n"},
        {R"([{"op":"meter","bar":2,"n":5,"d":3}])", "op 1 (meter): refused · 5/3 isn't a time signature\n"},
        {R"([{"op":"meter","bar":2,"n":-5,"d":1e300}])", "op 1 (meter): refused · d: an integer from -9007199254740991 to 9007199254740991 (got 1e300) · -5/9000000000000000 isn't a time "
         "signature\n"},
        {R"([{"op":"key","bar":1,"key":"F#m"}])", "op 1 (key): ok\n"},
        {R"([{"op":"key","bar":1,"key":"H"}])", "op 1 (key): refused · \"H\" isn't a key (E, F#m, Bb, C minor)\n"},
        {R"([{"op":"marker","bar":3,"name":"Chorus"}])", "op 1 (marker): ok\n"},
        {R"([{"op":"marker","bar":3,"name":"Chorus"},{"op":"marker","bar":3,"name":"Again"}])",
         "op 1 (marker): ok\nop 2 (marker): refused · a marker can't go there\n"},
        {R"([{"op":"marker","bar":3,"name":""}])", "op 1 (marker): refused · \"name\": the section's name\n"},
        {R"([{"op":"chords","bar":1,"text":"| Am7 . D7 . | G |"}])", "op 1 (chords): ok · 2 bars\n"},
        {R"([{"op":"chords","bar":1,"text":"| 13 | A9 |"}])",
         "op 1 (chords): refused · bar 1 of the text: \"13\" is a number, not a chord. The text has no bar numbers "
         "(read_chords shows them, \"13 | A9 . . . |\"): the first bar goes in \"bar\" and the text is only the "
         "chords, \"| A9 . . . | B7#9 . . . |\"\n"},
        {R"([{"op":"insert_bars","at":2,"count":2}])", "op 1 (insert_bars): ok · the song grows from 4 to 6 bars\n"},
        {R"([{"op":"insert_bars","at":5,"count":7}])",
         "op 1 (insert_bars): refused · bar 5 is past the song's end (bars 1-4): insert before one of those, or write "
         "or copy into the bars after it\n"},
        {R"([{"op":"insert_bars","at":40,"count":1}])",
         "op 1 (insert_bars): refused · bar 40 is past the song's end (bars 1-4): insert before one of those, or "
         "write or copy into the bars after it\n"},
        {R"([{"op":"insert_bars","at":2,"count":65}])", "op 1 (insert_bars): refused · count 65: 1 to 64\n"},
        {R"([{"op":"delete_bars","from":2,"to":3}])", "op 1 (delete_bars): ok\n"},
        {R"([{"op":"delete_bars","from":5,"to":4}])", "op 1 (delete_bars): refused · \"to\" before \"from\"\n"},
    };
    checkOps(kCases, sizeof kCases / sizeof kCases[0]);
}

// Bars inserted at the start take the first bar's meter, not written again
// after them.
TEST(SongOps, InsertBarsLengthensTheSongWithoutRepeatingItsMeter) {
    test::SmallSong song;
    const u64 before = song.doc.hash();
    EXPECT_EQ(song.run(R"([{"op":"insert_bars","at":1,"count":11}])"),
              "op 1 (insert_bars): ok · the song grows from 4 to 15 bars\n");
    EXPECT_EQ(songBarCount(song.doc), 15u);
    EXPECT_EQ(song.doc.meter.events.count, 1u);
    // The clip that began at tick 0 is pushed back by the inserted bars: 11 × 3840 = 42240.
    EXPECT_EQ(song.doc.instance(song.guitarInst)->start, 11 * test::kBarTicks);
    ASSERT_TRUE(song.editor.undo());
    EXPECT_EQ(song.doc.hash(), before);
}

// A write or a copy past the last bar says how long the song has become.
TEST(SongOps, GrowingTheSongIsSaid) {
    struct Case {
        const char* ops;
        const char* ending;
    };
    // Both rows write one bar far past bar 4. The new length is the bar reached, 40 or 99, with
    // the empty bars between counted in.
    static const Case kCases[] = {
        {R"([{"op":"write","track":"t2","bars":"40","text":"40 | w C4 |"}])", " · the song grows from 4 to 40 bars\n"},
        {R"([{"op":"copy_bars","select":{"track":"Piano","bars":"1"},"to_bar":99}])",
         " · the song grows from 4 to 99 bars\n"},
    };
    for (const Case& c : kCases) {
        test::SmallSong song;
        std::string text = song.run(c.ops);
        // Has to stop the test when the report is shorter than the ending: size() is unsigned, so
        // the subtraction below would wrap and substr would throw.
        ASSERT_GE(text.size(), std::strlen(c.ending)) << c.ops;
        EXPECT_EQ(text.substr(text.size() - std::strlen(c.ending)), c.ending) << c.ops << "\n" << text;
    }
    // Within the song, nothing is said.
    test::SmallSong song;
    // Bar 4 is the last bar, the edge where nothing grows. The new note is #5 because the song
    // starts with four.
    EXPECT_EQ(song.run(R"([{"op":"write","track":"t2","bars":"4","text":"4 | w C4 |"}])"),
              "op 1 (write): ok · 1 notes · new #5-#5\n");
}

TEST(SongOps, SetChangesWhatItSays) {
    test::SmallSong song;
    // readNote fills this snapshot and a later op doesn't update it, so it is read again before
    // the checks that follow an op.
    EntityRecord rec;
    ASSERT_TRUE(readNote(song.doc, song.g0, &rec));
    int pitch = rec.noteBase.pitch;
    // A string without a fret asks for the same note elsewhere on the neck: the fret is worked out
    // anew so that the pitch stays.
    EXPECT_EQ(song.run(R"([{"op":"set","notes":["#1"],"string":2}])"), "op 1 (set): ok · 1 notes\n");
    ASSERT_TRUE(readNote(song.doc, song.g0, &rec));
    // Ops count strings from 1 and the record from 0, so string 2 is stored as 1.
    EXPECT_EQ(rec.stringFret.string, 1);
    EXPECT_EQ(rec.noteBase.pitch, pitch);  // the sound kept
    song.run(R"([{"op":"set","notes":["#1"],"string":2,"fret":5}])");
    ASSERT_TRUE(readNote(song.doc, song.g0, &rec));
    EXPECT_EQ(rec.stringFret.string, 1);
    EXPECT_EQ(rec.stringFret.fret, 5);
    song.run(R"([{"op":"set","notes":["#1"],"add":["pm","x","ac"]}])");
    ASSERT_TRUE(readNote(song.doc, song.g0, &rec));
    // Comparing the whole word, 0x10a0, shows that no other flag came along. Taking pm away below
    // leaves the other two, so pm is the 0x20 bit.
    EXPECT_EQ(rec.articulations.flags, 0x20u | 0x80u | 0x1000u);
    song.run(R"([{"op":"set","notes":["#1"],"remove":["pm"]}])");
    ASSERT_TRUE(readNote(song.doc, song.g0, &rec));
    EXPECT_EQ(rec.articulations.flags, 0x80u | 0x1000u);
    song.run(R"([{"op":"move","notes":["#1"],"beats":0.5}])");
    ASSERT_TRUE(readNote(song.doc, song.g0, &rec));
    // Half a beat of 960 ticks, from the note's old start at tick 0.
    EXPECT_EQ(rec.noteBase.start, 480);
}

TEST(SongOps, AddTrackGivesTheTuningAndKeepsAnswersUtf8) {
    test::SmallSong song;
    EXPECT_EQ(song.run(R"([{"op":"add_track","name":"Low","instrument":"Drop D"}])"), "op 1 (add_track): ok · t4 \"Low\"\n");
    // t4 is the fourth track, hence index 3. The reference points into the track array, so it is
    // read before the next add_track appends there.
    const Track& low = song.doc.tracks[3];
    const Tuning& dropD = tuningPreset(kTuningDropD);
    EXPECT_EQ(low.kind, kKindStrings);
    // The memcmp below covers just stringCount bytes and wouldn't notice a row too many, so the
    // count is checked on its own.
    EXPECT_EQ(low.rowCount, dropD.stringCount);
    EXPECT_EQ(std::memcmp(low.tuning, dropD.pitches, dropD.stringCount), 0);
    // A name holding a byte that is no UTF-8 comes back with U+FFFD there.
    EXPECT_EQ(song.run("[{\"op\":\"add_track\",\"name\":\"A\xff\",\"instrument\":\"keys\"}]"),
              "op 1 (add_track): ok · t5 \"A\xEF\xBF\xBD\"\n");
}

TEST(SongOps, DeleteTakesARepeatedNoteOnce) {
    test::SmallSong song;
    // The guitar clip (4 bars) plays twice; bars 1-8 meet each note twice.
    ASSERT_EQ(setClipSpan(song.editor, song.guitarInst, 8 * test::kBarTicks), 0u);
    song.editor.history.clear();
    // Deletion goes by note and not by meeting: 2 notes in 2 passes are met 4 times but count as
    // 2.
    EXPECT_EQ(song.run(R"([{"op":"delete","track":"t1","bars":"1-8"}])"), "op 1 (delete): ok · 2 notes deleted\n");
}

TEST(SongOps, MakeUniqueCutsRepeatsAndLinkedCopies) {
    test::SmallSong song;
    // Four passes of the clip, and a linked copy of it at bar 17.
    ASSERT_EQ(setClipSpan(song.editor, song.guitarInst, 16 * test::kBarTicks), 0u);
    u32 copy = 0;
    // Starts right after the fourth pass, so the copy doesn't overlap the repeats.
    ASSERT_EQ(duplicateClip(song.editor, song.guitarInst, 16 * test::kBarTicks, true, &copy), 0u);
    song.editor.history.clear();
    u64 before = song.doc.hash();
    // Bars 6-7 lie within the second pass, bars 5-8, and that whole pass is made unique, not just
    // the two bars asked for.
    std::string text = song.run(R"([{"op":"make_unique","track":"t1","bars":"6-7"}])");
    EXPECT_EQ(text, "op 1 (make_unique): ok · 1 clip made unique on t1 in bars 6-7: write there now\n");
    EXPECT_EQ(song.report.structural, 1u);
    // The second pass is a clip of its own now; the others still share.
    const ClipInstance* second = nullptr;
    // The second pass starts at tick 15360, where make_unique must have cut. The pointer found
    // here is into the document's array, so it is used before the undo changes that array.
    for (const ClipInstance& inst : song.doc.instances)
        if (inst.start == 4 * test::kBarTicks) second = &inst;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(linkedInstanceCount(song.doc, second->id), 1u);
    // Three still share: the first pass, the rest after the cut (bars 9-16 as one repeating clip)
    // and the linked copy.
    EXPECT_EQ(linkedInstanceCount(song.doc, copy), 3u);
    ASSERT_TRUE(song.editor.undo());
    EXPECT_EQ(song.doc.hash(), before);
}

TEST(SongOps, MakeUniqueRefusesToCutThousandsOfRepeats) {
    test::SmallSong song;
    // A one-tick clip repeated over two bars: 7,679 pass boundaries.
    u32 inst = 0;
    ASSERT_EQ(addClip(song.editor, song.keysVoice, 9 * test::kBarTicks, 1, &inst), 0u);
    // Two bars are 7680 ticks, so one tick of content repeats 7680 times, with 7679 boundaries
    // inside the bars asked for below.
    ASSERT_EQ(setClipSpan(song.editor, inst, 2 * test::kBarTicks), 0u);
    song.editor.history.clear();
    u64 before = song.doc.hash();
    EXPECT_EQ(song.run(R"([{"op":"make_unique","track":"t2","bars":"10-11"}])"),
              "op 1 (make_unique): refused · the repeat at bar 10 couldn't be cut there\n");
    // Giving up halfway could leave some cuts behind; the same hash shows that none were.
    EXPECT_EQ(song.doc.hash(), before);
}

TEST(SongOps, LeaksNothing) {
    // Made before the song, so what the song allocates counts as new, and asked after the inner
    // scope has destroyed the song.
    test::LiveCheck live;
    {
        test::SmallSong song;
        // Takes both paths: the first three ops edit, then set names #1, which the delete has just
        // removed.
        song.run(R"([{"op":"add_track","name":"A","instrument":"keys"},{"op":"chords","bar":1,"text":"| C |"},
                     {"op":"delete","track":"t1","bars":"1-"},{"op":"set","notes":["#1"]}])");
    }
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
