// Editor: the edit context of one song, and the edits of single notes, chord
// symbols and slurs.
//
// An Editor pairs the Document it changes (not owned) with the History it owns;
// every edit of the system is a free function taking the Editor first. An edit
// checks its arguments against the song before its first write, so a refused
// edit leaves song and history exactly as they were, then writes through the
// History so that it can be undone.
//
// Two styles of edit exist. The note edits below write one entity and open no
// transaction of their own: inside a caller's transaction they join it, alone
// each write is an undo step of its own with an empty label. The chord-symbol
// and slur edits (like the track, clip and song edits elsewhere) open their own
// transaction under a localisable label read when they open it; inside a
// caller's transaction that only nests and the caller's label stands.
//
// Every edit returns an EditResult. Records and rows are validated with the
// document's own rules first, so a write never reaches the document's fatal
// checks. One thread at a time, together with the Document.
#pragma once

#include <cstdint>

#include "core/base/Handle.h"
#include "core/base/Types.h"
#include "core/edit/History.h"
#include "core/model/EntityRecord.h"
#include "core/model/Rows.h"

namespace vx {

struct Document;

// The result of every edit operation of the system.
enum EditResult : u32 {
    kEditDone = 0,         // done, also when there was nothing to change
    kEditNoEntity = 1,     // no such note, chord symbol or entity, or not of the kind needed
    kEditRejected = 2,     // refused by the song's validity rules or a limit
    kEditBadArgument = 3,  // bad argument, or no such row
};
// "done", "no such entity", "rejected", "bad argument"; "unknown" otherwise.
const char* editResultName(u32 result);

struct Editor {
    Document* document;  // the song being edited; not owned
    History history;     // on the document's allocator
    // Set by the embedding application (for example to take back through its own
    // version history); when set, undo calls it with `undoUser` and 0 instead of
    // the History's undo, and it answers whether something was undone.
    bool (*undoHook)(std::uintptr_t user, u32 mode);
    std::uintptr_t undoUser;
    // Why the song's rules refused the row or record the last refused edit
    // wanted to write (a constant English text, RowRules.h), for the caller to
    // report instead of guessing from the result code. Set when an edit answers
    // kEditRejected or kEditBadArgument because a rule refused; an edit that
    // fails for another reason leaves it alone, so a caller clears it before
    // the edit it reports on. Null after init.
    const char* refusal;
    // 0 except while writeChordChart runs, when it holds the start of the bar
    // after the chart's last bar, so that new chord clips may reach that far
    // even past the end of the song.
    i64 writingUntil;

