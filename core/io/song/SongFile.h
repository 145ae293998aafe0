// The song file: a ZIP archive of named entries.
//
// A save produces "format.json", "song.json", "view.json" (when a view is
// given), "controls.json" (when the song has something for it), the caller's
// entries (thumbnail, takes), the attachments of the asset libraries, and then
// every entry carried over from the file that was opened, in this order. The
// entry list only borrows its names and bytes; the writer callback must use
// them before it returns: archiveWrite into memory, or archiveUpdateFile to
// update a file on disk (which writes through "<path>.saving", syncs and
// renames, so a failed save leaves the old file as it was).
//
// An open reads the archive from memory into a freshly initialised Document
// and answers one of the OpenResult codes. Results 1 to 4 leave the document
// untouched; once "song.json" has been accepted the open always loads, skipping
// and counting what it cannot use. Opening never trusts the file: malformed
// bytes of any kind give a result code, never a crash.
//
// ProjectExtras is what travels with a song besides its Document: the entries
// carried over by name, the view state, the count of skipped items, the format
// version read and the song's folder.
//
// One thread at a time per document and extras.
#pragma once

#include "core/base/Arena.h"
#include "core/base/Array.h"
#include "core/io/Archive.h"
#include "core/io/song/SideEntries.h"
#include "core/model/Document.h"

namespace vx {

// One entry carried over from an opened file or put in by a caller.
struct StashedEntry {
    char name[256];  // NUL-terminated, at most 255 bytes, the rest zero
    void* bytes;     // archive bytes (archiveAlloc) of the extras' allocator; may be null for size 0
    u64 size;
    // Given anew, unique in the process, whenever the entry's bytes are set or
    // made: a reader that kept what it read of an entry knows by it that the
    // entry still holds those bytes.
    u64 stamp;
};

struct ProjectExtras {
    Allocator* allocator;       // made the stashed bytes; null means defaultAllocator()
    Array<StashedEntry> stash;  // by name, in the order added; names unique
    ViewState view;             // read from "view.json"
    u8 hasView;                 // 1 when an opened file had a "view.json" that parsed as an object
    u8 reserved[3];
    u32 skipped;  // items of the file that the loader dropped
    // Why the song's rules refused the first item skipped for breaking one (a
    // constant English text, RowRules.h); null when no rule refused an item.
    const char* firstRefusal;
    u32 formatVersion;       // "version" of "format.json" when 1 to 2147483647, else 0
    const char* songFolder;  // borrowed; the song file's folder on disk, or null
    // The stash's names by hash (open addressing; a slot holds position + 1,
    // 0 is empty), covering entries [0, named). An open looks up every entry
    // of the archive, so a walk of the stash per name would make it quadratic.
    // Brought up to date by the lookups; the stash is changed only through the
    // members below.
    mutable Array<u32> nameSlots;
    mutable u32 named;
    // An owner that changes entries often (a conversation thread, recorded
    // after every call) keeps them up to date in its own form and writes them
    // here only when they are read: `entry` of a name beginning with its
    // `prefix`, a save and `flushPending` call its `write` once and forget it.
    // `write` with a null extras tells the owner its entries are gone
    // unwritten (the stash emptied or destroyed). Each owner waits on its own
    // (several conversations may share a song), so one owner's change never
    // makes another write what it holds. An owner that also writes its part
    // of an entry others share (a list of them all) names it `shared`:
    // reading that entry calls `list`, which writes that part alone and
    // leaves the owner waiting, so a reader of the list does not make the
    // owners write everything they hold.
    struct Pending {
        bool (*write)(void* user, ProjectExtras* extras);
        void* user;
        const char* prefix;  // lives while the owner waits
        bool (*list)(void* user, ProjectExtras* extras);
        const char* shared;  // likewise; null none
    };
    static constexpr u32 kPendingOwners = 16;
    mutable Pending pending[kPendingOwners];  // the first `pendingCount`, oldest set first
    mutable u32 pendingCount;
    mutable u8 listing;  // owners are writing their parts of a shared entry

