// Sheet music attached to a song, with what was read from it.
//
// A sheet is either one document held as bytes (kind 0, such as a PDF) or a
// set of page images (kind 1). Reading the music fills a sheet with readings
// (one a page, the recogniser's symbols) and with read bars and read notes,
// whose confidence says whether a person has checked them; edits check them
// (`checked`) and undo puts them back (`applyMark`).
//
// The library owns every sheet, page, reading and item on the allocator given
// to init. One document's, one thread at a time. Sheets are never removed one
// by one; every change raises the change counter.
#pragma once

#include "core/base/Array.h"
#include "core/read/SheetReading.h"

namespace vx {

enum : u8 { kSheetDocument = 0, kSheetImages = 1 };

// The cleaned-page version the song file stores.
inline constexpr u32 kSheetCleanedVersion = 11;
inline constexpr u32 kSheetMaxPages = 65535;
inline constexpr u64 kSheetMaxBytes = 2147483647;

// One bar read from the music. values[0] and values[1] are its position on the
// page, values[4] its confidence (1: checked).
struct SheetBar {
    u32 number;
    u16 index;
    u8 flag;  // 1: needs a look
    u8 byte;
    f32 values[5];
};

// One note read from the music; values[4] is its confidence (1: checked).
struct SheetNote {
    u32 id;
    u8 byte;
    u8 reserved;
    u16 index;
    i64 tick;
    f32 values[5];
    u32 reservedTail;
};

// One staff found on a cleaned page.
struct SheetStaff {
    u8 kind;
    u8 lines;  // at most 8
    u16 value;
    f32 box[4];  // left, top, right, bottom
    f32 values[32];
    f32 spacing;  // between lines
    f32 extra;
    f32 lineY[8];
};

struct SheetPage {
    char name[64];
    u32 width;  // pixels of the image imageInfo reads
    u32 height;
    u8* image;  // alignment 16
    u64 imageBytes;
    u8* preview;  // readable preview of an image no reader shows; may be null
    u64 previewBytes;
    // The cleaned page the song file keeps (version kSheetCleanedVersion).
    u8* cleaned;
    u64 cleanedBytes;
    u32 cleanedVersion;
    u32 cleanedWidth;
    u32 cleanedHeight;
    f32 cleanedSpacing;
    Array<SheetStaff> staves;
    u8 unreadable;
    u8 reserved[7];
};

struct Sheet {
    u32 id;
    u8 kind;  // kSheetDocument or kSheetImages
    u8 reserved[3];
    char name[64];
    u32 pages;  // page count
    u32 reservedCount;
    u8* data;  // the document's bytes (kind 0); alignment 16
    u64 dataBytes;
    Array<SheetPage*> images;  // kind 1, in page order
    Array<SheetBar> bars;
    Array<SheetNote> notes;
    Array<SheetReading*> readings;  // sorted by page

    // Drops every reading of `page` and gives a new empty one, placed after the
    // last reading whose page is not above it; null when memory fails (the old
    // readings of the page are dropped either way).
    SheetReading* freshReading(u32 page, Allocator* allocator);
};

// One page image to add: the image, and a preview to show in its place when the
// image is neither PNG nor JPEG.
struct SheetPageInput {
    const char* name;
    const void* image;
    u64 imageBytes;
    const void* preview;  // may be null
    u64 previewBytes;
};

// One undoable change of a read item's check state.
struct CheckMark {
    u32 sheet;
    u8 kind;  // 0 read bar, 1 read note
    u8 byte;
    u16 index;
    u32 number;  // the bar's number or the note's id
    u32 reserved;
    i64 tick;          // notes
    f32 position[2];   // bars
    u8 flag[2];        // before, after
    u8 reservedFlags[2];
    f32 confidence[2]; // before, after
};

struct SheetLibrary {
    Allocator* alloc;
    Array<Sheet*> sheets;
    u32 nextId;
    u32 changes;  // +1 on every change

    // An empty library on `allocator` (null: defaultAllocator()).
    void init(Allocator* allocator);
    // Frees every sheet with its pages, readings and marks; a change.
    void clear();
    // Frees everything; safe on a zeroed library.
    void destroy();

    Sheet* find(u32 id);
    const Sheet* find(u32 id) const;

    // A sheet holding a copy of `data` (`size` bytes). 0 for more than
    // 2,147,483,647 bytes, a sheet other than kind 1 without data, a taken id
    // or no memory.
    u32 add(const char* name, const void* data, u64 size, u32 pages, u8 kind, u32 id);
    // A kind-1 sheet of 1 to 65,535 page images. Every page needs an image
    // (and its preview, when given) whose size imageInfo can read; otherwise
    // nothing is added and the result is 0.
    u32 addImages(const char* name, const SheetPageInput* pages, u32 count, u32 id);
    // Gives page `page` (from 0) of a kind-1 sheet its cleaned PNG. False for a
    // missing sheet or page, no bytes, more than 2,147,483,647 bytes or no
    // memory.
    bool setCleaned(u32 sheetId, u32 page, const void* png, u64 size, u32 width, u32 height, f32 spacing);

    // Checks, in every sheet, the read bars numbered `bar` and the read notes
    // with a tick in [from, to); true (a change) when any was unchecked.
    bool checked(u32 bar, i64 from, i64 to);
    // Puts one read item into its before or after state; false when no item
    // matches.
    bool applyMark(const CheckMark& mark, bool after);
};

// Copies the longest prefix of at most 63 bytes that does not end inside a
// UTF-8 character; empty for null.
void keepName(char out[64], const char* text);

}  // namespace vx
