// "tracks": every track row with its voices, and the widening of keys tracks'
// ranges over their notes once the clips are in.
//
// A track object carries the members of its kind only: lanes, pads and the
// lane mix for drums, the range and hand split for keys, the strings for every
// other kind. Reading makes each track with its kind's maker, so members the
// file leaves out take the maker's values, and then overrides what the file
// gives; a value out of range falls back to its default.
#include <cstring>

#include "core/io/song/SongJson.h"
#include "core/model/Drums.h"

namespace vx {
namespace {

struct KindName {
    const char* kind;   // "kind" in the file
    const char* label;  // "label": a name a person reads
    const char* defaultName;
};

// By track kind value.
constexpr KindName kKinds[] = {
    {"strings", "Strings", "Guitar"},
    {"drums", "Drums", "Drums"},
    {"keys", "Keys", "Keys"},
    {"audio", "Audio", "Audio"},
    {"chords", "Chords", "Chords"},
};
constexpr u32 kKindCount = sizeof kKinds / sizeof kKinds[0];

// A keys track shows this range until the file or its notes say otherwise.
constexpr i64 kKeysLow = 36;
constexpr i64 kKeysHigh = 96;
// The program a keys track is made with: the acoustic grand piano.
constexpr u32 kKeysProgram = 0;

constexpr u32 kPadCount = 20;
constexpr u32 kLaneNameBytes = 11;

constexpr u8 kViewHideUnusedRows = 1;
constexpr u8 kViewCollapsed = 2;

const KindName& kindName(u8 kind) { return kKinds[kind < kKindCount ? u32(kind) : u32(kKindStrings)]; }


// The key of a drum element as files name it; "" for a number with no element.
const char* elementKey(u32 element) {
    const DrumElement* e = drumElementDef(element);
    return e ? e->key : "";
}

void writeDrumMembers(JsonWriter& w, const Track& t) {
    w.key("lanes");
    w.beginArray(true);
    for (u32 j = 0; j < t.rowCount && j < kDrumLaneCount; ++j) {
        w.beginObject(true);
        w.key("element");
        w.string(elementKey(t.laneElements[j]));
        if (t.laneNames[j][0]) {
            w.key("name");
            w.string(t.laneNames[j]);
        }
        w.endObject();
    }
    w.endArray();
    if ((t.padBits & ((1u << kPadCount) - 1)) == 0) return;
    w.key("pads");
    w.beginArray(true);
    for (u32 p = 0; p < kPadCount; ++p) {
        if (!((t.padBits >> p) & 1)) continue;
        w.beginObject(true);
        w.key("digit");
        w.integer(p % 10);
        if (p >= 10) {
            w.key("second");
            w.boolean(true);
        }
        w.key("element");
        w.string(elementKey(t.padElements[p]));
        w.key("technique");
        w.integer(t.padTechniques[p]);
        w.endObject();
    }
    w.endArray();
}

void writeLaneMix(JsonWriter& w, const Track& t) {
    w.key("mix");
    w.beginArray(false);
    for (u32 j = 0; j < t.rowCount && j < kDrumLaneCount; ++j) {
        const DrumMix& m = t.mix[j];
        w.beginObject(true);
        w.key("volume");
        w.integer(m.volume);
        w.key("pan");
        w.integer(m.pan);
        w.key("tune");
        w.integer(m.tune);
        w.key("decay");
        w.integer(m.decay);
        w.key("muted");
        w.boolean(m.flags & kDrumMixMuted);
        w.key("solo");
        w.boolean(m.flags & kDrumMixSolo);
        w.endObject();
    }
    w.endArray();
}

void writeTrack(JsonWriter& w, const Document& doc, const Track& t) {
    const KindName& names = kindName(t.kind);
    w.beginObject(false);
    w.key("id");
    w.integer(t.id);
    w.key("name");
    w.string(t.name);
    w.key("kind");
    w.string(names.kind);
    w.key("label");
    w.string(names.label);
    if (t.kind == kKindDrums) {
        // Written only for another kit than the standard one, so files of
        // standard kits read as before.
        if (t.kit != kKitStandard) {
            w.key("kit");
            w.integer(t.kit);
        }
        writeDrumMembers(w, t);
    } else if (t.kind == kKindKeys) {
        w.key("range");
        w.beginArray(true);
        w.integer(t.range[0]);
        w.integer(t.range[1]);
        w.endArray();
        w.key("hideUnusedRows");
        w.boolean(t.viewFlags & kViewHideUnusedRows);
        w.key("collapsed");
        w.boolean(t.viewFlags & kViewCollapsed);
        if (t.leftHand) {
            w.key("leftHand");
            w.integer(t.leftHand);
        }
    } else {
        w.key("tuning");
        w.beginArray(true);
        for (u32 s = 0; s < t.rowCount && s < 16; ++s) w.integer(t.tuning[s]);
        w.endArray();
        w.key("capo");
        w.integer(t.capo);
        w.key("maxFret");
        w.integer(t.maxFret);
    }
    w.key("program");
    w.integer(t.program);
    if (t.written) {
        w.key("written");
        w.integer(t.written);
    }
    w.key("soundFont");
    w.boolean(t.flags & kTrackSoundFont);
    if (t.flags & kTrackSynth) {
        w.key("synth");
        w.boolean(true);
    }
    w.key("muted");
    w.boolean(t.flags & kTrackMuted);
    w.key("solo");
    w.boolean(t.flags & kTrackSolo);
    w.key("volume");
    w.integer(t.volume);
    w.key("pan");
    w.integer(t.pan);
    if (t.kind == kKindDrums) writeLaneMix(w, t);
    w.key("voices");
    w.beginArray(true);
    for (const Voice& v : doc.voices)
        if (v.trackId == t.id) w.integer(v.id);
    w.endArray();
    writeKept(doc, w, kKeptTracks, t.id);
    w.endObject();
}

}  // namespace

void writeTracks(JsonWriter& w, const Document& doc) {
    w.key("tracks");
    w.beginArray(false);
    writeKeptWhole(doc, w, 0);
    for (const Track& t : doc.tracks) {
        writeTrack(w, doc, t);
        writeKeptWhole(doc, w, t.id);
    }
    // Tracks kept after a track that is gone go last, in the order kept.
    for (const KeptJson& k : doc.keptItems)
        if (k.whole && k.list == kKeptTracks && k.after != 0 && !doc.track(k.after))
            w.rawValue(&doc.keptTexts[k.valueAt], k.valueLength);
    w.endArray();
}

// --- Reading -----------------------------------------------------------------------

namespace {

// The kind named `text`; -1 for a name this version does not know.
i32 kindNamed(const char* text) {
    for (u32 k = 0; k < kKindCount; ++k)
        if (std::strcmp(text, kKinds[k].kind) == 0) return i32(k);
    return -1;
}

// "range" of a keys track; false (36 to 96 used) for a bad range.
bool readRange(JsonValue* item, Track& t) {
    t.range[0] = u8(kKeysLow);
    t.range[1] = u8(kKeysHigh);
    JsonValue* range = item->get("range");
    if (!isJsonArray(range) || range->count != 2) return true;
    JsonValue* first = range->child;
    JsonValue* second = first->next;
    if (!isJsonNumber(first) || !isJsonNumber(second)) return true;
    i64 low = wholePart(first, -1);
    i64 high = wholePart(second, -1);
    if (!inRange(low, 0, 127) || !inRange(high, 0, 127) || high < low) return false;
    t.range[0] = u8(low);
    t.range[1] = u8(high);
    return true;
}

// "tuning" of a strings track: 1 to 16 pitches; false when there is none.
bool readTuning(JsonValue* item, Track& t) {
    JsonValue* tuning = item->get("tuning");
    if (!isJsonArray(tuning) || tuning->count < 1 || tuning->count > 16) return false;
    u8 pitches[16] = {};
    u32 n = 0;
    for (JsonValue* v = tuning->child; v; v = v->next) {
        if (!isJsonNumber(v)) return false;
        i64 pitch = wholePart(v, -1);
        if (!inRange(pitch, 0, 127)) return false;
        pitches[n++] = u8(pitch);
    }
    std::memcpy(t.tuning, pitches, sizeof t.tuning);
    t.rowCount = u8(n);
    return true;
}

// "lanes", "pads" and "mix" of a drum track; bad lanes and pads are counted
// and left out.
void readDrumMembers(Loader& loader, JsonValue* item, Track& t) {
    JsonValue* lanes = item->get("lanes");
    if (isJsonArray(lanes)) {
        u8 elements[kDrumLaneCount] = {};
        char names[kDrumLaneCount][12] = {};
        u32 n = 0;
        for (JsonValue* lane = lanes->child; lane; lane = lane->next) {
            i32 element = drumElementByKey(lane->str("element", ""));
            bool repeated = false;
            for (u32 j = 0; j < n; ++j) repeated = repeated || elements[j] == element;
            if (element < 0 || !drumElementDef(u32(element)) || repeated || n == kDrumLaneCount) {
                loader.skip();
                continue;
            }
            elements[n] = u8(element);
            cutText(names[n], sizeof names[n], lane->str("name", ""), kLaneNameBytes, true);
            ++n;
        }
        if (n > 0) {
            Document::setDrumLanes(t, elements, n);
            std::memcpy(t.laneNames, names, sizeof t.laneNames);
        }
    }

    JsonValue* pads = item->get("pads");
    if (isJsonArray(pads)) {
        for (JsonValue* pad = pads->child; pad; pad = pad->next) {
            i64 digit = pad->integer("digit", -1);
            i32 element = drumElementByKey(pad->str("element", ""));
            const DrumElement* def = element >= 0 ? drumElementDef(u32(element)) : nullptr;
            i64 technique = pad->integer("technique", 0);
            i64 lastTechnique = def && def->techniqueCount > 0 ? def->techniqueCount - 1 : 0;
            bool second = pad->flag("second", false);
            if (!inRange(digit, 0, 9) || !def || !inRange(technique, 0, lastTechnique)) {
                loader.skip();
                continue;
            }
            u32 bit = u32(digit) + (second ? 10 : 0);
            t.padBits |= 1u << bit;
            t.padElements[bit] = u8(element);
            t.padTechniques[bit] = u8(technique);
        }
    }

    JsonValue* mix = item->get("mix");
    if (isJsonArray(mix)) {
        u32 j = 0;
        for (JsonValue* m = mix->child; m && j < t.rowCount; m = m->next, ++j) {
            DrumMix& lane = t.mix[j];
            i64 volume = m->integer("volume", 100);
            lane.volume = inRange(volume, 0, 127) ? u8(volume) : 100;
            i64 pan = m->integer("pan", 0);
            lane.pan = inRange(pan, -64, 63) ? i8(pan) : 0;
            i64 tune = m->integer("tune", 0);
            lane.tune = inRange(tune, -12, 12) ? i8(tune) : 0;
            i64 decay = m->integer("decay", 64);
            lane.decay = inRange(decay, 0, 127) ? u8(decay) : 64;
            lane.flags = 0;
            if (m->flag("muted", false)) lane.flags |= kDrumMixMuted;
            if (m->flag("solo", false)) lane.flags |= kDrumMixSolo;
        }
    }
}

// The track as its kind makes it, with the members only that kind reads.
// False (the track skipped) where a fretted track's tuning is no good;
// `counted` gains the faults that leave it loaded.
bool makeTrackOfKind(Loader& loader, JsonValue* item, i32 kind, const char* name, Track* t, u32* counted) {
    Document* doc = loader.doc;
    switch (kind) {
        case kKindKeys: {
            *t = doc->makeKeysTrack(name, kKeysProgram, u32(kKeysLow), u32(kKeysHigh));
            if (!readRange(item, *t)) ++*counted;
            if (item->flag("hideUnusedRows", false)) t->viewFlags |= kViewHideUnusedRows;
            if (item->flag("collapsed", false)) t->viewFlags |= kViewCollapsed;
            i64 leftHand = item->integer("leftHand", 0);
            t->leftHand = inRange(leftHand, 1, 15) ? u8(leftHand) : 0;
            break;
        }
        case kKindDrums: {
            i64 kit = item->integer("kit", kKitStandard);
            if (!inRange(kit, 0, i64(kKitCount) - 1)) {
                kit = kKitStandard;
                ++*counted;
            }
            *t = doc->makeDrumTrack(name, DrumKitId(kit));
            readDrumMembers(loader, item, *t);
            break;
        }
        case kKindStrings: {
            *t = doc->makeTrack(name, kTuningStandard);
            if (!readTuning(item, *t)) return false;
            i64 capo = item->integer("capo", 0);
            t->capo = inRange(capo, 0, 24) ? u8(capo) : 0;
            i64 maxFret = item->integer("maxFret", 24);
            t->maxFret = inRange(maxFret, 1, 36) ? u8(maxFret) : 24;
            break;
        }
        case kKindAudio: *t = doc->makeAudioTrack(name); break;
        default: *t = doc->makeChordsTrack(name); break;
    }
    return true;
}

// What every kind carries: program, level, pan, the written transposition
// (fretted and keys tracks) and the flags.
void readTrackSound(JsonValue* item, i32 kind, Track& t, u32* counted) {
    i64 program = item->integer("program", t.program);
    t.program = inRange(program, 0, 127) ? u8(program) : 0;
    i64 volume = item->integer("volume", 100);
    t.volume = inRange(volume, 0, 127) ? u8(volume) : 100;
    i64 pan = item->integer("pan", 0);
    t.pan = inRange(pan, -64, 63) ? i8(pan) : 0;
    i64 written = item->integer("written", 0);
    t.written = 0;
    if (kind == kKindStrings || kind == kKindKeys) {
        if (inRange(written, -31, 31))
            t.written = i8(written);
        else
            ++*counted;
    }
    bool soundFontByDefault = kind == kKindDrums || kind == kKindKeys;
    u8 flags = 0;
    if (item->flag("soundFont", soundFontByDefault)) flags |= kTrackSoundFont;
    if (item->flag("muted", false)) flags |= kTrackMuted;
    if (item->flag("solo", false)) flags |= kTrackSolo;
    if (item->flag("synth", false) && kind != kKindDrums) flags |= kTrackSynth;
    t.flags = flags;
}

// The track's voices, by id.
void readTrackVoices(Loader& loader, JsonValue* voices, u32 trackId) {
    for (JsonValue* v = voices->child; v; v = v->next) {
        i64 voiceId = isJsonNumber(v) ? wholePart(v, 0) : 0;
        if (!isFileId(voiceId) || loader.taken(kTableVoices, u32(voiceId))) {
            loader.skip();
            continue;
        }
        Voice row = {u32(voiceId), trackId};
        loader.putRow(kTableVoices, row.id, &row);
    }
}

}  // namespace

void Loader::tracks(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        i64 id = item->integer("id", 0);
        // The id of a track kept whole is taken too: what hangs on that id
        // belongs to the kept track.
        if (!isFileId(id) || taken(kTableTracks, u32(id)) || keptTrack(id)) {
            skip();
            continue;
        }
        i32 kind = kindNamed(item->str("kind", "strings"));
        if (kind < 0) {
            // A kind of a newer version: kept whole and written back after the
            // track that stood before it.
            keepWhole(kKeptTracks, item, u32(id), lastTrack);
            continue;
        }
        // Written for every kind; only some kinds use them.
        item->get("tuning");
        item->get("capo");
        item->get("maxFret");
        item->get("label");

        const char* name = item->str("name", kKinds[kind].defaultName);
        Track t;
        u32 counted = 0;  // faults that leave the track loaded
        if (!makeTrackOfKind(*this, item, kind, name, &t, &counted)) {
            skip();
            continue;
        }
        t.id = u32(id);
        readTrackSound(item, kind, t, &counted);
        bool doubledTrack = item->flag("doubled", false);

        if (!putRow(kTableTracks, t.id, &t, item)) continue;
        for (u32 i = 0; i < counted; ++i) skip();
        if (doubledTrack) rememberDoubled(t.id);
        lastTrack = t.id;

        JsonValue* voices = item->get("voices");
        if (isJsonArray(voices)) readTrackVoices(*this, voices, t.id);
    }
}

void Loader::widenKeysRanges() {
    for (Track& t : doc->tracks) {
        if (t.kind != kKindKeys) continue;
        u32 low = t.range[0];
        u32 high = t.range[1];
        for (const DocContent& c : doc->contents) {
            if (c.trackId != t.id) continue;
            for (Handle h : c.notes) {
                EntityRecord note = emptyRecord();
                doc->entities.read(h, &note);
                if (!(note.mask & kMaskNoteBase)) continue;
                u32 pitch = note.noteBase.pitch;
                if (pitch < low) low = pitch;
                if (pitch > high) high = pitch;
                if (!(note.mask & kMaskGrace)) continue;
                for (u32 g = 0; g < note.grace.count && g < 8; ++g) {
                    u32 gracePitch = note.grace.notes[g].fretOrPitch;
                    if (gracePitch < low) low = gracePitch;
                    if (gracePitch > high) high = gracePitch;
                }
            }
        }
        t.range[0] = u8(low);
        t.range[1] = u8(high);
    }
}

}  // namespace vx
