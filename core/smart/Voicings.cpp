#include "core/smart/Voicings.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/edit/ChordNames.h"
#include "core/edit/Editor.h"
#include "core/model/Tuning.h"
#include "core/smart/GuitarShapes.h"

namespace vx {

namespace {

// --- The fretting memo -------------------------------------------------------------

constexpr u32 kMemoEntries = 64;
constexpr u64 kMemoHashStart = 0x14650fb0739d0383ull;
constexpr u64 kMemoHashPrime = 0x100000001b3ull;

// One solved problem. The blocks come from the process heap: entries outlive
// every document and allocator and are only replaced, never released.
struct MemoEntry {
    u8 inUse;
    u8 ok;
    u8 strings;
    u8 capo;
    u8 highestFret;
    u8 openPitch[16];
    f32 preferredPosition;
    f32 openWeight;
    u32 count;
    u64 hash;
    i64* ticks;
    i64* lengths;
    u8* pitches;
    FretChoice* choices;  // null when the solver failed
};

MemoEntry gMemo[kMemoEntries];
u32 gMemoNext;
std::atomic<u8> gMemoBusy{0};
std::atomic<bool> gMemoOff{false};

void lockMemo() {
    while (gMemoBusy.exchange(1, std::memory_order_acquire) != 0) {
    }
}
void unlockMemo() { gMemoBusy.store(0, std::memory_order_release); }

u32 stringsUsed(const FretOptions& options) { return options.strings <= 16 ? options.strings : 16; }

u64 hashStep(u64 h, u64 value) { return (h ^ value) * kMemoHashPrime; }

u64 memoHash(const FretOptions& options, const FretInput* inputs, u32 count) {
    u64 h = kMemoHashStart;
    h = hashStep(h, options.strings);
    h = hashStep(h, options.capo);
    h = hashStep(h, options.highestFret);
    h = hashStep(h, count);
    for (u32 s = 0; s < stringsUsed(options); ++s) h = hashStep(h, options.openPitch[s]);
    for (u32 i = 0; i < count; ++i) {
        h = hashStep(h, u64(inputs[i].tick));
        h = hashStep(h, inputs[i].pitch);
        h = hashStep(h, u64(inputs[i].length));
    }
    return h;
}

bool sameFloat(f32 a, f32 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool memoMatches(const MemoEntry& e, u64 hash, const FretOptions& options, const FretInput* inputs, u32 count) {
    if (!e.inUse || e.hash != hash || e.count != count || e.strings != options.strings || e.capo != options.capo ||
        e.highestFret != options.highestFret || !sameFloat(e.preferredPosition, options.preferredPosition) ||
        !sameFloat(e.openWeight, options.openWeight))
        return false;
    if (std::memcmp(e.openPitch, options.openPitch, stringsUsed(options)) != 0) return false;
    for (u32 i = 0; i < count; ++i)
        if (e.ticks[i] != inputs[i].tick || e.pitches[i] != inputs[i].pitch || e.lengths[i] != inputs[i].length)
            return false;
    return true;
}

void releaseEntry(MemoEntry& e) {
    std::free(e.ticks);
    std::free(e.lengths);
    std::free(e.pitches);
    std::free(e.choices);
    std::memset(&e, 0, sizeof e);
}

// --- Voicing helpers -------------------------------------------------------------------

constexpr u32 kGuitarStrings = 6;
constexpr int kLowE = 40;
constexpr int kLowA = 45;
// Power chords keep the root on the low E string below this fret.
constexpr int kPowerOnEBelow = 8;

bool has(u16 intervals, int semitones) { return (intervals >> semitones) & 1; }

// The quality suffix of the common shape closest to the interval set.
const char* shapeSuffix(u16 intervals) {
    bool third = has(intervals, 3) || has(intervals, 4);
    if (has(intervals, 5) && !third) return "sus4";
    if (has(intervals, 2) && !third) return "sus2";
    if (has(intervals, 3) && has(intervals, 10)) return "m7";
    if (has(intervals, 3)) return "m";
    if (has(intervals, 11)) return "maj7";
    if (has(intervals, 10)) return "7";
    return "";
}

// The lowest pitch of a power chord on the root.
int powerRootPitch(int root) {
    int onE = ((root - kLowE) % 12 + 12) % 12;
    return onE < kPowerOnEBelow ? kLowE + onE : kLowA + ((root - kLowA) % 12 + 12) % 12;
}

// Standard-tuning pitches of the chord, from the low E string up; 0 when it
// has no shape.
u32 guitarPitches(const SongChord& chord, bool power, int root, u16 intervals, int* pitches) {
    if (power) {
        int base = powerRootPitch(root);
        pitches[0] = base;
        pitches[1] = base + 7;
        pitches[2] = base + 12;
        return 3;
    }
    int frets[kGuitarStrings];  // first (highest) string first, negative: not played
    if (chord.hasShape) {
        for (u32 s = 0; s < kGuitarStrings; ++s) frets[s] = chord.frets[s] <= 99 ? chord.frets[s] : -1;
    } else {
        char name[32];
        std::snprintf(name, sizeof name, "%s%s", chordRootName(root, 0), shapeSuffix(intervals));
        int baseFret;
        if (!commonGuitarShape(name, frets, &baseFret)) return 0;
    }
    const Tuning& standard = tuningPreset(kTuningStandard);
    u32 count = 0;
    // A diagram may name frets up to 99: a string it would take past MIDI's
    // highest note is left out rather than wrapped round.
    for (u32 s = kGuitarStrings; s-- > 0;)
        if (frets[s] >= 0 && standard.pitches[s] + frets[s] <= 127) pitches[count++] = standard.pitches[s] + frets[s];
    return count;
}

}  // namespace

FretOptions trackFretOptions(const Track& track, u8 fretsWhenUnset) {
    FretOptions options;
    std::memset(&options, 0, sizeof options);
    options.strings = track.rowCount;
    std::memcpy(options.openPitch, track.tuning, sizeof options.openPitch);
    options.capo = track.capo;
    options.highestFret = track.maxFret ? track.maxFret : fretsWhenUnset;
    return options;
}

bool solveFrettingMemo(const FretOptions& options, const FretInput* inputs, u32 count, FretChoice* out,
                       Allocator* alloc) {
    if (gMemoOff.load(std::memory_order_relaxed)) return solveFretting(options, inputs, count, out, alloc);
    u64 hash = memoHash(options, inputs, count);
    lockMemo();
    for (const MemoEntry& e : gMemo) {
        if (!memoMatches(e, hash, options, inputs, count)) continue;
        bool ok = e.ok != 0;
        if (ok && count) std::memcpy(out, e.choices, count * sizeof(FretChoice));
        unlockMemo();
        return ok;
    }
    unlockMemo();

    // Solved outside the flag: two threads missing on one problem both solve
    // it and both store it.
    bool ok = solveFretting(options, inputs, count, out, alloc);
    u64 n = count ? count : 1;
    i64* ticks = static_cast<i64*>(std::malloc(n * sizeof(i64)));
    i64* lengths = static_cast<i64*>(std::malloc(n * sizeof(i64)));
    u8* pitches = static_cast<u8*>(std::malloc(n));
    FretChoice* choices = ok ? static_cast<FretChoice*>(std::malloc(n * sizeof(FretChoice))) : nullptr;
    if (!ticks || !lengths || !pitches || (ok && !choices)) {
        std::free(ticks);
        std::free(lengths);
        std::free(pitches);
        std::free(choices);
        return ok;
    }
    for (u32 i = 0; i < count; ++i) {
        ticks[i] = inputs[i].tick;
        lengths[i] = inputs[i].length;
        pitches[i] = inputs[i].pitch;
    }
    if (ok && count) std::memcpy(choices, out, count * sizeof(FretChoice));

    lockMemo();
    MemoEntry& e = gMemo[gMemoNext++ % kMemoEntries];
    releaseEntry(e);
    e.inUse = 1;
    e.ok = ok ? 1 : 0;
    e.strings = options.strings;
    e.capo = options.capo;
    e.highestFret = options.highestFret;
    std::memcpy(e.openPitch, options.openPitch, sizeof e.openPitch);
    e.preferredPosition = options.preferredPosition;
    e.openWeight = options.openWeight;
    e.count = count;
    e.hash = hash;
    e.ticks = ticks;
    e.lengths = lengths;
    e.pitches = pitches;
    e.choices = choices;
    unlockMemo();
    return ok;
}

namespace {

// --- Keys voicings -----------------------------------------------------------------

// A keys part comps with four voices at most.
constexpr u32 kKeysVoices = 4;

bool hasStep(u16 intervals, int i) { return (intervals >> i) & 1u; }

// The places an interval of a chord can take in a keys voicing.
enum KeysRole : u8 { kKeysRoot, kKeysThird, kKeysSeventh, kKeysExtension, kKeysFifth, kKeysNone };

// The role of interval `i` (0-11) in the interval set and its height in the
// chord's stack (semitones above the root: ninths, elevenths and thirteenths
// above the octave). The third is the major or minor one, else the suspended
// fourth or second; the seventh is the minor or major one, else the sixth
// (the diminished seventh, or the sixth of a 6/9); beside a major third a
// minor one is a sharp nine; beside a perfect fifth a flat fifth is a sharp
// eleventh and a sharp fifth a flat thirteenth, and of two altered fifths the
// sharp one is.
KeysRole keysRole(u16 iv, int i, int* height) {
    bool major = hasStep(iv, 4), minor = hasStep(iv, 3);
    bool third = major || minor;
    bool seventh = hasStep(iv, 10) || hasStep(iv, 11);
    bool fifth = hasStep(iv, 7);
    *height = i;
    switch (i) {
        case 0: return kKeysRoot;
        case 1: *height = 13; return kKeysExtension;
        case 2:
            if (!third && !hasStep(iv, 5)) return kKeysThird;
            *height = 14;
            return kKeysExtension;
        case 3:
            if (!major) return kKeysThird;
            *height = 15;
            return kKeysExtension;
        case 4: return kKeysThird;
        case 5:
            if (!third) return kKeysThird;
            *height = 17;
            return kKeysExtension;
        case 6:
            if (!fifth) return kKeysFifth;
            *height = 18;
            return kKeysExtension;
        case 7: return kKeysFifth;
        case 8:
            if (!fifth && !hasStep(iv, 6)) return kKeysFifth;
            *height = 20;
            return kKeysExtension;
        case 9:
            if (!seventh) return kKeysSeventh;
            *height = 21;
            return kKeysExtension;
        case 10:
        case 11: return kKeysSeventh;
        default: return kKeysNone;
    }
}

// The intervals (as heights above the root) a four-voice keys voicing of a
// chord keeps, lowest first: the root, the third, the seventh, the highest
// extension, then the fifth, in that order of need. Returns the count.
u32 keysChordSteps(u16 intervals, int* steps) {
    static const KeysRole kNeed[] = {kKeysRoot, kKeysThird, kKeysSeventh, kKeysExtension, kKeysFifth};
    u32 n = 0;
    for (KeysRole need : kNeed) {
        int bestHeight = -1;
        for (int i = 0; i < 12 && n < kKeysVoices; ++i) {
            int height;
            if (!hasStep(intervals, i) || keysRole(intervals, i, &height) != need) continue;
            // One tone a role, the highest extension.
            if (height > bestHeight) bestHeight = height;
            if (need != kKeysExtension) break;
        }
        if (bestHeight >= 0 && n < kKeysVoices) steps[n++] = bestHeight;
    }
    for (u32 i = 1; i < n; ++i)
        for (u32 j = i; j > 0 && steps[j] < steps[j - 1]; --j) std::swap(steps[j], steps[j - 1]);
    return n;
}

}  // namespace

void setFrettingMemo(bool on) { gMemoOff.store(!on, std::memory_order_relaxed); }

u32 smartGuitarVoicing(const Track& track, const SongChord& chord, bool power, Allocator* alloc, u8* strings,
                       u8* frets, u8* pitches) {
    smartimpl::Voicing v;
    u32 count = smartimpl::voiceGuitar(track, chord, power, alloc, &v);
    std::memcpy(strings, v.strings, count);
    std::memcpy(frets, v.frets, count);
    std::memcpy(pitches, v.pitches, count);
    return count;
}

u32 smartKeysVoicing(const char* chordName, int* centre, int* pitches) {
    if (!chordName) return 0;
    SongChord chord;
    std::memset(&chord, 0, sizeof chord);
    chord.track = -1;
    copyCutText(chord.name, sizeof chord.name, chordName, kChordNameBytes);
    smartimpl::KeysState state = {*centre};
    u32 count = smartimpl::voiceKeys(chord, &state, pitches);
    if (count) *centre = state.centre;
    return count;
}

namespace smartimpl {

u32 voiceGuitar(const Track& track, const SongChord& chord, bool power, Allocator* alloc, Voicing* out) {
    std::memset(out, 0, sizeof *out);
    // A drum track's lanes have notes too, but nothing there is a string.
    if (track.kind != kKindStrings) return 0;
    int root;
    int bass;
    u16 intervals;
    if (!parseChordName(chord.name, &root, &bass, &intervals)) return 0;
    // A chord's own diagram is played as drawn; any other chord takes the
    // shape a guitarist would play on this neck, capo and tuning included.
    if (!chord.hasShape &&
        shapeGuitar(track, root, bass, intervals, power, power ? powerRootPitch(root) : -1, out))
        return out->count;
    int pitches[kGuitarStrings];
    u32 count = guitarPitches(chord, power, root, intervals, pitches);
    FretOptions options = trackFretOptions(track, 24);
    FretInput inputs[kGuitarStrings];
    FretChoice choices[kGuitarStrings];
    while (count > 0) {
        for (u32 i = 0; i < count; ++i) inputs[i] = FretInput{0, u8(pitches[i]), 0};
        if (solveFrettingMemo(options, inputs, count, choices, alloc)) break;
        // Leave the highest pitch out (the last of equal ones) and try again.
        u32 top = 0;
        for (u32 i = 1; i < count; ++i)
            if (pitches[i] >= pitches[top]) top = i;
        for (u32 i = top; i + 1 < count; ++i) pitches[i] = pitches[i + 1];
        --count;
    }
    for (u32 i = 0; i < count; ++i) {
        out->strings[i] = choices[i].string;
        out->frets[i] = choices[i].fret;
        out->pitches[i] = u8(pitches[i]);
    }
    out->count = count;
    return count;
}

u32 voiceKeys(const SongChord& chord, KeysState* state, int* pitches) {
    constexpr int kFloor = 48;
    constexpr int kCeiling = 79;
    constexpr int kOutsideCost = 24;
    int keys[8];
    u32 count = chordKeysOfName(chord.name, keys, 8);
    if (count < 2) return 0;
    int root;
    int bass;
    u16 intervals;
    if (!parseChordName(chord.name, &root, &bass, &intervals)) return 0;
    u32 first = bass != root ? 1 : 0;
    int classes[6];
    u32 m = 0;
    for (u32 i = first; i < count && m < 6; ++i) classes[m++] = ((keys[i] % 12) + 12) % 12;
    u32 n = m < kKeysVoices ? m : kKeysVoices;
    if (n == 0) return 0;
    // A chord richer than four voices keeps the tones that name it, stacked
    // as the chord is built; the rest keep their ascending order.
    if (__builtin_popcount(intervals) > int(kKeysVoices)) {
        int steps[kKeysVoices];
        n = keysChordSteps(intervals, steps);
        for (u32 i = 0; i < n; ++i) classes[i] = (root + steps[i]) % 12;
    }

    int best[kKeysVoices] = {};
    int bestCost = 0;
    bool found = false;
    for (u32 r = 0; r < n; ++r) {
        int stack[kKeysVoices];
        for (u32 i = 0; i < n; ++i) {
            int pc = classes[(r + i) % n];
            int p = kFloor + ((pc - kFloor) % 12 + 12) % 12;  // lowest of its class at or above 48
            if (i > 0)
                while (p <= stack[i - 1]) p += 12;
            stack[i] = p;
        }
        for (int shift = -12; shift <= 12; shift += 12) {
            int sum = 0;
            for (u32 i = 0; i < n; ++i) sum += stack[i] + shift;
            int mean = sum / int(n);
            int cost = mean > state->centre ? mean - state->centre : state->centre - mean;
            if (stack[0] + shift < kFloor || stack[n - 1] + shift > kCeiling) cost += kOutsideCost;
            if (!found || cost < bestCost) {
                found = true;
                bestCost = cost;
                for (u32 i = 0; i < n; ++i) best[i] = stack[i] + shift;
            }
        }
    }
    int sum = 0;
    for (u32 i = 0; i < n; ++i) {
        pitches[i] = best[i];
        sum += best[i];
    }
    state->centre = sum / int(n);
    return n;
}

void fretLine(const Track& track, SmartNote* notes, u32 count, Allocator* alloc) {
    if (count == 0) return;
    FretOptions options = trackFretOptions(track, 24);
    Allocator* a = orDefault(alloc);
    FretInput* inputs = allocItems<FretInput>(a, count);
    FretChoice* choices = allocItems<FretChoice>(a, count);
    bool solved = false;
    if (inputs && choices) {
        for (u32 i = 0; i < count; ++i) inputs[i] = FretInput{notes[i].start, notes[i].pitch, 0};
        solved = solveFrettingMemo(options, inputs, count, choices, alloc);
    }
    if (solved) {
        for (u32 i = 0; i < count; ++i) {
            notes[i].string = choices[i].string;
            notes[i].fret = choices[i].fret;
        }
    } else {
        u32 strings = options.strings <= 16 ? options.strings : 16;
        for (u32 i = 0; i < count; ++i) {
            int bestString = 0;
            int bestFret = -1;
            for (u32 s = 0; s < strings; ++s) {
                int fret = int(notes[i].pitch) - options.capo - options.openPitch[s];
                if (fret < 0 || fret > options.highestFret) continue;
                if (bestFret < 0 || fret < bestFret) {
                    bestFret = fret;
                    bestString = int(s);
                }
            }
            notes[i].string = u8(bestString);
            notes[i].fret = u8(bestFret < 0 ? 0 : bestFret);
        }
    }
    if (inputs) freeItems(a, inputs, count);
    if (choices) freeItems(a, choices, count);
}

}  // namespace smartimpl

}  // namespace vx
