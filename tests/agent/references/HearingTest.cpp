// Hearing a recording: the pipeline's refusals, the heard MIDI file and the
// summary, stop and progress, hostile tempos and meters, and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/agent/references/Hearing.h"
#include "tests/analysis/Signals.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using signals::Note;
using signals::Shape;

// Everything not passed stays zero, so a test names only what it is about. A zero meter reads as
// 4/4, as the summary expected in SmallVoiceExactly shows.
ReferenceEntry entryOf(u8 hearing, double tempo = 0, u8 numerator = 0, u8 denominator = 0) {
    ReferenceEntry e = {};
    std::strcpy(e.id, "r1");
    std::strcpy(e.name, "memo.wav");
    e.kind = kReferenceAudio;
    e.hearing = hearing;
    e.tempo = tempo;
    e.numerator = numerator;
    e.denominator = denominator;
    return e;
}

// Holds copies of what a hearing produced, so a test can look at them after hear has destroyed the
// ReferenceHeard they came from.
struct Result {
    bool ok = false;
    std::string error;
    std::string summary;
    std::vector<u8> midi;
    u32 progress = 0;
};

// Samples are interleaved, so the frame count is the size divided by channels, which must not be
// zero. A nonzero progressStart lets a test tell a refusal that never touched progress from one
// that ran to the end.
Result hear(const std::vector<float>& samples, unsigned channels, double rate, const ReferenceEntry& entry,
            u32 stopValue = 0, u32 progressStart = 0) {
    ReferenceHeard heard;
    heard.init(nullptr);
    // Primed with text so that a success has to clear it: SmallVoiceExactly expects an empty error
    // afterwards.
    char error[400] = "x";
    std::atomic<u32> progress{progressStart}, stop{stopValue};
    Result r;
    r.ok = referenceHearSamples(samples.empty() ? nullptr : samples.data(), samples.size() / channels, channels, rate,
                                entry, &heard, error, sizeof error, &progress, &stop);
    r.error = error;
    // The summary is taken by its count, not up to a terminator, and items may be null when
    // nothing was written.
    r.summary.assign(heard.summary.items ? heard.summary.items : "", heard.summary.count);
    r.midi.assign(heard.midi.begin(), heard.midi.end());
    r.progress = progress.load();
    heard.destroy();
    return r;
}

// What the heard file says, read back by a small reader of our own.
struct Smf {
    // Tracks are indexed in file order, so 0 is the conductor and 1 the melody. names holds only
    // the tracks that carry a name event, so its indexes don't line up with noteOns and onTicks.
    u32 format = 0, tracks = 0, division = 0, quarterMicros = 0;
    std::vector<u8> timeSignature;
    std::vector<std::string> names;
    std::vector<u32> noteOns;  // per track
    std::vector<std::vector<u32>> onTicks;
};

