// Live MIDI state: the process-wide MidiHub and the questions that decide how an
// incoming note is played.
//
// When the embedding application plays a song live, MIDI from guitars,
// keyboards and electronic drum kits arrives on input ports and the song's
// tracks go out to MIDI destinations. The hub holds the input ports with their
// settings and per-port queues, the destinations and a ring of outgoing events.
// The application fills the port and destination tables and the queues and
// binds the engine and the session; the playback engine drains the live queues
// and fills the out ring, which the application drains. kivo-mcp plays nothing
// live, so there the hub exists and stays empty.
//
// Threads: the hub is built once, under a guard, on first use. After that it is
// shared without locks: every queue and the out ring has exactly one writer and
// one reader, each side advancing only its own counter. Counters run freely and
// positions wrap modulo the queue size, so write - read is the fill level even
// after wrapping. A writer publishes an event with a release store of its
// counter and a reader takes it after an acquire load, so an event is whole
// before the other side sees it. The table queries (guitarString, bendCents,
// drumHit, destinationIndex) read settings that the application changes only
// while no engine is bound.
//
// LiveMap, pickString and PedalState are plain values of the caller. Practice
// and Recorder are state blocks of a per-song session that the core creates and
// frees without reading. Nothing here is fatal; queries answer -1 or a neutral
// value.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Document;
// The audio engine and the MCP server's per-song session live outside the core;
// the hub only keeps their addresses.
struct Engine;
struct Session;

constexpr u32 kMidiPortCount = 16;
constexpr u32 kMidiDestinationCount = 16;
constexpr u32 kMidiQueueSize = 512;
constexpr u32 kMidiOutRingSize = 4096;
constexpr u32 kMidiNameBytes = 128;
constexpr u8 kNoNoteElement = 255;  // a note table entry the kit map decides

// The mode of an input port.
enum : u8 { kPortPlain = 0, kPortDrums = 1, kPortGuitar = 2 };

// --- Events and queues ------------------------------------------------------------------

struct MidiEvent {
    f64 time;  // seconds
    u16 port;  // input port index
    u8 status;
    u8 data1;
    u8 data2;
    u8 reserved[3];
};
static_assert(sizeof(MidiEvent) == 16);

// An outgoing event, opaque to the hub.
struct MidiOutEvent {
    u8 bytes[16];
};

// Events from one writer to one reader.
struct MidiQueue {
    MidiEvent events[kMidiQueueSize];
    u32 read;   // advanced only by the reader
    u32 write;  // advanced only by the writer

    // Writer side: false, dropping the event, when the queue is full.
    bool push(const MidiEvent& event);
    // Reader side: the oldest event; false when the queue is empty.
    bool pop(MidiEvent* out);
};

struct MidiOutRing {
    MidiOutEvent events[kMidiOutRingSize];
    u32 write;  // advanced only by the engine
    u32 read;   // advanced only by the application

    // Engine side: false, dropping the event, when 4096 events are waiting.
    bool push(const MidiOutEvent& event);
    // Application side: the oldest event; false when none is waiting.
    bool pop(MidiOutEvent* out);
    // Events waiting.
    u32 fill() const;
};

// --- Ports and destinations ---------------------------------------------------------------

// One input port. Fields the core neither reads nor interprets belong to the
// application; reset only gives them their starting values.
struct InputPort {
    char name[kMidiNameBytes];
    u8 appSettings[3];   // the application's; reset to 0, 1, 1
    u8 mode;             // kPortPlain, kPortDrums or kPortGuitar
    u8 kitMap;           // drums: index into kMaps
    u8 firstChannel;     // guitar: channel 0 to 15 of the first string
    u8 ascending;        // guitar: 1 when string 0 is on the first channel
    u8 bendRange;        // guitar: semitones of a full bend
    u8 legato;           // guitar: a new key on a sounding string slurs from its note
    u8 appFlags[8];      // the application's; reset to 0
    u8 noteElements[128];    // drums: element per note, kNoNoteElement to ask the kit map
    u8 noteTechniques[128];  // drums: technique per note
    u8 appValues[16];    // the application's; reset to 0
    MidiQueue live;      // events waiting for the engine
    MidiQueue second;    // the application's other queue
};

struct MidiDestination {
    char name[kMidiNameBytes];  // named elsewhere by hashKey of this name
    u8 enabled;
    u8 clock;  // wants MIDI clock
    u16 appValue;
};

