// "view.json" and "controls.json".
//
// Index:
//   --- Name tables
//   --- view.json: writing
//   --- view.json: reading
//   --- controls.json: writing
//   --- controls.json: reading
#include "core/io/song/SideEntries.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/app/ImageLayers.h"
#include "core/io/song/SongJson.h"
#include "core/model/Bindings.h"
#include "core/model/Patch.h"
#include "core/score/ScoreTheme.h"

namespace vx {
namespace {

// --- Name tables ------------------------------------------------------------------------------

template <u32 N>
struct Names {
    // N is given by hand for each table below. Too few texts would leave null entries at the end,
    // and find passes the entries it tries to strcmp, so the count and the list have to change
    // together.
    const char* names[N];
    static constexpr u32 count = N;

    // The name of `value`; the name of `fallback` for a value past the table.
    const char* of(u32 value, u32 fallback) const { return names[value < N ? value : fallback]; }
    // The index of `text`; -1 for null or a text not in the table.
    i32 find(const char* text) const {
        // Lets the readers hand over the result of textOf directly, which is null for a missing
        // member.
        if (!text) return -1;
        for (u32 i = 0; i < N; ++i)
            if (std::strcmp(names[i], text) == 0) return i32(i);
        return -1;
    }
    // The index of `text`, or `fallback` when it is not in the table.
    u8 read(const char* text, u8 fallback) const {
        // The signed result is tested before it is narrowed: -1 cast to u8 would be 255, which is
        // also kUnset.
        i32 at = find(text);
        return at < 0 ? fallback : u8(at);
    }
};

// In this and the tables below, a name's position is the number held in the view, while the file
// holds the name. Moving an entry changes what the numbers in memory mean, and renaming one makes
// files with the old name fall back to the default. Here "1/8" is 5.
const Names<13> kGridResolutions = {{"step", "auto", "bar", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64", "1/4T",
                                     "1/8T", "1/16T", "1/32T"}};
const Names<3> kFollows = {{"off", "page", "continuous"}};
// Shared by the view's own lens, where 0 ("none") is allowed, and by the brush, which accepts 1 to
// 5.
const Names<6> kLenses = {{"none", "velocity", "timing", "length", "detune", "confidence"}};
const Names<5> kStageLayouts = {{"lines", "notation", "chart", "bigChord", "lyrics"}};
const Names<2> kStageThemes = {{"stage", "daylight"}};
// Position i is bit i of stageFlags. The first four are on when absent from the file and "tab" is
// off, which readStage decides with i < 4, so the order matters there too.
const Names<5> kStageFlagNames = {{"chords", "lyrics", "cues", "guessed", "tab"}};
// Position i is bit i of stageHeaderHidden, where a set bit means the item is not shown.
const Names<5> kStageHeaderItems = {{"section", "next", "bar", "beats", "tempo"}};
// "major" is index 0 and so is not written out. An absent, unknown or "major" scale reads as 0
// alike.
const Names<19> kOverlayScales = {{"major", "natural-minor", "harmonic-minor", "melodic-minor", "dorian", "phrygian",
                                   "lydian", "mixolydian", "locrian", "major-pentatonic", "minor-pentatonic", "blues",
                                   "major-arpeggio", "minor-arpeggio", "dominant-7-arpeggio", "major-7-arpeggio",
                                   "minor-7-arpeggio", "half-diminished-arpeggio", "diminished-7-arpeggio"}};
// Position i is the slot in ViewTray::last that remembers the tool for that context.
const Names<7> kTrayContexts = {{"none", "notes", "bent", "graced", "modded", "chord", "smart"}};
// A tool's position is also its bit number in the pinned, unpinned and expanded masks. The empty
// name holds place 0 for "no tool", so the first real tool is bit 1.
const Names<17> kTrayTools = {{"", "transpose", "review", "tuner", "keypad", "write", "chart", "instrument", "brush",
                               "chord", "graces", "modifier", "bend", "smart", "note", "ask", "shortcuts"}};
const Names<9> kSetupSections = {
    {"page", "staves", "spacing", "notation", "repeats", "text", "rhythm", "song", "presentation"}};
// Position i is bit i of songRows. Seven names fill the mask 0x7F tested in writeSongRows, so an
// eighth name needs that mask widened.
const Names<7> kSongRows = {{"markers", "signature", "key", "chords", "tempo", "lyrics", "rhythm"}};
const Names<3> kBrushActions = {{"raise", "lower", "soften"}};
const Names<3> kScoreFonts = {{"bravura", "leland", "petaluma"}};
const Names<2> kSoundModes = {{"rack", "patch"}};
const Names<3> kSoundOrientations = {{"auto", "vertical", "horizontal"}};

// The instrument panel's named settings, index 0 being the default.
const Names<4> kFaces = {{"auto", "fretboard", "keyboard", "pads"}};
const Names<3> kOthers = {{"auto", "off", "dim"}};
const Names<2> kStyles = {{"wood", "flat"}};
const Names<5> kLabels = {{"auto", "names", "none", "degrees", "intervals"}};
const Names<3> kOrientations = {{"auto", "horizontal", "vertical"}};
const Names<3> kSpacings = {{"auto", "real", "even"}};
const Names<4> kWindows = {{"follow", "whole", "low", "high"}};
const Names<5> kLookaheads = {{"4 beats", "2 beats", "8 beats", "1 bar", "2 bars"}};
const Names<4> kKeySizes = {{"auto", "small", "medium", "large"}};
const Names<4> kOverlays = {{"none", "key", "scale", "chord"}};
// The empty name at 0 stands for no chosen root, so "C" is 1 and can be written like other
// settings that differ from the default.
const Names<13> kRoots = {{"", "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"}};
// Unlike the neighbouring tables, index 0 is a choice that gets written. The unset state is a
// value past the table, see velocityUnset.
const Names<3> kVelocities = {{"position", "fixed", "pressure"}};
const Names<2> kStrums = {{"", "songsChord"}};

// "shows" of "display": the few values that have names of their own.
struct ShowsName {
    // Stored number of the view. The numbers are sparse, which is why this is a list of pairs and
    // not a Names table.
    u8 value;
    const char* name;
};
// The score, number 5, is left out on purpose: the writer starts from "score" and the reader from
// kShowsScore, and an entry found here overrides that start.
const ShowsName kShows[] = {{0, "tracks"}, {1, "arrangement"}, {10, "stage"}, {15, "chart"}};
constexpr u8 kShowsScore = 5;

// Lies outside the valid steps 0 to 6. The caret writes it as plain 255, which readCaret finds out
// of range and turns into kNoStep again, so the state survives a save.
constexpr u8 kNoStep = 255;
// Marks a u8 setting with no choice made, where 0 is already a real value: the velocity curve, the
// score's theme and its pages flag.
constexpr u8 kUnset = 255;
constexpr u8 kDefaultLevel = 96;
constexpr u16 kDefaultDelay = 150;
constexpr u8 kDefaultStageBars = 2;
constexpr u8 kDefaultStageSize = 100;
constexpr u8 kDefaultChartBars = 4;
constexpr f32 kDefaultSpace = 7;
// Bit 0 is masked out because tool 0 means "no tool".
constexpr u32 kTrayToolBits = 0x1FFFE;  // tools 1 to 16
// One below the largest i32. It also bounds the image's sheet number in readImage.
constexpr u32 kMaxInstrumentTrack = 2147483646;

// NaN fails both comparisons and counts as out of range, so callers end up with their fallback.
bool inRangeReal(f64 v, f64 low, f64 high) { return v >= low && v <= high; }

// A member that may be written as a plain f32 number: anything outside f32's
// finite range falls back, so no infinity reaches the view or the log.
f32 toF32(f64 v, f32 fallback) { return std::isfinite(v) && std::fabs(v) <= FLT_MAX ? f32(v) : fallback; }

// The double nearest the shortest decimal that reads back as `v`, so an f32
// field is written as 0.6 rather than as the digits of its exact binary value.
f64 shortF32(f32 v) {
    // NaN is unequal to itself, so no decimal could pass the test below. Non-finite values are
    // handed back unchanged.
    if (!std::isfinite(v)) return v;
    char text[32];
    // Tries one significant digit, then two, up to eight. For 0.6f the first try prints "0.6", and
    // 0.6 narrowed to f32 equals the input, so 0.6 is returned where a plain widening would give
    // 0.6000000238.
    for (int digits = 1; digits < 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, f64(v));
        f64 back = std::strtod(text, nullptr);
        if (f32(back) == v) return back;
    }
    // Some floats need nine digits to be told from their neighbours. They come out as the exact
    // widened value, which still reads back as the same f32.
    return v;
}

// Member writers: the key, then the value.
void putNumber(JsonWriter& w, const char* key, f64 v) {
    w.key(key);
    w.number(v);
}
// The argument's type picks the overload: an f32 is shortened first, an f64 goes out as it is. A
// caller that has already rounded its value should pass an f64.
void putNumber(JsonWriter& w, const char* key, f32 v) { putNumber(w, key, shortF32(v)); }
void putInteger(JsonWriter& w, const char* key, i64 v) {
    w.key(key);
    w.integer(v);
}
void putBool(JsonWriter& w, const char* key, bool v) {
    w.key(key);
    w.boolean(v);
}
void putString(JsonWriter& w, const char* key, const char* v) {
    w.key(key);
    w.string(v);
}

// --- view.json: writing -----------------------------------------------------------------------

void writeCaret(JsonWriter& w, const ViewState& v) {
    w.key("caret");
    w.beginObject(true);
    putInteger(w, "track", v.caretTrack);
    putInteger(w, "tick", v.caretTick);
    putInteger(w, "string", v.caretString);
    putInteger(w, "step", v.caretStep);
    putBool(w, "dotted", v.caretDotted != 0);
    putBool(w, "triplet", v.caretTriplet != 0);
    w.endObject();
}

// Left out entirely when each field equals what readDisplay sets for a missing object. The
// defaults tested here and those in the reader have to stay the same, or an omitted object would
// load as something else. The other sections that omit themselves follow the same rule.
void writeDisplay(JsonWriter& w, const ViewState& v) {
    if (v.displayShows == kShowsScore && v.displaySize == 0 && !v.displayBlank && v.displayDelayAuto &&
        v.displayDelay == kDefaultDelay)
        return;
    w.key("display");
    w.beginObject(false);
    // A stored number without an entry in kShows is written as "score" and so loads as 5.
    const char* shows = "score";
    for (const ShowsName& s : kShows)
        if (s.value == v.displayShows) shows = s.name;
    putString(w, "shows", shows);
    putInteger(w, "size", v.displaySize);
    if (v.displayBlank) putBool(w, "blank", true);
    putBool(w, "delayAuto", v.displayDelayAuto != 0);
    putInteger(w, "delay", v.displayDelay);
    w.endObject();
}

// Skipped at the defaults. kStageFlagsDefault has to match the flags readStage builds for a
// missing object, which are the first four set and "tab" clear, 0x0F.
void writeStage(JsonWriter& w, const ViewState& v) {
    if (v.stageLayout == 0 && v.stageBars == kDefaultStageBars && v.stageTheme == 0 &&
        v.stageFlags == kStageFlagsDefault && v.stageSize == kDefaultStageSize && v.stageHeaderHidden == 0 &&
        !v.stageAllParts)
        return;
    w.key("stage");
    w.beginObject(false);
    putString(w, "layout", kStageLayouts.of(v.stageLayout, 0));
    putInteger(w, "bars", v.stageBars);
    putString(w, "theme", kStageThemes.of(v.stageTheme, 0));
    // Once the object is written, the five flags are spelled out whether on or off. Flags of 0x13
    // give chords, lyrics and tab true, cues and guessed false.
    for (u32 i = 0; i < kStageFlagNames.count; ++i) putBool(w, kStageFlagNames.names[i], (v.stageFlags >> i) & 1);
    // A size outside 75 to 200, such as 0 in a zeroed view, is replaced by 100, the value the
    // reader would choose for it.
    putInteger(w, "size", inRange(i64(v.stageSize), 75, 200) ? v.stageSize : kDefaultStageSize);
    if (v.stageAllParts) putBool(w, "allParts", true);
    w.key("header");
    w.beginObject(false);
    // The view keeps hidden bits while the file says what is shown, so the bit is inverted. A mask
    // of 0x08 writes "beats" as false and the other four as true.
    for (u32 i = 0; i < kStageHeaderItems.count; ++i)
        putBool(w, kStageHeaderItems.names[i], !((v.stageHeaderHidden >> i) & 1));
    w.endObject();
    w.endObject();
}

// Zero bars means no choice yet and counts as the default of 4, both in the test for leaving the
// object out and in the number written.
void writeChart(JsonWriter& w, const ViewState& v) {
    if ((v.chartBars == 0 || v.chartBars == kDefaultChartBars) && !v.chartPlayedOut && !v.chartPaletteHidden &&
        !v.chartRepeatInsertsHidden)
        return;
    w.key("chart");
    w.beginObject(false);
    putInteger(w, "bars", v.chartBars ? v.chartBars : kDefaultChartBars);
    if (v.chartPlayedOut) putBool(w, "playedOut", true);
    // Stored as hidden but written as shown, so false is the one value that appears. An absent
    // member reads as true and clears the hidden flag.
    if (v.chartPaletteHidden) putBool(w, "palette", false);
    if (v.chartRepeatInsertsHidden) putBool(w, "repeatInserts", false);
    w.endObject();
}

// Tests the three known bits and not the whole byte, so any other bit alone does not produce an
// empty object.
void writeMixer(JsonWriter& w, u8 mixer) {
    if (!(mixer & (kMixerSendsHidden | kMixerBusesHidden | kMixerNarrow))) return;
    w.key("mixer");
    w.beginObject(true);
    if (mixer & kMixerSendsHidden) putBool(w, "sends", false);
    if (mixer & kMixerBusesHidden) putBool(w, "buses", false);
    if (mixer & kMixerNarrow) putString(w, "strips", "narrow");
    w.endObject();
}

// Covers kUnset and any other number past the three curves. writeInstrument relies on this before
// it indexes kVelocities.names directly.
bool velocityUnset(u8 velocity) { return velocity >= 3; }
// Level 0 is what a zeroed view holds. It counts as the default, so it is omitted and loads as 96.
bool levelDefault(u8 level) { return level == 0 || level == kDefaultLevel; }
// Written as a negated comparison so that NaN counts as the default along with zero and negative
// zooms.
bool zoomDefault(f32 zoom) { return !(zoom > 0) || zoom == 1; }

// A named instrument setting, written when it is one of the table's named
// values other than the default.
template <u32 N>
void putSetting(JsonWriter& w, const char* key, const Names<N>& names, u8 value) {
    // Index 0 is skipped because readSetting gives 0 for a missing member. Numbers past the table
    // are skipped as well, since they have no name.
    if (value >= 1 && value < N) putString(w, key, names.names[value]);
}

void writeInstrument(JsonWriter& w, const ViewInstrument& in) {
    // Lists the settings written below. A setting added below but not here would be lost whenever
    // it is the only one that differs from its default.
    bool plain = in.face == 0 && in.others == 0 && in.style == 0 && in.labels == 0 && in.orientation == 0 &&
                 in.spacing == 0 && in.window == 0 && in.capoFretsHidden == 0 && in.track == 0 &&
                 in.falling == 0 && in.lookahead == 0 && in.keys == 0 && in.overlay == 0 && in.scale == 0 &&
                 in.root == 0 && in.position == 0 && velocityUnset(in.velocity) && levelDefault(in.level) &&
                 in.strum == 0 && in.letRing == 0 && in.snapBends == 0 && zoomDefault(in.zoom) &&
                 in.upperRowOn == 0;
    if (plain) return;
    w.key("instrument");
    w.beginObject(false);
    putSetting(w, "face", kFaces, in.face);
    putSetting(w, "others", kOthers, in.others);
    putSetting(w, "style", kStyles, in.style);
    putSetting(w, "labels", kLabels, in.labels);
    putSetting(w, "orientation", kOrientations, in.orientation);
    putSetting(w, "spacing", kSpacings, in.spacing);
    putSetting(w, "window", kWindows, in.window);
    if (in.capoFretsHidden) putBool(w, "capoFrets", false);
    if (in.track) putInteger(w, "track", in.track);
    if (in.falling) putBool(w, "falling", true);
    putSetting(w, "lookahead", kLookaheads, in.lookahead);
    putSetting(w, "keys", kKeySizes, in.keys);
    putSetting(w, "overlay", kOverlays, in.overlay);
    putSetting(w, "scale", kOverlayScales, in.scale);
    putSetting(w, "root", kRoots, in.root);
    if (in.position) putInteger(w, "position", in.position);
    if (!velocityUnset(in.velocity)) putString(w, "velocity", kVelocities.names[in.velocity]);
    if (!levelDefault(in.level)) putInteger(w, "level", in.level);
    putSetting(w, "strum", kStrums, in.strum);
    if (in.letRing) putBool(w, "letRing", true);
    if (in.snapBends) putBool(w, "snapBends", true);
    if (!zoomDefault(in.zoom)) putNumber(w, "zoom", in.zoom);
    // Row 0 is a valid row, so a separate flag tells whether one is set. Testing upperRow itself
    // would drop row 0.
    if (in.upperRowOn) putInteger(w, "upperRow", in.upperRow);
    w.endObject();
}

// Writes the object when at least one of keypad, layout, a tool mask or a remembered tool is set.
// Masks are cut to tools 1 to 16 first, so stray bits do not count.
void writeTray(JsonWriter& w, const ViewTray& t) {
    bool remembered = false;
    for (u8 tool : t.last) remembered = remembered || tool != 0;
    bool tools = ((t.pinned | t.unpinned | t.expanded) & kTrayToolBits) != 0;
    if (!t.keypad && !tools && !remembered && t.layout != 1 && t.layout != 2) return;
    w.key("tray");
    w.beginObject(false);
    if (t.keypad) putBool(w, "keypad", true);
    // 1 is "on" and 2 is "off". With 0 the member is absent, and readTray maps that back to 0.
    if (t.layout == 1 || t.layout == 2) putString(w, "layout", t.layout == 1 ? "on" : "off");
    writeTools(w, "pinned", t.pinned);
    writeTools(w, "unpinned", t.unpinned);
    writeTools(w, "expanded", t.expanded);
    // Stricter than the remembered test above: a number past 16 has no name, so it must neither
    // open "last" nor be used as an index into kTrayTools.
    bool anyLast = false;
    for (u8 tool : t.last) anyLast = anyLast || inRange(i64(tool), 1, 16);
    if (anyLast) {
        w.key("last");
        w.beginObject(true);
        for (u32 i = 0; i < kTrayContexts.count; ++i)
            if (inRange(i64(t.last[i]), 1, 16)) putString(w, kTrayContexts.names[i], kTrayTools.names[t.last[i]]);
        w.endObject();
    }
    w.endObject();
}

// Both ends mean no threshold. 1 is the value readImage stores for an absent one, and 0 is what a
// zeroed view holds.
bool thresholdSet(f32 t) { return t > 0 && t < 1; }

void writeImage(JsonWriter& w, const ViewImage& im) {
    bool zoomed = im.zoom > 0 && im.zoom != 1;
    if (!im.sheet && !zoomed && im.x == 0 && im.y == 0 && !im.followOff && !im.original && !im.stavesHidden &&
        im.layers == 1 && !thresholdSet(im.threshold))
        return;
    w.key("image");
    w.beginObject(true);
    // Sheet 0 means none. It is written as it stands, and since the reader accepts 1 and up it
    // falls back to 0 there.
    putInteger(w, "sheet", im.sheet);
    putNumber(w, "zoom", im.zoom > 0 ? im.zoom : 1.0f);
    putNumber(w, "x", im.x);
    putNumber(w, "y", im.y);
    if (im.followOff) putBool(w, "follow", false);
    if (im.original) putBool(w, "original", true);
    if (im.stavesHidden) putBool(w, "staves", false);
    // The default mask 1 is implied by absence. A mask of 0 is written as an empty array, which
    // readImage keeps apart from a missing member: the array gives 0, absence gives 1.
    if (im.layers != 1) {
        w.key("layers");
        w.beginArray(true);
        // Steps through seven single bits, 1, 2, 4 up to 64, asking for each set bit's name.
        for (u32 bit = 1; bit <= 64; bit <<= 1)
            if (im.layers & bit) w.string(vx_image_layer_name(bit));
        w.endArray();
    }
    // Rounds to two decimals: 0.456 becomes 45.6, plus 0.5 is 46.1, floored to 46 and written as
    // 0.46. The arithmetic is done in f64, so the value skips the f32 shortening.
    if (thresholdSet(im.threshold)) putNumber(w, "threshold", std::floor(f64(im.threshold) * 100 + 0.5) / 100);
    w.endObject();
}

// A customised view with no rows still writes an empty array, because the reader takes the
// presence of the member as the sign that the rows were customised.
void writeSongRows(JsonWriter& w, const ViewState& v) {
    if (!v.songRowsCustom && !(v.songRows & 0x7F)) return;
    w.key("songRows");
    w.beginArray(true);
    for (u32 i = 0; i < kSongRows.count; ++i)
        if ((v.songRows >> i) & 1) w.string(kSongRows.names[i]);
    w.endArray();
}

void writeScore(JsonWriter& w, const ViewScore& s) {
    // A staff space of 0 or less means it is left to the score, and it is treated like the default
    // of 7 when deciding whether to write the object.
    if (s.font == 0 && !s.tab && !s.written && !s.align && s.theme == kUnset && s.pages == kUnset &&
        !s.followsPlaylistOff && s.presentation == 0 && (s.space <= 0 || s.space == kDefaultSpace))
        return;
    w.key("score");
    w.beginObject(true);
    putString(w, "font", kScoreFonts.of(s.font, 0));
    // An unset space goes out as 0. That is outside the 3 to 16 the reader accepts, so it comes
    // back as 0.
    putNumber(w, "space", s.space);
    if (s.tab) putBool(w, "tab", true);
    if (s.written) putBool(w, "written", true);
    if (s.align) putBool(w, "align", true);
    // The theme's key is stored and not its number, so the file does not depend on the order of
    // the themes. readScore looks the number up again by key.
    if (s.theme != kUnset) putString(w, "theme", scoreTheme(s.theme).key);
    // Three states: absent for kUnset, otherwise an explicit true or false.
    if (s.pages != kUnset) putBool(w, "pages", s.pages != 0);
    if (s.followsPlaylistOff) putBool(w, "followsPlaylist", false);
    if (s.presentation) putInteger(w, "presentation", s.presentation);
    w.endObject();
}

void writeSound(JsonWriter& w, const ViewState& v) {
    if (!v.soundMode && !v.soundOrientation && !v.soundAll) return;
    w.key("sound");
    w.beginObject(true);
    putString(w, "mode", kSoundModes.of(v.soundMode, 0));
    putString(w, "orientation", kSoundOrientations.of(v.soundOrientation, 0));
    if (v.soundAll) putBool(w, "all", true);
    w.endObject();
}

// Written even at its defaults, unlike the sections that omit themselves.
void writeBrush(JsonWriter& w, const ViewBrush& b) {
    w.key("brush");
    w.beginObject(true);
    // The brush has no "none" lens, so 0 and anything past 5 become 1, "velocity". readBrush makes
    // the same choice.
    putString(w, "lens", kLenses.names[inRange(i64(b.lens), 1, 5) ? b.lens : 1]);
    putString(w, "action", kBrushActions.of(b.action, 0));
    putNumber(w, "size", b.size);
    putNumber(w, "strength", b.strength);
    w.endObject();
}

void writeExpanded(JsonWriter& w, const ViewState& v) {
    // The count is capped before the loop so that a number larger than the array can't lead to
    // reads past its end.
    u32 count = v.expandedCount < kViewExpandedCapacity ? v.expandedCount : kViewExpandedCapacity;
    if (count == 0) return;
    w.key("expanded");
    w.beginArray(true);
    for (u32 i = 0; i < count; ++i) w.integer(v.expanded[i]);
    w.endArray();
}

void writeVideo(JsonWriter& w, const ViewVideo& video) {
    w.key("video");
    w.beginObject(true);
    putBool(w, "visible", video.visible != 0);
    putNumber(w, "right", video.right);
    putNumber(w, "top", video.top);
    putNumber(w, "width", video.width);
    w.endObject();
}

// --- view.json: reading -----------------------------------------------------------------------

// A whole-number member kept when it lies in [low, high], else `fallback`
// (also when absent or not a number).
i64 rangedInteger(JsonValue* object, const char* key, i64 low, i64 high, i64 fallback) {
    // The fallback may lie outside [low, high] and is returned all the same. Callers use that for
    // markers, such as kNoStep for a step of 0 to 6, or 0 for a track that starts at 1.
    i64 v = object ? roundedNumber(object->get(key), fallback) : fallback;
    return inRange(v, low, high) ? v : fallback;
}

// A number member kept when it lies in [low, high], else `fallback`.
f32 rangedNumber(JsonValue* object, const char* key, f64 low, f64 high, f32 fallback) {
    // The range is checked on the f64 before narrowing. With a missing object the fallback goes
    // through the same check, so either way it is what comes back.
    f64 v = object ? object->num(key, fallback) : fallback;
    return inRangeReal(v, low, high) ? f32(v) : fallback;
}

// A null object gives the fallback. This lets the section readers run without their object and
// fill in the defaults through the same code.
bool flagOf(JsonValue* object, const char* key, bool fallback) { return object ? object->flag(key, fallback) : fallback; }
const char* textOf(JsonValue* object, const char* key) { return object ? object->str(key, nullptr) : nullptr; }

// An object member, or null.
JsonValue* objectMember(JsonValue* value, const char* key) {
    // A member of the wrong kind is treated as absent, so its section gets the defaults. The
    // object asked must not be null, which is why nested lookups test their parent first.
    JsonValue* m = value->get(key);
    return isJsonObject(m) ? m : nullptr;
}

void readCaret(JsonValue* caret, ViewState* v) {
    v->caretTrack = u32(rangedInteger(caret, "track", 0, 1000, 0));
    // There is no upper limit for the tick here; a negative one becomes 0.
    i64 tick = caret ? caret->integer("tick", 0) : 0;
    v->caretTick = tick > 0 ? tick : 0;
    v->caretString = u8(rangedInteger(caret, "string", 0, 15, 0));
    v->caretStep = u8(rangedInteger(caret, "step", 0, 6, kNoStep));
    v->caretDotted = flagOf(caret, "dotted", false);
    v->caretTriplet = flagOf(caret, "triplet", false);
}

void readDisplay(JsonValue* d, ViewState* v) {
    // Starts from the score and is replaced when a listed name matches. "score" itself is not in
    // the list and ends here the same way as an unknown name.
    v->displayShows = kShowsScore;
    if (const char* shows = textOf(d, "shows"))
        for (const ShowsName& s : kShows)
            if (std::strcmp(s.name, shows) == 0) v->displayShows = s.value;
    v->displaySize = u8(rangedInteger(d, "size", 0, 2, 0));
    v->displayBlank = flagOf(d, "blank", false);
    v->displayDelayAuto = flagOf(d, "delayAuto", true);
    v->displayDelay = u16(rangedInteger(d, "delay", 0, 500, kDefaultDelay));
}

// Also works on null, and then produces the defaults that writeStage compares against before
// leaving the object out.
void readStage(JsonValue* s, ViewState* v) {
    v->stageLayout = kStageLayouts.read(textOf(s, "layout"), 0);
    v->stageBars = u8(rangedInteger(s, "bars", 1, 4, kDefaultStageBars));
    v->stageTheme = kStageThemes.read(textOf(s, "theme"), 0);
    u8 flags = 0;
    // For an absent flag i < 4 is the default: chords, lyrics, cues and guessed on, tab off.
    for (u32 i = 0; i < kStageFlagNames.count; ++i)
        if (flagOf(s, kStageFlagNames.names[i], i < 4)) flags |= u8(1u << i);
    v->stageFlags = flags;
    v->stageSize = u8(rangedInteger(s, "size", 75, 200, kDefaultStageSize));
    v->stageAllParts = flagOf(s, "allParts", false);
    JsonValue* header = s ? objectMember(s, "header") : nullptr;
    u8 hidden = 0;
    // Items count as shown unless the file says false, so a missing header hides nothing.
    for (u32 i = 0; i < kStageHeaderItems.count; ++i)
        if (!flagOf(header, kStageHeaderItems.names[i], true)) hidden |= u8(1u << i);
    v->stageHeaderHidden = hidden;
}

void readChart(JsonValue* c, ViewState* v) {
    i64 bars = c ? roundedNumber(c->get("bars"), kDefaultChartBars) : kDefaultChartBars;
    // 2, 4 and 8 bars are the accepted lengths. Anything else, 3 for instance, becomes 4.
    v->chartBars = bars == 2 || bars == 8 ? u8(bars) : kDefaultChartBars;
    v->chartPlayedOut = flagOf(c, "playedOut", false);
    v->chartPaletteHidden = !flagOf(c, "palette", true);
    v->chartRepeatInsertsHidden = !flagOf(c, "repeatInserts", true);
}

// "sends" and "buses" say what is visible and default to true, so an explicit false is what sets a
// hidden bit. "strips" has one known text, and other texts leave the strips at normal width.
void readMixer(JsonValue* m, ViewState* v) {
    u8 bits = 0;
    if (!flagOf(m, "sends", true)) bits |= kMixerSendsHidden;
    if (!flagOf(m, "buses", true)) bits |= kMixerBusesHidden;
    const char* strips = textOf(m, "strips");
    if (strips && std::strcmp(strips, "narrow") == 0) bits |= kMixerNarrow;
    v->mixer = bits;
}

template <u32 N>
u8 readSetting(JsonValue* in, const char* key, const Names<N>& names) {
    // An unknown name gives -1 and the default's own name gives 0. Both end as 0, so a name this
    // table lacks resets that one setting and leaves the rest of the panel alone.
    i32 at = names.find(textOf(in, key));
    return at > 0 ? u8(at) : 0;
}

void readInstrument(JsonValue* in, ViewInstrument* out) {
    out->face = readSetting(in, "face", kFaces);
    out->others = readSetting(in, "others", kOthers);
    out->style = readSetting(in, "style", kStyles);
    out->labels = readSetting(in, "labels", kLabels);
    out->orientation = readSetting(in, "orientation", kOrientations);
    out->spacing = readSetting(in, "spacing", kSpacings);
    out->window = readSetting(in, "window", kWindows);
    out->capoFretsHidden = !flagOf(in, "capoFrets", true);
    // 0 is the fallback outside the accepted range and means no track was named.
    out->track = u32(rangedInteger(in, "track", 1, kMaxInstrumentTrack, 0));
    out->falling = flagOf(in, "falling", false);
    out->lookahead = readSetting(in, "lookahead", kLookaheads);
    out->keys = readSetting(in, "keys", kKeySizes);
    out->overlay = readSetting(in, "overlay", kOverlays);
    out->scale = readSetting(in, "scale", kOverlayScales);
    out->root = readSetting(in, "root", kRoots);
    out->position = u8(rangedInteger(in, "position", 1, 7, 0));
    // The velocity curve's first name is a real choice, so an unknown name
    // leaves the curve unset rather than picking it.
    out->velocity = kVelocities.read(textOf(in, "velocity"), kUnset);
    out->level = u8(rangedInteger(in, "level", 1, 127, kDefaultLevel));
    out->strum = readSetting(in, "strum", kStrums);
    out->letRing = flagOf(in, "letRing", false);
    out->snapBends = flagOf(in, "snapBends", false);
    out->zoom = rangedNumber(in, "zoom", 0.25, 4, 1);
    // -1 stands for absent, as row 0 is valid. The flag is set just for 0 to 52; otherwise it
    // keeps the 0 that readView's memset put there.
    i64 upper = in ? roundedNumber(in->get("upperRow"), -1) : -1;
    if (inRange(upper, 0, 52)) {
        out->upperRowOn = 1;
        out->upperRow = u8(upper);
    }
}

void readTray(JsonValue* t, ViewTray* out) {
    out->keypad = flagOf(t, "keypad", false);
    const char* layout = textOf(t, "layout");
    out->layout = layout && std::strcmp(layout, "on") == 0 ? 1 : layout && std::strcmp(layout, "off") == 0 ? 2 : 0;
    // The masks and remembered tools stay at the zeros of readView's memset when there is no tray
    // object.
    if (!t) return;
    out->pinned = readTools(t->get("pinned"));
    out->unpinned = readTools(t->get("unpinned"));
    out->expanded = readTools(t->get("expanded"));
    JsonValue* last = objectMember(t, "last");
    // last may be null here: textOf then gives null and trayTool turns that into 0.
    for (u32 i = 0; i < kTrayContexts.count; ++i) out->last[i] = trayTool(textOf(last, kTrayContexts.names[i]));
}

void readImage(JsonValue* im, ViewImage* out) {
    out->sheet = u32(rangedInteger(im, "sheet", 1, kMaxInstrumentTrack, 0));
    out->zoom = rangedNumber(im, "zoom", 0.1, 16, 1);
    // Positions have no limits beyond what a finite f32 can hold; a larger number falls back to 0.
    out->x = im ? toF32(im->num("x", 0), 0) : 0;
    out->y = im ? toF32(im->num("y", 0), 0) : 0;
    // These two defaults are not zero, so they are set before the early return. The flags below it
    // can rely on the cleared view.
    out->layers = 1;
    out->threshold = 1;
    if (!im) return;
    out->followOff = !im->flag("follow", true);
    out->original = im->flag("original", false);
    out->stavesHidden = !im->flag("staves", true);
    JsonValue* layers = im->get("layers");
    if (isJsonArray(layers)) {
        // Starts from 0 and not from the default 1, so the array replaces the default and an empty
        // one means no layers. A member that is not an array leaves the 1 in place.
        u32 mask = 0;
        for (JsonValue* item = layers->child; item; item = item->next)
            if (isJsonString(item)) mask |= vx_image_layers_named(item->string);
        out->layers = u8(mask);
    }
    f64 threshold = im->num("threshold", 1);
    if (threshold > 0 && threshold < 1) out->threshold = f32(threshold);
}

// Takes the whole view object, because presence matters: a "songRows" of any kind marks the rows
// as customised, even if no usable name is in it. Unknown names are skipped.
void readSongRows(JsonValue* value, ViewState* v) {
    JsonValue* rows = value->get("songRows");
    if (!rows) return;
    v->songRowsCustom = 1;
    if (!isJsonArray(rows)) return;
    for (JsonValue* item = rows->child; item; item = item->next) {
        if (!isJsonString(item)) continue;
        i32 at = kSongRows.find(item->string);
        if (at >= 0) v->songRows |= u8(1u << at);
    }
}

void readScore(JsonValue* s, ViewScore* out) {
    // 0 is a real theme and a real answer for pages, so the cleared view can't stand for "unset".
    // Both markers are stored before the early return.
    out->theme = kUnset;
    out->pages = kUnset;
    if (!s) return;  // every default, with the staff space left to the score
    out->font = kScoreFonts.read(s->str("font", nullptr), 0);
    f64 space = s->num("space", kDefaultSpace);
    // A score object without "space" gets 7, whereas a value outside 3 to 16 gives 0, which leaves
    // the space to the score.
    out->space = inRange(space, 3, 16) ? f32(space) : 0;
    out->tab = s->flag("tab", false);
    out->written = s->flag("written", false);
    out->align = s->flag("align", false);
    i32 theme = scoreThemeByKey(s->str("theme", nullptr));
    out->theme = theme < 0 ? kUnset : u8(theme);
    JsonValue* pages = s->get("pages");
    // The kind is checked by hand because flag() with a default would merge absent with true or
    // false. A member that is not a boolean stays unset.
    if (pages && pages->kind == kJsonBoolean) out->pages = pages->boolean ? 1 : 0;
    out->followsPlaylistOff = !s->flag("followsPlaylist", true);
    out->presentation = u32(rangedInteger(s, "presentation", 1, kMaxFileId, 0));
}

void readSound(JsonValue* s, ViewState* v) {
    v->soundAll = flagOf(s, "all", false);
    v->soundMode = kSoundModes.read(textOf(s, "mode"), 0);
    v->soundOrientation = kSoundOrientations.read(textOf(s, "orientation"), 0);
}

void readBrush(JsonValue* b, ViewBrush* out) {
    // Tested against 1 and not 0, since "none" is in the table but is no lens for the brush.
    i32 lens = kLenses.find(textOf(b, "lens"));
    out->lens = lens >= 1 ? u8(lens) : 1;
    out->action = kBrushActions.read(textOf(b, "action"), 0);
    out->size = rangedNumber(b, "size", 8, 160, 32);
    out->strength = rangedNumber(b, "strength", 0.1, 1, 0.6f);
}

void readExpanded(JsonValue* value, ViewState* v) {
    JsonValue* ids = value->get("expanded");
    if (!isJsonArray(ids)) return;
    // Stops once the array is full and ignores the remaining ids. The count starts from the 0 set
    // by readView's memset.
    for (JsonValue* item = ids->child; item && v->expandedCount < kViewExpandedCapacity; item = item->next) {
        // An item without a usable number falls to 0, which the range test rejects. The upper
        // bound keeps the cast to u32 from wrapping.
        i64 id = wholePart(item, 0);
        if (inRange(id, 1, 0xFFFFFFFFll)) v->expanded[v->expandedCount++] = u32(id);
    }
}

// Runs for a missing object too, as its defaults (visible, 16, 42, 320) differ from the cleared
// view.
void readVideo(JsonValue* video, ViewVideo* out) {
    out->visible = flagOf(video, "visible", true);
    out->right = video ? toF32(video->num("right", 16), 16) : 16;
    out->top = video ? toF32(video->num("top", 42), 42) : 42;
    out->width = video ? toF32(video->num("width", 320), 320) : 320;
}

}  // namespace

