// Recordings on recording lanes, mixed straight into the output after each
// segment of playback. A recording whose warp is the identity plays frame by
// frame (linear interpolation) while the speed is 1 and nothing is
// transposed; otherwise it goes through one of the clip stretchers, fed along
// its warp. Loop jumps crossfade the old and new positions with equal power.
#include <cmath>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Stretcher.h"
#include "core/audio/engine/Engine.h"

namespace vx {
namespace {

constexpr f64 kHalfPi = 1.57079632679489661923;
// A stretched recording whose feed drifts this far from its warp is re-seeked.
constexpr f64 kDriftSeconds = 0.02;

// The two sides of a recording at media frame `f`, linearly interpolated;
// silence outside its frames.
void frameAt(const MediaRoute& m, f64 f, f64* left, f64* right) {
    // A position within rounding of a frame is that frame, so that a recording
    // at its own rate plays its samples exactly.
    const f64 nearest = std::floor(f + 0.5);
    if (std::fabs(f - nearest) < 1e-7) f = nearest;
    if (!(f >= 0) || !(f < f64(m.frames) - 1)) {
        *left = *right = 0;
        return;
    }
    const u64 i = u64(f);
    const f64 a = f - f64(i);
    const f32* p = m.samples + 2 * i;
    *left = f64(p[0]) * (1 - a) + f64(p[2]) * a;
    *right = f64(p[1]) * (1 - a) + f64(p[3]) * a;
}

f64 warpOf(const PlaybackSnapshot& s, const MediaRoute& m, f64 seconds) {
    const WarpPoint* points = m.firstWarp < s.warps.count ? s.warps.items + m.firstWarp : nullptr;
    const u32 count = points && m.warpCount <= s.warps.count - m.firstWarp ? m.warpCount : 0;
    return warpMediaAt(points, count, m.slopeBefore, m.slopeAfter, seconds);
}

// `h` moved back into the loop o..t when it has reached its end.
f64 wrapInto(f64 h, f64 o, f64 t) { return h >= t ? o + std::fmod(h - o, t - o) : h; }

}  // namespace

void Engine::restartMedia() {
    for (MediaStream& s : mediaStreams) s.started = 0;
}

void Engine::mixMedia(f32* out, u32 n, f64 from, f64 to, bool loop) {
    if (!current || n == 0) return;
    const f64 r = sampleRate;
    const u32 fadeLength = crossfadeLength;
    const u32 fading = crossfadeRemaining < n ? crossfadeRemaining : n;
    const bool plainSpeed = speed == 1 && current->transpose == 0;
    for (u32 i = 0; i < current->recordings.count; ++i) {
        const MediaRoute& m = current->recordings[i];
        if (!(m.gain > 0) || !m.samples) {
            if (i < kClipStretchers) mediaStreams[i].started = 0;
            continue;
        }
        if (!(m.warped && plainSpeed)) {
            if (i < clipStretcherCount) mixStretched(i, m, out, n, from, to, loop);
            continue;
        }
        if (i < kClipStretchers) mediaStreams[i].started = 0;
        for (u32 k = 0; k < n; ++k) {
            f64 left, right;
            frameAt(m, (k / r + from - m.offset) * m.rate, &left, &right);
            if (k < fading && fadeLength > 0) {
                f64 oldLeft, oldRight;
                frameAt(m, (k / r + crossfadeFrom - m.offset) * m.rate, &oldLeft, &oldRight);
                const f64 a = f64(k + fadeLength - crossfadeRemaining) / f64(fadeLength) * kHalfPi;
                const f64 up = quarterSine(a), down = quarterCosine(a);
                left = left * up + oldLeft * down;
                right = right * up + oldRight * down;
            }
            out[2 * k] += m.gain * f32(left);
            out[2 * k + 1] += m.gain * f32(right);
        }
    }
    crossfadeRemaining -= fading;
    crossfadeFrom += fading / r;
}

void Engine::mixStretched(u32 index, const MediaRoute& m, f32* out, u32 n, f64 from, f64 to, bool loop) {
    Stretcher* st = clipStretchers[index];
    MediaStream& s = mediaStreams[index];
    const f64 r = sampleRate;
    const u32 capacity = stretchInFrames;
    f32* inL = stretchIn[0];
    f32* inR = stretchIn[1];
    stretcherSetTranspose(st, current->transpose);
    const f64 l = warpOf(*current, m, from), mEnd = warpOf(*current, m, to);
    const f64 o = warpOf(*current, m, regionStart), t = warpOf(*current, m, regionEnd);
    f64 d = r * (mEnd - l) / n;
    d = !(d == d) ? 1 : d < 0.05 ? 0.05 : d > 4 ? 4 : d;
    const f64 lead = (stretcherOutputLatency(st) * d + stretcherInputLatency(st)) / r;
    const bool looping = loop && o < t;
    if (!s.started || s.laneId != m.laneId) {
        s.laneId = m.laneId;
        s.started = 1;
        s.source = l;
        s.fadeLeft = 0;
        u32 k = u32(stretcherStartLength(st, d));
        if (k > capacity) k = capacity;
        feedStretcher(s, m, inL, inR, k, o, t, looping);
        stretcherStart(st, inL, inR, int(k));
    }
    f64 h = mEnd + lead;
    if (looping) h = wrapInto(h, o, t);
    auto needed = [&]() -> f64 {
        if (h >= s.source) return h - s.source;
        return looping ? h - o + (t - s.source) : -1;
    };
    f64 need = needed();
    if (need < 0 || std::fabs(need - (mEnd - l)) > kDriftSeconds) {
        const u32 seek = u32(stretcherSeekLength(st)) < capacity ? u32(stretcherSeekLength(st)) : capacity;
        f64 g = l + lead;
        if (looping) g = wrapInto(g, o, t);
        s.source = g - seek / r;
        s.fadeLeft = 0;
        feedStretcher(s, m, inL, inR, seek, o, t, false);
        s.source = g;
        stretcherSeek(st, inL, inR, int(seek), d);
        need = needed();
    }
    f64 want = need * r;
    const u32 feed = !(want > 0) ? 0 : want >= capacity ? capacity : u32(want);
    feedStretcher(s, m, inL, inR, feed, o, t, looping);
    stretcherProcess(st, inL, inR, int(feed), stretchOut[0], stretchOut[1], int(n));
    for (u32 k = 0; k < n; ++k) {
        out[2 * k] += m.gain * stretchOut[0][k];
        out[2 * k + 1] += m.gain * stretchOut[1][k];
    }
}

void Engine::feedStretcher(MediaStream& s, const MediaRoute& m, f32* left, f32* right, u32 frames, f64 o, f64 t,
                           bool loop) {
    const f64 r = sampleRate;
    const u32 fadeLength = crossfadeLength;
    for (u32 k = 0; k < frames; ++k) {
        if (loop && s.source >= t) {
            s.fadeSource = s.source;
            s.fadeLeft = fadeLength;
            s.source -= t - o;
        }
        f64 a, b;
        frameAt(m, s.source * m.rate, &a, &b);
        if (s.fadeLeft > 0) {
            f64 oldA, oldB;
            frameAt(m, s.fadeSource * m.rate, &oldA, &oldB);
            const f64 angle = f64(fadeLength - s.fadeLeft) / f64(fadeLength) * kHalfPi;
            const f64 up = quarterSine(angle), down = quarterCosine(angle);
            a = a * up + oldA * down;
            b = b * up + oldB * down;
            s.fadeSource += 1 / r;
            --s.fadeLeft;
        }
        left[k] = f32(a);
        right[k] = f32(b);
        s.source += 1 / r;
    }
}

}  // namespace vx
