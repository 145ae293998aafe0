// "song.json": the song object, the loader's bookkeeping and step order, and
// the song-wide members ("songId", "ppq", "cover", "tempo", "meter", "keys",
// "loop", "info", "master", "style", "sync").
//
// Index:
//   --- Reading helpers
//   --- Loader bookkeeping
//   --- Song-wide members: reading
//   --- Score style
//   --- Step order
//   --- Writing
#include "core/base/TextScan.h"
#include "core/io/song/SongJson.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/app/Uuid.h"
#include "core/base/Text.h"
#include "core/io/song/FieldTable.h"
#include "core/io/song/SongFile.h"
#include "core/model/RowRules.h"
#include "core/model/Tables.h"

namespace vx {
namespace {

// The info, master and style tables are each read and written here as a single row, and this is
// the key of that row in all three.
constexpr u32 kSettingsRowKey = 1;
// Inclusive: tempo() accepts 2000 and skips 2000.5.
constexpr i64 kMaxBpm = 2000;

// A word's position is the number kept in coverKind. coverKindName tests against a literal 7, so a
// new word goes at the end and that bound has to grow with it.
const char* const kCoverKinds[] = {"auto", "score", "tab", "chart", "roll", "image", "title"};
// Position is the value of coverFrom. The empty word at 0 stands for no origin, for which
// writeCover leaves "from" out; the literal 3 in coverFromName has to follow the table's length.
const char* const kCoverFroms[] = {"", "read", "musicxml"};

// Text roles of the score style, in their field order.
const char* const kFontRoleKeys[6] = {"titles", "chords", "lyrics", "staffText", "techniques", "marks"};
// Text font families: 0 is "serif", 1 to 4 the built-in families, 5 to 8 the
// song's four custom fonts.
const char* const kFamilyKeys[4] = {"sans", "classic", "hand", "jazz"};
// Word i is family 5 + i and refers to customFonts[i] of the same style, so "custom3" is family 7
// and uses customFonts[2].
const char* const kCustomFamilyKeys[4] = {"custom1", "custom2", "custom3", "custom4"};
// Position is the stored face. "auto" is 0 and is left out on writing, because readTextFaces takes
// a missing role as "auto".
const char* const kFaceKeys[4] = {"auto", "regular", "bold", "italic"};
const char* const kFills[3] = {"beat", "none", "bar"};
// Word i is bit i of the style's repeats, so reordering the words would change what stored sets
// mean.
const char* const kRepeatKeys[4] = {"barlines", "endings", "simile", "codas"};


// Index of `text` in `table`, or -1.
template <u32 N>
i32 indexIn(const char* const (&table)[N], const char* text) {
    // strcmp may not be given null, so a missing text is answered here as "not found".
    if (!text) return -1;
    for (u32 i = 0; i < N; ++i)
        if (std::strcmp(table[i], text) == 0) return i32(i);
    return -1;
}

}  // namespace

// --- Reading helpers --------------------------------------------------------------------

i64 wholePart(const JsonValue* v, i64 fallback) {
    // Cuts toward zero: 12.9 gives 12 and -0.5 gives 0. The limit of 9e15 lies just below 2^53, up
    // to which a double holds every whole number exactly, and it keeps the cast to i64 in range;
    // NaN and the infinities take the fallback.
    if (!isJsonNumber(v) || !std::isfinite(v->number) || std::fabs(v->number) > 9e15) return fallback;
    return i64(std::trunc(v->number));
}

// The same limits as wholePart, but to the nearest whole number with halves going away from zero:
// 2.5 gives 3 and -2.5 gives -3.
i64 roundedNumber(const JsonValue* v, i64 fallback) {
    if (!isJsonNumber(v) || !std::isfinite(v->number) || std::fabs(v->number) > 9e15) return fallback;
    return i64(std::round(v->number));
}

// Returns the number of text bytes kept, without the NUL. With a capacity of 0 nothing is written,
// not even a terminator.
u32 cutText(char* field, u32 capacity, const char* text, u32 maxBytes, bool atCharacter) {
    if (capacity == 0) return 0;
    // Clearing the whole field ends the text with a NUL and leaves no old bytes behind it, so two
    // rows with the same text also hold the same bytes.
    std::memset(field, 0, capacity);
    if (!text) return 0;
    // One byte stays reserved for the NUL, whatever limit the caller asks for.
    if (maxBytes > capacity - 1) maxBytes = capacity - 1;
    // Looking one byte past the limit is enough to tell a text that fits from one that must be
    // cut, without walking all of a very long text. With a limit of 63, a length of 64 means "too
    // long".
    u32 length = u32(strnlen(text, u64(maxBytes) + 1));
    // Without atCharacter the cut falls at exactly maxBytes, which may be inside a multi-byte
    // UTF-8 character; with it, utf8Cut picks the place.
    if (length > maxBytes) length = atCharacter ? u32(utf8Cut(text, length, maxBytes)) : maxBytes;
    std::memcpy(field, text, length);
    return length;
}

// Null and unknown words become 0, "auto", so an unfamiliar kind does not make the cover fail.
u8 coverKindNamed(const char* text) {
    i32 i = indexIn(kCoverKinds, text);
    return i < 0 ? 0 : u8(i);
}

u8 coverFromNamed(const char* text) {
    i32 i = indexIn(kCoverFroms, text);
    return i < 0 ? 0 : u8(i);
}

// A value beyond the table is written as "auto" instead of indexing past its end.
const char* coverKindName(u8 kind) { return kind < 7 ? kCoverKinds[kind] : kCoverKinds[0]; }

const char* coverFromName(u8 from) { return from < 3 ? kCoverFroms[from] : kCoverFroms[0]; }

// --- Loader bookkeeping ----------------------------------------------------------------------

void Loader::begin(Document* document, ProjectExtras* projectExtras, Allocator* scratch, Arena* treeArena,
                   const AttachmentLookup* entries, u32 version) {
    // Sets every counter, id and pointer to zero in one go, so it has to come before the fields
    // are filled and the lists are set up. Calling begin again without end would drop the lists'
    // storage.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    doc = document;
    extras = projectExtras;
    alloc = orDefault(scratch);
    arena = treeArena;
    if (entries) lookup = *entries;
    formatVersion = version;
    // This list takes the document's allocator, while the two below live in the scratch allocator
    // of the load.
    legacyPoints.init(document->alloc);
    doubled.init(alloc);
    keptWholeSlots.init(alloc);
}

// Gives back the three lists set up by begin. The document, the extras and the tree arena are only
// borrowed and stay as they are.
void Loader::end() {
    legacyPoints.release();
    doubled.release();
    keptWholeSlots.release();
}

// Stops at the largest u32 instead of wrapping round to 0, which would read as "nothing skipped".
void Loader::skip() {
    if (extras && extras->skipped != 0xFFFFFFFFu) ++extras->skipped;
}

// Only the first reason is kept; later refusals just add to the count. `why` is stored as a
// pointer, so it must be a text that outlives the load.
void Loader::refused(const char* why) {
    if (extras && !extras->firstRefusal) extras->firstRefusal = why;
    skip();
}

// loadSong uses the highest id seen to set the document's nextId once everything is in.
void Loader::sawId(u32 id) {
    if (id > maxId) maxId = id;
}

bool Loader::taken(u32 table, u32 key) const { return doc->rowIndex(table, key, nullptr) >= 0; }

// The common way into the document for rows read here: the row is checked against the rules,
// written, its id noted and its item marked. False means that it was refused and already counted,
// so a caller must not call skip() for it again.
bool Loader::putRow(u32 table, u32 key, const void* row, JsonValue* item) {
    const char* why = nullptr;
    // The check is given the document as loaded so far, so a row that refers to another needs that
    // one put first.
    if (!rowValid(doc, table, key, static_cast<const u8*>(row), &why)) {
        refused(why);
        return false;
    }
    doc->writeRow(table, key, row, nullptr, nullptr, 0xFFFFFFFFu);
    // Other tables use ticks or bars as keys. A tempo row at tick 1920000 must not push the
    // document's next id up to 1920001.
    if (keyedById(table)) sawId(key);
    // get() marks members only, so on a list item the mark is free to say
    // "loaded".
    if (item) item->readMark = 1;
    return true;
}

// While loading, the document's id counter has not yet been moved past the ids in the file, so
// newId may return one that a loaded row already has; the loop draws again until the key is free
// in this table.
u32 Loader::freshId(u32 table) {
    u32 id = doc->newId();
    while (taken(table, id)) id = doc->newId();
    // Noted like an id from the file, so nextId ends up above it too.
    sawId(id);
    return id;
}

// The two arrays run in parallel. Searching from the end lets the latest mapping of a file id win;
// 0 means that the file id was never mapped.
u32 Loader::mappedSource(u32 fileId) const {
    for (u32 i = sourceCount; i > 0; --i)
        if (sourceFileIds[i - 1] == fileId) return sourceLibraryIds[i - 1];
    return 0;
}

void Loader::rememberDoubled(u32 trackId) { doubled.push(trackId); }

// --- Song-wide members: reading ---------------------------------------------------------------

void Loader::songId(JsonValue* value) {
    // A missing or unreadable id leaves the document's own as it was and is not counted as
    // skipped.
    Uuid id;
    if (isJsonString(value) && parseUuid(value->string, &id)) doc->songId = id;
}

void Loader::cover(JsonValue* value) {
    // Without a cover object both fields keep their values; within one, a missing member reads as
    // "auto" or as no origin.
    if (!isJsonObject(value)) return;
    doc->coverKind = coverKindNamed(value->str("kind", "auto"));
    doc->coverFrom = coverFromNamed(value->str("from", ""));
}

void Loader::tempo(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        if (!isJsonObject(item)) {
            skip();
            continue;
        }
        // The fallback of -1 makes an event without a tick fail the range test below.
        i64 tick = item->integer("tick", -1);
        // A missing tempo gives 0 and is refused. The test below is written as a negated range so
        // that NaN, for which every comparison is false, is refused as well.
        f64 bpm = item->num("bpm", 0);
        bool ramp = item->flag("ramp", false);
        // A tick past 32 bits would share its row key with an earlier tick.
        if (tick < 0 || tick > i64(0xFFFFFFFFu) || !(bpm >= 1 && bpm <= f64(kMaxBpm))) {
            skip();
            continue;
        }
        TempoRow row;
        std::memset(&row, 0, sizeof row);
        row.tick = tick;
        row.bpm = bpm;
        row.ramp = ramp ? 1 : 0;
        // Unlike keys(), there is no taken() test first: a second event at the same tick goes
        // through putRow under the same key.
        putRow(kTableTempo, u32(tick), &row);
    }
}

