// Polyphonic transcription through the host's inference backend: the Basic
// Pitch model takes audio at 22,050 Hz in windows of 43,844 samples and
// answers, for each of 172 frames a window, a note and an onset activation for
// each of the 88 piano keys and a pitch contour of 264 bins (three a
// semitone). basicPitchActivations cuts a recording into the model's windows
// and stitches its answers; notesFromActivations turns activations into notes.
//
// basicPitchFrameTime is the one frame clock of every pitch-activation
// analysis: the spectral chord activations and chord fitting use it too.
//
// Memory: the activations' arrays are the caller's (init/destroy); every
// working buffer is made once per call. Safe on several threads at once as far
// as the backend is.
#pragma once

#include <atomic>

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

namespace BasicPitch {
constexpr const char* kModel = "basic-pitch";
constexpr u32 kKeys = 88;       // key p is MIDI 21 + p
constexpr u32 kContourBins = 264;  // bin 3 · (MIDI − 21) is a key's centre
}  // namespace BasicPitch

struct BasicPitchActivations {
    Array<f32> notes;     // 88 a frame, frames in time order
    Array<f32> onsets;    // 88 a frame
    Array<f32> contours;  // 264 a frame
    u32 frames;           // valid frames; the arrays may hold more

    void init(Allocator* alloc);
    void destroy();
};

// Seconds of activation frame i: 256 samples a frame at 22,050 Hz, less a fixed
// correction for every whole window of 172 frames.
double basicPitchFrameTime(unsigned i);

// Runs the model over interleaved stereo samples at `rate`. True when the
// activations cover the whole recording; false (nothing kept) for no samples,
// a rate under 8,000 Hz, under 0.2 s of sound, no backend with the model, a
// failed model run or a raised stop word. Progress: (w + 1) · 950 / windows.
bool basicPitchActivations(Allocator* alloc, const float* stereo, u64 frames, double rate, BasicPitchActivations* out,
                           std::atomic<u32>* progress, const std::atomic<u32>* stop);

struct TranscribeOptions {
    f32 onsetThreshold;
    f32 frameThreshold;
    u32 minFrames;    // a note must be longer than this many frames
    u8 inferOnsets;   // add onsets from rises of the note activations
    u8 melodia;       // grow notes around strong activation left over
    u8 minPitch;
    u8 maxPitch;
};

struct TranscribedNote {
    f64 start;  // seconds
    f64 end;
    f32 amplitude;  // mean note activation over the note
    u8 pitch;       // MIDI
    u32 firstBend;  // index of its first entry in the bends
    u32 bendCount;  // one a frame
    u32 startFrame;
    u32 endFrame;   // exclusive
};

struct Transcription {
    Array<TranscribedNote> notes;
    Array<i8> bends;  // thirds of a semitone, one a frame of each note

    void init(Allocator* alloc);
    void destroy();
};

// Appends the notes found in n frames of activations (88, 88 and 264 values a
// frame) to `out`. Does nothing when n < 3. The inputs are not changed.
void notesFromActivations(const float* noteActivations, const float* onsetActivations, const float* contours,
                          u32 n, const TranscribeOptions& options, Allocator* alloc, Transcription* out);

}  // namespace vx
