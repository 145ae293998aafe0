// The check tool: what the parts of a song do together over some bars (at
// most 32 a call) or at one moment, flagged as a careful arranger would, most
// serious first, each with its bar.beat and a fix: tracks that make no sound,
// notes out of range, the loop seam, semitone and minor-ninth clashes, an
// accompaniment over the tune, parallel fifths and octaves, voice crossing,
// masking between rendered tracks and parts dropping out of a section. It
// changes nothing. A song with layers is checked one layer at a time.
//
// One call at a time on the thread that serves requests; the masking renders
// run there too and stop at a wall-clock budget read through composeClock.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Document;
struct JsonValue;
struct Layer;

namespace compose {

struct Ctx;

extern const char* const kCheckDescription;
extern const char* const kCheckSchema;

constexpr u32 kFlagBytes = 420;
constexpr u32 kSeamTextBytes = 360;
constexpr double kMaskingBudgetSeconds = 20.0;

// One sounding note: `line` is track index · 16 + voice (0-14), or + 15 for
// the track's Smart notes.
struct Sound {
    u32 track;
    u32 line;
    i64 start;
    i64 end;
    u8 pitch;
    u8 smart;
};

// What a flag is about, most serious first: flags are listed in this order.
enum FlagKind : u32 {
    kFlagSilent = 0,  // a track that makes no sound
    kFlagRange,       // notes out of the instrument's range
    kFlagSeam,        // where a looping song wraps
    kFlagClash,       // a semitone or minor 9th
    kFlagOverTune,    // an accompaniment over the tune
    kFlagParallel,    // parallel fifths or octaves
    kFlagCrossing,    // voice crossing
    kFlagMasking,     // two rendered tracks masking each other
    kFlagDropOut,     // a part out of a section
    kFlagKinds
};

struct Flag {
    u32 severity;  // a FlagKind
    i64 tick;
    char text[kFlagBytes];
};

// One rendered track that made sound.
struct Stem {
    u32 track;
    double lufs;
    double bands[10];
};

bool check(Ctx& ctx, JsonValue* args);
// The semitone and minor-ninth clash flags check gives over bars first..last
// (model indices), found as check finds them: kMaxBars at a time, a song with
// layers one layer at a time (its texts then begin with the layer's name).
// Appends to `out`; returns how many.
u32 clashFlagsOver(Document& doc, u32 first, u32 last, Array<Flag>* out);
bool checkOne(Ctx& ctx, JsonValue* args, const Layer* layer);

// The notes of one line, one for each start tick (the highest, or the lowest
// when `lowest`; the first of equal pitches), in start order.
void lineNotes(const Array<Sound>& sounds, u32 line, bool lowest, Array<Sound>* out);

// The texts about the seam where the song wraps (the loop's end into its
// start, else the song's end into tick 0): at most `room` of them, in order;
// returns how many. `seamTick`, when given, receives the seam's end tick.
// With a layer, only its tracks with a gain count.
u32 seamFlags(Document& doc, char (*texts)[kSeamTextBytes], u32 room, i64* seamTick, const Layer* layer);

// What a stem's track does about masking already: in each band the deepest
// cut one of its EQs makes there (dB, 0 for none), the EQ making it (its
// place among the track's EQs, 1 the first) and which of its mid bands (1 or
// 2); whether a duck sits on the track.
struct StemChain {
    double cut[10];
    u8 eq[10];
    u8 mid[10];
    bool ducked;
};

// The chain of a track as StemChain reads it.
StemChain stemChainOf(const Document& doc, u32 trackId);

// The masking pairs among stems (kFlagMasking flag texts, written to `out`).
// Exposed for the tests: `names` are the tracks' own names, `labels` their
// label texts, `drum` whether each is a drum track, `chains` what each track
// does already (null: nothing), in stem order; `at` the bars rendered
// ("1.1-8.4"), which every text begins with. A fix is suggested once for a
// track and band, and never one the track has made: the other track's cut, or
// a deeper one, instead.
u32 maskingTexts(const Stem* stems, u32 count, const char* const* names, const char* const* labels,
                 const bool* drum, const StemChain* chains, const char* at, char (*out)[kFlagBytes], u32 room);

}  // namespace compose
}  // namespace vx
