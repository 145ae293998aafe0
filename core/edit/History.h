// History: every undoable change to a song, grouped into labelled steps.
//
// Edits write rows through writeRow and entities through write; each call
// records the row or record as it was before the step's first write and as it
// is after the last, then goes through the document's own writers. Writes
// between begin and the matching commit form one Transaction, one undo step
// ("Add Clip", "Delete Bars"). Transactions nest: only the outermost commit ends
// the step, asks the permission gate (Permissions.h) whether the step may stand,
// marks the sheet-reading bars its note changes touched as checked and calls the
// committed callback. cancel rolls the open step back and closes every level.
// A write outside any transaction is a step of its own with an empty label.
//
// The History does not own the Document: every write and every undo names the
// document; the History remembers the last one written for its commit. It owns
// both stacks, every step's arrays and every diff, all on `allocator`.
//
// The embedding application sets `permissions`, `onCommitted` with
// `onCommittedUser` and `keepSheetMarks` directly, and reads the refusal record
// (`refusals`, `refusedArea`, `refusedTrack`, `refusedLabel`) directly; nothing
// in the core sets them.
//
// One thread at a time, together with its Document. Commit or cancel without an
// open transaction and undo or clear with one open are fatal; so is an invalid
// row or record reaching the document's writers (callers validate first).
#pragma once

#include "core/base/Array.h"
#include "core/base/Handle.h"
#include "core/base/HandleMap.h"
#include "core/base/Types.h"
#include "core/l10n/L10n.h"
#include "core/model/EntityRecord.h"
#include "core/model/SheetLibrary.h"

namespace vx {

struct Document;
struct Permissions;

// Room for the largest row (a Presentation, 524 bytes) and for a whole
// EntityRecord (496 bytes): the size of a whole image diffImage gives.
constexpr u32 kDiffImageBytes = 576;
// Bytes of a step's label, the terminating zero included.
constexpr u32 kHistoryLabelBytes = 32;
// beforeIndex of a row that did not exist, and every diff's afterIndex.
constexpr u32 kNoRowIndex = 0xFFFFFFFFu;

// kDiffDropped marks, only inside a large open step, a diff that a later write
// made pointless (the thing is back as it was); the step's close takes such
// diffs out, so no committed step, undo or diff ever sees one.
enum : u8 { kDiffEntity = 0, kDiffRow = 1, kDiffDropped = 2 };

// One changed row or entity of a step, spanning from before the step's first
// write of it to after its last.
struct Diff {
    u8 kind;       // kDiffEntity or kDiffRow
    u8 table;      // 1 to 31 for a row; 0 for an entity
    u8 hadBefore;  // existed before the first write of the step
    u8 hasAfter;   // exists after the last write
    u32 key;       // the row's key; 0 for an entity
    Handle handle; // the entity's handle; null for a row
    // A row's storage index before the first write (kNoRowIndex when it did not
    // exist), so that undo puts a deleted row back in place; 0 for an entity.
    u32 beforeIndex;
    // Always kNoRowIndex: re-applying the after image leaves placement to the
    // table.
    u32 afterIndex;
    // The two images, kept in the step's `images` bytes as what differs from
    // something already known: the before image as its runs of bytes that are
    // not zero, the after image as its runs that differ from the before image.
    // A transposed note keeps a few bytes of after image, not a whole record.
    // Read them whole through diffImage.
    u32 beforeAt;     // offset of the before image's runs in the step's images
    u32 afterAt;      // offset of the after image's runs
    u16 beforeBytes;  // 0 when the thing did not exist or was all zeros
    u16 afterBytes;   // 0 when it no longer exists or is as it was
};

// One undo step.
struct Transaction {
    Array<Diff> diffs;       // in the order of their first write
    Array<u8> images;        // the diffs' images as runs (Diff::beforeAt)
    char label[kHistoryLabelBytes];  // empty when none was given
    Array<CheckMark> marks;  // sheet-reading check marks changed in this step
    u32 serial;              // given at commit; 0 while open
    u32 reserved;
};

// Where the open step keeps each written thing's diff, so that a write finds
// the diff it continues, and a diff made pointless leaves the step, without
// walking the step's earlier diffs: a step may hold tens of thousands of them
// (a dense write, a proposal replayed whole). Built once the step holds more
// than a handful (walking a few costs less), kept up to date from then on and
// freed when the step closes.
struct StepIndex {
    HandleMap entities;   // entity handle -> position of its newest diff
    Array<u32> previous;  // per diff: position of the same entity's diff before it; kNoRowIndex when none
    Array<u32> rows;      // positions of the row diffs, oldest first
    u32 dropped;          // kDiffDropped diffs waiting for the close
    bool built;
};

// A place in the committed history: how many diffs and check marks all
// committed steps held together, and the clear it came after. A fold only
// joins steps, so the place stays where it was; an undo past it, or a clear,
// loses it.
struct HistoryPlace {
    u64 diffs;
    u64 marks;
    u32 cleared;  // clearedSerial when it was taken
    u32 reserved;
};

struct History {
    Allocator* allocator;
    Array<Transaction> undoStack;  // committed steps, oldest first
    Array<Transaction> redoStack;  // steps taken back by undo, in that order
    Transaction open;              // the step being built
    StepIndex openIndex;           // belongs to `open`; empty until it grows
    u32 depth;                     // begin/commit nesting; 0: none open
    // Called after a step with at least one diff is accepted; null when unset.
    void (*onCommitted)(std::uintptr_t user, const Transaction& step);
    std::uintptr_t onCommittedUser;
    // The gate in force; null allows every change.
    const Permissions* permissions;
    u32 refusals;      // steps the gate refused since init
    u32 refusedArea;   // area bit of the change that made the last refusal
    u32 refusedTrack;  // its track id; 0 when it belongs to no track
    char refusedLabel[kHistoryLabelBytes];  // label of the last refused step
    u32 lastSerial;    // serial of the last committed step; 0 before the first
    u32 clearedSerial; // lastSerial at the last clear
    Document* document;  // named by the last write; null until then
    // Belongs to the open step: when true its commit leaves sheet bars alone.
    // Every new open step starts false.
    bool keepSheetMarks;

