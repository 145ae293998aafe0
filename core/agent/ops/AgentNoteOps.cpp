// The note ops: "set", "delete" and "move" of notes named by their numbers.
// Every id is resolved before any note changes; a later refusal still refuses
// the whole op, and the engine rolls the earlier changes back.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/agent/ops/AgentOps.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/text/MusicWords.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

// Turns note ids such as "#41" into handles and applies one of three edits to the named notes: new
// properties, deletion, or a move in time and pitch. Each op gathers its handles in a NamedNotes
// through resolveNotes, which calls noteOf for the ids one by one, and then works through that
// list. Deletion can also take a track and bars in place of ids. A refusal returns false with its
// sentence, and whatever was already edited by then is left for the caller to undo.
bool noteOf(const Document& doc, const AliasTable& aliases, const char* id, Handle* note, char* error, u32 size) {
    if (!id || id[0] != '#') {
        if (error && size) std::snprintf(error, size, "\"%s\" isn't a note's id (#41)", id ? id : "");
        return false;
    }
    u64 n = 0;
    const char* p = id + 1;
    // n stops growing once it passes 32 bits, so a long id can't overflow the u64, while p still
    // walks over the remaining digits for the check below.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (n <= 0xFFFFFFFFull) n = n * 10 + u64(*p - '0');
    // Trailing text, no digits or a number past 32 bits all become 0, which is refused below:
    // "#41x", "#" and "#4294967296" get the same kind of answer as "#0".
    if (*p || p == id + 1 || n > 0xFFFFFFFFull) n = 0;
    Handle h = aliases.lookup(u32(n));
    if (n == 0 || isNull(h)) {
        if (error && size) std::snprintf(error, size, "%s was never given: read the bars with ids first", id);
        return false;
    }
    // An alias can outlive its note, so reading the record tells a deleted note from a number that
    // was never given.
    EntityRecord rec;
    if (!readNote(doc, h, &rec)) {
        if (error && size) std::snprintf(error, size, "%s no longer exists", id);
        return false;
    }
    *note = h;
    return true;
}

// The bits are or'ed together, so ["x", "dead"] gives kMarkDead once. An unknown word stops the
// walk with the earlier words' bits still in *flags, so use the result only on true.
bool marksOf(const JsonValue* list, u32* flags, char* error, u32 size) {
    *flags = 0;
    if (!list || list->kind != kJsonArray) return true;
    for (const JsonValue* m = list->child; m; m = m->next) {
        if (m->kind != kJsonString) continue;
        const char* word = m->string;
        u32 bit = (std::strcmp(word, "x") == 0 || std::strcmp(word, "dead") == 0) ? kMarkDead : markFlag(word);
        if (!bit) {
            if (error && size) std::snprintf(error, size, "unknown mark \"%s\"", word);
            return false;
        }
        *flags |= bit;
    }
    return true;
}

