#include "core/edit/Fretting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/edit/Editor.h"
#include "core/model/Document.h"
#include "core/model/Tuning.h"
#include "tests/model/EntityFixture.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

FretOptions tuning(std::vector<u8> open, u8 highestFret = 24, u8 capo = 0) {
    FretOptions o{};
    o.strings = u8(open.size());
    if (!open.empty()) std::memcpy(o.openPitch, open.data(), open.size());
    o.highestFret = highestFret;
    o.capo = capo;
    return o;
}

FretOptions guitar(u8 highestFret = 24, u8 capo = 0) {
    const Tuning& t = tuningPreset(kTuningStandard);
    return tuning(std::vector<u8>(t.pitches, t.pitches + t.stringCount), highestFret, capo);
}

// Notes one after another, a quarter note apart.
std::vector<FretInput> line(std::vector<u8> pitches) {
    std::vector<FretInput> in;
    for (size_t i = 0; i < pitches.size(); ++i) in.push_back(FretInput{i64(i) * 960, pitches[i], 0});
    return in;
}

// Notes sounding together at tick 0.
std::vector<FretInput> chord(std::vector<u8> pitches) {
    std::vector<FretInput> in;
    for (u8 p : pitches) in.push_back(FretInput{0, p, 0});
    return in;
}

std::string showInputs(const std::vector<FretInput>& in) {
    std::ostringstream s;
    for (const FretInput& n : in) s << n.tick << ":" << int(n.pitch) << ":" << n.length << " ";
    return s.str();
}

// "string/fret" per answer, separated by spaces.
std::string showChoices(const std::vector<FretChoice>& out) {
    std::ostringstream s;
    for (size_t i = 0; i < out.size(); ++i) s << (i ? " " : "") << int(out[i].string) << "/" << int(out[i].fret);
    return s.str();
}

constexpr FretChoice kUnwritten = {0xEE, 0xEE};

// Every answer plays its note's pitch, on a string of the instrument and a fret
// it has, and no two notes of a chord share a string.
void expectPlayable(const FretOptions& o, const std::vector<FretInput>& in, const std::vector<FretChoice>& out) {
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_LT(out[i].string, o.strings) << "note " << i;
        EXPECT_LE(out[i].fret, o.highestFret) << "note " << i;
        EXPECT_EQ(o.openPitch[out[i].string] + o.capo + out[i].fret, in[i].pitch) << "note " << i;
        for (size_t j = i + 1; j < in.size() && in[j].tick == in[i].tick; ++j)
            EXPECT_NE(out[i].string, out[j].string) << "notes " << i << " and " << j;
    }
}

// --- solveFretting ------------------------------------------------------------------

struct SolveCase {
    const char* name;
    FretOptions options;
    std::vector<FretInput> inputs;
    const char* expected;  // the answers, or null when the solve must fail
};

void check(const SolveCase& c) {
    std::vector<FretChoice> out(c.inputs.size(), kUnwritten);
    const bool solved = solveFretting(c.options, c.inputs.data(), u32(c.inputs.size()), out.data(), nullptr);
    SCOPED_TRACE(std::string(c.name) + " | input " + showInputs(c.inputs));
    if (!c.expected) {
        EXPECT_FALSE(solved) << "got " << showChoices(out);
        for (const FretChoice& f : out) EXPECT_EQ(f.string, kUnwritten.string) << "answers written on failure";
        return;
    }
    ASSERT_TRUE(solved) << "expected " << c.expected;
    EXPECT_EQ(showChoices(out), c.expected);
    expectPlayable(c.options, c.inputs, out);
}

FretOptions withOpenWeight(FretOptions o, f32 weight) {
    o.openWeight = weight;
    return o;
}

