/*
 * Reads, changes and writes out Smart parts for three tool calls: readSmart, setSmart and
 * writeOutSmart. The two that edit turn section, bars or neither into Spans with spansOf and work
 * span by span. A setting travels from the JSON args through readSmartAsk into a SmartAsk, whose
 * apply puts just the asked fields on a SmartPart. In setSmart a SetCall carries the track, the
 * ask and the change count through the helpers, which write lines into the "changed" array while
 * it is open; a SetReport gathers what has to wait until it closes.
 */
#include "core/agent/compose/SmartTools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Sections.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/ops/WriteOps.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/text/Devices.h"
#include "core/agent/text/MusicWords.h"
#include "core/edit/Editor.h"
#include "core/edit/PatchOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/model/Processors.h"
#include "core/smart/SmartOps.h"
#include "core/smart/SmartPart.h"

namespace vx::compose {

// Characters beyond ASCII are spelled here as UTF-8 bytes. A hex escape takes in every hex digit
// that follows it, so the space between an escape and a digit has to stay.
const char kReadSmartDescription[] =
    "The Smart parts as they're set, by section: each one's track, section and bars, style, intensity (1 soft "
    "\xE2\x80\xA6 5 everything; auto: from the section's name), complexity (1 \xE2\x80\xA6 5: from 4 the snare's "
    "ghost notes and extra kicks), feel (straight, natural, loose), fills (none, sections, every 8 or 4 bars), "
    "intro and ending; a player's register, density (1 sparse \xE2\x80\xA6 5 busy; auto: its intensity's) and a "
    "chant's drone. Read it before and after set_smart or vary.";

const char kReadSmartSchema[] =
    R"j({"type": "object", "properties": {"track": {"type": "string", "description": "t1, t2… or its name; default every track"}}})j";

const char kSetSmartDescription[] =
    "Set a Smart part's recipe where it plays: in a section (\"Chorus\" every chorus, \"Chorus#2\" the second, a "
    "list), in bars (\"13-20\"), or the whole track. Any of style, intensity (1-5 or \"auto\"), complexity (1-5), "
    "feel, fills, intro, ending, new_take (another take of the same recipe), swing (the track's: 50 straight "
    "\xE2\x80\xA6 66 a triplet's \xE2\x80\xA6 75, on eighths or sixteenths: swing_on); a player's (Fingerpicking, "
    "Travis Picking, String Section, Chant, Ambient, Drone) register and density (sparse in a verse, fuller in a "
    "chorus: density by section), a chant's drone. A part reaching past the section is split there; with a style, "
    "a section with no Smart part gets one. The answer says each change (\"Drums, Chorus#1 (bars 13-20): "
    "complexity 3 \xE2\x86\x92 5\") and what now plays there (notes a bar, ghost notes, accents, before "
    "\xE2\x86\x92 after): describe only that. For style or feel, not more notes (complexity barely changes them; "
    "a player's density does).";

// The raw strings need the j delimiter because the text itself holds a closing parenthesis
// followed by a quote, which would end a plain raw string. The pieces join into one JSON object,
// so the commas between properties sit at the ends of the pieces.
const char kSetSmartSchema[] =
    R"j({"type": "object", "properties": {)j"
    R"j("track": {"type": "string", "description": "t1, t2… or its name"}, )j"
    R"j("section": {"anyOf": [{"type": "string"}, {"type": "integer"}, {"type": "array", "items": {"anyOf": [{"type": "string"}, {"type": "integer"}]}}], "description": "\"Chorus\", \"Chorus#2\", a number, a list, or \"all\""}, )j"
    R"j("bars": {"type": "string", "description": "instead of section: \"13-20\""}, )j"
    R"j("style": {"type": "string"}, )j"
    R"j("intensity": {"anyOf": [{"type": "integer"}, {"type": "string"}], "description": "1 … 5, or \"auto\" (each section's, by its name)"}, )j"
    R"j("complexity": {"type": "integer", "minimum": 1, "maximum": 5}, )j"
    R"j("feel": {"type": "string", "enum": ["straight", "natural", "loose"]}, )j"
    R"j("fills": {"type": "string", "enum": ["none", "sections", "8", "4"]}, )j"
    R"j("intro": {"type": "boolean"}, )j"
    R"j("ending": {"type": "boolean"}, )j"
    R"j("new_take": {"type": "boolean"}, )j"
    R"j("register": {"anyOf": [{"type": "string"}, {"type": "array", "items": {"type": "string"}}], "description": "a player's: \"low\", \"mid\", \"high\", \"auto\", or a range \"C3-G5\""}, )j"
    R"j("density": {"anyOf": [{"type": "integer"}, {"type": "string"}], "description": "a player's: 1 (sparse: held) … 5 (busy), or \"auto\" (the intensity's)"}, )j"
    R"j("drone": {"type": "boolean", "description": "Chant: the tonic held under the voices"}, )j"
    R"j("swing": {"type": "number", "minimum": 50, "maximum": 75, "description": "the track's swing, every note it plays: 50 straight, 54 a hint, 58 light, 62 medium, 66 a triplet's, 75 dotted"}, )j"
    R"j("swing_on": {"type": "string", "enum": ["eighths", "sixteenths"], "description": "what swings (default eighths; trap and phonk hats: sixteenths)"}}, )j"
    R"j("required": ["track"]})j";

const char kWriteOutSmartDescription[] =
    "Write a Smart part's notes out where it plays (a section, bars, or the whole track), as the track's own "
    "notes: the Smart part stops there and what it played stays, to refine by hand (read_bars with ids, then "
    "edit: ghost notes, accents, flams, drags, rolls, a fill). One undo step.";

