// read_reference's reading of a melody: its part and range, how it moves, its
// phrases and their shapes, its rhythm a beat and a bar at a time, its form by
// similar blocks of bars, and the line itself as kivo-text.
#include <cstdio>
#include <cstring>

#include "core/agent/references/BarWalk.h"
#include "core/agent/references/Readers.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/text/MusicWords.h"
#include "core/base/Sort.h"
#include "core/base/Text.h"
#include "core/model/Document.h"

namespace vx {

namespace {

// The array of phrase starts holds one entry more than this, for the end mark. Once the limit is
// reached no further phrase is cut, and the last one runs to the end of the line.
constexpr u32 kMaxPhrases = 255;
constexpr u32 kListedPhrases = 12;
constexpr u32 kIntervalPhrases = 3;
constexpr u32 kIntervalsAPhrase = 23;
// A cell takes no further duration once it has this many bytes, which leaves room for a last
// symbol in the 48-byte buffers the cells are copied to.
constexpr u32 kCellLimit = 40;
constexpr u32 kBarNotes = 24;  // notes of a bar compared for the form
constexpr u32 kFormBlocks = 64;
const char* const kTimes = "\xC3\x97";
const char* const kEllipsis = "\xE2\x80\xA6";

// With no key given, a pitch is spelled by the key in force at its tick in the document, so the
// tick passed in matters only then.
struct Speller {
    const Document& doc;
    const RefKey* key;
    void name(i64 tick, int pitch, char out[8]) const {
        if (key)
            pitchNameInKey(pitch, key->fifths, key->minor != 0, out);
        else
            pitchNameAt(doc, tick, pitch, 0, out);
    }
};

// Eighth-note meters from 6/8 up whose numerator divides by three are counted in threes: 6/8 has 2
// beats and 12/8 has 4, while 3/8 keeps 3 and 7/8 keeps 7. The result is at least 1 because the
// caller divides by it.
u32 beatsOf(const MeterEvent& m) {
    u32 beats = m.numerator >= 4 && m.denominator == 8 && m.numerator % 3 == 0 ? m.numerator / 3u : m.numerator;
    return beats ? beats : 1;
}

// The notes of the line from index `from`, as an array that borrows its items.
Array<RefNote> tail(const Array<RefNote>& line, u32 from) {
    // The view points into the line's own block, so it must not be grown or released, and it lasts
    // only as long as the line does. `from` may equal the count, which gives an empty view, but
    // must not pass it or the unsigned count wraps.
    Array<RefNote> view = line;
    view.items = line.items + from;
    view.count = line.count - from;
    view.capacity = view.count;
    return view;
}

// The first note of the line that ends after `tick` (a line's ends rise).
u32 firstEndingAfter(const Array<RefNote>& line, i64 tick) {
    // Halves the range until lo is the first note whose end is past the tick. A note that ends
    // exactly on the tick is passed over, and line.count comes back when no note ends later.
    u32 lo = 0, hi = line.count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (line[mid].start + line[mid].length <= tick)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Needs at least one note. The margin u, a sixth of the notes, keeps a peak or low point near
// either end from making an arch or a valley. Pitches 60 64 67 64 60 have u = 0 and their peak at
// the third note, 7 above both ends: an arch.
const char* shapeOf(const Array<RefNote>& line, u32 from, u32 to) {
    u32 n = to - from;
    u32 u = n / 6;
    u32 hi = from, lo = from;
    for (u32 i = from; i < to; ++i) {
        if (line[i].pitch > line[hi].pitch) hi = i;
        if (line[i].pitch < line[lo].pitch) lo = i;
    }
    int first = line[from].pitch, last = line[to - 1].pitch;
    int highest = line[hi].pitch, lowest = line[lo].pitch;
    // The order of the tests decides: a phrase with both an inner peak and an inner low point is
    // an arch, and net movement between the ends counts only when neither was found.
    if (hi - from > u && to - 1 - hi > u && highest - first > 2 && highest - last > 2) return "an arch";
    if (lo - from > u && to - 1 - lo > u && first - lowest > 2 && last - lowest > 2) return "a valley";
    if (last - first >= 3) return "rising";
    if (first - last >= 3) return "falling";
    if (highest - lowest < 5) return "level";
    return "a wave";
}

// The cell of one beat: what sounds in it, a duration at a time.
void beatCell(const Array<RefNote>& line, u32 at, i64 from, i64 to, char* out, bool* starts) {
    Array<char> text;
    text.init(line.alloc);
    *starts = false;
    // The cursor stands where the last written sound ended; the gap from there to the next note's
    // start is the rest to write.
    i64 cursor = from;
    auto add = [&](i64 ticks, const char* after) {
        if (text.count >= kCellLimit) return;
        char symbol[16];
        durationText(ticks, symbol);
        textAddf(text, "%s%s%s", text.count ? " " : "", symbol, after);
    };
    for (u32 i = at; i < line.count && line[i].start < to; ++i) {
        const RefNote& n = line[i];
        // A note is cut at the end of the beat. Its remainder shows up in the next cell as the
        // held mark.
        i64 end = n.start + n.length < to ? n.start + n.length : to;
        if (end <= from) continue;
        if (n.start < from) {
            // A note held over from before the beat is marked without a length and doesn't set
            // `starts`, so a beat that is only held or silent can be told from one with an onset.
            if (text.count == 0) textAdd(text, "-");
            cursor = end;
            continue;
        }
        *starts = true;
        // Only silence before a note is written. A note on the second half of the beat gives a
        // rest and a duration, but silence after the last note leaves no trace in the cell.
        if (cursor < n.start) add(n.start - cursor, "r");
        add(end - n.start, "");
        cursor = end;
    }
    // The size must match the buffer the caller passes, as the pointer carries none.
    copyCut(out, 48, textCStr(text));
    text.release();
}

// Positions are ticks from the bar's own start, which makes bars from different places in the song
// comparable.
struct BarNotes {
    u32 count;
    i64 positions[kBarNotes];
    u8 pitches[kBarNotes];
};

// Scores two bars from 0 to 1. With the same onsets, equal pitches give 1.0, one constant
// transposition 0.85 and other pitches 0.6. With different onsets the score is half the share of
// common ones: 3 shared between bars of 4 and 3 notes give 0.5 * 3 / 4 = 0.375.
double barSimilarity(const BarNotes& a, const BarNotes& b) {
    if (a.count == 0 && b.count == 0) return 1.0;
    // A silent bar against one with notes gets a small fixed score, so it stays below any bar pair
    // with the same rhythm.
    if (a.count == 0 || b.count == 0) return 0.1;
    if (a.count == b.count) {
        bool samePositions = true;
        for (u32 i = 0; i < a.count; ++i) samePositions = samePositions && a.positions[i] == b.positions[i];
        if (samePositions) {
            bool same = true, shifted = true;
            int shift = int(b.pitches[0]) - int(a.pitches[0]);
            for (u32 i = 0; i < a.count; ++i) {
                same = same && a.pitches[i] == b.pitches[i];
                shifted = shifted && int(b.pitches[i]) - int(a.pitches[i]) == shift;
            }
            return same ? 1.0 : shifted ? 0.85 : 0.6;
        }
    }
    u32 pairs = 0;
    for (u32 i = 0; i < a.count; ++i)
        for (u32 j = 0; j < b.count; ++j) pairs += a.positions[i] == b.positions[j];
    return 0.5 * pairs / (a.count > b.count ? a.count : b.count);
}

}  // namespace

// The text is cut before it is compared, so long texts that agree in the part kept share one
// entry. The bar is stored on the first sighting alone; callers go through the bars in rising
// order, which makes it the earliest.
void tally(Array<Count>* counts, const char* text, unsigned bar) {
    char cut[48];
    copyCut(cut, sizeof cut, text);
    for (Count& c : *counts)
        if (std::strcmp(c.text, cut) == 0) {
            ++c.count;
            return;
        }
    Count c;
    std::memcpy(c.text, cut, sizeof c.text);
    c.count = 1;
    c.firstBar = bar;
    counts->push(c);
}

// The sort is stable, so texts with equal counts stay in the order they were first met.
void sortCounts(Array<Count>* counts) {
    stableSort(*counts, [](const Count& a, const Count& b) { return a.count > b.count; });
}

namespace {

// What the steps of the melody block share: the song, the line, the beat and
// the phrases with their bars.
struct Reading {
    const Document& doc;
    const MelodyRange& range;
    // Null when no key was asked for: the form step then finds the song's key itself, and the
    // melody is spelled position by position.
    const RefKey* spell;
    Speller speller;
    Array<char>& o;
    Allocator* alloc;
    const Array<RefNote>& line;
    BarWalk bars;
    // The length of the song's first bar, used as the measure of a bar for phrase lengths even
    // where the meter changes later.
    i64 barZero;
    // Ticks of a beat in the first bar's meter. It is a divisor and a loop step, so it must be at
    // least 1.
    i64 beat;
    u32 phrases[kMaxPhrases + 1];  // each phrase's first note; the line's count after the last
    u32 phraseCount;
    Array<u32> firstBars;      // the bar of each phrase's first note
    Array<u32> lastStartBars;  // the bar where its last note starts
    Array<u32> lastEndBars;    // and where that note ends (less a tick)

