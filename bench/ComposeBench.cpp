// The compose tools' round trip through composeTool on a 200-bar, 8-track
// song: the call parsed, the tool looked up and run, the answer written. Each
// benchmark times calls one by one and reports the median and 99th percentile
// (p50_us, p99_us), against a 100 ms p99.
//
// Two paths stand for the frame itself: the refusal of a tool that is not
// built (a parse and an answer), and an editing row put behind the frame's
// test seam that adds a marker and then records an error, so that every call
// opens its history transaction, changes the song and rolls the change back.
// set_sound runs as itself. write_part writes a 64-bar part of 256 fretted
// notes over the first track's 64 one-bar clips; each call is undone,
// untimed, before the next, so every call meets the same song. The
// song-shaping tools run on the same song with a form of 25 sections: each
// benchmark alternates two calls that each change the song (the history is
// cleared outside the timing). The Smart tools run on that song with its
// chords and four tracks the Smart band plays over every section; each call
// is undone, untimed, before the next. song_recipe, which reads no song,
// runs on the same 200-bar song with words and by id.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchSongs.h"
#include "core/agent/compose/Compose.h"
#include "core/agent/compose/ComposeText.h"
#include "core/agent/compose/Recipes.h"

namespace vx::bench {
namespace {

bool notInstalled(void*, const char*) { return false; }
const ComposeDevice kDevice = {notInstalled, nullptr};

bool markThenRefuse(compose::Ctx& ctx, JsonValue*) {
    u32 id = 0;
    addMarker(*ctx.editor, 0, "Verse", 0, &id);
    ctx.error("form: refused after a change");
    return true;
}

// Times composeTool calls one by one on the 200-bar, 8-track song, the two
// `args` in turn. With `changes` every call must succeed, and its step is
// cleared after it; without, every call must leave the song as it was, or
// with `undoEach` be undone (untimed) after it.
void timeCalls(benchmark::State& state, const char* tool, const std::string (&args)[2], bool changes,
               bool undoEach = false) {
    Document doc{};
    doc.init(nullptr);
    Editor editor{};
    editor.init(&doc);
    addQuarterNoteBars(editor, 8, 200, [](u32, u32, u32, Handle) {});
    editor.history.clear();
    Array<char> out;
    out.init(nullptr);
    std::vector<double> micros;
    u32 turn = 0;
    for (auto _ : state) {
        const std::string& a = args[turn++ & 1];
        auto start = std::chrono::steady_clock::now();
        bool ok = composeTool(editor, kDevice, tool, a.data(), a.size(), &out);
        auto end = std::chrono::steady_clock::now();
        if (changes && !ok) {
            state.SkipWithError(out.items);
            break;
        }
        if (changes) editor.history.clear();
        double us = std::chrono::duration<double, std::micro>(end - start).count();
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);
        if (undoEach && !editor.undo()) state.SkipWithError("the call made no step to undo");
    }
    if (!changes && (doc.markers.count != 0 || editor.history.undoStack.count != 0))
        state.SkipWithError("the song changed");
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    out.release();
    editor.destroy();
    doc.destroy();
}

void roundTrip(benchmark::State& state, const char* tool, const char* args, bool undoEach = false) {
    const std::string both[2] = {args, args};
    timeCalls(state, tool, both, false, undoEach);
}

constexpr const char* kArgs =
    R"({"sections": [{"name": "Intro", "bars": 4}, {"name": "Verse", "bars": 16}, {"name": "Chorus", "bars": 8}],)"
    R"( "key": "Em", "title": "Form"})";

void BM_ComposeUnknownTool(benchmark::State& state) { roundTrip(state, "no_such_tool", kArgs); }

void BM_ComposeEditRolledBack(benchmark::State& state) {
    compose::setRowForTest("set_form", markThenRefuse);
    roundTrip(state, "set_form", kArgs);
    compose::setRowForTest("set_form", nullptr);
}

std::string sixtyFourBars() {
    std::string text;
    for (int bar = 0; bar < 64; ++bar) text += "| q E3 G3 A3 B3 ";
    return text + "|";
}

void BM_WritePart64Bars(benchmark::State& state) {
    static const std::string args = R"({"track": "t1", "bar": 1, "text": ")" + sixtyFourBars() + R"("})";
    roundTrip(state, "write_part", args.c_str(), true);
}

BENCHMARK(BM_WritePart64Bars)->UseManualTime()->Iterations(300);

// Reading a compose text grows with the text: the time per bar stays flat
// from 64 to 4096 bars.
void BM_ComposeTextPerBar(benchmark::State& state) {
    Document doc{};
    doc.init(nullptr);
    Editor editor{};
    editor.init(&doc);
    addQuarterNoteBars(editor, 1, 1, [](u32, u32, u32, Handle) {});
    std::string text;
    for (i64 bar = 0; bar < state.range(0); ++bar) text += "| q E3 G3 (A3 C4) B3 ";
    text += "|";
    compose::ParsedText parsed;
    parsed.init(nullptr);
    // A first reading outside the timing: a large text's first call also pays
    // for the fresh pages its event lists touch.
    compose::parseComposeText(doc, 0, 0, text.c_str(), &parsed);
    for (auto _ : state)
        if (!compose::parseComposeText(doc, 0, 0, text.c_str(), &parsed)) state.SkipWithError(parsed.error);
    state.counters["s_per_bar"] = benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    parsed.destroy();
    editor.destroy();
    doc.destroy();
}

BENCHMARK(BM_ComposeTextPerBar)->Arg(64)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096);

