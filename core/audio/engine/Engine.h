// Engine: the playback engine of one song. Two sides that never lock each
// other: the control side (the thread that edits the song) calls `update`
// after changes and sends commands; the audio side calls `render` for every
// block. They share only the command ring (control to audio), the retire ring
// (audio to control), the pending-snapshot pointer, the published clock and
// the meters. Every buffer is made in `init`; nothing on the audio side
// allocates, frees or locks.
//
// Hearing a part offline: `init(doc, null, 44100, 512)`, `setOffline(true)`,
// SoundFont instruments into slots 1 and 3 (`setInstrument`), `update`,
// `play(0)`, render and drop `totalLatency` frames, render the part,
// `destroy`.
//
// Deterministic: the same song, commands and block sizes give the same bits.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/audio/Instrument.h"
#include "core/audio/ProcessorNode.h"
#include "core/audio/SeqLock.h"
#include "core/audio/SpscRing.h"
#include "core/audio/engine/AudioPlayer.h"
#include "core/audio/engine/Click.h"
#include "core/audio/engine/PatchGraph.h"
#include "core/audio/engine/PlaybackSnapshot.h"
#include "core/audio/engine/LiveInput.h"
#include "core/audio/engine/MidiOut.h"
#include "core/base/Types.h"

namespace vx {

struct Allocator;
struct Document;
struct Stretcher;
struct SharedKit;

inline constexpr u32 kCommandRingCapacity = 256;
inline constexpr u32 kRetireRingCapacity = 64;
inline constexpr u32 kDeferredCapacity = 8;
inline constexpr u32 kPatchSlots = 25;  // 0-15 channels, 16 master, 17-24 buses
inline constexpr u32 kMasterPatchSlot = 16;
inline constexpr u32 kEngineVoices = 128;
inline constexpr u32 kMaxLoadedKits = 16;
inline constexpr u32 kGridFrames = 64;
inline constexpr u16 kAllChannels = 0xFFFF;
inline constexpr u32 kMaxAutomatedCurves = 256;
inline constexpr u32 kClipStretchers = 8;
// A curve's last applied value before any was evaluated, and while the curve
// has no value at the current time.
inline constexpr i32 kCurveNotYet = INT32_MIN;
inline constexpr i32 kCurveNoValue = INT32_MIN + 1;
// A channel's volume or pan override when no curve sets it.
inline constexpr i32 kNotAutomated = INT32_MIN;

// Command kinds; any other value is dropped (its sequence still published).
enum CommandKind : u32 {
    kCmdPlay = 1,
    kCmdStop = 2,
    kCmdLocate = 3,
    kCmdInstrument = 4,
    kCmdMetronome = 5,
    kCmdSpeed = 6,
    kCmdPatch = 7,
    kCmdParameter = 8,
    kCmdStep = 9,
    kCmdLiveMapEntry = 10,
    kCmdLiveMapCount = 11,
    kCmdPlayPastEnd = 12,
    kCmdInputArm = 13,
    kCmdStopAt = 14,
    kCmdMute = 15,
    kCmdAudition = 16,
    kCmdFollowClock = 17,
    kCmdCompensation = 18,
    kCmdCall = 19,
    kCmdLayer = 20,
};

struct Command {
    u32 kind;
    u32 sequence;
    f64 value;
    void* pointer;
    u32 a;
    u32 b;
    f64 x2;
    f64 x3;
};

enum RetiredKind : u32 { kRetiredSnapshot = 1, kRetiredInstrument = 2, kRetiredPatch = 3, kRetiredCompensation = 4 };

struct RetiredItem {
    u32 kind;
    void* pointer;
};

// A delay line of a latency compensation; length 0 passes its input through.
struct DelayLine {
    f32* buffer;
    u32 length;
    u32 position;
};

// Latency alignment: W the largest channel latency, U the largest bus latency,
// M the master's, T their sum. All lines share one zeroed allocation.
struct Compensation {
    Allocator* allocator;
    u32 channelMax, busMax, masterLatency, total;
    DelayLine slotLines[kSlotCount];   // 2W: an instrument's interleaved output
    DelayLine channelLines[16][2];     // W minus the channel patch's latency
    DelayLine tapLines[16];            // 2W
    DelayLine dryLine;                 // 2U
    DelayLine busLines[8][2];          // U minus the bus patch's latency
    DelayLine sideLine;                // 2T
    f32* buffer;
    u64 bufferFloats;
};
void destroyCompensation(Compensation* c);
// Exchanges each incoming sample with the one stored at the line's position.
void delayThrough(DelayLine& line, f32* samples, u32 count);
// Raises a meter to `value` when it is larger (an atomic maximum).
void raiseAtomic(std::atomic<f32>& meter, f32 value);

// The clock the audio side publishes under a sequence counter.
struct EngineClock {
    u32 sequence;  // odd while being written
    f64 hostTime;
    f64 position;
    u64 state;     // 0 stopped, 1 playing, 2 waiting for a scheduled start
    u64 lastCommand;
    u64 frames;
    f64 elapsed;
    f64 rate;
    u64 steps;
    f64 pendingStart;
};

struct EngineVoice {
    Handle note;
    u32 instanceId;
    u8 channel, key, track, string;
    u16 pass;
    u8 slot;
    u8 sub;
    u16 repeat;
    f64 end;
};

// A clip stretcher's feed: the recording lane it plays and where in the
// media the next frame fed comes from.
struct MediaStream {
    u32 laneId;
    u8 started;
    f64 source;      // media seconds of the next frame to feed
    f64 fadeSource;  // the loop end being faded out
    u32 fadeLeft;    // frames of that fade still to go
};

struct LoadedKit {
    u32 id;
    SharedKit* kit;
};

struct PatchSlotState {
    u64 shape;
    u32 owner;
    u32 nodeCount;
    PatchNode nodes[kMaxPatchSteps];
    u32 stepIds[kMaxPatchSteps];
    u32 stepCount;
    u32 latency;
    CompiledPatch* patch;
    u64 deathMask;
};

struct Engine {
    // --- set-up
    Document* doc;
    Allocator* allocator;
    f64 sampleRate;
    u32 blockSize;

