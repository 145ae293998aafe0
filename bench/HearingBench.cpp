// Hearing a 3-minute recording, stage by stage, beside aubio's beat tracker
// and YIN pitch tracker on the same WAV in the same run: our time / theirs
// (the target is 1.0 or less) and how many times faster than real time. Two
// recordings: a chord track (sawtooth chords over a click, heard as played:
// beat and spectrum chords) and a sung-like melody (heard as a voice). Then
// the chord track at 30 s against 180 s, which should take six times as long.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/agent/references/Hearing.h"
#include "core/analysis/BeatGrid.h"
#include "core/analysis/Beats.h"
#include "core/analysis/Chords.h"
#include "core/analysis/Resample.h"
#include "core/analysis/VoiceNotes.h"
#include "tests/analysis/Signals.h"

namespace {

using namespace vx;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 44100;
constexpr double kSeconds = 180;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<float> chordTrack(double seconds) {
    const int kChords[4][4] = {{48, 60, 64, 67}, {43, 55, 59, 62}, {45, 57, 60, 64}, {41, 53, 57, 60}};
    std::vector<signals::Note> notes;
    for (int k = 0; 1.2 * k + 0.1 < seconds; ++k)
        for (int p : kChords[k % 4]) notes.push_back({double(p), 0.1 + 1.2 * k, 1.15});
    std::vector<float> out = signals::melody(kRate, seconds, notes, signals::Shape::Sawtooth, 0, 0, 0.12);
    std::vector<float> clicks = signals::clickTrack(kRate, 100, seconds, 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] += 0.5f * clicks[i];
    return out;
}

std::vector<float> tune(double seconds) {
    const int kSteps[] = {60, 62, 64, 65, 67, 65, 64, 62, 60, 67, 69, 67};
    std::vector<signals::Note> notes;
    for (int k = 0; 0.45 * k + 0.1 < seconds; ++k) notes.push_back({double(kSteps[k % 12]), 0.1 + 0.45 * k, 0.4});
    return signals::melody(kRate, seconds, notes, signals::Shape::Sawtooth, 5, 20, 0.4);
}

double hear(const std::vector<float>& mono, u8 hearing, std::string* summary) {
    ReferenceEntry e = {};
    std::strcpy(e.name, "bench.wav");
    e.kind = kReferenceAudio;
    e.hearing = hearing;
    ReferenceHeard heard;
    heard.init(nullptr);
    char error[400];
    Clock::time_point start = Clock::now();
    bool ok = referenceHearSamples(mono.data(), mono.size(), 1, kRate, e, &heard, error, sizeof error, nullptr,
                                   nullptr);
    double seconds = since(start);
    *summary = ok ? std::string(heard.summary.items, heard.summary.count) : std::string(error);
    heard.destroy();
    return seconds;
}

double runTool(const std::string& command) {
    Clock::time_point start = Clock::now();
    int status = std::system((command + " > /dev/null 2>&1").c_str());
    double seconds = since(start);
    return status == 0 ? seconds : -1;
}

void line(const char* what, double ours, double theirs, const char* tool) {
    if (theirs > 0)
        std::printf("%-34s %8.3f s  %6.1fx realtime   %-24s %8.3f s  ours/theirs %.2f\n", what, ours, kSeconds / ours,
                    tool, theirs, ours / theirs);
    else
        std::printf("%-34s %8.3f s  %6.1fx realtime\n", what, ours, kSeconds / ours);
}

// The stages the pipeline runs, timed one by one.
void stages(const std::vector<float>& mono, bool played, double aubioTrack, double aubioPitch) {
    std::vector<float> stereo = signals::stereoOf(mono);
    u64 n = mono.size();
    Clock::time_point t = Clock::now();
    u64 low = resampledFrames(n, kRate, kVoiceRate);
    std::vector<float> lowStereo(2 * low), lowMono(low);
    resampleStereo(stereo.data(), n, kRate, lowStereo.data(), kVoiceRate, nullptr);
    for (u64 i = 0; i < low; ++i) lowMono[i] = (lowStereo[2 * i] + lowStereo[2 * i + 1]) * 0.5f;
    line("  resample to 11,025 Hz", since(t), 0, "");
    Array<PitchFrame> frames;
    frames.init(nullptr);
    t = Clock::now();
    trackVoice(lowMono.data(), low, &frames, nullptr, nullptr);
    line("  pitch tracking (YIN)", since(t), aubioPitch, "aubiopitch -p yin");
    Array<HeardNote> notes;
    notes.init(nullptr);
    if (!played) {
        t = Clock::now();
        voiceNotes(&frames, &notes);
        line("  tuning and notes", since(t), 0, "");
    }
    BeatTrack track = {};
    track.times.init(nullptr);
    track.downbeats.init(nullptr);
    track.text.init(nullptr);
    t = Clock::now();
    findBeats(nullptr, stereo.data(), n, 2, kRate, 4, &track);
    line("  beat tracking", since(t), aubioTrack, "aubiotrack");
    if (played) {
        t = Clock::now();
        u64 mid = resampledFrames(n, kRate, 22050);
        std::vector<float> midStereo(2 * mid), midMono(mid);
        resampleStereo(stereo.data(), n, kRate, midStereo.data(), 22050, nullptr);
        for (u64 i = 0; i < mid; ++i) midMono[i] = (midStereo[2 * i] + midStereo[2 * i + 1]) * 0.5f;
        Array<f32> activations;
        activations.init(nullptr);
        u32 count = 0;
        spectralActivations(nullptr, midMono.data(), mid, &activations, &count, nullptr, nullptr);
        line("  resample to 22,050 Hz + spectrum", since(t), 0, "");
        Grid grid;
        grid.times.init(nullptr);
        grid.times.append(track.times.items, track.times.count);
        grid.secondsPerBeat = 0.6;
        Array<f64> times;
        times.init(nullptr);
        chordBeatTimes(grid, kSeconds, &times);
        Array<HeardChord> chords;
        chords.init(nullptr);
        HearChordsOptions options = {0.4f, 0.25f, 0.15f};
        t = Clock::now();
        chordsFromActivations(activations.items, count, times.items, times.count - 1, options, nullptr, &chords);
        line("  chord fitting", since(t), 0, "");
        chords.release();
        times.release();
        grid.times.release();
        activations.release();
    }
    track.destroy();
    notes.release();
    frames.release();
}

}  // namespace

