// Fretting: which string and fret play each note of a passage on a fretted
// instrument.
//
// solveFretting is a pure function of its arguments: the same passage, tuning
// and options always give the same answer, whatever the allocator or the
// platform's sort. It prefers chords with a small stretch, open strings where
// they help, few and short hand shifts and low positions, and keeps a string
// free while an earlier note still rings on it. Notes that start at the same
// tick, next to each other in the input, sound together as one chord.
//
// fretPassage is the tolerant front end for imported material: it first moves
// pitches by octaves onto the neck and leaves out what still cannot be played.
// refretNotes re-frets notes of a song as one undoable edit.
//
// Working storage comes from the allocator given (null: defaultAllocator()) and
// is freed before each call returns; exhausted memory is answered with false.
// Any thread, one call at a time per set of arguments; nothing is shared.
#pragma once

#include "core/base/Allocator.h"
#include "core/base/Handle.h"
#include "core/base/Types.h"

namespace vx {

struct Editor;
enum EditResult : u32;  // core/edit/Editor.h

// The most strings an instrument has.
constexpr u32 kFretMaxStrings = 16;

struct FretOptions {
    u8 strings;         // 1 to 16; any other count plays nothing
    u8 openPitch[16];   // MIDI pitch of each open string, string 0 first; the first `strings` count
    u8 capo;            // every fret below is counted from the capo
    u8 highestFret;     // the highest fret that may be used, counted from the capo
    f32 preferredPosition;  // the hand position to start near; below 1: no preference
    f32 openWeight;     // added to the cost of every open string in a chord
};

// One note of a passage. Notes with equal ticks next to each other in the
// passage sound together.
struct FretInput {
    i64 tick;
    u8 pitch;     // MIDI pitch
    i64 length;   // ticks; 0 when not known
};

struct FretChoice {
    u8 string;  // index into openPitch
    u8 fret;    // counted from the capo; 0 is the open string
};

// Writes one answer per input to `out` and gives true when every note got a
// string and fret; false, leaving `out` alone, when a chord has more notes than
// strings, some chord or the passage cannot be played, or memory runs out.
// Count 0 gives true.
bool solveFretting(const FretOptions& options, const FretInput* inputs, u32 count, FretChoice* out,
                   Allocator* alloc);

// What a chord played with these frets (one per note, 0 for an open string)
// costs the hand before its position on the neck is counted: each open string
// adds openWeight - 0.35; the fretted notes add 0.8 per fret of span, 6 more per
// fret of span above 3, and 200 more for a span of 6 frets or more.
f32 fretChordCost(const FretOptions& options, const u8* frets, u32 count);

// Moves every pitch by whole octaves into the range the neck reaches (rewriting
// `inputs` and adding each moved note to `*moved` when `moved` is not null),
// leaves out repeated pitches of a chord and then the middle notes of a chord
// that cannot be played, and frets the rest together. `kept` gets 1 for each
// note that has an answer in `out` and 0 for the others (whose answers are not
// written). The result of the final solve: false when nothing could be kept, the
// final solve failed (every note then has 0) or `strings` is not 1 to 16.
// A note that no octave move brings into MIDI's 0 to 127 keeps its pitch and is
// left out.
bool fretPassage(const FretOptions& options, FretInput* inputs, u32 count, FretChoice* out, u8* kept,
                 u32* moved, Allocator* alloc);

// What a note's technique asks of its string and fret (`settleTechniques`).
constexpr u8 kFretNeedsFretted = 1;  // bent, slid or with vibrato: not an open string
constexpr u8 kFretSameStringAsNext = 2;  // hammered, pulled or slid onto the next note: one string for both

// What a note asks for, from the song model's articulation bits (hammer-on,
// pull-off, slides, vibrato) and whether it is bent.
u8 fretNeedsOf(u32 articulations, bool bend);

// Moves answers of `solveFretting` so each note's technique can be played
// (`needs`, one byte per input; the next note is the next input at a later
// tick): a note that needs a fretted note leaves an open string for the
// lowest fret of a string free at its tick; a legato or slide pair moves to
// one string that plays both (the target fretted) nearest where the first
// was; a fast stepwise line (4 or more single notes a sixteenth or less and a
// tone or less apart) that mixes open strings into a position above the
// fourth fret is played in the one position nearest it where every note
// fits, string by string as a hand walks it. A note no string can serve
// keeps its answer. Linear in the count.
void settleTechniques(const FretOptions& options, const FretInput* inputs, const u8* needs, u32 count,
                      FretChoice* out);

// "Re-fret": gives the fretted notes `notes` new strings and frets, solved
// together in song order, as one undo step; their grace notes follow. An
// EditResult: kEditDone (also for count 0), kEditNoEntity for a dead handle or
// one that is no fretted note, kEditBadArgument when the notes lie on more than
// one track or not on a fretted track, kEditRejected when no fretting was found.
// Nothing changes unless the result is kEditDone.
EditResult refretNotes(Editor& editor, const Handle* notes, u32 count);

}  // namespace vx
