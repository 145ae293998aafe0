/*
 * Writes one track's part, given as note text or a drum pattern, into a clip and places copies in
 * the sections asked for. A single Part value carries the state from stage to stage: arguments,
 * place, parsed events, moved pitches, fretting. The target is cleared and the clip added only
 * after the notes have passed the range and fretting checks. A stage that fails records an error
 * on the context and stops the part, while a single note or ornament that won't go in leaves a
 * remark and the rest is written. rangeError and clearRegion work on the context alone, without a
 * Part.
 */
#include "core/agent/compose/WritePart.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/ComposeText.h"
#include "core/agent/compose/Keys.h"
#include "core/agent/compose/Sections.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/text/DrumWords.h"
#include "core/agent/text/MusicWords.h"
#include "core/base/Sentences.h"
#include "core/base/Text.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/Fretting.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx::compose {

// Promises defaults that the code below has to keep: fill and linked count as true when left out,
// which writeClips sets through flag().
const char kWritePartDescription[] =
    "Write notes into a track: bars between |, durations w h q e s t (\".\" dotted, \"3\" triplet) holding until "
    "changed, pitches E3 F#4 Bb2 (C4 is middle C), frets 7.4 (fret 7, string 4), chords (E3 G3 B3), drums kick "
    "snare hh hh.o ride crash tom1 tom2 tom3 clap joined kick+hh, r a rest, - holds, x a dead note, % the bar "
    "before; marks after a note: pm ac gh st lr ho sl ~ b(full) v96 (the note text the edit op's write reads: its "
    "marks and numbered lines too). Fretted parts are fretted as a player would. The clip repeats to its "
    "section's end (fill) and is placed again, linked, in repeat_in: a riff costs its bars once. On drums, a "
    "pattern may replace the text: a line per piece, its bars numbered from 1 (\"1-2 hh | +.+.+.+.+.+.+.x. |\\n1-2 "
    "snare | ....o..g.g..o... |\\n1-2 kick | o.....o...o..... |\\n2 tom1 | ............oooo |\"; steps . o > g f d "
    "r z ~ + x h # b *, as the edit tool's drums op). from_reference writes a reference's melody, its rhythm with "
    "your pitches, or its harmony instead of text (read_reference first), moved to the song's key when asked.";

// The j delimiter is needed because the text itself contains )" (after "Hook", for one), which
// would end a plain raw string. Backslashes reach the JSON as written, so \" is already its
// escaped quote.
const char kWritePartSchema[] =
    R"j({"type": "object", "properties": {)j"
    R"j("track": {"anyOf": [{"type": "string"}, {"type": "integer"}], "description": "its name, or t1, t2…"}, )j"
    R"j("section": {"anyOf": [{"type": "string"}, {"type": "integer"}, {"type": "array", "items": {"type": "string"}}], "description": "where it goes: \"Verse\" (the first Verse), \"Verse#2\", a number"}, )j"
    R"j("at": {"type": "integer", "minimum": 0, "description": "bars into the section"}, )j"
    R"j("bar": {"type": "integer", "minimum": 1, "description": "instead of section: the bar it starts on"}, )j"
    R"j("text": {"type": "string"}, )j"
    R"j("pattern": {"type": "string", "description": "drums: a drum pattern instead of text (a line per piece: BARS PIECE | steps |)"}, )j"
    R"j("repeat_in": {"anyOf": [{"type": "string"}, {"type": "array", "items": {"type": "string"}}], "description": "sections it plays in again, linked: \"Verse\", [\"Verse#2\", \"Outro\"], \"all\""}, )j"
    R"j("linked": {"type": "boolean", "description": "default true; false: copies"}, )j"
    R"j("fill": {"type": "boolean", "description": "repeat it to the section's end (default true)"}, )j"
    R"j("name": {"type": "string", "description": "the clip's name (\"Riff\", \"Hook\")"}, )j"
    R"j("velocity": {"type": "integer", "minimum": 1, "maximum": 127}, )j"
    R"j("from_reference": {"type": "object", "description": "instead of text, a reference the song keeps (read_reference): {\"reference\": \"r1\", \"bars\": \"1-8\", \"what\": \"melody\" (its tune) | \"rhythm\" (its tune's rhythm with your pitches: text is then the pitches in order, \"| D4 F4 A4 (D4 F4) | …\") | \"harmony\" (its chords as block chords), \"transpose\": true (to the song's key there) or \"to_key\": \"Dm\", \"part\": the reference's track, \"octave\": -1}; written from the section or bar given, not repeated to the section's end (fill false)"}}, )j"
    R"j("required": ["track"]})j";

namespace {

// These are bits of the articulation mask: marks from the text go to setArticulation as they are,
// except the two legato bits, which writeNote holds back for legatoPass.
constexpr u32 kHammerOn = 0x1;  // "h"
constexpr u32 kPullOff = 0x2;   // "p"
constexpr u32 kAccent = 0x1000;
constexpr u32 kGhost = 0x800;
// Stands in wherever a track's maxFret is 0.
constexpr u32 kDefaultFrets = 22;
// The longest a hit without a roll is written, however long its step was.
constexpr i64 kDrumHitTicks = 240;
// Marks a part placed by bar, which has no section to stay inside or to fill.
constexpr u32 kNoHome = ~0u;

// One note written on a fretted track, for the legato pass.
struct Placed {
    Handle note;
    u8 string;
    u8 pitch;  // 0 for a dead stroke
    // Index into parsed.events. Notes sharing it sound together, so legatoPass never slurs one
    // into another.
    u32 event;
    u32 marks;  // the articulation set when it was written
};

// Everything one part needs from its arguments to its answer.
struct Part {
    Ctx& ctx;
    Document& doc;
    Editor& editor;
    JsonValue* args;
    u32 trackId = 0;
    u32 trackIndex = 0;
    // A copy made before the first edit, so its name, tuning and capo stay readable while tracks
    // change. Lanes added during writing don't show up in it, which is why laneFor asks the
    // document.
    Track track{};
    ComposeSection sections[kMaxSections];
    u32 sectionCount = 0;
    u32 home = kNoHome;
    // Meaningful only while home isn't kNoHome.
    i64 homeEnd = 0;
    u32 at = 0;
    i64 start = 0;
    u32 firstBar = 0;
    i64 barLength = 0;
    // The parsed bars times barLength: the first bar's length stands for each bar of the part.
    i64 partLength = 0;
    bool pattern = false;  // the notes come from a drum pattern
    const char* source = "text";
    const char* text = nullptr;
    ParsedText parsed;
    // One entry for each pitched note of a fretted part, in the order the events list them;
    // writeNote reads them back by position.
    Array<FretChoice> choices;
    Array<Placed> placed;
    // Bit i stands for sections[i], so the section limit has to stay within 64.
    u64 repeats = 0;
    u32 voice = 0;
    u32 instance = 0;
    u32 content = 0;
    u32 written = 0;
    u8 baseVelocity = 92;
    bool fills = false;
    Array<char> placedNames;  // the answer's "placed", already JSON

