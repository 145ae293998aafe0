// The SoundFont player. A voice is one instrument zone sounding one note: its
// generators (tsfCombine) become, at note-on, sample addresses, a base pitch,
// envelope segment lengths in frames, LFO rates and modulation depths. Every
// 64 frames of the voice's own life (its control period) the envelopes and
// LFOs advance and the pitch, filter and amplitude targets are recomputed;
// within the period the amplitude ramps linearly to its target, so gain
// changes never step.
#include "core/audio/instruments/TsfPlayer.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/ApproxMany.h"
#include "core/audio/dsp/Biquad.h"
#include "core/audio/dsp/Simd.h"

namespace vx {

namespace {

constexpr u32 kControlFrames = 64;
constexpr int kMaxChannels = 4096;
constexpr int kMaxVoices = 4096;
// The volume envelope's floor: 96 dB of attenuation ends a voice (the span of
// 16-bit samples), and decay and release times are the time to cross it.
constexpr f32 kSilenceCb = 960.0f;
// A voice cut by a note of its exclusive class fades over a few milliseconds
// instead of clicking.
constexpr f32 kChokeSeconds = 0.005f;
constexpr f32 kAttenuationScale = 0.4f;
// Frequencies of the SoundFont units: 0 absolute cents is 8.176 Hz.
constexpr double kCentsZeroHz = 8.175798915643707;

enum : u8 { kEnvDelay, kEnvAttack, kEnvHold, kEnvDecay, kEnvSustain, kEnvRelease, kEnvDone };

// One envelope. The volume envelope's level is an amplitude during attack and
// an attenuation in centibels after it; the modulation envelope's is 0..1
// throughout.
struct Envelope {
    u8 segment;
    bool volume;  // the volume envelope (decibel segments)
    u32 left;  // frames left in the delay, attack or hold segment
    f32 delayFrames, attackFrames, holdFrames;
    f32 decayRate;  // per frame: centibels (volume) or level (modulation)
    f32 sustain;  // centibels of attenuation (volume) or level (modulation)
    f32 releaseRate;
    f32 level;
    // The last amplitude envelopeGain worked out, and the segment and level it
    // is for: a sustained level costs no power of ten per control period.
    u8 gainSegment;
    f32 gainLevel;
    f32 gain;
};

// A note's own gain (linear) and pan (-1..1) on top of its channel's.
struct NoteMix {
    f32 gain;
    f32 pan;
};

struct Lfo {
    u32 delayLeft;  // frames before it starts
    f32 phase;  // 0..1
    f32 step;  // phase per frame
};

}  // namespace

struct TsfVoice {
    bool playing;
    bool released;
    bool sustained;  // a note-off waits for the sustain pedal
    bool ending;  // the sample ran out: silent from here
    int channel;  // -1: a note outside the channels
    int presetIndex;
    u8 key;  // the note's key (note-offs and note pitches find voices by it)
    u8 exclusiveClass;
    u32 order;
    f32 tunedCents;  // the pitch `step` was worked out for (not a number: none yet)

    const i16* samples;
    const u8* low;
    u32 start, end, loopStart, loopEnd;
    bool loops;  // loops until its end
    bool loopsUntilRelease;
    double pos;
    double step;

    // The output rate the voice started at. Its envelopes, LFOs, pitch step,
    // filter and choke are all worked out for it, whatever rate is set while
    // it plays: a rate can change between two of its control periods, and a
    // voice half at the old rate and half at the new one would be at neither.
    f32 rate;
    // Pitch in cents relative to playing the sample at its own rate, and the
    // sample rate over the output rate.
    f32 baseCents;
    f32 rateRatio;
    f32 modCents;  // the LFOs' and the modulation envelope's last pitch offset
    f32 noteShiftSemitones;  // tsf_channel_note_pitch

    f32 noteGain;  // linear: attenuation and velocity
    f32 zonePan;  // -0.5..0.5
    f32 notePan;  // -0.5..0.5: the note's own place beside its channel's
    f32 panLeft, panRight;

    Envelope volEnv, modEnv;
    Lfo modLfo, vibLfo;
    f32 modLfoValue, vibLfoValue;
    f32 modLfoToPitch, vibLfoToPitch, modEnvToPitch;
    f32 modLfoToFc, modEnvToFc, modLfoToVolumeCb;
    f32 filterCents, filterQ;
    f32 lastFilterCents;
    f64 filterRadians;  // the cutoff the filter's coefficients are for
    bool filterOn;
    Biquad filter;

