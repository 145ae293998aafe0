// Track edits: making and deleting tracks, their settings, voices, keys notes
// and drum lanes.
//
// Each edit opens its own labelled step (History.h), so it is one undo step, or
// part of a caller's step when one is open. Each checks its arguments before its
// first write and answers an EditResult (Editor.h); "no such track" is
// kEditBadArgument. The settings edits open their step before the document's
// track rule is asked (writeTrack), so a row the rule refuses leaves an empty
// step, which the history drops.
//
// Drum lanes: a drum note's string is its lane and its fret the technique of
// the lane's element, so a change of lanes moves every note of the track
// (relane). One thread at a time, together with the Document.
#pragma once

#include "core/base/Handle.h"
#include "core/base/Types.h"
#include "core/model/Drums.h"
#include "core/model/Rows.h"
#include "core/model/Tuning.h"

namespace vx {

struct Editor;
enum EditResult : u32;  // core/edit/Editor.h
struct L10nSlot;

// --- New tracks: each gets one voice ------------------------------------------------
// `outId` (may be null) is set to 0 first, then to the new track's id.

// "Add Track": a fretted track of the tuning preset (0 to 12), at volume 90 for
// the bass tunings and 100 otherwise.
EditResult addTrack(Editor& editor, const char* name, TuningPreset preset, u32* outId);
// "Add Drum Track": the kit's lanes (kit 0 or 1).
EditResult addDrumTrack(Editor& editor, const char* name, DrumKitId kit, u32* outId);
// "Add Keys Track": program and range 0 to 127 each.
EditResult addKeysTrack(Editor& editor, const char* name, u8 program, u8 low, u8 high, u32* outId);

// --- Settings ----------------------------------------------------------------------------

// Writes a changed track row through the History: kEditRejected when the
// document's track rule refuses it.
EditResult writeTrack(Editor& editor, const Track& track);

// "Rename Track": cut to 47 bytes without splitting a character.
EditResult renameTrack(Editor& editor, u32 trackId, const char* name);
// "Change Instrument".
EditResult setTrackProgram(Editor& editor, u32 trackId, u8 program);
// "Change Sound": the SoundFont instrument on, or off (neither it nor the synth).
EditResult setTrackSoundFont(Editor& editor, u32 trackId, bool on);
// "Play the Synth" switching the synth on (and the SoundFont off), "Change
// Sound" switching it off. kEditBadArgument on a drum track.
EditResult setTrackSynth(Editor& editor, u32 trackId, bool on);
// "Track Volume", 0 to 127.
EditResult setTrackVolume(Editor& editor, u32 trackId, int volume);
// "Track Pan", -64 to 63.
EditResult setTrackPan(Editor& editor, u32 trackId, int pan);
// "Change Capo", 0 to 24. kEditRejected for another capo, one under which a
// note of the track would not sound, or a capo on a track without frets (any
// kind but strings); refused before the step opens.
EditResult setTrackCapo(Editor& editor, u32 trackId, int capo);
// "Hands": the voices (bits 0 to 3) a keys track's left hand plays.
EditResult setKeysHands(Editor& editor, u32 trackId, u8 leftHand);
// "Add Voice". `outId` (may be null) is set to 0 first, then to the voice.
EditResult addVoice(Editor& editor, u32 trackId, u32* outId);

// --- Keys notes ------------------------------------------------------------------------

// Widens a keys track's shown range to hold `pitch`, writing the row into the
// caller's step; nothing when the track is missing or already holds it.
EditResult widenFor(Editor& editor, u32 trackId, u8 pitch);
// "Add Note": a note of a keys track's content, widening the track's range to
// its pitch in the same step. `out` (may be null) is set to null first, then to
// the note. kEditBadArgument for a missing content or track, another kind of
// track, a velocity not 1 to 127, a pitch above 127, a length below 1 or a
// negative start.
EditResult addKeyNote(Editor& editor, u32 contentId, i64 start, i64 length, u8 pitch, u8 velocity, Handle* out);
// "Change Pitch" of a note without a string; its grace notes follow and the
// range widens. kEditBadArgument for a pitch outside 0 to 127 or a dead handle;
// kEditNoEntity for anything but a note without a string in an existing content.
EditResult setNotePitch(Editor& editor, Handle h, int pitch);

// --- Drum lanes ----------------------------------------------------------------------------

// "Add Lane": a lane for drum element `element` at `position` (a negative or
// too large position appends); the notes and automation lanes of the lanes
// after it move up one. kEditBadArgument for a missing or non-drum track or an
// unknown element; kEditRejected when the track has 16 lanes or a lane of that
// element already.
EditResult addDrumLane(Editor& editor, u32 trackId, u32 element, int position);
// Gives the drum track `row.id` the lanes of `row`. `map[old lane]` is the new
// index of each old lane, negative for a lane that goes: its notes and grace
// notes are deleted, its drum-lane automation lanes dropped. The others move
// to their new lane, keeping their technique where the new lane's element has
// it (else technique 0). One step under `label`.
// kEditBadArgument for a missing or non-drum track, a row of 0 or more than 16
// lanes, an unknown or repeated element, or a lane the map sends past the new
// row's lanes. kEditRejected when the document's track rule refuses the row
// once the notes have moved: the step is then cancelled, so the song is as it
// was; like any cancel, that takes back a caller's enclosing step too and
// leaves no step open.
EditResult relane(Editor& editor, const Track& row, const int map[kDrumLaneCount], L10nSlot& label);

// --- Deleting ------------------------------------------------------------------------------

// "Delete Track": the track and everything that hangs on it: automation lanes,
// sends, Smart parts, clefs, layer entries, its sound graph, clips with their
// takes, notes, chord symbols, rhythm cells, slurs and read bars, voices and
// contents.
EditResult deleteTrack(Editor& editor, u32 trackId);

}  // namespace vx