// set_sound on the song: two sounds in turn on one track (an amp preset, and
// a list whose 63 library sounds aren't installed before the amp that wins),
// each call one committed step.
void BM_SetSoundAmp(benchmark::State& state) {
    const std::string args[2] = {R"({"track":"t5","sound":{"amp":"Crunch"}})",
                                 R"({"track":"t5","sound":{"amp":"Clean"}})"};
    timeCalls(state, "set_sound", args, true);
}

void BM_SetSoundLongestList(benchmark::State& state) {
    std::string args[2];
    for (int n = 0; n < 2; ++n) {
        std::string list;
        for (int i = 0; i < 63; ++i) list += R"({"instrument":"sound:piano)" + std::to_string(i) + R"("},)";
        args[n] = R"({"track":"t5","sound":[)" + list + (n ? R"({"amp":"Lead"}]})" : R"({"amp":"Metal"}]})");
    }
    timeCalls(state, "set_sound", args, true);
}

BENCHMARK(BM_SetSoundAmp)->UseManualTime()->Iterations(2000);
BENCHMARK(BM_SetSoundLongestList)->UseManualTime()->Iterations(2000);

// --- The song-shaping tools --------------------------------------------------------------

// The 200-bar song with its form: 25 sections of 8 bars, verses and choruses
// in turn, then 8 tracks of quarter notes.
struct ShapedSong {
    Document doc{};
    Editor editor{};
    ShapedSong() {
        doc.init(nullptr);
        editor.init(&doc);
        std::string form = "{\"sections\": [";
        for (int i = 0; i < 25; ++i)
            form += std::string(i ? ", " : "") + "{\"name\": \"" + (i % 2 ? "Chorus" : "Verse") + "\", \"bars\": 8}";
        form += "]}";
        Array<char> out;
        out.init(nullptr);
        composeTool(editor, kDevice, "set_form", form.data(), form.size(), &out);
        out.release();
        addQuarterNoteBars(editor, 8, 200, [](u32, u32, u32, Handle) {});
        editor.history.clear();
    }
    ~ShapedSong() {
        editor.destroy();
        doc.destroy();
    }
};

std::string formWithEnergy(int energy) {
    std::string form = "{\"sections\": [";
    for (int i = 0; i < 25; ++i)
        form += std::string(i ? ", " : "") + "{\"name\": \"" + (i % 2 ? "Chorus" : "Verse") +
                "\", \"bars\": 8, \"energy\": " + std::to_string(energy) + "}";
    return form + "]}";
}