    // --- control side
    u64 generation;
    u64 lastHash;
    u32 commandCounter;
    SnapshotOptions options;
    LoadedKit kits[kMaxLoadedKits];
    u32 kitCount;
    SharedKit* drumKits[16];
    SharedKit* melodicKits[16];
    u8 drumSamplerMade, melodicSamplerMade, offline;
    // A render of a song part to be measured (offline, routes fixed before
    // `play`): no meters are gathered, and nothing runs for silent routes
    // alone (their channels' taps, patches and stems, an instrument only they
    // use, a bus only they send to whose chain keeps silence silent). The bits
    // match a full render: a route silent from the first block starts no
    // voice, so what is skipped would add exact zeros.
    u8 lean;
    f64 rate;  // 1; another value wants stretchers
    PatchSlotState slots[kPatchSlots];
    u32 slotLatency[kPatchSlots];
    u8 compensationCurrent;
    u32 totalLatency;
    u32 pluginDeaths;
    char songName[64];
    // Every object handed to the audio side (instrument, patch, compensation,
    // snapshot) sends exactly one item back through the retire path (the one it
    // replaced, possibly null). Nothing is handed over while the retire ring
    // and the deferred list could not take back all that is still out, so
    // nothing handed back is ever dropped.
    u64 handedOver, handedBack;

    // --- exchange and rings
    std::atomic<PlaybackSnapshot*> pending;
    PlaybackSnapshot* current;
    SpscRing commands;
    SpscRing retired;
    RetiredItem deferred[kDeferredCapacity];
    u32 deferredCount;

    // --- meters: atomic maxima since the control side last took them
    std::atomic<f32> routePeaks[64][2];
    std::atomic<f32> elementPeaks[64][16][2];
    std::atomic<f32> busPeaks[8][2];
    std::atomic<f32> processorReadings[kPatchSlots][64];
    // The synthesizer's sounding voice per channel (9 values) and whether it has one.
    std::atomic<f32> voiceReadings[16][9];
    std::atomic<u32> hasVoice[16];
    std::atomic<f32> masterPeak;

    // --- stretchers
    Stretcher* clipStretchers[kClipStretchers];
    u32 clipStretcherCount;
    MediaStream mediaStreams[kClipStretchers];  // audio side
    Stretcher* channelStretchers[16];
    u32 channelStretcherMask;

    // --- audio side: instruments and patches
    Instrument* instruments[kSlotCount];
    AudioPlayer player;
    CompiledPatch* installed[kPatchSlots];
    u16 patchMask;
    u8 anyTrigger;
    Compensation* compensation;
    u32 installedLatency;

    // --- buffers (B = block size)
    f32* side;        // B stereo frames
    f32* rendering;   // the output being rendered
    f32* taps[16];    // B stereo frames each
    f32* busBuffers[8][2];
    f32* masterScratch[2];
    f32* scratch;     // B stereo frames
    f32* splitBuffers[32];  // handed to renderSplit; an instrument may point them at its own storage
    f32* splitStore[32];    // B frames each: the engine's own, for instruments that render into them
    f32* stretchIn[2];  // 4B + 32768 frames each
    f32* stretchOut[2];
    u32 stretchInFrames;

    SongPosition songPosition;

