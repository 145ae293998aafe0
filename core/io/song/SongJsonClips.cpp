// "sources", "clips" and "placements": the media files audio clips play, the
// clip contents with their notes, chord symbols, slurs and rhythm cells, and
// the placements of contents on voices.
//
// A clip names its media source by the source's id in the file; the loader
// maps file ids to the ids the media library gave the records it made. Slurs
// name their notes by index among the clip's note items, so a skipped note
// leaves a hole in the clip's list of handles rather than shifting the rest.
#include <cstring>
#include <limits>

#include "core/app/Uuid.h"
#include "core/io/song/SongJson.h"
#include "core/model/RowRules.h"
#include "core/model/Sounding.h"

namespace vx {
namespace {

constexpr const char* kSlurKindKeys[] = {"slur", "phrasing", "dashed"};
constexpr const char* kSlurPlacementKeys[] = {"auto", "above", "below"};
// A name in neither table: isSlurValid refuses it.
constexpr u8 kSlurUnknown = 3;

constexpr u32 kMaxSources = 256;
constexpr u32 kClipNameBytes = 31;
// Blocks of the tree a clip's notes are built into.
constexpr u64 kNoteTreeBlockBytes = 64 * 1024;
constexpr u32 kChordNameBytes = 23;
constexpr u32 kChordFrets = 8;
// A fret stored as 255 is a string not played, written -1.
constexpr u8 kFretNotPlayed = 255;
// A chord symbol on a chords track has a diagram of six strings.
constexpr u32 kChordsTrackStrings = 6;


// The index of `text` among `names`; kSlurUnknown when it is none of them.
u8 slurKey(const char* const* names, const char* text) {
    for (u8 i = 0; i < 3; ++i)
        if (text && std::strcmp(names[i], text) == 0) return i;
    return kSlurUnknown;
}

// --- Writing -------------------------------------------------------------------------

bool usedAsSource(const Document& doc, u32 mediaId) {
    for (const DocContent& c : doc.contents)
        if (c.source == mediaId) return true;
    return false;
}

// The strings a chord diagram of a clip on this track has.
u32 diagramStrings(const Document& doc, u32 contentId) {
    const Track* t = doc.trackForContent(contentId);
    u32 strings = !t ? 0 : t->kind == kKindChords ? kChordsTrackStrings : t->rowCount;
    return strings < kChordFrets ? strings : kChordFrets;
}

void writeChord(JsonWriter& w, const Document& doc, const DocContent& c, const Chord& chord) {
    w.beginObject(true);
    w.key("start");
    w.integer(chord.tick);
    w.key("name");
    char name[sizeof chord.name + 1] = {};
    std::memcpy(name, chord.name, sizeof chord.name);
    w.string(name);
    if (chord.dx) {
        w.key("dx");
        w.integer(chord.dx);
    }
    if (chord.dy) {
        w.key("dy");
        w.integer(chord.dy);
    }
    if (chord.diagram) {
        w.key("fret");
        w.integer(chord.baseFret);
        w.key("frets");
        w.beginArray(true);
        u32 strings = diagramStrings(doc, c.id);
        for (u32 s = 0; s < strings; ++s) w.integer(chord.frets[s] == kFretNotPlayed ? -1 : chord.frets[s]);
        w.endArray();
    }
    w.endObject();
}

// The index of `note` among the notes written for the content; -1 when none.
i64 noteIndex(const Document& doc, const DocContent& c, Handle note) {
    i64 index = 0;
    for (Handle h : c.notes) {
        if (!(doc.entities.mask(h) & kMaskNoteBase)) continue;
        if (h == note) return index;
        ++index;
    }
    return -1;
}

void writeSlurs(JsonWriter& w, const Document& doc, const DocContent& c) {
    bool any = false;
    for (const Slur& s : doc.slurs) {
        if (s.contentId != c.id || !isSlurValid(doc, s)) continue;
        if (!any) {
            w.key("slurs");
            w.beginArray(false);
            any = true;
        }
        w.beginObject(true);
        w.key("id");
        w.integer(s.id);
        w.key("from");
        w.integer(noteIndex(doc, c, s.from));
        w.key("to");
        w.integer(noteIndex(doc, c, s.to));
        if (s.kind) {
            w.key("kind");
            w.string(kSlurKindKeys[s.kind < 3 ? s.kind : 0]);
        }
        if (s.placement) {
            w.key("placement");
            w.string(kSlurPlacementKeys[s.placement < 3 ? s.placement : 0]);
        }
        w.endObject();
    }
    if (any) w.endArray();
}

void writeRhythm(JsonWriter& w, const Document& doc, const DocContent& c) {
    bool any = false;
    for (const RhythmCell& cell : doc.rhythmCells) {
        if (cell.contentId != c.id) continue;
        if (!any) {
            w.key("rhythm");
            w.beginArray(false);
            any = true;
        }
        w.beginObject(true);
        w.key("id");
        w.integer(cell.id);
        w.key("start");
        w.integer(cell.start);
        w.key("length");
        w.integer(cell.length);
        w.key("count");
        w.integer(cell.count);
        w.key("normal");
        w.integer(cell.normal);
        w.key("value");
        w.integer(cell.value);
        w.endObject();
    }
    if (any) w.endArray();
}

void writeMods(JsonWriter& w, const ClipMods& m) {
    w.key("mods");
    w.beginObject(true);
    const char* keys[] = {"gain", "transpose", "velocityStart", "velocityEnd", "fadeIn", "fadeOut"};
    const i64 values[] = {m.gain, m.transpose, m.velocityStart, m.velocityEnd, m.fadeIn, m.fadeOut};
    for (u32 i = 0; i < 6; ++i) {
        if (!values[i]) continue;
        w.key(keys[i]);
        w.integer(values[i]);
    }
    w.endObject();
}

void writeRead(JsonWriter& w, const ClipSource& r) {
    w.key("read");
    w.beginObject(true);
    w.key("sheet");
    w.integer(r.sheet);
    w.key("page");
    w.integer(r.page);
    if (r.part) {
        w.key("part");
        w.integer(r.part);
    }
    if (r.voice) {
        w.key("voice");
        w.integer(r.voice);
    }
    w.key("reads");
    w.integer(r.reads);
    if (r.region[2] > r.region[0]) {
        w.key("region");
        w.beginArray(true);
        for (f32 v : r.region) w.number(v);
        w.endArray();
    }
    w.endObject();
}

void writeClip(JsonWriter& w, const Document& doc, const DocContent& c) {
    w.beginObject(false);
    w.key("id");
    w.integer(c.id);
    w.key("track");
    w.integer(c.trackId);
    w.key("length");
    w.integer(c.length);
    if (c.name[0]) {
        char name[sizeof c.name + 1] = {};
        std::memcpy(name, c.name, sizeof c.name);
        w.key("name");
        w.string(name);
    }
    if (c.source) {
        w.key("audio");
        w.beginObject(true);
        w.key("source");
        w.integer(c.source);
        w.key("offset");
        w.number(c.offset);
        w.endObject();
    }
    if (!clipModsNeutral(c.mods)) writeMods(w, c.mods);
    if (c.read.sheet) writeRead(w, c.read);

    w.key("notes");
    w.beginArray(false);
    for (Handle h : c.notes) {
        EntityRecord note = emptyRecord();
        doc.entities.read(h, &note);
        writeNote(w, doc, note);
    }
    w.endArray();

    if (c.chords.count > 0) {
        w.key("chords");
        w.beginArray(false);
        for (Handle h : c.chords) {
            EntityRecord chord = emptyRecord();
            doc.entities.read(h, &chord);
            writeChord(w, doc, c, chord.chord);
        }
        w.endArray();
    }
    writeSlurs(w, doc, c);
    writeRhythm(w, doc, c);
    writeKept(doc, w, kKeptClips, c.id);
    w.endObject();
}

}  // namespace

namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

void relativeRecordingPath(const char* path, const char* folder, char* out, u32 capacity) {
    if (capacity == 0) return;
    out[0] = 0;
    if (!path) return;
    u32 n = folder ? u32(std::strlen(folder)) : 0;
    while (n > 0 && isSeparator(folder[n - 1])) --n;
    const char* rest = path;
    if (n > 0 && std::strncmp(path, folder, n) == 0 && isSeparator(path[n]) && path[n + 1]) rest = path + n + 1;
    u32 i = 0;
    for (; rest[i] && i + 1 < capacity; ++i) out[i] = rest != path && rest[i] == '\\' ? '/' : rest[i];
    out[i] = 0;
}

void writeSources(JsonWriter& w, const Document& doc, const char* songFolder) {
    bool any = false;
    for (const DocContent& c : doc.contents) any = any || c.source != 0;
    if (!any) return;
    w.key("sources");
    w.beginArray(false);
    char path[sizeof MediaSource::path];
    for (const MediaSource* m : doc.media.sources) {
        if (!usedAsSource(doc, m->id)) continue;
        w.beginObject(true);
        w.key("id");
        w.integer(m->id);
        w.key("name");
        w.string(m->name);
        relativeRecordingPath(m->path, songFolder, path, sizeof path);
        w.key("path");
        w.string(path);
        // Where the file lay: the full path when "path" is relative to the song
        // folder, else where it lay when the song was last saved elsewhere, so
        // that a save in the same folder keeps it.
        const char* at = std::strcmp(m->path, path) != 0 ? m->path : m->at;
        if (at[0] && std::strcmp(at, path) != 0) {
            w.key("at");
            w.string(at);
        }
        if (m->take[0]) {
            w.key("take");
            w.string(m->take);
            if (m->takeInSong) {
                w.key("in");
                w.string("song");
            }
        }
        w.endObject();
    }
    w.endArray();
}

void writeClips(JsonWriter& w, const Document& doc) {
    w.key("clips");
    w.beginArray(false);
    for (const DocContent& c : doc.contents) writeClip(w, doc, c);
    writeKeptAll(doc, w, kKeptClips);
    w.endArray();
}

void writePlacements(JsonWriter& w, const Document& doc) {
    w.key("placements");
    w.beginArray(false);
    for (const ClipInstance& p : doc.instances) {
        w.beginObject(true);
        w.key("id");
        w.integer(p.id);
        w.key("voice");
        w.integer(p.voiceId);
        w.key("clip");
        w.integer(p.contentId);
        w.key("start");
        w.integer(p.start);
        w.key("span");
        w.integer(p.span);
        if (p.flags & 1) {
            w.key("muted");
            w.boolean(true);
        }
        writeKept(doc, w, kKeptPlacements, p.id);
        w.endObject();
    }
    writeKeptAll(doc, w, kKeptPlacements);
    w.endArray();
}

// --- Reading -----------------------------------------------------------------------

void Loader::sources(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        i64 fileId = item->integer("id", 0);
        if (!isFileId(fileId) || sourceCount == kMaxSources) {
            skip();
            continue;
        }
        u32 id = doc->media.addPlaceholder(item->str("name", ""), item->str("path", ""));
        MediaSource* record = id ? doc->media.find(id) : nullptr;
        if (!record) {
            skip();
            continue;
        }
        Uuid take;
        if (parseUuid(item->str("take", nullptr), &take)) {
            formatUuid(take, record->take);
            record->takeInSong = std::strcmp(item->str("in", ""), "song") == 0 ? 1 : 0;
        }
        cutText(record->at, sizeof record->at, item->str("at", ""), sizeof record->at - 1, true);
        sourceFileIds[sourceCount] = u32(fileId);
        sourceLibraryIds[sourceCount] = id;
        ++sourceCount;
    }
}

