// The compose tools' answers against the song they leave: each row calls a
// tool on a small song and reads the song back, so an answer that says one
// thing while the song shows another fails here, not in an AI app's hands.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/agent/compose/ComposeSong.h"
#include "core/agent/compose/Form.h"
#include "core/agent/compose/Sections.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/ops/AgentOps.h"
#include "core/agent/text/AgentText.h"
#include "core/edit/ClipOps.h"
#include "core/edit/PatchOps.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"
#include "core/smart/SmartOps.h"
#include "tests/agent/SmallSong.h"
#include "tests/agent/compose/ComposeSong.h"

namespace vx::compose {
namespace {

constexpr i64 kBar = 3840;  // 4/4 at 960 a quarter

// An empty song with what the op calls need besides the editor. The destructor body runs before
// the base class is torn down, so the report is released while the document still exists.
struct Song : test::EmptySong {
    AliasTable aliases{};
    OpsReport report{};
    Song() { report.init(nullptr); }
    ~Song() { report.destroy(); }
    std::string call(const char* tool, const std::string& args, test::ToolAnswer& a) {
        test::callTool(editor, tool, args, a);
        return a.text;
    }
    // Runs a JSON list of ops instead of a compose tool. The outcome goes into report, whose
    // refused count the test loop reads afterwards.
    std::string ops(const std::string& json) { return test::runOps(editor, aliases, report, json); }
    // Returns a pointer into the document's own track list, or null when no track has the name.
    // The read-backs look the track up after the tool has run instead of keeping a pointer from
    // the setup.
    const Track* named(const char* name) const {
        for (const Track& t : doc.tracks)
            if (std::strcmp(t.name, name) == 0) return &t;
        return nullptr;
    }
    // "A:2 B:4": the sections as the tools read them.
    std::string form() const {
        ComposeSection s[kMaxSections];
        u32 n = composeSections(doc, s, kMaxSections);
        std::string out;
        for (u32 i = 0; i < n; ++i) out += std::string(i ? " " : "") + s[i].name + ":" + std::to_string(s[i].bars);
        return out;
    }
    // contentEnd is the tick just after the content, so one tick is taken off to land in the last
    // bar. Content ending at 15360 gives tick 15359, bar index 3, and so 4 bars.
    u32 bars() const { return doc.meter.barAt(doc.contentEnd() - 1) + 1; }
    // The track's sounding notes as "bar:pitch" (bars from 1), in time order.
    std::vector<std::pair<u32, int>> notes(const Track* t) const {
        std::vector<std::pair<u32, int>> out;
        if (!t) return out;
        Array<PlacedNote> placed;
        placed.init(nullptr);
        // The window ends at the start of bar index 1000, far beyond the songs built here, so no
        // note is cut off. Only the track's first voice is read.
        voiceNotes(doc, trackVoice(doc, t->id, 0), 0, doc.meter.barStart(1000), placed);
        for (const PlacedNote& p : placed) {
            EntityRecord r{};
            if (readNote(doc, p.note, &r)) out.push_back({doc.meter.barAt(p.tick) + 1, r.noteBase.pitch});
        }
        // The array is set up and released by hand, so a return added between init and here would
        // leak it.
        placed.release();
        return out;
    }
    // A piano with one whole-note C4 in every bar of 0..bars-1, in one clip.
    const Track* piano(u32 bars, u8 program = 0) {
        u32 id = 0;
        addKeysTrack(editor, "Piano", program, 36, 96, &id);
        u32 inst = 0;
        // One clip covers all the bars and so runs across the section borders. The set_form rows
        // depend on that to show notes moving with their sections, and the last row depends on it
        // for its refusal.
        addClip(editor, trackVoice(doc, id, 0), 0, kBar * bars, &inst);
        // Note starts count from the start of the clip. The clip begins at 0, so here they are
        // song ticks as well.
        for (u32 b = 0; b < bars; ++b) addKeyNote(editor, doc.instance(inst)->contentId, kBar * b, kBar, 60, 90, nullptr);
        return doc.track(id);
    }
};

// A is bars 1-2 and B is bars 3-4, the starting form that many rows then change.
constexpr const char* kAB = R"({"sections": [{"name": "A", "bars": 2}, {"name": "B", "bars": 2}]})";

// One case of the table: setup prepares the song, the tool is called once with args, and readBack
// compares the answer with the document.
struct Row {
    const char* name;
    std::function<void(Song&)> setup;
    // Null means that args is a JSON list of ops, to be run through Song::ops instead of a compose
    // tool.
    const char* tool;
    const char* args;
    std::function<void(Song&, test::ToolAnswer&)> readBack;
    // True drops the loop's own check that the call succeeded; readBack then has to check the
    // refusal itself.
    bool refused = false;
};

const Row kRows[] = {
    {"set_form grows the last section",
     [](Song& s) {
         test::ToolAnswer a;
         s.call("set_form", kAB, a);
         s.piano(4);
     },
     "set_form", R"({"sections": [{"name": "A", "bars": 2}, {"name": "B", "bars": 4}]})",
     [](Song& s, test::ToolAnswer& a) {
         EXPECT_EQ(s.form(), "A:2 B:4");
         EXPECT_EQ(s.bars(), 6u);
         // The escaped bytes are the UTF-8 arrow. B was bars 3-4, so its two new bars are 5-6.
         EXPECT_EQ(a.item("changes", 0), "B#1: 2 \xE2\x86\x92 4 bars (bars 5-6 added at its end: write there)");
         // hasNote compares whole sentences, so this rules out exactly this wording and no other.
         EXPECT_FALSE(a.hasNote("the form is as it was: nothing changed"));
     }},
    {"set_form puts a new section in at the end",
     [](Song& s) {
         test::ToolAnswer a;
         s.call("set_form", kAB, a);
         s.piano(4);
     },
     "set_form", R"({"sections": [{"name": "A", "bars": 2}, {"name": "B", "bars": 2}, {"name": "C", "bars": 4}]})",
     [](Song& s, test::ToolAnswer& a) {
         EXPECT_EQ(s.form(), "A:2 B:2 C:4");
         EXPECT_EQ(s.bars(), 8u);
         EXPECT_EQ(a.item("changes", 0), "C (4 bars) put in after B#1, empty: chords and parts to write there");
     }},
    {"set_form gives bar numbers after every step",
     [](Song& s) {
         test::ToolAnswer a;
         s.call("set_form", kAB, a);
         s.piano(4);
     },
     "set_form", R"({"sections": [{"name": "A", "bars": 3}, {"name": "B", "bars": 4}]})",
     [](Song& s, test::ToolAnswer& a) {
         EXPECT_EQ(s.form(), "A:3 B:4");
         // A was bars 1-2, so its one new bar is bar 3, written as the range 3-3.
         EXPECT_EQ(a.item("changes", 0), "A#1: 2 \xE2\x86\x92 3 bars (bars 3-3 added at its end: write there)");
         // The numbers count the step before: with A at three bars, B starts at bar 4, keeps its
         // own two bars at 4-5 and gains 6-7. Numbers from the old form would have sent the writer
         // to bars 5-6, on top of B's own last bar.
         EXPECT_EQ(a.item("changes", 1), "B#1: 2 \xE2\x86\x92 4 bars (bars 6-7 added at its end: write there)");
         // The bars it says to write in are empty; B's own notes moved to 4-5.
         std::vector<std::pair<u32, int>> want = {{1, 60}, {2, 60}, {4, 60}, {5, 60}};
         // Bars 3, 6 and 7 are missing from the list: those are the added bars, and they must hold
         // no notes.
         EXPECT_EQ(s.notes(s.named("Piano")), want);
     }},
    {"set_form takes a section out and says where",
     [](Song& s) {
         test::ToolAnswer a;
         s.call("set_form", R"({"sections": [{"name": "A", "bars": 2}, {"name": "B", "bars": 2}, {"name": "C", "bars": 2}]})", a);
         s.piano(6);
     },
     "set_form", R"({"sections": [{"name": "A", "bars": 4}, {"name": "C", "bars": 2}]})",
     [](Song& s, test::ToolAnswer& a) {
         EXPECT_EQ(s.form(), "A:4 C:2");
         EXPECT_EQ(a.item("changes", 0), "A#1: 2 \xE2\x86\x92 4 bars (bars 3-4 added at its end: write there)");
         // With A already four bars long, B stands at bars 5-6 when it is taken out, hence "after
         // bar 4".
         EXPECT_EQ(a.item("changes", 1), "B#1 (2 bars) taken out after bar 4");
     }},
    {"set_form on a song of chords alone edits it in place",
     [](Song& s) {
         test::ToolAnswer a, c;
         s.call("set_form", kAB, a);
         s.call("set_chords", R"({"sections": {"A": "| C | F |", "B": "| G | C |"}})", c);
         // ASSERT leaves only this lambda. The loop still goes on to call the tool and the
         // read-back, so a failed setup can bring further failures after it.
         ASSERT_TRUE(c.ok) << c.text;
     },
     "set_form", R"({"loop": true, "sections": [{"name": "A", "bars": 2}, {"name": "B", "bars": 2}]})",
     [](Song& s, test::ToolAnswer& a) {
         EXPECT_EQ(s.form(), "A:2 B:2");
         // The sections asked for are the same as before and only the loop is new, so the chords
         // must still be there. A form built afresh would have lost them.
         EXPECT_EQ(test::chordAtBar(s.doc, 0), "C");
         EXPECT_EQ(test::chordAtBar(s.doc, 2), "G");
         EXPECT_EQ(s.doc.loop.enabled, 1) << a.text;
     }},
    {"write_part writes a crash from a pattern",
     [](Song& s) {
         test::ToolAnswer a;
         s.call("set_form", kAB, a);
         u32 id = 0;
         addDrumTrack(s.editor, "Drums", kKitStandard, &id);
     },
     "write_part", R"({"track": "Drums", "section": "A", "pattern": "1 crash | o... |\n1 kick | o.o. |", "fill": false})",
     [](Song& s, test::ToolAnswer& a) {
         const Track* t = s.named("Drums");
         ASSERT_TRUE(t);
         // A drum note carries its lane in the string field, so the crash is counted by lane and
         // not by pitch. The check for a negative lane has to come first, since u8(-1) would be
         // 255 and match nothing useful.
         i32 lane = s.doc.laneOf(*t, 0);
         ASSERT_GE(lane, 0) << a.text;
         u32 crashes = 0;
         Array<PlacedNote> placed;
         placed.init(nullptr);
         // The window covers all four bars of the form, so a crash that strayed into section B
         // would be counted too.
         voiceNotes(s.doc, trackVoice(s.doc, t->id, 0), 0, kBar * 4, placed);
         for (const PlacedNote& p : placed) {
             EntityRecord r{};
             if (readNote(s.doc, p.note, &r) && r.stringFret.string == u8(lane)) ++crashes;
         }
         placed.release();
         // The section has two bars and the pattern one, yet the crash sounds once and isn't
         // repeated with the kick's bar.
         EXPECT_EQ(crashes, 1u) << a.text;
         // "(none)" is what the answer helper returns when there is no such entry, so the tool
         // added no remark.
         EXPECT_EQ(a.note(), "(none)") << a.text;
     }},
    {"write_part writes a crash from a text",
     [](Song& s) {
         test::ToolAnswer a;
         s.call("set_form", kAB, a);
         u32 id = 0;
         addDrumTrack(s.editor, "Drums", kKitStandard, &id);
     },
     "write_part", R"({"track": "Drums", "section": "A", "text": "| q crash+kick kick kick kick |", "fill": false})",
     [](Song& s, test::ToolAnswer& a) {
         const Track* t = s.named("Drums");
         ASSERT_TRUE(t);
         EXPECT_GE(s.doc.laneOf(*t, 0), 0) << a.text;
         // The value under "notes" must be a number here. Remarks under the same key would be a
         // list, which has another kind.
         EXPECT_EQ(a.get("notes") ? a.get("notes")->kind : 0, kJsonNumber) << a.text;
         EXPECT_EQ(a.note(), "(none)") << a.text;
     }},
    {"vary fill_end fills the section's last bar alone",
     [](Song& s) {
         test::ToolAnswer a, w;
         s.call("set_form", R"({"sections": [{"name": "A", "bars": 8}, {"name": "B", "bars": 2}]})", a);
         u32 id = 0;
         addDrumTrack(s.editor, "Drums", kKitStandard, &id);
         // The one-bar pattern repeats through A's eight bars, with four kicks in each. The counts
         // below start from that.
         s.call("write_part", R"({"track": "Drums", "section": "A", "pattern": "1 kick | o.o.o.o. |"})", w);
         ASSERT_TRUE(w.ok) << w.text;
     },
     "vary", R"({"track": "Drums", "section": "A", "how": "fill_end"})",
     [](Song& s, test::ToolAnswer& a) {
         ASSERT_TRUE(a.ok) << a.text;
         // Nine counters let the bar numbers 1 to 8 be used as indexes directly; entry 0 stays
         // unused.
         std::vector<u32> perBar(9, 0);
         // Notes past bar 8 belong to section B and are skipped, which also keeps the index inside
         // the nine counters.
         for (auto [bar, pitch] : s.notes(s.named("Drums")))
             if (bar <= 8) ++perBar[bar];
         for (u32 b = 1; b <= 7; ++b) EXPECT_EQ(perBar[b], 4u) << "bar " << b << " keeps its beat";
         EXPECT_EQ(perBar[8], 10u) << "two kicks, then the fill's eight strokes over the last two beats";
     }},
    {"double folds into a new instrument's range",
     [](Song& s) {
         // The op finds its "instrument" through a global hook. It is installed in the setup of
         // the rows that need it and cleared once, after the last row.
         composeInstallInstrumentHook();
         s.piano(1);
     },
     nullptr, R"([{"op":"double","select":{"track":"Piano"},"interval":-12,"instrument":"flute"}])",
     [](Song& s, test::ToolAnswer&) {
         const Track* flute = s.named("Flute");
         ASSERT_TRUE(flute);
         auto notes = s.notes(flute);
         // Stops here when the count is off, because the next line reads the first note.
         ASSERT_EQ(notes.size(), 1u);
         // 60 - 12 = 48 lies under the flute's range, so the note goes up an octave and ends where
         // it began, at 60.
         EXPECT_EQ(notes[0].second, 60) << "C3 is below a flute: C4 it is";
     }},
    {"double onto a new fretted instrument places at the interval",
     [](Song& s) {
         composeInstallInstrumentHook();
         u32 id = 0;
         addKeysTrack(s.editor, "Piano", 0, 36, 96, &id);
         u32 inst = 0;
         addClip(s.editor, trackVoice(s.doc, id, 0), 0, kBar, &inst);
         const int pitches[] = {72, 76, 79, 84};
         for (int k = 0; k < 4; ++k)
             addKeyNote(s.editor, s.doc.instance(inst)->contentId, 480 * k, 480, u8(pitches[k]), 90, nullptr);
     },
     nullptr, R"([{"op":"double","select":{"track":"Piano"},"interval":-24,"instrument":"bass"}])",
     [](Song& s, test::ToolAnswer&) {
         const Track* bass = s.named("Bass");
         ASSERT_TRUE(bass);
         // The piano's 72, 76, 79 and 84 less 24 each: 48, 52, 55 and 60, with no octave folding.
         std::vector<std::pair<u32, int>> want = {{1, 48}, {1, 52}, {1, 55}, {1, 60}};
         EXPECT_EQ(s.notes(bass), want);
         // The right pitches aren't enough on a fretted track: each note must also have found a
         // string and fret it can be played on.
         EXPECT_EQ(s.doc.unplayableNotes(bass->id), 0u);
     }},
    {"a track made by double has its instrument's range",
     [](Song& s) {
         composeInstallInstrumentHook();
         u32 id = 0;
         addKeysTrack(s.editor, "Piano", 0, 36, 96, &id);
         u32 inst = 0;
         addClip(s.editor, trackVoice(s.doc, id, 0), 0, kBar, &inst);
         addKeyNote(s.editor, s.doc.instance(inst)->contentId, 0, 480, 84, 90, nullptr);
     },
     nullptr, R"([{"op":"double","select":{"track":"Piano"},"interval":-36,"instrument":"tuba"}])",
     [](Song& s, test::ToolAnswer&) {
         const Track* tuba = s.named("Tuba");
         ASSERT_TRUE(tuba);
         // The expected range is read from the instrument table rather than written out, so the
         // check follows the table when it changes.
         const Instrument* row = instrumentByName("tuba");
         ASSERT_TRUE(row);
         u8 low = 0, high = 0;
         instrumentKeysRange(*row, &low, &high);
         EXPECT_EQ(tuba->range[0], low);
         EXPECT_EQ(tuba->range[1], high);
         auto notes = s.notes(tuba);
         ASSERT_EQ(notes.size(), 1u);
         // 84 - 36 = 48 is within the tuba's range, so the interval is kept as asked.
         EXPECT_EQ(notes[0].second, 48);
     }},
    {"set_sound keeps the mix's devices and says what it replaced",
     [](Song& s) {
         u32 lead = 0;
         addKeysTrack(s.editor, "Lead", 81, 36, 96, &lead);
         test::ToolAnswer m;
         s.call("mix_template", "{}", m);
         ASSERT_TRUE(m.ok) << m.text;
         // The template must run before the chorus is added: this low cut belongs to the mix and
         // should survive set_sound, while the chorus put in by hand below should not.
         const PatchNode* eq = firstNode(s.doc, lead, u8(processorTypeOf("eq")));
         ASSERT_TRUE(eq) << "the template gives the lead a low cut: " << m.text;
         u32 chorus = 0;
         ASSERT_EQ(addInsert(s.editor, lead, u8(processorTypeOf("chorus")), &chorus), kEditDone);
     },
     "set_sound", R"({"track": "Lead", "sound": {"preset": "Saw Lead"}})",
     [](Song& s, test::ToolAnswer& a) {
         const Track* lead = s.named("Lead");
         ASSERT_TRUE(lead);
         const PatchNode* eq = firstNode(s.doc, lead->id, u8(processorTypeOf("eq")));
         ASSERT_TRUE(eq) << a.text;
         // The EQ being there isn't enough, since a fresh one would pass that check. Its low cut
         // must also still be set, and the parameter is looked up by key so that its place in the
         // list doesn't matter.
         EXPECT_GT(eq->params[processorParamIndex(eq->type, "lowcut")], 20.0f) << a.text;
         const PatchNode* chain[16];
         u32 n = patchChain(s.doc, lead->id, chain, 16);
         // The lead already sends to shared effects, so the preset's own reverb or delay must not
         // end up in the chain as well.
         for (u32 i = 0; i < n; ++i) {
             std::string key = processorInfo(chain[i]->type)->key;
             EXPECT_TRUE(key != "reverb" && key != "hall" && key != "delay")
                 << key << " on top of the sends: " << a.text;
         }
         EXPECT_NE(std::string(a.get("kept") ? a.get("kept")->string : "").find("EQ (low cut"), std::string::npos)
             << a.text;
         // An exact match: the chorus is the one device named as replaced, so the kept EQ can't
         // appear in this list too.
         EXPECT_STREQ(a.get("replaced") ? a.get("replaced")->string : "", "Chorus") << a.text;
         EXPECT_FALSE(firstNode(s.doc, lead->id, u8(processorTypeOf("chorus"))));
     }},
    {"compose_song keeps a part's entries in the sections a form has",
     [](Song&) {},
     "compose_song",
     R"({"recipe": "indie", "form": [{"name": "Verse", "bars": 8}, {"name": "Verse", "bars": 8}]})",
     [](Song& s, test::ToolAnswer& a) {
         const Track* arpeggio = s.named("Arpeggio");
         ASSERT_TRUE(arpeggio) << a.text;
         // The form asked for has two verses of eight bars: bars 1-8 count as the first and 9-16
         // as the second.
         u32 first = 0, second = 0;
         for (auto [bar, pitch] : s.notes(arpeggio)) {
             if (bar <= 8) ++first;
             else if (bar <= 16) ++second;
         }
         EXPECT_GT(first, 0u) << "the Intro's entry repeats in the verses: " << a.text;
         EXPECT_GT(second, 0u) << a.text;
         EXPECT_EQ(s.named("Hook"), nullptr);
         bool named = false;
         // Both phrases must stand in the same note, so a remark about another part left out
         // doesn't count for the Hook.
         for (JsonValue* n = a.get("notes") ? a.get("notes")->child : nullptr; n; n = n->next)
             named = named || (std::strstr(n->string, "left out whole") && std::strstr(n->string, "Hook"));
         EXPECT_TRUE(named) << a.text;
     }},
    {"compose_song's parts_checked says what check says",
     [](Song&) {},
     "compose_song", R"({"recipe": "funk"})",
     [](Song& s, test::ToolAnswer& a) {
         JsonValue* clashes = a.get("clashes");
         // The row needs a recipe that has at least one clash, because the clash's sentence is
         // what gets compared below.
         ASSERT_TRUE(clashes && clashes->count) << a.text;
         EXPECT_FALSE(a.get("parts_checked")->boolean);
         test::ToolAnswer c;
         // Runs check on the finished song and looks for the first clash word for word among its
         // flags, so the two tools can't describe the same clash differently.
         s.call("check", R"({"bars": "1-32", "masking": false})", c);
         bool found = false;
         for (JsonValue* f = c.get("flags") ? c.get("flags")->child : nullptr; f; f = f->next)
             found = found || std::string(f->string) == clashes->child->string;
         EXPECT_TRUE(found) << clashes->child->string << "\n" << c.text;
     }},
    {"write_part's clip-across refusal by bar names the section",
     [](Song& s) {
         test::ToolAnswer a;
         s.call("set_form", kAB, a);
         s.piano(4);
     },
     "write_part", R"({"track": "Piano", "bar": 2, "text": "| w C4 |"})",
     [](Song& s, test::ToolAnswer& a) {
         EXPECT_FALSE(a.ok);
         // rfind with position 0 tests for a prefix, so the rest of the sentence may change
         // without failing the row.
         EXPECT_EQ(a.error().rfind("section: a clip on this track runs from bar 1 to bar 4", 0), 0u) << a.text;
         // The refused call must leave the piano's four notes as they were.
         EXPECT_EQ(s.notes(s.named("Piano")).size(), 4u);
     },
     true},
};

TEST(ComposeReadBack, EachAnswerMatchesTheSong) {
    // Puts compose_song in its row for the length of this test, so the rows that call it reach the
    // function.
    setRowForTest("compose_song", composeSong);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Song song;
        row.setup(song);
        // Drops the setup's undo steps, so the tool under test starts with an empty history.
        song.editor.history.clear();
        test::ToolAnswer a;
        if (row.tool) {
            song.call(row.tool, row.args, a);
            if (!row.refused) EXPECT_TRUE(a.ok) << a.text;
        } else {
            std::string said = song.ops(row.args);
            // Ops have no single ok flag to read here, so success means that the report counts no
            // refused op.
            EXPECT_EQ(song.report.refused, 0u) << said;
        }
        row.readBack(song, a);
    }
    // The hook and the row are global. Left in place, they would change what later tests in the
    // same process see.
    agentSetInstrumentHook(AgentInstrumentHook{});
    setRowForTest("compose_song", nullptr);
}

// A rule on a section at the start of a longer clip acts on the section
// alone: its answer is the one a clip of the section alone gets.
TEST(ComposeReadBack, VaryCountsTheSectionAlone) {
    // ASSERT needs a function that returns nothing, so the results come back through pointers.
    // After a failed ASSERT they keep the values the caller gave them.
    auto varied = [](u32 clipBars, std::string* note, u32* laterNotes) {
        Song s;
        test::ToolAnswer f;
        s.call("set_form", R"({"sections": [{"name": "A", "bars": 2}, {"name": "B", "bars": 6}]})", f);
        const Track* piano = s.piano(clipBars);
        // With 2 the piano's clip holds section A alone, and B gets a clip of its own with the
        // same six notes. With 8 one clip runs through both. The two songs sound alike and differ
        // only in where the clips are cut.
        if (clipBars == 2) {
            u32 inst = 0;
            addClip(s.editor, trackVoice(s.doc, piano->id, 0), 2 * kBar, 6 * kBar, &inst);
            for (u32 b = 0; b < 6; ++b)
                addKeyNote(s.editor, s.doc.instance(inst)->contentId, kBar * b, kBar, 60, 90, nullptr);
        }
        test::ToolAnswer a;
        s.call("vary", R"({"track": "Piano", "section": "A", "how": "busier"})", a);
        ASSERT_TRUE(a.ok) << a.text;
        *note = a.note();
        *laterNotes = 0;
        // Bars 1-2 are section A, so anything after them belongs to B.
        for (auto [bar, pitch] : s.notes(s.named("Piano"))) *laterNotes += bar > 2 ? 1 : 0;
    };
    std::string alone, atStart;
    u32 laterAlone = 0, laterAtStart = 0;
    varied(2, &alone, &laterAlone);
    varied(8, &atStart, &laterAtStart);
    // If vary counted the whole eight-bar clip instead of the section, its remark here would
    // differ from the one for the two-bar clip.
    EXPECT_EQ(atStart, alone);
    // B's one note a bar must come through untouched even when it shares the clip with A.
    EXPECT_EQ(laterAtStart, 6u);
    EXPECT_EQ(laterAlone, 6u);
}

// set_smart's "was" gives the register as read_smart does.
TEST(ComposeReadBack, SetSmartWasReadsTheRegister) {
    Song s;
    test::ToolAnswer f;
    s.call("set_form", R"({"sections": [{"name": "A", "bars": 8}]})", f);
    u32 guitar = 0;
    addTrack(s.editor, "Guitar", kTuningStandard, &guitar);
    u32 id = 0;
    ASSERT_EQ(addSmartClip(s.editor, guitar, 0, 8 * kBar, 26, &id), kEditDone);
    // A copy is changed and handed back through setSmartPart, so the edit passes through the
    // editor and not around it.
    SmartPart p = *s.doc.smartPart(id);
    p.pitchRegister = 4;
    p.lowest = 48;
    p.highest = 79;
    ASSERT_EQ(setSmartPart(s.editor, p), kEditDone);
    test::ToolAnswer a;
    s.call("set_smart", R"({"track": "Guitar", "section": "A", "density": 4})", a);
    ASSERT_TRUE(a.ok) << a.text;
    JsonValue* was = a.get("was");
    // The pitches 48 and 79 read as C3 and G5 when 60 is C4. The call changes the density alone,
    // yet "was" still has to give the register as it stood.
    EXPECT_STREQ(was ? was->str("register", "") : "", "C3-G5") << a.text;
}

}  // namespace
}  // namespace vx::compose
