// The built-in effects one at a time, stereo, 512-frame blocks at 44.1 and
// 48 kHz: nanoseconds per frame and how many times faster than real time,
// from the process CPU time. Where sox has an effect of the same kind (reverb
// beside the room and the hall, compand, equalizer, overdrive, echo, chorus,
// flanger, phaser, tremolo) it runs in the same run on the same 20-second WAV
// (its CPU time less that of sox reading the file alone), and the ratio is
// printed: above 1, ours is faster. Speed only: the sounds differ. Then the
// mix's default pair (room on a bus, compressor on the master) as one chain
// per block. Then the settings the built-in sounds and the default mix use,
// the way a song's rendering meets them: on the test signal, on one sound
// sent to both sides, and on the signal with rests four times as long (a
// track that plays one bar in five). Without sox the side-by-side columns say
// so. Then every processor and instrument on a tail: the processor time of
// 20 s of silence after 1 s of noise (for an instrument, 1 s of notes),
// without and with flush-to-zero (the mode the engine renders in), and the
// worst ratio of the two (a tail that passes through subnormal numbers costs
// far more without it). Run by hand: bench_effects.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/audio/FlushToZero.h"
#include "core/audio/engine/PatchGraph.h"
#include "core/audio/instruments/DrumSynth.h"
#include "core/audio/instruments/GuitarSynth.h"
#include "core/audio/instruments/Synthesizer.h"
#include "core/audio/instruments/TsfBank.h"
#include "core/audio/instruments/TsfDrumKit.h"
#include "core/audio/instruments/TsfInstrument.h"
#include "core/model/Processors.h"
#include "core/model/Rows.h"

extern char** environ;

