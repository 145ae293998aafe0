/*
 * Turns key names and Roman-numeral charts into pitch classes, and moves a line's pitches between
 * keys and chord charts. Key text goes through parseKey and keyRefFrom into a KeyRef;
 * resolveDegrees spells a chart's degrees in that key, and sectionChord reads the resolved chart
 * to find the chord at a tick. mapLinePitch looks up the old and new chord at the note's tick,
 * keeps the note's function where it can and otherwise falls back to its scale degree. Scales and
 * chord tones are both 12-bit sets, bit k standing for k semitones above the tonic or root.
 */
#include "core/agent/compose/Keys.h"

#include <cstdio>
#include <cstring>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Sections.h"
#include "core/base/FloorMath.h"
#include "core/edit/ChordChart.h"
#include "core/edit/ChordNames.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx::compose {

// In each scale bit k is set when the note k semitones above the tonic belongs to it: 0xAB5 has
// bits 0, 2, 4, 5, 7, 9 and 11, the major scale. Ionian and major, like aeolian and minor, are two
// names for one set.
const Mode kModes[kModeCount] = {
    {"ionian", 0xAB5, false},     {"major", 0xAB5, false},  {"dorian", 0x6AD, true},
    {"phrygian", 0x5AB, true},    {"lydian", 0xAD5, false}, {"mixolydian", 0x6B5, false},
    {"aeolian", 0x5AD, true},     {"minor", 0x5AD, true},   {"locrian", 0x56B, true},
};

namespace {

constexpr i32 kClass[7] = {9, 11, 0, 2, 4, 5, 7};  // A-G
// Indexed by the pitch class of a major tonic, giving its signature: 9 (A) gives 3 sharps, 10 (B
// flat) gives -2. Pitch class 6 holds the sharp spelling; parseKey picks the flat one itself.
constexpr i32 kFifths[12] = {0, -5, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5};
constexpr const char* kNumerals[7] = {"I", "II", "III", "IV", "V", "VI", "VII"};
constexpr i32 kMajorScale[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr u16 kMajor = 0xAB5;
constexpr u16 kMinor = 0x5AD;

bool separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '|'; }

// An accidental at p: its byte length and its step (-1 or +1); 0 for none.
u32 accidentalAt(const char* p, const char* end, i32* step) {
    // The comma expression stores the step and then yields the byte length. The sharp and flat
    // signs are three bytes in UTF-8, so the remaining length is checked before they are compared.
    if (p < end && *p == '#') return *step = 1, 1;
    if (p < end && *p == 'b') return *step = -1, 1;
    if (end - p >= 3 && std::memcmp(p, "\xE2\x99\xAF", 3) == 0) return *step = 1, 3;
    if (end - p >= 3 && std::memcmp(p, "\xE2\x99\xAD", 3) == 0) return *step = -1, 3;
    *step = 0;
    return 0;
}

struct Degree {
    i32 accidental;
    i32 degree;  // 0-6
    bool upper;
    const char* quality;  // up to '/' or the token's end
    u32 qualityLength;
    const char* slash;  // the '/' or null
};

// Whether the token [p, end) is a degree, and its parts.
bool readDegree(const char* p, const char* end, Degree* d) {
    // The quality and slash pointers set below point into the caller's text, so a Degree is valid
    // only as long as the chart it was read from.
    std::memset(d, 0, sizeof *d);
    p += accidentalAt(p, end, &d->accidental);
    u32 run = 0;
    bool upper = false, lower = false;
    while (p + run < end && (p[run] == 'I' || p[run] == 'V' || p[run] == 'i' || p[run] == 'v')) {
        if (p[run] == 'I' || p[run] == 'V')
            upper = true;
        else
            lower = true;
        ++run;
    }
    // Mixed case such as "Iv" is refused because case carries the chord's quality: upper is major,
    // lower is minor. A name like "Em7" has no numeral letter in front, so its run is 0 and it
    // isn't a degree.
    if (run == 0 || run > 4 || (upper && lower)) return false;
    d->upper = upper;
    u32 used = 0;
    // The longest prefix is tried first; otherwise "IV" would match "I" and leave "V" behind as
    // its quality.
    for (u32 n = run; n > 0 && !used; --n)
        for (i32 k = 0; k < 7; ++k) {
            if (std::strlen(kNumerals[k]) != n) continue;
            bool same = true;
            // Clearing bit 0x20 turns an ASCII lower-case letter into its capital, so one numeral
            // table serves both cases.
            for (u32 i = 0; i < n; ++i) same = same && (p[i] & ~0x20) == kNumerals[k][i];
            if (same) {
                d->degree = k;
                used = n;
                break;
            }
        }
    if (!used) return false;
    p += used;
    d->quality = p;
    while (p < end && *p != '/') ++p;
    d->qualityLength = u32(p - d->quality);
    d->slash = p < end ? p : nullptr;
    return true;
}

// The interval may be negative or above 11, since mod12 folds it; callers can pass a plain
// difference of pitch classes.
bool hasTone(u16 tones, i32 interval) { return (tones >> mod12(interval)) & 1; }

// For a note s that is in the scale, this is its 0-based degree: in 0xAB5, s = 4 has 0 and 2 below
// it, so the result is 2, the third.
u32 countBelow(u16 scale, i32 s) {
    u32 n = 0;
    for (i32 k = 0; k < s; ++k) n += (scale >> k) & 1;
    return n;
}

}  // namespace

