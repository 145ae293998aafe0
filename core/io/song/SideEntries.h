// The entries of a song file that carry what belongs to a song but not to its
// music: "view.json", the state of the song's window (ViewState), and
// "controls.json", the song's MIDI controller bindings, track outputs and
// practice log.
//
// Only the start of both is here yet: the view keeps its scroll position, and
// the controls entry is neither written nor read, so a song's bindings and
// outputs do not travel in its file until the controls writer and reader join.
#pragma once

#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

struct Loader;

// The view settings of a song window, one field per "view.json" member. The
// embedding application fills it from its window when a song is saved and
// reads it back from the extras after an open; the song file only carries it.
struct ViewState {
    f64 pixelsPerTick;
    f64 scrollTick;
    f32 scrollY;
    u8 reserved[4];
};

// Writes "view.json" (one object) for `view`.
void writeView(JsonWriter& w, const ViewState& view);
// Zeroes `out`, then fills it from the parsed "view.json"; false, leaving it
// zeroed, when the value is not an object.
bool readView(JsonValue* value, ViewState* out);

// Whether a save writes "controls.json" for this document.
bool hasControls(const Document& doc);
// Writes "controls.json" (one object).
void writeControls(JsonWriter& w, const Document& doc);
// Reads the parsed "controls.json" (null when the entry is absent or did not
// parse) into the loaded document, counting dropped items in the loader.
void readControls(Loader& loader, JsonValue* value);

}  // namespace vx
