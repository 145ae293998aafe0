// The Smart band's vocabulary: 31 styles, 44 named drum patterns and the 30
// picking strings of the two picking players.
//
// Everything the band plays comes from short step strings, one character a
// step, read by the realisation and the players; the edit operations read the
// drum patterns to give a drum track the lanes a style needs, and the compose
// tools list styles and patterns by name. A song refers to a pattern only
// through its style number, so these tables are constant and compiled in, and
// their rows never move.
//
// Constant data; nothing here allocates or fails. Any thread.
#pragma once

#include "core/base/Types.h"

namespace vx {

// Rows 1 to 25 are band styles, 26 to 31 the players; row 0 is empty and plays
// nothing.
constexpr u32 kStyleCount = 32;
constexpr u8 kFirstPlayerStyle = 26;
constexpr u8 kLastStyle = 31;

// Style numbers the rest of the band names.
enum : u8 {
    kStyleRock = 1,
    kStylePop = 2,
    kStyleJazzSwing = 3,
    kStyleBossaNova = 4,
    kStyleFunk = 5,
    kStyleBluesShuffle = 6,
    kStyleReggae = 7,
    kStyleCountry = 8,
    kStyleBallad = 9,
    kStyleMetal = 10,
    kStyleHouse = 11,
    kStyleHipHop = 12,
    kStyleDisco = 13,
    kStylePunk = 14,
    kStyleSoul = 15,
    kStyleSamba = 16,
    kStyleReggaeton = 17,
    kStyleTrap = 18,
    kStyleDrumAndBass = 19,
    kStyleFolk = 20,
    kStyleWaltz = 21,
    kStyleJazzWaltz = 22,
    kStyleSixEightBallad = 23,
    kStylePhonk = 24,
    kStyleFunkCarioca = 25,
    kStyleFingerpicking = 26,
    kStyleTravisPicking = 27,
    kStyleStringSection = 28,
    kStyleChant = 29,
    kStyleAmbient = 30,
    kStyleDrone = 31,
};

// One style. Cells are step strings; a null cell or name is an empty slot.
// Players carry only a name and the default flags.
struct StyleDef {
    const char* name;
    const char* drums[5];   // drum pattern names by intensity 1 to 5
    const char* fills[3];   // fill pattern names
    const char* bass[5];    // bass cells by intensity
    const char* walk[4];    // walking-bass cells; all null without a walking bass
    const char* guitar[5];  // strum cells by intensity
    const char* keys[5];    // keys cells by intensity
    u8 approach;    // 'R' or '5': what an approach step plays when the next chord has the same bass
    u8 crash;       // a crash opens the part and every louder section
    u8 legato;      // bass notes hold to the next onset (else 90 % of it)
    u8 chromatic;   // approach notes a semitone from the target (else a scale step)
    u8 kickLock;    // from intensity 3 the bass follows the bar's kick lane
    u8 openHat;     // an open hi-hat on the last off-beat of every 4th bar
    u8 power;       // power-chord guitar voicings; the ending strums "p-------"
    u8 shortNotes;  // guitar and keys notes last one step
    u8 eighths;     // eighth notes one cycle of a bass, guitar or keys cell spans
    u8 keysShift;   // semitones added to every keys note
    u8 slides;      // bass notes may slide into the next
    u8 rolls;       // hi-hat rolls on 16-step patterns, pushed kicks on 32-step ones
    u8 congas;      // extra conga notes on the conga lanes
};

extern const StyleDef kStyles[kStyleCount];

// --- Drum patterns ---------------------------------------------------------------

// The drum elements the patterns play (Drums.h numbering).
enum : u8 {
    kElementCrash = 0,
    kElementRide = 1,
    kElementHiHat = 2,  // technique 1: open
    kElementSnare = 3,  // technique 1: cross-stick
    kElementTomHigh = 4,
    kElementTomMid = 5,
    kElementFloorTom = 6,
    kElementKick = 7,
    kElementHiHatFoot = 8,
    kElementClap = 17,
    kElementCongaHigh = 29,  // technique 1: slap
    kElementCongaLow = 30,
};

constexpr u32 kDrumPatternCount = 44;
constexpr u32 kPatternLaneCount = 8;

struct PatternLane {
    u8 element;         // drum element number (Drums.h)
    u8 technique;       // technique index of that element, 0 normal
    const char* steps;  // steps x bars characters; null past the pattern's lanes
};

// One named groove or fill. A step lasts eighths x 480 / steps ticks; bar b of
// a part plays the pattern's bar b mod bars.
struct DrumPattern {
    const char* name;  // unique
    u8 fill;           // played for one bar in place of the groove
    u8 steps;          // steps a bar: 9, 12, 16 or 32
    u8 bars;           // 1 or 2
    u8 eighths;        // eighth notes a bar the steps cover: 8 or 6
    u8 lanes;          // lanes used, 1 to 8
    PatternLane lane[kPatternLaneCount];
};

extern const DrumPattern kPatterns[kDrumPatternCount];

// 44.
u32 drumPatternCount();
// Row `index`; 44 or more gives row 0 ("Rock").
const DrumPattern& drumPattern(u32 index);
// The velocity of a drum step: 'X' 118, 'x' 92, 'g' 38, '1' to '9' 18 + 12 x
// digit; 0 (a rest) for any other character.
u8 drumPatternVelocity(char step);
// The index of the pattern named exactly `name`; -1 for null or none.
i32 patternNamed(const char* name);

// --- Picking strings ---------------------------------------------------------------

// Rows 0-4 Fingerpicking in 4/4, 5-9 in 3/4, 10-14 in 6/8, 15-19 Travis
// Picking in 4/4, 20-24 in 3/4, 25-29 in 6/8; within a group one row per
// density 1 to 5. 'P', 'T', 'F', 'Q' are thumb strokes, 'i', 'm', 'a' finger
// strokes, '-' holds.
constexpr u32 kPickingPatternCount = 30;
extern const char* const kPickingPatterns[kPickingPatternCount];

}  // namespace vx
