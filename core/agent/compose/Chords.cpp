/*
 * Turns charts of chords, written as names or as degrees of the song's key, into edits of the
 * Chords track. setChords is the entry: a string "text" goes through the single-chart path,
 * anything else to setChordsNamed. Both paths resolve degrees into an arena that lives for the one
 * call, check everything, seed the track from the song's present chords and only then write.
 * Errors gather in the Ctx, and a later stage starts only when the earlier ones recorded none.
 * splitBars serves the check and the write alike, so both see the same bars.
 */
#include "core/agent/compose/Chords.h"

#include <cstdio>
#include <cstring>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Form.h"
#include "core/agent/compose/Keys.h"
#include "core/agent/compose/Sections.h"
#include "core/agent/text/MusicWords.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/ChordChart.h"
#include "core/edit/ClipOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx::compose {

const char* const kSetChordsDescription =
    "Write the chords, a chart per section: \"| Em7 | A9 . D9 . |\" (bars between |, chords sharing a bar evenly, "
    "\".\" holds, \"%\" the bar before). Chords may be degrees of the song's key instead: \"| i7 | iv9 | V7#9 | "
    "bVImaj7 |\" (upper case major, lower case minor, b or # a flat or sharp degree, ø half diminished, V/7 a bass "
    "on the 7th degree), written as names in the key (the answer's progression). A chart shorter than its section "
    "repeats to fill it. \"Chorus\" writes every chorus (they share their chords); \"Chorus#2\" makes the second "
    "its own. A chart has no bar numbers (read_chords shows them): with bar and text, the bar is where it starts. "
    "On a song with notes or chords it's a proposal the person accepts, and the chords it doesn't write stay as "
    "they play.";

// The pieces that contain a closing bracket followed by a quote, such as the end of the "text"
// description, need the j delimiter, since a plain raw string would end there.
const char* const kSetChordsSchema =
    R"({"type": "object", "properties": {)"
    R"j("sections": {"type": "object", "additionalProperties": {"type": "string"}, "description": "{\"Verse\": \"| Em7 | A9 |\", \"Chorus#2\": \"| i | bVI | bIII | bVII |\"}"}, )j"
    R"("bar": {"type": "integer", "minimum": 1, "description": "instead of sections: the bar a chart starts on"}, )"
    R"j("text": {"type": "string", "description": "with bar: the chart, only chords (\"| Am7 . D7 . | G . . . |\", no bar numbers)"}}})j";