int main() {
    std::vector<float> chords = chordTrack(kSeconds), melody = tune(kSeconds);
    std::string chordWav = "/tmp/kivo_hearing_bench_chords.wav", melodyWav = "/tmp/kivo_hearing_bench_melody.wav";
    for (auto [path, mono] : {std::pair{chordWav, &chords}, std::pair{melodyWav, &melody}}) {
        std::vector<u8> bytes = signals::wavBytes(*mono, unsigned(kRate));
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    double trackChords = runTool("aubiotrack -i " + chordWav);
    double pitchChords = runTool("aubiopitch -p yin -i " + chordWav);
    double trackMelody = runTool("aubiotrack -i " + melodyWav);
    double pitchMelody = runTool("aubiopitch -p yin -i " + melodyWav);
    if (trackChords < 0) std::printf("aubio-tools is not installed: our figures only\n");

    std::string summary;
    std::printf("A 3-minute chord track at 44,100 Hz, heard as played\n");
    double played = hear(chords, kHearPlayed, &summary);
    line("whole hearing", played, trackChords + (pitchChords > 0 ? pitchChords : 0), "aubiotrack + aubiopitch");
    std::printf("  %s\n", summary.c_str());
    stages(chords, true, trackChords, pitchChords);

    std::printf("A 3-minute melody at 44,100 Hz, heard as a voice\n");
    double voice = hear(melody, kHearVoice, &summary);
    line("whole hearing", voice, trackMelody + (pitchMelody > 0 ? pitchMelody : 0), "aubiotrack + aubiopitch");
    std::printf("  %s\n", summary.substr(0, 200).c_str());
    stages(melody, false, trackMelody, pitchMelody);

    std::vector<float> shortOne(chords.begin(), chords.begin() + long(30 * kRate));
    double thirty = hear(shortOne, kHearPlayed, &summary);
    std::printf("Growth: 30 s heard in %.3f s, 180 s in %.3f s: %.2f times as long for 6 times the sound\n", thirty,
                played, played / thirty);
    std::remove(chordWav.c_str());
    std::remove(melodyWav.c_str());
    return 0;
}
