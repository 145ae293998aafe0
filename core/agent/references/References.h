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

// The index entry's name.
extern const char* const kIndex;

// "MIDI", "MusicXML", "Guitar Pro", "a recording"; "a file" for any other kind.
const char* referenceKindName(u8 kind);

// Empties `out` and fills it from the index; elements without an id or with a
// kind word not known are dropped.
void readIndex(const ProjectExtras& extras, Array<ReferenceEntry>* out);
// Rewrites the index from `list`, or removes it when the list is empty (then
// true). False only when the stash cannot take the text.
bool writeIndex(ProjectExtras* extras, const Array<ReferenceEntry>& list);
// Removes the stashed entry of that name, keeping the others in order.
void unstash(ProjectExtras* extras, const char* name);
// The stashed entry of exactly that name, or null.
const StashedEntry* stashed(const ProjectExtras& extras, const char* name);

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
