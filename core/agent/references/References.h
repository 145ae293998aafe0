// References: up to eight of the person's own files kept inside a song (a MIDI,
// MusicXML or Guitar Pro file, or a recording), each in an entry of its own,
// listed in "references/index.json". They never play; the assistant reads them
// and borrows from them.
//
// The index is one of the entries a song file carries over (ProjectExtras), so
// it is read and written with the song like every other carried entry. A
// missing, damaged or foreign index reads as no references.
#pragma once

#include "core/base/Array.h"
#include "core/io/song/SongFile.h"

namespace vx {

enum ReferenceKind : u8 {
    kReferenceNone = 0,
    kReferenceMidi = 1,
    kReferenceMusicXml = 2,
    kReferenceGuitarPro = 3,
    kReferenceAudio = 4,
};

// How a recording is to be heard.
enum ReferenceHearing : u8 {
    kHearAuto = 0,
    kHearVoice = 1,
    kHearPlayed = 2,
};

// One reference; a plain value record, copied whole.
struct ReferenceEntry {
    char id[8];       // "r1", "r2", ...
    char name[128];   // the file name the person gave, without its folder
    char entry[64];   // "references/<id>.<extension>": the entry holding the bytes
    u8 kind;          // ReferenceKind
    u8 hearing;       // ReferenceHearing
    u8 numerator;     // meter the person said; 0 when not said
    u8 denominator;   // 0 when no numerator was said
    f64 tempo;        // beats a minute the person said; 0 when not said
    u64 bytes;        // the file's size
    i64 added;        // seconds since 1970
    char heard[1200]; // compact JSON summary of hearing a recording; empty when not heard
};

// What referenceAdd answers (also in `code`).
enum ReferenceAddCode : u8 {
    kReferenceKept = 0,
    kReferenceUnknownKind = 1,
    kReferenceTooLarge = 2,
    kReferenceFull = 3,
    kReferenceNotImported = 4,
    kReferenceEmpty = 5,
    kReferenceOtherFailure = 6,
};

// At most this many references a song keeps.
constexpr u32 kMaxReferences = 8;

// The index entry's name.
extern const char* const kIndex;

// "MIDI", "MusicXML", "Guitar Pro", "a recording"; "a file" for any other kind.
const char* referenceKindName(u8 kind);

// Empties `out` and fills it from the index; elements with an id other than
// "r1" to "r999", an entry other than "references/<id>.<letters and digits>"
// or a kind word not known are dropped.
void readIndex(const ProjectExtras& extras, Array<ReferenceEntry>* out);
// Rewrites the index from `list`, or removes it when the list is empty (then
// true). False only when the stash cannot take the text.
bool writeIndex(ProjectExtras* extras, const Array<ReferenceEntry>& list);
// Removes the stashed entry of that name, keeping the others in order.
void unstash(ProjectExtras* extras, const char* name);
// The stashed entry of exactly that name, or null.
const StashedEntry* stashed(const ProjectExtras& extras, const char* name);

// The kind of a file by its name's ending, else by its first bytes (`bytes`
// may be null with `size` 0 to ask the name alone); kReferenceNone when
// neither tells. `extension` receives the extension it is stored under.
u8 referenceSniff(const char* name, const void* bytes, u64 size, char* extension, unsigned extensionSize);
// The largest file of a kind that is kept (a recording's limit for any other).
u64 referenceLimit(u8 kind);
// True when `size` is over the kind's limit, with the sentence that refuses it
// in `error` (`name` is how the person's file is called).
bool referenceTooLarge(const char* name, u8 kind, u64 size, char* error, unsigned errorSize);

// Imports a MIDI, MusicXML or Guitar Pro reference into `into`, a document
// initialised by the caller (and destroyed by it). False with a sentence in
// `error` when it doesn't import (`into` then holds no song worth reading).
bool importSymbolic(u8 kind, const void* bytes, u64 size, Document* into, char* error, unsigned errorSize,
                    u32* tracksLeftOut = nullptr);

// Keeps the file's bytes with the song: decides its kind, checks its size and
// that a symbolic file imports, gives it the first free id and lists it in the
// index. `name` is the file's path or name (may be null); `added` 0 means now;
// `out` and `code` may be null. False with a sentence in `error` and the stash
// as it was.
bool referenceAdd(ProjectExtras* extras, const char* name, const void* bytes, u64 size, u8 hearing, u8 numerator,
                  u8 denominator, double tempo, i64 added, ReferenceEntry* out, char* error, unsigned errorSize,
                  u8* code);

// A reference opened as a song for its readers.
struct ReferenceSong {
    Document* song;  // null when not opened; freed with referenceClose
    Allocator* allocator;
    bool listening;  // a recording still being heard
    u32 progress;    // thousandths of the hearing done while listening
    u32 tracksLeftOut;  // the file's tracks past the most an import makes
};

// Opens a kept reference as a new song: a MIDI, MusicXML or Guitar Pro file
// imported again, a recording through the MIDI file heard from it. A recording
// not heard yet is refused with a sentence saying so (the song's own opening,
// referenceOpen of HearJobs.h, hears it). False with a sentence in `error`;
// `out` is cleared first either way.
bool referenceOpen(const ProjectExtras& extras, const ReferenceEntry& ref, ReferenceSong* out, char* error,
                   unsigned errorSize);
// Opens stashed bytes of a symbolic kind as a new song into `out` (cleared by
// the caller); false with a sentence in `error`.
bool referenceOpenEntry(const ProjectExtras& extras, u8 kind, const StashedEntry& bytes, ReferenceSong* out,
                        char* error, unsigned errorSize);
// Frees what referenceOpen made; safe on a cleared record.
void referenceClose(ReferenceSong* opened);

// Finds a reference by what the AI app called it: its id or name exactly, else
// its name without the extension ignoring ASCII case; the last match wins.
// Null or empty `what` picks the only reference. False with a sentence in
// `error` otherwise.
bool referenceFind(const ProjectExtras& extras, const char* what, ReferenceEntry* out, char* error,
                   unsigned errorSize);

// Appends the song outline's references line, or nothing when there are none.
void referenceOutlineLine(const ProjectExtras& extras, Array<char>* out);

// The folders an AI app may attach references from (besides the person's usual
// folders and the song's own). Filled at start-up, before any check runs; at
// most 16, duplicates and empty paths ignored.
void referenceAllowFolder(const char* path);
// Whether an AI app may attach the file at `path` as a reference; `songFolder`
// is the song file's folder (null or empty when it has none). False with a
// sentence in `error` that says what an AI app may attach.
bool referencePathAllowed(const char* path, const char* songFolder, char* error, unsigned errorSize);
// Whether `path` lies below `folder` (never the folder itself).
bool inside(const char* path, const char* folder);

// Forgets every added folder; for tests, which set up folders of their own.
void referenceClearFolders();

}  // namespace vx
