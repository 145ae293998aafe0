/*
 * Runs the compose tools by name and answers each call in JSON. composeTool finds the tool's row
 * in kTools, parses the arguments, checks them against the row's schema and calls the row's
 * function with a fresh Ctx. The function adds its own keys to the open answer object and records
 * errors and notes in the Ctx, which are written out after it returns. For a tool that edits, the
 * call sits in one history transaction, committed on success and cancelled otherwise. The small
 * JSON and text helpers the tools share are here too, as is the list of schemas.
 */
#include "core/agent/compose/Compose.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/agent/compose/AddPart.h"
#include "core/agent/compose/Check.h"
#include "core/agent/compose/Chords.h"
#include "core/agent/compose/ComposeSong.h"
#include "core/agent/compose/Form.h"
#include "core/agent/compose/Layers.h"
#include "core/agent/compose/Measure.h"
#include "core/agent/compose/MixTemplates.h"
#include "core/agent/compose/Recipes.h"
#include "core/agent/compose/SmartTools.h"
#include "core/agent/compose/Sounds.h"
#include "core/agent/compose/Vary.h"
#include "core/agent/compose/WritePart.h"
#include "core/agent/ops/OpEngine.h"
#include "core/agent/text/AgentText.h"
#include "core/app/NoteNames.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"
#include "core/io/Json.h"
#include "core/l10n/L10n.h"
#include "core/model/Document.h"

