// The SoundFont player beside FluidSynth (libfluidsynth) on the same note
// list: a General MIDI song of 5,000 notes (fifteen melodic channels and the
// drum channel, made from a fixed seed), rendered at 44,100 Hz in 512-frame
// blocks cut at note frames, reverb and chorus off, the same bank, in the
// same run. Prints each one's realtime factor (audio seconds per second of
// work) and the ratio ours / FluidSynth's (above 1 is better). Run by hand:
// bench_soundfontplay [bank.sf2]; the Debian banks and libfluidsynth come
// with scripts/deps --bench, and whatever is missing is skipped with a
// message.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/audio/instruments/TsfPlayer.h"
#include "core/base/Files.h"

#if KIVO_BENCH_FLUIDSYNTH
#include <fluidsynth.h>
#endif

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;
constexpr int kNotes = 5000;
constexpr int kRuns = 3;

struct Event {
    unsigned frame;
    unsigned char channel, key, velocity;  // velocity 0: note-off
};

// Programs of channels 0-15 (channel 9 plays drums).
const unsigned char kPrograms[16] = {0, 24, 33, 48, 73, 25, 4, 56, 65, 0, 19, 11, 40, 61, 81, 89};

// 5,000 notes over about three minutes: each channel plays notes of 0.1 to
// 1.2 seconds around its own register, drums short hits; a 32-bit LCG makes
// the same song every run.
std::vector<Event> song(unsigned* frames) {
    std::vector<Event> events;
    unsigned s = 12345;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    unsigned at = 0;
    for (int n = 0; n < kNotes; ++n) {
        at += next() % 3200;  // a note every 36 ms on average
        unsigned char channel = (unsigned char)(next() % 16);
        bool drum = channel == 9;
        unsigned char key = drum ? (unsigned char)(35 + next() % 47) : (unsigned char)(36 + channel * 2 + next() % 36);
        unsigned char velocity = (unsigned char)(40 + next() % 88);
        unsigned length = drum ? 4410 : 4410 + next() % 48510;
        events.push_back(Event{at, channel, key, velocity});
        events.push_back(Event{at + length, channel, key, 0});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    *frames = events.back().frame + 2 * kRate;
    return events;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the song through `play(event)` and `render(frames)` in blocks cut at
// event frames; the seconds the rendering took.
template <typename Play, typename Render>
double run(const std::vector<Event>& events, unsigned frames, Play&& play, Render&& render) {
    double start = now();
    size_t next = 0;
    for (unsigned at = 0; at < frames;) {
        while (next < events.size() && events[next].frame <= at) play(events[next++]);
        unsigned end = at + kBlock < frames ? at + kBlock : frames;
        if (next < events.size() && events[next].frame < end) end = events[next].frame;
        render(end - at);
        at = end;
    }
    return now() - start;
}

double ours(const char* path, const std::vector<Event>& events, unsigned frames, float* peak) {
    vx::tsf* bank = vx::tsf_load_filename(path);
    if (!bank) return -1;
    double best = -1;
    std::vector<float> out(2 * kBlock);
    for (int r = 0; r < kRuns; ++r) {
        vx::tsf* f = vx::tsf_copy(bank);
        vx::tsf_set_output(f, vx::TSF_STEREO_INTERLEAVED, kRate, -6.0f);
        vx::tsf_set_max_voices(f, 256);
        for (int c = 0; c < 16; ++c) vx::tsf_channel_set_presetnumber(f, c, kPrograms[c], c == 9);
        float p = 0;
        double seconds = run(
            events, frames,
            [&](const Event& e) {
                if (e.velocity) {
                    vx::tsf_channel_note_on(f, e.channel, e.key, float(e.velocity) / 127.0f);
                } else {
                    vx::tsf_channel_note_off(f, e.channel, e.key);
                }
            },
            [&](unsigned n) {
                vx::tsf_render_float(f, out.data(), int(n), 0);
                for (unsigned i = 0; i < 2 * n; ++i) p = std::max(p, std::fabs(out[i]));
            });
        *peak = p;
        if (best < 0 || seconds < best) best = seconds;
        vx::tsf_close(f);
    }
    vx::tsf_close(bank);
    return best;
}

#if KIVO_BENCH_FLUIDSYNTH
double theirs(const char* path, const std::vector<Event>& events, unsigned frames, float* peak) {
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    double best = -1;
    std::vector<float> left(kBlock), right(kBlock);
    for (int r = 0; r < kRuns; ++r) {
        fluid_settings_t* settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", kRate);
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
        fluid_settings_setint(settings, "synth.polyphony", 256);
        fluid_settings_setint(settings, "synth.cpu-cores", 1);
        fluid_synth_t* synth = new_fluid_synth(settings);
        if (fluid_synth_sfload(synth, path, 1) == FLUID_FAILED) {
            delete_fluid_synth(synth);
            delete_fluid_settings(settings);
            return -1;
        }
        for (int c = 0; c < 16; ++c) fluid_synth_program_change(synth, c, kPrograms[c]);
        float p = 0;
        double seconds = run(
            events, frames,
            [&](const Event& e) {
                if (e.velocity) {
                    fluid_synth_noteon(synth, e.channel, e.key, e.velocity);
                } else {
                    fluid_synth_noteoff(synth, e.channel, e.key);
                }
            },
            [&](unsigned n) {
                fluid_synth_write_float(synth, int(n), left.data(), 0, 1, right.data(), 0, 1);
                for (unsigned i = 0; i < n; ++i) p = std::max(p, std::max(std::fabs(left[i]), std::fabs(right[i])));
            });
        *peak = p;
        if (best < 0 || seconds < best) best = seconds;
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }
    return best;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const char* banks[] = {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2",
                           "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3"};
    unsigned frames = 0;
    std::vector<Event> events = song(&frames);
    double audio = double(frames) / kRate;
    std::printf("%d notes, %.1f s of audio at %d Hz in blocks of at most %d frames; best of %d runs\n", kNotes, audio,
                kRate, kBlock, kRuns);
    std::printf("%-20s %12s %12s %8s\n", "bank", "ours x RT", "FS x RT", "ratio");
    for (int b = 0; b < (argc > 1 ? 1 : 3); ++b) {
        const char* path = argc > 1 ? argv[1] : banks[b];
        const char* label = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
        if (!vx::fileExists(path)) {
            std::printf("%-20s skipped: %s is absent (scripts/deps --bench)\n", label, path);
            continue;
        }
        float ourPeak = 0;
        double a = ours(path, events, frames, &ourPeak);
        if (a < 0) {
            std::printf("%-20s our loader refused the bank\n", label);
            continue;
        }
#if KIVO_BENCH_FLUIDSYNTH
        float theirPeak = 0;
        double t = theirs(path, events, frames, &theirPeak);
        if (t < 0) {
            std::printf("%-20s %12.1f  FluidSynth refused the bank\n", label, audio / a);
            continue;
        }
        std::printf("%-20s %12.1f %12.1f %8.2f   (peaks %.2f, %.2f)\n", label, audio / a, audio / t, t / a, ourPeak,
                    theirPeak);
#else
        std::printf("%-20s %12.1f %12s %8s   (libfluidsynth absent: scripts/deps --bench)\n", label, audio / a, "-",
                    "-");
#endif
    }
    std::printf("(x RT: seconds of audio rendered per second; ratio: ours / FluidSynth's speed, target >= 1.0)\n");
    return 0;
}
