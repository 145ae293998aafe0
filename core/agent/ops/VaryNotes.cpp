// Varying the written notes of one clip: sparser, busier, another take,
// simpler, syncopated. New pitches are tones of the chord sounding there,
// within the instrument's range, so a variation stays in the song's harmony.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/agent/ops/AgentOps.h"
#include "core/agent/ops/Arrange.h"
#include "core/base/Array.h"
#include "core/base/Sentences.h"
#include "core/edit/ChordNames.h"
#include "core/edit/ChordTimeline.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/edit/Transpose.h"
#include "core/model/Document.h"
#include "core/smart/SmartPart.h"

namespace vx {

namespace {

// A chord as the variations read it: the root's pitch class (-1: no chord)
// and the semitones above it that belong to it (bit 0 always set).
struct Chordal {
    i32 root;
    u16 mask;
};

// The loop stops at the first chord past the tick, so the list must run in tick order. Of two
// chords at one tick the later entry wins. A tick before the first chord, or a name that doesn't
// parse, leaves root at -1, and chordToneNear then finds nothing.
Chordal chordAtTick(const Array<SongChord>& chords, i64 tick) {
    const SongChord* found = nullptr;
    for (const SongChord& c : chords) {
        if (c.tick > tick) break;
        found = &c;
    }
    Chordal out{-1, 1};
    int root = -1;
    u16 intervals = 0;
    if (found && parseChordName(found->name, &root, nullptr, &intervals)) {
        out.root = root;
        // The root is added by hand, so it counts as a tone of the chord whatever the parsed
        // intervals hold.
        out.mask = u16(intervals | 1u);
    }
    return out;
}

// The chord tone nearest `target` that is not `exclude` and lies within
// [low, high]; the lower one at equal distance; -1 when there is none.
int chordToneNear(const Chordal& chord, int target, int exclude, int low, int high) {
    if (chord.root < 0) return -1;
    // Twelve semitones each way are enough: with the root as the only tone and the target itself
    // excluded, the octave still turns up at d = 12, range permitting. On C major (bits 0, 4, 7)
    // with target 62 and 60 excluded, 61 and 63 are no tones, 60 is passed over and 64 is
    // returned.
    for (int d = 0; d <= 12; ++d) {
        for (int side = 0; side < 2; ++side) {
            int candidate = side == 0 ? target - d : target + d;
            if (candidate == exclude || candidate < low || candidate > high) continue;
            // The second modulo keeps the class in 0 to 11 for a candidate below the root: 2 under
            // root 7 gives -5, then 7, the bit of the fifth.
            int pc = ((candidate - chord.root) % 12 + 12) % 12;
            if (chord.mask & (1u << pc)) return candidate;
        }
    }
    return -1;
}

// The pitches the track's instrument can sound, low to high.
void rangeOf(const Track& track, int* low, int* high) { instrumentRangeOf(track, low, high); }

// Where a song tick falls in its bar. The index counts beats from 0, and `on` is set only for a
// tick exactly on a beat.
struct Beat {
    u32 bar;
    i64 barStart;
    i64 length;
    i64 index;
    bool on;
};

Beat beatOf(const Document& doc, i64 tick) {
    Beat b{};
    b.bar = doc.meter.barAt(tick);
    b.barStart = doc.meter.barStart(b.bar);
    b.length = doc.meter.beatLength(b.bar);
    // A beat length of zero or less would break the division and the modulo below.
    if (b.length <= 0) b.length = 960;
    // With beats of 960 ticks, a tick 1440 into the bar gives index 1 and a remainder of 480, so
    // it is not on a beat.
    b.index = (tick - b.barStart) / b.length;
    b.on = (tick - b.barStart) % b.length == 0;
    return b;
}

// 0 on a beat, 1 on a half beat, 2 on a quarter, 3 finer.
int levelOf(const Document& doc, i64 tick) {
    Beat b = beatOf(doc, tick);
    if (b.on) return 0;
    i64 r = (tick - b.barStart) % b.length;
    // The halves and quarters of a very short beat round to 0, which the tests below keep out of
    // the modulo. In a beat of 960 ticks, 480 is level 1, 240 and 720 are level 2, and a triplet
    // place such as 320 is level 3.
    i64 half = b.length / 2, quarter = b.length / 4;
    if (half > 0 && r % half == 0) return 1;
    if (quarter > 0 && r % quarter == 0) return 2;
    return 3;
}

// A note as it was read before the first edit. The variations count from these values, so a start
// or length here stays the old one after the note itself has been moved or resized.
struct VNote {
    Handle h;
    i64 start;  // in the content
    i64 length;
    u8 velocity;
    u8 pitch;
    u8 string;
    i8 fret;
};

// The notes that start together, kept as the slice from `first` to `first + count` of the sorted
// notes. A single note is a moment with a count of 1.
struct Moment {
    i64 tick;     // in the content
    i64 longest;
    u32 first;    // index into the sorted notes
    u32 count;
};

// splitmix64's finaliser cut to one bit: the choices of a take and of a
// syncopation, the same on every machine for a seed.
u32 bitOf(u64 x) {
    u64 z = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    // The answer needs only bits 0 and 31 of the last product, and the low 32 bits of a product
    // depend only on the low 32 bits of its factors. So 32-bit arithmetic gives the same bit as
    // the full width would.
    u32 y = u32(z ^ (z >> 27));
    u32 p = y * 0x133111ebu;
    return (p ^ (p >> 31)) & 1u;
}

// Counts by the same test that fills the note list, a record that reads, so the notes per bar and
// the variations speak of the same notes. A missing content counts as 0.
u32 contentNoteCount(const Document& doc, u32 contentId) {
    const DocContent* c = doc.content(contentId);
    if (!c) return 0;
    u32 n = 0;
    EntityRecord r{};
    for (Handle h : c->notes)
        if (readNote(doc, h, &r)) ++n;
    return n;
}

// A shift of zero succeeds without an edit, which lets busier count a repeated pitch as an added
// note.
bool shiftPitch(Editor& editor, Handle h, int by) {
    if (by == 0) return true;
    return transposeEach(editor, &h, &by, 1, kTransposeRefretAll, nullptr) == kEditDone;
}

// What one variation works on. The arrays belong to agentVaryNotes, which releases them once the
// chosen method is back, and the methods keep no state from one to the next.
struct Vary {
    Editor& editor;
    Document& doc;
    const Track& track;
    const ClipInstance instance;
    const i64 contentLength;
    const u32 contentId;
    Array<VNote>& notes;
    Array<Moment>& moments;
    const Array<SongChord>& chords;
    int low, high;
    bool drums;