    Part(Ctx& c, JsonValue* a) : ctx(c), doc(*c.document), editor(*c.editor), args(a) {
        std::memset(sections, 0, sizeof sections);
        parsed.init(doc.alloc);
        choices.init(doc.alloc);
        placed.init(doc.alloc);
        placedNames.init(doc.alloc);
    }
    // Releases the arrays on each way out, so the early returns of writePartOn need no cleanup of
    // their own.
    ~Part() {
        parsed.destroy();
        choices.release();
        placed.release();
        placedNames.release();
    }
    bool drums() const { return track.kind == kKindDrums; }
    bool keys() const { return track.kind == kKindKeys; }
    bool fretted() const { return track.kind == kKindStrings; }
};

// A value that isn't a boolean counts as missing: "fill": "no" gives the fallback, not false.
bool flag(JsonValue* args, const char* key, bool fallback) {
    JsonValue* v = member(args, key);
    return v && v->kind == kJsonBoolean ? v->boolean : fallback;
}

void pitchText(int pitch, char out[8]) { pitchNameInKey(pitch, 0, false, out); }

// The lowest and highest pitch the neck reaches: open strings with the capo,
// and the frets above the highest.
void neckRange(const Track& track, int* lowest, int* highest) {
    // Lowest above highest makes an empty range, so no pitch can lie within it.
    if (track.rowCount == 0) {
        *lowest = 127;
        *highest = 0;
        return;
    }
    int lo = 127, hi = 0;
    for (u32 s = 0; s < track.rowCount && s < 16; ++s) {
        lo = std::min(lo, int(track.tuning[s]));
        hi = std::max(hi, int(track.tuning[s]));
    }
    // With open strings from 40 to 64, a capo at 2 and maxFret 0, the neck reaches from 42 to 64 +
    // 2 + 22 = 88.
    u32 frets = track.maxFret ? track.maxFret : kDefaultFrets;
    *lowest = lo + track.capo;
    *highest = hi + track.capo + int(frets);
}

// Builds the inside of a JSON array, such as "Verse#1", "Outro#1" with the quotes, which answer()
// writes out raw between its brackets.
void addPlaced(Part& p, const ComposeSection& s) {
    Array<char> name;
    name.init(p.doc.alloc);
    textAddf(name, "%s#%u", s.name, u32(s.occurrence));
    if (p.placedNames.count) textAdd(p.placedNames, ", ");
    jsonQuote(p.placedNames, textCStr(name));
    name.release();
}

// --- Where the part goes -------------------------------------------------------------

bool readWhatToWrite(Part& p) {
    // With both given on a drum track, the pattern is used and the text ignored.
    JsonValue* pattern = member(p.args, "pattern");
    JsonValue* text = member(p.args, "text");
    if (isString(pattern) && !p.drums()) {
        p.ctx.error("pattern: a drum pattern goes on a drum track; %s plays notes (write its text)", p.track.name);
        return false;
    }
    if (!isString(text) && !isString(pattern)) {
        p.ctx.error("text: the part, bars between | (\"| e E2 E2 G2 A2 | q B2 r h E2 |\"), or on drums a pattern");
        return false;
    }
    p.pattern = isString(pattern);
    p.source = p.pattern ? "pattern" : "text";
    p.text = p.pattern ? pattern->string : text->string;
    JsonValue* at = member(p.args, "at");
    if (at) {
        // Written as a negated >= so that NaN is refused as well.
        if (!isNumber(at) || !(at->number >= 0)) {
            p.ctx.error("at: bars into the section, 0 for its first");
            return false;
        }
        // The cap keeps the conversion to u32 in range, and a fraction is dropped: 2.9 becomes 2.
        // Whether the section has that many bars is checked in placeInSection.
        p.at = at->number < 1e6 ? u32(at->number) : 1000000u;
    }
    return true;
}

bool placeInSection(Part& p, JsonValue* selection) {
    u64 mask = 0;
    // sectionMask can fail with or without a message of its own; comparing the counts adds one
    // only when it stayed silent.
    u32 errors = p.ctx.errorCount;
    if (!sectionMask(p.ctx, p.sections, p.sectionCount, selection, &mask, "section")) {
        if (p.ctx.errorCount == errors) p.ctx.error("section: the song has %s", noFormYet());
        return false;
    }
    if (mask == 0) {
        p.ctx.error("section: the list names no section: name one (\"Verse\", \"Chorus#2\") or its number, or give "
                    "bar instead");
        return false;
    }
    // The lowest set bit becomes the home, whatever order the sections were named in. The mask was
    // tested for 0 above; without that the search would not end. Further sections selected here
    // get nothing, as copies come from repeat_in.
    u32 home = 0;
    while (!(mask >> home & 1)) ++home;
    const ComposeSection& s = p.sections[home];
    if (p.at >= s.bars) {
        p.ctx.error("at: %s has %u bars", s.name, s.bars);
        return false;
    }
    p.home = home;
    p.homeEnd = s.end;
    p.start = p.doc.meter.barStart(s.firstBar + p.at);
    return true;
}

bool placePart(Part& p) {
    // section wins when bar is given too. With bar, `at` doesn't move the start, but it still
    // shifts the copies in the repeat_in sections.
    JsonValue* section = member(p.args, "section");
    if (section) {
        if (!placeInSection(p, section)) return false;
    } else if (JsonValue* bar = member(p.args, "bar")) {
        u32 index = 0;
        // modelBarOf turns the bar number the user sees into the document's own index and fails
        // when there is no such bar. The size test before it keeps the cast to i64 in range.
        if (!isNumber(bar) || !(bar->number >= 1) || bar->number > 1e6 ||
            !modelBarOf(p.doc, i64(bar->number), &index)) {
            p.ctx.error("bar: the 1-based bar the part starts on");
            return false;
        }
        p.start = p.doc.meter.barStart(index);
    } else {
        p.ctx.error("section: where the part goes (\"Verse\": the first Verse; repeat_in the others), or bar");
        return false;
    }
    // Both branches set only the start, so the bar index and the bar length are worked out from it
    // here.
    p.firstBar = p.doc.meter.barAt(p.start);
    p.barLength = p.doc.meter.barLength(p.firstBar);
    return true;
}

// --- Reading the notes -----------------------------------------------------------------

// Hits of a drum pattern as events of one note each, in time order.
bool readPattern(Part& p) {
    Array<DrumHit> hits;
    hits.init(p.doc.alloc);
    // patternBarLength gets the address of barLength, so the parser sees the same length for each
    // bar.
    bool ok = parseDrumPattern(p.text, patternBarLength, &p.barLength, &hits, p.parsed.error, sizeof p.parsed.error);
    Array<ComposeEvent>& events = p.parsed.events;
    if (ok) {
        events.reserve(hits.count);
        u32 bars = 0;
        for (const DrumHit& h : hits) {
            ComposeEvent e{};
            // Bars count from 1 in the pattern and from 0 in events: with a barLength of 3840, a
            // hit at tick 480 of bar 2 starts at 4320.
            e.start = i64(h.bar - 1) * p.barLength + h.tick;
            e.length = h.length;
            e.bar = u32(h.bar - 1);
            e.marks = h.marks;
            e.velocity = h.velocity;
            e.hitOrnament = h.rudiment;
            e.hitRoll = h.roll;
            e.noteCount = 1;
            e.notes[0].kind = kComposeDrumHit;
            e.notes[0].element = h.element;
            e.notes[0].variant = h.technique;
            events.push(e);
            // The part is as long as the last bar with a hit. Empty bars at the end of a pattern
            // don't count.
            bars = std::max(bars, u32(h.bar));
        }
        p.parsed.bars = bars;
        // A pattern is written piece by piece, so its hits can come a whole line at a time; the
        // events are needed in order of time.
        sortComposeEvents(&events);
        if (!bars) {
            failf(p.parsed.error, sizeof p.parsed.error,
                  "no hits: each line's steps need at least one o (\"1 kick | o...o...o...o... |\")");
            ok = false;
        }
    }
    hits.release();
    return ok;
}

bool readNotes(Part& p) {
    bool ok = p.pattern ? readPattern(p) : parseComposeText(p.doc, p.trackIndex, p.firstBar, p.text, &p.parsed);
    if (!ok) {
        p.ctx.error("%s: %s", p.source, p.parsed.error);
        return false;
    }
    if (p.parsed.extras.pedalBars.count || p.parsed.extras.lyricBars.count)
        p.ctx.note("text: its pedal and lyrics lines are left out here (the edit op's pedal and lyrics ops write "
                   "them)");
    if (!p.pattern && p.parsed.extras.shortCount) {
        // The bars stay short of their meter, silent to the end: said, so a
        // beat that went missing from the text is seen and not heard later.
        Array<char> bars;
        bars.init(p.doc.alloc);
        shortBarsWords(p.parsed.extras, bars);
        p.ctx.note("text: written short, silent to the bar's end: %s of the song (write the rests, or the missing "
                   "notes)",
                   textCStr(bars));
        bars.release();
    }
    p.partLength = i64(p.parsed.bars) * p.barLength;
    return true;
}

// The range a moved line should land in: the instrument's (keys) or the
// neck's (fretted).
void lineRange(const Part& p, int* lowest, int* highest) {
    if (p.fretted()) {
        neckRange(p.track, lowest, highest);
        return;
    }
    // A program without an instrument row gives the full MIDI range, and mapLine then sees no
    // reason to shift.
    const Instrument* row = instrumentOfTrack(p.doc, p.track);
    *lowest = row ? row->lowest : 0;
    *highest = row ? row->highest : 127;
}

// While compose_song writes a recipe's part: its pitches into the song's key
// and chords, then the whole line an octave up or down when that brings it
// into the instrument.
void mapLine(Part& p) {
    if (!p.ctx.lineMap || p.drums()) return;
    int lo = 127, hi = 0;
    for (ComposeEvent& e : p.parsed.events)
        for (u32 k = 0; k < e.noteCount; ++k) {
            ComposeNote& n = e.notes[k];
            if (n.kind != kComposePitch) continue;
            int moved = mapLinePitch(*p.ctx.lineMap, p.doc, p.start + e.start, n.pitch);
            n.pitch = u8(std::clamp(moved, 0, 127));
            lo = std::min(lo, int(n.pitch));
            hi = std::max(hi, int(n.pitch));
        }
    // Still at their starting values when the events hold no pitched note.
    if (lo > hi) return;
    int lowest = 0, highest = 0;
    lineRange(p, &lowest, &highest);
    // For a range of 40 to 86, a line of 35 to 60 goes up to 47 to 72. A line of 35 to 80 stays,
    // as its top would reach 92. One octave is the most it moves; what is still outside is
    // reported by the later checks.
    int shift = lo < lowest && hi + 12 <= highest ? 12 : hi > highest && lo - 12 >= lowest ? -12 : 0;
    if (!shift) return;
    for (ComposeEvent& e : p.parsed.events)
        for (u32 k = 0; k < e.noteCount; ++k)
            if (e.notes[k].kind == kComposePitch) e.notes[k].pitch = u8(e.notes[k].pitch + shift);
}

// --- Checks before anything changes ------------------------------------------------------

bool fitsHome(Part& p) {
    // Ending exactly on the section's end is allowed. A part placed by bar may run across section
    // borders.
    if (p.home == kNoHome || p.start + p.partLength <= p.homeEnd) return true;
    const ComposeSection& s = p.sections[p.home];
    // The bars left count from where the part starts: in an 8-bar section beginning at bar index
    // 8, a part two bars in starts at 10 and has 8 + 8 - 10 = 6.
    p.ctx.error("%s: %u bars, and %s has %u from there", p.source, p.parsed.bars, s.name,
                s.firstBar + s.bars - p.firstBar);
    return false;
}

bool notesSuitTrack(Part& p) {
    for (const ComposeEvent& e : p.parsed.events)
        for (u32 k = 0; k < e.noteCount; ++k) {
            const ComposeNote& n = e.notes[k];
            u32 bar = e.bar + 1;
            if (p.drums() && n.kind != kComposeDrumHit) {
                p.ctx.error("%s: bar %u: %s is a drum track: write drum pieces (kick, snare, hh…)", p.source, bar,
                            p.track.name);
                return false;
            }
            if (!p.drums() && n.kind == kComposeDrumHit) {
                p.ctx.error("%s: bar %u: drum pieces go on a drum track; %s plays notes", p.source, bar,
                            p.track.name);
                return false;
            }
            // Strings count from 0 inside and from 1 in the message.
            if (n.kind == kComposeStringFret && (!p.fretted() || n.string >= p.track.rowCount)) {
                u32 strings = p.fretted() ? p.track.rowCount : 0;
                p.ctx.error("%s: bar %u: string %u: %s has %u strings%s", p.source, bar, u32(n.string) + 1,
                            p.track.name, strings, p.fretted() ? "" : " (write pitches)");
                return false;
            }
        }
    if (p.keys()) {
        const Instrument* row = instrumentOfTrack(p.doc, p.track);
        // rangeError says nothing when all pitches fit, so a changed error count is the only sign
        // of trouble. A drum pattern passes no text, since there is no line to rewrite an octave
        // away.
        u32 errors = p.ctx.errorCount;
        rangeError(p.ctx, p.parsed, p.track, row ? row->lowest : 21, row ? row->highest : 108, "range",
                   p.pattern ? nullptr : p.text);
        if (p.ctx.errorCount != errors) return false;
    }
    return true;
}

// The pitched notes of a fretted part onto strings and frets, as one hand
// plays them.
bool fret(Part& p) {
    if (!p.fretted()) return true;
    Array<FretInput> inputs;
    Array<u8> needs;
    inputs.init(p.doc.alloc);
    needs.init(p.doc.alloc);
    // This loop has to visit the pitched notes in the same order as writeEvents, because choices
    // are matched to notes by position alone. Notes given as string and fret are left out in both
    // places.
    for (const ComposeEvent& e : p.parsed.events)
        for (u32 k = 0; k < e.noteCount; ++k)
            if (e.notes[k].kind == kComposePitch) {
                const TextNote& t = e.notes[k].text;
                inputs.push(FretInput{e.start, e.notes[k].pitch, e.length});
                needs.push(fretNeedsOf(e.ownMarks ? t.marks : e.marks, t.hasBend != 0));
            }
    FretOptions options{};
    options.strings = p.track.rowCount;
    std::memcpy(options.openPitch, p.track.tuning, sizeof options.openPitch);
    options.capo = p.track.capo;
    options.highestFret = u8(p.track.maxFret ? p.track.maxFret : kDefaultFrets);
    p.choices.clear();
    p.choices.reserve(inputs.count);
    // The count is set by hand so that the solver can fill the reserved slots directly.
    p.choices.count = inputs.count;
    bool ok = solveFretting(options, inputs.items, inputs.count, p.choices.items, p.doc.alloc);
    // Bends, slides, vibrato and legato pairs need their own strings and
    // frets, which the solver knows nothing of.
    if (ok) settleTechniques(options, inputs.items, needs.items, inputs.count, p.choices.items);
    if (!ok) {
        int lowest = 0, highest = 0;
        neckRange(p.track, &lowest, &highest);
        // Tells the two causes apart: if each pitch is on the neck by itself, the notes can't be
        // held together; otherwise rangeError names the ones out of reach.
        bool inReach = true;
        for (const FretInput& in : inputs) inReach = inReach && in.pitch >= lowest && in.pitch <= highest;
        if (inReach)
            p.ctx.error("%s: a chord needs more strings than %s has, or a stretch no hand makes", p.source,
                        p.track.name);
        else
            rangeError(p.ctx, p.parsed, p.track, lowest, highest, "reach", p.pattern ? nullptr : p.text);
        if (!p.ctx.errorCount) p.ctx.error("%s: the notes don't fit %s's neck", p.source, p.track.name);
    }
    needs.release();
    inputs.release();
    return ok;
}

// Every section of repeat_in but the home (and any that holds the part
// itself) must have room for the part `at` bars in.
bool readRepeats(Part& p) {
    JsonValue* selection = member(p.args, "repeat_in");
    if (!selection) return true;
    // As in placeInSection, the count shows whether a failure was explained. Here a silent one is
    // no error and leaves nothing to repeat.
    u32 errors = p.ctx.errorCount;
    u64 mask = 0;
    if (!sectionMask(p.ctx, p.sections, p.sectionCount, selection, &mask, "repeat_in")) {
        // "all" in a song without sections repeats nowhere.
        if (p.ctx.errorCount != errors) return false;
        mask = 0;
    }
    // The home already holds the part; a copy there would first clear the clip just written.
    if (p.home != kNoHome) mask &= ~(u64(1) << p.home);
    bool everywhere = isString(selection) && equalsNoCase(selection->string, "all");
    i64 ownEnd = p.start + p.partLength;
    for (u32 i = 0; i < p.sectionCount; ++i) {
        if (!(mask >> i & 1)) continue;
        const ComposeSection& s = p.sections[i];
        // The ranges are half-open, so a section that begins where the part ends doesn't overlap.
        // This matters for a part placed by bar, which can lie in a section without having a home.
        if (s.start < ownEnd && s.end > p.start) {
            p.ctx.note("repeat_in: the part itself is in %s#%u, so it isn't placed there again", s.name,
                       u32(s.occurrence));
            mask &= ~(u64(1) << i);
            continue;
        }
        // `at` applies in each repeat section as it does in the home, so a 4-bar part 2 bars in
        // needs a section of at least 6 bars.
        if (p.at >= s.bars || p.doc.meter.barStart(s.firstBar + p.at) + p.partLength > s.end) {
            // "all" means every section with room; a section named outright must have it.
            if (everywhere) {
                p.ctx.note("repeat_in: %s#%u has %u bars; the part (%u bars, %u in) doesn't fit, so it isn't "
                           "placed there",
                           s.name, u32(s.occurrence), s.bars, p.parsed.bars, p.at);
                mask &= ~(u64(1) << i);
                continue;
            }
            p.ctx.error("repeat_in: %s#%u has %u bars; the part (%u bars, %u in) doesn't fit", s.name,
                        u32(s.occurrence), s.bars, p.parsed.bars, p.at);
            return false;
        }
    }
    p.repeats = mask;
    return true;
}

// --- Writing -------------------------------------------------------------------------

u8 eventVelocity(const Part& p, const ComposeEvent& e) {
    int base = p.baseVelocity;
    int v = 0;
    // A velocity on the event is taken as it is; beat position and marks don't change it.
    if (e.velocity) {
        v = int(e.velocity);
    } else {
        // Position is counted from the start of the clip. With a base of 92, a quarter beat gets
        // 92, the eighth between beats 86 and the rest 80.
        v = e.start % kTicksPerQuarter == 0 ? base : e.start % (kTicksPerQuarter / 2) == 0 ? base - 6 : base - 12;
        // Later lines win over earlier ones: an accent gives 112 from a base of 92, but with a
        // ghost mark as well the result is 46, and a dead mark sets 58.
        if (e.marks & kAccent) v = base + 20;
        if (e.marks & kGhost) v = 46;
        if (e.marks & kMarkDead) v = 58;
    }
    return u8(std::clamp(v, 1, 127));
}

// The lane of a drum element, added to the kit when it has none yet.
bool laneFor(Part& p, u8 element, u8* lane) {
    if (element == kNoDrumElement) return false;
    // The first pass looks for the lane and adds it when missing, the second finds the added one.
    // The track is fetched anew each time because adding a lane edits it. A kit with 16 lanes
    // takes no more, and the hit is then reported as not written.
    for (int pass = 0; pass < 2; ++pass) {
        const Track* t = p.doc.track(p.trackId);
        if (!t) return false;
        for (u32 l = 0; l < t->rowCount && l < 16; ++l)
            if (t->laneElements[l] == element) {
                *lane = u8(l);
                return true;
            }
        if (pass || t->rowCount >= 16 || addDrumLane(p.editor, p.trackId, element, -1) != kEditDone) return false;
    }
    return false;
}

void writeGraces(Part& p, const ComposeNote& n, Handle h, u8 velocity, u32 bar) {
    const TextNote& t = n.text;
    // Kind 3 is the one with a list of written grace notes; finishHit deals with kinds 1 and 2.
    if (t.graceKind != 3 || !t.graceCount) return;
    const Array<GraceNote>& list = p.parsed.extras.graces;
    u32 count = std::min<u32>(t.graceCount, 8);
    // The grace notes of the whole text share one list, and each note points at its stretch of it.
    // A stretch reaching past the end is ignored.
    if (u32(t.firstGrace) + count > list.count) return;
    Grace grace{};
    grace.count = u8(count);
    for (u32 i = 0; i < count; ++i) {
        grace.notes[i] = list[t.firstGrace + i];
        // A grace without a velocity takes its main note's, on drums passed through
        // drumGraceVelocity first.
        if (!grace.notes[i].velocity) grace.notes[i].velocity = u8(p.drums() ? drumGraceVelocity(velocity) : velocity);
    }
    if (setGrace(p.editor, h, &grace) != kEditDone) p.ctx.note("bar %u: graces didn't fit before their note", bar);
}

// What a drum hit carries besides itself: a flam or drag, a roll.
void finishHit(Part& p, const ComposeEvent& e, const ComposeNote& n, Handle h, u8 lane, u8 velocity, u8 roll) {
    u32 bar = e.bar + 1;
    // A flam or drag marked on the note itself replaces the one given for the whole event.
    u8 own = n.text.graceKind == 1 || n.text.graceKind == 2 ? n.text.graceKind : 0;
    u8 rudiment = own ? own : e.hitOrnament;
    if (rudiment) {
        Grace grace = drumRudiment(rudiment, lane, n.variant, velocity);
        if (grace.count && setGrace(p.editor, h, &grace) != kEditDone)
            p.ctx.note("bar %u: graces didn't fit before their note", bar);
    }
    if (roll) {
        Ornament o{};
        o.tremolo = roll;
        if (setOrnament(p.editor, h, &o) != kEditDone) p.ctx.note("bar %u: a roll didn't fit its hit", bar);
    }
}

// What a pitched note carries besides itself: technique, bend, ornaments.
void finishNote(Part& p, const ComposeNote& n, Handle h, u32 bar) {
    // Technique and bend apply to strings alone, ornaments to keys as well. When a bend or an
    // ornament is refused, the note stays and a remark names the bar.
    const TextNote& t = n.text;
    if (p.fretted()) {
        if (t.technique) setTechnique(p.editor, h, t.technique);
        if (t.hasBend && setBend(p.editor, h, &t.bend) != kEditDone)
            p.ctx.note("bar %u: a bend didn't fit its note", bar);
    }
    Ornament o;
    if (textOrnament(t, &o) && setOrnament(p.editor, h, &o) != kEditDone)
        p.ctx.note("bar %u: an ornament didn't fit its note", bar);
}

// One cursor runs through the whole part, so a dead stroke lands where the last note was written,
// even bars earlier.
struct FretCursor {
    u32 next = 0;
    u8 string = 2;  // where a dead stroke goes before any note
    u8 fret = 5;
};

void writeNote(Part& p, const ComposeEvent& e, u32 eventIndex, const ComposeNote& n, u8 eventVelocity,
               FretCursor& cursor) {
    u32 bar = e.bar + 1;
    const TextNote& t = n.text;
    // What is written on the single note goes before what its event says; the same holds for roll,
    // length and marks below.
    u8 velocity = t.velocity ? t.velocity : eventVelocity;
    u8 roll = p.drums() ? (t.rate ? t.rate : e.hitRoll) : 0;
    i64 length = t.ownLength ? i64(t.ownLength) : e.length;
    // A rolled hit keeps its full length, because the roll needs the time to sound.
    if (p.drums() && !roll) length = std::min(length, kDrumHitTicks);
    // Cuts a note at the end of the part: with partLength 3840, one of 480 starting at 3600
    // becomes 240.
    length = std::min(length, p.partLength - e.start);
    if (length < 1) length = 1;
    u32 marks = e.ownMarks ? t.marks : e.marks;
    Handle h{};
    // Starts as rejected, so a hit that finds no lane is reported by the same remark as a refused
    // note.
    EditResult result = kEditRejected;
    u8 lane = 0, string = 0, fret = 0;
    if (p.keys()) {
        result = addKeyNote(p.editor, p.content, e.start, length, n.pitch, velocity, &h);
    } else if (p.drums()) {
        if (laneFor(p, n.element, &lane))
            result = addNote(p.editor, p.content, e.start, length, lane, n.variant, velocity, &h);
    } else {
        if (n.kind == kComposePitch) {
            if (cursor.next < p.choices.count) {
                string = p.choices[cursor.next].string;
                fret = p.choices[cursor.next].fret;
            }
            // Moves on even when the note is refused below; otherwise each later pitch would take
            // the fretting of the one before it.
            ++cursor.next;
        } else if (n.kind == kComposeStringFret) {
            string = n.string;
            fret = n.fret;
        } else {
            string = cursor.string;
            fret = cursor.fret;
        }
        result = addNote(p.editor, p.content, e.start, length, string, fret, velocity, &h);
    }
    // One refused note doesn't stop the part. It is missing from the count in the answer, and the
    // remark tells its bar.
    if (result != kEditDone) {
        p.ctx.note("bar %u: a note couldn't be written (another on its string at that moment?)", bar);
        return;
    }
    // Hammer-on and pull-off depend on the next note on the string, which isn't written yet, so
    // legatoPass adds them at the end.
    u32 kept = marks & ~(kHammerOn | kPullOff);
    if (kept) setArticulation(p.editor, h, kept);
    if (p.drums()) {
        finishHit(p, e, n, h, lane, velocity, roll);
    } else {
        finishNote(p, n, h, bar);
    }
    writeGraces(p, n, h, velocity, bar);
    if (p.fretted()) {
        cursor.string = string;
        cursor.fret = fret;
        // The sounding pitch comes from string and fret, so notes given either way compare alike
        // in legatoPass.
        int pitch = n.kind == kComposeDeadStroke ? 0 : p.doc.pitchFor(p.content, string, fret);
        p.placed.push(Placed{h, string, u8(std::clamp(pitch, 0, 127)), eventIndex, kept});
    }
    ++p.written;
}

// A note marked "h" or "p" slurs into the next note on its string: a
// hammer-on toward one not lower, a pull-off toward a lower one.
void legatoPass(Part& p) {
    u32 count = p.placed.count;
    if (!count) return;
    Array<u32> nextOther;  // per placed note: the next on its string from another event
    nextOther.init(p.doc.alloc);
    nextOther.reserve(count);
    nextOther.count = count;
    // One slot for each value a u8 string can take, so no bounds check is needed.
    u32 nextOnString[256];
    for (u32& n : nextOnString) n = ~0u;
    // Going backwards, the slot of a string holds the nearest later note on it. If that one
    // belongs to the same event, its own nextOther leads past the event.
    for (u32 i = count; i-- > 0;) {
        const Placed& a = p.placed[i];
        u32 c = nextOnString[a.string];
        if (c != ~0u && p.placed[c].event == a.event) c = nextOther[c];
        nextOther[i] = c;
        nextOnString[a.string] = i;
    }
    for (u32 i = 0; i < count; ++i) {
        const Placed& a = p.placed[i];
        if (!(p.parsed.events[a.event].marks & (kHammerOn | kPullOff)) || nextOther[i] == ~0u) continue;
        const Placed& b = p.placed[nextOther[i]];
        // The pitches decide, not the letter: 64 to 67 is a hammer-on, 67 to 64 a pull-off, and an
        // equal pitch counts as a hammer-on. The marks set earlier are passed in again together
        // with the new bit.
        setArticulation(p.editor, a.note, a.marks | (b.pitch >= a.pitch ? kHammerOn : kPullOff));
    }
    nextOther.release();
}

void writeEvents(Part& p) {
    FretCursor cursor;
    for (u32 i = 0; i < p.parsed.events.count; ++i) {
        const ComposeEvent& e = p.parsed.events[i];
        if (!e.noteCount) continue;
        u8 velocity = eventVelocity(p, e);
        for (u32 k = 0; k < e.noteCount; ++k) writeNote(p, e, i, e.notes[k], velocity, cursor);
    }
    // Has to wait until all events are written, since a slur can lead into the following bar.
    if (p.fretted()) legatoPass(p);
}

// The clip in its home, then the copies in the repeat sections.
bool writeClips(Part& p) {
    Document& doc = p.doc;
    p.voice = firstVoice(doc, p.trackId);
    if (!p.voice && addVoice(p.editor, p.trackId, &p.voice) != kEditDone) {
        p.ctx.error("track: %s has no voice to write in", p.track.name);
        return false;
    }
    // True when room is left behind the part. A 2-bar part in an 8-bar section then clears all 8
    // bars and has its span stretched to them further down; one that fills its section exactly
    // needs neither.
    p.fills = flag(p.args, "fill", true) && p.home != kNoHome && p.homeEnd > p.start + p.partLength;
    i64 end = p.fills ? p.homeEnd : p.start + p.partLength;
    // Clears before adding, so the new clip finds the stretch free on its voice. Clips reaching
    // out of the stretch make it fail.
    if (!clearRegion(p.ctx, p.voice, p.start, end, "section")) return false;
    if (!readRepeats(p)) return false;
    if (addClip(p.editor, p.voice, p.start, p.partLength, &p.instance) != kEditDone) {
        p.ctx.error("%s: the clip couldn't be placed there", p.source);
        return false;
    }
    p.content = doc.instance(p.instance)->contentId;
    JsonValue* name = member(p.args, "name");
    if (isString(name) && name->string[0]) renameClip(p.editor, p.content, name->string);
    JsonValue* velocity = member(p.args, "velocity");
    // Below 128, not up to 127, so 127.5 still passes and is cut to 127. Other values fall back to
    // 104 on drums and 92 elsewhere.
    bool given = isNumber(velocity) && velocity->number >= 1 && velocity->number < 128;
    p.baseVelocity = given ? u8(velocity->number) : p.drums() ? 104 : 92;
    // Runs before the clip is duplicated, so the copies carry the notes, linked or not.
    writeEvents(p);
    if (p.fills) setClipSpan(p.editor, p.instance, p.homeEnd - p.start);
    if (p.home != kNoHome) addPlaced(p, p.sections[p.home]);
    bool linked = flag(p.args, "linked", true);
    bool fill = flag(p.args, "fill", true);
    for (u32 i = 0; i < p.sectionCount; ++i) {
        if (!(p.repeats >> i & 1)) continue;
        const ComposeSection& s = p.sections[i];
        i64 from = doc.meter.barStart(s.firstBar + p.at);
        // With fill, a copy runs to its own section's end, which can be shorter or longer than the
        // home.
        i64 to = fill ? s.end : from + p.partLength;
        if (!clearRegion(p.ctx, p.voice, from, to, "repeat_in")) return false;
        u32 copy = 0;
        // A copy that can't be made is skipped, and its section is missing from "placed".
        if (duplicateClip(p.editor, p.instance, from, linked, &copy) != kEditDone) continue;
        // The copy's span is set afresh because the first clip's was made for the home: one
        // stretched to 8 bars there gets 4 in a 4-bar section.
        setClipSpan(p.editor, copy, to - from);
        addPlaced(p, s);
    }
    return true;
}

void answer(Part& p) {
    JsonWriter& w = *p.ctx.writer;
    w.key("bars");
    w.integer(p.parsed.bars);
    w.key("notes");
    // Counts the notes that went in, so it can be lower than the number in the text.
    w.integer(p.written);
    w.key("placed");
    w.beginArray(true);
    if (p.placedNames.count) w.rawValue(p.placedNames.items, u32(p.placedNames.count));
    w.endArray();
}

}  // namespace

