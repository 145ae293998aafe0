// The bar writer: the notes of one voice in one bar as that bar's text in the
// assistant's bar notation ("h (5.5 4.4) pm | q 7.1 ~"), with rests, holds over
// the barline, ties, marks and, when asked, note numbers. A bar it writes reads
// back to the same notes, so a reading answer, edited, is valid write input.
//
// Everything here only reads the song and appends to the caller's buffer.
#pragma once

#include "core/agent/text/AgentText.h"
#include "core/agent/text/DrumWords.h"
#include "core/base/Array.h"
#include "core/base/Handle.h"
#include "core/base/Types.h"
#include "core/model/EntityRecord.h"

namespace vx {

struct Document;
struct SmartPart;
struct SongChord;
struct Track;

// One note to be written: its handle (0 for a generated note), its start on
// the song's timeline and a copy of its record.
struct BarNote {
    Handle handle;
    i64 tick;
    EntityRecord record;
};

// Rest values tried from the largest; the first, a dotted whole, is skipped.
constexpr u32 kRestCount = 12;
extern const i64 kRests[kRestCount];

// Mark bits written as words (everything but the dead bit and the harmonics).
constexpr u32 kMarkWordBits = 0x27FFF7F;

// Appends the events of bar `bar` of the voice (no number, no closing "|").
void writeVoiceBar(const Document& doc, AliasTable* ids, u32 trackIndex, u32 voiceId, u32 bar, bool withIds,
                   Array<char>& out);
// The events of a bar from its notes (time order, one event per start);
// carryEnd is where a note held over from the bar before ends (<= 0: none).
void writeBarNotes(const Document& doc, AliasTable* ids, const Track& track, const Array<BarNote>& notes,
                   i64 barStart, i64 barEnd, bool withIds, Array<char>& out, i64 carryEnd, bool markOwnLengths);
// One note's token; see writeBarNotes for the arguments' meaning.
void noteToken(const Document& doc, AliasTable* ids, const Track& track, Handle handle, const EntityRecord& rec,
               u32 writtenMarks, bool withIds, Array<char>& out, i64 eventLength, bool sharedOrnament, i64 tie,
               bool markOwnLength, i64 tick);
// Rest events filling `ticks`; `first` says nothing of the bar is written yet
// and is cleared. A rest off the 64th grid takes one triplet length, first
// when it starts off the grid (`startsOffGrid`), else last.
void restEvents(i64 ticks, bool* first, Array<char>& out, bool startsOffGrid = false);
// A drum hit: the lane's element key, "." and the technique word for a
// technique past the first; "?" for a lane the kit does not have.
void drumToken(const Document& doc, const Track& track, u32 lane, int technique, Array<char>& out);
// "ras(mii anapaest)"; nothing for a pattern outside 1 to 18.
void rasgueadoText(const Ornament& ornament, Array<char>& out);

// The notes the track's Smart parts play in [from, to) as bar notes, in the
// writer's order; the style of the first part found playing there (0: none),
// whose settings go to `part` when it is not null.
u8 smartBarNotes(const Document& doc, const Array<SongChord>& chords, u32 trackIndex, i64 from, i64 to,
                 Array<BarNote>& out, SmartPart* part);

// Where a note of the voice held over into the bar starting at `barStart`
// ends; 0 when none. Only the notes of the last start before the bar count.
// Looks back in growing windows, so the cost follows the distance to that
// start, not the bar's place in the song.
i64 heldOverEnd(const Document& doc, u32 voiceId, i64 barStart);
// The voice's notes in [from, to) with their records.
void barNotesOf(const Document& doc, u32 voiceId, i64 from, i64 to, Array<BarNote>& out);

}  // namespace vx