// --- Tray tools -------------------------------------------------------------------------------

u8 trayTool(const char* name) {
    // Null, unknown names and the empty name all give 0, "no tool".
    i32 at = kTrayTools.find(name);
    return at > 0 ? u8(at) : 0;
}

void writeTools(JsonWriter& w, const char* key, u32 tools) {
    // Without a named tool no key is written, so the object never gets an empty list.
    if (!(tools & kTrayToolBits)) return;
    w.key(key);
    w.beginArray(true);
    for (u32 tool = 1; tool <= 16; ++tool)
        if ((tools >> tool) & 1) w.string(kTrayTools.names[tool]);
    w.endArray();
}

u32 readTools(const JsonValue* value) {
    if (!isJsonArray(value)) return 0;
    u32 tools = 0;
    for (const JsonValue* item = value->child; item; item = item->next)
        if (isJsonString(item)) tools |= 1u << trayTool(item->string);
    return tools & ~1u;
}

// --- view.json --------------------------------------------------------------------------------

void writeView(JsonWriter& w, const ViewState& v) {
    // The sections below decide for themselves whether they appear, so a view at its defaults
    // stays short. Members written without a condition here are present in each view.
    w.beginObject(false);
    putNumber(w, "pixelsPerTick", v.pixelsPerTick);
    putNumber(w, "scrollTick", v.scrollTick);
    putNumber(w, "scrollY", v.scrollY);
    writeCaret(w, v);
    w.key("grid");
    w.beginObject(true);
    putString(w, "resolution", kGridResolutions.of(v.gridResolution, 0));
    putBool(w, "snap", v.gridSnap != 0);
    w.endObject();
    // A number past the table is written as "page", which is also what readView picks for an
    // absent or unknown name.
    putString(w, "follow", kFollows.of(v.follow, 1));
    putNumber(w, "speed", v.speed);
    putBool(w, "showBends", v.showBends != 0);
    putBool(w, "showArticulations", v.showArticulations != 0);
    if (v.lens) putString(w, "lens", kLenses.of(v.lens, 0));
    if (v.valueBars) putBool(w, "valueBars", true);
    if (v.noteInspectorHidden) putBool(w, "noteInspector", false);
    if (v.entryAtPlayhead) putString(w, "entry", "playhead");
    if (v.mixerSends) putString(w, "mixerFace", "sends");
    writeDisplay(w, v);
    writeStage(w, v);
    writeChart(w, v);
    writeMixer(w, v.mixer);
    if (v.stepGrid) putBool(w, "stepGrid", true);
    writeInstrument(w, v.instrument);
    writeTray(w, v.tray);
    // Section 0, "page", is left out as the default, and the range keeps the index inside the nine
    // names.
    if (inRange(i64(v.setupSection), 1, 8)) putString(w, "setupSection", kSetupSections.names[v.setupSection]);
    writeImage(w, v.image);
    writeSongRows(w, v);
    writeScore(w, v.score);
    writeSound(w, v);
    writeBrush(w, v.brush);
    putBool(w, "metronome", v.metronome != 0);
    writeExpanded(w, v);
    writeVideo(w, v.video);
    w.endObject();
}