namespace vx {

namespace compose {

namespace {

constexpr const char* kReadReferenceDescription =
    "Read a reference the person keeps with the song (read_song lists them): a MIDI, MusicXML or Guitar Pro "
    "file, or a recording (a song played; a hummed or sung voice memo). Its tempo and meter, key and mode, the "
    "harmony bar by bar (names, and degrees set_chords and compose_song take in any key), the melody's range, "
    "motion, phrases and contours, its rhythm (notes a bar, cells a beat at a time, whole bars' rhythms), the "
    "form by similarity (A A' B A), and the melody itself as kivo-text. A recording is heard first (its tune by "
    "its pitch, its beat, a played part's chords) and the answer says how sure it is: check what it heard. Then "
    "write_part's or compose_song's from_reference starts from it, moved to the song's key. Changes nothing.";

constexpr const char* kReadReferenceSchema =
    R"({"type": "object", "properties": {)"
    R"("reference": {"type": "string", "description": "r1, r2… or its file's name; default the only one"}, )"
    R"j("bars": {"type": "string", "description": "the reference's bars to read the melody and harmony in (\"1-8\"); default its first 16 (32 at most a call)"}, )j"
    R"("part": {"type": "string", "description": "the reference's track to read as the melody (t2, or its name: a bass, a counter-line); default its tune"}}})";

// read_reference reads the song file's references, which only the
// assistant's side holds; called here it explains where it lives.
bool readReferenceHere(Ctx& ctx, JsonValue*) {
    ctx.error("read_reference reads the references a song's file keeps: call it through the Assistant's tools "
              "(kivo-mcp)");
    return false;
}

// Replacement functions, indexed like kTools; null means the table's own function runs. They stay
// set for the life of the process until setRowForTest is given null.
RunFn gTestRuns[kToolCount] = {};

// The index serves both kTools and gTestRuns. Names must match exactly, case included, and a null
// or unknown name gives -1, which callers must test before indexing.
i32 rowIndex(const char* name) {
    if (!name) return -1;
    for (u32 i = 0; i < kToolCount; ++i)
        if (std::strcmp(kTools[i].name, name) == 0) return i32(i);
    return -1;
}

// The history labels of the editing tools, each a localisable text.
struct StepLabel {
    const char* tool;
    L10nSlot slot;
};
StepLabel gLabels[] = {
    {"set_form", l10nSlot("Song Form")},          {"set_chords", l10nSlot("Chords")},
    {"add_part", l10nSlot("Add Part")},           {"write_part", l10nSlot("Write Part")},
    {"vary", l10nSlot("Vary Part")},              {"set_sound", l10nSlot("Sound")},
    {"mix_template", l10nSlot("Mix")},            {"set_smart", l10nSlot("Change Smart Part")},
    {"write_out_smart", l10nSlot("Convert to Notes")}, {"set_layers", l10nSlot("Set Layers")},
};
// Used for any name gLabels doesn't hold; among the editing tools that is compose_song, so a new
// editing tool needs its own entry there to avoid this label.
L10nSlot gComposeLabel = l10nSlot("Compose a Song");

void formatInto(char* slot, u32 size, const char* prefix, const char* format, va_list args) {
    // The text is built in a buffer twice an error's size and then shortened by cutCopy, so an
    // error too long for its slot is cut by cutCopy and not by vsnprintf in the middle of a UTF-8
    // character.
    char text[kErrorBytes * 2];
    int head = prefix ? std::snprintf(text, sizeof text, "%s", prefix) : 0;
    if (head < 0) head = 0;
    // snprintf returns the length it wanted, not what it wrote. Without this limit a long prefix
    // would put the next write past the buffer and make the remaining size wrap round.
    if (u32(head) >= sizeof text) head = sizeof text - 1;
    std::vsnprintf(text + head, sizeof text - u32(head), format, args);
    cutCopy(slot, text, size - 1);
}

}  // namespace

// After the name and function come edits (1 puts the call in a history transaction) and built (0
// refuses the call unless a test function is set), then the description and the schema. An editing
// tool marked 0 would change the song outside the transaction. The array must have exactly
// kToolCount rows: a missing one would be zero-filled, and rowIndex would hand its null name to
// strcmp. The order here is also the order of the schema list.
const ToolRow kTools[kToolCount] = {
    {"set_form", setForm, 1, 1, kSetFormDescription, kSetFormSchema},
    {"set_chords", setChords, 1, 1, kSetChordsDescription, kSetChordsSchema},
    {"add_part", addPart, 1, 1, kAddPartDescription, kAddPartSchema},
    {"write_part", writePart, 1, 1, kWritePartDescription, kWritePartSchema},
    {"vary", vary, 1, 1, kVaryDescription, kVarySchema},
    {"set_sound", setSound, 1, 1, kSetSoundDescription, kSetSoundSchema},
    {"mix_template", mixTemplate, 1, 1, kMixTemplateDescription, kMixTemplateSchema},
    {"song_recipe", songRecipe, 0, 1, kSongRecipeDescription, kSongRecipeSchema},
    {"compose_song", composeSong, 1, 1, kComposeSongDescription, kComposeSongSchema},
    {"read_smart", readSmart, 0, 1, kReadSmartDescription, kReadSmartSchema},
    {"set_smart", setSmart, 1, 1, kSetSmartDescription, kSetSmartSchema},
    {"write_out_smart", writeOutSmart, 1, 1, kWriteOutSmartDescription, kWriteOutSmartSchema},
    {"measure", measure, 0, 1, kMeasureDescription, kMeasureSchema},
    {"check", check, 0, 1, kCheckDescription, kCheckSchema},
    {"read_reference", readReferenceHere, 0, 1, kReadReferenceDescription, kReadReferenceSchema},
    {"set_layers", setLayersTool, 1, 1, kSetLayersDescription, kSetLayersSchema},
    {"read_layers", readLayers, 0, 1, kReadLayersDescription, kReadLayersSchema},
};

const char* stepLabel(const char* name) {
    for (StepLabel& l : gLabels)
        if (name && std::strcmp(l.tool, name) == 0) return l.slot.get();
    return gComposeLabel.get();
}

// Accepts null and values that aren't objects, giving null for both, so the result can go straight
// to isString or isNumber, which accept null as well.
JsonValue* member(JsonValue* value, const char* key) {
    return value && value->kind == kJsonObject ? value->get(key) : nullptr;
}
bool isString(const JsonValue* value) { return value && value->kind == kJsonString; }
bool isNumber(const JsonValue* value) { return value && value->kind == kJsonNumber; }

// Folds only ASCII A to Z; other bytes, accented letters among them, must match exactly. Null
// equals nothing, not even another null.
bool equalsNoCase(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
        if (x != y) return false;
        if (!x) return true;
    }
}

// out needs maxBytes + 1 bytes: a limit of 47 goes with a 48-byte buffer. Null is copied as an
// empty string.
void cutCopy(char* out, const char* text, u32 maxBytes) {
    if (!text) text = "";
    // Looking one byte past the limit is enough to tell whether a cut is needed, without measuring
    // a very long text to its end.
    u32 length = u32(strnlen(text, u64(maxBytes) + 1));
    u32 keep = length <= maxBytes ? length : utf8Prefix(text, length, ~0u, maxBytes, nullptr);
    std::memcpy(out, text, keep);
    out[keep] = 0;
}

void Ctx::error(const char* format, ...) {
    // Errors beyond the limit are dropped, but the count stays above zero, so the call still
    // fails.
    if (errorCount >= kErrorCount) return;
    va_list args;
    va_start(args, format);
    formatInto(errors[errorCount], kErrorBytes, prefix, format, args);
    va_end(args);
    ++errorCount;
}

void Ctx::note(const char* format, ...) {
    if (noteCount >= kNoteCount) return;
    va_list args;
    va_start(args, format);
    // The note is formatted into the next free slot before it is compared. A duplicate returns
    // without raising noteCount, so its slot isn't shown and the next note overwrites it.
    formatInto(notes[noteCount], kNoteBytes, nullptr, format, args);
    va_end(args);
    for (u32 i = 0; i < noteCount; ++i)
        if (std::strcmp(notes[i], notes[noteCount]) == 0) return;
    ++noteCount;
}

void setRowForTest(const char* name, RunFn run) {
    i32 i = rowIndex(name);
    if (i >= 0) gTestRuns[i] = run;
}

}  // namespace compose