void Loader::meter(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        if (!isJsonObject(item)) {
            skip();
            continue;
        }
        i64 bar = item->integer("bar", -1);
        i64 numerator = item->integer("numerator", 0);
        i64 denominator = item->integer("denominator", 0);
        // The ranges are tested on the 64-bit values before they are narrowed to u8 below;
        // otherwise a numerator of 257 would pass as 1. The plain limits come first, then MeterMap
        // decides whether the pair is a usable meter.
        if (bar < 0 || bar > kMaxFileBar || numerator < 1 || numerator > 99 || denominator < 1 || denominator > 32 ||
            !MeterMap::isValid(u32(numerator), u32(denominator))) {
            skip();
            continue;
        }
        MeterEvent row;
        std::memset(&row, 0, sizeof row);
        row.bar = u32(bar);
        row.numerator = u8(numerator);
        row.denominator = u8(denominator);
        // Only the first bar can be a pickup. The member on a later bar is ignored, and the meter
        // itself still loads.
        if (bar == 0) row.pickup = item->flag("pickup", false) ? 1 : 0;
        putRow(kTableMeter, row.bar, &row);
    }
}

void Loader::keys(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        if (!isJsonObject(item)) {
            skip();
            continue;
        }
        i64 bar = item->integer("bar", -1);
        // 99 lies outside -7 to 7, so a key without "fifths" is skipped instead of being taken for
        // C major.
        i64 fifths = item->integer("fifths", 99);
        bool minor = item->flag("minor", false);
        // The first key of a bar wins; a later one for the same bar is counted as skipped.
        if (bar < 0 || bar > kMaxFileBar || fifths < -7 || fifths > 7 || taken(kTableKeys, u32(bar))) {
            skip();
            continue;
        }
        KeyEvent row;
        std::memset(&row, 0, sizeof row);
        row.bar = u32(bar);
        row.fifths = i8(fifths);
        row.minor = minor ? 1 : 0;
        putRow(kTableKeys, row.bar, &row);
    }
}