namespace {

// "mods" of a clip of `length` ticks; false when a value is out of range.
bool readMods(JsonValue* v, i64 length, ClipMods* out) {
    i64 gain = v->integer("gain", 0);
    i64 transpose = v->integer("transpose", 0);
    i64 velocityStart = v->integer("velocityStart", 0);
    i64 velocityEnd = v->integer("velocityEnd", 0);
    i64 fadeIn = v->integer("fadeIn", 0);
    i64 fadeOut = v->integer("fadeOut", 0);
    if (!inRange(gain, -600, 120) || !inRange(transpose, -24, 24) || !inRange(velocityStart, -100, 100) ||
        !inRange(velocityEnd, -100, 100) || !inRange(fadeIn, 0, length) || !inRange(fadeOut, 0, length))
        return false;
    ClipMods m = {};
    m.gain = i16(gain);
    m.transpose = i8(transpose);
    m.velocityStart = i8(velocityStart);
    m.velocityEnd = i8(velocityEnd);
    m.fadeIn = fadeIn;
    m.fadeOut = fadeOut;
    if (!clipModsValid(m, length)) return false;
    *out = m;
    return true;
}

// "read": the sheet music the clip was read from; false when a value is out of
// range or the whole does not hold together.
bool readSheetSource(JsonValue* v, ClipSource* out) {
    i64 sheet = v->integer("sheet", 0);
    i64 page = v->integer("page", 0);
    i64 part = v->integer("part", 0);
    i64 voice = v->integer("voice", 0);
    i64 reads = v->integer("reads", 1);
    ClipSource s = {};
    JsonValue* region = v->get("region");
    if (isJsonArray(region) && region->count == 4) {
        u32 i = 0;
        for (const JsonValue* r = region->child; r; r = r->next, ++i)
            s.region[i] = isJsonNumber(r) ? f32(r->number) : std::numeric_limits<f32>::quiet_NaN();
    }
    if (!isFileId(sheet) || !inRange(page, 0, 65535) || !inRange(part, 0, 255) || !inRange(voice, 0, 3) ||
        !inRange(reads, 1, kMaxFileId))
        return false;
    s.sheet = u32(sheet);
    s.page = u16(page);
    s.part = u8(part);
    s.voice = u8(voice);
    s.reads = u32(reads);
    if (!isClipSourceValid(s)) return false;
    *out = s;
    return true;
}

// One item of a clip's "chords": a new chord symbol of the content, or
// counted.
void readChord(Loader& loader, JsonValue* item, u32 contentId) {
    i64 start = item->integer("start", -1);
    i64 dx = item->integer("dx", 0);
    i64 dy = item->integer("dy", 0);
    EntityRecord r = emptyRecord();
    r.mask = kMaskChord | kMaskChordClip;
    r.chordClip.contentId = contentId;
    cutText(r.chord.name, sizeof r.chord.name, item->str("name", ""), kChordNameBytes, true);
    bool ok = inRange(start, 0, kMaxFileTicks) && inRange(dx, -127, 127) && inRange(dy, -127, 127);
    r.chord.tick = start;
    r.chord.dx = i8(ok ? dx : 0);
    r.chord.dy = i8(ok ? dy : 0);
    JsonValue* frets = item->get("frets");
    if (isJsonArray(frets)) {
        i64 baseFret = item->integer("fret", 1);
        ok = ok && inRange(baseFret, 1, 99);
        r.chord.diagram = 1;
        r.chord.baseFret = u8(ok ? baseFret : 1);
        u32 s = 0;
        for (const JsonValue* f = frets->child; f && s < kChordFrets; f = f->next, ++s) {
            i64 fret = isJsonNumber(f) ? wholePart(f, -2) : -2;
            if (!inRange(fret, -1, 99)) {
                ok = false;
                break;
            }
            r.chord.frets[s] = fret < 0 ? kFretNotPlayed : u8(fret);
        }
    }
    const char* why = nullptr;
    if (!ok) {
        loader.skip();
        return;
    }
    if (!loader.doc->isRecordValid(r, &why)) {
        loader.refused(why);
        return;
    }
    Handle h = loader.doc->reserveEntityId();
    loader.doc->writeEntity(h, &r, nullptr);
}

// An audio clip's recording and where in it the clip starts; false (the clip
// skipped) where either is no good or the track plays no recordings.
bool readClipAudio(Loader& loader, JsonValue* audio, const Track& track, ClipContent* row) {
    i64 source = audio->integer("source", 0);
    f64 offset = audio->num("offset", 0);
    u32 mapped = loader.sourceCount > 0 && isFileId(source) ? loader.mappedSource(u32(source)) : 0;
    if (!mapped || !(offset >= 0 && offset <= kMediaMaxSeconds) || track.kind != kKindAudio) return false;
    row->source = mapped;
    row->offset = offset;
    return true;
}

// The clip's notes, built from the parse into `noteTree`; `handles` lists them
// in file order for the slurs, which name notes by position. They go into the
// clip's list together once all are read, so a file whose notes are out of
// time order costs a sort rather than a shift of the list per note.
void readClipNotes(Loader& loader, JsonValue* item, u32 contentId, Arena& noteTree, Array<Handle>& handles) {
    noteTree.reset();
    JsonValue* notes = jsonExpand(item->get("notes"), &noteTree);
    if (!isJsonArray(notes)) return;
    EntityLoad load;
    load.init(loader.doc);
    for (JsonValue* n = notes->child; n; n = n->next) {
        loader.note(n, contentId, load);
        handles.push(loader.lastNote);
    }
    load.finish();
    load.destroy();
}

void readClipSlurs(Loader& loader, JsonValue* slurs, u32 contentId, const Array<Handle>& handles) {
    for (JsonValue* s = slurs->child; s; s = s->next) {
        Slur slur;
        std::memset(&slur, 0, sizeof slur);
        i64 slurId = s->integer("id", 0);
        slur.id = isFileId(slurId) && !loader.taken(kTableSlurs, u32(slurId)) ? u32(slurId)
                                                                                : loader.freshId(kTableSlurs);
        loader.sawId(slur.id);
        slur.contentId = contentId;
        i64 from = s->integer("from", -1);
        i64 to = s->integer("to", -1);
        if (inRange(from, 0, i64(handles.count) - 1) && inRange(to, 0, i64(handles.count) - 1)) {
            slur.from = handles[u32(from)];
            slur.to = handles[u32(to)];
        }
        slur.kind = slurKey(kSlurKindKeys, s->str("kind", "slur"));
        slur.placement = slurKey(kSlurPlacementKeys, s->str("placement", "auto"));
        const char* why = nullptr;
        if (!isSlurValid(*loader.doc, slur, &why)) {
            loader.refused(why);
            continue;
        }
        loader.putRow(kTableSlurs, slur.id, &slur);
    }
}

// Tuplets: `count` notes of `value` in the time of `normal`.
void readRhythmCells(Loader& loader, JsonValue* rhythm, u32 contentId) {
    for (JsonValue* c = rhythm->child; c; c = c->next) {
        RhythmCell cell;
        std::memset(&cell, 0, sizeof cell);
        i64 cellId = c->integer("id", 0);
        const bool ownId = isFileId(cellId) && !loader.taken(kTableRhythmCells, u32(cellId));
        cell.id = ownId ? u32(cellId) : loader.freshId(kTableRhythmCells);
        loader.sawId(cell.id);
        cell.contentId = contentId;
        i64 start = c->integer("start", -1);
        i64 cellLength = c->integer("length", 0);
        i64 count = c->integer("count", 0);
        i64 normal = c->integer("normal", 0);
        i64 noteValue = c->integer("value", 0);
        if (!inRange(start, 0, kMaxFileTicks) || !inRange(cellLength, 1, kMaxFileTicks) || !inRange(count, 2, 16) ||
            !inRange(normal, 1, 16) || !inRange(noteValue, 2, 6)) {
            loader.skip();
            continue;
        }
        cell.start = start;
        cell.length = cellLength;
        cell.count = u8(count);
        cell.normal = u8(normal);
        cell.value = u8(noteValue);
        loader.putRow(kTableRhythmCells, cell.id, &cell);
    }
}

}  // namespace

