// The players of styles 26 to 31: not grooves but musicians who voice-lead
// through the chord timeline. Fingerpicking and Travis Picking pick chord
// shapes with a thumb and three fingers; String Section plays a four-part
// chorale, each track its own voice; Chant sings held chords under a moving
// top line; Ambient holds slow pads with a sparkle above, or rings bell
// figures on bell-like keys; Drone holds the key's tonic and fifth.
//
// Notes are made bar by bar with working marks (ties, breaths, swells) kept in
// each note's working bytes, then sorted, tied, breathed and swelled; the
// marks are cleared before the notes are returned.
#include <algorithm>
#include <cstring>

#include "core/base/Assert.h"
#include "core/edit/ChordNames.h"
#include "core/edit/Fretting.h"
#include "core/model/Document.h"
#include "core/smart/SmartPart.h"
#include "core/smart/SmartTables.h"
#include "core/smart/Voicings.h"

namespace vx::smartimpl {

namespace {

// Working marks of a note.
enum : u8 {
    // push keeps these bits in work[0]. finish joins two notes only when both carry kTie;
    // kTieAcross and kTieInBar do nothing alone and are read from the later note of the pair.
    kTie = 1,            // may join an equal following note
    kTieAcross = 2,      // joins even across a chord change
    kWhole = 4,          // kept whole when chords change (ornaments)
    kBreath = 8,         // a breath before a repeated note
    kSwell = 0x10,       // may swell
    kTieInBar = 0x20,    // joins only within a bar
};
// Bar kinds carried while working.
enum : u8 { kBarPlain = 0, kBarIntro = 1, kBarEnding = 2 };

// Articulation bits handed to pushNote: kHammerOn goes on the lower grace note made in pickStep,
// kPickUp on each note of the rolled chord that closes a picking part.
constexpr u32 kHammerOn = 0x1;
constexpr u32 kPickUp = 0x8000;

// Ticks of a quarter note. The bar lengths tested in run follow from it: 3840 is four beats and
// 2880 is three.
constexpr i64 kBeat = 960;
constexpr i64 kEighth = 480;

// The second modulo is for negative values, since C++ keeps the sign of the dividend: -1 % 12 is
// -1, and adding 12 gives 11. Root differences and flat keys rely on this.
int pcOf(int p) { return ((p % 12) + 12) % 12; }
// Bit k is counted from the chord's root, so k must be an interval and not an absolute pitch
// class.
bool has(u16 iv, int k) { return (iv >> k) & 1; }
// Unlike chord intervals, the scale set is absolute: bit 0 is C whatever the key, so whole MIDI
// pitches can be passed in.
bool inScale(u16 scale, int pitch) { return (scale >> pcOf(pitch)) & 1; }

// Root and bass are pitch classes, 0 to 11. Read the other fields only when ok is set.
struct Chord {
    bool ok;
    int root;
    int bass;
    u16 intervals;
};

// A null chord, as chordAt gives before the first symbol, comes back as not ok, so callers can
// chain the two calls and test one flag.
Chord chordOf(const SongChord* c) {
    Chord h = {false, 0, 0, 0};
    if (c) h.ok = parseChordName(c->name, &h.root, &h.bass, &h.intervals);
    return h;
}

// The perfect fifth wins over altered ones: a chord holding both 6 and 7 answers 7, a diminished
// one 6, an augmented one 8. 0 means the chord has no fifth, and callers choose their own
// substitute.
int fifthOf(u16 iv) { return has(iv, 7) ? 7 : has(iv, 6) ? 6 : has(iv, 8) ? 8 : 0; }
// The chord's third as the chorale names it: major, minor, fourth, second; 0
// when none.
int thirdOf(u16 iv) { return has(iv, 4) ? 4 : has(iv, 3) ? 3 : has(iv, 5) ? 5 : has(iv, 2) ? 2 : 0; }
// The | 1 makes the root a chord tone even if the interval set leaves it out. Loops that climb to
// the next chord tone depend on that to end within an octave.
bool chordTone(const Chord& c, int pitch) { return c.ok && has(c.intervals | 1, pcOf(pitch - c.root)); }

// Walks up the octaves of the class and replaces the best only on a strictly smaller distance, so
// a tie keeps the lower pitch: class 0 with target 66 between 48 and 84 gives 60, not 72. Returns
// -1 when no octave falls in the range, which can happen once it spans fewer than 12 pitches.
int nearestPc(int pitchClass, int target, int low, int high) {
    int best = -1, bestDistance = 0;
    for (int p = pcOf(pitchClass); p <= high; p += 12) {
        if (p < low) continue;
        int d = p > target ? p - target : target - p;
        if (best < 0 || d < bestDistance) {
            best = p;
            bestDistance = d;
        }
    }
    return best;
}

// The subtraction needs chordAt to point into this very array. The index also addresses chorales,
// which holds one entry per chord in the same order.
i32 chordIndexAt(const Array<SongChord>& chords, i64 tick) {
    const SongChord* c = chordAt(chords, tick);
    return c ? i32(c - chords.items) : -1;
}

// from, the chord ticks strictly inside (each differing from the cut before,
// at most 14), to.
u32 chordCuts(const Array<SongChord>& chords, i64 from, i64 to, i64* cuts, u32 capacity) {
    // Room for at least `from` and `to`, which are written whatever the timeline holds.
    VX_ASSERT(capacity >= 2);
    u32 n = 0;
    cuts[n++] = from;
    i32 at = chordIndexAt(chords, from);
    // With no chord in force, at is -1 and the scan begins at the first chord; otherwise it begins
    // just after the chord sounding at `from`.
    for (u32 i = u32(at + 1); i < chords.count; ++i) {
        const SongChord& c = chords.items[i];
        // One slot is kept for `to`. Chords past the limit make no cut, so the last segment runs
        // on under the chord of its start.
        if (c.tick >= to || n >= capacity - 1 || n >= 15) break;
        // Chords sharing a tick give one cut, so there are no empty segments between them. Looking
        // the segment up by its start tick then finds the last chord of that tick.
        if (c.tick != cuts[n - 1]) cuts[n++] = c.tick;
    }
    cuts[n++] = to;
    return n;
}

// Compares the first 63 bytes in ASCII lower case, so `word` must itself be lower case.
bool nameHas(const char* name, const char* word) {
    char lower[64];
    u32 n = 0;
    for (; n < 63 && name[n]; ++n) lower[n] = name[n] >= 'A' && name[n] <= 'Z' ? char(name[n] - 'A' + 'a') : name[n];
    lower[n] = 0;
    return std::strstr(lower, word) != nullptr;
}

// The key's tonic at the bar, else the first chord's root, else C.
int tonicAt(const Document& doc, const Array<SongChord>& chords, u32 bar) {
    // Each step round the circle of fifths is 7 semitones, and a minor tonic lies 9 above its
    // relative major. Two sharps give 14, so 2 (D); three flats give -21, so 3 (E flat); A minor
    // gives 0 + 9 = 9.
    if (const KeyEvent* key = doc.keyAt(bar)) return pcOf(key->fifths * 7 + (key->minor ? 9 : 0));
    if (chords.count) {
        // Only the first chord is tried: when its name does not parse the answer is C, even if
        // later chords would parse.
        Chord c = chordOf(&chords.items[0]);
        if (c.ok) return c.root;
    }
    return 0;
}

// Both bounds are MIDI pitches and both are included.
struct Window {
    int low, high;
};

// Places a window of `width` semitones inside the instrument's range: at the bottom, middle or top
// for registers 1 to 3, else as near preferredLow as fits. For a range of 40 to 88, width 36 and
// preferred low 36, the automatic window is 40 to 76 and the high one 52 to 88.
Window windowOf(const SmartPart& part, int rangeLow, int rangeHigh, int width, int preferredLow) {
    width = std::min(width, rangeHigh - rangeLow);
    int low;
    switch (part.pitchRegister) {
        case 1: low = rangeLow; break;
        case 2: low = (rangeLow + rangeHigh) / 2 - width / 2; break;
        case 3: low = rangeHigh - width; break;
        default:
            // Register 4 is the user's own range, honoured only when its bounds are in order;
            // otherwise it falls through to the automatic placing.
            if (part.pitchRegister == 4 && part.lowest < part.highest) {
                int l = std::max<int>(part.lowest, rangeLow), h = std::min<int>(part.highest, rangeHigh);
                // Twelve semitones of overlap are enough to hold each pitch class. With less, the
                // user's bounds are taken as they stand, even where they leave the instrument's
                // range.
                if (h - l >= 12) return Window{l, h};
                return Window{part.lowest, part.highest};
            }
            // The inner max keeps the upper bound from dropping below the lower one, which
            // std::clamp requires.
            low = std::clamp(preferredLow, rangeLow, std::max(rangeLow, rangeHigh - width));
            break;
    }
    return Window{low, low + width};
}

// Which chorale voice a String Section track plays.
enum SectionPart : u8 { kAll = 0, kSoprano, kAlto, kTenor, kBassVoice, kBassDown };

// Chooses the voice from the instrument: a fretted track by its lowest sounding string, others by
// their General MIDI program counted from 0. Tracks that match nothing play the whole section.
SectionPart sectionPartOf(const Track& t) {
    if (t.kind == kKindStrings) {
        int lowest = 127;
        for (u32 i = 0; i < t.rowCount && i < 16; ++i) lowest = std::min(lowest, int(t.tuning[i]));
        // A four-string bass has its lowest string at 28 and becomes the octave-down bass; a
        // guitar at 40 plays all voices. The rowCount test covers a track without strings, whose
        // `lowest` is still 127.
        return t.rowCount && lowest + t.capo < 36 ? kBassDown : kAll;
    }
    // Programs 32 to 39 are the basses and 43 the contrabass; 40 is the violin, 110 the fiddle, 41
    // the viola and 42 the cello.
    if ((t.program >= 32 && t.program <= 39) || t.program == 43) return kBassDown;
    if (t.program == 40 || t.program == 110)
        return nameHas(t.name, " 2") || nameHas(t.name, " ii") || nameHas(t.name, "second") ? kAlto : kSoprano;
    if (t.program == 41) return kTenor;
    if (t.program == 42) return kBassVoice;
    return kAll;
}

// Limits for choraleOf, filled in by run before buildChorales: the bass range, the lowest tenor
// allowed, the pitch the soprano gravitates to and the highest soprano.
struct ChoraleRoom {
    int bassLow, bassHigh, innerFloor, sopranoTarget, top;
};

// One chord's four voices as MIDI pitches. They are kept unfolded; sectionVoices and chant move
// them into a track's window or range when they use them.
struct Chorale {
    bool ok;
    int bass, soprano, alto, tenor;
};

// A chord laid out for picking, at most six voices. bassVoice and altVoice are indices into the
// arrays, and the last three voices belong to the fingers. Strings and frets stay 0 on keys.
struct Pick {
    u32 count;
    int pitches[6];
    u8 strings[6];
    u8 frets[6];
    u32 bassVoice;
    u32 altVoice;
};

// The last pick made, together with the chord name it answers for, and the centre of the last keys
// pick, which steers the next one.
struct PickState {
    int centre;
    char name[24];
    bool valid;
    bool ok;
    Pick pick;
};

// State of one realisation. run fills the range, plan, window, room and chorales once; pickState,
// sparkle and bellRef then carry over from bar to bar, so bars must be made in tick order for
// lines to connect.
struct Player {
    Document& doc;
    const SmartPart& part;
    const Track& track;
    const Array<SongChord>& chords;
    Allocator* alloc;
    int rangeLow = 0, rangeHigh = 0;
    Window win{0, 0};
    BarPlan plan{};
    // Indexed like chords; built only for Chant and String Section.
    Array<Chorale> chorales{};
    ChoraleRoom room{};
    PickState pickState{};
    int sparkle = -1;  // the previous sparkle pitch
    int bellRef = -1;  // the previous bar's first bell
    // Copied into work[1] of each note, so that finish does not tie a plain bar to an intro or
    // ending bar.
    u8 barKind = 0;
    bool bells = false;
    ScaleMemo scales{};