struct MidiHub {
    InputPort ports[kMidiPortCount];
    u32 portCount;
    MidiDestination destinations[kMidiDestinationCount];
    u32 destinationCount;
    MidiOutRing out;
    Engine* engine;    // the engine that drains the live queues; null in kivo-mcp
    Session* session;  // the session that owns live input

    // Empties every queue, the ring and both tables and unbinds engine and
    // session; every port slot gets its defaults (mode plain, kit map 0, first
    // channel 0, ascending, bend range 24, both note tables 255, empty name).
    void reset();

    // The index of the first enabled destination whose name's hashKey is `key`;
    // -1 when none.
    i32 destinationIndex(u32 key) const;
    // Any enabled destination wants MIDI clock.
    bool clockWanted() const;
    // The string a note on `channel` belongs to on a guitar port with `strings`
    // strings; -1 for another kind of port or a channel outside its strings.
    i32 guitarString(u32 port, u8 channel, u32 strings) const;
    // A pitch bend in cents: the port's bend range on a guitar port, else 2
    // semitones, for a full bend.
    f32 bendCents(u32 port, u8 lsb, u8 msb) const;
    // The element and technique a drum note hits, packed as element + 256 x
    // technique: the drum port's own note table, else its kit map; General MIDI
    // for any other port.
    u32 drumHit(u32 port, u8 note) const;

    // The oldest event of the first port whose live queue holds one, for the
    // bound engine only; false for any other engine or when all are empty.
    bool popLive(const Engine* caller, MidiEvent* out);
    // Binds the engine that may drain the live queues (the application, once
    // its engine runs).
    void bindEngine(Engine* e);
    // Clears the engine binding if it still names `bound` (the engine calls this
    // as it goes away).
    void unbindEngine(const Engine* bound);
    // Clears the session if it is `owner` (the session calls this as it goes).
    void releaseSession(const Session* owner);
};

// The process-wide hub, built and reset on first use.
MidiHub& midiHub();

// --- Kit maps -----------------------------------------------------------------------------

// A note a kit sends for another element or technique than General MIDI says.
struct KitMapHit {
    u8 note;
    u8 element;
    u8 technique;
};

struct KitMap {
    const char* key;   // "gm", "roland", "yamaha", "alesis"
    const char* name;
    const KitMapHit* hits;
    u32 hitCount;
};

constexpr u32 kKitMapCount = 4;
extern const KitMap kMaps[kKitMapCount];

// The element and technique of `note` in kit map `map` (4 and above count as
// General MIDI), packed as element + 256 x technique.
u32 kitMapHit(u32 map, u8 note);

// --- A track seen from live input -------------------------------------------------------------

struct LiveMap {
    u8 kind;             // the track's kind
    u8 count;            // strings or lanes, at most 16
    u8 fretCount;
    u8 openPitches[16];  // fretted tracks: tuning plus capo per string
    u8 laneOfElement[256];  // drum tracks: the lane that plays each element, 255 none
};

// The live view of the track at `trackIndex` in the track table (a position,
// not an id); a cleared map when there is no such track.
void buildLiveMap(const Document& doc, u32 trackIndex, LiveMap* out);

// The string that plays `pitch` best among those whose bit in `busyStrings` is
// clear: open strings first, then the fret nearest `lastFret` (when above 0),
// ties to the lower fret, then the lower string; -1 when none can.
i32 pickString(const LiveMap& map, u8 pitch, u16 busyStrings, int lastFret);

// --- Hi-hat pedal ---------------------------------------------------------------------------

enum : u8 { kHatClosed = 0, kHatOpen = 1, kHatHalf = 2 };

// Closed at 90 and above, open below 30, half between.
u8 hatTechniqueForPedal(u8 position);

struct PedalState {
    u8 position[kMidiPortCount];  // 0 to 127 per input port
    u16 known;                    // bit p: the position of port p is known
    u8 reserved[2];

    // A hi-hat stroke on a port whose pedal is known takes the pedal's
    // technique; everything else keeps `technique`.
    u8 technique(u16 port, u8 element, u8 technique) const;
};

// --- Session blocks ---------------------------------------------------------------------------

// The state of a practice run or a recording in a session: three growable lists
// and a block of settings whose meaning is the application's.
struct SessionBlock {
    Array<u8> lists[3];
    u8 settings[128];

    // Empty lists on `alloc` (null: defaultAllocator()), settings zero.
    void init(Allocator* alloc);
    // Frees the lists; safe on a zeroed block.
    void destroy();
};

struct Practice : SessionBlock {};
struct Recorder : SessionBlock {};

}  // namespace vx
