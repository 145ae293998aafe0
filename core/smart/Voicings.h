// Chords as concrete notes for the Smart band: guitar voicings with strings
// and frets on a track's own tuning, keyboard voicings that move smoothly from
// chord to chord, and strings and frets for single-note lines.
//
// Built on the chord-name parser, the common guitar shapes and the fretting
// solver (core/edit). The same small fretting problems recur in every bar of
// every realisation, so solver answers are kept in a process-wide memo of 64
// entries: its blocks come from the process heap (they outlive every
// document and allocator) and a spin flag guards it, so any thread may call
// these functions. The memo answers exactly what the solver would.
//
// Scratch memory comes from the given allocator (null: defaultAllocator())
// and is freed before each call returns.
#pragma once

#include "core/base/Allocator.h"
#include "core/base/Types.h"
#include "core/edit/ChordTimeline.h"
#include "core/edit/Fretting.h"
#include "core/model/Rows.h"
#include "core/smart/SmartPart.h"

namespace vx {

// The solver's answer for the problem, through the memo: a problem met before
// (every option and input equal) gives its stored answer without solving.
bool solveFrettingMemo(const FretOptions& options, const FretInput* inputs, u32 count, FretChoice* out,
                       Allocator* alloc);
// Turns the memo off (every call solves) or back on; it is on from the start.
// For measuring; nothing in the band turns it off.
void setFrettingMemo(bool on);

// The guitar voicing of the chord on the track, lowest voice first, copied into
// three arrays of at least 6 entries; returns the voice count, 0 when the
// chord does not parse, has no shape, the track is not fretted or not even one
// note frets on it.
u32 smartGuitarVoicing(const Track& track, const SongChord& chord, bool power, Allocator* alloc, u8* strings,
                       u8* frets, u8* pitches);
// The keys voicing of a chord name (cut to 23 bytes) nearest the previous
// voicing's centre (a mean MIDI pitch; the band starts at 62), at most 4
// pitches; the centre becomes the new voicing's and is left alone when the
// count is 0.
u32 smartKeysVoicing(const char* chordName, int* centre, int* pitches);
// The fretting solver's options for the track: its strings, tuning and capo,
// and frets up to its highest (`fretsWhenUnset` where it names none).
FretOptions trackFretOptions(const Track& track, u8 fretsWhenUnset);

namespace smartimpl {

// Voices from the lowest to the highest.
struct Voicing {
    u32 count;  // 0 to 6
    u8 strings[6];
    u8 frets[6];
    u8 pitches[6];
};

struct KeysState {
    int centre;  // mean MIDI pitch of the previous keys voicing
};

// A power chord (root, fifth, octave with the root on the low E string below
// fret 8, else on the A string), else the chord's own diagram, else the common
// shape of its root and quality, as pitches of a guitar in standard tuning;
// then fretted on the track's strings, leaving out the highest pitch while
// that fails. Returns out->count.
u32 voiceGuitar(const Track& track, const SongChord& chord, bool power, Allocator* alloc, Voicing* out);
// Up to four classes of the chord (a separate bass left out) stacked from 48:
// a chord of more than four tones keeps its root, third, seventh (or sixth)
// and highest extension before its fifth, in the order the chord stacks them;
// the inversion and octave whose mean lies nearest the state's centre, a
// voicing outside 48 to 79 costing 24 more; the centre follows. Returns the
// count, 0 for a chord of fewer than two keys.
u32 voiceKeys(const SongChord& chord, KeysState* state, int* pitches);
// Strings and frets for a line of notes on a fretted track, solved together;
// when that fails each note takes the lowest fret that plays it (string 0,
// fret 0 when none does).
void fretLine(const Track& track, SmartNote* notes, u32 count, Allocator* alloc);

}  // namespace smartimpl

}  // namespace vx
