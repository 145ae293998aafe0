/*
 * Turns a grid of key activations, one row a frame, into a list of timed chords. Each span between
 * two neighbouring times is folded into a profile of twelve pitch classes and scored against the
 * chord templates on every root and a no-chord state. A Viterbi pass then picks one state a span,
 * and equal neighbours merge into one chord. A second measure over the same spans tells what share
 * of them holds a steady tone. When only audio is at hand, an FFT pass builds activations in the
 * same frame-by-key layout, so its output can feed both. No state is kept between calls.
 */
#include "core/analysis/Chords.h"

#include <algorithm>
#include <cmath>

#include "core/analysis/BasicPitch.h"
#include "core/audio/dsp/Fft.h"

namespace vx {

// Triads weigh the fifth a little less than root and third, since the fifth is
// the strongest overtone of the root; added notes cost a small bias so that a
// plain triad wins when the extra note is not clearly there.
const ChordQuality kQualities[kQualityCount] = {
    {0x91, {1, 0, 0, 0, 1, 0, 0, 0.8f, 0, 0, 0, 0}, 0},             // major
    {0x89, {1, 0, 0, 1, 0, 0, 0, 0.8f, 0, 0, 0, 0}, 0},             // minor
    {0x491, {1, 0, 0, 0, 1, 0, 0, 0.8f, 0, 0, 0.8f, 0}, -0.04f},    // dominant seventh
    {0x891, {1, 0, 0, 0, 1, 0, 0, 0.8f, 0, 0, 0, 0.8f}, -0.05f},    // major seventh
    {0x489, {1, 0, 0, 1, 0, 0, 0, 0.8f, 0, 0, 0.8f, 0}, -0.04f},    // minor seventh
    {0xA1, {1, 0, 0, 0, 0, 1, 0, 0.8f, 0, 0, 0, 0}, -0.06f},        // suspended fourth
    {0x85, {1, 0, 1, 0, 0, 0, 0, 0.8f, 0, 0, 0, 0}, -0.07f},        // suspended second
    {0x49, {1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}, -0.07f},           // diminished
    {0x81, {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, -0.05f},           // power chord
};

namespace {

// State q * 12 + r is quality q on root r, so s / 12 and s % 12 take it apart again; no-chord
// comes last. The back pointers are stored as u8, so there can be at most 256 states.
constexpr u32 kStates = kNoChord + 1;
constexpr u32 kActivationKeys = BasicPitch::kKeys;
constexpr u32 kBassKeyLimit = 43;  // bass notes lie below E4 (MIDI 64)
// A tone: a key from C2 (MIDI 36) up held at this activation through at least
// half a span. Drum hits and noise light keys for a moment, or a different
// key each frame.
constexpr u32 kTonalLowKey = 15;
constexpr float kTonalLevel = 0.3f;

// What one span sounds like, by pitch class with C at 0. The chroma ends up at unit length, or all
// zero when no key reached 0.1; the bass keeps raw sums, and energy is the activation a frame, so
// it does not grow with the span's length.
struct SpanProfile {
    float chroma[12];
    float bass[12];
    float energy;
    u32 strong;
};

// The first frame whose time is at or after t, searched from an estimate.
u32 firstFrameFrom(double t, u32 frames) {
    // The factor need only be close to the real frame rate: the loops below walk back and then
    // forward to the exact frame. That relies on frame times rising with the index.
    double guess = std::max(86.0 * t, 0.0);
    u32 l = guess < frames ? u32(guess) : frames;
    while (l > 0 && basicPitchFrameTime(l - 1) >= t) --l;
    while (l < frames && basicPitchFrameTime(l) < t) ++l;
    return l;
}

// The frames of the span from s to e: f0 up to f1, at least one.
void spanFrames(u32 frames, double s, double e, u32* first, u32* end) {
    u32 f0 = firstFrameFrom(s, frames);
    u32 f1 = f0;
    while (f1 < frames && basicPitchFrameTime(f1) < e) ++f1;
    // A span shorter than a frame, or one past the last frame, would come out empty. It takes the
    // nearest frame at hand instead, so callers can divide by the frame count; frames must be
    // above 0 here.
    if (f1 == f0) {
        f0 = std::min(f0, frames - 1);
        f1 = f0 + 1;
    }
    *first = f0;
    *end = f1;
}

SpanProfile profileOf(const float* activations, u32 frames, double s, double e) {
    SpanProfile profile = {};
    u32 f0 = 0, f1 = 0;
    spanFrames(frames, s, e, &f0, &f1);
    for (u32 l = f0; l < f1; ++l) {
        const float* row = activations + u64(l) * kActivationKeys;
        bool bassFound = false;
        for (u32 p = 0; p < kActivationKeys; ++p) {
            float v = row[p];
            if (v >= 0.1f) {
                // Key 0 is MIDI 21, an A, so adding 21 puts C at 0: key 15 gives 36 % 12 = 0. Only
                // the part above 0.1 counts, so a key at the threshold adds nothing rather than a
                // sudden step.
                profile.chroma[(p + 21) % 12] += v - 0.1f;
                profile.energy += v;
            }
            // Keys are read upwards, so the first at 0.3 or more is the frame's lowest clear note.
            // The flag is set even if that note is too high to be bass; otherwise the frame would
            // go on looking for one.
            if (!bassFound && v >= 0.3f) {
                bassFound = true;
                if (p < kBassKeyLimit) profile.bass[(p + 21) % 12] += v;
            }
        }
    }
    profile.energy /= float(f1 - f0);
    float most = 0;
    double squares = 0;
    for (float c : profile.chroma) {
        most = std::max(most, c);
        squares += double(c) * c;
    }
    // Counts the pitch classes with at least a quarter of the strongest one's weight. A single
    // note gives 1, which the no-chord score below treats as too few for a chord.
    if (most > 0)
        for (float c : profile.chroma)
            if (c >= 0.25f * most) ++profile.strong;
    if (squares > 0) {
        float scale = float(1.0 / std::sqrt(squares));
        for (float& c : profile.chroma) c *= scale;
    }
    return profile;
}

void scoreSpan(const SpanProfile& profile, const HearChordsOptions& options, float* scores) {
    float bassSum = 0;
    for (float b : profile.bass) bassSum += b;
    for (u32 q = 0; q < kQualityCount; ++q) {
        const ChordQuality& quality = kQualities[q];
        double norm = 0;
        for (float t : quality.templateWeights) norm += double(t) * t;
        norm = std::sqrt(norm);
        for (u32 r = 0; r < 12; ++r) {
            double sum = 0;
            // Both vectors are brought to unit length, so this is their cosine. For equal C, E and
            // G, C major gets 2.8 / (1.732 · 1.625) = 0.995, while C dominant seventh gets 0.893
            // less its 0.04 bias, 0.853, so the triad wins.
            for (u32 i = 0; i < 12; ++i) sum += double(quality.templateWeights[i]) * profile.chroma[(r + i) % 12];
            // The root's share of the span's bass, 0 to 1, favours the reading whose root lies
            // lowest among chords with much the same notes.
            double bass = bassSum > 0 ? profile.bass[r] / bassSum : 0.0;
            scores[q * 12 + r] = float(sum / norm + quality.bias + options.bassWeight * bass);
        }
    }
    // No template is compared here: near silence and a lone pitch class get high fixed scores, and
    // otherwise 0.45 is the floor a chord must beat.
    scores[kNoChord] = profile.energy < options.quiet ? 2.0f : profile.strong < 2 ? 1.0f : 0.45f;
}

}  // namespace

// The caller gives spans + 1 ascending times, as span k runs from times[k] to times[k + 1]. With
// no spans or no frames the list is left empty.
void chordsFromActivations(const float* activations, u32 frames, const double* times, u32 spans,
                           const HearChordsOptions& options, Allocator* alloc, Array<HeardChord>* out) {
    out->clear();
    if (spans == 0 || frames == 0) return;
    alloc = orDefault(alloc);
    u64 cells = u64(spans) * kStates;
    float* scores = allocItems<float>(alloc, cells);
    u8* from = allocItems<u8>(alloc, cells);
    SpanProfile* profiles = allocItems<SpanProfile>(alloc, spans);
    VX_ASSERT(scores != nullptr);
    VX_ASSERT(from != nullptr);
    VX_ASSERT(profiles != nullptr);
    for (u32 k = 0; k < spans; ++k) {
        profiles[k] = profileOf(activations, frames, times[k], times[k + 1]);
        scoreSpan(profiles[k], options, scores + u64(k) * kStates);
    }

    // Viterbi over the spans: staying is free, changing costs switchCost.
    double total[kStates], next[kStates];
    for (u32 s = 0; s < kStates; ++s) {
        total[s] = scores[s];
        from[s] = u8(s);
    }
    // A change costs the same whatever the target, so the best previous state is the only one
    // worth changing from, and each span takes time linear in the states. With totals of 1.9 for
    // the best and 1.6 for s and a cost of 0.2, s is entered from the best at 1.7; a tie stays.
    for (u32 k = 1; k < spans; ++k) {
        u32 best = 0;
        for (u32 s = 1; s < kStates; ++s)
            if (total[s] > total[best]) best = s;
        const float* row = scores + u64(k) * kStates;
        for (u32 s = 0; s < kStates; ++s) {
            double stay = total[s], change = total[best] - options.switchCost;
            bool changes = change > stay;
            next[s] = (changes ? change : stay) + row[s];
            from[u64(k) * kStates + s] = u8(changes ? best : s);
        }
        std::copy(next, next + kStates, total);
    }
    u32* path = allocItems<u32>(alloc, spans);
    VX_ASSERT(path != nullptr);
    u32 state = 0;
    for (u32 s = 1; s < kStates; ++s)
        if (total[s] > total[state]) state = s;
    // Each back pointer names the state of the span before, so the path is read from the end. Span
    // 0 points to itself, which makes its last read harmless.
    for (u32 k = spans; k-- > 0;) {
        path[k] = state;
        state = from[u64(k) * kStates + state];
    }

    // Runs of one state become one chord.
    for (u32 k = 0; k < spans;) {
        u32 s = path[k], end = k;
        while (end < spans && path[end] == s) ++end;
        // Confidence is the mean lead over the best rival, full at 0.2: a mean lead of 0.1 gives
        // 0.5. Chords on the same root are not rivals, so doubt between C and C7 does not lower
        // it. The lead can be negative where the path held on through a span another state scored
        // better, hence the clamp.
        double margin = 0;
        for (u32 j = k; j < end; ++j) {
            const float* row = scores + u64(j) * kStates;
            float rival = -1e30f;
            for (u32 t = 0; t < kStates; ++t) {
                if (t == s) continue;
                if (s != kNoChord && t != kNoChord && t % 12 == s % 12) continue;
                rival = std::max(rival, row[t]);
            }
            margin += double(row[s]) - rival;
        }
        HeardChord chord = {};
        chord.start = times[k];
        chord.end = times[end];
        chord.confidence = float(std::clamp(margin / double(end - k) / 0.2, 0.0, 1.0));
        if (s != kNoChord) {
            chord.root = s % 12;
            chord.intervals = kQualities[s / 12].intervals;
            float bass[12] = {};
            float sum = 0;
            for (u32 j = k; j < end; ++j)
                for (u32 c = 0; c < 12; ++c) {
                    bass[c] += profiles[j].bass[c];
                    sum += profiles[j].bass[c];
                }
            u32 top = 0;
            for (u32 c = 1; c < 12; ++c)
                if (bass[c] > bass[top]) top = c;
            // Adding 12 first keeps the unsigned difference from wrapping: root 9 with bass 0
            // gives 3, the minor third. Another bass than the root is reported only if it is a
            // chord tone and has at least half of the run's bass weight.
            u32 interval = (top + 12 - chord.root) % 12;
            bool bassTone = sum > 0 && bass[top] >= 0.5f * sum && (chord.intervals >> interval & 1);
            chord.bass = bassTone ? top : chord.root;
        }
        out->push(chord);
        k = end;
    }
    freeItems(alloc, path, spans);
    freeItems(alloc, profiles, spans);
    freeItems(alloc, from, cells);
    freeItems(alloc, scores, cells);
}

float tonalShare(const float* activations, u32 frames, const double* times, u32 spans) {
    if (spans == 0 || frames == 0) return 0;
    u32 tonal = 0;
    u32 held[kActivationKeys];
    for (u32 k = 0; k < spans; ++k) {
        u32 f0 = 0, f1 = 0;
        spanFrames(frames, times[k], times[k + 1], &f0, &f1);
        std::fill(held, held + kActivationKeys, 0u);
        for (u32 l = f0; l < f1; ++l) {
            const float* row = activations + u64(l) * kActivationKeys;
            for (u32 p = kTonalLowKey; p < kActivationKeys; ++p) held[p] += row[p] >= kTonalLevel;
        }
        u32 longest = *std::max_element(held, held + kActivationKeys);
        // The frames a key is held need not be adjacent. A span of 43 frames needs one key in at
        // least 22 of them; several keys that share the time do not add up.
        tonal += 2 * longest >= f1 - f0 && longest > 0;
    }
    return float(tonal) / float(spans);
}

bool spectralActivations(Allocator* alloc, const float* mono, u64 count, Array<f32>* out, u32* frames,
                         const std::atomic<u32>* stop, std::atomic<u32>* progress) {
    constexpr u32 kSize = 4096;
    constexpr double kRate = 22050.0;
    constexpr u32 kOvertones[4] = {12, 19, 24, 28};  // octave, twelfth, two octaves, major 17th
    constexpr float kShare[4] = {0.5f, 0.35f, 0.25f, 0.2f};
    alloc = orDefault(alloc);
    out->clear();
    *frames = 0;
    double seconds = double(count) / kRate;
    u32 total = 0;
    while (basicPitchFrameTime(total) < seconds) ++total;

    // Zeroed because the failure path destroys it even when a buffer was refused and init never
    // ran.
    Fft fft = {};
    float* buffer = allocItems<float>(alloc, 2 * kSize);
    float* window = allocItems<float>(alloc, kSize);
    if (!buffer || !window || !fft.init(alloc, kSize)) {
        fft.destroy();
        freeItems(alloc, buffer, 2 * kSize);
        freeItems(alloc, window, kSize);
        return false;
    }
    const double pi = 3.14159265358979323846;
    for (u32 i = 0; i < kSize; ++i) window[i] = float(0.5 - 0.5 * std::cos(2 * pi * i / (kSize - 1)));
    u32 lo[kActivationKeys], hi[kActivationKeys];
    for (u32 p = 0; p < kActivationKeys; ++p) {
        double f = 440.0 * std::pow(2.0, (double(p) - 48.0) / 12.0);
        // A key covers a quarter tone each side, rounded outwards to whole bins of about 5.4 Hz:
        // A4 takes bins 79 to 85. The lowest keys are narrower than a bin, so neighbours there
        // share bins.
        lo[p] = u32(std::floor(f * std::pow(2.0, -1.0 / 24) * kSize / kRate));
        hi[p] = std::min(u32(std::ceil(f * std::pow(2.0, 1.0 / 24) * kSize / kRate)), kSize / 2 - 1);
    }
    out->pushZeroed(u32(u64(total) * kActivationKeys));
    Array<f32> levels;
    levels.init(alloc);
    float loudest = 0;
    u32 analysed = 0;
    // One spectrum serves four frames, so the level at index a belongs to frames 4a to 4a + 3.
    for (u32 l = 0; l < total; l += 4) {
        if (l % 256 == 0) {
            // A stop still returns true with the full frame count, and the frames not reached stay
            // zero. Callers that pass a stop flag must look at it themselves.
            if (stop && stop->load(std::memory_order_relaxed) != 0) break;
            if (progress) progress->store(600 + u32(300ull * l / total), std::memory_order_relaxed);
        }
        i64 centre = i64(basicPitchFrameTime(l) * kRate);
        double squares = 0;
        for (u32 i = 0; i < kSize; ++i) {
            i64 s = centre - i64(kSize / 2) + i;
            float x = s >= 0 && u64(s) < count ? mono[s] : 0.0f;
            squares += double(x) * x;
            buffer[2 * i] = x * window[i];
            buffer[2 * i + 1] = 0;
        }
        fft.forward(buffer);
        float magnitude[kActivationKeys];
        for (u32 p = 0; p < kActivationKeys; ++p) {
            double sum = 0;
            for (u32 b = lo[p]; b <= hi[p]; ++b) sum += double(buffer[2 * b]) * buffer[2 * b] + double(buffer[2 * b + 1]) * buffer[2 * b + 1];
            magnitude[p] = hi[p] < lo[p] ? 0.0f : float(std::sqrt(sum));
        }
        float level = float(std::sqrt(squares / kSize));
        levels.push(level);
        loudest = std::max(loudest, level);
        // Keys that are not a local peak are mostly the skirt of a neighbour.
        float peaks[kActivationKeys];
        for (u32 p = 0; p < kActivationKeys; ++p) {
            float left = p > 0 ? magnitude[p - 1] : 0.0f, right = p + 1 < kActivationKeys ? magnitude[p + 1] : 0.0f;
            peaks[p] = left > magnitude[p] || right > magnitude[p] ? magnitude[p] * 0.2f : magnitude[p];
        }
        // Runs upwards so that a key is cut by the notes below before its own overtones are taken
        // off. A key at 1.0 cuts its octave from 0.6 to 0.1, which then takes only 0.05 from the
        // octave above.
        for (u32 p = 0; p < kActivationKeys; ++p)
            for (u32 o = 0; o < 4; ++o) {
                u32 q = p + kOvertones[o];
                if (q < kActivationKeys) peaks[q] = std::max(0.0f, peaks[q] - peaks[p] * kShare[o]);
            }
        float peak = 0;
        for (float m : peaks) peak = std::max(peak, m);
        for (u32 f = l; f < l + 4 && f < total; ++f)
            for (u32 p = 0; p < kActivationKeys; ++p) (*out)[f * kActivationKeys + p] = peak > 0 ? peaks[p] / peak : 0.0f;
        ++analysed;
    }
    // Quiet frames carry little of the harmony: weight by loudness.
    for (u32 a = 0; a < analysed; ++a) {
        // Needs a second pass, since the loudest level is known only after the first. The square
        // root is gentle on softer playing: a quarter of the loudest level keeps half its
        // activation, while 5 % or less is silenced.
        float rel = loudest > 0 ? levels[a] / loudest : 0.0f;
        float gain = rel > 0.05f ? std::sqrt(rel) : 0.0f;
        u32 l = a * 4;
        for (u32 f = l; f < l + 4 && f < total; ++f)
            for (u32 p = 0; p < kActivationKeys; ++p) (*out)[f * kActivationKeys + p] *= gain;
    }
    levels.release();
    fft.destroy();
    freeItems(alloc, buffer, 2 * kSize);
    freeItems(alloc, window, kSize);
    *frames = total;
    return true;
}

}  // namespace vx
