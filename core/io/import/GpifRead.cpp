// The GPIF reader: the XML score of Guitar Pro 6, 7 and 8 files into the score
// model. GPIF keeps its objects in flat lists under the root (bars, voices,
// beats, notes, rhythms), each with a numeric id, and objects point to one
// another by id; the reader indexes each list once and then walks master bar,
// bar, voice, beat and note in order.
//
// Missing texts take their defaults and ids that name nothing are skipped:
// only a wrong root, no track, no master bar, too many master bars, a time
// signature the song model refuses, or memory running out stop the reading.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/base/TextScan.h"
#include "core/base/Utf8.h"
#include "core/edit/DefaultMix.h"
#include "core/io/Xml.h"
#include "core/io/import/GuitarPro.h"
#include "core/io/import/GuitarProMarks.h"
#include "core/io/import/ImportMemory.h"
#include "core/io/import/ScoreHelpers.h"
#include "core/model/Drums.h"
#include "core/model/Sounding.h"
#include "core/model/TempoMap.h"

namespace vx {
namespace {

using namespace gpmarks;

// Notes, controls and chords store their track number as a u8, so the highest index may be 255.
// read stops taking tracks at this count, and readStaff stops adding staves at it even in the
// middle of a track.
constexpr u32 kMaxModelTracks = 256;
// One master bar more than this makes readMasterBars return false, which ends the whole reading;
// the surplus is not cut off silently.
constexpr u32 kMaxMasterBars = 100000;
// Index::build leaves out elements whose id is above this, so a reference to such an id finds
// nothing and is skipped like any unknown id.
constexpr i64 kMaxId = 4194304;
// 64 slots for strings (4 voices of 16) plus 512 for drum and key numbers (4 voices of 128). The
// string slots of all tracks come first, then the number slots. With 2 tracks the table has 1152
// slots: string 3 of voice 2 on track 1 is 64 + 32 + 3 = 99, and pitch 60 in voice 0 of track 1 is
// 128 + 512 + 60 = 700.
constexpr u32 kTieSlotsPerTrack = 576;
// Grace beats held back per voice until their main beat arrives; further ones are left out.
constexpr u32 kMaxPendingGraces = 8;
// Grace notes remembered for ties from grace to main note. Notes past this count are still
// written, but a tied main note can no longer find them.
constexpr u32 kMaxBeatGraces = 16;
// Bars, voices, beats and notes are shared by id, so a few bytes of id list
// can name one beat a million times over. Written files reach fewer objects
// than their tree holds elements (beats shared by a few hundred voices
// included); visits beyond this many per element and attribute of the tree
// (plus a floor for tiny files) make the file damaged, which keeps the work
// in proportion to what the file holds rather than to the length of its
// id lists.
constexpr u64 kVisitsPerNode = 16;
// The whole budget is this floor plus 16 per node: a tree of 1000 elements and attributes may be
// charged 65536 + 16000 = 81536 before the reading fails.
constexpr u64 kVisitFloor = 65536;

// Guitar Pro 6 drum elements 0-16 by variation 0-2, as drum articulation numbers.
const u8 kGp6Drums[17][3] = {
    {35, 35, 35}, {38, 91, 37}, {99, 100, 99}, {56, 100, 56}, {102, 103, 102}, {43, 43, 43},
    {45, 45, 45}, {47, 47, 47}, {48, 48, 48},  {50, 50, 50},  {42, 92, 46},    {44, 44, 44},
    {57, 98, 57}, {49, 97, 49}, {55, 95, 55},  {51, 93, 127}, {52, 96, 52},
};

// The value is an f64 so that one lookup serves fractions as well as small enumeration values;
// callers cast the latter back to u8.
struct NamedValue {
    const char* name;
    f64 value;
};
// Lengths in quarter notes, which readVoice multiplies by 960 to get ticks: "16th" is 0.25 and
// becomes 240. The table sizes are passed to lookup by hand, so a new row needs the count at the
// call changed too.
const NamedValue kNoteValues[] = {
    {"Long", 16},     {"DoubleWhole", 8}, {"Whole", 4},       {"Half", 2},        {"Quarter", 1},       {"Eighth", 0.5},
    {"16th", 0.25},   {"32nd", 0.125},    {"64th", 0.0625},   {"128th", 0.03125}, {"256th", 0.015625},
};
// MIDI velocities in steps of 16; a missing or unknown dynamic is read as 95, the value of "F".
const NamedValue kDynamics[] = {
    {"PPP", 15}, {"PP", 31}, {"P", 47}, {"MP", 63}, {"MF", 79}, {"F", 95}, {"FF", 111}, {"FFF", 127},
};
// A bar can carry several targets: readMasterBars ORs these values into one byte, so each has to
// be a bit of its own.
const NamedValue kTargets[] = {
    {"Segno", kTargetSegno}, {"SegnoSegno", kTargetSegnoSegno}, {"Coda", kTargetCoda},
    {"DoubleCoda", kTargetDoubleCoda}, {"Fine", kTargetFine},
};
// Compared with what is left of a direction word after the jump's own name: "DaSegnoAlCoda" leaves
// "AlCoda". A word with nothing left matches no row and gets jump end 0.
const NamedValue kJumpEnds[] = {{"AlCoda", kJumpEndAlCoda}, {"AlDoubleCoda", kJumpEndAlDoubleCoda}, {"AlFine", kJumpEndAlFine}};
// Tested in this order: the longer name first.
const NamedValue kJumps[] = {{"DaSegnoSegno", kJumpDalSegnoSegno}, {"DaSegno", kJumpDalSegno}, {"DaCapo", kJumpDaCapo}};
// Multipliers of tempo beat units 1 to 5: eighth, quarter, dotted quarter, half, dotted half.
const f64 kTempoUnits[6] = {1, 0.5, 1, 1.5, 2, 3};

// Null equals nothing, not even another null, so the result of a missing child or attribute can be
// passed in directly and simply fails to match.
bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }
// The terminating NUL is not a blank, which is what makes the skipping loops stop at the end of a
// text.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the leading integer and ignores what follows, so "6/8" gives 6; readMasterBars relies on
// that. Null, empty and non-numeric text give the fallback, while numbers too large for an i32 are
// clamped to its limits. Since strtoll itself saturates, the clamp also covers numbers beyond 64
// bits.
i32 intOf(const char* text, i32 fallback) {
    if (!text || !*text) return fallback;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (end == text) return fallback;
    if (v > 0x7FFFFFFFll) v = 0x7FFFFFFFll;
    if (v < -0x7FFFFFFFll - 1) v = -0x7FFFFFFFll - 1;
    return i32(v);
}

// strtod also accepts "inf" and "nan" and returns infinity on overflow. All of these give the
// fallback, so later rounding and casting start from a finite number.
f64 floatOf(const char* text, f64 fallback) {
    if (!text || !*text) return fallback;
    char* end = nullptr;
    f64 v = std::strtod(text, &end);
    if (end == text || !std::isfinite(v)) return fallback;
    return v;
}

// Integers separated by blanks; stops at anything else.
bool intList(const char* text, Array<i32>& list) {
    // Earlier contents are dropped first, so one array can serve many lists. Null text is an empty
    // list and a success; false means that memory ran out and nothing else.
    list.count = 0;
    if (!text) return true;
    const char* p = text;
    for (;;) {
        while (isBlank(*p)) ++p;
        if (!*p) return true;
        char* end = nullptr;
        long long v = std::strtoll(p, &end, 10);
        if (end == p) return true;
        // An oversized number ends the list and keeps what came before it. Clamping, as intOf
        // does, would turn the number into a different id.
        if (v > 0x7FFFFFFFll || v < -0x7FFFFFFFll - 1) return true;
        if (!tryPush(list, i32(v))) return false;
        p = end;
    }
}

// Finds the Property element whose name attribute matches, by walking the Properties children one
// after another. A null element is allowed and gives null, which readStaff uses for tracks without
// Staff elements. Many properties count by being there at all, so callers often test just the
// pointer.
const XmlNode* property(const XmlNode* element, const char* name) {
    const XmlNode* properties = element ? element->child("Properties") : nullptr;
    if (!properties) return nullptr;
    for (const XmlNode* p = properties->firstChild; p; p = p->nextSibling)
        if (same(p->name, "Property") && same(p->attr("name", nullptr), name)) return p;
    return nullptr;
}

// Null covers both a missing property and a property without that child. intOf and floatOf turn it
// into their fallback, so the calls can be nested without checks.
const char* propertyText(const XmlNode* element, const char* name, const char* child) {
    const XmlNode* p = property(element, name);
    return p ? p->childText(child, nullptr) : nullptr;
}

// Exact match in table order; a null name matches no row and gives the fallback.
f64 lookup(const NamedValue* table, u32 count, const char* name, f64 fallback) {
    for (u32 i = 0; i < count; ++i)
        if (same(table[i].name, name)) return table[i].value;
    return fallback;
}

// Objects of one flat list by id. Kept as (id, element) pairs sorted by id, so
// memory follows the number of elements rather than the largest id a file
// names; a later element with the same id replaces an earlier one.
struct Index {
    struct Entry {
        i64 id;
        u32 order;
        const XmlNode* node;
    };
    Array<Entry> entries;

    // Collects the elements called `name` directly under `container`, then sorts them and drops
    // duplicates so that at can search by halves. A missing container is an empty index and a
    // success. Elements without a usable id are passed over, and false means that memory ran out.
    bool build(const XmlNode* root, const char* container, const char* name, Allocator* alloc) {
        entries.init(alloc);
        const XmlNode* list = root->child(container);
        if (!list) return true;
        u64 candidates = 0;
        // Counting first allows a single reservation for the whole list. The count may be a little
        // high, because elements with a bad id are dropped later.
        for (const XmlNode* c = list->firstChild; c; c = c->nextSibling) candidates += same(c->name, name);
        if (!tryReserve(entries, candidates)) return false;
        u32 order = 0;
        for (const XmlNode* c = list->firstChild; c; c = c->nextSibling) {
            if (!same(c->name, name)) continue;
            const char* id = c->attr("id", nullptr);
            if (!id || !*id) continue;
            char* end = nullptr;
            long long v = std::strtoll(id, &end, 10);
            // Negative ids are never stored, which matches at returning null for them; in bar
            // lists a negative number means that a track has no bar.
            if (end == id || v < 0 || v > kMaxId) continue;
            if (!tryPush(entries, Entry{v, order++, c})) return false;
        }
        // Ids ascend, and among equal ids the later element comes first. The order field is needed
        // because std::sort does not keep equal entries in their original order.
        std::sort(entries.items, entries.items + entries.count, [](const Entry& a, const Entry& b) {
            return a.id != b.id ? a.id < b.id : a.order > b.order;
        });
        // The last of equal ids sorts first; keep it alone.
        u32 kept = 0;
        // Compacts in place, which works because the write position never passes the read
        // position. Entries (5, order 3), (5, order 0), (7, order 1) shrink to (5, order 3), (7,
        // order 1).
        for (u32 i = 0; i < entries.count; ++i)
            if (kept == 0 || entries[kept - 1].id != entries[i].id) entries[kept++] = entries[i];
        entries.count = kept;
        return true;
    }
    // Binary search for the first entry not below `id`. It returns null for negative and unknown
    // ids, and callers skip those.
    const XmlNode* at(i64 id) const {
        if (id < 0) return nullptr;
        u32 lo = 0, hi = entries.count;
        while (lo < hi) {
            u32 mid = (lo + hi) / 2;
            if (entries[mid].id < id) lo = mid + 1;
            else hi = mid;
        }
        return lo < entries.count && entries[lo].id == id ? entries[lo].node : nullptr;
    }
    void release() { entries.release(); }
};

// Elements found by a text key (a sound's "Path;Name;Role", a chord item's
// id): sorted once, so a file with many lookups and many candidates still
// costs n log n. Among equal keys the first in document order is found.
struct TextIndex {
    struct Entry {
        // Just the pointer is stored, so the text must outlive the index. Chord ids belong to the
        // parsed tree, and sound keys are copied into the arena for this reason.
        const char* key;
        u32 order;
        const XmlNode* node;
    };
    Array<Entry> entries;

