// The assistant's text vocabulary: note numbers ("#41"), track labels ("t2"),
// bar numbers as the person sees them, bar ranges ("13-20") and the notes of a
// voice in time order.
//
// Every text the assistant reads or writes names notes, tracks and bars through
// these helpers, so that a number written in one answer reads back to the same
// thing in the next call. Text buffers are Array<char> with textAdd/textAddf
// (core/base/Text.h); JSON strings and values go through jsonQuote and
// jsonValueText (core/io/Json.h).
//
// Lookups read the Document and answer 0, 0xFFFFFFFF, false or "" when they
// find nothing; the caller words the refusal. One thread at a time, except
// agentBarsArg, whose small ring of result buffers is process-wide and
// unguarded (see there).
#pragma once

#include "core/base/Array.h"
#include "core/base/Handle.h"
#include "core/base/HandleMap.h"
#include "core/base/Types.h"

namespace vx {

struct Document;
struct JsonValue;

// The numbers the assistant gives notes: the note at position i has number
// i + 1, written "#<n>". Numbers are handed out in order of first naming and
// never change or get reused while the table lives, so a deleted note keeps its
// number and lookup then gives a handle that no longer names a live note
// (callers check). The table owns its array and its index on the allocator
// given to init.
struct AliasTable {
    Array<Handle> handles;
    // handle -> number for handles [0, indexed): one write may name tens of
    // thousands of notes, so a number is found without walking `handles`. An
    // owner that empties `handles` directly only makes the index start again.
    HandleMap numbers;
    u32 indexed;

    // An empty table on `alloc` (null: defaultAllocator()).
    void init(Allocator* alloc);
    // Frees the array and the index; safe on a zeroed table.
    void destroy();

    // The number of `h`, appending it when it is new.
    u32 aliasOf(Handle h);
    // The handle numbered `n`; the null handle for 0 or a number past the count.
    Handle lookup(u32 n) const;
};

// A note as it sounds on the song's timeline: a note of a content that an
// instance repeats is listed once per repetition, each with its own tick.
struct PlacedNote {
    Handle note;
    i64 tick;          // absolute start on the song's timeline
    u32 instanceId;    // the clip instance it sounds through
    u32 contentId;     // the content that holds it
};

// "Not found" of the index lookups.
constexpr u32 kNoTrack = 0xFFFFFFFFu;
// A bar range's last bar meaning "to the end of the song".
constexpr u32 kToSongEnd = 0xFFFFFFFFu;
// The highest shown bar number accepted anywhere.
constexpr i64 kMaxShownBar = 100000;

// --- Tracks and voices ----------------------------------------------------------

// The label number N of "tN": tracks counted in table order, chords tracks
// skipped. 0 for a chords track or an index past the table.
u32 trackLabel(const Document& doc, u32 trackIndex);
// How many tracks have a label.
u32 trackLabelCount(const Document& doc);
// The track index named by a label ("t2", "T2") or, for a text that is not
// label-shaped, by its name (ASCII letters without case, chords tracks
// skipped, first match); kNoTrack when nothing matches. A text of the label
// shape ("t" and a digit) is never compared with names.
u32 trackByLabel(const Document& doc, const char* text);
// The id of the n-th voice (from 0, in voice-table order) of the track; 0 when
// there is none.
u32 trackVoice(const Document& doc, u32 trackId, u32 n);
u32 trackVoiceCount(const Document& doc, u32 trackId);
// Clears `out` and fills it with the voice's notes that start in
// [fromTick, toTick), earliest first; notes at one tick ordered by string
// (lowest string first) or pitch, then fret, velocity, length and marks.
void voiceNotes(const Document& doc, u32 voiceId, i64 fromTick, i64 toTick, Array<PlacedNote>& out);

// --- Bars --------------------------------------------------------------------------

// The bar number shown for a model bar index: index + 1, or the index itself in
// a song that opens with a pickup bar (the pickup is bar 0).
u32 shownBar(const Document& doc, u32 barIndex);
// The model index of a shown bar number; false outside the song's numbering
// (below 1, or 0 with a pickup) or above 100000.
bool modelBarOf(const Document& doc, i64 shown, u32* barIndex);
// The bars the song spans, at least 1: up to the end of its last clip or its
// last section marker.
u32 songBarCount(const Document& doc);
// The largest whole numbers a JSON number carries exactly (2^53 - 1): past
// them a client's integer may already have been rounded on its way here.
constexpr i64 kLargestExactWhole = 9007199254740991;

// Reads an integer an AI app sent for `name`: true with `*out` when `value`
// is a whole number from `lo` to `hi`. Anything else is refused, never
// rounded or wrapped: false with one sentence in `error` naming the
// parameter, what it takes and the value as it was sent ("change: an integer
// (got the string \"1\")", "checkpoint: an integer from 1 to 4294967295
// (got -1)"). A missing or null value is the caller's to default and is
// refused here like any other non-number.
bool agentWholeValue(const JsonValue* value, const char* name, i64 lo, i64 hi, i64* out, char* error, u32 size);
// The same for member `name` of `args`: missing or null leaves `*out` as it
// is and answers true.
bool agentWholeArgument(JsonValue* args, const char* name, i64 lo, i64 hi, i64* out, char* error, u32 size);
// The value as the AI app sent it, for a refusal: a number's own digits, "the
// string \"1\"", "true", "a list", "an object", "null".
void agentSentValue(const JsonValue* value, Array<char>& out);
// Member `name` of `args` as text: a string as it is, a number as its integer
// part; "" for anything else. A number is formatted into one of four
// process-wide buffers used in turn, so a result stays good only until four
// more numbers have been formatted; not reentrant.
const char* agentBarsArg(const JsonValue* args, const char* name);
// Reads a shown bar range: "13", "13-20", "13 – 20" (en dash), "13-" (to the
// end). `last` is kToSongEnd for an open range or one reaching past 99999.
// False for anything else, a range that runs backwards or a bar outside the
// song's numbering.
bool parseBarRange(const Document& doc, const char* text, u32* first, u32* last);

// --- Texts ---------------------------------------------------------------------------

// Appends `s` with every byte that does not belong to a well-formed UTF-8
// sequence written as U+FFFD, so an answer stays valid UTF-8 whatever a song
// or a request held.
void textAddUtf8(Array<char>& out, const char* s);
// The same for `length` bytes.
void textAddUtf8Bytes(Array<char>& out, const char* s, u64 length);

}  // namespace vx
