// The reference player a session keeps for playing a reference recording
// beside the song, and the beat tracks that beat finding leaves.
//
// Nothing in kivo-mcp plays references: the records carry their resting values
// for an embedding application, which drives them from its audio thread.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

// Maps the player's own clock onto the recording's timeline.
struct RefClock {
    f64 anchorHost;       // host seconds at the anchor
    f64 anchorPosition;   // recording seconds at the anchor
    f64 rate;             // recording seconds per host second
    f64 smoothedRate;
    u64 ticks;
    u8 source;            // which clock drives it; 255 none yet
    u8 locked;
    u8 reserved[6];

    // Everything zero, no source, both rates 1.0.
    void reset();
};

struct RefPlayer {
    u32 entry;            // the reference playing; 0 none
    u8 ready;
    u8 playing;
    u8 looping;
    u8 reserved;
    f64 rate;             // playback speed, 1.0 normal
    f64 position;         // seconds into the recording; -1 none
    f64 pendingSeek;      // seconds; -1e9 none asked
    f64 lastSeen;         // host seconds the audio thread last reported; -1e9 never
    f64 gain;
    RefClock clock;
};

// At rest: everything zero, the clock reset, rate 1.0, ready, no position, no
// seek pending, never seen.
void refReset(RefPlayer* player);

// The beats beat finding heard in one recording (findBeats, Beats.h), with a
// text the application shows beside them.
struct BeatTrack {
    Array<f64> times;     // seconds, ascending
    Array<u8> downbeats;  // one a beat: 1 when the beat starts a bar
    f64 bpm;              // 0 when not measured
    Array<char> text;

    // Frees the arrays and leaves them empty.
    void destroy();
};

}  // namespace vx