    void init(Allocator* alloc) { entries.init(alloc); }
    bool add(const char* key, const XmlNode* node) { return tryPush(entries, Entry{key, entries.count, node}); }
    // Must run after the last add and before the first find, since find searches by halves. Equal
    // keys keep document order through the order field.
    void finish() {
        std::sort(entries.items, entries.items + entries.count, [](const Entry& a, const Entry& b) {
            int c = std::strcmp(a.key, b.key);
            return c != 0 ? c < 0 : a.order < b.order;
        });
    }
    // Stops at the first entry not below `key`, which among equal keys is the one with the lowest
    // order. A null key finds nothing.
    const XmlNode* find(const char* key) const {
        if (!key) return nullptr;
        u32 lo = 0, hi = entries.count;
        while (lo < hi) {
            u32 mid = (lo + hi) / 2;
            if (std::strcmp(entries[mid].key, key) < 0) lo = mid + 1;
            else hi = mid;
        }
        return lo < entries.count && std::strcmp(entries[lo].key, key) == 0 ? entries[lo].node : nullptr;
    }
    void release() { entries.release(); }
};

// One staff of one source track. A slot exists for dropped staves as well, because the bar lists
// of the file still count them; without it the following bars would land on the wrong staff.
struct StaffSlot {
    u32 track;  // score-model track; kNoTrack when the staff was dropped
    // 0 for a staff with a track of its own, 2 for a staff merged into an earlier one, whose
    // voices then start at voice 2.
    u32 voiceOffset;
    const XmlNode* chords;
    u32 chordIndex;  // into GpifReader::chordIndexes; kNoTrack before first use
};
constexpr u32 kNoTrack = 0xFFFFFFFFu;

// A track element of the file. Its staves are the staffCount consecutive slots beginning at
// firstSlot.
struct SourceTrack {
    u32 staffCount;
    u32 firstSlot;
};

// Reading state of a model track, kept at the same index as the track in song.tracks.
struct ModelTrack {
    // MIDI numbers of the kit, indexed by the InstrumentArticulation value of a note.
    Array<u8> articulations;
    // Grace beats per voice that wait for the next main beat. They stay here across bar lines, so
    // graces at the end of one bar can belong to the first beat of the next.
    const XmlNode* pending[4][kMaxPendingGraces];
    u32 pendingCount[4];
};

// A grace note of the current beat: its tie slot and its index in song.notes. An index is kept
// because song.notes grows while notes are added.
struct GraceEntry {
    u32 slot;
    u32 note;
};

// Effects of the beat being written, which each of its notes picks up. readVoice clears it after
// every main beat; beatEffects ORs into articulations and sets whammy just when there is one, so
// leftovers would pass to the next beat.
struct BeatState {
    u8 velocity;
    Modifier whammy;
    u8 tremolo;
    i8 hairpin;
    u8 rasgueado;
    u8 strum;
    u16 strumSpan;
    u8 technique;
    u32 articulations;
    // While the graces of a beat are written.
    u8 grace;
    // Position of the main beat the graces lead to, and below it the ticks the whole group takes;
    // both are 0 for ordinary notes.
    f64 principal;
    f64 graceSpan;
};

// Holds everything one reading needs. visitsLeft must be set before read, and destroy must be
// called afterwards whatever the result. The parsed tree has to stay alive in between, because the
// indexes, slots and pending graces point into it.
struct GpifReader {
    GpSong& song;
    Allocator* alloc;
    Arena* arena;
    // Sticks once set. Helpers without a return value report trouble here, loops test it to stop
    // early, and read turns it into false.
    bool failed = false;
    Array<TextIndex> chordIndexes;
    Index bars, voices, beats, notes, rhythms;
    Array<SourceTrack> sources;
    Array<StaffSlot> slots;
    Array<ModelTrack> models;
    // For each tie slot the index in song.notes of the latest main note there, or -1. The slot
    // layout is fixed by the three place methods and depends on the final number of tracks.
    Array<i32> ties;
    Array<i32> list;  // scratch for id lists
    GpTupletGroups* tuplets = nullptr;
    BeatState beat;
    // What is left of the budget that charge draws on. At its initial 0 the first charged element
    // would fail the reading.
    u64 visitsLeft = 0;
    GraceEntry graces[kMaxBeatGraces];
    u32 graceCount = 0;
    // Set when a grace note of the current beat leads on by hammer-on or slide. The main note's
    // legato then belongs to the grace, and link does not mark the note before it.
    bool pendingLegato = false;

    // All arrays get their allocator here, so destroy can run even if parsing failed and read was
    // never called.
    GpifReader(GpSong& s, Allocator* a, Arena* ar) : song(s), alloc(a), arena(ar) {
        chordIndexes.init(a);
        sources.init(a);
        slots.init(a);
        models.init(a);
        ties.init(a);
        list.init(a);
        bars.entries.init(a);
        voices.entries.init(a);
        beats.entries.init(a);
        notes.entries.init(a);
        rhythms.entries.init(a);
        std::memset(&beat, 0, sizeof beat);
    }
    void destroy() {
        bars.release();
        voices.release();
        beats.release();
        notes.release();
        rhythms.release();
        // The arrays inside models and chordIndexes are released before the arrays that hold them.
        for (u32 i = 0; i < models.count; ++i) models[i].articulations.release();
        for (u32 i = 0; i < chordIndexes.count; ++i) chordIndexes[i].release();
        chordIndexes.release();
        models.release();
        sources.release();
        slots.release();
        ties.release();
        list.release();
        if (tuplets) freeItems(alloc, tuplets, 1);
    }

    bool read(const XmlNode* root);
    // A track element into one track per distinct staff, in named steps.
    struct TrackKind {
        bool drums, fretted, bass;
    };
    void readTrack(const XmlNode* track);
    TrackKind trackIdentity(const XmlNode* t, GpTrack& base);
    void indexSounds(const XmlNode* sounds, TextIndex& keys);
    const XmlNode* soundAtStart(const XmlNode* t, const TextIndex& keys);
    void trackAmp(const XmlNode* t, const XmlNode* sound, bool bass, GpTrack& base);
    static void trackMix(const XmlNode* strip, GpTrack& base);
    void readKit(const XmlNode* instrumentSet, Array<u8>& kit);
    static u32 staffNodesOf(const XmlNode* t, const XmlNode** nodes);
    void readStaff(const XmlNode* t, const XmlNode* staff, u32 k, const GpTrack& base, const TrackKind& kind, u32 source,
                   const Array<u8>& kit, bool* dropRest);
    void trackControls(const XmlNode* track, const TextIndex& sounds, u32 source, bool hasStrip);
    bool readMasterBars(const XmlNode* root);
    void readTempos(const XmlNode* root);
    void readBars(const XmlNode* root);
    void readVoice(const XmlNode* voice, u32 track, u32 slot, u32 bar, f64* position);
    void writeGraces(u32 track, u32 slot, u32 bar, f64 position);
    void beatEffects(const XmlNode* b);
    void writeBeat(const XmlNode* b, u32 staff, u32 track, u32 slot, u32 bar, f64 position, f64 length);
    void note(const XmlNode* n, u32 track, u32 slot, u32 bar, f64 start, f64 length, u8 velocity, u32 bits);
    bool placeDrum(const XmlNode* n, u32 track, u32 slot, GpNote* g, u32* tieSlot);
    bool placeKey(const XmlNode* n, u32 track, u32 slot, GpNote* g, u32* tieSlot);
    bool placeFretted(const XmlNode* n, u32 track, u32 slot, GpNote* g, u32* tieSlot);
    static u32 noteArticulations(const XmlNode* n, u32 bits);
    bool noteEffects(const XmlNode* n, const GpTrack& t, GpNote* g);
    void link(const XmlNode* n, const GpNote& g, u32 track, u32 slot, u32 tieSlot);
    void push(const GpNote& n) {
        if (!tryPush(song.notes, n)) failed = true;
    }
    // Charges the walk for reaching something through an id; false (and the
    // reading fails) once the file has named more than its size allows.
    bool charge(u64 cost) {
        // The budget is compared before subtracting, since an unsigned visitsLeft would wrap
        // around to a huge number. The result also reflects earlier failures, so false means stop
        // for whatever reason.
        if (cost > visitsLeft) failed = true;
        else visitsLeft -= cost;
        return !failed;
    }
    // An id list: what parsing it costs is its length.
    bool chargeText(const char* text) { return charge(1 + (text ? std::strlen(text) : 0)); }
    // An element looked into: every lookup walks its children and properties.
    bool chargeElement(const XmlNode* e) {
        // One for the element, one per child, and one per entry of its property lists. An element
        // with 3 children, one of them Properties with 5 entries, costs 1 + 3 + 5 = 9.
        u64 cost = 1;
        for (const XmlNode* c = e->firstChild; c; c = c->nextSibling) {
            ++cost;
            if (same(c->name, "Properties") || same(c->name, "XProperties"))
                for (const XmlNode* p = c->firstChild; p; p = p->nextSibling) ++cost;
        }
        return charge(cost);
    }
};

u8 velocityOf(const char* dynamic) { return u8(lookup(kDynamics, 8, dynamic, 95)); }

// A bend or whammy curve from the element's properties named prefix + part.
void curveOf(const XmlNode* element, const char* prefix, Bend* out) {
    // An empty curve is count 0, which is also the result when no point differs from zero.
    std::memset(out, 0, sizeof *out);
    // Tells three cases apart: the property is missing, it is there without a usable number, or it
    // has one. `present` reports whether the property exists, not whether its number could be
    // read.
    auto number = [&](const char* part, bool* present, f64 fallbackMissing, f64 fallbackEmpty) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%s", prefix, part);
        const XmlNode* p = property(element, name);
        *present = p != nullptr;
        if (!p) return fallbackMissing;
        return floatOf(p->childText("Float", nullptr), fallbackEmpty);
    };
    bool present = false, middle = false;
    // Values are doubled and offsets multiplied by 10, so offsets of 0 to 100 become curve times
    // of 0 to 1000.
    f64 originValue = number("OriginValue", &present, 0, 0) * 2;
    f64 originOffset = number("OriginOffset", &present, 0, 0) * 10;
    f64 destinationValue = number("DestinationValue", &present, 0, 0) * 2;
    // Without a destination offset the curve ends at the very end: 100 becomes 1000.
    f64 destinationOffset = number("DestinationOffset", &present, 100, 100) * 10;
    f64 middleValue = number("MiddleValue", &middle, 0, 0) * 2;
    // These stay unscaled, because -1 marks a missing offset and is tested below.
    f64 middle1 = number("MiddleOffset1", &present, -1, -1);
    f64 middle2 = number("MiddleOffset2", &present, -1, -1);
    struct Raw {
        f64 offset, value;
    } raw[5];
    u32 n = 0;
    raw[n++] = {originOffset, originValue};
    // Up to two middle points share one value and form a plateau. Origin 0, middle value 50 at
    // offsets 40 and 60, and destination 0 give the points (0, 0), (400, 100), (600, 100), (1000,
    // 0). A middle value without any offset is put at the halfway point, 500.
    if (middle) {
        if (middle1 >= 0) raw[n++] = {middle1 * 10, middleValue};
        if (middle2 >= 0) raw[n++] = {middle2 * 10, middleValue};
        if (middle1 < 0 && middle2 < 0) raw[n++] = {500, middleValue};
    }
    raw[n++] = {destinationOffset, destinationValue};
    bool any = false;
    for (u32 i = 0; i < n; ++i) {
        f64 t = std::round(raw[i].offset), v = std::round(raw[i].value);
        // Clamped before the casts, so the time fits the u16 and the value the i16.
        NoteCurvePoint p{u16(t < 0 ? 0 : t > 1000 ? 1000 : t), i16(v < -2400 ? -2400 : v > 2400 ? 2400 : v)};
        if (out->count > 0) {
            NoteCurvePoint& prev = out->points[out->count - 1];
            // Times must not run backwards. A point that is not later than the one before is moved
            // to that point's time, where it makes a sudden step; if its value is the same as
            // well, it adds nothing and is skipped. A point at 300 after one at 500 is therefore
            // stored at 500.
            if (p.time <= prev.time) {
                if (p.value == prev.value) continue;
                p.time = prev.time;
            }
        }
        out->points[out->count++] = p;
        if (p.value) any = true;
    }
    // A flat zero curve is dropped, so noteEffects does not create an extra record for it.
    if (!any) out->count = 0;
}

