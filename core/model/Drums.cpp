// Contents: the element table (kDrumElements), the note lanes (gNoteLanes),
// kits (kKits), note mappings (kNoteAliases, kGuitarProDrums), lane choice,
// stems and the lane mix.
#include "core/model/Drums.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/base/Assert.h"

namespace vx {
namespace {

// --- section: elements ---------------------------------------------------------------

// Fields: key, short, label, group, technique count, choke group, frequency;
// then the techniques: name, letter, MIDI note, code, kind, flam.
const DrumElement kDrumElements[kDrumElementCount] = {
    {"crash", "CR", "Crash", 1, 2, 0, 0.0f,  // 0
     {{"Hit", 'x', 49, 3, 10, 0}, {"Choke", '#', 49, 5, 11, 0}}},
    {"ride", "RD", "Ride", 1, 4, 0, 0.0f,  // 1
     {{"Bow", 'x', 51, 2, 8, 0}, {"Bell", 'b', 53, 4, 9, 0}, {"Edge", 'c', 51, 3, 10, 0}, {"Choke", '#', 51, 5, 11, 0}}},
    {"hihat", "HH", "Hi-Hat", 0, 3, 1, 0.0f,  // 2
     {{"Closed", 'x', 42, 2, 5, 0}, {"Open", 'o', 46, 1, 6, 0}, {"Half", 'h', 46, 6, 6, 0}}},
    {"snare", "SD", "Snare", 0, 4, 0, 190.0f,  // 3
     {{"Hit", 'o', 38, 0, 1, 0}, {"Cross-stick", 'x', 37, 2, 2, 0}, {"Rimshot", 'r', 40, 6, 3, 0}, {"Flam", 'f', 38, 0, 1, 1}}},
    {"tom-high", "T1", "High Tom", 0, 1, 0, 165.0f,  // 4
     {{"Hit", 'o', 48, 0, 4, 0}}},
    {"tom-mid", "T2", "Mid Tom", 0, 1, 0, 128.0f,  // 5
     {{"Hit", 'o', 45, 0, 4, 0}}},
    {"floor-tom", "FT", "Floor Tom", 0, 1, 0, 92.0f,  // 6
     {{"Hit", 'o', 43, 0, 4, 0}}},
    {"kick", "BD", "Kick", 0, 1, 0, 52.0f,  // 7
     {{"Hit", 'o', 36, 0, 0, 0}}},
    {"hihat-foot", "HF", "Hi-Hat Foot", 0, 1, 1, 0.0f,  // 8
     {{"Pedal", 'x', 44, 2, 7, 0}}},
    {"china", "CH", "China", 1, 2, 0, 0.0f,  // 9
     {{"Hit", 'x', 52, 3, 10, 0}, {"Choke", '#', 52, 5, 11, 0}}},
    {"splash", "SP", "Splash", 1, 2, 0, 0.0f,  // 10
     {{"Hit", 'x', 55, 3, 10, 0}, {"Choke", '#', 55, 5, 11, 0}}},
    {"crash-2", "C2", "Crash 2", 1, 2, 0, 0.0f,  // 11
     {{"Hit", 'x', 57, 3, 10, 0}, {"Choke", '#', 57, 5, 11, 0}}},
    {"ride-2", "R2", "Ride 2", 1, 4, 0, 0.0f,  // 12
     {{"Bow", 'x', 59, 2, 8, 0}, {"Bell", 'b', 59, 4, 9, 0}, {"Edge", 'c', 59, 3, 10, 0}, {"Choke", '#', 59, 5, 11, 0}}},
    {"tom-very-high", "T0", "Very High Tom", 0, 1, 0, 196.0f,  // 13
     {{"Hit", 'o', 50, 0, 4, 0}}},
    {"floor-tom-low", "F2", "Low Floor Tom", 0, 1, 0, 78.0f,  // 14
     {{"Hit", 'o', 41, 0, 4, 0}}},
    {"tom-low-mid", "TM", "Low-Mid Tom", 0, 1, 0, 146.0f,  // 15
     {{"Hit", 'o', 47, 0, 4, 0}}},
    {"reverse-cymbal", "RV", "Reverse Cymbal", 1, 1, 0, 0.0f,  // 16
     {{"Hit", 'x', 57, 3, 10, 0}}},
    {"clap", "CP", "Hand Clap", 5, 1, 0, 0.0f,  // 17
     {{"Clap", 'o', 39, 0, 24, 0}}},
    {"cowbell-low", "CBL", "Cowbell Low", 3, 2, 0, 480.0f,  // 18
     {{"Hit", 'o', 56, 7, 15, 0}, {"Tip", 'x', 56, 2, 15, 0}}},
    {"cowbell", "CB", "Cowbell", 3, 2, 0, 560.0f,  // 19
     {{"Hit", 'o', 56, 7, 15, 0}, {"Tip", 'x', 56, 2, 15, 0}}},
    {"cowbell-high", "CBH", "Cowbell High", 3, 2, 0, 680.0f,  // 20
     {{"Hit", 'o', 56, 7, 15, 0}, {"Tip", 'x', 56, 2, 15, 0}}},
    {"woodblock-low", "WBL", "Woodblock Low", 3, 1, 0, 820.0f,  // 21
     {{"Hit", 'o', 77, 7, 16, 0}}},
    {"woodblock-high", "WBH", "Woodblock High", 3, 1, 0, 1150.0f,  // 22
     {{"Hit", 'o', 76, 7, 16, 0}}},
    {"bongo-high", "BGH", "Bongo High", 2, 3, 0, 460.0f,  // 23
     {{"Hit", 'o', 60, 0, 12, 0}, {"Mute", 'm', 60, 2, 13, 0}, {"Slap", 's', 60, 6, 14, 0}}},
    {"bongo-low", "BGL", "Bongo Low", 2, 3, 0, 330.0f,  // 24
     {{"Hit", 'o', 61, 0, 12, 0}, {"Mute", 'm', 61, 2, 13, 0}, {"Slap", 's', 61, 6, 14, 0}}},
    {"timbale-high", "TBH", "Timbale High", 2, 1, 0, 420.0f,  // 25
     {{"Hit", 'o', 65, 0, 12, 0}}},
    {"timbale-low", "TBL", "Timbale Low", 2, 1, 0, 300.0f,  // 26
     {{"Hit", 'o', 66, 0, 12, 0}}},
    {"agogo-high", "AGH", "Agogo High", 3, 1, 0, 900.0f,  // 27
     {{"Hit", 'o', 67, 7, 15, 0}}},
    {"agogo-low", "AGL", "Agogo Low", 3, 1, 0, 670.0f,  // 28
     {{"Hit", 'o', 68, 7, 15, 0}}},
    {"conga-high", "CGH", "Conga High", 2, 3, 0, 250.0f,  // 29
     {{"Hit", 'o', 63, 0, 12, 0}, {"Slap", 's', 63, 6, 14, 0}, {"Mute", 'm', 62, 2, 13, 0}}},
    {"conga-low", "CGL", "Conga Low", 2, 3, 0, 185.0f,  // 30
     {{"Hit", 'o', 64, 0, 12, 0}, {"Slap", 's', 64, 6, 14, 0}, {"Mute", 'm', 64, 2, 13, 0}}},
    {"whistle-high", "WHH", "Whistle High", 5, 1, 0, 2300.0f,  // 31
     {{"Short", 'o', 71, 7, 21, 0}}},
    {"whistle-low", "WHL", "Whistle Low", 5, 1, 0, 1900.0f,  // 32
     {{"Long", 'o', 72, 7, 21, 0}}},
    {"guiro", "GU", "Guiro", 4, 2, 0, 0.0f,  // 33
     {{"Hit", 'o', 73, 7, 22, 0}, {"Scrape", 'r', 74, 6, 22, 0}}},
    {"surdo", "SU", "Surdo", 2, 2, 0, 68.0f,  // 34
     {{"Hit", 'o', 87, 0, 12, 0}, {"Mute", 'm', 86, 2, 13, 0}}},
    {"tambourine", "TA", "Tambourine", 4, 4, 0, 0.0f,  // 35
     {{"Hit", 'o', 54, 7, 18, 0}, {"Return", 'r', 54, 7, 18, 0}, {"Roll", 'z', 54, 1, 18, 0}, {"Hand", 'h', 54, 2, 18, 0}}},
    {"cuica", "CU", "Cuica", 5, 2, 0, 520.0f,  // 36
     {{"Open", 'o', 79, 0, 23, 0}, {"Mute", 'm', 78, 2, 23, 0}}},
    {"vibraslap", "VS", "Vibraslap", 5, 1, 0, 0.0f,  // 37
     {{"Hit", 'o', 58, 7, 25, 0}}},
    {"triangle", "TR", "Triangle", 3, 2, 0, 4200.0f,  // 38
     {{"Hit", 'o', 81, 7, 19, 0}, {"Mute", 'm', 80, 2, 20, 0}}},
    {"grancassa", "GC", "Grancassa", 2, 1, 0, 48.0f,  // 39
     {{"Hit", 'o', 35, 0, 0, 0}}},
    {"piatti", "PI", "Piatti", 1, 2, 0, 0.0f,  // 40
     {{"Hit", 'x', 49, 3, 10, 0}, {"Hand", 'h', 49, 5, 11, 0}}},
    {"cabasa", "CA", "Cabasa", 4, 2, 0, 0.0f,  // 41
     {{"Hit", 'o', 69, 7, 17, 0}, {"Return", 'r', 69, 7, 17, 0}}},
    {"castanets", "CS", "Castanets", 3, 1, 0, 2600.0f,  // 42
     {{"Hit", 'o', 85, 7, 16, 0}}},
    {"claves", "CL", "Claves", 3, 1, 0, 2100.0f,  // 43
     {{"Hit", 'o', 75, 7, 16, 0}}},
    {"maraca-left", "MRL", "Left Maraca", 4, 2, 0, 0.0f,  // 44
     {{"Hit", 'o', 70, 7, 17, 0}, {"Return", 'r', 70, 7, 17, 0}}},
    {"maraca-right", "MRR", "Right Maraca", 4, 2, 0, 0.0f,  // 45
     {{"Hit", 'o', 70, 7, 17, 0}, {"Return", 'r', 70, 7, 17, 0}}},
    {"shaker", "SH", "Shaker", 4, 2, 0, 0.0f,  // 46
     {{"Hit", 'o', 82, 7, 17, 0}, {"Return", 'r', 82, 7, 17, 0}}},
    {"bell-tree", "BT", "Bell Tree", 3, 2, 0, 0.0f,  // 47
     {{"Hit", 'o', 84, 7, 26, 0}, {"Return", 'r', 84, 7, 26, 0}}},
    {"jingle-bell", "JB", "Jingle Bell", 3, 1, 0, 0.0f,  // 48
     {{"Hit", 'o', 83, 7, 18, 0}}},
    {"golpe", "GO", "Golpe", 5, 2, 0, 220.0f,  // 49
     {{"Thumb", 'o', 62, 0, 16, 0}, {"Finger", 'x', 62, 2, 16, 0}}},
    {"cajon", "CJ", "Cajón", 2, 3, 0, 90.0f,  // 50
     {{"Bass", 'o', 36, 0, 12, 0}, {"Slap", 's', 38, 6, 14, 0}, {"Tap", 'x', 37, 2, 13, 0}}},
    {"darbuka", "DBK", "Darbuka", 2, 3, 0, 160.0f,  // 51
     {{"Doum", 'o', 64, 0, 12, 0}, {"Tek", 'x', 62, 2, 13, 0}, {"Pa", 's', 63, 6, 14, 0}}},
};

// --- section: note lanes --------------------------------------------------------------

constexpr u32 kNoteLaneCount = 128;
// The longest text is a three-digit raised note such as number 126, whose label takes 16 bytes
// plus the terminator, so 24 leaves room. snprintf would cut a longer text rather than overrun the
// row, so a wordier label format needs this size checked again.
constexpr u32 kNoteTextBytes = 24;

// Note lanes are generated rather than spelled out: 128 near-identical rows whose
// texts are built from the note number. Their text pointers point into gNoteText.
DrumElement gNoteLanes[kNoteLaneCount];
// Static storage keeps the texts in place for the whole run, so the key, shortName and label
// pointers in gNoteLanes stay valid after the builder returns. Building again rewrites the same
// bytes at the same addresses.
char gNoteText[kNoteLaneCount][3][kNoteTextBytes];  // key, short, label
// Set (release) only after every lane is complete, so a reader that sees it set
// (acquire) sees whole lanes.
std::atomic<bool> gNoteLanesBuilt{false};

// Indexed by note number modulo 12, so the order must start at C, the name of note 0. The raised
// notes add a three-byte UTF-8 character to the letter, which makes their labels longer in bytes
// than on screen.
const char* const kNoteNames[12] = {
    "C", "C\xE2\x99\xAF", "D", "D\xE2\x99\xAF", "E", "F",
    "F\xE2\x99\xAF", "G", "G\xE2\x99\xAF", "A", "A\xE2\x99\xAF", "B",
};

// Fills the texts first and then points each lane at them. It has no guard of its own;
// prepareDrumElements decides whether it runs.
void buildNoteLanes() {
    for (u32 n = 0; n < kNoteLaneCount; ++n) {
        char* key = gNoteText[n][0];
        char* shortName = gNoteText[n][1];
        char* label = gNoteText[n][2];
        std::snprintf(key, kNoteTextBytes, "note-%u", n);
        std::snprintf(shortName, kNoteTextBytes, "%u", n);
        // The octave is worked out as a signed number because the lowest one is negative: note 0
        // gives 0 / 12 - 1 = -1, hence "C-1", where unsigned arithmetic would wrap. Note 60 gives
        // index 0 and octave 4, so its label reads "Note 60 (C4)".
        std::snprintf(label, kNoteTextBytes, "Note %u (%s%d)", n, kNoteNames[n % 12], int(n / 12) - 1);

        // The built-in sounds cannot voice the extremes of the keyboard, so the
        // pitch of a lane stays within the range they render well.
        double hz = 440.0 * std::pow(2.0, (double(n) - 69.0) / 12.0);
        // Note 69 is the 440 Hz reference and twelve notes double the pitch. Note 50 comes to
        // about 146.8 Hz, so notes 0 to 50 all share 150 Hz; note 51, at about 155.6 Hz, is the
        // first to keep its own pitch.
        if (hz < 150.0) hz = 150.0;
        // Note 107, at about 3951 Hz, is the last below the ceiling. Notes 108 to 127 all end up
        // at 4000 Hz.
        if (hz > 4000.0) hz = 4000.0;

        DrumElement& lane = gNoteLanes[n];
        // Clears the technique slots after the first as well. A zeroed slot is not recognisable as
        // empty by its kind, since the kick's hit also has kind 0, so code that walks the
        // techniques must stop at techniqueCount.
        std::memset(&lane, 0, sizeof lane);
        lane.key = key;
        lane.shortName = shortName;
        lane.label = label;
        lane.group = kDrumGroupNoteLanes;
        lane.techniqueCount = 1;
        lane.chokeGroup = 0;
        lane.frequency = f32(hz);
        // The single technique carries the lane's own number as its MIDI note, so lane and note
        // correspond one to one. Kind 16 is the one the woodblocks, castanets and claves use.
        lane.techniques[0] = DrumTechnique{"Hit", 'o', u8(n), 0, 16, 0};
    }
}

// --- section: note mappings -----------------------------------------------------------

struct NoteSlot {
    // The incoming note number, compared for equality; the rows need no sorting.
    u8 note;
    // Position in kDrumElements. Reordering that table silently redirects every row of both
    // mapping tables, as well as the kits and the stem switch.
    u8 element;
    // Position in that element's technique list, so reordering the techniques of one element also
    // changes what these rows mean.
    u8 technique;
};

// General MIDI notes whose first matching technique is not the one drummers mean.
const NoteSlot kNoteAliases[] = {
    {35, 7, 0},   // acoustic bass drum: the kick
    {31, 3, 1},   // sticks: the snare's cross-stick
    {86, 34, 1},  // mute surdo
    {87, 34, 0},  // open surdo
};

// This numbering differs from the General MIDI lookup, so the two must not be swapped. Note 40 is
// the snare's plain hit here but its rimshot in drumSlotForNote, and note 59 is the second ride's
// edge here but its bow there. Several notes may share one slot, as 38, 40 and 121 do, while each
// note appears in one row only, so row order does not affect the result.
const NoteSlot kGuitarProDrums[] = {
    {38, 3, 0}, {37, 3, 1}, {91, 3, 2}, {40, 3, 0}, {31, 3, 1}, {121, 3, 0}, {42, 2, 0}, {92, 2, 2},
    {46, 2, 1}, {44, 8, 0}, {35, 7, 0}, {36, 7, 0}, {50, 13, 0}, {48, 4, 0}, {47, 15, 0}, {45, 5, 0},
    {43, 6, 0}, {41, 14, 0}, {93, 1, 2}, {51, 1, 0}, {53, 1, 1}, {94, 1, 3}, {59, 12, 2}, {126, 12, 0},
    {127, 12, 1}, {29, 12, 3}, {55, 10, 0}, {95, 10, 1}, {52, 9, 0}, {96, 9, 1}, {49, 0, 0}, {97, 0, 1},
    {57, 11, 0}, {98, 11, 1}, {30, 16, 0}, {99, 18, 0}, {100, 18, 1}, {56, 19, 0}, {101, 19, 1}, {102, 20, 0},
    {103, 20, 1}, {77, 21, 0}, {76, 22, 0}, {60, 23, 0}, {104, 23, 1}, {105, 23, 2}, {61, 24, 0}, {106, 24, 1},
    {107, 24, 2}, {66, 26, 0}, {65, 25, 0}, {68, 28, 0}, {67, 27, 0}, {64, 30, 0}, {108, 30, 1}, {109, 30, 2},
    {63, 29, 0}, {110, 29, 1}, {62, 29, 2}, {72, 32, 0}, {71, 31, 0}, {73, 33, 0}, {74, 33, 1}, {86, 34, 0},
    {87, 34, 1}, {54, 35, 0}, {111, 35, 1}, {112, 35, 2}, {113, 35, 3}, {79, 36, 0}, {78, 36, 1}, {58, 37, 0},
    {81, 38, 0}, {80, 38, 1}, {114, 39, 0}, {115, 40, 0}, {116, 40, 1}, {69, 41, 0}, {117, 41, 1}, {85, 42, 0},
    {75, 43, 0}, {70, 44, 0}, {118, 44, 1}, {119, 45, 0}, {120, 45, 1}, {82, 46, 0}, {122, 46, 1}, {84, 47, 0},
    {123, 47, 1}, {83, 48, 0}, {124, 49, 0}, {125, 49, 1}, {39, 17, 0},
};
// The array takes its size from the rows, so a row lost or added by accident stops the build. The
// check does not look at the indices inside the rows; a deliberate change has to update the number
// too.
static_assert(sizeof kGuitarProDrums / sizeof kGuitarProDrums[0] == 93);

// Membership is read from the kit table itself, so changing the standard kit's lanes also changes
// how drumLanesFor orders and pads its result.
bool isStandardKitElement(u32 element) {
    const DrumKit& kit = kKits[kKitStandard];
    for (u32 i = 0; i < kit.laneCount; ++i)
        if (kit.elements[i] == element) return true;
    return false;
}

// Valid numbers form two ranges with a gap between the end of the table and the first note lane.
// The limits must agree with those in drumElementDef, which returns null for the numbers refused
// here.
bool elementExists(u32 element) {
    return element < kDrumElementCount || (element >= kDrumNoteLaneFirst && element <= 255);
}

}  // namespace

// --- section: elements ---------------------------------------------------------------

void prepareDrumElements() {
    // Once the lanes are built a call costs one atomic load, which is why drumElementDef can make
    // it on each note-lane lookup. Calling this function early moves the formatting and pitch
    // arithmetic out of the first such lookup.
    if (gNoteLanesBuilt.load(std::memory_order_acquire)) return;
    buildNoteLanes();
    gNoteLanesBuilt.store(true, std::memory_order_release);
}

// Table elements are answered without building the note lanes. The gap between the two ranges and
// numbers above 255 give null, so callers must test the result. The pointer refers to static
// storage and is not the caller's to free.
const DrumElement* drumElementDef(u32 n) {
    if (n < kDrumElementCount) return &kDrumElements[n];
    if (n < kDrumNoteLaneFirst || n > 255) return nullptr;
    prepareDrumElements();
    // The note number is the distance from the first lane: kDrumNoteLaneFirst + 60 yields
    // gNoteLanes[60].
    return &gNoteLanes[n - kDrumNoteLaneFirst];
}

// Returns the element number, or -1 for a null or unknown key. Note-lane keys are parsed instead
// of compared with gNoteText, so this works before the lanes have been built; the "note-" prefix
// must therefore match the one buildNoteLanes writes.
i32 drumElementByKey(const char* key) {
    if (!key) return -1;
    for (u32 n = 0; n < kDrumElementCount; ++n)
        if (std::strcmp(kDrumElements[n].key, key) == 0) return i32(n);
    // Note lanes: only plain decimal digits, so that a text with a sign, blanks,
    // a trailing letter or a number too large for any parser never aliases a
    // real note.
    if (std::strncmp(key, "note-", 5) != 0) return -1;
    const char* digits = key + 5;
    // Without this test a bare "note-" would skip the loop with n still 0 and be taken for note 0.
    if (!*digits) return -1;
    u32 n = 0;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        n = n * 10 + u32(*p - '0');
        // Checking after each digit keeps n at 127 or less before the next multiplication, so even
        // a very long run of digits cannot overflow. "note-128" passes through 1 and 12 and is
        // refused at 128. Leading zeros are accepted, so "note-007" gives the same lane as
        // "note-7".
        if (n >= kNoteLaneCount) return -1;
    }
    return i32(kDrumNoteLaneFirst + n);
}

