/*
 * Renders a song, a track or a layer offline and reports its loudness, peak, crest and octave
 * bands. renderBlocks builds a temporary engine and passes its sound block by block to a
 * RenderSink, which either keeps it (renderPart) or meters it on the fly (meterPart). The measure
 * tool settles the stretch and what to render, then runs the mix, the layers and the tracks in
 * turn through one lambda that refills a single shared Levels. The mix must come first, because
 * running out of its share of time shortens the stretch for the renders after it. The clock is a
 * replaceable process-wide function.
 */
#include "core/agent/compose/Measure.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Layers.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/session/MeasureBank.h"
#include "core/agent/text/AgentText.h"
#include "core/audio/dsp/Loudness.h"
#include "core/audio/engine/Engine.h"
#include "core/audio/instruments/TsfDrumKit.h"
#include "core/audio/instruments/TsfInstrument.h"
#include "core/base/Allocator.h"
#include "core/base/Sentences.h"
#include "core/edit/LayerOps.h"
#include "core/edit/SoundOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

namespace {

// Index b names the band held in bands[b], so this order must follow the meter's, lowest octave
// first.
constexpr const char* kBandKeys[kOctaveBandCount] = {"31", "63", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"};

// A steady clock never runs backwards or jumps when the system time is set, so a time budget can't
// be stretched or cut short by that.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double (*gClock)() = steadySeconds;

Allocator* allocatorOf(const Document& doc) { return doc.alloc ? doc.alloc : defaultAllocator(); }

}  // namespace

namespace {

// Peak over RMS in dB from the largest magnitude and the sum of the squares
// of `count` samples.
double crestFrom(double peak, double squares, u64 count) {
    // No samples, silence or a NaN give minus infinity, which levelField writes as "silent"; the
    // negated comparisons are what catch NaN. A full-scale sine has peak 1 and RMS 0.707, so its
    // crest is about 3 dB.
    double rms = count ? std::sqrt(squares / double(count)) : 0;
    if (!(rms > 1e-9) || !(peak > 0)) return -INFINITY;
    return 20 * std::log10(peak / rms);
}

// Where a render's frames go: `start` once the engine is made, with the
// frames to come (false stops the render there), then each block in order.
struct RenderSink {
    bool (*start)(void* ctx, u64 frames);
    void (*take)(void* ctx, const float* block, u32 frames);
    void* ctx;
    // Above 0: the composeClock() time at which the render stops where it got
    // to; `taken` (may be null) receives the frames handed on.
    double deadline = 0;
    u64* taken = nullptr;
};

// Blocks rendered between two looks at the clock: about 0.2 s of sound.
constexpr u64 kBlocksBetweenClockReads = 16;

// renderPart's work, handing the blocks on instead of keeping them. False
// when the engine could not be made (the sink then hears nothing).
bool renderBlocks(Document& doc, u32 trackId, double start, double seconds, u32 layerId, const RenderSink& sink) {
    // The track id 0 renders the whole mix and the layer id 0 plays no layer. A true result says
    // only that the engine was made: the sink may have refused to start, or the deadline may have
    // cut the render short.
    Allocator* alloc = allocatorOf(doc);
    void* memory = allocBytes(alloc, sizeof(Engine), 8);
    if (!memory) return false;
    std::memset(memory, 0, sizeof(Engine));
    Engine* e = new (memory) Engine;
    e->init(&doc, alloc, kRenderRate, kRenderBlock);
    e->setOffline(true);
    e->lean = 1;
    // Without a loaded bank the engine simply gets no SoundFont instrument; the render still goes
    // ahead. The drum kit is built from the font and has a slot of its own, and failing to make it
    // leaves the font in use.
    if (TsfBank* bank = agentMeasureBank()) {
        if (Instrument* font = createTsfInstrument(alloc, bank, kRenderRate, kRenderBlock)) {
            Instrument* kit = createTsfDrumBank(alloc, font, kRenderRate);
            e->setInstrument(font, kSlotSoundFont);
            if (kit) e->setInstrument(kit, kSlotSoundFontDrums);
        }
    }
    e->options.soloTrack = trackId;
    e->options.offline = 1;
    // Set for a single track but not for the mix, so a track is measured with skipMaster on and
    // its levels don't come from the same chain as the mix's.
    if (trackId) {
        e->options.noMedia = 1;
        e->options.skipMaster = 1;
    }
    e->options.endSeconds = start + seconds;
    e->options.startSeconds = start;
    // The options and the layer go in before update() and play(), so that the first rendered frame
    // already follows them.
    if (layerId) e->setLayer(layerId, 0);
    e->update();
    e->play(start);

    // Rounded up so that a fraction of a frame at the end is still covered. A negative or NaN
    // length gives 0 frames, and the sink then starts but receives no blocks.
    double wanted = std::ceil(seconds * kRenderRate);
    u64 frames = wanted > 0 ? u64(wanted) : 0;
    if (sink.start(sink.ctx, frames)) {
        f32 block[2 * kRenderBlock];
        // The engine's output lags by totalLatency frames. That many are rendered and thrown away,
        // so the first block handed on begins with the sound of `start`. With a latency of 700 and
        // blocks of 512, this renders 512 and then 188.
        for (u32 left = e->totalLatency; left > 0;) {
            u32 n = left < kRenderBlock ? left : kRenderBlock;
            e->render(block, n, 0);
            left -= n;
        }
        u64 at = 0;
        for (u64 blocks = 0; at < frames; at += kRenderBlock, ++blocks) {
            // The clock is first read after 16 blocks, so even a deadline already past lets those
            // through. A stop falls between blocks, which keeps the handed-on sound whole.
            if (sink.deadline > 0 && blocks % kBlocksBetweenClockReads == 0 && blocks &&
                compose::composeClock() > sink.deadline)
                break;
            u32 n = frames - at < kRenderBlock ? u32(frames - at) : kRenderBlock;
            e->render(block, n, 0);
            sink.take(sink.ctx, block, n);
        }
        // `at` advances by full blocks and may pass the end: 1200 frames in blocks of 512 leave it
        // at 1536, so the count is capped at 1200. After an early stop `at` is below `frames` and
        // is itself the count.
        if (sink.taken) *sink.taken = at < frames ? at : frames;
    }
    // The engine was built by placement new in allocator memory, so it is taken down by hand in
    // this order, and freed with the same size it was allocated with.
    e->destroy();
    e->~Engine();
    freeBytes(alloc, memory, sizeof(Engine));
    return true;
}

// Sound is interleaved stereo, two floats to a frame. Earlier contents are dropped, and the room
// is reserved up front so that appending blocks needn't keep growing the array.
bool keepStart(void* ctx, u64 frames) {
    auto* out = static_cast<Array<float>*>(ctx);
    out->clear();
    out->reserve(frames * 2);
    return true;
}
void keepBlock(void* ctx, const float* block, u32 frames) { static_cast<Array<float>*>(ctx)->append(block, 2 * frames); }

// One rendering's figures.
struct Levels {
    LoudnessReport loudness;
    double crest;
    // Filled only by a metering that asked for bands. When one Levels is reused, a rendering
    // without them leaves the previous figures here, so they must not be written out then.
    double bands[kOctaveBandCount];
    u64 frames;  // measured, at kRenderRate
};

// A rendering metered as it is made, so that it never sits whole in memory.
struct Meter {
    LoudnessStream stream;
    Allocator* alloc;
    bool bands;
    // Tells a meter that couldn't start from an engine that couldn't be made, which renderBlocks'
    // result alone doesn't show.
    bool started;
};
// Returning false makes renderBlocks skip the render, so meterBlock never feeds a stream that
// failed to start.
bool meterStart(void* ctx, u64 frames) {
    auto* m = static_cast<Meter*>(ctx);
    m->started = loudnessStart(&m->stream, frames, kRenderRate, m->bands, m->alloc);
    return m->started;
}
void meterBlock(void* ctx, const float* block, u32 frames) { loudnessFeed(&static_cast<Meter*>(ctx)->stream, block, frames); }

// kNoEngine means nothing was rendered for want of an engine, kNoMeter that the meter refused to
// start; `out` is filled for kMetered alone.
enum Metered { kNoEngine, kNoMeter, kMetered };

// Renders a stretch as renderPart does and meters it on the way (the octave
// bands only when asked).
// With a deadline the render may stop short: `seconds` then comes back as
// the stretch rendered and metered.
Metered meterPart(Document& doc, u32 trackId, double start, double* seconds, u32 layerId, bool bands, Levels* out,
                  double deadline) {
    Meter m;
    m.alloc = allocatorOf(doc);
    m.bands = bands;
    m.started = false;
    u64 taken = 0;
    RenderSink sink{meterStart, meterBlock, &m, deadline, &taken};
    if (!renderBlocks(doc, trackId, start, *seconds, layerId, sink)) return kNoEngine;
    // Shortened only when fewer frames arrived than were asked for, so a caller can detect a cut
    // by comparing `seconds` with what it passed in. A full render leaves the value exactly as it
    // was, with no rounding through frames.
    if (m.started && taken < u64(std::ceil(*seconds * kRenderRate))) *seconds = double(taken) / kRenderRate;
    if (!m.started) return kNoMeter;
    loudnessFinish(&m.stream, &out->loudness, bands ? out->bands : nullptr);
    // The squares are summed over both channels, so the divisor is samples, twice the frames.
    out->crest = crestFrom(m.stream.samplePeak, m.stream.squares, 2 * m.stream.frames);
    out->frames = m.stream.frames;
    return kMetered;
}

void writeLevels(JsonWriter& w, const Levels& levels);

}  // namespace

// Has no deadline and holds the whole stretch in memory, two floats a frame. When it returns false
// the sink never started, so `out` keeps its old contents.
bool renderPart(Document& doc, u32 trackId, double start, double seconds, Array<float>* out, u32 layerId) {
    return renderBlocks(doc, trackId, start, seconds, layerId, RenderSink{keepStart, keepBlock, out});
}

// `count` is in samples, not frames: for interleaved stereo pass twice the frames, and both
// channels are pooled into one figure.
double crestOf(const float* samples, u64 count) {
    double peak = 0, sum = 0;
    for (u64 i = 0; i < count; ++i) {
        double v = std::fabs(double(samples[i]));
        if (v > peak) peak = v;
        sum += v * v;
    }
    return crestFrom(peak, sum, count);
}

void levelField(JsonWriter& w, const char* key, double value) {
    w.key(key);
    // JSON has no infinity, and silence measures as minus infinity, so it is written as a word.
    // Finite values are rounded to one decimal with halves going up: -14.26 becomes -14.3, and
    // -14.25 becomes -14.2.
    if (!std::isfinite(value))
        w.string("silent");
    else
        w.number(std::floor(value * 10 + 0.5) / 10);
}

namespace {

// Writes into the object the caller has open, and needs Levels whose bands were measured.
void writeLevels(JsonWriter& w, const Levels& levels) {
    const LoudnessReport& r = levels.loudness;
    levelField(w, "lufs", r.integrated);
    // The short-term loudness is a 3 s window: a shorter stretch has none,
    // which is not the same as silence.
    if (double(levels.frames) < 3 * kRenderRate && !std::isfinite(r.shortTermMax)) {
        w.key("short_term_max_lufs");
        w.string("n/a: shorter than 3 s");
    } else {
        levelField(w, "short_term_max_lufs", r.shortTermMax);
    }
    levelField(w, "true_peak_dbtp", r.truePeak);
    levelField(w, "crest_db", levels.crest);
    // The key is left out when nothing clipped, so its mere presence is the warning.
    if (r.clipped > 0) {
        w.key("clipped_samples");
        w.integer(i64(r.clipped));
    }
    w.key("bands_db");
    w.beginObject(true);
    for (u32 b = 0; b < kOctaveBandCount; ++b) levelField(w, kBandKeys[b], levels.bands[b]);
    w.endObject();
}

}  // namespace

// Meters interleaved stereo already in memory, at kRenderRate, and writes the same fields as a
// live rendering. When the meter can't start, the open object gets "not_measured" in their place.
bool measured(JsonWriter& w, const Array<float>& audio, Allocator* alloc) {
    Levels levels;
    u64 frames = audio.count / 2;
    LoudnessStream stream;
    if (!loudnessStart(&stream, frames, kRenderRate, true, alloc)) {
        w.key("not_measured");
        w.string("out of memory for the meter");
        return false;
    }
    loudnessFeed(&stream, audio.items, frames);
    loudnessFinish(&stream, &levels.loudness, levels.bands);
    levels.crest = crestFrom(stream.samplePeak, stream.squares, 2 * stream.frames);
    levels.frames = stream.frames;
    writeLevels(w, levels);
    return true;
}

namespace compose {

const char* const kMeasureDescription =
    "Render the song (or some bars, or one track) offline and measure it, as a mastering meter would: for the mix "
    "and for each track alone, loudness (LUFS integrated and its loudest 3 s, n/a on a stretch shorter than 3 s), "
    "true peak (dBTP), crest (peak over "
    "RMS, dB) and ten octave bands (31 Hz to 16 kHz, dB): before and after a change, what it did (the 808 "
    "dirtier: crest down, 1-2 kHz up; the pad ducking: its level under the kicks). Changes nothing; after an edit "
    "this turn it measures the proposal. A long song: bars, or it measures its first three minutes.";

// The property names must match those that measureSpanOf and measureChoiceOf look up in the
// arguments.
const char* const kMeasureSchema =
    R"({"type": "object", "properties": {)"
    R"j("bars": {"type": "string", "description": "\"13-20\"; default the whole song (three minutes at most)"}, )j"
    R"j("track": {"type": "string", "description": "one track measured alone besides the mix; \"mix\": the mix only; default every track that plays"}, )j"
    R"j("layer": {"type": "string", "description": "a layer's name (or its intensity, \"1\"): the mix as that layer plays it, and its tracks; \"all\": each layer's mix, to compare their loudness (a song with layers says each one's anyway)"}}})j";

double composeClock() { return gClock(); }
// Null restores the real clock. The replacement holds for the whole process until it is set again.
void setComposeClockForTest(double (*now)()) { gClock = now ? now : steadySeconds; }

bool measureHearsSoundFont() { return agentMeasureBank() != nullptr; }

// Gains are stored in thousandths, so 750 gives 0.75. No layer means full gain, while a track the
// layer doesn't list gives 0: it is silent there. The fixed bound of 32 keeps the scan within the
// array whatever trackCount says.
double layerGain(const Layer* layer, u32 trackId) {
    if (!layer) return 1;
    for (u32 i = 0; i < layer->trackCount && i < 32; ++i)
        if (layer->tracks[i] == trackId) return layer->gains[i] / 1000.0;
    return 0;
}

bool playsSoundFont(u8 kind, u8 flags) {
    // The explicit flag wins for any kind of track. Without it, a keys track plays the SoundFont
    // unless it is flagged as a synth.
    if (flags & kTrackSoundFont) return true;
    return kind == kKindKeys && !(flags & kTrackSynth);
}

// Measures one track with no layer applied; a deadline of 0 means no time limit. On false `lufs`
// and `bands` are untouched, and `overtaken` separates running out of time from an engine or meter
// that couldn't be made. A partial measurement is dropped rather than returned.
bool measureStem(Document& doc, u32 trackId, double start, double seconds, double bands[10], double* lufs,
                 double deadline, bool* overtaken) {
    Levels levels;
    double rendered = seconds;
    if (overtaken) *overtaken = false;
    if (meterPart(doc, trackId, start, &rendered, 0, true, &levels, deadline) != kMetered) return false;
    if (rendered < seconds) {
        if (overtaken) *overtaken = true;
        return false;
    }
    *lufs = levels.loudness.integrated;
    for (u32 b = 0; b < kOctaveBandCount; ++b) bands[b] = levels.bands[b];
    return true;
}

namespace {

// The song's end: its content, or a Smart part reaching further.
i64 songEnd(const Document& doc) {
    i64 end = doc.contentEnd();
    // A part with bit 0 set is treated by playsIn as playing everywhere, so its end says nothing
    // about the song's length and is left out.
    for (const SmartPart& p : doc.smartParts)
        if (!(p.flags & 1) && p.end > end) end = p.end;
    return end;
}

i64 instanceEnd(const Document& doc, const ClipInstance& in) {
    // A span of 0 means the clip runs for its content's own length. With its content missing too,
    // the clip ends where it starts and takes up no time.
    if (in.span > 0) return in.start + in.span;
    const DocContent* c = doc.content(in.contentId);
    return in.start + (c ? c->length : 0);
}

// Whether a track plays something in [from, to): a Smart part over it, or a
// clip with notes.
bool playsIn(const Document& doc, const Track& t, i64 from, i64 to) {
    // Both tests are half-open: something that ends exactly at `from` or starts exactly at `to`
    // doesn't count. A part with bit 0 set counts for its track whatever its range.
    for (const SmartPart& p : doc.smartParts)
        if (p.track == t.id && ((p.flags & 1) || (p.start < to && p.end > from))) return true;
    for (const ClipInstance& in : doc.instances) {
        const DocContent* c = doc.content(in.contentId);
        if (!c || c->notes.count == 0 || in.start >= to || instanceEnd(doc, in) <= from) continue;
        for (const Voice& v : doc.voices)
            if (v.id == in.voiceId && v.trackId == t.id) return true;
    }
    return false;
}

void clockText(char* out, u32 size, double seconds) {
    // Negative and NaN times become 0, which also makes the unsigned conversion below valid. 75.5
    // s has one whole minute and prints as "1:15.5"; 65 s prints as "1:05.0".
    if (!(seconds > 0)) seconds = 0;
    u64 whole = u64(seconds);
    u64 minutes = whole / 60;
    std::snprintf(out, size, "%llu:%04.1f", static_cast<unsigned long long>(minutes), seconds - double(minutes * 60));
}

// `index` is the position in doc.tracks; the number shown is the track's label, which needn't be
// the same.
void trackText(const Document& doc, u32 index, char* out, u32 size) {
    std::snprintf(out, size, "t%u \"%s\"", trackLabel(doc, index), doc.tracks.items[index].name);
}

}  // namespace

namespace {

// The stretch a call measures, in ticks and seconds.
struct MeasureSpan {
    // The end tick is exclusive, so the last bar measured is the one holding endTick - 1.
    i64 startTick;
    i64 endTick;
    double startSeconds;
    double length;
};

// The bars asked (or the song), cut to the longest a call measures with a
// note that says so. False, with the error given, when there is nothing.
bool measureSpanOf(Ctx& ctx, JsonValue* args, MeasureSpan* span) {
    Document& doc = *ctx.document;
    i64 startTick = 0, endTick = songEnd(doc);
    JsonValue* bars = member(args, "bars");
    bool barsGiven = bars && bars->kind != kJsonNull;
    if (barsGiven) {
        u32 first = 0, last = 0;
        if (!parseBarRange(doc, agentBarsArg(args, "bars"), &first, &last)) {
            ctx.error("bars: \"13-20\", \"13\" or \"13-\" (to the end)");
            return false;
        }
        startTick = doc.meter.barStart(first);
        // The range's last bar is inclusive, so the stretch ends where the following bar starts.
        // An open range such as "13-" keeps the song's end set above.
        if (last != kToSongEnd) endTick = doc.meter.barStart(last + 1);
    }
    // Also catches an open range that begins past the song's end.
    if (startTick >= endTick) {
        ctx.error("nothing to measure there: the song plays nothing%s", barsGiven ? " in those bars" : " yet");
        return false;
    }
    const TempoMap& tempo = doc.playingTempo();
    double startSeconds = tempo.secondsAt(f64(startTick));
    // Taken as the difference of two positions on the tempo map, so tempo changes inside the
    // stretch are counted.
    double length = tempo.secondsAt(f64(endTick)) - startSeconds;
    if (length > kMeasureMaxSeconds) {
        ctx.note("measured the first %g seconds of the %.0f asked (bars narrows it)", kMeasureMaxSeconds, length);
        length = kMeasureMaxSeconds;
        // The tick end follows the shortened length, because the bars shown and the choice of
        // tracks are worked out from ticks. It stays at least one tick past the start, so that
        // endTick - 1 still falls inside the stretch.
        endTick = i64(std::floor(tempo.tickAt(startSeconds + length)));
        if (endTick <= startTick) endTick = startTick + 1;
    }
    *span = MeasureSpan{startTick, endTick, startSeconds, length};
    return true;
}

// What a call measures besides the mix: one layer or every layer, and the
// tracks (the one asked, or every track that plays there and is heard).
struct MeasureChoice {
    // Holds layerCount valid entries in intensity order; the rest are not initialised.
    const Layer* ordered[8];
    u32 layerCount = 0;
    const Layer* chosen = nullptr;
    bool everyLayer = false;
    bool trackGiven = false;
    // Positions in doc.tracks, not track ids. They hold as long as the track list doesn't change
    // during the call.
    u32 selected[64];
    u32 selectedCount = 0;
};

bool measureChoiceOf(Ctx& ctx, JsonValue* args, const MeasureSpan& span, MeasureChoice* c) {
    Document& doc = *ctx.document;
    c->layerCount = layersInOrder(doc, c->ordered, 8);
    JsonValue* layerArg = member(args, "layer");
    // These words are tested before layer names, so a layer actually called "all" can't be picked
    // by that name, though its intensity number still reaches it.
    if (isString(layerArg) && (equalsNoCase(layerArg->string, "all") || equalsNoCase(layerArg->string, "each"))) {
        if (c->layerCount == 0) {
            ctx.error("layer: this song has no layers (set_layers makes them)");
            return false;
        }
        c->everyLayer = true;
    } else if (layerArg && layerArg->kind != kJsonNull) {
        c->chosen = layerRef(ctx, layerArg, "layer");
        if (!c->chosen) return false;
    }
    JsonValue* trackArg = member(args, "track");
    c->trackGiven = trackArg && trackArg->kind != kJsonNull;
    // "mix" counts as a given track that selects nothing: the track list stays empty, and the
    // layers are skipped unless every one was asked for.
    bool mixOnly = isString(trackArg) && (equalsNoCase(trackArg->string, "mix") || equalsNoCase(trackArg->string, "master"));
    if (c->trackGiven && !mixOnly) {
        // A track named outright is measured even if it is muted or plays nothing there; the
        // filters below apply just to the default choice.
        const Track* t = trackRef(ctx, trackArg, "track");
        if (!t) return false;
        c->selected[c->selectedCount++] = u32(t - doc.tracks.items);
    } else if (!c->trackGiven) {
        for (u32 i = 0; i < doc.tracks.count && c->selectedCount < 64; ++i) {
            const Track& t = doc.tracks.items[i];
            if (t.kind == kKindChords || (t.flags & kTrackMuted)) continue;
            if (!playsIn(doc, t, span.startTick, span.endTick)) continue;
            // A track that is silent in the chosen layer is left out rather than rendered as
            // silence.
            if (c->chosen && !(layerGain(c->chosen, t.id) > 0)) continue;
            c->selected[c->selectedCount++] = i;
        }
    }
    return true;
}

// Each layer's loudness, and how much louder than the one before it it is.
template <class Render>
void writeLayerLevels(Ctx& ctx, const MeasureChoice& c, const Levels& levels, Render& render) {
    // `levels` is the object that `render` refills, so each layer's figures must be read before
    // the next call. No bands are asked for here, and none are written.
    JsonWriter& w = *ctx.writer;
    w.key("layers");
    w.beginArray(false);
    double previous = -INFINITY;
    for (u32 i = 0; i < c.layerCount; ++i) {
        const Layer& layer = *c.ordered[i];
        w.beginObject(true);
        w.key("layer");
        w.string(layer.name);
        double lufs = -INFINITY;
        if (render(0, layer.id, false)) {
            const LoudnessReport& r = levels.loudness;
            lufs = r.integrated;
            levelField(w, "lufs", r.integrated);
            levelField(w, "true_peak_dbtp", r.truePeak);
            levelField(w, "crest_db", levels.crest);
            // The first layer has nothing to be compared with. If one measures -18 and the next
            // -20, the field says -2, and because -20 is below -18.5 a note reports it as 2.0 LU
            // quieter. Drops of up to half a unit pass without a note.
            if (std::isfinite(previous) && std::isfinite(lufs)) {
                levelField(w, "louder_than_the_one_before_lu", lufs - previous);
                if (lufs < previous - 0.5)
                    ctx.note("layer \"%s\" is %.1f LU quieter than the one before it: layers go up in intensity "
                             "(add a track, or lower the one under it with a gain)",
                             layer.name, previous - lufs);
            }
        }
        w.endObject();
        // A layer that was silent or not measured leaves minus infinity here, so the next one gets
        // no comparison instead of one with an older layer.
        previous = lufs;
    }
    w.endArray();
    if (!c.chosen && c.layerCount > 0)
        ctx.note("\"mix\" is every track at once (no layer): what plays until one is chosen");
}

// Each selected track's levels, with a note where its sound was not the one
// it plays; a track the budget has no time left for is marked, counted in
// `overBudget`.
template <class Render>
void writeTrackLevels(Ctx& ctx, const MeasureChoice& c, const Levels& levels, double began, Render& render,
                      u32* overBudget) {
    Document& doc = *ctx.document;
    JsonWriter& w = *ctx.writer;
    w.key("tracks");
    w.beginArray(false);
    bool bank = measureHearsSoundFont();
    for (u32 s = 0; s < c.selectedCount; ++s) {
        u32 index = c.selected[s];
        const Track& t = doc.tracks.items[index];
        char name[120];
        trackText(doc, index, name, sizeof name);
        w.beginObject(true);
        w.key("track");
        w.string(name);
        // Checked before a render starts, so no engine is built for a track that has no time left.
        // A track asked for by name is exempt and is measured however long it takes.
        if (!c.trackGiven && composeClock() - began > kMeasureBudgetSeconds) {
            w.key("not_measured");
            w.string("the time budget: ask for it with \"track\"");
            ++*overBudget;
            w.endObject();
            continue;
        }
        if (render(t.id, c.chosen ? c.chosen->id : 0, true)) writeLevels(w, levels);
        w.endObject();
        // Drum tracks carry a kit and other tracks an instrument; a nonzero id means a sampled
        // sound. That note takes precedence, so a track is told of one substitution, not two.
        bool sampled = t.kind == kKindDrums ? trackKit(doc, t.id) != 0 : trackInstrument(doc, t.id) != 0;
        if (sampled)
            ctx.note("%s plays a sampled sound not loaded for measuring: measured as its built-in sound", name);
        else if (!bank && t.kind != kKindDrums && playsSoundFont(t.kind, t.flags))
            ctx.note("%s plays the SoundFont, not loaded here: measured silent", name);
    }
    w.endArray();
}

}  // namespace

bool measure(Ctx& ctx, JsonValue* args) {
    Document& doc = *ctx.document;
    JsonWriter& w = *ctx.writer;
    MeasureSpan span;
    if (!measureSpanOf(ctx, args, &span)) return false;
    MeasureChoice c;
    if (!measureChoiceOf(ctx, args, span, &c)) return false;

    char from[24], to[24], text[120];
    clockText(from, sizeof from, span.startSeconds);
    clockText(to, sizeof to, span.startSeconds + span.length);
    // The end is exclusive, hence the - 1: a stretch ending where bar 21 starts is shown as ending
    // with bar 20.
    std::snprintf(text, sizeof text, "bars %u-%u (%s to %s)", shownBar(doc, doc.meter.barAt(span.startTick)),
                  shownBar(doc, doc.meter.barAt(span.endTick - 1)), from, to);
    w.key("measured");
    w.string(text);

    double startSeconds = span.startSeconds, length = span.length;
    double began = composeClock();
    u32 notMeasured = 0;
    Levels levels;
    // The whole call keeps within the budget: the mix may take half of it
    // (the stretch then ends where its render got to, and every later render
    // measures that stretch), and a render the clock overtakes is left out.
    double deadline = c.trackGiven ? 0 : began + kMeasureBudgetSeconds;
    // `cutShort` and `levelsOfMixUnset` let the lambda recognise the opening mix, which alone gets
    // half the budget and may shorten the stretch.
    bool cutShort = false, levelsOfMixUnset = true;
    u32 overBudget = 0;
    // Each rendering is metered as it is made, one at a time.
    auto render = [&](u32 trackId, u32 layerId, bool bands) {
        double rendered = length;
        // True only for the first rendering. Later ones with the same ids are held to the full
        // deadline, since the flag is cleared once the mix is written.
        bool mix = trackId == 0 && layerId == (c.chosen ? c.chosen->id : 0) && !cutShort && levelsOfMixUnset;
        // If the budget were 40 s, the mix would have to stop at 20 and the rest at 40. With a
        // track given, the deadline is 0 and nothing is cut.
        double until = deadline > 0 ? (mix ? began + kMeasureBudgetSeconds / 2 : deadline) : 0;
        Metered got = meterPart(doc, trackId, startSeconds, &rendered, layerId, bands, &levels, until);
        if (got == kMetered && rendered < length) {
            // A layer or track cut short is discarded, because levels from a shorter stretch
            // couldn't be compared with the others.
            if (!mix) {
                w.key("not_measured");
                w.string("the time budget: ask for it with \"track\"");
                ++overBudget;
                return false;
            }
            cutShort = true;
            ctx.note("the time budget let the mix be measured over its first %.0f of %.0f seconds, and every "
                     "track over those (bars narrows it)",
                     rendered, length);
            // `length` is captured by reference, so later renders cover just the stretch the mix
            // reached. It must change after the note above, which still quotes the full length.
            // One frame is the minimum, so the stretch never becomes empty.
            length = rendered > 1.0 / kRenderRate ? rendered : 1.0 / kRenderRate;
        }
        if (got == kMetered) return true;
        w.key("not_measured");
        w.string(got == kNoEngine ? "no memory for an engine to render it" : "out of memory for the meter");
        // Counted apart from the time budget because the advice differs: less to render here,
        // single tracks there.
        ++notMeasured;
        return false;
    };

    if (c.chosen) {
        w.key("layer");
        w.string(c.chosen->name);
    }
    w.key("mix");
    w.beginObject(true);
    if (render(0, c.chosen ? c.chosen->id : 0, true)) writeLevels(w, levels);
    // Cleared even when the mix failed, so no later rendering is taken for it and allowed to
    // shorten the stretch.
    levelsOfMixUnset = false;
    w.endObject();

    // A song with layers gets them measured even unasked, unless one layer or a track was named.
    // "all" has them measured alongside a named track as well.
    if (c.everyLayer || (!c.chosen && !c.trackGiven && c.layerCount > 0)) writeLayerLevels(ctx, c, levels, render);
    // Runs in every case, so the answer has a "tracks" array even when it is empty, as after
    // "mix".
    writeTrackLevels(ctx, c, levels, began, render, &overBudget);
    if (const char* why = agentMeasureBankFailure())
        ctx.note("the SoundFont kivo-mcp was given did not load (%s): SoundFont tracks measured without it", why);
    if (overBudget)
        ctx.note("%u track%s not measured (the time budget; marked \"not_measured\"): ask for each with \"track\"",
                 overBudget, plural(overBudget));
    if (notMeasured)
        ctx.note("%u rendering%s not measured (no memory to render or meter; marked \"not_measured\"): ask again "
                 "for less (bars, track)",
                 notMeasured, plural(notMeasured));
    w.key("read");
    w.string("LUFS: streaming's loudness (\xE2\x88\x92" "14 is their target; a club master \xE2\x88\x92" "8 to "
             "\xE2\x88\x92" "6); true peak under \xE2\x88\x92" "1 dBTP is safe; crest is peak over RMS (under 8 dB: "
             "squashed, over 15: very dynamic); bands_db are octave levels, 31 Hz to 16 kHz: compare tracks' to see "
             "what masks what");
    return true;
}

}  // namespace compose
}  // namespace vx
