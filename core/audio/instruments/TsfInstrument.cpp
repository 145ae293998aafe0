#include "core/audio/instruments/TsfInstrument.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Simd.h"

namespace vx {
namespace {

// The General MIDI bass programs a slapped or popped note swaps for Slap
// Bass 1 (acoustic, finger, pick and fretless bass).
constexpr int kFirstBassProgram = 32;
constexpr int kLastBassProgram = 35;
constexpr int kSlapBassProgram = 36;
constexpr u8 kDrumChannel = 9;

TsfState* stateOf(void* object) { return static_cast<TsfState*>(object); }
bool hasBit(u32 mask, u32 bit) { return (mask >> bit) & 1; }

// The player channel's volume: the channel gain (1 while the channel is
// rendered apart: the split mix applies it then) times the controllers'
// loudness, cubed as a fader law.
void applyLevel(TsfState* s, u32 c) {
    f32 gain = hasBit(s->splitMask, c) ? 1.0f : s->gain[c];
    f32 level = s->volume7[c] * s->expression11[c];
    tsf_channel_set_volume(s->font, int(c), gain * level * level * level);
}

// --- pitch curves --------------------------------------------------------------

void shrinkCurves(TsfState* s) {
    while (s->curveCount > 0 && !s->curves[s->curveCount - 1].active) --s->curveCount;
}

void endCurve(TsfState* s, u32 slot) {
    s->curves[slot].active = 0;
    shrinkCurves(s);
}

void endCurveOf(TsfState* s, u8 channel, u8 key) {
    for (u32 i = 0; i < s->curveCount; ++i) {
        const NoteCurve& c = s->curves[i];
        if (c.active && c.channel == channel && c.key == key) {
            endCurve(s, i);
            return;
        }
    }
}

f32 curveCents(const NoteCurve& curve, f32 t) { return curveValueAt(curve.points, curve.pointCount, t); }

// Sets each bent note's pitch for the coming slice (its value at the slice's
// middle), then ages the curves. A curve ends once the pitch it set is its
// last point's: ending it as soon as its age passes the last point could
// leave the note held at a value from just before the end of the bend.
void advanceCurves(TsfState* s, u32 frames) {
    f32 slice = f32(frames) / s->rateHz;
    for (u32 i = 0; i < s->curveCount; ++i) {
        NoteCurve& c = s->curves[i];
        if (!c.active) continue;
        f32 middle = c.ageSeconds + 0.5f * slice;
        tsf_channel_note_pitch(s->font, c.channel, c.key, curveCents(c, middle) / 100.0f);
        c.ageSeconds += slice;
        if (middle >= c.points[c.pointCount - 1].time) c.active = 0;
    }
    shrinkCurves(s);
}

void startCurve(TsfState* s, const NoteStart& note) {
    u32 count = std::min<u32>(note.bendCount, 16);
    bool bent = false;
    for (u32 k = 0; k < count; ++k) bent = bent || note.bends[k].value != 0;
    if (!bent) return;
    for (u32 i = 0; i < kTsfCurveSlots; ++i) {
        NoteCurve& c = s->curves[i];
        if (c.active) continue;
        c.channel = note.channel;
        c.key = note.key;
        c.pointCount = u8(count);
        c.active = 1;
        c.ageSeconds = 0;
        std::memcpy(c.points, note.bends, sizeof(CurvePair) * count);
        s->curveCount = std::max(s->curveCount, i + 1);
        tsf_channel_note_pitch(s->font, c.channel, c.key, curveCents(c, 0) / 100.0f);
        return;
    }
    // Every slot busy: the note plays unbent.
}

// --- rendering apart -----------------------------------------------------------

// Where each voice of one render goes, by the engine channel of its player
// channel (its number / divisor): a channel rendered apart into its planar
// buffers, a tapped one into its tap, the rest into `out`. One walk over the
// voices gives every buffer what rendering its voices alone would.
struct ChannelTargets {
    u32 divisor;
    f32* out;
    u16 apart;  // planar at left[c], right[c]
    u16 tapped;  // interleaved at taps[c]
    f32* left[16];
    f32* right[16];
    f32* taps[16];
};

TsfTarget channelTarget(void* user, int voiceChannel) {
    const ChannelTargets* t = static_cast<const ChannelTargets*>(user);
    u32 c = u32(voiceChannel) / t->divisor;
    if (c > 15) return {t->out, nullptr};
    if (hasBit(t->apart, c)) return {t->left[c], t->right[c]};
    if (hasBit(t->tapped, c)) return {t->taps[c], nullptr};
    return {t->out, nullptr};
}

void tsfSetSplit(TsfState* s, u16 mask) {
    u16 changed = s->splitMask ^ mask;
    s->splitMask = mask;
    for (u32 c = 0; c < 16; ++c) {
        if (!hasBit(changed, c)) continue;
        applyLevel(s, c);
        if (hasBit(mask, c)) {
            tsf_channel_set_pan(s->font, int(c), 0.5f);
            s->splitGain[c] = s->gain[c];
            s->splitPeakLeft[c] = s->splitPeakRight[c] = 0;
        } else {
            tsf_channel_set_pan(s->font, int(c), (s->pan[c] + 1) * 0.5f);
        }
    }
}

f32* splitLeft(const TsfState* s, u32 c) { return s->split + u64(c) * s->blockFrames; }
f32* splitRight(const TsfState* s, u32 c) { return s->split + u64(c + 16) * s->blockFrames; }

// One slice of a split block: the split channels into their planar buffers
// at `offset`, the tapped ones into their taps, the rest into `out`.
void renderApart(TsfState* s, f32* out, u32 frames, u16 mask, u32 offset) {
    ChannelTargets t;
    t.divisor = 1;
    t.out = out;
    t.apart = mask;
    t.tapped = u16(tapsInUse(s->tapMask, s->taps) & ~mask);
    std::memset(out, 0, sizeof(f32) * 2 * frames);
    for (u32 c = 0; c < 16; ++c) {
        t.left[c] = t.right[c] = t.taps[c] = nullptr;
        if (hasBit(mask, c)) {
            t.left[c] = splitLeft(s, c) + offset;
            t.right[c] = splitRight(s, c) + offset;
            std::memset(t.left[c], 0, sizeof(f32) * frames);
            std::memset(t.right[c], 0, sizeof(f32) * frames);
        } else if (hasBit(t.tapped, c)) {
            t.taps[c] = s->taps[c] + 2 * u64(offset);
        }
    }
    tsf_render_float_targets(s->font, int(frames), channelTarget, &t);
}

// --- the table -----------------------------------------------------------------

void tsfSetProgram(void* object, u8 channel, u8 program) {
    TsfState* s = stateOf(object);
    if (channel > 15) return;
    tsf_channel_set_presetnumber(s->font, channel, program, channel == kDrumChannel);
}

// A note on the channel's preset, with its own fader when it carries one.
void noteOn(TsfState* s, const NoteStart& note, int channel, int velocity) {
    f32 v = f32(velocity) / 127.0f;
    if (note.ownMix) tsf_channel_note_on_mixed(s->font, channel, note.key, v, note.mixGain, note.mixPan);
    else tsf_channel_note_on(s->font, channel, note.key, v);
}

void tsfStart(void* object, const NoteStart& note) {
    TsfState* s = stateOf(object);
    if (note.channel > 15) return;
    // A muted track's note on a shared channel takes no voice.
    if (noteSilenced(note)) return;
    endCurveOf(s, note.channel, note.key);
    int channel = note.channel;
    // A note of a track sharing its channel plays its track's program; the
    // channel's own preset comes back after it, as for a slap.
    const bool ownProgram = note.ownMix && channel != kDrumChannel;
    const int savedIndex = ownProgram ? tsf_channel_get_preset_index(s->font, channel) : -1;
    const int savedBank = ownProgram ? tsf_channel_get_preset_bank(s->font, channel) : 0;
    if (ownProgram) tsf_channel_set_presetnumber(s->font, channel, note.program, 0);
    if ((note.slap == 1 || note.slap == 2) && note.channel != kDrumChannel) {
        int v = std::min(note.velocity + (note.slap == 1 ? 8 : 16), 127);
        int program = tsf_channel_get_preset_number(s->font, channel);
        if (program >= kFirstBassProgram && program <= kLastBassProgram) {
            // Only this note plays the slap preset: the channel's own preset
            // comes back at once.
            int saved = tsf_channel_get_preset_index(s->font, channel);
            tsf_channel_set_presetnumber(s->font, channel, kSlapBassProgram, 0);
            noteOn(s, note, channel, v);
            tsf_channel_set_presetindex(s->font, channel, saved);
        } else {
            noteOn(s, note, channel, v);
        }
    } else {
        noteOn(s, note, channel, note.velocity);
    }
    if (ownProgram) {
        tsf_channel_set_presetindex(s->font, channel, savedIndex);
        tsf_channel_set_bank(s->font, channel, savedBank);
    }
    startCurve(s, note);
}

void tsfStop(void* object, u8 channel, u8 key, u8, u8) {
    TsfState* s = stateOf(object);
    if (channel > 15) return;
    endCurveOf(s, channel, key);
    tsf_channel_note_off(s->font, channel, key);
}

void tsfAllNotesOff(void* object) {
    TsfState* s = stateOf(object);
    for (NoteCurve& c : s->curves) c.active = 0;
    s->curveCount = 0;
    tsf_note_off_all(s->font);
}

void tsfSetChannelMix(void* object, u8 channel, f32 gain, f32 pan) {
    TsfState* s = stateOf(object);
    if (channel > 15) return;
    s->gain[channel] = gain;
    s->pan[channel] = std::clamp(pan, -1.0f, 1.0f);
    applyLevel(s, channel);
    if (!hasBit(s->splitMask, channel)) tsf_channel_set_pan(s->font, channel, (s->pan[channel] + 1) * 0.5f);
}

void tsfRender(void* object, f32* out, u32 frames) {
    TsfState* s = stateOf(object);
    if (s->splitMask) tsfSetSplit(s, 0);
    s->blockSplitMask = 0;
    if (frames == 0) return;
    if (s->tapMask && frames > s->blockFrames) {
        // Tap buffers hold one block: frames past it would land outside them,
        // so they stay silent, as every instrument leaves frames past its block.
        std::memset(out + 2 * u64(s->blockFrames), 0, sizeof(f32) * 2 * u64(frames - s->blockFrames));
        frames = s->blockFrames;
    }
    if (s->curveCount == 0) {
        renderTapped(s->font, out, frames, s->tapMask, s->taps, 1, 0);
        return;
    }
    for (u32 done = 0; done < frames;) {
        u32 n = std::min(kTsfCurveSliceFrames, frames - done);
        advanceCurves(s, n);
        renderTapped(s->font, out + 2 * u64(done), n, s->tapMask, s->taps, 1, done);
        done += n;
    }
}

void tsfRenderSplit(void* object, f32* out, u32 frames, u16 mask, f32** outs) {
    TsfState* s = stateOf(object);
    if (!s->split || frames > s->blockFrames || mask == 0) {
        if (outs)
            for (u32 c = 0; c < 16; ++c)
                if (hasBit(mask, c)) outs[c] = outs[c + 16] = nullptr;
        tsfRender(object, out, frames);
        return;
    }
    tsfSetSplit(s, mask);
    s->blockSplitMask = mask;
    if (s->curveCount == 0) {
        renderApart(s, out, frames, mask, 0);
    } else {
        for (u32 done = 0; done < frames;) {
            u32 n = std::min(kTsfCurveSliceFrames, frames - done);
            advanceCurves(s, n);
            renderApart(s, out + 2 * u64(done), n, mask, done);
            done += n;
        }
    }
    if (!outs) return;
    for (u32 c = 0; c < 16; ++c) {
        if (!hasBit(mask, c)) continue;
        outs[c] = splitLeft(s, c);
        outs[c + 16] = splitRight(s, c);
    }
}

void tsfMixSplit(void* object, f32* out, u32 frames, u16 mask, u16 stereoMask) {
    TsfState* s = stateOf(object);
    u16 mixed = mask & s->blockSplitMask;
    if (!mixed || !s->split) return;
    frames = std::min(frames, s->blockFrames);
    u16 tapped = tapsInUse(s->tapMask, s->taps);
    for (u32 c = 0; c < 16; ++c) {
        if (!hasBit(mixed, c)) continue;
        f32* dst = hasBit(tapped, c) ? s->taps[c] : out;
        // Constant power, unity at the centre.
        f32 angle = (s->pan[c] + 1) * 0.5f * 1.5707964f;
        f32 leftPan = plainCosine(angle) / 0.70710677f;
        f32 rightPan = plainSine(angle) / 0.70710677f;
        f32 from = s->splitGain[c];
        f32 to = s->gain[c];
        const f32* left = splitLeft(s, c);
        const f32* right = hasBit(stereoMask, c) ? splitRight(s, c) : left;
        f32 peakLeft = s->splitPeakLeft[c];
        f32 peakRight = s->splitPeakRight[c];
        u32 k = 0;
#if defined(__SSE2__)
        // Four frames at a time: each sample's operations as below, and the
        // peaks as maxima kept per element, then taken together (a maximum
        // does not depend on the order, and a NaN sample leaves a peak as
        // std::max does).
        {
            const __m128 lp = _mm_set1_ps(leftPan), rp = _mm_set1_ps(rightPan), sign = _mm_set1_ps(-0.0f);
            const __m128 start = _mm_set1_ps(from), span = _mm_set1_ps(to - from), count = _mm_set1_ps(f32(frames));
            __m128 pl = _mm_set1_ps(peakLeft), pr = _mm_set1_ps(peakRight);
            for (; k + 4 <= frames; k += 4) {
                __m128 g = _mm_set1_ps(to);
                if (from != to) {
                    __m128 at = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(i32(k)), _mm_setr_epi32(0, 1, 2, 3)));
                    g = _mm_add_ps(start, _mm_div_ps(_mm_mul_ps(at, span), count));
                }
                __m128 l = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(left + k), g), lp);
                __m128 r = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(right + k), g), rp);
                f32* o = dst + 2 * k;
                _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_unpacklo_ps(l, r)));
                _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_unpackhi_ps(l, r)));
                pl = _mm_max_ps(_mm_andnot_ps(sign, l), pl);
                pr = _mm_max_ps(_mm_andnot_ps(sign, r), pr);
            }
            alignas(16) f32 lanes[8];
            _mm_store_ps(lanes, pl);
            _mm_store_ps(lanes + 4, pr);
            for (u32 j = 0; j < 4; ++j) {
                peakLeft = std::max(peakLeft, lanes[j]);
                peakRight = std::max(peakRight, lanes[4 + j]);
            }
        }
