// The key of a reference: its notes' pitch classes, weighted by how long they
// sound, against the Krumhansl-Kessler probe-tone profiles of the 24 keys,
// nudged by the last bass note, the tune's last note and the file's own key
// signature.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/agent/references/Readers.h"
#include "core/agent/text/MusicWords.h"
#include "core/base/FloorMath.h"
#include "core/model/Document.h"

namespace vx {

namespace {

constexpr double kMajorProfile[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr double kMinorProfile[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

constexpr i32 kMajor[12] = {0, -5, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5};
constexpr i32 kMinorRelative[12] = {0, -5, 2, -3, 4, -1, -6, 1, -4, 3, -2, 5};

// The modal colours, each a pitch (steps above the tonic) that stands out
// against its neighbour, in the order they are tried.
struct Colour {
    bool minor;
    i32 step;
    i32 against;
    double share;  // of the mean weight, which the pitch must pass
    const char* name;
    const char* what;
};
constexpr Colour kColours[] = {
    {true, 9, 8, 0.5, "dorian colour", "a raised 6th"},
    {true, 1, 2, 0.5, "phrygian colour", "a flat 2nd"},
    {true, 11, 10, 0.4, "harmonic minor", "a leading tone"},
    {false, 10, 11, 0.5, "mixolydian colour", "a flat 7th"},
    {false, 6, 5, 0.5, "lydian colour", "a raised 4th"},
};

constexpr i64 kLongest = 1920;     // a note counts at most a half note
constexpr i64 kLastWindow = 480;   // the last bass: notes ending within this of the end

double pearson(const double* profile, const double* h, i32 tonic) {
    double mp = 0, mh = 0;
    for (i32 k = 0; k < 12; ++k) {
        mp += profile[k];
        mh += h[mod12(tonic + k)];
    }
    mp /= 12;
    mh /= 12;
    double sxy = 0, sxx = 0, syy = 0;
    for (i32 k = 0; k < 12; ++k) {
        double x = profile[k] - mp, y = h[mod12(tonic + k)] - mh;
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
    }
    if (sxx <= 0 || syy <= 0) return 0;
    return sxy / std::sqrt(sxx * syy);
}

// "F#" for pitch class 6 in the key: the note's name without its octave.
void className(i32 pitchClass, const RefKey& key, char* out, u32 size) {
    char name[8];
    pitchNameInKey(60 + mod12(pitchClass), key.fifths, key.minor != 0, name);
    u32 n = 0;
    while (name[n] && !(name[n] >= '0' && name[n] <= '9') && name[n] != '-' && n + 1 < size) {
        out[n] = name[n];
        ++n;
    }
    out[n] = 0;
}

}  // namespace

i32 fifthsOf(i32 tonic, bool minor) { return minor ? kMinorRelative[mod12(tonic + 3)] : kMajor[mod12(tonic)]; }

void referenceKey(const Document& doc, RefKey* out) {
    std::memset(out, 0, sizeof *out);
    double h[12] = {};
    i64 lastEnd = INT64_MIN;
    Array<Played> notes;
    notes.init(doc.alloc);
    // The latest end over all tracks first, then the lowest note ending near it:
    // the ends are kept per track so the second pass does not read the notes again.
    Array<Played> all;
    all.init(doc.alloc);
    for (u32 t = 0; t < doc.tracks.count; ++t) {
        if (!referencePlaysNotes(doc, t)) continue;
        playedNotes(doc, t, &notes);
        for (const Played& p : notes) {
            h[p.pitch % 12] += double(p.length < kLongest ? p.length : kLongest);
            i64 end = p.start + p.length;
            if (end > lastEnd) lastEnd = end;
        }
        // Only notes that could end within the last window matter later; keep
        // the ones that end late enough for what is known so far.
        for (const Played& p : notes)
            if (p.start + p.length >= lastEnd - kLastWindow) all.push(p);
    }
    i32 lastBass = -1;
    int lowest = 128;
    for (const Played& p : all)
        if (p.start + p.length >= lastEnd - kLastWindow && p.pitch < lowest) lowest = p.pitch;
    if (lowest < 128) lastBass = lowest % 12;
    all.release();
    notes.release();

    i32 lastMelody = -1;
    bool fromBass = false;
    char error[200];
    int melody = referenceMelodyTrack(doc, nullptr, &fromBass, error, sizeof error);
    if (melody >= 0) {
        Array<RefNote> line;
        line.init(doc.alloc);
        referenceLine(doc, unsigned(melody), fromBass, &line);
        if (line.count) lastMelody = line[line.count - 1].pitch % 12;
        line.release();
    }
    i32 signature = doc.keys.count ? doc.keys[0].fifths : 99;

    double bestScore = -9, secondScore = -9;
    double bestR = 0, secondR = 0;
    i32 bestTonic = 0, secondTonic = 0;
    bool bestMinor = false, secondMinor = false;
    bool haveBest = false, haveSecond = false;
    for (i32 tonic = 0; tonic < 12; ++tonic)
        for (int m = 0; m < 2; ++m) {
            bool minor = m == 1;
            double r = pearson(minor ? kMinorProfile : kMajorProfile, h, tonic);
            double score = r;
            if (tonic == lastBass) score += 0.08;
            if (tonic == lastMelody) score += 0.05;
            if (signature != 99 && signature == fifthsOf(tonic, minor)) score += 0.05;
            if (!haveBest || score > bestScore) {
                if (haveBest) {
                    secondScore = bestScore, secondR = bestR, secondTonic = bestTonic, secondMinor = bestMinor;
                    haveSecond = true;
                }
                bestScore = score, bestR = r, bestTonic = tonic, bestMinor = minor;
                haveBest = true;
            } else if (!haveSecond || score > secondScore) {
                secondScore = score, secondR = r, secondTonic = tonic, secondMinor = minor;
                haveSecond = true;
            }
        }
    out->tonic = bestTonic;
    out->minor = bestMinor;
    out->fit = bestR > 0 ? float(bestR) : 0.0f;
    out->fifths = fifthsOf(bestTonic, bestMinor);
    out->secondTonic = secondTonic;
    out->secondMinor = secondMinor;
    out->secondFit = secondR > 0 ? float(secondR) : 0.0f;

    double mean = 0;
    for (double v : h) mean += v;
    mean /= 12;
    if (mean <= 0) return;
    // The first colour of the key's mode whose pitch stands out, above a share
    // of the mean and clearly above its neighbour.
    auto at = [&](i32 k) { return h[mod12(bestTonic + k)]; };
    for (const Colour& c : kColours) {
        if (c.minor != bestMinor || !(at(c.step) > c.share * mean && at(c.step) > 1.3 * at(c.against))) continue;
        char name[8];
        className(bestTonic + c.step, *out, name, sizeof name);
        std::snprintf(out->colour, sizeof out->colour, "%s (%s, %s)", c.name, c.what, name);
        break;
    }
}

}  // namespace vx