    u32 controlLeft;
    f32 amp, ampStep, ampTarget;  // the ramp ends exactly on its target
};

struct TsfChannel {
    int presetIndex;
    u16 bank, presetNumber;
    f32 pan, volume, tuning, pitchRange;
    u16 pitchWheel;
    u8 modWheel, midiVolume, midiExpression, sustain, pressure;
    u8 rpnMsb, rpnLsb;  // 127, 127: none
    u8 dataMsb, dataLsb;
    f32 fineTuning, coarseTuning;  // from the registered parameters
    f32 controllerGain;  // from controllers 7 and 11
    f32 levelLeft, levelRight;  // tsf_channel_levels' answer while tsf::levelsFresh
};

namespace {

// Timecents as seconds. Key scaling can push a time far past the largest
// generator value (a hold of 2^64 seconds), so times stop at an hour: longer
// than any note, and a frame count that fits 32 bits at every output rate.
f32 timecentsSeconds(f32 tc) {
    if (tc <= -12000) return 0.0f;
    f32 seconds = plainExp2(tc / 1200.0f);
    return seconds < 3600.0f ? seconds : 3600.0f;
}

// The concave curve of the standard modulators for a 7-bit value falling from
// full: 960 cB at 0, 0 at 127, 40 log10 in between (power-law loudness).
f32 concaveAttenuationCb(u32 value) {
    if (value >= 127) return 0.0f;
    if (value == 0) return kSilenceCb;
    f32 cb = 400.0f * plainLog10(127.0f / f32(value));
    return cb > kSilenceCb ? kSilenceCb : cb;
}

f32 cbGain(f32 cb) { return plainPow10(-cb / 200.0f); }

TsfChannel firstChannelState() {
    TsfChannel c;
    std::memset(&c, 0, sizeof c);
    c.presetIndex = -1;
    c.pan = 0.5f;
    c.volume = 1.0f;
    c.pitchRange = 2.0f;
    c.pitchWheel = 8192;
    c.midiVolume = 127;
    c.midiExpression = 127;
    c.rpnMsb = c.rpnLsb = 127;
    c.controllerGain = 1.0f;
    return c;
}

const TsfChannel kHiddenChannel = firstChannelState();

const TsfChannel* channelOf(const tsf* f, int channel) {
    if (channel >= 0 && u32(channel) < f->channelCount) return &f->channels[channel];
    return &kHiddenChannel;
}

// Anything a level is made of changed: the next tsf_channel_levels walks the
// voices again.
void staleLevels(tsf* f) { f->levelsFresh = false; }

// The channel, made (with every channel below it) when it is new; null for a
// bad number or when memory runs out.
TsfChannel* makeChannel(tsf* f, int channel) {
    if (!f || channel < 0 || channel >= kMaxChannels) return nullptr;
    if (u32(channel) < f->channelCount) return &f->channels[channel];
    staleLevels(f);
    u32 need = u32(channel) + 1;
    if (need > f->channelCapacity) {
        u32 capacity = f->channelCapacity ? f->channelCapacity * 2 : 16;
        while (capacity < need) capacity *= 2;
        TsfChannel* grown = allocItems<TsfChannel>(f->alloc, capacity);
        if (!grown) return nullptr;
        if (f->channelCount) std::memcpy(grown, f->channels, sizeof(TsfChannel) * f->channelCount);
        freeItems(f->alloc, f->channels, f->channelCapacity);
        f->channels = grown;
        f->channelCapacity = capacity;
    }
    for (u32 c = f->channelCount; c < need; ++c) f->channels[c] = firstChannelState();
    f->channelCount = need;
    return &f->channels[channel];
}

// The channel's pitch offset in semitones: wheel over its range, plus tuning.
f32 channelShift(const TsfChannel& c) {
    if (c.pitchWheel == 8192) return c.tuning;
    return f32(c.pitchWheel) / 16383.0f * c.pitchRange * 2.0f - c.pitchRange + c.tuning;
}

void updatePan(tsf* f, TsfVoice* v) {
    staleLevels(f);
    f32 p = v->zonePan + v->notePan + channelOf(f, v->channel)->pan - 0.5f;
    p = p < -0.5f ? -0.5f : p > 0.5f ? 0.5f : p;
    // Constant power: equal energy wherever the voice sits.
    f32 angle = (p + 0.5f) * 1.5707964f;
    v->panLeft = plainCosine(angle);
    v->panRight = plainSine(angle);
}

constexpr double kMostStep = 65536.0;

void retune(tsf* f, TsfVoice* v) {
    f32 cents = v->baseCents + v->modCents + 100.0f * (channelShift(*channelOf(f, v->channel)) + v->noteShiftSemitones);
    // Most voices hold their pitch: the step stays as it was.
    if (cents == v->tunedCents) return;
    v->tunedCents = cents;
    v->step = double(v->rateRatio) * plainExp2(double(cents) / 1200.0);
    // Far past any pitch that sounds (a bank's highest rate over the lowest
    // output rate, ten octaves up), and so far below the 32-bit positions
    // that a step past a sample's end stays one.
    if (!(v->step <= kMostStep)) v->step = kMostStep;
}

void envelopeInit(Envelope* e, bool volume, const i16* g, u8 key, f32 rate, u8 first) {
    // The six generators of an envelope are in a row from `first`: delay,
    // attack, hold, decay, sustain, release, then key to hold and key to decay.
    std::memset(e, 0, sizeof *e);
    e->volume = volume;
    f32 keyOffset = 60.0f - f32(key);
    e->delayFrames = timecentsSeconds(g[first]) * rate;
    e->attackFrames = timecentsSeconds(g[first + 1]) * rate;
    e->holdFrames = timecentsSeconds(f32(g[first + 2]) + keyOffset * f32(g[first + 6])) * rate;
    f32 decayFrames = timecentsSeconds(f32(g[first + 3]) + keyOffset * f32(g[first + 7])) * rate;
    f32 releaseFrames = timecentsSeconds(g[first + 5]) * rate;
    if (volume) {
        e->sustain = f32(g[first + 4]) > kSilenceCb ? kSilenceCb : f32(g[first + 4]);
        e->decayRate = kSilenceCb / (decayFrames < 1 ? 1 : decayFrames);
        e->releaseRate = kSilenceCb / (releaseFrames < 1 ? 1 : releaseFrames);
    } else {
        e->sustain = 1.0f - f32(g[first + 4]) / 1000.0f;
        e->decayRate = 1.0f / (decayFrames < 1 ? 1 : decayFrames);
        e->releaseRate = 1.0f / (releaseFrames < 1 ? 1 : releaseFrames);
    }
    e->segment = kEnvDelay;
    e->left = u32(e->delayFrames + 0.5f);
    e->gainSegment = kEnvDelay;  // no amplitude worked out yet
}

// Enters the segment after the one that just ran out.
void envelopeNext(Envelope* e) {
    switch (e->segment) {
        case kEnvDelay:
            e->segment = kEnvAttack;
            e->left = u32(e->attackFrames + 0.5f);
            e->level = 0;
            if (e->left == 0) envelopeNext(e);
            break;
        case kEnvAttack:
            e->segment = kEnvHold;
            e->left = u32(e->holdFrames + 0.5f);
            e->level = e->volume ? 0.0f : 1.0f;  // volume: 0 cB; modulation: full
            if (e->left == 0) envelopeNext(e);
            break;
        case kEnvHold: e->segment = kEnvDecay; break;
        default: break;
    }
}

void envelopeRelease(Envelope* e) {
    if (e->segment == kEnvDone || e->segment == kEnvRelease) return;
    if (e->volume) {
        // An amplitude (delay, attack) becomes an attenuation.
        if (e->segment == kEnvDelay) {
            e->level = kSilenceCb;
        } else if (e->segment == kEnvAttack) {
            e->level = e->level <= 0 ? kSilenceCb : -200.0f * plainLog10(e->level);
            if (e->level > kSilenceCb) e->level = kSilenceCb;
        }
    } else if (e->segment == kEnvDelay) {
        e->level = 0;
    }
    e->segment = kEnvRelease;
}

// Advances n frames; the level after them.
void envelopeAdvance(Envelope* e, u32 n) {
    while (n) {
        switch (e->segment) {
            case kEnvDelay:
            case kEnvHold: {
                u32 k = n < e->left ? n : e->left;
                e->left -= k;
                n -= k;
                if (e->left == 0) envelopeNext(e);
                break;
            }
            case kEnvAttack: {
                u32 k = n < e->left ? n : e->left;
                e->left -= k;
                n -= k;
                if (e->left == 0) {
                    envelopeNext(e);
                } else {
                    e->level = 1.0f - f32(e->left) / e->attackFrames;
                }
                break;
            }
            case kEnvDecay:
                if (e->volume) {
                    e->level += e->decayRate * f32(n);
                    if (e->level >= e->sustain) {
                        e->level = e->sustain;
                        e->segment = e->level >= kSilenceCb ? kEnvDone : kEnvSustain;
                    }
                } else {
                    e->level -= e->decayRate * f32(n);
                    if (e->level <= e->sustain) {
                        e->level = e->sustain;
                        e->segment = kEnvSustain;
                    }
                }
                n = 0;
                break;
            case kEnvRelease:
                if (e->volume) {
                    e->level += e->releaseRate * f32(n);
                    if (e->level >= kSilenceCb) {
                        e->level = kSilenceCb;
                        e->segment = kEnvDone;
                    }
                } else {
                    e->level -= e->releaseRate * f32(n);
                    if (e->level <= 0) {
                        e->level = 0;
                        e->segment = kEnvDone;
                    }
                }
                n = 0;
                break;
            default: n = 0; break;
        }
    }
}

// The volume envelope as an amplitude.
f32 envelopeGain(Envelope& e) {
    switch (e.segment) {
        case kEnvDelay: return 0.0f;
        case kEnvAttack: return e.level;
        case kEnvDone: return 0.0f;
        default:
            if (e.gainSegment != e.segment || e.gainLevel != e.level) {
                e.gainSegment = e.segment;
                e.gainLevel = e.level;
                e.gain = cbGain(e.level);
            }
            return e.gain;
    }
}

void lfoInit(Lfo* l, i16 delayTc, i16 freqCents, f32 rate) {
    l->delayLeft = u32(timecentsSeconds(delayTc) * rate + 0.5f);
    l->phase = 0;
    l->step = f32(kCentsZeroHz * plainExp2(f64(freqCents) / 1200.0) / f64(rate));
}

// A triangle from 0 rising to 1, down to -1 and back, as the phase runs 0..1.
f32 lfoValue(const Lfo& l) {
    if (l.delayLeft) return 0.0f;
    f32 p = l.phase;
    if (p < 0.25f) return 4.0f * p;
    if (p < 0.75f) return 2.0f - 4.0f * p;
    return 4.0f * p - 4.0f;
}

void lfoAdvance(Lfo* l, u32 n) {
    if (l->delayLeft >= n) {
        l->delayLeft -= n;
        return;
    }
    n -= l->delayLeft;
    l->delayLeft = 0;
    l->phase += l->step * f32(n);
    // The phase is never negative: below 2^31 its floor is its truncation.
    f32 p = l->phase;
    l->phase = p - (p >= 0 && p < 2147483648.0f ? f32(i32(p)) : std::floor(p));
}

void endVoice(tsf* f, TsfVoice* v) {
    v->playing = false;
    staleLevels(f);
}

// An amplitude target a control period leaves for its batch: the powers of
// ten it needs (the decaying envelope's gain, the tremolo's) are worked out
// for the batch's voices together (resolveWaits), by the array exponential
// that gives the one-at-a-time function's bits.
struct GainWait {
    bool waiting;
    bool envelope;  // the envelope's gain waits for its power of ten
    bool tremolo;
    bool filter;  // the filter waits for its new cutoff
    bool reachesTarget;  // the period ended within the step: amp is the target
    u32 stretch;  // the stretch whose ramp step waits (kNoStretch: none)
    f32 base;  // the channel's and the note's gains
    f32 envelopeGain;  // when not waiting
    f32 ampBefore;  // the amplitude the ramp starts from
    f64 envelopeArg, tremoloArg;  // natural exponents of the powers of ten
    f64 filterArg;  // the cutoff's natural exponent over kCentsZeroHz
};
constexpr u32 kNoStretch = ~u32(0);

// cbGain's exponent, as plainPow10 forms it.
f64 cbExponent(f32 cb) { return f64(-cb / 200.0f) * 2.30258509299404568402; }

// Recomputes a voice's pitch, filter and amplitude target for its next control
// period, then advances its envelopes and LFOs over it. The amplitude target
// may wait in `w` for its batch.
void controlTick(tsf* f, TsfVoice* v, GainWait* w) {
    w->filter = false;
    const TsfChannel& c = *channelOf(f, v->channel);
    v->modLfoValue = lfoValue(v->modLfo);
    v->vibLfoValue = lfoValue(v->vibLfo);
    f32 modEnv = v->modEnv.level;
    if (v->modEnv.segment == kEnvDelay) modEnv = 0;
    // The modulation wheel and channel pressure add vibrato: 50 cents at full.
    f32 vibDepth = v->vibLfoToPitch + 50.0f * f32(c.modWheel) / 128.0f + 50.0f * f32(c.pressure) / 128.0f;
    v->modCents = v->modLfoValue * v->modLfoToPitch + v->vibLfoValue * vibDepth + modEnv * v->modEnvToPitch;
    retune(f, v);

    if (v->filterOn) {
        f32 cents = v->filterCents + v->modLfoValue * v->modLfoToFc + modEnv * v->modEnvToFc;
        if (cents != v->lastFilterCents) {
            // The cutoff (plainExp2's exponent) waits for the batch too.
            v->lastFilterCents = cents;
            w->waiting = w->filter = true;
            w->filterArg = (f64(cents) / 1200.0) * 0.69314718055994530942;
        }
    }

    envelopeAdvance(&v->volEnv, kControlFrames);
    envelopeAdvance(&v->modEnv, kControlFrames);
    lfoAdvance(&v->modLfo, kControlFrames);
    lfoAdvance(&v->vibLfo, kControlFrames);

    v->controlLeft = kControlFrames;
    f32 base = f->globalGain * c.volume * c.controllerGain * v->noteGain;
    Envelope& e = v->volEnv;
    bool envelopeWaits = e.segment != kEnvDelay && e.segment != kEnvAttack && e.segment != kEnvDone &&
                         (e.gainSegment != e.segment || e.gainLevel != e.level);
    bool tremolo = v->modLfoToVolumeCb != 0;
    w->envelope = envelopeWaits;
    w->tremolo = tremolo;
    w->reachesTarget = false;
    w->stretch = kNoStretch;
    if (!envelopeWaits && !tremolo) {
        f32 target = base * envelopeGain(e);
        v->ampTarget = target;
        v->ampStep = (target - v->amp) / f32(kControlFrames);
        return;
    }
    w->waiting = true;
    w->base = base;
    w->ampBefore = v->amp;
    if (envelopeWaits) {
        // The gain itself follows when the batch's powers are worked out.
        e.gainSegment = e.segment;
        e.gainLevel = e.level;
        w->envelopeArg = cbExponent(e.level);
    } else {
        w->envelopeGain = envelopeGain(e);
    }
    if (tremolo) w->tremoloArg = cbExponent(-v->modLfoValue * v->modLfoToVolumeCb);
    v->ampTarget = v->ampStep = 0;  // until resolveWaits
}


#if defined(__x86_64__)
// interpolatePlain eight frames at a time: the same operations on each
// frame, so the same bits. Returns the frames done (a multiple of eight).
// Where the eight read within 16 points of the first (a step under two, as
// most are) and the points up to 16 past it may be read (before `readable`),
// the pairs come from two loads of the 16 points, as 32-bit words at even
// and at odd offsets, each frame taking its word by a permute; otherwise by
// one gather.
__attribute__((target("avx2"))) u32 interpolateEights(const i16* s, const double* at, f32* out, u32 count,
                                                      u32 readable) {
    const __m256 scale = _mm256_set1_ps(1.0f / 32768.0f);
    u32 k = 0;
    for (; k + 8 <= count; k += 8) {
        __m256d p0 = _mm256_loadu_pd(at + k), p1 = _mm256_loadu_pd(at + k + 4);
        __m128i i0 = _mm256_cvttpd_epi32(p0), i1 = _mm256_cvttpd_epi32(p1);
        __m128 f0 = _mm256_cvtpd_ps(_mm256_sub_pd(p0, _mm256_cvtepi32_pd(i0)));
        __m128 f1 = _mm256_cvtpd_ps(_mm256_sub_pd(p1, _mm256_cvtepi32_pd(i1)));
        __m256 frac = _mm256_set_m128(f1, f0);
        __m256i index = _mm256_set_m128i(i1, i0);
        // A point and its neighbour in one 32-bit word, the point low, the
        // neighbour high.
        __m256i w;
        const u32 first = u32(_mm_cvtsi128_si32(i0));
        const __m256i offset = _mm256_sub_epi32(index, _mm256_set1_epi32(i32(first)));
        if (first + 17 <= readable && _mm256_testz_si256(offset, _mm256_set1_epi32(~15))) {
            const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + first));
            const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + first + 1));
            const __m256i word = _mm256_srli_epi32(offset, 1);
            w = _mm256_castps_si256(
                _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(even, word)),
                                 _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(odd, word)),
                                 _mm256_castsi256_ps(_mm256_slli_epi32(offset, 31))));  // odd offsets
        } else {
            // 2-byte scale: the indexes count points.
            w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(s), index, 2);
        }
        __m256 a = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16)), scale);
        __m256 b = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(w, 16)), scale);
        _mm256_storeu_ps(out + k, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), frac)));
    }
    return k;
}
#endif

