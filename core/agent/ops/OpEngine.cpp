#include "core/agent/ops/OpEngine.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/agent/ops/AgentOps.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/ops/Arrange.h"
#include "core/agent/ops/DeviceOps.h"
#include "core/agent/ops/OpSchemas.h"
#include "core/agent/ops/ShapeOps.h"
#include "core/agent/ops/WriteOps.h"
#include "core/base/Arena.h"
#include "core/base/Assert.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

void OpsReport::init(Allocator* alloc) {
    applied = 0;
    refused = 0;
    structural = 0;
    named.init(alloc);
    appliedOps.init(alloc);
}

void OpsReport::destroy() {
    named.release();
    appliedOps.release();
}

namespace {

ComposeOpFn gComposeOp = nullptr;

// kOpGrows: the op writes or copies notes where the app names, past the
// song's last bar too; its answer then says how long the song has become.
enum : u8 { kOpPlain = 0, kOpShape = 1, kOpGrows = 2 };

struct OpRow {
    const char* name;
    OpHandler run;  // null: carried out by a part of the assistant this build lacks
    u8 flags;
};

// Every op the engine knows, in the order it looks them up. Rows without a
// handler are refused like an unknown name until their family is built: the
// note-copying arrangement ops. The grid ops (strum, riff, comp) go through
// the write family.
const OpRow kOpRows[] = {
    {"write", writeFamilyOp, kOpGrows},
    {"drums", writeFamilyOp, kOpGrows},
    {"strum", writeFamilyOp, kOpGrows},
    {"riff", writeFamilyOp, kOpGrows},
    {"comp", writeFamilyOp, kOpGrows},
    {"pedal", lineOp, kOpPlain},
    {"lyrics", lineOp, kOpPlain},
    {"set", setOp, kOpPlain},
    {"delete", deleteOp, kOpPlain},
    {"move", moveOp, kOpGrows},
    {"add_track", addTrackOp, kOpPlain},
    {"make_unique", makeUniqueOp, kOpPlain},
    {"compose", composeOp, kOpGrows},
    {"velocity", shapeOp, kOpShape},
    {"quantize", shapeOp, kOpShape},
    {"humanize", shapeOp, kOpShape},
    {"length", shapeOp, kOpShape},
    {"articulate", shapeOp, kOpShape},
    {"slur", shapeOp, kOpShape},
    {"repeat_section", arrangeOp, kOpPlain},
    {"copy_section", arrangeOp, kOpPlain},
    {"move_section", arrangeOp, kOpPlain},
    {"swap_sections", arrangeOp, kOpPlain},
    {"mute", arrangeOp, kOpPlain},
    {"copy_bars", arrangeOp, kOpGrows},
    {"transpose", arrangeOp, kOpPlain},
    {"double", arrangeOp, kOpGrows},
    {"transform", arrangeOp, kOpGrows},
    {"revoice", arrangeOp, kOpPlain},
    {"automate", automateOpRun, kOpPlain},
    {"add_device", deviceOpRun, kOpPlain},
    {"set_device", deviceOpRun, kOpPlain},
    {"remove_device", deviceOpRun, kOpPlain},
    {"move_device", deviceOpRun, kOpPlain},
    {"tempo", tempoOp, kOpPlain},
    {"meter", meterOp, kOpPlain},
    {"key", keyOp, kOpPlain},
    {"marker", markerOp, kOpPlain},
    {"chords", chordsOp, kOpPlain},
    {"set_track", setTrackOp, kOpPlain},
    {"insert_bars", insertBarsOp, kOpGrows},
    {"delete_bars", deleteBarsOp, kOpPlain},
};

const OpRow* opRow(const char* name) {
    if (!name) return nullptr;
    for (const OpRow& row : kOpRows)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

// Field names an op takes in place of its schema's names.
struct OpAlias {
    const char* op;
    const char* alias;
    const char* field;
};
const OpAlias kAliases[] = {
    {"copy_section", "to", "at"},   {"move_section", "to", "at"},     {"copy_bars", "to", "to_bar"},
    {"transpose", "key", "to_key"}, {"swap_sections", "section", "a"}, {"swap_sections", "with", "b"},
    {"mute", "tracks", "track"},    {"mute", "sections", "section"},  {"mute", "muted", "unmute"},
};

// The selection fields the shape ops also take at the op's top level.
const char* const kSelectFields[] = {"track", "tracks", "bars",  "voice", "pitch", "beats", "velocity",
                                     "marks", "lane",   "lanes", "tones", "top",   "notes"};

bool isAliasOf(const char* op, const char* member) {
    for (const OpAlias& a : kAliases)
        if (std::strcmp(a.op, op) == 0 && std::strcmp(a.alias, member) == 0) return true;
    return false;
}

bool aliasStandsFor(JsonValue* op, const char* opName, const char* field) {
    for (const OpAlias& a : kAliases)
        if (std::strcmp(a.op, opName) == 0 && std::strcmp(a.field, field) == 0 && op->get(a.alias)) return true;
    return false;
}

bool isSelectField(const char* member) {
    for (const char* f : kSelectFields)
        if (std::strcmp(f, member) == 0) return true;
    return false;
}

const char* const kUnknownOp =
    "unknown op \"%s\" (write, drums, strum, riff, comp, pedal, lyrics, set, delete, move, make_unique, tempo, "
    "meter, key, marker, chords, add_track, set_track, insert_bars, delete_bars, add_device, set_device, "
    "remove_device, move_device, velocity, quantize, humanize, length, articulate, slur, automate, "
    "repeat_section, copy_section, move_section, swap_sections, mute, copy_bars, transpose, double, transform, "
    "revoice)";

// Beside the kinds: the type is "integer", where a fraction is refused.
constexpr u32 kWholeOnly = 1u << 30;

// The JSON kinds a schema type names, as bits (1 << JsonKind), with kWholeOnly
// for "integer"; 0 for a type this table does not know.
u32 kindsOfType(const char* type) {
    struct TypeKinds {
        const char* type;
        u32 kinds;
    };
    static const TypeKinds kTypes[] = {
        {"integer", (1u << kJsonNumber) | kWholeOnly}, {"number", 1u << kJsonNumber}, {"string", 1u << kJsonString},
        {"boolean", 1u << kJsonBoolean}, {"array", 1u << kJsonArray},  {"object", 1u << kJsonObject},
        {"null", 1u << kJsonNull},
    };
    for (const TypeKinds& t : kTypes)
        if (std::strcmp(t.type, type) == 0) return t.kinds;
    return 0;
}

// The kinds a property's schema takes: its type, or each of its anyOf
// branches' types; 0 when it names none.
u32 kindsOf(JsonValue* property) {
    JsonValue* type = property->get("type");
    if (type && type->kind == kJsonString) return kindsOfType(type->string);
    u32 kinds = 0;
    bool fractions = false;
    JsonValue* branches = property->get("anyOf");
    for (JsonValue* b = branches ? branches->child : nullptr; b; b = b->next) {
        JsonValue* t = b->kind == kJsonObject ? b->get("type") : nullptr;
        if (!t || t->kind != kJsonString || !kindsOfType(t->string)) return 0;
        kinds |= kindsOfType(t->string);
        fractions = fractions || std::strcmp(t->string, "number") == 0;
    }
    return fractions ? kinds & ~kWholeOnly : kinds;
}

// "a number or a text": the kinds in words, in the order an AI app most
// often means them.
void kindWords(u32 kinds, char* out, u32 size) {
    struct KindWord {
        u8 kind;
        const char* words;
    };
    static const KindWord kWords[] = {
        {kJsonNumber, "a number"}, {kJsonString, "a text"}, {kJsonBoolean, "true or false"},
        {kJsonArray, "a list"},    {kJsonObject, "an object"},
    };
    u32 used = 0;
    out[0] = 0;
    for (const KindWord& w : kWords) {
        if (!(kinds & (1u << w.kind))) continue;
        int n = std::snprintf(out + used, size - used, "%s%s", used ? " or " : "", w.words);
        if (n < 0 || used + u32(n) >= size) break;
        used += u32(n);
    }
}

// The op's name for its report line; "?" when it has none.
const char* opLineName(JsonValue* op) {
    if (!op || op->kind != kJsonObject) return "?";
    JsonValue* name = op->get("op");
    return name && name->kind == kJsonString ? name->string : "?";
}

}  // namespace

void agentSetComposeOp(ComposeOpFn fn) { gComposeOp = fn; }

ComposeOpFn agentComposeOp() { return gComposeOp; }

bool agentOpIsLive(const char* name) {
    const OpRow* row = opRow(name);
    return row && row->run;
}

bool agentIsShapeOp(const char* name) {
    const OpRow* row = opRow(name);
    return row && (row->flags & kOpShape);
}

namespace {

// An op's schema parsed for a check; `tree` null for an op without one.
struct ParsedSchema {
    Arena arena;
    JsonValue* tree = nullptr;
    JsonValue* properties = nullptr;