// The steps depend on one another: tracks come first because the tie table is sized by their
// number, then the id indexes, then the master bars, which tempos and bars refer to by index. On
// false the song may be partly filled.
bool GpifReader::read(const XmlNode* root) {
    if (!same(root->name, "GPIF")) return false;
    if (const XmlNode* score = root->child("Score")) {
        struct {
            const char* name;
            char* out;
        } texts[] = {{"Title", song.title}, {"Artist", song.artist}, {"SubTitle", song.subtitle}, {"Music", song.composer}};
        // A missing text becomes an empty string, and a long one is cut to the 64 bytes of its
        // field.
        for (auto& t : texts) {
            const char* v = score->childText(t.name, "");
            copyCut(t.out, 64, v);
        }
    }
    tuplets = allocItems<GpTupletGroups>(alloc, 1);
    if (!tuplets) return false;
    std::memset(static_cast<void*>(tuplets), 0, sizeof *tuplets);

    // Which tracks, in which order.
    Index tracks;
    if (!tracks.build(root, "Tracks", "Track", alloc)) {
        tracks.release();
        return false;
    }
    const XmlNode* master = root->child("MasterTrack");
    // The master track lists the track ids in score order. Bar lists name one bar per staff in the
    // same order, so readTrack has to be called in it.
    if (!intList(master ? master->childText("Tracks", "") : "", list)) failed = true;
    Array<i32> order;
    order.init(alloc);
    if (list.count) {
        if (!tryReserve(order, list.count)) failed = true;
        else order.append(list.items, list.count);
    } else {
        // Without a usable list the tracks are taken by ascending id, the order in which the index
        // is sorted.
        for (u32 i = 0; i < tracks.entries.count && !failed; ++i)
            if (!tryPush(order, i32(tracks.entries[i].id))) failed = true;
    }
    for (u32 i = 0; i < order.count && !failed && song.tracks.count < kMaxModelTracks; ++i) {
        const XmlNode* t = tracks.at(order[i]);
        if (t) readTrack(t);
    }
    order.release();
    tracks.release();
    if (failed || song.tracks.count == 0) return false;
    if (!tryZeroed(ties, song.tracks.count * kTieSlotsPerTrack)) return false;
    // Bytes of 0xFF make every i32 equal to -1, the mark for a slot without a note. Zero would
    // mean the first note of the song.
    std::memset(ties.items, 0xFF, u64(ties.count) * sizeof(i32));

    if (!bars.build(root, "Bars", "Bar", alloc) || !voices.build(root, "Voices", "Voice", alloc) ||
        !beats.build(root, "Beats", "Beat", alloc) || !notes.build(root, "Notes", "Note", alloc) ||
        !rhythms.build(root, "Rhythms", "Rhythm", alloc))
        return false;
    // Every note of the file is usually placed once: room for them all at
    // once, instead of growing the records by doubling as they come.
    if (!tryReserve(song.notes, u64(song.notes.count) + notes.entries.count)) return false;
    // Has to come before the next two steps: readTempos checks bar numbers against song.bars and
    // uses the meters, and readBars writes bar lengths into it.
    if (!readMasterBars(root) || failed) return false;
    readTempos(root);
    if (failed) return false;
    readBars(root);
    return !failed;
}

// The track as a whole: its name, program, whether it is a drum track, and
// whether its instrument is fretted and a bass.
GpifReader::TrackKind GpifReader::trackIdentity(const XmlNode* t, GpTrack& base) {
    copyCut(base.name, 48, t->childText("Name", ""));
    const XmlNode* generalMidi = t->child("GeneralMidi");
    const XmlNode* sounds = t->child("Sounds");
    const XmlNode* firstSound = sounds ? sounds->child("Sound") : nullptr;
    // The program is looked for in GeneralMidi first, then in the first sound. Anything missing or
    // outside 0 to 127 ends up as 25.
    i32 program = generalMidi ? intOf(generalMidi->childText("Program", nullptr), -1) : -1;
    if (program < 0 && firstSound && firstSound->child("MIDI"))
        program = intOf(firstSound->child("MIDI")->childText("Program", nullptr), -1);
    if (program < 0 || program > 127) program = 25;
    base.program = u8(program);
    const XmlNode* midi = t->child("MidiConnection") ? t->child("MidiConnection") : generalMidi;
    const XmlNode* instrumentSet = t->child("InstrumentSet");
    // Any one of three signs is enough. Channels count from 0 here, so 9 is the percussion channel
    // that MIDI users know as 10.
    bool drums = (midi && intOf(midi->childText("PrimaryChannel", nullptr), -1) == 9) ||
                 (generalMidi && same(generalMidi->attr("table", nullptr), "Percussion")) ||
                 (instrumentSet && same(instrumentSet->childText("Type", nullptr), "drumKit"));
    base.drums = drums ? 1 : 0;
    const char* instrument = instrumentSet ? instrumentSet->childText("Type", "") : "";
    if (!*instrument && t->child("Instrument")) instrument = t->child("Instrument")->attr("ref", "");
    if (!instrument) instrument = "";
    // Without an instrument name the track counts as fretted; with a name, one of the words below
    // must occur in it.
    bool fretted = true;
    if (*instrument) {
        // Tested first, because "synthBass" also contains "Bass" and would otherwise count as
        // fretted.
        const char* notFretted[] = {"synthBass", "bassSynthesizer", "snt-bass"};
        const char* frettedWords[] = {"Guitar", "Bass", "gtr", "bass", "banjo", "bnj", "ukulele", "ukl", "mandolin", "mdl"};
        fretted = false;
        bool synth = false;
        for (const char* w : notFretted)
            if (std::strstr(instrument, w)) synth = true;
        if (!synth)
            for (const char* w : frettedWords)
                if (std::strstr(instrument, w)) fretted = true;
    }
    // Programs 32 to 39 are the basses of General MIDI. Searching for "ass" finds both "Bass" and
    // "bass". This is separate from `fretted`, so a synth bass is a bass that is not fretted.
    bool bass = (program >= 32 && program <= 39) || std::strstr(instrument, "ass");
    return TrackKind{drums, fretted, bass};
}

// The sounds by "Path;Name;Role", the text automations name them by.
void GpifReader::indexSounds(const XmlNode* sounds, TextIndex& keys) {
    if (sounds)
        for (const XmlNode* s = sounds->firstChild; s && !failed; s = s->nextSibling) {
            char key[512];
            int n = std::snprintf(key, sizeof key, "%s;%s;%s", s->childText("Path", ""), s->childText("Name", ""),
                                  s->childText("Role", ""));
            // snprintf returns the length the full key would have had, so a longer key is cut to
            // the 511 characters that were really written.
            u64 length = n < 0 ? 0 : u64(n) < sizeof key ? u64(n) : sizeof key - 1;
            char* kept = static_cast<char*>(arena->alloc(length + 1, 1));
            std::memcpy(kept, key, length);
            kept[length] = 0;
            if (!keys.add(kept, s)) failed = true;
        }
    // Runs even for a track without sounds, so the index is ready for find in every case.
    keys.finish();
}

// The sound the track starts with: the first, or the one an automation at the
// very start of the song switches to.
const XmlNode* GpifReader::soundAtStart(const XmlNode* t, const TextIndex& keys) {
    const XmlNode* sounds = t->child("Sounds");
    const XmlNode* sound = sounds ? sounds->child("Sound") : nullptr;
    if (const XmlNode* automations = t->child("Automations"))
        for (const XmlNode* a = automations->firstChild; a; a = a->nextSibling) {
            if (!same(a->childText("Type", nullptr), "Sound")) continue;
            // A missing bar gives -1 and does not count as the start, while a missing position
            // counts as 0. If several automations qualify, the last one that names a known sound
            // wins.
            if (intOf(a->childText("Bar", nullptr), -1) != 0 || floatOf(a->childText("Position", nullptr), 0) != 0) continue;
            if (const XmlNode* s = keys.find(a->childText("Value", nullptr))) sound = s;
        }
    return sound;
}

// The amp preset from the first amp and drive of the sound's effect chain.
void GpifReader::trackAmp(const XmlNode* t, const XmlNode* sound, bool bass, GpTrack& base) {
    const XmlNode* chain = nullptr;
    if (sound && sound->child("RSE")) chain = sound->child("RSE")->child("EffectChain");
    // The track's own first effect chain is used when the starting sound has none.
    if (!chain && t->child("RSE") && t->child("RSE")->child("EffectChains"))
        chain = t->child("RSE")->child("EffectChains")->child("EffectChain");
    const char* amp = nullptr;
    u32 drive = 0;
    // Depth-first over the chain, without recursion: XML nesting comes from the file.
    Array<const XmlNode*> stack;
    stack.init(alloc);
    if (chain && !tryPush(stack, chain)) failed = true;
    while (stack.count && !failed) {
        const XmlNode* e = stack.items[--stack.count];
        if (same(e->name, "Effect")) {
            const char* id = e->attr("id", nullptr);
            // Amp and drive are picked independently: the first id beginning with 'A', and the
            // first effect for which guitarProDrive gives something other than 0.
            if (id && !amp && id[0] == 'A') amp = id;
            if (id && !drive) drive = guitarProDrive(id);
        }
        // Children pushed last-first so they are visited in document order.
        u32 mark = stack.count;
        for (const XmlNode* c = e->firstChild; c; c = c->nextSibling)
            if (!tryPush(stack, c)) failed = true;
        // The stack is popped from its end, so the children a, b, c just pushed are turned into c,
        // b, a and a is visited first. Earlier entries below `mark` stay untouched.
        std::reverse(stack.items + mark, stack.items + stack.count);
    }
    stack.release();
    // A drive without an amp chooses a preset on bass tracks and nowhere else; otherwise the value
    // set by readTrack remains.
    if (amp || (drive && bass)) base.ampPreset = i8(ampPresetForGuitarPro(amp ? amp : "", drive, bass));
}