namespace {

// The notes of an op's "notes" member, every id resolved, with the id texts.
struct NamedNotes {
    // The arrays run in step: ids[i] is the text that gave handles[i], kept for refusal sentences.
    // The texts belong to the op's JSON and are valid only as long as it is.
    Array<Handle> handles;
    Array<const char*> ids;
};

// Resolves every id of a non-empty "notes" array; `empty` is the refusal of a
// missing or empty list.
bool resolveNotes(OpCall& call, const char* empty, NamedNotes& out) {
    JsonValue* list = call.op->get("notes");
    if (!list || list->kind != kJsonArray || list->count == 0) return refuse(call, "%s", empty);
    const Document& doc = *call.editor->document;
    for (const JsonValue* item = list->child; item; item = item->next) {
        // Anything but a string becomes "", which noteOf refuses, so a stray number in the list
        // fails the op instead of being skipped.
        const char* id = item->kind == kJsonString ? item->string : "";
        Handle h;
        if (!noteOf(doc, *call.aliases, id, &h, call.error, call.size)) return false;
        out.handles.push(h);
        out.ids.push(id);
    }
    return true;
}

struct NoteView {
    EntityRecord rec;
    const Track* track;
};

// False when the note is gone or its content is on no track; on true the track pointer is never
// null.
bool viewNote(const Document& doc, Handle h, NoteView* view) {
    if (!readNote(doc, h, &view->rec)) return false;
    view->track = doc.trackForContent(view->rec.noteClip.contentId);
    return view->track != nullptr;
}

bool isFretted(const Track& t) { return t.kind == kKindStrings; }

// Applies the given members note by note in a fixed order: velocity, length, string, fret, pitch,
// marks. String, fret and pitch are judged against each note's own track, so earlier notes may
// already have changed when a later one is refused.
bool setEach(OpCall& call, NamedNotes& notes) {
    Editor& editor = *call.editor;
    JsonValue* op = call.op;
    u32 add = 0, remove = 0;
    // The mark lists are the same for all the notes, so an unknown word is refused here, before
    // the first write.
    if (!marksOf(op->get("add"), &add, call.error, call.size)) return false;
    if (!marksOf(op->get("remove"), &remove, call.error, call.size)) return false;
    JsonValue* velocity = op->get("velocity");
    JsonValue* length = op->get("length");
    JsonValue* string = op->get("string");
    JsonValue* fret = op->get("fret");
    JsonValue* pitch = op->get("pitch");
    bool fretGiven = fret && fret->kind == kJsonNumber;
    for (u32 i = 0; i < notes.handles.count; ++i) {
        Handle h = notes.handles[i];
        const char* id = notes.ids[i];
        NoteView view;
        if (!viewNote(*editor.document, h, &view)) return refuse(call, "%s isn't on a track", id);
        // Copied by value, so the checks below keep these figures while the edits change the
        // document.
        const Track track = *view.track;
        if (velocity && velocity->kind == kJsonNumber) {
            double v = velocity->number;
            // The negated range refuses NaN as well. The bound is 128 because int() drops the
            // fraction: 127.6 passes and becomes 127.
            if (!(v >= 1 && v < 128)) return refuse(call, "velocity %g: 1 to 127", v);
            if (setVelocity(editor, h, int(v)) != kEditDone) return refuse(call, "velocity %g: 1 to 127", v);
        }
        if (length) {
            const char* text = length->kind == kJsonString ? length->string : "";
            i64 ticks = parseDuration(text);
            if (ticks < 0) return refuse(call, "\"%s\" isn't a duration", text);
            if (resizeNote(editor, h, ticks) != kEditDone) return refuse(call, "%s can't be that long there", id);
        }
        if (string && string->kind == kJsonNumber) {
            double s = string->number;
            if (!isFretted(track)) return refuse(call, "%s isn't on strings", id);
            // Strings count from 1 in the op and from 0 in the model: with 6 strings anything from
            // 1 to just under 7 passes, and string 2 becomes index 1.
            if (!(s >= 1 && s < double(track.rowCount) + 1))
                return refuse(call, "string %g on a %u-string track", s, u32(track.rowCount));
            // With a fret given the note keeps its fret for now; the fret below
            // then puts it in place.
            if (changeString(editor, h, int(s) - 1, fretGiven ? kKeepFret : kKeepSound) != kEditDone)
                return refuse(call, "%s can't move to string %g (out of the neck's reach)", id, s);
        }
        if (fretGiven) {
            double f = fret->number;
            if (!isFretted(track)) return refuse(call, "%s has no fret (not on strings)", id);
            if (!(f >= 0 && f < double(track.maxFret) + 1))
                return refuse(call, "fret %g past this neck (0 to %u)", f, u32(track.maxFret));
            if (setFret(editor, h, int(f)) != kEditDone)
                return refuse(call, "fret %g past this neck (0 to %u)", f, u32(track.maxFret));
        }
        if (pitch) {
            const char* text = pitch->kind == kJsonString ? pitch->string : "";
            int note = parsePitch(text);
            if (note < 0) return refuse(call, "\"%s\" isn't a pitch", text);
            if (track.kind == kKindDrums) return refuse(call, "%s is a drum hit", id);
            if (setNotePitch(editor, h, note) != kEditDone) return refuse(call, "%s can't sound %s here", id, text);
        }
        if (add || remove) {
            EntityRecord rec;
            // Read again, since the record in view dates from before the edits above.
            if (!readNote(*editor.document, h, &rec)) return refuse(call, "%s isn't on a track", id);
            u32 flags = (rec.mask & kMaskArticulations) ? rec.articulations.flags : 0;
            // Marks not named stay as they are. Removal comes last, so a mark in both lists ends
            // up off.
            flags = (flags | add) & ~remove;
            if (setArticulation(editor, h, flags) != kEditDone) return refuse(call, "%s can't take those marks", id);
        }
    }
    textAddf(*call.text, " · %u notes", notes.handles.count);
    return true;
}

}  // namespace