bool readView(JsonValue* value, ViewState* out) {
    // A value that is not an object leaves `out` untouched, so the caller's view survives a false
    // return.
    if (!isJsonObject(value)) return false;
    ViewState& v = *out;
    // Several readers below store a field just when the file has it, or add to what is there: the
    // expanded ids, the song rows, the upper row, the tray masks. They need this clear to have run
    // first.
    std::memset(&v, 0, sizeof v);
    v.pixelsPerTick = value->num("pixelsPerTick", 0);
    v.scrollTick = value->num("scrollTick", 0);
    v.scrollY = toF32(value->num("scrollY", 0), 0);
    readCaret(objectMember(value, "caret"), &v);
    JsonValue* grid = objectMember(value, "grid");
    v.gridResolution = kGridResolutions.read(textOf(grid, "resolution"), 0);
    v.gridSnap = flagOf(grid, "snap", true);
    // The fallback is 1, "page", so a missing follow mode does not turn following off.
    v.follow = kFollows.read(value->str("follow", nullptr), 1);
    v.speed = value->num("speed", 1);
    v.showBends = value->flag("showBends", true);
    v.showArticulations = value->flag("showArticulations", true);
    v.lens = kLenses.read(value->str("lens", nullptr), 0);
    v.valueBars = value->flag("valueBars", false);
    v.noteInspectorHidden = !value->flag("noteInspector", true);
    const char* entry = value->str("entry", nullptr);
    v.entryAtPlayhead = entry && std::strcmp(entry, "playhead") == 0;
    const char* face = value->str("mixerFace", nullptr);
    v.mixerSends = face && std::strcmp(face, "sends") == 0;
    readDisplay(objectMember(value, "display"), &v);
    readStage(objectMember(value, "stage"), &v);
    readChart(objectMember(value, "chart"), &v);
    readMixer(objectMember(value, "mixer"), &v);
    v.stepGrid = value->flag("stepGrid", false);
    readInstrument(objectMember(value, "instrument"), &v.instrument);
    readTray(objectMember(value, "tray"), &v.tray);
    v.setupSection = kSetupSections.read(value->str("setupSection", nullptr), 0);
    readImage(objectMember(value, "image"), &v.image);
    // This reader and readExpanded get the whole object, because their members are arrays and
    // objectMember would report those as missing.
    readSongRows(value, &v);
    readScore(objectMember(value, "score"), &v.score);
    readSound(objectMember(value, "sound"), &v);
    readBrush(objectMember(value, "brush"), &v.brush);
    v.metronome = value->flag("metronome", false);
    readExpanded(value, &v);
    readVideo(objectMember(value, "video"), &v.video);
    return true;
}

