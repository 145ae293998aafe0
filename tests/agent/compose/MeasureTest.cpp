// The measure tool and the offline render behind it, on a song built with
// set_form, set_chords, add_part and write_part: the refusals, the length
// limit, which tracks are measured, layers, the SoundFont notes, the time
// budget through a fake clock, and an engine that cannot be made.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/agent/compose/Measure.h"
#include "core/agent/compose/Recipes.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/session/MeasureBank.h"
#include "core/audio/dsp/Loudness.h"
#include "core/audio/engine/Engine.h"
#include "core/audio/engine/NoteShaping.h"
#include "core/audio/instruments/TsfBank.h"
#include "core/base/Allocator.h"
#include "tests/agent/compose/FormSong.h"
#include "tests/support/TestSupport.h"

namespace vx::compose {
namespace {

// Runs the measure tool on songs built through the agent's own tools and reads levels, notes and
// refusals out of its JSON answer. Some tests go beneath it to renderPart, measureStem and
// levelField, and one holds the tool's figures against separate solo renders. The SoundFont bank
// and the clock are shared by the whole process, so a test that installs one sets it back to null
// when it is done. The tests that need real piano sound load the SoundFont at this path and are
// skipped when it cannot be read.
constexpr const char* kFluid = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// Verse, Chorus, Verse, Chorus, Outro (20 bars at 120 bpm, 40 s) with Smart
// drums and bass, a written lead and a piano that plays the SoundFont.
struct MeasureSong : test::FormSong {
    // The order of the add_part calls decides the track labels: Piano is added fourth, which is
    // why a note further down calls it t4. The history is cleared at the end so that tests can
    // count undo steps from zero.
    MeasureSong() {
        bool ok = false;
        call("add_part", R"({"role": "drums", "smart": {"style": "Rock"}})", &ok);
        EXPECT_TRUE(ok);
        call("add_part", R"({"role": "bass", "smart": {"style": "Rock"}})", &ok);
        EXPECT_TRUE(ok);
        call("add_part", R"({"role": "lead", "name": "Lead"})", &ok);
        EXPECT_TRUE(ok);
        std::string line;
        // One bar of four quarter notes on each pass, so the lead has notes in bars 1 to 8 only.
        for (int i = 0; i < 8; ++i) line += "| q E4 G4 A4 B4 ";
        std::string a = call("write_part", R"({"track": "Lead", "bar": 1, "text": ")" + line + R"(|"})", &ok);
        EXPECT_TRUE(ok) << a;
        call("add_part", R"({"role": "keys", "instrument": "piano", "name": "Piano", "smart": {"style": "Rock"}})", &ok);
        EXPECT_TRUE(ok);
        editor.history.clear();
    }
    // Changes a copy of the track's row and writes it back as an undo step of its own, which a
    // test that counts steps has to allow for. The name must be that of a track in the song, as
    // the result of the lookup is used directly.
    void setFlag(const char* name, u8 flag, bool on) {
        Track t = *named(name);
        t.flags = u8(on ? t.flags | flag : t.flags & ~flag);
        editor.history.begin("flag");
        editor.history.writeRow(&doc, 1, t.id, &t);
        editor.history.commit();
    }
};

void answer(Editor& editor, const std::string& args, test::ToolAnswer& a) { test::callTool(editor, "measure", args, a); }

// Finds the first entry whose label contains the text, or null when there is no track list or no
// match. Labels look like t4 "Piano", so callers pass the name with its quotes and cannot hit part
// of a longer name.
JsonValue* trackEntry(test::ToolAnswer& a, const char* label) {
    for (JsonValue* t = a.get("tracks") ? a.get("tracks")->child : nullptr; t; t = t->next)
        if (std::strstr(member(t, "track")->string, label)) return t;
    return nullptr;
}
// A level is either a number or the word "silent", so the kind is checked before the string is
// read. A missing field counts as not silent.
bool isSilent(JsonValue* v) { return v && v->kind == kJsonString && std::strcmp(v->string, "silent") == 0; }

TEST(Measure, RefusalsComeBeforeAnyRendering) {
    // The song is 20 bars long, so "60-" is a proper range that holds nothing, while "5-4" runs
    // backwards and is refused for its form.
    struct Case {
        bool empty;
        const char* args;
        const char* error;
    } cases[] = {
        {true, "{}", "nothing to measure there: the song plays nothing yet"},
        {false, R"({"bars": "5-4"})", "bars: \"13-20\", \"13\" or \"13-\" (to the end)"},
        {false, R"({"bars": "x"})", "bars: \"13-20\", \"13\" or \"13-\" (to the end)"},
        {false, R"({"bars": "60-"})", "nothing to measure there: the song plays nothing in those bars"},
        {false, R"({"layer": "all"})", "layer: this song has no layers (set_layers makes them)"},
        {false, R"({"layer": "Boss"})", "layer: this song has no layers (set_layers makes them)"},
        {false, R"({"track": "Tuba"})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        test::FormSong empty(false);
        MeasureSong* full = c.empty ? nullptr : new MeasureSong;
        test::ToolAnswer a;
        answer(full ? full->editor : empty.editor, c.args, a);
        EXPECT_FALSE(a.ok);
        // The wording is compared only where a case gives one; the failure itself is checked for
        // each.
        if (c.error[0]) { EXPECT_EQ(a.error(), c.error) << a.text; }
        EXPECT_EQ(a.get("mix"), nullptr);
        delete full;
    }
}

TEST(Measure, TheMixAndEachPlayingTrack) {
    // Made before the inner block and asked after it, so the song and the answers are gone by the
    // time leaks are counted.
    test::LiveCheck live;
    {
        // With no bank the piano has nothing to play through, which the checks for "silent" below
        // rely on.
        agentSetMeasureBank(nullptr);
        MeasureSong song;
        song.setFlag("Lead", kTrackMuted, true);
        test::ToolAnswer a;
        answer(song.editor, R"({"bars": "1-2"})", a);
        ASSERT_TRUE(a.ok) << a.text;
        // Two bars of four beats at 120 bpm last 8 x 0.5 = 4 seconds.
        EXPECT_STREQ(a.get("measured")->string, "bars 1-2 (0:00.0 to 0:04.0)");
        JsonValue* mix = a.get("mix");
        ASSERT_NE(mix, nullptr);
        EXPECT_EQ(member(mix, "lufs")->kind, kJsonNumber) << a.text;
        EXPECT_EQ(member(member(mix, "bands_db"), "16k") != nullptr, true);
        EXPECT_EQ(a.get("layers"), nullptr);
        EXPECT_NE(trackEntry(a, "\"Drums\""), nullptr) << a.text;
        EXPECT_NE(trackEntry(a, "\"Bass\""), nullptr);
        EXPECT_EQ(trackEntry(a, "\"Lead\""), nullptr) << "muted: not listed";
        JsonValue* piano = trackEntry(a, "\"Piano\"");
        ASSERT_NE(piano, nullptr);
        // The piano is still listed, because it has notes to play, and its level fields are
        // present and say "silent" rather than being left out.
        for (const char* key : {"lufs", "short_term_max_lufs", "true_peak_dbtp", "crest_db"})
            EXPECT_TRUE(isSilent(member(piano, key))) << key;
        for (JsonValue* b = member(piano, "bands_db")->child; b; b = b->next) EXPECT_TRUE(isSilent(b));
        EXPECT_TRUE(a.hasNote("t4 \"Piano\" plays the SoundFont, not loaded here: measured silent")) << a.text;
        EXPECT_NE(a.get("read"), nullptr);

        test::ToolAnswer named;
        answer(song.editor, R"({"bars": "1", "track": "Lead"})", named);
        ASSERT_TRUE(named.ok) << named.text;
        ASSERT_NE(named.get("tracks")->child, nullptr);
        EXPECT_EQ(named.get("tracks")->child->next, nullptr);
        EXPECT_NE(trackEntry(named, "\"Lead\""), nullptr) << "named: measured although muted";

        test::ToolAnswer master;
        // Naming the master asks for the mix alone: the track list is there but empty.
        answer(song.editor, R"({"bars": "1", "track": "Master"})", master);
        ASSERT_TRUE(master.ok);
        EXPECT_EQ(master.get("tracks")->child, nullptr);
        EXPECT_EQ(master.get("layers"), nullptr);
        // Three measurements have run by now, and none of them added an undo step.
        EXPECT_EQ(song.editor.history.undoStack.count, 1u) << "only the test's own flag edit";
    }
    live.expectNoLeak();
}

TEST(Measure, ALongSongIsCutAtThreeMinutes) {
    test::FormSong song(false);
    test::ToolAnswer form;
    // At 2 seconds a bar these 120 bars last 240 seconds. The limit of 180 seconds falls at the
    // end of bar 90, which is the range the answer has to report.
    test::callTool(song.editor, "set_form", R"({"key": "C", "sections": [{"name": "A", "bars": 60}, {"name": "B", "bars": 60}]})", form);
    ASSERT_TRUE(form.ok) << form.text;
    bool ok = false;
    song.call("add_part", R"({"role": "bass", "smart": {"style": "Rock"}})", &ok);
    ASSERT_TRUE(ok);
    test::ToolAnswer a;
    answer(song.editor, R"({"track": "mix"})", a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(a.hasNote("measured the first 180 seconds of the 240 asked (bars narrows it)")) << a.text;
    EXPECT_STREQ(a.get("measured")->string, "bars 1-90 (0:00.0 to 3:00.0)");
}

TEST(Measure, LayersEachAndTheQuieterOne) {
    MeasureSong song;
    test::ToolAnswer set;
    // Drop plays the bass at a gain of 0.1, which is 20 dB down, and has no drums. It must
    // therefore come out well below Drive, and the check further down asks for more than 10 LU.
    test::callTool(song.editor, "set_layers",
                   R"({"layers": [{"name": "Calm", "tracks": ["Bass"]}, {"name": "Drive", "tracks": ["Bass", "Drums"]},
                                  {"name": "Drop", "tracks": [{"track": "Bass", "gain": 0.1}]}]})",
                   set);
    ASSERT_TRUE(set.ok) << set.text;
    test::ToolAnswer a;
    answer(song.editor, R"({"bars": "1-2", "layer": "all"})", a);
    ASSERT_TRUE(a.ok) << a.text;
    JsonValue* layers = a.get("layers");
    ASSERT_NE(layers, nullptr);
    ASSERT_EQ(layers->count, 3u);
    // The first layer has none before it to be compared with, so the field is left out rather than
    // set to 0.
    EXPECT_EQ(member(layers->child, "louder_than_the_one_before_lu"), nullptr);
    JsonValue* drive = layers->child->next;
    ASSERT_NE(member(drive, "louder_than_the_one_before_lu"), nullptr) << a.text;
    EXPECT_GT(member(drive, "louder_than_the_one_before_lu")->number, 0);
    JsonValue* drop = drive->next;
    ASSERT_NE(member(drop, "louder_than_the_one_before_lu"), nullptr);
    EXPECT_LT(member(drop, "louder_than_the_one_before_lu")->number, -10);
    bool quieter = false;
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the note begins that way. The rest holds a measured figure and is not compared.
    for (u32 i = 0; i < 24; ++i) quieter = quieter || a.note(i).rfind("layer \"Drop\" is ", 0) == 0;
    EXPECT_TRUE(quieter) << a.text;
    EXPECT_TRUE(a.hasNote("\"mix\" is every track at once (no layer): what plays until one is chosen"));

