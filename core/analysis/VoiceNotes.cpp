#include "core/analysis/VoiceNotes.h"

#include <algorithm>
#include <cmath>

#include "core/analysis/PitchDetector.h"

namespace vx {

namespace {

// A sung range, E2 to a little above C6.
constexpr float kVoiceLowHz = 75.0f;
constexpr float kVoiceHighHz = 1100.0f;
// Quiet breathy passages still carry a pitch well under the detector's
// default silence level.
constexpr float kVoiceSilence = 0.0005f;
constexpr float kClearPitch = 0.75f;
constexpr float kGateFloor = 0.0008f;
// A repeated note: the level falls to kDip of its peak, then swells by
// kSwell; the dip's floor is the frames within kFloorBand of its lowest. A
// dip to kShallowDip that swells by kShallowSwell leaves the note unsure.
constexpr float kDip = 0.5f;
constexpr float kSwell = 1.4f;
constexpr float kFloorBand = 1.1f;
// Where a legato note at a new pitch speaks: the first frame within
// kSpeakBand of the dip before it.
constexpr float kSpeakBand = 1.25f;
// A new breath or bow ends the note before it: the level falls into the dip
// by at least kSharpFall over kFallFrames somewhere on the way down, or rises
// out of it by kSharpRise over as many frames. A wind instrument's tremolo
// sags into its dips and out of them more slowly; such a dip is no onset, and
// the note is left unsure (the shallow-dip rule below marks it).
constexpr u32 kFallFrames = 4;
constexpr float kSharpFall = 1.45f;
constexpr float kSharpRise = 1.9f;
// A wind player's tremolo dips the level at a steady 3.3 to 7 Hz, and late
// in a long note its dips deepen and sharpen like a new breath's. A dip that
// comes that soon after one the note held through, is not much deeper (at
// least kDeepening of its depth) and rises out as it fell is the tremolo's
// next.
constexpr u32 kTremoloShortest = 14;  // frames
constexpr u32 kTremoloLongest = 30;
constexpr float kDeepening = 0.6f;
// A dip below this share of the peak fell into silence: no note speaks in it.
constexpr float kSoundingDip = 0.1f;
constexpr float kShallowDip = 0.7f;
constexpr float kShallowSwell = 1.18f;
// A ghost of two overlapping notes lasts less than this; its neighbours touch
// it within kTouching.
constexpr double kGhostSeconds = 0.13;
constexpr double kTouching = 0.03;
constexpr double kSliverSeconds = 0.1;
// How much earlier than its pitch a legato note may have started.
constexpr double kLateSpeech = 0.1;

float medianOf(float* values, u32 count) {
    std::sort(values, values + count);
    return values[count / 2];
}

// The median of the few (at most five) values around one frame, sorted in
// place by insertion: the same order std::sort gives, at a size the compiler
// can see.
float medianOfFew(float (&values)[5], u32 count) {
    for (u32 i = 1; i < count && i < 5; ++i)
        for (u32 j = i; j > 0 && values[j] < values[j - 1]; --j) std::swap(values[j], values[j - 1]);
    return values[count / 2];
}

// While a legato note's release still sounds under the next note's attack,
// the two together repeat at their common period: a short note a harmonic
// interval (an octave, a twelfth, two octaves...) below both neighbours, with
// no gap on either side. It is heard as the start of the note after it, as is
// a sliver of the note before.
bool isGhostBetween(const HeardNote& before, const HeardNote& ghost, const HeardNote& after) {
    static const u8 kBelowHarmonic[] = {12, 19, 24, 28, 31, 34, 36};
    auto harmonicBelow = [](u8 low, u8 high) {
        if (high <= low) return false;
        for (u8 interval : kBelowHarmonic)
            if (high - low == interval) return true;
        return false;
    };
    bool touching = ghost.start <= before.end + kTouching && after.start <= ghost.end + kTouching;
    double seconds = ghost.end - ghost.start;
    if (!touching || seconds >= kGhostSeconds) return false;
    if (harmonicBelow(ghost.pitch, before.pitch) && harmonicBelow(ghost.pitch, after.pitch)) return true;
    // A dip that parts a note from the next one at another pitch leaves the
    // old pitch sounding a moment longer: a sliver of the note before.
    return seconds < kSliverSeconds && ghost.pitch == before.pitch && ghost.pitch != after.pitch;
}

// Folds those ghosts, from `first` on, into the notes after them.
void mergeOverlapGhosts(Array<HeardNote>* notes, u32 first) {
    u32 kept = first;
    for (u32 j = first; j < notes->count; ++j) {
        HeardNote note = (*notes)[j];
        if (kept > first && j + 1 < notes->count && isGhostBetween((*notes)[kept - 1], note, (*notes)[j + 1])) {
            (*notes)[j + 1].start = note.start;
            continue;
        }
        (*notes)[kept++] = note;
    }
    notes->count = kept;
}

}  // namespace

float trackVoice(const float* mono, u64 count, Array<PitchFrame>* frames, std::atomic<u32>* progress,
                 const std::atomic<u32>* stop) {
    frames->clear();
    PitchDetector* detector = allocItems<PitchDetector>(frames->alloc, 1);
    VX_ASSERT(detector != nullptr);
    detector->init(kVoiceLowHz, kVoiceHighHz);
    detector->silence = kVoiceSilence;
    u64 total = count > kVoiceWindow ? (count - kVoiceWindow) / kVoiceHop : 0;
    frames->reserve(total);
    for (u64 j = 0; j < total; ++j) {
        if ((j & 255) == 0) {
            if (stop && stop->load(std::memory_order_relaxed) != 0) break;
            if (progress) progress->store(u32(20 + 280 * j / total), std::memory_order_relaxed);
        }
        PitchEstimate e = detector->estimate(mono + kVoiceHop * j, kVoiceWindow, kVoiceRate);
        PitchFrame f = {e.hz > 0 ? midiOfHz(e.hz, 440.0f) : 0.0f, e.clarity, e.level};
        frames->push(f);
    }
    freeItems(frames->alloc, detector, 1);

    u32 n = frames->count;
    float gate = 0;
    if (n) {
        float* levels = allocItems<float>(frames->alloc, n);
        VX_ASSERT(levels != nullptr);
        for (u32 j = 0; j < n; ++j) levels[j] = (*frames)[j].rms;
        std::sort(levels, levels + n);
        gate = std::max(levels[u32(n * 0.9)] * 0.1f, kGateFloor);
        freeItems(frames->alloc, levels, n);
    }
    u32 loud = 0, pitched = 0;
    for (PitchFrame& f : *frames) {
        bool isLoud = f.rms >= gate;
        if (isLoud) ++loud;
        if (isLoud && f.pitch > 0 && f.clarity >= kClearPitch)
            ++pitched;
        else
            f.pitch = 0;
    }
    return loud ? float(pitched) / float(loud) : 0.0f;
}

namespace {

// Tuning: the median deviation of the voiced frames from the nearest
// semitone, taken off every voiced frame; returned in semitones.
float retune(Array<PitchFrame>& frames) {
    float offset = 0;
    Array<float> deviations;
    deviations.init(frames.alloc);
    for (const PitchFrame& f : frames)
        if (f.pitch > 0) deviations.push(f.pitch - std::floor(f.pitch + 0.5f));
    if (deviations.count) offset = medianOf(deviations.items, deviations.count);
    deviations.release();
    for (PitchFrame& f : frames)
        if (f.pitch > 0) f.pitch -= offset;
    return offset;
}

// A five-frame median of the voiced pitches around each voiced frame (0 where
// a frame is unvoiced), one value a frame into `smooth`.
void smoothPitches(const Array<PitchFrame>& frames, Array<float>* smooth) {
    u32 n = frames.count;
    smooth->pushZeroed(n);
    for (u32 l = 0; l < n; ++l) {
        if (frames[l].pitch == 0) continue;
        float around[5];
        u32 got = 0;
        for (u32 k = l >= 2 ? l - 2 : 0; k <= l + 2 && k < n; ++k)
            if (frames[k].pitch > 0) around[got++] = frames[k].pitch;
        (*smooth)[l] = medianOfFew(around, got);
    }
}

// A note from its frames' smoothed pitches, its mean clarity and mean
// deviation from the semitone (in semitones); unsure where either is poor,
// the note is short, or a shallow swell inside it may have been a repeat.
HeardNote heardNote(const Array<float>& pitches, double start, double end, double clarity, double deviation,
                    bool doubted) {
    float median = medianOf(pitches.items, pitches.count);
    float rounded = std::floor(median + 0.5f);
    HeardNote note;
    note.start = start;
    note.end = end;
    note.pitch = u8(std::clamp(rounded, 0.0f, 127.0f));
    note.confidence = float(clarity);
    double deviationCents = deviation * 100;
    note.unsure = note.confidence < 0.85f || deviationCents > 45 || end - start < 0.12 || doubted;
    return note;
}

// One note's frames from its first pitched frame i: where it ends, what it
// holds, and the level's dip before whatever comes next.
struct NoteScan {
    float reference;
    u32 last, count;
    double claritySum, deviationSum;
    float peak, trough;
    u32 troughAt, peakAt;
    float fallToTrough;
    u32 doubtAt;   // the first frame of a swell too shallow to split at
    u32 changeAt;  // the first frame of the next pitch, or of a short silence
    u32 dipUntil;  // the last frame the dip before the next note may lie in
};

// The scan of one note, a frame at a time.
struct NoteScanner {
    const Array<PitchFrame>& frames;
    const Array<float>& smooth;
    Array<float>& pitches;
    const u32 n, i;
    NoteScan s;
    float level;
    u32 gap = 0, off = 0;
    // The steepest fall since the peak: the level's ratio over kFallFrames.
    float steepest = 1;
    // The last dip the note held through and its depth (share of the peak).
    u32 heldDipAt;
    float heldDepth = 1;

