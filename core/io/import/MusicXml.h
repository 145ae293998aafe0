// MusicXML import: a part-wise MusicXML score (plain text, UTF-16 with a
// byte-order mark, or a compressed .mxl archive) becomes a new song.
//
// The reader fills the score model (ScoreModel.h) part by part; guitar and bass
// notes the score does not finger are then given strings and frets, and the
// one score builder (ScoreBuild.h) writes the song straight into the new
// document, with no history.
//
// Re-entrant: everything lives for one call on the document's allocator. Time
// and memory stay in proportion to the input's size.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Document;

// What one import reports; zero-filled before the import.
struct MusicXmlReport {
    u32 parts;          // score parts matched to a part of the score
    u32 tracks;         // the builder's counts from here ...
    u32 bars;
    u32 barsPlayed;
    u32 notesWritten;   // ... to here; 0 when the import stopped before it
    u32 notesFretted;   // unfingered guitar and bass notes given a string and fret
    u32 notesMoved;     // of those, moved by whole octaves onto the neck
    u32 notesLeftOut;   // no usable pitch, no place on the neck, or refused by the builder
    u32 chords;
    u32 slurs;
    char title[64];
    char composer[64];
};
static_assert(sizeof(MusicXmlReport) == 168, "the report is copied out whole");

enum : int {
    kMusicXmlDone = 0,
    kMusicXmlNotMusicXml = 1,  // no bytes, no XML without a '<' near the start, another root
    kMusicXmlUnreadable = 2,   // a time-wise score, or an archive without a score that extracts
    kMusicXmlDamaged = 3,      // XML that does not parse, or no bar could be read
    kMusicXmlNothing = 4,      // no note survived, or none could be written
};

// Reads `size` bytes into `document`, which must be new and empty, and copies
// the report out through `report` (may be null) whatever the result.
int importMusicXml(const void* data, u64 size, Document& document, MusicXmlReport* report);

}  // namespace vx
