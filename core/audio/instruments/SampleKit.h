// SampleKit: everything one sampled instrument needs, held in memory: a drum
// kit (played by the drum sampler, DrumSampler.h) or a melodic multi-sample
// instrument (the instrument sampler, InstrumentSampler.h).
//
// The core never reads kit files. An embedding application builds a kit in
// memory, wraps it in a reference-counted `SharedKit` and lists it under a
// kit id in the engine's loaded-kit list; from then on the core only reads
// it, plays it and, with the last reference, destroys it. A kit is never
// changed once shared: the audio thread reads it while the control thread
// builds or destroys samplers over it.
//
// Long regions need not be held whole: a region's first `memoryFrames` frames
// sit in `samples`, the rest is read from a stream file by the kit's
// `Streamer` (Streamer.h), which belongs to the host and outlives the kit.
//
// Memory: every array keeps the allocator it was made with; `destroy` gives
// each back with its capacity. A `SharedKit` block always comes from, and goes
// back to, `defaultAllocator()`. The host may keep fields of its own beside
// these (a kit's name, a mic's name); the core never reads or writes them.
//
// What the host must keep true (nothing here checks it): every region, layer,
// variant, zone and key index entry points inside its array; a region's
// in-memory part lies inside `samples`; `keyIndex` never decreases and its
// entry 128 is at most the length of `keyZones`; `micCount` is at most 16; a
// region of a streamed kit with `memoryFrames` below `frames` names a valid
// stream file.
#pragma once

#include <atomic>

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Streamer;

constexpr u32 kKitMics = 16;
constexpr u32 kKitNone = 0xFFFFFFFFu;  // no region in a variant row, no stream file
constexpr u32 kKitTechniques = 5;      // technique columns of `articulationIndex`
constexpr u32 kKitElements = 256;      // drum elements 0-255
constexpr u32 kKitKeys = 128;

// One microphone position.
struct KitMic {
    u8 stemGrouped;   // stem 0-15 this mic feeds in the "Grouped" layout; 255: the element's own
    u8 stemDetailed;  // the same for the "Detailed" layout
    f32 gain;         // multiplied with the region gain
    f32 pan;          // -1 (left) to 1 (right), unless the region has its own
};

// Region loop modes.
enum KitLoop : u8 {
    kKitLoopNone = 0,
    kKitLoopAlways = 1,      // between loopStart and loopEnd as long as the voice lasts
    kKitLoopUntilRelease = 2,  // until the note is released, then on to the end
    kKitLoopOneShot = 3,     // melodic kits: a stop does not start the release stage
};

// One stretch of sample data: the unit the voices read.
struct KitRegion {
    u32 sampleOffset;  // first 16-bit sample in `samples`
    u32 frames;        // length in frames (one frame = `channels` samples)
    u8 channels;       // 1 mono, 2 stereo interleaved
    u8 ownPan;         // 1: `pan` below instead of the mic's pan
    u8 loop;           // KitLoop; only the in-memory part loops, only in the instrument sampler
    u32 loopStart;     // first frame of the loop
    u32 loopEnd;       // frame at which playback jumps back
    u32 streamFile;    // index into `streamFiles`; kKitNone when wholly in memory
    u32 memoryFrames;  // frames held in `samples` from the start; the rest comes from the stream
    u32 fileFrame;     // frame of the stream file's audio that is the region's first frame
    f32 gain;
    f32 rate;  // Hz
    f32 pan;   // -1 to 1, used when ownPan is 1
};

// A velocity layer.
struct KitLayer {
    u8 loVelocity, hiVelocity;  // both ends included
    u8 sequential;              // 1: variants in turn; 0: random, never the last one again
    u8 fullVelocity;            // velocity of full level (gain v/fullVelocity, at most 1); 0: the owner's curve
    u32 firstVariant;           // first row of the variant table
    u32 variantCount;
};

// Drum kits: one recorded technique of one element.
struct KitArticulation {
    u8 chokes;        // choke group that starting this silences (0 none)
    u8 chokeGroup;    // the group its own voices belong to
    f32 gain;
    f32 velocityCurve;  // c of c·(v/127)² + (1 − c), for layers without fullVelocity
    u32 firstLayer;
    u32 layerCount;
};

