/*
 * Moves notes by semitones and carries fingerings, chord symbols and key events along as one undo
 * step. The song and selection entry points gather handles into a Plan, and run checks every pitch
 * before it opens the step, then works content by content: notes first, then re-fretting, then
 * chords, with the key events last. The entry point with a shift per note has no Plan and touches
 * neither chords nor keys, but shares the note move and the re-fretting. Notes first move along
 * their own string, even past the neck, and only afterwards are strings chosen again. Roots and
 * keys are counted in fifths, with C at 0.
 */
#include "core/base/TextScan.h"
#include "core/edit/Transpose.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/app/NoteNames.h"
#include "core/base/Array.h"
#include "core/edit/Editor.h"
#include "core/edit/Fretting.h"
#include "core/edit/History.h"
#include "core/edit/KeyInference.h"
#include "core/l10n/L10n.h"
#include "core/model/Document.h"

namespace vx {
namespace {

// Shared by run and transposeEach, so both kinds of edit carry the same step label.
L10nSlot gTransposeLabel = l10nSlot("Transpose");

// The line-of-fifths window roots are kept in: F♭ to B♯, one accidental at most.
constexpr int kLowestRoot = -8;
// The window has 21 positions and enharmonic roots lie 12 apart, so every pitch class has one
// spelling inside it and nine of them have two.
constexpr int kHighestRoot = 12;
// A root's spelling never needs more bytes than this.
constexpr u32 kRootBytes = 15;
// The highest fret a diagram may reach on a track without a neck of its own.
constexpr int kDiagramHighestFret = 24;

// Bytes taken by the root at the start of the text: a capital A to G and the signs straight after
// it, one byte for # or b and three for the UTF-8 ♯ or ♭. "Bb7" gives 2 and "B♭m" gives 4, while
// "C7b5" gives 1 because the 7 ends the root. 0 means no root, also for null.
u32 rootLength(const char* text) {
    if (!text || text[0] < 'A' || text[0] > 'G') return 0;
    u32 n = 1;
    for (;;) {
        if (text[n] == '#' || text[n] == 'b') {
            n += 1;
        } else if (startsWith(text + n, "\xE2\x99\xAF") || startsWith(text + n, "\xE2\x99\xAD")) {
            n += 3;
        } else {
            return n;
        }
    }
}

// The second step is needed because % keeps the sign of a negative value: -5 % 12 is -5, and
// adding 12 makes it 7.
int modulo12(i64 v) { return int(((v % 12) + 12) % 12); }

// Among the window's roots that sound like `position` (a multiple of 12 fifths away), picks the
// one closest to x. Position 16 with x at 0.5 has the candidates -8 and 4, at distances 8.5 and
// 3.5, so 4 wins.
int nearestRoot(int position, double x) {
    int best = 0;
    double bestDistance = 1e300;
    for (int p = kLowestRoot; p <= kHighestRoot; ++p) {
        if (modulo12(i64(p) - position) != 0) continue;
        double d = p - x;
        if (d < 0) d = -d;
        // Strictly closer only, so the lowest wins a tie.
        if (d < bestDistance) {
            bestDistance = d;
            best = p;
        }
    }
    return best;
}

// A root already in the window keeps its spelling; only one that needs a double accidental is
// respelled. Half a fifth is added to the key so that two candidates 12 apart can never be equally
// far: a tie needs a whole number midway between them.
int intoWindow(int v, int key) {
    if (v >= kLowestRoot && v <= kHighestRoot) return v;
    return nearestRoot(v, key + 0.5);
}

// Writes the root without a terminator and returns its byte count, or 0 when it would not leave at
// least one byte of `size` free. Nothing is written to `out` in that case, so callers must treat 0
// as failure.
u32 writeRoot(int position, bool ascii, char* out, u32 size) {
    int letter = 0, accidentals = 0;
    spellingOfFifths(position, &letter, &accidentals);
    char text[kRootBytes];
    u32 n = 0;
    text[n++] = "CDEFGAB"[((letter % 7) + 7) % 7];
    const char* sign = accidentals > 0 ? (ascii ? "#" : "\xE2\x99\xAF") : (ascii ? "b" : "\xE2\x99\xAD");
    u32 signBytes = u32(std::strlen(sign));
    int signs = accidentals < 0 ? -accidentals : accidentals;
    // The bound stops whole signs from running past the buffer: after the letter, four three-byte
    // signs fit in 15 bytes.
    for (int i = 0; i < signs && n + signBytes <= kRootBytes; ++i) {
        std::memcpy(text + n, sign, signBytes);
        n += signBytes;
    }
    if (n >= size) return 0;
    std::memcpy(out, text, n);
    return n;
}

// Looks at the bytes from `from` up to but not including `to`. The caller starts after the letter
// and ends with the root, so a b in the chord's quality, as in "C7b5", does not count.
bool hasAsciiSign(const char* text, u32 from, u32 to) {
    for (u32 i = from; i < to; ++i)
        if (text[i] == '#' || text[i] == 'b') return true;
    return false;
}

// A total order by index, then generation. The sorting and the binary search must use this same
// order, and a result of 0 means the very same handle, which transposeEach relies on to find
// repeats.
int compareIds(const void* a, const void* b) {
    const Handle& x = *static_cast<const Handle*>(a);
    const Handle& y = *static_cast<const Handle*>(b);
    if (x.index != y.index) return x.index < y.index ? -1 : 1;
    if (x.gen != y.gen) return x.gen < y.gen ? -1 : 1;
    return 0;
}

// Binary search over the half-open range lo to hi; the array must already be sorted by compareIds.
// An empty array answers false at once.
bool containsId(const Array<Handle>& sorted, Handle h) {
    u32 lo = 0, hi = sorted.count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        int c = compareIds(&sorted[mid], &h);
        if (c == 0) return true;
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return false;
}

// What is to move in one content. Both arrays own their storage, which Plan::destroy releases.
struct PlanPart {
    u32 contentId;
    u32 reserved;
    Array<Handle> notes;
    Array<Handle> chords;
};

struct Plan {
    Array<PlanPart> parts;
    // Whether the key events move too: set for the whole song, clear for a selection, whose
    // surroundings stay in the old key.
    bool keys;