TEST(FrettingTest, SolvesTheCasesOfTheTable) {
    const SolveCase cases[] = {
        // A single E: the open string's best total is 0.03 - 0.35 at position 1,
        // fret 5 of the next string 0.06 at position 2. An open weight moves the
        // open string's total across 0.06 between 0.37 and 0.39.
        {"open string beats fret 5", tuning({64, 59}), line({64}), "0/0"},
        {"open weight 0.37 keeps it", withOpenWeight(tuning({64, 59}), 0.37f), line({64}), "0/0"},
        {"open weight 0.39 loses it", withOpenWeight(tuning({64, 59}), 0.39f), line({64}), "1/5"},
        {"open C chord", guitar(), chord({48, 52, 55, 60, 64}), "4/3 3/2 2/0 1/1 0/0"},
        {"seven notes on six strings", guitar(), chord({40, 45, 50, 55, 59, 64, 67}), nullptr},
        {"below every open string", guitar(), line({39}), nullptr},
        {"above the top fret", guitar(), line({89}), nullptr},
        {"top fret of the top string", guitar(), line({88}), "0/24"},
        {"capo raises the open strings", guitar(24, 2), line({42, 66}), "5/0 0/0"},
        {"below the capo", guitar(24, 2), line({41}), nullptr},
        // Ties: equal totals keep the earlier candidate, and candidates of equal
        // cost are ordered by their string bytes, so the lowest strings win.
        {"equal strings", tuning({60, 60}), line({60}), "0/0"},
        {"1680 equal chords", tuning({60, 60, 60, 60, 60, 60, 60, 60}), chord({60, 60, 60, 60}),
         "0/0 1/0 2/0 3/0"},
        // Equal ticks that are not next to each other are separate chords.
        {"equal ticks apart", tuning({60}), {{0, 60, 0}, {480, 62, 0}, {0, 64, 0}}, "0/0 0/2 0/4"},
        {"equal ticks together", tuning({60}), {{0, 60, 0}, {0, 64, 0}}, nullptr},
        // Hand positions run 1 to the highest fret, at most 24.
        {"highest fret 0: open strings", guitar(0), line({64, 59, 40}), "0/0 1/0 5/0"},
        {"highest fret 0: no fret 1", guitar(0), line({65}), nullptr},
        {"fret 27 of 30", tuning({40}, 30), line({67}), "0/27"},
        // Frets the neck has above position 24 are still played, from the top
        // position.
        {"fret 30 of 30", tuning({40}, 30), line({70}), "0/30"},
        {"fret 31 of 30", tuning({40}, 30), line({71}), nullptr},
        {"no strings", tuning({}), line({60}), nullptr},
        {"seventeen strings", [] { FretOptions o = guitar(); o.strings = 17; return o; }(), line({64}), nullptr},
    };
    for (const SolveCase& c : cases) check(c);
}

TEST(FrettingTest, EmptyPassageSolvesAndWritesNothing) {
    FretChoice out = kUnwritten;
    EXPECT_TRUE(solveFretting(guitar(), nullptr, 0, &out, nullptr));
    EXPECT_EQ(out.string, kUnwritten.string);
}

TEST(FrettingTest, ChordCosts) {
    struct Case {
        f32 openWeight;
        std::vector<u8> frets;
        f32 expected;
    };
    const Case cases[] = {
        {0, {0}, -0.35f},
        {0, {5, 7, 11}, 0.8f * 6 + 6 * 3 + 200},  // 222.8
        {0, {3, 7}, 3.2f + 6},                    // 9.2
        {0, {1, 4}, 2.4f},
        {0, {1, 6}, 4.0f + 12},
        {0, {2, 2, 2}, 0},
        {0, {0, 0, 3}, -0.7f},
        {0.5f, {0, 3, 5}, 0.15f + 1.6f},
        {0, {}, 0},
    };
    for (const Case& c : cases) {
        FretOptions o = withOpenWeight(guitar(), c.openWeight);
        std::ostringstream in;
        for (u8 f : c.frets) in << int(f) << " ";
        EXPECT_NEAR(fretChordCost(o, c.frets.data(), u32(c.frets.size())), c.expected, 1e-4)
            << "frets " << in.str() << "open weight " << c.openWeight;
    }
}

