// Pedal and lyric lines under the bars: "down@1 up@4.5 change@3" for a
// track's sustain pedal in one bar, "Walk- ing down _" for the syllables of a
// voice's moments in one bar and verse. Both directions live here: writing the
// lines from the song, reading them, and putting what was read into the song
// (the apply functions, which write into the caller's open History step and
// leave rolling back a failure to it). Positions in a bar are written as beats
// from 1 or as ":" and a tick count.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Document;
struct Editor;
struct Track;

// One pedal step of a bar: a value 0 up, 64 half, 127 down, or a change (the
// pedal lifted and pressed again at once).
struct PedalStep {
    u32 bar;
    i64 tick;  // within the bar
    u8 value;
    u8 change;
    u8 reserved[6];
};

// One syllable read from a lyrics line.
struct LyricSyllable {
    u32 bar;
    u8 verse;   // 0 the lyric, 1 to 4 the further verses
    u8 hyphen;  // the word goes on over the next note
    u8 empty;   // "_": a moment that sings nothing
    u8 reserved;
    char text[24];  // at most 22 bytes
};

// The longest syllable, in bytes.
constexpr u32 kMaxSyllable = 22;

// A lift and a press at most this far apart read as one change.
constexpr i64 kPedalChangeTicks = 60;

// The steps of one model bar from the track's sustain lane (MIDI controller
// 64); empty when it has none.
void pedalStepsIn(const Document& doc, const Track& track, u32 bar, Array<PedalStep>& out);
// Appends the bar's pedal words; false, writing nothing, when it has none.
bool writePedalLine(const Document& doc, const Track& track, u32 bar, Array<char>& out);
// A tick within a bar: the beat from 1 ("2.5") where it falls on an eighth of
// a beat, else ":" and the tick count.
void positionText(i64 tick, i64 beat, Array<char>& out);
// Reads one model bar's pedal words ("down@1 up@4.5 change@3 90@2 down@:300")
// and appends the steps; false with a sentence in `error` (null or capacity
// 0: none). The text is changed while it is read.
bool parsePedalLine(const Document& doc, u32 bar, char* text, Array<PedalStep>& out, char* error, u32 capacity);
// Reads one bar's syllables of a verse ("Walk- ing _ down") and appends them;
// false with a sentence in `error`. The text is changed while it is read.
bool parseLyricsLine(u32 bar, u32 verse, char* text, Array<LyricSyllable>& out, char* error, u32 capacity);

// Bit v set when a note of the voice starting in [from, to) has text in verse
// v (0 the lyric, 1 to 4 the further verses).
u32 lyricVerses(const Document& doc, u32 voiceId, i64 from, i64 to);
// Appends one verse's syllables of the voice's moments in a model bar, up to
// the last moment that has one ("_" for a moment without); false when none.
bool writeLyricsLine(const Document& doc, u32 voiceId, u32 bar, u32 verse, Array<char>& out);

// --- Putting read lines into the song ---------------------------------------------
// `bars` lists the model bars that had a pedal line; for lyrics each entry is a
// model bar in its low 24 bits and a verse (0 to 4) in its high 8 bits. Steps
// and syllables come in the order of that list, as the readers append them.

// Refuses a step that lifts a pedal already up at that moment, counting the
// song's own points outside the listed bars and the new steps before it.
bool checkPedalLifts(const Document& doc, u32 trackId, const Array<u32>& bars, const Array<PedalStep>& steps,
                     char* error, u32 capacity);
// Replaces the sustain lane's points in each listed bar by that bar's steps,
// adding the lane when steps need one.
bool applyPedalBars(Editor& editor, u32 trackId, const Array<u32>& bars, const Array<PedalStep>& steps,
                    char* error, u32 capacity);
// Puts each listed bar's syllables of its verse onto the voice's moments there
// in order; moments after the last syllable lose that verse.
bool applyLyricBars(Editor& editor, u32 voiceId, const Array<u32>& bars, const Array<LyricSyllable>& syllables,
                    char* error, u32 capacity);

}  // namespace vx
