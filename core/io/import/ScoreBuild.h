// Building a song from the score model: song texts, the meter, key and tempo
// maps as the bars are played, markers, tracks with their voices, clips and
// notes (effects, grace notes, chord symbols, rhythm cells), automation lanes
// for mixer changes and slurs, written straight into a new document with no
// history.
//
// Repeats and jumps are expanded: a passage played more than once becomes one
// clip content placed once for every time it sounds. Nothing in the score
// stops the build; what the song model refuses is left out and counted.
#pragma once

#include "core/io/import/ScoreModel.h"

namespace vx {

struct Document;

struct GuitarProReport {
    u32 version;        // the source format; set by the import entry
    u32 tracks;
    u32 bars;           // as written
    u32 playedBars;
    u32 notesWritten;   // tie continuations included
    u32 notesRead;
    u32 graces;
    u32 whammies;
    u32 notesRefused;
    u32 tremolos;
    u32 trills;
    u32 strums;
    u32 staccatos;
    u32 picks;
    u32 markers;
    u32 chords;
    u32 continuations;
    u32 rhythmCells;
    u32 rasgueados;
    u32 slurs;
    u32 directionBars;
    char title[64];
    char artist[64];
};

enum : int {
    kScoreBuilt = 0,      // at least one note written
    kScoreDamaged = 3,    // working memory ran out; the document holds what was written
    kScoreNoNotes = 4,    // no note could be written
};

// Builds `song` into the new, empty `document`; `report` must not be null. The
// song's notes are in non-decreasing bar order. The document is not cleaned
// up on a result other than 0: the caller destroys it.
int buildGuitarProDocument(const GpSong& song, Document& document, GuitarProReport* report);

}  // namespace vx
