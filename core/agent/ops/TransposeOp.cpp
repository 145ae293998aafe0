// Moving pitches: the transpose op, and the scale arithmetic and per-note shift
// the arrangement ops share.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/agent/ops/AgentOps.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/ops/Arrange.h"
#include "core/agent/text/MusicWords.h"
#include "core/agent/ops/NoteCopy.h"
#include "core/base/FloorMath.h"
#include "core/base/Sentences.h"
#include "core/base/Text.h"
#include "core/edit/ChordChart.h"
#include "core/edit/ChordTimeline.h"
#include "core/edit/Editor.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

namespace {

// Turns one transpose request into pitch changes and a report of what moved. The op is first read
// into a TransposeAsk, which fixes the amount, the bars and what frets do. A semitone move of the
// whole song then goes straight to the editor; otherwise notes are picked, drum hits dropped, and
// the rest moved by semitones or by scale steps. Scale steps become one interval per note and pass
// through the same shift helper that other ops can call. Chord symbols are renamed only after the
// notes have moved.
const int kScales[2][7] = {{0, 2, 4, 5, 7, 9, 11}, {0, 2, 3, 5, 7, 8, 10}};

// Each fifth adds 7 semitones, and a minor tonic lies 9 above the major one with the same
// signature. F# minor has 3 sharps: 7 * 3 + 9 = 30, which wraps to 6, F#.
int tonicOf(int fifths, bool minor) { return mod12(7 * fifths + (minor ? 9 : 0)); }

// The pitches a track plays: strings from the lowest open string to the
// highest one's top fret, keys the range the track shows; drum kits and
// others the whole of MIDI.
}  // namespace

// Gives an inclusive range. Strings with no rows, or keys whose range is empty or reversed, keep
// the full 0 to 127.
void trackPitchSpan(const Track& t, int* low, int* high) {
    *low = 0;
    *high = 127;
    if (t.kind == kKindStrings && t.rowCount) {
        // Starts inverted so that the first string sets both ends; strings need not be in pitch
        // order. Tuning 40 to 64 with a capo at 2 and 22 frets gives 42 to 86.
        int lo = 127, hi = 0;
        for (u32 s = 0; s < t.rowCount && s < 16; ++s) {
            lo = t.tuning[s] < lo ? t.tuning[s] : lo;
            hi = t.tuning[s] > hi ? t.tuning[s] : hi;
        }
        *low = lo + t.capo;
        *high = hi + t.maxFret;
    } else if (t.kind == kKindKeys && t.range[1] > t.range[0]) {
        *low = t.range[0];
        *high = t.range[1];
    }
    // A high string plus its frets can pass MIDI's top note.
    if (*high > 127) *high = 127;
}

// Gives the tonic as a pitch class, 0 to 11. With no key in force it answers C major, so callers
// need no case of their own for a missing key.
void keyAtBar(const Document& doc, u32 bar, int* tonic, bool* minor) {
    const KeyEvent* k = doc.keyAt(bar);
    *minor = k && k->minor;
    *tonic = k ? tonicOf(k->fifths, k->minor) : 0;
}

// Moves a pitch by scale degrees and keeps a chromatic note's distance above its degree. In C
// major, B (71) up 2 steps has g = 6 and n = 8, so q = 1 and the result is 71 + 12 + 2 - 11 = 74,
// D. Two pitches can meet: D# (63) and E (64) both go to F (65) one step up. The result isn't held
// to MIDI's range; the caller's edit has to check that.
int diatonicMove(int pitch, int tonic, bool minor, int steps) {
    // Row 0 is the major scale, row 1 the natural minor, as semitones above the tonic.
    const int* scale = kScales[minor ? 1 : 0];
    const int d = pitch - tonic;
    // Floor division keeps r in 0 to 11 even for a pitch below the tonic, where plain division
    // would give a negative remainder.
    const int octave = floorDiv(d, 12);
    const int r = d - 12 * octave;
    // The nearest scale degree at or below the pitch. The first entry is 0, so one is always
    // found.
    int g = 0;
    for (int i = 0; i < 7; ++i)
        if (scale[i] <= r) g = i;
    const int n = g + steps;
    // Going down needs the floor too: C (60) down 1 step gives n = -1, q = -1 and index 6, so 60 -
    // 12 + 11 = 59, B.
    const int q = floorDiv(n, 7);
    return pitch + 12 * q + scale[n - 7 * q] - scale[g];
}

