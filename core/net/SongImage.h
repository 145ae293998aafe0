// The song image: a byte copy of a whole Document, and the table walks and
// consistency checks that copies of a song are compared and merged with.
//
// A clone (cloneDocument) writes the source's image without its entity slots,
// reads it into a freshly initialised Document and takes the entities straight
// from the source in the same pass the reader makes over an image's slots, so
// the copy is the one a whole image would give without the image ever holding
// every entity at its full record size. The image holds the header values, the asset libraries
// with the bytes they carry (not the sheet library, media samples or waveform
// levels), every row of the 31 tables, every entity slot with its handle
// generations, and the slurs last. It never leaves the process: writer and
// reader are always the same build, so rows and entity records travel as their
// in-memory records.
//
// The reader treats the bytes as untrusted. It rebuilds the document through
// the libraries' add operations, Document::writeRow and an EntityLoad,
// checking every count against the bytes left and every row and record before
// it is written, so a damaged image fails the read instead of breaking the
// document. A failed read is not rolled back: the caller destroys the half-
// filled document.
//
// One thread at a time; the source must not change while its image is written.
#pragma once

#include "core/model/Document.h"
#include "core/net/ByteIo.h"

namespace vx {

inline constexpr u32 kSongImageVersion = 15;
// The byte limit every caller passes: keep all plugin state.
inline constexpr u32 kSongImageNoLimit = 0xFFFFFFFFu;

// Appends the image of `doc`. A plugin entry whose state and controller bytes
// together exceed `limit` is written without them and marked dropped. Fatal
// only when the buffer cannot grow.
void writeSongImage(const Document& doc, ByteWriter* out, u32 limit);

// Fills `doc`, which must be freshly initialised (fatal when it has tracks,
// living entities or media sources), from an image. True when every check
// passed; the reader may still hold bytes after the image, which callers that
// clone treat as a failure. On false, when `error` is given, one English
// sentence saying what was wrong goes there (cut to `errorSize` bytes).
bool readSongImage(ByteReader* in, Document* doc, char* error = nullptr, u32 errorSize = 0);

// Copies `song` into `empty` (freshly initialised) as writing its image and
// reading it back would, with the entities taken from `song` itself; true only
// when every part passed the reader's checks.
bool cloneDocument(const Document& song, Document* empty);

// Whether inserting or replacing row `key` of `table` with `row`, or with a
// null row deleting it, keeps the document consistent.
bool rowWritable(Document* doc, u32 table, u32 key, const u8* row);

// The first broken reference between rows as an English sentence; null when
// the document is consistent.
const char* brokenReference(Document* doc);

// Rows of table 1 to 31; 0 for other numbers.
u32 tableCount(const Document& doc, u32 table);
// The key of the i-th row in storage order (the tick's low 32 bits for tempo,
// the bar for meter and key events); 0 for a number outside 1 to 31. Fatal when
// i is not below tableCount.
u32 tableKey(const Document& doc, u32 table, u32 i);

}  // namespace vx
