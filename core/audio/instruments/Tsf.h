// SoundFont banks (SF2, and SF3 with Ogg Vorbis samples) behind the `tsf_`
// functions.
//
// A bank file is read into one immutable `TsfData`: its presets and
// instruments, each a list of zones whose global zone is already folded in,
// and its samples as 16-bit points, as the file stores them (with the low
// bytes of 24-bit samples beside them; Vorbis decoded to 16 bits). A player
// converts the points of the voices it renders (`tsfSampleAt`), so a bank
// costs about its sample chunk. Read from a file, the sample chunk goes
// straight into its block: the file is never held whole. A `tsf` is a small
// handle on that data; `tsf_copy`
// makes another handle on the same data, and the data is freed when the last
// handle closes. A player keeps its voices and channels beside the handle, so
// any number of players share one loaded bank.
//
// The bytes come from outside and are often large and sometimes damaged:
// every size, offset and index is checked against the bytes held before it is
// used, and a damaged bank is refused with null (never a partial bank).
// Memory: everything comes from one Allocator (the default for the `tsf_`
// calls) and is sized from what the file holds, never from a count it claims.
// Threads: loading runs on the caller's thread; the data never changes after
// loading, so handles on one bank may be used from different threads, and
// `tsf_copy`/`tsf_close` may run concurrently on copies of one bank.
#pragma once

#include "core/base/Allocator.h"
#include "core/base/Types.h"