// A note still ringing on the string the next note would take costs 4: the
// next note moves to another string. It rings while its end lies later than
// the new tick plus an eighth of its length (integer division): 548 ends at
// 480 + 68, 549 at 480 + 68 + 1.
TEST(FrettingTest, RingingNoteKeepsItsString) {
    struct Case {
        i64 length;
        const char* expected;
    };
    const Case cases[] = {
        {0, "0/0 0/2"}, {480, "0/0 0/2"}, {548, "0/0 0/2"}, {549, "0/0 1/7"}, {960, "0/0 1/7"},
    };
    for (const Case& c : cases) {
        std::string name = "first note " + std::to_string(c.length) + " ticks long";
        check(SolveCase{name.c_str(), tuning({60, 55}), {{0, 60, c.length}, {480, 62, 0}}, c.expected});
    }
}

// Random passages of chords: every answer plays its note, and a second solve
// on another allocator gives the same answers.
TEST(FrettingTest, SameInputSameAnswer) {
    std::mt19937 random(2024);
    const FretOptions o = guitar(22);
    std::vector<FretInput> in;
    for (i64 tick = 0; in.size() < 400; tick += 240) {
        u32 notes = 1 + random() % 5;
        for (u32 n = 0; n < notes; ++n) in.push_back(FretInput{tick, u8(40 + n * 5 + random() % 5), i64(random() % 960)});
    }
    std::vector<FretChoice> first(in.size(), kUnwritten), second(in.size(), kUnwritten);
    ASSERT_TRUE(solveFretting(o, in.data(), u32(in.size()), first.data(), nullptr));
    test::FailingAllocator other;
    ASSERT_TRUE(solveFretting(o, in.data(), u32(in.size()), second.data(), other.get()));
    EXPECT_EQ(showChoices(first), showChoices(second));
    expectPlayable(o, in, first);
    EXPECT_EQ(other.liveBlocks, 0);
}

// Sixteen-note chords on sixteen strings: a plain search over the strings
// would try factorially many partial chords before giving up, or before
// finding the one way out.
TEST(FrettingTest, SixteenStringChords) {
    std::vector<u8> open(16, 40);
    open[15] = 100;  // plays none of the notes
    std::vector<u8> pitches(16, 45);
    check(SolveCase{"one string short", tuning(open, 24), chord(pitches), nullptr});

    // Strings 0 and 1 are the only ones for the last two notes, and the first
    // fourteen notes would take them first.
    std::vector<u8> trap(16, 50);
    trap[0] = trap[1] = 40;
    std::vector<u8> notes(14, 55);
    notes.push_back(42);
    notes.push_back(42);
    std::vector<FretChoice> out(16, kUnwritten);
    FretOptions o = tuning(trap, 20);
    std::vector<FretInput> in = chord(notes);
    ASSERT_TRUE(solveFretting(o, in.data(), 16, out.data(), nullptr));
    expectPlayable(o, in, out);
    EXPECT_LE(out[14].string, 1);
    EXPECT_LE(out[15].string, 1);

    // Every note on every string: far more ways than are collected.
    std::vector<u8> wide(16, 40);
    std::vector<u8> all;
    for (u8 p = 40; p < 56; ++p) all.push_back(p);
    check(SolveCase{"sixteen open-ended notes", tuning(wide, 24), chord(all),
                    "0/0 1/1 2/2 3/3 4/4 5/5 6/6 7/7 8/8 9/9 10/10 11/11 12/12 13/13 14/14 15/15"});
}

