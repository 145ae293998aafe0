// Small operations the score readers share while they fill a GpSong: lyric
// syllables, meters for bar lengths, pickup bars,
// hairpins turned into velocities and whammy-bar curves.
#pragma once

#include "core/io/import/ScoreModel.h"

namespace vx {

// The next syllable of `lyrics` from byte `*cursor`: separators (blank, tab,
// line breaks, '+', '-') skipped, the syllable cut to capacity - 1 bytes on a
// character boundary, `*hyphen` set when a '-' follows. False at the end.
bool nextSyllable(const char* lyrics, u32* cursor, char* out, u32 capacity, bool* hyphen);

// A valid meter (denominator 4, 8, 16 or 32, tried in that order) whose bar is
// exactly `length` ticks; false when none is.
bool meterFor(f64 length, u8* numerator, u8* denominator);

// Gives a short first bar the meter of its content and marks the song as
// starting with a pickup; only for a score of more than one bar.
bool pickupBar(GpSong& song);

// Working record of rampHairpins: a run of notes sharing one time point.
struct PointView {
    u32 first;
    u32 count;
    i32 velocity;
    i8 hairpin;
    u8 track;
    u8 voice;
    u8 reserved;
};

// Sets the velocities of notes under crescendo and diminuendo hairpins. False,
// changing nothing, when its working memory cannot be had.
bool rampHairpins(GpSong& song, Allocator* alloc);

// The whammy modifier of a note for a whammy-bar curve: at most 6 of its points;
// empty when every point is 0.
Modifier whammyModifier(const Bend& bend);

}  // namespace vx
