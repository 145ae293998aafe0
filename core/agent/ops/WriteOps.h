// The ops that write bars of a track: "write" (bar notation), "drums" (a drum
// pattern grid), "strum", "riff" and "comp" (grids over the song's chords),
// and the two line ops "pedal" and "lyrics"; with the bar-level helpers they
// and other ops share, and the mending of a refused text.
//
// A write op reads its whole text first, then makes the bars writable
// (placing clips, making linked copies and repeats their own, moving Smart
// parts out of the way or writing them out) and writes the notes, their marks,
// the pedal and the lyrics, all inside the op's History step opened by the op
// engine (OpEngine.h); a refusal leaves the engine to roll the step back.
//
// A refused text with an obvious mechanical fix (a grid cell of the wrong
// number of steps, a mark written with a common synonym, pedal steps out of
// order, a lift with nothing pressed, an unknown chord option) gets the whole
// corrected op offered at the end of its message: " Send instead: `{...}`".
// Nothing is written for an offer. One thread at a time, with the Document.
#pragma once

#include "core/agent/ops/OpEngine.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct ClipInstance;
struct Document;
struct Editor;
struct JsonValue;
struct SongChord;
struct TextEvent;
struct TextExtras;

// Limits of one write op.
constexpr u32 kMaxWriteBars = 256;
constexpr u32 kMaxSmartPartsListed = 16;

// --- The ops -----------------------------------------------------------------------

// "write", "drums", "strum", "riff", "comp".
bool writeFamilyOp(OpCall& call);
// "pedal", "lyrics".
bool lineOp(OpCall& call);

// --- Bar-level helpers -----------------------------------------------------------

// The first clip instance of the voice (in table order) whose span holds the
// tick; null when none.
const ClipInstance* placementAt(const Document& doc, u32 voiceId, i64 tick);
// Whether a write may go into model bar `bar` of the voice through `instance`
// (placementAt of the bar's start; null passes, a clip will be placed). A
// linked copy or a repeat pass is refused with the make_unique op to send
// first; `barsText` is the op's "bars" member for that advice.
bool editableAt(const Document& doc, u32 voiceId, u32 bar, const char* barsText, const ClipInstance* instance,
                char* error, u32 size);
// The Smart parts of the track that play in [from, to): at most 16 ids, and
// the stretch they cover there in `start` and `end` (to and from when none).
// Gives the count.
u32 smartPartsIn(const Document& doc, const Array<SongChord>& chords, u32 trackId, i64 from, i64 to,
                 u32 ids[kMaxSmartPartsListed], i64* start, i64* end);
// Cuts the track's stretch Smart parts (at most 64) out of [fromTick, toTick):
// shortened, split in two around it, or removed. False when an edit refused.
bool agentCutSmartClips(Editor& editor, u32 trackId, i64 fromTick, i64 toTick);

// Turns the lines of a pedal or lyrics op into bar-notation lines: a line
// "13 | down@1 up@4 |" becomes "13 pedal | down@1 up@4 |" (or "13 v2 lyrics2
// | ... |" for verse 2 of voice 2). Lines without "|" and lines that already
// name their kind pass unchanged; every line ends with a line feed.
void kindLines(const char* text, bool pedal, u32 voice, u32 verse, Array<char>& out);

// Reads a drum pattern ("13 kick | o... ..o. |") for the track into events of
// one note each; bars must lie in [firstBar, lastBar]. Pieces the kit lacks
// are planned as lanes to add in `extras`.
bool drumPatternEvents(const Document& doc, u32 trackIndex, const char* pattern, u32 firstBar, u32 lastBar,
                       Array<TextEvent>& events, TextExtras& extras, char* error, u32 size);

// --- Mending refused texts ---------------------------------------------------------

// Appends " Send instead: `{op}`" to `message` when the refusal has a
// mechanical fix whose text reads and the offer fits in `size`.
void mendRefusal(const Document& doc, u32 trackIndex, JsonValue* op, u32 voice, u32 firstBar, u32 lastBar,
                 char* message, u32 size);
// Reads `text` as `op` would read its text, writing nothing; on failure the
// reader's message goes to `error` when one is given.
bool opReads(const Document& doc, u32 trackIndex, JsonValue* op, u32 voice, const char* text, u32 firstBar,
             u32 lastBar, char* error, u32 size);
// A copy of `text` with every whole-word `word` replaced; true when any was.
bool replaceWord(const char* text, const char* word, const char* replacement, Array<char>& out);

}  // namespace vx
