// The note objects of a clip's "notes": one note entity each, on one line.
//
// A note object names its components by member; a member left out means the
// component is absent or holds its neutral value. Reading checks each member as
// it goes: a member whose value breaks its rule skips the whole note, except
// modulations, ornaments and grace notes, which are dropped (and counted) one
// by one while the note loads. Every note is checked whole with
// Document::isRecordValid before it is written.
//
// The members are rows of one field table (kNoteFields) that the writer and
// the reader both walk.
#include <cstddef>
#include <cstring>

#include "core/io/song/FieldTable.h"
#include "core/io/song/SongJson.h"
#include "core/model/EntityRules.h"
#include "core/model/Sounding.h"

namespace vx {
namespace {

// By bit: the articulation flags 0 to 25 as files name them.
constexpr const char* kArticulations[] = {
    "hammerOn",      "pullOff",    "slideIn",      "slideOut",   "slideToNext",
    "palmMute",      "letRing",    "deadNote",     "harmonic",   "vibrato",
    "tap",           "ghost",      "accent",       "staccato",   "pickDown",
    "pickUp",        "pinchHarmonic", "tenuto",    "marcato",    "fermata",
    "shiftSlide",    "slideInAbove", "slideOutUp", "artificialHarmonic", "tappedHarmonic",
    "semiHarmonic",
};
constexpr u32 kArticulationCount = sizeof kArticulations / sizeof kArticulations[0];
static_assert(kArticulationCount == 26);

constexpr u32 kArtificialHarmonic = 1u << 23;
constexpr u32 kTappedHarmonic = 1u << 24;
// Bits 26 to 30: the fret of an artificial or tapped harmonic, 0 standing for 12.
constexpr u32 kHarmonicFretShift = 26;
constexpr u32 kHarmonicFretMask = 31u << kHarmonicFretShift;
// Older files mark a legato slide on the note it reaches; a conversion after
// loading turns the mark into slides.
constexpr u32 kLegatoSlide = 1u << 31;

constexpr const char* kModKeys[] = {"pitch", "level", "cc", "pressure"};
constexpr u32 kModCc = 2;
// Strums 1 to 4; 0 is none.
constexpr const char* kStrumKeys[] = {"", "down", "up", "arpeggioDown", "arpeggioUp"};
constexpr const char* kNudgeKeys[] = {"dynamic", "words", "technique", "fingering"};

constexpr u8 kTechniqueSlap = 1;
constexpr u8 kTechniquePop = 2;

constexpr u8 kGraceDead = 1;
constexpr u8 kGraceLegato = 2;
constexpr u8 kGraceSlide = 4;

constexpr u32 kMaxBendPoints = 8;
constexpr u32 kMaxModifiers = 3;
constexpr u32 kMaxModifierPoints = 6;
constexpr u32 kMaxGraceNotes = 8;
constexpr u32 kVerseBytes = 22;

// The index of `text` in `names`; -1 when it is none of them.
i32 indexOf(const char* const* names, u32 count, const char* text) {
    if (!text) return -1;
    for (u32 i = 0; i < count; ++i)
        if (std::strcmp(names[i], text) == 0) return i32(i);
    return -1;
}

void writePoints(JsonWriter& w, const NoteCurvePoint* points, u32 count) {
    w.beginArray(true);
    for (u32 i = 0; i < count; ++i) {
        w.beginArray(true);
        w.integer(points[i].time);
        w.integer(points[i].value);
        w.endArray();
    }
    w.endArray();
}

// A point item: an array of exactly two numbers; their whole parts.
bool pointItem(const JsonValue* v, i64* time, i64* value) {
    if (!isJsonArray(v) || v->count != 2) return false;
    const JsonValue* a = v->child;
    const JsonValue* b = a->next;
    if (!isJsonNumber(a) || !isJsonNumber(b)) return false;
    *time = wholePart(a, -1);
    *value = wholePart(b, i64(1) << 40);
    return true;
}

// Inserts `g` after the grace notes whose offset is not above its own.
void insertGrace(Grace& grace, const GraceNote& g) {
    u32 at = grace.count;
    while (at > 0 && grace.notes[at - 1].offset > g.offset) --at;
    for (u32 i = grace.count; i > at; --i) grace.notes[i] = grace.notes[i - 1];
    grace.notes[at] = g;
    ++grace.count;
}

// --- The members of a note ----------------------------------------------------------
//
// One row per member in the order they are written. Reading walks the rows in
// the same order: every member whose refusal skips the whole note comes before
// the modulations, ornaments and grace notes, which are dropped one by one
// against the record read so far.

// The state of reading one note object.
struct NoteReading {
    Loader* l;
    EntityRecord r;
    u32 contentId;
    bool fretted;  // the note names a fret: a string and fret, else a pitch
};

NoteReading& readingOf(void* reading) { return *static_cast<NoteReading*>(reading); }
const EntityRecord& noteOf(const void* record) { return *static_cast<const EntityRecord*>(record); }

// "verses": refused when it is not an array of at most four short texts.
bool readVerses(JsonValue* item, void* reading) {
    JsonValue* verses = item->get("verses");
    if (!verses) return true;
    if (!isJsonArray(verses) || verses->count > 4) return false;
    Verses out = {};
    bool any = false;
    u32 v = 0;
    for (JsonValue* text = verses->child; text; text = text->next, ++v) {
        if (!isJsonString(text)) return false;
        u32 n = u32(std::strlen(text->string));
        bool hyphen = n > 0 && text->string[n - 1] == '-';
        if (hyphen) --n;
        if (n > kVerseBytes) return false;
        std::memcpy(out.texts[v], text->string, n);
        // A lone "-" is an empty verse, and an empty verse has no hyphen.
        out.hyphens[v] = hyphen && n > 0;
        any = any || n > 0;
    }
    // A note whose verses are all empty carries none: the component may only
    // stand with a verse in it.
    if (any) {
        EntityRecord& r = readingOf(reading).r;
        r.verses = out;
        r.mask |= kMaskVerses;
    }
    return true;
}

void writeVerses(JsonWriter& w, const void* record) {
    const Verses& verses = noteOf(record).verses;
    u32 last = 0;
    for (u32 v = 0; v < 4; ++v)
        if (verses.texts[v][0]) last = v + 1;
    w.key("verses");
    w.beginArray(true);
    for (u32 v = 0; v < last; ++v) {
        char text[sizeof verses.texts[v] + 1];
        u32 n = u32(strnlen(verses.texts[v], sizeof verses.texts[v]));
        std::memcpy(text, verses.texts[v], n);
        if (verses.hyphens[v]) text[n++] = '-';
        text[n] = 0;
        w.string(text);
    }
    w.endArray();
}

// "nudge": refused when a present member is not a pair of small numbers; any
// other kind of value is ignored.
bool readNudge(JsonValue* item, void* reading) {
    JsonValue* nudge = item->get("nudge");
    if (!isJsonObject(nudge)) return true;
    EntityRecord& r = readingOf(reading).r;
    bool any = false;
    for (u32 k = 0; k < 4; ++k) {
        JsonValue* pair = nudge->get(kNudgeKeys[k]);
        if (!pair) continue;
        if (!isJsonArray(pair) || pair->count < 2) return false;
        const JsonValue* x = pair->child;
        const JsonValue* y = x->next;
        if (!isJsonNumber(x) || !isJsonNumber(y)) return false;
        if (!(x->number >= -127 && x->number <= 127 && y->number >= -127 && y->number <= 127)) return false;
        r.nudge.dx[k] = i8(wholePart(x, 0));
        r.nudge.dy[k] = i8(wholePart(y, 0));
        any = any || r.nudge.dx[k] != 0 || r.nudge.dy[k] != 0;
    }
    if (any)
        r.mask |= kMaskNudge;
    else
        std::memset(&r.nudge, 0, sizeof r.nudge);
    return true;
}

void writeNudge(JsonWriter& w, const void* record) {
    const Nudge& nudge = noteOf(record).nudge;
    w.key("nudge");
    w.beginObject(true);
    for (u32 k = 0; k < 4; ++k) {
        if (nudge.dx[k] == 0 && nudge.dy[k] == 0) continue;
        w.key(kNudgeKeys[k]);
        w.beginArray(true);
        w.integer(nudge.dx[k]);
        w.integer(nudge.dy[k]);
        w.endArray();
    }
    w.endObject();
}

// Where the note is played: "string" and "fret" when it names a fret, else
// "pitch".
bool readPlace(JsonValue* item, void* reading) {
    NoteReading& n = readingOf(reading);
    if (n.fretted) {
        i64 string = item->integer("string", -1);
        i64 fret = item->integer("fret", -1);
        if (!inRange(string, 0, 15) || !inRange(fret, -99, 99)) return false;
        n.r.stringFret.string = u8(string);
        n.r.stringFret.fret = i8(fret);
        n.r.mask |= kMaskStringFret;
        return true;
    }
    i64 pitch = item->integer("pitch", -1);
    if (!inRange(pitch, 0, 127)) return false;
    n.r.noteBase.pitch = u8(pitch);
    return true;
}

void writePlace(JsonWriter& w, const void* record) {
    const EntityRecord& note = noteOf(record);
    if (note.mask & kMaskStringFret) {
        w.key("string");
        w.integer(note.stringFret.string);
        w.key("fret");
        w.integer(note.stringFret.fret);
    } else {
        w.key("pitch");
        w.integer(note.noteBase.pitch);
    }
}

// "articulations" by name, with "harmonicFret" for an artificial or tapped
// harmonic; names this version does not know are left out.
bool readArticulations(JsonValue* item, void* reading) {
    JsonValue* list = item->get("articulations");
    if (!list) return true;
    u32 flags = 0;
    if (isJsonArray(list)) {
        for (const JsonValue* v = list->child; v; v = v->next) {
            if (!isJsonString(v)) continue;
            i32 bit = indexOf(kArticulations, kArticulationCount, v->string);
            if (bit >= 0)
                flags |= 1u << bit;
            else if (std::strcmp(v->string, "legatoSlide") == 0)
                flags |= kLegatoSlide;
        }
    }
    i64 fret = item->integer("harmonicFret", 12);
    if ((flags & (kArtificialHarmonic | kTappedHarmonic)) && inRange(fret, 1, 24) && fret != 12)
        flags |= u32(fret) << kHarmonicFretShift;
    if (flags) {
        EntityRecord& r = readingOf(reading).r;
        r.articulations.flags = flags;
        r.mask |= kMaskArticulations;
    }
    return true;
}

void writeArticulations(JsonWriter& w, const void* record) {
    const u32 flags = noteOf(record).articulations.flags;
    if (!flags) return;
    w.key("articulations");
    w.beginArray(true);
    for (u32 b = 0; b < kArticulationCount; ++b)
        if ((flags >> b) & 1) w.string(kArticulations[b]);
    w.endArray();
    u32 harmonicFret = (flags & kHarmonicFretMask) >> kHarmonicFretShift;
    if ((flags & (kArtificialHarmonic | kTappedHarmonic)) && harmonicFret != 0 && harmonicFret != 12) {
        w.key("harmonicFret");
        w.integer(harmonicFret);
    }
}

// "bend": points out of range or out of time order are left out.
bool readBend(JsonValue* item, void* reading) {
    JsonValue* bend = item->get("bend");
    if (!isJsonArray(bend)) return true;
    Bend out = {};
    for (const JsonValue* v = bend->child; v && out.count < kMaxBendPoints; v = v->next) {
        i64 time, value;
        if (!pointItem(v, &time, &value)) continue;
        if (!inRange(time, 0, 1000) || !inRange(value, -2400, 2400)) continue;
        if (out.count > 0 && time < out.points[out.count - 1].time) continue;
        out.points[out.count].time = u16(time);
        out.points[out.count].value = i16(value);
        ++out.count;
    }
    if (out.count == 0) return true;
    EntityRecord& r = readingOf(reading).r;
    r.bend = out;
    r.mask |= kMaskBend;
    return true;
}

void writeBend(JsonWriter& w, const void* record) {
    const Bend& bend = noteOf(record).bend;
    w.key("bend");
    writePoints(w, bend.points, bend.count < kMaxBendPoints ? bend.count : kMaxBendPoints);
}

// "mods": each modulation the record takes is kept, each other one is
// dropped and counted.
bool readMods(JsonValue* item, void* reading) {
    JsonValue* mods = item->get("mods");
    if (!isJsonArray(mods)) return true;
    NoteReading& n = readingOf(reading);
    for (JsonValue* m = mods->child; m; m = m->next) {
        if (n.r.noteMods.count == kMaxModifiers) {
            n.l->skip();
            break;
        }
        i32 kind = indexOf(kModKeys, 4, m->str("target", ""));
        i64 number = kind == i32(kModCc) ? m->integer("number", -1) : 0;
        Modifier mod = {};
        JsonValue* points = m->get("points");
        if (isJsonArray(points)) {
            for (const JsonValue* p = points->child; p && mod.pointCount < kMaxModifierPoints; p = p->next) {
                i64 time, value;
                if (!pointItem(p, &time, &value)) continue;
                if (!inRange(time, 0, 1000) || !inRange(value, -32768, 32767)) continue;
                mod.points[mod.pointCount].time = u16(time);
                mod.points[mod.pointCount].value = i16(value);
                ++mod.pointCount;
            }
        }
        bool whammy = m->flag("whammy", false);
        if (kind < 0 || !inRange(number, 0, 127) || mod.pointCount == 0) {
            n.l->skip();
            continue;
        }
        mod.kind = u8(kind);
        mod.number = u8(number);
        mod.flags = whammy ? 1 : 0;
        EntityRecord tried = n.r;
        tried.noteMods.modifiers[tried.noteMods.count++] = mod;
        tried.mask |= kMaskNoteMods;
        const char* why = nullptr;
        if (!n.l->doc->isRecordValid(tried, &why)) {
            n.l->refused(why);
            continue;
        }
        n.r = tried;
    }
    return true;
}

void writeMods(JsonWriter& w, const void* record) {
    const NoteMods& mods = noteOf(record).noteMods;
    w.key("mods");
    w.beginArray(true);
    for (u32 i = 0; i < mods.count && i < kMaxModifiers; ++i) {
        const Modifier& m = mods.modifiers[i];
        w.beginObject(true);
        w.key("target");
        w.string(kModKeys[m.kind <= 3 ? m.kind : 0]);
        if (m.kind == kModCc) {
            w.key("number");
            w.integer(m.number);
        }
        if (m.flags & 1) {
            w.key("whammy");
            w.boolean(true);
        }
        w.key("points");
        writePoints(w, m.points, m.pointCount < kMaxModifierPoints ? m.pointCount : kMaxModifierPoints);
        w.endObject();
    }
    w.endArray();
}

// The ornament members ("tremolo", "trill", "trillStep", "strum",
// "strumSpan", "rasgueado") are taken together, or dropped together and
// counted.
bool readOrnament(JsonValue* item, void* reading) {
    static const char* const kOrnamentKeys[] = {"tremolo", "trill", "strum", "rasgueado"};
    bool any = false;
    for (const char* key : kOrnamentKeys) any = item->get(key) != nullptr || any;
    if (!any) return true;
    NoteReading& n = readingOf(reading);
    i64 tremolo = item->integer("tremolo", 0);
    i64 trill = item->integer("trill", 0);
    i64 trillStep = item->integer("trillStep", 0);
    i64 strumSpan = item->integer("strumSpan", 0);
    JsonValue* strumValue = item->get("strum");
    i64 strum = 0;
    if (strumValue) strum = isJsonString(strumValue) ? indexOf(kStrumKeys + 1, 4, strumValue->string) + 1 : 0;
    bool strumOk = !strumValue || strum >= 1;
    JsonValue* rasgueadoValue = item->get("rasgueado");
    u32 rasgueado = isJsonString(rasgueadoValue) ? rasgueadoByName(rasgueadoValue->string) : 0;
    bool ranged = inRange(tremolo, 0, 64) && inRange(trill, 0, 64) && inRange(trillStep, -24, 24) &&
                  inRange(strumSpan, 0, 3840) && strumOk;
    EntityRecord tried = n.r;
    if (ranged) {
        tried.ornament.tremolo = u8(tremolo);
        tried.ornament.trill = u8(trill);
        tried.ornament.trillStep = i8(trillStep);
        tried.ornament.strum = u8(strum);
        tried.ornament.strumSpan = u16(strumSpan);
        tried.ornament.rasgueado = u8(rasgueado);
        tried.mask |= kMaskOrnament;
    }
    const char* why = nullptr;
    if (!ranged)
        n.l->skip();
    else if (!n.l->doc->isRecordValid(tried, &why))
        n.l->refused(why);
    else
        n.r = tried;
    return true;
}

void writeOrnament(JsonWriter& w, const void* record) {
    const Ornament& o = noteOf(record).ornament;
    if (o.tremolo) {
        w.key("tremolo");
        w.integer(o.tremolo);
    }
    if (o.trill) {
        w.key("trill");
        w.integer(o.trill);
        w.key("trillStep");
        w.integer(o.trillStep);
    }
    if (o.strum >= 1 && o.strum <= 4) {
        w.key("strum");
        w.string(kStrumKeys[o.strum]);
        w.key("strumSpan");
        w.integer(o.strumSpan);
    }
    if (const RasgueadoSpec* pattern = rasgueadoSpec(o.rasgueado)) {
        w.key("rasgueado");
        w.string(pattern->name);
    }
}

// "grace": each grace note that fits the note is kept in offset order, each
// other one is dropped and counted.
bool readGrace(JsonValue* item, void* reading) {
    JsonValue* grace = item->get("grace");
    if (!isJsonArray(grace)) return true;
    NoteReading& n = readingOf(reading);
    Grace out = {};
    for (JsonValue* g = grace->child; g; g = g->next) {
        if (out.count == kMaxGraceNotes) {
            n.l->skip();
            break;
        }
        i64 offset = g->integer("offset", 0);
        i64 graceLength = g->integer("length", 0);
        i64 graceVelocity = g->integer("velocity", n.r.noteBase.velocity);
        i64 string = 0;
        i64 fretOrPitch;
        if (n.fretted) {
            string = g->integer("string", -1);
            fretOrPitch = g->integer("fret", -1);
        } else {
            fretOrPitch = g->integer("pitch", -1);
        }
        u8 flags = 0;
        if (g->flag("dead", false)) flags |= kGraceDead;
        if (g->flag("legato", false)) flags |= kGraceLegato;
        if (g->flag("slide", false)) flags |= kGraceSlide;
        GraceNote note = {};
        bool ranged = inRange(offset, -1920, 1920) && inRange(graceLength, 1, 1920) &&
                      inRange(graceVelocity, 0, 127) && inRange(string, 0, 15) && inRange(fretOrPitch, 0, 127);
        if (ranged) {
            note.offset = i16(offset);
            note.length = u16(graceLength);
            note.string = u8(string);
            note.fretOrPitch = u8(fretOrPitch);
            note.velocity = u8(graceVelocity);
            note.flags = flags;
        }
        if (!ranged || n.l->doc->gracePitch(n.contentId, note) < 0) {
            n.l->skip();
            continue;
        }
        insertGrace(out, note);
    }
    if (out.count > 0) {
        n.r.grace = out;
        n.r.mask |= kMaskGrace;
    }
    return true;
}

void writeGrace(JsonWriter& w, const void* record) {
    const Grace& grace = noteOf(record).grace;
    const bool fretted = noteOf(record).mask & kMaskStringFret;
    w.key("grace");
    w.beginArray(true);
    for (u32 i = 0; i < grace.count && i < kMaxGraceNotes; ++i) {
        const GraceNote& g = grace.notes[i];
        w.beginObject(true);
        w.key("offset");
        w.integer(g.offset);
        w.key("length");
        w.integer(g.length);
        if (fretted) {
            w.key("string");
            w.integer(g.string);
        }
        w.key(fretted ? "fret" : "pitch");
        w.integer(g.fretOrPitch);
        w.key("velocity");
        w.integer(g.velocity);
        static constexpr FlagMember kGraceFlags[] = {
            {kGraceDead, "dead"}, {kGraceLegato, "legato"}, {kGraceSlide, "slide"}};
        writeFlagMembers(w, g.flags, kGraceFlags);
        w.endObject();
    }
    w.endArray();
}

constexpr const char* kTechniqueWords[] = {"", "slap", "pop"};
static_assert(kTechniqueWords[kTechniqueSlap][0] == 's' && kTechniqueWords[kTechniquePop][0] == 'p');

// A number of a component: written only when not zero; the component is held
// when one of its numbers is not zero.
constexpr JsonField noteNumber(const char* key, u32 offset, u8 width, bool isSigned, u32 bit, i64 low, i64 high) {
    return {key, kFieldInteger, kFieldOmitZero, width, u8(isSigned), offset, bit, low, high, 0,
            nullptr, 0, nullptr, nullptr};
}

constexpr JsonField noteCustom(const char* key, u32 bit, bool (*read)(JsonValue*, void*),
                               void (*write)(JsonWriter&, const void*)) {
    return {key, kFieldCustom, 0, 0, 0, 0, bit, 0, 0, 0, nullptr, 0, read, write};
}

// `bit` is the component a member belongs to: the writer writes the member only
// when the note holds the component (custom rows with bit 0 always), and the
// reader marks the component held when a plain member's field is set.
const JsonField kNoteFields[] = {
    {"start", kFieldInteger, 0, 8, 1, u32(offsetof(EntityRecord, noteBase.start)), kMaskNoteBase,
     -kAnyFieldValue, kAnyFieldValue, -1, nullptr, 0, nullptr, nullptr},
    {"length", kFieldInteger, 0, 8, 1, u32(offsetof(EntityRecord, noteBase.length)), kMaskNoteBase,
     -kAnyFieldValue, kAnyFieldValue, 0, nullptr, 0, nullptr, nullptr},
    {"velocity", kFieldInteger, 0, 1, 0, u32(offsetof(EntityRecord, noteBase.velocity)), kMaskNoteBase, 1, 127,
     100, nullptr, 0, nullptr, nullptr},
    noteNumber("detune", u32(offsetof(EntityRecord, noteBase.detune)), 1, true, kMaskNoteBase, -100, 100),
    {"lyric", kFieldText, 0, u8(sizeof(Lyric::text)), 0, u32(offsetof(EntityRecord, lyric.text)), kMaskLyric, 0,
     0, 0, nullptr, 0, nullptr, nullptr},
    // The hyphen belongs to a lyric and is read only with one.
    {"hyphen", kFieldFlag, kFieldOmitZero | kFieldNeedsBit, 1, 0, u32(offsetof(EntityRecord, lyric.hyphen)),
     kMaskLyric, 0, 1, 0, nullptr, 0, nullptr, nullptr},
    noteCustom("verses", kMaskVerses, readVerses, writeVerses),
    {"text", kFieldText, 0, u8(sizeof(NoteText::text)), 0, u32(offsetof(EntityRecord, noteText.text)),
     kMaskNoteText, 0, 0, 0, nullptr, 0, nullptr, nullptr},
    noteCustom("nudge", kMaskNudge, readNudge, writeNudge),
    // A technique that is not a text skips the note; one this version does not
    // know is left out.
    {"technique", kFieldWord, kFieldStrict, 1, 0, u32(offsetof(EntityRecord, technique.technique)), kMaskTechnique,
     0, 0, 0, kTechniqueWords, 3, nullptr, nullptr},
    noteNumber("finger", u32(offsetof(EntityRecord, fingering.finger)), 1, false, kMaskFingering, 0, 5),
    noteNumber("pluck", u32(offsetof(EntityRecord, fingering.pluck)), 1, false, kMaskFingering, 0, 5),
    noteNumber("hand", u32(offsetof(EntityRecord, fingering.hand)), 1, false, kMaskFingering, 0, 3),
    // The spelling is stored as a byte, 255 standing for -1.
    noteNumber("spell", u32(offsetof(EntityRecord, notation.spell)), 1, true, kMaskNotation, -1, 1),
    noteNumber("stem", u32(offsetof(EntityRecord, notation.stem)), 1, false, kMaskNotation, 0, 2),
    noteNumber("beam", u32(offsetof(EntityRecord, notation.beam)), 1, false, kMaskNotation, 0, 2),
    noteNumber("staff", u32(offsetof(EntityRecord, notation.staff)), 1, false, kMaskNotation, 0, 3),
    noteCustom("fret", 0, readPlace, writePlace),
    noteCustom("articulations", kMaskArticulations, readArticulations, writeArticulations),
    noteCustom("bend", kMaskBend, readBend, writeBend),
    noteCustom("mods", kMaskNoteMods, readMods, writeMods),
    noteCustom("tremolo", kMaskOrnament, readOrnament, writeOrnament),
    noteCustom("grace", kMaskGrace, readGrace, writeGrace),
};

}  // namespace

const JsonField* noteFieldTable(u32* count) {
    *count = sizeof kNoteFields / sizeof kNoteFields[0];
    return kNoteFields;
}

void writeNote(JsonWriter& w, const Document&, const EntityRecord& note) {
    if (!(note.mask & kMaskNoteBase)) return;
    w.beginObject(true);
    for (const JsonField& f : kNoteFields) {
        if (f.bit && !(note.mask & f.bit)) continue;
        if (f.kind == kFieldCustom) {
            f.write(w, &note);
            continue;
        }
        if ((f.flags & kFieldOmitZero) && !fieldSet(&note, f)) continue;
        writeField(w, f, &note);
    }
    w.endObject();
}

void Loader::note(JsonValue* item, u32 contentId, EntityLoad& load) {
    lastNote = kNullHandle;
    NoteReading n;
    n.l = this;
    n.r = emptyRecord();
    n.r.mask = kMaskNoteBase | kMaskNoteClip;
    n.r.noteClip.contentId = contentId;
    n.contentId = contentId;
    n.fretted = item->get("fret") != nullptr;
    for (const JsonField& f : kNoteFields) {
        if (f.kind == kFieldCustom) {
            if (!f.read(item, &n)) return skip();
            continue;
        }
        if ((f.flags & kFieldNeedsBit) && !(n.r.mask & f.bit)) continue;
        if (!readField(item, f, &n.r)) return skip();
        if (fieldSet(&n.r, f)) n.r.mask |= f.bit;
    }
    // Start and length are checked with the whole record.
    const char* why = nullptr;
    if (!doc->isRecordValid(n.r, &why)) return refused(why);
    Handle h = doc->reserveEntityId();
    load.add(h, &n.r, nullptr);
    lastNote = h;
}

}  // namespace vx
