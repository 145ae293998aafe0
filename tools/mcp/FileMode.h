// File mode: one song file served to one AI app, with no application running.
//
// The song is read whole and opened through the C API; one MCP session in
// file mode answers every line of standard input on standard output. The
// file on disk changes only when the AI app calls the save tool. The
// assistant's checkpoints are kept in memory, since there is no local version
// history here: they live until the run ends. A checkpoint is a place in the
// song's undo history, not a copy of the song: reading it takes the song back
// to that place, saves it and brings it forward again, so keeping one costs
// nothing more than what the history already holds.
//
// Everything runs on the main thread. Start-up failures are written to
// standard error whatever --quiet says and end the run with 2; after start-up
// every failure is a tool result.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"
#include "core/edit/History.h"
#include "tools/mcp/SongDisk.h"

struct VXDocument;

namespace vx {
struct AgentSong;
}

namespace kivomcp {

// One checkpoint: a place in the undo history, or, when it was taken in the
// middle of an open step (which has no place yet), the whole saved song.
struct KeptSong {
    void* bytes;       // null for a place; else a block of `blockBytes` from the document's allocator
    vx::u64 length;    // the song file's length
    vx::u64 blockBytes;
    vx::HistoryPlace place;
};

// The run's one song.
struct FileSong {
    VXDocument* document;
    const char* songPath;  // the file that was opened
    const char* savePath;  // the file save writes: the output path, else the song itself
    vx::Array<KeptSong> kept;
    // The song's newest undo step when the file was opened or last saved: a
    // different one at the end of input means changes the file does not hold.
    vx::u64 savedStep;
    // The save path's file as it was read or last saved; save refuses once it
    // changed, since another program saved there meanwhile. Not taken: not
    // checked.
    DiskIdentity disk;
};

// Runs file mode on `songPath`; save writes `outputPath` when it is given and
// not empty. With `isNew` a missing song file is made (an empty song) and
// written at once. 0 after the end of input, 2 when the song can't be made,
// read or opened.
int fileMode(const char* songPath, const char* outputPath, bool isNew);

// The assistant's checkpoint calls: the song's place kept, its reference the
// new number of kept checkpoints (so references count from 1), and the song as
// it was there, saved into a fresh block on the document's allocator (null for
// any other reference, and when the history no longer reaches the place or the
// song there is not the one the checkpoint saw).
bool keepCheckpoint(void* user, vx::AgentSong& song, const char* label, vx::i64* reference);
void* readCheckpoint(void* user, vx::AgentSong& song, vx::i64 reference, vx::u64* length);

// The session's calls. fileFind answers the one document whatever the name;
// its title is the song path's last component. fileSave writes the save path
// and says "%s couldn't be written" when it can't, with why in brackets when
// the system said (" (no space left)"); it writes nothing, and says so with
// the way on, when the file changed on disk since it was read or last saved,
// or when its owner marked it read-only.
VXDocument* fileFind(void* user, const char* song, char* title, vx::u32 titleCapacity);
bool fileSave(void* user, VXDocument* document, char* error, vx::u32 errorCapacity);

// Gives back the kept songs.
void releaseKept(FileSong* song);

}  // namespace kivomcp
