// The row types of the song's 31 tables.
//
// Every row is a plain fixed-size record whose first 32-bit field is its key.
// Rows are compared and copied byte for byte (history, song image, differences),
// so every byte of a row is a named field: padding the compiler would insert is
// spelled out as reserved fields, and every reserved byte stays zero. Text fields
// are char[n]: UTF-8 of at most n - 1 bytes, zero-terminated and zero-filled.
// Ticks are i64 at 960 a quarter note.
#pragma once

#include <cstddef>

#include "core/base/Handle.h"
#include "core/base/Types.h"

namespace vx {

// Table numbers, 1 to 31; any other number is no table.
enum Table : u32 {
    kTableTracks = 1,
    kTableVoices = 2,
    kTableContents = 3,
    kTableInstances = 4,
    kTableTempo = 5,
    kTableMeter = 6,
    kTableMediaTracks = 7,
    kTableSyncPins = 8,
    kTableAutomation = 9,
    kTableMarkers = 10,
    kTableAutoContents = 11,
    kTableAutoInstances = 12,
    kTableKeys = 13,
    kTablePatchNodes = 14,
    kTablePatchWires = 15,
    kTableBuses = 16,
    kTableSends = 17,
    kTableScoreStyle = 18,
    kTablePresentations = 19,
    kTablePlaylists = 20,
    kTablePlaylistSteps = 21,
    kTableTakes = 22,
    kTableSongInfo = 23,
    kTableSmartParts = 24,
    kTableRhythmCells = 25,
    kTableSlurs = 26,
    kTableClefRows = 27,
    kTableReadBars = 28,
    kTableIgnoreZones = 29,
    kTableMaster = 30,
    kTableLayers = 31,
};
constexpr u32 kTableCount = 31;

// The order in which a whole document is copied: a row comes after the rows it
// refers to (buses before the nodes they own, nodes before the lanes that target
// them, slurs after the notes they join).
extern const u32 kTableOrder[kTableCount];

// Byte size of a row of `table`; 0 for a number outside 1 to 31.
u32 rowSize(u32 table);

enum TrackKind : u8 { kKindStrings = 0, kKindDrums = 1, kKindKeys = 2, kKindAudio = 3, kKindChords = 4 };

enum TrackFlag : u8 { kTrackMuted = 1, kTrackSoundFont = 2, kTrackSolo = 4, kTrackSynth = 8 };

struct DrumMix {
    u8 volume;  // 0 to 127
    i8 pan;     // -64 to 63
    i8 tune;    // -12 to 12
    u8 decay;   // 0 to 127
    u8 flags;   // bit 0 muted, bit 1 solo
};
static_assert(sizeof(DrumMix) == 5);

struct Track {
    u32 id;
    char name[48];
    u8 rowCount;      // strings: string count 1-16; drums: lane count; else 0
    u8 tuning[16];    // MIDI pitch per string, first string first; drums: each lane's note
    u8 capo;          // 0 to 24
    u8 maxFret;       // 1 to 36; 0 on drum tracks
    u8 program;       // General MIDI program
    u8 flags;         // TrackFlag
    u8 kind;          // TrackKind
    u8 kit;           // drum tracks: the built-in kit the lanes came from
    u8 volume;        // 0 to 127
    i8 pan;           // -64 to 63
    DrumMix mix[16];
    u8 range[2];      // keys: lowest and highest pitch shown
    u8 viewFlags;     // keys: bit 0 hideUnusedRows, bit 1 collapsed
    i8 written;       // written transposition, -31 to 31
    u8 leftHand;      // keys: bits over the first four voices played by the left hand
    u8 reserved[3];
    u8 laneElements[16];
    char laneNames[16][12];
    u8 reservedAlign[3];  // keeps padBits on its natural boundary
    u32 padBits;      // bit d and 10 + d: pad digit d of the first and second set is the track's own
    u8 padElements[20];
    u8 padTechniques[20];
};
static_assert(sizeof(Track) == 420);
static_assert(offsetof(Track, padBits) == 376);

struct Voice {
    u32 id;
    u32 trackId;
};
static_assert(sizeof(Voice) == 8);

struct ClipMods {
    i16 gain;
    i8 transpose;
    i8 velocityStart;
    i8 velocityEnd;
    u8 reserved[3];
    i64 fadeIn;
    i64 fadeOut;
};
static_assert(sizeof(ClipMods) == 24);

struct ClipSource {
    u32 sheet;  // sheet library id, 0 none
    u16 page;
    u8 part;
    u8 voice;   // 0 to 3
    u32 reads;  // at least 1 when a sheet is set
    u32 reserved;
    f32 region[4];  // left, top, right, bottom as fractions of the page
};
static_assert(sizeof(ClipSource) == 32);

struct ClipContent {
    u32 id;
    u32 trackId;
    i64 length;  // 1 to 2^40 ticks
    ClipMods mods;
    char name[32];
    u32 source;  // media library id of an audio clip; 0 for note clips
    u32 reserved;
    f64 offset;  // seconds into the audio, 0 to 1,000,000
    ClipSource read;
};
static_assert(sizeof(ClipContent) == 120);

struct ClipInstance {
    u32 id;
    u32 voiceId;
    u32 contentId;
    u32 flags;  // bit 0 muted
    i64 start;  // at least 0
    i64 span;   // 0: one pass of the content
};
static_assert(sizeof(ClipInstance) == 32);

struct TempoRow {
    i64 tick;  // the key is its low 32 bits
    f64 bpm;   // above 0, below 10,000
    u8 ramp;   // 1: changes linearly up to the next event
    u8 reserved[7];
};
static_assert(sizeof(TempoRow) == 24);

struct MeterEvent {
    u32 bar;
    u8 numerator;    // 1 to 99
    u8 denominator;  // 1, 2, 4, 8, 16 or 32
    u8 pickup;       // only at bar 0
    u8 reserved;
};
static_assert(sizeof(MeterEvent) == 8);

struct MediaTrack {
    u32 id;
    u32 mediaId;
    f64 start;  // seconds on the song's timeline
    u8 volume;
    u8 flags;   // bit 0 muted, bit 1 picture
    u8 reserved[6];
};
static_assert(sizeof(MediaTrack) == 24);

struct SyncPin {
    u32 id;
    u32 recordingId;
    i64 tick;
    f64 seconds;
    u8 kind;  // 0 anchor, 1 tap
    u8 reserved[7];
};
static_assert(sizeof(SyncPin) == 32);

struct AutomationRow {
    u32 id;
    u32 trackId;
    u8 target;
    u8 number;
    u8 lane;
    u8 flags;  // bit 0 collapsed, bit 1 wide, bit 2 release
    u32 node;
};
static_assert(sizeof(AutomationRow) == 16);

struct Marker {
    u32 id;
    u32 color;  // 0xRRGGBB, 0 none
    i64 tick;
    char name[48];
    char cue[48];
};
static_assert(sizeof(Marker) == 112);

struct AutoContent {
    u32 id;
    u32 laneId;
    i64 length;
};
static_assert(sizeof(AutoContent) == 16);

struct AutoInstance {
    u32 id;
    u32 contentId;
    i64 start;
    i64 span;
};
static_assert(sizeof(AutoInstance) == 24);

struct KeyEvent {
    u32 bar;
    i8 fifths;  // -7 to 7
    u8 minor;
    u8 reserved[2];
};
static_assert(sizeof(KeyEvent) == 8);

constexpr u32 kNodeParamCount = 80;

struct PatchNode {
    u32 id;
    u32 owner;  // a track id, a bus id, or 0 for the master
    u8 type;    // processor type 1 to 26
    u8 flags;   // bit 0 bypassed
    u8 reserved[2];
    f32 x;
    f32 y;
    f32 params[kNodeParamCount];
};
static_assert(sizeof(PatchNode) == 340);

struct PatchWire {
    u32 id;
    u32 owner;
    u32 from;
    u32 to;
    u8 fromPort;
    u8 toPort;
    u8 reserved[2];
};
static_assert(sizeof(PatchWire) == 20);

struct Bus {
    u32 id;
    char name[32];
    u8 volume;
    i8 pan;
    u8 flags;  // bit 0 muted
    u8 reserved;
};
static_assert(sizeof(Bus) == 40);

struct Send {
    u32 id;
    u32 trackId;
    u32 busId;
    u8 level;  // 1 to 127
    u8 reserved[3];
};
static_assert(sizeof(Send) == 16);

struct ScoreStyle {
    u32 key;  // 1 for the song's style
    u8 page;
    u8 landscape;
    u8 fit;
    u8 hideEmpty;
    u8 partNames;
    u8 barNumbers;
    u8 tabBlanks;
    u8 multiRests;
    u16 staffSize;
    u16 minStaffSize;
    u16 margins[4];
    u16 spacing;
    u16 systemGap;
    u8 barsPerSystem;
    u8 playedShortest;
    u8 playedFill;
    u8 playedHold;
    u8 drumBeams;
    u8 swing;
    u8 dynamics;
    u8 chordDiagrams;
    u8 hairpins;
    u8 repeats;  // bits: 1 barlines, 2 endings, 4 simile, 8 codas
    u8 textFonts[6];
    u8 pedals;
    u8 textSizes[6];
    u8 textFaces[6];
    u8 tabStaves;
    u8 fingers;
    u8 reserved;
    u32 customFonts[4];
};
static_assert(sizeof(ScoreStyle) == 76);

ScoreStyle defaultScoreStyle();

struct Presentation {
    u32 id;
    char name[48];
    u32 styleMask;  // which ScoreStyle groups this presentation sets itself, bits 0 to 24
    ScoreStyle style;
    u32 trackCount;  // 0 to 64
    u32 tracks[64];
    u8 systemBreaks[64];  // bit b: a system break at bar b
    u8 pageBreaks[64];
    u8 flags;  // bit 0 tab, bit 1 concert, bit 2 printed
    u8 theme;
    u8 reserved[2];
};
static_assert(sizeof(Presentation) == 524);

// 2 for a page break at the bar, 1 for a system break, else 0; bars outside 1 to
// 511 give 0.
u32 presentationBreak(const Presentation& presentation, u32 bar);

struct Playlist {
    u32 id;
    char name[48];
    u8 flags;  // bit 0 repeat
    u8 reserved[3];
};
static_assert(sizeof(Playlist) == 56);

struct PlaylistStep {
    u32 id;
    u32 playlistId;
    u32 order;
    u32 marker;
    i64 start;
    i64 end;
    u16 speed;  // thousandths, 250 to 2000
    u8 repeats;
    u8 flags;
    u32 muted[4];
    u32 reserved;
};
static_assert(sizeof(PlaylistStep) == 56);

struct Take {
    u32 id;
    u32 instance;
    u32 content;
    u32 number;  // 1 to 65535
};
static_assert(sizeof(Take) == 16);

struct SongInfo {
    u32 key;  // 1
    char subtitle[64];
    char artist[64];
    char composer[64];
    char arranger[64];
};
static_assert(sizeof(SongInfo) == 260);

struct SmartPart {
    u32 id;
    u32 track;
    i64 start;  // both 0 for a whole-song part
    i64 end;
    u8 style;
    u8 intensity;   // 0 auto, 1 to 5
    u8 complexity;  // 1 to 5
    u8 flags;       // bit 0 wholeSong, bit 1 intro, bit 2 ending, bit 3 drone
    u8 fills;       // 0 to 3
    u8 feel;        // 0 to 2
    u8 pitchRegister;  // "register", 0 to 4
    u8 density;     // 0 to 5
    u32 seed;
    u8 lowest;      // only with register 4
    u8 highest;
    u8 reserved[2];
};
static_assert(sizeof(SmartPart) == 40);

struct RhythmCell {
    u32 id;
    u32 contentId;
    i64 start;  // within the content
    i64 length;
    u8 count;   // 2 to 16 notes played
    u8 normal;  // in the time of 1 to 16
    u8 value;   // 2 to 6
    u8 reserved[5];
};
static_assert(sizeof(RhythmCell) == 32);

struct Slur {
    u32 id;
    u32 contentId;
    Handle from;
    Handle to;
    u8 kind;       // 0 slur, 1 phrasing, 2 dashed
    u8 placement;  // 0 auto, 1 above, 2 below
    u8 reserved[6];
};
static_assert(sizeof(Slur) == 32);

struct ClefRow {
    u32 id;
    u32 trackId;
    u32 bar;  // 0 to 1,048,575
    u8 staff;
    u8 clef;  // 0 treble, 1 treble8vb, 2 bass, 3 bass8vb, 255 auto
    u8 reserved[2];
};
static_assert(sizeof(ClefRow) == 16);

struct ReadBar {
    u32 id;
    u32 contentId;
    i64 start;
    i64 length;
    u32 barNumber;
    u32 reading;
    u64 digest;
    u32 secondContent;
    u32 reserved;
};
static_assert(sizeof(ReadBar) == 48);

struct IgnoreZone {
    u32 id;
    u32 sheet;
    u16 page;
    u8 reserved[2];
    f32 box[4];  // left, top, right, bottom as fractions of the page
};
static_assert(sizeof(IgnoreZone) == 28);

struct MasterRow {
    u32 key;  // 1
    u8 volume;
    u8 reserved[3];
};
static_assert(sizeof(MasterRow) == 8);

struct Layer {
    u32 id;
    u16 order;       // 1 to 65535
    u16 trackCount;  // 0 to 32
    u32 fade;        // milliseconds, 0 to 60,000
    char name[32];
    u32 tracks[32];
    u16 gains[32];   // thousandths, 0 to 2000
};
static_assert(sizeof(Layer) == 236);

}  // namespace vx
