// The entries of a song file that carry what belongs to a song but not to its
// music: "view.json", the state of the song's window (ViewState), and
// "controls.json", the song's MIDI controller bindings, track outputs and
// practice log.
//
// Both are outside input when read: every member falls back to its default
// when it is absent, of the wrong kind or out of range, and an entry that does
// not parse changes nothing of the song (a bad "controls.json" only leaves the
// three lists empty). Items of "controls.json" that do not validate are
// dropped without being counted as skipped.
#pragma once

#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

struct Loader;

// --- The view state ------------------------------------------------------------------
// Names of the enumerated fields are given where "view.json" spells them out;
// a value past its table is written as the name of the default noted.

// The instrument panel ("instrument"); all zero is the default except
// velocity (255), level (96) and zoom (1).
struct ViewInstrument {
    u32 track;        // 0: the selected track; else 1 to 2147483646
    f32 zoom;         // 0.25 to 4 when read; 1 normal
    u8 face;          // 0 auto, 1 fretboard, 2 keyboard, 3 pads
    u8 others;        // 0 auto, 1 off, 2 dim
    u8 style;         // 0 wood, 1 flat
    u8 labels;        // 0 auto, 1 names, 2 none, 3 degrees, 4 intervals
    u8 orientation;   // 0 auto, 1 horizontal, 2 vertical
    u8 spacing;       // 0 auto, 1 real, 2 even
    u8 window;        // 0 follow, 1 whole, 2 low, 3 high
    u8 capoFretsHidden;
    u8 falling;
    u8 lookahead;     // 0 "4 beats", 1 "2 beats", 2 "8 beats", 3 "1 bar", 4 "2 bars"
    u8 keys;          // 0 auto, 1 small, 2 medium, 3 large
    u8 overlay;       // 0 none, 1 key, 2 scale, 3 chord
    u8 scale;         // 0 to 18, kOverlayScales
    u8 root;          // 0 none, 1 to 12 from C
    u8 position;      // 0, or 1 to 7
    u8 velocity;      // 0 position, 1 fixed, 2 pressure; 255 unset
    u8 level;         // 1 to 127 when read; 96 the default
    u8 strum;         // 1: the song's chord
    u8 letRing;
    u8 snapBends;
    u8 upperRowOn;    // 1: upperRow is set
    u8 upperRow;      // 0 to 52
    u8 reserved[2];
};

// The tool tray ("tray"). Tool sets hold bits 1 to 16, one per tray tool.
struct ViewTray {
    u32 pinned;
    u32 unpinned;
    u32 expanded;
    u8 keypad;
    u8 layout;   // 0 automatic, 1 "on", 2 "off"
    u8 last[7];  // the remembered tool (1 to 16, 0 none) of each tray context
    u8 reserved[3];
};

// A sheet image shown beside the score ("image").
struct ViewImage {
    u32 sheet;      // 0 none; else 1 to 2147483646
    f32 zoom;       // 0.1 to 16 when read; 1 normal
    f32 x;
    f32 y;
    f32 threshold;  // strictly between 0 and 1, or 1 (none)
    u8 followOff;
    u8 original;
    u8 stavesHidden;
    u8 layers;      // bits of the sheet-image layers; 1 the default
};

// The score's display settings ("score").
struct ViewScore {
    u32 presentation;  // 0 none; else 1 to 2147483647
    f32 space;         // staff space, 3 to 16; 0 the default
    u8 font;           // 0 bravura, 1 leland, 2 petaluma
    u8 tab;
    u8 written;
    u8 align;
    u8 theme;          // a score theme index; 255 unset
    u8 pages;          // 0 or 1; 255 unset
    u8 followsPlaylistOff;
    u8 reserved;
};

struct ViewBrush {
    f32 size;      // 8 to 160
    f32 strength;  // 0.1 to 1
    u8 lens;       // 1 to 5 (a lens other than none)
    u8 action;     // 0 raise, 1 lower, 2 soften
    u8 reserved[2];
};

struct ViewVideo {
    f32 right;
    f32 top;
    f32 width;
    u8 visible;
    u8 reserved[3];
};

constexpr u32 kViewExpandedCapacity = 64;

// Stage header items: hidden bits 0 to 4 ("section", "next", "bar", "beats",
// "tempo"). Stage flags: bits 0 to 4 "chords", "lyrics", "cues", "guessed",
// "tab".
constexpr u8 kStageFlagsDefault = 0x0F;
// Mixer bits: 0 sends hidden, 1 buses hidden, 2 narrow strips.
enum : u8 { kMixerSendsHidden = 1, kMixerBusesHidden = 2, kMixerNarrow = 4 };

