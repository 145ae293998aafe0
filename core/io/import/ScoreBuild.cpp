// The builder of songs from the score model.
#include "core/io/import/ScoreBuild.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/edit/DefaultMix.h"
#include "core/io/import/ImportMemory.h"
#include "core/io/import/PlayOrder.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/EntityRules.h"
#include "core/model/EntityWriter.h"
#include "core/model/Markers.h"
#include "core/model/RowRules.h"

namespace vx {

namespace {

constexpr u32 kAppendRow = 0xFFFFFFFFu;
// Slack for two comparisons. In `sizes` it is a fraction of a beat, so a length that rounding left
// a hair above a whole count adds no beat. In `graces` it is in ticks, so a grace still finds its
// principal when the two positions were summed in different ways.
constexpr f64 kEpsilon = 0.000001;

// Halves away from zero, as every position of the score is rounded.
i64 roundTick(f64 ticks) { return i64(std::round(ticks)); }

// Checks a row against the model's rules before storing it, so a refused row leaves the document
// as it was. The result matters where later rows refer to this one: tracks, voices, contents and
// lanes are followed up only when it is true, and the counters of cells and slurs rise with it.
bool put(Document& doc, u32 table, u32 key, const void* row) {
    if (!rowValid(&doc, table, key, static_cast<const u8*>(row))) return false;
    doc.writeRow(table, key, row, nullptr, nullptr, kAppendRow);
    return true;
}

// A run of played bars that follow each other as written: one clip.
struct Run {
    // An index into `order`, and so into `playStart`, while `firstBar` is a written bar. A
    // repeated passage has runs with equal `firstBar` and different `firstPlayed`.
    u32 firstPlayed;
    u32 firstBar;
    u32 barCount;
    u32 same;  // the first run with the same bars (itself when none came before)
};

// A note or chord symbol of the content being filled, made once the content is
// complete: what it sorts by, and where its record lies packed. `note` is its
// score note, kNoScoreNote for a tie continued from an earlier run and for a
// chord symbol.
constexpr u32 kNoScoreNote = 0xFFFFFFFFu;
struct HeldEntity {
    i64 tick;     // a note's start, a chord symbol's tick
    u32 string;   // a note's string, kNoString without one
    u32 chord;    // 1: a chord symbol
    u32 made;     // the order it was held in
    u32 note;
    u64 at;       // its record in the packed bytes: mask, then the components it has
};

// A step of a mixer lane before it becomes an automation point. With `rampStart` set, the value
// glides from here to the next point; otherwise it holds.
struct PendingPoint {
    i64 tick;
    i32 value;
    u8 rampStart;
    u8 reserved[3];
};

// The five mixer targets of score controls, in the order lanes are made.
struct MixTarget {
    u8 kind;
    u8 number;
};
// The index of an entry is also its bit in the `present` bytes of `automation`, so with u8 masks
// the table has room for eight entries at most. Controller numbers count only for the entries of
// kind kAutomationCc.
constexpr MixTarget kMixTargets[] = {
    {u8(kAutomationVolume), 0}, {u8(kAutomationPan), 0}, {u8(kAutomationProgram), 0}, {u8(kAutomationCc), 64},
    {u8(kAutomationCc), 66},
};

// Turns a score into document rows and entities in one pass started by `run`. `prepare` sizes the
// arrays and indexes the score by bar and by voice, `playOrder` unrolls the repeats, and the
// played bars are cut into runs. A run becomes a clip in each voice that has notes there, and runs
// over the same bars share one content. The notes of a content are held packed until it is
// complete and then written in sorted order; automation and slurs follow because they need the
// finished tracks and note handles.
struct Builder {
    const GpSong& song;
    Document& doc;
    GuitarProReport& report;
    Allocator* alloc;
    // Set when memory runs out in a step that returns nothing. The build carries on, and `finish`
    // then reports the song as damaged even if notes were written.
    bool failed = false;

    // The written bar behind each played bar, from `playOrder`. Bars 0 and 1 repeated once give 0,
    // 1, 0, 1.
    Array<u32> order;
    // Beats per written bar after `sizes` has widened bars whose content is too long, so it may
    // exceed the numerator in the score.
    Array<u8> beatsOf;
    Array<f64> sourceStart;  // bars + 1 entries
    Array<i64> playStart;    // played + 1 entries
    // 1 for a written bar into which a note from an earlier bar still sounds; such a bar is not
    // split off at a marker.
    Array<u8> ringsInto;
    Array<Run> runs;
    // Per note: -1 for an ordinary note, -2 for a grace without a principal, otherwise the index
    // of the note it decorates. A negative value means the note is written on its own, 0 or more
    // means it goes inside its principal's record.
    Array<i32> principalOf;
    // The entity made for a score note, null while none was made. A note that lands in several
    // contents keeps the handle of the last one written.
    Array<Handle> handleOf;
    Array<u32> trackIdOf;    // per score track; 0 when none was made
    Array<u32> byBar;        // indices of tempos, markers, controls, tuplets, chords sorted by bar
    Array<u32> barFirst;     // per kind: (bars + 1) offsets into byBar
    Array<u32> voiceNotes;   // note indices per (track, voice), in note order
    Array<u32> voiceFirst;   // tracks x 4 + 1 offsets into voiceNotes
    // Content id per run, 0 where none was made. `buildVoice` clears it at its start, since
    // contents are shared between runs but not between voices.
    Array<u32> contentOfRun; // per voice being built
    Array<u32> runSort;
    Array<u32> mainOrder;    // notes that are no graces, sorted for the graces' search
    Array<u32> reachOf;      // per voiceNotes entry: the latest endBar up to it in its list
    Array<i32> graceHead;    // per note: its first grace, -1 none
    Array<i32> graceTail;
    Array<i32> graceNext;    // per grace: the next grace of its principal, -1 none
    Array<u8> denominators;  // per written bar, a meter the song model takes
    Array<PendingPoint> points;
    // Shared scratch: fill positions in `indexByBar` and `prepare`, key codes in `keys`, the
    // controls of one bar in `automation`. No step may expect it to keep its values over a call to
    // another of these.
    Array<u32> controlScratch;
    Array<HeldEntity> held;  // the content being filled
    Array<u8> heldBytes;     // its records, packed: a whole record is mostly absent components
    Array<Slur> slurRows;
    Array<u64> slurOrder;    // per slur row: its clip's storage position, then the row's index

    enum Kind { kTempos, kMarkers, kControls, kTuplets, kChords, kKinds };
    u32 kindBase[kKinds];

    // All arrays use the document's allocator and are released in the destructor, so an array
    // added to the builder needs a line in both places.
    Builder(const GpSong& s, Document& d, GuitarProReport& r) : song(s), doc(d), report(r), alloc(d.alloc) {
        order.init(alloc);
        beatsOf.init(alloc);
        sourceStart.init(alloc);
        playStart.init(alloc);
        ringsInto.init(alloc);
        runs.init(alloc);
        principalOf.init(alloc);
        handleOf.init(alloc);
        trackIdOf.init(alloc);
        byBar.init(alloc);
        barFirst.init(alloc);
        voiceNotes.init(alloc);
        voiceFirst.init(alloc);
        contentOfRun.init(alloc);
        runSort.init(alloc);
        mainOrder.init(alloc);
        reachOf.init(alloc);
        graceHead.init(alloc);
        graceTail.init(alloc);
        graceNext.init(alloc);
        denominators.init(alloc);
        points.init(alloc);
        controlScratch.init(alloc);
        held.init(alloc);
        heldBytes.init(alloc);
        slurRows.init(alloc);
        slurOrder.init(alloc);
    }
    ~Builder() {
        order.release();
        beatsOf.release();
        sourceStart.release();
        playStart.release();
        ringsInto.release();
        runs.release();
        principalOf.release();
        handleOf.release();
        trackIdOf.release();
        byBar.release();
        barFirst.release();
        voiceNotes.release();
        voiceFirst.release();
        contentOfRun.release();
        runSort.release();
        mainOrder.release();
        reachOf.release();
        graceHead.release();
        graceTail.release();
        graceNext.release();
        denominators.release();
        points.release();
        controlScratch.release();
        held.release();
        heldBytes.release();
        slurRows.release();
        slurOrder.release();
    }

