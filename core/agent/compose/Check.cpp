/*
 * Gathers the notes that sound over some bars, or at one tick, runs a set of arranging checks on
 * them and writes the resulting flags as JSON. check chooses between one layer, each layer in turn
 * and the whole song, and hands each to checkOne. There the range is read first, gather fills a
 * shared list of sounds, a melody is picked from that list, and the flag functions append to one
 * flag array, which must be sorted before the answer shows its front part. A sound's line number,
 * track * 16 + voice with slot 15 for Smart parts, ties the checks together. Masking is the costly
 * step: it renders tracks against a time budget that starts with checkOne. The seam and clash
 * routines can also be called on their own, without the JSON answer.
 */
#include "core/agent/compose/Check.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Layers.h"
#include "core/agent/compose/Loop.h"
#include "core/agent/compose/Measure.h"
#include "core/agent/session/MeasureBank.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/text/AutomationText.h"
#include "core/agent/text/Devices.h"
#include "core/agent/text/MusicWords.h"
#include "core/base/FloorMath.h"
#include "core/base/Sentences.h"
#include "core/base/Text.h"
#include "core/edit/ChordNames.h"
#include "core/edit/ChordTimeline.h"
#include "core/edit/LayerOps.h"
#include "core/edit/SoundOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/model/EntityRecord.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"
#include "core/smart/SmartPart.h"