// Reads just the MIDI these tests expect: a status byte on every event (no running status) and
// meta lengths that fit one byte. Callers assert that the hearing succeeded first, because the
// header check needs at least four bytes. Later single-byte reads go through at(), which throws
// past the end instead of reading on.
Smf readSmf(const std::vector<u8>& b) {
    Smf s;
    // Big-endian, as MIDI files store numbers: the division bytes 03 C0 give 3 * 256 + 192 = 960.
    auto be = [&](size_t at, int n) {
        u32 v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | b.at(at + i);
        return v;
    };
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "MThd");
    s.format = be(8, 2);
    s.tracks = be(10, 2);
    s.division = be(12, 2);
    // The header chunk takes 14 bytes: a four-byte tag, a four-byte length and six bytes of data.
    size_t at = 14;
    while (at < b.size()) {
        EXPECT_EQ(std::string(b.begin() + long(at), b.begin() + long(at) + 4), "MTrk");
        u32 length = be(at + 4, 4);
        size_t p = at + 8, end = p + length;
        u32 tick = 0, ons = 0;
        std::vector<u32> ticks;
        while (p < end) {
            u32 delta = 0;
            u8 c;
            // A delta time is stored seven bits to a byte, high bits first, with the top bit set
            // on all but the last byte. 86 7F gives 6 * 128 + 127 = 895.
            do {
                c = b.at(p++);
                delta = delta << 7 | (c & 0x7F);
            } while (c & 0x80);
            // Deltas count from the previous event of any kind, so those of note-offs and meta
            // events must be added too, or later onsets would come out early.
            tick += delta;
            u8 status = b.at(p++);
            if (status == 0xFF) {
                u8 type = b.at(p++), n = b.at(p++);
                if (type == 0x51) s.quarterMicros = be(p, 3);
                if (type == 0x58) s.timeSignature.assign(b.begin() + long(p), b.begin() + long(p + n));
                if (type == 0x03) s.names.emplace_back(b.begin() + long(p), b.begin() + long(p + n));
                // Skipping by the stated length also steps over meta events not picked out above,
                // such as the end of track.
                p += n;
            } else if ((status & 0xF0) == 0xC0) {
                // A program change has one data byte where the note events have two; treating it
                // alike would put every later read in the track out of step.
                p += 1;
            } else {
                // Velocity isn't looked at, so a note-on with velocity 0 would count as an onset.
                // The bytes in SmallVoiceExactly end their notes with status 80 instead.
                if ((status & 0xF0) == 0x90) {
                    ++ons;
                    ticks.push_back(tick);
                }
                p += 2;
            }
        }
        // Events must fill the track's declared length exactly; a wrong length or a misread event
        // shows up here.
        EXPECT_EQ(p, end);
        s.noteOns.push_back(ons);
        s.onTicks.push_back(ticks);
        at = end;
    }
    return s;
}

// Onsets lie half a second apart, which is one beat at 120. The half second before the first note
// shows that ticks count from that note and not from the start of the recording. The threads in
// the determinism test share this, so it has to stay const.
const std::vector<float> kScale = signals::melody(22050, 3.0, {{60, 0.5, 0.45}, {62, 1.0, 0.45}, {64, 1.5, 0.9}},
                                                  Shape::Sine);

// There are two kinds of refusal. Input turned away at the door leaves progress at the caller's
// 77, while a hearing that began and found nothing, or was stopped, leaves it at 1000.
TEST(Hearing, RefusalsLeaveProgressAndResultEmpty) {
    test::LiveCheck live;
    Result empty = hear({}, 1, 44100, entryOf(kHearAuto), 0, 77);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, "the recording is empty");
    EXPECT_EQ(empty.progress, 77u);
    // 4,000 frames at 3,999 Hz last just over a second, so it is the rate that is refused here,
    // not the length.
    Result slow = hear(std::vector<float>(4000, 0.1f), 1, 3999, entryOf(kHearAuto), 0, 77);
    EXPECT_EQ(slow.error, "the recording is empty");
    // 39,690 frames of a steady nonzero value: too short, but not silent, so the message can only
    // come from the length.
    Result shortOne = hear(std::vector<float>(size_t(0.9 * 44100), 0.1f), 1, 44100, entryOf(kHearAuto), 0, 77);
    EXPECT_FALSE(shortOne.ok);
    EXPECT_EQ(shortOne.error, "the recording is under a second long: nothing to hear");
    EXPECT_EQ(shortOne.progress, 77u);
    EXPECT_TRUE(shortOne.summary.empty());
    EXPECT_TRUE(shortOne.midi.empty());
    // Silence heard as a voice has no notes.
    Result silent = hear(std::vector<float>(44100 * 2, 0.0f), 1, 44100, entryOf(kHearVoice));
    EXPECT_FALSE(silent.ok);
    EXPECT_EQ(silent.error, "no notes were heard in it (silence, noise, or a sound with no clear pitch)");
    EXPECT_EQ(silent.progress, 1000u);
    // Stop raised: nothing heard, "stopped", progress at the end.
    Result stopped = hear(kScale, 1, 22050, entryOf(kHearAuto), 1);
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.error, "stopped");
    EXPECT_EQ(stopped.progress, 1000u);
    EXPECT_TRUE(stopped.summary.empty());
    live.expectNoLeak();
}

