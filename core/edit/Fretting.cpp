#include "core/edit/Fretting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/base/Assert.h"
#include "core/edit/Editor.h"
#include "core/edit/History.h"
#include "core/l10n/L10n.h"
#include "core/model/Document.h"

namespace vx {
namespace {

L10nSlot gRefretLabel = l10nSlot("Re-fret");

// Ways of playing one chord that the search collects, and how many of the
// cheapest go on to the hand-position pass. Together with the 24 positions they
// keep the work per chord constant, so a passage costs time linear in its chords.
constexpr u32 kMaxCandidates = 2048;
constexpr u32 kKeptCandidates = 48;
// Cells per kept candidate: one per hand position 1 to 24; cell 0 is unused, so
// a cell number divided by this gives the candidate.
constexpr u32 kCells = 25;
constexpr u32 kTopPosition = 24;
// The most steps the search of one chord may enter. Before each step the search
// proves that the notes still to place can all be matched to distinct strings
// that play them, so every step it enters leads to a full assignment, and
// collecting the most candidates enters at most kMaxCandidates x 17 steps (a
// root-to-leaf path over 16 notes). The budget sits above that and guards the
// bound: should it ever run out, the chord goes on with the candidates found so
// far.
constexpr u32 kSearchSteps = 1u << 16;

constexpr u8 kNone = 0xFF;
constexpr f32 kInfinity = std::numeric_limits<f32>::infinity();

// Costs of a chord shape and of the hand, in the units the whole solve adds up.
constexpr f32 kOpenStringBonus = 0.35f;
constexpr f32 kSpanCost = 0.8f;
constexpr f32 kWideSpanCost = 6.0f;      // per fret of span above 3
constexpr f32 kStretchCost = 200.0f;     // a span of 6 or more frets
constexpr f32 kShiftCost = 1.5f;         // per position moved
constexpr f32 kShiftStart = 2.0f;        // any move at all
constexpr f32 kPositionCost = 0.03f;     // per position up the neck
constexpr f32 kHighPositionCost = 0.2f;  // per position above 7
constexpr f32 kOutOfReachCost = 0.6f;    // a fretted note outside the hand's four frets
constexpr f32 kRingingStringCost = 4.0f; // a note on a string an earlier note still needs

struct Candidate {
    u8 strings[kFretMaxStrings];  // per note of the chord; 0 past its notes
    u8 frets[kFretMaxStrings];
    f32 cost;
    u16 stringMask;  // strings the candidate uses
    u8 low;          // lowest hand position it can be played at
    u8 high;         // highest; below `low` when none
};

struct Group {
    u32 first;      // index of its first input
    u32 count;      // notes
    u32 firstKept;  // index of its first kept candidate
    u32 keptCount;
};

// A growable block whose growth may fail, so that exhausted memory comes back as
// false instead of ending the process.
template <typename T>
struct Pile {
    Allocator* alloc;
    T* items;
    u32 count;
    u32 capacity;

    bool reserve(u64 n) {
        if (n <= capacity) return true;
        u64 grown = capacity ? u64(capacity) * 2 : 64;
        while (grown < n) grown *= 2;
        if (grown > 0xFFFFFFFFu) return false;
        T* fresh = allocItems<T>(alloc, grown);
        if (!fresh) return false;
        if (count) std::memcpy(static_cast<void*>(fresh), items, u64(count) * sizeof(T));
        freeItems(alloc, items, capacity);
        items = fresh;
        capacity = u32(grown);
        return true;
    }
    void release() {
        freeItems(alloc, items, capacity);
        items = nullptr;
        count = capacity = 0;
    }
};

// Working storage of solves, reused across the solves of one fretPassage.
struct Workspace {
    Allocator* alloc;
    Candidate* found;  // kMaxCandidates
    u16* order;        // kMaxCandidates
    Pile<Group> groups;
    Pile<Candidate> kept;
    // kCells per kept candidate: the cell of the chord before that each cell is
    // reached from, counted within that chord's candidates (below 48 x 25).
    Pile<u16> origins;

