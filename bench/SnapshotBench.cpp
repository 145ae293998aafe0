// Building the playback snapshot: the whole song expanded into timed spans,
// as the engine does after every change. No outside program does this work,
// so the figures stand alone as the baseline later changes are held to.
//   BM_SmartBand: a band template with Smart drums and bass under two minutes
//     of guitar eighths (the Smart caches warm after the first build).
//   BM_Imported: a MIDI file from Debian's openttd-openmsx, when installed.
//   BM_Generated: 100,000 notes over 8 guitar tracks, with tremolo and slides.
// Each reports spans a second and the allocations of one build.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/audio/engine/BuildSnapshot.h"
#include "core/base/Allocator.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"

namespace {

using namespace vx;

void measure(benchmark::State& state, Document& doc) {
    u64 spans = 0;
    u64 before = defaultAllocatorStats().allocationsEver;
    u64 builds = 0;
    for (auto _ : state) {
        PlaybackSnapshot* s = buildSnapshot(&doc, nullptr, builds, nullptr);
        spans += s->spans.count;
        ++builds;
        destroySnapshot(s);
    }
    u64 allocations = defaultAllocatorStats().allocationsEver - before;
    state.counters["spans/s"] = benchmark::Counter(f64(spans), benchmark::Counter::kIsRate);
    state.counters["spans"] = f64(spans) / f64(builds ? builds : 1);
    state.counters["allocs/build"] = f64(allocations) / f64(builds ? builds : 1);
}

u32 voiceOf(Document& doc, u32 track) {
    for (const Voice& v : doc.voices)
        if (v.trackId == track) return v.id;
    return doc.addVoice(track);
}

void addEighths(VXDocument* song, u32 track, i64 length, u32 every) {
    Document& doc = song->document;
    u32 inst = 0;
    addClip(song->editor, voiceOf(doc, track), 0, length, &inst);
    u32 content = doc.instance(inst)->contentId;
    song->editor.history.begin("notes");
    u32 n = 0;
    for (i64 t = 0; t < length; t += 480, ++n) {
        Handle h{};
        addNote(song->editor, content, t, 480, u8(n % 6), int(n % 5), 90, &h);
        if (every && n % every == 0) setArticulation(song->editor, h, 1u << 3);  // slide out
        if (every && n % every == 1) {
            Ornament o{};
            o.tremolo = 32;
            setOrnament(song->editor, h, &o);
        }
    }
    song->editor.history.commit();
    song->editor.history.clear();
}

void BM_SmartBand(benchmark::State& state) {
    VXDocument* song = vx_document_create_template(1);
    vx_add_smart_track(song, 0, 1);
    vx_add_smart_track(song, 1, 1);
    addEighths(song, song->document.tracks.items[0].id, 240 * 960, 0);
    measure(state, song->document);
    vx_document_destroy(song);
}
BENCHMARK(BM_SmartBand)->Unit(benchmark::kMillisecond);

void BM_Imported(benchmark::State& state) {
    std::string path = "/usr/share/games/openttd/baseset/openmsx/chuggachugga.mid";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        state.SkipWithError(("no " + path + " (openttd-openmsx is not installed: scripts/deps --test)").c_str());
        return;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string data = bytes.str();
    int result = 0;
    VXDocument* song = vx_midi_import(data.data(), data.size(), &result, nullptr);
    if (!song) {
        state.SkipWithError("the MIDI file did not import");
        return;
    }
    measure(state, song->document);
    vx_document_destroy(song);
}
BENCHMARK(BM_Imported)->Unit(benchmark::kMillisecond);

void BM_Generated(benchmark::State& state) {
    VXDocument* song = vx_document_create();
    for (u32 t = 0; t < 8; ++t) {
        u32 track = vx_add_track(song, "Guitar", 0);
        addEighths(song, track, 12500 * 480, 16);
    }
    measure(state, song->document);
    vx_document_destroy(song);
}
BENCHMARK(BM_Generated)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
