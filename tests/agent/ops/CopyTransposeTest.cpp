/*
 * Checks the agent ops that copy bars, transpose, double, transform and revoice notes, mostly by
 * running JSON op lists on a small song. A test builds a song, sends the ops through run, then
 * compares the reply's wording, the counts in song.report and the notes read back as a short
 * string. The document hash is the witness for the rest: a refused op must leave it as it was, and
 * an undo must bring it back. Songs that get extra set-up edits clear the edit history before an
 * undo is tested. A few tests call the pitch, interval, chord and clip functions under the ops
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/agent/ops/AgentOps.h"
#include "core/agent/ops/Arrange.h"
#include "core/agent/ops/NoteCopy.h"
#include "core/agent/ops/Revoice.h"
#include "core/edit/ChordChart.h"
#include "tests/agent/SmallSong.h"

namespace vx {
namespace {

using test::kBarTicks;
using test::SmallSong;

// Every placement a voice sounds, as "bar.tick:pitch" (bars shown from 1,
// ticks inside the bar), earliest first: what reading the bars back shows.
std::string heard(const Document& doc, u32 voiceId) {
    Array<PlacedNote> notes;
    notes.init(nullptr);
    // The end tick, 2^36, is about 17.9 million bars of 3840 ticks, so the range stands for the
    // whole voice. The order of the result is taken as voiceNotes gives it, since nothing is
    // sorted here.
    voiceNotes(doc, voiceId, 0, i64(1) << 36, notes);
    std::string out;
    for (const PlacedNote& n : notes) {
        EntityRecord r{};
        // A placement whose note can't be read is left out, so it shows up as a missing entry in
        // the compared string and not as a failure here.
        if (!readNote(doc, n.note, &r)) continue;
        if (!out.empty()) out += " ";
        // One fixed bar length is used for the division, so the text is right only while the song
        // keeps bars of kBarTicks. Tick 24000 gives 24000 / 3840 + 1 = 7 and a remainder of 960,
        // shown as "7.960".
        out += std::to_string(n.tick / kBarTicks + 1) + "." + std::to_string(n.tick % kBarTicks) + ":" +
               std::to_string(r.noteBase.pitch);
    }
    notes.release();
    return out;
}

// The op runs, and undoing it gives back the very song it ran on.
void expectUndoes(SmallSong& song, const std::string& ops, const char* words) {
    // The hash is taken here and not passed in, so calls can follow one another on the same song:
    // a passing call ends on the state it started from. The ops string must hold a single op, as
    // applied is expected to be 1.
    const u64 before = song.doc.hash();
    const std::string text = song.run(ops);
    EXPECT_NE(text.find(words), std::string::npos) << ops << "\n" << text;
    EXPECT_EQ(song.report.applied, 1u) << text;
    // In a helper, a failed ASSERT returns from the helper alone. The calling test goes on, with
    // the op still applied to its song.
    ASSERT_TRUE(song.editor.undo()) << ops;
    EXPECT_EQ(song.doc.hash(), before) << ops;
}

TEST(CopyBars, CopiesNotesAndUndoes) {
    SmallSong song;
    // Bar 1 of the guitar's clip (bars 1-4) holds two notes; bar 7 has no
    // clip, so the copy makes one there.
    const std::string before = heard(song.doc, song.guitarVoice);
    std::string text = song.run(R"([{"op":"copy_bars","select":{"track":"t1","bars":"1"},"to_bar":7}])");
    EXPECT_NE(text.find("2 notes copied to bar 7"), std::string::npos) << text;
    const std::string after = heard(song.doc, song.guitarVoice);
    // The old notes all sound before bar 7, so the untouched song must reappear as an exact
    // prefix, with the copies after it.
    EXPECT_EQ(after.substr(0, before.size()), before);
    // The guitar's two notes sit at ticks 0 and 960 of bar 1, and the copies must keep those
    // places inside bar 7. Their pitches aren't looked at.
    EXPECT_NE(after.find("7.0:"), std::string::npos) << after;
    EXPECT_NE(after.find("7.960:"), std::string::npos) << after;
    // Takes the copy in bar 7 back, so the two checks below start from the song as it was built.
    ASSERT_TRUE(song.editor.undo());
    // "to" is accepted in place of "to_bar", and the track goes by its name where the first op
    // used its id. Bar 3 lies inside the guitar's own clip, so this copy needs no new one.
    expectUndoes(song, R"([{"op":"copy_bars","select":{"track":"Guitar","bars":"1"},"to":3}])", "copied to bar 3");
    // With to_track and no to_bar the copy lands on the same bars of the other track. Going from a
    // fretted track to keys is reported in the reply.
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
    // The content stays one bar long while the instance spans two, and that is what makes it
    // repeat: the note stored at tick 480 sounds at 480 and again at 3840 + 480.
    ASSERT_EQ(setClipSpan(song.editor, inst, 2 * kBarTicks), kEditDone);
    ASSERT_EQ(duplicateClip(song.editor, inst, 2 * kBarTicks, true, &linked), kEditDone);
    // Proves the set-up before the op is tried: one stored note is heard four times, twice from
    // the repeat and twice from its linked copy, which keeps the two-bar span.
    ASSERT_EQ(heard(song.doc, song.keysVoice), "1.480:64 2.480:64 3.480:64 4.480:64");
    // Drops the set-up edits from the history, so the op is the one step the undo below can reach.
    song.editor.history.clear();

    const u64 hash = song.doc.hash();
    std::string text = song.run(R"([{"op":"copy_bars","select":{"track":"Piano","bars":"1-3"},"to_bar":9}])");
    // The copy counts what sounds, not what is stored: one stored note heard in bars 1, 2 and 3
    // becomes three notes, each eight bars later. Bar 4 is outside the selection, so nothing
    // appears in bar 12.
    EXPECT_NE(text.find("3 notes copied to bars 9-11"), std::string::npos) << text;
    EXPECT_EQ(heard(song.doc, song.keysVoice), "1.480:64 2.480:64 3.480:64 4.480:64 9.480:64 10.480:64 11.480:64");
    ASSERT_TRUE(song.editor.undo());
    EXPECT_EQ(song.doc.hash(), hash);

    // Onto bars that already play the repeat: those bars are made the
    // track's own first, so the source's other passes keep their note.
    text = song.run(R"([{"op":"copy_bars","select":{"track":"Piano","bars":"1"},"to_bar":4}])");
    EXPECT_EQ(song.report.applied, 1u) << text;
    // The text is the same as before the copy, because bar 4 gets the very note it already played.
    // A doubled entry would mean the old note wasn't replaced, and a gap would mean the edit
    // reached the content the other passes share.
    EXPECT_EQ(heard(song.doc, song.keysVoice), "1.480:64 2.480:64 3.480:64 4.480:64");
    // The first instance must still repeat over two bars: making bar 4 the track's own may not cut
    // the clip the notes came from.
    EXPECT_EQ(song.doc.instance(inst)->span, 2 * kBarTicks);
}

TEST(CopyBars, LinkedCopies) {
    SmallSong song;
    // The piano's clip covers bars 1-2 alone: a linked copy shares it.
    std::string text =
        song.run(R"([{"op":"copy_bars","select":{"track":"Piano","bars":"1-2"},"to_bar":5,"linked":true}])");
    EXPECT_NE(text.find("1 clip linked into bars 5-6"), std::string::npos) << text;
    EXPECT_EQ(song.report.structural, 1u);
    // The count takes in the original instance as well as the copy, so one linked copy gives 2.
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
    ASSERT_EQ(addKeyNote(song.editor, song.keysContent, kBarTicks + 1920, 480, 72, 100, &there), kEditDone);
    song.editor.history.clear();
    // Merging keeps what the target bar holds: the copied 60 joins the 72 at tick 1920 of bar 2.
    // Without a mode, as in the run further down, the target bar is cleared first and the 72 is
    // gone.
    song.run(R"([{"op":"copy_bars","select":{"track":"Piano","bars":"1"},"to_bar":2,"mode":"merge"}])");
    EXPECT_EQ(heard(song.doc, song.keysVoice), "1.0:60 2.0:60 2.1920:72");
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
    // Errors are matched as substrings, so an entry may give just the start of a sentence. Naming
    // "t1" as its own target fails for the same reason as to_bar 1: with no to_bar the bars stay
    // the same, and the copy would fall on its source.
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
        // One song serves all the cases. That works because a refused op must change nothing, and
        // the hash is compared after each run to hold it to that.
        const u64 hash = song.doc.hash();
        const std::string text = song.run(std::string("[") + c.op + "]");
        EXPECT_EQ(song.report.refused, 1u) << c.op << "\n" << text;
        EXPECT_NE(text.find(c.error), std::string::npos) << c.op << "\n" << text;
        EXPECT_EQ(song.doc.hash(), hash) << c.op;
    }
}

TEST(CopyBars, PlacedOfAndPasteClip) {
    SmallSong song;
    // The handles are out of time order on purpose, as placedOf has to sort them. g0 and k0 share
    // tick 0, so their order between themselves is left open and just the first tick and the last
    // note are checked.
    Handle list[] = {song.g1, song.k0, song.g0};
    Array<PickedNote> placed;
    placed.init(nullptr);
    placedOf(song.doc, list, 3, placed);
    ASSERT_EQ(placed.count, 3u);
    EXPECT_EQ(placed[0].tick, 0);
    EXPECT_EQ(placed[2].note, song.g1);  // by tick: 0, 0, 960
    placed.release();
    Array<VoiceClip> clips;
    clips.init(nullptr);
    voiceClips(song.doc, song.keysVoice, clips);
    const Array<VoiceClip>* sorted = &clips;
    // The lookup runs once with no clip list and once with the list from voiceClips, and both must
    // give the same answers. The list has to outlive the PasteVoice that points to it, so it is
    // released after the loop.
    for (const Array<VoiceClip>* list : {static_cast<const Array<VoiceClip>*>(nullptr), sorted}) {
        PasteVoice pv{&song.doc, song.keysVoice, list, nullptr};
        EXPECT_EQ(clipAtForPaste(&pv, 1, 0), song.doc.instance(song.keysInst));
        // The clip's end is exclusive: with two bars of 3840 ticks, tick 7679 is still inside and
        // tick 7680 finds no clip.
        EXPECT_EQ(clipAtForPaste(&pv, 1, 2 * kBarTicks - 1), song.doc.instance(song.keysInst));
        EXPECT_EQ(clipAtForPaste(&pv, 1, 2 * kBarTicks), nullptr);
    }
    clips.release();
}

// --- Pitches ---------------------------------------------------------------------------

TEST(Transpose, DiatonicMoves) {
    struct Case {
        int pitch, tonic;
        bool minor;
        int steps, want;
    };
    // A note outside the scale moves as the scale note below it and keeps its distance from it. 66
    // is F (65) plus 1; two steps up from F is A (69), and adding the 1 back gives 70. The tonic
    // is a pitch class, so 9 is A.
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
    // A key is reached by the short way: C to Am moves 60 down 3 to 57, not up 9, while F#, six
    // away on both sides, goes up to 66. Zero semitones is refused but zero scale steps is
    // accepted and leaves 60 in place. The limit itself is allowed: -24 takes 60 to 36.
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
        // Accepted ops change the song, so each case starts from a fresh one.
        SmallSong song;
        const u64 hash = song.doc.hash();
        const std::string text = song.run(std::string("[") + c.op + "]");
        EXPECT_NE(text.find(c.words), std::string::npos) << c.op << "\n" << text;
        EntityRecord r{};
        // Transposing changes the note in place, so the handle taken when the song was built still
        // reads it afterwards.
        ASSERT_TRUE(readNote(song.doc, song.k0, &r));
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
    ASSERT_EQ(setSongChord(song.editor, 4 * kBarTicks, "F", nullptr), kEditDone);
    song.editor.history.clear();
    // The song is captured by reference, so the same lambda reads the current chord after each run
    // and undo. A tick with no chord gives "-", which can't be mistaken for a chord name.
    auto chordAt = [&](i64 tick) {
        EntityRecord r{};
        Handle h = songChordAt(song.doc, tick);
        if (isNull(h)) return std::string("-");
        song.doc.entities.read(h, &r);
        return std::string(r.chord.name);
    };
    // Selecting by bars alone takes in the Chords track: Am in bar 1 moves up two semitones to Bm,
    // while F starts at bar 5, outside the range, and stays. Once a track is named, as in the
    // second run, the chords are left alone.
    std::string text = song.run(R"([{"op":"transpose","semitones":2,"select":{"bars":"1-2"}}])");
    EXPECT_NE(text.find("the Chords track's 1 chord there renamed"), std::string::npos) << text;
    EXPECT_EQ(chordAt(0), "Bm");
    EXPECT_EQ(chordAt(4 * kBarTicks), "F");
    ASSERT_TRUE(song.editor.undo());
    text = song.run(R"([{"op":"transpose","semitones":2,"select":{"track":"Piano","bars":"1-2"}}])");
    EXPECT_EQ(text.find("renamed"), std::string::npos) << text;
    EXPECT_EQ(chordAt(0), "Am");
}

// The piano's pitches in time order, "start:pitch" in ticks of its clip.
std::string pianoNotes(const SmallSong& song) {
    Array<PlacedNote> notes;
    notes.init(nullptr);
    voiceNotes(song.doc, song.keysVoice, 0, i64(1) << 36, notes);
    std::vector<std::pair<i64, int>> all;
    for (const PlacedNote& n : notes) {
        EntityRecord r{};
        // The tick is the one voiceNotes reports along the voice, so a note in a later clip shows
        // its place in the song: the start of bar 5 reads 15360.
        if (readNote(song.doc, n.note, &r)) all.push_back({n.tick, r.noteBase.pitch});
    }
    notes.release();
    // Sorting pairs orders notes by tick and then by pitch, so notes struck together have one
    // fixed spelling, such as "0:60 0:72" whichever was written first.
    std::sort(all.begin(), all.end());
    std::string out;
    for (const auto& [tick, pitch] : all)
        out += (out.empty() ? "" : " ") + std::to_string(tick) + ":" + std::to_string(pitch);
    return out;
}

TEST(Double, Intervals) {
    Arena arena;
    arena.init(nullptr, 1024);
    struct Case {
        const char* json;
        bool ok;
        int semitones;
    };
    // Null stands for the default, an octave up. A fraction is cut towards zero, so -12.7 gives
    // -12. Names may differ in case and use hyphens or spaces, and a number may come as text with
    // leading spaces or a sign, but not with letters after it. 37 is already out of range.
    static const Case kCases[] = {
        {"null", true, 12},
        {"7", true, 7},
        {"-12.7", true, -12},
        {"\"Octave-Down\"", true, -12},
        {"\"two octaves up\"", true, 24},
        {"\"  -5\"", true, -5},
        {"\"+3\"", true, 3},
        {"\"7x\"", false, 0},
        {"37", false, 0},
        {"\"ninth\"", false, 0},
        {"true", false, 0},
        {"\"\"", false, 0},
    };
    for (const Case& c : kCases) {
        JsonValue* v = jsonParse(c.json, std::strlen(c.json), &arena);
        // No case expects -99, so an intervalOf that returns true without writing its result is
        // caught.
        int semis = -99;
        EXPECT_EQ(intervalOf(v, &semis), c.ok) << c.json;
        if (c.ok) { EXPECT_EQ(semis, c.semitones) << c.json; }
    }
    arena.destroy();
}

bool gAddKeys(Editor& editor, const char* name, const char* word, u32* trackId) {
    // Returning false for an unknown word is what makes the op refuse the instrument. The names
    // from gNames then fill the list in its message.
    if (std::strcmp(word, "cello") != 0) return false;
    return addKeysTrack(editor, name, 42, 36, 84, trackId) == kEditDone;
}
void gNames(char* out, u32 size) { std::snprintf(out, size, "cello, flute"); }

TEST(Double, OpsAndRefusals) {
    struct Case {
        const char* op;
        const char* words;
        const char* piano;  // the piano afterwards; null: refused
    };
    // The folding case works out as 60 - 36 = 24, which is below the piano's lowest note C2 (36),
    // so one octave is added and the copy sounds at 36. An interval of 0 is refused because it
    // would put the same pitch on the same track.
    static const Case kCases[] = {
        {R"({"op":"double","select":{"track":"Piano"}})", "1 note of t2 Piano doubled an octave up on t2 Piano",
         "0:60 0:72"},
        {R"({"op":"double","select":{"track":"Piano"},"interval":7})", "doubled on t2 Piano (+7 semitones)",
         "0:60 0:67"},
        {R"({"op":"double","select":{"track":"Piano"},"interval":-36})", "1 folded an octave into its range (C2-C7)",
         "0:36 0:60"},
        {R"({"op":"double","select":{"track":"Piano"},"interval":0})", "the unison on its own track", nullptr},
        {R"({"op":"double","select":{"track":"Piano"},"interval":"ninth"})", "interval: semitones", nullptr},
        {R"({"op":"double","select":{"track":"Drums"}})", "drum hits have no pitch to double", nullptr},
        {R"({"op":"double","select":{"track":"Piano"},"to_track":"Drums"})", "Drums is a kit", nullptr},
        {R"({"op":"double","select":{"track":"Piano"},"to_track":"t1","instrument":"cello"})", "not both", nullptr},
        {R"({"op":"double","select":{"tracks":["t1","t2"]}})", "one track's notes at a time", nullptr},
        {R"({"op":"double","select":{"track":"Piano"},"instrument":"kazoo"})",
         "instrument \"kazoo\": one that plays notes (cello, flute)", nullptr},
    };
    // The hook is set without naming a song, so it serves each song made below until it is set
    // again.
    agentSetInstrumentHook(AgentInstrumentHook{gAddKeys, gNames, nullptr, nullptr});
    for (const Case& c : kCases) {
        SmallSong song;
        const u64 hash = song.doc.hash();
        const std::string text = song.run(std::string("[") + c.op + "]");
        EXPECT_NE(text.find(c.words), std::string::npos) << c.op << "\n" << text;
        if (!c.piano) {
            EXPECT_EQ(song.report.refused, 1u) << c.op;
            EXPECT_EQ(song.doc.hash(), hash) << c.op;
            continue;
        }
        EXPECT_EQ(pianoNotes(song), c.piano) << c.op;
        ASSERT_TRUE(song.editor.undo());
        EXPECT_EQ(song.doc.hash(), hash) << c.op;
    }
    // A new track per instrument, named apart from the tracks there are.
    SmallSong song;
    // The asked name matches the existing Piano although the case differs, so the new track gets a
    // number: "Piano 2". It is t4 because the song starts with three tracks.
    std::string text = song.run(R"([{"op":"double","select":{"track":"Piano"},"instrument":"cello","name":"piano"}])");
    EXPECT_NE(text.find("new track t4 Piano 2"), std::string::npos) << text;
    EXPECT_NE(text.find("doubled an octave up on t4 Piano 2"), std::string::npos) << text;
    EXPECT_EQ(song.report.structural, 1u);
    // With no hook functions the op must still refuse cleanly, with an empty list of instruments,
    // for the same word that worked just before.
    agentSetInstrumentHook(AgentInstrumentHook{nullptr, nullptr, nullptr, nullptr});
    text = song.run(R"([{"op":"double","select":{"track":"Piano"},"instrument":"cello"}])");
    EXPECT_NE(text.find("instrument \"cello\": one that plays notes ()"), std::string::npos) << text;
}

// The piano's clip (bars 1-2) holds E4 and G4 in bar 2, a quarter each.
struct MotifSong : SmallSong {
    // The base song is built first, so its editor and keysContent can be used here. Its note 60 in
    // bar 1 stays as a witness: ops on bar 2 must leave it alone.
    MotifSong() {
        addKeyNote(editor, keysContent, kBarTicks, 960, 64, 100, nullptr);
        addKeyNote(editor, keysContent, kBarTicks + 960, 960, 67, 100, nullptr);
        editor.history.clear();
    }
};

TEST(Transform, Kinds) {
    struct Case {
        const char* op;
        const char* words;
        const char* piano;  // null: refused
    };
    // Inverting mirrors pitches around the pivot: 67 around 64 gives 61, or 60 in the key, as G is
    // two steps above E and C two below. Without "around" the motif's first note is the pivot.
    // Scaling works from the motif's start: the second onset, 960 in, moves to 480 or 1920, hence
    // 4320 or 5760. With to_bar the copy is changed and the original stays.
    static const Case kCases[] = {
        {R"({"op":"transform","how":"invert","select":{"track":"Piano","bars":"2"},"around":"E4"})",
         "2 notes inverted around E4", "0:60 3840:64 4800:61"},
        {R"({"op":"transform","how":"inversion","select":{"track":"Piano","bars":"2"},"diatonic":true})",
         "inverted around E4 (in the key)", "0:60 3840:64 4800:60"},
        {R"({"op":"transform","how":"Retrograde","select":{"track":"Piano","bars":"2"}})", "reversed (2 notes moved)",
         "0:60 3840:67 4800:64"},
        {R"({"op":"transform","how":"retrograde_inversion","select":{"track":"Piano","bars":"2"}})",
         "reversed (2 notes moved)", "0:60 3840:61 4800:64"},
        {R"({"op":"transform","how":"diminish","select":{"track":"Piano","bars":"2"}})",
         "diminished: 2 notes, onsets and lengths \xC3\x97"
         "0.5",
         "0:60 3840:64 4320:67"},
        {R"({"op":"transform","how":"augment","select":{"track":"Piano","bars":"2"}})", "augmented: 2 notes",
         "0:60 3840:64 5760:67"},
        {R"({"op":"transform","how":"fragment","count":1,"select":{"track":"Piano","bars":"2"}})",
         "its first 1 note kept, 1 taken out", "0:60 3840:64"},
        {R"({"op":"transform","how":"augment","select":{"track":"Piano","bars":"2"},"to_bar":5})",
         "copied to bar 5 first", "0:60 3840:64 4800:67 15360:64 17280:67"},
        {R"({"op":"transform","how":"twist","select":{"track":"Piano"}})", "how: reverse (retrograde)", nullptr},
        {R"({"op":"transform","how":"fragment","count":0,"select":{"track":"Piano"}})",
         "count 0: the fragment's notes, 1 to 64", nullptr},
        {R"({"op":"transform","how":"invert","select":{"track":"Drums"}})", "drum hits have no pitch to invert",
         nullptr},
        {R"({"op":"transform","how":"invert","select":{"track":"Piano"},"around":"Q9"})", "around \"Q9\" isn't a pitch",
         nullptr},
        {R"({"op":"transform","how":"reverse","select":{"track":"Piano","bars":"2"},"to_bar":2})",
         "to_bar is where the notes are", nullptr},
        {R"({"op":"transform","how":"augment","factor":4,"select":{"track":"Piano","bars":"2"}})",
         "augmented, the notes need 4 more beats than their clip has and something follows it", nullptr},
    };
    for (const Case& c : kCases) {
        MotifSong song;
        // Something right after the piano's clip keeps it from growing.
        u32 after = 0;
        // Doubling still fits: two quarters become two halves and fill bar 2 exactly. Factor 4
        // makes the motif 7680 ticks long where 3840 are left, so it lacks 3840 ticks, the 4 beats
        // in the refusal, and this clip takes away the room to grow.
        ASSERT_EQ(addClip(song.editor, song.keysVoice, 2 * kBarTicks, kBarTicks, &after), kEditDone);
        // MotifSong cleared its history before this clip was added, so it has to be cleared again
        // for the undo check.
        song.editor.history.clear();
        const u64 hash = song.doc.hash();
        const std::string text = song.run(std::string("[") + c.op + "]");
        EXPECT_NE(text.find(c.words), std::string::npos) << c.op << "\n" << text;
        if (!c.piano) {
            EXPECT_EQ(song.report.refused, 1u) << c.op;
            EXPECT_EQ(song.doc.hash(), hash) << c.op;
            continue;
        }
        EXPECT_EQ(pianoNotes(song), c.piano) << c.op << "\n" << text;
        ASSERT_TRUE(song.editor.undo());
        EXPECT_EQ(song.doc.hash(), hash) << c.op;
    }
}

TEST(Transform, AugmentGrowsALoneClip) {
    MotifSong song;
    // Nothing follows the clip: it grows to the bar line after the motif.
    const std::string text =
        song.run(R"([{"op":"transform","how":"augment","factor":3,"select":{"track":"Piano","bars":"2"}}])");
    EXPECT_NE(text.find("augmented: 2 notes, onsets and lengths \xC3\x97"
                        "3"),
              std::string::npos)
        << text;
    // The second note starts at 3840 + 3 * 960 = 6720 and lasts 2880, so it ends at 9600. The clip
    // ended at 7680 and grows past 9600 to the next bar line, 11520, which is three bars.
    EXPECT_EQ(song.doc.content(song.keysContent)->length, 3 * kBarTicks);
    EXPECT_EQ(pianoNotes(song), "0:60 3840:64 6720:67");
}

TEST(Revoice, ChordTones) {
    struct Case {
        const char* from;
        const char* to;
        int pitchClass, want;
    };
    // Notes are given as pitch classes with C as 0. Each keeps its role when the chord changes: 11
    // is B, the fifth of Em, and becomes 7, G, the fifth of C. The octave isn't part of this
    // mapping.
    static const Case kCases[] = {
        {"Em", "C", 4, 0},     // root to root
        {"Em", "C", 7, 4},     // third to third
        {"Em", "C", 11, 7},    // fifth to fifth
        {"Em", "C", 6, 2},     // a ninth above the root stays a ninth above it
        {"Am7", "C", 7, 0},    // a seventh with none to go to: the root
        {"Asus4", "C", 2, 4},  // a fourth goes to the third
        {"C", "Am", 4, 0},     // major third to minor third
        {"G7", "C6", 5, 9},    // seventh to sixth
    };
    for (const Case& c : kCases)
        EXPECT_EQ(revoicedClass(c.pitchClass, chordalOf(c.from), chordalOf(c.to)), c.want) << c.from << " " << c.to;
    EXPECT_EQ(chordalOf("").root, -1);
    EXPECT_EQ(chordalOf("Xyz").root, -1);
    // The same pitch class takes its role from the chord around it: 3 is the ninth (role 4) when
    // the chord also has a major third, and the third (role 1) in Cm.
    EXPECT_EQ(toneRoleIn(3, chordalOf("C7#9")), 4);  // a minor third beside the major one is a ninth
    EXPECT_EQ(toneRoleIn(3, chordalOf("Cm")), 1);
}

// The piano plays E4 G4 B4 F#4 in bar 1 (quarters) and nothing else; the
// chords track says C from bar 1.
struct RevoiceSong : SmallSong {
    RevoiceSong() {
        // After this k0 no longer names a note, so tests on this song read it back by tick range.
        deleteNote(editor, k0);
        const int pitches[] = {64, 67, 71, 66};
        for (int i = 0; i < 4; ++i) addKeyNote(editor, keysContent, i * 960, 960, u8(pitches[i]), 100, nullptr);
        setSongChord(editor, 0, "C", nullptr);
        editor.history.clear();
    }
};

std::string pitchesIn(const SmallSong& song, i64 from, i64 to) {
    Array<PlacedNote> notes;
    notes.init(nullptr);
    voiceNotes(song.doc, song.keysVoice, from, to, notes);
    std::vector<std::pair<i64, int>> all;
    for (const PlacedNote& n : notes) {
        EntityRecord r{};
        if (readNote(song.doc, n.note, &r)) all.push_back({n.tick, r.noteBase.pitch});
    }
    notes.release();
    // The tick serves for ordering alone and is left out of the text. Notes at the same tick come
    // out lowest first.
    std::sort(all.begin(), all.end());
    std::string out;
    for (const auto& [tick, pitch] : all) out += (out.empty() ? "" : " ") + std::to_string(pitch);
    return out;
}

TEST(Revoice, Op) {
    struct Case {
        const char* op;
        const char* words;
        const char* bar1;  // null: refused
    };
    // Under Em the four notes are root, third, fifth and ninth, so over C they become C, E, G and
    // D: 64 67 71 66 turns into 60 64 67 62. Without from_chords the old chord is worked out from
    // the notes of the bar.
    static const Case kCases[] = {
        {R"({"op":"revoice","select":{"track":"Piano","bars":"1"},"from_chords":"| Em . . . |"})",
         "4 of 4 notes moved to the same tones of the chords sounding now", "60 64 67 62"},
        // The bar's own notes make Em(add9): its ninth has no ninth in C to go
        // to and lands on the root.
        {R"({"op":"revoice","select":{"track":"Piano","bars":"1"}})", "moved to the same tones", "60 64 67 60"},
        // A drum hit is picked but neither moved nor left.
        {R"({"op":"revoice","select":{"tracks":["t2","t3"],"bars":"1"},"from_chords":"| Em |"})", "4 of 5 notes moved",
         "60 64 67 62"},
        // Bars past the chart have no old chord.
        {R"({"op":"revoice","select":{"track":"Piano","bars":"2"},"from_chords":"| Em |"})", "", "64 67 71 66"},
        {R"({"op":"revoice","select":{"track":"Piano","bars":"1"},"from_chords":"| Qx |"})", "from_chords: ", nullptr},
        {R"({"op":"revoice","select":{"track":"Piano","bars":"1"},"from_bars":"x"})",
         "from_bars: \"x\" isn't a bar range (where the pattern was written: 5-8)", nullptr},
    };
    for (const Case& c : kCases) {
        RevoiceSong song;
        const u64 hash = song.doc.hash();
        const std::string text = song.run(std::string("[") + c.op + "]");
        EXPECT_NE(text.find(c.words), std::string::npos) << c.op << "\n" << text;
        if (!c.bar1) {
            EXPECT_EQ(song.report.refused, 1u) << c.op << "\n" << text;
            EXPECT_EQ(song.doc.hash(), hash) << c.op;
            continue;
        }
        EXPECT_EQ(pitchesIn(song, 0, kBarTicks), c.bar1) << c.op << "\n" << text;
        // Choosing bar 2, where the piano has no notes, is accepted but moves nothing, so there is
        // no step to undo.
        if (song.doc.hash() == hash) continue;
        ASSERT_TRUE(song.editor.undo());
        EXPECT_EQ(song.doc.hash(), hash) << c.op;
    }
    // Chords only read from notes are no chords to revoice onto.
    SmallSong bare;
    // This song never had a chord written, so there is nothing to move the notes onto.
    const std::string text = bare.run(R"([{"op":"revoice","select":{"track":"Piano"}}])");
    EXPECT_NE(text.find("the song has no chords to revoice onto: write them first"), std::string::npos) << text;
}

// From bars two bars earlier: C then G an eighth before bar 2 there, F then
// Dm at the same place here. A D an eighth before the change belongs to the
// coming G (its fifth goes to Dm's fifth, A); a C# leans on G's D and lands a
// semitone below Dm's counterpart, on G#.
TEST(Revoice, AnticipationAndApproach) {
    SmallSong song;
    deleteNote(song.editor, song.k0);
    // An eighth before the bar line, 3840 - 480 = 3360. The notes below start at 2880 and last
    // 480, so they end exactly where the chord changes.
    const i64 change = kBarTicks - 480;
    ASSERT_EQ(setSongChord(song.editor, 0, "C", nullptr), kEditDone);
    ASSERT_EQ(setSongChord(song.editor, change, "G", nullptr), kEditDone);
    ASSERT_EQ(setSongChord(song.editor, 2 * kBarTicks, "F", nullptr), kEditDone);
    ASSERT_EQ(setSongChord(song.editor, 2 * kBarTicks + change, "Dm", nullptr), kEditDone);
    u32 inst = 0;
    ASSERT_EQ(addClip(song.editor, song.keysVoice, 2 * kBarTicks, kBarTicks, &inst), kEditDone);
    const u32 content = song.doc.instance(inst)->contentId;
    ASSERT_EQ(addKeyNote(song.editor, content, change - 480, 480, 62, 100, nullptr), kEditDone);
    ASSERT_EQ(addKeyNote(song.editor, content, change - 480, 480, 61, 100, nullptr), kEditDone);
    song.editor.history.clear();
    // from_bars says where the old chords are read; the notes themselves are in bar 3. Bar 1 is
    // matched to it tick by tick, so G at 3360 there pairs with Dm at 3360 here.
    const std::string text = song.run(R"([{"op":"revoice","select":{"track":"Piano","bars":"3"},"from_bars":"1"}])");
    EXPECT_NE(text.find("2 of 2 notes moved"), std::string::npos) << text;
    // Both notes start together, so the lower is listed first: 57 is the A that came from D (62),
    // and 56 is the note that came from C# (61), still a semitone below it.
    EXPECT_EQ(pitchesIn(song, 2 * kBarTicks, 3 * kBarTicks), "56 57") << text;
}

TEST(Revoice, CopyBarsOntoOtherChords) {
    RevoiceSong song;
    // Takes the place of the C that RevoiceSong put at the same tick, so the source bar is in Em
    // and the target, bar 5, is in C.
    ASSERT_EQ(setSongChord(song.editor, 0, "Em", nullptr), kEditDone);
    ASSERT_EQ(setSongChord(song.editor, 4 * kBarTicks, "C", nullptr), kEditDone);
    song.editor.history.clear();
    const u64 hash = song.doc.hash();
    const std::string text =
        song.run(R"([{"op":"copy_bars","select":{"track":"Piano","bars":"1"},"to_bar":5,"revoice":true}])");
    EXPECT_NE(text.find("revoiced onto the chords there: 4 notes moved to the same tones of the new chords"),
              std::string::npos)
        << text;
    EXPECT_EQ(pitchesIn(song, 4 * kBarTicks, 5 * kBarTicks), "60 64 67 62");
    // The revoicing may touch the copies alone: bar 1 keeps the pitches it had.
    EXPECT_EQ(pitchesIn(song, 0, kBarTicks), "64 67 71 66");
    // Copying and revoicing make a single step, so one undo has to bring back the starting hash.
    ASSERT_TRUE(song.editor.undo());
    EXPECT_EQ(song.doc.hash(), hash);
}

}  // namespace
}  // namespace vx
