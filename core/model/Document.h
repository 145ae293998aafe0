// Document: a whole song in memory.
//
// A song is 31 tables of plain rows (Rows.h), an entity store of notes, chord
// symbols and automation points, a tempo map and a meter map, the timing derived
// from recordings, and the asset libraries. The Document owns all of it on the
// allocator given to init; destroy gives every byte back and the record may be
// initialised again.
//
// Rows change through the row writer and entities through the entity writer;
// while a new song is being built, before an editor takes it over, the add
// functions below append rows directly. The makers build new track rows without
// adding them.
//
// One thread at a time.
// Broken invariants (adding a row that names a missing row, running out of ids)
// are fatal; lookups answer null, 0 or -1.
#pragma once

#include "core/app/Uuid.h"
#include "core/base/Array.h"
#include "core/model/Bindings.h"
#include "core/model/Drums.h"
#include "core/model/EntityStore.h"
#include "core/model/RowIndex.h"
#include "core/model/Rows.h"
#include "core/model/TempoMap.h"
#include "core/model/Tuning.h"
#include "core/model/CaptureLibrary.h"
#include "core/model/FontLibrary.h"
#include "core/model/ImpulseLibrary.h"
#include "core/model/KitLibrary.h"
#include "core/model/MediaLibrary.h"
#include "core/model/PluginLibrary.h"
#include "core/model/SheetLibrary.h"

namespace vx {

// --- Stored forms of rows that carry more than their row ----------------------
// Each begins with its row, so the first rowSize(table) bytes of a stored
// record are the row itself.

// A clip content with the sorted handles of its notes and chord symbols and a
// count that grows whenever the content, one of its notes, chord symbols or
// slurs, or its track's tuning changes.
struct HeldLists;  // EntityWriter.cpp

struct DocContent : ClipContent {
    Array<Handle> notes;
    Array<Handle> chords;
    u32 changes;
    u32 reservedTail;
};

// An automation lane with a count that grows whenever the lane, one of its
// automation contents or a placement of one of them changes.
struct AutomationLane : AutomationRow {
    u32 changes;
};

// An automation content with the sorted handles of its points.
struct DocAutoContent : AutoContent {
    Array<Handle> points;
    u32 changes;
    u32 reservedTail;
};

// --- Table access --------------------------------------------------------------

// Operations on one table's Array<T>, seen as records of `stride` bytes.
struct TableOps {
    void (*init)(void* array, Allocator* alloc);
    // Frees the array itself; what its records own is the caller's to free first.
    void (*release)(void* array);
    u32 (*count)(const void* array);
    u8* (*at)(void* array, u32 i);
    // Inserts a copy of `record` (stride bytes) at index `at` (at most count).
    void (*insert)(void* array, u32 at, const void* record);
    void (*removeAt)(void* array, u32 i);
};

// Where one table's rows are kept. Tables 5 and 6 live in the tempo and meter
// maps and have no slot array (array and ops null).
struct TableSlot {
    void* array;  // the table's Array<T>
    const TableOps* ops;
    u32 stride;   // sizeof(T); the first rowSize(table) bytes of a record are its row
    u32 rowSize;
};

// --- Media seen from the song's timing -------------------------------------------

// What the sync timing and the song's end need to know of a media source.
struct MediaFacts {
    u8 playsAsVideo;  // an online video with no samples loaded: it cannot be warped
    u8 audible;       // has samples, or a known length without them
    u8 picture;       // a still picture
    u8 reserved[5];
    f64 seconds;      // the source's length (a picture's or video's duration)
};

// --- The document --------------------------------------------------------------

// The most passes of one placement that anything walking a clip's repeats
// visits. A span may be any length and a content one tick long, so an unbounded
// walk could take 2^40 steps; this many passes of a one-tick content already
// cover more than four thousand bars of 4/4.
constexpr u64 kMaxPlacementPasses = u64(1) << 24;
// The most passes all clip placements of a song make together, and the most
// points automation placements place: enough for a long song of many tracks.
// A song file may lay out no more; the walks that collect every pass, or every
// placed point of a lane, stop there, so what they hold stays bounded whatever
// spans an edit gave.
constexpr u64 kMaxSongPasses = u64(1) << 20;
constexpr u64 kMaxPlacedPoints = u64(1) << 20;

// An automation point on the song's timeline (Lanes.h).
struct PlacedPoint;

struct LoopRange {
    i64 start;
    i64 end;
    u8 enabled;
    u8 reserved[7];
};

enum : u8 { kSyncLeaderRecording = 0, kSyncLeaderTab = 1 };

struct StrumChord;  // Sounding.h

// One practised run of the song, logged for the person's progress; it travels
// in "controls.json".
enum : u8 { kPracticeWait = 1, kPracticeListen = 2, kPracticeFollow = 3 };
struct PracticeEntry {
    i64 time;        // when the run was practised
    u32 playlist;    // 0: none
    u32 step;        // playlist step, 0: none
    i64 from;        // practised range in ticks, 0 <= from <= to
    i64 to;
    u16 speed;       // thousandths, 250 to 2000
    u8 mode;         // kPracticeWait ... kPracticeFollow
    u8 passed;       // derived when read: the run counts as passed
    f32 percent;     // score, 0 to 100
    f32 meanMs;      // mean timing offset
    f32 spreadMs;    // spread of the timing offsets
    u32 notes;       // notes to play
    u32 hits;        // notes hit
    u32 extras;      // extra notes played
    f32 waited;      // time spent waiting; written only when above 0
};
static_assert(sizeof(PracticeEntry) == 64);

// One kept piece of a song file: a member of an item (or of the song object)
// this version did not read, or a whole item that hangs on something it could
// not load. Texts are byte spans of Document::keptTexts.
struct KeptJson {
    u8 list;     // list kind 0 to 14 (the song object, "tracks", "clips", ...)
    u8 whole;    // 1: a whole item; 0: one member
    u8 reserved[2];
    u32 key;     // the item's id (a channel for patches, inserts, outputs, controls); 0 for the song object
    u32 after;   // where a whole item goes back; 0 for members
    u32 nameAt;
    u32 nameLength;
    u32 valueAt;
    u32 valueLength;
};

struct Document {
    Allocator* alloc;
    EntityStore entities;

