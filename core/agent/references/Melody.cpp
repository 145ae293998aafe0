// The tune of a reference: which part carries it, the part as one clean line
// on a sixteenth or triplet grid, and the line written as kivo-text.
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

// Matched through wordIn, so an entry has to be lower case and counts wherever a word of the
// part's name begins with it. Each match adds 100 in referenceMelodyTrack, and overlapping entries
// add up: "Vocals" matches both "vocal" and "vocals" and gains 200.
const char* const kTune[kTuneWords] = {"melody", "lead",  "vocal",   "vocals",   "voice",  "soprano",
                                       "tune",   "theme", "solo",    "sing",     "singer", "heard",
                                       "flute",  "whistle", "recorder", "violin", "trumpet"};

// Durations in ticks, a quarter being 960. They must stay longest first, because referencePieces
// takes the first one that fits.
const i64 kValues[kValueCount] = {3840, 2880, 1920, 1440, 960, 720, 640, 480, 360, 320, 240, 160, 120};

namespace {

constexpr u32 kDeadNote = 0x80;
constexpr u32 kMaxPieces = 160;  // a bar of 99 whole notes and its alignment pieces

// The nearest multiple of `grid` (halves rounded up); ticks are never negative here.
i64 nearest(i64 tick, i64 grid) { return (tick + grid / 2) / grid * grid; }

// A tick on the sixteenth grid, or on the eighth-triplet grid when that is
// clearly nearer.
i64 quantise(i64 tick) {
    i64 sixteenth = nearest(tick, 240);
    i64 triplet = nearest(tick, 320);
    i64 ds = sixteenth > tick ? sixteenth - tick : tick - sixteenth;
    i64 dt = triplet > tick ? triplet - tick : tick - triplet;
    // The triplet must be nearer by more than 20 ticks, so near ties stay on the sixteenth grid:
    // 290 is 50 from 240 and 30 from 320 and goes to 240, while 291 goes to 320.
    return dt + 20 < ds ? triplet : sixteenth;
}

// The step, counted from the bar's start, on which a duration may begin. Triplet values begin on
// multiples of themselves, dotted ones on a smaller step (720 on 240, 1440 on 480), and the rest
// on their own length, capped at 480 so that a half or whole note may start on any eighth.
i64 alignmentOf(i64 value) {
    if (value == 160 || value == 320 || value == 640) return value;
    if (value == 360 || value == 720) return value / 3;
    if (value == 1440 || value == 2880) return 480;
    return value < 480 ? value : 480;
}

struct Scored {
    u32 count;
    double mean;
};

// With no notes the mean stays 0, which looks like a very low part; a caller comparing it with a
// pitch has to check the count as well.
Scored scoreNotes(const Array<Played>& notes) {
    Scored s{notes.count, 0};
    double sum = 0;
    for (const Played& p : notes) sum += p.pitch;
    if (notes.count) s.mean = sum / notes.count;
    return s;
}

bool isBassName(const char* name) { return wordIn(name, "bass"); }

// The writer of one text's events.
struct Writer {
    Array<char>* out;
    i64 last;  // the duration last written in this bar; -1 at a bar's start
    bool rhythmOnly;

    // In the rhythm form each event carries its own duration. Otherwise a duration is written once
    // and holds for the events after it until it changes, which is why the caller resets `last` at
    // each bar.
    void event(i64 duration, const char* text) {
        char symbol[16];
        durationText(duration, symbol);
        if (rhythmOnly) {
            textAddf(*out, " %s%s", symbol, text);
            return;
        }
        if (duration != last) {
            textAddf(*out, " %s", symbol);
            last = duration;
        }
        textAddf(*out, " %s", text);
    }
    // The position is measured from the bar's start, not the song's, since referencePieces aligns
    // durations within the bar.
    void rests(i64 position, i64 length) {
        i64 pieces[kMaxPieces];
        unsigned n = referencePieces(position, length, pieces, kMaxPieces);
        for (unsigned i = 0; i < n; ++i) event(pieces[i], "r");
    }
};

}  // namespace

// An index past the last track gives false, so the result of a label lookup can be passed in
// unchecked.
bool referencePlaysNotes(const Document& doc, unsigned track) {
    if (track >= doc.tracks.count) return false;
    u8 kind = doc.tracks[track].kind;
    return kind == kKindStrings || kind == kKindKeys;
}

