// The command ring's two ends: the control side's senders and the audio
// side's `drainCommands`, which applies every waiting command at the start of
// a block.
#include <cmath>
#include <cstring>
#include <iterator>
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
bool anyValues(const Command&) { return true; }
bool finiteValue(const Command& c) { return finite(c.value); }
bool positionValues(const Command& c) {
    return finite(c.value) && c.value >= 0 && c.value <= kMaxSeconds && finite(c.x2) && c.x2 >= 0;
}
bool speedValue(const Command& c) { return finite(c.value) && c.value > 0; }
bool stopAtValues(const Command& c) { return !std::isnan(c.value) && finite(c.x2) && c.x2 >= 0; }
bool followValues(const Command& c) {
    return finite(c.value) && std::fabs(c.value) <= kMaxSeconds && finite(c.x2) && !std::isnan(c.x3) && c.x3 < 1e6;
}

// An instrument for a slot; one for no slot that may hold one is handed back.
void installInstrument(Engine& e, const Command& c) {
    u32 slot = u32(c.value);
    if (slot >= kSlotCount || slot == kSlotAudioClips) {
        Instrument* refused = static_cast<Instrument*>(c.pointer);
        e.retire(kRetiredInstrument, refused);
        return;
    }
    e.releaseAll();
    Instrument* old = e.instruments[slot];
    if (old) old->allNotesOff(old->object);
    e.retire(kRetiredInstrument, old);
    e.instruments[slot] = static_cast<Instrument*>(c.pointer);
    e.clearSlotCaches(slot);
    e.applyPrograms();
}

void setMetronome(Engine& e, const Command& c) {
    e.metronome = c.value > 0.5;
    e.resetClick();
}

void setSpeed(Engine& e, const Command& c) {
    // Beyond these the frame arithmetic of a segment loses its meaning.
    e.baseSpeed = c.value < 0.01 ? 0.01 : c.value > 100 ? 100 : c.value;
    e.setRegion();
    if (e.synced) e.resync = 1;
}

bool hasTrigger(const CompiledPatch* p) {
    for (u32 k = 0; k < p->stepCount; ++k)
        if (p->steps[k].processor && p->steps[k].processor->trigger) return true;
    return false;
}

// A compiled patch for a slot (null empties it); its processors read the song
// position, and the engine notes whether any installed patch has a trigger.
void installPatch(Engine& e, const Command& c) {
    u32 slot = c.a < kPatchSlots ? c.a : 0;
    e.retire(kRetiredPatch, e.installed[slot]);
    CompiledPatch* p = static_cast<CompiledPatch*>(c.pointer);
    e.installed[slot] = p;
    if (p)
        for (u32 k = 0; k < p->stepCount; ++k)
            if (p->steps[k].processor) p->steps[k].processor->position = &e.songPosition;
    e.anyTrigger = 0;
    for (CompiledPatch* q : e.installed)
        if (q && hasTrigger(q)) e.anyTrigger = 1;
    if (slot < 16) {
        if (p)
            e.patchMask = u16(e.patchMask | 1u << slot);
        else
            e.patchMask = u16(e.patchMask & ~(1u << slot));
    }
}

void setParameter(Engine& e, const Command& c) {
    u32 slot = c.a & 0xFF;
    if (slot >= kPatchSlots) slot = 0;
    if (e.installed[slot]) patchSetParam(e.installed[slot], c.a >> 8, c.b, f32(c.value));
}

// A step of the play order chosen; while playing, the transport jumps to it.
void chooseStep(Engine& e, const Command& c) {
    e.step = c.a;
    e.stepRepeat = 0;
    e.setRegion();
    if (e.playing && e.current && e.current->stepCount > 0) {
        e.outStop(e.hostTime, false);
        e.midi.waitingStart = 1;
        e.releaseAll();
        e.crossfadeRemaining = 0;
        e.clearStretchStates();
        e.position = e.regionStart;
        e.gridPhase = 0;
        e.spanCursor = e.current->lowerBound(e.position);
        e.resetClick();
    }
}

void armInputs(Engine& e, const Command& c) {
    if (!e.armedInputs && u16(c.a)) e.live.inputCursor = inputHub().written.load(std::memory_order_acquire);
    e.armedInputs = u16(c.a);
}

