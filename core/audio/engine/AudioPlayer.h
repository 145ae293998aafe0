// AudioPlayer: the instrument of engine slot 7, which plays the song's audio
// clips (the snapshot's audio regions). It lives inside the engine; before
// every chunk the engine writes the regions, the playhead, the speed, the loop
// and the stretch set-up into it. Each of its 16 channels sums the regions
// routed to it with their fades and gains; at another speed or transposition
// each channel runs through its own time stretcher.
//
// Audio thread only; no allocation (one channel at a time through 4096-frame
// scratch buffers; at most 64 regions heard per window).
#pragma once

#include "core/audio/Instrument.h"
#include "core/audio/engine/PlaybackSnapshot.h"
#include "core/base/Types.h"

namespace vx {

struct Stretcher;

inline constexpr u32 kPlayerScratchFrames = 4096;
inline constexpr u32 kPlayerGathered = 64;

struct AudioStream {
    u8 started;
    i32 fadeLeft;
    f64 sourceTime;
    f64 fadeSourceTime;
};

struct AudioPlayer {
    Instrument table;
    const AudioRegion* regions;
    u32 regionCount;
    f64 playhead;
    f64 secondsPerFrame;
    u8 playing;
    f32 gain[16];
    f32 pan[16];
    f32 peakLeft[16], peakRight[16];
    u16 tapMask;
    f32* const* taps;
    f32* split[32];
    f32 scratchLeft[kPlayerScratchFrames], scratchRight[kPlayerScratchFrames];
    const f32* monitor;
    u16 monitorMask;
    f64 jumpTo, jumpFrom, jumpFade;
    u8 stretchOn;
    u16 stretchMask;
    u32 feedFrames;
    Stretcher* const* stretchers;
    f32* feedLeft;
    f32* feedRight;
    f32* outLeft;
    f32* outRight;
    f64 rate;
    f64 transpose;
    f64 loopStart, loopEnd;
    u8 loop;
    AudioStream streams[16];
    u32 gathered[kPlayerGathered];
    u32 gatheredCount;

    // Clears the player, sets the gains to 1 and fills the table.
    void init();
    // Marks every stream not started (play, locate, loop jump).
    void restartStreams();

    void gather(u32 channel, f64 from, f64 to);
    bool dryAt(f64 t, f32* left, f32* right) const;
    bool renderChannel(u32 channel, f32* left, f32* right, u32 frames);
    bool stretched(u32 channel, f32* left, f32* right, u32 frames);
    void feed(u32 channel, u32 frames, bool looped);
    void mixChannel(u32 channel, const f32* left, const f32* right, f32* out, u32 frames, bool stereo);
};

}  // namespace vx