    explicit ParsedSchema(const char* name) {
        arena.init(nullptr, 8192);
        const char* schema = agentOpSchema(name);
        if (!schema) return;
        tree = jsonParse(schema, std::strlen(schema), &arena);
        properties = tree ? tree->get("properties") : nullptr;
    }
    ~ParsedSchema() { arena.destroy(); }
};

}  // namespace

bool agentOpFieldsKnown(JsonValue* op, char* error, u32 size) {
    const char* name = op->str("op", "");
    ParsedSchema parsed(name);
    if (!parsed.tree) return true;
    JsonValue* tree = parsed.tree;
    JsonValue* properties = parsed.properties;
    bool fields = properties != nullptr;
    VX_ASSERT(fields);

    char takes[512];
    u32 used = 0;
    takes[0] = 0;
    for (const JsonValue* p = properties->child; p; p = p->next) {
        if (std::strcmp(p->key, "op") == 0) continue;
        int n = std::snprintf(takes + used, sizeof takes - used, "%s%s", used ? ", " : "", p->key);
        if (n < 0 || used + u32(n) >= sizeof takes - 1) break;  // the schemas in use stay well below
        used += u32(n);
    }

    bool shape = agentIsShapeOp(name);
    bool ok = true;
    for (JsonValue* m = op->child; m && ok; m = m->next) {
        const char* key = m->key ? m->key : "";
        if (std::strcmp(key, "op") == 0 || properties->get(key)) continue;
        if (isAliasOf(name, key) || (shape && isSelectField(key))) continue;
        formatError(error, size, "%s takes %s: no field \"%s\" (describe_ops [\"%s\"] says what each takes)", name,
                    takes, key, name);
        ok = false;
    }
    JsonValue* required = tree->get("required");
    for (const JsonValue* r = required ? required->child : nullptr; r && ok; r = r->next) {
        if (r->kind != kJsonString) continue;
        if (std::strcmp(r->string, "op") == 0 || std::strcmp(r->string, "select") == 0) continue;
        if (op->get(r->string) || aliasStandsFor(op, name, r->string)) continue;
        formatError(error, size, "%s needs \"%s\" (it takes %s; describe_ops [\"%s\"] says what each takes)", name,
                    r->string, takes, name);
        ok = false;
    }
    return ok;
}

namespace {

// The refusal begins with the field's name: "volume: …", "\"notes\": …" or
// "instrument \"…\"".
bool namesField(const char* error, const char* field) {
    if (!field) return false;
    u64 n = std::strlen(field);
    if (error[0] == '"') return std::strncmp(error + 1, field, n) == 0 && error[n + 1] == '"';
    return std::strncmp(error, field, n) == 0 && (error[n] == ':' || (error[n] == ' ' && error[n + 1] == '"'));
}

}  // namespace

bool agentOpFieldKinds(JsonValue* op, char* error, u32 size, const char** field) {
    ParsedSchema parsed(op->str("op", ""));
    JsonValue* properties = parsed.properties;
    bool ok = true;
    // A null is left to the op, which reads it as the field left out.
    for (JsonValue* m = op->child; m && ok && properties; m = m->next) {
        const char* key = m->key ? m->key : "";
        if (std::strcmp(key, "op") == 0 || m->kind == kJsonNull) continue;
        JsonValue* property = properties->get(key);
        u32 kinds = property && property->kind == kJsonObject ? kindsOf(property) : 0;
        if (kinds && m->kind == kJsonNumber && (kinds & kWholeOnly)) {
            // An integer field takes a whole number as sent: 1.5 or 1e308 is
            // refused, never cut to a bar or a count nobody named.
            i64 whole = 0;
            if (agentWholeValue(m, key, -kLargestExactWhole, kLargestExactWhole, &whole, error, size)) continue;
            if (field) *field = key;
            ok = false;
            continue;
        }
        if (!kinds || (kinds & (1u << m->kind))) continue;
        char words[64];
        kindWords(kinds, words, sizeof words);
        formatError(error, size, "%s takes %s", key, words);
        if (field) *field = key;
        ok = false;
    }
    return ok;
}

namespace {

// The branch of an anyOf that takes a value of this kind; the node itself
// when it has no anyOf.
JsonValue* branchFor(JsonValue* node, u8 kind) {
    JsonValue* branches = node->get("anyOf");
    if (!branches) return node;
    for (JsonValue* b = branches->child; b; b = b->next) {
        JsonValue* t = b->kind == kJsonObject ? b->get("type") : nullptr;
        if (t && t->kind == kJsonString && (kindsOfType(t->string) & (1u << kind))) return b;
    }
    return nullptr;
}

// One value against its schema, nested objects and lists included: `path`
// names it as the app wrote it ("sections[0].energy").
bool wholeWalk(JsonValue* node, JsonValue* value, char* path, u32 used, u32 capacity, char* error, u32 size) {
    if (!node || node->kind != kJsonObject || !value) return true;
    if (value->kind == kJsonNumber) {
        i64 whole = 0;
        return !(kindsOf(node) & kWholeOnly) ||
               agentWholeValue(value, path, -kLargestExactWhole, kLargestExactWhole, &whole, error, size);
    }
    JsonValue* branch = branchFor(node, value->kind);
    if (!branch) return true;
    if (value->kind == kJsonObject) {
        JsonValue* properties = branch->get("properties");
        for (JsonValue* m = value->child; m && properties; m = m->next) {
            int n = std::snprintf(path + used, capacity - used, "%s%s", used ? "." : "", m->key ? m->key : "");
            u32 next = n > 0 && u32(n) < capacity - used ? used + u32(n) : used;
            if (!wholeWalk(properties->get(m->key ? m->key : ""), m, path, next, capacity, error, size)) return false;
            path[used] = '\0';
        }
    } else if (value->kind == kJsonArray) {
        JsonValue* items = branch->get("items");
        u32 index = 0;
        for (JsonValue* e = value->child; e && items; e = e->next, ++index) {
            int n = std::snprintf(path + used, capacity - used, "[%u]", index);
            u32 next = n > 0 && u32(n) < capacity - used ? used + u32(n) : used;
            if (!wholeWalk(items, e, path, next, capacity, error, size)) return false;
            path[used] = '\0';
        }
    }
    return true;
}

}  // namespace

bool agentWholeFields(const char* schema, JsonValue* args, char* error, u32 size) {
    if (!schema || !args || args->kind != kJsonObject) return true;
    Arena arena;
    arena.init(nullptr, 8192);
    JsonValue* tree = jsonParse(schema, std::strlen(schema), &arena);
    char path[160] = {};
    bool ok = wholeWalk(tree, args, path, 0, sizeof path, error, size);
    arena.destroy();
    return ok;
}

bool applyOp(Editor& editor, AliasTable& aliases, JsonValue* op, OpsReport& report, Array<char>& opText,
             char* error, u32 size) {
    if (!op || op->kind != kJsonObject) {
        formatError(error, size, "an op is an object {\"op\": \xE2\x80\xA6}");
        return false;
    }
    if (!agentOpFieldsKnown(op, error, size)) return false;
    const char* name = op->str("op", "");
    const OpRow* row = opRow(name);
    if (!row || !row->run) {
        formatError(error, size, kUnknownOp, name);
        return false;
    }
    char kindError[kOpErrorBytes];
    const char* wrongField = nullptr;
    bool kinds = agentOpFieldKinds(op, kindError, sizeof kindError, &wrongField);
    OpCall call{&editor, &aliases, op, &report, &opText, error, size};
    // A write or a copy past the last bar lengthens the song; the answer says
    // so, since the app cannot tell it from the op's own words.
    const bool grows = (row->flags & kOpGrows) != 0;
    const u32 barsBefore = grows ? songBarCount(*editor.document) : 0;
    bool done = row->run(call);
    // An op that refused naming the field itself ("volume: 0-127 …") has said
    // what it takes, in its own words.
    if (kinds || (!done && namesField(error, wrongField))) {
        const u32 barsAfter = done && grows ? songBarCount(*editor.document) : 0;
        if (barsAfter > barsBefore)
            textAddf(opText, " \xC2\xB7 the song grows from %u to %u bars", barsBefore, barsAfter);
        return done;
    }
    // Else the field of the wrong kind is named first: the op read it as
    // something else ("2" as no number at all) and went ahead on that reading
    // or refused for a reason that misses it. Its own words follow when it
    // refused; the caller rolls the op's step back either way.
    char own[kOpErrorBytes];
    if (done) {
        formatError(error, size, "%s (describe_ops [\"%s\"] says what each takes)", kindError, name);
    } else {
        std::snprintf(own, sizeof own, "%s", error);
        formatError(error, size, "%s \xC2\xB7 %s", kindError, own);
    }
    return false;
}

void applyOps(Editor& editor, AliasTable& aliases, JsonValue* ops, OpsReport& report, Array<char>& text) {
    if (!ops || ops->kind != kJsonArray || ops->count == 0) {
        textAdd(text, "no ops\n");
        return;
    }
    char error[kOpErrorBytes];
    Array<char> opText;
    opText.init(editor.document->alloc);
    History& history = editor.history;
    u32 number = 0;
    for (JsonValue* op = ops->child; op; op = op->next) {
        ++number;
        error[0] = 0;
        opText.clear();
        u32 structural = report.structural;
        u32 named = report.named.count;
        u32 refusalsBefore = history.refusals;
        history.begin("Assistant op");
        bool done = applyOp(editor, aliases, op, report, opText, error, sizeof error);
        if (done) {
            history.commit();
            // A step the permission gate turns down is rolled back by the
            // history; the op must not read as applied.
            if (history.refusals != refusalsBefore) {
                done = false;
                std::snprintf(error, sizeof error, "this song doesn't allow that change");
            }
        } else if (history.depth > 0) {
            history.cancel(editor.document);
        }
        textAddf(text, "op %u (", number);
        textAddUtf8(text, opLineName(op));
        if (done) {
            ++report.applied;
            report.appliedOps.push(number - 1);
            textAdd(text, "): ok");
            textAddUtf8Bytes(text, opText.items, opText.count);
        } else {
            report.structural = structural;
            report.named.count = named;
            ++report.refused;
            textAdd(text, "): refused \xC2\xB7 ");
            textAddUtf8(text, error);
        }
        textAdd(text, "\n");
    }
    opText.release();
}

// --- Helpers --------------------------------------------------------------------------------

void trackRange(const Document& doc, char buffer[32]) {
    u32 n = trackLabelCount(doc);
    if (n == 0) {
        std::snprintf(buffer, 32, "none yet");
    } else if (n == 1) {
        std::snprintf(buffer, 32, "t1");
    } else {
        std::snprintf(buffer, 32, "t1-t%u", n);
    }
}

bool barOf(const Document& doc, JsonValue* op, const char* member, u32* barIndex, char* error, u32 size) {
    JsonValue* v = op ? op->get(member) : nullptr;
    if (!v || v->kind != kJsonNumber || !std::isfinite(v->number)) {
        formatError(error, size, "\"%s\": a bar's number", member);
        return false;
    }
    double x = std::trunc(v->number);
    if (x < -1e9 || x > 1e9 || !modelBarOf(doc, i64(x), barIndex)) {
        formatError(error, size, "bar %g isn't a bar", v->number);
        return false;
    }
    return true;
}

bool refuse(OpCall& call, const char* format, ...) {
    if (call.error && call.size) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(call.error, call.size, format, args);
        va_end(args);
    }
    return false;
}