TEST(FrettingTest, FreesItsMemoryAndFailsCleanlyWithout) {
    std::vector<FretInput> in = line({40, 45, 50, 55, 59, 64, 69, 74});
    in.push_back(FretInput{8 * 960, 48, 0});
    in.push_back(FretInput{8 * 960, 52, 0});
    std::vector<FretChoice> out(in.size());
    {
        test::LiveCheck live;
        ASSERT_TRUE(solveFretting(guitar(), in.data(), u32(in.size()), out.data(), nullptr));
        live.expectNoLeak();
    }
    for (u64 failAt = 1;; ++failAt) {
        test::FailingAllocator alloc(failAt);
        std::vector<FretChoice> answers(in.size(), kUnwritten);
        const bool solved = solveFretting(guitar(), in.data(), u32(in.size()), answers.data(), alloc.get());
        EXPECT_EQ(alloc.liveBlocks, 0) << "fail at " << failAt;
        if (alloc.calls < failAt) {
            EXPECT_TRUE(solved);
            break;
        }
        EXPECT_FALSE(solved) << "fail at " << failAt;
        EXPECT_EQ(answers[0].string, kUnwritten.string) << "fail at " << failAt;
    }
}

// --- fretPassage --------------------------------------------------------------------

struct PassageCase {
    const char* name;
    FretOptions options;
    std::vector<FretInput> inputs;
    bool result;
    const char* pitches;  // the inputs' pitches afterwards
    const char* kept;     // the kept flags
    u32 moved;
};

void check(const PassageCase& c) {
    std::vector<FretInput> in = c.inputs;
    std::vector<FretChoice> out(in.size(), kUnwritten);
    std::vector<u8> kept(in.size(), 7);
    u32 moved = 100;
    const bool result = fretPassage(c.options, in.data(), u32(in.size()), out.data(), kept.data(), &moved, nullptr);
    std::ostringstream pitches, flags;
    for (size_t i = 0; i < in.size(); ++i) {
        pitches << (i ? " " : "") << int(in[i].pitch);
        flags << (i ? " " : "") << int(kept[i]);
    }
    SCOPED_TRACE(std::string(c.name) + " | input " + showInputs(c.inputs));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(pitches.str(), c.pitches);
    EXPECT_EQ(flags.str(), c.kept);
    EXPECT_EQ(moved, 100 + c.moved);
    // Kept notes are answered; the others are left alone.
    std::vector<FretInput> played;
    std::vector<FretChoice> answers;
    for (size_t i = 0; i < in.size(); ++i) {
        if (kept[i]) {
            played.push_back(in[i]);
            answers.push_back(out[i]);
        } else {
            EXPECT_EQ(out[i].string, kUnwritten.string) << "note " << i;
        }
    }
    expectPlayable(c.options, played, answers);
}

TEST(FrettingTest, PassagesAreMadePlayable) {
    const PassageCase cases[] = {
        {"octaves into range", guitar(), line({28, 100, 64}), true, "40 88 64", "1 1 1", 2},
        // Range 60 to 64: 66 comes down an octave to 54, below the range, and is
        // left out.
        {"narrow range", tuning({60}, 4), line({66, 50}), true, "54 62", "0 1", 2},
        {"repeated pitch keeps the first", guitar(), chord({64, 60, 64}), true, "64 60 64", "1 1 0", 0},
        // Pitch order 40 45 47 52 56 59 64: seven notes lose 52; 40, 45 and 47
        // then want the two low strings, so 56 and 47 go as well.
        {"seven notes for six strings", guitar(), chord({64, 40, 56, 45, 52, 47, 59}), true,
         "64 40 56 45 52 47 59", "1 1 0 1 0 0 1", 0},
        {"chord after chord", guitar(), {{0, 40, 0}, {0, 52, 0}, {0, 52, 0}, {480, 30, 0}, {480, 64, 0}}, true,
         "40 52 52 42 64", "1 1 0 1 1", 1},
        {"no strings", tuning({}), line({60}), false, "60", "0", 0},
        {"empty passage", guitar(), {}, false, "", "", 0},
        // Octave moves that leave MIDI's 0 to 127 would wrap the stored byte.
        {"raised past 127", tuning({125}), line({10, 130}), true, "10 130", "0 1", 0},
        {"lowered below 0", tuning({0}, 5), line({20, 3}), true, "20 3", "0 1", 0},
    };
    for (const PassageCase& c : cases) check(c);
}

