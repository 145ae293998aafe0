// Loading the Debian SoundFont banks (TimGM6mb, an SF2, and FluidR3Mono, an
// SF3 whose samples are Ogg Vorbis) with tsf_load_filename, and with
// FluidSynth as a yardstick in the same run: `fluidsynth -ni -q` renders a
// one-note MIDI file to /dev/null with the bank, and the same run with a
// one-sample bank is taken off, which leaves FluidSynth's load of the bank
// (its start-up and the note's rendering cancel out). The ratio of the two
// load times is printed at the end, in wall time and in CPU time (ours from
// the process clock, FluidSynth's from its exit accounting), the latter being
// steadier on a busy machine. Run by hand: bench_soundfont (needs
// scripts/deps --test for the banks and --bench for fluidsynth; whatever is
// missing is skipped with a message).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "core/audio/instruments/Tsf.h"
#include "core/base/Files.h"

namespace {

struct Bank {
    const char* label;
    const char* path;
};
const Bank kBanks[] = {
    {"TimGM6mb.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"},
    {"FluidR3Mono_GM.sf3", "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3"},
};

struct Times {
    double wallSeconds;
    double cpuSeconds;
};

// Per load, by bank label, for the ratios printed at the end.
std::map<std::string, Times> gOurs, gTheirs;

std::string gDir;  // a temporary folder with the MIDI file and the small bank
Times gBaseline = {-1, -1};  // FluidSynth's run with the one-sample bank

double processCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double childrenCpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

bool haveFluidsynth() { return std::system("command -v fluidsynth >/dev/null 2>&1") == 0; }

void putLe(std::string* s, unsigned v, int bytes) {
    for (int i = 0; i < bytes; ++i) s->push_back(char((v >> (8 * i)) & 0xFF));
}

std::string chunk(const char* id, const std::string& body) {
    std::string s = id;
    putLe(&s, unsigned(body.size()), 4);
    s += body;
    if (body.size() & 1) s.push_back('\0');
    return s;
}

std::string name20(const char* n) {
    std::string s = n;
    s.resize(20, '\0');
    return s;
}

// One preset over one instrument over 64 points of silence.
std::string smallBank() {
    std::string phdr = name20("Piano");
    putLe(&phdr, 0, 2), putLe(&phdr, 0, 2), putLe(&phdr, 0, 2), phdr.append(12, '\0');
    phdr += name20("EOP");
    putLe(&phdr, 255, 2), putLe(&phdr, 255, 2), putLe(&phdr, 1, 2), phdr.append(12, '\0');
    std::string bag;
    putLe(&bag, 0, 2), putLe(&bag, 0, 2), putLe(&bag, 1, 2), putLe(&bag, 0, 2);
    std::string pgen;
    putLe(&pgen, 41, 2), putLe(&pgen, 0, 2), pgen.append(4, '\0');
    std::string inst = name20("Piano");
    putLe(&inst, 0, 2);
    inst += name20("EOI");
    putLe(&inst, 1, 2);
    std::string igen;
    putLe(&igen, 53, 2), putLe(&igen, 0, 2), igen.append(4, '\0');
    std::string shdr = name20("s");
    putLe(&shdr, 0, 4), putLe(&shdr, 64, 4), putLe(&shdr, 8, 4), putLe(&shdr, 40, 4), putLe(&shdr, 22050, 4);
    shdr.push_back(60), shdr.push_back(0), putLe(&shdr, 0, 2), putLe(&shdr, 1, 2);
    shdr += name20("EOS");
    shdr.append(26, '\0');
    std::string mod(10, '\0');
    std::string pdta = "pdta" + chunk("phdr", phdr) + chunk("pbag", bag) + chunk("pmod", mod) + chunk("pgen", pgen) +
                       chunk("inst", inst) + chunk("ibag", bag) + chunk("imod", mod) + chunk("igen", igen) +
                       chunk("shdr", shdr);
    std::string sdta = "sdta" + chunk("smpl", std::string((64 + 46) * 2, '\0'));
    std::string ifil;
    putLe(&ifil, 2, 2), putLe(&ifil, 1, 2);
    std::string body = "sfbk" + chunk("LIST", "INFO" + chunk("ifil", ifil)) + chunk("LIST", sdta) + chunk("LIST", pdta);
    return chunk("RIFF", body);
}

// A format-0 MIDI file of one quarter note at 120 beats per minute.
std::string oneNote() {
    const unsigned char track[] = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    std::string s = "MThd";
    const unsigned char header[] = {0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
    s.append(reinterpret_cast<const char*>(header), sizeof header);
    s += "MTrk";
    const unsigned char length[] = {0, 0, 0, sizeof track};
    s.append(reinterpret_cast<const char*>(length), sizeof length);
    s.append(reinterpret_cast<const char*>(track), sizeof track);
    return s;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Wall and CPU seconds of one run; negative when it failed.
Times runFluidsynth(const std::string& bank) {
    std::string command =
        "fluidsynth -ni -q -F /dev/null -T raw '" + bank + "' '" + gDir + "/note.mid' >/dev/null 2>&1";
    double cpuBefore = childrenCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) return {-1, -1};
    return {wall, childrenCpuSeconds() - cpuBefore};
}

void loadOurs(benchmark::State& state, const Bank& bank) {
    if (!vx::fileExists(bank.path)) {
        state.SkipWithError("bank absent (scripts/deps --test installs it)");
        return;
    }
    Times total = {0, 0};
    for (auto _ : state) {
        double cpu = processCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        vx::tsf* f = vx::tsf_load_filename(bank.path);
        total.wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total.cpuSeconds += processCpuSeconds() - cpu;
        if (!f) state.SkipWithError("the bank did not load");
        vx::tsf_close(f);
    }
    double n = double(state.iterations());
    gOurs[bank.label] = {total.wallSeconds / n, total.cpuSeconds / n};
}

void loadFluidsynth(benchmark::State& state, const Bank& bank) {
    if (!vx::fileExists(bank.path)) {
        state.SkipWithError("bank absent (scripts/deps --test installs it)");
        return;
    }
    if (!haveFluidsynth()) {
        state.SkipWithError("fluidsynth is not installed (scripts/deps --bench installs it)");
        return;
    }
    // The quickest of three runs with the small bank, wall and CPU apart.
    if (gBaseline.wallSeconds < 0) {
        for (int i = 0; i < 3; ++i) {
            Times t = runFluidsynth(gDir + "/small.sf2");
            if (t.wallSeconds < 0) continue;
            Times& b = gBaseline;
            if (b.wallSeconds < 0 || t.wallSeconds < b.wallSeconds) b.wallSeconds = t.wallSeconds;
            if (b.cpuSeconds < 0 || t.cpuSeconds < b.cpuSeconds) b.cpuSeconds = t.cpuSeconds;
        }
    }
    Times total = {0, 0};
    for (auto _ : state) {
        Times t = runFluidsynth(bank.path);
        if (t.wallSeconds < 0 || gBaseline.wallSeconds < 0) {
            state.SkipWithError("fluidsynth failed");
            break;
        }
        double wall = t.wallSeconds - gBaseline.wallSeconds;
        double cpu = t.cpuSeconds - gBaseline.cpuSeconds;
        state.SetIterationTime(wall > 0 ? wall : 0);
        total.wallSeconds += wall > 0 ? wall : 0;
        total.cpuSeconds += cpu > 0 ? cpu : 0;
    }
    double n = double(state.iterations());
    if (n > 0 && gBaseline.wallSeconds >= 0) gTheirs[bank.label] = {total.wallSeconds / n, total.cpuSeconds / n};
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* tmp = std::getenv("TMPDIR");
    gDir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivo-sf-bench-XXXXXX";
    if (!mkdtemp(gDir.data())) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    writeFile(gDir + "/note.mid", oneNote());
    writeFile(gDir + "/small.sf2", smallBank());
    for (const Bank& bank : kBanks) {
        benchmark::RegisterBenchmark((std::string("ours/") + bank.label).c_str(), loadOurs, bank)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark((std::string("fluidsynth/") + bank.label).c_str(), loadFluidsynth, bank)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const Bank& bank : kBanks) {
        auto ours = gOurs.find(bank.label);
        auto theirs = gTheirs.find(bank.label);
        if (ours == gOurs.end() || theirs == gTheirs.end()) continue;
        const Times& a = ours->second;
        const Times& b = theirs->second;
        std::printf("%s: wall ours %.1f ms, fluidsynth %.1f ms, fluidsynth / ours = %.2f; "
                    "CPU ours %.1f ms, fluidsynth %.1f ms, fluidsynth / ours = %.2f "
                    "(its run with a one-sample bank, %.1f ms wall, %.1f ms CPU, taken off)\n",
                    bank.label, a.wallSeconds * 1e3, b.wallSeconds * 1e3, b.wallSeconds / a.wallSeconds,
                    a.cpuSeconds * 1e3, b.cpuSeconds * 1e3, b.cpuSeconds / a.cpuSeconds, gBaseline.wallSeconds * 1e3,
                    gBaseline.cpuSeconds * 1e3);
    }
    std::remove((gDir + "/note.mid").c_str());
    std::remove((gDir + "/small.sf2").c_str());
    std::remove(gDir.c_str());
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("process peak resident set: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