const char kWriteOutSmartSchema[] =
    R"j({"type": "object", "properties": {)j"
    R"j("track": {"type": "string", "description": "t1, t2… or its name"}, )j"
    R"j("section": {"anyOf": [{"type": "string"}, {"type": "integer"}, {"type": "array", "items": {"anyOf": [{"type": "string"}, {"type": "integer"}]}}], "description": "\"Chorus\", \"Chorus#2\", a number, a list, or \"all\""}, )j"
    R"j("bars": {"type": "string", "description": "instead of section: \"13-20\""}}, )j"
    R"j("required": ["track"]})j";

namespace {

constexpr u32 kMaxParts = 64;

// The start of the bar after the song's last, reaching past any Smart clip
// part that runs longer than the song's clips and sections (a song the band
// alone plays has no clip to count).
i64 songEnd(const Document& doc) {
    // Bar indices start at 0, so the bar count is itself the index of the first bar after the
    // song.
    i64 end = doc.meter.barStart(songBarCount(doc));
    for (const SmartPart& p : doc.smartParts)
        if (!(p.flags & kSmartWholeSong) && p.end > end) end = p.end;
    return end;
}

// Styles 26 to 31 take a register and density in place of fills; writeEntry and writeWas choose
// their keys by this, and writeSetSmartEnd its advice.
bool playerStyle(u8 style) { return style >= 26 && style <= 31; }

// A number in [lo, hi], truncated; -1 for anything else.
i32 wholeIn(const JsonValue* v, double lo, double hi) {
    if (!isNumber(v) || !std::isfinite(v->number)) return -1;
    // Truncated before the range test: with 1 to 5, 5.9 passes as 5 and 0.9 fails as 0. The
    // failure value -1 also means "not asked" in a SmartAsk, so the caller has to record an error
    // for it.
    double t = std::trunc(v->number);
    return t >= lo && t <= hi ? i32(t) : -1;
}

i32 wordIndex(const char* text, const char* const* words, u32 count) {
    for (u32 i = 0; i < count; ++i)
        if (text && std::strcmp(text, words[i]) == 0) return i32(i);
    return -1;
}

// The index found by wordIndex goes into SmartPart::feel as it is, so the order of the words is
// part of the stored value.
const char* const kFeels[3] = {"straight", "natural", "loose"};

// Gives the forms the set_smart schema lists for register, so what is read can be passed back: a
// lower-cased name, or for value 4 the part's own range as two pitch names, such as "C3-G5".
void writeRegister(JsonWriter& w, const SmartPart& p) {
    char text[24];
    if (p.pitchRegister == 4) {
        char low[8], high[8];
        pitchName(p.lowest, low);
        pitchName(p.highest, high);
        std::snprintf(text, sizeof text, "%s-%s", low, high);
    } else {
        cutCopy(text, smartRegisterName(p.pitchRegister), 15);
        for (char* c = text; *c; ++c)
            if (*c >= 'A' && *c <= 'Z') *c = char(*c + 32);
    }
    w.string(text);
}

}  // namespace

// --- Shared helpers ---------------------------------------------------------------------

int trackIndexOf(Ctx& ctx, const JsonValue* value) {
    const Document& doc = *ctx.document;
    char text[128];
    cutCopy(text, isString(value) ? value->string : "", 100);
    u32 index = isString(value) ? trackByLabel(doc, value->string) : kNoTrack;
    if (index != kNoTrack && index < doc.tracks.count) return int(index);
    char list[420];
    u32 length = 0;
    list[0] = 0;
    for (u32 i = 0; i < doc.tracks.count && length < 340; ++i) {
        const Track& t = doc.tracks[i];
        if (t.kind == kKindChords) continue;
        int n = std::snprintf(list + length, sizeof list - length, "%st%u \"%s\"", length ? ", " : "",
                              trackLabel(doc, i), t.name);
        // snprintf returns the length it wanted, so n at or past the room left means a cut entry;
        // ending the list where that entry began drops the half-written name.
        if (n < 0 || u32(n) >= sizeof list - length) {
            list[length] = 0;
            break;
        }
        length += u32(n);
    }
    ctx.error("track: no track \"%s\" (the song has %s)", text, length ? list : "none");
    return -1;
}

// first and last bound what plays in the window, gaps included. With ranges over bars 0-4 and 8-12
// and a window of 2-10, the clipped pieces are 2-4 and 8-10, so the result is 2 to 10. When
// nothing plays they stay crossed, first at `to` and last at `from`, and the answer is false. The
// chords have to be filled by smartChords beforehand.
bool playsIn(const Document& doc, const SmartPart& part, const Array<SongChord>& chords, i64 from, i64 to,
             i64* first, i64* last) {
    *first = to;
    *last = from;
    if (!(part.flags & kSmartWholeSong) && (part.end <= from || part.start >= to)) return false;
    SmartRange ranges[kSmartRangeCapacity];
    u32 n = smartRanges(doc, part, chords, ranges, kSmartRangeCapacity);
    for (u32 i = 0; i < n; ++i) {
        i64 a = std::max(ranges[i].start, from), b = std::min(ranges[i].end, to);
        if (a >= b) continue;
        *first = std::min(*first, a);
        *last = std::max(*last, b);
    }
    return *first < *last;
}

// `out` must hold 32 bytes. `to` is exclusive, so its bar is read at to - 1: a stretch from bar
// index 4 up to the start of 8 covers 4 to 7. An empty stretch names the bar of `from`.
void barsText(const Document& doc, i64 from, i64 to, char* out) {
    u32 a = doc.meter.barAt(from);
    u32 b = doc.meter.barAt(to > from ? to - 1 : from);
    if (a == b)
        std::snprintf(out, 32, "bar %u", shownBar(doc, a));
    else
        std::snprintf(out, 32, "bars %u-%u", shownBar(doc, a), shownBar(doc, b));
}