// Moves notes[i] by intervals[i], so the two arrays must run in step. With `fold`, intervals are
// rewritten in place by octaves to bring each note into its track's span, and they stay rewritten
// even if the edit then fails. `folded` may be null; otherwise it is zeroed even when nothing is
// folded.
bool shiftNotes(Editor& editor, const Handle* notes, int* intervals, u32 count, TransposeFrets frets, bool fold,
                u32* folded, TransposeReport* report, char* error, u32 size) {
    const Document& doc = *editor.document;
    if (folded) *folded = 0;
    if (fold) {
        for (u32 i = 0; i < count; ++i) {
            EntityRecord r{};
            // A note that can't be read keeps its interval and is left for the edit itself to
            // judge.
            if (!readNote(doc, notes[i], &r)) continue;
            const DocContent* content = doc.content(r.noteClip.contentId);
            const Track* track = content ? doc.track(content->trackId) : nullptr;
            if (!track || track->kind == kKindDrums) continue;
            int low = 0, high = 127;
            trackPitchSpan(*track, &low, &high);
            // Jumps of 12 can step right over a narrow span. From an octave up, raising a note to
            // the low end lands at most 11 above it, so the second loop can't undo the first. With
            // a span of 40 to 86, pitch 45 moved by -7 would be 38; the interval becomes 5 and the
            // note lands on 50.
            if (high - low < 12) continue;
            const int before = intervals[i];
            while (r.noteBase.pitch + intervals[i] < low) intervals[i] += 12;
            while (r.noteBase.pitch + intervals[i] > high) intervals[i] -= 12;
            if (folded && intervals[i] != before) ++*folded;
        }
    }
    const EditResult result = transposeEach(editor, notes, intervals, count, frets, report);
    if (result == kEditDone) return true;
    if (result == kEditRejected)
        failf(error, size, "a note would leave MIDI's range (C-1 to G9)");
    else
        failf(error, size, "the notes couldn't be moved");
    return false;
}

// The moved count is printed even at zero; the other counts appear only when there is something to
// tell.
void transposeWords(Array<char>& text, const TransposeReport& r) {
    textAddf(text, "%s%u note%s", kDot, r.notesMoved, plural(r.notesMoved));
    if (r.notesRestrung) textAddf(text, ", %u re-fretted", r.notesRestrung);
    if (r.notesOffNeck)
        textAddf(text, ", %u left off the neck (red: they still sound; refret, or move them)", r.notesOffNeck);
    if (r.chordsChanged) textAddf(text, ", %u chord symbol%s renamed", r.chordsChanged, plural(r.chordsChanged));
    if (r.keysMoved) textAddf(text, ", %u key signature%s moved", r.keysMoved, plural(r.keysMoved));
}