// Volume and pan from the channel strip's parameters and its automations at
// the very start.
void GpifReader::trackMix(const XmlNode* strip, GpTrack& base) {
    // Both take a value of 0 to 1. Volume 0.78 gives 99.84 and so 100, and 1.0 gives 128, clamped
    // to 127. Pan 0.5 gives the centre 0, while 0 and 1 give -64 and 63.
    auto volumeOf = [](f64 v) { f64 r = std::round(v * 128); return u8(r < 0 ? 0 : r > 127 ? 127 : r); };
    auto panOf = [](f64 v) { f64 r = std::round(v * 128 - 64); return i8(r < -64 ? -64 : r > 63 ? 63 : r); };
    f64 p[16];
    u32 n = 0;
    const char* text = strip->childText("Parameters", "");
    while (n < 16) {
        while (isBlank(*text)) ++text;
        char* end = nullptr;
        f64 v = std::strtod(text, &end);
        // The first thing that is not a finite number ends the list, including the end of the
        // text.
        if (end == text || !std::isfinite(v)) break;
        p[n++] = v;
        text = end;
    }
    // Pan is entry 11 and volume entry 12, so at least 13 numbers are needed; with fewer, the
    // values readTrack set before the call stay.
    if (n >= 13) {
        base.volume = volumeOf(p[12]);
        base.pan = panOf(p[11]);
    }
    if (const XmlNode* list = strip->child("Automations"))
        for (const XmlNode* a = list->firstChild; a; a = a->nextSibling) {
            if (intOf(a->childText("Bar", nullptr), -1) != 0 || floatOf(a->childText("Position", nullptr), 0) != 0)
                continue;
            f64 value = floatOf(a->childText("Value", nullptr), -1);
            // Negative stands for missing or unreadable here, and such an entry is ignored. Valid
            // automations override the parameters above, and later ones override earlier ones.
            if (value < 0) continue;
            const char* type = a->childText("Type", "");
            if (same(type, "DSPParam_12")) base.volume = volumeOf(value);
            if (same(type, "DSPParam_11")) base.pan = panOf(value);
        }
}

// A drum kit's articulations, each as the MIDI number it plays.
void GpifReader::readKit(const XmlNode* instrumentSet, Array<u8>& kit) {
    const XmlNode* elements = instrumentSet ? instrumentSet->child("Elements") : nullptr;
    if (!elements) return;
    for (const XmlNode* e = elements->firstChild; e && !failed; e = e->nextSibling) {
        const XmlNode* arts = e->child("Articulations");
        if (!arts) continue;
        // Notes refer to an articulation by its position across all elements. Each one therefore
        // adds exactly one number, 0 when it has no usable one; leaving it out would shift all
        // that follow.
        for (const XmlNode* a = arts->firstChild; a && !failed; a = a->nextSibling) {
            if (!intList(a->childText("InputMidiNumbers", ""), list)) failed = true;
            i32 number = list.count ? list[0] : intOf(a->childText("OutputMidiNumber", nullptr), 0);
            if (!tryPush(kit, u8(number < 0 || number > 127 ? 0 : number))) failed = true;
        }
    }
}

// The track's staves (at most four); without any, one, or two for a grand
// staff instrument, each read from the track itself.
u32 GpifReader::staffNodesOf(const XmlNode* t, const XmlNode** nodes) {
    u32 count = 0;
    // Nodes past the returned count, and all of them for a track without Staff elements, stay null
    // as the caller set them. property accepts null, so readStaff then finds everything on the
    // track itself.
    if (const XmlNode* staves = t->child("Staves"))
        for (const XmlNode* s = staves->firstChild; s && count < 4; s = s->nextSibling)
            if (same(s->name, "Staff")) nodes[count++] = s;
    if (count) return count;
    const char* ref = t->child("Instrument") ? t->child("Instrument")->attr("ref", "") : "";
    u64 len = ref ? std::strlen(ref) : 0;
    bool grand = (len >= 3 && std::strcmp(ref + len - 3, "-gs") == 0) ||
                 (len >= 10 && std::strcmp(ref + len - 10, "GrandStaff") == 0);
    return grand ? 2 : 1;
}

// One staff: its tuning, capo and frets; it joins an earlier staff of the
// track that plays the same strings, or becomes a track of its own (the
// (k+1)th named "Name (k+1)") while the song has room.
void GpifReader::readStaff(const XmlNode* t, const XmlNode* staff, u32 k, const GpTrack& base, const TrackKind& kind,
                           u32 source, const Array<u8>& kit, bool* dropRest) {
    // A property of the staff takes precedence over the same one on the track.
    auto prop = [&](const char* name) {
        const XmlNode* p = property(staff, name);
        return p ? p : property(t, name);
    };
    GpTrack candidate = base;
    const XmlNode* tuning = prop("Tuning");
    if (!intList(tuning ? tuning->childText("Pitches", "") : "", list)) failed = true;
    u32 pitches = list.count;
    candidate.stringCount = u8(pitches > 16 ? 16 : pitches);
    for (u32 i = 0; i < candidate.stringCount; ++i) {
        // The order is reversed, so string 0 is the last pitch in the file: "40 45 50 55 59 64"
        // gives tuning[0] = 64 and tuning[5] = 40. The place methods mirror the string number of a
        // note in the same way.
        i32 p = list[candidate.stringCount - 1 - i];
        candidate.tuning[i] = u8(p < 0 ? 0 : p > 127 ? 127 : p);
    }
    const XmlNode* capo = prop("CapoFret");
    i32 c = capo ? intOf(capo->childText("Fret", nullptr), 0) : 0;
    candidate.capo = u8(c < 0 || c > 24 ? 0 : c);
    const XmlNode* fretCount = prop("FretCount");
    i32 f = fretCount ? intOf(fretCount->childText("Number", nullptr), 24) : 24;
    candidate.maxFret = u8(f < 1 || f > 36 ? 24 : f);
    // A staff is a keyboard staff when it is neither a drum staff nor a fretted one with at least
    // one tuned string. This choice decides in note how pitches are found.
    candidate.keys = (!kind.drums && !(kind.fretted && pitches >= 1)) ? 1 : 0;

    StaffSlot slot{kNoTrack, 0, nullptr, kNoTrack};
    const XmlNode* collection = property(staff, "DiagramCollection");
    if (!collection) collection = property(t, "DiagramCollection");
    if (!collection) collection = property(staff, "DiagramWorkbench");
    slot.chords = collection;
    // The search starts at this source's first slot, so staves of different track elements are
    // never merged. Keyboard staves match any other keyboard staff; the rest need the same
    // strings, tuning and capo.
    for (u32 i = sources[source].firstSlot; i < slots.count; ++i) {
        u32 m = slots[i].track;
        if (m == kNoTrack) continue;
        const GpTrack& other = song.tracks[m];
        bool match = candidate.keys ? other.keys != 0
                                    : (!other.keys && other.stringCount == candidate.stringCount &&
                                       std::memcmp(other.tuning, candidate.tuning, candidate.stringCount) == 0 &&
                                       other.capo == candidate.capo);
        if (match) {
            slot.track = m;
            // The merged staff takes voices 2 and 3 and leaves 0 and 1 to the first one. The bits
            // 0x0C below mark just these two voices as left hand.
            slot.voiceOffset = 2;
            if (candidate.keys) song.tracks[m].leftHand |= 0x0C;
            break;
        }
    }
    // At the track limit the staff gets no track, but its slot is still added below. Later staves
    // of the same track can still join an earlier one.
    if (slot.track == kNoTrack && !*dropRest) {
        if (song.tracks.count >= kMaxModelTracks) {
            *dropRest = true;
        } else {
            if (k > 0) {
                // Never inside a character: the suffix lands on a boundary.
                u64 at = utf8Cut(candidate.name, std::strlen(candidate.name), 40);
                // Cutting the name at 40 bytes leaves room for the suffix: 40 + 4 characters of "
                // (4)" + the NUL fit in 48.
                std::snprintf(candidate.name + at, 48 - at, " (%u)", k + 1);
            }
            ModelTrack model;
            std::memset(&model, 0, sizeof model);
            model.articulations.init(alloc);
            if (!tryReserve(model.articulations, kit.count)) failed = true;
            else model.articulations.append(kit.items, kit.count);
            // models and song.tracks each grow by one entry here, and this keeps their indexes
            // equal.
            if (!tryPush(models, model)) {
                model.articulations.release();
                failed = true;
            }
            slot.track = song.tracks.count;
            if (!tryPush(song.tracks, candidate)) failed = true;
        }
    }
    // Added even without a track, because readBars finds the slot by counting staves.
    if (!tryPush(slots, slot)) failed = true;
}

// Builds a `base` shared by all staves, then lets readStaff turn it into one or more tracks. The
// sound index is used twice, for the starting amp and for program changes, and is released at the
// end on both ways out.
void GpifReader::readTrack(const XmlNode* t) {
    GpTrack base;
    std::memset(&base, 0, sizeof base);
    TrackKind kind = trackIdentity(t, base);

    TextIndex soundKeys;
    soundKeys.init(alloc);
    indexSounds(t->child("Sounds"), soundKeys);
    // The preset that stays when trackAmp finds nothing or the track is a drum track, which skips
    // it.
    base.ampPreset = -3;
    if (!kind.drums) trackAmp(t, soundAtStart(t, soundKeys), kind.bass, base);
    if (const XmlNode* transpose = t->child("Transpose")) {
        i32 chromatic = intOf(transpose->childText("Chromatic", nullptr), 0);
        i32 octave = intOf(transpose->childText("Octave", nullptr), 0);
        // The sign is turned round, and the octave counts just for tracks that are not fretted.
        // Chromatic -2 with octave -1 gives 2 + 12 = 14, or 2 on a fretted track. The i64 keeps
        // extreme file values from overflowing, and results beyond 31 either way are read as 0.
        i64 w = -i64(chromatic) - (kind.fretted ? 0 : 12 * i64(octave));
        base.written = i8(kind.drums || w < -31 || w > 31 ? 0 : w);
    }
    const char* playback = t->childText("PlaybackState", "");
    base.muted = same(playback, "Mute") ? 1 : 0;
    base.solo = same(playback, "Solo") ? 1 : 0;
    // Defaults must be in place before trackMix, which changes them just where the strip gives a
    // value.
    base.volume = 100;
    base.pan = 0;
    const XmlNode* strip = t->child("RSE") ? t->child("RSE")->child("ChannelStrip") : nullptr;
    if (strip) trackMix(strip, base);
    Array<u8> kit;
    kit.init(alloc);
    readKit(t->child("InstrumentSet"), kit);

    const XmlNode* staffNodes[4] = {nullptr, nullptr, nullptr, nullptr};
    u32 staffCount = staffNodesOf(t, staffNodes);
    u32 source = sources.count;
    // Must precede the staves: readStaff reads firstSlot from this entry, and slots.count is still
    // the index of the first slot to come.
    if (!tryPush(sources, SourceTrack{staffCount, slots.count})) {
        failed = true;
        kit.release();
        soundKeys.release();
        return;
    }
    bool dropRest = false;
    for (u32 k = 0; k < staffCount && !failed; ++k) readStaff(t, staffNodes[k], k, base, kind, source, kit, &dropRest);
    kit.release();
    // Comes after the staves, because controls are written to the model tracks their slots point
    // to.
    if (!failed) trackControls(t, soundKeys, source, strip != nullptr);
    soundKeys.release();
}