// Gives one span for each selected section, one for bars, or one for the whole song. wholeTrack is
// true only when neither was given, so "all" still yields separate section spans: setSmart then
// places copies in them, where a call without a selection sets the whole-track part itself.
bool spansOf(Ctx& ctx, JsonValue* args, Span* spans, unsigned* count, bool* wholeTrack) {
    Document& doc = *ctx.document;
    *count = 0;
    *wholeTrack = false;
    JsonValue* section = member(args, "section");
    if (!section) section = member(args, "sections");
    JsonValue* bars = member(args, "bars");
    if (section && bars) {
        ctx.error("section or bars, not both");
        return false;
    }
    if (section) {
        ComposeSection sections[kMaxSections];
        u32 n = readSections(ctx, sections);
        u64 mask = 0;
        // sectionMask can fail without an error, for "all" on a song with no sections; comparing
        // the counts finds that case, so the call still says why.
        u32 errors = ctx.errorCount;
        if (!sectionMask(ctx, sections, n, section, &mask, "section")) {
            if (ctx.errorCount == errors) ctx.error("section: the song has %s", noFormYet());
            return false;
        }
        for (u32 i = 0; i < n && *count < kMaxSpans; ++i) {
            if (!(mask >> i & 1)) continue;
            Span& s = spans[(*count)++];
            s.start = sections[i].start;
            s.end = sections[i].end;
            std::snprintf(s.label, sizeof s.label, "%.48s#%u", sections[i].name, u32(sections[i].occurrence));
        }
        return true;
    }
    if (bars) {
        u32 first = 0, last = 0;
        if (!isString(bars) || !parseBarRange(doc, bars->string, &first, &last)) {
            ctx.error("bars: a range as the app shows them (\"13-20\", \"13\")");
            return false;
        }
        // An open range ends at the song's last bar but never before its own first, so one that
        // begins beyond the song still covers a bar.
        if (last == kToSongEnd) last = std::max(first, songBarCount(doc) - 1);
        Span& s = spans[(*count)++];
        s.start = doc.meter.barStart(first);
        s.end = doc.meter.barStart(last + 1);
        // record and reportSpan test for the leading "bars " and then leave the label out, as they
        // print the bars themselves.
        std::snprintf(s.label, sizeof s.label, "bars %u-%u", shownBar(doc, first), shownBar(doc, last));
        return true;
    }
    Span& s = spans[(*count)++];
    s.start = 0;
    s.end = songEnd(doc);
    std::snprintf(s.label, sizeof s.label, "the song");
    *wholeTrack = true;
    return true;
}

// 0 is a real setting (auto intensity, no fills, a false intro), so "not asked" is -1 and the
// tests are >= 0. Swing isn't part of a SmartAsk, which is why setSmart handles a swing-only call
// apart.
bool SmartAsk::any() const {
    return style >= 0 || intensity >= 0 || complexity >= 0 || feel >= 0 || fills >= 0 || intro >= 0 ||
           ending >= 0 || newTake || ask.any();
}

void SmartAsk::apply(SmartPart& part) const {
    if (style >= 0) part.style = u8(style);
    if (intensity >= 0) part.intensity = u8(intensity);
    if (complexity >= 0) part.complexity = u8(complexity);
    if (feel >= 0) part.feel = u8(feel);
    if (fills >= 0) part.fills = u8(fills);
    // Sets or clears one bit and leaves the others, the whole-song flag among them, as they were.
    if (intro >= 0) part.flags = u8(intro ? part.flags | kSmartIntro : part.flags & ~kSmartIntro);
    if (ending >= 0) part.flags = u8(ending ? part.flags | kSmartEnding : part.flags & ~kSmartEnding);
    // A fixed step from the old seed: another take, yet the same one each time from the same seed,
    // with seed 0 going to 2654435769. Copies that addLike makes of one part in one call therefore
    // share their new seed.
    if (newTake) part.seed = part.seed * 2654435761u + 2654435769u;
    ask.apply(part);
}

// --- read_smart -------------------------------------------------------------------------

namespace {

// One entry for one part in one section. Auto intensity and density are stored as 0; the entry
// gives the value worked out at `first`, where the part begins to play there, and the "_auto" keys
// tell that it came from the context and not from a set number.
void writeEntry(JsonWriter& w, Document& doc, const Track& track, u32 label, const SmartPart& p, const char* section,
                i64 first, i64 last) {
    char bars[32];
    barsText(doc, first, last, bars);
    char labelText[16];
    std::snprintf(labelText, sizeof labelText, "t%u", label);
    w.beginObject(true);
    w.key("track");
    w.string(track.name);
    w.key("label");
    w.string(labelText);
    w.key("section");
    w.string(section);
    w.key("bars");
    w.string(bars);
    w.key("style");
    w.string(smartStyleName(p.style));
    w.key("intensity");
    w.integer(smartIntensityAt(doc, p, first));
    w.key("intensity_auto");
    w.boolean(p.intensity == 0);
    w.key("complexity");
    w.integer(p.complexity);
    w.key("feel");
    w.string(feelName(p.feel));
    bool player = playerStyle(p.style);
    if (!player) {
        w.key("fills");
        w.string(fillsName(p.fills));
    }
    w.key("intro");
    w.boolean(p.flags & kSmartIntro);
    w.key("ending");
    w.boolean(p.flags & kSmartEnding);
    if (player) {
        w.key("register");
        writeRegister(w, p);
        w.key("density");
        w.integer(smartDensityAt(doc, p, first));
        w.key("density_auto");
        w.boolean(p.density == 0);
    }
    // The one style with a drone to report; it also lies in the player range, so its entry has
    // register and density too.
    if (p.style == 29) {
        w.key("drone");
        w.boolean(p.flags & kSmartDrone);
    }
    w.key("kind");
    w.string(p.flags & kSmartWholeSong ? "smart track (where the track has no clip)" : "smart clip");
    w.endObject();
}

}  // namespace

