// set_form: a form from scratch, the in-place edits of a song with parts, and
// the refusals that leave the song as it was.
#include <gtest/gtest.h>

#include <string>

#include "tests/agent/compose/ComposeSong.h"
#include "core/agent/compose/Form.h"
#include "core/agent/compose/Sections.h"
#include "core/agent/text/AgentText.h"
#include "core/edit/ClipOps.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"
#include "core/smart/SmartOps.h"

namespace vx::compose {
namespace {

// Calls set_form with JSON arguments and then checks three things together: the document, the
// answer's text and the undo history. An EmptySong shows a form made from nothing; FormSong starts
// with the Verse, Chorus, Verse, Chorus form below and is used for the edits in place and the
// refusals. FormSong clears the history when it is ready, so the undo steps counted afterwards
// belong to the call being tested. A refused call must leave the document's hash as it was, and a
// successful edit of the form must be a single undo step.
constexpr const char* kVCVC =
    R"({"tempo": 120, "sections": [{"name": "Verse", "bars": 8}, {"name": "Chorus", "bars": 8},
        {"name": "Verse", "bars": 8}, {"name": "Chorus", "bars": 8}]})";

// The chords track's clip instance starting at a bar; 0 when none.
u32 chordsClipAtBar(const Document& doc, u32 bar) {
    // An instance names its voice and the voice names its track, so the chords track is matched
    // through the voice.
    u32 track = chordsTrackId(doc);
    for (const ClipInstance& inst : doc.instances) {
        const Voice* v = doc.voice(inst.voiceId);
        // The start must be exactly the bar's own: a clip that began earlier and sounds through
        // this bar isn't found. Bars count from 0, so bar 8 is the start of the second section of
        // the form above.
        if (v && v->trackId == track && inst.start == doc.meter.barStart(bar)) return inst.id;
    }
    return 0;
}

// A song of Verse, Chorus, Verse, Chorus (8 bars each) with a piano part
// playing through all of it.
struct FormSong : test::EmptySong {
    u32 piano = 0;
    FormSong() {
        test::ToolAnswer a;
        test::callTool(editor, "set_form", kVCVC, a);
        EXPECT_TRUE(a.ok) << a.text;
        addKeysTrack(editor, "Piano", 0, 36, 96, &piano);
        u32 inst = 0;
        // One clip over all 32 bars, so every section border falls inside it and each change of
        // length or order has to deal with a clip that crosses the border.
        addClip(editor, trackVoice(doc, piano, 0), 0, doc.meter.barStart(32), &inst);
        Handle h{};
        addKeyNote(editor, doc.instance(inst)->contentId, 0, 960, 60, 100, &h);
        // Without this the setup's own steps would be counted, and the checks below for 0 or 1
        // undo steps would fail.
        editor.history.clear();
    }
    // Writes the sections as name:bars/energy with spaces between, so a whole form can be compared
    // as one string, such as "Verse:8/3 Chorus:8/4".
    std::string form() {
        ComposeSection s[kMaxSections];
        u32 n = composeSections(doc, s, kMaxSections);
        std::string out;
        for (u32 i = 0; i < n; ++i)
            out += std::string(i ? " " : "") + s[i].name + ":" + std::to_string(s[i].bars) + "/" +
                   std::to_string(s[i].energy);
        return out;
    }
};

