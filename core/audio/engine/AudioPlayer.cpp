/*
 * Fills an instrument table whose render entries sum the song's audio regions into an interleaved
 * stereo buffer. For each channel, renderChannel reads the regions at the playhead, directly or
 * through stretched, and mixChannel then adds the result with gain and pan. renderSplit leaves the
 * masked channels in the caller's buffers, and a later mixSplit adds those. dryAt sees just the
 * regions the latest gather picked, so a gather whose window covers the times to be read has to
 * come before it.
 */
#include "core/audio/engine/AudioPlayer.h"

#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Stretcher.h"

namespace vx {
namespace {

constexpr f64 kHalfPi = 1.57079632679489661923;
// Seconds. A region with a shorter fade, or none, still ramps over 4 ms at each end, so that a cut
// in the middle of a waveform does not click.
constexpr f64 kMinFade = 0.004;

AudioPlayer* self(void* p) { return static_cast<AudioPlayer*>(p); }

// A clip player has no notes to act on, so the note entries of the table are filled with functions
// that do nothing.
void nothingProgram(void*, u8, u8) {}
void nothingStart(void*, const NoteStart&) {}
void nothingStop(void*, u8, u8, u8, u8) {}
void nothingAll(void*) {}

void channelMix(void* p, u8 channel, f32 gain, f32 pan) {
    if (channel > 15) return;
    self(p)->gain[channel] = gain;
    self(p)->pan[channel] = pan;
}

// The buffer is cleared here because mixChannel only adds. One scratch pair serves all the
// channels, so each is mixed before the next is rendered.
void renderAll(void* p, f32* out, u32 frames) {
    AudioPlayer* a = self(p);
    std::memset(out, 0, sizeof(f32) * 2 * frames);
    for (u32 c = 0; c < 16; ++c)
        if (a->renderChannel(c, a->scratchLeft, a->scratchRight, frames))
            a->mixChannel(c, a->scratchLeft, a->scratchRight, out, frames, true);
}

// Channels outside the mask are mixed at once. Those inside are rendered unmixed, left into
// outs[c] and right into outs[c + 16], so the caller can process them before mixSplit.
void renderSplit(void* p, f32* out, u32 frames, u16 mask, f32** outs) {
    AudioPlayer* a = self(p);
    std::memset(out, 0, sizeof(f32) * 2 * frames);
    for (u32 c = 0; c < 16; ++c) {
        if (!(mask >> c & 1)) {
            if (a->renderChannel(c, a->scratchLeft, a->scratchRight, frames))
                a->mixChannel(c, a->scratchLeft, a->scratchRight, out, frames, true);
            continue;
        }
        // Dropped first, so that a masked channel without buffers is passed over by mixSplit
        // instead of being mixed from an earlier block's pointers.
        a->split[c] = a->split[c + 16] = nullptr;
        if (!outs || !outs[c] || !outs[c + 16]) continue;
        if (!a->renderChannel(c, outs[c], outs[c + 16], frames) && frames <= kPlayerScratchFrames) {
            std::memset(outs[c], 0, sizeof(f32) * frames);
            std::memset(outs[c + 16], 0, sizeof(f32) * frames);
        }
        a->split[c] = outs[c];
        a->split[c + 16] = outs[c + 16];
    }
}

// Uses the pointers renderSplit left in split, so the caller's buffers must still hold the block.
// A clear stereoMask bit puts the left buffer on both sides.
void mixSplit(void* p, f32* out, u32 frames, u16 mask, u16 stereoMask) {
    AudioPlayer* a = self(p);
    for (u32 c = 0; c < 16; ++c)
        if ((mask >> c & 1) && a->split[c] && a->split[c + 16])
            a->mixChannel(c, a->split[c], a->split[c + 16], out, frames, stereoMask >> c & 1);
}

// Reading clears the peaks, so each call gives the highest level since the one before; a second
// reader would take peaks from the first.
void channelPeak(void* p, u8 channel, f32* left, f32* right) {
    AudioPlayer* a = self(p);
    if (channel > 15) {
        *left = *right = 0;
        return;
    }
    *left = a->peakLeft[channel];
    *right = a->peakRight[channel];
    a->peakLeft[channel] = a->peakRight[channel] = 0;
}

// Keeps the pointer and not a copy, so the array must outlive the renders that use it.
void setTaps(void* p, u16 mask, f32* const* taps) {
    self(p)->tapMask = mask;
    self(p)->taps = taps;
}

}  // namespace

// Zeroes everything, including the buffer and stretcher pointers, so whatever the engine sets has
// to be set after this. A zero pan is the centre, but a zero gain would be silence, hence the loop
// over the gains.
void AudioPlayer::init() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    for (f32& g : gain) g = 1;
    table.object = this;
    table.setProgram = nothingProgram;
    table.start = nothingStart;
    table.stop = nothingStop;
    table.allNotesOff = nothingAll;
    table.destroy = nothingAll;
    table.setChannelMix = channelMix;
    table.render = renderAll;
    table.renderSplit = renderSplit;
    table.mixSplit = mixSplit;
    table.channelPeak = channelPeak;
    table.setTaps = setTaps;
}