bool setOp(OpCall& call) {
    NamedNotes notes;
    notes.handles.init(call.editor->document->alloc);
    notes.ids.init(call.editor->document->alloc);
    bool ok = resolveNotes(call, "\"notes\": the ids to change", notes) && setEach(call, notes);
    notes.handles.release();
    notes.ids.release();
    return ok;
}

// Ids take precedence: with a non-empty "notes" array the track and bars aren't read. A missing or
// empty list falls through to the bar range.
bool deleteOp(OpCall& call) {
    Editor& editor = *call.editor;
    Document& doc = *editor.document;
    Allocator* alloc = doc.alloc;
    u32 deleted = 0;
    JsonValue* list = call.op->get("notes");
    if (list && list->kind == kJsonArray && list->count > 0) {
        NamedNotes notes;
        notes.handles.init(alloc);
        notes.ids.init(alloc);
        bool ok = resolveNotes(call, "", notes);
        for (u32 i = 0; ok && i < notes.handles.count; ++i) {
            // The same id twice deletes the note once.
            if (!doc.entities.isAlive(notes.handles[i])) continue;
            if (deleteNote(editor, notes.handles[i]) != kEditDone) {
                ok = refuse(call, "%s couldn't be deleted", notes.ids[i]);
            } else {
                ++deleted;
            }
        }
        notes.handles.release();
        notes.ids.release();
        if (!ok) return false;
    } else {
        if (!call.op->get("track")) {
            char range[32];
            trackRange(doc, range);
            return refuse(call, "\"notes\" or a track and bars (tracks: %s)", range);
        }
        u32 trackIndex = 0, first = 0, last = 0;
        if (!opTrack(call, &trackIndex) || !opBars(call, &first, &last)) return false;
        u32 trackId = doc.tracks[trackIndex].id;
        i64 from = doc.meter.barStart(first);
        // The start of the bar after the last one, so that the last bar is covered whole.
        i64 to = doc.meter.barStart(last + 1);
        Array<PlacedNote> placed;
        placed.init(alloc);
        u32 voices = trackVoiceCount(doc, trackId);
        bool ok = true;
        for (u32 v = 0; v < voices && ok; ++v) {
            voiceNotes(doc, trackVoice(doc, trackId, v), from, to, placed);
            for (const PlacedNote& p : placed) {
                // A note that a repeating clip plays twice goes once.
                if (!doc.entities.isAlive(p.note)) continue;
                if (deleteNote(editor, p.note) != kEditDone) {
                    ok = refuse(call, "a note of bar %u couldn't be deleted", shownBar(doc, doc.meter.barAt(p.tick)));
                    break;
                }
                ++deleted;
            }
        }
        placed.release();
        if (!ok) return false;
    }
    // Only real deletions are counted: an id given twice adds 1, and a range without notes
    // succeeds with 0.
    textAddf(*call.text, " · %u notes deleted", deleted);
    return true;
}

