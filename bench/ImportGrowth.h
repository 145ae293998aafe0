// Two figures the score import benchmarks print beside their tables: how the
// time of a generated song grows per 4x of its size (in proportion means 4x;
// more than 5x is flagged), and what a whole pass over the corpus costs in a
// fresh process against the same pass once memory is warm.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace importgrowth {

// The best of `rounds` timings of `work`, in milliseconds.
template <typename Work>
double bestMs(int rounds, Work work) {
    double best = -1;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (best < 0 || ms < best) best = ms;
    }
    return best;
}

// `make(n)` gives the bytes of a generated song of size n and `import(bytes)`
// imports them once; times 1x, 4x and 16x of `base` and prints the growth
// per 4x.
template <typename Make, typename Import>
void printGrowth(const char* what, int base, Make make, Import import) {
    double ms[3];
    int sizes[3] = {base, base * 4, base * 16};
    for (int i = 0; i < 3; ++i) {
        std::string bytes = make(sizes[i]);
        ms[i] = bestMs(3, [&] { import(bytes); });
    }
    std::printf("\n%s, generated songs: %d %.2f ms, %d %.2f ms, %d %.2f ms\n", what, sizes[0], ms[0], sizes[1], ms[1],
                sizes[2], ms[2]);
    for (int i = 0; i < 2; ++i) {
        double growth = ms[i + 1] / ms[i];
        std::printf("growth per 4x, %d to %d: %.2fx%s\n", sizes[i], sizes[i + 1], growth,
                    growth > 5 ? "  (more than 5x: not in proportion)" : "");
    }
}

// One pass over the corpus: wall-clock and processor milliseconds (user and
// system, so page faults count) and the minor page faults it took. On a
// loaded machine the wall clock mostly measures waiting for a processor; the
// processor time shows what the pass itself costs.
struct Pass {
    double wallMs, cpuMs;
    long faults;
};

inline double cpuMsNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

inline long faultsNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

template <typename Work>
Pass measurePass(Work work) {
    double cpu = cpuMsNow();
    long faults = faultsNow();
    auto start = std::chrono::steady_clock::now();
    work();
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return {wall, cpuMsNow() - cpu, faultsNow() - faults};
}

// Each figure the best of `rounds` passes.
inline Pass best(Pass a, Pass b) {
    return {std::min(a.wallMs, b.wallMs), std::min(a.cpuMs, b.cpuMs), std::min(a.faults, b.faults)};
}

template <typename Work>
Pass bestPass(int rounds, Work work) {
    Pass result = measurePass(work);
    for (int i = 1; i < rounds; ++i) result = best(result, measurePass(work));
    return result;
}

// What the process run with the flag prints: its one pass.
inline void printPass(const Pass& pass) { std::printf("%.6f %.6f %ld\n", pass.wallMs, pass.cpuMs, pass.faults); }

// The first pass over the corpus in a new process: this program run again
// with `flag`, which makes it do that pass alone and print it, `processes`
// times (each one fresh), each figure the best of them, as the warm figure
// is the best of its passes. wallMs -1 when a run failed.
inline Pass freshProcess(const char* flag, int processes) {
    std::string command = std::string("/proc/") + std::to_string(getpid()) + "/exe " + flag;
    Pass result{-1, -1, -1};
    for (int i = 0; i < processes; ++i) {
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return {-1, -1, -1};
        char line[128] = {0};
        Pass pass{-1, -1, -1};
        if (std::fgets(line, sizeof line, pipe) &&
            std::sscanf(line, "%lf %lf %ld", &pass.wallMs, &pass.cpuMs, &pass.faults) != 3)
            pass.wallMs = -1;
        if (pclose(pipe) != 0 || pass.wallMs < 0) return {-1, -1, -1};
        result = i == 0 ? pass : best(result, pass);
    }
    return result;
}

inline void printFreshAndWarm(const char* what, const Pass& fresh, const Pass& warm) {
    if (fresh.wallMs < 0) {
        std::printf("\n%s, whole corpus in one pass: the fresh process failed, no ratio\n", what);
        return;
    }
    std::printf("\n%s, whole corpus in one pass (best of 3 fresh processes, best of 3 warm passes):\n"
                "  wall clock: fresh %.2f ms, warm %.2f ms, fresh / warm %.2fx%s\n"
                "  processor:  fresh %.2f ms, warm %.2f ms, fresh / warm %.2fx%s\n"
                "  page faults: fresh %ld, warm %ld\n",
                what, fresh.wallMs, warm.wallMs, fresh.wallMs / warm.wallMs,
                fresh.wallMs > 1.5 * warm.wallMs ? "  (more than 1.5x)" : "", fresh.cpuMs, warm.cpuMs,
                fresh.cpuMs / warm.cpuMs, fresh.cpuMs > 1.5 * warm.cpuMs ? "  (more than 1.5x)" : "", fresh.faults,
                warm.faults);
}

}  // namespace importgrowth