void Loader::info(JsonValue* value) {
    if (!isJsonObject(value)) return;
    SongInfo row;
    std::memset(&row, 0, sizeof row);
    row.key = kSettingsRowKey;
    // The sum of the four lengths only serves to tell whether any text was given. With all of them
    // empty no row is made, and writeInfo then writes no "info".
    u32 kept = 0;
    kept += cutText(row.subtitle, sizeof row.subtitle, value->str("subtitle", ""), 63, true);
    kept += cutText(row.artist, sizeof row.artist, value->str("artist", ""), 63, true);
    kept += cutText(row.composer, sizeof row.composer, value->str("composer", ""), 63, true);
    kept += cutText(row.arranger, sizeof row.arranger, value->str("arranger", ""), 63, true);
    if (kept) putRow(kTableSongInfo, kSettingsRowKey, &row);
}

void Loader::master(JsonValue* value) {
    if (!isJsonObject(value)) return;
    i64 volume = value->integer("volume", 100);
    // 100 is the default and is represented by having no row, as writeMaster leaves it out. A
    // value outside 0 to 127 also falls back to it and is not counted as skipped.
    if (volume == 100 || volume < 0 || volume > 127) return;
    MasterRow row;
    std::memset(&row, 0, sizeof row);
    row.key = kSettingsRowKey;
    row.volume = u8(volume);
    putRow(kTableMaster, kSettingsRowKey, &row);
}

void Loader::style(JsonValue* value) {
    if (!isJsonObject(value)) return;
    ScoreStyle row;
    // styleFields needs somewhere to put the mask, but the song's own style sets every group and
    // has no use for it.
    u32 mask = 0;
    if (!styleFields(value, &row, &mask)) {
        // A refused style counts as one item, however many of its members were out of range, and
        // no style row is written.
        skip();
        return;
    }
    putRow(kTableScoreStyle, kSettingsRowKey, &row);
}

void Loader::loop(JsonValue* value) {
    if (!value) return;
    i64 start = value->integer("start", 0);
    i64 end = value->integer("end", 0);
    bool enabled = value->flag("enabled", false);
    // A loop the document refuses counts as skipped only when it has an end above 0, so an empty
    // loop from 0 to 0 raises no count.
    if (!doc->setLoop(start, end, enabled) && end > 0) skip();
}

void Loader::playlistOn(JsonValue* value) {
    // Needs the playlists loaded already. An id that is malformed or names no loaded playlist
    // leaves none active.
    i64 id = roundedNumber(value, 0);
    doc->activePlaylist = isFileId(id) && doc->playlist(u32(id)) ? u32(id) : 0;
}