// The view settings of a song window, one field per "view.json" member (the
// members that are objects have a record of their own). The embedding
// application fills it from its window when a song is saved and reads it back
// from the extras after an open; the song file only carries it.
struct ViewState {
    f64 pixelsPerTick;
    f64 scrollTick;
    f64 speed;             // playback speed, 1 normal
    i64 caretTick;         // 0 or above
    f32 scrollY;
    u32 caretTrack;        // 0 to 1000
    u8 caretString;        // 0 to 15
    u8 caretStep;          // 0 to 6; 255 none
    u8 caretDotted;
    u8 caretTriplet;
    u8 gridResolution;     // kGridResolutions
    u8 gridSnap;
    u8 follow;             // 0 off, 1 page, 2 continuous
    u8 showBends;
    u8 showArticulations;
    u8 lens;               // 0 none, 1 velocity, 2 timing, 3 length, 4 detune, 5 confidence
    u8 valueBars;
    u8 noteInspectorHidden;
    u8 entryAtPlayhead;    // 1: note entry follows the playhead, not the caret
    u8 mixerSends;         // 1: the mixer shows its sends face
    u8 displayShows;       // 0 tracks, 1 arrangement, 5 score, 10 stage, 15 chart
    u8 displaySize;        // 0 to 2
    u8 displayBlank;
    u8 displayDelayAuto;
    u16 displayDelay;      // 0 to 500
    u8 stageLayout;        // 0 lines, 1 notation, 2 chart, 3 bigChord, 4 lyrics
    u8 stageBars;          // 1 to 4
    u8 stageTheme;         // 0 stage, 1 daylight
    u8 stageFlags;
    u8 stageSize;          // 75 to 200
    u8 stageAllParts;
    u8 stageHeaderHidden;
    u8 chartBars;          // 2, 4 or 8; 0 counts as 4
    u8 chartPlayedOut;
    u8 chartPaletteHidden;
    u8 chartRepeatInsertsHidden;
    u8 mixer;              // kMixerSendsHidden | ...
    u8 stepGrid;
    u8 setupSection;       // 0 page ... 8 presentation
    u8 songRowsCustom;     // 1: the song rows were chosen by the person
    u8 songRows;           // bits 0 to 6: markers, signature, key, chords, tempo, lyrics, rhythm
    u8 soundMode;          // 0 rack, 1 patch
    u8 soundOrientation;   // 0 auto, 1 vertical, 2 horizontal
    u8 soundAll;
    u8 metronome;
    u8 reserved[4];
    ViewInstrument instrument;
    ViewTray tray;
    ViewImage image;
    ViewScore score;
    ViewBrush brush;
    ViewVideo video;
    u32 expandedCount;     // at most kViewExpandedCapacity
    u32 expanded[kViewExpandedCapacity];
    u32 reservedTail;
};
// No padding: a view state compares and copies byte for byte.
static_assert(sizeof(ViewState) == 472);

// Writes "view.json" (one object) for `view`.
void writeView(JsonWriter& w, const ViewState& view);
// Zeroes `out`, then fills every field from the parsed "view.json", absent
// members taking their defaults. False, leaving `out` untouched, when the value
// is not an object.
bool readView(JsonValue* value, ViewState* out);

// Tray tools by name: 1 to 16 for a tray tool, 0 for null or any other text.
u8 trayTool(const char* name);
// Writes `key` and a compact array of the names of the tools 1 to 16 in
// `tools`, in tool order; nothing when the set holds none.
void writeTools(JsonWriter& w, const char* key, u32 tools);
// The set of tools named by the text items of an array; 0 for anything else.
u32 readTools(const JsonValue* value);

// --- controls.json -------------------------------------------------------------------

// Whether a save writes "controls.json" for this document: it has a binding,
// an output, a practice entry or a kept "outputs" or "controls" item.
bool hasControls(const Document& doc);
// Writes "controls.json" (one object).
void writeControls(JsonWriter& w, const Document& doc);
// Empties the document's bindings, outputs and practice log, then reads the
// parsed "controls.json" (null when the entry is absent or did not parse) into
// the loaded document. Runs after "song.json" is loaded, so that the kept
// tracks and patches are known.
void readControls(Loader& loader, JsonValue* value);

}  // namespace vx