TEST(FrettingTest, PassageWithoutCounterOrMemory) {
    std::vector<FretInput> in = line({28, 64, 59});
    std::vector<FretChoice> out(3);
    std::vector<u8> kept(3);
    {
        test::LiveCheck live;
        EXPECT_TRUE(fretPassage(guitar(), in.data(), 3, out.data(), kept.data(), nullptr, nullptr));
        live.expectNoLeak();
    }
    for (u64 failAt = 1;; ++failAt) {
        test::FailingAllocator alloc(failAt);
        std::vector<FretInput> again = line({40, 64, 59});
        const bool result = fretPassage(guitar(), again.data(), 3, out.data(), kept.data(), nullptr, alloc.get());
        EXPECT_EQ(alloc.liveBlocks, 0) << "fail at " << failAt;
        if (alloc.calls < failAt) {
            EXPECT_TRUE(result);
            break;
        }
        EXPECT_FALSE(result) << "fail at " << failAt;
        for (u8 k : kept) EXPECT_EQ(k, 0) << "fail at " << failAt;
    }
}

// --- refretNotes --------------------------------------------------------------------

struct RefretSong : test::EntitySong {
    Editor editor{};
    u32 bass = 0, bassClip = 0;

    RefretSong() {
        bass = doc.addTrack("Bass", kTuningBass);
        bassClip = doc.addClipContent(bass, 3840);
        editor.init(&doc);
    }
    ~RefretSong() { editor.destroy(); }

    Handle note(u32 clip, i64 start, u8 string, i8 fret) { return add(test::fretted(clip, start, string, fret)); }
    std::string place(Handle h) const {
        EntityRecord r = read(h);
        return std::to_string(r.stringFret.string) + "/" + std::to_string(r.stringFret.fret);
    }
    std::string places(const std::vector<Handle>& notes) const {
        std::string s;
        for (Handle h : notes) s += (s.empty() ? "" : " ") + place(h);
        return s;
    }
    u32 steps() const { return editor.history.undoStack.count; }
};

TEST(FrettingTest, RefretRewritesNotesAsOneStep) {
    RefretSong song;
    // An open C chord written high up the neck, given highest note first.
    std::vector<Handle> notes = {
        song.note(song.guitarClip, 0, 1, 5),  // 64
        song.note(song.guitarClip, 0, 2, 5),  // 60
        song.note(song.guitarClip, 0, 3, 5),  // 55
        song.note(song.guitarClip, 0, 4, 7),  // 52
        song.note(song.guitarClip, 0, 5, 8),  // 48
    };
    const std::string before = song.places(notes);
    ASSERT_EQ(refretNotes(song.editor, notes.data(), u32(notes.size())), kEditDone);
    EXPECT_EQ(song.places(notes), "0/0 1/1 2/0 3/2 4/3");
    EXPECT_EQ(song.read(notes[3]).noteBase.pitch, 52);
    ASSERT_EQ(song.steps(), 1u);
    EXPECT_STREQ(song.editor.history.undoStack[0].label, "Re-fret");
    ASSERT_TRUE(song.editor.undo());
    EXPECT_EQ(song.places(notes), before);
}

TEST(FrettingTest, RefretCarriesGraceNotes) {
    RefretSong song;
    EntityRecord r = test::fretted(song.guitarClip, 0, 4, 7);  // 52
    r.mask |= kMaskGrace;
    r.grace.count = 1;
    r.grace.notes[0] = GraceNote{-60, 60, 4, 5, 90, 0};  // 50
    Handle h = song.add(r);
    ASSERT_EQ(refretNotes(song.editor, &h, 1), kEditDone);
    EntityRecord after = song.read(h);
    EXPECT_EQ(song.place(h), "3/2");
    ASSERT_TRUE(after.mask & kMaskGrace);
    EXPECT_EQ(after.grace.notes[0].string, 3);
    EXPECT_EQ(after.grace.notes[0].fretOrPitch, 0);
}