    // The 31 tables, in table-number order; 5 and 6 are the maps.
    Array<Track> tracks;                   // 1
    Array<Voice> voices;                   // 2
    Array<DocContent> contents;            // 3
    Array<ClipInstance> instances;         // 4
    TempoMap tempo;                        // 5, 120 bpm at tick 0 in a new song
    MeterMap meter;                        // 6, 4/4 at bar 0 in a new song
    Array<MediaTrack> mediaTracks;         // 7, recording lanes; a picture lane is last
    Array<SyncPin> syncPins;               // 8
    Array<AutomationLane> automationLanes; // 9
    Array<Marker> markers;                 // 10, sorted by (tick, id)
    Array<DocAutoContent> autoContents;    // 11
    Array<AutoInstance> autoInstances;     // 12
    Array<KeyEvent> keys;                  // 13, sorted by bar
    Array<PatchNode> patchNodes;           // 14, sorted by (owner, id)
    Array<PatchWire> patchWires;           // 15, sorted by (owner, id)
    Array<Bus> buses;                      // 16
    Array<Send> sends;                     // 17
    Array<ScoreStyle> scoreStyles;         // 18, only key 1 is used
    Array<Presentation> presentations;     // 19
    Array<Playlist> playlists;             // 20
    Array<PlaylistStep> playlistSteps;     // 21
    Array<Take> takes;                     // 22
    Array<SongInfo> songInfo;              // 23, only key 1 is used
    Array<SmartPart> smartParts;           // 24
    Array<RhythmCell> rhythmCells;         // 25
    Array<Slur> slurs;                     // 26
    Array<ClefRow> clefRows;               // 27
    Array<ReadBar> readBars;               // 28
    Array<IgnoreZone> ignoreZones;         // 29
    Array<MasterRow> masterRows;           // 30, only key 1 is used
    Array<Layer> layers;                   // 31

    // --- Asset libraries ---------------------------------------------------------
    // The media, impulse, kit, font, plugin, sheet and capture libraries, each
    // initialised in init and destroyed in destroy.
    MediaLibrary media;
    ImpulseLibrary impulses;
    FontLibrary fonts;
    PluginLibrary plugins;
    SheetLibrary sheets;
    KitLibrary kits;
    CaptureLibrary captures;

