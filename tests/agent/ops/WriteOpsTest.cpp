// The write family, the line ops, their bar-level helpers and the mending of
// refused texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/agent/text/BarWriter.h"
#include "core/agent/text/DrumWords.h"
#include "core/agent/text/MusicWords.h"
#include "core/agent/text/PedalLyrics.h"
#include "core/agent/ops/WriteOps.h"
#include "core/base/Text.h"
#include "core/edit/AutomationOps.h"
#include "core/edit/ClipOps.h"
#include "core/edit/TrackOps.h"
#include "core/model/Automation.h"
#include "core/model/EntityRules.h"
#include "core/smart/SmartOps.h"
#include "core/smart/SmartPart.h"
#include "tests/agent/SmallSong.h"

namespace vx::test {
namespace {

// An Array that was never pushed to may hold a null items pointer, and std::string can't be built
// from null, so that case goes through "" with its count of zero.
std::string str(const Array<char>& a) { return std::string(a.items ? a.items : "", a.count); }

// Runs the ops on a fresh small song; a refused op must leave the song's hash
// as it was.
struct OpRun {
    std::string text;
    // How many ops of the batch were applied, taken from the song's report right after the run.
    u32 applied;
};
OpRun runOps(SmallSong& song, const std::string& ops) {
    // The hash is taken before the run and compared only when nothing was applied, so a batch in
    // which some ops passed and others were refused isn't checked here. The song isn't reset
    // between calls: a second runOps on the same song sees what the first one wrote.
    u64 before = song.doc.hash();
    OpRun r{song.run(ops), song.report.applied};
    if (r.applied == 0) { EXPECT_EQ(song.doc.hash(), before) << ops; }
    return r;
}

// The verse counts from 0 here while the ops count from 1, so what an op wrote as "verse":2 is
// read with verse 1. A note without text in that verse gives "", which lets the tests compare a
// silent note like a sung one.
std::string verseOf(const Document& doc, Handle h, u32 verse, bool* hyphen = nullptr) {
    EntityRecord rec;
    doc.entities.read(h, &rec);
    bool hy = false;
    const char* text = verseText(rec, verse, &hy);
    if (hyphen) *hyphen = hy;
    return text ? text : "";
}

TEST(WriteOps, KindLines) {
    // The voice and verse show up in the new label only when they aren't 1: voice 2 and verse 3
    // turn "13 |" into "13 v2 lyrics3 |", while 1 and 1 give plain "13 lyrics |". A label that
    // already names its kind keeps it, an unknown word such as the x in "13 x" gives way to the
    // kind, and a line without bars passes through. Non-empty output ends in a newline even where
    // the input had none.
    struct Case {
        const char* text;
        bool pedal;
        u32 voice, verse;
        const char* out;
    } cases[] = {
        {"13 | down@1 up@4 |", true, 1, 1, "13 pedal | down@1 up@4 |\n"},
        {"  13 x | down@1 |\n14 pedal | up@1 |", true, 1, 1, "  13 pedal | down@1 |\n14 pedal | up@1 |\n"},
        {"13 | Get- up |", false, 1, 1, "13 lyrics | Get- up |\n"},
        {"13 | Get- up |", false, 2, 3, "13 v2 lyrics3 | Get- up |\n"},
        {"13 lyrics2 | a |\nno bars here", false, 1, 1, "13 lyrics2 | a |\nno bars here\n"},
        {"", true, 1, 1, ""},
    };
    for (const Case& c : cases) {
        Array<char> out;
        out.init(nullptr);
        kindLines(c.text, c.pedal, c.voice, c.verse, out);
        EXPECT_EQ(str(out), c.out) << c.text;
        out.release();
    }
}

TEST(WriteOps, ReplaceWord) {
    // Only whole words match, so neither "palmx" nor "napalm" is touched, while "^", ":" and "]"
    // end a word as a blank does. Replacing with "" takes out the word alone: "up@4 down@1 up@4"
    // keeps the blanks around down@1 and becomes " down@1 ".
    struct Case {
        const char* text;
        const char* word;
        const char* with;
        const char* out;  // null: nothing replaced
    } cases[] = {
        {"q 5.3 palm | q 7.3^palm |", "palm", "pm", "q 5.3 pm | q 7.3^pm |"},
        {"q 5.3 palmx napalm", "palm", "pm", nullptr},
        {"[Am7:drop3]", "drop3", "x", "[Am7:x]"},
        {"up@4 down@1 up@4", "up@4", "", " down@1 "},
        {"v", "v", "~", "~"},
    };
    for (const Case& c : cases) {
        Array<char> out;
        out.init(nullptr);
        bool any = replaceWord(c.text, c.word, c.with, out);
        // The return value tells whether anything matched. When nothing did, what is in the output
        // array isn't compared, so callers have no promise about it from this test.
        EXPECT_EQ(any, c.out != nullptr) << c.text;
        if (c.out) { EXPECT_EQ(str(out), c.out) << c.text; }
        out.release();
    }
}

TEST(WriteOps, LineOpRefusals) {
    // One song serves the whole table, which works because refused ops change nothing; runOps
    // checks that through the hash after each case. A case that got applied would shift the ground
    // under the ones after it.
    SmallSong song;
    // With the Synth switched on, the keys track is refused the pedal for its sound, which is a
    // different reason from the drum track's, where the pedal doesn't exist at all.
    setTrackSynth(song.editor, song.keys, true);
    song.editor.history.clear();
    // Two of the limits are met by one: "Hel-lo world" cuts into three syllables where bar 1
    // starts two notes, and the run of digits is 23 bytes long where a syllable may have 22.
    struct Case {
        const char* ops;
        const char* text;
    } cases[] = {
        {R"([{"op":"pedal","track":"t3","bars":"1","text":"1 | down@1 |"}])",
         "op 1 (pedal): refused · t3 has no sustain pedal\n"},
        {R"([{"op":"lyrics","track":"t3","bars":"1","text":"la"}])",
         "op 1 (lyrics): refused · t3 has no notes to sing\n"},
        {R"([{"op":"pedal","track":"t2","bars":"1","text":"1 | down@1 |"}])",
         "op 1 (pedal): refused · t2 \"Piano\" plays the Synth, which doesn't hear the sustain pedal: hold the notes "
         "instead (the length op's legato, or its release in set_sound's params)\n"},
        {R"([{"op":"lyrics","track":"t1","verse":6,"bars":"1","text":"la"}])",
         "op 1 (lyrics): refused · verse 6: 1 to 5\n"},
        {R"([{"op":"lyrics","track":"t1","voice":2,"bars":"1","text":"la"}])",
         "op 1 (lyrics): refused · t1 has no voice 2 (write its notes first)\n"},
        {R"([{"op":"lyrics","track":"t1","bars":"1","text":"Hel-lo world"}])",
         "op 1 (lyrics): refused · lyrics: more syllables than t1 v1 starts notes in bars 1-1 (2): fewer words, or "
         "more bars\n"},
        {R"([{"op":"lyrics","track":"t1","bars":"1","text":"12345678901234567890123"}])",
         "op 1 (lyrics): refused · lyrics: \"12345678901234567890123\": a syllable a note (at most 22 bytes)\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(runOps(song, c.ops).text, c.text) << c.ops;
}

TEST(WriteOps, PlainLyricsGoOntoNoteStarts) {
    SmallSong song;
    // A hyphen inside a word cuts it; the first syllable keeps the hyphen flag.
    OpRun r = runOps(song, R"([{"op":"lyrics","track":"t1","bars":"1-2","text":"Get-ting"}])");
    EXPECT_EQ(r.text, "op 1 (lyrics): ok · lyrics in 2 bars\n");
    bool hyphen = false;
    EXPECT_EQ(verseOf(song.doc, song.g0, 0, &hyphen), "Get");
    EXPECT_TRUE(hyphen);
    EXPECT_EQ(verseOf(song.doc, song.g1, 0, &hyphen), "ting");
    EXPECT_FALSE(hyphen);
    // "_" keeps a note silent in that verse, and a second verse leaves the first.
    r = runOps(song, R"([{"op":"lyrics","track":"t1","verse":2,"bars":"1","text":"_ oh"}])");
    EXPECT_EQ(r.text, "op 1 (lyrics): ok · lyrics in 1 bar\n");
    EXPECT_EQ(verseOf(song.doc, song.g0, 1), "");
    EXPECT_EQ(verseOf(song.doc, song.g1, 1), "oh");
    EXPECT_EQ(verseOf(song.doc, song.g0, 0), "Get");
    // Fewer words than starts clear the verse on the rest.
    runOps(song, R"([{"op":"lyrics","track":"t1","bars":"1","text":"one"}])");
    EXPECT_EQ(verseOf(song.doc, song.g0, 0), "one");
    EXPECT_EQ(verseOf(song.doc, song.g1, 0), "");
}

// Pedal steps of model bars as a reader would list them.
struct PedalText {
    Array<u32> bars;
    Array<PedalStep> steps;
    PedalText() {
        bars.init(nullptr);
        steps.init(nullptr);
    }
    ~PedalText() {
        bars.release();
        steps.release();
    }
    void line(const Document& doc, u32 bar, const char* words) {
        bars.push(bar);
        // parsePedalLine takes a writable char buffer, so the literal is copied into a string
        // first. The steps are added to those of earlier lines, which lets one PedalText hold
        // several bars.
        std::string text = words;
        char error[200] = {};
        EXPECT_TRUE(parsePedalLine(doc, bar, text.data(), steps, error, sizeof error)) << error;
    }
};

TEST(WriteOps, PedalLiftsAndApply) {
    SmallSong song;
    char error[300] = {};
    {
        // An up with nothing pressed before it is refused; pressed in an
        // earlier bar of the same text it passes.
        PedalText t;
        t.line(song.doc, 1, "up@1");
        EXPECT_FALSE(checkPedalLifts(song.doc, song.keys, t.bars, t.steps, error, sizeof error));
        EXPECT_STREQ(error,
                     "bar 2 pedal: up@1 lifts a pedal nothing pressed (it's up there): leave it out, or press it "
                     "first (down@1)");
        PedalText u;
        u.line(song.doc, 0, "down@1");
        u.line(song.doc, 1, "up@1");
        EXPECT_TRUE(checkPedalLifts(song.doc, song.keys, u.bars, u.steps, error, sizeof error));
        // Applying adds the lane, and a change reads back as one word.
        song.editor.history.begin("test");
        PedalText v;
        v.line(song.doc, 0, "down@1 change@3 up@4.5");
        // Edits to the document run between history.begin and history.commit; checkPedalLifts only
        // reads, so it is called outside such a step.
        ASSERT_TRUE(applyPedalBars(song.editor, song.keys, v.bars, v.steps, error, sizeof error)) << error;
        song.editor.history.commit();
        Array<char> out;
        out.init(nullptr);
        ASSERT_TRUE(writePedalLine(song.doc, *song.doc.track(song.keys), 0, out));
        EXPECT_EQ(str(out), "down@1 change@3 up@4.5");
        // The song's own pedal counts now: bar 1 ends lifted, so an up at bar 2's start is still refused.
        EXPECT_FALSE(checkPedalLifts(song.doc, song.keys, t.bars, t.steps, error, sizeof error));
        // Written again, the bar's steps replace the old ones.
        song.editor.history.begin("test");
        PedalText w;
        w.line(song.doc, 0, "down@2");
        ASSERT_TRUE(applyPedalBars(song.editor, song.keys, w.bars, w.steps, error, sizeof error)) << error;
        song.editor.history.commit();
        // writePedalLine appends to the array, so without the clear the second reading would
        // follow on from the first one's text.
        out.clear();
        ASSERT_TRUE(writePedalLine(song.doc, *song.doc.track(song.keys), 0, out));
        EXPECT_EQ(str(out), "down@2");
        // Now the pedal is down at bar 2's start.
        EXPECT_TRUE(checkPedalLifts(song.doc, song.keys, t.bars, t.steps, error, sizeof error));
        out.release();
    }
}

TEST(WriteOps, LyricBars) {
    SmallSong song;
    // A chord of three notes takes one syllable, on its first note.
    Handle a{}, b{};
    // Both notes start on the same tick, 960, so they form one moment for the lyrics. With k0 in
    // front of them the bar has two moments, enough for the two syllables of "La- la".
    addKeyNote(song.editor, song.keysContent, 960, 960, 64, 100, &a);
    addKeyNote(song.editor, song.keysContent, 960, 960, 67, 100, &b);
    Array<u32> bars;
    bars.init(nullptr);
    Array<LyricSyllable> syllables;
    syllables.init(nullptr);
    char error[300] = {};
    // The line is a std::string and not a literal because parseLyricsLine takes a writable buffer.
    // It is given new words further down and parsed again.
    std::string line = "La- la";
    bars.push(0);
    ASSERT_TRUE(parseLyricsLine(0, 0, line.data(), syllables, error, sizeof error));
    song.editor.history.begin("test");
    EXPECT_TRUE(applyLyricBars(song.editor, song.keysVoice, bars, syllables, error, sizeof error)) << error;
    song.editor.history.commit();
    EXPECT_EQ(verseOf(song.doc, song.k0, 0), "La");
    // Joining both texts accepts either note of the chord as the one that carries the syllable,
    // yet fails if both do ("lala") or neither does ("").
    EXPECT_EQ(verseOf(song.doc, a, 0) + verseOf(song.doc, b, 0), "la");
    // More syllables than moments are refused with both counts.
    line = "one two three";
    // The earlier syllables have to go before the next parse, or the count in the message would
    // include them. The bars list stays as it is, since the new line is for the same model bar 0.
    syllables.clear();
    ASSERT_TRUE(parseLyricsLine(0, 0, line.data(), syllables, error, sizeof error));
    song.editor.history.begin("test");
    EXPECT_FALSE(applyLyricBars(song.editor, song.keysVoice, bars, syllables, error, sizeof error));
    // The failed apply ran inside an open history step, so the step is cancelled and not
    // committed.
    song.editor.history.cancel(&song.doc);
    EXPECT_STREQ(error,
                 "bar 1 lyrics: 3 syllables, and the voice starts 2 notes there (a syllable a moment; \"_\" a moment "
                 "that sings nothing)");
    bars.release();
    syllables.release();
}

TEST(WriteOps, PlacementAndEditable) {
    SmallSong song;
    // The guitar's clip (bars 1-4) linked again at bar 9, the drums' one-bar
    // clip repeated over bars 1-4.
    u32 copy = 0;
    // Ticks count from 0 while bars in messages count from 1: a start of 8 * kBarTicks is bar 9.
    // The true asks for a linked copy, which shares its content with the first clip, so an edit in
    // one would be heard in both.
    ASSERT_EQ(duplicateClip(song.editor, song.guitarInst, 8 * kBarTicks, true, &copy), kEditDone);
    ASSERT_EQ(setClipSpan(song.editor, song.drumInst, 4 * kBarTicks), kEditDone);
    char error[600] = {};
    // Model bar 5 lies between the clip (model bars 0 to 3) and its copy (from 8), so there is no
    // placement. A null placement is a valid argument to editableAt below and means the bar is
    // free to write.
    EXPECT_EQ(placementAt(song.doc, song.guitarVoice, 5 * kBarTicks), nullptr);
    const ClipInstance* linked = placementAt(song.doc, song.guitarVoice, 9 * kBarTicks);
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->id, copy);
    EXPECT_TRUE(editableAt(song.doc, song.guitarVoice, 5, "6", nullptr, error, sizeof error));
    // The bar range passed in carries a stray quote and backslash. The message shows plain 10,
    // because the range is put inside a JSON op that the reader is meant to send back, and either
    // character would break that op.
    EXPECT_FALSE(editableAt(song.doc, song.guitarVoice, 9, "10\"\\", linked, error, sizeof error));
    EXPECT_STREQ(error,
                 "bar 10 is in a linked copy of a clip (its other copies would change too). Send this edit again with "
                 "{\"op\":\"make_unique\",\"track\":\"t1\",\"bars\":\"10\"} as the op before this write, and only bars "
                 "10 become their own");
    const ClipInstance* repeat = placementAt(song.doc, song.drumVoice, 2 * kBarTicks);
    ASSERT_NE(repeat, nullptr);
    // The message names the first bar in the way, model bar 2 as "bar 3", but offers make_unique
    // for the whole range of the write, "3-4". One op then clears the way for all the bars asked
    // for.
    EXPECT_FALSE(editableAt(song.doc, song.drumVoice, 2, "3-4", repeat, error, sizeof error));
    EXPECT_STREQ(error,
                 "bar 3 plays a repeat of the clip at bar 1 (its other passes would change too). Send this edit again "
                 "with {\"op\":\"make_unique\",\"track\":\"t3\",\"bars\":\"3-4\"} as the op before this write, and "
                 "only bars 3-4 become their own");
    // The first pass of a repeated clip may be edited in place, although the passes after it play
    // the same notes. Only a later pass is turned down.
    EXPECT_TRUE(editableAt(song.doc, song.drumVoice, 0, "1", placementAt(song.doc, song.drumVoice, 0), error,
                           sizeof error));
}

TEST(WriteOps, SmartPartsMakeWay) {
    // Each case: one Smart clip part on the guitar over bars [a, b) (model
    // bars), cut out of bars [c, d); the parts left, as bar pairs.
    struct Case {
        // Both ranges are half-open and count from 0. That is why a part over [8, 16) and a cut
        // over [16, 20) merely touch, and the part stays whole.
        i64 a, b, c, d;
        std::vector<std::pair<i64, i64>> left;
    } cases[] = {
        {8, 16, 10, 12, {{8, 10}, {12, 16}}},  // spans both ends: split in two
        {8, 16, 6, 12, {{12, 16}}},            // starts inside
        {8, 16, 12, 20, {{8, 12}}},            // ends inside
        {8, 16, 6, 20, {}},                    // wholly inside: removed
        {8, 16, 16, 20, {{8, 16}}},            // beside it: untouched
    };
    for (const Case& c : cases) {
        SmallSong song;
        u32 part = 0;
        ASSERT_EQ(addSmartClip(song.editor, song.guitar, c.a * kBarTicks, c.b * kBarTicks, 1, &part), kEditDone);
        // The row is copied, changed and handed back through setSmartPart. The values 4 and 77
        // mark the part, so that the loop at the end can tell whether both pieces of a split took
        // over its settings.
        SmartPart row = song.doc.smartParts[0];
        row.intensity = 4;
        row.seed = 77;
        ASSERT_EQ(setSmartPart(song.editor, row), kEditDone);
        Array<SongChord> chords;
        chords.init(nullptr);
        // The song's chords are worked out first because smartPartsIn takes them as an argument.
        smartChords(song.doc, &chords);
        u32 ids[kMaxSmartPartsListed];
        i64 start = 0, end = 0;
        u32 n = smartPartsIn(song.doc, chords, song.guitar, c.c * kBarTicks, c.d * kBarTicks, ids, &start, &end);
        // The usual test for half-open ranges: each must start before the other ends. For the cut
        // beside the part it asks 8 < 20 and 16 < 16, and the second fails, so no part may be
        // listed.
        bool overlaps = c.a < c.d && c.c < c.b;
        EXPECT_EQ(n, overlaps ? 1u : 0u) << c.a << " " << c.c;
        if (n) {
            // The span reported is the part's overlap with the range asked for, not the part
            // itself: a part over 8 to 16 against a cut of 6 to 12 gives 8 to 12. With one part
            // listed, its bounds are the span's.
            EXPECT_EQ(start, std::max(c.a, c.c) * kBarTicks);
            EXPECT_EQ(end, std::min(c.b, c.d) * kBarTicks);
        }
        chords.release();
        song.editor.history.begin("test");
        // Cutting succeeds with nothing to cut as well; the case beside the part expects true and
        // an unchanged part.
        EXPECT_TRUE(agentCutSmartClips(song.editor, song.guitar, c.c * kBarTicks, c.d * kBarTicks));
        song.editor.history.commit();
        std::vector<std::pair<i64, i64>> left;
        for (const SmartPart& p : song.doc.smartParts) {
            left.push_back({p.start / kBarTicks, p.end / kBarTicks});
            EXPECT_EQ(p.intensity, 4) << "settings travel with the piece";
            EXPECT_EQ(p.seed, 77u);
        }
        // A split may leave its two pieces in either order in the document, so the pairs are
        // sorted before they are compared.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left) << c.a << "-" << c.b << " cut " << c.c << "-" << c.d;
    }
}

// --- Through the bar reader -----------------------------------------------------------

TEST(WriteOps, WriteFamilyCases) {
    // The message is compared whole, so these rows pin its wording and the order of its parts. In
    // the short-bars row the beats named are the missing ones: two quarters leave 2 beats of bar
    // 1, a dotted half leaves 1 beat of bar 3. An open range such as "40-" counts against the
    // 256-bar limit too. A refused pedal line takes the notes of the same text with it, and the
    // offer comes back with that line emptied.
    struct Case {
        const char* ops;
        const char* text;
    } cases[] = {
        {R"([{"op":"write","track":"t1","bars":"13","text":"13 | e 5.6 | e 7.6 | q r | h (5.5 4.4) pm |"}])",
         "op 1 (write): ok · 4 notes · new #5-#8 · the song grows from 4 to 13 bars\n"},
        {R"([{"op":"write","track":"t1","voice":3,"bars":"1","text":"1 | w 5.3 |"}])",
         "op 1 (write): refused · voice 3: t1 has 1 voice\n"},
        {R"([{"op":"write","track":"t1","voice":2,"bars":"1","text":"1 v2 | w 5.3 |"}])",
         "op 1 (write): ok · 1 notes · new #5-#5\n"},
        {R"([{"op":"write","track":"t1","bars":"1-300","text":"1 | w 5.3 |"}])",
         "op 1 (write): refused · at most 256 bars a write\n"},
        {R"([{"op":"write","track":"t1","bars":"40-","text":"40 | w 5.3 |"}])",
         "op 1 (write): refused · at most 256 bars a write\n"},
        {R"([{"op":"write","track":"t1","bars":"1-2","text":""}])", "op 1 (write): ok · the bars emptied\n"},
        {R"([{"op":"write","track":"t1","bars":"1-3","text":"| q 5.3 5.3 | w r | h. 7.2 |"}])",
         "op 1 (write): ok · written short, a rest to the end: bar 1 (2 beats), bar 3 (1 beat) · 3 notes · new #5-#7\n"},
        {R"([{"op":"write","track":"t2","bars":"1","text":"1 | w C4 |\n1 pedal | down@1 up@4 |\n1 lyrics | Oh |"}])",
         "op 1 (write): ok · the pedal in 1 bar · lyrics in 1 bar · 1 notes · new #5-#5\n"},
        {R"([{"op":"write","track":"t2","bars":"1","text":"1 | w C4 |\n1 pedal | up@4 |"}])",
         "op 1 (write): refused · bar 1 pedal: up@4 lifts a pedal nothing pressed (it's up there): leave it out, "
         "or press it first (down@1) Send instead: `{\"op\":\"write\",\"track\":\"t2\",\"bars\":\"1\",\"text\":\"1 | w "
         "C4 |\\n1 pedal |  |\"}`\n"},
        {R"([{"op":"drums","track":"t1","bars":"1","pattern":"1 kick | o... |"}])",
         "op 1 (drums): refused · t1 isn't a drum track: write its bars with the write op\n"},
        {R"([{"op":"drums","track":"t3","bars":"1","pattern":"1 kick | o... o... o... o... |"}])",
         "op 1 (drums): ok · 4 notes · new #5-#8\n"},
        {R"([{"op":"drums","track":"t3","bars":"1","pattern":"13 snare | o.o.o.o |"}])",
         "op 1 (drums): refused · bar 13: is outside the bars given (1-1)\n"},
        {R"([{"op":"strum","track":"t1","bars":"1","pattern":"1 | D.DU |"}])",
         "op 1 (strum): ok · 13 notes · new #5-#17\n"},
        {R"([{"op":"strum","track":"t2","bars":"1","pattern":"1 | D.DU |"}])",
         "op 1 (strum): refused · t2 isn't a fretted track: the strum op strums a guitar\n"},
        {R"([{"op":"strum","track":"t1","bars":"1","voicing":"jazz","pattern":"1 | D.DU |"}])",
         "op 1 (strum): refused · voicing \"jazz\": open (the chord's shape) or power\n"},
        {R"([{"op":"comp","track":"t1","bars":"1","pattern":"1 | C... |"}])",
         "op 1 (comp): refused · t1 isn't a keys track: the comp op plays keys (a guitar's: the strum op)\n"},
        {R"([{"op":"riff","track":"t3","bars":"1","pattern":"1 | R . 5 . |"}])",
         "op 1 (riff): refused · t3 plays no pitches: the riff op writes a bass line (or a guitar's, or keys')\n"},
    };
    for (const Case& c : cases) {
        // A new song for each row, because new notes are numbered on from those there: #5 is the
        // first free number in the small song, and an earlier write would move it.
        SmallSong song;
        EXPECT_EQ(runOps(song, c.ops).text, c.text) << c.ops;
    }
}

TEST(WriteOps, ReplaceAndMerge) {
    SmallSong song;
    // Merge into bar 1 keeps its notes; replace over bars 1-4 with events in
    // bar 1 alone empties bars 2-4.
    Handle late{};
    // Model bar 2 is bar 3, outside the merge but inside the later replace. The note shows that a
    // merge leaves other bars alone and that a replace empties bars its text doesn't mention.
    addNote(song.editor, song.guitarContent, 2 * kBarTicks, 960, 0, 5, 100, &late);
    song.editor.history.clear();
    OpRun r =
        runOps(song, R"([{"op":"write","track":"t1","bars":"1","mode":"merge","text":"1 | h r | q 7.1 | q r |"}])");
    ASSERT_EQ(r.applied, 1u) << r.text;
    EXPECT_TRUE(song.doc.entities.isAlive(song.g0));
    EXPECT_TRUE(song.doc.entities.isAlive(song.g1));
    EXPECT_TRUE(song.doc.entities.isAlive(late));
    r = runOps(song, R"([{"op":"write","track":"t1","bars":"1-4","text":"1 | w 5.3 |"}])");
    ASSERT_EQ(r.applied, 1u) << r.text;
    EXPECT_FALSE(song.doc.entities.isAlive(song.g0));
    EXPECT_FALSE(song.doc.entities.isAlive(late));
    Array<PlacedNote> notes;
    notes.init(nullptr);
    voiceNotes(song.doc, song.guitarVoice, 0, 4 * kBarTicks, notes);
    // The one note left in four bars is the whole note just written. This also catches the note
    // from the merge, whose handle the test doesn't hold.
    EXPECT_EQ(notes.count, 1u);
    notes.release();
}

TEST(WriteOps, LinkedClipsAreMadeTheirOwnFirst) {
    SmallSong song;
    u32 copy = 0;
    // The guitar's four-bar clip is linked again at bar 13, so the write over 13-16 meets a shared
    // clip. The op splits it off by itself, where editableAt would turn the edit down and ask for
    // make_unique.
    ASSERT_EQ(duplicateClip(song.editor, song.guitarInst, 12 * kBarTicks, true, &copy), kEditDone);
    song.editor.history.clear();
    OpRun r = runOps(song, R"([{"op":"write","track":"t1","bars":"13-16","text":"13 | w 7.2 |"}])");
    EXPECT_EQ(r.text,
              "op 1 (write): ok · bars 13-16 made their own first (linked copies or repeats there; the other bars "
              "keep theirs) · 1 notes · new #5-#5\n");
    EXPECT_EQ(song.report.structural, 1u);
    // The first copy keeps its notes.
    EXPECT_TRUE(song.doc.entities.isAlive(song.g0));
    // It is the copy that gets new content. The first clip must keep its old content id, or
    // anything holding that id, such as the voice the other tests read, would be pointing at the
    // wrong notes.
    EXPECT_EQ(song.doc.instance(song.guitarInst)->contentId, song.guitarContent);
}

TEST(WriteOps, ARepeatPassIsCutOutFirst) {
    SmallSong song;
    // The kit's one-bar clip (a kick on beat 1) repeats over bars 1-4.
    ASSERT_EQ(setClipSpan(song.editor, song.drumInst, 4 * kBarTicks), kEditDone);
    song.editor.history.clear();
    OpRun r = runOps(song, R"([{"op":"drums","track":"t3","bars":"3","pattern":"3 snare | ..o. |"}])");
    EXPECT_EQ(r.text,
              "op 1 (drums): ok · bars 3-3 made their own first (linked copies or repeats there; the other bars "
              "keep theirs) · 1 notes · new #5-#5\n");
    // Bars 1, 2 and 4 still play the kick alone; bar 3 plays the snare alone.
    Array<PlacedNote> notes;
    notes.init(nullptr);
    voiceNotes(song.doc, song.drumVoice, 0, 4 * kBarTicks, notes);
    // Pairs of tick and lane: for drum notes the string field holds the lane. The handle isn't
    // kept, since the same note of the clip can stand at several ticks.
    std::vector<std::pair<i64, int>> hits;
    for (const PlacedNote& p : notes) {
        EntityRecord rec;
        song.doc.entities.read(p.note, &rec);
        hits.push_back({p.tick, int(rec.stringFret.string)});
    }
    notes.release();
    u32 snare = 0, technique = 0;
    ASSERT_TRUE(drumPieceByName("snare", 5, &snare, &technique, nullptr, 0));
    // The snare's lane is looked up in the track because it depends on how the kit is laid out;
    // the kick is in lane 0.
    int snareLane = Document::laneOf(*song.doc.track(song.drums), snare);
    // In "..o." the hit is the third of four steps, half a bar in: 1920 of the bar's 3840 ticks.
    // Bar 3 starts at 2 * kBarTicks and has no kick, since the drums op replaces what the pass
    // played there.
    EXPECT_EQ(hits, (std::vector<std::pair<i64, int>>{
                        {0, 0}, {kBarTicks, 0}, {2 * kBarTicks + 1920, snareLane}, {3 * kBarTicks, 0}}));
}

TEST(WriteOps, NewDrumPiecesTakeTheLastLanes) {
    SmallSong song;
    // The pointer goes into the document, so the rowCount read after an op is the current one and
    // not a copy from before it.
    const Track* kit = song.doc.track(song.drums);
    // Fill the kit up to 15 lanes with pieces it lacks.
    for (u32 element = 0; kit->rowCount < 15 && element < 52; ++element)
        if (Document::laneOf(*kit, element) < 0 && drumElementDef(element))
            addDrumLane(song.editor, song.drums, element, 99);
    ASSERT_EQ(kit->rowCount, 15);
    // Two pieces the kit still lacks are needed: the first takes the sixteenth and last lane, the
    // second finds none left. They are searched for, not named, so the test doesn't depend on
    // which pieces the small song's kit starts with.
    u32 missing[2] = {0, 0};
    u32 found = 0;
    for (u32 element = 0; found < 2 && element < 52; ++element)
        if (Document::laneOf(*kit, element) < 0 && drumElementDef(element)) missing[found++] = element;
    ASSERT_EQ(found, 2u);
    song.editor.history.clear();
    std::string first = drumElementDef(missing[0])->key, second = drumElementDef(missing[1])->key;
    OpRun r = runOps(song, "[{\"op\":\"write\",\"track\":\"t3\",\"bars\":\"1\",\"text\":\"1 | w " + first + " |\"}]");
    EXPECT_EQ(r.text, "op 1 (write): ok · lanes added: " + first + " · 1 notes · new #5-#5\n");
    EXPECT_EQ(kit->rowCount, 16);
    EntityRecord rec;
    // Looks up the note by the number the message gave it, #5.
    song.doc.entities.read(song.aliases.lookup(5), &rec);
    // Lanes count from 0, so 15 is the sixteenth: a new piece goes behind the lanes in use and
    // moves none of them.
    EXPECT_EQ(rec.stringFret.string, 15);
    r = runOps(song, "[{\"op\":\"write\",\"track\":\"t3\",\"bars\":\"1\",\"text\":\"1 | w " + second + " |\"}]");
    EXPECT_EQ(r.applied, 0u);
    EXPECT_NE(r.text.find("no room for one (16 lanes at most)"), std::string::npos) << r.text;
}

TEST(WriteOps, RefusedTextsComeBackMended) {
    // The offer is the whole op with its text mended. Short patterns are filled with rests up to a
    // count that divides the bar: 7 steps become 8, and 17 become 24. Pedal words out of order are
    // sorted, and a lift with nothing pressed before it is dropped. In a chord, ":wide" goes and
    // ":inv1" stays. One word that can't be mended, such as zzz, means no offer, even if another
    // in the same text could be.
    struct Case {
        const char* ops;
        const char* offer;  // "": no offer
    } cases[] = {
        {R"([{"op":"drums","track":"t3","bars":"13","pattern":"13 snare | o.o.o.o |"}])",
         R"({"op":"drums","track":"t3","bars":"13","pattern":"13 snare | o.o.o.o. |"})"},
        {R"([{"op":"drums","track":"t3","bars":"13","pattern":"13 snare | o.o.o.o.o.o.o.o.o |"}])",
         R"({"op":"drums","track":"t3","bars":"13","pattern":"13 snare | o.o.o.o.o.o.o.o.o....... |"})"},
        {R"([{"op":"write","track":"t1","bars":"1","text":"1 | w 5.3^palm |"}])",
         R"({"op":"write","track":"t1","bars":"1","text":"1 | w 5.3^pm |"})"},
        {R"([{"op":"write","track":"t1","bars":"1","text":"1 | w 5.3^zzz |"}])", ""},
        {R"([{"op":"write","track":"t1","bars":"1","text":"1 | h 5.3^palm | h 7.3^vibrato^palm |"}])",
         R"({"op":"write","track":"t1","bars":"1","text":"1 | h 5.3^pm | h 7.3^~^pm |"})"},
        {R"([{"op":"write","track":"t1","bars":"1","text":"1 | h 5.3^palm | h 7.3^zzz |"}])", ""},
        {R"([{"op":"pedal","track":"t2","bars":"13","text":"13 | up@4 down@1 |"}])",
         R"({"op":"pedal","track":"t2","bars":"13","text":"13 | down@1 up@4 |"})"},
        {R"([{"op":"pedal","track":"t2","bars":"13","text":"13 | up@1 down@2 |"}])",
         R"({"op":"pedal","track":"t2","bars":"13","text":"13 |  down@2 |"})"},
        {R"([{"op":"write","track":"t2","bars":"1","text":"1 | h [Am7:wide:inv1] | h [C:wide] |"}])",
         R"({"op":"write","track":"t2","bars":"1","text":"1 | h [Am7:inv1] | h [C] |"})"},
    };
    for (const Case& c : cases) {
        SmallSong song;
        OpRun r = runOps(song, c.ops);
        EXPECT_EQ(r.applied, 0u) << r.text;
        std::string offer = " Send instead: `" + std::string(c.offer) + "`\n";
        if (*c.offer) {
            // The offer must be the very end of the message. The size is compared first, since the
            // subtraction would wrap around on a message shorter than the offer.
            EXPECT_TRUE(r.text.size() > offer.size() && r.text.compare(r.text.size() - offer.size(), offer.size(),
                                                                        offer) == 0)
                << r.text;
        } else {
            EXPECT_EQ(r.text.find("Send instead"), std::string::npos) << r.text;
        }
    }
    // An offer that would not fit the message's room is left out.
    SmallSong song;
    // Blank lines read as nothing, and each comes back as two bytes: more of
    // them than the op's message has room for.
    std::string blankLines;
    // In the ops each blank line is a backslash and an n, which JSON reads as one newline and
    // which takes two bytes again when quoted. With half of kOpErrorBytes plus 88 of them, the
    // offer needs about 176 bytes more than the whole message may have.
    for (u32 i = 0; i < kOpErrorBytes / 2 + 88; ++i) blankLines += "\\n";
    std::string ops = "[{\"op\":\"drums\",\"track\":\"t3\",\"bars\":\"13\",\"pattern\":\"13 snare | o.o.o.o |" +
                      blankLines + "\"}]";
    OpRun r = runOps(song, ops);
    // Leaving out the offer must not cost the reason: the uneven step count is still reported. The
    // pattern is the 7-step one that does get an offer in the table above.
    EXPECT_NE(r.text.find("steps don't divide the bar evenly"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("Send instead"), std::string::npos) << r.text;
}

TEST(WriteOps, PedalAndLyricLinesThroughTheReader) {
    SmallSong song;
    OpRun r = runOps(song, R"([{"op":"pedal","track":"t2","bars":"1-2","text":"1 | down@1 up@4 |\n2 | down@1 |"}])");
    EXPECT_EQ(r.text, "op 1 (pedal): ok · the pedal in 2 bars\n");
    // A line without "|" is read as a bar of notes.
    r = runOps(song, R"([{"op":"pedal","track":"t2","bars":"1","text":"1 | down@1 |\nq C4 C4 h r"}])");
    EXPECT_EQ(r.text,
              "op 1 (pedal): refused · the pedal op's lines hold the pedal alone: notes go with the write op\n");
    r = runOps(song, R"([{"op":"lyrics","track":"t1","bars":"1","text":"1 | Hey you |"}])");
    EXPECT_EQ(r.text, "op 1 (lyrics): ok · lyrics in 1 bar\n");
    EXPECT_EQ(verseOf(song.doc, song.g1, 0), "you");
    // Lines of another voice are passed over.
    r = runOps(song, R"([{"op":"lyrics","track":"t1","bars":"1","text":"1 v2 lyrics | la |"}])");
    EXPECT_EQ(r.text, "op 1 (lyrics): refused · no lyrics (13 | Get- up off the |)\n");
}

TEST(WriteOps, WritingOverASmartPart) {
    // The two modes clear different amounts. The text fills bar 11 of the range 11-12: a replace
    // takes both bars from the part, a merge takes the one bar that has new notes.
    for (bool merge : {false, true}) {
        SmallSong song;
        u32 part = 0;
        ASSERT_EQ(addSmartClip(song.editor, song.guitar, 8 * kBarTicks, 16 * kBarTicks, 1, &part), kEditDone);
        song.editor.history.clear();
        std::string ops = std::string(R"([{"op":"write","track":"t1","bars":"11-12",)") +
                          (merge ? R"("mode":"merge",)" : "") + R"("text":"11 | w 5.3 |"}])";
        OpRun r = runOps(song, ops);
        std::string style = smartStyleName(1);
        // The song is said to grow from 4 bars although the Smart part reaches bar 16, so the part
        // doesn't count towards that length. The new length follows what was cleared: 12 for a
        // replace, 11 for a merge.
        std::string tail = std::string(merge ? " · merged into" : " · replaces") + " the Smart " + style +
                           " part in bars " + (merge ? "11-11" : "11-12") + " · the song grows from 4 to " +
                           (merge ? "11" : "12") + " bars\n";
        ASSERT_EQ(r.applied, 1u) << r.text;
        // The min keeps substr's start from wrapping around when the message is shorter than the
        // expected tail; the comparison then fails with the message printed.
        EXPECT_EQ(r.text.substr(r.text.size() - std::min(r.text.size(), tail.size())), tail) << r.text;
        // The part keeps playing on both sides of what was written.
        std::vector<std::pair<i64, i64>> left;
        for (const SmartPart& p : song.doc.smartParts) left.push_back({p.start / kBarTicks, p.end / kBarTicks});
        std::sort(left.begin(), left.end());
        if (merge) {
            // Counted from 0 and half-open, bar 11 is [10, 11). The part over [8, 16) therefore
            // keeps {8, 10} and {11, 16} after a merge, and starts again at 12 after a replace.
            EXPECT_EQ(left, (std::vector<std::pair<i64, i64>>{{8, 10}, {11, 16}})) << r.text;
        } else {
            EXPECT_EQ(left, (std::vector<std::pair<i64, i64>>{{8, 10}, {12, 16}})) << r.text;
        }
    }
}

// What a note is, as the bar notation can say it: place, length, position,
// velocity, marks, bend, graces, ornament.
std::string noteFacts(const Document& doc, const PlacedNote& p) {
    EntityRecord r;
    doc.entities.read(p.note, &r);
    char line[200];
    std::snprintf(line, sizeof line, "%lld+%lld s%d f%d p%d v%d m%x", (long long)p.tick, (long long)r.noteBase.length,
                  int(r.stringFret.string), int(r.stringFret.fret), int(r.noteBase.pitch), int(r.noteBase.velocity),
                  (r.mask & kMaskArticulations) ? r.articulations.flags : 0);
    std::string facts = line;
    if (r.mask & kMaskBend)
        for (u32 i = 0; i < r.bend.count; ++i)
            facts += " b" + std::to_string(r.bend.points[i].time) + ":" + std::to_string(r.bend.points[i].value);
    if (r.mask & kMaskGrace)
        for (u32 i = 0; i < r.grace.count; ++i)
            facts += " g" + std::to_string(r.grace.notes[i].offset) + "/" + std::to_string(r.grace.notes[i].length) +
                     "/" + std::to_string(r.grace.notes[i].fretOrPitch) + "/" +
                     std::to_string(r.grace.notes[i].velocity);
    if (r.mask & kMaskOrnament)
        facts += " o" + std::to_string(r.ornament.tremolo) + "/" + std::to_string(r.ornament.trill) + "/" +
                 std::to_string(r.ornament.strum) + "/" + std::to_string(r.ornament.strumSpan);
    return facts;
}

// The facts keep the order voiceNotes gives, and the test compares the lists element by element,
// so the notes of a chord have to come back in the same order too.
std::vector<std::string> voiceFacts(const Document& doc, u32 voiceId, u32 bars) {
    Array<PlacedNote> notes;
    notes.init(nullptr);
    voiceNotes(doc, voiceId, 0, bars * kBarTicks, notes);
    std::vector<std::string> facts;
    for (const PlacedNote& p : notes) facts.push_back(noteFacts(doc, p));
    notes.release();
    return facts;
}

TEST(WriteOps, WrittenBarsWriteBackTheSameNotes) {
    // The test goes round in a circle: notes are put in by hand, written out as bar text, sent
    // back through the write op onto a new track of the same kind, and read from both voices for
    // comparison. A mark that the writer leaves out or the reader misreads shows up as a
    // difference.
    SmallSong song;
    Editor& e = song.editor;
    // A few notes with what the marks carry, on the guitar, the piano and the kit.
    Handle h{};
    addNote(e, song.guitarContent, kBarTicks, 480, 0, 7, 80, &h);
    setArticulation(e, h, markFlag("pm") | markFlag("ac"));
    addNote(e, song.guitarContent, kBarTicks + 480, 1440, 2, 7, 100, &h);
    Bend full{};
    full.count = 3;
    full.points[0] = {0, 0};
    full.points[1] = {300, 200};
    full.points[2] = {1000, 200};
    setBend(e, h, &full);
    addNote(e, song.guitarContent, kBarTicks + 1920, 1920, 1, 5, 100, &h);
    Ornament trem{};
    trem.tremolo = 16;
    setOrnament(e, h, &trem);
    // The note is 4800 ticks long, a bar and a beat, so the text has to split it at the barline
    // and the reader has to join it into one note again. It ends in bar 4, the last one the
    // guitar's case covers.
    addNote(e, song.guitarContent, 2 * kBarTicks, 3840 + 960, 3, 2, 64, &h);  // tied over the barline
    addKeyNote(e, song.keysContent, kBarTicks, 960, 64, 90, &h);
    addKeyNote(e, song.keysContent, kBarTicks, 960, 67, 90, &h);
    addNote(e, song.drumContent, 960, 480, 1, 0, 100, &h);
    Grace flam = drumRudiment(1, 1, 0, 100);
    setGrace(e, h, &flam);
    e.history.clear();

    struct Case {
        u32 trackId, voiceId, bars;
        const char* instrument;
    } cases[] = {
        {song.guitar, song.guitarVoice, 4, "guitar"},
        {song.keys, song.keysVoice, 2, "keys"},
        {song.drums, song.drumVoice, 1, "drums"},
    };
    for (const Case& c : cases) {
        // writeVoiceBar wants the track's place in the list while the cases hold ids, so the place
        // is searched for. The list grows by one copy with each case.
        u32 index = 0;
        for (u32 i = 0; i < song.doc.tracks.count; ++i)
            if (song.doc.tracks[i].id == c.trackId) index = i;
        std::string text;
        for (u32 bar = 0; bar < c.bars; ++bar) {
            Array<char> line;
            line.init(nullptr);
            writeVoiceBar(song.doc, nullptr, index, c.voiceId, bar, false, line);
            text += std::to_string(bar + 1) + " | " + str(line) + " |\n";
            line.release();
        }
        Array<char> quoted;
        quoted.init(nullptr);
        // The text has newlines, which can't stand raw in a JSON string. jsonQuote escapes them
        // and adds the surrounding quotes, which is why the op below has none around its text.
        jsonQuote(quoted, text.c_str());
        // The new track's label has to be known before it exists, since both ops go in one batch.
        // Labels count from 1 and add_track puts the track last, so it will be the current count
        // plus 1.
        u32 label = song.doc.tracks.count + 1;
        std::string ops = std::string(R"([{"op":"add_track","name":"Copy","instrument":")") + c.instrument +
                          R"("},{"op":"write","track":"t)" + std::to_string(label) + R"(","bars":"1-)" +
                          std::to_string(c.bars) + R"(","text":)" + str(quoted) + "}]";
        quoted.release();
        OpRun r = runOps(song, ops);
        ASSERT_EQ(r.applied, 2u) << r.text << text;
        // Taken after the run, as the track is added by it.
        const Track& copy = song.doc.tracks[song.doc.tracks.count - 1];
        std::vector<std::string> original = voiceFacts(song.doc, c.voiceId, c.bars);
        // Without a minimum, two empty lists would compare equal and the case would pass having
        // tested nothing.
        EXPECT_GE(original.size(), 2u);
        // For the kit, the string in the facts is the lane, so the new track must also hold the
        // pieces in the same lanes as the first one.
        EXPECT_EQ(voiceFacts(song.doc, trackVoice(song.doc, copy.id, 0), c.bars), original) << text;
    }
}

// Tab no hand plays is refused with the reason and changes nothing; the same
// techniques played as a hand can are written, and a bend written as a pitch
// is fretted, never on an open string.
TEST(WriteOps, TabNoStringPlaysIsRefused) {
    // A position is fret.string, so 5.3 and 7.3 share string 3. Notes given by name show the
    // choice of string: E4 with a bend comes back as 5.2 and not as the open first string, and B3
    // with vibrato as 4.3 and not as the open second. The text read back is in the writer's own
    // form, with a "|" between the groups even where the input had none.
    struct Case {
        const char* text;
        const char* reason;  // null: written, and bar 1 reads back as `back`
        const char* back;
    } cases[] = {
        {"1 | q (5.3 7.3) h. r |", "5.3 and 7.3 both sound on string 3 at once", nullptr},
        {"1 | q 7.3^h 5.3 h r |", "7.3^h goes down to 5.3: a hammer-on goes up the string; write ^p", nullptr},
        {"1 | q 5.3^p 7.3 h r |", "5.3^p goes up to 7.3: a pull-off goes down the string; write ^h", nullptr},
        {"1 | q 5.3^h 7.2 h r |", "5.3^h leads to no note on string 3", nullptr},
        {"1 | q 0.1^b(full) h. r |", "0.1 bends an open string", nullptr},
        {"1 | q 5.3^h 7.3 h r |", nullptr, "q 5.3^h | q 7.3 | h r"},
        {"1 | q 2.3^p 0.3 h r |", nullptr, "q 2.3^p | q 0.3 | h r"},
        {"1 | q 7.1^b(full) h. r |", nullptr, "q 7.1^b(full) | h. r"},
        {"1 | q E4^b(full) h. r |", nullptr, "q 5.2^b(full) | h. r"},
        {"1 | q B3^~ h. r |", nullptr, "q 4.3^~ | h. r"},
    };
    for (const Case& c : cases) {
        SmallSong song;
        Array<char> quoted;
        quoted.init(nullptr);
        jsonQuote(quoted, c.text);
        std::string ops = R"([{"op":"write","track":"t1","bars":"1","text":)" + str(quoted) + "}]";
        quoted.release();
        OpRun r = runOps(song, ops);
        if (c.reason) {
            EXPECT_EQ(r.applied, 0u) << c.text;
            // Only the reason is searched for, as the message around it also names the op; that
            // the song is unchanged was checked by runOps.
            EXPECT_NE(r.text.find(c.reason), std::string::npos) << c.text << "\n" << r.text;
            continue;
        }
        EXPECT_EQ(r.applied, 1u) << c.text << "\n" << r.text;
        u32 index = 0;
        for (u32 i = 0; i < song.doc.tracks.count; ++i)
            if (song.doc.tracks[i].id == song.guitar) index = i;
        Array<char> line;
        line.init(nullptr);
        // The bar is read from the song and not from the op's message, so this shows what was
        // stored. The bar argument counts from 0.
        writeVoiceBar(song.doc, nullptr, index, song.guitarVoice, 0, false, line);
        EXPECT_EQ(str(line), c.back) << c.text;
        line.release();
    }
}

}  // namespace
}  // namespace vx::test