TEST(SetForm, FromScratchLinksRepeatedSections) {
    test::EmptySong song;
    test::ToolAnswer a;
    test::callTool(song.editor, "set_form", kVCVC, a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(song.doc.markers.count, 4u);
    // Four sections of 8 bars make 32. In 4/4 that is 128 beats, which at 120 beats a minute last
    // 64 seconds.
    EXPECT_EQ(a.get("bars")->number, 32);
    EXPECT_EQ(a.get("seconds")->number, 64);
    EXPECT_EQ(a.get("sections")->count, 4u);
    u32 clips[4];
    for (u32 i = 0; i < 4; ++i) {
        // The sections start at bars 0, 8, 16 and 24, and each must have a chords clip of its own
        // starting there.
        clips[i] = chordsClipAtBar(song.doc, i * 8);
        ASSERT_NE(clips[i], 0u) << i;
    }
    // Sharing a content id is what makes clips linked: the Verses at 0 and 16 share one, the
    // Choruses at 8 and 24 another. The third check is needed because the first two would also
    // pass if all four clips shared the same content.
    EXPECT_EQ(song.doc.instance(clips[0])->contentId, song.doc.instance(clips[2])->contentId);
    EXPECT_EQ(song.doc.instance(clips[1])->contentId, song.doc.instance(clips[3])->contentId);
    EXPECT_NE(song.doc.instance(clips[0])->contentId, song.doc.instance(clips[1])->contentId);
    // The colours are indexed by energy minus one, so energy 4 is entry 3. The arguments give no
    // energy, so this is what a section named Chorus gets by default.
    EXPECT_EQ(song.doc.markers[1].color, kEnergyColor[3]) << "a chorus is energy 4";
    EXPECT_EQ(song.editor.history.undoStack.count, 1u) << "one undo step";
}

TEST(SetForm, FromScratchSetsFourFourWhenNoMeterIsGiven) {
    test::EmptySong song;
    // The song is put in 3/4 first, so the 4/4 found afterwards can only have been set by the
    // call.
    setMeter(song.editor, 0, 3, 4);
    test::ToolAnswer a;
    test::callTool(song.editor, "set_form", R"({"sections": [{"name": "Intro", "bars": 4}]})", a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(song.doc.meter.meterAtBar(0).numerator, 4);
    EXPECT_EQ(song.doc.meter.meterAtBar(0).denominator, 4);
}

TEST(SetForm, RefusalsChangeNothing) {
    std::string many = R"({"sections": [)";
    // 65 sections of one bar are one more than the limit of 64, while their 65 bars stay far below
    // the limit for the whole song.
    for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + R"({"name": "A", "bars": 1})";
    many += "]}";
    std::string long8 = R"({"sections": [)";
    // Seven sections of 64 bars and one of 17 make 448 + 17 = 465. Each section is within its own
    // range of 1 to 64 and there are only eight, so the total is the only thing left to refuse.
    for (int i = 0; i < 7; ++i) long8 += std::string(i ? "," : "") + R"({"name": "A", "bars": 64})";
    long8 += R"(,{"name": "B", "bars": 17}]})";
    // Far longer than the 40 bytes allowed; the expected error gives the rule and doesn't repeat
    // the name.
    std::string huge(10240, 'x');
    // Each row breaks one rule, and the whole error text is compared, including the path to the
    // bad value (sections[0].bars).
    struct Case {
        std::string args;
        const char* error;
    } cases[] = {
        {many, "sections: 65, at most 64"},
        {long8, "sections: 465 bars in all, at most 400"},
        {R"({"sections": []})", "sections: a list of {\"name\", \"bars\", \"energy\"} in play order"},
        {R"({"sections": [{"name": "Chorus#2", "bars": 8}]})",
         "sections[0].name: \"#\" is how tools say which one (\"Chorus#2\"); name it without"},
        {R"({"sections": [{"name": ")" + huge + R"(", "bars": 8}]})",
         "sections[0].name: a name, up to 40 bytes (\"Verse\")"},
        {R"({"sections": [{"name": "A", "bars": 0}]})", "sections[0].bars: a whole number of bars, 1…64"},
        {R"({"sections": [{"name": "A", "bars": 2.5}]})", "sections[0].bars: an integer (got 2.5)"},
        {R"({"sections": [{"name": "A", "bars": 2, "energy": 6}]})", "sections[0].energy: 1 (bare) … 5 (everything)"},
        {R"({"tempo": 20, "sections": [{"name": "A", "bars": 2}]})", "tempo: a number of beats a minute, 30…300"},
        {R"({"meter": "4-4", "sections": [{"name": "A", "bars": 2}]})", "meter: \"4/4\", \"3/4\", \"6/8\", \"7/8\"…"},
        {R"({"key": "e", "sections": [{"name": "A", "bars": 2}]})",
         "key: a key's name, \"E\", \"Em\", \"F# minor\", \"Bb\""},
        {R"({"loop": 1, "sections": [{"name": "A", "bars": 2}]})",
         "loop: true (the song plays round: a turnaround into bar 1, the loop set)"},
    };
    // A new song for each row, so a change that slipped through in one case can't hide in the next
    // one's starting hash.
    for (const Case& c : cases) {
        FormSong song;
        u64 before = song.doc.hash();
        test::ToolAnswer a;
        test::callTool(song.editor, "set_form", c.args, a);
        EXPECT_FALSE(a.ok) << c.error;
        EXPECT_EQ(a.error(), c.error);
        EXPECT_EQ(song.doc.hash(), before) << c.error;
        EXPECT_EQ(song.editor.history.undoStack.count, 0u) << c.error;
    }
}

// Sections given without an energy keep theirs, which is why Verse stays at 3 and Chorus at 4 in
// the results. In the last row only the second Chorus names an energy, so only that one goes to 5.
TEST(SetForm, InPlaceEdits) {
    struct Case {
        const char* name;
        const char* args;
        const char* form;    // the resulting sections, name:bars/energy
        const char* change;  // the first change text
    } cases[] = {
        {"rename",
         R"({"sections": [{"name": "Intro", "bars": 8}, {"name": "Chorus", "bars": 8},
             {"name": "Verse", "bars": 8}, {"name": "Chorus", "bars": 8}]})",
         "Intro:8/3 Chorus:8/4 Verse:8/3 Chorus:8/4", "Verse#1 renamed Intro"},
        {"an extra verse",
         R"({"sections": [{"name": "Verse", "bars": 8}, {"name": "Chorus", "bars": 8},
             {"name": "Verse", "bars": 8}, {"name": "Verse", "bars": 8}, {"name": "Chorus", "bars": 8}]})",
         "Verse:8/3 Chorus:8/4 Verse:8/3 Verse:8/3 Chorus:8/4",
         "Verse (8 bars) put in after Verse#2, a linked copy of the one before (make_unique to vary it)"},
        {"left out",
         R"({"sections": [{"name": "Verse", "bars": 8}, {"name": "Chorus", "bars": 8}, {"name": "Verse", "bars": 8}]})",
         "Verse:8/3 Chorus:8/4 Verse:8/3", "Chorus#2 (8 bars) taken out after bar 24"},
        {"longer and shorter",
         R"({"sections": [{"name": "Verse", "bars": 10}, {"name": "Chorus", "bars": 4},
             {"name": "Verse", "bars": 8}, {"name": "Chorus", "bars": 8, "energy": 5}]})",
         "Verse:10/3 Chorus:4/4 Verse:8/3 Chorus:8/5",
         "Verse#1: 8 → 10 bars (bars 9-10 added at its end: write there)"},
    };
    for (const Case& c : cases) {
        FormSong song;
        test::ToolAnswer a;
        test::callTool(song.editor, "set_form", c.args, a);
        ASSERT_TRUE(a.ok) << c.name << ": " << a.text;
        EXPECT_EQ(song.form(), c.form) << c.name;
        // Only the first change is compared. The last row makes several, and the longer Verse is
        // told first because it comes first in the song.
        EXPECT_EQ(a.item("changes", 0), c.change) << c.name << ": " << a.text;
        // However many sections one call changes, a single undo takes all of it back.
        EXPECT_EQ(song.editor.history.undoStack.count, 1u) << c.name;
        EXPECT_GT(song.doc.instances.count, 0u);
    }
    {
        FormSong song;
        test::ToolAnswer a;
        test::callTool(song.editor, "set_form",
                       R"({"sections": [{"name": "Verse", "bars": 8}, {"name": "Chorus", "bars": 8},
                           {"name": "Verse", "bars": 8}, {"name": "Verse", "bars": 8}, {"name": "Chorus", "bars": 8}]})",
                       a);
        // The new Verse follows sections of 8 + 8 + 8 bars, so it starts at bar 24 and the last
        // Chorus moves on to bar 32.
        u32 inserted = chordsClipAtBar(song.doc, 24);
        ASSERT_NE(inserted, 0u) << a.text;
        EXPECT_GT(linkedInstanceCount(song.doc, inserted), 1u) << "the new verse shares the first verse's chords";
    }
}