using namespace compose;

bool composeToolEdits(const char* name) {
    i32 i = rowIndex(name);
    return i >= 0 && kTools[i].edits == 1;
}

bool composeToolBuilt(const char* name) {
    i32 i = rowIndex(name);
    // A test function makes a tool count as built even when its row says 0, the same choice
    // composeTool makes.
    return i >= 0 && (kTools[i].built == 1 || gTestRuns[i]);
}

bool composeTool(Editor& editor, const ComposeDevice& device, const char* tool, const char* args, u64 argsLength,
                 Array<char>* out) {
    out->clear();
    Document& doc = *editor.document;
    Allocator* alloc = doc.alloc;
    auto* ctx = static_cast<Ctx*>(alloc->alloc(alloc->ctx, sizeof(Ctx), alignof(Ctx)));
    if (!ctx) {
        // Written by hand because neither the Ctx nor the writer exists yet.
        textAdd(*out, "{\"ok\":false,\"errors\":[\"out of memory\"]}");
        out->push(0);
        return false;
    }
    // The zeroes are the starting state: no errors, no notes and a null prefix. Fields that need a
    // value are set below, before any tool runs.
    std::memset(static_cast<void*>(ctx), 0, sizeof(Ctx));
    JsonWriter writer;
    writer.init(alloc);
    ctx->editor = &editor;
    ctx->document = &doc;
    ctx->device = &device;
    ctx->writer = &writer;
    // This object stays open while the tool runs, so the tool's keys land between "tool" and "ok".
    // Keys it wrote before failing remain in the answer.
    writer.beginObject(true);

    i32 index = rowIndex(tool);
    Arena arena;
    arena.init(alloc, 16 * 1024);
    // parsed is null both when there are no arguments and when they can't be read. The branch
    // below tells the two apart by argsLength: only text that was given and isn't an object is an
    // error.
    JsonValue* parsed = args && argsLength ? jsonParse(args, argsLength, &arena) : nullptr;
    bool ok = false;
    if (index < 0) {
        Array<char> names;
        names.init(alloc);
        for (u32 i = 0; i < kToolCount; ++i) {
            if (i) textAdd(names, ", ");
            textAdd(names, kTools[i].name);
        }
        char name[64];
        // The name comes from the caller and may have any length, so only its first 47 bytes are
        // repeated in the error.
        cutCopy(name, tool ? tool : "", 47);
        ctx->error("no tool \"%s\" (there are %s)", name, textCStr(names));
        names.release();
    } else if (args && argsLength && (!parsed || parsed->kind != kJsonObject)) {
        ctx->error("the arguments aren't a JSON object");
    } else {
        const ToolRow& row = kTools[index];
        // A test function wins over the row's own. A row that isn't built and has none leaves run
        // null, which is refused below.
        RunFn run = gTestRuns[index] ? gTestRuns[index] : row.built ? row.run : nullptr;
        writer.key("tool");
        writer.string(row.name);
        // Missing arguments become an empty object, so the schema check and the tool always have a
        // value to read.
        if (!parsed) parsed = jsonParse("{}", 2, &arena);
        char whole[200];
        // On false, whole holds the message. This comes before history.begin, so refused arguments
        // leave no transaction to undo.
        if (!agentWholeFields(row.schema, parsed, whole, sizeof whole)) {
            ctx->error("%s", whole);
        } else if (!run) {
            ctx->error("%s isn't in this version of Kivo yet: make the change with the edit tool's ops", row.name);
        } else {
            History& history = editor.history;
            // The depth before the call shows afterwards whether the transaction begun here is
            // still open; commit or cancel runs only if it is. It also lets the call sit inside a
            // transaction that was open already.
            u32 depth = history.depth;
            if (row.edits) history.begin(stepLabel(row.name));
            bool ran = run(*ctx, parsed);
            // Returning true isn't enough: a tool that recorded an error and carried on still
            // fails, and its edits are cancelled.
            ok = ran && ctx->errorCount == 0;
            if (row.edits && history.depth > depth) {
                if (ok)
                    history.commit();
                else
                    history.cancel(&doc);
            }
        }
    }
    writer.key("ok");
    writer.boolean(ok);
    if (ctx->errorCount) {
        writer.key("errors");
        writer.beginArray(true);
        for (u32 i = 0; i < ctx->errorCount; ++i) writer.string(ctx->errors[i]);
        writer.endArray();
    }
    if (ctx->noteCount) {
        writer.key("notes");
        writer.beginArray(true);
        for (u32 i = 0; i < ctx->noteCount; ++i) writer.string(ctx->notes[i]);
        writer.endArray();
    }
    writer.endObject();
    // The bytes are copied out before writer.destroy frees them. The terminator pushed next is
    // counted in out->count, so the JSON itself is one byte shorter.
    textAddBytes(*out, writer.text.items, writer.text.count);
    out->push(0);
    writer.destroy();
    arena.destroy();
    alloc->free(alloc->ctx, ctx, sizeof(Ctx));
    return ok;
}