void Loader::sync(JsonValue* value) {
    if (!isJsonObject(value)) return;
    // Any word other than "tab" means the recording leads. This is set even when "pins" is
    // missing.
    doc->syncLeader = sameText(value->str("leader", "recording"), "tab") ? kSyncLeaderTab : kSyncLeaderRecording;
    JsonValue* pins = value->get("pins");
    if (!isJsonArray(pins)) return;
    for (JsonValue* item = pins->child; item; item = item->next) {
        if (!isJsonObject(item)) {
            skip();
            continue;
        }
        i64 id = item->integer("id", 0);
        i64 lane = item->integer("recording", 0);
        // 0 is a real position in a recording, so a missing time falls back to NaN, which the
        // isfinite test below turns away.
        f64 seconds = item->num("seconds", NAN);
        i64 tick = item->integer("tick", -1);
        bool tap = sameText(item->str("kind", "anchor"), "tap");
        // Each id is tested with isFileId before it is narrowed to u32, so a number past 32 bits
        // is not mistaken for a small id. The recording has to be loaded already, and the first
        // pin with a given id wins.
        if (!isFileId(id) || taken(kTableSyncPins, u32(id)) || !isFileId(lane) || !doc->mediaTrack(u32(lane)) ||
            !std::isfinite(seconds) || tick < 0 || !doc->pinFits(u32(lane), tick, seconds, 0)) {
            skip();
            continue;
        }
        // A recording can have one pin at a tick, and the first in the file is kept. Pins of
        // different recordings may share a tick.
        bool sameTick = false;
        for (const SyncPin& other : doc->syncPins)
            if (other.recordingId == u32(lane) && other.tick == tick) sameTick = true;
        if (sameTick) {
            skip();
            continue;
        }
        SyncPin row;
        std::memset(&row, 0, sizeof row);
        row.id = u32(id);
        row.recordingId = u32(lane);
        row.tick = tick;
        row.seconds = seconds;
        row.kind = tap ? 1 : 0;
        putRow(kTableSyncPins, row.id, &row);
    }
}

// --- Score style ------------------------------------------------------------------------------
//
// One row per member in the order they are written; `bit` is the group of the
// style the member belongs to (a presentation's styleMask says which groups it
// sets itself). A style read starts from the defaults, so a member that is
// missing or of the wrong kind keeps the default; a number out of range refuses
// the whole style.