TEST(SetForm, WasBehindAPlacedSectionIsRefused) {
    FormSong song;
    u64 before = song.doc.hash();
    test::ToolAnswer a;
    // Chorus#2 is the fourth section of the old form and Verse#1 the first, so the second entry
    // reaches back behind one already placed.
    test::callTool(song.editor, "set_form",
                   R"({"sections": [{"name": "Chorus", "bars": 8, "was": "Chorus#2"}, {"name": "Hook", "bars": 8, "was": "Verse#1"}]})",
                   a);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(),
              "sections[1].was: Verse#1 comes before a section already placed: set_form keeps the order; "
              "move_section moves one");
    EXPECT_EQ(song.doc.hash(), before);
}

TEST(SetForm, AWasThatSelectsNothingIsRefused) {
    FormSong song;
    u64 before = song.doc.hash();
    test::ToolAnswer a;
    // A was that isn't a section's name is refused, not ignored: taking the empty list for no was
    // at all would hide the caller's mistake.
    test::callTool(song.editor, "set_form", R"({"sections": [{"name": "Hook", "bars": 8, "was": []}]})", a);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "sections[0].was: the section this one was (\"Verse#2\")");
    EXPECT_EQ(song.doc.hash(), before);
}

TEST(SetForm, EnergyOnAChorusUnderWholeSongSmartDrums) {
    FormSong song;
    u32 drums = 0;
    ASSERT_EQ(addSmartTrack(song.editor, kSmartRoleDrums, 1, &drums), kEditDone);
    song.editor.history.clear();
    // Smart drums start as one part over the whole song, so the part found at index 1 below can
    // only come from set_form.
    ASSERT_EQ(song.doc.smartParts.count, 1u);
    test::ToolAnswer a;
    test::callTool(song.editor, "set_form",
                   R"({"sections": [{"name": "Verse", "bars": 8}, {"name": "Chorus", "bars": 8, "energy": 5},
                       {"name": "Verse", "bars": 8}, {"name": "Chorus", "bars": 8}]})",
                   a);
    ASSERT_TRUE(a.ok) << a.text;
    // The energy of one section is carried by a second part laid over that section. Changing the
    // whole-song part instead would have made the other three sections louder or busier too.
    ASSERT_EQ(song.doc.smartParts.count, 2u);
    EXPECT_TRUE(song.doc.smartParts[0].flags & 1) << "the whole-song part stays whole";
    const SmartPart& clip = song.doc.smartParts[1];
    // Bars 8 to 16 are the first Chorus, the one given energy 5, and the part's intensity takes
    // that same number.
    EXPECT_EQ(clip.start, song.doc.meter.barStart(8));
    EXPECT_EQ(clip.end, song.doc.meter.barStart(16));
    EXPECT_EQ(clip.intensity, 5);
    EXPECT_EQ(a.item("changes", 0), "Chorus: energy 4 → 5, its Smart parts play harder");
}