void AudioPlayer::restartStreams() {
    for (AudioStream& s : streams) s.started = 0;
}

// Keeps the indices of the channel's regions that overlap the window. Once the list is full,
// regions later in the table are left out.
void AudioPlayer::gather(u32 channel, f64 from, f64 to) {
    gatheredCount = 0;
    for (u32 i = 0; i < regionCount && gatheredCount < kPlayerGathered; ++i) {
        const AudioRegion& r = regions[i];
        if (r.channel != channel || !r.samples || r.frames == 0) continue;
        if (r.end > from && r.start < to) gathered[gatheredCount++] = i;
    }
}

// Sums the gathered regions at time t, interpolating linearly between frames. The result is true
// when a region spans t, even where its source has no frames left.
bool AudioPlayer::dryAt(f64 t, f32* left, f32* right) const {
    f64 l = 0, r = 0;
    bool covered = false;
    for (u32 k = 0; k < gatheredCount; ++k) {
        const AudioRegion& g = regions[gathered[k]];
        if (!(g.start <= t && t < g.end)) continue;
        covered = true;
        // Timeline seconds become a source frame: a region at 2 s with sourceStart 0.5 and 48000
        // Hz, read at t = 2.25, gives 0.75 * 48000 = 36000.
        f64 f = (g.sourceStart + t - g.start) * g.rate;
        // Interpolation also reads the following frame, so the last frame is never a starting
        // point.
        if (f < 0 || f >= f64(g.frames) - 1) continue;
        u64 i = u64(f);
        f64 frac = f - f64(i);
        const f32* s = g.samples + 2 * i;
        f64 gain = g.gain;
        f64 fadeIn = g.fadeIn > kMinFade ? g.fadeIn : kMinFade;
        f64 fadeOut = g.fadeOut > kMinFade ? g.fadeOut : kMinFade;
        // Both ramps multiply, so in a region shorter than its two fades they overlap and the peak
        // stays below full gain.
        if (t - g.start < fadeIn) gain *= (t - g.start) / fadeIn;
        if (g.end - t < fadeOut) gain *= (g.end - t) / fadeOut;
        l += (s[0] + (s[2] - s[0]) * frac) * gain;
        r += (s[1] + (s[3] - s[1]) * frac) * gain;
    }
    *left = f32(l);
    *right = f32(r);
    return covered;
}

