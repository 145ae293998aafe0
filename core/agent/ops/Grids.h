// The strum, comp and riff grids: accompaniment written by pattern over the
// song's chords instead of note by note. A grid is lines of bars and cells
// ("13-16 | D.DU .UDU |"), one cell of steps per bar; the strum grid strums a
// fretted track, the comp grid plays a keys track, and the riff grid writes a
// single-note line as scale degrees of the chord in force ("R . 3 5,").
//
// The readers turn a grid into the same TextEvents the bar reader gives
// (BarReader.h), so the write family writes them exactly as it writes bar
// notation. They only read the Document: the chord timeline comes from the
// Smart band's view of it (smartChords), never from the grid. Every failure
// stops at once with one sentence in the caller's error buffer, naming bars
// as written. Scratch memory comes from the document's allocator and is
// freed before each call returns. One thread at a time, with the Document.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Document;
struct SongChord;
struct TextEvent;

// The most cells on one grid line, and the most steps in one riff bar.
constexpr u32 kGridCells = 64;
// The longest grid line, in bytes.
constexpr u32 kGridLineBytes = 1023;
// The most bars one grid reading may cover.
constexpr u32 kGridBars = 256;

// The reading context of one grid: the bars the op may write (model bars,
// inclusive) and where a refusal goes.
struct GridReader {
    const Document* doc;
    u32 firstBar;
    u32 lastBar;
    char* error;
    u32 capacity;

    // Formats one sentence into the error buffer, cut to its capacity; false.
    bool fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The model bar of a written bar number, which must lie in the op's bars.
    bool barOf(i64 shown, u32* bar);
};

// One bar line as written.
struct GridLine {
    i64 firstBar;  // shown bar numbers; equal when no range was written
    i64 lastBar;
    u32 barCount;  // the bars the line covers
    const char* cells[kGridCells];  // each points into the line: the text between two "|"
    u32 cellBytes[kGridCells];
    u32 cellCount;
    u8 velocity;  // 0 when the line gives none
};

// Reads the bars, cells and velocity of one line (its first `length` bytes,
// starting at its bar number); `number` is the line's from 1 for messages and
// `example` the reader's example line.
bool readGridLine(GridReader& reader, const char* line, u32 length, u32 number, const char* example, GridLine* out);

// The step counts of 2, 3, 4, 6, 8, 12, 16, 24, 32, 48 and 64 that divide a
// bar of `barTicks`, joined by ", " ("2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64").
void stepCounts(i64 barTicks, char* out, u32 capacity);

// The chord in force at `tick` (the last entry at or before it): its root and
// bass pitch classes and interval set. False when none is, or its name does
// not read.
bool harmonyAt(const Array<SongChord>& chords, i64 tick, int* root, int* bass, u16* intervals);

// The three readers. First and last bar are model bars (inclusive); events are
// appended to `out`, never cleared. The error buffer is emptied first. On
// false, the strum and comp readers may leave the events of bars read before
// the failure; the riff reader leaves nothing new.
bool strumPatternEvents(const Document& doc, u32 trackIndex, const char* pattern, bool power, u32 firstBar,
                        u32 lastBar, Array<TextEvent>& out, char* error, u32 capacity);
bool compPatternEvents(const Document& doc, u32 trackIndex, const char* pattern, u32 firstBar, u32 lastBar,
                       Array<TextEvent>& out, char* error, u32 capacity);
bool riffEvents(const Document& doc, u32 trackIndex, const char* pattern, u32 firstBar, u32 lastBar,
                Array<TextEvent>& out, char* error, u32 capacity);

}  // namespace vx
