// ZIP archives: reading an archive held in memory, writing a whole archive into
// memory, and updating an archive file on disk by keeping some of its entries
// byte for byte and appending new ones.
//
// Memory: every block of bytes this layer hands out (archiveWrite, extract,
// extractAt, archiveAlloc) is "archive bytes": a block of the given Allocator,
// aligned to 16, whose first 8 bytes hold the block's whole size; the caller sees
// the address 16 bytes in and gives it back with archiveFree. A null Allocator
// means defaultAllocator().
//
// Failure: nothing here prints; calls answer false or null. Outside bytes never
// crash the reader: every offset and size is checked against the buffer, and
// entries that are encrypted, need ZIP64 or use methods other than stored (0) and
// deflated (8) are refused. There is no ZIP64 anywhere: sizes, offsets and the
// entry count stay below their 32- and 16-bit limits.
//
// Threads: none of its own; each call works on its own buffers and files.
#pragma once

#include "core/base/Allocator.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

// One entry to write. The caller owns the name (a NUL-terminated UTF-8 path inside
// the archive) and the data.
struct ArchiveInput {
    const char* name;
    const void* data;
    u64 size;
};

// What archiveUpdateFile did to the file.
struct ArchiveFileStats {
    u64 fileSize;   // size of the archive file after the update
    u64 deadBytes;  // bytes no listed entry uses; set by an in-place update only
    u8 rewritten;   // 1 when the file was rewritten through "<path>.saving"
    // After a failure, why: the errno of the first file operation that
    // failed, EEXIST when something that cannot be removed stands at
    // "<path>.saving", and 0 when no file operation failed (an archive past
    // the format's sizes, or memory).
    int error;
};

// A block for n bytes (at least 1) in the archive-bytes form, for callers that
// hand bytes to code freeing them with archiveFree; null when memory is short.
void* archiveAlloc(Allocator* alloc, u64 n);
// Frees archive bytes; null is ignored. The size comes from the block's header.
void archiveFree(Allocator* alloc, void* bytes);
// The bytes a block of archive bytes holds room for (what archiveAlloc was
// asked for, or 1); 0 for null.
u64 archiveCapacity(const void* bytes);

// Builds a whole archive in memory. Names of 5 or more bytes ending in ".png" or
// ".wav" (case-sensitive) are stored; every other entry is deflated, or stored
// when deflate cannot make it smaller. Entries are stamped with `fixedTime`
// (seconds since 1970, local time in the archive) or, when it is below 0, with the
// current time. Both outputs are cleared first and set on success.
bool archiveWrite(const ArchiveInput* entries, u32 count, Allocator* alloc, void** outBytes, u64* outSize,
                  i64 fixedTime);

struct ArchiveReaderState;

// Reads an archive held in memory, in place: the bytes must outlive the reader.
// An archive whose directory records overlap one another in the data (the same
// bytes listed twice) does not open.
// Extracted bytes outlive the reader and are freed by the caller. A reader starts
// zeroed (`ArchiveReader reader = {};`) and may be opened again after close().
struct ArchiveReader {
    Allocator* alloc;
    ArchiveReaderState* state;  // null while not open

    // Finds the end record scanning backwards from the end, so archives followed
    // by unrelated bytes open too. False leaves the reader closed.
    bool open(const void* bytes, u64 size, Allocator* allocator);
    // Releases the reader; safe when not open and on a zeroed reader.
    void close();

    // Number of entries, folders included; 0 when not open.
    u32 count() const;
    // Caps what deflated entries may inflate to from now on, all extractions
    // together; an entry that would go past what is left is refused (null). An
    // entry's size is taken off before it is inflated, so a broken stream still
    // spends it. Unlimited after open; ignored when not open.
    // Stored entries do not count: their records may not share bytes, so
    // together they never exceed the archive.
    void limitInflate(u64 bytes);
    // The i-th entry's name; false for folder entries (names ending in "/"), when
    // not open, or when the name and its NUL do not fit into `capacity`.
    bool entryName(u32 i, char* out, u32 capacity) const;
    // The i-th entry's data, inflated and checked against its CRC-32, as archive
    // bytes; null and size 0 on failure.
    void* extractAt(u32 index, u64* size);
    // The same for the first entry whose name (path included) equals `name`
    // ignoring ASCII case; null when there is none.
    void* extract(const char* name, u64* size);
    // The i-th entry's data appended to `out`, which grows once to hold it, so
    // a caller that keeps the bytes in an array holds them once. The same
    // checks and inflate limit as extractAt; false leaves `out`'s count as it
    // was.
    bool extractInto(u32 index, Array<u8>* out);
    // The index of the first entry whose name equals `name` ignoring ASCII case,
    // folder entries left out; -1 when there is none or the reader is not open.
    i32 find(const char* name) const;
};

// True when `bytes` begin with the local header of an entry named exactly
// `firstName` and yet hold no archive that opens: an archive whose end was cut
// off, rather than bytes of some other kind.
bool archiveCutShort(const void* bytes, u64 size, const char* firstName, Allocator* alloc);

// True when the archive file at `path` has an entry named exactly `name` that is
// stored (method 0, compressed size equal to uncompressed size).
bool archiveFileHasStored(const char* path, const char* name, Allocator* alloc);

// Makes the file at `path` an archive of the entries named in `keep` (taken from
// the existing file unchanged) followed by `added`. Every kept name must exist
// exactly once; a missing file or one without a readable directory allows no kept
// names. Appends in place while the dead space stays small, otherwise rewrites
// through "<path>.saving" and a rename. The rewrite keeps the file's identity:
// the temporary file is created afresh (mode 0600, any stale file or link at its
// name removed, never followed), takes the old file's mode before the rename,
// and a symbolic link at `path` is saved through to its target; the folder is
// synced after the rename. A non-zero `storedFlags[i]` stores added
// entry i; storedFlags may be null. On failure the file is exactly as before.
// `stats` may be null.
bool archiveUpdateFile(const char* path, const char* const* keep, u32 keepCount, const ArchiveInput* added,
                       const u8* storedFlags, u32 addedCount, Allocator* alloc, ArchiveFileStats* stats);

// Removes "<path>.saving" (through a symbolic link at `path`, as a save
// writes it) when it is a regular file no live save holds: a save killed
// midway leaves one the size of the song. A save holds a lock on its
// temporary file while writing it, so one in progress is left alone. True
// when one was removed.
bool archiveRemoveStaleTemporary(const char* path);

// Appends the low 16 bits of `value`, little-endian.
void put16(Array<u8>* out, u32 value);

}  // namespace vx
