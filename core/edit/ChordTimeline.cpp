#include "core/base/FloorMath.h"
#include "core/edit/ChordTimeline.h"

#include <algorithm>
#include <cstring>

#include "core/edit/ChordNames.h"
#include "core/edit/KeyInference.h"
#include "core/model/Document.h"
#include "core/model/Markers.h"

namespace vx {

namespace {

i64 addTicks(i64 a, i64 b) {
    if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
    return a + b;
}


// Keeps the timeline in tick order with one entry a tick: the first entry for
// a tick stays. Entries mostly arrive in order, so the search starts at the end.
void insertChord(Array<SongChord>* chords, const SongChord& entry) {
    u32 at = chords->count;
    while (at > 0 && (*chords)[at - 1].tick > entry.tick) --at;
    if (at > 0 && (*chords)[at - 1].tick == entry.tick) return;
    chords->insert(at, entry);
}

i32 trackIndexOf(const Document& doc, const Track* track) {
    if (!track || doc.tracks.count == 0) return -1;
    const Track* first = doc.tracks.items;
    if (track < first || track >= first + doc.tracks.count) return -1;
    return i32(track - first);
}

// The chord symbols of the placements, each at its song tick; symbols at or
// past the end of their content or their clip are cut off.
void symbolsOf(const Document& doc, const Array<SongPlacement>& placements, Array<SongChord>* chords) {
    for (const SongPlacement& p : placements) {
        i32 track = trackIndexOf(doc, p.track);
        for (Handle h : p.content->chords) {
            if (!doc.entities.isAlive(h)) continue;
            EntityRecord record = emptyRecord();
            doc.entities.read(h, &record);
            if (!(record.mask & kMaskChord) || record.chord.name[0] == 0) continue;
            i64 t = record.chord.tick;
            if (t >= p.content->length || t >= p.remaining) continue;
            SongChord entry = {};
            entry.tick = addTicks(p.start, t);
            copyBoundedName(entry.name, sizeof entry.name, record.chord.name);
            entry.track = track;
            if (record.chord.diagram) {
                entry.hasShape = 1;
                entry.baseFret = record.chord.baseFret ? record.chord.baseFret : 1;
                std::memcpy(entry.frets, record.chord.frets, sizeof entry.frets);
            }
            insertChord(chords, entry);
        }
    }
}

struct Sounding {
    i64 start;
    i64 end;
    int pitch;
    u32 order;  // its place among the notes as the placements give them
};

// The key of the notes' pitch-class durations when the song names none: each
// key's major scale, with extra weight on its tonic and dominant. A tie goes to
// the key with fewer sharps or flats.
int tonicOfHistogram(const Array<Sounding>& notes) {
    f64 h[12] = {};
    for (const Sounding& n : notes) h[n.pitch % 12] += f64(n.end - n.start);
    static const int kMajorSteps[7] = {0, 2, 4, 5, 7, 9, 11};
    f64 best = -1;
    int bestKey = 0;
    for (int key = -6; key <= 6; ++key) {
        int t = mod12(7 * key);
        f64 score = 0.5 * h[t] + 0.25 * h[(t + 7) % 12];
        for (int s : kMajorSteps) score += h[(t + s) % 12];
        bool wins = score > best + 1e-9 ||
                    (score >= best - 1e-9 && (key < 0 ? -key : key) < (bestKey < 0 ? -bestKey : bestKey));
        if (wins) {
            best = score;
            bestKey = key;
        }
    }
    return bestKey;
}

// The diatonic triad that the notes of a bar lean on most, when they name no
// chord themselves: I, V, IV, vi, ii, iii, in that order of preference.
bool triadOfBar(const Array<Sounding>& notes, i64 barStart, i64 barEnd, int tonicKey, int namingKey,
                char* name, u32 size) {
    f64 h[12] = {};
    f64 total = 0;
    for (const Sounding& n : notes) {
        i64 from = n.start > barStart ? n.start : barStart;
        i64 to = n.end < barEnd ? n.end : barEnd;
        if (to <= from) continue;
        h[n.pitch % 12] += f64(to - from);
        total += f64(to - from);
    }
    if (total <= 0) return false;
    struct Triad {
        int step;
        int third;
    };
    static const Triad kTriads[6] = {{0, 4}, {7, 4}, {5, 4}, {9, 3}, {2, 3}, {4, 3}};
    int tonic = mod12(7 * tonicKey);
    f64 best = -1;
    int root = 0;
    int third = 4;
    for (const Triad& triad : kTriads) {
        int r = (tonic + triad.step) % 12;
        f64 score = 1.1 * h[r] + h[(r + triad.third) % 12] + h[(r + 7) % 12];
        if (score > best + 1e-9) {
            best = score;
            root = r;
            third = triad.third;
        }
    }
    u16 classes = u16((1u << root) | (1u << ((root + third) % 12)) | (1u << ((root + 7) % 12)));
    return chordNameOfClasses(classes, root, namingKey, name, size) > 0;
}

void addInferred(Array<SongChord>* chords, char (&last)[24], const char* name, i64 tick, i32 track) {
    if (std::strcmp(name, last) == 0) return;
    copyBoundedName(last, sizeof last, name);
    SongChord entry = {};
    entry.tick = tick;
    copyBoundedName(entry.name, sizeof entry.name, name);
    entry.inferred = 1;
    entry.track = track;
    insertChord(chords, entry);
}

// The first of the given tracks that is neither drums nor chords, which the
// read chords are credited to; -1 when there is none.
i32 chordSourceTrack(const Document& doc, const u32* tracks, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        if (tracks[i] >= doc.tracks.count) continue;
        u8 kind = doc.tracks[tracks[i]].kind;
        if (kind != kKindDrums && kind != kKindChords) return i32(tracks[i]);
    }
    return -1;
}

// The pitched notes of the placements at their song ticks, in placement
// order; notes at or past the end of their content or their clip are cut off.
void soundingNotes(const Document& doc, const Array<SongPlacement>& placements, Array<Sounding>* notes) {
    for (const SongPlacement& p : placements) {
        if (p.track->kind == kKindDrums) continue;
        for (Handle h : p.content->notes) {
            if (!doc.entities.isAlive(h)) continue;
            EntityRecord record = emptyRecord();
            doc.entities.read(h, &record);
            if (!(record.mask & kMaskNoteBase)) continue;
            i64 t = record.noteBase.start;
            if (t >= p.content->length || t >= p.remaining) continue;
            Sounding n = {};
            n.start = addTicks(p.start, t);
            n.end = addTicks(n.start, record.noteBase.length > 0 ? record.noteBase.length : 0);
            n.pitch = record.noteBase.pitch;
            n.order = notes->count;
            notes->push(n);
        }
    }
}

bool byOrder(const Sounding& a, const Sounding& b) { return a.order < b.order; }

// The chord the notes of a segment name: those sounding at its start or
// beginning in its first half, the first 32 of them in placement order.
bool segmentChord(const Array<Sounding>& active, i64 from, i64 segmentLength, int namingKey, Array<Sounding>* picked,
                  char* name, u32 size) {
    i64 to = from + segmentLength;
    i64 early = from + segmentLength / 2;
    picked->clear();
    for (const Sounding& note : active) {
        if (note.start >= to || note.end <= from) continue;
        bool atStart = note.start <= from;
        bool beginsEarly = note.start >= from && note.start < early;
        if (atStart || beginsEarly) picked->push(note);
    }
    if (picked->count == 0) return false;
    u32 n = picked->count < 32 ? picked->count : 32;
    if (picked->count > n) std::nth_element(picked->begin(), picked->begin() + n, picked->end(), byOrder);
    std::sort(picked->begin(), picked->begin() + n, byOrder);
    int pitches[32];
    for (u32 i = 0; i < n; ++i) pitches[i] = (*picked)[i].pitch;
    return chordName(pitches, n, -1, namingKey, name, size) > 0;
}

// The chords being read from the notes, and what naming the next one needs.
struct ChordReading {
    const Document& doc;
    Array<SongChord>* chords;
    i32 source;         // the track the chords are credited to
    int namingDefault;  // the keys used where the song sets none
    int tonicDefault;
    char last[24];           // the chord entered last
    Array<Sounding> picked;  // a segment's notes

