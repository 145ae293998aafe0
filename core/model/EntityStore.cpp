/*
 * Keeps entities as a mask per slot and one paged column per component, and copies whole records
 * in and out by component offset. Each change goes through touched, which feeds the journal and
 * the list of stale prints while those are on. The fingerprint is a sum of one print per slot, so
 * a later printTotal replaces only the stale slots' shares. init comes before any other use, and
 * destroy gives back all memory.
 */
#include "core/model/EntityStore.h"

#include <cstring>

#include "core/model/ContentPrint.h"

namespace vx {
namespace {

constexpr u64 kPageAlign = 16;

u64 pageBytes(const Column& column) { return u64(column.stride) * kColumnPageRows; }

// peek hands out the same zero row for every column, so it must be as wide as the widest
// component.
constexpr u32 maxComponentBytes() {
    u32 most = 0;
    for (u32 size : kComponentSizes) most = size > most ? size : most;
    return most;
}

// What a row of a page that was never made reads as.
alignas(16) const u8 kZeroRow[maxComponentBytes()] = {};

// Makes per-slot items up to `index`, zero.
template <typename T>
void coverSlot(Array<T>* perSlot, u32 index) {
    // With 3 items and index 5 this adds 3, so that item 5 exists; items already there keep their
    // values.
    if (perSlot->count <= index) perSlot->pushZeroed(index + 1 - perSlot->count);
}

}  // namespace

void Column::init(Allocator* alloc, u32 rowBytes) {
    stride = rowBytes;
    chunks.init(alloc);
}

void Column::destroy() {
    // The size is worked out again from the stride, so the stride must not change while pages
    // exist.
    for (u8* page : chunks)
        if (page) freeBytes(chunks.alloc, page, pageBytes(*this));
    chunks.release();
}

u8* Column::at(u32 i) {
    u32 chunk = i / kColumnPageRows;
    if (chunk >= chunks.count || !chunks[chunk]) {
        void* page = allocBytes(chunks.alloc, pageBytes(*this), kPageAlign);
        bool memory = page != nullptr;
        VX_ASSERT(memory);
        std::memset(page, 0, pageBytes(*this));
        // Pages skipped on the way stay null. Slot 9000 lies in page 2, row 808, and pages 0 and 1
        // are not made for it.
        if (chunks.count <= chunk) chunks.pushZeroed(chunk + 1 - chunks.count);
        chunks[chunk] = static_cast<u8*>(page);
    }
    return chunks[chunk] + u64(i % kColumnPageRows) * stride;
}

u8* Column::existing(u32 i) {
    u32 chunk = i / kColumnPageRows;
    if (chunk >= chunks.count || !chunks[chunk]) return nullptr;
    return chunks[chunk] + u64(i % kColumnPageRows) * stride;
}

const u8* Column::peek(u32 i) const {
    u32 chunk = i / kColumnPageRows;
    if (chunk >= chunks.count || !chunks[chunk]) return kZeroRow;
    return chunks[chunk] + u64(i % kColumnPageRows) * stride;
}

void EntityStore::init(Allocator* alloc) {
    pool.init(alloc);
    masks.init(alloc);
    for (u32 k = 0; k < kComponentCount; ++k) columns[k].init(alloc, kComponentSizes[k]);
    written.init(alloc);
    journaling = false;
    tablesWritten = 0;
    prints.init(alloc);
    staleMarks.init(alloc);
    staleSlots.init(alloc);
    runPrints.init(alloc);
    printSum = 0;
    printing = false;
}

void EntityStore::destroy() {
    pool.destroy();
    masks.release();
    for (Column& column : columns) column.destroy();
    written.release();
    journaling = false;
    prints.release();
    staleMarks.release();
    staleSlots.release();
    runPrints.release();
    printSum = 0;
    printing = false;
}

void EntityStore::startJournal() {
    written.clear();
    journaling = true;
    tablesWritten = 0;
}

void EntityStore::stopJournal() {
    written.release();
    journaling = false;
    tablesWritten = 0;
}

u32 EntityStore::mask(Handle id) const {
    VX_ASSERT(isAlive(id));
    return masks[id.index];
}

void EntityStore::read(Handle id, EntityRecord* record) const {
    VX_ASSERT(isAlive(id));
    *record = emptyRecord();
    // Only components in the mask are copied; the rest keep the zeros of the empty record,
    // whatever their rows hold.
    u32 present = masks[id.index];
    record->mask = present;
    u8* bytes = reinterpret_cast<u8*>(record);
    for (u32 k = 0; k < kComponentCount; ++k) {
        if (!(present & (1u << k))) continue;
        std::memcpy(bytes + kComponentOffsets[k], columns[k].peek(id.index), kComponentSizes[k]);
    }
}

Handle EntityStore::create() {
    Handle id = pool.alloc();
    coverSlot(&masks, id.index);
    // The slot may be a used one, and its rows may still hold old bytes; mask 0 keeps them from
    // being read.
    masks[id.index] = 0;
    touched(id.index);
    return id;
}

void EntityStore::revive(Handle id) {
    pool.revive(id);
    coverSlot(&masks, id.index);
    masks[id.index] = 0;
    touched(id.index);
}

void EntityStore::write(Handle id, const EntityRecord& record) {
    VX_ASSERT(isAlive(id));
    touched(id.index);
    masks[id.index] = record.mask;
    const u8* bytes = reinterpret_cast<const u8*>(&record);
    for (u32 k = 0; k < kComponentCount; ++k) {
        // A set bit makes the page when needed. A clear bit zeroes what an earlier record left in
        // the row, but makes no page just to hold zeros.
        if (record.mask & (1u << k)) {
            std::memcpy(columns[k].at(id.index), bytes + kComponentOffsets[k], kComponentSizes[k]);
        } else if (u8* row = columns[k].existing(id.index)) {
            std::memset(row, 0, kComponentSizes[k]);
        }
    }
}

void EntityStore::destroyEntity(Handle id) {
    VX_ASSERT(isAlive(id));
    touched(id.index);
    masks[id.index] = 0;
    pool.free(id);
}

// --- The entities' part of the fingerprint ----------------------------------------

void EntityStore::markStale(u32 slot) {
    coverSlot(&staleMarks, slot);
    // The mark keeps a slot listed once however often it changes before the next printTotal.
    if (staleMarks.items[slot]) return;
    staleMarks.items[slot] = 1;
    staleSlots.push(slot);
}

u64 EntityStore::slotPrint(u32 slot) const {
    // A dead slot prints 0 and so adds nothing to the sum.
    if (slot >= pool.slotCount() || !pool.alive.items[slot]) return 0;
    u32 present = masks.items[slot];
    // The handle's generation goes in too, so a new entity in a reused slot is told apart from the
    // old one.
    u64 h = printWord(kPrintSeed, handleValue(makeHandle(slot, pool.gen.items[slot])));
    h = printWord(h, present);
    for (u32 k = 0; k < kComponentCount; ++k)
        if (present & (1u << k)) h = printBytes(h, columns[k].peek(slot), kComponentSizes[k]);
    return printFinish(h);
}

u64 EntityStore::printTotalAfresh() const {
    u64 sum = 0;
    for (u32 slot = 0; slot < pool.slotCount(); ++slot) sum += slotPrint(slot);
    return sum;
}

u64 EntityStore::printTotal() const {
    if (!printing) {
        u32 slots = pool.slotCount();
        prints.clear();
        prints.pushZeroed(slots);
        staleMarks.clear();
        staleMarks.pushZeroed(slots);
        staleSlots.clear();
        runPrints.clear();
        // Rounds up, so a last partial run has its own sum: 65 slots make 2 runs.
        runPrints.pushZeroed((slots + kPrintRunSlots - 1) / kPrintRunSlots);
        u64 sum = 0;
        for (u32 slot = 0; slot < slots; ++slot) {
            u64 print = prints.items[slot] = slotPrint(slot);
            sum += print;
            runPrints.items[slot / kPrintRunSlots] += print;
        }
        printSum = sum;
        // Set once the sums are complete; from here on touched lists changed slots.
        printing = true;
        return sum;
    }
    for (u32 slot : staleSlots) {
        // A slot made since the last call has no print yet; it starts at 0, so its whole print
        // counts as the difference.
        coverSlot(&prints, slot);
        coverSlot(&runPrints, slot / kPrintRunSlots);
        u64 now = slotPrint(slot);
        // Unsigned arithmetic wraps, so the sum comes out right even when the new print is smaller
        // than the old.
        printSum += now - prints.items[slot];
        runPrints.items[slot / kPrintRunSlots] += now - prints.items[slot];
        prints.items[slot] = now;
        // Without clearing the mark, later changes to this slot would never be listed again.
        staleMarks.items[slot] = 0;
    }
    staleSlots.clear();
    return printSum;
}

}  // namespace vx