// Zone articulations (`KitZone::articulation`).
enum KitZoneArticulation : u8 {
    kZonePlain = 0,
    kZoneShort = 1,
    kZonePalmMute = 2,
    kZoneDead = 3,
    kZoneHarmonic = 4,
    kZoneLegato = 5,
    kZoneGhost = 6,
    kZoneArticulations = 7,
};

// Melodic kits: a range of keys recorded at one root key.
struct KitZone {
    u8 rootKey;
    u8 onRelease;     // 1: a release zone, started when a note is released
    u8 articulation;  // KitZoneArticulation
    u8 stringPitch;   // fretted kits: open-string pitch it was played on; 0 none
    f32 centsPerKey;  // 100 follows the keyboard
    f32 attack;       // seconds of linear rise
    f32 hold;         // seconds at full level after the attack
    f32 decay;        // seconds of the fall towards sustain (to about −60 dB)
    f32 sustain;      // 0 to 1
    f32 releaseTime;  // seconds (to about −60 dB)
    f32 releaseDecay;  // release zones: dB per second lost for every second the note was held
    f32 gain;
    f32 velocityCurve;
    u32 firstLayer;
    u32 layerCount;  // a zone without layers never starts
};

// A file region tails are streamed from; copied whole into a streamer slot
// when a stream opens.
struct StreamFile {
    char path[1024];  // zero-terminated
    u64 offset;       // byte offset of the audio file inside `path` (kits may pack many into one)
    u64 size;         // byte length of that audio file: reads and seeks never leave it
    u8 channelPick;   // 255: ring channel k takes file channel k (0 when the file has fewer); else this one
    f32 gain;         // 1 keeps the file's level
};

struct SampleKit {
    u8 melodic;         // 1: multi-sample instrument; 0: drum kit
    u8 fretted;         // melodic: recorded string by string on a fretted instrument
    u8 recordedPickup;  // melodic: recorded straight from a pickup (read by the engine)
    KitMic mics[kKitMics];
    u32 micCount;         // 0-16; every variant row has this many region numbers
    f32 companionGain;    // level of the guitar-synth companion of a fretted kit
    f32 gain;             // overall gain
    Array<i16> samples;   // all in-memory sample data, interleaved per region
    Array<KitRegion> regions;
    Array<u32> variants;  // micCount region numbers per row, kKitNone where a mic has none
    Array<KitLayer> layers;
    Array<KitArticulation> articulations;  // drum kits
    Array<KitZone> zones;                  // melodic kits
    i16 articulationIndex[kKitElements][kKitTechniques];  // drum kits; negative: none
    u16 keyIndex[kKitKeys + 1];  // zones of key k: keyZones[keyIndex[k] .. keyIndex[k + 1])
    Array<u16> keyZones;
    Streamer* streamer;  // reads this kit's stream files; null when nothing streams; not owned
    Array<StreamFile> streamFiles;

    // Frees every array through its allocator with its capacity and leaves
    // each empty; safe on empty arrays; does not touch `streamer`.
    void destroy();
};

// A kit with its reference count (changed only by atomic read-modify-write).
struct SharedKit {
    SampleKit kit;
    std::atomic<u32> references;
};

// Adds one reference; null is ignored.
void retainKit(SharedKit* kit);
// Drops one reference; null is ignored. The release that takes the count
// from 1 to 0 destroys the kit and frees the block to defaultAllocator().
void releaseKit(SharedKit* kit);

// A sampler that plays shared kits: `plain[c]` is channel c's kit (null where
// `kits` or its entry is), for building the sampler over plain kits.
void plainKitsOf(SharedKit* const* kits, u32 channels, const SampleKit** plain);
// Then the sampler holds a reference to each (`held[c]`, null where none).
void holdKits(SharedKit* const* kits, u32 channels, SharedKit** held);

// The zone articulation a note's flag word (`NoteStart::flags`) asks for.
u8 kitZoneArticulationFor(u32 flags);
// The zone numbers of a key: null with count 0 for keys 128-255, kits that
// are not melodic and kits without key zones.
const u16* kitZonesFor(const SampleKit& kit, u8 key, u32* count);
// The articulation that plays an element's technique, or -1. A technique the
// kit has not recorded falls back to the element's plain one, except a cymbal
// choke, which answers -1 (it plays nothing but still chokes).
i32 kitArticulationFor(const SampleKit& kit, u32 element, u32 technique);

}  // namespace vx
