// The rules of entity records: which records make a note, a chord symbol or an
// automation point, and how a note's string and fret give its MIDI pitch.
//
// The one validity rule is Document::isRecordValid (declared in Document.h with
// the pitch rules trackForContent, pitchFor, soundingPitch and gracePitch, and
// defined in EntityRules.cpp). Storing an invalid record is fatal in
// Document::writeEntity, so every editor and loader asks first; a refusal
// comes with a short English reason when asked for ("a note lasts at least a
// tick"), a constant text in lower case without a full stop, as the row rules
// give theirs (RowRules.h).
//
// The helpers below read single records or components; they neither allocate
// nor fail.
#pragma once

#include "core/base/Types.h"
#include "core/model/EntityRecord.h"

namespace vx {

// The string a note without StringFret sorts under: after every real string.
constexpr u32 kNoString = 255;

// Equal counts and equal first `count` points; bytes past the count are ignored.
bool sameBend(const Bend& a, const Bend& b);

// Verse 0 is the Lyric (when bit 12 is set), verses 1 to 4 the non-empty
// verses of Verses (when bit 16 is set); null otherwise. `hyphen` (may be null)
// is set to false first and then gets the flag of the text found.
const char* verseText(const EntityRecord& record, u32 verse, bool* hyphen);

// 8, 16, 32 or 64 notes per whole note: the rates of tremolos and trills.
bool isOrnamentRate(u32 rate);

// Semitones above the open string at which the natural harmonic of `fret`
// sounds; 0 for a fret without one.
u32 harmonicInterval(u32 fret);
// The fret whose natural harmonic sounds `interval` semitones above the open
// string (the lowest such fret); 0 when none does.
u32 harmonicFretForInterval(u32 interval);

}  // namespace vx