namespace {

// The field table's callbacks take untyped records; these two overloads bring the type back,
// keeping a record that is being written const.
ScoreStyle& styleOf(void* reading) { return *static_cast<ScoreStyle*>(reading); }
const ScoreStyle& styleOf(const void* record) { return *static_cast<const ScoreStyle*>(record); }

bool readRepeats(JsonValue* value, void* reading) {
    JsonValue* repeats = value->get("repeats");
    if (!isJsonArray(repeats)) return true;
    ScoreStyle& s = styleOf(reading);
    // An array replaces the default set as a whole, so [] turns every sign off, while a missing
    // member leaves the default. ["endings", "codas"] sets bits 1 and 3, giving 10; unknown words
    // are ignored.
    s.repeats = 0;
    for (JsonValue* item = repeats->child; item; item = item->next) {
        i32 bit = isJsonString(item) ? indexIn(kRepeatKeys, item->string) : -1;
        if (bit >= 0) s.repeats = u8(s.repeats | (1u << bit));
    }
    return true;
}

void writeRepeats(JsonWriter& w, const void* record) {
    const ScoreStyle& s = styleOf(record);
    w.key("repeats");
    // Written even when empty, because leaving it out would bring back the default set on reading.
    w.beginArray(true);
    for (u32 bit = 0; bit < 4; ++bit)
        if (s.repeats & (1u << bit)) w.string(kRepeatKeys[bit]);
    w.endArray();
}

bool readFonts(JsonValue* value, void* reading) {
    JsonValue* fonts = value->get("fonts");
    if (!isJsonObject(fonts)) return true;
    ScoreStyle& s = styleOf(reading);
    for (u32 role = 0; role < 6; ++role) {
        // Inside a "fonts" object, a role that is left out becomes serif, whatever the default
        // style has. A word that matches no family leaves the role at its default.
        const char* name = fonts->str(kFontRoleKeys[role], "serif");
        // The two tables give the family by offset: "hand" is at 2 and becomes 3, "custom2" is at
        // 1 and becomes 6.
        i32 family = indexIn(kFamilyKeys, name);
        i32 custom = indexIn(kCustomFamilyKeys, name);
        if (sameText(name, "serif"))
            s.textFonts[role] = 0;
        else if (family >= 0)
            s.textFonts[role] = u8(1 + family);
        else if (custom >= 0)
            s.textFonts[role] = u8(5 + custom);
    }
    return true;
}

// Always written with its group, even when every role is serif.
void writeFonts(JsonWriter& w, const void* record) {
    const ScoreStyle& s = styleOf(record);
    w.key("fonts");
    // Serif roles are left out and read back as serif. The object itself has to be there, since
    // without it readFonts would keep the default families.
    w.beginObject(true);
    for (u32 role = 0; role < 6; ++role) {
        u8 family = s.textFonts[role];
        if (family >= 1 && family <= 4) {
            w.key(kFontRoleKeys[role]);
            w.string(kFamilyKeys[family - 1]);
        } else if (family >= 5 && family <= 8) {
            w.key(kFontRoleKeys[role]);
            w.string(kCustomFamilyKeys[family - 5]);
        }
    }
    w.endObject();
}

// Read after "fonts": a role naming a custom font the style does not have falls
// back to serif.
bool readCustomFonts(JsonValue* value, void* reading) {
    JsonValue* customFonts = value->get("customFonts");
    ScoreStyle& s = styleOf(reading);
    if (isJsonArray(customFonts)) {
        u32 i = 0;
        // The slot number moves on even for an unusable item, which leaves its slot at 0. The
        // fonts after it therefore stay at the positions that "custom1" to "custom4" refer to.
        for (JsonValue* item = customFonts->child; item && i < 4; item = item->next, ++i) {
            i64 id = wholePart(item, -1);
            s.customFonts[i] = id >= 0 && id <= kMaxFileId ? u32(id) : 0;
        }
    }
    // Runs even when "customFonts" is missing, since "fonts" may still have named a custom family.
    for (u32 role = 0; role < 6; ++role) {
        u8 family = s.textFonts[role];
        // readFonts sets nothing above 8, so the index stays within 0 to 3.
        if (family >= 5 && s.customFonts[family - 5] == 0) s.textFonts[role] = 0;
    }
    return true;
}

void writeCustomFonts(JsonWriter& w, const void* record) {
    const ScoreStyle& s = styleOf(record);
    if (!(s.customFonts[0] || s.customFonts[1] || s.customFonts[2] || s.customFonts[3])) return;
    w.key("customFonts");
    w.beginArray(true);
    // Empty slots are written as 0 to hold their place: a style with only the second font gives
    // [0, 12, 0, 0] for font 12.
    for (u32 id : s.customFonts) w.integer(id);
    w.endArray();
}

bool readTextSizes(JsonValue* value, void* reading) {
    JsonValue* sizes = value->get("textSizes");
    if (!isJsonObject(sizes)) return true;
    ScoreStyle& s = styleOf(reading);
    for (u32 role = 0; role < 6; ++role) {
        // A size outside 50 to 200 becomes 0, meaning that the role sets none of its own. Unlike a
        // bad margin, it does not refuse the style.
        i64 size = sizes->integer(kFontRoleKeys[role], 0);
        s.textSizes[role] = size >= 50 && size <= 200 ? u8(size) : 0;
    }
    return true;
}

void writeTextSizes(JsonWriter& w, const void* record) {
    const ScoreStyle& s = styleOf(record);
    // The object is written only if at least one role has a size, so no empty "textSizes" appears.
    bool any = false;
    for (u8 size : s.textSizes) any = any || size != 0;
    if (!any) return;
    w.key("textSizes");
    w.beginObject(true);
    for (u32 role = 0; role < 6; ++role) {
        if (!s.textSizes[role]) continue;
        w.key(kFontRoleKeys[role]);
        w.integer(s.textSizes[role]);
    }
    w.endObject();
}

bool readTextFaces(JsonValue* value, void* reading) {
    JsonValue* faces = value->get("textFaces");
    if (!isJsonObject(faces)) return true;
    ScoreStyle& s = styleOf(reading);
    for (u32 role = 0; role < 6; ++role) {
        // A missing role reads as "auto"; an unknown word leaves the default face.
        i32 face = indexIn(kFaceKeys, faces->str(kFontRoleKeys[role], "auto"));
        if (face >= 0) s.textFaces[role] = u8(face);
    }
    return true;
}

void writeTextFaces(JsonWriter& w, const void* record) {
    const ScoreStyle& s = styleOf(record);
    bool any = false;
    // The same test as in the loop below, so a value that the loop would pass over cannot cause an
    // empty object.
    for (u8 face : s.textFaces) any = any || (face >= 1 && face <= 3);
    if (!any) return;
    w.key("textFaces");
    w.beginObject(true);
    for (u32 role = 0; role < 6; ++role) {
        u8 face = s.textFaces[role];
        if (face < 1 || face > 3) continue;
        w.key(kFontRoleKeys[role]);
        w.string(kFaceKeys[face]);
    }
    w.endObject();
}

// Up to four margins, each 0 to 2000; one out of range refuses the style.
bool readMargins(JsonValue* value, void* reading) {
    JsonValue* margins = value->get("margins");
    if (!isJsonArray(margins)) return true;
    ScoreStyle& s = styleOf(reading);
    u32 i = 0;
    for (JsonValue* item = margins->child; item && i < 4; item = item->next, ++i) {
        // An item that is not a number gives -1 and refuses the style just as a negative margin
        // does. With fewer than four items the remaining margins keep their defaults; items after
        // the fourth are ignored.
        i64 margin = wholePart(item, -1);
        if (margin < 0 || margin > 2000) return false;
        s.margins[i] = u16(margin);
    }
    return true;
}

void writeMargins(JsonWriter& w, const void* record) {
    w.key("margins");
    w.beginArray(true);
    for (u16 m : styleOf(record).margins) w.integer(m);
    w.endArray();
}

// The shortest played note as 8, 16 or 32, stored as its power of two.
bool readPlayedShortest(JsonValue* value, void* reading) {
    ScoreStyle& s = styleOf(reading);
    // The fallback is the present value turned back into a note: a stored 4 gives 1 << 4 = 16,
    // which maps to 4 again, so a missing member changes nothing. Any other number, such as 12,
    // refuses the style.
    i64 shortest = value->integer("playedShortest", i64(1) << s.playedShortest);
    u8 exponent = shortest == 8 ? 3 : shortest == 16 ? 4 : shortest == 32 ? 5 : 0;
    if (exponent == 0) return false;
    s.playedShortest = exponent;
    return true;
}

void writePlayedShortest(JsonWriter& w, const void* record) {
    w.key("playedShortest");
    // The mask keeps the shift in range for any stored byte. A stored 5 is written as 32.
    w.integer(i64(1) << (styleOf(record).playedShortest & 31));
}

const char* const kPages[] = {"a4", "letter"};
const char* const kDrumBeams[] = {"flat", "sloped"};
const char* const kSwings[] = {"straight", "triplets"};
const char* const kDynamics[] = {"velocities", "none"};
const char* const kPedals[] = {"lines", "signs", "none"};
const char* const kTabStaves[] = {"notation", "alone"};
const char* const kFingers[] = {"text", "music"};

constexpr u32 kStyleKept = kFieldFallbackKept;

// This and the three builders below fill JsonField by position, so they have to follow the order
// of its members.
constexpr JsonField styleFlag(const char* key, u32 offset, u32 bit, u8 flags = 0) {
    return {key, kFieldFlag, u8(kStyleKept | flags), 1, 0, offset, bit, 0, 1, 0, nullptr, 0, nullptr, nullptr};
}

// The number of words is taken from the array itself, so a word added to a table is counted
// without further change.
template <u32 N>
constexpr JsonField styleWord(const char* key, u32 offset, u32 bit, const char* const (&words)[N], u8 flags = 0) {
    return {key, kFieldWord, u8(kStyleKept | flags), 1, 0, offset, bit, 0, 0, 0, words, N, nullptr, nullptr};
}

// `width` is the size in bytes of the field at `offset` and has to match its type in ScoreStyle: a
// staff size of up to 1200 needs 2.
constexpr JsonField styleNumber(const char* key, u32 offset, u8 width, u32 bit, i64 low, i64 high) {
    return {key, kFieldInteger, u8(kStyleKept), width, 0, offset, bit, low, high, 0, nullptr, 0, nullptr, nullptr};
}

// Offset and width are 0 because the callbacks get the whole ScoreStyle and find their fields
// themselves. They also decide for themselves when to write nothing.
constexpr JsonField styleCustom(const char* key, u32 bit, bool (*read)(JsonValue*, void*),
                                void (*write)(JsonWriter&, const void*)) {
    return {key, kFieldCustom, 0, 0, 0, 0, bit, 0, 0, 0, nullptr, 0, read, write};
}

#define VX_STYLE(field) u32(offsetof(ScoreStyle, field))

// The order here is both the reading and the writing order, and "fonts" has to stay before
// "customFonts". Members with the same bit form one group: any of the four with 0x200000 puts the
// whole group in the mask, and writing that group goes through all four.
const JsonField kStyleFields[] = {
    styleWord("page", VX_STYLE(page), 0x1, kPages),
    styleFlag("landscape", VX_STYLE(landscape), 0x2),
    styleFlag("fit", VX_STYLE(fit), 0x20),
    styleFlag("hideEmpty", VX_STYLE(hideEmpty), 0x100),
    styleNumber("partNames", VX_STYLE(partNames), 1, 0x200, 0, 3),
    styleNumber("barNumbers", VX_STYLE(barNumbers), 1, 0x400, 0, 2),
    styleFlag("tabBlanks", VX_STYLE(tabBlanks), 0x800),
    styleFlag("multiRests", VX_STYLE(multiRests), 0x1000),
    styleWord("drumBeams", VX_STYLE(drumBeams), 0x8000, kDrumBeams),
    styleWord("swing", VX_STYLE(swing), 0x10000, kSwings),
    styleWord("dynamics", VX_STYLE(dynamics), 0x20000, kDynamics),
    styleFlag("chordDiagrams", VX_STYLE(chordDiagrams), 0x40000),
    // Stored as "no hairpins".
    styleFlag("hairpins", VX_STYLE(hairpins), 0x80000, kFieldInverted),
    styleCustom("repeats", 0x100000, readRepeats, writeRepeats),
    styleCustom("fonts", 0x200000, readFonts, writeFonts),
    styleCustom("customFonts", 0x200000, readCustomFonts, writeCustomFonts),
    styleCustom("textSizes", 0x200000, readTextSizes, writeTextSizes),
    styleCustom("textFaces", 0x200000, readTextFaces, writeTextFaces),
    styleWord("pedals", VX_STYLE(pedals), 0x400000, kPedals),
    styleWord("tabStaves", VX_STYLE(tabStaves), 0x800000, kTabStaves, kFieldOmitZeroInFull),
    styleWord("fingers", VX_STYLE(fingers), 0x1000000, kFingers, kFieldOmitZeroInFull),
    // The staff size never goes below the smallest one; see Loader::styleFields.
    styleNumber("staffSize", VX_STYLE(staffSize), 2, 0x8, 150, 1200),
    styleNumber("minStaffSize", VX_STYLE(minStaffSize), 2, 0x10, 150, 1200),
    styleCustom("margins", 0x4, readMargins, writeMargins),
    styleNumber("spacing", VX_STYLE(spacing), 2, 0x40, 50, 300),
    styleNumber("systemGap", VX_STYLE(systemGap), 2, 0x80, 0, 400),
    styleNumber("barsPerSystem", VX_STYLE(barsPerSystem), 1, 0x2000, 0, 32),
    styleCustom("playedShortest", 0x4000, readPlayedShortest, writePlayedShortest),
    styleWord("playedFill", VX_STYLE(playedFill), 0x4000, kFills),
    styleFlag("playedHold", VX_STYLE(playedHold), 0x4000),
};

#undef VX_STYLE

}  // namespace