    // Empty stash, every other field zero, songFolder null.
    void init(Allocator* alloc);
    // clearStash, then frees the stash's storage; safe on a zeroed record.
    void destroy();
    // Copies the bytes under `name`: replaces the bytes of an entry of that name
    // (keeping its place) or appends a new one. False when the name is 256
    // bytes or longer or the copy can't be allocated; the stash is then as it
    // was. A size of 0 is allowed.
    bool setEntry(const char* name, const void* bytes, u64 size);
    // As setEntry, but the entry gets `size` bytes that the caller fills at
    // once, so bytes built in place need no second copy. They may be the
    // entry's own block again (what it held is then gone), which a growing
    // entry keeps with room to spare. Null (the stash as it was) when the name
    // is 256 bytes or longer or memory is short.
    void* makeEntry(const char* name, u64 size);
    // The entry of that name; null when none.
    const StashedEntry* entry(const char* name) const;
    // The entry of that name as it stands, without asking a waiting owner to
    // write it first; for that owner's own use.
    const StashedEntry* stashed(const char* name) const;
    // Frees the entry of that name and takes it out, keeping the others in
    // their order; false when there is none.
    bool removeEntry(const char* name);
    // Frees every entry's bytes and empties the stash (its storage kept).
    void clearStash();
    // Leaves the entries under `prefix` to `write` (see Pending), in place of
    // what the same owner left waiting before, and makes it the newest of the
    // waiting owners; the others keep waiting (the oldest is written first
    // when there is no room for another).
    void setPending(bool (*write)(void* user, ProjectExtras* extras), void* user, const char* prefix,
                    bool (*list)(void* user, ProjectExtras* extras) = nullptr, const char* shared = nullptr);
    // Writes what every owner left waiting; false when a write failed.
    bool flushPending() const;
    // Writes what that owner left waiting, if anything; false when its write failed.
    bool flushPending(const void* user) const;
    // Whether that owner waits here.
    bool waiting(const void* user) const;
    // Whether an owner waits here to write the entry of that name.
    bool waitingFor(const char* name) const;
};

// Names that a save produces itself and that are never carried over.
bool managed(const char* name);

// Receives the finished entry list of a save; its answer is the save's.
typedef bool (*ProjectWriteFn)(const ArchiveInput* entries, u32 count, void* user);

// Builds the entries of a save and hands them to `write`. `view` and `extras`
// may be null; `allocator` (null: default) serves every temporary of the save.
// Neither the document nor the extras change.
bool saveProjectEntries(const Document& doc, const ViewState* view, const ProjectExtras* extras,
                        const ArchiveInput* extraEntries, u32 extraCount, Allocator* allocator, ProjectWriteFn write,
                        void* user);

// The whole song file as new archive bytes of `allocator` (free with
// archiveFree); entries stamped with the current time.
bool saveProject(const Document& doc, const ViewState* view, const ProjectExtras* extras,
                 const ArchiveInput* extraEntries, u32 extraCount, Allocator* allocator, void** outBytes, u64* outSize);

// Saves to the file at `path` through archiveUpdateFile, keeping none of the
// old entries in place: the file is rewritten through "<path>.saving", synced
// and renamed over the old one, so on any failure the old file stays whole.
// PNG and WAV entries are stored, as archiveWrite stores them.
bool saveProjectFile(const char* path, const Document& doc, const ViewState* view, const ProjectExtras* extras,
                     const ArchiveInput* extraEntries, u32 extraCount, Allocator* allocator);

// The entry list of one save and the memory that names and bytes made for it
// live in until the writer has returned.
struct SaveEntries {
    Array<ArchiveInput> list;
    Arena scratch;
};

// Appends the attachments of the asset libraries, each group in library order
// (impulse samples, fonts, captures, sheets with their pages and readings,
// plugin states).
void addAttachments(const Document& doc, SaveEntries& entries);

enum OpenResult : u8 {
    kOpenLoaded = 0,
    kOpenNotZip = 1,   // not a ZIP song file
    kOpenNotSong = 2,  // not a song file of this format
    kOpenTooNew = 3,   // written by a newer version
    kOpenDamaged = 4,
};

// Opens the archive in `bytes` into `doc`, which must be freshly initialised
// and empty; `extras` is required and its allocator serves the archive and
// every temporary. On a result other than kOpenLoaded the caller destroys the
// document as it would an empty one.
u8 openProject(const void* bytes, u64 size, Document* doc, ProjectExtras* extras);
// What reading a song file of `size` bytes may inflate, all entries together.
u64 songInflateBudget(u64 size);

// The English words for an open result, for messages.
const char* openResultText(u8 result);

}  // namespace vx