// Replaces what `out` held, and borrows its allocator for the scratch array, so `out` must be
// initialised beforehand.
void playedNotes(const Document& doc, unsigned track, Array<Played>* out) {
    out->clear();
    if (track >= doc.tracks.count) return;
    u32 trackId = doc.tracks[track].id;
    i64 end = doc.contentEnd();
    // One tick past the content's end, unless adding it would overflow.
    end = end < INT64_MAX ? end + 1 : end;
    Array<PlacedNote> placed;
    placed.init(out->alloc);
    u32 voices = trackVoiceCount(doc, trackId);
    for (u32 v = 0; v < voices; ++v) {
        voiceNotes(doc, trackVoice(doc, trackId, v), 0, end, placed);
        for (const PlacedNote& p : placed) {
            const ClipInstance* inst = doc.instance(p.instanceId);
            if (!inst || (inst->flags & 1)) continue;
            EntityRecord rec;
            doc.entities.read(p.note, &rec);
            if (!(rec.mask & kMaskNoteBase)) continue;
            if ((rec.mask & kMaskArticulations) && (rec.articulations.flags & kDeadNote)) continue;
            Played n;
            n.start = p.tick;
            // Zero and negative lengths become one tick, so each note ends after it starts. A
            // velocity of 0 is read as 96.
            n.length = rec.noteBase.length < 2 ? 1 : rec.noteBase.length;
            n.pitch = rec.noteBase.pitch;
            n.velocity = rec.noteBase.velocity ? rec.noteBase.velocity : 96;
            out->push(n);
        }
    }
    placed.release();
    // The voices were appended one after another, so the list is in order only after this sort.
    // Notes that start together end up side by side, which the chord test in referenceMelodyTrack
    // and the merging in referenceLine depend on.
    stableSort(*out, [](const Played& a, const Played& b) {
        return a.start != b.start ? a.start < b.start : a.pitch < b.pitch;
    });
}

// Finds `word` at the start of a word in `text`, ignoring case in `text` only. What follows the
// match isn't checked: "bass" is found in "Bass 2" and in "Bassoon", but not in "Contrabass".
bool wordIn(const char* text, const char* word) {
    if (!text || !word || !*word) return false;
    u64 n = std::strlen(word);
    for (const char* p = text; *p; ++p) {
        if (p != text) {
            // A letter just before means this is the middle of a word. Digits, spaces and
            // punctuation count as breaks.
            char c = char(p[-1] | 0x20);
            if (c >= 'a' && c <= 'z') continue;
        }
        u64 i = 0;
        while (i < n && p[i] && char(p[i] | 0x20) == word[i]) ++i;
        if (i == n) return true;
    }
    return false;
}

// Returns a track index, or -1 with the reason in `error`. A named part is taken without scoring,
// even if it has no notes; with no name, each part that plays notes is scored and the best one
// wins.
int referenceMelodyTrack(const Document& doc, const char* part, bool* fromBass, char* error, unsigned errorSize) {
    if (fromBass) *fromBass = false;
    if (error && errorSize) error[0] = 0;
    Array<Played> notes;
    notes.init(doc.alloc);
    int chosen = -1;
    double chosenMean = 0;
    u32 chosenCount = 0;
    if (part && *part) {
        u32 t = trackByLabel(doc, part);
        if (!referencePlaysNotes(doc, t)) {
            Array<char> text;
            text.init(doc.alloc);
            char shown[200];
            copyCut(shown, sizeof shown, part);
            textAddf(text, "the reference has no part \"%s\" that plays notes: it has ", shown);
            bool listed = false;
            for (u32 i = 0; i < doc.tracks.count; ++i) {
                if (!referencePlaysNotes(doc, i)) continue;
                // The list of parts stops once the message comes within 40 bytes of the caller's
                // buffer.
                if (u64(text.count) + 40 >= errorSize) break;
                textAddf(text, "%st%u \"%s\"", listed ? ", " : "", trackLabel(doc, i), doc.tracks[i].name);
                listed = true;
            }
            if (!listed) textAdd(text, "none");
            copyError(error, errorSize, text);
            text.release();
            notes.release();
            return -1;
        }
        chosen = int(t);
        playedNotes(doc, t, &notes);
        Scored s = scoreNotes(notes);
        chosenMean = s.mean;
        chosenCount = s.count;
    } else {
        double best = 0;
        for (u32 i = 0; i < doc.tracks.count; ++i) {
            const Track& t = doc.tracks[i];
            if (!referencePlaysNotes(doc, i) || std::strcmp(t.name, "Harmony (heard)") == 0) continue;
            playedNotes(doc, i, &notes);
            // A part of three notes or fewer isn't chosen by itself, though it can still be asked
            // for by name.
            if (notes.count <= 3) continue;
            u32 single = 0;
            for (u32 k = 0; k < notes.count; ++k) {
                // Comparing with the two neighbours is enough because playedNotes sorts by start.
                // `single` counts the notes that sound without a chord partner.
                bool withBefore = k > 0 && notes[k - 1].start == notes[k].start;
                bool withAfter = k + 1 < notes.count && notes[k + 1].start == notes[k].start;
                single += !withBefore && !withAfter;
            }
            Scored s = scoreNotes(notes);
            // Up to 20 points for playing one note at a time, plus the mean pitch. A part of 100
            // notes, 80 of them alone, with mean 72 scores 16 + 72 = 88; named "Lead", it scores
            // 188. A single-note part with mean 40 gets 20 + 40 - 60 = 0.
            double score = 20.0 * single / s.count + s.mean;
            if (isBassName(t.name) || s.mean < 48) score -= 60;
            for (const char* word : kTune)
                if (wordIn(t.name, word)) score += 100;
            if (wordIn(t.name, "accompaniment") || wordIn(t.name, "harmony") || wordIn(t.name, "chords")) score -= 80;
            // Scores can be negative, so the first candidate is accepted whatever it scores. On a
            // tie the earlier track stays.
            if (chosen < 0 || score > best) {
                best = score;
                chosen = int(i);
                chosenMean = s.mean;
                chosenCount = s.count;
            }
        }
        if (chosen < 0) {
            formatError(error, errorSize, "the reference has no part with notes to read a melody from");
            notes.release();
            return -1;
        }
    }
    notes.release();
    if (fromBass) *fromBass = isBassName(doc.tracks[u32(chosen)].name) || (chosenCount > 0 && chosenMean < 48);
    return chosen;
}

