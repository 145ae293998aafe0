/*
 * Implements the editor's lifetime and undo entry, the shared helpers for text and note records,
 * and the edits of chord symbols and slurs. The chord and slur edits check their arguments first
 * and open a labelled history step only when there is something to write, so a refused edit leaves
 * no step behind. commit and writeSlur open no step themselves and leave that to their caller.
 * Validity checks receive editor.refusal, through which they can report why a record was turned
 * down.
 */
#include "core/edit/Editor.h"

#include <cstring>

#include "core/base/Assert.h"
#include "core/base/Text.h"
#include "core/l10n/L10n.h"
#include "core/model/Document.h"
#include "core/model/RowRules.h"

namespace vx {
namespace {

L10nSlot gAddChordLabel = l10nSlot("Add Chord");
L10nSlot gEditChordLabel = l10nSlot("Edit Chord");
L10nSlot gDeleteChordLabel = l10nSlot("Delete Chord");
L10nSlot gSlurLabel = l10nSlot("Slur");
L10nSlot gPhrasingSlurLabel = l10nSlot("Phrasing Slur");
L10nSlot gRemoveSlurLabel = l10nSlot("Remove Slur");

constexpr u32 kLegatoMarks = 1u | 2u;  // hammerOn, pullOff

// A living chord symbol; its record goes to `out`.
bool readChord(const Document& doc, Handle h, EntityRecord* out) {
    if (isNull(h) || !doc.entities.isAlive(h)) return false;
    doc.entities.read(h, out);
    // The record has been filled in even when the entity turns out not to be a chord, so only the
    // result tells whether to use it.
    return (out->mask & kMaskChord) != 0;
}

bool hasLegatoMark(const Document& doc, Handle h) {
    if (isNull(h) || !doc.entities.isAlive(h)) return false;
    EntityRecord r;
    if (!readNote(doc, h, &r)) return false;
    // The flags count only while the mask says that the note has articulations.
    return (r.mask & kMaskArticulations) && (r.articulations.flags & kLegatoMarks);
}

// Clears hammer-on and pull-off of one note; the articulations go when nothing
// else is left in them.
void clearLegatoMarks(Editor& editor, Handle h) {
    EntityRecord r;
    // Null, dead and non-note handles end here, so removeSlurs can pass on what noteBeforeOnString
    // returns without testing it.
    if (!readNote(*editor.document, h, &r)) return;
    if (!(r.mask & kMaskArticulations) || !(r.articulations.flags & kLegatoMarks)) return;
    r.articulations.flags &= ~kLegatoMarks;
    if (r.articulations.flags == 0) r.mask &= ~kMaskArticulations;
    // Taking marks away cannot make a stored note invalid.
    commit(editor, h, r);
}

}  // namespace

const char* editResultName(u32 result) {
    switch (result) {
        case kEditDone: return "done";
        case kEditNoEntity: return "no such entity";
        case kEditRejected: return "rejected";
        case kEditBadArgument: return "bad argument";
        default: return "unknown";
    }
}

// --- Editor -------------------------------------------------------------------------

void Editor::init(Document* doc) {
    document = doc;
    // A null document is accepted and gives the history a null allocator.
    history.init(doc ? doc->alloc : nullptr);
    undoHook = nullptr;
    undoUser = 0;
    refusal = nullptr;
    writingUntil = 0;
}

void Editor::destroy() { history.destroy(); }

bool Editor::undo() {
    // Asked before the hook, so a read-only history refuses undo even when a host has installed
    // its own.
    if (history.readsOnly()) return false;
    // A hook replaces the editor's own undo completely, and its answer is returned as it is.
    if (undoHook) return undoHook(undoUser, 0);
    return history.undo(document);
}

// --- Common helpers ------------------------------------------------------------------

u32 copyCutText(char* field, u32 fieldBytes, const char* text, u32 limit) {
    // Strictly less, so at least one zero byte remains after the longest text: a 64-byte field
    // takes a limit of at most 63.
    VX_ASSERT(limit < fieldBytes);
    // Clearing the whole field ends the text and also makes equal names equal byte for byte, which
    // the memcmp in setChord relies on.
    std::memset(field, 0, fieldBytes);
    if (!text) return 0;
    // Looks at no more than limit + 1 bytes of the source, enough to tell that a text is too long
    // without scanning all of it.
    u32 n = u32(utf8Cut(text, strnlen(text, u64(limit) + 1), limit));
    std::memcpy(field, text, n);
    return n;
}

bool readNote(const Document& doc, Handle h, EntityRecord* out) {
    if (isNull(h) || !doc.entities.isAlive(h)) return false;
    doc.entities.read(h, out);
    const u32 note = kMaskNoteBase | kMaskNoteClip;
    // Both components have to be present; a record with just one of them is not taken for a note.
    return (out->mask & note) == note;
}

EditResult commit(Editor& editor, Handle h, const EntityRecord& record) {
    // A rejected record reaches neither the history nor the document.
    if (!editor.document->isRecordValid(record, &editor.refusal)) return kEditRejected;
    editor.history.write(editor.document, h, &record);
    return kEditDone;
}

// --- Chord symbols --------------------------------------------------------------------

void setChordName(Chord& chord, const char* name) {
    copyCutText(chord.name, sizeof chord.name, name, kChordNameBytes);
}

EditResult addChord(Editor& editor, u32 contentId, i64 tick, const char* name, Handle* out) {
    // Set first, so the caller gets a null handle on each path that fails.
    if (out) *out = kNullHandle;
    Document& doc = *editor.document;
    if (tick < 0 || !doc.content(contentId)) return kEditBadArgument;
    EntityRecord r = emptyRecord();
    r.mask = kMaskChord | kMaskChordClip;
    r.chord.tick = tick;
    setChordName(r.chord, name);
    r.chordClip.contentId = contentId;
    // Checked before the handle is reserved and the step opened, so a refused chord uses up
    // neither.
    if (!doc.isRecordValid(r, &editor.refusal)) return kEditBadArgument;

    editor.history.begin(gAddChordLabel);
    Handle h = doc.reserveEntityId();
    editor.history.write(&doc, h, &r);
    editor.history.commit();
    if (out) *out = h;
    return kEditDone;
}

EditResult setChord(Editor& editor, Handle h, const Chord& chord) {
    Document& doc = *editor.document;
    EntityRecord r;
    if (!readChord(doc, h, &r)) return kEditNoEntity;
    // An unchanged chord adds no undo step. The comparison covers the bytes after the name's end
    // as well, so names should be filled in through setChordName.
    if (std::memcmp(&r.chord, &chord, sizeof chord) == 0) return kEditDone;
    r.chord = chord;
    if (!doc.isRecordValid(r, &editor.refusal)) return kEditBadArgument;
    editor.history.begin(gEditChordLabel);
    editor.history.write(&doc, h, &r);
    editor.history.commit();
    return kEditDone;
}

EditResult deleteChord(Editor& editor, Handle h) {
    Document& doc = *editor.document;
    EntityRecord r;
    if (!readChord(doc, h, &r)) return kEditNoEntity;
    editor.history.begin(gDeleteChordLabel);
    // A null record deletes the entity.
    editor.history.write(&doc, h, nullptr);
    editor.history.commit();
    return kEditDone;
}

// --- Slurs --------------------------------------------------------------------------

void writeSlur(Editor& editor, const Slur& slur) {
    Document& doc = *editor.document;
    i64 newStart;
    i64 newEnd;
    // A slur whose span cannot be determined removes no others and is simply written.
    if (slurSpan(doc, slur, nullptr, nullptr, &newStart, &newEnd)) {
        // From the last row back, so a deletion never moves a row still to be seen.
        for (u32 i = doc.slurs.count; i-- > 0;) {
            // The count is read again because each deletion shrinks the table.
            if (i >= doc.slurs.count) continue;
            // A copy, since deleting the row would leave a reference pointing at something else.
            const Slur old = doc.slurs[i];
            // Skipping the slur's own id lets an existing slur be written again without deleting
            // itself first.
            if (old.id == slur.id || old.contentId != slur.contentId || old.kind != slur.kind) continue;
            i64 oldStart;
            i64 oldEnd;
            if (!slurSpan(doc, old, nullptr, nullptr, &oldStart, &oldEnd)) continue;
            bool equal = oldStart == newStart && oldEnd == newEnd;
            bool overlap = newStart < oldEnd && oldStart < newEnd;
            bool newInside = newStart >= oldStart && newEnd <= oldEnd;
            bool oldInside = oldStart >= newStart && oldEnd <= newEnd;
            // Nested slurs may stand together; crossing or identical ones of the same kind may
            // not. A new slur from 0 to 480 removes an old one from 240 to 720 but keeps one from
            // 0 to 960. It also keeps one from 480 to 960, since merely touching is no overlap.
            if (equal || (overlap && !newInside && !oldInside))
                editor.history.writeRow(&doc, kTableSlurs, old.id, nullptr);
        }
    }
    editor.history.writeRow(&doc, kTableSlurs, slur.id, &slur);
}

EditResult addSlur(Editor& editor, Handle a, Handle b, u8 kind, u8 placement, u32* outId) {
    if (outId) *outId = 0;
    Document& doc = *editor.document;
    EntityRecord ra;
    EntityRecord rb;
    if (!readNote(doc, a, &ra) || !readNote(doc, b, &rb)) return kEditNoEntity;
    if (ra.noteClip.contentId != rb.noteClip.contentId) return kEditBadArgument;
    if (kind > kSlurDashed || placement > kSlurBelow) return kEditBadArgument;
    // Two notes that start together, such as those of one chord, leave no time for a slur to span.
    if (ra.noteBase.start == rb.noteBase.start) return kEditBadArgument;

    Slur row{};
    // Checked under the id newId will hand out, so that a refused slur uses none.
    row.id = doc.nextId;
    row.contentId = ra.noteClip.contentId;
    // The notes may be given in either order; the earlier one becomes the start of the slur.
    bool aFirst = ra.noteBase.start < rb.noteBase.start;
    row.from = aFirst ? a : b;
    row.to = aFirst ? b : a;
    row.kind = kind;
    row.placement = placement;
    if (!isSlurValid(doc, row, &editor.refusal)) return kEditBadArgument;

    editor.history.begin(kind == kSlurPhrasing ? gPhrasingSlurLabel : gSlurLabel);
    row.id = doc.newId();
    writeSlur(editor, row);
    editor.history.commit();
    if (outId) *outId = row.id;
    return kEditDone;
}

u32 slursTouching(const Document& doc, const Handle* notes, u32 count, u32* out, u32 max) {
    if (count == 0 || !notes) return 0;
    u32 n = 0;
    // Stops once `out` is full, so a result equal to `max` may leave out further slurs.
    for (u32 i = 0; i < doc.slurs.count && n < max; ++i) {
        const Slur& slur = doc.slurs[i];
        i64 start = 0;
        i64 end = 0;
        bool spanned = slurSpan(doc, slur, nullptr, nullptr, &start, &end);
        bool touched = false;
        for (u32 k = 0; k < count && !touched; ++k) {
            Handle h = notes[k];
            // Tested apart from the span, so a slur without a usable span can still be found
            // through its end notes.
            if (h == slur.from || h == slur.to) touched = true;
            i64 tick;
            if (spanned && slurNote(doc, h, slur.contentId, &tick) && tick >= start && tick <= end) touched = true;
        }
        // Each slur is added once, however many of the notes touch it.
        if (touched) out[n++] = slur.id;
    }
    return n;
}

EditResult removeSlurs(Editor& editor, const Handle* notes, u32 count) {
    Document& doc = *editor.document;
    u32 ids[kMaxSlursRemoved];
    u32 found = slursTouching(doc, notes, count, ids, kMaxSlursRemoved);
    // Without a slur the call still has work if a legato mark is there. The note before on the
    // same string is asked too, because its marks are cleared as well.
    if (found == 0) {
        bool marked = false;
        for (u32 k = 0; k < count && !marked; ++k)
            marked = hasLegatoMark(doc, notes[k]) || hasLegatoMark(doc, doc.noteBeforeOnString(notes[k]));
        if (!marked) return kEditBadArgument;
    }

    editor.history.begin(gRemoveSlurLabel);
    // The rows are named by id, not by position, so one deletion does not disturb the next.
    for (u32 i = 0; i < found; ++i) editor.history.writeRow(&doc, kTableSlurs, ids[i], nullptr);
    for (u32 k = 0; k < count; ++k) {
        Handle before = doc.noteBeforeOnString(notes[k]);
        clearLegatoMarks(editor, notes[k]);
        clearLegatoMarks(editor, before);
    }
    editor.history.commit();
    return kEditDone;
}

}  // namespace vx