void Loader::clips(JsonValue* value) {
    if (!isJsonArray(value)) return;
    Array<Handle> handles;
    handles.init(alloc);
    // A clip's notes may come unbuilt from the parse; they are built here one
    // clip at a time into blocks that every clip reuses.
    Arena noteTree;
    noteTree.init(alloc, kNoteTreeBlockBytes);
    for (JsonValue* item = value->child; item; item = item->next) {
        i64 id = item->integer("id", 0);
        i64 trackId = item->integer("track", 0);
        i64 length = item->integer("length", 0);
        // A clip of a track kept whole is kept whole with it. An id that a clip
        // has already, loaded or kept, is counted below: placements find their
        // clip by id.
        if (isFileId(id) && keptTrack(trackId) && !taken(kTableContents, u32(id)) && !keptWhole(kKeptClips, u32(id))) {
            keepWhole(kKeptClips, item, u32(id), u32(trackId));
            continue;
        }
        const Track* track = isFileId(trackId) ? doc->track(u32(trackId)) : nullptr;
        if (!isFileId(id) || taken(kTableContents, u32(id)) || keptWhole(kKeptClips, u32(id)) || !track ||
            !inRange(length, 1, kMaxFileTicks)) {
            skip();
            continue;
        }
        ClipContent row;
        std::memset(&row, 0, sizeof row);
        row.id = u32(id);
        row.trackId = u32(trackId);
        row.length = length;
        cutText(row.name, sizeof row.name, item->str("name", ""), kClipNameBytes, true);

        JsonValue* audio = item->get("audio");
        if (isJsonObject(audio) && !readClipAudio(*this, audio, *track, &row)) {
            skip();
            continue;
        }

        JsonValue* mods = item->get("mods");
        if (mods && !readMods(mods, length, &row.mods)) skip();

        JsonValue* read = item->get("read");
        if (isJsonObject(read) && !readSheetSource(read, &row.read)) skip();

        if (!putRow(kTableContents, row.id, &row, item)) continue;

        readClipNotes(*this, item, row.id, noteTree, handles);
        JsonValue* slurs = item->get("slurs");
        if (isJsonArray(slurs)) readClipSlurs(*this, slurs, row.id, handles);
        handles.clear();

        JsonValue* chords = item->get("chords");
        if (isJsonArray(chords)) {
            for (JsonValue* c = chords->child; c; c = c->next) readChord(*this, c, row.id);
        }
        JsonValue* rhythm = item->get("rhythm");
        if (isJsonArray(rhythm)) readRhythmCells(*this, rhythm, row.id);
    }
    noteTree.destroy();
    handles.release();
}

