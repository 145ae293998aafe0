// How well recordings are heard without the transcription model (what every
// kivo-mcp user gets), measured on recordings with known content against an
// outside tool: aubio's YIN pitch tracker and beat tracker on the same files.
// Files are made with sox or written here; python3-mido reads every heard MIDI
// file back. Each test skips with a message where a tool is missing, and
// prints its agreement figures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/agent/references/Hearing.h"
#include "core/analysis/BeatGrid.h"
#include "core/analysis/Beats.h"
#include "core/analysis/Chords.h"
#include "core/analysis/Resample.h"
#include "core/analysis/VoiceNotes.h"
#include "core/io/Wav.h"
#include "tests/analysis/Signals.h"
#include "tests/support/SmfWriter.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using signals::Note;

// Stops at the first missing program, so one missing tool is enough for the calling test to skip
// itself. An empty list answers true.
bool haveAll(std::initializer_list<const char*> programs) {
    for (const char* p : programs)
        if (!test::haveProgram(p)) return false;
    return true;
}

// The string is built from a begin/end range, so zero bytes inside the WAV or MIDI data count as
// content and don't end it.
void writeBytes(const std::string& path, const std::vector<u8>& bytes) {
    test::writeText(path, std::string(bytes.begin(), bytes.end()));
}

// Decoded WAV: mono (the first channel) and the rate.
struct Mono {
    // One sample per frame, at `rate` frames a second: sample i is heard at i / rate seconds.
    std::vector<float> samples;
    double rate = 0;
};

// A decode that fails is recorded with EXPECT and the helper still returns, because gtest's ASSERT
// macros only work in functions returning void. The samples are copied out before the decoded
// audio is destroyed.
Mono readWav(const std::string& path) {
    std::string bytes = test::readText(path);
    AudioData a;
    a.init(nullptr);
    Mono m;
    EXPECT_TRUE(decodeAudio(reinterpret_cast<const u8*>(bytes.data()), bytes.size(), &a)) << path;
    // Samples are interleaved, so frame i starts at i * channels: in a stereo file frame 3 is read
    // from sample 6, its left side.
    for (u32 i = 0; i < a.frames; ++i) m.samples.push_back(a.samples[i * a.channels]);
    m.rate = a.rate;
    a.destroy();
    return m;
}

