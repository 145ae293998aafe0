/*
 * Keeps numbered versions of a song as files in a folder of its own under one root. The file name
 * carries the number and the kind, and an optional label sits beside it in a ".name" file. No
 * index is stored: listing, naming, reading and saving all scan the folder through scanEntry,
 * which collects their answers in a Scan. The root must be set first, because songFolder fails
 * without it and every operation then yields nothing.
 */
#include "core/app/LocalHistory.h"

#include <cstdio>
#include <cstring>

#include "core/app/Preferences.h"
#include "core/base/Files.h"
#include "core/base/Text.h"

namespace vx {

namespace {

constexpr u32 kSongFolderCapacity = 1100;  // at most 1099 bytes of path
constexpr u32 kFilePathCapacity = 1200;    // at most 1199 bytes of path
// The five extra bytes hold ".part", so a path that passed versionPath cannot be cut when the
// suffix is added.
constexpr u32 kPartPathCapacity = kFilePathCapacity + 5;
constexpr u32 kLabelMaxBytes = kLocalVersionLabelCapacity - 1;

// A letter's position is the kind's value. Reordering the letters would change the kind read from
// files already on disk.
const char kKindLetters[] = "ohia";

char gRoot[kSongFolderCapacity] = {0};

bool songFolder(const char* songId, char* out) {
    if (!gRoot[0] || !historySongIdValid(songId)) return false;
    int n = std::snprintf(out, kSongFolderCapacity, "%s/%s", gRoot, songId);
    return n > 0 && u32(n) < kSongFolderCapacity;
}

// Number 1700 of kind 0 with "kivo" gives "1700-o.kivo" in the folder. The kind indexes the
// letters unchecked, so callers must pass 0 to 3. A path that would be cut counts as failure.
bool versionPath(const char* folder, i64 number, u8 kind, const char* extension, char* out) {
    int n = std::snprintf(out, kFilePathCapacity, "%s/%lld-%c.%s", folder, static_cast<long long>(number),
                          kKindLetters[kind], extension);
    return n > 0 && u32(n) < kFilePathCapacity;
}

// Reads "<number>-<kind>.kivo" with nothing after it; numbers that don't fit
// in 64 bits are not versions.
bool parseVersionName(const char* name, i64* number, u8* kind) {
    const char* c = name;
    bool negative = false;
    if (*c == '-') {
        negative = true;
        ++c;
    }
    if (*c < '0' || *c > '9') return false;
    u64 magnitude = 0;
    while (*c >= '0' && *c <= '9') {
        u64 digit = u64(*c - '0');
        // Checked before multiplying, so the sum cannot pass INT64_MAX. After 922337203685477580 a
        // digit 7 still fits, but for 8 the limit drops to 922337203685477579 and the name is
        // refused. The magnitude can then be negated without overflow.
        if (magnitude > (u64(INT64_MAX) - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
        ++c;
    }
    if (*c++ != '-') return false;
    // strchr also finds the closing NUL, so a name ending here must be ruled out first.
    const char* letter = *c ? std::strchr(kKindLetters, *c) : nullptr;
    if (!letter) return false;
    ++c;
    if (std::strcmp(c, ".kivo") != 0) return false;
    *number = negative ? -i64(magnitude) : i64(magnitude);
    *kind = u8(letter - kKindLetters);
    return true;
}

// The label stored beside a version, at most 95 bytes; empty when none.
void readLabel(const char* folder, i64 number, u8 kind, char* label) {
    label[0] = 0;
    char path[kFilePathCapacity];
    if (!versionPath(folder, number, kind, "name", path)) return;
    FILE* file = openFile(path, "rb");
    if (!file) return;
    // Label files are written without a NUL; reading one byte less than the capacity leaves room
    // to add it.
    size_t got = std::fread(label, 1, kLabelMaxBytes, file);
    std::fclose(file);
    label[got] = 0;
}

struct Scan {
    const char* folder;
    // Either fills a listing, or looks for one number, or finds the largest.
    Array<LocalVersion>* list;
    i64 wanted;
    bool found;
    u8 foundKind;
    // Numbers may be negative or zero, so `largest` means something only once this is set.
    bool any;
    i64 largest;
};

void scanEntry(const char* name, bool isFolder, void* user) {
    Scan* scan = static_cast<Scan*>(user);
    if (isFolder) return;
    i64 number = 0;
    u8 kind = 0;
    if (!parseVersionName(name, &number, &kind)) return;
    char path[kFilePathCapacity];
    u64 size = 0;
    // The path is rebuilt from the parsed number, as later reads will do. A file "007-o.kivo"
    // parses as 7 and is looked up as "7-o.kivo"; if fileInfo fails for that path, the entry is
    // skipped.
    if (!versionPath(scan->folder, number, kind, "kivo", path)) return;
    if (!fileInfo(path, &size, nullptr)) return;

    if (!scan->any || number > scan->largest) scan->largest = number;
    scan->any = true;
    if (!scan->found && number == scan->wanted) {
        scan->found = true;
        scan->foundKind = kind;
    }
    if (!scan->list) return;

    LocalVersion version;
    std::memset(&version, 0, sizeof(version));
    version.number = number;
    version.size = size;
    version.kind = kind;
    readLabel(scan->folder, number, kind, version.label);
    version.hasLabel = version.label[0] != 0;
    Array<LocalVersion>& list = *scan->list;
    // Insertion keeps the list sorted with the largest number first, whatever order the folder is
    // listed in. Equal numbers go after those already there: adding 7 to 9, 7, 4 puts it at index
    // 2.
    u32 at = 0;
    while (at < list.count && list[at].number >= number) ++at;
    list.insert(at, version);
}

bool scanFolder(const char* folder, Scan* scan, i64 wanted, Array<LocalVersion>* list) {
    // Zeroing clears `found` and `any`, so a Scan may be reused. It keeps only a pointer to the
    // folder text, which must outlive the scan.
    std::memset(scan, 0, sizeof(*scan));
    scan->folder = folder;
    scan->list = list;
    scan->wanted = wanted;
    return listFolder(folder, scanEntry, scan);
}

// The kind of version `number` of the song, found by listing its folder.
bool findVersion(const char* songId, i64 number, char* folder, u8* kind) {
    if (!songFolder(songId, folder)) return false;
    Scan scan;
    if (!scanFolder(folder, &scan, number, nullptr) || !scan.found) return false;
    *kind = scan.foundKind;
    return true;
}

// The byte count of the label's first 95 bytes, backed off so a character is
// never split.
u32 labelBytes(const char* label) {
    return u32(utf8Cut(label, std::strlen(label), kLabelMaxBytes));
}

}  // namespace

bool setHistoryFolder(const char* root) {
    // Cleared before any check, so a root that is too long leaves history switched off instead of
    // keeping the former folder. Null or an empty text switches it off and succeeds.
    gRoot[0] = 0;
    if (!root) return true;
    size_t length = std::strlen(root);
    if (length >= kSongFolderCapacity) return false;
    std::memcpy(gRoot, root, length + 1);
    return true;
}

const char* historyFolder() { return gRoot; }

bool historySongIdValid(const char* songId) {
    if (!songId) return false;
    u32 length = 0;
    for (const char* c = songId; *c; ++c, ++length) {
        // Reached with a 37th character, so 1 to 36 are accepted. The identifier becomes a folder
        // name; allowing only hex digits and hyphens keeps slashes and dots out of the path.
        if (length == 36) return false;
        char ch = *c;
        bool ok = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F') || ch == '-';
        if (!ok) return false;
    }
    return length >= 1;
}

bool historySave(const char* songId, LocalVersionKind kind, const char* label, const void* bytes, u64 size,
                 i64 time, i64* number) {
    bool labelled = label && label[0];
    if (u8(kind) > kLocalVersionAssistant || size == 0 || !bytes) return false;
    // With the preference off, only versions that carry a label are kept.
    if (!preferences().keepLocalVersions && !labelled) return false;

    char folder[kSongFolderCapacity];
    if (!songFolder(songId, folder)) return false;
    if (!makeFolders(folder)) return false;

    Scan scan;
    scanFolder(folder, &scan, 0, nullptr);
    i64 chosen = time;
    if (scan.any) {
        // No number can follow the largest one; writing anyway would replace it.
        if (scan.largest == INT64_MAX) return false;
        // Takes the later of the given time and one past the largest number, whatever its kind.
        // With 900 stored, a time of 400 gives 901 and a time of 1000 stays 1000, so a clock set
        // back cannot reorder versions.
        if (scan.largest + 1 > chosen) chosen = scan.largest + 1;
    }

    char path[kFilePathCapacity];
    if (!versionPath(folder, chosen, kind, "kivo", path)) return false;
    char partPath[kPartPathCapacity];
    // The bytes go to a temporary name first. A write broken off midway leaves only a ".kivo.part"
    // file, which parseVersionName refuses, so it never shows as a version.
    std::snprintf(partPath, sizeof(partPath), "%s.part", path);

    FILE* file = openFile(partPath, "wb");
    if (!file) return false;
    if (std::fwrite(bytes, 1, size, file) != size) {
        std::fclose(file);
        removeFile(partPath);
        return false;
    }
    // Synced and closed before the rename, so the final name is not given to data whose write
    // failed. Closing can still report an error from buffered bytes.
    bool synced = syncFile(file);
    bool closed = std::fclose(file) == 0;
    if (!synced || !closed) {
        removeFile(partPath);
        return false;
    }
    if (!renameFile(partPath, path)) {
        removeFile(partPath);
        return false;
    }

    // Must follow the rename, because historyName finds the version by scanning the folder. A
    // label that fails to write does not undo the save.
    if (labelled) historyName(songId, chosen, label);
    if (number) *number = chosen;
    return true;
}

void historyList(const char* songId, Array<LocalVersion>& versions) {
    // Cleared first, so an invalid song or an unset root gives an empty list, not the former
    // contents.
    versions.clear();
    char folder[kSongFolderCapacity];
    if (!songFolder(songId, folder)) return;
    Scan scan;
    scanFolder(folder, &scan, 0, &versions);
}

bool historyName(const char* songId, i64 number, const char* label) {
    char folder[kSongFolderCapacity];
    u8 kind = 0;
    if (!findVersion(songId, number, folder, &kind)) return false;
    char path[kFilePathCapacity];
    if (!versionPath(folder, number, kind, "name", path)) return false;

    // An empty label removes the label file; having none already counts as success.
    if (!label || !label[0]) return fileExists(path) ? removeFile(path) : true;

    u32 length = labelBytes(label);
    FILE* file = openFile(path, "wb");
    if (!file) return false;
    bool written = std::fwrite(label, 1, length, file) == length;
    bool closed = std::fclose(file) == 0;
    return written && closed;
}

void* historyRead(const char* songId, i64 number, Allocator* alloc, u64* size) {
    // Set to zero before anything can fail, so a caller never sees a stale size beside a null
    // result.
    if (size) *size = 0;
    char folder[kSongFolderCapacity];
    u8 kind = 0;
    if (!findVersion(songId, number, folder, &kind)) return nullptr;
    char path[kFilePathCapacity];
    if (!versionPath(folder, number, kind, "kivo", path)) return nullptr;
    u64 got = 0;
    void* bytes = readFile(path, orDefault(alloc), &got);
    if (size) *size = got;
    return bytes;
}

}  // namespace vx