bool readSmart(Ctx& ctx, JsonValue* args) {
    Document& doc = *ctx.document;
    // -1 reads every track; a track that was given but not found ends the call and doesn't widen
    // it.
    int only = -1;
    if (JsonValue* t = member(args, "track")) {
        only = trackIndexOf(ctx, t);
        if (only < 0) return false;
    }
    ComposeSection sections[kMaxSections];
    u32 n = readSections(ctx, sections);
    // Set up after the last early return, so the release at the end is always reached.
    Array<SongChord> chords;
    chords.init(doc.alloc);
    smartChords(doc, &chords);
    i64 end = songEnd(doc);
    JsonWriter& w = *ctx.writer;
    w.key("parts");
    w.beginArray(false);
    u32 written = 0;
    for (u32 ti = 0; ti < doc.tracks.count; ++ti) {
        if (only >= 0 && ti != u32(only)) continue;
        const Track track = doc.tracks[ti];
        u32 label = trackLabel(doc, ti);
        for (u32 pi = 0; pi < doc.smartParts.count; ++pi) {
            const SmartPart p = doc.smartParts[pi];
            if (p.track != track.id) continue;
            i64 first = 0, last = 0;
            // Without sections a part gets one entry over the whole song; otherwise it gets one
            // for each section it plays in, so a part across three sections appears three times.
            if (!n) {
                if (playsIn(doc, p, chords, 0, end, &first, &last)) {
                    writeEntry(w, doc, track, label, p, "the song", first, last);
                    ++written;
                }
                continue;
            }
            for (u32 si = 0; si < n; ++si) {
                if (!playsIn(doc, p, chords, sections[si].start, sections[si].end, &first, &last)) continue;
                char name[64];
                std::snprintf(name, sizeof name, "%.48s#%u", sections[si].name, u32(sections[si].occurrence));
                writeEntry(w, doc, track, label, p, name, first, last);
                ++written;
            }
        }
    }
    w.endArray();
    if (!written)
        ctx.note("no Smart part plays%s (add_part with smart, or set_smart with a style, starts one)",
                 only >= 0 ? " on that track" : "");
    chords.release();
    return true;
}

// --- set_smart --------------------------------------------------------------------------

namespace {

bool readSmartAsk(Ctx& ctx, JsonValue* args, SmartAsk* a) {
    *a = SmartAsk{-1, -1, -1, -1, -1, -1, -1, false, PlayerAsk{-1, -1, -1, -1, -1}};
    if (JsonValue* v = member(args, "style")) {
        // Styles run from 1 to 31; anything else, including the 0 used for a value that isn't a
        // string, goes to styleError.
        int s = isString(v) ? smartStyleByName(v->string) : 0;
        if (s >= 1 && s <= 31)
            a->style = s;
        else
            styleError(ctx, "style", v);
    }
    if (JsonValue* v = member(args, "intensity")) {
        // Auto is asked for as 0, which wholeIn can't return for 1 to 5, so "auto" and a bad value
        // stay apart.
        if (isString(v) && (equalsNoCase(v->string, "auto") || equalsNoCase(v->string, "section")))
            a->intensity = 0;
        else if ((a->intensity = wholeIn(v, 1, 5)) < 0)
            ctx.error("intensity: 1 (soft) \xE2\x80\xA6 5 (everything), or \"auto\" (each section's, by its name)");
    }
    if (JsonValue* v = member(args, "complexity"))
        if ((a->complexity = wholeIn(v, 1, 5)) < 0)
            ctx.error("complexity: 1 (simplest) \xE2\x80\xA6 5 (busiest: ghost notes on the snare, kicks on the and "
                      "of four)");
    if (JsonValue* v = member(args, "feel"))
        if ((a->feel = isString(v) ? wordIndex(v->string, kFeels, 3) : -1) < 0)
            ctx.error("feel: straight, natural or loose");
    if (JsonValue* v = member(args, "fills")) {
        // A number is printed first, so 8 and "8" take the same path, while 8.5 becomes "8.5" and
        // is refused. The codes rise with how often fills come (0 none, 1 sections, 2 every 8
        // bars, 3 every 4), which the comparison in reportSpan needs.
        char text[32] = "";
        if (isString(v))
            cutCopy(text, v->string, 31);
        else if (isNumber(v))
            std::snprintf(text, sizeof text, "%g", v->number);
        a->fills = equalsNoCase(text, "none") ? 0 : equalsNoCase(text, "sections") ? 1
                   : std::strcmp(text, "8") == 0 ? 2 : std::strcmp(text, "4") == 0 ? 3 : -1;
        if (a->fills < 0)
            ctx.error("fills: \"none\", \"sections\" (before each), \"8\" or \"4\" (and every 8 or 4 bars)");
    }
    JsonValue* intro = member(args, "intro");
    if (intro && intro->kind == kJsonBoolean) a->intro = intro->boolean;
    JsonValue* ending = member(args, "ending");
    if (ending && ending->kind == kJsonBoolean) a->ending = ending->boolean;
    JsonValue* take = member(args, "new_take");
    a->newTake = take && take->kind == kJsonBoolean && take->boolean;
    readPlayerAsk(ctx, args, &a->ask);
    // Reading goes on past a bad field, so one answer can name several of them.
    return ctx.errorCount == 0;
}

// The track's swing, when asked: true when the call goes on.
bool setSwing(Ctx& ctx, JsonValue* args, const Track& track, bool* handled) {
    *handled = false;
    JsonValue* swing = member(args, "swing");
    JsonValue* on = member(args, "swing_on");
    if (!swing && !on) return true;
    *handled = true;
    Document& doc = *ctx.document;
    f64 amount = -1;
    if (swing) {
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        if (!isNumber(swing) || !(swing->number >= 50 && swing->number <= 75)) {
            ctx.error("swing: 50 (straight) \xE2\x80\xA6 75 (dotted): 54 a hint, 58 light, 62 medium, 66 a "
                      "triplet's");
            return false;
        }
        amount = swing->number;
    }
    // -1 marks a grid not asked for or not understood; 0 is eighths and 1 sixteenths, the values
    // the swinggrid parameter is set to.
    f64 grid = -1;
    if (on) {
        const char* t = isString(on) ? on->string : "";
        grid = std::strcmp(t, "sixteenths") == 0 || std::strcmp(t, "16") == 0 ? 1.0
               : std::strcmp(t, "eighths") == 0 || std::strcmp(t, "8") == 0   ? 0.0
                                                                                : -1;
        if (isNumber(on)) grid = on->number == 16 ? 1.0 : on->number == 8 ? 0.0 : -1;
        if (grid < 0) {
            ctx.error("swing_on: \"eighths\" or \"sixteenths\"");
            return false;
        }
    }
    i32 swingParam = processorParamIndex(kProcessorSource, "swing");
    i32 gridParam = processorParamIndex(kProcessorSource, "swinggrid");
    // Read ahead of makeTrackPatch and the setters so the answer can show old and new; a track
    // with no Source yet reports 50, which is straight.
    const PatchNode* before = channelSource(doc, track.id);
    f64 old = before && swingParam >= 0 ? f64(before->params[swingParam]) : 50.0;
    u32 node = makeTrackPatch(*ctx.editor, track.id);
    if (!node || swingParam < 0 || gridParam < 0) {
        ctx.error("swing: %s has no Source to swing", track.name);
        return false;
    }
    if (amount >= 0) setNodeParam(*ctx.editor, node, u32(swingParam), f32(amount));
    if (grid >= 0) setNodeParam(*ctx.editor, node, u32(gridParam), f32(grid));
    // Looked up afresh, since `before` may be null and was fetched ahead of the edits.
    const PatchNode* after = channelSource(doc, track.id);
    f64 now = after ? f64(after->params[swingParam]) : old;
    bool sixteenths = after && after->params[gridParam] >= 0.5f;
    char text[300];
    std::snprintf(text, sizeof text,
                  "%s: swing %g%% \xE2\x86\x92 %g%% on the %s (the track's: every note it plays, Smart or written)",
                  track.name, old, now, sixteenths ? "sixteenths" : "eighths");
    ctx.writer->key("swing");
    ctx.writer->string(text);
    return true;
}

// The state of one set_smart call, passed by reference to its helpers. `was` and `wasAt` keep the
// settings and place of the first part changed and are not overwritten, so later spans are
// compared with that same part. `changes` counts the lines written, and setSmart needs it above
// zero to succeed. readSmartAsk has to fill `ask` before anything uses it.
struct SetCall {
    Ctx& ctx;
    Document& doc;
    Editor& editor;
    Track track;
    u32 label;
    SmartAsk ask;
    bool wholeTrack;
    bool haveWas = false;
    SmartPart was{};
    i64 wasAt = 0;
    u32 changes = 0;
    SetCall(Ctx& c) : ctx(c), doc(*c.document), editor(*c.editor), track{}, label(0), ask{}, wholeTrack(false) {}

