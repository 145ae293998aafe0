/*
 * Turns a note's technique flags into changed length, velocity and pitch, and reads or edits the
 * time-value curves that bend or automate it. The span functions work in place on fixed arrays of
 * at most 16 bend points, so each edit builds its result in a local copy first. The remaining
 * functions map a track to its instrument slot, its channel and its role as a duck key. Nothing
 * here keeps state between calls.
 */
#include "core/audio/engine/NoteShaping.h"

#include <algorithm>

#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/EntityRules.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

constexpr i64 kLetRingTicks = 7680;
constexpr i64 kEighthTicks = 480;

// The harmonic position stored in bits 26-30 of the technique bits; 0 is 12.
u32 harmonicPosition(u32 flags) {
    u32 position = (flags >> 26) & 31u;
    return position ? position : 12;
}

}  // namespace

void shapeByArticulation(Span* span, u32 flags, int fret, u8 pitch, u8 velocity, i64 limitTick, bool shapeVelocity) {
    if (flags & kSpanStaccato) {
        i64 length = span->endTick - span->startTick;
        span->endTick = span->startTick + (length >= 2 ? length / 2 : 1);
    }
    auto letRing = [&] {
        // The limit applies to the extended end, so let ring never carries the span past
        // limitTick.
        if (flags & kSpanLetRing) span->endTick = std::min(span->endTick + kLetRingTicks, limitTick);
    };
    if (shapeVelocity) {
        // The factors apply in turn with integer truncation, so a ghost note with an accent goes
        // 100, 45, 56.
        i64 v = velocity;
        if (flags & kSpanGhost) v = v * 9 * 3277 / 65536;
        if (flags & kSpanAccent) v = v + v / 4;
        if (flags & kSpanMarcato) v = v * 11 / 8;
        if (flags & (kSpanHammerOn | kSpanPullOff)) v = v * 3 / 4;
        if (flags & kSpanDeadNote) {
            v = v * 3 / 5;
            span->endTick = std::min(span->endTick, span->startTick + 60);
        }
        if (flags & kSpanPalmMute) {
            v = v * 17 / 20;
            span->endTick = std::min(span->endTick, span->startTick + 320);
        }
        // Let ring comes after the dead-note and palm-mute caps, so it extends the shortened end:
        // a dead note capped at 60 ticks can still ring 7680 more.
        letRing();
        span->velocity = flags == 0 ? 0 : u8(std::clamp<i64>(v, 1, 127));
    } else {
        letRing();
    }
    int sounding = harmonicPitch(flags, fret, pitch);
    if (sounding >= 0) span->pitch = u8(std::min(sounding, 127));
}

int harmonicPitch(u32 flags, int fret, u8 pitch) {
    if (flags & kSpanHarmonic) {
        if (fret < 0 || fret >= 25) return -1;
        u32 interval = harmonicInterval(u32(fret));
        // Pitch minus fret is the open string, so pitch 47 at fret 7 puts the interval on top of
        // 40. A fret without an interval gives no harmonic, and the other kinds are not tried.
        return interval ? int(pitch) - fret + int(interval) : -1;
    }
    if (flags & (kSpanArtificialHarmonic | kSpanTappedHarmonic)) {
        u32 interval = harmonicInterval(harmonicPosition(flags));
        return int(pitch) + int(interval ? interval : 12);
    }
    if (flags & kSpanPinchHarmonic) return int(pitch) + 19;
    return -1;
}

bool curveValue(const CurvePoint* points, u32 count, double t, double* out) {
    if (count == 0 || t < points[0].time) return false;
    // Points must be sorted by time. The point at low is never after t and high is the count or a
    // point after t, so of several points at the same time the last one wins.
    u32 low = 0, high = count;  // the last point whose time is not after t
    while (high - low > 1) {
        u32 mid = low + (high - low) / 2;
        if (points[mid].time <= t)
            low = mid;
        else
            high = mid;
    }
    const CurvePoint& p = points[low];
    if (p.shape == kShapeRelease) return false;
    if (low + 1 < count) {
        const CurvePoint& next = points[low + 1];
        double x = next.time > p.time ? (t - p.time) / (next.time - p.time) : 1.0;
        *out = double(p.value) + curveFraction(p.shape, p.tension, x) * (double(next.value) - double(p.value));
    } else {
        *out = double(p.value);
    }
    return true;
}

