// double (a part copied at an interval, onto its own track, another or a new
// one) and transform (reverse, invert, retrograde_inversion, augment, diminish,
// fragment; in place or on a copy made first).
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/agent/ops/AgentOps.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/ops/Arrange.h"
#include "core/agent/text/MusicWords.h"
#include "core/agent/ops/NoteCopy.h"
#include "core/base/Sentences.h"
#include "core/base/Text.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

namespace {

// Puts copied or reshaped notes into the document for the two ops doubleOp and transformOp. Each
// reads the op's fields, gets its notes from pick, then carries an ok flag down to the point where
// its arrays are released. doubleOp turns the notes into occurrences and lets copyOccurrences
// transpose and fold them while placing them. transformOp may copy first, then works on one clip
// content at a time, because note starts count from the content's beginning. A refusal answers
// false and undoes nothing here; earlier changes are left to the op engine's rollback.
struct IntervalWord {
    const char* word;
    int semitones;
};
// Fixed semitone counts, whatever the key: "third" is 4 even where the scale has a minor third.
// intervalOf takes the first match.
const IntervalWord kIntervalWords[] = {
    {"octave", 12},         {"octave up", 12},
    {"octave_up", 12},      {"up", 12},
    {"octave down", -12},   {"octave_down", -12},
    {"down", -12},          {"unison", 0},
    {"two octaves up", 24}, {"two octaves down", -24},
    {"third", 4},           {"third up", 4},
    {"third down", -3},     {"sixth down", -8},
    {"fifth", 7},           {"fifth up", 7},
    {"fifth down", -5},     {"fourth", 5},
    {"fourth down", -7},
};

// "C#4": sharps, C4 = 60.
void sharpName(int pitch, char out[8]) {
    // Pitch 61 gives 61 % 12 = 1, "C#", and 61 / 12 - 1 = 4, so "C#4"; pitches 0 to 11 land in
    // octave -1.
    static const char* const kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (pitch < 0 || pitch > 127) {
        std::snprintf(out, 8, "?");
        return;
    }
    std::snprintf(out, 8, "%s%d", kNames[pitch % 12], pitch / 12 - 1);
}

// A whole decimal integer with an optional sign and leading spaces.
bool wholeDecimal(const char* text, long* out) {
    while (*text == ' ') ++text;
    // The spaces are skipped on `text` itself, so text[0] is still the sign when it is tested at
    // the end.
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    if (*p < '0' || *p > '9') return false;
    long v = 0;
    // Digits stop adding up once v reaches 1000, so a long string can't overflow: "12345" ends as
    // 1234, still far outside the 36 semitones intervalOf allows.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (v < 1000) v = v * 10 + (*p - '0');
    // Anything after the digits refuses the text, a trailing space or "12.5" included.
    if (*p) return false;
    *out = text[0] == '-' ? -v : v;
    return true;
}

// Only a JSON true counts; a missing value, the number 1 and the string "true" all read as false.
bool isTrue(const JsonValue* v) { return v && v->kind == kJsonBoolean && v->boolean; }

// Sorted handle values, for membership in time proportional to n log n.
void sortedValues(const Handle* notes, u32 count, Array<u64>& out) {
    out.clear();
    for (u32 i = 0; i < count; ++i) out.push(handleValue(notes[i]));
    std::sort(out.items, out.items + out.count);
}
// The array must come from sortedValues: a binary search over unsorted values would miss members.
bool hasValue(const Array<u64>& sorted, Handle h) {
    return std::binary_search(sorted.items, sorted.items + sorted.count, handleValue(h));
}

}  // namespace