    // --- Derived sync timing (recomputeSync) -------------------------------------
    u8 syncLeader;        // kSyncLeaderRecording or kSyncLeaderTab
    u8 followsRecording;  // 1: syncTempo is the playing tempo map
    TempoMap syncTempo;
    Array<MediaWarp> warps;  // one per recording lane, in lane order

    // --- Live play: "controls.json" (Bindings.h) -----------------------------------
    Array<ControlBinding> bindings;  // MIDI controller bindings
    Array<TrackOutput> outputs;      // at most one per track (outputOf)
    Array<PracticeEntry> practice;   // the practice log, oldest first, at most 500 from a file

    // --- Kept from the song file ---------------------------------------------------
    // Members and whole items of "song.json" and "controls.json" this version does
    // not read, as raw JSON, so a save puts them back. Filled only while a song
    // is loaded; never changed afterwards. The song image does not carry them.
    Array<KeptJson> keptItems;
    Array<char> keptTexts;  // the pool: each text followed by a NUL
    // Positions in keptItems grouped for writing (keptGroup): made again
    // whenever keptItems has grown since.
    mutable Array<u32> keptOrder;

    // --- Caches of derived data ---------------------------------------------------
    // Kept here by a layer above the model (the Smart band's chord timeline and
    // realised parts) so that they live and die with the document. The layer
    // that fills `smartCache` sets `releaseSmartCache`, which destroy calls; a
    // copy of the document never shares them (init starts both null).
    void* smartCache;
    void (*releaseSmartCache)(Document* doc);

    // --- Song-wide values --------------------------------------------------------
    LoopRange loop;
    Uuid songId;          // all zero: the song has none
    u8 coverKind;         // "cover" "kind" of song.json
    u8 coverFrom;         // "cover" "from"
    u32 activePlaylist;   // 0 none
    u32 assistantChanges; // raised by the assistant's tools on every change
    u32 nextId;           // the next id to hand out; only grows
    u32 idEnd;            // 0: no end; else newId requires nextId below it
    u32 revision;         // raised by every row and entity write, setLoop and setSyncLeader
    // Each table's rows by key (RowIndex.h), kept up to date by the finds
    // themselves and by writeRow; indexed by table number.
    mutable RowIndex rowIndexes[kTableCount + 1];
    // keptHash's last value and the revision and shape it was taken at.
    mutable u64 keptHashValue;
    mutable u64 keptHashShape;
    mutable u32 keptHashRevision;
    mutable u8 keptHashValid;
    // fingerprint's print of each table and the row count it was taken at;
    // bit t of printedTables: tablePrints[t] is up to date.
    mutable u64 tablePrints[kTableCount + 1];
    mutable u32 tablePrintRows[kTableCount + 1];
    mutable u64 printedTables;
    // Not null while the entities' lists are held (holdLists).
    HeldLists* held;
    // Raised by every change of an entity list (a clip content's notes or
    // chord symbols, an automation content's points) and by rowsChanged:
    // what keptHash checks besides the revision and the tables' counts.
    u32 namedChanges;
    // The lists' changes as one asker of the hash kept in parts (HashParts.h)
    // follows them: while `listsAsker` is set, the ids of the clip contents
    // whose lists the entity writer changed since that asker last looked
    // (repeats allowed) and whether any automation content's points changed.
    // More ids than the contents table has rows drop the asker, which then
    // looks at every list; a song no one asks keeps nothing.
    mutable const void* listsAsker;
    mutable Array<u32> listsWritten;
    mutable u8 pointsWritten;

    // --- Life cycle --------------------------------------------------------------

    // An empty song on `allocator` (null: defaultAllocator()): one tempo event
    // (tick 0, 120 bpm), 4/4 at bar 0, no loop, no song id, nextId 1. Builds the
    // process-wide drum note lanes on first use.
    void init(Allocator* allocator);
    // Frees everything the document owns; safe on a zeroed record.
    void destroy();

    // Hands out nextId and raises it; fatal past a non-zero idEnd.
    u32 newId();
    // Stores the loop when 0 <= start < end and raises the revision; else false.
    bool setLoop(i64 start, i64 end, bool enabled);

    // --- Tables by number ----------------------------------------------------------

    // The slot of table 1 to 31; a slot of nulls for any other number.
    TableSlot tableSlot(u32 table);
    // Rows in the table; 0 for a number outside 1 to 31.
    u32 rowCount(u32 table) const;

    // --- Rows by key (RowWriter.cpp, RowRules.cpp) -----------------------------------
    // A row's key is its first u32; a tempo row's is the low 32 bits of its tick.