    NoteScanner(const Array<PitchFrame>& framesIn, const Array<float>& smoothIn, u32 first, Array<float>& pitchesIn)
        : frames(framesIn), smooth(smoothIn), pitches(pitchesIn), n(framesIn.count), i(first) {
        // The loudest frame so far and the quietest since it: a bowed or
        // hummed note played again at the same pitch shows no gap and no
        // sharp attack, only a swell out of a dip. fallToTrough is the
        // steepest fall as it stood when the trough was reached.
        float rms = frames[i].rms;
        s = {std::floor(smooth[i] + 0.5f), i, 0, 0, 0, rms, rms, i, i, 1, n, n, n};
        level = rms;
        heldDipAt = n;
    }

    void followLevel(u32 k) {
        float rms = frames[k].rms;
        if (rms > s.peak) {
            s.peak = s.trough = rms;
            s.troughAt = s.peakAt = k;
            steepest = s.fallToTrough = 1;
            return;
        }
        if (k >= s.peakAt + kFallFrames && rms > 0) steepest = std::max(steepest, frames[k - kFallFrames].rms / rms);
        if (rms < s.trough) {
            s.trough = rms;
            s.troughAt = k;
            s.fallToTrough = steepest;
        }
    }

    // A fresh attack after a decay starts a new note, also right after a
    // bridged gap (the frames of the gap belong to neither).
    bool freshAttack(u32 k) const {
        return k > i + 8 && frames[k].rms > 2.2f * level && i + 4 < n && 0.5f * frames[i + 4].rms > level;
    }