// Reads an interval as null or missing (12), a number, an interval word or a decimal string. On
// false `semitones` is left untouched, so the caller's value stands.
bool intervalOf(const JsonValue* value, int* semitones) {
    if (!value || value->kind == kJsonNull) {
        *semitones = 12;
        return true;
    }
    f64 raw = 0;
    if (value->kind == kJsonNumber) {
        if (!std::isfinite(value->number)) return false;
        // Fractions are cut towards zero: 7.9 becomes 7, and 36.5 becomes 36 and passes the range
        // check.
        raw = std::trunc(value->number);
    } else if (value->kind == kJsonString) {
        bool found = false;
        for (const IntervalWord& w : kIntervalWords)
            if (!found && sameName(value->string, w.word)) {
                raw = w.semitones;
                found = true;
            }
        long v = 0;
        // The words are tried first; only text that matches none of them has to be a whole number,
        // such as "-12".
        if (!found && !wholeDecimal(value->string, &v)) return false;
        if (!found) raw = f64(v);
    } else {
        return false;
    }
    // The limit, three octaves either way, is tested while the value is still a float, so a huge
    // number is refused before the cast to int could overflow.
    if (raw < -36 || raw > 36) return false;
    *semitones = int(raw);
    return true;
}

// --- double
// ------------------------------------------------------------------------

namespace {

// A track for the doubling, added with `instrument`: named after it (or the
// op's "name"), numbered past the names taken. `dest` becomes its index.
bool addDoublingTrack(OpCall& call, const char* instrument, i32* dest) {
    Editor& editor = *call.editor;
    const Document& doc = *editor.document;
    JsonValue* op = call.op;
    char base[40];
    // A non-empty "name" wins over the instrument's name. The text is cut to 39 characters, which
    // leaves room in `name` for a space and a number.
    std::snprintf(base, sizeof base, "%s", op->str("name", "")[0] ? op->str("name", "") : instrument);
    if (base[0] >= 'a' && base[0] <= 'z') base[0] = char(base[0] - 'a' + 'A');
    char name[48];
    std::snprintf(name, sizeof name, "%s", base);
    // Each round tests the current name and, if a track has it, builds the next one. With "Bass"
    // and "Bass 2" taken, the third round finds "Bass 3" free and stops.
    for (u32 n = 2; n <= 19; ++n) {
        bool taken = false;
        for (const Track& t : doc.tracks) taken = taken || sameName(t.name, name);
        if (!taken) break;
        std::snprintf(name, sizeof name, "%s %u", base, n);
    }
    const AgentInstrumentHook& hook = agentInstrumentHook();
    u32 trackId = 0;
    const Track* made = nullptr;
    // The hook's functions may be unset, so each is tested before use. With no addTrack, `made`
    // stays null and the op is refused just as when the call fails.
    if (hook.addTrack && hook.addTrack(editor, name, instrument, &trackId)) made = doc.track(trackId);
    // The kind is known only once the track exists, so a drum instrument is refused after its
    // track was added. The refusal lists the names of instruments that play notes where the hook
    // offers them.
    if (!made || made->kind == kKindDrums) {
        char names[1400] = "";
        if (hook.noteNames)
            hook.noteNames(names, sizeof names);
        else if (hook.names)
            hook.names(names, sizeof names);
        return refuse(call, "instrument \"%s\": one that plays notes (%s)", instrument, names);
    }
    // The hook hands back a track id, while the rest of the op addresses tracks by their index in
    // doc.tracks.
    for (u32 i = 0; i < doc.tracks.count; ++i)
        if (doc.tracks[i].id == trackId) *dest = i32(i);
    ++call.report->structural;
    char label[64];
    textAddf(*call.text, "%snew track %s", kDot, trackName(doc, u32(*dest), label));
    return true;
}

// What was doubled where, and the notes folded into range, off the neck or
// with no place.
void describeDoubling(OpCall& call, u32 source, i32 dest, int interval, u32 made, const CopyPitch& pitch,
                      u32 noPlace) {
    const Document& doc = *call.editor->document;
    char src[64], dst[64];
    trackName(doc, source, src);
    // Only the unison and the octaves have a phrase; other intervals are given as signed semitones
    // after the track name, such as "(+7 semitones)".
    const char* phrase = interval == 0     ? "at the unison "
                         : interval == 12  ? "an octave up "
                         : interval == -12 ? "an octave down "
                                           : "";
    textAddf(*call.text, "%s%u note%s of %s doubled %son %s", kDot, made, plural(made), src, phrase,
             trackName(doc, u32(dest), dst));
    if (interval != 0 && interval != 12 && interval != -12) textAddf(*call.text, " (%+d semitones)", interval);
    if (pitch.folded) {
        char lo[8], hi[8];
        sharpName(pitch.low, lo);
        sharpName(pitch.high, hi);
        textAddf(*call.text, "%s%u folded an octave into its range (%s-%s)", kDot, pitch.folded, lo, hi);
    }
    if (noPlace) textAddf(*call.text, "%s%u found no place", kDot, noPlace);
}

}  // namespace

