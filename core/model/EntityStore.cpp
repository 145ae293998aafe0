#include "core/model/EntityStore.h"

#include <cstring>

namespace vx {
namespace {

constexpr u64 kPageAlign = 16;

u64 pageBytes(const Column& column) { return u64(column.stride) * kColumnPageRows; }

constexpr u32 maxComponentBytes() {
    u32 most = 0;
    for (u32 size : kComponentSizes) most = size > most ? size : most;
    return most;
}

// What a row of a page that was never made reads as.
alignas(16) const u8 kZeroRow[maxComponentBytes()] = {};

void coverSlot(Array<u32>* masks, u32 index) {
    if (masks->count <= index) masks->pushZeroed(index + 1 - masks->count);
}

}  // namespace

void Column::init(Allocator* alloc, u32 rowBytes) {
    stride = rowBytes;
    chunks.init(alloc);
}

void Column::destroy() {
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
}

void EntityStore::destroy() {
    pool.destroy();
    masks.release();
    for (Column& column : columns) column.destroy();
    written.release();
    journaling = false;
}

void EntityStore::startJournal() {
    written.clear();
    journaling = true;
}

void EntityStore::stopJournal() {
    written.release();
    journaling = false;
}

u32 EntityStore::mask(Handle id) const {
    VX_ASSERT(isAlive(id));
    return masks[id.index];
}

void EntityStore::read(Handle id, EntityRecord* record) const {
    VX_ASSERT(isAlive(id));
    *record = emptyRecord();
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

}  // namespace vx