    // The storage index of the first row with `key`, found through the table's
    // index (or by halves in the tempo and meter maps); -1 when none or for a
    // number outside 1 to 31. `count` (may be null) gets the
    // table's row count.
    i32 rowIndex(u32 table, u32 key, u32* count) const;
    // Copies the row record (rowSize(table) bytes, reserved bytes zero) to `out`;
    // false, leaving `out` alone, when there is no such row.
    bool readRow(u32 table, u32 key, void* out) const;
    // The records of table 1 to 31 as they lie in memory; empty for the maps
    // and any other number.
    RowSpan rowSpan(u32 table) const;
    // The one door for row changes. `row` (rowSize(table) bytes) inserts or
    // replaces the row with `key`; null deletes it. `before` (may be null) gets
    // the old row when there was one; `index` (may be null) its index, or
    // 0xFFFFFFFF. A new row of an insertion-ordered table goes to index
    // min(at, count). Keeps the table's order and the derived timing, pitches and
    // change counts; always raises the revision. True when the row existed.
    // A change that would break the document is fatal: callers check first.
    bool writeRow(u32 table, u32 key, const void* row, void* before, u32* index, u32 at);
    // Whether a changed track row may replace the stored one: kind kept, fields
    // in range, and every note of the track still sounding under it. True for a
    // track the document does not have. A refusal points `why` (when given) at
    // a short English reason. Tries the row in place of the stored one
    // for a moment and puts the stored one back.
    bool isTrackRowValid(const Track& track, const char** why = nullptr);

    // --- Makers: a new track row with a fresh id, not added ------------------------
    // Each copies at most 47 bytes of `name` (null: empty), cut at a character
    // boundary.

    // A fretted track: the preset's strings, 24 frets, program 33 for the bass
    // presets and 27 otherwise, volume 100. Fatal for a preset above 12.
    Track makeTrack(const char* name, TuningPreset preset);
    // A drum track with the kit's lanes and default lane mixes, played through
    // the SoundFont instrument.
    Track makeDrumTrack(const char* name, DrumKitId kit);
    Track makeAudioTrack(const char* name);
    Track makeChordsTrack(const char* name);
    // A keys track: program modulo 128, the range ordered and its top at most 127.
    Track makeKeysTrack(const char* name, u32 program, u32 low, u32 high);

    // Gives a drum track row the lanes `elements` (the first 16): each lane's
    // element and note, the default mix on every lane given, zero on the rest;
    // lane names cleared. Changes only `track`.
    static void setDrumLanes(Track& track, const u8* elements, u32 count);

    // --- Building a new song: rows appended directly, no revision ------------------

    u32 addTrack(const char* name, TuningPreset preset);
    u32 addDrumTrack(const char* name, DrumKitId kit);
    // Fatal when the track does not exist.
    u32 addVoice(u32 trackId);
    // An empty content; fatal when the track does not exist or length <= 0.
    u32 addClipContent(u32 trackId, i64 length);
    // One pass of the content at `start` on the voice; fatal unless both exist,
    // belong to the same track and start >= 0.
    u32 addClipInstance(u32 voiceId, u32 contentId, i64 start);

    // --- Rows by id (null when absent; the first match in table order) -------------

    Track* track(u32 id);
    const Track* track(u32 id) const;
    Voice* voice(u32 id);
    const Voice* voice(u32 id) const;
    DocContent* content(u32 id);
    const DocContent* content(u32 id) const;
    ClipInstance* instance(u32 id);
    const ClipInstance* instance(u32 id) const;
    MediaTrack* mediaTrack(u32 id);
    const MediaTrack* mediaTrack(u32 id) const;
    AutomationLane* automationLane(u32 id);
    const AutomationLane* automationLane(u32 id) const;
    Marker* marker(u32 id);
    const Marker* marker(u32 id) const;
    Presentation* presentation(u32 id);
    const Presentation* presentation(u32 id) const;
    Playlist* playlist(u32 id);
    const Playlist* playlist(u32 id) const;
    PlaylistStep* playlistStep(u32 id);
    const PlaylistStep* playlistStep(u32 id) const;
    Take* take(u32 id);
    const Take* take(u32 id) const;
    SmartPart* smartPart(u32 id);
    const SmartPart* smartPart(u32 id) const;
    RhythmCell* rhythmCell(u32 id);
    const RhythmCell* rhythmCell(u32 id) const;
    Slur* slur(u32 id);
    const Slur* slur(u32 id) const;
    ClefRow* clefRow(u32 id);
    const ClefRow* clefRow(u32 id) const;
    ReadBar* readBar(u32 id);
    const ReadBar* readBar(u32 id) const;
    IgnoreZone* ignoreZone(u32 id);
    const IgnoreZone* ignoreZone(u32 id) const;
    Layer* layer(u32 id);
    const Layer* layer(u32 id) const;
    // The derived warp of a recording lane.
    const MediaWarp* warpOf(u32 laneId) const;

