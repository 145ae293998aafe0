#include "core/agent/ops/OpEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/agent/ops/OpSchemas.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/Permissions.h"
#include "core/io/Json.h"
#include "tests/agent/SmallSong.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

const std::string kOpList =
    "write, drums, strum, riff, comp, pedal, lyrics, set, delete, move, make_unique, tempo, meter, key, marker, "
    "chords, add_track, set_track, insert_bars, delete_bars, add_device, set_device, remove_device, move_device, "
    "velocity, quantize, humanize, length, articulate, slur, automate, repeat_section, copy_section, move_section, "
    "swap_sections, mute, copy_bars, transpose, double, transform, revoice";

std::string unknown(const std::string& name) { return "unknown op \"" + name + "\" (" + kOpList + ")"; }

TEST(OpEngine, ExampleListReportsEachOp) {
    test::SmallSong song;
    std::string text = song.run(R"([{"op":"tempo","bar":1,"bpm":90},{"op":"nope"},{"op":"tempo","bar":1,"bpm":1000}])");
    EXPECT_EQ(text, "op 1 (tempo): ok\nop 2 (nope): refused · " + unknown("nope") +
                        "\nop 3 (tempo): refused · bpm 1000: 20 to 400\n");
    EXPECT_EQ(song.report.applied, 1u);
    EXPECT_EQ(song.report.refused, 2u);
    ASSERT_EQ(song.report.appliedOps.count, 1u);
    EXPECT_EQ(song.report.appliedOps[0], 0u);
    EXPECT_EQ(song.doc.tempo.bpmAt(0), 90);
    EXPECT_EQ(song.steps(), 1u);
    ASSERT_TRUE(song.editor.undo());
    EXPECT_EQ(song.doc.tempo.bpmAt(0), 120);
}

TEST(OpEngine, RefusedOpLeavesNoTrace) {
    test::SmallSong song;
    u64 hash = song.doc.hash();
    // The volume is written before the pan refuses the op.
    std::string text = song.run(R"([{"op":"set_track","track":"t1","volume":90,"pan":"X"},
                                    {"op":"set","notes":["#1","#2"],"velocity":50,"fret":99}])");
    EXPECT_EQ(text,
              "op 1 (set_track): refused · pan: -64 (left) to 63 (right), 0 centre, or as read_mix says it (\"L40\", "
              "\"R20\", \"C\")\nop 2 (set): refused · fret 99 past this neck (0 to 24)\n");
    EXPECT_EQ(song.doc.hash(), hash);
    EXPECT_EQ(song.steps(), 0u);
    EXPECT_EQ(song.editor.history.depth, 0u);
    EXPECT_EQ(song.report.appliedOps.count, 0u);
}

TEST(OpEngine, AStepThePermissionsTurnDownIsRefused) {
    test::SmallSong song;
    // A role that may change the mix but not the arrangement.
    Permissions mixOnly = permissionsFor(kRoleCustom);
    mixOnly.areas = kAreaMix;
    song.editor.history.permissions = &mixOnly;
    u64 hash = song.doc.hash();
    EXPECT_EQ(song.run(R"([{"op":"marker","bar":2,"name":"Solo"}])"),
              "op 1 (marker): refused · this song doesn't allow that change\n");
    EXPECT_EQ(song.report.applied, 0u);
    EXPECT_EQ(song.report.refused, 1u);
    EXPECT_EQ(song.doc.hash(), hash);
    EXPECT_EQ(song.steps(), 0u);
    song.editor.history.permissions = nullptr;
}