    SmartRange asked = kSmartEverywhere;

    Player(Document& d, const SmartPart& p, const Track& t, const Array<SongChord>& c, Allocator* a)
        : doc(d), part(p), track(t), chords(c), alloc(a) {}

    void push(Array<SmartNote>* out, i64 start, i64 length, int pitch, int velocity, u8 marks, u32 articulation = 0,
              u8 string = 0, u8 fret = 0) {
        // Marks are written only when the note was accepted; after a refusal, last() would be an
        // earlier note and its marks would be overwritten.
        if (pushNote(out, start, length, string, fret, pitch, velocity, articulation)) {
            out->last().work[0] = marks;
            out->last().work[1] = barKind;
        }
    }

    void buildChorales();
    Chorale choraleOf(const Chord& c, const Chorale* prev, bool hasPrev);
    u32 sectionVoices(SectionPart sp, const Chorale& ch, int* out);
    bool pickFor(const SongChord* chord, Pick* out);

    void picking(u32 bar, u8 role, u8 density, u8 intensity, i64 s, i64 L, u32 meterKind, i64 cycle, u16 scale,
                 Array<SmartNote>* out);
    void strings(u32 bar, u8 role, u8 density, u8 intensity, i64 s, i64 L, bool compound, Array<SmartNote>* out);
    void chant(u32 bar, u8 role, u8 density, u8 intensity, i64 s, i64 L, bool compound, u16 scale,
               Array<SmartNote>* out);
    void pads(u8 role, u8 density, u8 intensity, i64 s, i64 L, bool compound, u16 scale, Array<SmartNote>* out);
    void bellBar(u32 bar, u8 role, u8 density, u8 intensity, i64 s, i64 L, u16 scale, Array<SmartNote>* out);
    void drone(u32 bar, u8 role, u8 density, u8 intensity, i64 s, i64 L, bool compound, Array<SmartNote>* out);
    void finish(Array<SmartNote>* out);
    void run(Array<SmartNote>* out);
};

// Fixes the bass first, then tries each soprano pitch near the target with each assignment of the
// three upper tones, and keeps the cheapest layout. The cost is mostly the distance the upper
// voices move from the previous chord, so common tones stay and the others step.
Chorale Player::choraleOf(const Chord& c, const Chorale* prev, bool hasPrev) {
    Chorale r = {true, 0, 0, 0, 0};
    bool section = part.style == kStyleStringSection;
    int tones[3];
    u16 iv = c.intervals;
    int third = thirdOf(iv);
    int last = has(iv, 10) ? 10 : has(iv, 11) ? 11 : has(iv, 9) ? 9 : 0;
    // With a third and a seventh or sixth, richer settings leave the root to the bass: C7 gives
    // the upper voices 4, 7 and 10. If the chord has no fifth, fifthOf returns 0 and the root
    // takes its place.
    if (part.complexity >= 3 && third && last) {
        tones[0] = third;
        tones[1] = fifthOf(iv);
        tones[2] = last;
    } else if (third) {
        tones[0] = 0;
        tones[1] = third;
        tones[2] = fifthOf(iv);
    } else {
        // Without even a fourth or second to stand for the third, the upper voices are root, fifth
        // and root again, with a perfect fifth supplied when the chord names none.
        tones[0] = 0;
        tones[1] = fifthOf(iv) ? fifthOf(iv) : 7;
        tones[2] = 12;
    }
    int classes[3];
    for (u32 i = 0; i < 3; ++i) classes[i] = pcOf(c.root + tones[i]);
    // The bass moves to the octave nearest its last pitch; the first chord aims a little above the
    // bottom of the range.
    int target = hasPrev ? prev->bass : room.bassLow + 4;
    r.bass = nearestPc(c.bass, target, room.bassLow, room.bassHigh);
    // When the range lacks the pitch class, an octave more is allowed on both sides.
    if (r.bass < 0) r.bass = nearestPc(c.bass, room.bassLow, room.bassLow - 12, room.bassHigh + 12);
    // The six ways to deal the three tones to soprano, alto and tenor, in that order.
    static const u8 kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    bool found = false;
    int bestCost = 0;
    // Taking the highest fitting pitch puts each voice as close as possible beneath the one above
    // it.
    auto highestOf = [](int pitchClass, int from, int to) {
        for (int p = to; p >= from; --p)
            if (pcOf(p) == pitchClass) return p;
        return -1;
    };
    for (int u = room.sopranoTarget - 9; u <= std::min(room.sopranoTarget + 9, room.top); ++u) {
        for (const auto& order : kOrders) {
            if (pcOf(u) != classes[order[0]]) continue;
            int alto = highestOf(classes[order[1]], u - 12, u - 1);
            if (alto < 0) continue;
            int tenor = highestOf(classes[order[2]], alto - 13, alto - 1);
            // The three upper voices must fit in an octave. For C major under soprano 64, alto 60
            // with tenor 55 passes, while alto 55 with tenor 48 spans 16 and is refused.
            if (tenor < 0 || u - tenor > 12) continue;
            // Opens the close layout by dropping its middle voice an octave, then sorts the two
            // lower voices again: 64, 60, 55 becomes soprano 64, alto 55, tenor 48. The checks on
            // bass and floor come afterwards because the tenor may now be lower.
            if (section && part.complexity >= 3) {
                int dropped = alto - 12;
                alto = std::max(dropped, tenor);
                tenor = std::min(dropped, tenor);
            }
            if (tenor <= r.bass || tenor < room.innerFloor) continue;
            // A weak pull towards the target, half the distance, keeps the line from drifting away
            // over many chords.
            int cost = std::abs(u - room.sopranoTarget) / 2;
            if (hasPrev) {
                cost += std::abs(u - prev->soprano) + std::abs(alto - prev->alto) + std::abs(tenor - prev->tenor);
                // Outer voices moving the same way from one fifth or octave to another cost 24
                // more. Bass 48 to 50 under soprano 67 to 69 is a fifth both times with both
                // rising, so another layout is preferred unless it is far worse.
                int was = pcOf(prev->soprano - prev->bass), now = pcOf(u - r.bass);
                bool perfect = was == 7 || was == 0;
                bool bothMove = u != prev->soprano && r.bass != prev->bass;
                bool same = (u > prev->soprano) == (r.bass > prev->bass);
                if (perfect && was == now && bothMove && same) cost += 24;
            }
            // The strict comparison makes the first candidate win a tie, so equal input gives the
            // same voicing.
            if (!found || cost < bestCost) {
                found = true;
                bestCost = cost;
                r.soprano = u;
                r.alto = alto;
                r.tenor = tenor;
            }
        }
    }
    if (!found) {
        // When no layout passed the checks, the tones are stacked upward from above the bass. A
        // difference of 0 between two classes becomes an octave, which keeps the voices strictly
        // rising.
        r.tenor = nearestPc(classes[0], room.sopranoTarget - 8, r.bass + 1, r.bass + 24);
        if (r.tenor < 0) r.tenor = r.bass + 12;
        r.alto = r.tenor + pcOf(classes[1] - classes[0]);
        if (r.alto <= r.tenor) r.alto += 12;
        r.soprano = r.alto + pcOf(classes[2] - classes[1]);
        if (r.soprano <= r.alto) r.soprano += 12;
    }
    return r;
}

// Works through the whole timeline once, before the bars are made. Because each chorale depends on
// the one before, a reader asking for a few bars still gets the voicings of the full part.
void Player::buildChorales() {
    chorales.init(alloc);
    bool hasPrev = false;
    Chorale prev = {false, 0, 0, 0, 0};
    for (const SongChord& sc : chords) {
        Chord c = chordOf(&sc);
        // A chord that does not parse repeats the previous chorale, which keeps the indices
        // aligned, and the next good chord leads on from the last good one.
        Chorale r = c.ok ? choraleOf(c, &prev, hasPrev) : prev;
        if (c.ok) {
            prev = r;
            hasPrev = true;
        }
        chorales.push(r);
    }
}

// A voice folded by octaves into the window: up while below it, then down
// while above it. A voice already inside keeps its octave, so the chorale's
// spacing survives.
int fold(int p, const Window& w) {
    // The caps keep results in MIDI range: only pitches below 116 are raised and only those above
    // 11 lowered. In a window of 60 to 76, 43 becomes 67. In one narrower than an octave the
    // downward loop has the last word: with 60 to 64, 58 rises to 70 and returns to 58.
    int floor = std::min(w.low, 116), ceiling = std::max(w.high, 11);
    while (p < floor) p += 12;
    while (p > ceiling) p -= 12;
    return p;
}

// Writes the voices a track plays for one chorale and returns their count: one for a track with
// its own part, up to five for the full section. Callers compare entries of two chords by index.
u32 Player::sectionVoices(SectionPart sp, const Chorale& ch, int* out) {
    u32 n = 0;
    switch (sp) {
        case kSoprano: out[n++] = fold(ch.soprano, win); return n;
        case kAlto: out[n++] = fold(ch.alto, win); return n;
        case kTenor: out[n++] = fold(ch.tenor, win); return n;
        case kBassVoice: out[n++] = fold(ch.bass, win); return n;
        case kBassDown: out[n++] = fold(ch.bass - 12, win); return n;
        case kAll: break;
    }
    bool narrow = part.pitchRegister == 4 && part.highest - part.lowest < 24;
    // The bass is left out when it lies under the window, in the high register or in a user range
    // under two octaves; folding it up would crowd the inner voices.
    if (part.pitchRegister != 3 && ch.bass >= win.low && !narrow) out[n++] = ch.bass;
    out[n++] = ch.soprano;
    out[n++] = ch.alto;
    out[n++] = ch.tenor;
    // The high register thickens with the soprano an octave lower; at complexity 5 the other
    // registers add it an octave higher where the window has room.
    if (part.pitchRegister == 3) out[n++] = ch.soprano - 12;
    else if (part.complexity == 5 && ch.soprano + 12 <= win.high) out[n++] = ch.soprano + 12;
    for (u32 i = 0; i < n;) {
        // A voice more than an octave outside is dropped by moving the last entry into its slot.
        // The index stays put so that the moved entry is tested as well.
        if (out[i] < win.low - 12 || out[i] > win.high + 12) {
            out[i] = out[--n];
            continue;
        }
        out[i] = fold(out[i], win);
        ++i;
    }
    return n;
}

// A higher register lifts the voicing's top three notes: an octave (high), or
// each to the next chord tone (middle); kept where the lifted notes fret.
void liftTopVoices(const Track& track, u8 pitchRegister, const Chord& c, Allocator* alloc, Pick& p) {
    // Needs at least four voices: count - 3 is unsigned, and guitarPick makes sure a bass voice
    // remains below the three that move.
    const u32 count = p.count;
    int moved[6];
    for (u32 i = 0; i < count; ++i) moved[i] = p.pitches[i];
    for (u32 i = count - 3; i < count; ++i) {
        if (pitchRegister == 3) {
            moved[i] += 12;
        } else {
            // For C major the top notes 55, 60, 64 move to 60, 64, 67. Starting one semitone up
            // makes each note move even when it is a chord tone already.
            int q = moved[i] + 1;
            while (!chordTone(c, q)) ++q;
            moved[i] = q;
        }
    }
    // A lifted note may pass one that stayed, so the order from low to high is restored before
    // fretting.
    std::sort(moved, moved + count);
    const FretOptions options = trackFretOptions(track, 24);
    FretInput inputs[6];
    FretChoice choices[6];
    for (u32 i = 0; i < count; ++i) inputs[i] = FretInput{0, u8(moved[i]), 0};
    // All or nothing: the pick changes only when the whole lifted chord can be fretted, so
    // pitches, strings and frets keep matching.
    if (solveFrettingMemo(options, inputs, count, choices, alloc)) {
        for (u32 i = 0; i < count; ++i) {
            p.pitches[i] = moved[i];
            p.strings[i] = choices[i].string;
            p.frets[i] = choices[i].fret;
        }
    }
}

// The thumb's voices: the chord's bass, and the fifth above it (else the
// voice above the bass) to alternate with.
void thumbVoices(const Chord& c, Pick& p) {
    // Voice 0 stands in when no voice has the chord's bass class.
    p.bassVoice = 0;
    for (u32 i = 0; i < p.count; ++i)
        if (pcOf(p.pitches[i]) == c.bass) {
            p.bassVoice = i;
            break;
        }
    bool alt = false;
    if (p.count >= 4) {
        // i + 3 < count keeps the search out of the top three voices, which the fingers play.
        for (u32 i = 0; i + 3 < p.count; ++i)
            if (i != p.bassVoice && pcOf(p.pitches[i]) == pcOf(c.bass + 7)) {
                p.altVoice = i;
                alt = true;
                break;
            }
    }
    // The neighbour above the bass serves when that still leaves three voices for the fingers; in
    // a smaller chord the thumb repeats the bass. Five voices with the bass at 0 alternate with 1;
    // three voices do not alternate.
    if (!alt) p.altVoice = p.count - p.bassVoice >= 4 ? p.bassVoice + 1 : p.bassVoice;
}

// A guitar's pick: the chord's voicing on the neck, lifted as the register
// asks; false where it has fewer than three notes.
bool guitarPick(const Track& track, const SmartPart& part, const SongChord& chord, const Chord& c, Allocator* alloc,
                Pick& p) {
    Voicing v;
    voiceGuitar(track, chord, false, alloc, &v);
    // The three fingers each need a voice of their own.
    if (v.count < 3) return false;
    p.count = v.count;
    for (u32 i = 0; i < v.count; ++i) {
        p.pitches[i] = v.pitches[i];
        p.strings[i] = v.strings[i];
        p.frets[i] = v.frets[i];
    }
    if ((part.pitchRegister == 3 || part.pitchRegister == 2) && v.count > 3)
        liftTopVoices(track, part.pitchRegister, c, alloc, p);
    // Comes after the lift, since lifting rewrites the pitches that the thumb's indices are chosen
    // from.
    thumbVoices(c, p);
    return true;
}

// The three upper tones of a keys pick above `alt`: the inversion and octave
// whose mean lies nearest `centre`, kept under the window's top where one fits.
void nearestTriad(const Chord& c, int alt, int fifth, const Window& win, int centre, int (&best)[3]) {
    // Stacks each inversion upward from `alt`, then shifts it by octaves and compares mean
    // pitches. With C major, alt 55 and centre 66, the root stack 60, 64, 67 has mean 63 and costs
    // 3, while 64, 67, 72 has mean 67 and costs 1, so the latter wins.
    int third = has(c.intervals, 4) ? 4 : has(c.intervals, 3) ? 3 : 0;
    int seventh = has(c.intervals, 10) ? 10 : has(c.intervals, 11) ? 11 : has(c.intervals, 9) ? 9 : 0;
    int tones[3];
    if (!third) {
        tones[0] = 0;
        tones[1] = fifth ? fifth : 7;
        tones[2] = 12;
    } else {
        // A seventh or sixth takes the fifth's place, since the three fingers have only three
        // tones to share.
        tones[0] = 0;
        tones[1] = third;
        tones[2] = seventh ? seventh : fifth ? fifth : 12;
    }
    int bestCost = -1;
    for (u32 r = 0; r < 3; ++r) {
        int stack[3];
        int below = alt;
        for (u32 k = 0; k < 3; ++k) {
            int cls = pcOf(c.root + tones[(r + k) % 3]);
            int q = below + 1;
            while (pcOf(q) != cls) ++q;
            stack[k] = below = q;
        }
        // The unshifted stack is costed even when it passes the window's top, with a penalty of
        // 24, so `best` is filled in whatever the window. Higher octaves count only when they fit.
        for (int shift = 0;; shift += 12) {
            int top = stack[2] + shift;
            if (shift > 0 && top > win.high) break;
            int mean = (stack[0] + stack[1] + stack[2] + 3 * shift) / 3;
            int cost = std::abs(mean - centre) + (top > win.high ? 24 : 0);
            if (bestCost < 0 || cost < bestCost) {
                bestCost = cost;
                for (u32 k = 0; k < 3; ++k) best[k] = stack[k] + shift;
            }
            if (top > win.high) break;
        }
    }
}

// A keys pick: the bass low in the window, the fifth (or octave) above it,
// then three tones near the last pick's centre, which moves with them.
bool keysPick(const Chord& c, const Window& win, int* centre, Pick& p) {
    int bass = nearestPc(c.bass, win.low + 4, win.low, win.low + 11);
    if (bass < 0) return false;
    int fifth = fifthOf(c.intervals);
    // In root position the thumb alternates with the chord's own fifth: C at 48 gives 55. A slash
    // chord or one without a fifth alternates with the octave.
    int alt = c.bass == c.root && fifth ? bass + fifth : bass + 12;
    int best[3] = {0, 0, 0};
    nearestTriad(c, alt, fifth, win, *centre, best);
    *centre = (best[0] + best[1] + best[2]) / 3;
    // The three upper tones come last because pickStep finds the finger voices by counting back
    // from the end.
    p.count = 5;
    p.pitches[0] = bass;
    p.pitches[1] = alt;
    for (u32 k = 0; k < 3; ++k) p.pitches[2 + k] = best[k];
    p.bassVoice = 0;
    p.altVoice = 1;
    return true;
}

// Answers from the last pick while the chord name stays the same, failures included. On keys this
// matters for more than speed: a fresh pick would start from the centre already moved and could
// change the inversion under a held chord.
bool Player::pickFor(const SongChord* chord, Pick* out) {
    if (!chord) return false;
    if (pickState.valid && std::strncmp(pickState.name, chord->name, sizeof pickState.name) == 0) {
        *out = pickState.pick;
        return pickState.ok;
    }
    Chord c = chordOf(chord);
    Pick p{};
    bool ok = c.ok;
    if (ok && track.kind == kKindStrings)
        ok = guitarPick(track, part, *chord, c, alloc, p);
    else if (ok)
        ok = keysPick(c, win, &pickState.centre, p);
    pickState.valid = true;
    pickState.ok = ok;
    std::memcpy(pickState.name, chord->name, sizeof pickState.name);
    pickState.pick = p;
    *out = p;
    return ok;
}

// One step of a picking row: the thumb (P T on the bass, F Q on the alternate
// bass; P and Q with the top voice) or a finger (i m a, in the bar's order)
// on the top three voices, now and then hammered on from below.
void pickStep(Player& pl, const Pick& p, char c, const char* order, u32 accent, u8 intensity, i64 at, i64 o, i64 step,
              u16 scale, i32* lastThumb, Array<SmartNote>* out) {
    const SmartPart& part = pl.part;
    // Sounds one voice of the pick on its own string and fret, with the velocity scaled by
    // intensity.
    auto voice = [&](u32 v, u32 velocity, u8 marks, u32 articulation, i64 start, i64 length) {
        pl.push(out, start, length, p.pitches[v], scaled(velocity, intensity), marks, articulation, p.strings[v],
                p.frets[v]);
    };
    if (c == 'P' || c == 'T' || c == 'F' || c == 'Q') {
        u32 v = c == 'P' || c == 'T' ? p.bassVoice : p.altVoice;
        // The length of 1 is a placeholder that ringToNextChange replaces. The thumb's index is
        // stored before the top voice is added, so that walkUpToNextChord later moves the thumb.
        voice(v, 80 + accent, 0, 0, at, 1);
        *lastThumb = i32(out->count) - 1;
        if (c == 'P' || c == 'Q') voice(p.count - 1, 76 + accent, 0, 0, at, 1);
    } else if (c == 'i' || c == 'm' || c == 'a') {
        // The letter's place in `order` picks the voice: with "ami", a plays the lowest of the top
        // three. The letters keep their own loudness wherever they land.
        u32 slot = u32(std::strchr(order, c) - order);
        u32 base = p.count >= 3 ? p.count - 3 : 0;
        u32 v = std::min(base + slot, p.count - 1);
        u32 velocity = (c == 'i' ? 66 : c == 'm' ? 68 : 72) + accent;
        // Hammer-ons are limited to strings, complexity 4 and up, steps off the beat and steps of
        // at least 240 ticks, so that each half stays audible. The hash of seed and tick lets 20
        // in 100 through, or 35 at complexity 5, the same on each realisation.
        bool hammer = part.complexity >= 4 && pl.track.kind == kKindStrings && o % kBeat != 0 && step >= 240 &&
                      mix(part.seed ^ 0x4a11, u32(at)) % 100 < (part.complexity >= 5 ? 35u : 20u);
        int from = -1;
        if (hammer)
            for (int down = 2; down >= 1 && from < 0; --down)
                if (p.frets[v] >= down && inScale(scale, p.pitches[v] - down)) from = down;
        // The grace note takes the first half of the step and is marked kWhole so that ringing
        // does not stretch it; the picked note follows, softer. With a step of 480 it enters 240
        // ticks late. When no scale note lies one or two frets below, the plain note is played.
        if (from > 0) {
            i64 half = step / 2;
            pl.push(out, at, half, p.pitches[v] - from, scaled(velocity - 4, intensity), kWhole, kHammerOn,
                    p.strings[v], u8(p.frets[v] - from));
            voice(v, velocity - 8, 0, 0, at + half, 1);
        } else {
            voice(v, velocity, 0, 0, at, 1);
        }
    }
}

// A walk-up into the next chord's bass on the bar's last beat: the last thumb
// note moves a scale step (or two) from that bass.
void walkUpToNextChord(Player& pl, SmartNote& thumb, i64 e, u16 scale) {
    // Compares the chord under the thumb with the one in force when the next bar begins; when the
    // names match there is nothing to lead into.
    const Track& track = pl.track;
    const SongChord* here = chordAt(pl.chords, thumb.start);
    const SongChord* there = chordAt(pl.chords, e);
    Chord next = chordOf(there);
    if (!here || !there || !next.ok || std::strncmp(here->name, there->name, sizeof here->name) == 0) return;
    int b = nearestPc(next.bass, thumb.pitch, thumb.pitch - 7, thumb.pitch + 7);
    if (b < 0) return;
    // The approach comes from the thumb's side of the target. In C major with the thumb on 48
    // before an F chord, the nearest F is 53, so the thumb moves to 52; if that note were outside
    // the scale it would take 51.
    int dir = thumb.pitch < b ? -1 : 1;
    int w = inScale(scale, b + dir) ? b + dir : b + 2 * dir;
    bool fits = w >= pl.rangeLow && w != b;
    // The new note stays on the thumb's string, so it must fall between the open string and the
    // last fret, taken as 24 when the track gives none. Otherwise the thumb note is left as it
    // was.
    int fret = w - track.capo - track.tuning[thumb.string];
    if (track.kind == kKindStrings) fits = fits && fret >= 0 && fret <= (track.maxFret ? track.maxFret : 24);
    if (fits) {
        thumb.pitch = u8(w);
        if (track.kind == kKindStrings) thumb.fret = u8(fret);
    }
}

// Each note rings to the next chord or the next note on its string (keys:
// of its pitch).
void ringToNextChange(const Player& pl, u32 first, i64 s, i64 e, Array<SmartNote>* out) {
    // Replaces the placeholder lengths once the bar's notes are known. The bar's end is the outer
    // limit, so picked notes do not ring into the next bar.
    i64 cuts[16];
    u32 nc = chordCuts(pl.chords, s, e, cuts, 16);
    for (u32 i = first; i < out->count; ++i) {
        SmartNote& n = out->items[i];
        if (n.work[0] & kWhole) continue;
        i64 end = e;
        for (u32 k = 0; k < nc; ++k)
            if (cuts[k] > n.start) {
                end = cuts[k];
                break;
            }
        for (u32 j = first; j < out->count; ++j) {
            const SmartNote& m = out->items[j];
            bool same = pl.track.kind == kKindStrings ? m.string == n.string : m.pitch == n.pitch;
            // The start must be strictly later: notes struck together on one pitch do not cut each
            // other off.
            if (j != i && same && m.start > n.start && m.start < end) end = m.start;
        }
        n.length = std::max<i64>(1, end - n.start);
    }
}

void Player::picking(u32 bar, u8 role, u8 density, u8 intensity, i64 s, i64 L, u32 meterKind, i64 cycle,
                     u16 scale, Array<SmartNote>* out) {
    // Reads one row of the pattern table across the bar, one character per step, and repeats it
    // when the bar is longer than the cycle. The chord is looked up at each step, so a change in
    // mid-bar takes effect at the next step.
    i64 e = s + L;
    bool introBar = role == 1 || role == 2;
    u32 d = introBar ? 0 : u32(density - 1);
    // Five density rows for each of three meter kinds make 15 rows per style, with Travis Picking
    // after Fingerpicking. Travis in compound meter at density 3 reads row 2 * 5 + 2 + 15 = 27.
    const char* row = kPickingPatterns[meterKind * 5 + d + (part.style == kStyleTravisPicking ? 15 : 0)];
    u32 rowLength = u32(std::strlen(row));
    // A row of eight characters over 3840 ticks steps by 480.
    i64 step = std::max<i64>(1, cycle / rowLength);
    // Rounded up, so a bar that is not a multiple of the step is covered to its end.
    u32 steps = u32((L + step - 1) / step);
    static const char* const kOrders[] = {"ima", "ami", "mia"};
    const char* order = part.complexity >= 3 ? kOrders[mix(part.seed, bar) % 3] : "ima";
    if (role == 4) {
        // The ending: the chord rolled once and left to ring.
        Pick p;
        if (!pickFor(chordAt(chords, s), &p)) return;
        for (u32 k = 0; k < p.count; ++k) {
            // Voices enter 60 ticks apart and all last to the bar's end. This branch returns
            // before ringToNextChange, which would work the lengths out again.
            i64 t = s + 60 * i64(k);
            push(out, t, e - t, p.pitches[k], scaled(80, intensity), 0, kPickUp, p.strings[k], p.frets[k]);
        }
        return;
    }
    u32 first = out->count;
    i32 lastThumb = -1;
    for (u32 st = 0; st < steps; ++st) {
        char c = row[st % rowLength];
        if (c == '-' || c == '.') continue;
        i64 o = i64(st) * step;
        if (o >= L) break;
        Pick p;
        if (!pickFor(chordAt(chords, s + o), &p)) continue;
        u32 accent = st == 0 ? 8 : o % kBeat == 0 ? 3 : 0;
        pickStep(*this, p, c, order, accent, intensity, s + o, o, step, scale, &lastThumb, out);
    }
    // The walk-up happens only when the last thumb note falls in the bar's final beat, and not in
    // intro bars or just before the ending. It must precede the ringing pass, which matches keys
    // notes by pitch.
    if (part.complexity >= 3 && !introBar && role != 3 && lastThumb >= 0 &&
        out->items[lastThumb].start >= e - kBeat)
        walkUpToNextChord(*this, out->items[lastThumb], e, scale);
    ringToNextChange(*this, first, s, e, out);
}

void Player::strings(u32 bar, u8 role, u8 density, u8 intensity, i64 s, i64 L, bool compound,
                     Array<SmartNote>* out) {
    (void)bar;
    // Splits the bar at chord changes and plays each segment held at densities 1 and 2 or as
    // repeated strokes from 3 up, taking its pitches from the prepared chorales.
    i64 e = s + L;
    if (role == 1 || role == 2 || role == 4) density = 1;
    i64 period = density <= 2 ? 0 : density == 3 ? (compound ? 1440 : 1920) : density == 4 ? 480 : 240;
    // Only the lowest density ties over bar lines; density 2 plays again at each bar.
    u8 marks = density == 1 ? kSwell | kTie : density == 2 ? kSwell : 0;
    SectionPart sp = sectionPartOf(track);
    // A section starting at the bar's end makes repeated strokes grow by up to nearly 12 in
    // velocity across this bar.
    bool crescendo = part.complexity >= 3 && sectionAt(doc, e);
    i64 cuts[16];
    u32 nc = chordCuts(chords, s, e, cuts, 16);
    for (u32 k = 0; k + 1 < nc; ++k) {
        i64 from = cuts[k], to = cuts[k + 1];
        i32 ci = chordIndexAt(chords, from);
        if (ci < 0) continue;
        int voices[8];
        u32 n = sectionVoices(sp, chorales.items[ci], voices);
        // A suspension: voices falling a step hold the old note a beat first.
        int held[8];
        u32 heldCount = 0;
        // Only where a chord really begins, lasts two beats or more and has a predecessor, and not
        // for tracks that play the bass alone.
        bool suspend = chords.items[ci].tick == from && ci > 0 && density <= 3 && to - from >= 1920 &&
                       part.complexity >= 4 && sp <= kTenor;
        if (suspend) {
            heldCount = sectionVoices(sp, chorales.items[ci - 1], held);
            // The held and new voices are paired by index, which means something only when both
            // chords gave the same number.
            suspend = heldCount == n;
        }
        Chord now = chordOf(&chords.items[ci]);
        for (i64 t = from; t < to;) {
            // The grid counts from the bar, not the chord. With a period of 480, a chord entering
            // at offset 720 gets a first stroke of 240 ticks, then the strokes fall back on the
            // grid at 960.
            i64 next = period ? std::min(to, s + ((t - s) / period + 1) * period) : to;
            u32 velocity;
            i64 length;
            if (density >= 3) {
                i64 off = t - s;
                velocity = off == 0 ? 86 : off % kBeat == 0 ? 80 : 68;
                if (crescendo) velocity += u32((t - s) * 12 / L);
                // Strokes sound for 85 % of their slot, which separates the repetitions.
                length = std::max<i64>(1, (next - t) * 85 / 100);
            } else {
                velocity = 72;
                length = next - t;
            }
            for (u32 v = 0; v < n; ++v) {
                // Suspends a voice only when it falls one or two semitones and the old note is
                // foreign to the new chord. The last test exempts the bass of a full section,
                // which sectionVoices puts first.
                bool sus = suspend && t == from && held[v] - voices[v] >= 1 && held[v] - voices[v] <= 2 &&
                           !chordTone(now, held[v]) && !(sp == kAll && v == 0 && voices[v] == fold(chorales.items[ci].bass, win));
                // The old note lasts one beat and the resolution takes the rest, 6 softer. A
                // half-bar stroke of 1920 sounds for 1632 ticks: 960 held and 672 resolved.
                if (sus && length > kBeat) {
                    push(out, t, kBeat, held[v], scaled(velocity, intensity), 0);
                    int vel = std::clamp(int(scaled(velocity, intensity)) - 6, 1, 127);
                    push(out, t + kBeat, length - kBeat, voices[v], vel, marks);
                } else {
                    push(out, t, length, voices[v], scaled(velocity, intensity), marks);
                }
            }
            t = next;
        }
    }
}

void Player::chant(u32 bar, u8 role, u8 density, u8 intensity, i64 s, i64 L, bool compound, u16 scale,
                   Array<SmartNote>* out) {
    // Holds the lower voices through each chord segment and lets only the top voice move. The
    // drone, when asked for, is added last because it is placed beneath whatever the bar turned
    // out to contain.
    i64 e = s + L;
    if (role == 1 || role == 2 || role == 4) density = 1;
    i64 beat = compound ? 1440 : kBeat;
    i64 step = density <= 3 ? 2 * beat : density == 4 ? beat : beat / 2;
    u8 held = kBreath | kSwell | (density == 1 ? kTie : 0);
    static const int kShapes[4][4] = {{0, 1, 0, -1}, {0, 1, 2, 1}, {0, -1, 0, 1}, {0, 2, 1, 0}};
    // bar / 2 gives each pair of bars the same melodic shape.
    const int* shape = kShapes[mix(part.seed, bar / 2) & 3];
    int lowest = 128;
    u32 first = out->count;
    i64 cuts[16];
    u32 nc = chordCuts(chords, s, e, cuts, 16);
    for (u32 k = 0; k + 1 < nc; ++k) {
        i64 from = cuts[k], to = cuts[k + 1];
        i32 ci = chordIndexAt(chords, from);
        if (ci < 0) continue;
        Chord c = chordOf(&chords.items[ci]);
        int voices[4];
        u32 n = 0;
        if (part.complexity >= 3 && c.ok) {
            const Chorale& ch = chorales.items[ci];
            if (part.complexity >= 4) {
                // The chorale's bass is brought into the instrument's range by octaves; the other
                // three voices were already laid out for the window by the room chosen in run.
                int b = ch.bass;
                while (b < rangeLow) b += 12;
                while (b > rangeHigh) b -= 12;
                voices[n++] = b;
            }
            voices[n++] = ch.tenor;
            voices[n++] = ch.alto;
            voices[n++] = ch.soprano;
        } else if (c.ok) {
            // At low complexity the chant is an open fifth on the root, with the octave added at
            // complexity 2, so the chord's third is not sung.
            int r = nearestPc(c.root, win.low + 7, win.low, win.low + 11);
            if (r < 0) continue;
            voices[n++] = r;
            voices[n++] = r + 7;
            if (part.complexity == 2) voices[n++] = r + 12;
        } else {
            continue;
        }
        for (u32 v = 0; v + 1 < n; ++v) push(out, from, to - from, voices[v], scaled(70, intensity), held);
        // The top voice.
        int top = voices[n - 1];
        if (density <= 2) {
            push(out, from, to - from, top, scaled(70, intensity), held);
        } else {
            u32 segSteps = 0;
            // Counts the segment's steps beforehand so that the loop below can recognise the last
            // one.
            for (i64 t = from; t < to; t = std::min(to, s + ((t - s) / step + 1) * step)) ++segSteps;
            // For the last segment `to` is the bar's end, so this looks at the chord that opens
            // the next bar.
            const SongChord* endChord = chordAt(chords, to);
            bool changes = endChord && std::strncmp(endChord->name, chords.items[ci].name, 24) != 0;
            u32 k2 = 0;
            for (i64 t = from; t < to; ++k2) {
                i64 next = std::min(to, s + ((t - s) / step + 1) * step);
                int pitch = top;
                int moves = 0;
                if (density == 3) {
                    // At density 3 the line moves only just before a chord change: the last step
                    // rises to the next scale note within two semitones, if there is one.
                    if (segSteps >= 2 && k2 + 1 == segSteps && changes) {
                        int q = top + 1;
                        while (q <= top + 2 && !inScale(scale, q)) ++q;
                        if (q <= top + 2) pitch = q;
                    }
                } else if (!(density == 5 && (t - s) % beat == 0)) {
                    moves = shape[k2 % 4];
                }
                // Moves count scale steps, not semitones, and stop once more than 3 semitones from
                // the top note. In C major with top 67, two steps up reach 69; the next scale note
                // is 71, 4 away, so the line stays at 69.
                for (int m = 0; m < std::abs(moves); ++m) {
                    int dir = moves > 0 ? 1 : -1;
                    int q = pitch + dir;
                    while (!inScale(scale, q) && std::abs(q - top) <= 3) q += dir;
                    if (std::abs(q - top) > 3) break;
                    pitch = q;
                }
                push(out, t, next - t, pitch, scaled((t - s) % beat == 0 ? 74 : 66, intensity), kBreath);
                t = next;
            }
        }
    }
    // Measured before the drone is added, over all of the bar's notes, so that one drone pitch
    // serves each chord in the bar.
    for (u32 i = first; i < out->count; ++i) lowest = std::min(lowest, int(out->items[i].pitch));
    if ((part.flags & kSmartDrone) && lowest < 128) {
        int tonic = tonicAt(doc, chords, bar);
        int d = nearestPc(tonic, lowest - 9, rangeLow, lowest - 1);
        // When no tonic fits beneath the voices, the lowest octave of the instrument is used, even
        // if that does not lie below them.
        if (d < 0) d = nearestPc(tonic, rangeLow + 5, rangeLow, rangeLow + 11);
        if (d >= 0) {
            push(out, s, L, d, scaled(64, intensity), kTie | kTieAcross | kBreath);
            // The fifth joins only while it stays under the lowest sung note. Both notes may tie
            // across chord changes, since the tonic does not follow the chords.
            if (part.complexity >= 2 && d + 7 < lowest) push(out, s, L, d + 7, scaled(58, intensity), kTie | kTieAcross | kBreath);
        }
    }
}

void Player::pads(u8 role, u8 density, u8 intensity, i64 s, i64 L, bool compound, u16 scale,
                  Array<SmartNote>* out) {
    // Builds each chord upward from a bass in the window's lowest octave, adding third, ninth and
    // seventh as complexity rises, and from density 3 walks a quiet single line above the pad.
    i64 e = s + L;
    if (role == 1 || role == 2 || role == 4) density = 1;
    u8 marks = kSwell | (density <= 2 ? kTie : 0);
    i64 cuts[16];
    u32 nc = chordCuts(chords, s, e, cuts, 16);
    for (u32 k = 0; k + 1 < nc; ++k) {
        i64 from = cuts[k], to = cuts[k + 1];
        Chord c = chordOf(chordAt(chords, from));
        if (!c.ok) continue;
        int v = nearestPc(c.bass, win.low + 5, win.low, win.low + 11);
        if (v < 0) continue;
        int voices[8];
        u32 n = 0;
        voices[n++] = v;
        int fifth = fifthOf(c.intervals);
        // Over a slash bass a fifth above could clash with the chord, so the root is placed within
        // the octave above instead.
        if (c.bass == c.root && fifth) voices[n++] = v + fifth;
        else voices[n++] = nearestPc(c.root, v + 7, v + 1, v + 12);
        // These 12 pitches hold each class once. With the window starting at 40, a C chord has its
        // bass at 48 and its upper root at 60.
        int r = nearestPc(c.root, v + 12, v + 6, v + 17);
        voices[n++] = r;
        int third = has(c.intervals, 4) ? 4 : has(c.intervals, 3) ? 3 : 0;
        if (part.complexity >= 2 && third) voices[n++] = r + third + 12 <= win.high ? r + third + 12 : r + third;
        // The ninth is added only when it belongs to the scale and the chord has neither a flat
        // ninth nor both thirds, either of which it would rub against.
        if (part.complexity >= 3 && inScale(scale, c.root + 2) && !has(c.intervals, 1) &&
            !(has(c.intervals, 3) && has(c.intervals, 4)))
            voices[n++] = r + 7 <= win.high ? r + 14 : r + 2;
        if (part.complexity >= 4) {
            if (has(c.intervals, 10)) voices[n++] = r + 10;
            else if (has(c.intervals, 11)) voices[n++] = r + 11;
            else if (has(c.intervals, 9) || (inScale(scale, c.root + 9) && third == 4)) voices[n++] = r + 9;
        }
        int highest = -1;
        for (u32 i = 0; i < n; ++i) {
            int p = voices[i];
            // Notes up to an octave too high are folded down and those further out dropped.
            // `highest` follows the notes actually played, so the sparkle starts above the real
            // top of the pad.
            if (p < rangeLow || p > rangeHigh + 12) continue;
            while (p > std::max(rangeHigh, 11)) p -= 12;
            highest = std::max(highest, p);
            push(out, from, to - from, p, scaled(i == 0 ? 66 : 60, intensity), marks);
        }
        if (density < 3 || highest < 0) continue;
        int cands[8];
        u32 cn = 0;
        for (int p = highest + 1; p <= std::min(highest + 12, rangeHigh) && cn < 8; ++p)
            if (chordTone(c, p)) cands[cn++] = p;
        if (cn == 0) continue;
        i64 grid = density == 3 ? (compound ? 1440 : 1920) : density == 4 ? (compound ? 720 : 960) : 480;
        if (sparkle < 0) sparkle = (win.low + win.high) / 2 + 12;
        // Starts from the candidate nearest the previous sparkle, so the line stays connected
        // across chords and bars.
        u32 idx = 0;
        for (u32 i = 1; i < cn; ++i)
            if (std::abs(cands[i] - sparkle) < std::abs(cands[idx] - sparkle)) idx = i;
        for (i64 t = from; t < to;) {
            i64 next = std::min(to, s + ((t - s) / grid + 1) * grid);
            if (t != from) {
                // Four equal chances: 0 steps down, 1 and 2 step up, 3 stays. The first note of a
                // segment takes no step.
                u32 rr = mix(part.seed ^ 0x5417, u32(t)) & 3;
                if (rr == 0 && idx > 0) --idx;
                else if ((rr == 1 || rr == 2) && idx + 1 < cn) ++idx;
                // The unsigned rr - 1 wraps for 0, so the test holds for 1 and 2 only. A rise that
                // reaches the highest candidate turns back: with four candidates, going from 2 to
                // 3 ends on 2 again.
                if (idx + 1 == cn && ((rr - 1) & 2) == 0) idx = cn >= 3 ? cn - 2 : 0;
            }
            sparkle = cands[idx];
            push(out, t, next - t, sparkle, scaled(50 + (mix(part.seed, u32(t)) & 7), intensity), 0);
            t = next;
        }
    }
}

void Player::bellBar(u32 bar, u8 role, u8 density, u8 intensity, i64 s, i64 L, u16 scale, Array<SmartNote>* out) {
    // Places a few bells on eighth-note cells and chooses their pitches by walking a contour
    // through a list of candidates, starting near the first bell of the previous bar.
    i64 e = s + L;
    if (role == 1 || role == 2 || role == 4) density = 1;
    u32 d = bar - plan.partFirst;
    // The sparsest setting rings in every second bar counted from the part's first; the ending bar
    // sounds regardless.
    if (density == 1 && d % 2 == 1 && role != 4) return;
    // Positions in eighth notes, two rows per density; kCellLength gives how many entries of each
    // row are used, since the unused ones are 0 as well.
    static const u8 kCells[10][8] = {{0}, {0}, {0}, {4}, {0, 4}, {0, 3}, {0, 3, 4, 6}, {0, 2, 4}, {0, 1, 3, 4, 6, 7},
                                     {0, 2, 3, 5, 6}};
    static const u8 kCellLength[10] = {1, 1, 1, 1, 2, 2, 4, 3, 6, 5};
    static const int kContours[4][7] = {
        {0, 1, 2, 1, 0, -1, 0}, {0, 2, 1, 3, 2, 1, 0}, {2, 1, 0, 1, 2, 3, 2}, {0, -1, 1, 0, 2, 1, 0}};
    // The hash takes d / 4, so a figure stays for four bars before it may change. Density 4
    // chooses between rows 6 and 7.
    u32 row = 2 * (density - 1) + (mix(part.seed, d / 4) & 1);
    const int* contour = kContours[mix(part.seed ^ 0xbe11, d / 4) & 3];
    i64 starts[8];
    u32 count = 0;
    for (u32 i = 0; i < kCellLength[row]; ++i) {
        i64 t = s + i64(kCells[row][i]) * kEighth;
        // A short bar loses the cells beyond its end: position 6 is tick 2880, which a bar of
        // three beats does not have.
        if (t < e) starts[count++] = t;
    }
    if (bellRef < 0) bellRef = (win.low + win.high) / 2;
    i32 refIndex = 0;
    for (u32 n = 0; n < count; ++n) {
        Chord c = chordOf(chordAt(chords, starts[n]));
        if (!c.ok) continue;
        int cands[16];
        u32 cn = 0;
        // In the busier settings every second bell may be any scale note, a passing tone between
        // chord tones.
        bool scaleTones = n % 2 == 1 && part.complexity >= 3 && density >= 4;
        for (int p = win.low; p <= win.high && cn < 16; ++p)
            if (scaleTones ? inScale(scale, p) : chordTone(c, p)) cands[cn++] = p;
        if (cn == 0) continue;
        i32 index;
        if (n == 0) {
            index = 0;
            for (u32 i = 1; i < cn; ++i)
                if (std::abs(cands[i] - bellRef) < std::abs(cands[index] - bellRef)) index = i32(i);
            bellRef = cands[index];
            refIndex = index;
        } else {
            // Contours count places in the candidate list, not semitones, relative to the first
            // bell. Subtracting contour[0] matters for the shape that starts at 2: its second bell
            // lies one place below the first. The clamp holds the line at the ends of the list.
            index = std::clamp(refIndex + contour[n % 7] - contour[0], 0, i32(cn) - 1);
        }
        i64 end = role == 4 ? e : std::min(starts[n] + 1920, e);
        // A bell may overlap the next by 480 ticks and no more; a last bell rings for up to 1920,
        // or to the bar's end in the ending.
        if (n + 1 < count) end = std::min(end, starts[n + 1] + 480);
        int velocity = (n == 0 ? 88 : 80) - int(mix(part.seed, u32(starts[n])) & 7);
        push(out, starts[n], end - starts[n], cands[index], scaled(u32(velocity), intensity), 0);
    }
}

void Player::drone(u32 bar, u8 role, u8 density, u8 intensity, i64 s, i64 L, bool compound, Array<SmartNote>* out) {
    // Keeps the tonic whatever the chords do. The bar is still cut at chord changes because the
    // fifth above is decided chord by chord.
    i64 e = s + L;
    int tonic = tonicAt(doc, chords, bar);
    int t = nearestPc(tonic, win.low + 4, win.low, win.low + 11);
    if (t < 0) return;
    if (role == 4) density = 1;
    i64 period = density >= 4 ? 480 : density == 3 ? (compound ? 1440 : 960) : 0;
    i64 cuts[16];
    u32 nc = chordCuts(chords, s, e, cuts, 16);
    for (u32 k = 0; k + 1 < nc; ++k) {
        i64 from = cuts[k], to = cuts[k + 1];
        Chord c = chordOf(chordAt(chords, from));
        int voices[3];
        u32 n = 0;
        voices[n++] = t;
        // The fifth is left out when the chord lacks it but has a note a semitone away. Over a C
        // drone an A flat chord contains A flat and no G, so G is silent there.
        bool clash = c.ok && !chordTone(c, t + 7) && (chordTone(c, t + 8) || chordTone(c, t + 6));
        if (part.complexity >= 2 && !clash) voices[n++] = t + 7;
        if (part.complexity >= 3) voices[n++] = t + 12;
        for (u32 v = 0; v < n; ++v) {
            if (voices[v] > rangeHigh) continue;
            if (!period) {
                // Density 1 ties across bar lines into one long tone; density 2 ties only the
                // pieces of one bar and sounds again in the next.
                u8 marks = density == 2 ? kTieInBar | kTieAcross | kTie : kTieAcross | kTie;
                push(out, from, to - from, voices[v], scaled(70, intensity), marks);
                continue;
            }
            for (i64 at = from; at < to;) {
                i64 next = std::min(to, s + ((at - s) / period + 1) * period);
                i64 off = at - s;
                u32 velocity;
                int pitch = voices[v];
                if (density == 5) {
                    // Accents on eighths 0, 3 and 6 group the eight as 3 + 3 + 2; at complexity 4
                    // and up the tonic leaps an octave on the last group where the range allows.
                    u32 eighth = u32(off / kEighth) % 8;
                    velocity = eighth == 0 || eighth == 3 || eighth == 6 ? 82 : 62;
                    if (v == 0 && eighth == 6 && part.complexity >= 4 && pitch + 12 <= rangeHigh) pitch += 12;
                } else {
                    velocity = off % kBeat == 0 ? 82 : 62;
                }
                push(out, at, std::max<i64>(1, (next - at) * 85 / 100), pitch, scaled(velocity, intensity), 0);
                at = next;
            }
        }
    }
}

void Player::finish(Array<SmartNote>* out) {
    // The tie pass needs time order, so that the last note kept at a pitch is the one just before.
    std::sort(out->begin(), out->end(), comparePlayerNotes);
    // Ties: a held note joins the equal note before it.
    i64 firstBarLength = doc.meter.barLength(plan.partFirst);
    // The longest a tied note may grow, measured in the part's first bar length: 64 bars for
    // Drone, 4 for Ambient, 2 otherwise. In bars of 3840 ticks a chant note stops growing at 7680.
    i64 limit = firstBarLength * (part.style == kStyleDrone ? 64 : part.style == kStyleAmbient ? 4 : 2);
    // Index of the last kept note per pitch, or -1. Notes without kTie are recorded too, so one in
    // between prevents a tie across it.
    i32 lastOf[128];
    for (i32& l : lastOf) l = -1;
    u32 kept = 0;
    for (u32 i = 0; i < out->count; ++i) {
        // Copied because the array is compacted in place: the write position `kept` is at or
        // behind i and may overwrite this slot.
        SmartNote n = out->items[i];
        i32 li = lastOf[n.pitch];
        if ((n.work[0] & kTie) && li >= 0) {
            SmartNote& k = out->items[li];
            // Ties need both notes marked, touching exactly, on the same string and in the same
            // kind of bar. A section marker at the join keeps the attack, so new sections start
            // audibly.
            bool join = (k.work[0] & kTie) && k.start + k.length == n.start && k.string == n.string &&
                        k.work[1] == n.work[1] && !sectionAt(doc, n.start) && n.start + n.length - k.start <= limit;
            if (join && (n.work[0] & kTieInBar)) join = doc.meter.barAt(k.start) == doc.meter.barAt(n.start);
            if (join && !(n.work[0] & kTieAcross)) {
                // Without kTieAcross the chord names at both starts must agree, judged from the
                // start of the whole tied note and not of its last piece.
                const SongChord* a = chordAt(chords, k.start);
                const SongChord* b = chordAt(chords, n.start);
                join = a && b && std::strncmp(a->name, b->name, sizeof a->name) == 0;
            }
            if (join) {
                k.length = n.start + n.length - k.start;
                continue;
            }
        }
        out->items[kept] = n;
        lastOf[n.pitch] = i32(kept);
        ++kept;
    }
    out->count = kept;
    // Breaths and swells.
    for (u32 i = 0; i < out->count; ++i) {
        SmartNote& n = out->items[i];
        i64 end = n.start + n.length;
        // Runs after the ties, so only real repetitions are shortened, by 120 ticks. The scan can
        // stop once starts pass this note's end because the array is sorted.
        if ((n.work[0] & kBreath) && n.length > 480) {
            for (u32 j = i + 1; j < out->count && out->items[j].start <= end; ++j)
                if (out->items[j].start == end && out->items[j].pitch == n.pitch) {
                    n.length -= 120;
                    break;
                }
        }
        // Only notes filling at least a bar swell. One ending where a section begins gets 2 from
        // complexity 3 on; otherwise it takes two bars or more to get 1.
        if ((n.work[0] & kSwell) && part.complexity >= 2) {
            i64 barLength = doc.meter.barLength(doc.meter.barAt(n.start));
            if (n.length >= barLength) {
                if (part.complexity >= 3 && sectionAt(doc, n.start + n.length)) n.swell = 2;
                else if (n.length >= 2 * barLength) n.swell = 1;
            }
        }
        std::memset(n.work, 0, sizeof n.work);
    }
    // A last fold into the user's range, for keys only. It covers notes placed by the instrument's
    // range instead of the window, such as a chant's drone.
    if (part.pitchRegister == 4 && track.kind == kKindKeys) {
        int floor = std::min<int>(part.lowest, 116), ceiling = std::max<int>(part.highest, 11);
        for (SmartNote& n : *out) {
            int p = n.pitch;
            while (p < floor) p += 12;
            while (p > ceiling) p -= 12;
            n.pitch = u8(p);
        }
    }
    bool picking = part.style == kStyleFingerpicking || part.style == kStyleTravisPicking;
    // The other styles pushed string 0 and fret 0, so fretted tracks get real positions here.
    // Picking chose its own with the chord shape and must keep them.
    if (track.kind == kKindStrings && !picking) fretLine(track, out->items, out->count, alloc);
    // Folding and fretting may reorder equal starts.
    std::sort(out->begin(), out->end(), comparePlayerNotes);
}

void Player::run(Array<SmartNote>* out) {
    // The order of this setup matters: the window needs the instrument's range, the room needs the
    // window, and the chorales and first pick centre need those in turn.
    smartInstrumentRange(track, &rangeLow, &rangeHigh);
    plan = barPlanOf(doc, part, chords);
    struct WindowRow {
        u8 style;
        int width, preferredLow;
    };
    static const WindowRow kWindows[] = {{kStyleFingerpicking, 36, 36}, {kStyleTravisPicking, 36, 36},
                                         {kStyleStringSection, 36, 43}, {kStyleChant, 28, 45},
                                         {kStyleAmbient, 30, 40},       {kStyleDrone, 19, 36}};
    // General MIDI programs counted from 0: 8 to 15 are the tuned percussion, 98 crystal, 108
    // kalimba and 112 tinkle bell.
    bells = part.style == kStyleAmbient && track.kind == kKindKeys &&
            ((track.program >= 8 && track.program <= 15) || track.program == 98 || track.program == 108 ||
             track.program == 112);
    for (const WindowRow& w : kWindows)
        if (w.style == part.style) win = bells ? windowOf(part, rangeLow, rangeHigh, 24, 72)
                                               : windowOf(part, rangeLow, rangeHigh, w.width, w.preferredLow);
    // Chant takes its room from the window. With a window of 45 to 73 the bass lies in 45 to 57,
    // the tenor at 50 or above, and the soprano aims for 65.
    if (part.style == kStyleChant) room = {win.low, win.low + 12, win.low + 5, win.low + 20, win.high};
    if (part.style == kStyleStringSection) {
        // A section uses fixed rooms whatever the track, so that separate tracks with the same
        // settings compute the same chorale and each take one voice of it. Only a user range ties
        // the room to the window.
        switch (part.pitchRegister) {
            case 1: room = {28, 43, 43, 57, 67}; break;
            case 3: room = {36, 50, 60, 76, 88}; break;
            case 4:
                room = {win.low, win.low + 12, win.high - win.low >= 24 ? win.low + 7 : win.low, win.high - 5,
                        win.high};
                break;
            default: room = {36, 50, 48, 64, 76}; break;
        }
    }
    if (part.style == kStyleChant || part.style == kStyleStringSection) buildChorales();
    pickState.centre = (win.low + win.high) / 2 + 6;

    SmartRange spans[kSmartRangeCapacity];
    // smartRanges fills `spans` and its count goes straight to smartWindow, which narrows the same
    // array for a long part.
    u32 spanCount = smartWindow(doc, spans, smartRanges(doc, part, chords, spans, kSmartRangeCapacity), asked);
    Array<SmartNote> scratch;
    scratch.init(alloc);
    for (u32 si = 0; si < spanCount; ++si) {
        const SmartRange& span = spans[si];
        // Spans are half-open, so the last bar is the one holding end - 1; a span ending on a bar
        // line does not touch the next bar.
        u32 lastBar = doc.meter.barAt(span.end - 1);
        for (u32 bar = doc.meter.barAt(span.start); bar <= lastBar; ++bar) {
            i64 s = doc.meter.barStart(bar);
            i64 L = doc.meter.barLength(bar);
            u8 role = plan.roleOf(bar);
            bool introBar = role == 1 || role == 2;
            // Intro bars play at intensity 2 whatever the part or its section says.
            u8 intensity = introBar ? 2 : intensityAt(doc, part, s);
            barKind = introBar ? kBarIntro : role == 4 ? kBarEnding : kBarPlain;
            u8 density = part.density >= 1 && part.density <= 5 ? part.density : intensity;
            const MeterEvent& meter = doc.meter.meterAtBar(bar);
            // 6/8, 9/8 and 12/8 count as compound, 3/8 does not.
            bool compound = meter.denominator == 8 && meter.numerator >= 6 && meter.numerator % 3 == 0;
            // Compound is tested first, because a 6/8 bar is also 2880 ticks long and would
            // otherwise be read as 3/4.
            u32 meterKind = compound ? 2 : L == 2880 ? 1 : 0;
            i64 cycle = meterKind == 0 ? 3840 : 2880;
            u16 scale = scales.at(doc, chords, s);
            scratch.clear();
            switch (part.style) {
                case kStyleFingerpicking:
                case kStyleTravisPicking:
                    picking(bar, role, density, intensity, s, L, meterKind, cycle, scale, &scratch);
                    break;
                case kStyleStringSection: strings(bar, role, density, intensity, s, L, compound, &scratch); break;
                case kStyleChant: chant(bar, role, density, intensity, s, L, compound, scale, &scratch); break;
                case kStyleAmbient:
                    if (bells) bellBar(bar, role, density, intensity, s, L, scale, &scratch);
                    else pads(role, density, intensity, s, L, compound, scale, &scratch);
                    break;
                case kStyleDrone: drone(bar, role, density, intensity, s, L, compound, &scratch); break;
                default: break;
            }
            // Bars are made whole and then trimmed, so a span starting or ending in mid-bar does
            // not shift the pattern. Notes that began before the span are dropped, not shortened.
            for (SmartNote n : scratch) {
                if (n.start < span.start || n.start >= span.end) continue;
                if (n.start + n.length > span.end) n.length = span.end - n.start;
                // Intro bars are a quarter softer on top of their low intensity; a drone stays
                // level.
                if (introBar && part.style != kStyleDrone) n.velocity = u8(std::max(1, n.velocity * 3 / 4));
                out->push(n);
            }
        }
    }
    scratch.release();
    chorales.release();
    // Runs once over all spans together, since ties and breaths look across bar lines.
    finish(out);
}

}  // namespace

// std::sort does not keep the order of equal elements, so every field but the working bytes is
// compared to make the result repeatable. Pitch comes before string here, unlike in
// compareBandNotes.
bool comparePlayerNotes(const SmartNote& a, const SmartNote& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.pitch != b.pitch) return a.pitch < b.pitch;
    if (a.string != b.string) return a.string < b.string;
    if (a.length != b.length) return a.length < b.length;
    if (a.fret != b.fret) return a.fret < b.fret;
    if (a.velocity != b.velocity) return a.velocity < b.velocity;
    if (a.articulation != b.articulation) return a.articulation < b.articulation;
    return a.swell < b.swell;
}

void realizePlayer(Document& doc, const SmartPart& part, const Array<SongChord>& chords, Array<SmartNote>* out,
                   SmartRange asked) {
    const Track* track = doc.track(part.track);
    // Leaves `out` untouched when the track is missing, is a drum track or there are no chords.
    // Ruling out drums here also matters to run, which ignores smartInstrumentRange's false
    // answer.
    if (!track || track->kind == kKindDrums || chords.count == 0) return;
    if (track->kind != kKindStrings && track->kind != kKindKeys) return;
    // Scratch notes, chorales and fretting all use the allocator of the caller's array.
    Player player(doc, part, *track, chords, out->alloc);
    player.asked = asked;
    player.run(out);
}

}  // namespace vx::smartimpl
