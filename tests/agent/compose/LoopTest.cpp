// Loops and turnarounds: the last bar's chord leading back into bar 1, the
// revoiced parts there, Smart intros and endings, notes ringing past the end,
// and the loop as an undoable edit that a song file keeps.
#include <gtest/gtest.h>

#include <string>

#include "tests/agent/compose/ComposeSong.h"
#include "core/agent/compose/Form.h"
#include "core/agent/compose/Loop.h"
#include "core/agent/ops/Revoice.h"
#include "core/agent/text/AgentText.h"
#include "core/edit/ChordTimeline.h"
#include "core/edit/ClipOps.h"
#include "core/edit/LoopEdit.h"
#include "core/edit/TrackOps.h"
#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"
#include "core/model/Document.h"
#include "core/smart/SmartOps.h"
#include "core/smart/SmartPart.h"

namespace vx::compose {
namespace {

using test::chordAtBar;

// A four-bar song in a key with one chart over its only section.
struct LoopSong : test::EmptySong {
    // The form comes first, then an empty clip over its bars, then the chart from bar 1; a null
    // chart leaves the song without chords. Key and chart are pasted into the JSON as they are, so
    // they must not hold quotes or backslashes. A constructor cannot use ASSERT, so a failed call
    // is recorded and building goes on.
    LoopSong(const char* key, const char* chart) {
        test::ToolAnswer a;
        test::callTool(editor, "set_form",
                       std::string(R"({"key": ")") + key + R"(", "sections": [{"name": "A", "bars": 4}]})", a);
        EXPECT_TRUE(a.ok) << a.text;
        // An empty part, so that the form is edited in place from now on.
        u32 keys = 0, inst = 0;
        addKeysTrack(editor, "Keys", 0, 36, 96, &keys);
        // Bars are counted from 0 here, so barStart(4) is the end of the fourth bar and the clip
        // covers the whole form.
        addClip(editor, trackVoice(doc, keys, 0), 0, doc.meter.barStart(4), &inst);
        if (chart) {
            test::ToolAnswer c;
            test::callTool(editor, "set_chords", std::string(R"({"bar": 1, "text": ")") + chart + R"("})", c);
            EXPECT_TRUE(c.ok) << c.text;
        }
        editor.history.clear();
    }
    // Sends the fixture's one section again with the loop switched on. The closing brace is added
    // last so that a turnaround can be slipped in before it. Success is not checked here: the
    // caller has to look at the answer.
    void loop(test::ToolAnswer& a, const char* turnaround = nullptr) {
        std::string args = R"({"loop": true, "sections": [{"name": "A", "bars": 4}])";
        if (turnaround) args += std::string(R"(, "turnaround": ")") + turnaround + "\"";
        test::callTool(editor, "set_form", args + "}", a);
    }
};

TEST(Loop, ChordPredicates) {
    // E7 to Am and G to C fall a fifth, F to C falls a fourth, and B and Db lie a semitone on
    // either side of C. A different bass note leaves a chord the same (C/E and C), an added
    // seventh does not (Cmaj7), and a name that is no chord fails both tests.
    struct Case {
        const char* a;
        const char* b;
        bool leads;
        bool same;
    } cases[] = {
        {"E7", "Am", true, false}, {"G", "C", true, false},  {"F", "C", true, false},  {"B", "C", true, false},
        {"Db", "C", true, false},  {"Am", "C", false, false}, {"Am", "Am", false, true}, {"C/E", "C", false, true},
        {"C", "Cmaj7", false, false}, {"x", "C", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chordLeadsTo(c.a, c.b), c.leads) << c.a << " " << c.b;
        EXPECT_EQ(sameChord(c.a, c.b), c.same) << c.a << " " << c.b;
    }
}

TEST(Loop, TurnaroundsIntoBarOne) {
    // Without a wish of its own the call writes the dominant seventh of the key: E7 in Am, G7 in
    // C, F7 in Bb. A last chord that already leads to bar 1 stays, even against an explicit
    // turnaround: with "bVII" asked for, G is kept, while Am gives way to Bb.
    struct Case {
        const char* key;
        const char* chart;
        const char* turnaround;
        const char* last;  // the last bar's chord after the loop
        bool kept;
    } cases[] = {
        {"Am", "| Am | F | G | Am |", nullptr, "E7", false},
        {"Am", "| Am | F | G | E7 |", nullptr, "E7", true},
        {"C", "| C | F | G | Am |", nullptr, "G7", false},
        {"C", "| C | Am | Dm | F |", nullptr, "F", true},
        {"C", "| C | Am | Dm | G |", nullptr, "G", true},
        {"C", "| C | Am | Dm | B |", nullptr, "B", true},
        {"C", "| C | Am | Dm | Db |", nullptr, "Db", true},
        {"C", "| C | Am | Dm | G |", "bVII", "G", true},
        {"C", "| C | Am | Dm | Am |", "bVII", "Bb", false},
        {"Bb", "| Bb | Gm | Cm | Bb |", nullptr, "F7", false},
    };
    for (const Case& c : cases) {
        LoopSong song(c.key, c.chart);
        test::ToolAnswer a;
        song.loop(a, c.turnaround);
        ASSERT_TRUE(a.ok) << c.chart << ": " << a.text;
        EXPECT_EQ(chordAtBar(song.doc, 3), c.last) << c.chart;
        std::string text = member(a.get("loop"), "turnaround")->string;
        // The chord alone cannot tell a kept bar from a rewritten one: the second case would show
        // E7 either way. The answer's wording settles it.
        EXPECT_EQ(text.find("already leads back: kept") != std::string::npos, c.kept) << text;
        EXPECT_EQ(song.doc.loop.enabled, 1);
        EXPECT_EQ(song.doc.loop.start, 0);
        EXPECT_EQ(song.doc.loop.end, song.doc.meter.barStart(4));
    }
}

TEST(Loop, TheLastBarsPartsAreRevoiced) {
    LoopSong song("C", "| C | Am | Dm | Am |");
    u32 guitar = 0, piano = 0, gi = 0, pi = 0;
    addTrack(song.editor, "Guitar", kTuningStandard, &guitar);
    addKeysTrack(song.editor, "Piano", 0, 36, 96, &piano);
    i64 bar = song.doc.meter.barStart(3);
    addClip(song.editor, trackVoice(song.doc, guitar, 0), 0, song.doc.meter.barStart(4), &gi);
    addClip(song.editor, trackVoice(song.doc, piano, 0), 0, song.doc.meter.barStart(4), &pi);
    Handle h{};
    // The two notes, C and A, both belong to the Am in the last bar and neither belongs to the Bb
    // that replaces it, so both parts have to move.
    addNote(song.editor, song.doc.instance(gi)->contentId, bar, 960, 1, 1, 100, &h);  // C on the B string
    addKeyNote(song.editor, song.doc.instance(pi)->contentId, bar, 960, 57, 100, &h);  // A3
    song.editor.history.clear();
    test::ToolAnswer a;
    song.loop(a, "bVII");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(chordAtBar(song.doc, 3), "Bb");
    ASSERT_NE(member(a.get("loop"), "revoiced"), nullptr) << a.text;
    // The Keys track from the fixture has an empty clip and is not named.
    EXPECT_STREQ(member(a.get("loop"), "revoiced")->string, "Guitar, Piano");
}

TEST(Loop, SmartIntrosEndingsAndRingingNotes) {
    LoopSong song("C", "| C | F | G | C |");
    u32 drums = 0, pad = 0, inst = 0;
    ASSERT_EQ(addSmartTrack(song.editor, kSmartRoleDrums, 1, &drums), kEditDone);
    SmartPart part = song.doc.smartParts[0];
    // Both flags are set by hand so that the loop has something to switch off.
    part.flags |= kSmartIntro | kSmartEnding;
    ASSERT_EQ(setSmartPart(song.editor, part), kEditDone);
    addKeysTrack(song.editor, "Pad", 89, 36, 96, &pad);
    addClip(song.editor, trackVoice(song.doc, pad, 0), 0, song.doc.meter.barStart(4), &inst);
    Handle note{};
    // The note starts with the last bar and is three bars long. With bars of 3840 ticks it runs
    // from 11520 to 23040, and the loop has to cut it back to 15360.
    ASSERT_EQ(addKeyNote(song.editor, song.doc.instance(inst)->contentId, song.doc.meter.barStart(3),
                         3 * song.doc.meter.barLength(3), 60, 100, &note),
              kEditDone);
    song.editor.history.clear();
    test::ToolAnswer a;
    song.loop(a);
    ASSERT_TRUE(a.ok) << a.text;
    // The number counts parts, not flags: one part with both an intro and an ending gives 1.
    EXPECT_EQ(member(a.get("loop"), "smart_intros_and_endings_off")->number, 1);
    EXPECT_EQ(song.doc.smartParts[0].flags & (kSmartIntro | kSmartEnding), 0);
    EXPECT_EQ(member(a.get("loop"), "notes_ended_at_the_seam")->number, 1);
    EntityRecord r;
    // The note is read again through its handle, which still finds it after the edit has shortened
    // it.
    ASSERT_TRUE(readNote(song.doc, note, &r));
    EXPECT_EQ(r.noteBase.start + r.noteBase.length, song.doc.meter.barStart(4));
}

TEST(Loop, WithoutChordsTheLoopIsStillSet) {
    LoopSong song("C", nullptr);
    test::ToolAnswer a;
    song.loop(a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(a.hasNote(
        "loop: the song has no chords to turn back with: only the loop and the notes at its end were set"));
    EXPECT_EQ(song.doc.loop.enabled, 1);
}

TEST(Loop, TheLoopIsUndoneCancelledAndSaved) {
    LoopSong song("Am", "| Am | F | G | Am |");
    // Set on the document directly, so it adds no undo step. Start, end and enabled all differ
    // from what the form will set (0, 15360, on), so a restore that forgets one of them shows up.
    ASSERT_TRUE(song.doc.setLoop(3840, 7680, false));
    LoopRange old = song.doc.loop;
    auto same = [](const LoopRange& a, const LoopRange& b) {
        return a.start == b.start && a.end == b.end && a.enabled == b.enabled;
    };
    // A failing call after the loop was made leaves the old loop.
    song.editor.history.begin("x");
    ASSERT_EQ(setSongLoop(song.editor, 0, 15360, true), kEditDone);
    song.editor.history.cancel(&song.doc);
    EXPECT_TRUE(same(song.doc.loop, old));
    // Undo of the form's step restores it.
    test::ToolAnswer a;
    song.loop(a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(song.doc.loop.end, 15360);
    // The form and its loop share one step, and the cancelled step above left none, so a single
    // undo must bring the old range back.
    EXPECT_EQ(song.editor.history.undoStack.count, 1u);
    ASSERT_TRUE(song.editor.undo());
    EXPECT_TRUE(same(song.doc.loop, old));
    // The loop survives a save and an open.
    song.loop(a);
    void* bytes = nullptr;
    u64 size = 0;
    ASSERT_TRUE(saveProject(song.doc, nullptr, nullptr, nullptr, 0, nullptr, &bytes, &size));
    Document back{};
    back.init(nullptr);
    ProjectExtras extras{};
    extras.init(nullptr);
    EXPECT_EQ(openProject(bytes, size, &back, &extras), kOpenLoaded);
    // The file's bytes go before the comparison, so the opened document has to stand without them.
    archiveFree(nullptr, bytes);
    EXPECT_TRUE(same(back.loop, song.doc.loop));
    extras.destroy();
    back.destroy();
}

}  // namespace
}  // namespace vx::compose
