// Hearing a recording kept as a reference: its audio becomes the notes of its
// tune, its beat and meter, its tuning and its chords, written as a Standard
// MIDI File (format 1, 960 ticks a quarter note: a conductor track, "Melody
// (heard)" and, with chords, "Harmony (heard)") and a one-line JSON summary of
// how it was heard and how sure the hearing is.
//
// A recording is heard either as a voice (one tune at a time: pitch tracking
// and notes) or as a played part (an instrument or a band: notes from the
// transcription model when the host has an inference backend, chords from the
// model or else from the spectrum). The beat comes from the tempo the person
// said, from beat tracking, or from the notes. At most the first 360 seconds
// are heard; every buffer is bounded by that and time grows linearly with the
// length heard.
//
// Threads: hearing runs entirely on the calling thread (a job worker's, or the
// caller's in kivo-mcp) and shares nothing with other calls but the read-only
// decoder hook, the inference backend and the resampler's table. The owner may
// read `progress` (thousandths) from another thread while it runs and raise
// `stop` to end it early.
#pragma once

#include <atomic>

#include "core/agent/references/References.h"
#include "core/base/Array.h"

namespace vx {

struct ReferenceHeard {
    Array<u8> midi;       // the heard Standard MIDI File, complete
    Array<char> summary;  // one line of JSON, terminated (the terminator not counted)

    // Null allocator: the default one.
    void init(Allocator* alloc);
    void destroy();
};

// The platform's decoder for recordings that are neither WAV nor FLAC: hands
// out interleaved float samples, frames, channels and the rate; `release`
// (may be null) frees the samples. Set at start-up; a null decode removes it.
using ReferenceDecode = bool (*)(void* context, const void* bytes, u64 size, const char* name, float** samples,
                                 u64* frames, unsigned* channels, double* rate);
using ReferenceRelease = void (*)(void* context, float* samples);
void referenceSetDecoder(ReferenceDecode decode, ReferenceRelease release, void* context);

// Decodes the recording's bytes (WAV and FLAC here, anything else through the
// hook) and hears them. True when `heard` holds a MIDI file and a summary;
// false with one sentence in `error`, and `heard` empty.
bool referenceHear(const u8* bytes, u64 size, const ReferenceEntry& entry, ReferenceHeard* heard, char* error,
                   u32 errorSize, std::atomic<u32>* progress, std::atomic<u32>* stop);

// The hearing pipeline over interleaved samples at `rate` Hz.
bool referenceHearSamples(const float* samples, u64 frames, unsigned channels, double rate,
                          const ReferenceEntry& entry, ReferenceHeard* heard, char* error, u32 errorSize,
                          std::atomic<u32>* progress, std::atomic<u32>* stop);

}  // namespace vx