TEST(SetForm, AnIdenticalFormChangesNothing) {
    FormSong song;
    test::ToolAnswer a;
    test::callTool(song.editor, "set_form", R"({"sections": [{"name": "Verse", "bars": 8}, {"name": "Chorus", "bars": 8},
        {"name": "Verse", "bars": 8}, {"name": "Chorus", "bars": 8}]})",
                   a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(a.hasNote("the form is as it was: nothing changed")) << a.text;
    // A call that changes nothing must not leave an empty step for the person to undo.
    EXPECT_EQ(song.editor.history.undoStack.count, 0u);
    test::ToolAnswer b;
    // The sections and even the tempo are those the song already has, yet giving a tempo is enough
    // to drop the note.
    test::callTool(song.editor, "set_form", kVCVC, b);
    EXPECT_FALSE(b.hasNote("the form is as it was: nothing changed")) << "a tempo was given";
    test::ToolAnswer c;
    test::callTool(song.editor, "set_form",
                   R"({"loop": true, "sections": [{"name": "Verse", "bars": 8}, {"name": "Chorus", "bars": 8},
                       {"name": "Verse", "bars": 8}, {"name": "Chorus", "bars": 8}]})",
                   c);
    ASSERT_TRUE(c.ok) << c.text;
    EXPECT_FALSE(c.hasNote("the form is as it was: nothing changed")) << c.text;
    // The loop is a setting beside the sections, so the same form with loop set counts as a
    // change.
    EXPECT_EQ(song.doc.loop.enabled, 1);
}

}  // namespace
}  // namespace vx::compose
