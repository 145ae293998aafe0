/*
 * Writes a channel's patch graph as JSON and reads it back into arrays the caller supplies.
 * Reading checks each node and wire alone, then the graph as a whole, and sets the counts only
 * when all of that passes. decodePatch starts from preset text: it parses into a temporary arena,
 * reads the graph and, when given a document, finds or adds the assets the preset lists there.
 * Each of those steps fills a map from preset ids to document ids, which is then used to rewrite
 * the nodes that name an asset.
 */
#include "core/io/song/PatchJson.h"

#include <math.h>
#include <string.h>

#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/model/AmpPresets.h"
#include "core/model/CaptureLibrary.h"
#include "core/model/ImpulseLibrary.h"
#include "core/model/Patch.h"
#include "core/model/PluginLibrary.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

// Fits a u32, so an id that passed isFileId survives the later cast unchanged.
constexpr i64 kMaxFileId = 2147483647;
constexpr u32 kMaxWirePort = 15;
// Preset texts are small; a 16 KiB block keeps a typical one in one or two.
constexpr u64 kPresetArenaBlock = 16 * 1024;

// Zero is refused, and zero is also the fallback the readers ask for, so a missing id fails the
// same test.
bool isFileId(i64 id) { return id >= 1 && id <= kMaxFileId; }

// A double beyond float range is infinite as a float; said outright, since a
// plain conversion of such a value is undefined.
f32 asFloat(f64 value) {
    // The bounds are the largest finite float. NaN fails both comparisons and comes out as NaN,
    // which the callers' own checks then deal with.
    if (value > 3.4028234663852886e38) return INFINITY;
    if (value < -3.4028234663852886e38) return -INFINITY;
    return f32(value);
}

// The source's first three parameters say what it plays and are always
// written; the rest are tone settings a preset usually leaves at default, so
// only changed ones take room in the file.
bool paramWritten(u32 type, u32 index, f32 value, const ProcessorParam& param) {
    if (type != kProcessorSource || index < 3) return true;
    if (isnan(value)) return true;
    return value != param.defaultValue;
}

// Fills one node from its JSON object. A false answer makes readPatch refuse the whole graph, and
// the node may by then be partly filled, so its content counts only after true.
bool readNode(JsonValue* item, u32 channel, PatchNode* node) {
    if (!item || item->kind != kJsonObject) return false;
    i64 id = item->integer("id", 0);
    if (!isFileId(id)) return false;
    u32 type = processorTypeOf(item->str("type", ""));
    if (type == 0 || !processorInfo(type)) return false;
    // Comes before any other assignment: parameters the file does not mention keep what is set
    // here, which is what lets paramWritten leave out values equal to their default.
    initNode(node, u8(type));
    node->id = u32(id);
    node->owner = channel;
    f32 x = asFloat(item->num("x", 0.0));
    f32 y = asFloat(item->num("y", 0.0));
    // A double beyond float range becomes infinite as a float; the node then
    // goes to the origin rather than refusing a graph over a view position.
    if (!isfinite(x) || !isfinite(y)) {
        x = 0.0f;
        y = 0.0f;
    }
    node->x = x;
    node->y = y;
    if (item->flag("bypassed", false)) node->flags |= kNodeBypassed;
    // An amp may name a built-in preset; its own "params" then override single
    // values of it.
    if (type == kProcessorAmp) {
        i32 preset = ampPresetIndex(item->str("preset", nullptr));
        if (preset >= 0) memcpy(node->params, ampPreset(u32(preset)).values, sizeof ampPreset(0).values);
    }
    JsonValue* params = item->get("params");
    if (params && params->kind == kJsonObject) {
        for (JsonValue* p = params->child; p; p = p->next) {
            i32 index = processorParamIndex(type, p->key);
            // Unknown parameter names are passed over, not refused. A name given twice ends at its
            // later value.
            if (index < 0) continue;
            // A non-number becomes NaN so the validity rules refuse it rather
            // than a default silently standing in for what the text meant.
            node->params[index] = p->kind == kJsonNumber ? asFloat(p->number) : NAN;
        }
    }
    // Parameter values are not range-checked above; this call decides on them, including the NaN
    // put in for a non-number.
    return isNodeValid(*node);
}

