// Two figures the score import benchmarks print beside their tables: how the
// time of a generated song grows per 4x of its size (in proportion means 4x;
// more than 5x is flagged), and what a whole pass over the corpus costs in a
// fresh process against the same pass once memory is warm.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// The milliseconds the first pass over the corpus takes in a new process:
// this program run again with `flag`, which makes it do that pass alone and
// print the figure. -1 when that run failed.
inline double freshProcessMs(const char* flag) {
    std::string command = std::string("/proc/") + std::to_string(getpid()) + "/exe " + flag;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char line[128] = {0};
    double ms = -1;
    if (std::fgets(line, sizeof line, pipe)) ms = std::strtod(line, nullptr);
    if (pclose(pipe) != 0) return -1;
    return ms;
}

inline void printFreshAndWarm(const char* what, double freshMs, double warmMs) {
    std::printf("\n%s, whole corpus in one pass: fresh process %.2f ms, warm %.2f ms, fresh / warm %.2fx%s\n", what,
                freshMs, warmMs, freshMs / warmMs, freshMs > 1.5 * warmMs ? "  (more than 1.5x)" : "");
}

}  // namespace importgrowth
