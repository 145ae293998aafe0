// The amp simulator alone (a small main; nothing here is a test): presets
// from clean to high gain and a miked cabinet, 20 s of plucked-string-like
// input at 44.1 kHz in 512-frame blocks, as one lane (a mono guitar, as the
// engine feeds it), two equal lanes and two different lanes. Figures are
// nanoseconds per frame and the realtime factor on one core, from the process
// CPU time, best of three. Beside it sox's `overdrive` (the nearest effect
// sox has: one waveshaper, no oversampling, tone stack or cabinet) runs the
// same mono WAV, less sox reading the file alone; the ratio above 1 means ours
// is faster. Without sox that column says so. Run by hand: bench_amp.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/audio/effects/Amp.h"
#include "core/model/AmpPresets.h"

extern char** environ;

namespace {

using namespace vx;

constexpr u32 kBlock = 512;
constexpr double kRate = 44100;
constexpr double kSeconds = 20;

double cpuNow() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double childCpu() {
    rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Notes every quarter second: decaying partials of a string with a little
// pick noise, and a rest of a second every eight (short of the amp's stop).
std::vector<f32> plucks(u32 seed) {
    std::vector<f32> x(size_t(kSeconds * kRate));
    double hz = 110, age = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        double t = double(i) / kRate;
        if (i % size_t(kRate / 4) == 0) {
            seed = seed * 1664525u + 1013904223u;
            hz = 82.4 * std::pow(2.0, double(seed >> 28) / 12.0 * 2);
            age = 0;
        }
        age += 1 / kRate;
        seed = seed * 1664525u + 1013904223u;
        double noise = (double(seed >> 8) / 8388608.0 - 1.0) * 0.003;
        double v = 0;
        for (int h = 1; h <= 4; ++h) v += std::sin(2 * M_PI * hz * h * t) * std::exp(-age * 3 * h) / h;
        x[i] = std::fmod(t, 8.0) > 7.0 ? 0.0f : f32(0.3 * v + noise);
    }
    return x;
}

// CPU seconds for the whole input, best of three fresh amps.
double seconds(const f32* params, u32 lanes, const std::vector<f32>& left, const std::vector<f32>& right) {
    double best = 1e30;
    std::vector<f32> l(kBlock), r(kBlock);
    for (int pass = 0; pass < 3; ++pass) {
        ProcessorNode* node = createAmp(nullptr, kRate, params);
        if (!node) return 0;
        double start = cpuNow();
        for (size_t at = 0; at + kBlock <= left.size(); at += kBlock) {
            std::memcpy(l.data(), left.data() + at, kBlock * sizeof(f32));
            std::memcpy(r.data(), right.data() + at, kBlock * sizeof(f32));
            f32* io[2] = {l.data(), r.data()};
            node->process(node->self, io, lanes, kBlock);
        }
        best = std::fmin(best, cpuNow() - start);
        node->destroy(node->self);
    }
    return best;
}

void writeWav(const char* path, const std::vector<f32>& x) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    u32 data = u32(x.size()) * 2;
    auto u32le = [&](u32 v) { std::fwrite(&v, 4, 1, f); };
    auto u16le = [&](u16 v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32le(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32le(16);
    u16le(1);
    u16le(1);
    u32le(u32(kRate));
    u32le(u32(kRate) * 2);
    u16le(2);
    u16le(16);
    std::fwrite("data", 1, 4, f);
    u32le(data);
    for (f32 v : x) {
        i16 s = i16(std::lrint(v * 32767.0f));
        std::fwrite(&s, 2, 1, f);
    }
    std::fclose(f);
}

// CPU seconds of `sox -q in -n effect...`, best of three; negative when sox
// cannot run.
double soxSeconds(const std::string& wav, std::vector<std::string> args) {
    args.insert(args.begin(), {"sox", "-q", wav, "-n"});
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

}  // namespace

int main() {
    std::vector<f32> left = plucks(1), right = plucks(2);
    double frames = double(left.size());
    const char* presets[] = {"Clean", "Blues Lead", "Crunch", "Metal", "Metalcore", "Crunch, Miked"};
    std::printf("%-14s %22s %22s %22s\n", "amp preset", "one lane ns/f (x rt)", "equal lanes ns/f (x rt)",
                "two lanes ns/f (x rt)");
    double cleanMono = 0;
    for (const char* name : presets) {
        i32 index = ampPresetIndex(name);
        if (index < 0) continue;
        const f32* params = ampPreset(u32(index)).values;
        double one = seconds(params, 1, left, left), equal = seconds(params, 2, left, left),
               two = seconds(params, 2, left, right);
        if (std::strcmp(name, "Clean") == 0) cleanMono = one * 1e9 / frames;
        std::printf("%-14s %12.1f (%6.0fx) %13.1f (%6.0fx) %13.1f (%6.0fx)\n", name, one * 1e9 / frames,
                    kSeconds / one, equal * 1e9 / frames, kSeconds / equal, two * 1e9 / frames, kSeconds / two);
    }

    const std::string wav = "/tmp/kivo-amp-bench-" + std::to_string(getpid()) + ".wav";
    writeWav(wav.c_str(), left);
    double reading = soxSeconds(wav, {});
    double drive = reading < 0 ? -1 : soxSeconds(wav, {"overdrive", "14", "20"});
    std::remove(wav.c_str());
    if (drive < 0) {
        std::printf("\nsox: not found or failed, no side-by-side figure (scripts/deps --bench)\n");
        return 0;
    }
    double soxNs = (drive - reading) * 1e9 / frames;
    if (soxNs < 0.01) soxNs = 0.01;
    std::printf("\nbeside sox overdrive on the same mono WAV: ours (Clean, one lane) %.1f ns/f, sox %.1f ns/f, "
                "ratio %.2f\n",
                cleanMono, soxNs, soxNs / cleanMono);
    return 0;
}
