// Local version history: whole saved copies of a song, one file per version, in
// a folder of the song's own under a root folder.
//
// Layout under the root R: the song folder "R/<song id>", a version
// "<number>-<kind letter>.kivo", its label beside it as "<number>-<kind
// letter>.name" (at most 95 bytes, no terminator). Numbers are seconds since
// 1970 when saved, kept strictly increasing per song. The assistant's
// checkpoints are versions of kind 3; the application saves the others.
//
// Only the embedding application sets the root folder. While it is empty (as in
// kivo-mcp) every operation fails quietly and nothing is written; so does every
// other failure (invalid id, path too long, missing version, a file that can't
// be written, synced, renamed or read). Nothing is kept between calls; one
// writer per song at a time is assumed, since a new number is chosen from a
// listing taken just before the write.
#pragma once

#include "core/base/Allocator.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

// Written in file names as the letters "o", "h", "i" and "a". The meaning of
// the first three is the application's.
enum LocalVersionKind : u8 {
    kLocalVersionKindO = 0,
    kLocalVersionKindH = 1,
    kLocalVersionKindI = 2,
    kLocalVersionAssistant = 3,
};

constexpr u32 kLocalVersionLabelCapacity = 96;  // 95 bytes and a terminator

struct LocalVersion {
    i64 number;
    u64 size;  // of the version's file, in bytes
    u8 kind;   // LocalVersionKind
    u8 hasLabel;
    char label[kLocalVersionLabelCapacity];  // zero-terminated, empty when none
};

// The embedding application's hook. Null or "" switches history off; a root
// too long to hold a song folder is refused (false) and switches it off too.
bool setHistoryFolder(const char* root);
// The root folder, "" when not set.
const char* historyFolder();

// True for 1 to 36 characters, each a digit, a-f, A-F or "-" (the text form of
// the song's Uuid).
bool historySongIdValid(const char* songId);

// Saves `size` bytes as a new version. The number is the larger of `time` and
// one more than the largest number listed for the song; it is stored in
// `number` when given. An unlabelled version is refused while the preferences'
// keepLocalVersions is off. The file is written beside its place as ".part",
// synced and renamed over it; any failure removes the part file. A label that
// can't be written does not undo the save.
bool historySave(const char* songId, LocalVersionKind kind, const char* label, const void* bytes, u64 size,
                 i64 time, i64* number);

// Clears `versions` and fills it newest first (equal numbers in listing order);
// empty when the folder is missing or the id is invalid.
void historyList(const char* songId, Array<LocalVersion>& versions);

// Sets the label of a version (its first 95 bytes, never splitting a
// character); a null or empty label removes it. False for an unknown version
// or a failed write or removal.
bool historyName(const char* songId, i64 number, const char* label);

// The version's bytes in one block from `alloc` (null: the default allocator),
// freed by the caller with that size; null when there is no such version or it
// can't be read.
void* historyRead(const char* songId, i64 number, Allocator* alloc, u64* size);

}  // namespace vx