    bool init(Allocator* allocator) {
        std::memset(static_cast<void*>(this), 0, sizeof *this);
        alloc = orDefault(allocator);
        groups.alloc = kept.alloc = origins.alloc = alloc;
        found = allocItems<Candidate>(alloc, kMaxCandidates);
        order = allocItems<u16>(alloc, kMaxCandidates);
        return found && order;
    }
    void destroy() {
        freeItems(alloc, found, kMaxCandidates);
        freeItems(alloc, order, kMaxCandidates);
        groups.release();
        kept.release();
        origins.release();
    }
};

// --- Candidates of one chord -----------------------------------------------------

// Notes of the chord still to be placed, each paired with a distinct free string
// that plays it.
struct Matching {
    u8 stringOf[kFretMaxStrings];  // per note; kNone when unmatched
    u8 noteOf[kFretMaxStrings];    // per string; kNone when free
};

struct Search {
    const FretOptions* options;
    const FretInput* notes;
    u32 count;
    u32 allStrings;                 // mask of the instrument's strings
    u16 playable[kFretMaxStrings];  // per note: the strings that can play it
    u8 path[kFretMaxStrings];       // the string of each note placed so far
    Candidate* found;
    u32 foundCount;
    u32 steps;
};

// Finds a string among `allowed` for unmatched note `note`, moving matched notes
// along an alternating path when that frees one (one augmenting step of a
// bipartite matching).
bool augment(const Search& s, u32 note, u32 allowed, u32* visited, Matching* m) {
    u32 options = s.playable[note] & allowed;
    while (options) {
        u32 string = u32(__builtin_ctz(options));
        options &= options - 1;
        if (*visited & (1u << string)) continue;
        *visited |= 1u << string;
        if (m->noteOf[string] == kNone || augment(s, m->noteOf[string], allowed, visited, m)) {
            m->noteOf[string] = u8(note);
            m->stringOf[note] = u8(string);
            return true;
        }
    }
    return false;
}

int fretOf(const FretOptions& o, u8 pitch, u32 string) {
    return int(pitch) - int(o.capo) - int(o.openPitch[string]);
}

f32 shapeCost(const FretOptions& o, const u8* frets, u32 count) {
    f32 cost = 0.0f;
    u32 lowest = 255, highest = 0;
    bool fretted = false;
    for (u32 i = 0; i < count; ++i) {
        if (frets[i] == 0) {
            cost += o.openWeight - kOpenStringBonus;
            continue;
        }
        fretted = true;
        lowest = std::min<u32>(lowest, frets[i]);
        highest = std::max<u32>(highest, frets[i]);
    }
    if (fretted) {
        u32 span = highest - lowest;
        cost += kSpanCost * f32(span);
        if (span >= 4) cost += kWideSpanCost * f32(span - 3);
        if (span >= 6) cost += kStretchCost;
    }
    return cost;
}

void record(Search& s) {
    Candidate& c = s.found[s.foundCount++];
    std::memset(&c, 0, sizeof c);
    for (u32 i = 0; i < s.count; ++i) {
        c.strings[i] = s.path[i];
        c.frets[i] = u8(fretOf(*s.options, s.notes[i].pitch, s.path[i]));
        c.stringMask = u16(c.stringMask | (1u << s.path[i]));
    }
    c.cost = shapeCost(*s.options, c.frets, s.count);
}

// Depth first over the strings of note `note`, lowest string first, so the
// candidates come in the same order as a plain enumeration would give them; a
// string after which the remaining notes could not all be matched is skipped,
// since nothing below it would ever complete.
void step(Search& s, u32 note, u32 used, const Matching& m) {
    if (s.foundCount >= kMaxCandidates) return;
    if (s.steps >= kSearchSteps) return;
    ++s.steps;
    if (note == s.count) {
        record(s);
        return;
    }
    VX_ASSERT(m.stringOf[note] != kNone);
    const u32 strings = s.options->strings;
    for (u32 string = 0; string < strings; ++string) {
        const u32 bit = 1u << string;
        if ((used & bit) || !(s.playable[note] & bit)) continue;
        Matching next = m;
        next.noteOf[next.stringOf[note]] = kNone;
        next.stringOf[note] = kNone;
        const u8 displaced = next.noteOf[string];
        if (displaced != kNone) {
            next.noteOf[string] = kNone;
            next.stringOf[displaced] = kNone;
            u32 visited = 0;
            if (!augment(s, displaced, s.allStrings & ~(used | bit), &visited, &next)) continue;
        }
        s.path[note] = u8(string);
        step(s, note + 1, used | bit, next);
    }
}

// Cost first; equal costs by the string bytes, then the fret bytes, so the
// order never depends on how a sort treats equal items. A cost that is not a
// number sorts after every other.
bool cheaper(const Candidate& a, const Candidate& b) {
    if (a.cost < b.cost) return true;
    if (b.cost < a.cost) return false;
    const bool aNan = std::isnan(a.cost), bNan = std::isnan(b.cost);
    if (aNan != bNan) return bNan;
    int order = std::memcmp(a.strings, b.strings, sizeof a.strings);
    if (order) return order < 0;
    return std::memcmp(a.frets, b.frets, sizeof a.frets) < 0;
}

// The hand positions at which a candidate can be played.
void placeHand(Candidate& c, u32 count, u32 top) {
    u32 lowest = 255, highest = 0;
    bool fretted = false;
    for (u32 i = 0; i < count; ++i) {
        if (c.frets[i] == 0) continue;
        fretted = true;
        lowest = std::min<u32>(lowest, c.frets[i]);
        highest = std::max<u32>(highest, c.frets[i]);
    }
    u32 low = 1, high = top;
    if (fretted) {
        low = highest < 6 ? 1 : highest - 4;
        high = lowest + 1;
        if (low > high) low = high = lowest;
        high = std::min(high, top);
        // Frets above the highest position (a neck of more than 28 frets) are
        // still frets the instrument has: the hand reaches them from the top
        // position, paying for each note out of its reach.
        if (low > high) low = high = top;
    }
    c.low = u8(low);
    c.high = u8(high);
}

enum Solved : u8 { kSolved, kUnplayable, kOutOfMemory };

// Collects the chord's candidates and appends its kept ones to `ws.kept`.
Solved candidatesOf(Workspace& ws, const FretOptions& o, const FretInput* notes, u32 count, u32 top,
                  Group* group) {
    Search s;
    std::memset(&s, 0, sizeof s);
    s.options = &o;
    s.notes = notes;
    s.count = count;
    s.allStrings = (1u << o.strings) - 1;
    s.found = ws.found;
    for (u32 i = 0; i < count; ++i)
        for (u32 string = 0; string < o.strings; ++string) {
            int fret = fretOf(o, notes[i].pitch, string);
            if (fret >= 0 && fret <= int(o.highestFret)) s.playable[i] = u16(s.playable[i] | (1u << string));
        }

    // Every note needs a string of its own: when no matching of all the notes to
    // distinct strings exists, no assignment does, and the search need not start.
    Matching m;
    std::memset(m.stringOf, kNone, sizeof m.stringOf);
    std::memset(m.noteOf, kNone, sizeof m.noteOf);
    for (u32 i = 0; i < count; ++i) {
        u32 visited = 0;
        if (!augment(s, i, s.allStrings, &visited, &m)) return kUnplayable;
    }
    step(s, 0, 0, m);
    if (s.foundCount == 0) return kUnplayable;

    const u32 keep = std::min(s.foundCount, kKeptCandidates);
    for (u32 i = 0; i < s.foundCount; ++i) ws.order[i] = u16(i);
    if (s.foundCount > 1) {
        const Candidate* found = ws.found;
        std::partial_sort(ws.order, ws.order + keep, ws.order + s.foundCount,
                          [found](u16 a, u16 b) { return cheaper(found[a], found[b]); });
    }
    const u64 kept = u64(ws.kept.count) + keep;
    if (kept * kCells > 0xFFFFFFFFu) return kOutOfMemory;
    if (!ws.kept.reserve(kept) || !ws.origins.reserve(kept * kCells)) return kOutOfMemory;
    group->firstKept = ws.kept.count;
    group->keptCount = keep;
    for (u32 i = 0; i < keep; ++i) {
        Candidate& c = ws.kept.items[ws.kept.count++];
        c = ws.found[ws.order[i]];
        placeHand(c, count, top);
    }
    std::memset(ws.origins.items + ws.origins.count, 0, u64(keep) * kCells * sizeof(u16));
    ws.origins.count += keep * kCells;
    return kSolved;
}

// --- Hand positions ---------------------------------------------------------------

f32 moveCost(f32 from, f32 to) {
    if (from == to) return 0.0f;
    return kShiftCost * std::fabs(from - to) + kShiftStart;
}

f32 cellTotal(const Candidate& c, u32 count, u32 position, f32 best) {
    const f32 k = f32(position);
    const f32 place = kPositionCost * k + (position >= 8 ? kHighPositionCost * f32(position - 7) : 0.0f);
    f32 total = place + (best + c.cost);
    for (u32 i = 0; i < count; ++i) {
        const u32 fret = c.frets[i];
        if (fret >= 1 && (fret < position || fret > position + 3)) total += kOutOfReachCost;
    }
    return total;
}

// An earlier note still rings when this chord starts: it has a length and ends
// later than an eighth of that length after the chord's tick.
bool stillRings(const FretInput& note, i64 tick) {
    if (note.length <= 0) return false;
    return __int128(note.tick) + note.length > __int128(tick) + note.length / 8;
}

// The notes cut into chords (the notes of one tick), so that one with more
// notes than strings fails before any search.
Solved groupChords(Workspace& ws, const FretOptions& o, const FretInput* inputs, u32 count) {
    ws.groups.count = ws.kept.count = ws.origins.count = 0;
    for (u32 i = 0; i < count;) {
        u32 end = i + 1;
        while (end < count && inputs[end].tick == inputs[i].tick) ++end;
        if (end - i > o.strings) return kUnplayable;
        if (!ws.groups.reserve(u64(ws.groups.count) + 1)) return kOutOfMemory;
        ws.groups.items[ws.groups.count++] = Group{i, end - i, 0, 0};
        i = end;
    }
    return kSolved;
}

// The cost tables of the walk from chord to chord: a cell is a kept candidate
// of a chord played from one hand position.
struct HandTables {
    f32 tableA[kKeptCandidates][kCells];
    f32 tableB[kKeptCandidates][kCells];
    f32 (*prev)[kCells] = tableA;  // the chord before
    f32 (*cur)[kCells] = tableB;   // the chord being costed
    f32 reach[kKeptCandidates][kCells];
    u32 reachFrom[kKeptCandidates][kCells];
    f32 best[kCells];
    u32 bestFrom[kCells];
};

// The first chord comes from nowhere; only a preferred start position makes
// its positions differ.
void costFirstChord(HandTables& t, const FretOptions& o, u32 top, const Group& group, const Candidate* kept) {
    const bool prefers = o.preferredPosition >= 1.0f;
    const f32 start = prefers ? std::trunc(o.preferredPosition + 0.5f) : 0.0f;
    for (u32 k = 1; k <= top; ++k) {
        t.best[k] = kInfinity;
        for (u32 l = 1; l <= top; ++l) {
            const f32 startCost = (!prefers || f32(l) == start) ? 0.0f : moveCost(start, f32(l));
            t.best[k] = std::min(t.best[k], startCost + moveCost(f32(l), f32(k)));
        }
    }
    for (u32 d = 0; d < group.keptCount; ++d)
        for (u32 k = kept[d].low; k <= kept[d].high; ++k)
            t.cur[d][k] = cellTotal(kept[d], group.count, k, t.best[k]);
}

// The cheapest way to bring the hand from each earlier candidate to each
// position.
void costHandMoves(HandTables& t, u32 top, const Group& before) {
    for (u32 c = 0; c < before.keptCount; ++c)
        for (u32 p = 1; p <= top; ++p) {
            t.reach[c][p] = kInfinity;
            t.reachFrom[c][p] = 0;
            for (u32 v = 1; v <= top; ++v) {
                if (t.prev[c][v] == kInfinity) continue;
                const f32 total = t.prev[c][v] + moveCost(f32(v), f32(p));
                if (total < t.reach[c][p]) {
                    t.reach[c][p] = total;
                    t.reachFrom[c][p] = c * kCells + v;
                }
            }
        }
}

// Nothing of the chord before rings on: each position is reached the cheapest
// way, whatever the candidate.
void costFromSilence(HandTables& t, u32 top, const Group& before, const Group& group, const Candidate* kept,
                     u16* origins) {
    for (u32 k = 1; k <= top; ++k) {
        t.best[k] = kInfinity;
        t.bestFrom[k] = 0;
        for (u32 c = 0; c < before.keptCount; ++c)
            if (t.reach[c][k] < t.best[k]) {
                t.best[k] = t.reach[c][k];
                t.bestFrom[k] = t.reachFrom[c][k];
            }
    }
    for (u32 d = 0; d < group.keptCount; ++d)
        for (u32 k = kept[d].low; k <= kept[d].high; ++k) {
            t.cur[d][k] = cellTotal(kept[d], group.count, k, t.best[k]);
            origins[d * kCells + k] = u16(t.bestFrom[k]);
        }
}

// Notes of the chord before still ring: a candidate pays for each string it
// takes from them (`held`: those strings per earlier candidate).
void costOverRinging(HandTables& t, const Group& before, const u16* held, const Group& group, const Candidate* kept,
                     u16* origins) {
    for (u32 d = 0; d < group.keptCount; ++d)
        for (u32 k = kept[d].low; k <= kept[d].high; ++k) {
            f32 b = kInfinity;
            u32 from = 0;
            for (u32 c = 0; c < before.keptCount; ++c) {
                f32 total = t.reach[c][k];
                for (u32 shared = held[c] & kept[d].stringMask; shared; shared &= shared - 1)
                    total += kRingingStringCost;
                if (total < b) {
                    b = total;
                    from = t.reachFrom[c][k];
                }
            }
            t.cur[d][k] = cellTotal(kept[d], group.count, k, b);
            origins[d * kCells + k] = u16(from);
        }
}

// A chord after the first: reached from the cells of the chord before.
void costFollowingChord(HandTables& t, const Workspace& ws, const FretInput* inputs, u32 top, u32 g) {
    const Group& group = ws.groups.items[g];
    const Candidate* kept = ws.kept.items + group.firstKept;
    u16* origins = ws.origins.items + u64(group.firstKept) * kCells;
    const Group& before = ws.groups.items[g - 1];
    const Candidate* earlier = ws.kept.items + before.firstKept;
    const i64 tick = inputs[group.first].tick;
    costHandMoves(t, top, before);

    u32 ringing = 0;  // notes of the earlier chord still sounding, by note
    for (u32 i = 0; i < before.count; ++i)
        if (stillRings(inputs[before.first + i], tick)) ringing |= 1u << i;
    u16 held[kKeptCandidates];  // strings the ringing notes hold, per earlier candidate
    for (u32 c = 0; c < before.keptCount; ++c) {
        held[c] = 0;
        for (u32 i = 0; i < before.count; ++i)
            if (ringing & (1u << i)) held[c] = u16(held[c] | (1u << earlier[c].strings[i]));
    }
    if (!ringing)
        costFromSilence(t, top, before, group, kept, origins);
    else
        costOverRinging(t, before, held, group, kept, origins);
}

// The cheapest cell of the last chord, then back through the origins.
Solved traceCheapest(const Workspace& ws, const HandTables& t, u32 top, FretChoice* out) {
    const Group& last = ws.groups.items[ws.groups.count - 1];
    f32 cheapest = kInfinity;
    u32 cell = 0;
    for (u32 d = 0; d < last.keptCount; ++d)
        for (u32 k = 1; k <= top; ++k)
            if (t.prev[d][k] < cheapest) {
                cheapest = t.prev[d][k];
                cell = (last.firstKept + d) * kCells + k;
            }
    if (cheapest == kInfinity) return kUnplayable;
    for (u32 g = ws.groups.count; g-- > 0;) {
        const Group& group = ws.groups.items[g];
        const Candidate& c = ws.kept.items[cell / kCells];
        VX_ASSERT(cell / kCells - group.firstKept < group.keptCount);
        for (u32 i = 0; i < group.count; ++i) out[group.first + i] = FretChoice{c.strings[i], c.frets[i]};
        if (g > 0) cell = ws.groups.items[g - 1].firstKept * kCells + ws.origins.items[cell];
    }
    return kSolved;
}

Solved solve(Workspace& ws, const FretOptions& o, const FretInput* inputs, u32 count, FretChoice* out) {
    if (count == 0) return kSolved;
    if (o.strings == 0 || o.strings > kFretMaxStrings) return kUnplayable;
    VX_ASSERT(inputs != nullptr);
    VX_ASSERT(out != nullptr);
    const Solved grouped = groupChords(ws, o, inputs, count);
    if (grouped != kSolved) return grouped;

    const u32 top = std::clamp<u32>(o.highestFret, 1, kTopPosition);
    HandTables t;
    for (u32 g = 0; g < ws.groups.count; ++g) {
        Group& group = ws.groups.items[g];
        const Solved chord = candidatesOf(ws, o, inputs + group.first, group.count, top, &group);
        if (chord != kSolved) return chord;
        const Candidate* kept = ws.kept.items + group.firstKept;
        for (u32 d = 0; d < group.keptCount; ++d)
            for (u32 k = 0; k < kCells; ++k) t.cur[d][k] = kInfinity;
        if (g == 0)
            costFirstChord(t, o, top, group, kept);
        else
            costFollowingChord(t, ws, inputs, top, g);
        std::swap(t.prev, t.cur);
    }
    return traceCheapest(ws, t, top, out);
}


// --- Re-fretting notes of a song ---------------------------------------------------

struct RefretNote {
    i64 place;  // start of the first placement of its content, plus its tick
    Handle note;
    u8 pitch;
};

// Song order; a chord from its highest note down, as the strings run.
bool refretBefore(const RefretNote& a, const RefretNote& b) {
    if (a.place != b.place) return a.place < b.place;
    if (a.pitch != b.pitch) return a.pitch > b.pitch;
    if (a.note.index != b.note.index) return a.note.index < b.note.index;
    return a.note.gen < b.note.gen;
}

// Reads the notes into `out` and their common track into `*track`; an
// EditResult.
EditResult gatherNotes(const Document& doc, const Handle* notes, u32 count, RefretNote* out, const Track** track) {
    *track = nullptr;
    u32 contentId = 0;
    i64 contentStart = 0;
    for (u32 i = 0; i < count; ++i) {
        EntityRecord r;
        if (!readNote(doc, notes[i], &r) || !(r.mask & kMaskStringFret)) return kEditNoEntity;
        const Track* t = doc.trackForContent(r.noteClip.contentId);
        if (!t || t->kind != kKindStrings) return kEditBadArgument;
        if (*track && t->id != (*track)->id) return kEditBadArgument;
        *track = t;
        if (i == 0 || r.noteClip.contentId != contentId) {
            contentId = r.noteClip.contentId;
            contentStart = 0;
            for (u32 k = 0; k < doc.instances.count; ++k)
                if (doc.instances[k].contentId == contentId) {
                    contentStart = doc.instances[k].start;
                    break;
                }
        }
        out[i] = RefretNote{contentStart + r.noteBase.start, notes[i], r.noteBase.pitch};
    }
    return kEditDone;
}

// The note moved to its answer, its grace notes following.
EntityRecord refretted(const Document& doc, Handle note, FretChoice answer) {
    EntityRecord r;
    doc.entities.read(note, &r);
    EntityRecord next = r;
    next.stringFret.string = answer.string;
    next.stringFret.fret = i8(answer.fret);
    doc.followGraces(r, &next);
    return next;
}

EditResult refret(Editor& editor, const Handle* notes, u32 count, RefretNote* items, FretInput* inputs,
                  FretChoice* answers) {
    Document& doc = *editor.document;
    const Track* track = nullptr;
    const EditResult gathered = gatherNotes(doc, notes, count, items, &track);
    if (gathered != kEditDone) return gathered;
    std::sort(items, items + count, refretBefore);

    FretOptions options;
    std::memset(&options, 0, sizeof options);
    options.strings = track->rowCount;
    std::memcpy(options.openPitch, track->tuning, sizeof options.openPitch);
    options.capo = track->capo;
    options.highestFret = track->maxFret;
    for (u32 i = 0; i < count; ++i) inputs[i] = FretInput{items[i].place, items[i].pitch, 0};
    if (!solveFretting(options, inputs, count, answers, doc.alloc)) return kEditRejected;

    // Every new record is checked before the first write, so a refusal leaves
    // the song and its history as they were.
    for (u32 i = 0; i < count; ++i)
        if (!doc.isRecordValid(refretted(doc, items[i].note, answers[i]), &editor.refusal)) return kEditRejected;
    editor.history.begin(gRefretLabel);
    for (u32 i = 0; i < count; ++i) {
        const EntityRecord next = refretted(doc, items[i].note, answers[i]);
        editor.history.write(&doc, items[i].note, &next);
    }
    editor.history.commit();
    return kEditDone;
}

}  // namespace

bool solveFretting(const FretOptions& options, const FretInput* inputs, u32 count, FretChoice* out,
                   Allocator* alloc) {
    if (count == 0) return true;
    Workspace ws;
    bool solved = ws.init(alloc) && solve(ws, options, inputs, count, out) == kSolved;
    ws.destroy();
    return solved;
}

f32 fretChordCost(const FretOptions& options, const u8* frets, u32 count) {
    VX_ASSERT(count == 0 || frets != nullptr);
    return shapeCost(options, frets, count);
}

bool fretPassage(const FretOptions& options, FretInput* inputs, u32 count, FretChoice* out, u8* kept,
                 u32* moved, Allocator* alloc) {
    if (count) {
        VX_ASSERT(inputs != nullptr);
        VX_ASSERT(kept != nullptr);
        VX_ASSERT(out != nullptr);
        std::memset(kept, 0, count);
    }
    if (options.strings == 0 || options.strings > kFretMaxStrings) return false;
    if (count == 0) return false;

    // The pitches the solver can place: from the lowest open string to the
    // highest fret of the highest string.
    int lowest = 255, highest = 0;
    for (u32 s = 0; s < options.strings; ++s) {
        lowest = std::min<int>(lowest, options.openPitch[s]);
        highest = std::max<int>(highest, options.openPitch[s]);
    }
    const int bottom = lowest + options.capo;
    const int top = highest + options.capo + options.highestFret;
    for (u32 i = 0; i < count; ++i) {
        int pitch = inputs[i].pitch;
        if (pitch < bottom) pitch += 12 * ((bottom - pitch + 11) / 12);
        if (pitch > top) pitch -= 12 * ((pitch - top + 11) / 12);
        if (pitch != inputs[i].pitch) {
            // An octave move that leaves MIDI's range would wrap the stored
            // byte into another note: such a note is left out instead.
            if (pitch < 0 || pitch > 127) continue;
            inputs[i].pitch = u8(pitch);
            if (moved) ++*moved;
        }
        kept[i] = 1;
    }

    Workspace ws;
    const bool ready = ws.init(alloc);
    u32* order = allocItems<u32>(ws.alloc, count);
    FretInput* chosen = allocItems<FretInput>(ws.alloc, count);
    FretChoice* answers = allocItems<FretChoice>(ws.alloc, count);
    Solved result = ready && order && chosen && answers ? kSolved : kOutOfMemory;

    // Each chord on its own: repeated pitches go, then middle notes (in pitch
    // order) one at a time until what is left can be played.
    for (u32 a = 0; a < count && result != kOutOfMemory;) {
        u32 b = a + 1;
        while (b < count && inputs[b].tick == inputs[a].tick) ++b;
        u32 n = 0;
        for (u32 i = a; i < b; ++i)
            if (kept[i]) order[n++] = i;
        std::sort(order, order + n, [inputs](u32 x, u32 y) {
            return inputs[x].pitch != inputs[y].pitch ? inputs[x].pitch < inputs[y].pitch : x < y;
        });
        u32 distinct = 0;
        for (u32 r = 0; r < n; ++r) {
            if (distinct > 0 && inputs[order[distinct - 1]].pitch == inputs[order[r]].pitch)
                kept[order[r]] = 0;
            else
                order[distinct++] = order[r];
        }
        n = distinct;
        while (n > 0) {
            if (n <= options.strings) {
                u32 m = 0;
                for (u32 i = a; i < b; ++i)
                    if (kept[i]) chosen[m++] = inputs[i];
                const Solved chord = solve(ws, options, chosen, m, answers);
                if (chord == kOutOfMemory) result = kOutOfMemory;
                if (chord != kUnplayable) break;
            }
            const u32 middle = n / 2;
            kept[order[middle]] = 0;
            std::memmove(order + middle, order + middle + 1, u64(n - middle - 1) * sizeof(u32));
            --n;
        }
        a = b;
    }

    // Then the kept notes together, so the hand moves well between chords.
    u32 m = 0;
    if (result != kOutOfMemory) {
        for (u32 i = 0; i < count; ++i)
            if (kept[i]) chosen[m++] = inputs[i];
        result = m ? solve(ws, options, chosen, m, answers) : kUnplayable;
    }
    if (result == kSolved) {
        for (u32 i = 0, j = 0; i < count; ++i)
            if (kept[i]) out[i] = answers[j++];
    } else {
        std::memset(kept, 0, count);
    }
    freeItems(ws.alloc, order, count);
    freeItems(ws.alloc, chosen, count);
    freeItems(ws.alloc, answers, count);
    ws.destroy();
    return result == kSolved;
}

EditResult refretNotes(Editor& editor, const Handle* notes, u32 count) {
    if (count == 0) return kEditDone;
    VX_ASSERT(notes != nullptr);
    Allocator* alloc = orDefault(editor.document->alloc);
    RefretNote* items = allocItems<RefretNote>(alloc, count);
    FretInput* inputs = allocItems<FretInput>(alloc, count);
    FretChoice* answers = allocItems<FretChoice>(alloc, count);
    const EditResult result =
        items && inputs && answers ? refret(editor, notes, count, items, inputs, answers) : kEditRejected;
    freeItems(alloc, items, count);
    freeItems(alloc, inputs, count);
    freeItems(alloc, answers, count);
    return result;
}

// --- Techniques ----------------------------------------------------------------------

namespace {

constexpr int kLineWindow = 4;  // a position covers five frets with a stretch
constexpr u32 kLongestLine = 64;
constexpr i64 kSixteenthTicks = 240;  // a longer line is placed in pieces of this many notes

// The articulation bits of the song model a technique needs (see
// `fretNeedsOf`), with what each asks.
struct TechniqueNeed {
    u32 bit;
    u8 needs;
};
const TechniqueNeed kTechniqueNeeds[] = {
    {0x1, kFretSameStringAsNext},                         // hammer-on
    {0x2, kFretSameStringAsNext},                         // pull-off
    {0x4, kFretNeedsFretted},                             // slide in
    {0x8, kFretNeedsFretted},                             // slide out
    {0x10, kFretNeedsFretted | kFretSameStringAsNext},    // slide to the next note
    {0x200, kFretNeedsFretted},                           // vibrato
    {0x100000, kFretNeedsFretted | kFretSameStringAsNext},  // shift slide
    {0x200000, kFretNeedsFretted},                        // slide in from above
    {0x400000, kFretNeedsFretted},                        // slide out upward
};

int fretOn(const FretOptions& o, u32 s, int pitch) { return pitch - int(o.openPitch[s]) - int(o.capo); }

bool onNeck(const FretOptions& o, int fret) { return fret >= 0 && fret <= int(o.highestFret); }

// Whether no other note of the input's chord (its neighbours at the same
// tick) holds the string.
bool stringFree(const FretInput* inputs, const FretChoice* out, u32 count, u32 i, u32 s) {
    for (u32 j = i; j-- > 0 && inputs[j].tick == inputs[i].tick;)
        if (out[j].string == s) return false;
    for (u32 j = i + 1; j < count && inputs[j].tick == inputs[i].tick; ++j)
        if (out[j].string == s) return false;
    return true;
}

u32 nextLater(const FretInput* inputs, u32 count, u32 i) {
    u32 j = i + 1;
    while (j < count && inputs[j].tick <= inputs[i].tick) ++j;
    return j;
}

void frettedNote(const FretOptions& o, const FretInput* inputs, u32 count, u32 i, FretChoice* out) {
    if (out[i].fret != 0) return;
    int best = -1;
    u32 bestString = 0;
    for (u32 s = 0; s < o.strings && s < kFretMaxStrings; ++s) {
        int f = fretOn(o, s, inputs[i].pitch);
        if (f < 1 || !onNeck(o, f) || !stringFree(inputs, out, count, i, s)) continue;
        if (best < 0 || f < best) best = f, bestString = s;
    }
    if (best > 0) out[i] = FretChoice{u8(bestString), u8(best)};
}

void samePairString(const FretOptions& o, const FretInput* inputs, const u8* needs, u32 count, u32 i, u32 j,
                    FretChoice* out) {
    if (out[i].string == out[j].string) return;
    int best = -1;
    u32 bestString = 0;
    for (u32 s = 0; s < o.strings && s < kFretMaxStrings; ++s) {
        int fi = fretOn(o, s, inputs[i].pitch), fj = fretOn(o, s, inputs[j].pitch);
        if (!onNeck(o, fi) || !onNeck(o, fj) || fj < 1) continue;
        if ((needs[i] & kFretNeedsFretted) && fi < 1) continue;
        if (!stringFree(inputs, out, count, i, s) || !stringFree(inputs, out, count, j, s)) continue;
        int cost = std::abs(fi - int(out[i].fret)) + std::abs(fj - int(out[j].fret));
        if (best < 0 || cost < best) best = cost, bestString = s;
    }
    if (best < 0) return;
    out[i] = FretChoice{u8(bestString), u8(fretOn(o, bestString, inputs[i].pitch))};
    out[j] = FretChoice{u8(bestString), u8(fretOn(o, bestString, inputs[j].pitch))};
}

// Plays inputs [from, to) in the position `low`..`low` + 4 when every note
// fits there: each note on the string nearest the note before, the lower
// fret on a tie. False, changing nothing, when one does not fit.
bool lineInPosition(const FretOptions& o, const FretInput* inputs, u32 from, u32 to, int low, FretChoice* out) {
    FretChoice placed[kLongestLine];
    int previous = -1;
    for (u32 i = from; i < to; ++i) {
        int bestCost = -1;
        for (u32 s = 0; s < o.strings && s < kFretMaxStrings; ++s) {
            int f = fretOn(o, s, inputs[i].pitch);
            if (f < low || f > low + kLineWindow || !onNeck(o, f) || f == 0) continue;
            int cost = (previous < 0 ? 0 : std::abs(int(s) - previous)) * 8 + f;
            if (bestCost < 0 || cost < bestCost) bestCost = cost, placed[i - from] = FretChoice{u8(s), u8(f)};
        }
        if (bestCost < 0) return false;
        previous = placed[i - from].string;
    }
    for (u32 i = from; i < to; ++i) out[i] = placed[i - from];
    return true;
}

bool single(const FretInput* inputs, u32 count, u32 i) {
    return (i == 0 || inputs[i - 1].tick != inputs[i].tick) && (i + 1 >= count || inputs[i + 1].tick != inputs[i].tick);
}

// Whether two inputs follow each other in a fast stepwise line: single notes
// a sixteenth or less apart, a tone or less apart in pitch.
bool linked(const FretInput* inputs, u32 count, u32 a, u32 b) {
    if (!single(inputs, count, a) || !single(inputs, count, b)) return false;
    i64 gap = inputs[b].tick - inputs[a].tick;
    int step = std::abs(int(inputs[b].pitch) - int(inputs[a].pitch));
    return gap > 0 && gap <= kSixteenthTicks && step <= 2;
}

// A line of 4 to 64 notes that mixes open strings into a higher position
// moves into the position nearest its fretted notes where every note fits.
void keepLineInPosition(const FretOptions& o, const FretInput* inputs, u32 from, u32 to, FretChoice* out) {
    if (to - from < 4 || to - from > kLongestLine) return;
    bool open = false;
    int highest = 0, sum = 0, fretted = 0;
    for (u32 i = from; i < to; ++i) {
        open = open || out[i].fret == 0;
        if (out[i].fret > 0) sum += out[i].fret, ++fretted;
        highest = std::max(highest, int(out[i].fret));
    }
    if (!open || highest <= 4 || fretted == 0) return;
    int centre = sum / fretted - 1;
    for (int away = 0; away <= int(o.highestFret); ++away) {
        if (centre - away >= 1 && lineInPosition(o, inputs, from, to, centre - away, out)) return;
        if (away && lineInPosition(o, inputs, from, to, centre + away, out)) return;
    }
}

}  // namespace

u8 fretNeedsOf(u32 articulations, bool bend) {
    u8 needs = bend ? kFretNeedsFretted : 0;
    for (const TechniqueNeed& t : kTechniqueNeeds)
        if (articulations & t.bit) needs = u8(needs | t.needs);
    return needs;
}

void settleTechniques(const FretOptions& options, const FretInput* inputs, const u8* needs, u32 count,
                      FretChoice* out) {
    for (u32 from = 0; from < count;) {
        u32 to = from + 1;
        while (to < count && to - from < kLongestLine && linked(inputs, count, to - 1, to)) ++to;
        keepLineInPosition(options, inputs, from, to, out);
        from = to;
    }
    for (u32 i = 0; i < count; ++i)
        if (needs[i] & kFretNeedsFretted) frettedNote(options, inputs, count, i, out);
    for (u32 i = 0; i < count; ++i) {
        if (!(needs[i] & kFretSameStringAsNext)) continue;
        u32 j = nextLater(inputs, count, i);
        if (j < count) samePairString(options, inputs, needs, count, i, j, out);
    }
}

}  // namespace vx
