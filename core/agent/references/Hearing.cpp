/*
 * Turns recorded samples into a two- or three-track MIDI file and a JSON summary. referenceHear
 * decodes the bytes, trying the built-in decoder first and the registered hook second, and hands
 * the samples to referenceHearSamples. That function fills a Pipeline in a fixed order: notes,
 * then the beat grid found with their help, then chords between the grid's beats, then the bar
 * phase, which needs all three. Heard carries the results to writeMidi and writeSummary; both
 * place times through tickOf, so the bars named in the summary match the file. A recording heard
 * as a voice gets no chords.
 */
#include "core/agent/references/Hearing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/analysis/BasicPitch.h"
#include "core/analysis/BeatGrid.h"
#include "core/analysis/Chords.h"
#include "core/analysis/Jobs.h"
#include "core/analysis/Resample.h"
#include "core/analysis/VoiceNotes.h"
#include "core/base/Sort.h"
#include "core/base/Text.h"
#include "core/io/Wav.h"
#include "core/model/TempoMap.h"

namespace vx {

namespace {

constexpr double kMaxSeconds = 360.0;
constexpr double kChordRate = 22050.0;
constexpr double kVoiceShare = 0.55;  // pitched share from which auto hearing takes a voice
// A said tempo outside this range is taken as not said: beyond it the file's
// ticks and tempo event would no longer describe the recording.
constexpr double kSaidTempoLow = 20.0;
constexpr double kSaidTempoHigh = 400.0;
// Ticks per quarter note. The 3840 from which referenceHearSamples derives ticksPerBeat is four of
// these, so the two must change together.
constexpr u32 kDivision = 960;
constexpr float kInaudible = 1.0f / 8388608.0f;
// Bounds both the summary's list of unsure bars and the stack array in writeSummary that finds
// duplicates.
constexpr u32 kMaxUnsureBars = 64;
// Spectral chords sound as triads: the minor second, the sixth and both
// sevenths are not played.
constexpr u32 kTriadMask = 0x1FD;
constexpr float kSpectralConfidence = 0.25f;
// Below this share of beats holding a tone (Chords.h, tonalShare) a recording
// is heard as having no chords at all.
constexpr float kTonalShare = 0.25f;

// The hook's three globals are read without a lock, so they have to be set before any hearing
// starts.
ReferenceDecode gDecode = nullptr;
ReferenceRelease gRelease = nullptr;
void* gDecodeContext = nullptr;

void setProgress(std::atomic<u32>* progress, u32 value) {
    if (progress) progress->store(value, std::memory_order_relaxed);
}

// Samples come from outside (a float WAV may hold anything): a value that is
// not a number would poison every sum and sort after it, and one far past full
// scale would overflow the single-precision spectra, so both are tamed here.
float usable(float x) {
    // Sixteen times full scale, about 24 dB above it; infinities are clamped to this as well.
    constexpr float kLoudest = 16.0f;
    if (!(x == x)) return 0.0f;
    return x > kLoudest ? kLoudest : x < -kLoudest ? -kLoudest : x;
}

// Relaxed order is enough because the flag carries no other data with it; a null pointer means the
// hearing cannot be stopped.
bool raised(const std::atomic<u32>* stop) { return stop && stop->load(std::memory_order_relaxed) != 0; }

// --- The heard MIDI file ---------------------------------------------------

struct MidiEvent {
    u32 tick;
    u8 on;
    u8 key;
    u8 velocity;
};

// The tie rule matters when a key is struck again at the tick where it ends: with the note-on
// first, the note-off behind it would silence the new note.
bool cmpEvent(const MidiEvent& a, const MidiEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    return a.on < b.on;  // note-offs first at the same tick
}

// Big-endian, as MIDI chunk lengths need: 6 becomes 00 00 00 06.
void put32(Array<u8>& out, u32 v) {
    u8 bytes[4] = {u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)};
    out.append(bytes, 4);
}

// Writes a MIDI variable-length number: seven bits a byte, highest group first, with the top bit
// set on every byte but the last. The groups are gathered lowest first and then written backwards.
// 960 splits into 0x40 and 7, so it goes out as 87 40. Zero still gives one byte, because the loop
// runs before it tests.
void putDelta(Array<u8>& out, u32 v) {
    u8 groups[5];
    u32 n = 0;
    do {
        groups[n++] = u8(v & 0x7F);
        v >>= 7;
    } while (v && n < 5);
    while (n-- > 0) out.push(u8(groups[n] | (n ? 0x80 : 0)));
}

void putBytes(Array<u8>& out, std::initializer_list<u8> bytes) { out.append(bytes.begin(), u32(bytes.size())); }

// The length stands ahead of the data, which is why a track is built whole in its own array before
// it is added here.
void chunk(Array<u8>& midi, const Array<u8>& body) {
    putBytes(midi, {'M', 'T', 'r', 'k'});
    put32(midi, body.count);
    midi.append(body.items, body.count);
}

// Writes one track: its name, program 0 on the channel, then the events as deltas. It sorts
// `events` in place, so the caller's order is lost.
void midiTrack(Array<u8>& midi, const char* name, u8 channel, Array<MidiEvent>& events) {
    Array<u8> body;
    body.init(midi.alloc);
    u32 length = u32(std::strlen(name));
    // The name's length goes out as a single byte, which is a valid variable-length number only
    // below 128; a longer name would need putDelta.
    putBytes(body, {0x00, 0xFF, 0x03, u8(length)});
    body.append(reinterpret_cast<const u8*>(name), length);
    putBytes(body, {0x00, u8(0xC0 | channel), 0x00});
    // Deltas are unsigned differences from the previous tick, so an event out of order would wrap
    // to a huge wait.
    stableSort(events, cmpEvent);
    u32 at = 0;
    for (const MidiEvent& e : events) {
        putDelta(body, e.tick - at);
        at = e.tick;
        putBytes(body, {u8((e.on ? 0x90 : 0x80) | channel), e.key, e.on ? e.velocity : u8(0)});
    }
    putBytes(body, {0x00, 0xFF, 0x2F, 0x00});
    chunk(midi, body);
    body.release();
}

// What hearing found, gathered for the file and the summary.
struct Heard {
    Array<HeardNote> notes;
    Array<HeardChord> chords;
    Grid grid;
    // Where the first bar begins, in beats of the grid; tickOf makes this point tick 0.
    double phase;
    // Ticks in one beat of the meter's denominator: 960 in 4/4, 480 in 6/8.
    u32 ticksPerBeat;
    u32 numerator;
    u32 denominator;
    // Beats a minute, counted in the denominator's unit and not in quarter notes; writeMidi
    // converts it.
    double tempo;
    // Set once the transcription model has supplied the notes. It decides where hearChords takes
    // its activations from and whether writeMidi plays chords in full or as triads.
    bool modelRan;

