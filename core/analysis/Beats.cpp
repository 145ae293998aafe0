#include "core/analysis/Beats.h"

#include <algorithm>
#include <cmath>

#include "core/audio/dsp/Fft.h"
#include "core/base/Allocator.h"

namespace vx {

namespace {

constexpr u32 kBeatFft = 1024;
constexpr u32 kBands = 24;
constexpr u32 kLowBands = 6;  // up to about 160 Hz: kick drums and bass
constexpr double kBandLowHz = 40.0;
constexpr double kBandHighHz = 10000.0;
constexpr double kLnBandSpan = 5.521460917862246;  // ln(10,000 / 40)
constexpr u32 kMinLag = 25;                        // frames: 240 beats a minute
constexpr u32 kMaxLag = 150;                       // frames: 40 beats a minute
constexpr u32 kLags = kMaxLag - kMinLag + 1;
constexpr u32 kBlock = 600;      // frames in a tempo block (6 s)
constexpr u32 kBlockStep = 100;  // a block every second

// A float array of n zeros on the allocator, freed with its size.
struct Floats {
    Allocator* alloc;
    float* items;
    u64 count;

    bool init(Allocator* a, u64 n) {
        alloc = a;
        count = n;
        items = n ? allocItems<float>(a, n) : nullptr;
        if (n && !items) return false;
        for (u64 i = 0; i < n; ++i) items[i] = 0;
        return true;
    }
    void destroy() {
        freeItems(alloc, items, count);
        items = nullptr;
        count = 0;
    }
    float& operator[](u64 i) { return items[i]; }
};

double roundAway(double x) { return std::round(x); }

// Σ novelty[j] · novelty[j + lag] over j in [start, end) while j + lag < end.
double autocorrelation(const float* novelty, u64 start, u64 end, u64 lag) {
    double sum = 0;
    for (u64 j = start; j + lag < end; ++j) sum += double(novelty[j]) * novelty[j + lag];
    return sum;
}

// Everything the search needs, made at once so failure frees in one place.
struct Work {
    Fft fft;
    Floats buffer, onset, low, novelty, scores, blockPeriods, framePeriods, cumulative, links;
    Array<u32> back;
    void destroy() {
        fft.destroy();
        buffer.destroy();
        onset.destroy();
        low.destroy();
        novelty.destroy();
        scores.destroy();
        blockPeriods.destroy();
        framePeriods.destroy();
        cumulative.destroy();
        links.destroy();
        back.release();
    }
};

void onsetStrength(Work& w, const float* samples, u64 frames, unsigned channels, double rate, u64 n) {
    float window[kBeatFft];
    const double pi = 3.14159265358979323846;
    for (u32 q = 0; q < kBeatFft; ++q) window[q] = float(0.5 - 0.5 * std::cos(2 * pi * q / kBeatFft));
    i32 bandOf[kBeatFft / 2];
    for (u32 m = 0; m < kBeatFft / 2; ++m) {
        double f = m * rate / kBeatFft;
        bandOf[m] = f < kBandLowHz || f > kBandHighHz
                        ? -1
                        : i32(std::min(u32(std::log(f / kBandLowHz) / kLnBandSpan * kBands), kBands - 1));
    }
    double hop = rate / 100.0;
    double previous[kBands] = {};
    for (u64 p = 0; p < n; ++p) {
        i64 start = i64(double(p) * hop) - i64(kBeatFft / 2);
        float* re = w.buffer.items;
        for (u32 q = 0; q < kBeatFft; ++q) {
            i64 s = start + q;
            float x = 0;
            if (s >= 0 && u64(s) < frames) {
                const float* frame = samples + u64(s) * channels;
                x = channels == 1 ? frame[0] : (frame[0] + frame[1]) * 0.5f;
            }
            re[2 * q] = x * window[q];
            re[2 * q + 1] = 0;
        }
        w.fft.forward(re);
        double sums[kBands] = {};
        for (u32 m = 1; m < kBeatFft / 2; ++m) {
            if (bandOf[m] < 0) continue;
            double a = re[2 * m], b = re[2 * m + 1];
            sums[bandOf[m]] += std::sqrt(a * a + b * b);
        }
        for (u32 b = 0; b < kBands; ++b) {
            double v = std::log(100.0 * sums[b] + 1.0);
            if (p > 0) {
                double rise = v - previous[b];
                if (rise > 0) {
                    w.onset[p] += float(rise);
                    if (b < kLowBands) w.low[p] += float(rise);
                }
            }
            previous[b] = v;
        }
    }
}

// Novelty: onset strength above its local mean over a second, in units of
// its RMS. False when nothing stands out; else the first and last frames
// that do.
bool noveltyCurve(Work& w, u64 n, i64* firstOut, i64* lastOut) {
    double window = 0;
    u64 lo = 0, hi = 0;  // the sum covers frames [lo, hi)
    for (u64 p = 0; p < n; ++p) {
        u64 wantLo = p >= 50 ? p - 50 : 0, wantHi = std::min(p + 51, n);
        while (hi < wantHi) window += w.onset[hi++];
        while (lo < wantLo) window -= w.onset[lo++];
        double value = w.onset[p] - window / double(hi - lo);
        w.novelty[p] = value > 0 ? float(value) : 0.0f;
    }
    double squares = 0;
    for (u64 p = 0; p < n; ++p) squares += double(w.novelty[p]) * w.novelty[p];
    double rms = n ? std::sqrt(squares / double(n)) : 0;
    i64 first = -1, last = -1;
    if (rms > 1e-9) {
        for (u64 p = 0; p < n; ++p) {
            w.novelty[p] = float(w.novelty[p] / rms);
            if (w.novelty[p] > 1) {
                if (first < 0) first = i64(p);
                last = i64(p);
            }
        }
    }
    *firstOut = first;
    *lastOut = last;
    return first >= 0 && first < last;
}

// Tempo scores of each block, as log values against the block's best.
void tempoScores(Work& w, const float* novelty, u64 n, u64 blocks) {
    for (u64 s = 0; s < blocks; ++s) {
        u64 start = kBlockStep * s, end = std::min(start + kBlock, n), len = end - start;
        float* row = w.scores.items + s * kLags;
        float best = 0;
        for (u32 lag = kMinLag; lag <= kMaxLag; ++lag) {
            double score = autocorrelation(novelty, start, end, lag) / double(len);
            // The pulse at twice and at half the lag count alike: weighing the
            // half lag less favoured the faster of two metrical levels, so
            // that steady eighths (hi-hats, a tresillo's dotted eighths) won
            // over the quarter-note beat they subdivide.
            if (2 * lag < len) score += 0.5 * autocorrelation(novelty, start, end, 2 * lag) / double(len);
            if (lag % 2 == 0) score += 0.5 * autocorrelation(novelty, start, end, lag / 2) / double(len);
            double octaves = std::log2(lag / 50.0);
            double weight = std::exp(-0.5 * octaves * octaves / 0.81);
            float value = score > 0 ? float(weight * score) : 0.0f;
            row[lag - kMinLag] = value;
            best = std::max(best, value);
        }
        best = std::max(best, 1e-9f);
        for (u32 i = 0; i < kLags; ++i) row[i] = float(std::log(row[i] / best + 1e-4));
    }
}

// The tempo path over the blocks: each block's period, as a lag.
void tempoPath(Work& w, u64 blocks) {
    w.back.pushZeroed(u32(blocks * kLags));
    for (u64 b = 1; b < blocks; ++b) {
        const float* previous = w.scores.items + (b - 1) * kLags;
        float* row = w.scores.items + b * kLags;
        for (u32 i = 0; i < kLags; ++i) {
            double best = -1e30;
            u32 from = 0;
            for (u32 j = 0; j < kLags; ++j) {
                double jump = std::log(double(i + kMinLag) / double(j + kMinLag));
                double value = previous[j] - 60.0 * jump * jump;
                if (value > best) {
                    best = value;
                    from = j;
                }
            }
            row[i] = float(row[i] + best);
            w.back[u32(b * kLags + i)] = from;
        }
    }
    const float* lastRow = w.scores.items + (blocks - 1) * kLags;
    u32 state = 0;
    for (u32 i = 1; i < kLags; ++i)
        if (lastRow[i] > lastRow[state]) state = i;
    for (u64 b = blocks; b-- > 0;) {
        w.blockPeriods[b] = float(state + kMinLag);
        if (b > 0) state = w.back[u32(b * kLags + state)];
    }
}

// Parabolic refinement of each block's period, then each frame's period
// between its blocks'.
void refinePeriods(Work& w, const float* novelty, u64 n, u64 blocks) {
    for (u64 s = 0; s < blocks; ++s) {
        u32 period = u32(w.blockPeriods[s]);
        if (period < kMinLag + 1 || period > kMaxLag - 1) continue;
        u64 start = kBlockStep * s, end = std::min(start + kBlock, n);
        double len = double(end - start);
        double a = autocorrelation(novelty, start, end, period - 1) / len;
        double b = autocorrelation(novelty, start, end, period) / len;
        double c = autocorrelation(novelty, start, end, period + 1) / len;
        // As with a beat's peak, a parabola nearly flat puts its top far
        // outside the three lags it was fitted to (once at a seventh of the
        // shortest period, which let beats cross): beyond a lag away it is
        // not used.
        double den = a - 2 * b + c;
        double shift = den < 0 ? 0.5 * (a - c) / den : 0.0;
        if (std::fabs(shift) < 1) w.blockPeriods[s] = float(period + shift);
    }
    for (u64 p = 0; p < n; ++p) {
        double position = (double(p) - 300.0) / 100.0;
        float period;
        if (blocks == 1 || position <= 0) {
            period = w.blockPeriods[0];
        } else if (position >= double(blocks - 1)) {
            period = w.blockPeriods[blocks - 1];
        } else {
            u64 below = u64(position);
            double t = position - double(below);
            period = float(w.blockPeriods[below] * (1 - t) + w.blockPeriods[below + 1] * t);
        }
        w.framePeriods[p] = period;
    }
}

// The beat search: each frame's best predecessor half a period to two
// periods back, penalised by how far the gap strays from the period.
void beatSearch(Work& w, const float* novelty, u64 n) {
    for (u64 v = 0; v < n; ++v) {
        double period = w.framePeriods[v];
        i64 from = std::max(i64(v) - i64(roundAway(2 * period)), i64(0));
        i64 to = i64(v) - i64(roundAway(period / 2));
        double best = -1e300;
        i64 link = -1;
        for (i64 u = from; u <= to; ++u) {
            double stray = std::log(double(i64(v) - u) / period);
            double value = w.cumulative[u64(u)] - 100.0 * stray * stray;
            if (value > best) {
                best = value;
                link = u;
            }
        }
        if (link >= 0 && best > 0) {
            w.cumulative[v] = float(novelty[v] + best);
            w.links[v] = float(link);
        } else {
            w.cumulative[v] = novelty[v];
            w.links[v] = -1;
        }
    }
}

// The best chain of beats ending near the last strong frame, each beat
// moved onto its novelty peak, as times (s) with no downbeat yet.
void placeBeats(Work& w, Allocator* alloc, const float* novelty, u64 n, i64 first, i64 last, BeatTrack* track) {
    i64 reach = i64(w.framePeriods[u64(last)]);
    i64 end = last;
    for (i64 f = std::max(last - reach, i64(0)); f <= std::min(last + reach, i64(n) - 1); ++f)
        if (w.cumulative[u64(f)] > w.cumulative[u64(end)]) end = f;
    Array<u32> beatFrames;
    beatFrames.init(alloc);
    for (i64 f = end; f >= 0; f = i64(w.links[u64(f)])) beatFrames.push(u32(f));
    std::reverse(beatFrames.begin(), beatFrames.end());

    for (u32 beat : beatFrames) {
        double period = w.framePeriods[beat];
        if (double(first) > beat + period / 2 || double(beat) > double(last) + period / 2) continue;
        u64 c = beat;
        for (u64 f = beat >= 3 ? beat - 3 : 0; f <= std::min(u64(beat) + 3, n - 1); ++f)
            if (novelty[f] > novelty[c]) c = f;
        // The parabola through the peak and its neighbours. At the edge of
        // the search a neighbour may stand higher than the peak, and a
        // parabola nearly flat there puts its top anywhere, even seconds off
        // and before the beats around it: beyond a frame away it is not used.
        double position = double(c);
        if (c > 0 && c + 1 < n) {
            double den = double(novelty[c - 1]) - 2.0 * novelty[c] + novelty[c + 1];
            double shift = den < 0 ? 0.5 * (double(novelty[c - 1]) - novelty[c + 1]) / den : 0.0;
            if (std::fabs(shift) < 1) position = c + shift;
        }
        track->times.push(position / 100.0 + 0.004);
        track->downbeats.push(0);
    }
    beatFrames.release();
}

// Downbeats: the phase whose beats carry the most low-band onset strength.
void markDownbeats(Work& w, u64 n, unsigned beatsPerBar, BeatTrack* track) {
    u32 beats = track->times.count;
    if (beats >= beatsPerBar) {
        double bestSum = -1;
        u32 bestPhase = 0;
        for (u32 k = 0; k < beatsPerBar; ++k) {
            double sum = 0;
            for (u32 i = k; i < beats; i += beatsPerBar) {
                i64 f = i64(track->times[i] * 100 + 0.5);
                float lowMost = 0, allMost = 0;
                for (i64 g = std::max(f - 2, i64(0)); g <= std::min(f + 2, i64(n) - 1); ++g) {
                    lowMost = std::max(lowMost, w.low[u64(g)]);
                    allMost = std::max(allMost, w.onset[u64(g)]);
                }
                sum += lowMost + 0.25 * allMost;
            }
            if (sum > bestSum) {
                bestSum = sum;
                bestPhase = k;
            }
        }
        for (u32 i = bestPhase; i < beats; i += beatsPerBar) track->downbeats[i] = 1;
    }
}

// The tempo: the median gap between beats.
void medianTempo(Allocator* alloc, BeatTrack* track) {
    u32 beats = track->times.count;
    if (beats >= 2) {
        Array<f64> intervals;
        intervals.init(alloc);
        for (u32 i = 1; i < beats; ++i) intervals.push(track->times[i] - track->times[i - 1]);
        std::sort(intervals.begin(), intervals.end());
        track->bpm = 60.0 / intervals[intervals.count / 2];
        intervals.release();
    }
}

}  // namespace

bool findBeats(Allocator* alloc, const float* samples, u64 frames, unsigned channels, double rate,
               unsigned beatsPerBar, BeatTrack* track) {
    track->times.clear();
    track->downbeats.clear();
    track->bpm = 0;
    if (!samples || channels == 0 || !(rate >= 8000) || double(frames) < 4 * rate) return false;
    alloc = orDefault(alloc);
    if (beatsPerBar == 0) beatsPerBar = 4;
    double hop = rate / 100.0;
    u64 n = u64(double(frames) / hop);

    Work w = {};
    w.back.init(alloc);
    u64 blocks = n < kBlock + 1 ? 1 : (n - kBlock) / kBlockStep + 1;
    bool made = w.fft.init(alloc, kBeatFft) && w.buffer.init(alloc, 2 * kBeatFft) && w.onset.init(alloc, n) &&
                w.low.init(alloc, n) && w.novelty.init(alloc, n) && w.scores.init(alloc, blocks * kLags) &&
                w.blockPeriods.init(alloc, blocks) && w.framePeriods.init(alloc, n) &&
                w.cumulative.init(alloc, n) && w.links.init(alloc, n);
    if (!made) {
        w.destroy();
        return false;
    }
    onsetStrength(w, samples, frames, channels, rate, n);

    i64 first = -1, last = -1;
    if (!noveltyCurve(w, n, &first, &last)) {
        w.destroy();
        return false;
    }
    const float* novelty = w.novelty.items;
    tempoScores(w, novelty, n, blocks);
    tempoPath(w, blocks);
    refinePeriods(w, novelty, n, blocks);
    beatSearch(w, novelty, n);
    placeBeats(w, alloc, novelty, n, first, last, track);
    markDownbeats(w, n, beatsPerBar, track);
    medianTempo(alloc, track);
    w.destroy();
    return track->times.count >= 2;
}

}  // namespace vx
