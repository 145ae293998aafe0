// Instrument: the function table through which the engine plays every sound
// maker (the plucked-string guitar, the SoundFont instrument and drum kit, the
// drum synth, the synthesizer, the sample kits, the audio-clip player, an
// outside plugin). The engine never knows an instrument's type: it holds nine
// slots and drives each instrument only through this table.
//
// Entry 0 is the instrument's own object, passed first to every operation.
// An instrument leaves an operation it lacks null and the engine skips the
// call; `setProgram`, `start`, `stop`, `allNotesOff`, `render` and `destroy`
// are always filled (the engine calls them unchecked).
//
// Threads: every operation but `destroy` runs on the audio thread, one call
// at a time per instrument, and must not block, allocate or free. Create
// functions and `destroy` run on the control thread, `destroy` only after the
// engine has retired the instrument.
//
// Conventions: channels 0-15 (every operation ignores a channel above 15); a
// drum channel has up to 16 elements, one per lane of its track. Audio is
// 32-bit float; `render`, `mixSplit` and tap buffers are interleaved stereo,
// `renderSplit`'s per-channel buffers planar. While the song plays a call
// ends at the next note start or end and at the next step of the 64-frame
// automation grid that changes something; every call is at most the block
// size the instrument was made for.
#pragma once

#include "core/base/Types.h"
#include "core/model/Rows.h"