    // Seconds to file ticks by way of the grid. With 960 ticks a beat and a phase of 1, a time on
    // beat 3 gives (3 - 1) * 960 = 1920. Times before the phase clamp to tick 0, so a pickup ahead
    // of it does not go negative, and results too large for 32 bits stick at the maximum.
    u32 tickOf(double t) const {
        double ticks = std::max(0.0, beatAt(grid, t) - phase) * ticksPerBeat;
        return ticks < 4294967295.0 ? u32(std::llround(ticks)) : 0xFFFFFFFFu;
    }
};

void writeMidi(const Heard& h, Array<u8>& midi) {
    midi.clear();
    bool harmony = h.chords.count > 0;
    putBytes(midi, {'M', 'T', 'h', 'd'});
    put32(midi, 6);
    // Format 1, then the track count, which must equal the number of chunks written below: the
    // conductor and the melody, plus the harmony when there are chords. The melody track is
    // written even when it has no notes.
    putBytes(midi, {0x00, 0x01, 0x00, u8(harmony ? 3 : 2), u8(kDivision >> 8), u8(kDivision & 0xFF)});

    Array<u8> body;
    body.init(midi.alloc);
    // The tempo event counts microseconds per quarter note, so the beat's unit is converted first:
    // 120 beats a minute in 6/8 are eighths, 120 * 4 / 8 = 60 quarters a minute, hence 1000000.
    double micros = std::llround(60000000.0 / (h.tempo * 4.0 / h.denominator));
    // The event has three bytes for the value, so it is held between 1 and 16777215.
    u32 quarter = !(micros >= 1) ? 1 : micros > 16777215 ? 16777215 : u32(micros);
    putBytes(body, {0x00, 0xFF, 0x51, 0x03, u8(quarter >> 16), u8(quarter >> 8), u8(quarter)});
    // The time signature stores its denominator as a power of two; for 8 the loop stops at 3.
    u8 power = 0;
    while ((2u << power) <= h.denominator) ++power;
    putBytes(body, {0x00, 0xFF, 0x58, 0x04, u8(h.numerator), power, 24, 8});
    putBytes(body, {0x00, 0xFF, 0x2F, 0x00});
    chunk(midi, body);
    body.release();

    Array<MidiEvent> events;
    events.init(midi.alloc);
    for (const HeardNote& note : h.notes) {
        u32 on = h.tickOf(note.start), off = h.tickOf(note.end);
        // Both ends can round to the same tick or clamp to 0 before the phase. Such a note gets
        // 120 ticks, a thirty-second note, since with equal ticks its note-off would sort ahead of
        // its note-on.
        if (off <= on) off = on + 120;
        // Unsure notes stay in the file but sound softer, 64 against 96.
        events.push(MidiEvent{on, 1, note.pitch, u8(note.unsure ? 64 : 96)});
        events.push(MidiEvent{off, 0, note.pitch, 0});
    }
    midiTrack(midi, "Melody (heard)", 0, events);
    if (harmony) {
        // The event array is reused; midiTrack has already written the melody out of it.
        events.clear();
        for (const HeardChord& chord : h.chords) {
            // Bit l of the mask stands for the tone l semitones above the root, so 0x91 (bits 0, 4
            // and 7) is a major triad.
            u32 intervals = h.modelRan ? chord.intervals : chord.intervals & kTriadMask;
            u32 on = h.tickOf(chord.start), off = h.tickOf(chord.end);
            // An empty mask means no chord. Unlike a melody note, a chord with no length in ticks
            // is dropped and not stretched.
            if (intervals == 0 || off <= on) continue;
            // For pitch classes 0 to 11 the bass falls on keys 36 to 47 and the chord tones, from
            // 48 up, on 48 to 70. The two ranges do not meet, so the bass never doubles a chord
            // tone's key on this channel.
            u8 bass = u8(chord.bass + 36);
            events.push(MidiEvent{on, 1, bass, 80});
            events.push(MidiEvent{off, 0, bass, 0});
            for (u32 l = 0; l < 12; ++l) {
                if (!(intervals >> l & 1)) continue;
                u8 key = u8(chord.root + l + 48);
                events.push(MidiEvent{on, 1, key, 72});
                events.push(MidiEvent{off, 0, key, 0});
            }
        }
        midiTrack(midi, "Harmony (heard)", 1, events);
    }
    events.release();
}

// What the summary reports beyond Heard. referenceHearSamples fills it by position, so the order
// of the fields is part of its use.
struct SummaryFacts {
    bool voice;
    // The recording ran past the length limit; the summary then gains a "cut" entry after the
    // seconds.
    bool cut;
    double seconds;
    const char* beat;
    // Stays 0 for a played part, since it is measured only by voiceNotes.
    float tuning;
    // The share returned by trackVoice, reported whichever way the recording was heard.
    float pitched;
    const char* chordSource;
    float chordConfidence;
};

void writeSummary(const Heard& h, const SummaryFacts& f, Array<char>& out) {
    out.clear();
    u32 unsure = 0;
    double clarity = 0;
    for (const HeardNote& note : h.notes) {
        unsure += note.unsure;
        clarity += note.confidence;
    }
    // The mean confidence of the notes; a hearing made of chords alone has none to average and
    // reports 0.
    clarity = h.notes.count ? clarity / h.notes.count : 0.0;
    textAddf(out,
             "{\"version\":1,\"how\":\"%s\",\"by\":\"%s\",\"seconds\":%.1f%s,\"tempo\":%.0f,\"beat\":\"%s\","
             "\"meter\":\"%u/%u\",\"tuning\":%.0f,\"notes\":%u,\"unsure_notes\":%u,\"clarity\":%.2f,"
             "\"pitched\":%.2f,\"chords\":\"%s\",\"chord_confidence\":%.2f,\"unsure\":[",
             f.voice ? "voice" : "played", h.modelRan ? "basic-pitch" : "pitch", f.seconds,
             f.cut ? ",\"cut\":true" : "", h.tempo, f.beat, h.numerator, h.denominator, double(f.tuning),
             h.notes.count, unsure, clarity, double(f.pitched), f.chordSource, double(f.chordConfidence));
    u32 bars[kMaxUnsureBars];
    u32 listed = 0;
    // 64 bits wide, so the product of beat ticks and numerator cannot wrap.
    u64 ticksPerBar = u64(h.ticksPerBeat) * h.numerator;
    for (const HeardNote& note : h.notes) {
        if (!note.unsure || listed == kMaxUnsureBars) continue;
        // Bars count from 1: in 4/4 a bar has 3840 ticks, so a note at tick 4000 is in bar 2.
        u32 bar = u32(h.tickOf(note.start) / ticksPerBar + 1);
        // Several unsure notes in one bar list it once. The search is linear but covers at most 64
        // entries.
        if (std::find(bars, bars + listed, bar) != bars + listed) continue;
        textAddf(out, "%s%u", listed ? "," : "", bar);
        bars[listed++] = bar;
    }
    textAdd(out, "]}");
    textCStr(out);
}

// --- Played with the model -------------------------------------------------

// Keeps the top line of transcribed notes (sorted by start): a note goes when
// a higher one starts no later than 0.03 s after it and ends more than 0.05 s
// after it starts.
void keepTopLine(Array<HeardNote>& notes) {
    Array<u8> drop;
    drop.init(notes.alloc);
    drop.pushZeroed(notes.count);
    // The latest end seen so far for each pitch, starting far enough back that an unused pitch
    // hides nothing.
    double latestEnd[128];
    for (double& e : latestEnd) e = -1e300;
    u32 reached = 0;
    for (u32 i = 0; i < notes.count; ++i) {
        // `reached` only moves forward, which is why the notes must be sorted by start. It takes
        // in every note starting up to 0.03 s after this one, so the upper note of a slightly
        // spread chord still counts.
        while (reached < notes.count && notes[reached].start <= notes[i].start + 0.03) {
            double& e = latestEnd[notes[reached].pitch & 127];
            e = std::max(e, notes[reached].end);
            ++reached;
        }
        // Looks at higher pitches alone, so a note cannot drop itself. A key 60 starting at 1.00
        // goes if a key 72 runs from 1.02 to 1.50, because 1.50 is past 1.05; if the 72 starts at
        // 1.20 instead, both stay. Dropped notes still count as cover for lower ones.
        for (u32 p = notes[i].pitch + 1u; p < 128; ++p)
            if (latestEnd[p] > notes[i].start + 0.05) {
                drop[i] = 1;
                break;
            }
    }
    // Compacts in place, keeping the order by start.
    u32 kept = 0;
    for (u32 i = 0; i < notes.count; ++i)
        if (!drop[i]) notes[kept++] = notes[i];
    notes.count = kept;
    drop.release();
}

// Transcribes with the model and leaves the top line in `notes`. The activations stay with the
// caller because hearChords reads them again later. False leaves `notes` as it was.
bool modelNotes(const float* stereo, u64 n, double rate, BasicPitchActivations* activations, Array<HeardNote>* notes,
                std::atomic<u32>* progress, std::atomic<u32>* stop) {
    if (!basicPitchActivations(notes->alloc, stereo, n, rate, activations, progress, stop)) return false;
    Transcription found;
    found.init(notes->alloc);
    TranscribeOptions options = {0.5f, 0.3f, 11, 1, 1, 0, 127};
    notesFromActivations(activations->notes.items, activations->onsets.items, activations->contours.items,
                         activations->frames, options, notes->alloc, &found);
    // A note's amplitude doubles as its confidence; below 0.3 it is marked unsure.
    for (const TranscribedNote& t : found.notes)
        notes->push(HeardNote{t.start, t.end, t.pitch, u8(t.amplitude < 0.3f), t.amplitude});
    found.destroy();
    // keepTopLine relies on this order.
    stableSort(*notes, [](const HeardNote& a, const HeardNote& b) { return a.start < b.start; });
    keepTopLine(*notes);
    return true;
}

// --- Chords ----------------------------------------------------------------

// Fits chords between the grid's beats (`tracked`: beats tracked in the
// recording). Answers the chord source.
const char* hearChords(const Heard& h, bool tracked, const float* stereo, u64 n, double rate,
                       const BasicPitchActivations& model, double endSeconds, Array<HeardChord>* chords,
                       float* confidence, std::atomic<u32>* progress, std::atomic<u32>* stop) {
    Allocator* alloc = chords->alloc;
    *confidence = 0;
    // The beat times that bound the chords: n times make n - 1 spans, so fewer than two leave
    // nothing to fit.
    Array<f64> times;
    times.init(alloc);
    chordBeatTimes(h.grid, endSeconds, &times);
    const char* source = "none";
    bool fromModel = h.modelRan && model.frames > 0;
    Array<f32> spectral;
    spectral.init(alloc);
    // These point at the model's data or, further down, at `spectral`, which therefore has to live
    // until the chords are fitted.
    const float* activations = model.notes.items;
    u32 frames = model.frames;
    bool ready = times.count >= 2;
    if (ready && !fromModel) {
        // Without the model the recording is resampled, mixed to mono and analysed by its
        // spectrum. If a buffer cannot be had, the source stays "none" and the hearing goes on
        // without chords.
        u64 m = resampledFrames(n, rate, kChordRate);
        float* resampled = m ? allocItems<float>(alloc, 2 * m) : nullptr;
        float* mono = m ? allocItems<float>(alloc, m) : nullptr;
        ready = resampled && mono;
        if (ready) {
            resampleStereo(stereo, n, rate, resampled, kChordRate, nullptr);
            for (u64 i = 0; i < m; ++i) mono[i] = (resampled[2 * i] + resampled[2 * i + 1]) * 0.5f;
            // Given back before the analysis starts, to lower the peak memory. Nulling the pointer
            // keeps the freeItems after this block from freeing it twice; that call is for the
            // case where only one of the two allocations succeeded.
            freeItems(alloc, resampled, 2 * m);
            resampled = nullptr;
            ready = spectralActivations(alloc, mono, m, &spectral, &frames, stop, progress);
            activations = spectral.items;
        }
        freeItems(alloc, resampled, 2 * m);
        freeItems(alloc, mono, m);
    }
    // Only spectral activations face this test. The "no tones" answer is also compared by name in
    // referenceHearSamples to pick its error message, so the string must stay the same in both
    // places.
    if (ready && !fromModel && tonalShare(activations, frames, times.items, times.count - 1) < kTonalShare) {
        // Drums or noise: whatever chord fits best fits nothing played.
        ready = false;
        source = "no tones";
    }
    if (ready) {
        HearChordsOptions options = {0.4f, 0.25f, 0.15f};
        chordsFromActivations(activations, frames, times.items, times.count - 1, options, alloc, chords);
        // Confidence is averaged by duration, so short chords weigh little: 2 s at 0.6 and 1 s at
        // 0.3 give 1.5 / 3 = 0.5.
        double weighted = 0, duration = 0;
        for (const HeardChord& c : *chords) {
            weighted += (c.end - c.start) * c.confidence;
            duration += c.end - c.start;
        }
        *confidence = duration > 0 ? float(weighted / duration) : 0.0f;
        source = fromModel ? "basic-pitch" : "spectrum";
        // Over a tracked beat a full band's drums and tune weaken the fit of
        // every chord, yet many still stand out: those are kept and the others
        // left as no chord, where a recording without a beat is judged whole.
        if (!fromModel && tracked && *confidence < kSpectralConfidence)
            for (HeardChord& c : *chords)
                if (c.confidence < kSpectralConfidence) c.intervals = 0;
        bool named = false;
        for (const HeardChord& c : *chords) named = named || c.intervals != 0;
        // Chords from the model are never thrown out for low confidence, only when not one of them
        // is named.
        if (!named || (!fromModel && !tracked && *confidence < kSpectralConfidence)) {
            // "No chord" throughout, however sure, is no harmony to keep.
            chords->clear();
            // A harmony dropped for weakness keeps its measured confidence, so the summary can
            // show how far it fell short.
            if (!named) *confidence = 0;
            source = "unclear";
        }
        // Setting this variable prints the chords that survived; an "unclear" result prints none.
        if (std::getenv("VX_REFERENCE_TRACE"))
            for (const HeardChord& c : *chords)
                std::fprintf(stderr, "chord %.2f-%.2f root %u intervals %x bass %u confidence %.2f\n", c.start, c.end,
                             c.root, c.intervals, c.bass, double(c.confidence));
    }
    spectral.release();
    times.release();
    return source;
}

// Everything the pipeline holds, freed in one place.
struct Pipeline {
    Allocator* alloc;
    float* stereo;
    u64 stereoFrames;
    float* voice;
    u64 voiceFrames;
    Array<PitchFrame> frames;
    BasicPitchActivations model;
    Heard h;