namespace vx::compose {

// The "at most 32 a call" here repeats kMaxBars, so the two must change together. The order of
// severity the text promises comes from the FlagKind values, by which sortFlags sorts.
const char* const kCheckDescription =
    "Check what the parts do together, over some bars (at most 32 a call) or at a moment: the notes every track "
    "sounds there, flagged as a careful arranger would, most serious first, each with its bar.beat and a fix: a "
    "track that makes no sound (muted, at zero, its sampled sound not installed, silent when rendered), notes out "
    "of the instrument's range, a minor 9th or a semitone against the melody or a held note, an accompaniment over "
    "the tune, parallel fifths and octaves between written lines, voice crossing, two tracks masking each other "
    "(both strong in the same octave bands, from a render as measure's), a part dropping out of a section; a "
    "looping song's seam (the end into bar 1: a level that jumps, notes cut as it wraps, a last chord that doesn't "
    "lead back). At a moment it also says what sounds and the chord it makes. Changes nothing; after an edit this "
    "turn it checks the proposal.";

// The pieces with the delimiter j need it: a description that ends in a closing bracket right
// before its quote would end a plain raw string early.
const char* const kCheckSchema =
    R"({"type": "object", "properties": {)"
    R"j("bars": {"type": "string", "description": "\"5-8\"; default the song's first 32 bars"}, )j"
    R"j("at": {"type": "string", "description": "instead of bars, a moment: \"13.3\" (bar 13, beat 3): what sounds there, the chord, its flags"}, )j"
    R"j("masking": {"type": "boolean", "description": "render the tracks to find masking (default true; false is quicker)"}, )j"
    R"j("seam": {"type": "boolean", "description": "check the seam where the song wraps to its start even when no loop is set (a looping song's is always checked)"}, )j"
    R"j("layer": {"type": "string", "description": "a layer's name or intensity: only its tracks, as they sound together; \"all\": each layer in turn. A song with layers checks each in turn by default (its layers never all sound at once)"}}})j";

namespace {

// Sizes the fixed per-track arrays, so loops that index them stop here too. Tracks past the 64th
// are not checked.
constexpr u32 kMaxTracks = 64;
// One less than 16, because a line is track * 16 + voice and slot 15 belongs to the track's Smart
// parts. Raising it would mix a written voice with the Smart line.
constexpr u32 kMaxVoices = 15;
constexpr u32 kMaxBars = 32;
// Limits what the answer lists, not what is found: the flags are sorted before this cut, and a
// note tells how many were held back.
constexpr u32 kShownFlags = 16;
// Labels and kBandHz share one index, which is also the index into Stem::bands and StemChain::cut.
// The masking code works on bands 1 to 6, that is 63 Hz to 2 kHz.
constexpr const char* kBandLabels[10] = {"31", "63", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"};
constexpr int kBandHz[10] = {31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// A note of length 0 or 1 gets one tick, so end is greater than start and soundsAt finds the note
// at its own start. Start 480 with length 0 ends at 481.
i64 soundEnd(i64 start, i64 length) { return start + (length < 2 ? 1 : length); }

// The buffer must hold 80 bytes; the size is fixed here and not passed in.
void nameOf(const Document& doc, u32 index, char* out) {
    std::snprintf(out, 80, "t%u \"%s\"", trackLabel(doc, index), doc.tracks.items[index].name);
    cutCopy(out, out, 79);
}

// Writes up to 23 characters and a terminator, so callers pass 24 bytes. The text array has no
// terminator of its own, hence the pushed 0.
void where(const Document& doc, i64 tick, char* out) {
    Array<char> text;
    text.init(doc.alloc);
    barBeatText(doc, tick, text);
    text.push(0);
    cutCopy(out, text.items, 23);
    text.release();
}

void pitchAt(const Document& doc, i64 tick, int pitch, char out[8]) { pitchNameAt(doc, tick, pitch, 0, out); }

// Declared apart from the definition because GCC does not accept an attribute in this place on a
// function definition. It makes the compiler check the arguments against the format.
void addFlag(Array<Flag>& flags, FlagKind kind, i64 tick, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void addFlag(Array<Flag>& flags, FlagKind kind, i64 tick, const char* format, ...) {
    Flag* f = flags.pushZeroed(1);
    f->severity = kind;
    f->tick = tick;
    // Twice the size of the field, so the shortening is left to cutCopy and not to vsnprintf,
    // which would cut at any byte.
    char text[kFlagBytes * 2];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    cutCopy(f->text, text, kFlagBytes - 1);
}

// The end is exclusive: a note that stops at 480 does not sound together with one struck at 480,
// so legato lines don't clash with themselves.
bool soundsAt(const Sound& s, i64 t) { return s.start <= t && t < s.end; }

// A placed note that plays: outside a muted clip instance, with a note part.
bool playedNote(const Document& doc, const PlacedNote& p, EntityRecord* r) {
    // The record is read after the muted test, so on a false return r may not have been filled. A
    // note without a clip instance counts as not muted.
    const ClipInstance* in = doc.instance(p.instanceId);
    if (in && (in->flags & 1)) return false;
    doc.entities.read(p.note, r);
    return (r->mask & 1) != 0;
}

bool isSoundFontTrack(const Document& doc, const Track& t) {
    return t.kind != kKindDrums && playsSoundFont(t.kind, t.flags) && trackInstrument(doc, t.id) == 0;
}

// What the check gathered from the song.
struct Gathered {
    // Holds pitched notes only: drum tracks add to counts and leave this list alone. The order is
    // by track, then voice, then Smart parts, not by time.
    Array<Sound> sounds;
    // Filled only up to the document's track count, capped at kMaxTracks; later entries hold no
    // value, so readers must stop at the same bound.
    u32 counts[kMaxTracks];
    bool counted[kMaxTracks];  // a track the check looks at (kind and layer allow it)
};

// The pitch class set of the chord in force at t.
u16 chordClassesAt(const Array<SongChord>& chords, i64 t) {
    // Relies on chords in tick order, as it stops at the first one after t. Before the first chord
    // it gives 0, and then no clash is excused as a chord tone.
    const SongChord* in = nullptr;
    for (const SongChord& c : chords) {
        if (c.tick > t) break;
        in = &c;
    }
    return in ? chordClassesOfName(in->name) : 0;
}

// Collects what sounds in [rangeStart, rangeEnd). `from` lies earlier so that notes struck before
// the range and still ringing are found. The caller must have initialised g.sounds; this adds to
// it without clearing.
void gather(Document& doc, const Layer* layer, i64 from, i64 rangeStart, i64 rangeEnd, const Array<SongChord>& chords,
            Gathered& g) {
    Array<PlacedNote> placed;
    placed.init(doc.alloc);
    Array<SmartNote> smart;
    smart.init(doc.alloc);
    for (u32 i = 0; i < doc.tracks.count && i < kMaxTracks; ++i) {
        const Track& t = doc.tracks.items[i];
        // Both are set before the track can be skipped, so a track left out by kind or layer still
        // reads as zero notes and not counted.
        g.counts[i] = 0;
        g.counted[i] = false;
        if (t.kind == kKindAudio || t.kind == kKindChords || !(layerGain(layer, t.id) > 0)) continue;
        g.counted[i] = true;
        bool drum = t.kind == kKindDrums;
        u32 voices = trackVoiceCount(doc, t.id);
        // Stops at 15 voices so that no written voice lands on the Smart slot.
        for (u32 v = 0; v < voices && v < kMaxVoices; ++v) {
            voiceNotes(doc, trackVoice(doc, t.id, v), from, rangeEnd, placed);
            for (const PlacedNote& p : placed) {
                EntityRecord r;
                if (!playedNote(doc, p, &r)) continue;
                if ((r.mask & 4) && (r.articulations.flags & 0x80)) continue;
                i64 end = soundEnd(p.tick, r.noteBase.length);
                // Drops lead-in notes that are over by the start of the range. With the range at
                // 7680, a note from 7200 to 7680 goes and one that ends at 7681 stays.
                if (end <= rangeStart) continue;
                ++g.counts[i];
                if (!drum) g.sounds.push(Sound{i, i * 16 + v, p.tick, end, r.noteBase.pitch, 0});
            }
        }
        for (const SmartPart& part : doc.smartParts) {
            if (part.track != t.id) continue;
            // The same array serves part after part, so its notes must be used before the next
            // call.
            realizeSmart(doc, part, chords, &smart, SmartRange{from, rangeEnd});
            for (const SmartNote& n : smart) {
                i64 end = soundEnd(n.start, n.length);
                // The request reaches back to `from`, so notes that end before the range begins
                // are sorted out here, as are those that start at or after its end.
                if (n.start >= rangeEnd || end <= rangeStart) continue;
                ++g.counts[i];
                // Several Smart parts on one track share slot 15 and are seen as a single line;
                // the last field marks the sound as smart, which keeps it out of writtenLines.
                if (!drum) g.sounds.push(Sound{i, i * 16 + 15, n.start, end, n.pitch, 1});
            }
        }
    }
    placed.release();
    smart.release();
}

// A plain average over the notes, whatever their length, lead-in notes included. A line without
// notes gives -1, which no real average of pitches can be.
double meanPitch(const Array<Sound>& sounds, u32 line) {
    double sum = 0;
    u32 n = 0;
    for (const Sound& s : sounds)
        if (s.line == line) sum += s.pitch, ++n;
    return n ? sum / n : -1;
}

// The melody track's index, or -1.
i32 findMelody(const Document& doc, const Gathered& g) {
    // The first pass looks at tracks of role 5 or 6 alone; the second, run when that finds
    // nothing, takes other pitched tracks except roles 1 and 4. So a role 5 track with mean 60
    // wins over a track of another role with mean 80.
    for (int pass = 0; pass < 2; ++pass) {
        i32 best = -1;
        double bestMean = -1;
        for (u32 i = 0; i < doc.tracks.count && i < kMaxTracks; ++i) {
            const Track& t = doc.tracks.items[i];
            if (!g.counted[i] || !g.counts[i] || t.kind == kKindDrums) continue;
            int role = roleOfTrack(doc, t);
            bool tune = role == 5 || role == 6;
            if (pass == 0 ? !tune : (role == 1 || role == 4)) continue;
            // The first written voice stands for the track; the Smart line is asked when that
            // voice is empty. A track with notes in later voices alone gives -1 for both and is
            // passed over.
            double m = meanPitch(g.sounds, i * 16);
            if (m < 0) m = meanPitch(g.sounds, i * 16 + 15);
            // The strict comparison lets the earlier track win when two means are equal.
            if (m >= 0 && m > bestMean) best = i32(i), bestMean = m;
        }
        if (best >= 0) return best;
    }
    return -1;
}

void lineName(const Document& doc, u32 line, bool withVoice, char* out) {
    nameOf(doc, line / 16, out);
    if (withVoice) {
        char voice[16];
        std::snprintf(voice, sizeof voice, " v%u", line % 16 + 1);
        u32 n = u32(std::strlen(out));
        // Adds the voice whole or not at all, so a long name is never followed by half a suffix.
        // The 80 must match the size nameOf assumes.
        if (n + std::strlen(voice) < 80) std::memcpy(out + n, voice, std::strlen(voice) + 1);
    }
}

// The lower note sounding at t (the last such), or null.
const Sound* soundingAt(const Array<Sound>& notes, i64 t) {
    // Scans the whole list and keeps the last match, which is the latest struck when the list
    // comes from lineNotes in start order. The result points into `notes`, so the array must stay
    // unchanged while it is in use; parallelKind compares such pointers.
    const Sound* found = nullptr;
    for (const Sound& s : notes)
        if (soundsAt(s, t)) found = &s;
    return found;
}

// State of one unbroken run of parallel steps. The flag is kept as an index so that it stays valid
// while the flags array grows.
struct ParallelRun {
    i32 flag;  // index in the flags, -1 none
    u32 kind;  // 7 fifths, 0 octaves
    // The upper note the last step ended on. The next step belongs to the same run only if it
    // begins on this very note.
    const Sound* lastUpper;
    u32 steps;
    char upper[96], lower[96];
    i64 firstTick;
};

void appendPitch(const Document& doc, char* list, u32 size, i64 tick, int pitch) {
    char name[8];
    pitchAt(doc, tick, pitch, name);
    u32 n = u32(std::strlen(list));
    // Leaves a name out when it, a space and the terminator would not fit, so a long run shows its
    // first pitches and the list stays terminated.
    if (n + std::strlen(name) + 2 >= size) return;
    std::snprintf(list + n, size - n, "%s%s", n ? " " : "", name);
}

// The written lines (a track's voice) that sound in the range, in the order
// they first do; Smart parts have no line to move.
void writtenLines(const Array<Sound>& sounds, Array<u32>& lines) {
    // Skips Smart sounds because slot 15 may blend several parts and chords, which have no voice
    // leading to judge.
    for (const Sound& s : sounds) {
        if (s.smart) continue;
        bool seen = false;
        for (u32 l : lines) seen = seen || l == s.line;
        if (!seen) lines.push(s.line);
    }
}

// How an upper line sits over a lower one: the notes it strikes over a
// sounding lower note, how many of those an octave apart, and how often (and
// first where) it goes under the lower one.
struct LinePairing {
    u32 pairs = 0, octaves = 0, crossings = 0;
    i64 firstCrossing = 0;
};

// `crossingCounts`: lines far enough apart (or of one track) that one going
// under the other is worth a flag.
LinePairing pairLines(const Array<Sound>& upper, const Array<Sound>& lower, i64 rangeStart, bool crossingCounts) {
    LinePairing p;
    for (const Sound& u : upper) {
        // Measured where the upper line strikes, so a lower note that moves under a held upper
        // note makes no pair.
        const Sound* l = soundingAt(lower, u.start);
        if (!l) continue;
        ++p.pairs;
        int d = int(u.pitch) - int(l->pitch);
        // A unison counts as an octave too, since 0 % 12 is 0. Pitch 72 over 60 counts, 67 over 60
        // does not.
        if (d >= 0 && d % 12 == 0) ++p.octaves;
        // Lead-in notes help to decide whether the lines double each other, but a crossing before
        // the range is not counted.
        if (d < 0 && u.start >= rangeStart && crossingCounts) {
            if (!p.crossings) p.firstCrossing = u.start;
            ++p.crossings;
        }
    }
    return p;
}

// The step from one pair of notes struck together to the next, the two lines
// moving the same way: 7 for parallel fifths, 0 for octaves, -1 for neither.
int parallelKind(const Sound& u0, const Sound& u1, const Sound* l0, const Sound* l1) {
    // The lower line must strike its second note with the upper's second; its first need only be
    // sounding when the upper's first is struck. The same pointer twice means the lower note was
    // held and did not move.
    if (!l0 || !l1 || l1->start != u1.start || l0 == l1) return -1;
    // A repeated pitch in either line is no motion, so the step can't be parallel.
    if (u1.pitch == u0.pitch || l1->pitch == l0->pitch) return -1;
    // Opposite directions are contrary motion, which the flag's own text recommends.
    if ((u1.pitch > u0.pitch) != (l1->pitch > l0->pitch)) return -1;
    // Upper 67 to 69 over lower 60 to 62 gives 7 and 7, parallel fifths. Compound intervals count
    // as well: 79 over 60 is 19, and 19 % 12 is 7.
    int i0 = int(u0.pitch) - int(l0->pitch), i1 = int(u1.pitch) - int(l1->pitch);
    // Needed before the remainders: in C++ -12 % 12 is 0, so crossed lines an octave apart would
    // pass as octaves.
    if (i0 < 0 || i1 < 0) return -1;
    if (i0 % 12 == 7 && i1 % 12 == 7) return 7;
    if (i0 % 12 == 0 && i1 % 12 == 0) return 0;
    return -1;
}

// A run's flag, written again as the run grows: its bars, how many steps in
// a row, and the pitches of both lines.
void writeParallelFlag(const Document& doc, const ParallelRun& run, i64 lastTick, const char* un, const char* ln,
                       Array<Flag>& flags) {
    char from[24], to[24], count[24] = "";
    where(doc, run.firstTick, from);
    where(doc, lastTick, to);
    // A single step carries no count; the text begins to say "in a row" at two.
    if (run.steps >= 2) std::snprintf(count, sizeof count, " (%u in a row)", run.steps);
    // Overwrites the slot flagParallels reserved for this run, so a longer run replaces its
    // earlier text and adds no second flag.
    Flag& f = flags.items[run.flag];
    f.severity = kFlagParallel;
    f.tick = run.firstTick;
    char text[kFlagBytes * 2];
    std::snprintf(text, sizeof text,
                  "%s-%s \xC2\xB7 parallel %s%s: %s %s over %s %s \xE2\x80\x94 move one line the other way "
                  "(contrary motion), or keep one note where it is",
                  from, to, run.kind == 7 ? "fifths" : "octaves", count, un, run.upper, ln, run.lower);
    cutCopy(f.text, text, kFlagBytes - 1);
}

// Parallel fifths and octaves of an upper line over a lower one in the range:
// steps in a row make one flag, and the check makes at most four
// (`parallelFlags` counts them over every pair of lines).
void flagParallels(const Document& doc, const Array<Sound>& upper, const Array<Sound>& lower, i64 rangeStart,
                   i64 rangeEnd, const char* un, const char* ln, Array<Flag>& flags, u32& parallelFlags) {
    // Flag -1 means no run has begun yet, and the test for continuing a run checks it first.
    ParallelRun run{-1, 0, nullptr, 0, {}, {}, 0};
    for (u32 k = 0; upper.count >= 2 && k + 1 < upper.count; ++k) {
        const Sound& u0 = upper.items[k];
        const Sound& u1 = upper.items[k + 1];
        // The second note decides whether a step is in the range. A step from the bar before into
        // the first bar is therefore told, with the earlier note as its tick.
        if (u1.start < rangeStart || u1.start >= rangeEnd) continue;
        const Sound* l0 = soundingAt(lower, u0.start);
        const Sound* l1 = soundingAt(lower, u1.start);
        int kind = parallelKind(u0, u1, l0, l1);
        if (kind < 0) continue;
        // Three fifths over four consecutive upper notes make one flag with steps = 3. A step that
        // isn't parallel in between leaves lastUpper behind, so the next parallel step opens a new
        // run.
        if (run.flag >= 0 && run.kind == u32(kind) && run.lastUpper == &u0) {
            ++run.steps;
            appendPitch(doc, run.upper, sizeof run.upper, u1.start, u1.pitch);
            appendPitch(doc, run.lower, sizeof run.lower, l1->start, l1->pitch);
        } else {
            // Once four flags are made no new run opens, but a run already going could still grow,
            // as this test is reached only for new ones.
            if (parallelFlags >= 4) continue;
            ++parallelFlags;
            // The index is the present count, the slot that pushZeroed adds below; swapping the
            // two would point past this run's flag.
            run = ParallelRun{i32(flags.count), u32(kind), nullptr, 1, {}, {}, u0.start};
            appendPitch(doc, run.upper, sizeof run.upper, u0.start, u0.pitch);
            appendPitch(doc, run.upper, sizeof run.upper, u1.start, u1.pitch);
            appendPitch(doc, run.lower, sizeof run.lower, l0->start, l0->pitch);
            appendPitch(doc, run.lower, sizeof run.lower, l1->start, l1->pitch);
            flags.pushZeroed(1);
        }
        // The pointer into `upper` stays good because that array isn't changed while this loop
        // runs.
        run.lastUpper = &u1;
        // Written after each step, so the flag is complete whenever the run happens to stop.
        writeParallelFlag(doc, run, u1.start, un, ln, flags);
    }
}

// One flag for the pair of lines, placed at the first crossing, with the number of crossings in
// its text.
void flagCrossing(const Document& doc, const LinePairing& p, const char* un, const char* ln, Array<Flag>& flags) {
    char at[24];
    where(doc, p.firstCrossing, at);
    addFlag(flags, kFlagCrossing, p.firstCrossing,
            "%s \xC2\xB7 voice crossing: %s (the upper line) goes under %s, %u time%s \xE2\x80\x94 swap the "
            "notes there, or move one by an octave",
            at, un, ln, p.crossings, plural(p.crossings));
}

// Every pair of written lines, the higher (by mean pitch) over the lower:
// parallel fifths and octaves, and voice crossing. Lines that move in octaves
// most of the time double each other and are left alone.
void linesCheck(Document& doc, const Gathered& g, i64 rangeStart, i64 rangeEnd, Array<Flag>& flags, bool* checked) {
    Array<u32> lines;
    lines.init(doc.alloc);
    writtenLines(g.sounds, lines);
    Array<Sound> upper, lower;
    upper.init(doc.alloc);
    lower.init(doc.alloc);
    // Shared by the pairs below, so the limit of four holds for the whole call and not for a
    // single pair.
    u32 parallelFlags = 0;
    for (u32 a = 0; a < lines.count; ++a)
        for (u32 b = 0; b < lines.count; ++b) {
            if (a == b) continue;
            double ma = meanPitch(g.sounds, lines.items[a]), mb = meanPitch(g.sounds, lines.items[b]);
            // Both orders of a pair come by, and this keeps the one with the higher line first.
            // Lines with exactly equal means are compared in neither order.
            if (!(ma > mb)) continue;
            u32 ul = lines.items[a], ll = lines.items[b];
            bool sameTrack = ul / 16 == ll / 16;
            // The upper line is reduced to its top notes and the lower to its bottom notes, so
            // chords are judged by their outer voices.
            lineNotes(g.sounds, ul, false, &upper);
            lineNotes(g.sounds, ll, true, &lower);
            // Lines of two tracks whose means lie within 4 semitones share a register and may
            // cross freely; voices of one track are held to their order whatever the distance.
            LinePairing p = pairLines(upper, lower, rangeStart, std::fabs(ma - mb) > 4 || sameTrack);
            // Two notes over a sounding lower one are the least that could show a parallel.
            // Without such a pair the answer doesn't claim parallels and crossing were checked.
            if (p.pairs >= 2) *checked = true;
            // Integer arithmetic for 70 percent: 7 octaves in 10 pairs give 70 >= 70 and the pair
            // is skipped, 6 in 10 give 60 and it is checked. This comes after `checked` is set, so
            // doubled lines still count as looked at.
            if (p.pairs >= 2 && p.octaves * 10 >= p.pairs * 7) continue;
            char un[80], ln[80];
            lineName(doc, ul, sameTrack, un);
            lineName(doc, ll, sameTrack, ln);
            flagParallels(doc, upper, lower, rangeStart, rangeEnd, un, ln, flags, parallelFlags);
            if (p.crossings) flagCrossing(doc, p, un, ln, flags);
        }
    upper.release();
    lower.release();
    lines.release();
}

struct MaskingResult {
    // True when at least one track was rendered; writeFine then may name masking among what was
    // fine.
    bool ran;
    u32 rendered;
    u32 leftOut;
    u32 overBudget;  // tracks the time budget left unrendered
};

// Renders the tracks one by one, flags those that come out silent and compares the rest in pairs.
// `began` is when the whole check started, so time spent on the earlier checks counts against the
// budget.
MaskingResult maskingCheck(Ctx& ctx, const Gathered& g, i64 rangeStart, i64 rangeEnd, double began,
                           Array<Flag>& flags) {
    Document& doc = *ctx.document;
    MaskingResult result{false, 0, 0, 0};
    const TempoMap& tempo = doc.playingTempo();
    double start = tempo.secondsAt(f64(rangeStart));
    double length = tempo.secondsAt(f64(rangeEnd)) - start;
    i64 stretchEnd = rangeEnd;
    // Renders at most the first 60 seconds. stretchEnd follows the cut so that the flags name the
    // stretch that was really heard.
    if (length > 60) {
        length = 60;
        stretchEnd = i64(tempo.tickAt(start + length));
    }
    Array<Stem> stems;
    stems.init(doc.alloc);
    bool bank = measureHearsSoundFont();
    for (u32 i = 0; i < doc.tracks.count && i < kMaxTracks; ++i) {
        const Track& t = doc.tracks.items[i];
        // Muted tracks don't mask anything and already have their flag from silentFlags.
        if (!g.counted[i] || !g.counts[i] || (t.flags & kTrackMuted)) continue;
        // Without the SoundFont these tracks can't be judged by a render, so they are counted and
        // told in a note in place of being flagged as silent.
        if (!bank && isSoundFontTrack(doc, t)) {
            ++result.leftOut;
            continue;
        }
        // Goes on with the loop and doesn't leave it, so that the later tracks are counted for the
        // note.
        if (composeClock() - began > kMaskingBudgetSeconds) {
            ++result.overBudget;
            continue;
        }
        Stem s{i, 0, {}};
        bool overtaken = false;
        // The deadline goes into the render as well, since one long track could outlast the budget
        // by itself. `overtaken` tells running out of time, which ends in a note, from a failure,
        // which becomes a flag.
        if (!measureStem(doc, t.id, start, length, s.bands, &s.lufs, began + kMaskingBudgetSeconds, &overtaken)) {
            if (overtaken) {
                ++result.overBudget;
                continue;
            }
            char name[80];
            nameOf(doc, i, name);
            addFlag(flags, kFlagSilent, rangeStart,
                    "%s plays %u notes here and was not rendered (no memory for it): check it again with fewer bars",
                    name, g.counts[i]);
            continue;
        }
        ++result.rendered;
        // Below -70, or with no finite level, a track counts as silent and does not enter the
        // comparison.
        if (std::isfinite(s.lufs) && s.lufs >= -70) {
            // Only stems that sounded are kept, so from here on the index into `stems` differs
            // from the track index; Stem::track leads back.
            stems.push(s);
        } else if (t.volume != 0) {
            char name[80];
            nameOf(doc, i, name);
            addFlag(flags, kFlagSilent, rangeStart,
                    "%s plays %u notes here and made no sound when rendered: check its sound (read_sound) and level "
                    "(read_mix)",
                    name, g.counts[i]);
        }
    }
    // Masking needs two stems. The arrays below run parallel to `stems` and are indexed by k, as
    // maskingTexts expects.
    if (stems.count >= 2) {
        const char* names[kMaxTracks];
        const char* labels[kMaxTracks];
        char labelTexts[kMaxTracks][80];
        bool drum[kMaxTracks];
        StemChain chains[kMaxTracks];
        for (u32 k = 0; k < stems.count; ++k) {
            const Track& t = doc.tracks.items[stems.items[k].track];
            names[k] = t.name;
            // labels[k] points into labelTexts, which therefore has to live until maskingTexts has
            // returned.
            nameOf(doc, stems.items[k].track, labelTexts[k]);
            labels[k] = labelTexts[k];
            drum[k] = t.kind == kKindDrums;
            chains[k] = stemChainOf(doc, t.id);
        }
        char from[24], to[24], at[56];
        where(doc, rangeStart, from);
        // The last beat rendered, by where it starts.
        i64 last = stretchEnd > rangeStart ? stretchEnd - 1 : rangeStart;
        // Takes the last tick inside the stretch and rounds it down to its beat. With the bar at
        // 1920, beats of 480 and last at 3839, 1919 / 480 is 3, so the label names 1920 + 1440 =
        // 3360, the fourth beat.
        u32 lastBar = doc.meter.barAt(last);
        i64 barAt = doc.meter.barStart(lastBar), beat = doc.meter.beatLength(lastBar);
        where(doc, beat > 0 ? barAt + (last - barAt) / beat * beat : last, to);
        std::snprintf(at, sizeof at, "%s-%s", from, to);
        char texts[16][kFlagBytes];
        u32 n = maskingTexts(stems.items, stems.count, names, labels, drum, chains, at, texts, 16);
        // Passed through "%s" because the texts hold track names, and a percent sign in one would
        // otherwise be read as a format.
        for (u32 k = 0; k < n; ++k) addFlag(flags, kFlagMasking, rangeStart, "%s", texts[k]);
    }
    stems.release();
    if (const char* why = agentMeasureBankFailure())
        ctx.note("the SoundFont kivo-mcp was given did not load (%s): the masking check rendered without it", why);
    if (result.overBudget)
        ctx.note("%u track%s not rendered for masking (the time budget): check fewer bars to hear them all",
                 result.overBudget, plural(result.overBudget));
    if (result.leftOut)
        ctx.note("%u track%s play%s the SoundFont, not loaded here: not rendered for masking (Kivo has it; kivo-mcp "
                 "takes --soundfont)",
                 result.leftOut, plural(result.leftOut), result.leftOut == 1 ? "s" : "");
    result.ran = result.rendered > 0;
    return result;
}

}  // namespace

// Reduces a line to one note per start, the lowest or the highest, in start order. `out` is
// cleared first, so it must not be the array that `sounds` refers to.
void lineNotes(const Array<Sound>& sounds, u32 line, bool lowest, Array<Sound>* out) {
    out->clear();
    for (const Sound& s : sounds) {
        if (s.line != line) continue;
        bool merged = false;
        for (Sound& o : *out)
            if (o.start == s.start) {
                // The whole sound is replaced, its end included, so the length is that of the note
                // kept. The start is equal, so the order isn't disturbed.
                if (lowest ? s.pitch < o.pitch : s.pitch > o.pitch) o = s;
                merged = true;
                break;
            }
        if (merged) continue;
        out->push(s);
        // Insertion: keep start order, equal starts in arrival order.
        u32 k = out->count - 1;
        while (k > 0 && out->items[k - 1].start > out->items[k].start) {
            Sound tmp = out->items[k - 1];
            out->items[k - 1] = out->items[k];
            out->items[k] = tmp;
            --k;
        }
    }
}

namespace {

// The frequency a cut for a band is suggested at: the band's own, but 100 Hz
// for 63 Hz, below which an EQ's mid band does not reach.
int fixHz(i32 band) { return band == 1 ? 100 : kBandHz[band]; }

// The band (1-6) a mid band at `hz` cuts: the one whose fix frequency lies
// nearest, within half an octave; -1 for none.
i32 bandCut(double hz) {
    i32 best = -1;
    // The first limit is half an octave, which a candidate has to meet. For 110 Hz, band 1 (fixed
    // at 100) is 0.14 octaves off and band 2 (125) is 0.18, so band 1 wins; 3000 Hz is 0.58 from
    // 2000 and gives -1.
    double nearest = 0.5;
    for (i32 i = 1; i <= 6; ++i) {
        double d = std::fabs(std::log2(hz / fixHz(i)));
        if (d <= nearest) nearest = d, best = i;
    }
    return best;
}

// Where a check's fixes stand, for one track and band: suggested by this
// check already, or made by a cut of the track's EQs.
struct MaskingFixes {
    // How many entries `chains` has. Suggestions and chains are both indexed by stem, not by
    // track.
    u32 count;
    const StemChain* chains;
    bool suggested[kMaxTracks][10];
    bool duckSuggested[kMaxTracks];

    // Gives 0, meaning no cut, when no chains were passed, so cutFix then proposes a new EQ.
    double cut(u32 s, i32 band) const { return chains && s < count ? chains[s].cut[band] : 0; }
    bool ducked(u32 s) const { return chains && s < count && chains[s].ducked; }
};

// Names end up inside JSON that is meant to be copied into a call, so quotes in a name have to be
// escaped.
void quoted(Array<char>& fix, const char* name) { jsonQuote(fix, name); }

// The fix of a pair that shares bands up to 125 Hz, one of them a drum track.
bool duckFix(MaskingFixes& fixes, u32 kick, u32 other, const char* const* names, Array<char>& fix) {
    // A track that is ducked already gets no second duck: false sends the caller on to an EQ cut.
    if (fixes.ducked(other)) return false;
    // A bass that meets two drum tracks gets the full op once; the second text refers back to it.
    if (fixes.duckSuggested[other]) {
        textAddf(fix, "duck the %s under the kick (suggested above) or cut its lows", names[other]);
        return true;
    }
    fixes.duckSuggested[other] = true;
    textAddf(fix, "duck the %s under the kick ({\"op\":\"add_device\",\"track\":", names[other]);
    quoted(fix, names[other]);
    textAdd(fix, ",\"device\":\"duck\",\"params\":{\"key\":");
    quoted(fix, names[kick]);
    textAdd(fix, "}}) or cut its lows");
    return true;
}

// A cut deeper than this is no longer a fix: the part wants moving.
constexpr double kDeepestCut = -12;
// The first cut is suggested at -4. From there a cut goes to -8 and then -12; at -12 the next
// would be -16, past kDeepestCut, and moving a part is proposed instead.
constexpr double kCutStep = 4;

// The fix of a pair by an EQ cut at `band`: on the quieter track, else on the
// other where the quieter is cut there already, else the quieter cut deeper;
// a cut this check has suggested already is named, not suggested again.
void cutFix(MaskingFixes& fixes, u32 quiet, u32 loud, i32 band, const char* const* names, Array<char>& fix) {
    int hz = fixHz(band);
    // The quieter comes first, so it is preferred wherever both tracks could be cut.
    for (u32 s : {quiet, loud}) {
        // A suggestion made earlier in this check counts as if it were carried out, so several
        // pairs that share a track and band don't ask for several EQs.
        if (fixes.suggested[s][band]) {
            textAddf(fix, "cut %s there (the cut suggested above), or move a part an octave", names[s]);
            return;
        }
        // A cut found in the track's own EQs passes the choice on to the louder track.
        if (fixes.cut(s, band) < 0) continue;
        fixes.suggested[s][band] = true;
        textAddf(fix, "cut %s there ({\"op\":\"add_device\",\"track\":", names[s]);
        quoted(fix, names[s]);
        textAddf(fix, ",\"device\":\"eq\",\"params\":{\"mid1freq\":%d,\"mid1gain\":-4}}), or move a part an octave", hz);
        return;
    }
    // Both are cut there already: the quieter deeper, else the other.
    for (u32 s : {quiet, loud}) {
        // Reached when both tracks have a negative cut here, which needs chains to be present, so
        // fixes.chains can be read below.
        double now = fixes.cut(s, band);
        if (now - kCutStep < kDeepestCut) continue;
        const StemChain& c = fixes.chains[s];
        fixes.suggested[s][band] = true;
        // Names the EQ and the mid band that already make the cut, so the op changes that device
        // and adds none. A cut of -4 is suggested as -8.
        textAddf(fix, "cut %s deeper there (%.0f dB now: {\"op\":\"set_device\",\"track\":", names[s], now);
        quoted(fix, names[s]);
        textAddf(fix, ",\"device\":\"eq#%u\",\"params\":{\"mid%ugain\":%.0f}}), or move a part an octave",
                 c.eq[band], c.mid[band], now - kCutStep);
        return;
    }
    // Both cuts are too deep for another step, so no op is offered.
    textAddf(fix, "%s and %s are both cut there already: move a part an octave, or lower one", names[quiet],
             names[loud]);
}

}  // namespace

// Reads a track's device chain into what the masking fixes need: whether an active duck is there,
// and for each band the deepest active EQ cut with the place it was made. A zeroed result means
// neither.
StemChain stemChainOf(const Document& doc, u32 trackId) {
    StemChain c{};
    u32 ids[kMaxDeviceOrder];
    u32 count = deviceOrder(doc, trackId, ids, nullptr);
    u8 eqs = 0;
    for (u32 i = 0; i < count; ++i) {
        const PatchNode* n = node(doc, ids[i]);
        if (!n) continue;
        // Bit 0 of the node's flags switches the device off. A switched off duck or EQ doesn't
        // change the sound, so it doesn't count as a fix already made.
        bool on = !(n->flags & 1);
        if (n->type == kProcessorDuck && on) c.ducked = true;
        if (n->type != kProcessorEq) continue;
        // Counted before the test for `on`, because the number is used as eq#N and a switched off
        // EQ still takes its place in the chain. Moving it below would make the suggested op name
        // the wrong device.
        ++eqs;
        if (!on) continue;
        for (u8 mid = 1; mid <= 2; ++mid) {
            i32 freq = processorParamIndex(kProcessorEq, mid == 1 ? "mid1freq" : "mid2freq");
            i32 gain = processorParamIndex(kProcessorEq, mid == 1 ? "mid1gain" : "mid2gain");
            if (freq < 0 || gain < 0 || !(n->params[gain] < 0)) continue;
            i32 band = bandCut(n->params[freq]);
            // Keeps the deepest cut per band. If the first EQ cuts 500 Hz by 3 in mid 1 and the
            // second by 6 in mid 2, the band ends with cut -6, eq 2 and mid 2.
            if (band < 0 || !(n->params[gain] < c.cut[band])) continue;
            c.cut[band] = n->params[gain];
            c.eq[band] = eqs;
            c.mid[band] = mid;
        }
    }
    return c;
}

// Compares the stems in pairs and writes a text for each pair that shares a strong band, up to
// `room`. The arrays all run parallel to `stems`; `chains` and `at` may be null.
u32 maskingTexts(const Stem* stems, u32 count, const char* const* names, const char* const* labels,
                 const bool* drum, const StemChain* chains, const char* at, char (*out)[kFlagBytes], u32 room) {
    double loudest = -INFINITY;
    for (u32 i = 0; i < count; ++i)
        if (stems[i].lufs > loudest) loudest = stems[i].lufs;
    // A stem more than 12 below the loudest is too quiet to count as masking: with the loudest at
    // -14, one at -27 is left out.
    double floor = loudest - 12;
    // Kept over all the pairs, so the order of the pairs decides which text carries the op and
    // which refers back to it.
    MaskingFixes fixes{};
    fixes.count = count;
    fixes.chains = chains;
    u32 written = 0;
    for (u32 a = 0; a < count && a < kMaxTracks; ++a)
        for (u32 b = a + 1; b < count && b < kMaxTracks && written < room; ++b) {
            const Stem& x = stems[a];
            const Stem& y = stems[b];
            if (x.lufs < floor || y.lufs < floor) continue;
            // Each track's own peak over bands 1 to 6. Strength is judged against this peak, so a
            // quiet track can be strong in a band too.
            double A = -INFINITY, B = -INFINITY;
            for (u32 i = 1; i <= 6; ++i) {
                if (x.bands[i] > A) A = x.bands[i];
                if (y.bands[i] > B) B = y.bands[i];
            }
            i32 f = -1, l = -1;
            // A band is shared when it lies within 4 dB of both tracks' peaks and the two levels
            // within 6 dB of each other. Peaks of -20 and -24 in the same band qualify; -20 and
            // -27 don't. f and l keep the lowest and highest shared band, and bands between them
            // need not be shared.
            for (u32 i = 1; i <= 6; ++i)
                if (x.bands[i] >= A - 4 && y.bands[i] >= B - 4 && std::fabs(x.bands[i] - y.bands[i]) <= 6) {
                    if (f < 0) f = i32(i);
                    l = i32(i);
                }
            if (f < 0) continue;
            Array<char> fix;
            fix.init(nullptr);
            // Ducking is tried when exactly one of the two is a drum track and nothing above 125
            // Hz (band 2) is shared. Otherwise, or if the other track is ducked already, an EQ cut
            // is suggested.
            bool ducking = drum[a] != drum[b] && l <= 2 &&
                           duckFix(fixes, drum[a] ? a : b, drum[a] ? b : a, names, fix);
            // The cut goes to the middle of the shared stretch: bands 2 to 5 give 7 / 2 = 3, which
            // is 250 Hz. With equal loudness the second stem is taken as the quieter.
            if (!ducking) cutFix(fixes, x.lufs < y.lufs ? a : b, x.lufs < y.lufs ? b : a, (f + l) / 2, names, fix);
            fix.push(0);
            char text[kFlagBytes * 2];
            // A single shared band shows one label, a stretch shows two with a dash. The levels
            // are those of the lowest shared band.
            std::snprintf(text, sizeof text,
                          "%s%smasking \xC2\xB7 %s and %s are both strong at %s%s%s Hz (%.0f and %.0f dB there) "
                          "\xE2\x80\x94 %s",
                          at && at[0] ? at : "", at && at[0] ? " \xC2\xB7 " : "", labels[a], labels[b],
                          kBandLabels[f], l > f ? "-" : "", l > f ? kBandLabels[l] : "", x.bands[f], y.bands[f],
                          fix.items);
            fix.release();
            cutCopy(out[written++], text, kFlagBytes - 1);
        }
    return written;
}

namespace {

// Where a looping song wraps: the loop's range, else the whole song; the
// last bar before the end and the first bar it wraps into.
struct Seam {
    // Ticks, with the end exclusive: it is the first tick that no longer plays before the wrap.
    i64 start, end;
    // Bar indexes from 0; shownBar turns them into the user's numbers.
    u32 lastBar, firstBar;
    i64 lastStart;  // the last bar's start
    i64 firstEnd;   // the first bar's end
};

// The notes that sound into the last bar and those struck in the first, per
// track, and the notes (not drums) that ring on past the end.
struct SeamNotes {
    // Counted per track so that flagLevelJump can tell which tracks stop or enter at the wrap; the
    // sums on the next lines give the average velocity.
    u32 atEnd[kMaxTracks] = {}, atStart[kMaxTracks] = {};
    u32 endNotes = 0, startNotes = 0, ringing = 0;
    double endVelocity = 0, startVelocity = 0;
    i32 ringTrack = -1;
    i64 ringTick = 0;  // the first ringing note's start

    // The number and the velocity sum grow together here, which the averages in flagVelocityJump
    // depend on.
    void addEnd(u32 track, double velocity) { ++atEnd[track], ++endNotes, endVelocity += velocity; }
    void addStart(u32 track, double velocity) { ++atStart[track], ++startNotes, startVelocity += velocity; }
};

// Notes reach into the last bar from up to 7680 ticks before it.
i64 seamLookBack(const Seam& seam) { return seam.lastStart - 7680 > 0 ? seam.lastStart - 7680 : 0; }

void countWrittenSeamNotes(Document& doc, u32 i, const Seam& seam, Array<PlacedNote>& placed, SeamNotes& n) {
    const Track& t = doc.tracks.items[i];
    u32 voices = trackVoiceCount(doc, t.id);
    // No limit of 15 voices is needed here, as these notes get no line number.
    for (u32 v = 0; v < voices; ++v) {
        u32 voice = trackVoice(doc, t.id, v);
        voiceNotes(doc, voice, seamLookBack(seam), seam.end, placed);
        for (const PlacedNote& p : placed) {
            EntityRecord r;
            if (!playedNote(doc, p, &r)) continue;
            i64 end = soundEnd(p.tick, r.noteBase.length);
            // A note counts for the end if it still sounds after the last bar begins, even when it
            // was struck earlier.
            if (end <= seam.lastStart) continue;
            n.addEnd(i, r.noteBase.velocity);
            // Allows 120 ticks of overhang. With the end at 7680, a note that stops at 7800 is let
            // through and one that stops at 7801 counts as cut off.
            if (t.kind != kKindDrums && end > seam.end + 120) {
                // Remembers the first ringing note met, in track and voice order, for the text to
                // name.
                if (!n.ringing) n.ringTrack = i32(i), n.ringTick = p.tick;
                ++n.ringing;
            }
        }
        // The same scratch array is filled again for the other side. Here the notes struck in the
        // first bar matter, not those that ring into it.
        voiceNotes(doc, voice, seam.start, seam.firstEnd, placed);
        for (const PlacedNote& p : placed) {
            EntityRecord r;
            if (playedNote(doc, p, &r)) n.addStart(i, r.noteBase.velocity);
        }
    }
}

// Each side of the seam asks for its own ticks, so a long part is realised
// only there.
void countSmartSeamNotes(Document& doc, u32 i, const Seam& seam, const Array<SongChord>& chords,
                         Array<SmartNote>& smart, SeamNotes& n) {
    const Track& t = doc.tracks.items[i];
    for (const SmartPart& part : doc.smartParts) {
        if (part.track != t.id) continue;
        // Smart notes count towards levels and velocities on both sides; they aren't entered as
        // ringing.
        realizeSmart(doc, part, chords, &smart, SmartRange{seamLookBack(seam), seam.end});
        for (const SmartNote& s : smart) {
            i64 end = soundEnd(s.start, s.length);
            if (s.start < seam.end && end > seam.lastStart) n.addEnd(i, s.velocity);
        }
        realizeSmart(doc, part, chords, &smart, SmartRange{seam.start, seam.firstEnd});
        // The notes are checked against the bar again, so one struck outside it isn't counted even
        // if the realised range returns it.
        for (const SmartNote& s : smart)
            if (s.start >= seam.start && s.start < seam.firstEnd) n.addStart(i, s.velocity);
    }
}

// The notes of every track that sounds (not muted, not left out by the
// layer) on both sides of the seam.
void countSeamNotes(Document& doc, const Seam& seam, const Array<SongChord>& chords, const Layer* layer, SeamNotes& n) {
    Array<PlacedNote> placed;
    placed.init(doc.alloc);
    Array<SmartNote> smart;
    smart.init(doc.alloc);
    n.ringTick = seam.lastStart;
    for (u32 i = 0; i < doc.tracks.count && i < kMaxTracks; ++i) {
        const Track& t = doc.tracks.items[i];
        // Muted tracks are skipped, unlike in gather, because the seam compares what is heard.
        if (t.kind == kKindAudio || t.kind == kKindChords || (t.flags & kTrackMuted) || !(layerGain(layer, t.id) > 0))
            continue;
        countWrittenSeamNotes(doc, i, seam, placed, n);
        countSmartSeamNotes(doc, i, seam, chords, smart, n);
    }
    placed.release();
    smart.release();
}

// The seam's texts as they are found, as many as there is room for.
struct SeamTexts {
    // The caller owns the buffers. `room` is their number, and `written` is both the next slot and
    // the final count.
    char (*texts)[kSeamTextBytes];
    u32 room;
    u32 written;
    u32 shownLast, shownFirst;  // the last and first bars as the user numbers them

    // The format is argument 2 because the hidden `this` is argument 1.
    __attribute__((format(printf, 2, 3))) void put(const char* format, ...) {
        // Further texts are dropped quietly once the room is used up, so the calls that come first
        // in seamFlags take precedence.
        if (written >= room) return;
        char text[kSeamTextBytes * 2];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        cutCopy(texts[written++], text, kSeamTextBytes - 1);
    }
};

void flagRinging(const Document& doc, const SeamNotes& n, SeamTexts& out) {
    // One text covers all ringing notes; the track and place it names are those of the first one
    // found.
    if (!n.ringing) return;
    char at[24];
    where(doc, n.ringTick, at);
    out.put("seam \xC2\xB7 %u note%s ring past the end (%s's at %s first): the loop cuts %s as it wraps to bar %u "
            "\xE2\x80\x94 end %s by the seam (set_form with loop: true does)",
            n.ringing, plural(n.ringing), n.ringTrack >= 0 ? doc.tracks.items[n.ringTrack].name : "", at,
            n.ringing == 1 ? "it" : "them", out.shownFirst, n.ringing == 1 ? "it" : "them");
}

// Two tracks or more that play on one side of the seam and not the other.
void flagLevelJump(const Document& doc, const SeamNotes& n, SeamTexts& out) {
    char outList[300] = "", inList[300] = "";
    u32 playEnd = 0, playStart = 0, moved = 0;
    for (u32 i = 0; i < doc.tracks.count && i < kMaxTracks; ++i) {
        // A comparison adds 0 or 1, so these count tracks and not notes.
        playEnd += n.atEnd[i] > 0;
        playStart += n.atStart[i] > 0;
        // Picks the list by side: notes at the end alone go to outList, at the start alone to
        // inList. A track on both sides or on neither is skipped.
        char* list = n.atEnd[i] && !n.atStart[i] ? outList : !n.atEnd[i] && n.atStart[i] ? inList : nullptr;
        if (!list) continue;
        ++moved;
        u32 length = u32(std::strlen(list));
        // sizeof outList serves both lists, so the two arrays must keep the same size.
        std::snprintf(list + length, sizeof outList - length, "%s%s", length ? ", " : "", doc.tracks.items[i].name);
    }
    // One track that stops or enters is ordinary; the flag needs two. If bass and drums play in
    // the last bar and rest in the first, moved is 2 and both are listed under "out".
    if (moved < 2) return;
    char outPart[320] = "", inPart[320] = "";
    if (outList[0]) std::snprintf(outPart, sizeof outPart, "; out: %s", outList);
    if (inList[0]) std::snprintf(inPart, sizeof inPart, "; in: %s", inList);
    out.put("seam \xC2\xB7 the level jumps from bar %u into bar %u: %u track%s play at the end, %u at the start%s%s "
            "\xE2\x80\x94 meant (a loop that breathes)? else let the last bar thin out as bar %u does, or bar %u fill "
            "in",
            out.shownLast, out.shownFirst, playEnd, plural(playEnd), playStart, outPart, inPart, out.shownFirst,
            out.shownFirst);
}

void flagVelocityJump(const SeamNotes& n, SeamTexts& out) {
    // An empty side has no average, and the division below would be by zero.
    if (!(n.endNotes && n.startNotes)) return;
    double e = n.endVelocity / n.endNotes, s = n.startVelocity / n.startNotes;
    // Averages of 100 and 72 differ by 28 and are flagged, 100 and 73 are not.
    if (std::fabs(e - s) >= 28)
        out.put("seam \xC2\xB7 velocities jump at the seam: about %.0f in bar %u, %.0f in bar %u (a fade or a swell "
                "across the end would leave a step) \xE2\x80\x94 the edit tool's velocity op evens them",
                e, out.shownLast, s, out.shownFirst);
}

void flagTempoJump(const Document& doc, const Seam& seam, SeamTexts& out) {
    const TempoMap& tempo = doc.tempo;
    // The end is exclusive, so the last tick before it is asked: a tempo event exactly on the end
    // belongs to what follows the loop.
    double endBpm = tempo.bpmAt(seam.end - 1), startBpm = tempo.bpmAt(seam.start);
    if (std::fabs(endBpm - startBpm) >= 1)
        out.put("seam \xC2\xB7 the tempo jumps from %.0f to %.0f bpm as it wraps: a ritardando or an accelerando into "
                "the end doesn't loop \xE2\x80\x94 keep the end at the start's tempo",
                endBpm, startBpm);
}

// A song whose chords change should lead its last chord back into the first.
void flagTurnaround(const Seam& seam, const Array<SongChord>& chords, SeamTexts& out) {
    const SongChord* first = nullptr;
    const SongChord* last = nullptr;
    u32 changes = 0;
    for (u32 k = 0; k < chords.count; ++k) {
        const SongChord& c = chords.items[k];
        // Compares neighbouring names over the whole chord list, so a song that stays on one chord
        // is never told to write a turnaround.
        if (k && std::strcmp(c.name, chords.items[k - 1].name) != 0) ++changes;
        // With the chords in tick order, the last assignment leaves the chord in force at the
        // start; the line below does the same for the last tick of the loop.
        if (c.tick <= seam.start) first = &c;
        if (c.tick <= seam.end - 1) last = &c;
    }
    // When the first chord symbol comes after the seam's start, that chord stands in for the one
    // it wraps to.
    if (!first && chords.count) first = &chords.items[0];
    if (!(first && last && changes >= 1)) return;
    // Landing on the same chord and landing on one that doesn't lead back need different advice,
    // so the equal case is tested first.
    if (sameChord(last->name, first->name))
        out.put("seam \xC2\xB7 it ends on bar %u's chord (%s): no turnaround, so each lap restarts on what it ended on "
                "\xE2\x80\x94 a last bar leading back (V7, bVII or bII into it) loops (set_form with loop: true turns "
                "it)",
                out.shownFirst, first->name);
    else if (!chordLeadsTo(last->name, first->name))
        out.put("seam \xC2\xB7 the last chord (%s) doesn't lead back to bar %u's %s: a turnaround would (set_form with "
                "loop: true writes one)",
                last->name, out.shownFirst, first->name);
}

}  // namespace

// Writes up to `room` texts about the wrap and returns how many. seamTick may be null; otherwise
// it is set before the early return, so the caller has a tick even when the range is empty.
u32 seamFlags(Document& doc, char (*texts)[kSeamTextBytes], u32 room, i64* seamTick, const Layer* layer) {
    Seam seam{0, doc.meter.barStart(songBarCount(doc)), 0, 0, 0, 0};
    // An enabled loop with a real length replaces the whole song. A loop whose start isn't before
    // its end is ignored.
    if (doc.loop.enabled && doc.loop.start < doc.loop.end) seam.start = doc.loop.start, seam.end = doc.loop.end;
    if (seamTick) *seamTick = seam.end;
    if (seam.start >= seam.end) return 0;
    // Asks for the bar of the last tick inside. An end that falls on the start of the ninth bar
    // has to give the eighth, which end itself would not.
    seam.lastBar = doc.meter.barAt(seam.end - 1), seam.firstBar = doc.meter.barAt(seam.start);
    seam.lastStart = doc.meter.barStart(seam.lastBar), seam.firstEnd = doc.meter.barStart(seam.firstBar + 1);
    Array<SongChord> chords;
    chords.init(doc.alloc);
    smartChords(doc, &chords);
    SeamNotes notes;
    countSeamNotes(doc, seam, chords, layer, notes);
    // The order of the calls below is the order of the texts, and also their precedence if `room`
    // is short.
    SeamTexts out{texts, room, 0, shownBar(doc, seam.lastBar), shownBar(doc, seam.firstBar)};
    flagRinging(doc, notes, out);
    flagLevelJump(doc, notes, out);
    flagVelocityJump(notes, out);
    flagTempoJump(doc, seam, out);
    flagTurnaround(seam, chords, out);
    chords.release();
    return out.written;
}

namespace {

// Semitone and minor-ninth clashes at every note start in the range (or at
// the moment `at`): between lines where the melody takes part or a note held
// a beat or more is struck against, each pair of pitches told once a bar.
void clashFlags(const Document& doc, const Array<Sound>& sounds, const Array<SongChord>& chords, i32 melody,
                bool moment, i64 at, i64 rangeStart, i64 rangeEnd, Array<Flag>& flags) {
    Array<i64> moments;
    moments.init(doc.alloc);
    // A moment is one tick given by the caller, which need not be the start of a note.
    if (moment) {
        moments.push(at);
    } else {
        for (const Sound& s : sounds) {
            if (s.start < rangeStart || s.start >= rangeEnd) continue;
            bool seen = false;
            // Each start is looked at once, however many notes share it. They come in the order of
            // `sounds`, so the flags are not in time order until they are sorted.
            for (i64 m : moments) seen = seen || m == s.start;
            if (!seen) moments.push(s.start);
        }
    }
    struct Seen {
        u32 lineA, lineB;
        u8 pitchA, pitchB;
        i64 limit;
    };
    Array<Seen> seen;
    seen.init(doc.alloc);
    Array<u32> here;
    here.init(doc.alloc);
    for (i64 t : moments) {
        here.clear();
        // Keeps indexes of the sounds that overlap t, so the pairs below are formed among these
        // few and not among the whole list.
        for (u32 k = 0; k < sounds.count; ++k)
            if (soundsAt(sounds.items[k], t)) here.push(k);
        u32 bar = doc.meter.barAt(t);
        i64 beat = doc.meter.beatLength(bar), barLength = doc.meter.barLength(bar);
        u16 classes = chordClassesAt(chords, t);
        for (u32 x = 0; x < here.count; ++x)
            for (u32 y = x + 1; y < here.count; ++y) {
                const Sound& a = sounds.items[here.items[x]];
                const Sound& b = sounds.items[here.items[y]];
                // Notes of one line belong to the same part and aren't compared. At least one of
                // the two must be struck at t, otherwise a clash between held notes would come up
                // again at each later start.
                if (a.line == b.line || (a.start != t && b.start != t)) continue;
                // Pitches 61 and 60 give 1 and 73 and 60 give 13. A major seventh (11) or a major
                // ninth (14) passes.
                int d = std::abs(int(a.pitch) - int(b.pitch));
                if (d != 1 && d != 13) continue;
                // When the chord in force holds both pitch classes the rub is part of its colour:
                // 59 under 60 is let through if the chord contains classes 11 and 0.
                if ((classes >> mod12(a.pitch) & 1) && (classes >> mod12(b.pitch) & 1)) continue;
                // True when exactly one of the two belongs to the melody's track. With no melody
                // (-1) both sides are false, and a long held note is then required.
                bool melodyCounts = (i32(a.track) == melody) != (i32(b.track) == melody);
                // The note struck before t, or null when both start together. In that case
                // `starting` isn't used: only a pair with the melody gets past the tests, and
                // there the melody decides which note moves.
                const Sound* held = a.start != t ? &a : b.start != t ? &b : nullptr;
                const Sound* starting = held == &a ? &b : &a;
                bool longHeld = held && held->end - held->start >= beat;
                bool startsLong = a.start == t && a.end - a.start > 239;
                startsLong = startsLong || (b.start == t && b.end - b.start > 239);
                // Filters out passing rubs: the pair must involve the melody or a note held for at
                // least a beat.
                if (!(melodyCounts || longHeld)) continue;
                // Besides that, a note struck here must last 240 ticks or more, or the held note
                // must be long and t fall on a multiple of 480.
                if (!(startsLong || (longHeld && t % 480 == 0))) continue;
                // References to the same objects as a and b, which is why comparing their
                // addresses with `held` works further down.
                const Sound& hiS = a.pitch > b.pitch ? a : b;
                const Sound& loS = a.pitch > b.pitch ? b : a;
                bool repeat = false, known = false;
                for (Seen& s : seen)
                    if (s.lineA == hiS.line && s.lineB == loS.line && s.pitchA == hiS.pitch && s.pitchB == loS.pitch) {
                        // The limit is set anew from this occurrence, repeat or not. With bars of
                        // 1920, a clash at 0 sets 1920; the same pair at 960 is dropped and moves
                        // the limit to 2880.
                        repeat = t <= s.limit;
                        s.limit = t + barLength;
                        known = true;
                        break;
                    }
                if (repeat) continue;
                if (!known) seen.push(Seen{hiS.line, loS.line, hiS.pitch, loS.pitch, t + barLength});
                // The tune isn't asked to move: with the melody in the pair the other note does,
                // otherwise the one just struck against the held note.
                const Sound* mover = melodyCounts ? (i32(a.track) == melody ? &b : &a) : starting;
                const Sound* other = mover == &a ? &b : &a;
                int target = mover->pitch;
                // Looks outward for the nearest pitch of the other note's class, down before up.
                // As the notes are 1 or 13 apart it is one semitone off: a mover at 61 against 60
                // gets 60, a mover at 60 against 61 gets 61.
                for (int off = 0; off <= 6; ++off) {
                    if (off <= 5 && mod12(mover->pitch - off) == mod12(other->pitch)) {
                        target = mover->pitch - off;
                        break;
                    }
                    if (mod12(mover->pitch + off) == mod12(other->pitch)) {
                        target = mover->pitch + off;
                        break;
                    }
                }
                // The second choice goes one semitone the other way and widens the semitone to a
                // whole tone: 61 against 60 is offered 60 or 62.
                int away = target < mover->pitch ? mover->pitch + 1 : mover->pitch - 1;
                char bb[24], hiName[80], loName[80], hp[8], lp[8], mp[8], t1[8], t2[8], mName[80];
                char hiHeld[48] = "", loHeld[48] = "";
                where(doc, t, bb);
                nameOf(doc, hiS.track, hiName);
                nameOf(doc, loS.track, loName);
                nameOf(doc, mover->track, mName);
                pitchAt(doc, t, hiS.pitch, hp);
                pitchAt(doc, t, loS.pitch, lp);
                pitchAt(doc, t, mover->pitch, mp);
                pitchAt(doc, t, target, t1);
                pitchAt(doc, t, away, t2);
                if (held == &hiS || held == &loS) {
                    char from[24];
                    where(doc, held->start, from);
                    std::snprintf(held == &hiS ? hiHeld : loHeld, 48, " (held from %s)", from);
                }
                addFlag(flags, kFlagClash, t, "%s \xC2\xB7 %s %s%s is %s over %s %s%s \xE2\x80\x94 move %s's %s to %s or %s", bb,
                        hiName, hp, hiHeld, d == 1 ? "a semitone" : "a minor 9th", loName, lp, loHeld, mName, mp, t1,
                        t2);
            }
    }
    here.release();
    seen.release();
    moments.release();
}

// Reads "13" or "13.3" as a shown bar and a beat (default 1).
bool readMoment(const char* text, i64* bar, double* beat) {
    // Returns false without an error text; readRange says it. bar and beat may have been written
    // even so.
    if (!text || !text[0]) return false;
    char* end = nullptr;
    long b = std::strtol(text, &end, 10);
    if (end == text || b < 0 || b > kMaxShownBar) return false;
    *bar = b;
    *beat = 1;
    if (*end == 0) return true;
    if (*end != '.') return false;
    const char* rest = end + 1;
    // Asks for a digit because strtod would also take a blank, a sign or words such as "inf" and
    // "nan".
    if (!(*rest >= '0' && *rest <= '9')) return false;
    // All that follows the first dot is the beat, so "13.3" is beat 3 and "13.2.5" is beat 2.5 of
    // bar 13.
    double x = std::strtod(rest, &end);
    if (*end != 0 || !std::isfinite(x) || x > 1000) return false;
    *beat = x;
    return true;
}

// The bars (or the moment) one check call looks at.
struct CheckRange {
    // Bar indexes from 0, both inclusive; `end` below is the tick after the last bar.
    u32 first, last;
    bool moment;
    i64 at;  // the moment's tick
    i64 start, end;
};

// Reads "at" or "bars" into `r`, at most kMaxBars of them (with a note when
// cut); false, with the error said, for a range the song doesn't have.
bool readRange(Ctx& ctx, JsonValue* args, CheckRange* r) {
    Document& doc = *ctx.document;
    u32 bars = songBarCount(doc);
    // The whole song stands when neither argument is given or both are JSON null.
    r->first = 0, r->last = bars - 1;
    r->moment = false;
    r->at = 0;
    JsonValue* atArg = member(args, "at");
    JsonValue* barsArg = member(args, "bars");
    // `at` takes precedence: when both are given, `bars` isn't read.
    if (atArg && atArg->kind != kJsonNull) {
        i64 shown = 0;
        double beat = 1;
        u32 bar = 0;
        // The order matters: modelBarOf needs the bar number that readMoment has read, and the
        // comparison with the song's length needs the index from modelBarOf.
        if (!readMoment(agentBarsArg(args, "at"), &shown, &beat) || !modelBarOf(doc, shown, &bar) || bar >= bars ||
            beat < 1) {
            ctx.error("at: a moment as bar.beat (\"13.3\": bar 13's third beat)");
            return false;
        }
        r->moment = true;
        // Beats count from 1 and may be fractions, hence the rounding. In a bar that starts at
        // 23040 with beats of 480, beat 3 gives 23040 + 960 = 24000.
        r->at = doc.meter.barStart(bar) + i64(std::llround((beat - 1) * f64(doc.meter.beatLength(bar))));
        r->first = r->last = bar;
    } else if (barsArg && barsArg->kind != kJsonNull) {
        u32 lastAsked = 0;
        if (!parseBarRange(doc, agentBarsArg(args, "bars"), &r->first, &lastAsked)) {
            ctx.error("bars: \"5-8\", \"13\" or \"13-\" (to the end)");
            return false;
        }
        // An open or too large end becomes the last bar. After that, a first bar beyond the song
        // is greater than last and is refused just below.
        r->last = lastAsked == kToSongEnd || lastAsked > bars - 1 ? bars - 1 : lastAsked;
        if (r->first > r->last) {
            ctx.error("bars: the song has bars %u-%u", shownBar(doc, 0), shownBar(doc, bars - 1));
            return false;
        }
    }
    // A request for 40 bars from the first is checked over 32, and the note tells the person to
    // ask for the rest. The note is written before `last` is cut, so it can still name the range
    // asked for.
    if (r->last - r->first + 1 > kMaxBars) {
        ctx.note("checked bars %u-%u of %u-%u: ask for the next bars with \"bars\"", shownBar(doc, r->first),
                 shownBar(doc, r->first + kMaxBars - 1), shownBar(doc, r->first), shownBar(doc, r->last));
        r->last = r->first + kMaxBars - 1;
    }
    // For a moment this spans its whole bar, which gather needs to find the notes around it.
    r->start = doc.meter.barStart(r->first), r->end = doc.meter.barStart(r->last + 1);
    return true;
}

// Tracks that play notes here and make no sound: muted, silenced by a solo,
// at zero, or playing a sampled sound this device hasn't installed.
void silentFlags(Ctx& ctx, const Gathered& g, u32 trackCount, i64 rangeStart, Array<Flag>& flags) {
    Document& doc = *ctx.document;
    bool soloed = false;
    // Solo on a chords track is ignored: it doesn't silence the others for this check.
    for (const Track& t : doc.tracks) soloed = soloed || (t.kind != kKindChords && (t.flags & kTrackSolo));
    for (u32 i = 0; i < trackCount; ++i) {
        const Track& t = doc.tracks.items[i];
        if (!g.counted[i] || !g.counts[i]) continue;
        char name[80];
        nameOf(doc, i, name);
        // The three causes form one chain, so a muted track isn't also reported for a solo or for
        // volume 0. The sound test below stands apart and can add a second flag.
        if (t.flags & kTrackMuted)
            addFlag(flags, kFlagSilent, rangeStart,
                    "%s plays %u notes here but is muted: unmute it, or leave it if meant", name, g.counts[i]);
        else if (soloed && !(t.flags & kTrackSolo))
            addFlag(flags, kFlagSilent, rangeStart, "%s is silent: another track is soloed", name);
        else if (t.volume == 0)
            addFlag(flags, kFlagSilent, rangeStart, "%s is at volume 0: raise it (read_mix shows the levels)", name);
        u32 kitId = t.kind == kKindDrums ? trackKit(doc, t.id) : trackInstrument(doc, t.id);
        const KitRef* kit = kitId ? doc.kits.find(kitId) : nullptr;
        // Applies to keys with the prefix "sound:", six characters, after which the name given to
        // the device begins. Without a device or its callback the question can't be answered and
        // nothing is flagged.
        if (kit && std::strncmp(kit->key, "sound:", 6) == 0 && ctx.device && ctx.device->installed &&
            !ctx.device->installed(ctx.device->user, kit->key + 6))
            addFlag(flags, kFlagSilent, rangeStart,
                    "%s plays \"%s\", not installed on this device: it falls back to a built-in sound (the person "
                    "installs it from the Sound Library, or set_sound picks another)",
                    name, kit->key);
    }
}

// The lowest and highest pitch a track can play: a fretted neck's by its
// tuning, capo and frets, an acoustic keyboard's by its instrument; false
// where no range applies.
bool playableRange(const Track& t, int* low, int* high) {
    if (t.kind == kKindStrings && t.rowCount > 0) {
        // Start beyond each other, so the first string sets both. The loop stops at 16 strings
        // whatever rowCount says.
        int lo = 127, hi = 0;
        for (u32 s = 0; s < t.rowCount && s < 16; ++s) {
            lo = t.tuning[s] < lo ? t.tuning[s] : lo;
            hi = t.tuning[s] > hi ? t.tuning[s] : hi;
        }
        *low = lo + t.capo;
        *high = hi + t.capo + (t.maxFret ? t.maxFret : 22);
        return true;
    }
    // Keyboard tracks marked as synth have no natural limits, so they fall through to false.
    if (t.kind == kKindKeys && !(t.flags & kTrackSynth)) {
        if (const Instrument* in = instrumentForProgram(2, t.program)) {
            *low = in->lowest, *high = in->highest;
            return true;
        }
    }
    return false;
}

void rangeFlags(const Document& doc, const Gathered& g, u32 trackCount, const CheckRange& r, Array<Flag>& flags) {
    for (u32 i = 0; i < trackCount; ++i) {
        const Track& t = doc.tracks.items[i];
        if (!g.counted[i] || !g.counts[i]) continue;
        int low = -1, high = -1;
        // The range doesn't apply to this track, so it gets no flag, and low and high may be unset
        // by the call.
        if (!playableRange(t, &low, &high) || low < 0) continue;
        u32 below = 0, above = 0, listed = 0;
        i64 firstTick = 0;
        char list[220] = "";
        for (const Sound& s : g.sounds) {
            if (s.track != i) continue;
            // For bars, a note that began before the range is left to the call that covers its
            // start. At a moment the notes that sound then are what counts.
            if (r.moment ? !soundsAt(s, r.at) : s.start < r.start) continue;
            if (s.pitch >= low && s.pitch <= high) continue;
            if (!below && !above) firstTick = s.start;
            (s.pitch < low ? below : above)++;
            // Lists the first three notes; all are counted, and from four on the flag adds an
            // ellipsis.
            if (listed < 3) {
                char bb[24], p[8];
                where(doc, s.start, bb);
                pitchAt(doc, s.start, s.pitch, p);
                u32 n = u32(std::strlen(list));
                // Keeps room for the separator and the pitch name, and drops an entry that doesn't
                // fit.
                if (n + std::strlen(bb) + 12 < 200)
                    std::snprintf(list + n, sizeof list - n, "%s%s %s", n ? ", " : "", bb, p);
                ++listed;
            }
        }
        u32 count = below + above;
        if (!count) continue;
        char name[80], lo[8], hi[8];
        nameOf(doc, i, name);
        pitchAt(doc, r.start, low, lo);
        pitchAt(doc, r.start, high, hi);
        // The advice follows the majority: more notes below than above says up an octave,
        // otherwise down.
        addFlag(
            flags, kFlagRange, firstTick, "%s: %u note%s %s its range (%s-%s): %s%s \xE2\x80\x94 move %s an octave %s",
            name, count, plural(count),
            below && above ? "outside"
            : above        ? "above"
                           : "below",
            lo, hi, list, count >= 4 ? "\xE2\x80\xA6" : "", count == 1 ? "it" : "them", above < below ? "up" : "down");
    }
}

// An accompaniment sounding above the tune's notes (two told at most).
void overTuneFlags(const Document& doc, const Array<Sound>& sounds, i32 melody, const CheckRange& r,
                   Array<Flag>& flags) {
    if (melody < 0) return;
    Array<Sound> tune;
    tune.init(doc.alloc);
    // Takes the top note of each start in the melody's first voice, or the Smart line when that
    // voice is empty, the same order findMelody uses.
    lineNotes(sounds, u32(melody) * 16, false, &tune);
    if (!tune.count) lineNotes(sounds, u32(melody) * 16 + 15, false, &tune);
    u32 over = 0;
    for (const Sound& m : tune) {
        if (over >= 2) break;
        if (r.moment ? !soundsAt(m, r.at) : (m.start < r.start || m.start >= r.end)) continue;
        for (const Sound& s : sounds) {
            // Allows up to two semitones above the tune: over pitch 72, 74 passes and 75 is
            // flagged. The other note must sound when the tune's note is struck.
            if (s.track == m.track || !soundsAt(s, m.start) || int(s.pitch) <= int(m.pitch) + 2) continue;
            int role = roleOfTrack(doc, doc.tracks.items[s.track]);
            // Roles 5 and 6 are those findMelody takes as a tune, so a second one of them may lie
            // above the melody.
            if (role == 5 || role == 6) continue;
            char bb[24], sn[80], mn[80], sp[8], mp[8];
            where(doc, m.start, bb);
            nameOf(doc, s.track, sn);
            nameOf(doc, m.track, mn);
            pitchAt(doc, m.start, s.pitch, sp);
            pitchAt(doc, m.start, m.pitch, mp);
            addFlag(flags, kFlagOverTune, m.start,
                    "%s \xC2\xB7 %s %s sounds over the tune (%s %s): the tune gets covered \xE2\x80\x94 voice %s under "
                    "it (an octave down)",
                    bb, sn, sp, mn, mp, sn);
            ++over;
            // One flag per note of the tune, even when several parts lie over it.
            break;
        }
    }
    tune.release();
}

// Whether track `i` plays in [from, to); `mutedClip` is set where a muted
// clip of it lies there.
bool playsIn(Document& doc, const Gathered& g, u32 i, const Array<SongChord>& chords, i64 from, i64 to,
             Array<PlacedNote>& placed, bool* mutedClip) {
    const Track& t = doc.tracks.items[i];
    bool plays = false;
    // Drums aren't in g.sounds, so they are read from the document further down; for other tracks
    // the gathered notes already answer.
    if (t.kind != kKindDrums)
        for (const Sound& s : g.sounds) plays = plays || (s.track == i && s.start < to && s.end > from);
    u32 voices = trackVoiceCount(doc, t.id);
    // Stops as soon as the track is known to play, so mutedClip matters only when the result is
    // false.
    for (u32 v = 0; v < voices && !plays; ++v) {
        u32 voice = trackVoice(doc, t.id, v);
        for (const ClipInstance& in : doc.instances) {
            if (in.voiceId != voice || !(in.flags & 1)) continue;
            const DocContent* c = doc.content(in.contentId);
            // A span of 0 or less means the clip lasts as long as its content; missing content
            // gives it no length.
            i64 end = in.start + (in.span > 0 ? in.span : c ? c->length : 0);
            if (in.start < to && end > from) *mutedClip = true;
        }
        if (t.kind == kKindDrums) {
            voiceNotes(doc, voice, from, to, placed);
            for (const PlacedNote& p : placed) {
                const ClipInstance* in = doc.instance(p.instanceId);
                if (!(in && (in->flags & 1))) plays = true;
            }
        }
    }
    // The last resort for drums: Smart parts are realised only if no written drum note was found.
    if (t.kind == kKindDrums && !plays) {
        Array<SmartNote> smart;
        smart.init(doc.alloc);
        for (const SmartPart& part : doc.smartParts) {
            if (part.track != t.id || plays) continue;
            realizeSmart(doc, part, chords, &smart, SmartRange{from, to});
            for (const SmartNote& n : smart) plays = plays || (n.start < to && soundEnd(n.start, n.length) > from);
        }
        smart.release();
    }
    return plays;
}

// Parts that play in the range but drop out of a section that starts in it.
void sectionFlags(Document& doc, const Gathered& g, u32 trackCount, const Array<SongChord>& chords, const CheckRange& r,
                  Array<Flag>& flags) {
    for (u32 m = 0; m < doc.markers.count; ++m) {
        const Marker& mk = doc.markers.items[m];
        if (mk.tick < r.start || mk.tick >= r.end) continue;
        // A section lasts to the next marker; the last one is taken to the end of the range.
        i64 sectionEnd = m + 1 < doc.markers.count ? doc.markers.items[m + 1].tick : r.end;
        if (sectionEnd <= mk.tick) continue;
        Array<PlacedNote> placed;
        placed.init(doc.alloc);
        for (u32 i = 0; i < trackCount; ++i) {
            // A track without notes in the range can't drop out of a part of it.
            if (!g.counted[i] || !g.counts[i]) continue;
            bool mutedClip = false;
            if (playsIn(doc, g, i, chords, mk.tick, sectionEnd, placed, &mutedClip)) continue;
            char bb[24], name[80];
            where(doc, mk.tick, bb);
            nameOf(doc, i, name);
            // The section's end is exclusive, so its last bar is that of the tick before.
            u32 a = shownBar(doc, doc.meter.barAt(mk.tick)), b = shownBar(doc, doc.meter.barAt(sectionEnd - 1));
            if (mutedClip)
                addFlag(flags, kFlagDropOut, mk.tick,
                        "%s \xC2\xB7 %s is out of %s (bars %u-%u): muted there, its notes kept (meant? the mute op "
                        "with unmute brings it back)",
                        bb, name, mk.name, a, b);
            else
                addFlag(flags, kFlagDropOut, mk.tick,
                        "%s \xC2\xB7 %s drops out of %s (bars %u-%u): meant? (an arrangement's breath, or a part "
                        "forgotten)",
                        bb, name, mk.name, a, b);
        }
        placed.release();
    }
}

struct SeamResult {
    bool checked;
    i64 tick;
};

// The seam's flags, for a looping song or when asked.
SeamResult seamCheck(Document& doc, JsonValue* args, const Layer* layer, Array<Flag>& flags) {
    SeamResult seam{false, 0};
    JsonValue* seamArg = member(args, "seam");
    bool looping = doc.loop.enabled && doc.loop.start < doc.loop.end;
    // A looping song is checked even with "seam": false; the argument can add the check, not
    // remove it.
    if ((seamArg && seamArg->kind == kJsonBoolean && seamArg->boolean) || looping) {
        char texts[8][kSeamTextBytes];
        u32 n = seamFlags(doc, texts, 8, &seam.tick, layer);
        seam.checked = true;
        for (u32 k = 0; k < n; ++k) addFlag(flags, kFlagSeam, seam.tick, "%s", texts[k]);
    }
    return seam;
}

// Most serious first, then by tick, detection order among equals.
void sortFlags(Array<Flag>& flags) {
    // Insertion sort on severity, then tick. A lower kind value is more serious. The comparisons
    // are strict, so equal flags keep their order.
    for (u32 k = 1; k < flags.count; ++k) {
        Flag f = flags.items[k];
        u32 j = k;
        while (j > 0 && (flags.items[j - 1].severity > f.severity ||
                         (flags.items[j - 1].severity == f.severity && flags.items[j - 1].tick > f.tick))) {
            flags.items[j] = flags.items[j - 1];
            --j;
        }
        flags.items[j] = f;
    }
}

// At a moment: what each track sounds ("sounding") and the chord the
// pitches make ("makes").
void writeMoment(const Document& doc, JsonWriter& w, const Array<Sound>& sounds, u32 trackCount, i64 at) {
    Array<char> sounding;
    sounding.init(doc.alloc);
    int pitches[64];
    u32 pitchCount = 0;
    for (u32 i = 0; i < trackCount; ++i) {
        bool named = false;
        // Goes through the pitches upwards, so each track's notes are written from low to high;
        // the break below tells a pitch once even if two voices of the track sound it.
        for (int p = 0; p < 128; ++p)
            for (const Sound& s : sounds) {
                if (s.track != i || s.pitch != p || !soundsAt(s, at)) continue;
                if (!named) {
                    char name[80];
                    nameOf(doc, i, name);
                    if (sounding.count) textAdd(sounding, ", ");
                    textAdd(sounding, name);
                    named = true;
                }
                char pn[8];
                pitchAt(doc, at, p, pn);
                textAddf(sounding, " %s", pn);
                if (s.start < at) {
                    char from[24];
                    where(doc, s.start, from);
                    textAddf(sounding, " (held from %s)", from);
                }
                // The list for the chord holds 64 entries; later notes are still written in the
                // text.
                if (pitchCount < 64) pitches[pitchCount++] = p;
                break;
            }
    }
    sounding.push(0);
    w.key("sounding");
    // The terminator has been pushed already, so a count of 1 means that nothing sounds.
    w.string(sounding.count > 1 ? sounding.items : "nothing (drums aside)");
    sounding.release();
    int fifths = 0;
    u32 bar = doc.meter.barAt(at);
    // Takes the last key event at or before this bar, counting on the list being in bar order;
    // before the first one the key has 0 fifths.
    for (const KeyEvent& k : doc.keys)
        if (k.bar <= bar) fifths = k.fifths;
    char chord[64];
    // With no chord recognised the "makes" key is left out, not written empty.
    if (pitchCount && chordName(pitches, pitchCount, -1, fifths, chord, sizeof chord) > 0) {
        w.key("makes");
        w.string(chord);
    }
}

// Which checks ran, the flags each gave.
struct CheckRan {
    // True when two lines overlapped enough to be compared; it stands for parallels and crossing
    // alike.
    bool lines;
    MaskingResult masking;
    SeamResult seam;
};

// The checks that ran and flagged nothing ("fine"), in a fixed order.
void writeFine(const Document& doc, JsonWriter& w, const bool (&has)[kFlagKinds], const CheckRan& ran) {
    char maskingText[48] = "", seamText[64] = "";
    if (ran.masking.ran)
        std::snprintf(maskingText, sizeof maskingText, "masking (%u tracks rendered)", ran.masking.rendered);
    if (ran.seam.checked) {
        bool looping = doc.loop.enabled && doc.loop.start < doc.loop.end;
        // Without a loop the song wraps to its first bar, index 0. An eight-bar song reads "the
        // seam (bar 8 into bar 1)" when its bars are shown from 1.
        u32 into = looping ? doc.meter.barAt(doc.loop.start) : 0;
        std::snprintf(seamText, sizeof seamText, "the seam (bar %u into bar %u)",
                      shownBar(doc, doc.meter.barAt(ran.seam.tick > 0 ? ran.seam.tick - 1 : 0)), shownBar(doc, into));
    }
    const struct {
        FlagKind kind;
        bool ran;
        const char* what;
    } checks[] = {
        {kFlagRange, true, "ranges"},
        {kFlagClash, true, "clashes"},
        {kFlagParallel, ran.lines, "parallels"},
        {kFlagCrossing, ran.lines, "voice crossing"},
        {kFlagMasking, ran.masking.ran, maskingText},
        {kFlagSeam, ran.seam.checked, seamText},
    };
    Array<char> fine;
    fine.init(doc.alloc);
    for (const auto& c : checks) {
        // Left out if it didn't run, so that a skipped check isn't mistaken for a good result, and
        // if it flagged something.
        if (!c.ran || has[c.kind]) continue;
        if (fine.count) textAdd(fine, ", ");
        textAdd(fine, c.what);
    }
    if (fine.count) {
        fine.push(0);
        w.key("fine");
        w.string(fine.items);
    }
    fine.release();
}

// The answer: what was checked, the melody, the moment, the flags and what
// was fine, with the notes that go with them.
void writeAnswer(Ctx& ctx, const CheckRange& r, const Gathered& g, u32 trackCount, i32 melody, const Array<Flag>& flags,
                 const CheckRan& ran) {
    Document& doc = *ctx.document;
    JsonWriter& w = *ctx.writer;
    char text[160];
    if (r.moment) {
        char bb[24];
        where(doc, r.at, bb);
        std::snprintf(text, sizeof text, "the moment %s", bb);
    } else {
        std::snprintf(text, sizeof text, "bars %u-%u", shownBar(doc, r.first), shownBar(doc, r.last));
    }
    w.key("checked");
    w.string(text);
    if (melody >= 0) {
        char name[80];
        nameOf(doc, u32(melody), name);
        w.key("melody");
        w.string(name);
    }
    if (r.moment) writeMoment(doc, w, g.sounds, trackCount, r.at);
    w.key("flags");
    w.beginArray(false);
    // Relies on sortFlags having run: the flags cut off here are the least serious.
    for (u32 k = 0; k < flags.count && k < kShownFlags; ++k) w.string(flags.items[k].text);
    w.endArray();
    if (flags.count > kShownFlags)
        ctx.note("%u more flags (the least serious): check fewer bars to see them", flags.count - kShownFlags);
    bool has[kFlagKinds] = {};
    // Made from the full array, not the 16 shown; otherwise a kind whose flags were all cut off
    // would be listed as fine.
    for (const Flag& f : flags) has[f.severity < kFlagKinds ? f.severity : kFlagKinds - 1] = true;
    writeFine(doc, w, has, ran);
    if (has[kFlagParallel])
        ctx.note(
            "parallels matter in written voices (counterpoint, chorales, strings, choir); in rock and pop (power "
            "chords, doubled riffs) they're the style: leave them there");
    if (!r.moment && melody < 0)
        ctx.note(
            "no melody found (a track named Lead, Melody or Vocal is taken as it): clashes are checked against held "
            "notes only");
}

}  // namespace

bool checkOne(Ctx& ctx, JsonValue* args, const Layer* layer) {
    Document& doc = *ctx.document;
    // Taken before the notes are gathered, as the masking budget covers the whole of this call.
    double began = composeClock();
    CheckRange r;
    // Nothing has been allocated yet, so this return has nothing to release.
    if (!readRange(ctx, args, &r)) return false;
    Array<SongChord> chords;
    chords.init(doc.alloc);
    smartChords(doc, &chords);
    Gathered g;
    g.sounds.init(doc.alloc);
    // Looks back four bars for notes that ring into the range, or to the song's start when there
    // are fewer before it. A longer note struck earlier than that isn't seen.
    gather(doc, layer, doc.meter.barStart(r.first >= 4 ? r.first - 4 : 0), r.start, r.end, chords, g);
    i32 melody = findMelody(doc, g);
    Array<Flag> flags;
    flags.init(doc.alloc);
    u32 trackCount = doc.tracks.count < kMaxTracks ? doc.tracks.count : kMaxTracks;

    silentFlags(ctx, g, trackCount, r.start, flags);
    rangeFlags(doc, g, trackCount, r, flags);
    clashFlags(doc, g.sounds, chords, melody, r.moment, r.at, r.start, r.end, flags);
    overTuneFlags(doc, g.sounds, melody, r, flags);
    CheckRan ran{false, MaskingResult{false, 0, 0, 0}, SeamResult{false, 0}};
    // Voice leading, masking and sections need a stretch of time, so a moment skips them; their
    // results stay "not run".
    if (!r.moment) {
        linesCheck(doc, g, r.start, r.end, flags, &ran.lines);
        // Masking is on unless the argument is a plain false; a missing or differently typed value
        // leaves it on.
        JsonValue* maskingArg = member(args, "masking");
        if (!(maskingArg && maskingArg->kind == kJsonBoolean && !maskingArg->boolean))
            ran.masking = maskingCheck(ctx, g, r.start, r.end, began, flags);
        sectionFlags(doc, g, trackCount, chords, r, flags);
    }
    ran.seam = seamCheck(doc, args, layer, flags);
    // Has to come after the last check has added its flags and before the answer takes the first
    // ones.
    sortFlags(flags);
    writeAnswer(ctx, r, g, trackCount, melody, flags, ran);
    flags.release();
    g.sounds.release();
    chords.release();
    return true;
}

namespace {

// One layer's (or the whole song's) clash flags over bars first..last, a
// window of kMaxBars at a time as check reads them, each window by tick.
void clashFlagsOf(Document& doc, const Layer* layer, u32 first, u32 last, const Array<SongChord>& chords,
                  Array<Flag>* out) {
    // Bars 0 to 69 are read as 0-31, 32-63 and 64-69. Each window gathers afresh and picks its own
    // melody, as separate check calls would.
    for (u32 from = first; from <= last; from += kMaxBars) {
        u32 to = last - from + 1 > kMaxBars ? from + kMaxBars - 1 : last;
        i64 rangeStart = doc.meter.barStart(from), rangeEnd = doc.meter.barStart(to + 1);
        Gathered g;
        g.sounds.init(doc.alloc);
        gather(doc, layer, doc.meter.barStart(from >= 4 ? from - 4 : 0), rangeStart, rangeEnd, chords, g);
        Array<Flag> flags;
        flags.init(doc.alloc);
        clashFlags(doc, g.sounds, chords, findMelody(doc, g), false, 0, rangeStart, rangeEnd, flags);
        // clashFlags follows the order of the gathered sounds, so each window is sorted by tick
        // here. The windows come in time order, which leaves the layer's flags sorted as a whole.
        for (u32 k = 1; k < flags.count; ++k) {
            Flag f = flags.items[k];
            u32 j = k;
            for (; j > 0 && flags.items[j - 1].tick > f.tick; --j) flags.items[j] = flags.items[j - 1];
            flags.items[j] = f;
        }
        for (const Flag& f : flags) out->push(f);
        flags.release();
        g.sounds.release();
        if (to == last) break;
    }
}

}  // namespace

// Adds to `out`, which the caller initialises, and returns how many flags were added. A song
// without layers is read once as a whole; otherwise each layer is read by itself, as its tracks
// sound together.
u32 clashFlagsOver(Document& doc, u32 first, u32 last, Array<Flag>* out) {
    u32 before = out->count;
    Array<SongChord> chords;
    chords.init(doc.alloc);
    smartChords(doc, &chords);
    const Layer* layers[8];
    u32 n = layersInOrder(doc, layers, 8);
    if (!n) clashFlagsOf(doc, nullptr, first, last, chords, out);
    for (u32 i = 0; i < n; ++i) {
        // Marks where this layer's flags begin, so its name isn't put before those of an earlier
        // layer.
        u32 from = out->count;
        clashFlagsOf(doc, layers[i], first, last, chords, out);
        for (u32 k = from; k < out->count; ++k) {
            // A flag's text is cut to its field; the layer's name goes first.
            char text[kFlagBytes];
            // Goes through a buffer of its own, because snprintf must not read from the field it
            // writes to.
            if (std::snprintf(text, sizeof text, "%s: %s", layers[i]->name, out->items[k].text) < 0) continue;
            std::memcpy(out->items[k].text, text, kFlagBytes);
        }
    }
    chords.release();
    return out->count - before;
}

bool check(Ctx& ctx, JsonValue* args) {
    Document& doc = *ctx.document;
    JsonWriter& w = *ctx.writer;
    const Layer* layers[8];
    // At most eight layers are fetched, the size of the array above.
    u32 n = layersInOrder(doc, layers, 8);
    JsonValue* layerArg = member(args, "layer");
    bool every = false;
    if (isString(layerArg) && (equalsNoCase(layerArg->string, "all") || equalsNoCase(layerArg->string, "each"))) {
        if (!n) {
            ctx.error("layer: this song has no layers (set_layers makes them)");
            return false;
        }
        every = true;
    } else if (!layerArg || layerArg->kind == kJsonNull) {
        // With no "layer" argument a layered song is checked layer by layer, and one without
        // layers as a whole.
        every = n > 0;
    } else {
        const Layer* one = layerRef(ctx, layerArg, "layer");
        if (!one) return false;
        // The name is written before the check, so the answer for one layer has the same keys as
        // an entry of the "layers" array.
        w.key("layer");
        w.string(one->name);
        return checkOne(ctx, args, one);
    }
    if (!every) return checkOne(ctx, args, nullptr);
    w.key("layers");
    w.beginArray(false);
    bool ok = true;
    // Stops at the first layer whose check fails, with the object and the array still closed
    // below. Each layer runs checkOne anew, so each has its own masking budget.
    for (u32 i = 0; i < n && ok; ++i) {
        w.beginObject(false);
        w.key("layer");
        w.string(layers[i]->name);
        ok = checkOne(ctx, args, layers[i]);
        w.endObject();
    }
    w.endArray();
    return ok;
}

}  // namespace vx::compose