TEST(Hearing, SmallVoiceExactly) {
    test::LiveCheck live;
    Result r = hear(kScale, 1, 22050, entryOf(kHearAuto, 120));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.progress, 1000u);
    EXPECT_EQ(r.summary,
              "{\"version\":1,\"how\":\"voice\",\"by\":\"pitch\",\"seconds\":3.0,\"tempo\":120,\"beat\":\"said\","
              "\"meter\":\"4/4\",\"tuning\":0,\"notes\":3,\"unsure_notes\":0,\"clarity\":0.99,\"pitched\":0.97,"
              "\"chords\":\"none\",\"chord_confidence\":0.00,\"unsure\":[]}");
    // Track lengths are part of the bytes, so adding or resizing an event means recounting them:
    // the conductor's 19 is 7 for the tempo, 8 for the meter and 4 for the end of track. The
    // meter's second byte is a power of two, so 4, 2 means 4/4.
    const std::vector<u8> kMidi = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x03, 0xC0,
        // conductor: 500,000 µs a quarter, 4/4
        'M', 'T', 'r', 'k', 0, 0, 0, 19, 0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x58, 4, 4, 2, 24, 8, 0, 0xFF,
        0x2F, 0,
        // melody: C4, D4, E4 from ticks 0, 936 and 1,894 (the tracker's frames
        // start where their window does, a little before the note is centred)
        'M', 'T', 'r', 'k', 0, 0, 0, 52, 0, 0xFF, 0x03, 14, 'M', 'e', 'l', 'o', 'd', 'y', ' ', '(', 'h', 'e', 'a', 'r',
        'd', ')', 0, 0xC0, 0,                                          //
        0, 0x90, 60, 96, 0x86, 0x7F, 0x80, 60, 0, 41, 0x90, 62, 96,   // on 0, off 895, on 936
        0x87, 0x15, 0x80, 62, 0, 41, 0x90, 64, 96,                    // off 1,853, on 1,894
        0x8D, 0x72, 0x80, 64, 0, 0, 0xFF, 0x2F, 0};                   // off 3,672
    EXPECT_EQ(r.midi, kMidi);
    Smf s = readSmf(r.midi);
    ASSERT_EQ(s.onTicks.size(), 2u);
    // The first note starts bar 1; the others follow a beat (960 ticks) apart.
    ASSERT_EQ(s.onTicks[1].size(), 3u);
    // The exact bytes above catch any change; these bounds say which changes would still be
    // musically right. At 120, 40 ticks are about 21 ms, and the onsets at 936 and 1,894 are 24
    // and 26 ticks early.
    EXPECT_NEAR(double(s.onTicks[1][0]), 0, 40);
    EXPECT_NEAR(double(s.onTicks[1][1]), 960, 40);
    EXPECT_NEAR(double(s.onTicks[1][2]), 1920, 40);
    live.expectNoLeak();
}

TEST(Hearing, SaidTempoAndMeter) {
    Result r = hear(kScale, 1, 22050, entryOf(kHearVoice, 90, 3, 4));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.summary.find("\"tempo\":90,\"beat\":\"said\",\"meter\":\"3/4\""), std::string::npos) << r.summary;
    Smf s = readSmf(r.midi);
    EXPECT_EQ(s.format, 1u);
    EXPECT_EQ(s.division, 960u);
    // 60,000,000 / 90 is 666,666.67, rounded to the nearest microsecond and not cut down.
    EXPECT_EQ(s.quarterMicros, 666667u);
    EXPECT_EQ(s.timeSignature, (std::vector<u8>{3, 2, 24, 8}));
    EXPECT_EQ(s.names, (std::vector<std::string>{"Melody (heard)"}));
}

