// The steps of the whole mix that the render chain calls in their places:
// live input and previews, sends and buses, meters and MIDI out (automation
// and layers: EngineAutomation.cpp; recordings: EngineMedia.cpp). Those not
// built yet leave the mix as it is.
#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/engine/Engine.h"

namespace vx {

// Takes a block from the instruments' channel buffers to the finished mix and its meters. Drum
// stems are cleared and handed to the instrument, then come back through the channel's patch,
// delay, pan and fader into the channel's tap, or straight into the output when it has none. The
// taps are then summed into the output and sent to the buses, whose patches return to the same
// output. The stages share alignedMask, which marks channels already delayed, so the stems must be
// finished before the sends are mixed. Peaks gathered on the way are published afterwards.
void Engine::prepareStems(u32 slot, u16 mask, u32 n) {
    Instrument* in = instruments[slot];
    if (!current || !in || !in->setElementOutputs) return;
    for (u32 r = 0; r < current->routes.count; ++r) {
        const TrackRoute& route = current->routes[r];
        // The channel bound comes before the shifts and array lookups below. Comparing resolved
        // instruments rather than slot numbers also catches a drum route that falls back on the
        // drum synth.
        if (route.kind != kRouteDrums || route.channel > 15 || instrumentFor(route.slot) != in) continue;
        u8 c = route.channel;
        CompiledPatch* patch = installed[c];
        if ((mask >> c & 1) && patch && patch->portCount > 1) {
            // Ports are interleaved stereo, so n frames take 2 * n floats. Starting from zero
            // means a port that nothing writes to in this block carries silence and not the last
            // block's sound.
            for (u32 p = 0; p < patch->portCount; ++p) std::memset(patch->portInterleaved[p], 0, sizeof(f32) * 2 * n);
            in->setElementOutputs(in->object, c, patch->portInterleaved, patch->stemOf, patch->detailedStems);
        } else {
            // A channel outside the mask, or whose patch has a single port, gets null outputs in
            // place of any port buffers handed over for an earlier block.
            in->setElementOutputs(in->object, c, nullptr, nullptr, 0);
        }
    }
}

void Engine::finishStems(u32 slot, u16 mask, f32* out, u32 n) {
    Instrument* in = instruments[slot];
    if (!current || !in) return;
    const u16 tapped = tapChannels();
    const u16 running = runChannels();
    for (u32 r = 0; r < current->routes.count; ++r) {
        const TrackRoute& route = current->routes[r];
        u8 c = route.channel;
        if (route.kind != kRouteDrums || c > 15 || !(mask >> c & 1) || !(running >> c & 1) ||
            instrumentFor(route.slot) != in)
            continue;
        CompiledPatch* patch = installed[c];
        // Several routes can share one channel. The bit set after the patch has run makes the
        // second of them stop here, so the stems are not processed and added twice.
        if (!patch || patch->portCount <= 1 || (alignedMask >> c & 1)) continue;
        f32* io[32] = {};
        for (u32 p = 0; p < patch->portCount && p < 16; ++p) {
            f32* l = patch->portChannels[p][0];
            f32* rr = patch->portChannels[p][1];
            const f32* x = patch->portInterleaved[p];
            // The patch works on separate left and right buffers, so each interleaved port is
            // split: frame 3 comes from x[6] and x[7].
            for (u32 j = 0; j < n; ++j) l[j] = x[2 * j], rr[j] = x[2 * j + 1];
            io[2 * p] = l, io[2 * p + 1] = rr;
        }
        u32 channels = 2;
        runPatch(patch, io, n, &channels);
        alignedMask = u16(alignedMask | 1u << c);
        f32* left = io[0];
        // A patch may reduce the stems to mono. Both sides then read the one buffer, which is why
        // the delay below handles the right side only when there are two channels; otherwise the
        // same samples would be delayed twice.
        f32* right = channels == 2 ? io[1] : io[0];
        if (Compensation* comp = compensation) {
            delayThrough(comp->channelLines[c][0], left, n);
            if (channels == 2) delayThrough(comp->channelLines[c][1], right, n);
        }
        // Equal-power pan, unity at the centre.
        const f64 pan = stemPan[c] < -1 ? -1 : stemPan[c] > 1 ? 1 : f64(stemPan[c]);
        const f64 angle = (pan + 1) * 0.78539816339744830962;  // 0 to pi/2
        // Dividing by the cosine of pi/4 brings the centre to unity. Pan 0 gives about 0.707 /
        // 0.707 = 1 on both sides, while pan 1 gives 0 on the left and about 1.41 on the right.
        const f32 gl = f32(quarterCosine(angle)) * stemGain[c] / 0.70710677f;
        const f32 gr = f32(quarterSine(angle)) * stemGain[c] / 0.70710677f;
        f32* dest = (tapped >> c & 1) ? taps[c] : out;
        // Peaks continue from the stored values, so they span several blocks until collectMeters
        // takes them and sets them to zero.
        f32 peakL = stemPeak[c][0], peakR = stemPeak[c][1];
        for (u32 j = 0; j < n; ++j) {
            f32 a = left[j] * gl, z = right[j] * gr;
            dest[2 * j] += a, dest[2 * j + 1] += z;
            a = std::fabs(a), z = std::fabs(z);
            if (a > peakL) peakL = a;
            if (z > peakR) peakR = z;
        }
        stemPeak[c][0] = peakL, stemPeak[c][1] = peakR;
    }
}

void Engine::mixSends(f32* out, u32 n) {
    if (!current) return;
    const u16 tapped = tapChannels();
    const u32 buses = current->busCount < 8 ? current->busCount : 8;
    if (!tapped && buses == 0) return;
    // Bus buffers gather by addition, so they are emptied for each block before any send reaches
    // them.
    for (u32 b = 0; b < buses; ++b) {
        std::memset(busBuffers[b][0], 0, sizeof(f32) * n);
        std::memset(busBuffers[b][1], 0, sizeof(f32) * n);
    }
    Compensation* comp = compensation;
    const u32 sendCount = current->sendCount < 128 ? current->sendCount : 128;
    // A lean render's routes are fixed: a bus no audible channel sends to
    // hears +0 throughout, and a chain that keeps silence silent is not run
    // for it, its buffers already holding what it would give.
    u32 fed = ~0u;
    if (lean) {
        fed = 0;
        for (u32 k = 0; k < sendCount; ++k) {
            const SendMix& send = current->sends[k];
            // Bit b stands for bus b: a tapped channel sending to bus 2 sets the value 4. The
            // bound on send.bus also keeps the shift in range.
            if ((tapped >> send.channel & 1) && send.bus < buses) fed |= 1u << send.bus;
        }
    }
    for (u32 c = 0; c < 16; ++c) {
        if (!(tapped >> c & 1)) continue;
        f32* tap = taps[c];
        // Taps are interleaved in one line, hence 2 * n samples. Channels whose stems were delayed
        // in finishStems are skipped, as a second delay would put them late.
        if (comp && !(alignedMask >> c & 1)) delayThrough(comp->tapLines[c], tap, 2 * n);
        for (u32 i = 0; i < 2 * n; ++i) out[i] += tap[i];
        for (u32 k = 0; k < sendCount; ++k) {
            const SendMix& send = current->sends[k];
            if (send.channel != c || send.bus >= buses) continue;
            f32* l = busBuffers[send.bus][0];
            f32* r = busBuffers[send.bus][1];
            const f32 g = send.gain;
            for (u32 j = 0; j < n; ++j) l[j] += tap[2 * j] * g, r[j] += tap[2 * j + 1] * g;
        }
    }
    // This has to come after all taps are in the output and before any bus returns. It delays the
    // dry mix as a whole, while each bus goes through its own lines below.
    if (comp) delayThrough(comp->dryLine, out, 2 * n);
    for (u32 b = 0; b < buses; ++b) {
        f32* l = busBuffers[b][0];
        f32* r = busBuffers[b][1];
        // Bus patches start at slot 17, so bus 0 uses 17 and bus 7, the last possible, uses 24.
        CompiledPatch* patch = installed[17 + b];
        if (patch && !(fed >> b & 1) && patch->silentStaysSilent) patch = nullptr;
        if (patch) {
            f32* io[2] = {l, r};
            u32 channels = 2;
            runPatch(patch, io, n, &channels);
            // A patch that ends in mono leaves its result only in the left buffer, and the return
            // below reads both.
            if (channels == 1) std::memcpy(r, l, sizeof(f32) * n);
        }
        if (comp) {
            delayThrough(comp->busLines[b][0], l, n);
            delayThrough(comp->busLines[b][1], r, n);
        }
        const BusMix& mix = current->buses[b];
        const f32 p = mix.pan;
        // Bus pan is a balance that only turns the far side down: at pan 0.5 the left gets half
        // the gain and the right all of it. This differs from the equal-power law used for stems.
        const f32 gl = mix.gain * (p > 0 ? 1 - p : 1);
        const f32 gr = mix.gain * (p < 0 ? 1 + p : 1);
        if (lean) {
            // No meters are gathered: the same sums without the peaks.
            for (u32 j = 0; j < n; ++j) {
                out[2 * j] += l[j] * gl;
                out[2 * j + 1] += r[j] * gr;
            }
            continue;
        }
        f32 peakL = 0, peakR = 0;
        for (u32 j = 0; j < n; ++j) {
            f32 a = l[j] * gl, z = r[j] * gr;
            out[2 * j] += a;
            out[2 * j + 1] += z;
            a = std::fabs(a), z = std::fabs(z);
            if (a > peakL) peakL = a;
            if (z > peakR) peakR = z;
        }
        raiseAtomic(busPeaks[b][0], peakL);
        raiseAtomic(busPeaks[b][1], peakR);
    }
}
void Engine::collectMeters() {
    if (!current) return;
    const u32 routeCount = current->routes.count < 64 ? current->routes.count : 64;
    for (u32 j = 0; j < routeCount; ++j) {
        const TrackRoute& route = current->routes[j];
        Instrument* in = instrumentFor(route.slot);
        f32 left = 0, right = 0;
        if (in && in->channelPeak) in->channelPeak(in->object, route.channel, &left, &right);
        if (route.kind == kRouteDrums && route.channel < 16 && (stemMask >> route.channel & 1)) {
            // The instrument plays stem channels at unity, so its own peak would ignore the fader
            // and the patch. The peak measured in finishStems replaces it and is cleared for the
            // next collection.
            left = stemPeak[route.channel][0], right = stemPeak[route.channel][1];
            stemPeak[route.channel][0] = stemPeak[route.channel][1] = 0;
        }
        if (route.kind == kRouteDrums && in && in->elementPeak)
            for (u32 e = 0; e < 16; ++e) {
                f32 el = 0, er = 0;
                in->elementPeak(in->object, route.channel, u8(e), &el, &er);
                if (route.silent) continue;
                raiseAtomic(elementPeaks[j][e][0], std::fabs(el));
                raiseAtomic(elementPeaks[j][e][1], std::fabs(er));
            }
        // The test comes after the stem peak has been cleared, so a silent route does not keep an
        // old peak to show once it is heard again.
        if (route.silent) continue;
        raiseAtomic(routePeaks[j][0], std::fabs(left));
        raiseAtomic(routePeaks[j][1], std::fabs(right));
    }
}
void Engine::collectReadings() {
    for (u32 s = 0; s < kPatchSlots; ++s) {
        const CompiledPatch* patch = installed[s];
        if (!patch) continue;
        u32 steps = patch->stepCount < 64 ? patch->stepCount : 64;
        for (u32 k = 0; k < steps; ++k) {
            const PatchStep& step = patch->steps[k];
            ProcessorNode* proc = step.processor;
            if (!proc || !proc->reading || step.bypass) continue;
            f32 v = proc->reading(proc->self);
            // Only positive readings are published; zero, negative values and NaN all fail this
            // comparison.
            if (v > 0) raiseAtomic(processorReadings[s][k], v);
        }
    }
    if (!current) return;
    Instrument* synth = instruments[kSlotSynth];
    if (!synth || !synth->liveVoice) return;
    for (u32 r = 0; r < current->routes.count; ++r) {
        const TrackRoute& route = current->routes[r];
        if (route.slot != kSlotSynth || route.channel > 15) continue;
        f32 values[9] = {};
        bool sounding = synth->liveVoice(synth->object, route.channel, values);
        if (sounding)
            for (u32 k = 0; k < 9; ++k) voiceReadings[route.channel][k].store(values[k], std::memory_order_relaxed);
        // When no voice sounds, the nine values keep their last state and only this flag drops to
        // 0, so a reader has to look at the flag first.
        hasVoice[route.channel].store(sounding ? 1 : 0, std::memory_order_relaxed);
    }
}

}  // namespace vx