    // Leaves every pointer null and every array empty, so destroy works from any exit. The meter,
    // ticksPerBeat and tempo are not set here: referenceHearSamples fills them in before anything
    // is written.
    void init() {
        alloc = defaultAllocator();
        stereo = voice = nullptr;
        stereoFrames = voiceFrames = 0;
        frames.init(alloc);
        model.init(alloc);
        h.notes.init(alloc);
        h.chords.init(alloc);
        h.grid.times.init(alloc);
        // A starting value of 100 beats a minute (60 / 0.6).
        h.grid.secondsPerBeat = 0.6;
        h.phase = 0;
        h.modelRan = false;
    }
    // Can be called twice, since the pointer is nulled: referenceHearSamples calls it early to
    // give the memory back, and destroy calls it again.
    void freeStereo() {
        freeItems(alloc, stereo, 2 * stereoFrames);
        stereo = nullptr;
    }
    void destroy() {
        freeStereo();
        freeItems(alloc, voice, voiceFrames);
        voice = nullptr;
        frames.release();
        model.destroy();
        h.notes.release();
        h.chords.release();
        h.grid.times.release();
    }
};

// The shared exit for hearings that end without a result. It writes "stopped" only into an empty
// message, so a caller with a reason must format it first, and the buffer must have been cleared
// at the start.
bool endWithout(std::atomic<u32>* progress, char* error, u32 errorSize) {
    setProgress(progress, 1000);
    if (error && errorSize && error[0] == 0) formatError(error, errorSize, "stopped");
    return false;
}

}  // namespace

