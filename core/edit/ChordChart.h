// The chords track and chord charts.
//
// A song has at most one chords track: a track of kind kKindChords whose clips
// hold only chord symbols, the song's harmony as the person wrote it. The
// operations here make that track, write or remove one chord at a song tick,
// clear chords in a range of time and write a whole chart ("| Em7 | A9 . D9 . |")
// bar by bar. Each one is one labelled undo step; those that call each other
// nest, so one call is still one step.
//
// A chord symbol in a clip sounds wherever its content repeats: at instance
// start + tick + k x content length for every k that stays inside the span.
// Single-threaded like every edit.
#pragma once

#include "core/base/Handle.h"
#include "core/base/Types.h"
#include "core/edit/Editor.h"

namespace vx {

// One bar of a parsed chord chart. A cell with n slots divides its bar into n
// equal slots; name k, when not empty, starts at slot k.
struct ChartCell {
    u8 slots;       // 0 to 8
    u8 repeat;      // 1: the bar repeats the previous bar
    char names[8][24];  // at most 23 bytes each, zero-terminated
};

// Bars a chart may write at once.
constexpr u32 kMaxChartBars = 256;

// "Add Chords Track": the chords track named `name` ("Chords" for null or empty)
// with one voice. kEditBadArgument when the song already has one. `outTrack`
// (may be null) gets the new track's id.
EditResult addChordsTrack(Editor& editor, const char* name, u32* outTrack);
// "Add Chords Track": the chords track's id, making it when missing (then
// `made` is set to true) and filling it with the clips of the track that carries
// the most chord symbols as heard. Either out may be null.
EditResult ensureChordsTrack(Editor& editor, u32* outTrack, bool* made);
// "Add Chords Track": when the chords track does not yet provide the song's
// chords, makes sure it exists and writes the song's current chord timeline
// (inferred chords included) into it.
EditResult seedChordsFromSong(Editor& editor);
// The chord symbol of the chords track sounding exactly at a song tick; the null
// handle when there is none.
Handle songChordAt(const Document& doc, i64 tick);
// "Write Chord": writes, renames or (null or empty name) removes the chord at a
// song tick on the chords track. A rename drops the fret diagram. `out` (may be
// null) is cleared first, then given the chord written.
EditResult setSongChord(Editor& editor, i64 tick, const char* name, Handle* out);
// The clip of track `trackId` covering a song tick and the tick within its
// content; with `create`, makes a clip around the tick (the section, else four
// bars) when none covers it. False when there is none. Outs may be null.
bool chordsClipAt(Editor& editor, u32 trackId, i64 tick, bool create, u32* outContent, i64* outTick);
// "Clear Chords": deletes every chord symbol of the chords track that sounds in
// [from, to). A symbol that several passes share goes everywhere. Always done.
EditResult clearSongChords(Editor& editor, i64 from, i64 to);
// Parses chart text into at most `capacity` cells and gives the number of bars
// the text holds, which may exceed the capacity. Null text is empty.
u32 parseChordChart(const char* text, ChartCell* cells, u32 capacity);
// The first of the first kMaxChartBars bars of a chart holding a name that is
// not a chord symbol (parseChordName), counted from 1; 0 when every name reads.
// `message` (may be null, `size` bytes) gets a sentence naming the bar and the
// name, or is emptied when there is none.
u32 checkChordChart(const char* text, char* message, u32 size);
// "Write Chords": writes a chart onto the chords track from bar `firstBar`
// (0 = the song's first bar), at most kMaxChartBars bars, each bar cleared
// first. `outBars` (may be null) is set to 0, then on success to the bars
// written. kEditBadArgument, writing nothing, for a chart with no bar or with a
// name that is not a chord symbol (checkChordChart says which); a chord the song refuses
// stops the chart at its bar with that result, and what was written before it
// stays in the same undo step.
EditResult writeChordChart(Editor& editor, u32 firstBar, const char* text, u32* outBars);

}  // namespace vx