// --- controls.json: writing -------------------------------------------------------------------

namespace {

// Also sizes the array on the stack in readBindingItems, so raising it uses more stack there.
constexpr u32 kMaxBindings = 64;
constexpr u32 kMaxPractice = 500;
constexpr u64 kBindingTreeBlock = 16 * 1024;
constexpr u64 kMaxU32 = 0xFFFFFFFFull;

const char* practiceModeName(u8 mode) {
    // Any other mode is written as "listen", and readPractice maps unknown texts to the same mode.
    return mode == kPracticeWait ? "wait" : mode == kPracticeFollow ? "follow" : "listen";
}

// The bindings, then the kept bindings whose nodes live in kept patches. The
// bindings go through a text of their own so their items can be followed by
// the kept ones inside the same array.
void writeBindingsWithKept(JsonWriter& w, const Document& doc) {
    // A private writer for the bindings. The items below are copied from its text by position and
    // length, so it has to live until the outer array is closed.
    JsonWriter own;
    own.init(doc.alloc);
    writeBindings(own, doc.bindings.items, doc.bindings.count);
    Arena arena;
    arena.init(doc.alloc, kBindingTreeBlock);
    JsonValue* root = jsonParse(own.text.items, own.text.count, &arena);
    w.beginArray(false);
    // Items are passed on as their source text and not rebuilt, so they look exactly as
    // writeBindings wrote them.
    if (isJsonArray(root))
        for (const JsonValue* item = root->child; item; item = item->next) w.rawValue(item->source, item->sourceLength);
    // The kept items go into the array that is still open, after the document's own bindings.
    writeKeptAll(doc, w, kKeptControls);
    w.endArray();
    arena.destroy();
    own.destroy();
}

void writeOutput(JsonWriter& w, const TrackOutput& o) {
    w.beginObject(true);
    putInteger(w, "track", o.track);
    putInteger(w, "destination", o.destination);
    putInteger(w, "channel", o.channel);
    if (o.perString) putBool(w, "perString", true);
    if (o.only) putBool(w, "only", true);
    w.endObject();
}

// The passed flag is not written: readPractice works it out again from the numbers.
void writePractice(JsonWriter& w, const PracticeEntry& p) {
    w.beginObject(true);
    putInteger(w, "time", p.time);
    // Playlist and step use 0 for none. The reader returns 0 for an absent member, so leaving them
    // out loses nothing.
    if (p.playlist) putInteger(w, "playlist", p.playlist);
    if (p.step) putInteger(w, "step", p.step);
    putInteger(w, "from", p.from);
    putInteger(w, "to", p.to);
    putInteger(w, "speed", p.speed);
    putString(w, "mode", practiceModeName(p.mode));
    putNumber(w, "percent", p.percent);
    // Timing figures are left out of wait entries. Such an entry loads with both at 0.
    if (p.mode != kPracticeWait) {
        putNumber(w, "meanMs", p.meanMs);
        putNumber(w, "spreadMs", p.spreadMs);
    }
    putInteger(w, "notes", p.notes);
    putInteger(w, "hits", p.hits);
    putInteger(w, "extras", p.extras);
    if (p.waited > 0) putNumber(w, "waited", p.waited);
    w.endObject();
}

}  // namespace