// Interpolates 16-bit points at the positions `at` (each with its neighbour
// before the sample's limit) into `out`: a + (b - a) * frac, as the careful
// path works each frame out, eight or four frames at a time. Points of `s`
// before `readable` (the sample's end) may be read beyond those asked for.
void interpolatePlain(const i16* s, const double* at, f32* out, u32 count, u32 readable) {
    u32 k = 0;
#if defined(__x86_64__)
    if (count >= 8 && cpuHasAvx2()) k = interpolateEights(s, at, out, count, readable);
#endif
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
    for (; k + 4 <= count; k += 4) {
        __m128d p01 = _mm_load_pd(at + k), p23 = _mm_load_pd(at + k + 2);
        __m128i i01 = _mm_cvttpd_epi32(p01), i23 = _mm_cvttpd_epi32(p23);
        __m128 f01 = _mm_cvtpd_ps(_mm_sub_pd(p01, _mm_cvtepi32_pd(i01)));
        __m128 f23 = _mm_cvtpd_ps(_mm_sub_pd(p23, _mm_cvtepi32_pd(i23)));
        __m128 frac = _mm_movelh_ps(f01, f23);
        alignas(16) i32 idx[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm_unpacklo_epi64(i01, i23));
        // A point and its neighbour in one 32-bit word: the point low, the
        // neighbour high.
        i32 pair[4];
        for (u32 j = 0; j < 4; ++j) std::memcpy(&pair[j], s + idx[j], sizeof(i32));
        __m128i w = _mm_setr_epi32(pair[0], pair[1], pair[2], pair[3]);
        __m128 a = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(w, 16), 16)), scale);
        __m128 b = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(w, 16)), scale);
        _mm_storeu_ps(out + k, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), frac)));
    }
#endif
    for (; k < count; ++k) {
        u32 idx = u32(at[k]);
        f32 frac = f32(at[k] - double(idx));
        f32 a = f32(s[idx]) * (1.0f / 32768.0f);
        f32 b = f32(s[idx + 1]) * (1.0f / 32768.0f);
        out[k] = a + (b - a) * frac;
    }
}

// The frames of a run whose points and neighbours all lie before `limit`
// (below 2^31), from 16-bit points: the positions first, a few frames at a
// time (each the one before plus the step, the only chain in the read), then
// the points between them, so the interpolation of one stretch overlaps the
// positions of the next. A position that rounding brings onto the limit's
// last point stops the run there; the frames done are returned and `pos` is
// left at the first frame not done, as the frame-by-frame read leaves it.
u32 readPlainRun(const i16* s, u32 limit, u32 readable, double* pos, double step, f32* out, u32 count) {
    constexpr u32 kChunk = 16;
    alignas(16) double at[kChunk];
    double p = *pos;
    u32 done = 0;
    while (done < count) {
        u32 m = count - done < kChunk ? count - done : kChunk;
        for (u32 k = 0; k < m; ++k) {
            at[k] = p;
            p += step;
        }
        // Positions only grow: when the last one is clear of the limit, all are.
        if (u32(at[m - 1]) + 1 >= limit) {
            u32 clear = 0;
            while (u32(at[clear]) + 1 < limit) ++clear;
            interpolatePlain(s, at, out + done, clear, readable);
            *pos = at[clear];
            return done + clear;
        }
        interpolatePlain(s, at, out + done, m, readable);
        done += m;
    }
    *pos = p;
    return done;
}

// Reads n frames of the voice's sample, by linear interpolation between
// neighbouring points (past a loop's end the neighbour is the loop's first
// point; past the sample's end, silence), into `out`. Past the sample's end
// the frames are zeros, and the voice is marked ending.
template <bool kWide>
void readSample(TsfVoice* v, f32* out, u32 n) {
    const i16* s = v->samples;
    const u8* low = v->low;
    bool loops = v->loops || (v->loopsUntilRelease && !v->released);
    u32 limit = loops ? v->loopEnd : v->end;
    u32 loopStart = v->loopStart;
    double loopLength = double(v->loopEnd - v->loopStart);
    double pos = v->pos;
    double step = v->step;
    u32 i = 0;
    while (i < n) {
        // Frames whose point and neighbour both lie before `limit`.
        double room = double(limit) - 1.0 - pos;
        u32 safe = 0;
        if (room > 0) {
            // safe = min(ceil(room / step), n - i), the ceiling taken only
            // below n - i, where truncation and a comparison give it (a
            // library call otherwise).
            double k = room / step;
            if (k > double(n - i - 1)) {
                safe = n - i;
            } else {
                safe = u32(k);
                if (double(safe) < k) ++safe;
            }
        }
        if constexpr (!kWide) {
            if (safe && step >= 0 && limit < (u32(1) << 31)) {
                u32 done = readPlainRun(s, limit, v->end, &pos, step, out + i, safe);
                i += done;
                safe -= done;
            }
        }
        for (; safe; --safe, ++i) {
            u32 idx = u32(pos);
            if (idx + 1 >= limit) break;  // rounding: finish on the careful path
            f32 frac = f32(pos - double(idx));
            f32 a, b;
            if constexpr (kWide) {
                a = tsfSampleAt(s, low, idx);
                b = tsfSampleAt(s, low, u64(idx) + 1);
            } else {
                a = f32(s[idx]) * (1.0f / 32768.0f);
                b = f32(s[idx + 1]) * (1.0f / 32768.0f);
            }
            out[i] = a + (b - a) * frac;
            pos += step;
        }
        if (i >= n) break;
        u32 idx = u32(pos >= double(limit) ? limit : pos);
        if (idx >= limit) {
            if (loops) {
                pos = double(loopStart) + std::fmod(pos - double(loopStart), loopLength);
                if (pos >= double(limit)) pos = double(loopStart);
                continue;
            }
            v->ending = true;
            for (; i < n; ++i) out[i] = 0;
            break;
        }
        f32 frac = f32(pos - double(idx));
        f32 a = kWide ? tsfSampleAt(s, low, idx) : f32(s[idx]) * (1.0f / 32768.0f);
        f32 b = 0;
        if (idx + 1 < limit) {
            b = kWide ? tsfSampleAt(s, low, u64(idx) + 1) : f32(s[idx + 1]) * (1.0f / 32768.0f);
        } else if (loops) {
            b = kWide ? tsfSampleAt(s, low, loopStart) : f32(s[loopStart]) * (1.0f / 32768.0f);
        }
        out[i] = a + (b - a) * frac;
        pos += step;
        ++i;
    }
    v->pos = pos;
}

// Voices render in steps of at most one control period, a few voices at a
// time: first each voice's points are read and its control periods run
// (`planVoice`), then the filters and amplitude ramps run the batch's voices
// side by side (`shapeBatch`), then each voice is mixed into the output in
// voice order. Every voice computes
// exactly what it would alone, and every output frame adds the voices in the
// same order, so the bits do not depend on the batching.
constexpr u32 kBatchVoices = 8;

// A stretch of one voice's frames in a step under one control period's
// settings: its filter and its amplitude ramp.
struct Stretch {
    u32 from, to;  // frames in the step
    f32 b0, b1, b2, a1, a2;
    f32 amp, ampStep;  // the ramp before the stretch's first frame
    bool periodEnds;  // the control period ends with the stretch
};

// Where a voice's frames go: interleaved stereo from `left`, planar stereo
// (`left` and `right`), or mono; null `left`: the voice is not rendered.
struct VoiceDest {
    float* left;
    float* right;
    int mode;  // TSFOutputMode
};

struct VoiceRun {
    TsfVoice* v;
    VoiceDest dest;
    u32 stretchCount;  // a step holds the end of one period and the start of the next
    Stretch stretches[2];
    // Reads left for the batch (readBatch): frames from 0 up to each read's
    // end at its step, their positions worked out beside other voices'.
    u32 readCount;
    u32 readTo[2];
    double readStep[2];
    f32 points[kControlFrames];
    GainWait gain;  // the amplitude target the step's control period left
};

// Finishes what the control periods of `runs` left waiting: the amplitude
// target, base * envelope gain (* tremolo gain), and the filter at its new
// cutoff, each as the voice alone would have worked it out, into the voice
// and the stretch the period starts.
void resolveWaits(VoiceRun* runs, u32 count) {
    f64 x[3 * kBatchVoices];
    u32 m = 0;
    for (u32 k = 0; k < count; ++k) {
        const GainWait& w = runs[k].gain;
        if (!w.waiting) continue;
        if (w.envelope) x[m++] = w.envelopeArg;
        if (w.tremolo) x[m++] = w.tremoloArg;
        if (w.filter) x[m++] = w.filterArg;
    }
    if (!m) return;
    plainExpMany(x, x, m);
    // Sines and cosines of the cutoffs that moved (a cosine is the sine a
    // quarter turn on, as plainCosine has it).
    f64 angles[2 * kBatchVoices];
    u32 filters = 0;
    m = 0;
    for (u32 k = 0; k < count; ++k) {
        GainWait& w = runs[k].gain;
        if (!w.waiting) continue;
        TsfVoice* v = runs[k].v;
        if (w.envelope || w.tremolo) {
            f32 gain = w.envelopeGain;
            if (w.envelope) gain = v->volEnv.gain = f32(x[m++]);
            f32 target = w.base * gain;
            if (w.tremolo) target *= f32(x[m++]);
            v->ampTarget = target;
            v->ampStep = (target - w.ampBefore) / f32(kControlFrames);
            if (w.stretch != kNoStretch) runs[k].stretches[w.stretch].ampStep = v->ampStep;
            if (w.reachesTarget) v->amp = target;
        }
        if (w.filter) {
            w.filter = false;
            f64 rate = f64(v->rate);
            f64 hz = kCentsZeroHz * x[m++];
            f64 nyquistish = 0.45 * rate;
            if (hz > nyquistish) hz = nyquistish;
            if (hz < 5) hz = 5;
            // A cutoff held at a bound keeps its coefficients.
            f64 radians = Biquad::radians(hz, rate);
            if (radians != v->filterRadians) {
                v->filterRadians = radians;
                angles[2 * filters] = radians;
                angles[2 * filters + 1] = radians + 1.57079632679489661923;
                w.filter = true;
                ++filters;
            }
        }
    }
    if (filters) plainSineMany(angles, angles, 2 * filters);
    filters = 0;
    for (u32 k = 0; k < count; ++k) {
        GainWait& w = runs[k].gain;
        if (!w.waiting) continue;
        w.waiting = false;
        if (!w.filter) continue;
        TsfVoice* v = runs[k].v;
        v->filter.lowPassAt(angles[2 * filters + 1], angles[2 * filters], 2.0 * f64(v->filterQ));
        ++filters;
        if (w.stretch != kNoStretch) {
            Stretch& s = runs[k].stretches[w.stretch];
            const Biquad& q = v->filter;
            s.b0 = q.b0, s.b1 = q.b1, s.b2 = q.b2, s.a1 = q.a1, s.a2 = q.a2;
        }
    }
}

