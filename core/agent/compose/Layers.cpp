/*
 * Reads a song's layers from tool arguments, sets them and reports them back. setLayersTool has
 * readLayer fill one LayerSpec per list entry, in order, so an entry can build on those before it;
 * errors gather in ctx, and the editor is called only if there are none. The answer and the order
 * notes are then read from the document, not from the arguments. The specs point at names in the
 * static gNames, so calls must not overlap. layerRef finds a layer by name or by its place in
 * intensity order.
 */
#include "core/agent/compose/Layers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/text/AgentText.h"
#include "core/app/NoteNames.h"
#include "core/base/Text.h"
#include "core/base/TextScan.h"
#include "core/edit/Editor.h"
#include "core/edit/LayerOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx::compose {

const char* const kSetLayersDescription =
    "Set the song's layers (LAYERS.md): named sets of its tracks, each at a gain, that the song plays instead of "
    "every track, in intensity order: a game's explore, tension and combat from one song, crossfading on any bar. A "
    "layer lists its tracks, or starts from an earlier one (\"from\") and adds tracks or takes some \"without\"; a "
    "track's gain (0-2, or \"-6 dB\") lowers it in that layer only. A track in no layer still plays when every "
    "track plays. Replaces the song's layers (an empty list removes them); a layer keeps what plays when its name "
    "stays. One undo step. Which layer plays is the person's (play_layer).";

