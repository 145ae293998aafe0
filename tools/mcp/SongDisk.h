// What a song file on disk was when it was read or last written, so that a
// save or a write-back never replaces the work another program saved there
// meanwhile; and whether its owner marked it read-only. Used by file mode and
// host mode alike; everything runs on the main thread.
#pragma once

#include "core/base/Types.h"

namespace kivomcp {

struct DiskIdentity {
    bool taken;   // diskIdentity filled it; a zeroed record was never taken
    bool exists;  // a file was at the path
    vx::u64 size;
    vx::i64 mtimeNs;
    vx::u64 inode;
    vx::u64 device;
};

// The identity of the file at `path` now (exists false when none is there).
DiskIdentity diskIdentity(const char* path);
// Both taken and the same file, unchanged: same presence, size, modification
// time, inode and device.
bool sameDisk(const DiskIdentity& a, const DiskIdentity& b);
// A file is at `path` whose owner took away its write permission (mode 0444,
// say), or that this process may not write: a save would replace it all the
// same through the folder, so it is refused instead, as editors do.
bool markedReadOnly(const char* path);

}  // namespace kivomcp
