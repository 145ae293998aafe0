// The score model: one interchange record that every score reader fills and
// one builder (ScoreBuild.h) turns into a song.
//
// It keeps the score as written: bars with their repeat and direction marks,
// tracks with their instrument settings, notes placed by bar and position with
// their effects, tempo and controller changes, markers, chord symbols, tuplet
// groups and slurs. Nothing is expanded for playback here.
//
// Time is in ticks of 960 a quarter note, as doubles, counted from the start of
// the bar that holds the position; a bar's nominal length is numerator x 3840 /
// denominator. Arrays grow on one allocator; records are plain values and
// texts NUL-terminated UTF-8 in fixed buffers.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"
#include "core/model/EntityRecord.h"

namespace vx {

struct GpBar {
    u8 numerator;    // MeterMap::isValid accepts numerator and denominator
    u8 denominator;
    u8 repeatStart;  // a repeated section begins here
    u8 hasMarker;
    u16 repeatCount; // 0: no repeat ends here; else times the section plays in all
    u16 endings;     // bit n-1: played on pass n; 0 an ordinary bar
    u8 hasKey;
    i8 key;          // fifths, -7 to 7
    u8 minor;
    u8 targets;      // kTarget* bits
    u8 jump;         // kJump*
    u8 jumpEnd;      // kJumpEnd*
    u8 toCoda;       // bit 1 to coda, bit 2 to double coda
    u8 reserved[3];
    f64 length;      // ticks of the longest voice's content; 0 not measured
};

// Direction targets of a bar.
enum : u8 { kTargetSegno = 1, kTargetSegnoSegno = 2, kTargetCoda = 4, kTargetDoubleCoda = 8, kTargetFine = 16 };
// Jumps taken at the end of a bar, and how they go on.
enum : u8 { kJumpNone = 0, kJumpDaCapo = 1, kJumpDalSegno = 2, kJumpDalSegnoSegno = 3 };
enum : u8 { kJumpEndPlain = 0, kJumpEndAlCoda = 1, kJumpEndAlDoubleCoda = 2, kJumpEndAlFine = 3 };

struct GpTrack {
    char name[48];    // empty: the builder's default name
    u8 drums;
    u8 stringCount;
    u8 tuning[16];    // open-string pitches, first string first
    u8 capo;          // 0 to 24
    u8 maxFret;       // 1 to 36
    u8 program;
    u8 volume;
    i8 pan;           // -64 to 63
    u8 muted;
    u8 solo;
    u8 voices;        // bit v: voice v holds a note
    u8 keys;          // a keyboard track: notes carry pitches
    i8 ampPreset;     // built-in amp preset; negative none
    i8 written;       // written transposition; kept within -31 to 31
    u8 leftHand;      // keyboard: bit v when voice v is the left hand's
};

struct GpNote {
    f64 position;     // ticks from the start of `bar`
    f64 duration;     // as written (of a tied note, its first part)
    u32 bar;
    u32 endBar;       // where the note stops sounding
    f64 endPosition;  // counted from the start of endBar
    u8 track;
    u8 voice;         // 0 to 3
    u8 string;        // 0-based; 255 none
    u8 fret;          // fretted: fret; keyboard and drums: MIDI pitch
    u8 velocity;      // 1 to 127
    u8 drumElement;
    u8 drumTechnique;
    u8 drumGiven;     // 1: the two above are known
    u8 grace;         // 0 ordinary, 1 before the beat, 2 on the beat
    u8 reserved0[3];
    u32 articulations;  // the song model's articulation bits
    f64 principal;    // graces: position of the note the grace belongs to
    f64 graceSpan;    // graces: ticks taken by the whole group
    u8 tremolo;       // 8, 16, 32 or 64; 0 none
    u8 trillRate;     // 8, 16, 32 or 64; 0 none
    i16 trillFret;    // the trill's other note (fret, or pitch on keyboards); -1 none
    u8 strum;         // 0 none, 1 down, 2 up, 3 arpeggio down, 4 arpeggio up
    u8 rasgueado;
    u8 reserved1[2];
    u16 strumSpan;    // 1 to 3840 with a strum
    i8 hairpin;       // +1 crescendo, -1 diminuendo
    u8 finger;        // 0 to 5
    u8 pluck;         // 0 to 5
    u8 hand;          // 0 to 3
    u8 handReserved;  // stays 0: the four bytes go to the song model together
    u8 staff;         // keyboard: 0 to 3
    u8 technique;     // 0 none, 1 slap, 2 pop
    u8 reserved2;
    u32 extra;        // 1 + its index in GpSong::extras; 0: none
    u32 reserved3;
};

// What few notes carry: curves and words. Kept apart so that the note records
// every reader makes by the hundred thousand stay small; a note without any
// of these holds no extra at all, which reads the same as a zeroed one.
struct GpNoteExtra {
    Bend bend;
    Modifier whammy;  // pointCount 0: none
    char lyric[24];
    char verses[4][24];
    u8 verseHyphens[4];
    u8 lyricHyphen;
    u8 reserved[3];
    char text[32];
};

struct GpTempo {
    u32 bar;
    u8 ramp;        // changes linearly up to the next tempo event
    u8 reserved[3];
    f64 position;
    f64 bpm;        // 0 or less: the tempo in effect there (starts a ramp)
};

struct GpControl {
    u32 bar;
    u8 track;
    u8 kind;        // automation target kind: 0 controller, 3 program, 4 volume, 5 pan
    u8 number;      // controller number for kind 0
    u8 reserved;
    i32 value;
    u32 reserved1;
    f64 position;
    f64 fraction;   // 0 to 1 of the bar's length; negative: use position
    f64 ramp;       // ticks over which the value moves from the previous one
};

struct GpMarker {
    u32 bar;
    u32 color;      // 0xRRGGBB
    char name[48];
};

struct GpChord {
    u32 bar;
    u32 reserved0;
    f64 position;
    u8 track;
    u8 voice;
    u8 hasDiagram;
    u8 baseFret;    // 1 to 99
    u8 frets[8];    // per string 0 to 99, 255 not played
    char name[24];
};

struct GpTuplet {
    u32 bar;
    u8 track;
    u8 voice;
    u8 count;       // notes in the group, such as 5
    u8 normal;      // in the time of, such as 4
    u8 unit;        // exponent j of the unit 3840 / 2^j, 2 to 6
    u8 reserved[7];
    f64 start;
    f64 span;       // ticks of one group
};

struct GpSlur {
    u32 first;      // indices into notes
    u32 last;
    u8 kind;        // 0 slur, 1 phrasing, 2 dashed
    u8 placement;   // 0 auto, 1 above, 2 below
    u8 reserved[6];
};

struct GpSong {
    u32 version;    // 300, 400, 406, 500, 510, 600 or 700
    u32 reserved0;
    Array<GpBar> bars;
    Array<GpTrack> tracks;
    Array<GpNote> notes;   // non-decreasing in bar
    Array<GpTempo> tempos;
    Array<GpControl> controls;
    Array<GpMarker> markers;
    Array<GpChord> chords;
    Array<GpTuplet> tuplets;
    Array<GpSlur> slurs;
    Array<GpNoteExtra> extras;  // named by GpNote::extra
    Array<f64> barStarts;  // nominal start of each bar; the builder does not read it
    f64 tempo;             // initial bpm
    u8 tempoRamp;
    u8 pickup;             // the first bar is a pickup
    u8 reserved1[2];
    u32 dropped;           // notes the reader left out
    u32 joined;            // notes not to count as read
    char title[64];
    char artist[64];
    char subtitle[64];
    char composer[64];
    char arranger[64];
};

// Makes the eleven arrays empty on `alloc` (null: defaultAllocator()) and
// clears the five texts; the caller zeroes the rest of the record first.
void initSong(GpSong& song, Allocator* alloc);
// Frees the eleven arrays and leaves them empty.
void destroySong(GpSong& song);

// The note's extra, or null when it has none (all of it zero).
inline const GpNoteExtra* extraOf(const GpSong& song, const GpNote& note) {
    return note.extra ? &song.extras[note.extra - 1] : nullptr;
}
// The note's extra to write, made zeroed when the note has none; the note may
// be one not yet pushed. Null when memory ran out. The pointer holds until the
// next extra is made.
GpNoteExtra* makeExtra(GpSong& song, GpNote& note);

// Groups of tuplets other than triplets, collected beat by beat: one open group
// per slot of (track mod 128, voice mod 4). A reader keeps one zero-filled for
// the whole read.
struct GpTupletGroups {
    struct Slot {
        u32 bar;
        u8 count;
        u8 normal;
        u8 open;
        u8 reserved;
        f64 start;
        f64 base;    // written durations before the ratio
        f64 unit;    // smallest undotted note value seen
        f64 actual;  // durations after the ratio
    };
    Slot slots[512];

    // One beat of a voice in reading order; `count` 0 closes what is open.
    // False when memory ran out writing a finished group.
    bool beat(GpSong& song, u32 track, u32 voice, u32 bar, f64 position, f64 base, f64 unit, u8 count, u8 normal,
              f64 actual);
    bool close(GpSong& song, u32 slot);
    bool flush(GpSong& song);
};

}  // namespace vx