// Leaves `out` in start order with no overlaps, the form that referenceOnsets and
// referenceMelodyText rely on. Of notes sharing a grid start, the highest is kept, or the lowest
// when `lowest` is set.
void referenceLine(const Document& doc, unsigned track, bool lowest, Array<RefNote>* out) {
    out->clear();
    Array<Played> played;
    played.init(out->alloc ? out->alloc : doc.alloc);
    playedNotes(doc, track, &played);
    for (const Played& p : played) {
        i64 start = quantise(p.start);
        i64 end = quantise(p.start + p.length);
        // Rounding can put both ends on the same tick, so such a note gets one grid step: 320
        // where the start lies on the triplet grid alone (320, 640), otherwise 240.
        if (end <= start) end = start + (start % 320 == 0 && start % 240 != 0 ? 320 : 240);
        if (out->count && (*out)[out->count - 1].start == start) {
            RefNote& before = (*out)[out->count - 1];
            bool wins = lowest ? p.pitch < before.pitch : p.pitch > before.pitch;
            if (wins) {
                before.pitch = p.pitch;
                before.velocity = p.velocity;
                before.length = end - start;
            }
            continue;
        }
        out->push(RefNote{start, end - start, p.pitch, p.velocity});
    }
    played.release();
    stableSort(*out, [](const RefNote& a, const RefNote& b) { return a.start < b.start; });

    // One note at a time: a note that starts with the one kept before it goes,
    // and each is cut where the next begins.
    u32 kept = 0;
    for (u32 i = 0; i < out->count; ++i) {
        RefNote n = (*out)[i];
        if (kept && (*out)[kept - 1].start == n.start) continue;
        if (i + 1 < out->count && (*out)[i + 1].start < n.start + n.length) n.length = (*out)[i + 1].start - n.start;
        if (n.length < 1) continue;
        (*out)[kept++] = n;
    }
    out->count = kept;

    // Small gaps are legato the grid lost, not rests.
    for (u32 i = 0; i + 1 < kept; ++i) {
        RefNote& n = (*out)[i];
        // A note from 0 to 720 followed by one at 960 has a gap of 240 and is stretched to 960; a
        // wider gap stays a rest.
        i64 gap = (*out)[i + 1].start - (n.start + n.length);
        if (gap > 0 && gap <= 240) n.length += gap;
    }
    if (kept) {
        RefNote& n = (*out)[kept - 1];
        i64 end = n.start + n.length;
        // The last note has no successor to stretch to, so it is drawn out to the next quarter if
        // that is at most 240 away: an end at 3600 becomes 3840, an end at 3360 stays.
        i64 up = (end + 959) / 960 * 960;
        if (up - end <= 240) n.length = up - n.start;
    }
}

