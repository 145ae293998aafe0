/*
 * Turns a write_part or compose_song call that holds a from_reference member into the same call
 * with the borrowed music written out in its arguments. referenceExpand parses the call and hands
 * it to one Expansion, whose steps share its fields and run in a fixed order: what to take, the
 * reference, the target bar and key, the bars, the meter, the notes, then range and octave. From
 * there write_part gets a text member, while compose_song gets a chart, a melody part or both. A
 * step that can't go on leaves a sentence in the caller's error buffer and answers false before
 * the new arguments are begun.
 */
#include "core/agent/references/Expand.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Keys.h"
#include "core/agent/compose/Recipes.h"
#include "core/agent/compose/Sections.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/proposals/AgentSong.h"
#include "core/agent/references/Borrow.h"
#include "core/agent/references/HearJobs.h"
#include "core/agent/references/Readers.h"
#include "core/agent/references/References.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/text/MusicWords.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

namespace {

constexpr u64 kArenaBlock = 16 * 1024;
// The cap barsOf puts on a range, whoever chose it.
constexpr u32 kMaxBars = 64;
// Bounds the call's octave before it is multiplied by 12, so a transposition stays within 120
// semitones either way.
constexpr int kMaxOctaves = 10;

// Members left out when the call's arguments are copied, because the expansion writes its own text
// and fill; copying them too would give the object two members of one name. The calls to
// copyMembers pass the lengths 3 and 4 by hand, so a name added here needs its count changed
// there.
const char* const kSkipWritePart[] = {"from_reference", "text", "fill"};
const char* const kSkipComposeSong[] = {"from_reference", "song_chart", "more_parts", "chart_bar"};

// Separate bits, so compose_song can ask for several at once: melody with harmony is 1 | 4 = 5.
enum Take : u8 { kTakeMelody = 1, kTakeRhythm = 2, kTakeHarmony = 4 };

// A printf format: the %s takes kWhatHelpCompose for compose_song and an empty string for
// write_part.
const char* const kWhatHelp =
    "from_reference.what: \"melody\" (its tune), \"rhythm\" (its tune's rhythm, your pitches in text) or "
    "\"harmony\" (its chords as block chords)%s";
const char* const kWhatHelpCompose =
    "; compose_song: \"harmony\", \"melody\" or both ([\"harmony\", \"melody\"], the default)";

// The bit a word of "what" names; 0 when it names none.
u8 takeOf(const char* word) {
    struct Word {
        const char* text;
        u8 take;
    };
    static const Word kWords[] = {{"melody", kTakeMelody}, {"tune", kTakeMelody},      {"rhythm", kTakeRhythm},
                                  {"harmony", kTakeHarmony}, {"chords", kTakeHarmony}};
    // The match is exact and in lower case: "Melody" gives 0, which readWhat refuses.
    for (const Word& w : kWords)
        if (std::strcmp(word, w.text) == 0) return w.take;
    return 0;
}

// A track of `doc` by its name (letter case ignored) or label ("t2", "2").
const Track* trackNamedIn(const Document& doc, const JsonValue* value) {
    if (!value) return nullptr;
    char text[64] = "";
    if (value->kind == kJsonString)
        std::snprintf(text, sizeof text, "%s", value->string);
    else if (value->kind == kJsonNumber && value->number >= 1 && value->number <= 99999)
        std::snprintf(text, sizeof text, "%u", u32(value->number));
    return text[0] ? compose::trackNamed(doc, text) : nullptr;
}

// The meter a compose_song call says ("6/8", "3", 6), else its recipe's, else 4/4.
void composeMeter(JsonValue* args, Arena& arena, u32* numerator, u32* denominator) {
    *numerator = 4;
    *denominator = 4;
    // Writes the outputs only once the whole value has passed, so a meter that can't be read
    // leaves 4/4 standing while the recipe is tried.
    auto read = [&](const JsonValue* v) {
        if (!v) return false;
        char text[32] = "";
        if (v->kind == kJsonString)
            std::snprintf(text, sizeof text, "%s", v->string);
        else if (v->kind == kJsonNumber && v->number >= 1 && v->number <= 99)
            std::snprintf(text, sizeof text, "%u", u32(v->number));
        if (!text[0]) return false;
        // The denominator starts at 4, so "3" alone reads as 3/4.
        unsigned n = 0, d = 4;
        char slash = 0;
        int got = std::sscanf(text, "%u%c%u", &n, &slash, &d);
        // One field read is a bare numerator; with more, the second must be a slash and the third
        // must be there. "6/8" reads three fields and passes, "6/" stops at two and "6x8" has the
        // wrong sign, so both are refused.
        if (got < 1 || n < 1 || n > 99 || (got >= 2 && (slash != '/' || got < 3)) || d < 1 || d > 32) return false;
        *numerator = n;
        *denominator = d;
        return true;
    };
    if (read(args->get("meter"))) return;
    const char* recipe = args->str("recipe", nullptr);
    i32 index = recipe ? compose::composeRecipeIndex(recipe) : -1;
    if (index < 0) return;
    const char* json = compose::composeRecipeJson(u32(index));
    JsonValue* root = jsonParse(json, std::strlen(json), &arena);
    if (root) read(root->get("meter"));
}

// The key a compose_song call moves to: its "key", else its recipe's.
bool composeKey(JsonValue* args, Arena& arena, compose::KeyRef* key) {
    const JsonValue* given = args->get("key");
    // A key given as a string decides alone: when it isn't a key the answer is false and the
    // recipe is not asked.
    if (given && given->kind == kJsonString) return compose::keyRefOf(given->string, key);
    const char* recipe = args->str("recipe", nullptr);
    i32 index = recipe ? compose::composeRecipeIndex(recipe) : -1;
    if (index < 0) return false;
    const char* json = compose::composeRecipeJson(u32(index));
    JsonValue* root = jsonParse(json, std::strlen(json), &arena);
    const char* text = root ? root->str("key", nullptr) : nullptr;
    return text && compose::keyRefOf(text, key);
}

// write_part's target bar: "bar" from 1, else a section by name ("Chorus#2")
// or number plus "at"; the first bar when neither finds one.
u32 targetBar(const Document& doc, JsonValue* args) {
    const JsonValue* bar = args->get("bar");
    // The call counts bars from 1 and the model from 0, so bar 5 gives 4.
    if (bar && bar->kind == kJsonNumber && bar->number >= 1 && bar->number <= 100000) return u32(bar->number) - 1;
    const JsonValue* section = args->get("section");
    if (!section) return 0;
    // Each thread has its own table, overwritten by the next call, so `found` may only be used
    // before this function returns. A song's sections past the 64th can't be found.
    static thread_local compose::ComposeSection sections[64];
    u32 count = compose::composeSections(doc, sections, 64);
    const compose::ComposeSection* found = nullptr;
    if (section->kind == kJsonNumber) {
        if (section->number >= 1 && section->number <= count) found = &sections[u32(section->number) - 1];
    } else if (section->kind == kJsonString) {
        char name[64];
        std::snprintf(name, sizeof name, "%s", section->string);
        // "Chorus#2" splits into the name "Chorus" and occurrence 2; a missing, unreadable or zero
        // number after the # keeps the first occurrence.
        u32 occurrence = 1;
        if (char* hash = std::strchr(name, '#')) {
            *hash = 0;
            unsigned n = 0;
            if (std::sscanf(hash + 1, "%u", &n) == 1 && n >= 1) occurrence = n;
        }
        u32 seen = 0;
        // `seen` goes up only on a matching name, since && stops before it otherwise; with Verse,
        // Chorus, Verse, Chorus, "Chorus#2" finds the fourth.
        for (u32 i = 0; i < count && !found; ++i)
            if (compose::equalsNoCase(sections[i].name, name) && ++seen == occurrence) found = &sections[i];
    }
    if (!found) return 0;
    // "at" counts from 0, the section's first bar, and is clamped before the cast to u32 because a
    // negative would turn into a huge bar. It isn't held to the section's length.
    i64 at = args->integer("at", 0);
    if (at < 0) at = 0;
    if (at > 100000) at = 100000;
    return found->firstBar + u32(at);
}

// The key in force at a bar of the song; false when it has no key events.
bool songKeyAt(const Document& doc, u32 bar, compose::KeyRef* key) {
    const KeyEvent* last = nullptr;
    // Relies on the key events being in bar order: it keeps the last one at or before the bar and
    // stops at the first later one. With keys at bars 0 and 8, bar 5 gets the key from bar 0; with
    // a first key at bar 4, bar 2 has none.
    for (const KeyEvent& k : doc.keys) {
        if (k.bar > bar) break;
        last = &k;
    }
    if (!last) return false;
    *key = compose::keyRefFrom(last->fifths, last->minor != 0);
    return true;
}

void addf(Array<char>& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void addf(Array<char>& out, const char* format, ...) {
    // One call appends at most 1599 bytes and the rest is cut, so text of unknown length, such as
    // the material, goes through textAdd or jsonQuote instead.
    char buffer[1600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    textAdd(out, buffer);
}

// Puts a comma before each member but the first; the same `first` flag has to follow the object
// through copyMembers and the members added after it.
void comma(Array<char>& out, bool* first) {
    if (!*first) textAdd(out, ",");
    *first = false;
}

}  // namespace

// Writes the refusal, then frees the arena and answers false, so a step can return it directly.
// The sentence is formatted before the arena goes because its values may be strings parsed into
// it; after a refusal nothing from the arena may be read.
bool refuse(Arena& arena, char* error, unsigned errorSize, const char* format, ...) {
    if (error && errorSize) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(error, errorSize, format, args);
        va_end(args);
    }
    arena.destroy();
    return false;
}

// Finds the first and last bar to take, both counted from 0 and both included. Without `bars` it
// takes the first `defaultCount` bars, or as many as the reference has.
bool barsOf(const Document& reference, const char* bars, unsigned defaultCount, unsigned* first, unsigned* last,
            char* error, unsigned errorSize) {
    u32 count = songBarCount(reference);
    // Unsigned, so the reference must have at least one bar for this to be its last.
    u32 end = count - 1;
    if (!bars) {
        *first = 0;
        *last = defaultCount == 0 ? 0 : defaultCount - 1 < end ? defaultCount - 1 : end;
    } else {
        u32 a = 0, b = 0;
        if (!parseBarRange(reference, bars, &a, &b)) {
            std::snprintf(error, errorSize, "from_reference.bars: \"%s\" isn't a bar range of the reference (it has bars %d-%d)",
                          bars, int(shownBar(reference, 0)), int(shownBar(reference, end)));
            return false;
        }
        // A range that starts past the end is refused, while one that only runs past it is
        // trimmed: in 20 bars, model bars 14 to 29 become 14 to 19.
        if (a > end) {
            std::snprintf(error, errorSize, "from_reference.bars: the reference has bars %d-%d, \"%s\" is past its end",
                          int(shownBar(reference, 0)), int(shownBar(reference, end)), bars);
            return false;
        }
        *first = a;
        *last = b > end ? end : b;
    }
    // Keeps at most 64 bars counted from the first: 10 to 90 becomes 10 to 73.
    if (*last - *first >= kMaxBars) *last = *first + kMaxBars - 1;
    return true;
}

// Copies an object's members without its braces, so the caller can add members of its own before
// closing it. Names are skipped at this level only, not inside nested values, and anything but an
// object adds nothing.
void copyMembers(const JsonValue* object, const char* const* skip, unsigned skipCount, Array<char>* out,
                 bool* first) {
    if (!object || object->kind != kJsonObject) return;
    for (const JsonValue* m = object->child; m; m = m->next) {
        bool skipped = false;
        for (unsigned i = 0; i < skipCount && !skipped; ++i) skipped = std::strcmp(m->key, skip[i]) == 0;
        if (skipped) continue;
        comma(*out, first);
        jsonQuote(*out, m->key);
        textAdd(*out, ":");
        jsonValueText(*out, m);
    }
}
namespace {

// One call being expanded: what it asks for, the reference it reads and what
// has been made from it so far. A step that can't go on writes its refusal
// into `error` and answers false; release() then frees whatever was made,
// whichever step stopped.
struct Expansion {
    AgentSong& song;
    Document& doc;
    char* error;
    unsigned errorSize;
    // Holds the parsed call, a recipe's JSON and the pitch tokens, all of which go together when
    // it is destroyed.
    Arena arena{};
    JsonValue* args = nullptr;
    JsonValue* from = nullptr;
    bool compose = false;
    u8 take = 0;
    bool line = false;  // a melody or a rhythm: a line of the reference's notes
    ReferenceEntry entry{};
    ReferenceSong opened{};
    const Document* ref = nullptr;  // the opened reference
    RefKey refKey{};
    u32 songBar = 0;  // write_part: the model bar written at
    // Counted from 1, as compose_song takes it, unlike songBar, which counts from 0.
    i64 composeBar = 1;
    Target target{};
    // Model bars of the reference, both included; shownFirst and shownLast are the same bars as
    // messages name them.
    unsigned first = 0, last = 0;
    int shownFirst = 0, shownLast = 0;
    Array<RefNote> notes;
    // Stays -1 when only the harmony is taken, which keeps the track out of the note.
    int partTrack = -1;
    int low = 0, high = 0;  // the range the material must fit, when `ranged`
    bool ranged = false;
    const Track* track = nullptr;
    const char* instrument = nullptr;
    i64 octave = 0;
    // Octaves chosen by fitOctave; nonzero only when `octave` is 0, so the two never add up.
    int fitted = 0;
    // `material` is the text made from the reference, `extra` a long refusal put together piece by
    // piece.
    Array<char> material, extra;
    u32 unused = 0;
    const char* takenWhat = "the melody";
    char reason[1200];