    // Length of a written bar in ticks, with 3840 to a whole note: 4 beats of quarters give 4 x
    // 3840 / 4 = 3840, 6 beats of eighths give 6 x 3840 / 8 = 2880. It reads what `sizes` stores;
    // before that the denominators are zero.
    f64 barTicks(u32 b) const { return f64(beatsOf[b]) * 3840.0 / f64(denominators[b]); }
    u32 denominatorOf(u32 b) const { return denominators[b]; }

    // --- Indexes ---------------------------------------------------------------

    template <typename T>
    void indexByBar(Kind kind, const Array<T>& items) {
        u32 bars = song.bars.count;
        u32 base = kindBase[kind];
        // Each kind owns bars + 1 offsets. Counts go one place to the right, so the running sum
        // turns them into starts: with three bars and items in bars 0, 2 and 2, the counts 0, 1,
        // 0, 2 become 0, 1, 1, 3. Bar 1 is then empty and bar 2 holds entries 1 and 2. Items whose
        // bar lies outside the score are left out of the index.
        u32* first = barFirst.items + u64(kind) * (bars + 1);
        for (u32 b = 0; b <= bars; ++b) first[b] = 0;
        for (const T& item : items)
            if (item.bar < bars) ++first[item.bar + 1];
        for (u32 b = 0; b < bars; ++b) first[b + 1] += first[b];
        // Counting sort keeps each bar's items in their order.
        u32* fill = controlScratch.items;
        for (u32 b = 0; b < bars; ++b) fill[b] = first[b];
        for (u32 i = 0; i < items.count; ++i)
            if (items[i].bar < bars) byBar[base + fill[items[i].bar]++] = i;
    }

    // Items of one kind in bar b: [*begin, *end) of byBar.
    const u32* itemsOf(Kind kind, u32 b, u32* count) const {
        const u32* first = barFirst.items + u64(kind) * (song.bars.count + 1);
        *count = first[b + 1] - first[b];
        return byBar.items + kindBase[kind] + first[b];
    }

    // Makes the arrays and indexes that the later steps rely on. False means memory ran out, here
    // or in `playOrder`, and `run` then stops before anything but the song texts has been written.
    bool prepare() {
        const u32 bars = song.bars.count, notes = song.notes.count, tracks = song.tracks.count;
        u64 kinds = u64(song.tempos.count) + song.markers.count + song.controls.count + song.tuplets.count +
                    song.chords.count;
        // The arrays made with tryZeroed are filled by index later, while those made with
        // tryReserve get room only and grow by push. The scratch has room for the bars or the
        // controls, whichever are more, because both uses write to it without a further check.
        if (!tryZeroed(beatsOf, bars) || !tryZeroed(sourceStart, bars + 1) || !tryZeroed(ringsInto, bars) ||
            !tryZeroed(principalOf, notes) || !tryZeroed(reachOf, notes) || !tryReserve(mainOrder, notes) || !tryZeroed(graceHead, notes) ||
            !tryZeroed(graceTail, notes) || !tryZeroed(graceNext, notes) || !tryZeroed(denominators, bars) || !tryZeroed(handleOf, notes) || !tryZeroed(trackIdOf, tracks) ||
            !tryZeroed(byBar, u32(kinds)) || !tryZeroed(barFirst, u32(u64(kKinds) * (bars + 1))) ||
            !tryReserve(voiceNotes, notes) || !tryZeroed(voiceFirst, tracks * 4 + 1) ||
            !tryReserve(controlScratch, std::max<u64>(bars, song.controls.count) + 1))
            return false;
        if (!playOrder(song.bars, &order)) return false;
        // These sizes come from the number of played bars, so they have to wait for `playOrder`. A
        // control can give two points, a ramp's start and its end, which explains the factor of 2;
        // repeats can still need more, and `pushPoint` grows the array then.
        if (!tryZeroed(playStart, order.count + 1) || !tryReserve(runs, order.count) ||
            !tryZeroed(contentOfRun, order.count) || !tryReserve(runSort, order.count) || !tryReserve(points, 2 * u64(song.controls.count) + 1))
            return false;
        // The five kinds lie one after the other in `byBar`. With 2 tempos, 3 markers and 4
        // controls the bases are 0, 2, 5 and 9 for the tuplets.
        kindBase[kTempos] = 0;
        kindBase[kMarkers] = song.tempos.count;
        kindBase[kControls] = kindBase[kMarkers] + song.markers.count;
        kindBase[kTuplets] = kindBase[kControls] + song.controls.count;
        kindBase[kChords] = kindBase[kTuplets] + song.tuplets.count;
        indexByBar(kTempos, song.tempos);
        indexByBar(kMarkers, song.markers);
        indexByBar(kControls, song.controls);
        indexByBar(kTuplets, song.tuplets);
        indexByBar(kChords, song.chords);

        // Notes by track and voice, each list in note order (so by bar).
        for (const GpNote& n : song.notes)
            if (n.track < tracks) ++voiceFirst[n.track * 4u + (n.voice & 3u) + 1];
        // Turns the counts into list starts: voice v of track s owns the entries from voiceFirst[s
        // * 4 + v] up to the next offset, and the whole track runs from s * 4 to s * 4 + 4.
        for (u32 i = 0; i < tracks * 4; ++i) voiceFirst[i + 1] += voiceFirst[i];
        u32* fill = controlScratch.items;
        // The scratch was sized for bars and controls; a score with few of either and many tracks
        // needs more. The pointer is taken again because growing may move the storage.
        if (tracks * 4 > controlScratch.capacity) {
            if (!tryReserve(controlScratch, tracks * 4)) return false;
            fill = controlScratch.items;
        }
        for (u32 i = 0; i < tracks * 4; ++i) fill[i] = voiceFirst[i];
        voiceNotes.count = notes;
        u32 placed = 0;
        for (u32 i = 0; i < notes; ++i) {
            const GpNote& n = song.notes[i];
            if (n.track < tracks) {
                voiceNotes[fill[n.track * 4u + (n.voice & 3u)]++] = i;
                ++placed;
            }
        }
        voiceNotes.count = placed;
        // Notes of tracks the score does not have can stand nowhere.
        report.notesRefused += notes - placed;
        for (u32 list = 0; list < tracks * 4; ++list) {
            // The latest end bar so far in the list: end bars 0, 5, 1 give 0, 5, 5. A single look
            // at the entry before a run then tells whether any earlier note of the voice reaches
            // the run, and the walk back through the list can stop as soon as the value falls
            // below the run's first bar.
            u32 reach = 0;
            for (u32 k = voiceFirst[list]; k < voiceFirst[list + 1]; ++k) {
                reach = std::max(reach, song.notes[voiceNotes[k]].endBar);
                reachOf[k] = reach;
            }
        }
        return true;
    }

    // --- Steps 1 to 9 ------------------------------------------------------------

    void texts() {
        std::memcpy(report.title, song.title, sizeof report.title);
        std::memcpy(report.artist, song.artist, sizeof report.artist);
        report.title[63] = report.artist[63] = 0;
        // The title alone does not call for a song info row; one of the other four texts has to be
        // present.
        if (!song.subtitle[0] && !song.artist[0] && !song.composer[0] && !song.arranger[0]) return;
        SongInfo info;
        std::memset(&info, 0, sizeof info);
        info.key = 1;
        copyBoundedName(info.subtitle, sizeof info.subtitle, song.subtitle);
        copyBoundedName(info.artist, sizeof info.artist, song.artist);
        copyBoundedName(info.composer, sizeof info.composer, song.composer);
        copyBoundedName(info.arranger, sizeof info.arranger, song.arranger);
        if (isSongInfoValid(info)) put(doc, kTableSongInfo, 1, &info);
    }