// Checks the wire by itself. Whether `from` and `to` name nodes of the graph cannot be seen here;
// readPatch hands both lists to isPatchValid afterwards.
bool readWire(JsonValue* item, u32 channel, PatchWire* wire) {
    if (!item || item->kind != kJsonObject) return false;
    i64 id = item->integer("id", 0);
    i64 from = item->integer("from", 0);
    i64 to = item->integer("to", 0);
    if (!isFileId(id) || !isFileId(from) || !isFileId(to)) return false;
    i64 fromPort = item->integer("fromPort", 0);
    i64 toPort = item->integer("toPort", 0);
    // Tested while still 64 bits wide, because the cast to u8 below would turn port 256 into port
    // 0.
    if (fromPort < 0 || fromPort > kMaxWirePort) return false;
    if (toPort < 0 || toPort > kMaxWirePort) return false;
    memset(wire, 0, sizeof(*wire));
    wire->id = u32(id);
    wire->owner = channel;
    wire->from = u32(from);
    wire->to = u32(to);
    wire->fromPort = u8(fromPort);
    wire->toPort = u8(toPort);
    return true;
}

// The tree lives in `arena`, so it and its strings may be used only until the arena is destroyed.
// Null text gives a null root, which both callers answer with false.
JsonValue* parsePreset(const char* text, u64 size, Arena* arena) {
    if (!text) return nullptr;
    return jsonParse(text, size, arena);
}

// Parses the whole text to answer one yes or no question. Text that does not parse, or whose root
// is not an object, answers false. The result is worked out before the arena goes, since the tree
// lies in it.
bool presetFlag(const char* text, u64 size, Allocator* allocator, const char* name) {
    Arena arena;
    arena.init(allocator, kPresetArenaBlock);
    JsonValue* root = parsePreset(text, size, &arena);
    bool result = root && root->kind == kJsonObject && root->flag(name, false);
    arena.destroy();
    return result;
}

// The padding sign '=' is no digit and gives -1 like any other character; unbase64 looks for it
// before asking here.
i32 base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}


// Size of the arrays in AssetMap. The map functions stop at this many remembered assets; items
// they skip do not count towards it.
constexpr u32 kMaxMappedAssets = 64;
// Bounds the sample block mapImpulses allocates: at 4 bytes a frame that is at most 8000000 bytes.
// It also keeps the cast of the frame count to u32 exact.
constexpr i64 kMaxImpulseFrames = 2000000;
// Above this a state text's decoded size, (length / 4) x 3, no longer fits the
// 64 MiB a plugin entry may hold; refusing it first keeps the block size in range.
constexpr u64 kMaxStateText = 89478487;

// Preset asset ids mapped to the ids the same assets have in this song.
struct AssetMap {
    u32 from[kMaxMappedAssets];
    u32 to[kMaxMappedAssets];
    u32 count;

    // Does not check for room. Each map loop tests `count` before taking an item and calls this at
    // most once per item, and a new caller must do the same.
    void remember(u32 presetId, u32 libraryId) {
        from[count] = presetId;
        to[count] = libraryId;
        count++;
    }
    // The last pair wins, so a preset that names one id twice ends at its later
    // asset; 0 without a match.
    u32 lookup(u32 presetId) const {
        // Walks to the end instead of stopping at the first match: with 5 mapped to 12 and later 5
        // to 14, the answer is 14.
        u32 found = 0;
        for (u32 i = 0; i < count; i++)
            if (from[i] == presetId) found = to[i];
        return found;
    }
};

// Document::newId is fatal past the document's id end; preset assets are
// outside input, so they are skipped there instead.
u32 safeNewId(Document* doc) {
    // An idEnd of 0 means no end is set. The 0 returned at the end tells callers that no id is to
    // be had, and they then add nothing.
    if (doc->idEnd != 0 && doc->nextId >= doc->idEnd) return 0;
    return doc->newId();
}

bool isHashText(const char* hash) { return strlen(hash) == kContentHashLength; }

// Copies `text` into an empty fixed field, cut to fit.
void fillIfEmpty(char* field, u32 size, const char* text) {
    // A field that already has text keeps it, so an asset the song held before does not lose its
    // author to the preset's.
    if (field[0] != 0 || !text || !text[0]) return;
    // The scan stops after `size` bytes, enough to know the text is too long, and the cut at size
    // - 1 leaves room for the terminator.
    u32 length = u32(utf8Cut(text, strnlen(text, size), size - 1));
    memcpy(field, text, length);
    field[length] = 0;
}