    // Writes one string into the "changed" array, so it has to run while that is open. The first
    // call also keeps `from` as wasAt, the tick where writeWas later works out intensity and
    // density.
    void record(const SmartPart& before, const SmartPart& after, const char* spanLabel, i64 from, i64 to) {
        if (!haveWas) {
            was = before;
            wasAt = from;
            haveWas = true;
        }
        char bars[32], change[300], text[400];
        barsText(doc, from, to, bars);
        smartChangeText(doc, before, after, from, change, sizeof change);
        if (std::strncmp(spanLabel, "bars ", 5) == 0)
            std::snprintf(text, sizeof text, "%s, %s: %s", track.name, bars, change);
        else
            std::snprintf(text, sizeof text, "%s, %s (%s): %s", track.name, spanLabel, bars, change);
        char cut[301];
        cutCopy(cut, text, 300);
        ctx.writer->string(cut);
        ++changes;
    }
    // A new clip part over [from, to) with `from`'s settings and the ask.
    bool addLike(const SmartPart& like, i64 from, i64 to, const char* spanLabel) {
        u32 id = 0;
        if (addSmartClip(editor, track.id, from, to, like.style, &id) != kEditDone || !id) return false;
        // Copying the struct brings over every setting, the seed included, so id, start and end
        // have to be put back to the new clip's. The whole-song flag has to go too, or the copy
        // would count as the track-wide part.
        SmartPart part = like;
        part.id = id;
        part.start = from;
        part.end = to;
        part.flags = u8(part.flags & ~kSmartWholeSong);
        SmartPart after = part;
        ask.apply(after);
        if (setSmartPart(editor, after) != kEditDone) return false;
        record(like, after, spanLabel, from, to);
        return true;
    }
};

void writeWas(JsonWriter& w, Document& doc, const SmartPart& p, i64 at) {
    w.key("was");
    w.beginObject(true);
    w.key("style");
    w.string(smartStyleName(p.style));
    w.key("complexity");
    w.integer(p.complexity);
    w.key("intensity");
    // Worked out at the tick recorded with the part, since an auto value depends on where it is
    // asked for.
    w.integer(smartIntensityAt(doc, p, at));
    w.key("feel");
    w.string(feelName(p.feel));
    if (playerStyle(p.style)) {
        w.key("register");
        writeRegister(w, p);
        w.key("density");
        w.integer(smartDensityAt(doc, p, at));
    } else {
        w.key("fills");
        w.string(fillsName(p.fills));
    }
    w.endObject();
}


// What a set_smart call says after its changes: what now plays in each span
// (at most eight), whether somewhere nothing changed, and the first span where
// a raised setting barely changed the notes.
struct SetReport {
    // setSmartSpan stops reporting at eight lines, so `count` stays within the array; 361 is the
    // 360 that reportSpan keeps and the terminator.
    char lines[8][361];
    u32 count = 0;
    bool sameSomewhere = false;
    // Counts the spans that earned the hint; `hint` and its two figures belong to the first of
    // them alone.
    u32 hinted = 0;
    char hint[96] = "";
    f64 hintBefore = 0, hintAfter = 0;
};

// The track's Smart parts in a span: the whole-track part and the stretch
// parts overlapping the span, and the pieces of the whole-track part that
// play in the span (for a call not on the whole track).
struct PartsThere {
    SmartPart whole{};
    bool hasWhole = false;
    SmartPart overlapping[kMaxParts];
    u32 overlapCount = 0;
    SmartRange pieces[kSmartRangeCapacity];
    u32 pieceCount = 0;
};

// Copies the parts and works out the pieces before any edit, because setPartsThere adds and cuts
// parts while it goes through them. The pieces are where the whole-track part plays at this point,
// so the clips later put there follow the song as it was before the cuts.
void findPartsThere(const SetCall& c, const Array<SongChord>& chords, const Span& span, PartsThere& there) {
    Document& doc = c.doc;
    for (const SmartPart& p : doc.smartParts) {
        if (p.track != c.track.id) continue;
        if (p.flags & kSmartWholeSong) {
            there.whole = p;
            there.hasWhole = true;
        } else if (p.start < span.end && p.end > span.start && there.overlapCount < kMaxParts) {
            there.overlapping[there.overlapCount++] = p;
        }
    }
    if (!there.hasWhole || c.wholeTrack) return;
    SmartRange ranges[kSmartRangeCapacity];
    u32 n = smartRanges(doc, there.whole, chords, ranges, kSmartRangeCapacity);
    for (u32 i = 0; i < n; ++i) {
        i64 a = std::max(ranges[i].start, span.start), b = std::min(ranges[i].end, span.end);
        // Each range gives at most one piece, so the pieces fit an array of the same capacity as
        // the ranges.
        if (a < b) there.pieces[there.pieceCount++] = SmartRange{a, b};
    }
}

// Each part there set as asked: a stretch part reaching past the span is cut
// around it and a copy set inside; the whole-track part is set for a call on
// the whole track, else copied, set, into the span's pieces. False when an
// edit failed.
bool setPartsThere(SetCall& c, const Span& span, const PartsThere& there) {
    for (u32 i = 0; i < there.overlapCount; ++i) {
        // Found again by id, as a cut made for an earlier part may have changed or removed this
        // one. The value is then copied, because the edits below change the parts the pointer
        // leads to.
        const SmartPart* now = c.doc.smartPart(there.overlapping[i].id);
        if (!now) continue;
        SmartPart part = *now;
        if (!c.wholeTrack && (part.start < span.start || part.end > span.end)) {
            // A part over bars 8-24 and a span of 12-20 give a = 12 and b = 20: that stretch is
            // cut, a copy with the ask goes in, and what lies outside keeps its old settings.
            i64 a = std::max(part.start, span.start), b = std::min(part.end, span.end);
            if (!agentCutSmartClips(c.editor, c.track.id, a, b) || !c.addLike(part, a, b, span.label)) return false;
        } else {
            // A part wholly inside the span, or any stretch part on a whole-track call, is changed
            // in place and keeps its id.
            SmartPart after = part;
            c.ask.apply(after);
            if (setSmartPart(c.editor, after) != kEditDone) return false;
            c.record(part, after, span.label, part.start, part.end);
        }
    }
    if (there.hasWhole && c.wholeTrack) {
        SmartPart after = there.whole;
        c.ask.apply(after);
        if (setSmartPart(c.editor, after) != kEditDone) return false;
        c.record(there.whole, after, "the song", 0, songEnd(c.doc));
        return true;
    }
    // The whole-track part itself is not changed here; clip parts made from it play in its place
    // within the span.
    for (u32 i = 0; i < there.pieceCount; ++i)
        if (!c.addLike(there.whole, there.pieces[i].start, there.pieces[i].end, span.label)) return false;
    return true;
}

// Where nothing plays, a call with a style starts a part of it over the span.
bool startSmartPart(SetCall& c, const Span& span) {
    Ctx& ctx = c.ctx;
    Document& doc = c.doc;
    if (c.ask.style < 0) {
        ctx.error("%s: %s plays no Smart part in %s; give a style to start one there", span.label, c.track.name,
                  span.label);
        return false;
    }
    u32 id = 0;
    const SmartPart* made = nullptr;
    if (addSmartClip(c.editor, c.track.id, span.start, span.end, u8(c.ask.style), &id) == kEditDone && id)
        made = doc.smartPart(id);
    SmartPart after = made ? *made : SmartPart{};
    if (made) c.ask.apply(after);
    // The order of the tests matters: with no part made, `after` is blank and must not reach
    // setSmartPart.
    if (!made || setSmartPart(c.editor, after) != kEditDone) {
        ctx.error("%s: a Smart %s part can't play on %s", span.label, smartStyleName(u8(c.ask.style)), c.track.name);
        return false;
    }
    char bars[32], text[400], cut[301];
    barsText(doc, span.start, span.end, bars);
    std::snprintf(text, sizeof text, "%s, %s (%s): a Smart %s part starts (intensity %u, complexity %u)", c.track.name,
                  span.label, bars, smartStyleName(after.style), u32(smartIntensityAt(doc, after, span.start)),
                  u32(after.complexity));
    cutCopy(cut, text, 300);
    ctx.writer->string(cut);
    // `was` stays unset, as nothing played before; the answer has no "was" unless another span
    // records one.
    ++c.changes;
    return true;
}

// What now plays in a changed span, beside what played before, into the
// report; a raised setting that barely changed the notes earns the hint to
// write the part out.
void reportSpan(const SetCall& c, const Array<SongChord>& chords, const Span& span, const SmartPlays& before,
                SetReport& report) {
    Document& doc = c.doc;
    // The edits are done by now, so this measures the new state; setSmartSpan took `before` ahead
    // of them.
    SmartPlays after{};
    smartPlays(doc, chords, c.track.id, span.start, span.end, &after);
    char change[301], bars[32], text[700];
    smartPlaysChange(before, after, change, sizeof change);
    barsText(doc, span.start, span.end, bars);
    if (std::strncmp(span.label, "bars ", 5) == 0)
        std::snprintf(text, sizeof text, "%s, %s: %s", c.track.name, bars, change);
    else
        std::snprintf(text, sizeof text, "%s, %s (%s): %s", c.track.name, span.label, bars, change);
    cutCopy(report.lines[report.count++], text, 360);
    if (samePlays(before, after)) report.sameSomewhere = true;
    // Compared with the first part the call changed, not with this span's own. Auto intensity (0)
    // isn't a raise, hence > 0 where the others test >= 0.
    bool raised = c.haveWas && ((c.ask.complexity >= 0 && c.ask.complexity > c.was.complexity) ||
                                (c.ask.intensity > 0 && c.ask.intensity > smartIntensityAt(doc, c.was, c.wasAt)) ||
                                (c.ask.fills >= 0 && c.ask.fills > c.was.fills));
    f64 a = perBar(before), b = perBar(after);
    // The rise is too small when it is under a fifth of the old notes a bar or under one note,
    // whichever is larger. From 10 the limit is 2, so 11.5 earns the hint and 13 doesn't; from 3
    // the limit is 1.
    if (raised && b - a < std::max(0.2 * a, 1.0)) {
        if (!report.hinted) {
            u32 first = doc.meter.barAt(span.start), last = doc.meter.barAt(span.end - 1);
            // A call ready to use for this span, in shown bar numbers. A non-empty `hint` is also
            // how writeSetSmartEnd knows that a raise fell short.
            std::snprintf(report.hint, sizeof report.hint, "write_out_smart {\"track\":\"t%u\",\"bars\":\"%u-%u\"}",
                          c.label, shownBar(doc, first), shownBar(doc, last));
            report.hintBefore = a;
            report.hintAfter = b;
        }
        ++report.hinted;
    }
}

// One span of a set_smart call: the parts there set, cut around the span or
// started, with a line for each change, and what now plays there added to
// `report`. False when it failed (with an error where the reason is known).
bool setSmartSpan(SetCall& c, const Array<SongChord>& chords, const Span& span, SetReport& report) {
    SmartPlays before{};
    smartPlays(c.doc, chords, c.track.id, span.start, span.end, &before);
    u32 changesBefore = c.changes;
    PartsThere there;
    findPartsThere(c, chords, span, there);
    if (!setPartsThere(c, span, there)) return false;
    // On a narrower call a whole-track part counts as playing only if a piece of it falls in the
    // span; where it has none and no stretch part overlaps, a new part is started.
    bool played = there.overlapCount || (there.hasWhole && (c.wholeTrack || there.pieceCount));
    if (!played && !startSmartPart(c, span)) return false;
    // An empty span has no last bar to name, eight lines fill the report, and a span without
    // changes has nothing to tell; none of these is a failure.
    if (span.start >= span.end || report.count >= 8 || c.changes == changesBefore) return true;
    reportSpan(c, chords, span, before, report);
    return true;
}

// The answer's closing members and notes: now_plays, was, and a word where a
// setting did not make the part busier.
void writeSetSmartEnd(SetCall& c, const SetReport& report) {
    Ctx& ctx = c.ctx;
    Document& doc = c.doc;
    JsonWriter& w = *ctx.writer;
    if (report.count) {
        w.key("now_plays");
        w.beginArray(false);
        for (u32 i = 0; i < report.count; ++i) w.string(report.lines[i]);
        w.endArray();
    }
    if (c.changes && c.haveWas) writeWas(w, doc, c.was, c.wasAt);
    const char* what = report.sameSomewhere ? "what plays didn't change" : "the notes a bar barely changed";
    // A player's density does change how many notes it plays, so the advice here is to set that,
    // where the next branch advises writing the part out. The style tested is that of the first
    // part changed.
    if (report.hint[0] && c.haveWas && playerStyle(c.was.style)) {
        ctx.note("%s (%.1f \xE2\x86\x92 %.1f notes a bar): a player's density is how many notes it plays (1 held "
                 "\xE2\x80\xA6 5 sixteenths, by section), its register where (on a guitar: Low its open shapes, Mid "
                 "the fingers' notes up an inversion, High an octave up)",
                 what, report.hintBefore, report.hintAfter);
    } else if (report.hint[0]) {
        ctx.note("%s (%.1f \xE2\x86\x92 %.1f notes a bar): a Smart setting changes the style and feel, not how many "
                 "notes play. To make it busier (more notes, a denser part), write the part: %s, then read_bars "
                 "with ids and edit those bars%s. Don't "
                 "describe a busier part from this setting",
                 what, report.hintBefore, report.hintAfter, report.hint,
                 report.hinted >= 2 ? "; the other sections it changed the same way" : "");
    } else if (report.sameSomewhere) {
        // Reached without a hint, when no raise fell short but some span plays just as before, for
        // instance after a setting was lowered.
        ctx.note("what plays didn't change where now_plays says so: don't describe a busier part. To change the "
                 "notes, write_out_smart then edit them (or write the part)");
    }
}

}  // namespace