    test::ToolAnswer one;
    answer(song.editor, R"({"bars": "1", "layer": "Calm"})", one);
    ASSERT_TRUE(one.ok) << one.text;
    EXPECT_STREQ(one.get("layer")->string, "Calm");
    // For a single layer the answer names it under "layer" and leaves out the "layers" list.
    EXPECT_EQ(one.get("layers"), nullptr);
    ASSERT_NE(one.get("tracks")->child, nullptr);
    EXPECT_EQ(one.get("tracks")->child->next, nullptr) << "only the layer's bass";
}

// Both values outlive a test, so each test sets them before it installs the clock. A reading adds
// the step first and then returns, so the first one after a reset gives the step and not 0.
double gFakeNow = 0;
double gFakeStep = 1;
// A clock that moves on at every reading: renders read it every few blocks.
double fakeClock() { return gFakeNow += gFakeStep; }

TEST(Measure, TracksPastTheTimeBudgetAreNotMeasured) {
    MeasureSong song;
    gFakeNow = 0;
    gFakeStep = 1;
    setComposeClockForTest(fakeClock);
    test::ToolAnswer a;
    answer(song.editor, R"({"bars": "1"})", a);
    // The real clock comes back before the first ASSERT, which could leave the test early and hand
    // the fake one to the tests after it.
    setComposeClockForTest(nullptr);
    ASSERT_TRUE(a.ok) << a.text;
    JsonValue* tracks = a.get("tracks");
    // Tracks that ran out of time stay in the list: four entries, of which one is measured and
    // three are marked, as the note below counts them.
    ASSERT_EQ(tracks->count, 4u);
    EXPECT_NE(member(tracks->child, "lufs"), nullptr) << "within the budget: measured";
    EXPECT_STREQ(member(tracks->child->next, "not_measured")->string, "the time budget: ask for it with \"track\"")
        << "overtaken by the clock while it rendered";
    EXPECT_TRUE(a.hasNote("3 tracks not measured (the time budget; marked \"not_measured\"): ask for each with \"track\""))
        << a.text;
}

// A mix that takes more than half the budget is measured as far as it got,
// and the call says so; the tracks then measure that stretch or are left out.
TEST(Measure, AMixPastHalfTheBudgetIsMeasuredAsFarAsItGot) {
    MeasureSong song;
    gFakeNow = 0;
    // With 20 seconds passing at each reading, a few readings are enough to use up the mix's share
    // of the budget, and none of the four tracks gets measured after it.
    gFakeStep = 20;
    setComposeClockForTest(fakeClock);
    test::ToolAnswer a;
    answer(song.editor, R"({"bars": "1"})", a);
    setComposeClockForTest(nullptr);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_NE(member(a.get("mix"), "lufs"), nullptr) << a.text;
    bool said = false;
    // Only the beginning is compared, since the length that follows depends on how far the render
    // got.
    for (u32 i = 0; i < 24; ++i) said = said || a.note(i).rfind("the time budget let the mix be measured over its first ", 0) == 0;
    EXPECT_TRUE(said) << a.text;
    EXPECT_TRUE(a.hasNote("4 tracks not measured (the time budget; marked \"not_measured\"): ask for each with \"track\""))
        << a.text;
}

// The default heap, refusing any block the size of an engine.
void* refuseEngines(void*, u64 size, u64 align) {
    // An engine is recognised by its size alone. Other requests go to the default allocator with
    // that allocator's own context, so the one passed in is ignored.
    if (size == sizeof(Engine)) return nullptr;
    return defaultAllocator()->alloc(defaultAllocator()->ctx, size, align);
}
// Blocks go back to the heap that refuseEngines took them from, so memory taken during the swap
// below can still be freed once the default allocator is in place again.
void giveBack(void*, void* p, u64 size) { defaultAllocator()->free(defaultAllocator()->ctx, p, size); }

TEST(Measure, AnEngineThatCannotBeMadeIsNotMeasuredNeverAnEarlierRendering) {
    MeasureSong song;
    Allocator refusing{refuseEngines, giveBack, nullptr};
    Array<float> kept;
    kept.init(nullptr);
    // One sample is put in beforehand, so a failed render that cleared or filled the array would
    // show in the count.
    kept.push(0.5f);
    // The document now points at a local that is destroyed before the song is. The default
    // allocator must be back by the end of the test, or the song would free its memory through a
    // dead object. That is also why it is put back ahead of the first ASSERT.
    song.doc.alloc = &refusing;
    EXPECT_FALSE(renderPart(song.doc, 0, 0, 1, &kept, 0));
    EXPECT_EQ(kept.count, 1u) << "untouched";
    // The 7 is a marker: if it is still there after the failed call, no loudness was written.
    double bands[10] = {}, lufs = 7;
    EXPECT_FALSE(measureStem(song.doc, song.named("Bass")->id, 0, 1, bands, &lufs));
    EXPECT_EQ(lufs, 7);
    test::ToolAnswer a;
    answer(song.editor, R"({"bars": "1"})", a);
    song.doc.alloc = nullptr;
    song.doc.alloc = defaultAllocator();
    kept.release();
    // The call as a whole succeeds even though nothing could be rendered; the failure is told
    // entry by entry and in one note.
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_NE(member(a.get("mix"), "not_measured"), nullptr) << a.text;
    EXPECT_EQ(member(a.get("mix"), "lufs"), nullptr);
    for (JsonValue* t = a.get("tracks")->child; t; t = t->next) {
        EXPECT_NE(member(t, "not_measured"), nullptr);
        EXPECT_EQ(member(t, "lufs"), nullptr);
    }
    // The mix and the four tracks make five.
    EXPECT_TRUE(a.hasNote("5 renderings not measured (no memory to render or meter; marked \"not_measured\"): ask "
                          "again for less (bars, track)"))
        << a.text;
}

TEST(Measure, WithTheGeneralMidiBankEveryTrackSounds) {
    if (access(kFluid, R_OK) != 0) GTEST_SKIP() << kFluid << " missing (scripts/deps --test)";
    TsfBank* bank = loadTsfBank(kFluid);
    ASSERT_NE(bank, nullptr);
    agentSetMeasureBank(bank);
    {
        MeasureSong song;
        double bands[10], lufs = 0;
        // Silence would come out as minus infinity, so a finite loudness shows that the piano
        // really sounded through the bank.
        ASSERT_TRUE(measureStem(song.doc, song.named("Piano")->id, 0, 4, bands, &lufs));
        EXPECT_TRUE(std::isfinite(lufs));
        test::ToolAnswer a;
        answer(song.editor, R"({"bars": "1-2"})", a);
        ASSERT_TRUE(a.ok) << a.text;
        JsonValue* piano = trackEntry(a, "\"Piano\"");
        ASSERT_NE(piano, nullptr);
        EXPECT_EQ(member(piano, "lufs")->kind, kJsonNumber) << a.text;
        for (u32 i = 0; i < 24; ++i) EXPECT_EQ(a.note(i).find("plays the SoundFont, not loaded"), std::string::npos);
    }
    // The song is gone by now. The shared pointer is cleared before the bank is released, so that
    // it does not go on pointing at freed memory.
    agentSetMeasureBank(nullptr);
    releaseTsfBank(bank);
}

// Every recipe's song, mixed as compose_song mixes it, reads at most -1 dBTP
// in measure's answer: four bars from the middle of the song (KIVO_BARS asks
// for others, "1-" for the whole song; KIVO_RECIPE for one recipe).
TEST(Measure, EveryRecipeHoldsItsTruePeakCeiling) {
    if (access(kFluid, R_OK) != 0) GTEST_SKIP() << kFluid << " missing (scripts/deps --test)";
    TsfBank* bank = loadTsfBank(kFluid);
    ASSERT_NE(bank, nullptr);
    agentSetMeasureBank(bank);
    for (u32 r = 0; r < kRecipeCount; ++r) {
        const char* id = composeRecipeId(r);
        SCOPED_TRACE(id);
        // Recipes that were not asked for are passed over before the costly part, composing and
        // rendering.
        if (const char* only = std::getenv("KIVO_RECIPE"); only && std::strcmp(only, id) != 0) continue;
        test::FormSong song(false);
        test::ToolAnswer composed;
        test::callTool(song.editor, "compose_song", std::string(R"({"recipe": ")") + id + "\"}", composed);
        ASSERT_TRUE(composed.ok) << composed.text;
        u32 middle = songBarCount(song.doc) / 2;
        // Both ends are included: a song of 40 bars gives "20-23". A song of one bar would have
        // its middle at 0, so the start is raised to 1.
        std::string bars = std::to_string(middle < 1 ? 1 : middle) + "-" + std::to_string(middle + 3);
        if (const char* asked = std::getenv("KIVO_BARS")) bars = asked;
        test::ToolAnswer a;
        answer(song.editor, R"({"bars": ")" + bars + R"(", "track": "mix"})", a);
        ASSERT_TRUE(a.ok) << a.text;
        JsonValue* peak = member(a.get("mix"), "true_peak_dbtp");
        ASSERT_NE(peak, nullptr) << a.text;
        // A silent mix would give a string here, and its number would mean nothing. Checking the
        // kind keeps silence from passing as a low peak.
        ASSERT_EQ(peak->kind, kJsonNumber) << a.text;
        // Printed whether or not the check passes, so a run shows how close each recipe comes to
        // the ceiling.
        std::printf("%-14s bars %-7s %5.1f dBTP\n", id, bars.c_str(), peak->number);
        EXPECT_LE(peak->number, -1.0) << a.text;
    }
    agentSetMeasureBank(nullptr);
    releaseTsfBank(bank);
}

// The figures of one rendering, exact where the answer rounds.
struct Exact {
    LoudnessReport loudness;
    double bands[kOctaveBandCount];
};

// Two answers' level fields (or nested band objects) hold the same values.
void expectSameFigures(JsonValue* got, JsonValue* want, const std::string& where) {
    ASSERT_NE(got, nullptr) << where;
    ASSERT_NE(want, nullptr) << where;
    // Walks the fields of the wanted answer only, so the other one may hold more, such as the
    // track's label. Kinds are compared first because a level can be a number or "silent", and
    // nested band objects are compared by the same function. Numbers must be equal without a
    // tolerance, as both sides were rounded and parsed alike.
    for (JsonValue* w = want->child; w; w = w->next) {
        JsonValue* g = member(got, w->key);
        ASSERT_NE(g, nullptr) << where << ": " << w->key;
        ASSERT_EQ(g->kind, w->kind) << where << ": " << w->key;
        if (w->kind == kJsonNumber) { EXPECT_EQ(g->number, w->number) << where << ": " << w->key; }
        if (w->kind == kJsonString) { EXPECT_STREQ(g->string, w->string) << where << ": " << w->key; }
        if (w->kind == kJsonObject) expectSameFigures(g, w, where + "." + w->key);
    }
}

// Each of measure's renderings is the song rendered on its own, start to end:
// the mix as renderPart plays every track, and each track as renderPart plays
// it alone, its insert chain and sends run afresh. A song whose dynamic EQ is
// keyed by another track's notes (the funk recipe: amps, a wah, sends to the
// room and the delay) and one with no key between tracks.
TEST(Measure, EachRenderingIsTheWholeSoloRender) {
    agentSetMeasureBank(nullptr);
    struct Case {
        const char* name;
        const char* recipe;  // null: the form song with its four parts
        bool keyed;
        const char* bars;
        u32 first, end;  // the bars' indexes from 0, the end's excluded
    } cases[] = {{"funk", R"({"recipe": "funk", "tempo": 120})", true, R"({"bars": "13-14"})", 12, 14},
                 {"rock parts", nullptr, false, R"({"bars": "1-2"})", 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only one of the two owners is filled, and song merely points at what it holds. Each
        // keeps the song under its own type, so it is destroyed as what it really is.
        std::unique_ptr<test::FormSong> composedSong;
        std::unique_ptr<MeasureSong> formSong;
        test::FormSong* song = nullptr;
        if (c.recipe) {
            composedSong = std::make_unique<test::FormSong>(false);
            song = composedSong.get();
            test::ToolAnswer composed;
            test::callTool(song->editor, "compose_song", c.recipe, composed);
            ASSERT_TRUE(composed.ok) << composed.text;
        } else {
            formSong = std::make_unique<MeasureSong>();
            song = formSong.get();
        }
        Document& doc = song->doc;
        bool keyed = false;
        for (const Track& t : doc.tracks) keyed = keyed || keysADuck(&doc, t.id);
        // Guards the premise of the case: if the funk recipe no longer had one track keying
        // another, the comparisons would still pass but would not cover that path.
        EXPECT_EQ(keyed, c.keyed);

        test::ToolAnswer a;
        answer(song->editor, c.bars, a);
        ASSERT_TRUE(a.ok) << a.text;
        double start = doc.playingTempo().secondsAt(f64(doc.meter.barStart(c.first)));
        // The tool takes bars, while renderPart takes a start and a length in seconds, so both
        // ends are converted through the playing tempo. Bars 1-2 of the form song become 0 and 4.
        double seconds = doc.playingTempo().secondsAt(f64(doc.meter.barStart(c.end))) - start;
        Arena arena;
        arena.init(nullptr, 1 << 14);
        Array<float> audio;
        audio.init(nullptr);
        // The whole rendering of `trackId` (0: the mix), metered as the answer
        // is and exactly.
        auto solo = [&](u32 trackId, Exact* exact) -> JsonValue* {
            // Each call renders into the same array, so the levels must be read from it before the
            // next call.
            EXPECT_TRUE(renderPart(doc, trackId, start, seconds, &audio, 0));
            JsonWriter w;
            w.init(nullptr);
            w.beginObject(true);
            // The levels are written as JSON and parsed back, so they go through the same rounding
            // as the tool's answer and can be compared exactly.
            EXPECT_TRUE(measured(w, audio, defaultAllocator()));
            w.endObject();
            // The text is copied into the arena with a closing zero, so it lives as long as the
            // values parsed from it, well past the writer's end.
            char* text = static_cast<char*>(arena.alloc(w.text.count + 1, 1));
            std::memcpy(text, w.text.items, w.text.count);
            text[w.text.count] = 0;
            JsonValue* v = jsonParse(text, w.text.count, &arena);
            w.destroy();
            // The samples are stereo pairs, so half the count is the number of frames.
            EXPECT_TRUE(measureLoudness(audio.items, audio.count / 2, kRenderRate, &exact->loudness, defaultAllocator()));
            octaveBands(audio.items, audio.count / 2, kRenderRate, exact->bands);
            return v;
        };
        Exact exact;
        expectSameFigures(a.get("mix"), solo(0, &exact), "mix");
        u32 tracks = 0;
        for (JsonValue* entry = a.get("tracks") ? a.get("tracks")->child : nullptr; entry; entry = entry->next) {
            const char* label = member(entry, "track")->string;
            const Track* track = nullptr;
            // The name is matched with its quotes around it. With two tracks of one name the later
            // would win, so this relies on the names being different.
            for (const Track& t : doc.tracks)
                if (std::strstr(label, (std::string("\"") + t.name + "\"").c_str())) track = &t;
            ASSERT_NE(track, nullptr) << label;
            // This must come before the measureStem checks, because solo also fills in the exact
            // figures they are compared with.
            expectSameFigures(entry, solo(track->id, &exact), label);
            // measureStem renders the same way and keeps the exact figures.
            double bands[kOctaveBandCount], lufs = 0;
            ASSERT_TRUE(measureStem(doc, track->id, start, seconds, bands, &lufs));
            // Compares the bits, so that even a difference too small to show in the rounded answer
            // is caught, and a silent track's minus infinity matches itself.
            EXPECT_EQ(std::memcmp(&lufs, &exact.loudness.integrated, sizeof lufs), 0) << label;
            EXPECT_EQ(std::memcmp(bands, exact.bands, sizeof bands), 0) << label;
            ++tracks;
        }
        // Without a lower limit the test would pass on an empty or missing track list, since the
        // loop would then compare nothing.
        EXPECT_GE(tracks, c.recipe ? 5u : 3u) << a.text;
        audio.release();
        arena.destroy();
    }
}

TEST(Measure, LevelFieldsRoundToOneDecimalOrSaySilent) {
    // -14.25 lies exactly halfway and becomes -14.2, while -14.26 goes to -14.3. A value that
    // rounds to zero is written as a bare 0. JSON has no way to write infinities or NaN as
    // numbers, so they become the word "silent".
    struct Case {
        double value;
        const char* json;
    } cases[] = {{-14.25, "-14.2"}, {-14.26, "-14.3"}, {0.04, "0"}, {-INFINITY, "\"silent\""},
                 {INFINITY, "\"silent\""}, {NAN, "\"silent\""}};
    for (const Case& c : cases) {
        JsonWriter w;
        w.init(nullptr);
        w.beginObject(true);
        levelField(w, "x", c.value);
        w.endObject();
        std::string text(w.text.items, w.text.count);
        EXPECT_EQ(text, std::string("{\"x\": ") + c.json + "}\n") << c.value;
        w.destroy();
    }
}

}  // namespace
}  // namespace vx::compose