// Gives each listed impulse an id in the document, trying the cheapest way first: one already held
// under the same hash, then the samples carried in the preset, then a reference by hash without
// samples. An item for which none works is skipped without an error, and nodes naming it end up
// with no impulse.
void mapImpulses(JsonValue* list, Document* doc, Allocator* alloc, AssetMap* map) {
    if (!list || list->kind != kJsonArray) return;
    for (JsonValue* item = list->child; item && map->count < kMaxMappedAssets; item = item->next) {
        if (item->kind != kJsonObject) continue;
        i64 presetId = item->integer("id", 0);
        i64 frames = item->integer("frames", 0);
        if (!isFileId(presetId) || frames < 1 || frames > kMaxImpulseFrames) continue;
        const char* hash = item->str("hash", "");
        bool hashOk = isHashText(hash);
        f64 rate = item->num("rate", 0.0);
        const char* originText = item->str("origin", "");
        // A missing origin is given the "earlier" value directly, while any text that is present
        // goes through impulseOriginOf.
        u8 origin = originText[0] ? impulseOriginOf(originText) : u8(kImpulseOriginEarlier);
        u8 licence = captureLicenceOf(item->str("licence", "unknown"));
        const char* name = item->str("name", "");
        u32 id = hashOk ? doc->impulses.withHash(hash) : 0;
        const char* samples = item->str("samples", "");
        // Samples are looked at only if no impulse was found by hash and origin and licence let
        // them travel. Otherwise the item can still become a reference below.
        if (id == 0 && samples[0] && impulseTravels(origin, licence)) {
            u64 bytes = u64(frames) * 4;
            f32* block = static_cast<f32*>(allocBytes(alloc, bytes, 16));
            if (block) {
                // The decoded size must match the frame count exactly: 48000 frames need 192000
                // bytes. Shorter, longer or unreadable samples are dropped.
                if (unbase64(samples, reinterpret_cast<u8*>(block), bytes) == i64(bytes)) {
                    // An impulse already held with these samples is reused, so no new id is spent.
                    // This also catches an item whose hash is missing or of the wrong length.
                    id = doc->impulses.same(block, u32(frames), rate);
                    if (id == 0) {
                        u32 newId = safeNewId(doc);
                        if (newId)
                            id = doc->impulses.add(name, block, u64(frames), 1, rate, newId, nullptr, origin, licence,
                                                   hashOk ? hash : nullptr);
                    }
                }
                // Runs whether or not the samples were used, so nothing may hold on to the block
                // past this point.
                freeBytes(alloc, block, bytes);
            }
        }
        // Reached when the samples are absent, may not travel, or failed to decode. Only the hash
        // can identify the impulse then, so an item without one is given up.
        if (id == 0 && hashOk) {
            u32 newId = safeNewId(doc);
            if (newId) id = doc->impulses.addReference(name, hash, u32(frames), rate, origin, licence, newId);
        }
        ImpulseSource* source = id ? doc->impulses.find(id) : nullptr;
        if (!source) continue;
        fillIfEmpty(source->author, sizeof(source->author), item->str("author", ""));
        i64 standIn = item->integer("standIn", -1);
        if (!source->samples && standIn >= 0 && standIn <= 4) source->standIn = u8(standIn);
        map->remember(u32(presetId), id);
    }
}

// Decodes a state text into a fresh block; false when the item must be
// skipped. Texts of three characters or fewer carry no blob.
bool decodeBlob(const char* text, Allocator* alloc, u8** block, u64* blockSize, u32* length) {
    *block = nullptr;
    *blockSize = 0;
    *length = 0;
    u64 size = strlen(text);
    // Success without a block: the lengths stay 0 and the plugin is added without this blob.
    if (size <= 3) return true;
    if (size > kMaxStateText) return false;
    // Four characters give at most three bytes, so this is enough and padding merely leaves one or
    // two unused. At the limit of 89478487 characters it is 22369621 x 3 = 67108863 bytes, one
    // below 64 MiB.
    u64 room = (size / 4) * 3;
    *block = static_cast<u8*>(allocBytes(alloc, room, 16));
    if (!*block) return false;
    *blockSize = room;
    i64 got = unbase64(text, *block, room);
    // The block is left in the out parameters on failure too; mapPlugins frees it, using the
    // allocated size and not the decoded length.
    if (got < 0) return false;
    *length = u32(got);
    return true;
}