// A tempo outside 20 to 400, or one that isn't a number, is dropped and the beat is taken from the
// notes; both ends of the range are accepted. An unusable meter becomes 4/4 without losing the
// said tempo.
TEST(Hearing, HostileTempoAndMeterTable) {
    struct Case {
        double tempo;
        u8 numerator, denominator;
        const char* beat;
        const char* meter;
        u32 quarterMicros;  // 0: not checked
    };
    // The tempo counts the meter's lower note, while the file stores microseconds per quarter. For
    // 7/8 at 120, an eighth lasts 500,000, so a quarter lasts 1,000,000. For 4/1 at 400, a whole
    // note lasts 150,000, so a quarter lasts 37,500.
    const Case kCases[] = {
        {std::nan(""), 4, 4, "from the notes", "4/4", 0},
        {1e300, 4, 4, "from the notes", "4/4", 0},
        {1e-300, 4, 4, "from the notes", "4/4", 0},
        {-120, 4, 4, "from the notes", "4/4", 0},
        {19.9, 4, 4, "from the notes", "4/4", 0},
        {400.5, 4, 4, "from the notes", "4/4", 0},
        {120, 0, 255, "said", "4/4", 500000},
        {120, 255, 255, "said", "4/4", 500000},
        {120, 7, 3, "said", "4/4", 500000},
        {120, 7, 8, "said", "7/8", 1000000},  // the tempo counts eighths
        {20, 4, 32, "said", "4/32", 16777215},  // 24,000,000 µs clamped to what 3 bytes hold
        {400, 4, 1, "said", "4/1", 37500},
    };
    for (const Case& c : kCases) {
        Result r = hear(kScale, 1, 22050, entryOf(kHearVoice, c.tempo, c.numerator, c.denominator));
        ASSERT_TRUE(r.ok) << c.tempo << " " << r.error;
        EXPECT_NE(r.summary.find(std::string("\"beat\":\"") + c.beat + "\",\"meter\":\"" + c.meter + "\""),
                  std::string::npos)
            << c.tempo << " " << r.summary;
        Smf s = readSmf(r.midi);
        // quarterMicros stays 0 when the file has no tempo event, so this also proves there is
        // one.
        EXPECT_GE(s.quarterMicros, 1u);
        if (c.quarterMicros) { EXPECT_EQ(s.quarterMicros, c.quarterMicros) << c.tempo; }
        // The bound is generous for three seconds of sound: even at 37,500 µs a quarter they span
        // 80 quarters, or 76,800 ticks. An onset beyond it would mean a hostile tempo had reached
        // the tick arithmetic.
        for (u32 t : s.onTicks[1]) EXPECT_LT(t, 1000000u) << c.tempo;
    }
}

TEST(Hearing, MonoIsHeardAsBothChannelsAndEveryRunIsTheSame) {
    Result mono = hear(kScale, 1, 22050, entryOf(kHearAuto));
    ASSERT_TRUE(mono.ok) << mono.error;
    Result stereo = hear(signals::stereoOf(kScale), 2, 22050, entryOf(kHearAuto));
    EXPECT_EQ(mono.summary, stereo.summary);
    EXPECT_EQ(mono.midi, stereo.midi);
    Result again = hear(kScale, 1, 22050, entryOf(kHearAuto));
    EXPECT_EQ(again.midi, mono.midi);
    // Each thread writes its own slot and the slots are read only after both joins, so a
    // difference from the single run points to state shared inside the hearing.
    Result threads[2];
    std::thread a([&] { threads[0] = hear(kScale, 1, 22050, entryOf(kHearAuto)); });
    std::thread b([&] { threads[1] = hear(kScale, 1, 22050, entryOf(kHearAuto)); });
    a.join();
    b.join();
    for (const Result& t : threads) {
        EXPECT_EQ(t.summary, mono.summary);
        EXPECT_EQ(t.midi, mono.midi);
    }
}