// Pairs of numbers per line of a command's output.
std::vector<std::vector<double>> columns(const std::string& command) {
    // The command's exit status is not looked at: a command that prints no numbers gives no rows,
    // and the callers' rates then come out as 0 and miss their thresholds.
    std::string out;
    test::runCommand(command, &out);
    std::vector<std::vector<double>> rows;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Reading stops at the first field that isn't a number, so rows may differ in length and a
        // line of plain words gives none. A line "0.5 57.02" becomes {0.5, 57.02}.
        std::istringstream fields(line);
        std::vector<double> row;
        double v;
        while (fields >> v) row.push_back(v);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// The outcome of one hearing in standard containers, copied out of the ReferenceHeard so that it
// outlives it.
struct Hearing {
    bool ok = false;
    std::string error, summary;
    std::vector<u8> midi;
};

// Runs the hearing straight on samples, with an entry filled in by hand and no song around it.
// `hearing` picks the way of hearing (auto, voice or played); `tempo` stays 0 in the calls here,
// so the tests measure the tempo the hearing finds by itself.
Hearing hearMono(const Mono& m, u8 hearing, double tempo = 0) {
    ReferenceEntry e = {};
    std::strcpy(e.name, "take.wav");
    e.kind = kReferenceAudio;
    e.hearing = hearing;
    e.tempo = tempo;
    ReferenceHeard heard;
    heard.init(nullptr);
    char error[400];
    Hearing h;
    h.ok = referenceHearSamples(m.samples.data(), m.samples.size(), 1, m.rate, e, &heard, error, sizeof error,
                                nullptr, nullptr);
    h.error = error;
    // The summary's buffer can be null, and a std::string must not be assigned from a null
    // pointer, hence the empty literal. The length comes from `count`, not from a terminator.
    h.summary.assign(heard.summary.items ? heard.summary.items : "", heard.summary.count);
    h.midi.assign(heard.midi.begin(), heard.midi.end());
    heard.destroy();
    return h;
}

// The voice analysis of a mono recording: frames and notes.
struct VoiceFrames {
    // Frame j starts j * kVoiceHop samples into the audio at kVoiceRate, which comparePitch relies
    // on to find the frame for a time. A pitch of 0 or less counts as unvoiced there.
    std::vector<PitchFrame> frames;
    std::vector<HeardNote> notes;
};

// Runs the two voice stages on their own, pitch tracking and then note finding, so that the tests
// can look at single frames, which a Hearing doesn't carry.
VoiceFrames voiceOf(const Mono& m) {
    std::vector<float> stereo = signals::stereoOf(m.samples);
    u64 n = resampledFrames(m.samples.size(), m.rate, kVoiceRate);
    // The resampler works on interleaved stereo, so its output needs 2 * n floats for n frames;
    // the mono mix made from it needs n.
    std::vector<float> low(2 * n), mono(n);
    resampleStereo(stereo.data(), m.samples.size(), m.rate, low.data(), kVoiceRate, nullptr);
    for (u64 i = 0; i < n; ++i) mono[i] = (low[2 * i] + low[2 * i + 1]) * 0.5f;
    Array<PitchFrame> frames;
    frames.init(nullptr);
    Array<HeardNote> notes;
    notes.init(nullptr);
    trackVoice(mono.data(), n, &frames, nullptr, nullptr);
    VoiceFrames v;
    // Copied before voiceNotes runs, since that takes a pointer to the same frames: the comparison
    // with aubio then sees the pitches as the tracker gave them.
    v.frames.assign(frames.begin(), frames.end());
    voiceNotes(&frames, &notes);
    v.notes.assign(notes.begin(), notes.end());
    frames.release();
    notes.release();
    return v;
}

// Frames both call voiced, and how many of those agree within 0.3 semitone.
struct Agreement {
    // `agree` is counted only among the frames in `both`, so it can't exceed it. A frame voiced by
    // just one side lowers neither number.
    unsigned both = 0, agree = 0;
    // With no frame in common the rate is 0, not a division by zero, so a tracker that hears
    // nothing fails the thresholds.
    double rate() const { return both ? double(agree) / both : 0; }
};

// `away` (seconds around each of `edges`) leaves out the frames at note starts
// and ends.
Agreement comparePitch(const VoiceFrames& ours, const std::vector<std::vector<double>>& theirs,
                       const std::vector<double>& edges = {}, double away = 0) {
    Agreement a;
    // Both in seconds: the step from one of our frames to the next, and the way from a frame's
    // start to the middle of its window.
    const double hop = kVoiceHop / kVoiceRate, half = (kVoiceWindow / 2) / kVoiceRate;
    for (const std::vector<double>& row : theirs) {
        // A row needs a time and a pitch. Written as !(x > 0), the test drops a NaN pitch along
        // with zero and negative ones.
        if (row.size() < 2 || !(row[1] > 0)) continue;
        bool nearEdge = false;
        // The comparison is strict, so with the default `away` of 0 no frame is left out. With
        // 0.03 and an edge at 0.3 s, a frame at 0.28 s is dropped and one at 0.34 s stays.
        for (double e : edges) nearEdge = nearEdge || std::fabs(row[0] - e) < away;
        if (nearEdge) continue;
        // aubio stamps a frame at the start of its newest hop; ours at the
        // start of the window: match their time to our window centre.
        double j = std::floor((row[0] - half) / hop + 0.5);
        // Checked while still a double: rows near time 0 can land before our first frame and late
        // ones past our last, and a negative value must not reach the cast to size_t.
        if (j < 0 || j >= double(ours.frames.size())) continue;
        float pitch = ours.frames[size_t(j)].pitch;
        if (!(pitch > 0)) continue;
        ++a.both;
        // Both pitches are on the MIDI scale, where 1 is a semitone, so 0.3 is 30 cents.
        if (std::fabs(pitch - row[1]) <= 0.3) ++a.agree;
    }
    return a;
}

// Answers one line of six fields: file type, ticks per quarter, microseconds per quarter, meter,
// track count and sounding note-ons. A note-on with velocity 0 is a note-off in MIDI and isn't
// counted. Errors go to the same output, so a traceback comes back as text that checkWithMido
// can't parse.
std::string mido(const std::string& path) {
    std::string out;
    test::runCommand("/usr/bin/python3 -c \"import mido,sys\n"
                     "m=mido.MidiFile(sys.argv[1])\n"
                     "t=[x for x in m.tracks[0] if x.type=='set_tempo'][0].tempo\n"
                     "s=[x for x in m.tracks[0] if x.type=='time_signature'][0]\n"
                     "n=sum(1 for x in m.tracks[1] if x.type=='note_on' and x.velocity>0)\n"
                     "print(m.type,m.ticks_per_beat,t,'%d/%d'%(s.numerator,s.denominator),len(m.tracks),n)\" " +
                         path + " 2>&1",
                     &out);
    return out;
}

// Asks the same /usr/bin/python3 that mido() runs; another python3 found first on the PATH could
// have other modules installed.
bool haveMido() { return test::runCommand("/usr/bin/python3 -c 'import mido' 2>/dev/null") == 0; }

// What mido reads must match the summary: type 1, 960 ticks, the tempo and
// meter, and as many melody note-ons as "notes".
void checkWithMido(const Hearing& h, const std::string& path, const char* meter) {
    // Without mido this check is left out quietly, and the rest of the calling test still counts.
    if (!haveMido()) return;
    writeBytes(path, h.midi);
    std::istringstream got(mido(path));
    // The starting values can't pass the checks below: if mido printed an error, extraction stops
    // at its first word, `type` is 0, `notes` stays -1 and `tempo` stays 0.
    int type = 0, ticks = 0, tracks = 0, notes = -1;
    long tempo = 0;
    std::string readMeter;
    got >> type >> ticks >> tempo >> readMeter >> tracks >> notes;
    EXPECT_EQ(type, 1) << path;
    EXPECT_EQ(ticks, 960) << path;
    EXPECT_EQ(readMeter, meter) << path;
    size_t at = h.summary.find("\"tempo\":");
    // The key with its quotes and colon is 8 characters long, so the number starts at `at` + 8;
    // atof stops at the comma or brace after it.
    double bpm = std::atof(h.summary.c_str() + at + 8);
    // MIDI stores microseconds per quarter: 600,000 gives 60e6 / 600,000 = 100 bpm. The tolerance
    // has room for a summary tempo rounded to a whole number, which is off by 0.5 at most.
    EXPECT_NEAR(60e6 / double(tempo), bpm, 0.51) << path;
    size_t n = h.summary.find("\"notes\":");
    EXPECT_EQ(notes, std::atoi(h.summary.c_str() + n + 8)) << path;
}

// Fifteen tones, three shapes at five pitches, each judged twice: frame by frame against aubio,
// and by its notes against the pitch asked of sox. The frame counts are pooled over all tones, so
// one weak tone can be outweighed, while the note check must hold for each tone.
TEST(HearingQuality, PitchOfTonesAgainstAubio) {
    if (!haveAll({"sox", "aubiopitch"})) GTEST_SKIP() << "sox or aubiopitch (aubio-tools) is not installed";
    test::TempDir dir;
    // The values are in hertz, from 82.41 (MIDI 40) up to 880 (MIDI 81).
    const double kHz[] = {82.41, 110, 220, 440, 880};
    const char* kShapes[] = {"sine", "sawtooth", "pluck"};
    unsigned both = 0, agree = 0, tones = 0, rightNotes = 0;
    for (const char* shape : kShapes)
        for (double hz : kHz) {
            // The frequency is cut to a whole number in the name, as in sine82.wav; with the shape
            // in front, the fifteen names still differ.
            std::string path = dir.file(std::string(shape) + std::to_string(int(hz)) + ".wav");
            char command[512];
            std::snprintf(command, sizeof command, "sox -n -r 44100 -c 1 -b 16 %s synth 1.5 %s %.2f vol 0.5",
                          path.c_str(), shape, hz);
            ASSERT_EQ(test::runCommand(command), 0) << command;
            Mono m = readWav(path);
            VoiceFrames v = voiceOf(m);
            Agreement a = comparePitch(v, columns("aubiopitch -p yin -u midi -i " + path));
            both += a.both;
            agree += a.agree;
            ++tones;
            // Hertz to the nearest MIDI note, with A4 = 440 Hz = 69: 220 Hz is one octave down, 69
            // - 12 = 57.
            int written = int(std::lround(69 + 12 * std::log2(hz / 440)));
            // Sure notes only: the attack of a high pluck may give a short
            // octave-low note first, which is flagged unsure.
            unsigned sure = 0, sureRight = 0;
            for (const HeardNote& n : v.notes) {
                if (n.unsure) continue;
                ++sure;
                sureRight += n.pitch == written;
            }
            // Exactly one sure note, of the right pitch: a tone split into two sure notes fails
            // even when both have the written pitch.
            bool right = sure == 1 && sureRight == 1;
            rightNotes += right;
            std::printf("pitch %-8s %6.2f Hz: %u of %u frames within 0.3 semitone of aubio (%.1f%%); notes:", shape,
                        hz, a.agree, a.both, 100 * a.rate());
            for (const HeardNote& n : v.notes)
                std::printf(" %u at %.3f-%.3f%s", n.pitch, n.start, n.end, n.unsure ? " (unsure)" : "");
            std::printf("\n");
            // The whole hearing runs for one pitch of each shape only. Left to choose for itself,
            // it must take a single tone for a voice.
            if (hz == 220) {
                Hearing h = hearMono(m, kHearAuto);
                ASSERT_TRUE(h.ok) << h.error;
                EXPECT_NE(h.summary.find("\"how\":\"voice\""), std::string::npos) << h.summary;
                checkWithMido(h, dir.file("tone.mid"), "4/4");
            }
        }
    double rate = both ? double(agree) / both : 0;
    std::printf("pitch, all tones: %u of %u frames agree with aubio (%.1f%%); %u of %u tones heard as one note of "
                "the written pitch (unsure notes aside)\n",
                agree, both, 100 * rate, rightNotes, tones);
    // The rate is 0 when no frame was voiced on both sides, so an empty comparison fails here.
    EXPECT_GE(rate, 0.95);
    EXPECT_EQ(rightNotes, tones);
}

// A C major scale with vibrato, made in memory: voiceOf gets the samples directly and aubio a WAV
// written from the same ones, so both judge the same sound.
TEST(HearingQuality, MelodyWithVibratoAgainstAubio) {
    if (!haveAll({"aubiopitch"})) GTEST_SKIP() << "aubiopitch (aubio-tools) is not installed";
    test::TempDir dir;
    const int kPitches[] = {60, 62, 64, 65, 67, 69, 71, 72};
    std::vector<Note> notes;
    // Note i starts at 0.3 + 0.5 * i seconds and lasts 0.4, leaving 0.1 s of gap. The last ends at
    // 0.3 + 3.5 + 0.4 = 4.2 s, inside the 4.6 s made.
    for (int i = 0; i < 8; ++i) notes.push_back(Note{double(kPitches[i]), 0.3 + 0.5 * i, 0.4});
    for (signals::Shape shape : {signals::Shape::Sine, signals::Shape::Sawtooth}) {
        Mono m;
        m.rate = 44100;
        m.samples = signals::melody(44100, 4.6, notes, shape, 5, 20, 0.4);
        std::string path = dir.file("melody.wav");
        writeBytes(path, signals::wavBytes(m.samples, 44100));
        VoiceFrames v = voiceOf(m);
        std::vector<std::vector<double>> theirs = columns("aubiopitch -p yin -u midi -i " + path);
        Agreement a = comparePitch(v, theirs);
        // aubio's YIN answers every frame, also the transient ones at a
        // note's start and end (values such as MIDI 30 or 160 there), where
        // ours finds no clear pitch or one window's worth later: those frames
        // are counted apart.
        std::vector<double> edges;
        for (const Note& n : notes) {
            edges.push_back(n.start);
            edges.push_back(n.start + n.seconds);
        }
        // Leaving out 30 ms on both sides of an edge keeps about 0.34 s of each 0.4 s note, hence
        // the stricter threshold for this figure.
        Agreement steady = comparePitch(v, theirs, edges, 0.03);
        const char* name = shape == signals::Shape::Sine ? "sine" : "sawtooth";
        std::printf("melody (%s, 5 Hz vibrato of 20 cents): %u of %u frames within 0.3 semitone of aubio (%.1f%%); "
                    "more than 30 ms from a note's start or end: %u of %u (%.1f%%)\n",
                    name, a.agree, a.both, 100 * a.rate(), steady.agree, steady.both, 100 * steady.rate());
        EXPECT_GE(a.rate(), 0.9) << name;
        EXPECT_GE(steady.rate(), 0.95) << name;
        // Must stop the test when it fails: the loop below reads v.notes[0] to v.notes[7].
        ASSERT_EQ(v.notes.size(), 8u) << name;
        double worst = 0;
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(v.notes[i].pitch, kPitches[i]) << name << " note " << i;
            worst = std::max(worst, std::fabs(v.notes[i].start - notes[i].start));
        }
        std::printf("melody (%s): 8 notes of the written pitches, onsets within %.1f ms\n", name, 1000 * worst);
        EXPECT_LE(worst, 0.030) << name;
        Hearing h = hearMono(m, kHearAuto);
        ASSERT_TRUE(h.ok) << h.error;
        EXPECT_NE(h.summary.find("\"how\":\"voice\""), std::string::npos) << h.summary;
        // The comma belongs to the search: without it a count of 80 or 85 would match too.
        EXPECT_NE(h.summary.find("\"notes\":8,"), std::string::npos) << h.summary;
        checkWithMido(h, dir.file("melody.mid"), "4/4");
    }
}