// Adds an entry for each listed plugin with a valid identity. Unlike the impulses and captures
// there is no search here for one the song already has: each item asks for a new id. If either
// blob cannot be decoded the whole item is skipped, so a plugin does not arrive with half its
// state.
void mapPlugins(JsonValue* list, Document* doc, Allocator* alloc, AssetMap* map) {
    if (!list || list->kind != kJsonArray) return;
    for (JsonValue* item = list->child; item && map->count < kMaxMappedAssets; item = item->next) {
        if (item->kind != kJsonObject) continue;
        i64 presetId = item->integer("id", 0);
        if (!isFileId(presetId)) continue;
        PluginIdentity identity = makePluginIdentity(pluginFormatOf(item->str("format", "")),
                                                     item->str("plugin", ""), item->str("name", ""),
                                                     item->str("vendor", ""), item->str("version", ""));
        if (!isPluginIdentityValid(identity)) continue;
        u8* state = nullptr;
        u8* controller = nullptr;
        u64 stateRoom = 0;
        u64 controllerRoom = 0;
        u32 stateLength = 0;
        u32 controllerLength = 0;
        bool ok = decodeBlob(item->str("state", ""), alloc, &state, &stateRoom, &stateLength);
        if (ok) ok = decodeBlob(item->str("controller", ""), alloc, &controller, &controllerRoom, &controllerLength);
        if (ok) {
            u32 newId = safeNewId(doc);
            // add refuses a length without bytes, so an empty decode passes null.
            u32 id = newId ? doc->plugins.add(identity, stateLength ? state : nullptr, stateLength,
                                              controllerLength ? controller : nullptr, controllerLength, newId, 1)
                           : 0;
            if (id) map->remember(u32(presetId), id);
        }
        // Reached on success and failure alike. A block that was not allocated is still null with
        // size 0 here.
        freeBytes(alloc, state, stateRoom);
        freeBytes(alloc, controller, controllerRoom);
    }
}

// Works like mapImpulses, but a hash of the right length is required from the start, since
// captures are found, checked and referred to by it.
void mapCaptures(JsonValue* list, Document* doc, Allocator* alloc, AssetMap* map) {
    if (!list || list->kind != kJsonArray) return;
    for (JsonValue* item = list->child; item && map->count < kMaxMappedAssets; item = item->next) {
        if (item->kind != kJsonObject) continue;
        i64 presetId = item->integer("id", 0);
        const char* hash = item->str("hash", "");
        if (!isFileId(presetId) || !isHashText(hash)) continue;
        const char* name = item->str("name", "");
        u8 origin = captureOriginOf(item->str("origin", "user"));
        u8 licence = captureLicenceFor(origin, captureLicenceOf(item->str("licence", "unknown")));
        i64 size = item->integer("size", 0);
        u32 id = doc->captures.withHash(hash);
        const char* file = item->str("file", "");
        // The size is a claim from the preset, so it is bounded before it is used for an
        // allocation.
        if (id == 0 && file[0] && captureLicenceTravels(licence) && size >= 1 && u64(size) <= kCaptureMaxBytes) {
            u8* block = static_cast<u8*>(allocBytes(alloc, u64(size), 16));
            if (block) {
                // The decoded length has to equal the stated size; a text that would yield more is
                // refused by unbase64 through its capacity.
                if (unbase64(file, block, u64(size)) == size) {
                    char got[33];
                    captureHash(block, u64(size), got);
                    // The bytes must hash to the text the preset gave, or a capture would be
                    // stored under a hash that is not its own. On a mismatch the bytes are dropped
                    // and the item becomes a reference.
                    if (strcmp(got, hash) == 0) {
                        u32 newId = safeNewId(doc);
                        if (newId) id = doc->captures.add(name, block, u64(size), licence, newId, nullptr, origin);
                    }
                }
                freeBytes(alloc, block, u64(size));
            }
        }
        // Takes over whenever the file was absent, not allowed to travel or rejected above. A
        // negative size is recorded as 0.
        if (id == 0) {
            u32 newId = safeNewId(doc);
            if (newId) id = doc->captures.addReference(name, hash, size > 0 ? u64(size) : 0, licence, newId, origin);
        }
        CaptureRef* capture = id ? doc->captures.find(id) : nullptr;
        if (!capture) continue;
        fillIfEmpty(capture->author, sizeof(capture->author), item->str("author", ""));
        fillIfEmpty(capture->source, sizeof(capture->source), item->str("source", ""));
        i64 standIn = item->integer("standIn", -1);
        if (standIn >= 0 && standIn <= 7) capture->standIn = u8(standIn);
        map->remember(u32(presetId), id);
    }
}