void GpifReader::trackControls(const XmlNode* t, const TextIndex& sounds, u32 source, bool hasStrip) {
    // Writes a control once per model track. Two staves merged into one track share the same
    // index, so earlier staves are checked and a repeated track is skipped. Staves without a track
    // get none.
    auto write = [&](i32 bar, u8 kind, i32 value, f64 position) {
        const SourceTrack& s = sources[source];
        f64 fraction = position < 0 ? 0 : position > 1 ? 1 : position;
        for (u32 k = 0; k < s.staffCount; ++k) {
            u32 m = slots[s.firstSlot + k].track;
            if (m == kNoTrack) continue;
            bool seen = false;
            for (u32 j = 0; j < k; ++j)
                if (slots[s.firstSlot + j].track == m) seen = true;
            if (seen) continue;
            GpControl c;
            std::memset(&c, 0, sizeof c);
            c.bar = u32(bar);
            c.track = u8(m);
            c.kind = kind;
            c.value = value;
            c.fraction = fraction;
            if (!tryPush(song.controls, c)) failed = true;
        }
    };
    if (const XmlNode* automations = t->child("Automations"))
        for (const XmlNode* a = automations->firstChild; a; a = a->nextSibling) {
            if (!same(a->childText("Type", nullptr), "Sound")) continue;
            const char* value = a->childText("Value", nullptr);
            i32 program = -1;
            if (const XmlNode* s = sounds.find(value))
                program = s->child("MIDI") ? intOf(s->child("MIDI")->childText("Program", nullptr), -1) : -1;
            i32 bar = intOf(a->childText("Bar", nullptr), -1);
            // Kind 3 is a program change, and 4 and 5 below are volume and pan. A sound that is
            // unknown or has no valid program changes nothing.
            if (program >= 0 && program <= 127 && bar >= 0)
                write(bar, 3, program, floatOf(a->childText("Position", nullptr), 0));
        }
    if (!hasStrip) return;
    // hasStrip guarantees that RSE and ChannelStrip exist, so the chain is followed without
    // checks.
    const XmlNode* list = t->child("RSE")->child("ChannelStrip")->child("Automations");
    if (!list) return;
    for (const XmlNode* a = list->firstChild; a; a = a->nextSibling) {
        const char* type = a->childText("Type", "");
        bool volume = same(type, "DSPParam_12"), pan = same(type, "DSPParam_11");
        if (!volume && !pan) continue;
        i32 bar = intOf(a->childText("Bar", nullptr), -1);
        f64 value = floatOf(a->childText("Value", nullptr), -1);
        f64 position = floatOf(a->childText("Position", nullptr), 0);
        // Volume and pan at the very start were already put into the track by trackMix and are not
        // repeated as controls.
        if (bar < 0 || value < 0 || (bar == 0 && position == 0)) continue;
        f64 r = std::round(volume ? value * 128 : value * 128 - 64);
        i32 v = volume ? i32(r < 0 ? 0 : r > 127 ? 127 : r) : i32(r < -64 ? -64 : r > 63 ? 63 : r);
        write(bar, volume ? 4 : 5, v, position);
    }
}

// Fills song.bars with one entry per MasterBar in document order; readBars counts the same
// elements again and depends on getting the same indexes. Markers refer to bars by that index too.
bool GpifReader::readMasterBars(const XmlNode* root) {
    const XmlNode* masterBars = root->child("MasterBars");
    if (!masterBars) return false;
    for (const XmlNode* m = masterBars->firstChild; m; m = m->nextSibling) {
        if (!same(m->name, "MasterBar")) continue;
        if (song.bars.count >= kMaxMasterBars) return false;
        GpBar bar;
        std::memset(&bar, 0, sizeof bar);
        const char* time = m->childText("Time", "4/4");
        // "6/8" gives 6 from the front, since intOf stops at the slash, and 8 from behind it.
        // Without a slash the denominator stays 4. The range is checked before the casts, so a
        // negative number cannot pass as a large unsigned one.
        i32 numerator = intOf(time, 4), denominator = 4;
        if (const char* slash = std::strchr(time, '/')) denominator = intOf(slash + 1, 4);
        if (numerator < 0 || numerator > 255 || denominator < 0 || denominator > 255 ||
            !MeterMap::isValid(u32(numerator), u32(denominator)))
            return false;
        bar.numerator = u8(numerator);
        bar.denominator = u8(denominator);
        if (const XmlNode* key = m->child("Key")) {
            i32 count = intOf(key->childText("AccidentalCount", "0"), 0);
            if (count >= -7 && count <= 7) {
                bar.hasKey = 1;
                bar.key = i8(count);
                bar.minor = same(key->childText("Mode", "Major"), "Minor") ? 1 : 0;
            }
        }
        if (const XmlNode* repeat = m->child("Repeat")) {
            if (same(repeat->attr("start", nullptr), "true")) bar.repeatStart = 1;
            if (same(repeat->attr("end", nullptr), "true")) {
                i32 count = intOf(repeat->attr("count", "2"), 2);
                // A repeat end without a count plays twice. Counts below 2 are stored as 1 and
                // those above 64 as 64; a bar without a repeat end keeps 0.
                bar.repeatCount = u16(count < 2 ? 1 : count > 64 ? 64 : count);
            }
        }
        if (const XmlNode* endings = m->child("AlternateEndings")) {
            // Ending n sets bit n - 1, so "1 2" gives 3. The field has 16 bits, and numbers
            // outside 1 to 16 are ignored.
            if (!intList(endings->text, list)) return false;
            for (u32 i = 0; i < list.count; ++i)
                if (list[i] >= 1 && list[i] <= 16) bar.endings |= u16(1u << (list[i] - 1));
        }
        if (const XmlNode* section = m->child("Section")) {
            const char* text = section->childText("Text", "");
            while (isBlank(*text)) ++text;
            // The section letter serves as the name when the text is empty or blank.
            if (!*text) text = section->childText("Letter", "");
            while (isBlank(*text)) ++text;
            GpMarker marker;
            std::memset(&marker, 0, sizeof marker);
            copyCut(marker.name, 48, text);
            u64 n = std::strlen(marker.name);
            while (n > 0 && u8(marker.name[n - 1]) < u8('!')) marker.name[--n] = 0;
            if (n) {
                // The bar is not pushed yet, so the current count is the index it will get.
                marker.bar = song.bars.count;
                bar.hasMarker = 1;
                if (!tryPush(song.markers, marker)) return false;
            }
        }
        if (const XmlNode* directions = m->child("Directions"))
            for (const XmlNode* d = directions->firstChild; d; d = d->nextSibling) {
                const char* raw = d->text ? d->text : "";
                while (isBlank(*raw)) ++raw;
                char word[40];
                u32 n = 0;
                // Takes the first word, up to 39 characters, which leaves room for the NUL.
                while (n < 39 && raw[n] && !isBlank(raw[n])) {
                    word[n] = raw[n];
                    ++n;
                }
                word[n] = 0;
                if (same(d->name, "Target")) {
                    bar.targets |= u8(lookup(kTargets, 5, word, 0));
                } else if (same(d->name, "Jump")) {
                    // The jumps to a coda are bits in a field of their own, so one bar can hold
                    // both of them as well as a jump from kJumps.
                    if (same(word, "DaCoda")) bar.toCoda |= 1;
                    else if (same(word, "DaDoubleCoda")) bar.toCoda |= 2;
                    else
                        for (const NamedValue& j : kJumps)
                            if (startsWith(word, j.name)) {
                                bar.jump = u8(j.value);
                                // The rest of the word after the jump's name says where the
                                // repetition ends; an unknown or empty rest gives 0.
                                bar.jumpEnd = u8(lookup(kJumpEnds, 3, word + std::strlen(j.name), 0));
                                break;
                            }
                }
            }
        if (!tryPush(song.bars, bar)) return false;
    }
    if (song.bars.count == 0) return false;
    f64 start = 0;
    if (!tryReserve(song.barStarts, song.bars.count)) return false;
    // Starts are sums of the nominal lengths, with 3840 ticks to a whole note: 4/4 takes 3840, 6/8
    // takes 6 * 3840 / 8 = 2880. push needs no check, because the room was reserved above.
    for (u32 i = 0; i < song.bars.count; ++i) {
        song.barStarts.push(start);
        start += song.bars[i].numerator * 3840.0 / song.bars[i].denominator;
    }
    return true;
}

void GpifReader::readTempos(const XmlNode* root) {
    // These hold when the file has no tempo at the beginning of the first bar.
    song.tempo = 120;
    song.tempoRamp = 0;
    const XmlNode* master = root->child("MasterTrack");
    const XmlNode* automations = master ? master->child("Automations") : nullptr;
    if (!automations) return;
    bool first = true;
    for (const XmlNode* a = automations->firstChild; a; a = a->nextSibling) {
        if (!same(a->childText("Type", nullptr), "Tempo")) continue;
        const char* value = a->childText("Value", "");
        char* end = nullptr;
        f64 bpm = std::strtod(value, &end);
        // An unreadable number becomes tempo 0, which the range check below turns away.
        if (end == value || !std::isfinite(bpm)) bpm = 0, end = const_cast<char*>(value);
        i32 unit = 2;
        // The value is a number, a blank and a beat unit. "90 3" means 90 dotted quarters and
        // becomes 90 * 1.5 = 135 quarters a minute. A missing unit counts as 2, the quarter.
        if (*end == ' ') unit = intOf(end + 1, 2);
        bpm *= unit >= 1 && unit <= 5 ? kTempoUnits[unit] : 1;
        i32 bar = intOf(a->childText("Bar", nullptr), 0);
        f64 position = floatOf(a->childText("Position", nullptr), 0);
        bool ramp = same(a->childText("Linear", nullptr), "true");
        if (bar < 0 || u32(bar) >= song.bars.count || bpm < 1 || bpm > 2000) continue;
        // The first tempo at the start of the song becomes the song's own tempo. A second one at
        // the same place is kept as an ordinary tempo change.
        if (first && bar == 0 && position <= 0) {
            first = false;
            song.tempo = bpm;
            song.tempoRamp = ramp ? 1 : 0;
            continue;
        }
        GpTempo t;
        std::memset(&t, 0, sizeof t);
        t.bar = u32(bar);
        t.ramp = ramp ? 1 : 0;
        const GpBar& b = song.bars[u32(bar)];
        // The file gives a fraction of the bar: 0.5 in a 3/4 bar of 2880 ticks is 1440.
        t.position = position * (b.numerator * 3840.0 / b.denominator);
        t.bpm = bpm;
        if (!tryPush(song.tempos, t)) failed = true;
    }
}