// Asks for the sample points the voice reads in its next step, so that they
// arrive while the other voices render (a bank is far larger than the caches,
// and each voice reads its own place in it). Changes nothing it reads.
void prefetchNextStep(const TsfVoice* v) {
    double last = v->pos + v->step * double(kControlFrames) + 1.0;
    u32 limit = v->loops || v->loopsUntilRelease ? v->loopEnd : v->end;
    if (!(v->pos < double(limit))) return;
    u32 from = u32(v->pos);
    u32 to = last < double(limit) ? u32(last) : limit;
    constexpr u32 kLinePoints = 32;  // 16-bit points in a 64-byte line
    constexpr u32 kMostLines = 8;
    for (u32 i = from, lines = 0; i < to && lines < kMostLines; i += kLinePoints, ++lines) {
        __builtin_prefetch(v->samples + i);
        if (v->low) __builtin_prefetch(v->low + i);
    }
}

// Whether a voice whose volume envelope can only fall from here (released,
// or decaying towards a quieter sustain) can no longer reach one step of a
// 16-bit sample (2^-16 of full scale): the rest of it would be inaudible, so
// the voice fades out over its next period and ends, instead of running on
// until its envelope alone is 96 dB down (in a dense song, a sixth of the
// voices a block are such tails). Its gain where its last period left it is
// raised by the most its tremolo and its filter's resonance could add. A
// held note's gain is taken apart from its channel's volume and controllers,
// at the most they give, so a swell on the channel still finds it playing.
bool belowFloor(const tsf* f, const TsfVoice& v) {
    constexpr f32 kFloor = 1.0f / 65536.0f;
    constexpr f32 kLoudestChannel = 2.0f;  // a fader at its top, controllers full
    f32 reach;
    if (v.volEnv.segment == kEnvRelease) {
        if (!(v.amp < kFloor)) return false;
        reach = v.amp;
    } else if (v.volEnv.segment == kEnvDecay) {
        // The envelope's gain as its last period worked it out (the period's
        // amplitude may still hold an older channel volume).
        const Envelope& e = v.volEnv;
        if (e.gainSegment != e.segment || e.gainLevel != e.level) return false;
        reach = f->globalGain * v.noteGain * e.gain * kLoudestChannel;
        if (!(reach < kFloor)) return false;
    } else {
        return false;
    }
    if (v.modLfoToVolumeCb != 0) reach *= cbGain(-std::fabs(f32(v.modLfoToVolumeCb)) * 2.0f);
    if (v.filterOn && v.filterQ > 1) reach *= v.filterQ;
    return reach < kFloor;
}

// The voice's reads left for the batch, done now for this voice alone.
void readNow(VoiceRun* run) {
    alignas(16) double at[kControlFrames];
    TsfVoice* v = run->v;
    double p = v->pos;
    u32 frame = 0;
    for (u32 r = 0; r < run->readCount; ++r)
        for (; frame < run->readTo[r]; ++frame) {
            at[frame] = p;
            p += run->readStep[r];
        }
    interpolatePlain(v->samples, at, run->points, frame, v->end);
    v->pos = p;
    run->readCount = 0;
}

// Runs the voice over the step's `frames` (at most a control period): its
// control periods, its sample read into run->points and the stretches the
// filter and the mix will need. Ends the voice as rendering it would.
void planVoice(tsf* f, TsfVoice* v, VoiceRun* run, u32 frames) {
    run->v = v;
    run->stretchCount = 0;
    run->readCount = 0;
    run->gain.waiting = false;
    // A read that stays clear of the sample's limit (no loop wrap, no end,
    // every neighbour inside) is positions and interpolation only: it waits
    // for the batch, whose voices' positions, each a chain of additions, are
    // worked out side by side. `reach` stays above every position read so
    // far: each addition rounds by far less than the 1 added per read.
    bool loops = v->loops || (v->loopsUntilRelease && !v->released);
    u32 limit = loops ? v->loopEnd : v->end;
    bool later = !v->low && limit < (u32(1) << 31);
    double reach = v->pos;
    u32 done = 0;
    bool ticked = false;  // a control period started within the step
    while (done < frames && v->playing) {
        if (v->controlLeft == 0) {
            if (v->volEnv.segment == kEnvDone && v->amp <= 0) {
                endVoice(f, v);
                break;
            }
            // At most one period starts within a step; a second would
            // first finish the target the first left.
            if (run->gain.waiting) resolveWaits(run, 1);
            if (belowFloor(f, *v)) v->volEnv.segment = kEnvDone;
            controlTick(f, v, &run->gain);
            ticked = true;
        }
        u32 n = frames - done < v->controlLeft ? frames - done : v->controlLeft;
        if (v->ending) {
            endVoice(f, v);
            break;
        }
        const Biquad& q = v->filter;
        run->stretches[run->stretchCount++] =
            Stretch{done, done + n, q.b0, q.b1, q.b2, q.a1, q.a2, v->amp, v->ampStep, v->controlLeft == n};
        if (ticked && run->gain.waiting) run->gain.stretch = run->stretchCount - 1;
        double span = double(n) * v->step;
        if (later && v->step >= 0 && reach + span + 2.0 < double(limit)) {
            run->readTo[run->readCount] = done + n;
            run->readStep[run->readCount++] = v->step;
            reach += span + 1.0;
        } else {
            later = false;
            if (run->readCount) readNow(run);
            if (v->low) {
                readSample<true>(v, run->points + done, n);
            } else {
                readSample<false>(v, run->points + done, n);
            }
        }
        v->controlLeft -= n;
        // Within a period the mix leaves the amplitude where its ramp got to.
        if (v->controlLeft == 0) {
            v->amp = v->ampTarget;
            if (ticked) run->gain.reachesTarget = true;
        }
        done += n;
        if (v->controlLeft == 0 && v->ending) endVoice(f, v);
    }
    if (v->playing && !run->readCount) prefetchNextStep(v);
}

// Positions of frames [from, to) for lanes in pairs: each lane's position
// stored, then its step added, all lanes' chains in one walk.
template <u32 kPairs>
void positions(double (*at)[kControlFrames], double* pos, const double* step, u32 from, u32 to) {
#if defined(__SSE2__)
    __m128d p[kPairs], st[kPairs];
    for (u32 q = 0; q < kPairs; ++q) p[q] = _mm_load_pd(pos + 2 * q), st[q] = _mm_load_pd(step + 2 * q);
    for (u32 i = from; i < to; ++i)
        for (u32 q = 0; q < kPairs; ++q) {
            _mm_storel_pd(&at[2 * q][i], p[q]);
            _mm_storeh_pd(&at[2 * q + 1][i], p[q]);
            p[q] = _mm_add_pd(p[q], st[q]);
        }
    for (u32 q = 0; q < kPairs; ++q) _mm_store_pd(pos + 2 * q, p[q]);
#else
    for (u32 i = from; i < to; ++i)
        for (u32 j = 0; j < 2 * kPairs; ++j) {
            at[j][i] = pos[j];
            pos[j] += step[j];
        }
#endif
}

// The reads the batch's voices left (planVoice): positions for every voice
// side by side, then each voice's points.
void readBatch(VoiceRun* runs, u32 count) {
    constexpr u32 kNoEnd = ~u32(0);
    alignas(16) double at[kBatchVoices][kControlFrames];
    alignas(16) double pos[kBatchVoices], step[kBatchVoices];
    // The lane's reads, the current one, and where it ends (kNoEnd past the
    // last, its step then 0 so its position holds).
    u32 reads[kBatchVoices], next[kBatchVoices], end[kBatchVoices];
    bool any = false;
    for (u32 j = 0; j < kBatchVoices; ++j) {
        reads[j] = j < count ? runs[j].readCount : 0;
        next[j] = 0;
        pos[j] = reads[j] ? runs[j].v->pos : 0;
        step[j] = reads[j] ? runs[j].readStep[0] : 0;
        end[j] = reads[j] ? runs[j].readTo[0] : kNoEnd;
        any = any || reads[j];
    }
    if (!any) return;
    u32 frame = 0;
    for (;;) {
        u32 to = kNoEnd;  // the nearest end of a lane's read
        for (u32 j = 0; j < count; ++j) to = end[j] < to ? end[j] : to;
        if (to == kNoEnd) break;
        if (count > 4) {
            positions<kBatchVoices / 2>(at, pos, step, frame, to);
        } else {
            positions<2>(at, pos, step, frame, to);
        }
        for (u32 j = 0; j < count; ++j) {
            if (end[j] != to) continue;
            bool more = ++next[j] < reads[j];
            step[j] = more ? runs[j].readStep[next[j]] : 0;
            end[j] = more ? runs[j].readTo[next[j]] : kNoEnd;
        }
        frame = to;
    }
    for (u32 j = 0; j < count; ++j) {
        VoiceRun* r = &runs[j];
        if (!reads[j]) continue;
        interpolatePlain(r->v->samples, at[j], r->points, r->readTo[reads[j] - 1], r->v->end);
        r->v->pos = pos[j];
        r->readCount = 0;
        if (r->v->playing) prefetchNextStep(r->v);
    }
}

// The filters and amplitude ramps of a batch run side by side, one voice in
// each of eight lanes: a filter is a chain of dependent steps (and so is a
// ramp), and eight chains keep the processor busy where one leaves it
// waiting. Each lane computes exactly the steps its voice computes alone:
// y = b0·x + z1, z1 = b1·x − a1·y + z2, z2 = b2·x − a2·y for a filtered voice
// (the sample point as it is for the others), then the amplitude steps by
// its ramp and the point becomes y·amp, ready for the mix. Lanes with no
// voice, or whose voice has no more frames in the step, read and write a
// scratch row of zeros under zero coefficients, so they stay at zero.
constexpr u32 kLanes = kBatchVoices;