    // Edits `doc` with an empty History on the document's allocator; no hook.
    void init(Document* doc);
    // Frees the History; the document stays. Safe on a zeroed Editor.
    void destroy();
    // Takes the last step back: false when the session may only read; else the
    // hook's answer when a hook is set, else the History's undo.
    bool undo();
};

// --- Common helpers ----------------------------------------------------------------

// The limits of texts held in notes and chord symbols, in bytes without the NUL.
constexpr u32 kLyricTextBytes = 22;
constexpr u32 kChordNameBytes = 23;

// Zeroes `field` (fieldBytes bytes) and copies at most `limit` bytes of `text`
// (null copies nothing), stepping back so that no UTF-8 character is split;
// gives the bytes copied. `limit` must be below fieldBytes.
u32 copyCutText(char* field, u32 fieldBytes, const char* text, u32 limit);

// True when `h` is alive and its record carries NoteBase and NoteClip. The
// record is copied to `out` whenever the handle is alive.
bool readNote(const Document& doc, Handle h, EntityRecord* out);
// Writes `record` as entity `h` through the History: kEditRejected when the
// document's rules refuse it, else kEditDone.
EditResult commit(Editor& editor, Handle h, const EntityRecord& record);

// --- Notes: no transaction of their own -------------------------------------------
// `h` names a note; kEditNoEntity when it does not.

// How changeString finds the new fret.
enum StringMove : u8 {
    kKeepSound = 0,  // the fret that sounds the note's pitch on the new string
    kKeepFret = 1,   // the same fret on the new string
};

// A fretted or drum note (string or lane, fret or technique). `out` (may be null)
// is set to null first, then to the new note. kEditBadArgument for a velocity
// that is not 1 to 127, a length below 1, a negative start or a missing content;
// kEditRejected when the string and fret give the content's instrument no pitch.
EditResult addNote(Editor& editor, u32 contentId, i64 start, i64 length, u8 string, int fret, u8 velocity,
                   Handle* out);
// Deletes the note; its slurs are re-pointed or deleted in the same step.
EditResult deleteNote(Editor& editor, Handle h);
// kEditBadArgument for a negative start.
EditResult moveNote(Editor& editor, Handle h, i64 start);
// kEditBadArgument for a length below 1.
EditResult resizeNote(Editor& editor, Handle h, i64 length);
// The velocity clamped to 1..127; an unchanged velocity writes nothing.
EditResult setVelocity(Editor& editor, Handle h, int velocity);
// 0 clears, 1 slap, 2 pop; any other value changes nothing and answers done.
EditResult setTechnique(Editor& editor, Handle h, u8 technique);
// A non-empty text (cut to 22 bytes) sets the lyric syllable; null or empty
// clears it.
EditResult setLyric(Editor& editor, Handle h, const char* text, bool hyphen);
// Verse 0 is the lyric; verses 1 to 4 live in the verses component, which goes
// when all four are empty. kEditBadArgument for a verse above 4.
EditResult setVerse(Editor& editor, Handle h, u32 verse, const char* text, bool hyphen);
// A fret the instrument has; or, on a fretted track, a fret outside its range
// that is closer to the range than the current one and still sounds. Grace
// notes follow. kEditNoEntity for a note without a string.
EditResult setFret(Editor& editor, Handle h, int fret);
// Moves the note to another string (a drum note to another lane, keeping the
// kind of technique). kEditRejected for a string the track lacks or a position
// that gives no pitch. Grace notes follow.
EditResult changeString(Editor& editor, Handle h, int string, StringMove move);
// The articulation flags; 0 clears them.
EditResult setArticulation(Editor& editor, Handle h, u32 bits);
// Null or no points clears the bend. kEditBadArgument for more than 8 points, a
// time above 1000 or below the previous point's, or a value outside +-1200 cents.
EditResult setBend(Editor& editor, Handle h, const Bend* bend);
// Null or count 0 clears them. kEditBadArgument for more than 8 grace notes.
EditResult setGrace(Editor& editor, Handle h, const Grace* grace);
// Sets (a `mod` with points) or removes (null or no points) the modifier of
// `target` and `number`. kEditRejected when the note already has three others.
EditResult setModifier(Editor& editor, Handle h, u8 target, u8 number, const Modifier* mod);
// Null, or an ornament with nothing in it, clears it.
EditResult setOrnament(Editor& editor, Handle h, const Ornament* ornament);

// --- Chord symbols: own transaction ----------------------------------------------

// Zeroes the name field and copies `name` cut to 23 bytes (null copies nothing).
void setChordName(Chord& chord, const char* name);
// "Add Chord". `out` (may be null) is set to null first, then to the symbol.
// kEditBadArgument for a negative tick, a missing content or a symbol the song
// refuses.
EditResult addChord(Editor& editor, u32 contentId, i64 tick, const char* name, Handle* out);
// "Edit Chord": the whole chord component. Unchanged writes nothing;
// kEditBadArgument when the song refuses the new symbol.
EditResult setChord(Editor& editor, Handle h, const Chord& chord);
// "Delete Chord".
EditResult deleteChord(Editor& editor, Handle h);

// --- Slurs -------------------------------------------------------------------------

enum : u8 { kSlurPlain = 0, kSlurPhrasing = 1, kSlurDashed = 2 };
enum : u8 { kSlurAuto = 0, kSlurAbove = 1, kSlurBelow = 2 };

// The most slurs removeSlurs takes away at once.
constexpr u32 kMaxSlursRemoved = 256;

// "Slur" ("Phrasing Slur" for kind 1): a slur from the earlier-starting of two
// notes of one content to the later one. `outId` (may be null) is set to 0
// first, then to the new row's id. kEditNoEntity when either handle is no note;
// kEditBadArgument for notes of different contents or at the same tick, a kind
// or placement above 2, or a row the song refuses. Slurs of the same kind that
// the new one crosses or duplicates go.
EditResult addSlur(Editor& editor, Handle a, Handle b, u8 kind, u8 placement, u32* outId);
// Writes a valid slur row through the History after deleting every other slur
// of its content and kind whose span equals the new one's or crosses it (overlaps
// without either holding the other). Run it inside a transaction.
void writeSlur(Editor& editor, const Slur& slur);
// The ids of the slurs, in table order, that end on one of the notes or span the
// start of one of them (ends included); at most `max` go to `out`. Gives the
// number written.
u32 slursTouching(const Document& doc, const Handle* notes, u32 count, u32* out, u32 max);
// "Remove Slur": deletes the slurs touching the notes (at most 256) and clears
// the hammer-on and pull-off marks of each note and of the note before it on its
// string. kEditBadArgument when there is neither a slur nor such a mark.
EditResult removeSlurs(Editor& editor, const Handle* notes, u32 count);

}  // namespace vx