void GpifReader::readBars(const XmlNode* root) {
    const XmlNode* list = root->child("MasterBars");
    // read calls this after readMasterBars succeeded, which implies that the MasterBars element
    // exists.
    Array<i32> barIds, voiceIds;
    barIds.init(alloc);
    voiceIds.init(alloc);
    u32 index = 0;
    for (const XmlNode* m = list->firstChild; m && !failed; m = m->nextSibling) {
        if (!same(m->name, "MasterBar")) continue;
        u32 barIndex = index++;
        if (!intList(m->childText("Bars", ""), barIds)) {
            failed = true;
            break;
        }
        u32 source = 0, staff = 0;
        for (u32 e = 0; e < barIds.count && source < sources.count && !failed; ++e) {
            // A negative id closes the current source track whatever staff it is on. With staff
            // counts 1, 2, 1 the list "10 11 -1 12" puts 10 on the first track, 11 on the first
            // staff of the second, and 12 on the third.
            if (barIds[e] < 0) {
                ++source;
                staff = 0;
                continue;
            }
            u32 slotIndex = sources[source].firstSlot + staff;
            // The position moves on before the bar is looked at, so an unknown id or a dropped
            // staff still uses up its place in the list.
            if (++staff >= sources[source].staffCount) {
                ++source;
                staff = 0;
            }
            const XmlNode* bar = bars.at(barIds[e]);
            const StaffSlot slot = slots[slotIndex];
            if (!bar || slot.track == kNoTrack) continue;
            // Bars are shared by id, so the cost is charged on each visit and not once per
            // element.
            if (!chargeElement(bar) || !chargeText(bar->childText("Voices", ""))) break;
            if (!intList(bar->childText("Voices", ""), voiceIds)) {
                failed = true;
                break;
            }
            // A voice number that names nothing is skipped but still counts, so the voices after
            // it keep their places.
            for (u32 v = 0; v < voiceIds.count && v < 4 && !failed; ++v) {
                const XmlNode* voice = voices.at(voiceIds[v]);
                if (!voice || !chargeElement(voice)) continue;
                // Held to voice 3 at most. On a merged staff voice 0 becomes 2, and voices 1, 2
                // and 3 all end up in 3.
                u32 voiceSlot = std::min<u32>(slot.voiceOffset + v, 3);
                f64 position = 0;
                readVoice(voice, slotIndex, voiceSlot, barIndex, &position);
                // One more call after the last beat reports the end position with no tuplet and no
                // length.
                if (!tuplets->beat(song, slot.track, voiceSlot, barIndex, position, 0, 0, 0, 0, 0)) failed = true;
                // The bar's length is that of its longest voice, in actual ticks, and may differ
                // from what the meter says. It stays 0 when no voice has a beat that takes time.
                if (position > song.bars[barIndex].length) song.bars[barIndex].length = position;
            }
        }
    }
    barIds.release();
    voiceIds.release();
}

void GpifReader::readVoice(const XmlNode* voice, u32 staff, u32 slot, u32 bar, f64* position) {
    // A list of its own is needed, because the ids are still being walked while other lists are
    // parsed.
    Array<i32> beatIds;
    beatIds.init(alloc);
    if (!chargeText(voice->childText("Beats", "")) || !intList(voice->childText("Beats", ""), beatIds)) failed = true;
    u32 track = slots[staff].track;
    for (u32 i = 0; i < beatIds.count && !failed; ++i) {
        const XmlNode* b = beats.at(beatIds[i]);
        if (!b) continue;
        if (!chargeElement(b)) break;
        // A beat without a usable rhythm lasts a quarter, 960 ticks.
        f64 plain = 960, dotted = 960, duration = 960;
        u32 count = 0, normal = 0;
        const XmlNode* rhythmRef = b->child("Rhythm");
        const XmlNode* rhythm = rhythmRef ? rhythms.at(intOf(rhythmRef->attr("ref", nullptr), -1)) : nullptr;
        if (rhythm && !chargeElement(rhythm)) break;
        if (rhythm) {
            // Three lengths are kept: `plain` is the bare note value, `dotted` adds the dots, and
            // `duration` also applies the tuplets. An eighth is 480, with one dot 720; a plain
            // eighth in a 3:2 triplet lasts 480 * 2 / 3 = 320.
            plain = lookup(kNoteValues, 11, rhythm->childText("NoteValue", "Quarter"), 1) * 960;
            dotted = plain;
            if (const XmlNode* dot = rhythm->child("AugmentationDot")) {
                i32 dots = intOf(dot->attr("count", "1"), 1);
                // One to three dots are known; any other count leaves the length as it is.
                dotted *= dots == 1 ? 1.5 : dots == 2 ? 1.75 : dots == 3 ? 1.875 : 1;
            }
            duration = dotted;
            const XmlNode* primary = rhythm->child("PrimaryTuplet");
            const XmlNode* secondary = rhythm->child("SecondaryTuplet");
            i32 num = 0, den = 0;
            if (primary) {
                num = intOf(primary->attr("num", "1"), 1);
                den = intOf(primary->attr("den", "1"), 1);
                if (num > 0 && den > 0) duration = duration * den / num;
            }
            if (secondary) {
                i32 n2 = intOf(secondary->attr("num", "1"), 1), d2 = intOf(secondary->attr("den", "1"), 1);
                // A secondary tuplet multiplies on top of the primary one.
                if (n2 > 0 && d2 > 0) duration = duration * d2 / n2;
            }
            // A count is passed on for single tuplets within 2 to 16. For nested or extreme ones
            // count stays 0, although their duration still follows the ratio.
            if (primary && !secondary && num >= 2 && num <= 16 && den >= 1 && den <= 16) {
                count = u32(num);
                normal = u32(den);
            }
        }
        ModelTrack& model = models[track];
        // A grace beat takes no time: it is set aside and `position` does not move. It is written
        // when the next main beat of the same voice comes, and one that no beat follows is never
        // written.
        if (b->child("GraceNotes")) {
            if (model.pendingCount[slot] < kMaxPendingGraces) model.pending[slot][model.pendingCount[slot]++] = b;
            continue;
        }
        // The graces go first, so that link can find them when the main notes are tied from them.
        writeGraces(track, slot, bar, *position);
        writeBeat(b, staff, track, slot, bar, *position, duration);
        if (!tuplets->beat(song, track, slot, bar, *position, dotted, plain, u8(count), u8(normal), duration))
            failed = true;
        // The graces and the legato mark belong to this beat alone; left in place, they would tie
        // the next beat to them.
        std::memset(&beat, 0, sizeof beat);
        graceCount = 0;
        pendingLegato = false;
        *position += duration;
    }
    beatIds.release();
}

void GpifReader::writeGraces(u32 track, u32 slot, u32 bar, f64 position) {
    ModelTrack& model = models[track];
    u32 n = model.pendingCount[slot];
    if (!n) return;
    // One grace lasts 120 ticks, two last 60 each, three or more 30 each.
    f64 length = n == 1 ? 120 : n == 2 ? 60 : 30;
    // The first grace decides for the whole group.
    bool onBeat = same(model.pending[slot][0]->childText("GraceNotes", nullptr), "OnBeat");
    std::memset(&beat, 0, sizeof beat);
    for (u32 i = 0; i < n && !failed; ++i) {
        const XmlNode* g = model.pending[slot][i];
        beat.grace = onBeat ? 2 : 1;
        beat.principal = position;
        beat.graceSpan = n * length;
        // Two graces before a beat at 960 start at 840 and 900; on the beat they start at 960 and
        // 1020. Before the first beat of a bar the position is negative, counted from that bar's
        // start.
        f64 start = onBeat ? position + i * length : position - (n - i) * length;
        u8 velocity = velocityOf(g->childText("Dynamic", nullptr));
        Array<i32> ids;
        ids.init(alloc);
        if (!chargeText(g->childText("Notes", "")) || !intList(g->childText("Notes", ""), ids)) failed = true;
        // Graces get no articulation bits from a beat, and as beatEffects has not run yet, none of
        // the main beat's effects either.
        for (u32 k = 0; k < ids.count && !failed; ++k)
            if (const XmlNode* nn = notes.at(ids[k]))
                if (chargeElement(nn)) note(nn, track, slot, bar, start, length, velocity, 0);
        ids.release();
    }
    // Without this the notes of the main beat would be marked as graces, since note copies these
    // three fields. The graces array is kept on purpose for link.
    beat.grace = 0;
    beat.principal = 0;
    beat.graceSpan = 0;
    model.pendingCount[slot] = 0;
}

void GpifReader::beatEffects(const XmlNode* b) {
    beat.velocity = velocityOf(b->childText("Dynamic", nullptr));
    // The curve's parts are separate properties named "WhammyBar" plus a suffix; they are read
    // just when the plain "WhammyBar" property is there.
    if (property(b, "WhammyBar")) {
        Bend curve;
        curveOf(b, "WhammyBar", &curve);
        beat.whammy = whammyModifier(curve);
    }
    const char* tremolo = b->childText("Tremolo", "");
    beat.tremolo = same(tremolo, "1/2") ? 8 : same(tremolo, "1/4") ? 16 : same(tremolo, "1/8") ? 32 : 0;
    const char* hairpin = b->childText("Hairpin", "");
    beat.hairpin = same(hairpin, "Crescendo") ? 1 : same(hairpin, "Decrescendo") ? -1 : 0;
    const XmlNode* rasgueado = property(b, "Rasgueado");
    // The pattern may stand in a property or directly under the beat; the property is preferred.
    const char* pattern = rasgueado ? rasgueado->childText("Rasgueado", nullptr) : b->childText("Rasgueado", nullptr);
    beat.rasgueado = pattern ? u8(rasgueadoByName(pattern)) : 0;
    auto xproperty = [&](const char* id, i32 fallback) {
        const XmlNode* list = b->child("XProperties");
        if (list)
            for (const XmlNode* x = list->firstChild; x; x = x->nextSibling)
                if (same(x->attr("id", nullptr), id)) {
                    i32 v = intOf(x->childText("Int", nullptr), fallback);
                    // Spans outside 1 to 3840 give the fallback, so the result always fits the u16
                    // it is stored in.
                    return v >= 1 && v <= 3840 ? v : fallback;
                }
        return fallback;
    };
    // A brush takes precedence over an arpeggio. The strum codes are 1 and 2 for a brush down and
    // up, 3 and 4 for an arpeggio down and up.
    if (const XmlNode* brush = property(b, "Brush")) {
        beat.strum = same(brush->childText("Direction", nullptr), "Up") ? 2 : 1;
        beat.strumSpan = u16(xproperty("687935489", 60));
    } else if (const XmlNode* arpeggio = b->child("Arpeggio")) {
        beat.strum = same(arpeggio->text, "Up") ? 4 : 3;
        beat.strumSpan = u16(xproperty("687931393", 120));
    }
    beat.technique = property(b, "Slapped") ? 1 : property(b, "Popped") ? 2 : 0;
    if (const XmlNode* pick = property(b, "PickStroke"))
        beat.articulations |= same(pick->childText("Direction", nullptr), "Up") ? kPickUp : kPickDown;
    if (b->child("Vibrato") || property(b, "VibratoWTremBar")) beat.articulations |= kVibrato;
}

