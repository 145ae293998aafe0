/*
 * Reads the set_form arguments and turns them into tempo, meter, key, section markers and clips on
 * the Chords track. setForm validates the arguments into Entry rows, then takes one of two paths:
 * fromScratch clears the markers and the Chords clips and lays the form down anew, while inPlace
 * edits a song that already has parts, or chords under markers. The in-place path matches entries
 * to the sections read at the start, plans steps in play order, runs them from the song's end
 * backwards and then compares the song with the request. FormEdit carries the shared state of that
 * path; its old positions are never refreshed, so the backward order is what keeps them usable.
 * Both paths write their answer through ctx.writer and finish with loopAfterForm, once the form's
 * last bar is settled.
 */
#include "core/agent/compose/Form.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Keys.h"
#include "core/agent/compose/Loop.h"
#include "core/agent/compose/Sections.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/ops/Arrange.h"
#include "core/agent/ops/WriteOps.h"
#include "core/agent/text/AgentText.h"
#include "core/base/TextScan.h"
#include "core/edit/BarOps.h"
#include "core/edit/ChordChart.h"
#include "core/edit/ClipOps.h"
#include "core/io/Json.h"
#include "core/l10n/L10n.h"
#include "core/model/Document.h"
#include "core/model/Markers.h"
#include "core/smart/SmartOps.h"

namespace vx::compose {

// Only tools this program offers are named in these texts: the song check
// that reads the loop's seam joins them with its tool.
const char* const kSetFormDescription =
    "Set a song's form: tempo, meter, key, and its sections in play order, each with a length and an energy (1 bare "
    "… 5 everything) the Smart parts play at. Sections become markers (coloured by energy) and the Chords track's "
    "clips; a section repeated with the same length shares its chords (linked). On a song with parts it edits the "
    "form in place, as a proposal: send the whole form as you want it (read_song lists it): a section renamed, made "
    "longer or shorter (bars added or taken out at its end), its energy changed (its Smart parts play harder or "
    "softer), a section taken out, or a new one put in (a linked copy of one of its name and length, else empty "
    "bars). Each keeps its parts; \"was\": \"Verse#2\" says which old section an entry is when its name changes. "
    "The order stays (move_section and swap_sections move them); the key and meter stay (the transpose and meter "
    "ops). loop: true makes the song play round (game music, practice loops): its last bar's chord turned to lead "
    "back into bar 1's (the written parts there revoiced onto it; kept when it already leads back), the Smart "
    "band's intros and endings off, notes ringing past the end ended there, the loop set to the song.";

// Adjacent literals join into one JSON text, so the comma that separates two properties sits at
// the end of a piece. Pieces whose text contains a closing bracket followed by a quote need the j
// delimiter, because a plain raw string would end there. The limits stated here (tempo 30 to 300,
// bars 1 to 64, energy 1 to 5) are checked again by hand in validate, so a change to one must be
// made in both.
const char* const kSetFormSchema =
    R"({"type": "object", "properties": {)"
    R"("tempo": {"type": "number", "minimum": 30, "maximum": 300, "description": "beats a minute"}, )"
    R"j("meter": {"type": "string", "description": "\"4/4\", \"3/4\", \"6/8\", \"7/8\"…; default 4/4"}, )j"
    R"j("key": {"type": "string", "description": "\"E\", \"Em\", \"F# minor\", \"Bb\""}, )j"
    R"("sections": {"type": "array", "items": {"type": "object", "properties": {)"
    R"("name": {"type": "string", "description": "Intro, Verse, Pre-Chorus, Chorus, Bridge, Solo, Breakdown, Drop, Outro…"}, )"
    R"("bars": {"type": "integer", "minimum": 1, "maximum": 64}, )"
    R"("energy": {"type": "integer", "minimum": 1, "maximum": 5}, )"
    R"j("cue": {"type": "string", "description": "a word to the players as it comes (the Stage shows it)"}, )j"
    R"j("was": {"type": "string", "description": "a song with parts: the section this one was (\"Verse#2\"), when renamed"}}, )j"
    R"("required": ["name", "bars"]}}, )"
    R"j("loop": {"type": "boolean", "description": "true: the song loops seamlessly (a turnaround into bar 1, the loop set)"}, )j"
    R"j("turnaround": {"type": "string", "description": "with loop: the last bar's chord, a name or a degree (\"V7\", \"bVII\", \"bII\"); default the dominant of bar 1's chord"}}, )j"
    R"("required": ["sections"]})";