    // --- transport
    f64 hostTime;
    f64 position;
    u8 playing;
    f64 pendingStart;
    f64 startPosition;
    u32 countInBars;
    u32 step, stepRepeat;
    f64 regionStart, regionEnd;
    u8 looping;
    u8 metronomeOverride;
    u8 metronome;
    f64 baseSpeed, speed;
    u8 following;
    f64 followHost, followPosition, followRate;
    u8 synced, resync;
    f64 syncHost, syncElapsed, syncFactor;
    f64 elapsed;
    f64 stopAt, resumeHost;
    u8 holding, keepNotes, resumeArmed, playPastEnd;
    f64 segmentPosition, origin, secondsPerFrame;
    u64 framesSinceOrigin;
    u32 gridPhase;
    f64 gridTime;
    u32 playOffset;
    u32 spanCursor;
    u32 quietFrames;
    u64 silentFrames;
    u8 active;
    u64 framesRendered;
    f32 masterGainMemory;
    f32 smoothedLoad, peakLoad;
    std::atomic<u32> overloads;
    u32 crossfadeLength, crossfadeRemaining;
    f64 crossfadeFrom;
    u64 mutedTracks;
    u16 armedInputs;
    u16 alignedMask;  // channels of this chunk whose patch run applied their delay
    f32 stemGain[16], stemPan[16];  // a stem channel's fader, applied after its patch
    f32 stemPeak[16][2];
    u16 stemMask;
    f64 tempoSent;
    SeqLock<EngineClock> clock;
    u64 lastApplied;  // sequence of the last command applied

    // --- voices and caches
    EngineVoice voices[kEngineVoices];
    u32 voiceCount;
    u8 programSent[kSlotCount][16];
    u32 mixSent[kSlotCount][16];
    u8 drumSlotSeen[16];
    DrumMix elementSent[16][16];
    u32 tapSent[kSlotCount];
    f32 synthParams[16][kSourceParamCount];
    f32 guitarParams[16][5];
    f32 sampleParams[16][4];
    u8 doubledSent[16], widthSent[16], attackSent[16];
    u16 splitMask[kSlotCount];

    // --- automation (audio side)
    i32 curveLast[kMaxAutomatedCurves];
    // Each curve's last reading and the stretch of time [from, until) over
    // which it holds (empty: read at every step).
    struct CurveSteady {
        f64 from, until;
        i32 value;
    };
    CurveSteady curveSteady[kMaxAutomatedCurves];
    i32 volumeOverride[16], panOverride[16];
    // The volume and pan curves of routes that share their channel, by route
    // index: they reach only that route's notes, as they start.
    i32 routeVolumeOverride[256], routePanOverride[256];
    // Their program curves, for the notes that play their own program.
    i32 routeProgramOverride[256];
    u8 laneAutomated[16][16];  // bit k: the lane byte of kind 6 + k is automated
    u8 laneBytes[16][16][4];   // level, pan, tune, decay as the curves set them
    u8 automationApplied;
    // --- MIDI out, live input and previews (audio side)
    MidiOutState midi;
    LiveState live;

    // --- layers (audio side)
    u32 layerTarget;  // 0: none
    u8 retargetDue;
    u8 layerMixing;
    f32 lastRampTime;
    f32 layerStart[16], layerEnd[16], layerGain[16];
    u64 rampLength, rampPosition;  // frames; length 0: no ramp runs

    // --- metronome and count-in (audio side)
    ClickVoice clickVoice;
    f64 nextClickTime;  // song seconds; +infinity when none
    f64 nextClickTick;
    u8 nextClickLevel;
    CountInPlan countIn;
    u32 countInIndex;     // the next planned click
    f64 countInFirst;     // host time of the first click
    u8 countInSilent, countInPlanned;

    // --- control side
    void init(Document* document, Allocator* alloc, f64 rateHz, u32 block);
    void destroy();
    void update();
    void setOffline(bool flag);
    bool setInstrument(Instrument* instrument, u32 slot);
    u32 send(u32 kind, f64 value, void* pointer, u32 a, u32 b);
    u32 play(f64 seconds);
    u32 stop();
    u32 setLayer(u32 layer, f64 seconds);
    u32 sendCommand(const Command& command);  // the embedding application's whole commands
    void syncPatches();
    void syncPlugins(u32 slot);
    void syncCompensation();
    void syncSampler();
    void syncStretchers();
    bool playsRecordedPickup(u32 trackId) const;
    bool roomToHand() const;
    u64 changeHash();
    void freeRetired(const RetiredItem& item);
    // Reads the clock the audio side published last.
    EngineClock readClock() const;