    // Notes are stored in ticks from the clip's start, while the meter and the chords go by song
    // ticks. Levels and chords are looked up through this; the edits take the content tick itself.
    i64 timeline(i64 tick) const { return instance.start + tick; }
    Chordal chordAt(i64 tick) const { return chordAtTick(chords, timeline(tick)); }

    // Drums give up their quiet hits first, those of velocity 59 or less, and the rhythm is
    // thinned only if none went. Other tracks go straight to the rhythm, and the notes before a
    // gap are lengthened over it.
    u32 sparser(char* summary, u32 size) {
        if (drums) {
            u32 taken = 0;
            for (const VNote& n : notes)
                if (n.velocity <= 59 && deleteNote(editor, n.h) == kEditDone) ++taken;
            if (taken) {
                std::snprintf(summary, size, "%u note%s taken out (%s)", taken, plural(taken), "its ghost notes");
                return taken;
            }
        }
        // The level to drop is the deepest one present, so it takes a pass of its own. Moments at
        // 0, 480 and 720 of a 960 beat have levels 0, 1 and 2, and only the last one goes.
        int finest = 0;
        for (const Moment& m : moments) {
            int level = levelOf(doc, timeline(m.tick));
            if (level > finest) finest = level;
        }
        Array<u8> dropped;
        dropped.init(doc.alloc);
        for (const Moment& m : moments) {
            i64 tick = timeline(m.tick);
            // When all the moments lie on beats, the ones with an odd index go: the second and
            // fourth beat of a bar of four, the second alone in a bar of three.
            bool drop = finest > 0 ? levelOf(doc, tick) == finest : (beatOf(doc, tick).index & 1) != 0;
            dropped.push(drop ? 1 : 0);
        }
        if (!drums) {
            for (u32 i = 0; i + 1 < moments.count; ++i) {
                if (dropped[i] || !dropped[i + 1]) continue;
                // The stretch ends at the next moment that stays, however many dropped ones lie
                // between, or at the clip's end.
                i64 until = contentLength;
                for (u32 j = i + 2; j < moments.count; ++j)
                    if (!dropped[j]) {
                        until = moments[j].tick;
                        break;
                    }
                const Moment& m = moments[i];
                for (u32 k = 0; k < m.count; ++k) {
                    const VNote& n = notes[m.first + k];
                    // Only a note that came within 120 ticks of the dropped moment is held on; one
                    // with a clear rest after it keeps its rest. A note at 0 of length 480, with
                    // 480 dropped and 960 kept, passes 360 and becomes 960 long.
                    if (n.start + n.length >= moments[i + 1].tick - 120 && until > n.start)
                        resizeNote(editor, n.h, until - n.start);
                }
            }
        }
        u32 taken = 0;
        for (u32 i = 0; i < moments.count; ++i) {
            if (!dropped[i]) continue;
            const Moment& m = moments[i];
            for (u32 k = 0; k < m.count; ++k)
                if (deleteNote(editor, notes[m.first + k].h) == kEditDone) ++taken;
        }
        dropped.release();
        std::snprintf(summary, size, "%u note%s taken out (%s)", taken, plural(taken),
                      "the finest level of its rhythm, else every other beat");
        return taken;
    }

