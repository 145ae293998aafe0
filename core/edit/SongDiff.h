// SongDiff: what differs between two states of one song, and its description.
//
// diffDocuments compares an older song ("before") with a newer one ("after"),
// typically a song and an edited copy of it, and lists every table row and
// every entity (note, chord symbol, other entity) that was added, removed or
// changed as one DiffChange, placed at a track and a bar. Copies of a song give
// their entities other handles, so entities are matched by their bytes, and a
// note that changed is found again by its place: its clip content, start tick
// and place key. Slurs name notes by handle and are compared by the places of
// their notes instead. describeChange turns one change into a short title and
// a one-line detail from localisable texts.
//
// Both only read the two documents. A SongDiff owns its five arrays on the
// allocator given to init; the working lists of diffDocuments come from a
// scratch allocator and are gone when it returns. One thread at a time, with
// the two documents left alone meanwhile. Exhausted memory is fatal, as for
// every Array; a change that is not one of the diff's is the array-index
// assertion.
#pragma once

#include "core/base/Array.h"
#include "core/model/Document.h"

namespace vx {

enum : u8 { kChangeAdded = 1, kChangeRemoved = 2, kChangeChanged = 3 };
enum : u8 { kSubjectNote = 1, kSubjectChord = 2, kSubjectOther = 3, kSubjectRow = 4 };

// One difference between the two songs.
struct DiffChange {
    u8 what;     // kChangeAdded (only after), kChangeRemoved (only before), kChangeChanged
    u8 subject;  // kSubjectNote, kSubjectChord, kSubjectOther or kSubjectRow
    u8 table;    // table 1-31 of a row change; 0 for an entity
    u8 restored; // 1: a note only stored again in another clip content at the same place in the song,
                 // every other part equal (a clip split or join): it sounds as before
    u32 key;     // the row's key; 0 for an entity
    u32 track;   // the track it belongs to; 0 for none
    u32 bar;     // where it lies, counted from 0 as MeterMap::barAt counts; 0 without a place in time
    i32 afterRecord;   // index into afterRecords; -1 when none (always for a row)
    i32 beforeRecord;  // index into beforeRecords; -1 when none (always for a row)
};
static_assert(sizeof(DiffChange) == 24);

struct SongDiff {
    // Every row change first, in table order, then every entity change sorted
    // by bar and track.
    Array<DiffChange> changes;
    // Copies of every living entity of each song in slot order, with the handle
    // each has in its own song at the same index.
    Array<EntityRecord> afterRecords;
    Array<EntityRecord> beforeRecords;
    Array<Handle> afterHandles;
    Array<Handle> beforeHandles;

