#include "core/edit/KeyInference.h"

#include <cstdlib>

#include "core/app/NoteNames.h"
#include "core/edit/ChordNames.h"
#include "core/model/Document.h"

namespace vx {

namespace {

// Section 0 from the song's start and at most 63 more from section markers;
// fixed so that the whole pass needs no scratch memory.
constexpr u32 kMaxSections = 64;
// A chord symbol weighs as much as a half note of each of its notes.
constexpr f64 kChordWeight = 1920;
// A section with less than a 4/4 bar of note time falls back to the song's key.
constexpr f64 kSectionWeightForOwnKey = 3840;
constexpr u32 kMinNotes = 8;
constexpr u32 kMinClasses = 4;
constexpr f32 kMinScore = 0.5f;

i64 addTicks(i64 a, i64 b) {
    if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
    return a + b;
}

template <typename T>
void fillZeros(Array<T>* array, u32 count) {
    if (!array->alloc) array->init(nullptr);
    array->clear();
    array->pushZeroed(count);
}

struct Sections {
    i64 starts[kMaxSections];
    u32 count;

    // Section 0 starts at tick 0; every marker after it starts another.
    void collect(const Document& doc) {
        starts[0] = 0;
        count = 1;
        for (const Marker& m : doc.markers) {
            if (m.tick <= 0 || count == kMaxSections) continue;
            u32 at = count++;
            while (at > 1 && starts[at - 1] > m.tick) {
                starts[at] = starts[at - 1];
                --at;
            }
            starts[at] = m.tick;
        }
    }

    // The last section starting at or before `tick`.
    u32 of(i64 tick) const {
        u32 low = 0;
        u32 high = count;  // starts[low] <= tick holds for every tick >= 0
        while (high - low > 1) {
            u32 mid = (low + high) / 2;
            if (starts[mid] <= tick) low = mid;
            else high = mid;
        }
        return low;
    }
};

// A key with five or more sharps or flats has a twin on the other side of the
// line of fifths (B major and C♭ major); the chord symbols' spelling says which
// one the song is written in. With `tieToward` set, a tie goes to whichever of
// the two lies nearer `toward`.
int chooseSpelling(int fifths, u32 sharpRoots, u32 flatRoots, bool tieToward, int toward) {
    int twin;
    if (fifths >= 5) twin = fifths - 12;
    else if (fifths <= -5) twin = fifths + 12;
    else return fifths;
    if (twin < -7 || twin > 7) return fifths;
    bool take = fifths > 0 ? flatRoots > sharpRoots : sharpRoots > flatRoots;
    if (tieToward && sharpRoots == flatRoots) take = std::abs(twin - toward) < std::abs(fifths - toward);
    return take ? twin : fifths;
}

}  // namespace

bool inferKeysOf(const Document& doc, u32 bars, Array<i8>* keys, Array<u8>* minors, KeyGuess* song) {
    fillZeros(keys, bars);
    fillZeros(minors, bars);
    if (bars == 0) return false;

    Sections sections;
    sections.collect(doc);
    f64 songWeights[12] = {};
    f64 sectionWeights[kMaxSections][12] = {};
    u64 notes = 0;
    u32 sharpRoots = 0;
    u32 flatRoots = 0;

    for (const ClipInstance& inst : doc.instances) {
        const Voice* voice = doc.voice(inst.voiceId);
        const Track* track = voice ? doc.track(voice->trackId) : nullptr;
        const DocContent* content = doc.content(inst.contentId);
        if (!track || !content) continue;

        if (track->kind != kKindDrums && content->length > 0) {
            i64 length = content->length;
            i64 span = doc.spanOf(inst);
            for (Handle h : content->notes) {
                if (!doc.entities.isAlive(h)) continue;
                EntityRecord note = emptyRecord();
                doc.entities.read(h, &note);
                if (!(note.mask & kMaskNoteBase)) continue;
                i64 start = note.noteBase.start;
                if (start >= length || start >= span) continue;
                f64 weight = note.noteBase.length > 0 ? f64(note.noteBase.length) : 1.0;
                u32 pc = note.noteBase.pitch % 12;
                // Once for every pass of the content the note falls in.
                i64 at = start;
                for (u64 pass = 0; pass < kMaxPlacementPasses; ++pass) {
                    songWeights[pc] += weight;
                    sectionWeights[sections.of(addTicks(inst.start, at))][pc] += weight;
                    ++notes;
                    if (span - at <= length) break;
                    at += length;
                }
            }
        }

        for (Handle h : content->chords) {
            if (!doc.entities.isAlive(h)) continue;
            EntityRecord chord = emptyRecord();
            doc.entities.read(h, &chord);
            if (!(chord.mask & kMaskChord)) continue;
            u16 classes = chordClassesOfName(chord.chord.name);
            u32 section = sections.of(addTicks(inst.start, chord.chord.tick));
            for (u32 pc = 0; pc < 12; ++pc) {
                if (!(classes & (1u << pc))) continue;
                songWeights[pc] += kChordWeight;
                sectionWeights[section][pc] += kChordWeight;
            }
            int rootFifths;
            if (chordRootFifths(chord.chord.name, &rootFifths)) {
                if (rootFifths >= 6) ++sharpRoots;
                else if (rootFifths <= -2) ++flatRoots;
            }
        }
    }

    if (notes == 0) return false;
    KeyGuess guess = guessKey(songWeights);
    u32 classes = 0;
    for (f64 w : songWeights)
        if (w > 0) ++classes;
    if (notes < kMinNotes || classes < kMinClasses || guess.score < kMinScore) return false;

    if (song) {
        *song = guess;
        song->fifths = i8(chooseSpelling(guess.fifths, sharpRoots, flatRoots, false, 0));
    }

    for (u32 s = 0; s < sections.count; ++s) {
        f64 total = 0;
        for (f64 w : sectionWeights[s]) total += w;
        KeyGuess key = guess;
        if (total >= kSectionWeightForOwnKey) {
            KeyGuess own = guessKey(sectionWeights[s]);
            if (own.score >= kMinScore) key = own;
        }
        int fifths = chooseSpelling(key.fifths, sharpRoots, flatRoots, true, guess.fifths);
        u32 first = doc.meter.barAt(sections.starts[s]);
        u32 end = s + 1 < sections.count ? doc.meter.barAt(sections.starts[s + 1]) : bars;
        if (end > bars) end = bars;
        for (u32 bar = first; bar < end; ++bar) {
            (*keys)[bar] = i8(fifths);
            (*minors)[bar] = key.minor;
        }
    }
    return true;
}

bool inferKeys(const Document& doc, u32 bars, Array<i8>* keys, Array<u8>* minors) {
    return inferKeysOf(doc, bars, keys, minors, nullptr);
}

bool inferSongKey(const Document& doc, KeyGuess* guess) {
    Array<i8> keys;
    Array<u8> minors;
    keys.init(nullptr);
    minors.init(nullptr);
    KeyGuess found = {};
    bool ok = inferKeysOf(doc, 1, &keys, &minors, &found);
    keys.release();
    minors.release();
    if (guess) *guess = ok ? found : KeyGuess{};
    return ok;
}

}  // namespace vx