TEST(OpEngine, FieldsAreCheckedAgainstTheSchema) {
    test::SmallSong song;
    struct Case { const char* op; const char* line; };
    static const Case kCases[] = {
        {R"({"op":"write","track":"t1","bars":"1","text":"x","colour":1})",
         "refused · write takes track, voice, bars, text, mode: no field \"colour\" (describe_ops [\"write\"] says what "
         "each takes)"},
        {R"({"op":"write","track":"t1","bars":"1","text":"x","pitch":"C4"})",
         "refused · write takes track, voice, bars, text, mode: no field \"pitch\""},
        {R"({"op":"tempo"})",
         "refused · tempo needs \"bar\" (it takes bar, bpm, to_bar, to_bpm, ramp; describe_ops [\"tempo\"] says what "
         "each takes)"},
        {R"({"op":"Tempo","bar":1})", "refused · unknown op \"Tempo\""},
        {R"({"bar":1})", "refused · unknown op \"\""},
    };
    for (const Case& c : kCases) {
        std::string text = song.run(std::string("[") + c.op + "]");
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
    // Aliases and the shape ops' selection fields pass the check.
    struct Pass { const char* op; bool known; };
    static const Pass kPasses[] = {
        {R"({"op":"copy_section","section":"Verse","to":"end"})", true},
        {R"({"op":"swap_sections","section":"A","with":"B"})", true},
        {R"({"op":"velocity","bars":"1-4","track":"t1","set":80})", true},
        {R"({"op":"velocity","select":{},"colour":2})", false},
        {R"({"op":"mute","tracks":["t1"],"muted":true})", true},
        {R"({"op":"copy_section","section":"Verse"})", false},
        {R"({"op":"compose","tool":"x","anything":1})", true},
    };
    for (const Pass& p : kPasses) {
        Arena arena;
        arena.init(nullptr, 1024);
        JsonValue* v = jsonParse(p.op, std::strlen(p.op), &arena);
        char error[kOpErrorBytes] = "";
        EXPECT_EQ(agentOpFieldsKnown(v, error, sizeof error), p.known) << p.op << ": " << error;
        arena.destroy();
    }
}

// A field of a kind its schema doesn't take is named as such, whether the op
// would have gone ahead on a misreading or refused for a reason that misses
// it; an op that names the field itself keeps its own words. Nothing changes.
TEST(OpEngine, FieldsOfTheWrongKindAreNamed) {
    struct Case {
        const char* op;
        const char* line;
    };
    static const Case kCases[] = {
        {R"({"op":"transpose","semitones":"2"})",
         "op 1 (transpose): refused · semitones takes a number · one of semitones (chromatic: 2 a tone up), to_key "
         "(\"D\", \"F#m\": the shortest way) or steps (diatonic: 2 a third up in the key)\n"},
        {R"({"op":"transpose","select":{"track":"t1"},"steps":"2"})",
         "op 1 (transpose): refused · steps takes a number · one of semitones (chromatic: 2 a tone up), to_key "
         "(\"D\", \"F#m\": the shortest way) or steps (diatonic: 2 a third up in the key)\n"},
        {R"({"op":"velocity","select":{"track":"t1"},"scale":"50"})",
         "op 1 (velocity): refused · scale takes a number · velocity: set, scale, add, from/to (a curve) or accent\n"},
        {R"({"op":"tempo","bar":1,"bpm":"96"})",
         "op 1 (tempo): refused · bpm takes a number · bpm 0: 20 to 400\n"},
        {R"({"op":"tempo","bar":1,"bpm":96,"ramp":"yes"})",
         "op 1 (tempo): refused · ramp takes true or false (describe_ops [\"tempo\"] says what each takes)\n"},
        {R"({"op":"marker","bar":1,"name":5})",
         "op 1 (marker): refused · \"name\": the section's name\n"},
        {R"({"op":"copy_bars","select":{"track":"t1","bars":"1"},"to_bar":"2"})",
         "op 1 (copy_bars): refused · to_bar takes a number · to_bar (the bar the copy starts at) and/or to_track "
         "(another track, the same bars)\n"},
        {R"({"op":"repeat_section","section":"1-2","linked":"false"})",
         "op 1 (repeat_section): refused · linked takes true or false (describe_ops [\"repeat_section\"] says what "
         "each takes)\n"},
        {R"({"op":"mute","track":7})",
         "op 1 (mute): refused · track: \"Drums\", \"t2\" or [\"t2\", \"t3\"]\n"},
        {R"({"op":"set_track","track":"t1","volume":"loud"})",
         "op 1 (set_track): refused · volume: 0-127 (100 is unity, 0 dB; read_mix says each track's)\n"},
        {R"({"op":"velocity","set":80})",
         "op 1 (velocity): refused · select: the notes to velocity ({\"track\": \"Flute\", \"bars\": \"13-20\", "
         "\"pitch\": \"above C5\"}; {\"notes\": [\"#41\"]})\n"},
        {R"({"op":"insert_bars","at":2})",
         "op 1 (insert_bars): refused · insert_bars needs \"count\" (it takes at, count; describe_ops "
         "[\"insert_bars\"] says what each takes)\n"},
    };
    for (const Case& c : kCases) {
        test::SmallSong song;
        u64 hash = song.doc.hash();
        std::string text = song.run(std::string("[") + c.op + "]");
        EXPECT_EQ(text, c.line) << c.op;
        EXPECT_EQ(song.doc.hash(), hash) << c.op;
        EXPECT_EQ(song.steps(), 0u) << c.op;
    }
    // A null stands for the field left out, as the op reads it.
    test::SmallSong song;
    EXPECT_EQ(song.run(R"([{"op":"tempo","bar":1,"bpm":90,"to_bar":null}])"), "op 1 (tempo): ok\n");
}

TEST(OpEngine, ListsAndElementsThatAreNotOps) {
    test::SmallSong song;
    EXPECT_EQ(song.run("[]"), "no ops\n");
    EXPECT_EQ(song.run("{}"), "no ops\n");
    EXPECT_EQ(song.run("null"), "no ops\n");
    EXPECT_EQ(song.run(R"(["tempo", 3])"),
              "op 1 (?): refused · an op is an object {\"op\": …}\nop 2 (?): refused · an op is an object {\"op\": …}\n");
    EXPECT_EQ(song.report.refused, 2u);
    // A bad byte in an op's name is written as U+FFFD so the answer stays UTF-8.
    std::string text = song.run("[{\"op\":\"te\\u00ffmpo\xff\"}]");
    EXPECT_EQ(text.rfind("op 1 (te\xC3\xBFmpo\xEF\xBF\xBD): refused", 0), 0u) << text;
}

TEST(OpEngine, WhichOpsAreLive) {
    std::vector<std::string> live;
    for (const OpSchema& op : kOps)
        if (agentOpIsLive(op.name)) live.push_back(op.name);
    EXPECT_EQ(live, (std::vector<std::string>{"write", "drums", "strum", "riff", "comp", "pedal", "lyrics", "set",
                                              "delete", "move", "tempo", "velocity", "quantize", "humanize", "length",
                                              "articulate", "slur", "automate", "repeat_section", "copy_section",
                                              "move_section", "swap_sections", "mute", "copy_bars", "transpose",
                                              "double", "transform", "revoice", "meter", "key", "marker",
                                              "chords", "make_unique", "add_track", "set_track", "insert_bars",
                                              "delete_bars", "add_device", "set_device", "remove_device",
                                              "move_device"}));
    EXPECT_TRUE(agentOpIsLive("compose"));
    EXPECT_TRUE(agentIsShapeOp("slur"));
    EXPECT_FALSE(agentIsShapeOp("set"));
    // An op no family carries out is refused as unknown and changes nothing.
    test::SmallSong song;
    u64 hash = song.doc.hash();
    EXPECT_EQ(song.run(R"([{"op":"nope","select":{"track":"t1"}}])"),
              "op 1 (nope): refused · " + unknown("nope") + "\n");
    EXPECT_EQ(song.doc.hash(), hash);
}

bool gHookSaw = false;
bool testCompose(Editor& editor, const char* tool, const char* args, Array<char>& answer) {
    gHookSaw = std::string(args) == "{\"n\":2}";
    if (std::string(tool) == "fail") return false;
    textAdd(answer, "composed");
    return true;
}

TEST(OpEngine, ComposeGoesThroughTheHook) {
    // The op without a hook, whatever another family installed process-wide.
    const ComposeOpFn installed = agentComposeOp();
    agentSetComposeOp(nullptr);
    test::SmallSong song;
    EXPECT_EQ(song.run(R"([{"op":"compose","tool":"x"}])"),
              "op 1 (compose): refused · this build of Kivo has no compose tools\n");
    agentSetComposeOp(testCompose);
    EXPECT_EQ(song.run(R"([{"op":"compose","tool":"add_part","args":{"n":2}}])"), "op 1 (compose): ok · composed\n");
    EXPECT_TRUE(gHookSaw);
    EXPECT_EQ(song.report.structural, 1u);
    EXPECT_EQ(song.run(R"([{"op":"compose","tool":"vary"}])"), "op 1 (compose): ok · composed\n");
    EXPECT_EQ(song.report.structural, 0u);
    EXPECT_EQ(song.run(R"([{"op":"compose","tool":"fail"}])"), "op 1 (compose): refused · refused\n");
    agentSetComposeOp(installed);
}

TEST(OpEngine, MessageHelpers) {
    test::SmallSong song;
    char range[32];
    trackRange(song.doc, range);
    EXPECT_STREQ(range, "t1-t3");
    Document empty{};
    empty.init(nullptr);
    trackRange(empty, range);
    EXPECT_STREQ(range, "none yet");
    empty.destroy();

    Arena arena;
    arena.init(nullptr, 1024);
    const char* json = R"({"a":3.9,"b":"3","c":0,"d":1e300,"e":-1e300})";
    JsonValue* op = jsonParse(json, std::strlen(json), &arena);
    u32 bar = 0;
    char error[128];
    EXPECT_TRUE(barOf(song.doc, op, "a", &bar, error, sizeof error));
    EXPECT_EQ(bar, 2u);
    EXPECT_FALSE(barOf(song.doc, op, "b", &bar, error, sizeof error));
    EXPECT_STREQ(error, "\"b\": a bar's number");
    EXPECT_FALSE(barOf(song.doc, op, "c", &bar, error, sizeof error));
    EXPECT_STREQ(error, "bar 0 isn't a bar");
    EXPECT_FALSE(barOf(song.doc, op, "d", &bar, error, sizeof error));
    EXPECT_STREQ(error, "bar 1e+300 isn't a bar");
    EXPECT_EQ(opInteger(op, "e", 0), -9000000000000000ll);
    i64 whole = 0;
    EXPECT_FALSE(opWhole(op, "d", 0, 10, &whole));
    EXPECT_TRUE(opWhole(op, "a", 0, 10, &whole));
    EXPECT_EQ(whole, 3);
    arena.destroy();
}

}  // namespace
}  // namespace vx