struct Lanes {
    alignas(32) f32 b0[kLanes], b1[kLanes], b2[kLanes], a1[kLanes], a2[kLanes];
    alignas(32) f32 z1[kLanes], z2[kLanes];
    alignas(32) f32 amp[kLanes], ampStep[kLanes];
    alignas(32) u32 filtered[kLanes];  // all ones for a filtered voice's lane
    f32* x[kLanes];  // the lane's points
    alignas(16) f32 scratch[kControlFrames + 4];
    VoiceRun* run[kLanes];  // null for a lane with nothing more in the step
    u32 at[kLanes];  // the lane's current stretch
};

// The lane takes up its run's stretch `at`: coefficients and ramp.
void laneStretch(Lanes& l, u32 j) {
    const Stretch& s = l.run[j]->stretches[l.at[j]];
    if (l.filtered[j]) l.b0[j] = s.b0, l.b1[j] = s.b1, l.b2[j] = s.b2, l.a1[j] = s.a1, l.a2[j] = s.a2;
    l.amp[j] = s.amp;
    l.ampStep[j] = s.ampStep;
}

// An idle lane: zeros in, zeros out.
void laneIdle(Lanes& l, u32 j) {
    l.run[j] = nullptr;
    l.x[j] = l.scratch;
    l.b0[j] = l.b1[j] = l.b2[j] = l.a1[j] = l.a2[j] = 0;
    l.z1[j] = l.z2[j] = 0;
    l.amp[j] = l.ampStep[j] = 0;
    l.filtered[j] = 0;
}

void laneStart(Lanes& l, u32 j, VoiceRun* r) {
    laneIdle(l, j);
    if (!r || !r->stretchCount) return;
    l.run[j] = r;
    l.x[j] = r->points;
    l.at[j] = 0;
    if (r->v->filterOn) {
        l.filtered[j] = ~u32(0);
        l.z1[j] = r->v->filter.z1;
        l.z2[j] = r->v->filter.z2;
    }
    laneStretch(l, j);
}

// The lane's stretch ended at frame `to`: the denormal guard where its
// control period ends, then its next stretch, or its state back to the voice.
void laneReached(Lanes& l, u32 j, u32 to) {
    VoiceRun* r = l.run[j];
    if (!r || r->stretches[l.at[j]].to != to) return;
    const Stretch& s = r->stretches[l.at[j]];
    if (l.filtered[j] && s.periodEnds) {
        Biquad q{};
        q.z1 = l.z1[j], q.z2 = l.z2[j];
        q.guardDenormals();
        l.z1[j] = q.z1, l.z2[j] = q.z2;
    }
    if (++l.at[j] < r->stretchCount) {
        laneStretch(l, j);
        return;
    }
    if (l.filtered[j]) {
        r->v->filter.z1 = l.z1[j];
        r->v->filter.z2 = l.z2[j];
    }
    // Within a period the amplitude stays where its ramp got to.
    if (!s.periodEnds) r->v->amp = l.amp[j];
    laneIdle(l, j);
}

#if defined(__SSE2__)
// Four lanes' registers.
struct Quad {
    __m128 b0, b1, b2, a1, a2, z1, z2, amp, ampStep, filtered;
    f32* x[4];

    void load(const Lanes& l, u32 first) {
        b0 = _mm_load_ps(l.b0 + first), b1 = _mm_load_ps(l.b1 + first), b2 = _mm_load_ps(l.b2 + first);
        a1 = _mm_load_ps(l.a1 + first), a2 = _mm_load_ps(l.a2 + first);
        z1 = _mm_load_ps(l.z1 + first), z2 = _mm_load_ps(l.z2 + first);
        amp = _mm_load_ps(l.amp + first), ampStep = _mm_load_ps(l.ampStep + first);
        filtered = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(l.filtered + first)));
        for (u32 j = 0; j < 4; ++j) x[j] = l.x[first + j];
    }
    void store(Lanes& l, u32 first) const {
        _mm_store_ps(l.z1 + first, z1), _mm_store_ps(l.z2 + first, z2), _mm_store_ps(l.amp + first, amp);
    }
    // One frame of the four lanes.
    __m128 step(__m128 in) {
        __m128 y = _mm_add_ps(_mm_mul_ps(b0, in), z1);
        z1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, in), _mm_mul_ps(a1, y)), z2);
        z2 = _mm_sub_ps(_mm_mul_ps(b2, in), _mm_mul_ps(a2, y));
        __m128 shaped = _mm_or_ps(_mm_and_ps(filtered, y), _mm_andnot_ps(filtered, in));
        amp = _mm_add_ps(amp, ampStep);
        return _mm_mul_ps(shaped, amp);
    }
    // Four frames from `i`: each lane's four points turned into four frames
    // of the four lanes, and back.
    void four(u32 i) {
        __m128 r0 = _mm_loadu_ps(x[0] + i), r1 = _mm_loadu_ps(x[1] + i);
        __m128 r2 = _mm_loadu_ps(x[2] + i), r3 = _mm_loadu_ps(x[3] + i);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        r0 = step(r0);
        r1 = step(r1);
        r2 = step(r2);
        r3 = step(r3);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(x[0] + i, r0), _mm_storeu_ps(x[1] + i, r1);
        _mm_storeu_ps(x[2] + i, r2), _mm_storeu_ps(x[3] + i, r3);
    }
    void one(u32 i) {
        __m128 r = step(_mm_setr_ps(x[0][i], x[1][i], x[2][i], x[3][i]));
        _mm_store_ss(x[0] + i, r);
        _mm_store_ss(x[1] + i, _mm_shuffle_ps(r, r, 0x55));
        _mm_store_ss(x[2] + i, _mm_movehl_ps(r, r));
        _mm_store_ss(x[3] + i, _mm_shuffle_ps(r, r, 0xFF));
    }
};

#define KIVO_AVX __attribute__((target("avx"), always_inline)) inline
// Eight lanes' registers: lanes 0-3 in the low half, 4-7 in the high half,
// each lane's steps exactly a Quad's.
struct Oct {
    __m256 b0, b1, b2, a1, a2, z1, z2, amp, ampStep, filtered;
    f32* x[8];

    KIVO_AVX void load(const Lanes& l, u32 first) {
        b0 = _mm256_load_ps(l.b0 + first), b1 = _mm256_load_ps(l.b1 + first), b2 = _mm256_load_ps(l.b2 + first);
        a1 = _mm256_load_ps(l.a1 + first), a2 = _mm256_load_ps(l.a2 + first);
        z1 = _mm256_load_ps(l.z1 + first), z2 = _mm256_load_ps(l.z2 + first);
        amp = _mm256_load_ps(l.amp + first), ampStep = _mm256_load_ps(l.ampStep + first);
        filtered = _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(l.filtered + first)));
        for (u32 j = 0; j < 8; ++j) x[j] = l.x[first + j];
    }
    KIVO_AVX void store(Lanes& l, u32 first) const {
        _mm256_store_ps(l.z1 + first, z1), _mm256_store_ps(l.z2 + first, z2), _mm256_store_ps(l.amp + first, amp);
    }
    KIVO_AVX __m256 step(__m256 in) {
        __m256 y = _mm256_add_ps(_mm256_mul_ps(b0, in), z1);
        z1 = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(b1, in), _mm256_mul_ps(a1, y)), z2);
        z2 = _mm256_sub_ps(_mm256_mul_ps(b2, in), _mm256_mul_ps(a2, y));
        __m256 shaped = _mm256_or_ps(_mm256_and_ps(filtered, y), _mm256_andnot_ps(filtered, in));
        amp = _mm256_add_ps(amp, ampStep);
        return _mm256_mul_ps(shaped, amp);
    }
    // Four rows of eight lanes' frames (lane j and j + 4 side by side) turned
    // into four frames of eight lanes, in each half as _MM_TRANSPOSE4_PS.
    KIVO_AVX static void transpose(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
        __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
        __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
        r0 = _mm256_shuffle_ps(t0, t1, 0x44), r1 = _mm256_shuffle_ps(t0, t1, 0xEE);
        r2 = _mm256_shuffle_ps(t2, t3, 0x44), r3 = _mm256_shuffle_ps(t2, t3, 0xEE);
    }
    KIVO_AVX __m256 row(u32 j, u32 i) const {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(x[j] + i)), _mm_loadu_ps(x[j + 4] + i), 1);
    }
    KIVO_AVX void putRow(u32 j, u32 i, __m256 r) {
        _mm_storeu_ps(x[j] + i, _mm256_castps256_ps128(r));
        _mm_storeu_ps(x[j + 4] + i, _mm256_extractf128_ps(r, 1));
    }
    KIVO_AVX void four(u32 i) {
        __m256 r0 = row(0, i), r1 = row(1, i), r2 = row(2, i), r3 = row(3, i);
        transpose(r0, r1, r2, r3);
        r0 = step(r0);
        r1 = step(r1);
        r2 = step(r2);
        r3 = step(r3);
        transpose(r0, r1, r2, r3);
        putRow(0, i, r0), putRow(1, i, r1), putRow(2, i, r2), putRow(3, i, r3);
    }
    KIVO_AVX void one(u32 i) {
        alignas(32) f32 r[8];
        _mm256_store_ps(r, step(_mm256_setr_ps(x[0][i], x[1][i], x[2][i], x[3][i], x[4][i], x[5][i], x[6][i], x[7][i])));
        for (u32 j = 0; j < 8; ++j) x[j][i] = r[j];
    }
};
#undef KIVO_AVX

// shapeFrames over all eight lanes in whole 256-bit registers.
__attribute__((target("avx"))) void shapeFramesWide(Lanes& l, u32 from, u32 to) {
    Oct p;
    p.load(l, 0);
    u32 i = from;
    for (; i + 4 <= to; i += 4) p.four(i);
    for (; i < to; ++i) p.one(i);
    p.store(l, 0);
}

// Frames [from, to) of the first `quads` groups of four lanes.
void shapeFrames(Lanes& l, u32 quads, u32 from, u32 to) {
    if (quads == 2 && cpuHasAvx()) {
        shapeFramesWide(l, from, to);
        return;
    }
    Quad p, q;
    p.load(l, 0);
    u32 i = from;
    if (quads == 2) {
        q.load(l, 4);
        for (; i + 4 <= to; i += 4) p.four(i), q.four(i);
        for (; i < to; ++i) p.one(i), q.one(i);
        q.store(l, 4);
    } else {
        for (; i + 4 <= to; i += 4) p.four(i);
        for (; i < to; ++i) p.one(i);
    }
    p.store(l, 0);
}
#else
void shapeFrames(Lanes& l, u32 quads, u32 from, u32 to) {
    for (u32 j = 0; j < 4 * quads; ++j) {
        Biquad q{l.b0[j], l.b1[j], l.b2[j], l.a1[j], l.a2[j], l.z1[j], l.z2[j]};
        f32 amp = l.amp[j];
        for (u32 i = from; i < to; ++i) {
            f32 in = l.x[j][i];
            f32 y = q.run(in);
            amp += l.ampStep[j];
            l.x[j][i] = (l.filtered[j] ? y : in) * amp;
        }
        l.z1[j] = q.z1, l.z2[j] = q.z2, l.amp[j] = amp;
    }
}
#endif

