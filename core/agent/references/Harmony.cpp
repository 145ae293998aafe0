// The harmony of a reference, a chord box a bar as set_chords takes it: the
// file's chord symbols when it has any, else chords named from the notes of
// its accompaniment, else chords its tune implies; and a chord as a degree of
// the reference's key.
#include <cstdio>
#include <cstring>

#include "core/agent/compose/Keys.h"
#include "core/agent/references/BarWalk.h"
#include "core/agent/references/Readers.h"
#include "core/base/FloorMath.h"
#include "core/base/Sort.h"
#include "core/base/Text.h"
#include "core/edit/ChordNames.h"
#include "core/edit/ChordTimeline.h"
#include "core/model/Document.h"

namespace vx {

const char* const kSources[3] = {"the file's chord symbols", "named from the notes",
                                 "implied by the tune alone: there's no accompaniment to hear"};

namespace {

constexpr u32 kMaxChordTracks = 64;
constexpr u32 kMaxSlots = 16;
constexpr u32 kSlotSize = 32;
constexpr u32 kBoxSize = 160;
constexpr double kNothing = -1000000000.0;
const char* const kHeardHarmony = "Harmony (heard)";

struct Candidate {
    i32 offset;
    bool minor;
    double bonus;
};
constexpr Candidate kMajorKey[] = {{0, false, 0.12}, {2, true, 0}, {4, true, -0.05},
                                   {5, false, 0.08}, {7, false, 0.10}, {9, true, 0.02}};
constexpr Candidate kMinorKey[] = {{0, true, 0.12},  {3, false, 0.02}, {5, true, 0.08}, {7, false, 0.06},
                                   {7, true, 0.03},  {8, false, 0.02}, {10, false, 0.04}};

struct Quality {
    const char* suffix;
    u8 count;
    i32 intervals[4];
    double bonus;
};
constexpr Quality kQualities[] = {
    {"", 3, {0, 4, 7}, 0.06},        {"m", 3, {0, 3, 7}, 0.06},       {"7", 4, {0, 4, 7, 10}, -0.03},
    {"m7", 4, {0, 3, 7, 10}, -0.03}, {"maj7", 4, {0, 4, 7, 11}, -0.04}, {"dim", 3, {0, 3, 6}, -0.05},
    {"sus4", 3, {0, 5, 7}, -0.07},
};

constexpr u16 kMajorScale = 0xAB5;  // 0 2 4 5 7 9 11
constexpr u16 kMinorScale = 0xDAD;  // 0 2 3 5 7 8 10 11

const char* const kNumerals[12] = {"I", "bII", "II", "bIII", "III", "IV", "#IV", "V", "bVI", "VI", "bVII", "VII"};
const char* const kBass[12] = {"1", "b2", "2", "b3", "3", "4", "#4", "5", "b6", "6", "b7", "7"};

// A note that sounds in a harmony segment.
struct Sounding {
    i64 start;
    i64 end;
    u8 pitch;
    double weight;
};

// What one segment holds: the weight on each pitch class and its bass.
struct Heard {
    double weights[12];
    int bass;  // the lowest early note's pitch; -1 when none
};

// Sweeps rising, contiguous or gapped segments over notes sorted by start.
// Notes that began before a segment are kept as weights per pitch (`open`),
// so a segment costs the 128 pitches plus the notes that start or end in it,
// never a pass over every note that is still sounding.
class Sweep {
public:
    Sweep(const Array<Sounding>& notes, Allocator* alloc) : notes_(notes) {
        byEnd_.init(alloc);
        opened_.init(alloc);
        for (u32 i = 0; i < notes.count; ++i) byEnd_.push(i);
        stableSort(byEnd_, [&](u32 a, u32 b) { return notes_[a].end < notes_[b].end; });
        opened_.pushZeroed(notes.count);
    }
    ~Sweep() {
        byEnd_.release();
        opened_.release();
    }

