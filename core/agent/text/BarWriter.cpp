// The bar writer.
#include "core/agent/text/BarWriter.h"

#include <cstring>

#include "core/agent/text/MusicWords.h"
#include "core/base/Text.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"
#include "core/model/Sounding.h"
#include "core/smart/SmartPart.h"

namespace vx {

// Turns the notes of one voice's bar into a line of text: events joined by " | ", each a duration
// followed by a rest, a drum hit, a note or a chord. writeVoiceBar collects the bar's notes and
// finds how far the previous onset still sounds, then writeBarNotes walks the onsets and fills the
// gaps through restEvents. For each onset it works out which marks and strums the notes share,
// writes those once, and passes noteToken what is already written so that a member adds just its
// own. smartBarNotes builds the same BarNote list from smart parts instead of stored entities.
// Both lists must be in rising tick order, since the writer groups neighbours with equal ticks and
// moves its position forward.
const i64 kRests[kRestCount] = {5760, 3840, 2880, 1920, 1440, 960, 720, 480, 360, 240, 120, 60};

namespace {

// The strum words by the ornament's strum kind.
const char* const kWords[5] = {"", "str↓", "str↑", "arp↓", "arp↑"};

// A rest on this grid (the 64th note) is written in plain lengths.
constexpr i64 kPlainGrid = 60;

// The marks a lone note writes on itself ("^h", "^p", "^~"), never after it.
constexpr u32 kLoneNoteMarks = 0x1 | 0x2 | 0x200;

// Harmonic bits and their number field: written by each note, never shared.
constexpr u32 kHarmonicBits = kMarkArtificialHarmonic | kMarkTappedHarmonic | kMarkHarmonicMask;

void addDuration(Array<char>& out, i64 ticks) {
    char d[16];
    durationText(ticks, d);
    textAdd(out, d);
}

bool isDrums(const Track& track) { return track.kind == kKindDrums; }

u32 flagsOf(const EntityRecord& rec) { return (rec.mask & kMaskArticulations) ? rec.articulations.flags : 0; }

// The range check on strum also guards the kWords lookup in strumText, so a value above 4 counts
// as no strum and falls through to the rasgueado.
bool hasStrumOrRasgueado(const EntityRecord& rec) {
    return (rec.mask & kMaskOrnament) &&
           ((rec.ornament.strum >= 1 && rec.ornament.strum <= 4) || rec.ornament.rasgueado != 0);
}

// Only b's mask is tested, so the caller must already know that a has an ornament; writeBarNotes
// does this with hasStrumOrRasgueado on the first note.
bool sameStrum(const EntityRecord& a, const EntityRecord& b) {
    return (b.mask & kMaskOrnament) && a.ornament.strum == b.ornament.strum &&
           a.ornament.strumSpan == b.ornament.strumSpan && a.ornament.rasgueado == b.ornament.rasgueado;
}

void strumText(const Ornament& o, Array<char>& out) {
    if (o.strum >= 1 && o.strum <= 4) {
        textAddf(out, "%s%u", kWords[o.strum], u32(o.strumSpan));
    } else if (o.rasgueado) {
        rasgueadoText(o, out);
    }
}

void graceNotesText(const Document& doc, const Track& track, const EntityRecord& rec, i64 tick, Array<char>& out) {
    const Grace& g = rec.grace;
    u32 count = g.count < 8 ? g.count : 8;
    // Timing is left out when the grace notes are all 120 ticks long and run back to back up to
    // the main note. For two notes that means offsets -240 and -120; one differing note makes the
    // whole group write "@offset:length".
    bool automatic = true;
    for (u32 i = 0; i < count; ++i)
        if (g.notes[i].length != 120 || i64(g.notes[i].offset) != -120 * i64(g.count - i)) automatic = false;
    textAdd(out, "^gr(");
    for (u32 i = 0; i < count; ++i) {
        const GraceNote& n = g.notes[i];
        if (i) textAdd(out, " ");
        if (track.kind == kKindKeys) {
            char name[8];
            if (tick < 0) {
                pitchName(n.fretOrPitch, name);
            } else {
                pitchNameAt(doc, tick, n.fretOrPitch, 0, name);
            }
            textAdd(out, name);
        } else {
            if (n.flags & 1) textAdd(out, "x");
            // Strings are stored from 0 and written from 1, as in noteToken, so fret 7 on stored
            // string 2 reads "7.3".
            textAddf(out, "%u.%u", u32(n.fretOrPitch), u32(n.string) + 1);
        }
        if (n.flags & 2) textAdd(out, "^h");
        if (n.flags & 4) textAdd(out, "^sl");
        // A grace velocity is written when it differs from the main note's own, not from the
        // default of 100 that noteToken uses for main notes.
        if (n.velocity != rec.noteBase.velocity) textAddf(out, "^v%u", u32(n.velocity));
        if (!automatic) textAddf(out, "@%d:%u", int(n.offset), u32(n.length));
    }
    textAdd(out, ")");
}

void drumGraceText(const Document& doc, const Track& track, const EntityRecord& rec, Array<char>& out) {
    const Grace& g = rec.grace;
    // On a drum track the string field holds the lane and the fret field the technique, so the
    // drum functions read them under those names.
    u32 lane = rec.stringFret.string, technique = u32(u8(rec.stringFret.fret));
    // The shape decides how much is spelled out: 1 and 2 have a word of their own and need no note
    // list, -1 lists the notes with offset and length, and other values list them without timing.
    i32 shape = drumGraceShape(g, lane, technique, rec.noteBase.velocity);
    if (shape == 1) {
        textAdd(out, "^fl");
        return;
    }
    if (shape == 2) {
        textAdd(out, "^dr");
        return;
    }
    u32 count = g.count < 8 ? g.count : 8;
    u32 graceVelocity = drumGraceVelocity(rec.noteBase.velocity);
    textAdd(out, "^gr(");
    for (u32 i = 0; i < count; ++i) {
        const GraceNote& n = g.notes[i];
        if (i) textAdd(out, " ");
        drumToken(doc, track, n.string, n.fretOrPitch, out);
        if (n.velocity != graceVelocity) textAddf(out, "^v%d", int(n.velocity));
        if (shape == -1) textAddf(out, "@%d:%d", int(n.offset), int(n.length));
    }
    textAdd(out, ")");
}

}  // namespace

void rasgueadoText(const Ornament& ornament, Array<char>& out) {
    const RasgueadoSpec* spec = rasgueadoSpec(ornament.rasgueado);
    if (!spec) return;
    // An anapaest pattern is the one whose extra stroke follows the written ones.
    textAddf(out, "ras(%s%s)", spec->strokes, spec->extraStroke ? " anapaest" : "");
}

void drumToken(const Document& doc, const Track& track, u32 lane, int technique, Array<char>& out) {
    (void)doc;
    // A lane past the track's rows is never looked up. It gets "?", as does a lane whose element
    // has no key, so the event still holds a token.
    const DrumElement* e = lane < track.rowCount ? Document::drumElement(track, lane) : nullptr;
    if (!e || !e->key) {
        textAdd(out, "?");
        return;
    }
    textAdd(out, e->key);
    // Technique 0 adds no suffix, and neither does a number outside the element's technique count;
    // the key then stands alone.
    if (technique > 0 && technique < int(e->techniqueCount)) {
        char word[32];
        drumTechniqueWord(track.laneElements[lane], u32(technique), word);
        textAddf(out, ".%s", word);
    }
}

namespace {

// The triplet lengths a rest is written in, q/3 down to x/3: at most a beat,
// the rest that finishes (or starts) a triplet group, plain lengths beside it.
const i64 kTripletRests[] = {640, 320, 160, 80, 40};

void plainRests(i64 ticks, bool* first, Array<char>& out) {
    while (ticks > 0) {
        i64 piece = ticks;
        // The search starts at index 1, so 5760 ticks are written as 3840 and then 1920. The table
        // runs from long to short, so the first fit is the largest: 1500 ticks give 1440 and 60. A
        // remainder under 60 fits no entry and is written whole as the last piece, which also ends
        // the loop.
        for (u32 i = 1; i < kRestCount; ++i) {
            if (kRests[i] <= ticks) {
                piece = kRests[i];
                break;
            }
        }
        char d[16];
        durationText(piece, d);
        textAddf(out, "%s%s r", *first ? "" : " | ", d);
        *first = false;
        ticks -= piece;
    }
}

}  // namespace

// A rest off the 64th-note grid takes one triplet length, the largest that
// leaves the rest of it on the grid, written whole: an eighth-triplet rest
// reads "e/3 r" (not a sixteenth, a 64th and a 20-tick sliver) and reads back
// as the same rest. It comes first when the rest starts off the grid (the end
// of a triplet), else last.
void restEvents(i64 ticks, bool* first, Array<char>& out, bool startsOffGrid) {
    i64 tail = 0;
    // The triplet lengths leave 20 or 40 over a multiple of 60, so a rest with another remainder
    // finds no tail and goes to plainRests whole. For 1120 ticks, 640 fits because the 480 left
    // over is on the grid.
    if (ticks % kPlainGrid != 0) {
        for (i64 t : kTripletRests) {
            if (t <= ticks && (ticks - t) % kPlainGrid == 0) {
                tail = t;
                break;
            }
        }
    }
    if (!tail) {
        plainRests(ticks, first, out);
        return;
    }
    // The order keeps the plain pieces on the grid. A rest of 1120 that starts 320 into the bar
    // writes 640 first, reaching 960, and then 480; the same rest from the bar's start writes 480
    // first and 640 last.
    if (!startsOffGrid) plainRests(ticks - tail, first, out);
    char d[16];
    durationText(tail, d);
    textAddf(out, "%s%s r", *first ? "" : " | ", d);
    *first = false;
    if (startsOffGrid) plainRests(ticks - tail, first, out);
}

void noteToken(const Document& doc, AliasTable* ids, const Track& track, Handle handle, const EntityRecord& rec,
               u32 writtenMarks, bool withIds, Array<char>& out, i64 eventLength, bool sharedOrnament, i64 tie,
               bool markOwnLength, i64 tick) {
    // Writes one note as its head (drum key, fret and string, or pitch name), then its marks,
    // ornaments, grace notes, length, velocity and id. writtenMarks and sharedOrnament name what
    // the caller writes for the whole chord, so that it isn't repeated here. A negative tick means
    // no position is known, and the pitch is then named without the document's context or a forced
    // spelling.
    u32 flags = flagsOf(rec);
    bool drums = isDrums(track);
    if (drums) {
        drumToken(doc, track, rec.stringFret.string, rec.stringFret.fret, out);
    } else if (rec.mask & kMaskStringFret) {
        if ((flags & kMarkDead) && !(writtenMarks & kMarkDead)) textAdd(out, "x");
        textAddf(out, "%d.%d", int(rec.stringFret.fret), int(rec.stringFret.string) + 1);
    } else {
        char name[8];
        if (tick < 0) {
            pitchName(rec.noteBase.pitch, name);
        } else {
            int force = (rec.mask & kMaskNotation) ? int(i8(rec.notation.spell)) : 0;
            pitchNameAt(doc, tick, rec.noteBase.pitch, force, name);
        }
        textAdd(out, name);
    }
    // The dead mark is dropped here because a fretted note shows it as the "x" before its fret,
    // not as a "^" word.
    u32 own = flags & ~writtenMarks & ~kMarkDead & ~0x80000000u;
    if (own) {
        Array<char> words;
        words.init(doc.alloc);
        marksText(own, words);
        // Each word of the list becomes "^word".
        bool start = true;
        for (u32 i = 0; i < words.count; ++i) {
            if (words[i] == ' ') {
                start = true;
                continue;
            }
            if (start) textAdd(out, "^");
            start = false;
            out.push(words[i]);
        }
        words.release();
    }
    if (!drums) {
        if (rec.mask & kMaskTechnique) textAdd(out, rec.technique.technique == 1 ? "^slap" : "^pop");
        if ((rec.mask & kMaskBend) && rec.bend.count > 0) {
            textAdd(out, "^");
            bendText(rec.bend, out);
        }
        if (rec.mask & kMaskOrnament) {
            const Ornament& o = rec.ornament;
            if (o.tremolo) textAddf(out, "^trem%u", u32(o.tremolo));
            if (o.trill) {
                textAddf(out, "^tr(%+d", int(o.trillStep));
                // A trill value of 16 is implied and left out: step 2 gives "^tr(+2)" at 16 and
                // "^tr(+2/32)" at 32.
                if (o.trill != 16) textAddf(out, "/%u", u32(o.trill));
                textAdd(out, ")");
            }
            if (!sharedOrnament && hasStrumOrRasgueado(rec)) {
                textAdd(out, "^");
                strumText(o, out);
            }
        }
        if ((rec.mask & kMaskGrace) && rec.grace.count > 0) graceNotesText(doc, track, rec, tick, out);
        // A tie takes the place of the own-length mark, since the event's length plus the tie
        // already gives the note's full length. Without a tie, "^l" is written for a note whose
        // length differs from the event's, such as a 480-tick member of a 960-tick chord or a note
        // that rings past the next onset.
        if (tie > 0) {
            textAdd(out, "^tie(");
            lengthText(tie, out);
            textAdd(out, ")");
        } else if (markOwnLength && eventLength >= 1 && rec.noteBase.length != eventLength) {
            textAdd(out, "^l(");
            lengthText(rec.noteBase.length, out);
            textAdd(out, ")");
        }
    } else {
        if ((rec.mask & kMaskGrace) && rec.grace.count > 0) drumGraceText(doc, track, rec, out);
        if ((rec.mask & kMaskOrnament) && rec.ornament.tremolo) {
            textAddf(out, "^roll%u", u32(rec.ornament.tremolo));
            // A roll writes its own duration when it differs from the event's; an eventLength of 0
            // leaves that out.
            if (eventLength != 0 && rec.noteBase.length != eventLength) {
                textAdd(out, ":");
                addDuration(out, rec.noteBase.length);
            }
        }
    }
    if (rec.noteBase.velocity != 100) textAddf(out, "^v%d", int(rec.noteBase.velocity));
    if (withIds && ids) textAddf(out, "#%u", ids->aliasOf(handle));
}

void writeBarNotes(const Document& doc, AliasTable* ids, const Track& track, const Array<BarNote>& notes,
                   i64 barStart, i64 barEnd, bool withIds, Array<char>& out, i64 carryEnd, bool markOwnLengths) {
    bool first = true;
    i64 pos = barStart;
    bool carry = false;
    bool drums = isDrums(track);
    // Sound carried in from before the bar is written in one of two ways. If a note starts on the
    // barline, the "-" goes inside that first event. Otherwise it becomes an event of its own that
    // stops at the first onset, the barline or the end of the sound, whichever is earliest: with
    // the bar at 3840, carryEnd 5760 and a first note at 4800, it lasts 960 ticks.
    if (carryEnd > barStart && !drums) {
        if (notes.count > 0 && notes[0].tick == barStart) {
            carry = true;
        } else {
            i64 end = carryEnd < barEnd ? carryEnd : barEnd;
            if (notes.count > 0 && notes[0].tick < end) end = notes[0].tick;
            addDuration(out, end - barStart);
            textAdd(out, " -");
            first = false;
            pos = end;
        }
    }
    u32 i = 0;
    while (i < notes.count) {
        i64 e = notes[i].tick;
        u32 j = i + 1;
        while (j < notes.count && notes[j].tick == e) ++j;
        // The grid is measured from the bar's start, not from tick 0, so a bar that itself starts
        // off the grid still gets its rests in the right order.
        if (e > pos) restEvents(e - pos, &first, out, (pos - barStart) % kPlainGrid != 0);
        i64 next = j < notes.count ? notes[j].tick : barEnd;
        bool held = e == barStart && carry;
        i64 length = 0;
        // The event lasts as long as its longest member or the held sound, cut at the next onset
        // or the barline so that events never overlap. Notes of 960 and 1920 ticks with the next
        // onset 480 later give an event of 480. The cut comes before the test below 1, which gives
        // notes without a length the whole gap.
        for (u32 k = i; k < j; ++k)
            if (notes[k].record.noteBase.length > length) length = notes[k].record.noteBase.length;
        if (held && carryEnd - barStart > length) length = carryEnd - barStart;
        if (length > next - e) length = next - e;
        if (length < 1) length = next - e;
        // Starting from all bits set, the AND leaves just the marks that each note of the onset
        // has; for a lone note that is its own set.
        u32 shared = 0xFFFFFFFFu;
        for (u32 k = i; k < j; ++k) shared &= flagsOf(notes[k].record);
        if (!first) textAdd(out, " | ");
        addDuration(out, length);
        textAdd(out, " ");
        first = false;
        if (drums) {
            for (u32 k = i; k < j; ++k) {
                if (k > i) textAdd(out, "+");
                noteToken(doc, ids, track, notes[k].handle, notes[k].record, 0, withIds, out, length, false, 0,
                          false, -1);
            }
        } else {
            u32 count = j - i;
            // The strum moves behind the chord only when all members agree on kind, span and
            // rasgueado. If one differs, each member writes its own with "^".
            bool sharedOrnament = count >= 2 && hasStrumOrRasgueado(notes[i].record);
            for (u32 k = i + 1; k < j && sharedOrnament; ++k)
                sharedOrnament = sameStrum(notes[i].record, notes[k].record);
            // A single note also gets brackets when sound is held into it, because the "-" and the
            // note are then two members of one event.
            bool open = count >= 2 || held;
            // A lone note keeps a hammer-on, a pull-off and a vibrato on
            // itself, as they are written ("7.3^h", "10.2^~"): after the note
            // as words, "h" reads as a half note's length.
            if (!open) shared &= ~kLoneNoteMarks;
            if (open) {
                textAdd(out, (shared & kMarkDead) && !held ? "x(" : "(");
                if (held) textAdd(out, "-");
            }
            // What stays in this mask is written once for the event, and noteToken leaves it out.
            // Harmonic bits are removed so that each member still writes its own.
            u32 written = shared & ~kHarmonicBits;
            // A lone dead note's token writes its own "x"; a held chord's "-"
            // is no dead note, so each member writes its "x".
            if (held || !open) written &= ~kMarkDead;
            for (u32 k = i; k < j; ++k) {
                if (k > i || held) textAdd(out, " ");
                i64 tie = 0;
                // Only an event that reaches the barline can tie. A 1920-tick note at 2880 in a
                // bar ending at 3840 gets an event of 960 and a tie of 960. A note cut earlier by
                // another onset gives its full length through "^l" instead, when markOwnLengths is
                // set.
                if (e + length == barEnd) {
                    i64 past = e + notes[k].record.noteBase.length - barEnd;
                    tie = past > 0 ? past : 0;
                }
                noteToken(doc, ids, track, notes[k].handle, notes[k].record, written, withIds, out, length,
                          sharedOrnament, tie, markOwnLengths, e);
            }
            if (open) textAdd(out, ")");
            if (shared & kMarkWordBits) {
                textAdd(out, " ");
                marksText(shared & kMarkWordBits, out);
            }
            if (sharedOrnament) {
                textAdd(out, " ");
                strumText(notes[i].record.ornament, out);
            }
        }
        carry = false;
        pos = e + length;
        i = j;
    }
    if (pos < barEnd) restEvents(barEnd - pos, &first, out, (pos - barStart) % kPlainGrid != 0);
}

// Realizes the smart parts on this track over [from, to) and merges their notes into one ordered
// list. The result is the style of the first part that gave a note in range, and part, when not
// null, receives a copy of that part. A result of 0 also covers a missing track or a document
// without smart parts.
u8 smartBarNotes(const Document& doc, const Array<SongChord>& chords, u32 trackIndex, i64 from, i64 to,
                 Array<BarNote>& out, SmartPart* part) {
    out.clear();
    if (!doc.smartParts.count || trackIndex >= doc.tracks.count) return 0;
    const Track& track = doc.tracks[trackIndex];
    bool keys = track.kind == kKindKeys;
    u8 style = 0;
    Array<SmartNote> played;
    played.init(doc.alloc);
    for (const SmartPart& p : doc.smartParts) {
        if (p.track != track.id) continue;
        // The band only reads the song; its signature predates const reads.
        realizeSmart(const_cast<Document&>(doc), p, chords, &played, SmartRange{from, to});
        for (const SmartNote& n : played) {
            // Notes that start outside the range are dropped, even if they sound into it, so an
            // onset belongs to one bar only.
            if (n.start < from || n.start >= to) continue;
            BarNote b{};
            b.tick = n.start;
            // The mask tells noteToken which fields to read. Without kMaskStringFret a keys note
            // is written as a pitch name; with it, other tracks write fret and string, or lane and
            // technique on drums.
            b.record.mask = kMaskNoteBase | (keys ? 0 : kMaskStringFret) | (n.articulation ? kMaskArticulations : 0);
            b.record.noteBase.start = n.start;
            // Lengths are rounded up to a multiple of 240 ticks: 100 becomes 240 and 250 becomes
            // 480. The start is kept exact.
            b.record.noteBase.length = (n.length + 239) / 240 * 240;
            b.record.noteBase.pitch = n.pitch;
            b.record.noteBase.velocity = n.velocity;
            b.record.stringFret.string = keys ? 0 : n.string;
            b.record.stringFret.fret = keys ? 0 : i8(n.fret);
            b.record.articulations.flags = n.articulation;
            // Zero doubles as "not chosen yet", so later parts add notes but leave a style that is
            // already set alone.
            if (!style) {
                style = p.style;
                if (part) *part = p;
            }
            // Equal starts keep the higher pitch, or the higher string or lane
            // number, first.
            u32 at = out.count;
            // Walks back from the end past later notes and, at the same tick, past lower ones.
            // Adding pitch 64 to a tick that holds 60 puts 64 first; a full tie stays in order of
            // arrival. writeBarNotes relies on the tick order to group chords.
            while (at > 0) {
                const BarNote& q = out[at - 1];
                bool later = q.tick > b.tick;
                bool lower = q.tick == b.tick && (keys ? q.record.noteBase.pitch < n.pitch
                                                       : q.record.stringFret.string < b.record.stringFret.string);
                if (!later && !lower) break;
                --at;
            }
            out.insert(at, b);
        }
    }
    played.release();
    return style;
}

// Replaces the contents of out with the voice's notes in [from, to), each with a copy of its
// record. The order is the one voiceNotes gives, and the callers need it to rise by tick.
void barNotesOf(const Document& doc, u32 voiceId, i64 from, i64 to, Array<BarNote>& out) {
    out.clear();
    Array<PlacedNote> placed;
    placed.init(doc.alloc);
    voiceNotes(doc, voiceId, from, to, placed);
    for (const PlacedNote& p : placed) {
        BarNote n{};
        n.handle = p.note;
        n.tick = p.tick;
        doc.entities.read(p.note, &n.record);
        out.push(n);
    }
    placed.release();
}

// Returns the tick where the last onset before the bar stops sounding, or 0 if it ends by the
// barline. Earlier onsets are not considered, even if they ring longer; their event was cut by a
// later onset, so their length stands in "^l", not in a tie.
i64 heldOverEnd(const Document& doc, u32 voiceId, i64 barStart) {
    if (barStart <= 0) return 0;
    Array<BarNote> before;
    before.init(doc.alloc);
    // Looks back four whole notes first, then 16, 64 and so on, until a window holds a note or
    // reaches tick 0. A nearby note is thus found without reading the whole voice.
    i64 window = 4 * kTicksPerWhole;
    i64 result = 0;
    while (true) {
        i64 from = barStart - window > 0 ? barStart - window : 0;
        barNotesOf(doc, voiceId, from, barStart, before);
        if (before.count > 0) {
            i64 last = before[before.count - 1].tick;
            // Goes through the chord at the last tick from the back and keeps the latest end. With
            // the bar at 3840 and notes of 960 and 1920 ticks at 2880, the ends are 3840 and 4800,
            // so the result is 4800. The index is tested before it is lowered, so the unsigned
            // count stops at 0 without wrapping into an array read.
            for (u32 k = before.count; k-- > 0 && before[k].tick == last;) {
                i64 end = last + before[k].record.noteBase.length;
                if (end > barStart && end > result) result = end;
            }
            break;
        }
        if (from == 0) break;
        window *= 4;
    }
    before.release();
    return result;
}

void writeVoiceBar(const Document& doc, AliasTable* ids, u32 trackIndex, u32 voiceId, u32 bar, bool withIds,
                   Array<char>& out) {
    const Track& track = doc.tracks[trackIndex];
    i64 start = doc.meter.barStart(bar);
    i64 end = start + doc.meter.barLength(bar);
    Array<BarNote> notes;
    notes.init(doc.alloc);
    barNotesOf(doc, voiceId, start, end, notes);
    // Drum hits don't carry over a barline, so the search back is skipped for them; 0 can't exceed
    // the bar's start and so means nothing is held.
    i64 carryEnd = track.kind != kKindDrums ? heldOverEnd(doc, voiceId, start) : 0;
    writeBarNotes(doc, ids, track, notes, start, end, withIds, out, carryEnd, true);
    notes.release();
}

}  // namespace vx