// Filters and ramps the batch's points, each lane's stretches in turn.
void shapeBatch(VoiceRun* runs, u32 count) {
    Lanes l;
    std::memset(l.scratch, 0, sizeof l.scratch);
    u32 quads = count > 4 ? 2 : 1;
    for (u32 j = 0; j < 4 * quads; ++j) laneStart(l, j, j < count ? &runs[j] : nullptr);
    u32 frame = 0;
    for (;;) {
        // To the nearest end of a lane's stretch.
        u32 to = 0;
        for (u32 j = 0; j < 4 * quads; ++j) {
            if (!l.run[j]) continue;
            u32 end = l.run[j]->stretches[l.at[j]].to;
            if (!to || end < to) to = end;
        }
        if (!to) break;
        shapeFrames(l, quads, frame, to);
        for (u32 j = 0; j < 4 * quads; ++j) laneReached(l, j, to);
        frame = to;
    }
}

#if defined(__x86_64__)
// mixRun's first frames, eight at a time in 256-bit registers: the same
// product and sum per sample. Returns the frames done.
template <int kMode>
__attribute__((target("avx"))) u32 mixEights(const f32* y, float* left, float* right, f32 pl, f32 pr, u32 end) {
    u32 i = 0;
    __m256 l8 = _mm256_set1_ps(pl), r8 = _mm256_set1_ps(pr);
    for (; i + 8 <= end; i += 8) {
        __m256 yi = _mm256_loadu_ps(y + i);
        if constexpr (kMode == TSF_STEREO_INTERLEAVED) {
            __m256 l = _mm256_mul_ps(yi, l8), r = _mm256_mul_ps(yi, r8);
            // Frames 0, 1, 4, 5 and 2, 3, 6, 7 interleaved; the halves put in order.
            __m256 lo = _mm256_unpacklo_ps(l, r), hi = _mm256_unpackhi_ps(l, r);
            float* o = left + 2 * i;
            _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_permute2f128_ps(lo, hi, 0x20)));
            _mm256_storeu_ps(o + 8, _mm256_add_ps(_mm256_loadu_ps(o + 8), _mm256_permute2f128_ps(lo, hi, 0x31)));
        } else if constexpr (kMode == TSF_STEREO_UNWEAVED) {
            _mm256_storeu_ps(left + i, _mm256_add_ps(_mm256_loadu_ps(left + i), _mm256_mul_ps(yi, l8)));
            _mm256_storeu_ps(right + i, _mm256_add_ps(_mm256_loadu_ps(right + i), _mm256_mul_ps(yi, r8)));
        } else {
            _mm256_storeu_ps(left + i, _mm256_add_ps(_mm256_loadu_ps(left + i), yi));
        }
    }
    return i;
}
#endif

// Adds a voice's shaped step into its destination from frame `at`, panned.
template <int kMode>
void mixRun(VoiceRun* run, u32 at) {
    if (!run->stretchCount) return;
    TsfVoice* v = run->v;
    f32 pl = v->panLeft, pr = v->panRight;
    const f32* y = run->points;
    u32 end = run->stretches[run->stretchCount - 1].to;
    u32 i = 0;
    if constexpr (kMode == TSF_STEREO_INTERLEAVED) {
        float* out = run->dest.left + 2 * u64(at);
#if defined(__x86_64__)
        if (end >= 8 && cpuHasAvx()) i = mixEights<kMode>(y, out, nullptr, pl, pr, end);
#endif
#if defined(__SSE2__)
        __m128 l4 = _mm_set1_ps(pl), r4 = _mm_set1_ps(pr);
        for (; i + 4 <= end; i += 4) {
            __m128 yi = _mm_loadu_ps(y + i);
            __m128 left = _mm_mul_ps(yi, l4), right = _mm_mul_ps(yi, r4);
            float* o = out + 2 * i;
            _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_unpacklo_ps(left, right)));
            _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_unpackhi_ps(left, right)));
        }
#endif
        for (; i < end; ++i) {
            out[2 * i] += y[i] * pl;
            out[2 * i + 1] += y[i] * pr;
        }
    } else if constexpr (kMode == TSF_STEREO_UNWEAVED) {
        float* left = run->dest.left + at;
        float* right = run->dest.right + at;
#if defined(__x86_64__)
        if (end >= 8 && cpuHasAvx()) i = mixEights<kMode>(y, left, right, pl, pr, end);
#endif
#if defined(__SSE2__)
        __m128 l4 = _mm_set1_ps(pl), r4 = _mm_set1_ps(pr);
        for (; i + 4 <= end; i += 4) {
            __m128 yi = _mm_loadu_ps(y + i);
            _mm_storeu_ps(left + i, _mm_add_ps(_mm_loadu_ps(left + i), _mm_mul_ps(yi, l4)));
            _mm_storeu_ps(right + i, _mm_add_ps(_mm_loadu_ps(right + i), _mm_mul_ps(yi, r4)));
        }
#endif
        for (; i < end; ++i) {
            left[i] += y[i] * pl;
            right[i] += y[i] * pr;
        }
    } else {
        float* out = run->dest.left + at;
#if defined(__x86_64__)
        if (end >= 8 && cpuHasAvx()) i = mixEights<kMode>(y, out, nullptr, pl, pr, end);
#endif
#if defined(__SSE2__)
        for (; i + 4 <= end; i += 4) _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i), _mm_loadu_ps(y + i)));
#endif
        for (; i < end; ++i) out[i] += y[i];
    }
}

// One batch of planned voices: filters and ramps, then the mix in voice order.
void finishBatch(tsf* f, VoiceRun* runs, u32 count, u32 at) {
    if (!count) return;
    resolveWaits(runs, count);
    readBatch(runs, count);
    shapeBatch(runs, count);
    for (u32 k = 0; k < count; ++k) {
        VoiceRun* r = &runs[k];
        if (r->dest.mode == TSF_STEREO_INTERLEAVED)
            mixRun<TSF_STEREO_INTERLEAVED>(r, at);
        else if (r->dest.mode == TSF_STEREO_UNWEAVED)
            mixRun<TSF_STEREO_UNWEAVED>(r, at);
        else
            mixRun<TSF_MONO>(r, at);
    }
}

// Renders `frames` frames of every playing voice that dest(channel) gives a
// destination, one control period's step of a batch of voices at a time.
template <typename Dest>
void renderVoices(tsf* f, u32 frames, Dest&& dest) {
    staleLevels(f);
    VoiceRun runs[kBatchVoices];
    for (u32 at = 0; at < frames; at += kControlFrames) {
        u32 n = frames - at < kControlFrames ? frames - at : kControlFrames;
        u32 count = 0, end = 0;
        for (u32 i = 0; i < f->voiceEnd; ++i) {
            TsfVoice* v = &f->voices[i];
            if (!v->playing) continue;
            end = i + 1;
            VoiceDest d = dest(v->channel);
            if (!d.left) continue;
            runs[count].dest = d;
            planVoice(f, v, &runs[count++], n);
            if (count == kBatchVoices) {
                finishBatch(f, runs, count, at);
                count = 0;
            }
        }
        finishBatch(f, runs, count, at);
        // Voices only end while rendering.
        f->voiceEnd = end;
    }
}

int outputChannels(const tsf* f) { return f->outputMode == TSF_MONO ? 1 : 2; }

// Releases the voice now, sustain pedal or not.
void releaseNow(tsf* f, TsfVoice* v) {
    staleLevels(f);
    v->sustained = false;
    v->released = true;
    envelopeRelease(&v->volEnv);
    envelopeRelease(&v->modEnv);
}

void releaseVoice(tsf* f, TsfVoice* v) {
    if (channelOf(f, v->channel)->sustain) {
        v->sustained = true;
        return;
    }
    releaseNow(f, v);
}

// A free voice, else the quietest released one, else the oldest; null only
// when there are no voices.
TsfVoice* takeVoice(tsf* f) {
    TsfVoice* best = nullptr;
    for (u32 i = 0; i < f->voiceCount; ++i) {
        TsfVoice* v = &f->voices[i];
        if (!v->playing) return v;
        if (!best) {
            best = v;
            continue;
        }
        if (v->released != best->released) {
            if (v->released) best = v;
            continue;
        }
        if (v->released ? v->amp < best->amp : v->order < best->order) best = v;
    }
    return best;
}