// A reference parameter holds an id as a float; an id past the exact range
// would make the node one the validity rules refuse, so it becomes no entry.
f32 paramId(u32 id) { return f32(id) <= kMaxParamId ? f32(id) : 0.0f; }

u32 presetIdOfParam(f32 value) {
    // Written as a negation so that NaN, for which every comparison is false, also gives 0. A
    // fraction is cut off by the cast: 7.9 names asset 7.
    if (!(value >= 1.0f) || value > kMaxParamId) return 0;
    return u32(value);
}

}  // namespace

// Writes the two members "nodes" and "wires" into an object the caller has already begun and will
// end. Values equal to what the reader assumes for a missing member are mostly left out, so the
// fallbacks in readNode and readWire must stay in step with the conditions here.
void writePatchMembers(JsonWriter& w, const Document& doc, u32 channel) {
    const PatchNode* nodes = nullptr;
    u32 nodeCount = patchNodes(doc, channel, &nodes);
    w.key("nodes");
    w.beginArray(false);
    for (u32 i = 0; i < nodeCount; i++) {
        const PatchNode& n = nodes[i];
        const ProcessorInfo* info = processorInfo(n.type);
        // Without a key the type cannot be named in the file, so such a node is left out.
        if (!info || !info->key) continue;
        w.beginObject(true);
        w.key("id");
        w.integer(n.id);
        w.key("type");
        w.string(info->key);
        w.key("x");
        w.number(double(n.x));
        w.key("y");
        w.number(double(n.y));
        if (n.flags & kNodeBypassed) {
            w.key("bypassed");
            w.boolean(true);
        }
        if (info->paramCount > 0) {
            w.key("params");
            w.beginObject(true);
            // The second bound protects the node's own array should a type describe more
            // parameters than a node can hold.
            for (u32 p = 0; p < info->paramCount && p < kNodeParamCount; p++) {
                const ProcessorParam& param = info->params[p];
                if (!paramWritten(n.type, p, n.params[p], param)) continue;
                w.key(param.key);
                w.number(double(n.params[p]));
            }
            w.endObject();
        }
        w.endObject();
    }
    w.endArray();

    const PatchWire* wires = nullptr;
    u32 wireCount = patchWires(doc, channel, &wires);
    w.key("wires");
    w.beginArray(false);
    for (u32 i = 0; i < wireCount; i++) {
        const PatchWire& c = wires[i];
        w.beginObject(true);
        w.key("id");
        w.integer(c.id);
        w.key("from");
        w.integer(c.from);
        // Port 0 is left out because readWire takes a missing port as 0.
        if (c.fromPort != 0) {
            w.key("fromPort");
            w.integer(c.fromPort);
        }
        w.key("to");
        w.integer(c.to);
        if (c.toPort != 0) {
            w.key("toPort");
            w.integer(c.toPort);
        }
        w.endObject();
    }
    w.endArray();
}

// The arrays must have room for kMaxPatchNodes and kMaxPatchWires entries. On false both counts
// are 0, though the arrays may already have been written to.
bool readPatch(JsonValue* value, u32 channel, PatchNode* nodes, u32* nodeCount, PatchWire* wires,
               u32* wireCount) {
    *nodeCount = 0;
    *wireCount = 0;
    if (!value || value->kind != kJsonObject) return false;
    u32 n = 0;
    u32 c = 0;
    JsonValue* nodeList = value->get("nodes");
    // A missing list, or one that is not an array, counts as empty; whether an empty graph is
    // acceptable is left to isPatchValid.
    if (nodeList && nodeList->kind == kJsonArray) {
        for (JsonValue* item = nodeList->child; item; item = item->next) {
            // Tested before the item is stored, so the array is not overrun. One item too many
            // refuses the graph, since cutting it short would change the patch.
            if (n >= kMaxPatchNodes) return false;
            if (!readNode(item, channel, &nodes[n])) return false;
            n++;
        }
    }
    JsonValue* wireList = value->get("wires");
    if (wireList && wireList->kind == kJsonArray) {
        for (JsonValue* item = wireList->child; item; item = item->next) {
            if (c >= kMaxPatchWires) return false;
            if (!readWire(item, channel, &wires[c])) return false;
            c++;
        }
    }
    if (!isPatchValid(nodes, n, wires, c)) return false;
    *nodeCount = n;
    *wireCount = c;
    return true;
}

