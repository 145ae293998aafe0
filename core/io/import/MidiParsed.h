// The two stages of a MIDI import and the record between them. Only the
// importer and its tests include this.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"
#include "core/io/import/MidiImport.h"

namespace vx {

struct ParsedMarker {
    u64 tick;  // file ticks
    char text[48];
};

struct ParsedLyric {
    u64 tick;
    u32 track;     // source track
    u8 hyphen;
    u8 fromText;   // 1: from a text event, 0: from a lyric event
    char text[23]; // 1 to 22 bytes
    u8 reserved;
};

// A note-on paired with its note-off.
struct RawNote {
    u64 start;  // file ticks
    u64 end;    // after start
    u32 part;
    u32 order;  // reading order, so that sorting is the same everywhere
    u8 key;
    u8 velocity;
    u8 reserved[6];
};

struct RawControl {
    u64 tick;
    u32 part;
    u32 sequence;
    u8 status;  // 0xB0, 0xC0, 0xD0 or 0xE0
    u8 data1;
    u8 data2;
    u8 reserved[5];
};

// One source track and channel.
struct MidiPart {
    u32 track;
    u8 channel;   // 0 to 15
    u8 program;   // 255: none seen yet
    i16 volume;   // -1: none seen yet
    i16 pan;      // -1: none seen yet
    u8 reserved[2];
    u32 notes;
};

struct TimedValue {
    u64 tick;
    u32 value;
    u32 sequence;
};

struct TrackName {
    char text[48];
};

struct Parsed {
    Array<ParsedMarker> markers;
    Array<ParsedLyric> lyrics;
    Array<RawNote> notes;
    Array<RawControl> controls;
    Array<MidiPart> parts;
    Array<TimedValue> tempos;  // microseconds per quarter
    Array<TimedValue> meters;  // numerator | denominator power << 8
    Array<TimedValue> keys;    // (sharps + 7) | minor << 8
    Array<TrackName> names;    // one per "MTrk" chunk
    u32 division;              // file ticks per quarter
    u32 sequence;              // shared by tempos, meters, keys and controls
    u8 karaoke;
    u8 lyricEvents;            // a lyric event was read, kept or not
    u8 reserved[2];

    void init(Allocator* alloc);
    void destroy();
};

// Reads the file into `parsed` (initialised by the caller); returns a result
// code: kMidiDone when notes were read, else the reason there is nothing to
// build. Memory running out is kMidiDamaged.
int readMidi(const u8* data, u64 size, Parsed& parsed);

// Writes the song; `parsed` holds at least one note. Sorts its arrays.
int buildMidiSong(Parsed& parsed, Document& document, MidiImportReport* report);

// Song ticks of a file tick, halves going up; never above kMidiLastTick.
i64 midiSongTick(u64 fileTick, u32 division);
// Song ticks stay within 32 bits so that tempo keys and bar numbers stay
// exact; a later event lands on this tick.
constexpr i64 kMidiLastTick = 0xFFFFFFFFll;

}  // namespace vx
