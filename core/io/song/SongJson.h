// "song.json": the whole Document as one JSON object, and the loader that reads
// it back.
//
// Writing: writeSong writes the top-level members in one fixed order; each
// member of a list has its own writer below, which writes the member's key and
// value, or nothing when the member is left out. Writers never fail (a writer
// whose text cannot grow is fatal, as for every Array).
//
// Reading: a Loader lives for one open. openProject parses "song.json" into an
// arena and runs the Loader's steps in a fixed order, each reading the member of
// its name. The file is outside input: nothing in it may reach a fatal check,
// so every step validates a row with the model's rules (rowValid,
// Document::isRecordValid, ...) before Document::writeRow or writeEntity. Once
// loading has begun nothing fails the open: an item that breaks a rule is
// skipped whole and counted (Loader::skip), and a value out of range that has a
// default falls back to it silently.
//
// Shared reading rules, for every step:
// - Numbers: JsonValue::integer / num read a member; an absent member, a
//   non-number, a non-finite number or one above 9e15 in magnitude reads as the
//   default. Array items are read by their whole part (wholePart: truncated
//   toward zero) instead of rounded.
// - Flags are true only for the literal true and false only for false (flag).
//   A text member that is not a string reads as its default (str).
// - Ids lie in 1 to 2147483647 (isFileId). Each row written and each item kept
//   raises maxId (sawId); after the load the document's next id lies above it.
// - Texts are cut to their field (cutText); where a rule says so, at a
//   character boundary (no UTF-8 continuation byte is left dangling).
//
// One thread at a time, as for the document.
#pragma once

#include "core/base/Arena.h"
#include "core/base/TextScan.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/model/EntityWriter.h"

