// EntityRecord: a note, a chord symbol or an automation point as one value.
//
// A record is a 19-bit component mask followed by the 19 fixed-size components
// in bit order; a component whose bit is clear is all zero. The entity store
// keeps each component in its own column and reads and writes whole records.
//
// The song image copies records, and the store copies components, byte for
// byte, so every byte is a named field: inside a component the fields follow
// each other in the stored order with no gap the compiler could fill, the bytes
// a component leaves over are spelled out as `reserved`, and every reserved
// byte stays zero. Text fields are char[n], zero-terminated and zero-filled.
// Ticks are i64 at 960 a quarter note. All types are plain and zero is a valid
// empty value, so `EntityRecord{}` and memset to 0 agree.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/base/Types.h"

namespace vx {

// Bit k of a record's mask says component k is present.
enum ComponentBit : u32 {
    kBitNoteBase = 0,
    kBitStringFret = 1,
    kBitArticulations = 2,
    kBitBend = 3,
    kBitNoteClip = 4,
    kBitGrace = 5,
    kBitAutomationPoint = 6,
    kBitPointClip = 7,
    kBitNoteMods = 8,
    kBitOrnament = 9,
    kBitChord = 10,
    kBitChordClip = 11,
    kBitLyric = 12,
    kBitNotation = 13,
    kBitNoteText = 14,
    kBitFingering = 15,
    kBitVerses = 16,
    kBitNudge = 17,
    kBitTechnique = 18,
};
constexpr u32 kComponentCount = 19;

constexpr u32 kMaskNoteBase = 1u << kBitNoteBase;
constexpr u32 kMaskStringFret = 1u << kBitStringFret;
constexpr u32 kMaskArticulations = 1u << kBitArticulations;
constexpr u32 kMaskBend = 1u << kBitBend;
constexpr u32 kMaskNoteClip = 1u << kBitNoteClip;
constexpr u32 kMaskGrace = 1u << kBitGrace;
constexpr u32 kMaskAutomationPoint = 1u << kBitAutomationPoint;
constexpr u32 kMaskPointClip = 1u << kBitPointClip;
constexpr u32 kMaskNoteMods = 1u << kBitNoteMods;
constexpr u32 kMaskOrnament = 1u << kBitOrnament;
constexpr u32 kMaskChord = 1u << kBitChord;
constexpr u32 kMaskChordClip = 1u << kBitChordClip;
constexpr u32 kMaskLyric = 1u << kBitLyric;
constexpr u32 kMaskNotation = 1u << kBitNotation;
constexpr u32 kMaskNoteText = 1u << kBitNoteText;
constexpr u32 kMaskFingering = 1u << kBitFingering;
constexpr u32 kMaskVerses = 1u << kBitVerses;
constexpr u32 kMaskNudge = 1u << kBitNudge;
constexpr u32 kMaskTechnique = 1u << kBitTechnique;
constexpr u32 kMaskAllComponents = (1u << kComponentCount) - 1;

// The byte size of each component by bit; also the row stride of its column.
constexpr u32 kComponentSizes[kComponentCount] = {
    24, 4, 4, 36, 4, 68, 16, 4, 88, 8, 48, 4, 24, 4, 32, 4, 96, 8, 4,
};

// Bit 0.
struct NoteBase {
    i64 start;   // tick inside the note's clip content, at least 0
    i64 length;  // ticks, at least 1
    u8 velocity; // 1 to 127
    u8 pitch;    // MIDI 0 to 127; for a note on a string, the sounding pitch
    i8 detune;   // cents
    u8 reserved[5];
};

// Bit 1.
struct StringFret {
    u8 string;  // 0 is the track's first (highest) string, or a drum track's lane
    i8 fret;    // on a drum track, the index of the element's technique
    u8 reserved[2];
};

// Bit 2: bits 0 to 25 are articulation flags, bits 26 to 30 the fret of an
// artificial or tapped harmonic (0 standing for 12).
struct Articulations {
    u32 flags;
};

// A point of a curve over a note: time in thousandths of the note's length.
struct NoteCurvePoint {
    u16 time;
    i16 value;
};

// Bit 3. Points past the count are zero.
struct Bend {
    u8 count;  // at most 8
    u8 reserved[3];
    NoteCurvePoint points[8];  // value in cents
};

// Bit 4.
struct NoteClip {
    u32 contentId;
};

struct GraceNote {
    i16 offset;      // ticks from the main note's start, -1920 to 1920, never below the previous
    u16 length;      // 1 to 1920 ticks
    u8 string;       // fretted or drum note; 0 on a keys track
    u8 fretOrPitch;  // fret (fretted or drum) or pitch (keys track)
    u8 velocity;     // 0 to 127
    u8 flags;        // bit 0 dead, bit 1 legato, bit 2 slide
};

// Bit 5. Grace notes past the count are zero.
struct Grace {
    u8 count;  // 1 to 8
    u8 reserved[3];
    GraceNote notes[8];
};

// Bit 6.
struct AutomationPoint {
    i64 tick;   // inside its automation content, at least 0
    i32 value;  // within the range of its lane's target
    u8 shape;   // 0 hold, 1 linear, 2 curve, 3 s: how the value moves to the next point
    i8 bend;    // -100 to 100, the bend of shape 2
    u8 reserved[2];
};

// Bit 7.
struct PointClip {
    u32 contentId;
};

struct Modifier {
    u8 kind;        // 0 pitch (cents), 1 level (percent), 2 cc, 3 pressure
    u8 number;      // the controller for kind 2, else 0
    u8 flags;       // bit 0 whammy, only for kind 0
    u8 pointCount;  // 1 to 6
    NoteCurvePoint points[6];  // points past the count are zero
};

// Bit 8. Modifiers past the count are zero.
struct NoteMods {
    u8 count;  // 1 to 3
    u8 reserved[3];
    Modifier modifiers[3];
};

// Bit 9.
struct Ornament {
    u8 tremolo;     // 0 or a rate 8, 16, 32 or 64 (notes per whole note)
    u8 trill;       // 0 or a rate 8, 16, 32 or 64
    i8 trillStep;   // semitones to the other trill note; 0 without a trill
    u8 strum;       // 0 none, 1 down, 2 up, 3 arpeggio down, 4 arpeggio up
    u16 strumSpan;  // ticks the chord's notes are spread over; 0 without a strum
    u8 rasgueado;   // 0 none or a pattern 1 to 18
    u8 reserved;
};

// Bit 10.
struct Chord {
    i64 tick;       // inside its clip content, at least 0
    char name[24];  // the chord symbol
    u8 diagram;     // 1 when a fret diagram is present
    u8 baseFret;    // 1 to 99 with a diagram, else 0
    u8 frets[8];    // per string 0 to 99, 255 not played; 0 past the strings or without a diagram
    i8 dx;          // layout nudges of the symbol
    i8 dy;
    u8 reserved[4];
};

// Bit 11.
struct ChordClip {
    u32 contentId;
};

// Bit 12.
struct Lyric {
    char text[23];  // 1 to 22 bytes
    u8 hyphen;      // 1: the syllable continues into the next
};

// Bit 13. Not all four 0.
struct Notation {
    u8 spell;  // 0, 1 or 255: the enharmonic preference
    u8 stem;   // 0 to 2
    u8 beam;   // 0 to 2
    u8 staff;  // 0 to 3
};

// Bit 14.
struct NoteText {
    char text[32];  // 1 to 31 bytes
};

// Bit 15. Not all three 0.
struct Fingering {
    u8 finger;  // 0 to 5
    u8 pluck;   // 0 to 5
    u8 hand;    // 0 to 3
    u8 reserved;
};

// Bit 16: verses 1 to 4; at least one non-empty.
struct Verses {
    char texts[4][23];  // 0 to 22 bytes each
    u8 hyphens[4];      // set only on a non-empty verse
};

// Bit 17: offsets of the note's dynamic, words, technique and fingering marks.
struct Nudge {
    i8 dx[4];
    i8 dy[4];
};

// Bit 18.
struct Technique {
    u8 technique;  // 1 slap, 2 pop
    u8 reserved[3];
};

// The components in bit order. Three reserved words keep the 8-byte aligned
// components in place without gaps the compiler would leave unnamed.
struct EntityRecord {
    u32 mask;
    u32 reserved0;
    NoteBase noteBase;
    StringFret stringFret;
    Articulations articulations;
    Bend bend;
    NoteClip noteClip;
    Grace grace;
    u32 reserved1;
    AutomationPoint automationPoint;
    PointClip pointClip;
    NoteMods noteMods;
    Ornament ornament;
    u32 reserved2;
    Chord chord;
    ChordClip chordClip;
    Lyric lyric;
    Notation notation;
    NoteText noteText;
    Fingering fingering;
    Verses verses;
    Nudge nudge;
    Technique technique;
};

// Where component k lives inside a record.
constexpr u32 kComponentOffsets[kComponentCount] = {
    offsetof(EntityRecord, noteBase),
    offsetof(EntityRecord, stringFret),
    offsetof(EntityRecord, articulations),
    offsetof(EntityRecord, bend),
    offsetof(EntityRecord, noteClip),
    offsetof(EntityRecord, grace),
    offsetof(EntityRecord, automationPoint),
    offsetof(EntityRecord, pointClip),
    offsetof(EntityRecord, noteMods),
    offsetof(EntityRecord, ornament),
    offsetof(EntityRecord, chord),
    offsetof(EntityRecord, chordClip),
    offsetof(EntityRecord, lyric),
    offsetof(EntityRecord, notation),
    offsetof(EntityRecord, noteText),
    offsetof(EntityRecord, fingering),
    offsetof(EntityRecord, verses),
    offsetof(EntityRecord, nudge),
    offsetof(EntityRecord, technique),
};

// An all-zero record: mask 0, no component.
constexpr EntityRecord emptyRecord() { return EntityRecord{}; }

// Layout checks: each component has its stored size, and no byte of it (or of
// a record) is padding, which copies and comparisons would carry as garbage.
template <typename T, u32 kBit>
constexpr bool isPlainComponent() {
    return sizeof(T) == kComponentSizes[kBit] && std::is_trivially_copyable_v<T> &&
           std::is_standard_layout_v<T> && std::has_unique_object_representations_v<T>;
}
static_assert(sizeof(NoteBase) == 24 && isPlainComponent<NoteBase, kBitNoteBase>());
static_assert(sizeof(StringFret) == 4 && isPlainComponent<StringFret, kBitStringFret>());
static_assert(sizeof(Articulations) == 4 && isPlainComponent<Articulations, kBitArticulations>());
static_assert(sizeof(NoteCurvePoint) == 4 && std::has_unique_object_representations_v<NoteCurvePoint>);
static_assert(sizeof(Bend) == 36 && isPlainComponent<Bend, kBitBend>());
static_assert(sizeof(NoteClip) == 4 && isPlainComponent<NoteClip, kBitNoteClip>());
static_assert(sizeof(GraceNote) == 8 && std::has_unique_object_representations_v<GraceNote>);
static_assert(sizeof(Grace) == 68 && isPlainComponent<Grace, kBitGrace>());
static_assert(sizeof(AutomationPoint) == 16 && isPlainComponent<AutomationPoint, kBitAutomationPoint>());
static_assert(sizeof(PointClip) == 4 && isPlainComponent<PointClip, kBitPointClip>());
static_assert(sizeof(Modifier) == 28 && std::has_unique_object_representations_v<Modifier>);
static_assert(sizeof(NoteMods) == 88 && isPlainComponent<NoteMods, kBitNoteMods>());
static_assert(sizeof(Ornament) == 8 && isPlainComponent<Ornament, kBitOrnament>());
static_assert(offsetof(Ornament, strumSpan) == 4);
static_assert(sizeof(Chord) == 48 && isPlainComponent<Chord, kBitChord>());
static_assert(offsetof(Chord, frets) == 34 && offsetof(Chord, dx) == 42);
static_assert(sizeof(ChordClip) == 4 && isPlainComponent<ChordClip, kBitChordClip>());
static_assert(sizeof(Lyric) == 24 && isPlainComponent<Lyric, kBitLyric>());
static_assert(sizeof(Notation) == 4 && isPlainComponent<Notation, kBitNotation>());
static_assert(sizeof(NoteText) == 32 && isPlainComponent<NoteText, kBitNoteText>());
static_assert(sizeof(Fingering) == 4 && isPlainComponent<Fingering, kBitFingering>());
static_assert(sizeof(Verses) == 96 && isPlainComponent<Verses, kBitVerses>());
static_assert(sizeof(Nudge) == 8 && isPlainComponent<Nudge, kBitNudge>());
static_assert(sizeof(Technique) == 4 && isPlainComponent<Technique, kBitTechnique>());

static_assert(offsetof(EntityRecord, mask) == 0);
static_assert(sizeof(EntityRecord) == 496);
static_assert(std::is_trivially_copyable_v<EntityRecord> && std::is_standard_layout_v<EntityRecord>);
static_assert(std::has_unique_object_representations_v<EntityRecord>);

}  // namespace vx
