// Revoicing: moving notes written over one chord to the same chord tones of
// the chord sounding where they are now (a third stays a third), keeping
// rhythm and contour. Used by the revoice op and by copy_bars with "revoice".
// Runs inside the op engine's history step. One thread at a time.
#pragma once

#include "core/agent/ops/OpEngine.h"
#include "core/agent/ops/Selection.h"
#include "core/base/Array.h"
#include "core/base/Types.h"
#include "core/edit/ChordChart.h"
#include "core/edit/Transpose.h"

namespace vx {

struct Document;
struct Editor;
struct SongChord;

// A chord reduced to its root and the intervals above it.
struct Chordal {
    int root;       // pitch class; -1: no chord to read
    u16 intervals;  // bit i: i semitones above the root; bit 0 always set with a root
};
Chordal chordalOf(const char* name);

// The role of an interval (0..11) above the root in a chord: 0 root, 1 third,
// 2 fifth, 3 seventh or sixth, 4 ninth, 5 fourth.
int toneRoleIn(int interval, const Chordal& chord);
// The pitch class that plays the part `pitchClass` played in `from`, in `to`.
int revoicedClass(int pitchClass, const Chordal& from, const Chordal& to);
// The name of the last chord at or before `tick`, "" when none (24 bytes).
void chordNear(const Array<SongChord>& chords, i64 tick, char out[24]);

constexpr u32 kMaxChartCells = 128;

// Where the chord a note was written over is read.
struct ChordSource {
    u8 kind;                 // 0 the notes of its own bar, 1 the song's chords at `offset`, 2 a chart
    i64 offset;              // kind 1: ticks added to the note's tick
    u32 chartBar;            // kind 2: the song bar of the chart's first bar
    const ChartCell* cells;  // kind 2
    u32 cellCount;
};

// Moves each note to its counterpart in the chord sounding now; drum hits are
// skipped. `moved` and `left` count the notes changed and those without a
// chord to read.
bool revoiceNotes(Editor& editor, const Array<PickedNote>& notes, const ChordSource& source, u32* moved, u32* left,
                  TransposeReport* report, char* error, u32 size);

bool revoiceOp(OpCall& call);

}  // namespace vx
