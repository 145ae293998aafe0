// compose_song: a whole song from a spec or a recipe in one undo step; the
// spec's checks before anything changes, the key and chart version chosen,
// a recipe fitted to a form, intensities as layers, the steps' prefixes, the
// loop and final chord, validation on a song of its own, and the range check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/ComposeSong.h"
#include "core/agent/compose/Recipes.h"
#include "core/base/Arena.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/agent/text/AgentText.h"
#include "core/edit/TrackOps.h"
#include "core/model/Drums.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "tests/agent/compose/ComposeSong.h"

namespace vx::compose {
namespace {

using test::chordAtBar;
using test::ToolAnswer;

// compose_song runs through the frame's test seam while its row waits to be
// offered; a count keeps the seam while any song of a test is alive.
struct Seam {
    // One count shared by all songs. Some tests keep two alive at once, and the row must stay
    // until the last of them is gone.
    static inline u32 users = 0;
    Seam() {
        // The count is tested before it goes up, so the first song installs the row and later ones
        // leave it alone.
        if (users++ == 0) setRowForTest("compose_song", composeSong);
    }
    ~Seam() {
        // The count goes down before the test, so the row is taken away when it reaches 0.
        if (--users == 0) setRowForTest("compose_song", nullptr);
    }
    // A copy would lower the count at its end without having raised it, and so remove the row too
    // early.
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;
};

struct Song : test::EmptySong {
    // Built before any test can call compose and destroyed with the song, so the row is there for
    // as long as the song can be used.
    Seam seam;
    void compose(const std::string& args, ToolAnswer& a) { test::callTool(editor, "compose_song", args, a); }
    // Null when no track has the name, which tests use to show that a part was left out.
    const Track* named(const char* name) const {
        for (const Track& t : doc.tracks)
            if (std::strcmp(t.name, name) == 0) return &t;
        return nullptr;
    }
    // The names in track order, without the chord track, so that tests list just the parts a song
    // was given.
    std::vector<std::string> trackNames() const {
        std::vector<std::string> out;
        for (const Track& t : doc.tracks)
            if (t.kind != kKindChords) out.push_back(t.name);
        return out;
    }
    // The pitch of the earliest note the track plays, -1 when none.
    int firstPitch(const char* name) const {
        const Track* t = named(name);
        // Ticks start at 0, so -1 can stand for "no note found yet".
        i64 best = -1;
        int pitch = -1;
        for (const ClipInstance& inst : doc.instances) {
            const Voice* v = doc.voice(inst.voiceId);
            const DocContent* c = doc.content(inst.contentId);
            // An unknown track name leaves t null, so every clip is skipped and the result stays
            // -1.
            if (!t || !v || v->trackId != t->id || !c) continue;
            for (Handle h : c->notes) {
                EntityRecord r{};
                if (!readNote(doc, h, &r)) continue;
                // Notes are stored from the start of their clip's content, so the clip's own start
                // is added. Content shared by several clips is thus weighed at each place it
                // plays.
                i64 at = inst.start + r.noteBase.start;
                // Strictly earlier: of two notes on the same tick, the one found first is kept.
                if (best < 0 || at < best) {
                    best = at;
                    pitch = r.noteBase.pitch;
                }
            }
        }
        return pitch;
    }
    u32 steps() const { return editor.history.undoStack.count; }
};

// Tests of one recipe ask this first and skip themselves, or skip the case, when the recipe isn't
// built in.
bool hasRecipe(const char* id) { return composeRecipeIndex(id) >= 0; }

JsonValue* at(JsonValue* v, const char* key) { return member(v, key); }

// A missing value and one that isn't a string both read as "(none)", so a comparison fails with
// readable text instead of following a null pointer.
std::string text(JsonValue* v) { return isString(v) ? v->string : "(none)"; }

// For notes whose tail varies; hasNote needs the whole sentence.
bool noteStarting(ToolAnswer& a, const std::string& head) {
    for (JsonValue* v = a.get("notes") ? a.get("notes")->child : nullptr; v; v = v->next)
        if (std::string(v->string).rfind(head, 0) == 0) return true;
    return false;
}

// A spec of the assistant's own: a form, degrees in both modes and two parts.
const char* const kOwnSpec =
    R"({"tempo": 96, "form": [{"name": "Verse", "bars": 4}, {"name": "Chorus", "bars": 4}],)"
    R"( "chords": {"major": {"Verse": "| I | IV | V | I |", "Chorus": "| vi | IV | V | i |"},)"
    R"( "minor": {"Verse": "| i | iv | V | i |", "Chorus": "| bVI | iv | V | i |"}},)"
    R"( "parts": [{"role": "bass", "smart": {"style": "Pop"}},)"
    R"( {"role": "keys", "name": "Piano", "written": [{"section": "Verse", "text": "| q C4 E4 G4 C5 |"}]}])";

TEST(ComposeSong, OwnSpecBuildsInOneStep) {
    Song s;
    ToolAnswer a;
    // kOwnSpec stops short of its closing brace, so that each test can add arguments of its own
    // and then close the object.
    s.compose(std::string(kOwnSpec) + R"(, "key": "C"})", a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(s.steps(), 1u);
    EXPECT_EQ(text(at(at(a.json, "form"), "key")), "C");
    EXPECT_EQ(text(at(at(a.json, "form"), "version")), "major");
    EXPECT_EQ(s.trackNames(), (std::vector<std::string>{"Bass", "Piano"}));
    // Index 4 is the chorus's first bar, after four bars of verse, and vi in C is Am.
    EXPECT_EQ(chordAtBar(s.doc, 4), "Am");
    EXPECT_EQ(at(a.json, "parts")->count, 2u);
    EXPECT_TRUE(at(a.json, "parts_checked")->boolean);
    EXPECT_EQ(at(a.json, "bars")->number, 8);
    // 8 bars of 4 beats at 96 a minute: 32 * 60 / 96 = 20 seconds.
    EXPECT_NEAR(at(a.json, "seconds")->number, 8 * 4 * 60.0 / 96, 1e-6);
    EXPECT_EQ(s.firstPitch("Piano"), 60);
    // The song's key is asked in minor: the minor charts, the written part
    // moved onto them.
    Song minor;
    ToolAnswer m;
    minor.compose(std::string(kOwnSpec) + R"(, "key": "Cm", "written_in": "C"})", m);
    ASSERT_TRUE(m.ok) << m.text;
    EXPECT_EQ(text(at(at(m.json, "form"), "version")), "minor");
    EXPECT_EQ(chordAtBar(minor.doc, 0), "Cm");
    // The minor chart's chorus starts on bVI, which in Cm is Ab; the major chart would have given
    // a chord on the sixth degree, A.
    EXPECT_EQ(chordAtBar(minor.doc, 4), "Ab");
    // written_in gives C as the key the text was written in. The tonic is C in both keys, so the
    // opening C4 stays at 60 while the key turns minor.
    EXPECT_EQ(minor.firstPitch("Piano"), 60);
}

TEST(ComposeSong, SpecErrorsComeTogetherBeforeAnyChange) {
    struct Case {
        const char* args;
        // The complete list in the order given, so a missing, extra or moved error fails the case.
        std::vector<std::string> errors;
    } cases[] = {
        {R"({"key": "H", "tempi": 100, "form": [], "parts": [{"role": "bass"}]})",
         {"\"tempi\" isn't part of a spec (form, chords, parts, vary, mix, key, tempo, meter, seed, loop)",
          "key: a key's name, \"E\", \"Em\", \"F# minor\", \"Bb\""}},
        {R"({})",
         {"form: the sections in play order ([{\"name\", \"bars\", \"energy\"}])",
          "parts: a list of parts, each as add_part takes it"}},
        {R"({"form": [], "parts": [{}], "variant": "x", "seed": "a", "written_in": 3, "loop": 1, "final": 2,)"
         R"( "turnaround": [], "song_chart": 5, "more_parts": {}, "layers": 3, "layers_crossfade": 1})",
         {"variant: a recipe's (with \"recipe\" and no form)",
          "layers: true (a recipe's intensities as layers of one song: game_loop's) or false (its first alone); or "
          "the spec's own, a list as set_layers takes it ([{\"name\":\"Explore\",\"tracks\":[\"Pad\"]}, …])",
          "layers_crossfade: the crossfade of a spec's own \"layers\" (a list), in seconds",
          "song_chart: the song's chords from bar 1 as one chart (\"| Am | F | C | G |\")",
          "more_parts: a list of parts, each as add_part takes it",
          "loop: true (the song plays round: a turnaround into bar 1) or false",
          "turnaround: the loop's last chord, a name or a degree (\"V7\", \"bVII\")",
          "final: the last chord when it doesn't loop, a name or a degree (\"i\", \"I\")",
          "seed: a number (another seed, another take of every Smart part)",
          "written_in: the key the spec's written parts are written in (\"E\", \"Am\")"}},
        {R"({"form": [], "parts": [{}], "from_reference": {}})",
         {"from_reference is read by the Assistant's tools from the song's references (read_reference): this call "
          "has none; give song_chart and more_parts instead"}},
        {R"({"recipe": "nope"})", {"recipe: no recipe \"nope\" (song_recipe lists them)"}},
        {R"({"recipe": "funk", "layers": []})",
         {"layers: a list is a spec's own layers, of the tracks its parts make; a recipe's are its intensities "
          "(\"layers\": true or false), or set_layers after it"}},
        {R"({"recipe": "funk", "variant": "x"})", {"variant: funk has no variants (song_recipe lists those that do)"}},
        {R"({"recipe": "game_loop", "intensity": "calm"})",
         {"variant: game_loop has \"explore\", \"tension\", \"combat\""}},
        {R"({"recipe": "funk", "mode": "dorian"})",
         {"mode: this spec's chords have no \"dorian\" version (it has \"major\", \"minor\")"}},
        {R"({"recipe": "funk", "mode": "bluesy"})",
         {"mode: \"dorian\", \"phrygian\", \"mixolydian\", \"aeolian\", \"ionian\"…"}},
    };
    // An empty "form" list draws no complaint in these cases, while leaving the key out does. The
    // cases use that to reach the other checks without writing a whole form.
    for (const Case& c : cases) {
        if (std::strstr(c.args, "game_loop") && !hasRecipe("game_loop")) continue;
        Song s;
        u64 hash = s.doc.hash();
        ToolAnswer a;
        s.compose(c.args, a);
        EXPECT_FALSE(a.ok) << c.args;
        std::vector<std::string> got;
        for (JsonValue* e = a.get("errors") ? a.get("errors")->child : nullptr; e; e = e->next) got.push_back(e->string);
        EXPECT_EQ(got, c.errors) << c.args;
        EXPECT_EQ(s.doc.hash(), hash) << c.args;
        EXPECT_EQ(s.steps(), 0u) << c.args;
        // A refused spec's answer has no "form" block, so nothing in it reads as though a song had
        // been built.
        EXPECT_EQ(a.get("form"), nullptr) << c.args;
    }
}

TEST(ComposeSong, FunkMovesItsWrittenPartsIntoTheKeyAsked) {
    Song s;
    ToolAnswer a;
    s.compose(R"({"recipe": "funk", "key": "A", "tempo": 108})", a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(text(at(at(a.json, "form"), "key")), "A");
    EXPECT_EQ(text(at(at(a.json, "form"), "version")), "major");
    // Without the argument the recipe would set the tempo; the one in the call takes its place.
    EXPECT_EQ(s.doc.tempo.bpmAt(0), 108);
    EXPECT_EQ(chordAtBar(s.doc, 0), "A9");
    // The riff's low E1 on the tonic is the low A1 now, the hook's E4 an A4.
    EXPECT_EQ(s.firstPitch("Bass"), 33);
    // From E up to A is five semitones: 64 + 5 = 69 for the hook, as 28 + 5 = 33 for the bass.
    EXPECT_EQ(s.firstPitch("Hook"), 69);
    // Clashes between parts are accepted here, but a note outside its instrument's range is not.
    EXPECT_TRUE(test::partsFit(a)) << a.text;
    EXPECT_NE(at(a.json, "vary"), nullptr);
    EXPECT_NE(at(a.json, "mix"), nullptr);
    // Form, chords, parts, variations and mix all fall into a single undo step.
    EXPECT_EQ(s.steps(), 1u);
    // Em: the minor charts.
    Song minor;
    ToolAnswer m;
    minor.compose(R"({"recipe": "funk", "key": "Em"})", m);
    ASSERT_TRUE(m.ok) << m.text;
    EXPECT_EQ(text(at(at(m.json, "form"), "version")), "minor");
    EXPECT_EQ(chordAtBar(minor.doc, 0), "Em9");
}

TEST(ComposeSong, AKeyWithoutItsVersionPlaysInTheOther) {
    Song s;
    ToolAnswer a;
    s.compose(R"({"key": "F# minor", "form": [{"name": "A", "bars": 2}], "chords": {"major": {"A": "| I | V |"}},)"
              R"( "parts": [{"role": "pad", "smart": {"style": "Ambient"}}]})",
              a);
    ASSERT_TRUE(a.ok) << a.text;
    // The missing minor charts are no error: the song keeps the tonic, changes to major and says
    // so.
    EXPECT_TRUE(a.hasNote("this recipe has no minor version: it plays in F# (asked F#m)")) << a.text;
    EXPECT_EQ(text(at(at(a.json, "form"), "key")), "F#");
    // V in F# is C#, so the degrees were read in the key that was used.
    EXPECT_EQ(chordAtBar(s.doc, 1), "C#");
}

// A chart version by mode: its set plays in the key's tonic, the written
// lines moved from the minor set's aeolian onto the mode's scale.
TEST(ComposeSong, AModePicksItsChartVersion) {
    if (!hasRecipe("medieval")) GTEST_SKIP() << "no medieval recipe in this build";
    // Without a key the mode stays on D and the answer reads Dm; with Em the tonic asked for wins.
    // The last case gives no mode, so the major key itself picks the major charts.
    struct Case {
        const char* args;
        const char* key;
        const char* version;
    } cases[] = {
        {R"({"recipe": "medieval", "mode": "dorian"})", "Dm", "dorian"},
        {R"({"recipe": "medieval", "mode": "phrygian", "key": "Em"})", "Em", "phrygian"},
        {R"({"recipe": "medieval", "key": "D"})", "D", "major"},
    };
    for (const Case& c : cases) {
        Song s;
        ToolAnswer a;
        s.compose(c.args, a);
        ASSERT_TRUE(a.ok) << c.args << "\n" << a.text;
        EXPECT_EQ(text(at(at(a.json, "form"), "key")), c.key) << c.args;
        EXPECT_EQ(text(at(at(a.json, "form"), "version")), c.version) << c.args;
        EXPECT_TRUE(test::partsFit(a)) << a.text;
    }
}

TEST(ComposeSong, GameLoopMakesItsIntensitiesLayers) {
    if (!hasRecipe("game_loop")) GTEST_SKIP() << "no game_loop recipe in this build";
    Song s;
    ToolAnswer a;
    s.compose(R"({"recipe": "game_loop"})", a);
    ASSERT_TRUE(a.ok) << a.text;
    std::vector<std::string> names = s.trackNames();
    // The names with an intensity in brackets are the parts that differ between the intensities,
    // each on a track of its own beside the shared ones.
    for (const char* n : {"Pad", "Harp", "Melody", "Melody (Tension)", "Drums (Combat)"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n << " in " << a.text;
    JsonValue* layers = a.get("layers");
    ASSERT_NE(layers, nullptr) << a.text;
    // Stops here when there aren't three, because the lines below walk to the third entry without
    // checking for null.
    ASSERT_EQ(layers->count, 3u);
    EXPECT_EQ(text(at(layers->child, "name")), "Explore");
    EXPECT_EQ(text(at(layers->child->next->next, "name")), "Combat");
    EXPECT_NE(at(a.json, "loop"), nullptr);
    EXPECT_TRUE(s.doc.loop.enabled);
    EXPECT_TRUE(noteStarting(a, "one song, its intensities as layers (Explore, Tension, Combat)")) << a.text;
    // Echoing parts take their pans.
    EXPECT_EQ(s.named("Melody (Tension)")->pan, s.named("Melody")->pan);
    // One intensity alone: only its parts, no layers.
    Song t;
    ToolAnswer b;
    t.compose(R"({"recipe": "game_loop", "intensity": "tension"})", b);
    ASSERT_TRUE(b.ok) << b.text;
    std::vector<std::string> tension = t.trackNames();
    // Tension doesn't use the harp, so building it alone must not leave an empty track for it.
    EXPECT_EQ(std::find(tension.begin(), tension.end(), "Harp"), tension.end());
    EXPECT_EQ(std::find(tension.begin(), tension.end(), "Melody (Tension)"), tension.end());
    // Built alone, the tension melody needs no telling apart and is plainly called "Melody".
    EXPECT_NE(std::find(tension.begin(), tension.end(), "Melody"), tension.end());
    EXPECT_EQ(b.get("layers"), nullptr);
    // Checked in the document as well, since the answer could stay silent about layers that were
    // made.
    EXPECT_EQ(t.doc.layers.count, 0u);
}

// The loop is part of the one step: a validation, a failure after it and an
// undo all leave the song's loop as it was.
TEST(ComposeSong, TheLoopComesAndGoesWithTheStep) {
    if (!hasRecipe("game_loop")) GTEST_SKIP() << "no game_loop recipe in this build";
    struct Case {
        const char* args;
        bool ok;
        // The expected start of the error; null in the case that succeeds, where it isn't read.
        const char* errorHead;
    } cases[] = {
        {R"({"recipe": "game_loop", "validate_only": true})", true, nullptr},
        {R"({"recipe": "game_loop", "mix": {"template": "nowhere"}})", false, "mix: "},
    };
    for (const Case& c : cases) {
        Song s;
        // A copy by value, taken before the call, so it can't change along with the document.
        LoopRange before = s.doc.loop;
        ToolAnswer a;
        s.compose(c.args, a);
        EXPECT_EQ(a.ok, c.ok) << a.text;
        if (c.ok) {
            // Validation still reports the loop the song would have had, although the document's
            // own loop stays as it was.
            EXPECT_NE(at(a.json, "loop"), nullptr) << a.text;
            EXPECT_TRUE(a.hasNote("validated only: nothing was changed")) << a.text;
        } else {
            EXPECT_EQ(a.error().rfind(c.errorHead, 0), 0u) << a.text;
        }
        // Compares the whole loop range at once, so a moved border is caught as well as a loop
        // left switched on.
        EXPECT_EQ(std::memcmp(&s.doc.loop, &before, sizeof before), 0) << c.args;
        EXPECT_EQ(s.steps(), 0u) << c.args;
        EXPECT_EQ(s.doc.tracks.count, 0u) << c.args;
    }
    Song s;
    LoopRange before = s.doc.loop;
    ToolAnswer a;
    s.compose(R"({"recipe": "game_loop"})", a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(s.doc.loop.enabled);
    // Has to hold before the next line reads the first step on the stack.
    ASSERT_EQ(s.steps(), 1u);
    EXPECT_STREQ(s.editor.history.undoStack[0].label, "Compose a Song");
    ASSERT_TRUE(s.editor.history.undo(&s.doc));
    // An undo that brought back the tracks and markers alone would leave the loop running over an
    // empty song.
    EXPECT_EQ(std::memcmp(&s.doc.loop, &before, sizeof before), 0);
    EXPECT_EQ(s.doc.tracks.count, 0u);
}

TEST(ComposeSong, ALoopingRecipeWithoutTheLoopEndsOnItsFinalChord) {
    if (!hasRecipe("game_loop")) GTEST_SKIP() << "no game_loop recipe in this build";
    struct Case {
        const char* args;
        const char* last;
    } cases[] = {
        {R"({"recipe": "game_loop", "loop": false, "final": "i"})", "Am"},
        {R"({"recipe": "game_loop", "loop": false, "final": "i", "picardy": true})", "A"},
    };
    for (const Case& c : cases) {
        Song s;
        ToolAnswer a;
        s.compose(c.args, a);
        ASSERT_TRUE(a.ok) << a.text;
        // With "loop" false the answer has no loop entry, and the ending block takes over telling
        // how the song closes.
        EXPECT_EQ(at(a.json, "loop"), nullptr);
        EXPECT_FALSE(s.doc.loop.enabled);
        std::string line = text(at(at(a.json, "ending"), "last_chord"));
        EXPECT_NE(line.find(std::string("\xE2\x86\x92 ") + c.last + " (it doesn't loop: it ends on its tonic)"),
                  std::string::npos)
            << line;
        // Index 15 is the sixteenth bar, so the answer's sentence is checked against the chord
        // that really sounds there.
        EXPECT_EQ(chordAtBar(s.doc, 15), c.last);
    }
}

TEST(ComposeSong, ASongWithTracksIsValidatedOnOneOfItsOwn) {
    Song s;
    u32 drums = 0, inst = 0;
    addDrumTrack(s.editor, "Kit", kKitStandard, &drums);
    // The clip is what makes this track count: at the end of the test, a track with none is
    // cleared away instead.
    addClip(s.editor, trackVoice(s.doc, drums, 0), 0, s.doc.meter.barStart(2), &inst);
    // Drops the steps that made the drum track, so the count of 0 below speaks for the two compose
    // calls.
    s.editor.history.clear();
    u64 hash = s.doc.hash();
    ToolAnswer a;
    s.compose(std::string(kOwnSpec) + "}", a);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(),
              "compose_song makes a new song, and this one has tracks (\"Kit\"…): add to it with add_part and "
              "write_part instead (validate_only checks a spec on any song)");
    ToolAnswer v;
    s.compose(std::string(kOwnSpec) + R"(, "validate_only": true})", v);
    EXPECT_TRUE(v.ok) << v.text;
    // The answer describes the parts as built, though they were built on another song and not on
    // this one.
    EXPECT_NE(at(v.json, "parts"), nullptr);
    EXPECT_TRUE(v.hasNote("validated only, on a new song of its own: this one (with tracks: \"Kit\"…) is untouched. "
                          "To build it, open a new song; to add to this one, add_part and write_part"))
        << v.text;
    // The usual validation note isn't given as well; the longer one naming the existing track
    // takes its place.
    EXPECT_FALSE(noteStarting(v, "validated only: nothing"));
    // Compared after both calls, so it covers the refusal and the validation together.
    EXPECT_EQ(s.doc.hash(), hash);
    EXPECT_EQ(s.steps(), 0u);
    // Empty tracks of a template make way.
    Song t;
    u32 empty = 0;
    addKeysTrack(t.editor, "Empty", 0, 21, 108, &empty);
    ToolAnswer b;
    t.compose(std::string(kOwnSpec) + "}", b);
    ASSERT_TRUE(b.ok) << b.text;
    EXPECT_TRUE(b.hasNote("the template's empty track \"Empty\" made way for the song's parts")) << b.text;
    // The empty track is really gone from the document, as the note says.
    EXPECT_EQ(t.named("Empty"), nullptr);
}

TEST(ComposeSong, AFormOfItsOwnLeavesTheRecipesOtherSectionsOut) {
    Song s;
    ToolAnswer a;
    s.compose(R"({"recipe": "funk", "form": [{"name": "Intro", "bars": 4}, {"name": "Verse", "bars": 8},)"
              R"( {"name": "Outro", "bars": 4}]})",
              a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(a.hasNote("the recipe's chords for Chorus, Bridge are left out: the form asked for has no such "
                          "section"))
        << a.text;
    EXPECT_TRUE(a.hasNote("the recipe's parts are fitted to the form asked: what they play in Chorus, Bridge is "
                          "left out"))
        << a.text;
    EXPECT_TRUE(a.hasNote("the recipe's variations for Chorus#3 are left out: the form asked for has no such "
                          "section"))
        << a.text;
    // The recipe's variation was for Chorus#3 alone, so once it is dropped the answer has no vary
    // block at all.
    EXPECT_EQ(at(a.json, "vary"), nullptr);
    // The hook plays only in the chorus: nothing of it is left.
    EXPECT_EQ(s.named("Hook"), nullptr);
    // Keys plays in sections this form does have, so it stays even though some of its music is
    // left out.
    EXPECT_NE(s.named("Keys"), nullptr);
    // The Hook is the one that disappears completely; the four other parts keep something to play.
    EXPECT_EQ(s.trackNames().size(), 4u);
}

TEST(ComposeSong, AFailingStepLeavesNothingAndSaysWhere) {
    struct Case {
        const char* args;
        // The start of the error is compared. It names the step and the entry, counted from 0:
        // "parts[2]" is the third part.
        const char* head;
    } cases[] = {
        {R"({"form": [{"name": "A", "bars": 2}], "parts": [{"role": "bass"}, {"role": "keys"},)"
         R"( {"role": "lead", "instrument": "kazoo"}]})",
         "parts[2]: instrument: \"kazoo\" isn't one Kivo makes"},
        {R"({"form": [{"name": "A", "bars": 2}], "parts": [{"role": "keys", "written": [{"section": "A",)"
         R"( "text": "| q C9 |"}]}]})",
         "parts[0]: written[0]: "},
        {R"({"form": [{"name": "A", "bars": 0}], "parts": [{"role": "bass"}]})", "form: sections[0].bars"},
        {R"({"form": [{"name": "A", "bars": 2}], "chords": {"B": "| C |"}, "parts": [{"role": "bass"}]})",
         "chords: "},
        {R"({"form": [{"name": "A", "bars": 2}], "parts": [{"role": "bass"}], "more_parts": [{"role": "x"}]})",
         "more_parts[0]: role: "},
        {R"({"form": [{"name": "A", "bars": 2}], "parts": [{"role": "bass"}], "vary": [{"track": "Nobody",)"
         R"( "section": "A", "how": "busier"}]})",
         "vary[0]: "},
        {R"({"form": [{"name": "A", "bars": 2}], "parts": [{"role": "bass"}], "final": "Q"})", "final: "},
        {R"({"form": [{"name": "A", "bars": 2}], "parts": [{"role": "bass"}], "layers": [{"name": "X"}]})",
         "layers: "},
    };
    for (const Case& c : cases) {
        Song s;
        u64 hash = s.doc.hash();
        ToolAnswer a;
        s.compose(c.args, a);
        EXPECT_FALSE(a.ok) << c.args;
        EXPECT_EQ(a.error().rfind(c.head, 0), 0u) << a.text;
        // Several cases fail late, after the form or earlier parts could be made. An equal hash
        // shows that all of it was taken back.
        EXPECT_EQ(s.doc.hash(), hash) << c.args;
        EXPECT_EQ(s.doc.tracks.count, 0u) << c.args;
        EXPECT_EQ(s.doc.markers.count, 0u) << c.args;
        // The failed attempt must not leave an empty or half-filled entry on the undo stack
        // either.
        EXPECT_EQ(s.steps(), 0u) << c.args;
    }
}

TEST(ComposeSong, TwoVariationsAnswerUnderVaryAndVaryMore) {
    Song s;
    ToolAnswer a;
    s.compose(R"({"form": [{"name": "A", "bars": 2}, {"name": "B", "bars": 2}], "chords": {"all": "| C | G |"},)"
              R"( "parts": [{"role": "drums", "smart": {"style": "Rock"}}], "vary": [{"track": "Drums",)"
              R"( "section": "A", "how": "sparser"}, {"track": "Drums", "section": "B", "how": "busier"}],)"
              R"( "song_chart": "| Am | F |", "chart_bar": 3})",
              a);
    ASSERT_TRUE(a.ok) << a.text;
    // Searched in the raw text with the quotes, so "vary" isn't found by way of "vary_more".
    EXPECT_NE(a.text.find("\"vary\""), std::string::npos);
    EXPECT_NE(a.text.find("\"vary_more\""), std::string::npos);
    EXPECT_NE(at(a.json, "song_chart"), nullptr);
    // The "all" chart gives both sections C and G; bar 0 is in front of the song chart and keeps
    // its C.
    EXPECT_EQ(chordAtBar(s.doc, 0), "C");
    // chart_bar counts from 1, so bar 3 is index 2, the start of section B, where the song chart
    // writes over the C.
    EXPECT_EQ(chordAtBar(s.doc, 2), "Am");
}

// Specs no person writes: too many parts, texts of a mebibyte, deep nesting.
// Each fails with a sentence, the song untouched.
TEST(ComposeSong, HostileSpecsFailClearly) {
    // 1 << 20 is 1,048,576 characters, used below as a key, as a value and as a recipe's name.
    const std::string mib(1 << 20, 'x');
    std::string parts = "[";
    // 49 parts, one more than the limit of 48.
    for (int i = 0; i < 49; ++i) parts += std::string(i ? ", " : "") + R"({"role": "pad"})";
    parts += "]";
    std::string deep;
    // 200 lists inside one another, closed again below, so the text is valid JSON and is turned
    // down for what it holds.
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    std::string chart;
    while (chart.size() < (1u << 20)) chart += "| C ";
    const std::string form = R"("form": [{"name": "A", "bars": 2}])";
    struct Case {
        std::string args;
        // A name that is too long comes back cut to 63 characters, which is why these starts use a
        // piece of the big string.
        std::string head;
    } cases[] = {
        {"{" + form + R"(, "parts": )" + parts + "}", "parts: 49 parts and more_parts, at most 48"},
        {"{\"" + mib + "\": 1, " + form + R"(, "parts": [{}]})", "\"" + mib.substr(0, 63) + "\" isn't part"},
        {R"({"key": ")" + mib + "\", " + form + R"(, "parts": [{}]})", "key: a key's name"},
        {"{" + form + R"(, "parts": [{"role": "pad"}], "song_chart": ")" + chart + "\"}", "song_chart: "},
        {"{" + form + R"(, "parts": [{"role": "pad", "sound": )" + deep + "}]}", "parts[0]: "},
        {R"({"recipe": ")" + mib + "\"}", "recipe: no recipe \"" + mib.substr(0, 63) + "\" (song_recipe"},
        {"{\"parts\": " + deep + deep.substr(0, 100) + "}", "the arguments aren't a JSON object"},
    };
    // The last case adds 100 opening brackets that are never closed, so it fails as JSON before
    // any check of the spec.
    for (const Case& c : cases) {
        Song s;
        u64 hash = s.doc.hash();
        ToolAnswer a;
        s.compose(c.args, a);
        // Failure messages print a short piece of the arguments, or one failed case would print
        // the whole mebibyte.
        EXPECT_FALSE(a.ok) << c.args.substr(0, 200);
        EXPECT_EQ(a.error().rfind(c.head, 0), 0u) << a.text.substr(0, 2000);
        // Keeps the answer small however large the input was, so a long argument can't be echoed
        // back in full.
        EXPECT_LT(a.text.size(), 40000u);
        EXPECT_EQ(s.doc.hash(), hash);
    }
}

TEST(ComposeSong, SectionsInAForm) {
    Arena arena;
    arena.init(nullptr, 4096);
    const char form[] = R"([{"name": "Verse"}, {"name": "Chorus"}, {"name": "verse"}])";
    // sizeof counts the closing zero of the string, so one is taken off to pass the text alone.
    JsonValue* f = jsonParse(form, sizeof form - 1, &arena);
    // Names match whatever their case, so "Verse" and "verse" are occurrences 1 and 2: "VERSE#2"
    // is in the form and "Verse#3" isn't. Occurrences count from 1, which leaves "Chorus#0" out,
    // and a selection without a name matches nothing.
    struct Case {
        const char* selection;
        bool in;
    } cases[] = {
        {"all", true},     {"Verse", true},     {"VERSE#2", true}, {"Verse#3", false}, {"Chorus#1", true},
        {"Bridge", false}, {"Chorus#0", false}, {"", false},       {"#", false},
    };
    for (const Case& c : cases) EXPECT_EQ(sectionInForm(f, c.selection), c.in) << c.selection;
    const char chords[] = R"({"major": {"Verse": "| I |", "Bridge": "| IV |"}, "Chorus#2": "| V |", "Solo": "| V |"})";
    JsonValue* c = jsonParse(chords, sizeof chords - 1, &arena);
    LeftOut left{};
    // The chords can mix versions and sections at the top level. "major" is looked into and loses
    // its Bridge, while Solo is dropped where it stands.
    JsonValue* fitted = chordsForForm(arena, c, f, &left);
    Array<char> out;
    out.init(nullptr);
    jsonValueText(out, fitted);
    EXPECT_EQ(std::string(textCStr(out)), R"({"major":{"Verse":"| I |"},"Chorus#2":"| V |"})");
    // The names left out are gathered in the order they are met, for the note in the answer.
    EXPECT_STREQ(left.text, "Bridge, Solo");
    const char part[] = R"({"name": "Bass", "smart": {"style": "Funk"}, "sections": ["Bridge", "Verse#2"],)"
                        R"( "written": [{"section": "Solo", "text": "x"}, {"section": "Verse", "repeat_in": ["Chorus#2"]}]})";
    JsonValue* p = jsonParse(part, sizeof part - 1, &arena);
    // jsonValueText adds to the buffer, so the chords' text must be cleared first.
    out.clear();
    jsonValueText(out, partsForForm(arena, p, f, &left));
    EXPECT_EQ(std::string(textCStr(out)),
              R"({"name":"Bass","smart":{"style":"Funk"},"sections":["Verse#2"],"written":[{"section":"Verse"}]})");
    // The same LeftOut is passed on, so the names add up over the calls. Bridge and Solo are met
    // again in the part but stay listed once; Chorus#2 is new.
    EXPECT_STREQ(left.text, "Bridge, Solo, Chorus#2");
    const char gone[] = R"({"name": "Hook", "smart": {"style": "Funk"}, "sections": "Bridge"})";
    // Bridge was the part's only section. With nothing left to play the result is null, telling
    // the caller to drop the part.
    EXPECT_EQ(partsForForm(arena, jsonParse(gone, sizeof gone - 1, &arena), f, &left), nullptr);
    out.release();
    // The parsed and fitted values live in the arena, so it goes last, after their final use.
    arena.destroy();
}

TEST(ComposeSong, CheckPartsCountsNotesOutOfRange) {
    test::EmptySong s;
    u32 keys = 0, inst = 0;
    // The track's range is 60 to 96, which decides the counts below.
    addKeysTrack(s.editor, "Flute", 73, 60, 96, &keys);
    addClip(s.editor, trackVoice(s.doc, keys, 0), 0, s.doc.meter.barStart(1), &inst);
    const ClipInstance* placed = s.doc.instance(inst);
    ASSERT_NE(placed, nullptr);
    Handle h{};
    // 40 is under the range, 72 inside and 110 over it, so one note falls to each side. addKeyNote
    // puts them in all the same, which leaves the finding to the check.
    for (int pitch : {40, 72, 110}) addKeyNote(s.editor, placed->contentId, 0, 240, pitch, 90, &h);
    Array<char> out;
    out.init(nullptr);
    EXPECT_FALSE(composeCheckParts(s.doc, &out));
    EXPECT_EQ(std::string(textCStr(out)), "Flute: 2 of 3 notes out of its range (1 under, 1 over)\n");
    out.release();
    test::EmptySong empty;
    Array<char> none;
    none.init(nullptr);
    // Without tracks there is nothing to find fault with: the check passes and writes no text.
    EXPECT_TRUE(composeCheckParts(empty.doc, &none));
    EXPECT_EQ(none.count, 0u);
    none.release();
}

// Every recipe builds on a new song in its own key and in one other mode: its
// other set, else a mode it has a set for.
TEST(ComposeSong, EveryRecipeBuildsInItsKeyAndAnotherMode) {
    // Frees the arena on each way out of the test; an ASSERT in the loop returns early and would
    // skip a plain call at the end.
    struct Arenas {
        Arena arena{};
        Arenas() { arena.init(nullptr, 64 * 1024); }
        ~Arenas() { arena.destroy(); }
    } held;
    u32 unwritten = 0;
    for (u32 i = 0; i < composeRecipeCount(); ++i) {
        const char* json = composeRecipeJson(i);
        JsonValue* recipe = jsonParse(json, std::strlen(json), &held.arena);
        ASSERT_NE(recipe, nullptr) << composeRecipeId(i);
        // A recipe without a form can't be built yet. It is counted and passed over instead of
        // failing the test.
        if (!member(recipe, "form")) {
            ++unwritten;
            continue;
        }
        std::string key = text(member(recipe, "key"));
        // A key ending in "m" is minor, so "Em" gives the tonic "E", while "A" is major and is its
        // own tonic.
        bool minor = !key.empty() && key.back() == 'm';
        std::string tonic = minor ? key.substr(0, key.size() - 1) : key;
        JsonValue* chords = member(recipe, "chords");
        std::string other;
        // A minor recipe with major charts is asked again on its bare tonic, "E" for "Em"; a major
        // one gets an "m" added.
        if (member(chords, minor ? "major" : "minor"))
            other = std::string(R"("key": ")") + (minor ? tonic : tonic + "m") + "\"";
        JsonValue* modes = member(recipe, "modes");
        // Used when there is no opposite set. It takes the first listed mode that has charts,
        // passing over major and minor because a key asks for those, and stops once one is found.
        for (JsonValue* m = modes ? modes->child : nullptr; m && other.empty(); m = m->next)
            if (member(chords, m->key) && std::strcmp(m->key, "major") && std::strcmp(m->key, "minor"))
                other = std::string(R"("mode": ")") + m->key + "\"";
        // Each recipe with a form must offer a second mode, so one added with a single set of
        // charts fails here by name.
        EXPECT_FALSE(other.empty()) << composeRecipeId(i) << " has one mode only";
        for (const std::string& extra : {std::string(), other}) {
            if (&extra != &other || !other.empty()) {
                // Built on a new song each time, since compose_song refuses a song that already
                // has parts.
                Song s;
                ToolAnswer a;
                std::string args = std::string(R"({"recipe": ")") + composeRecipeId(i) + "\"" +
                                   (extra.empty() ? "" : ", " + extra) + "}";
                s.compose(args, a);
                EXPECT_TRUE(a.ok) << args << "\n" << a.text;
                EXPECT_TRUE(test::partsFit(a)) << args << "\n" << a.text;
            }
        }
    }
    // Printed without failing, so the run still shows how many recipes the loop passed over.
    if (unwritten) std::printf("%u recipes have no form yet: not built here\n", unwritten);
}

}  // namespace
}  // namespace vx::compose