// Works in the order track, ask, swing, spans, then makes one pass over the spans and writes their
// lines on the way. True needs at least one counted change and no error, except for a call that
// sets swing alone, which returns early.
bool setSmart(Ctx& ctx, JsonValue* args) {
    SetCall c(ctx);
    Document& doc = c.doc;
    int index = trackIndexOf(ctx, member(args, "track"));
    if (index < 0) return false;
    c.track = doc.tracks[u32(index)];
    c.label = trackLabel(doc, u32(index));
    if (c.track.kind != kKindStrings && c.track.kind != kKindDrums && c.track.kind != kKindKeys) {
        ctx.error("track: %s can't play a Smart part (drums, a bass, a guitar or keys can)", c.track.name);
        return false;
    }
    // The whole ask is read before setSwing, so a bad setting stops the call ahead of its first
    // edit.
    if (!readSmartAsk(ctx, args, &c.ask)) return false;
    bool swung = false;
    if (!setSwing(ctx, args, c.track, &swung)) return false;
    // Swing is the track's, so a call with nothing else returns here without looking at section or
    // bars.
    if (swung && !c.ask.any()) {
        ctx.writer->key("track");
        ctx.writer->string(c.track.name);
        return true;
    }
    if (!c.ask.any()) {
        ctx.error("say what to set: style, intensity, complexity, feel, fills, intro, ending, new_take, swing, or a "
                  "player's register, density, drone");
        return false;
    }
    Span spans[kMaxSpans];
    unsigned spanCount = 0;
    if (!spansOf(ctx, args, spans, &spanCount, &c.wholeTrack)) return false;
    Array<SongChord> chords;
    chords.init(doc.alloc);
    smartChords(doc, &chords);
    JsonWriter& w = *ctx.writer;
    w.key("changed");
    w.beginArray(false);
    SetReport report;
    bool failed = false;
    // Stops at the first span that fails; the array is still closed and the closing members
    // written, which keeps the JSON whole.
    for (u32 si = 0; si < spanCount && !failed; ++si) failed = !setSmartSpan(c, chords, spans[si], report);
    w.endArray();
    writeSetSmartEnd(c, report);
    // Some edits fail without an error of their own; this keeps such a call from going
    // unexplained.
    if (failed && ctx.errorCount == 0) ctx.error("the Smart part couldn't be set there (a value it doesn't take?)");
    chords.release();
    return !failed && ctx.errorCount == 0 && c.changes > 0;
}

