// The note objects of a clip's "notes": one note entity each, on one line.
//
// A note object names its components by member; a member left out means the
// component is absent or holds its neutral value. Reading checks each member as
// it goes: a member whose value breaks its rule skips the whole note, except
// modulations, ornaments and grace notes, which are dropped (and counted) one
// by one while the note loads. Every note is checked whole with
// Document::isRecordValid before it is written.
#include <cstring>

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

void writePoints(JsonWriter& w, const CurvePoint* points, u32 count) {
    w.beginArray(true);
    for (u32 i = 0; i < count; ++i) {
        w.beginArray(true);
        w.integer(points[i].time);
        w.integer(points[i].value);
        w.endArray();
    }
    w.endArray();
}

void writeVerses(JsonWriter& w, const Verses& verses) {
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

void writeOrnament(JsonWriter& w, const Ornament& o) {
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

void writeGrace(JsonWriter& w, const Grace& grace, bool fretted) {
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
        if (g.flags & kGraceDead) {
            w.key("dead");
            w.boolean(true);
        }
        if (g.flags & kGraceLegato) {
            w.key("legato");
            w.boolean(true);
        }
        if (g.flags & kGraceSlide) {
            w.key("slide");
            w.boolean(true);
        }
        w.endObject();
    }
    w.endArray();
}

}  // namespace