namespace {

L10nSlot gChordsName = l10nSlot("Chords");

// One requested section after validation. The pointers lead into the parsed arguments and own
// nothing, so the arguments must outlive the entries.
struct Entry {
    const char* name;
    u32 bars;
    u32 energy;  // 0: none given
    const char* cue;
    const JsonValue* was;
};

bool wholeNumber(const JsonValue* v, f64 low, f64 high) {
    return isNumber(v) && v->number >= low && v->number <= high && std::floor(v->number) == v->number;
}

// Decides between the two ways of setting a form. A clip on the Chords track doesn't count as a
// part, since a form made from scratch puts clips there itself. Clips whose voice can't be found
// are passed over.
bool songHasParts(const Document& doc) {
    if (doc.smartParts.count) return true;
    u32 chords = chordsTrackId(doc);
    for (const ClipInstance& inst : doc.instances) {
        const Voice* v = doc.voice(inst.voiceId);
        if (v && v->trackId != chords) return true;
    }
    return false;
}

// True when a clip on the Chords track holds a chord symbol: a chart written
// over the form is edited with it, never cleared by a form made again.
bool songHasChords(const Document& doc) {
    u32 chords = chordsTrackId(doc);
    if (!chords) return false;
    for (const ClipInstance& inst : doc.instances) {
        const Voice* v = doc.voice(inst.voiceId);
        const DocContent* c = v && v->trackId == chords ? doc.content(inst.contentId) : nullptr;
        if (c && c->chords.count) return true;
    }
    return false;
}

// Finds a marker on exactly this tick and gives its index, or -1. The index holds only until the
// marker table changes, so callers turn it into an id before they edit.
i32 markerAt(const Document& doc, i64 tick) {
    for (u32 i = 0; i < doc.markers.count; ++i)
        if (doc.markers[i].tick == tick) return i32(i);
    return -1;
}

// Validates the arguments, filling `entries`; false after recording errors.
bool validate(Ctx& ctx, JsonValue* args, Entry* entries, u32* count) {
    JsonValue* tempo = member(args, "tempo");
    if (tempo && !(isNumber(tempo) && tempo->number >= 30 && tempo->number <= 300))
        ctx.error("tempo: a number of beats a minute, 30…300");
    u32 num = 0, den = 0;
    if (!parseMeter(member(args, "meter"), &num, &den)) ctx.error("meter: \"4/4\", \"3/4\", \"6/8\", \"7/8\"…");
    JsonValue* key = member(args, "key");
    i32 fifths = 0;
    bool minor = false;
    if (key && !(isString(key) && parseKey(key->string, &fifths, &minor)))
        ctx.error("key: a key's name, \"E\", \"Em\", \"F# minor\", \"Bb\"");
    JsonValue* list = member(args, "sections");
    // "form" is taken as a second name for the list.
    if (!list) list = member(args, "form");
    if (!list || list->kind != kJsonArray || list->count == 0) {
        ctx.error("sections: a list of {\"name\", \"bars\", \"energy\"} in play order");
        return false;
    }
    // Must stay ahead of the loop: the caller's array has room for kFormSections entries and the
    // loop writes one for each list item without checking again.
    if (list->count > kFormSections) {
        ctx.error("sections: %u, at most %u", list->count, kFormSections);
        return false;
    }
    u32 n = 0;
    u64 total = 0;
    for (JsonValue* e = list->child; e; e = e->next, ++n) {
        JsonValue* name = member(e, "name");
        Entry& entry = entries[n];
        // A usable blank is stored first, so a bad field leaves an empty name or 0 bars behind and
        // the loop can go on to gather the errors of the remaining sections in the same call.
        entry = Entry{"", 0, 0, nullptr, nullptr};
        if (!isString(name) || !name->string[0] || std::strlen(name->string) > 40) {
            ctx.error("sections[%u].name: a name, up to 40 bytes (\"Verse\")", n);
        } else if (std::strchr(name->string, '#')) {
            ctx.error("sections[%u].name: \"#\" is how tools say which one (\"Chorus#2\"); name it without", n);
        } else {
            entry.name = name->string;
        }
        JsonValue* bars = member(e, "bars");
        if (!wholeNumber(bars, 1, 64))
            ctx.error("sections[%u].bars: a whole number of bars, 1…64", n);
        else
            entry.bars = u32(bars->number);
        total += entry.bars;
        JsonValue* energy = member(e, "energy");
        // Unlike bars, a fraction is accepted here and cut by the cast below: 3.7 becomes energy
        // 3. Leaving energy out keeps the 0 that later means "none given".
        if (energy && !(isNumber(energy) && energy->number >= 1 && energy->number <= 5))
            ctx.error("sections[%u].energy: 1 (bare) … 5 (everything)", n);
        else if (energy)
            entry.energy = u32(energy->number);
        JsonValue* cue = member(e, "cue");
        entry.cue = isString(cue) ? cue->string : nullptr;
        entry.was = member(e, "was");
    }
    if (total > kFormBars) ctx.error("sections: %llu bars in all, at most %u", (unsigned long long)total, kFormBars);
    *count = n;
    return ctx.errorCount == 0;
}

// A missing or empty cue changes nothing, so a kept section holds on to the cue it has when the
// new form doesn't mention one.
void setCue(Editor& editor, u32 markerId, const char* cue) {
    if (cue && cue[0]) setMarkerCue(editor, markerId, cue);
}

// Lays the form down in an order that matters: the meter before any tick is worked out, old
// markers and Chords clips gone before new ones are added, and the loop last. setForm sends a song
// here when it has no parts, and either no chords or no markers, so what is cleared is at most an
// old form or a chart without sections.
bool fromScratch(Ctx& ctx, JsonValue* args, const Entry* entries, u32 count) {
    Document& doc = *ctx.document;
    Editor& editor = *ctx.editor;
    JsonValue* tempo = member(args, "tempo");
    if (tempo && tempo->number > 0) setTempo(editor, 0, tempo->number);
    u32 num = 4, den = 4;
    parseMeter(member(args, "meter"), &num, &den);
    const MeterEvent& m = doc.meter.meterAtBar(0);
    // Set before the barStart calls below, which turn bar numbers into ticks through this map: bar
    // 8 lies at a different tick in 3/4 than in 4/4. An unchanged meter makes no edit.
    if (m.numerator != num || m.denominator != den) setMeter(editor, 0, num, den);
    if (JsonValue* key = member(args, "key")) {
        i32 fifths = 0;
        bool minor = false;
        parseKey(key->string, &fifths, &minor);
        setKeySignature(editor, 0, fifths, minor);
    }
    while (doc.markers.count) deleteMarker(editor, doc.markers[doc.markers.count - 1].id);
    u32 track = chordsTrackId(doc);
    if (!track && addChordsTrack(editor, gChordsName.get(), &track) != kEditDone) {
        ctx.error("the Chords track couldn't be made");
        return false;
    }
    // Walks backwards so that a deletion doesn't shift the clips still to be visited. The bounds
    // test below covers a deletion that shortens the table by more than one.
    for (u32 i = doc.instances.count; i-- > 0;) {
        if (i >= doc.instances.count) continue;
        const Voice* v = doc.voice(doc.instances[i].voiceId);
        if (v && v->trackId == track) deleteClip(editor, doc.instances[i].id);
    }
    u32 voice = firstVoice(doc, track);
    // Clip ids by entry, 0 while an entry has none; later entries look here for a clip to link to.
    u32 clips[kFormSections] = {};
    JsonWriter& w = *ctx.writer;
    w.key("sections");
    w.beginArray(false);
    u32 bar = 0;
    for (u32 i = 0; i < count; ++i) {
        const Entry& e = entries[i];
        i64 start = doc.meter.barStart(bar);
        i64 end = doc.meter.barStart(bar + e.bars);
        u32 energy = e.energy ? e.energy : energyByName(e.name);
        u32 markerId = 0;
        addMarker(editor, start, e.name, kEnergyColor[energy - 1], &markerId);
        if (markerId) setCue(editor, markerId, e.cue);
        // Looks for an earlier entry with the same name and length and makes a linked copy of its
        // clip. With Verse 8, Chorus 8, Verse 8 the third entry links to the first; with a third
        // entry of Verse 4 the lengths differ and it gets a clip of its own. A failed copy falls
        // through to the next candidate and finally to a new clip.
        for (u32 j = 0; j < i && !clips[i]; ++j) {
            if (!clips[j] || std::strcmp(entries[j].name, e.name) != 0 || entries[j].bars != e.bars) continue;
            u32 id = 0;
            if (duplicateClip(editor, clips[j], start, true, &id) == kEditDone) clips[i] = id;
        }
        if (!clips[i] && voice && addClip(editor, voice, start, end - start, &clips[i]) == kEditDone) {
            if (const ClipInstance* inst = doc.instance(clips[i])) renameClip(editor, inst->contentId, e.name);
        }
        w.beginObject(true);
        w.key("name");
        w.string(e.name);
        w.key("bar");
        w.integer(bar + 1);
        w.key("bars");
        w.integer(e.bars);
        w.key("energy");
        w.integer(energy);
        w.endObject();
        bar += e.bars;
    }
    w.endArray();
    w.key("bars");
    w.integer(bar);
    w.key("seconds");
    // By now `bar` is the sum of the lengths, so this is the time at the end of the last section.
    w.number(doc.playingTempo().secondsAt(f64(doc.meter.barStart(bar))));
    loopAfterForm(ctx, args);
    return true;
}

// --- In place ---------------------------------------------------------------------------

enum StepKind : u8 { kTakeOut, kPutIn, kKeep };
// One item of the plan. `old` and `entry` are indexes into FormEdit::old and FormEdit::entries; a
// take-out step has no entry and leaves that field 0.
struct Step {
    u8 kind;
    i32 old;     // the old section (take out, keep); the previous matched one (put in), -1 none
    u32 entry;   // the entry (put in, keep)
    u32 newBar;  // where it starts once every step has run (take out: where it was)
};

constexpr u32 kChangeBytes = 240;
constexpr u32 kMaxChanges = 384;

// Rows of change texts in the order the steps ran, which is the reverse of play order. inPlace
// allocates the rows and frees them.
struct Changes {
    char (*texts)[kChangeBytes];
    u32 count;
};

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments against the format string.
void changeText(char out[kChangeBytes], const char* format, ...) __attribute__((format(printf, 2, 3)));
void changeText(char out[kChangeBytes], const char* format, ...) {
    char text[512];
    va_list a;
    va_start(a, format);
    std::vsnprintf(text, sizeof text, format, a);
    va_end(a);
    // The text is formatted in a larger buffer first, so that a long one is shortened by cutCopy
    // and not by vsnprintf's own limit.
    cutCopy(out, text, kChangeBytes - 1);
}

int clampEnergy(int e) { return e < 1 ? 1 : e > 5 ? 5 : e; }

// Gives every Smart part that plays in the section its new intensity; true
// when any part changed.
bool reEnergise(Ctx& ctx, i64 start, i64 end, int from, int to) {
    Document& doc = *ctx.document;
    Editor& editor = *ctx.editor;
    // Ids are gathered before anything is edited, because the edits below change the table being
    // walked. At most 64 parts are taken.
    u32 ids[64];
    u32 n = 0;
    for (const SmartPart& p : doc.smartParts) {
        if (n == 64) break;
        bool whole = p.flags & 1;
        // Section and part are half-open spans: a part that ends on the very tick where the
        // section starts doesn't play in it.
        if (whole || (p.start < end && p.end > start)) ids[n++] = p.id;
    }
    bool any = false;
    for (u32 i = 0; i < n; ++i) {
        const SmartPart* found = nullptr;
        for (const SmartPart& p : doc.smartParts)
            if (p.id == ids[i]) found = &p;
        if (!found) continue;
        SmartPart part = *found;
        // An intensity of 0 takes the section's new energy as it is. Any other moves by the
        // difference, which keeps the parts' balance, and is held to 1 to 5: with energy going
        // from 2 to 4, a part at 3 goes to 5 and one at 4 would reach 6 and stays at 5.
        u8 intensity = u8(part.intensity == 0 ? clampEnergy(to) : clampEnergy(part.intensity + (to - from)));
        // A part with flag 1 set isn't bound to a span, so its own row can't change without
        // changing the other sections. A clip for just this section is added on its track, and the
        // part's settings are copied into that row with the flag cleared.
        if (part.flags & 1) {
            u32 id = 0;
            if (addSmartClip(editor, part.track, start, end, part.style, &id) != kEditDone || !id) continue;
            SmartPart row = part;
            row.id = id;
            row.start = start;
            row.end = end;
            row.flags = u8(part.flags & ~1);
            row.intensity = intensity;
            if (setSmartPart(editor, row) == kEditDone) any = true;
            continue;
        }
        // The part reaches past the section, so its row is cut at the section's edges to keep the
        // new intensity away from the neighbours. Cutting changes the rows, so the one that now
        // spans exactly start to end is looked up afresh and its intensity worked out again.
        if (part.start < start || part.end > end) {
            if (!agentCutSmartClips(editor, part.track, start, end)) continue;
            found = nullptr;
            for (const SmartPart& p : doc.smartParts)
                if (p.track == part.track && !(p.flags & 1) && p.start == start && p.end == end) found = &p;
            if (!found) continue;
            part = *found;
            intensity = u8(part.intensity == 0 ? clampEnergy(to) : clampEnergy(part.intensity + (to - from)));
        }
        if (part.intensity == intensity) continue;
        part.intensity = intensity;
        if (setSmartPart(editor, part) == kEditDone) any = true;
    }
    return any;
}

// The key of a song with parts stays: a different one is an error; a song
// without a signature gets it.
void keepOrSetKey(Ctx& ctx, JsonValue* args) {
    Document& doc = *ctx.document;
    JsonValue* key = member(args, "key");
    if (!key) return;
    i32 fifths = 0;
    bool minor = false;
    parseKey(key->string, &fifths, &minor);
    // Only a signature on bar 0 counts as the song's key here. Asking for the same key again
    // passes without an edit or a note.
    const KeyEvent* has = doc.keys.count && doc.keys[0].bar == 0 ? &doc.keys[0] : nullptr;
    if (has && (has->fifths != fifths || (has->minor != 0) != minor)) {
        char name[32];
        keyName(has->fifths, has->minor != 0, name, sizeof name);
        ctx.error("key: the song's key signature is %s and it has parts: another key moves them, the edit tool's "
                  "transpose op (and the key op sets the signature alone)",
                  name);
    } else if (!has) {
        if (setKeySignature(*ctx.editor, 0, fifths, minor) != kEditDone)
            ctx.error("key: the signature couldn't be set");
        else
            ctx.note("key: the song had no key signature; it is now %s (the notes didn't move)", key->string);
    }
}

// The meter of a song with parts stays: a different one is an error.
void keepMeter(Ctx& ctx, JsonValue* args) {
    JsonValue* meter = member(args, "meter");
    if (!meter) return;
    u32 num = 0, den = 0;
    parseMeter(meter, &num, &den);
    // Compared as written, not by length: 3/4 against 6/8 is a different meter although their bars
    // are equally long.
    const MeterEvent& m = ctx.document->meter.meterAtBar(0);
    if (m.numerator != num || m.denominator != den)
        ctx.error("meter: the song has parts in %u/%u: the edit tool's meter op changes it from a bar", m.numerator,
                  m.denominator);
}

// Room for the longest plan: each entry makes one step, put in or keep, and each old section at
// most one take-out, so planSteps can append without a bounds check.
constexpr u32 kMaxSteps = kFormSections * 2 + kMaxSections;

// The form edited in place: the old sections, which old section each entry
// is (-1 a new one), and the plan in play order.
struct FormEdit {
    Ctx& ctx;
    Document& doc;
    Editor& editor;
    const Entry* entries;
    u32 count;
    // The sections as they were before the first step. The steps take their bars and ticks from
    // here while the song changes under them.
    ComposeSection old[kMaxSections] = {};
    u32 n = 0;
    // Index into `old` for each entry, or -1. Once all passes have run, the indexes that aren't -1
    // rise from entry to entry; planSteps depends on that.
    i32 match[kFormSections] = {};
    bool claimed[kMaxSections] = {};  // named by an entry's "was"
    bool taken[kMaxSections] = {};    // matched to an entry
    Step steps[kMaxSteps] = {};
    u32 stepCount = 0;
};

// Pass 1a: the entries with "was" take the section they name.
bool matchByWas(FormEdit& f) {
    // Runs over the whole list before any matching by name, so that a section named by a later
    // entry's "was" is already claimed when an earlier entry looks for its name.
    Ctx& ctx = f.ctx;
    for (u32 i = 0; i < f.count; ++i) {
        f.match[i] = -1;
        if (!f.entries[i].was) continue;
        u64 mask = 0;
        if (!sectionMask(ctx, f.old, f.n, f.entries[i].was, &mask, "was")) {
            if (!ctx.errorCount) ctx.error("was: the song has no sections");
            return false;
        }
        // Takes the lowest section in the mask: if a reference matches sections 0 and 2, the entry
        // becomes section 0.
        for (u32 j = 0; j < f.n; ++j)
            if (mask >> j & 1) {
                f.match[i] = i32(j);
                f.claimed[j] = true;
                break;
            }
        if (f.match[i] < 0) {
            ctx.error("sections[%u].was: the section this one was (\"Verse#2\")", i);
            return false;
        }
    }
    return true;
}

// Pass 1b: the others take the next unclaimed old section of their name, in
// order; a "was" that goes back before one already placed is an error.
bool matchByName(FormEdit& f) {
    // The first old section still open to a match. It only moves forward, which keeps the matches
    // in order. With old Verse, Chorus, Verse and entries Verse, Verse, the first takes 0 and sets
    // the bound to 1; the second passes the Chorus and takes 2, and the Chorus is later taken out.
    u32 bound = 0;
    for (u32 i = 0; i < f.count; ++i) {
        if (f.entries[i].was) {
            u32 j = u32(f.match[i]);
            // This also stops two entries that name the same old section: the first one has moved
            // the bound past it.
            if (j < bound) {
                f.ctx.error("sections[%u].was: %s#%u comes before a section already placed: set_form keeps the order; "
                            "move_section moves one",
                            i, f.old[j].name, f.old[j].occurrence);
                return false;
            }
            f.taken[j] = true;
            bound = j + 1;
            continue;
        }
        for (u32 j = bound; j < f.n; ++j) {
            if (f.claimed[j] || f.taken[j] || !equalsNoCase(f.old[j].name, f.entries[i].name)) continue;
            f.match[i] = i32(j);
            f.taken[j] = true;
            bound = j + 1;
            break;
        }
    }
    return true;
}

// Pass 2: an entry with a name no old section has takes the next free old
// section in its gap (a rename).
void matchRenames(FormEdit& f) {
    // The last old section matched so far. Together with the next matched one it encloses the gap
    // a rename may draw from, so a rename can't break the order of the matches.
    i32 prevOld = -1;
    for (u32 i = 0; i < f.count; ++i) {
        if (f.match[i] >= 0) {
            prevOld = f.match[i];
            continue;
        }
        // A name the old song already has means one more section of that name, not a rename. With
        // old Intro, Verse, Chorus and entries Intro, Strophe, Chorus, the gap between 0 and 2
        // holds the Verse, so Strophe becomes the Verse renamed.
        bool known = false;
        for (u32 j = 0; j < f.n && !known; ++j) known = equalsNoCase(f.old[j].name, f.entries[i].name);
        if (known) continue;
        i32 nextOld = i32(f.n);
        for (u32 k = i + 1; k < f.count; ++k)
            if (f.match[k] >= 0) {
                nextOld = f.match[k];
                break;
            }
        for (i32 j = prevOld + 1; j < nextOld; ++j) {
            if (f.taken[j] || f.claimed[j]) continue;
            f.match[i] = j;
            f.taken[j] = true;
            prevOld = j;
            break;
        }
    }
}

// The plan in play order: old sections no entry is are taken out, matched
// ones kept, the rest put in after the previous matched one. Each step
// knows the bar it lands on in the new form: the steps run from the song's
// end back, and their texts give the bars the song has after the call.
void planSteps(FormEdit& f) {
    // Worked through for old Verse 4, Bridge 4, Chorus 8 from bar 0 and entries Verse 4, Verse 4,
    // Chorus 8: keep the Verse at 0, put in a Verse after it at 4, take out the Bridge at 8, keep
    // the Chorus at 8. `bar` advances by the entries' lengths and not by the old ones.
    i32 prevOld = -1;
    // Bars before the first section belong to no section and stay, so the new form starts where
    // the old one did.
    u32 bar = f.old[0].firstBar;
    for (u32 i = 0; i < f.count; ++i) {
        if (f.match[i] >= 0) {
            for (i32 j = prevOld + 1; j < f.match[i]; ++j) f.steps[f.stepCount++] = Step{kTakeOut, j, 0, bar};
            f.steps[f.stepCount++] = Step{kKeep, f.match[i], i, bar};
            prevOld = f.match[i];
        } else {
            f.steps[f.stepCount++] = Step{kPutIn, prevOld, i, bar};
        }
        bar += f.entries[i].bars;
    }
    for (i32 j = prevOld + 1; j < i32(f.n); ++j) f.steps[f.stepCount++] = Step{kTakeOut, j, 0, bar};
}

// The change texts of one step.
struct StepTexts {
    // Four rows are enough without a check in next(): a kept section makes at most three texts
    // (its length, its name, its energy), the other steps one.
    char text[4][kChangeBytes];
    u32 made = 0;
    char* next() { return text[made++]; }
};

bool takeOutSection(FormEdit& f, const Step& step, StepTexts& texts) {
    const ComposeSection& o = f.old[step.old];
    if (deleteBars(f.editor, o.firstBar, o.bars) != kEditDone) {
        f.ctx.error("%s#%u couldn't be taken out (a recording is pinned to the song there or later)", o.name,
                    o.occurrence);
        return false;
    }
    // newBar is the first bar after the gap in the finished form, so the bar before it is the one
    // to name. On the form's first bar there is none.
    if (step.newBar > f.old[0].firstBar)
        changeText(texts.next(), "%s#%u (%u bars) taken out after bar %u", o.name, o.occurrence, o.bars,
                   shownBar(f.doc, step.newBar - 1));
    else
        changeText(texts.next(), "%s#%u (%u bars) taken out at the start", o.name, o.occurrence, o.bars);
    return true;
}

// The song ends with its last clip, so bars put in past it aren't the
// song's until something covers them: an empty Chords clip named after the
// section does, as the form made from scratch gives every section one.
bool reachBar(FormEdit& f, u32 firstNew, u32 endBar, const char* name) {
    Document& doc = f.doc;
    i64 end = doc.meter.barStart(endBar);
    i64 have = doc.contentEnd();
    if (have >= end) return true;
    i64 from = doc.meter.barStart(firstNew);
    // Starts at whichever is later, the new bars or the end of the content, so that the clip
    // covers just the stretch nothing reaches yet.
    if (have > from) from = have;
    u32 track = chordsTrackId(doc);
    if (!track && addChordsTrack(f.editor, gChordsName.get(), &track) != kEditDone) return false;
    u32 voice = firstVoice(doc, track);
    u32 id = 0;
    if (!voice || addClip(f.editor, voice, from, end - from, &id) != kEditDone) return false;
    if (const ClipInstance* inst = doc.instance(id)) renameClip(f.editor, inst->contentId, name);
    return true;
}

// A new section's marker at `position`, coloured by its energy, with its cue.
void markNewSection(FormEdit& f, const Entry& e, u32 position, u32 energy) {
    Editor& editor = f.editor;
    i64 at = f.doc.meter.barStart(position);
    i32 m = markerAt(f.doc, at);
    u32 markerId = 0;
    if (m >= 0) {
        // A marker already on this tick is reused, which avoids two markers at one place. The
        // energy must be at least 1 here, because it indexes the colours from 0; putInSection
        // settles it beforehand.
        markerId = f.doc.markers[u32(m)].id;
        renameMarker(editor, markerId, e.name);
        setMarkerColor(editor, markerId, kEnergyColor[energy - 1]);
    } else {
        addMarker(editor, at, e.name, kEnergyColor[energy - 1], &markerId);
    }
    if (markerId) setCue(editor, markerId, e.cue);
}

// Bars put in after the previous kept section: a linked copy of an old
// section of the same name and length, else empty.
bool putInSection(FormEdit& f, const Step& step, StepTexts& texts) {
    const ComposeSection* old = f.old;
    const Entry& e = f.entries[step.entry];
    // Old bar numbers still hold at this point, because the previous kept section comes earlier in
    // the plan and hasn't run yet. Several sections put in after the same one all use this
    // position: the later one goes in first and is pushed right by the earlier one, which leaves
    // them in play order.
    u32 position = step.old >= 0 ? old[step.old].firstBar + old[step.old].bars : old[0].firstBar;
    if (insertBars(f.editor, position, e.bars) != kEditDone) {
        f.ctx.error("bars can't be inserted for %s (a recording is pinned to the song there or later)", e.name);
        return false;
    }
    i32 like = -1;
    for (u32 j = 0; j < f.n && like < 0; ++j)
        if (equalsNoCase(old[j].name, e.name) && old[j].bars == e.bars) like = i32(j);
    // Settled in three tries: the energy asked for, else that of the old section it resembles,
    // else the usual one for its name.
    u32 energy = e.energy;
    const char* suffix = ", empty: chords and parts to write there";
    if (like >= 0) {
        u32 source = old[like].firstBar;
        if (source >= position) source += e.bars;
        AgentCopyCounts counts{};
        char message[256] = {};
        // A copy that fails isn't an error: the bars are already in, so the section stays empty
        // and a note says why.
        if (agentCopyBars(f.editor, source, source + e.bars - 1, position, true, &counts, message, sizeof message))
            suffix = ", a linked copy of the one before (make_unique to vary it)";
        else
            f.ctx.note("%s: a new section, empty (%s)", e.name, message);
        if (!energy) energy = old[like].energy;
    }
    if (!energy) energy = energyByName(e.name);
    if (!reachBar(f, position, position + e.bars, e.name)) {
        f.ctx.error("%s: the song couldn't be made to reach its new bars", e.name);
        return false;
    }
    markNewSection(f, e, position, energy);
    char where[80];
    if (step.old >= 0)
        std::snprintf(where, sizeof where, "after %s#%u", old[step.old].name, old[step.old].occurrence);
    else
        std::snprintf(where, sizeof where, "at the start");
    changeText(texts.next(), "%s (%u bars) put in %s%s", e.name, e.bars, where, suffix);
    return true;
}

// Bars added at a kept section's end; its Smart parts that ended with it
// play on to the new end.
bool growSection(FormEdit& f, const Step& step, const ComposeSection& o, const Entry& e, StepTexts& texts) {
    Document& doc = f.doc;
    // The caller makes sure that e.bars is the larger, so the unsigned difference can't wrap.
    u32 extra = e.bars - o.bars;
    // Taken before the insert, since this tick is how the Smart parts that ended with the section
    // are recognised afterwards.
    i64 oldEnd = doc.meter.barStart(o.firstBar + o.bars);
    if (insertBars(f.editor, o.firstBar + o.bars, extra) != kEditDone) {
        f.ctx.error("%s#%u can't grow (a recording is pinned to the song there or later)", o.name, o.occurrence);
        return false;
    }
    if (!reachBar(f, o.firstBar + o.bars, o.firstBar + e.bars, e.name)) {
        f.ctx.error("%s#%u: the song couldn't be made to reach its new bars", o.name, o.occurrence);
        return false;
    }
    i64 newEnd = doc.meter.barStart(o.firstBar + e.bars);
    // Ids first, then one lookup per id, because setSmartPart changes the table. Parts that began
    // before the section are left as they are, and those with flag 1 set have no end to move.
    u32 ids[64];
    u32 k = 0;
    for (const SmartPart& p : doc.smartParts)
        if (k < 64 && !(p.flags & 1) && p.end == oldEnd && p.start >= o.start) ids[k++] = p.id;
    bool playOn = false;
    for (u32 q = 0; q < k; ++q)
        for (const SmartPart& p : doc.smartParts) {
            if (p.id != ids[q]) continue;
            SmartPart row = p;
            row.end = newEnd;
            if (setSmartPart(f.editor, row) == kEditDone) playOn = true;
            break;
        }
    changeText(texts.next(), "%s#%u: %u → %u bars (bars %u-%u added at its end: write there%s)", o.name,
               o.occurrence, o.bars, e.bars, shownBar(doc, step.newBar + o.bars),
               shownBar(doc, step.newBar + e.bars - 1), playOn ? "; its Smart parts play on" : "");
    return true;
}

// A kept section's last bars taken out.
bool shrinkSection(FormEdit& f, const ComposeSection& o, const Entry& e, StepTexts& texts) {
    // Takes the bars from the section's new end on: a section at bar 16 going from 8 to 6 bars
    // loses bars 22 and 23, and its start stays put.
    if (deleteBars(f.editor, o.firstBar + e.bars, o.bars - e.bars) != kEditDone) {
        f.ctx.error("%s#%u can't shrink (a recording is pinned to the song there or later)", o.name, o.occurrence);
        return false;
    }
    changeText(texts.next(), "%s#%u: %u → %u bars (its last %u taken out)", o.name, o.occurrence, o.bars, e.bars,
               o.bars - e.bars);
    return true;
}

// A kept section's marker renamed and cued; a new energy recolours it and
// moves its Smart parts' intensity.
void renameAndReEnergise(FormEdit& f, const ComposeSection& o, const Entry& e, StepTexts& texts) {
    Document& doc = f.doc;
    Editor& editor = f.editor;
    i32 m = markerAt(doc, o.start);
    u32 markerId = m >= 0 ? doc.markers[u32(m)].id : 0;
    // Compared with case although sections are matched without it, so "verse" sent as "Verse"
    // keeps its section and still has its marker respelt.
    if (markerId && std::strcmp(doc.markers[u32(m)].name, e.name) != 0) {
        renameMarker(editor, markerId, e.name);
        changeText(texts.next(), "%s#%u renamed %s", o.name, o.occurrence, e.name);
    }
    if (markerId) setCue(editor, markerId, e.cue);
    // An energy of 0 means none was given and leaves the section's own. A section without a marker
    // can't be recoloured, but its Smart parts still follow.
    if (e.energy && e.energy != o.energy) {
        if (markerId) setMarkerColor(editor, markerId, kEnergyColor[e.energy - 1]);
        // The end is taken from the new length, as the section has already grown or shrunk by now.
        i64 end = doc.meter.barStart(o.firstBar + e.bars);
        bool played = reEnergise(f.ctx, o.start, end, o.energy, int(e.energy));
        changeText(texts.next(), "%s: energy %u → %d%s", e.name, o.energy, int(e.energy),
                   !played                ? ""
                   : e.energy > o.energy ? ", its Smart parts play harder"
                                         : ", its Smart parts play softer");
    }
}

// The length goes first, since renameAndReEnergise works on the section's new span. Equal lengths
// skip both branches.
bool keepSection(FormEdit& f, const Step& step, StepTexts& texts) {
    const ComposeSection& o = f.old[step.old];
    const Entry& e = f.entries[step.entry];
    if (e.bars > o.bars && !growSection(f, step, o, e, texts)) return false;
    if (e.bars < o.bars && !shrinkSection(f, o, e, texts)) return false;
    renameAndReEnergise(f, o, e, texts);
    return true;
}

// Each step's change texts, kept by step so they come out in play order.
struct StepChanges {
    Changes changes;
    // For each step, the first row of its texts and how many there are. If the last of three steps
    // runs first and makes two texts, it gets first 0 and count 2, and the step before it starts
    // at row 2.
    u32 first[kMaxSteps + 1];
    u32 count[kMaxSteps];
};

// The steps run from the song's end back, so that the bars of the ones not
// yet run stay where the plan found them. False (with the error) when one
// fails.
bool runSteps(FormEdit& f, StepChanges& out) {
    Changes& changes = out.changes;
    for (u32 s = f.stepCount; s-- > 0;) {
        const Step& step = f.steps[s];
        StepTexts texts;
        bool done = step.kind == kTakeOut ? takeOutSection(f, step, texts)
                    : step.kind == kPutIn ? putInSection(f, step, texts)
                                          : keepSection(f, step, texts);
        // Stops at the first failure. The steps that ran before it are still in the document;
        // nothing here takes them back.
        if (!done) return false;
        out.first[s] = changes.count;
        // When the rows are full, further texts are dropped but the steps go on. The count below
        // is taken from what was stored, so writeChanges reads no row that wasn't filled.
        for (u32 k = 0; k < texts.made && changes.count < kMaxChanges; ++k)
            std::memcpy(changes.texts[changes.count++], texts.text[k], kChangeBytes);
        out.count[s] = changes.count - out.first[s];
    }
    return true;
}

void writeChanges(FormEdit& f, const StepChanges& out, u32* total) {
    JsonWriter& w = *f.ctx.writer;
    w.key("changes");
    w.beginArray(false);
    *total = 0;
    // Goes through the steps from first to last, which turns the order they ran in back into play
    // order.
    for (u32 s = 0; s < f.stepCount; ++s)
        for (u32 k = 0; k < out.count[s]; ++k, ++*total) w.string(out.changes.texts[out.first[s] + k]);
    w.endArray();
}

// The tempo set; a note when nothing at all changed.
void setTempoOrNoteNothing(FormEdit& f, JsonValue* args, u32 total) {
    Document& doc = f.doc;
    JsonValue* tempo = member(args, "tempo");
    bool tempoSet = false;
    if (tempo && tempo->number > 0 && doc.tempo.bpmAt(0) != tempo->number) {
        setTempo(f.editor, 0, tempo->number);
        tempoSet = true;
    }
    JsonValue* loop = member(args, "loop");
    // A loop asked for counts as something to do even though it hasn't run yet: loopAfterForm
    // follows later in inPlace.
    bool looping = loop && loop->kind == kJsonBoolean && loop->boolean;
    if (!tempo && !tempoSet && total == 0 && !looping) f.ctx.note("the form is as it was: nothing changed");
}

// The song's sections after the steps are the entries, name and length, or
// the call refuses: its changes never say what the song doesn't show.
bool formAsAsked(FormEdit& f) {
    ComposeSection now[kMaxSections];
    // Read afresh from the document, because `old` still describes the song before the steps.
    u32 m = composeSections(f.doc, now, kMaxSections);
    for (u32 i = 0; i < f.count; ++i) {
        const Entry& e = f.entries[i];
        if (i >= m) {
            f.ctx.error("%s couldn't be put in: the song's sections end before it", e.name);
            return false;
        }
        if (!equalsNoCase(now[i].name, e.name) || now[i].bars != e.bars) {
            f.ctx.error("%s couldn't be given %u bars: the song would have %s with %u there", e.name, e.bars,
                        now[i].name, now[i].bars);
            return false;
        }
    }
    // With more markers than the array holds, the number read may have been cut at kMaxSections,
    // so the totals are compared only when the markers fit.
    if (f.doc.markers.count <= kMaxSections && m != f.count) {
        f.ctx.error("the song would have %u sections where %u were asked", m, f.count);
        return false;
    }
    return true;
}

void writeSectionsNow(FormEdit& f) {
    Document& doc = f.doc;
    JsonWriter& w = *f.ctx.writer;
    ComposeSection now[kMaxSections];
    u32 m = composeSections(doc, now, kMaxSections);
    w.key("sections");
    w.beginArray(false);
    for (u32 i = 0; i < m; ++i) {
        w.beginObject(true);
        w.key("name");
        w.string(now[i].name);
        w.key("bar");
        w.integer(shownBar(doc, now[i].firstBar));
        w.key("bars");
        w.integer(now[i].bars);
        w.key("energy");
        w.integer(now[i].energy);
        w.endObject();
    }
    w.endArray();
}

// Entries matched to the old sections, then the plan of steps that turns
// the old form into the new one.
bool matchAndPlan(FormEdit& f) {
    // The order of the passes is fixed: "was" claims sections before names are matched, renames
    // need the finished matches to know their gaps, and the plan needs them all. An empty list
    // must stop here, because planSteps reads old[0].
    f.n = readSections(f.ctx, f.old);
    if (!f.n) {
        f.ctx.error("the song has parts and no sections: the edit tool's marker op names them where they begin");
        return false;
    }
    if (!matchByWas(f) || !matchByName(f)) return false;
    matchRenames(f);
    planSteps(f);
    return true;
}

bool inPlace(Ctx& ctx, JsonValue* args, const Entry* entries, u32 count) {
    // Key and meter are both checked before the error count is read, so one call can report both
    // refusals, and no section is touched after either.
    keepOrSetKey(ctx, args);
    keepMeter(ctx, args);
    if (ctx.errorCount) return false;
    Document& doc = *ctx.document;
    FormEdit f{ctx, doc, *ctx.editor, entries, count};
    if (!matchAndPlan(f)) return false;
    Allocator* alloc = doc.alloc;
    StepChanges out{};
    // The table takes 240 × 384 = 92160 bytes, so it comes from the document's allocator instead
    // of the stack. It is freed below with the same size whether or not the steps succeed.
    out.changes = {static_cast<char(*)[kChangeBytes]>(alloc->alloc(alloc->ctx, kChangeBytes * kMaxChanges, 1)), 0};
    if (!out.changes.texts) {
        ctx.error("out of memory");
        return false;
    }
    // The comparison runs only when no step has failed, and nothing is written to the answer
    // unless both succeed.
    bool done = runSteps(f, out) && formAsAsked(f);
    if (done) {
        u32 total = 0;
        writeChanges(f, out, &total);
        setTempoOrNoteNothing(f, args, total);
        writeSectionsNow(f);
        loopAfterForm(ctx, args);
    }
    alloc->free(alloc->ctx, out.changes.texts, kChangeBytes * kMaxChanges);
    return done;
}

}  // namespace

