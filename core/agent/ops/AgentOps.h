// The edit ops that change named notes ("set", "delete", "move"), add or
// prepare tracks ("add_track", "make_unique"), run a compose tool inside an
// edit ("compose") and change the song as a whole ("tempo", "meter", "key",
// "marker", "chords", "set_track", "insert_bars", "delete_bars").
//
// Each handler runs inside the op's step opened by the op engine (OpEngine.h),
// checks what it can before its first write, and answers false with one
// sentence when it refuses; the engine then rolls the step back. Notes are
// named "#41" through the song's AliasTable (AgentText.h).
#pragma once

#include "core/agent/ops/OpEngine.h"
#include "core/base/Handle.h"
#include "core/base/Types.h"

namespace vx {

struct AliasTable;
struct Document;
struct Editor;
struct JsonValue;
struct Track;

// --- Note ops ----------------------------------------------------------------------------
bool setOp(OpCall& call);
bool deleteOp(OpCall& call);
bool moveOp(OpCall& call);

// --- Track ops ---------------------------------------------------------------------------
bool addTrackOp(OpCall& call);
bool makeUniqueOp(OpCall& call);
bool composeOp(OpCall& call);
bool setTrackOp(OpCall& call);

// --- Song ops ----------------------------------------------------------------------------
bool tempoOp(OpCall& call);
bool meterOp(OpCall& call);
bool keyOp(OpCall& call);
bool markerOp(OpCall& call);
bool chordsOp(OpCall& call);
bool insertBarsOp(OpCall& call);
bool deleteBarsOp(OpCall& call);

// The note a "#41" id names; refuses with "\"41\" isn't a note's id (#41)",
// "#41 no longer exists" or "#41 was never given: ...".
bool noteOf(const Document& doc, const AliasTable& aliases, const char* id, Handle* note, char* error, u32 size);
// The mark bits of a list of mark words ("x" and "dead": a dead note); a
// missing list or one that is no array gives none; non-strings are skipped.
bool marksOf(const JsonValue* list, u32* flags, char* error, u32 size);

// Makes bars firstBar..lastBar (model indices) of a track its own: repeats
// there are cut at their pass boundaries and clips shared with other places
// are given their own copy. voice 0: every voice of the track; n: the n-th
// from 1. `madeUnique` gets the clips made unique.
bool agentMakeUniqueBars(Editor& editor, u32 trackIndex, u32 firstBar, u32 lastBar, u32 voice, u32* madeUnique,
                         char* error, u32 size);

// Adding a track for an instrument the compose tools know: true when `word`
// is one of theirs and the track was added (its id in `trackId`). `names`
// writes their instrument names separated by ", "; `noteNames` (may be null)
// only those that play notes, for double. Installed by the compose tools,
// which sit above this layer; empty until then.
struct AgentInstrumentHook {
    bool (*addTrack)(Editor& editor, const char* trackName, const char* word, u32* trackId);
    void (*names)(char* out, u32 size);
    void (*noteNames)(char* out, u32 size);
    // The playable range of the instrument a keys track plays (low, high as
    // MIDI pitches); false when the track plays none of theirs.
    bool (*range)(const Track& track, int* low, int* high);
};
void agentSetInstrumentHook(const AgentInstrumentHook& hook);
// The hook installed; both members null until the compose tools install theirs.
const AgentInstrumentHook& agentInstrumentHook();
// The pitches a track's instrument can sound, low to high: a fretted track
// from its lowest open string to its highest at the top fret (with the capo);
// a keys track its instrument's range (through the hook), else the track's
// own lowest and highest note; 0 to 127 for other kinds.
void instrumentRangeOf(const Track& track, int* low, int* high);

}  // namespace vx
