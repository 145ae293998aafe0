#include "core/audio/dsp/Stretcher.h"

#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Fft.h"
#include "core/audio/dsp/Noise.h"
#include "core/base/Allocator.h"

namespace vx {

namespace {

constexpr int kChannels = 2;
constexpr u32 kSeed = 31413;
// A frame is computed in four stages spread over one interval: the current
// analysis, the analysis one interval earlier, the per-bin phase work, and the
// inverse transform with the synthesis window.
constexpr int kStages = 4;
constexpr double kMinRate = 0.01;
constexpr double kMaxRate = 100.0;
constexpr double kMaxSemitones = 60.0;
constexpr double kMinSampleRate = 1000.0;
constexpr double kMaxSampleRate = 768000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

u32 powerOfTwoAtLeast(u64 n) {
    u32 p = 1;
    while (p < n) p <<= 1;
    return p;
}

double clampRate(double rate) {
    if (std::isnan(rate)) return 1.0;
    return rate < kMinRate ? kMinRate : rate > kMaxRate ? kMaxRate : rate;
}

// Into [-pi, pi).
double wrapPhase(double p) { return p - kTwoPi * std::floor((p + kPi) / kTwoPi); }

}  // namespace

struct Stretcher {
    Allocator* alloc;
    Fft fft;
    int block;     // analysis and synthesis window length
    int interval;  // output frames between frames
    u32 size;      // transform points (a power of two >= block)
    u32 bins;      // size/2 + 1
    u32 ringSize;  // input history per channel (a power of two)
    u32 accSize;   // output accumulator per channel (a power of two)
    int history;   // block + interval: what one frame reads

    float* memory;
    u64 floats;
    double* phases;  // [kChannels][bins]: synthesis phase per output bin, then bins of scratch

    float* ring[kChannels];
    float* snap[kChannels];      // the history a pending frame reads
    float* window;               // Hann, block long
    float* synthesis;            // Hann times the overlap-add and transform scale
    float* now;                  // 2·size: packed spectrum of the latest block
    float* prev;                 // 2·size: packed spectrum one interval earlier
    float* magnitude[kChannels]; // per input bin
    float* advance[kChannels];   // per input bin: phase advance over one interval
    float* analysis[kChannels];  // per input bin: measured phase
    float* outMagnitude[kChannels];  // per output bin, after the transposition
    float* frame[kChannels];     // the finished frame, block long
    float* acc[kChannels];       // overlap-add of the frames still being output

