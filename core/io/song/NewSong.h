// What the person's preferences put into a song that was just made or
// imported: the preferred score page and part names. Written straight into
// the document, not through a history, because a new song has nothing to undo
// yet. Runs on the caller's thread.
#pragma once

namespace vx {

struct Document;

// Puts the preferences' newSongPage and newSongPartNames into the song's score
// style. Writes nothing and answers false when the result is the built-in
// style (or would not be a valid row); true when the style row was written.
bool applyNewSongPreferences(Document& document);

}  // namespace vx