    // --- audio side
    void render(f32* out, u32 frames, f64 host);
    void retire(u32 kind, void* pointer);
    void flushDeferred();
    void drainCommands();
    void apply(const Command& c);
    void locate(f64 value, bool isPlay, f64 host, u32 bars);
    void stopTransport();
    void renderBlock(f32* out, u32 frames, f64 host);
    void renderTimed(f32* out, u32 frames, f64 host);
    void renderPlaying(f32* out, u32 frames, u32 offset);
    // renderPlaying's steps: the frames from this segment's start to time `t`
    // (fractional, may be negative), the events of a segment of `seg` frames
    // at `done`, and the turn at the loop region's end (true: playback stops).
    f64 framesUntil(f64 t) const;
    void renderSegmentEvents(f32* out, u32 done, u32 seg);
    bool wrapRegion(u32 done, f64 endTime);
    void renderAutomated(f32* out, u32 frames, u64 frameIndex);
    void renderChunk(f32* out, u32 frames);
    void publishClock(f64 host);
    void swapSnapshot();
    void setRegion();
    i32 stepAt(f64 t) const;
    void takeGrid(f64 t);
    bool gridStepIdle(f64 t);
    i32 curveAt(u32 curve, f64 t);
    f64 tempoAt(f64 t) const;  // the current snapshot's tempo (bpm) at a time
    void hold();
    void endPlayback();
    void clearStretchStates();

    // --- steps of the whole mix, called in their places in the chain:
    // automation, live input and previews, sends, recordings, meters, MIDI
    // out (EngineSteps.cpp, EngineAutomation.cpp).
    // `channels` limits the curves read to those of routes on these
    // channels: a note's start brings its own channel's curves up to date
    // between grid steps.
    void applyAutomation(f64 t, u16 channels = kAllChannels);
    void resetAutomation(bool stopped);
    void applyLive();
    void agePreviews(u32 frames);
    void mixSends(f32* out, u32 frames);
    void mixMedia(f32* out, u32 frames, f64 from, f64 to, bool loop);
    void collectMeters();
    void collectReadings();
    // The channels the chain runs: every one, or in a lean render those with
    // an audible route.
    u16 runChannels() const;
    // The channels whose sound goes through their taps (they have a send).
    u16 tapChannels() const;
    // The instrument slots the chain renders: every one, or in a lean render
    // those an audible route plays (and an outside instrument, which may
    // sound on its own).
    u16 runSlots() const;
    void prepareStems(u32 slot, u16 mask, u32 frames);
    void finishStems(u32 slot, u16 mask, f32* out, u32 frames);
    void scheduleOut(f64 from, f64 to, u32 frameOffset);
    void outPush(u16 destination, u8 size, u8 status, u8 data1, u8 data2, f64 host);
    void outStart(f64 host, f64 at);
    void outStop(f64 host, bool withClock);
    void outCurves(f64 at, f64 host);
    void liveEvent(const MidiEvent& event);
    void liveOn(const MidiEvent& event, u32 route);
    void previewOn(u32 route, u8 key, u8 velocity, u8 string, u8 element, u8 technique, f64 length);
    void releaseLive();
    void stopLiveEntry(u32 index);
    void logHeard(const MidiEvent& event, const NoteStart& note);
    void audition(const Command& c);
    void stageLiveMap(const Command& c);
    void activateLiveMap(u32 count);
    void readInput(u32 frames);
    f32 setNodeFromCurve(const CurveRoute& curve, const TrackRoute& route, u8 channel, f32 value);
    void clearAutomatedMix();
    void retargetLayer(bool fromCommand, f64 seconds);
    void stepLayer();
    void applyLayerMix(u16 mask);
    void sendRouteMix(Instrument* instrument, const TrackRoute& route);

    // --- recordings on recording lanes (EngineMedia.cpp)
    void mixStretched(u32 index, const MediaRoute& recording, f32* out, u32 frames, f64 from, f64 to, bool loop);
    void feedStretcher(MediaStream& stream, const MediaRoute& recording, f32* left, f32* right, u32 frames,
                       f64 regionFrom, f64 regionTo, bool loop);
    void restartMedia();

    // --- metronome and count-in (EngineClick.cpp)
    bool metronomeOn() const;
    void resetClick();
    void resetClickAt(f64 seconds);
    void advanceClick();
    void triggerClick(u8 level, bool accent);
    void prepareCountIn();
    // Renders up to each count-in click before frame `limit` of the block and
    // sounds it; `done` counts the frames rendered.
    void renderCountIn(f32* out, u32 limit, f64 host, u32* done);
    void mixClick(f32* out, u32 frames);

    // --- voices
    void startSpan(u32 index);
    NoteStart noteStartOf(const Span& span) const;
    // A note of a route that shares its channel carries the route's fader.
    void setNoteMix(NoteStart& note, u32 routeIndex) const;
    void releaseVoice(u32 index);
    void releaseAll();
    void triggerDucks(const Span& span);
    u8 openPitchOf(u8 track, u8 string) const;
    void applyPrograms();
    void setTrackMix(Instrument* instrument, const TrackRoute& route, f32 gain, f32 pan);
    Instrument* instrumentFor(u32 slot) const;
    void clearSlotCaches(u32 slot);
};

}  // namespace vx