    void busier(char* summary, u32 size) {
        // If the clip has a moment of 960 ticks or more, only such moments are divided; otherwise
        // those from 480 up are. So the longest notes fill up before the middling ones do.
        i64 threshold = 480;
        for (const Moment& m : moments)
            if (m.longest >= 960) threshold = 960;
        u32 added = 0;
        for (u32 i = 0; i < moments.count; ++i) {
            const Moment& m = moments[i];
            if (m.longest < threshold) continue;
            // Whole units of 480 are halved, so the new note falls on a multiple of 240 after the
            // old one: 480 gives 240, while 1440 and 1500 both give 720.
            i64 half = (m.longest / 480) * 240;
            i64 tick = m.tick + half;
            // A note may ring past the clip's end, and its middle may then lie outside the
            // content.
            if (half <= 0 || tick >= contentLength) continue;
            for (u32 k = 0; k < m.count; ++k) {
                const VNote& n = notes[m.first + k];
                resizeNote(editor, n.h, half);
                int pitch = n.pitch;
                if (m.count == 1) {
                    // A single note leads towards the next moment: the aim is halfway to that
                    // moment's first pitch, or two semitones up after the last one. From 60 to 67
                    // the aim is 63, and on C major the tone found is 64. Chords are repeated as
                    // they stand.
                    int target = i + 1 < moments.count ? (pitch + notes[moments[i + 1].first].pitch) / 2 : pitch + 2;
                    int tone = chordToneNear(chordAt(tick), target, pitch, low, high);
                    // With no tone found, or one more than 7 semitones off, the old pitch is
                    // struck again.
                    if (tone >= 0 && std::abs(tone - pitch) <= 7) pitch = tone;
                }
                // The length here is still the one from before the resize, so this is what remains
                // after the half. A shorter note within a chord can leave nothing or less, hence
                // the floor of 120.
                i64 length = n.length - half;
                if (length <= 120) length = 120;
                // The added note is 8 softer. Without the floor, a velocity of 5 would become -3
                // and wrap to 253 in the cast.
                int velocity = n.velocity - 8;
                if (velocity < 1) velocity = 1;
                Handle h{};
                if (track.kind == kKindStrings) {
                    // A string note is entered by string and fret, so it starts as a copy of the
                    // old one and is then shifted to the chosen pitch.
                    if (addNote(editor, contentId, tick, length, n.string, n.fret, u8(velocity), &h) != kEditDone)
                        continue;
                    if (shiftPitch(editor, h, pitch - n.pitch)) ++added;
                } else if (track.kind == kKindKeys) {
                    if (addKeyNote(editor, contentId, tick, length, u8(pitch), u8(velocity), &h) == kEditDone) ++added;
                }
            }
        }
        std::snprintf(summary, size, "%u note%s added (long notes divided, a tone of the chord between)", added,
                      plural(added));
    }

