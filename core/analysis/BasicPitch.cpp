#include "core/analysis/BasicPitch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/analysis/Jobs.h"
#include "core/analysis/Resample.h"

namespace vx {

namespace {

constexpr double kModelRate = 22050.0;
constexpr u32 kWindow = 43844;
constexpr u32 kWindowStep = 36164;  // windows overlap by 7,680 samples
constexpr u32 kLead = 3840;         // the first window starts this far before the recording
constexpr u32 kWindowFrames = 172;
constexpr u32 kFirstKept = 15;      // of each window's frames, 15 to 156 are kept
constexpr u32 kKeptFrames = 142;
constexpr u32 kKeys = BasicPitch::kKeys;
constexpr u32 kBins = BasicPitch::kContourBins;
// A gap in a note shorter than this many frames is bridged.
constexpr u32 kTolerance = 11;

void appendFrames(Array<f32>& to, const float* from, u32 width) {
    to.append(from + kFirstKept * width, kKeptFrames * width);
}

}  // namespace

void BasicPitchActivations::init(Allocator* alloc) {
    notes.init(alloc);
    onsets.init(alloc);
    contours.init(alloc);
    frames = 0;
}

void BasicPitchActivations::destroy() {
    notes.release();
    onsets.release();
    contours.release();
    frames = 0;
}

double basicPitchFrameTime(unsigned i) {
    return double(i) * 256.0 / kModelRate - double(i / kWindowFrames) * 0.010326077097505668;
}

bool basicPitchActivations(Allocator* alloc, const float* stereo, u64 frames, double rate, BasicPitchActivations* out,
                           std::atomic<u32>* progress, const std::atomic<u32>* stop) {
    out->notes.clear();
    out->onsets.clear();
    out->contours.clear();
    out->frames = 0;
    alloc = orDefault(alloc);
    if (!stereo || !(rate >= 8000) || double(frames) < 0.2 * rate || !inferHas(BasicPitch::kModel)) return false;
    u64 n = resampledFrames(frames, rate, kModelRate);
    float* resampled = n ? allocItems<float>(alloc, 2 * n) : nullptr;
    if (!resampled) return false;
    if (!resampleStereo(stereo, frames, rate, resampled, kModelRate, stop)) {
        freeItems(alloc, resampled, 2 * n);
        return false;
    }
    u64 windows = (n + kWindow - kLead) / kWindowStep;  // (N + 40,003) / 36,164
    if (windows == 0) windows = 1;
    u64 valid = std::min<u64>(windows * kKeptFrames, u64(double(n) * 86.0 / kModelRate));
    u64 stored = windows * kKeptFrames;
    bool fits = stored * kBins < 0xFFFFFFFFull;
    float* input = fits ? allocItems<float>(alloc, kWindow) : nullptr;
    float* contourOut = allocItems<float>(alloc, kWindowFrames * kBins);
    float* noteOut = allocItems<float>(alloc, kWindowFrames * kKeys);
    float* onsetOut = allocItems<float>(alloc, kWindowFrames * kKeys);
    bool ok = input && contourOut && noteOut && onsetOut;
    if (ok) {
        out->notes.reserve(stored * kKeys);
        out->onsets.reserve(stored * kKeys);
        out->contours.reserve(stored * kBins);
    }
    for (u64 w = 0; ok && w < windows; ++w) {
        if (stop && stop->load(std::memory_order_relaxed) != 0) {
            ok = false;
            break;
        }
        float loudest = 0;
        for (u32 c = 0; c < kWindow; ++c) {
            i64 s = i64(w * kWindowStep + c) - i64(kLead);
            float x = s >= 0 && u64(s) < n ? (resampled[2 * s] + resampled[2 * s + 1]) * 0.5f : 0.0f;
            input[c] = x;
            loudest = std::max(loudest, std::fabs(x));
        }
        if (loudest < 0.0001f) {
            // Silence needs no model run.
            out->notes.pushZeroed(kKeptFrames * kKeys);
            out->onsets.pushZeroed(kKeptFrames * kKeys);
            out->contours.pushZeroed(kKeptFrames * kBins);
        } else {
            VXTensor in = {"input_2", input, 3, {1, kWindow, 1, 0, 0, 0}};
            VXTensor outs[3] = {{"Identity", contourOut, 3, {1, kWindowFrames, kBins, 0, 0, 0}},
                                {"Identity_1", noteOut, 3, {1, kWindowFrames, kKeys, 0, 0, 0}},
                                {"Identity_2", onsetOut, 3, {1, kWindowFrames, kKeys, 0, 0, 0}}};
            if (!infer(BasicPitch::kModel, &in, 1, outs, 3)) {
                ok = false;
                break;
            }
            appendFrames(out->notes, noteOut, kKeys);
            appendFrames(out->onsets, onsetOut, kKeys);
            appendFrames(out->contours, contourOut, kBins);
        }
        if (progress) progress->store(u32((w + 1) * 950 / windows), std::memory_order_relaxed);
    }
    freeItems(alloc, input, kWindow);
    freeItems(alloc, contourOut, kWindowFrames * kBins);
    freeItems(alloc, noteOut, kWindowFrames * kKeys);
    freeItems(alloc, onsetOut, kWindowFrames * kKeys);
    freeItems(alloc, resampled, 2 * n);
    if (ok && stop && stop->load(std::memory_order_relaxed) != 0) ok = false;
    if (!ok) {
        out->notes.clear();
        out->onsets.clear();
        out->contours.clear();
        return false;
    }
    out->frames = u32(valid);
    return true;
}

void Transcription::init(Allocator* alloc) {
    notes.init(alloc);
    bends.init(alloc);
}

void Transcription::destroy() {
    notes.release();
    bends.release();
}

namespace {

// A cell of the activations for the melodia pass's heap: the strongest first,
// the first in frame order, then key order, on ties.
struct Cell {
    double value;
    u64 at;
};

bool weaker(const Cell& a, const Cell& b) { return a.value < b.value || (a.value == b.value && a.at > b.at); }

void zeroKeyAndNeighbours(double* e, u64 frame, u32 key) {
    double* row = e + frame * kKeys;
    row[key] = 0;
    if (key + 1 < kKeys) row[key + 1] = 0;
    if (key > 0) row[key - 1] = 0;
}

float meanActivation(const float* notes, u32 key, u64 from, u64 to) {
    double sum = 0;
    for (u64 i = from; i < to; ++i) sum += notes[i * kKeys + key];
    return to > from ? float(sum / double(to - from)) : 0.0f;
}

// The note's frames, its pitch and its mean note activation, appended to `out`.
void addNote(const float* noteActivations, u64 from, u64 to, u32 key, Transcription* out) {
    TranscribedNote note = {};
    note.startFrame = u32(from);
    note.endFrame = u32(to);
    note.pitch = u8(21 + key);
    note.amplitude = meanActivation(noteActivations, key, from, to);
    out->notes.push(note);
}

// Working copies of the activations, 0 outside the options' pitch range; the
// passes below zero the note activations around each note they take.
void copyInRange(const float* noteActivations, const float* onsetActivations, u32 n, const TranscribeOptions& options,
                 double* e, double* o) {
    for (u64 i = 0; i < n; ++i)
        for (u32 p = 0; p < kKeys; ++p) {
            bool inRange = 21 + p >= options.minPitch && 21 + p <= options.maxPitch;
            e[i * kKeys + p] = inRange ? noteActivations[i * kKeys + p] : 0.0;
            o[i * kKeys + p] = inRange ? onsetActivations[i * kKeys + p] : 0.0;
        }
}

// Onsets inferred from the note activations: each rise over the two frames
// before, scaled so that the steepest matches the strongest onset, raises the
// onset activation where it is the larger.
void inferOnsets(const double* e, double* o, u32 n) {
    u64 cells = u64(n) * kKeys;
    double mostRise = 0, mostOnset = 0;
    for (u64 c = 0; c < cells; ++c) mostOnset = std::max(mostOnset, o[c]);
    for (u64 i = 2; i < n; ++i)
        for (u32 p = 0; p < kKeys; ++p) {
            double v = e[i * kKeys + p];
            double rise = std::max(0.0, std::min(v - e[(i - 1) * kKeys + p], v - e[(i - 2) * kKeys + p]));
            mostRise = std::max(mostRise, rise);
        }
    if (mostRise > 0) {
        // Rises are measured against the unchanged note activations, so
        // they are computed again while folding them in.
        for (u64 i = 2; i < n; ++i)
            for (u32 p = 0; p < kKeys; ++p) {
                double v = e[i * kKeys + p];
                double rise = std::max(0.0, std::min(v - e[(i - 1) * kKeys + p], v - e[(i - 2) * kKeys + p]));
                double& onset = o[i * kKeys + p];
                onset = std::max(onset, rise * mostOnset / mostRise);
            }
    }
}

// Onset notes, from the latest peak to the earliest: each onset peak above the
// threshold starts a note that lasts while the key stays active.
void takeOnsetNotes(const float* noteActivations, double* e, const double* o, u32 n, const TranscribeOptions& options,
                    Transcription* out) {
    for (u64 i = n - 2; i >= 1; --i) {
        for (u32 q = kKeys; q-- > 0;) {
            double v = o[i * kKeys + q];
            if (!(v > o[(i - 1) * kKeys + q] && v > o[(i + 1) * kKeys + q] && v >= options.onsetThreshold)) continue;
            u64 end = i + 1;
            u32 quiet = 0;
            while (end < n - 1 && quiet < kTolerance) {
                quiet = e[end * kKeys + q] < options.frameThreshold ? quiet + 1 : 0;
                ++end;
            }
            end -= quiet;
            if (end - i <= options.minFrames) continue;
            for (u64 f = i; f < end; ++f) zeroKeyAndNeighbours(e, f, q);
            addNote(noteActivations, i, end, q, out);
        }
    }
}

// The melodia pass: grow notes around the strongest activation left.
// Values only ever fall to 0, so a heap of the cells above the threshold,
// skipping those zeroed since, yields them strongest first without a
// search of every cell per note.
void takeMelodiaNotes(const float* noteActivations, double* e, u32 n, const TranscribeOptions& options,
                      Allocator* alloc, Transcription* out) {
    u64 cells = u64(n) * kKeys;
    Array<Cell> heap;
    heap.init(alloc);
    for (u64 c = 0; c < cells; ++c)
        if (e[c] > options.frameThreshold) heap.push(Cell{e[c], c});
    std::make_heap(heap.begin(), heap.end(), weaker);
    while (heap.count) {
        std::pop_heap(heap.begin(), heap.end(), weaker);
        Cell top = heap.pop();
        if (e[top.at] != top.value) continue;
        u64 m = top.at / kKeys;
        u32 key = u32(top.at % kKeys);
        e[top.at] = 0;
        u64 forward = m + 1;
        u32 quiet = 0;
        while (forward < n - 1 && quiet < kTolerance) {
            quiet = e[forward * kKeys + key] < options.frameThreshold ? quiet + 1 : 0;
            zeroKeyAndNeighbours(e, forward, key);
            ++forward;
        }
        i64 endFrame = i64(forward) - 1 - quiet;
        i64 back = i64(m) - 1;
        quiet = 0;
        while (back > 0 && quiet < kTolerance) {
            quiet = e[u64(back) * kKeys + key] < options.frameThreshold ? quiet + 1 : 0;
            zeroKeyAndNeighbours(e, u64(back), key);
            --back;
        }
        i64 startFrame = back + 1 + quiet;
        if (endFrame - startFrame <= i64(options.minFrames)) continue;
        addNote(noteActivations, u64(startFrame), u64(endFrame), key, out);
    }
    heap.release();
}

// Bends from the contour around each note's key (the strongest bin under a
// Gaussian centred on the key), one per frame, and the notes' times.
void addBendsAndTimes(const float* contours, u32 firstNote, Transcription* out) {
    double g[51];
    for (i32 j = 0; j <= 50; ++j) g[j] = std::exp(-double((j - 25) * (j - 25)) / 50.0);
    for (u32 k = firstNote; k < out->notes.count; ++k) {
        TranscribedNote& note = out->notes[k];
        note.firstBend = out->bends.count;
        note.bendCount = note.endFrame - note.startFrame;
        i32 centre = 3 * (i32(note.pitch) - 21);
        i32 lo = std::max(centre - 25, 0), hi = std::min(centre + 26, i32(kBins)) - 1;
        i32 shift = std::max(0, 25 - centre);
        for (u32 f = note.startFrame; f < note.endFrame; ++f) {
            const float* row = contours + u64(f) * kBins;
            i32 best = 0;
            double bestValue = -1;
            for (i32 bin = lo; bin <= hi; ++bin) {
                double value = row[bin] * g[shift + (bin - lo)];
                if (value > bestValue) {
                    bestValue = value;
                    best = bin - lo;
                }
            }
            out->bends.push(i8(std::clamp(best + shift - 25, -127, 127)));
        }
        note.start = basicPitchFrameTime(note.startFrame);
        note.end = basicPitchFrameTime(note.endFrame);
    }
}

}  // namespace

void notesFromActivations(const float* noteActivations, const float* onsetActivations, const float* contours, u32 n,
                          const TranscribeOptions& options, Allocator* alloc, Transcription* out) {
    if (n < 3) return;
    alloc = orDefault(alloc);
    u64 cells = u64(n) * kKeys;
    double* e = allocItems<double>(alloc, cells);
    double* o = allocItems<double>(alloc, cells);
    VX_ASSERT(e != nullptr);
    VX_ASSERT(o != nullptr);
    copyInRange(noteActivations, onsetActivations, n, options, e, o);
    u32 firstNote = out->notes.count;
    if (options.inferOnsets) inferOnsets(e, o, n);
    takeOnsetNotes(noteActivations, e, o, n, options, out);
    if (options.melodia) takeMelodiaNotes(noteActivations, e, n, options, alloc, out);
    addBendsAndTimes(contours, firstNote, out);
    freeItems(alloc, e, cells);
    freeItems(alloc, o, cells);
}

}  // namespace vx