TEST(FrettingTest, RefretRefusals) {
    struct Case {
        const char* name;
        u32 expected;
        std::vector<Handle> (*notes)(RefretSong&);
    };
    const Case cases[] = {
        {"no notes", kEditDone, [](RefretSong&) { return std::vector<Handle>{}; }},
        {"dead handle", kEditNoEntity,
         [](RefretSong& s) {
             Handle h = s.note(s.guitarClip, 0, 0, 3);
             s.doc.writeEntity(h, nullptr, nullptr);
             return std::vector<Handle>{s.note(s.guitarClip, 0, 1, 3), h};
         }},
        {"keys note", kEditNoEntity,
         [](RefretSong& s) { return std::vector<Handle>{s.add(test::keysNote(s.keysClip, 0, 60))}; }},
        {"drum note", kEditBadArgument,
         [](RefretSong& s) { return std::vector<Handle>{s.note(s.drumClip, 0, 2, 0)}; }},
        {"two tracks", kEditBadArgument,
         [](RefretSong& s) {
             return std::vector<Handle>{s.note(s.guitarClip, 0, 0, 3), s.note(s.bassClip, 0, 0, 3)};
         }},
        // Checked note by note: the second track is found before the dead handle.
        {"two tracks before a dead handle", kEditBadArgument,
         [](RefretSong& s) {
             return std::vector<Handle>{s.note(s.guitarClip, 0, 0, 3), s.note(s.bassClip, 0, 0, 3), Handle{7, 9}};
         }},
        // Fret -5 of the low string sounds below the neck.
        {"no fretting", kEditRejected, [](RefretSong& s) { return std::vector<Handle>{s.note(s.guitarClip, 0, 5, -5)}; }},
        // Two low Es in two clips, placed so that they start together: the low
        // string is the only one for both.
        {"same place through placements", kEditRejected,
         [](RefretSong& s) {
             u32 voice = s.doc.addVoice(s.guitar);
             u32 other = s.doc.addClipContent(s.guitar, 3840);
             s.doc.addClipInstance(voice, s.guitarClip, 0);
             s.doc.addClipInstance(voice, other, 1920);
             return std::vector<Handle>{s.note(s.guitarClip, 1920, 5, 0), s.note(other, 0, 5, 0)};
         }},
        {"different places through placements", kEditDone,
         [](RefretSong& s) {
             u32 voice = s.doc.addVoice(s.guitar);
             u32 other = s.doc.addClipContent(s.guitar, 3840);
             s.doc.addClipInstance(voice, s.guitarClip, 0);
             s.doc.addClipInstance(voice, other, 3840);
             return std::vector<Handle>{s.note(s.guitarClip, 1920, 5, 0), s.note(other, 0, 5, 0)};
         }},
    };
    for (const Case& c : cases) {
        RefretSong song;
        std::vector<Handle> notes = c.notes(song);
        const u64 hash = song.doc.hash();
        EXPECT_EQ(refretNotes(song.editor, notes.data(), u32(notes.size())), c.expected) << c.name;
        if (c.expected != kEditDone) {
            EXPECT_EQ(song.doc.hash(), hash) << c.name;
            EXPECT_EQ(song.steps(), 0u) << c.name;
        }
    }
}

TEST(FrettingTest, RefretFreesItsMemory) {
    test::LiveCheck live;
    {
        RefretSong song;
        std::vector<Handle> notes = {song.note(song.guitarClip, 0, 5, 5), song.note(song.guitarClip, 480, 4, 7)};
        EXPECT_EQ(refretNotes(song.editor, notes.data(), 2), kEditDone);
        EXPECT_EQ(song.places(notes), "4/0 3/2");
    }
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
