// The samplers and the disk streamer. Voices: the drum sampler with all 256
// voices sounding (four kits of two mics, stereo and mono regions) and the
// instrument sampler with all 128 (fretted kit, filtered and plain voices),
// nanoseconds per frame at 512-frame blocks, 44.1 and 48 kHz, and the share
// of real time. Streaming: `streamerFill` decoding a minute of stereo 24-bit
// audio from WAV and FLAC into a ring, in MB of file per second, beside
// `sox` and `flac -d` decoding the same files in the same run (each ratio
// printed; the programs' times include their start, which a minute of audio
// makes small). Run by hand: bench_sampler.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/audio/instruments/DrumSampler.h"
#include "core/audio/instruments/InstrumentSampler.h"
#include "core/audio/instruments/Streamer.h"
#include "tests/audio/instruments/KitBuilder.h"

namespace {

using namespace vx;

constexpr u32 kBlock = 512;

u32 noiseRegion(SampleKit& kit, u32 frames, u8 channels, f32 rate, u32 seed) {
    KitRegion r{};
    r.sampleOffset = kit.samples.count;
    r.frames = frames;
    r.channels = channels;
    r.streamFile = kKitNone;
    r.memoryFrames = frames;
    r.gain = 0.5f;
    r.rate = rate;
    for (u32 i = 0; i < frames * channels; ++i) {
        seed = seed * 1664525u + 1013904223u;
        kit.samples.push(i16(seed >> 18));
    }
    kit.regions.push(r);
    return kit.regions.count - 1;
}

// A drum kit of two mics whose 16 note-lane elements each have a ten-second
// region pair (stereo close mic at 48 kHz, mono room mic at 44.1 kHz).
SharedKit* drumKit() {
    SharedKit* shared = test::newKit(false);
    SampleKit& kit = shared->kit;
    kit.micCount = 2;
    kit.mics[0] = KitMic{255, 255, 1.0f, 0.0f};
    kit.mics[1] = KitMic{255, 255, 0.6f, 0.3f};
    for (u32 e = 0; e < 16; ++e) {
        u32 first = kit.variants.count / 2;
        kit.variants.push(noiseRegion(kit, 480000, 2, 48000, e));
        kit.variants.push(noiseRegion(kit, 441000, 1, 44100, e + 99));
        kit.layers.push(KitLayer{1, 127, 0, 127, first, 1});
        kit.articulations.push(KitArticulation{0, 0, 1, 0, kit.layers.count - 1, 1});
        kit.articulationIndex[128 + e][0] = i16(kit.articulations.count - 1);
    }
    return shared;
}

// A fretted kit: one zone per six keys, looping five-second regions.
SharedKit* melodicKit() {
    SharedKit* shared = test::newKit(true);
    SampleKit& kit = shared->kit;
    kit.fretted = 1;
    kit.micCount = 1;
    kit.mics[0] = KitMic{255, 255, 1.0f, 0.0f};
    for (u32 z = 0; z < 22; ++z) {
        u32 region = noiseRegion(kit, 220500, z % 2 ? 2 : 1, 44100, z);
        kit.regions.items[region].loop = kKitLoopAlways;
        kit.regions.items[region].loopStart = 1000;
        kit.regions.items[region].loopEnd = 220000;
        kit.variants.push(region);
        kit.layers.push(KitLayer{1, 127, 0, 127, kit.variants.count - 1, 1});
        KitZone zone{};
        zone.rootKey = u8(z * 6 + 3);
        zone.centsPerKey = 100;
        zone.attack = 0.005f;
        zone.decay = 1;
        zone.sustain = 0.7f;
        zone.releaseTime = 0.3f;
        zone.gain = 1;
        zone.firstLayer = kit.layers.count - 1;
        zone.layerCount = 1;
        kit.zones.push(zone);
    }
    for (u32 key = 0; key < 128; ++key) {
        kit.keyIndex[key] = u16(kit.keyZones.count);
        kit.keyZones.push(u16(key / 6 < 22 ? key / 6 : 21));
    }
    kit.keyIndex[128] = u16(kit.keyZones.count);
    return shared;
}

std::map<std::pair<std::string, int>, double> gNsPerFrame;

void drumVoices(benchmark::State& state) {
    double rate = double(state.range(0));
    SharedKit* kit = drumKit();
    SharedKit* kits[16] = {kit, kit, kit, kit};
    Instrument* in = createSharedSampler(nullptr, rate, kBlock, kits, kDrumSamplerSeed);
    releaseKit(kit);
    std::vector<f32> block(2 * kBlock);
    u32 next = 0;
    auto hit = [&] {
        NoteStart n{};
        n.channel = u8(next / 16 % 4);
        n.string = u8(next % 16);
        n.element = u8(128 + next % 16);
        n.velocity = u8(40 + next % 80);
        ++next;
        in->start(in->object, n);
    };
    for (int i = 0; i < 256; ++i) hit();  // four sounding hits on each of 64 lanes
    for (auto _ : state) {
        hit();  // the lane's oldest releases: the pool stays full
        in->render(in->object, block.data(), kBlock);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    in->destroy(in->object);
}

void instrumentVoices(benchmark::State& state) {
    double rate = double(state.range(0));
    SharedKit* kit = melodicKit();
    SharedKit* kits[16] = {kit, kit, kit, kit};
    Instrument* in = createSharedInstrumentSampler(nullptr, rate, kBlock, kits, kInstrumentSamplerSeed);
    in->setChannelParam(in->object, 1, kParamSampleTone, 50);  // a quarter of the voices filtered
    releaseKit(kit);
    std::vector<f32> block(2 * kBlock);
    u32 next = 0;
    auto note = [&] {
        NoteStart n{};
        n.channel = u8(next % 4);
        n.key = u8(20 + next / 4 % 100);
        n.velocity = 100;
        n.string = 255;
        n.flags = next % 3 == 0 ? kSpanVibrato : 0;
        ++next;
        in->start(in->object, n);
    };
    for (int i = 0; i < 128; ++i) note();
    for (auto _ : state) {
        note();  // a new key each block: the oldest voice is taken
        in->render(in->object, block.data(), kBlock);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    in->destroy(in->object);
}

class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            std::string name = run.benchmark_name();
            char kind[64] = {};
            int rate = 0;
            if (std::sscanf(name.c_str(), "%63[^/]/%d", kind, &rate) == 2)
                gNsPerFrame[{kind, rate}] = run.GetAdjustedCPUTime() / kBlock;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double secondsOf(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double commandSeconds(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return secondsOf(start);
}

// Streams the whole file through one slot, releasing as it goes; seconds.
double streamSeconds(const std::string& path, u64 size, u64 frames) {
    constexpr u32 kRing = 65536;
    std::vector<i16> ring(kRing * 2);
    std::vector<float> decode(kStreamDecodeFloats);
    std::unique_ptr<StreamSlot[]> slots(new StreamSlot[1]);
    std::memset(static_cast<void*>(slots.get()), 0, sizeof(StreamSlot));
    slots[0].ring = ring.data();
    Streamer streamer{};
    streamer.slotCount = 1;
    streamer.ringFrames = kRing;
    streamer.slots = slots.get();
    streamer.decodeBuffer = decode.data();
    StreamFile file{};
    std::snprintf(file.path, sizeof file.path, "%s", path.c_str());
    file.size = size;
    file.channelPick = 255;
    file.gain = 1;
    auto start = std::chrono::steady_clock::now();
    u32 slot = streamOpen(&streamer, &file, 0, frames, 2);
    while (streamEnd(&streamer, slot) < frames && !slots[0].done) {
        streamerFill(&streamer);
        streamRelease(&streamer, slot, streamEnd(&streamer, slot));
    }
    double seconds = secondsOf(start);
    if (streamEnd(&streamer, slot) != frames) std::printf("  (stream ended early at %llu frames)\n",
                                                          (unsigned long long)streamEnd(&streamer, slot));
    streamClose(&streamer, slot);
    streamerWork(&streamer);
    return seconds;
}

u64 sizeOf(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fclose(f);
    return n > 0 ? u64(n) : 0;
}

void streamingFigures() {
    std::string dir = "/tmp/kivo-samplerbench-" + std::to_string(getpid());
    std::string wav = dir + "/a.wav", flac = dir + "/a.flac";
    const u64 frames = 44100 * 60;
    std::string make = "mkdir -p " + dir + " && sox -D -n -r 44100 -c 2 -b 24 " + wav +
                       " synth 60 pinknoise vol 0.5 && flac -s -f -o " + flac + " " + wav;
    if (std::system(make.c_str()) != 0) {
        std::printf("\nstreaming: sox or flac is missing, no figures\n");
        return;
    }
    std::printf("\nstreamerFill, a minute of stereo 24-bit audio (best of 3):\n");
    struct Row {
        const char* name;
        std::string path;
        std::string yardstick;
        const char* tool;
    };
    const Row rows[] = {
        {"WAV", wav, "sox -D " + wav + " -t raw -e signed-integer -b 16 /dev/null", "sox"},
        {"FLAC", flac, "flac -d -s -f -c " + flac + " > /dev/null", "flac -d"},
    };
    for (const Row& row : rows) {
        u64 size = sizeOf(row.path);
        double ours = 1e9, theirs = 1e9;
        for (int i = 0; i < 3; ++i) {
            ours = std::min(ours, streamSeconds(row.path, size, frames));
            double t = commandSeconds(row.yardstick);
            if (t > 0) theirs = std::min(theirs, t);
        }
        double mb = double(size) / 1e6;
        std::printf("  %-4s %7.1f MB: streamerFill %8.1f MB/s, %-7s %8.1f MB/s, ratio %.2f\n", row.name, mb,
                    mb / ours, row.tool, mb / theirs, theirs / ours);
    }
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace

BENCHMARK(drumVoices)->Arg(44100)->Arg(48000)->Unit(benchmark::kNanosecond);
BENCHMARK(instrumentVoices)->Arg(44100)->Arg(48000)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::printf("\nvoices, %u-frame blocks:\n", kBlock);
    for (const auto& [key, ns] : gNsPerFrame)
        std::printf("  %-16s %5d Hz: %8.1f ns per frame = %5.2f%% of real time\n", key.first.c_str(), key.second, ns,
                    ns * key.second * 1e-9 * 100.0);
    streamingFigures();
    benchmark::Shutdown();
    return 0;
}