// Callback for parseDrumPattern; `user` must point to an i64 holding the bar length. Bars below 1
// are refused, as readPattern subtracts 1 and stores the result unsigned.
bool patternBarLength(void* user, int bar, long long* length, char* error, unsigned size) {
    if (bar < 1) {
        failf(error, size, "a part's bars are numbered from 1");
        return false;
    }
    *length = *static_cast<const i64*>(user);
    return true;
}

bool clearRegion(Ctx& ctx, u32 voiceId, i64 from, i64 to, const char* label) {
    Document& doc = *ctx.document;
    // Goes backwards so that a deletion doesn't shift clips still to be visited. The bounds test
    // after it covers a deletion that takes out more than one.
    for (u32 i = doc.instances.count; i-- > 0;) {
        if (i >= doc.instances.count) continue;
        // A copy, not a reference, because deleteClip changes the array it comes from.
        const ClipInstance inst = doc.instances[i];
        if (inst.voiceId != voiceId) continue;
        i64 end = inst.start + doc.spanOf(inst);
        // Clips that merely touch the region at either end stay.
        if (inst.start >= to || end <= from) continue;
        if (inst.start < from || end > to) {
            u32 first = shownBar(doc, doc.meter.barAt(inst.start));
            // One tick before the end, so a clip ending on a bar line names the last bar it fills
            // and not the next; an empty clip uses its start.
            u32 last = shownBar(doc, doc.meter.barAt(end > inst.start ? end - 1 : inst.start));
            ctx.error("%s: a clip on this track runs from bar %u to bar %u, across where it goes; write over all of "
                      "it%s",
                      label, first, last, composeToolBuilt("vary") ? ", or vary that section" : "");
            return false;
        }
        deleteClip(*ctx.editor, inst.id);
    }
    return true;
}

