// vary, read_smart, set_smart and write_out_smart through the compose frame on
// the form song: written clips cut at section edges and made their own before
// a rule rewrites them, Smart parts split where a change applies, and answers
// that say what now plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/SmartTools.h"
#include "core/agent/compose/Vary.h"
#include "core/agent/text/AgentText.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"
#include "core/smart/SmartOps.h"
#include "core/smart/SmartPart.h"
#include "tests/agent/compose/FormSong.h"

namespace vx::compose {
namespace {

using test::errorOf;
// Ticks in a 4/4 bar: a quarter is 960, an eighth 480 and a sixteenth 240. Positions below are
// multiples of this counted from 0, so 4 * kBar is the start of bar 5.
constexpr i64 kBar = 3840;

// Adds ways to look into the document after a tool has run. The form is five sections of four
// bars: Verse#1 is bars 1-4, Chorus#1 5-8, Verse#2 9-12, Chorus#2 13-16 and Outro#1 17-20, which
// is where the bar numbers in the tests come from.
struct Song : test::FormSong {
    // Adds a part through the tool and returns the id of the last track in the document, or 0 if
    // there is none; this relies on the new track being added at the end. The undo history is
    // cleared so that a test can count the steps of the call it is about.
    u32 add(const char* args) {
        bool ok = false;
        std::string a = call("add_part", args, &ok);
        EXPECT_TRUE(ok) << a;
        editor.history.clear();
        return doc.tracks.count ? doc.tracks[doc.tracks.count - 1].id : 0;
    }
    // A clip knows its voice and the voice knows its track, so the track's clips are found through
    // that link. They are sorted by start because the tests address them by index. The result
    // holds copies, taken before any later edit.
    std::vector<ClipInstance> clips(u32 trackId) const {
        std::vector<ClipInstance> out;
        for (const ClipInstance& c : doc.instances) {
            const Voice* v = doc.voice(c.voiceId);
            if (v && v->trackId == trackId) out.push_back(c);
        }
        std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.start < b.start; });
        return out;
    }
    // The content's notes as (start, pitch, length, lane, velocity), by start then pitch.
    std::vector<std::vector<i64>> notes(u32 contentId) const {
        // Content that doesn't exist gives an empty list, and a note that can't be read is left
        // out. Sorting rows compares their columns from the left, so [0][1] is the pitch of the
        // lowest note at the earliest start.
        std::vector<std::vector<i64>> out;
        const DocContent* c = doc.content(contentId);
        for (u32 i = 0; c && i < c->notes.count; ++i) {
            EntityRecord r{};
            if (readNote(doc, c->notes[i], &r))
                out.push_back({r.noteBase.start, r.noteBase.pitch, r.noteBase.length, r.stringFret.string,
                               r.noteBase.velocity});
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The chords are gathered anew on each call, so the answer fits the document as it is after
    // the last edit. a and b receive the range from playsIn but aren't needed here.
    bool plays(const SmartPart& p, i64 from, i64 to) {
        Array<SongChord> chords;
        chords.init(nullptr);
        smartChords(doc, &chords);
        i64 a = 0, b = 0;
        bool on = playsIn(doc, p, chords, from, to, &a, &b);
        chords.release();
        return on;
    }
    // Whether any Smart part of the track plays in the bars [first, last] (0-based).
    bool smartIn(u32 trackId, u32 first, u32 last) {
        // The last bar is included, so the range ends at the start of the bar after it: bars 4 to
        // 7 become ticks 15360 to 30720, which is Chorus#1. One part playing somewhere in the
        // range is enough for true; false means the whole range has none.
        for (const SmartPart& p : parts(trackId))
            if (plays(p, first * kBar, (last + 1) * kBar)) return true;
        return false;
    }
};

// --- vary on written parts --------------------------------------------------------------

TEST(Vary, ALinkedClipIsMadeItsOwnAndTheOtherKeepsItsNotes) {
    Song song;
    // One verse is written and repeated in the other, which gives two clips. Changing the second
    // must not change the first through content they share.
    song.add(R"({"role": "lead", "instrument": "flute", "written": [)"
             R"({"section": "Verse", "text": "| q E5 G5 A5 B5 |", "repeat_in": "Verse", "fill": false}]})");
    u32 lead = song.named("Lead")->id;
    bool ok = false;
    std::string a = song.call("vary", R"({"track": "Lead", "section": "Verse#2", "how": "octave_up"})", &ok);
    ASSERT_TRUE(ok) << a;
    EXPECT_NE(a.find(R"("varied": ["Verse#2"])"), std::string::npos) << a;
    std::vector<ClipInstance> clips = song.clips(lead);
    ASSERT_EQ(clips.size(), 2u);
    // Different content ids show that the varied clip was given its own notes. E5 is 76, so an
    // octave up is 88 in Verse#2, while Verse#1 still starts on 76.
    EXPECT_NE(clips[0].contentId, clips[1].contentId);
    EXPECT_EQ(song.notes(clips[0].contentId)[0][1], 76);
    EXPECT_EQ(song.notes(clips[1].contentId)[0][1], 88);
}

TEST(Vary, AClipRunningIntoTheChorusIsCutAtItsEdges) {
    Song song;
    song.add(R"({"role": "lead", "instrument": "flute"})");
    u32 lead = song.named("Lead")->id;
    std::string eight;
    // Twelve equal bars, written from bar 1 as one stretch that runs across Verse#1, Chorus#1 and
    // Verse#2.
    for (int i = 0; i < 12; ++i) eight += "| q E5 G5 A5 B5 ";
    bool ok = false;
    std::string a = song.call("write_part", R"({"track": "Lead", "bar": 1, "text": ")" + eight + R"(|"})", &ok);
    ASSERT_TRUE(ok) << a;
    a = song.call("vary", R"({"track": "Lead", "section": "Chorus#1", "how": "octave_down"})", &ok);
    ASSERT_TRUE(ok) << a;
    std::vector<ClipInstance> clips = song.clips(lead);
    // The clip is cut at both edges of the chorus, at bars 5 and 9, giving three pieces. Just the
    // middle one moves, from 76 to 64; without the cuts the octave would have reached the verses
    // too.
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[1].start, 4 * kBar);
    EXPECT_EQ(clips[2].start, 8 * kBar);
    EXPECT_EQ(song.notes(clips[0].contentId)[0][1], 76);
    EXPECT_EQ(song.notes(clips[1].contentId)[0][1], 64);
    EXPECT_EQ(song.notes(clips[2].contentId)[0][1], 76);
}

TEST(Vary, DoubleTimeWritesTwoHalves) {
    Song song;
    u32 keys = song.add(R"({"role": "keys", "instrument": "piano"})");
    u32 voice = trackVoice(song.doc, keys, 0);
    u32 inst = 0;
    // One bar at the start of Verse#2 (bar 9), leaving the rest of the section empty.
    ASSERT_EQ(addClip(song.editor, voice, 8 * kBar, kBar, &inst), kEditDone);
    u32 content = song.doc.instance(inst)->contentId;
    Handle h{};
    // The first note is much shorter than its beat, 60 ticks against 960 for the others, so that
    // the test can tell halved lengths from lengths stretched to fill the new grid.
    addKeyNote(song.editor, content, 0, 60, 60, 90, &h);
    for (int q = 1; q < 4; ++q) addKeyNote(song.editor, content, q * 960, 960, 60, 90, &h);
    song.editor.history.clear();
    bool ok = false;
    std::string a = song.call("vary", R"({"track": "Keys", "section": "Verse#2", "how": "double_time"})", &ok);
    ASSERT_TRUE(ok) << a;
    std::vector<std::vector<i64>> n = song.notes(song.clips(keys)[0].contentId);
    ASSERT_EQ(n.size(), 8u);
    // Halving the starts 0, 960, 1920 and 2880 gives 0, 480, 960 and 1440; the second half of the
    // bar repeats them 1920 ticks later.
    const i64 starts[8] = {0, 480, 960, 1440, 1920, 2400, 2880, 3360};
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(n[i][0], starts[i]);
        // Notes 0 and 4 are the two copies of the short note, 60 halved to 30. The others go from
        // 960 to 480.
        EXPECT_EQ(n[i][2], i % 4 == 0 ? 30 : 480) << i;
    }
}

TEST(Vary, FillEndWritesTheFillOnDrumsOnly) {
    Song song;
    u32 drums = song.add(R"({"role": "drums", "written": [{"section": "Verse", "fill": false,)"
                         R"( "pattern": "1 hh | +.+.+.+.+.+.+.+. |\n1 kick | o.......o....... |"}]})");
    song.add(R"({"role": "bass", "written": [{"section": "Verse", "text": "| q E2 E2 G2 A2 |"}]})");
    bool ok = true;
    // ok starts as true so that the refusal is seen to set it to false. The bass has written notes
    // here, so it is refused for not being drums and not for lack of something to vary.
    std::string a = song.call("vary", R"({"track": "Bass", "section": "Verse#1", "how": "fill_end"})", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(errorOf(a), "how: fill_end writes a drum fill; Bass isn't drums");
    a = song.call("vary", R"({"track": "Drums", "section": "Verse#1", "how": "fill_end"})", &ok);
    ASSERT_TRUE(ok) << a;
    const Track* t = song.doc.track(drums);
    std::vector<std::vector<i64>> n = song.notes(song.clips(drums)[0].contentId);
    std::vector<std::vector<i64>> fill;
    // The fill takes the second half of the bar, from tick 1920. Exactly eight notes from there on
    // also means that the hi-hat and kick written in that half have been replaced.
    for (auto& x : n)
        if (x[0] >= 1920) fill.push_back(x);
    ASSERT_EQ(fill.size(), 8u);
    for (u32 i = 0; i < 8; ++i) {
        // Eight sixteenths, from 1920 to 3600, that grow louder by 3 each: velocity 92 on the
        // first and 113 on the last.
        EXPECT_EQ(fill[i][0], 1920 + 240 * i64(i));
        // A note stores a lane number, and what the lane sounds is set by its track, so the lane
        // is looked up before it is compared with the fill's elements.
        EXPECT_EQ(t->laneElements[fill[i][3]], kFill[i]) << i;
        EXPECT_EQ(fill[i][4], 92 + 3 * i64(i));
    }
}

// --- vary on Smart parts ----------------------------------------------------------------

TEST(Vary, SmartPartsTakeTheirRulesOrSayWhatToDoInstead) {
    Song song;
    song.add(R"({"role": "bass", "smart": {"style": "Rock"}, "seed": 3})");
    struct Case {
        const char* how;
        bool ok;
        const char* error;
    };
    // The cases run one after another on the same song, and the order matters: drop comes last,
    // and the check after the loop depends on it having silenced Verse#1.
    const Case cases[] = {
        {"syncopate", false, "how: syncopate on a Smart part: it plays its style's rhythm"},
        {"half_time", false, "how: half_time on a Smart part: it follows its style's groove"},
        {"another_take", true, ""},
        {"sparser", true, ""},
        {"drop", true, ""},
    };
    for (const Case& c : cases) {
        bool ok = false;
        std::string a = song.call("vary", std::string(R"({"track": "Bass", "section": "Verse#1", "how": ")") + c.how + "\"}", &ok);
        EXPECT_EQ(ok, c.ok) << c.how << "\n" << a;
        // rfind with position 0 tests whether the error starts with the text, so the advice after
        // it can be reworded without breaking the test.
        if (!c.ok) { EXPECT_EQ(errorOf(a).rfind(c.error, 0), 0u) << a; }
    }
    u32 bass = song.named("Bass")->id;
    // Bars counted from 0, so this is Verse#1: after drop, no Smart part may play anywhere in it.
    EXPECT_FALSE(song.smartIn(bass, 0, 3));
    // octave_up writes the chorus out first, then moves the written notes.
    bool ok = false;
    std::string a = song.call("vary", R"({"track": "Bass", "section": "Chorus#1", "how": "octave_up"})", &ok);
    ASSERT_TRUE(ok) << a;
    // The Smart part has to stop where its notes have been written out, or both would play in the
    // chorus.
    EXPECT_FALSE(song.smartIn(bass, 4, 7));
    std::vector<ClipInstance> clips = song.clips(bass);
    ASSERT_FALSE(clips.empty());
    // The track's first clip starts with the chorus, so the changes made to the verse before it
    // have left no written clip there.
    EXPECT_EQ(clips[0].start, 4 * kBar);
    EXPECT_FALSE(song.notes(clips[0].contentId).empty());
}

TEST(Vary, BusierAtTheTopSaysTheSameNotesPlay) {
    Song song;
    // The part starts at complexity 5, which busier can't raise, so the call succeeds but must say
    // plainly that nothing changed.
    song.add(R"({"role": "drums", "smart": {"style": "Rock", "complexity": 5, "intensity": 3, "fills": "sections"}})");
    bool ok = false;
    std::string a = song.call("vary", R"({"track": "Drums", "section": "Chorus#1", "how": "busier"})", &ok);
    ASSERT_TRUE(ok) << a;
    EXPECT_NE(a.find("unchanged; plays exactly the same notes as before"), std::string::npos) << a;
    EXPECT_NE(a.find("the same notes play"), std::string::npos) << a;
    // The quotes appear escaped because the suggested call stands inside a JSON string of the
    // answer. It uses the track's id and the exact section, so it can be sent as it is.
    EXPECT_NE(a.find(R"(write_out_smart {\"track\":\"t1\",\"section\":\"Chorus#1\"})"), std::string::npos) << a;
}

// --- read_smart -------------------------------------------------------------------------

TEST(ReadSmart, AWholeSongPartGivesAnEntryASection) {
    Song song;
    u32 drums = song.add(R"({"role": "drums"})");
    // A part over the whole track, with no clip of its own. It is still reported section by
    // section, since what it plays differs between them.
    ASSERT_EQ(setSmartTrack(song.editor, drums, 1), kEditDone);
    bool ok = false;
    std::string a = song.call("read_smart", "{}", &ok);
    ASSERT_TRUE(ok) << a;
    test::ToolAnswer t;
    // The same tool again, this time keeping the parsed answer, because the entries are read by
    // member below.
    test::callTool(song.editor, "read_smart", R"({"track": "t1"})", t);
    JsonValue* parts = t.get("parts");
    ASSERT_TRUE(parts);
    // One part, five entries: one for each section of the form.
    ASSERT_EQ(parts->count, 5u) << t.text;
    const char* sections[5] = {"Verse#1", "Chorus#1", "Verse#2", "Chorus#2", "Outro#1"};
    const int intensities[5] = {3, 4, 3, 4, 2};
    u32 i = 0;
    for (JsonValue* p = parts->child; p; p = p->next, ++i) {
        EXPECT_STREQ(p->str("section", ""), sections[i]);
        // The intensity reported is the one in force in that section, so a single part shows 3 in
        // the verses, 4 in the choruses and 2 in the outro.
        EXPECT_EQ(p->integer("intensity", 0), intensities[i]) << i;
        EXPECT_STREQ(p->str("kind", ""), "smart track (where the track has no clip)");
        // No register is reported for drums.
        EXPECT_FALSE(p->get("register"));
    }
    a = song.call("read_smart", R"({"track": "Nobody"})", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(errorOf(a), "track: no track \"Nobody\" (the song has t1 \"Drums\")");
}

TEST(ReadSmart, WithoutMarkersItIsTheSongAndARangeReadsBack) {
    // false leaves out the section markers, so read_smart has no sections to divide its entries
    // by.
    test::FormSong song(false);
    u32 guitar = 0;
    addTrack(song.editor, "Guitar", kTuningStandard, &guitar);
    u32 id = 0;
    ASSERT_EQ(addSmartClip(song.editor, guitar, 0, 8 * kBar, 26, &id), kEditDone);
    // Works on a copy and hands it to setSmartPart, so the change goes through the editor instead
    // of being written into the document directly.
    SmartPart p = *song.doc.smartPart(id);
    p.pitchRegister = 4;
    p.lowest = 48;
    p.highest = 79;
    ASSERT_EQ(setSmartPart(song.editor, p), kEditDone);
    test::ToolAnswer t;
    test::callTool(song.editor, "read_smart", "{}", t);
    ASSERT_TRUE(t.ok) << t.text;
    JsonValue* e = t.get("parts") ? t.get("parts")->child : nullptr;
    ASSERT_TRUE(e) << t.text;
    EXPECT_STREQ(e->str("section", ""), "the song");
    // The limits set above, shown as note names: 48 is C3 and 79 is G5, in the numbering where E5
    // is 76.
    EXPECT_STREQ(e->str("register", ""), "C3-G5");
    EXPECT_STREQ(e->str("bars", ""), "bars 1-8");
    test::ToolAnswer none;
    test::EmptySong empty;
    addTrack(empty.editor, "Guitar", kTuningStandard, &guitar);
    test::callTool(empty.editor, "read_smart", R"({"track": "Guitar"})", none);
    // A track that exists but has no Smart part isn't an error: the call succeeds and a note says
    // how to start one. An unknown track name, in the test before, does fail.
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.note(), "no Smart part plays on that track (add_part with smart, or set_smart with a style, starts one)");
}

// --- set_smart --------------------------------------------------------------------------

TEST(SetSmart, AChorusOfAThroughClipBecomesItsOwnPart) {
    Song song;
    u32 drums = song.add(R"({"role": "drums"})");
    u32 id = 0;
    // One clip across all 20 bars, so that a change to the choruses can't be made without
    // splitting it.
    ASSERT_EQ(addSmartClip(song.editor, drums, 0, 20 * kBar, 1, &id), kEditDone);
    song.editor.history.clear();
    bool ok = false;
    std::string a = song.call("set_smart", R"({"track": "Drums", "section": "Chorus", "complexity": 5})", &ok);
    ASSERT_TRUE(ok) << a;
    // The three escaped bytes are the UTF-8 form of the arrow between the old and the new value.
    EXPECT_NE(a.find("Drums, Chorus#1 (bars 5-8): complexity 3 \xE2\x86\x92 5"), std::string::npos) << a;
    // Reports the settings from before the call, so the change can be put back by hand.
    EXPECT_NE(a.find(R"("was": {"style": "Rock", "complexity": 3)"), std::string::npos) << a;
    u32 five = 0, three = 0;
    for (const SmartPart& p : song.parts(drums)) {
        // The ranges of Chorus#1 and Chorus#2 in ticks. Comparing both ends also proves that the
        // cuts fall exactly on the section edges.
        bool chorus = (p.start == 4 * kBar && p.end == 8 * kBar) || (p.start == 12 * kBar && p.end == 16 * kBar);
        EXPECT_EQ(p.complexity, chorus ? 5 : 3) << p.start;
        (p.complexity == 5 ? five : three) += 1;
    }
    // The 20-bar clip ends as five pieces of four bars: two choruses at 5, and two verses and the
    // outro still at 3.
    EXPECT_EQ(five, 2u);
    EXPECT_EQ(three, 3u);
    // All the cuts and changes must be one undo step, so a single undo brings the through clip
    // back. The history was cleared after the setup for this count.
    EXPECT_EQ(song.editor.history.undoStack.count, 1u);
}

TEST(SetSmart, OneChorusUnderAWholeTrackPartAddsOneClip) {
    Song song;
    u32 drums = song.add(R"({"role": "drums"})");
    ASSERT_EQ(setSmartTrack(song.editor, drums, 5), kEditDone);
    bool ok = false;
    std::string a = song.call("set_smart", R"({"track": "t1", "section": "Chorus#2", "intensity": 5, "fills": "4"})", &ok);
    ASSERT_TRUE(ok) << a;
    std::vector<SmartPart> parts = song.parts(drums);
    // A part on the whole track isn't cut up as a clip is: it stays in one piece, and a clip over
    // it carries the chorus's own settings.
    ASSERT_EQ(parts.size(), 2u);
    // The order of the parts isn't taken for granted: the clip is the one without the whole-song
    // flag.
    const SmartPart& clip = parts[0].flags & kSmartWholeSong ? parts[1] : parts[0];
    EXPECT_EQ(clip.start, 12 * kBar);
    EXPECT_EQ(clip.end, 16 * kBar);
    EXPECT_EQ(clip.intensity, 5);
    // The argument "4" is stored as 3, so the field can't be compared with the text given to the
    // tool.
    EXPECT_EQ(clip.fills, 3);
    EXPECT_TRUE(song.smartIn(drums, 0, 11));
    // With neither section nor bars the change applies to the whole song, and the answer names it
    // so.
    a = song.call("set_smart", R"({"track": "t1", "feel": "loose"})", &ok);
    ASSERT_TRUE(ok) << a;
    EXPECT_NE(a.find("Drums, the song (bars 1-20): feel straight \xE2\x86\x92 loose"), std::string::npos) << a;
}

TEST(SetSmart, RefusalsAndSwing) {
    struct Case {
        const char* args;
        bool ok;
        const char* text;  // the start of the first error, or a piece of the answer
    };
    const Case cases[] = {
        {R"({"track": "Drums", "section": "Verse#1", "complexity": 4})", false,
         "Verse#1: Drums plays no Smart part in Verse#1; give a style to start one there"},
        {R"({"track": "Drums", "section": "Verse#1", "style": "Funk"})", true,
         "Drums, Verse#1 (bars 1-4): a Smart Funk part starts (intensity 3, complexity 3)"},
        {R"({"track": "Drums", "swing": 66})", true, "Drums: swing 50% \xE2\x86\x92 66% on the eighths"},
        {R"({"track": "Drums", "swing": 40})", false, "swing: 50 (straight)"},
        {R"({"track": "Drums", "section": "Chorus", "bars": "1-4", "complexity": 2})", false, "section or bars, not both"},
        {R"({"track": "Drums"})", false, "say what to set"},
        {R"({"track": "Drums", "style": "drill", "complexity": 0})", false,
         "style: \"drill\" isn't a Smart style; the nearest: \"Trap\""},
        {R"({"track": "Drums", "bars": "x", "complexity": 2})", false, "bars: a range as the app shows them"},
    };
    // Each case gets its own song, because the accepted ones leave a Smart part or a swing behind
    // that would change the outcome of those after them. The drums are added without a smart
    // member, so the first case finds nothing to change until a style is given.
    for (const Case& c : cases) {
        Song song;
        song.add(R"({"role": "drums"})");
        bool ok = false;
        std::string a = song.call("set_smart", c.args, &ok);
        // Successful answers are searched anywhere for the text, while for refusals the error has
        // to begin with it. In the "drill" case this also fixes that the style is what gets
        // reported first.
        EXPECT_EQ(ok, c.ok) << c.args << "\n" << a;
        if (c.ok)
            EXPECT_NE(a.find(c.text), std::string::npos) << c.args << "\n" << a;
        else
            EXPECT_EQ(errorOf(a).rfind(c.text, 0), 0u) << c.args << "\n" << a;
    }
}

// --- write_out_smart --------------------------------------------------------------------

TEST(WriteOutSmart, ChorusesAreWrittenAndTheVersesStillPlay) {
    Song song;
    u32 drums = song.add(R"({"role": "drums"})");
    ASSERT_EQ(setSmartTrack(song.editor, drums, 1), kEditDone);
    song.editor.history.clear();
    bool ok = false;
    // "Chorus" without a number means both of them; "Chorus#1" further down means just the first.
    std::string a = song.call("write_out_smart", R"({"track": "Drums", "section": "Chorus"})", &ok);
    ASSERT_TRUE(ok) << a;
    EXPECT_NE(a.find("Drums, Chorus#1 (bars 5-8): "), std::string::npos) << a;
    EXPECT_NE(a.find("notes written from the Smart Rock part, which no longer plays there"), std::string::npos) << a;
    std::vector<ClipInstance> clips = song.clips(drums);
    ASSERT_EQ(clips.size(), 2u);
    // The written clips lie exactly on the two choruses, at bars 5 and 13.
    EXPECT_EQ(clips[0].start, 4 * kBar);
    EXPECT_EQ(clips[1].start, 12 * kBar);
    EXPECT_FALSE(song.notes(clips[0].contentId).empty());
    // The part gives way only where notes were written: it still plays in Verse#1 and is silent in
    // Chorus#1.
    EXPECT_TRUE(song.smartIn(drums, 0, 3));
    EXPECT_FALSE(song.smartIn(drums, 4, 7));
    // Writing out two sections is still a single undo step.
    EXPECT_EQ(song.editor.history.undoStack.count, 1u);
    // Asking a second time fails, since the chorus now holds plain notes and no Smart part is left
    // there to write out.
    a = song.call("write_out_smart", R"({"track": "Drums", "section": "Chorus#1"})", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(errorOf(a), "Chorus#1: no Smart part plays on Drums there (read_smart says where they play)");
    a = song.call("write_out_smart", R"({"track": "Drums", "bars": "1-2"})", &ok);
    ASSERT_TRUE(ok) << a;
    // A range given in bars has no section name, so the range itself serves as the name and
    // appears twice.
    EXPECT_NE(a.find("Drums, bars 1-2 (bars 1-2): "), std::string::npos) << a;
}

// Many sections and parts, and a bar range far past the song: clear answers.
TEST(SmartTools, HostileSizesStayBounded) {
    test::EmptySong song;
    std::string form = R"({"sections": [)";
    // 64 sections of one bar, all with the same name, so they can be told apart by number alone.
    for (int i = 0; i < 64; ++i) form += std::string(i ? ", " : "") + R"({"name": "S", "bars": 1})";
    form += "]}";
    test::ToolAnswer f;
    test::callTool(song.editor, "set_form", form, f);
    ASSERT_TRUE(f.ok) << f.text;
    for (int t = 0; t < 8; ++t) {
        test::ToolAnswer a;
        test::callTool(song.editor, "add_part", R"({"role": "drums", "smart": {"style": "Rock"}})", a);
        ASSERT_TRUE(a.ok) << a.text;
    }
    // Each of the eight parts is set up once per section, 512 in all, and read_smart further down
    // must list every one without cutting the answer short.
    EXPECT_EQ(song.doc.smartParts.count, 8u * 64u);
    test::ToolAnswer r;
    test::callTool(song.editor, "read_smart", "{}", r);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.get("parts")->count, 8u * 64u);
    test::ToolAnswer s;
    // The song is 64 bars long, so nearly all of this range lies past its end. The call still has
    // to succeed.
    test::callTool(song.editor, "set_smart", R"({"track": "t1", "bars": "1-10000", "complexity": 5})", s);
    EXPECT_TRUE(s.ok) << s.text;
    test::ToolAnswer w;
    // Uses another track than set_smart did, so it writes out parts that the call before hasn't
    // touched.
    test::callTool(song.editor, "write_out_smart", R"({"track": "t2", "bars": "1-10000"})", w);
    EXPECT_TRUE(w.ok) << w.text;
}

}  // namespace
}  // namespace vx::compose