    Expansion(AgentSong& s, const char* tool, char* e, unsigned size)
        : song(s), doc(*s.document), error(e), errorSize(size), compose(std::strcmp(tool, "compose_song") == 0) {
        arena.init(doc.alloc, kArenaBlock);
        notes.init(doc.alloc);
        material.init(doc.alloc);
        extra.init(doc.alloc);
    }

    // There is no destructor, so referenceExpand has to call this on success and refusal alike. It
    // comes after the last use of `ref`, `args` and the notes; what the caller keeps has been
    // copied into its own arrays by then.
    void release() {
        notes.release();
        material.release();
        extra.release();
        referenceClose(&opened);
        arena.destroy();
    }

    // Takes its values by copy, so a char array arrives as a pointer, which refuse's variable
    // arguments need.
    template <typename... Values>
    bool no(const char* format, Values... values) {
        return refuse(arena, error, errorSize, format, values...);
    }

    bool expand(Array<char>* newArgs, Array<char>* note);
    bool readWhat();
    bool openReference();
    bool placeTarget();
    bool chooseBars();
    bool lineFitsMeter();
    bool takeLine();
    void findRange();
    void fitOctave();
    void melodyText(Array<char>* out, const char* const* pitches, u32 pitchCount);
    bool melodyMaterial();
    bool rhythmMaterial();
    bool rhythmFromText(Array<unsigned>& counts, Array<const char*>& tokens, Array<unsigned>& perBar);
    bool harmonyMaterial();
    bool writePartMaterial();
    void writePartArgs(Array<char>* newArgs, Array<char>* note);
    void chart();
    void composeSongArgs(Array<char>* newArgs, Array<char>* note);
    void melodyPart(Array<char>* newArgs, bool* firstMember, Array<char>* note);
    void noteKey(Array<char>* note);
};

// What was taken, made into write_part's text; the first row whose bit the
// call's "what" holds (write_part takes one).
struct Material {
    u8 take;
    const char* what;
    bool (Expansion::*make)();
};
const Material kMaterials[] = {
    {kTakeMelody, "the melody", &Expansion::melodyMaterial},
    {kTakeRhythm, "the rhythm", &Expansion::rhythmMaterial},
    {kTakeHarmony, "the harmony", &Expansion::harmonyMaterial},
};

// The order matters. readWhat sets `line`, on which the default number of bars depends;
// placeTarget sets the bar whose meter is compared and the key takeLine moves to; takeLine
// supplies the notes fitOctave measures. The output is touched only after the last step that can
// refuse, so a refusal leaves `newArgs` and `note` empty.
bool Expansion::expand(Array<char>* newArgs, Array<char>* note) {
    if (from->kind != kJsonObject)
        return no("%s",
                  "from_reference: {\"reference\": \"r1\", \"bars\": \"1-8\", \"what\": \"melody\" | "
                  "\"rhythm\" | \"harmony\", \"transpose\": true}");
    if (!readWhat() || !openReference() || !placeTarget() || !chooseBars() || !lineFitsMeter() || !takeLine())
        return false;
    findRange();
    fitOctave();
    if (compose) {
        composeSongArgs(newArgs, note);
    } else {
        if (!writePartMaterial()) return false;
        writePartArgs(newArgs, note);
    }
    noteKey(note);
    textCStr(*newArgs);
    textCStr(*note);
    return true;
}

// What to take: the bits of "what"; compose_song takes a list too, and both
// melody and harmony when it says none.
bool Expansion::readWhat() {
    const JsonValue* what = from->get("what");
    const char* help = compose ? kWhatHelpCompose : "";
    if (!what) {
        // write_part takes one thing and has no default for it.
        if (!compose) return no(kWhatHelp, help);
        take = kTakeMelody | kTakeHarmony;
    } else if (what->kind == kJsonString) {
        take = takeOf(what->string);
        if (!take) return no(kWhatHelp, help);
    } else if (what->kind == kJsonArray && compose) {
        // One word that isn't known refuses the whole list instead of taking the rest.
        for (const JsonValue* w = what->child; w; w = w->next) {
            u8 t = w->kind == kJsonString ? takeOf(w->string) : 0;
            if (!t) return no(kWhatHelp, help);
            take |= t;
        }
    } else {
        return no(kWhatHelp, help);
    }
    if (compose && (take & kTakeRhythm))
        return no("%s",
                  "from_reference.what: \"rhythm\" needs your pitches: build the song, then write_part with "
                  "from_reference {\"what\": \"rhythm\"} and the pitches in text");
    line = (take & (kTakeMelody | kTakeRhythm)) != 0;
    return true;
}

bool Expansion::openReference() {
    Array<ReferenceEntry> list;
    list.init(doc.alloc);
    // A song without extras leaves the list empty and is refused below, before `song.extras` is
    // dereferenced.
    if (song.extras) readIndex(*song.extras, &list);
    bool none = list.count == 0;
    list.release();
    if (none) return no("from_reference: %s", "this song keeps no references");
    if (!referenceFind(*song.extras, from->str("reference", ""), &entry, reason, sizeof reason))
        return no("from_reference: %s", reason);
    // A recording nobody has read yet is heard here, as read_reference would.
    if (!referenceOpen(song, entry, &opened, reason, sizeof reason)) return no("from_reference: %s", reason);
    if (opened.listening) {
        // Progress counts in tenths of a percent: 455 shows as 45%.
        u32 percent = opened.progress / 10;
        return no(
            "from_reference: reference %s is still being listened to (%u%%): read_reference shows it once "
            "it's heard",
            entry.id, percent);
    }
    // Points at what `opened` holds, so it may be read only until release() closes it.
    ref = opened.song;
    referenceKey(*ref, &refKey);
    return true;
}

// Where it goes: the bar, and the key when the material is moved.
bool Expansion::placeTarget() {
    if (compose) {
        composeBar = from->integer("bar", 1);
        if (composeBar < 1) composeBar = 1;
        if (composeBar > 100000) composeBar = 100000;
    } else {
        songBar = targetBar(doc, args);
    }
    const char* toKey = from->str("to_key", "");
    // A to_key is enough to ask for a move, with or without transpose; with neither, the target
    // stays kind 0 and the pitches stay as they are.
    if (!from->flag("transpose", false) && !toKey[0]) return true;
    target.kind = 1;
    if (toKey[0]) {
        if (!compose::keyRefOf(toKey, &target.key))
            return no("from_reference.to_key: \"%s\" isn't a key (\"Dm\", \"Eb\", \"F# minor\")", toKey);
    } else if (compose) {
        // Without to_key the song's own key is looked for: in the call or its recipe for
        // compose_song, and in the key events at the target bar for write_part.
        if (!composeKey(args, arena, &target.key))
            return no("%s", "from_reference.transpose: say the song's key (compose_song's key, or to_key)");
    } else if (!songKeyAt(doc, songBar, &target.key)) {
        return no("%s",
                  "from_reference.transpose: the song says no key: give to_key (\"Dm\"), or set the song's key "
                  "first (the edit tool's key op)");
    }
    return true;
}

bool Expansion::chooseBars() {
    const char* barsText = from->get("bars") ? agentBarsArg(from, "bars") : nullptr;
    // Without "bars", a melody or rhythm takes 8 bars and harmony alone up to 64; melody with
    // harmony counts as a line and takes 8.
    if (!barsOf(*ref, barsText, line ? 8 : 64, &first, &last, reason, sizeof reason)) return no("%s", reason);
    shownFirst = int(shownBar(*ref, first));
    shownLast = int(shownBar(*ref, last));
    return true;
}

// A line keeps its rhythm only in the same meter.
bool Expansion::lineFitsMeter() {
    // Chords alone have no rhythm to keep, so any meter will do for them.
    if (!line) return true;
    const MeterEvent& theirs = ref->meter.meterAtBar(first);
    u32 n = 4, d = 4;
    if (compose) {
        composeMeter(args, arena, &n, &d);
    } else {
        const MeterEvent& ours = doc.meter.meterAtBar(songBar);
        n = ours.numerator;
        d = ours.denominator;
    }
    // Both numbers must agree: 6/8 against 3/4 is refused although the bars are equally long. The
    // meters compared are those at the first chosen bar and at the bar written to.
    if (theirs.numerator == n && theirs.denominator == d) return true;
    return no(
        "from_reference: the reference's bars %d-%d are in %u/%u and the song's there in %u/%u: a "
        "line's rhythm doesn't fit another meter (set the meter, or write it yourself from "
        "read_reference)",
        shownFirst, shownLast, unsigned(theirs.numerator), unsigned(theirs.denominator), n, d);
}

// The line, moved to the target.
bool Expansion::takeLine() {
    if (!line) return true;
    char part[400];
    std::snprintf(part, sizeof part, "%s", from->str("part", ""));
    bool fromBass = false;
    char why[400];
    // A missing or empty "part" is passed as null, so the track is chosen for the call instead of
    // by name.
    partTrack = referenceMelodyTrack(*ref, part[0] ? part : nullptr, &fromBass, why, sizeof why);
    if (partTrack < 0) return no("from_reference: %s", why);
    // The line is fetched without regard to the chosen bars; the steps that use `notes` pick out
    // first to last themselves.
    referenceLine(*ref, unsigned(partTrack), fromBass, &notes);
    for (RefNote& n : notes) {
        // The move can leave the MIDI range, so it is clamped while still an int: 126 up 5 is 131
        // and becomes 127, and -2 becomes 0, where a bare cast to u8 would make it 254.
        int p = moved(n.pitch, refKey, target);
        n.pitch = u8(p < 0 ? 0 : p > 127 ? 127 : p);
    }
    return true;
}

// The range it must fit: compose_song's melody instrument, or the track
// write_part writes (in the song, else in the proposal being read).
void Expansion::findRange() {
    instrument = from->str("instrument", nullptr);
    if (compose) {
        const char* name = instrument ? instrument : compose::defaultInstrumentFor(compose::roleByName("melody"));
        // An instrument name that isn't known leaves `ranged` false, and the melody then keeps its
        // octave.
        if (const compose::Instrument* row = name ? compose::instrumentByName(name) : nullptr) {
            low = row->lowest;
            high = row->highest;
            ranged = true;
        }
        return;
    }
    const JsonValue* named = args->get("track");
    track = trackNamedIn(doc, named);
    // The song is searched first; a track found only in the proposal being read is looked up in
    // that proposal's copy.
    if (!track)
        if (Proposal* reading = agentReadingProposal(song)) track = trackNamedIn(reading->clone, named);
    if (track) ranged = trackRange(*track, &low, &high);
}

// The octaves a melody moves: the call's, else as many as fit it to the range.
void Expansion::fitOctave() {
    octave = from->integer("octave", 0);
    if (octave < -kMaxOctaves) octave = -kMaxOctaves;
    if (octave > kMaxOctaves) octave = kMaxOctaves;
    // Fitting is for melodies only: a rhythm's pitches come from the call, and harmonyText is
    // given the range itself. An octave of 0 counts as not given, so it doesn't turn fitting off.
    if (!(take & kTakeMelody) || octave != 0 || !ranged) return;
    // Only the chosen bars' notes decide the octave.
    Array<RefNote> chosen;
    chosen.init(doc.alloc);
    i64 from0 = ref->meter.barStart(first), to0 = ref->meter.barStart(last + 1);
    // Keeps notes that overlap the chosen bars: one held over from the bar before counts, one that
    // ends exactly on the first bar line doesn't.
    for (const RefNote& n : notes)
        if (n.start + n.length > from0 && n.start < to0) chosen.push(n);
    fitted = octavesToFit(chosen, low, high);
    chosen.release();
}

void Expansion::melodyText(Array<char>* out, const char* const* pitches, u32 pitchCount) {
    RefText how{};
    // Octaves only, as takeLine has already moved the notes to the new key; one octave down gives
    // -12.
    how.transpose = i32(12 * (octave + fitted));
    how.fifths = target.kind == 1 ? target.key.fifths : refKey.fifths;
    // The text is written in the key the notes are now in: the target's after a move, else the
    // reference's.
    how.minor = (target.kind == 1 ? target.key.minor : refKey.minor != 0) ? 1 : 0;
    how.pitches = pitches;
    how.pitchCount = pitchCount;
    referenceMelodyText(*ref, notes, first, last, how, out);
}

bool Expansion::melodyMaterial() {
    melodyText(&material, nullptr, 0);
    return true;
}

// Up to about 1100 bytes of counts, each after a space.
void addCounts(Array<char>& out, const Array<unsigned>& counts) {
    for (unsigned c : counts) {
        // Stops while there is still room for a space and ten digits, so the counts leave space in
        // `reason` for the words after them.
        if (out.count + 24 > 1100) break;
        addf(out, " %u", c);
    }
}

// The line's rhythm with the call's text as its pitches, one a note.
bool Expansion::rhythmMaterial() {
    // The arrays are owned here and filled in rhythmFromText, so each of its early returns still
    // has them released.
    Array<unsigned> counts, perBar;
    Array<const char*> tokens;
    counts.init(doc.alloc);
    perBar.init(doc.alloc);
    tokens.init(doc.alloc);
    bool made = rhythmFromText(counts, tokens, perBar);
    tokens.release();
    perBar.release();
    counts.release();
    return made;
}

bool Expansion::rhythmFromText(Array<unsigned>& counts, Array<const char*>& tokens, Array<unsigned>& perBar) {
    u32 total = referenceOnsets(*ref, notes, first, last, &counts);
    // Without text the refusal tells how many notes each bar has, so the next call can supply the
    // right number of pitches.
    const char* text = args->str("text", nullptr);
    if (!text) {
        addf(extra,
             "text: with what \"rhythm\", text is the pitches in order, one a note: bars %d-%d have %u notes (a bar:",
             shownFirst, shownLast, total);
        addCounts(extra, counts);
        textAdd(extra, "), \"| D4 F4 A4 G4 | \u2026\"");
        // `extra` has no ending zero byte here, so its count bounds the copy.
        std::snprintf(reason, sizeof reason, "%.*s", int(extra.count), extra.items);
        return no("%s", reason);
    }
    if (!pitchTokens(text, &arena, &tokens, &perBar, reason, sizeof reason)) return no("%s", reason);
    bool barsMatch = perBar.count == 0 || perBar.count == counts.count;
    for (u32 i = 0; barsMatch && perBar.count && i < perBar.count; ++i) barsMatch = perBar[i] == counts[i];
    if (!barsMatch || tokens.count < total) {
        addf(extra, "text: bars %d-%d of the reference have %u notes (a bar:", shownFirst, shownLast, total);
        addCounts(extra, counts);
        addf(extra, "); the text gave %u", tokens.count);
        if (perBar.count) {
            textAdd(extra, " (a bar:");
            addCounts(extra, perBar);
            textAdd(extra, ")");
        }
        textAdd(extra, ": one pitch (or a chord in parentheses, or r) a note");
        std::snprintf(reason, sizeof reason, "%.*s", int(extra.count), extra.items);
        return no("%s", reason);
    }
    // Can't wrap, as fewer tokens than notes were refused above: 9 tokens for 7 notes leave 2,
    // which the note mentions.
    unused = tokens.count - total;
    melodyText(&material, tokens.items, tokens.count);
    return true;
}

// The reference's chords as block chords, in the track's range or a middle one.
bool Expansion::harmonyMaterial() {
    // MIDI 36 to 84 is four octaves around middle C, for a track without a range and for one that
    // wasn't found.
    if (!ranged) low = 36, high = 84;
    Array<char> boxes;
    boxes.init(doc.alloc);
    referenceHarmony(*ref, refKey, first, last, &boxes);
    harmonyText(*ref, boxes, first, last, refKey, target, low, high, &material);
    boxes.release();
    return true;
}

bool Expansion::writePartMaterial() {
    // write_part's `take` holds a single bit, so one row is made and the loop ends.
    for (const Material& m : kMaterials) {
        if (!(take & m.take)) continue;
        takenWhat = m.what;
        if (!(this->*m.make)()) return false;
        break;
    }
    // The zero byte is needed before writePartArgs reads the material as a C string.
    textCStr(material);
    return true;
}

// write_part's own arguments with the material as its text.
void Expansion::writePartArgs(Array<char>* newArgs, Array<char>* note) {
    bool firstMember = true;
    textAdd(*newArgs, "{");
    // The track, bar and section go through unchanged, so the material lands at the bar targetBar
    // worked out for the meter and key.
    copyMembers(args, kSkipWritePart, 3, newArgs, &firstMember);
    comma(*newArgs, &firstMember);
    textAdd(*newArgs, "\"text\":");
    jsonQuote(*newArgs, material.items);
    const JsonValue* fill = args->get("fill");
    textAdd(*newArgs, ",\"fill\":");
    // Written out even when the call has no fill: only a JSON true gives true, while a missing
    // value or a string gives false.
    textAdd(*newArgs, fill && fill->kind == kJsonBoolean && fill->boolean ? "true" : "false");
    textAdd(*newArgs, "}");
    if (unused) addf(*note, "the text's last %u pitches weren't needed; ", unused);
    addf(*note, "%s of reference %s \"%s\"", takenWhat, entry.id, entry.name);
    if (partTrack >= 0) addf(*note, " t%u \"%s\"", trackLabel(*ref, u32(partTrack)), ref->tracks[u32(partTrack)].name);
    addf(*note, ", bars %d-%d", shownFirst, shownLast);
}

// The reference's chords as a song chart, a box a bar; moved material names
// them as degrees of the song's key.
void Expansion::chart() {
    Array<char> boxes;
    boxes.init(doc.alloc);
    referenceHarmony(*ref, refKey, first, last, &boxes);
    textAdd(material, "|");
    u64 at = 0;
    // Walks the boxes by their ending zero bytes: "Dm G" and "C" start at 0 and 5, and the next
    // position, 7, is the array's count, which ends the walk. The text made from them is "| Dm G |
    // C |"; an empty box still gives its bar line, so later bars keep their place.
    for (unsigned bar = first; bar <= last && at < boxes.count; ++bar) {
        const char* box = boxes.items + at;
        at += std::strlen(box) + 1;
        const char* s = box;
        while (*s) {
            while (*s == ' ') ++s;
            if (!*s) break;
            u32 n = 0;
            while (s[n] && s[n] != ' ') ++n;
            char chord[64];
            std::snprintf(chord, sizeof chord, "%.*s", int(n), s);
            s += n;
            char word[64];
            // "-" and "." are not chord names, so they are kept as they stand while the chords
            // become degrees.
            if (target.kind == 1 && std::strcmp(chord, "-") != 0 && std::strcmp(chord, ".") != 0)
                referenceDegree(chord, refKey, word, sizeof word);
            else
                std::snprintf(word, sizeof word, "%s", chord);
            addf(material, " %s", word);
        }
        textAdd(material, " |");
    }
    boxes.release();
    textCStr(material);
}

// compose_song's own arguments with the chords as its chart and the melody as
// one more part.
void Expansion::composeSongArgs(Array<char>* newArgs, Array<char>* note) {
    bool firstMember = true;
    textAdd(*newArgs, "{");
    copyMembers(args, kSkipComposeSong, 4, newArgs, &firstMember);
    addf(*note, "from reference %s \"%s\", bars %d-%d:", entry.id, entry.name, shownFirst, shownLast);
    // The chart uses `material`, so the melody is built in an array of its own in melodyPart.
    if (take & kTakeHarmony) {
        chart();
        comma(*newArgs, &firstMember);
        textAdd(*newArgs, "\"song_chart\":");
        jsonQuote(*newArgs, material.items);
        // Left out at bar 1, so the call then carries no chart_bar at all.
        if (composeBar > 1) addf(*newArgs, ",\"chart_bar\":%d", int(composeBar));
        addf(*note, " its chords from bar %d%s;", int(composeBar),
             target.kind == 1 ? " as degrees of the song's key" : "");
    }
    if (take & kTakeMelody) melodyPart(newArgs, &firstMember, note);
    textAdd(*newArgs, "}");
}

// Adds more_parts with a single melody part, whose one written passage starts at composeBar. The
// passage, the list of passages, the part and the list of parts are closed together at the end, so
// nothing can be added to them afterwards.
void Expansion::melodyPart(Array<char>* newArgs, bool* firstMember, Array<char>* note) {
    Array<char> melody;
    melody.init(doc.alloc);
    melodyText(&melody, nullptr, 0);
    textCStr(melody);
    const char* name = from->str("name", "Melody");
    comma(*newArgs, firstMember);
    textAdd(*newArgs, "\"more_parts\":[{\"role\":\"melody\",\"name\":");
    jsonQuote(*newArgs, name);
    // Given only when the call named an instrument; findRange has then measured against that one,
    // otherwise against the melody role's default.
    if (instrument) {
        textAdd(*newArgs, ",\"instrument\":");
        jsonQuote(*newArgs, instrument);
    }
    addf(*newArgs, ",\"written\":[{\"bar\":%d,\"fill\":false,\"text\":", int(composeBar));
    jsonQuote(*newArgs, melody.items);
    textAdd(*newArgs, "}]}]");
    melody.release();
    char label[16] = "";
    if (partTrack >= 0) std::snprintf(label, sizeof label, " t%u", trackLabel(*ref, u32(partTrack)));
    addf(*note,
         " its melody%s as a part \"%s\" from bar %d (if the recipe has its own lead, it doubles it: leave it "
         "out with parts);",
         label, name, int(composeBar));
}

// The note's end: the key it was taken in or moved to, the octaves moved to
// fit, and a word on material heard rather than read.
void Expansion::noteKey(Array<char>* note) {
    char theirs[16], ours[32];
    agentKeyName(refKey.fifths, refKey.minor != 0, theirs, sizeof theirs);
    if (target.kind == 1) {
        compose::keyRefName(target.key, ours, sizeof ours);
        addf(*note, " moved from %s to %s", theirs, ours);
    } else {
        addf(*note, " in the reference's key, %s", theirs);
    }
    // Only octaves chosen by fitOctave are told: -1 reads "1 octave down to fit the" and the
    // track's name, or "instrument" for compose_song, which has no track.
    if (fitted) {
        int count = fitted < 0 ? -fitted : fitted;
        addf(*note, ", %d octave%s %s to fit the %s", count, count == 1 ? "" : "s", fitted > 0 ? "up" : "down",
             track ? track->name : "instrument");
    }
    if (entry.kind == kReferenceAudio && line) textAdd(*note, " (heard from a recording: check it by ear)");
}

}  // namespace

// Answers true with arguments ready to use, or false with the refusal in `error`. The output
// arrays must be set up by the caller; what they held before is dropped.
bool referenceExpand(AgentSong& song, const char* tool, const char* argsText, Array<char>* newArgs, Array<char>* note,
                     char* error, unsigned errorSize) {
    newArgs->count = 0;
    note->count = 0;
    if (error && errorSize) error[0] = 0;
    if (!argsText || !*argsText) {
        textAdd(*newArgs, "{}");
        return true;
    }
    Expansion x(song, tool, error, errorSize);
    x.args = jsonParse(argsText, std::strlen(argsText), &x.arena);
    // `from` stays null when the text isn't a JSON object or has no from_reference; the text is
    // then copied as it came, so broken JSON is passed on and not refused here.
    x.from = x.args && x.args->kind == kJsonObject ? x.args->get("from_reference") : nullptr;
    bool expanded = true;
    if (x.from)
        expanded = x.expand(newArgs, note);
    else
        textAdd(*newArgs, argsText);
    // Runs on each path past the constructor, including after a refusal, where the arrays and the
    // opened reference are still held.
    x.release();
    return expanded;
}

}  // namespace vx