// The table is static, so the pointer stays valid and must not be freed.
const JsonField* styleFieldTable(u32* count) {
    *count = sizeof kStyleFields / sizeof kStyleFields[0];
    return kStyleFields;
}

// Reads into a local copy that starts from the defaults. On refusal `out` is left as it was and
// the mask is 0; a value that is not an object succeeds with the defaults and an empty mask.
bool Loader::styleFields(JsonValue* value, ScoreStyle* out, u32* maskOut) {
    ScoreStyle s = defaultScoreStyle();
    *maskOut = 0;
    if (!isJsonObject(value)) {
        *out = s;
        return true;
    }
    u32 mask = 0;
    bool ok = true;
    for (const JsonField& f : kStyleFields) {
        // Being present is enough to set the group, even if the value is of the wrong kind and the
        // default is kept. The lookup also marks the member as read.
        if (value->get(f.key)) mask |= f.bit;
        bool read = f.kind == kFieldCustom ? f.read(value, &s) : readField(value, f, &s);
        // A refusal does not end the loop, so the members after it are still looked up and marked
        // as read.
        ok = read && ok;
    }
    // Without a staff size of its own, the staff is at least the smallest size.
    if (!value->get("staffSize") && s.staffSize < s.minStaffSize) s.staffSize = s.minStaffSize;
    // A given staff size below the smallest refuses the style: 500 with a minimum of 600 fails,
    // while a minimum of 600 alone lifts a smaller default to 600 in the line above.
    ok = ok && s.minStaffSize <= s.staffSize && s.staffSize <= 1200;
    if (!ok) return false;
    *out = s;
    *maskOut = mask;
    return true;
}