namespace vx {

struct ProjectExtras;

// Ids in files lie in 1 to 2147483647.
constexpr i64 kMaxFileId = 2147483647;
// Ticks per quarter note of every song file.
constexpr i64 kFilePpq = 960;
// The longest clip content and the latest tick a clip item may name: 2^40.
constexpr i64 kMaxFileTicks = i64(1) << 40;
// The most passes of its content one placement of a file may make: a one-bar
// loop repeated over a song of twenty thousand bars of 16ths stays below it.
// A placement that repeats more is skipped and counted, as is one that would
// take the song's passes past kMaxSongPasses or its placed automation points
// past kMaxPlacedPoints.
constexpr u64 kMaxFilePasses = u64(1) << 16;

// --- Reading helpers ----------------------------------------------------------------

inline bool isFileId(i64 id) { return id >= 1 && id <= kMaxFileId; }
inline bool inRange(i64 v, i64 low, i64 high) { return v >= low && v <= high; }
// How many passes of a content `length` ticks long a placement of `span` ticks
// makes (span 0: the content once).
inline u64 placementPasses(i64 span, i64 length) {
    if (span <= 0 || length <= 0) return 1;
    return (u64(span) + u64(length) - 1) / u64(length);
}
// Null-safe kind tests; a missing member is of no kind.
inline bool isJsonArray(const JsonValue* v) { return v && v->kind == kJsonArray; }
inline bool isJsonObject(const JsonValue* v) { return v && v->kind == kJsonObject; }
inline bool isJsonNumber(const JsonValue* v) { return v && v->kind == kJsonNumber; }
inline bool isJsonString(const JsonValue* v) { return v && v->kind == kJsonString; }
// The whole part of a number item (truncated toward zero); `fallback` for
// anything that is not a finite number of at most 9e15 in magnitude.
i64 wholePart(const JsonValue* v, i64 fallback);
// A number value rounded to the nearest integer (halves away from zero), as
// JsonValue::integer reads a member; `fallback` for anything else.
i64 roundedNumber(const JsonValue* v, i64 fallback);
// Copies `text` (null: empty) into a field of `capacity` bytes, zero-filled
// after the text, keeping at most `maxBytes` bytes (capacity - 1 at most). With
// `atCharacter` the cut moves back over UTF-8 continuation bytes so no partial
// character is stored. Returns the bytes kept.
u32 cutText(char* field, u32 capacity, const char* text, u32 maxBytes, bool atCharacter);

// The "path" the song file stores for a recording or an audio source: the
// rest after `folder` and one separator, with every "\" turned into "/", when
// the path lies inside the folder (something must follow the separator);
// otherwise the path unchanged (also without a folder). Trailing separators of
// the folder are ignored. A capacity of 0 writes nothing; a null path gives "".
void relativeRecordingPath(const char* path, const char* folder, char* out, u32 capacity);

// --- The loader ----------------------------------------------------------------------

// The furthest bar (from 0) a song file places a meter or key on; what the
// loader lays out in bars (a Smart part's span among them) ends by it.
constexpr u32 kMaxFileBar = 100000;

// Where the loader finds the bytes of the entries that "song.json" names
// beside itself (impulse samples, plugin states, captures, fonts, sheet
// pages): openProject points it at the opened archive, so the JSON walk never
// touches the container. Entries are numbered 0 to count - 1, so the loader can
// tell when two names reach the same entry. A zeroed lookup has no entries.
struct AttachmentLookup {
    void* user;
    u32 count;
    // The number of the first entry called `name`, ASCII case ignored; -1 when
    // there is none.
    i32 (*find)(void* user, const char* name);
    // Entry `index`'s bytes as archive bytes (Archive.h) on the loader's
    // allocator; null and size 0 when they can't be read whole.
    void* (*bytes)(void* user, u32 index, u64* size);
};

// A lane of an older file whose points stand directly on the lane.
struct LegacyPoints {
    u32 laneId;
    u32 reserved;
    JsonValue* points;
};

// The state of one load, on the caller's stack inside openProject: zeroed, then
// begin() sets the document, the extras and the scratch memory.
struct Loader {
    Document* doc;
    ProjectExtras* extras;  // where skipped items are counted
    u32 maxId;              // the largest id met so far (rows written, kept items)
    Array<u32> doubled;  // tracks read with "doubled": true, on `alloc`
    Handle lastNote;  // the note just written by the clips step; 0 when skipped
    u32 lastTrack;    // id of the last track the tracks step wrote; 0 before the first
    // Media sources of the file ("sources") and the media library ids they got.
    u32 sourceFileIds[256];
    u32 sourceLibraryIds[256];
    u32 sourceCount;
    u64 passesLaid;    // passes of the clip placements loaded so far
    u64 pointsPlaced;  // points the automation placements loaded so far place
    Array<LegacyPoints> legacyPoints;  // on the document's allocator
    Allocator* alloc;   // temporaries of the load (the extras' allocator)
    Arena* arena;       // the arena the parsed tree lives in; scratch may go there too
    AttachmentLookup lookup;  // the entries beside "song.json"
    u32 formatVersion;  // "version" of "format.json", 0 when absent or out of range
    // The whole kept items' (list, key) pairs as a hash set (0: empty slot) for
    // keptWhole; it takes in the items kept since it last looked.
    mutable Array<u64> keptWholeSlots;
    mutable u32 keptWholeSeen;   // keptItems looked at so far
    mutable u32 keptWholeCount;  // pairs in the set

    // Zeroes everything and binds the load to its document and extras;
    // `entries` (copied; null: none) finds the entries beside "song.json".
    void begin(Document* document, ProjectExtras* projectExtras, Allocator* scratch, Arena* treeArena,
               const AttachmentLookup* entries, u32 version);
    // Frees what the load still holds (legacyPoints, doubled); safe on a zeroed
    // loader.
    void end();

    // --- Bookkeeping shared by every step ----------------------------------------------

    // Counts one item of the file that was dropped.
    void skip();
    // Counts one item that a rule of the song refused for `why`, which becomes
    // the extras' firstRefusal when it is the first.
    void refused(const char* why);
    // Raises maxId to `id` when that is larger.
    void sawId(u32 id);
    // Opens an entry that is an object with a file id and a non-empty name;
    // anything else is skipped (false).
    bool namedEntry(JsonValue* item, u32* id, const char** name);
    // The row with this key exists in the table.
    bool taken(u32 table, u32 key) const;
    // Writes a new row after checking it with rowValid: on success raises maxId
    // to the key (for tables keyed by an id), marks `item` (the list item the
    // row came from, may be null) as loaded and returns true; otherwise counts
    // the item and returns false, changing nothing. The mark tells keepUnknown
    // which of several items with one id the song holds.
    bool putRow(u32 table, u32 key, const void* row, JsonValue* item = nullptr);
    // A new id from Document::newId that no row of the table has; raises maxId.
    u32 freshId(u32 table);
    // The library id the file's media source `fileId` received; 0 when none (the
    // later of two pairs with the same file id wins).
    u32 mappedSource(u32 fileId) const;
    // Remembers a track read with "doubled": true.
    void rememberDoubled(u32 trackId);

