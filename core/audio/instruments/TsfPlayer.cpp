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
#include "core/audio/dsp/Biquad.h"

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

    // Pitch in cents relative to playing the sample at its own rate, and the
    // sample rate over the output rate.
    f32 baseCents;
    f32 rateRatio;
    f32 modCents;  // the LFOs' and the modulation envelope's last pitch offset
    f32 noteShiftSemitones;  // tsf_channel_note_pitch

    f32 noteGain;  // linear: attenuation and velocity
    f32 zonePan;  // -0.5..0.5
    f32 panLeft, panRight;

    Envelope volEnv, modEnv;
    Lfo modLfo, vibLfo;
    f32 modLfoValue, vibLfoValue;
    f32 modLfoToPitch, vibLfoToPitch, modEnvToPitch;
    f32 modLfoToFc, modEnvToFc, modLfoToVolumeCb;
    f32 filterCents, filterQ;
    f32 lastFilterCents;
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
    f32 p = v->zonePan + channelOf(f, v->channel)->pan - 0.5f;
    p = p < -0.5f ? -0.5f : p > 0.5f ? 0.5f : p;
    // Constant power: equal energy wherever the voice sits.
    f32 angle = (p + 0.5f) * 1.5707964f;
    v->panLeft = plainCosine(angle);
    v->panRight = plainSine(angle);
}

void retune(tsf* f, TsfVoice* v) {
    f32 cents = v->baseCents + v->modCents + 100.0f * (channelShift(*channelOf(f, v->channel)) + v->noteShiftSemitones);
    // Most voices hold their pitch: the step stays as it was.
    if (cents == v->tunedCents) return;
    v->tunedCents = cents;
    v->step = double(v->rateRatio) * plainExp2(double(cents) / 1200.0);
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
    l->phase -= std::floor(l->phase);
}

void endVoice(tsf* f, TsfVoice* v) {
    v->playing = false;
    staleLevels(f);
}

// Recomputes a voice's pitch, filter and amplitude target for its next control
// period, then advances its envelopes and LFOs over it.
void controlTick(tsf* f, TsfVoice* v) {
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
            v->lastFilterCents = cents;
            double hz = kCentsZeroHz * plainExp2(f64(cents) / 1200.0);
            double nyquistish = 0.45 * f64(f->outSampleRate);
            if (hz > nyquistish) hz = nyquistish;
            if (hz < 5) hz = 5;
            v->filter.lowPass(hz, f64(f->outSampleRate), 2.0 * f64(v->filterQ));
        }
    }

    envelopeAdvance(&v->volEnv, kControlFrames);
    envelopeAdvance(&v->modEnv, kControlFrames);
    lfoAdvance(&v->modLfo, kControlFrames);
    lfoAdvance(&v->vibLfo, kControlFrames);

    f32 target = f->globalGain * c.volume * c.controllerGain * v->noteGain * envelopeGain(v->volEnv);
    if (v->modLfoToVolumeCb != 0) target *= cbGain(-v->modLfoValue * v->modLfoToVolumeCb);
    v->ampTarget = target;
    v->ampStep = (target - v->amp) / f32(kControlFrames);
    v->controlLeft = kControlFrames;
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
            double k = std::ceil(room / step);
            safe = k >= double(n - i) ? n - i : u32(k);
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
// (`planVoice`), then the filters run two voices side by side (a filter is a
// chain of dependent steps, and two chains keep the processor busy), then
// each voice is mixed into the output in voice order. Every voice computes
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
    f32 points[kControlFrames];
};

// Asks for the sample points the voice reads in its next step, so that they
// arrive while the other voices render (a bank is far larger than the caches,
// and each voice reads its own place in it). Changes nothing it reads.
void prefetchNextStep(const TsfVoice* v) {
    double last = v->pos + v->step * double(kControlFrames) + 1.0;
    u32 limit = v->loops || v->loopsUntilRelease ? v->loopEnd : v->end;
    u32 from = u32(v->pos);
    u32 to = last < double(limit) ? u32(last) : limit;
    constexpr u32 kLinePoints = 32;  // 16-bit points in a 64-byte line
    constexpr u32 kMostLines = 8;
    for (u32 i = from, lines = 0; i < to && lines < kMostLines; i += kLinePoints, ++lines) {
        __builtin_prefetch(v->samples + i);
        if (v->low) __builtin_prefetch(v->low + i);
    }
}