namespace {

// The chords track's symbols in the bars, moved by `amount`; gives how many
// changed.
u32 renameChords(Editor& editor, u32 first, u32 last, int amount) {
    const Document& doc = *editor.document;
    // The highest u32 stands for "none found", and also ends the search at the first chords track.
    u32 chordsTrack = 0xFFFFFFFFu;
    for (u32 i = 0; i < doc.tracks.count && chordsTrack == 0xFFFFFFFFu; ++i)
        if (doc.tracks[i].kind == kKindChords) chordsTrack = i;
    if (chordsTrack == 0xFFFFFFFFu) return 0;
    u32 made = 0;
    char ignored[kOpErrorBytes];
    // Shared chord clips elsewhere must keep their names: the result is not
    // looked at, a clip that stays shared is renamed where it also plays.
    agentMakeUniqueBars(editor, chordsTrack, first, last, 0, &made, ignored, sizeof ignored);
    // Bars are inclusive and ticks half-open, so the end is the start of the bar after `last`.
    const i64 from = doc.meter.barStart(first), to = doc.meter.barStart(last + 1);
    Array<SongChord> chords;
    chords.init(doc.alloc);
    // Read after the clips were made unique, so the list describes the clips about to be edited.
    songChords(doc, &chordsTrack, 1, false, &chords);
    u32 changed = 0;
    for (const SongChord& c : chords) {
        if (c.tick < from || c.tick >= to || c.inferred) continue;
        // The list gives only a tick and a name, so the stored entity is looked up again in the
        // current document before each edit.
        const Handle h = songChordAt(doc, c.tick);
        if (isNull(h) || !doc.entities.isAlive(h)) continue;
        EntityRecord r{};
        doc.entities.read(h, &r);
        if (!(r.mask & kMaskChord)) continue;
        const KeyEvent* k = doc.keyAt(doc.meter.barAt(c.tick));
        // The key at the chord's own bar guides the new spelling, with 0 fifths where none is set.
        // A name that can't be transposed is left as it stands.
        char name[24];
        if (!transposeChordName(r.chord.name, amount, k ? k->fifths : 0, name, sizeof name)) continue;
        // An unchanged name skips the edit, so its fret diagram survives and it isn't counted.
        if (std::strcmp(name, r.chord.name) == 0) continue;
        Chord chord = r.chord;
        setChordName(chord, name);
        // A fret diagram shows the old chord's grip.
        chord.diagram = 0;
        chord.baseFret = 0;
        std::memset(chord.frets, 0, sizeof chord.frets);
        // A refused edit is not an error here; that chord is just left out of the count.
        if (setChord(editor, h, chord) == kEditDone) ++changed;
    }
    chords.release();
    return changed;
}

// What a transpose op asks, read and checked: by how much (semitones, or
// scale steps), over which bars, and how fretted notes follow.
struct TransposeAsk {
    TransposeFrets frets = kTransposeKeepStrings;
    bool hasSteps = false;
    // Points into the op's own JSON and is null when the op has no selector. It can also be an
    // empty object, which counts as the whole song.
    JsonValue* select = nullptr;
    bool wholeSong = false;
    // First and last bar, both inclusive.
    u32 first = 0, last = 0;
    int amount = 0;  // semitones, or scale steps with hasSteps
};

// A key is reached the shortest way from the key in force at the first bar
// (C where none is set).
bool semitonesToKey(OpCall& call, const TransposeAsk& ask, const char* name, f64* raw) {
    const Document& doc = *call.editor->document;
    int fifths = 0;
    bool minor = false;
    if (!parseKeyName(name, &fifths, &minor))
        return refuse(call, "to_key \"%s\" isn't a key (E, F#m, Bb, C minor)", name);
    int current = 0;
    bool currentMinor = false;
    keyAtBar(doc, ask.first, &current, &currentMinor);
    // Only the tonics are compared. `up` is 0 to 11 and the result -5 to 6, so a tritone goes up:
    // C to Bb is 10 up, taken as -2.
    const int up = mod12(tonicOf(fifths, minor) - current);
    *raw = up < 7 ? up : up - 12;
    if (!doc.keyAt(ask.first)) textAddf(*call.text, "%sfrom C (no key signature set: the key op names it)", kDot);
    return true;
}

// Checks everything before any note is touched. The bars must be worked out before the key,
// because the distance to a key is measured from the first of them.
bool readTransposeAsk(OpCall& call, TransposeAsk& ask) {
    const Document& doc = *call.editor->document;
    JsonValue* op = call.op;
    const char* fretWord = op->str("frets", "keep");
    if (std::strcmp(fretWord, "refret") == 0)
        ask.frets = kTransposeRefretAll;
    else if (std::strcmp(fretWord, "keep") != 0)
        return refuse(call, "frets: keep (on their strings) or refret (as a hand plays the new pitches)");
    JsonValue* semis = op->get("semitones");
    JsonValue* key = op->get("to_key");
    if (!key) key = op->get("key");
    JsonValue* steps = op->get("steps");
    // A value of the wrong kind counts as absent, so semitones given as text doesn't satisfy the
    // op.
    const bool hasSemis = semis && semis->kind == kJsonNumber && std::isfinite(semis->number);
    const bool hasKey = key && key->kind == kJsonString;
    ask.hasSteps = steps && steps->kind == kJsonNumber && std::isfinite(steps->number);
    if (int(hasSemis) + int(hasKey) + int(ask.hasSteps) != 1)
        return refuse(call,
                      "one of semitones (chromatic: 2 a tone up), to_key (\"D\", \"F#m\": the shortest way) or steps "
                      "(diatonic: 2 a third up in the key)");
    ask.select = op->get("select");
    // A missing selector and an empty object both mean the whole song.
    ask.wholeSong = !ask.select || (ask.select->kind == kJsonObject && !ask.select->child);
    selectBars(doc, ask.wholeSong ? nullptr : ask.select, &ask.first, &ask.last);

    f64 raw = 0;
    // Fractions are cut toward zero: 2.9 moves by 2, and 0.5 becomes 0 and is refused below.
    if (hasSemis) raw = std::trunc(semis->number);
    if (ask.hasSteps) raw = std::trunc(steps->number);
    if (hasKey && !semitonesToKey(call, ask, key->string, &raw)) return false;
    // Tested while still a floating-point number, since converting one too large for int is
    // undefined. The message shows 25 or -25 in place of the real value for the same reason.
    if (raw < -24 || raw > 24) return refuse(call, "semitones %d: -24 to 24", raw < 0 ? -25 : 25);
    ask.amount = int(raw);
    // Also catches a to_key whose tonic is already in force. Zero scale steps pass.
    if (!ask.hasSteps && ask.amount == 0) return refuse(call, "already there: 0 semitones");
    return true;
}

// The whole song by semitones: notes, chord symbols and key signatures.
bool transposeWholeSong(OpCall& call, const TransposeAsk& ask) {
    TransposeReport tr{};
    const int amount = ask.amount;
    const EditResult r = transposeSong(*call.editor, amount, ask.frets, &tr);
    if (r == kEditRejected) return refuse(call, "a note would leave MIDI's range");
    if (r != kEditDone) return refuse(call, "the song couldn't be transposed");
    textAddf(*call.text, "%sthe whole song %s%d semitone%s", kDot, amount > 0 ? "+" : "", amount,
             amount == 1 || amount == -1 ? "" : "s");
    transposeWords(*call.text, tr);
    return true;
}

// The notes the op moves: every note of the song without a selector, else
// the selector's.
bool pickTransposed(OpCall& call, const TransposeAsk& ask, Array<PickedNote>& picked) {
    Editor& editor = *call.editor;
    // A whole song gets past this point only for scale steps; by semitones it was handled earlier
    // without picking notes.
    if (!ask.wholeSong)
        return pick(editor, *call.aliases, call.op, true, picked, *call.report, *call.text, call.error, call.size);
    // An object with no members sets no condition, so it selects the whole song's notes.
    JsonValue everything{};
    everything.kind = kJsonObject;
    char reason[kSelectNoteBytes];
    reason[0] = 0;
    u32 made = 0;
    bool ok = agentSelectNotes(editor, *call.aliases, &everything, false, picked, &made, reason, sizeof reason,
                               call.error, call.size);
    keepStoredOnce(picked);
    if (ok && !picked.count) ok = refuse(call, "the song has no notes");
    return ok;
}

// Each pitched note moved by scale steps in the key in force at its bar.
bool moveByScaleSteps(OpCall& call, const TransposeAsk& ask, const Array<PickedNote>& picked,
                      const Array<Handle>& notes) {
    const Document& doc = *call.editor->document;
    const int amount = ask.amount;
    Array<int> shifts;
    shifts.init(doc.alloc);
    for (const PickedNote& p : picked) {
        // Must skip exactly the tracks transposeOp skips when it fills `notes`, in the same order,
        // or shifts and notes fall out of step.
        if (doc.tracks[p.track].kind == kKindDrums) continue;
        EntityRecord r{};
        readNote(doc, p.note, &r);
        int tonic = 0;
        bool minor = false;
        // The key is looked up per note, so a selection across a key change follows each key. In C
        // major, 2 steps up is 4 semitones for C but 3 for E.
        keyAtBar(doc, doc.meter.barAt(p.tick), &tonic, &minor);
        shifts.push(diatonicMove(r.noteBase.pitch, tonic, minor, amount) - r.noteBase.pitch);
    }
    TransposeReport tr{};
    // No folding here: a note pushed past MIDI's range makes the op fail instead of changing
    // octave.
    bool ok = shiftNotes(*call.editor, notes.items, shifts.items, notes.count, ask.frets, false, nullptr, &tr,
                         call.error, call.size);
    if (ok) {
        textAddf(*call.text, "%s%s%d scale step%s in the key in force", kDot, amount > 0 ? "+" : "", amount,
                 amount == 1 || amount == -1 ? "" : "s");
        transposeWords(*call.text, tr);
    }
    shifts.release();
    return ok;
}

// The picked notes moved by semitones; a selection of bars on every track
// renames the Chords track's symbols there too. Key signatures stay.
bool moveBySemitones(OpCall& call, const TransposeAsk& ask, const Array<Handle>& notes) {
    Editor& editor = *call.editor;
    const int amount = ask.amount;
    TransposeReport tr{};
    const EditResult r = transposeNotes(editor, notes.items, notes.count, amount, ask.frets, &tr);
    if (r == kEditRejected) return refuse(call, "a note would leave MIDI's range");
    if (r != kEditDone) return refuse(call, "the notes couldn't be transposed");
    textAddf(*call.text, "%s%s%d semitone%s", kDot, amount > 0 ? "+" : "", amount,
             amount == 1 || amount == -1 ? "" : "s");
    transposeWords(*call.text, tr);
    // Never null here, because an op without a selector is a whole-song one and by semitones never
    // reaches this method.
    JsonValue* select = ask.select;
    // Symbols follow only when the selector names no tracks or notes: moving one part doesn't
    // change the song's harmony.
    if (!select->get("track") && !select->get("tracks") && !select->get("notes")) {
        const u32 renamed = renameChords(editor, ask.first, ask.last, amount);
        if (renamed) textAddf(*call.text, ", the Chords track's %u chord%s there renamed", renamed, plural(renamed));
    }
    textAddf(*call.text, "%sthe key signature stays (the key op sets one)", kDot);
    return true;
}

}  // namespace

bool transposeOp(OpCall& call) {
    const Document& doc = *call.editor->document;
    TransposeAsk ask;
    if (!readTransposeAsk(call, ask)) return false;
    // Returns before the arrays exist. Below, failures travel through `ok` so that both arrays are
    // released at the single exit.
    if (ask.wholeSong && !ask.hasSteps) return transposeWholeSong(call, ask);

    Array<PickedNote> picked;
    picked.init(doc.alloc);
    bool ok = pickTransposed(call, ask, picked);
    Array<Handle> notes;
    notes.init(doc.alloc);
    if (ok) {
        for (const PickedNote& p : picked)
            if (doc.tracks[p.track].kind != kKindDrums) notes.push(p.note);
        // Picking succeeded but left nothing with a pitch, so the op is refused rather than
        // reported as zero notes moved.
        if (!notes.count) ok = refuse(call, "the selector picks only drum hits: they have no pitch");
    }
    if (ok) ok = ask.hasSteps ? moveByScaleSteps(call, ask, picked, notes) : moveBySemitones(call, ask, notes);
    notes.release();
    picked.release();
    return ok;
}

}  // namespace vx
