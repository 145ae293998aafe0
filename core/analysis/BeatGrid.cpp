#include "core/analysis/BeatGrid.h"

#include <cmath>

#include "core/analysis/Beats.h"

namespace vx {

namespace {

constexpr double kMults[] = {0.5, 1, 2, 3, 4};
constexpr double kDefaultSecondsPerBeat = 0.6;  // 100 beats a minute
constexpr u32 kMinTrackedBeats = 8;
constexpr u32 kMaxChordTimes = 4001;
constexpr double kMinInterval = 0.08;  // s: closer starts are one onset heard twice
constexpr double kPairSeconds = 8.0;   // s: pairs of starts compared when refining the period
constexpr double kPairSpread = 0.025;  // s: how far a start may stray from the grid
constexpr u32 kMaxPairs = 32;         // later starts a start is paired with, at most
constexpr int kRefineSteps = 40;       // 0.1 % steps each side of the period refined

// The largest of `base` + k · step (k any whole number) not above `limit`.
double largestStepNotAbove(double base, double step, double limit) {
    return base + step * std::floor((limit - base) / step);
}

}  // namespace

const char* beatSourceName(BeatSource source) {
    static const char* const kNames[] = {"said", "tracked", "from the notes"};
    return kNames[source];
}

double beatAt(const Grid& grid, double t) {
    const Array<f64>& times = grid.times;
    if (times.count == 0) return t / grid.secondsPerBeat;
    u32 last = times.count - 1;
    if (t <= times[0]) return (t - times[0]) / grid.secondsPerBeat;
    if (t >= times[last]) return last + (t - times[last]) / grid.secondsPerBeat;
    u32 lo = 0, hi = last;
    while (hi - lo > 1) {
        u32 mid = (lo + hi) / 2;
        if (t >= times[mid])
            lo = mid;
        else
            hi = mid;
    }
    return lo + (t - times[lo]) / (times[hi] - times[lo]);
}

namespace {

// The preference among tempos: log-normal around 105 beats a minute with a
// spread of 0.9 octave. Wide enough to choose between metrical levels (a
// tune in eighths has its beat at the quarter, not at 180 a minute), where a
// narrow bump only broke near ties.
double tempoPrior(double secondsPerBeat) {
    double octaves = std::log2(60 / secondsPerBeat / 105);
    return std::exp(-0.5 * octaves * octaves / 0.81);
}

// How well the starts of notes up to kPairSeconds (and kMaxPairs notes) apart fall on whole
// multiples of half the period: each pair counts by a Gaussian of its gap's
// distance from the nearest multiple. Pairs, not neighbours: an onset heard
// late shortens one interval and lengthens the next, which averages out over
// the pairs it is part of.
double pairFit(const Array<HeardNote>& notes, double period) {
    double half = period / 2, fit = 0;
    for (u32 j = 0; j < notes.count; ++j)
        for (u32 k = j + 1; k < notes.count && k <= j + kMaxPairs; ++k) {
            double gap = notes[k].start - notes[j].start;
            if (gap > kPairSeconds) break;
            if (!(gap > kMinInterval)) continue;
            double off = gap - half * std::floor(gap / half + 0.5);
            fit += std::exp(-0.5 * off * off / (kPairSpread * kPairSpread));
        }
    return fit;
}

// The period within ±4 % of `coarse` (in steps of 0.1 %, inside 0.3-1.2 s)
// that the pairs of starts fit best; `coarse` itself on ties. Neighbouring
// intervals place the metrical level; the pairs over several seconds place
// the period within it.
double refinedPeriod(const Array<HeardNote>& notes, double coarse) {
    double best = coarse, bestFit = pairFit(notes, coarse);
    for (int k = -kRefineSteps; k <= kRefineSteps; ++k) {
        double c = coarse * (1 + 0.001 * k);
        if (k == 0 || c < 0.3 || c > 1.2) continue;
        double fit = pairFit(notes, c);
        if (fit > bestFit) {
            best = c;
            bestFit = fit;
        }
    }
    return best;
}

}  // namespace

double periodFromOnsets(const Array<HeardNote>& notes) {
    double best = kDefaultSecondsPerBeat, bestScore = -1;
    for (double c = 0.3; c <= 1.2; c += 0.005) {
        double score = 0;
        for (u32 j = 1; j < notes.count; ++j) {
            double ioi = notes[j].start - notes[j - 1].start;
            if (!(ioi > kMinInterval)) continue;
            for (double m : kMults) {
                double x = ioi / (c * m);
                if (std::floor(x + 0.5) == 1) score += std::exp(-50 * (x - 1) * (x - 1)) * (m == 1 ? 1.0 : 0.6);
            }
        }
        double weighted = score * tempoPrior(c);
        if (weighted > bestScore) {
            best = c;
            bestScore = weighted;
        }
    }
    return bestScore > 0 ? refinedPeriod(notes, best) : best;
}

BeatSource findBeatGrid(const float* stereo, u64 frames, double rate, unsigned numerator, double saidTempo,
                        const Array<HeardNote>& notes, Grid* grid, u32* firstDownbeat) {
    grid->times.clear();
    grid->secondsPerBeat = kDefaultSecondsPerBeat;
    *firstDownbeat = 0;
    if (saidTempo > 0) {
        grid->secondsPerBeat = 60 / saidTempo;
        return kBeatSaid;
    }
    BeatTrack track = {};
    track.times.init(grid->times.alloc);
    track.downbeats.init(grid->times.alloc);
    track.text.init(grid->times.alloc);
    bool found = findBeats(grid->times.alloc, stereo, frames, 2, rate, numerator, &track);
    BeatSource source = kBeatFromNotes;
    if (found && track.times.count >= kMinTrackedBeats) {
        grid->secondsPerBeat = track.bpm > 0 ? 60 / track.bpm : kDefaultSecondsPerBeat;
        grid->times.append(track.times.items, track.times.count);
        for (u32 i = 0; i < track.downbeats.count; ++i)
            if (track.downbeats[i]) {
                *firstDownbeat = i;
                break;
            }
        source = kBeatTracked;
        if (notes.count) {
            u32 near = 0;
            for (const HeardNote& note : notes) {
                double b = beatAt(*grid, note.start);
                if (std::fabs(2 * b - std::floor(2 * b + 0.5)) < 0.18) ++near;
            }
            if (double(near) / notes.count < 0.6) {
                grid->times.clear();
                grid->secondsPerBeat = periodFromOnsets(notes);
                source = kBeatFromNotes;
                *firstDownbeat = 0;
            } else {
                // The tracked median gap is measured in 10 ms frames from a
                // few beats' onsets; the notes the grid was trusted on time
                // the same level more finely.
                grid->secondsPerBeat = refinedPeriod(notes, grid->secondsPerBeat);
            }
        }
    } else if (notes.count) {
        grid->secondsPerBeat = periodFromOnsets(notes);
    }
    track.destroy();
    return source;
}

void chordBeatTimes(const Grid& grid, double end, Array<f64>* out) {
    out->clear();
    const Array<f64>& times = grid.times;
    double first = std::floor(beatAt(grid, 0));
    i64 count = times.count;
    for (i64 j = i64(first); out->count < kMaxChordTimes; ++j) {
        double t;
        if (count == 0)
            t = double(j) * grid.secondsPerBeat;
        else if (j >= 0 && j < count - 1)
            t = times[u32(j)];
        else if (j < 0)
            t = times[0] + double(j) * grid.secondsPerBeat;
        else
            t = times[u32(count - 1)] + double(j - (count - 1)) * grid.secondsPerBeat;
        if (t < 0) continue;
        out->push(t);
        if (t > end) break;
    }
}

double barPhase(const Grid& grid, const Array<HeardNote>& notes, const Array<HeardChord>& chords, u32 firstDownbeat,
                unsigned numerator) {
    const Array<f64>& times = grid.times;
    double anchor = 0;
    if (notes.count)
        anchor = notes[0].start;
    else if (times.count)
        anchor = times[firstDownbeat < times.count ? firstDownbeat : 0];
    double b = beatAt(grid, anchor);
    double phase;
    if (firstDownbeat >= times.count || times[firstDownbeat] > anchor + 0.05)
        phase = std::floor(b + 0.25);
    else if (double(firstDownbeat) > b + 0.25)
        phase = firstDownbeat;
    else
        phase = largestStepNotAbove(firstDownbeat, numerator, b + 0.25);
    if (notes.count == 0 && chords.count >= 2) {
        u32 bestR = 0, bestCount = 0;
        for (u32 r = 0; r < numerator; ++r) {
            u32 hits = 0;
            for (u32 c = 1; c < chords.count; ++c) {
                i64 p = std::lround(beatAt(grid, chords[c].start));
                i64 m = i64(numerator);
                if (((p - r) % m + m) % m == 0) ++hits;
            }
            if (hits > bestCount) {
                bestCount = hits;
                bestR = r;
            }
        }
        double c0 = std::floor(beatAt(grid, chords[0].start) + 0.25);
        phase = largestStepNotAbove(bestR, numerator, c0);
    }
    return phase;
}

}  // namespace vx
