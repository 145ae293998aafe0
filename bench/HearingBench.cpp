// Hearing a 3-minute recording, stage by stage, beside aubio's beat tracker
// and YIN pitch tracker on the same WAV in the same run: our time / theirs
// (the target is 1.0 or less) and how many times faster than real time. Two
// recordings: a chord track (sawtooth chords over a click, heard as played:
// beat and spectrum chords) and a sung-like melody (heard as a voice). Then
// the chord track at 30 s against 180 s, which should take six times as long.
//
// Then how right the hearing is on recordings whose notes are known: MIDI
// files written here and rendered with FluidSynth on a General MIDI sound
// font. Single lines: notes whose onset is within 50 ms and whose pitch is
// within a semitone, and the tempo within 2 %, beside aubio's onset, pitch
// and tempo tools on the same files. Full-band renders: bars whose chord
// (root and third) is heard right against the chords written. Whole
// General MIDI songs where a game's music is installed: the chords heard per
// bar against the chords read from the same MIDI file (KIVO_BENCH_SONGS_ONLY
// set runs this part alone; KIVO_BENCH_LINES_ONLY the single lines alone).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/agent/references/Hearing.h"
#include "core/agent/references/Readers.h"
#include "core/agent/references/References.h"
#include "core/agent/text/AgentText.h"
#include "core/analysis/BeatGrid.h"
#include "core/analysis/Beats.h"
#include "core/analysis/Chords.h"
#include "core/analysis/Resample.h"
#include "core/analysis/VoiceNotes.h"
#include "core/io/Wav.h"
#include "core/model/Document.h"
#include "tests/analysis/Signals.h"
#include "tests/support/SmfWriter.h"

namespace {

using namespace vx;
using Clock = std::chrono::steady_clock;

// The rate of the synthesized tracks only. Recordings rendered with FluidSynth carry the rate that
// readMono finds in their file, so the accuracy functions pass that along instead.
constexpr double kRate = 44100;
// line divides by this length for its realtime factor, so it must only be given times of
// recordings this long. The 30 s hearing at the end of main is therefore printed without it.
constexpr double kSeconds = 180;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Chords change every 1.2 s, which is two beats of 0.6 s, the beat length that stages gives its
// grid by hand. Changing the spacing or the click's 100 means changing that number too. Each chord
// lasts 1.15 s, so 0.05 s of silence parts it from the next.
std::vector<float> chordTrack(double seconds) {
    const int kChords[4][4] = {{48, 60, 64, 67}, {43, 55, 59, 62}, {45, 57, 60, 64}, {41, 53, 57, 60}};
    std::vector<signals::Note> notes;
    // The condition bounds where a chord starts, not where it ends: for 180 s, k runs from 0 to
    // 149, and the last chord starts at 178.9 s.
    for (int k = 0; 1.2 * k + 0.1 < seconds; ++k)
        for (int p : kChords[k % 4]) notes.push_back({double(p), 0.1 + 1.2 * k, 1.15});
    std::vector<float> out = signals::melody(kRate, seconds, notes, signals::Shape::Sawtooth, 0, 0, 0.12);
    std::vector<float> clicks = signals::clickTrack(kRate, 100, seconds, 4);
    // Indexing the clicks by the melody's length relies on both signals having the same number of
    // samples, hence the same rate and seconds in both calls.
    for (size_t i = 0; i < out.size(); ++i) out[i] += 0.5f * clicks[i];
    return out;
}

// A twelve-note pattern that repeats every 5.4 s. Notes start 0.45 s apart and last 0.4 s, so the
// short rest separates neighbours for the voice tracker.
std::vector<float> tune(double seconds) {
    const int kSteps[] = {60, 62, 64, 65, 67, 65, 64, 62, 60, 67, 69, 67};
    std::vector<signals::Note> notes;
    for (int k = 0; 0.45 * k + 0.1 < seconds; ++k) notes.push_back({double(kSteps[k % 12]), 0.1 + 0.45 * k, 0.4});
    return signals::melody(kRate, seconds, notes, signals::Shape::Sawtooth, 5, 20, 0.4);
}

// Runs the whole hearing once on samples in memory and returns its wall time. *summary receives
// the hearing's text, or the error text when it fails; the time is returned in both cases, so the
// printed summary is what tells a failed run from a good one.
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
    // Read before the summary is copied and the result freed, so neither counts as hearing time.
    double seconds = since(start);
    *summary = ok ? std::string(heard.summary.items, heard.summary.count) : std::string(error);
    // The summary is copied out above because its characters belong to heard and end with it.
    heard.destroy();
    return seconds;
}

// Wall time of a shell command with its output thrown away, or -1 when it exits with an error or
// is not installed. The time includes starting the process and reading the WAV, which our own
// stages do not do. line takes a yardstick of zero or less as none.
double runTool(const std::string& command) {
    Clock::time_point start = Clock::now();
    int status = std::system((command + " > /dev/null 2>&1").c_str());
    double seconds = since(start);
    return status == 0 ? seconds : -1;
}

// The spectral model's activations of a stereo render, resampled to the
// model's 22,050 Hz and folded to mono as the hearing does.
void activationsOf(const std::vector<float>& stereo, u64 n, double rate, Array<f32>* activations, u32* count) {
    // The frame count is asked for first because it sizes both buffers: the stereo one holds two
    // interleaved samples per frame, the mono one a single sample.
    u64 mid = resampledFrames(n, rate, 22050);
    std::vector<float> midStereo(2 * mid), midMono(mid);
    resampleStereo(stereo.data(), n, rate, midStereo.data(), 22050, nullptr);
    for (u64 i = 0; i < mid; ++i) midMono[i] = (midStereo[2 * i] + midStereo[2 * i + 1]) * 0.5f;
    // Appends to an array the caller must have initialized and must release; *count tells
    // chordsFromActivations how many frames it holds.
    spectralActivations(nullptr, midMono.data(), mid, activations, count, nullptr, nullptr);
}