// Runs the voice over the step's `frames` (at most a control period): its
// control periods, its sample read into run->points and the stretches the
// filter and the mix will need. Ends the voice as rendering it would.
void planVoice(tsf* f, TsfVoice* v, VoiceRun* run, u32 frames) {
    run->v = v;
    run->stretchCount = 0;
    u32 done = 0;
    while (done < frames && v->playing) {
        if (v->controlLeft == 0) {
            if (v->volEnv.segment == kEnvDone && v->amp <= 0) {
                endVoice(f, v);
                break;
            }
            controlTick(f, v);
        }
        u32 n = frames - done < v->controlLeft ? frames - done : v->controlLeft;
        if (v->ending) {
            endVoice(f, v);
            break;
        }
        const Biquad& q = v->filter;
        run->stretches[run->stretchCount++] =
            Stretch{done, done + n, q.b0, q.b1, q.b2, q.a1, q.a2, v->amp, v->ampStep, v->controlLeft == n};
        if (v->low) {
            readSample<true>(v, run->points + done, n);
        } else {
            readSample<false>(v, run->points + done, n);
        }
        v->controlLeft -= n;
        // Within a period the mix leaves the amplitude where its ramp got to.
        if (v->controlLeft == 0) v->amp = v->ampTarget;
        done += n;
        if (v->controlLeft == 0 && v->ending) endVoice(f, v);
    }
    if (v->playing) prefetchNextStep(v);
}

// A voice's filter walking its stretches: the coefficients of each, the
// denormal guard where a control period ends.
struct FilterLane {
    VoiceRun* run;
    Biquad q;
    u32 at;  // the current stretch
    u32 frame;  // the next frame to filter

    void start(VoiceRun* r) {
        run = r;
        q = r->v->filter;
        at = 0;
        frame = 0;
        load();
    }
    void load() {
        const Stretch& s = run->stretches[at];
        q.b0 = s.b0, q.b1 = s.b1, q.b2 = s.b2, q.a1 = s.a1, q.a2 = s.a2;
    }
    // The frame where the current stretch ends.
    u32 stretchEnd() const { return run->stretches[at].to; }
    // Past `frame`: the next stretch, when the current one ended there.
    void reached(u32 to) {
        frame = to;
        if (to != stretchEnd()) return;
        if (run->stretches[at].periodEnds) q.guardDenormals();
        if (++at < run->stretchCount) load();
    }
    void finish() {
        while (at < run->stretchCount) {
            u32 to = stretchEnd();
            f32* x = run->points;
            for (u32 i = frame; i < to; ++i) x[i] = q.run(x[i]);
            reached(to);
        }
        run->v->filter.z1 = q.z1;
        run->v->filter.z2 = q.z2;
    }
};

void filterOne(VoiceRun* a) {
    FilterLane la;
    la.start(a);
    la.finish();
}

// Two voices' filters side by side while both have frames, then each alone.
void filterTwo(VoiceRun* a, VoiceRun* b) {
    FilterLane la, lb;
    la.start(a);
    lb.start(b);
    u32 frame = 0;  // both lanes' next frame
    while (la.at < a->stretchCount && lb.at < b->stretchCount) {
        u32 to = la.stretchEnd() < lb.stretchEnd() ? la.stretchEnd() : lb.stretchEnd();
        Biquad qa = la.q, qb = lb.q;
        f32* xa = a->points;
        f32* xb = b->points;
        for (u32 i = frame; i < to; ++i) {
            xa[i] = qa.run(xa[i]);
            xb[i] = qb.run(xb[i]);
        }
        la.q = qa, lb.q = qb;
        frame = to;
        la.reached(to);
        lb.reached(to);
    }
    la.finish();
    lb.finish();
}

// Adds a voice's step into its destination from frame `at`, ramping the
// amplitude over each stretch.
template <int kMode>
void mixRun(VoiceRun* run, u32 at) {
    TsfVoice* v = run->v;
    f32 pl = v->panLeft, pr = v->panRight;
    const f32* x = run->points;
    f32 amp = v->amp;
    for (u32 k = 0; k < run->stretchCount; ++k) {
        const Stretch& s = run->stretches[k];
        amp = s.amp;
        f32 ampStep = s.ampStep;
        if constexpr (kMode == TSF_STEREO_INTERLEAVED) {
            float* out = run->dest.left + 2 * u64(at);
            for (u32 i = s.from; i < s.to; ++i) {
                amp += ampStep;
                f32 y = x[i] * amp;
                out[2 * i] += y * pl;
                out[2 * i + 1] += y * pr;
            }
        } else if constexpr (kMode == TSF_STEREO_UNWEAVED) {
            float* left = run->dest.left + at;
            float* right = run->dest.right + at;
            for (u32 i = s.from; i < s.to; ++i) {
                amp += ampStep;
                f32 y = x[i] * amp;
                left[i] += y * pl;
                right[i] += y * pr;
            }
        } else {
            float* out = run->dest.left + at;
            for (u32 i = s.from; i < s.to; ++i) {
                amp += ampStep;
                out[i] += x[i] * amp;
            }
        }
    }
    if (run->stretchCount && !run->stretches[run->stretchCount - 1].periodEnds) v->amp = amp;
}