// Finds the technique by its kind, not by its name or letter. An unknown element and an element
// without such a technique give the same answer, so the result cannot be used to test whether an
// element exists.
u8 chokeTechnique(u32 element) {
    const DrumElement* def = drumElementDef(element);
    if (!def) return kNoChokeTechnique;
    for (u32 t = 0; t < def->techniqueCount; ++t)
        if (def->techniques[t].kind == kDrumKindChoke) return u8(t);
    return kNoChokeTechnique;
}

// --- section: note mappings -----------------------------------------------------------

void drumSlotForNote(u8 midiNote, u8* element, u8* technique) {
    // Both outputs are required, and every path sets both. The search goes from the aliases to the
    // element table and then to the note's own lane, so each note gets a slot: note 32 is in
    // neither table and lands in note lane 32.
    VX_ASSERT(element);
    VX_ASSERT(technique);
    // Notes carry 7 bits; a higher value would otherwise wrap into elements 0 to
    // 127, most of which do not exist.
    u8 note = u8(midiNote & 0x7F);
    // The aliases must come before the table search. Otherwise note 35 would find the grancassa,
    // and note 31, which no technique carries, would fall through to a note lane.
    for (const NoteSlot& alias : kNoteAliases) {
        if (alias.note != note) continue;
        *element = alias.element;
        *technique = alias.technique;
        return;
    }
    // The first match wins, so the order of elements and techniques settles shared notes. Note 36
    // goes to the kick and not the cajon, 57 to the second crash and not the reverse cymbal, and
    // 46 to the open hi-hat and not the half-open one.
    for (u32 e = 0; e < kDrumElementCount; ++e) {
        const DrumElement& def = kDrumElements[e];
        for (u32 t = 0; t < def.techniqueCount; ++t) {
            const DrumTechnique& tech = def.techniques[t];
            // A flam shares its note with the plain hit, as on the snare's note 38. Skipping it
            // means a single note is never read as a flam, whatever the order of the techniques.
            if (tech.midiNote != note || tech.flam) continue;
            *element = u8(e);
            *technique = u8(t);
            return;
        }
    }
    *element = u8(kDrumNoteLaneFirst + note);
    *technique = 0;
}

