// Clipboard: copied notes and clips as bytes, and pasting them into a song.
//
// Clipboard bytes are a complete song file holding a small song (the clip
// song), plus one entry "clipboard.json" that marks it as clipboard content
// and names its kind. Because it is an ordinary song file, it carries tracks
// with their tunings, clips, chord symbols, rhythm cells and slurs between
// songs and between programs; pasting adapts every note to the tuning and
// kind of the track it lands on.
//
// copyNotesToClipboard writes only "notes" clipboards: one track per source
// track, one clip at tick 0 on each, the earliest copied note at tick 0.
// pasteClipboard reads "notes" and "clips" clipboards (the latter written by
// other programs) as one undo step labelled "Paste".
//
// Clipboard bytes come from outside: malformed bytes are answered with
// kEditBadArgument and leave the song and its history untouched. The bytes
// copyNotesToClipboard hands out are archive bytes of the allocator given
// (free with archiveFree). Exhausted memory is fatal, as for every Array. One
// thread at a time, together with the Document.
#pragma once

#include "core/base/Allocator.h"
#include "core/base/Array.h"
#include "core/base/Handle.h"
#include "core/base/Types.h"
#include "core/model/Rows.h"

namespace vx {

struct Document;
struct Editor;
enum EditResult : u32;  // core/edit/Editor.h

// The name of the entry that marks a song file as clipboard content.
constexpr const char* kClipboardEntry = "clipboard.json";

enum ClipboardKind : u32 {
    kClipboardNone = 0,   // no clipboard
    kClipboardNotes = 1,  // loose notes, one track per source track
    kClipboardClips = 2,  // whole clips with their instances
};

// Where and how to paste.
struct PasteTarget {
    // Index in the song's track table of the track that receives the
    // clipboard's first track; clipboard track i goes to firstTrack + i.
    u32 firstTrack;
    u32 reserved;
    // Where the clipboard's tick 0 lands; 0 or more.
    i64 tick;
    // Notes: the string that the first chord's lowest-numbered string lands
    // on; below 0 keeps the strings.
    i32 string;
    u32 reserved2;
    // Notes: the clip of target track `trackIndex` (an index in the song's
    // track table) that receives a note starting at `tick`; null: none.
    const ClipInstance* (*clipAt)(void* user, u32 trackIndex, i64 tick);
    // Clips: the voice of target track `trackIndex` that receives the pasted
    // clips; 0 refuses.
    u32 (*voiceFor)(void* user, u32 trackIndex);
    void* user;  // passed to every function
    // Notes on pitched tracks: the pitch a clipboard note sounds at once
    // pasted, below 0 to leave it out; null keeps the pitches. Strings and
    // frets are chosen for the new pitch, so a line moved onto another
    // instrument lands where it fits after the move, not before.
    int (*pitchFor)(void* user, int pitch);
};

struct PasteResult {
    u32 kind;     // ClipboardKind; kClipboardNone when nothing could be read
    u32 notes;    // notes pasted
    u32 clips;    // clip instances pasted
    u32 skipped;  // notes or clips that were not placed
    i64 endTick;  // the latest tick the pasted material reaches, at least the target's tick
};

// The kind of clipboard `bytes` hold: kClipboardNone unless they open as a song
// file whose "clipboard.json" has a "kivo-clipboard" above 0 and a "kind" of
// "notes" or "clips". `alloc` (null: default) serves the reading.
u32 clipboardKind(const void* bytes, u64 size, Allocator* alloc);

// Copies the notes among `notes` that lie in a placed clip of a fretted, drum
// or keys track into new clipboard bytes of kind "notes", with the slurs
// joining two copied notes. Both outs are cleared first. True when at least one
// note was copied; the bytes (archive bytes of `alloc`, null: default) then
// belong to the caller.
bool copyNotesToClipboard(const Document& doc, const Handle* notes, u32 count, Allocator* alloc, void** outBytes,
                          u64* outSize);

// "Paste": puts the clipboard into the song at `target` as one undo step.
// `outNotes` (may be null) receives the handles of the new notes, `outClips`
// (may be null) the ids of the new clip instances, and `result` (may be null)
// what was done. kEditDone when something was pasted; kEditBadArgument when
// the bytes are no clipboard, the target lies outside the song or nothing could
// be placed, and the song is then unchanged.
EditResult pasteClipboard(Editor& editor, const void* bytes, u64 size, const PasteTarget& target,
                          Array<Handle>* outNotes, Array<u32>* outClips, PasteResult* result);

}  // namespace vx