void ReferenceHeard::init(Allocator* alloc) {
    midi.init(alloc);
    summary.init(alloc);
}

void ReferenceHeard::destroy() {
    midi.release();
    summary.release();
}

void referenceSetDecoder(ReferenceDecode decode, ReferenceRelease release, void* context) {
    gDecode = decode;
    gRelease = release;
    gDecodeContext = context;
}

bool referenceHearSamples(const float* samples, u64 frameCount, unsigned channels, double rate,
                          const ReferenceEntry& entry, ReferenceHeard* heard, char* error, u32 errorSize,
                          std::atomic<u32>* progress, std::atomic<u32>* stop) {
    if (error && errorSize) error[0] = 0;
    heard->midi.clear();
    heard->summary.clear();
    // Written as a negated comparison so that a rate that is not a number is refused too.
    if (!samples || frameCount == 0 || channels == 0 || !(rate >= 4000))
        return failWith(error, errorSize, "the recording is empty");
    // At 44100 Hz the limit is 15876000 frames. The comparison is made in doubles, and the limit
    // is turned into an integer only when it is the smaller of the two.
    double limitFrames = std::floor(kMaxSeconds * rate);
    u64 n = double(frameCount) > limitFrames ? u64(limitFrames) : frameCount;
    bool cut = double(frameCount) > limitFrames;
    double seconds = double(n) / rate;
    if (seconds < 1.0) return failWith(error, errorSize, "the recording is under a second long: nothing to hear");

    Pipeline p;
    p.init();
    Heard& h = p.h;
    // The stereo copy at the recording's own rate.
    p.stereoFrames = n;
    p.stereo = allocItems<float>(p.alloc, 2 * n);
    VX_ASSERT(p.stereo != nullptr);
    // Audible: any sample above the quietest step of 24-bit audio.
    bool audible = false;
    // Channels after the second are ignored. A mono recording fills both sides, so the averaging
    // below gives back its own samples.
    for (u64 i = 0; i < n; ++i) {
        const float* frame = samples + i * channels;
        p.stereo[2 * i] = usable(frame[0]);
        p.stereo[2 * i + 1] = usable(channels >= 2 ? frame[1] : frame[0]);
        audible = audible || std::fabs(p.stereo[2 * i]) > kInaudible || std::fabs(p.stereo[2 * i + 1]) > kInaudible;
    }
    // Mono at the pitch tracker's rate.
    u64 voiceStereo = resampledFrames(n, rate, kVoiceRate);
    {
        float* resampled = allocItems<float>(p.alloc, 2 * voiceStereo);
        VX_ASSERT(resampled != nullptr);
        resampleStereo(p.stereo, n, rate, resampled, kVoiceRate, nullptr);
        p.voiceFrames = voiceStereo;
        p.voice = allocItems<float>(p.alloc, voiceStereo);
        VX_ASSERT(p.voice != nullptr);
        for (u64 i = 0; i < voiceStereo; ++i) p.voice[i] = (resampled[2 * i] + resampled[2 * i + 1]) * 0.5f;
        freeItems(p.alloc, resampled, 2 * voiceStereo);
    }
    setProgress(progress, 20);
    float pitched = trackVoice(p.voice, p.voiceFrames, &p.frames, progress, stop);

    // What the entry asks for wins; the pitched share decides only when it names neither way.
    bool voice = entry.hearing == kHearVoice || (entry.hearing != kHearPlayed && pitched >= kVoiceShare);
    // The model is considered for a played part alone. Without it such a part gets no notes at
    // all, and chords are all that can be heard.
    bool modelUsable = !voice && inferRuns() && inferHas(BasicPitch::kModel);
    if (raised(stop)) {
        p.destroy();
        return endWithout(progress, error, errorSize);
    }
    float tuning = 0;
    if (!voice && modelUsable) {
        if (!modelNotes(p.stereo, n, rate, &p.model, &h.notes, progress, stop)) {
            p.destroy();
            return endWithout(progress, error, errorSize);
        }
        h.modelRan = true;
    } else if (voice) {
        tuning = voiceNotes(&p.frames, &h.notes);
    }
    setProgress(progress, 450);
    // An error for a voice only: a played part with no notes may still yield chords.
    if (voice && h.notes.count == 0) {
        p.destroy();
        formatError(error, errorSize, "no notes were heard in it (silence, noise, or a sound with no clear pitch)");
        return endWithout(progress, error, errorSize);
    }

    // Meter and beat. A meter or tempo the file cannot carry is taken as not
    // said.
    h.numerator = entry.numerator ? entry.numerator : 4;
    h.denominator = entry.denominator ? entry.denominator : 4;
    // An invalid pair is replaced whole, so a usable numerator is not kept beside a bad
    // denominator.
    if (!MeterMap::isValid(h.numerator, h.denominator)) h.numerator = h.denominator = 4;
    double said = std::isfinite(entry.tempo) && entry.tempo >= kSaidTempoLow && entry.tempo <= kSaidTempoHigh
                      ? entry.tempo
                      : 0.0;
    u32 firstDownbeat = 0;
    // Runs after the notes because it takes them as evidence, and before the chords because their
    // spans are the grid's beats.
    BeatSource source = findBeatGrid(p.stereo, n, rate, h.numerator, said, h.notes, &h.grid, &firstDownbeat);

    const char* chordSource = "none";
    float chordConfidence = 0;
    if (!voice) {
        // Chords are fitted up to the end of the last note, or over the whole length heard when
        // there are no notes.
        double end = h.notes.count ? h.notes.last().end : seconds;
        chordSource =
            hearChords(h, source == kBeatTracked, p.stereo, n, rate, p.model, end, &h.chords, &chordConfidence,
                       progress, stop);
    }
    // Needs the finished chords as well as the notes, and must be set before the first use of
    // tickOf.
    h.phase = barPhase(h.grid, h.notes, h.chords, firstDownbeat, h.numerator);
    h.ticksPerBeat = 3840 / h.denominator;
    // The beat and chord steps were the last to read the stereo copy.
    p.freeStereo();
    setProgress(progress, 950);

    // The grid's own beat period, not its beats counted over its span: a
    // tune whose phrases shift by half a beat (or a held note the tracker
    // drifts across) slips the grid by part of a beat, which over a short
    // recording moves the span's tempo by several per cent.
    h.tempo = 60.0 / h.grid.secondsPerBeat;
    // Only a played part gets here with nothing, as a voice without notes has already returned.
    // The message depends on whether there was sound at all and whether that sound held tones.
    if (h.notes.count == 0 && h.chords.count == 0) {
        if (!audible)
            formatError(error, errorSize, "neither a tune nor chords came clear from it: it is silent");
        else if (std::strcmp(chordSource, "no tones") == 0)
            formatError(error, errorSize,
                        "neither a tune nor chords came clear from it: nothing in it holds a pitch (drums or noise "
                        "only); its beat: \xE2\x99\xA9=%.0f",
                        60.0 / h.grid.secondsPerBeat);
        else
            formatError(error, errorSize,
                        "neither a tune nor chords came clear from it (several instruments at once, and no model "
                        "here to transcribe them: the app reads it with Basic Pitch); its beat: \xE2\x99\xA9=%.0f",
                        60.0 / h.grid.secondsPerBeat);
        p.destroy();
        return endWithout(progress, error, errorSize);
    }
    // The first write to `heard` since it was cleared, so every failure above leaves it empty.
    writeMidi(h, heard->midi);
    SummaryFacts facts = {voice, cut, seconds, beatSourceName(source), tuning, pitched, chordSource, chordConfidence};
    writeSummary(h, facts, heard->summary);
    p.destroy();
    setProgress(progress, 1000);
    return true;
}