// Writes the groups named in `mask` into an object that the caller has already begun and will end.
void writeStyleFields(JsonWriter& w, const ScoreStyle& s, u32 mask) {
    bool all = mask == kAllStyleFields;
    for (const JsonField& f : kStyleFields) {
        if (!(mask & f.bit)) continue;
        if (f.kind == kFieldCustom) {
            f.write(w, &s);
            continue;
        }
        // Leaving a zero out is possible only in a full style. In a partial one the member's
        // presence is what puts its group back into the mask on reading, so it is written even
        // when zero.
        if ((f.flags & kFieldOmitZeroInFull) && all && !fieldSet(&s, f)) continue;
        writeField(w, f, &s);
    }
}

// --- Step order -------------------------------------------------------------------------------

void loadSong(Loader& l, JsonValue* song) {
    // Starts the count afresh for this open. The steps below depend on their order, since later
    // ones look up rows that earlier ones have put.
    if (l.extras) l.extras->skipped = 0;
    l.songId(song->get("songId"));
    l.cover(song->get("cover"));
    l.tempo(song->get("tempo"));
    l.meter(song->get("meter"));
    l.keys(song->get("keys"));
    l.tracks(song->get("tracks"));
    l.sources(song->get("sources"));
    l.clips(song->get("clips"));
    l.placements(song->get("placements"));
    l.legacySlides();
    if (l.formatVersion <= 1) l.legacyLegato();
    l.widenKeysRanges();
    l.recordings(song->get("recordings"));
    l.attachments(song);
    l.kits(song->get("kits"));
    l.markers(song->get("markers"));
    l.buses(song->get("buses"));
    l.sends(song->get("sends"));
    l.style(song->get("style"));
    l.info(song->get("info"));
    l.master(song->get("master"));
    l.presentations(song->get("presentations"));
    l.playlists(song->get("playlists"));
    l.takes(song->get("takes"));
    l.smart(song->get("smart"));
    l.clefs(song->get("clefs"));
    l.readBars(song->get("readBars"));
    l.ignoreZones(song->get("ignoreZones"));
    l.layers(song->get("layers"));
    // Has to follow the playlists, because it accepts only an id whose playlist is loaded.
    l.playlistOn(song->get("playlistOn"));
    l.patches(song->get("patches"));
    l.inserts(song->get("inserts"));
    l.doubleTracks();
    l.automation(song->get("automation"));
    // Has to follow the recordings, because a pin without its recording is skipped.
    l.sync(song->get("sync"));
    l.loop(song->get("loop"));
    // "ppq" was checked before loading began.
    song->get("ppq");
    // Comes after every get() above, since those marks tell the known members from the rest.
    l.keepUnknown(song);
    // Ids made from now on must lie above every id in the file: with 40 as the highest, the next
    // is at least 41.
    if (l.maxId >= l.doc->nextId) l.doc->nextId = l.maxId + 1;
    l.legacyLanes();
    // Comes last, when tempo, meter, recordings and pins are all in place.
    l.doc->recomputeSync();
}

// --- Writing ----------------------------------------------------------------------------------