    // The chords of a bar in which the `active` notes sound: one per half bar
    // (or whole bar, in meters that do not halve) whose notes name one, else
    // the diatonic triad the bar's notes fit best.
    void nameBar(u32 bar, i64 barStart, i64 barLength, const Array<Sounding>& active) {
        const KeyEvent* key = doc.keyAt(bar);
        int namingKey = key ? key->fifths : namingDefault;
        int tonicKey = key ? key->fifths : tonicDefault;
        const MeterEvent& meter = doc.meter.meterAtBar(bar);
        bool halves = meter.numerator >= 4 && meter.numerator % 2 == 0;
        u32 segments = halves ? 2 : 1;
        i64 segmentLength = halves ? barLength / 2 : barLength;

        bool named = false;
        for (u32 s = 0; s < segments; ++s) {
            i64 from = barStart + i64(s) * segmentLength;
            char name[24];
            if (!segmentChord(active, from, segmentLength, namingKey, &picked, name, sizeof name)) continue;
            named = true;
            addInferred(chords, last, name, from, source);
        }
        if (!named) {
            char name[24];
            i64 barEnd = addTicks(barStart, barLength);
            if (triadOfBar(active, barStart, barEnd, tonicKey, namingKey, name, sizeof name))
                addInferred(chords, last, name, barStart, source);
        }
    }
};

// Reads chords from the notes of the placements, bar by bar: the notes that
// sound at the start of each half bar (or whole bar, in meters that do not
// halve) or begin early in it are named as a chord; a bar whose notes make no
// chord gets the diatonic triad they fit best. A chord is entered only where
// it changes.
//
// One sweep: the notes sorted by start once, and a bar looks only at the notes
// sounding in it (those that began before its end and have not ended by its
// start), so a long song costs its notes, not its notes times its bars. A
// segment names its chord from its first 32 notes in placement order, as a
// walk over every note would.
void chordsOfNotes(const Document& doc, const u32* tracks, u32 count, const Array<SongPlacement>& placements,
                   Array<SongChord>* chords) {
    ChordReading reading = {doc, chords, chordSourceTrack(doc, tracks, count), 0, 0, {}, {}};
    Array<Sounding> notes;
    notes.init(chords->alloc);
    soundingNotes(doc, placements, &notes);

    i64 songEnd = doc.contentEnd();
    u32 bars = songEnd > 0 ? doc.meter.barAt(songEnd - 1) + 1 : 0;

    KeyGuess guess = {};
    if (doc.keys.count == 0 && inferSongKey(doc, &guess)) {
        reading.namingDefault = guess.fifths;
        reading.tonicDefault = guess.fifths;
    } else {
        reading.tonicDefault = tonicOfHistogram(notes);
    }

    std::sort(notes.begin(), notes.end(), [](const Sounding& a, const Sounding& b) {
        return a.start != b.start ? a.start < b.start : a.order < b.order;
    });
    Array<Sounding> active;  // the notes that began before the bar's end and sound past its start
    active.init(chords->alloc);
    reading.picked.init(chords->alloc);
    u32 unread = 0;  // the first sorted note not yet in `active`

    u32 bar = 0;
    while (bar < bars && notes.count > 0) {
        i64 barStart = doc.meter.barStart(bar);
        i64 barLength = doc.meter.barLength(bar);
        i64 barEnd = addTicks(barStart, barLength);

        while (unread < notes.count && notes[unread].start < barEnd) active.push(notes[unread++]);
        u32 kept = 0;
        for (u32 i = 0; i < active.count; ++i)
            if (active[i].end > barStart) active[kept++] = active[i];
        active.count = kept;

        // A bar where nothing sounds adds nothing: go on to the next bar where
        // a note begins.
        if (active.count == 0) {
            if (unread == notes.count) break;
            u32 next = doc.meter.barAt(notes[unread].start);
            bar = next > bar ? next : bar + 1;
            continue;
        }
        reading.nameBar(bar, barStart, barLength, active);
        ++bar;
    }
    reading.picked.release();
    active.release();
    notes.release();
}

}  // namespace