void startVoice(tsf* f, int channel, int presetIndex, const TsfZone* pz, const TsfZone* iz, int key, int velocity,
                const NoteMix& mix) {
    TsfVoice* v = takeVoice(f);
    if (!v) return;
    i16 g[kTsfGenCount];
    tsfCombine(pz, iz, g);
    int noteKey = key;
    // A zone may play every key as one key, or every velocity as one.
    if (g[kGenKeynum] >= 0) key = g[kGenKeynum];
    if (g[kGenVelocity] > 0) velocity = g[kGenVelocity];
    f32 rate = f->outSampleRate;

    std::memset(v, 0, sizeof *v);
    staleLevels(f);
    v->playing = true;
    v->rate = rate;
    if (u32(v - f->voices) >= f->voiceEnd) f->voiceEnd = u32(v - f->voices) + 1;
    v->channel = channel;
    v->presetIndex = presetIndex;
    v->key = u8(noteKey);
    v->exclusiveClass = u8(g[kGenExclusiveClass]);
    v->order = f->noteCounter++;
    v->samples = iz->samples;
    v->low = iz->low;
    v->start = iz->start;
    v->end = iz->end;
    v->loopStart = iz->loopStart;
    v->loopEnd = iz->loopEnd;
    bool loopable = iz->loopEnd > iz->loopStart;
    u16 modes = u16(g[kGenSampleModes]);
    v->loops = loopable && modes == kTsfLoopContinuous;
    v->loopsUntilRelease = loopable && modes == kTsfLoopUntilRelease;
    v->pos = double(iz->start);
    v->ending = iz->end <= iz->start;

    v->baseCents = f32(key - iz->rootKey) * f32(g[kGenScaleTuning]) + 100.0f * f32(g[kGenCoarseTune]) +
                   f32(g[kGenFineTune]) + f32(iz->pitchCorrectionCents);
    v->rateRatio = f32(iz->sampleRateHz) / rate;

    // Initial attenuation plus velocity's (the concave curve, 960 cB deep).
    // Banks are voiced on players that apply the attenuation generator at 0.4
    // of its nominal centibels (the original hardware's step); taken at face
    // value, zones the bank attenuates come out up to several decibels too
    // quiet against the rest of the bank.
    f32 attenuation = kAttenuationScale * f32(g[kGenInitialAttenuation]) + concaveAttenuationCb(u32(velocity));
    v->noteGain = cbGain(attenuation) * mix.gain;
    v->zonePan = f32(g[kGenPan]) / 1000.0f;
    v->notePan = mix.pan * 0.5f;
    updatePan(f, v);

    envelopeInit(&v->volEnv, true, g, u8(key), rate, kGenDelayVolEnv);
    envelopeInit(&v->modEnv, false, g, u8(key), rate, kGenDelayModEnv);
    lfoInit(&v->modLfo, g[kGenDelayModLfo], g[kGenFreqModLfo], rate);
    lfoInit(&v->vibLfo, g[kGenDelayVibLfo], g[kGenFreqVibLfo], rate);
    v->modLfoToPitch = g[kGenModLfoToPitch];
    v->vibLfoToPitch = g[kGenVibLfoToPitch];
    v->modEnvToPitch = g[kGenModEnvToPitch];
    v->modLfoToFc = g[kGenModLfoToFilterFc];
    v->modEnvToFc = g[kGenModEnvToFilterFc];
    v->modLfoToVolumeCb = g[kGenModLfoToVolume];

    // Velocity lowers the cutoff by up to 2400 cents, in the form banks are
    // voiced for: from velocity 64 up (softer notes keep the zone's cutoff, as
    // the modulator's switched second source has it).
    f32 velocityCents = velocity >= 64 ? 2400.0f * (1.0f - f32(velocity) / 127.0f) : 0.0f;
    v->filterCents = f32(g[kGenInitialFilterFc]) - velocityCents;
    // Q in centibels is the resonance's height over the passband; 3 dB of it
    // is the flat (Butterworth) response.
    f32 qDb = f32(g[kGenInitialFilterQ]) / 10.0f - 3.01f;
    v->filterQ = plainPow10(qDb / 20.0f);
    // The passband drops by half the resonance's decibels, so a resonant zone
    // is not louder as a whole than a plain one.
    v->noteGain /= std::sqrt(v->filterQ);
    v->filterOn = v->filterCents < 13500.0f || v->modLfoToFc != 0 || v->modEnvToFc != 0 || g[kGenInitialFilterQ] > 0;
    v->lastFilterCents = -1e9f;
    v->filterRadians = -1;
    v->filter.passThrough();
    v->filter.z1 = v->filter.z2 = 0;
    v->tunedCents = std::numeric_limits<f32>::quiet_NaN();
    retune(f, v);
}

// Calls visit(preset zone, instrument zone) for each pair of zones of the
// preset whose key and velocity ranges both hold the note.
template <typename Visit>
void forEachZone(const tsf* f, int presetIndex, int key, int velocity, Visit&& visit) {
    const TsfData* d = f->data;
    const TsfPreset& preset = d->presets[presetIndex];
    auto holds = [key, velocity](const TsfZone* z) {
        return key >= z->loKey && key <= z->hiKey && velocity >= z->loVel && velocity <= z->hiVel;
    };
    for (u32 z = 0; z < preset.zoneCount; ++z) {
        const TsfZone* pz = &d->presetZones[preset.firstZone + z];
        if (!holds(pz)) continue;
        const TsfInstrument& inst = d->instruments[pz->target];
        for (u32 k = 0; k < inst.zoneCount; ++k) {
            const TsfZone* iz = &d->instrumentZones[inst.firstZone + k];
            if (holds(iz)) visit(pz, iz);
        }
    }
}

int noteOn(tsf* f, int channel, int presetIndex, int key, float vel, const NoteMix& mix = NoteMix{1.0f, 0.0f}) {
    if (!f || key < 0 || key > 127 || presetIndex < 0 || u32(presetIndex) >= f->data->presetCount) return 0;
    if (!(vel > 0)) return 0;
    int velocity = int(vel * 127.0f + 0.5f);
    if (velocity > 127) velocity = 127;
    if (velocity < 1) velocity = 1;
    // Exclusive classes: a new note of a class cuts the channel's sounding
    // notes of that class (a closed hi-hat cuts the open one).
    forEachZone(f, presetIndex, key, velocity, [&](const TsfZone*, const TsfZone* iz) {
        i16 cls = iz->gen[kGenExclusiveClass];
        if (!cls) return;
        for (u32 i = 0; i < f->voiceEnd; ++i) {
            TsfVoice* v = &f->voices[i];
            if (!v->playing || v->channel != channel || v->exclusiveClass != cls) continue;
            v->volEnv.releaseRate = kSilenceCb / (kChokeSeconds * v->rate);
            releaseNow(f, v);
        }
    });
    int started = 0;
    if (!f->voiceCount) return 0;
    forEachZone(f, presetIndex, key, velocity, [&](const TsfZone* pz, const TsfZone* iz) {
        startVoice(f, channel, presetIndex, pz, iz, key, velocity, mix);
        started = 1;
    });
    return started;
}

void renderWhere(tsf* f, float* buffer, int samples, int (*keep)(void*, int), void* user) {
    if (!f || !buffer || samples <= 0) return;
    u32 frames = u32(samples);
    VoiceDest all{buffer, f->outputMode == TSF_STEREO_UNWEAVED ? buffer + frames : nullptr, f->outputMode};
    renderVoices(f, frames, [&](int channel) { return !keep || keep(user, channel) ? all : VoiceDest{}; });
}

void resetControllers(TsfChannel* c) {
    c->modWheel = 0;
    c->pressure = 0;
    c->midiExpression = 127;
    c->sustain = 0;
    c->pitchWheel = 8192;
    c->rpnMsb = c->rpnLsb = 127;
    c->controllerGain = cbGain(concaveAttenuationCb(c->midiVolume) + concaveAttenuationCb(c->midiExpression));
}

void sustainOff(tsf* f, int channel) {
    for (u32 i = 0; i < f->voiceEnd; ++i) {
        TsfVoice* v = &f->voices[i];
        if (v->playing && v->channel == channel && v->sustained) releaseVoice(f, v);
    }
}

void retuneChannel(tsf* f, int channel) {
    for (u32 i = 0; i < f->voiceEnd; ++i) {
        TsfVoice* v = &f->voices[i];
        if (!v->playing || v->channel != channel) continue;
        v->noteShiftSemitones = 0;
        retune(f, v);
    }
}

}  // namespace

void tsf_set_output(tsf* f, TSFOutputMode mode, int samplerate, float global_gain_db) {
    if (!f) return;
    f->outputMode = mode == TSF_STEREO_UNWEAVED || mode == TSF_MONO ? int(mode) : int(TSF_STEREO_INTERLEAVED);
    int rate = samplerate < 8000 ? 8000 : samplerate > 384000 ? 384000 : samplerate;
    f->outSampleRate = f32(rate);
    // A gain that is not a number counts as 0 dB; others stay within +-120 dB.
    f32 db = global_gain_db == global_gain_db ? global_gain_db : 0.0f;
    db = db < -120.0f ? -120.0f : db > 120.0f ? 120.0f : db;
    f->globalGain = plainPow10(db / 20.0f);
    staleLevels(f);
}

int tsf_set_max_voices(tsf* f, int max_voices) {
    if (!f || max_voices < 0) return 0;
    if (max_voices > kMaxVoices) max_voices = kMaxVoices;
    staleLevels(f);
    freeItems(f->alloc, f->voices, f->voiceCapacity);
    f->voices = nullptr;
    f->voiceCount = f->voiceCapacity = f->voiceEnd = 0;
    if (max_voices == 0) return 1;
    TsfVoice* voices = allocItems<TsfVoice>(f->alloc, u64(max_voices));
    if (!voices) return 0;
    std::memset(voices, 0, sizeof(TsfVoice) * u64(max_voices));
    f->voices = voices;
    f->voiceCount = f->voiceCapacity = u32(max_voices);
    return 1;
}

void tsf_reset(tsf* f) {
    if (!f) return;
    staleLevels(f);
    for (u32 i = 0; i < f->voiceCount; ++i) endVoice(f, &f->voices[i]);
    for (u32 c = 0; c < f->channelCount; ++c) {
        TsfChannel* ch = &f->channels[c];
        resetControllers(ch);
        ch->pan = 0.5f;
        ch->volume = 1.0f;
        ch->tuning = 0;
        ch->pitchRange = 2.0f;
    }
}

int tsf_active_voice_count(tsf* f) {
    if (!f) return 0;
    int n = 0;
    for (u32 i = 0; i < f->voiceEnd; ++i) n += f->voices[i].playing ? 1 : 0;
    return n;
}

int tsf_note_on(tsf* f, int preset_index, int key, float vel) { return noteOn(f, -1, preset_index, key, vel); }

void tsf_note_off(tsf* f, int preset_index, int key) {
    if (!f) return;
    for (u32 i = 0; i < f->voiceEnd; ++i) {
        TsfVoice* v = &f->voices[i];
        if (v->playing && v->channel == -1 && v->presetIndex == preset_index && v->key == key && !v->released)
            releaseVoice(f, v);
    }
}

void tsf_note_off_all(tsf* f) {
    if (!f) return;
    for (u32 i = 0; i < f->voiceEnd; ++i) {
        TsfVoice* v = &f->voices[i];
        if (v->playing && !v->released) releaseNow(f, v);
    }
}

void tsf_render_float(tsf* f, float* buffer, int samples, int flag_mixing) {
    if (!f || !buffer || samples <= 0) return;
    if (!flag_mixing) std::memset(buffer, 0, sizeof(float) * u64(samples) * u64(outputChannels(f)));
    renderWhere(f, buffer, samples, nullptr, nullptr);
}

int tsf_channel_set_presetindex(tsf* f, int channel, int preset_index) {
    TsfChannel* c = makeChannel(f, channel);
    if (!c) return 0;
    if (preset_index < 0 || u32(preset_index) >= f->data->presetCount) {
        c->presetIndex = -1;
        return 1;
    }
    c->presetIndex = preset_index;
    c->bank = f->data->presets[preset_index].bank;
    c->presetNumber = f->data->presets[preset_index].number;
    return 1;
}

int tsf_channel_set_presetnumber(tsf* f, int channel, int preset_number, int flag_mididrums) {
    TsfChannel* c = makeChannel(f, channel);
    if (!c) return 0;
    int index;
    if (flag_mididrums) {
        index = tsf_get_presetindex(f, 128, preset_number);
        if (index < 0) index = tsf_get_presetindex(f, 128, 0);
    } else {
        int bank = c->bank == 128 ? 0 : c->bank;
        index = tsf_get_presetindex(f, bank, preset_number);
        if (index < 0 && bank != 0) index = tsf_get_presetindex(f, 0, preset_number);
    }
    if (index < 0) return 0;
    return tsf_channel_set_presetindex(f, channel, index);
}