// The first track of the Chords kind, or 0 when the song has none; callers test for 0 as "no
// track".
u32 chordsTrackId(const Document& doc) {
    for (const Track& t : doc.tracks)
        if (t.kind == kKindChords) return t.id;
    return 0;
}

// No value at all means 4/4. The outputs are written only on success, so a caller's defaults
// survive a refusal. "12/8" gives 12 and 8; in "12345/4" the reading stops after four digits,
// finds a 5 where the slash should be and fails.
bool parseMeter(const JsonValue* value, u32* numerator, u32* denominator) {
    if (!value) {
        *numerator = 4;
        *denominator = 4;
        return true;
    }
    if (!isString(value)) return false;
    const char* p = value->string;
    u32 num = 0, den = 0, digits = 0;
    for (; isDigit(*p) && digits < 4; ++p, ++digits) num = num * 10 + u32(*p - '0');
    if (!digits || *p != '/') return false;
    ++p;
    digits = 0;
    for (; isDigit(*p) && digits < 4; ++p, ++digits) den = den * 10 + u32(*p - '0');
    if (!digits || !MeterMap::isValid(num, den)) return false;
    *numerator = num;
    *denominator = den;
    return true;
}

// The shared last step of both paths. It does nothing while ctx.loopDeferred is set, and false is
// the same as leaving loop out: a loop already in the song stays. Without a turnaround,
// makeLoopable gets null.
void loopAfterForm(Ctx& ctx, JsonValue* args) {
    if (!args || args->kind != kJsonObject || ctx.loopDeferred) return;
    JsonValue* loop = member(args, "loop");
    if (!loop) return;
    if (loop->kind != kJsonBoolean) {
        ctx.error("loop: true (the song plays round: a turnaround into bar 1, the loop set)");
        return;
    }
    if (!loop->boolean) return;
    JsonValue* turnaround = member(args, "turnaround");
    if (turnaround && !isString(turnaround)) {
        ctx.error("turnaround: the loop's last chord, a name or a degree (\"V7\", \"bVII\")");
        return;
    }
    makeLoopable(ctx, turnaround ? turnaround->string : nullptr);
}

// Nothing is edited until all the arguments have passed. Parts always lead to the in-place edit;
// chords do so only when there are markers to match entries against.
bool setForm(Ctx& ctx, JsonValue* args) {
    Entry entries[kFormSections];
    u32 count = 0;
    if (!validate(ctx, args, entries, &count)) return false;
    const Document& doc = *ctx.document;
    if (songHasParts(doc) || (songHasChords(doc) && doc.markers.count)) return inPlace(ctx, args, entries, count);
    // Asked before fromScratch, which deletes the very clips this looks at; afterwards the answer
    // would no longer tell what was cleared.
    bool hadChords = songHasChords(doc);
    if (!fromScratch(ctx, args, entries, count)) return false;
    if (hadChords) ctx.note("the song had chords and no sections: they were cleared; set_chords writes them again");
    return true;
}

}  // namespace vx::compose