namespace {

void writeCover(JsonWriter& w, const Document& doc) {
    // Both at 0 is what an empty cover object would read as, so nothing is written. When only the
    // origin is set, "kind" is still written, as "auto".
    if (doc.coverKind == 0 && doc.coverFrom == 0) return;
    w.key("cover");
    w.beginObject(true);
    w.key("kind");
    w.string(coverKindName(doc.coverKind));
    if (doc.coverFrom) {
        w.key("from");
        w.string(coverFromName(doc.coverFrom));
    }
    w.endObject();
}

void writeTempo(JsonWriter& w, const Document& doc) {
    w.key("tempo");
    w.beginArray(true);
    for (const TempoEvent& e : doc.tempo.events) {
        w.beginObject(true);
        w.key("tick");
        w.integer(e.tick);
        w.key("bpm");
        w.number(e.bpm);
        // Written only when set, as reading takes a missing "ramp" for false.
        if (e.ramp) {
            w.key("ramp");
            w.boolean(true);
        }
        w.endObject();
    }
    w.endArray();
}

void writeMeter(JsonWriter& w, const Document& doc) {
    w.key("meter");
    w.beginArray(true);
    for (const MeterEvent& e : doc.meter.events) {
        w.beginObject(true);
        w.key("bar");
        w.integer(e.bar);
        w.key("numerator");
        w.integer(e.numerator);
        w.key("denominator");
        w.integer(e.denominator);
        if (e.pickup) {
            w.key("pickup");
            w.boolean(true);
        }
        w.endObject();
    }
    w.endArray();
}

void writeKeys(JsonWriter& w, const Document& doc) {
    w.key("keys");
    w.beginArray(true);
    for (const KeyEvent& e : doc.keys) {
        w.beginObject(true);
        w.key("bar");
        w.integer(e.bar);
        w.key("fifths");
        w.integer(e.fifths);
        if (e.minor) {
            w.key("minor");
            w.boolean(true);
        }
        w.endObject();
    }
    w.endArray();
}

void writeLoop(JsonWriter& w, const Document& doc) {
    // Written in full even when the loop is off, so its range is still there when it is switched
    // on again after opening.
    w.key("loop");
    w.beginObject(true);
    w.key("start");
    w.integer(doc.loop.start);
    w.key("end");
    w.integer(doc.loop.end);
    w.key("enabled");
    w.boolean(doc.loop.enabled != 0);
    w.endObject();
}

void writeMaster(JsonWriter& w, const Document& doc) {
    u32 volume = doc.masterVolume();
    if (volume == 100) return;
    w.key("master");
    w.beginObject(true);
    w.key("volume");
    w.integer(volume);
    w.endObject();
}

void writeInfo(JsonWriter& w, const Document& doc) {
    SongInfo info;
    // The row exists only if some text was given, so without it no "info" appears.
    if (!doc.readRow(kTableSongInfo, kSettingsRowKey, &info)) return;
    w.key("info");
    w.beginObject(true);
    const char* names[4] = {"subtitle", "artist", "composer", "arranger"};
    const char* texts[4] = {info.subtitle, info.artist, info.composer, info.arranger};
    // One byte longer than the row's field, leaving room for a NUL after a completely filled one.
    // The copy uses the size of `subtitle` for all four texts, so the four fields must keep the
    // same size.
    char field[sizeof info.subtitle + 1];
    for (u32 i = 0; i < 4; ++i) {
        // The row's text is zero-padded; copy it so a field without a NUL
        // still ends.
        std::memcpy(field, texts[i], sizeof info.subtitle);
        field[sizeof info.subtitle] = 0;
        if (!field[0]) continue;
        w.key(names[i]);
        w.string(field);
    }
    w.endObject();
}

void writeStyle(JsonWriter& w, const Document& doc) {
    ScoreStyle style;
    if (!doc.readRow(kTableScoreStyle, kSettingsRowKey, &style)) return;
    ScoreStyle defaults = defaultScoreStyle();
    // A style with exactly the bytes of the default one is left out; after opening, the song then
    // has no style row instead of a row of defaults.
    if (std::memcmp(&style, &defaults, sizeof style) == 0) return;
    w.key("style");
    w.beginObject(true);
    writeStyleFields(w, style, kAllStyleFields);
    w.endObject();
}

void writeSync(JsonWriter& w, const Document& doc) {
    // Written for every song, with an empty "pins" array when there are none, so the leader is
    // kept without pins too.
    w.key("sync");
    w.beginObject(false);
    w.key("leader");
    w.string(doc.syncLeader == kSyncLeaderTab ? "tab" : "recording");
    w.key("pins");
    w.beginArray(false);
    for (const SyncPin& pin : doc.syncPins) {
        w.beginObject(true);
        w.key("id");
        w.integer(pin.id);
        w.key("recording");
        w.integer(pin.recordingId);
        w.key("tick");
        w.integer(pin.tick);
        w.key("seconds");
        w.number(pin.seconds);
        w.key("kind");
        w.string(pin.kind == 1 ? "tap" : "anchor");
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

}  // namespace

void writeSong(const Document& doc, JsonWriter& w, const char* songFolder) {
    w.beginObject(false);
    // A song without an id gets no member, and writing does not make one up, as the document is
    // const here.
    if (doc.hasSongId()) {
        char text[kUuidTextCapacity];
        formatUuid(doc.songId, text);
        w.key("songId");
        w.string(text);
    }
    w.key("ppq");
    // A constant of the file format, not a value of this document; an open checks it before any
    // loading starts.
    w.integer(kFilePpq);
    writeCover(w, doc);
    writeTempo(w, doc);
    writeMeter(w, doc);
    writeKeys(w, doc);
    writeLoop(w, doc);
    writeTracks(w, doc);
    writeSources(w, doc, songFolder);
    writeClips(w, doc);
    writePlacements(w, doc);
    writeLibraries(w, doc);
    writeRecordings(w, doc, songFolder);
    writeAutomation(w, doc);
    writeMarkers(w, doc);
    writeBuses(w, doc);
    writeMaster(w, doc);
    writeInfo(w, doc);
    writeStyle(w, doc);
    writeScoreLists(w, doc);
    writePlaylists(w, doc);
    writeSends(w, doc);
    writePatches(w, doc);
    writeInserts(w, doc);
    writeSync(w, doc);
    // Runs last but still inside the song object, so what it writes follows all the members above.
    writeKeptSong(w, doc);
    w.endObject();
}

}  // namespace vx
