// Sounding notes: how the written components of a note turn into sound.
//
// A note may be strummed with the other notes of its chord, played as a
// rasgueado, bent and shaped by modifiers, preceded by grace notes, and its
// clip may scale its velocity. The functions here turn those components into
// timing offsets, stroke lists and pitch curves for the audio engine's snapshot
// and the editors. They only read; none allocates or changes the document.
//
// Every value may come straight from a song file, so each function stays
// defined on any bytes: counts are cut to their arrays, divisions are guarded
// and sums of ticks never overflow.
//
// The questions that need the whole song (the chord a note strums in, the note
// beside it on its string, the unplayable notes of a track) are Document members
// declared in Document.h and defined in Sounding.cpp.
#pragma once

#include "core/base/Handle.h"
#include "core/model/Document.h"
#include "core/model/EntityRecord.h"
#include "core/model/Rows.h"

namespace vx {

// Where a strummed note falls in its chord's strum.
struct StrumChord {
    u32 position;  // place in the strum order, 0 first
    u32 count;     // strummed notes of the chord with the same direction
    int lowest;    // lowest and highest height among them
    int highest;
};

// The height of a note in its chord: minus its string number for a note on a
// string (string 0, the highest, is the highest height), else its pitch. 0 for
// a handle that names no living entity.
int chordHeight(const EntityStore& store, Handle note);

// --- Rasgueados --------------------------------------------------------------------

// A rasgueado pattern: the finger letters of its strokes, its name in song
// files and whether one more stroke follows the written ones.
struct RasgueadoSpec {
    const char* strokes;
    const char* name;
    u8 extraStroke;
};

constexpr u32 kRasgueadoCount = 18;
// Patterns 1 to 18 at their number; row 0 (no rasgueado) is empty.
extern const RasgueadoSpec kRasgueados[kRasgueadoCount + 1];

// Pattern n, or null outside 1 to 18.
const RasgueadoSpec* rasgueadoSpec(u32 n);
// The number of the pattern named `name`; 0 for none or a null name.
u32 rasgueadoByName(const char* name);
// The strokes of pattern n, at most `capacity`: indices[j] = j, and starts[j] 1
// where a stroke begins, 0 where a repeated letter continues the stroke before.
// `count` (may be null) gets the written strokes plus the extra one. Returns the
// strokes written; 0 for n outside 1 to 18.
u32 rasgueadoStrokes(u32 n, u16* indices, u8* starts, u32 capacity, u32* count);

// --- Curves over a note --------------------------------------------------------------

// The most points notePitchCurve writes.
constexpr u32 kPitchCurvePoints = 16;

// The modifier's value at `time` (thousandths of the note): the first value
// before the first point, the last after the last, linear between; 0 without
// points.
double modifierValue(const Modifier& modifier, double time);
// A level modifier: 0 a swell in, 1 a fade out, any other number a swell that
// reaches full level at 60 percent of the note.
Modifier swellPreset(u32 n);
// The pitch offset in cents over the note, bend plus pitch modifiers plus
// `base`, at each time where its slope changes, in ascending time. `times` and
// `values` hold room for kPitchCurvePoints. Returns the point count: 0 for a flat
// curve at base 0. `bend` and `mods` may be null.
u32 notePitchCurve(const Bend* bend, const NoteMods* mods, int base, u16* times, float* values);
// How far grace notes that sound on or after the main note's start push it
// back: the latest end of such a grace note, 0 when there is none.
i64 graceDelay(const Grace& grace);

// --- Clip modifiers ------------------------------------------------------------------

// Every field within its range and both fades together within the content.
bool clipModsValid(const ClipMods& mods, i64 contentLength);
// No gain, transposition, velocity ramp or fade.
bool clipModsNeutral(const ClipMods& mods);
// A note's velocity scaled by the clip's velocity ramp at `position` ticks into
// a clip of `length` ticks: 1 to 127, or unchanged without a ramp.
u8 clipVelocity(const ClipMods& mods, i64 length, i64 position, u8 velocity);

}  // namespace vx
