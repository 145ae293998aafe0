// One MusicXML note into the score model: its pitch or drum sound, string and
// fret, velocity and every effect it carries, or the continuation of an
// earlier note through a tie.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/io/import/MusicXmlReader.h"

namespace vx {
namespace mxl {

namespace {

// The song model's note articulation bits the reader sets.
enum : u32 {
    // The two legato bits have the same values as NoteMarks::endsLegato, 1 and 2.
    // Reader::closeLegato relies on that when it ORs endsLegato straight into an earlier note's
    // articulations.
    kHammerOn = 0x1,
    kPullOff = 0x2,
    kSlideToNext = 0x10,
    kDeadNote = 0x80,
    kHarmonic = 0x100,
    kTap = 0x400,
    kAccent = 0x1000,
    kStaccato = 0x2000,
    kPickDown = 0x4000,
    kPickUp = 0x8000,
    kTenuto = 0x20000,
    kMarcato = 0x40000,
    kFermata = 0x80000,
    kArtificialHarmonic = 0x800000,
};

// One element name and the bits it sets. Several names may share a bit, and one may set two:
// detached-legato gives 0x20000 | 0x2000 = 0x22000.
struct ArticulationName {
    const char* name;
    u32 bits;
};
const ArticulationName kArticulationNames[] = {
    {"staccato", kStaccato}, {"staccatissimo", kStaccato}, {"spiccato", kStaccato},
    {"accent", kAccent},     {"strong-accent", kMarcato},  {"tenuto", kTenuto},
    {"detached-legato", kTenuto | kStaccato}};

// Drum sounds of unpitched notes by where they are written; rows from D4 up.
struct DrumPlace {
    u8 plain;
    u8 x;
};
// The row number is the count of staff steps above D4, so the order is fixed: C5 is row 6 and
// gives 38 plain or 37 with an x head. The last row is B5.
const DrumPlace kDrumPlaces[] = {{35, 44}, {35, 35}, {36, 36}, {41, 41}, {43, 43}, {45, 45}, {38, 37},
                                 {47, 47}, {48, 48}, {48, 51}, {50, 42}, {50, 49}, {50, 57}};
constexpr i32 kDrumPlaceFirst = 1 + 7 * 4;  // D4 as a diatonic index
constexpr u8 kOpenHiHat = 46;

// The place of a letter in this string plus one is the stored pluck value: p is 1, i is 2, c is 5;
// 0 is left for none.
const char kPluck[] = "pimac";

bool is(const XmlNode* n, const char* name) { return std::strcmp(n->name, name) == 0; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Null becomes the empty text, so callers may read the first character without a check. Only
// leading blanks go; trailing ones are still there.
const char* trimmed(const char* text) {
    if (!text) return "";
    while (blank(*text)) ++text;
    return text;
}

// The word must be the whole text apart from blanks around it: " x " equals "x", "x1" does not.
// Null text counts as empty.
bool textIs(const char* text, const char* word) {
    text = trimmed(text);
    u64 n = std::strlen(word);
    if (std::strncmp(text, word, n) != 0) return false;
    for (const char* p = text + n; *p; ++p)
        if (!blank(*p)) return false;
    return true;
}

// Halves round up: 2.5 gives 3 and -2.5 gives -2. The first test is negated so that NaN takes it
// too, and both limits come before the cast because converting a value outside i32 is undefined.
i32 roundI(f64 v) {
    if (!(v > -1e6)) return -1000000;
    if (v > 1e6) return 1000000;
    return i32(std::floor(v + 0.5));
}

// The text must start with a digit, or a point and a digit, after an optional sign; "inf" and
// "nan" therefore give the fallback, as does a number too large for f64. Whatever follows the
// number is ignored.
f64 numOf(const char* text, f64 fallback) {
    text = trimmed(text);
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    if (!((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9'))) return fallback;
    f64 v = std::strtod(text, nullptr);
    return std::isfinite(v) ? v : fallback;
}

f64 childNum(const XmlNode* n, const char* name, f64 fallback) {
    const XmlNode* c = n->child(name);
    return c ? numOf(c->text, fallback) : fallback;
}

// Index of a step letter C..B (0-6); -1 for anything else.
i32 stepIndex(const char* text) {
    text = trimmed(text);
    static const char kSteps[] = "CDEFGAB";
    // Empty text has to be turned away here, since strchr would otherwise find the terminator of
    // kSteps and return 7 as a step.
    if (!text[0] || (text[1] && !blank(text[1]))) return -1;
    const char* hit = std::strchr(kSteps, text[0]);
    return hit ? i32(hit - kSteps) : -1;
}
const i32 kStepSemitones[] = {0, 2, 4, 5, 7, 9, 11};

// The sharp (+1) or flat (-1) a key signature of `fifths` puts on a step.
i32 keyAlter(i32 fifths, i32 step) {
    static const i32 kSharps[] = {3, 0, 4, 1, 5, 2, 6};  // F C G D A E B
    static const i32 kFlats[] = {6, 2, 5, 1, 4, 0, 3};   // B E A D G C F
    // The tables list step indices in the order a key signature adds them, so the first |fifths|
    // entries are the altered steps. With 2, entries 3 and 0 make F and C sharp; with -1, only
    // entry 6, B, is flat.
    for (i32 i = 0; i < fifths && i < 7; ++i)
        if (kSharps[i] == step) return 1;
    for (i32 i = 0; i < -fifths && i < 7; ++i)
        if (kFlats[i] == step) return -1;
    return 0;
}

// One bend element: alter is in semitones, pre means the string is already bent when struck,
// release means the step lets the bend down.
struct BendStep {
    f64 alter;
    bool pre;
    bool release;
};

// Keeps time within 0 to 1000 and value within 2400 cents either way, and holds at most eight
// points. Only the last point is compared, so times must be added in rising order; a repeated time
// replaces that point's value, even in a full list.
void addPoint(Bend& b, i32 time, i32 value) {
    time = time < 0 ? 0 : time > 1000 ? 1000 : time;
    value = value < -2400 ? -2400 : value > 2400 ? 2400 : value;
    if (b.count && b.points[b.count - 1].time == u16(time)) {
        b.points[b.count - 1].value = i16(value);
        return;
    }
    if (b.count >= 8) return;
    b.points[b.count].time = u16(time);
    b.points[b.count].value = i16(value);
    ++b.count;
}

// Turns the steps into a curve over the note's length; count must be at least 1, as steps[0] is
// read at once. A plain bend of 2 semitones gives the points 0/0, 500/200 and 1000/200.
Bend bendOf(const BendStep* steps, u32 count) {
    Bend b;
    std::memset(&b, 0, sizeof b);
    i32 value = steps[0].pre ? roundI(steps[0].alter * 100) : 0;
    addPoint(b, 0, value);
    // A pre-bend in the first step is used up as the starting value, so only the steps after it
    // move the curve.
    u32 from = steps[0].pre ? 1 : 0;
    u32 n = count - from;
    if (n == 0) {
        addPoint(b, 1000, value);
    } else {
        for (u32 k = 0; k < n; ++k) {
            const BendStep& s = steps[from + k];
            i32 cents = roundI(s.alter * 100);
            // A release of 0 goes back to the unbent pitch; any other amount is taken downward
            // whatever its sign, so from 200 both -2 and 2 lead to 0.
            i32 next = s.release ? (cents == 0 ? 0 : value - (cents < 0 ? -cents : cents)) : value + cents;
            // Each step gets an equal share of the 1000, moves during the first half and holds for
            // the second. A bend of 2 and its release give 0/0, 250/200, 500/200, 750/0, then the
            // end point.
            i32 at = i32(k * 1000 / n);
            addPoint(b, at, value);
            addPoint(b, at + i32(500 / n), next);
            // The running value is limited just as addPoint limits the stored one, so the next
            // step starts from what the curve really holds.
            value = next < -2400 ? -2400 : next > 2400 ? 2400 : next;
        }
        // Four moving steps fill all eight points, at 0, 125 and so on up to 875, leaving no room
        // for an end point.
        if (b.count < 8) addPoint(b, 1000, value);
    }
    // A curve that never leaves zero is returned as an empty bend with no points.
    bool any = false;
    for (u32 i = 0; i < b.count; ++i) any = any || b.points[i].value != 0;
    if (!any) std::memset(&b, 0, sizeof b);
    return b;
}

// The drum sound of an unpitched note written at `index` (step + 7 x octave).
u8 drumAt(i32 index, const char* notehead) {
    bool x = false;
    bool circleX = false;
    if (notehead) {
        notehead = trimmed(notehead);
        circleX = textIs(notehead, "circle-x");
        x = circleX || textIs(notehead, "x") || textIs(notehead, "cross") || textIs(notehead, "diamond");
    }
    i32 row = index - kDrumPlaceFirst;
    // Places outside the table, including the far octave pitchOf substitutes, fall back to one
    // sound for x heads and one for the others.
    if (row < 0 || row >= i32(sizeof kDrumPlaces / sizeof kDrumPlaces[0])) return x ? 42 : 38;
    // Has to come before the table lookup: the row has a single x column, and a circled x at G5 (4
    // + 7 * 5 = 39, row 10) needs a different sound from a bare one.
    if (circleX && row == 10) return kOpenHiHat;  // G5
    return x ? kDrumPlaces[row].x : kDrumPlaces[row].plain;
}

}  // namespace

// Makes the note's extra record on first need. The note keeps its index plus one, so the 0 of a
// cleared note means it has none; the returned pointer should not be held while further extras are
// added.
GpNoteExtra* Reader::extraFor(GpNote& n) {
    if (!n.extra) {
        song->extras.pushZeroed(1);
        n.extra = song->extras.count;
    }
    return &song->extras[n.extra - 1];
}

// Opens and closes slurs by number for the note at index `note`; bit n stands for slur number n +
// 1. Stops come before starts, so a note that ends one slur and begins another under the same
// number closes the old one first.
void Reader::slursAt(u32 note, u32 startMask, u32 stopMask, const u8* placements, const u8* kinds) {
    for (u32 n = 0; n < 16; ++n) {
        u32 bit = 1u << n;
        if (stopMask & bit) {
            // Without an open start, or when start and stop fall on the same note, no slur is
            // made. The latter happens when make passes the earlier note's index for a tied
            // continuation.
            if (slurNote[n] >= 0 && u32(slurNote[n]) != note) {
                GpSlur s;
                std::memset(&s, 0, sizeof s);
                s.first = u32(slurNote[n]);
                s.last = note;
                s.kind = slurKind[n];
                s.placement = slurPlacement[n];
                song->slurs.push(s);
            }
            slurNote[n] = -1;
        }
        // A start under a number still open replaces it, and the unfinished slur is dropped.
        // Placement and kind are read for starts only.
        if (startMask & bit) {
            slurNote[n] = i32(note);
            slurPlacement[n] = placements[n];
            slurKind[n] = kinds[n];
        }
    }
}

namespace {

// What a note's ties and notations say, gathered before the record is made.
struct NoteMarks {
    bool tieStop;
    u32 articulations;
    // Bit number - 1 for each slur number from 1 to 16; slur 3 is 0x4. The two arrays below use
    // the same index.
    u32 slurStart, slurStop;
    u8 placements[16];
    u8 kinds[16];
    u8 strum;
    u16 strumSpan;
    u8 finger, pluck, technique, tremolo;
    bool trill;
    BendStep bends[4];
    u32 bendCount;
    // -1 when not written, as 0 is a real fret.
    int writtenString, writtenFret;
    u8 endsLegato;  // 1 hammer-on, 2 pull-off ends here
};

// The word must be given in lower case. A shorter text ends the comparison at its terminator,
// because 0 | 0x20 is a blank and equals no letter.
bool startsNoCase(const char* text, const char* word) {
    for (u32 i = 0; word[i]; ++i)
        if ((u8(text[i]) | 0x20) != u8(word[i])) return false;
    return true;
}

void readSlur(const XmlNode* c, NoteMarks& m) {
    int number = intOf(c->attr("number", nullptr), 1);
    if (number < 1 || number > 16) return;
    const char* type = c->attr("type", "");
    if (!std::strcmp(type, "stop")) m.slurStop |= 1u << (number - 1);
    if (!std::strcmp(type, "start")) {
        m.slurStart |= 1u << (number - 1);
        const char* placement = c->attr("placement", "");
        m.placements[number - 1] = !std::strcmp(placement, "above") ? 1 : !std::strcmp(placement, "below") ? 2 : 0;
        const char* line = c->attr("line-type", "");
        m.kinds[number - 1] = (!std::strcmp(line, "dashed") || !std::strcmp(line, "dotted")) ? 2 : 0;
    }
}

// One child of <technical>: fingers, bends, the written string and fret,
// legato, harmonics and the playing techniques.
void readTechnical(const XmlNode* t, NoteMarks& m) {
    if (is(t, "fingering")) {
        const char* f = trimmed(t->text);
        // A thumb written as T is stored as 5; otherwise only 1 to 5 count. The first valid
        // fingering of a note stands.
        int v = (f[0] == 'T' || f[0] == 't') ? 5 : intOf(f, 0);
        if (!m.finger && v >= 1 && v <= 5) m.finger = u8(v);
    } else if (is(t, "pluck")) {
        const char* f = trimmed(t->text);
        char letter = char(f[0] | 0x20);
        const char* hit = f[0] ? std::strchr(kPluck, letter) : nullptr;
        if (!m.pluck && hit) m.pluck = u8(hit - kPluck + 1);
    } else if (is(t, "bend")) {
        if (m.bendCount < 4)
            m.bends[m.bendCount++] =
                BendStep{childNum(t, "bend-alter", 0), t->child("pre-bend") != nullptr, t->child("release") != nullptr};
    } else if (is(t, "string")) {
        m.writtenString = intOf(t->text, -1);
    } else if (is(t, "fret")) {
        m.writtenFret = intOf(t->text, -1);
    } else if (is(t, "hammer-on") || is(t, "pull-off")) {
        bool hammer = is(t, "hammer-on");
        // A stop belongs to the note before, so it is only remembered for Reader::closeLegato. A
        // start marks this very note.
        if (std::strcmp(t->attr("type", ""), "stop") == 0)
            m.endsLegato = hammer ? 1 : 2;
        else
            m.articulations |= hammer ? kHammerOn : kPullOff;
    } else if (is(t, "harmonic")) {
        // A plain harmonic gets the natural bit. An artificial one gets its bit only without a
        // touching-pitch; with one, nothing is set.
        if (!t->child("artificial"))
            m.articulations |= kHarmonic;
        else if (!t->child("touching-pitch"))
            m.articulations |= kArtificialHarmonic;
    } else if (is(t, "tap")) {
        m.articulations |= kTap;
    } else if (is(t, "other-technical")) {
        const char* f = trimmed(t->text);
        if (startsNoCase(f, "slap")) m.technique = 1;
        else if (startsNoCase(f, "pop")) m.technique = 2;
    } else if (is(t, "down-bow")) {
        // Each bow mark clears the other's bit, so the last one wins and a note never has both.
        m.articulations = (m.articulations & ~kPickUp) | kPickDown;
    } else if (is(t, "up-bow")) {
        m.articulations = (m.articulations & ~kPickDown) | kPickUp;
    }
}

void readOrnaments(const XmlNode* c, NoteMarks& m) {
    for (const XmlNode* o = c->firstChild; o; o = o->nextSibling) {
        if (is(o, "trill-mark")) m.trill = true;
        if (is(o, "tremolo") && std::strcmp(o->attr("type", "single"), "single") == 0) {
            int marks = intOf(o->text, 3);
            // One mark is 8, two are 16, three or more 32; an element without a readable count is
            // taken as three.
            m.tremolo = marks == 1 ? 8 : marks == 2 ? 16 : marks >= 3 ? 32 : 0;
        }
    }
}

NoteMarks noteMarksOf(const XmlNode* note) {
    NoteMarks m;
    std::memset(&m, 0, sizeof m);
    m.writtenString = -1;
    m.writtenFret = -1;
    bool hasTie = false;
    // All tie elements are looked at before any notation, because a tied element counts as a stop
    // only in a note that has no tie element.
    for (const XmlNode* c = note->firstChild; c; c = c->nextSibling) {
        if (!is(c, "tie")) continue;
        hasTie = true;
        if (std::strcmp(c->attr("type", ""), "stop") == 0) m.tieStop = true;
    }
    for (const XmlNode* ns = note->firstChild; ns; ns = ns->nextSibling) {
        if (!is(ns, "notations")) continue;
        for (const XmlNode* c = ns->firstChild; c; c = c->nextSibling) {
            if (is(c, "tied")) {
                if (!hasTie && std::strcmp(c->attr("type", ""), "stop") == 0) m.tieStop = true;
            } else if (is(c, "slur")) {
                readSlur(c, m);
            } else if (is(c, "fermata")) {
                m.articulations |= kFermata;
            } else if (is(c, "arpeggiate")) {
                m.strum = std::strcmp(c->attr("direction", ""), "down") == 0 ? 4 : 3;
                m.strumSpan = 120;
            } else if (is(c, "slide") || is(c, "glissando")) {
                if (std::strcmp(c->attr("type", ""), "start") == 0) m.articulations |= kSlideToNext;
            } else if (is(c, "articulations")) {
                for (const XmlNode* a = c->firstChild; a; a = a->nextSibling)
                    for (const ArticulationName& an : kArticulationNames)
                        if (is(a, an.name)) m.articulations |= an.bits;
            } else if (is(c, "technical")) {
                for (const XmlNode* t = c->firstChild; t; t = t->nextSibling) readTechnical(t, m);
            } else if (is(c, "ornaments")) {
                readOrnaments(c, m);
            }
        }
    }
    return m;
}

}  // namespace

// Returns the sounding pitch, or -1 when none can be found. Step and octave are written only for
// pitched notes, so in make an unpitched note keeps its step of -1 and gets no trill. C in octave
// 4 is 12 * 4 + 0 + 12 = 60.
i32 Reader::pitchOf(const Part& part, const XmlNode* note, i32* step, i32* octave) const {
    if (const XmlNode* p = note->child("pitch")) {
        *step = stepIndex(p->childText("step", nullptr));
        if (*step < 0) return -1;
        *octave = intOf(p->childText("octave", nullptr), 4);
        if (*octave < -20 || *octave > 20) *octave = 100;  // far outside: left out by the caller
        i32 pitch = 12 * *octave + kStepSemitones[*step] + roundI(childNum(p, "alter", 0)) + 12;
        return part.kind == kPartDrums ? pitch : pitch + transpose;
    }
    // The drum sound comes from the note's instrument if that has a MIDI sound, and from the staff
    // place and notehead otherwise.
    const XmlNode* u = note->child("unpitched");
    if (!u) return -1;
    const XmlNode* inst = note->child("instrument");
    const Instrument* found = nullptr;
    if (inst) {
        const char* id = inst->attr("id", "");
        for (u32 i = 0; i < part.instrumentCount && !found; ++i)
            if (std::strcmp(instruments[part.firstInstrument + i].id, id) == 0)
                found = &instruments[part.firstInstrument + i];
    } else if (part.instrumentCount == 1) {
        // A note that names no instrument can only be matched when the part has a single one.
        found = &instruments[part.firstInstrument];
    }
    if (found && found->unpitched >= 0) return found->unpitched;
    i32 s = stepIndex(u->childText("display-step", nullptr));
    if (s < 0) return -1;
    i32 o = intOf(u->childText("display-octave", nullptr), 4);
    if (o < -20 || o > 20) o = 100;
    return drumAt(s + 7 * o, note->childText("notehead", nullptr));
}

// The string and fret of a note: drums and keys keep the pitch in the fret;
// a written string and fret that fit the track decide the pitch; otherwise
// the string is chosen later.
void Reader::placeOnString(GpNote& n, const GpTrack& gt, u8 kind, i32 writtenString, i32 writtenFret, i32* pitch) const {
    if (kind == kPartDrums) {
        n.string = 0;
        n.fret = u8(*pitch);
    } else if (kind == kPartKeys) {
        n.string = 255;
        n.fret = u8(*pitch);
    } else if (writtenString >= 1 && writtenString <= gt.stringCount && writtenFret >= 0 &&
               writtenFret <= 99) {
        n.string = u8(writtenString - 1);
        // Capo and open string are added to the fret: fret 3 on a string tuned to 59 without capo
        // sounds 62. The pitch is handed back because make files ties under it.
        n.fret = u8(writtenFret);
        *pitch = writtenFret + gt.capo + gt.tuning[writtenString - 1];
        if (*pitch > 127) *pitch = 127;
    } else {
        // Until a string is chosen the fret field holds the pitch, which make has already limited
        // to 0 to 127.
        n.string = kPendingString;
        n.fret = u8(*pitch);
    }
}

// A hammer-on or pull-off that ends on this note marks the note it starts
// from, unless a grace note already started it.
void Reader::closeLegato(u32 track, u32 slot, u32 bar, f64 start, i32 ownString, u8 endsLegato) {
    // When a grace note of this voice began the legato there is nothing to search for, and the
    // flag is just cleared below.
    if (!pendingHammer[slot]) {
        const GpTrack& gt = song->tracks[track];
        u32 looked = 0;
        // Looks back over at most 64 notes, counting those of other tracks and voices, and stops
        // at the first fitting one even if it already has a legato bit. Notes starting together
        // with this one are passed over.
        for (u32 i = song->notes.count; i-- > 0 && looked < 64; ++looked) {
            GpNote& e = song->notes[i];
            if (e.track != track || e.voice != slot || e.grace) continue;
            if (!(e.bar < bar || (e.bar == bar && e.position < start))) continue;
            // A string outside the track's range is not known yet and fits any; two known strings
            // must agree.
            i32 theirs = e.string < gt.stringCount ? e.string : -1;
            if (theirs >= 0 && ownString >= 0 && theirs != ownString) continue;
            if (!(e.articulations & (kHammerOn | kPullOff))) e.articulations |= endsLegato;
            break;
        }
    }
    pendingHammer[slot] = 0;
}

// A trill's interval to the step above in the key: 1 to 3 semitones, else 2.
i8 Reader::trillInterval(const XmlNode* note, i32 step, i32 octave) const {
    i32 upperStep = (step + 1) % 7;
    i32 upperOctave = step == 6 ? octave + 1 : octave;
    // Reads the pitch element without a check, so the note must have one; make ensures it by
    // asking for step >= 0. In C major a B4 is 71 and the C above it 72, which gives 1.
    i32 written = 12 * octave + kStepSemitones[step] + roundI(childNum(note->child("pitch"), "alter", 0)) + 12;
    i32 upper = 12 * upperOctave + kStepSemitones[upperStep] + keyAlter(key, upperStep) + 12;
    i32 d = upper - written;
    return i8(d >= 1 && d <= 3 ? d : 2);
}

void Reader::lyricsInto(GpNote& n, const XmlNode* note) {
    for (const XmlNode* c = note->firstChild; c; c = c->nextSibling) {
        if (!is(c, "lyric")) continue;
        int number = intOf(c->attr("number", nullptr), 1);
        // Verse 1 has its own field and verses 2 to 5 go to verses[0] to verses[3]; other numbers
        // are skipped before an extra record is made.
        if (number < 1 || number > 5) continue;
        const char* syllabic = trimmed(c->childText("syllabic", nullptr));
        u8 hyphen = (!std::strcmp(syllabic, "begin") || !std::strcmp(syllabic, "middle")) ? 1 : 0;
        GpNoteExtra* extra = extraFor(n);
        if (number == 1) {
            copyText(extra->lyric, 24, c->childText("text", nullptr));
            extra->lyricHyphen = hyphen;
        } else {
            copyText(extra->verses[number - 2], 24, c->childText("text", nullptr));
            extra->verseHyphens[number - 2] = hyphen;
        }
    }
}

// Adds one note, or lengthens the one it is tied to. Grace is 0 for a main note, 1 for a grace
// before its principal and 2 for one that takes its time. Each push to the notes is matched by one
// to trillIntervals, so the two share their index.
void Reader::make(const Part& part, u32 partIndex, const XmlNode* note, u32 track, u32 slot, u32 bar, f64 start,
                  f64 length, u8 grace, f64 principal, f64 graceSpan) {
    bool drums = part.kind == kPartDrums;
    bool keys = part.kind == kPartKeys;
    GpTrack& gt = song->tracks[track];

    i32 step = -1;
    i32 octave = 4;
    i32 pitch = pitchOf(part, note, &step, &octave);
    if (pitch < 0 || pitch > 127) {
        ++report->notesLeftOut;
        return;
    }
    NoteMarks m = noteMarksOf(note);

    GpNote n;
    std::memset(&n, 0, sizeof n);
    n.position = start;
    n.duration = length;
    n.grace = grace;
    n.principal = principal;
    n.graceSpan = graceSpan;
    n.bar = bar;
    n.endBar = bar;
    n.endPosition = start + length;
    n.track = u8(track);
    n.voice = u8(slot);
    n.trillFret = -1;
    i32 level = velocity;
    f64 dyn = numOf(note->attr("dynamics", nullptr), -1);
    // The dynamics attribute is a percentage of 90 and overrides the running velocity: 80 gives
    // 72. The result stays within 1 to 127.
    if (dyn >= 0) level = roundI(dyn * 90 / 100);
    n.velocity = u8(level < 1 ? 1 : level > 127 ? 127 : level);

    // Hands and staves.
    if (!drums) {
        n.finger = m.finger;
        n.pluck = m.pluck;
        if (!keys) n.technique = m.technique;
    }
    if (keys) {
        int written = intOf(note->childText("staff", nullptr), 1);
        int home = int(homeStaff(note, partIndex));
        // Staff stays 0 for a note on its home staff; it is set only when the note is written on
        // another one.
        if (written != home) n.staff = written > home ? 2 : 1;
    }
    if (!drums && m.bendCount) extraFor(n)->bend = bendOf(m.bends, m.bendCount);

    if (drums && m.tieStop) return;
    placeOnString(n, gt, part.kind, m.writtenString, m.writtenFret, &pitch);
    u32 articulations = m.articulations;
    if (!drums && !keys && textIs(note->childText("notehead", nullptr), "x")) articulations |= kDeadNote;
    i32 ownString = n.string < gt.stringCount ? n.string : -1;

    // A grace note leaves before ties, slurs, lyrics and the pending accent and text, which stay
    // for a main note. Its legato start is flagged so that closeLegato does not mark an older
    // note.
    if (grace) {
        n.articulations = articulations;
        if (articulations & (kHammerOn | kPullOff)) pendingHammer[slot] = 1;
        song->notes.push(n);
        trillIntervals.push(0);
        gt.voices = u8(gt.voices | (1u << slot));
        return;
    }

    // A tie continues the open note of the same pitch in this voice.
    u32 tieSlot = track * 512 + slot * 128 + u32(pitch % 128);
    // Each track has 4 voices of 128 pitches: track 1, voice 2, pitch 60 is 512 + 256 + 60 = 828.
    // The entry is -1 while no such note exists and is kept after a tie, so a chain of ties
    // extends one note.
    if (!drums && m.tieStop && tieSlots[tieSlot] >= 0) {
        GpNote& earlier = song->notes[u32(tieSlots[tieSlot])];
        earlier.endBar = bar;
        earlier.endPosition = start + length;
        earlier.articulations |= articulations & (kHammerOn | kPullOff);
        slursAt(u32(tieSlots[tieSlot]), m.slurStart, m.slurStop, m.placements, m.kinds);
        return;
    }
    // The index the note will have once pushed; no other note may be added between here and that
    // push, or slurs and ties would point at the wrong one.
    u32 index = song->notes.count;
    if (!drums) slursAt(index, m.slurStart, m.slurStop, m.placements, m.kinds);
    if (pendingAccent) {
        articulations |= kAccent;
        pendingAccent = 0;
    }
    if (m.endsLegato && !drums) closeLegato(track, slot, bar, start, ownString, m.endsLegato);
    n.articulations = articulations;
    if (!drums) n.strum = m.strum;
    if (!drums) n.strumSpan = m.strumSpan;
    n.tremolo = m.tremolo;
    i8 interval = 0;
    if (m.trill && !drums && step >= 0) {
        interval = trillInterval(note, step, octave);
        n.trillRate = 16;
        // While the string is pending the fret is a pitch, so 60 with interval 2 gives 62. The
        // bare interval is pushed as well, beside the note.
        n.trillFret = i16(n.fret + interval);
    }
    lyricsInto(n, note);
    if (pendingText[0]) {
        std::memcpy(extraFor(n)->text, pendingText, 32);
        std::memset(pendingText, 0, sizeof pendingText);
    }
    // Every main note outside drums is filed, tied or not, so a later tie stop meets the latest
    // note of that pitch.
    if (!drums) tieSlots[tieSlot] = i32(index);
    song->notes.push(n);
    trillIntervals.push(interval);
    gt.voices = u8(gt.voices | (1u << slot));
}

}  // namespace mxl
}  // namespace vx
