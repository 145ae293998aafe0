// Copying picked notes to other bars or tracks, and moving their pitches: the
// engine under copy_bars and transpose.
//
// A note in a linked or repeating clip sounds at several places; the copy
// follows every placement inside the source window, so the destination holds
// what a listener heard there. Destination clips are made the track's own
// first (a paste into a shared clip would change the other places too), gaps
// get empty clips, and the notes go in through the clipboard one pass of one
// clip at a time, which maps them onto the destination's strings, lanes and
// range. Everything runs inside the op engine's history step; a refusal
// leaves partial work for the engine to roll back. One thread at a time.
#pragma once

#include "core/agent/ops/OpEngine.h"
#include "core/agent/ops/Selection.h"
#include "core/base/Array.h"
#include "core/base/Handle.h"
#include "core/base/Types.h"
#include "core/edit/Transpose.h"

namespace vx {

struct ClipInstance;
struct Document;
struct Editor;
struct JsonValue;
struct Track;

// One placement of a picked note inside a time window.
struct Occurrence {
    Handle note;
    i64 tick;        // where this placement sounds
    u32 track;       // track index
    u32 voice;       // voice number within the track, from 0
    u32 instance;    // the clip instance placing it
    u32 reserved;
    i64 passOffset;  // tick minus the note's start inside its content: one pass of one clip shares it
};

// Every placement of the picked notes that starts in [from, to), track by
// track (in pick order), voice by voice, in time order. Clears `out`.
void occurrences(const Document& doc, const Array<PickedNote>& picked, i64 from, i64 to, Array<Occurrence>& out);

// Where copies of pitched notes sound: `interval` semitones from their
// notes; with `fold`, a copy the interval takes out of [low, high] (a span an
// octave wide at least) is moved by octaves into it and counted in `folded`.
struct CopyPitch {
    int interval;
    bool fold;
    int low, high;
    u32 folded;
};

// Copies the occurrences `shift` ticks later onto `destTrack` (-1: each onto
// its own track); with `replace` the destination's other notes in the bars
// the copy covers are deleted first. With `pitch` (may be null) the copies are
// placed at their moved pitches, so each finds its string where it will sound.
// New note handles are appended to `newNotes`; notes the destination cannot
// take are counted in `noPlace`.
bool copyOccurrences(Editor& editor, const Array<Occurrence>& occ, i32 destTrack, i64 shift, bool replace,
                     CopyPitch* pitch, Array<Handle>& newNotes, u32* noPlace, char* error, u32 size);

// The placements of the given notes (the first of each), sorted by tick.
// Clears `out`.
void placedOf(const Document& doc, const Handle* notes, u32 count, Array<PickedNote>& out);

// A clip of one voice: where it plays, and its place in the instance table.
struct VoiceClip {
    i64 start;
    i64 end;
    u32 index;
};
// The voice's clips sorted by start. Clears `out`.
void voiceClips(const Document& doc, u32 voiceId, Array<VoiceClip>& out);

// What the paste callback looks at: a voice of the destination, and
// optionally its clips from voiceClips (null: the table is searched).
struct PasteVoice {
    const Document* doc;
    u32 voiceId;
    const Array<VoiceClip>* clips;
    CopyPitch* pitch;  // null: copies keep their pitches
};
// The clip instance of the voice in `user` (a PasteVoice) covering `tick`.
const ClipInstance* clipAtForPaste(void* user, u32 trackIndex, i64 tick);

// The track index of a voice; kNoTrack-like 0xFFFFFFFF when it has none.
u32 trackIndexOfVoice(const Document& doc, u32 voiceId);

// --- Pitches -----------------------------------------------------------------------

// The key in force at a bar: its tonic pitch class and whether it is minor;
// C major where no key signature is set.
void keyAtBar(const Document& doc, u32 bar, int* tonic, bool* minor);
// The pitch moved by whole scale steps of the key, keeping a chromatic note's
// offset from the degree below it.
int diatonicMove(int pitch, int tonic, bool minor, int steps);
// Moves each note by its own interval. With `fold`, notes that would leave a
// pitched track's range (12 semitones or more wide) are moved by octaves into
// it and counted in `folded` (may be null); the intervals are adjusted.
bool shiftNotes(Editor& editor, const Handle* notes, int* intervals, u32 count, TransposeFrets frets, bool fold,
                u32* folded, TransposeReport* report, char* error, u32 size);
// " · 3 notes, 1 re-fretted, ..." for a report.
void transposeWords(Array<char>& text, const TransposeReport& report);

// The pitches a track plays, lowest and highest.
void trackPitchSpan(const Track& track, int* low, int* high);

// The op handlers.
bool copyBarsOp(OpCall& call);
bool transposeOp(OpCall& call);
bool doubleOp(OpCall& call);
bool transformOp(OpCall& call);
// The semitones of a double's "interval" (12 when missing); false for one that doesn't read.
bool intervalOf(const JsonValue* value, int* semitones);

}  // namespace vx