    // Whether the dip at troughAt is the next of a tremolo. A tremolo swings
    // the level up as it swung it down, while a new breath or bow builds its
    // tone more slowly than the old one fell away: the rise over kFallFrames
    // is at least the square root of the fall's ratio.
    bool tremolo() const {
        if (heldDipAt == n || !(s.trough > 0)) return false;
        u32 since = s.troughAt - heldDipAt;
        float rise = s.troughAt + kFallFrames < n ? frames[s.troughAt + kFallFrames].rms / s.trough : 1.0f;
        return since >= kTremoloShortest && since <= kTremoloLongest && s.trough >= kDeepening * heldDepth * s.peak &&
               rise * rise >= s.fallToTrough;
    }

    // Where a note played again out of a dip starts, or 0 when frame k shows
    // none. `held`: the least of frames k, k + 2 and k + 4.
    u32 swellOnset(float held) const {
        bool dipped = s.trough <= kDip * s.peak && s.troughAt > i + 4;
        // An onset falls sharply into its dip or rises sharply out of it (a
        // struck note's decay is slow, its next attack is not).
        bool sharp = s.fallToTrough >= kSharpFall ||
                     (s.troughAt + kFallFrames < n && frames[s.troughAt + kFallFrames].rms >= kSharpRise * s.trough);
        if (!dipped || !sharp || held < kSwell * s.trough || tremolo()) return 0;
        // The new note starts where the fall first reached the dip's floor
        // (a new bow or breath may swell briefly and sag again before it
        // speaks), after the level last stood high above the dip: an earlier
        // dip of a tremolo as low as this one is no part of it.
        u32 onset = s.troughAt;
        while (onset > s.peakAt + 1 && frames[onset - 1].rms * kDip < s.trough) --onset;
        while (onset < s.troughAt && frames[onset].rms > kFloorBand * s.trough) ++onset;
        return onset > i + 8 ? onset : 0;
    }

