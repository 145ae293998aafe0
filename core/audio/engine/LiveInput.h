// Live input: what a person plays while the song plays. The process-wide
// `InputHub` carries live audio from the embedding application's input thread
// to the audio thread; live MIDI arrives through the MIDI hub's queues. The
// engine keeps a map of which tracks listen to which inputs, one list of the
// live notes and short auditions (previews) it is sounding, and a log of the
// notes it heard.
//
// Threads: the hub has one writer (the input thread) and one reader (the audio
// thread). The writer stores samples before it raises the write count with a
// release store, and writes the time stamp under a sequence counter; the
// reader loads the count with an acquire load. Samples travel as relaxed
// atomics, so a reader overtaken by the writer reads old or new samples,
// never torn ones. Everything else here is the audio thread's.
#pragma once

#include <atomic>

#include "core/audio/SeqLock.h"
#include "core/base/Types.h"
#include "core/model/MidiHub.h"

namespace vx {

inline constexpr u32 kInputRingSamples = 65536;
inline constexpr u32 kInputReadable = 32768;  // only the newest half can be read
inline constexpr u32 kLiveMapEntries = 8;
inline constexpr u32 kLiveNotes = 32;
inline constexpr u32 kHeardLog = 256;
inline constexpr u16 kPreviewSource = 0xFFFF;
inline constexpr u16 kAnyInput = 0x8000;  // a live map source at or above this takes any input
inline constexpr f64 kLiveNoteMaxAge = 0.5;

// Where a sample index was captured: the host time of that sample.
struct InputStamp {
    f64 hostTime;
    u64 index;
};

struct InputHub {
    std::atomic<f32> ring[kInputRingSamples];
    std::atomic<u64> written;  // samples ever written
    SeqLock<InputStamp> stamp;
    f64 rate;       // 48,000 after reset; set by the application before input runs
    f64 latencyMs;  // input latency

    // Clears the ring, the count and the stamp; rate 48,000, latency 0.
    void reset();
    // Writer: appends samples, then publishes the new count.
    void write(const f32* samples, u32 count);
    // Writer: stamps sample `index` with its host time.
    void setStamp(f64 hostTime, u64 index);
    // Reader: copies up to `count` samples from sample `from` (from the newest
    // 32,768 when `from` lies further back); the number copied. `time`, when
    // given, receives the host time of the first sample copied.
    u32 read(u64 from, f32* destination, u32 count, f64* time) const;
};

// The process-wide hub, made and reset on first use.
InputHub& inputHub();

struct LiveMapEntry {
    u32 trackId;
    u16 source;  // MIDI input slot, or kAnyInput and above for any
    u8 kind;     // the route's kind, filled while routing
    u8 reserved;
};

// A live note or a preview the engine is sounding.
struct LiveNote {
    u16 source;  // input slot, kPreviewSource for a preview
    u8 midiChannel, midiKey;
    u8 route, slot, channel;
    u8 string;   // string or drum lane, 255 none
    u8 key;      // key the instrument was started with
    u32 countdown;  // frames left of a timed preview, 0 until released
};

// A note the engine heard from live input.
struct HeardNote {
    f64 eventTime;
    f64 blockTime;
    u16 port;
    u8 key, string;
    u32 velocityLegato;  // velocity << 8 | 1 hammer-on, 2 pull-off
};

struct LiveState {
    LiveMapEntry staged[kLiveMapEntries];
    LiveMapEntry active[kLiveMapEntries];
    u32 activeCount;
    LiveNote notes[kLiveNotes];
    u32 noteCount;
    PedalState pedals;
    f32 bends[kMidiPortCount][16];  // cents, per input slot and MIDI channel
    u8 bent[kMidiPortCount][16];    // a bend is remembered
    i32 lastFret;
    HeardNote heard[kHeardLog];
    std::atomic<u32> heardRead, heardWrite;
    f32* input;      // B mono samples of live audio
    u64 inputCursor;
};

}  // namespace vx
