/*
 * Checks how sections are found from markers, how bars are copied, moved, repeated, swapped and
 * muted, and how a clip's notes are varied. ArrangeSong builds a known 16-bar song, sends ops to
 * it as JSON and gets the report's text back. Its helpers then boil the song down to short
 * strings, so one table row can state the whole expected result. VarySong does the same for the
 * notes of a single clip. Bars count from 0 in the code and the helpers, but from 1 in the JSON
 * and the reports.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/agent/text/AgentText.h"
#include "core/agent/ops/Arrange.h"
#include "core/agent/ops/OpEngine.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/AutomationOps.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/smart/SmartOps.h"
#include "tests/agent/SmallSong.h"

namespace vx {
namespace {

// A 4/4 bar: four beats of 960 ticks. It is 64-bit, so products such as bar * kBar are computed in
// 64 bits.
constexpr i64 kBar = 3840;

// A 16-bar song in sections Intro 1-4, Chorus 5-8, Verse 9-12, Chorus 13-16:
// a guitar with one clip a bar holding one note (fret = bar index), a piano
// with one clip over bars 1-8, a tempo change inside the first Chorus and a
// key change at the Verse.
struct ArrangeSong {
    // The editor works on this document and the other members outlive single ops, so several runs
    // on one song build on each other.
    Document doc{};
    Editor editor{};
    AliasTable aliases{};
    OpsReport report{};
    u32 guitar = 0, keys = 0, guitarVoice = 0, keysVoice = 0;

    // Builds the whole song through the same edits the ops use. With markers false the song has no
    // sections at all, which is how the "no sections" text is reached.
    explicit ArrangeSong(bool markers = true) {
        doc.init(nullptr);
        editor.init(&doc);
        aliases.init(nullptr);
        report.init(nullptr);
        // The order matters to the texts the tests expect: the guitar is made first and is t1, the
        // piano is t2.
        addTrack(editor, "Guitar", kTuningStandard, &guitar);
        addKeysTrack(editor, "Piano", 0, 36, 96, &keys);
        guitarVoice = trackVoice(doc, guitar, 0);
        keysVoice = trackVoice(doc, keys, 0);
        // One clip of its own for each bar, so moving bars moves whole guitar clips, and the fret
        // still tells which bar a note came from.
        for (u32 bar = 0; bar < 16; ++bar) {
            u32 inst = 0;
            addClip(editor, guitarVoice, bar * kBar, kBar, &inst);
            addNote(editor, doc.instance(inst)->contentId, 0, 960, 0, int(bar), 100, nullptr);
        }
        u32 inst = 0;
        // One long clip across the Intro and the first Chorus. An op on either section has to cut
        // it at bar 5, which the one-bar guitar clips never need. Its single note lies at the very
        // start, in the Intro.
        addClip(editor, keysVoice, 0, 8 * kBar, &inst);
        addKeyNote(editor, doc.instance(inst)->contentId, 0, 960, 60, 100, nullptr);
        if (markers) {
            addMarker(editor, 0, "Intro", 0, nullptr);
            addMarker(editor, 4 * kBar, "Chorus", 0, nullptr);
            addMarker(editor, 8 * kBar, "Verse", 0, nullptr);
            addMarker(editor, 12 * kBar, "Chorus", 0, nullptr);
        }
        // Bar index 5 is the second bar of the first Chorus and the tempo runs on from there, so
        // bpms() starts as "120x5 140x11". A copy of the Chorus has to bring both tempos.
        setTempo(editor, 5 * kBar, 140);
        // Two sharps, major, from bar index 8 to the end. No key is set before that, so keyRuns()
        // starts as "-x8 2x8".
        setKeySignature(editor, 8, 2, false);
        // A volume point in the Verse: an automation clip over bar 9.
        u32 lane = 0;
        addAutomationLane(editor, guitar, 0, 0, 0, &lane);
        addAutomationPoint(editor, lane, 8 * kBar + 480, 90, 0, 0, nullptr);
        // Drops the steps made while building. The first undo in a test then takes back the test's
        // own op and can't eat into the song underneath.
        editor.history.clear();
    }
    ~ArrangeSong() {
        report.destroy();
        aliases.destroy();
        editor.destroy();
        doc.destroy();
    }

    // Runs a JSON array of ops and returns the report's text, refusals included. The counts of the
    // run are left in report.
    std::string run(const std::string& json) { return test::runOps(editor, aliases, report, json); }

    // Every placement of every note, as a listener hears them.
    u32 placedNotes() {
        Array<PlacedNote> notes;
        notes.init(nullptr);
        u32 total = 0;
        for (const Voice& v : doc.voices) {
            // The end lies at 2^36 ticks, some 17 million bars, so the range covers any song built
            // here. The count relies on each call filling the array afresh, not adding to it.
            voiceNotes(doc, v.id, 0, i64(1) << 36, notes);
            for (const PlacedNote& n : notes) {
                const ClipInstance* inst = doc.instance(n.instanceId);
                // The lowest flag bit marks a muted clip. Its notes still exist but aren't heard,
                // so they don't count.
                if (inst && !(inst->flags & 1u)) ++total;
            }
        }
        notes.release();
        return total;
    }
    // The guitar's fret at the start of each bar (its bar index before any
    // op), -1 where it plays nothing.
    std::string frets() {
        Array<PlacedNote> notes;
        notes.init(nullptr);
        std::string out;
        for (u32 bar = 0; bar < songBarCount(doc); ++bar) {
            // Asks for one bar at a time, with bars laid out at a fixed kBar, so the result is
            // right for songs in 4/4 throughout.
            voiceNotes(doc, guitarVoice, bar * kBar, (bar + 1) * kBar, notes);
            EntityRecord r{};
            // Takes the first note of the bar, or -1 when the voice has none there or the note
            // can't be read.
            int fret = notes.count && readNote(doc, notes[0].note, &r) ? int(r.stringFret.fret) : -1;
            out += (out.empty() ? "" : " ") + std::to_string(fret);
        }
        notes.release();
        return out;
    }
    // "120x5 140x11": the tempo at each bar's start, runs counted.
    std::string bpms() {
        std::string out;
        u32 bars = songBarCount(doc);
        for (u32 bar = 0; bar < bars;) {
            // Each sample is compared with the first of its run. That first bar equals itself, so
            // the inner loop advances at least once and the outer one comes to an end.
            f64 bpm = doc.tempo.bpmAt(bar * kBar);
            u32 run = 0;
            while (bar < bars && doc.tempo.bpmAt(bar * kBar) == bpm) ++bar, ++run;
            out += (out.empty() ? "" : " ") + std::to_string(int(bpm)) + "x" + std::to_string(run);
        }
        return out;
    }
    // "-x8 2x8": the key in force at each bar (its fifths; "-" for none),
    // runs counted.
    std::string keyRuns() {
        std::string out;
        u32 bars = songBarCount(doc);
        // Tells no key at all ("-") from an explicit key without accidentals ("0"). That
        // difference shows when a section with a key is moved away from in front of bars that had
        // none.
        auto at = [&](u32 bar) {
            const KeyEvent* k = doc.keyAt(bar);
            return k ? std::to_string(k->fifths) + (k->minor ? "m" : "") : std::string("-");
        };
        for (u32 bar = 0; bar < bars;) {
            std::string key = at(bar);
            u32 run = 0;
            while (bar < bars && at(bar) == key) ++bar, ++run;
            out += (out.empty() ? "" : " ") + key + "x" + std::to_string(run);
        }
        return out;
    }
    // The bars where automation clips start, in song order.
    std::string autoBars() {
        std::string out;
        std::vector<u32> bars;
        for (const AutoInstance& inst : doc.autoInstances) bars.push_back(doc.meter.barAt(inst.start));
        // The table's order is not the song's order, so the bars are sorted before they are
        // written out.
        std::sort(bars.begin(), bars.end());
        for (u32 b : bars) out += (out.empty() ? "" : " ") + std::to_string(b);
        return out;
    }
    // Lists the sections with bars from 0: "Intro 0-3" here is "Intro 1-4" in a report.
    std::string sections() {
        AgentSection s[kMaxSections];
        u32 n = agentSections(doc, s, kMaxSections);
        std::string out;
        for (u32 i = 0; i < n; ++i)
            out += std::string(i ? ", " : "") + s[i].name + " " + std::to_string(s[i].firstBar) + "-" +
                   std::to_string(s[i].lastBar);
        return out;
    }
};

// The value returned lives in the arena, so the arena must outlast every use of it.
JsonValue* parse(Arena& arena, const char* json) { return jsonParse(json, std::strlen(json), &arena); }

TEST(Arrange, SectionsFromMarkers) {
    ArrangeSong song;
    AgentSection s[kMaxSections];
    ASSERT_EQ(agentSections(song.doc, s, kMaxSections), 4u);
    EXPECT_EQ(song.sections(), "Intro 0-3, Chorus 4-7, Verse 8-11, Chorus 12-15");
    // occurrence numbers the sections of one name from 1 in song order, and count says how many
    // there are. The Chorus at index 3 is the second of 2.
    EXPECT_EQ(s[1].occurrence, 1);
    EXPECT_EQ(s[3].occurrence, 2);
    EXPECT_EQ(s[3].count, 2);
    // The return value is what was written, not what the song has: room for 0 gives 0 and room for
    // 2 gives 2, so the array isn't overrun.
    EXPECT_EQ(agentSections(song.doc, s, 0), 0u);
    EXPECT_EQ(agentSections(song.doc, s, 2), 2u);

    // Two markers in one bar give one section (the later one's); a marker
    // past the clips makes the song reach its bar, so it opens a one-bar
    // section.
    addMarker(song.editor, 4 * kBar + 960, "Pre", 0, nullptr);
    // The clips end after bar index 15. This marker stands on index 16, so the song now counts 17
    // bars and the Outro is that last one.
    addMarker(song.editor, 16 * kBar, "Outro", 0, nullptr);
    EXPECT_EQ(song.sections(), "Intro 0-3, Pre 4-7, Verse 8-11, Chorus 12-15, Outro 16-16");
    // Three sections of one name count 1, 2, 3.
    ArrangeSong three;
    // The marker at index 2 is the Verse, so three of the four sections now share a name.
    renameMarker(three.editor, three.doc.markers[2].id, "Chorus");
    ASSERT_EQ(agentSections(three.doc, s, kMaxSections), 4u);
    EXPECT_EQ(s[1].occurrence, 1);
    EXPECT_EQ(s[2].occurrence, 2);
    EXPECT_EQ(s[3].occurrence, 3);
    EXPECT_EQ(s[3].count, 3);
}

TEST(Arrange, NamesAndPrefixWords) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Hyphen, underscore and space count as the same separator, and case and outer spaces are
    // ignored. The separator itself still matters: "Pre Chorus" is not "PreChorus".
    static const Case kCases[] = {
        {"Chorus", "chorus", true},   {"  Pre-Chorus ", "pre chorus", true}, {"pre_chorus", "Pre-Chorus", true},
        {"Pre Chorus", "PreChorus", false}, {"Chorus", "Chorus 2", false}, {"", "  ", true},
    };
    for (const Case& c : kCases) EXPECT_EQ(sameName(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_TRUE(startsWithWord("the Bridge", "the"));
    EXPECT_TRUE(startsWithWord("The Bridge", "the"));
    // The word must be followed by a further one. A name that is just "the" is therefore not taken
    // for a prefix, nor is the start of "theme".
    EXPECT_FALSE(startsWithWord("the", "the"));
    EXPECT_FALSE(startsWithWord("theme", "the"));
}

TEST(Arrange, SectionArguments) {
    ArrangeSong song;
    // With oneOnly a name shared by several sections is refused; without it all of them are
    // returned. A count of 0 means refused, and label then holds the error text.
    struct Case {
        const char* json;
        bool oneOnly;
        u32 count;
        const char* label;  // the first span's label, or the refusal
    };
    // Bars needn't exist yet: 17-24 is fine in a 16-bar song. An en dash makes no range, so "5–8"
    // is looked up as a name. Its literal is split before the 8 because the hex escape would
    // otherwise take that digit in as well.
    static const Case kCases[] = {
        {R"("Chorus#2")", true, 1, "Chorus#2 (bars 13-16)"},
        {R"("last Chorus")", true, 1, "Chorus#2 (bars 13-16)"},
        {R"("the last chorus")", true, 1, "Chorus#2 (bars 13-16)"},
        {R"("chorus#2")", true, 1, "Chorus#2 (bars 13-16)"},
        {R"("Chorus 2")", true, 1, "Chorus#2 (bars 13-16)"},
        {R"("Chorus#last")", true, 1, "Chorus#2 (bars 13-16)"},
        {R"("VERSE")", true, 1, "Verse (bars 9-12)"},
        {R"("Chorus")", false, 2, "Chorus#1 (bars 5-8)"},
        {R"("Chorus")", true, 0,
         "\"Chorus\" is 2 sections: say which (\"Chorus#2\"; the song has Intro 1-4, Chorus#1 5-8, Verse 9-12, "
         "Chorus#2 13-16)"},
        {R"("Chorus#3")", true, 0,
         "no section \"Chorus#3\" (the song has Intro 1-4, Chorus#1 5-8, Verse 9-12, Chorus#2 13-16)"},
        {R"("17-24")", true, 1, "bars 17-24"},
        {R"("bars 17-24")", true, 1, "bars 17-24"},
        {R"("bar 17")", true, 1, "bar 17"},
        {R"(17)", true, 1, "bar 17"},
        {R"("5-")", true, 0, "\"5-\" isn't a bar range (for example 17-24)"},
        {"\"5\xE2\x80\x93" "8\"", true, 0,
         "no section \"5\xE2\x80\x93" "8\" (the song has Intro 1-4, Chorus#1 5-8, Verse 9-12, Chorus#2 13-16)"},
        {R"("  ")", true, 0, "say which section (a marker's name, \"Chorus#2\", or bars \"17-24\")"},
        {R"(null)", true, 0, "say which section (a marker's name, \"Chorus#2\", or bars \"17-24\")"},
    };
    for (const Case& c : kCases) {
        Arena arena;
        arena.init(nullptr, 1024);
        Span spans[4];
        char error[512] = "";
        u32 n = sectionsNamed(song.doc, parse(arena, c.json), c.oneOnly, spans, 4, error, sizeof error);
        EXPECT_EQ(n, c.count) << c.json;
        // A refused lookup leaves no usable span, so the text to compare comes from the error
        // instead.
        EXPECT_STREQ(n ? spans[0].label : error, c.label) << c.json;
        arena.destroy();
    }

    // Occurrences count only exactly equal names: "chorus" in lower case is a
    // name of its own, though a lookup matches both spellings.
    renameMarker(song.editor, song.doc.markers[3].id, "chorus");
    AgentSection s[kMaxSections];
    agentSections(song.doc, s, kMaxSections);
    EXPECT_EQ(s[3].occurrence, 1);
    EXPECT_EQ(s[3].count, 1);

    ArrangeSong bare(false);
    Array<char> list;
    list.init(nullptr);
    listSections(bare.doc, list);
    EXPECT_STREQ(textCStr(list), "no sections: the song has no markers; give bars (\"17-24\")");
    list.release();
}

TEST(Arrange, Places) {
    ArrangeSong song;
    struct Case {
        const char* json;
        i32 bar;  // -1: refused
        const char* label;
    };
    // A place is where something starts, so bar 17, just behind the 16 bars, is allowed and means
    // the end, while 18 is refused. "after Verse" and "before Chorus#2" are the same bar, index
    // 12, but keep their own words in the label.
    static const Case kCases[] = {
        {R"("end")", 16, "at the end (bar 17)"},
        {R"("the End")", 16, "at the end (bar 17)"},
        {R"(17)", 16, "at bar 17"},
        {R"("17")", 16, "at bar 17"},
        {R"(18)", -1, "bar 18 is past the song's end (it has 16 bars)"},
        {R"("18")", -1,
         "bar 18 isn't a bar (at: a bar (the copy starts there, what was there moves later), \"end\", \"start\", "
         "\"before Chorus#2\" or \"after Verse\")"},
        {R"(0)", -1,
         "bar 0 isn't a bar (at: a bar (the copy starts there, what was there moves later), \"end\", \"start\", "
         "\"before Chorus#2\" or \"after Verse\")"},
        {R"("the beginning")", 0, "at the start"},
        {R"("before Chorus#2")", 12, "before Chorus#2 (bars 13-16)"},
        {R"("after Verse")", 12, "after Verse (bars 9-12)"},
        {R"("before Bridge")", -1,
         "no section \"Bridge\" (the song has Intro 1-4, Chorus#1 5-8, Verse 9-12, Chorus#2 13-16)"},
        {R"("somewhere")", -1,
         "\"somewhere\": at: a bar (the copy starts there, what was there moves later), \"end\", \"start\", "
         "\"before Chorus#2\" or \"after Verse\""},
        {R"(true)", -1,
         "at: a bar (the copy starts there, what was there moves later), \"end\", \"start\", \"before Chorus#2\" "
         "or \"after Verse\""},
    };
    for (const Case& c : kCases) {
        Arena arena;
        arena.init(nullptr, 1024);
        // Starts at a bar no row expects, so a call that succeeds without setting it would be
        // noticed.
        u32 bar = 99;
        char label[96] = "", error[512] = "";
        bool ok = placeOf(song.doc, parse(arena, c.json), &bar, label, error, sizeof error);
        EXPECT_EQ(ok, c.bar >= 0) << c.json;
        if (ok) { EXPECT_EQ(i32(bar), c.bar) << c.json; }
        EXPECT_STREQ(ok ? label : error, c.label) << c.json;
        arena.destroy();
    }

    // With a pickup bar the start is the first full bar.
    ASSERT_EQ(setMeter(song.editor, 0, 4, 4), kEditDone);
    // Sets the pickup flag on the meter directly. Bar index 0 is then the pickup, and "start"
    // means index 1.
    song.doc.meter.set(0, 4, 4, true);
    Arena arena;
    arena.init(nullptr, 256);
    u32 bar = 0;
    char label[96], error[256];
    ASSERT_TRUE(placeOf(song.doc, parse(arena, R"("start")"), &bar, label, error, sizeof error));
    EXPECT_EQ(bar, 1u);
    arena.destroy();
}

TEST(Arrange, SelectsTargetsAndLinks) {
    ArrangeSong song;
    Arena arena;
    arena.init(nullptr, 2048);
    // A selector is plain when it names nothing beyond track, bars and voice, or is missing or
    // empty. Picking single notes by their alias is not plain.
    EXPECT_TRUE(plainSelect(nullptr));
    EXPECT_TRUE(plainSelect(parse(arena, R"({})")));
    EXPECT_TRUE(plainSelect(parse(arena, R"({"track":"t1","bars":"5-8","voice":1})")));
    EXPECT_FALSE(plainSelect(parse(arena, R"({"notes":["#1"]})")));

    // The second argument is the default for when the op says nothing. "linked" goes before
    // "mode", and "mode" goes before the default: "copy" gives false even where the default is
    // true.
    EXPECT_TRUE(linkedOf(parse(arena, R"({"linked":true,"mode":"copy"})"), false));
    EXPECT_FALSE(linkedOf(parse(arena, R"({"mode":"copy"})"), true));
    EXPECT_TRUE(linkedOf(parse(arena, R"({"mode":"linked"})"), false));
    EXPECT_TRUE(linkedOf(parse(arena, R"({"linked":1})"), true));

    u32 first = 0, last = 0;
    // A selector is more lenient than a section argument. "5-" runs to the song's last bar, where
    // sectionsNamed refuses it, and bars that can't be read mean the whole song.
    selectBars(song.doc, parse(arena, R"({"bars":"5-"})"), &first, &last);
    EXPECT_EQ(first, 4u);
    EXPECT_EQ(last, 15u);
    selectBars(song.doc, parse(arena, R"({"bars":"nope"})"), &first, &last);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 15u);
    selectBars(song.doc, parse(arena, R"({"bars":7})"), &first, &last);
    EXPECT_EQ(first, 6u);
    EXPECT_EQ(last, 6u);

    char error[256] = "";
    // The result is a track's index, or one of two negatives: -1 when the op names no target and
    // -2 when it names one that isn't there. In the second case the error is filled in.
    EXPECT_EQ(targetTrack(song.doc, parse(arena, R"({})"), error, sizeof error), -1);
    EXPECT_EQ(targetTrack(song.doc, parse(arena, R"({"to_track":"piano"})"), error, sizeof error), 1);
    EXPECT_EQ(targetTrack(song.doc, parse(arena, R"({"to_track":"Tuba"})"), error, sizeof error), -2);
    EXPECT_STREQ(error, "to_track: no track \"Tuba\" with notes");
    char name[64];
    // The name uses the count from 1, so index 1 is "t2".
    EXPECT_STREQ(trackName(song.doc, 1, name), "t2 Piano");

    struct PickCase {
        const char* op;
        u32 picked;  // 0: refused with `error`
        const char* error;
    };
    // The guitar has one note a bar, so bars 5-6 give two. The piano's clip ends with bar 8, so
    // bar 10 holds nothing to pick.
    static const PickCase kPicks[] = {
        {R"({"op":"copy_bars"})", 0,
         "select: the notes ({\"track\": \"Lead\", \"bars\": \"5-8\"}; {\"notes\": [\"#41\"]})"},
        {R"({"select":{"track":"t1","bars":"5-6"}})", 2, ""},
        {R"({"select":{"track":"t2","bars":"10"}})", 0, "the selector picks no notes: "},
    };
    for (const PickCase& c : kPicks) {
        Array<PickedNote> picked;
        picked.init(nullptr);
        Array<char> text;
        text.init(nullptr);
        char pickError[256] = "";
        bool ok = pick(song.editor, song.aliases, parse(arena, c.op), false, picked, song.report, text, pickError,
                       sizeof pickError);
        EXPECT_EQ(ok, c.picked > 0) << c.op;
        if (ok) { EXPECT_EQ(picked.count, c.picked) << c.op; }
        // Just the beginning is compared, because the selector's refusal goes on with details
        // after the colon.
        if (!ok) { EXPECT_EQ(std::string(pickError).substr(0, std::strlen(c.error)), c.error) << c.op; }
        picked.release();
        text.release();
    }
    arena.destroy();
}

TEST(Arrange, CopyBarsRefusals) {
    ArrangeSong song;
    struct Case {
        u32 to;
        bool ok;
    };
    // Bars 8-11 are copied. To 10 they would cover 10-13, and to 5 they would cover 5-8, which
    // still touches bar 8. At 12 and at 4 the copy lies right beside its source, which is allowed.
    static const Case kCases[] = {{10, false}, {5, false}, {8, false}, {12, true}, {4, true}};
    for (const Case& c : kCases) {
        ArrangeSong fresh;
        AgentCopyCounts counts{};
        char error[256] = "";
        EXPECT_EQ(agentCopyBars(fresh.editor, 8, 11, c.to, false, &counts, error, sizeof error), c.ok) << c.to;
        if (!c.ok) { EXPECT_STREQ(error, "the copy would land on the bars it copies"); }
    }

    // A 4/4 bar onto a 3/4 bar is refused before anything changes.
    ASSERT_EQ(setMeter(song.editor, 20, 3, 4), kEditDone);
    u64 before = song.doc.hash();
    AgentCopyCounts counts{};
    char error[512] = "";
    EXPECT_FALSE(agentCopyBars(song.editor, 0, 0, 20, false, &counts, error, sizeof error));
    EXPECT_STREQ(error,
                 "bar 1 is longer long and bar 21 isn't: a section moves only where the bars are as long (set the "
                 "time signature there first, the meter op)");
    EXPECT_EQ(song.doc.hash(), before);
}

TEST(Arrange, CopyBarsCarriesChangesAndRestoresAfter) {
    ArrangeSong song;
    // A 6/8 bar onto a 3/4 bar: same length, so it copies and brings its meter.
    ASSERT_EQ(setMeter(song.editor, 2, 6, 8), kEditDone);
    // Puts 4/4 back right after the bar, as a meter holds until the next one; otherwise the 6/8
    // would run on through the bars behind it.
    ASSERT_EQ(setMeter(song.editor, 3, 4, 4), kEditDone);
    ASSERT_EQ(setMeter(song.editor, 20, 3, 4), kEditDone);
    AgentCopyCounts counts{};
    char error[512] = "";
    ASSERT_TRUE(agentCopyBars(song.editor, 2, 2, 20, false, &counts, error, sizeof error)) << error;
    EXPECT_EQ(song.doc.meter.meterAtBar(20).numerator, 6);
    EXPECT_EQ(song.doc.meter.meterAtBar(20).denominator, 8);
    // The copy covers a single bar. The bar after it must get back the 3/4 it had, though the
    // copied meter would otherwise hold on.
    EXPECT_EQ(song.doc.meter.meterAtBar(21).numerator, 3);
    EXPECT_EQ(song.doc.meter.meterAtBar(21).denominator, 4);

    // The Chorus (bars 4-7, 140 bpm from bar 5) copied to bar 30: the change
    // reappears at bar 31, the copy starts at the Chorus's tempo, and the
    // tempo after it is what it was.
    ArrangeSong tempo;
    ASSERT_TRUE(agentCopyBars(tempo.editor, 4, 7, 30, true, &counts, error, sizeof error)) << error;
    // The source changes tempo in its second bar, index 5, so the copy at 30 changes at 31. The
    // bar at 30 itself needs 120 set, since the song had reached 140 long before.
    EXPECT_EQ(tempo.doc.tempo.bpmAt(31 * kBar), 140);
    EXPECT_EQ(tempo.doc.tempo.bpmAt(30 * kBar), 120);
    EXPECT_EQ(tempo.doc.tempo.bpmAt(34 * kBar), 140);  // the song ran on at 140 before the copy
    EXPECT_EQ(counts.clips, 5u);  // four guitar bars and the piano clip's piece
    EXPECT_EQ(counts.markers, 1u);
    EXPECT_EQ(counts.failed, 0u);

    // Smart parts: a whole-song part stays; a clip part is copied only where
    // it overlaps the copied bars.
    ArrangeSong smart;
    u32 drums = 0;
    addDrumTrack(smart.editor, "Drums", 0, &drums);
    u32 whole = 0;
    ASSERT_EQ(setSmartTrack(smart.editor, drums, 1), 0u);
    u32 part = 0;
    // This part covers bars 2 to 6 and the copied bars are 4 to 8. They share 4 to 6, which lands
    // at 20 to 22.
    ASSERT_EQ(addSmartClip(smart.editor, smart.guitar, 2 * kBar, 6 * kBar, 1, &part), 0u);
    (void)whole;
    // A part already playing over the destination makes room for the copy.
    ASSERT_EQ(addSmartClip(smart.editor, smart.keys, 18 * kBar, 26 * kBar, 1, nullptr), 0u);
    ASSERT_TRUE(agentCopyBars(smart.editor, 4, 7, 20, true, &counts, error, sizeof error)) << error;
    // Counts the guitar's piece. The whole-song part on the drums is not copied, as it covers the
    // new bars anyway.
    EXPECT_EQ(counts.smartParts, 1u);
    std::string spans;
    for (const SmartPart& p : smart.doc.smartParts)
        if (!(p.flags & 1u))
            spans += (spans.empty() ? "" : " ") + std::string(p.track == smart.keys ? "keys " : "guitar ") +
                     std::to_string(p.start / kBar) + "-" + std::to_string(p.end / kBar);
    // The parts come in the table's order, not by bar. The piano's 18-26 has lost 20-24, all four
    // copied bars, although the copied guitar part fills just two of them.
    EXPECT_EQ(spans, "guitar 2-6 keys 18-20 keys 24-26 guitar 20-22");
}

// After each op the song adds up as the op says, and undo gives back the very
// same song.
TEST(Arrange, SectionOpsAddUp) {
    // The first three numbers are differences from the song before the op; the strings are the
    // whole state after it.
    struct Case {
        const char* ops;
        i32 bars;     // change in the song's bars
        i32 notes;    // change in the placed notes
        i32 markers;  // change in the markers
        const char* bpms;  // the tempo bar by bar
        const char* keys;  // the key bar by bar
        const char* autos; // the bars automation clips start in
        const char* frets;
    };
    // Copying the Intro adds five notes, four of the guitar's and the piano's one. Behind "after
    // Intro" the 120 bars become 4 + 4 + 1 = 9. Copying the first Chorus to the end gives 120 for
    // its first bar and 140 for the other three, although the song had been at 140.
    static const Case kCases[] = {
        {R"([{"op":"repeat_section","section":"Verse","times":3}])", 12, 12, 3, "120x5 140x23", "-x8 2x20",
         "8 12 16 20",
         "0 1 2 3 4 5 6 7 8 9 10 11 8 9 10 11 8 9 10 11 8 9 10 11 12 13 14 15"},
        {R"([{"op":"copy_section","section":"Chorus#1","at":"end","linked":false}])", 4, 4, 1,
         "120x5 140x11 120x1 140x3", "-x8 2x12", "8", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 4 5 6 7"},
        {R"([{"op":"copy_section","section":"Intro","to":"after Intro"}])", 4, 5, 1, "120x9 140x11", "-x12 2x8", "12",
         "0 1 2 3 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
        // The Verse takes its key along; the bars after it keep the default.
        {R"([{"op":"move_section","section":"Verse","at":"start"}])", 0, 0, 0, "140x4 120x5 140x7",
         "2x4 0x8 2x4", "0", "8 9 10 11 0 1 2 3 4 5 6 7 12 13 14 15"},
        {R"([{"op":"swap_sections","a":"Chorus#2","b":"Intro"}])", 0, 0, 0, "140x4 120x1 140x7 120x4",
         "2x4 0x4 2x4 0x4", "8", "12 13 14 15 4 5 6 7 8 9 10 11 0 1 2 3"},
        {R"([{"op":"swap_sections","section":"Chorus#1","with":"Verse"}])", 0, 0, 0, "120x4 140x4 120x1 140x7",
         "-x4 2x4 0x4 2x4", "4", "0 1 2 3 8 9 10 11 4 5 6 7 12 13 14 15"},
    };
    for (const Case& c : kCases) {
        ArrangeSong song;
        u64 hash = song.doc.hash();
        u32 bars = songBarCount(song.doc), notes = song.placedNotes(), markers = song.doc.markers.count;
        std::string text = song.run(c.ops);
        EXPECT_EQ(song.report.applied, 1u) << text;
        // These ops shift whole bars, and the report counts such ops separately.
        EXPECT_EQ(song.report.structural, 1u) << c.ops;
        EXPECT_EQ(i32(songBarCount(song.doc)) - i32(bars), c.bars) << c.ops;
        EXPECT_EQ(i32(song.placedNotes()) - i32(notes), c.notes) << c.ops;
        EXPECT_EQ(i32(song.doc.markers.count) - i32(markers), c.markers) << c.ops;
        EXPECT_EQ(song.bpms(), c.bpms) << c.ops;
        EXPECT_EQ(song.keyRuns(), c.keys) << c.ops;
        EXPECT_EQ(song.autoBars(), c.autos) << c.ops;
        EXPECT_EQ(song.frets(), c.frets) << c.ops;
        // One undo has to take back the whole op, however many edits it was made of. The hash then
        // shows that no leftover remains.
        ASSERT_TRUE(song.editor.undo());
        EXPECT_EQ(song.doc.hash(), hash) << c.ops;
    }
}

TEST(Arrange, SectionOpReports) {
    struct Case {
        const char* ops;
        const char* text;
    };
    // at 9 is the Verse's own start. A copy may go there and pushes the original later, but a move
    // there changes nothing and is refused. Moving the Intro to bar 17 ends at bars 13-16, because
    // its own four bars close up behind it.
    static const Case kCases[] = {
        {R"([{"op":"repeat_section","section":"Verse","times":3}])",
         "op 1 (repeat_section): ok · Verse (bars 9-12) again in bars 13-24 (the song 12 bars longer) · 12 clips "
         "linked (an edit to one changes both: make_unique to vary it), 3 automation clips, 3 markers\n"},
        {R"([{"op":"repeat_section","section":"Verse","times":0}])",
         "op 1 (repeat_section): refused · times 0: 1 to 8\n"},
        {R"([{"op":"repeat_section","section":"Verse","times":9}])",
         "op 1 (repeat_section): refused · times 9: 1 to 8\n"},
        {R"([{"op":"copy_section","section":"Verse","at":9,"linked":false}])",
         "op 1 (copy_section): ok · Verse (bars 9-12) copied at bar 9, now bars 9-12 (the song 4 bars longer) · "
         "4 clips copied, 1 automation clip, 1 marker, 1 tempo, time or key change\n"},
        {R"([{"op":"copy_section","section":"Verse","at":10}])",
         "op 1 (copy_section): refused · at is inside Verse (bars 9-12): a copy goes before or after it\n"},
        {R"([{"op":"move_section","section":"Verse","at":9}])",
         "op 1 (move_section): refused · Verse (bars 9-12) is there already\n"},
        {R"([{"op":"move_section","section":"Verse","at":"after Verse"}])",
         "op 1 (move_section): refused · Verse (bars 9-12) is there already\n"},
        {R"([{"op":"move_section","section":"Intro","at":"end"}])",
         "op 1 (move_section): ok · Intro (bars 1-4) moved at the end (bar 17): now bars 13-16 (its clips, chords, "
         "markers and changes with it)\n"},
        {R"([{"op":"swap_sections","a":"Verse","b":"Verse"}])",
         "op 1 (swap_sections): refused · Verse (bars 9-12) and Verse (bars 9-12) overlap: two sections apart\n"},
        {R"([{"op":"swap_sections","a":"Verse","b":"Chorus#1"}])",
         "op 1 (swap_sections): ok · Verse (bars 9-12) now bars 5-8, Chorus#1 (bars 5-8) now bars 9-12 (their "
         "clips, chords, markers and changes with them)\n"},
    };
    for (const Case& c : kCases) {
        ArrangeSong song;
        EXPECT_EQ(song.run(c.ops), c.text) << c.ops;
    }

    // Moving a later section to the start makes it the song's first section.
    ArrangeSong song;
    // "last Chorus" is resolved against the song as it was, so bars 13-16 come to the front and
    // the other sections shift four bars later in their old order.
    song.run(R"([{"op":"move_section","section":"last Chorus","at":"start"}])");
    EXPECT_EQ(song.sections(), "Chorus 0-3, Intro 4-7, Chorus 8-11, Verse 12-15");
}

// A move or swap deletes the source bars: when something in them could not
// be copied, the op must refuse rather than lose it. Copies keep the source,
// so they pass over what failed.
TEST(Arrange, MoveRefusesWhenSomethingWouldBeLost) {
    for (const char* ops : {R"([{"op":"move_section","section":"Verse","at":"start"}])",
                            R"([{"op":"swap_sections","a":"Verse","b":"Intro"}])"}) {
        ArrangeSong song;
        // A marker whose colour the marker edits refuse to write: its copy fails.
        Marker odd = song.doc.markers[2];
        // One more than 0xFFFFFF, the largest 24-bit colour.
        odd.color = 0x1000000;
        // Written straight into the marker table, past the check in the marker edits. The copy
        // made by the op goes through those edits and fails on it.
        song.doc.writeRow(kTableMarkers, odd.id, &odd, nullptr, nullptr, 0);
        // Taken after the odd marker is in place, since that is the state a refused op must give
        // back.
        u64 hash = song.doc.hash();
        std::string text = song.run(ops);
        EXPECT_NE(text.find("refused · bars 9-12 can't be moved: 1 of the markers"), std::string::npos) << text;
        EXPECT_EQ(song.doc.hash(), hash) << ops;
        EXPECT_EQ(song.doc.markers.count, 4u);
    }
    ArrangeSong song;
    Marker odd = song.doc.markers[2];
    odd.color = 0x1000000;
    song.doc.writeRow(kTableMarkers, odd.id, &odd, nullptr, nullptr, 0);
    std::string text = song.run(R"([{"op":"copy_section","section":"Verse","at":"end"}])");
    // The same failure doesn't stop a copy: nothing is deleted, so the op is applied and the new
    // bars simply lack the marker.
    EXPECT_EQ(song.report.applied, 1u) << text;
    EXPECT_EQ(song.doc.markers.count, 4u);  // the source's marker stays; its copy was passed over
}

// A recording looped across the section's edge cannot be cut past its first
// pass: moving the section would take the whole loop out with its bars.
TEST(Arrange, MoveRefusesWhenAClipCannotBeCutAtTheEdge) {
    for (const char* ops : {R"([{"op":"move_section","section":"Intro","at":"end"}])",
                            R"([{"op":"swap_sections","a":"Intro","b":"Verse"}])"}) {
        ArrangeSong song;
        for (const ClipInstance& inst : song.doc.instances) {
            // Leaves the guitar's clips alone; the piano's one clip is to become the loop.
            if (song.doc.voice(inst.voiceId)->trackId != song.keys) continue;
            DocContent* content = song.doc.content(inst.contentId);
            content->source = 7;
            // Three bars of content under a span of eight play in passes at bars 0-3, 3-6 and 6-8.
            // The edge between the Intro and the Chorus, at bar 4, falls in the second pass, where
            // no cut can be made.
            content->length = 3 * kBar;
            song.doc.instance(inst.id)->span = 8 * kBar;
        }
        u64 hash = song.doc.hash();
        std::string text = song.run(ops);
        EXPECT_NE(text.find("can't be moved: 1 of the markers, automation clips, tempo, time or key changes, Smart "
                            "parts and clips cut at their edges couldn't be carried"),
                  std::string::npos)
            << ops << "\n" << text;
        // The refusal has to leave the song exactly as it was, including any clip that could have
        // been cut before the failure was found.
        EXPECT_EQ(song.doc.hash(), hash) << ops;
    }
}

TEST(Arrange, MuteSplitsAndSilences) {
    // The piano clip runs over bars 1-8: muting the Chorus (5-8) from bar 6
    // splits it at 6... here, muting bars 3-5 splits it twice and mutes only
    // the middle piece.
    ArrangeSong song;
    u64 hash = song.doc.hash();
    std::string text = song.run(R"([{"op":"mute","track":"Piano","bars":"3-5"}])");
    EXPECT_EQ(text,
              "op 1 (mute): ok · t2 Piano out of bars 3-5: 1 clip muted (their notes kept, not heard)\n");
    // Counts the piano's clips after the split: bars 1-2, 3-5 and 6-8, with the middle one muted.
    u32 pieces = 0, muted = 0;
    for (const ClipInstance& inst : song.doc.instances) {
        const Voice* v = song.doc.voice(inst.voiceId);
        if (v->trackId != song.keys) continue;
        ++pieces;
        if (inst.flags & 1u) {
            ++muted;
            EXPECT_EQ(inst.start, 2 * kBar);
            // The span is asked of the document, which works it out for the placement, and must be
            // exactly the three bars named.
            EXPECT_EQ(song.doc.spanOf(inst), 3 * kBar);
        }
    }
    EXPECT_EQ(pieces, 3u);
    EXPECT_EQ(muted, 1u);
    // The one clip in these bars is muted already, so there is nothing left to silence and the op
    // is refused instead of reporting a change.
    EXPECT_EQ(song.run(R"([{"op":"mute","track":"Piano","bars":"3-5"}])"),
              "op 1 (mute): refused · those tracks play nothing there\n");
    // "muted":false and "unmute":true ask for the same thing. The second call finds nothing muted
    // any more and is refused.
    EXPECT_EQ(song.run(R"([{"op":"mute","track":"Piano","bars":"3-5","muted":false}])"),
              "op 1 (mute): ok · t2 Piano back in bars 3-5: 1 clip unmuted\n");
    EXPECT_EQ(song.run(R"([{"op":"mute","track":"Piano","bars":"3-5","unmute":true}])"),
              "op 1 (mute): refused · nothing was muted there\n");
    while (song.editor.history.undoStack.count) ASSERT_TRUE(song.editor.undo());
    // Undoing everything also joins the three pieces again; unmuting alone leaves the clip split.
    EXPECT_EQ(song.doc.hash(), hash);

    // Every section of a shared name, over two tracks.
    EXPECT_EQ(song.run(R"([{"op":"mute","tracks":["t1","Piano"],"sections":"Chorus"}])"),
              "op 1 (mute): ok · t1 Guitar out of Chorus#1 (bars 5-8), Chorus#2 (bars 13-16): 8 clips muted (their "
              "notes kept, not heard) · t2 Piano out of Chorus#1 (bars 5-8), Chorus#2 (bars 13-16): 1 clip muted "
              "(their notes kept, not heard)\n");

    // A Smart part where the track has no clip: an empty muted clip silences
    // it, and unmuting takes that clip away again.
    ArrangeSong smart;
    u32 bass = 0;
    addTrack(smart.editor, "Bass", kTuningBass, &bass);
    // The part plays over all 16 bars of a track without clips, so there is no clip in the Verse
    // to set the muted flag on.
    ASSERT_EQ(addSmartClip(smart.editor, bass, 0, 16 * kBar, 1, nullptr), 0u);
    u32 clipsBefore = smart.doc.instances.count;
    EXPECT_EQ(smart.run(R"([{"op":"mute","track":"Bass","section":"Verse"}])"),
              "op 1 (mute): ok · t3 Bass out of Verse (bars 9-12): its Smart part silenced there (an empty muted "
              "clip)\n");
    EXPECT_EQ(smart.doc.instances.count, clipsBefore + 1);
    EXPECT_EQ(smart.run(R"([{"op":"mute","track":"Bass","section":"Verse","unmute":true}])"),
              "op 1 (mute): ok · t3 Bass back in Verse (bars 9-12): its Smart part plays there again\n");
    // The silencing clip was made by the mute, so unmuting removes it and the count is back where
    // it started.
    EXPECT_EQ(smart.doc.instances.count, clipsBefore);

    struct Case {
        const char* ops;
        const char* text;
    };
    // A list of sections is refused as a whole if one name is unknown: "Verse" exists, but
    // "Bridge" stops the op.
    static const Case kRefusals[] = {
        {R"([{"op":"mute","track":[],"bars":"1"}])",
         "op 1 (mute): refused · track: \"Drums\", \"t2\" or [\"t2\", \"t3\"]\n"},
        {R"([{"op":"mute","track":"Tuba","bars":"1"}])",
         "op 1 (mute): refused · no track \"Tuba\" (the song has t1 \"Guitar\", t2 \"Piano\")\n"},
        {R"([{"op":"mute","track":"t1","bars":"1","section":"Verse"}])",
         "op 1 (mute): refused · section or bars, not both\n"},
        {R"([{"op":"mute","track":"t1"}])",
         "op 1 (mute): refused · section (\"Breakdown\", \"Chorus#2\"; a name several share: all of them) or bars "
         "(\"17-24\")\n"},
        {R"([{"op":"mute","track":"t1","section":["Verse","Bridge"]}])",
         "op 1 (mute): refused · no section \"Bridge\" (the song has Intro 1-4, Chorus#1 5-8, Verse 9-12, "
         "Chorus#2 13-16)\n"},
    };
    for (const Case& c : kRefusals) {
        ArrangeSong fresh;
        EXPECT_EQ(fresh.run(c.ops), c.text) << c.ops;
    }
}

// One clip of one bar (or more) on a fresh song, for the note variations.
struct VarySong {
    // The document, its editor, and the ids of the one track, its clip and the clip's content. The
    // notes are added to the content, while agentVaryNotes is given the clip.
    Document doc{};
    Editor editor{};
    u32 track = 0, inst = 0, content = 0;
    // Any kind besides keys and drums gives a guitar. The clip starts at tick 0, so positions
    // inside it are also positions in the song.
    VarySong(u8 kind, u32 bars) {
        doc.init(nullptr);
        editor.init(&doc);
        if (kind == kKindKeys)
            addKeysTrack(editor, "Piano", 0, 36, 96, &track);
        else if (kind == kKindDrums)
            addDrumTrack(editor, "Drums", 0, &track);
        else
            addTrack(editor, "Guitar", kTuningStandard, &track);
        addClip(editor, trackVoice(doc, track, 0), 0, bars * kBar, &inst);
        content = doc.instance(inst)->contentId;
    }
    ~VarySong() {
        editor.destroy();
        doc.destroy();
    }
    // Adds count notes of one length and pitch, all at velocity 100, so a changed number in the
    // result shows what the variation did.
    void keys(const i64* starts, u32 count, i64 length, u8 pitch) {
        for (u32 i = 0; i < count; ++i) addKeyNote(editor, content, starts[i], length, pitch, 100, nullptr);
    }
    // Runs one variation as one step; gives "start:length:pitch:velocity ..." of
    // the content's notes in time order, or the error.
    std::string vary(const char* how, u32 seed, std::string* summary = nullptr) {
        char text[256] = "", error[256] = "";
        f64 before = 0, after = 0;
        // The variation's edits are gathered into one undo step. The commit follows on failure
        // too, so the step never stays open.
        editor.history.begin("Vary");
        bool ok = agentVaryNotes(editor, inst, how, seed, &before, &after, text, sizeof text, error, sizeof error);
        editor.history.commit();
        // A failure comes back as the result itself, which lets a test compare either notes or a
        // refusal with one string. The summary is left untouched then.
        if (!ok) return error;
        if (summary) *summary = text;
        return notes();
    }
    std::string notes() {
        Array<PlacedNote> placed;
        placed.init(nullptr);
        voiceNotes(doc, trackVoice(doc, track, 0), 0, i64(1) << 36, placed);
        std::string out;
        for (const PlacedNote& n : placed) {
            EntityRecord r{};
            readNote(doc, n.note, &r);
            out += (out.empty() ? "" : " ") + std::to_string(r.noteBase.start) + ":" +
                   std::to_string(r.noteBase.length) + ":" + std::to_string(r.noteBase.pitch) + ":" +
                   std::to_string(r.noteBase.velocity);
        }
        placed.release();
        return out;
    }
};

TEST(Arrange, VaryNotes) {
    {
        // Eighths: the off-beat ones go, the others hold to the next beat.
        VarySong song(kKindKeys, 1);
        const i64 eighths[] = {0, 480, 960, 1440, 1920, 2400, 2880, 3360};
        // Each note is 400 long and leaves a gap before the next. The kept ones must come out at
        // 960, which shows that they are stretched to the next beat and don't just lose their
        // neighbours.
        song.keys(eighths, 8, 400, 60);
        std::string summary;
        EXPECT_EQ(song.vary("sparser", 1, &summary), "0:960:60:100 960:960:60:100 1920:960:60:100 2880:960:60:100");
        EXPECT_EQ(summary, "4 notes taken out (the finest level of its rhythm, else every other beat)");
    }
    {
        // Quarters: beats 2 and 4 go.
        VarySong song(kKindKeys, 1);
        const i64 quarters[] = {0, 960, 1920, 2880};
        song.keys(quarters, 4, 960, 60);
        // With no eighths to remove, the quarters are the finest level. Every other one goes, and
        // those on beats 1 and 3 grow from 960 to 1920.
        EXPECT_EQ(song.vary("sparser", 1), "0:1920:60:100 1920:1920:60:100");
    }
    {
        // A whole note over C: two halves, the second 8 softer on E, the chord
        // tone nearest a tone above it.
        VarySong song(kKindKeys, 1);
        addChord(song.editor, song.content, 0, "C", nullptr);
        const i64 whole[] = {0};
        song.keys(whole, 1, 3840, 60);
        std::string summary;
        // 3840 is divided into two notes of 1920. The added one gets velocity 100 - 8 = 92 and
        // pitch 64, the E of the C chord, instead of repeating the 60.
        EXPECT_EQ(song.vary("busier", 1, &summary), "0:1920:60:100 1920:1920:64:92");
        EXPECT_EQ(summary, "1 note added (long notes divided, a tone of the chord between)");
    }
    {
        // Syncopation: seeds 0 and 1 anticipate alternate beats, complementary.
        std::string moved[2];
        // Seed 0 moves the notes at 960, 2880 and 5760, and seed 1 those at 1920, 4800 and 6720.
        // Between them they cover each note except the two downbeats.
        for (u32 seed = 0; seed < 2; ++seed) {
            VarySong song(kKindKeys, 2);
            const i64 quarters[] = {0, 960, 1920, 2880, 3840, 4800, 5760, 6720};
            song.keys(quarters, 8, 960, 60);
            moved[seed] = song.vary("syncopate", seed);
        }
        // A moved note starts 480 early and keeps its end: 960 long at 960 becomes 1440 long at
        // 480. The note before it is cut from 960 to 480 to make room.
        EXPECT_EQ(moved[0],
                  "0:480:60:100 480:1440:60:100 1920:480:60:100 2400:1440:60:100 3840:960:60:100 "
                  "4800:480:60:100 5280:1440:60:100 6720:960:60:100");
        EXPECT_EQ(moved[1],
                  "0:960:60:100 960:480:60:100 1440:1440:60:100 2880:960:60:100 3840:480:60:100 "
                  "4320:1440:60:100 5760:480:60:100 6240:1440:60:100");
    }
    {
        // Another take: the same seed makes the same moves; the downbeat stays.
        std::string takes[2];
        for (u32 i = 0; i < 2; ++i) {
            VarySong song(kKindKeys, 2);
            addChord(song.editor, song.content, 0, "Am", nullptr);
            const i64 quarters[] = {0, 960, 1920, 2880, 3840, 4800, 5760, 6720};
            song.keys(quarters, 8, 960, 64);
            takes[i] = song.vary("another_take", 7);
            // The first 13 characters are exactly the first note and the space behind it, so the
            // opening downbeat is unchanged in time, length, pitch and velocity.
            EXPECT_EQ(takes[i].substr(0, 13), "0:960:64:100 ");
            // The downbeat of the second bar, at tick 3840, is kept as well.
            EXPECT_NE(takes[i].find("3840:960:64:100"), std::string::npos);
        }
        EXPECT_EQ(takes[0], takes[1]);
        // The pitches started at 64, the E of Am. The 69 is the A above it, so the take has moved
        // at least one note to another chord tone.
        EXPECT_NE(takes[0].find(":69:"), std::string::npos) << takes[0];  // some note moved up to A
    }
    {
        // A moment a beat: the first one of each beat stays, moved onto it,
        // and holds to the next (a note shorter than 240 would stay short).
        VarySong song(kKindKeys, 1);
        const i64 ticks[] = {240, 480, 960, 1200, 2880};
        song.keys(ticks, 5, 240, 60);
        std::string summary;
        // Beat 1 has notes at 240 and 480: the first moves to 0 and the other goes. Beat 2 keeps
        // 960 and loses 1200. Beat 3 is empty, so the note at 960 holds for 1920 until 2880, and
        // the last one holds to the end of the bar.
        EXPECT_EQ(song.vary("simpler", 1, &summary), "0:960:60:100 960:1920:60:100 2880:960:60:100");
        EXPECT_EQ(summary, "a moment a beat: 2 notes taken out, the rest on the beat and held to the next");
    }

    struct Refusal {
        u8 kind;
        const char* how;
        const char* error;
    };
    // On written drums these four are refused with a pointer to the drums op. An unknown word is
    // answered with the list of the words that work.
    static const Refusal kRefusals[] = {
        {kKindDrums, "busier", "busier on written drums: write the busier groove (the drums op)"},
        {kKindDrums, "another_take", "another take of written drums: write it (the drums op)"},
        {kKindDrums, "simpler", "a simpler rhythm on written drums: write it (the drums op)"},
        {kKindDrums, "syncopate", "syncopating written drums: write it (the drums op)"},
        {kKindKeys, "louder", "how: busier, sparser, another_take, simpler or syncopate"},
    };
    for (const Refusal& c : kRefusals) {
        VarySong song(c.kind, 1);
        addNote(song.editor, song.content, 0, 960, 0, 0, 100, nullptr);
        u64 hash = song.doc.hash();
        EXPECT_EQ(song.vary(c.how, 1), c.error) << c.how;
        // The step was begun and committed around the refusal, yet the song must be the same as
        // before.
        EXPECT_EQ(song.doc.hash(), hash) << c.how;
    }
    VarySong song(kKindKeys, 1);
    char error[64] = "";
    f64 before = 0, after = 0;
    // An unknown clip id is refused with words of its own. The summary buffer may be null when its
    // size is 0.
    EXPECT_FALSE(agentVaryNotes(song.editor, 999, "sparser", 1, &before, &after, nullptr, 0, error, sizeof error));
    EXPECT_STREQ(error, "no clip there");
}

TEST(Arrange, DispatchNames) {
    EXPECT_TRUE(agentIsArrangeOp("repeat_section"));
    EXPECT_TRUE(agentIsArrangeOp("revoice"));
    // The name must match exactly, capitals included; a null name is simply not an arrange op.
    EXPECT_FALSE(agentIsArrangeOp("Mute"));
    EXPECT_FALSE(agentIsArrangeOp(nullptr));
    ArrangeSong song;
    Arena arena;
    arena.init(nullptr, 256);
    Array<char> text;
    text.init(nullptr);
    char error[128] = "";
    // agentIsArrangeOp is not asked first here, so the dispatcher has to refuse a foreign op by
    // itself and name it in the error.
    EXPECT_FALSE(agentArrangeOp(song.editor, song.aliases, parse(arena, R"({"op":"fold"})"), song.report, text,
                                error, sizeof error));
    EXPECT_STREQ(error, "unknown op \"fold\"");
    text.release();
    arena.destroy();
}

}  // namespace
}  // namespace vx
