// What borrowing from a reference does to the material it takes: moving a
// pitch from the reference's key into another key and mode, the pitch range of
// the track that will play it, whole octaves to fit a line into that range,
// reading the pitches an AI app gives for a borrowed rhythm, and voicing the
// reference's chord boxes as block chords in kivo-text.
//
// Pure reads of their arguments; nothing here changes a song.
#pragma once

#include "core/agent/compose/Keys.h"
#include "core/agent/references/Readers.h"
#include "core/base/Arena.h"
#include "core/base/Array.h"

namespace vx {

struct Track;

// Where borrowed material goes: moved into `key` (kind 1), or left in the
// reference's own key (kind 0).
struct Target {
    u32 kind;
    compose::KeyRef key;
};

// The pitch moved from the reference's key to the target's by the nearer way
// (-5 to +6 semitones), major and minor thirds, sixths and sevenths swapped
// when the modes differ. Unchanged when the target is not a move; the caller
// clamps the result to 0-127.
int moved(int pitch, const RefKey& from, const Target& to);

// The pitch range a track can play: open strings plus capo up to the last fret
// on a fretted track, the instrument's range for a keys track that plays a
// General MIDI program. False when it has none (drums, a keys track with its
// own synth, a fretted track without strings).
bool trackRange(const Track& track, int* low, int* high);

// Whole octaves (-4 to 4) that bring the notes into [low, high] with their
// middle nearest the range's middle; 0 when they already fit, or nothing does.
int octavesToFit(const Array<RefNote>& notes, int low, int high);

// The pitch tokens of a text ("D4 F4 (D4 F4) r | ...") copied into `arena`,
// durations skipped, and when the text has bar lines the number of tokens in
// each bar. False with a sentence in `error` for a token that is too long or
// is not a pitch.
bool pitchTokens(const char* text, Arena* arena, Array<const char*>* tokens, Array<unsigned>* perBar, char* error,
                 unsigned errorSize);

// Appends the reference's chord boxes (one per bar, each ended by a zero byte,
// as referenceHarmony writes them) for bars first..last as block chords within
// [low, high], written in the target's key when moved.
void harmonyText(const Document& reference, const Array<char>& boxes, unsigned firstBar, unsigned lastBar,
                 const RefKey& from, const Target& to, int low, int high, Array<char>* out);

}  // namespace vx