#endif
        for (; k < frames; ++k) {
            f32 g = from == to ? to : from + f32(k) * (to - from) / f32(frames);
            f32 l = left[k] * g * leftPan;
            f32 r = right[k] * g * rightPan;
            dst[2 * k] += l;
            dst[2 * k + 1] += r;
            peakLeft = std::max(peakLeft, std::fabs(l));
            peakRight = std::max(peakRight, std::fabs(r));
        }
        s->splitPeakLeft[c] = peakLeft;
        s->splitPeakRight[c] = peakRight;
        s->splitGain[c] = to;
    }
}

void tsfSetTaps(void* object, u16 mask, f32* const* taps) {
    TsfState* s = stateOf(object);
    s->tapMask = taps ? mask : 0;
    s->taps = taps;
}

void tsfDestroy(void* object) {
    TsfState* s = stateOf(object);
    Allocator* alloc = s->alloc;
    tsf_close(s->font);
    freeItems(alloc, s->split, u64(s->blockFrames) * kTsfSplitBuffers);
    freeItems(alloc, s, 1);
}

void tsfControl(void* object, u8 channel, u8 kind, u8 number, i32 value) {
    TsfState* s = stateOf(object);
    if (channel > 15) return;
    switch (kind) {
        case kControlProgram:
            tsf_channel_set_presetnumber(s->font, channel, std::clamp(value, 0, 127), channel == kDrumChannel);
            break;
        case kControlPitchBend:
            tsf_channel_set_pitchwheel(s->font, channel, std::clamp(value, -8192, 8191) + 8192);
            break;
        case kControlChange: {
            i32 v = std::clamp(value, 0, 127);
            if (number == 7 || number == 11) {
                (number == 7 ? s->volume7 : s->expression11)[channel] = f32(v) / 127.0f;
                applyLevel(s, channel);
            } else {
                tsf_channel_midi_control(s->font, channel, number & 127, v);
            }
            break;
        }
        default:
            break;
    }
}