TEST(Hearing, LongRecordingIsCutAt360Seconds) {
    // Seven minutes, silent after a first note, which keeps the test quick.
    std::vector<float> x = signals::melody(8000, 420, {{69, 0.2, 1.0}}, Shape::Sine);
    Result r = hear(x, 1, 8000, entryOf(kHearVoice, 120));
    ASSERT_TRUE(r.ok) << r.error;
    // The reported length is that of the part heard, not the 420 seconds given. The cut key marks
    // this; the three-second summary in SmallVoiceExactly has none.
    EXPECT_NE(r.summary.find("\"seconds\":360.0,\"cut\":true,"), std::string::npos) << r.summary;
}

TEST(Hearing, PlayedWithoutTheModel) {
    // A click track alone: a beat, but neither a tune nor chords.
    std::vector<float> clicks = signals::clickTrack(22050, 120, 8, 4);
    Result r = hear(clicks, 1, 22050, entryOf(kHearPlayed));
    EXPECT_FALSE(r.ok);
    // rfind from position 0 is a prefix test: the refusal goes on to name the beat it did find.
    // The escaped bytes searched for next are the UTF-8 quarter note sign.
    EXPECT_EQ(r.error.rfind("neither a tune nor chords came clear from it", 0), 0u) << r.error;
    EXPECT_NE(r.error.find("\xE2\x99\xA9=120"), std::string::npos) << r.error;
    // Held chords over the clicks: spectral triads, no notes.
    std::vector<float> chords = signals::melody(
        22050, 8, {{48, 0, 4}, {60, 0, 4}, {64, 0, 4}, {67, 0, 4}, {43, 4, 4}, {55, 4, 4}, {59, 4, 4}, {62, 4, 4}},
        Shape::Sawtooth, 0, 0, 0.15);
    // Indexed by the length of chords, so clicks must be at least as long; keep the two durations
    // equal when changing either.
    for (size_t i = 0; i < chords.size(); ++i) chords[i] += clicks[i];
    Result played = hear(chords, 1, 22050, entryOf(kHearPlayed));
    ASSERT_TRUE(played.ok) << played.error;
    EXPECT_NE(played.summary.find("\"how\":\"played\",\"by\":\"pitch\""), std::string::npos) << played.summary;
    EXPECT_NE(played.summary.find("\"notes\":0,"), std::string::npos) << played.summary;
    EXPECT_NE(played.summary.find("\"chords\":\"spectrum\""), std::string::npos) << played.summary;
    Smf s = readSmf(played.midi);
    ASSERT_EQ(s.tracks, 3u);
    // The melody track is written, and named, even with no notes in it, which keeps the harmony at
    // index 2.
    EXPECT_EQ(s.noteOns[1], 0u);
    EXPECT_GT(s.noteOns[2], 0u);
    EXPECT_EQ(s.names, (std::vector<std::string>{"Melody (heard)", "Harmony (heard)"}));
}

// Recordings with nothing to hear fail, keep nothing and claim no chords: a
// "no chord" that fits silence perfectly is no harmony, and a drum loop's
// best-fitting chord fits nothing played.
TEST(Hearing, NothingTonalIsNoHarmony) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        u8 hearing;
        const char* error;  // its start
    };
    // Samples that aren't numbers must end in the same refusal as silence, not in a made-up note
    // or chord.
    std::vector<float> nan(22050 * 6, std::nanf(""));
    const Case cases[] = {
        {"silence", std::vector<float>(22050 * 6, 0.0f), kHearAuto,
         "neither a tune nor chords came clear from it: it is silent"},
        {"silence, played", std::vector<float>(22050 * 6, 0.0f), kHearPlayed,
         "neither a tune nor chords came clear from it: it is silent"},
        {"not a number", nan, kHearAuto, "neither a tune nor chords came clear from it: it is silent"},
        {"drum loop", signals::drumLoop(22050, 100, 12), kHearAuto,
         "neither a tune nor chords came clear from it: nothing in it holds a pitch (drums or noise only); its beat: "
         "\xE2\x99\xA9=100"},
    };
    for (const Case& c : cases) {
        Result r = hear(c.samples, 1, 22050, entryOf(c.hearing));
        EXPECT_FALSE(r.ok) << c.name << ": " << r.summary;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_TRUE(r.summary.empty()) << c.name;
        EXPECT_TRUE(r.midi.empty()) << c.name;
        EXPECT_EQ(r.progress, 1000u) << c.name;
    }
}