// Records one error for all pitches outside the range, or nothing when they fit. If the whole line
// fits an octave away, the message offers the rewritten text; otherwise it lists the notes, each
// with the octave that would suit it.
void rangeError(Ctx& ctx, const ParsedText& parsed, const Track& track, int lowest, int highest, const char* what,
                const char* text) {
    Allocator* alloc = ctx.document->alloc;
    Array<char> list;
    list.init(alloc);
    u32 count = 0;
    // Taken over all pitches, including those in range, since moving the line moves them too.
    int lo = 128, hi = -1;
    u32 listedBar = ~0u;
    auto within = [&](int pitch) { return pitch >= lowest && pitch <= highest; };
    for (const ComposeEvent& e : parsed.events)
        for (u32 k = 0; k < e.noteCount; ++k) {
            if (e.notes[k].kind != kComposePitch) continue;
            int pitch = e.notes[k].pitch;
            lo = std::min(lo, pitch);
            hi = std::max(hi, pitch);
            if (within(pitch)) continue;
            // Counts on after the list has stopped growing, so the number in the message stays
            // exact.
            ++count;
            // The list only has to fill the message; past that it is not read.
            if (list.count > kErrorBytes) continue;
            // The bar is named once for a run of its notes. With a lowest of 40 the list reads
            // like "bar 3: C2→C3, D2→D3; bar 5: C2→C3".
            if (e.bar != listedBar) {
                textAddf(list, "%sbar %u: ", list.count ? "; " : "", e.bar + 1);
                listedBar = e.bar;
            } else {
                textAdd(list, ", ");
            }
            int moved = pitch > highest ? pitch - 12 : pitch + 12;
            char name[8], movedName[8];
            pitchText(pitch, name);
            pitchText(moved, movedName);
            if (within(moved))
                textAddf(list, "%s\xE2\x86\x92%s", name, movedName);
            else
                textAddf(list, "%s (no octave fits)", name);
        }
    if (!count) {
        list.release();
        return;
    }
    textCStr(list);
    int octaves = 0;
    // If both ends fit after the move, so does all between them. For 40 to 86, a line of 80 to 90
    // goes down to 68 to 78. A line with one end out and no octave that holds both gets 0.
    if (within(lo - 12) && hi > highest && within(hi - 12))
        octaves = -1;
    else if (lo < lowest && within(lo + 12) && within(hi + 12))
        octaves = 1;
    Array<char> quoted;
    quoted.init(alloc);
    if (octaves && text) {
        Array<char> moved;
        moved.init(alloc);
        if (composeTextOctaves(text, octaves, &moved)) jsonQuote(quoted, moved.items);
        moved.release();
    }
    char lowName[8], highName[8];
    pitchText(lowest, lowName);
    pitchText(highest, highName);
    const char* way = octaves > 0 ? "up" : "down";
    // Under 3 characters the quoted text is missing or just its two quotes; from 1200 on it is too
    // long for the message. Both cases fall back to the list of notes.
    if (quoted.count < 3 || quoted.count >= 1200) {
        bool stuck = !octaves && count > 1;
        ctx.error("text: %u note%s out of %s's %s (%s\xE2\x80\xA6%s), each with the octave that fits: %s%s", count,
                  count == 1 ? " is" : "s are", track.name, what, lowName, highName, list.items,
                  stuck ? ". No one octave moves the whole line into it: move those notes, or give the line to an "
                          "instrument that reaches it"
                        : "");
    } else {
        textCStr(quoted);
        // Text and list together would be too long, so the list goes and the count remains: the
        // text is what the caller sends back.
        if (quoted.count + list.count > 1199)
            ctx.error("text: the whole line an octave %s fits %s's %s (%s\xE2\x80\xA6%s): send \"text\": %s. As "
                      "written, %u notes are out of it",
                      way, track.name, what, lowName, highName, quoted.items, count);
        else
            ctx.error("text: the whole line an octave %s fits %s's %s (%s\xE2\x80\xA6%s): send \"text\": %s. As "
                      "written, %u note%s out of it: %s",
                      way, track.name, what, lowName, highName, quoted.items, count,
                      count == 1 ? " is" : "s are", list.items);
    }
    quoted.release();
    list.release();
}