    // The frames from `onset` to k were counted with this note and go back
    // to the next.
    void giveBack(u32 onset, u32 k) {
        for (u32 j = onset; j < k; ++j) {
            if (smooth[j] <= 0) continue;
            --pitches.count;
            s.claritySum -= frames[j].clarity;
            s.deviationSum -= std::fabs(frames[j].pitch - s.reference);
            --s.count;
        }
        s.last = onset - 1;
    }

    // A dip the note holds through: a tremolo's, or a repeat too smooth to
    // tell. Once it has swelled out as far as a repeat would, the next dip is
    // measured from there. A dip within kTremoloLongest of the note's start
    // is its attack settling, not yet a tremolo.
    void heldThrough(u32 k, float held) {
        if (s.doubtAt == n) s.doubtAt = k;
        if (held < kSwell * s.trough || s.troughAt < i + kTremoloLongest || !(s.peak > 0)) return;
        heldDipAt = s.troughAt;
        heldDepth = s.trough / s.peak;
        s.peak = s.trough = frames[k].rms;
        s.peakAt = s.troughAt = k;
        s.fallToTrough = steepest = 1;
    }

    void followFloor(u32 k) {
        if (k < i + 4)
            level = frames[k].rms;
        else
            level = frames[k].rms < level ? frames[k].rms : level + 0.02f * (frames[k].rms - level);
    }

    void add(u32 k) {
        pitches.push(smooth[k]);
        s.claritySum += frames[k].clarity;
        s.deviationSum += std::fabs(frames[k].pitch - s.reference);
        ++s.count;
        s.last = k;
    }