// Stands in for a decoder and counts its calls. It keeps ownership of the samples it lends out, so
// they must stay unchanged until the hearing returns.
struct Hook {
    int decodes = 0, releases = 0;
    bool succeed = true;
    std::vector<float> samples;
};
Hook gHook;

// Returning true hands out a buffer that must be released once; on failure the outputs are left
// unset and no release is expected.
bool hookDecode(void* context, const void*, u64, const char* name, float** samples, u64* frames, unsigned* channels,
                double* rate) {
    Hook* h = static_cast<Hook*>(context);
    ++h->decodes;
    EXPECT_STREQ(name, "memo.wav");
    if (!h->succeed) return false;
    *samples = h->samples.data();
    *frames = h->samples.size();
    *channels = 1;
    *rate = 22050;
    return true;
}
// Only counts, since the buffer belongs to the hook's own vector and freeing it here would free it
// twice.
void hookRelease(void* context, float*) { ++static_cast<Hook*>(context)->releases; }

// The order matters: the first call needs no decoder registered, and the counts build up over the
// later ones. One ReferenceHeard serves all four calls, so a hearing must also work on one that an
// earlier call failed with or filled.
TEST(Hearing, DecodingPaths) {
    ReferenceHeard heard;
    heard.init(nullptr);
    char error[400];
    const u8 garbage[] = "not a recording at all";
    ReferenceEntry e = entryOf(kHearAuto);
    // Progress and stop may both be null, for a caller that wants neither.
    EXPECT_FALSE(referenceHear(garbage, sizeof garbage, e, &heard, error, sizeof error, nullptr, nullptr));
    EXPECT_STREQ(error,
                 "\"memo.wav\" isn't WAV or FLAC, and this build can't decode other kinds of recording: convert it to "
                 "WAV (a voice memo's M4A too)");
    gHook = Hook{};
    gHook.samples = kScale;
    referenceSetDecoder(hookDecode, hookRelease, &gHook);
    gHook.succeed = false;
    EXPECT_FALSE(referenceHear(garbage, sizeof garbage, e, &heard, error, sizeof error, nullptr, nullptr));
    EXPECT_STREQ(error, "Kivo couldn't decode \"memo.wav\" (a recording it reads: WAV, AIFF, CAF, FLAC, Ogg or MP3)");
    EXPECT_EQ(gHook.releases, 0);
    gHook.succeed = true;
    EXPECT_TRUE(referenceHear(garbage, sizeof garbage, e, &heard, error, sizeof error, nullptr, nullptr)) << error;
    EXPECT_EQ(gHook.releases, 1);
    // Copied out now because the next hearing reuses heard.
    std::string fromHook(heard.summary.items, heard.summary.count);
    // The registration outlasts this test, so it is undone here. It also means the WAV below has
    // no hook to fall back on.
    referenceSetDecoder(nullptr, nullptr, nullptr);
    // WAV bytes are decoded here, without the hook.
    std::vector<u8> wav = signals::wavBytes(kScale, 22050);
    EXPECT_TRUE(referenceHear(wav.data(), wav.size(), e, &heard, error, sizeof error, nullptr, nullptr)) << error;
    EXPECT_EQ(std::string(heard.summary.items, heard.summary.count), fromHook);
    // One failed and one successful decode; the WAV added none.
    EXPECT_EQ(gHook.decodes, 2);
    heard.destroy();
}

}  // namespace
}  // namespace vx