// Reads a capital letter, an optional accidental, blanks and a mode word; other trailing text
// fails. The outputs are written only on success.
bool parseKey(const char* text, i32* fifths, bool* minor) {
    if (!text || text[0] < 'A' || text[0] > 'G') return false;
    char letter = text[0];
    i32 pc = kClass[letter - 'A'];
    char accidental = 0;
    const char* p = text + 1;
    if (*p == 'b' || *p == '#') {
        accidental = *p;
        pc = mod12(pc + (*p == '#' ? 1 : -1));
        ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    bool isMinor;
    // "m" and "M" are compared with case because they mean opposite modes; the longer words can be
    // in either case.
    if (std::strcmp(p, "m") == 0 || equalsNoCase(p, "min") || equalsNoCase(p, "minor"))
        isMinor = true;
    else if (!*p || std::strcmp(p, "M") == 0 || equalsNoCase(p, "maj") || equalsNoCase(p, "major"))
        isMinor = false;
    else
        return false;
    // A minor key shares the signature of the major key three semitones up: "F# minor" is 6, its
    // relative major 9 (A), so fifths is 3.
    i32 major = isMinor ? mod12(pc + 3) : pc;
    // Pitch class 6 has two signatures, six flats or six sharps, and the accidental typed decides:
    // "Gb" gives -6, "F#" gives 6. The same holds for "Ebm" and "D#m".
    i32 f = major == 6 ? (accidental == 'b' ? -6 : 6) : kFifths[major];
    // The table would give pitch class 1 five flats, the signature of D flat; a key written C#
    // keeps its sharps.
    if (!isMinor && letter == 'C' && accidental == '#') f = 7;
    *fifths = f;
    *minor = isMinor;
    return true;
}

KeyRef keyRefFrom(i32 fifths, bool minor) {
    // Each fifth is 7 semitones, and the minor tonic lies 9 above the major one: 3 fifths is 21,
    // folded to 9 (A), and for minor 18, folded to 6 (F sharp).
    i32 tonic = mod12(fifths * 7);
    if (minor) tonic = mod12(tonic + 9);
    return KeyRef{tonic, fifths, minor};
}

KeyRef songKey(const Document& doc) {
    const KeyEvent* key = doc.keyAtBar(0);
    return key ? keyRefFrom(key->fifths, key->minor != 0) : keyRefFrom(0, false);
}

bool keyRefOf(const char* text, KeyRef* out) {
    i32 fifths = 0;
    bool minor = false;
    if (!parseKey(text, &fifths, &minor)) return false;
    *out = keyRefFrom(fifths, minor);
    return true;
}

void rootName(i32 pitchClass, i32 fifths, char* buffer, u32 size) {
    if (!buffer || size == 0) return;
    const char* name = chordRootName(mod12(pitchClass), fifths);
    u32 n = 0;
    // Each three-byte accidental shrinks to one character. The bound keeps a byte for the
    // terminator, so a short buffer gets a cut but terminated name.
    for (const char* p = name; *p && n + 1 < size;) {
        if (std::strncmp(p, "\xE2\x99\xAF", 3) == 0) {
            buffer[n++] = '#';
            p += 3;
        } else if (std::strncmp(p, "\xE2\x99\xAD", 3) == 0) {
            buffer[n++] = 'b';
            p += 3;
        } else {
            buffer[n++] = *p++;
        }
    }
    buffer[n] = 0;
}

void keyRefName(KeyRef key, char* buffer, u32 size) {
    if (!buffer || size == 0) return;
    char root[16];
    rootName(key.minor ? key.tonic : mod12(key.fifths * 7), key.fifths, root, sizeof root);
    std::snprintf(buffer, size, "%s%s", root, key.minor ? "m" : "");
}

bool hasDegrees(const char* chart) {
    if (!chart) return false;
    const char* p = chart;
    while (*p) {
        while (*p && separator(*p)) ++p;
        const char* start = p;
        while (*p && !separator(*p)) ++p;
        Degree d;
        // One degree is enough: a chart that mixes degrees with plain chord names also answers
        // true.
        if (p > start && readDegree(start, p, &d)) return true;
    }
    return false;
}

// Copies separators and tokens that aren't degrees unchanged, so plain chord names may stand among
// the degrees. On failure out is empty; the error text is filled only for a bad degree, and stays
// empty when out is too small.
bool resolveDegrees(const char* chart, KeyRef key, char* out, u32 outSize, char* error, u32 errorSize) {
    if (error && errorSize) error[0] = 0;
    if (!out || outSize == 0) return false;
    u32 n = 0;
    auto put = [&](const char* bytes, u32 length) {
        // Using >= leaves room for the terminator that is written after the loop.
        if (n + length >= outSize) return false;
        std::memcpy(out + n, bytes, length);
        n += length;
        return true;
    };
    const char* p = chart ? chart : "";
    while (*p) {
        if (separator(*p)) {
            if (!put(p, 1)) return out[0] = 0, false;
            ++p;
            continue;
        }
        const char* start = p;
        while (*p && !separator(*p)) ++p;
        u32 length = u32(p - start);
        Degree d;
        if (!readDegree(start, p, &d)) {
            if (!put(start, length)) return out[0] = 0, false;
            continue;
        }
        char name[128];
        bool good = length <= 47;
        if (good) {
            char root[16];
            // Degrees count from the major scale of the tonic even in a minor key, so a lowered
            // sixth is written out: "bVI" in E minor is 9 + 4 - 1 = 12, pitch class 0, a C chord.
            rootName(kMajorScale[d.degree] + key.tonic + d.accidental, key.fifths, root, sizeof root);
            char quality[32];
            u32 q = d.qualityLength > 31 ? 31 : d.qualityLength;
            std::memcpy(quality, d.quality, q);
            quality[q] = 0;
            bool cut = d.qualityLength > 31;
            const char* head = "";
            const char* rest = quality;
            // Lower case becomes a written quality: "vi7" gets "m7", "viio7" gets "dim7", and the
            // half-diminished sign becomes "m7b5" with whatever follows it dropped. The degree
            // sign passes through for the chord parser to read.
            if (!d.upper) {
                if (std::strncmp(quality, "\xC3\xB8", 2) == 0) {
                    head = "m7b5";
                    rest = "";
                } else if (quality[0] == 'o') {
                    head = "dim";
                    rest = quality + 1;
                } else if (std::strncmp(quality, "\xC2\xB0", 2) != 0) {
                    head = "m";
                }
            }
            int w = std::snprintf(name, sizeof name, "%s%s%s", root, head, rest);
            if (d.slash && !cut) {
                const char* b = d.slash + 1;
                i32 step = 0;
                b += accidentalAt(b, p, &step);
                // Here p is the token's end, so the bass must be exactly one digit after its
                // accidental. It counts from the key and not from the chord: "V/7" in C is G over
                // B.
                good = b + 1 == p && *b >= '1' && *b <= '7';
                if (good) {
                    char bass[16];
                    rootName(kMajorScale[*b - '1'] + key.tonic + step, key.fifths, bass, sizeof bass);
                    std::snprintf(name + w, sizeof name - u32(w), "/%s", bass);
                }
            }
            // The chord parser has the last word, so an unknown quality after a proper numeral is
            // still reported as an error.
            good = good && std::strlen(name) <= 63 && parseChordName(name, nullptr, nullptr, nullptr);
        }
        if (!good) {
            if (error && errorSize) {
                char token[64];
                char whole[256];
                u32 keep = length < 255 ? length : 255;
                std::memcpy(whole, start, keep);
                whole[keep] = 0;
                cutCopy(token, whole, 47);
                std::snprintf(error, errorSize,
                              "\"%s\" isn't a degree Kivo reads (I, vi7, bVII, V7#9, ii\xC3\xB8"
                              "7, IVmaj7, V/7)",
                              token);
            }
            out[0] = 0;
            return false;
        }
        if (!put(name, u32(std::strlen(name)))) return out[0] = 0, false;
    }
    out[n] = 0;
    return true;
}

u16 modeScale(const char* name, bool* minor) {
    // A name not in the table gives 0, which a LineMap takes as the key's default scale, and
    // leaves minor untouched.
    for (const Mode& m : kModes)
        if (equalsNoCase(m.name, name)) {
            if (minor) *minor = m.minor;
            return m.scale;
        }
    return 0;
}

// The same interval changes role with the rest of the chord: 3 semitones is a third in a minor
// chord but a raised ninth beside a major third, and 6 is an altered fifth unless a perfect fifth
// is present.
u8 functionOf(i32 interval, u16 tones) {
    bool third = hasTone(tones, 3) || hasTone(tones, 4);
    bool fifth = hasTone(tones, 7);
    switch (mod12(interval)) {
        case 0: return kRoot;
        case 1: return kNinth;
        case 2: return third ? kNinth : kThird;
        case 3: return hasTone(tones, 4) ? kNinth : kThird;
        case 4: return kThird;
        case 5: return third ? kEleventh : kThird;
        case 6: return fifth ? kEleventh : kFifth;
        case 7: return kFifth;
        case 8: return fifth ? kThirteenth : kFifth;
        case 9:
            // Nine semitones is the seventh of a diminished seventh chord (3 and 6 present, no 10
            // or 11); elsewhere it is the sixth or thirteenth.
            return hasTone(tones, 3) && hasTone(tones, 6) && !hasTone(tones, 10) && !hasTone(tones, 11) ? kSeventh
                                                                                                        : kThirteenth;
        default: return kSeventh;
    }
}

bool sectionChord(const Document& doc, JsonValue* chords, KeyRef key, i64 tick, ChordTones* out) {
    if (!chords || chords->kind != kJsonObject) return false;
    ComposeSection sections[kMaxSections];
    u32 count = composeSections(doc, sections, kMaxSections);
    const ComposeSection* section = nullptr;
    for (u32 i = 0; i < count && !section; ++i)
        if (sections[i].start <= tick && tick < sections[i].end) section = &sections[i];
    if (!section) return false;
    JsonValue* chart = chords->get(section->name);
    if (!chart || chart->kind != kJsonString) return false;
    char resolved[4096];
    char error[256];
    if (!resolveDegrees(chart->string, key, resolved, sizeof resolved, error, sizeof error)) return false;
    static ChartCell cells[64];  // one call at a time, like the rest of the compose tools
    u32 bars = parseChordChart(resolved, cells, 64);
    if (bars > 64) bars = 64;
    if (bars == 0) return false;
    u32 songBar = doc.meter.barAt(tick);
    i64 bar = i64(songBar) - i64(section->firstBar);
    if (bar < 0) return false;
    i64 barStart = doc.meter.barStart(songBar);
    i64 barLength = doc.meter.barLength(songBar);
    double fraction = barLength > 0 ? double(tick - barStart) / double(barLength) : 0;
    const char* name = nullptr;
    for (u32 steps = 0; steps < 255 && !name && bar >= 0; ++steps) {
        // A chart shorter than its section starts over: with 4 bars, the section's bar 6 reads
        // cell 2.
        const ChartCell& cell = cells[u64(bar) % bars];
        // The bar counter goes back, not the cell index, so a repeat in the chart's first cell on
        // a later pass finds the last cell of the pass before.
        if (cell.repeat) {
            --bar;
            continue;
        }
        if (cell.slots > 0) {
            // A bar's slots share it evenly: halfway through a bar of 4 slots is slot 2. An empty
            // slot holds the nearest chord before it.
            i64 slot = i64(fraction * cell.slots);
            if (slot >= cell.slots) slot = cell.slots - 1;
            if (slot < 0) slot = 0;
            for (i64 s = slot; s >= 0 && !name; --s)
                if (cell.names[s][0]) name = cell.names[s];
        }
        if (!name) {
            --bar;
            // With nothing at or before the slot, the chord is carried over from the end of the
            // previous bar: 0.999 of 4 slots truncates to slot 3, the last.
            fraction = 0.999;
        }
    }
    if (!name) return false;
    char cut[32];
    cutCopy(cut, name, 31);
    int root = 0, bass = 0;
    u16 intervals = 0;
    if (!parseChordName(cut, &root, &bass, &intervals)) return false;
    u16 tones = 1;
    // Intervals above the octave are folded in, so a ninth at bit 14 becomes bit 2. The root bit
    // is set beforehand.
    for (i32 k = 0; k < 16; ++k)
        if ((intervals >> k) & 1) tones = u16(tones | (1u << (k % 12)));
    out->root = mod12(root);
    out->tones = tones;
    return true;
}

int mapLinePitch(const LineMap& map, const Document& doc, i64 tick, int pitch) {
    i32 shift = mod12(map.to.tonic - map.from.tonic);
    // Keeps the key shift between -6 and 5, so the line moves the short way: C to A is 9 up, taken
    // as 3 down.
    if (shift >= 6) shift -= 12;
    u16 fromScale = map.fromScale ? map.fromScale : map.from.minor ? kMinor : kMajor;
    u16 toScale = map.toScale ? map.toScale : map.to.minor ? kMinor : kMajor;
    ChordTones fc{}, tc{};
    // Both charts must yield a chord at this tick; if either doesn't, only the scales guide the
    // note.
    bool known = map.fromChords && map.toChords && sectionChord(doc, map.fromChords, map.from, tick, &fc) &&
                 sectionChord(doc, map.toChords, map.to, tick, &tc);
    i32 target = -1;
    if (known) {
        i32 t = mod12(pitch - fc.root);
        if (hasTone(fc.tones, t)) {
            u8 f = functionOf(t, fc.tones);
            // Rows follow the Function values and list intervals by preference. An E over C major
            // is a third (4); going to A minor, which lacks 4, the row offers 3, and the note
            // becomes C.
            static const i32 kCandidates[7][4] = {{0, -1, -1, -1}, {4, 3, 5, 2}, {7, 6, 8, -1}, {10, 11, 9, -1},
                                                  {2, 1, 3, -1},   {5, 6, -1, -1}, {9, 8, -1, -1}};
            i32 interval = -1;
            if (f == kRoot)
                interval = 0;
            else if (hasTone(tc.tones, t) && functionOf(t, tc.tones) == f)
                interval = t;
            else
                for (i32 c : kCandidates[f])
                    if (c >= 0 && interval < 0 && hasTone(tc.tones, c) && functionOf(c, tc.tones) == f) interval = c;
            if (interval >= 0) target = mod12(tc.root + interval);
        }
    }
    if (target < 0) {
        i32 s = mod12(pitch - map.from.tonic);
        // A scale note takes the same degree of the new scale: major's 4 is degree 2, which in
        // minor is 3. A note outside the old scale keeps its distance from the tonic.
        if (fromScale != toScale && hasTone(fromScale, s)) {
            u32 index = countBelow(fromScale, s);
            u32 seen = 0;
            for (i32 k = 0; k < 12; ++k)
                if ((toScale >> k) & 1) {
                    if (seen == index) {
                        s = k;
                        break;
                    }
                    ++seen;
                }
        }
        if (known) {
            bool same = fromScale == toScale && mod12(fc.root + shift) == tc.root && fc.tones == tc.tones;
            static const i32 kPairs[6][2] = {{1, 2}, {3, 4}, {5, 6}, {6, 7}, {8, 9}, {10, 11}};
            for (u32 i = 0; i < 6 && !same; ++i) {
                i32 p = kPairs[i][0] == s ? kPairs[i][1] : kPairs[i][1] == s ? kPairs[i][0] : -1;
                if (p < 0) continue;
                // Gives way to a chord tone foreign to the scale: over B7 in E minor, D (10) moves
                // to D sharp (11), because the chord has it and the minor scale doesn't. Skipped
                // when the new chord is just the old one shifted with the key.
                if (hasTone(tc.tones, map.to.tonic + p - tc.root) && !hasTone(toScale, p)) s = p;
                break;
            }
        }
        target = mod12(map.to.tonic + s);
    }
    int base = pitch + shift;
    // Puts the target pitch class in the octave nearest the shifted note, from 5 below to 6 above:
    // base 60 and target 11 give d = 11, so 59 and not 71.
    int d = mod12(target - base);
    return d < 7 ? base + d : base + d - 12;
}

}  // namespace vx::compose