void writeNote(JsonWriter& w, const Document&, const EntityRecord& note) {
    if (!(note.mask & kMaskNoteBase)) return;
    const u32 mask = note.mask;
    w.beginObject(true);
    w.key("start");
    w.integer(note.noteBase.start);
    w.key("length");
    w.integer(note.noteBase.length);
    w.key("velocity");
    w.integer(note.noteBase.velocity);
    if (note.noteBase.detune) {
        w.key("detune");
        w.integer(note.noteBase.detune);
    }
    if (mask & kMaskLyric) {
        w.key("lyric");
        w.string(note.lyric.text);
        if (note.lyric.hyphen) {
            w.key("hyphen");
            w.boolean(true);
        }
    }
    if (mask & kMaskVerses) writeVerses(w, note.verses);
    if (mask & kMaskNoteText) {
        w.key("text");
        w.string(note.noteText.text);
    }
    if (mask & kMaskNudge) {
        w.key("nudge");
        w.beginObject(true);
        for (u32 k = 0; k < 4; ++k) {
            if (note.nudge.dx[k] == 0 && note.nudge.dy[k] == 0) continue;
            w.key(kNudgeKeys[k]);
            w.beginArray(true);
            w.integer(note.nudge.dx[k]);
            w.integer(note.nudge.dy[k]);
            w.endArray();
        }
        w.endObject();
    }
    if (mask & kMaskTechnique) {
        w.key("technique");
        w.string(note.technique.technique == kTechniqueSlap ? "slap" : "pop");
    }
    if (mask & kMaskFingering) {
        const Fingering& f = note.fingering;
        const char* keys[] = {"finger", "pluck", "hand"};
        const u8 values[] = {f.finger, f.pluck, f.hand};
        for (u32 i = 0; i < 3; ++i) {
            if (!values[i]) continue;
            w.key(keys[i]);
            w.integer(values[i]);
        }
    }
    if (mask & kMaskNotation) {
        const Notation& n = note.notation;
        const char* keys[] = {"spell", "stem", "beam", "staff"};
        // The spelling is stored as a byte, 255 standing for -1.
        const i64 values[] = {i8(n.spell), n.stem, n.beam, n.staff};
        for (u32 i = 0; i < 4; ++i) {
            if (!values[i]) continue;
            w.key(keys[i]);
            w.integer(values[i]);
        }
    }
    const bool fretted = mask & kMaskStringFret;
    if (fretted) {
        w.key("string");
        w.integer(note.stringFret.string);
        w.key("fret");
        w.integer(note.stringFret.fret);
    } else {
        w.key("pitch");
        w.integer(note.noteBase.pitch);
    }
    if ((mask & kMaskArticulations) && note.articulations.flags) {
        const u32 flags = note.articulations.flags;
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
    if (mask & kMaskBend) {
        w.key("bend");
        u32 count = note.bend.count < kMaxBendPoints ? note.bend.count : kMaxBendPoints;
        writePoints(w, note.bend.points, count);
    }
    if (mask & kMaskNoteMods) {
        w.key("mods");
        w.beginArray(true);
        for (u32 i = 0; i < note.noteMods.count && i < kMaxModifiers; ++i) {
            const Modifier& m = note.noteMods.modifiers[i];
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
            u32 count = m.pointCount < kMaxModifierPoints ? m.pointCount : kMaxModifierPoints;
            writePoints(w, m.points, count);
            w.endObject();
        }
        w.endArray();
    }
    if (mask & kMaskOrnament) writeOrnament(w, note.ornament);
    if (mask & kMaskGrace) writeGrace(w, note.grace, fretted);
    w.endObject();
}

// --- Reading -----------------------------------------------------------------------

namespace {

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

// "nudge": false when a present member is not a pair of small numbers.
bool readNudge(JsonValue* nudge, EntityRecord& r) {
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

// "verses": false when it is not an array of at most four short texts.
bool readVerses(JsonValue* verses, EntityRecord& r) {
    if (!isJsonArray(verses) || verses->count > 4) return false;
    Verses out = {};
    bool any = false;
    u32 v = 0;
    for (JsonValue* item = verses->child; item; item = item->next, ++v) {
        if (!isJsonString(item)) return false;
        u32 n = u32(std::strlen(item->string));
        bool hyphen = n > 0 && item->string[n - 1] == '-';
        if (hyphen) --n;
        if (n > kVerseBytes) return false;
        std::memcpy(out.texts[v], item->string, n);
        // A lone "-" is an empty verse, and an empty verse has no hyphen.
        out.hyphens[v] = hyphen && n > 0;
        any = any || n > 0;
    }
    // A note whose verses are all empty carries none: the component may only
    // stand with a verse in it.
    if (any) {
        r.verses = out;
        r.mask |= kMaskVerses;
    }
    return true;
}

// A text member into a field: 1 to maxBytes bytes; false otherwise.
bool readShortText(const JsonValue* v, char* field, u32 maxBytes) {
    u32 n = u32(std::strlen(v->string));
    if (n < 1 || n > maxBytes) return false;
    std::memcpy(field, v->string, n);
    return true;
}

// Whether any of the named members is present (each lookup marks it read).
bool anyPresent(JsonValue* item, const char* const* keys, u32 count) {
    bool any = false;
    for (u32 i = 0; i < count; ++i) any = item->get(keys[i]) != nullptr || any;
    return any;
}

u32 readArticulations(JsonValue* item, JsonValue* list) {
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
    return flags;
}

void readBend(JsonValue* bend, EntityRecord& r) {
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
    if (out.count == 0) return;
    r.bend = out;
    r.mask |= kMaskBend;
}

// Inserts `g` after the grace notes whose offset is not above its own.
void insertGrace(Grace& grace, const GraceNote& g) {
    u32 at = grace.count;
    while (at > 0 && grace.notes[at - 1].offset > g.offset) --at;
    for (u32 i = grace.count; i > at; --i) grace.notes[i] = grace.notes[i - 1];
    grace.notes[at] = g;
    ++grace.count;
}

}  // namespace

void Loader::note(JsonValue* item, u32 contentId) {
    lastNote = kNullHandle;
    EntityRecord r = emptyRecord();
    r.mask = kMaskNoteBase | kMaskNoteClip;
    r.noteClip.contentId = contentId;

    i64 start = item->integer("start", -1);
    i64 length = item->integer("length", 0);
    i64 velocity = item->integer("velocity", 100);
    if (!inRange(velocity, 1, 127)) return skip();
    // Start and length are checked with the whole record at the end.
    r.noteBase.start = start;
    r.noteBase.length = length;
    r.noteBase.velocity = u8(velocity);

    i64 detune = item->integer("detune", 0);
    if (!inRange(detune, -100, 100)) return skip();
    r.noteBase.detune = i8(detune);

    JsonValue* nudge = item->get("nudge");
    if (isJsonObject(nudge) && !readNudge(nudge, r)) return skip();

    JsonValue* verses = item->get("verses");
    if (verses && !readVerses(verses, r)) return skip();

    JsonValue* lyric = item->get("lyric");
    if (isJsonString(lyric)) {
        if (!readShortText(lyric, r.lyric.text, sizeof r.lyric.text - 1)) return skip();
        r.lyric.hyphen = item->flag("hyphen", false) ? 1 : 0;
        r.mask |= kMaskLyric;
    }

    JsonValue* text = item->get("text");
    if (isJsonString(text)) {
        if (!readShortText(text, r.noteText.text, sizeof r.noteText.text - 1)) return skip();
        r.mask |= kMaskNoteText;
    }

    JsonValue* technique = item->get("technique");
    if (technique) {
        if (!isJsonString(technique)) return skip();
        u8 t = std::strcmp(technique->string, "slap") == 0  ? kTechniqueSlap
               : std::strcmp(technique->string, "pop") == 0 ? kTechniquePop
                                                             : 0;
        if (t) {
            r.technique.technique = t;
            r.mask |= kMaskTechnique;
        }
    }

    static const char* const kFingeringKeys[] = {"finger", "pluck", "hand"};
    if (anyPresent(item, kFingeringKeys, 3)) {
        i64 finger = item->integer("finger", 0);
        i64 pluck = item->integer("pluck", 0);
        i64 hand = item->integer("hand", 0);
        if (!inRange(finger, 0, 5) || !inRange(pluck, 0, 5) || !inRange(hand, 0, 3)) return skip();
        if (finger || pluck || hand) {
            r.fingering.finger = u8(finger);
            r.fingering.pluck = u8(pluck);
            r.fingering.hand = u8(hand);
            r.mask |= kMaskFingering;
        }
    }

    static const char* const kNotationKeys[] = {"spell", "stem", "beam", "staff"};
    if (anyPresent(item, kNotationKeys, 4)) {
        i64 spell = item->integer("spell", 0);
        i64 stem = item->integer("stem", 0);
        i64 beam = item->integer("beam", 0);
        i64 staff = item->integer("staff", 0);
        if (!inRange(spell, -1, 1) || !inRange(stem, 0, 2) || !inRange(beam, 0, 2) || !inRange(staff, 0, 3))
            return skip();
        if (spell || stem || beam || staff) {
            r.notation.spell = u8(i8(spell));
            r.notation.stem = u8(stem);
            r.notation.beam = u8(beam);
            r.notation.staff = u8(staff);
            r.mask |= kMaskNotation;
        }
    }

    const bool fretted = item->get("fret") != nullptr;
    if (fretted) {
        i64 string = item->integer("string", -1);
        i64 fret = item->integer("fret", -1);
        if (!inRange(string, 0, 15) || !inRange(fret, -99, 99)) return skip();
        r.stringFret.string = u8(string);
        r.stringFret.fret = i8(fret);
        r.mask |= kMaskStringFret;
    } else {
        i64 pitch = item->integer("pitch", -1);
        if (!inRange(pitch, 0, 127)) return skip();
        r.noteBase.pitch = u8(pitch);
    }

    JsonValue* articulations = item->get("articulations");
    if (articulations) {
        u32 flags = readArticulations(item, articulations);
        if (flags) {
            r.articulations.flags = flags;
            r.mask |= kMaskArticulations;
        }
    }

    JsonValue* bend = item->get("bend");
    if (isJsonArray(bend)) readBend(bend, r);

    JsonValue* mods = item->get("mods");
    if (isJsonArray(mods)) {
        for (JsonValue* m = mods->child; m; m = m->next) {
            if (r.noteMods.count == kMaxModifiers) {
                skip();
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
                skip();
                continue;
            }
            mod.kind = u8(kind);
            mod.number = u8(number);
            mod.flags = whammy ? 1 : 0;
            EntityRecord tried = r;
            tried.noteMods.modifiers[tried.noteMods.count++] = mod;
            tried.mask |= kMaskNoteMods;
            const char* why = nullptr;
            if (!doc->isRecordValid(tried, &why)) {
                refused(why);
                continue;
            }
            r = tried;
        }
    }

    static const char* const kOrnamentKeys[] = {"tremolo", "trill", "strum", "rasgueado"};
    if (anyPresent(item, kOrnamentKeys, 4)) {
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
        EntityRecord tried = r;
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
            skip();
        else if (!doc->isRecordValid(tried, &why))
            refused(why);
        else
            r = tried;
    }

    JsonValue* grace = item->get("grace");
    if (isJsonArray(grace)) {
        Grace out = {};
        for (JsonValue* g = grace->child; g; g = g->next) {
            if (out.count == kMaxGraceNotes) {
                skip();
                break;
            }
            i64 offset = g->integer("offset", 0);
            i64 graceLength = g->integer("length", 0);
            i64 graceVelocity = g->integer("velocity", r.noteBase.velocity);
            i64 string = 0;
            i64 fretOrPitch;
            if (fretted) {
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
            if (!ranged || doc->gracePitch(contentId, note) < 0) {
                skip();
                continue;
            }
            insertGrace(out, note);
        }
        if (out.count > 0) {
            r.grace = out;
            r.mask |= kMaskGrace;
        }
    }

    const char* why = nullptr;
    if (!doc->isRecordValid(r, &why)) return refused(why);
    Handle h = doc->reserveEntityId();
    doc->writeEntity(h, &r, nullptr);
    lastNote = h;
}

}  // namespace vx