namespace {

using namespace vx;

constexpr u32 kBlock = 512;
constexpr double kSeconds = 20;

double cpuNow() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A test signal with something for every effect: a chord of partials with a
// slow amplitude swing, a little noise, and gaps of silence.
void makeSignal(double rate, size_t frames, std::vector<f32>* left, std::vector<f32>* right) {
    left->resize(frames);
    right->resize(frames);
    u32 seed = 1;
    for (size_t i = 0; i < frames; ++i) {
        double t = double(i) / rate;
        double swing = 0.5 + 0.5 * std::sin(2 * M_PI * 0.5 * t);
        double x = 0.2 * std::sin(2 * M_PI * 110 * t) + 0.15 * std::sin(2 * M_PI * 220.5 * t) +
                   0.1 * std::sin(2 * M_PI * 331 * t) + 0.05 * std::sin(2 * M_PI * 1760 * t);
        seed = seed * 1664525u + 1013904223u;
        double n = (double(seed >> 8) / 8388608.0 - 1.0) * 0.02;
        bool gap = std::fmod(t, 4.0) > 3.5;
        (*left)[i] = gap ? 0.0f : f32((x + n) * swing);
        (*right)[i] = gap ? 0.0f : f32((x - n) * swing * 0.9);
    }
}

ProcessorNode* make(u32 type, double rate) {
    PatchNode node{};
    initNode(&node, u8(type));
    if (type == kProcessorDuck || type == kProcessorDynEq) node.params[0] = 1;  // keyed to track 1
    return createProcessor(nullptr, rate, node);
}

// A processor of `type` with some parameters changed from their defaults.
ProcessorNode* makeWith(u32 type, double rate, std::initializer_list<std::pair<u32, f32>> changes) {
    PatchNode node{};
    initNode(&node, u8(type));
    for (auto [index, value] : changes) node.params[index] = value;
    return createProcessor(nullptr, rate, node);
}

// CPU seconds for the whole signal through `nodes` in order, block by block.
double runChain(ProcessorNode* const* nodes, u32 count, const std::vector<f32>& left, const std::vector<f32>& right) {
    std::vector<f32> l(kBlock), r(kBlock);
    double start = cpuNow();
    for (size_t at = 0; at + kBlock <= left.size(); at += kBlock) {
        std::memcpy(l.data(), left.data() + at, kBlock * sizeof(f32));
        std::memcpy(r.data(), right.data() + at, kBlock * sizeof(f32));
        f32* io[2] = {l.data(), r.data()};
        for (u32 n = 0; n < count; ++n) {
            if (nodes[n]->trigger && at % (kBlock * 43) == 0) nodes[n]->trigger(nodes[n]->self, 1, 7, 1.0f);
            nodes[n]->process(nodes[n]->self, io, 2, kBlock);
        }
    }
    return cpuNow() - start;
}

// The best of three passes, in ns per frame.
double nsPerFrame(u32 type, double rate, const std::vector<f32>& left, const std::vector<f32>& right) {
    double best = 1e30;
    for (int pass = 0; pass < 3; ++pass) {
        ProcessorNode* node = make(type, rate);
        if (!node) return 0;
        double seconds = runChain(&node, 1, left, right);
        node->destroy(node->self);
        best = std::fmin(best, seconds);
    }
    return best * 1e9 / double(left.size());
}

void writeWav(const char* path, const std::vector<f32>& left, const std::vector<f32>& right, u32 rate) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    u32 frames = u32(left.size()), data = frames * 4;
    auto u32le = [&](u32 v) { std::fwrite(&v, 4, 1, f); };
    auto u16le = [&](u16 v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32le(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32le(16);
    u16le(1);
    u16le(2);
    u32le(rate);
    u32le(rate * 4);
    u16le(4);
    u16le(16);
    std::fwrite("data", 1, 4, f);
    u32le(data);
    for (u32 i = 0; i < frames; ++i) {
        i16 s[2] = {i16(std::lrint(left[i] * 32767.0f)), i16(std::lrint(right[i] * 32767.0f))};
        std::fwrite(s, 2, 2, f);
    }
    std::fclose(f);
}

double childCpu() {
    rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds of `sox -q in -n effect...` (best of three); negative when sox
// cannot run.
double soxSeconds(const std::string& wav, const std::vector<std::string>& effect) {
    std::vector<std::string> args = {"sox", "-q", wav, "-n"};
    args.insert(args.end(), effect.begin(), effect.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    double best = 1e30;
    for (int pass = 0; pass < 3; ++pass) {
        double before = childCpu();
        pid_t pid;
        if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        best = std::fmin(best, childCpu() - before);
    }
    return best;
}

struct Setting {
    const char* name;
    u32 type;
    std::initializer_list<std::pair<u32, f32>> changes;
};

// The settings of the default mix and of the built-in sounds that renders
// meet most.
const Setting kSettings[] = {
    {"room (bus default)", kProcessorReverb, {}},
    {"compressor (master)", kProcessorCompressor, {}},
    {"auto wah (funk)", kProcessorWah, {{1, 1}, {2, 70}, {3, 5}, {0, 10}}},
    {"pedal wah", kProcessorWah, {{0, 50}}},
    {"compressor (funk)", kProcessorCompressor, {{0, -24}, {1, 4}, {2, 3}, {3, 80}}},
    {"chorus (funk)", kProcessorChorus, {{0, 0.8f}, {1, 2.5f}, {2, 30}}},
    {"eq (jazz)", kProcessorEq, {{0, 60}, {3, 800}, {4, -2}, {11, 6000}}},
    {"delay (clean)", kProcessorDelay, {{0, 380}, {1, 28}, {2, 18}}},
    {"dyneq (unkeyed)", kProcessorDynEq, {{5, -40}}},
};

// Best of three passes of `setting` over the signal, in ns per frame.
double settingNs(const Setting& setting, const std::vector<f32>& left, const std::vector<f32>& right) {
    double best = 1e30;
    for (int pass = 0; pass < 3; ++pass) {
        ProcessorNode* node = makeWith(setting.type, 44100, setting.changes);
        if (!node) return 0;
        best = std::fmin(best, runChain(&node, 1, left, right));
        node->destroy(node->self);
    }
    return best * 1e9 / double(left.size());
}

void printSettings(const std::vector<f32>& left, const std::vector<f32>& right) {
    // One sound on both sides, and the signal with its rests four times as long.
    std::vector<f32> sparseLeft(left.size(), 0.0f), sparseRight(right.size(), 0.0f);
    size_t bar = size_t(2.0 * 44100);
    for (size_t i = 0; i < left.size(); ++i)
        if ((i / bar) % 5 == 0) sparseLeft[i] = left[i], sparseRight[i] = right[i];
    std::printf("\nthe settings renders meet, stereo at 44.1 kHz, x realtime of one core (process CPU time)\n");
    std::printf("%-22s %12s %12s %12s\n", "setting", "signal", "both sides", "one bar in 5");
    for (const Setting& setting : kSettings) {
        double a = settingNs(setting, left, right), b = settingNs(setting, left, left),
               c = settingNs(setting, sparseLeft, sparseRight);
        std::printf("%-22s %12.0f %12.0f %12.0f\n", setting.name, 1e9 / 44100 / a, 1e9 / 44100 / b,
                    1e9 / 44100 / c);
    }
}

// --- tails ------------------------------------------------------------------------

constexpr double kTailSeconds = 20;

// CPU seconds of the 20 s of silence after one second of noise through one
// processor, with or without flush-to-zero.
double processorTail(u32 type, bool flush) {
    FlushToZero mode(flush);
    ProcessorNode* node = make(type, 44100);
    if (!node) return -1;
    std::vector<f32> l(kBlock), r(kBlock);
    f32* io[2] = {l.data(), r.data()};
    u32 seed = 7;
    for (u32 at = 0; at < 44100; at += kBlock) {
        for (u32 i = 0; i < kBlock; ++i) {
            seed = seed * 1664525u + 1013904223u;
            l[i] = (f32(seed >> 8) / 8388608.0f - 1.0f) * 0.5f;
            r[i] = -l[i] * 0.8f;
        }
        node->process(node->self, io, 2, kBlock);
    }
    double start = cpuNow();
    for (u32 at = 0; at < u32(kTailSeconds * 44100); at += kBlock) {
        std::memset(l.data(), 0, sizeof(f32) * kBlock);
        std::memset(r.data(), 0, sizeof(f32) * kBlock);
        node->process(node->self, io, 2, kBlock);
    }
    double spent = cpuNow() - start;
    node->destroy(node->self);
    return spent;
}

// The same for an instrument: a second of notes (or hits), released, then
// 20 s of its output.
double instrumentTail(Instrument* (*make)(void*), void* arg, bool drums, bool flush) {
    FlushToZero mode(flush);
    Instrument* in = make(arg);
    if (!in) return -1;
    std::vector<f32> out(2 * kBlock);
    in->setProgram(in->object, 0, drums ? 0 : 29);
    for (u32 k = 0; k < 6; ++k) {
        NoteStart n;
        std::memset(&n, 0, sizeof n);
        n.channel = drums ? 9 : 0;
        n.key = u8(drums ? 36 + 2 * k : 40 + 5 * k);
        n.velocity = 110;
        n.string = u8(k);
        n.element = u8(k);
        n.length = 1;
        in->start(in->object, n);
    }
    for (u32 at = 0; at < 44100; at += kBlock) in->render(in->object, out.data(), kBlock);
    for (u32 k = 0; k < 6; ++k) in->stop(in->object, drums ? 9 : 0, u8(drums ? 36 + 2 * k : 40 + 5 * k), 0, u8(k));
    double start = cpuNow();
    for (u32 at = 0; at < u32(kTailSeconds * 44100); at += kBlock) in->render(in->object, out.data(), kBlock);
    double spent = cpuNow() - start;
    in->destroy(in->object);
    return spent;
}

// The best of three passes.
template <typename Run>
double bestOf(Run run) {
    double best = 1e30;
    for (int pass = 0; pass < 3; ++pass) best = std::fmin(best, run());
    return best;
}

void printTails() {
    std::printf("\ntails: processor time of %.0f s of silence after 1 s of noise (instruments: 1 s of notes), 44.1 kHz\n",
                kTailSeconds);
    std::printf("%-16s %14s %14s %8s\n", "", "ms without FTZ", "ms with FTZ", "ratio");
    double worst = 0;
    const char* worstName = "";
    auto row = [&](const char* name, double without, double with) {
        if (without < 0 || with < 0) {
            std::printf("%-16s  not made\n", name);
            return;
        }
        double ratio = without / std::fmax(with, 1e-6);
        std::printf("%-16s %14.2f %14.2f %8.2f\n", name, without * 1e3, with * 1e3, ratio);
        if (ratio > worst) worst = ratio, worstName = name;
    };
    for (u32 type = 1; type <= kProcessorCount; ++type) {
        if (type == kProcessorSource || type == kProcessorOutput || type == kProcessorMix || type == kProcessorPlugin ||
            type == kProcessorImpulse || type == kProcessorCapture)
            continue;  // no sound of their own, or they need a loaded file
        row(processorInfo(type)->key, bestOf([&] { return processorTail(type, false); }),
            bestOf([&] { return processorTail(type, true); }));
    }
    struct Maker {
        const char* name;
        Instrument* (*make)(void*);
        bool drums;
    };
    static TsfBank* bank = nullptr;
    const char* bankPath = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (access(bankPath, R_OK) == 0) bank = loadTsfBank(bankPath);
    const Maker makers[] = {
        {"guitar", [](void*) { return createGuitarSynth(nullptr, 44100, kBlock); }, false},
        {"synthesizer", [](void*) { return createSynthesizer(nullptr, 44100, kBlock, 64); }, false},
        {"drum synth", [](void*) { return createDrumSynth(nullptr, 44100, kBlock); }, true},
        {"soundfont", [](void*) { return bank ? createTsfInstrument(nullptr, bank, 44100, kBlock) : nullptr; }, false},
    };
    for (const Maker& m : makers)
        row(m.name, bestOf([&] { return instrumentTail(m.make, nullptr, m.drums, false); }),
            bestOf([&] { return instrumentTail(m.make, nullptr, m.drums, true); }));
    if (!bank) std::printf("soundfont: %s missing (scripts/deps --bench)\n", bankPath);
    if (bank) releaseTsfBank(bank);
    std::printf("worst tail ratio without/with flush-to-zero: %.2f (%s; target at most 1.2 where the engine renders)\n",
                worst, worstName);
}

struct SoxTwin {
    u32 type;
    std::vector<std::string> effect;
};

}  // namespace

int main() {
    const u32 types[] = {1, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 24, 25, 26};
    std::printf("%-14s %14s %12s %14s %12s\n", "effect", "ns/frame 44k", "x realtime", "ns/frame 48k", "x realtime");
    std::vector<f32> left44, right44, left48, right48;
    makeSignal(44100, size_t(kSeconds * 44100), &left44, &right44);
    makeSignal(48000, size_t(kSeconds * 48000), &left48, &right48);
    double ours44[27] = {};
    for (u32 type : types) {
        double a = nsPerFrame(type, 44100, left44, right44), b = nsPerFrame(type, 48000, left48, right48);
        ours44[type] = a;
        std::printf("%-14s %14.2f %12.0f %14.2f %12.0f\n", processorInfo(type)->key, a, 1e9 / 44100 / a, b,
                    1e9 / 48000 / b);
    }

    // The default mix pair, room then compressor, per block.
    ProcessorNode* pair[2] = {make(kProcessorReverb, 44100), make(kProcessorCompressor, 44100)};
    double pairNs = runChain(pair, 2, left44, right44) * 1e9 / double(left44.size());
    for (ProcessorNode* n : pair) n->destroy(n->self);
    std::printf("\ndefault pair (room + compressor), 44.1 kHz: %.2f ns/frame, %.1f us per 512-frame block\n", pairNs,
                pairNs * kBlock / 1000);
    printSettings(left44, right44);
    printTails();

    const std::string wav = "/tmp/kivo-effects-bench-" + std::to_string(getpid()) + ".wav";
    writeWav(wav.c_str(), left44, right44, 44100);
    double reading = soxSeconds(wav, {});
    if (reading < 0) {
        std::printf("\nsox: not found or failed, no side-by-side figures (scripts/deps --bench)\n");
        std::remove(wav.c_str());
        return 0;
    }
    const SoxTwin twins[] = {
        {kProcessorReverb, {"reverb", "50", "50", "100"}},
        {kProcessorHall, {"reverb", "50", "50", "100"}},
        {kProcessorCompressor, {"compand", "0.01,0.15", "6:-70,-70,-14,-14,0,-7", "2", "-90", "0"}},
        {kProcessorEq, {"highpass", "20", "bass", "0", "120", "equalizer", "500", "1q", "3", "equalizer", "2500", "1q",
                        "3", "treble", "0", "8000", "lowpass", "19000"}},
        {kProcessorDrive, {"overdrive", "14", "20"}},
        {kProcessorDelay, {"echo", "0.8", "0.9", "375", "0.32"}},
        {kProcessorChorus, {"chorus", "0.7", "0.9", "55", "0.4", "0.25", "2", "-t"}},
        {kProcessorFlanger, {"flanger"}},
        {kProcessorPhaser, {"phaser", "0.8", "0.74", "3", "0.4", "0.5", "-t"}},
        {kProcessorTremolo, {"tremolo", "5", "50"}},
    };
    std::printf("\nbeside sox on the same %.0f s stereo WAV at 44.1 kHz (sox reading alone: %.1f ns/frame)\n",
                kSeconds, reading * 1e9 / double(left44.size()));
    std::printf("%-12s %-12s %12s %12s %8s\n", "ours", "sox", "ours ns/f", "sox ns/f", "ratio");
    for (const SoxTwin& twin : twins) {
        double seconds = soxSeconds(wav, twin.effect);
        if (seconds < 0) {
            std::printf("%-12s %-12s  sox failed\n", processorInfo(twin.type)->key, twin.effect[0].c_str());
            continue;
        }
        double soxNs = (seconds - reading) * 1e9 / double(left44.size());
        if (soxNs < 0.01) soxNs = 0.01;
        std::printf("%-12s %-12s %12.2f %12.2f %8.2f\n", processorInfo(twin.type)->key, twin.effect[0].c_str(),
                    ours44[twin.type], soxNs, soxNs / ours44[twin.type]);
    }
    std::remove(wav.c_str());
    return 0;
}