// Unlike drumSlotForNote, this neither masks the note nor falls back to a lane. For a note without
// a row, such as 32 or 90, it returns false and leaves both outputs untouched, so the caller must
// check the result before using them.
bool drumSlotForGuitarPro(u32 note, u8* element, u8* technique) {
    for (const NoteSlot& slot : kGuitarProDrums) {
        if (slot.note != note) continue;
        *element = slot.element;
        *technique = slot.technique;
        return true;
    }
    return false;
}

// Turns 256 "used" flags, indexed by element number, into an ordered lane list. Standard kit lanes
// come first in kit order, then the others by rising number. At most capacity entries are written
// and their count is returned; lanes that did not fit are reported through overflow.
u32 drumLanesFor(const u8* used, u8* lanes, u32 capacity, u32* overflow) {
    VX_ASSERT(used);
    u32 dropped = 0;
    u32 count = 0;
    bool tookAny = false;
    // tookAny is kept apart from count because with a capacity of 0 count stays 0 even when lanes
    // were wanted. Testing count further down would then add a drop for the fallback lane on top
    // of the real ones.
    auto take = [&](u32 element) {
        tookAny = true;
        if (count < capacity) {
            lanes[count++] = u8(element);
        } else {
            ++dropped;
        }
    };

    const DrumKit& kit = kKits[kKitStandard];
    u32 kitUsed = 0;
    u32 othersUsed = 0;
    // The totals are needed before the first lane is written, since the choice to keep the whole
    // kit depends on how many other lanes must still fit.
    for (u32 e = 0; e < 256; ++e) {
        // Flags set in the gap between the table and the note lanes are ignored and do not count
        // as overflow.
        if (!used[e] || !elementExists(e)) continue;
        if (isStandardKitElement(e)) {
            ++kitUsed;
        } else {
            ++othersUsed;
        }
    }

    // A kit that is partly used and has room keeps all its lanes, so a drummer
    // finds the usual instruments in the usual places.
    bool wholeKit = kitUsed > 0 && u64(capacity) >= u64(othersUsed) + kit.laneCount;
    // With the kick (7) and high conga (29) used and a capacity of 10, 10 >= 1 + 9 holds, so the
    // result is 0 to 8 followed by 29. With a capacity of 9 the kit is not padded and the result
    // is 7, 29. Padding therefore never pushes out a used lane.
    for (u32 i = 0; i < kit.laneCount; ++i) {
        u32 e = kit.elements[i];
        if (used[e] || wholeKit) take(e);
    }
    // Coming second, these lanes are the first to be dropped when space runs short, beginning with
    // the highest numbers, so note lanes go before table elements.
    for (u32 e = 0; e < 256; ++e)
        if (used[e] && elementExists(e) && !isStandardKitElement(e)) take(e);

    if (!tookAny) {
        if (capacity > 0) {
            lanes[count++] = 0;  // a track always has a lane to write into
        } else {
            // With no room even for the fallback lane, one drop is reported, so an empty result
            // never comes with an overflow of zero.
            ++dropped;
        }
    }
    // The overflow pointer is optional; pass null when the number of dropped lanes does not
    // matter.
    if (overflow) *overflow = dropped;
    return count;
}