    // --- Steps, in the order loadSong runs them ------------------------------------------
    // Each takes the member that JsonValue::get returned (null when absent) and
    // ignores a value of the wrong JSON kind without counting.

    // Song-wide members (SongJson.cpp).
    void songId(JsonValue* value);
    void cover(JsonValue* value);
    void tempo(JsonValue* value);
    void meter(JsonValue* value);
    void keys(JsonValue* value);

    // Tracks with their voices (SongJsonTracks.cpp).
    void tracks(JsonValue* value);
    // Media sources of audio clips, clip contents with their notes, chord
    // symbols, slurs and rhythm cells, and placements (SongJsonClips.cpp).
    void sources(JsonValue* value);
    void clips(JsonValue* value);
    void placements(JsonValue* value);
    // One item of a clip's "notes" (SongJsonNotes.cpp): the note is added to
    // `load`, which places the clip's notes in its list once they are all read,
    // or counted; lastNote gets its handle or 0.
    void note(JsonValue* item, u32 contentId, EntityLoad& load);

    // Older files' legato slides, and (format version 1 or less) their
    // hammer-ons and pull-offs marked on the note they lead to
    // (SongJsonKept.cpp).
    void legacySlides();
    void legacyLegato();
    // Widens every keys track's range over the pitches of its notes and their
    // grace notes; the row is changed in place (SongJsonTracks.cpp).
    void widenKeysRanges();

    // Recordings (SongJsonMix.cpp); the library members with their
    // attachments, and kits (Attachments.cpp).
    void recordings(JsonValue* value);
    void attachments(JsonValue* song);
    void kits(JsonValue* value);
    // Markers, buses, sends (SongJsonMix.cpp).
    void markers(JsonValue* value);
    void buses(JsonValue* value);
    void sends(JsonValue* value);
    // Song-wide members (SongJson.cpp).
    void style(JsonValue* value);
    void info(JsonValue* value);
    void master(JsonValue* value);
    // The score, arrangement and practice lists (SongJsonScore.cpp).
    void presentations(JsonValue* value);
    void playlists(JsonValue* value);
    void takes(JsonValue* value);
    void smart(JsonValue* value);
    void clefs(JsonValue* value);
    void readBars(JsonValue* value);
    void ignoreZones(JsonValue* value);
    void layers(JsonValue* value);
    // The active playlist, once the playlists are in (SongJson.cpp).
    void playlistOn(JsonValue* value);
    // Sound graphs, effect chains of older files and whole-kept inserts,
    // automation lanes (SongJsonMix.cpp); two takes for doubled tracks
    // (SongJsonKept.cpp).
    void patches(JsonValue* value);
    void inserts(JsonValue* value);
    void doubleTracks();
    void automation(JsonValue* value);
    // Song-wide members (SongJson.cpp).
    void sync(JsonValue* value);
    void loop(JsonValue* value);
    // Keeping unread members and items, and older files' lane points
    // (SongJsonKept.cpp).
    void keepUnknown(JsonValue* song);
    void legacyLanes();

    // --- Keeping what this version does not read (SongJsonKept.cpp) -------------------

    // Appends `length` bytes and a NUL to the document's kept text pool; the
    // offset of the first byte.
    u32 keptText(const char* text, u32 length);
    // Keeps one unread member (its name and its value's raw text) of item `key`
    // of list `list`.
    void keepMember(u8 list, u32 key, const JsonValue* member);
    // Keeps a whole item as raw text, then raises maxId past every id inside it.
    void keepWhole(u8 list, const JsonValue* item, u32 key, u32 after);
    // True when `id` is a file id and a whole kept track has it.
    bool keptTrack(i64 id) const;
    // True when a whole kept item of `list` has `key`.
    bool keptWhole(u8 list, u32 key) const;

    // One point array of an automation clip for content `contentId`: true when
    // the point was written (SongJsonMix.cpp).
    bool point(JsonValue* item, u32 contentId);