// Calls `tool` with the two argument texts in turn, timing each call.
void shaping(benchmark::State& state, const char* tool, const std::string (&args)[2], const char* before = nullptr) {
    ShapedSong song;
    Array<char> out;
    out.init(nullptr);
    if (before) composeTool(song.editor, kDevice, "set_layers", before, std::strlen(before), &out);
    std::vector<double> micros;
    u32 turn = 0;
    for (auto _ : state) {
        const std::string& text = args[turn++ % 2];
        auto start = std::chrono::steady_clock::now();
        bool ok = composeTool(song.editor, kDevice, tool, text.data(), text.size(), &out);
        auto end = std::chrono::steady_clock::now();
        double us = std::chrono::duration<double, std::micro>(end - start).count();
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);
        if (!ok) {
            state.SkipWithError(out.items);
            break;
        }
        song.editor.history.clear();
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    out.release();
}

void BM_SetFormInPlace(benchmark::State& state) {
    const std::string args[2] = {formWithEnergy(4), formWithEnergy(2)};
    shaping(state, "set_form", args);
}

void BM_SetChordsEverySection(benchmark::State& state) {
    const std::string args[2] = {R"({"sections": {"all": "| i7 | iv9 . V7#9 . | bVImaj7 | V7 |"}})",
                                 R"({"sections": {"Verse": "| Em7 | A9 |", "Chorus": "| C | D | G | B7 |"}})"};
    shaping(state, "set_chords", args);
}

void BM_MixTemplate(benchmark::State& state) {
    const std::string args[2] = {R"({"template": "band_room"})", R"({"template": "hall", "levels": {"t1": 90}})"};
    shaping(state, "mix_template", args);
}

void BM_SetLayers(benchmark::State& state) {
    const std::string args[2] = {
        R"({"layers": [{"name": "Explore", "tracks": ["t1", "t2"]}, {"name": "Combat", "from": "Explore", "tracks": ["t3", "t4", {"track": "t5", "gain": "-6 dB"}]}]})",
        R"({"layers": [{"name": "Explore", "tracks": ["t1"]}, {"name": "Tension", "tracks": ["t1", "t2", "t6"]}, {"name": "Combat", "tracks": ["t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"]}]})"};
    shaping(state, "set_layers", args);
}

void BM_ReadLayers(benchmark::State& state) {
    const std::string args[2] = {"{}", "{}"};
    shaping(state, "read_layers", args,
            R"({"layers": [{"name": "Explore", "tracks": ["t1", "t2"]}, {"name": "Combat", "tracks": ["t1", "t2", "t3", "t4"]}]})");
}

// --- The Smart tools ---------------------------------------------------------------------

// The shaped song with a chord a bar and four Smart tracks (drums, bass, a
// fingerpicked piano and a rhythm guitar), each played over all 25 sections.
struct SmartSong : ShapedSong {
    SmartSong() {
        const char* calls[][2] = {
            {"set_chords", R"({"sections": {"all": "| Em | C | G | D |"}})"},
            {"add_part", R"({"role": "drums", "smart": {"style": "Rock"}, "seed": 1})"},
            {"add_part", R"({"role": "bass", "smart": {"style": "Funk"}, "seed": 2})"},
            {"add_part", R"({"role": "keys", "instrument": "piano", "smart": {"style": "Fingerpicking"}, "seed": 3})"},
            {"add_part", R"({"role": "rhythm", "smart": {"style": "Pop"}, "seed": 4})"},
        };
        Array<char> out;
        out.init(nullptr);
        for (auto& c : calls)
            if (!composeTool(editor, kDevice, c[0], c[1], std::strlen(c[1]), &out)) std::fprintf(stderr, "%s\n", out.items);
        out.release();
        editor.history.clear();
    }
};

// Times `tool` with the two argument texts in turn; each call must succeed,
// and an editing call is undone, untimed, before the next.
void smartCalls(benchmark::State& state, const char* tool, const std::string (&args)[2]) {
    SmartSong song;
    Array<char> out;
    out.init(nullptr);
    std::vector<double> micros;
    u32 turn = 0;
    bool edits = composeToolEdits(tool);
    for (auto _ : state) {
        const std::string& text = args[turn++ % 2];
        auto start = std::chrono::steady_clock::now();
        bool ok = composeTool(song.editor, kDevice, tool, text.data(), text.size(), &out);
        auto end = std::chrono::steady_clock::now();
        double us = std::chrono::duration<double, std::micro>(end - start).count();
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);
        if (!ok) {
            state.SkipWithError(out.items);
            break;
        }
        if (edits && !song.editor.undo()) {
            state.SkipWithError("the call made no step to undo");
            break;
        }
        song.editor.history.clear();
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    out.release();
}

