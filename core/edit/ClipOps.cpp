/*
 * Changes clips, markers, tempo, meter, key signatures and the song loop of a Document by writing
 * changed rows and notes through the editor's history. An edit checks its arguments before it
 * opens a history step, so a refused one leaves the document as it was. Edits that write several
 * rows put them between begin and commit, and a single row usually goes through writeRowStep.
 * Clips may share one content, so an edit to a content shows in every clip that plays it. The
 * copying and dropping helpers open no step of their own and must be called inside one.
 */
#include "core/edit/ClipOps.h"
#include "core/edit/LoopEdit.h"

#include <cmath>
#include <cstring>

#include "core/l10n/L10n.h"
#include "core/model/Document.h"
#include "core/model/Markers.h"
#include "core/model/RowRules.h"

namespace vx {
namespace {

// These labels name the history steps. Where one function has two directions, such as mute and
// unmute or ramp and hold, it picks the label by the new state.
L10nSlot gAddClipLabel = l10nSlot("Add Clip");
L10nSlot gMoveClipLabel = l10nSlot("Move Clip");
L10nSlot gRenameClipLabel = l10nSlot("Rename Clip");
L10nSlot gResizeClipLabel = l10nSlot("Resize Clip");
L10nSlot gRepeatClipLabel = l10nSlot("Repeat Clip");
L10nSlot gMuteClipLabel = l10nSlot("Mute Clip");
L10nSlot gUnmuteClipLabel = l10nSlot("Unmute Clip");
L10nSlot gTrimClipLabel = l10nSlot("Trim Clip");
L10nSlot gDuplicateLinkedLabel = l10nSlot("Duplicate Clip (Linked)");
L10nSlot gDuplicateClipLabel = l10nSlot("Duplicate Clip");
L10nSlot gMakeUniqueLabel = l10nSlot("Make Clip Unique");
L10nSlot gDeleteClipLabel = l10nSlot("Delete Clip");
L10nSlot gAddMarkerLabel = l10nSlot("Add Marker");
L10nSlot gMoveMarkerLabel = l10nSlot("Move Marker");
L10nSlot gRenameMarkerLabel = l10nSlot("Rename Marker");
L10nSlot gSetCueLabel = l10nSlot("Set Cue");
L10nSlot gRemoveCueLabel = l10nSlot("Remove Cue");
L10nSlot gMarkerColourLabel = l10nSlot("Marker Colour");
L10nSlot gDeleteMarkerLabel = l10nSlot("Delete Marker");
L10nSlot gChangeTempoLabel = l10nSlot("Change Tempo");
L10nSlot gRampTempoLabel = l10nSlot("Ramp Tempo");
L10nSlot gHoldTempoLabel = l10nSlot("Hold Tempo");
L10nSlot gRemoveTempoLabel = l10nSlot("Remove Tempo Change");
L10nSlot gChangeMeterLabel = l10nSlot("Change Time Signature");
L10nSlot gKeySignatureLabel = l10nSlot("Key Signature");
L10nSlot gLoopLabel = l10nSlot("Loop");
// The name of a marker added without one.
L10nSlot gMarkerName = l10nSlot("Marker");

// Largest colour a marker takes: 24 bits. addMarker and setMarkerColor refuse anything above it
// rather than masking it.
constexpr u32 kMaxColor = 0xFFFFFF;
// Bit of ClipInstance::flags. setClipMuted changes this bit alone, so the other flags survive.
constexpr u32 kClipMuted = 1;
// A tempo row is keyed by the low 32 bits of its tick, so ticks stay below 2^32.
constexpr i64 kMaxTempoTick = 0xFFFFFFFFll;
// Bytes of a clip name taken before its trailing spaces are removed.
constexpr u32 kClipNameTaken = 255;
constexpr u32 kCueBytes = sizeof(Marker::cue);

// start + length without running past the largest tick.
i64 endOf(i64 start, i64 length) {
    // With start = INT64_MAX - 10 and length 20, 20 is more than the 10 left, so the result is
    // INT64_MAX. The test on start keeps the subtraction itself from overflowing when start is
    // negative.
    return start > 0 && length > INT64_MAX - start ? INT64_MAX : start + length;
}

// Runs the table's own row rules on a row that is not yet written, so callers can refuse before a
// history step is open. The reason for a refusal goes to `why`.
bool contentRowValid(Document& doc, const ClipContent& row, const char** why) {
    return rowValid(&doc, kTableContents, row.id, reinterpret_cast<const u8*>(&row), why);
}

// A content is held by clips and by takes. Links from read bars are not counted here;
// dropClipContent asks reachedByReadBar about those as well.
bool contentUsed(const Document& doc, u32 contentId) {
    for (const ClipInstance& inst : doc.instances)
        if (inst.contentId == contentId) return true;
    for (const Take& take : doc.takes)
        if (take.content == contentId) return true;
    return false;
}

// Looks through the read bars of the whole document, so a link from a content that is staying
// keeps its target alive.
bool reachedByReadBar(const Document& doc, u32 contentId) {
    for (const ReadBar& bar : doc.readBars)
        if (bar.secondContent == contentId) return true;
    return false;
}

// Linear search, used on the `seen` list so that a content is queued once even when several read
// bars name it.
bool listed(const Array<u32>& ids, u32 id) {
    for (u32 x : ids)
        if (x == id) return true;
    return false;
}

// Deletes what lives in a content (not the content row): its notes and chord
// symbols (their slurs go with the notes), any slur left over, its rhythm cells
// and read bars. The second contents of its read bars not seen before are
// appended to `pending` and `seen`; read bars of other contents that reach this
// one lose the link.
void clearContent(Editor& editor, u32 contentId, Array<u32>* pending, Array<u32>* seen) {
    Document& doc = *editor.document;
    // The content is looked up again on each turn because every write changes its list. The loop
    // ends when the list is empty, so it relies on a null write taking the note off it.
    for (;;) {
        const DocContent* c = doc.content(contentId);
        if (!c || c->notes.count == 0) break;
        editor.history.write(&doc, c->notes[c->notes.count - 1], nullptr);
    }
    for (;;) {
        const DocContent* c = doc.content(contentId);
        if (!c || c->chords.count == 0) break;
        editor.history.write(&doc, c->chords[c->chords.count - 1], nullptr);
    }
    // A slur whose notes were already gone before would otherwise outlive its
    // content.
    for (u32 i = doc.slurs.count; i-- > 0;) {
        // Walking down from the end keeps the rows still to visit in place when one is removed.
        // The index is tested again in case a write takes more than one row off the table.
        if (i < doc.slurs.count && doc.slurs[i].contentId == contentId)
            editor.history.writeRow(&doc, kTableSlurs, doc.slurs[i].id, nullptr);
    }
    for (u32 i = doc.rhythmCells.count; i-- > 0;) {
        if (i < doc.rhythmCells.count && doc.rhythmCells[i].contentId == contentId)
            editor.history.writeRow(&doc, kTableRhythmCells, doc.rhythmCells[i].id, nullptr);
    }
    for (u32 i = doc.readBars.count; i-- > 0;) {
        if (i >= doc.readBars.count) continue;
        // A copy, because secondContent is still needed after the write below has removed the row.
        ReadBar bar = doc.readBars[i];
        if (bar.contentId == contentId) {
            editor.history.writeRow(&doc, kTableReadBars, bar.id, nullptr);
            // Zero means the read bar has no second content. dropClipContent puts the starting
            // content in `seen` beforehand, so a link back to it is not queued.
            if (bar.secondContent != 0 && !listed(*seen, bar.secondContent)) {
                seen->push(bar.secondContent);
                pending->push(bar.secondContent);
            }
        } else if (bar.secondContent == contentId) {
            // The other content keeps its read bar; clearing the link stops it from naming a
            // content that is about to go.
            bar.secondContent = 0;
            editor.history.writeRow(&doc, kTableReadBars, bar.id, &bar);
        }
    }
}

// Whether a rhythm cell at its new place overlaps another cell of its content
// once every cell of the content has moved by -d. Cells before index `at` in
// the table have not moved yet; those after it have.
bool overlapsMoved(const Document& doc, const RhythmCell& cell, u32 at, i64 d) {
    // Ranges are half open, so cells that only touch do not overlap. Take d = 100 and cells
    // 100-200 and 200-300 at indices 0 and 1. The second moves first, to 100-200; the first is
    // still unmoved and counts as 0-100, so the test 100 < 100 fails and the second is kept.
    i64 end = endOf(cell.start, cell.length);
    for (u32 j = 0; j < doc.rhythmCells.count; ++j) {
        const RhythmCell& other = doc.rhythmCells[j];
        if (j == at || other.contentId != cell.contentId) continue;
        i64 start = j < at ? other.start - d : other.start;
        if (start < end && cell.start < endOf(start, other.length)) return true;
    }
    return false;
}

// Moves every note and chord symbol of the content by -d; those that would
// start before the content are deleted.
void moveContentEntities(Editor& editor, u32 contentId, i64 d) {
    Document& doc = *editor.document;
    const DocContent* c = doc.content(contentId);
    if (!c) return;
    // The lists re-sort as entities move, so walk copies of them.
    Array<Handle> handles;
    // Scratch arrays take their memory from the document's allocator and give it back through
    // release, so an early return added after this point must release them too.
    handles.init(doc.alloc);
    handles.append(c->notes.items, c->notes.count);
    handles.append(c->chords.items, c->chords.count);
    for (Handle h : handles) {
        EntityRecord r = emptyRecord();
        doc.entities.read(h, &r);
        // Notes and chord symbols keep their time in different fields; the mask tells which one
        // this record uses.
        i64* time = (r.mask & kMaskNoteBase) ? &r.noteBase.start : &r.chord.tick;
        *time -= d;
        // With d = 480 a note at 480 lands on 0 and stays, while one at 240 would land on -240 and
        // is deleted. A negative d moves everything later instead.
        bool keep = *time >= 0 && doc.isRecordValid(r);
        editor.history.write(&doc, h, keep ? &r : nullptr);
    }
    handles.release();
}

// Moves every rhythm cell of the content by -d, walking the table from its
// last row; a cell that falls before the content or no longer fits goes.
void moveContentCells(Editor& editor, u32 contentId, i64 d) {
    Document& doc = *editor.document;
    // The direction matters beyond safe removal: overlapsMoved takes rows below `i` as not yet
    // moved, so walking upwards would make it compare against wrong places.
    for (u32 i = doc.rhythmCells.count; i-- > 0;) {
        if (i >= doc.rhythmCells.count) continue;
        RhythmCell cell = doc.rhythmCells[i];
        if (cell.contentId != contentId) continue;
        cell.start -= d;
        // Every cell of the content moves alike, so a cell is compared with the
        // others at their new places: compared with cells not yet moved, two
        // neighbours would seem to overlap and the moved one would be lost.
        bool keep = cell.start >= 0 && isRhythmCellValid(doc, cell, false) && !overlapsMoved(doc, cell, i, d);
        editor.history.writeRow(&doc, kTableRhythmCells, cell.id, keep ? &cell : nullptr);
    }
}

// Writes a copy of the content row `source` under a fresh id and copies
// everything in the content into it; gives the new id.
u32 writeContentCopy(Editor& editor, const ClipContent& source) {
    Document& doc = *editor.document;
    // Everything but the id is carried over, including the name, length, recording and offset.
    ClipContent copy = source;
    copy.id = doc.newId();
    // The row has to exist before copyNotes runs, since copyNotes gives up at once when the target
    // content is not in the document.
    editor.history.writeRow(&doc, kTableContents, copy.id, &copy);
    copyNotes(editor, source.id, copy.id);
    return copy.id;
}

// Copies the text without its leading and trailing spaces into `out` (limit +
// 1 bytes), at most `limit` bytes of it; with `cutFirst` the text is cut to
// `limit` bytes before its trailing spaces go. Gives the length copied.
u32 trimSpaces(const char* text, char* out, u32 limit, bool cutFirst) {
    // Set first so that a null text leaves an empty string.
    out[0] = 0;
    if (!text) return 0;
    while (*text == ' ') ++text;
    // The order of cutting and trimming shows when the cut falls on a space. With limit 5, "abcd
    // ef" cut first becomes "abcd " and then "abcd"; trimmed first it has no trailing space to
    // lose and ends as "abcd " with the space kept.
    u64 n = cutFirst ? strnlen(text, limit) : std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') --n;
    // Matters only when the text was not cut first; otherwise n is within the limit already.
    if (n > limit) n = limit;
    std::memcpy(out, text, n);
    out[n] = 0;
    return u32(n);
}

// addMarker and moveMarker use this to keep one marker a tick. `exceptId` leaves out the marker
// being moved, so its own place does not count as taken.
const Marker* markerAtTick(const Document& doc, i64 tick, u32 exceptId) {
    for (const Marker& m : doc.markers)
        if (m.tick == tick && m.id != exceptId) return &m;
    return nullptr;
}

// The upper bound is what lets the edits below turn a tick into its u32 row key without losing
// bits.
bool tempoTickInRange(i64 tick) { return tick >= 0 && tick <= kMaxTempoTick; }

// The tempo row at exactly `tick`.
bool readTempo(const Document& doc, i64 tick, TempoRow* out) {
    // The key alone is not proof of a match: tick 2^32 + 480 shortens to the same key as tick 480,
    // so the full tick is compared as well.
    return doc.readRow(kTableTempo, u32(u64(tick)), out) && out->tick == tick;
}

}  // namespace

// The clip itself is part of the count: 1 means its content is its own, and more than 1 means an
// edit to the content reaches other clips.
u32 linkedInstanceCount(const Document& doc, u32 instanceId) {
    return countLinked(doc.instance(instanceId), doc.instances);
}

// --- Clips ---------------------------------------------------------------------------

EditResult addClip(Editor& editor, u32 voiceId, i64 start, i64 length, u32* outId) {
    // Cleared before the checks, so a caller that ignores the result still reads 0 after a
    // refusal.
    if (outId) *outId = 0;
    Document& doc = *editor.document;
    if (length <= 0 || length > kMaxClipLength || start < 0) return kEditBadArgument;
    const Voice* voice = doc.voice(voiceId);
    // The track is checked too, because its id is stored in the new content.
    if (!voice || !doc.track(voice->trackId)) return kEditBadArgument;

    ClipContent content{};
    content.trackId = voice->trackId;
    content.length = length;
    editor.history.begin(gAddClipLabel);
    content.id = doc.newId();
    // The content is written before the instance that names it, so the instance row does not point
    // at a missing content.
    editor.history.writeRow(&doc, kTableContents, content.id, &content);
    // The fields not set below stay zero. A span of 0 means the clip plays its content once, at
    // the content's own length.
    ClipInstance inst{};
    inst.id = doc.newId();
    inst.voiceId = voiceId;
    inst.contentId = content.id;
    inst.start = start;
    editor.history.writeRow(&doc, kTableInstances, inst.id, &inst);
    editor.history.commit();
    if (outId) *outId = inst.id;
    return kEditDone;
}

// Moves a clip in time and, when voiceId is not 0, to another voice. A voiceId of 0 keeps the
// present voice.
EditResult moveClip(Editor& editor, u32 instanceId, i64 start, u32 voiceId) {
    Document& doc = *editor.document;
    const ClipInstance* inst = doc.instance(instanceId);
    if (!inst || start < 0) return kEditBadArgument;
    ClipInstance row = *inst;
    if (voiceId != 0) {
        const Voice* to = doc.voice(voiceId);
        const Voice* from = doc.voice(inst->voiceId);
        // Only a voice of the same track will do: the content stores its track id and may be
        // shared, so a move across tracks would leave the two out of step.
        if (!to || !from || to->trackId != from->trackId) return kEditBadArgument;
        row.voiceId = voiceId;
    }
    row.start = start;
    editor.history.writeRowStep(gMoveClipLabel, &doc, kTableInstances, row.id, &row);
    return kEditDone;
}

// Takes a content id, not a clip id, so linked clips are renamed together. A null name counts as
// empty.
EditResult renameClip(Editor& editor, u32 contentId, const char* name) {
    Document& doc = *editor.document;
    ClipContent row;
    if (!doc.readRow(kTableContents, contentId, &row)) return kEditBadArgument;
    char taken[kClipNameTaken + 1];
    trimSpaces(name, taken, kClipNameTaken, true);
    char field[sizeof row.name];
    setClipName(field, taken);
    // The comparison is made after trimming and shortening, so typing the same name with extra
    // spaces adds no history step.
    if (std::memcmp(field, row.name, sizeof field) == 0) return kEditDone;
    std::memcpy(row.name, field, sizeof field);
    editor.history.writeRowStep(gRenameClipLabel, &doc, kTableContents, row.id, &row);
    return kEditDone;
}

// Changes the length of the content, and so of every clip that plays it. Notes past a shorter end
// stay in the content; fitContentToSpan is the edit that deletes them.
EditResult resizeClip(Editor& editor, u32 instanceId, i64 length) {
    Document& doc = *editor.document;
    const ClipInstance* inst = doc.instance(instanceId);
    if (!inst || length < 1 || length > kMaxClipLength) return kEditBadArgument;
    ClipContent row;
    if (!doc.readRow(kTableContents, inst->contentId, &row)) return kEditBadArgument;
    row.length = length;
    // On a refusal the reason is left in editor.refusal and no step has been opened.
    if (!contentRowValid(doc, row, &editor.refusal)) return kEditRejected;
    editor.history.writeRowStep(gResizeClipLabel, &doc, kTableContents, row.id, &row);
    return kEditDone;
}

// Sets how long this one clip runs, repeating or cutting its content, without touching the content
// or its other clips.
EditResult setClipSpan(Editor& editor, u32 instanceId, i64 span) {
    Document& doc = *editor.document;
    const ClipInstance* inst = doc.instance(instanceId);
    if (!inst || span < 0) return kEditBadArgument;
    ClipInstance row = *inst;
    const DocContent* content = doc.content(inst->contentId);
    // A span equal to the content's length is stored as 0, so the clip keeps following the content
    // when its length changes later. For a content of 1920, a span of 1920 becomes 0, while 3840
    // is kept and gives two passes.
    row.span = content && span == content->length ? 0 : span;
    editor.history.writeRowStep(gRepeatClipLabel, &doc, kTableInstances, row.id, &row);
    return kEditDone;
}

namespace {

// A note's or chord symbol's tick inside its content.
i64* entityTick(EntityRecord& r) {
    // The pointer goes into the record passed in, so a caller can change the tick in place and
    // then write the record. Null means the record is neither a note nor a chord symbol of a clip.
    if (r.mask & kMaskNoteClip) return &r.noteBase.start;
    if (r.mask & kMaskChordClip) return &r.chord.tick;
    return nullptr;
}

// The content's notes and chord symbols starting at `from` or later, gone.
void dropFrom(Editor& editor, u32 contentId, i64 from) {
    Document& doc = *editor.document;
    Array<Handle> gone;
    gone.init(doc.alloc);
    const DocContent* c = doc.content(contentId);
    // Two turns, the notes and then the chord symbols. Handles are gathered first and deleted
    // afterwards, because deleting while walking would change the list under the loop.
    for (u32 list = 0; c && list < 2; ++list) {
        const Array<Handle>& handles = list ? c->chords : c->notes;
        for (Handle h : handles) {
            EntityRecord r = emptyRecord();
            doc.entities.read(h, &r);
            const i64* tick = entityTick(r);
            // Only the start counts: with `from` = 960 a note at 959 stays even if it sounds past
            // 960, and one at 960 goes.
            if (tick && *tick >= from) gone.push(h);
        }
    }
    for (Handle h : gone) editor.history.write(&doc, h, nullptr);
    gone.release();
}

// Every pass after the first of a content `length` long played over `span`,
// written out: a copy of each note and chord symbol of the first pass that
// starts inside the span.
void writeOutPasses(Editor& editor, u32 contentId, i64 length, i64 span) {
    Document& doc = *editor.document;
    // The handles are copied before anything is written, since the new notes join the same lists
    // and would otherwise be repeated themselves.
    Array<Handle> first;
    first.init(doc.alloc);
    const DocContent* c = doc.content(contentId);
    if (c) {
        first.append(c->notes.items, c->notes.count);
        first.append(c->chords.items, c->chords.count);
    }
    for (Handle h : first) {
        EntityRecord r = emptyRecord();
        doc.entities.read(h, &r);
        i64* tick = entityTick(r);
        if (!tick) continue;
        // The first pass's tick is saved because the loop overwrites the record's tick for each
        // copy.
        i64 at = *tick;
        // With length 960 and span 2400, a note at 240 is copied to 1200 and 2160, and a note at
        // 600 only to 1560, as 2520 lies past the span. The length must be positive or the loop
        // would not advance; fitContentToSpan checks that.
        for (i64 shift = length; shift < span && at + shift < span; shift += length) {
            *tick = at + shift;
            if (!doc.isRecordValid(r)) continue;
            Handle copy = doc.reserveEntityId();
            editor.history.write(&doc, copy, &r);
        }
    }
    first.release();
}

}  // namespace

// Makes the content exactly as long as the clip plays. A shorter span deletes what starts past it,
// and a longer one turns the repeats into real notes, after which the clip needs no span.
EditResult fitContentToSpan(Editor& editor, u32 instanceId) {
    Document& doc = *editor.document;
    const ClipInstance* inst = doc.instance(instanceId);
    if (!inst) return kEditBadArgument;
    ClipContent row;
    // A content with a recording is refused, since writing out passes copies notes and chord
    // symbols, not sound.
    if (!doc.readRow(kTableContents, inst->contentId, &row) || row.length <= 0 || row.source) return kEditBadArgument;
    // The content may belong to this clip alone; changing it under linked clips would change what
    // they play.
    if (linkedInstanceCount(doc, instanceId) > 1) return kEditBadArgument;
    i64 span = doc.spanOf(*inst);
    if (span == row.length) return kEditDone;
    if (span < 1 || span > kMaxClipLength) return kEditRejected;
    i64 length = row.length;
    row.length = span;
    if (!contentRowValid(doc, row, &editor.refusal)) return kEditRejected;
    editor.history.begin(gResizeClipLabel);
    // Notes are deleted before the row gets shorter, and copies are written after it gets longer,
    // so neither lies past the content's end between the writes.
    if (span < length) dropFrom(editor, row.id, span);
    editor.history.writeRow(&doc, kTableContents, row.id, &row);
    if (span > length) writeOutPasses(editor, row.id, length, span);
    // Read again instead of through `inst`, which was fetched before the writes above.
    ClipInstance placed = *doc.instance(instanceId);
    placed.span = 0;
    editor.history.writeRow(&doc, kTableInstances, placed.id, &placed);
    editor.history.commit();
    return kEditDone;
}

// Mutes one clip; its linked clips keep their own flag. Asking for the state it already has adds
// no step.
EditResult setClipMuted(Editor& editor, u32 instanceId, bool muted) {
    Document& doc = *editor.document;
    const ClipInstance* inst = doc.instance(instanceId);
    if (!inst) return kEditBadArgument;
    if (((inst->flags & kClipMuted) != 0) == muted) return kEditDone;
    ClipInstance row = *inst;
    row.flags = muted ? (row.flags | kClipMuted) : (row.flags & ~kClipMuted);
    editor.history.writeRowStep(muted ? gMuteClipLabel : gUnmuteClipLabel, &doc, kTableInstances, row.id, &row);
    return kEditDone;
}

// Moves the left edge while the music stays where it is in the song. With start 1000, length 960
// and newStart 1240, d is 240 and the length becomes 720: a note at 300 goes to 60 and one at 200
// is deleted. A negative d opens room at the front.
EditResult trimClipStart(Editor& editor, u32 instanceId, i64 newStart) {
    Document& doc = *editor.document;
    const ClipInstance* inst = doc.instance(instanceId);
    if (!inst || newStart < 0) return kEditBadArgument;
    i64 d = newStart - inst->start;
    if (d == 0) return kEditDone;
    ClipContent row;
    if (!doc.readRow(kTableContents, inst->contentId, &row)) return kEditBadArgument;
    // At least one tick of content has to remain.
    if (d >= row.length) return kEditBadArgument;
    // Extending to the left lengthens the content; it must stay within reach.
    if (d < 0 && row.length > kMaxClipLength + d) return kEditBadArgument;
    i64 length = row.length - d;
    for (const ClipInstance& other : doc.instances) {
        if (other.contentId != row.id) continue;
        // Every clip of the content shifts by d, so one of them falling below 0 or past the
        // largest tick refuses the whole edit.
        if (d < 0 ? other.start < -d : other.start > INT64_MAX - d) return kEditBadArgument;
        // Moving the edge left also lengthens a stored span by -d, which must not overflow.
        if (d < 0 && other.span > INT64_MAX + d) return kEditBadArgument;
    }
    if (row.source != 0) {
        // The recording keeps playing the same sound at the same time: its offset
        // moves by the seconds between the old and the new start.
        const TempoMap& tempo = doc.playingTempo();
        // Ticks are turned into seconds through the tempo map, so tempo changes between the two
        // starts count. At a steady 120 beats a minute, cutting one beat adds 0.5 seconds.
        f64 offset = row.offset + (tempo.secondsAt(f64(newStart)) - tempo.secondsAt(f64(inst->start)));
        // A trace below zero is taken as rounding and set to 0. Anything further would start
        // before the recording does, so it is refused.
        if (!std::isfinite(offset) || offset < -0.000001) return kEditBadArgument;
        row.offset = offset < 0 ? 0 : offset;
    }
    row.length = length;
    if (!contentRowValid(doc, row, &editor.refusal)) return kEditRejected;

    editor.history.begin(gTrimClipLabel);
    editor.history.writeRow(&doc, kTableContents, row.id, &row);
    moveContentEntities(editor, row.id, d);
    moveContentCells(editor, row.id, d);
    for (u32 i = 0; i < doc.instances.count; ++i) {
        ClipInstance other = doc.instances[i];
        if (other.contentId != row.id) continue;
        // The clip goes d later and its notes go d earlier inside it, so their sum, the place in
        // the song, stays the same.
        other.start += d;
        // Keeps the right end in place: a clip at 1000 with span 2400 ends at 3400, and after d =
        // 240 it starts at 1240 with span 2160. A span no longer than the new content is stored as
        // 0.
        if (other.span != 0) other.span = other.span - d > length ? other.span - d : 0;
        editor.history.writeRow(&doc, kTableInstances, other.id, &other);
    }
    editor.history.commit();
    return kEditDone;
}

// A linked duplicate shares the content, so later edits show in both clips; otherwise the content
// and what is in it are copied. Voice, span and mute state come along either way.
EditResult duplicateClip(Editor& editor, u32 instanceId, i64 start, bool linked, u32* outId) {
    if (outId) *outId = 0;
    Document& doc = *editor.document;
    const ClipInstance* inst = doc.instance(instanceId);
    if (!inst || start < 0) return kEditBadArgument;
    ClipInstance row = *inst;
    ClipContent content;
    // Read into a local copy, so it stays usable while the copying adds rows to the content table.
    if (!doc.readRow(kTableContents, row.contentId, &content)) return kEditBadArgument;

    editor.history.begin(linked ? gDuplicateLinkedLabel : gDuplicateClipLabel);
    if (!linked) row.contentId = writeContentCopy(editor, content);
    row.id = doc.newId();
    row.start = start;
    editor.history.writeRow(&doc, kTableInstances, row.id, &row);
    editor.history.commit();
    if (outId) *outId = row.id;
    return kEditDone;
}

// Gives this clip its own copy of a shared content and leaves the other clips on the old one. A
// clip that shares with nobody is already done.
EditResult makeClipUnique(Editor& editor, u32 instanceId) {
    Document& doc = *editor.document;
    const ClipInstance* inst = doc.instance(instanceId);
    if (!inst) return kEditBadArgument;
    if (linkedInstanceCount(doc, instanceId) <= 1) return kEditDone;
    ClipInstance row = *inst;
    ClipContent content;
    if (!doc.readRow(kTableContents, row.contentId, &content)) return kEditBadArgument;

    editor.history.begin(gMakeUniqueLabel);
    row.contentId = writeContentCopy(editor, content);
    editor.history.writeRow(&doc, kTableInstances, row.id, &row);
    editor.history.commit();
    return kEditDone;
}

EditResult deleteClip(Editor& editor, u32 instanceId) {
    Document& doc = *editor.document;
    const ClipInstance* inst = doc.instance(instanceId);
    if (!inst) return kEditBadArgument;
    // Kept because the instance row is gone by the time the content is checked.
    u32 contentId = inst->contentId;

    editor.history.begin(gDeleteClipLabel);
    // Takes go while the instance still exists, since dropTakes reads from it which content to
    // leave alone. The instance must go before the check below, or it would still count as a user
    // of the content.
    dropTakes(editor, instanceId);
    editor.history.writeRow(&doc, kTableInstances, instanceId, nullptr);
    // A take of another clip may still play the content: it stays for that take.
    if (doc.content(contentId) && !contentUsed(doc, contentId)) dropClipContent(editor, contentId);
    editor.history.commit();
    return kEditDone;
}

// --- Markers ---------------------------------------------------------------------------

EditResult addMarker(Editor& editor, i64 tick, const char* name, u32 color, u32* outId) {
    if (outId) *outId = 0;
    Document& doc = *editor.document;
    if (color > kMaxColor || tick < 0) return kEditRejected;
    // Two markers may not share a tick. A taken tick gives kEditRejected, as an out-of-range value
    // does, while an unknown marker id in the edits below gives kEditBadArgument.
    if (markerAtTick(doc, tick, 0)) return kEditRejected;

    Marker m{};
    m.color = color;
    m.tick = tick;
    // A null or empty name falls back to the localised default.
    setMarkerName(&m, name && *name ? name : gMarkerName.get());
    editor.history.begin(gAddMarkerLabel);
    m.id = doc.newId();
    editor.history.writeRow(&doc, kTableMarkers, m.id, &m);
    editor.history.commit();
    if (outId) *outId = m.id;
    return kEditDone;
}

EditResult moveMarker(Editor& editor, u32 markerId, i64 tick) {
    Document& doc = *editor.document;
    const Marker* m = doc.marker(markerId);
    if (!m) return kEditBadArgument;
    // The marker's own tick is left out of the search, so a move to where it already stands passes
    // here and ends below without a step.
    if (tick < 0 || markerAtTick(doc, tick, markerId)) return kEditRejected;
    if (m->tick == tick) return kEditDone;
    Marker row = *m;
    row.tick = tick;
    editor.history.writeRowStep(gMoveMarkerLabel, &doc, kTableMarkers, row.id, &row);
    return kEditDone;
}

EditResult renameMarker(Editor& editor, u32 markerId, const char* name) {
    Document& doc = *editor.document;
    const Marker* m = doc.marker(markerId);
    // Unlike addMarker, an empty name is refused here rather than replaced by the default.
    if (!name || !*name || !m) return kEditBadArgument;
    Marker row = *m;
    setMarkerName(&row, name);
    editor.history.writeRowStep(gRenameMarkerLabel, &doc, kTableMarkers, row.id, &row);
    return kEditDone;
}

EditResult setMarkerCue(Editor& editor, u32 markerId, const char* cue) {
    Document& doc = *editor.document;
    const Marker* m = doc.marker(markerId);
    if (!m) return kEditBadArgument;
    // One byte past the field's room, so the cut can tell whether it would split
    // a character.
    char trimmed[kCueBytes + 1];
    // A null cue or one of spaces alone gives length 0, which clears the cue and labels the step
    // as a removal.
    u32 length = trimSpaces(cue, trimmed, kCueBytes, false);
    Marker row = *m;
    setMarkerCue(&row, trimmed);
    // Compared after setMarkerCue has fitted the text to the field, so a cue that ends up the same
    // adds no step.
    if (std::memcmp(&row, m, sizeof row) == 0) return kEditDone;
    editor.history.writeRowStep(length > 0 ? gSetCueLabel : gRemoveCueLabel, &doc, kTableMarkers, row.id, &row);
    return kEditDone;
}

EditResult setMarkerColor(Editor& editor, u32 markerId, u32 color) {
    Document& doc = *editor.document;
    const Marker* m = doc.marker(markerId);
    if (!m) return kEditBadArgument;
    if (color > kMaxColor) return kEditRejected;
    Marker row = *m;
    row.color = color;
    editor.history.writeRowStep(gMarkerColourLabel, &doc, kTableMarkers, row.id, &row);
    return kEditDone;
}

EditResult deleteMarker(Editor& editor, u32 markerId) {
    Document& doc = *editor.document;
    if (!doc.marker(markerId)) return kEditBadArgument;
    editor.history.writeRowStep(gDeleteMarkerLabel, &doc, kTableMarkers, markerId, nullptr);
    return kEditDone;
}

// --- Tempo, meter and key --------------------------------------------------------------

EditResult setTempo(Editor& editor, i64 tick, f64 bpm) {
    Document& doc = *editor.document;
    // Written so that a NaN fails.
    if (!(bpm >= kMinEditBpm && bpm <= kMaxEditBpm) || !tempoTickInRange(tick)) return kEditBadArgument;
    TempoRow row;
    if (!readTempo(doc, tick, &row)) {
        // A tick without a tempo row starts from zeroes, so it has no ramp. An existing row keeps
        // its ramp and only its bpm changes.
        std::memset(&row, 0, sizeof row);
        row.tick = tick;
    }
    row.bpm = bpm;
    editor.history.writeRowStep(gChangeTempoLabel, &doc, kTableTempo, u32(tick), &row);
    return kEditDone;
}

EditResult setTempoRamp(Editor& editor, i64 tick, bool ramp) {
    Document& doc = *editor.document;
    TempoRow row;
    // Needs a tempo row at exactly this tick; it does not create one.
    if (!tempoTickInRange(tick) || !readTempo(doc, tick, &row)) return kEditBadArgument;
    if ((row.ramp != 0) == ramp) return kEditDone;
    row.ramp = ramp ? 1 : 0;
    editor.history.writeRowStep(ramp ? gRampTempoLabel : gHoldTempoLabel, &doc, kTableTempo, u32(tick), &row);
    return kEditDone;
}

EditResult removeTempo(Editor& editor, i64 tick) {
    Document& doc = *editor.document;
    TempoRow row;
    // The tempo at tick 0 cannot be removed, only changed, so this edit cannot take away the
    // song's opening tempo.
    if (tick == 0 || !tempoTickInRange(tick) || !readTempo(doc, tick, &row)) return kEditBadArgument;
    editor.history.writeRowStep(gRemoveTempoLabel, &doc, kTableTempo, u32(tick), nullptr);
    return kEditDone;
}

EditResult setMeter(Editor& editor, u32 bar, u32 numerator, u32 denominator) {
    Document& doc = *editor.document;
    // Checked at full width, before the casts to u8 below: a numerator of 260 would otherwise turn
    // into 4.
    if (!MeterMap::isValid(numerator, denominator)) return kEditBadArgument;
    MeterEvent row{};
    row.bar = bar;
    row.numerator = u8(numerator);
    row.denominator = u8(denominator);
    // The new row replaces the old one whole, so the pickup mark of bar 0 is carried over by hand.
    // Other bars get none.
    row.pickup = bar == 0 && doc.meter.pickup() ? 1 : 0;
    editor.history.writeRowStep(gChangeMeterLabel, &doc, kTableMeter, bar, &row);
    return kEditDone;
}

EditResult setKeySignature(Editor& editor, u32 bar, int fifths, bool minor) {
    Document& doc = *editor.document;
    // From seven flats to seven sharps; the range also makes the cast to i8 below exact.
    if (bar > kMaxKeyBar || fifths < -7 || fifths > 7) return kEditBadArgument;
    const KeyEvent* current = doc.keyAtBar(bar);
    if (current && current->fifths == fifths && (current->minor != 0) == minor) return kEditDone;
    KeyEvent row{};
    row.bar = bar;
    row.fifths = i8(fifths);
    row.minor = minor ? 1 : 0;
    editor.history.writeRowStep(gKeySignatureLabel, &doc, kTableKeys, bar, &row);
    return kEditDone;
}

EditResult setSongLoop(Editor& editor, i64 start, i64 end, bool enabled) {
    Document& doc = *editor.document;
    // The range must not be empty, and that holds for a loop being switched off too, as its range
    // is stored either way.
    if (start < 0 || start >= end) return kEditBadArgument;
    LoopRange loop{};
    loop.start = start;
    loop.end = end;
    loop.enabled = enabled ? 1 : 0;
    if (doc.loop.start == start && doc.loop.end == end && doc.loop.enabled == loop.enabled) return kEditDone;
    editor.history.begin(gLoopLabel);
    // The loop goes through a writer of its own instead of writeRow, hence the explicit begin and
    // commit.
    historyWriteLoop(editor.history, &doc, loop);
    editor.history.commit();
    return kEditDone;
}

// --- Helpers -------------------------------------------------------------------------------

void copyNotes(Editor& editor, u32 fromId, u32 toId) {
    Document& doc = *editor.document;
    const DocContent* source = doc.content(fromId);
    // The target must already have its content row; writeContentCopy writes it first.
    if (!source || !doc.content(toId)) return;
    Array<Handle> handles;
    Array<Handle> oldNotes;
    Array<Handle> newNotes;
    handles.init(doc.alloc);
    oldNotes.init(doc.alloc);
    newNotes.init(doc.alloc);
    handles.append(source->notes.items, source->notes.count);
    handles.append(source->chords.items, source->chords.count);
    for (Handle h : handles) {
        EntityRecord r = emptyRecord();
        doc.entities.read(h, &r);
        if (r.mask & kMaskNoteClip) r.noteClip.contentId = toId;
        if (r.mask & kMaskChordClip) r.chordClip.contentId = toId;
        // A record that fails the check is left out of both handle lists, so copySlurs finds no
        // partner for it.
        if (!doc.isRecordValid(r)) continue;
        Handle copy = doc.reserveEntityId();
        editor.history.write(&doc, copy, &r);
        // The two lists run in parallel: newNotes[k] is the copy of oldNotes[k]. That is why slurs
        // are copied after the notes.
        oldNotes.push(h);
        newNotes.push(copy);
    }
    copySlurs(editor, fromId, toId, oldNotes.items, newNotes.items, oldNotes.count);
    copyRhythmCells(editor, fromId, toId, 0);
    // Rows appended while copying belong to the target; walk only the rows there
    // were.
    u32 bars = doc.readBars.count;
    for (u32 i = 0; i < bars; ++i) {
        ReadBar bar = doc.readBars[i];
        if (bar.contentId != fromId) continue;
        // The second content is not copied: the new read bar links to the same one as the old. A
        // content can thus be reached from several places, which dropClipContent has to allow for.
        bar.contentId = toId;
        // Checked under the id newId will hand out, so a refused row uses none.
        bar.id = doc.nextId;
        if (!isReadBarValid(doc, bar)) continue;
        bar.id = doc.newId();
        editor.history.writeRow(&doc, kTableReadBars, bar.id, &bar);
    }
    handles.release();
    oldNotes.release();
    newNotes.release();
}

void copyRhythmCells(Editor& editor, u32 fromId, u32 toId, i64 shift) {
    Document& doc = *editor.document;
    // The count is taken before the loop, so cells appended during the copy are not visited, even
    // if both ids were the same.
    u32 cells = doc.rhythmCells.count;
    for (u32 i = 0; i < cells; ++i) {
        RhythmCell cell = doc.rhythmCells[i];
        if (cell.contentId != fromId) continue;
        // Skips a cell whose new start would overflow, testing the upper limit for a positive
        // shift and the lower one otherwise. A shift of 0, as copyNotes passes, lets every cell
        // through.
        if (shift > 0 ? cell.start > INT64_MAX - shift : cell.start < INT64_MIN - shift) continue;
        cell.start += shift;
        cell.contentId = toId;
        cell.id = doc.nextId;
        if (!isRhythmCellValid(doc, cell, true)) continue;
        cell.id = doc.newId();
        editor.history.writeRow(&doc, kTableRhythmCells, cell.id, &cell);
    }
}

void copySlurs(Editor& editor, u32 fromId, u32 toId, const Handle* oldNotes, const Handle* newNotes, u32 count) {
    Document& doc = *editor.document;
    auto mapped = [&](Handle h) {
        for (u32 k = 0; k < count; ++k)
            if (oldNotes[k] == h) return newNotes[k];
        // An end of the slur that was not copied becomes the null handle, and isSlurValid then
        // decides whether the slur is written at all.
        return kNullHandle;
    };
    u32 slurs = doc.slurs.count;
    for (u32 i = 0; i < slurs; ++i) {
        Slur slur = doc.slurs[i];
        if (slur.contentId != fromId) continue;
        slur.contentId = toId;
        slur.from = mapped(slur.from);
        slur.to = mapped(slur.to);
        slur.id = doc.nextId;
        if (!isSlurValid(doc, slur)) continue;
        slur.id = doc.newId();
        editor.history.writeRow(&doc, kTableSlurs, slur.id, &slur);
    }
}

// Deletes the takes of a clip and the contents that nothing else holds. The clip's own content is
// left for the caller, which knows whether the clip itself is going too.
void dropTakes(Editor& editor, u32 instanceId) {
    Document& doc = *editor.document;
    const ClipInstance* inst = doc.instance(instanceId);
    u32 own = inst ? inst->contentId : 0;
    for (u32 i = doc.takes.count; i-- > 0;) {
        if (i >= doc.takes.count) continue;
        Take take = doc.takes[i];
        if (take.instance != instanceId) continue;
        editor.history.writeRow(&doc, kTableTakes, take.id, nullptr);
        // Asked after the take's row is gone, so the take no longer counts as a user of its
        // content.
        if (take.content != own && doc.content(take.content) && !contentUsed(doc, take.content))
            dropClipContent(editor, take.content);
    }
}

// Deletes a content with everything in it. It does not ask whether the starting content is still
// in use, so callers check contentUsed first.
void dropClipContent(Editor& editor, u32 contentId) {
    Document& doc = *editor.document;
    if (!doc.content(contentId)) return;
    // Read bars may reach further contents, which go too when nothing else
    // holds them, each before the content that reached it. The chain is walked
    // with a stack of its own so that a long one cannot exhaust the call stack.
    struct Frame {
        u32 content;
        u32 next;  // the next entry of `pending` this content reached
        u32 end;
    };
    Array<u32> pending;
    Array<u32> seen;
    Array<Frame> frames;
    pending.init(doc.alloc);
    seen.init(doc.alloc);
    frames.init(doc.alloc);
    seen.push(contentId);
    clearContent(editor, contentId, &pending, &seen);
    // `pending` only grows, and a frame owns the slice from next to end. If A reaches B and C, and
    // B reaches D, the list grows from B, C to B, C, D; A owns 0 to 2 and B owns 2 to 3. The rows
    // then go in the order D, B, C, A.
    frames.push(Frame{contentId, 0, pending.count});
    while (frames.count > 0) {
        Frame& top = frames[frames.count - 1];
        if (top.next == top.end) {
            editor.history.writeRow(&doc, kTableContents, top.content, nullptr);
            frames.pop();
            continue;
        }
        // The index moves on before the push below, which may move the frames in memory and leave
        // `top` dangling.
        u32 reached = pending[top.next++];
        // Skips a content that is already gone, or that a remaining read bar, clip or take still
        // holds. The link that led here does not count, as clearContent has deleted that read bar.
        if (!doc.content(reached) || reachedByReadBar(doc, reached) || contentUsed(doc, reached)) continue;
        // Noted before clearContent appends, so the new frame covers just the contents this one
        // reached.
        u32 first = pending.count;
        clearContent(editor, reached, &pending, &seen);
        frames.push(Frame{reached, first, pending.count});
    }
    pending.release();
    seen.release();
    frames.release();
}

}  // namespace vx