    // --- Other queries ---------------------------------------------------------------

    // The first layer named `name`, ASCII letters compared without case, at most
    // 32 bytes compared.
    const Layer* layerNamed(const char* name) const;
    // Index in `tracks` of the first chords track; -1 when none.
    i32 chordsTrackIndex() const;
    bool hasSongId() const;
    // Recording lanes, not counting a trailing picture lane.
    u32 mediaLanes() const;
    // The id of the last recording lane when it is a picture lane, else 0.
    u32 pictureMedia() const;
    // The lane of the automation content the instance places; 0 when none.
    u32 laneOfAutoInstance(const AutoInstance& instance) const;
    // The song's score style, or the default style when the song has none.
    const ScoreStyle* scoreStyle() const;
    // The kept pieces of one group, as positions in keptItems in the order they
    // were kept: the members (whole 0) of item `key` of `list`, or the whole
    // items (whole 1) of `list` whose `after` is `key`. Returns the first of
    // `*count` positions.
    const u32* keptGroup(bool whole, u8 list, u32 key, u32* count) const;
    // The master row's volume; 100 without one.
    u32 masterVolume() const;
    // The track's first whole-song Smart part.
    const SmartPart* smartTrack(u32 trackId) const;
    // The latest end of a placement whose content exists; 0 when none.
    i64 contentEnd() const;
    // The placement's span, or its content's length for span 0; 0 without content.
    i64 spanOf(const ClipInstance& instance) const;
    // Passes of the content on the voice that begin before `tick`, at most
    // kMaxPlacementPasses for each placement.
    u32 passOf(u32 voiceId, u32 contentId, i64 tick) const;
    // The latest end, in timeline seconds, of the recordings on recording lanes.
    f64 recordingsEndSeconds() const;
    // How many steps the playlist has; pointers to the first `n` (in table order)
    // go to `out`, sorted by their order field, then id.
    u32 stepsOf(u32 playlistId, const PlaylistStep** out, u32 n) const;
    // The ticks a playlist step plays; true when 0 <= start < end.
    bool stepRange(const PlaylistStep& step, i64* start, i64* end) const;
    // The element of a drum track's lane; null for another kind of track or a
    // lane not below its lane count.
    static const DrumElement* drumElement(const Track& track, u32 lane);
    // The lane of a drum track holding `element`; -1 when none.
    static i32 laneOf(const Track& track, u32 element);
    // The technique of otherLane's element with the same kind as technique
    // `technique` of lane's element: -1 when otherLane cannot be read, 0 when no
    // technique matches.
    static i32 drumTechniqueOnRow(const Track& track, u32 lane, i32 technique, u32 otherLane);

    // --- Sounding notes (Sounding.cpp) ------------------------------------------------
    // Each reads notes[index] of the content and the notes sounding with it (those
    // of the same start next to it in the sorted list); an index past the list
    // answers false or 0.

    // Where a strummed note falls among the notes of its chord that strum the same
    // way; false when the note carries no strum.
    bool strumChord(const DocContent& content, u32 index, StrumChord* out) const;
    // Ticks after the chord's start at which the note sounds: its strum span
    // spread evenly from the first note of the strum to the last.
    u64 strumDelay(const DocContent& content, u32 index) const;
    // The note's place (lowest first) among the chord's rasgueado notes and their
    // count; false when the note carries no rasgueado. Either out may be null.
    bool rasgueadoChord(const DocContent& content, u32 index, u32* position, u32* count) const;
    // The next note after (or the last before) a fretted note on its string in its
    // content; null when there is none or `h` is not a living fretted note.
    Handle noteBesideOnString(Handle h, bool after) const;
    Handle noteBeforeOnString(Handle h) const { return noteBesideOnString(h, false); }
    // Notes of a fretted track whose fret the instrument lacks (below 0 or above
    // its fret count); 0 for a missing track or another kind.
    u32 unplayableNotes(u32 trackId) const;