namespace {

void quoteRaw(Array<char>& out, const char* text) {
    textAdd(out, "\"");
    // Only quotes, backslashes and newlines are escaped: | "Em7" becomes | \"Em7\". UTF-8 passes
    // through as it is, so names and descriptions must hold no other control characters, which
    // JSON doesn't allow bare in a string.
    for (const char* p = text; *p; ++p) {
        if (*p == '"' || *p == '\\') {
            char two[3] = {'\\', *p, 0};
            textAdd(out, two);
        } else if (*p == '\n') {
            textAdd(out, "\\n");
        } else {
            textAddBytes(out, p, 1);
        }
    }
    textAdd(out, "\"");
}

}  // namespace

const char* composeToolSchemas(Array<char>* out) {
    out->clear();
    textAdd(*out, "[");
    for (u32 i = 0; i < kToolCount; ++i) {
        textAdd(*out, i ? ",\n{\"name\": " : "\n{\"name\": ");
        quoteRaw(*out, kTools[i].name);
        textAdd(*out, ", \"description\": ");
        quoteRaw(*out, kTools[i].description);
        textAdd(*out, ", \"input_schema\": ");
        // The schema is JSON already and goes in unquoted, so a mistake in one tool's schema text
        // makes the whole list unreadable.
        textAdd(*out, kTools[i].schema);
        textAdd(*out, "}");
    }
    textAdd(*out, "\n]");
    out->push(0);
    // The pointer belongs to out and is good only until that array changes or is released.
    return out->items;
}

}  // namespace vx