// A track id that isn't found returns false without an error, so the caller should have checked
// it.
bool writePartOn(Ctx& ctx, u32 trackId, JsonValue* args) {
    Document& doc = *ctx.document;
    const Track* found = doc.track(trackId);
    if (!found) return false;
    Part p(ctx, args);
    p.trackId = trackId;
    // Copied because later edits may change the track list `found` points into; the index is taken
    // from the pointer right away as well.
    p.track = *found;
    p.trackIndex = u32(found - doc.tracks.items);
    if (!p.drums() && !p.keys() && !p.fretted()) {
        ctx.error("track: %s plays no notes: write into a fretted, keys or drum track", p.track.name);
        return false;
    }
    p.sectionCount = readSections(ctx, p.sections);
    // The order is needed: parsing text uses the first bar that placing finds, and placing uses
    // the `at` read before it.
    if (!readWhatToWrite(p) || !placePart(p) || !readNotes(p)) return false;
    // Comes before the checks, so that they judge the pitches that will be written.
    mapLine(p);
    if (!fitsHome(p) || !notesSuitTrack(p) || !fret(p)) return false;
    if (!writeClips(p)) return false;
    answer(p);
    // Looks at the whole context, so an error recorded before this call makes it false too.
    return ctx.errorCount == 0;
}

bool writePart(Ctx& ctx, JsonValue* args) {
    if (member(args, "from_reference")) {
        ctx.error("from_reference is read by the Assistant's tools from the song's references (read_reference): "
                  "this call has none; write the part's notes as text (or a drum pattern)");
        return false;
    }
    const Track* track = trackRef(ctx, member(args, "track"), "track");
    if (!track) return false;
    // Passes on the id rather than the pointer, and writePartOn looks the track up again.
    return writePartOn(ctx, track->id, args);
}

}  // namespace vx::compose