bool opTrack(OpCall& call, u32* trackIndex) {
    const Document& doc = *call.editor->document;
    const char* text = call.op->str("track", "");
    u32 index = trackByLabel(doc, text);
    if (index == kNoTrack) {
        char range[32];
        trackRange(doc, range);
        return refuse(call, "no track \"%s\" (tracks: %s)", text, range);
    }
    *trackIndex = index;
    return true;
}

bool opBars(OpCall& call, u32* first, u32* last) {
    const Document& doc = *call.editor->document;
    const char* text = agentBarsArg(call.op, "bars");
    u32 f = 0, l = 0;
    if (!parseBarRange(doc, text, &f, &l))
        return refuse(call, "\"%s\" isn't a bar range (for example 13-20, or one bar: 13)", text);
    if (l == kToSongEnd) {
        u32 end = songBarCount(doc) - 1;
        l = end >= f ? end : f;
    }
    *first = f;
    *last = l;
    return true;
}

bool opWhole(JsonValue* op, const char* member, i64 lo, i64 hi, i64* out) {
    JsonValue* v = op ? op->get(member) : nullptr;
    if (!v || v->kind != kJsonNumber || !std::isfinite(v->number)) return false;
    double x = std::trunc(v->number);
    if (x < double(lo) || x > double(hi)) return false;
    *out = i64(x);
    return true;
}

i64 opInteger(JsonValue* op, const char* member, i64 fallback) {
    JsonValue* v = op ? op->get(member) : nullptr;
    if (!v || v->kind != kJsonNumber || !std::isfinite(v->number)) return fallback;
    double x = std::trunc(v->number);
    if (x > 9e15) x = 9e15;
    if (x < -9e15) x = -9e15;
    return i64(x);
}

}  // namespace vx
