#include "core/base/FloorMath.h"
#include "core/edit/ChordNames.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/model/Document.h"

namespace vx {

namespace {

const char kFlat[] = "♭";   // three bytes
const char kSharp[] = "♯";  // three bytes

template <typename... Steps>
constexpr u16 setOf(Steps... steps) {
    return u16(((1u << steps) | ...));
}

constexpr u16 kAllClasses = 0xFFF;
constexpr u16 kFifthBit = 1u << 7;

// The natural pitch class of the root letters A to G.
const int kLetters[7] = {9, 11, 0, 2, 4, 5, 7};

struct Quality {
    u16 intervals;
    bool fifthMayBeMissing;
    const char* suffix;
};

// The order is the tie-break when a set of pitches fits several qualities:
// the lower row wins, so plain triads beat their extensions.
const Quality kQualities[] = {
    {setOf(0, 7), false, "5"},
    {setOf(0, 4, 7), false, ""},
    {setOf(0, 3, 7), false, "m"},
    {setOf(0, 3, 6), false, "dim"},
    {setOf(0, 4, 8), false, "aug"},
    {setOf(0, 5, 7), false, "sus4"},
    {setOf(0, 2, 7), false, "sus2"},
    {setOf(0, 4, 7, 10), true, "7"},
    {setOf(0, 4, 7, 11), true, "maj7"},
    {setOf(0, 3, 7, 10), true, "m7"},
    {setOf(0, 3, 6, 10), false, "m7♭5"},
    {setOf(0, 3, 6, 9), false, "dim7"},
    {setOf(0, 5, 7, 10), false, "7sus4"},
    {setOf(0, 3, 7, 11), false, "m(maj7)"},
    {setOf(0, 4, 8, 10), false, "7♯5"},
    {setOf(0, 4, 7, 9), false, "6"},
    {setOf(0, 3, 7, 9), false, "m6"},
    {setOf(0, 2, 4, 7), false, "add9"},
    {setOf(0, 2, 3, 7), false, "m(add9)"},
    {setOf(0, 4, 5, 7), false, "add11"},
    {setOf(0, 2, 4, 7, 10), true, "9"},
    {setOf(0, 2, 4, 7, 11), true, "maj9"},
    {setOf(0, 2, 3, 7, 10), true, "m9"},
    {setOf(0, 1, 4, 7, 10), true, "7♭9"},
    {setOf(0, 3, 4, 7, 10), true, "7♯9"},
    {setOf(0, 2, 5, 7, 10), false, "9sus4"},
    {setOf(0, 2, 4, 7, 9), false, "6/9"},
    {setOf(0, 2, 3, 5, 7, 10), true, "m11"},
    {setOf(0, 2, 4, 7, 9, 10), true, "13"},
};
constexpr int kQualityCount = int(sizeof kQualities / sizeof kQualities[0]);
static_assert(kQualityCount == 29);

struct Alias {
    const char* written;    // after the suffix's normalisation: "♭" and "♯" signs
    const char* canonical;  // a suffix of kQualities
};

const Alias kAliases[] = {
    {"M", ""},          {"maj", ""},        {"Maj", ""},         {"major", ""},
    {"min", "m"},       {"mi", "m"},        {"-", "m"},          {"minor", "m"},
    {"dom7", "7"},      {"M7", "maj7"},     {"Maj7", "maj7"},    {"ma7", "maj7"},
    {"Δ", "maj7"},      {"Δ7", "maj7"},     {"^", "maj7"},       {"^7", "maj7"},
    {"-11", "m11"},     {"ø", "m7♭5"},      {"ø7", "m7♭5"},      {"-7♭5", "m7♭5"},
    {"min7♭5", "m7♭5"}, {"°", "dim"},       {"o", "dim"},        {"°7", "dim7"},
    {"o7", "dim7"},     {"+", "aug"},       {"♯5", "aug"},       {"sus", "sus4"},
    {"7sus", "7sus4"},  {"mMaj7", "m(maj7)"}, {"mmaj7", "m(maj7)"}, {"min7", "m7"},
    {"mi7", "m7"},      {"69", "6/9"},      {"mM7", "m(maj7)"},  {"m(M7)", "m(maj7)"},
    {"-Δ7", "m(maj7)"}, {"7+", "7♯5"},      {"+7", "7♯5"},       {"aug7", "7♯5"},
    {"7+5", "7♯5"},     {"-6", "m6"},       {"min6", "m6"},      {"add2", "add9"},
    {"madd9", "m(add9)"}, {"M9", "maj9"},   {"Δ9", "maj9"},      {"-9", "m9"},
    {"min9", "m9"},     {"9sus", "9sus4"},  {"-7", "m7"},
};
static_assert(sizeof kAliases / sizeof kAliases[0] == 51);

enum FifthChange : u8 { kLowerFifth = 1, kRaiseFifth = 2 };

struct Alteration {
    const char* text;
    u16 adds;
    u8 fifth;  // FifthChange bits
};

// Tried in this order against the end of the suffix, so "7♯9♭13" loses its
// "♭13" before "7♯9" is looked up as a quality.
const Alteration kAlterations[] = {
    {"♭13", setOf(8), 0},
    {"♯11", setOf(6), 0},
    {"♭9", setOf(1), 0},
    {"♯9", setOf(3), 0},
    {"♭5", 0, kLowerFifth},
    {"♯5", 0, kRaiseFifth},
    {"alt", setOf(1, 3), kLowerFifth | kRaiseFifth},
};

const char* const kSharps[12] = {"C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"};
const char* const kFlats[12] = {"C", "D♭", "D", "E♭", "E", "F", "G♭", "G", "A♭", "A", "B♭", "B"};
const char* const kPlain[12] = {"C", "C♯", "D", "E♭", "E", "F", "F♯", "G", "A♭", "A", "B♭", "B"};

// The work buffer of a suffix, and the normalised length from which a suffix is
// refused: no quality or alias comes near it, and a bound keeps a run of
// alterations from being read without end.
constexpr u32 kSuffixBuffer = 48;
constexpr u32 kSuffixLimit = 44;


int popCount(u32 v) {
    int n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
}

// Reads a note name at the start of `text`: a letter A-G and at most one
// accidental. The bytes read: 1, 2 (ASCII accidental) or 4 (a sign); 0 when the
// text does not start with a note name.
u32 readNoteName(const char* text, int* pitchClass) {
    char letter = text[0];
    if (letter < 'A' || letter > 'G') return 0;
    int pc = kLetters[letter - 'A'];
    u32 n = 1;
    if (text[1] == '#') {
        pc += 1;
        n = 2;
    } else if (text[1] == 'b') {
        pc -= 1;
        n = 2;
    } else if (std::strncmp(text + 1, kSharp, 3) == 0) {
        pc += 1;
        n = 4;
    } else if (std::strncmp(text + 1, kFlat, 3) == 0) {
        pc -= 1;
        n = 4;
    }
    *pitchClass = mod12(pc);
    return n;
}

// Finds the root and quality that name a pitch-class set. An exact fit costs
// twice the quality's row, a fit with the fifth left out one more, a root other
// than `preferred` (-1: none) 1000 more; a power chord counts only on the
// preferred root, since two notes a fifth apart say little elsewhere.
bool readChord(u16 classes, int preferred, int* rootOut, int* rowOut) {
    int bestCost = INT_MAX;
    for (int r = 0; r < 12; ++r) {
        if (!(classes & (1u << r))) continue;
        u16 rotated = u16(((classes >> r) | (classes << (12 - r))) & kAllClasses);
        for (int q = 0; q < kQualityCount; ++q) {
            if (q == 0 && r != preferred) continue;
            const Quality& quality = kQualities[q];
            int cost;
            if (rotated == quality.intervals) {
                cost = 2 * q;
            } else if (quality.fifthMayBeMissing && rotated == (quality.intervals & ~kFifthBit) &&
                       popCount(rotated) >= 3) {
                cost = 2 * q + 1;
            } else {
                continue;
            }
            if (r != preferred) cost += 1000;
            if (cost < bestCost) {
                bestCost = cost;
                *rootOut = r;
                *rowOut = q;
            }
        }
    }
    return bestCost != INT_MAX;
}

void emptyName(char* out, u32 size) {
    if (size) out[0] = 0;
}

}  // namespace

bool parseChordName(const char* text, int* root, int* bass, u16* intervals) {
    if (!text) return false;
    int rootPc;
    u32 n = readNoteName(text, &rootPc);
    if (n == 0) return false;
    const char* rest = text + n;
    const char* suffixEnd = rest + std::strlen(rest);

    // A bass needs a note name that ends the text right after the last "/";
    // otherwise the "/" is part of the quality, as in 6/9.
    int bassPc = rootPc;
    if (const char* slash = std::strrchr(rest, '/')) {
        int pc;
        u32 m = readNoteName(slash + 1, &pc);
        if (m > 0 && slash[1 + m] == 0) {
            bassPc = pc;
            suffixEnd = slash;
        }
    }

    // The root has been read, so every "b" and "#" left is an alteration's.
    char work[kSuffixBuffer];
    u32 length = 0;
    for (const char* c = rest; c < suffixEnd; ++c) {
        if (*c == ' ') continue;
        if (length >= kSuffixLimit) return false;
        if (*c == 'b' || *c == '#') {
            std::memcpy(work + length, *c == 'b' ? kFlat : kSharp, 3);
            length += 3;
        } else {
            work[length++] = *c;
        }
    }
    if (length >= kSuffixLimit) return false;
    work[length] = 0;

    u16 added = 0;
    u8 fifth = 0;
    for (;;) {
        const char* suffix = work;
        for (const Alias& alias : kAliases) {
            if (std::strcmp(work, alias.written) == 0) {
                suffix = alias.canonical;
                break;
            }
        }
        for (const Quality& quality : kQualities) {
            if (std::strcmp(suffix, quality.suffix) != 0) continue;
            u16 set = quality.intervals | added;
            if (fifth) {
                set &= u16(~kFifthBit);
                if (fifth & kLowerFifth) set |= setOf(6);
                if (fifth & kRaiseFifth) set |= setOf(8);
            }
            if (root) *root = rootPc;
            if (bass) *bass = bassPc;
            if (intervals) *intervals = set;
            return true;
        }
        const Alteration* cut = nullptr;
        for (const Alteration& alteration : kAlterations) {
            u32 size = u32(std::strlen(alteration.text));
            if (size < length && std::memcmp(work + length - size, alteration.text, size) == 0) {
                cut = &alteration;
                length -= size;
                work[length] = 0;
                break;
            }
        }
        if (!cut) return false;
        added |= cut->adds;
        fifth |= cut->fifth;
    }
}

u16 chordClassesOfName(const char* text) {
    int root;
    int bass;
    u16 intervals;
    if (!parseChordName(text, &root, &bass, &intervals)) return 0;
    u16 classes = u16(1u << bass);
    for (int i = 0; i < 12; ++i)
        if (intervals & (1u << i)) classes |= u16(1u << ((root + i) % 12));
    return classes;
}

u32 chordKeysOfName(const char* text, int* keys, u32 capacity) {
    int root;
    int bass;
    u16 intervals;
    if (!parseChordName(text, &root, &bass, &intervals)) return 0;
    u32 n = 0;
    if (bass != root) {
        if (n < capacity) keys[n++] = bass;
        if (root < bass) root += 12;
    }
    for (int i = 0; i < 12; ++i)
        if ((intervals & (1u << i)) && n < capacity) keys[n++] = root + i;
    return n;
}

const char* chordRootName(int pitchClass, int fifths) {
    const char* const* names = fifths >= 3 ? kSharps : fifths <= -2 ? kFlats : kPlain;
    return names[mod12(pitchClass)];
}

u32 chordNameOfClasses(u16 classes, int bass, int fifths, char* out, u32 size) {
    emptyName(out, size);
    int b = mod12(bass);
    u16 bassBit = u16(1u << b);
    classes &= kAllClasses;
    int root;
    int row;
    if (!readChord(classes | bassBit, b, &root, &row)) {
        // A bass note outside every chord the others make stays an added bass.
        if (classes & bassBit) return 0;
        if (!readChord(classes, -1, &root, &row)) return 0;
    }
    if (size == 0) return 0;
    const char* suffix = kQualities[row].suffix;
    int written = root == b ? std::snprintf(out, size, "%s%s", chordRootName(root, fifths), suffix)
                            : std::snprintf(out, size, "%s%s/%s", chordRootName(root, fifths), suffix,
                                            chordRootName(b, fifths));
    if (written <= 0 || u32(written) >= size) {
        out[0] = 0;
        return 0;
    }
    return u32(written);
}

u32 chordName(const int* pitches, u32 count, int bass, int fifths, char* out, u32 size) {
    emptyName(out, size);
    bool fromList = bass < 0;
    if (fromList) {
        for (u32 i = 0; i < count; ++i)
            if (pitches[i] >= 0 && (bass < 0 || pitches[i] < bass)) bass = pitches[i];
        if (bass < 0) return 0;
    }
    // The bass taken from the list names the bass only; another octave of it
    // is still a note of the chord.
    bool skipped = !fromList;
    u16 classes = 0;
    for (u32 i = 0; i < count; ++i) {
        int p = pitches[i];
        if (p < 0) continue;
        if (!skipped && p == bass) {
            skipped = true;
            continue;
        }
        classes |= u16(1u << (p % 12));
    }
    return chordNameOfClasses(classes, bass % 12, fifths, out, size);
}

u32 chordNameOfNotes(const Document& doc, const Handle* notes, u32 count, int fifths, char* out, u32 size) {
    // Bit 7 of the articulation flags: a dead note has no pitch to hear.
    constexpr u32 kDeadNote = 1u << 7;
    constexpr u32 kPlacedNote = kMaskNoteBase | kMaskNoteClip;
    int pitches[64];
    u32 n = 0;
    for (u32 i = 0; i < count && n < 64; ++i) {
        Handle h = notes[i];
        if (!doc.entities.isAlive(h)) continue;
        if ((doc.entities.mask(h) & kPlacedNote) != kPlacedNote) continue;
        EntityRecord record = emptyRecord();
        doc.entities.read(h, &record);
        if (record.articulations.flags & kDeadNote) continue;
        const Track* track = doc.trackForContent(record.noteClip.contentId);
        if (!track || track->kind == kKindDrums) continue;
        pitches[n++] = record.noteBase.pitch;
    }
    return chordName(pitches, n, -1, fifths, out, size);
}

// --- Guitar shapes ---------------------------------------------------------------

namespace {

enum ShapeQuality : int {
    kShapeMajor, kShapeMinor, kShapeSeventh, kShapeMinorSeventh, kShapeMajorSeventh, kShapeSus2, kShapeSus4,
    kShapeQualityCount
};

const u16 kShapeIntervals[kShapeQualityCount] = {
    setOf(0, 4, 7), setOf(0, 3, 7), setOf(0, 4, 7, 10), setOf(0, 3, 7, 10),
    setOf(0, 4, 7, 11), setOf(0, 2, 7), setOf(0, 5, 7),
};

constexpr int X = -1;  // a string not played

// Frets from the sixth (lowest) string to the first.
struct OpenShape {
    int root;
    int quality;
    int frets[6];
};

const OpenShape kOpen[] = {
    {0, kShapeMajor, {X, 3, 2, 0, 1, 0}},
    {0, kShapeSeventh, {X, 3, 2, 3, 1, 0}},
    {0, kShapeMajorSeventh, {X, 3, 2, 0, 0, 0}},
    {0, kShapeSus4, {X, 3, 3, 0, 1, 1}},
    {2, kShapeMajor, {X, X, 0, 2, 3, 2}},
    {2, kShapeMinor, {X, X, 0, 2, 3, 1}},
    {2, kShapeSeventh, {X, X, 0, 2, 1, 2}},
    {2, kShapeMinorSeventh, {X, X, 0, 2, 1, 1}},
    {2, kShapeMajorSeventh, {X, X, 0, 2, 2, 2}},
    {2, kShapeSus2, {X, X, 0, 2, 3, 0}},
    {2, kShapeSus4, {X, X, 0, 2, 3, 3}},
    {5, kShapeMajorSeventh, {X, X, 3, 2, 1, 0}},
    {7, kShapeMajor, {3, 2, 0, 0, 0, 3}},
    {7, kShapeSeventh, {3, 2, 0, 0, 0, 1}},
    {7, kShapeMajorSeventh, {3, 2, 0, 0, 0, 2}},
    {11, kShapeSeventh, {X, 2, 1, 2, 0, 2}},
};
static_assert(sizeof kOpen / sizeof kOpen[0] == 16);

// Movable barre forms with the root on the sixth and on the fifth string, at
// fret 0; each is shifted up to the root's fret.
const int kEForm[kShapeQualityCount][6] = {
    {0, 2, 2, 1, 0, 0}, {0, 2, 2, 0, 0, 0}, {0, 2, 0, 1, 0, 0}, {0, 2, 0, 0, 0, 0},
    {0, X, 1, 1, 0, X}, {0, 2, 4, 4, 0, 0}, {0, 2, 2, 2, 0, 0},
};
const int kAForm[kShapeQualityCount][6] = {
    {X, 0, 2, 2, 2, 0}, {X, 0, 2, 2, 1, 0}, {X, 0, 2, 0, 2, 0}, {X, 0, 2, 0, 1, 0},
    {X, 0, 2, 1, 2, 0}, {X, 0, 2, 2, 0, 0}, {X, 0, 2, 2, 3, 0},
};

}  // namespace

bool commonGuitarShape(const char* text, int frets[6], int* baseFret) {
    int root;
    int bass;
    u16 intervals;
    if (!parseChordName(text, &root, &bass, &intervals) || bass != root) return false;
    int quality = 0;
    while (quality < kShapeQualityCount && kShapeIntervals[quality] != intervals) ++quality;
    if (quality == kShapeQualityCount) return false;

    int shape[6];  // sixth string first
    const OpenShape* open = nullptr;
    for (const OpenShape& o : kOpen)
        if (o.root == root && o.quality == quality) open = &o;
    if (open) {
        std::memcpy(shape, open->frets, sizeof shape);
    } else {
        int onSixth = (root + 8) % 12;
        int onFifth = (root + 3) % 12;
        bool fifthString = onFifth < onSixth || quality == kShapeSus2;
        const int* form = fifthString ? kAForm[quality] : kEForm[quality];
        int offset = fifthString ? onFifth : onSixth;
        for (int i = 0; i < 6; ++i) shape[i] = form[i] == X ? X : form[i] + offset;
    }

    int highest = 0;
    int lowestFretted = INT_MAX;
    for (int f : shape) {
        if (f > highest) highest = f;
        if (f > 0 && f < lowestFretted) lowestFretted = f;
    }
    for (int i = 0; i < 6; ++i) frets[i] = shape[5 - i];
    if (baseFret) *baseFret = highest < 6 ? 1 : lowestFretted;
    return true;
}

}  // namespace vx
