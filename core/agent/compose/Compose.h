// The compose tools' frame: one entry point for the seventeen song-writing
// tools, their table, the per-call context and the JSON answer they share.
//
// composeTool looks a tool up by its exact name, parses the arguments (outside
// bytes: any text is taken, anything but a JSON object refused), runs the tool
// with a fresh Ctx and writes one answer object: the tool's own keys, "ok",
// then "errors" and "notes" only when there are any. An editing tool runs
// inside exactly one history transaction, committed when the call is ok and
// cancelled otherwise, so a failed call leaves the song exactly as it was.
//
// Each row of the table says whether its tool is built in this version; only
// built rows are offered to an AI app (see ComposeBridge.h), and an unbuilt
// row called directly fails with an error that says so.
//
// Everything here runs on the caller's thread, one call at a time; nothing
// survives a call but the process-wide table.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Document;
struct Editor;
struct JsonValue;
struct JsonWriter;

// What the device running the tools has: `installed` answers whether a sound
// of the sound library (by its id) is installed here.
struct ComposeDevice {
    bool (*installed)(void* user, const char* soundId);
    void* user;
};

namespace compose {

struct LineMap;

constexpr u32 kErrorCount = 12;
constexpr u32 kErrorBytes = 1600;
constexpr u32 kNoteCount = 24;
constexpr u32 kNoteBytes = 600;
constexpr u32 kToolCount = 17;

// The context of one call, made zeroed for every call and freed when it ends.
struct Ctx {
    Editor* editor;
    Document* document;
    const ComposeDevice* device;
    JsonWriter* writer;  // the answer being written; tools add their keys
    const char* prefix;  // put in front of every error while set
    char errors[kErrorCount][kErrorBytes];
    u32 errorCount;
    char notes[kNoteCount][kNoteBytes];
    u32 noteCount;
    // compose_song's state; zero outside it.
    bool seedSet;
    f64 seed;
    const LineMap* lineMap;
    bool validating;
    bool loopDeferred;
    bool deferBassTones;
    u32 bassTracks[8];
    u8 bassStyles[8];
    u32 bassCount;

    // Records an error (prefix first), cut to 1599 bytes on a character
    // boundary; the 13th and later are dropped. Always makes the call fail.
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Records a note, cut to 599 bytes on a character boundary; a note equal
    // to an earlier one and the 25th and later are dropped.
    void note(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

using RunFn = bool (*)(Ctx& ctx, JsonValue* args);

struct ToolRow {
    const char* name;
    RunFn run;        // null while the tool is not built
    u8 edits;         // 1: the tool changes the song
    u8 built;         // 1: the tool runs in this version and is offered
    const char* description;
    const char* schema;  // a JSON Schema object
};
extern const ToolRow kTools[kToolCount];

// The history label of an editing tool, by its name ("Compose a Song" for any
// editing tool without one of its own).
const char* stepLabel(const char* name);

// JSON helpers for the tools.
JsonValue* member(JsonValue* value, const char* key);
bool isString(const JsonValue* value);
bool isNumber(const JsonValue* value);
// Equal ignoring the case of A-Z only; false when either is null.
bool equalsNoCase(const char* a, const char* b);

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a
// character boundary, copied into `out` (maxBytes + 1 bytes) with a NUL.
void cutCopy(char* out, const char* text, u32 maxBytes);

// Tests only: runs `run` for the row named `name` in place of its own run
// function, as if the row were built (null: back to the row). Affects
// composeTool and composeToolBuilt; the catalogue registered is unchanged.
void setRowForTest(const char* name, RunFn run);

}  // namespace compose

// Runs a tool and writes its answer into `out` (emptied first), followed by a
// NUL counted in out's count. True when the tool ran, returned true and
// recorded no error.
bool composeTool(Editor& editor, const ComposeDevice& device, const char* tool, const char* args, u64 argsLength,
                 Array<char>* out);
// Whether a tool of that name edits the song; false for unknown names and null.
bool composeToolEdits(const char* name);
// Whether a tool of that name runs in this version.
bool composeToolBuilt(const char* name);
// The JSON array of all seventeen tools with their descriptions and input
// schemas, NUL-terminated (the NUL counted); returns the text.
const char* composeToolSchemas(Array<char>* out);

}  // namespace vx