    // --- Markers and keys ------------------------------------------------------------

    // The marker whose section holds `tick`: the last one not after it; null
    // before the first.
    const Marker* sectionAt(i64 tick) const;
    // The key event in force at `bar`; null before the first.
    const KeyEvent* keyAt(u32 bar) const;
    // The key event starting exactly at `bar`.
    const KeyEvent* keyAtBar(u32 bar) const;

    // --- Sync timing -----------------------------------------------------------------

    // The map playback and recordings use: syncTempo while the music follows a
    // recording, else the song's tempo.
    const TempoMap& playingTempo() const { return followsRecording ? syncTempo : tempo; }
    // Stores the leader (kSyncLeaderRecording or kSyncLeaderTab), recomputes the
    // sync timing and raises the revision.
    void setSyncLeader(u8 leader);
    // The lead recording lane (videos first, then recordings; the first lane
    // with a pin); 0 when none.
    u32 leadMedia() const;
    // The lane exists and its media plays as a video.
    bool isYouTube(u32 laneId) const;
    // Whether a pin at (tick, seconds) keeps the lane's pins rising together in
    // ticks and seconds, leaving out pin `skipPinId`.
    bool pinFits(u32 laneId, i64 tick, f64 seconds, u32 skipPinId) const;
    // The lane's pins sorted by tick into `ticks` and `seconds` (at most
    // min(max, kMaxSyncPins)), tap times smoothed; returns the count.
    u32 pinCurve(u32 laneId, i64* ticks, f64* seconds, u32 max) const;
    // Derives followsRecording, syncTempo and the warps again.
    void recomputeSync();

    // --- Media -----------------------------------------------------------------------

    // What the document knows of media source `mediaId`; false when it has none.
    bool mediaFacts(u32 mediaId, MediaFacts* out) const;

    // --- Entities (EntityRules.h/.cpp, EntityWriter.h/.cpp, DocumentHash.cpp) ------------

    // Whether the record may be stored: a note, a chord symbol or an automation
    // point whose components are in range and whose content, lane and string
    // position exist. A refusal points `why` (when given) at a short English
    // reason, as the row rules do (RowRules.h).
    bool isRecordValid(const EntityRecord& record, const char** why = nullptr) const;
    // The track of the clip content; null when the content or its track is missing.
    const Track* trackForContent(u32 contentId) const;
    // The MIDI pitch of a string and fret the content's instrument has (on a drum
    // track: the lane's technique); -1 when there is none.
    int pitchFor(u32 contentId, u8 string, int fret) const;
    // The pitch a written fret sounds, frets -99 to 99 allowed on a fretted track
    // whatever its fret count; -1 when it sounds nothing. Drum tracks: pitchFor.
    int soundingPitch(u32 contentId, u8 string, int fret) const;
    // The pitch of a grace note of a note in the content; -1 when none.
    int gracePitch(u32 contentId, const GraceNote& grace) const;

    // Creates (under `id`, reviving it), replaces or with `next` null deletes an
    // entity, keeping the sorted lists in step; raises the revision. `prev` (may
    // be null) gets the record as it was (all zero when none). True when `id`
    // named a living entity. An invalid `next` is fatal.
    bool writeEntity(Handle id, const EntityRecord* next, EntityRecord* prev);
    // A handle no living entity has, for writeEntity to bring to life; write it
    // before creating any other entity.
    Handle reserveEntityId();
    // While the lists are held, writeEntity leaves the entities' sorted lists
    // alone and only notes which entities and lists it wrote; settleLists
    // then takes the written entities out of their old lists and merges them
    // into their new ones at once, one sort for all of them and one pass over
    // each list, instead of shifting a list for every write: many writes out of
    // list order cost n log n, not n times the list. The lists end as the same
    // writes would leave them one by one, change counts and revision included.
    // Nothing may read a list meanwhile, nor change the contents tables but
    // through writeRow, which settles the lists before it stores its row and
    // holds them again after; destroy settles them. Holding held lists is
    // fatal; settling lists not held does nothing.
    void holdLists();
    void settleLists();
    // Carries the grace notes of `prev` over to `next`, which the caller moved to
    // another string, pitch or track with the old graces copied in: each grace
    // note keeps its interval where the target instrument can play it and is
    // dropped where it cannot; `next` loses Grace when none is left. The second
    // form reads `prev` in `source`, another song.
    void followGraces(const EntityRecord& prev, EntityRecord* next) const;
    void followGraces(const Document& source, const EntityRecord& prev, EntityRecord* next) const;

