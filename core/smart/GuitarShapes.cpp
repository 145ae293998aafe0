#include "core/smart/GuitarShapes.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/edit/ChordNames.h"

namespace vx {

namespace {

constexpr int X = -1;  // a muted string
constexpr u32 kMostStrings = 8;
constexpr u32 kMostVoices = 6;
constexpr u32 kFewestVoices = 3;
// The thumb reaches the three lowest strings; the lowest note lies there.
constexpr u32 kThumbStrings = 3;
// One hand position covers four frets.
constexpr int kSpanFrets = 3;
constexpr int kFingers = 4;
// An open-position shape frets nothing above this; open strings ring only there.
constexpr int kOpenReach = 4;
// Positions above this repeat lower shapes an octave up.
constexpr int kHighestPosition = 14;
// Standard tuning, first (highest) string first.
constexpr int kStandard[6] = {64, 59, 55, 50, 45, 40};
// A treble string at or above this tells a guitar from a bass.
constexpr int kTrebleOpen = 55;

bool has(u32 set, int i) { return (set >> i) & 1u; }
int pcOf(int p) { return ((p % 12) + 12) % 12; }

u16 classesOf(int root, u16 intervals) {
    u16 set = 0;
    for (int i = 0; i < 12; ++i)
        if (has(intervals, i)) set = u16(set | (1u << pcOf(root + i)));
    return set;
}

// The strings as the hand meets them.
struct Neck {
    u32 strings;
    int open[kMostStrings];  // first string first, the capo included
    int highestFret;
};

// What a shape has to sound, as absolute pitch classes.
struct Goal {
    int bass;
    u16 allowed;
    u16 required;
    u32 fewest;
    u32 most;
    int powerRoot;  // the wanted lowest pitch of a power chord; -1 for others
};

// Fingers that fret the shape: the index finger bars the lowest fret where no
// open string lies between its notes; any other fret takes a finger per run
// of adjacent strings stopped there.
int fingersFor(const int* frets, int highest, int lowest, int minFret) {
    int first = -1, last = -1;
    for (int s = highest; s <= lowest; ++s)
        if (frets[s] == minFret) {
            if (first < 0) first = s;
            last = s;
        }
    bool barre = first >= 0;
    for (int s = first; barre && s <= last; ++s)
        if (frets[s] == 0) barre = false;
    int fingers = barre ? 1 : 0;
    for (int s = highest; s <= lowest; ++s) {
        int f = frets[s];
        if (f <= 0 || (barre && f == minFret)) continue;
        if (s > highest && frets[s - 1] == f) continue;
        ++fingers;
    }
    return fingers;
}

// The cost of a shape that keeps every rule (lower is better), -1 for one
// that breaks a rule.
int shapeCost(const Neck& neck, const Goal& goal, const int* frets) {
    int highest = -1, lowest = -1;
    for (u32 s = 0; s < neck.strings; ++s)
        if (frets[s] >= 0) {
            if (highest < 0) highest = int(s);
            lowest = int(s);
        }
    if (lowest < 0 || u32(lowest) + kThumbStrings < neck.strings) return -1;
    u32 count = u32(lowest - highest + 1);
    if (count < goal.fewest || count > goal.most) return -1;
    int minFret = INT_MAX, maxFret = 0, lowPitch = INT_MAX, unisons = 0;
    bool open = false;
    u32 classes = 0;
    for (int s = highest; s <= lowest; ++s) {
        int f = frets[s];
        if (f < 0 || f > neck.highestFret || neck.open[s] + f > 127) return -1;
        int p = neck.open[s] + f;
        for (int t = highest; t < s; ++t)
            if (neck.open[t] + frets[t] == p) ++unisons;
        if (f == 0) open = true;
        if (f > 0 && f < minFret) minFret = f;
        if (f > maxFret) maxFret = f;
        if (p < lowPitch) lowPitch = p;
        classes |= 1u << pcOf(p);
    }
    if (neck.open[lowest] + frets[lowest] != lowPitch || pcOf(lowPitch) != goal.bass) return -1;
    if ((classes & ~u32(goal.allowed)) || (classes & goal.required) != goal.required) return -1;
    if (maxFret > 0 && maxFret - minFret > kSpanFrets) return -1;
    if (open && maxFret > kOpenReach) return -1;
    int fingers = fingersFor(frets, highest, lowest, minFret);
    if (fingers > kFingers) return -1;
    int missing = __builtin_popcount(goal.allowed & ~classes);
    int position = maxFret > 0 ? minFret : 0;
    int cost = 8 * int(goal.most - count) + 3 * position + fingers + 8 * unisons + 2 * missing;
    if (goal.powerRoot >= 0) cost += 4 * std::abs(lowPitch - goal.powerRoot);
    return cost;
}

struct Search {
    const Neck* neck;
    const Goal* goal;
    int position;  // the lowest fret of the hand; 1 also lets open strings ring
    int frets[kMostStrings];
    int best[kMostStrings];
    int bestCost;
};

bool fits(const Search& k, u32 s, int fret) {
    if (fret > k.neck->highestFret) return false;
    return has(k.goal->allowed, pcOf(k.neck->open[s] + fret));
}

// Keeps the shape so far where it is the cheapest yet, then adds the next
// higher string with each fret the hand position offers.
void extend(Search& k, u32 s, u32 count) {
    int cost = shapeCost(*k.neck, *k.goal, k.frets);
    if (cost >= 0 && (k.bestCost < 0 || cost < k.bestCost)) {
        k.bestCost = cost;
        std::memcpy(k.best, k.frets, sizeof k.best);
    }
    if (s == 0 || count >= k.goal->most) return;
    u32 next = s - 1;
    if (k.position == 1 && fits(k, next, 0)) {
        k.frets[next] = 0;
        extend(k, next, count + 1);
    }
    for (int f = k.position; f <= k.position + kSpanFrets; ++f) {
        if (!fits(k, next, f)) continue;
        k.frets[next] = f;
        extend(k, next, count + 1);
    }
    k.frets[next] = X;
}

// The cheapest shape over every hand position and thumb string.
bool searchShape(const Neck& neck, const Goal& goal, int* frets) {
    Search k;
    k.neck = &neck;
    k.goal = &goal;
    k.bestCost = -1;
    int top = neck.highestFret < kHighestPosition ? neck.highestFret : kHighestPosition;
    for (u32 low = neck.strings; low-- > neck.strings - kThumbStrings;) {
        for (k.position = 1; k.position <= top; ++k.position) {
            for (int f = k.position == 1 ? 0 : k.position; f <= k.position + kSpanFrets; ++f) {
                if (!fits(k, low, f) || pcOf(neck.open[low] + f) != goal.bass) continue;
                for (int& x : k.frets) x = X;
                k.frets[low] = f;
                extend(k, low, 1);
            }
        }
    }
    if (k.bestCost < 0) return false;
    std::memcpy(frets, k.best, sizeof(int) * neck.strings);
    return true;
}

// --- Standard shapes ----------------------------------------------------------------

// Standard shapes of the qualities the common-shape table leaves out, each
// written for one root in standard tuning (sixth string first). A shape with
// an open string belongs to its own root; one without moves along the neck.
struct Form {
    u16 intervals;
    int root;
    int frets[6];
};

constexpr u16 setOf(std::initializer_list<int> tones) {
    u16 set = 0;
    for (int t : tones) set = u16(set | (1u << t));
    return set;
}

const Form kForms[] = {
    {setOf({0, 2, 4, 7, 10}), 7, {3, 2, 3, 2, 3, X}},        // G9
    {setOf({0, 2, 4, 7, 10}), 0, {X, 3, 2, 3, 3, 3}},        // C9
    {setOf({0, 2, 4, 7, 9, 10}), 7, {3, 5, 3, 4, 5, X}},     // G13, the fifth on string 5
    {setOf({0, 2, 4, 7, 9, 10}), 0, {X, 3, 2, 3, 3, 5}},     // C13
    {setOf({0, 2, 4, 7}), 0, {X, 3, 2, 0, 3, 3}},            // Cadd9
    {setOf({0, 4, 7, 9}), 0, {X, 3, 2, 2, 1, 0}},            // C6
    {setOf({0, 3, 7, 9}), 9, {X, 0, 2, 2, 1, 2}},            // Am6
    {setOf({0, 3, 7, 9}), 0, {X, 3, 1, 2, 1, 3}},            // Cm6
    {setOf({0, 3, 6}), 0, {X, 3, 4, 5, 4, X}},               // Cdim
    {setOf({0, 3, 6, 9}), 0, {X, 3, 4, 2, 4, X}},            // Cdim7
    {setOf({0, 3, 6, 10}), 0, {X, 3, 4, 3, 4, X}},           // Cm7b5
    {setOf({0, 4, 8}), 0, {X, 3, 2, 1, 1, X}},               // Caug
    {setOf({0, 5, 7, 10}), 9, {X, 0, 2, 0, 3, 0}},           // A7sus4
    {setOf({0, 5, 7, 10}), 0, {X, 3, 5, 3, 6, 3}},           // C7sus4
    {setOf({0, 3, 4, 7, 10}), 4, {X, 7, 6, 7, 8, X}},        // E7#9
    {setOf({0, 1, 4, 7, 10}), 0, {X, 3, 2, 3, 2, X}},        // C7b9
};

// The qualities of the common-shape table, by suffix.
const char* const kCommonSuffixes[] = {"", "m", "7", "m7", "maj7", "sus2", "sus4"};

// How far the neck's six highest strings lie above standard tuning, when
// they all lie the same distance (a capo, a tuning down a semitone); else
// INT_MIN (drop D and other open tunings).
int uniformShift(const Neck& neck) {
    int d = neck.open[0] - kStandard[0];
    for (u32 s = 1; s < 6; ++s)
        if (neck.open[s] - kStandard[s] != d) return INT_MIN;
    return d;
}

// A standard-tuning shape (first string first) on the neck: the same pitches
// on the same strings, every other string muted; false where a fret would
// fall below 0.
bool placeOnNeck(const Neck& neck, const int* standard, int shift, int* frets) {
    for (u32 s = 0; s < neck.strings; ++s) frets[s] = X;
    for (u32 s = 0; s < 6; ++s) {
        if (standard[s] < 0) continue;
        int f = standard[s] + kStandard[s] + shift - neck.open[s];
        if (f < 0) return false;
        frets[s] = f;
    }
    return true;
}

// The root a standard shape is taken for, and the shift that brings its
// pitches to the chord: a uniform neck plays the shape of a root that many
// semitones lower; any other neck plays the chord's own shape, string by string.
void shapeRoot(const Neck& neck, int root, int* shapeFor, int* shift) {
    int d = uniformShift(neck);
    if (d == INT_MIN) d = 0;
    *shapeFor = pcOf(root - d);
    *shift = d;
}

bool commonShape(const Neck& neck, const Goal& goal, int root, u16 intervals, int* frets) {
    int shapeFor, shift;
    shapeRoot(neck, root, &shapeFor, &shift);
    for (const char* suffix : kCommonSuffixes) {
        char name[16];
        std::snprintf(name, sizeof name, "%s%s", chordRootName(shapeFor, 0), suffix);
        int r;
        u16 set;
        if (!parseChordName(name, &r, nullptr, &set) || set != intervals) continue;
        int firstFirst[6];
        int baseFret;
        if (!commonGuitarShape(name, firstFirst, &baseFret)) return false;
        return placeOnNeck(neck, firstFirst, shift, frets) && shapeCost(neck, goal, frets) >= 0;
    }
    return false;
}

// The cheapest standard shape of the quality that keeps the rules.
bool standardForm(const Neck& neck, const Goal& goal, int root, u16 intervals, int* frets) {
    int shapeFor, shift;
    shapeRoot(neck, root, &shapeFor, &shift);
    int bestCost = -1;
    for (const Form& form : kForms) {
        if (form.intervals != intervals) continue;
        bool open = false;
        for (int f : form.frets) open = open || f == 0;
        int move = pcOf(shapeFor - form.root);
        if (open && move != 0) continue;
        // A movable shape may also sit an octave lower or higher.
        for (int up = open ? move : move - 12; up <= (open ? move : move + 12); up += 12) {
            int firstFirst[6];
            bool below = false;
            for (u32 s = 0; s < 6; ++s) {
                int f = form.frets[5 - s];
                firstFirst[s] = f < 0 ? X : f + up;
                below = below || (f >= 0 && f + up < 0);
            }
            int placed[kMostStrings];
            if (below || !placeOnNeck(neck, firstFirst, shift, placed)) continue;
            int cost = shapeCost(neck, goal, placed);
            if (cost < 0 || (bestCost >= 0 && cost >= bestCost)) continue;
            bestCost = cost;
            std::memcpy(frets, placed, sizeof(int) * neck.strings);
        }
    }
    return bestCost >= 0;
}

bool neckOf(const Track& track, Neck* neck) {
    if (track.kind != kKindStrings || track.rowCount < 6 || track.rowCount > kMostStrings) return false;
    if (track.tuning[0] + track.capo < kTrebleOpen) return false;
    neck->strings = track.rowCount;
    for (u32 s = 0; s < neck->strings; ++s) neck->open[s] = track.tuning[s] + track.capo;
    neck->highestFret = track.maxFret ? track.maxFret : 24;
    return true;
}

}  // namespace

u16 guitarDefiningTones(u16 intervals) {
    u32 tones = intervals & ~(1u << 7);
    bool third = has(intervals, 3) || has(intervals, 4);
    // Beside a perfect fifth, a flat fifth is a sharp eleventh and a sharp
    // fifth a flat thirteenth: colour, not the chord's kind.
    if (has(intervals, 7)) tones &= ~((1u << 6) | (1u << 8));
    bool thirteenth = has(intervals, 9) && (has(intervals, 10) || has(intervals, 11));
    bool eleventh = third && has(intervals, 5);
    if (thirteenth || eleventh) tones &= ~(1u << 2);
    return u16(tones | 1u);
}

bool guitarChordShape(const Track& track, int root, int bass, u16 intervals, bool power, int powerRoot,
                      int* frets) {
    Neck neck;
    if (!neckOf(track, &neck)) return false;
    Goal goal;
    if (power) {
        goal = Goal{pcOf(root), classesOf(root, setOf({0, 7})), classesOf(root, setOf({0, 7})), 2, 3, powerRoot};
        return searchShape(neck, goal, frets);
    }
    u16 allowed = u16(classesOf(root, intervals) | (1u << pcOf(bass)));
    u16 required = u16(classesOf(root, guitarDefiningTones(intervals)) | (1u << pcOf(bass)));
    goal = Goal{pcOf(bass), allowed, required, kFewestVoices, kMostVoices, -1};
    if (pcOf(bass) == pcOf(root)) {
        if (commonShape(neck, goal, root, intervals, frets)) return true;
        if (standardForm(neck, goal, root, intervals, frets)) return true;
    }
    return searchShape(neck, goal, frets);
}

namespace smartimpl {

bool shapeGuitar(const Track& track, int root, int bass, u16 intervals, bool power, int powerRoot, Voicing* out) {
    int frets[kMostStrings];
    if (!guitarChordShape(track, root, bass, intervals, power, powerRoot, frets)) return false;
    std::memset(out, 0, sizeof *out);
    for (u32 s = track.rowCount; s-- > 0;) {
        if (frets[s] < 0) continue;
        out->strings[out->count] = u8(s);
        out->frets[out->count] = u8(frets[s]);
        out->pitches[out->count] = u8(track.tuning[s] + track.capo + frets[s]);
        ++out->count;
    }
    return out->count > 0;
}

}  // namespace smartimpl

}  // namespace vx