namespace {

constexpr u32 kChartTextBytes = 8192;

// The chart with its degrees resolved in the key, in the arena; null after
// recording an error.
const char* resolvedText(Ctx& ctx, Arena& arena, const char* text, const char* label, KeyRef key) {
    // Names can be longer than the degrees they replace, so the output gets six bytes for each
    // input byte plus 64: a 20-byte chart gets 184. The size is worked out in 64 bits and refused
    // above 32 bits, because resolveDegrees takes a u32.
    u64 length = std::strlen(text);
    u64 size = 6 * length + 64;
    auto* out = static_cast<char*>(arena.alloc(size, 1));
    char error[256] = {};
    if (size > 0xFFFFFFFFull || !resolveDegrees(text, key, out, u32(size), error, sizeof error)) {
        ctx.error("%s: %s", label, error[0] ? error : "too long");
        return nullptr;
    }
    return out;
}

// Runs on the resolved text, so degrees have already become names. chordChartProblem returns true
// when it finds a problem and leaves the wording in message.
bool chordNamesValid(Ctx& ctx, const char* text, const char* label) {
    char message[512];
    if (!chordChartProblem(text, message, sizeof message)) return true;
    ctx.error("%s: %s", label, message);
    return false;
}

// The chords track's clip instance that starts exactly at a tick; 0 when none.
u32 chordsClipStarting(const Document& doc, u32 track, i64 tick) {
    // Only an exact start counts: a clip that begins earlier and reaches over the tick is passed
    // by. Instances whose voice can't be found are skipped too.
    for (const ClipInstance& inst : doc.instances) {
        const Voice* v = doc.voice(inst.voiceId);
        if (v && v->trackId == track && inst.start == tick) return inst.id;
    }
    return 0;
}

// One entry of the "sections" object. key points into the parsed arguments and text into the
// arena, so a Chart mustn't outlive the call. Bit s of mask stands for form[s]. text stays null
// when the value wasn't a string.
struct Chart {
    const char* key;
    const char* text;  // resolved
    u64 mask;
};

// "sections.<name>", the name cut, for the errors about one chart.
void chartLabel(const char* key, char (&label)[80]) {
    char shownKey[48];
    // At most 47 bytes of the key and the 9 of "sections." with a terminator make 57, which fits
    // the label's 80.
    cutCopy(shownKey, key, 47);
    std::snprintf(label, sizeof label, "sections.%s", shownKey);
}

// Each chart with its degrees resolved in the key; gives how many.
u32 readCharts(Ctx& ctx, JsonValue* sections, Arena& arena, KeyRef key, Chart* charts) {
    // charts needs room for every member of the object, which is why the caller checks the count
    // first. A value that isn't a string still takes its place with a null text, so charts[i]
    // stays in step with the i-th member for checkChart.
    u32 count = 0;
    for (JsonValue* m = sections->child; m; m = m->next) {
        char label[80];
        chartLabel(m->key, label);
        charts[count] = Chart{m->key, nullptr, 0};
        if (isString(m)) charts[count].text = resolvedText(ctx, arena, m->string, label, key);
        ++count;
    }
    return count;
}

// One chart against the form: the sections it names (its mask), chords that
// read, and no more bars than a section it goes in has. Errors recorded.
void checkChart(Ctx& ctx, const ComposeSection* form, u32 n, JsonValue* m, Chart& chart, char (*bars)[kChartBarBytes]) {
    char label[80];
    chartLabel(m->key, label);
    // The key is wrapped in a temporary string value so that sectionMask can read it like any
    // other section selection.
    JsonValue selection{};
    selection.kind = kJsonString;
    selection.string = m->key;
    if (!sectionMask(ctx, form, n, &selection, &chart.mask, label)) {
        // The missing form is reported only while no error stands, so sectionMask's own message
        // isn't doubled and several charts don't repeat this one.
        if (!ctx.errorCount) ctx.error("%s: no form yet: set_form first", label);
        return;
    }
    // This must come before text is used: a null text gets this far only for a value that isn't a
    // string, as a failed resolve has already stopped the call.
    if (!isString(m)) {
        ctx.error("%s: the section's chords as text (\"| Em7 | A9 |\")", label);
        return;
    }
    if (!chordNamesValid(ctx, chart.text, label)) return;
    u32 chartBars = splitBars(chart.text, bars);
    // writeCharts takes the bar index modulo this count, so a chart without bars must never reach
    // it.
    if (chartBars == 0) {
        ctx.error("%s: no bars (\"| C . Am7 . | F . G7 . |\")", label);
        return;
    }
    // splitBars counts past kChartBars but stores only that many, so a longer chart would make
    // writeCharts read beyond the buffer.
    if (chartBars > kChartBars) {
        ctx.error("%s: %u bars of chords, at most %u a section", label, chartBars, kChartBars);
        return;
    }
    // A chart may be shorter than its section but not longer: 4 bars go in a section of 8, while 8
    // bars on a section of 4 are refused. The first section that is too short ends the search, so
    // a chart gives at most one such error.
    for (u32 s = 0; s < n; ++s) {
        if (!(chart.mask >> s & 1) || chartBars <= form[s].bars) continue;
        ctx.error("%s: %u bars of chords, and %s has %u", label, chartBars, form[s].name, form[s].bars);
        break;
    }
}

// The chords clips already written by this call: a clip shared by sections
// (a chart without '#' in its name) is written once.
struct WrittenContents {
    u32 ids[64];
    u32 count = 0;