    // --- Life cycle --------------------------------------------------------------

    // Empty stacks and an empty open step on `alloc` (null: defaultAllocator()).
    void init(Allocator* alloc);
    // Frees both stacks with every step's arrays and the open step; safe on a
    // zeroed History.
    void destroy();

    // --- Transactions ------------------------------------------------------------

    // Opens a nesting level. Only the outermost begin starts a fresh step, with
    // `label` (null: none; cut to 31 bytes at a character boundary); a nested
    // begin ignores its label.
    void begin(const char* label);
    // The label read from its slot now, so a step keeps the language it was
    // made in.
    void begin(L10nSlot& label) { begin(label.get()); }
    // Ends one level; the outermost commit accepts, refuses or drops the step.
    // Fatal when none is open.
    void commit();
    // Rolls the open step back on `doc` and closes every level. Fatal when none
    // is open.
    void cancel(Document* doc);

    // --- Writes ------------------------------------------------------------------

    // Creates, replaces or (record null) deletes entity `h` on `doc` and records
    // the change. A note that is deleted or leaves its clip content first takes
    // its slurs along (re-pointed to the nearest note between it and the other
    // end, else deleted) as row changes of the same step. True when the entity
    // existed before. The record must be valid for `doc`.
    bool write(Document* doc, Handle h, const EntityRecord* record);
    // Inserts, replaces or (row null) deletes the row with `key` of `table` on
    // `doc` and records the change. True when the row existed before. The row
    // must pass the table's rules.
    bool writeRow(Document* doc, u32 table, u32 key, const void* row);
    // The commonest edit: one row change as a step of its own labelled `label`
    // (or as part of the step a caller already opened).
    void writeRowStep(L10nSlot& label, Document* doc, u32 table, u32 key, const void* row) {
        begin(label);
        writeRow(doc, table, key, row);
        commit();
    }

    // --- Steps -------------------------------------------------------------------

    // Takes the last committed step back on `doc` and moves it to the redo
    // stack. False, changing nothing, when the session may only read, nothing is
    // on the stack or the gate refuses the step. Fatal with a step open.
    bool undo(Document* doc);
    // Joins the last `n` committed steps into the earliest of them, which keeps
    // its serial and takes `label` when not null. False, changing nothing, for
    // n 0, n above the stack's count or a step open.
    bool fold(u32 n, const char* label);
    // Drops both stacks. Fatal with a step open.
    void clear();
    // Whether step `serial` was committed since the last clear and is no longer
    // on the undo stack (taken back or folded into an earlier step).
    bool undone(u32 serial) const;
    // The gate lets the session read but change nothing.
    bool readsOnly() const;

    // --- Places ------------------------------------------------------------------
    // The document as it was at an earlier place, without a step of its own:
    // rewind writes the before images of everything after `at` (the open step
    // first, then the committed steps, newest first) straight into the
    // document, and replay writes them forward again, so that between the two
    // the song can be read or saved as it was. Neither records anything nor
    // asks the gate; they cost what was written since `at`.

    // Where the committed steps end now.
    HistoryPlace place() const;
    // Whether `at` can still be rewound to: no clear since, and the committed
    // steps still hold at least its diffs and marks.
    bool reaches(const HistoryPlace& at) const;
    // Takes `doc` back to `at`; only after reaches(at).
    void rewind(Document* doc, const HistoryPlace& at) const;
    // Undoes rewind(doc, at).
    void replay(Document* doc, const HistoryPlace& at) const;
};

// One side of `diff`, a diff of `step`, as a whole image into `out`
// (kDiffImageBytes): the before image when `after` is false, else the after
// image. The row (rowSize of its table meaningful bytes), the whole
// EntityRecord or the LoopRange; zero past that and when the thing did not
// exist (before) or no longer exists (after).
void diffImage(const Transaction& step, const Diff& diff, bool after, u8* out);

// Copies `text` into a step label: zeroed, then at most 31 bytes cut at a UTF-8
// character boundary (empty for null).
void setHistoryLabel(char out[kHistoryLabelBytes], const char* text);

}  // namespace vx
