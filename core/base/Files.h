// Files and folders: a thin, null-safe layer over the platform, so the rest of the
// core never calls it directly. Paths are zero-terminated UTF-8; a null path makes
// every operation fail. Nothing here aborts: each call answers a plain flag, a
// null pointer or a count.
#pragma once

#include <cstdio>

#include "core/base/Allocator.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

// The platform's buffered open; null when path or mode is null or the open fails.
FILE* openFile(const char* path, const char* mode);
// Why a file operation failed, as a few words for a person ("no space left",
// "read-only file system"), from its errno; the system's own text for one
// not named here, its first letter made small. Empty for 0.
void fileErrorText(int error, char* out, u32 capacity);
bool removeFile(const char* path);
bool renameFile(const char* from, const char* to);
// Flushes the buffered file, then syncs its descriptor to disk.
bool syncFile(FILE* file);

// Creates a new file only its owner may read or write (0600) and opens it for
// writing. Null when anything already stands at the path, a symbolic link
// included: a link planted there is never followed.
FILE* createFileExclusive(const char* path);
// The permission bits (07777) of what the path names, links followed; false
// when it cannot be examined.
bool fileMode(const char* path, u32* mode);
// Sets the permission bits of an open file.
bool setFileMode(FILE* file, u32 mode);
// The permission bits a file created plainly by this process gets: 0666 less
// the file-mode mask (0644 when the mask cannot be read).
u32 newFileMode();
// True when the path itself is a symbolic link (not followed).
bool isLink(const char* path);
// Syncs the folder that holds `path`, so a rename into it survives a crash.
bool syncFolderOf(const char* path);

// Links are followed: true when the path names a regular file / a folder.
bool fileExists(const char* path);
bool folderExists(const char* path);
// True when the path can be examined; writes the size in bytes and the
// modification time in whole seconds since 1970 to whichever pointer is not null.
bool fileInfo(const char* path, u64* size, i64* mtime);

// The absolute path with links and dot segments resolved. True only when the
// result with its terminator fits into `capacity` bytes; on false `dst` is left
// unchanged.
bool canonicalPath(const char* path, char* dst, u32 capacity);

// Creates the folder and its missing parents (mode 0755 less the file-mode mask).
// True only when a folder stands at the path at the end: a plain file at the path
// or at one of its parents gives false.
bool makeFolders(const char* path);

// The whole file in one block of exactly its size from `alloc` (alignment 16, no
// terminator), its size written to `size`. Null and size 0 for an empty or
// unreadable file, for anything that is not a regular file (a FIFO, a device, a
// folder: never waited on), or when the block can't be had.
void* readFile(const char* path, Allocator* alloc, u64* size);
// At most `limit` + 1 bytes of the regular file at `path` into `out` (emptied
// first), a symbolic link at the path itself never followed: more than `limit`
// bytes in `out` says the file is larger than that, however much larger. An
// empty file gives true and nothing. False when it can't be opened or read, is
// not a regular file, or changed size while it was read.
bool readFileAtMost(const char* path, u64 limit, Array<u8>* out);

// Calls back once per entry except "." and ".."; names beginning with a dot are
// reported. False when the folder can't be opened.
bool listFolder(const char* path, void (*callback)(const char* name, bool isFolder, void* user), void* user);

// Writes a file only its owner may read or write (0600), creating a missing
// parent folder owner-only. No temporary file and no sync.
bool writePrivateFile(const char* path, const void* bytes, u64 length);

// Fills `length` bytes from the system's random device; false when fewer came.
bool secureRandom(void* buffer, u32 length);

}  // namespace vx
