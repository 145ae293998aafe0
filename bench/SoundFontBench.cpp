// Loading SoundFont banks with tsf_load_filename beside FluidSynth's
// fluid_synth_sfload on the same banks in the same run: the large FluidR3_GM
// (SF2, 142 MiB), the small TimGM6mb (SF2) and FluidR3Mono (SF3, Ogg Vorbis
// samples). Each load runs in a fresh child process, so its time and the
// memory it adds (the child's peak resident set less what it held just before
// the load) are its own; the quickest of a few runs is kept, and the ratios
// ours / FluidSynth's are printed (below 1 is better). Then kivo-mcp's start
// with --soundfont FluidR3_GM to its answer to `initialize`, beside its start
// without a bank. Run by hand: bench_soundfont (the banks and libfluidsynth
// come with scripts/deps --bench; whatever is missing is skipped with a
// message).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/audio/instruments/Tsf.h"
#include "core/base/Files.h"

#if KIVO_BENCH_FLUIDSYNTH
#include <fluidsynth.h>
#endif

namespace {

struct Bank {
    const char* label;
    const char* path;
    const char* package;
};
const Bank kBanks[] = {
    {"FluidR3_GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2", "fluid-soundfont-gm"},
    {"TimGM6mb.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2", "timgm6mb-soundfont"},
    {"FluidR3Mono_GM.sf3", "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3", "fluidr3mono-gm-soundfont"},
};
constexpr int kRuns = 3;

struct Load {
    double seconds = -1;  // negative: failed
    double addedMiB = 0;
};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The resident set right now, in KiB (VmRSS).
long residentKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
    }
    std::fclose(status);
    return kib;
}

// Runs `load` in a child: it reports the seconds the load took and the
// resident set before it; the parent adds the child's peak.
template <typename Loader>
Load inChild(Loader&& load) {
    int ends[2];
    if (pipe(ends) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        double report[2] = {-1, 0};
        load(report);
        ssize_t n = write(ends[1], report, sizeof report);
        _exit(n == ssize_t(sizeof report) ? 0 : 1);
    }
    close(ends[1]);
    double report[2] = {-1, 0};
    ssize_t got = read(ends[0], report, sizeof report);
    close(ends[0]);
    int status = 0;
    rusage usage = {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || got != ssize_t(sizeof report) || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return {};
    }
    Load result;
    result.seconds = report[0];
    result.addedMiB = (double(usage.ru_maxrss) - report[1]) / 1024.0;
    return result;
}

Load loadOurs(const char* path) {
    return inChild([path](double* report) {
        report[1] = double(residentKiB());
        double start = now();
        vx::tsf* f = vx::tsf_load_filename(path);
        double seconds = now() - start;
        if (!f) return;
        report[0] = seconds;
        // Closed after the time is taken, as FluidSynth's bank stays loaded.
        vx::tsf_close(f);
    });
}

#if KIVO_BENCH_FLUIDSYNTH
Load loadFluidsynth(const char* path) {
    return inChild([path](double* report) {
        fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
        fluid_settings_t* settings = new_fluid_settings();
        fluid_synth_t* synth = new_fluid_synth(settings);
        report[1] = double(residentKiB());
        double start = now();
        int id = fluid_synth_sfload(synth, path, 1);
        double seconds = now() - start;
        if (id != FLUID_FAILED) report[0] = seconds;
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    });
}
#endif

// The best of kRuns: the quickest time and the smallest memory.
template <typename Loader>
Load best(Loader&& load) {
    Load kept;
    for (int i = 0; i < kRuns; ++i) {
        Load one = load();
        if (one.seconds < 0) return one;
        if (kept.seconds < 0 || one.seconds < kept.seconds) kept.seconds = one.seconds;
        if (i == 0 || one.addedMiB < kept.addedMiB) kept.addedMiB = one.addedMiB;
    }
    return kept;
}

