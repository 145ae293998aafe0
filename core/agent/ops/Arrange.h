// Arranging a song by its sections: the ops that repeat, copy, move and swap
// whole sections or mute tracks over them, the whole-bar copy they stand on,
// and the lookups every arrangement op shares to name sections, places,
// bars, target tracks and notes in its arguments.
//
// Sections are read afresh from the song's markers at every lookup: a marker
// opens a section that runs to the bar before the next marker (the last one
// to the song's last bar). An op names one by the marker's name ("Chorus",
// "Chorus#2", "last Chorus", "chorus 2") or by bars ("17-24"); case and the
// spelling of word breaks ("-", "_", " ") do not matter.
//
// Every op runs inside the op engine's history step (OpEngine.h): a refusal
// leaves its partial work for the engine to roll back. The bar copy writes
// through the Editor into the caller's step. One thread at a time, with the
// Editor.
#pragma once

#include "core/agent/ops/OpEngine.h"
#include "core/agent/ops/Selection.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct AliasTable;
struct Document;
struct Editor;
struct JsonValue;

// --- Sections -------------------------------------------------------------------------

// One section of the song, from its marker's bar up to the next marker's.
struct AgentSection {
    char name[48];  // the marker's name
    u32 firstBar;   // bar indices, inclusive
    u32 lastBar;
    u32 markerId;
    u8 occurrence;  // 1 for the first section of exactly this name, 2 for the second, ...
    u8 count;       // sections with exactly this name
    u8 reserved[2];
};

// The room callers give agentSections.
constexpr u32 kMaxSections = 64;

// The sections in marker order, at most `max`; gives how many. A marker whose
// section would hold no bar (another marker in the same bar after it, or a
// marker at or past the song's end) gives none.
u32 agentSections(const Document& doc, AgentSection* out, u32 max);

// A resolved section or bar range and the words the answers quote for it.
struct Span {
    u32 first;  // bar indices, inclusive
    u32 last;
    char label[64];  // "Chorus (bars 9-16)", "Chorus#2 (bars 17-24)" or "bars 17-24"
};

// The most spans the arrangement ops hold at once.
constexpr u32 kMaxSpans = 16;

// Names equal with ASCII letters folded, "-" and "_" read as spaces, leading
// and trailing spaces ignored.
bool sameName(const char* a, const char* b);
// The text begins with the lower-case `word` (ASCII letters folded) followed by
// a space.
bool startsWithWord(const char* text, const char* word);
// "Intro 1-4, Chorus#1 5-12, ..." in shown bars, or the sentence for a song
// without markers.
void listSections(const Document& doc, Array<char>& out);
// Resolves a section argument (a string, or a number taken as a bar) into at
// most `capacity` spans; gives how many were written, 0 with a sentence in
// `error` on a refusal. With `oneOnly`, a name that several sections share is
// refused unless the caller said which.
u32 sectionsNamed(const Document& doc, const JsonValue* value, bool oneOnly, Span* out, u32 capacity, char* error,
                  u32 size);
// Where a copy or move goes in: a bar index from 0 to the bar count (just past
// the last bar), from a shown bar, "end", "start", "before X" or "after X".
// `label` (96 bytes) gets "at bar 9", "at the end (bar 33)", "before Chorus
// (bars 9-16)", ...
bool placeOf(const Document& doc, const JsonValue* value, u32* bar, char label[96], char* error, u32 size);
// "bar 9" or "bars 9-16" in shown bar numbers, into 32 bytes.
void barsText(const Document& doc, u32 first, u32 last, char out[32]);

// --- Shared by the ops that copy notes ------------------------------------------------

// The bars of a select object: its "bars" when they read, else the whole song.
void selectBars(const Document& doc, const JsonValue* select, u32* first, u32* last);
// The op's "to_track": -1 when there is none, -2 when it is refused (the
// reason in `error`), else the track's index.
i32 targetTrack(const Document& doc, JsonValue* op, char* error, u32 size);
// "t3 Lead" into 64 bytes; gives `out`.
const char* trackName(const Document& doc, u32 trackIndex, char out[64]);
// Whether a copy is to share its clips: "linked" when it is a boolean, else a
// "mode" of "linked" or "copy", else `fallback`.
bool linkedOf(JsonValue* op, bool fallback);
// The notes the op's "select" names, at least one; with `makeOwn` (the notes
// are changed in place) their bars are made their tracks' own first (counted
// once in the report's structural changes and said in `text`) and each stored
// note is listed once however often it is placed. Without it every placement
// is listed, for the ops that copy what sounds.
bool pick(Editor& editor, AliasTable& aliases, JsonValue* op, bool makeOwn, Array<PickedNote>& out,
          OpsReport& report, Array<char>& text, char* error, u32 size);
// A select that names no more than tracks, bars and a voice (or none at all):
// the only kind a linked copy of whole clips can honour.
bool plainSelect(const JsonValue* select);

// --- The whole-bar copy -----------------------------------------------------------

// What a bar copy took along, and what it could not.
struct AgentCopyCounts {
    u32 clips;
    u32 autoClips;
    u32 markers;
    u32 smartParts;
    u32 changes;  // tempo, time and key changes written
    u32 failed;   // what could not be cut, copied or written back (see agentCopyBars)
};

// Copies bars firstBar..lastBar with everything in them (clips, automation
// clips, markers, tempo, time and key changes, Smart parts) so that firstBar
// lands on toBar; the song after the copied bars sounds as before. `linked`:
// the copied clips share their contents with the originals. Refuses before
// writing when the copy would overlap its source or a bar pair differs in
// length; a clip that cannot be copied stops it part-way (the caller's step
// rolls back). Every other loss is passed over and counted in
// `counts.failed`, for the callers that delete the source afterwards: a clip
// or automation clip that cannot be cut at the copied bars' edges, an
// automation clip, marker (or its cue), tempo change (or its ramp), time or
// key change or Smart part (or its settings) that cannot be copied, and the
// tempo, time and key after the copy that cannot be written back.
bool agentCopyBars(Editor& editor, u32 firstBar, u32 lastBar, u32 toBar, bool linked, AgentCopyCounts* counts,
                   char* error, u32 size);

// --- Varying the notes of one clip ------------------------------------------------

// Varies the notes of the content clip instance `clipInstanceId` plays: "sparser",
// "busier", "another_take", "simpler" or "syncopate"; `seed` picks the take and
// the offbeat pattern. `summary` says what was done; before and after are the
// content's notes a bar.
bool agentVaryNotes(Editor& editor, u32 clipInstanceId, const char* how, u32 seed, f64* notesPerBarBefore,
                    f64* notesPerBarAfter, char* summary, u32 summarySize, char* error, u32 errorSize);

// --- The ops ---------------------------------------------------------------------------

// Whether the op is one of the arrangement ops (repeat_section, copy_section,
// move_section, swap_sections, mute, copy_bars, transpose, double, transform,
// revoice).
bool agentIsArrangeOp(const char* name);
// Carries an arrangement op out inside the caller's history step: report words
// (each beginning " · ") go to `text`, structural changes to the report; false
// with one sentence in `error` when it refuses.
bool agentArrangeOp(Editor& editor, AliasTable& aliases, JsonValue* op, OpsReport& report, Array<char>& text,
                    char* error, u32 size);
// The op engine's handler for the arrangement ops.
bool arrangeOp(OpCall& call);

}  // namespace vx