// Works in two passes: the first checks the notes against their clips and their pitch or fret
// limits, the second writes. A refusal in the first pass comes before any note has moved.
bool moveOp(OpCall& call) {
    Editor& editor = *call.editor;
    Document& doc = *editor.document;
    JsonValue* op = call.op;
    NamedNotes notes;
    notes.handles.init(doc.alloc);
    notes.ids.init(doc.alloc);
    bool ok = resolveNotes(call, "\"notes\": the ids to move", notes);
    // Clamped so that the sum stays far inside i64 whatever the app sends.
    i64 shift = opInteger(op, "ticks", 0);
    JsonValue* beats = op->get("beats");
    if (beats && beats->kind == kJsonNumber && std::isfinite(beats->number)) {
        // A beat is 960 ticks and the fraction of a tick is dropped: 1.5 beats adds 1440 to what
        // "ticks" gave. The clamp must precede the cast, because converting a double outside i64's
        // range is undefined.
        double b = std::trunc(beats->number * 960);
        if (b > 9e15) b = 9e15;
        if (b < -9e15) b = -9e15;
        shift += i64(b);
    }
    i64 semitones = opInteger(op, "semitones", 0);
    for (u32 i = 0; ok && i < notes.handles.count; ++i) {
        const char* id = notes.ids[i];
        NoteView view;
        if (!viewNote(doc, notes.handles[i], &view)) {
            ok = refuse(call, "%s isn't on a track", id);
            break;
        }
        const DocContent* content = doc.content(view.rec.noteClip.contentId);
        // The last tick a note may start on: content 3840 ticks long holds 0 to 3839. Only the
        // start is tested, not where the note ends.
        i64 holds = content ? content->length - 1 : 0;
        i64 start = view.rec.noteBase.start + shift;
        if (start < 0 || start > holds) {
            ok = refuse(call, "%s would leave its clip (it holds ticks 0-%lld)", id, (long long)holds);
            break;
        }
        // A move in time alone needs no pitch check, so drum hits can be moved too.
        if (semitones == 0) continue;
        if (view.track->kind == kKindDrums) {
            ok = refuse(call, "%s is a drum hit: it has no pitch", id);
        } else if (isFretted(*view.track)) {
            // Semitones slide a fretted note along its own string: fret 5 with -7 gives -2 and is
            // refused, not carried over to a lower string.
            i64 f = i64(view.rec.stringFret.fret) + semitones;
            if (f < 0 || f > view.track->maxFret)
                ok = refuse(call, "%s: fret %lld past this neck (0 to %u)", id, (long long)f, u32(view.track->maxFret));
        } else {
            i64 p = i64(view.rec.noteBase.pitch) + semitones;
            if (p < 0 || p > 127) ok = refuse(call, "%s would leave the keyboard", id);
        }
    }
    for (u32 i = 0; ok && i < notes.handles.count; ++i) {
        Handle h = notes.handles[i];
        const char* id = notes.ids[i];
        EntityRecord rec;
        if (!readNote(doc, h, &rec)) continue;
        if (shift && moveNote(editor, h, rec.noteBase.start + shift) != kEditDone) {
            ok = refuse(call, "%s can't move there", id);
            break;
        }
        if (!semitones) continue;
        // The first pass found a track for this content, so the pointer is used without a test.
        const Track* track = doc.trackForContent(rec.noteClip.contentId);
        u32 r = isFretted(*track) ? setFret(editor, h, rec.stringFret.fret + int(semitones))
                                  : setNotePitch(editor, h, rec.noteBase.pitch + int(semitones));
        if (r != kEditDone) ok = refuse(call, "%s can't move there", id);
    }
    if (ok) textAddf(*call.text, " · %u notes", notes.handles.count);
    notes.handles.release();
    notes.ids.release();
    return ok;
}

}  // namespace vx