    // Fixes the meter and the start of each written bar. Later steps measure with these values,
    // not with the score's own meter, so this has to run before any position is converted.
    void sizes() {
        f64 at = 0;
        for (u32 b = 0; b < song.bars.count; ++b) {
            const GpBar& bar = song.bars[b];
            // A reader's meter the song model does not take is read as 4/4.
            bool valid = MeterMap::isValid(bar.numerator, bar.denominator);
            u32 beats = valid ? bar.numerator : 4;
            denominators[b] = valid ? bar.denominator : 4;
            // A bar whose content is longer than its meter is widened to hold it.
            f64 need = std::ceil(bar.length / (3840.0 / f64(denominators[b])) - kEpsilon);
            if (need > f64(beats)) beats = need > 99 ? 99 : u32(need);
            beatsOf[b] = u8(beats);
            sourceStart[b] = at;
            at += barTicks(b);
        }
        sourceStart[song.bars.count] = at;
    }

    // Lays the played bars end to end, filling `playStart` on the way, and writes a meter row only
    // where beats or denominator differ from the played bar before. Tempos, markers, clips and
    // automation take their song positions from `playStart`, so they come after this.
    void meters() {
        i64 at = 0;
        u32 lastBeats = 0, lastDenominator = 0;
        for (u32 i = 0; i < order.count; ++i) {
            u32 b = order[i];
            playStart[i] = at;
            if (i == 0 || beatsOf[b] != lastBeats || denominatorOf(b) != lastDenominator) {
                MeterEvent row;
                std::memset(&row, 0, sizeof row);
                row.bar = i;
                row.numerator = beatsOf[b];
                row.denominator = u8(denominatorOf(b));
                // A pickup is marked on the first played bar alone, and only when another bar
                // follows it.
                row.pickup = i == 0 && song.pickup && order.count > 1 ? 1 : 0;
                put(doc, kTableMeter, i, &row);
                lastBeats = beatsOf[b];
                lastDenominator = denominatorOf(b);
            }
            at += i64(std::llround(barTicks(b)));
        }
        playStart[order.count] = at;
    }

    void keys() {
        i8 fifths = 0;
        u8 minor = 0;
        i8 lastFifths = 0;
        u8 lastMinor = 0;
        // The key of each written bar: the last key signature at or before it.
        u32* keyCode = controlScratch.items;
        for (u32 b = 0; b < song.bars.count; ++b) {
            const GpBar& bar = song.bars[b];
            if (bar.hasKey && bar.key >= -7 && bar.key <= 7) {
                fifths = bar.key;
                minor = bar.minor ? 1 : 0;
            }
            // The shift by 7 keeps the low byte from going negative: three flats in minor are (-3
            // + 7) | 1 << 8 = 260, and the loop below takes it apart again.
            keyCode[b] = u32(fifths + 7) | u32(minor) << 8;
        }
        for (u32 i = 0; i < order.count; ++i) {
            u32 code = keyCode[order[i]];
            i8 f = i8(i32(code & 0xFF) - 7);
            u8 m = u8(code >> 8);
            // The comparison starts from 0 fifths, major, so a song that opens in that key gets no
            // row until the key changes.
            if (f == lastFifths && m == lastMinor) continue;
            KeyEvent row;
            std::memset(&row, 0, sizeof row);
            row.bar = i;
            row.fifths = f;
            row.minor = m;
            put(doc, kTableKeys, i, &row);
            lastFifths = f;
            lastMinor = m;
        }
    }

    void tempos() {
        TempoRow first;
        std::memset(&first, 0, sizeof first);
        // A song tempo outside 1 to 2000 is replaced by 120. The row at tick 0 is written first,
        // so there is a tempo in force before any mark in a bar is looked at.
        first.bpm = song.tempo >= 1 && song.tempo <= 2000 ? song.tempo : 120;
        first.ramp = song.tempoRamp ? 1 : 0;
        put(doc, kTableTempo, 0, &first);
        for (u32 i = 0; i < order.count; ++i) {
            u32 count = 0;
            const u32* items = itemsOf(kTempos, order[i], &count);
            for (u32 k = 0; k < count; ++k) {
                const GpTempo& t = song.tempos[items[k]];
                TempoRow row;
                std::memset(&row, 0, sizeof row);
                row.tick = playStart[i] + roundTick(t.position);
                // The tick is the key of the tempo row and has to fit 32 bits. Two marks that
                // round to the same tick also share that key.
                if (row.tick < 0 || row.tick > i64(0xFFFFFFFFu)) continue;
                // A mark without a positive tempo takes the one the document's tempo map gives at
                // its tick, which lets it carry just a ramp flag.
                row.bpm = t.bpm > 0 ? t.bpm : doc.tempo.bpmAt(row.tick);
                row.ramp = t.ramp ? 1 : 0;
                put(doc, kTableTempo, u32(row.tick), &row);
            }
        }
    }

    void markers() {
        report.markers = song.markers.count;
        for (u32 i = 0; i < order.count; ++i) {
            u32 count = 0;
            const u32* items = itemsOf(kMarkers, order[i], &count);
            for (u32 k = 0; k < count; ++k) {
                // Markers go in rising ticks, so a marker at this bar would be the last.
                if (doc.markers.count && doc.markers[doc.markers.count - 1].tick == playStart[i]) continue;
                const GpMarker& gm = song.markers[items[k]];
                Marker row;
                std::memset(&row, 0, sizeof row);
                row.id = doc.newId();
                row.color = gm.color & 0xFFFFFF;
                row.tick = playStart[i];
                // The name may fill all 48 bytes without a closing zero, so it is copied to a
                // buffer one byte longer and closed there. Track names, chord names, texts and
                // lyrics are handled in the same way.
                char name[49];
                std::memcpy(name, gm.name, 48);
                name[48] = 0;
                setMarkerName(&row, name);
                put(doc, kTableMarkers, row.id, &row);
            }
        }
    }

    void rings() {
        for (const GpNote& n : song.notes) {
            // The end bar is held to the last bar of the score. A note that ends at position 0 of
            // a bar stops on the bar line and does not ring into that bar; one that ends at 480
            // does.
            u32 last = std::min<u32>(n.endBar, song.bars.count ? song.bars.count - 1 : 0);
            for (u32 b = n.bar + 1; b <= last && b < song.bars.count; ++b)
                if (b < n.endBar || n.endPosition > 0) ringsInto[b] = 1;
        }
    }

    // Splits the played bars into the longest stretches that one clip can cover. It needs `rings`,
    // and `runs` has room for one run per played bar, so the plain push fits.
    void cutRuns() {
        for (u32 i = 0; i < order.count; ++i) {
            u32 b = order[i];
            bool extend = false;
            // A run goes on only to the next written bar; any step back or skip starts a new one.
            // The conditions below also cut where the score has structure: at repeat starts and
            // ends, around endings, at segno or coda targets, after a fine, a to-coda mark or a
            // jump. Passages that come again thus begin and end at the same bars and can share a
            // clip.
            if (i > 0 && b == order[i - 1] + 1) {
                const GpBar& bar = song.bars[b];
                const GpBar& before = song.bars[b - 1];
                extend = !bar.repeatStart && !(bar.hasMarker && !ringsInto[b]) && !bar.endings && !before.endings &&
                         !before.repeatCount && !(bar.targets & ~kTargetFine) && !(before.targets & kTargetFine) &&
                         !before.toCoda && !before.jump;
            }
            if (extend) {
                ++runs[runs.count - 1].barCount;
            } else {
                Run r = {i, b, 1, runs.count};
                runs.push(r);
            }
        }
        // Runs over the same bars share one clip content: the first of them.
        runSort.clear();
        for (u32 r = 0; r < runs.count; ++r) runSort.push(r);
        std::sort(runSort.begin(), runSort.end(), [this](u32 a, u32 b) {
            const Run &x = runs[a], &y = runs[b];
            if (x.firstBar != y.firstBar) return x.firstBar < y.firstBar;
            if (x.barCount != y.barCount) return x.barCount < y.barCount;
            return a < b;
        });
        // Equal runs are neighbours now, with the earliest played first, so passing `same` along
        // hands its index to the whole group. Four bars played twice give runs 0 and 1, both with
        // `same` 0.
        for (u32 k = 1; k < runSort.count; ++k) {
            const Run &x = runs[runSort[k - 1]], &y = runs[runSort[k]];
            if (x.firstBar == y.firstBar && x.barCount == y.barCount) runs[runSort[k]].same = x.same;
        }
    }