// --- write_out_smart --------------------------------------------------------------------

namespace {

// Sums over the track's voices. The caller owns `scratch` so one buffer serves all the calls;
// after voiceNotes its count is that voice's notes in [from, to).
u32 trackNotesIn(const Document& doc, u32 trackId, i64 from, i64 to, Array<PlacedNote>& scratch) {
    u32 total = 0;
    for (u32 v = 0, n = trackVoiceCount(doc, trackId); v < n; ++v) {
        voiceNotes(doc, trackVoice(doc, trackId, v), from, to, scratch);
        total += scratch.count;
    }
    return total;
}

}  // namespace

// For each span, finds the parts that play there, converts them to notes, then cuts them away. A
// failure ends the loop but not the function, so the array is closed and both buffers are
// released; the lines of spans finished earlier stay in the answer.
bool writeOutSmart(Ctx& ctx, JsonValue* args) {
    Document& doc = *ctx.document;
    Editor& editor = *ctx.editor;
    int index = trackIndexOf(ctx, member(args, "track"));
    if (index < 0) return false;
    const Track track = doc.tracks[u32(index)];
    Span spans[kMaxSpans];
    unsigned count = 0;
    bool wholeTrack = false;
    if (!spansOf(ctx, args, spans, &count, &wholeTrack)) return false;
    JsonWriter& w = *ctx.writer;
    w.key("written");
    w.beginArray(false);
    Array<SongChord> chords;
    chords.init(doc.alloc);
    Array<PlacedNote> scratch;
    scratch.init(doc.alloc);
    u32 done = 0;
    bool failed = false;
    for (u32 si = 0; si < count && !failed; ++si) {
        const Span& span = spans[si];
        smartChords(doc, &chords);
        // Ids are gathered before any conversion, since converting edits the parts that the loop
        // below walks through.
        u32 ids[kMaxParts];
        u32 n = 0;
        // Starts crossed, so the first part found replaces both ends through min and max.
        i64 first = span.end, last = span.start;
        u8 style = 0;
        for (const SmartPart& p : doc.smartParts) {
            if (p.track != track.id || n == kMaxParts) continue;
            i64 a = 0, b = 0;
            if (!playsIn(doc, p, chords, span.start, span.end, &a, &b)) continue;
            if (!n) style = p.style;
            ids[n++] = p.id;
            first = std::min(first, a);
            last = std::max(last, b);
        }
        if (!n) {
            ctx.error("%s: no Smart part plays on %s there (read_smart says where they play)", span.label, track.name);
            failed = true;
            break;
        }
        u32 before = trackNotesIn(doc, track.id, span.start, span.end, scratch);
        // The parts are converted before the cut, because the cut takes away what the notes come
        // from. Each id is looked up again in case an earlier conversion already removed its part.
        for (u32 i = 0; i < n && !failed; ++i)
            if (doc.smartPart(ids[i]) &&
                convertSmartToNotes(editor, ids[i], span.start, span.end, 0, true) != kEditDone)
                failed = true;
        if (!failed && !agentCutSmartClips(editor, track.id, span.start, span.end)) failed = true;
        if (failed) {
            ctx.error("%s: the Smart part on %s couldn't be written out", span.label, track.name);
            break;
        }
        // The number written is a difference, so notes the track already had there aren't claimed.
        // The comparison in the text below keeps the unsigned subtraction from wrapping when fewer
        // are found, and gives 0.
        u32 after = trackNotesIn(doc, track.id, span.start, span.end, scratch);
        char bars[32], text[400];
        // Names the bars where the parts played, which can be fewer than the span's.
        barsText(doc, first, last, bars);
        std::snprintf(text, sizeof text, "%s, %s (%s): %u notes written from the Smart %s part, which no longer plays there",
                      track.name, span.label, bars, after > before ? after - before : 0, smartStyleName(style));
        w.string(text);
        ++done;
    }
    w.endArray();
    // After a failure the note still goes out if an earlier span was written.
    if (count && (!failed || done))
        ctx.note("written notes play on the grid (a Smart part's feel is heard, never written); read_bars with ids "
                 "to refine them: ghost notes, accents, flams, rolls");
    scratch.release();
    chords.release();
    return !failed;
}

}  // namespace vx::compose
