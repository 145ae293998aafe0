// Guitar Pro files into new songs. Versions 3 to 5 are binary and read here
// straight into the score model; versions 6 to 8 carry the score as one XML
// document (the GPIF) inside a container, taken out by extractGpif and read by
// readGpif. Both paths end in buildGuitarProDocument (ScoreBuild.h).
//
// Everything runs on the caller's thread; working memory comes from the
// document's allocator and is given back before returning. Memory running out
// is an answer (the file is taken as damaged), never fatal.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"
#include "core/io/Xml.h"
#include "core/io/import/ScoreBuild.h"
#include "core/io/import/ScoreModel.h"

namespace vx {

struct Document;

enum : int {
    kGuitarProDone = 0,
    kGuitarProNotGuitarPro = 1,      // no Guitar Pro signature
    kGuitarProUnknownVersion = 2,    // a Guitar Pro header of a version not read
    kGuitarProDamaged = 3,           // cut short, out of range, a broken container, or memory ran out
    kGuitarProNothing = 4,           // no note to import
};

// Imports any Guitar Pro file into `doc`, which must be empty. The report, when
// given, is filled whatever the result: `version` from the reader, the rest
// from the builder (zero when it did not run).
int importGuitarPro(const void* bytes, u64 size, Document& doc, GuitarProReport* report);

// Reads a Guitar Pro 3, 4 or 5 file into `song` (prepared with initSong; the
// caller destroys it whatever the result). Result 0, or 1, 2 or 3 as for
// importGuitarPro; `song.version` tells the version read (0 when unknown).
int readGuitarPro35(const void* bytes, u64 size, GpSong& song, Allocator* allocator);

// The GPIF bytes of a Guitar Pro 6 ("BCFS", "BCFZ") or 7-8 (ZIP) file into
// `out` (empty on entry; the caller owns it); `*version` becomes 600 for the
// two sector containers, 700 for a ZIP that opened. A null allocator means
// defaultAllocator(). False when there is no score in the bytes.
bool extractGpif(const void* data, u64 size, Allocator* allocator, Array<u8>* out, u32* version);

// The "score.gpif" file of a sector file system whose bytes start right after
// its "BCFS" signature; `out`'s count is set to 0 once the entry is found.
bool bcfsFind(const u8* fs, u64 size, Array<u8>* out);

// Reads GPIF XML into `song`, prepared with initSong and carrying its version.
// False for malformed XML, a root other than "GPIF", no track, no master bar,
// more than 100,000 master bars, an invalid time signature, or memory running
// out; `song` keeps what was written. The tree may take what `tree` allows
// (the import gives limits from the size of the file it came in); the first
// form allows what the XML's own size would as a file.
bool readGpif(const char* xml, u64 size, GpSong& song, Allocator* allocator);
bool readGpif(const char* xml, u64 size, GpSong& song, Allocator* allocator, XmlLimits tree);
// As readGpif, parsing the text where it is (xmlParseInPlace): the bytes at
// `xml` are rewritten and no longer read as the document afterwards.
bool readGpifInPlace(char* xml, u64 size, GpSong& song, Allocator* allocator, XmlLimits tree);

}  // namespace vx
