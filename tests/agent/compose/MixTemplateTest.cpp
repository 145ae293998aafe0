// mix_template: buses and sends by template, pans by role, the master chain,
// the overrides and the "changed" texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/agent/compose/ComposeSong.h"
#include "core/agent/compose/MixTemplates.h"
#include "core/edit/SoundOps.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"

namespace vx::compose {
namespace {

// Checks the mix_template tool by calling it on a small song and reading both the edited document
// and the JSON answer. The song fixture builds seven tracks covering drums, two basses, a left and
// right rhythm pair, a lead and a pad, and keeps their ids for the assertions. The tests go from
// the call to the document's pans, buses, sends and volumes, then to the per-track entries of the
// answer. Refused calls must leave the document hash and the undo stack as they were. Each
// scenario starts from a new song, except the repeat test, which needs the state left by its first
// call.
struct MixSong : test::EmptySong {
    u32 drums = 0, bass = 0, synthBass = 0, rhythm1 = 0, rhythm2 = 0, lead = 0, pad = 0;
    MixSong() {
        addDrumTrack(editor, "Drums", 0, &drums);
        addTrack(editor, "Bass", kTuningBass, &bass);
        addKeysTrack(editor, "Synth Bass", 38, 24, 60, &synthBass);
        addTrack(editor, "Rhythm L", kTuningStandard, &rhythm1);
        addTrack(editor, "Rhythm R", kTuningStandard, &rhythm2);
        addKeysTrack(editor, "Lead", 81, 36, 96, &lead);
        addKeysTrack(editor, "Pad", 89, 36, 96, &pad);
        // Building the tracks goes through the same editor, so the history is emptied here; the
        // undo counts of 1 and 0 asserted below hold only from a clean start.
        editor.history.clear();
    }
    // Reads one parameter by name from the first processor of the owner's chain, since the array
    // has room for one. Returns -1 when there is no chain or no such parameter, so an expected
    // value of -1 couldn't be told from a miss.
    f32 param(u32 owner, const char* name) {
        const PatchNode* chain[1] = {};
        if (!patchChain(doc, owner, chain, 1)) return -1;
        i32 p = processorParamIndex(chain[0]->type, name);
        return p >= 0 ? chain[0]->params[p] : -1;
    }
    // Returns 0 when no bus has exactly this name, which is why callers compare the id with 0
    // before using it.
    u32 busNamed(const char* name) {
        for (const Bus& b : doc.buses)
            if (std::string(b.name) == name) return b.id;
        return 0;
    }
};

// Finds a track's entry in the answer by exact name; a missing "tracks" list and an unknown name
// both give nullptr.
JsonValue* trackAnswer(test::ToolAnswer& a, const char* name) {
    for (JsonValue* t = a.get("tracks") ? a.get("tracks")->child : nullptr; t; t = t->next)
        if (std::string(t->str("track", "")) == name) return t;
    return nullptr;
}

TEST(MixTemplate, BandRoomByDefault) {
    MixSong song;
    test::ToolAnswer a;
    test::callTool(song.editor, "mix_template", "{}", a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_STREQ(a.get("template")->string, "band_room");
    u32 room = song.busNamed("Room"), delay = song.busNamed("Delay");
    ASSERT_NE(room, 0u);
    ASSERT_NE(delay, 0u);
    EXPECT_NEAR(song.param(room, "decay"), 1.3, 1e-4);
    EXPECT_NEAR(song.param(room, "predelay"), 16, 1e-4);
    EXPECT_NEAR(song.param(delay, "time"), 375, 1e-3);
    EXPECT_NEAR(song.param(delay, "feedback"), 30, 1e-4);
    // The two rhythm tracks share a role, so they are spread to mirrored pans, -22 and 22.
    EXPECT_EQ(song.doc.track(song.rhythm1)->pan, -22);
    EXPECT_EQ(song.doc.track(song.rhythm2)->pan, 22);
    // The buses, sends and pans of a whole call must undo as one step.
    EXPECT_EQ(song.editor.history.undoStack.count, 1u);
}

// The upper-case "HALL" case also shows that template names match whatever their case.
TEST(MixTemplate, TemplatesShapeTheMix) {
    struct Case {
        const char* args;
        int rhythmPan;
        int rhythmRoomSend;  // -1: none
        u32 buses;
    } cases[] = {
        {R"({"template": "wide_rock"})", 48, 27, 2},
        {R"({"template": "intimate"})", 22, 21, 1},
        {R"({"template": "HALL"})", 22, 39, 2},
        {R"({"template": "dry"})", 22, -1, 0},
    };
    for (const Case& c : cases) {
        // A new song for each case keeps one template's buses from adding to the next one's count.
        MixSong song;
        test::ToolAnswer a;
        test::callTool(song.editor, "mix_template", c.args, a);
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(song.doc.track(song.rhythm2)->pan, c.rhythmPan) << c.args;
        EXPECT_EQ(song.doc.buses.count, c.buses) << c.args;
        JsonValue* r = trackAnswer(a, "Rhythm L");
        ASSERT_NE(r, nullptr);
        // The send is keyed by the bus it feeds, "room" or "hall"; with neither present, as for
        // dry, the comparison below gets -1.
        JsonValue* send = r->get("room") ? r->get("room") : r->get("hall");
        EXPECT_EQ(send ? int(send->number) : -1, c.rhythmRoomSend) << c.args << " " << a.text;
        if (c.buses == 0) { EXPECT_EQ(r->get("low_cut"), nullptr) << "dry cuts no lows"; }
    }
}

TEST(MixTemplate, PhonkColoursTheBassesAndTheMaster) {
    MixSong song;
    Track t = *song.doc.track(song.drums);
    ASSERT_GT(t.rowCount, 0);
    test::ToolAnswer a;
    // The roles override makes the keys track a bass, so both basses get the tape and the carving.
    test::callTool(song.editor, "mix_template", R"({"template": "phonk", "roles": {"Synth Bass": "bass"}})", a);
    ASSERT_TRUE(a.ok) << a.text;
    JsonValue* master = a.get("master");
    ASSERT_NE(master, nullptr) << a.text;
    std::string chain;
    // Joining the names with spaces lets one comparison check the processors, their order and
    // their number, including the compressor that appears twice.
    for (JsonValue* v = master->child; v; v = v->next) chain += std::string(chain.empty() ? "" : " ") + v->string;
    EXPECT_EQ(chain, "tape compressor clipper compressor");
    JsonValue* bass = trackAnswer(a, "Bass");
    JsonValue* synth = trackAnswer(a, "Synth Bass");
    ASSERT_NE(bass, nullptr);
    ASSERT_NE(synth, nullptr);
    EXPECT_TRUE(bass->flag("tape", false));
    EXPECT_TRUE(synth->flag("tape", false));
    EXPECT_TRUE(bass->flag("carved_for_kick", false));
    EXPECT_TRUE(synth->flag("carved_for_kick", false));
    // Sharing the bass role isn't enough for ducking: the track made with a bass tuning stays
    // unducked, while the keys one is ducked.
    EXPECT_FALSE(bass->flag("ducked_by_kick", false));
    EXPECT_TRUE(synth->flag("ducked_by_kick", false));
}

TEST(MixTemplate, OverridesAndRefusals) {
    struct Case {
        const char* args;
        const char* error;
    } cases[] = {
        {R"({"levels": {"Lead": 140}})", "levels.Lead: a fader level, 0…127 (100 is unity)"},
        {R"({"pans": {"Lead": -65}})", "pans.Lead: a pan, -64 (left) … 63 (right), 0 the centre"},
        {R"({"template": "club", "sends": {"Pad": {"delay": 40}}})",
         "sends.Pad.delay: \"room\" or \"delay\" (a bus this template has), 0…127"},
        {R"({"template": "loud"})",
         "template: band_room, club, intimate, wide_rock, lofi, hall, electronic, ambient, dub, dry, phonk or lofi_grit"},
        {R"({"roles": {"Lead": "singer"}})",
         "roles.Lead: drums, bass, rhythm, keys, pad, lead, melody, strings, horns or percussion"},
        {R"({"levels": {"Nobody": 100}})",
         "levels: no track \"Nobody\" (the song has \"Drums\", \"Bass\", \"Synth Bass\", \"Rhythm L\", \"Rhythm R\", "
         "\"Lead\", \"Pad\")"},
    };
    for (const Case& c : cases) {
        MixSong song;
        // Taken after the fixture is built, so any edit made before the refusal shows up as a
        // different hash.
        u64 before = song.doc.hash();
        test::ToolAnswer a;
        test::callTool(song.editor, "mix_template", c.args, a);
        EXPECT_FALSE(a.ok) << c.args;
        EXPECT_EQ(a.error(), c.error);
        EXPECT_EQ(song.doc.hash(), before) << c.args;
        EXPECT_EQ(song.editor.history.undoStack.count, 0u);
    }
    MixSong song;
    test::ToolAnswer a;
    // Covers the accepted forms: a fractional level is rounded (64.6 becomes 65), and "t6" reaches
    // Lead, the sixth track the fixture adds, so adding a track before it would break this case.
    test::callTool(song.editor, "mix_template", R"({"levels": {"Lead": 64.6}, "pans": {"t6": 10}, "sends": {"Pad": {"room": 90}}})", a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(song.doc.track(song.lead)->volume, 65);
    EXPECT_EQ(song.doc.track(song.lead)->pan, 10);
    EXPECT_EQ(sendOf(song.doc, song.pad, song.busNamed("Room"))->level, 90);
}

TEST(MixTemplate, ASecondIdenticalCallChangesNothing) {
    MixSong song;
    test::ToolAnswer a;
    test::callTool(song.editor, "mix_template", R"({"template": "lofi_grit"})", a);
    ASSERT_TRUE(a.ok) << a.text;
    // The first call has to report a change, or the absence of "changed" after the second would
    // prove nothing.
    EXPECT_NE(trackAnswer(a, "Pad")->get("changed"), nullptr);
    test::ToolAnswer b;
    test::callTool(song.editor, "mix_template", R"({"template": "lofi_grit"})", b);
    ASSERT_TRUE(b.ok) << b.text;
    for (JsonValue* t = b.get("tracks")->child; t; t = t->next) EXPECT_EQ(t->get("changed"), nullptr) << b.text;
}

}  // namespace
}  // namespace vx::compose
