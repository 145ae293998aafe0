/*
 * Takes snapshots of a path's file state with stat and compares them, and tells whether a regular
 * file there may be written.
 */
#include "tools/mcp/SongDisk.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kivomcp {

using namespace vx;

DiskIdentity diskIdentity(const char* path) {
    DiskIdentity id{};
    id.taken = true;
    struct stat st;
    // Any stat failure, not just a missing file, gives a taken record with `exists` false and
    // zeros elsewhere.
    if (!path || stat(path, &st) != 0) return id;
    id.exists = true;
    id.size = u64(st.st_size);
    id.mtimeNs = i64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.inode = u64(st.st_ino);
    id.device = u64(st.st_dev);
    return id;
}

bool sameDisk(const DiskIdentity& a, const DiskIdentity& b) {
    return a.taken && b.taken && a.exists == b.exists && a.size == b.size && a.mtimeNs == b.mtimeNs &&
           a.inode == b.inode && a.device == b.device;
}

bool markedReadOnly(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return !(st.st_mode & S_IWUSR) || access(path, W_OK) != 0;
}

}  // namespace kivomcp
