// The outline and bars texts.
#include "core/agent/text/SongTexts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/agent/text/AutomationText.h"
#include "core/agent/text/BarWriter.h"
#include "core/agent/text/Devices.h"
#include "core/agent/text/MusicWords.h"
#include "core/agent/text/PedalLyrics.h"
#include "core/base/Text.h"
#include "core/edit/ChordTimeline.h"
#include "core/edit/LayerOps.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "core/smart/SmartPart.h"

namespace vx {

namespace {

// The Smart feel and fills words by value.
const char* const kFeel[3] = {"straight", "natural", "loose"};
// Both tables are indexed by the part's own value. smartLines tests the range first and falls back
// to "natural" for the feel and "sections" for the fills, so a new entry here also needs its limit
// raised there.
const char* const kFills[4] = {"none", "sections", "every 8 bars", "every 4 bars"};

// Loops and meter calls work with the model's bar index from 0, and only text meant for the reader
// goes through this conversion. Keep the two apart: a shown number must not be passed back to the
// meter.
int shown(const Document& doc, u32 bar) { return int(shownBar(doc, bar)); }

// The start of the bar after the last one, so an exclusive end for ranges of ticks.
i64 songEndTick(const Document& doc) { return doc.meter.barStart(songBarCount(doc)); }

// The kinds writeBars looks at when the caller names no tracks; audio and chord tracks fall
// outside.
bool hasNotes(const Track& track) {
    return track.kind == kKindStrings || track.kind == kKindDrums || track.kind == kKindKeys;
}

// The tempo line: each bar's bpm where it changes, a ramp written once.
void tempoLine(const Document& doc, u32 bars, Array<char>& out) {
    const TempoMap& tempo = doc.playingTempo();
    textAdd(out, "tempo");
    bool any = false;
    for (u32 bar = 0; bar < bars; ++bar) {
        i64 start = doc.meter.barStart(bar);
        // Ramps are looked up only when the song doesn't follow a recording. Otherwise each bar
        // falls through to the sampled bpm below.
        if (!doc.followsRecording) {
            // The last event exactly at the bar's start.
            u32 seg = tempo.segmentForTick(f64(start));
            // A ramp is written only from an event exactly on the barline with another event after
            // it, since the next event supplies the target bpm and the bar where the ramp ends.
            if (seg < tempo.events.count && tempo.events[seg].tick == start && tempo.events[seg].ramp &&
                seg + 1 < tempo.events.count) {
                const TempoEvent& e = tempo.events[seg];
                const TempoEvent& next = tempo.events[seg + 1];
                u32 nextBar = doc.meter.barAt(next.tick);
                textAddf(out, "%s %d:%g→%g (%s to %d)", any ? " ·" : "", shown(doc, bar), e.bpm, next.bpm,
                         e.bpm > next.bpm ? "rit." : "accel.", shown(doc, nextBar));
                any = true;
                // Skips the bars inside the ramp, which would otherwise each print a bpm of their
                // own. For a ramp from model bar 4 to 8 this sets bar to 7 and the loop's
                // increment moves on to 8. A ramp ending in the same or the next bar needs no
                // jump.
                if (nextBar > bar + 1) bar = nextBar - 1;
                continue;
            }
        }
        f64 bpm = tempo.bpmAt(start);
        // Compares the tempo on the barline with the tempo one tick before it, so a change exactly
        // on the barline shows up. Bar 0 has nothing before it and is written regardless, unless a
        // ramp starting there has already been written.
        if (bar == 0 || bpm != tempo.bpmAt(start - 1)) {
            textAddf(out, "%s %d:%g", any ? " ·" : "", shown(doc, bar), bpm);
            any = true;
        }
    }
}

// " · swing 62% on eighths" when the track's source swings its notes.
void swingNote(const Document& doc, u32 trackId, Array<char>& out) {
    const PatchNode* source = channelSource(doc, trackId);
    i32 swing = processorParamIndex(kProcessorSource, "swing");
    i32 grid = processorParamIndex(kProcessorSource, "swinggrid");
    // A swing of 50 is straight and gets no note. The test is written as a negated "greater than"
    // so that a NaN is turned away too.
    if (!source || swing < 0 || grid < 0 || !(source->params[swing] > 50)) return;
    textAddf(out, " · swing %g%% on %s", f64(source->params[swing]),
             source->params[grid] >= 0.5f ? "sixteenths" : "eighths");
}

// The track's Smart parts: where each plays and how hard.
void smartNotes(const Document& doc, u32 trackId, Array<char>& out) {
    // Both branches leave a bracket open, which the last textAddf of the loop closes after the
    // intensity and complexity.
    for (const SmartPart& part : doc.smartParts) {
        if (part.track != trackId) continue;
        const char* style = smartStyleName(part.style);
        bool whole = part.flags & kSmartWholeSong;
        if (whole) {
            textAddf(out, " · smart %s (where it has no clip", *style ? style : "?");
        } else {
            // The part's end is exclusive, so the last bar is the one holding the tick before it:
            // a part that ends on the barline of bar 9 is shown as ending in bar 8. An empty part
            // falls back to its start.
            i64 last = part.end > part.start ? part.end - 1 : part.start;
            textAddf(out, " · smart %s %d-%d (", *style ? style : "?", shown(doc, doc.meter.barAt(part.start)),
                     shown(doc, doc.meter.barAt(last)));
        }
        // A stored intensity of 0 means automatic. The word "auto" is then followed by the value
        // smartIntensityAt works out at the part's start, so the reader still sees a number.
        textAddf(out, "%sintensity %s%u, complexity %u)", whole ? "; " : "", part.intensity ? "" : "auto ",
                 u32(smartIntensityAt(doc, part, part.start)), u32(part.complexity));
    }
}

// The layers line: each layer's tracks with their levels, and how the song
// plays before one is chosen.
void layersLine(const Document& doc, Array<char>& out) {
    const Layer* layers[kMaxLayers];
    u32 count = layersInOrder(doc, layers, kMaxLayers);
    if (!count) return;
    textAdd(out, "layers:");
    for (u32 i = 0; i < count; ++i) {
        const Layer& layer = *layers[i];
        textAddf(out, "%s %u \"", i ? ";" : "", i + 1);
        textAddUtf8(out, layer.name);
        textAdd(out, "\" (");
        bool first = true;
        for (u32 k = 0; k < layer.trackCount && k < kLayerTracks; ++k) {
            // kNoTrack is both the "not found" result and the loop's stop condition. Layers hold
            // track ids, while trackLabel wants an index, hence the search.
            u32 index = kNoTrack;
            for (u32 t = 0; t < doc.tracks.count && index == kNoTrack; ++t)
                if (doc.tracks[t].id == layer.tracks[k]) index = t;
            // A layer can hold an id that no track in the document has; it is passed over, and
            // `first` stays as it was so that the spacing stays right.
            if (index == kNoTrack) continue;
            textAddf(out, "%st%u", first ? "" : " ", trackLabel(doc, index));
            // Gains are stored in thousandths and 1000 is the unchanged level, which goes
            // unmentioned; 750 is written as ×0.75.
            if (layer.gains[k] != 1000) textAddf(out, "×%.2f", f64(layer.gains[k]) / 1000);
            first = false;
        }
        // The fade is stored in milliseconds: 1500 gives "1.5 s".
        textAddf(out, ", crossfade %.1f s)", f64(layer.fade) / 1000);
    }
    textAdd(out, " · every track plays until one is chosen (play_layer)\n");
}

// Writes one track's line of the outline: label and name, then what the kind can play, then facts
// separated by " · " that appear only when they apply. Each helper called here adds its own
// leading separator, so the order can change without leaving stray dots.
void trackLine(const Document& doc, u32 index, Array<char>& out) {
    const Track& track = doc.tracks[index];
    textAddf(out, "t%u \"", trackLabel(doc, index));
    textAddUtf8(out, track.name);
    textAdd(out, "\" ");
    char name[8];
    if (track.kind == kKindAudio) {
        textAdd(out, "audio (a recording: no notes)");
    } else if (track.kind == kKindKeys) {
        char high[8];
        pitchName(track.range[0], name);
        pitchName(track.range[1], high);
        textAddf(out, "keys %s-%s", name, high);
    } else if (track.kind == kKindDrums) {
        textAdd(out, "drums · lanes");
        for (u32 lane = 0; lane < track.rowCount && lane < 16; ++lane) {
            const DrumElement* e = Document::drumElement(track, lane);
            textAddf(out, " %s", e && e->key ? e->key : "?");
        }
    } else {
        // Caps the count at 16 before it is used as an index into the tuning. The loop below runs
        // from the highest index down to 0, and `s-- > 0` tests before it decrements so the
        // unsigned counter ends cleanly.
        u32 strings = track.rowCount < 16 ? track.rowCount : 16;
        textAddf(out, "strings %u", strings);
        for (u32 s = strings; s-- > 0;) {
            pitchName(track.tuning[s], name);
            textAddf(out, " %s", name);
        }
        if (track.capo) textAddf(out, " · capo %u", u32(track.capo));
        textAddf(out, " · frets 0-%u", u32(track.maxFret));
    }
    swingNote(doc, track.id, out);
    u32 voices = trackVoiceCount(doc, track.id);
    if (track.kind != kKindAudio) {
        Array<PlacedNote> notes;
        notes.init(doc.alloc);
        i64 end = songEndTick(doc);
        // -1 stands for "no note yet", since a real tick can be 0.
        i64 earliest = -1, latest = -1;
        u32 count = 0;
        for (u32 v = 0; v < voices; ++v) {
            // Each call has to leave only this voice's notes in the array, in order of time: the
            // sum adds the whole count, and the first and last entries are taken as the voice's
            // earliest and latest notes.
            voiceNotes(doc, trackVoice(doc, track.id, v), 0, end, notes);
            if (!notes.count) continue;
            count += notes.count;
            if (earliest < 0 || notes[0].tick < earliest) earliest = notes[0].tick;
            if (notes[notes.count - 1].tick > latest) latest = notes[notes.count - 1].tick;
        }
        notes.release();
        if (count) {
            textAddf(out, " · bars %d-%d · %u notes", shown(doc, doc.meter.barAt(earliest)),
                     shown(doc, doc.meter.barAt(latest)), count);
        } else {
            textAdd(out, " · no notes");
        }
    }
    if (voices > 1) textAddf(out, " · voices %u", voices);
    smartNotes(doc, track.id, out);
    if (track.flags & kTrackMuted) textAdd(out, " · muted");
    // The bar list goes into a buffer of its own because the words before it belong in the line
    // only if writeMutedBars finds something.
    Array<char> runs;
    runs.init(doc.alloc);
    if (writeMutedBars(doc, track.id, 0, songEndTick(doc), runs)) {
        textAdd(out, " · out (muted, notes kept) in bars ");
        textAddBytes(out, runs.items, runs.count);
    }
    runs.release();
    textAdd(out, "\n");
}

// The name of the section marker in force at `tick`; null when none.
const char* sectionAt(const Document& doc, i64 tick) {
    // Walks the markers until one lies past the tick, which relies on their being in order of
    // time. A marker exactly at the tick counts as in force. The result is the marker's own name,
    // not a copy.
    const char* name = nullptr;
    for (const Marker& m : doc.markers) {
        if (m.tick > tick) break;
        name = m.name;
    }
    return name;
}

}  // namespace

// Marks each bar that a muted clip of the track touches, then writes the marked bars as runs, such
// as "2-4, 6" for bars 2, 3, 4 and 6. A clip covering only part of a bar marks the whole bar. The
// range is [from, to), and the result tells the caller whether anything was appended.
bool writeMutedBars(const Document& doc, u32 trackId, i64 from, i64 to, Array<char>& out) {
    if (to <= from) return false;
    u32 last = songBarCount(doc) - 1;
    u32 a = doc.meter.barAt(from), b = doc.meter.barAt(to - 1);
    if (b > last) b = last;
    if (a > b) return false;
    Array<u8> muted;
    muted.init(doc.alloc);
    // One zeroed byte for each bar from a to b, so bar a sits at index 0 and each access has to
    // subtract a.
    muted.pushZeroed(b - a + 1);
    for (const ClipInstance& inst : doc.instances) {
        if (!(inst.flags & 1)) continue;
        const Voice* v = doc.voice(inst.voiceId);
        if (!v || v->trackId != trackId) continue;
        i64 span = doc.spanOf(inst);
        if (span <= 0) continue;
        // The bar of the clip's last tick, not of its end, so a clip that stops on a barline
        // doesn't mark the bar after it. The span is above 0 here, which keeps the subtraction in
        // the clip.
        u32 s = doc.meter.barAt(inst.start), e = doc.meter.barAt(inst.start + span - 1);
        // Starts at the later of the clip's first bar and a, and stops at b, so clips reaching
        // beyond the range never index outside the array.
        for (u32 bar = s > a ? s : a; bar <= e && bar <= b; ++bar) muted[bar - a] = 1;
    }
    bool any = false;
    for (u32 bar = a; bar <= b; ++bar) {
        if (!muted[bar - a]) continue;
        u32 end = bar;
        while (end + 1 <= b && muted[end + 1 - a]) ++end;
        if (end == bar) {
            textAddf(out, "%s%d", any ? ", " : "", shown(doc, bar));
        } else {
            textAddf(out, "%s%d-%d", any ? ", " : "", shown(doc, bar), shown(doc, end));
        }
        any = true;
        // Continues after the run just written; the loop's increment steps onto the first bar
        // behind it.
        bar = end;
    }
    muted.release();
    return any;
}

namespace {

// A bar like the one before is written "%" (when `mayRepeat`) and its own
// text otherwise, closed by " |\n" or by `repeatEnd`; `previous` then holds
// this bar's text for the next.
void writeBarOrRepeat(Array<char>& out, const Array<char>& bar, Array<char>& previous, bool mayRepeat,
                      const char* repeatEnd) {
    // The lengths are compared first because memcmp reads bar.count bytes from both sides.
    if (mayRepeat && bar.count == previous.count && std::memcmp(bar.items, previous.items, bar.count) == 0) {
        textAdd(out, "%");
        textAdd(out, repeatEnd);
    } else {
        textAddBytes(out, bar.items, bar.count);
        textAdd(out, " |\n");
    }
    // Refilled after a "%" as well, so in a row of equal bars each one is compared with real text
    // and never with the sign.
    previous.clear();
    textAddBytes(previous, bar.items, bar.count);
}

}  // namespace

// Writes a heading line and then a line for each bar from firstBar to lastBar, both included, or
// "none" when the song has no chords at all. writeOutline cuts the heading off at the first line
// break, so the heading has to stay on one line.
void writeChords(const Document& doc, u32 firstBar, u32 lastBar, Array<char>& out) {
    Array<u32> all;
    all.init(doc.alloc);
    for (u32 i = 0; i < doc.tracks.count; ++i) all.push(i);
    Array<SongChord> chords;
    chords.init(doc.alloc);
    songChords(doc, all.items, all.count, true, &chords);
    all.release();
    bool guessed = false;
    // A single inferred chord is enough to put the "guessed" note into the heading.
    for (const SongChord& c : chords) guessed = guessed || c.inferred;
    textAddf(out, "chords · a box per beat, \".\" the chord goes on, \"%%\" the bar before%s\n",
             guessed ? " · guessed from the notes (the song has no chord symbols there)" : "");
    if (!chords.count) {
        textAdd(out, "none\n");
        chords.release();
        return;
    }
    Array<char> boxes, previous;
    boxes.init(doc.alloc);
    previous.init(doc.alloc);
    // The chords before a beat's start are passed once: bars are walked in order.
    u32 at = 0;
    for (u32 bar = firstBar; bar <= lastBar; ++bar) {
        i64 start = doc.meter.barStart(bar), length = doc.meter.barLength(bar), beat = doc.meter.beatLength(bar);
        boxes.clear();
        // The checks on length and beat keep the loop from running forever on a beat of 0.
        for (i64 s = start; length > 0 && beat > 0 && s < start + length; s += beat) {
            while (at < chords.count && chords[at].tick < s) ++at;
            const SongChord* box = nullptr;
            // The last chord that starts within the beat fills the box, as there is one box per
            // beat: with chords on the beat and halfway through it, the second one is shown.
            for (u32 k = at; k < chords.count && chords[k].tick < s + beat; ++k) box = &chords[k];
            // The very first box has no earlier box for a "." to refer to, so a chord that began
            // before the range is named there. In later bars the dot is enough.
            if (!box && bar == firstBar && s == start && at > 0) box = &chords[at - 1];
            if (boxes.count) textAdd(boxes, " ");
            if (box) {
                textAddUtf8(boxes, box->name);
            } else {
                textAdd(boxes, ".");
            }
        }
        textAddf(out, "%d | ", shown(doc, bar));
        // The first bar of the range is written in full, since the reader has no bar before it to
        // look at.
        writeBarOrRepeat(out, boxes, previous, bar != firstBar, " |\n");
    }
    boxes.release();
    previous.release();
    chords.release();
}

void writeSelection(const Document& doc, AliasTable* ids, const Handle* notes, u32 count, Array<char>& out) {
    if (!count) {
        textAdd(out, "nothing selected\n");
        return;
    }
    textAddf(out, "%u notes selected\n", count);
    // The heading gives the full count, while the lines stop at kSelectionLines. Dead handles and
    // notes without the needed parts are passed over but still use up a place.
    for (u32 i = 0; i < count && i < kSelectionLines; ++i) {
        if (!doc.entities.isAlive(notes[i])) continue;
        EntityRecord rec;
        doc.entities.read(notes[i], &rec);
        // Both parts must be present before they are read: the clip part leads to the content and
        // its track, the base part holds start and length.
        if (!(rec.mask & kMaskNoteBase) || !(rec.mask & kMaskNoteClip)) continue;
        const DocContent* content = doc.content(rec.noteClip.contentId);
        if (!content) continue;
        u32 index = kNoTrack;
        for (u32 t = 0; t < doc.tracks.count && index == kNoTrack; ++t)
            if (doc.tracks[t].id == content->trackId) index = t;
        // A label of 0 means the track has none, so there would be nothing to call it by in the
        // text.
        if (index == kNoTrack || !trackLabel(doc, index)) continue;
        // Note starts are relative to their clip, and one content can be placed by several clips.
        // The earliest placement is the one shown; -1 remains when no clip places the content.
        i64 tick = -1;
        for (const ClipInstance& inst : doc.instances)
            if (inst.contentId == content->id && (tick < 0 || inst.start + rec.noteBase.start < tick))
                tick = inst.start + rec.noteBase.start;
        textAddf(out, "t%u ", trackLabel(doc, index));
        if (tick < 0) {
            textAdd(out, "(not placed) ");
        } else {
            u32 bar = doc.meter.barAt(tick);
            i64 beat = doc.meter.beatLength(bar);
            // Beats count from 1: with a beat of 480 ticks, a note 720 ticks into its bar is at
            // 720 / 480 + 1 = 2.5.
            f64 at = beat > 0 ? f64(tick - doc.meter.barStart(bar)) / f64(beat) + 1 : 1;
            textAddf(out, "bar %d beat %.3g ", shown(doc, bar), at);
        }
        char d[16];
        durationText(rec.noteBase.length, d);
        textAddf(out, "%s ", d);
        noteToken(doc, ids, doc.tracks[index], notes[i], rec, 0, ids != nullptr, out, 0, false, 0, false,
                  tick < 0 ? -1 : tick);
        textAdd(out, "\n");
    }
}

void writeOutline(const Document& doc, Array<char>& out) {
    u32 bars = songBarCount(doc);
    const MeterEvent& m0 = doc.meter.meterAtBar(0);
    const TempoMap& tempo = doc.playingTempo();
    // Whole seconds, rounded down, up to the end of the last bar: 125.7 seconds is written as
    // 2:05.
    i64 seconds = i64(std::floor(tempo.secondsAt(f64(doc.meter.barStart(bars)))));
    if (seconds < 0) seconds = 0;
    textAddf(out, "song · %u bars · %d:%02d · %u/%u · bpm %g", bars, int(seconds / 60), int(seconds % 60),
             u32(m0.numerator), u32(m0.denominator), tempo.bpmAt(0));
    // Only a key that starts in the first bar belongs in the heading line; the "key" line further
    // down lists all of them.
    if (doc.keys.count > 0 && doc.keys[0].bar == 0) {
        char key[16];
        agentKeyName(doc.keys[0].fifths, doc.keys[0].minor, key, sizeof key);
        textAddf(out, " · key %s", key);
    }
    if (doc.meter.pickup()) textAdd(out, " · starts with a pickup (bar 0)");
    // A loop plays round; without it here only check's seam would show that
    // one was set, or survived a save.
    if (doc.loop.enabled && doc.loop.start < doc.loop.end) {
        // The loop's end is exclusive, so the tick before it decides the last bar.
        u32 first = doc.meter.barAt(doc.loop.start), last = doc.meter.barAt(doc.loop.end - 1);
        if (first == last)
            textAddf(out, " · loops bar %d", shown(doc, first));
        else
            textAddf(out, " · loops bars %d-%d", shown(doc, first), shown(doc, last));
    }
    textAdd(out, "\n");
    if (doc.markers.count > 0) {
        textAdd(out, "sections");
        for (u32 i = 0; i < doc.markers.count; ++i) {
            const Marker& mk = doc.markers[i];
            // Signed 64-bit values, so that the difference below can go negative for a marker past
            // the last bar and be caught by the test instead of wrapping.
            i64 bar = doc.meter.barAt(mk.tick);
            // A section runs to the bar of the next marker, or to the end of the song for the last
            // one. Two markers in the same bar give the first a length of 0.
            i64 next = i + 1 < doc.markers.count ? doc.meter.barAt(doc.markers[i + 1].tick) : bars;
            i64 length = next - bar > 0 ? next - bar : 0;
            textAddf(out, "%s %d ", i ? " ·" : "", shown(doc, u32(bar)));
            textAddUtf8(out, mk.name);
            textAddf(out, "(%u)", u32(length));
        }
        textAdd(out, "\n");
    }
    tempoLine(doc, bars, out);
    textAdd(out, "\nmeter");
    for (u32 i = 0; i < doc.meter.events.count; ++i) {
        const MeterEvent& e = doc.meter.events[i];
        textAddf(out, "%s %d:%u/%u", i ? " ·" : "", shown(doc, e.bar), u32(e.numerator), u32(e.denominator));
    }
    textAdd(out, "\n");
    if (doc.keys.count > 0) {
        textAdd(out, "key");
        for (u32 i = 0; i < doc.keys.count; ++i) {
            char key[16];
            agentKeyName(doc.keys[i].fifths, doc.keys[i].minor, key, sizeof key);
            textAddf(out, "%s %d:%s", i ? " ·" : "", shown(doc, doc.keys[i].bar), key);
        }
        textAdd(out, "\n");
    }
    Array<char> chords;
    chords.init(doc.alloc);
    // The outline shows at most 16 bars of chords, model bars 0 to 15, and points to read_chords
    // for the rest. The last bar is inclusive, hence `bars - 1` for a shorter song.
    writeChords(doc, 0, bars < 16 ? bars - 1 : 15, chords);
    // Drops the heading that writeChords puts first, as the outline uses the short word "chords"
    // instead. Without a line break the skip covers everything and no line is written.
    const char* body = static_cast<const char*>(std::memchr(chords.items, '\n', chords.count));
    u32 skip = body ? u32(body - chords.items) + 1 : chords.count;
    if (skip < chords.count) {
        textAdd(out, "chords ");
        // Line breaks become spaces, which folds the chord bars into a single outline line.
        for (u32 i = skip; i < chords.count; ++i) out.push(chords[i] == '\n' ? ' ' : chords[i]);
        if (bars > 16) textAdd(out, "… (all in read_chords)");
        textAdd(out, "\n");
    }
    chords.release();
    for (u32 i = 0; i < doc.tracks.count; ++i)
        if (doc.tracks[i].kind != kKindChords) trackLine(doc, i, out);
    layersLine(doc, out);
}

namespace {

// `scratch` belongs to the caller and is overwritten by each call, so one allocation serves many
// voices. Nothing in it can be relied on after the next call.
bool voiceHasNotes(const Document& doc, u32 voiceId, i64 from, i64 to, Array<PlacedNote>& scratch) {
    voiceNotes(doc, voiceId, from, to, scratch);
    return scratch.count > 0;
}

// Meter and section are those at the first bar of the range; later changes inside the range are
// not in this line.
void trackHeader(const Document& doc, u32 index, u32 firstBar, i64 from, i64 to, Array<char>& out) {
    const Track& track = doc.tracks[index];
    u32 label = trackLabel(doc, index);
    textAddf(out, "t%u \"", label);
    textAddUtf8(out, track.name);
    const MeterEvent& m = doc.meter.meterAtBar(firstBar);
    textAddf(out, "\" · %u/%u", u32(m.numerator), u32(m.denominator));
    if (const char* section = sectionAt(doc, from)) {
        textAdd(out, " · ");
        textAddUtf8(out, section);
    }
    u32 voices = trackVoiceCount(doc, track.id);
    // Bit v of leftHand stands for voice v + 1: a value of 2 gives "v1 right v2 left". When no bit
    // is set, the split at middle C is mentioned instead, provided there is more than one voice.
    if (track.kind == kKindKeys && track.leftHand) {
        textAdd(out, " · hands");
        for (u32 v = 0; v < voices && v < 8; ++v)
            textAddf(out, " v%u %s", v + 1, (track.leftHand >> v) & 1 ? "left" : "right");
    } else if (track.kind == kKindKeys && voices > 1) {
        textAdd(out, " · hands split at middle C");
    }
    Array<char> runs;
    runs.init(doc.alloc);
    if (writeMutedBars(doc, track.id, from, to, runs)) {
        textAdd(out, " · out in bars ");
        textAddBytes(out, runs.items, runs.count);
        textAdd(out,
                " (muted: its notes below are kept, not heard; the mute op with unmute brings them back)");
    }
    runs.release();
    textAdd(out, "\n");
}

// Writes one voice's bars; false when the size limit stopped the text. The
// voice's notes are gathered once for the range and the note held over the
// barline is carried from bar to bar, so a late bar costs what an early one
// does.
bool voiceBars(const Document& doc, AliasTable* ids, u32 index, u32 voiceNumber, u32 voiceId, u32 firstBar,
               u32 lastBar, bool withIds, u32 sizeLimit, Array<char>& out) {
    const Track& track = doc.tracks[index];
    i64 from = doc.meter.barStart(firstBar), to = doc.meter.barStart(lastBar + 1);
    Array<BarNote> all, bar;
    Array<char> text, previous;
    all.init(doc.alloc);
    bar.init(doc.alloc);
    text.init(doc.alloc);
    previous.init(doc.alloc);
    bool drums = track.kind == kKindDrums;
    // One walk of the voice also takes in the bars just before the range, where
    // a note held into its first bar nearly always starts.
    i64 lookBack = drums ? from : (from > 4 * kTicksPerWhole ? from - 4 * kTicksPerWhole : 0);
    barNotesOf(doc, voiceId, lookBack, to, all);
    // After the skip, `next` is the first note inside the range, and the notes before it serve
    // only to find what is held over the barline.
    u32 next = 0;
    while (next < all.count && all[next].tick < from) ++next;
    i64 groupEnd = 0;
    // Takes the longest of the notes that share the last start before the range, because a chord's
    // notes can end at different times. Going backwards, the loop stops at the first note with
    // another start.
    if (next > 0) {
        i64 last = all[next - 1].tick;
        for (u32 k = next; k-- > 0 && all[k].tick == last;) {
            i64 e = last + all[k].record.noteBase.length;
            if (e > groupEnd) groupEnd = e;
        }
    } else if (!drums && lookBack > 0) {
        groupEnd = heldOverEnd(doc, voiceId, from);
    }
    bool whole = true;
    for (u32 b = firstBar; b <= lastBar; ++b) {
        // Tested before a bar is begun, so a bar is never cut in half. `out` holds the text of
        // earlier tracks as well, so the limit is for the whole answer, and 0 means no limit. The
        // message names the bar to go on from.
        if (sizeLimit && out.count > sizeLimit) {
            textAddf(out, "… stopped at its size: ask for bars %d-%d next\n", shown(doc, b), shown(doc, lastBar));
            whole = false;
            break;
        }
        i64 start = doc.meter.barStart(b), end = start + doc.meter.barLength(b);
        bar.clear();
        while (next < all.count && all[next].tick < end) bar.push(all[next++]);
        text.clear();
        // 0 means nothing is held into this bar. Drums never carry a note over the barline.
        i64 carryEnd = !drums && start > 0 && groupEnd > start ? groupEnd : 0;
        writeBarNotes(doc, ids, track, bar, start, end, withIds, text, carryEnd, true);
        // An empty bar leaves groupEnd alone, so a note lasting several bars is still carried into
        // each of them. A bar with notes replaces it by the end of its own last group.
        if (bar.count) {
            i64 last = bar[bar.count - 1].tick;
            groupEnd = 0;
            for (u32 k = bar.count; k-- > 0 && bar[k].tick == last;) {
                i64 e = last + bar[k].record.noteBase.length;
                if (e > groupEnd) groupEnd = e;
            }
        }
        if (voiceNumber == 1) {
            textAddf(out, "%d | ", shown(doc, b));
        } else {
            textAddf(out, "%d v%u | ", shown(doc, b), voiceNumber);
        }
        // "%d | " is already written; a repeat is the number, "| " and "%".
        writeBarOrRepeat(out, text, previous, !withIds && previous.count > 0, "\n");
    }
    all.release();
    bar.release();
    text.release();
    previous.release();
    return whole;
}

// The Smart part's lines under a track; false when the size limit stopped
// the text.
bool smartLines(const Document& doc, u32 index, const Array<BarNote>& notes, const SmartPart& part, u32 firstBar,
                u32 lastBar, u32 sizeLimit, Array<char>& out) {
    const Track& track = doc.tracks[index];
    const char* style = smartStyleName(part.style);
    i64 from = doc.meter.barStart(firstBar);
    textAddf(out, "t%u smart · a Smart %s%spart plays these bars (", trackLabel(doc, index), style,
             *style ? " " : "");
    textAddf(out, "intensity %s%u · complexity %u · feel %s · fills %s", part.intensity ? "" : "auto ",
             u32(smartIntensityAt(doc, part, from)), u32(part.complexity), part.feel < 3 ? kFeel[part.feel] : "natural",
             part.fills < 4 ? kFills[part.fills] : "sections");
    textAdd(out, "; read-only, generated from the chords; written bars replace it there: write \"N | …\" to make "
                 "one yours)\n");
    Array<BarNote> bar;
    Array<char> text, previous;
    bar.init(doc.alloc);
    text.init(doc.alloc);
    previous.init(doc.alloc);
    bool whole = true;
    // Only the upper bound is tested while bars take their notes, so the array must be in order of
    // time and start no earlier than firstBar, as writeBars gets it for the same range.
    u32 next = 0;
    for (u32 b = firstBar; b <= lastBar; ++b) {
        i64 start = doc.meter.barStart(b), end = start + doc.meter.barLength(b);
        bar.clear();
        while (next < notes.count && notes[next].tick < end) bar.push(notes[next++]);
        // Bars the part leaves silent get no line and don't touch `previous`. This comes before
        // the size test, so the "stopped" message appears only when there is still a bar to write.
        if (!bar.count) continue;
        if (sizeLimit && out.count > sizeLimit) {
            textAddf(out, "… stopped at its size: ask for bars %d-%d next\n", shown(doc, b), shown(doc, lastBar));
            whole = false;
            break;
        }
        text.clear();
        // Generated notes have no ids to show and no carry, hence the null table and the 0.
        writeBarNotes(doc, nullptr, track, bar, start, end, false, text, 0, false);
        textAddf(out, "%d smart | ", shown(doc, b));
        if (previous.count == text.count && std::memcmp(previous.items, text.items, text.count) == 0) {
            textAdd(out, "%\n");
        } else {
            textAddBytes(out, text.items, text.count);
            textAdd(out, " |\n");
        }
        previous.clear();
        textAddBytes(previous, text.items, text.count);
    }
    bar.release();
    text.release();
    previous.release();
    return whole;
}

// The lyric lines of a voice, verse by verse, bar by bar.
void lyricLines(const Document& doc, u32 voiceNumber, u32 voiceId, u32 firstBar, u32 lastBar, Array<char>& out) {
    i64 from = doc.meter.barStart(firstBar), to = doc.meter.barStart(lastBar + 1);
    u32 verses = lyricVerses(doc, voiceId, from, to);
    Array<char> line;
    line.init(doc.alloc);
    for (u32 verse = 0; verse <= 4; ++verse) {
        // Bit `verse` of the mask tells whether any note of the range sings it, which saves a walk
        // over the bars for verses nobody uses.
        if (!(verses >> verse & 1)) continue;
        for (u32 b = firstBar; b <= lastBar; ++b) {
            line.clear();
            if (!writeLyricsLine(doc, voiceId, b, verse, line)) continue;
            textAddf(out, "%d ", shown(doc, b));
            if (voiceNumber > 1) textAddf(out, "v%u ", voiceNumber);
            if (verse == 0) {
                textAdd(out, "lyrics | ");
            } else {
                // The first verse is plain "lyrics", so the numbers start at 2: verse 1 in the
                // model is written "lyrics2".
                textAddf(out, "lyrics%u | ", verse + 1);
            }
            textAddBytes(out, line.items, line.count);
            textAdd(out, " |\n");
        }
    }
    line.release();
}

// The pedal belongs to the track rather than to a voice, so writeBars calls this once, after all
// voices. Bars without pedal steps get no line.
void pedalLines(const Document& doc, const Track& track, u32 firstBar, u32 lastBar, Array<char>& out) {
    Array<char> line;
    line.init(doc.alloc);
    for (u32 b = firstBar; b <= lastBar; ++b) {
        line.clear();
        if (!writePedalLine(doc, track, b, line)) continue;
        textAddf(out, "%d pedal | ", shown(doc, b));
        textAddBytes(out, line.items, line.count);
        textAdd(out, " |\n");
    }
    line.release();
}

// Orders placed notes by handle, then time, for looking a slur's first note up.
bool byHandle(const PlacedNote& a, const PlacedNote& b) {
    // The tick breaks ties, so all placements of one note stand together in order of time.
    // slurLine depends on this for its search and for the walk that follows.
    u64 x = handleValue(a.note), y = handleValue(b.note);
    return x != y ? x < y : a.tick < b.tick;
}

// The slurs that begin on the track's notes placed in [from, to), voice by
// voice, each placement of a repeated note on its own: "1.2-1.4, 3-3.3".
void slurLine(const Document& doc, u32 index, i64 from, i64 to, Array<PlacedNote>& placed, Array<char>& out) {
    const Track& track = doc.tracks[index];
    Array<char> entries;
    entries.init(doc.alloc);
    for (u32 v = 0, n = trackVoiceCount(doc, track.id); v < n; ++v) {
        voiceNotes(doc, trackVoice(doc, track.id, v), from, to, placed);
        if (!placed.count) continue;
        // Sorted once by handle, so each slur finds its placements by halving
        // rather than by a walk over the voice.
        std::sort(placed.items, placed.items + placed.count, byHandle);
        for (const Slur& slur : doc.slurs) {
            // The lowest possible tick sorts before any real placement, so lower_bound lands on
            // the first placement of the slur's first note.
            PlacedNote key{slur.from, INT64_MIN, 0, 0};
            const PlacedNote* at = std::lower_bound(placed.items, placed.items + placed.count, key, byHandle);
            // lower_bound gives the next larger handle when the note isn't in this voice or range,
            // so the handle has to be compared again.
            if (at == placed.items + placed.count || !(at->note == slur.from)) continue;
            EntityRecord a, b;
            if (!doc.entities.isAlive(slur.to) || !doc.entities.isAlive(slur.from)) continue;
            doc.entities.read(slur.from, &a);
            doc.entities.read(slur.to, &b);
            if (!(a.mask & kMaskNoteBase) || !(b.mask & kMaskNoteBase)) continue;
            // The distance is taken from the stored starts and added to each placement: starts of
            // 480 and 1440 give 960, so a placement at tick 3840 ends its slur at 4800. The last
            // note may lie beyond the range, as only the first is looked up.
            i64 span = b.noteBase.start - a.noteBase.start;
            for (; at < placed.items + placed.count && at->note == slur.from; ++at) {
                if (entries.count) textAdd(entries, ", ");
                barBeatText(doc, at->tick, entries);
                textAdd(entries, "-");
                barBeatText(doc, at->tick + span, entries);
            }
        }
    }
    if (entries.count) {
        textAddf(out, "t%u slurs | ", trackLabel(doc, index));
        textAddBytes(out, entries.items, entries.count);
        textAdd(out, " |\n");
    }
    entries.release();
}

}  // namespace

void writeBars(const Document& doc, AliasTable* ids, const u32* tracks, u32 trackCount, u32 firstBar, u32 lastBar,
               bool withIds, u32 sizeLimit, Array<char>& out) {
    u32 count = songBarCount(doc);
    // The last bar is cut to the song's end. A range that starts behind the end then has lastBar
    // below firstBar and gets the message with the bars that exist.
    if (lastBar > count - 1) lastBar = count - 1;
    if (lastBar < firstBar) {
        textAddf(out, "no bars there: the song has bars %d-%d\n", shown(doc, 0), shown(doc, count - 1));
        return;
    }
    i64 from = doc.meter.barStart(firstBar), to = doc.meter.barStart(lastBar + 1);
    Array<u32> chosen;
    chosen.init(doc.alloc);
    Array<PlacedNote> scratch;
    scratch.init(doc.alloc);
    Array<SongChord> chords;
    chords.init(doc.alloc);
    // Worked out once for the whole call, as each smartBarNotes below needs the same chords.
    if (doc.smartParts.count) smartChords(doc, &chords);
    Array<BarNote> smart;
    smart.init(doc.alloc);
    // Tracks the caller names are kept in the caller's order, even when they are empty; only bad
    // indexes and chord tracks are dropped. Without names, a track is chosen if it has written
    // notes in the range or a Smart part plays there.
    if (tracks && trackCount) {
        for (u32 i = 0; i < trackCount; ++i)
            if (tracks[i] < doc.tracks.count && doc.tracks[tracks[i]].kind != kKindChords) chosen.push(tracks[i]);
    } else {
        for (u32 i = 0; i < doc.tracks.count; ++i) {
            const Track& track = doc.tracks[i];
            if (!hasNotes(track)) continue;
            bool any = false;
            for (u32 v = 0, n = trackVoiceCount(doc, track.id); v < n && !any; ++v)
                any = voiceHasNotes(doc, trackVoice(doc, track.id, v), from, to, scratch);
            if (!any && doc.smartParts.count) any = smartBarNotes(doc, chords, i, from, to, smart, nullptr) != 0;
            if (any) chosen.push(i);
        }
    }
    if (!chosen.count) textAdd(out, "no notes on those tracks in those bars\n");
    // Turns false once the size limit has stopped a writer. Every later step tests it, so nothing
    // follows the "stopped" line.
    bool going = true;
    for (u32 c = 0; c < chosen.count && going; ++c) {
        u32 index = chosen[c];
        const Track& track = doc.tracks[index];
        trackHeader(doc, index, firstBar, from, to, out);
        SmartPart part{};
        // `smart` was also used while choosing tracks, so it is emptied before it is filled for
        // this track; smartLines reads it at the end of the loop.
        smart.clear();
        bool smartPlays = doc.smartParts.count && smartBarNotes(doc, chords, index, from, to, smart, &part) != 0;
        for (u32 v = 0, n = trackVoiceCount(doc, track.id); v < n && going; ++v) {
            u32 voiceId = trackVoice(doc, track.id, v);
            // The first voice is written even when it is empty, so that a chosen track shows its
            // bars, unless a Smart part fills them. Further voices need notes of their own.
            if ((v > 0 || smartPlays) && !voiceHasNotes(doc, voiceId, from, to, scratch)) continue;
            going = voiceBars(doc, ids, index, v + 1, voiceId, firstBar, lastBar, withIds, sizeLimit, out);
            if (going && track.kind != kKindDrums) lyricLines(doc, v + 1, voiceId, firstBar, lastBar, out);
        }
        if (going && track.kind != kKindDrums) pedalLines(doc, track, firstBar, lastBar, out);
        // `scratch` is refilled and sorted by handle in here, so its order of time is gone
        // afterwards.
        if (going && track.kind != kKindDrums && doc.slurs.count) slurLine(doc, index, from, to, scratch, out);
        if (going) {
            // Large enough for "t", the ten digits of the biggest u32, a space and the closing
            // zero: 13 bytes.
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "t%u ", trackLabel(doc, index));
            writeAutomationLines(doc, track.id, from, to, prefix, 16, out);
        }
        if (going && smartPlays) going = smartLines(doc, index, smart, part, firstBar, lastBar, sizeLimit, out);
    }
    chosen.release();
    scratch.release();
    smart.release();
    chords.release();
}

}  // namespace vx