    // A fingerprint of the song's content (entities, lists and rows); libraries,
    // loop, ids, revision and counters play no part.
    u64 hash() const;
    // The same value as hash(), computed again only when a write could have
    // changed it since the last call: every write raises the revision, and a
    // row appended directly changes a table's count. A caller that edits rows
    // in place without a write (tests, a song being built) asks hash().
    u64 keptHash() const;
    // Another fingerprint of exactly what hash() covers, taken eight bytes at a
    // time: several times quicker, for telling two songs apart when hash()'s
    // own value is not wanted. Equal content gives equal values on both.
    u64 contentFingerprint() const;
    // Whether `other` holds the same content as this song (equal
    // contentFingerprint), for two songs whose entity slots hold the same
    // except the `count` slots listed (repeats allowed): a song and a copy that
    // journalled every slot written since it was made (EntityStore). Costs the
    // listed slots and the rows. While both journal (the copy since it was
    // made, the song since it last stood as the copy was made from), a table
    // neither wrote since is the same in both, and only its count is compared.
    bool sameContentAt(const Document& other, const u32* slots, u32 count) const;
    // A third fingerprint of exactly what hash() covers, kept up to date piece
    // by piece so that asking after a change costs what changed: the sum of
    // every living entity's print (its handle and record; their lists follow
    // from the records) and a print of each table's rows in order, made again
    // only for a table written since (writeRow, or rows appended directly,
    // which change its count). Equal content gives equal values. Its values
    // are its own and are never saved. The first call costs the whole song.
    // A caller that changes rows in place without writeRow says so with
    // rowsChanged (entity columns changed in place: EntityStore::touched).
    u64 fingerprint() const;
    // The value fingerprint() gives, computed from every entity and row,
    // keeping nothing.
    u64 fingerprintAfresh() const;
    // Rows of `table` were changed in place, not through writeRow.
    void rowsChanged(u32 table) {
        u64 bit = u64(1) << (table <= kTableCount ? table : 0);
        printedTables &= ~bit;
        if (entities.journaling) entities.tablesWritten |= bit;
        ++namedChanges;
    }
    // A clip content's or an automation content's list changed (the entity
    // writer says so): noted for keptHash and the lists' asker.
    void listChanged(const DocContent& c);
    void pointsChanged();

    // --- Track outputs (Bindings.cpp) ------------------------------------------------

    // The track's MIDI output; null when it has none.
    TrackOutput* outputOf(u32 trackId);
    const TrackOutput* outputOf(u32 trackId) const;

    // --- Automation lanes (Lanes.h, Lanes.cpp) ---------------------------------------

    // Whether `row` may stand in table 9: its track exists, its target, number,
    // lane, flags and node fit together, and every point already in a content of
    // the lane lies within the range of the row's target.
    bool isAutomationRowValid(const AutomationRow& row) const;
    DocAutoContent* autoContent(u32 id);
    const DocAutoContent* autoContent(u32 id) const;
    AutoInstance* autoInstance(u32 id);
    const AutoInstance* autoInstance(u32 id) const;
    // The instance's span, or its content's length for span 0; 0 without content.
    i64 autoSpanOf(const AutoInstance& instance) const;
    // The last instance in table order of a content of the lane whose span holds
    // `tick`; null when none.
    const AutoInstance* autoInstanceAt(u32 laneId, i64 tick) const;
    // Every point of the lane placed on the song's timeline, sorted by tick,
    // instance id and slot; `out` is emptied first.
    void placedPoints(u32 laneId, Array<PlacedPoint>* out) const;
    // A new content of `length` ticks on the lane and one placement of it at
    // `start`, both written as rows outside any history; returns the content id.
    u32 addLaneClip(u32 laneId, i64 start, i64 length);
};

// Whether pad `pad` (its digit is pad mod 10) of the first set, or of the second
// set when `second`, is the track's own.
bool trackPadIsOwn(const Track& track, u32 pad, bool second);

}  // namespace vx
