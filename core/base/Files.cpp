#include "core/base/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vx {

namespace {

// Paths this long are refused by makeFolders; nothing the system makes comes near.
constexpr u64 kMaxFolderPathBytes = 2048;
// The folder of a private file is looked for in a copy of this size.
constexpr u64 kPrivatePathBytes = 1024;
// Room for "folder/entry" when listFolder asks whether an entry is a folder.
constexpr u64 kJoinedPathBytes = 2100;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

FILE* openFile(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    return std::fopen(path, mode);
}

void fileErrorText(int error, char* out, u32 capacity) {
    if (!out || capacity == 0) return;
    struct Named {
        int error;
        const char* text;
    };
    static const Named kNamed[] = {
        {ENOSPC, "no space left"},
        {EDQUOT, "no space left in the disk quota"},
        {EFBIG, "file too large"},
        {EROFS, "read-only file system"},
        {EACCES, "permission denied"},
        {EPERM, "permission denied"},
        {ENOENT, "no such folder"},
        {ENOTDIR, "a part of the path is not a folder"},
        {EISDIR, "a folder is at that path"},
        {ENAMETOOLONG, "the name is too long"},
        {EIO, "input/output error"},
    };
    const char* text = "";
    if (error) text = std::strerror(error);
    for (const Named& named : kNamed)
        if (named.error == error) text = named.text;
    std::snprintf(out, capacity, "%s", text);
    if (out[0] >= 'A' && out[0] <= 'Z') out[0] = char(out[0] - 'A' + 'a');
}

bool removeFile(const char* path) {
    if (!path) return false;
    return std::remove(path) == 0;
}

bool renameFile(const char* from, const char* to) {
    if (!from || !to) return false;
    return std::rename(from, to) == 0;
}

bool syncFile(FILE* file) {
    if (!file) return false;
    if (std::fflush(file) != 0) return false;
    return fsync(fileno(file)) == 0;
}

FILE* createFileExclusive(const char* path) {
    if (!path) return nullptr;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file) close(fd);
    return file;
}

bool fileMode(const char* path, u32* mode) {
    struct stat st;
    if (!path || !mode || stat(path, &st) != 0) return false;
    *mode = u32(st.st_mode) & 07777;
    return true;
}

bool setFileMode(FILE* file, u32 mode) {
    if (!file) return false;
    return fchmod(fileno(file), mode_t(mode & 07777)) == 0;
}

u32 newFileMode() {
    // Reading the mask through umask() would change it for a moment under every
    // other thread; the kernel reports it in the process status instead.
    u32 mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, "Umask:", 6) != 0) continue;
            char* end = nullptr;
            unsigned long value = std::strtoul(line + 6, &end, 8);
            if (end != line + 6 && value <= 0777) mask = u32(value);
            break;
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

bool isLink(const char* path) {
    struct stat st;
    if (!path || lstat(path, &st) != 0) return false;
    return S_ISLNK(st.st_mode);
}

bool syncFolderOf(const char* path) {
    if (!path || !*path) return false;
    u64 length = std::strlen(path);
    if (length >= kMaxFolderPathBytes) return false;
    char folder[kMaxFolderPathBytes];
    u64 cut = length;
    while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
    if (cut == 0) {
        folder[0] = '.';
        folder[1] = 0;
    } else {
        std::memcpy(folder, path, cut);
        folder[cut] = 0;
    }
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    return (close(fd) == 0) && ok;
}

bool fileExists(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return false;
    return S_ISREG(st.st_mode);
}

bool folderExists(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return false;
    return S_ISDIR(st.st_mode);
}

bool fileInfo(const char* path, u64* size, i64* mtime) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return false;
    if (size) *size = static_cast<u64>(st.st_size);
    if (mtime) *mtime = static_cast<i64>(st.st_mtime);
    return true;
}

bool canonicalPath(const char* path, char* dst, u32 capacity) {
    if (!path || !*path || !dst || capacity == 0) return false;
    char* resolved = realpath(path, nullptr);
    if (!resolved) return false;
    u64 length = std::strlen(resolved);
    bool fits = length + 1 <= capacity;
    if (fits) std::memcpy(dst, resolved, length + 1);
    std::free(resolved);
    return fits;
}