float curveAt(const Span& span, float t) { return curveValueAt(span.bends, std::min(span.bendCount, 16u), t); }

u32 rebaseCurve(CurvePair* points, u32 count, u32 capacity, float t) {
    if (count == 0 || t <= 0 || capacity == 0) return count;
    CurvePair rebased[16];
    u32 room = std::min(capacity, 16u);
    u32 n = 0;
    // The value at t is read before anything is overwritten, and it takes one place of the room.
    // Points at 0, 1 and 2 s rebased at 0.5 end up at 0, 0.5 and 1.5.
    rebased[n++] = {0, curveValueAt(points, count, t)};
    for (u32 k = 0; k < count && n < room; ++k)
        if (points[k].time > t) rebased[n++] = {points[k].time - t, points[k].value};
    std::copy(rebased, rebased + n, points);
    return n;
}

double leavingGlide(const Span& span, const TempoMap& tempo, double duration) {
    double a = tempo.secondsAt(double(span.endTick)) - tempo.secondsAt(double(span.endTick - kEighthTicks));
    // With an eighth of 0.25 s, a 0.3 s note glides for 0.15 s; a 0.03 s note would get 0.015 and
    // is raised to 0.02.
    a = std::min(a, 0.5 * duration);
    return a < 0.02 ? std::min(duration, 0.02) : a;
}

void glideTo(Span* span, float from, float to, float target) {
    float b = curveAt(*span, from);
    u32 had = std::min(span->bendCount, 16u);
    CurvePair kept[16];
    u32 n = 0;
    // A span without bends needs a zero point at its start, so that the pitch stays level until
    // the glide begins.
    if (had == 0 && from > 0) kept[n++] = {0, 0};
    // Stopping at 14 leaves room for the two glide points in the 16 entries.
    for (u32 k = 0; k < had && n < 14; ++k)
        if (span->bends[k].time < from) kept[n++] = span->bends[k];
    kept[n++] = {from, b};
    kept[n++] = {to, target};
    std::copy(kept, kept + n, span->bends);
    span->bendCount = n;
}

u8 trackSlot(const Document& doc, const Track& track, const SnapshotOptions& options) {
    if (track.kind == kKindDrums) {
        if (idListed(options.drumKits, 16, patchKit(doc, track.id))) return kSlotSampleDrums;
        if (track.flags & kTrackSoundFont) return kSlotSoundFontDrums;
        return kSlotDrumSynth;
    }
    // The order of these tests is the priority: a listed kit wins over the track's kind, and an
    // audio or chord track keeps its clip slot even when it is listed as outside.
    if (idListed(options.instrumentKits, 16, patchKit(doc, track.id))) return kSlotSampleInstrument;
    if (track.kind == kKindAudio || track.kind == kKindChords) return kSlotAudioClips;
    if (idListed(options.outsideTracks, 8, track.id)) return kSlotOutside;
    if (track.flags & kTrackSynth) return kSlotSynth;
    if (track.kind == kKindKeys || (track.flags & kTrackSoundFont)) return kSlotSoundFont;
    return kSlotGuitar;
}

u8 channelForTrack(u32 trackIndex) {
    // Index 8 gives 8, 9 gives 10 and 14 gives 15; later tracks all share 15. The 64-bit sum keeps
    // the largest index from wrapping to 0.
    u64 channel = trackIndex <= 8 ? u64(trackIndex) : u64(trackIndex) + 1;
    return u8(std::min<u64>(channel, 15));
}

bool keysADuck(const Document* doc, u32 trackId) {
    if (!doc) return false;
    for (const PatchNode& node : doc->patchNodes) {
        if (node.type != kProcessorDuck && node.type != kProcessorDynEq) continue;
        if (node.flags & 1) continue;
        double key = node.params[0];  // the key track's id, truncated
        // The range test comes first because converting a negative, too large or NaN value to u32
        // is undefined.
        if (key >= 0 && key < 4294967296.0 && u32(key) == trackId) return true;
    }
    return false;
}

}  // namespace vx