// kivo-mcp from its start to the answer line of `initialize`, in seconds;
// negative when it did not answer.
double initializeAnswered(const std::string& song, const char* soundfont) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return -1;
    double start = now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(in[1]);
        close(out[0]);
        if (soundfont) {
            execl(KIVO_MCP_PROGRAM, "kivo-mcp", "--quiet", "--soundfont", soundfont, song.c_str(), (char*)nullptr);
        } else {
            execl(KIVO_MCP_PROGRAM, "kivo-mcp", "--quiet", song.c_str(), (char*)nullptr);
        }
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    const char kInitialize[] =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
        "\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n";
    bool sent = write(in[1], kInitialize, sizeof kInitialize - 1) == ssize_t(sizeof kInitialize - 1);
    double answered = -1;
    char buffer[4096];
    for (ssize_t n; sent && (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        if (std::memchr(buffer, '\n', size_t(n))) {
            answered = now() - start;
            break;
        }
    }
    close(in[1]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return answered;
}

}  // namespace

int main() {
    std::printf("%-20s %12s %12s %8s   %12s %12s %8s\n", "bank", "ours ms", "FS ms", "ratio", "ours MiB", "FS MiB",
                "ratio");
    for (const Bank& bank : kBanks) {
        if (!vx::fileExists(bank.path)) {
            std::printf("%-20s skipped: %s is absent (install %s)\n", bank.label, bank.path, bank.package);
            continue;
        }
        Load ours = best([&] { return loadOurs(bank.path); });
        if (ours.seconds < 0) {
            std::printf("%-20s our loader refused the bank\n", bank.label);
            continue;
        }
#if KIVO_BENCH_FLUIDSYNTH
        Load theirs = best([&] { return loadFluidsynth(bank.path); });
        if (theirs.seconds < 0) {
            std::printf("%-20s %12.1f  FluidSynth refused the bank\n", bank.label, ours.seconds * 1e3);
            continue;
        }
        std::printf("%-20s %12.1f %12.1f %8.2f   %12.1f %12.1f %8.2f\n", bank.label, ours.seconds * 1e3,
                    theirs.seconds * 1e3, ours.seconds / theirs.seconds, ours.addedMiB, theirs.addedMiB,
                    ours.addedMiB / theirs.addedMiB);
#else
        std::printf("%-20s %12.1f %12s %8s   %12.1f   (libfluidsynth absent: scripts/deps --bench)\n", bank.label,
                    ours.seconds * 1e3, "-", "-", ours.addedMiB);
#endif
    }
    std::printf("(ratio: ours / FluidSynth's; time of the load call, memory the load added at its peak; best of %d "
                "fresh processes)\n",
                kRuns);

    // kivo-mcp's start to its first answer, with and without the large bank.
    const char* large = kBanks[0].path;
    char folder[] = "/tmp/kivo-sf-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::string song = std::string(folder) + "/song.kivo";
    std::string make = std::string(KIVO_MCP_PROGRAM) + " --new '" + song + "' </dev/null >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        std::printf("kivo-mcp could not make a song\n");
    } else {
        double without = -1, with = -1;
        for (int i = 0; i < kRuns; ++i) {
            double a = initializeAnswered(song, nullptr);
            if (a >= 0 && (without < 0 || a < without)) without = a;
            if (vx::fileExists(large)) {
                double b = initializeAnswered(song, large);
                if (b >= 0 && (with < 0 || b < with)) with = b;
            }
        }
        std::printf("kivo-mcp start to the initialize answer: %.1f ms without a bank", without * 1e3);
        if (with >= 0) {
            std::printf(", %.1f ms with --soundfont %s (target under 200 ms)\n", with * 1e3, kBanks[0].label);
        } else {
            std::printf("; %s absent (install %s)\n", large, kBanks[0].package);
        }
    }
    std::remove(song.c_str());
    rmdir(folder);
    return 0;
}
