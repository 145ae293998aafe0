// What the compose tools that touch Smart parts share: a player's register,
// density and drone read from a call's arguments (PlayerAsk), the Smart style
// a common genre word means, and the words for what a change did: which
// settings moved (smartChangeText) and whether the notes that play changed
// at all (SmartPlays, smartPlaysChange). A settings change can leave the
// generated notes as they were; the answers say so, so that the assistant
// does not describe a busier part that is not there.
//
// One call at a time on the thread that serves the tools.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"
#include "core/edit/ChordTimeline.h"
#include "core/model/Rows.h"

namespace vx {

struct Document;
struct JsonValue;

namespace compose {

struct Ctx;

// A player's settings as a call gives them; -1: not given.
struct PlayerAsk {
    i32 reg;      // 0 auto, 1 low, 2 mid, 3 high, 4 a range
    i32 lowest;   // a range's lowest MIDI pitch
    i32 highest;  // a range's highest MIDI pitch
    i32 density;  // 0 auto, 1 sparse … 5 busy
    i32 drone;    // 0 off, 1 on

    bool any() const { return reg >= 0 || density >= 0 || drone >= 0; }
    // Writes the given fields into the part: register (with a range's pitches,
    // else both 0), density, and the drone flag.
    void apply(SmartPart& part) const;
};

// Reads "register", "density" and "drone" of `object`; true when the call has
// no errors afterwards.
bool readPlayerAsk(Ctx& ctx, JsonValue* object, PlayerAsk* ask);

struct NearestStyle {
    const char* word;
    const char* style;
};
extern const NearestStyle kNearestStyles[16];
// The style a genre word means (ASCII case ignored), null when none.
const char* nearestSmartStyle(const char* word);

// The Smart style names 1 to 31 joined by ", ", as many as keep the text
// under 570 bytes.
void smartStyleList(char* out, u32 size);
// Records "<label>: "<text>" isn't a Smart style..." with the nearest style
// when there is one and the list of styles.
void styleError(Ctx& ctx, const char* label, const JsonValue* value);

// Appends ", " when `out` is not empty, then the clause; bounded by `size`.
void clause(char* out, unsigned size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The settings that differ between two rows as clauses, or "unchanged";
// intensities as they are at tick `at`.
void smartChangeText(Document& doc, const SmartPart& before, const SmartPart& after, i64 at, char* out,
                     unsigned size);

// A summary of the notes a track's Smart parts play in a tick range.
struct SmartPlays {
    u32 bars;
    u32 notes;
    u32 onsets;
    u32 pitches;
    u32 ghosts;
    u32 accents;
    u32 deads;
    u32 palmMutes;
    u32 velocitySum;
    u64 noteHash;
    u64 velocityHash;
};
constexpr u64 kPlaysBasis = 0x14650FB0739D0383ull;
constexpr u64 kPlaysPrime = 0x100000001B3ull;

// Realises the track's Smart parts that can play in [from, to) and
// summarises the notes starting there; an empty range leaves it zero.
void smartPlays(Document& doc, const Array<SongChord>& chords, unsigned trackId, i64 from, i64 to,
                SmartPlays* out);
// What changed in the notes, in words.
void smartPlaysChange(const SmartPlays& before, const SmartPlays& after, char* out, unsigned size);
// The same notes (counts and note fingerprints equal).
inline bool samePlays(const SmartPlays& a, const SmartPlays& b) {
    return a.notes == b.notes && a.noteHash == b.noteHash;
}
inline f64 perBar(const SmartPlays& p) { return p.bars ? f64(p.notes) / f64(p.bars) : 0.0; }

// Names of a part's settings.
const char* feelName(u8 feel);    // "straight", "natural", "loose"
const char* fillsName(u8 fills);  // "none", "sections", "8", "4"

}  // namespace compose
}  // namespace vx
