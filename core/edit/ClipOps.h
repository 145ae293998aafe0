// Clip, marker, tempo, meter and key-signature edits.
//
// A clip is a ClipContent (the notes, chord symbols, rhythm cells, slurs and
// read bars it holds) placed on a voice by one or more ClipInstances, each
// repeating the content over its span; instances that share a content are
// linked, so an edit of the content is heard in all of them. The song-wide rows
// edited here are the section markers, the tempo changes (kept in the
// document's TempoMap), the meter changes (its MeterMap) and the key
// signatures.
//
// Every operation returns an EditResult (Editor.h), checks everything before
// its first write and opens its own labelled undo step; inside a caller's step
// it only nests and the caller's label stands. The helpers at the end open no
// step of their own: they write into the caller's. One thread at a time,
// together with the Document.
#pragma once

#include "core/base/Handle.h"
#include "core/base/Types.h"
#include "core/edit/Editor.h"

namespace vx {

// The longest clip content, in ticks: what the song file keeps.
constexpr i64 kMaxClipLength = i64(1) << 40;
// The highest bar a key signature may be set at.
constexpr u32 kMaxKeyBar = 100000;
// The tempo range a person may set, in beats per minute.
constexpr f64 kMinEditBpm = 10;
constexpr f64 kMaxEditBpm = 999;

// How many instances (the given one included) play the content of instance
// `instanceId`; 0 when it does not exist.
u32 linkedInstanceCount(const Document& doc, u32 instanceId);

// The count above for any list of instances that name a content: note clips
// and automation clips link the same way. `inst` may be null (0).
template <class Instance, class List>
u32 countLinked(const Instance* inst, const List& instances) {
    if (!inst) return 0;
    u32 n = 0;
    for (const Instance& other : instances)
        if (other.contentId == inst->contentId) ++n;
    return n;
}

// --- Clips -------------------------------------------------------------------------

// "Add Clip": an empty content of `length` ticks on the voice's track and one
// pass of it at `start`. `outId` (may be null) is set to 0 first, then to the
// new instance. kEditBadArgument for a length below 1 or above kMaxClipLength,
// a negative start or a missing voice.
EditResult addClip(Editor& editor, u32 voiceId, i64 start, i64 length, u32* outId);
// "Move Clip": a new start and, unless `voiceId` is 0, another voice of the
// same track. kEditBadArgument for a missing instance, a negative start or a
// voice that is missing or on another track.
EditResult moveClip(Editor& editor, u32 instanceId, i64 start, u32 voiceId);
// "Rename Clip": the name without its leading and trailing spaces, cut to 31
// bytes at a character boundary; null clears it. An unchanged name writes
// nothing. kEditBadArgument for a missing content.
EditResult renameClip(Editor& editor, u32 contentId, const char* name);
// "Resize Clip": the length of the instance's content, so every linked instance
// follows. kEditBadArgument for a missing instance or a length outside 1 to
// kMaxClipLength; kEditRejected when the clip's fades would not fit the length.
EditResult resizeClip(Editor& editor, u32 instanceId, i64 length);
// "Repeat Clip": how long the instance plays its content; a span equal to the
// content's length is stored as 0 (one pass). kEditBadArgument for a missing
// instance or a negative span.
EditResult setClipSpan(Editor& editor, u32 instanceId, i64 span);
// Makes a note clip's content exactly as long as the instance plays it: a
// content repeated over a longer span has its later passes written out as
// notes and chord symbols of their own; a longer content loses what starts
// past the span. A change to one pass then stays in that pass. The content
// must be this instance's alone (linked copies would change with it).
// kEditBadArgument for a missing instance, an audio clip or a shared content;
// kEditRejected when the span is past kMaxClipLength or the fades don't fit.
EditResult fitContentToSpan(Editor& editor, u32 instanceId);
// "Mute Clip" or "Unmute Clip". An unchanged flag writes nothing.
EditResult setClipMuted(Editor& editor, u32 instanceId, bool muted);
// "Trim Clip": moves the start of the clip to `newStart` while what remains
// keeps sounding at the same time: the content loses (or, moving left, gains)
// the ticks in between, everything in it moves by the difference, and every
// instance of the content moves with it. Notes, chord symbols and rhythm cells
// that fall before the content's start go. An audio clip's recording offset
// moves by the seconds trimmed. kEditBadArgument for a missing instance, a
// negative start, a trim by the content's length or more, a linked instance
// that would start before tick 0 or an audio clip extended before the start of
// its recording; kEditRejected when the fades would no longer fit.
EditResult trimClipStart(Editor& editor, u32 instanceId, i64 newStart);
// "Duplicate Clip (Linked)": another instance of the same content at `start`;
// "Duplicate Clip": an instance of a copy of the content (copyNotes). Voice,
// flags and span are the original's. `outId` (may be null) is set to 0 first,
// then to the new instance. kEditBadArgument for a missing instance or a
// negative start.
EditResult duplicateClip(Editor& editor, u32 instanceId, i64 start, bool linked, u32* outId);
// "Make Clip Unique": the instance moves onto a copy of its content. Nothing
// is written when no other instance shares the content.
EditResult makeClipUnique(Editor& editor, u32 instanceId);
// "Delete Clip": the instance and its takes; its content and everything in it
// go with its last instance, unless a take of another clip still plays it.
EditResult deleteClip(Editor& editor, u32 instanceId);

// --- Markers -----------------------------------------------------------------------

// "Add Marker" at a free tick; a null or empty name gives "Marker". `outId` (may
// be null) is set to 0 first, then to the new marker. kEditRejected for a
// colour above 0xFFFFFF, a negative tick or a tick that already has a marker.
EditResult addMarker(Editor& editor, i64 tick, const char* name, u32 color, u32* outId);
// "Move Marker". kEditBadArgument for a missing marker; kEditRejected for a
// negative tick or one taken by another marker.
EditResult moveMarker(Editor& editor, u32 markerId, i64 tick);
// "Rename Marker". kEditBadArgument for a null or empty name or a missing marker.
EditResult renameMarker(Editor& editor, u32 markerId, const char* name);
// "Set Cue", or "Remove Cue" when the cue is empty once its surrounding spaces
// are gone. An unchanged cue writes nothing.
EditResult setMarkerCue(Editor& editor, u32 markerId, const char* cue);
// "Marker Colour". kEditRejected for a colour above 0xFFFFFF.
EditResult setMarkerColor(Editor& editor, u32 markerId, u32 color);
// "Delete Marker".
EditResult deleteMarker(Editor& editor, u32 markerId);

// --- Tempo, meter and key ----------------------------------------------------------

// "Change Tempo": the bpm of the change at `tick`, made with its ramp off when
// there is none. kEditBadArgument for a bpm outside 10 to 999 or a tick outside
// 0 to 2^32 - 1.
EditResult setTempo(Editor& editor, i64 tick, f64 bpm);
// "Ramp Tempo" or "Hold Tempo": whether the tempo moves linearly from the
// change at `tick` to the next one. kEditBadArgument when no change sits there.
EditResult setTempoRamp(Editor& editor, i64 tick, bool ramp);
// "Remove Tempo Change". kEditBadArgument for tick 0 (the song's first tempo
// stays) or a tick without a change.
EditResult removeTempo(Editor& editor, i64 tick);
// "Change Time Signature" from `bar` on; bar 0 keeps the song's pickup flag.
// kEditBadArgument for a meter the meter map refuses.
EditResult setMeter(Editor& editor, u32 bar, u32 numerator, u32 denominator);
// "Key Signature" from `bar` on. kEditBadArgument for a bar above kMaxKeyBar or
// fifths outside -7 to 7. The key already in place writes nothing.
EditResult setKeySignature(Editor& editor, u32 bar, int fifths, bool minor);

// --- Helpers: no step of their own ---------------------------------------------------

// Copies everything that lives in content `fromId` into content `toId`: notes
// and chord symbols as new entities, the slurs between the copied notes, the
// rhythm cells and the read bars. What the song's rules refuse in the target
// is left out.
void copyNotes(Editor& editor, u32 fromId, u32 toId);
// Copies every rhythm cell of `fromId` into `toId`, moved by `shift` ticks,
// leaving out the cells that would not fit there.
void copyRhythmCells(Editor& editor, u32 fromId, u32 toId, i64 shift);
// Copies every slur of `fromId` into `toId` with its ends replaced by the new
// handle at the same place in `newNotes` as the old end in `oldNotes`; a slur
// whose ends are not both listed is left out.
void copySlurs(Editor& editor, u32 fromId, u32 toId, const Handle* oldNotes, const Handle* newNotes, u32 count);
// Deletes the takes of instance `instanceId` and the contents only they used.
void dropTakes(Editor& editor, u32 instanceId);
// Deletes a content with its notes, chord symbols, slurs, rhythm cells and read
// bars, and the further contents only its read bars reached. Read bars of other
// contents that reached this one lose that link.
void dropClipContent(Editor& editor, u32 contentId);

}  // namespace vx
