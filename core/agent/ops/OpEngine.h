// The edit-op engine: applies a list of the assistant's edit ops to a song.
//
// An op is a JSON object {"op": name, its fields}; a list is a JSON array of
// them. Each op runs as one undoable History step labelled "Assistant op": its
// fields are checked against the op's schema (OpSchemas.h), then the op's
// handler carries it out. A refused op is rolled back, so it leaves no trace in
// the song or the history; the next op runs on the song as it was. Each op
// gets one report line ("op 1 (tempo): ok · ..." or "op 2 (nope): refused ·
// reason") and is counted in the OpsReport.
//
// The engine keeps no state between calls apart from the compose hook, a
// process-wide pointer installed once before any op runs. One thread at a
// time, together with the Editor.
#pragma once

#include "core/base/Array.h"
#include "core/base/Handle.h"
#include "core/base/Types.h"

namespace vx {

struct AliasTable;
struct Document;
struct Editor;
struct JsonValue;

// What applying an op list did.
struct OpsReport {
    u32 applied;           // ops applied
    u32 refused;           // ops refused
    u32 structural;        // ops that changed the song's structure (tracks, lanes, bars, unlinked clips)
    Array<Handle> named;   // the notes the ops gave numbers to
    Array<u32> appliedOps; // positions (from 0) of the applied ops, in order

    // Zero counts and empty lists on `alloc` (null: defaultAllocator()).
    void init(Allocator* alloc);
    // Frees both lists; safe on a zeroed report.
    void destroy();
};

// The room for one op's refusal, NUL included: enough for a refusal that
// lists every instrument name whole.
constexpr u32 kOpErrorBytes = 2048;

// Everything an op's handler works with.
struct OpCall {
    Editor* editor;
    AliasTable* aliases;
    JsonValue* op;
    OpsReport* report;
    Array<char>* text;  // notes after the op's report line, each beginning " · "
    char* error;        // the one-sentence reason of a refusal
    u32 size;
};

// Carries an op out inside its step; false, with the reason in call.error,
// when it refuses.
using OpHandler = bool (*)(OpCall& call);

// The most ops one edit call takes. Each op is its own history step, so a
// longer list is refused whole, before anything is applied, rather than left
// to run for minutes; a proposal's ops chained over several calls may add up
// to more.
inline constexpr u32 kMaxOpsPerCall = 400;

// Applies `ops` in order, appending one line per op to `text` ("no ops\n" for a
// missing or empty list). A refusal never stops the list.
void applyOps(Editor& editor, AliasTable& aliases, JsonValue* ops, OpsReport& report, Array<char>& text);
// One op without its history step: the object check, the field check, then
// the op's handler.
bool applyOp(Editor& editor, AliasTable& aliases, JsonValue* op, OpsReport& report, Array<char>& opText,
             char* error, u32 size);
// The field check alone: every member is a field of the op's schema, an alias
// of one, or (for the shape ops) a selection field; every required field is
// there. Passes ops without a schema, which the dispatch refuses by name.
bool agentOpFieldsKnown(JsonValue* op, char* error, u32 size);
// Every field given is of a kind its schema names (a null passes: the op reads
// it as left out); else false with "semitones takes a number". An op run with
// such a field is refused, the kind named before the op's own words.
// `field`, when given, gets the field's name (text of `op`).
bool agentOpFieldKinds(JsonValue* op, char* error, u32 size, const char** field = nullptr);

// A tool's arguments against its input schema's integer fields (type
// "integer", or only "integer" among the number types of an anyOf), in
// nested objects and lists too: each one given as a number is a whole number,
// else false with the sentence of agentWholeValue ("sections[0].energy: an
// integer (got 2.5)"). Ranges are the tool's own.
bool agentWholeFields(const char* schema, JsonValue* args, char* error, u32 size);

// A compose tool run inside an edit: the tool's name, its arguments as JSON
// text and an answer; true when carried out (the answer is then its note,
// else its refusal).
using ComposeOpFn = bool (*)(Editor& editor, const char* tool, const char* argsJson, Array<char>& answer);
// Installs the compose tools' hook; empty until they register themselves.
void agentSetComposeOp(ComposeOpFn fn);
ComposeOpFn agentComposeOp();

// Whether an op of that name is carried out by this build, and whether it is
// one of the shape ops that also take selection fields at the top level.
bool agentOpIsLive(const char* name);
bool agentIsShapeOp(const char* name);

// --- Helpers for the ops' messages and members --------------------------------------

// "t1-t4", "t1" or "none yet" into 32 bytes.
void trackRange(const Document& doc, char buffer[32]);
// Member `member` of `op` as a bar: a number whose integer part is a shown bar.
// Refuses with "\"bar\": a bar's number" or "bar 0 isn't a bar".
bool barOf(const Document& doc, JsonValue* op, const char* member, u32* barIndex, char* error, u32 size);
// The op's "track" member as a track index; refuses with "no track ...".
bool opTrack(OpCall& call, u32* trackIndex);
// The op's "bars" member as model bars, an open range ending at the song's last
// bar; refuses with "\"x\" isn't a bar range ...".
bool opBars(OpCall& call, u32* first, u32* last);
// A number member: present, finite, and within [lo, hi] once its integer part
// is taken; `out` then holds that part. False leaves `out` alone.
bool opWhole(JsonValue* op, const char* member, i64 lo, i64 hi, i64* out);
// A number member's integer part, clamped to +-9e15 first (so every later
// conversion stays defined); `fallback` when missing or not a number.
i64 opInteger(JsonValue* op, const char* member, i64 fallback);
// Writes a refusal into call.error and answers false.
bool refuse(OpCall& call, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vx