// Prints one stage. With ours 3 s and theirs 2 s it shows 60.0x realtime (180 / 3) and a ratio of
// 1.50; a theirs of zero or less leaves the right half out, which is how stages without a
// counterpart are printed.
void line(const char* what, double ours, double theirs, const char* tool) {
    if (theirs > 0)
        std::printf("%-34s %8.3f s  %6.1fx realtime   %-24s %8.3f s  ours/theirs %.2f\n", what, ours, kSeconds / ours,
                    tool, theirs, ours / theirs);
    else
        std::printf("%-34s %8.3f s  %6.1fx realtime\n", what, ours, kSeconds / ours);
}

// The stages the pipeline runs, timed one by one.
void stages(const std::vector<float>& mono, bool played, double aubioTrack, double aubioPitch) {
    // Made before the clock starts, so widening mono to stereo is not charged to the first stage.
    std::vector<float> stereo = signals::stereoOf(mono);
    u64 n = mono.size();
    Clock::time_point t = Clock::now();
    u64 low = resampledFrames(n, kRate, kVoiceRate);
    std::vector<float> lowStereo(2 * low), lowMono(low);
    resampleStereo(stereo.data(), n, kRate, lowStereo.data(), kVoiceRate, nullptr);
    // Folding to mono is timed together with the resampling, since the pitch tracker can only
    // start on the folded signal.
    for (u64 i = 0; i < low; ++i) lowMono[i] = (lowStereo[2 * i] + lowStereo[2 * i + 1]) * 0.5f;
    line("  resample to 11,025 Hz", since(t), 0, "");
    Array<PitchFrame> frames;
    frames.init(nullptr);
    t = Clock::now();
    trackVoice(lowMono.data(), low, &frames, nullptr, nullptr);
    line("  pitch tracking (YIN)", since(t), aubioPitch, "aubiopitch -p yin");
    Array<HeardNote> notes;
    notes.init(nullptr);
    // The two kinds of recording part here: a voice has its notes formed from the pitch frames,
    // while a played one goes on to the spectrum and chords below. Pitch and beat tracking are
    // timed for both.
    if (!played) {
        t = Clock::now();
        voiceNotes(&frames, &notes);
        line("  tuning and notes", since(t), 0, "");
    }
    // Zeroed and then given three initialized arrays before findBeats fills it; the destroy at the
    // end frees all of them. fullBand sets its track up the same way.
    BeatTrack track = {};
    track.times.init(nullptr);
    track.downbeats.init(nullptr);
    track.text.init(nullptr);
    t = Clock::now();
    findBeats(nullptr, stereo.data(), n, 2, kRate, 4, &track);
    line("  beat tracking", since(t), aubioTrack, "aubiotrack");
    if (played) {
        // The clock is restarted for each stage, so the setup and printing between two stages fall
        // outside both.
        t = Clock::now();
        Array<f32> activations;
        activations.init(nullptr);
        u32 count = 0;
        activationsOf(stereo, n, kRate, &activations, &count);
        line("  resample to 22,050 Hz + spectrum", since(t), 0, "");
        Grid grid;
        grid.times.init(nullptr);
        grid.times.append(track.times.items, track.times.count);
        // Fixed to the beat chordTrack was written with, 60 / 100 = 0.6 s, and not taken from the
        // tracker. fullBand, whose charts differ in tempo, derives it from the heard tempo.
        grid.secondsPerBeat = 0.6;
        Array<f64> times;
        times.init(nullptr);
        chordBeatTimes(grid, kSeconds, &times);
        Array<HeardChord> chords;
        chords.init(nullptr);
        // fullBand uses the same three values. Change them together, or the time printed here and
        // the accuracy printed there describe different settings.
        HearChordsOptions options = {0.4f, 0.25f, 0.15f};
        t = Clock::now();
        // The times are boundaries, so n of them enclose n - 1 spans, and that is the count
        // passed.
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

// --- Accuracy on rendered MIDI files -----------------------------------------

struct Written {
    // When a note was written to start and how long it sounds, in seconds, with its MIDI pitch:
    // the truth that detected notes are scored against.
    double start, seconds;
    int pitch;
};

// Returns what a command prints, with its error stream dropped. The exit status is ignored, so a
// tool that fails yields whatever it wrote before failing, often nothing; callers then read no
// onsets, or a tempo of 0 through atof.
std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}

// std::system hands the line to a shell, which is needed here because "command -v" is built into
// the shell and is not a program of its own.
bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

// The first path that opens for reading wins, so FluidR3_GM is preferred when both fonts are
// installed. Figures from runs with different fonts are not comparable.
std::string soundFont() {
    for (const char* path : {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/default-GM.sf2"})
        if (FILE* f = std::fopen(path, "rb")) {
            std::fclose(f);
            return path;
        }
    return "";
}

// A tempo is stored as microseconds per quarter note in three bytes, highest first: 100 bpm gives
// 600,000, or 09 27 C0. Three bytes reach down to about 3.6 bpm; the slowest chart here, 72 bpm,
// needs 833,333.
std::string tempoEvent(double bpm) {
    unsigned micros = unsigned(std::lround(60e6 / bpm));
    return std::string{char(0xFF), char(0x51), char(3), char(micros >> 16), char(micros >> 8 & 0xFF),
                       char(micros & 0xFF)};
}

// Writes the events to a MIDI file beside the WAV and has FluidSynth render it. The MIDI file is
// removed whether or not the render works; the WAV is left for the caller to read and remove. Both
// paths and the font go into the command unquoted, so they must contain no spaces.
bool render(const std::string& wav, const std::vector<test::SmfEvent>& events, const std::string& font) {
    std::string midi = wav + ".mid";
    FILE* f = std::fopen(midi.c_str(), "wb");
    if (!f) return false;
    // The 480 ticks per quarter note are assumed elsewhere too: writeTune's eighth of 240 and its
    // division by 480, and fullBand's beat. All must change together.
    std::string bytes = test::smfFormat0(events, 480);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::string command = "fluidsynth -ni -q -g 0.6 -r 44100 -F " + wav + " " + font + " " + midi + " > /dev/null 2>&1";
    bool ok = std::system(command.c_str()) == 0;
    std::remove(midi.c_str());
    return ok;
}

// A tune as letters (C-B, '#' sharpens, digits after a letter: its length in
// eighths; 2 when none), from `base`.
std::vector<Written> writeTune(const char* tune, int base, double bpm, int program, std::vector<test::SmfEvent>* events) {
    // Semitones above C, indexed from the letter A. `base` is therefore the pitch the letter C
    // sounds at, not the tune's first note: with base 65, the F that opens "twinkle" becomes 65 +
    // 5 = 70.
    static const int kSteps[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    const unsigned eighth = 240;
    // The middle number marks the kind of event throughout these writers: -2 for the tempo, -1 for
    // a program change, 0 for a note's end and 1 for its start. New events should keep to it.
    events->push_back({0, -2, tempoEvent(bpm)});
    events->push_back({0, -1, std::string{char(0xC0), char(program)}});
    std::vector<Written> notes;
    unsigned at = 0;
    for (const char* c = tune; *c;) {
        // Spaces, and any other character that does not begin a note, are stepped over, so the
        // letters can be spaced freely.
        if (*c < 'A' || *c > 'G') {
            ++c;
            continue;
        }
        int pitch = base + kSteps[*c - 'A'];
        ++c;
        // A sharp must follow its letter directly and come before the length, as in "A#4".
        if (*c == '#') ++pitch, ++c;
        unsigned eighths = 0;
        while (*c >= '0' && *c <= '9') eighths = eighths * 10 + unsigned(*c++ - '0');
        // An explicit length of 0 also becomes 2, so each note moves time forward.
        if (!eighths) eighths = 2;
        unsigned length = eighths * eighth;
        events->push_back({at, 1, std::string{char(0x90), char(pitch), char(90)}});
        // A note ends at 95 % of its length: a quarter of 480 ticks stops at 456. The gap lets a
        // repeated pitch end before it is struck again. Multiplying before dividing keeps the
        // whole-number result from collapsing to 0.
        events->push_back({at + length * 95 / 100, 0, std::string{char(0x80), char(pitch), char(0)}});
        // Ticks to seconds: at 100 bpm a quarter note starting at tick 480 starts at 480 * 60 /
        // 100 / 480 = 0.6 s and sounds for 0.57 s, matching the shortened end written above.
        notes.push_back({at * 60 / bpm / 480, length * 0.95 * 60 / bpm / 480, pitch});
        // Time advances by the full length, not the shortened one, so the gaps do not slow the
        // tune.
        at += length;
    }
    return notes;
}

// Returns an empty signal, and leaves *rate as it was, when the file cannot be opened or decoded.
// Callers set rate to 0 beforehand for that reason.
std::vector<float> readMono(const std::string& path, double* rate) {
    std::vector<float> mono;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return mono;
    std::vector<u8> bytes;
    u8 buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    AudioData a;
    a.init(nullptr);
    if (decodeAudio(bytes.data(), bytes.size(), &a)) {
        // Takes the first channel alone and does not mix: samples are interleaved, so stepping by
        // the channel count visits one sample per frame.
        for (u32 i = 0; i < a.frames; ++i) mono.push_back(a.samples[i * a.channels]);
        *rate = a.rate;
    }
    a.destroy();
    return mono;
}

// The pitch frames a voice is heard from: the recording at the voice rate,
// as the hearing takes it.
void voiceFramesOf(const std::vector<float>& mono, double rate, Array<PitchFrame>* frames) {
    // resampleStereo wants two channels, so the mono signal is doubled here and averaged back
    // afterwards, the same way stages does it.
    std::vector<float> stereo = signals::stereoOf(mono);
    u64 n = resampledFrames(mono.size(), rate, kVoiceRate);
    std::vector<float> low(2 * n), lowMono(n);
    resampleStereo(stereo.data(), mono.size(), rate, low.data(), kVoiceRate, nullptr);
    for (u64 i = 0; i < n; ++i) lowMono[i] = (low[2 * i] + low[2 * i + 1]) * 0.5f;
    trackVoice(lowMono.data(), n, frames, nullptr, nullptr);
}

// The notes from the pitch tracker alone, without the rest of the hearing. They are copied into a
// vector because the library's arrays are released before returning; the pitch frames are lost
// with them, so traceLine has to compute those again.
std::vector<HeardNote> voiceNotesOf(const std::vector<float>& mono, double rate) {
    Array<PitchFrame> frames;
    frames.init(nullptr);
    Array<HeardNote> notes;
    notes.init(nullptr);
    voiceFramesOf(mono, rate, &frames);
    voiceNotes(&frames, &notes);
    std::vector<HeardNote> out(notes.begin(), notes.end());
    frames.release();
    notes.release();
    return out;
}

// Runs the whole hearing as a voice and picks the tempo out of its summary text. A failed hearing,
// or a summary without the field, returns 0, which lies outside the 2 % band of each tune and so
// scores as wrong.
double summaryTempo(const std::vector<float>& mono, double rate) {
    ReferenceEntry e = {};
    std::strcpy(e.name, "bench.wav");
    e.kind = kReferenceAudio;
    e.hearing = kHearVoice;
    ReferenceHeard heard;
    heard.init(nullptr);
    char error[400];
    double tempo = 0;
    if (referenceHearSamples(mono.data(), mono.size(), 1, rate, e, &heard, error, sizeof error, nullptr, nullptr)) {
        std::string summary(heard.summary.items, heard.summary.count);
        // The key with its quotes and colon is 8 characters, so the number is read from 8 past the
        // match. If the summary's spelling changes, both must follow.
        size_t at = summary.find("\"tempo\":");
        if (at != std::string::npos) tempo = std::atof(summary.c_str() + at + 8);
    }
    heard.destroy();
    return tempo;
}

// Written notes matched one to one by a detected onset within 50 ms.
std::vector<int> matchOnsets(const std::vector<Written>& written, const std::vector<double>& onsets) {
    // For each written note, the index of its onset or -1. Notes choose in time order, each taking
    // the nearest onset still free: notes at 0.60 and 0.66 s with onsets at 0.62 and 0.64 s take
    // one each. The indices refer to `onsets`, so a caller may use them on its own note list only
    // if that list has the same order.
    std::vector<int> match(written.size(), -1);
    std::vector<bool> used(onsets.size(), false);
    for (size_t w = 0; w < written.size(); ++w) {
        int best = -1;
        for (size_t o = 0; o < onsets.size(); ++o)
            if (!used[o] && std::fabs(onsets[o] - written[w].start) <= 0.05 &&
                (best < 0 || std::fabs(onsets[o] - written[w].start) < std::fabs(onsets[size_t(best)] - written[w].start)))
                best = int(o);
        // Marking the onset as used keeps one detection from being credited to two written notes.
        if (best >= 0) used[size_t(best)] = true;
        match[w] = best;
    }
    return match;
}

// Used both for the running total over all files and for a single file, where only the onset and
// note counts are filled in.
struct LineScore {
    unsigned written = 0, onsetsRight = 0, notesRight = 0, detected = 0, tempoRight = 0, files = 0;
};

// The percentage is over the written notes. Extra detections do not lower it and show only as a
// detected count above the written one.
void printLine(const char* who, const LineScore& s) {
    std::printf("  %-6s onsets within 50 ms %3u of %3u, notes also within a semitone %3u (%5.1f%%), %3u detected; "
                "tempo within 2%% in %u of %u files\n",
                who, s.onsetsRight, s.written, s.notesRight, 100.0 * s.notesRight / std::max(1u, s.written), s.detected,
                s.tempoRight, s.files);
}

// KIVO_BENCH_LINE_TRACE="tune:instrument" (say "ode:clarinet") prints that
// file's written notes beside the notes heard, and the heard notes that match
// none, to see where a line goes wrong; with KIVO_BENCH_FRAMES set, its pitch
// frames too.
bool traced(const char* tune, const char* voice) {
    // The whole text must match, including the space in a name such as "jig:alto sax". When the
    // variable is unset nothing is traced.
    const char* want = std::getenv("KIVO_BENCH_LINE_TRACE");
    return want && std::string(want) == std::string(tune) + ":" + voice;
}

void traceLine(const std::vector<Written>& written, const std::vector<HeardNote>& heard, const std::vector<int>& match,
               const std::vector<float>& mono, double rate) {
    // `match` must come from the starts of this same `heard` list, in the same order, since its
    // entries index into it. Each heard note met that way is ticked off, and those left over are
    // printed as extras.
    std::vector<bool> used(heard.size(), false);
    for (size_t w = 0; w < written.size(); ++w) {
        std::printf("    written %6.3f-%6.3f %3d", written[w].start, written[w].start + written[w].seconds,
                    written[w].pitch);
        if (match[w] >= 0) {
            const HeardNote& n = heard[size_t(match[w])];
            used[size_t(match[w])] = true;
            std::printf("  heard %6.3f-%6.3f %3u%s%s", n.start, n.end, n.pitch, n.unsure ? " unsure" : "",
                        int(n.pitch) != written[w].pitch ? " WRONG PITCH" : "");
        } else {
            std::printf("  missed");
        }
        std::printf("\n");
    }
    for (size_t h = 0; h < heard.size(); ++h)
        if (!used[h])
            std::printf("    extra   heard %6.3f-%6.3f %3u%s\n", heard[h].start, heard[h].end, heard[h].pitch,
                        heard[h].unsure ? " unsure" : "");
    if (!std::getenv("KIVO_BENCH_FRAMES")) return;
    // The tracker is run a second time here because voiceNotesOf keeps only the notes.
    Array<PitchFrame> frames;
    frames.init(nullptr);
    voiceFramesOf(mono, rate, &frames);
    // A frame's time is its index times the hop between frames over the voice rate.
    for (u32 j = 0; j < frames.count; ++j)
        std::printf("    frame %5u %7.3f s pitch %6.2f clarity %4.2f rms %.5f\n", j, j * kVoiceHop / kVoiceRate,
                    double(frames[j].pitch), double(frames[j].clarity), double(frames[j].rms));
    frames.release();
}

// Plays each of the three tunes on each of the five instruments, 15 files in all. Every file is
// written, rendered, read back, heard, matched and scored before the next, since all use the same
// WAV name within a run. A file that fails to render is left out of the totals for both sides.
void singleLines(const std::string& font, bool aubio) {
    struct Tune {
        const char* name;
        const char* letters;
        int base;
        double bpm;
    };
    static const Tune kTunes[] = {
        {"twinkle", "F F C C D D C4 A# A# A A G G F4 C C A# A# A A G4 C C A# A# A A G4", 65, 100},
        {"ode", "E E F G G F E D C C D E E3 D1 D4 E E F G G F E D C C D E D3 C1 C4", 64, 126},
        {"jig", "G1 A1 B1 C D E1 D1 C B A1 B1 G4 G1 A1 B1 C D E1 D1 C B A G4", 67, 92},
    };
    struct Voice {
        const char* name;
        int program;
    };
    // Program numbers as sent in the MIDI message, counted from 0, so they are one less than in
    // the usual General MIDI list that starts at 1.
    static const Voice kVoices[] = {{"piano", 0}, {"violin", 40}, {"flute", 73}, {"clarinet", 71}, {"alto sax", 65}};
    LineScore ours, theirs;
    std::printf("Single lines rendered with FluidSynth: ours (pitch tracker, notes, tempo of the summary)%s\n",
                aubio ? " beside aubioonset, aubiopitch -p yinfft and aubio tempo" : "; aubio-tools is not installed");
    for (const Tune& t : kTunes)
        for (const Voice& v : kVoices) {
            std::vector<test::SmfEvent> events;
            std::vector<Written> written = writeTune(t.letters, t.base, t.bpm, v.program, &events);
            std::string wav = "/tmp/kivo_hearing_bench_line_" + std::to_string(getpid()) + ".wav";
            if (!render(wav, events, font)) {
                std::printf("  %s on %s: FluidSynth failed\n", t.name, v.name);
                continue;
            }
            double rate = 0;
            std::vector<float> mono = readMono(wav, &rate);
            std::vector<HeardNote> heard = voiceNotesOf(mono, rate);
            // The starts are taken in the order of `heard`, which is what allows match[w] to index
            // into `heard` below.
            std::vector<double> starts;
            for (const HeardNote& n : heard) starts.push_back(n.start);
            std::vector<int> match = matchOnsets(written, starts);
            if (traced(t.name, v.name)) traceLine(written, heard, match, mono, rate);
            LineScore file;
            for (size_t w = 0; w < written.size(); ++w) {
                if (match[w] < 0) continue;
                ++file.onsetsRight;
                // Both pitches are whole numbers, so a difference below 1 means the same pitch; an
                // octave slip counts as wrong.
                file.notesRight += std::abs(int(heard[size_t(match[w])].pitch) - written[w].pitch) < 1;
            }
            double tempo = summaryTempo(mono, rate);
            // At 100 bpm anything from 98 to 102 passes. Half or double the tempo gets no credit.
            bool tempoRight = std::fabs(tempo - t.bpm) <= 0.02 * t.bpm;
            ours.written += unsigned(written.size());
            ours.onsetsRight += file.onsetsRight;
            ours.notesRight += file.notesRight;
            ours.detected += unsigned(heard.size());
            ours.tempoRight += tempoRight;
            ++ours.files;
            std::printf("  %-8s %-9s %3.0f bpm, %2zu notes | ours: %2zu heard, %2u onsets, %2u notes right, tempo %5.1f",
                        t.name, v.name, t.bpm, written.size(), heard.size(), file.onsetsRight, file.notesRight, tempo);
            if (aubio) {
                std::vector<double> onsets;
                // aubioonset prints its times as plain numbers, and reading stops at the first
                // text that is not one.
                std::istringstream lines(commandOutput("aubioonset -i " + wav));
                for (double x; lines >> x;) onsets.push_back(x);
                std::vector<std::pair<double, double>> pitches;
                // Asks for pitches as MIDI numbers so they compare directly with the written ones.
                // The method is yinfft here, while the timing part of main runs aubiopitch with
                // yin.
                std::istringstream rows(commandOutput("aubiopitch -p yinfft -u midi -i " + wav));
                for (double time, midi; rows >> time >> midi;) pitches.push_back({time, midi});
                std::vector<int> theirMatch = matchOnsets(written, onsets);
                LineScore them;
                for (size_t w = 0; w < written.size(); ++w) {
                    if (theirMatch[w] < 0) continue;
                    ++them.onsetsRight;
                    // Their pitch of a note: the median over its middle half.
                    std::vector<double> middle;
                    // For a note starting at 0.6 s and sounding for 0.57 s the window is 0.7425 to
                    // 1.0275 s, which keeps the attack and the fade out of the median.
                    double from = written[w].start + 0.25 * written[w].seconds;
                    double to = written[w].start + 0.75 * written[w].seconds;
                    for (const auto& [time, midi] : pitches)
                        if (time >= from && time <= to && midi > 0) middle.push_back(midi);
                    // With no pitched frame in the window the onset still counts as right, but the
                    // note does not.
                    if (middle.empty()) continue;
                    // Only the middle element has to land in its place, so a full sort is not
                    // needed. With an even count this picks the upper of the two middle values.
                    std::nth_element(middle.begin(), middle.begin() + long(middle.size() / 2), middle.end());
                    // aubio's pitch is fractional, so 70.8 still passes for a written 70.
                    them.notesRight += std::fabs(middle[middle.size() / 2] - written[w].pitch) < 1;
                }
                double theirTempo = std::atof(commandOutput("aubio tempo -i " + wav).c_str());
                theirs.written += unsigned(written.size());
                theirs.onsetsRight += them.onsetsRight;
                theirs.notesRight += them.notesRight;
                theirs.detected += unsigned(onsets.size());
                theirs.tempoRight += std::fabs(theirTempo - t.bpm) <= 0.02 * t.bpm;
                ++theirs.files;
                std::printf(" | aubio: %2zu onsets, %2u right, %2u notes right, tempo %5.1f", onsets.size(),
                            them.onsetsRight, them.notesRight, theirTempo);
            }
            std::printf("\n");
            // Removed only now, because aubio's tools read the file after our own hearing is done.
            std::remove(wav.c_str());
        }
    printLine("ours", ours);
    if (aubio) {
        printLine("aubio", theirs);
        std::printf("  notes right, ours / aubio's: %.2f; tempo right, ours / aubio's: %.2f\n",
                    double(ours.notesRight) / std::max(1u, theirs.notesRight),
                    double(ours.tempoRight) / std::max(1u, theirs.tempoRight));
    }
}

// --- Chords of whole songs against the reader of their MIDI files -----------

// A chord's root (pitch class) and kind from a chord symbol ("F#m7", "Bb/D",
// "Cdim"): 0 major, 1 minor, 2 diminished, 3 augmented, 4 suspended, 5 power
// chord; false when the text names no chord.
bool chordOf(const std::string& symbol, int* root, int* kind) {
    static const int kSteps[] = {9, 11, 0, 2, 4, 5, 7};  // A-G
    // "-", which harmonyPerBar meets where no chord sounds, is turned away here along with
    // lower-case words. Only the first letter is tested.
    if (symbol.empty() || symbol[0] < 'A' || symbol[0] > 'G') return false;
    size_t at = 1;
    *root = kSteps[symbol[0] - 'A'];
    // A flat adds 11 rather than taking 1 away, so the remainder by 12 is never negative: "Cb"
    // gives 0 + 11 = 11 and "Bb" 22 % 12 = 10.
    if (at < symbol.size() && symbol[at] == '#') *root += 1, ++at;
    else if (at < symbol.size() && symbol[at] == 'b') *root += 11, ++at;
    *root %= 12;
    // Drops the bass note after a slash, so "Bb/D" counts as plain B flat major. Without a slash
    // the length becomes huge and substr stops at the end of the text.
    std::string rest = symbol.substr(at, symbol.find('/') - at);
    // The order of these tests matters. "dim" and "m7b5" and "maj" must be tried before the bare
    // "m", or "Cm7b5" and "Cmaj7" would both come out minor. Whatever matches nothing, such as "7"
    // or an empty rest, is major: "F#m7" gives root 6 and kind 1.
    if (rest.rfind("dim", 0) == 0 || rest.rfind("m7b5", 0) == 0 || rest.rfind("o", 0) == 0) *kind = 2;
    else if (rest.rfind("maj", 0) == 0) *kind = 0;
    else if (rest.rfind("m", 0) == 0) *kind = 1;
    else if (rest.rfind("aug", 0) == 0 || rest.rfind("+", 0) == 0) *kind = 3;
    else if (rest.find("sus") != std::string::npos) *kind = 4;
    else if (rest == "5") *kind = 5;
    else *kind = 0;
    return true;
}

// A MIDI file's harmony as read_reference reads it: the chord at the start of
// each bar (root * 8 + kind), -1 for a bar with none; the bars that start
// within `seconds`.
std::vector<int> harmonyPerBar(const u8* bytes, size_t size, double seconds, double* tempo) {
    std::vector<int> bars;
    Document doc;
    doc.init(nullptr);
    char error[300];
    // A file that cannot be imported gives an empty list and leaves *tempo untouched; gmSongs
    // starts both of its tempos at 0.
    if (!importSymbolic(kReferenceMidi, bytes, size, &doc, error, sizeof error)) {
        doc.destroy();
        return bars;
    }
    *tempo = doc.tempo.bpmAt(0);
    RefKey key;
    referenceKey(doc, &key);
    // Bars are then trimmed from the end while the last one starts at or after the limit. The
    // count is tested first at each step, because count - 1 means nothing once no bar is left.
    u32 count = songBarCount(doc);
    while (count && doc.tempo.secondsAt(double(doc.meter.barStart(count - 1))) >= seconds) --count;
    // Receives one text per bar, laid end to end with a zero byte after each, which is why the
    // loop moves on by the length plus one.
    Array<char> boxes;
    boxes.init(nullptr);
    if (count) referenceHarmony(doc, key, 0, count - 1, &boxes);
    // The chord in force, carried from bar to bar. Kinds run from 0 to 5, so root * 8 + kind never
    // confuses two chords: A minor is 9 * 8 + 1 = 73.
    int sounding = -1;
    for (u32 at = 0; at < boxes.count;) {
        const char* box = boxes.items + at;
        // Bounded by what is left in the buffer, so a last text without its zero byte is not read
        // past the end.
        size_t length = strnlen(box, boxes.count - at);
        char plain[256];
        // chordOf knows only the plain characters '#' and 'b', so it is given the ascii form of
        // the text.
        ascii(std::string(box, length).c_str(), plain, sizeof plain);
        std::istringstream words(plain);
        std::string first;
        words >> first;
        int root = 0, kind = 0;
        if (first == "-")
            sounding = -1;
        else if (chordOf(first, &root, &kind))
            sounding = root * 8 + kind;
        // Stored before the rest of the bar is read, so it is the chord at the bar's start. A bar
        // "C G7" stores 0 and leaves 7 * 8 = 56 in force; if the next bar's first word names
        // neither a chord nor "-", that bar stores 56.
        bars.push_back(sounding);
        // The chord last named sounds on into the next bar.
        for (std::string word; words >> word;)
            if (chordOf(word, &root, &kind)) sounding = root * 8 + kind;
            else if (word == "-") sounding = -1;
        at += u32(length) + 1;
    }
    boxes.release();
    doc.destroy();
    return bars;
}

// Full-band General MIDI songs (a game's music, packaged with it) rendered
// with FluidSynth and heard as add_reference hears a recording; the heard
// MIDI file is read as read_reference reads it, and its chord per bar is set
// against the chords the same reader finds in the song's own MIDI file.
void gmSongs(const std::string& font) {
    const char* kFolder = "/usr/share/planetblupi/music";
    std::printf("Full-band General MIDI songs (%s/music000-009.mid): the chord at each bar's start heard from the "
                "render against the one read from the MIDI file; right when root and kind (major, minor, diminished, "
                "augmented, suspended, power) agree, over the bars the file has a chord in, with the heard bars "
                "shifted by the best of -4..4 bars and taken at 1/2, 1 or 2 of the file's bar length\n",
                kFolder);
    // `bars` counts only bars in which the song's own file has a chord, so passages without
    // harmony neither help nor hurt the percentage.
    unsigned bars = 0, right = 0, songs = 0, silent = 0;
    for (int k = 0; k < 10; ++k) {
        char path[128];
        std::snprintf(path, sizeof path, "%s/music%03d.mid", kFolder, k);
        FILE* f = std::fopen(path, "rb");
        if (!f) {
            std::printf("  %s is not here (the game's music package is not installed): skipped\n", path);
            continue;
        }
        std::vector<u8> bytes;
        u8 buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(f);
        double writtenTempo = 0, heardTempo = 0;
        // A name of this run's own: two runs side by side must not share it.
        std::string wav = "/tmp/kivo_hearing_bench_song_" + std::to_string(getpid()) + ".wav";
        std::string command = "fluidsynth -ni -q -g 0.6 -r 44100 -F " + wav + " " + font + " " + path + " > /dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            std::printf("  music%03d: FluidSynth failed\n", k);
            continue;
        }
        double rate = 0;
        std::vector<float> mono = readMono(wav, &rate);
        std::remove(wav.c_str());
        // Bars past the hearing's six minutes are not heard.
        double seconds = std::min(double(mono.size()) / std::max(1.0, rate), 360.0);
        std::vector<int> written = harmonyPerBar(bytes.data(), bytes.size(), seconds, &writtenTempo);
        ReferenceEntry e = {};
        std::strcpy(e.name, "song.wav");
        e.kind = kReferenceAudio;
        e.hearing = kHearAuto;
        ReferenceHeard heard;
        heard.init(nullptr);
        char error[400];
        bool ok = referenceHearSamples(mono.data(), mono.size(), 1, rate, e, &heard, error, sizeof error, nullptr,
                                       nullptr);
        std::vector<int> found;
        std::string summary = ok ? std::string(heard.summary.items, heard.summary.count) : std::string(error);
        // The hearing's own MIDI result goes through the same reader as the song, so both sides
        // are spelled and encoded alike. The huge limit keeps all its bars, and it must be read
        // before heard is destroyed.
        if (ok) found = harmonyPerBar(heard.midi.items, heard.midi.count, 1e9, &heardTempo);
        heard.destroy();
        ++songs;
        unsigned chorded = 0;
        for (int w : written) chorded += w >= 0;
        // The best of 27 alignments, three scales by nine shifts, stands for the whole song. Only
        // a strictly higher count replaces it, so on a tie the first one tried stays, and scale 1
        // is tried first.
        unsigned best = 0;
        const char* bestScale = "1";
        int bestShift = 0;
        static const std::pair<double, const char*> kScales[] = {{1.0, "1"}, {0.5, "1/2"}, {2.0, "2"}};
        for (const auto& [scale, name] : kScales)
            for (int shift = -4; shift <= 4; ++shift) {
                unsigned hits = 0;
                for (size_t b = 0; b < written.size(); ++b) {
                    // Maps a bar of the file to a heard bar. If the hearing took double the tempo,
                    // its bars are half as long and bar 3 is found at 6 with scale 2; with scale
                    // 1/2 it is found at 1. The shift can push the index below zero or past the
                    // end, so it is signed and checked before use.
                    long h = long(std::floor(double(b) * scale)) + shift;
                    if (written[b] >= 0 && h >= 0 && h < long(found.size()) && found[size_t(h)] == written[b]) ++hits;
                }
                if (hits > best) best = hits, bestScale = name, bestShift = shift;
            }
        // Added before the failure test below, so a render the hearing gave no result for counts
        // all its chorded bars as not right.
        bars += chorded;
        right += best;
        if (!ok) {
            ++silent;
            std::printf("  music%03d %5.1f bpm, %3u bars with a chord: no result: %s\n", k, writtenTempo, chorded,
                        error);
            continue;
        }
        size_t at = summary.find("\"how\"");
        std::string how = at == std::string::npos ? "" : summary.substr(at, 40);
        size_t chordsAt = summary.find("\"chords\"");
        std::string source = chordsAt == std::string::npos ? "" : summary.substr(chordsAt, 45);
        std::printf("  music%03d %5.1f bpm, %3u bars with a chord: %3u right (heard at %.0f bpm, bars x%s %+d); %s %s\n",
                    k, writtenTempo, chorded, best, heardTempo, bestScale, bestShift, how.c_str(), source.c_str());
    }
    if (songs)
        std::printf("  chords right per bar: %u of %u (%.1f%%); %u of %u renders gave no result\n", right, bars,
                    100.0 * right / std::max(1u, bars), silent, songs);
}

// Full-band renders: drums, bass, piano chords, strings and a tune over a
// chart of major and minor triads, a bar each.
void fullBand(const std::string& font) {
    struct Chart {
        const char* name;
        double bpm;
        int roots[8];
        bool minor[8];
    };
    // Roots are semitones above C with a flag for a minor third, so "pop in C" reads C, Am, F, G,
    // played twice over its eight bars.
    static const Chart kCharts[] = {
        {"pop in C", 112, {0, 9, 5, 7, 0, 9, 5, 7}, {false, true, false, false, false, true, false, false}},
        {"minor in A", 96, {9, 5, 0, 7, 9, 5, 0, 7}, {true, false, false, false, true, false, false, false}},
        {"rock in G", 132, {7, 2, 4, 0, 7, 2, 4, 0}, {false, false, true, false, false, false, true, false}},
        {"ballad in F", 72, {5, 0, 2, 10, 5, 0, 10, 0}, {false, false, true, false, false, false, false, false}},
    };
    std::printf("Full-band General MIDI renders: bars whose chord (root and third) is heard right\n");
    unsigned bars = 0, right = 0;
    for (const Chart& c : kCharts) {
        std::vector<test::SmfEvent> events;
        events.push_back({0, -2, tempoEvent(c.bpm)});
        events.push_back({0, -1, std::string{char(0xC0), char(33)}});   // bass
        events.push_back({0, -1, std::string{char(0xC1), char(0)}});    // piano
        events.push_back({0, -1, std::string{char(0xC2), char(48)}});   // strings
        events.push_back({0, -1, std::string{char(0xC3), char(73)}});   // flute
        // Ends each note 10 ticks early so the next one on the same pitch can be struck anew. A
        // length must therefore be more than 10; the shortest used is a quarter of a beat, 120
        // ticks.
        auto note = [&](unsigned at, unsigned length, int channel, int pitch, int velocity) {
            events.push_back({at, 1, std::string{char(0x90 | channel), char(pitch), char(velocity)}});
            events.push_back({at + length - 10, 0, std::string{char(0x80 | channel), char(pitch), char(0)}});
        };
        const unsigned beat = 480, bar = 4 * beat;
        const int kTune[4] = {0, 2, 1, 2};  // chord tones: root, fifth, third, fifth
        // The eight bars are played twice, giving the 16 that are scored: the fourth bar of the
        // second round starts at tick 11 * 1920 = 21,120.
        for (int round = 0; round < 2; ++round)
            for (int b = 0; b < 8; ++b) {
                unsigned at = unsigned(round * 8 + b) * bar;
                int root = c.roots[b], third = c.minor[b] ? 3 : 4;
                for (int k = 0; k < 4; ++k) {
                    note(at + k * beat, beat, 0, 36 + root, 100);
                    // Channel 9 is General MIDI's drum channel: bass drum (36) and snare (38) take
                    // turns on the beats, with a closed hi-hat (42) on each eighth. The drums add
                    // sound that belongs to no chord.
                    note(at + k * beat, beat / 4, 9, k % 2 ? 38 : 36, 100);
                    note(at + k * beat, beat / 4, 9, 42, 70);
                    note(at + k * beat + beat / 2, beat / 4, 9, 42, 60);
                    const int tones[3] = {root, root + third, root + 7};
                    // The remainder keeps the flute within one octave from 72. Over A minor the
                    // tones 9, 12 and 16 become 9, 0 and 4, so the bar plays 81, 76, 72, 76.
                    note(at + k * beat, beat, 3, 72 + tones[kTune[k]] % 12, 80);
                }
                // Piano and strings hold the triad for the whole bar, an octave apart. Folding
                // each tone into one octave means many chords sound inverted, and only the bass
                // gives the root at the bottom.
                for (int tone : {root, root + third, root + 7}) {
                    note(at, bar, 1, 60 + tone % 12, 75);
                    note(at, bar, 2, 48 + tone % 12, 60);
                }
            }
        std::string wav = "/tmp/kivo_hearing_bench_band_" + std::to_string(getpid()) + ".wav";
        if (!render(wav, events, font)) {
            std::printf("  %s: FluidSynth failed\n", c.name);
            continue;
        }
        double rate = 0;
        std::vector<float> mono = readMono(wav, &rate);
        std::remove(wav.c_str());
        // The pipeline's stages: beats, the chord span times, the spectrum and
        // the chord fit, before the confidence threshold.
        std::vector<float> stereo = signals::stereoOf(mono);
        u64 n = mono.size();
        BeatTrack track = {};
        track.times.init(nullptr);
        track.downbeats.init(nullptr);
        track.text.init(nullptr);
        findBeats(nullptr, stereo.data(), n, 2, rate, 4, &track);
        Grid grid;
        grid.times.init(nullptr);
        grid.times.append(track.times.items, track.times.count);
        // The max guards against a track without a tempo, which would divide by zero.
        grid.secondsPerBeat = 60 / std::max(1.0, double(track.bpm));
        Array<f64> times;
        times.init(nullptr);
        chordBeatTimes(grid, double(n) / rate, &times);
        Array<f32> activations;
        activations.init(nullptr);
        u32 count = 0;
        activationsOf(stereo, n, rate, &activations, &count);
        Array<HeardChord> chords;
        chords.init(nullptr);
        HearChordsOptions options = {0.4f, 0.25f, 0.15f};
        // Two times are the fewest that enclose a span. With less, chords stays empty and each bar
        // of this chart counts as wrong.
        if (times.count >= 2)
            chordsFromActivations(activations.items, count, times.items, times.count - 1, options, nullptr, &chords);
        unsigned fileRight = 0;
        const double barSeconds = 4 * 60 / c.bpm;
        for (int b = 0; b < 16; ++b) {
            // Each bar is judged by the chord sounding at its middle, so a change heard a little
            // early or late costs nothing. At 112 bpm a bar lasts 2.143 s and the first is tested
            // at 1.071 s.
            double middle = (b + 0.5) * barSeconds;
            int root = c.roots[b % 8], third = c.minor[b % 8] ? 3 : 4;
            // Bit n of intervals stands for a tone n semitones above the root. The written third
            // must be set and the other one, at 7 - third, clear: for A minor bit 3 set and bit 4
            // clear. A chord with both thirds or neither is wrong, while sevenths and other
            // additions are ignored.
            for (const HeardChord& h : chords)
                if (h.start <= middle && middle < h.end && h.intervals != 0 && int(h.root) == root &&
                    (h.intervals >> third & 1) && !(h.intervals >> (7 - third) & 1))
                    ++fileRight;
        }
        std::string summary;
        ReferenceEntry e = {};
        std::strcpy(e.name, "band.wav");
        e.kind = kReferenceAudio;
        e.hearing = kHearPlayed;
        ReferenceHeard heard;
        heard.init(nullptr);
        char error[400];
        // The complete hearing runs as well, but only to print where its chords came from; the
        // score above rests on the separate stages.
        bool ok = referenceHearSamples(mono.data(), n, 1, rate, e, &heard, error, sizeof error, nullptr, nullptr);
        summary = ok ? std::string(heard.summary.items, heard.summary.count) : std::string(error);
        heard.destroy();
        size_t at = summary.find("\"chords\":");
        std::string source = at == std::string::npos ? summary.substr(0, 60) : summary.substr(at, 44);
        std::printf("  %-12s %3.0f bpm: %2u of 16 bars right (beats at %.1f bpm); the whole hearing: %s\n", c.name,
                    c.bpm, fileRight, double(track.bpm), source.c_str());
        bars += 16;
        right += fileRight;
        chords.release();
        activations.release();
        times.release();
        grid.times.release();
        track.destroy();
    }
    std::printf("  chords right per bar: %u of %u (%.1f%%)\n", right, bars, 100.0 * right / std::max(1u, bars));
}

}  // namespace

// Accuracy comes first, then timing. KIVO_BENCH_SONGS_ONLY is looked at before
// KIVO_BENCH_LINES_ONLY, so with both set only the songs run. Without FluidSynth or a font neither
// variable is consulted and the timing part runs regardless.
int main() {
    std::string font = soundFont();
    if (!have("fluidsynth") || font.empty()) {
        std::printf("FluidSynth or a General MIDI sound font is missing: no accuracy figures\n");
    } else {
        if (!std::getenv("KIVO_BENCH_SONGS_ONLY")) {
            // All three aubio programs must be present for the comparison, since one set of totals
            // covers onsets, pitches and tempo.
            singleLines(font, have("aubioonset") && have("aubiopitch") && have("aubio"));
            if (std::getenv("KIVO_BENCH_LINES_ONLY")) return 0;
            fullBand(font);
        }
        gmSongs(font);
        if (std::getenv("KIVO_BENCH_SONGS_ONLY")) return 0;
    }

    std::vector<float> chords = chordTrack(kSeconds), melody = tune(kSeconds);
    std::string run = std::to_string(getpid());
    std::string chordWav = "/tmp/kivo_hearing_bench_chords_" + run + ".wav";
    std::string melodyWav = "/tmp/kivo_hearing_bench_melody_" + run + ".wav";
    // The files exist only for aubio's tools; our hearing is given the same samples straight from
    // memory. The process number in the names keeps parallel runs apart.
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
    // The hearing tracks both beats and pitch, so its yardstick is the sum of the two tools. With
    // neither installed the sum is -1 and line prints our time alone.
    line("whole hearing", played, trackChords + (pitchChords > 0 ? pitchChords : 0), "aubiotrack + aubiopitch");
    std::printf("  %s\n", summary.c_str());
    stages(chords, true, trackChords, pitchChords);

    std::printf("A 3-minute melody at 44,100 Hz, heard as a voice\n");
    double voice = hear(melody, kHearVoice, &summary);
    line("whole hearing", voice, trackMelody + (pitchMelody > 0 ? pitchMelody : 0), "aubiotrack + aubiopitch");
    std::printf("  %s\n", summary.substr(0, 200).c_str());
    stages(melody, false, trackMelody, pitchMelody);

    // The first 30 s of the same track, 1,323,000 samples, so that length is the only difference
    // between the two runs compared.
    std::vector<float> shortOne(chords.begin(), chords.begin() + long(30 * kRate));
    double thirty = hear(shortOne, kHearPlayed, &summary);
    // Reuses the 180 s time measured above. A ratio near 6 means the cost grows in step with the
    // length; well above it, some stage grows faster.
    std::printf("Growth: 30 s heard in %.3f s, 180 s in %.3f s: %.2f times as long for 6 times the sound\n", thirty,
                played, played / thirty);
    std::remove(chordWav.c_str());
    std::remove(melodyWav.c_str());
    return 0;
}
