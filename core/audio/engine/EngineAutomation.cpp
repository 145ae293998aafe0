// Automation curves and adaptive layers on the audio side. Curves are read at
// every step of the 64-frame grid; a value reaches an instrument, a channel or
// lane mix or a processor only when its rounded value changes. Layers give
// each channel a gain; a new target layer ramps the gains along an
// equal-power curve.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/audio/engine/Engine.h"
#include "core/audio/engine/NoteShaping.h"
#include "core/model/Automation.h"
#include "core/model/Drums.h"

namespace vx {
namespace {

i32 clampTo(i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// The curve's value rounded half away from zero, kept clear of the two marks.
i32 roundedValue(f64 x) {
    if (!(x > -2.0e9)) return INT32_MIN + 2;
    if (x > 2.0e9) return 2000000000;
    return i32(std::round(x));
}

// The value range an instrument takes for each `control` kind.
i32 controlValue(u8 kind, i32 v) {
    return kind == kCurvePitchBend ? clampTo(v, -8192, 8191) : clampTo(v, 0, 127);
}

// A lane byte of kinds 6-9 within what its `DrumMix` field holds.
u8 laneByte(u8 kind, i32 v) {
    switch (kind) {
    case kCurveLanePan: return u8(i8(clampTo(v, -64, 63)));
    case kCurveLaneTune: return u8(i8(clampTo(v, -12, 12)));
    default: return u8(clampTo(v, 0, 127));
    }
}

// A curve's rounded value at t (`kCurveNoValue` without one: before its first
// point or after a release), as the grid reads it, with the stretch of time
// [from, until) over which that reading cannot change: before the first
// point, after the last one, or a segment that holds, releases or joins two
// equal values (until <= from where the value moves).
Engine::CurveSteady readCurve(const PlaybackSnapshot& s, const CurveRoute& curve, f64 t) {
    const CurvePoint* points = nullptr;
    u32 count = 0;
    if (curve.firstPoint <= s.curvePoints.count && curve.pointCount <= s.curvePoints.count - curve.firstPoint) {
        points = s.curvePoints.items + curve.firstPoint;
        count = curve.pointCount;
    }
    const f64 at = t + 1e-7;
    const f64 never = std::numeric_limits<f64>::infinity();
    Engine::CurveSteady r{-never, never, kCurveNoValue};
    f64 x = 0;
    if (curveValue(points, count, at, &x)) r.value = roundedValue(x);
    if (count == 0) return r;
    // The first point after `at` ends the stretch; the one before starts it.
    const CurvePoint* next = std::upper_bound(points, points + count, at,
                                              [](f64 v, const CurvePoint& p) { return v < p.time; });
    if (next == points) {
        r.until = points[0].time;
        return r;
    }
    const CurvePoint& p = next[-1];
    r.from = p.time;
    r.until = next < points + count ? next->time : never;
    if (next < points + count && p.shape != kShapeHold && p.shape != kShapeRelease && p.value != next->value)
        r.until = r.from;
    return r;
}

}  // namespace

void Engine::sendRouteMix(Instrument* in, const TrackRoute& route) {
    u8 c = route.channel;
    if (route.shared) {
        // Each note carries the route's fader (`setNoteMix`).
        setTrackMix(in, route, 1, 0);
        return;
    }
    i32 volume = volumeOverride[c] != kNotAutomated ? clampTo(volumeOverride[c], 0, 127) : route.volume;
    i32 pan = panOverride[c] != kNotAutomated ? clampTo(panOverride[c], -64, 63) : route.pan;
    f32 gain = route.silent ? 0 : drumMixGain(u8(volume));
    setTrackMix(in, route, gain, f32(pan) / 64.0f);
}

void Engine::applyAutomation(f64 t, u16 channels) {
    if (!current || current->curves.count == 0) return;
    const PlaybackSnapshot& s = *current;
    u16 mixDue = 0;
    u16 lanesDue[16] = {};
    u8 causedBy[16] = {};
    u32 n = s.curves.count < kMaxAutomatedCurves ? s.curves.count : kMaxAutomatedCurves;
    for (u32 i = 0; i < n; ++i) {
        const CurveRoute& curve = s.curves[i];
        const CurveTarget& target = curve.target;
        if (target.route >= s.routes.count) continue;
        const TrackRoute& route = s.routes[target.route];
        u8 c = route.channel;
        if (channels != kAllChannels && (c > 15 || !(channels >> c & 1))) continue;
        const i32 v = curveAt(i, t);
        const bool has = v != kCurveNoValue;
        if (v == curveLast[i]) continue;
        curveLast[i] = v;
        switch (target.kind) {
        case kCurveVolume:
        case kCurvePan:
            if (c > 15) break;
            if (route.shared) {
                // The channel plays other routes too: the value waits for
                // this route's next notes.
                (target.kind == kCurveVolume ? routeVolumeOverride : routePanOverride)[target.route] =
                    has ? v : kNotAutomated;
                automationApplied = 1;
                break;
            }
            (target.kind == kCurveVolume ? volumeOverride : panOverride)[c] = has ? v : kNotAutomated;
            mixDue = u16(mixDue | 1u << c);
            causedBy[c] = target.route;
            break;
        case kCurveNode: {
            f32 value = has ? nodeLaneParam(curve.minimum, curve.maximum, curve.stepped != 0, v) : curve.current;
            setNodeFromCurve(curve, route, c, value);
            break;
        }
        case kCurveLaneVolume:
        case kCurveLanePan:
        case kCurveLaneTune:
        case kCurveLaneDecay: {
            if (target.lane >= 16 || c > 15) break;
            u32 k = target.kind - kCurveLaneVolume;
            if (has) {
                laneAutomated[c][target.lane] = u8(laneAutomated[c][target.lane] | 1u << k);
                laneBytes[c][target.lane][k] = laneByte(target.kind, v);
            } else {
                laneAutomated[c][target.lane] = u8(laneAutomated[c][target.lane] & ~(1u << k));
            }
            lanesDue[c] = u16(lanesDue[c] | 1u << target.lane);
            causedBy[c] = target.route;
            break;
        }
        case kCurveCc:
        case kCurvePitchBend:
        case kCurvePressure:
        case kCurveProgram:
            if (!has || c > 15) break;
            // A shared channel's notes that play their own program take it
            // from here; the channel still hears the change.
            if (target.kind == kCurveProgram && route.shared) routeProgramOverride[target.route] = v;
            if (Instrument* in = instrumentFor(route.slot); in && in->control)
                in->control(in->object, c, target.kind, target.number, controlValue(target.kind, v));
            break;
        default: break;
        }
    }
    for (u32 c = 0; c < 16; ++c) {
        if (!(mixDue >> c & 1) && !lanesDue[c]) continue;
        const TrackRoute& route = s.routes[causedBy[c]];
        Instrument* in = instrumentFor(route.slot);
        if (!in) continue;
        automationApplied = 1;
        if ((mixDue >> c & 1) && in->setChannelMix) {
            sendRouteMix(in, route);
            if (route.slot < kSlotCount) mixSent[route.slot][c] = 0xFFFFFFFFu;
        }
        if (!in->setElementMix) continue;
        for (u32 e = 0; e < 16; ++e) {
            if (!(lanesDue[c] >> e & 1)) continue;
            DrumMix mix = route.laneMix[e];
            u8 flags = laneAutomated[c][e];
            const u8* b = laneBytes[c][e];
            if (flags & 1) mix.volume = b[0];
            if (flags & 2) mix.pan = i8(b[1]);
            if (flags & 4) mix.tune = i8(b[2]);
            if (flags & 8) mix.decay = b[3];
            in->setElementMix(in->object, u8(c), u8(e), mix);
            std::memset(&elementSent[c][e], 0xFF, sizeof(DrumMix));
        }
    }
}

// Curve i's rounded value at t. A reading holds over a stretch of time:
// within it, the curve's points are not searched again.
i32 Engine::curveAt(u32 i, f64 t) {
    const f64 at = t + 1e-7;
    CurveSteady& steady = curveSteady[i];
    if (!(steady.from <= at && at < steady.until)) steady = readCurve(*current, current->curves[i], t);
    return steady.value;
}

// Whether the grid step at `t` would bring nothing: no curve's rounded value
// moves, no layer ramp runs and the synthesizer's tempo stays, so the step can
// join the render call before it.
bool Engine::gridStepIdle(f64 t) {
    if (!current || rampLength > 0) return false;
    // The call before sends the tempo at its own grid step.
    if (const Instrument* synth = instruments[kSlotSynth]; synth && synth->setTempo && tempoAt(t) != tempoAt(gridTime))
        return false;
    const PlaybackSnapshot& s = *current;
    u32 n = s.curves.count < kMaxAutomatedCurves ? s.curves.count : kMaxAutomatedCurves;
    for (u32 i = 0; i < n; ++i)
        if (s.curves[i].target.route < s.routes.count && curveAt(i, t) != curveLast[i]) return false;
    return true;
}

f32 Engine::setNodeFromCurve(const CurveRoute& curve, const TrackRoute& route, u8 channel, f32 x) {
    u32 parameter = curve.target.number;
    if (route.slot == kSlotSynth && parameter < kSourceParamCount && curve.ofSource && channel < 16)
        if (Instrument* synth = instruments[kSlotSynth]; synth && synth->setChannelParam) {
            synth->setChannelParam(synth->object, channel, parameter, x);
            synthParams[channel][parameter] = std::numeric_limits<f32>::quiet_NaN();
        }
    if (channel < 16 && installed[channel]) {
        CompiledPatch* patch = installed[channel];
        for (u32 k = 0; k < patch->stepCount; ++k)
            if (patch->steps[k].nodeId == curve.targetDetail) patchSetParam(patch, k, parameter, x);
    }
    return x;
}

void Engine::clearAutomatedMix() {
    for (u32 c = 0; c < 16; ++c) volumeOverride[c] = panOverride[c] = kNotAutomated;
    for (u32 r = 0; r < 256; ++r) routeVolumeOverride[r] = routePanOverride[r] = routeProgramOverride[r] = kNotAutomated;
    std::memset(laneAutomated, 0, sizeof laneAutomated);
    std::memset(elementSent, 0xFF, sizeof elementSent);
    std::memset(mixSent, 0xFF, sizeof mixSent);
    automationApplied = 0;
}

void Engine::resetAutomation(bool full) {
    if (full && current) {
        const PlaybackSnapshot& s = *current;
        u32 n = s.curves.count < kMaxAutomatedCurves ? s.curves.count : kMaxAutomatedCurves;
        for (u32 i = 0; i < n; ++i) {
            if (curveLast[i] == kCurveNotYet) continue;
            const CurveRoute& curve = s.curves[i];
            if (curve.target.route >= s.routes.count) continue;
            const TrackRoute& route = s.routes[curve.target.route];
            if (curve.target.kind == kCurveNode) {
                setNodeFromCurve(curve, route, route.channel, curve.current);
                continue;
            }
            bool bend = curve.target.kind == kCurvePitchBend;
            bool pedal = curve.target.kind == kCurveCc && curve.target.number == 64;
            if (!(bend || pedal) || route.channel > 15) continue;
            if (Instrument* in = instrumentFor(route.slot); in && in->control)
                in->control(in->object, route.channel, curve.target.kind, curve.target.number, 0);
        }
    }
    for (i32& v : curveLast) v = kCurveNotYet;
    // A new snapshot brings new curves: every stretch is read again.
    for (CurveSteady& steady : curveSteady) steady = {0, 0, kCurveNoValue};
    if (!full || !automationApplied) return;
    clearAutomatedMix();
    applyPrograms();
}

void Engine::retargetLayer(bool fromCommand, f64 r) {
    if (!current) return;
    const LayerMix* layer = nullptr;
    for (u32 i = 0; i < current->layerCount && i < 8 && layerTarget; ++i)
        if (current->layers[i].layerId == layerTarget) layer = &current->layers[i];
    if (!layer) layerTarget = 0;
    bool due = retargetDue != 0;
    retargetDue = 0;
    if (!layerMixing && !layerTarget) return;
    f32 gains[16];
    for (u32 c = 0; c < 16; ++c) gains[c] = layer ? layer->gains[c] : 1.0f;
    if (!layerMixing) {
        for (u32 c = 0; c < 16; ++c) layerStart[c] = layerEnd[c] = layerGain[c] = 1;
        layerMixing = 1;
    }
    f64 ramp;
    if (fromCommand) {
        ramp = r >= 0 ? r : layer ? f64(layer->rampTime) : f64(lastRampTime);
        if (layer) lastRampTime = layer->rampTime;
    } else {
        bool changed = false;
        for (u32 c = 0; c < 16; ++c) changed = changed || gains[c] != layerEnd[c];
        if (!changed && !due) return;
        f64 left = rampLength > 0 && rampPosition < rampLength ? f64(rampLength - rampPosition) / sampleRate : 0;
        ramp = left > 0.02 ? left : 0.02;
    }
    if (!playing || due || !(ramp > 0)) {
        u16 mask = 0;
        for (u32 c = 0; c < 16; ++c) {
            if (layerGain[c] != gains[c]) mask = u16(mask | 1u << c);
            layerStart[c] = layerEnd[c] = layerGain[c] = gains[c];
        }
        rampLength = rampPosition = 0;
        applyLayerMix(mask);
        bool unity = true;
        for (u32 c = 0; c < 16; ++c) unity = unity && layerGain[c] == 1;
        if (!layerTarget && unity) layerMixing = 0;
        return;
    }
    for (u32 c = 0; c < 16; ++c) layerStart[c] = layerGain[c], layerEnd[c] = gains[c];
    f64 frames = std::floor(ramp * sampleRate + 0.5);
    rampLength = frames > 1 ? (frames < 9e18 ? u64(frames) : u64(9e18)) : 1;
    rampPosition = 0;
}

void Engine::stepLayer() {
    if (rampLength == 0) return;
    f64 p = rampPosition >= rampLength ? 1 : f64(rampPosition) / f64(rampLength);
    u16 mask = 0;
    for (u32 c = 0; c < 16; ++c) {
        f32 a = layerStart[c], b = layerEnd[c];
        f32 g = b;
        if (p < 1 && a != b) g = f32(std::sqrt((f64(b) * b - f64(a) * a) * p + f64(a) * a));
        if (g != layerGain[c]) layerGain[c] = g, mask = u16(mask | 1u << c);
    }
    if (p >= 1) rampLength = rampPosition = 0;
    applyLayerMix(mask);
    if (rampLength == 0 && !layerTarget) {
        bool unity = true;
        for (u32 c = 0; c < 16; ++c) unity = unity && layerGain[c] == 1;
        if (unity) layerMixing = 0;
    }
}

void Engine::applyLayerMix(u16 mask) {
    if (!current || !mask) return;
    for (u32 r = 0; r < current->routes.count; ++r) {
        const TrackRoute& route = current->routes[r];
        if (route.channel > 15 || !(mask >> route.channel & 1)) continue;
        Instrument* in = instrumentFor(route.slot);
        if (in && in->setChannelMix) sendRouteMix(in, route);
    }
}

}  // namespace vx
