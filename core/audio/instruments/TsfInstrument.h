// The SoundFont instrument: the General MIDI instrument the engine keeps in
// instrument slot 1, played through the `Instrument` table only.
//
// It plays its own copy of a loaded bank (`TsfBank`): its own voices (192)
// and 16 channels, so any number of instruments share one bank and outlive
// its release. Around the SoundFont player it adds what the engine needs:
// per-note pitch curves (bends, evaluated once per 64-frame slice at the
// slice's middle), slapped and popped bass notes on the slap preset, channels
// rendered apart for per-track effect chains (`renderSplit`/`mixSplit`),
// tapped channels and channel gain ramps.
//
// Memory: everything (the state, the player's voices and channels, the split
// buffers) is taken at creation from the `Allocator` given (null: the
// default) and freed by `destroy` with the same sizes. Threads: create and
// `destroy` on the control side; every other operation on the audio side,
// where nothing allocates, frees or locks. Failure: creation answers null for
// a missing bank or when memory runs out; operations ignore channels above 15.
#pragma once

#include <cstring>

#include "core/audio/Instrument.h"
#include "core/audio/instruments/TsfBank.h"
#include "core/audio/instruments/TsfPlayer.h"

namespace vx {

constexpr u32 kTsfInstrumentVoices = 192;
constexpr u32 kTsfCurveSlots = 32;          // bends sounding at once; more play unbent
constexpr u32 kTsfCurveSliceFrames = 64;    // a bend's pitch is set once per slice
constexpr u32 kTsfSplitBuffers = 32;        // 16 planar channels' two sides
constexpr f32 kTsfOutputGainDb = -6.0f;

// One bend in progress: the pitch curve of one sounding note.
struct NoteCurve {
    u8 channel;
    u8 key;
    u8 pointCount;  // 1-16
    u8 active;
    f32 ageSeconds;
    CurvePair points[16];  // time in seconds from the note's start, cents
};

struct TsfState {
    Instrument table;  // first: the engine holds a pointer to it
    Allocator* alloc;
    tsf* font;  // this instrument's own copy of the bank
    f32 rateHz;

    u32 curveCount;  // the highest active slot + 1
    NoteCurve curves[kTsfCurveSlots];

    f32 gain[16];
    f32 volume7[16];      // controller 7 as value / 127
    f32 expression11[16]; // controller 11 as value / 127
    f32 pan[16];          // -1..1
    f32 splitGain[16];    // the gain the next split mix ramps from

    u16 tapMask;
    u16 splitMask;       // channels rendered apart now (their pan and gain are ours)
    u16 blockSplitMask;  // channels rendered apart in the current block
    f32* const* taps;    // 16 interleaved stereo buffers of block frames

    f32 splitPeakLeft[16];
    f32 splitPeakRight[16];

    u32 blockFrames;
    // block x 32 floats: channel c's left at c x block, right at (c + 16) x
    // block; null without split storage.
    f32* split;
};

// Null for a null bank, a failed copy or no memory. The instrument's first
// member is its table, so the answer is also the instrument's object.
Instrument* createTsfInstrument(Allocator* alloc, TsfBank* bank, double rateHz, unsigned blockFrames);
// The same over a player copy the instrument takes over (closed on failure).
Instrument* createTsfInstrumentFrom(Allocator* alloc, tsf* font, double rateHz, unsigned blockFrames);

// The instrument's state when `instrument` is a SoundFont instrument, else null.
TsfState* tsfInstrumentState(const Instrument* instrument);

// Sets a player copy up for an instrument: stereo interleaved output at the
// rate, -6 dB, and `voices` voices made now. On failure the copy is closed
// and null returned.
tsf* setUpTsfPlayer(tsf* font, double rateHz, u32 voices);

// A zeroed state record (the instrument's or the kit's) from `alloc`, owning
// `font`, with its allocator, player and rate filled in; null, with the
// player closed, when memory runs out.
template <typename State>
State* newTsfState(Allocator* alloc, tsf* font, double rateHz) {
    State* s = allocItems<State>(alloc, 1);
    if (!s) {
        tsf_close(font);
        return nullptr;
    }
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->alloc = alloc;
    s->font = font;
    s->rateHz = f32(rateHz);
    return s;
}

// The channels of `tapMask` whose tap buffer exists (0 without taps): a
// tapped channel without a buffer stays in the main output, so every voice
// is still rendered once.
u16 tapsInUse(u16 tapMask, f32* const* taps);

// Renders `frames` frames of `font` into `out` (replacing it), except that
// the voices of each channel in `tapMask` (a player channel's engine channel
// is its number / divisor) are added into that channel's tap buffer from
// frame `offsetFrames` instead. Without a mask or taps it is a plain render.
// Shared by the instrument (divisor 1) and the drum kit (divisor 16).
void renderTapped(tsf* font, f32* out, u32 frames, u16 tapMask, f32* const* taps, u32 divisor, u32 offsetFrames);

}  // namespace vx