    // `openFactor` weighs the notes that began before the segment,
    // `onStartFactor` a note starting exactly at `s`, `earlyFactor` one
    // starting at most `early` ticks after it, 1 any later one. The bass is the
    // lowest note among those that began before and the early ones.
    void segment(i64 s, i64 e, double openFactor, i64 early, double earlyFactor, double onStartFactor, Heard* h) {
        std::memset(h->weights, 0, sizeof h->weights);
        h->bass = -1;
        while (startAt_ < notes_.count && notes_[startAt_].start < s) {
            const Sounding& n = notes_[startAt_];
            if (n.end > s) {
                opened_[startAt_] = 1;
                open_[n.pitch] += n.weight;
            }
            ++startAt_;
        }
        while (endAt_ < byEnd_.count && notes_[byEnd_[endAt_]].end <= s) {
            u32 i = byEnd_[endAt_++];
            if (opened_[i]) {
                opened_[i] = 0;
                open_[notes_[i].pitch] -= notes_[i].weight;
            }
        }
        for (int p = 0; p < 128; ++p) {
            if (open_[p] <= 0.5) continue;
            h->weights[p % 12] += openFactor * open_[p] * double(e - s);
            if (h->bass < 0) h->bass = p;
        }
        for (u32 j = endAt_; j < byEnd_.count && notes_[byEnd_[j]].end < e; ++j) {
            u32 i = byEnd_[j];
            if (opened_[i]) h->weights[notes_[i].pitch % 12] -= openFactor * notes_[i].weight * double(e - notes_[i].end);
        }
        for (u32 i = startAt_; i < notes_.count && notes_[i].start < e; ++i) {
            const Sounding& n = notes_[i];
            i64 to = n.end < e ? n.end : e;
            bool isEarly = n.start <= s + early;
            double factor = n.start == s ? onStartFactor : isEarly ? earlyFactor : 1.0;
            if (isEarly && (h->bass < 0 || n.pitch < h->bass)) h->bass = n.pitch;
            h->weights[n.pitch % 12] += factor * n.weight * double(to - n.start);
        }
    }

private:
    const Array<Sounding>& notes_;
    Array<u32> byEnd_;
    Array<u8> opened_;
    u32 startAt_ = 0;
    u32 endAt_ = 0;
    double open_[128] = {};
};

void rootText(i32 pitchClass, i32 fifths, char* out, u32 size) { ascii(chordRootName(mod12(pitchClass), fifths), out, size); }

bool impliedChord(const Heard& h, const RefKey& key, char* out) {
    double total = 0;
    for (double w : h.weights) total += w;
    if (total <= 0) return false;
    const Candidate* table = key.minor ? kMinorKey : kMajorKey;
    u32 count = key.minor ? sizeof kMinorKey / sizeof *kMinorKey : sizeof kMajorKey / sizeof *kMajorKey;
    double best = kNothing;
    const Candidate* chosen = nullptr;
    for (u32 c = 0; c < count; ++c) {
        i32 root = key.tonic + table[c].offset;
        double in = h.weights[mod12(root)] + h.weights[mod12(root + (table[c].minor ? 3 : 4))] + h.weights[mod12(root + 7)];
        double score = (in - 0.5 * (total - in)) / total + table[c].bonus;
        if (score > best) best = score, chosen = &table[c];
    }
    if (!chosen) return false;
    char root[16];
    rootText(key.tonic + chosen->offset, key.fifths, root, sizeof root);
    std::snprintf(out, kSlotSize, "%s%s", root, chosen->minor ? "m" : "");
    return true;
}

bool fitChord(const Heard& h, const RefKey& key, char* out) {
    double total = 0;
    for (double w : h.weights) total += w;
    if (total <= 0) return false;
    double threshold = 0.02 * total;
    u16 scale = key.minor ? kMinorScale : kMajorScale;
    double best = kNothing;
    i32 bestRoot = -1;
    const Quality* bestQuality = nullptr;
    for (i32 root = 0; root < 12; ++root)
        for (const Quality& q : kQualities) {
            double in = 0;
            u32 thin = 0;
            for (u32 k = 0; k < q.count; ++k) {
                double w = h.weights[mod12(root + q.intervals[k])];
                in += w;
                thin += w <= threshold;
            }
            double score = (in - 0.6 * (total - in)) / total + q.bonus - 0.08 * thin;
            if (h.bass >= 0 && root == h.bass % 12) score += 0.12;
            if ((scale >> mod12(root - key.tonic)) & 1) score += 0.04;
            if (score > best) best = score, bestRoot = root, bestQuality = &q;
        }
    if (!bestQuality) return false;
    char root[16];
    rootText(bestRoot, key.fifths, root, sizeof root);
    std::snprintf(out, kSlotSize, "%s%s", root, bestQuality->suffix);
    return true;
}

// Appends a bar's box, ended by a zero byte.
void addBox(char (*slots)[kSlotSize], u32 count, u32 beats, Array<char>* out) {
    bool same = true;
    for (u32 k = 1; k < count; ++k) same = same && std::strcmp(slots[k], slots[0]) == 0;
    Array<char> box;
    box.init(out->alloc);
    if (beats < 2 || same) {
        textAdd(box, slots[0]);
    } else if (beats == 4 && std::strcmp(slots[0], slots[1]) == 0 && std::strcmp(slots[2], slots[3]) == 0) {
        textAddf(box, "%s %s", slots[0], slots[2]);
    } else {
        for (u32 k = 0; k < count; ++k) {
            if (box.count + 34 >= kBoxSize) break;
            if (k) textAdd(box, " ");
            textAdd(box, k && std::strcmp(slots[k], slots[k - 1]) == 0 ? "." : slots[k]);
        }
    }
    out->append(box.items, box.count);
    out->push(0);
    box.release();
}

}  // namespace

void ascii(const char* text, char* out, unsigned outSize) {
    if (!out || outSize == 0) return;
    u32 n = 0;
    const char* p = text ? text : "";
    while (*p) {
        const char* put = p;
        u32 take = 1;
        u32 skip = 1;
        if (std::strncmp(p, "\xE2\x99\xAF", 3) == 0) {
            put = "#", skip = 3;
        } else if (std::strncmp(p, "\xE2\x99\xAD", 3) == 0) {
            put = "b", skip = 3;
        } else {
            // A whole character or nothing.
            u8 c = u8(*p);
            take = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            for (u32 k = 1; k < take; ++k)
                if (!p[k]) take = k;
            skip = take;
        }
        if (n + take >= outSize) break;
        std::memcpy(out + n, put, take);
        n += take;
        p += skip;
    }
    out[n] = 0;
}

namespace {

// The tracks whose chords the timeline reads (those that play notes, and a
// Chords track), and the heard-harmony track's index (-1 when there is none).
u32 harmonyTracks(const Document& doc, u32 (&tracks)[kMaxChordTracks], int* heard) {
    u32 trackCount = 0;
    *heard = -1;
    for (u32 t = 0; t < doc.tracks.count; ++t) {
        const Track& track = doc.tracks[t];
        if (*heard < 0 && std::strcmp(track.name, kHeardHarmony) == 0) *heard = int(t);
        if ((referencePlaysNotes(doc, t) || track.kind == kKindChords) && trackCount < kMaxChordTracks)
            tracks[trackCount++] = t;
    }
    return trackCount;
}

// Without chord symbols, the notes the harmony is heard from: every track's
// (the heard-harmony track's alone when there is one), the melody weighing
// half, when two tracks play or notes sound together; else the tune's line
// alone, its chords implied. Gives which of the two it is.
u8 notesToHear(const Document& doc, int heard, Array<Sounding>& notes) {
    Allocator* alloc = notes.alloc;
    bool fromBass = false;
    char error[200];
    int melody = referenceMelodyTrack(doc, nullptr, &fromBass, error, sizeof error);
    Array<Played> played;
    played.init(alloc);
    u32 withNotes = 0;
    bool together = false;
    for (u32 t = 0; t < doc.tracks.count; ++t) {
        if (!referencePlaysNotes(doc, t) || (heard >= 0 && int(t) != heard)) continue;
        playedNotes(doc, t, &played);
        if (played.count == 0) continue;
        ++withNotes;
        double weight = heard < 0 && int(t) == melody ? 1.0 : 2.0;
        for (u32 k = 0; k < played.count; ++k) {
            const Played& p = played[k];
            if (k && played[k - 1].start == p.start) together = true;
            notes.push(Sounding{p.start, p.start + p.length, p.pitch, weight});
        }
    }
    played.release();
    if (withNotes >= 2 || together) {
        stableSort(notes, [](const Sounding& a, const Sounding& b) { return a.start < b.start; });
        return kHarmonyFromNotes;
    }
    notes.clear();
    if (melody >= 0) {
        Array<RefNote> line;
        line.init(alloc);
        referenceLine(doc, unsigned(melody), fromBass, &line);
        for (const RefNote& n : line) notes.push(Sounding{n.start, n.start + n.length, n.pitch, 1.0});
        line.release();
    }
    return kHarmonyFromTune;
}

// A bar's beats: a compound meter (6/8, 9/8, 12/8) counts its dotted beats.
u32 beatsInBar(const MeterEvent& meter) {
    u32 beats = meter.numerator >= 4 && meter.denominator == 8 && meter.numerator % 3 == 0 ? meter.numerator / 3u
                                                                                           : meter.numerator;
    return beats < 1 ? 1 : beats;
}

// The chord symbol in force at a tick into `current`; `chordAt` is the
// first timeline chord after the current one, and only moves on.
void symbolAt(const Array<SongChord>& chords, i64 tick, u32* chordAt, char (&current)[kSlotSize]) {
    while (*chordAt < chords.count && chords[*chordAt].tick <= tick) ++*chordAt;
    if (*chordAt) ascii(chords[*chordAt - 1].name, current, sizeof current);
}

// The chord heard from start to end into `current`, which stays as it was
// where none is found: the chord the notes fit, or the one the tune implies.
void heardChord(Sweep& sweep, u8 source, const RefKey& key, i64 start, i64 end, char (&current)[kSlotSize]) {
    Heard h;
    char chord[kSlotSize];
    bool found;
    if (source == kHarmonyFromNotes) {
        sweep.segment(start, end, 1.5, 60, 1.5, 1.5, &h);
        found = fitChord(h, key, chord);
    } else {
        sweep.segment(start, end, 1.0, -1, 1.0, 1.6, &h);
        found = impliedChord(h, key, chord);
    }
    if (found) std::memcpy(current, chord, kSlotSize);
}

}  // namespace

u8 referenceHarmony(const Document& doc, const RefKey& key, unsigned firstBar, unsigned lastBar, Array<char>* out) {
    out->clear();
    Allocator* alloc = out->alloc;
    u32 tracks[kMaxChordTracks];
    int heard = -1;
    u32 trackCount = harmonyTracks(doc, tracks, &heard);
    Array<SongChord> chords;
    chords.init(alloc);
    songChords(doc, tracks, trackCount, false, &chords);

    u8 source = kHarmonyFromSymbols;
    Array<Sounding> notes;
    notes.init(alloc);
    if (chords.count == 0) source = notesToHear(doc, heard, notes);

    char current[kSlotSize] = "-";
    BarWalk bars(doc.meter);
    u32 chordAt = 0;
    if (source == kHarmonyFromSymbols && lastBar >= firstBar)
        symbolAt(chords, bars.startOf(firstBar), &chordAt, current);
    Sweep sweep(notes, alloc);
    char slots[kMaxSlots][kSlotSize];
    for (unsigned bar = firstBar; bar <= lastBar; ++bar) {
        const MeterEvent& meter = bars.meterOf(bar);
        i64 barStart = bars.startOf(bar);
        u32 beats = beatsInBar(meter);
        i64 beat = BarWalk::ticksOf(meter) / beats;
        u32 count = beats < kMaxSlots ? beats : kMaxSlots;
        // Heard chords are found a half bar at a time (a whole bar of an odd
        // count of beats).
        u32 step = beats % 2 == 0 ? beats / 2 : beats;
        for (u32 k = 0; k < count; ++k) {
            i64 slotStart = barStart + i64(k) * beat;
            if (source == kHarmonyFromSymbols) {
                symbolAt(chords, slotStart, &chordAt, current);
            } else if (k % step != 0) {
                std::memcpy(slots[k], slots[k - k % step], kSlotSize);
                continue;
            } else {
                heardChord(sweep, source, key, slotStart, slotStart + i64(step) * beat, current);
            }
            std::memcpy(slots[k], current, kSlotSize);
        }
        addBox(slots, count, beats, out);
        if (bar == lastBar) break;
    }
    notes.release();
    chords.release();
    return source;
}

void referenceDegree(const char* chord, const RefKey& key, char* out, unsigned outSize) {
    if (!out || outSize == 0) return;
    char name[48];
    ascii(chord, name, sizeof name);
    copyCut(out, outSize, name);
    int root = 0, bass = 0;
    u16 intervals = 0;
    if (std::strcmp(name, "-") == 0 || !parseChordName(name, &root, &bass, &intervals)) return;
    // The suffix follows the root letter and its accidental, up to a bass.
    // The letter alone names its natural class: a "#" or "b" after it belongs
    // to the root only when the root differs from that class.
    const char* p = name;
    char letter[2] = {name[0], 0};
    int natural = root;
    parseChordName(letter, &natural, nullptr, nullptr);
    ++p;
    if ((*p == '#' || *p == 'b') && mod12(natural) != mod12(root)) ++p;
    char suffix[32];
    u32 n = 0;
    while (p[n] && p[n] != '/' && n < 31) suffix[n] = p[n], ++n;
    suffix[n] = 0;

    char numeral[8];
    copyCut(numeral, sizeof numeral, kNumerals[mod12(root - key.tonic)]);
    char lowered[8];
    std::memcpy(lowered, numeral, sizeof lowered);
    for (char& c : lowered)
        if (c == 'I' || c == 'V') c = char(c | 0x20);
    char head[64];
    if (std::strncmp(suffix, "m7b5", 4) == 0 || std::strncmp(suffix, "\xC3\xB8", 2) == 0)
        std::snprintf(head, sizeof head, "%s\xC3\xB8", lowered);
    else if (std::strncmp(suffix, "dim", 3) == 0)
        std::snprintf(head, sizeof head, "%so%s", lowered, suffix + 3);
    else if (suffix[0] == 'm' && std::strncmp(suffix, "maj", 3) != 0)
        std::snprintf(head, sizeof head, "%s%s", lowered, suffix + 1);
    else
        std::snprintf(head, sizeof head, "%s%s", numeral, suffix);
    char degree[96];
    if (bass != root)
        std::snprintf(degree, sizeof degree, "%s/%s", head, kBass[mod12(bass - key.tonic)]);
    else
        std::snprintf(degree, sizeof degree, "%s", head);

    // Only a degree that reads back as the same chord is worth giving.
    compose::KeyRef ref = compose::keyRefFrom(key.fifths, key.minor != 0);
    ref.tonic = key.tonic;
    char resolved[128];
    char error[200];
    if (!compose::resolveDegrees(degree, ref, resolved, sizeof resolved, error, sizeof error)) return;
    int root2 = 0, bass2 = 0;
    u16 intervals2 = 0;
    if (!parseChordName(resolved, &root2, &bass2, &intervals2)) return;
    if (root2 != root || bass2 != bass || intervals2 != intervals) return;
    copyCut(out, outSize, degree);
}

}  // namespace vx