    void anotherTake(u32 seed, char* summary, u32 size) {
        // Two seeds from one give separate draws, one for whether a note moves and one for which
        // way. The draws hash the tick within the content, so they don't depend on where the clip
        // is placed.
        const u64 seedA = u64(seed) * 1000003ull + 0x9e3779b97f4a7c15ull;
        const u64 seedB = u64(seed) * 7919ull + 0x9e3779b97f4a7c15ull;
        u32 moved = 0;
        for (const Moment& m : moments) {
            if (m.count != 1) continue;
            Beat b = beatOf(doc, timeline(m.tick));
            // Chords and the note on a bar's first tick stay put, which keeps the take anchored to
            // the harmony; about half of the others are drawn to move.
            if (timeline(m.tick) == b.barStart) continue;
            if (bitOf(u64(m.tick) + seedA) != 0) continue;
            const VNote& n = notes[m.first];
            // The aim is three semitones up or down, and the nearest other chord tone takes the
            // note. On C major, 64 goes to 67 when drawn up, or aims at 61 and lands on 60 when
            // drawn down.
            int target = bitOf(u64(m.tick) + seedB) ? n.pitch + 3 : n.pitch - 3;
            int tone = chordToneNear(chordAt(m.tick), target, n.pitch, low, high);
            if (tone < 0 || std::abs(tone - n.pitch) > 7) continue;
            if (shiftPitch(editor, n.h, tone - n.pitch)) ++moved;
        }
        std::snprintf(summary, size,
                      "%u note%s moved to other tones of their chords, the rhythm kept (seed %u: another seed, "
                      "another take)",
                      moved, plural(moved), seed);
    }

    // Two passes: the first leaves one moment in each beat that has notes and sets it on the beat,
    // the second fits the lengths. The lengths must wait, since they need the final tick of the
    // moment after.
    void simpler(char* summary, u32 size) {
        Array<u32> kept;  // moment indices
        kept.init(doc.alloc);
        Array<i64> keptTick;
        keptTick.init(doc.alloc);
        u32 taken = 0;
        for (u32 i = 0; i < moments.count;) {
            Beat b = beatOf(doc, timeline(moments[i].tick));
            // Back in content ticks, this is negative when the clip starts inside a beat: a clip
            // at 480 in a 960 beat gives -480. Such a moment can't be moved to its beat and stays
            // where it is.
            i64 beatStart = b.barStart + b.index * b.length - instance.start;
            i64 beatEnd = beatStart + b.length;
            u32 j = i;
            while (j < moments.count && moments[j].tick < beatEnd) ++j;
            u32 keep = i;
            for (u32 k = i; k < j; ++k)
                if (moments[k].tick == beatStart) keep = k;
            i64 at = moments[keep].tick;
            if (at != beatStart && beatStart >= 0) {
                const Moment& m = moments[keep];
                for (u32 k = 0; k < m.count; ++k) moveNote(editor, notes[m.first + k].h, beatStart);
                at = beatStart;
            }
            for (u32 k = i; k < j; ++k) {
                if (k == keep) continue;
                const Moment& m = moments[k];
                for (u32 q = 0; q < m.count; ++q)
                    if (deleteNote(editor, notes[m.first + q].h) == kEditDone) ++taken;
            }
            kept.push(keep);
            keptTick.push(at);
            i = j;
        }
        for (u32 i = 0; i < kept.count; ++i) {
            i64 gap = (i + 1 < kept.count ? keptTick[i + 1] : contentLength) - keptTick[i];
            if (gap <= 0) continue;
            const Moment& m = moments[kept[i]];
            for (u32 k = 0; k < m.count; ++k) {
                const VNote& n = notes[m.first + k];
                // A note longer than the gap is cut to it, and a shorter one is held up to it only
                // from 240 ticks on. With a gap of 960, lengths 1200 and 480 both become 960,
                // while a clipped 120 stays.
                if (n.length > gap || (n.length < gap && n.length >= 240)) resizeNote(editor, n.h, gap);
            }
        }
        kept.release();
        keptTick.release();
        std::snprintf(summary, size, "a moment a beat: %u note%s taken out, the rest on the beat and held to the next",
                      taken, plural(taken));
    }

