// Chord shapes a guitarist would strum or pick: one hand position on the
// track's own strings (tuning and capo included) that sounds the tones which
// make the chord what it is, with the chord's bass as the lowest note.
//
// A shape is looked for in this order: the common shape of the chord's
// quality (core/edit's table), a standard shape of the richer qualities
// (ninths, thirteenths, sixths, diminished, augmented, altered sevenths), each
// moved to the track's tuning and capo; then the cheapest shape found by
// trying every hand position. Every candidate passes the same rules:
//   - the sounding strings are adjacent (no muted string between two that
//     sound, so the chord can be strummed), the lowest of them is one of the
//     three lowest strings (the thumb's);
//   - its lowest note is the chord's bass (the slash bass where there is one);
//   - it sounds only chord tones and every defining tone of the quality
//     (`guitarDefiningTones`);
//   - the fretted notes lie within four frets, four fingers fret them (one
//     may bar a fret), and open strings ring only in an open-position shape.
//
// Pure functions: no allocation, no shared state, any thread.
#pragma once

#include "core/base/Types.h"
#include "core/model/Rows.h"
#include "core/smart/Voicings.h"

namespace vx {

// The intervals above the root a guitar shape of the interval set must sound:
// the root, the third (both where a sharp nine stands beside the major
// third), the suspended tone of a chord without a third, the seventh or sixth,
// a flat or sharp fifth that replaces the perfect one, and the added or
// altered tones; the perfect fifth never, and the ninth not where the chord
// also has an eleventh or a thirteenth.
u16 guitarDefiningTones(u16 intervals);

// Frets of one shape on the track, first (highest) string first, -1 for a
// muted string; `frets` holds at least the track's string count. Returns
// false, with `frets` unspecified, where no shape meets the rules or the track
// is not a guitar of 6 to 8 strings.
// `power` asks for the power chord: root, fifth and octave on three adjacent
// strings, the root at `powerRoot` (a MIDI pitch) where that can be fretted.
bool guitarChordShape(const Track& track, int root, int bass, u16 intervals, bool power, int powerRoot,
                      int* frets);

namespace smartimpl {

// The shape of the chord as a voicing (lowest voice first); false where the
// chord does not parse, the track is not a six- to eight-string fretted track
// with a treble string, or no shape meets the rules.
bool shapeGuitar(const Track& track, int root, int bass, u16 intervals, bool power, int powerRoot, Voicing* out);

}  // namespace smartimpl

}  // namespace vx