    // Ties each grace to the note it decorates and chains the graces of one note in score order
    // through `graceHead`, `graceNext` and `graceTail`. Index 0 is a real note, so -1 ends a
    // chain.
    void graces() {
        const GpNote* notes = song.notes.items;
        mainOrder.clear();
        for (u32 i = 0; i < song.notes.count; ++i) {
            principalOf[i] = notes[i].grace ? -2 : -1;
            graceHead[i] = -1;
            if (!notes[i].grace) mainOrder.push(i);
        }
        // The notes a grace may belong to, by bar, track, voice and position,
        // so each grace finds the notes at its principal's place by halves.
        auto before = [](const GpNote& a, u32 ai, const GpNote& b, u32 bi) {
            if (a.bar != b.bar) return a.bar < b.bar;
            if (a.track != b.track) return a.track < b.track;
            if (a.voice != b.voice) return a.voice < b.voice;
            if (a.position != b.position) return a.position < b.position;
            return ai < bi;
        };
        std::sort(mainOrder.begin(), mainOrder.end(),
                  [&](u32 a, u32 b) { return before(notes[a], a, notes[b], b); });
        for (u32 i = 0; i < song.notes.count; ++i) {
            const GpNote& g = notes[i];
            if (!g.grace) continue;
            GpNote key = g;
            // The search starts just below the principal's position, and the loop stops just above
            // it, so the candidates are the notes of one chord in one voice.
            key.position = g.principal - kEpsilon;
            u32 k = u32(std::lower_bound(mainOrder.begin(), mainOrder.end(), 0u,
                                         [&](u32 a, u32) { return before(notes[a], a, key, 0); }) -
                        mainOrder.begin());
            i32 best = -1;
            i32 bestDistance = 0;
            for (; k < mainOrder.count; ++k) {
                const GpNote& n = notes[mainOrder[k]];
                if (n.bar != g.bar || n.track != g.track || n.voice != g.voice || n.position > g.principal + kEpsilon)
                    break;
                // Nearness is counted in strings when the grace has one and in frets otherwise;
                // for keys tracks the fret field holds the pitch. A grace on string 3 before a
                // chord on strings 1, 2 and 5 goes to the note on string 2.
                i32 distance = g.string != 255 ? std::abs(i32(n.string) - i32(g.string)) : std::abs(i32(n.fret) - i32(g.fret));
                // The closest wins; of equally close notes, the first in the score.
                if (best < 0 || distance < bestDistance || (distance == bestDistance && i32(mainOrder[k]) < best)) {
                    best = i32(mainOrder[k]);
                    bestDistance = distance;
                }
            }
            if (best < 0) continue;
            principalOf[i] = best;
            graceNext[i] = -1;
            if (graceHead[u32(best)] < 0)
                graceHead[u32(best)] = i32(i);
            else
                graceNext[u32(graceTail[u32(best)])] = i32(i);
            graceTail[u32(best)] = i32(i);
        }
    }

    // --- Tracks ---------------------------------------------------------------------

    bool makeTrack(u32 s, Track* out) {
        const GpTrack& gt = song.tracks[s];
        u32 first = voiceFirst[s * 4], last = voiceFirst[s * 4 + 4];
        char name[49];
        std::memcpy(name, gt.name, 48);
        name[48] = 0;
        Track t;
        if (gt.keys) {
            u32 lo = 127, hi = 0;
            for (u32 k = first; k < last; ++k) {
                u32 pitch = std::min<u32>(song.notes[voiceNotes[k]].fret, 127);
                lo = std::min(lo, pitch);
                hi = std::max(hi, pitch);
            }
            if (first == last) lo = hi = 60;
            // The range is widened to whole octaves: pitches 41 to 64 give 36 to 71. A track
            // without notes shows the octave from 60, and the top is held to 127.
            t = doc.makeKeysTrack(name[0] ? name : "Keys", gt.program, lo - lo % 12, std::min<u32>(hi - hi % 12 + 11, 127));
        } else if (gt.drums) {
            t = doc.makeDrumTrack(name[0] ? name : "Drums", kKitStandard);
            // Lanes are chosen from the drum elements that occur in the track. When none occurs,
            // the lanes of the new drum track stay as they were made.
            u8 used[256] = {};
            for (u32 k = first; k < last; ++k) used[drumElementOf(song.notes[voiceNotes[k]], nullptr)] = 1;
            u8 lanes[kDrumLaneCount];
            u32 overflow = 0;
            u32 count = drumLanesFor(used, lanes, kDrumLaneCount, &overflow);
            if (count) Document::setDrumLanes(t, lanes, count);
        } else {
            t = doc.makeTrack(name[0] ? name : "Guitar", kTuningStandard);
            if (gt.stringCount >= 1 && gt.stringCount <= 16) {
                t.rowCount = gt.stringCount;
                std::memset(t.tuning, 0, sizeof t.tuning);
                std::memcpy(t.tuning, gt.tuning, gt.stringCount);
            }
            t.capo = std::min<u8>(gt.capo, 24);
            // The neck has at least the frets the score names, or 24 when it names none, and grows
            // to the highest fret played, up to 36. Notes without a string do not count.
            u32 highest = gt.maxFret ? gt.maxFret : 24;
            for (u32 k = first; k < last; ++k) {
                const GpNote& n = song.notes[voiceNotes[k]];
                if (n.string != 255) highest = std::max<u32>(highest, n.fret);
            }
            t.maxFret = u8(std::min<u32>(highest, 36));
            t.program = gt.program & 127;
        }
        t.volume = gt.volume & 127;
        t.pan = i8(std::clamp<i32>(gt.pan, -64, 63));
        if (!gt.drums && gt.written >= -31 && gt.written <= 31) t.written = gt.written;
        if (gt.keys && gt.leftHand) {
            // The hand bits are given per score voice but stored per voice that exists, closing
            // the gaps. With voices 0 and 2 and left-hand bits 100, voice 2 is the second one and
            // the mask becomes 10. Voice 0 counts even when undeclared, just as `buildTracks`
            // makes it. A mask with none or all of the voices set is not stored, as it parts
            // nothing.
            u32 mask = gt.leftHand & 1, bits = 1;
            for (u32 v = 1; v < 4; ++v)
                if (gt.voices & (1u << v)) mask |= u32((gt.leftHand >> v) & 1) << bits++;
            if (mask && mask != (1u << bits) - 1) t.leftHand = u8(mask);
        }
        if (gt.muted) t.flags |= kTrackMuted;
        if (gt.solo) t.flags |= kTrackSolo;
        *out = t;
        return put(doc, kTableTracks, t.id, &t);
    }

    // The drum element of a drum note; its technique into `technique` when given.
    static u8 drumElementOf(const GpNote& n, u8* technique) {
        u8 element = 0, tech = 0;
        // Without a given element, the note number in the fret field is looked up. `makeTrack`
        // picks the lanes with this same function, so placing a note later asks for the element
        // that was counted there.
        if (n.drumGiven) {
            element = n.drumElement;
            tech = n.drumTechnique;
        } else {
            drumSlotForNote(n.fret, &element, &tech);
        }
        if (technique) *technique = tech;
        return element;
    }

    // Content tick of a position in written bar b of a run starting at r0.
    i64 contentTick(u32 r0, u32 b, f64 position) const {
        // Positions are summed as fractions and rounded once at the end, so errors do not pile up
        // over the bars. In 4/4, position 960 of bar 3 in a run from bar 2 is 3840 + 960 = 4800. A
        // bar past the score's end is measured from its end.
        return roundTick(sourceStart[std::min<u32>(b, song.bars.count)] - sourceStart[r0] + position);
    }