namespace vx {

// The nine instrument slots; a route's slot of 9 or more plays nothing.
enum InstrumentSlot : u8 {
    kSlotGuitar = 0,           // plucked-string guitar, made with the engine
    kSlotSoundFont = 1,        // SoundFont instrument, installed by the embedding code
    kSlotDrumSynth = 2,        // drum synth; also plays drum routes of an empty slot 3 or 5
    kSlotSoundFontDrums = 3,   // SoundFont drum kit
    kSlotSynth = 4,            // synthesizer, 64 voices
    kSlotSampleDrums = 5,      // sample drum kit over shared kits
    kSlotSampleInstrument = 6, // melodic sample instrument over shared kits
    kSlotAudioClips = 7,       // audio-clip player, part of the engine
    kSlotOutside = 8,          // an outside (plugin) instrument
    kSlotCount = 9,
};

// Whether a slot plays drum routes (their programs and element mixes go only
// to these slots).
inline bool isDrumSlot(u32 slot) {
    return slot == kSlotDrumSynth || slot == kSlotSoundFontDrums || slot == kSlotSampleDrums;
}

// The span technique bits a note carries into `NoteStart::flags` (the song's
// articulation bits 0-25, plus the playback's own 29-31).
enum SpanFlag : u32 {
    kSpanHammerOn = 1u << 0,
    kSpanPullOff = 1u << 1,
    kSpanSlideIn = 1u << 2,
    kSpanSlideOut = 1u << 3,
    kSpanSlideToNext = 1u << 4,
    kSpanPalmMute = 1u << 5,
    kSpanLetRing = 1u << 6,
    kSpanDeadNote = 1u << 7,
    kSpanHarmonic = 1u << 8,
    kSpanVibrato = 1u << 9,
    kSpanTap = 1u << 10,
    kSpanGhost = 1u << 11,
    kSpanAccent = 1u << 12,
    kSpanStaccato = 1u << 13,
    kSpanPickDown = 1u << 14,
    kSpanPickUp = 1u << 15,
    kSpanPinchHarmonic = 1u << 16,
    kSpanTenuto = 1u << 17,
    kSpanMarcato = 1u << 18,
    kSpanFermata = 1u << 19,
    kSpanShiftSlide = 1u << 20,
    kSpanSlideInAbove = 1u << 21,
    kSpanSlideOutUp = 1u << 22,
    kSpanArtificialHarmonic = 1u << 23,
    kSpanTappedHarmonic = 1u << 24,
    kSpanSemiHarmonic = 1u << 25,
    kSpanSlideTarget = 1u << 29,   // a shift slide arrives here
    kSpanLegatoTarget = 1u << 30,  // a legato slide arrives here: not plucked again
    kSpanFretNoise = 1u << 31,     // a generated fret noise, not a note
};

// A point of a note's bend (cents) or level (factor) curve, in seconds from
// the note's start already divided by the playback rate.
struct CurvePair {
    f32 time;
    f32 value;
};

// A curve's value at t: the first point's value at or before its time, the
// last point's after the last time, linear between (a zero-length segment
// gives its end value); 0 without points.
inline f32 curveValueAt(const CurvePair* points, u32 count, f32 t) {
    if (count == 0) return 0;
    if (t <= points[0].time) return points[0].value;
    for (u32 k = 0; k + 1 < count; ++k) {
        if (points[k + 1].time > t) {
            f32 span = points[k + 1].time - points[k].time;
            f32 fraction = span > 0 ? (t - points[k].time) / span : 1.0f;
            return points[k].value + (points[k + 1].value - points[k].value) * fraction;
        }
    }
    return points[count - 1].value;
}

// What an instrument receives when a note begins; every field not set is 0.
struct NoteStart {
    u8 channel;     // 0-15
    u8 key;         // MIDI pitch 0-127
    u8 velocity;    // 1-127
    u8 track;       // the route index; with `string` names the voice for stop and bends
    u8 string;      // string 0-15, drum lane 0-15, 255 none (keys); a fret noise adds 128
    u8 bendCount;   // at most 16
    u8 technique;   // drum: the element's technique; fretted: the fret; fret noise: frets slid
    u8 element;     // drum element of a drum hit
    u8 levelCount;  // at most 10
    u8 openPitch;   // live-mapped fretted tracks: the open string's pitch, else 0
    u8 slap;        // 0 neither, 1 slapped, 2 popped
    // 1: the note's track shares its channel with other tracks, so the
    // channel's mix stays at unity and this note carries its track's own
    // fader: `mixGain` (linear, 0 silent) and `mixPan` (-1 left .. +1 right),
    // and its track's program, which an instrument that can play a note on
    // a preset of its own uses in place of the channel's.
    u8 ownMix;
    u8 program;
    u32 flags;      // span technique bits (`SpanFlag`)
    f32 length;     // seconds, already divided by the playback rate
    f32 mixGain;
    f32 mixPan;
    CurvePair bends[16];
    CurvePair levels[10];
};

// A note's own gain on top of its channel's: 1 unless it carries its track's
// fader. A note whose own gain is 0 (a muted track's, one outside the solo)
// takes no voice at all.
inline f32 noteMixGain(const NoteStart& n) { return n.ownMix ? (n.mixGain > 0 ? n.mixGain : 0.0f) : 1.0f; }
inline bool noteSilenced(const NoteStart& n) { return noteMixGain(n) == 0; }

// A drum element's mix is the song's own lane record, `DrumMix`: level (gain
// (level/100)², 0 silent), pan -64..63, tune in semitones, decay (64 leaves it,
// each 32 above or below doubles or halves it), bit 0 mute, bit 1 solo.

// `control` kinds.
enum ControlKind : u8 { kControlChange = 0, kControlPitchBend = 1, kControlPressure = 2, kControlProgram = 3 };

struct Instrument {
    void* object;
    void (*setProgram)(void* self, u8 channel, u8 program);
    void (*start)(void* self, const NoteStart& note);
    // Releases what `start` began with the same four values.
    void (*stop)(void* self, u8 channel, u8 key, u8 track, u8 string);
    // Only when the instrument is being replaced.
    void (*allNotesOff)(void* self);
    void (*setElementMix)(void* self, u8 channel, u8 element, const DrumMix& mix);
    // Linear amplitude gain (0 silences) and pan -1 (left) to +1 (right).
    void (*setChannelMix)(void* self, u8 channel, f32 gain, f32 pan);
    // Writes (not adds) `frames` interleaved stereo frames of every untapped channel.
    void (*render)(void* self, f32* destination, u32 frames);
    void (*destroy)(void* self);
    // kind 0 controller (number 0-127, value 0-127), 1 pitch bend (-8192..8191),
    // 2 channel pressure, 3 program change.
    void (*control)(void* self, u8 channel, u8 kind, u8 number, i32 value);
    // Absolute peak since the previous call, then reset.
    void (*channelPeak)(void* self, u8 channel, f32* left, f32* right);
    void (*elementPeak)(void* self, u8 channel, u8 element, f32* left, f32* right);
    // Renders the masked channels apart into planar storage of its own, setting
    // entries c and 16 + c of `buffers` (32 pointers the engine owns); the rest
    // as `render`. An instrument that cannot split sets the masked entries null.
    void (*renderSplit)(void* self, f32* destination, u32 frames, u16 mask, f32** buffers);
    // Adds the masked channels back after their patches, with gain, pan and
    // peaks; a channel in `stereoMask` uses its right buffer for the right side.
    void (*mixSplit)(void* self, f32* destination, u32 frames, u16 mask, u16 stereoMask);
    void (*setChannelDoubled)(void* self, u8 channel, bool doubled);
    void (*setChannelWidth)(void* self, u8 channel, f32 width);
    void (*setChannelAttack)(void* self, u8 channel, f32 attack);
    // The masked channels add their output into their own interleaved buffers
    // instead of the destination; null or an empty mask turns tapping off.
    void (*setTaps)(void* self, u16 mask, f32* const* buffers);
    // One of the 77 source-node parameters of a channel, in its own units.
    void (*setChannelParam)(void* self, u8 channel, u32 index, f32 value);
    void (*setTempo)(void* self, f64 bpm);
    // A drum channel's elements into its patch's stem ports (layout 0: 8
    // grouped stems, 1: 16 detailed); null buffers return it to normal.
    void (*setElementOutputs)(void* self, u8 channel, f32* const* buffers, const u8* stemMap, u8 layout);
    void (*setStringBend)(void* self, u8 track, u8 string, f32 cents);
    // Nine values describing the channel's newest voice; true when there is one.
    bool (*liveVoice)(void* self, u8 channel, f32* values);
};
static_assert(sizeof(Instrument) == 23 * sizeof(void*));

// Whether a table fills the six operations the engine calls unchecked.
inline bool hasRequiredOperations(const Instrument& in) {
    return in.setProgram && in.start && in.stop && in.allNotesOff && in.render && in.destroy;
}

}  // namespace vx
