// Standard MIDI file import: a file of format 0 or 1 held in memory becomes a
// new song, one track for each source track and channel that plays notes.
//
// The reading pairs note-ons with note-offs, gathers controllers, programs,
// tempo, meter, key, markers and lyrics; the building writes tracks, clips,
// notes, automation lanes and the maps straight into the new document, with
// no history: an import is never an undo step.
//
// Not re-entrant: the open-note tables of the reading are process-wide, so one
// import runs at a time in the process. Time and memory stay in proportion to
// the file's size.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Document;

// Tracks one import makes at most; the parts past them are left out and
// counted.
constexpr u32 kMidiMaxTracks = 256;

// What the building wrote; filled only when the reading succeeded.
struct MidiImportReport {
    u32 tracks;           // tracks made
    u32 notesWritten;
    u32 notesMoved;       // moved by whole octaves onto a fretted track's neck
    u32 notesRefused;     // those of tracks left out among them
    u32 automationPoints;
    u32 tracksLeftOut;    // parts with notes past the most tracks an import makes
};

enum : int {
    kMidiDone = 0,         // at least one note written
    kMidiNotMidi = 1,      // fewer than 14 bytes, or no "MThd"
    kMidiUnsupported = 2,  // format above 1, SMPTE time or a division of 0
    kMidiDamaged = 3,      // cut short or broken; also memory running out
    kMidiNothing = 4,      // no note read, or none could be written
};

// Reads `size` bytes into `document`, which must be new and empty. The document
// changes only when the reading found at least one note; `report` (may be null)
// is written only then.
int importMidi(const void* data, u64 size, Document& document, MidiImportReport* report);

}  // namespace vx