// Kept texts count as well. A document whose controls all belong to kept tracks or patches has
// empty lists of its own but still has something to write.
bool hasControls(const Document& doc) {
    return doc.bindings.count || doc.outputs.count || doc.practice.count || hasKeptWhole(doc, kKeptOutputs) ||
           hasKeptWhole(doc, kKeptControls);
}

void writeControls(JsonWriter& w, const Document& doc) {
    w.beginObject(false);
    putInteger(w, "version", 1);
    w.key("controls");
    // The detour through a second text is taken just when kept bindings have to share the array.
    if (hasKeptWhole(doc, kKeptControls))
        writeBindingsWithKept(w, doc);
    else
        writeBindings(w, doc.bindings.items, doc.bindings.count);
    w.key("outputs");
    w.beginArray(false);
    for (const TrackOutput& o : doc.outputs)
        if (isTrackOutputValid(o)) writeOutput(w, o);
    // Outputs of tracks that were kept whole go back into the same array, as the text they were
    // read from.
    writeKeptAll(doc, w, kKeptOutputs);
    w.endArray();
    w.key("practice");
    w.beginArray(false);
    for (const PracticeEntry& p : doc.practice) writePractice(w, p);
    w.endArray();
    w.endObject();
}

// --- controls.json: reading -------------------------------------------------------------------

