// The compose tools' ears, timed (a small main; nothing here is a test):
//   1. a whole measure (the mix and every track, rendered and metered) of a
//      three-minute, eight-track General MIDI song with FluidR3_GM, as a
//      realtime factor beside `fluidsynth -F` rendering the same notes once
//      (written here as a MIDI file) with the same bank;
//   2. measureLoudness beside libebur128 (integrated, short-term, true peak)
//      on the same rendered mix;
//   3. check with "masking": false over 32-bar windows of a 200-bar,
//      eight-track song: the 99th percentile of a call.
// fluidsynth, the banks and libebur128 come with scripts/deps --bench; a
// missing one leaves its column empty. KIVO_ANSWER=1 prints measure's answer
// and every rendering's exact figures (bench/MeasureFigures.h).
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Measure.h"
#include "core/agent/session/MeasureBank.h"
#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/audio/dsp/Loudness.h"
#include "core/audio/instruments/TsfBank.h"
#include "core/base/Allocator.h"
#include "bench/EightTrackSong.h"
#include "bench/MeasureFigures.h"

#ifdef VX_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace {

using namespace vx;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU seconds of this process, and of its finished children: on a busy
// machine the realtime factor on one core reads these, not the wall clock.
double cpuNow() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
double childrenCpu() {
    rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}
// Page faults of this process so far: fresh memory touched for the first time.
long pageFaults() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

// The budget's clock held still: on a loaded machine the wall-clock budget
// would otherwise leave tracks out and the figure would time less work.
double stillClock() { return 0; }

bool noSounds(void*, const char*) { return false; }
const ComposeDevice kDevice = {noSounds, nullptr};

std::string song(unsigned bars) { return eightTrackSong(bars); }

VXDocument* imported(const std::string& midi) {
    int result = 0;
    VXDocument* doc = vx_midi_import(midi.data(), midi.size(), &result, nullptr);
    if (!doc) return nullptr;
    for (u32 i = 0; i < doc->document.tracks.count; ++i) doc->document.tracks.items[i].flags |= kTrackSoundFont;
    ++doc->document.revision;
    return doc;
}

std::string call(VXDocument* doc, const char* tool, const std::string& args) {
    Array<char> out;
    out.init(nullptr);
    composeTool(doc->editor, kDevice, tool, args.data(), args.size(), &out);
    std::string text = out.items ? out.items : "";
    out.release();
    return text;
}

}  // namespace