    // Frame k: false where the note ended before it.
    bool step(u32 k) {
        if (k > i) followLevel(k);
        if (smooth[k] <= 0) {
            if (gap == 2) {
                s.changeAt = s.last;  // a dip that fell into the silence is no onset
                s.dipUntil = k;
                return false;
            }
            ++gap;
            return true;
        }
        if (freshAttack(k)) {
            s.last = k - 1 - gap;
            return false;
        }
        // A swell that lasts: the frames two and four on are as loud again.
        float held = k + 4 < n ? std::min({frames[k].rms, frames[k + 2].rms, frames[k + 4].rms}) : 0.0f;
        if (u32 onset = swellOnset(held)) {
            giveBack(onset, k);
            return false;
        }
        // A shallower dip and swell may be a repeat played too smoothly to
        // tell apart.
        if (s.trough <= kShallowDip * s.peak && held >= kShallowSwell * s.trough && s.troughAt > i + 4)
            heldThrough(k, held);
        followFloor(k);
        gap = 0;
        if (std::fabs(smooth[k] - s.reference) > 0.6f) {
            if (++off == 5) {
                s.last = k - 5;
                s.changeAt = s.dipUntil = k - 4;
                return false;
            }
        } else {
            off = 0;
        }
        add(k);
        return true;
    }
};

NoteScan scanNote(const Array<PitchFrame>& frames, const Array<float>& smooth, u32 i, Array<float>& pitches) {
    NoteScanner scanner(frames, smooth, i, pitches);
    for (u32 k = i; k < frames.count && scanner.step(k); ++k) {
    }
    return scanner.s;
}

}  // namespace

float voiceNotes(Array<PitchFrame>* framesIn, Array<HeardNote>* notes) {
    Array<PitchFrame>& frames = *framesIn;
    Allocator* alloc = frames.alloc;
    u32 n = frames.count;

    float offset = retune(frames);
    Array<float> smooth;
    smooth.init(alloc);
    smoothPitches(frames, &smooth);

    // Segmentation into notes.
    Array<float> pitches;
    pitches.init(alloc);
    const u32 firstNote = notes->count;
    const double hopSeconds = kVoiceHop / kVoiceRate;
    const double halfWindow = (kVoiceWindow / 2) / kVoiceRate;
    u32 i = 0;
    double nextSpoke = -1;  // where the next note started speaking, if before its pitch
    float spokeFrom = -1;   // the pitch of the note before
    while (i < n) {
        if (smooth[i] <= 0) {
            ++i;
            continue;
        }
        pitches.clear();
        auto [reference, last, count, claritySum, deviationSum, peak, trough, troughAt, peakAt, fallToTrough, doubtAt,
              changeAt, dipUntil] = scanNote(frames, smooth, i, pitches);
        u32 end = std::max(last, i);
        double startSeconds = i * hopSeconds;
        double endSeconds = (end + 1) * hopSeconds + halfWindow;
        // A bowed or blown note that follows legato speaks its pitch only
        // after its attack, over the release of the note before: where the
        // level dipped just before the pitch changed (or a moment's silence
        // came), a note at another pitch right after starts at the dip. A leap
        // may leave the dip unpitched, or pitched at random for a few frames
        // too short to be a note: the next note heard still starts there.
        double spoke = nextSpoke;
        nextSpoke = -1;
        // A bow or breath changing notes across a leap: a sharp fall into a
        // dip that stays well above silence, and a slow swell out of it (a
        // struck note's attack is found by its pitch at once).
        bool bowed = fallToTrough >= kSharpFall && trough >= kSoundingDip * peak && troughAt + kFallFrames < n &&
                     frames[troughAt + kFallFrames].rms < kSharpRise * trough;
        if (changeAt < n && troughAt > i + 4 && troughAt <= (bowed ? dipUntil : changeAt) && trough <= kShallowDip * peak) {
            u32 onset = peakAt + 1;
            while (onset < troughAt && frames[onset].rms > kSpeakBand * trough) ++onset;
            if (onset > i + 8) nextSpoke = onset * hopSeconds;
        }
        i = end + 1;
        if (count == 0 || endSeconds - startSeconds < 0.07) {
            if (nextSpoke < 0) nextSpoke = spoke;
            continue;
        }
        if (spoke >= 0 && reference != spokeFrom && spoke < startSeconds && startSeconds - spoke <= kLateSpeech)
            startSeconds = spoke;
        spokeFrom = reference;
        notes->push(heardNote(pitches, startSeconds, endSeconds, claritySum / count, deviationSum / count,
                              doubtAt <= end));
    }
    pitches.release();
    smooth.release();
    mergeOverlapGhosts(notes, firstNote);
    return offset * 100.0f;
}

}  // namespace vx
