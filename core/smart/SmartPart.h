// Smart parts as the band reads them, the notes it generates and the
// read-only queries shared by the band, the edit operations, playback and the
// assistant's tools.
//
// A Smart part is a row of the document's Smart table (SmartPart, Rows.h):
// generated accompaniment kept as settings, never as notes. Whenever notes are
// needed the band realises the row from the song's chord timeline, meter map
// and section markers, as a pure function of the document and the row: every
// choice comes from `smartimpl::mix` of the row's seed and a position, never
// from a clock or a process-wide generator.
//
// Everything here only reads the document and answers; nothing allocates
// except smartChords, which fills the caller's array. One thread at a time per
// document.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"
#include "core/edit/ChordTimeline.h"
#include "core/model/Rows.h"

namespace vx {

struct Document;

// Bits of SmartPart::flags.
enum : u8 {
    kSmartWholeSong = 1,
    kSmartIntro = 2,
    kSmartEnding = 4,
    kSmartDrone = 8,
};

// One generated note.
struct SmartNote {
    i64 start;   // tick
    i64 length;  // ticks, at least 1
    u8 string;   // fretted: string (0 the track's first, highest); drums: lane; keys: 0
    u8 fret;     // fretted: fret; drums: technique of the lane's element; keys: 0
    u8 pitch;    // MIDI pitch (drums: the technique's note)
    u8 velocity; // 1 to 127
    u32 articulation;  // articulation bits of the note model
    u8 swell;          // 0 none; 1 or 2 a volume swell written out as a modifier
    u8 work[7];        // the players' working space; 0 in every returned note
};
static_assert(sizeof(SmartNote) == 32);

// A half-open tick span.
struct SmartRange {
    i64 start;
    i64 end;
};

// Room callers give smartRanges.
constexpr u32 kSmartRangeCapacity = 64;

// The chord timeline the band plays over: the chord symbols and chords track of
// the first 256 tracks, read from notes when the song has no symbols.
void smartChords(const Document& doc, Array<SongChord>* out);

// The spans in which the part plays, in tick order, at most `capacity`: the
// part's own span (a whole-song part: from songStart to the end of the
// content, and only on a drum track when there are no chords), less every clip
// on the part's track and, for a whole-song part, every clip part of the
// track. When a clip would split a span and there is no room left, the span
// ends at the clip instead. Returns the count.
u32 smartRanges(const Document& doc, const SmartPart& part, const Array<SongChord>& chords, SmartRange* out,
                u32 capacity);
// Where a whole-song part begins: the first chord's tick, else the earliest
// clip start (0 when none or not after 0), rounded down to its bar.
i64 songStart(const Document& doc, const Array<SongChord>& chords);
// 1 to 5: the part's own intensity, else the one its section's name suggests
// (3 without a section or a known word).
u8 smartIntensityAt(const Document& doc, const SmartPart& part, i64 tick);
// 1 to 5: the part's density when set, else its intensity at the tick.
u8 smartDensityAt(const Document& doc, const SmartPart& part, i64 tick);

// Names: "" outside their ranges.
const char* smartStyleName(u8 style);
const char* smartDensityName(u8 density);   // "Auto", "Sparse", "Light", "Moving", "Full", "Busy"
const char* smartRegisterName(u8 reg);      // "Auto", "Low", "Mid", "High", "Range"

// A style's micro-timing in milliseconds, positive late; playback applies it
// when a part's feel is not 0.
struct SmartPocket {
    i8 snareMs;   // snare and clap hits
    i8 drumsMs;   // the other drum hits
    i8 singleMs;  // pitched notes alone at their start
    i8 chordMs;   // pitched notes sharing their start with another
};
SmartPocket smartPocket(u8 style);

// The drum elements a style needs on a drum track, each once, at most
// `capacity`: those of its patterns and fills, then the ride for the styles
// that move the hi-hat there at high intensity, the crash and the open hi-hat
// when the style plays them. 0 for a style outside 1 to 31.
u32 smartStyleElements(u8 style, u8* out, u32 capacity);

// The pitch range a Smart part may use on the track; false, writing nothing,
// for a drum track. Fretted tracks with strings: the open strings with capo
// up to the highest fret, at most four octaves; others: the range of the
// track's General MIDI program, or a keys track's own hand range when that is
// a real range sharing more than 17 semitones with it.
bool smartInstrumentRange(const Track& track, int* lowest, int* highest);

// A part whose spans cover more bars than this is realised only around the
// ticks a reader asks for; a shorter one always whole, so every reader of an
// ordinary song sees the very notes the whole part plays.
constexpr u32 kSmartWholeBars = 1024;
// Bars realised before the ticks asked, so that patterns, voicings and lines
// have settled when the asked bars begin.
constexpr u32 kSmartLeadBars = 8;
constexpr SmartRange kSmartEverywhere = {INT64_MIN, INT64_MAX};

// The spans to realise for a reader asking for [asked.start, asked.end): the
// spans as they are when they cover at most kSmartWholeBars bars, else each
// cut to the asked ticks widened by kSmartLeadBars bars before and one bar
// after (the bar after lets a pushed chord or a slide see what follows).
// Returns the count left in `spans`.
u32 smartWindow(const Document& doc, SmartRange* spans, u32 count, SmartRange asked);
// Whether the part's spans cover more than kSmartWholeBars bars, so that a
// reader asking for some ticks gets a realisation of its own.
bool smartWindowed(const Document& doc, const SmartPart& part, const Array<SongChord>& chords);

// The part's notes, realised from the chord timeline: `out` is emptied and
// filled, sorted by start. A reader that needs only some ticks says which in
// `asked`: a long part then realises only around them (smartWindow), and the
// notes outside them are the reader's to drop. Defined with the band
// realisation.
void realizeSmart(Document& doc, const SmartPart& part, const Array<SongChord>& chords, Array<SmartNote>* out,
                  SmartRange asked = kSmartEverywhere);

namespace smartimpl {

// The band's one hash: every random choice is mix(seed-derived value,
// position) reduced by a modulo or a mask.
u32 mix(u32 a, u32 b);
// A velocity scaled by intensity: 86 % at 1, 98 % at 3, 110 % at 5; 1 to 127.
u8 scaled(u32 velocity, u8 intensity);
// A section marker stands exactly at `tick`.
bool sectionAt(const Document& doc, i64 tick);
// The last chord at or before `tick`; null when none.
const SongChord* chordAt(const Array<SongChord>& chords, i64 tick);

// A parsed chord of the timeline.
struct Harmony {
    bool ok;         // a chord has started and its name parses
    int root;        // pitch class
    int bass;        // pitch class; the root without a slash
    u16 intervals;   // bit k: k semitones above the root
};
// The chord in force at `tick`; `startTick` (may be null) gets its tick, or -1
// when no chord has started yet (then not ok).
Harmony harmonyAt(const Array<SongChord>& chords, i64 tick, i64* startTick);
// A major scale as a 12-bit pitch-class set: the key signature's (a minor key
// gives its relative major), else the one fitting the first 512 chords best,
// else C major.
u16 scaleFor(const Document& doc, const Array<SongChord>& chords, i64 tick);
// scaleFor through one realisation: without a key signature in force the
// answer comes from the whole timeline and so is the same at every tick; it
// is worked out once.
struct ScaleMemo {
    bool known;
    u16 fromChords;
    u16 at(const Document& doc, const Array<SongChord>& chords, i64 tick);
};
// The pitch of `pitchClass` in [low, high] nearest `target` (the lower on a
// tie), an octave lower when it lies more than 17 above `low` and that still
// fits; -1 when none.
int rootPitch(int pitchClass, int target, int low, int high);

// Forwarders for the players.
u8 intensityAt(const Document& doc, const SmartPart& part, i64 tick);
i64 songStart(const Document& doc, const Array<SongChord>& chords);

// The one door for generated notes: refuses a length below 1 or a pitch outside
// 0 to 127 (false); a velocity below 1 becomes 1 and above 127 becomes 127.
bool pushNote(Array<SmartNote>* notes, i64 start, i64 length, u8 string, u8 fret, int pitch, int velocity,
              u32 articulation);

// Where a part's intro and ending fall. The song's first bar S is the bar of
// songStart, its last bar E the bar holding the tick before the content's end.
// An intro (flag set, E >= S + 2) covers S up to introEnd (S + 1, or S + 2
// from E >= S + 5); an ending (flag set, E after the intro) is bar E, with
// E - 1 the bar before it. They follow the song's bounds, not the part's.
struct BarPlan {
    u32 songFirst;  // S
    u32 songLast;   // E
    u32 introEnd;   // the first bar after the intro; S without one
    u32 partFirst;  // F: pattern phases and fill periods count from here
    bool intro;
    bool ending;
    // 0 plain, 1 an intro bar before the last, 2 the last intro bar, 3 the
    // bar before the ending, 4 the ending bar.
    u8 roleOf(u32 bar) const;
};
BarPlan barPlanOf(const Document& doc, const SmartPart& part, const Array<SongChord>& chords);

// The band's final order: start, string (lane), pitch, length, fret, velocity,
// articulation, swell; a total order over returned notes.
bool compareBandNotes(const SmartNote& a, const SmartNote& b);
// The players' final order: start, pitch, string, length, fret, velocity,
// articulation, swell.
bool comparePlayerNotes(const SmartNote& a, const SmartNote& b);
// Styles 26 to 31: appends the player's notes to `out` (emptied by the caller).
void realizePlayer(Document& doc, const SmartPart& part, const Array<SongChord>& chords, Array<SmartNote>* out,
                   SmartRange asked);

}  // namespace smartimpl

}  // namespace vx