void GpifReader::writeBeat(const XmlNode* b, u32 staff, u32 track, u32 slot, u32 bar, f64 position, f64 length) {
    // Must come before the notes, which read the beat's state while they are written.
    beatEffects(b);
    u32 first = song.notes.count;
    Array<i32> ids;
    ids.init(alloc);
    if (!chargeText(b->childText("Notes", "")) || !intList(b->childText("Notes", ""), ids)) failed = true;
    for (u32 k = 0; k < ids.count && !failed; ++k)
        if (const XmlNode* n = notes.at(ids[k]))
            if (chargeElement(n)) note(n, track, slot, bar, position, length, beat.velocity, beat.articulations);
    ids.release();
    if (failed) return;
    // Text and lyrics are attached to the first main note this beat added. A rest has none, and
    // neither has a beat whose notes all extend earlier ones by ties, so their text and lyrics are
    // not kept. Chords further down do not need a note.
    GpNote* head = nullptr;
    for (u32 i = first; i < song.notes.count && !head; ++i)
        if (!song.notes[i].grace) head = &song.notes[i];
    if (head) {
        const char* text = b->childText("FreeText", "");
        if (*text) {
            GpNoteExtra* extra = makeExtra(song, *head);
            if (!extra) {
                failed = true;
                return;
            }
            copyCut(extra->text, sizeof extra->text, text);
        }
        if (const XmlNode* lyrics = b->child("Lyrics")) {
            u32 line = 0;
            for (const XmlNode* l = lyrics->firstChild; l && line < 5; l = l->nextSibling) {
                if (!same(l->name, "Line")) continue;
                ++line;
                if (!l->text || !*l->text) continue;
                u32 cursor = 0;
                bool hyphen = false;
                char syllable[24] = {};
                // Just the first syllable of the line is taken; a line without one adds nothing.
                if (!nextSyllable(l->text, &cursor, syllable, 24, &hyphen)) continue;
                GpNoteExtra* extra = makeExtra(song, *head);
                if (!extra) {
                    failed = true;
                    return;
                }
                std::memcpy(line == 1 ? extra->lyric : extra->verses[line - 2], syllable, 24);
                if (line == 1) extra->lyricHyphen = hyphen ? 1 : 0;
                else extra->verseHyphens[line - 2] = hyphen ? 1 : 0;
            }
        }
    }
    // A chord is placed by bar and position, so it also appears over a rest.
    const char* chordId = b->childText("Chord", nullptr);
    const XmlNode* collection = slots[staff].chords;
    const XmlNode* items = collection ? collection->child("Items") : nullptr;
    if (chordId && items) {
        // The index is built the first time a beat of this staff names a chord and is then used
        // for the rest of the song.
        if (slots[staff].chordIndex == kNoTrack) {
            TextIndex index;
            index.init(alloc);
            for (const XmlNode* c = items->firstChild; c && !failed; c = c->nextSibling)
                if (same(c->name, "Item") && c->attr("id", nullptr) && !index.add(c->attr("id", nullptr), c)) failed = true;
            index.finish();
            // Once pushed, the index belongs to chordIndexes and destroy releases it; if the push
            // fails, it has to be released here.
            if (failed || !tryPush(chordIndexes, index)) {
                index.release();
                failed = true;
                return;
            }
            slots[staff].chordIndex = chordIndexes.count - 1;
        }
        const XmlNode* item = chordIndexes[slots[staff].chordIndex].find(chordId);
        if (item) {
            GpChord chord;
            std::memset(&chord, 0, sizeof chord);
            chord.bar = bar;
            chord.position = position;
            chord.track = u8(track);
            chord.voice = u8(slot);
            copyCut(chord.name, sizeof chord.name, item->attr("name", ""));
            const GpTrack& t = song.tracks[track];
            if (const XmlNode* diagram = item->child("Diagram")) {
                i32 strings = intOf(diagram->attr("stringCount", "0"), 0);
                i32 baseFret = intOf(diagram->attr("baseFret", "0"), 0);
                // The diagram is taken just when its string count equals the track's, as its frets
                // are stored by string; otherwise the chord keeps its name alone.
                if (strings >= 1 && strings <= 8 && strings == t.stringCount && baseFret >= 0 && baseFret <= 98) {
                    chord.hasDiagram = 1;
                    chord.baseFret = u8(baseFret + 1);
                    // 255 marks a string without a fret, since 0 is a real value.
                    std::memset(chord.frets, 255, sizeof chord.frets);
                    for (const XmlNode* f = diagram->firstChild; f; f = f->nextSibling) {
                        if (!same(f->name, "Fret")) continue;
                        i32 s = intOf(f->attr("string", "-1"), -1), fret = intOf(f->attr("fret", "-1"), -1);
                        // Strings are mirrored and frets made absolute: string 0 of 6 with base
                        // fret 4 and fret 1 is stored as fret 5 at index 5. The sum is formed as
                        // i64, so a huge file value cannot wrap past the limit of 99.
                        if (s >= 0 && s < strings && fret >= 0 && i64(fret) + baseFret <= 99)
                            chord.frets[strings - 1 - s] = u8(fret + baseFret);
                    }
                }
            }
            if ((chord.name[0] || chord.hasDiagram) && !tryPush(song.chords, chord)) failed = true;
        }
    }
}

// One note in four steps: place it by kind of track, gather its articulations, add curves and
// effects, then link it. Placing comes first because it gives the tie slot and the string that the
// later steps use.
void GpifReader::note(const XmlNode* n, u32 track, u32 slot, u32 bar, f64 start, f64 length, u8 velocity, u32 bits) {
    const GpTrack& t = song.tracks[track];
    GpNote g;
    std::memset(&g, 0, sizeof g);
    g.position = start;
    g.duration = length;
    g.bar = g.endBar = bar;
    g.endPosition = start + length;
    g.track = u8(track);
    g.voice = u8(slot);
    g.velocity = velocity;
    g.grace = beat.grace;
    g.principal = beat.principal;
    g.graceSpan = beat.graceSpan;
    // -1 means no trill, because fret 0 is a possible trill note.
    g.trillFret = -1;
    u32 tieSlot = kNoTrack;
    bool placed = t.drums ? placeDrum(n, track, slot, &g, &tieSlot)
                  : t.keys ? placeKey(n, track, slot, &g, &tieSlot)
                           : placeFretted(n, track, slot, &g, &tieSlot);
    if (!placed) {
        // A note without a usable place is counted and left out; the reading goes on.
        ++song.dropped;
        return;
    }
    g.articulations = noteArticulations(n, bits);
    if (!noteEffects(n, t, &g)) return;
    link(n, g, track, slot, tieSlot);
}

// A drum note: its kit piece, from the track's articulations, the element and
// variation, or its MIDI number. False when it names none.
bool GpifReader::placeDrum(const XmlNode* n, u32 track, u32 slot, GpNote* g, u32* tieSlot) {
    i32 midi = intOf(propertyText(n, "Midi", "Number"), -1);
    i32 number = -1;
    i32 articulation = intOf(n->childText("InstrumentArticulation", nullptr), -1);
    const Array<u8>& kit = models[track].articulations;
    // The kit position comes first, then element and variation, then the MIDI number. An
    // articulation outside the kit falls through to the other two.
    if (articulation >= 0 && u32(articulation) < kit.count) {
        number = kit[u32(articulation)];
    } else if (property(n, "Element")) {
        i32 element = intOf(propertyText(n, "Element", "Element"), 0);
        i32 variation = intOf(propertyText(n, "Variation", "Variation"), 0);
        if (variation < 0 || variation > 2) variation = 0;
        // Elements beyond the table play 38, and negative ones make the note drop out. Element 1
        // with variation 2 gives 37.
        number = element > 16 ? 38 : element < 0 ? -1 : kGp6Drums[element][variation];
    } else {
        number = midi;
    }
    if (number < 0) {
        return false;
    }
    if (drumSlotForGuitarPro(u32(number), &g->drumElement, &g->drumTechnique)) g->drumGiven = 1;
    // Drum notes keep their number in `fret` and use string 0.
    g->fret = u8(number > 127 ? 0 : number);
    g->string = 0;
    *tieSlot = song.tracks.count * 64 + track * 512 + (slot & 3) * 128 + (number > 127 ? 0 : u32(number));
    return true;
}

// A keyboard note: its pitch from the MIDI number, the string and fret, the
// concert pitch or the octave and tone. False when none gives one.
bool GpifReader::placeKey(const XmlNode* n, u32 track, u32 slot, GpNote* g, u32* tieSlot) {
    const GpTrack& t = song.tracks[track];
    i32 string = intOf(propertyText(n, "String", "String"), -1);
    i32 fret = intOf(propertyText(n, "Fret", "Fret"), 0);
    i32 midi = intOf(propertyText(n, "Midi", "Number"), -1);
    // Wide arithmetic: every number here comes from the file.
    i64 pitch = midi;
    // The sources are tried in turn, each just while the pitch is still negative. Here it is fret
    // plus capo plus open string, with the string number mirrored as in readStaff.
    if (pitch < 0 && string >= 0 && string < t.stringCount)
        pitch = i64(fret) + t.capo + t.tuning[t.stringCount - 1 - string];
    if (pitch < 0) {
        if (const XmlNode* concert = property(n, "ConcertPitch"))
            if (const XmlNode* p = concert->child("Pitch")) {
                const char* step = p->childText("Step", "");
                // Semitones above C for the letters A to G. F with "#" in octave 5 is 5 + 60 + 1 =
                // 66, and C in octave 5 is 60.
                const i32 letters[7] = {9, 11, 0, 2, 4, 5, 7};
                if (step[0] >= 'A' && step[0] <= 'G') {
                    pitch = letters[step[0] - 'A'] + 12 * i64(intOf(p->childText("Octave", nullptr), 5));
                    for (const char* a = p->childText("Accidental", ""); *a; ++a)
                        pitch += *a == '#' ? 1 : *a == 'x' ? 2 : *a == 'b' ? -1 : 0;
                }
            }
    }
    if (pitch < 0 && property(n, "Octave") && property(n, "Tone"))
        pitch = 12 * i64(intOf(propertyText(n, "Octave", "Number"), 0)) + intOf(propertyText(n, "Tone", "Step"), 0);
    if (pitch < 0 || pitch > 127) {
        return false;
    }
    // String 255 marks a keyboard note, whose `fret` holds the pitch. Code that indexes the tuning
    // must check the string first, as noteEffects does.
    g->string = 255;
    g->fret = u8(pitch);
    *tieSlot = song.tracks.count * 64 + track * 512 + (slot & 3) * 128 + u32(pitch);
    return true;
}