    void buildVoice(const Track& t, u32 s, u32 v, u32 voiceId) {
        const u32 first = voiceFirst[s * 4 + v], last = voiceFirst[s * 4 + v + 1];
        if (first == last) return;  // a voice without notes has no clip
        // Goes through the runs in played order, which lets a run use the content of an earlier
        // equal one and lets `fillContent` ask which earlier runs already hold a tied note.
        for (u32 r = 0; r < runs.count; ++r) contentOfRun[r] = 0;
        for (u32 r = 0; r < runs.count; ++r) {
            const Run& run = runs[r];
            const u32 r0 = run.firstBar, r1 = run.firstBar + run.barCount;
            // Notes of the voice starting in the run, and ties reaching into it.
            u32 lo = first, hi = last;
            while (lo < hi) {
                u32 mid = lo + (hi - lo) / 2;
                if (song.notes[voiceNotes[mid]].bar < r0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            u32 inside = lo, end = lo;
            while (end < last && song.notes[voiceNotes[end]].bar < r1) ++end;
            // Even with no note starting in it, a run needs a clip when an earlier note still
            // sounds there. Drum hits are not continued.
            bool ties = t.kind != kKindDrums && inside > first && reachOf[inside - 1] >= r0;
            if (end == inside && !ties) continue;

            u32 content = run.same != r ? contentOfRun[run.same] : 0;
            if (!content) {
                ClipContent row;
                std::memset(&row, 0, sizeof row);
                row.id = doc.newId();
                row.trackId = t.id;
                row.length = roundTick(sourceStart[r1] - sourceStart[r0]);
                // The content row is stored before it is filled, because the cells, notes and
                // graces made next are checked with its id. If it is refused, this run gets no
                // clip and its entry stays 0.
                if (row.length < 1 || !put(doc, kTableContents, row.id, &row)) continue;
                content = row.id;
                contentOfRun[r] = content;
                fillContent(t, s, v, r, content, row.length, inside, end, first);
                writeHeld();
            }
            // Every run with a content gets its own placement in the song, so a repeated passage
            // is one content placed several times, and a change to that content shows at each of
            // them.
            ClipInstance placement = {doc.newId(), voiceId, content, 0, playStart[run.firstPlayed], 0};
            put(doc, kTableInstances, placement.id, &placement);
        }
    }

    void fillContent(const Track& t, u32 s, u32 v, u32 r, u32 content, i64 length, u32 inside, u32 end, u32 first) {
        const Run& run = runs[r];
        const u32 r0 = run.firstBar, r1 = run.firstBar + run.barCount;
        for (u32 b = r0; b < r1; ++b) {
            u32 count = 0;
            const u32* items = itemsOf(kTuplets, b, &count);
            for (u32 k = 0; k < count; ++k) {
                const GpTuplet& tu = song.tuplets[items[k]];
                if (tu.track != s || tu.voice != v) continue;
                RhythmCell cell;
                std::memset(&cell, 0, sizeof cell);
                cell.id = doc.newId();
                cell.contentId = content;
                cell.start = contentTick(r0, b, tu.start);
                cell.length = roundTick(tu.span);
                cell.count = tu.count;
                cell.normal = tu.normal;
                cell.value = tu.unit;
                if (isRhythmCellValid(doc, cell, true) && put(doc, kTableRhythmCells, cell.id, &cell)) ++report.rhythmCells;
            }
            items = itemsOf(kChords, b, &count);
            for (u32 k = 0; k < count; ++k) {
                const GpChord& gc = song.chords[items[k]];
                if (gc.track != s || gc.voice != v) continue;
                EntityRecord rec = emptyRecord();
                rec.mask = kMaskChord | kMaskChordClip;
                rec.chord.tick = contentTick(r0, b, gc.position);
                char name[25];
                std::memcpy(name, gc.name, 24);
                name[24] = 0;
                copyBoundedName(rec.chord.name, sizeof rec.chord.name, name);
                rec.chordClip.contentId = content;
                if (t.kind == kKindStrings && gc.hasDiagram) {
                    rec.chord.diagram = 1;
                    rec.chord.baseFret = gc.baseFret;
                    for (u32 f = 0; f < 8 && f < t.rowCount; ++f) rec.chord.frets[f] = gc.frets[f];
                    // A diagram the model does not accept is taken off and the chord symbol is
                    // kept with its name; the symbol is left out only if it is refused without the
                    // diagram too.
                    if (!doc.isRecordValid(rec)) {
                        rec.chord.diagram = 0;
                        rec.chord.baseFret = 0;
                        std::memset(rec.chord.frets, 0, sizeof rec.chord.frets);
                    }
                }
                if (!doc.isRecordValid(rec)) continue;
                hold(rec, kNoScoreNote);
                ++report.chords;
            }
        }
        for (u32 k = inside; k < end; ++k) {
            u32 i = voiceNotes[k];
            // Graces with a principal are written by that note. A grace that found none passes
            // this test and becomes an ordinary note at its own position.
            if (principalOf[i] < 0) writeNote(t, i, content, length, r0);
        }
        if (t.kind == kKindDrums) return;
        // Ties from before the run sound on at its start, unless an earlier run
        // of this voice already holds both the note's bar and this one.
        // Walking back from the run's start; no note before k reaches r0 once the
        // latest end up to k falls short of it.
        for (u32 k = inside; k > first && reachOf[k - 1] >= r0; --k) {
            u32 i = voiceNotes[k - 1];
            const GpNote& n = song.notes[i];
            if (n.grace || principalOf[i] >= 0 || n.endBar < r0) continue;
            bool heldBefore = false;
            for (u32 e = 0; e < r && !heldBefore; ++e)
                heldBefore = contentOfRun[runs[e].same] && runs[e].firstBar <= n.bar &&
                             n.bar < runs[e].firstBar + runs[e].barCount && runs[e].firstBar <= r0 &&
                             r0 < runs[e].firstBar + runs[e].barCount;
            if (heldBefore) continue;
            // Measured from the run's start, where the continued note begins at 0. A note from bar
            // 3 that ends at 960 of bar 4 gives a run starting at bar 4 a note of 960 ticks; one
            // that ends on the bar line gives 0 and is skipped. The held length stops at the end
            // of the clip.
            i64 endTick = contentTick(r0, n.endBar, n.endPosition);
            i64 noteLength = std::min(endTick, length);
            if (noteLength <= 0) continue;
            EntityRecord rec = emptyRecord();
            rec.mask = kMaskNoteBase | kMaskNoteClip;
            rec.noteBase.length = noteLength;
            rec.noteBase.velocity = n.velocity;
            rec.noteClip.contentId = content;
            if (!placeNote(t, n, &rec) || !doc.isRecordValid(rec)) continue;
            // Held without its score note, so `handleOf` still points at the note's real start and
            // slurs do not attach to the continuation.
            hold(rec, kNoScoreNote);
            ++report.notesWritten;
            ++report.continuations;
        }
    }

    // String and fret, or pitch, of a note on its track; false for a drum note
    // whose element has no lane.
    bool placeNote(const Track& t, const GpNote& n, EntityRecord* rec) {
        // The fret field of a score note means different things: a pitch on a keys track, a fret
        // on strings, and on drums a note number used when no element is given. Drums store the
        // lane as the string and the technique as the fret.
        if (t.kind == kKindKeys) {
            rec->noteBase.pitch = n.fret & 127;
            return true;
        }
        rec->mask |= kMaskStringFret;
        if (t.kind == kKindDrums) {
            u8 technique = 0;
            i32 lane = Document::laneOf(t, drumElementOf(n, &technique));
            if (lane < 0) return false;
            rec->stringFret.string = u8(lane);
            rec->stringFret.fret = i8(technique);
            return true;
        }
        rec->stringFret.string = n.string;
        rec->stringFret.fret = i8(n.fret);
        // 255 marks a note without a string, which a fretted track cannot show. Both callers drop
        // the record on false, so the fields set above do no harm.
        return n.string != 255;
    }

    // Builds the whole record of a note, with its graces, and holds it if the model accepts it.
    // Optional parts set their mask bit only when there is something to store, since the packed
    // record and the checks go by the mask.
    void writeNote(const Track& t, u32 i, u32 content, i64 length, u32 r0) {
        const GpNote& g = song.notes[i];
        EntityRecord rec = emptyRecord();
        rec.mask = kMaskNoteBase | kMaskNoteClip;
        i64 start = contentTick(r0, g.bar, g.position);
        // A note that sounds past the run is cut at the clip's end, and the next run may continue
        // it. The length is at least one tick, even for a note whose end rounds to its start.
        i64 end = std::min(contentTick(r0, g.endBar, g.endPosition), length);
        rec.noteBase.start = start;
        rec.noteBase.length = end - start > 0 ? end - start : 1;
        rec.noteBase.velocity = g.velocity;
        rec.noteClip.contentId = content;
        if (!placeNote(t, g, &rec)) {
            refuse(i);
            return;
        }
        const bool drums = t.kind == kKindDrums;
        static const GpNoteExtra kNoExtra = {};
        const GpNoteExtra* found = extraOf(song, g);
        const GpNoteExtra& x = found ? *found : kNoExtra;
        if (x.text[0]) {
            rec.mask |= kMaskNoteText;
            char text[33];
            std::memcpy(text, x.text, 32);
            text[32] = 0;
            copyBoundedName(rec.noteText.text, sizeof rec.noteText.text, text);
            // Shortening the text to the model's field may leave nothing, and the component is
            // then taken out again. Lyrics and verses get the same result by setting their bit
            // after the copy.
            if (!rec.noteText.text[0]) rec.mask &= ~kMaskNoteText;
        }
        if (t.kind == kKindKeys && g.staff) {
            rec.mask |= kMaskNotation;
            rec.notation.staff = g.staff;
        }
        if (g.finger || g.pluck || g.hand) {
            rec.mask |= kMaskFingering;
            rec.fingering.finger = g.finger;
            rec.fingering.pluck = g.pluck;
            rec.fingering.hand = g.hand;
        }
        if (t.kind == kKindStrings && (g.technique == 1 || g.technique == 2)) {
            rec.mask |= kMaskTechnique;
            rec.technique.technique = g.technique;
        }
        if (x.lyric[0]) {
            char text[25];
            std::memcpy(text, x.lyric, 24);
            text[24] = 0;
            copyBoundedName(rec.lyric.text, sizeof rec.lyric.text, text);
            if (rec.lyric.text[0]) {
                rec.mask |= kMaskLyric;
                rec.lyric.hyphen = x.lyricHyphen ? 1 : 0;
            }
        }
        bool anyVerse = false;
        for (u32 l = 0; l < 4; ++l) {
            char text[25];
            std::memcpy(text, x.verses[l], 24);
            text[24] = 0;
            copyBoundedName(rec.verses.texts[l], sizeof rec.verses.texts[l], text);
            if (rec.verses.texts[l][0]) {
                anyVerse = true;
                rec.verses.hyphens[l] = x.verseHyphens[l] ? 1 : 0;
            }
        }
        if (anyVerse) rec.mask |= kMaskVerses;
        if (g.articulations & 0x2000) ++report.staccatos;
        if (g.articulations & (0x4000 | 0x8000)) ++report.picks;
        if (g.articulations) {
            rec.mask |= kMaskArticulations;
            rec.articulations.flags = g.articulations;
        }
        if (!drums && x.bend.count) {
            rec.mask |= kMaskBend;
            rec.bend = x.bend;
        }
        if (!drums && x.whammy.pointCount) {
            rec.mask |= kMaskNoteMods;
            rec.noteMods.count = 1;
            rec.noteMods.modifiers[0] = x.whammy;
            ++report.whammies;
        }
        ornament(t, g, &rec);
        attachGraces(t, i, content, &rec);

        // Checked after the graces are attached because they are part of the record; one refusal
        // takes back the main note and all of them.
        if (start >= length || !doc.isRecordValid(rec)) {
            // The graces attached to it go with it; the others were counted already.
            report.graces -= rec.grace.count;
            report.notesRefused += 1 + rec.grace.count;
            return;
        }
        hold(rec, i);
        ++report.notesWritten;
    }

    // Keeps a checked note or chord symbol of the content being filled.
    void hold(const EntityRecord& rec, u32 note) {
        // Stores the mask followed by the components it names, in the order of their index.
        // `heldRecord` walks the mask in the same order, so both loops have to change together.
        // Room in both arrays is made before either is touched, so a failure leaves no half entry.
        u64 size = sizeof rec.mask;
        for (u32 k = 0; k < kComponentCount; ++k)
            if (rec.mask & (1u << k)) size += kComponentSizes[k];
        if (!tryReserve(held, u64(held.count) + 1) || !tryReserve(heldBytes, u64(heldBytes.count) + size)) {
            failed = true;
            return;
        }
        HeldEntity e;
        std::memset(&e, 0, sizeof e);
        e.chord = (rec.mask & kMaskChord) != 0;
        if (e.chord) {
            e.tick = rec.chord.tick;
        } else {
            SortKey key = noteSortKey(rec, kNullHandle);
            e.tick = key.tick;
            e.string = key.string;
        }
        e.made = held.count;
        e.note = note;
        // An offset instead of a pointer, because the byte array may move when it grows.
        e.at = heldBytes.count;
        u8* out = heldBytes.items + heldBytes.count;
        std::memcpy(out, &rec.mask, sizeof rec.mask);
        out += sizeof rec.mask;
        const u8* bytes = reinterpret_cast<const u8*>(&rec);
        for (u32 k = 0; k < kComponentCount; ++k) {
            if (!(rec.mask & (1u << k))) continue;
            std::memcpy(out, bytes + kComponentOffsets[k], kComponentSizes[k]);
            out += kComponentSizes[k];
        }
        heldBytes.count += u32(size);
        held.push(e);
    }

    // The record of a held entity, its absent components zero.
    EntityRecord heldRecord(const HeldEntity& e) const {
        EntityRecord rec = emptyRecord();
        const u8* in = heldBytes.items + e.at;
        std::memcpy(&rec.mask, in, sizeof rec.mask);
        in += sizeof rec.mask;
        u8* bytes = reinterpret_cast<u8*>(&rec);
        for (u32 k = 0; k < kComponentCount; ++k) {
            if (!(rec.mask & (1u << k))) continue;
            std::memcpy(bytes + kComponentOffsets[k], in, kComponentSizes[k]);
            in += kComponentSizes[k];
        }
        return rec;
    }

    // Makes the held entities of a content in the order the song file's loader
    // makes them: its notes in list order (start, string, then as made), then
    // its chord symbols in list order (tick, then as made). The imported song
    // then has the very slots, and so the fingerprint, that it has when saved
    // and opened again. Whether a record is valid does not depend on the
    // other entities, so the order changes nothing else.
    void writeHeld() {
        std::sort(held.begin(), held.end(), [](const HeldEntity& a, const HeldEntity& b) {
            if (a.chord != b.chord) return b.chord != 0;
            if (a.tick != b.tick) return a.tick < b.tick;
            if (!a.chord && a.string != b.string) return a.string < b.string;
            // The order of holding settles equal keys. std::sort does not keep equal items in
            // place, so without it two notes on the same tick and string could change places.
            return a.made < b.made;
        });
        for (const HeldEntity& e : held) {
            EntityRecord rec = heldRecord(e);
            // Slurs name their notes by handle, and this is where the score's note index is linked
            // to the entity. The arrays are emptied afterwards but keep their memory for the next
            // content.
            Handle h = doc.reserveEntityId();
            doc.writeEntity(h, &rec, nullptr);
            if (e.note != kNoScoreNote) handleOf[e.note] = h;
        }
        held.clear();
        heldBytes.clear();
    }

    // A note refused before its graces were looked at takes them with it.
    void refuse(u32 i) {
        ++report.notesRefused;
        for (i32 k = graceHead[i]; k >= 0; k = graceNext[u32(k)]) ++report.notesRefused;
    }

    // Strum, rasgueado, tremolo and trill, each kept only when the model takes it.
    void ornament(const Track& t, const GpNote& g, EntityRecord* rec) {
        // Each ornament is tried on a copy, and `rec` changes only when the copy passes, so a
        // refused ornament costs the note that ornament and not the note itself.
        EntityRecord trial = *rec;
        trial.mask |= kMaskOrnament;
        if (t.kind == kKindDrums) {
            if (!isOrnamentRate(g.tremolo)) return;
            trial.ornament.tremolo = g.tremolo;
            if (doc.isRecordValid(trial)) *rec = trial;
            return;
        }
        if (g.strum) {
            trial.ornament.strum = g.strum;
            trial.ornament.strumSpan = g.strumSpan;
            if (doc.isRecordValid(trial)) {
                *rec = trial;
                ++report.strums;
            } else {
                // Back to the record without the strum, so that the rasgueado and tremolo below
                // are not refused because of it.
                trial = *rec;
                trial.mask |= kMaskOrnament;
            }
        }
        if (g.rasgueado) {
            EntityRecord next = trial;
            next.ornament.rasgueado = g.rasgueado;
            if (doc.isRecordValid(next)) {
                trial = next;
                *rec = trial;
                ++report.rasgueados;
            }
        }
        EntityRecord next = trial;
        if (isOrnamentRate(g.tremolo)) next.ornament.tremolo = g.tremolo;
        if (isOrnamentRate(g.trillRate)) {
            // The trill is stored as a step from the main note: fret 5 to fret 7 is 2. Steps
            // beyond 24 either way are left out, and a step of 0 repeats the same note, so it is
            // kept as a tremolo unless the note already has one.
            i32 step = i32(g.trillFret) - i32(g.fret);
            if (g.trillFret >= 0 && std::abs(step) <= 24) {
                if (step == 0) {
                    if (!next.ornament.tremolo) next.ornament.tremolo = g.trillRate;
                } else {
                    next.ornament.trill = g.trillRate;
                    next.ornament.trillStep = i8(step);
                }
            }
        }
        // Tremolo and trill are tested together on top of what was accepted above; if the model
        // refuses the pair, both are dropped while the strum and rasgueado stay.
        if ((next.ornament.tremolo || next.ornament.trill) && doc.isRecordValid(next)) {
            *rec = next;
            if (next.ornament.tremolo) ++report.tremolos;
            if (g.trillRate) ++report.trills;
        }
    }

    void attachGraces(const Track& t, u32 principal, u32 content, EntityRecord* rec) {
        const GpNote& main = song.notes[principal];
        Grace grace;
        std::memset(&grace, 0, sizeof grace);
        for (i32 k = graceHead[principal]; k >= 0; k = graceNext[u32(k)]) {
            const GpNote& g = song.notes[u32(k)];
            // Offsets are relative to the principal and negative for a grace before it. More than
            // 1920 ticks either way, a duration below one tick (or not a number), or a ninth grace
            // on one note counts as refused. These limits also keep the casts to 16 bits in range.
            f64 offset = std::round(g.position - main.position);
            if (std::fabs(offset) > 1920 || !(g.duration >= 1) || grace.count == 8) {
                ++report.notesRefused;
                continue;
            }
            GraceNote gn;
            std::memset(&gn, 0, sizeof gn);
            gn.offset = i16(offset);
            gn.length = u16(std::round(std::min(g.duration, 1920.0)));
            gn.velocity = g.velocity;
            if (t.kind == kKindKeys) {
                gn.fretOrPitch = g.fret & 127;
            } else if (t.kind == kKindDrums) {
                u8 technique = 0;
                i32 lane = Document::laneOf(t, drumElementOf(g, &technique));
                if (lane < 0) {
                    ++report.notesRefused;
                    continue;
                }
                gn.string = u8(lane);
                gn.fretOrPitch = technique;
            } else {
                gn.string = g.string;
                gn.fretOrPitch = g.fret;
            }
            // Just these articulation bits reach a grace, folded into three flags: 0x1 and 0x2
            // both set flag 2, and 0x10 and 0x100000 both set flag 4.
            if (g.articulations & 0x80) gn.flags |= 1;
            if (g.articulations & (0x1 | 0x2)) gn.flags |= 2;
            if (g.articulations & (0x10 | 0x100000)) gn.flags |= 4;
            if (t.kind == kKindStrings && g.string == 255) {
                ++report.notesRefused;
                continue;
            }
            if (doc.gracePitch(content, gn) < 0) {
                ++report.notesRefused;
                continue;
            }
            // In offset order, after graces of the same offset.
            u32 at = grace.count;
            while (at > 0 && grace.notes[at - 1].offset > gn.offset) --at;
            // Inserted in place: with offsets -240 and -120 held, another -240 goes between them.
            // The limit of 8 was checked above, so the shift stays within the array.
            std::memmove(&grace.notes[at + 1], &grace.notes[at], (grace.count - at) * sizeof(GraceNote));
            grace.notes[at] = gn;
            ++grace.count;
            ++report.graces;
        }
        if (grace.count) {
            rec->mask |= kMaskGrace;
            rec->grace = grace;
        }
    }

    // Rows are made from the top down: the track, then its voices, then the clips of each voice,
    // since each refers to the id of the one before.
    void buildTracks() {
        for (u32 s = 0; s < song.tracks.count; ++s) {
            Track t;
            if (!makeTrack(s, &t)) {
                // The model refused the track: its notes cannot stand anywhere.
                report.notesRefused += voiceFirst[s * 4 + 4] - voiceFirst[s * 4];
                continue;
            }
            trackIdOf[s] = t.id;
            ++report.tracks;
            if (t.kind == kKindStrings && song.tracks[s].ampPreset >= 0) applyAmpPreset(doc, t.id, song.tracks[s].ampPreset);
            for (u32 v = 0; v < 4; ++v) {
                // Voice 0 is made for every accepted track, declared or not; voices 1 to 3 need
                // their bit in the track's mask.
                if (v > 0 && !(song.tracks[s].voices & (1u << v))) {
                    // Notes of a voice the track does not declare have nowhere to go.
                    report.notesRefused += voiceFirst[s * 4 + v + 1] - voiceFirst[s * 4 + v];
                    continue;
                }
                Voice voice = {doc.newId(), t.id};
                if (!put(doc, kTableVoices, voice.id, &voice)) continue;
                buildVoice(t, s, v, voice.id);
            }
        }
    }

    // --- Automation and slurs ---------------------------------------------------------

    // The mixer target a control changes, as an index of kMixTargets; -1 none.
    static i32 mixTargetOf(const GpControl& c) {
        // Controls of other kinds, and controller numbers that are not in the table, give -1 and
        // produce no lane.
        for (u32 k = 0; k < sizeof kMixTargets / sizeof kMixTargets[0]; ++k)
            if (c.kind == kMixTargets[k].kind && (c.kind != kAutomationCc || c.number == kMixTargets[k].number))
                return i32(k);
        return -1;
    }

    void automation() {
        // Which tracks have controls of which target: the played bars are
        // walked only for those.
        u8 present[256] = {};
        for (const GpControl& c : song.controls) {
            i32 k = mixTargetOf(c);
            if (k >= 0) present[c.track] |= u8(1u << k);
        }
        for (u32 s = 0; s < song.tracks.count; ++s) {
            const Track* t = doc.track(trackIdOf[s]);
            // A refused track has id 0 and is not found here. The limit of 256 is the size of
            // `present`.
            if (!t || s >= 256 || !present[s]) continue;
            const Track own = *t;
            for (const MixTarget& target : kMixTargets) {
                if (!(present[s] & (1u << (&target - kMixTargets)))) continue;
                // The value in force before the first control: the track's own setting for volume,
                // pan and program, and 0 for the controllers.
                i32 ownValue = target.kind == kAutomationVolume ? own.volume
                               : target.kind == kAutomationPan   ? own.pan
                               : target.kind == kAutomationProgram ? own.program
                                                                   : 0;
                // The value reached so far in played order. It is kept across repeats and jumps,
                // so a ramp in a repeated bar starts from what sounded just before it and not from
                // the value on paper.
                i32 running = ownValue;
                bool changed = false;
                points.clear();
                for (u32 i = 0; i < order.count; ++i) {
                    u32 b = order[i];
                    u32 count = 0;
                    const u32* items = itemsOf(kControls, b, &count);
                    controlScratch.clear();
                    for (u32 k = 0; k < count; ++k) {
                        const GpControl& c = song.controls[items[k]];
                        if (c.track == s && c.kind == target.kind && (target.kind != kAutomationCc || c.number == target.number))
                            controlScratch.push(items[k]);
                    }
                    auto offsetOf = [&](u32 idx) {
                        const GpControl& c = song.controls[idx];
                        // A control is placed either by a fraction of its bar or by ticks. The
                        // fraction applies to the bar as widened by `sizes`: 0.5 of a 3840-tick
                        // bar is 1920.
                        return c.fraction >= 0 ? c.fraction * barTicks(b) : c.position;
                    };
                    std::sort(controlScratch.begin(), controlScratch.end(), [&](u32 x, u32 y) {
                        f64 ox = offsetOf(x), oy = offsetOf(y);
                        // Controls at the same place keep the score's order, so the later one
                        // replaces the earlier when both reach the same tick.
                        return ox != oy ? ox < oy : x < y;
                    });
                    for (u32 idx : controlScratch) {
                        const GpControl& c = song.controls[idx];
                        i64 tick = playStart[i] + roundTick(offsetOf(idx));
                        // A ramp becomes two points. Going from 100 to 60 over 960 ticks at tick
                        // 3840 gives a gliding point of 100 at 3840 and a holding point of 60 at
                        // 4800. Programs are not glided, so they change at the start, as does a
                        // ramp to the value already reached.
                        if (c.ramp > 0 && c.value != running && target.kind != kAutomationProgram) {
                            // A ramp's start, like a change, replaces what came
                            // due at or after it: otherwise the end of an earlier
                            // ramp would stand after this change, or two points
                            // would share a tick, and the lane holds one point
                            // per tick in tick order.
                            dropPointsFrom(tick);
                            PendingPoint p = {tick, running, 1, {}};
                            pushPoint(p);
                            tick += roundTick(c.ramp);
                        }
                        dropPointsFrom(tick);
                        PendingPoint p = {tick, c.value, 0, {}};
                        pushPoint(p);
                        running = c.value;
                        changed |= c.value != ownValue;
                    }
                }
                // No lane is made when every control just repeats the track's own value.
                if (changed && points.count) writeLane(own, target, ownValue);
            }
        }
    }

    void dropPointsFrom(i64 tick) {
        while (points.count && points[points.count - 1].tick >= tick) --points.count;
    }

    void pushPoint(const PendingPoint& p) {
        if (!tryPush(points, p)) failed = true;
    }

    // Writes the collected points as one lane with a single clip. The caller makes sure there is
    // at least one point, as the clip's end is found from the last one.
    void writeLane(const Track& t, const MixTarget& target, i32 ownValue) {
        AutomationRow row;
        std::memset(&row, 0, sizeof row);
        row.id = doc.newId();
        row.trackId = t.id;
        row.target = target.kind;
        row.number = target.number;
        if (!doc.isAutomationRowValid(row) || !put(doc, kTableAutomation, row.id, &row)) return;
        i64 lastTick = points[points.count - 1].tick;
        // The clip starts at the song's start and goes on to the end of the bar that holds the
        // last point.
        u32 content = doc.addLaneClip(row.id, 0, doc.meter.barStart(doc.meter.barAt(lastTick) + 1));
        // A lane holds its first value back to the song's start, so the
        // track's own value is written at the start when the first change
        // comes later: until then the song sounds as the score has it.
        i32 before = ownValue;
        bool wrote = false;
        for (const PendingPoint& p : points) {
            // Points that change nothing are left out, but a ramp's start is kept even at an
            // unchanged value, because the glide begins there.
            if (p.rampStart || p.value != before) {
                // With a track volume of 100 and a first change to 80 at tick 3840, the lane gets
                // 100 at 0 and 80 at 3840. A lane that opens with a ramp from the track's own
                // value needs no such point, as its first value is already the right one.
                if (!wrote && p.tick > 0 && p.value != ownValue) writePoint(content, 0, ownValue, false);
                writePoint(content, p.tick, p.value, p.rampStart);
                wrote = true;
            }
            before = p.value;
        }
    }

    void writePoint(u32 content, i64 tick, i32 value, bool ramp) {
        EntityRecord rec = emptyRecord();
        rec.mask = kMaskAutomationPoint | kMaskPointClip;
        rec.automationPoint.tick = tick;
        rec.automationPoint.value = value;
        rec.automationPoint.shape = u8(ramp ? kShapeLinear : kShapeHold);
        rec.pointClip.contentId = content;
        if (doc.isRecordValid(rec)) doc.writeEntity(doc.reserveEntityId(), &rec, nullptr);
    }

    void slurs() {
        for (const GpSlur& s : song.slurs) {
            if (s.first >= song.notes.count || s.last >= song.notes.count) continue;
            Handle a = handleOf[s.first], b = handleOf[s.last];
            // A null handle means that end of the slur was never written as a note of its own: it
            // was refused, or it became a grace inside another note.
            if (isNull(a) || isNull(b)) continue;
            EntityRecord ra, rb;
            doc.entities.read(a, &ra);
            doc.entities.read(b, &rb);
            Slur row;
            std::memset(&row, 0, sizeof row);
            row.id = doc.newId();
            row.contentId = ra.noteClip.contentId;
            // The ends are put in time order here, whichever way round the score gave them. An
            // unknown kind or placement becomes 0.
            bool aFirst = ra.noteBase.start <= rb.noteBase.start;
            row.from = aFirst ? a : b;
            row.to = aFirst ? b : a;
            row.kind = s.kind <= 2 ? s.kind : 0;
            row.placement = s.placement <= 2 ? s.placement : 0;
            Handle x, y;
            i64 tx = 0, ty = 0;
            if (!isSlurValid(doc, row) || !slurSpan(doc, row, &x, &y, &tx, &ty)) continue;
            // The clip's row index fills the upper half and the index of the slur about to be
            // pushed the lower: row 3 and slur 5 give 3 << 32 | 5. Sorting the plain numbers thus
            // groups slurs by clip and keeps their order within it, and the cast to u32 below gets
            // the slur back.
            u64 at = u64(u32(doc.rowIndex(kTableContents, row.contentId, nullptr))) << 32 | slurRows.count;
            if (!tryPush(slurRows, row) || !tryPush(slurOrder, at)) {
                failed = true;
                return;
            }
        }
        // The song file keeps slurs with their clip and its loader adds them
        // clip by clip, so they are stored in that order here too: an imported
        // song and the same song opened from its save hold the same table.
        std::sort(slurOrder.begin(), slurOrder.end());
        for (u64 at : slurOrder)
            if (put(doc, kTableSlurs, slurRows[u32(at)].id, &slurRows[u32(at)])) ++report.slurs;
    }

    // The order of the steps is fixed by what they share: `sizes` before all that measures bars,
    // `meters` before all that needs `playStart`, `rings` before `cutRuns`, `graces` and the runs
    // before the tracks, and the tracks before automation and slurs.
    int run() {
        texts();
        // Assigned, not added, so it has to stand before `prepare`, which starts adding the notes
        // it cannot place.
        report.notesRefused = song.dropped;
        if (!prepare()) return kScoreDamaged;
        report.bars = song.bars.count;
        report.playedBars = order.count;
        for (const GpBar& b : song.bars) report.directionBars += (b.targets || b.jump || b.toCoda) ? 1 : 0;
        // Notes joined to others are not counted as read. The smaller of the two numbers is taken
        // off so that the unsigned result cannot wrap.
        report.notesRead = song.notes.count - std::min(song.joined, song.notes.count);
        sizes();
        meters();
        keys();
        tempos();
        markers();
        rings();
        cutRuns();
        graces();
        buildTracks();
        automation();
        slurs();
        return finish();
    }

    // Lost memory outranks the other results, since the document may then lack parts. A score
    // whose notes were all refused gives kScoreNoNotes, although its tracks and meters may already
    // be in the document.
    int finish() {
        doc.recomputeSync();
        if (failed) return kScoreDamaged;
        return report.notesWritten ? kScoreBuilt : kScoreNoNotes;
    }
};

}  // namespace

int buildGuitarProDocument(const GpSong& song, Document& document, GuitarProReport* report) {
    GuitarProReport local;
    std::memset(&local, 0, sizeof local);
    // The counts start at zero, but the version set by the caller is carried over. `report` may be
    // null; otherwise it is filled on failure too, with the counts reached by then.
    local.version = report ? report->version : 0;
    Builder builder(song, document, local);
    int result = builder.run();
    if (report) *report = local;
    return result;
}

}  // namespace vx