// False tells the caller that there is nothing to mix. Blocks above the scratch size are refused
// before the buffers are touched.
bool AudioPlayer::renderChannel(u32 channel, f32* left, f32* right, u32 frames) {
    if (frames > kPlayerScratchFrames) return false;
    std::memset(left, 0, sizeof(f32) * frames);
    std::memset(right, 0, sizeof(f32) * frames);
    bool sounded = false;
    if (playing) {
        if (stretchOn) {
            sounded = stretched(channel, left, right, frames);
        } else if (frames > 0) {
            f64 from = playhead, to = playhead + frames * secondsPerFrame;
            bool fade = false;
            // After a jump the material at jumpFrom fades out under that at jumpTo. The gather
            // window is widened to hold both, or dryAt would find no regions for the old position.
            if (jumpFade > 0 && from < jumpTo + jumpFade && to > jumpTo) {
                fade = true;
                if (jumpFrom < from) from = jumpFrom;
                if (jumpFrom + jumpFade > to) to = jumpFrom + jumpFade;
            }
            gather(channel, from, to);
            if (gatheredCount > 0) {
                for (u32 j = 0; j < frames; ++j) {
                    f64 t = playhead + j * secondsPerFrame;
                    f32 l, r;
                    dryAt(t, &l, &r);
                    if (fade && jumpTo <= t && t < jumpTo + jumpFade) {
                        // Sine and cosine keep the summed power even. With jumpFrom 8, jumpTo 4
                        // and a fade of 0.01, t = 4.005 mixes the sound at 4.005 and at 8.005,
                        // each at about 0.707.
                        f64 a = (t - jumpTo) / jumpFade * kHalfPi;
                        f32 ol, orr;
                        dryAt(t - jumpTo + jumpFrom, &ol, &orr);
                        f64 s = quarterSine(a), c = quarterCosine(a);
                        l = f32(l * s + ol * c);
                        r = f32(r * s + orr * c);
                    }
                    left[j] = l;
                    right[j] = r;
                }
                sounded = true;
            }
        }
    }
    // The monitor input is mono, goes to both sides, and is heard even while the player is
    // stopped.
    if (monitor && (monitorMask >> channel & 1)) {
        for (u32 j = 0; j < frames; ++j) {
            left[j] += monitor[j];
            right[j] += monitor[j];
        }
        sounded = true;
    }
    return sounded;
}

// Writes the next source frames at normal speed into the feed buffers and moves the stream's
// sourceTime along with them. With looped set, it wraps at the loop end and crossfades over the
// seam.
void AudioPlayer::feed(u32 channel, u32 frames, bool looped) {
    AudioStream& s = streams[channel];
    bool loopCounts = looped && loop && loopStart < loopEnd;
    f64 from = s.sourceTime - 0.01, to = s.sourceTime + frames / rate + 0.01;
    // When the loop end falls in the window, the regions at the loop start are needed as well, and
    // those just past the end for the outgoing half of the crossfade.
    if (loopCounts && loopEnd > from && loopEnd < to) {
        from = (loopStart < s.sourceTime ? loopStart : s.sourceTime) - 0.01;
        to = loopEnd + frames / rate + 0.01;
    }
    gather(channel, from, to);
    i32 fadeLength = i32(rate * 0.008);
    for (u32 j = 0; j < frames; ++j) {
        if (loopCounts && s.sourceTime >= loopEnd) {
            // The old position is saved before the wrap, so the outgoing sound runs on past the
            // loop end. Subtracting the loop length, rather than jumping to loopStart, keeps the
            // fraction of a frame by which the end was overshot.
            s.fadeSourceTime = s.sourceTime;
            s.sourceTime -= loopEnd - loopStart;
            s.fadeLeft = fadeLength;
        }
        f32 l, r;
        dryAt(s.sourceTime, &l, &r);
        if (s.fadeLeft > 0 && fadeLength > 0) {
            f64 a = f64(fadeLength - s.fadeLeft) / fadeLength * kHalfPi;
            f32 ol, orr;
            dryAt(s.fadeSourceTime, &ol, &orr);
            f64 sn = quarterSine(a), cs = quarterCosine(a);
            l = f32(l * sn + ol * cs);
            r = f32(r * sn + orr * cs);
            s.fadeSourceTime += 1 / rate;
            --s.fadeLeft;
        }
        feedLeft[j] = l;
        feedRight[j] = r;
        s.sourceTime += 1 / rate;
    }
}