void setStopAt(Engine& e, const Command& c) {
    e.stopAt = c.value;
    e.keepNotes = c.a != 0;
    if (e.holding && (c.x2 > 0 || std::isinf(c.value) || c.value > e.position + 1e-9)) {
        e.resumeArmed = 1;
        e.resumeHost = c.x2;
    }
}

// The muted tracks as a mask in x2's bits; voices of newly muted tracks end.
void setMuted(Engine& e, const Command& c) {
    u64 mask;
    std::memcpy(&mask, &c.x2, sizeof mask);
    u64 newly = mask & ~e.mutedTracks;
    e.mutedTracks = mask;
    for (u32 i = e.voiceCount; i-- > 0;)
        if (e.voices[i].track < 64 && (newly >> e.voices[i].track & 1)) e.releaseVoice(i);
}

void followClock(Engine& e, const Command& c) {
    e.following = c.x3 > 0;
    e.followHost = c.x2;
    e.followPosition = c.value;
    e.followRate = c.x3 > 0 ? c.x3 : 1;
    if (e.following) e.synced = 0;
    e.setRegion();
}

void installCompensation(Engine& e, const Command& c) {
    e.retire(kRetiredCompensation, e.compensation);
    e.compensation = static_cast<Compensation*>(c.pointer);
    e.installedLatency = e.compensation ? e.compensation->total : 0;
}

// A call the control side asked to run on the audio side: the record's first
// word is its object, its fourth the function.
void runCall(Engine&, const Command& c) {
    if (!c.pointer) return;
    void* const* record = static_cast<void* const*>(c.pointer);
    using Call = void (*)(void*, u32, f64);
    Call fn;
    std::memcpy(&fn, &record[3], sizeof fn);
    if (fn) fn(record[0], c.b, c.value);
}

void setLayer(Engine& e, const Command& c) {
    e.layerTarget = c.a;
    if (e.current)
        e.retargetLayer(true, c.value);
    else
        e.retargetDue = 1;
}

// What each command kind needs of its values and what it does, one row per
// kind in kind order.
struct CommandRule {
    u32 kind;
    bool (*usable)(const Command& c);
    void (*apply)(Engine& e, const Command& c);  // audio side, at the start of a block
};

constexpr CommandRule kCommandRules[] = {
    {kCmdPlay, positionValues, [](Engine& e, const Command& c) { e.locate(c.value, true, c.x2, c.a); }},
    {kCmdStop, anyValues, [](Engine& e, const Command&) { e.stopTransport(); }},
    {kCmdLocate, positionValues, [](Engine& e, const Command& c) { e.locate(c.value, false, 0, 0); }},
    {kCmdInstrument, anyValues, installInstrument},
    {kCmdMetronome, anyValues, setMetronome},
    {kCmdSpeed, speedValue, setSpeed},
    {kCmdPatch, anyValues, installPatch},
    {kCmdParameter, finiteValue, setParameter},
    {kCmdStep, anyValues, chooseStep},
    {kCmdLiveMapEntry, anyValues, [](Engine& e, const Command& c) { e.stageLiveMap(c); }},
    {kCmdLiveMapCount, anyValues, [](Engine& e, const Command& c) { e.activateLiveMap(c.a); }},
    {kCmdPlayPastEnd, anyValues, [](Engine& e, const Command& c) { e.playPastEnd = c.value > 0.5; }},
    {kCmdInputArm, anyValues, armInputs},
    {kCmdStopAt, stopAtValues, setStopAt},
    {kCmdMute, anyValues, setMuted},
    {kCmdAudition, anyValues, [](Engine& e, const Command& c) { e.audition(c); }},
    {kCmdFollowClock, followValues, followClock},
    {kCmdCompensation, anyValues, installCompensation},
    {kCmdCall, anyValues, runCall},
    {kCmdLayer, finiteValue, setLayer},
};

constexpr bool inKindOrder() {
    for (u32 i = 0; i < std::size(kCommandRules); ++i)
        if (kCommandRules[i].kind != i + 1) return false;
    return true;
}
static_assert(inKindOrder());

}  // namespace

void Engine::apply(const Command& c) {
    // Any other kind is dropped.
    if (c.kind == 0 || c.kind > std::size(kCommandRules)) return;
    const CommandRule& rule = kCommandRules[c.kind - 1];
    if (rule.usable(c)) rule.apply(*this, c);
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