    // True when the content was written already; else it is now counted.
    bool seen(u32 content) {
        // Asking also records, so call it once for each write. When 64 ids are held, a new one is
        // answered as unseen and isn't stored.
        bool done = false;
        for (u32 k = 0; k < count && !done; ++k) done = ids[k] == content;
        if (done) return true;
        if (count < 64) ids[count++] = content;
        return false;
    }
};

// Every chart written into the Chords track over each section it names,
// repeated to fill the section's bars; a chart named with '#' gets clips of
// its own. Gives the bars written through `total`; false after an error.
bool writeCharts(Ctx& ctx, const Chart* charts, u32 count, const ComposeSection* form, u32 n,
                 char (*bars)[kChartBarBytes], u32* total) {
    Document& doc = *ctx.document;
    Editor& editor = *ctx.editor;
    // Looked up here, after the caller has seeded the chords, because the seeding may be what puts
    // the track there.
    u32 track = chordsTrackId(doc);
    WrittenContents written;
    Array<char> text;
    text.init(doc.alloc);
    for (u32 c = 0; c < count; ++c) {
        bool own = std::strchr(charts[c].key, '#') != nullptr;
        // The bars buffer is shared and still holds whichever chart was checked last, so each
        // chart is split again before use.
        u32 chartBars = splitBars(charts[c].text, bars);
        for (u32 s = 0; s < n; ++s) {
            if (!(charts[c].mask >> s & 1)) continue;
            u32 clip = chordsClipStarting(doc, track, form[s].start);
            // Writing into linked content would change every section that shares it, so the clip
            // is separated before the chart goes in.
            if (clip && own && linkedInstanceCount(doc, clip) > 1) makeClipUnique(editor, clip);
            // The tests run in this order because seen records the content: a '#' chart must not
            // mark it, and without a clip there is no content to ask for.
            if (clip && !own && written.seen(doc.instance(clip)->contentId)) continue;
            text.clear();
            // A 3-bar chart over 8 bars gives bars 0 1 2 0 1 2 0 1. One bar adds at most 162 bytes
            // (159 of chords and 3 around them), so the 170 kept free also covers the closing bar
            // line and the terminator.
            for (u32 b = 0; b < form[s].bars && text.count + 170 < kChartTextBytes; ++b)
                textAddf(text, "| %s ", bars[b % chartBars]);
            textAdd(text, "|");
            u32 wrote = 0;
            // Sections written before a failure aren't undone here: the false return makes
            // composeTool cancel the whole transaction.
            if (writeChordChart(editor, form[s].firstBar, textCStr(text), &wrote) != kEditDone) {
                char shownKey[48];
                cutCopy(shownKey, charts[c].key, 47);
                ctx.error("sections.%s: the chords couldn't be written in %s", shownKey, form[s].name);
                text.release();
                return false;
            }
            *total += wrote;
        }
    }
    text.release();
    return true;
}

bool setChordsNamed(Ctx& ctx, JsonValue* sections, Arena& arena, KeyRef key) {
    if (!sections || sections->kind != kJsonObject || sections->count == 0) {
        ctx.error("sections: {\"Verse\": \"| Em7 | A9 |\", \"Chorus\": …} (or bar and text)");
        return false;
    }
    // The charts array below has a fixed size, so this check has to come before readCharts fills
    // it.
    if (sections->count > kMaxSections) {
        ctx.error("sections: %u charts, at most %u", sections->count, kMaxSections);
        return false;
    }
    Chart charts[kMaxSections];
    u32 count = readCharts(ctx, sections, arena, key, charts);
    if (ctx.errorCount) return false;
    ComposeSection form[kMaxSections];
    u32 n = readSections(ctx, form);
    auto bars = static_cast<char(*)[kChartBarBytes]>(arena.alloc(kChartBars * kChartBarBytes, 1));
    u32 i = 0;
    // Every chart is checked before any edit, so one answer can carry the errors of several
    // charts.
    for (JsonValue* m = sections->child; m; m = m->next, ++i) checkChart(ctx, form, n, m, charts[i], bars);
    if (ctx.errorCount) return false;
    if (seedChordsFromSong(*ctx.editor) != kEditDone) {
        ctx.error("the song's chords couldn't be put on a Chords track first");
        return false;
    }
    u32 total = 0;
    if (!writeCharts(ctx, charts, count, form, n, bars, &total)) return false;
    JsonWriter& w = *ctx.writer;
    w.key("bars");
    w.integer(total);
    w.key("progression");
    w.beginObject(false);
    // The answer gives each chart as resolved, once, not the text repeated to fill a section.
    for (u32 c = 0; c < count; ++c) {
        w.key(charts[c].key);
        w.string(charts[c].text);
    }
    w.endObject();
    return true;
}

}  // namespace