int main() {
    const char* bankPath = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    char dirTemplate[] = "/tmp/bench_measure_XXXXXX";
    std::string dir = mkdtemp(dirTemplate) ? dirTemplate : "/tmp";
    std::string midiPath = dir + "/three-minutes.mid";
    std::string midi = song(90);
    if (FILE* f = std::fopen(midiPath.c_str(), "wb")) {
        std::fwrite(midi.data(), 1, midi.size(), f);
        std::fclose(f);
    }

    // 1. A whole measure beside fluidsynth.
    TsfBank* bank = access(bankPath, R_OK) == 0 ? loadTsfBank(bankPath) : nullptr;
    if (!bank) std::printf("%s is missing (scripts/deps --bench): the renders are silent\n", bankPath);
    agentSetMeasureBank(bank);
    VXDocument* three = imported(midi);
    if (!three) return 1;
    double start = now(), cpuStart = cpuNow();
    long faultsStart = pageFaults();
    compose::setComposeClockForTest(stillClock);  // every rendering timed, however busy the machine
    std::string answer = call(three, "measure", "{}");
    compose::setComposeClockForTest(nullptr);
    double ours = now() - start, oursCpu = cpuNow() - cpuStart;
    long faults = pageFaults() - faultsStart;
    u32 tracks = 0;
    for (u32 i = 0; i < three->document.tracks.count; ++i) tracks += three->document.tracks.items[i].kind != kKindChords;
    std::printf("measure of 180 s (the mix and %u tracks): %.2f s, %.1fx realtime (%.1fx per rendering); "
                "%.2f s of CPU, %.1fx realtime on one core\n",
                tracks, ours, 180 / ours, 180 * (tracks + 1) / ours, oursCpu, 180 / oursCpu);
    std::printf("measure's page faults: %ld (%.1f MB of fresh pages)\n", faults, double(faults) * 4096 / 1e6);
    if (answer.find("\"ok\": true") == std::string::npos) std::printf("measure failed: %.300s\n", answer.c_str());
    if (std::getenv("KIVO_ANSWER")) {
        std::printf("%s\n", answer.c_str());
        bench::printExactFigures(three->document, 180);
    }
    if (bank && std::system("command -v fluidsynth >/dev/null 2>&1") == 0) {
        std::string wav = dir + "/fluid.wav";
        std::string command = "fluidsynth -ni -R 0 -C 0 -F '" + wav + "' -r 44100 '" + bankPath + "' '" + midiPath +
                              "' >/dev/null 2>&1";
        start = now();
        double childStart = childrenCpu();
        int rc = std::system(command.c_str());
        double fluid = now() - start, fluidCpu = childrenCpu() - childStart;
        if (rc == 0)
            std::printf("fluidsynth -F, the same notes once: %.2f s, %.1fx realtime; one measure rendering of ours "
                        "costs %.2fx fluidsynth's whole render; %.2f s of CPU, %.1fx realtime on one core: the "
                        "whole measure takes %.2fx its CPU\n",
                        fluid, 180 / fluid, ours / (tracks + 1) / fluid, fluidCpu, 180 / fluidCpu, oursCpu / fluidCpu);
        unlink(wav.c_str());
    } else {
        std::printf("fluidsynth is not installed (scripts/deps --bench): its column stays empty\n");
    }

    // 2. The meter beside libebur128 on the same mix.
    Array<float> mix;
    mix.init(nullptr);
    renderPart(three->document, 0, 0, 180, &mix, 0);
    LoudnessReport r;
    start = now();
    measureLoudness(mix.items, mix.count / 2, 44100, &r, defaultAllocator());
    double meter = now() - start;
    std::printf("measureLoudness of 180 s: %.3f s (%.0fx realtime): %.2f LUFS, short-term %.2f, true peak %.2f dBTP\n",
                meter, 180 / meter, r.integrated, r.shortTermMax, r.truePeak);
#ifdef VX_HAVE_EBUR128
    start = now();
    ebur128_state* st = ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
    double shortMax = -INFINITY;
    for (u64 at = 0; at < mix.count / 2; at += 4410) {
        u64 n = std::min<u64>(4410, mix.count / 2 - at);
        ebur128_add_frames_float(st, mix.items + 2 * at, size_t(n));
        double s3 = -INFINITY;
        if (at >= 3 * 44100 && ebur128_loudness_shortterm(st, &s3) == EBUR128_SUCCESS) shortMax = std::max(shortMax, s3);
    }
    double integrated = 0, peak = 0, p = 0;
    ebur128_loudness_global(st, &integrated);
    for (unsigned c = 0; c < 2; ++c) ebur128_true_peak(st, c, &p), peak = std::max(peak, p);
    ebur128_destroy(&st);
    double theirs = now() - start;
    std::printf("libebur128 on the same mix:  %.3f s (%.0fx realtime): %.2f LUFS, short-term %.2f, true peak %.2f dBTP; "
                "ours takes %.2fx its time\n",
                theirs, 180 / theirs, integrated, shortMax, 20 * std::log10(peak), meter / theirs);
#else
    std::printf("libebur128 is not installed (scripts/deps --bench): its column stays empty\n");
#endif
    // The true peak alone (a rate of 0 measures the peaks only).
    LoudnessReport peaks;
    start = now();
    measureLoudness(mix.items, mix.count / 2, 0, &peaks, defaultAllocator());
    double peakTime = now() - start;
    std::printf("true peak alone of 180 s: %.3f s (%.0fx realtime): %.2f dBTP\n", peakTime, 180 / peakTime,
                peaks.truePeak);
#ifdef VX_HAVE_EBUR128
    start = now();
    ebur128_state* tp = ebur128_init(2, 44100, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(tp, mix.items, size_t(mix.count / 2));
    double theirPeak = 0;
    for (unsigned c = 0; c < 2; ++c) ebur128_true_peak(tp, c, &p), theirPeak = std::max(theirPeak, p);
    ebur128_destroy(&tp);
    double theirPeakTime = now() - start;
    std::printf("libebur128's true peak alone: %.3f s (%.0fx realtime): %.2f dBTP; ours takes %.2fx its time\n",
                theirPeakTime, 180 / theirPeakTime, 20 * std::log10(theirPeak), peakTime / theirPeakTime);
#endif
    mix.release();
    vx_document_destroy(three);

    // 3. check without masking over 32-bar windows of 200 bars.
    VXDocument* long200 = imported(song(200));
    std::vector<double> times;
    for (int round = 0; round < 4; ++round)
        for (unsigned first = 1; first + 31 <= 200; first += 14) {
            std::string args = "{\"masking\": false, \"bars\": \"" + std::to_string(first) + "-" +
                               std::to_string(first + 31) + "\"}";
            start = now();
            call(long200, "check", args);
            times.push_back(now() - start);
        }
    std::sort(times.begin(), times.end());
    std::printf("check {\"masking\": false}, 32 bars of a 200-bar 8-track song, %zu calls: median %.1f ms, p99 %.1f ms\n",
                times.size(), times[times.size() / 2] * 1000, times[size_t(double(times.size() - 1) * 0.99)] * 1000);
    vx_document_destroy(long200);
    agentSetMeasureBank(nullptr);
    if (bank) releaseTsfBank(bank);
    rmdir(dir.c_str());
    unlink(midiPath.c_str());
    rmdir(dir.c_str());
    return 0;
}
