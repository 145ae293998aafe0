// The shape ops through the op engine: what each writes, its report, its
// refusals, and that every one undoes to the song it started from.
#include "core/agent/ops/ShapeOps.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/agent/SmallSong.h"
#include "core/base/Arena.h"
#include "core/io/Json.h"

namespace vx {
namespace {

using test::kBarTicks;
using test::SmallSong;

// A piano note as the cases list it. ShapeSong gives it a length of 480 ticks, half a quarter
// note.
struct KeyNote {
    i64 tick;  // within bar 2 of the piano's clip
    u8 pitch;
    u8 velocity;
};

// The small song with piano notes in bar 2 (the piano's clip spans bars 1-2).
struct ShapeSong : SmallSong {
    // Handles in the order of the list, so the values in the strings below line up with the notes
    // a case names, even after an op has moved them.
    std::vector<Handle> notes;
    explicit ShapeSong(std::initializer_list<KeyNote> list) {
        for (const KeyNote& n : list) {
            Handle h{};
            addKeyNote(editor, keysContent, kBarTicks + n.tick, 480, n.pitch, n.velocity, &h);
            notes.push_back(h);
        }
        // Drops the setup from the history, so an undo in a test can't remove these notes.
        editor.history.clear();
    }
    // Reads the note from the document on each call and returns a copy, so a record fetched before
    // an op doesn't show what the op did.
    EntityRecord record(Handle h) const {
        EntityRecord rec;
        doc.entities.read(h, &rec);
        return rec;
    }
    // The velocities in listed order with spaces between, which lets a case state its result as
    // one short string.
    std::string velocities() const {
        std::string s;
        for (Handle h : notes) s += (s.empty() ? "" : " ") + std::to_string(record(h).noteBase.velocity);
        return s;
    }
    // Starts are given relative to bar 2, the same scale as KeyNote::tick, so a note that wasn't
    // moved prints the tick it was listed with.
    std::string starts() const {
        std::string s;
        for (Handle h : notes) s += (s.empty() ? "" : " ") + std::to_string(record(h).noteBase.start - kBarTicks);
        return s;
    }
    std::string lengths() const {
        std::string s;
        for (Handle h : notes) s += (s.empty() ? "" : " ") + std::to_string(record(h).noteBase.length);
        return s;
    }
};

// A middle dot between spaces, in UTF-8 bytes. It separates the parts of an op's report line.
const char* const kDot = " \xC2\xB7 ";

// In the first case pp to f is 31 to 95, so the plain ramp over the four ticks is 31, 52.3, 73.7,
// 95. The median is 88, the upper of the two middle values, and the notes lie -8, -4, 0 and +2
// from it, which gives 23, 48, 74, 97. The second case spreads over 60 and gets the bare ramp.
// Results stay within 1-127: 110 scaled by 120% would be 132 and ends at 127, and adding -200 ends
// at 1.
TEST(ShapeOps, VelocityCurvesAndLevels) {
    struct Case {
        std::initializer_list<KeyNote> notes;
        const char* op;
        // An arch reaches "to" halfway and returns to "from". An accent adds to the velocity the
        // note has: amount 30 lifts the highest note from 50 to 80, and without an amount the
        // downbeat goes from 50 to 70.
        const char* velocities;
        const char* report;  // a part of the op's line
    } cases[] = {
        // A spread of at most 16: the ramp keeps each note's accent against the median.
        {{{0, 60, 80}, {960, 62, 84}, {1920, 64, 88}, {2880, 65, 90}},
         R"({"op":"velocity","select":{"track":"t2","bars":"2"},"from":"pp","to":"f"})", "23 48 74 97",
         "pp 31 \xE2\x86\x92 f 95"},
        // A wider spread: the plain ramp.
        {{{0, 60, 40}, {960, 62, 100}}, R"({"op":"velocity","select":{"track":"t2","bars":"2"},"from":"pp","to":"f"})",
         "31 95", "velocities now 31-95"},
        {{{0, 60, 40}, {960, 62, 70}, {1920, 64, 100}},
         R"({"op":"velocity","select":{"track":"t2","bars":"2"},"from":40,"to":100,"shape":"arch"})", "40 100 40",
         "p 40 \xE2\x86\x92 f 100"},
        // Only "to": from is the median.
        {{{0, 60, 40}, {960, 62, 70}, {1920, 64, 100}},
         R"({"op":"velocity","select":{"track":"t2","bars":"2"},"to":100})", "70 85 100", "velocities now 70-100"},
        {{{0, 60, 40}, {960, 62, 70}}, R"({"op":"velocity","select":{"track":"t2","bars":"2"},"set":"mezzo-forte"})",
         "79 79", "2 notes in bar 2"},
        {{{0, 60, 110}}, R"({"op":"velocity","select":{"track":"t2","bars":"2"},"scale":120})", "127", "now 127-127"},
        {{{0, 60, 110}}, R"({"op":"velocity","select":{"track":"t2","bars":"2"},"add":-200})", "1", "now 1-1"},
        {{{0, 60, 50}, {0, 64, 50}, {960, 67, 50}, {2880, 62, 50}},
         R"({"op":"velocity","select":{"track":"t2","bars":"2"},"accent":"bar_peaks","amount":30})", "50 50 80 50",
         "1 accented"},
        {{{0, 60, 50}, {960, 62, 50}, {1000, 67, 50}},
         R"({"op":"velocity","select":{"track":"t2","bars":"2"},"accent":"downbeats"})", "70 50 50", "1 accented"},
    };
    for (const Case& c : cases) {
        // A new song for each case, so no velocities carry over from the one before.
        ShapeSong song(c.notes);
        std::string text = song.run(std::string("[") + c.op + "]");
        EXPECT_EQ(song.velocities(), c.velocities) << c.op << "\n" << text;
        EXPECT_NE(text.find(c.report), std::string::npos) << c.op << "\n" << text;
    }
    EXPECT_STREQ(dynamicWord(23), "ppp");  // a tie goes to the softer
    // 39 is the last value called pp; the arch case above already reports 40 as p.
    EXPECT_STREQ(dynamicWord(39), "pp");
    EXPECT_STREQ(dynamicWord(126), "fff");
    // Values beyond the ends of the scale still get the nearest word.
    EXPECT_STREQ(dynamicWord(-5), "ppp");
    Arena arena;
    arena.init(nullptr, 1024);
    // A level may be a dynamic's name, a number, or a number in a string. Names ignore case and
    // take an underscore for the hyphen, and 64.6 rounds to 65. Anything outside 1-127 and any
    // other kind of value gives -1, which is why 0 is refused here instead of being raised to 1.
    struct Level {
        const char* json;
        i32 velocity;
    } levels[] = {{"\"Mezzo_Forte\"", 79}, {"\"fff\"", 127}, {"\"64\"", 64}, {"64.6", 65}, {"0", -1},
                  {"\"loud\"", -1},        {"\"128\"", -1},  {"null", -1},  {"[80]", -1}};
    for (const Level& l : levels)
        EXPECT_EQ(agentVelocityOf(jsonParse(l.json, std::strlen(l.json), &arena)), l.velocity) << l.json;
    arena.destroy();
}

TEST(ShapeOps, AccentPeakOnTwoTracks) {
    SmallSong song;
    // #1 on the guitar and #3 on the piano are both C4 at tick 0.
    std::string text =
        song.run(R"([{"op":"velocity","select":{"track":["t1","t2"],"beats":"downbeats"},"accent":"peak","mark":true}])");
    // The two notes tie for the highest pitch, and both get the accent.
    EXPECT_NE(text.find("2 accented"), std::string::npos) << text;
    for (Handle h : {song.g0, song.k0}) {
        EntityRecord rec;
        song.doc.entities.read(h, &rec);
        EXPECT_EQ(rec.noteBase.velocity, 120);
        // "mark" also writes the accent mark, 0x1000. The mask keeps other marks on the note from
        // mattering.
        EXPECT_EQ(rec.articulations.flags & 0x1000, 0x1000u);
    }
}

// Timing and length ops, checked by the exact ticks they leave. A quarter is 960 ticks, so the e
// grid has a point every 480 and the q grid every 960.
TEST(ShapeOps, QuantizeHumanizeLength) {
    {
        // 100 ticks after beat 2 at half strength: 50 back. On the grid: left.
        // Past the clip's end: stays.
        ShapeSong song({{1060, 60, 90}, {1920, 62, 90}, {3830, 64, 90}});
        std::string text =
            song.run(R"([{"op":"quantize","select":{"track":"t2","bars":"2"},"grid":"e","strength":50}])");
        // At half strength 1060 goes half of the 100 ticks back to 960, and 3830 goes half of the
        // 10 ticks up to 3840. The note at 1920 is already on the grid and isn't counted as moved.
        EXPECT_EQ(song.starts(), "1010 1920 3835") << text;
        EXPECT_NE(text.find(std::string(kDot) + "2 of 3 notes moved to the e grid in bar 2\n"), std::string::npos)
            << text;
        text = song.run(R"([{"op":"quantize","select":{"track":"t2","bars":"2"},"grid":"q"}])");
        // Without "strength" a note goes the whole way, so 1010 lands on 960. For 3835 the grid
        // point is 3840, where the clip ends; a note can't start there, so it is left in place and
        // the report says so.
        EXPECT_EQ(song.starts(), "960 1920 3835") << text;
        EXPECT_NE(text.find("1 of 3 notes moved to the q grid in bar 2" + std::string(kDot) +
                            "1 stayed (the grid point is past their clip's edge)"),
                  std::string::npos)
            << text;
    }
    {
        // The same seed, the same take; another seed, another.
        const char* op = R"([{"op":"humanize","select":{"track":"t2","bars":"2"},"timing":30,"velocity":20,"seed":7}])";
        // Both songs must be built from the same list, since the test compares the hashes of the
        // whole documents.
        ShapeSong a({{0, 60, 90}, {0, 64, 90}, {960, 62, 90}, {1920, 65, 90}});
        ShapeSong b({{0, 60, 90}, {0, 64, 90}, {960, 62, 90}, {1920, 65, 90}});
        std::string text = a.run(op);
        b.run(op);
        EXPECT_EQ(a.doc.hash(), b.doc.hash());
        EXPECT_EQ(a.starts(), b.starts());
        // Without this, an op that did nothing would pass the two equality checks above.
        EXPECT_NE(a.starts(), "0 0 960 1920");
        EXPECT_NE(text.find(std::string(kDot) + "4 notes" + kDot +
                            "\xC2\xB1" "30 ms, \xC2\xB1" "20 velocity (seed 7: the same seed, the same take) in bar 2"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("written off the grid"), std::string::npos);
        ShapeSong c({{0, 60, 90}, {0, 64, 90}, {960, 62, 90}, {1920, 65, 90}});
        c.run(R"([{"op":"humanize","select":{"track":"t2","bars":"2"},"timing":30,"velocity":20,"seed":8}])");
        EXPECT_NE(c.doc.hash(), a.doc.hash());
        // No timing: nothing moves, and nothing is said about the grid. At the
        // top level "velocity" is the humanize amount, not a selection.
        ShapeSong d({{0, 60, 90}, {960, 62, 90}});
        text = d.run(R"([{"op":"humanize","track":"t2","bars":"2","timing":0,"velocity":40}])");
        EXPECT_EQ(d.starts(), "0 960");
        EXPECT_EQ(text.find("off the grid"), std::string::npos) << text;
        // The velocities did change, which shows that 40 was taken as the amount and not as a
        // filter for the notes.
        EXPECT_NE(d.velocities(), "90 90") << text;
    }
    {
        ShapeSong song({{0, 60, 90}, {960, 62, 90}, {2880, 64, 90}});
        std::string text = song.run(R"([{"op":"length","select":{"track":"t2","bars":"2"},"legato":true}])");
        // The piano's last note in its voice has nothing after it: left alone.
        EXPECT_EQ(song.lengths(), "960 1920 480") << text;
        EXPECT_NE(text.find("2 of 3 notes' lengths changed in bar 2"), std::string::npos) << text;
        text = song.run(R"([{"op":"length","select":{"track":"t2","bars":"2"},"set":"q","scale":50}])");
        // "set" comes before "scale": every note becomes a quarter, 960, and is then halved to
        // 480.
        EXPECT_EQ(song.lengths(), "480 480 480") << text;
        text = song.run(R"([{"op":"length","select":{"track":"t2","bars":"2"},"legato":50}])");
        // The percentage is of the distance to the next start and not of the present length: half
        // of 960 is 480 and half of 1920 is 960. The last note again keeps its length.
        EXPECT_EQ(song.lengths(), "480 960 480") << text;
    }
}

TEST(ShapeOps, ArticulateAndSlur) {
    ShapeSong song({{0, 60, 90}, {960, 62, 90}, {1920, 64, 90}});
    std::string text = song.run(R"([{"op":"articulate","select":{"track":"t2","bars":"2"},"add":["staccato","ac"]}])");
    EXPECT_NE(text.find(std::string(kDot) + "3 of 3 notes changed" + kDot), std::string::npos) << text;
    // Staccato is 0x2000 and the accent 0x1000, so one op has set both.
    EXPECT_EQ(song.record(song.notes[0]).articulations.flags, 0x3000u);
    // Taking off a mark that no note has is no error, even pm, which the op refuses to add on the
    // piano. A single mark may be given without a list.
    text = song.run(R"([{"op":"articulate","select":{"track":"t2","bars":"2"},"remove":"pm"}])");
    EXPECT_NE(text.find("ok"), std::string::npos) << text;

    // One clip, two bars: one slur a bar; a bar holding one chord is a group of one moment.
    SmallSong two;
    Handle h{};
    // With the C4 that SmallSong has at tick 0, each of the two bars now holds notes at two
    // moments, the least a slur needs. The handle is overwritten each time because nothing here
    // uses it.
    addKeyNote(two.editor, two.keysContent, 960, 480, 64, 90, &h);
    addKeyNote(two.editor, two.keysContent, kBarTicks, 480, 62, 90, &h);
    addKeyNote(two.editor, two.keysContent, kBarTicks + 960, 480, 65, 90, &h);
    text = two.run(R"([{"op":"slur","select":{"track":"t2"},"each":"bar"}])");
    EXPECT_EQ(text, std::string("op 1 (slur): ok") + kDot + "2 slurs in bars 1-2\n");
    EXPECT_EQ(two.doc.slurs.count, 2u);
    text = two.run(R"([{"op":"slur","select":{"track":"t2"},"remove":true}])");
    EXPECT_EQ(text, std::string("op 1 (slur): ok") + kDot + "2 slurs taken off\n");
    // Removing slurs where none are left still succeeds and reports 0.
    text = two.run(R"([{"op":"slur","select":{"track":"t2"},"remove":true}])");
    EXPECT_EQ(text, std::string("op 1 (slur): ok") + kDot + "0 slurs taken off\n");
    // This G4 sounds together with the C4 at tick 0. The downbeats of bar 1 then give two notes
    // but a single moment, so the slur is refused.
    addKeyNote(two.editor, two.keysContent, 0, 480, 67, 90, &h);
    text = two.run(R"([{"op":"slur","select":{"track":"t2","bars":"1","beats":"downbeats"}}])");
    EXPECT_EQ(text, std::string("op 1 (slur): refused") + kDot +
                        "no slur: a slur joins notes at two moments or more of one clip\n");
    text = two.run(R"([{"op":"slur","select":{"track":"t1"}}])");
    EXPECT_NE(text.find("1 slur in bar 1 (a fretted part plays a slur's notes legato"), std::string::npos) << text;
    text = two.run(R"([{"op":"slur","select":{"track":["t1","t2"],"bars":"2"},"each":"bar"},)"
                   R"({"op":"slur","select":{"track":"t2","bars":"1"},"each":"bar"}])");
    // The second op reports its own slur in bar 1, whatever the first op of the list did.
    EXPECT_NE(text.find("op 2 (slur): ok" + std::string(kDot) + "1 slur in bar 1"), std::string::npos) << text;
}

// Members of a selection may stand at the top level of an op, beside its own fields. The message
// then still uses the selector's wording, as "select.pitch" does for a top-level "pitch". Some
// cases sit just past a limit: timing 61 where 60 is the most, humanize velocity 41 where 40 is,
// and strength 0 where 1 is the least.
TEST(ShapeOps, Refusals) {
    struct Case {
        const char* op;
        // The start of the message is enough, since it is searched for within the report line.
        const char* error;
    } cases[] = {
        {R"({"op":"slur","voice":1})",
         R"(select: the notes to slur ({"track": "Flute", "bars": "13-20", "pitch": "above C5"}; {"notes": ["#41"]}))"},
        {R"({"op":"length","tracks":["t2"],"set":"q"})",
         R"(select: the notes to length ({"track": "Flute", "bars": "13-20", "pitch": "above C5"}; {"notes": ["#41"]}))"},
        {R"({"op":"length","track":"t2","bars":"3"})", "the selector picks no notes: no notes on that track in bars 3-3"},
        {R"({"op":"velocity","track":"t2","bars":"1","pitch":"nope"})", "select.pitch: \"nope\" isn't a pitch range"},
        {R"({"op":"velocity","track":"t2","set":0})",
         "set: a velocity 1-127 or a dynamic (ppp pp p mp mf f ff fff)"},
        {R"({"op":"velocity","track":"t2","set":"loud"})",
         "set: a velocity 1-127 or a dynamic (ppp pp p mp mf f ff fff)"},
        {R"({"op":"velocity","track":"t2","scale":0})", "scale: a percentage (85: a little softer, 120: louder)"},
        {R"({"op":"velocity","track":"t2","from":"huge"})",
         "from and to: a velocity 1-127 or a dynamic (ppp pp p mp mf f ff fff)"},
        {R"({"op":"velocity","track":"t2","to":90,"shape":"zigzag"})", "shape: \"ramp\" (from"},
        {R"({"op":"velocity","track":"t2","accent":"loudest"})", "accent: \"peak\" (the highest picked note)"},
        {R"({"op":"velocity","track":"t2"})", "velocity: set, scale, add, from/to (a curve) or accent"},
        {R"({"op":"quantize","track":"t2","grid":"zz"})",
         "grid: a duration (s a 16th, e an eighth, e/3 an eighth triplet, q a quarter)"},
        {R"({"op":"quantize","track":"t2","grid":"e","strength":0})",
         "strength: 1-100 (%: how far each note goes to the grid)"},
        {R"({"op":"humanize","track":"t2","timing":61})", "timing: 0-60 (ms early or late, at most)"},
        {R"({"op":"humanize","track":"t2","velocity":41})", "velocity: 0-40 (\xC2\xB1 at most)"},
        {R"({"op":"length","track":"t2","set":"zz"})", "set: a length (e, q., h+q, :700)"},
        {R"({"op":"length","track":"t2","scale":500})", "scale: a percentage (50 halves each note)"},
        {R"({"op":"length","track":"t2","legato":false})", "legato: true, or 1-100 (% of the way to the next note)"},
        {R"({"op":"length","track":"t2"})", "length: set, scale or legato (staccato is a mark: articulate add st)"},
        {R"({"op":"articulate","track":"t2","add":["pm"]})",
         "t2 \"Piano\" isn't fretted: pm are a fretted part's (ac mc st te fe gh ~ go on any track)"},
        {R"({"op":"articulate","track":"t2","add":["legato"]})",
         "add: legato is a slur (the slur op) or the length op's legato"},
        {R"({"op":"articulate","track":"t2","add":["wobble"]})",
         "add: \"wobble\" isn't a mark (ac mc st te fe gh ~ on any track)"},
        {R"({"op":"articulate","track":"t2","remove":7})", "remove: [\"st\", \"ac\"]"},
        {R"({"op":"articulate","track":"t2"})", "articulate: add or remove marks ([\"st\"])"},
        {R"({"op":"slur","track":"t2","each":"beat"})",
         "each: \"all\" (one slur over the picked notes in each clip) or \"bar\""},
    };
    for (const Case& c : cases) {
        SmallSong song;
        u64 hash = song.doc.hash();
        std::string line = song.run(std::string("[") + c.op + "]");
        // The word "refused" and the separator are part of the search, so the message can't be
        // matched in the line of an op that went through.
        std::string want = std::string("refused") + kDot + c.error;
        EXPECT_NE(line.find(want), std::string::npos) << c.op << "\n got: " << line;
        // An op checks its arguments before it leaves anything behind: a refused one must not
        // change the song.
        EXPECT_EQ(song.doc.hash(), hash) << c.op;
    }
}

TEST(ShapeOps, EveryOpUndoesToTheSameSong) {
    const char* ops[] = {
        R"({"op":"velocity","track":"t2","bars":"2","from":"p","to":"ff","accent":"peak","mark":true})",
        R"({"op":"quantize","track":"t2","grid":"q"})",
        R"({"op":"humanize","track":["t1","t2"],"seed":3})",
        R"({"op":"length","track":"t2","legato":true})",
        R"({"op":"articulate","track":"t1","add":["pm","st"],"remove":["ac"]})",
        R"({"op":"slur","track":"t2","each":"bar"})",
        // The linked second pass of the piano's clip is made its own first.
        R"({"op":"velocity","track":"t2","bars":"2","set":30})",
    };
    for (const char* op : ops) {
        // The starts 10, 970 and 1900 lie off the q grid, so quantize has something to move.
        ShapeSong song({{10, 60, 80}, {970, 64, 70}, {1900, 67, 60}});
        u32 linked = 0;
        // The copy sits at bar 9 and shares the piano's content, so an op that changes the piano
        // may have to separate the clips before it writes.
        ASSERT_EQ(duplicateClip(song.editor, song.keysInst, 8 * kBarTicks, true, &linked), kEditDone);
        // The copy was an edit too. Clearing the history again leaves the op as the one thing that
        // can be undone.
        song.editor.history.clear();
        u64 hash = song.doc.hash();
        std::string line = song.run(std::string("[") + op + "]");
        EXPECT_EQ(song.report.applied, 1u) << op << "\n" << line;
        // The song must really have changed, or the comparison after the undo would prove nothing.
        EXPECT_NE(song.doc.hash(), hash) << op;
        // A single undo has to take back the whole op, including any content it separated on the
        // way.
        EXPECT_TRUE(song.editor.undo()) << op;
        EXPECT_EQ(song.doc.hash(), hash) << op;
    }
}

}  // namespace
}  // namespace vx
