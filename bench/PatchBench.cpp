// Running a compiled sound graph: a three-node chain (source, an effect,
// output) and a parallel pair joined by a mix with an alignment delay, in
// nanoseconds per frame at 512-frame blocks and 44.1 and 48 kHz. Effects
// without a maker pass their input through, so until the effects land this
// measures the graph's own cost (copies, gains, delay lines). Beside the
// chain, the same chain with an outside plugin step whose host instance
// passes its input through, with 128 frames of reported latency (so the dry
// line runs) at mix 50 % (so the mix runs): the difference is the plugin
// wrapper (dry copy, delay line, mix, time watch and clock reads). Run by
// hand: bench_patch.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/audio/engine/PatchGraph.h"
#include "core/audio/engine/PluginHost.h"
#include "core/model/PluginGuard.h"
#include "core/edit/PatchOps.h"
#include "core/model/Processors.h"

namespace {

using namespace vx;

constexpr u32 kBlock = 512;

PatchNode nodeOf(u32 id, u8 type) {
    PatchNode n;
    initNode(&n, type);
    n.id = id;
    return n;
}

PatchWire wireOf(u32 id, u32 from, u32 to, u8 toPort = 0) {
    PatchWire w{};
    w.id = id;
    w.from = from;
    w.to = to;
    w.toPort = toPort;
    return w;
}

PluginInstance gPassing = {
    nullptr, [](void*, f32* const*, u32, u32) -> int { return 1; }, [](void*) -> u32 { return 128; },
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

PluginHost gHost = {
    nullptr,
    [](void*, const PluginIdentity*, const void*, u32, const void*, u32, double, u32, bool, u8*) -> PluginInstance* {
        return &gPassing;
    },
};

enum Shape { kChain, kParallel, kChainWithPlugin };

void run(benchmark::State& state, Shape shape) {
    double rate = double(state.range(0));
    VXDocument* song = vx_document_create();
    u32 track = vx_add_track(song, "Guitar", 0);
    std::vector<PatchNode> nodes = {nodeOf(1, kProcessorSource), nodeOf(2, kProcessorChorus), nodeOf(3, kProcessorOutput)};
    std::vector<PatchWire> wires = {wireOf(1, 1, 2), wireOf(2, 2, 3)};
    pluginWatchdogSetManual(true);
    installPluginHost(shape == kChainWithPlugin ? &gHost : nullptr);
    if (shape == kChainWithPlugin) {
        PluginIdentity id = makePluginIdentity(kPluginVst3, "bench.pass", "Pass", "Bench", "1");
        PatchNode plugin = nodeOf(4, kProcessorPlugin);
        plugin.params[0] = f32(song->document.plugins.add(id, nullptr, 0, nullptr, 0, 0, 0));
        plugin.params[3] = 50;
        nodes.push_back(plugin);
        wires = {wireOf(1, 1, 2), wireOf(2, 2, 4), wireOf(3, 4, 3)};
    }
    if (shape == kParallel) {
        nodes = {nodeOf(1, kProcessorSource), nodeOf(2, kProcessorChorus), nodeOf(3, kProcessorMix),
                 nodeOf(4, kProcessorOutput)};
        wires = {wireOf(1, 1, 2), wireOf(2, 2, 3, 0), wireOf(3, 1, 3, 1), wireOf(4, 3, 4)};
    }
    replacePatch(song->editor, track, nodes.data(), u32(nodes.size()), wires.data(), u32(wires.size()), nullptr);
    CompiledPatch* patch = compilePatch(song->document, track, 1, nullptr, rate, kBlock, false, nullptr);
    bool wrapped = false;
    for (u32 s = 0; s < patch->stepCount; ++s) wrapped = wrapped || pluginInstanceOf(patch->steps[s].processor);
    if (wrapped != (shape == kChainWithPlugin)) state.SkipWithError("the plugin step has no processor");
    std::vector<f32> left(kBlock, 0.25f), right(kBlock, 0.0f);
    f32* io[2] = {left.data(), right.data()};
    u32 channels = 0;
    for (auto _ : state) {
        runPatch(patch, io, kBlock, &channels);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    destroyPatch(patch);
    vx_document_destroy(song);
    installPluginHost(nullptr);
}

void chain(benchmark::State& state) { run(state, kChain); }
void parallelMix(benchmark::State& state) { run(state, kParallel); }
void chainWithPlugin(benchmark::State& state) { run(state, kChainWithPlugin); }

}  // namespace

BENCHMARK(chain)->Arg(44100)->Arg(48000);
BENCHMARK(parallelMix)->Arg(44100)->Arg(48000);
BENCHMARK(chainWithPlugin)->Arg(44100)->Arg(48000);
BENCHMARK_MAIN();