    // Five empty arrays on `alloc` (null: defaultAllocator()).
    void init(Allocator* alloc);
    // Frees the arrays; safe on a zeroed SongDiff.
    void destroy();
    // Empties the arrays, keeping their storage.
    void clear();
};

// Clears `out` and fills it with the differences from `before` to `after`.
// `scratch` (null: defaultAllocator()) serves the working lists.
void diffDocuments(const Document& before, const Document& after, Allocator* scratch, SongDiff* out);
// The same changes as diffDocuments, for a reader of what they say (subjects,
// kinds, tracks, bars, restored flags) and not of which records they name:
// entities both songs hold in the same slot with the same bytes, and with no
// twin of the same bytes in either, are left out of the comparison, which
// then costs what differs. The record arrays hold only what was compared, and
// the changes may come in another order among equal places.
void diffChangedEntities(const Document& before, const Document& after, Allocator* scratch, SongDiff* out);
// Every table, as a set of table numbers (bit t for table t).
constexpr u64 kEveryTable = ~u64(0);

// diffDocuments for two songs whose entity slots hold the same, living or not,
// except the `count` slots listed (repeats allowed): a song and a copy made
// of it that noted every slot written since (EntityStore::startJournal). The
// same changes in the same order, at the cost of the listed slots and the
// rows; the record arrays hold only what was compared. False, with `out`
// cleared, when a listed entity is not in its clip content's list: compare
// whole songs instead. `tables` may name the only tables whose rows can
// differ, as a history that wrote the slots knows them; the others are taken
// as alike without being compared.
bool diffDocumentsAt(const Document& before, const Document& after, const u32* slots, u32 count, Allocator* scratch,
                     SongDiff* out, u64 tables = kEveryTable);

// --- Comparing bar by bar -----------------------------------------------------------
//
// While two songs hold the same clip contents, placements and meter, every
// record a comparison weighs against another (equal bytes, the same place, the
// same sound on a track) lies in the same bar as it: a caller can keep a
// comparison's entity changes per bar and compare again only the bars where
// entities were written since (the ledger's joined entry does).

// entityBars' answer for a slot without a living entity.
constexpr u32 kNoBar = 0xFFFFFFFFu;
// entityBars' answer for an entity whose comparison may reach other bars:
// anything but a note or a chord symbol of a clip content (a record that is
// both, an automation point, a lyric...).
constexpr u32 kAnyBar = 0xFFFFFFFEu;

// Where the clip contents of songs that hold the same contents and placements
// sound, taken a track at a time as asked and kept for later calls: valid
// while every song it serves keeps exactly those contents and placements.
// Owned by the caller; null from createBarPlaces when memory is exhausted.
struct BarPlaces;
BarPlaces* createBarPlaces(Allocator* alloc);
// Safe on null.
void destroyBarPlaces(BarPlaces* places);

// Writes to `bars[i]` the bar where diffDocuments would place a change of the
// entity in slot `slots[i]` of `doc`, kNoBar or kAnyBar.
void entityBars(const Document& doc, BarPlaces* places, const u32* slots, u32 count, u32* bars);

// diffDocumentsAt's row changes (of `tables`) and its entity changes placed in
// `bars` (sorted, no repeats), for two songs that hold the same clip contents,
// placements and meter, those of `places`, and whose `tables` leave those
// out: the slots listed must hold every entity either song places in `bars`
// among those that may differ (slots of other bars are allowed: their changes
// are left out). The same changes in those bars as diffDocumentsAt gives, the
// record arrays holding only what was compared. False, with `out` cleared,
// when a listed entity is not in its clip content's list or the rows show the
// placements differ.
bool diffBarsAt(const Document& before, const Document& after, BarPlaces* places, const u32* slots, u32 count,
                const u32* bars, u32 barCount, Allocator* scratch, SongDiff* out, u64 tables);

// Whether table `table` (1 to 31) holds the same rows in both songs as far as
// the two songs' kept table prints tell (Document::fingerprint): both prints
// up to date and equal. False when either is not kept or out of date; the
// rows must then be compared.
bool tablePrintsAlike(const Document& a, const Document& b, u32 table);

// Writes a title and a detail for `change`, which must be one of `diff`'s, with
// the two songs the diff was computed from, in the same order. Texts that do
// not fit are cut.
void describeChange(const SongDiff& diff, const DiffChange& change, const Document& before,
                    const Document& after, char* title, u32 titleCapacity, char* detail, u32 detailCapacity);

// --- Finding notes and slurs again in another copy -------------------------------

// Room for any row image, the largest row (524 bytes) rounded up as the history
// keeps it.
constexpr u32 kRowImageBytes = 576;

// Appends a copy of every living entity of `doc`, in slot order, to `records`
// and its handle to `handles`.
void collectEntities(const Document& doc, Array<EntityRecord>* records, Array<Handle>* handles);
// A record that carries a note (NoteBase) and its clip content (NoteClip).
bool isNoteRecord(const EntityRecord& record);
// A record that carries a chord symbol (Chord) and its clip content (ChordClip).
bool isChordRecord(const EntityRecord& record);
// Where a note lies on its clip: its string number plus 1000 when it carries a
// string and fret, else its pitch.
u32 notePlaceKey(const EntityRecord& record);

enum : u32 { kPlaceNone = 0, kPlaceNote = 1, kPlaceChord = 2, kPlacePoint = 3 };

// Where an entity lies, as bytes that compare equal between copies of a song:
// a note by clip content, start tick and place key; a chord symbol by clip
// content and tick; an automation point by automation content and tick.
struct EntityPlace {
    u32 kind;  // kPlaceNote, kPlaceChord, kPlacePoint; kPlaceNone (all zero) for anything else
    u32 contentId;
    i64 tick;
    u32 place;  // a note's place key; 0 otherwise
    u32 reserved;
};
static_assert(sizeof(EntityPlace) == 24);

// The place of a record, a note before a chord symbol.
EntityPlace entityPlace(const EntityRecord& record);

// A slur as another copy of the song can find it again: its notes by place, not
// by handle. Exactly as long as a Slur row, so it is compared as one.
struct PlacedSlur {
    u32 id;
    u32 contentId;
    i64 fromStart;  // both 0 when the handle names no living note
    i64 toStart;
    u16 fromPlace;
    u16 toPlace;
    u8 kind;
    u8 placement;
    u8 reserved[2];
};
static_assert(sizeof(PlacedSlur) == sizeof(Slur));

// Reads row `key` of `table` into `out` (kRowImageBytes, zeroed first), a slur
// in its placed form. False, leaving zeros, when the song has no such row.
bool readPlacedRow(const Document& doc, u32 table, u32 key, u8* out);
// The first note of clip content `contentId` starting at `start` with place key
// `placeKey`; the null handle when there is none.
Handle noteAtPlace(const Document& doc, u32 contentId, i64 start, u32 placeKey);
// The slur row of a placed slur in `doc`: the same id, content and settings,
// with the notes now at its two places (null handles where none is).
Slur slurFromPlaced(const Document& doc, const PlacedSlur& placed);

}  // namespace vx