// Without a document the graph is read but its nodes keep the preset's own asset ids, which suits
// a caller that only inspects it. With one, the document gains the assets and the nodes carry its
// ids.
bool decodePatch(const char* text, u64 size, Allocator* allocator, u32 channel, PatchNode* nodes,
                 u32* nodeCount, PatchWire* wires, u32* wireCount, Document* document) {
    *nodeCount = 0;
    *wireCount = 0;
    Arena arena;
    arena.init(allocator, kPresetArenaBlock);
    JsonValue* root = parsePreset(text, size, &arena);
    bool ok = readPatch(root, channel, nodes, nodeCount, wires, wireCount);
    // Assets wait until the graph has been accepted, so a refused preset adds nothing to the
    // document.
    if (ok && document) {
        Allocator* alloc = orDefault(allocator);
        AssetMap impulses{};
        AssetMap plugins{};
        AssetMap captures{};
        mapImpulses(root->get("impulses"), document, alloc, &impulses);
        mapPlugins(root->get("plugins"), document, alloc, &plugins);
        mapCaptures(root->get("captures"), document, alloc, &captures);
        // The preset's asset ids mean nothing in this song: every node that
        // names one is pointed at the asset's id here, or at none.
        for (u32 i = 0; i < *nodeCount; i++) {
            PatchNode& node = nodes[i];
            if (node.type == kProcessorPlugin) {
                setPluginEntryOfNode(&node, plugins.lookup(pluginEntryOfNode(node)));
            } else if (node.type == kProcessorCapture) {
                // If the preset's capture 3 became 41 here, the parameter goes from 3.0 through
                // lookup to 41.0. An id the preset did not list finds 0 and the node names no
                // capture.
                node.params[0] = paramId(captures.lookup(presetIdOfParam(node.params[0])));
            } else if (node.type == kProcessorImpulse) {
                node.params[0] = paramId(impulses.lookup(presetIdOfParam(node.params[0])));
            }
        }
    }
    // Only now, because the map functions read names, hashes and base64 texts straight from the
    // tree.
    arena.destroy();
    return ok;
}

bool patchJsonIsSynth(const char* text, u64 size, Allocator* allocator) {
    return presetFlag(text, size, allocator, "synth");
}

bool patchJsonIsKit(const char* text, u64 size, Allocator* allocator) {
    return presetFlag(text, size, allocator, "kit");
}

// Decodes base64 into `out` and returns the number of bytes, or -1 for null, malformed or
// oversized text. Empty text gives 0. After -1 some bytes may already have been written, so the
// buffer's content is not to be used.
i64 unbase64(const char* text, u8* out, u64 capacity) {
    if (!text) return -1;
    u64 length = strlen(text);
    // Padding is required and line breaks are not skipped, so a valid text is made of whole groups
    // of four.
    if (length % 4 != 0) return -1;
    u64 written = 0;
    for (u64 at = 0; at < length; at += 4) {
        const char* g = text + at;
        i32 a = base64Digit(g[0]);
        i32 b = base64Digit(g[1]);
        if (a < 0 || b < 0) return -1;
        u32 bytes = 3;
        i32 c = 0;
        i32 d = 0;
        if (g[2] == '=') {
            // "x=" followed by anything but "=" is no padding form.
            if (g[3] != '=') return -1;
            bytes = 1;
        } else {
            c = base64Digit(g[2]);
            if (c < 0) return -1;
            if (g[3] == '=') {
                // One '=' leaves two bytes, two leave one: "TWFu" decodes to "Man", "TWE=" to "Ma"
                // and "TQ==" to "M".
                bytes = 2;
            } else {
                d = base64Digit(g[3]);
                if (d < 0) return -1;
            }
        }
        // `written` stays at or below `capacity`, so this subtraction cannot wrap.
        if (capacity - written < bytes) return -1;
        // Four digits of 6 bits make 24 bits, taken out from the top. For "TQ==" the digits 19 and
        // 16 give 5046272, whose top byte is 77, the letter M.
        u32 word = (u32(a) << 18) | (u32(b) << 12) | (u32(c) << 6) | u32(d);
        out[written++] = u8(word >> 16);
        if (bytes > 1) out[written++] = u8(word >> 8);
        if (bytes > 2) out[written++] = u8(word);
    }
    return i64(written);
}

}  // namespace vx
