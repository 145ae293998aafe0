// Smart edit operations: giving a track a Smart part, adding a track made for
// a Smart role, changing, removing and writing Smart parts out as real notes,
// and copying a song with every Smart part turned into notes.
//
// Each change is one labelled undo step of the song's History (History.h),
// nested inside a caller's step when one is open. Every operation answers an
// EditResult (Editor.h): kEditDone, or kEditBadArgument for a bad argument or
// a missing row, refused before any step opens and changing nothing; a result
// of another edit operation called on the way is passed on unchanged, and what
// was done before it stays in the step (one undo takes it all back).
//
// One thread at a time, together with the Document.
#pragma once

#include "core/base/Types.h"
#include "core/model/Rows.h"
#include "core/smart/SmartPart.h"

namespace vx {

struct Document;
struct Editor;
enum EditResult : u32;

// Roles of addSmartTrack.
enum : u8 { kSmartRoleDrums = 0, kSmartRoleBass = 1, kSmartRoleGuitar = 2, kSmartRoleKeys = 3 };

// "Smart Track": the track's whole-song part plays `style` (a changed part
// keeps its id, seed, dials, intro and ending and loses its drone flag; a new
// one gets the defaults), and a drum track gets the lanes the style needs.
// "No Smart Track" with style 0 removes the part. Nothing, and no step, when
// the part already plays the style (or there is none and style is 0).
// kEditBadArgument for a missing track, a track that is not fretted, drums or
// keys, a style above 31, or a player style (26 to 31) on drums.
EditResult setSmartTrack(Editor& editor, u32 trackId, u8 style);

// "Add Smart Track": a track for a role (kSmartRole...) set up for the style,
// with its whole-song part and, for a fretted bass, the style's bass tone.
// `outTrackId` (may be null) is set to 0 first, then to the new track's id
// when every call on the way succeeded. kEditBadArgument for a style outside
// 1 to 31, a role above 3 or a player style on drums.
EditResult addSmartTrack(Editor& editor, u8 role, u8 style, u32* outTrackId);

// The bass tone of a style on a plain fretted bass (no SoundFont or synth
// sound, lowest open string at most 35, nothing in its sound graph but source
// and output): a round or dub patch preset, or the "Bass Drive" amp. kEditDone
// and nothing when that does not apply; kEditBadArgument for a missing track.
EditResult applySmartBassTone(Editor& editor, u32 trackId, u8 style);

// "Smart Clip": a clip part of `style` over [start, end) with the defaults,
// after the style's drum lanes. `outPartId` (may be null) is set to 0 first,
// then to the new part. kEditBadArgument for a style outside 1 to 31, a player
// style on drums, or a row the song refuses (a missing track or one that is
// not fretted, drums or keys; not 0 <= start < end <= 2^40).
EditResult addSmartClip(Editor& editor, u32 trackId, i64 start, i64 end, u8 style, u32* outPartId);

// "Change Smart Part": the settings of the part `row.id`, adding the new
// style's drum lanes when the style changes. Nothing when the row is the
// stored one byte for byte. kEditBadArgument for a missing part, another track
// or whole-song flag, a player style on drums or a row the song refuses.
EditResult setSmartPart(Editor& editor, const SmartPart& row);

// "Remove Smart Part". kEditBadArgument for a missing part.
EditResult removeSmartPart(Editor& editor, u32 partId);

// "Convert to Notes": the part's notes within [fromTick, toTick) written into
// new clips on `voiceId` (0: the track's first voice, or a new one), one clip
// for each span the part plays there; with `legato` (not on drums) a note
// nearly reaching the next onset is held to it. The part goes in the same step
// when every span it plays lies inside the range. kEditBadArgument for a
// missing part, fromTick >= toTick or a voice of another track.
EditResult convertSmartToNotes(Editor& editor, u32 partId, i64 fromTick, i64 toTick, u32 voiceId, bool legato);

// Copies `source` into `target`, a freshly initialised document, and converts
// every Smart part there (the first 256) over the whole song. False when the
// target is not empty, the copy fails or any conversion does not succeed.
bool bakeSmartParts(const Document& source, Document* target);

namespace smartimpl {

// The writing half of convertSmartToNotes, given the part's realised notes
// (in start order) and the spans it plays.
EditResult writeSmartNotes(Editor& editor, const SmartPart& part, const SmartNote* notes, u32 count,
                    const SmartRange* spans, u32 spanCount, i64 fromTick, i64 toTick, u32 voiceId, bool legato);

}  // namespace smartimpl

}  // namespace vx
