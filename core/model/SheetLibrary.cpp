/*
 * Builds and edits a library of sheets in which each sheet, page and byte block is its own
 * allocation. The add functions check their input first, fill a sheet while it is still outside
 * the list, and push it only once it is complete, so a failed copy is undone by freeing that one
 * sheet. Lookups are linear scans by id, and 0 stands for failure in returned ids. Successful
 * edits raise `changes`, which callers can compare to notice them.
 */
#include "core/model/SheetLibrary.h"

#include <cstring>

#include "core/model/Library.h"
#include "core/read/ImageInfo.h"

namespace vx {
namespace {

constexpr u64 kBytesAlign = 16;

u8* copyOf(Allocator* alloc, const void* bytes, u64 size) {
    u8* copy = static_cast<u8*>(allocBytes(alloc, size, kBytesAlign));
    if (copy) std::memcpy(copy, bytes, size);
    return copy;
}

// newPage also calls this on a half-built page, whose unset pointers and sizes are still zero from
// its memset.
void freePage(Allocator* alloc, SheetPage* page) {
    freeBytes(alloc, page->image, page->imageBytes);
    freeBytes(alloc, page->preview, page->previewBytes);
    freeBytes(alloc, page->cleaned, page->cleanedBytes);
    page->staves.release();
    freeItems(alloc, page, 1);
}

// The sheet goes last because its arrays hold the pointers freed before it. The library's list is
// not touched, so a caller must drop the pointer itself, as clear and destroy do.
void freeSheet(Allocator* alloc, Sheet* sheet) {
    freeBytes(alloc, sheet->data, sheet->dataBytes);
    for (SheetPage* page : sheet->images) freePage(alloc, page);
    sheet->images.release();
    sheet->bars.release();
    sheet->notes.release();
    for (SheetReading* reading : sheet->readings) destroySheetReading(reading);
    sheet->readings.release();
    freeItems(alloc, sheet, 1);
}

Sheet* newSheet(SheetLibrary& library, u32 id, u8 kind) {
    Sheet* sheet = allocItems<Sheet>(library.alloc, 1);
    if (!sheet) return nullptr;
    std::memset(sheet, 0, sizeof *sheet);
    sheet->id = takeLibraryId(&library.nextId, id);
    // Nothing but the struct itself is allocated at this point, so it is freed directly instead of
    // through freeSheet.
    if (sheet->id == 0) {
        freeItems(library.alloc, sheet, 1);
        return nullptr;
    }
    sheet->kind = kind;
    sheet->images.init(library.alloc);
    sheet->bars.init(library.alloc);
    sheet->notes.init(library.alloc);
    sheet->readings.init(library.alloc);
    return sheet;
}

// With a preview, only the preview has to be readable and the image may be in any format; without
// one, the image itself must be. The preview's size limit applies even when its pointer is null.
bool pageInputFits(const SheetPageInput& input) {
    if (!input.image || input.imageBytes == 0 || input.imageBytes > kSheetMaxBytes) return false;
    if (input.previewBytes > kSheetMaxBytes) return false;
    bool hasPreview = input.preview && input.previewBytes > 0;
    return hasPreview ? imageInfo(input.preview, input.previewBytes, nullptr, nullptr)
                      : imageInfo(input.image, input.imageBytes, nullptr, nullptr);
}

SheetPage* newPage(Allocator* alloc, const SheetPageInput& input) {
    SheetPage* page = allocItems<SheetPage>(alloc, 1);
    if (!page) return nullptr;
    std::memset(page, 0, sizeof *page);
    page->staves.init(alloc);
    keepName(page->name, input.name);
    page->image = copyOf(alloc, input.image, input.imageBytes);
    if (!page->image) {
        freePage(alloc, page);
        return nullptr;
    }
    // Set only after the copy succeeded, so pointer and size always agree when freePage runs.
    page->imageBytes = input.imageBytes;
    // A preview is only worth keeping for an image that readers cannot show.
    if (input.preview && input.previewBytes > 0 && imageFormat(input.image, input.imageBytes) == kImageUnknown) {
        page->preview = copyOf(alloc, input.preview, input.previewBytes);
        if (!page->preview) {
            freePage(alloc, page);
            return nullptr;
        }
        page->previewBytes = input.previewBytes;
    }
    // The size is taken from whichever picture was kept for showing: a preview passed along with a
    // PNG was not copied above, so the PNG's own size is used.
    if (page->preview) {
        imageInfo(page->preview, page->previewBytes, &page->width, &page->height);
    } else {
        imageInfo(page->image, page->imageBytes, &page->width, &page->height);
    }
    return page;
}

}  // namespace

void keepName(char out[64], const char* text) { copyTextCut(out, 64, text); }

SheetReading* Sheet::freshReading(u32 page, Allocator* allocator) {
    // `i` stays put after a removal, so the reading that moves into the freed slot is tested too.
    for (u32 i = 0; i < readings.count;) {
        if (readings[i]->page == page) {
            destroySheetReading(readings[i]);
            readings.removeAt(i);
        } else {
            ++i;
        }
    }
    SheetReading* reading = createSheetReading(page, allocator);
    if (!reading) return nullptr;
    // Keeps the readings sorted by page. With pages 0, 2, 5 and a new page 3, `at` ends at 2,
    // between 2 and 5.
    u32 at = 0;
    for (u32 i = 0; i < readings.count; ++i) {
        if (readings[i]->page <= page) at = i + 1;
    }
    readings.insert(at, reading);
    return reading;
}

void SheetLibrary::init(Allocator* allocator) {
    alloc = orDefault(allocator);
    sheets.init(alloc);
    // Ids start at 1 because 0 means "no id given" to the add functions and failure in their
    // result.
    nextId = 1;
    changes = 0;
}

// Counts as a change even when the library was already empty, and leaves nextId as it stands.
void SheetLibrary::clear() {
    for (Sheet* sheet : sheets) freeSheet(alloc, sheet);
    sheets.clear();
    ++changes;
}

void SheetLibrary::destroy() {
    for (Sheet* sheet : sheets) freeSheet(alloc, sheet);
    sheets.release();
}

Sheet* SheetLibrary::find(u32 id) {
    for (Sheet* sheet : sheets) {
        if (sheet->id == id) return sheet;
    }
    return nullptr;
}

// The cast is sound because the other overload only reads.
const Sheet* SheetLibrary::find(u32 id) const { return const_cast<SheetLibrary*>(this)->find(id); }

u32 SheetLibrary::add(const char* name, const void* data, u64 size, u32 pages, u8 kind, u32 id) {
    if (size > kSheetMaxBytes) return 0;
    bool hasData = data && size > 0;
    if (kind != kSheetImages && !hasData) return 0;
    // An id of 0 skips this test and leaves the choice to takeLibraryId.
    if (id && find(id)) return 0;
    Sheet* sheet = newSheet(*this, id, kind);
    if (!sheet) return 0;
    if (hasData) {
        sheet->data = copyOf(alloc, data, size);
        if (!sheet->data) {
            freeSheet(alloc, sheet);
            return 0;
        }
        sheet->dataBytes = size;
    }
    keepName(sheet->name, name);
    sheet->pages = pages;
    sheets.push(sheet);
    ++changes;
    return sheet->id;
}

u32 SheetLibrary::addImages(const char* name, const SheetPageInput* pages, u32 count, u32 id) {
    if (count == 0 || count > kSheetMaxPages || !pages) return 0;
    if (id && find(id)) return 0;
    // Every page is tested before anything is allocated, so one bad page rejects the whole set at
    // no cost.
    for (u32 i = 0; i < count; ++i) {
        if (!pageInputFits(pages[i])) return 0;
    }
    Sheet* sheet = newSheet(*this, id, kSheetImages);
    if (!sheet) return 0;
    // Checked after the cut: a name it leaves empty would save as "" and read
    // back as the first page's name.
    keepName(sheet->name, name);
    if (!sheet->name[0]) keepName(sheet->name, pages[0].name);
    sheet->pages = count;
    sheet->images.reserve(count);
    for (u32 i = 0; i < count; ++i) {
        SheetPage* page = newPage(alloc, pages[i]);
        if (!page) {
            // Frees the earlier pages as well, since they already hang on the sheet: if the third
            // page fails, the first two go with it. newPage has cleaned up the failed one.
            freeSheet(alloc, sheet);
            return 0;
        }
        sheet->images.push(page);
    }
    sheets.push(sheet);
    ++changes;
    return sheet->id;
}

bool SheetLibrary::setCleaned(u32 sheetId, u32 page, const void* png, u64 size, u32 width, u32 height,
                              f32 spacing) {
    Sheet* sheet = find(sheetId);
    if (!sheet || page >= sheet->images.count) return false;
    if (!png || size == 0 || size > kSheetMaxBytes) return false;
    // The new copy is made before the old bytes are freed, so running out of memory leaves the
    // previous cleaned page intact, and `png` may even point into it.
    u8* copy = copyOf(alloc, png, size);
    if (!copy) return false;
    SheetPage* target = sheet->images[page];
    freeBytes(alloc, target->cleaned, target->cleanedBytes);
    target->cleaned = copy;
    target->cleanedBytes = size;
    target->cleanedVersion = kSheetCleanedVersion;
    target->cleanedWidth = width;
    target->cleanedHeight = height;
    target->cleanedSpacing = spacing;
    ++changes;
    return true;
}

bool SheetLibrary::checked(u32 bar, i64 from, i64 to) {
    bool changed = false;
    for (Sheet* sheet : sheets) {
        for (SheetBar& read : sheet->bars) {
            if (read.number != bar) continue;
            // A flagged bar counts as unchecked even at confidence 1, so clearing its flag alone
            // is a change.
            if (read.flag || read.values[4] < 1) {
                read.flag = 0;
                read.values[4] = 1;
                changed = true;
            }
        }
        for (SheetNote& read : sheet->notes) {
            // The range is half open: with from 0 and to 960, a note at tick 960 is left for the
            // next range.
            if (read.tick >= from && read.tick < to && read.values[4] < 1) {
                read.values[4] = 1;
                changed = true;
            }
        }
    }
    if (changed) ++changes;
    return changed;
}

bool SheetLibrary::applyMark(const CheckMark& mark, bool after) {
    Sheet* sheet = find(mark.sheet);
    if (!sheet) return false;
    // Slot 0 of the mark's pairs holds the state before the edit, slot 1 the state after it.
    u32 side = after ? 1 : 0;
    bool found = false;
    if (mark.kind == 1) {
        for (SheetNote& read : sheet->notes) {
            if (read.id == mark.number && read.tick == mark.tick && read.byte == mark.byte &&
                read.index == mark.index) {
                read.values[4] = mark.confidence[side];
                found = true;
                break;
            }
        }
    } else if (mark.kind == 0) {
        for (SheetBar& read : sheet->bars) {
            // Positions are compared exactly, so a mark must carry the bar's values unaltered; a
            // rounded copy would match nothing. Only the first match is updated.
            if (read.number == mark.number && read.index == mark.index && read.values[0] == mark.position[0] &&
                read.values[1] == mark.position[1]) {
                read.flag = mark.flag[side];
                read.values[4] = mark.confidence[side];
                found = true;
                break;
            }
        }
    }
    // A match raises the counter even if the item already had that state. A mark of another kind
    // matches nothing and returns false.
    if (found) ++changes;
    return found;
}

}  // namespace vx