// A note on a string of a fretted track. False when the string is not one of
// the track's.
bool GpifReader::placeFretted(const XmlNode* n, u32 track, u32 slot, GpNote* g, u32* tieSlot) {
    const GpTrack& t = song.tracks[track];
    i32 string = intOf(propertyText(n, "String", "String"), -1);
    i32 fret = intOf(propertyText(n, "Fret", "Fret"), 0);
    if (string < 0 || string >= t.stringCount) {
        return false;
    }
    // The file's numbering runs the other way from the tuning: string 0 of 6 becomes string 5.
    g->string = u8(t.stringCount - 1 - string);
    g->fret = u8(fret < 0 ? 0 : fret > 99 ? 99 : fret);
    *tieSlot = track * 64 + (slot & 3) * 16 + g->string;
    return true;
}

// The articulation bits of a note, added to the beat's `bits`.
u32 GpifReader::noteArticulations(const XmlNode* n, u32 bits) {
    u32 a = bits;
    if (property(n, "Muted")) a |= kDeadNote;
    if (property(n, "PalmMuted")) a |= kPalmMute;
    if (property(n, "Tapped")) a |= kTap;
    if (n->child("LetRing")) a |= kLetRing;
    if (n->child("Vibrato")) a |= kVibrato;
    const char* anti = n->childText("AntiAccent", "");
    if (anti[0] == 'n' || anti[0] == 'N') a |= kGhost;
    i32 accent = intOf(n->childText("Accent", nullptr), 0);
    // Each bit is independent, so 9 gives both staccato and accent.
    if (accent & 1) a |= kStaccato;
    if (accent & 16) a |= kTenuto;
    if (accent & 4) a |= kMarcato;
    if (accent & 8) a |= kAccent;
    if (const char* type = propertyText(n, "HarmonicType", "HType")) {
        if (same(type, "Natural")) a |= kHarmonic;
        else if (same(type, "Pinch")) a |= kPinchHarmonic;
        else if (same(type, "Semi")) a |= kSemiHarmonic;
        else if (same(type, "Artificial") || same(type, "Tap")) {
            f64 h = floatOf(propertyText(n, "HarmonicFret", "HFret"), 12);
            // The harmonic fret is rounded, and one outside 1 to 24 becomes 12. As 12 is the usual
            // case it is not stored; any other goes into the bits from 26 up, where 24 needs five
            // of them.
            u32 offset = h < 1 || h > 24 ? 12 : u32(std::lround(h));
            a |= type[0] == 'A' ? kArtificialHarmonic : kTappedHarmonic;
            if (offset != 12) a |= offset << 26;
        }
    }
    if (const XmlNode* slide = property(n, "Slide")) {
        i32 flags = intOf(slide->childText("Flags", nullptr), 0);
        // Flags go in pairs of which the first wins: 3 gives just kSlideToNext. The three pairs
        // are independent, so 20 gives both a slide out and a slide in.
        if (flags & 2) a |= kSlideToNext;
        else if (flags & 1) a |= kShiftSlide;
        if (flags & 4) a |= kSlideOut;
        else if (flags & 8) a |= kSlideOutUp;
        if (flags & 16) a |= kSlideIn;
        else if (flags & 32) a |= kSlideInAbove;
    }
    // The two lowest bits hold the hammer-on or pull-off state and are replaced together. The
    // hammer-on is provisional: link settles the direction once the next note on the string is
    // known.
    if (property(n, "HopoOrigin")) a = (a & ~3u) | kHammerOn;
    return a;
}

// The note's curves and the beat's effects it takes. False when memory ran out.
bool GpifReader::noteEffects(const XmlNode* n, const GpTrack& t, GpNote* note) {
    GpNote& g = *note;
    Bend bend;
    std::memset(&bend, 0, sizeof bend);
    if (property(n, "Bended")) curveOf(n, "Bend", &bend);
    // An extra record is made just for notes that have a curve. The whammy curve belongs to the
    // beat, so each of its notes gets a copy; for graces the beat state was cleared and there is
    // none.
    if (bend.count || beat.whammy.pointCount) {
        GpNoteExtra* extra = makeExtra(song, g);
        if (!extra) {
            failed = true;
            return false;
        }
        extra->bend = bend;
        extra->whammy = beat.whammy;
    }
    if (!g.grace) {
        g.tremolo = beat.tremolo;
        g.rasgueado = beat.rasgueado;
        g.hairpin = beat.hairpin;
        if (!t.drums) {
            g.technique = beat.technique;
            g.strum = beat.strum;
            g.strumSpan = beat.strumSpan;
        }
        i32 trill = intOf(n->childText("Trill", nullptr), -1);
        if (!t.drums && trill >= 0 && trill <= 127) {
            // The file gives the trill note as a pitch. Keyboard tracks store it unchanged, while
            // fretted tracks subtract the open string: 67 on a string tuned to 64 is fret 3. A
            // result below the open string gets rate 0.
            i32 other = t.keys ? trill : trill - (g.string < 16 ? t.tuning[g.string] : 0);
            g.trillFret = i16(other);
            g.trillRate = other >= 0 ? 16 : 0;
        }
    }

    return true;
}

// Keeps a placed note, or joins it to the note it is tied from, and settles
// the hammer-ons and pull-offs between it and the note before on its string.
void GpifReader::link(const XmlNode* n, const GpNote& g, u32 track, u32 slot, u32 tieSlot) {
    // `tieSlot` stands for one string, or one drum or key number, in one voice of a track, so
    // notes are joined or compared just within it. Notes must arrive in playing order for `ties`
    // to hold the one before.
    const u32 bar = g.bar, a = g.articulations;
    const XmlNode* tie = n->child("Tie");
    bool destination = tie && same(tie->attr("destination", "false"), "true");
    bool origin = property(n, "HopoOrigin") != nullptr;
    if (g.grace) {
        if (origin || (a & (kSlideToNext | kShiftSlide))) pendingLegato = true;
        // A grace tied from an earlier main note would strike it again, so it is left out.
        if (destination && ties[tieSlot] >= 0) return;
        // The index is taken before the push that fills it. Graces are not entered in `ties`, so
        // the next main note still sees the main note before them.
        if (graceCount < kMaxBeatGraces) graces[graceCount++] = GraceEntry{tieSlot, song.notes.count};
        push(g);
        song.tracks[track].voices |= u8(1u << (slot & 3));
        return;
    }
    if (destination) {
        bool found = false;
        // A tie from a grace of this same beat becomes a hammer-on from the grace; the main note
        // is then still written on its own below.
        for (u32 i = 0; i < graceCount; ++i)
            if (graces[i].slot == tieSlot) {
                song.notes[graces[i].note].articulations |= kHammerOn;
                ++song.joined;
                found = true;
                break;
            }
        // An ordinary tie adds no note but moves the end of the earlier one. `ties` stays as it
        // is, so a chain over several bars keeps extending the same first note. A tied note with
        // nothing before it falls through and is written as a new one.
        if (!found && ties[tieSlot] >= 0) {
            GpNote& tied = song.notes[u32(ties[tieSlot])];
            tied.endBar = bar;
            tied.endPosition = g.endPosition;
            // A hammer-on that starts from the tied part has to move to the kept note, or the next
            // note would not find it.
            tied.articulations |= a & (kCarriedByTie | (origin ? u32(kHammerOn) : 0u));
            return;
        }
    }
    i32 previous = ties[tieSlot];
    if (previous >= 0) {
        GpNote& before = song.notes[u32(previous)];
        // A file may mark just the arriving note. The note before then gets the hammer-on, unless
        // it already slides on or a grace in between does the leading.
        if (property(n, "HopoDestination") && !pendingLegato && !(before.articulations & (kSlideToNext | kShiftSlide)))
            before.articulations = (before.articulations & ~3u) | kHammerOn;
        // The direction follows the frets: from 5 to 7 is a hammer-on, from 7 to 5 a pull-off, and
        // equal frets count as a hammer-on. On keyboard tracks the frets are pitches, so the same
        // comparison holds.
        if (before.articulations & 3) {
            before.articulations &= ~3u;
            before.articulations |= g.fret >= before.fret ? kHammerOn : kPullOff;
        }
    }
    // Stored before the push, while the count is still the index of the new note.
    ties[tieSlot] = i32(song.notes.count);
    push(g);
    song.tracks[track].voices |= u8(1u << (slot & 3));
}

}  // namespace

// Without limits from the caller, the tree's limits are worked out from the size of the text.
bool readGpif(const char* xml, u64 size, GpSong& song, Allocator* allocator) {
    return readGpif(xml, size, song, allocator, importTreeLimits(size, size));
}

namespace {

// Reads the GPIF text at `xml`, parsed in place when `writable` (the same
// bytes) is given, else copied into the tree.
bool readGpifText(const char* xml, char* writable, u64 size, GpSong& song, Allocator* allocator, XmlLimits tree) {
    allocator = orDefault(allocator);
    // The format is UTF-8; stray bytes of another encoding are read as
    // Windows-1252, into a repaired copy that is then parsed in place.
    Array<char> repaired;
    repaired.init(allocator);
    // The repaired length is measured first, so the copy is reserved once. From here on the copy
    // replaces the caller's text, which is then left unchanged even by an in-place call.
    if (xml && !isUtf8(xml, size)) {
        u64 length = repairedUtf8Length(xml, size, LegacyText::windows1252);
        if (!tryReserve(repaired, length)) return false;
        repaired.count = u32(repairUtf8(xml, size, LegacyText::windows1252, repaired.items));
        // The copy is private and may be rewritten, so both kinds of call parse it in place. The
        // tree's strings then live in `repaired`, which must stay until the reader is done.
        xml = writable = repaired.items;
        size = repaired.count;
    }
    Arena arena;
    arena.init(allocator, 1048576);
    const XmlNode* root = writable ? xmlParseInPlace(writable, size, &arena, &tree)
                                   : xmlParse(xml ? xml : "", xml ? size : 0, &arena, &tree);
    // Made even when parsing failed, so that the cleanup below is the same in both cases.
    GpifReader reader(song, allocator, &arena);
    // tree.nodes is filled in by the parse, so the budget can be set just after it.
    reader.visitsLeft = kVisitFloor + kVisitsPerNode * tree.nodes;
    bool ok = root && reader.read(root);
    if (ok) {
        const XmlNode* master = root->child("MasterTrack");
        // An anacrusis changes the song as a whole and is handled after all bars and notes are in.
        if (master && master->child("Anacrusis")) pickupBar(song);
        // The tuplet groups still open are written before the hairpins are worked out, and both
        // can fail for lack of memory.
        ok = reader.tuplets->flush(song) && rampHairpins(song, allocator);
    }
    // Released in the reverse order of dependence: the reader points into the tree, and the tree's
    // strings may point into the repaired text.
    reader.destroy();
    arena.destroy();
    repaired.release();
    return ok;
}

}  // namespace

// Leaves the text as it was; the tree gets copies of its strings.
bool readGpif(const char* xml, u64 size, GpSong& song, Allocator* allocator, XmlLimits tree) {
    return readGpifText(xml, nullptr, size, song, allocator, tree);
}

// Passing the same bytes as writable saves the copies, but the buffer no longer reads as XML
// afterwards, whatever the result, unless the text had to be repaired first. Null is read as an
// empty text and gives false.
bool readGpifInPlace(char* xml, u64 size, GpSong& song, Allocator* allocator, XmlLimits tree) {
    return readGpifText(xml, xml, xml ? size : 0, song, allocator, tree);
}

}  // namespace vx