    u64 head;      // input frames written since creation (ring position)
    u64 filled;    // input frames of the ring that hold real input
    u64 readPos;   // output frames read since creation (accumulator position)
    int since;     // output frames since the last interval boundary
    int stage;     // stages of the pending frame done
    bool pending;  // a frame is being computed
    bool fresh;    // the next frame takes its phases from the analysis
    u32 random;  // seeded noise state for the starting phases
    double transpose;
    float multiplier;
};

namespace {

void clearSignal(Stretcher* s) {
    for (int c = 0; c < kChannels; ++c) std::memset(s->acc[c], 0, sizeof(float) * s->accSize);
    s->filled = 0;
    s->since = 0;
    s->stage = 0;
    s->pending = false;
    s->fresh = true;
    // Bins no partial has reached yet start from seeded random phases, the
    // same after every reset and on both sides (equal sides stay equal).
    s->random = kSeed;
    for (u32 j = 0; j < s->bins; ++j) {
        double phase = double(noiseStep(&s->random)) * kPi;
        for (int c = 0; c < kChannels; ++c) s->phases[u64(c) * s->bins + j] = phase;
    }
}

void push(Stretcher* s, const float* left, const float* right, u64 from, u64 to) {
    if (to <= from) return;
    if (to - from > s->ringSize) {
        s->head += (to - from) - s->ringSize;
        from = to - s->ringSize;
    }
    u32 mask = s->ringSize - 1;
    for (u64 j = from; j < to; ++j) {
        u32 at = u32(s->head & mask);
        s->ring[0][at] = left ? left[j] : 0.0f;
        s->ring[1][at] = right ? right[j] : 0.0f;
        ++s->head;
    }
    s->filled += to - from;
    if (s->filled > s->ringSize) s->filled = s->ringSize;
}

// Copies the `history` input frames that end `back` frames before the newest
// one; frames never written read as silence.
void snapshot(Stretcher* s, u64 back) {
    u32 mask = s->ringSize - 1;
    u64 span = u64(s->history);
    for (u64 t = 0; t < span; ++t) {
        u64 age = back + span - t;  // 1 is the newest frame
        bool real = age <= s->filled;
        u32 at = u32((s->head - age) & mask);
        for (int c = 0; c < kChannels; ++c) s->snap[c][t] = real ? s->ring[c][at] : 0.0f;
    }
}

// The zero-phase place of window sample t: the window's centre at point 0.
inline u32 centred(const Stretcher* s, int t) {
    int half = s->block / 2;
    return t >= half ? u32(t - half) : u32(int(s->size) + t - half);
}

// Both channels' windowed block starting at `start` in the snapshot, packed
// as left + i·right, transformed.
void analyse(Stretcher* s, float* data, int start) {
    std::memset(data, 0, sizeof(float) * 2 * s->size);
    for (int t = 0; t < s->block; ++t) {
        u32 at = centred(s, t);
        data[2 * at] = s->snap[0][start + t] * s->window[t];
        data[2 * at + 1] = s->snap[1][start + t] * s->window[t];
    }
    s->fft.forward(data);
}

// Per bin: magnitudes, measured phases and true frequencies of both channels,
// then the output spectrum (bins remapped by the frequency multiplier) packed
// into `now` for the inverse transform.
void binWork(Stretcher* s) {
    u32 n = s->size;
    double hop = double(s->interval);
    for (u32 k = 0; k < s->bins; ++k) {
        u32 mirror = (n - k) & (n - 1);
        const float* specs[2] = {s->now, s->prev};
        float re[2][kChannels], im[2][kChannels];
        for (int which = 0; which < 2; ++which) {
            const float* z = specs[which];
            float ar = z[2 * k], ai = z[2 * k + 1];
            float br = z[2 * mirror], bi = -z[2 * mirror + 1];
            re[which][0] = (ar + br) * 0.5f;
            im[which][0] = (ai + bi) * 0.5f;
            re[which][1] = (ai - bi) * 0.5f;
            im[which][1] = (br - ar) * 0.5f;
        }
        double expected = kTwoPi * double(k) * hop / double(n);
        for (int c = 0; c < kChannels; ++c) {
            float mag = std::sqrt(re[0][c] * re[0][c] + im[0][c] * im[0][c]);
            double phase = plainAtan2(double(im[0][c]), double(re[0][c]));
            double before = plainAtan2(double(im[1][c]), double(re[1][c]));
            double step = expected + wrapPhase(phase - before - expected);
            bool finite = std::isfinite(mag) && std::isfinite(step);
            s->magnitude[c][k] = finite ? mag : 0.0f;
            s->advance[c][k] = finite ? float(step) : float(expected);
            s->analysis[c][k] = finite ? float(phase) : 0.0f;
        }
    }

    // Phase locking with transposition: the spectrum is cut into peak
    // regions (a local maximum and the bins down to the lowest bin on either
    // side). Each region moves as a whole by the whole number of bins that
    // takes its peak to peak x multiplier, so a partial keeps the shape of its
    // analysis. The peak's output phase advances by its measured frequency
    // times the multiplier; the other bins of the region keep their measured
    // phase relative to the peak, so frames stay aligned to their windows.
    float f = s->multiplier;
    double* next = s->phases + u64(kChannels) * s->bins;
    for (int c = 0; c < kChannels; ++c) {
        const float* mag = s->magnitude[c];
        const float* measured = s->analysis[c];
        float* outMag = s->outMagnitude[c];
        double* phase = s->phases + u64(c) * s->bins;
        for (u32 j = 0; j < s->bins; ++j) {
            outMag[j] = 0.0f;
            next[j] = phase[j];
        }
        u32 lo = 0;
        while (lo < s->bins) {
            u32 peak = lo;
            while (peak + 1 < s->bins && mag[peak + 1] >= mag[peak]) ++peak;
            u32 hi = peak + 1;
            while (hi < s->bins && mag[hi] < mag[hi - 1]) ++hi;
            i64 target = f == 1.0f ? i64(peak) : i64(std::llround(double(peak) * double(f)));
            i64 shift = target - i64(peak);
            if (target < i64(s->bins) && mag[peak] > 0.0f) {
                double anchor;
                if (s->fresh)
                    anchor = double(measured[peak]);
                else
                    anchor = wrapPhase(phase[target] + double(s->advance[c][peak]) * double(f));
                for (u32 k = lo; k < hi; ++k) {
                    i64 j = i64(k) + shift;
                    if (j < 0 || j >= i64(s->bins) || mag[k] <= outMag[j]) continue;
                    outMag[j] = mag[k];
                    next[j] = k == peak ? anchor : wrapPhase(anchor + double(measured[k]) - double(measured[peak]));
                }
            }
            lo = hi;
        }
        for (u32 j = 0; j < s->bins; ++j) phase[j] = next[j];
    }

    float* w = s->now;
    std::memset(w, 0, sizeof(float) * 2 * n);
    for (u32 j = 0; j < s->bins; ++j) {
        float y[kChannels][2];
        for (int c = 0; c < kChannels; ++c) {
            float mag = s->outMagnitude[c][j];
            double phase = s->phases[u64(c) * s->bins + j];
            y[c][0] = mag * float(plainCosine(phase));
            y[c][1] = mag * float(plainSine(phase));
        }
        if (j == 0 || j == n / 2) {
            y[0][1] = 0.0f;
            y[1][1] = 0.0f;
        }
        // left + i·right, both spectra Hermitian.
        w[2 * j] = y[0][0] - y[1][1];
        w[2 * j + 1] = y[0][1] + y[1][0];
        if (j != 0 && j != n / 2) {
            u32 m = n - j;
            w[2 * m] = y[0][0] + y[1][1];
            w[2 * m + 1] = y[1][0] - y[0][1];
        }
    }
    s->fresh = false;
}

void synthesise(Stretcher* s) {
    s->fft.inverse(s->now);
    for (int t = 0; t < s->block; ++t) {
        u32 at = centred(s, t);
        s->frame[0][t] = s->now[2 * at] * s->synthesis[t];
        s->frame[1][t] = s->now[2 * at + 1] * s->synthesis[t];
    }
}

void runStage(Stretcher* s) {
    switch (s->stage) {
        case 0: analyse(s, s->now, s->interval); break;
        case 1: analyse(s, s->prev, 0); break;
        case 2: binWork(s); break;
        default: synthesise(s); break;
    }
    ++s->stage;
}

// Adds the finished frame to the output, its first `skip` frames already past.
void overlapAdd(Stretcher* s, int skip) {
    u32 mask = s->accSize - 1;
    for (int c = 0; c < kChannels; ++c)
        for (int t = skip; t < s->block; ++t) s->acc[c][u32((s->readPos + u64(t - skip)) & mask)] += s->frame[c][t];
}

void seekOver(Stretcher* s, const float* left, const float* right, int frames, double rate) {
    clearSignal(s);
    if (frames > 0) push(s, left, right, 0, u64(frames));
    rate = clampRate(rate);
    // The frames of the last intervals before now, as they would have been
    // computed had the input played at this rate, so output starts at once.
    int count = (s->block + s->interval - 1) / s->interval;
    for (int k = count; k >= 1; --k) {
        u64 back = u64(std::llround(double(k) * double(s->interval) * rate));
        if (back >= s->filled) continue;  // nothing of the input reaches it
        snapshot(s, back);
        for (s->stage = 0; s->stage < kStages;) runStage(s);
        overlapAdd(s, (k - 1) * s->interval);
    }
    s->stage = 0;
    s->since = 0;
    s->pending = false;
}

}  // namespace

Stretcher* createStretcher(double rate, Allocator* alloc) {
    if (!std::isfinite(rate) || rate < kMinSampleRate || rate > kMaxSampleRate) return nullptr;
    alloc = orDefault(alloc);
    float r = float(rate);
    Stretcher* s = allocItems<Stretcher>(alloc, 1);
    if (!s) return nullptr;
    std::memset(static_cast<void*>(s), 0, sizeof(Stretcher));
    s->alloc = alloc;
    s->block = int(0.12 * double(r));
    s->interval = int(0.03 * double(r));
    s->history = s->block + s->interval;
    s->size = powerOfTwoAtLeast(u64(s->block));
    s->bins = s->size / 2 + 1;
    // Seeking at up to 4x reaches back this far for its first frame.
    int count = (s->block + s->interval - 1) / s->interval;
    s->ringSize = powerOfTwoAtLeast(u64(count) * u64(s->interval) * 4 + u64(s->history));
    s->accSize = powerOfTwoAtLeast(u64(s->block) + u64(s->interval));
    s->multiplier = 1.0f;

    auto round4 = [](u64 n) { return (n + 3) & ~u64(3); };
    u64 block = round4(u64(s->block)), history = round4(u64(s->history)), bins = round4(s->bins);
    s->floats = kChannels * (u64(s->ringSize) + history + 4 * bins + block + s->accSize) + 2 * block + 4 * u64(s->size);
    s->memory = static_cast<float*>(allocBytes(alloc, s->floats * sizeof(float), 16));
    s->phases = allocItems<double>(alloc, u64(kChannels + 1) * s->bins);
    bool fftReady = s->fft.init(alloc, s->size);
    if (!s->memory || !s->phases || !fftReady) {
        destroyStretcher(s);
        return nullptr;
    }
    std::memset(s->memory, 0, s->floats * sizeof(float));
    std::memset(s->phases, 0, sizeof(double) * (kChannels + 1) * s->bins);
    float* p = s->memory;
    auto take = [&p](u64 n) {
        float* at = p;
        p += n;
        return at;
    };
    for (int c = 0; c < kChannels; ++c) {
        s->ring[c] = take(s->ringSize);
        s->snap[c] = take(history);
        s->magnitude[c] = take(bins);
        s->advance[c] = take(bins);
        s->analysis[c] = take(bins);
        s->outMagnitude[c] = take(bins);
        s->frame[c] = take(block);
        s->acc[c] = take(s->accSize);
    }
    s->window = take(block);
    s->synthesis = take(block);
    s->now = take(2 * u64(s->size));
    s->prev = take(2 * u64(s->size));

    double sumSquares = 0;
    for (int t = 0; t < s->block; ++t) {
        double w = 0.5 - 0.5 * plainCosine(kTwoPi * double(t) / double(s->block));
        s->window[t] = float(w);
        sumSquares += w * w;
    }
    // Overlap-add of window² every interval sums to sumSquares / interval;
    // the inverse transform multiplies by size.
    double scale = double(s->interval) / (sumSquares * double(s->size));
    for (int t = 0; t < s->block; ++t) s->synthesis[t] = float(double(s->window[t]) * scale);
    clearSignal(s);

    // Warm-up on silence through every path the audio thread takes.
    int n = stretcherStartLength(s, 4.0);
    if (stretcherSeekLength(s) > n) n = stretcherSeekLength(s);
    float* silence = allocItems<float>(alloc, 4 * u64(n));
    if (!silence) {
        destroyStretcher(s);
        return nullptr;
    }
    std::memset(silence, 0, sizeof(float) * 4 * u64(n));
    float* inLeft = silence;
    float* inRight = silence + n;
    float* outLeft = silence + 2 * n;
    float* outRight = silence + 3 * n;
    stretcherSeek(s, inLeft, inRight, stretcherSeekLength(s), 1.0);
    stretcherStart(s, inLeft, inRight, n);
    stretcherProcess(s, inLeft, inRight, n, outLeft, outRight, n);
    stretcherReset(s);
    freeItems(alloc, silence, 4 * u64(n));
    return s;
}

void destroyStretcher(Stretcher* s) {
    if (!s) return;
    Allocator* alloc = s->alloc;
    s->fft.destroy();
    freeItems(alloc, s->phases, u64(kChannels + 1) * s->bins);
    if (s->memory) freeBytes(alloc, s->memory, s->floats * sizeof(float));
    freeItems(alloc, s, 1);
}

void stretcherSeek(Stretcher* s, const float* left, const float* right, int frames, double rate) {
    seekOver(s, left, right, frames, rate);
}

void stretcherStart(Stretcher* s, const float* left, const float* right, int frames) {
    double rate = (double(frames) - double(stretcherInputLatency(s))) / double(stretcherOutputLatency(s));
    seekOver(s, left, right, frames, rate);
}

void stretcherProcess(Stretcher* s, const float* inLeft, const float* inRight, int inFrames, float* outLeft,
                      float* outRight, int outFrames) {
    u64 in = inFrames > 0 ? u64(inFrames) : 0;
    u64 out = outFrames > 0 ? u64(outFrames) : 0;
    u64 used = 0;
    u32 mask = s->accSize - 1;
    for (u64 i = 0; i < out;) {
        if (s->since == 0) {
            if (s->pending) {
                while (s->stage < kStages) runStage(s);
                overlapAdd(s, 0);
            }
            // The input that belongs before this output frame.
            u64 target = in * i / out;
            push(s, inLeft, inRight, used, target);
            used = target;
            snapshot(s, 0);
            s->stage = 0;
            s->pending = true;
        }
        while (s->stage < kStages && s->since >= s->stage * s->interval / kStages) runStage(s);
        int until = s->interval;
        if (s->stage < kStages) until = s->stage * s->interval / kStages;
        u64 count = u64(until - s->since);
        if (count > out - i) count = out - i;
        for (u64 j = 0; j < count; ++j) {
            u32 at = u32((s->readPos + j) & mask);
            outLeft[i + j] = s->acc[0][at];
            outRight[i + j] = s->acc[1][at];
            s->acc[0][at] = 0.0f;
            s->acc[1][at] = 0.0f;
        }
        s->readPos += count;
        s->since += int(count);
        i += count;
        if (s->since >= s->interval) s->since = 0;
    }
    push(s, inLeft, inRight, used, in);
}

int stretcherStartLength(const Stretcher* s, double rate) {
    float r = float(clampRate(rate));
    return int(float(stretcherInputLatency(s)) + float(stretcherOutputLatency(s)) * r);
}

int stretcherSeekLength(const Stretcher* s) { return s->block + s->interval; }
int stretcherInputLatency(const Stretcher* s) { return s->block / 2; }
int stretcherOutputLatency(const Stretcher* s) { return s->block - s->block / 2 + s->interval; }
int stretcherBlock(const Stretcher* s) { return s->block; }
int stretcherInterval(const Stretcher* s) { return s->interval; }

void stretcherSetTranspose(Stretcher* s, double semitones) {
    if (std::isnan(semitones)) semitones = 0.0;
    if (semitones < -kMaxSemitones) semitones = -kMaxSemitones;
    if (semitones > kMaxSemitones) semitones = kMaxSemitones;
    if (semitones == s->transpose) return;
    s->transpose = semitones;
    s->multiplier = plainExp2(float(semitones) / 12.0f);
}

float stretcherFrequencyMultiplier(const Stretcher* s) { return s->multiplier; }

void stretcherReset(Stretcher* s) { clearSignal(s); }

}  // namespace vx
