// compose_song's building steps, run in a fixed order inside the frame's one
// transaction once the spec has passed every check, and the check of the
// parts' ranges that ends them.
#include <cstdio>
#include <cstring>

#include "core/agent/compose/AddPart.h"
#include "core/agent/compose/Check.h"
#include "core/agent/compose/Chords.h"
#include "core/agent/compose/Compose.h"
#include "core/agent/compose/ComposeSong.h"
#include "core/agent/compose/ComposeSpec.h"
#include "core/agent/compose/Form.h"
#include "core/agent/compose/Layers.h"
#include "core/agent/compose/Loop.h"
#include "core/agent/compose/MixTemplates.h"
#include "core/agent/compose/Vary.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/text/AgentText.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"
#include "core/edit/LayerOps.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/smart/SmartOps.h"

namespace vx::compose {

namespace {

// The numbered step prefixes ("parts[2]: "), one call at a time.
char where[48];

// A dead note sounds no pitch, so its range does not count.
constexpr u32 kDeadNote = 1u << 7;

// The id of the newest track, 0 in a song without tracks.
u32 newestTrack(const Document& doc) {
    // Ids are compared instead of taking the last item, so the answer doesn't depend on the order
    // of doc.tracks. addParts calls this before and after each part to see whether a track was
    // added.
    u32 id = 0;
    for (const Track& t : doc.tracks) id = t.id > id ? t.id : id;
    return id;
}

// One tool run under a key of the answer; false when it failed.
bool runUnder(Ctx& ctx, const char* key, bool (*run)(Ctx&, JsonValue*), JsonValue* args) {
    JsonWriter& w = *ctx.writer;
    // The count from before the run is kept so that a tool which reports an error but returns true
    // still fails the step.
    u32 errors = ctx.errorCount;
    w.key(key);
    w.beginObject(false);
    bool ok = run(ctx, args) && ctx.errorCount == errors;
    // The object is closed after a failure too, which keeps the writer's nesting balanced for
    // whatever is written next.
    w.endObject();
    return ok;
}

// Each part added under `key`, "parts[%u]: " and the like before its errors;
// the tracks the first parts add go to `tracks` (kSpecParts of them).
bool addParts(Ctx& ctx, JsonValue* list, const char* key, const char* prefix, u32* tracks) {
    JsonWriter& w = *ctx.writer;
    w.key(key);
    w.beginArray(false);
    u32 i = 0;
    bool ok = true;
    for (JsonValue* part = list->child; part && ok; part = part->next, ++i) {
        // ctx.prefix points at this shared buffer, so the text has to stay put until the part's
        // errors are written; the next round overwrites it. For the third part of "parts" it reads
        // "parts[2]: ".
        std::snprintf(where, sizeof where, prefix, i);
        ctx.prefix = where;
        u32 errors = ctx.errorCount;
        u32 before = newestTrack(*ctx.document);
        w.beginObject(false);
        ok = addPart(ctx, part) && ctx.errorCount == errors;
        w.endObject();
        // A part that failed without reporting anything gets a general error here, so a failed
        // call always carries a reason.
        if (!ok && ctx.errorCount == errors) ctx.error("the part couldn't be added");
        u32 made = newestTrack(*ctx.document);
        // Relies on a new track getting a higher id than every existing one. If no such track
        // appears the slot keeps the 0 buildSong put there, and layersStep passes over ids that
        // doc.track doesn't find.
        if (tracks && i < kSpecParts && made > before) tracks[i] = made;
    }
    w.endArray();
    ctx.prefix = nullptr;
    return ok;
}

// Runs setForm by hand instead of through runUnder, because the key and version are added to the
// same answer object before it closes. loopDeferred is set only around the call and is cleared on
// failure too; looping itself is left to endingStep, after chords, parts and variations exist.
bool formStep(Ctx& ctx, Spec& spec) {
    JsonWriter& w = *ctx.writer;
    ctx.prefix = "form: ";
    ctx.loopDeferred = true;
    u32 errors = ctx.errorCount;
    w.key("form");
    w.beginObject(false);
    bool ok = setForm(ctx, spec.formArgs) && ctx.errorCount == errors;
    if (ok && spec.formKey[0]) {
        w.key("key");
        w.string(spec.formKey);
        if (spec.version) {
            w.key("version");
            w.string(spec.version);
        }
    }
    w.endObject();
    ctx.loopDeferred = false;
    return ok;
}

// Writes the section charts first and the song_chart second, both through setChords, so bars
// covered by both are written last from the song_chart. Either may be missing; with neither the
// step succeeds and writes nothing.
bool chordsStep(Ctx& ctx, Spec& spec) {
    Arena& arena = *spec.arena;
    if (spec.songSet) {
        ctx.prefix = "chords: ";
        JsonList args(arena, kJsonObject);
        args.add("sections", spec.songSet);
        if (!runUnder(ctx, "chords", setChords, args.container)) return false;
    }
    JsonValue* chart = member(spec.merged, "song_chart");
    if (!isString(chart)) return true;
    ctx.prefix = "song_chart: ";
    JsonValue* at = member(spec.merged, "chart_bar");
    JsonList args(arena, kJsonObject);
    // A chart_bar that is missing, not a number or below 1 becomes bar 1: 0 gives 1, while 5 is
    // passed on as it is.
    args.add("bar", isNumber(at) && at->number >= 1 ? at : jsonNumber(arena, 1));
    args.add("text", chart);
    return runUnder(ctx, "song_chart", setChords, args.container);
}

// Adds "parts" and then "more_parts". The line map applies to the first list only, so it is
// cleared before the second one runs. Bass tones are held back while parts are added and applied
// once both lists have succeeded; bassCount starts at 0 so that no entry from an earlier run is
// applied.
bool partsStep(Ctx& ctx, Spec& spec, u32* tracks) {
    ctx.lineMap = spec.moveLines ? &spec.map : nullptr;
    ctx.deferBassTones = true;
    ctx.bassCount = 0;
    bool ok = addParts(ctx, member(spec.merged, "parts"), "parts", "parts[%u]: ", tracks);
    ctx.lineMap = nullptr;
    // No track array is passed for this list: its indices start at 0 again and would overwrite the
    // ids of "parts", which layersStep matches by index with playsIn and echoes.
    JsonValue* more = member(spec.merged, "more_parts");
    if (ok && more && more->kind == kJsonArray && more->count)
        ok = addParts(ctx, more, "more_parts", "more_parts[%u]: ", nullptr);
    ctx.deferBassTones = false;
    if (!ok) return false;
    for (u32 i = 0; i < ctx.bassCount && i < 8; ++i)
        applySmartBassTone(*ctx.editor, ctx.bassTracks[i], ctx.bassStyles[i]);
    return true;
}

// Entries run in list order, and each one works on the song as the entries before it left it. The
// first failure ends the step. The prefix is left pointing at `where`; the next step or the end of
// buildSong replaces it.
bool varyStep(Ctx& ctx, Spec& spec) {
    JsonValue* list = member(spec.merged, "vary");
    if (!list || list->kind != kJsonArray) return true;
    u32 i = 0;
    for (JsonValue* entry = list->child; entry; entry = entry->next, ++i) {
        std::snprintf(where, sizeof where, "vary[%u]: ", i);
        ctx.prefix = where;
        if (!runUnder(ctx, i ? "vary_more" : "vary", vary, entry)) return false;
    }
    return true;
}

// Chooses one ending: a true "loop" wins and "final" is then not read; otherwise a "final" string
// replaces the last chord; with neither, the song is left as it is. It runs after the variations,
// so it acts on the finished bars.
bool endingStep(Ctx& ctx, Spec& spec) {
    JsonValue* s = spec.merged;
    JsonValue* loop = member(s, "loop");
    u32 errors = ctx.errorCount;
    if (loop && loop->kind == kJsonBoolean && loop->boolean) {
        ctx.prefix = "loop: ";
        JsonValue* turnaround = member(s, "turnaround");
        return makeLoopable(ctx, isString(turnaround) ? turnaround->string : nullptr) && ctx.errorCount == errors;
    }
    JsonValue* final = member(s, "final");
    if (!isString(final)) return true;
    ctx.prefix = "final: ";
    char chord[16];
    cutCopy(chord, final->string, 15);
    JsonValue* picardy = member(s, "picardy");
    // Only the exact chord "i" is raised to "I"; a final such as "i7" or "iv" stays as written
    // even with picardy true.
    if (picardy && picardy->kind == kJsonBoolean && picardy->boolean && std::strcmp(chord, "i") == 0) chord[0] = 'I';
    JsonWriter& w = *ctx.writer;
    w.key("ending");
    w.beginObject(false);
    char was[64] = {}, now[64] = {};
    // `was` and `now` share one size argument, so the two buffers must stay equally long.
    bool ok = setLastChord(ctx, chord, was, now, sizeof was) && ctx.errorCount == errors;
    if (ok) {
        char text[200];
        std::snprintf(text, sizeof text, "the last bar %s \xE2\x86\x92 %s (it doesn't loop: it ends on its tonic)",
                      was[0] ? was : "(no chord)", now);
        w.key("last_chord");
        w.string(text);
    }
    w.endObject();
    return ok;
}

// Makes layers either from the recipe's intensities or from the spec's own "layers". With
// intensities the function returns before the spec's list is read. `tracks` holds track ids by
// position in "parts", the same index that playsIn and echoes use.
bool layersStep(Ctx& ctx, Spec& spec, const u32* tracks) {
    Document& doc = *ctx.document;
    Editor& editor = *ctx.editor;
    JsonValue* parts = member(spec.merged, "parts");
    u32 count = parts && parts->kind == kJsonArray ? parts->count : 0;
    if (count > kSpecParts) count = kSpecParts;
    if (spec.intensityCount) {
        ctx.prefix = "layers: ";
        // Pans are copied here, after the mix step, so an echoing part takes the pan its partner
        // has once the mix is done. Equal pans are skipped, which saves a needless edit.
        for (u32 i = 0; i < count; ++i) {
            i32 echo = spec.echoes[i];
            const Track* own = doc.track(tracks[i]);
            const Track* echoed = echo >= 0 ? doc.track(tracks[echo]) : nullptr;
            if (own && echoed && own->pan != echoed->pan) setTrackPan(editor, own->id, echoed->pan);
        }
        LayerSpec layers[kIntensities];
        std::memset(static_cast<void*>(layers), 0, sizeof layers);
        // Large enough for every name: eight names of at most 31 characters with seven ", "
        // between them take 262 bytes plus the terminator, and the buffer has 272. That keeps
        // `length` inside it.
        char names[kIntensities * 34] = {};
        u32 length = 0;
        for (u32 k = 0; k < spec.intensityCount && k < kIntensities; ++k) {
            LayerSpec& l = layers[k];
            l.name = spec.intensities[k];
            l.fade = 2000;
            for (u32 i = 0; i < count && l.trackCount < kLayerTracks; ++i) {
                // Bit k of playsIn decides membership: a part with the value 5 (binary 101) joins
                // layers 0 and 2 and not layer 1. Parts whose track can't be found are passed
                // over.
                if (!(spec.playsIn[i] >> k & 1) || !doc.track(tracks[i])) continue;
                l.tracks[l.trackCount] = tracks[i];
                l.levels[l.trackCount] = 1000;
                ++l.trackCount;
            }
            length += u32(std::snprintf(names + length, sizeof names - length, "%s%s", k ? ", " : "", l.name));
        }
        if (setLayers(editor, layers, spec.intensityCount) != kEditDone) {
            ctx.error("the intensities couldn't be made layers");
            return false;
        }
        writeLayersAnswer(ctx);
        ctx.note("one song, its intensities as layers (%s): every track plays until one is chosen (play_layer); a "
                 "game takes each as a file (Export, a file per layer). One alone: compose_song with \"intensity\"",
                 names);
        return true;
    }
    JsonValue* own = member(spec.merged, "layers");
    if (!own || own->kind != kJsonArray) return true;
    ctx.prefix = "layers: ";
    JsonList args(*spec.arena, kJsonObject);
    args.add("layers", own);
    if (JsonValue* crossfade = member(spec.merged, "layers_crossfade")) args.add("crossfade", crossfade);
    u32 errors = ctx.errorCount;
    return setLayersTool(ctx, args.container) && ctx.errorCount == errors;
}

// Reports on the finished song and changes nothing in it. Range problems and clashes only turn
// parts_checked false and add text to the answer; they don't fail the build.
void finishStep(Ctx& ctx) {
    Document& doc = *ctx.document;
    JsonWriter& w = *ctx.writer;
    ctx.prefix = nullptr;
    Array<char> report;
    report.init(doc.alloc);
    bool checked = composeCheckParts(doc, &report);
    // The clashes check would flag between the parts and the chart, found by
    // check's own rules over every bar.
    Array<Flag> clashes;
    clashes.init(doc.alloc);
    u32 bars = songBarCount(doc);
    // The guard matters because `bars` is unsigned: with 0 bars, bars - 1 would wrap to a huge
    // last bar.
    if (bars) clashFlagsOver(doc, 0, bars - 1, &clashes);
    w.key("parts_checked");
    w.boolean(checked && clashes.count == 0);
    if (!checked) {
        char cut[192];
        cutCopy(cut, textCStr(report), 190);
        ctx.note("%s", cut);
    }
    report.release();
    if (clashes.count) {
        constexpr u32 kListed = 12;
        w.key("clashes");
        w.beginArray(false);
        for (u32 i = 0; i < clashes.count && i < kListed; ++i) w.string(clashes[i].text);
        w.endArray();
        if (clashes.count > kListed)
            ctx.note("%u clashes in all, the first %u listed: check shows the others, 32 bars at a time",
                     clashes.count, kListed);
    }
    clashes.release();
    i64 end = doc.contentEnd();
    w.key("bars");
    // The content end is exclusive, so the bar is looked up one tick earlier. With bars of 1920
    // ticks and an end of 7680, tick 7679 lies in bar index 3, giving 4 bars; looking up 7680
    // would give 5. An empty song reports one bar.
    w.integer(end > 0 ? i64(doc.meter.barAt(end - 1)) + 1 : 1);
    w.key("seconds");
    w.number(doc.tempo.secondsAt(f64(end > 0 ? end : 0)));
}

}  // namespace

// Expects a spec that has passed its checks. The steps are chained with &&, so the first failure
// stops everything after it, and undoing what was already built is left to the frame. The order
// matters: chords need the form, variations and ending need the parts, and layers need the track
// ids that partsStep collects.
bool buildSong(Ctx& ctx, Spec& spec) {
    Document& doc = *ctx.document;
    for (u32 i = 0; i < spec.templateCount; ++i) {
        const Track* t = doc.track(spec.templateTracks[i]);
        if (!t) continue;
        // The name is copied before the deletion because `t` points into the document's own track,
        // which is gone by the time the note is written.
        char name[48];
        cutCopy(name, t->name, 47);
        if (deleteTrack(*ctx.editor, spec.templateTracks[i]) == kEditDone)
            ctx.note("the template's empty track \"%s\" made way for the song's parts", name);
    }
    u32 tracks[kSpecParts] = {};
    bool ok = formStep(ctx, spec) && chordsStep(ctx, spec) && partsStep(ctx, spec, tracks) && varyStep(ctx, spec) &&
              endingStep(ctx, spec);
    if (ok) {
        ctx.prefix = "mix: ";
        JsonValue* mix = member(spec.merged, "mix");
        // The mix runs even when the spec has none; the tool then gets an empty object.
        ok = runUnder(ctx, "mix", mixTemplate, mix ? mix : jsonNew(*spec.arena, kJsonObject));
    }
    ok = ok && layersStep(ctx, spec, tracks);
    ctx.prefix = nullptr;
    if (!ok) return false;
    finishStep(ctx);
    // Validation builds the real song first, so the answer describes the true result, and then
    // cancels the open transaction. When ctx.validating is already set, the cancelling is not done
    // here.
    if (spec.validateOnly && !ctx.validating) {
        History& history = ctx.editor->history;
        if (history.depth) history.cancel(&doc);
        ctx.note("validated only: nothing was changed");
    }
    return ctx.errorCount == 0;
}

// Bakes Smart parts into a temporary copy so that their notes can be counted without touching
// `doc`. Ranges are worked out per track, then notes are tallied through the clip instances, and
// the lines are written in track order. The copy is destroyed whether or not baking succeeded.
bool composeCheckParts(Document& doc, Array<char>* out) {
    out->clear();
    Document* copy = static_cast<Document*>(doc.alloc->alloc(doc.alloc->ctx, sizeof(Document), alignof(Document)));
    bool baked = false;
    if (copy) {
        std::memset(static_cast<void*>(copy), 0, sizeof(Document));
        copy->init(doc.alloc);
        baked = bakeSmartParts(doc, copy);
    }
    // Without the copy the written parts alone are checked.
    const Document& song = baked ? *copy : doc;
    // One Count per track, in the order of song.tracks. Tracks that aren't checked, such as drums,
    // get an entry too, because the tally below finds its entry by the track's position.
    struct Count {
        u32 all, under, over;
        u8 lowest, highest;
        bool checked;
    };
    Array<Count> counts;
    counts.init(doc.alloc);
    for (const Track& t : song.tracks) {
        Count c{};
        if (t.kind == kKindStrings && t.rowCount) {
            u32 low = 127, high = 0;
            for (u32 s = 0; s < t.rowCount && s < 16; ++s) {
                low = t.tuning[s] < low ? t.tuning[s] : low;
                high = t.tuning[s] > high ? t.tuning[s] : high;
            }
            // The range runs from the lowest open string to the top fret of the highest one, both
            // raised by the capo, with 24 frets assumed when maxFret is 0. Strings from 40 to 64
            // with a capo at 2 give 42 to 90. Values are held to 127 before they are narrowed to
            // u8.
            u32 top = high + t.capo + (t.maxFret ? t.maxFret : 24u);
            c.lowest = u8(low + t.capo > 127 ? 127 : low + t.capo);
            c.highest = u8(top > 127 ? 127 : top);
            c.checked = true;
        } else if (t.kind == kKindKeys) {
            const Instrument* instrument = instrumentOfTrack(song, t);
            c.lowest = instrument ? instrument->lowest : 21;
            c.highest = instrument ? instrument->highest : 108;
            c.checked = true;
        }
        counts.push(c);
    }
    // Notes are counted per placement: a clip of 10 notes placed twice adds 20 to `all`, and each
    // note out of range counts twice as well.
    for (const ClipInstance& inst : song.instances) {
        const Voice* v = song.voice(inst.voiceId);
        const Track* t = v ? song.track(v->trackId) : nullptr;
        const DocContent* content = song.content(inst.contentId);
        if (!t || !content) continue;
        Count& c = counts[u32(t - song.tracks.items)];
        if (!c.checked) continue;
        for (Handle h : content->notes) {
            EntityRecord r{};
            if (!readNote(song, h, &r)) continue;
            // The mask is tested first, since the articulation flags only mean something when the
            // record says it has them.
            if ((r.mask & kMaskArticulations) && (r.articulations.flags & kDeadNote)) continue;
            ++c.all;
            if (r.noteBase.pitch < c.lowest) ++c.under;
            if (r.noteBase.pitch > c.highest) ++c.over;
        }
    }
    for (u32 i = 0; i < song.tracks.count; ++i) {
        const Track& t = song.tracks[i];
        const Count& c = counts[i];
        if (c.under + c.over)
            textAddf(*out, "%s: %u of %u notes out of its range (%u under, %u over)\n", t.name, c.under + c.over,
                     c.all, c.under, c.over);
        // Separate from the range count: a pitch can lie within the instrument's range and still
        // not be playable where it is written, so one track may get both lines.
        if (c.checked && t.kind == kKindStrings)
            if (u32 unplayable = song.unplayableNotes(t.id))
                textAddf(*out, "%s: %u notes can't be played where they're written\n", t.name, unplayable);
    }
    counts.release();
    if (copy) {
        copy->destroy();
        doc.alloc->free(doc.alloc->ctx, copy, sizeof(Document));
    }
    return out->count == 0;
}

}  // namespace vx::compose
