// EntityStore: the notes, chord symbols and automation points of one document.
//
// Each entity is a Handle from the store's HandlePool, a component mask and one
// row per component column; entities are read and written as whole
// EntityRecords. The store only stores: which records are valid and which
// entities belong to which clip are the document's business.
//
// Columns are paged (4096 rows a page) so that growing never moves a row: a
// pointer into a column stays good while more slots are added. A column makes
// a page only when an entity of the page's slots has its component: a song
// whose notes carry few components holds few pages, and a row of a page never
// made reads as zero, as an absent component always does. All memory
// comes from the allocator given to init. One thread at a time (the store
// belongs to one document). Reading, writing or deleting an entity that is not
// alive is fatal; callers check isAlive first wherever a handle comes from
// outside.
#pragma once

#include "core/base/Array.h"
#include "core/base/HandlePool.h"
#include "core/model/EntityRecord.h"

namespace vx {

constexpr u32 kColumnPageRows = 4096;

// The rows of one component for every slot.
struct Column {
    u32 stride;           // bytes per row
    Array<u8*> chunks;    // pages of kColumnPageRows rows, aligned to 16, zeroed when made; null: not made

    // No page yet; pages come from `alloc` (null: defaultAllocator()).
    void init(Allocator* alloc, u32 rowBytes);
    // Frees every page and the page list; safe on a zeroed column.
    void destroy();

    // The row of slot i for writing; missing pages up to its page are made,
    // zeroed. A page that can't be had is fatal.
    u8* at(u32 i);
    // The row of slot i for writing when its page exists, else null.
    u8* existing(u32 i);
    // The row of slot i for reading; all zero (shared, not to be written)
    // when its page was never made.
    const u8* peek(u32 i) const;
};

struct EntityStore {
    HandlePool pool;
    Array<u32> masks;  // per slot; 0 for a slot without a living entity
    Column columns[kComponentCount];
    // While `journaling`, every slot made, revived, written or deleted (and
    // every slot whose rows the document changes in place, see touched) is
    // appended to `written`, repeats included: a copy of a song that journals
    // from the moment it was made knows which slots can differ from the song
    // without comparing the others.
    Array<u32> written;
    bool journaling;
    // Beside the slots, while journaling: bit t once rows of table t were
    // written or named changed in place (Document::rowsChanged).
    u64 tablesWritten;
    // The entities' part of the song's fingerprint (Document::fingerprint),
    // kept from the first time it is asked for: each slot's print (0 without a
    // living entity), their sum, and the slots made, written or deleted since
    // the sum was last brought up to date, each listed once. Nothing is kept
    // before that first time, so a song that is never asked pays nothing.
    mutable Array<u64> prints;
    // The sum of the prints of each run of kPrintRunSlots slots, as far as
    // prints reaches, kept with them: a reader of the prints by runs (the
    // song hash kept in parts) finds a run's sum without adding its slots.
    static constexpr u32 kPrintRunSlots = 64;
    mutable Array<u64> runPrints;
    mutable Array<u8> staleMarks;  // per slot: 1 while listed in staleSlots
    mutable Array<u32> staleSlots;
    mutable u64 printSum;
    mutable bool printing;

    // Nothing is allocated until the first entity; `alloc` null means
    // defaultAllocator().
    void init(Allocator* alloc);
    // Frees the pool, the masks and every column; safe on a zeroed store.
    void destroy();

    bool isAlive(Handle id) const { return pool.isValid(id); }
    // How many entities are living.
    u32 aliveCount() const { return pool.liveCount; }
    // The component mask of a living entity.
    u32 mask(Handle id) const;
    // The whole record of a living entity; absent components are zero.
    void read(Handle id, EntityRecord* record) const;

    // A new living entity with mask 0; no column is touched.
    Handle create();
    // Brings back exactly `id` (see HandlePool::revive) with mask 0.
    void revive(Handle id);
    // Replaces a living entity's whole record: every column gets the slot's row,
    // zero where the record's bit is clear (a page not made stays unmade).
    void write(Handle id, const EntityRecord& record);
    // The entity dies. Its rows keep their bytes until the slot is written again;
    // nothing reads them meanwhile because the mask is 0.
    void destroyEntity(Handle id);

    // Starts the journal empty; stopJournal frees it.
    void startJournal();
    void stopJournal();
    // Notes a slot whose rows were changed in place, not through write.
    void touched(u32 slot) {
        if (journaling) written.push(slot);
        if (printing) markStale(slot);
    }

    // The print of one slot: its handle and record mixed, 0 when no living
    // entity holds it.
    u64 slotPrint(u32 slot) const;
    // The sum of every slot's print, brought up to date: the first call costs
    // every slot, later ones the slots touched since.
    u64 printTotal() const;
    // The same sum from every slot, keeping nothing.
    u64 printTotalAfresh() const;
    // Lists a slot for the next printTotal.
    void markStale(u32 slot);
};

}  // namespace vx
