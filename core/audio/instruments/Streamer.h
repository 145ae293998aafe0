// Streamer: reads the tails of long kit regions from disk while voices play.
//
// A voice opens a stream per mic region that reaches beyond memory when it
// starts (`streamOpen`); a work function (`streamerWork`), run by the
// embedding application on a thread of its own during live playback, opens
// the audio file, decodes FLAC or RIFF/WAVE ahead of the reader and writes
// 16-bit frames into the stream's ring; the voice reads the ring on the audio
// thread, tells how far it has read (`streamRelease`), reports frames that
// were not there in time (`streamMissed`) and closes the stream when it ends
// (`streamClose`). Offline, the engine runs the work function itself until
// everything wanted is in the rings (`streamerFill`), so offline renders never
// miss.
//
// Memory: the streamer, its slots, rings (ringFrames × 2 samples each) and
// decode buffer (kStreamDecodeFloats floats) are the host's; the core never
// makes or frees them. The work function opens files and FLAC decoders (and
// their buffers) on its own thread; the audio-side calls allocate nothing.
//
// Threads: readers (audio thread) call only streamOpen, streamEnd,
// streamRing, streamRelease, streamClose and streamMissed; the work function
// runs on one other thread at a time, guarded by `busy`. A slot is claimed by
// compare-and-swap on its state and published by storing state 2 last;
// `written` is raised (release store) after the ring frames are stored and
// read with acquire loads; `released` is raised only by the reader the same
// way. A ring of N frames never holds more than N frames beyond `released`.
//
// File formats: FLAC (through the one libFLAC adapter in core/io) and
// RIFF/WAVE with 16/24/32-bit integer or 32-bit float samples (the extensible
// tag included), up to 16 channels; anything else opens as `done` and plays
// silence. Every read and seek stays inside the stream file's byte range.
#pragma once

#include <atomic>
#include <cstdio>

#include "core/audio/instruments/SampleKit.h"
#include "core/base/Types.h"

namespace vx {

struct FlacStream;

constexpr u32 kStreamNone = 0xFFFFFFFFu;
constexpr u32 kStreamChunkFrames = 4096;  // frames decoded per slot per pass
constexpr u32 kStreamMaxChannels = 16;
constexpr u32 kStreamDecodeFloats = kStreamChunkFrames * kStreamMaxChannels;
constexpr u32 kStreamRawBytes = 262144;  // WAV bytes read per slot per pass

enum StreamState : i32 {
    kStreamFree = 0,
    kStreamClaiming = 1,
    kStreamOpenWanted = 2,
    kStreamOpen = 3,
    kStreamCloseWanted = 4,
};

struct StreamSlot {
    std::atomic<i32> state;     // StreamState
    std::atomic<u64> written;   // file frame up to which the ring holds decoded frames
    std::atomic<u64> released;  // file frame below which the reader needs nothing any more
    u32 ringChannels;           // 1 or 2
    u64 first;                  // first file frame of the stream
    u64 count;                  // frames in the stream
    StreamFile file;            // copy of the kit's entry
    i16* ring;                  // ringFrames × 2 samples, made by the host
    FILE* handle;               // open file or null
    u64 position;               // byte position within the audio file (from its offset)
    FlacStream* flac;           // open FLAC decoder or null
    u64 dataStart;              // WAV: byte position of the sample data
    u64 dataEnd;                // WAV: where the sample data ends (the data chunk or the file)
    u32 frameBytes;             // WAV: bytes per frame
    u32 bits;                   // WAV: 16, 24 or 32
    u32 fileChannels;           // WAV: channels in the file
    u8 isFloat;                 // WAV: 32-bit float samples
    u8 done;                    // at its end or unreadable: nothing more is read
};

struct Streamer {
    u32 slotCount;
    u32 ringFrames;
    StreamSlot* slots;
    float* decodeBuffer;     // kStreamDecodeFloats floats
    std::atomic<u32> missed;  // frames readers found missing; only ever increased
    std::atomic<u8> busy;     // 1 while a work pass runs
};

// --- audio side ---------------------------------------------------------------------

// Claims a free slot for `count` frames of `file` from frame `first` with 1
// or 2 ring channels (2 only when channels is 2). kStreamNone for a null
// streamer or file, a count of 0, or when every slot is in use.
u32 streamOpen(Streamer* streamer, const StreamFile* file, u64 first, u64 count, u32 channels);
// The file frame up to which the slot's ring holds frames (acquire load).
u64 streamEnd(Streamer* streamer, u32 slot);
// The slot's ring; its length in frames through `frames`.
const i16* streamRing(Streamer* streamer, u32 slot, u32* frames);
// The reader needs nothing below `frame` any more (never beyond `written`).
void streamRelease(Streamer* streamer, u32 slot, u64 frame);
// Asks the work function to free the slot; null streamer or a slot out of range: nothing.
void streamClose(Streamer* streamer, u32 slot);
// Counts frames a reader found missing.
void streamMissed(Streamer* streamer, u32 frames);

// --- work side ----------------------------------------------------------------------

// One pass over all slots: closes, opens and decodes ahead. True when work was
// done (or another pass holds the streamer: try again); false for a null
// streamer or when nothing was left to do.
bool streamerWork(Streamer* streamer);
// Runs passes until one finds nothing to do.
void streamerFill(Streamer* streamer);

}  // namespace vx