namespace {

// The kept "patches" items of the document, parsed once for the bindings that
// look for their nodes.
struct KeptPatches {
    // Owns the parsed trees that roots points into, so those pointers end with it.
    Arena arena;
    Array<JsonValue*> roots;  // one per whole kept patch, null when it did not parse
    Array<u32> keys;          // the patch's track
    // False until the first lookup, so a song whose bindings all find their nodes does not pay for
    // parsing the patches.
    bool parsed;

    void init(Allocator* alloc) {
        // Zeroes the members before their own init calls, which also puts parsed at false.
        std::memset(static_cast<void*>(this), 0, sizeof *this);
        arena.init(alloc, kBindingTreeBlock);
        roots.init(alloc);
        keys.init(alloc);
    }
    void destroy() {
        keys.release();
        roots.release();
        arena.destroy();
    }

    void parse(const Document& doc) {
        parsed = true;
        for (const KeptJson& k : doc.keptItems) {
            if (!k.whole || k.list != kKeptPatches) continue;
            // The result is pushed even when it is null, so that roots[i] and keys[i] keep
            // describing the same patch. trackOfNode skips the null ones.
            roots.push(jsonParse(&doc.keptTexts[k.valueAt], k.valueLength, &arena));
            keys.push(k.key);
        }
    }