void tsfChannelPeak(void* object, u8 channel, f32* left, f32* right) {
    TsfState* s = stateOf(object);
    f32 l = 0, r = 0;
    if (channel <= 15) {
        if (hasBit(s->splitMask, channel)) {
            l = s->splitPeakLeft[channel];
            r = s->splitPeakRight[channel];
            s->splitPeakLeft[channel] = s->splitPeakRight[channel] = 0;
        } else {
            tsf_channel_levels(s->font, channel, &l, &r);
        }
    }
    if (left) *left = l;
    if (right) *right = r;
}

}  // namespace

u16 tapsInUse(u16 tapMask, f32* const* taps) {
    if (!taps) return 0;
    u16 mask = 0;
    for (u32 c = 0; c < 16; ++c)
        if (hasBit(tapMask, c) && taps[c]) mask |= u16(1u << c);
    return mask;
}

tsf* setUpTsfPlayer(tsf* font, double rateHz, u32 voices) {
    if (!font) return nullptr;
    tsf_set_output(font, TSF_STEREO_INTERLEAVED, int(rateHz), kTsfOutputGainDb);
    if (!tsf_set_max_voices(font, int(voices))) {
        tsf_close(font);
        return nullptr;
    }
    return font;
}

void renderTapped(tsf* font, f32* out, u32 frames, u16 tapMask, f32* const* taps, u32 divisor, u32 offsetFrames) {
    if (frames == 0) return;
    u16 tapped = tapsInUse(tapMask, taps);
    if (!tapped) {
        tsf_render_float(font, out, int(frames), 0);
        return;
    }
    std::memset(out, 0, sizeof(f32) * 2 * frames);
    ChannelTargets t;
    t.divisor = divisor;
    t.out = out;
    t.apart = 0;
    t.tapped = tapped;
    for (u32 c = 0; c < 16; ++c) {
        t.left[c] = t.right[c] = nullptr;
        t.taps[c] = hasBit(tapped, c) ? taps[c] + 2 * u64(offsetFrames) : nullptr;
    }
    tsf_render_float_targets(font, int(frames), channelTarget, &t);
}