// Pieces whose text contains a closing parenthesis followed by a quote use the delimiter j; with
// the plain form the literal would end there.
const char* const kSetLayersSchema =
    R"({"type": "object", "properties": {)"
    R"("layers": {"type": "array", "description": "in intensity order, lowest first", "items": {"type": "object", "properties": {)"
    R"j("name": {"type": "string", "description": "\"Explore\", \"Tension\", \"Combat\" (31 bytes at most)"}, )j"
    R"("from": {"type": "string", "description": "an earlier layer's name: its tracks and gains first"}, )"
    R"j("tracks": {"type": "array", "items": {"anyOf": [{"type": "string"}, {"type": "integer"}, {"type": "object"}]}, "description": "tracks (t1, t2… or names), or {\"track\":\"Pad\",\"gain\":0.5}"}, )j"
    R"j("without": {"type": "array", "items": {"anyOf": [{"type": "string"}, {"type": "integer"}]}, "description": "tracks of \"from\" left out"}, )j"
    R"j("crossfade": {"type": "number", "description": "seconds into this layer while playing (default the call's)"}}, )j"
    R"("required": ["name"]}}, )"
    R"("crossfade": {"type": "number", "description": "seconds each layer crossfades in over while playing; default 2"}}, )"
    R"("required": ["layers"]})";

const char* const kReadLayersDescription =
    "The song's layers (set_layers makes them): each one's name, intensity, crossfade and tracks with their gains, "
    "and the tracks in no layer. read_song says them in a line. Changes nothing.";

const char* const kReadLayersSchema = R"({"type": "object", "properties": {}})";

namespace {

// The notes name only tools this program offers: the loudness comparison and
// the check of a layer's parts join them with their tools.

// The names of the layers of one set_layers call.
char gNames[kMaxLayers][32];

// Layers hold track ids while the label and name need an index, hence the search; -1 means the id
// is no longer in the document.
i32 trackIndexOf(const Document& doc, u32 id) {
    for (u32 i = 0; i < doc.tracks.count; ++i)
        if (doc.tracks[i].id == id) return i32(i);
    return -1;
}

// "t%u \"%s\"" for a track, at most 119 bytes.
void trackText(const Document& doc, u32 id, char out[120]) {
    i32 i = trackIndexOf(doc, id);
    if (i < 0) {
        std::snprintf(out, 120, "(a track gone)");
        return;
    }
    char name[48];
    cutCopy(name, doc.tracks[u32(i)].name, 47);
    std::snprintf(out, 120, "t%u \"%s\"", trackLabel(doc, u32(i)), name);
}

// A gain as given: a number 0-2, or "<number> dB"; false for anything else.
bool readGain(const JsonValue* v, f64* gain) {
    if (isNumber(v)) {
        *gain = v->number;
    } else if (isString(v)) {
        const char* p = v->string;
        char* end = nullptr;
        f64 db = std::strtod(p, &end);
        // strtod leaves end at the start when there is no number, so a bare "dB" is refused rather
        // than read as 0 dB.
        if (end == p) return false;
        while (*end == ' ') ++end;
        // The unit is required in a string, so "0.5" fails while "-6 dB" gives 10^(-0.3), about
        // 0.501.
        if (!(std::strcmp(end, "db") == 0 || std::strcmp(end, "dB") == 0) || !std::isfinite(db)) return false;
        *gain = std::pow(10.0, db / 20.0);
    } else {
        return false;
    }
    // The top, 2, is about +6.02 dB: "6 dB" (1.995) passes and "7 dB" (2.24) doesn't.
    return std::isfinite(*gain) && *gain >= 0 && *gain <= 2;
}

i32 specTrack(const LayerSpec& spec, u32 id) {
    for (u32 i = 0; i < spec.trackCount; ++i)
        if (spec.tracks[i] == id) return i32(i);
    return -1;
}

bool readSeconds(const JsonValue* v, u32* ms) {
    // Returns before writing, so a refused value leaves the caller's crossfade as it was. Seconds
    // become whole milliseconds: 1.5 gives 1500.
    if (!isNumber(v) || v->number < 0 || v->number > 60) return false;
    *ms = u32(std::lround(v->number * 1000));
    return true;
}

}  // namespace

// Reads the layers from the document, so after an edit it must run once the edit is done. Expects
// the writer to be inside an object, as it adds keys.
void writeLayersAnswer(Ctx& ctx) {
    const Document& doc = *ctx.document;
    const Layer* layers[kMaxLayers];
    u32 n = layersInOrder(doc, layers, kMaxLayers);
    JsonWriter& w = *ctx.writer;
    w.key("layers");
    w.beginArray(false);
    char text[200];
    for (u32 i = 0; i < n; ++i) {
        const Layer& l = *layers[i];
        w.beginObject(true);
        w.key("name");
        char name[32];
        cutCopy(name, l.name, 31);
        w.string(name);
        w.key("intensity");
        // Intensity counts from 1, the same number layerRef accepts.
        w.integer(i + 1);
        w.key("crossfade");
        w.number(l.fade / 1000.0);
        w.key("tracks");
        w.beginArray(true);
        for (u32 t = 0; t < l.trackCount && t < kLayerTracks; ++t) {
            char one[120];
            trackText(doc, l.tracks[t], one);
            u32 gain = l.gains[t];
            // Silence gets its own text because the logarithm of 0 has no finite value. Gains are
            // thousandths: 500 prints as ×0.50 (-6.0 dB), and 1000 prints the track alone.
            if (gain == 0)
                std::snprintf(text, sizeof text, "%s ×0 (listed, silent)", one);
            else if (gain != 1000)
                std::snprintf(text, sizeof text, "%s ×%.2f (%+.1f dB)", one, gain / 1000.0,
                              20 * std::log10(gain / 1000.0));
            else
                std::snprintf(text, sizeof text, "%s", one);
            w.string(text);
        }
        w.endArray();
        w.endObject();
    }
    w.endArray();
    Array<char> silent;
    silent.init(doc.alloc);
    for (const Track& t : doc.tracks) {
        // The chords track is left out of this list, so it isn't reported as missing from the
        // layers.
        if (t.kind == kKindChords) continue;
        bool heard = false;
        // A track counts as heard only at a gain above 0, so one listed in layers solely at gain 0
        // appears here as well.
        for (u32 i = 0; i < n && !heard; ++i)
            for (u32 k = 0; k < layers[i]->trackCount && k < kLayerTracks; ++k)
                if (layers[i]->tracks[k] == t.id && layers[i]->gains[k] > 0) heard = true;
        if (heard) continue;
        char one[120];
        trackText(doc, t.id, one);
        if (silent.count) textAdd(silent, ", ");
        textAdd(silent, one);
    }
    if (silent.count) {
        w.key("in_no_layer");
        w.string(textCStr(silent));
    }
    // The text is built with the document's allocator and released by hand, after the writer has
    // used it; a return added above would have to release it too.
    silent.release();
}

bool readLayers(Ctx& ctx, JsonValue*) {
    if (ctx.document->layers.count) {
        writeLayersAnswer(ctx);
    } else {
        // Without layers the answer is just an empty list and a note; naming each track as being
        // in no layer would say nothing.
        ctx.writer->key("layers");
        ctx.writer->beginArray(true);
        ctx.writer->endArray();
        ctx.note("no layers: set_layers makes them (named sets of tracks, in intensity order, that a game crossfades)");
    }
    return true;
}

namespace {

// The layers read so far: their specs and which have a usable name.
struct LayerList {
    LayerSpec specs[kMaxLayers];
    // Stays false for an entry without a usable name, so that the duplicate check and "from" pass
    // over it.
    bool named[kMaxLayers];
    u32 crossfade;
};

// Layer `i`'s name; false (with the error) when it has none. `path` becomes
// the layer's name for the errors after it.
bool nameLayer(Ctx& ctx, LayerList& list, u32 i, JsonValue* e, char (&path)[96]) {
    JsonValue* name = member(e, "name");
    if (!isString(name) || !name->string[0]) {
        ctx.error("%s: an object with a name (\"Explore\", \"Tension\", \"Combat\")", path);
        return false;
    }
    // Duplicates are judged on the cut names, so two long names that share their first 31 bytes
    // clash.
    cutCopy(gNames[i], name->string, 31);
    list.named[i] = true;
    u32 length = u32(strnlen(name->string, 4096));
    u32 cut = utf8Prefix(name->string, length, 40, 40, nullptr);
    // The path shows up to 40 bytes of the name as given, cut separately from the stored one, so
    // an error can show more than the layer keeps.
    std::snprintf(path, sizeof path, "layers[%u] (\"%.*s\")", i, int(cut), name->string);
    for (u32 j = 0; j < i; ++j)
        if (list.named[j] && equalsNoCase(gNames[j], gNames[i])) {
            // A duplicate is an error but the result is still true: the entry's other members get
            // checked too, and the call fails at the end on the error count.
            ctx.error("%s: a second layer of that name", path);
            break;
        }
    return true;
}

// "from": the tracks and levels of an earlier layer to start with.
void startFromEarlier(Ctx& ctx, LayerList& list, u32 i, JsonValue* from, const char* path) {
    LayerSpec& spec = list.specs[i];
    i32 source = -1;
    // Only entries before i are searched, so a layer can't start from itself and no cycle can
    // arise.
    for (u32 j = 0; j < i && source < 0 && isString(from); ++j)
        if (list.named[j] && equalsNoCase(gNames[j], from->string)) source = i32(j);
    if (source >= 0) {
        const LayerSpec& s = list.specs[source];
        spec.trackCount = s.trackCount;
        // Copies the earlier layer's finished tracks, after its own "without" was applied. The
        // crossfade isn't inherited; it stays this entry's own or the call's.
        std::memcpy(spec.tracks, s.tracks, sizeof spec.tracks);
        std::memcpy(spec.levels, s.levels, sizeof spec.levels);
    } else {
        char shown[48];
        cutCopy(shown, isString(from) ? from->string : "?", 40);
        ctx.error("%s.from: a layer earlier in this list (\"%s\" isn't)", path, shown);
    }
}

// "tracks": each added at its gain (a track already there takes the new gain).
void addLayerTracks(Ctx& ctx, LayerSpec& spec, JsonValue* tracks, const char* path) {
    char label[120];
    std::snprintf(label, sizeof label, "%s.tracks", path);
    if (tracks->kind != kJsonArray) {
        ctx.error("%s.tracks: a list of tracks (names, t1, t2…, or {\"track\",\"gain\"})", path);
        return;
    }
    for (JsonValue* t = tracks->child; t; t = t->next) {
        bool object = t->kind == kJsonObject;
        // An entry is either a plain track reference or an object with one under "track"; a plain
        // one plays at gain 1.
        const Track* track = trackRef(ctx, object ? member(t, "track") : t, label);
        if (!track) continue;
        u32 id = track->id;
        f64 gain = 1.0;
        if (object) {
            JsonValue* g = member(t, "gain");
            if (!g) g = member(t, "db");
            if (g && !readGain(g, &gain)) {
                ctx.error("%s: a gain from 0 (out) to 2 (+6 dB), 1 as the mixer has it; or \"-6 dB\"", label);
                continue;
            }
        }
        // Levels are thousandths: 0.5 is 500 and "-6 dB" 501. readGain's upper limit of 2 makes
        // 2000 the largest, well within 16 bits.
        u16 level = u16(std::lround(gain * 1000));
        i32 at = specTrack(spec, id);
        // Looked up before the limit is checked, so a full layer can still change the gain of a
        // track it has. The track keeps its place.
        if (at >= 0) {
            spec.levels[at] = level;
            continue;
        }
        if (spec.trackCount == kLayerTracks) {
            ctx.error("%s: %u tracks at most", path, kLayerTracks);
            // Returns instead of going on, so a list far over the limit gives this error once.
            return;
        }
        spec.tracks[spec.trackCount] = id;
        spec.levels[spec.trackCount++] = level;
    }
}

// "without": tracks taken out of what "from" gave.
void leaveOutTracks(Ctx& ctx, LayerSpec& spec, JsonValue* without, const char* path) {
    char label[120];
    std::snprintf(label, sizeof label, "%s.without", path);
    if (without->kind != kJsonArray) {
        ctx.error("%s.without: a list of tracks to leave out (of \"from\")", path);
        return;
    }
    for (JsonValue* t = without->child; t; t = t->next) {
        const Track* track = trackRef(ctx, t, label);
        if (!track) continue;
        i32 at = specTrack(spec, track->id);
        // Leaving out a track the layer doesn't have is no error; the entry is passed over.
        if (at < 0) continue;
        // The rest move down one place in both arrays together, since a track and its level are
        // matched by index.
        for (u32 k = u32(at); k + 1 < spec.trackCount; ++k) {
            spec.tracks[k] = spec.tracks[k + 1];
            spec.levels[k] = spec.levels[k + 1];
        }
        --spec.trackCount;
    }
}

// Layer `i` of the list read into its spec; errors go to `ctx`.
void readLayer(Ctx& ctx, LayerList& list, u32 i, JsonValue* e) {
    LayerSpec& spec = list.specs[i];
    // The spec keeps a pointer into gNames, which nameLayer fills; the buffer has to hold until
    // setLayers has run.
    spec.name = gNames[i];
    spec.fade = list.crossfade;
    char path[96];
    std::snprintf(path, sizeof path, "layers[%u]", i);
    // Without a name the entry may not even be an object, so none of its other members are looked
    // at.
    if (!nameLayer(ctx, list, i, e, path)) return;
    if (JsonValue* c = member(e, "crossfade"); c && !readSeconds(c, &spec.fade)) {
        spec.fade = list.crossfade;
        ctx.error("%s.crossfade: seconds, 0 (a cut) to 60", path);
    }
    // The order matters: "from" replaces the whole track list, "tracks" then adds or changes
    // gains, and "without" comes last, so a track in both of those is left out.
    if (JsonValue* from = member(e, "from")) startFromEarlier(ctx, list, i, from, path);
    if (JsonValue* tracks = member(e, "tracks")) addLayerTracks(ctx, spec, tracks, path);
    if (JsonValue* without = member(e, "without")) leaveOutTracks(ctx, spec, without, path);
    // Reported only while the call has no errors, because an empty layer is often just the result
    // of a bad track reference or "from" already told.
    if (!ctx.errorCount && spec.trackCount == 0)
        ctx.error("%s: no tracks (\"tracks\", or \"from\" an earlier layer)", path);
}

// Notes on the layers as set: they don't play by themselves, and one with
// a subset of the tracks of the layer below it is out of intensity order.
void noteLayerOrder(Ctx& ctx) {
    const Layer* layers[kMaxLayers];
    u32 n = layersInOrder(*ctx.document, layers, kMaxLayers);
    if (n) ctx.note("the song still plays every track: play_layer plays one (crossfading while playing)");
    for (u32 i = 1; i < n; ++i) {
        const Layer& up = *layers[i];
        const Layer& below = *layers[i - 1];
        // Only neighbours in the order are compared, by tracks and not by gains. Explore with Pad
        // and Harp followed by Tension with Pad alone draws the note; swapping Harp for Drums
        // doesn't.
        if (up.trackCount >= below.trackCount) continue;
        bool subset = true;
        for (u32 k = 0; k < up.trackCount && subset; ++k) {
            bool found = false;
            for (u32 j = 0; j < below.trackCount && !found; ++j) found = below.tracks[j] == up.tracks[k];
            subset = found;
        }
        if (subset)
            ctx.note("\"%s\" has fewer tracks than \"%s\" below it: layers go up in intensity", up.name, below.name);
    }
}

}  // namespace

bool setLayersTool(Ctx& ctx, JsonValue* args) {
    JsonValue* list = member(args, "layers");
    if (!list || list->kind != kJsonArray) {
        ctx.error("layers: a list in intensity order, each {\"name\":\"Explore\",\"tracks\":[\"Pad\",\"Harp\"]}; later "
                  "ones may start \"from\" an earlier one and add tracks or take some \"without\" ([] removes the "
                  "song's layers)");
        return false;
    }
    // Must come before any entry is read: the specs and gNames have room for kMaxLayers entries,
    // and readLayer doesn't check its index.
    if (list->count > kMaxLayers) {
        ctx.error("layers: %u at most (%u given)", kMaxLayers, list->count);
        return false;
    }
    LayerList layers;
    // Zeroing gives each spec a track count of 0 and each named flag false, which the readers rely
    // on; the default crossfade of 2 seconds has to be set after it.
    std::memset(static_cast<void*>(&layers), 0, sizeof layers);
    layers.crossfade = 2000;
    if (JsonValue* c = member(args, "crossfade"); c && !readSeconds(c, &layers.crossfade)) {
        layers.crossfade = 2000;
        ctx.error("crossfade: seconds, 0 (a cut) to 60");
    }
    std::memset(gNames, 0, sizeof gNames);
    u32 count = 0;
    for (JsonValue* e = list->child; e; e = e->next, ++count) readLayer(ctx, layers, count, e);
    // Until here nothing in the song has changed, so a call with errors leaves the old layers in
    // place and reports the problems found in the entries together.
    if (ctx.errorCount) return false;
    if (setLayers(*ctx.editor, layers.specs, count) != kEditDone) {
        ctx.error("the layers couldn't be set");
        return false;
    }
    writeLayersAnswer(ctx);
    noteLayerOrder(ctx);
    return true;
}

const Layer* layerRef(Ctx& ctx, const JsonValue* value, const char* what) {
    const Document& doc = *ctx.document;
    const Layer* layers[kMaxLayers];
    u32 n = layersInOrder(doc, layers, kMaxLayers);
    // A string is looked up as a name only, so "2" in quotes isn't an intensity.
    if (isString(value)) {
        if (const Layer* l = doc.layerNamed(value->string)) return l;
    } else if (isNumber(value) && value->number >= 1 && value->number < f64(n) + 1) {
        return layers[u32(value->number) - 1];
    }
    if (n == 0) {
        ctx.error("%s: this song has no layers (set_layers makes them)", what);
        return nullptr;
    }
    char names[300];
    u32 length = 0;
    names[0] = 0;
    for (u32 i = 0; i < n && length < 260; ++i) {
        int k = std::snprintf(names + length, sizeof names - length, "%s\"%s\"", i ? ", " : "", layers[i]->name);
        // A return value at or above the space left means the text was cut. Stopping before adding
        // it keeps length inside the buffer, so the size subtraction can't wrap.
        if (k < 0 || u32(k) >= sizeof names - length) break;
        length += u32(k);
    }
    char shown[64];
    // A value that isn't a string, such as a number out of range, is shown as "?" in the message.
    cutCopy(shown, isString(value) ? value->string : "?", 63);
    ctx.error("%s: no layer \"%s\" (the song has %s, or their intensity 1-%u)", what, shown, names, n);
    return nullptr;
}

}  // namespace vx::compose