    // The track of the first kept patch (of a track) whose "nodes" hold a
    // node with this id; 0 when none does.
    u32 trackOfNode(const Document& doc, i64 nodeId) {
        if (!parsed) parse(doc);
        for (u32 i = 0; i < roots.count; ++i) {
            JsonValue* nodes = isJsonObject(roots[i]) ? roots[i]->get("nodes") : nullptr;
            if (!isJsonArray(nodes)) continue;
            bool holds = false;
            for (JsonValue* n = nodes->child; n && !holds; n = n->next)
                holds = isJsonObject(n) && isJsonNumber(n->get("id")) && n->get("id")->number == f64(nodeId);
            // A patch with key 0 belongs to no track. The search goes on after it, since 0 is also
            // the answer for "not found".
            if (holds && keys[i]) return keys[i];
        }
        return 0;
    }
};

// Works in two passes over the same array: first the bindings this document can use, then the ones
// that belong to kept patches. Nodes and kept patches must be loaded already, or settings would be
// dropped for lack of their node.
void readBindingItems(Loader& loader, JsonValue* controls) {
    Document& doc = *loader.doc;
    ControlBinding read[kMaxBindings];
    u32 count = readBindings(controls, read, kMaxBindings);
    for (u32 i = 0; i < count; ++i) {
        // A setting of a node this song does not have would drive nothing.
        if (read[i].target == kBindSetting && !node(doc, read[i].id)) continue;
        doc.bindings.push(read[i]);
    }
    // The second pass can find something just when whole patches were kept, so ordinary songs
    // leave here.
    if (!isJsonArray(controls) || !hasKeptWhole(doc, kKeptPatches)) return;

    // A setting of a node inside a patch this version kept whole goes back with
    // that patch.
    KeptPatches kept;
    kept.init(loader.alloc);
    for (JsonValue* item = controls->child; item; item = item->next) {
        if (!isJsonObject(item) || !item->source) continue;
        const char* target = item->str("target", "");
        if (std::strcmp(target, kTargetKeys[kBindSetting]) != 0) continue;
        i64 nodeId = item->integer("node", 0);
        // The id is checked before it is narrowed to u32. A node the document does have was
        // handled by the first pass and must not be kept a second time.
        if (!isFileId(nodeId) || node(doc, u32(nodeId))) continue;
        u32 track = kept.trackOfNode(doc, nodeId);
        // Stored as the original text under the patch's track, and written back by
        // writeBindingsWithKept. If no kept patch holds the node, the binding is dropped.
        if (track) keepWholeText(doc, kKeptControls, track, item->source, item->sourceLength);
    }
    kept.destroy();
}

// Tracks and kept tracks must be loaded before this runs, as each output is matched against them.
void readOutputs(Loader& loader, JsonValue* outputs) {
    if (!isJsonArray(outputs)) return;
    Document& doc = *loader.doc;
    for (JsonValue* item = outputs->child; item; item = item->next) {
        if (!isJsonObject(item)) continue;
        i64 track = item->integer("track", 0);
        i64 destination = item->integer("destination", 0);
        i64 channel = item->integer("channel", 0);
        // Comes before the range checks on purpose, so an output of a kept track is preserved even
        // with a channel or destination that would be refused below.
        if (isFileId(track) && loader.keptTrack(track)) {
            // The track went back whole, so its output goes back whole too.
            if (item->source && !loader.keptWhole(kKeptOutputs, u32(track)))
                keepWholeText(doc, kKeptOutputs, u32(track), item->source, item->sourceLength);
            continue;
        }
        // Checked on the i64 values, before narrowing. A channel of 257 cast to u8 would turn into
        // 1 and pass as valid. Missing members read as 0 and fail here.
        if (!inRange(channel, 1, 16) || !inRange(track, 1, i64(kMaxU32)) || !inRange(destination, 1, i64(kMaxU32)))
            continue;
        TrackOutput o;
        std::memset(&o, 0, sizeof o);
        o.track = u32(track);
        o.destination = u32(destination);
        o.channel = u8(channel);
        o.perString = item->flag("perString", false) ? 1 : 0;
        o.only = item->flag("only", false) ? 1 : 0;
        // The track has to exist in the document. A second output for the same track is ignored,
        // so the first in the file wins here too.
        if (isTrackOutputValid(o) && doc.track(o.track) && !doc.outputOf(o.track)) doc.outputs.push(o);
    }
}

// A count of the log: below 1 is none; past u32 it stays at the largest.
u32 practiceCount(JsonValue* item, const char* key) {
    i64 v = item->integer(key, 0);
    // 4294967296 becomes 4294967295 where a plain cast would wrap it to 0.
    return v < 1 ? 0 : v > i64(kMaxU32) ? u32(kMaxU32) : u32(v);
}

void readPractice(Document& doc, JsonValue* practice) {
    if (!isJsonArray(practice)) return;
    // The limit counts accepted entries, so refused ones use up no room. Reading stops at 500 and
    // the later entries are not loaded.
    for (JsonValue* item = practice->child; item && doc.practice.count < kMaxPractice; item = item->next) {
        if (!isJsonObject(item)) continue;
        PracticeEntry p;
        std::memset(&p, 0, sizeof p);
        p.time = item->integer("time", 0);
        i64 playlist = item->integer("playlist", 0);
        i64 step = item->integer("step", 0);
        p.playlist = inRange(playlist, 1, i64(kMaxU32)) ? u32(playlist) : 0;
        p.step = inRange(step, 1, i64(kMaxU32)) ? u32(step) : 0;
        i64 speed = item->integer("speed", 1000);
        // A speed outside 250 to 2000 is replaced by 1000 and the entry is kept. The range also
        // ensures that it fits in u16.
        p.speed = u16(inRange(speed, 250, 2000) ? speed : 1000);
        p.from = item->integer("from", 0);
        p.to = item->integer("to", 0);
        const char* mode = item->str("mode", "listen");
        p.mode = std::strcmp(mode, "wait") == 0     ? kPracticeWait
                 : std::strcmp(mode, "follow") == 0 ? kPracticeFollow
                                                    : kPracticeListen;
        f64 percent = item->num("percent", 0);
        p.meanMs = toF32(item->num("meanMs", 0), 0);
        p.spreadMs = toF32(item->num("spreadMs", 0), 0);
        p.notes = practiceCount(item, "notes");
        p.hits = practiceCount(item, "hits");
        p.extras = practiceCount(item, "extras");
        p.waited = toF32(item->num("waited", 0), 0);
        // A number too large for f32 becomes -1 and is refused by the next test. An absent percent
        // is 0 and is accepted.
        f32 percent32 = toF32(percent, -1);
        // Refuses the whole entry for a negative start, an end before the start, or a percent
        // outside 0 to 100. The negated form also refuses NaN. An empty range, with from equal to
        // to, is accepted.
        if (p.from < 0 || p.to < p.from || !(percent32 >= 0 && percent32 <= 100)) continue;
        p.percent = percent32;
        // Derived from the figures and not taken from the file. In wait mode 12 notes with 12 hits
        // and no extras pass, while a single extra fails, as does an entry without notes. The
        // other modes need 90 percent.
        if (p.mode == kPracticeWait)
            p.passed = p.extras == 0 && p.notes >= 1 && p.hits >= p.notes;
        else
            p.passed = p.percent >= 90;
        doc.practice.push(p);
    }
}

}  // namespace

void readControls(Loader& loader, JsonValue* value) {
    Document& doc = *loader.doc;
    // Cleared before the value is looked at, so a missing or malformed entry leaves empty lists
    // and nothing from an earlier load.
    doc.bindings.clear();
    doc.outputs.clear();
    doc.practice.clear();
    if (!isJsonObject(value)) return;
    readBindingItems(loader, value->get("controls"));
    readOutputs(loader, value->get("outputs"));
    readPractice(doc, value->get("practice"));
}

}  // namespace vx
