// Songs the assistant's benchmarks are measured on, and the loop that applies
// op lists to them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/agent/text/AgentText.h"
#include "core/agent/ops/OpEngine.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx::bench {

constexpr i64 kBarTicks = 3840;

// Adds `tracks` guitar tracks of `bars` 4/4 bars to the editor's song: one clip
// a bar holding four quarter notes on strings 0-3, fret 3. `onNote(track, bar,
// n, handle)` sees every note as it is made (to name some, say).
template <typename OnNote>
void addQuarterNoteBars(Editor& editor, u32 tracks, u32 bars, OnNote onNote) {
    Document& doc = *editor.document;
    for (u32 t = 0; t < tracks; ++t) {
        u32 track = 0;
        addTrack(editor, "Guitar", kTuningStandard, &track);
        u32 voice = trackVoice(doc, track, 0);
        for (u32 bar = 0; bar < bars; ++bar) {
            u32 inst = 0;
            addClip(editor, voice, bar * kBarTicks, kBarTicks, &inst);
            u32 content = doc.instance(inst)->contentId;
            for (u32 n = 0; n < 4; ++n) {
                Handle h{};
                addNote(editor, content, n * 960, 960, u8(n), 3, 100, &h);
                onNote(t, bar, n, h);
            }
        }
    }
}

// Saves the song as a song file at `path`; false when it can't.
inline bool writeSongFile(const Document& doc, const std::string& path) {
    void* bytes = nullptr;
    u64 size = 0;
    bool ok = saveProject(doc, nullptr, nullptr, nullptr, 0, nullptr, &bytes, &size) == 1;
    if (ok) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ok = f && std::fwrite(bytes, 1, size, f) == size;
        if (f) std::fclose(f);
        archiveFree(nullptr, bytes);
    }
    return ok;
}

// Applies the two op lists `texts` in turn through applyOps, one an iteration,
// each to the song as it was: the history is cleared outside the timing, and
// with `forgetNoteNumbers` the note numbers given too (they would otherwise
// grow with the iterations). An iteration applying fewer than `applied` ops
// stops the benchmark with the answer text.
inline void applyOpsInTurn(benchmark::State& state, Editor& editor, AliasTable& aliases, const std::string (&texts)[2],
                           u32 applied, bool forgetNoteNumbers) {
    Arena arena;
    arena.init(nullptr, 1 << 16);
    JsonValue* lists[2] = {jsonParse(texts[0].data(), texts[0].size(), &arena),
                           jsonParse(texts[1].data(), texts[1].size(), &arena)};
    Array<char> text;
    text.init(nullptr);
    u32 turn = 0;
    for (auto _ : state) {
        OpsReport report;
        report.init(nullptr);
        text.clear();
        applyOps(editor, aliases, lists[turn++ % 2], report, text);
        if (report.applied != applied) state.SkipWithError(textCStr(text));
        report.destroy();
        state.PauseTiming();
        editor.history.clear();
        if (forgetNoteNumbers) aliases.handles.clear();
        state.ResumeTiming();
    }
    text.release();
    arena.destroy();
}

}  // namespace vx::bench
