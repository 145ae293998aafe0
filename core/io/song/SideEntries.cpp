// "view.json" and "controls.json".
#include "core/io/song/SideEntries.h"

#include <cstring>

namespace vx {

void writeView(JsonWriter& w, const ViewState& view) {
    w.beginObject(false);
    w.key("pixelsPerTick");
    w.number(view.pixelsPerTick);
    w.key("scrollTick");
    w.number(view.scrollTick);
    w.key("scrollY");
    w.number(view.scrollY);
    w.endObject();
}

bool readView(JsonValue* value, ViewState* out) {
    std::memset(out, 0, sizeof *out);
    if (!value || value->kind != kJsonObject) return false;
    out->pixelsPerTick = value->num("pixelsPerTick", 0);
    out->scrollTick = value->num("scrollTick", 0);
    out->scrollY = f32(value->num("scrollY", 0));
    return true;
}

// The controls entry joins with its writer and reader; until then a save
// writes none and an open leaves its members alone.
bool hasControls(const Document&) { return false; }

void writeControls(JsonWriter& w, const Document&) {
    w.beginObject(false);
    w.key("version");
    w.integer(1);
    w.endObject();
}

void readControls(Loader&, JsonValue*) {}

}  // namespace vx