namespace {

// The song's clip placements grouped by voice and content, each group by
// start: a placement's pass number counts the passes of its group's earlier
// placements only, so asking it of every placement costs the groups' sizes,
// not the song's placements for each.
struct Placed {
    u32 voice;
    u32 content;
    i64 start;
    i64 span;
};

bool placedBefore(const Placed& a, const Placed& b) {
    if (a.voice != b.voice) return a.voice < b.voice;
    if (a.content != b.content) return a.content < b.content;
    return a.start < b.start;
}

u64 ceilDiv(u64 a, u64 b) { return a / b + (a % b != 0); }

// What Document::passOf gives, read from the sorted placements.
u32 passAmong(const Array<Placed>& placed, const DocContent& content, u32 voice, u32 contentId, i64 tick) {
    if (content.length <= 0) return 0;
    u64 length = u64(content.length);
    Placed key{voice, contentId, INT64_MIN, 0};
    const Placed* at = std::lower_bound(placed.begin(), placed.end(), key, placedBefore);
    u64 total = 0;
    for (; at != placed.end() && at->voice == voice && at->content == contentId && at->start < tick; ++at) {
        u64 passes = at->span > 0 ? ceilDiv(u64(at->span), length) : 1;
        u64 before = ceilDiv(u64(tick) - u64(at->start), length);
        if (before < passes) passes = before;
        if (passes > kMaxPlacementPasses) passes = kMaxPlacementPasses;
        total += passes;
    }
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(total);
}

}  // namespace

