// The asset libraries in a song file: the library members of "song.json"
// ("sheets", "impulses", "plugins", "captures", "fonts", "kits") and the
// attachment entries that carry their bytes ("impulses/%u.f32",
// "fonts/%u.glyphs", "fonts/%u.font", "captures/%u.nam", "sheets/%u.pdf", the
// pages and readings under "sheets/%u/", "plugins/%u.state",
// "plugins/%u.controller").
//
// Writing: writeLibraries (SongJson.h) writes the members, addAttachments
// (SongFile.h) adds the entries of a save; both walk the libraries in library
// order and name every entry from record ids and fixed words, so no text of
// the song ever becomes part of an entry name except a page image's extension,
// which is cut down to at most 8 letters and digits.
//
// Reading: readAttachments restores the members item by item, finding their
// entries through the loader's AttachmentLookup. Nothing fails the open: an item that can't be restored is skipped and
// counted in the extras' `skipped`; a stored asset whose bytes are missing or
// wrong becomes a reference where its library keeps references (impulses,
// captures). Entry names that the file itself gives (sheet pages and readings)
// are used only when they lie under "sheets/", so a lying file can't make a
// sheet take up any other entry of the archive. Every extracted block is freed
// before the next item.
//
// One thread at a time, as for the document.
#pragma once

#include "core/io/Archive.h"
#include "core/io/song/SongJson.h"

namespace vx {

// The parts of a page of an image sheet that travel as entries.
enum : u32 {
    kPageImage = 0,     // "sheets/%u/%u.%s", the extension from the page's name or bytes
    kPageReadable = 1,  // "sheets/%u/%u-readable.png" or ".jpg"
    kPageCleaned = 2,   // "sheets/%u/%u-page.png"
};

// The entry name of one part of page `pageNumber` (from 1) of sheet `sheetId`.
void sheetPageEntry(u32 sheetId, u32 pageNumber, const SheetPage& page, u32 part, char out[64]);

// Whether some patch node of the outside-plugin type refers to the entry.
bool pluginNamed(const Document& doc, u32 pluginId);

// The entry name "takes/%s.wav" of a recorded take; gives the characters
// written. Takes are named by their id text, so a name that is empty, holds a
// path separator ("/", "\"), a ":" or a control character, or doesn't fit
// gives 0 and "" (when there is room for it): such a name could leave the
// "takes/" folder of an unpacked song file.
u32 takeEntry(const char* name, char* out, u32 capacity);

// The open's step for "impulses", "plugins", "captures", "fonts" and "sheets",
// in that order, reading their bytes through `loader.lookup`. "kits" is read by
// Loader::kits right after it.
void readAttachments(JsonValue* song, Loader& loader);

}  // namespace vx
