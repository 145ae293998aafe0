// The metronome and the count-in: where clicks fall, the engine's click
// state, and the click voice with its five sounds.
#include <cmath>
#include <limits>

#include "core/app/Preferences.h"
#include "core/audio/dsp/Approx.h"
#include "core/audio/engine/Click.h"
#include "core/audio/engine/Engine.h"
#include "core/model/TempoMap.h"

namespace vx {

// Compound grouping needs a numerator above 3 that is a multiple of 3 and a denominator of at
// least 8: 6/8 gives 2 clicks of three beats each, while 3/8 keeps its 3 clicks. A numerator of 0
// falls back to 4, so the click count is never 0.
ClickPulse clickPulse(const MeterMap& meter, u32 bar, bool compound) {
    const MeterEvent& m = meter.meterAtBar(bar);
    const i64 beat = meter.beatLength(bar);
    const u32 n = m.numerator;
    if (compound && n > 3 && m.denominator > 7 && n % 3 == 0) return {3 * beat, n / 3};
    return {beat, n ? n : 4};
}

// Finds the first click at or after tick by counting steps from the start of its bar, or returns
// the next bar line when no step is left in this bar. The level is 0 for a bar start, 1 for a
// pulse and 2 for a subdivision.
f64 nextClick(const MeterMap& meter, f64 tick, const ClickPattern& pattern, u8* level) {
    f64 x = tick > 0 ? tick : 0;
    // Past any song a click is never reached.
    if (!(x < 9e15)) {
        *level = 0;
        return std::numeric_limits<f64>::infinity();
    }
    const u32 bar = meter.barAt(i64(std::floor(x)));
    const f64 start = f64(meter.barStart(bar));
    const ClickPulse pulse = clickPulse(meter, bar, pattern.compound != 0);
    const u32 m = pattern.subdivision == 0 ? 1 : pattern.subdivision > 4 ? 4 : pattern.subdivision;
    const f64 step = f64(pulse.ticks) / f64(m);
    // The small tolerance keeps a tick that rounding put just past a click on that click. With a
    // step of 480, an offset of 480 gives k = 1 and an offset of 480.5 gives k = 2.
    const f64 k = std::ceil((x - start) / step - 1e-9);
    const f64 r = start + k * step;
    const f64 next = start + f64(meter.barLength(bar));
    // A step that does not divide the bar evenly, or rounding, could otherwise place a click on or
    // beyond the bar line, where the next bar's own first click belongs.
    if (r >= next - 1e-6) {
        *level = 0;
        return next;
    }
    const u64 index = k > 0 ? u64(k) : 0;
    *level = index == 0 ? 0 : index % m != 0 ? 2 : 1;
    return r;
}

CountInPlan planCountIn(const TempoMap& tempo, const MeterMap& meter, f64 seconds, u32 bars, f64 speed,
                        bool compound) {
    if (bars == 0) return {4, 0, 0};
    f64 at = std::floor(tempo.tickAt(seconds));
    const f64 tick = at > 0 ? (at < 9e15 ? at : 9e15) : 0;
    const ClickPulse pulse = clickPulse(meter, meter.barAt(i64(tick)), compound);
    const f64 rate = speed > 0 ? speed : 1;
    CountInPlan plan;
    // One pulse is timed at the start position, and that interval holds for the whole count-in
    // even if the tempo changes soon after. At speed 2 a pulse of 0.5 s clicks every 0.25 s.
    plan.interval = (tempo.secondsAt(tick + f64(pulse.ticks)) - tempo.secondsAt(tick)) / rate;
    plan.clicksPerBar = pulse.clicks ? pulse.clicks : 4;
    plan.clicks = bars * plan.clicksPerBar;
    return plan;
}

namespace {

constexpr f32 kLevelGain[3] = {1.0f, 0.62f, 0.36f};
constexpr f64 kTwoPi = 6.28318530717958647693;

// The five sounds: oscillator frequencies by level (0 when the sound has no
// such oscillator; the second is a multiple of the first), length in seconds
// by level and a share of the level's amplitude.
struct ClickSound {
    f64 f1[3];
    f64 f2Ratio;
    f64 length[3];
    f32 amplitude;
};
constexpr ClickSound kSounds[kClickSounds] = {
    {{1760, 1320, 1100}, 0, {0.035, 0.035, 0.035}, 1.0f},  // sine tick
    {{1250, 950, 820}, 2.72, {0.06, 0.06, 0.06}, 1.0f},    // wood block
    {{0, 0, 0}, 0, {0.07, 0.045, 0.03}, 1.3f},             // noise click
    {{880, 660, 660}, 0, {0.09, 0.09, 0.05}, 0.75f},       // beep
    {{622, 587, 587}, 1.44, {0.15, 0.15, 0.08}, 0.6f},     // cowbell
};

// Keeps an oscillator's phase within one turn; the sine it feeds is the same.
f32 wrapPhase(f32 phase) { return phase >= f32(kTwoPi) ? phase - f32(kTwoPi) : phase; }

}  // namespace

void ClickVoice::start(u8 soundIndex, u8 levelIndex, bool accent, f32 volume, f64 rate) {
    sound = soundIndex < kClickSounds ? soundIndex : 0;
    // Without the accent a bar start drops from level 0 to 1 and sounds like any other beat;
    // levels above 2 are held at 2, the last entry of the tables.
    level = (accent || levelIndex != 0) ? (levelIndex < 2 ? levelIndex : 2) : 1;
    const ClickSound& s = kSounds[sound];
    amplitude = kLevelGain[level] * 0.32f * volume * s.amplitude;
    const f64 length = s.length[level] * rate;
    framesLeft = totalFrames = length > 0 ? u32(length) : 0;
    phase[0] = phase[1] = 0;
    const f64 f1 = s.f1[level];  // Hz
    increment[0] = f32(kTwoPi * f1 / rate);
    increment[1] = f32(kTwoPi * f1 * s.f2Ratio / rate);
    lastNoise = 0;
    random = u32(level) ^ 0x9e3779b9u;
    sampleRate = f32(rate);
}

// Adds to what out already holds, as interleaved stereo, and keeps the phases, the noise state and
// framesLeft between calls, so one click can run across several blocks.
void ClickVoice::render(f32* out, u32 frames) {
    for (u32 j = 0; j < frames && framesLeft > 0; ++j) {
        const f64 e = f64(totalFrames - framesLeft) / f64(totalFrames);
        random = random * 1664525u + 1013904223u;
        const f64 u = f64(random >> 8) * (1.0 / 8388608.0) - 1;
        f64 x = 0;
        switch (sound) {
        case 0: x = plainSine(phase[0]) * plainExp(-6 * e); break;
        case 1: {
            const f64 burst = e < 0.04 ? (1 - e / 0.04) * u * 0.5 : 0;
            x = plainExp(-9 * e) * (plainSine(phase[0]) + 0.35 * plainSine(phase[1]) * plainExp(-14 * e) + burst);
            break;
        }
        case 2:
            x = plainExp(-10 * e) * (u - lastNoise) * 0.5;
            lastNoise = f32(u);
            break;
        case 3: {
            const f64 elapsed = f64(totalFrames - framesLeft) / sampleRate;
            const f64 left = f64(framesLeft) / sampleRate;
            // The beep has no decaying envelope like the other sounds, so a rise over 3 ms and a
            // fall over the last 15 ms keep it from being cut off in the middle of a wave.
            const f64 rise = elapsed < 0.003 ? elapsed / 0.003 : 1;
            const f64 fall = left < 0.015 ? left / 0.015 : 1;
            x = plainSine(phase[0]) * rise * fall;
            break;
        }
        default:
            x = plainExp(-5 * e) * (plainTanh(3 * plainSine(phase[0])) + plainTanh(3 * plainSine(phase[1]))) / 2;
            break;
        }
        const f32 v = f32(x) * amplitude;
        out[2 * j] += v;
        out[2 * j + 1] += v;
        phase[0] = wrapPhase(phase[0] + increment[0]);
        phase[1] = wrapPhase(phase[1] + increment[1]);
        --framesLeft;
    }
}

// --- the engine's clicks -------------------------------------------------------------

namespace {

ClickPattern preferredPattern() {
    const VXPreferences& p = preferences();
    return ClickPattern{p.clicksPerBeat, p.clickCompound, p.clickAccent};
}

}  // namespace

// An override of 1 forces the metronome on and 255 leaves it to the setting; any other value
// forces it off.
bool Engine::metronomeOn() const { return metronomeOverride == 1 || (metronomeOverride == 255 && metronome); }

void Engine::resetClick() { resetClickAt(position); }

void Engine::resetClickAt(f64 seconds) {
    nextClickTime = std::numeric_limits<f64>::infinity();
    if (!metronomeOn() || !current) return;
    nextClickTick = nextClick(current->meter, current->tempo.tickAt(seconds), preferredPattern(), &nextClickLevel);
    nextClickTime = current->tempo.secondsAt(nextClickTick);
}

void Engine::advanceClick() {
    nextClickTime = std::numeric_limits<f64>::infinity();
    if (!current) return;
    // Half a tick moves past the click just reached; from its exact tick nextClick would return
    // the same click again.
    nextClickTick = nextClick(current->meter, nextClickTick + 0.5, preferredPattern(), &nextClickLevel);
    nextClickTime = current->tempo.secondsAt(nextClickTick);
}

void Engine::triggerClick(u8 level, bool accent) {
    const VXPreferences& p = preferences();
    clickVoice.start(p.clickSound, level, accent || p.clickAccent, f32(p.clickVolume) / 100.0f, sampleRate);
}

void Engine::prepareCountIn() {
    countIn = planCountIn(current->tempo, current->meter, startPosition, countInBars, speed,
                          preferences().clickCompound != 0);
    countInIndex = 0;
    // The clicks end one interval before the start: 4 clicks of 0.5 s before a start at host time
    // 10 fall at 8, 8.5, 9 and 9.5.
    countInFirst = pendingStart - f64(countIn.clicks) * countIn.interval;
    countInSilent = preferences().countInClicks ? 0 : 1;
    countInPlanned = 1;
}

void Engine::renderCountIn(f32* out, u32 frames, f64 host, u32* done) {
    if (countInBars > 0 && !countInPlanned && current) prepareCountIn();
    if (!countInPlanned) return;
    const f64 r = sampleRate;
    for (; countInIndex < countIn.clicks; ++countInIndex) {
        const f64 d = std::floor((countInIndex * countIn.interval + countInFirst - host) * r + 0.5);
        // A click beyond this block keeps its index and is tried again with the next block's host
        // time, while one already past is skipped below without sounding.
        if (!(d < frames)) break;
        if (d < 0) continue;
        const u32 at = u32(d);
        // Everything before the click is rendered first, so that the new sound begins on its exact
        // frame; done tells the caller how far the block is filled.
        if (at > *done) {
            renderChunk(out + 2 * u64(*done), at - *done);
            *done = at;
        }
        if (!countInSilent) triggerClick(countInIndex % countIn.clicksPerBar != 0 ? 1 : 0, true);
    }
}

void Engine::mixClick(f32* out, u32 frames) {
    if (clickVoice.framesLeft == 0) return;
    f32* dest = out;
    // With a latency compensation the music comes out late by the total
    // latency; the click goes through the side line to come out with it.
    if (compensation && rendering && out >= rendering && out < rendering + 2 * u64(blockSize))
        dest = side + (out - rendering);
    clickVoice.render(dest, frames);
}

}  // namespace vx