    void syncopate(u32 seed, char* summary, u32 size) {
        u32 counter = 0, moved = 0;
        for (u32 i = 0; i < moments.count; ++i) {
            const Moment& m = moments[i];
            Beat b = beatOf(doc, timeline(m.tick));
            // Only moments right on a beat can come early, and a bar's first beat keeps its place.
            if (!b.on || b.index == 0) continue;
            i64 half = b.length / 2;
            i64 tick = m.tick - half;
            if (half <= 0 || tick < 0) continue;
            // If the moment before starts at or after the new place, moving this one would land on
            // it or cross it.
            if (i > 0 && moments[i - 1].tick >= tick) continue;
            // Only moments that could move are counted, and the seed's parity decides which half
            // does. In a bar of four quarter notes, seed 0 moves beats two and four, and seed 1
            // moves beat three; the count runs on over the bar line.
            bool passOver = ((counter + seed) & 1u) != 0;
            ++counter;
            if (passOver) continue;
            if (i > 0) {
                const Moment& prev = moments[i - 1];
                for (u32 k = 0; k < prev.count; ++k) {
                    // Read again from the document, because the moment before may itself have been
                    // moved and lengthened in this loop. It is cut where the early note starts.
                    EntityRecord r{};
                    Handle h = notes[prev.first + k].h;
                    if (!readNote(doc, h, &r)) continue;
                    if (r.noteBase.start + r.noteBase.length > tick && tick > r.noteBase.start)
                        resizeNote(editor, h, tick - r.noteBase.start);
                }
            }
            for (u32 k = 0; k < m.count; ++k) {
                const VNote& n = notes[m.first + k];
                if (moveNote(editor, n.h, tick) != kEditDone) continue;
                // The start came forward by half a beat, so the length grows by the same and the
                // note ends where it did. One at 960 of length 960 now runs from 480 to 1920.
                resizeNote(editor, n.h, n.length + half);
                ++moved;
            }
        }
        std::snprintf(summary, size, "%u note%s anticipated (half a beat early, held over the beat)", moved,
                      plural(moved));
    }
};

}  // namespace

// Reads and groups the clip's notes, runs one variation over them and counts them again. False
// means a refusal before the first edit: no clip, an unknown word, or a way that drums don't take.
// Once a variation has run the answer is true, even if it changed nothing.
bool agentVaryNotes(Editor& editor, u32 clipInstanceId, const char* how, u32 seed, f64* notesPerBarBefore,
                    f64* notesPerBarAfter, char* summary, u32 summarySize, char* error, u32 errorSize) {
    Document& doc = *editor.document;
    if (summary && summarySize) summary[0] = 0;
    const ClipInstance* found = doc.instance(clipInstanceId);
    const DocContent* content = found ? doc.content(found->contentId) : nullptr;
    const Track* trackRow = content ? doc.track(content->trackId) : nullptr;
    if (!trackRow) {
        failf(error, errorSize, "no clip there");
        return false;
    }
    // Copies, so that these values hold whatever the edits do to the document's own rows.
    const ClipInstance instance = *found;
    const Track track = *trackRow;
    const u32 contentId = content->id;
    const i64 contentLength = content->length;
    u32 bars = 1;
    {
        u32 firstBar = doc.meter.barAt(instance.start);
        // The last tick inside the clip is asked for, since the end tick belongs to the next bar:
        // four full bars from bar 0 end in bar 3 and count 4. The count starts at 1, so the
        // divisions below can't meet a zero.
        u32 lastBar = doc.meter.barAt(instance.start + contentLength - 1);
        if (lastBar >= firstBar) bars = lastBar - firstBar + 1;
    }
    u32 before = contentNoteCount(doc, contentId);
    if (notesPerBarBefore) *notesPerBarBefore = f64(before) / bars;
    // Set to the old density already, so a refusal reports that nothing changed.
    if (notesPerBarAfter) *notesPerBarAfter = f64(before) / bars;

    struct Way {
        const char* word;
        const char* onDrums;  // the refusal on a drum track; null: allowed
    };
    // A row's place is its number in the switch below and in the test that loads the chords, so
    // the three must change together.
    static const Way kWays[] = {
        {"sparser", nullptr},
        {"busier", "busier on written drums: write the busier groove (the drums op)"},
        {"another_take", "another take of written drums: write it (the drums op)"},
        {"simpler", "a simpler rhythm on written drums: write it (the drums op)"},
        {"syncopate", "syncopating written drums: write it (the drums op)"},
    };
    i32 way = -1;
    for (u32 i = 0; i < sizeof kWays / sizeof kWays[0]; ++i)
        if (how && std::strcmp(how, kWays[i].word) == 0) way = i32(i);
    if (way < 0) {
        failf(error, errorSize, "how: busier, sparser, another_take, simpler or syncopate");
        return false;
    }
    bool drums = track.kind == kKindDrums;
    if (drums && kWays[way].onDrums) {
        failf(error, errorSize, "%s", kWays[way].onDrums);
        return false;
    }

    Array<VNote> notes;
    notes.init(doc.alloc);
    EntityRecord r{};
    for (Handle h : content->notes) {
        if (!readNote(doc, h, &r)) continue;
        notes.push(VNote{h, r.noteBase.start, r.noteBase.length, r.noteBase.velocity, r.noteBase.pitch,
                         r.stringFret.string, r.stringFret.fret});
    }
    // Stable by start: notes at one tick keep the content's order.
    for (u32 i = 1; i < notes.count; ++i) {
        VNote n = notes[i];
        u32 j = i;
        while (j > 0 && notes[j - 1].start > n.start) {
            notes[j] = notes[j - 1];
            --j;
        }
        notes[j] = n;
    }
    Array<Moment> moments;
    moments.init(doc.alloc);
    for (u32 i = 0; i < notes.count; ++i) {
        // Equal starts lie side by side after the sort, so comparing with the last moment is
        // enough to group them.
        if (moments.count && moments[moments.count - 1].tick == notes[i].start) {
            Moment& m = moments[moments.count - 1];
            ++m.count;
            if (notes[i].length > m.longest) m.longest = notes[i].length;
        } else {
            moments.push(Moment{notes[i].start, notes[i].length, i, 1});
        }
    }
    Array<SongChord> chords;
    chords.init(doc.alloc);
    // Only busier and another_take choose pitches, so the other three leave the chord list empty.
    if (way != 0 && way != 3 && way != 4) smartChords(doc, &chords);

    Vary vary{editor, doc, track, instance, contentLength, contentId, notes, moments, chords, 0, 127, drums};
    rangeOf(track, &vary.low, &vary.high);
    // The variations write their summary in any case. When the caller gives no buffer, snprintf
    // cuts it to this one.
    char scratch[8];
    char* out = summary && summarySize ? summary : scratch;
    u32 outSize = summary && summarySize ? summarySize : sizeof scratch;
    switch (way) {
        case 0: vary.sparser(out, outSize); break;
        case 1: vary.busier(out, outSize); break;
        case 2: vary.anotherTake(seed, out, outSize); break;
        case 3: vary.simpler(out, outSize); break;
        default: vary.syncopate(seed, out, outSize); break;
    }
    chords.release();
    moments.release();
    notes.release();
    if (notesPerBarAfter) *notesPerBarAfter = f64(contentNoteCount(doc, contentId)) / bars;
    return true;
}

}  // namespace vx
