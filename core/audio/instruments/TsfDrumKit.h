// The SoundFont drum kit: the drum instrument the engine keeps in instrument
// slot 3, played through the `Instrument` table only.
//
// It is made from a SoundFont instrument and plays its own copy of that
// instrument's bank with 128 voices. Each engine channel (a drum track) owns
// 16 player channels, one per element slot (lane), all on drum presets, so
// every element has its own level, pan, tuning, decay, mute and solo, its own
// peak and, when the track's patch takes stems, its own output. On top of
// plain hits it plays flams as two hits (the second queued), chokes open
// hi-hats and cymbals (a quick fade of the choked slot), and fades elements
// out after their decay time.
//
// Memory: everything is taken at creation from the `Allocator` given (null:
// the default) and freed by `destroy`. Threads: create and `destroy` on the
// control side, the rest on the audio side, where nothing allocates, frees or
// locks. Failure: creation answers null for a missing or non-SoundFont
// instrument or when memory runs out; out-of-range channels, slots and
// elements are ignored; a full flam queue drops the second hit.
#pragma once

#include "core/audio/Instrument.h"
#include "core/audio/instruments/TsfPlayer.h"

namespace vx {

constexpr u32 kTsfDrumVoices = 128;
constexpr u32 kTsfDrumPlayerChannels = 256;  // engine channel x 16 + element slot
constexpr u32 kTsfFlamQueue = 64;
constexpr f32 kTsfFlamSoftFactor = 0.45f;   // the grace stroke's share of the velocity
constexpr f32 kTsfFlamGapSeconds = 0.028f;  // grace stroke to main stroke
constexpr f32 kTsfFadeSeconds = 0.06f;      // time constant of a decay fade
// Time constant of a choke: quick enough to silence a ringing cymbal or open
// hi-hat at once (a note-off alone leaves them their long release), slow
// enough not to click.
constexpr f32 kTsfChokeSeconds = 0.005f;

// What a player channel's fade is doing.
enum : u8 { kTsfFadeNone = 0, kTsfFadeDecay = 1, kTsfFadeChoke = 2 };

// The main stroke of a flam, waiting.
struct TsfFlamHit {
    u32 framesToGo;
    u16 playerChannel;
    u8 key;
    u8 velocity;
    // The hit's own fader and kit program (its track's, on a shared
    // channel): ownMix 0 plays with the channel's alone.
    u8 ownMix;
    u8 program;
    f32 mixGain, mixPan;
};

struct DrumBankState {
    Instrument table;  // first: the engine holds a pointer to it
    Allocator* alloc;
    tsf* font;
    f32 rateHz;

    DrumMix mixes[16][16];  // engine channel, element slot

    f32 gain[16];
    f32 volumeFactor[16];  // controller 7 x controller 11
    f32 volume7[16];
    f32 expression11[16];
    f32 pan[16];  // -1..1

    // Per player channel.
    u8 elementOf[kTsfDrumPlayerChannels];  // the element last hit there
    f32 fadeGain[kTsfDrumPlayerChannels];
    u32 fadeDelayFrames[kTsfDrumPlayerChannels];
    u8 fading[kTsfDrumPlayerChannels];  // kTsfFade...

    TsfFlamHit flams[kTsfFlamQueue];
    u32 flamCount;

    u16 tapMask;
    u16 outputMask;  // channels whose elements go to stem outputs
    f32* const* taps;
    f32* const* outputs[16];   // per channel: its patch's stem buffers
    const u8* outputMaps[16];  // per channel: the stem of each of the 256 elements
};

// Null when `instrument` is null or not a SoundFont instrument, when the copy
// fails or memory runs out. The answer is also the kit's object.
Instrument* createTsfDrumBank(Allocator* alloc, Instrument* instrument, double rateHz);

// The kit's state when `instrument` is a SoundFont drum kit, else null.
DrumBankState* tsfDrumBankState(const Instrument* instrument);

}  // namespace vx