Instrument* createTsfInstrumentFrom(Allocator* alloc, tsf* font, double rateHz, unsigned blockFrames) {
    alloc = orDefault(alloc);
    font = setUpTsfPlayer(font, rateHz, kTsfInstrumentVoices);
    if (!font) return nullptr;
    for (int c = 0; c < 16; ++c) tsf_channel_set_presetnumber(font, c, 0, c == kDrumChannel);
    TsfState* s = newTsfState<TsfState>(alloc, font, rateHz);
    if (!s) return nullptr;
    s->blockFrames = blockFrames;
    if (blockFrames) {
        u64 floats = u64(blockFrames) * kTsfSplitBuffers;
        s->split = allocItems<f32>(alloc, floats);
        if (s->split) std::memset(s->split, 0, sizeof(f32) * floats);
    }
    for (u32 c = 0; c < 16; ++c) {
        s->gain[c] = 1;
        s->volume7[c] = 1;
        s->expression11[c] = 1;
        s->splitGain[c] = 1;
    }
    Instrument& t = s->table;
    t.object = s;
    t.setProgram = tsfSetProgram;
    t.start = tsfStart;
    t.stop = tsfStop;
    t.allNotesOff = tsfAllNotesOff;
    t.setChannelMix = tsfSetChannelMix;
    t.render = tsfRender;
    t.destroy = tsfDestroy;
    t.control = tsfControl;
    t.channelPeak = tsfChannelPeak;
    t.renderSplit = tsfRenderSplit;
    t.mixSplit = tsfMixSplit;
    t.setTaps = tsfSetTaps;
    return &s->table;
}

Instrument* createTsfInstrument(Allocator* alloc, TsfBank* bank, double rateHz, unsigned blockFrames) {
    if (!bank || !bank->font) return nullptr;
    tsf* copy = tsf_copy(bank->font);
    if (!copy) return nullptr;
    return createTsfInstrumentFrom(alloc, copy, rateHz, blockFrames);
}

TsfState* tsfInstrumentState(const Instrument* instrument) {
    if (!instrument || instrument->start != tsfStart) return nullptr;
    return stateOf(instrument->object);
}

}  // namespace vx
