// Keys as words ("E", "Em", "F# minor", "Bb"), chords as Roman-numeral
// degrees of a key ("| i7 | iv9 | V7#9 | bVImaj7 |"), the modes, and moving a
// written line's pitches from one key and chord chart to another while each
// keeps its function in the chord.
//
// parseKey, keyRefOf and modeScale fail without messages; resolveDegrees
// writes its message into the caller's buffer; sectionChord and mapLinePitch
// never fail (a pitch with nothing to follow moves by the key shift alone).
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Document;
struct JsonValue;

namespace compose {

struct KeyRef {
    i32 tonic;  // pitch class 0-11; the minor tonic for a minor key
    i32 fifths;
    bool minor;
};

struct ChordTones {
    i32 root;
    u16 tones;  // bit k: k semitones above the root, folded into the octave
};

enum Function : u8 { kRoot = 0, kThird, kFifth, kSeventh, kNinth, kEleventh, kThirteenth };

struct LineMap {
    KeyRef from, to;
    JsonValue* fromChords;  // section name -> chart, each in its own key; may be null
    JsonValue* toChords;
    u16 fromScale, toScale;  // pitch-class sets above the tonic; 0: the key's default
};

struct Mode {
    const char* name;
    u16 scale;
    bool minor;
};
constexpr u32 kModeCount = 9;
extern const Mode kModes[kModeCount];

bool parseKey(const char* text, i32* fifths, bool* minor);
KeyRef keyRefFrom(i32 fifths, bool minor);
// The song's key at bar 0: the key signature in force there, C major when the
// song has none.
KeyRef songKey(const Document& doc);
bool keyRefOf(const char* text, KeyRef* out);
void keyRefName(KeyRef key, char* buffer, u32 size);
// A pitch class as a chord root in the key's spelling, "#" and "b" written
// plainly.
void rootName(i32 pitchClass, i32 fifths, char* buffer, u32 size);
bool hasDegrees(const char* chart);
bool resolveDegrees(const char* chart, KeyRef key, char* out, u32 outSize, char* error, u32 errorSize);
u16 modeScale(const char* name, bool* minor);
u8 functionOf(i32 interval, u16 tones);
bool sectionChord(const Document& doc, JsonValue* chords, KeyRef key, i64 tick, ChordTones* out);
int mapLinePitch(const LineMap& map, const Document& doc, i64 tick, int pitch);

}  // namespace compose
}  // namespace vx