void songPlacements(const Document& doc, const u32* tracks, u32 count, Array<SongPlacement>* out) {
    Array<Placed> placed;
    placed.init(out->alloc);
    placed.reserve(doc.instances.count);
    for (const ClipInstance& inst : doc.instances) placed.push(Placed{inst.voiceId, inst.contentId, inst.start, inst.span});
    std::sort(placed.begin(), placed.end(), placedBefore);
    for (u32 i = 0; i < count; ++i) {
        if (tracks[i] >= doc.tracks.count) continue;
        const Track& track = doc.tracks[tracks[i]];
        for (const ClipInstance& inst : doc.instances) {
            const Voice* voice = doc.voice(inst.voiceId);
            if (!voice || voice->trackId != track.id) continue;
            const DocContent* content = doc.content(inst.contentId);
            if (!content || content->length <= 0) continue;
            i64 span = doc.spanOf(inst);
            i64 offset = 0;
            // A content may be one tick long under a very long span; the walk
            // stops where every other walk over a clip's passes stops.
            for (u64 k = 0; k < kMaxPlacementPasses && offset < span && out->count < kMaxSongPasses; ++k) {
                SongPlacement p = {};
                p.track = &track;
                p.start = addTicks(inst.start, offset);
                p.remaining = span - offset;
                p.content = content;
                p.voice = inst.voiceId;
                p.pass = passAmong(placed, *content, inst.voiceId, inst.contentId, p.start);
                out->push(p);
                if (span - offset <= content->length) break;
                offset += content->length;
            }
        }
    }
    placed.release();
}

void songChords(const Document& doc, const u32* tracks, u32 count, bool infer, Array<SongChord>* out) {
    if (!out->alloc) out->init(nullptr);
    out->clear();
    Array<SongPlacement> placements;
    placements.init(out->alloc);

    i32 chordsTrack = doc.chordsTrackIndex();
    if (chordsTrack >= 0) {
        u32 index = u32(chordsTrack);
        songPlacements(doc, &index, 1, &placements);
        symbolsOf(doc, placements, out);
        if (out->count > 0) {
            // The chords track decides the chords; the other tracks may only
            // lend a fret diagram to the same chord at the same tick.
            placements.clear();
            songPlacements(doc, tracks, count, &placements);
            Array<SongChord> others;
            others.init(out->alloc);
            symbolsOf(doc, placements, &others);
            for (SongChord& chord : *out) {
                if (chord.hasShape) continue;
                for (const SongChord& other : others) {
                    if (other.tick != chord.tick || !other.hasShape || other.track == chord.track) continue;
                    if (std::strcmp(other.name, chord.name) != 0) continue;
                    chord.hasShape = 1;
                    chord.baseFret = other.baseFret;
                    std::memcpy(chord.frets, other.frets, sizeof chord.frets);
                    chord.track = other.track;
                    break;
                }
            }
            others.release();
            placements.release();
            return;
        }
        placements.clear();
    }

    songPlacements(doc, tracks, count, &placements);
    symbolsOf(doc, placements, out);
    if (infer && out->count == 0) chordsOfNotes(doc, tracks, count, placements, out);
    placements.release();
}

}  // namespace vx