// For "| Em7 | A9 . D9 . |" the opening bar line is skipped, the pieces trim to "Em7" and "A9 . D9
// .", and the empty rest after the last bar line ends the loop: 2 bars. The closing bar line is
// optional. An empty piece between two bar lines counts as a bar, and a null chart gives 0.
u32 splitBars(const char* chart, char bars[kChartBars][kChartBarBytes]) {
    const char* p = chart ? chart : "";
    while (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r') ++p;
    if (*p == '|') ++p;
    u32 count = 0;
    for (;;) {
        const char* end = p;
        while (*end && *end != '|') ++end;
        const char* a = p;
        const char* b = end;
        while (a < b && (*a == ' ' || *a == '\n' || *a == '\t' || *a == '\r')) ++a;
        while (b > a && (b[-1] == ' ' || b[-1] == '\n' || b[-1] == '\t' || b[-1] == '\r')) --b;
        if (!*end && a == b) break;  // the empty piece after the last "|"
        // Bars beyond the buffer are counted without being stored, so a caller must compare the
        // result with kChartBars before it indexes bars.
        if (count < kChartBars) {
            u32 keep = u32(b - a) > kChartBarBytes - 1 ? kChartBarBytes - 1 : u32(b - a);
            std::memcpy(bars[count], a, keep);
            bars[count][keep] = 0;
        }
        ++count;
        if (!*end) break;
        p = end + 1;
    }
    return count;
}

bool setChords(Ctx& ctx, JsonValue* args) {
    Document& doc = *ctx.document;
    KeyRef key = songKey(doc);
    Arena arena;
    arena.init(doc.alloc, 16 * 1024);
    bool ok = false;
    JsonValue* text = member(args, "text");
    if (isString(text)) {
        const char* chart = resolvedText(ctx, arena, text->string, "text", key);
        JsonValue* bar = member(args, "bar");
        // With no chart the error is already recorded, so this branch stays empty and ok stays
        // false.
        if (!chart) {
        } else if (!isNumber(bar) || bar->number < 1 || bar->number > 100000) {
            ctx.error("bar: the 1-based bar the text starts on");
        } else if (chordNamesValid(ctx, chart, "text")) {
            // Called without an output array, the parser only counts the bars. This path is held
            // to kMaxChartBars, not to the kChartBars limit of a section's chart.
            u32 chartBars = parseChordChart(chart, nullptr, 0);
            if (chartBars > kMaxChartBars) {
                ctx.error("text: %u bars of chords, at most %u a call", chartBars, kMaxChartBars);
            } else if (seedChordsFromSong(*ctx.editor) != kEditDone) {
                ctx.error("the song's chords couldn't be put on a Chords track first");
            } else {
                u32 wrote = 0;
                // The range check above makes the cast to u32 valid. Bars are 1-based for the
                // caller and 0-based in the model, so bar 5 is written at index 4.
                if (writeChordChart(*ctx.editor, u32(bar->number) - 1, chart, &wrote) != kEditDone) {
                    ctx.error("text: the chords couldn't be written there");
                } else {
                    ctx.writer->key("bars");
                    ctx.writer->integer(wrote);
                    ctx.writer->key("progression");
                    ctx.writer->string(chart);
                    ok = true;
                }
            }
        }
    } else {
        ok = setChordsNamed(ctx, member(args, "sections"), arena, key);
    }
    // All paths meet here. The charts live in this arena, so the progression has to go to the
    // writer before it is destroyed.
    arena.destroy();
    return ok;
}

}  // namespace vx::compose