void Loader::placements(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        i64 id = item->integer("id", 0);
        i64 voiceId = item->integer("voice", 0);
        i64 clipId = item->integer("clip", 0);
        i64 start = item->integer("start", -1);
        i64 span = item->integer("span", 0);
        if (isFileId(id) && isFileId(clipId) && keptWhole(kKeptClips, u32(clipId)) &&
            !taken(kTableInstances, u32(id)) && !keptWhole(kKeptPlacements, u32(id))) {
            keepWhole(kKeptPlacements, item, u32(id), u32(clipId));
            continue;
        }
        const Voice* voice = isFileId(voiceId) ? doc->voice(u32(voiceId)) : nullptr;
        const DocContent* content = isFileId(clipId) ? doc->content(u32(clipId)) : nullptr;
        if (!isFileId(id) || taken(kTableInstances, u32(id)) || keptWhole(kKeptPlacements, u32(id)) || !voice ||
            !content || voice->trackId != content->trackId || !inRange(start, 0, kMaxFileTicks) ||
            !inRange(span, 0, kMaxFileTicks)) {
            skip();
            continue;
        }
        u64 passes = placementPasses(span, content->length);
        if (passes > kMaxFilePasses || passesLaid + passes > kMaxSongPasses) {
            skip();
            continue;
        }
        passesLaid += passes;
        ClipInstance row;
        std::memset(&row, 0, sizeof row);
        row.id = u32(id);
        row.voiceId = u32(voiceId);
        row.contentId = u32(clipId);
        row.flags = item->flag("muted", false) ? 1 : 0;
        row.start = start;
        row.span = span;
        putRow(kTableInstances, row.id, &row, item);
    }
}

}  // namespace vx