// --- section: kits --------------------------------------------------------------------

const DrumKit kKits[kKitCount] = {
    {"Standard Kit", 9, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    {"Percussion", 12, {19, 27, 28, 43, 25, 26, 23, 24, 29, 30, 46, 35}},
};

// An id outside the table gives the standard kit, so the reference returned always refers to a
// real entry.
const DrumKit& drumKit(DrumKitId id) { return kKits[id < kKitCount ? id : kKitStandard]; }

// --- section: stems -------------------------------------------------------------------

u32 drumStemCount(u8 layout) { return layout == kStemsDetailed ? 16 : 8; }

// Chooses a detailed stem first and folds it into a group for any layout other than
// kStemsDetailed, the same test drumStemCount uses, so the result stays below that count. The
// floor tom gets detailed stem 7, which becomes group 2. Hand percussion, note lanes and unknown
// numbers all take the default, 12.
u32 drumStemOf(u8 layout, u32 element) {
    u32 detailed;
    switch (element) {
        case 7: detailed = 0; break;            // kick
        case 3: detailed = 2; break;            // snare
        case 2: case 8: detailed = 4; break;    // hi-hat and its pedal
        case 4: case 13: detailed = 5; break;   // high toms
        case 5: case 15: detailed = 6; break;   // mid toms
        case 6: detailed = 7; break;            // floor tom
        case 14: detailed = 8; break;           // low floor tom
        case 1: case 12: detailed = 9; break;   // rides
        case 0: case 11: case 16: detailed = 10; break;  // crashes
        case 9: case 10: detailed = 11; break;  // china and splash
        default: detailed = 12; break;
    }
    return layout == kStemsDetailed ? detailed : drumStemGroup(detailed);
}

// Folds the 16 detailed stems into 8 groups. The order is not kept: the hi-hat, stem 4, goes to
// group 3, while the toms, stems 5 to 8, go to group 2. A number past the table joins group 5,
// where the default stem 12 also goes.
u32 drumStemGroup(u32 detailedStem) {
    static const u8 kGroups[16] = {0, 0, 1, 1, 3, 2, 2, 2, 2, 4, 4, 4, 5, 6, 7, 7};
    return detailedStem < 16 ? kGroups[detailedStem] : 5;
}

// --- section: lane mix ----------------------------------------------------------------

DrumMix defaultDrumMix() { return DrumMix{100, 0, 0, 64, 0}; }

// The gain is the square of volume / 100: 100 leaves the level unchanged, 50 gives 0.25 and 200
// gives 4. Nothing caps it, so the highest u8 value, 255, gives about 6.5.
f32 drumMixGain(u8 volume) {
    if (volume == 0) return 0.0f;
    double x = double(volume) / 100.0;
    return f32(x * x);
}

}  // namespace vx
