/*
 * Fills the descriptor array and gives code that knows just a table number a way into the typed
 * arrays of a Document. A caller takes a descriptor, calls its slot function with a document, and
 * gets the address of the member array together with function pointers made for that array's
 * record type. It then hands the address back as a plain void pointer with each call, so address
 * and functions have to come from the same slot. The macros derive sizes and slot from one member
 * name, which keeps those columns in step. Tempo and meter events have no slot and a record size
 * of 0.
 */
#include "core/model/Tables.h"

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/model/Document.h"
#include "core/model/TableRules.h"

namespace vx {
namespace {

// One table's Array<T> reached by table number.
template <typename T>
struct TableOpsOf {
    // The cast is unchecked. It holds because slotOf pairs the member's address with the
    // operations of that same member's record type; mixing two slots would read one record type as
    // another.
    static Array<T>* of(void* array) { return static_cast<Array<T>*>(array); }
    static void init(void* array, Allocator* alloc) { of(array)->init(alloc); }
    static void release(void* array) { of(array)->release(); }
    static u32 count(const void* array) { return static_cast<const Array<T>*>(array)->count; }
    // Gives the first byte of the stored record, which is also the first byte of its row, since
    // records begin with their row. The pointer leads into the array's own storage, so an
    // insertion or removal at or before i leaves it on a different record.
    static u8* at(void* array, u32 i) { return reinterpret_cast<u8*>(&(*of(array))[i]); }
    // `record` must supply sizeof(T) bytes, the full record size. For a table whose records are
    // larger than their rows, passing a bare row would read past its end.
    static void insert(void* array, u32 at, const void* record) {
        // The bytes are copied into a local first because the source may have any alignment, and
        // may even lie in the array that the insertion is about to shift.
        T item;
        std::memcpy(static_cast<void*>(&item), record, sizeof(T));
        of(array)->insert(at, item);
    }
    static void removeAt(void* array, u32 i) { of(array)->removeAt(i); }
    // The initialisers are positional, so their order has to match the members of TableOps. One
    // constant set exists per record type; it holds no document state, and documents can share it.
    static constexpr TableOps kOps = {init, release, count, at, insert, removeAt};
};

// Declared without a body on purpose: naming a Document member that is not an Array then stops the
// build instead of producing a wrong record size.
template <typename A>
struct ItemOf;
// Matches Array<T> and yields T. RecordOf strips the reference that decltype puts on the member
// expression first, because Array<T>& would not match here.
template <typename T>
struct ItemOf<Array<T>> {
    using Type = T;
};

// The stored record of the document's Array member `Member`.
template <auto Member>
using RecordOf = typename ItemOf<std::remove_reference_t<decltype(std::declval<Document&>().*Member)>>::Type;

// The slot of the Array member `Member` of the document, whose records begin
// with a row of `Row`.
template <typename Row, auto Member>
TableSlot slotOf(Document& doc) {
    using Record = RecordOf<Member>;
    // Size is the part checked here. That the row really sits at the start of the record is a rule
    // the record type has to keep, because at() hands out the record's address as the row's
    // address.
    static_assert(sizeof(Record) >= sizeof(Row), "a table's stored records must begin with its row");
    // The slot borrows the address of the member inside `doc`, so it is good for this one document
    // and no longer than the document stays where it is. Both sizes travel along: neighbouring
    // records lie a record size apart, while the row fills just the first part of each.
    return TableSlot{&(doc.*Member), &TableOpsOf<Record>::kOps, u32(sizeof(Record)), u32(sizeof(Row))};
}

}  // namespace

// The columns: name, row size, record size, key, order, area, track, bar, tick
// offset, flags, reserved; then the rule, the store function, the writable
// check and the slot.
#define VX_ROWS(Row, member) sizeof(Row), u32(sizeof(RecordOf<&Document::member>))
// Expands to the name of one slotOf instantiation, which turns into a plain function pointer. That
// is a constant expression, as constinit demands of the whole array. VX_ROWS, by contrast, fills
// two columns at once, row size and then record size, so a row that uses it lists one entry fewer
// than the columns it sets.
#define VX_SLOT(Row, member) slotOf<Row, &Document::member>

// Constant-initialised, so that it is ready before any code runs.
constinit const TableDescriptor kTables[kTableCount + 1] = {
    {"", 0, 0, kKeyId, kOrderAdded, 0, kTrackNone, kBarNone, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"tracks", VX_ROWS(Track, tracks), kKeyId, kOrderAdded, kTableAreaArrangement, kTrackIsKey, kBarNone, 0,
     kTableDiffShowsTrack, 0, trackRule, storeTrack, nullptr, VX_SLOT(Track, tracks)},
    {"voices", VX_ROWS(Voice, voices), kKeyId, kOrderAdded, kTableAreaArrangement, kTrackInField, kBarNone, 0,
     kTableDiffShowsTrack, 0, voiceRule, nullptr, nullptr, VX_SLOT(Voice, voices)},
    {"clip contents", VX_ROWS(ClipContent, contents), kKeyId, kOrderAdded, kTableAreaArrangement, kTrackInField,
     kBarNone, 0, 0, 0, contentRule, storeContent, contentWritable, VX_SLOT(ClipContent, contents)},
    {"clip placements", VX_ROWS(ClipInstance, instances), kKeyId, kOrderAdded, kTableAreaArrangement,
     kTrackViaVoice, kBarTickField, offsetof(ClipInstance, start), kTableDiffShowsTrack, 0, instanceRule, nullptr,
     nullptr, VX_SLOT(ClipInstance, instances)},
    {"tempo events", sizeof(TempoRow), 0, kKeyTick, kOrderTempoMap, kTableAreaArrangement, kTrackNone, kBarKeyTick,
     0, kTableResyncs, 0, tempoRule, storeTempo, mapRowWritable, nullptr},
    {"meter events", sizeof(MeterEvent), 0, kKeyBar, kOrderMeterMap, kTableAreaArrangement, kTrackNone, kBarIsKey,
     0, 0, 0, meterRule, storeMeter, mapRowWritable, nullptr},
    {"recording lanes", VX_ROWS(MediaTrack, mediaTracks), kKeyId, kOrderPictureLast, kTableAreaArrangement,
     kTrackNone, kBarNone, 0, kTableResyncs, 0, mediaLaneRule, storeMediaLane, mediaLaneWritable,
     VX_SLOT(MediaTrack, mediaTracks)},
    {"sync pins", VX_ROWS(SyncPin, syncPins), kKeyId, kOrderAdded, kTableAreaArrangement, kTrackNone, kBarNone, 0,
     kTableResyncs, 0, syncPinRule, nullptr, nullptr, VX_SLOT(SyncPin, syncPins)},
    {"automation lanes", VX_ROWS(AutomationRow, automationLanes), kKeyId, kOrderAdded, kTableAreaMix,
     kTrackInField, kBarNone, 0, 0, 0, automationLaneRule, storeAutomationLane, automationLaneWritable,
     VX_SLOT(AutomationRow, automationLanes)},
    {"markers", VX_ROWS(Marker, markers), kKeyId, kOrderTickThenId, kTableAreaArrangement, kTrackNone,
     kBarTickField, offsetof(Marker, tick), 0, 0, markerRule, storeMarker, nullptr, VX_SLOT(Marker, markers)},
    {"automation contents", VX_ROWS(AutoContent, autoContents), kKeyId, kOrderAdded, kTableAreaMix, kTrackViaLane,
     kBarNone, 0, 0, 0, autoContentRule, storeAutoContent, autoContentWritable,
     VX_SLOT(AutoContent, autoContents)},
    {"automation placements", VX_ROWS(AutoInstance, autoInstances), kKeyId, kOrderAdded, kTableAreaMix,
     kTrackViaAutoContent, kBarNone, 0, 0, 0, autoInstanceRule, storeAutoInstance, nullptr,
     VX_SLOT(AutoInstance, autoInstances)},
    {"key events", VX_ROWS(KeyEvent, keys), kKeyBar, kOrderBar, kTableAreaArrangement, kTrackNone, kBarIsKey, 0, 0,
     0, keyEventRule, storeKeyEvent, nullptr, VX_SLOT(KeyEvent, keys)},
    {"patch nodes", VX_ROWS(PatchNode, patchNodes), kKeyId, kOrderOwnerThenId, kTableAreaMix, kTrackInField,
     kBarNone, 0, 0, 0, patchNodeRule, storePatchNode, nullptr, VX_SLOT(PatchNode, patchNodes)},
    {"patch wires", VX_ROWS(PatchWire, patchWires), kKeyId, kOrderOwnerThenId, kTableAreaMix, kTrackInField,
     kBarNone, 0, 0, 0, patchWireRule, storePatchWire, nullptr, VX_SLOT(PatchWire, patchWires)},
    {"buses", VX_ROWS(Bus, buses), kKeyId, kOrderAdded, kTableAreaMix, kTrackNone, kBarNone, 0, 0, 0, busRule,
     nullptr, nullptr, VX_SLOT(Bus, buses)},
    {"sends", VX_ROWS(Send, sends), kKeyId, kOrderAdded, kTableAreaMix, kTrackInField, kBarNone, 0, 0, 0, sendRule,
     nullptr, nullptr, VX_SLOT(Send, sends)},
    {"score styles", VX_ROWS(ScoreStyle, scoreStyles), kKeyFirstField, kOrderAdded, kTableAreaScore, kTrackNone,
     kBarNone, 0, 0, 0, scoreStyleRule, nullptr, nullptr, VX_SLOT(ScoreStyle, scoreStyles)},
    {"presentations", VX_ROWS(Presentation, presentations), kKeyId, kOrderAdded, kTableAreaScore, kTrackNone,
     kBarNone, 0, 0, 0, presentationRule, nullptr, nullptr, VX_SLOT(Presentation, presentations)},
    {"playlists", VX_ROWS(Playlist, playlists), kKeyId, kOrderAdded, kTableAreaPractice, kTrackNone, kBarNone, 0, 0,
     0, playlistRule, storePlaylist, nullptr, VX_SLOT(Playlist, playlists)},
    {"playlist steps", VX_ROWS(PlaylistStep, playlistSteps), kKeyId, kOrderAdded, kTableAreaPractice, kTrackNone,
     kBarNone, 0, 0, 0, playlistStepRule, nullptr, nullptr, VX_SLOT(PlaylistStep, playlistSteps)},
    {"takes", VX_ROWS(Take, takes), kKeyId, kOrderAdded, kTableAreaArrangement, kTrackNone, kBarNone, 0, 0, 0,
     takeRule, nullptr, nullptr, VX_SLOT(Take, takes)},
    {"song info", VX_ROWS(SongInfo, songInfo), kKeyOne, kOrderAdded, kTableAreaScore, kTrackNone, kBarNone, 0, 0, 0,
     songInfoRule, nullptr, nullptr, VX_SLOT(SongInfo, songInfo)},
    {"Smart parts", VX_ROWS(SmartPart, smartParts), kKeyId, kOrderAdded, kTableAreaArrangement, kTrackInField,
     kBarNone, 0, 0, 0, smartPartRule, nullptr, nullptr, VX_SLOT(SmartPart, smartParts)},
    {"rhythm cells", VX_ROWS(RhythmCell, rhythmCells), kKeyId, kOrderAdded, kTableAreaNotes, kTrackViaContent,
     kBarNone, 0, 0, 0, rhythmCellRule, nullptr, nullptr, VX_SLOT(RhythmCell, rhythmCells)},
    {"slurs", VX_ROWS(Slur, slurs), kKeyId, kOrderAdded, kTableAreaNotes, kTrackViaContent, kBarNone, 0,
     kTableImageLast, 0, slurRule, storeSlur, nullptr, VX_SLOT(Slur, slurs)},
    {"clef rows", VX_ROWS(ClefRow, clefRows), kKeyId, kOrderAdded, kTableAreaNotes, kTrackInField, kBarNone, 0, 0,
     0, clefRowRule, nullptr, nullptr, VX_SLOT(ClefRow, clefRows)},
    {"read bars", VX_ROWS(ReadBar, readBars), kKeyId, kOrderAdded, kTableAreaArrangement, kTrackViaContent,
     kBarNone, 0, 0, 0, readBarRule, nullptr, nullptr, VX_SLOT(ReadBar, readBars)},
    {"ignore zones", VX_ROWS(IgnoreZone, ignoreZones), kKeyId, kOrderAdded, kTableAreaArrangement, kTrackNone,
     kBarNone, 0, 0, 0, ignoreZoneRule, nullptr, nullptr, VX_SLOT(IgnoreZone, ignoreZones)},
    {"master", VX_ROWS(MasterRow, masterRows), kKeyOne, kOrderAdded, kTableAreaMix, kTrackNone, kBarNone, 0, 0, 0,
     masterRule, nullptr, nullptr, VX_SLOT(MasterRow, masterRows)},
    {"layers", VX_ROWS(Layer, layers), kKeyId, kOrderAdded, kTableAreaMix, kTrackNone, kBarNone, 0, 0, 0, layerRule,
     nullptr, nullptr, VX_SLOT(Layer, layers)},
};

#undef VX_ROWS
#undef VX_SLOT

// The song image carries these sizes; a change to a row type must show here.
static_assert(sizeof(Track) == 420 && sizeof(ClipContent) == 120 && sizeof(PatchNode) == 340 &&
              sizeof(Presentation) == 524 && sizeof(SongInfo) == 260 && sizeof(Layer) == 236);

}  // namespace vx