bool makeFolders(const char* path) {
    if (!path || !*path) return false;
    if (folderExists(path)) return true;
    u64 length = std::strlen(path);
    if (length >= kMaxFolderPathBytes) return false;

    char copy[kMaxFolderPathBytes];
    std::memcpy(copy, path, length + 1);
    while (length > 1 && isSeparator(copy[length - 1])) copy[--length] = 0;

    u64 last = length;
    for (u64 i = 0; i < length; ++i) {
        if (isSeparator(copy[i])) last = i;
    }
    bool driveRoot = last == 2 && copy[1] == ':';
    if (last != length && last > 0 && !driveRoot) {
        char separator = copy[last];
        copy[last] = 0;
        bool parentMade = makeFolders(copy);
        copy[last] = separator;
        if (!parentMade) return false;
    }

    if (mkdir(copy, 0755) == 0) return true;
    // The name may exist already, made by someone else in the meantime (fine) or
    // as a plain file (not a folder, so the caller can't put anything in it).
    return errno == EEXIST && folderExists(copy);
}

void* readFile(const char* path, Allocator* alloc, u64* size) {
    if (size) *size = 0;
    if (!path || !alloc) return nullptr;
    // Opened without waiting, so a FIFO with no writer cannot hold the
    // caller up; only a regular file is read (a device or a folder reports a
    // size that says nothing of what reading it gives).
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        close(fd);
        return nullptr;
    }
    u64 length = static_cast<u64>(st.st_size);
    void* block = allocBytes(alloc, length, 16);
    if (!block) {
        close(fd);
        return nullptr;
    }
    u64 got = 0;
    while (got < length) {
        ssize_t n = read(fd, static_cast<char*>(block) + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<u64>(n);
    }
    close(fd);
    if (got < length) {
        freeBytes(alloc, block, length);
        return nullptr;
    }
    if (size) *size = length;
    return block;
}

bool readFileAtMost(const char* path, u64 limit, Array<u8>* out) {
    out->clear();
    if (!path || limit >= 0xFFFFFFFEull) return false;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        close(fd);
        return false;
    }
    // Room for what the file says it holds, capped one byte past the limit,
    // and one byte more to see whether it grew while being read.
    u64 told = static_cast<u64>(st.st_size);
    u64 want = (told > limit ? limit + 1 : told) + 1;
    if (want > limit + 1) want = limit + 1;
    out->reserve(want);
    u64 got = 0;
    while (got < want) {
        ssize_t n = read(fd, out->items + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        got += static_cast<u64>(n);
    }
    close(fd);
    out->count = u32(got);
    // Fewer bytes than it said, or more while still under the limit: it changed.
    bool changed = got <= limit && got != told;
    if (changed) out->clear();
    return !changed;
}

bool listFolder(const char* path, void (*callback)(const char* name, bool isFolder, void* user), void* user) {
    if (!path) return false;
    DIR* dir = opendir(path);
    if (!dir) return false;
    char joined[kJoinedPathBytes];
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        std::snprintf(joined, sizeof joined, "%s/%s", path, name);
        struct stat st;
        bool isFolder = stat(joined, &st) == 0 && S_ISDIR(st.st_mode);
        if (callback) callback(name, isFolder, user);
    }
    closedir(dir);
    return true;
}

bool writePrivateFile(const char* path, const void* bytes, u64 length) {
    if (!path || (!bytes && length > 0)) return false;

    char folder[kPrivatePathBytes];
    std::snprintf(folder, sizeof folder, "%s", path);
    char* slash = std::strrchr(folder, '/');
    if (slash) {
        *slash = 0;
        if (folder[0] && !folderExists(folder)) {
            // Folders made here hold secrets too, so they are owner-only.
            mode_t previous = umask(077);
            makeFolders(folder);
            umask(previous);
        }
    }

    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // An existing file keeps its old mode through open; narrow it again.
    if (fchmod(fd, 0600) != 0) {
        close(fd);
        return false;
    }
    const char* at = static_cast<const char*>(bytes);
    u64 left = length;
    while (left > 0) {
        ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return false;
        }
        at += n;
        left -= static_cast<u64>(n);
    }
    return close(fd) == 0;
}

bool secureRandom(void* buffer, u32 length) {
    if (!buffer && length > 0) return false;
    FILE* device = std::fopen("/dev/urandom", "rb");
    if (!device) return false;
    u64 got = length > 0 ? std::fread(buffer, 1, length, device) : 0;
    std::fclose(device);
    return got == length;
}

}  // namespace vx
