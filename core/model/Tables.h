// The table descriptor: what the song model knows of each of its 31 tables,
// one row per table, indexed by table number.
//
// Whatever treats the tables alike reads this row instead of switching on the
// table number: the row size and how rows are keyed and ordered (the row
// writer, the song image, the song-file loader), the validity rule that says
// why it refuses a row (rowValid), how a write is stored and what it brings up
// to date (Document::writeRow), which replacements and deletions the writer
// cannot take (rowWritable), and plain facts that the layers above turn into
// their own behaviour: the permission area and the track a change belongs to,
// the bar a change is shown at, and where the table travels in the song image.
// Adding a table, or a rule to one, touches its row and the functions it names.
//
// Constant data; any thread may read it. The functions a row names follow the
// rules of the document they are given (one thread at a time).
#pragma once

#include "core/model/Rows.h"

namespace vx {

struct Document;
struct TableSlot;

// How a table's rows are keyed. The key is always the row's first u32.
enum TableKey : u8 {
    kKeyId = 0,          // an id handed out by the document's counter; never 0
    kKeyTick = 1,        // the low 32 bits of the row's tick (tempo); may be 0
    kKeyBar = 2,         // the row's bar (meter, key events); may be 0
    kKeyOne = 3,         // the one song-wide row, key 1
    kKeyFirstField = 4,  // a song-wide row keyed by its own first field, not 0 (the song uses 1)
};

// The order a table keeps its rows in.
enum TableOrder : u8 {
    kOrderAdded = 0,         // where the writer is asked to put a new row (`at`)
    kOrderTickThenId = 1,    // by the i64 tick after the key, then by id (markers)
    kOrderBar = 2,           // by the key, a bar (key events)
    kOrderOwnerThenId = 3,   // by the u32 owner after the key, then by id (patch nodes and wires)
    kOrderTempoMap = 4,      // kept in the tempo map, by tick
    kOrderMeterMap = 5,      // kept in the meter map, by bar
    kOrderPictureLast = 6,   // where asked, except that a picture lane stays last
};

// What a change of a table's rows is about, for permissions: one bit each,
// the same values as the editor's permission areas.
enum TableArea : u8 {
    kTableAreaNotes = 1,
    kTableAreaArrangement = 2,
    kTableAreaMix = 4,
    kTableAreaScore = 8,
    kTableAreaPractice = 16,
};

// How a row leads to the track a change of it belongs to. "Second field" is
// the row's u32 after its key.
enum TableTrack : u8 {
    kTrackNone = 0,
    kTrackIsKey = 1,               // the row is a track
    kTrackInField = 2,             // the second field is a track id
    kTrackViaVoice = 3,            // the second field is a voice, whose track it is
    kTrackViaContent = 4,          // the second field is a clip content
    kTrackViaLane = 5,             // the second field is an automation lane
    kTrackViaAutoContent = 6,      // the second field is an automation content
};

// Where on the song a change of a row is shown: the bar it falls in.
enum TableBar : u8 {
    kBarNone = 0,
    kBarIsKey = 1,     // the key is a bar
    kBarKeyTick = 2,   // the key is a tick
    kBarTickField = 3, // the row's i64 tick at `tickOffset`, negative ticks at bar 0
};

// Flags of a table.
enum : u8 {
    kTableResyncs = 1,         // a write derives the sync timing again
    kTableDiffShowsTrack = 2,  // a song difference shows the change at its track
    kTableImageLast = 4,       // names entities: the song image carries it after them
};

// One row write, as Document::writeRow hands it to a table's store function.
struct RowWrite {
    u32 key;
    i32 index;        // of the stored row with the key; -1 when none
    u32 place;        // min(at, row count): where a new row goes in an added-order table
    u32 at;           // as the caller gave it
    const void* row;  // rowSize bytes; null deletes
};

struct TableDescriptor {
    const char* name;  // English, plural, for messages: "clip contents"
    u32 rowSize;       // sizeof the row type
    u32 recordSize;    // sizeof the stored record (the row, or a record beginning with it); 0 in the maps
    u8 key;            // TableKey
    u8 order;          // TableOrder
    u8 area;           // TableArea
    u8 track;          // TableTrack
    u8 bar;            // TableBar
    u8 tickOffset;     // with kBarTickField
    u8 flags;          // kTableResyncs, kTableDiffShowsTrack, kTableImageLast
    u8 reserved;
    // The table's own rule, after rowValid has checked the key: whether `row`
    // may stand under `key`. A refusal puts a short English reason ("a clip's
    // length must be at least one tick") in `why` when it is not null.
    bool (*rule)(Document* doc, u32 key, const u8* row, const char** why);
    // Stores one checked write and brings up to date what follows from it;
    // null: the rows are plain records kept in their order.
    void (*store)(Document& doc, const RowWrite& write);
    // Whether the stored row at `index` may be replaced by `row` (already
    // valid), or deleted when `row` is null, without breaking what the store
    // function relies on; null: always.
    bool (*writable)(const Document& doc, u32 index, u32 key, const u8* row);
    // Where the rows are kept; null for the tables kept in the tempo and meter maps.
    TableSlot (*slot)(Document& doc);
};

// Row 0 describes no table: no size, no rule, no slot.
extern const TableDescriptor kTables[kTableCount + 1];

// The row of table 1 to 31; row 0 for any other number.
inline const TableDescriptor& tableDescriptor(u32 table) {
    return kTables[table >= 1 && table <= kTableCount ? table : 0];
}

// Whether the table's keys are ids from the document's counter.
inline bool keyedById(u32 table) { return tableDescriptor(table).key == kKeyId; }

}  // namespace vx