int tsf_channel_set_bank(tsf* f, int channel, int bank) {
    TsfChannel* c = makeChannel(f, channel);
    if (!c) return 0;
    c->bank = u16(bank < 0 ? 0 : bank > 128 ? 128 : bank);
    return 1;
}

int tsf_channel_set_bank_preset(tsf* f, int channel, int bank, int preset_number) {
    TsfChannel* c = makeChannel(f, channel);
    if (!c) return 0;
    int index = tsf_get_presetindex(f, bank, preset_number);
    if (index < 0) return 0;
    return tsf_channel_set_presetindex(f, channel, index);
}

int tsf_channel_set_pan(tsf* f, int channel, float pan) {
    TsfChannel* c = makeChannel(f, channel);
    if (!c) return 0;
    c->pan = pan < 0 ? 0.0f : pan > 1 ? 1.0f : (pan == pan ? pan : 0.5f);
    for (u32 i = 0; i < f->voiceEnd; ++i) {
        TsfVoice* v = &f->voices[i];
        if (v->playing && v->channel == channel) updatePan(f, v);
    }
    return 1;
}

int tsf_channel_set_volume(tsf* f, int channel, float volume) {
    TsfChannel* c = makeChannel(f, channel);
    if (!c) return 0;
    c->volume = volume > 0 ? volume : 0.0f;
    staleLevels(f);
    return 1;
}

int tsf_channel_set_pitchwheel(tsf* f, int channel, int pitch_wheel) {
    TsfChannel* c = makeChannel(f, channel);
    if (!c) return 0;
    c->pitchWheel = u16(pitch_wheel < 0 ? 0 : pitch_wheel > 16383 ? 16383 : pitch_wheel);
    retuneChannel(f, channel);
    return 1;
}

int tsf_channel_set_pitchrange(tsf* f, int channel, float pitch_range) {
    TsfChannel* c = makeChannel(f, channel);
    if (!c) return 0;
    c->pitchRange = pitch_range >= 0 && pitch_range <= 96 ? pitch_range : (pitch_range > 96 ? 96.0f : 0.0f);
    retuneChannel(f, channel);
    return 1;
}

int tsf_channel_set_tuning(tsf* f, int channel, float tuning) {
    TsfChannel* c = makeChannel(f, channel);
    if (!c) return 0;
    c->tuning = tuning >= -96 && tuning <= 96 ? tuning : (tuning > 96 ? 96.0f : tuning < -96 ? -96.0f : 0.0f);
    retuneChannel(f, channel);
    return 1;
}

int tsf_channel_set_sustain(tsf* f, int channel, int flag_sustain) {
    TsfChannel* c = makeChannel(f, channel);
    if (!c) return 0;
    bool was = c->sustain;
    c->sustain = flag_sustain ? 1 : 0;
    if (was && !c->sustain) sustainOff(f, channel);
    return 1;
}

int tsf_channel_note_on(tsf* f, int channel, int key, float vel) {
    // A channel not made has no preset: nothing to play, and nothing made here.
    if (!f || channel < 0 || u32(channel) >= f->channelCount) return 0;
    if (!(vel > 0)) {
        tsf_channel_note_off(f, channel, key);
        return 0;
    }
    return noteOn(f, channel, f->channels[channel].presetIndex, key, vel);
}

int tsf_channel_note_on_mixed(tsf* f, int channel, int key, float vel, float gain, float pan) {
    if (!f || channel < 0 || u32(channel) >= f->channelCount) return 0;
    if (!(vel > 0)) {
        tsf_channel_note_off(f, channel, key);
        return 0;
    }
    f32 g = gain > 0 ? gain : 0.0f;  // not a number: silent
    f32 p = pan < -1 ? -1.0f : pan > 1 ? 1.0f : pan == pan ? pan : 0.0f;
    return noteOn(f, channel, f->channels[channel].presetIndex, key, vel, NoteMix{g, p});
}

void tsf_channel_note_off(tsf* f, int channel, int key) {
    if (!f || channel < 0) return;
    for (u32 i = 0; i < f->voiceEnd; ++i) {
        TsfVoice* v = &f->voices[i];
        if (v->playing && v->channel == channel && v->key == key && !v->released) releaseVoice(f, v);
    }
}

void tsf_channel_note_off_all(tsf* f, int channel) {
    if (!f || channel < 0) return;
    for (u32 i = 0; i < f->voiceEnd; ++i) {
        TsfVoice* v = &f->voices[i];
        if (v->playing && v->channel == channel && !v->released) releaseNow(f, v);
    }
}

void tsf_channel_sounds_off_all(tsf* f, int channel) {
    if (!f || channel < 0) return;
    for (u32 i = 0; i < f->voiceCount; ++i) {
        if (f->voices[i].channel == channel) endVoice(f, &f->voices[i]);
    }
}

int tsf_channel_midi_control(tsf* f, int channel, int controller, int control_value) {
    TsfChannel* c = makeChannel(f, channel);
    if (!c) return 0;
    staleLevels(f);  // volume, expression and resets change the channel's gain
    u8 value = u8(control_value < 0 ? 0 : control_value > 127 ? 127 : control_value);
    switch (controller) {
        case 0: c->bank = value; break;
        case 1: c->modWheel = value; break;
        case 7:
        case 11:
            (controller == 7 ? c->midiVolume : c->midiExpression) = value;
            c->controllerGain = cbGain(concaveAttenuationCb(c->midiVolume) + concaveAttenuationCb(c->midiExpression));
            break;
        case 10: tsf_channel_set_pan(f, channel, f32(value) / 127.0f); break;
        case 64: tsf_channel_set_sustain(f, channel, value >= 64); break;
        case 98:
        case 99: c->rpnMsb = c->rpnLsb = 127; break;  // a non-registered parameter: data entry ignored
        case 100: c->rpnLsb = value; break;
        case 101: c->rpnMsb = value; break;
        case 6:
        case 38: {
            (controller == 6 ? c->dataMsb : c->dataLsb) = value;
            if (c->rpnMsb != 0) break;
            if (c->rpnLsb == 0) {
                tsf_channel_set_pitchrange(f, channel, f32(c->dataMsb) + f32(c->dataLsb) / 100.0f);
            } else if (c->rpnLsb == 1) {
                c->fineTuning = (f32(i32(c->dataMsb) * 128 + c->dataLsb) - 8192.0f) / 8192.0f;
                tsf_channel_set_tuning(f, channel, c->coarseTuning + c->fineTuning);
            } else if (c->rpnLsb == 2) {
                c->coarseTuning = f32(i32(c->dataMsb) - 64);
                tsf_channel_set_tuning(f, channel, c->coarseTuning + c->fineTuning);
            }
            break;
        }
        case 120: tsf_channel_sounds_off_all(f, channel); break;
        case 121:
            resetControllers(c);
            retuneChannel(f, channel);
            sustainOff(f, channel);
            break;
        case 123: tsf_channel_note_off_all(f, channel); break;
        default: break;
    }
    return 1;
}

int tsf_channel_get_preset_index(tsf* f, int channel) { return f ? channelOf(f, channel)->presetIndex : -1; }
int tsf_channel_get_preset_bank(tsf* f, int channel) { return f ? channelOf(f, channel)->bank : 0; }
int tsf_channel_get_preset_number(tsf* f, int channel) { return f ? channelOf(f, channel)->presetNumber : 0; }
float tsf_channel_get_pan(tsf* f, int channel) { return f ? channelOf(f, channel)->pan : 0.5f; }
float tsf_channel_get_volume(tsf* f, int channel) { return f ? channelOf(f, channel)->volume : 1.0f; }
int tsf_channel_get_pitchwheel(tsf* f, int channel) { return f ? channelOf(f, channel)->pitchWheel : 8192; }
float tsf_channel_get_pitchrange(tsf* f, int channel) { return f ? channelOf(f, channel)->pitchRange : 2.0f; }
float tsf_channel_get_tuning(tsf* f, int channel) { return f ? channelOf(f, channel)->tuning : 0.0f; }

void tsf_channel_levels(tsf* f, int channel, float* left, float* right) {
    f32 l = 0, r = 0;
    if (f && channel >= 0 && u32(channel) < f->channelCount) {
        // Meters ask for many channels after each render: every channel's
        // level comes from one walk over the voices, kept until something
        // changes.
        if (!f->levelsFresh) {
            for (u32 c = 0; c < f->channelCount; ++c) f->channels[c].levelLeft = f->channels[c].levelRight = 0;
            for (u32 i = 0; i < f->voiceEnd; ++i) {
                TsfVoice& v = f->voices[i];
                if (!v.playing || v.channel < 0 || u32(v.channel) >= f->channelCount) continue;
                TsfChannel& c = f->channels[v.channel];
                f32 a = f->globalGain * c.volume * c.controllerGain * v.noteGain * envelopeGain(v.volEnv);
                if (a * v.panLeft > c.levelLeft) c.levelLeft = a * v.panLeft;
                if (a * v.panRight > c.levelRight) c.levelRight = a * v.panRight;
            }
            f->levelsFresh = true;
        }
        l = f->channels[channel].levelLeft;
        r = f->channels[channel].levelRight;
    }
    if (left) *left = l;
    if (right) *right = r;
}

void tsf_render_float_where(tsf* f, float* buffer, int samples, int (*keep)(void* user, int channel), void* user) {
    if (!keep) return;
    renderWhere(f, buffer, samples, keep, user);
}

void tsf_render_float_targets(tsf* f, int samples, TsfTarget (*target)(void* user, int channel), void* user) {
    if (!f || !target || samples <= 0) return;
    renderVoices(f, u32(samples), [&](int channel) {
        TsfTarget t = target(user, channel);
        return VoiceDest{t.left, t.right, t.right ? int(TSF_STEREO_UNWEAVED) : int(TSF_STEREO_INTERLEAVED)};
    });
}

void tsf_channel_note_pitch(tsf* f, int channel, int key, float semitones) {
    if (!f || channel < 0 || u32(channel) >= f->channelCount) return;
    if (!(semitones == semitones)) return;
    for (u32 i = 0; i < f->voiceEnd; ++i) {
        TsfVoice* v = &f->voices[i];
        if (!v->playing || v->channel != channel || v->key != key) continue;
        v->noteShiftSemitones = semitones;
        retune(f, v);
    }
}

void tsfPlayerFree(tsf* f) {
    if (!f) return;
    staleLevels(f);
    freeItems(f->alloc, f->voices, f->voiceCapacity);
    freeItems(f->alloc, f->channels, f->channelCapacity);
    f->voices = nullptr;
    f->channels = nullptr;
    f->voiceCount = f->voiceCapacity = f->voiceEnd = f->channelCount = f->channelCapacity = 0;
}

}  // namespace vx