// Splits a length greedily into writable durations, each starting where alignmentOf allows.
// Position 240 with length 960 can't take a 960 there, so it gives 720 and then 240. At most `max`
// pieces are written.
unsigned referencePieces(i64 position, i64 length, i64* out, unsigned max) {
    unsigned n = 0;
    if (position < 0) position = 0;
    while (length > 0 && n < max) {
        // A remainder that no listed value fits goes out whole as one piece, so the loop always
        // moves on.
        i64 piece = length;
        for (i64 v : kValues)
            if (v <= length && position % alignmentOf(v) == 0) {
                piece = v;
                break;
            }
        out[n++] = piece;
        position += piece;
        length -= piece;
    }
    return n;
}

// Counts notes by where they start, so one held over a barline counts in its first bar only. The
// binary search needs `line` sorted by start. `perBar` may be null; a reversed range returns 0 and
// adds nothing to it.
unsigned referenceOnsets(const Document& doc, const Array<RefNote>& line, unsigned firstBar, unsigned lastBar,
                         Array<unsigned>* perBar) {
    if (lastBar < firstBar) return 0;
    BarWalk bars(doc.meter);
    i64 from = bars.startOf(firstBar);
    // The first note at or after the first bar's start.
    u32 lo = 0, hi = line.count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (line[mid].start < from)
            lo = mid + 1;
        else
            hi = mid;
    }
    unsigned total = 0;
    u32 at = lo;
    for (unsigned bar = firstBar;; ++bar) {
        i64 end = bars.startOf(bar + 1);
        unsigned count = 0;
        while (at < line.count && line[at].start < end) ++count, ++at;
        if (perBar) perBar->push(count);
        total += count;
        // Tested before the increment, so the loop also ends when lastBar is the largest unsigned
        // value.
        if (bar == lastBar) break;
    }
    return total;
}

// Writes each bar between "|" signs, filling the time between notes with rests. Afterwards
// `how.nextPitch` tells how many of the given pitches were used.
void referenceMelodyText(const Document& doc, const Array<RefNote>& line, unsigned firstBar, unsigned lastBar,
                         RefText& how, Array<char>* out) {
    how.nextPitch = 0;
    Writer w{out, -1, how.rhythmOnly != 0};
    BarWalk bars(doc.meter);
    u32 at = 0;
    for (unsigned bar = firstBar; bar <= lastBar; ++bar) {
        textAdd(*out, "|");
        w.last = -1;
        i64 barStart = bars.startOf(bar);
        i64 barEnd = bars.startOf(bar + 1);
        while (at < line.count && line[at].start + line[at].length <= barStart) ++at;
        i64 cursor = barStart;
        // `at` isn't moved past a note that crosses the barline, so the next bar meets it again.
        // Both ends are clipped to the bar.
        for (u32 i = at; i < line.count && line[i].start < barEnd; ++i) {
            const RefNote& n = line[i];
            i64 from = n.start > barStart ? n.start : barStart;
            i64 to = n.start + n.length < barEnd ? n.start + n.length : barEnd;
            if (to <= from) continue;
            if (from > cursor) w.rests(cursor - barStart, from - cursor);
            // A note begun in an earlier bar is written as "-" throughout and takes no pitch from
            // the given list.
            bool held = n.start < barStart;
            char name[8] = "";
            const char* token = nullptr;
            if (!held) {
                if (how.pitches) {
                    // One given pitch is used for each note start; once they run out, the
                    // remaining notes become rests.
                    token = how.nextPitch < how.pitchCount ? how.pitches[how.nextPitch++] : "r";
                } else {
                    int pitch = int(n.pitch) + how.transpose;
                    pitch = pitch < 0 ? 0 : pitch > 127 ? 127 : pitch;
                    if (how.spellAtPosition)
                        pitchNameAt(doc, n.start, pitch, 0, name);
                    else
                        pitchNameInKey(pitch, how.fifths, how.minor != 0, name);
                    token = name;
                }
            }
            bool rest = token && std::strcmp(token, "r") == 0;
            i64 pieces[kMaxPieces];
            unsigned count = referencePieces(from - barStart, to - from, pieces, kMaxPieces);
            // A note split into several pieces is struck on the first and tied on the others,
            // while a rest repeats "r". In the rhythm form the struck piece is its duration alone.
            for (unsigned k = 0; k < count; ++k) {
                const char* text = "-";
                if (rest)
                    text = "r";
                else if (k == 0 && !held)
                    text = how.rhythmOnly ? "" : token;
                w.event(pieces[k], text);
            }
            cursor = to;
        }
        if (cursor < barEnd) w.rests(cursor - barStart, barEnd - cursor);
        textAdd(*out, " ");
        if (bar == lastBar) break;
    }
    textAdd(*out, "|");
}

}  // namespace vx