// The General MIDI sound font FluidSynth renders with; "" when none is here.
std::string soundFont() {
    // The first readable path wins, so with both fonts installed the renderings use FluidR3_GM.
    for (const char* path : {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/default-GM.sf2"})
        if (test::runCommand(std::string("test -r ") + path) == 0) return path;
    return "";
}

// Twinkle's first four phrases (28 notes, seven of them repeats of the note
// before, played legato), at 100 bpm on a General MIDI program, rendered
// with FluidSynth. The notes in time order, as written.
std::vector<Note> renderTwinkle(const std::string& path, const std::string& font, int program, int transpose) {
    // A letter is a quarter note and a '-' after it makes it a half. The spaces are only for
    // reading.
    static const char kTune[] = "C C G G A A G- F F E E D D C- G G F F E E D- G G F F E E D-";
    static const int kSteps[] = {0, 2, 4, 5, 7, 9, 11};  // C D E F G A B
    const unsigned quarter = 480;
    const double seconds = 0.6;  // a quarter at 100 bpm
    std::vector<test::SmfEvent> events;
    // A tempo event: FF 51, a length of 3, then the microseconds per quarter with the high byte
    // first, 0x0927C0 = 600,000. It must agree with `seconds`, from which the true times are
    // worked out.
    std::string tempo{char(0xFF), char(0x51), char(3), char(0x09), char(0x27), char(0xC0)};  // 600,000 us
    events.push_back({0, -2, tempo});
    events.push_back({0, -1, std::string{char(0xC0), char(program)}});
    std::vector<Note> notes;
    unsigned at = 0;
    for (const char* c = kTune; *c; ++c) {
        // Spaces and dashes are passed over here; a dash has already been read through c[1] at its
        // letter.
        if (*c < 'A' || *c > 'G') continue;
        // kSteps starts at C while the letters start at A, so 7 is added to keep A and B from a
        // negative index: A gives (-2 + 7) % 7 = 5, a step of 9, and pitch 69 before transposing.
        int pitch = 60 + transpose + kSteps[(*c - 'C' + 7) % 7];
        unsigned length = c[1] == '-' ? 2 * quarter : quarter;
        events.push_back({at, 1, std::string{char(0x90), char(pitch), char(90)}});
        // The note is let go at 95 % of its length: a quarter of 480 ticks ends at 456, which
        // leaves 24 ticks, or 30 ms, before the next. That short gap is what makes repeats hard to
        // tell apart.
        events.push_back({at + length * 95 / 100, 0, std::string{char(0x80), char(pitch), char(0)}});
        // The same ticks in seconds: the second quarter, at tick 480, starts at 480 * 0.6 / 480 =
        // 0.6 s. The pitch includes the transposition, so it compares directly with a heard one.
        notes.push_back(Note{double(pitch), at * seconds / quarter, length * 0.95 * seconds / quarter});
        at += length;
    }
    std::string midi = path + ".mid";
    test::writeText(midi, test::smfFormat0(events, quarter));
    std::string command = "fluidsynth -ni -q -g 0.6 -r 44100 -F " + path + " " + font + " " + midi + " 2>/dev/null";
    EXPECT_EQ(test::runCommand(command), 0) << command;
    return notes;
}

// Repeated notes played legato on a bowed, a blown and a struck instrument:
// how many are heard, each onset within 50 ms and its pitch exact.
TEST(HearingQuality, RepeatedNotesRenderedWithFluidSynth) {
    std::string font = soundFont();
    if (!haveAll({"fluidsynth"}) || font.empty()) GTEST_SKIP() << "fluidsynth or a General MIDI sound font is missing";
    test::TempDir dir;
    struct Case {
        const char* name;
        // The number as sent in the program change, counted from 0: the violin is 40 here and 41
        // in General MIDI lists that count from 1.
        int program;
    };
    // The flute's tremolo dips late in its held notes as deep and as sharp
    // as its repeats do.
    static const Case kCases[] = {{"violin", 40}, {"flute", 73}, {"piano", 0}};
    for (const Case& c : kCases) {
        std::string path = dir.file(std::string(c.name) + ".wav");
        std::vector<Note> truth = renderTwinkle(path, font, c.program, 5);
        Mono m = readWav(path);
        VoiceFrames v = voiceOf(m);
        unsigned matched = 0;
        double worst = 0;
        // For each written note the heard note with the nearest onset is taken. Written onsets are
        // at least 0.6 s apart and a match must lie within 0.05 s, so one heard note can't match
        // two written ones.
        for (const Note& t : truth) {
            const HeardNote* best = nullptr;
            for (const HeardNote& n : v.notes)
                if (!best || std::fabs(n.start - t.start) < std::fabs(best->start - t.start)) best = &n;
            // Only happens when nothing was heard at all; `matched` then stays 0 and the last
            // check fails.
            if (!best) continue;
            double off = std::fabs(best->start - t.start);
            if (off <= 0.05 && best->pitch == int(t.pitch)) {
                ++matched;
                worst = std::max(worst, off);
            }
        }
        unsigned unsure = 0;
        for (const HeardNote& n : v.notes) unsure += n.unsure;
        std::printf("repeats (%s): %zu notes heard of %zu played, %u of them within 50 ms and of the written pitch "
                    "(worst %.0f ms), %u unsure\n",
                    c.name, v.notes.size(), truth.size(), matched, 1000 * worst, unsure);
        // With all 28 written notes matched below, this leaves room for a single extra heard note.
        EXPECT_LE(v.notes.size(), truth.size() + 1) << c.name;
        EXPECT_EQ(matched, truth.size()) << c.name;
    }
}

// A jig in eighths and quarters at a quarter of 92 bpm, rendered with
// FluidSynth on a General MIDI program: each note's length in eighths.
void renderJig(const std::string& path, const std::string& font, int program) {
    // Runs in step with kEighths: entry i of both is one note, and the loop's bound comes from
    // this array, so the two must stay equally long (23 entries).
    static const int kPitches[] = {74, 76, 78, 67, 69, 71, 69, 67, 78, 76, 78, 74,
                                   74, 76, 78, 67, 69, 71, 69, 67, 78, 76, 74};
    // The lengths add up to 38 eighths, or 19 quarters, about 12.4 s at 92 bpm.
    static const unsigned kEighths[] = {1, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 4, 1, 1, 1, 2, 2, 1, 1, 2, 2, 2, 4};
    const unsigned eighth = 240;
    std::vector<test::SmfEvent> events;
    // 60,000,000 / 92 rounds to 652,174 microseconds per quarter, written below as the three bytes
    // 09 F3 8E, high byte first.
    unsigned micros = unsigned(std::lround(60e6 / 92));
    events.push_back({0, -2, std::string{char(0xFF), char(0x51), char(3), char(micros >> 16), char(micros >> 8 & 0xFF),
                                         char(micros & 0xFF)}});
    events.push_back({0, -1, std::string{char(0xC0), char(program)}});
    unsigned at = 0;
    for (size_t i = 0; i < std::size(kPitches); ++i) {
        unsigned length = kEighths[i] * eighth;
        events.push_back({at, 1, std::string{char(0x90), char(kPitches[i]), char(90)}});
        events.push_back({at + length * 95 / 100, 0, std::string{char(0x80), char(kPitches[i]), char(0)}});
        at += length;
    }
    std::string midi = path + ".mid";
    // The file's division is ticks per quarter, so two eighths of 240 make 480; the tempo above
    // also counts quarters.
    test::writeText(midi, test::smfFormat0(events, 2 * eighth));
    std::string command = "fluidsynth -ni -q -g 0.6 -r 44100 -F " + path + " " + font + " " + midi + " 2>/dev/null";
    EXPECT_EQ(test::runCommand(command), 0) << command;
}

// A tune mostly in eighths has its beat at the quarter, timed within 2 %:
// on the violin, whose notes start late after leaps and whose beat tracking
// finds no steady level, from its notes alone; on the flute and the clarinet
// tracked, over a held note the tracked beats slip across by half a beat.
TEST(HearingQuality, TempoOfAJigRenderedWithFluidSynth) {
    std::string font = soundFont();
    if (!haveAll({"fluidsynth"}) || font.empty()) GTEST_SKIP() << "fluidsynth or a General MIDI sound font is missing";
    test::TempDir dir;
    static const std::pair<const char*, int> kPrograms[] = {{"violin", 40}, {"flute", 73}, {"clarinet", 71}};
    for (const auto& [name, program] : kPrograms) {
        std::string path = dir.file("jig.wav");
        renderJig(path, font, program);
        // Heard as a voice by request and without a given tempo, so a miss comes from the tempo
        // finding and not from the choice of how to hear.
        Hearing h = hearMono(readWav(path), kHearVoice);
        ASSERT_TRUE(h.ok) << name << ": " << h.error;
        size_t at = h.summary.find("\"tempo\":");
        ASSERT_NE(at, std::string::npos) << h.summary;
        double tempo = std::atof(h.summary.c_str() + at + 8);
        std::printf("jig (%s) at 92 bpm: heard at %.0f\n", name, tempo);
        // Allows 90.16 to 93.84 bpm. Taking the eighth for the beat (184) or the dotted quarter
        // (about 61) falls far outside.
        EXPECT_NEAR(tempo, 92, 0.02 * 92) << name << ": " << h.summary;
    }
}

struct Beats {
    // In seconds, in step with `downbeats`: entry i of that array is nonzero when beat i starts a
    // bar.
    std::vector<double> times;
    std::vector<u8> downbeats;
    double bpm = 0;
};

// The beats per bar are given to the tracker, not found by it; what it has to find are the beats,
// the tempo and which beats start a bar. The results are copied before the track is destroyed.
Beats beatsOf(const Mono& m, unsigned beatsPerBar) {
    std::vector<float> stereo = signals::stereoOf(m.samples);
    BeatTrack t = {};
    t.times.init(nullptr);
    t.downbeats.init(nullptr);
    t.text.init(nullptr);
    findBeats(nullptr, stereo.data(), m.samples.size(), 2, m.rate, beatsPerBar, &t);
    Beats b;
    b.times.assign(t.times.begin(), t.times.end());
    b.downbeats.assign(t.downbeats.begin(), t.downbeats.end());
    b.bpm = t.bpm;
    t.destroy();
    return b;
}

// Three checks a case: aubio's beats against ours, our tempo against the written one, and our
// downbeats against the known accents, for which aubio isn't needed.
TEST(HearingQuality, BeatsAgainstAubio) {
    if (!haveAll({"aubiotrack"})) GTEST_SKIP() << "aubiotrack (aubio-tools) is not installed";
    test::TempDir dir;
    struct Case {
        const char* name;
        double bpm;
        unsigned beatsPerBar;
        bool drums;
    };
    static const Case kCases[] = {{"clicks", 90, 3, false},
                                  {"clicks", 120, 4, false},
                                  {"clicks", 150, 4, false},
                                  {"drum loop", 100, 4, true}};
    for (const Case& c : kCases) {
        Mono m;
        m.rate = 44100;
        // The drum loop takes no meter argument, so its beatsPerBar of 4 only reaches beatsOf.
        m.samples = c.drums ? signals::drumLoop(44100, c.bpm, 20) : signals::clickTrack(44100, c.bpm, 20, c.beatsPerBar);
        std::string path = dir.file("beats.wav");
        writeBytes(path, signals::wavBytes(m.samples, 44100));
        Beats ours = beatsOf(m, c.beatsPerBar);
        std::vector<std::vector<double>> theirs = columns("aubiotrack -i " + path);
        unsigned matched = 0;
        // Counts aubio's beats that have one of ours nearby. Extra beats of ours don't lower this
        // rate. With no beats of ours, `best` stays at 1e9 and nothing matches.
        for (const std::vector<double>& row : theirs) {
            double best = 1e9;
            for (double t : ours.times) best = std::min(best, std::fabs(t - row[0]));
            if (best <= 0.05) ++matched;
        }
        double rate = theirs.empty() ? 0 : double(matched) / theirs.size();
        // Downbeats fall on the accents (the first beat of each bar, from 0.1 s).
        double period = 60 / c.bpm;
        unsigned downbeats = 0, onAccent = 0;
        for (size_t i = 0; i < ours.times.size(); ++i) {
            if (!ours.downbeats[i]) continue;
            ++downbeats;
            // The time as a number of beats from the first one at 0.1 s: at 120 bpm a downbeat at
            // 2.1 s is beat 2.0 / 0.5 = 4, the start of the second bar of four.
            double beat = (ours.times[i] - 0.1) / period;
            // First close to a whole beat, within a tenth of the period (50 ms at 120 bpm), then
            // on a multiple of the bar's length.
            if (std::fabs(beat - std::round(beat)) < 0.1 && std::lround(beat) % c.beatsPerBar == 0) ++onAccent;
        }
        std::printf("beats %-9s %3.0f bpm: %u of %zu aubio beats within 50 ms of ours (%.1f%%); bpm %.2f (%.2f%% off)"
                    "; %u of %u downbeats on the accent\n",
                    c.name, c.bpm, matched, theirs.size(), 100 * rate, ours.bpm, 100 * std::fabs(ours.bpm / c.bpm - 1),
                    onAccent, downbeats);
        EXPECT_GE(rate, 0.9) << c.name << " " << c.bpm;
        EXPECT_NEAR(ours.bpm, c.bpm, c.bpm * 0.01) << c.name << " " << c.bpm;
        // Needed beside the next check, which would hold with no downbeats at all, 0 being equal
        // to 0.
        EXPECT_GT(downbeats, 0u) << c.name << " " << c.bpm;
        EXPECT_EQ(onAccent, downbeats) << c.name << " " << c.bpm;
    }
}

struct ChordTruth {
    const char* notes;  // sox pluck notes
    // Pitch class, with C as 0: G is 7 and A is 9.
    u32 root;
    // Bit n stands for the note n semitones above the root: 0x91 has bits 0, 4 and 7, a major
    // triad, and 0x89 has bits 0, 3 and 7, a minor one.
    u32 intervals;
    // Pitch class of the lowest note. It differs from the root in an inversion: C/E has root 0 and
    // bass 4.
    u32 bass;
};

// Pluck chords made with sox, two beats each at 100 bpm from 0.1 s, over a
// click track; answers the share of beats whose chord has the right root and
// intervals (masked with `mask`).
double chordRate(const test::TempDir& dir, const std::vector<ChordTruth>& truth, u32 mask, const char* name) {
    const double period = 0.6;
    std::string list;
    int k = 0;
    // The list is played twice over, so five chords give ten files and twenty beats to judge. `k`
    // runs on through both passes and keeps the file names apart.
    for (int pass = 0; pass < 2; ++pass)
        for (const ChordTruth& t : truth) {
            std::string path = dir.file("c" + std::to_string(k++) + ".wav");
            // synth makes several tones and "remix -" mixes them down to one channel.
            std::string command = "sox -n -r 22050 -c 1 -b 16 " + path + " synth " + std::to_string(2 * period) + " " +
                                  t.notes + " remix - vol 0.3";
            EXPECT_EQ(test::runCommand(command), 0) << command;
            list += " " + path;
        }
    std::string chords = dir.file("chords.wav"), pad = dir.file("pad.wav"), clicks = dir.file("clicks.wav");
    std::string mixed = dir.file("mixed.wav");
    // Silence of 0.1 s in front of the chords puts their changes on the beats of the click track,
    // which starts at 0.1 s.
    EXPECT_EQ(test::runCommand("sox -n -r 22050 -c 1 -b 16 " + pad + " trim 0 0.1"), 0);
    EXPECT_EQ(test::runCommand("sox " + pad + list + " " + chords), 0);
    // Lead-in, two passes of two-beat chords and half a second of tail: with five chords 0.1 + 12
    // + 0.5 = 12.6 s.
    double seconds = 0.1 + 2 * period * 2 * double(truth.size()) + 0.5;
    writeBytes(clicks, signals::wavBytes(signals::clickTrack(22050, 100, seconds, 4), 22050));
    EXPECT_EQ(test::runCommand("sox -m -v 1 " + chords + " -v 0.5 " + clicks + " " + mixed + " remix 1"), 0);
    Mono m = readWav(mixed);

    // The pipeline's chord stage: beat grid, spectral activations, fitting.
    std::vector<float> stereo = signals::stereoOf(m.samples);
    // Stays empty, so the beat grid has to come from the audio; the check on `source` makes sure
    // that it was tracked.
    Array<HeardNote> notes;
    notes.init(nullptr);
    Grid grid;
    grid.times.init(nullptr);
    u32 firstDownbeat = 0;
    BeatSource source = findBeatGrid(stereo.data(), m.samples.size(), m.rate, 4, 0, notes, &grid, &firstDownbeat);
    EXPECT_EQ(source, kBeatTracked) << name;
    Array<f64> times;
    times.init(nullptr);
    chordBeatTimes(grid, double(m.samples.size()) / m.rate, &times);
    Array<f32> activations;
    activations.init(nullptr);
    u32 frames = 0;
    // This call takes no sample rate: it gets the samples as read from the mix, which sox made at
    // 22050 Hz.
    EXPECT_TRUE(spectralActivations(nullptr, m.samples.data(), m.samples.size(), &activations, &frames, nullptr,
                                    nullptr));
    Array<HeardChord> heard;
    heard.init(nullptr);
    HearChordsOptions options = {0.4f, 0.25f, 0.15f};
    // Each chord span lies between two neighbouring times, so fewer than two leave nothing to fit.
    // `heard` then stays empty and the rate is 0.
    if (times.count >= 2)
        chordsFromActivations(activations.items, frames, times.items, times.count - 1, options, nullptr, &heard);
    unsigned beats = 0, right = 0, bassRight = 0;
    // Counts the chords again from the first, in the order in which they were joined, so that `k`
    // gives each one's place in time.
    k = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (const ChordTruth& t : truth) {
            for (int b = 0; b < 2; ++b, ++beats) {
                // The middle of the beat, away from the chord changes at its ends: chord 3, second
                // beat, is 0.1 + (6 + 1 + 0.5) * 0.6 = 4.6 s.
                double mid = 0.1 + (2 * k + b + 0.5) * period;
                for (const HeardChord& c : heard) {
                    if (mid < c.start || mid >= c.end) continue;
                    // Only the heard intervals are masked, so the expected ones must lie within
                    // the mask. With 0x1FD the bits 1, 9, 10 and 11 are ignored, and a C heard
                    // with an added seventh still counts as C; 0xFFF compares all twelve.
                    if (c.root == t.root && (c.intervals & mask) == t.intervals) {
                        ++right;
                        if (c.bass == t.bass) ++bassRight;
                    }
                }
            }
            ++k;
        }
    double rate = beats ? double(right) / beats : 0;
    std::printf("chords %s: root and intervals right on %u of %u beats (%.1f%%), the bass too on %u\n", name, right,
                beats, 100 * rate, bassRight);
    heard.release();
    activations.release();
    times.release();
    grid.times.release();
    notes.release();

    // The same mix again through the whole hearing, as played music: the summary must name the
    // spectrum as the source of its chords.
    Hearing h = hearMono(m, kHearPlayed);
    EXPECT_TRUE(h.ok) << h.error;
    EXPECT_NE(h.summary.find("\"chords\":\"spectrum\""), std::string::npos) << h.summary;
    if (h.ok) checkWithMido(h, dir.file("chords.mid"), "4/4");
    return rate;
}

TEST(HearingQuality, SpectrumChordsOverAClick) {
    if (!haveAll({"sox"})) GTEST_SKIP() << "sox is not installed";
    test::TempDir dir;
    std::vector<ChordTruth> triads = {{"pluck C3 pluck C4 pluck E4 pluck G4", 0, 0x91, 0},
                                      {"pluck G2 pluck G3 pluck B3 pluck D4", 7, 0x91, 7},
                                      {"pluck A2 pluck A3 pluck C4 pluck E4", 9, 0x89, 9},
                                      {"pluck F2 pluck F3 pluck A3 pluck C4", 5, 0x91, 5},
                                      {"pluck E2 pluck C4 pluck E4 pluck G4", 0, 0x91, 4}};
    // The mask forgives added sixths and sevenths. The bass isn't part of the rate, so C/E counts
    // as right with another bass.
    EXPECT_GE(chordRate(dir, triads, 0x1FD, "C G Am F C/E"), 0.9);
    std::vector<ChordTruth> sevenths = {{"pluck D3 pluck D4 pluck F4 pluck A4 pluck C5", 2, 0x489, 2},
                                        {"pluck G2 pluck G3 pluck B3 pluck D4 pluck F4", 7, 0x491, 7},
                                        {"pluck C3 pluck C4 pluck E4 pluck G4 pluck B4", 0, 0x891, 0}};
    // The rate is dropped, so no threshold applies to sevenths; the checks inside chordRate still
    // do.
    chordRate(dir, sevenths, 0xFFF, "Dm7 G7 Cmaj7 (reported only)");
}

// Prints what is heard in each recording for a person to read. A hearing that fails prints its
// error and doesn't fail the test; a file that can't be decoded does, through readWav.
TEST(HearingQuality, SharedRecordings) {
    std::string root = test::testdataDir();
    std::string folder = root.empty() ? "" : root + "/recordings";
    std::string listing;
    if (folder.empty() || test::runCommand("ls " + folder + "/*.wav 2>/dev/null", &listing) != 0 || listing.empty())
        GTEST_SKIP() << "no recordings in ../shared/testdata/recordings";
    std::istringstream paths(listing);
    std::string path;
    while (std::getline(paths, path)) {
        Mono m = readWav(path);
        Hearing h = hearMono(m, kHearAuto);
        std::printf("%s: %s\n", path.c_str(), h.ok ? h.summary.c_str() : h.error.c_str());
    }
}

}  // namespace
}  // namespace vx
