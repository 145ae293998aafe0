// PlaybackSnapshot: the song as the audio thread plays it. The audio thread
// never reads the `Document`: whenever the song changes, the control thread
// expands it into a snapshot (every note a timed `Span` in seconds with its
// pitch, velocity, bends and levels worked out, one `TrackRoute` per track,
// recordings and audio clips as media regions, MIDI-out notes and channels,
// automation as curves, buses, sends, layers, the loop, the end and the
// playlist). The engine swaps it in through an atomic pointer; from then on it
// is read-only, and it is destroyed on the control thread once retired.
//
// Memory: every array and the snapshot itself come from `allocator`. Times
// are seconds from the song's start unless a field says ticks (960 a quarter
// note). A track's route index is its index in the document's track table.
#pragma once

#include "core/audio/Instrument.h"
#include "core/base/Array.h"
#include "core/base/Handle.h"
#include "core/base/Types.h"
#include "core/model/MidiHub.h"
#include "core/model/TempoMap.h"

namespace vx {

struct Allocator;

inline constexpr u32 kNoSpan = 0xFFFFFFFFu;
inline constexpr u32 kSourceParamCount = 77;

// What the engine asks of a build; an absent record counts as all zero.
struct SnapshotOptions {
    u32 soloTrack;        // play only this track (0: no limit)
    u8 offline;           // no loop, no playlist
    u8 noMedia;           // leave recordings and audio clips out
    u8 skipMaster;        // render without the master patch
    u8 midiOut;           // build the MIDI-out part
    i8 transpose;         // semitones for every non-drum note
    u32 mutedTracks[8];   // 0: empty entry
    u32 drumKits[16];     // loaded sample drum kits
    u32 instrumentKits[16];
    u16 fretNoiseKits;    // bit k: instrument kit k has fret-noise samples
    u32 outsideTracks[8]; // tracks played by outside instruments
    u8 outsidePrograms[8];
    u32 onlyCount;        // at most 64 read; 0: no limit
    u32 onlyTracks[64];
    f64 endSeconds;       // above 0: playback ends here
    f64 startSeconds;     // offline with an end: where playback starts, so a long Smart part is realised only there
    // Index of a MIDI destination, negative when not available; null: no MIDI out.
    i32 (*destinationIndex)(u32 destinationId);
};

// Track kinds as a route carries them.
enum RouteKind : u8 { kRouteFretted = 0, kRouteDrums = 1, kRouteKeys = 2, kRouteAudio = 3, kRouteChords = 4 };

struct TrackRoute {
    u32 trackId;
    u8 channel;    // channelForTrack of the route index
    u8 program;    // outside instruments: the options' program, 255 none
    u8 silent;
    u8 slot;       // trackSlot
    u8 kind;       // RouteKind
    u8 kit;        // a drum track's built-in kit
    u8 volume;     // 0-127
    i8 pan;        // -64..63
    u8 doubled;    // the source plays more than one take
    u8 width;      // percent
    u8 attack;     // percent
    u8 toMidiOut;
    // Other routes play on the same channel: the channel's mix stays at
    // unity and each note carries this route's fader (`NoteStart::ownMix`).
    u8 shared;
    DrumMix laneMix[16];
    f32 sourceParams[kSourceParamCount];
};

// Span `sub` values beyond grace notes.
enum : u8 { kSubFretNoise = 240, kSubSmartNote = 241 };

// One sounding note (also a grace note, a tremolo or trill repeat, a
// rasgueado stroke, a Smart-band note or a fret noise).
struct Span {
    f64 start, end;
    i64 startTick, endTick;
    Handle note;       // 0 for Smart-band notes
    u32 instanceId;    // clip instance or Smart part
    u8 pitch;
    u8 velocity;       // 1-127
    u8 string;         // string or lane; 255 none; fret noise adds 128
    u8 channel;
    u8 route;
    u8 sub;            // 0 the note, k + 1 its k-th grace note, 240 fret noise, 241 Smart note
    u16 pass;          // repetition of the instance
    u8 slot;
    u8 fret;           // fret played; fret noise: frets slid (at most 24)
    u8 element;        // drum element, else 0
    u8 toMidiOut;      // the route's instrument does not play it
    u16 repeat;        // tremolo/trill repeat or rasgueado stroke
    u8 slap;           // 0 none, 1 slapped, 2 popped
    u32 flags;         // SpanFlag bits
    u32 bendCount;     // at most 16
    CurvePair bends[16];
    u32 levelCount;    // at most 10
    CurvePair levels[10];
};

// One playable recording lane.
struct MediaRoute {
    f32* samples;  // interleaved stereo
    u64 frames;
    f64 rate;
    f64 offset;    // timeline seconds minus media seconds at the first warp point
    f32 gain;      // 0 when the lane is muted
    u32 laneId;
    u32 firstWarp;
    u32 warpCount;
    f64 slopeBefore, slopeAfter;
    u8 warped;
};

// One pass of an audio clip.
struct AudioRegion {
    f32* samples;
    u64 frames;
    f64 rate;
    f64 start, end;
    f64 sourceStart;
    f64 fadeIn, fadeOut;
    f32 gain;
    u8 channel;
};

// One playlist step.
struct StepRange {
    f64 start, end;
    f64 rate;      // thousandths / 1000
    u32 repeats;
    u32 flags;
    u64 tracks;    // bit i: track i (< 64) is one of the step's tracks
};

struct BusMix {
    u32 busId;
    f32 gain;  // 0 when muted
    f32 pan;   // -1 .. 63/64
};

struct SendMix {
    u8 channel;
    u8 bus;    // index into buses
    f32 gain;
};

struct LayerMix {
    u32 layerId;
    f32 rampTime;   // seconds
    f32 gains[16];  // per instrument channel
};

struct OutNote {
    f64 start, end;
    u16 destination;
    u8 channel;
    u8 pitch;
    u8 velocity;
    u8 perNoteBend;
    u16 bendCount;
    u32 firstBend;
    u32 reserved;
};

struct BendPoint {
    f32 time;
    f32 cents;
};

struct OutChannel {
    u16 destination;
    u8 channel;
    u8 program;  // 255 for a drum track
    u8 volume;
    u8 pan;      // -64..63 plus 64
    u8 reserved[2];
};

struct OutCurve {
    u32 curve;
    u16 destination;
    u8 firstChannel;
    u8 channelCount;
    u8 wide;        // a controller curve sent as 14-bit
    u8 reserved[3];
};

// An automation target: route index, target kind 0-10, parameter or
// controller number, lane byte.
struct CurveTarget {
    u8 route;
    u8 kind;
    u8 number;
    u8 lane;
};

// Automation target kinds.
enum CurveKind : u8 {
    kCurveCc = 0,
    kCurvePitchBend = 1,
    kCurvePressure = 2,
    kCurveProgram = 3,
    kCurveVolume = 4,
    kCurvePan = 5,
    kCurveLaneVolume = 6,
    kCurveLanePan = 7,
    kCurveLaneTune = 8,
    kCurveLaneDecay = 9,
    kCurveNode = 10,
};

struct CurveRoute {
    CurveTarget target;
    u32 firstPoint;
    u32 pointCount;
    u32 targetDetail;  // node id, drum lane
    f32 minimum, maximum;
    f32 current;
    u8 stepped;
    u8 ofSource;
};

// Point shapes are the song's automation shapes (hold, linear, curve, S),
// plus the release a lane's clip end adds: no value from there on.
inline constexpr u8 kShapeRelease = 4;

struct CurvePoint {
    f64 time;
    i32 value;
    u8 shape;
    i8 tension;
    u8 reserved[2];
};

// The sortable form of an automation point while a snapshot is built.
struct KeyedPoint {
    CurveTarget target;
    u8 shape;
    i8 tension;
    u8 orderClass;  // 0 song automation, 1 note expression
    u8 reserved;
    f64 time;
    i32 value;
    u32 order;      // place in the input
    u32 targetDetail;
    u32 reserved2;
};

struct PlaybackSnapshot {
    Allocator* allocator;
    u64 generation;
    Array<Span> spans;       // sorted by compareSpans
    Array<u32> spanIndex;    // open addressing: 0 empty, else span index + 1
    Array<TrackRoute> routes;
    Array<LiveMap> liveMaps;
    Array<MediaRoute> recordings;
    Array<AudioRegion> clips;
    Array<WarpPoint> warps;
    TempoMap tempo;
    MeterMap meter;
    f64 loopStart, loopEnd;
    u8 loopOn;
    i8 transpose;
    f64 end;
    StepRange steps[64];
    u32 stepCount;
    u8 playlistLoops;
    Array<OutNote> outNotes;  // sorted by start
    Array<BendPoint> outBends;
    Array<OutChannel> outChannels;
    Array<OutCurve> outCurves;
    Array<CurveRoute> curves;  // sorted by target
    Array<CurvePoint> curvePoints;
    BusMix buses[8];
    u32 busCount;
    u32 sendCount;
    SendMix sends[128];
    u16 sendChannels;  // bit c: channel c has a send
    u16 audibleChannels;  // bit c: a route on channel c is not silent
    u8 skipMaster;
    f32 masterGain;
    LayerMix layers[8];
    u32 layerCount;