    void findPhrases();
    void writeMotion();
    void writePhrases();
    void writeIntervals();
    void writeRhythm();
    void writeForm();
    void writeMelody();
};

// A phrase ends at a rest of a beat, at a long note after two bars, or after
// eight bars.
void Reading::findPhrases() {
    // Relies on a line that isn't empty, which referenceMelodyBlock checks before calling.
    phraseCount = 1;
    phrases[0] = 0;
    for (u32 i = 1; i < line.count && phraseCount < kMaxPhrases; ++i) {
        const RefNote& before = line[i - 1];
        i64 rest = line[i].start - (before.start + before.length);
        i64 sofar = line[i].start - line[phrases[phraseCount - 1]].start;
        // In 4/4 a half note or longer closes a phrase once two bars have passed since the
        // phrase's first note, and a note 32 beats or more after that first note opens a new
        // phrase whatever came before it.
        if (rest >= beat || (before.length >= 2 * beat && sofar >= 2 * barZero) || sofar >= 8 * barZero)
            phrases[phraseCount++] = i;
    }
    // The end mark lets the other steps read a phrase as phrases[p] up to phrases[p + 1], the last
    // one included.
    phrases[phraseCount] = line.count;
    for (u32 p = 0; p < phraseCount; ++p) {
        const RefNote& last = line[phrases[p + 1] - 1];
        firstBars.push(bars.barOf(line[phrases[p]].start));
        lastStartBars.push(bars.barOf(last.start));
        // Less a tick, so that a note filling its bar to the bar line isn't counted into the next
        // bar.
        lastEndBars.push(bars.barOf(last.start + last.length - 1));
    }
}

// Motion within phrases.
void Reading::writeMotion() {
    u32 intervals = 0, repeated = 0, steps = 0, skips = 0, leaps = 0, up = 0, down = 0;
    int widest = 0, widestSize = -1;
    u32 widestBar = bars.barOf(line[0].start);
    // Starting at each phrase's second note leaves out the jump from one phrase to the next, which
    // would otherwise count as a leap.
    for (u32 p = 0; p < phraseCount; ++p)
        for (u32 i = phrases[p] + 1; i < phrases[p + 1]; ++i) {
            int step = int(line[i].pitch) - int(line[i - 1].pitch);
            int size = step < 0 ? -step : step;
            ++intervals;
            repeated += size == 0;
            steps += size == 1 || size == 2;
            skips += size == 3 || size == 4;
            leaps += size >= 5;
            up += step > 0;
            down += step < 0;
            // Starting from -1 lets even a repeated note register, and the strict comparison keeps
            // the earliest of equally wide intervals.
            if (size > widestSize) {
                widestSize = size;
                widest = step;
                widestBar = bars.barOf(line[i].start);
            }
        }
    // Keeps the division valid when each phrase is a single note. The percentages are rounded
    // down, so they may not add up to 100: one step, one skip and one leap read as 33% each.
    u32 all = intervals ? intervals : 1;
    textAddf(o,
             "  motion within phrases: steps %u%%, repeated notes %u%%, skips (3-4) %u%%, leaps (5+) %u%% (the "
             "widest %+d, bar %d); %u up, %u down\n",
             100 * steps / all, 100 * repeated / all, 100 * skips / all, 100 * leaps / all, widest,
             int(shownBar(doc, widestBar)), up, down);
}

// The phrases of the window.
void Reading::writePhrases() {
    char a[8], b[8], c[8], d[8];
    textAdd(o, "  phrases (bars):");
    u32 listed = 0;
    for (u32 p = 0; p < phraseCount && listed < kListedPhrases; ++p) {
        // A phrase belongs to the window by its first note: one that runs in from before is left
        // out, and one that starts inside is told to its end even past the window.
        if (firstBars[p] < range.first || firstBars[p] > range.windowEnd) continue;
        u32 from = phrases[p], to = phrases[p + 1];
        u8 lowest = 127, highest = 0;
        for (u32 i = from; i < to; ++i) {
            if (line[i].pitch < lowest) lowest = line[i].pitch;
            if (line[i].pitch > highest) highest = line[i].pitch;
        }
        speller.name(line[from].start, line[from].pitch, a);
        // Lowest and highest are spelled at the phrase's first tick, not at their own, so one key
        // governs them when spelling follows the position.
        speller.name(line[from].start, lowest, b);
        speller.name(line[from].start, highest, c);
        speller.name(line[to - 1].start, line[to - 1].pitch, d);
        textAddf(o, "%s %d-%d %s (from %s, %s-%s, to %s)", listed ? " \xC2\xB7" : "", int(shownBar(doc, firstBars[p])),
                 int(shownBar(doc, lastEndBars[p])), shapeOf(line, from, to), a, b, c, d);
        ++listed;
    }
    textAdd(o, listed ? "\n" : " none in these bars\n");
}

// Intervals of the first phrases of the window.
void Reading::writeIntervals() {
    textAdd(o, "  intervals, phrase by phrase:");
    u32 written = 0;
    for (u32 p = 0; p < phraseCount && written < kIntervalPhrases; ++p) {
        if (firstBars[p] < range.first || firstBars[p] > range.windowEnd) continue;
        // A phrase of one note has no interval; skipping it here doesn't use up one of the listed
        // places.
        if (phrases[p + 1] - phrases[p] < 2) continue;
        if (written) textAdd(o, " /");
        u32 shown = 0;
        // Signed semitones from note to note: pitches 60 62 59 read as +2 -3.
        for (u32 i = phrases[p] + 1; i < phrases[p + 1] && shown < kIntervalsAPhrase; ++i, ++shown)
            textAddf(o, " %+d", int(line[i].pitch) - int(line[i - 1].pitch));
        ++written;
    }
    textAdd(o, written ? "\n" : " -\n");
}

// Rhythm: the window's cells a beat at a time and its bars' rhythms.
void Reading::writeRhythm() {
    Array<Count> cells, rhythms;
    cells.init(alloc), rhythms.init(alloc);
    Array<char> barText;
    barText.init(alloc);
    for (unsigned bar = range.first; bar <= range.windowEnd; ++bar) {
        i64 start = bars.startOf(bar);
        i64 end = bars.startOf(bar + 1);
        // Begins with a note still sounding at the bar line, so that the first beat can show it as
        // held.
        u32 at = firstEndingAfter(line, start);
        // Only whole beats are read, in the beat of the first bar's meter. Where that is a
        // quarter, a 7/8 bar gives three cells and its last eighth belongs to none.
        for (i64 s = start; s + beat <= end; s += beat) {
            while (at < line.count && line[at].start + line[at].length <= s) ++at;
            char cell[48];
            bool starts = false;
            beatCell(line, at, s, s + beat, cell, &starts);
            // Beats in which nothing starts are left out, or held and silent beats would crowd the
            // list.
            if (starts) tally(&cells, cell, bar);
        }
        Array<RefNote> rest = tail(line, firstEndingAfter(line, start));
        RefText rhythm{};
        rhythm.rhythmOnly = 1;
        barText.clear();
        referenceMelodyText(doc, rest, bar, bar, rhythm, &barText);
        // Each bar of the window is counted here, bars without an onset too, unlike the cells
        // above.
        tally(&rhythms, textCStr(barText), bar);
        // Leaving before the increment keeps the unsigned bar number from wrapping when the window
        // ends at the largest value.
        if (bar == range.windowEnd) break;
    }
    barText.release();
    sortCounts(&cells);
    sortCounts(&rhythms);
    {
        Array<unsigned> perBar;
        perBar.init(alloc);
        unsigned onsets = referenceOnsets(doc, line, range.first, range.windowEnd, &perBar);
        unsigned barCount = range.windowEnd >= range.first ? range.windowEnd - range.first + 1 : 1;
        textAddf(o, "  rhythm, bars %d-%d: %.1f notes a bar (", int(shownBar(doc, range.first)),
                 int(shownBar(doc, range.windowEnd)), double(onsets) / barCount);
        for (u32 i = 0; i < perBar.count; ++i) textAddf(o, "%s%u", i ? " " : "", perBar[i]);
        perBar.release();
        // This share covers the whole line, not just the window, as the written text says.
        u32 offBeat = 0;
        BarWalk walk(doc.meter);
        for (const RefNote& n : line) {
            // Measuring from the note's own bar line puts the beat grid back at zero in each bar,
            // so an uneven bar doesn't shift the ones after it.
            i64 from = walk.startOf(walk.barOf(n.start));
            offBeat += (n.start - from) % beat != 0;
        }
        textAddf(o,
                 "), %u%% of the song's notes start off the beat; cells a beat at a time (durations, r a rest, - "
                 "held over):",
                 100 * offBeat / line.count);
        for (u32 i = 0; i < cells.count && i < 6; ++i)
            textAddf(o, "%s \"%s\" %s%u", i ? "," : "", cells[i].text, kTimes, cells[i].count);
        textAdd(o, "\n  bar rhythms (q a note, qr a rest, q- a note held on):");
        for (u32 i = 0; i < rhythms.count && i < 4; ++i)
            textAddf(o, "%s %s %s%u (first bar %d)", i ? "," : "", rhythms[i].text, kTimes, rhythms[i].count,
                     int(shownBar(doc, rhythms[i].firstBar)));
        textAdd(o, "\n");
    }
    cells.release();
    rhythms.release();
}

// Form by similar blocks of bars.
void Reading::writeForm() {
    u32 wide = 0, narrow = 0;
    for (u32 p = 0; p < phraseCount; ++p) {
        // The span ends where the last note starts, so a long final note doesn't make the phrase
        // look wider.
        u32 span = lastStartBars[p] - firstBars[p] + 1;
        wide += span >= 6 && span <= 8;
        narrow += span >= 2 && span <= 4;
    }
    u32 total = range.barCount;
    // Eight-bar blocks need mostly long phrases and 32 bars. A 30-bar song gets seven 4-bar blocks
    // with 2 bars left over, and a 10-bar song five 2-bar blocks.
    u32 size = wide > narrow && total >= 32 ? 8 : total < 12 ? 2 : 4;
    u32 blocks = total / size;
    // A single block has nothing to be compared with, so no form is written.
    if (blocks > 1) {
        u32 shownBlocks = blocks < kFormBlocks ? blocks : kFormBlocks;
        u32 barsRead = shownBlocks * size;
        Array<BarNotes> notes;
        notes.init(alloc);
        // Zeroing matters because the counts are used as the write index below.
        notes.pushZeroed(barsRead);
        u32 at = 0;
        for (u32 bar = 0; bar < barsRead; ++bar) {
            i64 start = bars.startOf(bar), end = bars.startOf(bar + 1);
            while (at < line.count && line[at].start < start) ++at;
            BarNotes& bn = notes[bar];
            // The index moves on even when the bar's table is full; stopping there would leave the
            // surplus notes in the way of the next bar.
            for (; at < line.count && line[at].start < end; ++at)
                if (bn.count < kBarNotes) {
                    bn.positions[bn.count] = line[at].start - start;
                    bn.pitches[bn.count++] = line[at].pitch;
                }
        }
        RefKey found;
        if (!spell) referenceKey(doc, &found);
        Array<char> boxes;
        boxes.init(alloc);
        referenceHarmony(doc, spell ? *spell : found, 0, barsRead - 1, &boxes);
        // The boxes are zero-terminated strings laid end to end, one a bar. These pointers go into
        // that block, so it must not grow or be released while they are in use. Bars without a box
        // are padded below, so each bar read can be indexed.
        Array<const char*> boxOf;
        boxOf.init(alloc);
        for (u32 k = 0, bar = 0; k < boxes.count && bar < barsRead; ++bar) {
            boxOf.push(boxes.items + k);
            k += u32(std::strlen(boxes.items + k)) + 1;
        }
        while (boxOf.count < barsRead) boxOf.push("");

        char letters[kFormBlocks];
        u32 given = 0;
        textAddf(o, "form by similarity (%u-bar blocks; ' a variation):", size);
        for (u32 k = 0; k < shownBlocks; ++k) {
            char label[4] = "A";
            double best = -1;
            u32 like = 0;
            // Each block is compared bar by bar with all earlier ones, and the strict test below
            // makes the earliest of equally similar blocks the model.
            for (u32 v = 0; v < k; ++v) {
                double sum = 0;
                for (u32 j = 0; j < size; ++j) {
                    u32 x = k * size + j, y = v * size + j;
                    sum += 0.8 * barSimilarity(notes[x], notes[y]);
                    // Melody carries 0.8 of a bar's score and an identical chord box the other
                    // 0.2. Both boxes must hold something, so two bars without harmony don't count
                    // as agreeing.
                    if (boxOf[x][0] && boxOf[y][0] && std::strcmp(boxOf[x], boxOf[y]) == 0) sum += 0.2;
                }
                double similarity = sum / size;
                if (similarity > best) best = similarity, like = v;
            }
            // A block transposed throughout over the same chords scores 0.8 * 0.85 + 0.2 = 0.88
            // and is a variation. The same rhythm on other pitches gives 0.68 over the same
            // chords, still a variation, but 0.48 over different ones, which earns a new letter.
            bool variation = false;
            if (k == 0) {
                letters[0] = 'A';
                given = 1;
            } else if (best >= 0.9) {
                // The letter is copied without the variation mark, even when the model block was
                // itself marked as a variation.
                letters[k] = letters[like];
            } else if (best >= 0.62) {
                letters[k] = letters[like];
                variation = true;
            } else {
                // There can be more blocks than letters; past Z each new kind is shown as a
                // question mark.
                letters[k] = given < 26 ? char('A' + given) : '?';
                ++given;
            }
            label[0] = letters[k];
            label[1] = variation ? '\'' : 0;
            label[2] = 0;
            textAddf(o, "%s %s %d-%d", k ? " \xC2\xB7" : "", label, int(shownBar(doc, k * size)),
                     int(shownBar(doc, k * size + size - 1)));
            if (variation)
                textAddf(o, " (like %d-%d, %.0f%%)", int(shownBar(doc, like * size)),
                         int(shownBar(doc, like * size + size - 1)), best * 100);
        }
        if (blocks > kFormBlocks) textAddf(o, " %s", kEllipsis);
        if (total % size) textAddf(o, " \xC2\xB7 %u bar%s more", total % size, total % size == 1 ? "" : "s");
        textAdd(o, "\n");
        boxOf.release();
        boxes.release();
        notes.release();
    }
}

// The melody itself.
void Reading::writeMelody() {
    RefText how{};
    if (spell) {
        how.fifths = spell->fifths;
        how.minor = spell->minor;
    } else {
        how.spellAtPosition = 1;
    }
    Array<char> text;
    text.init(alloc);
    // A note held into the first bar is kept, since it still sounds there.
    Array<RefNote> rest = tail(line, firstEndingAfter(line, bars.startOf(range.first)));
    referenceMelodyText(doc, rest, range.first, range.windowEnd, how, &text);
    textAddf(o, "melody bars %d-%d as kivo-text (write_part's text; from_reference writes it in another key):\n  ",
             int(shownBar(doc, range.first)), int(shownBar(doc, range.windowEnd)));
    textAddBytes(o, text.items, text.count);
    textAdd(o, "\n");
    text.release();
    if (range.windowEnd < range.last) {
        u32 next = range.windowEnd + 1;
        // Offers at most 33 bars, both ends included. The test above ensures that next isn't past
        // the last bar, so the subtraction can't wrap.
        u32 to = range.last - next > 32 ? next + 32 : range.last;
        textAddf(o, "  (bars %d-%d next: read_reference with bars)\n", int(shownBar(doc, next)),
                 int(shownBar(doc, to)));
    }
}

// A part picked as the tune that plays nothing in the bars read (its tune
// starts later, or it only fills in between) reads as rests there: say so,
// and name the part with the most notes in those bars.
void noteEmptyWindow(const Document& doc, u32 chosen, const Array<RefNote>& line, const MelodyRange& range,
                     Array<char>& o) {
    if (referenceOnsets(doc, line, range.first, range.windowEnd, nullptr) != 0) return;
    BarWalk bars(doc.meter);
    i64 from = bars.startOf(range.first), to = bars.startOf(range.windowEnd + 1);
    textAddf(o, "  (t%u plays nothing in bars %d-%d", trackLabel(doc, chosen), int(shownBar(doc, range.first)),
             int(shownBar(doc, range.windowEnd)));
    if (line.count) textAddf(o, ": its first note is in bar %d", int(shownBar(doc, bars.barOf(line[0].start))));
    Array<Played> notes;
    notes.init(o.alloc);
    int best = -1;
    u32 bestCount = 0;
    for (u32 t = 0; t < doc.tracks.count; ++t) {
        // The chosen part is known to be silent here, and parts that play no notes can't carry a
        // tune.
        if (t == chosen || !referencePlaysNotes(doc, t)) continue;
        playedNotes(doc, t, &notes);
        u32 count = 0;
        for (const Played& p : notes) count += p.start >= from && p.start < to;
        // The strict test gives a tie to the earlier track and leaves best at -1 when nobody
        // starts a note in these bars; then no other part is named.
        if (count > bestCount) best = int(t), bestCount = count;
    }
    notes.release();
    if (best >= 0) {
        textAddf(o, "; t%u \"", trackLabel(doc, u32(best)));
        textAddUtf8(o, doc.tracks[u32(best)].name);
        textAddf(o, "\" plays %u note%s there: read_reference with part \"t%u\" reads the tune from it",
                 bestCount, bestCount == 1 ? "" : "s", trackLabel(doc, u32(best)));
    }
    textAdd(o, ")\n");
}

}  // namespace

// Returns true only when a part was named and couldn't be resolved; the reason is then already in
// the output. A song without a tune, or with too short a line, still returns false.
bool referenceMelodyBlock(const Document& doc, const char* part, const RefKey* spell, const MelodyRange& range,
                          Array<char>* out) {
    Array<char>& o = *out;
    Allocator* alloc = o.alloc;
    bool fromBass = false;
    char error[1200];
    int track = referenceMelodyTrack(doc, part, &fromBass, error, sizeof error);
    if (track < 0) {
        textAdd(o, "melody: ");
        textAddUtf8(o, error);
        textAdd(o, "\n");
        return part && *part;
    }
    Array<RefNote> line;
    line.init(alloc);
    referenceLine(doc, unsigned(track), fromBass, &line);
    Speller speller{doc, spell};

    // The part and its range.
    textAddf(o, "melody: t%u \"", trackLabel(doc, u32(track)));
    textAddUtf8(o, doc.tracks[u32(track)].name);
    textAddf(o, "\"%s, %u notes", fromBass ? " (read from its lowest notes: a bass line)" : " (its top notes)",
             line.count);
    if (line.count) {
        Array<u8> pitches;
        pitches.init(alloc);
        for (const RefNote& n : line) pitches.push(n.pitch);
        stableSort(pitches, [](u8 x, u8 y) { return x < y; });
        char low[8], high[8], centre[8];
        i64 at = line[0].start;
        speller.name(at, pitches[0], low);
        speller.name(at, pitches[pitches.count - 1], high);
        // The centre is the median note, not the middle of the range, so a few extreme notes
        // hardly move it. With an even count it is the upper of the two middle ones.
        speller.name(at, pitches[pitches.count / 2], centre);
        textAddf(o, ", range %s-%s (%d semitones), centre %s", low, high,
                 int(pitches[pitches.count - 1]) - int(pitches[0]), centre);
        pitches.release();
    }
    textAdd(o, "\n");
    // The steps below read the first note, divide by the count and need an interval, so a shorter
    // line stops after its heading.
    if (line.count < 2) {
        line.release();
        return false;
    }
    // Only for a part picked automatically; a part the caller named is read without suggesting
    // another.
    if (!(part && *part)) noteEmptyWindow(doc, u32(track), line, range, o);

    // The values follow the order of Reading's fields, so a field added there needs its place
    // here. The bar and beat lengths are filled in just after, because they come from the walk
    // inside the struct.
    Reading r{doc, range, spell, speller, o, alloc, line, BarWalk(doc.meter), 0, 1, {}, 0, {}, {}, {}};
    r.barZero = r.bars.lengthOf(0);
    // A 4/4 bar gives a quarter as the beat, a 6/8 bar half its length.
    i64 beat = r.barZero / beatsOf(r.bars.meterOf(0));
    r.beat = beat > 0 ? beat : 1;
    r.firstBars.init(alloc), r.lastStartBars.init(alloc), r.lastEndBars.init(alloc);
    // Must run first: the steps after it read the phrase starts and bars it stores.
    r.findPhrases();
    r.writeMotion();
    r.writePhrases();
    r.writeIntervals();
    r.writeRhythm();
    r.writeForm();
    r.writeMelody();
    r.firstBars.release(), r.lastStartBars.release(), r.lastEndBars.release();
    line.release();
    return false;
}

}  // namespace vx
