// Notes from a voice: a recording that carries one tune at a time (a voice, a
// whistle, one instrument) is followed frame by frame with the pitch detector
// at 11,025 Hz and the pitch track is cut into notes.
//
// Tracking and the pitched share run for every recording (the share decides
// between hearing a voice and a played part); tuning and notes only for a
// voice. Everything here is a pure function of its input; the arrays come from
// the allocator of the array passed in and belong to the caller.
#pragma once

#include <atomic>

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

// One heard note; the pipeline keeps them sorted by start.
struct HeardNote {
    f64 start;  // seconds from the start of the recording
    f64 end;
    u8 pitch;   // MIDI note
    u8 unsure;
    f32 confidence;  // 0-1
};

// One analysed frame: the 400 samples from sample 110 · j.
struct PitchFrame {
    f32 pitch;    // fractional MIDI pitch; 0 = none
    f32 clarity;  // 0-1
    f32 rms;
};

constexpr double kVoiceRate = 11025.0;
constexpr u32 kVoiceHop = 110;
constexpr u32 kVoiceWindow = 400;

// Tracks the mono signal (at kVoiceRate) into `frames` (emptied first), gates
// it by loudness and answers the pitched share: the fraction of loud frames
// with a clear pitch. Frames that are not loud and pitched get pitch 0. A
// raised `stop` (looked at every 256 frames) ends the tracking early, keeping
// the frames made so far; the progress word runs from 20 to 300. Both words
// may be null.
float trackVoice(const float* mono, u64 count, Array<PitchFrame>* frames, std::atomic<u32>* progress,
                 const std::atomic<u32>* stop);

// The tuning offset in cents (the median deviation from the equal-tempered
// grid, which is then taken out of the pitches) and the notes, appended to
// `notes` in time order. Changes the frames' pitches.
float voiceNotes(Array<PitchFrame>* frames, Array<HeardNote>* notes);

}  // namespace vx