void BM_AddPartSmartEverySection(benchmark::State& state) {
    const std::string args[2] = {R"({"role": "drums", "name": "Perc", "smart": {"style": "Funk"}})",
                                 R"({"role": "bass", "instrument": "synth bass", "smart": {"style": "House"}})"};
    smartCalls(state, "add_part", args);
}

void BM_VaryBusier(benchmark::State& state) {
    const std::string args[2] = {R"({"track": "Drums", "section": "Chorus", "how": "busier"})",
                                 R"({"track": "Bass", "section": "Chorus#3", "how": "busier"})"};
    smartCalls(state, "vary", args);
}

void BM_SetSmartEveryChorus(benchmark::State& state) {
    const std::string args[2] = {R"({"track": "Drums", "section": "Chorus", "complexity": 5})",
                                 R"({"track": "Keys", "section": "Chorus", "density": 4, "register": "C3-G5"})"};
    smartCalls(state, "set_smart", args);
}

void BM_ReadSmart(benchmark::State& state) {
    const std::string args[2] = {"{}", R"({"track": "Bass"})"};
    smartCalls(state, "read_smart", args);
}

void BM_WriteOutSmartOneSection(benchmark::State& state) {
    const std::string args[2] = {R"({"track": "Drums", "section": "Chorus#6"})",
                                 R"({"track": "Rhythm Guitar", "section": "Verse#4"})"};
    smartCalls(state, "write_out_smart", args);
}

BENCHMARK(BM_AddPartSmartEverySection)->UseManualTime()->Iterations(200);
BENCHMARK(BM_VaryBusier)->UseManualTime()->Iterations(200);
BENCHMARK(BM_SetSmartEveryChorus)->UseManualTime()->Iterations(200);
BENCHMARK(BM_ReadSmart)->UseManualTime()->Iterations(200);
BENCHMARK(BM_WriteOutSmartOneSection)->UseManualTime()->Iterations(200);

BENCHMARK(BM_ComposeUnknownTool)->UseManualTime()->Iterations(2000);
BENCHMARK(BM_SetFormInPlace)->UseManualTime()->Iterations(200);
BENCHMARK(BM_SetChordsEverySection)->UseManualTime()->Iterations(200);
BENCHMARK(BM_MixTemplate)->UseManualTime()->Iterations(200);
BENCHMARK(BM_SetLayers)->UseManualTime()->Iterations(500);
BENCHMARK(BM_ReadLayers)->UseManualTime()->Iterations(500);
BENCHMARK(BM_ComposeEditRolledBack)->UseManualTime()->Iterations(2000);

// song_recipe on the 200-bar, 8-track song (it reads no song): two sets of
// words in turn, every recipe parsed and scored, the best one merged with its
// variant and written whole; and one recipe by id with a variant.
void BM_SongRecipeWords(benchmark::State& state) {
    compose::setRowForTest("song_recipe", compose::songRecipe);
    const std::string words[2] = {R"({"words": "funky indie, tight drums, slap bass"})",
                                  R"({"words": "a dark drift phonk with a cowbell hook, for a game's combat"})"};
    timeCalls(state, "song_recipe", words, false);
    compose::setRowForTest("song_recipe", nullptr);
}

void BM_SongRecipeIdVariant(benchmark::State& state) {
    compose::setRowForTest("song_recipe", compose::songRecipe);
    roundTrip(state, "song_recipe", R"({"id": "game_loop", "variant": "combat"})");
    compose::setRowForTest("song_recipe", nullptr);
}

BENCHMARK(BM_SongRecipeWords)->UseManualTime()->Iterations(500);
BENCHMARK(BM_SongRecipeIdVariant)->UseManualTime()->Iterations(500);

}  // namespace
}  // namespace vx::bench

BENCHMARK_MAIN();