namespace vx {

// The generators a zone can carry, numbered as in the file. The one table
// kTsfGens below says, for each, its default, its valid range and where it
// may appear; the reader and the zone resolution go by that table alone.
enum TsfGen : u8 {
    kGenStartAddrsOffset = 0,
    kGenEndAddrsOffset = 1,
    kGenStartloopAddrsOffset = 2,
    kGenEndloopAddrsOffset = 3,
    kGenStartAddrsCoarseOffset = 4,
    kGenModLfoToPitch = 5,
    kGenVibLfoToPitch = 6,
    kGenModEnvToPitch = 7,
    kGenInitialFilterFc = 8,
    kGenInitialFilterQ = 9,
    kGenModLfoToFilterFc = 10,
    kGenModEnvToFilterFc = 11,
    kGenEndAddrsCoarseOffset = 12,
    kGenModLfoToVolume = 13,
    kGenChorusEffectsSend = 15,
    kGenReverbEffectsSend = 16,
    kGenPan = 17,
    kGenDelayModLfo = 21,
    kGenFreqModLfo = 22,
    kGenDelayVibLfo = 23,
    kGenFreqVibLfo = 24,
    kGenDelayModEnv = 25,
    kGenAttackModEnv = 26,
    kGenHoldModEnv = 27,
    kGenDecayModEnv = 28,
    kGenSustainModEnv = 29,
    kGenReleaseModEnv = 30,
    kGenKeynumToModEnvHold = 31,
    kGenKeynumToModEnvDecay = 32,
    kGenDelayVolEnv = 33,
    kGenAttackVolEnv = 34,
    kGenHoldVolEnv = 35,
    kGenDecayVolEnv = 36,
    kGenSustainVolEnv = 37,
    kGenReleaseVolEnv = 38,
    kGenKeynumToVolEnvHold = 39,
    kGenKeynumToVolEnvDecay = 40,
    kGenInstrument = 41,
    kGenKeyRange = 43,
    kGenVelRange = 44,
    kGenStartloopAddrsCoarseOffset = 45,
    kGenKeynum = 46,
    kGenVelocity = 47,
    kGenInitialAttenuation = 48,
    kGenEndloopAddrsCoarseOffset = 50,
    kGenCoarseTune = 51,
    kGenFineTune = 52,
    kGenSampleId = 53,
    kGenSampleModes = 54,
    kGenScaleTuning = 56,
    kGenExclusiveClass = 57,
    kGenOverridingRootKey = 58,
    kGenEndOper = 60,
};
constexpr u32 kTsfGenCount = 61;

enum : u8 {
    kTsfGenUnused = 0,  // unused or reserved number: ignored wherever it appears
    kTsfGenValue = 1,  // an amount: absolute in an instrument, added in a preset
    kTsfGenInstrumentOnly = 2,  // sample addressing and per-note settings; ignored in presets
    kTsfGenRange = 3,  // key or velocity range: low and high byte, intersected
    kTsfGenIndex = 4,  // the zone's target (instrument or sample); ends a zone
};

struct TsfGenInfo {
    const char* name;
    i16 defaultValue;
    i16 minValue;  // the sum of both levels is clamped to minValue..maxValue
    i16 maxValue;
    u8 kind;  // kTsfGen...
};
extern const TsfGenInfo kTsfGens[kTsfGenCount];

// sampleModes: how a voice loops.
enum : u8 { kTsfLoopNone = 0, kTsfLoopContinuous = 1, kTsfLoopUntilRelease = 3 };

// One zone of a preset or of an instrument, with its owner's global zone
// folded in (the zone's own generators win). Key and velocity ranges are
// inclusive. In an instrument zone `gen` holds absolute amounts (the default
// where neither zone set one); in a preset zone it holds the amounts to add
// (0 where unset). Range and index entries of `gen` stay 0: the fields below
// hold them. A note sounds an instrument zone when its key and velocity lie
// in both that zone's ranges and the preset zone's; `tsfCombine` then makes
// the values its voice plays with.
struct TsfZone {
    u8 loKey, hiKey;
    u8 loVel, hiVel;
    // Preset zone: the instrument index. Instrument zone: the sample index.
    u32 target;
    // Instrument zones only: the sample's points with the addressing
    // generators applied, kept inside the sample: start <= loopStart <=
    // loopEnd <= end, indexes into `samples` (end and loopEnd exclusive).
    const i16* samples;
    const u8* low;  // the low bytes of 24-bit points beside `samples`; null for 16-bit
    u32 start, end;
    u32 loopStart, loopEnd;
    u32 sampleRateHz;
    u8 rootKey;  // overridingRootKey, else the sample's original key
    i8 pitchCorrectionCents;
    i16 gen[kTsfGenCount];
};

struct TsfPreset {
    char name[21];  // NUL-terminated; the file's 20 bytes up to their first NUL
    u16 bank;  // 128 is the drum bank
    u16 number;  // program number
    u32 firstZone;  // into TsfData::presetZones
    u32 zoneCount;
};

struct TsfInstrument {
    char name[21];
    u32 firstZone;  // into TsfData::instrumentZones
    u32 zoneCount;
};

struct TsfSample {
    const i16* data;  // the block holding this sample
    const u8* low;  // its 24-bit low bytes, same indexes; null for 16-bit
    u32 start, end;  // end exclusive
    u32 loopStart, loopEnd;
    u32 sampleRateHz;
    u8 originalKey;
    i8 pitchCorrectionCents;
    u16 type;  // the file's sample type bits (1 mono, 2 right, 4 left, 8 linked, 0x10 Vorbis)
};

// One loaded bank, shared by every handle on it; never changed after loading.
struct TsfData {
    u32 refs;  // handles open on it; changed atomically
    Allocator* alloc;
    TsfPreset* presets;  // in file order; the preset index is the place here
    u32 presetCount;
    TsfZone* presetZones;  // each preset's zones in a row, file order
    u32 presetZoneCount;
    TsfInstrument* instruments;
    u32 instrumentCount;
    TsfZone* instrumentZones;
    u32 instrumentZoneCount;
    TsfSample* samples;
    u32 sampleCount;
    // The blocks of 16-bit points samples point into: one for SF2 (the
    // whole sample chunk), one per sample for SF3; and SF2's 24-bit low bytes,
    // one per point of the first block, when the bank has them.
    i16** blocks;
    u64* blockPoints;
    u32 blockCount;
    u8* lowBytes;
    u64 lowCount;
    // Allocated sizes of the zone arrays (zones left out when a range is
    // empty or a sample cannot play leave unused slots at the end).
    u32 presetZoneSlots;
    u32 instrumentZoneSlots;
};

struct TsfVoice;
struct TsfChannel;

// A handle on a bank, with the player state of this handle (TsfPlayer.h):
// zeroed when a handle is made, so a new handle has no voices or channels.
struct tsf {
    Allocator* alloc;
    TsfData* data;
    // Output: mode (TSFOutputMode), rate in Hz, linear gain.
    int outputMode;
    f32 outSampleRate;
    f32 globalGain;
    TsfVoice* voices;  // from tsf_set_max_voices
    u32 voiceCount;
    u32 voiceCapacity;  // voices allocated (freed with this count)
    // No voice from here on plays: a note takes the first free voice, so the
    // playing ones gather at the front and a render walks only those.
    u32 voiceEnd;
    TsfChannel* channels;  // made by the first call naming a channel
    u32 channelCount;
    u32 channelCapacity;
    u32 noteCounter;  // orders voices by start, for stealing the oldest
    // The channels' levels (tsf_channel_levels) are one walk over the voices,
    // kept in the channels until a render or a change to a voice, a channel's
    // gain or the output gain makes them stale again.
    bool levelsFresh;
};

// One point of a sample scaled to -1..1: 16-bit, or 24-bit with its low byte.
inline f32 tsfSampleAt(const i16* points, const u8* low, u64 i) {
    if (low) return f32(i32(points[i]) * 256 + low[i]) * (1.0f / 8388608.0f);
    return f32(points[i]) * (1.0f / 32768.0f);
}

// Loading and handles. Null for a missing file or a damaged bank.
tsf* tsf_load_filename(const char* path);
// tsf_load_filename on `alloc` (null: the default).
tsf* tsfLoadFile(const char* path, Allocator* alloc);
tsf* tsf_load_memory(const void* buffer, int size);
// The loader behind both, on `alloc` (null: the default); the bytes are only
// read during the call.
tsf* tsfLoad(const void* bytes, u64 length, Allocator* alloc);
// Another handle on the same bank; null when `f` is null or memory runs out.
tsf* tsf_copy(tsf* f);
// Closes one handle; the bank goes when its last handle closes. Null is ignored.
void tsf_close(tsf* f);

// Presets, by index in file order.
int tsf_get_presetcount(const tsf* f);
// The index of the first preset with that bank and program number; -1 when
// there is none.
int tsf_get_presetindex(const tsf* f, int bank, int presetNumber);
// Null for an index out of range.
const char* tsf_get_presetname(const tsf* f, int presetIndex);
const char* tsf_bank_get_presetname(const tsf* f, int bank, int presetNumber);

// The generator values a voice plays with for one preset zone over one of its
// instrument's zones: instrument amounts plus preset amounts, clamped to each
// generator's range; ranges, targets and instrument-only generators come from
// the instrument zone.
void tsfCombine(const TsfZone* presetZone, const TsfZone* instrumentZone, i16 out[kTsfGenCount]);

}  // namespace vx