    void init(Allocator* alloc, bool withKeys) {
        parts.init(alloc);
        keys = withKeys;
    }
    // Finds the part of a content or adds one, so a content has at most one part. The pointer goes
    // into the growing array: use it only until the next call that may add a part.
    PlanPart* part(u32 contentId) {
        for (u32 i = 0; i < parts.count; ++i)
            if (parts[i].contentId == contentId) return &parts[i];
        PlanPart* p = parts.pushZeroed(1);
        p->contentId = contentId;
        p->notes.init(parts.alloc);
        p->chords.init(parts.alloc);
        return p;
    }
    // The inner arrays go first, because they can only be reached through the parts. There is no
    // destructor, so each path that calls init has to end here.
    void destroy() {
        for (u32 i = 0; i < parts.count; ++i) {
            parts[i].notes.release();
            parts[i].chords.release();
        }
        parts.release();
    }
};

// Clears the whole record, padding included, so the mask starts with no component set before a
// read fills it.
EntityRecord blankRecord() {
    EntityRecord r;
    std::memset(&r, 0, sizeof r);
    return r;
}

// The pitch a note would sound at after `s` semitones; outside 0 to 127 (or -1)
// when it cannot.
int shiftedPitch(const Document& doc, const EntityRecord& r, int s) {
    // A fretted note's pitch is asked of the document for its string and the shifted fret rather
    // than taken from the stored pitch; moveNote derives the new pitch the same way, so the range
    // check and the move agree.
    if (r.mask & kMaskStringFret)
        return doc.soundingPitch(r.noteClip.contentId, r.stringFret.string, int(r.stringFret.fret) + s);
    return int(r.noteBase.pitch) + s;
}

// Fret 0, the open string, is on the neck, and so is maxFret itself.
bool offNeck(const Track& track, int fret) { return fret < 0 || fret > int(track.maxFret); }

// Moves one note by `s` and writes it: the enharmonic choice is reset so the
// new pitch is spelled afresh.
void moveNote(Editor& editor, Handle h, int s) {
    Document& doc = *editor.document;
    EntityRecord prev = blankRecord();
    doc.entities.read(h, &prev);
    EntityRecord next = prev;
    if (next.mask & kMaskStringFret) {
        // The string stays and only the fret moves, so the result may be negative or past maxFret
        // for now: fret 2 moved by -5 becomes -3. The re-fretting that follows looks for such
        // notes with offNeck.
        int fret = int(next.stringFret.fret) + s;
        next.stringFret.fret = i8(fret);
        next.noteBase.pitch = u8(doc.soundingPitch(next.noteClip.contentId, next.stringFret.string, fret));
    } else {
        next.noteBase.pitch = u8(int(next.noteBase.pitch) + s);
    }
    if (next.mask & kMaskNotation) {
        next.notation.spell = 0;
        // With the spelling reset, a notation component without stem, beam or staff choice says
        // nothing any more, so it is taken off the record and its bytes are cleared.
        if (!next.notation.stem && !next.notation.beam && !next.notation.staff) {
            next.mask &= ~kMaskNotation;
            std::memset(&next.notation, 0, sizeof next.notation);
        }
    }
    // Needs the record both before and after the move, which is why prev is kept untouched, and it
    // runs before the write because it may still change next.
    doc.followGraces(prev, &next);
    editor.history.write(&doc, h, &next);
}

// Collects from `all` each note that starts together with a picked one. The outer loop runs over
// `all`, so the result keeps that order whatever the order of `picked`, and the break keeps a note
// from being added twice.
void chordsOf(const Document& doc, const Array<Handle>& all, const Array<Handle>& picked, Array<Handle>* out) {
    for (u32 i = 0; i < all.count; ++i) {
        EntityRecord a = blankRecord();
        doc.entities.read(all[i], &a);
        for (u32 j = 0; j < picked.count; ++j) {
            EntityRecord p = blankRecord();
            doc.entities.read(picked[j], &p);
            if (p.noteBase.start == a.noteBase.start) {
                out->push(all[i]);
                break;
            }
        }
    }
}

// How far the hand jumps where it should not: each step of six frets or more
// between notes that follow each other (0 is an open string), and each chord
// wider than four frets. The records are in the content's order.
u32 awkwardMoves(const Array<EntityRecord>& records) {
    u32 awkward = 0;
    for (u32 i = 1; i < records.count; ++i) {
        const EntityRecord& a = records[i - 1];
        const EntityRecord& b = records[i];
        int step = std::abs(int(b.stringFret.fret) - int(a.stringFret.fret));
        if (a.noteBase.start != b.noteBase.start && step >= 6) ++awkward;
        // Inside a chord an open string needs no finger, so a pair with fret 0 is not a stretch.
        // Between different starts fret 0 does count as a position.
        if (a.noteBase.start == b.noteBase.start && a.stringFret.fret > 0 && b.stringFret.fret > 0 && step > 4)
            ++awkward;
    }
    return awkward;
}

// The moved notes, when all of them lie on the neck, are how the player
// already held the passage: a re-fretting that makes the hand jump more is
// worse than them, and they are written back.
void keepMovedWhereBetter(Editor& editor, const Track& track, const Array<Handle>& notes,
                          const Array<EntityRecord>& moved) {
    Document& doc = *editor.document;
    // One moved note off the neck is enough to keep the new fingering, since the old shape cannot
    // be played there.
    for (const EntityRecord& r : moved)
        if (offNeck(track, r.stringFret.fret)) return;
    Array<EntityRecord> now;
    now.init(doc.alloc);
    for (u32 i = 0; i < notes.count; ++i) {
        EntityRecord r = blankRecord();
        doc.entities.read(notes[i], &r);
        now.push(r);
    }
    // `notes` and `moved` must run in parallel, entry for entry, because the records are written
    // back by index. On an equal count the new fingering stays.
    if (awkwardMoves(now) > awkwardMoves(moved))
        for (u32 i = 0; i < notes.count; ++i) editor.history.write(&doc, notes[i], &moved[i]);
    now.release();
}

// Gives the note a new string and fret (its pitch stays) when the model
// accepts them.
void restring(Editor& editor, Handle note, u32 string, int fret) {
    // The caller must pass a string and fret that give the note's present pitch, as nothing here
    // recomputes it. A record the model refuses is not written, so the note then stays where it
    // was.
    Document& doc = *editor.document;
    EntityRecord prev = blankRecord();
    doc.entities.read(note, &prev);
    EntityRecord next = prev;
    next.stringFret.string = u8(string);
    next.stringFret.fret = i8(fret);
    doc.followGraces(prev, &next);
    if (doc.isRecordValid(next, &editor.refusal)) editor.history.write(&doc, note, &next);
}

// Notes of one chord and the strings each may take, for the matching below.
struct StringMatch {
    u32 strings;
    int fret[kFretMaxStrings][kFretMaxStrings];  // note, string: -1 where the pitch is off the neck
    int own[kFretMaxStrings];                    // note: the string it was moved on
    // The average fret of the chord's notes that lie on the neck, 0 when there are none; matchNote
    // tries strings within four frets of it first.
    int near;
    int noteOf[kFretMaxStrings];                 // string: the note on it, -1 for none
};

// Kuhn's augmenting path: finds the note a string on the neck, moving others
// aside; strings near the chord's position first. `visited` starts with the
// strings held by notes that stay off the neck.
bool matchNote(StringMatch& m, u32 note, u32* visited) {
    // The first pass takes only frets close to `near`, the second any string left. For example,
    // note A sits on string 0 but could use string 1, and note B fits only string 0: B asks for
    // string 0, A is moved to string 1, and B takes its place. Marking a string visited before
    // recursing keeps two notes from pushing each other back and forth forever. A failed search
    // leaves noteOf unchanged, as assignments are made only on the way back from a success.
    for (int pass = 0; pass < 2; ++pass)
        for (u32 s = 0; s < m.strings; ++s) {
            int f = m.fret[note][s];
            if (f < 0 || (*visited >> s & 1u) || (pass == 0 && std::abs(f - m.near) > 4)) continue;
            *visited |= 1u << s;
            if (m.noteOf[s] < 0 || matchNote(m, u32(m.noteOf[s]), visited)) {
                m.noteOf[s] = int(note);
                return true;
            }
        }
    return false;
}

// Whether every note but those of `left` finds a string on the neck, the
// strings of the notes left out (and of `held`) being theirs.
bool matchAllBut(StringMatch& m, u32 count, u32 left, u32 held) {
    // A note left out stays where it is, so its string is blocked for the others. That is why each
    // own string must be below the width of the bit mask.
    for (u32 i = 0; i < count; ++i)
        if (left >> i & 1u) held |= 1u << m.own[i];
    for (u32 s = 0; s < kFretMaxStrings; ++s) m.noteOf[s] = -1;
    for (u32 i = 0; i < count; ++i) {
        if (left >> i & 1u) continue;
        // Each note's search starts afresh from the blocked strings; marks left by the previous
        // note would hide strings that can still be freed. When the function answers true, noteOf
        // holds the full assignment.
        u32 visited = held;
        if (!matchNote(m, i, &visited)) return false;
    }
    return true;
}

// The most notes of a chord a player's strings can hold: a chord of up to
// this many notes is tried with each set of notes left out, fewest first.
constexpr u32 kMostThinned = 8;

// A chord no hand holds whole: as many of its notes as strings allow go onto
// the neck, one a string, near where the chord was moved to; a note that
// cannot (its pitch off the neck, or no string left for it) stays as moved
// and keeps its string to itself.
void refretWhatFits(Editor& editor, const Track& track, const Handle* run, u32 count) {
    Document& doc = *editor.document;
    // The upper limit keeps the search small: with 8 notes there are at most 256 sets to leave
    // out.
    if (count < 2 || count > kMostThinned) return;
    StringMatch m;
    m.strings = track.rowCount < kFretMaxStrings ? track.rowCount : kFretMaxStrings;
    int sum = 0, placed = 0;
    u32 owned = 0, unreachable = 0;
    for (u32 i = 0; i < count; ++i) {
        EntityRecord r = blankRecord();
        doc.entities.read(run[i], &r);
        m.own[i] = r.stringFret.string;
        // Notes sharing a string already are left as they are.
        if (r.stringFret.string >= m.strings || (owned >> r.stringFret.string & 1u)) return;
        owned |= 1u << r.stringFret.string;
        bool reached = false;
        for (u32 s = 0; s < m.strings; ++s) {
            // The fret is what remains of the pitch above the open string and the capo: pitch 64
            // on a string tuned to 59 without a capo is fret 5.
            int f = int(r.noteBase.pitch) - int(track.capo) - int(track.tuning[s]);
            m.fret[i][s] = offNeck(track, f) ? -1 : f;
            reached = reached || m.fret[i][s] >= 0;
        }
        // Such a note fits no string at all, so every set tried below must leave it out.
        if (!reached) unreachable |= 1u << i;
        if (!offNeck(track, r.stringFret.fret)) sum += r.stringFret.fret, ++placed;
    }
    m.near = placed ? sum / placed : 0;
    // Sets grow from the smallest possible, so the first match keeps the most notes. With three
    // notes of which only the third is unreachable, `unreachable` is 4 and the search starts at
    // size 1 with the set 4. Size stops below count, since leaving out all notes would change
    // nothing.
    for (u32 size = u32(__builtin_popcount(unreachable)); size < count; ++size)
        for (u32 left = 0; left < (1u << count); ++left) {
            if (u32(__builtin_popcount(left)) != size || (left & unreachable) != unreachable) continue;
            if (!matchAllBut(m, count, left, 0)) continue;
            for (u32 s = 0; s < m.strings; ++s)
                if (m.noteOf[s] >= 0) restring(editor, run[m.noteOf[s]], s, m.fret[m.noteOf[s]][s]);
            return;
        }
}

// The notes must come in order of their start, because chords are found below as runs of equal
// starts. The strings and records are saved before any re-fretting, both to compare fingerings and
// to count the notes that changed string.
void refret(Editor& editor, const Track& track, const Array<Handle>& notes, TransposeReport& report) {
    Document& doc = *editor.document;
    Array<u8> strings;
    Array<EntityRecord> moved;
    strings.init(doc.alloc);
    moved.init(doc.alloc);
    for (u32 i = 0; i < notes.count; ++i) {
        EntityRecord r = blankRecord();
        doc.entities.read(notes[i], &r);
        strings.push(r.stringFret.string);
        moved.push(r);
    }
    // The whole passage goes first, so the fingering can take the notes before and after each
    // chord into account.
    if (refretNotes(editor, notes.items, notes.count) == kEditDone) {
        keepMovedWhereBetter(editor, track, notes, moved);
    } else {
        // Whole passage failed: try each chord alone so one unplayable chord
        // does not keep the others off the neck.
        u32 i = 0;
        while (i < notes.count) {
            EntityRecord first = blankRecord();
            doc.entities.read(notes[i], &first);
            u32 end = i + 1;
            while (end < notes.count) {
                EntityRecord r = blankRecord();
                doc.entities.read(notes[end], &r);
                if (r.noteBase.start != first.noteBase.start) break;
                ++end;
            }
            if (refretNotes(editor, notes.items + i, end - i) != kEditDone) {
                refretWhatFits(editor, track, notes.items + i, end - i);
                // Counted after refretWhatFits, so only notes that found no place on the neck are
                // reported.
                for (u32 k = i; k < end; ++k) {
                    EntityRecord r = blankRecord();
                    doc.entities.read(notes[k], &r);
                    if (offNeck(track, r.stringFret.fret)) report.notesOffNeck += 1;
                }
            }
            i = end;
        }
    }
    // Compares with the strings held after the move. The move itself never changes a string, so
    // these are also the strings from before the edit.
    for (u32 i = 0; i < notes.count; ++i) {
        EntityRecord r = blankRecord();
        doc.entities.read(notes[i], &r);
        if (r.stringFret.string != strings[i]) report.notesRestrung += 1;
    }
    moved.release();
    strings.release();
}

// Picks among the planned fretted notes of a content those to re-fret, widens
// them to whole chords and re-frets them.
void refretPicked(Editor& editor, const DocContent& content, const Track& track, const Array<Handle>& picked,
                  TransposeReport& report) {
    if (!picked.count) return;
    Document& doc = *editor.document;
    Array<Handle> all, list;
    all.init(doc.alloc);
    list.init(doc.alloc);
    // Notes without a string are passed over. Whole chords are handed on because notes that sound
    // together compete for the same strings, so one cannot be placed without regard to the rest.
    for (u32 i = 0; i < content.notes.count; ++i) {
        EntityRecord r = blankRecord();
        doc.entities.read(content.notes[i], &r);
        if (r.mask & kMaskStringFret) all.push(content.notes[i]);
    }
    chordsOf(doc, all, picked, &list);
    refret(editor, track, list, report);
    all.release();
    list.release();
}

// Shifts the chord's fret diagram, or clears it when no shift fits. The caller's record is changed
// in place but not written here.
void moveDiagram(Chord& chord, const Track& track, int s) {
    if (!chord.diagram) return;
    int highest = track.kind == kKindStrings ? int(track.maxFret) : kDiagramHighestFret;
    bool drop = false;
    if (track.kind == kKindStrings) {
        u32 n = track.rowCount < 8 ? track.rowCount : 8;
        // An open string cannot slide along the neck with the fingered ones, so on a string track
        // a diagram with one is dropped.
        for (u32 i = 0; i < n; ++i)
            if (chord.frets[i] == 0) drop = true;
    }
    if (!drop) {
        // An octave either way gives the same chord shape, so the smallest shift that fits wins.
        // Moving by 10 with base fret 5 offers 10, -2 and 22; -2 is taken if all frets stay in
        // range, giving base fret 3. On equal sizes, as 6 and -6, the asked shift wins because it
        // is tried first.
        const int tries[3] = {s, s - 12, s + 12};
        bool found = false;
        int best = 0;
        for (int shift : tries) {
            bool ok = int(chord.baseFret) + shift > 0;
            for (u32 i = 0; ok && i < 8; ++i) {
                int f = chord.frets[i];
                // Entries outside 1 to 99 are not fretted positions here: they neither limit the
                // shift nor get moved by it.
                if (f < 1 || f > 99) continue;
                if (f + shift < 1 || f + shift > highest) ok = false;
            }
            int mag = shift < 0 ? -shift : shift;
            int bestMag = best < 0 ? -best : best;
            if (ok && (!found || mag < bestMag)) {
                found = true;
                best = shift;
            }
        }
        if (found) {
            chord.baseFret = u8(int(chord.baseFret) + best);
            for (u32 i = 0; i < 8; ++i)
                if (chord.frets[i] >= 1 && chord.frets[i] <= 99) chord.frets[i] = u8(chord.frets[i] + best);
            return;
        }
    }
    chord.diagram = 0;
    chord.baseFret = 0;
    std::memset(chord.frets, 0, sizeof chord.frets);
}

// One key per bar, from the key events or, without any, from inference.
void keysByBar(const Document& doc, Array<i8>* keys) {
    i64 end = doc.contentEnd();
    // The last tick inside the song is end - 1, so a song ending exactly on a bar line gets no
    // extra bar. An empty song still gets one bar, and run needs at least one entry to clamp to.
    u32 bars = end > 0 ? doc.meter.barAt(end - 1) + 1 : 1;
    if (doc.keys.count) {
        keys->clear();
        for (u32 b = 0; b < bars; ++b) {
            const KeyEvent* k = doc.keyAt(b);
            keys->push(k ? k->fifths : i8(0));
        }
        return;
    }
    Array<u8> minors;
    minors.init(doc.alloc);
    // When inference fails or finds nothing, each bar is given key 0. The minor flags are
    // discarded, as only the fifths matter for spelling.
    if (!inferKeys(doc, bars, keys, &minors) || keys->count == 0) {
        keys->clear();
        for (u32 b = 0; b < bars; ++b) keys->push(0);
    }
    minors.release();
}

// Asks for every note of the plan before anything is written, so one note out of range rejects the
// edit and leaves the song untouched.
bool rangeOk(const Document& doc, const Plan& plan, int s) {
    for (u32 p = 0; p < plan.parts.count; ++p) {
        const PlanPart& part = plan.parts[p];
        for (u32 i = 0; i < part.notes.count; ++i) {
            EntityRecord r = blankRecord();
            doc.entities.read(part.notes[i], &r);
            int pitch = shiftedPitch(doc, r, s);
            if (pitch < 0 || pitch > 127) return false;
        }
    }
    return true;
}

EditResult run(Editor& editor, Plan& plan, int s, TransposeFrets frets, TransposeReport& report) {
    report = TransposeReport{};
    if (s == 0) return kEditDone;
    Document& doc = *editor.document;
    if (!rangeOk(doc, plan, s)) return kEditRejected;
    Array<i8> keys;
    keys.init(doc.alloc);
    // Must come before the notes move: the inference reads the song, and chord names are spelled
    // from the old key of their bar.
    keysByBar(doc, &keys);
    editor.history.begin(gTransposeLabel);
    for (u32 p = 0; p < plan.parts.count; ++p) {
        PlanPart& part = plan.parts[p];
        const DocContent* content = doc.content(part.contentId);
        if (!content) continue;
        const Track* trackRow = doc.track(content->trackId);
        if (!trackRow) continue;
        // The row is copied, and the content is looked up again after the moves, so neither
        // pointer has to stay valid across the writes.
        const Track track = *trackRow;
        for (u32 i = 0; i < part.notes.count; ++i) {
            moveNote(editor, part.notes[i], s);
            report.notesMoved += 1;
        }
        if (track.kind == kKindStrings) {
            Array<Handle> picked;
            picked.init(doc.alloc);
            for (u32 i = 0; i < part.notes.count; ++i) {
                EntityRecord r = blankRecord();
                doc.entities.read(part.notes[i], &r);
                if (!(r.mask & kMaskStringFret)) continue;
                // Depending on the mode, either each fretted note is placed afresh or only those
                // the move pushed off the neck.
                if (frets == kTransposeRefretAll || offNeck(track, r.stringFret.fret)) picked.push(part.notes[i]);
            }
            content = doc.content(part.contentId);
            if (content) refretPicked(editor, *content, track, picked, report);
            picked.release();
        }
        // Chord ticks count from the start of the content, so the bar is found through the first
        // instance in the document's list that uses it. Without an instance the content is taken
        // to start at tick 0.
        i64 position = 0;
        for (u32 i = 0; i < doc.instances.count; ++i) {
            if (doc.instances[i].contentId == part.contentId) {
                position = doc.instances[i].start;
                break;
            }
        }
        for (u32 i = 0; i < part.chords.count; ++i) {
            EntityRecord r = blankRecord();
            doc.entities.read(part.chords[i], &r);
            u32 bar = doc.meter.barAt(position + r.chord.tick);
            // A chord past the last bar with a key uses that last bar's key.
            int key = keys[bar < keys.count ? bar : keys.count - 1];
            char name[sizeof r.chord.name];
            if (!transposeChordName(r.chord.name, s, key, name, sizeof name)) continue;
            setChordName(r.chord, name);
            moveDiagram(r.chord, track, s);
            // The changes so far are in a local copy, so skipping the write leaves the chord
            // symbol and its diagram as they were.
            if (!doc.isRecordValid(r)) continue;
            editor.history.write(&doc, part.chords[i], &r);
            report.chordsChanged += 1;
        }
    }
    if (plan.keys) {
        // Only the fifths change and the bar is kept, so the events stay in place while the loop
        // runs over them.
        for (u32 i = 0; i < doc.keys.count; ++i) {
            KeyEvent k = doc.keys[i];
            k.fifths = i8(transposedKey(k.fifths, s));
            editor.history.writeRow(&doc, 13, k.bar, &k);
            report.keysMoved += 1;
        }
    }
    editor.history.commit();
    keys.release();
    return kEditDone;
}

// A note placed in a clip of an existing non-drum track.
bool movableNote(const Document& doc, Handle h, EntityRecord* r) {
    if (!doc.entities.isAlive(h) || !readNote(doc, h, r)) return false;
    const DocContent* c = doc.content(r->noteClip.contentId);
    const Track* t = c ? doc.track(c->trackId) : nullptr;
    return t && t->kind != kKindDrums;
}

}  // namespace

// A semitone is seven fifths, and the result is folded into -6 to 6. Key 0 up 2 gives 0 + 14 + 6 =
// 20, which is 8 modulo 12, hence key 2. Whole octaves return the key as it was, even one outside
// that range. The wide arithmetic keeps the product from overflowing.
int transposedKey(int key, int semitones) {
    if (semitones % 12 == 0) return key;
    int n = modulo12(i64(key) + 7 * i64(semitones) + 6);
    if (n != 0) return n - 6;
    // Six sharps and six flats sound the same, so the one nearer the old key is taken: key 1 down
    // 1 becomes 6. From key 0 both are equally far and -6 is chosen.
    int up = 6 - key, down = -6 - key;
    if (up < 0) up = -up;
    if (down < 0) down = -down;
    return up < down ? 6 : -6;
}

// Builds the whole name in a local buffer and copies it only at the end, so `out` is untouched
// when the answer is false. That happens for a null name, a size of 0, a name without a root, or a
// result that does not fit with its terminator.
bool transposeChordName(const char* name, int semitones, int key, char* out, u32 size) {
    int f = 0;
    if (!name || size == 0 || !chordRootFifths(name, &f)) return false;
    u32 rootBytes = rootLength(name);
    u32 length = u32(std::strlen(name));
    // The bass follows the last "/" that is followed by a root, so "6/9" has none.
    u32 slash = length;
    for (u32 i = rootBytes; i < length; ++i)
        if (name[i] == '/' && rootLength(name + i + 1) > 0) slash = i;
    bool hasBass = slash < length;
    u32 bassBytes = hasBass ? rootLength(name + slash + 1) : 0;
    // One # or b in the root or the bass makes both new roots use ASCII signs. A name without any
    // sign gets ♯ or ♭ where one is needed.
    bool ascii = hasAsciiSign(name, 1, rootBytes) ||
                 (hasBass && hasAsciiSign(name, slash + 2, slash + 1 + bassBytes));
    int o = transposedKey(key, semitones);
    // The root travels as many fifths as the key does, which keeps its role in the key. In key 0
    // up 2, "Am" goes from 3 to 5 and becomes "Bm".
    int v = intoWindow(f + o - key, o);
    char text[96];
    u32 n = writeRoot(v, ascii, text, sizeof text);
    if (!n) return false;
    u32 middle = slash - rootBytes;
    if (n + middle >= sizeof text) return false;
    std::memcpy(text + n, name + rootBytes, middle);
    n += middle;
    if (hasBass) {
        int b = 0;
        chordRootFifths(name + slash + 1, &b);
        text[n++] = '/';
        // The bass keeps its distance in fifths from the root as finally spelled. "Am/G" in key 0
        // up 2 has root 5 and bass 5 + 1 - 3 = 3, which gives "Bm/A".
        u32 w = writeRoot(intoWindow(v + b - f, o), ascii, text + n, sizeof text - n);
        if (!w) return false;
        n += w;
        u32 rest = length - (slash + 1 + bassBytes);
        if (n + rest >= sizeof text) return false;
        std::memcpy(text + n, name + slash + 1 + bassBytes, rest);
        n += rest;
    }
    if (n + 1 > size) return false;
    std::memcpy(out, text, n);
    out[n] = 0;
    return true;
}

// Plans each content that has a track. A null report is replaced by a local one, so run can count
// without asking.
EditResult transposeSong(Editor& editor, int semitones, TransposeFrets frets, TransposeReport* report) {
    TransposeReport local{};
    TransposeReport& r = report ? *report : local;
    Document& doc = *editor.document;
    Plan plan;
    plan.init(doc.alloc, true);
    for (u32 i = 0; i < doc.contents.count; ++i) {
        const DocContent& c = doc.contents[i];
        const Track* t = doc.track(c.trackId);
        if (!t) continue;
        PlanPart* part = plan.part(c.id);
        // Drum notes stand for lanes and not pitches, so they stay, but chord symbols on a drum
        // track still move with the song.
        if (t->kind != kKindDrums) part->notes.append(c.notes.items, c.notes.count);
        part->chords.append(c.chords.items, c.chords.count);
    }
    EditResult result = run(editor, plan, semitones, frets, r);
    plan.destroy();
    return result;
}

EditResult transposeNotes(Editor& editor, const Handle* handles, u32 count, int semitones, TransposeFrets frets,
                          TransposeReport* report) {
    TransposeReport local{};
    TransposeReport& r = report ? *report : local;
    // Cleared here as well, because run is not called when no note qualifies and the caller would
    // then see old counts.
    r = TransposeReport{};
    Document& doc = *editor.document;
    Array<Handle> given;
    given.init(doc.alloc);
    for (u32 i = 0; handles && i < count; ++i) {
        EntityRecord rec = blankRecord();
        // Dead handles and those that are not notes are dropped quietly. Repeats do no harm: the
        // loop below walks each content's own notes and only asks whether one was given.
        if (doc.entities.isAlive(handles[i]) && readNote(doc, handles[i], &rec)) given.push(handles[i]);
    }
    if (given.count) std::qsort(given.items, given.count, sizeof(Handle), compareIds);
    Plan plan;
    plan.init(doc.alloc, false);
    for (u32 i = 0; i < doc.contents.count && given.count; ++i) {
        const DocContent& c = doc.contents[i];
        const Track* t = doc.track(c.trackId);
        if (!t || t->kind == kKindDrums) continue;
        PlanPart* part = nullptr;
        i64 earliest = 0, latest = 0;
        for (u32 k = 0; k < c.notes.count; ++k) {
            if (!containsId(given, c.notes[k])) continue;
            EntityRecord rec = blankRecord();
            doc.entities.read(c.notes[k], &rec);
            i64 start = rec.noteBase.start, end = start + rec.noteBase.length;
            if (!part) {
                part = plan.part(c.id);
                earliest = start;
                latest = end;
            }
            part->notes.push(c.notes[k]);
            if (start < earliest) earliest = start;
            if (end > latest) latest = end;
        }
        if (!part) continue;
        for (u32 k = 0; k < c.chords.count; ++k) {
            EntityRecord rec = blankRecord();
            doc.entities.read(c.chords[k], &rec);
            // Chord symbols move when they lie within the selection's span in their content, from
            // the earliest start up to but not including the latest end. With notes from 0 to 960,
            // a chord at 0 moves and one at 960 stays.
            if (rec.chord.tick >= earliest && rec.chord.tick < latest) part->chords.push(c.chords[k]);
        }
    }
    given.release();
    EditResult result = plan.parts.count ? run(editor, plan, semitones, frets, r) : kEditDone;
    plan.destroy();
    return result;
}

// Moves each note by the shift at the same index, then re-frets the touched contents. Zero shifts,
// dead handles and drum notes are skipped, and a single pitch out of range rejects the whole list
// before the step opens.
EditResult transposeEach(Editor& editor, const Handle* handles, const int* shifts, u32 count, TransposeFrets frets,
                         TransposeReport* report) {
    TransposeReport local{};
    TransposeReport& r = report ? *report : local;
    r = TransposeReport{};
    if (!handles || !shifts) return kEditDone;
    Document& doc = *editor.document;
    // A note listed twice would be moved twice, past the range the check
    // below passed it for: such a list is refused as a whole.
    Array<Handle> sorted;
    sorted.init(doc.alloc);
    sorted.append(handles, count);
    if (sorted.count) std::qsort(sorted.items, sorted.count, sizeof(Handle), compareIds);
    bool repeated = false;
    for (u32 i = 1; i < sorted.count && !repeated; ++i) repeated = compareIds(&sorted[i - 1], &sorted[i]) == 0;
    sorted.release();
    if (repeated) return kEditBadArgument;
    for (u32 i = 0; i < count; ++i) {
        EntityRecord rec = blankRecord();
        if (shifts[i] == 0 || !movableNote(doc, handles[i], &rec)) continue;
        int pitch = shiftedPitch(doc, rec, shifts[i]);
        if (pitch < 0 || pitch > 127) return kEditRejected;
    }
    Array<u32> touched;
    touched.init(doc.alloc);
    editor.history.begin(gTransposeLabel);
    for (u32 i = 0; i < count; ++i) {
        EntityRecord rec = blankRecord();
        if (shifts[i] == 0 || !movableNote(doc, handles[i], &rec)) continue;
        moveNote(editor, handles[i], shifts[i]);
        r.notesMoved += 1;
        bool seen = false;
        for (u32 k = 0; k < touched.count; ++k)
            if (touched[k] == rec.noteClip.contentId) seen = true;
        // Uses the record read before the move. Each content is listed once, so its chords are
        // re-fretted together and only one time.
        if (!seen) touched.push(rec.noteClip.contentId);
    }
    // A separate pass, because notes of one chord may be scattered over the list: all of them must
    // have moved before strings are chosen.
    for (u32 k = 0; k < touched.count; ++k) {
        const DocContent* c = doc.content(touched[k]);
        const Track* t = c ? doc.track(c->trackId) : nullptr;
        if (!t || t->kind != kKindStrings) continue;
        const Track track = *t;
        Array<Handle> picked;
        picked.init(doc.alloc);
        for (u32 i = 0; i < count; ++i) {
            if (shifts[i] == 0 || !doc.entities.isAlive(handles[i])) continue;
            EntityRecord rec = blankRecord();
            // The record is read again, since the fret that decides about the neck is the one
            // after the move.
            if (!readNote(doc, handles[i], &rec) || rec.noteClip.contentId != touched[k]) continue;
            if (!(rec.mask & kMaskStringFret)) continue;
            if (frets == kTransposeRefretAll || offNeck(track, rec.stringFret.fret)) picked.push(handles[i]);
        }
        refretPicked(editor, *c, track, picked, r);
        picked.release();
    }
    editor.history.commit();
    touched.release();
    return kEditDone;
}

}  // namespace vx