// Checks run in order, each only while ok holds, and the copy comes last. Once `picked` is set up
// there is no early return, since the arrays are released by hand at the end.
bool doubleOp(OpCall& call) {
    Editor& editor = *call.editor;
    const Document& doc = *editor.document;
    JsonValue* op = call.op;
    int interval = 12;
    if (!intervalOf(op->get("interval"), &interval))
        return refuse(call,
                      "interval: semitones (12 an octave up, -12 down, 0 "
                      "unison) or \"octave\", \"octave_down\", "
                      "\"unison\"");
    const i32 toTrack = targetTrack(doc, op, call.error, call.size);
    // -2 means targetTrack failed, with its message already in call.error. Other negative values
    // mean no track was named, and the source track is used.
    if (toTrack == -2) return false;
    const char* instrument = op->str("instrument", "");
    if (toTrack >= 0 && instrument[0])
        return refuse(call, "to_track (a track there is) or instrument (a new one), not both");
    Array<PickedNote> picked;
    picked.init(doc.alloc);
    bool ok = pick(editor, *call.aliases, op, false, picked, *call.report, *call.text, call.error, call.size);
    // Reading the first note relies on pick answering true only when it found at least one. Its
    // track is the source that the other notes are compared with.
    u32 source = ok ? picked[0].track : 0;
    for (u32 i = 1; ok && i < picked.count; ++i)
        if (picked[i].track != source)
            ok = refuse(call,
                        "double one track's notes at a time (the selector "
                        "picks several tracks')");
    if (ok && doc.tracks[source].kind == kKindDrums)
        ok = refuse(call, "drum hits have no pitch to double: copy_bars copies a kit's part");
    i32 dest = toTrack >= 0 ? toTrack : i32(source);
    // The new track is added only after the notes have passed their checks. This must come before
    // the kit test below, which looks at the final destination.
    if (ok && instrument[0]) ok = addDoublingTrack(call, instrument, &dest);
    if (ok && doc.tracks[dest].kind == kKindDrums)
        ok = refuse(call, "%s is a kit: double onto a pitched track", doc.tracks[dest].name);
    if (ok && u32(dest) == source && interval == 0)
        ok = refuse(call,
                    "the unison on its own track is the same notes: give "
                    "to_track or instrument, or an interval");
    Array<Occurrence> occ;
    occ.init(doc.alloc);
    Array<Handle> made;
    made.init(doc.alloc);
    u32 noPlace = 0;
    // The interval and the fold into the instrument's range are applied as
    // each copy is placed: a copy fretted at its old pitch would find no
    // string on an instrument pitched elsewhere.
    CopyPitch pitch{interval, true, 0, 127, 0};
    if (ok) {
        // Narrows the 0-127 default to what the destination plays. copyOccurrences folds against
        // these limits, and describeDoubling prints them with the folded count.
        instrumentRangeOf(doc.tracks[dest], &pitch.low, &pitch.high);
        u32 first = 0, last = 0;
        selectBars(doc, op->get("select"), &first, &last);
        // `last` is an inclusive bar, so the span ends where the following bar starts.
        occurrences(doc, picked, doc.meter.barStart(first), doc.meter.barStart(last + 1), occ);
        // Shift 0 keeps the copies at the same time. The false is what transform passes for its
        // "merge" mode, so notes already on the destination aren't replaced.
        ok = copyOccurrences(editor, occ, dest, 0, false, &pitch, made, &noPlace, call.error, call.size);
    }
    if (ok) describeDoubling(call, source, dest, interval, made.count, pitch, noPlace);
    made.release();
    occ.release();
    picked.release();
    return ok;
}