    // The first span whose start is not before t; the count when none.
    u32 lowerBound(f64 t) const;
    // The first OutNote whose start is not before t − 1e-9.
    u32 outLowerBound(f64 t) const;
    // The span with exactly these keys, or kNoSpan.
    u32 find(Handle note, u32 instanceId, u16 pass, u8 sub, u16 repeat) const;
};

// A zeroed snapshot from `alloc` (null: the default) with empty arrays and
// maps; null when memory is exhausted.
PlaybackSnapshot* createSnapshot(Allocator* alloc);
// Frees every array, the maps and the snapshot; null is allowed.
void destroySnapshot(PlaybackSnapshot* snapshot);

// Three-way orders: spans by start, then route, string, instance, pass, sub
// and the note's low 32 bits; keyed points by target (as one big-endian
// number), detail, time, order class and order.
int compareSpans(const Span& a, const Span& b);
int compareKeyed(const KeyedPoint& a, const KeyedPoint& b);

// Fills `spanIndex` for the spans as they stand (their order final): the
// smallest power of two at least 16 and at least twice the count.
void buildSpanIndex(PlaybackSnapshot* snapshot);
// The hash a span's keys start probing from (masked to the index size).
u64 spanKeyHash(Handle note, u32 instanceId, u16 pass, u8 sub, u16 repeat);

}  // namespace vx