bool referenceHear(const u8* bytes, u64 size, const ReferenceEntry& entry, ReferenceHeard* heard, char* error,
                   u32 errorSize, std::atomic<u32>* progress, std::atomic<u32>* stop) {
    if (error && errorSize) error[0] = 0;
    heard->midi.clear();
    heard->summary.clear();
    // The entry may come from a hostile song file: its name need not be
    // terminated.
    char name[sizeof entry.name + 1];
    u64 length = strnlen(entry.name, sizeof entry.name);
    std::memcpy(name, entry.name, length);
    name[length] = 0;
    AudioData audio;
    audio.init(nullptr);
    // Decoding stops a second past what is heard: enough to tell that the
    // recording went on, never the whole of a long one.
    if (decodeAudioHead(bytes, size, kMaxSeconds + 1.0, &audio)) {
        bool ok = referenceHearSamples(audio.samples.items, audio.frames, audio.channels, audio.rate, entry, heard,
                                       error, errorSize, progress, stop);
        audio.destroy();
        return ok;
    }
    audio.destroy();
    if (!gDecode)
        return failWith(error, errorSize,
                        "\"%s\" isn't WAV or FLAC, and this build can't decode other kinds of recording: convert it "
                        "to WAV (a voice memo's M4A too)",
                        name);
    float* samples = nullptr;
    u64 frames = 0;
    unsigned channels = 0;
    double rate = 0;
    // A decoder that reports success but hands out no samples is treated as having failed.
    if (!gDecode(gDecodeContext, bytes, size, name, &samples, &frames, &channels, &rate) || !samples)
        return failWith(error, errorSize,
                        "Kivo couldn't decode \"%s\" (a recording it reads: WAV, AIFF, CAF, FLAC, Ogg or MP3)", name);
    // The hook is given no length limit, so a long recording is cut inside this call, which also
    // copies what it keeps; the samples can be released straight after.
    bool ok = referenceHearSamples(samples, frames, channels, rate, entry, heard, error, errorSize, progress, stop);
    if (gRelease) gRelease(gDecodeContext, samples);
    return ok;
}

}  // namespace vx
