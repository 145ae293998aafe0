// Hearing a song without an audio device: renderPart plays a stretch of it
// (the whole mix, one track alone, or the mix as one layer plays it) through
// a private engine into memory on the calling thread, at 44,100 Hz in blocks
// of 512 frames; measureStem renders one track and measures it for the
// masking check; the measure tool renders the mix, each layer and each
// playing track and answers with loudness, peaks, crest and octave bands.
//
// The SoundFont the renders play is the measure bank (MeasureBank.h); without
// one, tracks that play the SoundFont render silent and the answer says so.
// The time budgets read a steady clock through a seam tests can replace.
// One call at a time, on the thread that serves requests.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Allocator;
struct Document;
struct JsonValue;
struct JsonWriter;
struct Layer;

constexpr double kRenderRate = 44100;
constexpr u32 kRenderBlock = 512;

// Renders `seconds` of the song from `start` (seconds of song time) into
// `out` (emptied first): interleaved stereo floats. `trackId` 0 renders every
// track, otherwise that track alone (without audio clips, recordings or the
// master's delay); `layerId` 0 renders without a layer, otherwise as that
// layer plays. False when the engine could not be made: `out` is then left as
// it was, and a caller reports the rendering as not measured.
bool renderPart(Document& doc, u32 trackId, double start, double seconds, Array<float>* out, u32 layerId);

// Writes the level fields of one rendering into the open object: "lufs",
// "short_term_max_lufs", "true_peak_dbtp", "crest_db", "clipped_samples"
// (only above 0) and "bands_db". When the meter cannot take its scratch, it
// writes "not_measured" with the reason instead and answers false.
bool measured(JsonWriter& w, const Array<float>& audio, Allocator* alloc);

// `key` with a level: a value that is not finite as "silent", any other
// rounded to one decimal.
void levelField(JsonWriter& w, const char* key, double value);

// Peak over RMS of every sample of both channels, in dB; -infinity when the
// RMS is not above 1e-9 or the peak is 0.
double crestOf(const float* samples, u64 count);

namespace compose {

struct Ctx;

extern const char* const kMeasureDescription;
extern const char* const kMeasureSchema;

// The wall-clock seconds after which measure renders no further single track.
constexpr double kMeasureBudgetSeconds = 30.0;
// The longest stretch one measure renders.
constexpr double kMeasureMaxSeconds = 180.0;

// A track's gain in a layer (1 without a layer, 0 for a track not in it).
double layerGain(const Layer* layer, u32 trackId);
// Whether a SoundFont bank is set for the renders.
bool measureHearsSoundFont();
// Whether the track plays the SoundFont here: it has the SoundFont flag, or
// it is a keys track that is not a synthesizer alone.
bool playsSoundFont(u8 kind, u8 flags);

// Renders track `trackId` alone (no layer) and measures it at 44,100 Hz:
// `*lufs` gets the integrated loudness and `bands` the ten octave levels.
// False, with both untouched, when the engine or the meter could not run.
// With a deadline above 0 (a composeClock() time), a render the clock
// overtakes stops and the stem is not measured (false, `*overtaken` set when
// given).
bool measureStem(Document& doc, u32 trackId, double start, double seconds, double bands[10], double* lufs,
                 double deadline = 0, bool* overtaken = nullptr);

bool measure(Ctx& ctx, JsonValue* args);

// The steady clock the budgets read, in seconds; tests put their own in
// (null: the real one again).
double composeClock();
void setComposeClockForTest(double (*now)());

}  // namespace compose
}  // namespace vx