// --- transform
// -------------------------------------------------------------------------

namespace {

enum How : u32 { kReverse, kInvert, kRetroInversion, kAugment, kDiminish, kFragment };
struct HowWord {
    const char* word;
    How how;
};
// The last two rows are second names for reverse and invert.
const HowWord kHowWords[] = {
    {"reverse", kReverse},    {"invert", kInvert},     {"retrograde_inversion", kRetroInversion},
    {"augment", kAugment},    {"diminish", kDiminish}, {"fragment", kFragment},
    {"retrograde", kReverse}, {"inversion", kInvert},
};

// A note's place inside its content, read once before the group is changed. The span and the new
// positions are worked out from these values, not from notes already moved.
struct NoteAt {
    Handle note;
    i64 start;
    i64 length;
};

// The transformed notes grouped by clip content, at most 64 contents.
struct ContentGroups {
    u32 contents[64];
    u32 count = 0;
    // Gives the content's slot, adding it on first sight. 64 is the answer when the table is full,
    // not a slot, so callers must test for it before indexing.
    u32 of(u32 content) {
        for (u32 i = 0; i < count; ++i)
            if (contents[i] == content) return i;
        if (count == 64) return 64;
        contents[count] = content;
        return count++;
    }
};

// Mirrors pitches around an axis: first it collects handles, pitches and bars in parallel arrays,
// then it works out one shift per note and hands them all to shiftNotes in one call. Drum notes
// and unreadable notes are skipped; if none remain, the op is refused.
bool invertNotes(OpCall& call, const Array<PickedNote>& notes, bool diatonic) {
    Editor& editor = *call.editor;
    const Document& doc = *editor.document;
    Array<Handle> handles;
    handles.init(doc.alloc);
    Array<int> shifts;
    shifts.init(doc.alloc);
    Array<int> pitches;
    pitches.init(doc.alloc);
    Array<u32> bars;
    bars.init(doc.alloc);
    for (const PickedNote& p : notes) {
        if (doc.tracks[p.track].kind == kKindDrums) continue;
        EntityRecord r{};
        if (!readNote(doc, p.note, &r)) continue;
        handles.push(p.note);
        pitches.push(r.noteBase.pitch);
        bars.push(doc.meter.barAt(p.tick));
    }
    bool ok = true;
    // Without "around" the axis is the first pitched note picked, which therefore keeps its pitch.
    // The 60 only fills the variable when there are no notes, and that case is refused below.
    int axis = handles.count ? pitches[0] : 60;
    const char* around = call.op->str("around", "");
    if (!handles.count) ok = refuse(call, "drum hits have no pitch to invert");
    if (ok && around[0]) {
        axis = parsePitch(around);
        if (axis < 0) ok = refuse(call, "around \"%s\" isn't a pitch (E4; C4 middle C)", around);
    }
    if (ok) {
        for (u32 i = 0; i < handles.count; ++i) {
            const int pitch = pitches[i];
            // The chromatic mirror: around 60, a note at 64 goes to 56, a shift of -8.
            int target = 2 * axis - pitch;
            if (diatonic) {
                int tonic = 0;
                bool minor = false;
                // The key is looked up for each note's own bar, so a key change inside the
                // selection is followed while the axis stays the same.
                keyAtBar(doc, bars[i], &tonic, &minor);
                int k = 0;
                // k ends as the highest scale step from the axis that isn't above the note,
                // searched 30 steps each way. Around C4 in C major, E4 (64) gives 2 and F#4 (66)
                // gives 3.
                for (int s = -30; s <= 30; ++s)
                    if (diatonicMove(axis, tonic, minor, s) <= pitch) k = s;
                // Goes k steps the other way and adds back what the note had above its scale step.
                // In that example 64 becomes 57 + 0 = 57, and 66 becomes 55 + 1 = 56.
                target = diatonicMove(axis, tonic, minor, -k) + pitch - diatonicMove(axis, tonic, minor, k);
            }
            shifts.push(target - pitch);
        }
        TransposeReport tr{};
        ok = shiftNotes(editor, handles.items, shifts.items, handles.count, kTransposeKeepStrings, false, nullptr, &tr,
                        call.error, call.size);
    }
    if (ok) {
        char name[8];
        sharpName(axis, name);
        textAddf(*call.text, "%s%u note%s inverted around %s%s", kDot, handles.count, plural(handles.count), name,
                 diatonic ? " (in the key)" : "");
    }
    bars.release();
    pitches.release();
    shifts.release();
    handles.release();
    return ok;
}

// The one clip showing a content, or null when none or several do.
const ClipInstance* onlyClipOf(const Document& doc, u32 content) {
    const ClipInstance* found = nullptr;
    for (const ClipInstance& inst : doc.instances) {
        if (inst.contentId != content) continue;
        if (found) return nullptr;
        found = &inst;
    }
    return found;
}

// Scales one content's notes around `lo`, the start of the earliest. It first checks that the
// longer span meets no other notes and fits the clip, growing the clip if it can, and only then
// moves notes. `processed` counts the notes as they are placed.
bool stretchGroup(OpCall& call, u32 content, Array<NoteAt>& group, i64 lo, i64 hi, f64 factor, bool augment,
                  u32* processed) {
    Editor& editor = *call.editor;
    const Document& doc = *editor.document;
    // With lo 960, hi 2880 and factor 2 the span of 1920 becomes 3840, so newHi is 4800.
    const i64 newHi = lo + i64(std::llround(f64(hi - lo) * factor));
    const DocContent* c = doc.content(content);
    if (!c) return true;
    // Notes of the content that are not transformed and start inside the
    // stretched span would be overrun.
    Array<Handle> mineList;
    mineList.init(doc.alloc);
    for (const NoteAt& n : group) mineList.push(n.note);
    Array<u64> mine;
    mine.init(doc.alloc);
    sortedValues(mineList.items, mineList.count, mine);
    mineList.release();
    bool overrun = false;
    for (Handle h : c->notes) {
        EntityRecord r{};
        if (hasValue(mine, h) || !readNote(doc, h, &r)) continue;
        // Only notes starting between the old and the new end count; those already sounding among
        // the motif are no obstacle. When diminishing, newHi isn't past hi, so nothing can match.
        overrun = overrun || (r.noteBase.start >= hi && r.noteBase.start < newHi);
    }
    mine.release();
    if (overrun)
        return refuse(call,
                      "augmented, the motif would run over the notes after "
                      "it: give to_bar (a copy there, empty "
                      "bars) or take those notes out first");
    if (newHi > c->length) {
        const ClipInstance* clip = onlyClipOf(doc, content);
        bool grown = false;
        // Growing needs a single clip showing the content; with several, each of them would have
        // to find the room.
        if (clip && clip->span == 0) {
            const i64 end = clip->start + newHi;
            bool blocked = false;
            // A later clip of the same voice that starts before the new end blocks the growth.
            for (const ClipInstance& other : doc.instances)
                if (other.voiceId == clip->voiceId && other.id != clip->id && other.start > clip->start &&
                    other.start < end)
                    blocked = true;
            if (!blocked) {
                const u32 bar = doc.meter.barAt(end);
                // The clip grows to a whole bar: an end exactly on a bar line stays there,
                // otherwise the next bar line is taken.
                const i64 boundary = doc.meter.barStart(bar) == end ? end : doc.meter.barStart(bar + 1);
                grown = resizeClip(editor, clip->id, boundary - clip->start) == kEditDone;
            }
        }
        if (!grown) {
            const i64 missing = newHi - doc.content(content)->length;
            return refuse(call,
                          "augmented, the notes need %d more beats than their clip "
                          "has and something follows it: "
                          "give to_bar (a copy there) or pick fewer notes",
                          int((missing + 959) / 960));
        }
    }
    std::sort(group.items, group.items + group.count,
              [](const NoteAt& a, const NoteAt& b) { return a.start < b.start; });
    for (u32 k = 0; k < group.count; ++k) {
        // Augmenting starts from the last note so that each one moves into space already cleared.
        // For notes at 0 and 960, each 960 long, the second goes to 1920 before the first grows to
        // 1920; the other way round they would overlap midway. Diminishing closes up from the
        // front.
        const NoteAt& n = group[augment ? group.count - 1 - k : k];
        const i64 start = lo + i64(std::llround(f64(n.start - lo) * factor));
        i64 length = i64(std::llround(f64(n.length) * factor));
        // No note ends up shorter than 60 ticks, a sixteenth of a beat: 90 halved is 45 and
        // becomes 60.
        if (length < 61) length = 60;
        // The same care within one note: augmenting moves it before lengthening it, diminishing
        // shortens it before moving it, so it never takes its long form at the crowded end.
        const bool moved =
            augment ? moveNote(editor, n.note, start) == kEditDone && resizeNote(editor, n.note, length) == kEditDone
                    : resizeNote(editor, n.note, length) == kEditDone && moveNote(editor, n.note, start) == kEditDone;
        if (!moved) return refuse(call, "a note couldn't be placed there");
        ++*processed;
    }
    return true;
}

// The op's "how" as one of the transforms; false when it names none.
bool howOf(const char* text, u32* how) {
    for (const HowWord& w : kHowWords)
        if (sameName(text, w.word)) {
            *how = w.how;
            return true;
        }
    return false;
}

// One placement of each note: a repeat would copy the motif twice. Sorted by
// note with their positions, the later placements of a note are found in one
// pass.
void keepFirstPlacements(const Document& doc, Array<Occurrence>& occ) {
    Array<u64> keys;
    keys.init(doc.alloc);
    for (u32 i = 0; i < occ.count; ++i) keys.push(i);
    // The sort must be stable: equal notes keep their order in `occ`, so the first of each run is
    // the earliest listed placement, the one that is kept.
    std::stable_sort(keys.items, keys.items + keys.count, [&](u64 a, u64 b) {
        return handleValue(occ[u32(a)].note) < handleValue(occ[u32(b)].note);
    });
    Array<u8> drop;
    drop.init(doc.alloc);
    for (u32 i = 0; i < occ.count; ++i) drop.push(0);
    // For notes A, B, A the sorted positions may read 0, 2, 1; position 2 repeats the note before
    // it and is dropped.
    for (u32 i = 1; i < keys.count; ++i)
        if (occ[u32(keys[i])].note == occ[u32(keys[i - 1])].note) drop[u32(keys[i])] = 1;
    // Closes the gaps in place, leaving the survivors in their original order.
    u32 w = 0;
    for (u32 i = 0; i < occ.count; ++i)
        if (!drop[i]) occ[w++] = occ[i];
    occ.count = w;
    drop.release();
    keys.release();
}

// Copies the picked notes to to_bar (or to the other track) first; `notes`
// then lists the copies, which the transform works on.
bool copyBeforeTransform(OpCall& call, i32 toTrack, JsonValue* toBarValue, Array<PickedNote>& notes) {
    Editor& editor = *call.editor;
    const Document& doc = *editor.document;
    JsonValue* op = call.op;
    const bool numericTo = toBarValue && toBarValue->kind == kJsonNumber;
    bool ok = true;
    u32 first = 0, last = 0;
    selectBars(doc, op->get("select"), &first, &last);
    // With no numeric to_bar the copy keeps its bars, which makes sense only on another track;
    // shift is then 0.
    u32 toBar = first;
    if (numericTo && !modelBarOf(doc, opInteger(op, "to_bar", 0), &toBar))
        ok = refuse(call, "to_bar %g isn't a bar", toBarValue->number);
    const i64 shift = doc.meter.barStart(toBar) - doc.meter.barStart(first);
    // With neither a new track nor a shift, the copy would land on the notes themselves.
    if (ok && toTrack < 0 && shift == 0)
        ok = refuse(call,
                    "to_bar is where the notes are: leave it out to "
                    "transform them in place");
    Array<Occurrence> occ;
    occ.init(doc.alloc);
    Array<Handle> made;
    made.init(doc.alloc);
    if (ok) {
        occurrences(doc, notes, doc.meter.barStart(first), doc.meter.barStart(last + 1), occ);
        keepFirstPlacements(doc, occ);
        u32 noPlace = 0;
        // Any mode but "merge", a missing one included, replaces what is there.
        const bool replace = std::strcmp(op->str("mode", "replace"), "merge") != 0;
        ok = copyOccurrences(editor, occ, toTrack, shift, replace, nullptr, made, &noPlace, call.error, call.size);
    }
    if (ok) {
        // Refills `notes` from the copies, so their handles and contents are used from here on and
        // the originals stay as they were.
        placedOf(doc, made.items, made.count, notes);
        char bars[32];
        barsText(doc, toBar, toBar, bars);
        textAddf(*call.text, "%scopied to %s first", kDot, bars);
    }
    made.release();
    occ.release();
    return ok;
}

// The stretch of augment and diminish: the op's factor where it is one that
// lengthens (augment) or shortens (diminish), else 2 or 0.5.
f64 stretchFactor(JsonValue* op, u32 how) {
    // transformOp asks for this whatever the transform is; the value counts only for augment and
    // diminish. Augment takes 1.5 as given but turns 0.5 into 2, and diminish turns 2 into 0.5.
    f64 factor = how == kAugment ? 2 : 0.5;
    JsonValue* f = op->get("factor");
    if (f && f->kind == kJsonNumber && std::isfinite(f->number)) factor = f->number;
    if (how == kAugment && factor <= 1) factor = 2;
    if (how == kDiminish && (factor <= 0 || factor >= 1)) factor = 0.5;
    return factor;
}

// Each note mirrored in time within the span its group covers; gives how many moved.
u32 reverseGroup(Editor& editor, const Array<NoteAt>& group, i64 lo, i64 hi) {
    u32 moved = 0;
    for (const NoteAt& n : group) {
        // A note's end becomes its mirrored start: in a span of 0 to 3840, a note at 0 with length
        // 960 goes to 2880. Lengths stay, and a note that mirrors onto itself isn't counted.
        const i64 start = lo + hi - (n.start + n.length);
        if (start != n.start && moveNote(editor, n.note, start) == kEditDone) ++moved;
    }
    return moved;
}

// The notes of the group's first `count` onsets stay; the later ones go.
void keepFirstOnsets(Editor& editor, const Array<NoteAt>& group, i64 count, u32* kept, u32* takenOut) {
    // Room for 64 distinct onsets, matching the highest count transformOp accepts. Notes of a
    // chord share one entry, so a chord is kept or removed whole.
    i64 onsets[64];
    u32 n = 0;
    for (const NoteAt& note : group) {
        bool seen = false;
        for (u32 k = 0; k < n && !seen; ++k) seen = onsets[k] == note.start;
        if (!seen && n < 64) onsets[n++] = note.start;
    }
    std::sort(onsets, onsets + n);
    for (const NoteAt& note : group) {
        // onsets[count] is the first onset to go: with onsets 0, 480, 960 and count 2, notes from
        // 960 on are deleted. With no more onsets than count, all notes stay and the index isn't
        // read.
        if (n > u32(count) && note.start >= onsets[count]) {
            if (deleteNote(editor, note.note) == kEditDone) ++*takenOut;
        } else {
            ++*kept;
        }
    }
}

}  // namespace