    // A score style object into `style` (starting from the defaults) and the
    // mask of the members present; false when a value is out of range.
    bool styleFields(JsonValue* value, ScoreStyle* out, u32* mask);
};

// Runs every step of "song.json" in order on an opened song object, then raises
// the document's next id above maxId and runs the last conversions and
// Document::recomputeSync.
void loadSong(Loader& loader, JsonValue* song);

// --- Writing -------------------------------------------------------------------------

// Writes the whole song object. `songFolder` (may be null) is the folder of the
// song on disk; recording paths inside it are written relative to it.
void writeSong(const Document& doc, JsonWriter& w, const char* songFolder);

// Writers of single members: each writes its key and value, or nothing when
// the member is left out. Listed in the order writeSong calls them.
void writeTracks(JsonWriter& w, const Document& doc);                          // SongJsonTracks.cpp
void writeSources(JsonWriter& w, const Document& doc, const char* songFolder);  // SongJsonClips.cpp
void writeClips(JsonWriter& w, const Document& doc);                           // SongJsonClips.cpp
void writePlacements(JsonWriter& w, const Document& doc);                      // SongJsonClips.cpp
// One note object, on one line, as an item of the array that is open
// (SongJsonNotes.cpp); only notes with a NoteBase are written.
void writeNote(JsonWriter& w, const Document& doc, const EntityRecord& note);
// The library members "sheets" ... "kits" (Attachments.cpp).
void writeLibraries(JsonWriter& w, const Document& doc);
// "recordings", "automation", "markers", "buses", "sends", "patches" and
// "inserts" (SongJsonMix.cpp).
void writeRecordings(JsonWriter& w, const Document& doc, const char* songFolder);
void writeAutomation(JsonWriter& w, const Document& doc);
void writeMarkers(JsonWriter& w, const Document& doc);
void writeBuses(JsonWriter& w, const Document& doc);
// "presentations", "smart", "clefs", "readBars", "ignoreZones", "layers", "takes".
void writeScoreLists(JsonWriter& w, const Document& doc);
void writePlaylists(JsonWriter& w, const Document& doc);  // with "playlistOn"; SongJsonScore.cpp
void writeSends(JsonWriter& w, const Document& doc);
void writePatches(JsonWriter& w, const Document& doc);
void writeInserts(JsonWriter& w, const Document& doc);
// The unread top-level members kept from the file, in the order kept.
void writeKeptSong(JsonWriter& w, const Document& doc);

// --- Kept pieces of the file (SongJsonKept.cpp) ---------------------------------------

// The lists a kept piece belongs to (KeptJson::list).
enum KeptList : u8 {
    kKeptSong = 0,
    kKeptTracks = 1,
    kKeptClips = 2,
    kKeptPlacements = 3,
    kKeptMarkers = 4,
    kKeptBuses = 5,
    kKeptPresentations = 6,
    kKeptSmart = 7,
    kKeptPlaylists = 8,
    kKeptSends = 9,
    kKeptAutomation = 10,
    kKeptPatches = 11,
    kKeptInserts = 12,
    kKeptOutputs = 13,   // "outputs" of "controls.json"
    kKeptControls = 14,  // "controls" of "controls.json"
};

// Whether the document keeps a whole item of `list`.
bool hasKeptWhole(const Document& doc, u8 list);
// Appends a whole kept item of `list` with `key` as both key and position.
void keepWholeText(Document& doc, u8 list, u32 key, const char* value, u32 length);
// Writes each kept member of item `key` of `list` (name, then raw value) into
// the object that is open, in the order kept.
void writeKept(const Document& doc, JsonWriter& w, u8 list, u32 key);
// Writes the raw value of each whole kept item of `list` as an item of the
// array that is open.
void writeKeptAll(const Document& doc, JsonWriter& w, u8 list);
// Writes each whole kept track whose position is `after` as an array item.
void writeKeptWhole(const Document& doc, JsonWriter& w, u32 after);

// The field tables of a note object and of a score style, in the order their
// members are written; for tests that check the rows against the records.
struct JsonField;
const JsonField* noteFieldTable(u32* count);
const JsonField* styleFieldTable(u32* count);

// The members of a score style selected by `mask`, into the object that is open.
void writeStyleFields(JsonWriter& w, const ScoreStyle& style, u32 mask);
// Every score style member.
constexpr u32 kAllStyleFields = 0x1FFFFFF;

// Cover kinds and sources by name: 0 for null or a name not in the table; the
// names of values past the table are those of 0 ("auto" and "").
u8 coverKindNamed(const char* text);
u8 coverFromNamed(const char* text);
const char* coverKindName(u8 kind);
const char* coverFromName(u8 from);

}  // namespace vx