// One batch of planned voices: filters, then the mix in voice order.
void finishBatch(VoiceRun* runs, u32 count, u32 at) {
    VoiceRun* waiting = nullptr;
    for (u32 k = 0; k < count; ++k) {
        VoiceRun* r = &runs[k];
        if (!r->stretchCount || !r->v->filterOn) continue;
        if (waiting) {
            filterTwo(waiting, r);
            waiting = nullptr;
        } else {
            waiting = r;
        }
    }
    if (waiting) filterOne(waiting);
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
        u32 count = 0;
        for (u32 i = 0; i < f->voiceCount; ++i) {
            TsfVoice* v = &f->voices[i];
            if (!v->playing) continue;
            VoiceDest d = dest(v->channel);
            if (!d.left) continue;
            runs[count].dest = d;
            planVoice(f, v, &runs[count++], n);
            if (count == kBatchVoices) {
                finishBatch(runs, count, at);
                count = 0;
            }
        }
        finishBatch(runs, count, at);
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

void startVoice(tsf* f, int channel, int presetIndex, const TsfZone* pz, const TsfZone* iz, int key, int velocity) {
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
    v->noteGain = cbGain(attenuation);
    v->zonePan = f32(g[kGenPan]) / 1000.0f;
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

int noteOn(tsf* f, int channel, int presetIndex, int key, float vel) {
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
        for (u32 i = 0; i < f->voiceCount; ++i) {
            TsfVoice* v = &f->voices[i];
            if (!v->playing || v->channel != channel || v->exclusiveClass != cls) continue;
            v->volEnv.releaseRate = kSilenceCb / (kChokeSeconds * f->outSampleRate);
            releaseNow(f, v);
        }
    });
    int started = 0;
    if (!f->voiceCount) return 0;
    forEachZone(f, presetIndex, key, velocity, [&](const TsfZone* pz, const TsfZone* iz) {
        startVoice(f, channel, presetIndex, pz, iz, key, velocity);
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
    for (u32 i = 0; i < f->voiceCount; ++i) {
        TsfVoice* v = &f->voices[i];
        if (v->playing && v->channel == channel && v->sustained) releaseVoice(f, v);
    }
}

void retuneChannel(tsf* f, int channel) {
    for (u32 i = 0; i < f->voiceCount; ++i) {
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
    f->voiceCount = f->voiceCapacity = 0;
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
    for (u32 i = 0; i < f->voiceCount; ++i) n += f->voices[i].playing ? 1 : 0;
    return n;
}

int tsf_note_on(tsf* f, int preset_index, int key, float vel) { return noteOn(f, -1, preset_index, key, vel); }

void tsf_note_off(tsf* f, int preset_index, int key) {
    if (!f) return;
    for (u32 i = 0; i < f->voiceCount; ++i) {
        TsfVoice* v = &f->voices[i];
        if (v->playing && v->channel == -1 && v->presetIndex == preset_index && v->key == key && !v->released)
            releaseVoice(f, v);
    }
}

void tsf_note_off_all(tsf* f) {
    if (!f) return;
    for (u32 i = 0; i < f->voiceCount; ++i) {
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
    for (u32 i = 0; i < f->voiceCount; ++i) {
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

void tsf_channel_note_off(tsf* f, int channel, int key) {
    if (!f || channel < 0) return;
    for (u32 i = 0; i < f->voiceCount; ++i) {
        TsfVoice* v = &f->voices[i];
        if (v->playing && v->channel == channel && v->key == key && !v->released) releaseVoice(f, v);
    }
}

void tsf_channel_note_off_all(tsf* f, int channel) {
    if (!f || channel < 0) return;
    for (u32 i = 0; i < f->voiceCount; ++i) {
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
            for (u32 i = 0; i < f->voiceCount; ++i) {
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
    for (u32 i = 0; i < f->voiceCount; ++i) {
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
    f->voiceCount = f->voiceCapacity = f->channelCount = f->channelCapacity = 0;
}

}  // namespace vx