// Produces one block through the channel's stretcher: it starts or seeks the stretcher if needed,
// then feeds just enough source to reach the time this block requires.
bool AudioPlayer::stretched(u32 channel, f32* left, f32* right, u32 frames) {
    if (!(stretchMask >> channel & 1) || !stretchers || !stretchers[channel] || frames == 0) return false;
    Stretcher* st = stretchers[channel];
    AudioStream& s = streams[channel];
    f64 end = playhead + frames * secondsPerFrame;
    // This gather only tells whether regions lie within a second of the block; feed gathers again
    // for its own window. A started stream goes on without regions, fed with silence.
    gather(channel, playhead - 1, end + 1);
    if (gatheredCount == 0 && !s.started) return false;
    stretcherSetTranspose(st, transpose);
    // Source frames per output frame: 512 frames that cover 768 frames' worth of song time give
    // 1.5. The negated test below also catches a NaN.
    f64 r = (end - playhead) * rate / frames;
    if (!(r >= 0.05)) r = 0.05;
    if (r > 4) r = 4;
    // How far the input must run ahead, in song seconds. Output latency counts output frames, so
    // it is scaled by r; with latencies of 2000 and 3000 frames, r = 1.5 and 48000 Hz, it is 6000
    // / 48000 = 0.125 s.
    f64 latency = (stretcherOutputLatency(st) * r + stretcherInputLatency(st)) / rate;
    bool loopCounts = loop && loopStart < loopEnd;
    f64 loopLength = loopEnd - loopStart;
    auto wrap = [&](f64 c) {
        if (loopCounts && c >= loopEnd) c = loopStart + std::fmod(c - loopEnd, loopLength);
        return c;
    };
    if (!s.started) {
        s.started = 1;
        s.sourceTime = playhead;
        s.fadeLeft = 0;
        u32 n = u32(stretcherStartLength(st, r));
        if (n > feedFrames) n = feedFrames;
        feed(channel, n, true);
        stretcherStart(st, feedLeft, feedRight, int(n));
    }
    // Source seconds still to feed, counted across the seam: in a loop from 4 to 8, with the
    // source at 7.9 and c at 4.1, it is 4.1 - 4 + 8 - 7.9 = 0.2.
    auto needed = [&](f64 c, f64 source) {
        if (loopCounts && c < source) return c - loopStart + loopEnd - source;
        return c - source;
    };
    f64 c = wrap(end + latency);
    f64 d = needed(c, s.sourceTime);
    f64 window = end - playhead;
    // In steady running d matches the block's own length. More than 20 ms of difference means the
    // stream has lost the playhead, so it is sought anew.
    if (d < 0 || (!loopCounts && c < s.sourceTime) || std::fabs(d - window) > 0.02) {
        f64 p = wrap(playhead + latency);
        u32 m = u32(stretcherSeekLength(st));
        if (m > feedFrames) m = feedFrames;
        // The stretcher is given the m frames leading up to p, read without wrapping. sourceTime
        // is then set to p exactly, which drops the rounding of the many small steps.
        s.sourceTime = p - m / rate;
        s.fadeLeft = 0;
        feed(channel, m, false);
        s.sourceTime = p;
        stretcherSeek(st, feedLeft, feedRight, int(m), r);
        d = (!loopCounts && c < p) ? -1 : needed(c, p);
    }
    u32 k = 0;
    if (d > 0) {
        // The fraction cut off here is not lost: sourceTime advances by whole frames, so the
        // remainder shows up in the next block's d.
        f64 want = d * rate;
        k = want >= feedFrames ? feedFrames : u32(want);
    }
    feed(channel, k, true);
    stretcherProcess(st, feedLeft, feedRight, int(k), outLeft, outRight, int(frames));
    std::memcpy(left, outLeft, sizeof(f32) * frames);
    std::memcpy(right, outRight, sizeof(f32) * frames);
    return true;
}

void AudioPlayer::mixChannel(u32 channel, const f32* left, const f32* right, f32* out, u32 frames, bool stereo) {
    f32* dest = out;
    if ((tapMask >> channel & 1) && taps && taps[channel]) dest = taps[channel];
    // Maps pan -1 to 1 onto a quarter circle. The factor of about the square root of 2 gives unity
    // gain at the centre, so a hard pan is about 1.414 on one side and silent on the other.
    f64 a = (f64(pan[channel]) + 1) * (kHalfPi / 2);
    if (a < 0) a = 0;
    if (a > kHalfPi) a = kHalfPi;
    f32 lg = f32(quarterCosine(a) * gain[channel] * 1.41421);
    f32 rg = f32(quarterSine(a) * gain[channel] * 1.41421);
    // Peaks are measured after gain and pan, and carry on from the stored values until channelPeak
    // clears them.
    f32 pl = peakLeft[channel], pr = peakRight[channel];
    for (u32 j = 0; j < frames; ++j) {
        f32 l = left[j] * lg;
        f32 r = (stereo ? right[j] : left[j]) * rg;
        dest[2 * j] += l;
        dest[2 * j + 1] += r;
        f32 al = l < 0 ? -l : l, ar = r < 0 ? -r : r;
        if (al > pl) pl = al;
        if (ar > pr) pr = ar;
    }
    peakLeft[channel] = pl;
    peakRight[channel] = pr;
}

}  // namespace vx