// Checks the fields, picks the notes, copies them if asked, inverts if asked, then runs the time
// transforms group by group. The order matters: each stage works on the notes the one before it
// left.
bool transformOp(OpCall& call) {
    Editor& editor = *call.editor;
    const Document& doc = *editor.document;
    JsonValue* op = call.op;
    u32 how = 0;
    if (!howOf(op->str("how", ""), &how))
        return refuse(call,
                      "how: reverse (retrograde), invert, retrograde_inversion, "
                      "augment (twice as long), diminish "
                      "(half), fragment (its first count notes)");
    const i32 toTrack = targetTrack(doc, op, call.error, call.size);
    if (toTrack == -2) return false;
    JsonValue* toBarValue = op->get("to_bar");
    const bool numericTo = toBarValue && toBarValue->kind == kJsonNumber;
    // A to_bar that isn't a number counts as left out. Without a copy the picked notes themselves
    // are changed, and pick is told so through its flag.
    const bool copyFirst = numericTo || toTrack >= 0;
    i64 count = 4;
    if (how == kFragment) {
        JsonValue* c = op->get("count");
        if (c && c->kind == kJsonNumber) count = opInteger(op, "count", 4);
        if (count < 1 || count > 64)
            return refuse(call, "count %lld: the fragment's notes, 1 to 64", static_cast<long long>(count));
    }
    Array<PickedNote> notes;
    notes.init(doc.alloc);
    bool ok = pick(editor, *call.aliases, op, !copyFirst, notes, *call.report, *call.text, call.error, call.size);
    if (ok && copyFirst) ok = copyBeforeTransform(call, toTrack, toBarValue, notes);
    if (ok && (how == kInvert || how == kRetroInversion)) ok = invertNotes(call, notes, isTrue(op->get("diatonic")));
    // Plain inversion is finished here. retrograde_inversion goes on to the reversal below, so its
    // report has both notes.
    if (!ok || how == kInvert) {
        notes.release();
        return ok;
    }

    ContentGroups groups;
    // One list per content. Two clips with different contents are each reversed, stretched or cut
    // within their own span, and a fragment keeps its first `count` onsets in each.
    Array<NoteAt> byGroup[64];
    for (Array<NoteAt>& g : byGroup) g.init(doc.alloc);
    for (const PickedNote& p : notes) {
        EntityRecord r{};
        if (!readNote(doc, p.note, &r)) continue;
        const u32 g = groups.of(p.content);
        if (g < 64) byGroup[g].push(NoteAt{p.note, r.noteBase.start, r.noteBase.length});
    }
    u32 moved = 0, processed = 0, kept = 0, takenOut = 0;
    const f64 factor = stretchFactor(op, how);
    // Stops at the first group that refuses; the lists are still released before the answer is
    // given.
    for (u32 g = 0; g < groups.count && ok; ++g) {
        Array<NoteAt>& group = byGroup[g];
        if (!group.count) continue;
        // The span runs from the earliest start to the latest end, which need not belong to the
        // last note: a long first note can outlast the others.
        i64 lo = group[0].start, hi = group[0].start + group[0].length;
        for (const NoteAt& n : group) {
            lo = std::min(lo, n.start);
            hi = std::max(hi, n.start + n.length);
        }
        if (how == kReverse || how == kRetroInversion)
            moved += reverseGroup(editor, group, lo, hi);
        else if (how == kAugment || how == kDiminish)
            ok = stretchGroup(call, groups.contents[g], group, lo, hi, factor, how == kAugment, &processed);
        else
            keepFirstOnsets(editor, group, count, &kept, &takenOut);
    }
    for (Array<NoteAt>& g : byGroup) g.release();
    notes.release();
    if (!ok) return false;
    if (how == kReverse || how == kRetroInversion)
        textAddf(*call.text, "%sreversed (%u note%s moved)", kDot, moved, plural(moved));
    else if (how == kAugment || how == kDiminish)
        textAddf(*call.text, "%s%s: %u note%s, onsets and lengths \xC3\x97%g", kDot,
                 how == kAugment ? "augmented" : "diminished", processed, plural(processed), factor);
    else
        textAddf(*call.text, "%sits first %u note%s kept, %u taken out", kDot, kept, plural(kept), takenOut);
    return true;
}

}  // namespace vx
