// The command ring's two ends: the control side's senders and the audio
// side's `drainCommands`, which applies every waiting command at the start of
// a block.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/audio/engine/Engine.h"

namespace vx {

u32 Engine::send(u32 kind, f64 value, void* pointer, u32 a, u32 b) {
    Command c{};
    c.kind = kind;
    c.sequence = ++commandCounter;
    c.value = value;
    c.pointer = pointer;
    c.a = a;
    c.b = b;
    if (commands.push(&c)) return c.sequence;
    --commandCounter;
    return 0;
}

u32 Engine::sendCommand(const Command& command) {
    Command c = command;
    c.sequence = ++commandCounter;
    if (commands.push(&c)) return c.sequence;
    --commandCounter;
    return 0;
}

u32 Engine::play(f64 seconds) { return send(kCmdPlay, seconds, nullptr, 0, 0); }
u32 Engine::stop() { return send(kCmdStop, 0, nullptr, 0, 0); }
u32 Engine::setLayer(u32 layer, f64 seconds) { return send(kCmdLayer, seconds, nullptr, layer, 0); }

bool Engine::setInstrument(Instrument* instrument, u32 slot) {
    if (slot < kSlotCount && slot != kSlotAudioClips && roomToHand() &&
        send(kCmdInstrument, slot, instrument, 0, 0)) {
        ++handedOver;
        return true;
    }
    if (instrument) instrument->destroy(instrument->object);
    return false;
}

void Engine::clearStretchStates() {
    player.restartStreams();
    player.jumpFade = 0;
    restartMedia();
}

void Engine::releaseAll() {
    while (voiceCount > 0) releaseVoice(voiceCount - 1);
}

void Engine::locate(f64 value, bool isPlay, f64 host, u32 bars) {
    holding = 0, resumeArmed = 0, resumeHost = 0;
    if (following) {
        following = 0;
        setRegion();
    }
    releaseAll();
    crossfadeRemaining = 0;
    clearStretchStates();
    position = value;
    elapsed = 0;
    gridPhase = 0;
    gridTime = value;
    if (current && current->stepCount > 0) {
        i32 at = stepAt(value);
        if (at >= 0 && u32(at) != step) step = u32(at), stepRepeat = 0;
        if (isPlay) stepRepeat = 0;
        setRegion();
    }
    synced = 0;
    if (playing) outStop(hostTime, true);
    if (isPlay && host > 0) {
        playing = 0;
        pendingStart = host;
        startPosition = value;
        countInBars = bars;
        countInPlanned = 0;
    } else if (!isPlay && pendingStart > 0) {
        startPosition = value;
    } else if (isPlay) {
        playing = 1;
        pendingStart = 0;
        midi.waitingStart = 1;
    } else {
        pendingStart = 0;
        midi.waitingStart = playing;
    }
    spanCursor = current ? current->lowerBound(position) : 0;
    resetClick();
}

void Engine::stopTransport() {
    holding = 0, resumeArmed = 0, resumeHost = 0;
    following = 0;
    if (playing || midi.clockRunning) outStop(hostTime, true);
    midi.waitingStart = 0;
    releaseAll();
    clearStretchStates();
    playing = 0;
    pendingStart = 0;
    synced = 0;
    countInBars = 0;
    countInPlanned = 0;
    songPosition.playing = 0;
    resetAutomation(true);
    if (rampLength > 0) {
        rampPosition = rampLength;
        stepLayer();
    }
}

namespace {

bool finite(f64 x) { return std::isfinite(x); }

// Song positions beyond about four months are not positions in any song.
constexpr f64 kMaxSeconds = 1e7;

// Commands from an embedding application carry what its person did; a value
// no transport can take (not a number, an infinite or negative position or
// host time, a speed not above 0) leaves the command without effect.
bool usable(const Command& c) {
    switch (c.kind) {
    case kCmdPlay:
    case kCmdLocate: return finite(c.value) && c.value >= 0 && c.value <= kMaxSeconds && finite(c.x2) && c.x2 >= 0;
    case kCmdSpeed: return finite(c.value) && c.value > 0;
    case kCmdStopAt: return !std::isnan(c.value) && finite(c.x2) && c.x2 >= 0;
    case kCmdFollowClock: return finite(c.value) && std::fabs(c.value) <= kMaxSeconds && finite(c.x2) && !std::isnan(c.x3) && c.x3 < 1e6;
    case kCmdParameter:
    case kCmdLayer: return finite(c.value);
    default: return true;
    }
}

}  // namespace

void Engine::apply(const Command& c) {
    if (!usable(c)) return;
    switch (c.kind) {
    case kCmdPlay: locate(c.value, true, c.x2, c.a); break;
    case kCmdLocate: locate(c.value, false, 0, 0); break;
    case kCmdStop: stopTransport(); break;
    case kCmdInstrument: {
        u32 slot = u32(c.value);
        if (slot >= kSlotCount || slot == kSlotAudioClips) {
            Instrument* refused = static_cast<Instrument*>(c.pointer);
            retire(kRetiredInstrument, refused);
            break;
        }
        releaseAll();
        Instrument* old = instruments[slot];
        if (old) old->allNotesOff(old->object);
        retire(kRetiredInstrument, old);
        instruments[slot] = static_cast<Instrument*>(c.pointer);
        clearSlotCaches(slot);
        applyPrograms();
        break;
    }
    case kCmdMetronome:
        metronome = c.value > 0.5;
        resetClick();
        break;
    case kCmdSpeed:
        // Beyond these the frame arithmetic of a segment loses its meaning.
        baseSpeed = c.value < 0.01 ? 0.01 : c.value > 100 ? 100 : c.value;
        setRegion();
        if (synced) resync = 1;
        break;
    case kCmdPatch: {
        u32 slot = c.a < kPatchSlots ? c.a : 0;
        retire(kRetiredPatch, installed[slot]);
        CompiledPatch* p = static_cast<CompiledPatch*>(c.pointer);
        installed[slot] = p;
        if (p)
            for (u32 k = 0; k < p->stepCount; ++k)
                if (p->steps[k].processor) p->steps[k].processor->position = &songPosition;
        anyTrigger = 0;
        for (CompiledPatch* q : installed)
            if (q)
                for (u32 k = 0; k < q->stepCount; ++k)
                    if (q->steps[k].processor && q->steps[k].processor->trigger) anyTrigger = 1;
        if (slot < 16) {
            if (p)
                patchMask = u16(patchMask | 1u << slot);
            else
                patchMask = u16(patchMask & ~(1u << slot));
        }
        break;
    }
    case kCmdParameter: {
        u32 slot = c.a & 0xFF;
        if (slot >= kPatchSlots) slot = 0;
        if (installed[slot]) patchSetParam(installed[slot], c.a >> 8, c.b, f32(c.value));
        break;
    }
    case kCmdStep:
        step = c.a;
        stepRepeat = 0;
        setRegion();
        if (playing && current && current->stepCount > 0) {
            outStop(hostTime, false);
            midi.waitingStart = 1;
            releaseAll();
            crossfadeRemaining = 0;
            clearStretchStates();
            position = regionStart;
            gridPhase = 0;
            spanCursor = current->lowerBound(position);
            resetClick();
        }
        break;
    case kCmdPlayPastEnd: playPastEnd = c.value > 0.5; break;
    case kCmdInputArm:
        if (!armedInputs && u16(c.a)) live.inputCursor = inputHub().written.load(std::memory_order_acquire);
        armedInputs = u16(c.a);
        break;
    case kCmdLiveMapEntry: stageLiveMap(c); break;
    case kCmdLiveMapCount: activateLiveMap(c.a); break;
    case kCmdAudition: audition(c); break;
    case kCmdStopAt:
        stopAt = c.value;
        keepNotes = c.a != 0;
        if (holding && (c.x2 > 0 || std::isinf(c.value) || c.value > position + 1e-9)) {
            resumeArmed = 1;
            resumeHost = c.x2;
        }
        break;
    case kCmdMute: {
        u64 mask;
        std::memcpy(&mask, &c.x2, sizeof mask);
        u64 newly = mask & ~mutedTracks;
        mutedTracks = mask;
        for (u32 i = voiceCount; i-- > 0;)
            if (voices[i].track < 64 && (newly >> voices[i].track & 1)) releaseVoice(i);
        break;
    }
    case kCmdFollowClock:
        following = c.x3 > 0;
        followHost = c.x2;
        followPosition = c.value;
        followRate = c.x3 > 0 ? c.x3 : 1;
        if (following) synced = 0;
        setRegion();
        break;
    case kCmdCompensation: {
        retire(kRetiredCompensation, compensation);
        compensation = static_cast<Compensation*>(c.pointer);
        installedLatency = compensation ? compensation->total : 0;
        break;
    }
    case kCmdCall: {
        if (!c.pointer) break;
        void* const* record = static_cast<void* const*>(c.pointer);
        using Call = void (*)(void*, u32, f64);
        Call fn;
        std::memcpy(&fn, &record[3], sizeof fn);
        if (fn) fn(record[0], c.b, c.value);
        break;
    }
    case kCmdLayer:
        layerTarget = c.a;
        if (current)
            retargetLayer(true, c.value);
        else
            retargetDue = 1;
        break;
    default: break;  // live input and auditions belong to their own parts
    }
}

void Engine::drainCommands() {
    Command c;
    while (commands.pop(&c)) {
        active = 1;
        apply(c);
        lastApplied = c.sequence;
    }
}

}  // namespace vx
