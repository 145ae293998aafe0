// Drum words: a piece ("kick", "hh", "ride.bell", any element key) with an
// optional "." and technique, and the two rudiments the texts name, a flam and
// a drag, built as grace notes and recognised again when a hit is written.
// Pure: tables in, caller storage out.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"
#include "core/model/EntityRecord.h"

namespace vx {

// The technique's word ("cross-stick", "half") into 32 bytes; empty when the
// element or technique does not exist.
void drumTechniqueWord(u32 element, u32 technique, char out[32]);
// The technique of `element` a word names (its own words, the short ones such
// as "o" or "rim", then "hit" for the first); -1 for none.
int techniqueNamed(u32 element, const char* word, u32 length);
// Reads a counted piece word with an optional ".technique"; false when it
// names nothing, with a sentence in `error` only for an unknown technique on
// a known piece (null or capacity 0: none).
bool drumPieceByName(const char* text, u32 length, u32* element, u32* technique, char* error, u32 capacity);
// The velocity of a rudiment's grace notes: three fifths, at least 1.
u32 drumGraceVelocity(u32 velocity);
// Kind 1 a flam (one grace note at -120), 2 a drag (two at -240 and -120),
// 120 ticks each on the hit's lane and technique; anything else no grace.
Grace drumRudiment(u32 kind, u32 lane, u32 technique, u32 velocity);
// -1 when the graces do not have the rudiment timing (120 ticks each, ending at
// the hit) or carry a flag; 1 for a flam, 2 for a drag on the hit's lane and
// technique at the rudiment velocity; else 0.
i32 drumGraceShape(const Grace& grace, u32 lane, u32 technique, u32 velocity);

// One hit of a drum pattern, placed within its bar as the line wrote it.
struct DrumHit {
    i32 bar;        // as written; the caller maps it to the song
    i64 tick;       // start within the bar
    i64 length;     // in ticks
    u8 element;     // drum element id
    u8 technique;   // index into the element's techniques
    u8 velocity;    // 0: the line gave none
    u8 rudiment;    // 0 none, 1 flam, 2 drag
    u8 roll;        // 0 none, 32 thirty-second strokes, 64 a buzz roll
    u32 marks;      // articulation flags (accent, ghost)
};

// Gives the length in ticks of a bar as written, or false with a short reason
// in `error` when the caller has no such bar.
using DrumBarLength = bool (*)(void* user, int bar, long long* length, char* error, unsigned capacity);

// Reads a drum pattern, one line per piece and bar run with one character per
// step ("13 kick | o... ..o. o... .... |"). `out` and `error` are emptied
// first; on failure `error` holds one sentence and `out` the hits read before
// it, which the caller discards.
bool parseDrumPattern(const char* text, DrumBarLength barLength, void* user, Array<DrumHit>* out, char* error,
                      unsigned capacity);

}  // namespace vx
