// The edits of single notes. Each reads the note, builds the changed record and
// hands it to commit, which refuses what the song's rules refuse; none opens a
// transaction of its own.
#include <cstring>

#include "core/edit/Editor.h"
#include "core/model/Document.h"

namespace vx {
namespace {

// Limits that the setters below check before they copy. Too many bend points, grace notes or
// modifiers are refused, whereas a modifier's surplus points are cut off and the edit goes on.
constexpr u32 kMaxBendPoints = 8;
constexpr u32 kMaxGraceNotes = 8;
constexpr u32 kMaxModifiers = 3;
constexpr u32 kMaxModifierPoints = 6;
constexpr u32 kVerseCount = 4;
constexpr i32 kMaxBendCents = 1200;
// Upper end of a bend point's time, itself allowed: setBend takes 1000 and refuses 1001.
constexpr u32 kCurveTimeEnd = 1000;

// False both for a handle that is no note and for a note without a string and fret. In the second
// case `out` has already been filled, so go by the result and not by the record.
bool readFrettedNote(const Document& doc, Handle h, EntityRecord* out) {
    return readNote(doc, h, out) && (out->mask & kMaskStringFret);
}

// How far a fret lies outside the track's frets: 0 inside.
int fretDistance(const Track& track, int fret) {
    // With maxFret 24, fret 27 gives 3, fret -2 gives 2 and fret 24 gives 0. setFret compares two
    // such distances to see whether a step leads towards the playable range.
    if (fret < 0) return -fret;
    return fret > track.maxFret ? fret - track.maxFret : 0;
}

}  // namespace

// Builds a new record instead of changing a stored one, so it does not go through commit: it asks
// isRecordValid itself and writes straight to the History. The caller gives only string and fret;
// the pitch is worked out from them, which keeps the two in agreement.
EditResult addNote(Editor& editor, u32 contentId, i64 start, i64 length, u8 string, int fret, u8 velocity,
                   Handle* out) {
    // Cleared before the first check, so after a refusal the caller holds the null handle and not
    // a stale one.
    if (out) *out = kNullHandle;
    Document& doc = *editor.document;
    // The signed cast checks both ends of the velocity in one comparison: 0 fails, 1 to 127 pass,
    // and 128 to 255 turn negative and fail too (200 becomes -56).
    if (static_cast<i8>(velocity) <= 0 || length <= 0 || start < 0 || !doc.content(contentId))
        return kEditBadArgument;
    int pitch = doc.pitchFor(contentId, string, fret);
    if (pitch < 0) return kEditRejected;

    EntityRecord r = emptyRecord();
    r.mask = kMaskNoteBase | kMaskStringFret | kMaskNoteClip;
    r.noteBase.start = start;
    r.noteBase.length = length;
    r.noteBase.velocity = velocity;
    r.noteBase.pitch = u8(pitch);
    r.stringFret.string = string;
    r.stringFret.fret = i8(fret);
    r.noteClip.contentId = contentId;
    // A pitch already proves the position; the remaining rules (such as a track
    // kind that holds no notes on strings) answer here rather than in the
    // writer's fatal check.
    if (!doc.isRecordValid(r, &editor.refusal)) return kEditRejected;

    // The id is reserved after the last check, so a refused note uses none up.
    Handle h = doc.reserveEntityId();
    editor.history.write(&doc, h, &r);
    if (out) *out = h;
    return kEditDone;
}

EditResult deleteNote(Editor& editor, Handle h) {
    EntityRecord r;
    if (!readNote(*editor.document, h, &r)) return kEditNoEntity;
    // A null record deletes the entity. The read above makes sure that the handle names a note, so
    // this cannot delete an entity of another kind.
    editor.history.write(editor.document, h, nullptr);
    return kEditDone;
}

EditResult moveNote(Editor& editor, Handle h, i64 start) {
    EntityRecord r;
    if (!readNote(*editor.document, h, &r)) return kEditNoEntity;
    if (start < 0) return kEditBadArgument;
    // The length is stored separately from the start, so the note's end moves along with it.
    r.noteBase.start = start;
    return commit(editor, h, r);
}

EditResult resizeNote(Editor& editor, Handle h, i64 length) {
    EntityRecord r;
    if (!readNote(*editor.document, h, &r)) return kEditNoEntity;
    // Zero is refused as well as negative lengths, the same rule that addNote applies.
    if (length <= 0) return kEditBadArgument;
    r.noteBase.length = length;
    return commit(editor, h, r);
}

EditResult setVelocity(Editor& editor, Handle h, int velocity) {
    EntityRecord r;
    if (!readNote(*editor.document, h, &r)) return kEditNoEntity;
    // Out-of-range values are clamped here, while addNote refuses them: 0 becomes 1 and 300
    // becomes 127. The comparison below uses the clamped value, so asking for 300 on a note
    // already at 127 writes nothing.
    u8 v = u8(velocity < 1 ? 1 : velocity > 127 ? 127 : velocity);
    if (r.noteBase.velocity == v) return kEditDone;
    r.noteBase.velocity = v;
    return commit(editor, h, r);
}

EditResult setTechnique(Editor& editor, Handle h, u8 technique) {
    EntityRecord r;
    if (!readNote(*editor.document, h, &r)) return kEditNoEntity;
    if (technique > 2) return kEditDone;
    // A note without the technique component counts as technique 0. Setting 0 on such a note is
    // therefore no change and ends at the next line.
    u8 current = (r.mask & kMaskTechnique) ? r.technique.technique : 0;
    if (current == technique) return kEditDone;
    // Starts from a blank component, so nothing of the old one stays in the record once the mask
    // bit is cleared.
    r.technique = Technique{};
    if (technique == 0) {
        r.mask &= ~kMaskTechnique;
    } else {
        r.mask |= kMaskTechnique;
        r.technique.technique = technique;
    }
    return commit(editor, h, r);
}

EditResult setLyric(Editor& editor, Handle h, const char* text, bool hyphen) {
    EntityRecord r;
    if (!readNote(*editor.document, h, &r)) return kEditNoEntity;
    // Null and empty text both mean "remove the lyric"; `hyphen` is then ignored.
    if (text && text[0]) {
        copyCutText(r.lyric.text, sizeof r.lyric.text, text, kLyricTextBytes);
        r.lyric.hyphen = hyphen ? 1 : 0;
        r.mask |= kMaskLyric;
        return commit(editor, h, r);
    }
    if (!(r.mask & kMaskLyric)) return kEditDone;
    r.mask &= ~kMaskLyric;
    r.lyric = Lyric{};
    return commit(editor, h, r);
}

// Verse 0 is the note's main lyric, kept in a component of its own. Verses 1 to 4 share the Verses
// component at indexes 0 to 3, so changing one must carry the other three along.
EditResult setVerse(Editor& editor, Handle h, u32 verse, const char* text, bool hyphen) {
    if (verse == 0) return setLyric(editor, h, text, hyphen);
    if (verse > kVerseCount) return kEditBadArgument;
    EntityRecord r;
    if (!readNote(*editor.document, h, &r)) return kEditNoEntity;

    const bool had = (r.mask & kMaskVerses) != 0;
    // The change is made on a copy, so that the result can be compared with what the note holds
    // before anything is written.
    Verses verses = had ? r.verses : Verses{};
    u32 at = verse - 1;
    u32 n = copyCutText(verses.texts[at], sizeof verses.texts[at], text, kLyricTextBytes);
    // A hyphen is kept only with text: when copyCutText returns 0 the flag is cleared, whatever
    // the caller asked for.
    verses.hyphens[at] = (hyphen && n > 0) ? 1 : 0;
    // The component stays as long as one of the four verses has text. Clearing verse 2 while verse
    // 1 is filled keeps it; clearing the last filled verse drops the whole component below.
    bool any = false;
    for (u32 i = 0; i < kVerseCount; ++i) any = any || verses.texts[i][0] != 0;

    if (any) {
        if (had && std::memcmp(&verses, &r.verses, sizeof verses) == 0) return kEditDone;
        r.verses = verses;
        r.mask |= kMaskVerses;
        return commit(editor, h, r);
    }
    if (!had) return kEditDone;
    r.verses = Verses{};
    r.mask &= ~kMaskVerses;
    return commit(editor, h, r);
}

EditResult setFret(Editor& editor, Handle h, int fret) {
    const Document& doc = *editor.document;
    EntityRecord r;
    if (!readFrettedNote(doc, h, &r)) return kEditNoEntity;
    const u32 contentId = r.noteClip.contentId;
    const u8 string = r.stringFret.string;
    if (doc.pitchFor(contentId, string, fret) < 0) {
        // A fret the instrument lacks is still taken on a fretted track when it
        // brings a note that is already out of range closer to the range, so an
        // imported note can be walked back one fret at a time.
        const Track* track = doc.trackForContent(contentId);
        if (!track || track->kind != kKindStrings) return kEditRejected;
        // The step must lead strictly closer. With maxFret 24 and a note at fret 27, fret 26
        // passes (2 against 3), while 27 and 28 are refused. A note already inside has distance 0,
        // so nothing outside the range can pass for it.
        if (fretDistance(*track, fret) >= fretDistance(*track, r.stringFret.fret)) return kEditRejected;
        if (doc.soundingPitch(contentId, string, fret) < 0) return kEditRejected;
    }
    EntityRecord next = r;
    next.stringFret.fret = i8(fret);
    // Gets the old and the new record before the commit, so what it changes in `next` goes into
    // the same write as the new fret.
    doc.followGraces(r, &next);
    return commit(editor, h, next);
}

EditResult changeString(Editor& editor, Handle h, int string, StringMove move) {
    const Document& doc = *editor.document;
    EntityRecord r;
    if (!readFrettedNote(doc, h, &r)) return kEditNoEntity;
    const u32 contentId = r.noteClip.contentId;
    const Track* track = doc.trackForContent(contentId);
    // The string must be within the track's rows before it is used as an index into the tuning
    // below.
    if (!track || string < 0 || string >= track->rowCount) return kEditRejected;

    // How the fret is found depends on the track and on `move`. Drum tracks ignore `move` and map
    // the old row and value to the new row. kKeepSound solves for the fret that gives the same
    // pitch: pitch 64 on a string tuned to 59 with capo 2 gives fret 3. Otherwise the fret number
    // stays and the pitch may change.
    int fret;
    if (track->kind == kKindDrums)
        fret = Document::drumTechniqueOnRow(*track, r.stringFret.string, r.stringFret.fret, u32(string));
    else if (move == kKeepSound)
        fret = int(r.noteBase.pitch) - int(track->tuning[string]) - int(track->capo);
    else
        fret = r.stringFret.fret;
    // A negative or too high fret from the sum above ends here. The leniency setFret has for notes
    // already out of range does not apply.
    if (doc.pitchFor(contentId, u8(string), fret) < 0) return kEditRejected;

    EntityRecord next = r;
    next.stringFret.string = u8(string);
    next.stringFret.fret = i8(fret);
    doc.followGraces(r, &next);
    return commit(editor, h, next);
}

EditResult setArticulation(Editor& editor, Handle h, u32 bits) {
    EntityRecord r;
    if (!readNote(*editor.document, h, &r)) return kEditNoEntity;
    // Replaces the whole set of flags and does not add to it, so a caller who wants to switch one
    // flag must pass the others too.
    r.articulations.flags = bits;
    if (bits)
        r.mask |= kMaskArticulations;
    else
        r.mask &= ~kMaskArticulations;
    return commit(editor, h, r);
}

EditResult setBend(Editor& editor, Handle h, const Bend* bend) {
    EntityRecord r;
    if (!readNote(*editor.document, h, &r)) return kEditNoEntity;
    if (bend) {
        // The count is checked before the loop reads the points and before the copy below relies
        // on it.
        if (bend->count > kMaxBendPoints) return kEditBadArgument;
        for (u32 i = 0; i < bend->count; ++i) {
            const NoteCurvePoint& p = bend->points[i];
            if (p.time > kCurveTimeEnd) return kEditBadArgument;
            if (p.value < -kMaxBendCents || p.value > kMaxBendCents) return kEditBadArgument;
            // Times may repeat but not go back: 0, 500, 500, 1000 passes, while 500 followed by
            // 499 is refused. Equal times allow a sudden jump in value.
            if (i > 0 && p.time < bend->points[i - 1].time) return kEditBadArgument;
        }
    }
    r.bend = Bend{};
    if (!bend || bend->count == 0) {
        r.mask &= ~kMaskBend;
    } else {
        // Only the points in use are taken: whatever the caller left past the
        // count would otherwise be stored, hashed and compared as the note's.
        r.bend.count = bend->count;
        std::memcpy(r.bend.points, bend->points, bend->count * sizeof(NoteCurvePoint));
        r.mask |= kMaskBend;
    }
    return commit(editor, h, r);
}

EditResult setGrace(Editor& editor, Handle h, const Grace* grace) {
    EntityRecord r;
    if (!readNote(*editor.document, h, &r)) return kEditNoEntity;
    // Only the number of grace notes is checked here; what they contain is left to the rules that
    // commit applies.
    if (grace && grace->count > kMaxGraceNotes) return kEditBadArgument;
    // Blanked before the copy, so slots past the new count hold nothing of the previous graces.
    r.grace = Grace{};
    if (!grace || grace->count == 0) {
        r.mask &= ~kMaskGrace;
    } else {
        r.grace.count = grace->count;
        std::memcpy(r.grace.notes, grace->notes, grace->count * sizeof(GraceNote));
        r.mask |= kMaskGrace;
    }
    return commit(editor, h, r);
}

// A modifier is identified by its target and number together. An entry with points is added, or
// replaces the one with the same pair; null or an entry without points removes that pair. The list
// is rebuilt in order, so the other modifiers keep their sequence and a removal leaves no gap.
EditResult setModifier(Editor& editor, Handle h, u8 target, u8 number, const Modifier* mod) {
    EntityRecord r;
    if (!readNote(*editor.document, h, &r)) return kEditNoEntity;

    const bool adding = mod && mod->pointCount > 0;
    Modifier entry{};
    if (adding) {
        // Kind and number come from the arguments, not from `mod`, so the stored entry matches the
        // pair searched for below.
        entry.kind = target;
        entry.number = number;
        entry.flags = mod->flags;
        // Surplus points are cut: of nine points the first six are stored.
        entry.pointCount = u8(mod->pointCount < kMaxModifierPoints ? mod->pointCount : kMaxModifierPoints);
        std::memcpy(entry.points, mod->points, entry.pointCount * sizeof(NoteCurvePoint));
    }

    Modifier list[kMaxModifiers] = {};
    u32 n = 0;
    bool matched = false;
    if (r.mask & kMaskNoteMods) {
        u32 had = r.noteMods.count < kMaxModifiers ? r.noteMods.count : kMaxModifiers;
        for (u32 i = 0; i < had; ++i) {
            const Modifier& m = r.noteMods.modifiers[i];
            if (m.kind == target && m.number == number) {
                matched = true;
                if (adding) list[n++] = entry;
            } else {
                list[n++] = m;
            }
        }
    }
    // A full list refuses a new pair, but replacing an existing one still works, since a match was
    // already put in place above.
    if (adding && !matched) {
        if (n == kMaxModifiers) return kEditRejected;
        list[n++] = entry;
    }

    r.noteMods = NoteMods{};
    r.noteMods.count = u8(n);
    std::memcpy(r.noteMods.modifiers, list, n * sizeof(Modifier));
    if (n)
        r.mask |= kMaskNoteMods;
    else
        r.mask &= ~kMaskNoteMods;
    return commit(editor, h, r);
}

EditResult setOrnament(Editor& editor, Handle h, const Ornament* ornament) {
    EntityRecord r;
    if (!readNote(*editor.document, h, &r)) return kEditNoEntity;
    Ornament o{};
    if (ornament) {
        o.tremolo = ornament->tremolo;
        o.trill = ornament->trill;
        // Step and span are dropped when the trill or strum they belong to is off, so a leftover
        // value cannot make two equal ornaments differ.
        o.trillStep = ornament->trill ? ornament->trillStep : 0;
        o.strum = ornament->strum;
        o.strumSpan = ornament->strum ? ornament->strumSpan : 0;
        o.rasgueado = ornament->rasgueado;
    }
    r.ornament = o;
    // These four decide whether the note has an ornament at all. When all are 0 the component is
    // removed, so a blank ornament and none are stored alike.
    if (o.tremolo == 0 && o.trill == 0 && o.strum == 0 && o.rasgueado == 0) {
        r.ornament = Ornament{};
        r.mask &= ~kMaskOrnament;
    } else {
        r.mask |= kMaskOrnament;
    }
    return commit(editor, h, r);
}

}  // namespace vx
