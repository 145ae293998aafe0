// The song file container: the entries of a save in their order, the open with
// its result codes, and the extras that carry entries across open and save.
#include "core/base/TextScan.h"
#include "core/io/song/SongFile.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "core/io/Json.h"
#include "core/io/song/SongJson.h"

namespace vx {
namespace {

constexpr u32 kFormatVersion = 2;
constexpr const char* kFormatName = "kivo-json";
constexpr u64 kTreeBlockBytes = 64 * 1024;
constexpr u32 kNameCapacity = 256;
// What one open may inflate, all entries together: kOpenInflateRatio times the
// file's size, at least kOpenInflateFloorBytes and at most
// kOpenInflateCeilingBytes. Deflate cannot expand its input by more than about
// 1032 to 1 (a 258-byte match in a few bits), so the ratio refuses no stream
// any deflater could have written: a song of many alike bars compresses its
// JSON some hundred times, and every file this program saves opens again. A
// bomb still stops at a budget in proportion to its own size, and what it would
// have filled is dropped and counted. The ceiling caps what even a large file
// may claim; a song's JSON runs to tens of megabytes.
constexpr u64 kOpenInflateRatio = 1032;
constexpr u64 kOpenInflateFloorBytes = u64(16) << 20;     // 16 MiB
constexpr u64 kOpenInflateCeilingBytes = u64(512) << 20;  // 512 MiB

const char* const kManagedNames[] = {"format.json", "song.json", "view.json", "thumbnail.png", "controls.json"};
const char* const kManagedPrefixes[] = {"impulses/", "captures/", "fonts/", "sheets/", "plugins/", "takes/"};

bool endsWith(const char* text, const char* suffix) {
    u64 n = std::strlen(text);
    u64 m = std::strlen(suffix);
    return n >= m && std::memcmp(text + n - m, suffix, m) == 0;
}

Allocator* extrasAlloc(const ProjectExtras* extras) { return orDefault(extras->allocator); }

// A stash this short is walked; an index of it would cost more than it saves.
constexpr u32 kWalkedStash = 8;
constexpr u32 kFirstNameSlots = 64;

u32 stashHash(const char* name) {
    u32 h = 2166136261u;
    for (const char* p = name; *p; ++p) h = (h ^ u8(*p)) * 16777619u;
    return h;
}

// Empties the name index; the next lookup builds it again from the first entry.
void forgetNames(const ProjectExtras& extras) {
    if (extras.nameSlots.count) std::memset(extras.nameSlots.items, 0, u64(extras.nameSlots.count) * sizeof(u32));
    extras.named = 0;
}

// Takes the entries appended since the last lookup into the index, growing it
// to twice as many slots as entries at least.
void indexNames(const ProjectExtras& extras) {
    Array<u32>& slots = extras.nameSlots;
    u32 count = extras.stash.count;
    if (extras.named > count) forgetNames(extras);
    if (u64(count) * 2 > slots.count) {
        u32 capacity = slots.count ? slots.count : kFirstNameSlots;
        while (u64(count) * 2 > capacity) capacity *= 2;
        if (!slots.alloc) slots.init(extrasAlloc(&extras));
        slots.release();
        slots.pushZeroed(capacity);
        extras.named = 0;
    }
    u32 mask = slots.count - 1;
    for (; extras.named < count; ++extras.named) {
        u32 s = stashHash(extras.stash.items[extras.named].name) & mask;
        while (slots.items[s] != 0) s = (s + 1) & mask;
        slots.items[s] = extras.named + 1;
    }
}

i32 findStashed(const ProjectExtras& extras, const char* name) {
    u32 count = extras.stash.count;
    if (count <= kWalkedStash) {
        for (u32 i = 0; i < count; ++i)
            if (std::strcmp(extras.stash.items[i].name, name) == 0) return i32(i);
        return -1;
    }
    indexNames(extras);
    const Array<u32>& slots = extras.nameSlots;
    u32 mask = slots.count - 1;
    for (u32 s = stashHash(name) & mask; slots.items[s] != 0; s = (s + 1) & mask) {
        u32 at = slots.items[s] - 1;
        if (std::strcmp(extras.stash.items[at].name, name) == 0) return i32(at);
    }
    return -1;
}

u64 newStamp() {
    static std::atomic<u64> stamps{0};
    return stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A stashed entry whose bytes are taken over (not copied).
void appendStashed(ProjectExtras* extras, const char* name, u32 nameLength, void* bytes, u64 size) {
    StashedEntry* e = extras->stash.pushZeroed(1);
    std::memcpy(e->name, name, nameLength);
    e->bytes = bytes;
    e->size = size;
    e->stamp = newStamp();
}

// --- Saving -------------------------------------------------------------------------------

void formatNow(char (&out)[32]) {
    std::time_t now = std::time(nullptr);
    std::tm utc;
    std::memset(&utc, 0, sizeof utc);
    gmtime_r(&now, &utc);
    if (std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) std::strcpy(out, "1970-01-01T00:00:00Z");
}

void addEntry(SaveEntries& entries, const char* name, const void* data, u64 size) {
    ArchiveInput input;
    input.name = name;
    input.data = data;
    input.size = size;
    entries.list.push(input);
}

bool namedIn(const ArchiveInput* entries, u32 count, const char* name) {
    for (u32 i = 0; i < count; ++i)
        if (entries[i].name && std::strcmp(entries[i].name, name) == 0) return true;
    return false;
}

struct MemoryTarget {
    Allocator* alloc;
    void** outBytes;
    u64* outSize;
};

bool writeToMemory(const ArchiveInput* entries, u32 count, void* user) {
    auto* target = static_cast<MemoryTarget*>(user);
    return archiveWrite(entries, count, target->alloc, target->outBytes, target->outSize, -1);
}

struct FileTarget {
    const char* path;
    Allocator* alloc;
};

bool writeToFile(const ArchiveInput* entries, u32 count, void* user) {
    auto* target = static_cast<FileTarget*>(user);
    Array<u8> stored;
    stored.init(target->alloc);
    u8* flags = stored.pushZeroed(count ? count : 1);
    for (u32 i = 0; i < count; ++i) {
        const char* name = entries[i].name;
        u64 n = name ? std::strlen(name) : 0;
        flags[i] = n >= 5 && (endsWith(name, ".png") || endsWith(name, ".wav")) ? 1 : 0;
    }
    bool ok = archiveUpdateFile(target->path, nullptr, 0, entries, flags, count, target->alloc, nullptr);
    stored.release();
    return ok;
}

// --- Opening --------------------------------------------------------------------------------

// The loader's view of the opened archive: entries by name and number.
i32 findEntry(void* user, const char* name) { return static_cast<const ArchiveReader*>(user)->find(name); }

void* entryBytes(void* user, u32 index, u64* size) { return static_cast<ArchiveReader*>(user)->extractAt(index, size); }

// One extracted and parsed JSON entry.
struct JsonEntry {
    void* bytes;
    u64 size;
    JsonValue* root;  // null when absent or not JSON
    bool present;     // the archive lists the entry
};

JsonEntry readJsonEntry(ArchiveReader& reader, const char* name, Arena* arena, const JsonDefer* defer = nullptr) {
    JsonEntry e;
    std::memset(&e, 0, sizeof e);
    i32 index = reader.find(name);
    if (index < 0) return e;
    e.present = true;
    e.bytes = reader.extractAt(u32(index), &e.size);
    if (e.bytes) e.root = jsonParse(static_cast<const char*>(e.bytes), e.size, arena, defer);
    return e;
}

// The notes are most of a song's tree: the loader builds them clip by clip,
// so the whole song's notes never stand as nodes beside the text and the
// document being filled.
constexpr JsonDefer kSongDefer = {"clips", "notes"};

void countSkipped(ProjectExtras* extras) {
    if (extras->skipped != 0xFFFFFFFFu) ++extras->skipped;
}

// Refills the stash with every entry that a save does not rebuild. An entry
// that cannot be kept (it does not inflate, goes past the open's budget, or
// repeats a name already kept) is counted as skipped: the next save will not
// have it, and the open says so.
void refillStash(ArchiveReader& reader, ProjectExtras* extras) {
    extras->clearStash();
    u32 count = reader.count();
    // Long names are read whole and cut, so the buffer holds any name a ZIP
    // directory can carry.
    Allocator* alloc = extrasAlloc(extras);
    constexpr u32 kLongName = 65536;
    char* name = static_cast<char*>(allocBytes(alloc, kLongName, 1));
    if (!name) {
        for (u32 i = 0; i < count; ++i) countSkipped(extras);
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        if (!reader.entryName(i, name, kLongName)) continue;
        u32 length = u32(std::strlen(name));
        if (length > kNameCapacity - 1) {
            length = kNameCapacity - 1;
            name[length] = 0;
        }
        if (length == 0 || managed(name)) continue;
        if (findStashed(*extras, name) >= 0) {
            countSkipped(extras);
            continue;
        }
        u64 size = 0;
        void* bytes = reader.extractAt(i, &size);
        if (!bytes) {
            countSkipped(extras);
            continue;
        }
        appendStashed(extras, name, length, bytes, size);
    }
    freeBytes(alloc, name, kLongName);
}

}  // namespace

// --- ProjectExtras ------------------------------------------------------------------------

namespace {

// Takes the owner at `at` out of the waiting list, keeping the others' order.
ProjectExtras::Pending takePending(const ProjectExtras* extras, u32 at) {
    ProjectExtras::Pending p = extras->pending[at];
    for (u32 i = at + 1; i < extras->pendingCount; ++i) extras->pending[i - 1] = extras->pending[i];
    extras->pending[--extras->pendingCount] = ProjectExtras::Pending{};
    return p;
}

i32 findPending(const ProjectExtras* extras, const void* user) {
    for (u32 i = 0; i < extras->pendingCount; ++i)
        if (extras->pending[i].user == user) return i32(i);
    return -1;
}

// Tells every waiting owner its entries will not be written.
void dropPending(const ProjectExtras* extras) {
    while (extras->pendingCount) {
        ProjectExtras::Pending p = takePending(extras, 0);
        if (p.write) p.write(p.user, nullptr);
    }
}

}  // namespace

void ProjectExtras::init(Allocator* alloc) {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    allocator = alloc;
    stash.init(orDefault(alloc));
}

void ProjectExtras::destroy() {
    dropPending(this);
    clearStash();
    stash.release();
    nameSlots.release();
    named = 0;
}

namespace {

// Gives `fresh` (archive bytes of the extras' allocator) to the entry `name`
// of `length` bytes, freeing what it held or appending it.
void placeEntry(ProjectExtras* extras, const char* name, u64 length, void* fresh, u64 size) {
    Allocator* alloc = extrasAlloc(extras);
    i32 at = findStashed(*extras, name);
    if (at >= 0) {
        StashedEntry& e = extras->stash.items[at];
        archiveFree(alloc, e.bytes);
        e.bytes = fresh;
        e.size = size;
        e.stamp = newStamp();
        return;
    }
    if (!extras->stash.alloc) extras->stash.init(alloc);
    appendStashed(extras, name, u32(length), fresh, size);
}

}  // namespace

bool ProjectExtras::setEntry(const char* name, const void* bytes, u64 size) {
    if (!name) return false;
    u64 length = std::strlen(name);
    if (length >= kNameCapacity) return false;
    void* copy = archiveAlloc(extrasAlloc(this), size ? size : 1);
    if (!copy) return false;
    // Copied before the old bytes go: `bytes` may be the entry's own.
    if (size) std::memcpy(copy, bytes, size);
    placeEntry(this, name, length, copy, size);
    return true;
}

void* ProjectExtras::makeEntry(const char* name, u64 size) {
    if (!name) return nullptr;
    u64 length = std::strlen(name);
    if (length >= kNameCapacity) return nullptr;
    // An entry made again and again a little bigger (a conversation stored
    // after every call) keeps its block while it fits and grows it with room
    // to spare: a fresh large block per store is memory the C library gives
    // back and takes again, each time at the cost of faulting every page in.
    u64 room = size ? size : 1;
    i32 at = findStashed(*this, name);
    if (at >= 0) {
        StashedEntry& e = stash.items[at];
        u64 capacity = archiveCapacity(e.bytes);
        if (e.bytes && capacity >= room && capacity / 2 <= room) {
            e.size = size;
            e.stamp = newStamp();
            return e.bytes;
        }
        if (e.bytes && room > e.size) room += room / 4;
    }
    void* fresh = archiveAlloc(extrasAlloc(this), room);
    if (fresh) placeEntry(this, name, length, fresh, size);
    return fresh;
}

const StashedEntry* ProjectExtras::entry(const char* name) const {
    if (!name) return nullptr;
    // An owner's write may wait on another's (it reads entries as it goes),
    // so the list is looked at afresh after each.
    for (u32 i = 0; i < pendingCount;) {
        if (pending[i].prefix && startsWith(name, pending[i].prefix)) {
            Pending p = takePending(this, u32(i));
            p.write(p.user, const_cast<ProjectExtras*>(this));
            i = 0;
            continue;
        }
        ++i;
    }
    if (!listing) {
        // Each owner that shares this entry writes its part, oldest first;
        // their own reads and writes of it meanwhile find the entry as it is.
        listing = 1;
        for (u32 i = 0; i < kPendingOwners; ++i) {
            if (i >= pendingCount) break;
            Pending p = pending[i];
            if (!p.list || !p.shared || std::strcmp(name, p.shared) != 0) continue;
            p.list(p.user, const_cast<ProjectExtras*>(this));
            // It may have written everything instead and left the list.
            if (i < pendingCount && pending[i].user != p.user) --i;
        }
        listing = 0;
    }
    return stashed(name);
}

const StashedEntry* ProjectExtras::stashed(const char* name) const {
    i32 at = name ? findStashed(*this, name) : -1;
    return at >= 0 ? &stash.items[at] : nullptr;
}

bool ProjectExtras::removeEntry(const char* name) {
    i32 at = name ? findStashed(*this, name) : -1;
    if (at < 0) return false;
    archiveFree(extrasAlloc(this), stash.items[at].bytes);
    stash.removeAt(u32(at));
    // The entries after it moved down a place.
    forgetNames(*this);
    return true;
}

void ProjectExtras::setPending(bool (*write)(void* user, ProjectExtras* extras), void* user, const char* prefix,
                               bool (*list)(void* user, ProjectExtras* extras), const char* shared) {
    Pending p{write, user, prefix ? prefix : "", list, shared};
    // The owner that changed last comes last: it is listed and written last,
    // so the index marks it current, as a write of it alone would.
    i32 at = findPending(this, user);
    if (at >= 0) {
        takePending(this, u32(at));
    } else if (pendingCount == kPendingOwners) {
        Pending oldest = takePending(this, 0);
        oldest.write(oldest.user, this);
    }
    pending[pendingCount++] = p;
}

bool ProjectExtras::flushPending() const {
    bool ok = true;
    // Each is forgotten before it writes: the write reads and sets entries
    // through this record.
    while (pendingCount) {
        Pending p = takePending(this, 0);
        ok = p.write(p.user, const_cast<ProjectExtras*>(this)) && ok;
    }
    return ok;
}

bool ProjectExtras::flushPending(const void* user) const {
    i32 at = findPending(this, user);
    if (at < 0) return true;
    Pending p = takePending(this, u32(at));
    return p.write(p.user, const_cast<ProjectExtras*>(this));
}

bool ProjectExtras::waiting(const void* user) const { return findPending(this, user) >= 0; }

bool ProjectExtras::waitingFor(const char* name) const {
    for (u32 i = 0; name && i < pendingCount; ++i)
        if (pending[i].prefix && startsWith(name, pending[i].prefix)) return true;
    return false;
}

void ProjectExtras::clearStash() {
    dropPending(this);
    Allocator* alloc = extrasAlloc(this);
    for (StashedEntry& e : stash) archiveFree(alloc, e.bytes);
    stash.clear();
    forgetNames(*this);
}

bool managed(const char* name) {
    if (!name) return false;
    for (const char* exact : kManagedNames)
        if (std::strcmp(name, exact) == 0) return true;
    for (const char* prefix : kManagedPrefixes)
        if (startsWith(name, prefix)) return true;
    return false;
}

// --- Saving -------------------------------------------------------------------------------

bool saveProjectEntries(const Document& doc, const ViewState* view, const ProjectExtras* extras,
                        const ArchiveInput* extraEntries, u32 extraCount, Allocator* allocator, ProjectWriteFn write,
                        void* user) {
    Allocator* alloc = orDefault(allocator);
    char createdAt[32];
    formatNow(createdAt);

    JsonWriter format;
    format.init(alloc);
    format.beginObject(false);
    format.key("format");
    format.string(kFormatName);
    format.key("version");
    format.integer(kFormatVersion);
    format.key("createdAt");
    format.string(createdAt);
    format.endObject();

    JsonWriter song;
    song.init(alloc);
    writeSong(doc, song, extras ? extras->songFolder : nullptr);

    JsonWriter viewJson;
    viewJson.init(alloc);
    if (view) writeView(viewJson, *view);

    JsonWriter controls;
    controls.init(alloc);
    bool withControls = hasControls(doc);
    if (withControls) writeControls(controls, doc);

    SaveEntries entries;
    entries.list.init(alloc);
    entries.scratch.init(alloc, 4096);
    addEntry(entries, "format.json", format.text.items, format.text.count);
    addEntry(entries, "song.json", song.text.items, song.text.count);
    if (view) addEntry(entries, "view.json", viewJson.text.items, viewJson.text.count);
    if (withControls) addEntry(entries, "controls.json", controls.text.items, controls.text.count);
    for (u32 i = 0; i < extraCount; ++i) entries.list.push(extraEntries[i]);
    addAttachments(doc, entries);
    if (extras) {
        extras->flushPending();
        for (const StashedEntry& e : extras->stash) {
            if (managed(e.name) || namedIn(extraEntries, extraCount, e.name)) continue;
            addEntry(entries, e.name, e.bytes, e.size);
        }
    }

    bool ok = write(entries.list.items, entries.list.count, user);

    entries.list.release();
    entries.scratch.destroy();
    controls.destroy();
    viewJson.destroy();
    song.destroy();
    format.destroy();
    return ok;
}

bool saveProject(const Document& doc, const ViewState* view, const ProjectExtras* extras,
                 const ArchiveInput* extraEntries, u32 extraCount, Allocator* allocator, void** outBytes,
                 u64* outSize) {
    if (outBytes) *outBytes = nullptr;
    if (outSize) *outSize = 0;
    if (!outBytes || !outSize) return false;
    MemoryTarget target = {orDefault(allocator), outBytes, outSize};
    return saveProjectEntries(doc, view, extras, extraEntries, extraCount, allocator, writeToMemory, &target);
}

bool saveProjectFile(const char* path, const Document& doc, const ViewState* view, const ProjectExtras* extras,
                     const ArchiveInput* extraEntries, u32 extraCount, Allocator* allocator) {
    if (!path) return false;
    FileTarget target = {path, orDefault(allocator)};
    return saveProjectEntries(doc, view, extras, extraEntries, extraCount, allocator, writeToFile, &target);
}

// --- Opening --------------------------------------------------------------------------------

u64 songInflateBudget(u64 size) {
    u64 budget =
        size > kOpenInflateCeilingBytes / kOpenInflateRatio ? kOpenInflateCeilingBytes : size * kOpenInflateRatio;
    return budget > kOpenInflateFloorBytes ? budget : kOpenInflateFloorBytes;
}

u8 openProject(const void* bytes, u64 size, Document* doc, ProjectExtras* extras) {
    VX_ASSERT(doc != nullptr);
    VX_ASSERT(extras != nullptr);
    Allocator* alloc = extrasAlloc(extras);

    ArchiveReader reader = {};
    if (!bytes || !reader.open(bytes, size, alloc)) {
        // A save always begins with "format.json"; such bytes that don't open
        // are a song file whose end was cut off.
        return archiveCutShort(bytes, size, "format.json", alloc) ? kOpenDamaged : kOpenNotZip;
    }
    reader.limitInflate(songInflateBudget(size));

    Arena arena;
    arena.init(alloc, kTreeBlockBytes);
    JsonEntry format = readJsonEntry(reader, "format.json", &arena);
    JsonEntry song = readJsonEntry(reader, "song.json", &arena, &kSongDefer);

    u8 result = kOpenLoaded;
    if (!format.root) {
        extras->formatVersion = 0;
        result = kOpenNotSong;
    } else {
        i64 version = format.root->integer("version", 0);
        extras->formatVersion = isFileId(version) ? u32(version) : 0;
        if (!song.present || !sameText(format.root->str("format", ""), kFormatName)) {
            result = kOpenNotSong;
        } else if (version > i64(kFormatVersion)) {
            result = kOpenTooNew;
        } else if (!song.root || song.root->kind != kJsonObject || song.root->integer("ppq", kFilePpq) != kFilePpq) {
            // Also an entry that is listed but cannot be inflated: the file is
            // damaged rather than some other kind of file.
            result = kOpenDamaged;
        }
    }

    if (result == kOpenLoaded) {
        AttachmentLookup entries = {&reader, reader.count(), findEntry, entryBytes};
        Loader loader;
        loader.begin(doc, extras, alloc, &arena, &entries, extras->formatVersion);
        loadSong(loader, song.root);

        JsonEntry view = readJsonEntry(reader, "view.json", &arena);
        extras->hasView = readView(view.root, &extras->view) ? 1 : 0;
        JsonEntry controls = readJsonEntry(reader, "controls.json", &arena);
        readControls(loader, controls.root);
        archiveFree(alloc, controls.bytes);
        archiveFree(alloc, view.bytes);
        loader.end();

        refillStash(reader, extras);
    }

    archiveFree(alloc, song.bytes);
    archiveFree(alloc, format.bytes);
    arena.destroy();
    reader.close();
    return result;
}

const char* openResultText(u8 result) {
    switch (result) {
        case kOpenLoaded:
            return "The song was opened.";
        case kOpenNotZip:
            return "The file is not a song file.";
        case kOpenNotSong:
            return "The file is not a song file of this format.";
        case kOpenTooNew:
            return "The song was saved by a newer version.";
        case kOpenDamaged:
            return "The song file is damaged.";
        default:
            return "The song could not be opened.";
    }
}

}  // namespace vx
